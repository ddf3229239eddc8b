"""PSLiteral, PSKeyword, their interning, isnumber, decode_text, and PDF values
converted between Python and the core (seen through PDFStream and
PDFDocument)."""
import array
import collections.abc

import pytest

import _quarnel as q
from pdfbuilder import PdfBuilder


# ---- Names and interning ---------------------------------------------------------


def test_lit_gives_one_object_per_name_whatever_the_spelling():
    assert q.LIT("Type") is q.LIT(b"Type") is q.LIT(bytearray(b"Type")) is q.LIT([84, 121, 112, 101])
    assert q.KWD("BT") is q.KWD(b"BT")


def test_literals_and_keywords_of_one_name_are_different_objects():
    lit, kwd = q.LIT("obj"), q.KWD("obj")
    assert lit is not kwd
    assert type(lit) is q.PSLiteral and type(kwd) is q.PSKeyword


def test_constructed_literals_are_never_interned_and_compare_by_identity():
    a, b = q.PSLiteral(b"Type"), q.PSLiteral(b"Type")
    assert a is not q.LIT("Type")
    assert a != b and a == a
    assert len({a, b}) == 2


@pytest.mark.parametrize(
    "given, stored",
    [
        ([72, 105], b"Hi"),
        ("\u00e9", b"\xc3\xa9"),
        (b"", b""),
        (bytearray(b"\x00\xff"), b"\x00\xff"),
        ((0, 255), b"\x00\xff"),
    ],
    ids=["int-list", "str-utf8", "empty", "bytearray", "tuple"],
)
@pytest.mark.parametrize("cls", [q.PSLiteral, q.PSKeyword, q.LIT, q.KWD])
def test_name_arguments(cls, given, stored):
    assert cls(given).name == stored


@pytest.mark.parametrize("bad", [1, [256], [1, "a"], None, 2.5])
@pytest.mark.parametrize("cls", [q.PSLiteral, q.PSKeyword, q.LIT, q.KWD])
def test_name_arguments_of_no_usable_kind_raise_type_error(cls, bad):
    with pytest.raises(TypeError) as info:
        cls(bad)
    assert not str(info.value).startswith("argument")


@pytest.mark.parametrize(
    "obj, text",
    [(q.PSLiteral(b"\xff"), "/\ufffd"), (q.KWD("BT"), "/BT"), (q.LIT("a b"), "/a b")],
)
def test_repr_is_slash_and_lossy_utf8(obj, text):
    assert repr(obj) == text


def test_name_property_is_read_only_and_a_fresh_copy():
    lit = q.LIT("XY")
    assert lit.name == b"XY" and lit.name is not lit.name
    with pytest.raises(AttributeError):
        lit.name = b"Y"


@pytest.mark.parametrize(
    "obj, expected",
    [
        (True, True), (2, True), (2.5, True), (2**70, True), (float("nan"), True),
        ("1", False), (None, False), (10**400, False), (b"1", False), ([1], False),
    ],
)
def test_isnumber(obj, expected):
    assert q.isnumber(obj) is expected


class Indexable:
    def __index__(self):
        return 7


def test_isnumber_accepts_the_index_protocol():
    assert q.isnumber(Indexable())


@pytest.mark.parametrize(
    "data, text",
    [
        (b"", ""),
        (b"\xfe\xff\x00A", "A"),
        (bytearray(b"abc"), "abc"),
        (memoryview(b"xabcx")[1:4], "abc"),
        (b"\x80\x93", "\u2022\ufb01"),
    ],
)
def test_decode_text(data, text):
    assert q.decode_text(data) == text


@pytest.mark.parametrize("bad", ["abc", 3, array.array("b", [65]), array.array("i", [65])])
def test_decode_text_refuses_what_has_no_unsigned_byte_buffer(bad):
    with pytest.raises(TypeError, match="^decode_text expects bytes-like object$"):
        q.decode_text(bad)


# ---- Python values to the core (through PDFStream) ----------------------------------


def one_page_doc():
    b = PdfBuilder()
    b.add_page("[0 0 612 792]")
    return q.PDFDocument(b.build())


class NamedBytes:
    name = b"ASCIIHexDecode"


class NamedInt:
    name = 5


class HugeSequence(collections.abc.Sequence):
    """Claims 2**62 items, every one of them 1."""

    def __len__(self):
        return 2**62

    def __getitem__(self, index):
        return 1


@pytest.mark.parametrize(
    "filter_value",
    [
        "ASCIIHexDecode",
        q.LIT("ASCIIHexDecode"),
        q.KWD("ASCIIHexDecode"),
        NamedBytes(),
        ["ASCIIHexDecode"],
        ("ASCIIHexDecode",),
    ],
    ids=["str", "interned-literal", "keyword", "name-attribute", "list", "tuple"],
)
def test_python_names_reach_the_core_as_names(filter_value):
    from pdfminer.psparser import PSLiteral

    doc = one_page_doc()
    assert q.PDFStream({"Filter": filter_value}, b"616263>", doc).get_data() == b"abc"
    outside = PSLiteral(b"ASCIIHexDecode")
    assert q.PDFStream({"Filter": outside}, b"616263>", doc).get_data() == b"abc"


def test_bytes_are_strings_not_names():
    # A string where a filter name belongs names no filter: the data stays raw.
    doc = one_page_doc()
    assert q.PDFStream({"Filter": b"ASCIIHexDecode"}, b"616263>", doc).get_data() == b"616263>"


