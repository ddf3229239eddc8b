"""Words and tables from Python: the settings and geometry parsers, the
dictionary-list table input, and the word and table functions on builder
PDFs."""
import pathlib
import sys

import pytest

import _quarnel as q
from pdfbuilder import PdfBuilder

GEOM = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}
NAN = float("nan")
CROP = dict(GEOM, force_crop=True)
PUNCT = "".join(chr(c) for c in range(0x21, 0x7F) if not chr(c).isalnum())


def compat(table_settings=None, chars=(), lines=(), rects=(), curves=(), geometry=CROP):
    return q._extract_tables_for_compat_page(list(chars), list(lines), list(rects), list(curves), geometry,
                                             table_settings)


def grid_rects(xs, ys):
    return [{"x0": x0, "x1": x1, "top": t, "bottom": b} for x0, x1 in zip(xs, xs[1:]) for t, b in zip(ys, ys[1:])]


def char(text, x0, top, w=5, h=10, **extra):
    return dict(text=text, x0=x0, x1=x0 + w, top=top, bottom=top + h, **extra)


def word_chars(text, x0, top):
    return [char(c, x0 + 5 * i, top) for i, c in enumerate(text)]


# ---- Settings and geometry parsers (through the compat function, which
# parses the settings first and the geometry second).

@pytest.mark.parametrize("settings, exc, text", [
    (3, ValueError, "table_settings must be a dict when provided"),
    ({"snap_tolerence": 1}, TypeError,
     "TableSettings.__init__() got an unexpected keyword argument 'snap_tolerence'. Did you mean 'snap_tolerance'?"),
    ({"vertical_strat": "lines"}, TypeError, "Did you mean 'vertical_strategy'?"),
    ({"snap_z_tolerance": 1}, TypeError, "Did you mean 'snap_x_tolerance'?"),
    ({"vertical_strategy": "explicit"}, ValueError,
     "If vertical_strategy == 'explicit', explicit_vertical_lines must be specified as a list/tuple of two or more "
     "floats/ints."),
    ({"vertical_strategy": "explicit", "explicit_vertical_lines": [100]}, ValueError,
     "If vertical_strategy == 'explicit', explicit_vertical_lines must be specified as a list/tuple of two or more "
     "floats/ints."),
    ({"horizontal_strategy": "explicit", "explicit_horizontal_lines": [100]}, ValueError,
     "If horizontal_strategy == 'explicit', explicit_horizontal_lines must be specified as a list/tuple of two or "
     "more floats/ints."),
    # A dictionary without its coordinates is skipped and does not count.
    ({"vertical_strategy": "explicit", "explicit_vertical_lines": [100, {"x0": 1}]}, ValueError,
     "If vertical_strategy == 'explicit', explicit_vertical_lines must be specified"),
    # Vertical first: both axes short names the vertical one.
    ({"horizontal_strategy": "explicit", "vertical_strategy": "explicit", "explicit_vertical_lines": [1],
      "explicit_horizontal_lines": [1]}, ValueError, "If vertical_strategy == 'explicit'"),
    ({"vertical_strategy": "Lines"}, ValueError,
     "vertical_strategy must be one of {lines,lines_strict,text,explicit}"),
    ({"snap_tolerance": -1}, ValueError, "Table setting 'snap_tolerance' cannot be negative"),
    ({"min_words_vertical": 2.5}, TypeError, None),
    ({"text_settings": 3}, ValueError, "text_settings must be a dict when provided"),
    ({"explicit_vertical_lines": 5}, ValueError, "explicit lines must be a list/tuple"),
    ({"explicit_vertical_lines": [{"pts": "ab"}]}, TypeError, "Can't extract `str` to `Vec`"),
    ({"explicit_vertical_lines": [{"pts": [[0, 0], [0, 5]]}]}, TypeError, None),
    ({"text_line_dir": "TTB"}, ValueError, "Invalid text direction: TTB"),
    ({"text_settings": {"keep_blank_chars": 1}}, TypeError, None),
    ({1: 2}, TypeError, None),
])
def test_bad_table_settings(settings, exc, text):
    with pytest.raises(exc) as info:
        compat(settings)
    if text:
        assert text in str(info.value)


