"""The layout object classes: attributes, mirrored __dict__ entries, reprs,
the graphic constructors and setters, containers and the lazy page."""
import gc
import math
import os
import subprocess
import sys

import pytest

import _quarnel
from _quarnel import (
    LAParams,
    LTAnno,
    LTChar,
    LTCurve,
    LTFigure,
    LTImage,
    LTLine,
    LTPage,
    LTRect,
    LTTextBoxHorizontal,
    LTTextBoxVertical,
    LTTextLineHorizontal,
    LTTextLineVertical,
    extract_pages,
)
from pdfbuilder import PdfBuilder, ref

BBOX_KEYS = ["x0", "y0", "x1", "y1", "width", "height", "bbox"]


def kinds_pdf():
    """One page with text (Latin and Hebrew), a line, a dashed red
    rectangle, a curve, an inline image and forms nested three deep."""
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    hebrew = b.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
        "/Encoding << /Differences [65 /afii57664 /afii57665 /afii57666] >> >>"
    )
    fm3 = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "0 0 m 5 5 l S")
    fm2 = b.add_stream(
        f"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Fm3 {ref(fm3)} >> >>",
        "/Fm3 Do",
    )
    fm1 = b.add_stream(
        f"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm2 {ref(fm2)} >> >>",
        "/Fm2 Do",
    )
    content = (
        "BT /F1 12 Tf 72 700 Td (Hi \"there) Tj ET "
        "BT /F2 12 Tf 72 500 Td (ABC) Tj ET "
        "1 w 10 10 m 100 10 l S "
        "[3 1] 0 d 2.5 w 1 0 0 RG 20 20 50 30 re S [] 0 d "
        "0 0 m 10 20 30 40 50 0 c S "
        "q 20 0 0 10 300 300 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x00\xff EI Q "
        "q 1 0 0 1 400 400 cm /Fm1 Do Q"
    )
    c = b.add_stream("", content)
    b.add_page(
        "[0 0 612 792]",
        c,
        f"/Resources << /Font << /F1 {ref(font)} /F2 {ref(hebrew)} >> /XObject << /Fm1 {ref(fm1)} >> >>",
    )
    return b.build()


def column_pdf():
    """Four letters one under the other: a vertical line with detect_vertical."""
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    c = b.add_stream("", "BT /F1 12 Tf 72 700 Td (A) Tj 0 -13 Td (B) Tj 0 -13 Td (C) Tj 0 -13 Td (D) Tj ET")
    b.add_page("[0 0 612 792]", c, f"/Resources << /Font << /F1 {ref(font)} >> >>")
    return b.build()


KINDS = kinds_pdf()


@pytest.fixture
def page():
    return extract_pages(KINDS)[0]


def of_type(container, cls):
    return [o for o in container if type(o) is cls]


def first_char(page):
    box = of_type(page, LTTextBoxHorizontal)[0]
    line = next(iter(box))
    return next(iter(line))


# ---- __dict__ entries per kind -------------------------------------------------

CHAR_KEYS = BBOX_KEYS + [
    "adv", "size", "fontname", "matrix", "upright", "mcid", "tag", "text", "non_stroking_color", "stroking_color",
]
GRAPHIC_TAIL = ["linewidth", "stroke", "fill"]
COLOURS = ["non_stroking_color", "stroking_color"]


def test_dict_keys_per_kind(page):
    box = of_type(page, LTTextBoxHorizontal)[0]
    line = next(iter(box))
    items = list(line)
    char = items[0]
    anno = [o for o in items if type(o) is LTAnno][0]
    fig_with_image, nested_figs = of_type(page, LTFigure)
    image = next(iter(fig_with_image))
    expected = [
        (page, []),
        (box, BBOX_KEYS),
        (line, BBOX_KEYS),
        (char, CHAR_KEYS),
        (anno, ["text"]),
        (of_type(page, LTLine)[0], BBOX_KEYS + ["pts"] + GRAPHIC_TAIL + COLOURS),
        (of_type(page, LTRect)[0], BBOX_KEYS + GRAPHIC_TAIL + COLOURS),
        (of_type(page, LTCurve)[0], BBOX_KEYS + ["pts"] + GRAPHIC_TAIL + ["evenodd"] + COLOURS),
        (image, BBOX_KEYS + ["name", "srcsize", "imagemask", "bits", "colorspace"]),
        (nested_figs, BBOX_KEYS + ["name", "matrix"]),
    ]
    for obj, keys in expected:
        assert list(obj.__dict__) == keys, type(obj).__name__


