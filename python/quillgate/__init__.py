"""quillgate: decide whether an update payload was signed with a key the updater trusts.

A thin binding of quillgate's C interface (libquillgate.so.0). The key and signature texts are
the plain container texts (a public key text of two lines, a signature text of four), not the
Base64 encodings of them that the command-line tool takes.

    keys = quillgate.TrustedKeySet.decode([old_key_text, new_key_text])
    verified = quillgate.verify_file(keys, signature_text, "update.bin",
                                     quillgate.Policy(expected_file="update.bin"))
    print(verified.trusted_comment.text)

Every failure of a verification is an exception derived from QuillgateError, one class per kind
(InvalidSignature, UnexpectedKeyId, Rollback, ...; a payload that cannot be read is IoError, also
an OSError), so a caller that catches QuillgateError refuses every failed update. A Policy checks
its values when it is made: TypeError or ValueError (both InvalidPolicy) naming the field. What the signer asserts, the trusted comment, is reachable only from a Verified, which
only a successful verification returns.

The library is found without configuration in the common cases: a copy bundled into this
package (the wheel that the CMake build makes), the system's (after
ldconfig), or /usr/local's; $QUILLGATE_LIBRARY names another file, and load_library() too.
"""

from __future__ import annotations

import ctypes
import os
import weakref
from collections.abc import Iterable
from dataclasses import dataclass
from typing import BinaryIO, Callable, Union

from . import _capi

try:
    from ._version import __version__  # written into the package when it is built
except ImportError:  # the source tree itself, not a built package
    __version__ = "0+source"

__all__ = [
    "__version__", "POLICY_SECONDS_MAX", "DEFAULT_MAX_CLOCK_SKEW",
    "PublicKey", "Signature", "TrustedKeySet", "StreamVerifier", "Policy", "Verified",
    "TrustedComment", "verify_stream", "verify_file", "library_version", "load_library",
    "QuillgateError", "LibraryError", "InvalidEncoding", "InvalidSignature", "IoError",
    "UnexpectedKeyId", "UnsupportedAlgorithm", "UnsupportedLegacyMode", "OutOfMemory",
    "DuplicateKeyId", "FileNameMismatch", "Rollback", "Expired", "MissingField",
    "MalformedField", "InvalidPolicy", "NullArgument", "LengthTooLarge", "VerifierFinished", "InternalError",
]



def __dir__() -> list[str]:
    """The package's interface, without the modules it imports."""
    return sorted(__all__)


Text = Union[str, bytes]
PathLike = Union[str, "os.PathLike[str]"]

CHUNK_SIZE = 1 << 16


# --- Errors -------------------------------------------------------------------------------------

class QuillgateError(Exception):
    """A failure reported by quillgate. `kind` is the error kind's name as C and C++ spell it
    ("InvalidSignature"), `message` a sentence for a log, `os_error` the errno value of an
    IoError (else 0) and `path` the file it concerns (else "")."""

    kind = "QuillgateError"

    def __init__(self, message: str, os_error: int = 0, path: str = "") -> None:
        super().__init__(message)
        self.message = message
        self.os_error = os_error
        self.path = path

    def __str__(self) -> str:
        return f"{self.kind}: {self.message}"


class LibraryError(QuillgateError):
    """libquillgate.so.0 could not be found or loaded, or the file is not quillgate's library."""
    kind = "LibraryError"


class InvalidEncoding(QuillgateError):
    """A key or signature text is malformed (or not UTF-8)."""
    kind = "InvalidEncoding"


class InvalidSignature(QuillgateError):
    """The payload, the signature or the trusted comment was changed, or another key signed."""
    kind = "InvalidSignature"


class IoError(QuillgateError, OSError):
    """A key file, a key directory or the payload could not be read; `os_error` and `path` say
    which and why. Also an OSError (errno, strerror and filename set), so that code written to
    catch OSError keeps working."""
    kind = "IoError"

    def __init__(self, message: str, os_error: int = 0, path: str = "") -> None:
        if path:
            OSError.__init__(self, os_error, message, path)
        else:
            OSError.__init__(self, os_error, message)
        self.message = message
        self.os_error = os_error
        self.path = path


