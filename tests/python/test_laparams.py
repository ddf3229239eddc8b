"""The LAParams record: defaults, conversions, representation, property rules."""
import math

import pytest

import _quarnel
from _quarnel import LAParams

DEFAULT_REPR = (
    "LAParams(line_overlap=0.5, char_margin=2, line_margin=0.5, word_margin=0.1, "
    "boxes_flow=Some(0.5), detect_vertical=false, all_texts=false)"
)


def test_defaults_and_repr():
    p = LAParams()
    assert (p.line_overlap, p.char_margin, p.line_margin, p.word_margin) == (0.5, 2.0, 0.5, 0.1)
    assert p.boxes_flow == 0.5
    assert p.detect_vertical is False and p.all_texts is False
    assert repr(p) == DEFAULT_REPR


def test_positional_and_keyword_arguments():
    p = LAParams(1, 3, 0.25, 0.2, None, True, True)
    assert p.char_margin == 3.0 and isinstance(p.char_margin, float)
    assert p.boxes_flow is None
    assert "boxes_flow=None" in repr(p)
    assert LAParams(word_margin=0.3).word_margin == 0.3


@pytest.mark.parametrize(
    "kwargs, fragment",
    [
        ({"char_margin": 1e20}, "char_margin=100000000000000000000,"),
        ({"char_margin": 1e23}, "char_margin=100000000000000000000000,"),
        ({"char_margin": 1.5e300}, "char_margin=15" + "0" * 299 + ","),
        ({"line_overlap": 1e16}, "line_overlap=10000000000000000,"),
        ({"line_margin": 0.1}, "line_margin=0.1,"),
        ({"word_margin": 5e-324}, "word_margin=0." + "0" * 323 + "5,"),
        ({"line_margin": float("nan")}, "line_margin=NaN,"),
        ({"line_overlap": float("-inf")}, "line_overlap=-inf,"),
        ({"word_margin": -0.0}, "word_margin=-0,"),
        ({"boxes_flow": 1.0}, "boxes_flow=Some(1.0),"),
        ({"boxes_flow": 1e16}, "boxes_flow=Some(1e16),"),
        ({"boxes_flow": 1.5e-5}, "boxes_flow=Some(1.5e-5),"),
        ({"boxes_flow": -0.25}, "boxes_flow=Some(-0.25),"),
        ({"boxes_flow": 0.0001}, "boxes_flow=Some(0.0001),"),
    ],
)
def test_repr_numbers(kwargs, fragment):
    assert fragment in repr(LAParams(**kwargs))


class IndexOnly:
    def __index__(self):
        return 4


@pytest.mark.parametrize("value, expected", [(3, 3.0), (IndexOnly(), 4.0), (True, 1.0), (2.5, 2.5)])
def test_float_arguments_accept_numbers(value, expected):
    assert LAParams(char_margin=value).char_margin == expected


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"detect_vertical": 1}, "detect_vertical"),
        ({"all_texts": "yes"}, "all_texts"),
        ({"char_margin": "2"}, "char_margin"),
        ({"boxes_flow": "0.5"}, "boxes_flow"),
        ({"line_overlap": None}, "line_overlap"),
    ],
)
def test_wrong_kinds_name_the_argument(kwargs, name):
    with pytest.raises(TypeError, match=rf"^argument '{name}': ") as info:
        LAParams(**kwargs)
    assert isinstance(info.value.__cause__, TypeError)


def test_numpy_booleans_are_accepted():
    import numpy as np
    assert LAParams(detect_vertical=np.bool_(True)).detect_vertical is True


