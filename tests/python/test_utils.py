"""The utility functions and the Plane class of _quarnel."""
import array
import collections
import gc
import math
import random
import struct
import weakref

import pytest

import _quarnel as q

UTILS = [
    "mult_matrix",
    "translate_matrix",
    "apply_matrix_pt",
    "apply_matrix_rect",
    "format_int_alpha",
    "format_int_roman",
    "shorten_str",
    "reorder_text_for_output",
    "unpad_aes",
    "Plane",
]


def test_registration_order_is_last():
    order = list(vars(q))
    positions = [order.index(n) for n in UTILS]
    assert positions == sorted(positions)
    assert positions[0] > order.index("extract_text")
    assert "PyPlaneIter" not in vars(q)


# --- matrices ----------------------------------------------------------------------

IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def fma(x, y, z):
    """x*y+z rounded once, computed exactly with fractions."""
    from fractions import Fraction

    if not all(map(math.isfinite, (x, y, z))):
        return x * y + z
    return float(Fraction(x) * Fraction(y) + Fraction(z))


def ref_mult(m1, m0):
    a1, b1, c1, d1, e1, f1 = m1
    a0, b0, c0, d0, e0, f0 = m0
    return (
        fma(a0, a1, b1 * c0),
        fma(b0, a1, b1 * d0),
        fma(a0, c1, d1 * c0),
        fma(b0, c1, d1 * d0),
        fma(a0, e1, f1 * c0) + e0,
        fma(b0, e1, f1 * d0) + f0,
    )


def ref_translate(m, v):
    a, b, c, d, e, f = m
    x, y = v
    return (a, b, c, d, e + fma(x, a, y * c), f + fma(x, b, y * d))


def ref_pt(m, v):
    a, b, c, d, e, f = m
    x, y = v
    return (fma(a, x, c * y) + e, fma(b, x, d * y) + f)


def bits(t):
    return [struct.pack("<d", v) for v in t]


def random_matrix(rng):
    return tuple(rng.uniform(-1e3, 1e3) * 10 ** rng.randint(-8, 8) for _ in range(6))


@pytest.mark.parametrize(
    "func, args, expected",
    [
        ("mult_matrix", (IDENTITY, (2, 3, 4, 5, 6, 7)), (2.0, 3.0, 4.0, 5.0, 6.0, 7.0)),
        ("mult_matrix", ((2, 3, 4, 5, 6, 7), IDENTITY), (2.0, 3.0, 4.0, 5.0, 6.0, 7.0)),
        ("mult_matrix", ((1, 0, 0, 1, 10, 20), (2, 0, 0, 2, 0, 0)), (2.0, 0.0, 0.0, 2.0, 20.0, 40.0)),
        ("translate_matrix", ((2, 0, 0, 2, 5, 5), (1, 1)), (2.0, 0.0, 0.0, 2.0, 7.0, 7.0)),
        ("apply_matrix_pt", ((2, 0, 0, 3, 1, 1), (5, 5)), (11.0, 16.0)),
        ("apply_matrix_rect", ((0, 1, -1, 0, 0, 0), (0, 0, 10, 20)), (-20.0, 0.0, 0.0, 10.0)),
        ("apply_matrix_rect", (IDENTITY, (10, 20, 0, 0)), (0.0, 0.0, 10.0, 20.0)),
    ],
)
def test_matrix_examples(func, args, expected):
    out = getattr(q, func)(*args)
    assert out == expected and type(out) is tuple and all(type(v) is float for v in out)


def test_matrix_functions_are_bit_exact_with_the_pinned_fused_multiply_add():
    rng = random.Random(1234)
    for _ in range(500):
        m1, m0 = random_matrix(rng), random_matrix(rng)
        v = (rng.uniform(-1e4, 1e4), rng.uniform(-1e4, 1e4))
        assert bits(q.mult_matrix(m1, m0)) == bits(ref_mult(m1, m0))
        assert bits(q.translate_matrix(m1, v)) == bits(ref_translate(m1, v))
        assert bits(q.apply_matrix_pt(m1, v)) == bits(ref_pt(m1, v))


def test_fused_multiply_add_is_visible_in_the_last_bit():
    # a*x + c*y with one rounding less: 0.1*10 fused onto -1.0 keeps the tiny
    # error of 0.1 that two separate roundings would lose.
    m = (0.1, 0.0, 1.0, 0.0, 0.0, 0.0)
    x, _ = q.apply_matrix_pt(m, (10.0, -1.0))
    assert x == fma(0.1, 10.0, -1.0) and x != 0.0