class UnexpectedKeyId(QuillgateError):
    """No trusted key has the signature's key id."""
    kind = "UnexpectedKeyId"


class UnsupportedAlgorithm(QuillgateError):
    """The key or the signature is of another algorithm than Ed25519."""
    kind = "UnsupportedAlgorithm"


class UnsupportedLegacyMode(QuillgateError):
    """The signature is a legacy one, over the whole payload rather than its digest."""
    kind = "UnsupportedLegacyMode"


class OutOfMemory(QuillgateError):
    """Memory ran out inside the library."""
    kind = "OutOfMemory"


class DuplicateKeyId(QuillgateError):
    """A trusted key set would hold two keys with one key id."""
    kind = "DuplicateKeyId"


class FileNameMismatch(QuillgateError):
    """Policy: the trusted comment's file: differs from the expected file name."""
    kind = "FileNameMismatch"


class Rollback(QuillgateError):
    """Policy: the trusted comment's timestamp: is older than the minimum."""
    kind = "Rollback"


class Expired(QuillgateError):
    """Policy: the trusted comment's timestamp: is older than now minus the maximum age (or
    ahead of the clock by more than the allowed skew), or its expires: is at or before now (the
    signer's expiry passed)."""
    kind = "Expired"


class MissingField(QuillgateError):
    """A check needs a trusted comment field that the comment lacks."""
    kind = "MissingField"


class MalformedField(QuillgateError):
    """A trusted comment field is there but unusable (a timestamp that is not a number)."""
    kind = "MalformedField"


class InvalidPolicy(QuillgateError, ValueError):
    """A Policy value out of its range (a ValueError) or of the wrong type (a TypeError); the
    message names the field and the range."""
    kind = "InvalidPolicy"


class _InvalidPolicyType(InvalidPolicy, TypeError):
    """InvalidPolicy for a value of the wrong type."""


class NullArgument(QuillgateError):
    """Misuse of the C interface; the binding never causes it."""
    kind = "NullArgument"


class LengthTooLarge(QuillgateError):
    """A text or chunk longer than any object can be."""
    kind = "LengthTooLarge"


class VerifierFinished(QuillgateError):
    """update() or finalize() on a verifier that has already given its verdict."""
    kind = "VerifierFinished"


class InternalError(QuillgateError):
    """A failure inside the library that no input should cause."""
    kind = "InternalError"


_ERRORS: dict[str, type[QuillgateError]] = {
    cls.kind: cls for cls in (
        InvalidEncoding, InvalidSignature, IoError, UnexpectedKeyId, UnsupportedAlgorithm,
        UnsupportedLegacyMode, OutOfMemory, DuplicateKeyId, FileNameMismatch, Rollback, Expired,
        MissingField, MalformedField, InvalidPolicy, NullArgument, LengthTooLarge, VerifierFinished,
        InternalError)
}


# --- The library --------------------------------------------------------------------------------

def load_library(path: str | None = None) -> None:
    """Loads libquillgate.so.0 now, from `path` if given, instead of on first use."""
    _lib(path)


def _lib(path: str | None = None) -> _capi.Library:
    try:
        return _capi.load(path)
    except (OSError, LookupError) as error:
        raise LibraryError(str(error)) from None


def library_version() -> str:
    """The loaded library's version, such as "0.1.0"."""
    return _lib().version().decode()


def _raise(status: int, error: ctypes.c_void_p | None = None) -> None:
    """Raises the exception for a status other than OK, taking over (and freeing) `error`."""
    lib = _lib()
    name = lib.status_name(status).decode()
    if error:
        message = lib.error_message(error).decode(errors="replace")
        os_error = lib.error_os_error(error)
        path = os.fsdecode(lib.error_path(error))
        lib.error_free(error)
    else:  # no error was asked for, or there was no memory left for one
        message, os_error, path = lib.status_message(status).decode(), 0, ""
    raise _ERRORS.get(name, QuillgateError)(message, os_error, path)


def _check(status: int, error: ctypes.c_void_p | None = None) -> None:
    if status != 0:
        _raise(status, error)


