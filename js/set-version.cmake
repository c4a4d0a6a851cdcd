# Writes the package manifest with the project's one version in place of @VERSION@.
file(READ ${IN} manifest)
string(REPLACE "@VERSION@" "${VERSION}" manifest "${manifest}")
file(WRITE ${OUT} "${manifest}")
