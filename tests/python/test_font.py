"""The font classes, EncodingDB and the font functions of _quarnel."""
import sys

import pytest

import _quarnel as q
from pdfbuilder import PdfBuilder, ref
from pdfminer.psparser import PSLiteral

FONT_NAMES = [
    "CMapDB",
    "EncodingDB",
    "PDFFont",
    "PDFCIDFont",
    "name2unicode",
    "glyphname2unicode",
    "latin_encoding",
    "font_metrics",
    "get_widths",
]


def test_registration_order():
    order = list(vars(q))
    positions = [order.index(n) for n in FONT_NAMES]
    assert positions == sorted(positions)
    assert positions[-1] < order.index("extract_text")


# --- PDFFont -----------------------------------------------------------------------


def test_pdffont_widths_table():
    font = q.PDFFont({}, {1: 500, "2": 250, 3: None, "x": 1, -1: 7, 4: "wide", "+5": 10, 6: 2.5}, 1000)
    cases = {1: 0.5, 2: 0.25, 3: 1.0, 4: 1.0, 5: 0.01, 6: 0.0025, 9: 1.0, 4294967295: 1.0}
    for cid, width in cases.items():
        assert font.char_width(cid) == pytest.approx(width), cid


@pytest.mark.parametrize(
    "widths, cid, expected",
    [
        ({"7": 100, 7: 200}, 7, 0.2),  # the later key for the same CID wins
        ({7: 200, "7": 100}, 7, 0.1),
        ({7: 200, "07": None}, 7, 0.0),  # an empty width falls back to the default (0.0)
        ({"4294967295": 3}, 4294967295, 0.003),
        ({"4294967296": 3}, 0, 0.0),
        ({" 1": 3, "1 ": 3, "": 3, "-0": 3}, 1, 0.0),
        ({True: 8}, 1, 0.008),
    ],
)
def test_pdffont_width_keys(widths, cid, expected):
    assert q.PDFFont(None, widths).char_width(cid) == pytest.approx(expected)


def test_pdffont_text_is_the_cid_in_decimal():
    font = q.PDFFont(None, {})
    assert font.to_unichr(65) == "65" and font.to_unichr(0) == "0" and font.to_unichr(4294967295) == "4294967295"


def test_pdffont_can_be_subclassed():
    class Mine(q.PDFFont):
        def to_unichr(self, cid):
            return "x"

    font = Mine({"anything": 1}, {1: 100}, default_width=10)
    assert font.to_unichr(1) == "x" and font.char_width(1) == pytest.approx(0.1) and isinstance(font, q.PDFFont)


@pytest.mark.parametrize(
    "args, error, text",
    [
        (({}, [1, 2]), TypeError, "widths must be a dict"),
        (({}, None), TypeError, "widths must be a dict"),
        (({}, {}, "wide"), TypeError, "argument 'default_width'"),
    ],
)
def test_pdffont_constructor_errors(args, error, text):
    with pytest.raises(error, match=text):
        q.PDFFont(*args)


@pytest.mark.parametrize("cid, error", [(-1, OverflowError), (2**32, OverflowError), ("1", TypeError)])
def test_cid_argument_errors(cid, error):
    for font in (q.PDFFont({}, {}), q.PDFCIDFont(None, {})):
        with pytest.raises(error):
            font.char_width(cid)
        with pytest.raises(error):
            font.to_unichr(cid)


# --- PDFCIDFont ------------------------------------------------------------------------


def test_cidfont_from_an_empty_dict():
    font = q.PDFCIDFont(None, {})
    cmap = font.cmap
    assert type(cmap) is q.CMap and cmap.code2cid == {} and cmap.decode(b"AB") == ()
    assert font.char_width(5) == 1.0 and font.char_width(4294967295) == 1.0
    assert font.to_unichr(65) == "A"  # a simple font with StandardEncoding
    assert font.to_unichr(300) is None


@pytest.mark.parametrize("encoding", ["Identity-H", PSLiteral(b"Identity-H")])
def test_cidfont_identity_encoding(encoding):
    font = q.PDFCIDFont(None, {"Encoding": encoding, "Subtype": PSLiteral(b"CIDFontType0")}, strict=True)
    assert type(font.cmap) is q.IdentityCMap
    assert font.cmap.decode(b"\x00\x41\x00\x42") == (65, 66)
    # A new copy each time, whatever the argument.
    copy = font.get_cmap_from_spec({"Encoding": "OneByteIdentityH"})
    assert type(copy) is q.IdentityCMap and copy is not font.cmap