class _Handle:
    """Owns one C handle, freed by `free` when the Python object goes."""

    def __init__(self, handle: ctypes.c_void_p, free: Callable[[ctypes.c_void_p], None]) -> None:
        self._handle = handle
        self._finalizer = weakref.finalize(self, free, handle)


def _as_bytes(text: Text) -> bytes:
    return text.encode() if isinstance(text, str) else bytes(text)


def _decode(function: Callable[..., int], text: Text) -> ctypes.c_void_p:
    data = _as_bytes(text)
    handle, error = ctypes.c_void_p(), ctypes.c_void_p()
    # The library's message carries the hint for the encoded form and a file name.
    _check(function(data, len(data), ctypes.byref(handle), ctypes.byref(error)), error)
    return handle


# --- Keys and signatures -------------------------------------------------------------------------

class Signature(_Handle):
    """A decoded signature text. Its trusted comment is read from the Verified that a successful
    verification returns, never from here: before that it is not authentic."""

    @classmethod
    def decode(cls, text: Text) -> Signature:
        """Decodes a plain signature text (four lines). Raises InvalidEncoding or
        UnsupportedAlgorithm."""
        lib = _lib()
        return cls(_decode(lib.signature_decode, text), lib.signature_free)


def _signature(signature: Signature | Text) -> Signature:
    return signature if isinstance(signature, Signature) else Signature.decode(signature)


class PublicKey(_Handle):
    """A decoded public key text: the one key an updater trusts."""

    @classmethod
    def decode(cls, text: Text) -> PublicKey:
        """Decodes a plain public key text (two lines). Raises InvalidEncoding or
        UnsupportedAlgorithm."""
        lib = _lib()
        return cls(_decode(lib.public_key_decode, text), lib.public_key_free)

    def verify_stream(self, signature: Signature | Text) -> StreamVerifier:
        """Starts a streamed verification of a payload against the signature. Raises
        UnexpectedKeyId when another key made the signature, UnsupportedLegacyMode for a legacy
        signature."""
        return StreamVerifier._start(_lib().public_key_verify_stream, self, _signature(signature))


class TrustedKeySet(_Handle):
    """Several trusted keys, as during a key rotation: the signature's key id picks the key."""

    @classmethod
    def decode(cls, texts: Iterable[Text]) -> TrustedKeySet:
        """Decodes key texts into a set. Raises InvalidEncoding or UnsupportedAlgorithm for a
        text that does not decode, DuplicateKeyId for two keys with one key id; the message
        names the text's index."""
        lib = _lib()
        data = [_as_bytes(text) for text in texts]
        array = (ctypes.c_char_p * len(data))(*data)
        lengths = (ctypes.c_size_t * len(data))(*map(len, data))
        failed = ctypes.c_size_t()
        handle, error = ctypes.c_void_p(), ctypes.c_void_p()
        _check(lib.trusted_key_set_decode(array, lengths, len(data), ctypes.byref(failed),
                                          ctypes.byref(handle), ctypes.byref(error)), error)
        return cls(handle, lib.trusted_key_set_free)

    @classmethod
    def read_text(cls, text: Text) -> TrustedKeySet:
        """The keys of a key text: one or more public keys, each plain or as the Base64 of the
        whole text on one line (the tool's key argument); white space at the ends of a line is
        ignored and blank lines are skipped. Raises InvalidEncoding, UnsupportedAlgorithm or
        DuplicateKeyId, the message naming the line and the fix for the commonest mistakes."""
        lib = _lib()
        data = _as_bytes(text)
        handle, error = ctypes.c_void_p(), ctypes.c_void_p()
        _check(lib.trusted_key_set_read_text(data, len(data), ctypes.byref(handle),
                                             ctypes.byref(error)), error)
        return cls(handle, lib.trusted_key_set_free)

    @classmethod
    def load_file(cls, path: PathLike) -> TrustedKeySet:
        """The keys of one file: one or more public key texts, each plain or as the Base64 of
        the whole text on one line; white space at the ends of a line is ignored and blank lines
        are skipped. Raises IoError when the file cannot
        be read, InvalidEncoding, UnsupportedAlgorithm or DuplicateKeyId for an entry; the
        error's path names the file."""
        return cls._load(_lib().trusted_key_set_load_file, path)

    @classmethod
    def load_directory(cls, path: PathLike) -> TrustedKeySet:
        """The keys of the key files of a directory, in the byte order of the names: regular files
        whose names end in ".pub" and do not start with "."; backups ("a.pub~"), package
        managers' leftovers ("a.pub.dpkg-old") and entries that are not files are passed over. A
        key file without a key is refused, and so is a directory without any key file, the
        message listing what was passed over; the error's path names the entry at fault."""
        return cls._load(_lib().trusted_key_set_load_directory, path)

    @classmethod
    def _load(cls, function: Callable[..., int], path: PathLike) -> TrustedKeySet:
        handle, error = ctypes.c_void_p(), ctypes.c_void_p()
        _check(function(os.fsencode(path), ctypes.byref(handle), ctypes.byref(error)), error)
        return cls(handle, _lib().trusted_key_set_free)

    def verify_stream(self, signature: Signature | Text) -> StreamVerifier:
        """Starts a streamed verification with the key whose id the signature carries. Raises
        UnexpectedKeyId only when no key of the set has it."""
        return StreamVerifier._start(_lib().trusted_key_set_verify_stream, self,
                                     _signature(signature))