def test_apply_matrix_rect_ignores_a_nan_corner_coordinate():
    nan = float("nan")
    out = q.apply_matrix_rect(IDENTITY, (nan, 0.0, 5.0, 5.0))
    assert out == (5.0, 0.0, 5.0, 5.0)


@pytest.mark.parametrize(
    "func, args, name",
    [
        ("mult_matrix", ([1, 0, 0, 1, 0, 0], IDENTITY), "m1"),
        ("mult_matrix", (IDENTITY, (1, 0, 0, 1, 0)), "m0"),
        ("mult_matrix", (IDENTITY, (1, 0, 0, 1, 0, "x")), "m0"),
        ("translate_matrix", (IDENTITY, [1, 1]), "v"),
        ("translate_matrix", ((1,), (1, 1)), "m"),
        ("apply_matrix_pt", (IDENTITY, (1, 2, 3)), "v"),
        ("apply_matrix_rect", (IDENTITY, (0, 0, 1)), "rect"),
        ("apply_matrix_rect", (IDENTITY, None), "rect"),
    ],
)
def test_matrix_argument_errors_name_the_argument(func, args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        getattr(q, func)(*args)


def test_keyword_arguments():
    assert q.mult_matrix(m1=IDENTITY, m0=IDENTITY) == IDENTITY
    assert q.apply_matrix_rect(m=IDENTITY, rect=(0, 0, 1, 1)) == (0.0, 0.0, 1.0, 1.0)
    assert q.shorten_str(s="abc", size=2) == "ab"
    assert q.unpad_aes(data=b"\x01") == b""


# --- number formatting ---------------------------------------------------------------


def ref_alpha(n):
    out = ""
    while n > 0:
        n, r = divmod(n - 1, 26)
        out = chr(ord("a") + r) + out
    return out


@pytest.mark.parametrize(
    "value, expected",
    [(1, "a"), (26, "z"), (27, "aa"), (52, "az"), (702, "zz"), (703, "aaa"), (4294967295, ref_alpha(4294967295))],
)
def test_format_int_alpha(value, expected):
    assert q.format_int_alpha(value) == expected


def test_format_int_alpha_largest_value_has_seven_letters():
    assert q.format_int_alpha(4294967295) == "mwlqkwu"


@pytest.mark.parametrize(
    "value, expected",
    [(1, "i"), (4, "iv"), (9, "ix"), (14, "xiv"), (40, "xl"), (90, "xc"), (400, "cd"), (1994, "mcmxciv"),
     (3888, "mmmdccclxxxviii"), (3999, "mmmcmxcix")],
)
def test_format_int_roman(value, expected):
    assert q.format_int_roman(value) == expected


@pytest.mark.parametrize(
    "func, value, message",
    [
        ("format_int_alpha", 0, "value must be positive"),
        ("format_int_roman", 0, "value must be in range 1..4000"),
        ("format_int_roman", 4000, "value must be in range 1..4000"),
        ("format_int_roman", 4294967295, "value must be in range 1..4000"),
    ],
)
def test_format_rejected_values(func, value, message):
    with pytest.raises(ValueError) as e:
        getattr(q, func)(value)
    assert str(e.value) == message


@pytest.mark.parametrize("func", ["format_int_alpha", "format_int_roman"])
@pytest.mark.parametrize("value, error", [(-1, OverflowError), (2**32, OverflowError), (1.0, TypeError), ("1", TypeError)])
def test_format_argument_errors(func, value, error):
    with pytest.raises(error):
        getattr(q, func)(value)


# --- strings ---------------------------------------------------------------------------

LETTERS = "abcdefghijklmnop"


@pytest.mark.parametrize(
    "s, size, expected",
    [
        (LETTERS, 10, "ab ... op"),
        (LETTERS, 3, "abc"),
        (LETTERS, 0, ""),
        (LETTERS, 6, "abcdef"),
        (LETTERS, 7, "a ... p"),
        (LETTERS, 16, LETTERS),
        (LETTERS, 20, LETTERS),
        ("é" * 9, 10, "é" * 9),
        ("é" * 12, 10, "éé ... éé"),
        ("", 0, ""),
        (LETTERS, 2**64 - 1, LETTERS),
    ],
)
def test_shorten_str(s, size, expected):
    assert q.shorten_str(s, size) == expected


@pytest.mark.parametrize("args, name", [((b"abc", 3), "s"), (("abc", -1), None), (("abc", 1.5), "size")])
def test_shorten_str_argument_errors(args, name):
    with pytest.raises((TypeError, OverflowError)) as e:
        q.shorten_str(*args)
    if name:
        assert f"argument '{name}'" in str(e.value)


@pytest.mark.parametrize(
    "text, visual",
    [
        ("ab\u2029\u05d0\u05d1", "ab\u2029\u05d1\u05d0"),
        ("\u05d0\u05d1\r\u05d2\u05d3", "\r\u05d1\u05d0\u05d3\u05d2"),
        ("a\x1c\u05d0\u05d1\x85\u05d2", "a\x1c\x85\u05d1\u05d0\u05d2"),
        ("a\x1d\u05d0\x1eb", "a\x1d\x1e\u05d0b"),
        # A paragraph after a right-to-left one takes its own direction: digits and brackets at
        # its start read as on a line of their own.
        ("\u05d0\u2029" + "1 2", "\u2029\u05d0" + "1 2"),
        ("\u05d0\u2029(1) a", "\u2029\u05d0(1) a"),
        ("\u05d0\r[1] 2", "\r\u05d0[1] 2"),
    ],
)
def test_reorder_keeps_every_paragraph_of_a_line(text, visual):
    assert q.reorder_text_for_output(text) == visual


def test_reorder_text_for_output():
    assert q.reorder_text_for_output("plain text") == "plain text"
    # Hebrew letters in logical order come out in visual order.
    assert q.reorder_text_for_output("\u05d0\u05d1\u05d2") == "\u05d2\u05d1\u05d0"
    with pytest.raises(TypeError, match="argument 'text'"):
        q.reorder_text_for_output(b"abc")


# --- unpad_aes ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, expected",
    [
        (bytes(12) + b"\x04" * 4, bytes(12)),
        (bytes(13) + b"\x03\x03\x02", bytes(13) + b"\x03\x03\x02"),
        (b"", b""),
        (b"\x11", b"\x11"),
        (b"\x01", b""),
        (b"\x10" * 16, b""),
        (b"\x10" * 15, b"\x10" * 15),
        (b"\x00", b"\x00"),
        (b"a" + b"\x02\x02", b"a"),
    ],
)
def test_unpad_aes(data, expected):
    for wrap in (bytes, bytearray, memoryview):
        out = q.unpad_aes(wrap(data))
        assert out == expected and type(out) is bytes


