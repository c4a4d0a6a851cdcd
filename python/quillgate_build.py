"""Builds the package's wheel with nothing but the standard library, so that it installs offline
with any Python 3.9 or later that has pip: no setuptools, no wheel package, no index.

Two ways in:
  - as the PEP 517 build backend of pyproject.toml (`pip install ./python`): a wheel of the
    Python code alone, which uses the installed libquillgate.so.0; the version is the
    project's, read from the CMakeLists.txt beside python/;
  - from the CMake build (`python3 quillgate_build.py --version V --library FILE --out-dir DIR`):
    a wheel for this platform that carries the library the build made, in the package.
A wheel is a zip file: the package's files, then METADATA, WHEEL and RECORD in its .dist-info.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import re
import sys
import sysconfig
import zipfile
from pathlib import Path

NAME = "quillgate"
HERE = Path(__file__).resolve().parent
PACKAGE = HERE / NAME
LIBRARY_NAME = "libquillgate.so.0"
# Fixed times keep the wheel the same bytes for the same sources.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)

SUMMARY = "Decide whether an update payload was signed with a key the updater trusts"
CLASSIFIERS = [
    "License :: OSI Approved :: ISC License (ISCL)",
    "Operating System :: POSIX :: Linux",
    "Typing :: Typed",
]


def project_version() -> str:
    """The version in project(quillgate VERSION ...) of the CMakeLists.txt beside python/."""
    cmake = HERE.parent / "CMakeLists.txt"
    try:
        text = cmake.read_text()
    except OSError as error:
        raise SystemExit(f"quillgate_build: cannot read the project's version from {cmake}: "
                         f"{error.strerror}; build from the source tree") from None
    found = re.search(r"project\(\s*quillgate\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise SystemExit(f"quillgate_build: {cmake} names no project(quillgate VERSION ...)")
    return found.group(1)


def platform_tag() -> str:
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _metadata(version: str) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version}",
        f"Summary: {SUMMARY}",
        "License: ISC",
        "Requires-Python: >=3.9",
    ] + [f"Classifier: {classifier}" for classifier in CLASSIFIERS] + [
        "Description-Content-Type: text/markdown",
    ]
    return "\n".join(lines) + "\n\n" + (HERE / "README.md").read_text()


def build(out_dir: str | os.PathLike[str], version: str, library: str | None = None) -> str:
    """Writes the wheel into `out_dir` and returns its file name."""
    tag = f"py3-none-{platform_tag()}" if library else "py3-none-any"
    dist_info = f"{NAME}-{version}.dist-info"
    files: list[tuple[str, bytes, int]] = []  # (name in the wheel, content, mode)
    for path in sorted(PACKAGE.iterdir()):
        if path.is_file() and (path.suffix == ".py" or path.name == "py.typed"):
            if path.name != "_version.py":
                files.append((f"{NAME}/{path.name}", path.read_bytes(), 0o644))
    files.append((f"{NAME}/_version.py",
                  f'"""The version of quillgate that this package was built from."""\n\n'
                  f'__version__ = "{version}"\n'.encode(), 0o644))
    if library:
        # The file itself, not a symbolic link to it, under the name the package looks for:
        # quillgate.dll for Windows' DLL (untested: CI has no Windows Python).
        name = "quillgate.dll" if library.endswith(".dll") else LIBRARY_NAME
        files.append((f"{NAME}/{name}", Path(library).read_bytes(), 0o755))
    files.append((f"{dist_info}/METADATA", _metadata(version).encode(), 0o644))
    wheel = (f"Wheel-Version: 1.0\nGenerator: quillgate_build\n"
             f"Root-Is-Purelib: {'false' if library else 'true'}\nTag: {tag}\n")
    files.append((f"{dist_info}/WHEEL", wheel.encode(), 0o644))
    record = "".join(_record_line(name, data) + "\n" for name, data, _ in files)
    record += f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode(), 0o644))

    name = f"{NAME}-{version}-{tag}.whl"
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    temporary = out / f".{name}.tmp"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
        for member, data, mode in files:
            info = zipfile.ZipInfo(member, ZIP_TIME)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    os.replace(temporary, out / name)
    return name


# --- PEP 517 -------------------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None) -> list[str]:
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    return build(wheel_directory, project_version())


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Builds quillgate's wheel.")
    parser.add_argument("--version", required=True)
    parser.add_argument("--library", help=f"the {LIBRARY_NAME} to carry in the package")
    parser.add_argument("--out-dir", required=True)
    options = parser.parse_args(argv)
    print(build(options.out_dir, options.version, options.library))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