def _keys(keys: PublicKey | TrustedKeySet | Text) -> PublicKey | TrustedKeySet:
    return keys if isinstance(keys, (PublicKey, TrustedKeySet)) else PublicKey.decode(keys)


# --- Policy and verdict --------------------------------------------------------------------------

POLICY_SECONDS_MAX = 2**63 - 1
"""The largest value of a Policy field in seconds, as in C and C++."""

DEFAULT_MAX_CLOCK_SKEW = 86400
"""The clock skew that max_age allows when max_clock_skew is None: a day."""

_SECONDS_FIELDS = ("not_older_than", "max_age", "now", "max_clock_skew")


@dataclass(frozen=True)
class Policy:
    """What an update must satisfy beyond a valid signature, checked on the authenticated
    trusted comment: its file: field equals `expected_file`; its timestamp: (Unix seconds) is
    not older than `not_older_than` (the installed release's, against a rollback) nor than
    `now - max_age` (against a freeze). `now` defaults to the system clock. max_age is the one
    check that trusts the clock, so it also refuses a timestamp more than `max_clock_skew`
    seconds after now (DEFAULT_MAX_CLOCK_SKEW, a day, when None): a device whose clock was reset
    to 1970 would otherwise accept any release, however old.

    Every policy, an empty one too, refuses a comment whose expires: (the signer's expiry, Unix
    seconds) is at or before `now` as Expired, and one whose expires: is malformed as
    MalformedField. `ignore_expiry` accepts both, and gives up the signer's own limit on how long
    a release may be installed: a mirror may then serve a release that its signer let expire, for
    as long as it likes.

    Every value in seconds is an int from 0 to POLICY_SECONDS_MAX. Making a Policy of any other
    value raises TypeError (not an int; a bool is not one either) or ValueError (out of range),
    both InvalidPolicy, naming the field and the range."""

    expected_file: str | None = None
    not_older_than: int | None = None
    max_age: int | None = None
    now: int | None = None
    max_clock_skew: int | None = None
    ignore_expiry: bool = False

    def __post_init__(self) -> None:
        if self.expected_file is not None and not isinstance(self.expected_file, (str, bytes)):
            raise _InvalidPolicyType(f"expected_file: expected a file name (str), found "
                                     f"{type(self.expected_file).__name__} {self.expected_file!r}")
        if not isinstance(self.ignore_expiry, bool):
            raise _InvalidPolicyType(f"ignore_expiry: expected True or False, found "
                                     f"{type(self.ignore_expiry).__name__} {self.ignore_expiry!r}")
        for field in _SECONDS_FIELDS:
            value = getattr(self, field)
            if value is None:
                continue
            if isinstance(value, bool) or not isinstance(value, int):
                raise _InvalidPolicyType(f"{field}: expected seconds (an int) from 0 to "
                                         f"{POLICY_SECONDS_MAX}, found "
                                         f"{type(value).__name__} {value!r}")
            if not 0 <= value <= POLICY_SECONDS_MAX:
                raise InvalidPolicy(f"{field}: expected seconds from 0 to {POLICY_SECONDS_MAX}, "
                                    f"found {value}")


