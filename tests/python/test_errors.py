"""Core errors crossing into Python, with the stand-in pdfminer package present and absent."""
import asyncio
import os
import subprocess
import sys
import textwrap

import pytest

import _quarnel
from pdfbuilder import PdfBuilder


def page_with_content_filter(filter_name):
    b = PdfBuilder()
    c = b.add_stream(f"/Filter /{filter_name}", "BT ET")
    b.add_page("[0 0 612 792]", c)
    return b.build()


def test_not_implemented_becomes_the_outside_exception():
    from pdfminer.pdfexceptions import PDFNotImplementedError

    with pytest.raises(PDFNotImplementedError) as info:
        _quarnel.extract_text(page_with_content_filter("NoSuchFilter"))
    # The error's own text, without the call's context.
    assert info.value.args == ("Unsupported filter: /'NoSuchFilter'",)


def test_other_errors_are_value_errors_with_the_context():
    # A content stream whose decoder fails: CCITT fax data with an unsupported
    # K fails the page, and so the whole extraction.
    with pytest.raises(ValueError) as info:
        _quarnel.extract_text(page_with_content_filter("CCITTFaxDecode"))
    assert type(info.value) is ValueError
    assert str(info.value) == "Failed to extract text: decode error: Unsupported K value: 0"


CHILD = textwrap.dedent(
    """
    import sys
    sys.path.insert(0, sys.argv[1])
    {setup}
    import _quarnel
    from pdfbuilder import PdfBuilder
    b = PdfBuilder()
    c = b.add_stream("/Filter /NoSuchFilter", "BT ET")
    b.add_page("[0 0 612 792]", c)
    try:
        _quarnel.extract_text(b.build())
    except Exception as e:
        print(type(e).__module__, type(e).__name__, repr(e.args))
    """
)


@pytest.mark.parametrize(
    "setup",
    [
        # pdfminer not importable at all.
        "sys.modules['pdfminer'] = None",
        # The module exists but lacks the class.
        "import types; m = types.ModuleType('pdfminer.pdfexceptions'); sys.modules['pdfminer.pdfexceptions'] = m",
        # The class exists but its call fails.
        "import types; m = types.ModuleType('pdfminer.pdfexceptions')\n"
        "def PDFNotImplementedError(msg): raise RuntimeError('no')\n"
        "m.PDFNotImplementedError = PDFNotImplementedError; sys.modules['pdfminer.pdfexceptions'] = m",
    ],
    ids=["package-missing", "class-missing", "class-call-fails"],
)
def test_fallback_is_a_value_error_with_the_bare_message(setup):
    fixtures = os.path.join(os.path.dirname(__file__), "..", "fixtures")
    out = subprocess.run(
        [sys.executable, "-c", CHILD.format(setup=setup), fixtures],
        capture_output=True, text=True, check=True, env={**os.environ, "PYTHONPATH": os.environ.get("PYTHONPATH", "")},
    ).stdout.strip()
    assert out == "builtins ValueError (\"Unsupported filter: /'NoSuchFilter'\",)"


def test_the_outside_package_is_imported_at_every_use(monkeypatch):
    import pdfminer.pdfexceptions as real

    class Replaced(Exception):
        pass

    monkeypatch.setattr(real, "PDFNotImplementedError", Replaced)
    with pytest.raises(Replaced):
        _quarnel.extract_text(page_with_content_filter("Other"))


def test_messages_with_braces_and_colons_pass_unchanged():
    from pdfminer.pdfexceptions import PDFNotImplementedError

    with pytest.raises(PDFNotImplementedError) as info:
        _quarnel.extract_text(page_with_content_filter("a#7B0#7D:b"))
    assert info.value.args == ("Unsupported filter: /'a{0}:b'",)


# ---- One row per error kind and entry point ------------------------------------------

PDFS = os.path.join(os.path.dirname(__file__), "..", "fixtures", "pdfs")
ENCRYPTED = os.path.join(os.path.dirname(__file__), "..", "fixtures", "encrypted")


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def classic():
    return _quarnel.PDFDocument(read(PDFS, "classic.pdf"))


def page_without_mediabox():
    b = PdfBuilder()
    b.add_page("")
    return _quarnel.PDFDocument(b.build())