def test_assignment_and_deletion():
    p = LAParams()
    p.word_margin = 1
    assert p.word_margin == 1.0
    p.boxes_flow = None
    assert p.boxes_flow is None
    p.boxes_flow = -1
    assert p.boxes_flow == -1.0
    p.detect_vertical = True
    assert p.detect_vertical is True
    with pytest.raises(TypeError):
        p.all_texts = 0
    assert p.all_texts is False
    for name in ("line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow", "detect_vertical",
                 "all_texts"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(p, name)


def test_out_of_range_boxes_flow_is_stored_but_refused_on_use(sample_pdf):
    for bad in (2.0, -1.5, float("nan")):
        p = LAParams(boxes_flow=bad)
        assert p.boxes_flow == bad or math.isnan(p.boxes_flow)
        with pytest.raises(ValueError, match=r"^boxes_flow should be None, or a number between -1 and \+1$"):
            _quarnel.extract_text(sample_pdf.read_bytes(), laparams=p)


PARAMETERS = ["line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow", "detect_vertical",
              "all_texts"]


def test_help_explains_each_parameter_and_the_refusal_of_boxes_flow(sample_pdf):
    doc = LAParams.__doc__
    assert doc.startswith("Layout analysis parameters.\n\n")
    args = doc.split("\nArgs:\n", 1)[1].split("\n\n", 1)[0]
    assert [line.split(" (", 1)[0].strip() for line in args.splitlines()
            if line.startswith("    ") and not line.startswith("     ")] == PARAMETERS
    assert all(getattr(LAParams, name).__doc__ for name in PARAMETERS)
    # The help quotes the very text the refusal raises, and says it comes on use.
    with pytest.raises(ValueError) as refused:
        _quarnel.extract_text(sample_pdf.read_bytes(), laparams=LAParams(boxes_flow=2.0))
    flat = " ".join(doc.split())
    assert f'"{refused.value}"' in flat
    assert "stored without complaint" in flat


def test_later_assignments_do_not_affect_a_finished_conversion(sample_pdf):
    p = LAParams()
    first = _quarnel.extract_text(sample_pdf.read_bytes(), laparams=p)
    p.boxes_flow = 5.0
    assert _quarnel.extract_text(sample_pdf.read_bytes(), laparams=LAParams()) == first


# Every field must reach the layout analysis under its own name: a small page
# per field whose text changes when only that field differs from its default.
def _text_page(*runs, form=None):
    from pdfbuilder import PdfBuilder, ref

    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    resources = f"/Font << /F1 {ref(font)} >>"
    if form is not None:
        x = b.add_stream(f"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << {resources} >>", form)
        resources += f" /XObject << /X1 {ref(x)} >>"
    content = "".join(runs) if runs else "q /X1 Do Q"
    b.add_page("[0 0 612 792]", b.add_stream("", content), f"/Resources << {resources} >>")
    return b.build()


def _show(x, y, text):
    return f"BT /F1 12 Tf {x} {y} Td ({text}) Tj ET "


@pytest.mark.parametrize(
    "field, value, page, default_text, changed_text",
    [
        # b sits 4 pt above a: enough overlap for 0.5, not for 0.9.
        ("line_overlap", 0.9, _text_page(_show(72, 700, "aa"), _show(86, 704, "bb")),
         "aabb\n\n\f", "bb\n\naa\n\n\f"),
        ("char_margin", 20.0, _text_page(_show(72, 700, "left"), _show(160, 700, "right")),
         "left\n\nright\n\n\f", "left right\n\n\f"),
        ("line_margin", 0.05, _text_page(_show(72, 700, "upper"), _show(72, 687, "lower")),
         "upper\nlower\n\n\f", "upper\n\nlower\n\n\f"),
        ("word_margin", 1.0, _text_page(_show(72, 700, "ab"), _show(89, 700, "cd")),
         "ab cd\n\n\f", "abcd\n\n\f"),
        ("boxes_flow", -1.0, _text_page(_show(72, 600, "leftlow"), _show(300, 700, "righthigh")),
         "righthigh\n\nleftlow\n\n\f", "leftlow\n\nrighthigh\n\n\f"),
        ("detect_vertical", True, _text_page(_show(72, 700, "a"), _show(72, 688, "b"), _show(72, 676, "c")),
         "a\nb\nc\n\n\f", "abc\n\n\f"),
        # The analysis never reads all_texts: text inside a form stays as it is.
        ("all_texts", True, _text_page(form=_show(72, 700, "in") + _show(72, 680, "fig")),
         "infig\f", "infig\f"),
    ],
)
def test_each_field_reaches_the_layout_analysis(field, value, page, default_text, changed_text):
    assert _quarnel.extract_text(page) == default_text
    assert _quarnel.extract_text(page, laparams=LAParams()) == default_text
    assert _quarnel.extract_text(page, laparams=LAParams(**{field: value})) == changed_text