def test_cidfont_cjk_cmap_expands_its_built_in_range():
    font = q.PDFCIDFont(None, {"Encoding": "UniJIS-UCS2-H"})
    view = font.cmap.code2cid
    assert len(view) == 256 and sum(len(d) for d in view.values()) == 65536
    assert view[0x30][0x42] == 0x3042


def test_cidfont_widths_and_standard_metrics():
    spec = {"W": [1, [500, 600], 10, 20, 300], "DW": 700, "Encoding": "Identity-H"}
    font = q.PDFCIDFont(None, spec)
    assert [font.char_width(c) for c in (1, 2, 3, 15, 21)] == pytest.approx([0.5, 0.6, 0.7, 0.3, 0.7])
    helvetica = q.PDFCIDFont(None, {"BaseFont": PSLiteral(b"Helvetica"), "Subtype": PSLiteral(b"Type1")})
    assert helvetica.char_width(ord("A")) == pytest.approx(0.667)


def test_cidfont_differences_give_the_text():
    spec = {"Encoding": {"Type": PSLiteral(b"Encoding"), "Differences": [65, PSLiteral(b"Euro"), PSLiteral(b"a")]}}
    font = q.PDFCIDFont(None, spec)
    assert font.to_unichr(65) == "\u20ac" and font.to_unichr(66) == "a" and font.to_unichr(67) == "C"


@pytest.mark.parametrize(
    "spec, error, text",
    [
        ([1, 2], TypeError, "spec must be a dict"),
        (None, TypeError, "spec must be a dict"),
        ({1: "x"}, TypeError, None),
        ({"W": object()}, TypeError, None),
    ],
)
def test_cidfont_spec_errors(spec, error, text):
    with pytest.raises(error) as e:
        q.PDFCIDFont(None, spec)
    if text:
        assert str(e.value) == text


def test_cidfont_strict_must_be_a_bool():
    with pytest.raises(TypeError, match="argument 'strict'"):
        q.PDFCIDFont(None, {}, strict=1)
    with pytest.raises(TypeError, match="argument 'strict'"):
        q.PDFCIDFont(None, {}).get_cmap_from_spec({}, strict="yes")


def test_cidfont_is_final():
    with pytest.raises(TypeError):
        type("Sub", (q.PDFCIDFont,), {})


def resolved(value, doc, depth=0):
    """A value from getobj with every reference followed (streams kept)."""
    from pdfminer.pdftypes import PDFObjRef

    if depth > 20:
        return None
    if isinstance(value, PDFObjRef):
        try:
            return resolved(doc.getobj(value.objid), doc, depth + 1)
        except ValueError:  # a dangling reference counts as null
            return None
    if isinstance(value, dict):
        return {k: resolved(v, doc, depth + 1) for k, v in value.items()}
    if isinstance(value, list):
        return [resolved(v, doc, depth + 1) for v in value]
    return value


FONT_CASES = [
    # (font dictionary, shown bytes, text the page shows)
    ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", b"Hello", "Hello"),
    (
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding "
        "/BaseEncoding /WinAnsiEncoding /Differences [72 /Euro /eacute] >> >>",
        b"HIJ",
        "\u20ac\u00e9J",
    ),
    (
        "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /MacRomanEncoding >>",
        b"\x8e\x9f!",
        "\u00e9\u00fc!",
    ),
]


@pytest.mark.parametrize("font, shown, text", FONT_CASES)
def test_fonts_built_from_python_decode_like_the_extraction(font, shown, text):
    b = PdfBuilder()
    font_id = b.add(font)
    escaped = shown.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
    content = b.add_stream("", b"BT /F1 24 Tf 72 700 Td (" + escaped + b") Tj ET")
    b.add_page("[0 0 612 792]", content, f"/Resources << /Font << /F1 {ref(font_id)} >> >>")
    data = b.build()
    extracted = q.extract_text(data).strip()
    assert extracted == text
    doc = q.PDFDocument(data)
    spec = resolved(doc.getobj(font_id), doc)
    pyfont = q.PDFCIDFont(None, spec)
    assert "".join(pyfont.to_unichr(c) or "" for c in shown) == extracted


# --- EncodingDB ---------------------------------------------------------------------------


def test_encodingdb_has_no_constructor():
    with pytest.raises(TypeError):
        q.EncodingDB()