class _CPolicy(_Handle):
    def __init__(self, policy: Policy) -> None:
        lib = _lib()
        handle = ctypes.c_void_p()
        _check(lib.policy_new(ctypes.byref(handle)))
        super().__init__(handle, lib.policy_free)
        if policy.expected_file is not None:
            name = os.fsencode(policy.expected_file)
            _check(lib.policy_expect_file(handle, name, len(name)))
        for field in _SECONDS_FIELDS:
            value = getattr(policy, field)
            if value is not None:
                _check(getattr(lib, "policy_" + field)(handle, value))
        if policy.ignore_expiry:
            _check(lib.policy_ignore_expiry(handle, 1))


def _text_at(pointer: ctypes.c_void_p, length: ctypes.c_size_t) -> str:
    """The text of `length` bytes at `pointer`, which points into a verdict."""
    raw = ctypes.string_at(pointer, length.value) if length.value else b""
    return raw.decode(errors="surrogateescape")


class TrustedComment:
    """The trusted comment of a verified signature: authentic, as the signer wrote it."""

    def __init__(self, verified: Verified) -> None:
        self._verified = verified
        lib = _lib()
        text, length = ctypes.c_void_p(), ctypes.c_size_t()
        _check(lib.verified_trusted_comment(verified._handle, ctypes.byref(text),
                                            ctypes.byref(length)))
        self.raw: bytes = ctypes.string_at(text, length.value) if length.value else b""
        self.text: str = self.raw.decode(errors="surrogateescape")

    def fields(self) -> list[tuple[str, str]]:
        """The tab-separated fields in order, as (name, value) split at the first ':'; a field
        without ':' is a name with an empty value. Unknown fields are kept."""
        lib = _lib()
        fields = []
        name, name_length = ctypes.c_void_p(), ctypes.c_size_t()
        value, value_length = ctypes.c_void_p(), ctypes.c_size_t()
        while True:
            status = lib.verified_field_at(self._verified._handle, len(fields), ctypes.byref(name),
                                           ctypes.byref(name_length), ctypes.byref(value),
                                           ctypes.byref(value_length))
            if status != 0 and lib.status_name(status) == b"MissingField":
                return fields
            _check(status)
            fields.append((_text_at(name, name_length), _text_at(value, value_length)))

    def find(self, name: str) -> str | None:
        """The value of the first field called `name`, None when there is none."""
        lib = _lib()
        encoded = name.encode()
        value, length = ctypes.c_void_p(), ctypes.c_size_t()
        status = lib.verified_field(self._verified._handle, encoded, len(encoded),
                                    ctypes.byref(value), ctypes.byref(length))
        if status != 0 and lib.status_name(status) == b"MissingField":
            return None
        _check(status)
        return _text_at(value, length)

    def timestamp(self) -> int:
        """The timestamp: field in Unix seconds. Raises MissingField, or MalformedField when it
        is not a decimal number that fits in 64 bits."""
        lib = _lib()
        value, error = ctypes.c_uint64(), ctypes.c_void_p()
        _check(lib.verified_timestamp(self._verified._handle, ctypes.byref(value),
                                      ctypes.byref(error)), error)
        return value.value

    def expires(self) -> int:
        """The expires: field (the signer's expiry) in Unix seconds, with the errors of
        timestamp()."""
        lib = _lib()
        value, error = ctypes.c_uint64(), ctypes.c_void_p()
        _check(lib.verified_expires(self._verified._handle, ctypes.byref(value),
                                    ctypes.byref(error)), error)
        return value.value

    def file(self) -> str:
        """The file: field. Raises MissingField when there is none, MalformedField when it is
        empty or given twice (which of two names would be meant?)."""
        lib = _lib()
        value, length, error = ctypes.c_void_p(), ctypes.c_size_t(), ctypes.c_void_p()
        _check(lib.verified_file(self._verified._handle, ctypes.byref(value), ctypes.byref(length),
                                 ctypes.byref(error)), error)
        return _text_at(value, length)

    def __str__(self) -> str:
        return self.text