def test_unknown_key_without_suggestion():
    with pytest.raises(TypeError) as info:
        compat({"foo": 1})
    assert str(info.value) == "TableSettings.__init__() got an unexpected keyword argument 'foo'"


@pytest.mark.parametrize("settings", [
    {"textlayout": True},
    {"text_settings": None, "text_layout": None},
    {"text_unknown_key": 5},
    {"vertical_strategy": "explicit", "explicit_vertical_lines": [100, 200]},
    {"horizontal_strategy": "explicit", "explicit_horizontal_lines": [100, 200]},
    {"vertical_strategy": "explicit", "explicit_vertical_lines": [100, {"x0": 1, "x1": 1, "top": 0, "bottom": 50}]},
    {"text_split_at_punctuation": True},
    {"text_x_tol": 1},
])
def test_accepted_table_settings(settings):
    if settings == {"textlayout": True}:
        with pytest.raises(TypeError, match="Did you mean 'text_layout'"):
            compat(settings)
    else:
        assert compat(settings) == []


@pytest.mark.parametrize("geometry, text", [
    ({"page_bbox": (0, 0, 1, 1)}, "geometry missing mediabox"),
    ({"mediabox": (0, 0, 1, 1)}, "geometry missing page_bbox"),
    ((GEOM["page_bbox"], GEOM["mediabox"], 0.0), "geometry must be a 4-item sequence"),
    (7, "geometry must be a dict or 4-item sequence"),
    ({"page_bbox": [0, 0, 612, 792, 1], "mediabox": (0, 0, 1, 1)}, "page_bbox must be a 4-tuple/list of floats"),
    ({"page_bbox": "abcd", "mediabox": (0, 0, 1, 1)}, "page_bbox must be a 4-tuple/list of floats"),
    ({"page_bbox": (0, 0, 1, 1), "mediabox": (0, "0", 1, 1)}, "mediabox must be a 4-tuple/list of floats"),
    (GEOM, "compat table helper requires cropped or filtered geometry"),
    ((CROP["page_bbox"], CROP["mediabox"], 0.0, False), "compat table helper requires cropped or filtered geometry"),
])
def test_bad_geometry(geometry, text):
    with pytest.raises(ValueError) as info:
        compat(geometry=geometry)
    assert str(info.value) == text


@pytest.mark.parametrize(
    "geometry",
    [GEOM, dict(GEOM, force_crop=False), (CROP["page_bbox"], CROP["mediabox"], 0.0, False)],
    ids=["no force_crop", "force_crop False", "a sequence with force_crop False"],
)
def test_compat_geometry_without_force_crop_names_it_in_a_note(geometry):
    # Callers match the text itself, which stays as it is; the setting to
    # give goes in a note, which Python 3.10 does not have.
    with pytest.raises(ValueError) as info:
        compat(geometry=geometry)
    assert str(info.value) == "compat table helper requires cropped or filtered geometry"
    notes = getattr(info.value, "__notes__", [])
    if sys.version_info >= (3, 11):
        assert len(notes) == 1 and notes[0].startswith("set force_crop=True in the geometry"), notes
    else:
        assert notes == []


def test_geometry_forms():
    assert compat(geometry=[[0, 0, 612, 792], (0, 0, 612, 792), 0.0, True]) == []
    with pytest.raises(TypeError):
        compat(geometry=[(0, 0, 612, 792), (0, 0, 612, 792), 0.0, 1])
    with pytest.raises(TypeError):
        compat(geometry=dict(CROP, initial_doctop="x"))


def test_settings_error_before_geometry_error():
    with pytest.raises(TypeError):
        compat({"bogus": 1}, geometry=7)


def test_dictionary_changed_while_read():
    settings = {}

    class Sneaky:
        def __float__(self):
            settings["added"] = 1
            return 1.0

    settings["snap_tolerance"] = Sneaky()
    settings["join_tolerance"] = 2
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        compat(settings)


