#!/usr/bin/env python3
"""Verifies a payload through quillgate's C interface from Python, with ctypes alone.

    verify.py [--library PATH] <payload> <signature-text-file> <public-key-text-file>...

The files hold the plain container texts (not their Base64). With several key files the keys
form a trusted key set, as during a key rotation. The library is libquillgate.so.0, found by the
dynamic loader (LD_LIBRARY_PATH, the system's library directories) unless --library names it.
After a verification it prints the trusted comment, read from the successful verdict, the only
place that offers it: only then is it authentic. An updater would check it there (a version
newer than the installed one, the expected file name) before it installs anything.
Exit status: 0 verified, 1 refused (the status name and message on standard error), 2 for a
usage or file error.
"""
import ctypes
import sys

CHUNK_SIZE = 65536


class Quillgate:
    """The few functions of quillgate.h that a verification needs, with their C types."""

    OK = 0

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        handle = ctypes.c_void_p
        out = ctypes.POINTER(ctypes.c_void_p)
        status = ctypes.c_int
        size = ctypes.c_size_t
        signatures = {
            "quillgate_version": (ctypes.c_char_p, []),
            "quillgate_status_name": (ctypes.c_char_p, [status]),
            "quillgate_status_message": (ctypes.c_char_p, [status]),
            "quillgate_error_message": (ctypes.c_char_p, [handle]),
            "quillgate_error_free": (None, [handle]),
            "quillgate_public_key_decode": (status, [ctypes.c_char_p, size, out, out]),
            "quillgate_public_key_free": (None, [handle]),
            "quillgate_trusted_key_set_decode": (
                status, [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(size), size,
                         ctypes.POINTER(size), out, out]),
            "quillgate_trusted_key_set_free": (None, [handle]),
            "quillgate_signature_decode": (status, [ctypes.c_char_p, size, out, out]),
            "quillgate_signature_free": (None, [handle]),
            "quillgate_public_key_verify_stream": (status, [handle, handle, out, out]),
            "quillgate_trusted_key_set_verify_stream": (status, [handle, handle, out, out]),
            "quillgate_stream_verifier_update": (status, [handle, ctypes.c_char_p, size]),
            "quillgate_stream_verifier_finalize": (status, [handle, handle, out, out]),
            "quillgate_stream_verifier_free": (None, [handle]),
            "quillgate_verified_trusted_comment": (status, [handle, out, ctypes.POINTER(size)]),
            "quillgate_verified_free": (None, [handle]),
        }
        for name, (restype, argtypes) in signatures.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name[len("quillgate_"):], function)


class Refused(Exception):
    """A status other than OK, with the status's name and the message of the failure."""

    def __init__(self, name, message):
        super().__init__(f"{name}: {message}")
        self.name = name


def verify(q, payload, signature_text, key_texts):
    """Raises Refused unless the payload (a binary file) verifies; returns the trusted comment."""
    error = ctypes.c_void_p()
    handles = []  # (free function, handle): every handle made, freed in any order at the end

    def check(status):
        if status != q.OK:
            if error:
                message = q.error_message(error)
                q.error_free(error)
            else:  # no memory was left for the error
                message = q.status_message(status)
            raise Refused(q.status_name(status).decode(), message.decode())

    def new_handle(free):
        handle = ctypes.c_void_p()
        handles.append((free, handle))
        return handle

    try:
        if len(key_texts) == 1:
            keys = new_handle(q.public_key_free)
            check(q.public_key_decode(key_texts[0], len(key_texts[0]), ctypes.byref(keys),
                                      ctypes.byref(error)))
            start = q.public_key_verify_stream
        else:
            keys = new_handle(q.trusted_key_set_free)
            texts = (ctypes.c_char_p * len(key_texts))(*key_texts)
            lengths = (ctypes.c_size_t * len(key_texts))(*map(len, key_texts))
            refused = ctypes.c_size_t()
            check(q.trusted_key_set_decode(texts, lengths, len(key_texts), ctypes.byref(refused),
                                           ctypes.byref(keys), ctypes.byref(error)))
            start = q.trusted_key_set_verify_stream
        signature = new_handle(q.signature_free)
        check(q.signature_decode(signature_text, len(signature_text), ctypes.byref(signature),
                                 ctypes.byref(error)))
        verifier = new_handle(q.stream_verifier_free)
        check(start(keys, signature, ctypes.byref(verifier), ctypes.byref(error)))
        while chunk := payload.read(CHUNK_SIZE):
            check(q.stream_verifier_update(verifier, chunk, len(chunk)))
        verified = new_handle(q.verified_free)
        check(q.stream_verifier_finalize(verifier, None, ctypes.byref(verified),
                                         ctypes.byref(error)))
        # Copied out while the verdict lives: the text points into it, without a final NUL.
        text, length = ctypes.c_void_p(), ctypes.c_size_t()
        check(q.verified_trusted_comment(verified, ctypes.byref(text), ctypes.byref(length)))
        return ctypes.string_at(text, length.value)
    finally:
        for free, handle in handles:
            free(handle)


def main(argv):
    library = "libquillgate.so.0"
    if len(argv) > 2 and argv[1] == "--library":
        library = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) < 4:
        print("usage: verify.py [--library PATH] <payload> <signature-text-file> "
              "<public-key-text-file>...", file=sys.stderr)
        return 2
    payload_path, signature_path, key_paths = argv[1], argv[2], argv[3:]
    try:
        q = Quillgate(library)
        with open(signature_path, "rb") as f:
            signature_text = f.read()
        key_texts = []
        for path in key_paths:
            with open(path, "rb") as f:
                key_texts.append(f.read())
        with open(payload_path, "rb") as payload:
            comment = verify(q, payload, signature_text, key_texts)
    except Refused as refused:
        print(f"verify.py: {payload_path}: {refused}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"verify.py: {error}", file=sys.stderr)
        return 2
    print(f"verify.py: verified {payload_path} with quillgate {q.version().decode()}")
    # The comment's bytes as they were signed, as the C example writes them.
    sys.stdout.flush()
    sys.stdout.buffer.write(b"verify.py: trusted comment: " + comment + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