def test_unpad_aes_takes_strided_views():
    view = memoryview(b"a\x00b\x00\x01\x00")[::2]
    assert q.unpad_aes(view) == b"ab"


@pytest.mark.parametrize("bad", ["abc", 5, None, array.array("i", [1, 2]), memoryview(array.array("H", [1]))])
def test_unpad_aes_refuses_what_is_not_bytes(bad):
    with pytest.raises(TypeError) as e:
        q.unpad_aes(bad)
    assert str(e.value) == "expected bytes-like object"


def test_unpad_aes_accepts_signed_char_arrays():
    assert q.unpad_aes(array.array("B", [7, 1])) == b"\x07"


# --- Plane ---------------------------------------------------------------------------------


class Box:
    def __init__(self, x0, y0, x1, y1):
        self.bbox = (x0, y0, x1, y1)

    def __repr__(self):
        return "Box%r" % (self.bbox,)


class Coords:
    """No usable bbox attribute: the four coordinate attributes serve."""

    def __init__(self, x0, y0, x1, y1, bbox=None):
        if bbox is not None:
            self.bbox = bbox
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1


def test_plane_counts_only_objects_inside_its_rectangle():
    plane = q.Plane((0, 0, 100, 100))
    far = Box(200, 200, 300, 300)
    plane.add(far)
    assert len(plane) == 0 and list(plane) == []
    assert plane.find((150, 150, 350, 350)) == [far]


def test_touching_boxes_are_not_hits():
    plane = q.Plane((0, 0, 100, 100))
    edge = Box(100, 0, 200, 10)
    corner = Box(100, 100, 120, 120)
    plane.extend([edge, corner])
    assert len(plane) == 0
    assert plane.find((0, 0, 100, 100)) == []
    assert set(map(id, plane.find((0, 0, 100.5, 100.5)))) == {id(edge), id(corner)}