# ---- Dictionary-list input and the compat table function.

def test_compat_grid_with_text():
    rects = grid_rects([0, 50, 100], [0, 20, 40])
    chars = word_chars("ab", 2, 2) + word_chars("cd", 52, 22)
    assert compat(chars=chars, rects=rects) == [[["ab", ""], ["", "cd"]]]
    assert compat({"text_layout": True}, chars=chars, rects=rects)[0][0][0] == "ab     "


@pytest.mark.parametrize("lists, text", [
    (dict(chars=None), "char objects must be a list/tuple"),
    (dict(lines=None), "line objects must be a list/tuple"),
    (dict(rects=5), "rect objects must be a list/tuple"),
    (dict(curves={}), "curve objects must be a list/tuple"),
])
def test_compat_container_errors(lists, text):
    args = dict(chars=[], lines=[], rects=[], curves=[])
    args.update(lists)
    with pytest.raises(ValueError, match=text):
        q._extract_tables_for_compat_page(args["chars"], args["lines"], args["rects"], args["curves"], CROP)


def test_compat_skips_what_it_cannot_use():
    rects = grid_rects([0, 50, 100], [0, 20])
    odd_chars = [1, "x", char(5, 2, 2), {"text": "A", "x0": 2, "x1": 7, "bottom": 10},
                 char(b"\xff", 10, 2), char("Z", 60, 2, upright=0)]
    assert compat(chars=odd_chars, rects=rects) == [[["\ufffd", "Z"]]]
    assert compat(chars="abc", rects=rects) == [[["", ""]]]


def test_compat_lines_and_curves():
    # A 2 x 1 grid drawn as lines, one vertical given as a curve path.
    lines = [{"x0": 0, "x1": 100, "top": 0, "bottom": 0}, {"x0": 0, "x1": 100, "top": 30, "bottom": 30 + 1e-17},
             {"x0": 0, "x1": 0, "top": 0, "bottom": 30}, {"x0": 100, "x1": 100, "top": 0, "bottom": 30}]
    curves = [{"pts": [(50, 0)], "path": [("m", (50, 0)), ("l", (50, 30))]}, {"pts": [[0, 0], [5, 5]]},
              {"pts": [(0, 0), (5, 5)]}]
    assert compat(lines=lines, curves=curves) == [[["", ""]]]
    assert compat(lines=lines) == []
    # Line coordinates are taken as given: a bottom line written right to
    # left spans nothing, and the grid loses its bottom.
    lines[1] = {"x0": 100, "x1": 0, "top": 30, "bottom": 30}
    assert compat(lines=lines, curves=curves) == []


@pytest.mark.parametrize("page_bbox, kept", [
    ((0, 0, 612, 792), 1),
    ((200, 200, 400, 400), 0),
    ((100, 0, 300, 300), 0),  # touches the table along its right side only
])
def test_compat_forced_crop(page_bbox, kept):
    geometry = dict(CROP, page_bbox=page_bbox)
    assert len(compat(rects=grid_rects([0, 50, 100], [0, 20]), geometry=geometry)) == kept


# Without the table work limit the last two calls would take gigabytes (25
# million crossings; a text layout three billion points wide): the test runs
# in a memory-limited child.
@pytest.mark.hostile_size
def test_compat_hostile_inputs_end_with_an_error_or_a_result():
    nan = float("nan")
    rects = grid_rects([0, nan, 100], [0, 20, nan])
    chars = [char("a", nan, 0), char("b", 0, nan)]
    nan_settings = {"snap_tolerance": nan, "join_tolerance": nan, "intersection_tolerance": nan,
                    "edge_min_length": nan, "text_x_tolerance": nan, "text_y_tolerance": nan}
    for settings in (None, nan_settings, {"text_x_tolerance": 1e-9, "intersection_x_tolerance": 1e-9}):
        assert isinstance(compat(settings, chars=chars, rects=rects), list)
    lines = [{"x0": i * 0.1, "x1": i * 0.1, "top": 0, "bottom": 500} for i in range(5000)]
    lines += [{"x0": 0, "x1": 500, "top": i * 0.1, "bottom": i * 0.1} for i in range(5000)]
    with pytest.raises(ValueError, match="Failed to extract tables: .*table work limit"):
        compat({"snap_tolerance": 0}, lines=lines)
    with pytest.raises(ValueError, match="table work limit"):
        compat({"text_layout": True}, chars=[char("x", 5, 5)], rects=grid_rects([0, 1e9, 2e9], [0, 1e9]),
               geometry=dict(CROP, page_bbox=(0, 0, 3e9, 3e9)))


