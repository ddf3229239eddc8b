"""Core errors crossing into Python, with the stand-in pdfminer package present and absent."""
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