def test_zero_size_box_strictly_inside_is_a_hit():
    plane = q.Plane((0, 0, 100, 100))
    dot = Box(5, 5, 5, 5)
    plane.add(dot)
    assert plane.find((0, 0, 10, 10)) == [dot]
    assert len(plane) == 1


def test_reversed_query_corners_give_the_same_objects():
    plane = q.Plane((0, 0, 100, 100))
    objs = [Box(10, 10, 20, 20), Box(50, 50, 60, 60)]
    plane.extend(objs)
    assert plane.find((100, 100, 0, 0)) == plane.find((0, 0, 100, 100))
    assert plane.find((100, 0, 0, 100)) == plane.find((0, 0, 100, 100))
    assert len(plane.find((0, 0, 100, 100))) == 2


def test_box_read_falls_back_to_coordinates():
    plane = q.Plane((0, 0, 100, 100))
    listed = Coords(1, 2, 3, 4, bbox=[9, 9, 9, 9])  # a list is no box
    bad_tuple = Coords(1, 2, 3, 4, bbox=(1, 2, "x", 4))
    plane.add(listed)
    plane.add(bad_tuple)
    assert plane.find((0, 0, 5, 5)) == [listed, bad_tuple]
    assert plane.find((8, 8, 10, 10)) == []


@pytest.mark.parametrize(
    "obj, error",
    [
        (object(), AttributeError),
        (type("ListBoxOnly", (), {"bbox": [0, 0, 1, 1]})(), AttributeError),
        (Coords("a", 0, 1, 1), TypeError),
    ],
)
def test_add_without_a_box_raises_and_leaves_the_plane_unchanged(obj, error):
    plane = q.Plane((0, 0, 100, 100))
    with pytest.raises(error):
        plane.add(obj)
    with pytest.raises(error):
        plane.extend([Box(1, 1, 2, 2), Box(3, 3, 4, 4), obj])
    assert len(plane) == 0


def test_extend_refuses_non_sequences():
    plane = q.Plane((0, 0, 1, 1))
    for bad in (5, None, {Box(0, 0, 1, 1)}):
        with pytest.raises(TypeError, match="cannot be converted to 'Sequence'"):
            plane.extend(bad)


def test_extend_accepts_registered_sequences():
    plane = q.Plane((0, 0, 100, 100))
    objs = [Box(1, 1, 2, 2), Box(3, 3, 4, 4)]
    plane.extend(collections.UserList(objs))  # a Sequence that is no list
    plane.extend(())
    assert len(plane) == 2


def test_add_twice_remove_once():
    plane = q.Plane((0, 0, 100, 100))
    obj = Box(1, 1, 2, 2)
    plane.add(obj)
    plane.add(obj)
    assert plane.remove(obj) is True
    assert plane.find((0, 0, 10, 10)) == [obj]
    assert plane.remove(obj) is True
    assert plane.remove(obj) is False
    assert plane.find((0, 0, 10, 10)) == []


def test_remove_works_on_identity_not_box():
    plane = q.Plane((0, 0, 100, 100))
    obj = Box(1, 1, 2, 2)
    twin = Box(1, 1, 2, 2)
    plane.add(obj)
    assert plane.remove(twin) is False
    assert plane.remove(object()) is False
    assert plane.remove(None) is False
    obj.bbox = (50, 50, 60, 60)  # moved after being added: still removable
    assert plane.remove(obj) is True
    assert len(plane) == 0


def test_removed_object_added_again_is_a_new_element():
    plane = q.Plane((0, 0, 100, 100))
    obj = Box(1, 1, 2, 2)
    plane.extend([obj])
    plane.remove(obj)
    plane.add(obj)
    assert plane.find((0, 0, 10, 10)) == [obj]


def test_iterator_is_a_snapshot():
    plane = q.Plane((0, 0, 100, 100))
    first = Box(1, 1, 2, 2)
    plane.add(first)
    it = iter(plane)
    plane.add(Box(3, 3, 4, 4))
    plane.remove(first)
    assert iter(it) is it
    assert list(it) == [first]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_gridsize_is_accepted_and_ignored():
    a, b = q.Plane((0, 0, 1, 1), 7), q.Plane((0, 0, 1, 1))
    objs = [Box(0.2, 0.2, 0.4, 0.4), Box(0.9, 0.9, 2, 2)]
    a.extend(objs)
    b.extend(objs)
    assert a.find((0, 0, 1, 1)) == b.find((0, 0, 1, 1)) and len(a) == len(b) == 2
    assert q.Plane(bbox=(0, 0, 1, 1), gridsize=0) is not None