@pytest.mark.parametrize(
    "value, error, text",
    [
        ({"Filter": {1: 2}}, TypeError, None),
        ({"Filter": {1, 2}}, TypeError, "^unsupported PDF object type$"),
        ({"Filter": object()}, TypeError, "^unsupported PDF object type$"),
        ({"Filter": NamedInt()}, TypeError, "^unsupported PDF object type$"),
        ({"Filter": 10**400}, TypeError, "^unsupported PDF object type$"),
        ({2: "x"}, TypeError, None),
        pytest.param({"Filter": HugeSequence()}, TypeError, "^sequence of 4611686018427387904 items is too long$",
                     marks=pytest.mark.hostile_size),
    ],
    ids=["int-key-inside", "set", "object", "name-attribute-int", "huge-int", "int-key", "sequence-claiming-2**62"],
)
def test_python_values_of_no_pdf_kind(value, error, text):
    with pytest.raises(error, match=text):
        q.PDFStream(value, b"")


@pytest.mark.parametrize(
    "value",
    [True, 1, 2**63, -(2**63), 1.5, b"ab", bytearray(b"ab"), range(3), None, [[[]]], {"a": {"b": None}}],
)
def test_python_values_of_every_pdf_kind_are_accepted(value):
    assert q.PDFStream({"X": value}, b"").attrs["X"] is value


def test_self_containing_values_raise_recursion_error():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        q.PDFStream({"X": loop}, b"")
    d = {}
    d["d"] = d
    with pytest.raises(RecursionError):
        q.PDFStream(d, b"")


def test_a_dict_changed_while_converting_raises():
    attrs = {}

    class Grows:
        def __index__(self):
            attrs["new"] = 1
            return 1

    attrs["a"] = Grows()
    with pytest.raises(RuntimeError):
        q.PDFStream(attrs, b"")


def test_a_python_stream_inside_a_value_is_taken_as_a_stream():
    inner = q.PDFStream({"Length": 3}, b"abc")
    assert q.PDFStream({"S": inner}, b"").attrs["S"] is inner


# ---- Core values to Python (through PDFDocument and PDFPage) --------------------------


def doc_with(*bodies, page_extra=""):
    """A one-page document whose objects 4, 5, ... are `bodies`, the page's extra
    entries `page_extra` (objects: 1 catalog, 2 pages, 3 page)."""
    b = PdfBuilder()
    b.add_page("[0 0 612 792]", extra=page_extra)
    ids = [b.add(body) for body in bodies]
    return q.PDFDocument(b.build()), ids


def test_getobj_names_are_outside_literals_and_references_carry_the_document():
    from pdfminer.pdftypes import PDFObjRef
    from pdfminer.psparser import PSLiteral

    doc, (obj,) = doc_with("<< /Type /Thing /Next 2 0 R /N#E9 /#E9 >>")
    value = doc.getobj(obj)
    assert isinstance(value["Type"], PSLiteral) and value["Type"].name == b"Thing"
    assert isinstance(value["Next"], PDFObjRef)
    assert value["Next"].doc is doc and value["Next"].objid == 2 and value["Next"].genno is None
    # Names read as Latin-1: keys as str, literals from the UTF-8 form.
    assert value["N\u00e9"].name == b"\xc3\xa9"


def test_page_attrs_resolve_references_once_per_value():
    doc, (shared, loop) = doc_with(
        "[1 2]",
        "<< /Self 5 0 R >>",
        page_extra="/A << /X 4 0 R /Y 4 0 R >> /L 5 0 R /M 99 0 R /Name /#E9",
    )
    attrs = doc.get_page(0).attrs
    # One conversion per dictionary value: the second reference is None.
    assert list(attrs["A"].values()) in ([[1, 2], None], [None, [1, 2]])
    assert attrs["L"] == {"Self": None}
    assert attrs["M"] is None
    assert attrs["Name"] == "\u00e9"


def test_resources_keep_references_naming_the_document():
    from pdfminer.pdftypes import PDFObjRef

    doc, (font,) = doc_with("<< /Type /Font >>", page_extra="/Resources << /Font << /F1 4 0 R >> >>")
    ref = doc.get_page(0).resources["Font"]["F1"]
    assert isinstance(ref, PDFObjRef) and ref.doc is doc and ref.objid == font


def test_streams_become_python_streams_with_converted_attributes():
    b = PdfBuilder()
    b.add_page("[0 0 612 792]")
    sid = b.add_stream("/Kind /Data /Other 1 0 R", b"hello")
    doc = q.PDFDocument(b.build())
    s = doc.getobj(sid)
    assert type(s) is q.PDFStream
    assert s.attrs["Kind"].name == b"Data" and s.attrs["Other"].objid == 1
    assert s.get_data() == b"hello"


# ---- Hostile shapes ------------------------------------------------------------------------


def test_a_long_chain_of_distinct_references_ends_in_none():
    n = 100000
    b = PdfBuilder()
    first = b.reserve()
    for k in range(first, first + n):
        b.set(k, f"[{k + 1} 0 R]" if k + 1 < first + n else "(end)")
        if k + 1 < first + n:
            b.reserve()
    b.add_page("[0 0 612 792]", extra=f"/Chain {first} 0 R")
    doc = q.PDFDocument(b.build())
    value, depth = doc.get_page(0).attrs["Chain"], 0
    while isinstance(value, list):
        (value,) = value
        depth += 1
    # Cut at the conversion depth limit, like an unreadable reference.
    assert value is None and 100 < depth < n
    # Without resolution the chain is one reference deep.
    assert doc.getobj(first)[0].objid == first + 1