@pytest.mark.parametrize(
    "first_touch",
    [
        lambda c: c.text,
        lambda c: vars(c),
        lambda c: getattr(c, "missing", None),
        lambda c: setattr(c, "note", 1),
        lambda c: c.__dict__.get("x0"),
        lambda c: (c.bbox, c.get_text(), c.fontname),
        lambda c: hasattr(c, "__iter__"),
    ],
    ids=["mirrored-only key", "vars", "missing attribute", "new attribute", "dict", "class attributes only",
         "missing dunder"],
)
def test_the_mirror_is_the_same_however_it_is_first_reached(page, first_touch):
    char = first_char(page)
    first_touch(char)
    keys = list(char.__dict__)
    assert keys[: len(CHAR_KEYS)] == CHAR_KEYS
    assert keys[len(CHAR_KEYS):] in ([], ["note"])
    assert char.text == "H" and char.__dict__["bbox"] == char.bbox


def test_a_characters_text_key_behaves_as_an_instance_attribute(page):
    char = first_char(page)
    assert object.__getattribute__(char, "text") == "H"
    char.text = "x"
    assert (char.text, char.get_text(), char.__dict__["text"]) == ("x", "H", "x")
    del char.text
    assert not hasattr(char, "text") and "text" not in char.__dict__
    with pytest.raises(AttributeError, match="'LTChar' object has no attribute 'text'"):
        char.text
    fresh = first_char(page)
    del fresh.text  # before anything else reached the mirror
    assert "text" not in vars(fresh) and list(vars(fresh)) == [k for k in CHAR_KEYS if k != "text"]


def kinds_on_page(page):
    """One object made by iteration of each kind that mirrors its attributes."""
    box = of_type(page, LTTextBoxHorizontal)[0]
    line = next(iter(box))
    anno = [o for o in line if type(o) is LTAnno][0]
    fig_with_image, nested_figs = of_type(page, LTFigure)
    return [box, line, next(iter(line)), anno, of_type(page, LTLine)[0], of_type(page, LTRect)[0], of_type(page, LTCurve)[0],
            next(iter(fig_with_image)), nested_figs]


@pytest.mark.parametrize(
    "first_touch",
    [
        lambda o: vars(o),
        lambda o: object.__getattribute__(o, "__dict__"),
        lambda o: getattr(o, "missing", None),
        lambda o: hasattr(o, "__iter__") or hasattr(o, "__missing__"),
        lambda o: setattr(o, "note", 1),
        lambda o: (getattr(o, "bbox", None), getattr(o, "text", None), o.get_text() if hasattr(o, "get_text") else None),
    ],
    ids=["vars", "generic __dict__", "missing attribute", "missing dunders", "new attribute", "class attributes only"],
)
def test_every_kind_mirrors_the_same_however_it_is_first_reached(first_touch):
    fresh = extract_pages(KINDS)[0]
    for want, obj in zip(kinds_on_page(extract_pages(KINDS)[0]), kinds_on_page(fresh)):
        expected = dict(vars(want))
        first_touch(obj)
        got = dict(obj.__dict__)
        got.pop("note", None)
        assert list(got) == list(expected) and got == expected, type(obj).__name__
        assert vars(obj) is obj.__dict__


def test_iter_and_the_iter_method_walk_the_same_items(page):
    box = of_type(page, LTTextBoxHorizontal)[0]
    line = next(iter(box))
    figure = of_type(page, LTFigure)[0]
    for container in (page, box, line, figure):
        by_slot = [(type(o), o.get_text() if hasattr(o, "get_text") else o.bbox) for o in iter(container)]
        by_method = [(type(o), o.get_text() if hasattr(o, "get_text") else o.bbox) for o in container.__iter__()]
        assert by_slot == by_method and len(by_slot) == len(container), type(container).__name__


def test_missing_attributes_raise_the_usual_error(page):
    for obj in kinds_on_page(page):
        name = type(obj).__name__
        with pytest.raises(AttributeError, match=f"^'{name}' object has no attribute 'missing'$"):
            obj.missing
        assert hasattr(obj, "__iter__") == (name.startswith("LTText") or name == "LTFigure")