@pytest.mark.parametrize(
    "args, name, error",
    [
        (([0, 0, 1, 1],), "bbox", TypeError),
        (((0, 0, 1),), "bbox", TypeError),
        (((0, 0, 1, "x"),), "bbox", TypeError),
        (((0, 0, 1, 1), 1.5), "gridsize", TypeError),
        (((0, 0, 1, 1), 2**31), None, OverflowError),
    ],
)
def test_plane_constructor_argument_errors(args, name, error):
    with pytest.raises(error) as e:
        q.Plane(*args)
    if name:
        assert f"argument '{name}'" in str(e.value)


def test_find_argument_error_names_bbox():
    with pytest.raises(TypeError, match="argument 'bbox'"):
        q.Plane((0, 0, 1, 1)).find([0, 0, 1, 1])


def test_plane_is_final():
    with pytest.raises(TypeError):
        type("Sub", (q.Plane,), {})


def brute_force(objs, alive, query):
    x0, x1 = sorted((query[0], query[2]))
    y0, y1 = sorted((query[1], query[3]))
    return [o for o in objs if alive[id(o)] and x0 < o.bbox[2] and x1 > o.bbox[0] and y0 < o.bbox[3] and y1 > o.bbox[1]]


def random_box(rng):
    x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
    w, h = rng.choice([0.0, rng.uniform(0, 50), rng.uniform(0, 300)]), rng.uniform(0, 50)
    return Box(x, y, x + w, y + h)


@pytest.mark.parametrize("seed", range(5))
def test_find_matches_a_brute_force_scan(seed):
    rng = random.Random(seed)
    plane = q.Plane((0, 0, 1000, 1000))
    static = [random_box(rng) for _ in range(rng.randint(1, 400))]
    plane.extend(static)
    dynamic = [random_box(rng) for _ in range(rng.randint(0, 200))]
    for o in dynamic:
        plane.add(o)
    later = [random_box(rng) for _ in range(20)]
    plane.extend(later)  # a later extend goes to the dynamic tree too
    everything = static + dynamic + later
    alive = {id(o): True for o in everything}
    for o in rng.sample(everything, len(everything) // 4):
        assert plane.remove(o) is True
        alive[id(o)] = False
    static_ids = {id(o) for o in static}
    for _ in range(60):
        a, b, c, d = (rng.uniform(-100, 1100) for _ in range(4))
        query = (a, b, c, d)
        got = plane.find(query)
        want = brute_force(everything, alive, query)
        assert sorted(map(id, got)) == sorted(map(id, want))
        # Hits of the bulk-loaded objects come before the later ones.
        kinds = [id(o) in static_ids for o in got]
        assert kinds == sorted(kinds, reverse=True)
    inside = brute_force(everything, alive, (0, 0, 1000, 1000))
    assert len(plane) == len(inside)
    assert sorted(map(id, plane)) == sorted(map(id, inside))


def test_box_getter_calling_back_into_the_plane_is_harmless():
    plane = q.Plane((0, 0, 100, 100))

    class Sneaky:
        calls = 0

        @property
        def bbox(self):
            Sneaky.calls += 1
            plane.find((0, 0, 100, 100))
            len(plane)
            if Sneaky.calls == 1:
                plane.add(Box(1, 1, 2, 2))
            return (5, 5, 6, 6)

    sneaky = Sneaky()
    plane.extend([Box(7, 7, 8, 8), sneaky])
    assert len(plane) == 3
    assert set(map(id, plane.find((0, 0, 100, 100)))) >= {id(sneaky)}


def test_plane_reference_cycles_are_collected():
    class Holder:
        def __init__(self):
            self.bbox = (0, 0, 1, 1)

    plane = q.Plane((0, 0, 10, 10))
    holder = Holder()
    holder.plane = plane  # plane -> holder -> plane
    plane.add(holder)
    it = iter(plane)
    holder.it = it  # iterator -> holder -> iterator
    probe = weakref.ref(holder)
    del plane, holder, it
    gc.collect()
    assert probe() is None


def test_extend_reports_a_failing_sequence_test_and_refuses_the_object(monkeypatch):
    class Odd:
        @property
        def __class__(self):
            raise RuntimeError("no class today")

    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda info: seen.append(info.exc_type))
    with pytest.raises(TypeError, match="cannot be converted to 'Sequence'"):
        q.Plane((0, 0, 1, 1)).extend(Odd())
    assert seen == [RuntimeError]
