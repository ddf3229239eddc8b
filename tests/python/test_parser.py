"""PSBaseParser, PSStackParser and PDFParser."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import _quarnel as q
from pdfminer.psexceptions import PSEOF, PSSyntaxError


def tokens(parser, method="nexttoken"):
    out = []
    while True:
        try:
            out.append(getattr(parser, method)())
        except PSEOF:
            return out


def test_base_parser_offsets_and_interned_values():
    p = q.PSBaseParser(b"  /Foo 12")
    assert p.nexttoken() == (2, q.LIT("Foo"))
    assert p.nexttoken()[1] is not None
    with pytest.raises(PSEOF) as info:
        p.nexttoken()
    assert info.value.args == ("Unexpected EOF",)
    # End of data stays the answer.
    with pytest.raises(PSEOF):
        p.nexttoken()


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"", []),
        (b"  /Foo 12", [(2, "LIT:Foo"), (7, 12)]),
        (b"1.5 true (s) BT", [(0, 1.5), (4, True), (9, b"s"), (13, "KWD:BT")]),
        (b"<< /A [1] >>", [(0, "KWD:<<"), (3, "LIT:A"), (6, "KWD:["), (7, 1), (8, "KWD:]"), (10, "KWD:>>")]),
    ],
)
def test_base_parser_tokens(data, expected):
    def shape(v):
        if isinstance(v, q.PSLiteral):
            assert v is q.LIT(v.name)
            return "LIT:" + v.name.decode()
        if isinstance(v, q.PSKeyword):
            assert v is q.KWD(v.name)
            return "KWD:" + v.name.decode()
        return v

    assert [(pos, shape(v)) for pos, v in tokens(q.PSBaseParser(data))] == expected


def test_seek_and_tell():
    p = q.PSBaseParser(b"/A /B /C")
    p.seek(3)
    assert p.tell() == 3
    assert p.nexttoken() == (3, q.LIT("B"))
    p.seek(1000)
    with pytest.raises(PSEOF):
        p.nexttoken()


@pytest.mark.parametrize("pos, error", [(-1, OverflowError), (2**64, OverflowError), ("1", TypeError)])
def test_seek_argument_errors(pos, error):
    with pytest.raises(error):
        q.PSBaseParser(b"").seek(pos)


def test_stack_parser_assembles_containers():
    p = q.PSStackParser(b"[1 /A] << /K (v) >> 7")
    assert tokens(p, "nextobject") == [(0, [1, q.LIT("A")]), (7, {"K": b"v"}), (20, 7)]


def test_syntax_errors_leave_the_parser_usable():
    p = q.PSStackParser(b"[" * 1000)
    with pytest.raises(PSSyntaxError) as info:
        p.nextobject()
    assert info.value.args[0].startswith("invalid token at position ")


@pytest.mark.parametrize("cls", [q.PSStackParser, q.PDFParser])
def test_deep_nesting_ends_with_a_syntax_error(cls):
    p = cls(b"[" * 100000 + b"]" * 100000)
    with pytest.raises(PSSyntaxError):
        p.nextobject()


def test_pdf_parser_positions_are_read_positions():
    p = q.PDFParser(b"1 2 3")
    assert [p.nextobject() for _ in range(3)] == [(0, 1), (5, 2), (5, 3)]
    with pytest.raises(PSSyntaxError) as info:
        p.nextobject()
    assert info.value.args == ("unexpected end of input",)


def test_pdf_parser_empty_input_is_a_syntax_error_not_eof():
    with pytest.raises(PSSyntaxError, match="^unexpected end of input$"):
        q.PDFParser(b"").nextobject()


def test_pdf_parser_values():
    from pdfminer.pdftypes import PDFObjRef

    pos, ref = q.PDFParser(b"1 0 R").nextobject()
    assert pos == 0 and isinstance(ref, PDFObjRef) and (ref.doc, ref.objid, ref.genno) == (None, 1, 0)
    _, d = q.PDFParser(b"<< /Type /Page /N null /S (x) >>").nextobject()
    assert d == {q.LIT("Type"): q.LIT("Page"), q.LIT("N"): None, q.LIT("S"): b"x"}


def test_pdf_parser_data_and_path(tmp_path):
    data = b"<< /A 1 >>"
    p = q.PDFParser(data)
    assert p.get_path() is None and p.get_data() == data
    f = tmp_path / "x.pdf"
    f.write_bytes(data)
    from_path = q.PDFParser(str(f))
    assert from_path.get_path() == str(f) and from_path.get_data() == data
    with open(f, "rb") as fh:
        fh.seek(2)
        from_file = q.PDFParser(fh)
        assert fh.tell() == 2
    assert from_file.get_data() == data[2:] and from_file.get_path() == str(f)


def test_input_is_copied():
    data = bytearray(b"/A")
    p = q.PSBaseParser(data)
    data[:] = b"/B"
    assert p.nexttoken() == (0, q.LIT("A"))


@pytest.mark.parametrize("cls", [q.PSBaseParser, q.PSStackParser, q.PDFParser])
def test_unusable_input(cls):
    with pytest.raises(TypeError, match="^expected bytes-like object, file-like object, or path-like$"):
        cls(object())
    # A path of no file is named, with the reason.
    with pytest.raises(TypeError, match="^expected bytes-like object, file-like object, or path-like: No such file "
                                        r"or directory \(os error 2\): '/no/such/file'$"):
        cls("/no/such/file")


CHILD = textwrap.dedent(
    """
    import sys
    sys.modules['pdfminer'] = None
    import _quarnel
    for make in (lambda: _quarnel.PSBaseParser(b'').nexttoken(), lambda: _quarnel.PDFParser(b'').nextobject()):
        try:
            make()
        except Exception as e:
            print(type(e).__name__, e.args)
    """
)


def test_without_the_outside_package_errors_are_value_errors():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": os.environ.get("PYTHONPATH", "")}).stdout
    assert out.splitlines() == ["ValueError ('Unexpected EOF',)", "ValueError ('unexpected end of input',)"]
