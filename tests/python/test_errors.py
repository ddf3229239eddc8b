"""Core errors crossing into Python, with the stand-in pdfminer package present and absent."""
import asyncio
import json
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
     "Failed to open PDF: No such file or directory (os error 2): '/no/such/file.pdf'"),
    (lambda: _quarnel.PDFDocument.from_path("/no/such/file.pdf"), "Io", ValueError,
     "Failed to open PDF: No such file or directory (os error 2): '/no/such/file.pdf'"),
    (lambda: _quarnel.PDFDocument.from_path("/"), "Io", ValueError,
     "Failed to mmap PDF: Is a directory (os error 21): '/'"),
    (lambda: _quarnel.PDFDocument(read(ENCRYPTED, "r2_rc4_40.pdf"), password="wrong"), "EncryptionError",
     ValueError, "Failed to parse PDF: encryption error: Incorrect password"),
    (lambda: _quarnel.PDFDocument(read(PDFS, "broken_startxref.pdf"), fallback=False), "SyntaxError",
     ValueError, "Failed to parse PDF: PDF syntax error: No /Root object! - Is this really a PDF?"),
    (lambda: classic().getobj(999), "ObjectNotFound", ValueError,
     "Failed to resolve object: PDF object not found: 999"),
    (lambda: classic().get_page(7), "InvalidArgument", ValueError,
     "Failed to get page 7: invalid argument: page index 7 is out of range: the document has 3 pages"),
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


# ---- The page index and the path a caller gave, named in the errors ------------------

GEOMETRY = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}


def one_page():
    b = PdfBuilder()
    b.add_text_pages(1)
    return b.build()


def drain_async(data, **kwargs):
    async def pages():
        return [p async for p in _quarnel.extract_pages_async(data, **kwargs)]

    return asyncio.run(pages())


# Every argument that is a page index: a negative one is a ValueError of one
# form, never the OverflowError of an unsigned conversion.
NEGATIVE_INDEXES = {
    "get_page": (lambda d, t: _quarnel.PDFDocument(d).get_page(-1), "index", -1),
    "words": (lambda d, t: _quarnel._extract_words_for_page_indexed(_quarnel.PDFDocument(d), -2, GEOMETRY),
              "page_index", -2),
    "tables": (lambda d, t: _quarnel._extract_tables_for_page_indexed(_quarnel.PDFDocument(d), -(2**70), GEOMETRY),
               "page_index", -(2**70)),
    "extract_text": (lambda d, t: _quarnel.extract_text(d, page_numbers=[0, -1]), "page_numbers", -1),
    "extract_text_from_path": (lambda d, t: _quarnel.extract_text_from_path(t, page_numbers={-3}),
                               "page_numbers", -3),
    "extract_pages": (lambda d, t: _quarnel.extract_pages(d, page_numbers=(-1,)), "page_numbers", -1),
    "extract_pages_from_path": (lambda d, t: _quarnel.extract_pages_from_path(t, page_numbers=range(-1, 0)),
                                "page_numbers", -1),
    "extract_pages_with_images": (
        lambda d, t: _quarnel.extract_pages_with_images(d, os.path.dirname(t), page_numbers=[-1]),
        "page_numbers", -1),
    "extract_pages_with_images_from_path": (
        lambda d, t: _quarnel.extract_pages_with_images_from_path(t, os.path.dirname(t), page_numbers=[-1]),
        "page_numbers", -1),
    "extract_pages_async": (lambda d, t: drain_async(d, page_numbers=[-1]), "page_numbers", -1),
}


@pytest.mark.parametrize("name", list(NEGATIVE_INDEXES))
def test_a_negative_page_index_is_a_value_error(name, tmp_path):
    call, argument, value = NEGATIVE_INDEXES[name]
    data = one_page()
    path = tmp_path / "one.pdf"
    path.write_bytes(data)
    with pytest.raises(ValueError) as info:
        call(data, str(path))
    assert type(info.value) is ValueError
    assert str(info.value) == f"argument '{argument}': a page index must be 0 or more, got {value}"
    # Nothing was written for the refused call.
    assert os.listdir(tmp_path) == ["one.pdf"]


