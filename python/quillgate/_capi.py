"""The C interface of libquillgate.so.0 as ctypes sees it: where the library is found, and every
function the package calls with its C types. Nothing else in the package names a C function."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path

# On Windows the DLL, found beside the package or on the DLL search path (untested: CI has no
# Windows Python).
LIBRARY_NAME = "quillgate.dll" if sys.platform == "win32" else "libquillgate.so.0"

# Opaque handles travel as void pointers; an output handle is a pointer to one.
_handle = ctypes.c_void_p
_out_handle = ctypes.POINTER(ctypes.c_void_p)
_status = ctypes.c_int
_size = ctypes.c_size_t
_text = ctypes.c_char_p

# name: (result type, argument types). quillgate.h is the reference for each.
_FUNCTIONS: dict[str, tuple[object, list[object]]] = {
    "quillgate_version": (_text, []),
    "quillgate_status_name": (_text, [_status]),
    "quillgate_status_message": (_text, [_status]),
    "quillgate_error_status": (_status, [_handle]),
    "quillgate_error_message": (_text, [_handle]),
    "quillgate_error_os_error": (ctypes.c_int, [_handle]),
    "quillgate_error_path": (_text, [_handle]),
    "quillgate_error_free": (None, [_handle]),
    "quillgate_public_key_decode": (_status, [_text, _size, _out_handle, _out_handle]),
    "quillgate_public_key_free": (None, [_handle]),
    "quillgate_signature_decode": (_status, [_text, _size, _out_handle, _out_handle]),
    "quillgate_signature_free": (None, [_handle]),
    "quillgate_trusted_key_set_decode": (
        _status,
        [ctypes.POINTER(_text), ctypes.POINTER(_size), _size, ctypes.POINTER(_size),
         _out_handle, _out_handle],
    ),
    "quillgate_trusted_key_set_read_text": (_status, [_text, _size, _out_handle, _out_handle]),
    "quillgate_trusted_key_set_load_file": (_status, [_text, _out_handle, _out_handle]),
    "quillgate_trusted_key_set_load_directory": (_status, [_text, _out_handle, _out_handle]),
    "quillgate_trusted_key_set_free": (None, [_handle]),
    "quillgate_public_key_verify_stream": (_status, [_handle, _handle, _out_handle, _out_handle]),
    "quillgate_trusted_key_set_verify_stream": (
        _status, [_handle, _handle, _out_handle, _out_handle]),
    "quillgate_stream_verifier_update": (_status, [_handle, _text, _size]),
    "quillgate_stream_verifier_finalize": (_status, [_handle, _handle, _out_handle, _out_handle]),
    "quillgate_stream_verifier_free": (None, [_handle]),
    "quillgate_policy_new": (_status, [_out_handle]),
    "quillgate_policy_expect_file": (_status, [_handle, _text, _size]),
    "quillgate_policy_not_older_than": (_status, [_handle, ctypes.c_uint64]),
    "quillgate_policy_max_age": (_status, [_handle, ctypes.c_uint64]),
    "quillgate_policy_now": (_status, [_handle, ctypes.c_uint64]),
    "quillgate_policy_max_clock_skew": (_status, [_handle, ctypes.c_uint64]),
    "quillgate_policy_ignore_expiry": (_status, [_handle, ctypes.c_int]),
    "quillgate_policy_free": (None, [_handle]),
    "quillgate_verified_trusted_comment": (
        _status, [_handle, _out_handle, ctypes.POINTER(_size)]),
    "quillgate_verified_field": (
        _status, [_handle, _text, _size, _out_handle, ctypes.POINTER(_size)]),
    "quillgate_verified_timestamp": (
        _status, [_handle, ctypes.POINTER(ctypes.c_uint64), _out_handle]),
    "quillgate_verified_expires": (
        _status, [_handle, ctypes.POINTER(ctypes.c_uint64), _out_handle]),
    "quillgate_verified_file": (
        _status, [_handle, _out_handle, ctypes.POINTER(_size), _out_handle]),
    "quillgate_verified_field_at": (
        _status, [_handle, _size, _out_handle, ctypes.POINTER(_size), _out_handle,
                  ctypes.POINTER(_size)]),
    "quillgate_verified_check": (_status, [_handle, _handle, _out_handle]),
    "quillgate_verified_free": (None, [_handle]),
}


class Library:
    """The loaded library: each C function as an attribute named without the quillgate_ prefix."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.cdll = ctypes.CDLL(path)
        missing = [name for name in _FUNCTIONS if not hasattr(self.cdll, name)]
        if "quillgate_version" in missing:
            raise LookupError(f"{path} is not quillgate's C library (it has no quillgate_version)")
        if missing:
            version = self.cdll.quillgate_version
            version.restype = _text
            raise LookupError(f"{path} is quillgate {version().decode()}, which lacks functions "
                              f"this package calls: {', '.join(missing)}")
        for name, (restype, argtypes) in _FUNCTIONS.items():
            function = getattr(self.cdll, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name[len("quillgate_"):], function)


def candidates() -> list[str]:
    """Where the library is looked for, in order: $QUILLGATE_LIBRARY when set; the copy bundled
    into this package; the dynamic loader's own search (LD_LIBRARY_PATH, the ldconfig cache,
    /usr/lib; on Windows the DLL search path); then, except on Windows, /usr/local's library
    directories, where `cmake --install` puts it by default and where the loader finds it only
    after ldconfig."""
    found = []
    explicit = os.environ.get("QUILLGATE_LIBRARY")
    if explicit:
        return [explicit]
    bundled = Path(__file__).resolve().parent / LIBRARY_NAME
    if bundled.exists():
        found.append(str(bundled))
    found.append(LIBRARY_NAME)
    if sys.platform == "win32":
        return found
    multiarch = getattr(sys.implementation, "_multiarch", None)
    for directory in ["/usr/local/lib"] + ([f"/usr/local/lib/{multiarch}"] if multiarch else []):
        found.append(f"{directory}/{LIBRARY_NAME}")
    return found


_lock = threading.Lock()
_library: Library | None = None


def load(path: str | None = None) -> Library:
    """The library, loaded on first use (or from `path`, replacing the one loaded). Raises
    OSError when no candidate loads, LookupError when the file loaded is not quillgate's."""
    global _library
    with _lock:
        if path is not None:
            _library = Library(path)
        elif _library is None:
            tried = []
            for candidate in candidates():
                try:
                    _library = Library(candidate)
                    break
                except OSError as error:  # its text names the file
                    tried.append(str(error))
            else:
                raise OSError(LIBRARY_NAME + " was not found; tried " + "; ".join(tried))
        return _library