@pytest.mark.parametrize(
    "name, diff, code, expected",
    [
        ("WinAnsiEncoding", None, 65, "A"),
        ("WinAnsiEncoding", None, 0x80, "\u20ac"),
        ("MacRomanEncoding", None, 0x8E, "\u00e9"),
        ("PDFDocEncoding", None, 0xA0, "\u20ac"),
        ("StandardEncoding", None, 0x27, "\u2019"),
        ("NoSuchEncoding", None, 0x27, "\u2019"),  # any other name: StandardEncoding
        ("WinAnsiEncoding", [65, PSLiteral(b"Euro")], 65, "\u20ac"),
        ("WinAnsiEncoding", (65, PSLiteral(b"Euro"), PSLiteral(b"Euro")), 66, "\u20ac"),
        ("WinAnsiEncoding", [PSLiteral(b"Euro"), 66], 65, "A"),  # a name before any code is ignored
        ("WinAnsiEncoding", 65, 65, "A"),  # not a sequence: ignored
        ("WinAnsiEncoding", b"\x41", 65, "A"),  # bytes: a sequence of codes
        ("WinAnsiEncoding", [255, PSLiteral(b"Euro"), PSLiteral(b"a")], 255, "\u20ac"),
        ("WinAnsiEncoding", [256, PSLiteral(b"Euro")], 0, None),  # 256 is no code: the name has no position
        ("WinAnsiEncoding", [65, "Euro"], 65, "A"),  # a str is no name
        ("WinAnsiEncoding", [65, PSLiteral(b"nosuchglyph")], 65, "A"),
        ("WinAnsiEncoding", [65, PSLiteral(b"uni0042")], 65, "B"),
    ],
)
def test_get_encoding(name, diff, code, expected):
    table = q.EncodingDB.get_encoding(name, diff)
    assert table.get(code) == expected


def test_get_encoding_sizes():
    assert len(q.EncodingDB.get_encoding("WinAnsiEncoding")) == 217
    assert len(q.EncodingDB.get_encoding("StandardEncoding", diff=None)) == 149


def test_get_encoding_raises_sequence_failures():
    class Broken(list):
        def __getitem__(self, i):
            raise RuntimeError("no items")

    with pytest.raises(RuntimeError, match="no items"):
        q.EncodingDB.get_encoding("WinAnsiEncoding", Broken([1]))


# --- get_widths -----------------------------------------------------------------------------


class Ref:
    def __init__(self, value):
        self.value = value

    def resolve(self):
        return self.value


@pytest.mark.parametrize(
    "seq, expected",
    [
        ([1, [500, 600]], {1: 500.0, 2: 600.0}),
        ([10, 20, 300], {c: 300.0 for c in range(10, 21)}),
        ((5, [1.5, "x", 2]), {5: 1.5, 7: 2.0}),  # a non-number still takes its CID
        ([1, 2, [7]], {2: 7.0}),  # the last number starts the array
        ([20, 10, 300], {}),
        ([1.9, [5]], {1: 5.0}),
        ([-3, [5]], {0: 5.0}),
        ([Ref(1), Ref([500])], {1: 500.0}),
        ([], {}),
        ([1, 2], {}),
        (["a", None, 1, [2]], {1: 2.0}),
    ],
)
def test_get_widths(seq, expected):
    out = q.get_widths(seq)
    assert out == expected and all(type(v) is float for v in out.values())


@pytest.mark.parametrize("seq", [5, None, {1: [2]}])
def test_get_widths_needs_a_sequence(seq):
    with pytest.raises(TypeError) as e:
        q.get_widths(seq)
    assert str(e.value) == "get_widths expects a sequence"


@pytest.mark.parametrize("seq", [[0, 4294967295, 1], [0, 2**20, 1], [0, 2**19, 1, 2**19 + 1, 2**20 + 5, 1]])
def test_get_widths_refuses_huge_ranges(seq):
    with pytest.raises(ValueError, match="more than 1048576"):
        q.get_widths(seq)


def test_get_widths_at_the_cap():
    assert len(q.get_widths([1, 2**20, 1])) == 2**20


def test_get_widths_item_conversion_errors_are_raised():
    with pytest.raises(TypeError):
        q.get_widths([1, [object()]])


# --- tables ----------------------------------------------------------------------------------


def test_font_metrics():
    metrics = q.font_metrics()
    assert len(metrics) == 26
    descriptor, widths = metrics["Helvetica"]
    assert descriptor == {"FontName": "Helvetica", "Ascent": 718.0, "Descent": -207.0}
    assert widths["A"] == 667 and type(widths["A"]) is int
    assert metrics["Arial"][0]["FontName"] == "Arial"
    assert q.font_metrics() is not metrics