class Verified(_Handle):
    """A successful verification; the only way to the trusted comment."""

    @property
    def trusted_comment(self) -> TrustedComment:
        return TrustedComment(self)

    def check(self, policy: Policy) -> None:
        """Checks a policy on the trusted comment; raises its failure (FileNameMismatch,
        Rollback, Expired, MissingField, MalformedField)."""
        error = ctypes.c_void_p()
        c_policy = _CPolicy(policy)  # held here: the C policy is freed with this object
        _check(_lib().verified_check(self._handle, c_policy._handle, ctypes.byref(error)), error)


class StreamVerifier(_Handle):
    """A verification in progress: update() with every chunk of the payload in order, then
    finalize() once."""

    @classmethod
    def _start(cls, function: Callable[..., int], keys: _Handle,
               signature: Signature) -> StreamVerifier:
        lib = _lib()
        handle, error = ctypes.c_void_p(), ctypes.c_void_p()
        _check(function(keys._handle, signature._handle, ctypes.byref(handle),
                        ctypes.byref(error)), error)
        return cls(handle, lib.stream_verifier_free)

    def update(self, chunk: bytes | bytearray | memoryview) -> None:
        """Absorbs the next bytes of the payload; how the payload is cut does not matter."""
        data = chunk if isinstance(chunk, bytes) else bytes(chunk)
        _check(_lib().stream_verifier_update(self._handle, data, len(data)))

    def finalize(self, policy: Policy | None = None) -> Verified:
        """The verdict on every byte given to update(): a Verified only when both signatures
        verify (else InvalidSignature) and then the policy holds (else its failure)."""
        lib = _lib()
        c_policy = _CPolicy(policy) if policy is not None else None
        verified, error = ctypes.c_void_p(), ctypes.c_void_p()
        _check(lib.stream_verifier_finalize(self._handle,
                                            c_policy._handle if c_policy else None,
                                            ctypes.byref(verified), ctypes.byref(error)), error)
        return Verified(verified, lib.verified_free)


# --- Whole payloads ------------------------------------------------------------------------------

def verify_stream(keys: PublicKey | TrustedKeySet | Text, signature: Signature | Text,
                  payload: BinaryIO | Iterable[bytes] | bytes,
                  policy: Policy | None = None) -> Verified:
    """Verifies a payload given as a binary file object (read to its end in chunks), an
    iterable of byte chunks, or bytes. `keys` and `signature` may be decoded objects or plain texts.
    Returns the Verified; raises a QuillgateError for every failure."""
    verifier = _keys(keys).verify_stream(signature)
    if isinstance(payload, (bytes, bytearray, memoryview)):
        verifier.update(payload)  # the whole payload, not an iterable of single bytes
    elif (read := getattr(payload, "read", None)) is not None:
        while chunk := _read(read, getattr(payload, "name", "")):
            verifier.update(chunk)
    else:
        for chunk in payload:
            verifier.update(chunk)
    return verifier.finalize(policy)


def verify_file(keys: PublicKey | TrustedKeySet | Text, signature: Signature | Text,
                path: PathLike, policy: Policy | None = None) -> Verified:
    """Verifies the payload in the file at `path`, streamed. A file that cannot be opened or
    read is IoError (an OSError too), with the errno value and the path."""
    try:
        payload = open(path, "rb")
    except OSError as error:
        raise _io_error(error, "payload", path) from error
    with payload:
        return verify_stream(keys, signature, payload, policy)


def _read(read: Callable[[int], bytes], name: object) -> bytes:
    try:
        return read(CHUNK_SIZE)
    except OSError as error:
        raise _io_error(error, "payload", name if isinstance(name, (str, bytes)) else "") from error


def _io_error(error: OSError, what: str, path: PathLike) -> IoError:
    """The IoError of an OSError met while reading `what`, the file at `path`."""
    shown = os.fsdecode(path) if path else ""
    reason = error.strerror or str(error)
    return IoError(f"{what} {shown}: {reason}" if shown else f"{what}: {reason}",
                   error.errno or 0, shown)