def test_mirrored_values_match_the_properties(page):
    char = first_char(page)
    for key, value in char.__dict__.items():
        if key == "text":
            assert value == char.get_text() == "H"
        else:
            assert getattr(char, key) == value, key
    assert char.fontname == "Helvetica"
    assert char.width == char.x1 - char.x0
    line = of_type(page, LTLine)[0]
    assert line.__dict__["pts"] == [line.p0, line.p1] == [(10.0, 10.0), (100.0, 10.0)]
    rect = of_type(page, LTRect)[0]
    assert rect.stroking_color == [1.0, 0.0, 0.0]
    assert rect.dashing_style == ([3.0, 1.0], 0.0)
    assert not hasattr(rect, "pts")
    assert rect.original_path is not None and rect.original_path[0][0] == "m"


def test_image_and_figure_attributes(page):
    fig = of_type(page, LTFigure)[0]
    image = next(iter(fig))
    assert type(image) is LTImage
    assert (image.srcsize, image.bits, image.imagemask, image.colorspace) == ((2, 1), 8, False, ["G"])
    assert image.bbox == (300.0, 300.0, 320.0, 310.0)
    assert not hasattr(image, "__len__")
    assert (fig.name, fig.matrix) == ("inline0", (20.0, 0.0, 0.0, 10.0, 300.0, 300.0))


