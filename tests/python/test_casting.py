"""The tolerant cast functions of _quarnel: wrong kinds answer None, never raise."""
import collections
import math

import pytest

import _quarnel as q

NAMES = ["safe_int", "safe_float", "safe_matrix", "safe_rgb", "safe_cmyk", "safe_rect", "safe_rect_list"]


def test_registration_order_follows_laparams():
    order = list(vars(q))
    positions = [order.index(n) for n in ["LAParams"] + NAMES]
    assert positions == sorted(positions)


class Index:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 2.5


class Boom:
    def __float__(self):
        raise RuntimeError("not a number today")


class StrSub(str):
    pass


class BrokenSeq(collections.UserList):
    def __getitem__(self, i):
        raise IndexError("gone")


@pytest.mark.parametrize(
    "value, expected",
    [
        (3, 3),
        (-(2**63), -(2**63)),
        (2**63 - 1, 2**63 - 1),
        (Index(), 7),
        (True, None),
        (3.0, None),
        ("3", None),
        (b"3", None),
        (2**63, None),
        (None, None),
        ([3], None),
    ],
)
def test_safe_int(value, expected):
    assert q.safe_int(value) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        ("1.5", 1.5),
        (b"2", 2.0),
        (StrSub("-4e2"), -400.0),
        (7, 7.0),
        (2**64, float(2**64)),
        (Floaty(), 2.5),
        (Index(), 7.0),
        (".5", 0.5),
        ("1e-400", 0.0),
        (" 1", None),
        ("1 ", None),
        ("inf", None),
        ("-Infinity", None),
        ("1e400", None),
        ("0x10", None),
        ("", None),
        (b"\xff", None),
        (True, None),
        (None, None),
        ([1.0], None),
        ({"a": 1}, None),
        (bytearray(b"1"), None),
        (Boom(), None),
        (object(), None),
    ],
)
def test_safe_float(value, expected):
    assert q.safe_float(value) == expected


@pytest.mark.parametrize("value", [math.inf, -math.inf])
def test_safe_float_passes_real_infinities(value):
    assert q.safe_float(value) == value


@pytest.mark.parametrize("value", ["nan", "NaN", b"-nan", math.nan])
def test_safe_float_gives_nan_for_nan(value):
    assert math.isnan(q.safe_float(value))


def test_safe_float_of_huge_int_beyond_float_range_is_none():
    assert q.safe_float(10**400) is None


@pytest.mark.parametrize(
    "value, expected",
    [
        ([0, 0, 10, "20", 99], (0.0, 0.0, 10.0, 20.0)),
        ((1, 2, 3, 4), (1.0, 2.0, 3.0, 4.0)),
        (collections.UserList([1, 2, 3, 4]), (1.0, 2.0, 3.0, 4.0)),  # a Sequence that is no list
        (b"\x01\x02\x03\x04", None),  # bytes are a string, not an array
        (bytearray(b"\x01\x02\x03\x04"), (1.0, 2.0, 3.0, 4.0)),
        ([0, 0, 10], None),
        ([0, 0, 10, "x"], None),
        ([0, 0, 10, 20, {1: 2}], None),  # one unconvertible item spoils the whole list
        ([0, 0, 10, 20, {"k": [object()]}], None),
        ([0, 0, 10, 20, {"k": [1, "s", None]}], (0.0, 0.0, 10.0, 20.0)),
        (BrokenSeq([1, 2, 3, 4]), None),
        ("1234", None),
        (None, None),
    ],
)
def test_safe_rect_list(value, expected):
    assert q.safe_rect_list(value) == expected


def test_safe_rect_list_result_is_a_tuple_of_floats():
    out = q.safe_rect_list([1, 2, 3, 4])
    assert type(out) is tuple and all(type(v) is float for v in out)


@pytest.mark.parametrize(
    "func, args, expected",
    [
        ("safe_matrix", (1, 0, 0, 1, 0, 0), (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)),
        ("safe_matrix", (1, 0, 0, 1, 0, "x"), None),
        ("safe_rgb", (0, "0.5", b"1"), (0.0, 0.5, 1.0)),
        ("safe_rgb", (None, 0, 0), None),
        ("safe_rgb", (0, None, 0), None),
        ("safe_rgb", (0, 0, None), None),
        ("safe_cmyk", (0, 0.25, 0.5, 1), (0.0, 0.25, 0.5, 1.0)),
        ("safe_cmyk", (0, 0, 0, [1]), None),
        ("safe_rect", (0, 1, 2, 3), (0.0, 1.0, 2.0, 3.0)),
        ("safe_rect", (0, 1, 2, True), None),
    ],
)
def test_tuple_casts(func, args, expected):
    assert getattr(q, func)(*args) == expected


def test_arguments_by_name():
    assert q.safe_rgb(r=1, g=2, b=3) == (1.0, 2.0, 3.0)
    assert q.safe_matrix(a=1, b=0, c=0, d=1, e=5, f=6) == (1.0, 0.0, 0.0, 1.0, 5.0, 6.0)
    assert q.safe_int(obj=4) == 4


@pytest.mark.parametrize("func", NAMES)
def test_missing_or_surplus_arguments_raise_type_error(func):
    with pytest.raises(TypeError):
        getattr(q, func)()
    with pytest.raises(TypeError):
        getattr(q, func)(*range(7))


def self_containing_values():
    a = [1, 2, 3, 4]
    a.append(a)
    d = {}
    d["me"] = d
    wide = []
    wide.extend([wide] * 50)  # would cost 50**depth walks without cycle detection
    nested = [0, 0, 1, 1, d]
    return [a, d, wide, nested]


@pytest.mark.parametrize("value", self_containing_values())
def test_self_containing_values_are_not_convertible(value):
    assert q.safe_rect_list(value) is None
    assert q.safe_float(value) is None


def test_shared_but_acyclic_items_convert():
    leaf = [1]
    assert q.safe_rect_list([0, 0, 1, 1, leaf, leaf, {"a": leaf, "b": leaf}]) == (0.0, 0.0, 1.0, 1.0)


def test_very_deep_nesting_is_not_convertible():
    deep = []
    for _ in range(100000):
        deep = [deep]
    assert q.safe_rect_list([0, 0, 1, 1, deep]) is None


def test_str_with_lone_surrogate_is_not_convertible():
    assert q.safe_float("\ud800") is None
    assert q.safe_rect_list([0, 0, 1, 1, "\udfff"]) is None