@pytest.mark.parametrize(
    "name, text",
    [("uni0041", "A"), ("A", "A"), ("Euro", "\u20ac"), ("a.sc", "a"), ("f_f_i", "ffi"), ("u1F600", "\U0001F600"),
     ("uni00410042", "AB")],
)
def test_name2unicode(name, text):
    assert q.name2unicode(name) == text


@pytest.mark.parametrize("name", ["notdef", ".notdef", "", "nosuchglyph", "uniD800", "u110000"])
def test_name2unicode_failures(name):
    with pytest.raises(KeyError) as e:
        q.name2unicode(name)
    assert e.value.args[0] == f'Could not convert unicode name "{name}" to character'


def test_glyphname2unicode():
    table = q.glyphname2unicode()
    assert table["A"] == "A" and table["Euro"] == "\u20ac" and len(table) > 4000
    assert all(len(v) == 1 for v in table.values())


def test_latin_encoding():
    rows = q.latin_encoding()
    assert len(rows) == 230
    assert rows[0] == ("A", 65, 65, 65, 65)
    assert rows[-1][0] == "zero"
    assert [sum(r[i] is not None for r in rows) for i in range(1, 5)] == [149, 208, 217, 229]
    assert [r[0] for r in rows] == sorted(r[0] for r in rows)


# --- fonts of real documents ------------------------------------------------------------------


def shown_strings(content):
    """(font resource name, bytes) of every string a content stream shows,
    read with the module's own tokenizer; stops at inline images."""
    from pdfminer.psexceptions import PSEOF

    parser = q.PSBaseParser(content)
    font, operands = None, []
    while True:
        try:
            _, token = parser.nexttoken()
        except PSEOF:
            return
        if not isinstance(token, q.PSKeyword):
            operands.append(token)
            continue
        op = token.name
        if op == b"BI":
            return
        if op == b"Tf" and len(operands) >= 2 and isinstance(operands[-2], q.PSLiteral):
            font = operands[-2].name.decode("latin-1")
        elif op in (b"Tj", b"'", b'"', b"TJ"):
            yield from ((font, s) for s in operands if isinstance(s, bytes))
        if op not in (b"[", b"]"):
            operands = []


def comparable_fonts(resources):
    """Simple fonts whose text comes from their dictionary alone: no
    ToUnicode (the Python font is built without it) and no built-in encoding
    of an embedded font program standing in for a missing base encoding."""
    out = {}
    for name, spec in ((resources or {}).get("Font") or {}).items():
        if not isinstance(spec, dict) or "ToUnicode" in spec:
            continue
        if getattr(spec.get("Subtype"), "name", None) not in (b"Type1", b"TrueType"):
            continue
        descriptor = spec.get("FontDescriptor") or {}
        encoding = spec.get("Encoding")
        names_base = hasattr(encoding, "name") or (isinstance(encoding, dict) and "BaseEncoding" in encoding)
        if not names_base and {"FontFile", "FontFile2", "FontFile3"} & set(descriptor):
            continue
        out[name] = spec
    return out


def test_corpus_fonts_built_from_python_decode_like_the_extraction(corpus_dir):
    import re

    blanks = re.compile(r"\s+")
    compared = 0
    for path in sorted(corpus_dir.glob("*.pdf")):
        data = path.read_bytes()
        try:
            doc = q.PDFDocument(data)
            pages = doc.get_pages()
        except ValueError:
            continue  # encrypted or unreadable: nothing to compare
        for index, page in enumerate(pages):
            fonts = comparable_fonts(resolved(page.resources, doc))
            if not fonts:
                continue
            built = {name: q.PDFCIDFont(None, spec) for name, spec in fonts.items()}
            page_text = blanks.sub("", q.extract_text(data, page_numbers=[index]))
            contents = resolved(doc.getobj(page.pageid).get("Contents"), doc)
            streams = contents if isinstance(contents, list) else [contents]
            content = b"\n".join(s.get_data() for s in streams if s is not None)
            for name, shown in shown_strings(content):
                if name not in built:
                    continue
                text = blanks.sub("", "".join(built[name].to_unichr(b) or "" for b in shown))
                if text:
                    compared += 1
                    assert text in page_text, (path.name, index, name, shown)
    assert compared > 0