# ---- The indexed word and table functions on builder PDFs.

RULED = (b"0 w 100 700 m 300 700 l 100 660 m 300 660 l 100 620 m 300 620 l "
         b"100 700 m 100 620 l 200 700 m 200 620 l 300 700 m 300 620 l S "
         b"BT /F1 10 Tf 110 680 Td (Name) Tj 100 0 Td (Age) Tj -100 -40 Td (Ann) Tj 100 0 Td (42) Tj ET")


def document(*contents, mediabox="[0 0 612 792]", extra=""):
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    for content in contents:
        c = b.add_stream("", content, flate=True)
        b.add_page(mediabox, c, f"/Resources << /Font << /F1 {font} 0 R >> >> {extra}")
    return q.PDFDocument(b.build())


def test_tables_of_an_indexed_page():
    doc = document(RULED, b"BT /F1 10 Tf 100 700 Td (plain) Tj ET")
    assert q._extract_tables_for_page_indexed(doc, 0, GEOM) == [[["Name", "Age"], ["Ann", "42"]]]
    assert q._extract_tables_for_page_indexed(doc, 1, GEOM) == []
    text = {"horizontal_strategy": "text", "vertical_strategy": "text"}
    assert isinstance(q._extract_tables_for_page_indexed(doc, 1, GEOM, text), list)


def test_words_of_an_indexed_page():
    doc = document(RULED, b"")
    words = q._extract_words_for_page_indexed(doc, 0, dict(GEOM, initial_doctop=1000))
    assert [w["text"] for w in words] == ["Name", "Age", "Ann", "42"]
    w = words[0]
    assert list(w) == ["text", "x0", "x1", "top", "doctop", "bottom", "upright", "height", "width", "direction"]
    assert w["direction"] == "ltr" and w["upright"] is True
    assert w["doctop"] == pytest.approx(1000 + w["top"])
    assert w["x0"] == pytest.approx(110)
    assert q._extract_words_for_page_indexed(doc, 1, GEOM) == []
    rtl = q._extract_words_for_page_indexed(doc, 0, GEOM, {"horizontal_ltr": False})
    assert {w["direction"] for w in rtl} == {"rtl"}
    # Characters are gathered right to left and the text is kept in that order.
    assert sorted(w["text"] for w in rtl) == sorted(["emaN", "egA", "nnA", "24"])


# A page whose words each setting changes: at y 700 "a", then "b" 4 pt to
# the right, then "c" 0.5 pt further and raised 4 pt; "d e" at y 600 and
# "f,g" at y 500 (Helvetica 10 pt, so size 10 and "a" and "b" 5.56 wide).
SETTINGS_PAGE = (b"BT /F1 10 Tf 100 700 Td (a) Tj ET BT /F1 10 Tf 109.56 700 Td (b) Tj ET "
                 b"BT /F1 10 Tf 115.62 704 Td (c) Tj ET "
                 b"BT /F1 10 Tf 100 600 Td (d e) Tj ET BT /F1 10 Tf 100 500 Td (f,g) Tj ET")