@pytest.mark.parametrize(
    "call, context",
    [
        (lambda doc, i: doc.get_page(i), "Failed to get page {}"),
        (lambda doc, i: _quarnel._extract_words_for_page_indexed(doc, i, GEOMETRY), "Failed to extract words"),
        (lambda doc, i: _quarnel._extract_tables_for_page_indexed(doc, i, GEOMETRY), "Failed to extract tables"),
    ],
    ids=["get_page", "words", "tables"],
)
@pytest.mark.parametrize("pages, index, count", [(1, 1, "1 page"), (3, 3, "3 pages"), (3, 2**64 - 1, "3 pages")])
def test_a_page_past_the_last_names_the_page_count(call, context, pages, index, count):
    b = PdfBuilder()
    b.add_text_pages(pages)
    with pytest.raises(ValueError) as info:
        call(_quarnel.PDFDocument(b.build()), index)
    assert str(info.value) == (f"{context.format(index)}: invalid argument: page index {index} is out of range: "
                               f"the document has {count}")


def test_a_document_without_pages_has_no_page_zero():
    b = PdfBuilder()
    b.set_pages_extra("")  # an empty page tree
    doc = _quarnel.PDFDocument(b.build())
    for call in (_quarnel._extract_words_for_page_indexed, _quarnel._extract_tables_for_page_indexed):
        with pytest.raises(ValueError, match="invalid argument: page index 0 is out of range: the document has 0 "
                                             "pages$"):
            call(doc, 0, GEOMETRY)


TABLES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "tables")
NAN = float("nan")


# A page_bbox that is inverted or holds a NaN raises nothing: an inverted one
# holds nothing, and a NaN sets no limit on its side, the words and tables
# those of the `same_as` box. The fixture's mediabox is (0, 0, W, H); its row
# of apples lies between tops 89 and 101.
@pytest.mark.parametrize(
    "page_bbox, same_as",
    [
        (lambda w, h: (w, 0, 0, h), None),
        (lambda w, h: (0, h, w, 0), None),
        (lambda w, h: (0, 89, w, NAN), lambda w, h: (0, 89, w, h)),
        (lambda w, h: (NAN, NAN, w, 101), lambda w, h: (0, 0, w, 101)),
    ],
    ids=["x-inverted", "y-inverted", "nan-bottom", "nan-x0-and-top"],
)
@pytest.mark.parametrize("call", [_quarnel._extract_words_for_page_indexed, _quarnel._extract_tables_for_page_indexed])
def test_an_inverted_or_nan_page_bbox_is_no_error(call, page_bbox, same_as):
    doc = _quarnel.PDFDocument.from_path(os.path.join(TABLES, "calc_bordered.pdf"))
    box = doc.get_page(0).mediabox
    w, h = box[2], box[3]
    got = call(doc, 0, {"page_bbox": page_bbox(w, h), "mediabox": box})
    if same_as is None:
        assert got == []
    else:
        expected = call(doc, 0, {"page_bbox": same_as(w, h), "mediabox": box})
        assert got == expected != []


OPENERS_BY_PATH = {
    "PDFDocument.from_path": lambda p: _quarnel.PDFDocument.from_path(p),
    "extract_text_from_path": lambda p: _quarnel.extract_text_from_path(p),
    "extract_pages_from_path": lambda p: _quarnel.extract_pages_from_path(p),
    "extract_pages_with_images_from_path":
        lambda p: _quarnel.extract_pages_with_images_from_path(p, os.path.join(os.path.dirname(p), "images")),
}


def test_the_openers_by_path_are_every_entry_point_taking_a_path():
    functions = {name for name in dir(_quarnel) if name.endswith("_from_path")}
    classes = {f"{name}.from_path" for name, obj in vars(_quarnel).items()
               if isinstance(obj, type) and "from_path" in vars(obj)}
    assert functions | classes == set(OPENERS_BY_PATH)


def link_to_folder(tmp):
    (tmp / "folder").mkdir()
    (tmp / "a.pdf").symlink_to(tmp / "folder")
    return tmp / "a.pdf"


def fifo(tmp):
    # Nobody writes to it: an open that waited for a writer would hang here.
    os.mkfifo(tmp / "fifo.pdf")
    return tmp / "fifo.pdf"


