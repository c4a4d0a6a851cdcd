"""Bundles libquillgate.so.0 into the package when QUILLGATE_BUNDLE_LIBRARY names it at build
time (for instance build/tool/src/libquillgate.so.0); without it the package uses the system's
library. Everything else is in pyproject.toml."""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

BUNDLE = os.environ.get("QUILLGATE_BUNDLE_LIBRARY")


class BuildPy(build_py):
    def run(self):
        super().run()
        if BUNDLE:
            if not os.path.isfile(BUNDLE):
                raise SystemExit(f"QUILLGATE_BUNDLE_LIBRARY: no file {BUNDLE}")
            # The file itself, not a symbolic link to it.
            shutil.copyfile(BUNDLE, os.path.join(self.build_lib, "quillgate", "libquillgate.so.0"))


class Distribution(Distribution):
    """With a bundled library the package holds machine code: a wheel for this platform."""

    def has_ext_modules(self):
        return bool(BUNDLE)


setup(cmdclass={"build_py": BuildPy}, distclass=Distribution)