@pytest.mark.parametrize("settings, expected", [
    # Tolerance 3 both ways: "c" is a line of its own above, and the 4 pt gap
    # splits "a" from "b".
    (None, ["c", "a", "b", "d", "e", "f,g"]),
    # tolerance sets both: one line, every gap and the 4 pt rise within 5.
    ({"tolerance": 5}, ["abc", "d", "e", "f,g"]),
    # x_tolerance wins over tolerance in either order; y still takes 5.
    ({"tolerance": 5, "x_tolerance": 1}, ["a", "bc", "d", "e", "f,g"]),
    ({"x_tolerance": 1, "tolerance": 5}, ["a", "bc", "d", "e", "f,g"]),
    ({"tolerance": 5, "y_tolerance": 1}, ["c", "ab", "d", "e", "f,g"]),
    # A ratio makes the tolerance the previous character's size times it,
    # whatever the tolerance: 10 x 0.5 = 5 along the line, 10 x 0.1 = 1
    # across it (the lines themselves still cluster by y_tolerance).
    ({"x_tolerance": 1, "x_tolerance_ratio": 0.5}, ["c", "ab", "d", "e", "f,g"]),
    ({"tolerance": 5, "y_tolerance_ratio": 0.1}, ["ab", "c", "d", "e", "f,g"]),
    ({"keep_blank_chars": True}, ["c", "a", "b", "d e", "f,g"]),
    ({"split_at_punctuation": True}, ["c", "a", "b", "d", "e", "f", ",", "g"]),
    ({"split_at_punctuation": ","}, ["c", "a", "b", "d", "e", "f", ",", "g"]),
    ({"split_at_punctuation": ".;"}, ["c", "a", "b", "d", "e", "f,g"]),
])
def test_text_settings_change_the_words(settings, expected):
    doc = document(SETTINGS_PAGE)
    assert [w["text"] for w in q._extract_words_for_page_indexed(doc, 0, GEOM, settings)] == expected


# A negative tolerance would split every word into characters: each word
# setting refuses one as the table settings do, naming the key as given.
@pytest.mark.parametrize("key", ["x_tolerance", "y_tolerance", "tolerance", "x_tolerance_ratio",
                                 "y_tolerance_ratio"])
@pytest.mark.parametrize("value", [-1, -0.001, -float("inf")])
def test_negative_word_tolerances_are_refused(key, value):
    doc = document(SETTINGS_PAGE)
    refusals = [
        (lambda: q._extract_words_for_page_indexed(doc, 0, GEOM, {key: value}), f"Text setting '{key}'"),
        (lambda: compat({"text_settings": {key: value}}), f"Text setting '{key}'"),
        (lambda: compat({f"text_{key}": value}), f"Table setting 'text_{key}'"),
        (lambda: q._extract_tables_for_page_indexed(doc, 0, GEOM, {f"text_{key}": value}),
         f"Table setting 'text_{key}'"),
    ]
    for call, name in refusals:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == f"{name} cannot be negative"


@pytest.mark.parametrize("settings", [{"x_tolerance": 0}, {"tolerance": -0.0}, {"y_tolerance_ratio": 0},
                                      {"x_tolerance": NAN}])
def test_word_tolerances_of_zero_or_nan_are_taken(settings):
    doc = document(SETTINGS_PAGE)
    assert isinstance(q._extract_words_for_page_indexed(doc, 0, GEOM, settings), list)
    assert compat({"text_settings": settings}) == []


# The page box (which crops) comes first, the media box second, then the
# initial doctop, in every form the geometry takes.
@pytest.mark.parametrize("geometry", [
    {"page_bbox": (0, 0, 200, 792), "mediabox": (0, 0, 612, 792), "initial_doctop": 1000.0},
    [(0, 0, 200, 792), (0, 0, 612, 792), 1000.0, False],
    ([0, 0, 200, 792], [0, 0, 612, 792], 1000, True),
])
def test_geometry_forms_give_the_same_page(geometry):
    doc = document(RULED)
    words = q._extract_words_for_page_indexed(doc, 0, geometry)
    assert [(w["text"], w["x0"]) for w in words] == [("Name", 110), ("Ann", 110)]
    assert [w["doctop"] for w in words] == pytest.approx([1000 + w["top"] for w in words])
    assert q._extract_tables_for_page_indexed(doc, 0, geometry) == [[["Name"], ["Ann"]]]


