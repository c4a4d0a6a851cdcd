"""One verdict for every caller, through the Python binding: each case of
tests/vectors/agreement_cases.json must give the verdict of the table, as the tool, the C++ API and
the C API give it (agreement_test.cpp beside this file runs those three).

The library is libquillgate.so.0, named by QUILLGATE_LIBRARY (the build sets it), else found by the
dynamic loader.
"""
import base64
import importlib.util
import io
import json
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CASES = json.loads((ROOT / "tests" / "vectors" / "agreement_cases.json").read_text())["cases"]


def load_binding():
    spec = importlib.util.spec_from_file_location("verify", ROOT / "examples" / "python" / "verify.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def binding():
    module = load_binding()
    return module, module.Quillgate(os.environ.get("QUILLGATE_LIBRARY", "libquillgate.so.0"))


def test_the_table_is_whole():
    for case in CASES:
        assert set(case) == {"name", "key", "signature", "payload", "verdict"}, case["name"]
    assert len({case["name"] for case in CASES}) == len(CASES)


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_the_binding_gives_the_verdict_of_the_table(binding, case):
    module, library = binding
    key_text = base64.b64decode(case["key"], validate=True)
    signature_text = base64.b64decode(case["signature"], validate=True)
    payload = io.BytesIO(bytes.fromhex(case["payload"]))
    try:
        module.verify(library, payload, signature_text, [key_text])
        verdict = "Valid"
    except module.Refused as refused:
        verdict = refused.name
    assert verdict == case["verdict"]