@pytest.mark.parametrize(
    "colorspace, extra, names",
    [
        ("/DeviceRGB", None, ["DeviceRGB"]),
        ("9 0 R", "/DeviceRGB", ["DeviceRGB"]),
        ("9 0 R", "[/ICCBased 10 0 R]", ["ICCBased"]),
        # A reference to anything else names nothing, as a number would.
        ("9 0 R", "42", []),
    ],
)
def test_image_colour_space_given_by_reference(colorspace, extra, names):
    b = PdfBuilder()
    image = b.add_stream(f"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                         f"/ColorSpace {colorspace}", "\x00\x00\x00")
    if extra is not None:
        b.set(9, extra)
        b.set_stream(10, "/N 3", "")
    content = b.add_stream("", "q 10 0 0 10 100 100 cm /Im1 Do Q")
    b.add_page("[0 0 200 200]", content, f"/Resources << /XObject << /Im1 {ref(image)} >> >>")
    page = extract_pages(b.build())[0]
    (img,) = [o for fig in of_type(page, LTFigure) for o in fig if type(o) is LTImage]
    assert img.colorspace == names


def test_figures_nest_to_every_depth(page):
    outer = of_type(page, LTFigure)[1]
    assert outer.name == "Fm1"
    middle = next(iter(outer))
    inner = next(iter(middle))
    assert (type(middle), type(inner), len(outer), len(middle), len(inner)) == (LTFigure, LTFigure, 1, 1, 1)
    assert [type(o) for o in inner] == [LTLine]


# ---- Text containers --------------------------------------------------------------


def test_text_lines_and_boxes(page):
    latin, hebrew = of_type(page, LTTextBoxHorizontal)
    assert latin.get_text() == 'Hi "there\n'
    assert len(latin) == 1  # lines, not characters
    line = next(iter(latin))
    assert type(line) is LTTextLineHorizontal
    assert len(line) == len(list(line)) == len('Hi "there\n')
    assert [type(o) for o in line][-1] is LTAnno
    # Logical order in the file, visual order out.
    assert hebrew.get_text() == "\u05d2\u05d1\u05d0\n"
    assert next(iter(hebrew)).get_text() == "\u05d2\u05d1\u05d0\n"
    assert "<_quarnel.LTTextLineHorizontal object at" in repr(line)


def test_vertical_text_gives_vertical_lines():
    page = extract_pages(column_pdf(), laparams=LAParams(detect_vertical=True))[0]
    (box,) = list(page)
    assert type(box) is LTTextBoxVertical
    lines = list(box)
    assert [type(l) for l in lines] == [LTTextLineVertical]
    assert box.get_text() == lines[0].get_text() == "ABCD\n"


# ---- The shared surface, LTChar and LTAnno -------------------------------------


def test_char_attributes_and_graphic_state(page):
    char = first_char(page)
    assert repr(char) == 'LTChar("H", fontname="Helvetica")'
    quote = [c for c in next(iter(of_type(page, LTTextBoxHorizontal)[0])) if c.get_text() == '"'][0]
    assert repr(quote) == 'LTChar("\\"", fontname="Helvetica")'
    assert char.upright is True and char.mcid is None and char.tag is None
    assert len(char.matrix) == 6
    gs = char.graphicstate
    assert gs.scolor == tuple(char.stroking_color) and gs.ncolor == tuple(char.non_stroking_color)
    assert gs.ncs.name == b"DeviceGray"
    assert char.ncs.name == b"DeviceGray" and char.graphicstate is not gs


def test_objects_are_read_only_but_take_new_attributes(page):
    char = first_char(page)
    with pytest.raises(TypeError):
        LTChar()
    for cls in (LTPage, LTTextBoxHorizontal, LTTextLineVertical, LTFigure, LTImage):
        with pytest.raises(TypeError):
            cls()
    for attr in ("x0", "bbox", "fontname", "size"):
        with pytest.raises(AttributeError):
            setattr(char, attr, 1.0)
    char.note = "mine"
    assert char.__dict__["note"] == "mine"


@pytest.mark.parametrize("attr", BBOX_KEYS)
@pytest.mark.parametrize("kind", [LTChar, LTRect, LTTextBoxHorizontal, LTPage])
def test_box_attributes_refuse_assignment_and_deletion(page, kind, attr):
    obj = page if kind is LTPage else first_char(page) if kind is LTChar else of_type(page, kind)[0]
    before = getattr(obj, attr)
    with pytest.raises(AttributeError, match="has no setter"):
        setattr(obj, attr, 1.0)
    with pytest.raises(AttributeError, match="has no deleter"):
        delattr(obj, attr)
    assert getattr(obj, attr) == before


def test_get_text_takes_no_arguments_and_keeps_its_doc(page):
    char = first_char(page)
    line = next(iter(of_type(page, LTTextBoxHorizontal)[0]))
    anno = list(line)[-1]
    assert (LTChar.get_text(char), LTAnno.get_text(anno), LTTextLineHorizontal.get_text(line)) == (
        char.get_text(), anno.get_text(), line.get_text())
    for call in (lambda: char.get_text(1), lambda: anno.get_text(x=1), lambda: line.get_text(None),
                 lambda: LTChar.get_text(anno), lambda: LTChar.get_text()):
        with pytest.raises(TypeError):
            call()
    assert LTChar.get_text.__doc__.endswith("Get the character text")
    assert LTChar.bbox.__doc__ == "Get bounding box as (x0, y0, x1, y1)"


# ---- Objects Python made without initialising them ------------------------------
#
# cls.__new__(cls) gives an object whose record was never made. Every
# operation that needs the record raises TypeError; the ones that do not
# (the default repr, the __dict__ of a class that Python itself can build)
# work; none may crash the interpreter, so each row runs in a child process.

LAYOUT_CLASSES = ["LTChar", "LTAnno", "LTLine", "LTRect", "LTCurve", "LTImage", "LTFigure", "LTTextLineHorizontal",
                  "LTTextLineVertical", "LTTextBoxHorizontal", "LTTextBoxVertical", "LTPage", "PyLTPageIter"]
UNINITIALISED_OPERATIONS = {
    "repr": "repr(o)",
    "dir": "dir(o)",
    "vars": "vars(o)",
    "__dict__": "o.__dict__",
    "text": "o.text",
    "get_text": "o.get_text()",
    "setattr": "o.note = 1",
    "iter": "iter(o)",
    "next": "next(o)",
}
# Built only by iteration, and mirroring their attributes into __dict__.
MIRRORED_ONLY = {"LTChar", "LTImage", "LTFigure", "LTTextLineHorizontal", "LTTextLineVertical",
                 "LTTextBoxHorizontal", "LTTextBoxVertical"}
DEFAULT_REPR = {"LTImage", "LTFigure", "LTTextLineHorizontal", "LTTextLineVertical", "LTTextBoxHorizontal",
                "LTTextBoxVertical", "PyLTPageIter"}
WITH_GET_TEXT = {"LTChar", "LTAnno", "LTTextLineHorizontal", "LTTextLineVertical", "LTTextBoxHorizontal",
                 "LTTextBoxVertical"}


def uninitialised_outcome(cls, op):
    if op in ("dir", "vars", "__dict__", "setattr"):
        if cls in MIRRORED_ONLY:
            return "TypeError"
        if cls == "PyLTPageIter":  # no instance dictionary at all
            return {"dir": "ok", "vars": "TypeError"}.get(op, "AttributeError")
        return "ok"
    if op == "repr":
        return "ok" if cls in DEFAULT_REPR else "TypeError"
    if op == "text":
        return "TypeError" if cls in ("LTChar", "LTAnno") else "AttributeError"
    if op == "get_text":
        return "TypeError" if cls in WITH_GET_TEXT else "AttributeError"
    if op == "iter":
        return "ok" if cls == "PyLTPageIter" else "TypeError"
    return "TypeError"  # next


UNINITIALISED_CHILD = """
import _quarnel
{setup}
o = cls.__new__(cls)
try:
    {op}
    print("ok")
except Exception as e:
    print(type(e).__name__)
"""


def run_uninitialised(cls, op):
    setup = (f"cls = _quarnel.{cls}" if cls != "PyLTPageIter" else
             "from pdfbuilder import PdfBuilder\n"
             "b = PdfBuilder()\nb.add_page('[0 0 10 10]', b.add_stream('', ''), '')\n"
             "cls = type(iter(_quarnel.extract_pages(b.build())[0]))")
    code = UNINITIALISED_CHILD.format(setup=setup, op=UNINITIALISED_OPERATIONS[op])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


@pytest.fixture(scope="module")
def uninitialised_children():
    """Every row's child, started a few at a time; (return code, output) by row."""
    rows = [(cls, op) for cls in LAYOUT_CLASSES for op in UNINITIALISED_OPERATIONS]
    done = {}
    for start in range(0, len(rows), 4):
        batch = {row: run_uninitialised(*row) for row in rows[start:start + 4]}
        for row, child in batch.items():
            out, err = child.communicate(timeout=120)
            done[row] = (child.returncode, out.strip(), err)
    return done


@pytest.mark.parametrize("op", list(UNINITIALISED_OPERATIONS))
@pytest.mark.parametrize("cls", LAYOUT_CLASSES)
def test_an_object_never_initialised_raises_instead_of_crashing(uninitialised_children, cls, op):
    returncode, out, err = uninitialised_children[(cls, op)]
    assert (returncode, out) == (0, uninitialised_outcome(cls, op)), err


@pytest.mark.parametrize("cls", [LTRect, LTLine, LTCurve])
def test_a_graphic_never_initialised_refuses_its_box(cls):
    obj = cls.__new__(cls)
    for attr in BBOX_KEYS:
        with pytest.raises(TypeError):
            getattr(obj, attr)


@pytest.mark.parametrize(
    "pick",
    [first_char, lambda p: of_type(p, LTLine)[0], lambda p: list(next(iter(of_type(p, LTTextBoxHorizontal)[0])))[-1],
     lambda p: of_type(p, LTTextBoxHorizontal)[0]],
    ids=["char", "line", "anno", "box"],
)
def test_an_object_made_after_another_died_starts_afresh(page, pick):
    old = pick(page)
    fresh = dict(old.__dict__)
    old.extra = 1
    if type(old) is LTLine:
        old.original_path = [("m", (9, 9))]
    del old
    gc.collect()
    new = pick(page)
    assert new.__dict__ == fresh
    if type(new) is LTLine:
        assert new.original_path == [("m", (10.0, 10.0)), ("l", (100.0, 10.0))]


@pytest.mark.parametrize(
    "text, rep",
    [(" ", 'LTAnno(" ")'), ("\n", 'LTAnno("\\n")'), ("a\tb\x00", 'LTAnno("a\\tb\\0")'), ("it's", 'LTAnno("it\'s")'),
     ("\u0301", 'LTAnno("\\u{301}")'), ("\u00a0\u200b", 'LTAnno("\\u{a0}\\u{200b}")'), ("\u05d0", 'LTAnno("\u05d0")')],
)
def test_anno(text, rep):
    a = LTAnno(text)
    assert (a.get_text(), a.text, repr(a), a.__dict__) == (text, text, rep, {})


def test_anno_errors():
    with pytest.raises(TypeError, match="text"):
        LTAnno(5)
    with pytest.raises(TypeError):
        LTAnno()
    a = LTAnno(" ")
    with pytest.raises(AttributeError):
        a.x0
    a.x0 = 3
    assert a.x0 == 3


# ---- Graphics built from Python ---------------------------------------------------


@pytest.mark.parametrize(
    "pts, p0, p1, bbox",
    [
        ([(0, 0), (10, 5)], (0.0, 0.0), (10.0, 5.0), (0.0, 0.0, 10.0, 5.0)),
        ([(10, 5), (0, 0)], (10.0, 5.0), (0.0, 0.0), (0.0, 0.0, 10.0, 5.0)),
        ([(3, 4)], (3.0, 4.0), (3.0, 4.0), (3.0, 4.0, 3.0, 4.0)),
        ([], (0.0, 0.0), (0.0, 0.0), (0.0, 0.0, 0.0, 0.0)),
        (((0, 0), (1, 1), (9, 9)), (0.0, 0.0), (1.0, 1.0), (0.0, 0.0, 1.0, 1.0)),
    ],
)
def test_line_geometry(pts, p0, p1, bbox):
    line = LTLine(1, pts)
    assert (line.p0, line.p1, line.bbox, line.pts) == (p0, p1, bbox, [p0, p1])
    assert repr(line) == f"LTLine(p0=({p0[0]}, {p0[1]}), p1=({p1[0]}, {p1[1]}))"
    assert line.__dict__ == {}


def test_rect_and_curve_geometry_and_reprs():
    rect = LTRect(2.5, [(0, 0), (10, 0), (10, 20), (0, 20)])
    assert rect.bbox == (0.0, 0.0, 10.0, 20.0)
    assert repr(rect) == "LTRect(bbox=(0.0, 0.0, 10.0, 20.0), linewidth=2.5)"
    assert repr(LTRect(1.0, [(0, 0)])) == "LTRect(bbox=(0.0, 0.0, 0.0, 0.0), linewidth=1)"
    assert not hasattr(rect, "pts") and not hasattr(rect, "evenodd")
    curve = LTCurve(1, [(0, 0), (5, 5), (10, 0)], evenodd=True)
    assert (curve.bbox, repr(curve), curve.evenodd, curve.width, curve.height) == (
        (0.0, 0.0, 10.0, 5.0), "LTCurve(pts=3)", True, 10.0, 5.0)
    assert repr(LTCurve(1, [])) == "LTCurve(pts=0)" and LTCurve(1, []).bbox == (0.0, 0.0, 0.0, 0.0)
    assert not hasattr(LTLine(1, [], evenodd=True), "evenodd")


@pytest.mark.parametrize(
    "value, rep",
    [(1e16, "1e16"), (2.5e16, "2.5e16"), (1e-5, "1e-5"), (0.0001, "0.0001"), (-0.0, "-0.0"), (123.0, "123.0"),
     (0.1, "0.1"), (float("nan"), "NaN"), (float("-inf"), "-inf")],
)
def test_float_forms_in_reprs(value, rep):
    assert repr(LTLine(1, [(value, 0), (0, 0)])) == f"LTLine(p0=({rep}, 0.0), p1=(0.0, 0.0))"


@pytest.mark.parametrize(
    "value, plain",
    [(1.0, "1"), (0.5, "0.5"), (-0.0, "-0"), (1e16, "10000000000000000"), (1e-5, "0.00001"),
     (1e23, "1" + "0" * 23), (1.5e300, "15" + "0" * 299), (0.1, "0.1"), (5e-324, "0." + "0" * 323 + "5")],
)
def test_plain_float_form(value, plain):
    assert repr(LTRect(value, [])).endswith(f"linewidth={plain})")


class Huge:
    """A sequence that claims 2**62 items, every one of them `item`: read to
    its end it would fill any memory, so the rows that use it run in a
    memory-limited child (conftest.py)."""

    def __init__(self, item=0.5):
        self.item = item

    def __len__(self):
        return 2**62

    def __getitem__(self, index):
        return self.item


class Lying:
    """A sequence that claims more items than it gives."""

    def __len__(self):
        return 3

    def __getitem__(self, index):
        if index > 0:
            raise IndexError(index)
        return 0.5


@pytest.mark.parametrize(
    "value, colour",
    [(0.5, [0.5]), ([0, 1, 0], [0.0, 1.0, 0.0]), ((1,), [1.0]), ("red", None), ([0, "x"], None), (None, None),
     ({}, None), pytest.param(Huge(), None, marks=pytest.mark.hostile_size), (Lying(), None)],
)
def test_colours_read_forgivingly(value, colour):
    assert LTCurve(1, [], stroking_color=value).stroking_color == colour
    assert LTCurve(1, [], non_stroking_color=value).non_stroking_color == colour


@pytest.mark.parametrize(
    "kwargs",
    [
        {"linewidth": "1", "pts": []},
        {"linewidth": None, "pts": []},
        {"linewidth": 1, "pts": "ab"},
        {"linewidth": 1, "pts": {}},
        {"linewidth": 1, "pts": [[0, 0], [1, 1]]},
        {"linewidth": 1, "pts": [(0, 0, 0)]},
        {"linewidth": 1, "pts": [(0, "y")]},
        {"linewidth": 1, "pts": [], "stroke": 1},
        {"linewidth": 1, "pts": [], "fill": "yes"},
        {"linewidth": 1, "pts": [], "evenodd": None},
        pytest.param({"linewidth": 1, "pts": Huge((0, 0))}, marks=pytest.mark.hostile_size),
    ],
)
@pytest.mark.parametrize("cls", [LTLine, LTRect, LTCurve])
def test_constructor_refusals(cls, kwargs):
    with pytest.raises(TypeError):
        cls(**kwargs)


@pytest.mark.hostile_size
def test_dashing_forgiving_in_the_constructor_strict_in_the_setter():
    line = LTLine(1, [(0, 0), (1, 1)], dashing=([3, 1], 0))
    assert line.dashing_style == ([3.0, 1.0], 0.0)
    assert LTLine(1, [], dashing=[3, 1]).dashing_style is None
    assert LTLine(1, [], dashing=(Huge(), 0)).dashing_style is None
    assert LTLine(1, [], dashing=(Lying(), 0)).dashing_style is None
    for bad in ([3, 1], ([3, 1],), ("ab", 0), ([3, 1], "x"), (Huge(), 0), (Lying(), 0)):
        with pytest.raises(TypeError, match="dashing_style"):
            line.dashing_style = bad
        assert line.dashing_style == ([3.0, 1.0], 0.0)
    line.dashing_style = ((2,), 1)
    assert line.dashing_style == ([2.0], 1.0)
    line.dashing_style = None
    assert line.dashing_style is None
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del line.dashing_style


def test_original_path_round_trip_and_clearing():
    curve = LTCurve(1, [])
    assert curve.original_path is None
    curve.original_path = [("m", (0, 0)), ("l", [(1, 1), (2, 2)]), ("h",), ["c", (1, 2), (3, 4), (5, 6)]]
    assert curve.original_path == [
        ("m", (0.0, 0.0)), ("l", (1.0, 1.0), (2.0, 2.0)), ("h",), ("c", (1.0, 2.0), (3.0, 4.0), (5.0, 6.0))]
    curve.original_path = [("\u00e9", ()), ("\U0001d400", [(1, 2)])]
    assert curve.original_path == [("\u00e9",), ("\U0001d400", (1.0, 2.0))]
    curve.original_path = None
    assert curve.original_path is None
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del curve.original_path


@pytest.mark.parametrize(
    "value, message",
    [
        ([("mm", (0, 0))], "^original_path command must be a single character$"),
        ([("", (0, 0))], "^original_path command cannot be empty$"),
        ([()], "^original_path segment must contain at least a command$"),
        ("ml", "^Can't extract `str` to `Vec`$"),
        (["m"], "^Can't extract `str` to `Vec`$"),
        ([(5, (0, 0))], None),
        ([("m", [0, 0])], None),
        ([("l", (0, 0), [1, 1])], None),
        (5, None),
        pytest.param(Huge(("m", (0, 0))), None, marks=pytest.mark.hostile_size),
        pytest.param([Huge("m")], None, marks=pytest.mark.hostile_size),
        pytest.param([("l", Huge((1, 1)))], None, marks=pytest.mark.hostile_size),
    ],
)
def test_original_path_refusals_keep_the_old_value(value, message):
    rect = LTRect(1, [], )
    rect.original_path = [("m", (1, 1))]
    with pytest.raises(TypeError, match=message):
        rect.original_path = value
    assert rect.original_path == [("m", (1.0, 1.0))]


class Breaks:
    """A sequence that claims three items, gives the first and raises `error` for the others."""

    def __init__(self, item, error):
        self.item = item
        self.error = error

    def __len__(self):
        return 3

    def __getitem__(self, index):
        if index > 0:
            raise self.error
        return self.item


# A sequence whose item cannot be had is an error, never a shorter path: the item's own
# error, or for the points of an original_path segment the error of reading the sequence
# as one point.
@pytest.mark.parametrize("error", [IndexError(1), RuntimeError("no item 1")], ids=["IndexError", "RuntimeError"])
@pytest.mark.parametrize(
    "make, raised",
    [
        (lambda error: LTLine(1, Breaks((0, 0), error)), None),
        (lambda error: LTRect(1, Breaks((0, 0), error)), None),
        (lambda error: LTCurve(1, Breaks((0, 0), error)), None),
        (lambda error: LTCurve(linewidth=1, pts=Breaks((0, 0), error)), None),
        (lambda error: LTRect(1, []).__setattr__("original_path", Breaks(("m", (0, 0)), error)), None),
        (lambda error: LTRect(1, []).__setattr__("original_path", [("l", Breaks((1, 1), error))]), TypeError),
    ],
    ids=["line", "rect", "curve", "curve-keywords", "original-path-segments", "original-path-points"],
)
def test_sequences_that_fail_partway_raise(make, raised, error):
    with pytest.raises(raised or type(error)):
        make(error)


# ---- The lazy page and its iterators -----------------------------------------------


def test_page_repr_and_properties(page):
    assert repr(page) == "LTPage(pageid=1, bbox=(0.0, 0.0, 612.0, 792.0))"
    assert (page.pageid, page.rotate, page.width, page.height) == (1, 0.0, 612.0, 792.0)


def test_len_matches_iteration_and_iterators_are_independent(page):
    n = len(page)
    assert n == len(page) == 7
    a, b = iter(page), iter(page)
    first_a = next(a)
    assert len(list(b)) == n
    assert len(list(a)) == n - 1
    with pytest.raises(StopIteration):
        next(a)
    with pytest.raises(StopIteration):
        next(a)
    assert "PyLTPageIter" not in dir(_quarnel) and type(a).__name__ == "PyLTPageIter"
    assert type(first_a) is LTTextBoxHorizontal


def test_each_iteration_makes_new_objects_and_changes_stay_local(page):
    line1 = of_type(page, LTLine)[0]
    line1.original_path = [("m", (9, 9))]
    line1.dashing_style = ([1], 0)
    line1.extra = 1
    line2 = of_type(page, LTLine)[0]
    assert line2 is not line1
    assert line2.original_path == [("m", (10.0, 10.0)), ("l", (100.0, 10.0))]
    assert line2.dashing_style is None
    assert "extra" not in line2.__dict__
    assert line2.__dict__ == {k: v for k, v in line1.__dict__.items() if k != "extra"}
    line2.original_path = None
    assert line2.original_path is None
    assert of_type(page, LTLine)[0].original_path == [("m", (10.0, 10.0)), ("l", (100.0, 10.0))]


def test_objects_outlive_their_page():
    page = extract_pages(KINDS)[0]
    box = next(iter(page))
    chars = list(next(iter(box)))
    curve = of_type(page, LTCurve)[0]
    rect = of_type(page, LTRect)[0]
    it = iter(page)
    del page, box
    gc.collect()
    assert "".join(c.get_text() for c in chars) == 'Hi "there\n'
    assert curve.pts == [(0.0, 0.0), (50.0, 0.0)] and curve.original_path[0][0] == "m"
    assert rect.dashing_style == ([3.0, 1.0], 0.0) and "linewidth" in rect.__dict__
    assert len(list(it)) == 7


def test_pages_without_items():
    b = PdfBuilder()
    b.add_page("[0 0 100 200]", b.add_stream("", ""), "")
    (page,) = extract_pages(b.build())
    assert len(page) == 0 and list(page) == []
    assert page.bbox == (0.0, 0.0, 100.0, 200.0)


@pytest.mark.parametrize(
    "cls, pts, size", [(LTLine, [(10, 20), (15, 30)], (5.0, 10.0)), (LTCurve, [(5, 5)], (0.0, 0.0))]
)
def test_width_and_height_are_signed_differences(cls, pts, size):
    obj = cls(1, pts)
    assert (obj.width, obj.height) == size == (obj.x1 - obj.x0, obj.y1 - obj.y0)