NOT_REGULAR = "not a regular file (os error 22)"


@pytest.mark.parametrize("name", list(OPENERS_BY_PATH))
@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda tmp: tmp / "missing 'quoted'.pdf", "Failed to open PDF: No such file or directory (os error 2)"),
        (lambda tmp: tmp / "no-dir" / "x.pdf", "Failed to open PDF: No such file or directory (os error 2)"),
        (lambda tmp: tmp, "Failed to mmap PDF: Is a directory (os error 21)"),
        (lambda tmp: link_to_folder(tmp), "Failed to mmap PDF: Is a directory (os error 21)"),
        (fifo, f"Failed to mmap PDF: {NOT_REGULAR}"),
        (lambda tmp: "/dev/null", f"Failed to mmap PDF: {NOT_REGULAR}"),
    ],
    ids=["missing-file", "missing-folder", "directory", "link-to-directory", "fifo", "character-device"],
)
def test_a_path_that_cannot_be_opened_is_named(name, make, reason, tmp_path):
    path = str(make(tmp_path))
    with pytest.raises(ValueError) as info:
        OPENERS_BY_PATH[name](path)
    assert type(info.value) is ValueError
    assert str(info.value) == f"{reason}: {path!r}"


@pytest.mark.parametrize("call", [_quarnel.repair_pdf, _quarnel.PSBaseParser, _quarnel.PSStackParser,
                                  _quarnel.PDFParser])
@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda tmp: str(tmp / "missing.pdf"), "No such file or directory (os error 2)"),
        (lambda tmp: tmp / "missing.pdf", "No such file or directory (os error 2)"),
        (lambda tmp: str(tmp), "Is a directory (os error 21)"),
        (fifo, NOT_REGULAR),
        (lambda tmp: "/dev/null", NOT_REGULAR),
    ],
    ids=["missing-str", "missing-pathlike", "directory", "fifo", "character-device"],
)
def test_a_path_given_as_input_that_names_no_file_is_named(call, make, reason, tmp_path):
    path = make(tmp_path)
    with pytest.raises(TypeError) as info:
        call(path)
    assert str(info.value) == (f"expected bytes-like object, file-like object, or path-like: {reason}: "
                               f"{os.fspath(path)!r}")


# A child in a session of its own (setsid), which has no controlling terminal,
# opens a pseudo-terminal by its path with each opener: each refuses it as it
# refuses /dev/null, and the child still has no controlling terminal after
# (the system would give it the first terminal it opens without O_NOCTTY).
TERMINAL_CHILD = textwrap.dedent(
    """
    import errno, json, os, sys
    import _quarnel

    def controlling_terminal():
        try:
            os.close(os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY))
        except OSError as e:
            return errno.errorcode[e.errno]
        return "a terminal"

    before = controlling_terminal()
    master, slave = os.openpty()
    path = os.ttyname(slave)
    openers = {
        "PDFDocument.from_path": lambda: _quarnel.PDFDocument.from_path(path),
        "extract_text_from_path": lambda: _quarnel.extract_text_from_path(path),
        "extract_pages_from_path": lambda: _quarnel.extract_pages_from_path(path),
        "extract_pages_with_images_from_path":
            lambda: _quarnel.extract_pages_with_images_from_path(path, sys.argv[1]),
    }
    errors = {}
    for name, call in openers.items():
        try:
            call()
            errors[name] = "no error"
        except ValueError as e:
            errors[name] = str(e).replace(repr(path), "<path>")
    print(json.dumps({"before": before, "after": controlling_terminal(), "errors": errors}))
    """
)


def test_a_terminal_named_by_path_is_refused_and_not_made_the_controlling_terminal(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", TERMINAL_CHILD, str(tmp_path / "images")], env=env,
                          capture_output=True, text=True, start_new_session=True, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["before"] == "ENXIO", "the child must start without a controlling terminal"
    assert report["errors"] == {name: f"Failed to mmap PDF: {NOT_REGULAR}: <path>" for name in OPENERS_BY_PATH}
    assert report["after"] == "ENXIO"
    assert not (tmp_path / "images").exists()
