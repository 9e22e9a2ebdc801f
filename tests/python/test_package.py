"""The root package and the compiled core."""
import importlib
import json
import sys


def test_root_import_loads_no_subpackage():
    import subprocess

    import qavo_vodoziv

    assert qavo_vodoziv.__version__
    # A fresh interpreter: other tests of this session import subpackages.
    code = "import sys, qavo_vodoziv; print([m for m in sys.modules if m.startswith('qavo_vodoziv.')])"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"


def test_json_writer_matches_python():
    core = importlib.import_module("qavo_vodoziv._core")
    value = {"text": "caf\u00e9 \U0001F600", "n": [1, 1.0, True, None, 1e-7], "m": {"z": {}, "a": []}}
    assert core._support.dumps(value, indent=4) == json.dumps(value, indent=4)
    assert core._support.dumps(value) == json.dumps(value)
    back = core._support.roundtrip(value)
    assert back == value and type(back["n"][2]) is bool and type(back["n"][1]) is float
