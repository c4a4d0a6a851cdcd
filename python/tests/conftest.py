"""Fixtures for the package's tests: the repository's example files and shared case tables, and
a signer that makes key and signature texts with OpenSSL's libcrypto (Ed25519) and hashlib's
BLAKE2b, independently of the library under test."""

from __future__ import annotations

import base64
import ctypes
import ctypes.util
import hashlib
import json
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
VECTORS = ROOT / "tests" / "vectors"

ED25519 = 1087  # NID_ED25519


def _libcrypto() -> ctypes.CDLL:
    name = ctypes.util.find_library("crypto") or "libcrypto.so.3"
    lib = ctypes.CDLL(name)
    p, size = ctypes.c_void_p, ctypes.c_size_t
    lib.EVP_PKEY_new_raw_private_key.restype = p
    lib.EVP_PKEY_new_raw_private_key.argtypes = [ctypes.c_int, p, ctypes.c_char_p, size]
    lib.EVP_PKEY_get_raw_public_key.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(size)]
    lib.EVP_PKEY_free.argtypes = [p]
    lib.EVP_MD_CTX_new.restype = p
    lib.EVP_MD_CTX_free.argtypes = [p]
    lib.EVP_DigestSignInit.argtypes = [p, p, p, p, p]
    lib.EVP_DigestSign.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(size), ctypes.c_char_p, size]
    return lib


class Signer:
    """One Ed25519 key (from a 32-byte seed) with an 8-byte key id."""

    crypto = None

    def __init__(self, seed: int, key_id: bytes = b"\x01\x02\x03\x04\x05\x06\x07\x08") -> None:
        if Signer.crypto is None:
            Signer.crypto = _libcrypto()
        self.key_id = key_id
        self._pkey = Signer.crypto.EVP_PKEY_new_raw_private_key(ED25519, None, bytes([seed]) * 32, 32)
        assert self._pkey
        public, length = ctypes.create_string_buffer(32), ctypes.c_size_t(32)
        assert Signer.crypto.EVP_PKEY_get_raw_public_key(self._pkey, public, ctypes.byref(length)) == 1
        self.key_text = ("untrusted comment: test key\n" +
                         base64.b64encode(b"Ed" + key_id + public.raw).decode() + "\n")

    def _ed25519(self, message: bytes) -> bytes:
        crypto = Signer.crypto
        ctx = crypto.EVP_MD_CTX_new()
        try:
            assert crypto.EVP_DigestSignInit(ctx, None, None, None, self._pkey) == 1
            out, length = ctypes.create_string_buffer(64), ctypes.c_size_t(64)
            assert crypto.EVP_DigestSign(ctx, out, ctypes.byref(length), message, len(message)) == 1
            return out.raw
        finally:
            crypto.EVP_MD_CTX_free(ctx)

    def sign(self, payload: bytes, comment: str = "timestamp:1700000000\tfile:update.bin", *,
             legacy: bool = False, key_id: bytes | None = None) -> str:
        """A signature text of the payload, in the digest mode unless legacy."""
        message = payload if legacy else hashlib.blake2b(payload, digest_size=64).digest()
        signature = self._ed25519(message)
        global_signature = self._ed25519(signature + comment.encode())
        algorithm = b"Ed" if legacy else b"ED"
        return ("untrusted comment: test signature\n" +
                base64.b64encode(algorithm + (key_id or self.key_id) + signature).decode() + "\n" +
                "trusted comment: " + comment + "\n" +
                base64.b64encode(global_signature).decode() + "\n")


@pytest.fixture(scope="session")
def signer() -> Signer:
    return Signer(7)


@pytest.fixture(scope="session")
def example() -> dict[str, Path]:
    return {name: EXAMPLES / name for name in
            ("update.bin", "update.bin.sig", "update.bin.sig.txt", "update.pub.b64", "update.pub.txt")}


def table(name: str) -> list[dict]:
    """The cases of a shared table in tests/vectors, or none when the file is not there."""
    path = VECTORS / name
    if not path.exists():
        return []
    return json.loads(path.read_text())["cases"]