def outside(module, name):
    return getattr(__import__(module, fromlist=[name]), name)


def first_page_async(data):
    async def first():
        async for page in _quarnel.extract_pages_async(data):
            return page

    return asyncio.run(first())


# (entry point, error kind, exception class or (module, class), exact text)
ERROR_TABLE = [
    (lambda: _quarnel.extract_text(page_with_content_filter("NoSuchFilter")), "NotImplemented",
     ("pdfminer.pdfexceptions", "PDFNotImplementedError"), "Unsupported filter: /'NoSuchFilter'"),
    (lambda: _quarnel.extract_pages(page_with_content_filter("NoSuchFilter")), "NotImplemented",
     ("pdfminer.pdfexceptions", "PDFNotImplementedError"), "Unsupported filter: /'NoSuchFilter'"),
    # The asynchronous stream maps every failing page to ValueError, the
    # not-implemented error included.
    (lambda: first_page_async(page_with_content_filter("NoSuchFilter")), "NotImplemented", ValueError,
     "Failed to extract pages: Unsupported filter: /'NoSuchFilter'"),
    (lambda: first_page_async(page_with_content_filter("CCITTFaxDecode")), "DecodeError", ValueError,
     "Failed to extract pages: decode error: Unsupported K value: 0"),
    (lambda: _quarnel.extract_text_from_path("/no/such/file.pdf"), "Io", ValueError,
     "Failed to open PDF: No such file or directory (os error 2)"),
    (lambda: _quarnel.PDFDocument.from_path("/no/such/file.pdf"), "Io", ValueError,
     "Failed to open PDF: No such file or directory (os error 2)"),
    (lambda: _quarnel.PDFDocument.from_path("/"), "Io", ValueError,
     "Failed to mmap PDF: Invalid argument (os error 22)"),
    (lambda: _quarnel.PDFDocument(read(ENCRYPTED, "r2_rc4_40.pdf"), password="wrong"), "EncryptionError",
     ValueError, "Failed to parse PDF: encryption error: Incorrect password"),
    (lambda: _quarnel.PDFDocument(read(PDFS, "broken_startxref.pdf"), fallback=False), "SyntaxError",
     ValueError, "Failed to parse PDF: PDF syntax error: No /Root object! - Is this really a PDF?"),
    (lambda: classic().getobj(999), "ObjectNotFound", ValueError,
     "Failed to resolve object: PDF object not found: 999"),
    (lambda: classic().get_page(7), "InvalidArgument", ValueError,
     "Failed to get page 7: invalid argument: page index out of range"),
    (lambda: page_without_mediabox().get_pages(), "SyntaxError", ValueError,
     "Failed to get page 0: PDF syntax error: MediaBox missing"),
    (lambda: classic().get_page_labels(), "NoPageLabels", ValueError,
     "Failed to get page labels: document has no page labels"),
    # Outside the extraction functions a not-implemented error is a ValueError.
    (lambda: _quarnel.PDFStream({"Filter": "Foo"}, b"x", classic()).get_data(), "NotImplemented", ValueError,
     "decode failed: Unsupported filter: /'Foo'"),
    (lambda: _quarnel.CCITTG4Parser(10**9), "InvalidArgument", ValueError,
     "CCITTG4Parser: invalid argument: CCITT width 1000000000 exceeds the limit of 1048576 pixels"),
    (lambda: _quarnel.CCITTFaxDecoder(10**9), "InvalidArgument", ValueError,
     "CCITTFaxDecoder: invalid argument: CCITT width 1000000000 exceeds the limit of 1048576 pixels"),
]


# The rows of a width past the limit would allocate lines of a gigabyte if
# the limit broke: they run in a memory-limited child.
@pytest.mark.parametrize("call, kind, exc, text", [
    pytest.param(*r, id=f"{r[1]}-{r[3][:24]}",
                 marks=[pytest.mark.hostile_size] if "exceeds the limit" in r[3] else [])
    for r in ERROR_TABLE])
def test_each_core_error_reaches_python_with_its_operations_text(call, kind, exc, text):
    if isinstance(exc, tuple):
        exc = outside(*exc)
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is exc, kind
    assert info.value.args == (text,)
