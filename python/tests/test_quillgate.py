"""The package against the library it loads: the shipped example, the payload forms, key sets,
each error kind's exception, and the policy table that the C and C++ tests share."""

from __future__ import annotations

import base64
import errno
import io
import os
import subprocess
import sys

import pytest

import quillgate
from conftest import Signer, table

PAYLOAD = bytes(range(256)) * 40 + b"tail"


def test_the_shipped_example_verifies_in_every_payload_form(example):
    key = example["update.pub.txt"].read_text()
    signature = example["update.bin.sig.txt"].read_text()
    payload = example["update.bin"].read_bytes()
    comment = signature.splitlines()[2].removeprefix("trusted comment: ")
    forms = {
        "path": lambda: quillgate.verify_file(key, signature, example["update.bin"]),
        "file object": lambda: quillgate.verify_stream(key, signature, io.BytesIO(payload)),
        "bytes": lambda: quillgate.verify_stream(key, signature, payload),
        "chunks of 7": lambda: quillgate.verify_stream(
            key, signature, (payload[i:i + 7] for i in range(0, len(payload), 7))),
        "empty chunks mixed in": lambda: quillgate.verify_stream(
            key, signature, [b"", payload[:1], b"", payload[1:], b""]),
    }
    for form, verify in forms.items():
        verified = verify()
        assert verified.trusted_comment.text == comment, form
        assert verified.trusted_comment.file() == "update.bin", form
    assert quillgate.library_version().count(".") == 2