def test_index_out_of_range():
    doc = document(RULED)
    expected = "invalid argument: page index 1 is out of range: the document has 1 page"
    with pytest.raises(ValueError) as info:
        q._extract_words_for_page_indexed(doc, 1, GEOM)
    assert str(info.value) == "Failed to extract words: " + expected
    with pytest.raises(ValueError) as info:
        q._extract_tables_for_page_indexed(doc, 1, GEOM)
    assert str(info.value) == "Failed to extract tables: " + expected


def test_argument_errors():
    doc = document(RULED)
    with pytest.raises(TypeError, match="argument 'doc'"):
        q._extract_tables_for_page_indexed(object(), 0, GEOM)
    with pytest.raises(TypeError, match="argument 'caching'"):
        q._extract_words_for_page_indexed(doc, 0, GEOM, caching=1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        q._extract_tables_for_page_indexed(doc, 0, 7, {"bogus": 1})
    with pytest.raises(ValueError, match="boxes_flow"):
        q._extract_words_for_page_indexed(doc, 0, GEOM, laparams=q.LAParams(boxes_flow=5))


@pytest.mark.parametrize("mediabox, extra, geometry", [
    ("[0 0 612 792]", "/Rotate 90", GEOM),
    ("[0 100 612 892]", "", {"page_bbox": (0, 100, 612, 892), "mediabox": (0, 100, 612, 892)}),
])
def test_rotated_and_offset_pages(mediabox, extra, geometry):
    content = RULED if mediabox.startswith("[0 0") else RULED.replace(b"Td", b"Td").replace(b" 7", b" 8")
    doc = document(content, mediabox=mediabox, extra=extra)
    tables = q._extract_tables_for_page_indexed(doc, 0, geometry)
    assert len(tables) == 1
    flat = sorted(c for row in tables[0] for c in row)
    assert flat == sorted(["Name", "Age", "Ann", "42"])


# ---- Real tables (the table PDFs of tests/data/tables), pinned to what a reader
# of the rendered page calls the table.

def page_geometry(page):
    mb = page.mediabox
    return {"page_bbox": tuple(mb), "mediabox": tuple(mb)}


def real_tables(tables_dir, name, index=0, settings=None):
    path = tables_dir / name
    doc = q.PDFDocument(path.read_bytes())
    page = doc.get_pages()[index]
    return q._extract_tables_for_page_indexed(doc, index, page_geometry(page), settings)


def test_real_two_tables_on_one_page(tables_dir):
    tables = real_tables(tables_dir, "twotables.pdf")
    assert [(len(t), len(t[0])) for t in tables] == [(11, 6), (11, 8)]
    assert tables[0][1] == [None, "資本金", "資本剰余金", "利益剰余金", "自己株式", "株主資本合計"]
    assert tables[0][2] == ["当期首残高", "5,664", "749", "12,017", "△747", "17,683"]
    assert tables[0][7][0] == "持分法の適用範囲\nの変動"
    assert tables[1][0] == ["", "その他の包括利益累計額", None, None, None, None, "少数株主持分", "純資産合計"]
    assert tables[1][-1] == ["当期末残高", "△113", "142", "△104", "―", "△75", "245", "18,683"]


def test_real_spanning_cells(tables_dir):
    tables = real_tables(tables_dir, "spanning_cells.pdf")
    assert len(tables) == 2
    first = tables[0]
    assert first[0] == ["Improved operation scenario", None, None, None, None, None]
    assert first[1] == ["Volume servers in:", "2007", "2008", "2009", "2010", "2011"]
    assert first[2] == ["Server closets", "1,505", "1,580", "1,643", "1,673", "1,689"]
    assert first[-1] == ["Enterprise-class data centers", "1,495", "1,572", "1,585", "1,424", "1,485"]
    assert tables[1][-1] == ["High-end", "76,295", "81,624", "86,849", "92,662", "98,864"]


def test_real_table_ruled_only_between_rows(tables_dir):
    # Horizontal rules only: the line strategy sees no table; words give the
    # columns. The header above the first rule and the last row, whose rule
    # lies further below the text than the tolerance, stay outside.
    assert real_tables(tables_dir, "AnimalSounds.pdf") == []
    tables = real_tables(tables_dir, "AnimalSounds.pdf", settings={"vertical_strategy": "text"})
    assert tables == [[["Cat", "Says", "Meow"], ["Parastratiosphecomyiastratiosph\necomyioides", "Says", "bzzzzzzz"]]]


@pytest.mark.parametrize("index", range(5))
def test_real_wide_table_on_every_page(tables_dir, index):
    tables = real_tables(tables_dir, "schools.pdf", index)
    assert len(tables) == 1
    assert len(tables[0][0]) == 10
    assert len(tables[0]) >= 40


# ---- Sheets exported by LibreOffice Calc (tests/fixtures/tables).

CALC = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "tables"
SHEET = [["Item", "Qty", "Price", "Note"], ["Apples", "12", "0.5", "fresh"], ["Pears", "7", "0.75", ""],
         ["Plums", "30", "0.2", "on offer"], ["Total", "49", "", "three kinds"]]


def calc_tables(name, settings=None):
    doc = q.PDFDocument((CALC / name).read_bytes())
    return q._extract_tables_for_page_indexed(doc, 0, page_geometry(doc.get_pages()[0]), settings)


def test_calc_bordered_sheet():
    assert calc_tables("calc_bordered.pdf") == [SHEET]


def test_calc_unbordered_sheet():
    # No rulings: the line strategy finds nothing. From the words alone the
    # finder sees the rows, but right-aligned numbers and left-aligned texts
    # share column clusters, and the sheet's header and footer lines become
    # rows of their own: the columns differ from what a reader sees.
    assert calc_tables("calc_unbordered.pdf") == []
    tables = calc_tables("calc_unbordered.pdf", {"vertical_strategy": "text", "horizontal_strategy": "text"})
    assert len(tables) == 1
    firsts = [row[0] for row in tables[0] if row[0]]
    assert firsts == ["Item Qty", "Apples", "Pears", "Plums", "Total"]



@pytest.mark.parametrize("settings, geometry", [
    ({"snap_tolerance": NAN, "join_tolerance": NAN, "intersection_tolerance": NAN, "edge_min_length": NAN,
      "text_x_tolerance": NAN, "text_y_tolerance": NAN, "vertical_strategy": "text"}, GEOM),
    ({"text_x_tolerance": 1e-9, "intersection_x_tolerance": 1e-9, "horizontal_strategy": "text"}, GEOM),
    (None, {"page_bbox": (NAN, 0, 612, NAN), "mediabox": (0, NAN, 612, 792), "initial_doctop": NAN}),
])
def test_indexed_page_with_hostile_settings(settings, geometry):
    doc = document(RULED)
    assert isinstance(q._extract_tables_for_page_indexed(doc, 0, geometry, settings), list)
    text = settings.get("text_settings") if settings else None
    assert isinstance(q._extract_words_for_page_indexed(doc, 0, geometry, text), list)


def readme_example():
    """The code and the printed lines of the README's words and tables example."""
    from conftest import REPO

    text = (REPO / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Words and tables\n", 1)[1].split("\n## ", 1)[0]
    blocks, current = [], None
    for line in section.split("\n"):
        if line.startswith("    ") or (current is not None and line == ""):
            if current is None:
                current = []
                blocks.append(current)
            current.append(line[4:])
        else:
            current = None
    code, printed = ("\n".join(b).strip("\n") for b in blocks[:2])
    return code, printed


def test_the_readme_example_prints_what_the_readme_shows(monkeypatch, capsys):
    from conftest import REPO

    code, printed = readme_example()
    monkeypatch.chdir(REPO)
    exec(compile(code, "README.md", "exec"), {})
    assert capsys.readouterr().out.strip("\n") == printed
