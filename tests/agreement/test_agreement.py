"""One verdict for every caller, through the Python binding: each case of
tests/vectors/agreement_cases.json must give the verdict of the table, as the tool, the C++ API and
the C API give it (agreement_test.cpp beside this file runs those three).

The binding is the quillgate package under python/ where the tree has it, else the ctypes
binding of examples/python/verify.py. The library is libquillgate.so.0, named by
QUILLGATE_LIBRARY (the build sets it), else found by the dynamic loader.
"""
import base64
import importlib.util
import io
import json
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CASES = json.loads((ROOT / "tests" / "vectors" / "agreement_cases.json").read_text())["cases"]
LIBRARY = os.environ.get("QUILLGATE_LIBRARY", "libquillgate.so.0")


def package_verdict(key_text, signature_text, payload):
    sys.path.insert(0, str(ROOT / "python"))
    import quillgate

    try:
        quillgate.verify_stream(key_text, signature_text, payload)
        return "Valid"
    except quillgate.QuillgateError as error:
        return error.kind


def example_verdict(key_text, signature_text, payload):
    found = importlib.util.spec_from_file_location("verify", ROOT / "examples" / "python" / "verify.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    try:
        module.verify(module.Quillgate(LIBRARY), io.BytesIO(payload), signature_text, [key_text])
        return "Valid"
    except module.Refused as refused:
        return refused.name


VERDICT = package_verdict if (ROOT / "python" / "quillgate").is_dir() else example_verdict


def test_the_table_is_whole():
    for case in CASES:
        assert set(case) == {"name", "key", "signature", "payload", "verdict"}, case["name"]
    assert len({case["name"] for case in CASES}) == len(CASES)


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_the_binding_gives_the_verdict_of_the_table(case):
    key_text = base64.b64decode(case["key"], validate=True)
    signature_text = base64.b64decode(case["signature"], validate=True)
    payload = bytes.fromhex(case["payload"])
    assert VERDICT(key_text, signature_text, payload) == case["verdict"]