@pytest.mark.parametrize("change", ["appended", "one byte changed", "truncated"])
def test_a_changed_payload_is_refused(example, change):
    payload = bytearray(example["update.bin"].read_bytes())
    if change == "appended":
        payload += b"x"
    elif change == "one byte changed":
        payload[len(payload) // 2] ^= 1
    else:
        del payload[-1]
    with pytest.raises(quillgate.InvalidSignature) as refused:
        quillgate.verify_stream(example["update.pub.txt"].read_text(),
                                example["update.bin.sig.txt"].read_text(), bytes(payload))
    assert isinstance(refused.value, quillgate.QuillgateError)
    assert refused.value.kind == "InvalidSignature"


def test_the_encoded_forms_are_refused_with_a_hint(example):
    for name, decode in (("update.pub.b64", quillgate.PublicKey.decode),
                         ("update.bin.sig", quillgate.Signature.decode)):
        with pytest.raises(quillgate.InvalidEncoding, match="Base64 encoding of a .* text"):
            decode(example[name].read_text())
    # A text that is malformed in another way gets no such hint.
    with pytest.raises(quillgate.InvalidEncoding) as refused:
        quillgate.PublicKey.decode("untrusted comment: x\nnot base64\n")
    assert "Base64 encoding of a" not in str(refused.value)


def test_a_key_text_is_read_in_either_form_with_white_space_around(example):
    plain = example["update.pub.txt"].read_text()
    encoded = example["update.pub.b64"].read_text().strip()
    signature = example["update.bin.sig.txt"].read_text()
    payload = example["update.bin"].read_bytes()
    for text in (" " + encoded + "\n", "\t" + plain):
        keys = quillgate.TrustedKeySet.read_text(text)
        assert quillgate.verify_stream(keys, signature, payload).trusted_comment.file()
    with pytest.raises(quillgate.DuplicateKeyId):
        quillgate.TrustedKeySet.read_text(plain + "\n" + encoded)
    with pytest.raises(quillgate.InvalidEncoding, match="looks like a file name"):
        quillgate.TrustedKeySet.read_text("keys/update.pub")


def unsupported_key(signer: Signer) -> str:
    """The signer's key text with another algorithm than Ed25519 ("Xx")."""
    comment, line = signer.key_text.splitlines()
    return comment + "\n" + base64.b64encode(b"Xx" + base64.b64decode(line)[2:]).decode() + "\n"


def test_signatures_made_here_and_their_failures(signer):
    other = Signer(9, key_id=b"\x09" * 8)
    signature = signer.sign(PAYLOAD)
    quillgate.verify_stream(signer.key_text, signature, PAYLOAD)
    cases = [
        (other.key_text, signature, quillgate.UnexpectedKeyId),
        (signer.key_text, signer.sign(PAYLOAD, legacy=True), quillgate.UnsupportedLegacyMode),
        (signer.key_text, signer.sign(PAYLOAD, key_id=other.key_id), quillgate.UnexpectedKeyId),
        (signer.key_text, signature.replace("timestamp:1700000000", "timestamp:1700000001"),
         quillgate.InvalidSignature),
        (signer.key_text, other.sign(PAYLOAD, key_id=signer.key_id), quillgate.InvalidSignature),
        (signer.key_text, signature.replace("trusted comment: ", "trusted: "),
         quillgate.InvalidEncoding),
        (unsupported_key(signer), signature, quillgate.UnsupportedAlgorithm),
    ]
    for key, text, expected in cases:
        with pytest.raises(expected):
            quillgate.verify_stream(key, text, PAYLOAD)


def test_a_key_set_picks_the_key_by_key_id(signer):
    new = Signer(11, key_id=b"\x0b" * 8)
    keys = quillgate.TrustedKeySet.decode([signer.key_text, new.key_text])
    for by in (signer, new):
        quillgate.verify_stream(keys, by.sign(PAYLOAD), PAYLOAD)
    with pytest.raises(quillgate.UnexpectedKeyId):
        quillgate.verify_stream(keys, Signer(12, key_id=b"\x0c" * 8).sign(PAYLOAD), PAYLOAD)
    with pytest.raises(quillgate.DuplicateKeyId, match="1"):
        quillgate.TrustedKeySet.decode([signer.key_text, Signer(13).key_text])
    with pytest.raises(quillgate.UnexpectedKeyId):
        quillgate.verify_stream(quillgate.TrustedKeySet.decode([]), signer.sign(PAYLOAD), PAYLOAD)


def test_key_sets_from_files_and_directories(signer, tmp_path):
    new = Signer(11, key_id=b"\x0b" * 8)
    # One file may hold several keys, plain or as the Base64 of the whole text.
    both = tmp_path / "both.pub"
    both.write_text(signer.key_text + "\n" + base64.b64encode(new.key_text.encode()).decode() + "\n")
    directory = tmp_path / "keys"
    directory.mkdir()
    (directory / "a.pub").write_text(signer.key_text)
    (directory / "b.pub").write_text(new.key_text)
    for keys in (quillgate.TrustedKeySet.load_file(both),
                 quillgate.TrustedKeySet.load_directory(directory)):
        for by in (signer, new):
            quillgate.verify_stream(keys, by.sign(PAYLOAD), PAYLOAD)
    with pytest.raises(quillgate.IoError) as missing:
        quillgate.TrustedKeySet.load_file(tmp_path / "absent.pub")
    assert missing.value.os_error == errno.ENOENT
    assert missing.value.path == str(tmp_path / "absent.pub")
    (directory / "c.pub").write_text("not a key\n")
    with pytest.raises(quillgate.InvalidEncoding) as refused:
        quillgate.TrustedKeySet.load_directory(directory)
    assert refused.value.path.endswith("c.pub")


def test_a_verifier_gives_one_verdict(signer):
    verifier = quillgate.PublicKey.decode(signer.key_text).verify_stream(signer.sign(PAYLOAD))
    verifier.update(PAYLOAD)
    verifier.finalize()
    with pytest.raises(quillgate.VerifierFinished):
        verifier.finalize()
    with pytest.raises(quillgate.VerifierFinished):
        verifier.update(b"more")


def test_every_error_kind_has_its_exception():
    lib = quillgate._lib()
    for status in list(range(1, 16)) + list(range(32, 36)):
        name = lib.status_name(status).decode()
        if name == "Unknown":
            continue
        cls = getattr(quillgate, name)
        assert issubclass(cls, quillgate.QuillgateError) and cls.kind == name


def run_python(code: str, **environment: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={**os.environ, **environment})


def test_a_library_that_is_not_quillgates_is_a_library_error():
    libc = "libc.so.6"
    result = run_python("import quillgate\n"
                        "try:\n    quillgate.library_version()\n"
                        "except quillgate.LibraryError as e:\n    print(e)\n",
                        QUILLGATE_LIBRARY=libc)
    assert result.returncode == 0, result.stderr
    assert "not quillgate's" in result.stdout
    result = run_python("import quillgate\n"
                        "try:\n    quillgate.library_version()\n"
                        "except quillgate.LibraryError as e:\n    print(e)\n",
                        QUILLGATE_LIBRARY="/nonexistent/libquillgate.so.0")
    assert "/nonexistent/libquillgate.so.0" in result.stdout


POLICY_CASES = table("policy_cases.json")


@pytest.mark.skipif(not POLICY_CASES, reason="no tests/vectors/policy_cases.json")
@pytest.mark.parametrize("case", POLICY_CASES, ids=[case["name"] for case in POLICY_CASES])
def test_policy_table(signer, case):
    signature = signer.sign(PAYLOAD, case["comment"])
    payload = PAYLOAD + b"x" if case.get("tampered") else PAYLOAD
    values = {name: int(value["integer"]) if isinstance(value, dict) else value
              for name, value in case["policy"].items()}
    if "state" in case:
        # An updater's recorded state is a lower bound like not_older_than: the later one holds.
        values["not_older_than"] = max(values.get("not_older_than", 0), case["state"])
    try:
        policy = quillgate.Policy(**values)
        verified = quillgate.verify_stream(signer.key_text, signature, payload, policy)
        got = "Ok"
    except quillgate.QuillgateError as error:
        got = error.kind
        for text in case.get("message", []):
            assert text in error.message
        if got == "InvalidPolicy":
            # Refused when the policy is made: a wrong type is a TypeError, a value out of range
            # a ValueError.
            wrong_type = case["name"].startswith("type_")
            assert isinstance(error, TypeError) == wrong_type
            assert isinstance(error, ValueError)
    assert got == case["expect"]
    if case.get("tampered") or got == "InvalidPolicy":
        return
    verified = quillgate.verify_stream(signer.key_text, signature, payload)
    comment = verified.trusted_comment
    assert comment.text == case["comment"]
    if "fields" in case:
        assert comment.fields() == [tuple(field) for field in case["fields"]]
        for name, value in case["fields"]:
            assert comment.find(name) == next(v for n, v in case["fields"] if n == name)
    assert comment.find("no such field") is None
    for what, read in (("timestamp", comment.timestamp), ("expires", comment.expires),
                       ("file", comment.file)):
        if what in case:
            try:
                value = str(read())
            except quillgate.QuillgateError as error:
                value = error.kind
            assert value == case[what], what
    try:
        verified.check(policy)
        assert case["expect"] == "Ok"
    except quillgate.QuillgateError as error:
        assert error.kind == case["expect"]


AGREEMENT_CASES = table("agreement_cases.json")


@pytest.mark.skipif(not AGREEMENT_CASES, reason="no tests/vectors/agreement_cases.json")
@pytest.mark.parametrize("case", AGREEMENT_CASES, ids=[case["name"] for case in AGREEMENT_CASES])
def test_agreement_table(case):
    """The verdict that the tool, the C++ and the C interfaces give on the same inputs."""
    key, signature = base64.b64decode(case["key"]), base64.b64decode(case["signature"])
    try:
        quillgate.verify_stream(key, signature, bytes.fromhex(case["payload"]))
        got = "Valid"
    except quillgate.QuillgateError as error:
        got = error.kind
    assert got == case["verdict"]


def test_a_payload_that_cannot_be_read_is_an_io_error(example, tmp_path):
    """Every failure of a verification is a QuillgateError; an I/O one is an OSError as well."""
    key = example["update.pub.txt"].read_text()
    signature = example["update.bin.sig.txt"].read_text()
    missing = tmp_path / "missing.img"
    for path, code in ((missing, errno.ENOENT), (tmp_path, errno.EISDIR)):
        with pytest.raises(quillgate.IoError) as refused:
            quillgate.verify_file(key, signature, path)
        error = refused.value
        assert isinstance(error, quillgate.QuillgateError) and isinstance(error, OSError)
        assert (error.os_error, error.errno, error.path, error.filename) == (code, code, str(path),
                                                                             str(path))
        assert str(path) in str(error) and error.kind == "IoError"

    class Failing(io.RawIOBase):
        name = "device"

        def read(self, size=-1):
            raise OSError(errno.EIO, "Input/output error")

    with pytest.raises(quillgate.IoError) as refused:
        quillgate.verify_stream(key, signature, Failing())
    assert refused.value.os_error == errno.EIO and "device" in refused.value.message


def test_the_package_shows_its_interface_and_version():
    assert quillgate.__version__ == quillgate.library_version() or quillgate.__version__ == "0+source"
    for name in quillgate.__all__:
        assert hasattr(quillgate, name), name
    assert not {"os", "ctypes", "BinaryIO", "weakref"} & set(dir(quillgate))
    namespace: dict = {}
    exec("from quillgate import *", namespace)
    assert "os" not in namespace and "Policy" in namespace
