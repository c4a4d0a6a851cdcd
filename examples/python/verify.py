#!/usr/bin/env python3
"""Verifies a payload with the quillgate Python package, as an updater written in Python would:

    verify.py [--library PATH] <payload> <signature-file> <public-key-file>...

The files may hold the plain container texts (update.bin.sig.txt, update.pub.txt) or their
Base64 encodings, the forms the command-line tool takes (update.bin.sig, update.pub.b64). With
several key files the keys form a trusted key set, as during a key rotation. The package finds
libquillgate.so.0 itself (its bundled copy, the system's); --library names another file. Run
from the source tree without the package installed, it imports the package from python/.
The signature's trusted comment must name the payload's file name ("file:update.bin"): a policy
checks it once both signatures verified, so that a validly signed file of another name is
refused (an updater would also refuse releases older than the installed one, with
Policy.not_older_than). On success it prints the trusted comment, read from the verdict: only
then is it authentic.
Exit status: 0 verified, 1 refused (the error's kind and message on standard error), 2 for a
usage or file error, or a library that cannot be loaded.
"""
import base64
import binascii
import sys
from pathlib import Path

try:
    import quillgate
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
    import quillgate


def plain_text(data: bytes) -> bytes:
    """The container text itself, decoding the Base64 form that the command-line tool takes."""
    if data.lstrip().startswith(b"untrusted comment:"):
        return data
    try:
        decoded = base64.b64decode(data.strip(), validate=True)
    except (binascii.Error, ValueError):
        return data  # neither form: the library says what is wrong with it
    return decoded if decoded.startswith(b"untrusted comment:") else data


def main(argv: list[str]) -> int:
    library = None
    if len(argv) > 2 and argv[1] == "--library":
        library = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) < 4:
        print("usage: verify.py [--library PATH] <payload> <signature-file> <public-key-file>...",
              file=sys.stderr)
        return 2
    payload, signature_path, key_paths = argv[1], argv[2], argv[3:]
    try:
        quillgate.load_library(library)
        signature = plain_text(Path(signature_path).read_bytes())
        key_texts = [plain_text(Path(path).read_bytes()) for path in key_paths]
        keys = (quillgate.PublicKey.decode(key_texts[0]) if len(key_texts) == 1
                else quillgate.TrustedKeySet.decode(key_texts))
        policy = quillgate.Policy(expected_file=Path(payload).name)
        verified = quillgate.verify_file(keys, signature, payload, policy)
    except quillgate.LibraryError as error:
        print(f"verify.py: {error.message}", file=sys.stderr)
        return 2
    except quillgate.QuillgateError as error:
        print(f"verify.py: {payload}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"verify.py: {error}", file=sys.stderr)
        return 2
    print(f"verify.py: verified {payload} with quillgate {quillgate.library_version()}")
    # The comment's bytes as they were signed, as the C example writes them.
    sys.stdout.flush()
    sys.stdout.buffer.write(b"verify.py: trusted comment: " + verified.trusted_comment.raw + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
