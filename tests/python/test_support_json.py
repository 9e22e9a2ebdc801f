"""The JSON helpers of qavo_vodoziv._core._support against Python's json module."""
import json
import math

import pytest

from qavo_vodoziv._core import _support

SAMPLE = [
    {
        "text": "café \U0001F600 \"q\" \\ \n\t\x01\x7f",
        "structure": "title",
        "metadata": {"z": 1, "a": [1.0, 2, True, None, [], {}], "f": 1e-07, "big": 2**63, "neg": -0.0},
    },
    {"b": False, "i": 0, "s": "", "nested": {"k": [{"x": 1e16}]}},
]


@pytest.mark.parametrize("indent", [None, 4])
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_dumps_matches_json_dumps(indent, ensure_ascii):
    assert _support.dumps(SAMPLE, indent, ensure_ascii) == json.dumps(SAMPLE, indent=indent, ensure_ascii=ensure_ascii)


def test_loads_keeps_order_and_types():
    text = json.dumps(SAMPLE)
    loaded = _support.loads(text)
    assert loaded == json.loads(text)
    meta = loaded[0]["metadata"]
    assert list(meta) == ["z", "a", "f", "big", "neg"]
    assert type(meta["a"][0]) is float and type(meta["a"][1]) is int and meta["a"][2] is True
    assert math.copysign(1.0, meta["neg"]) == -1.0


@pytest.mark.parametrize("text", ["", "[1,]", '{"a" 1}', "\ufeff[]", '"\\x"', "[1] 2"])
def test_loads_raises_json_decode_error_with_pythons_text(text):
    with pytest.raises(json.JSONDecodeError) as ours:
        _support.loads(text)
    with pytest.raises(json.JSONDecodeError) as theirs:
        json.loads(text)
    assert str(ours.value) == str(theirs.value)


def test_roundtrip_keeps_the_list_unchanged():
    back = _support.roundtrip(SAMPLE)
    assert back == SAMPLE
    assert json.dumps(back) == json.dumps(SAMPLE)
