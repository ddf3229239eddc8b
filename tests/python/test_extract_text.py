"""extract_text and extract_text_from_path: arguments, input kinds, errors, threads."""
import io
import mmap
import pathlib
import threading

import pytest

import _quarnel
from _quarnel import LAParams, extract_text, extract_text_from_path
from conftest import lock_probe
from pdfbuilder import PdfBuilder, ref, shift_entries

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
ENCRYPTED = FIXTURES / "encrypted"


def text_pdf(texts):
    """One page per text; an empty text gives a page without text."""
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for t in texts:
        content = f"BT /F1 12 Tf 72 700 Td ({t}) Tj ET" if t else "0 0 10 10 re f"
        c = b.add_stream("", content, flate=True)
        b.add_page("[0 0 612 792]", c, f"/Resources << /Font << /F1 {ref(font)} >> >>")
    return b.build()


TWO = text_pdf(["first page", "second page"])
TWO_TEXT = "first page\n\n\fsecond page\n\n\f"


def test_sample_document(sample_pdf):
    text = extract_text_from_path(str(sample_pdf))
    assert text.count("\f") == 2
    assert text.startswith("quarnel sample document\n")
    assert "The end." in text
    assert extract_text(sample_pdf.read_bytes()) == text


def test_docstrings():
    # The text signature with its defaults as Python source, then the summary
    # and the arguments (test_module.py checks every function's).
    assert extract_text.__doc__.startswith(
        'extract_text(data, password="", page_numbers=None, maxpages=0, caching=True, laparams=None)\n\n'
        "Extract text from PDF bytes.\n\n"
    )
    assert extract_text_from_path.__doc__.startswith(
        'extract_text_from_path(path, password="", page_numbers=None, maxpages=0, caching=True, laparams=None)\n\n'
        "Extract text from a PDF file path using memory-mapped I/O.\n\n"
    )


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, TWO_TEXT),
        ({"page_numbers": []}, ""),
        ({"page_numbers": [5]}, ""),
        ({"page_numbers": [1]}, "second page\n\n\f"),
        ({"page_numbers": (1, 0, 1)}, TWO_TEXT),
        ({"page_numbers": range(1, 2)}, "second page\n\n\f"),
        ({"maxpages": 1}, "first page\n\n\f"),
        ({"caching": False}, TWO_TEXT),
        ({"laparams": LAParams(boxes_flow=None)}, TWO_TEXT),
        ({"password": "ignored for plain files"}, TWO_TEXT),
    ],
)
def test_arguments(kwargs, expected):
    assert extract_text(TWO, **kwargs) == expected


def test_pages_without_text_give_form_feeds():
    assert extract_text(text_pdf(["", "", ""])) == "\f\f\f"


@pytest.mark.parametrize(
    "make",
    [
        lambda d: d,
        lambda d: bytearray(d),
        lambda d: memoryview(d),
        lambda d: memoryview(bytearray(d)),
        lambda d: memoryview(d)[::1],
    ],
    ids=["bytes", "bytearray", "memoryview-of-bytes", "memoryview-of-bytearray", "slice"],
)
def test_bytes_like_inputs(make):
    assert extract_text(make(TWO)) == TWO_TEXT


def test_non_contiguous_buffer_is_gathered():
    doubled = bytes(b for pair in zip(TWO, TWO) for b in pair)
    assert extract_text(memoryview(doubled)[::2]) == TWO_TEXT


def test_read_only_mmap(tmp_path):
    f = tmp_path / "two.pdf"
    f.write_bytes(TWO)
    with open(f, "rb") as fh, mmap.mmap(fh.fileno(), 0, access=mmap.ACCESS_READ) as mm:
        assert extract_text(mm) == TWO_TEXT


def test_path_function(tmp_path):
    f = tmp_path / "two.pdf"
    f.write_bytes(TWO)
    assert extract_text_from_path(str(f)) == TWO_TEXT
    assert extract_text_from_path(str(f), "", [1], 0, True, None) == "second page\n\n\f"


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: extract_text(TWO, page_numbers="0"), TypeError, "argument 'page_numbers': Can't extract `str` to `Vec`"),
        (lambda: extract_text(TWO, page_numbers=5), TypeError,
         "argument 'page_numbers': 'int' object cannot be converted to 'Iterable'"),
        (lambda: extract_text(TWO, page_numbers=[0, "1"]), TypeError, "argument 'page_numbers': "),
        (lambda: extract_text(TWO, password=1), TypeError, "argument 'password': "),
        (lambda: extract_text(TWO, maxpages="1"), TypeError, "argument 'maxpages': "),
        (lambda: extract_text(TWO, maxpages=1.0), TypeError, "argument 'maxpages': "),
        (lambda: extract_text(TWO, caching=1), TypeError, "argument 'caching': "),
        (lambda: extract_text(TWO, laparams={}), TypeError, "argument 'laparams': "),
        (lambda: extract_text_from_path(1), TypeError, "argument 'path': "),
        (lambda: extract_text("/some/file.pdf"), TypeError, "data must be a bytes-like object"),
        (lambda: extract_text(12), TypeError, "data must be a bytes-like object"),
        (lambda: extract_text(b"not a pdf at all"), ValueError, "Failed to parse PDF: "),
        (lambda: extract_text(TWO, maxpages=-1), OverflowError, ""),
        (lambda: extract_text(TWO, page_numbers=[-1]), ValueError,
         "argument 'page_numbers': a page index must be 0 or more, got -1"),
        (lambda: extract_text(TWO, page_numbers=[1 << 64]), OverflowError, ""),
        (lambda: extract_text(TWO, maxpages=1 << 70), OverflowError, ""),
        (lambda: extract_text_from_path("/nonexistent/dir/x.pdf"), ValueError,
         "Failed to open PDF: No such file or directory"),
        (lambda: extract_text_from_path("/"), ValueError, "Failed to mmap PDF: "),
    ],
)
def test_argument_and_input_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value).startswith(message)
    if message.startswith("argument ") and exc is TypeError:
        # A wrapped conversion error keeps the conversion's own as its cause.
        assert info.value.__cause__ is not None


# ---- page_numbers of every whole-document function ------------------------------------

THREE = text_pdf(["one", "two", "three"])


def page_ids(call, page_numbers, tmp_path):
    path = tmp_path / "three.pdf"
    path.write_bytes(THREE)
    return CALLS[call](THREE, str(path), page_numbers)


def async_pages(data, page_numbers):
    import asyncio

    async def read():
        return [p async for p in _quarnel.extract_pages_async(data, page_numbers=page_numbers)]

    return asyncio.run(read())


def texts_to_ids(text):
    return [["one", "two", "three"].index(t.strip()) + 1 for t in text.split("\f")[:-1]]


CALLS = {
    "extract_text": lambda d, p, n: texts_to_ids(extract_text(d, page_numbers=n)),
    "extract_text_from_path": lambda d, p, n: texts_to_ids(extract_text_from_path(p, page_numbers=n)),
    "extract_pages": lambda d, p, n: [x.pageid for x in _quarnel.extract_pages(d, page_numbers=n)],
    "extract_pages_from_path": lambda d, p, n: [x.pageid for x in _quarnel.extract_pages_from_path(p, page_numbers=n)],
    "extract_pages_with_images": lambda d, p, n: [
        x.pageid for x in _quarnel.extract_pages_with_images(d, str(pathlib.Path(p).parent), page_numbers=n)],
    "extract_pages_with_images_from_path": lambda d, p, n: [
        x.pageid for x in _quarnel.extract_pages_with_images_from_path(p, str(pathlib.Path(p).parent),
                                                                      page_numbers=n)],
    "extract_pages_async": lambda d, p, n: [x.pageid for x in async_pages(d, n)],
}


def counting_up(*items):
    yield from items


class OnlyIterable:
    """Iterable and nothing else: no length, no indexing."""

    def __iter__(self):
        return iter([2, 0])


# Any iterable gives the pages of the list of its items.
@pytest.mark.parametrize(
    "make, pages",
    [
        (lambda: [2, 0, 2], [1, 3]),
        (lambda: (1,), [2]),
        (lambda: {1}, [2]),
        (lambda: frozenset({0, 2}), [1, 3]),
        (lambda: range(1, 3), [2, 3]),
        (lambda: {2: "x", 0: "y"}.keys(), [1, 3]),
        (lambda: {1: "x"}, [2]),
        (lambda: counting_up(2, 7), [3]),
        (lambda: iter([0]), [1]),
        (lambda: OnlyIterable(), [1, 3]),
        (lambda: set(), []),
        (lambda: [True], [2]),
        # A sequence of byte values, as it always was.
        (lambda: b"\x02\x00", [1, 3]),
        (lambda: bytearray(b"\x01"), [2]),
    ],
    ids=["list", "tuple", "set", "frozenset", "range", "dict-keys", "dict", "generator", "iterator",
         "iterable-class", "empty-set", "bool", "bytes", "bytearray"],
)
@pytest.mark.parametrize("call", list(CALLS))
def test_page_numbers_as_any_iterable(call, make, pages, tmp_path):
    assert page_ids(call, make(), tmp_path) == pages


def failing_generator():
    yield 0
    raise LookupError("no more pages")


@pytest.mark.parametrize(
    "make, exc, text",
    [
        (lambda: "01", TypeError, "argument 'page_numbers': Can't extract `str` to `Vec`"),
        (lambda: 3, TypeError, "argument 'page_numbers': 'int' object cannot be converted to 'Iterable'"),
        (lambda: {0, -1}, ValueError, "argument 'page_numbers': a page index must be 0 or more, got -1"),
        (lambda: (i - 1 for i in range(3)), ValueError,
         "argument 'page_numbers': a page index must be 0 or more, got -1"),
        (lambda: [0.0], TypeError, "argument 'page_numbers': 'float' object cannot be interpreted as an integer"),
        (failing_generator, LookupError, "no more pages"),
    ],
    ids=["str", "int", "set-with-negative", "generator-with-negative", "float",
         "generator-raising"],
)
@pytest.mark.parametrize("call", list(CALLS))
def test_page_numbers_refused(call, make, exc, text, tmp_path):
    with pytest.raises(exc) as info:
        page_ids(call, make(), tmp_path)
    assert type(info.value) is exc
    assert str(info.value) == text


def test_unknown_keyword_is_refused_before_opening():
    with pytest.raises(TypeError):
        extract_text(b"not a pdf", maxpage=1)
    with pytest.raises(TypeError):
        extract_text()


def test_bad_boxes_flow_is_refused_before_the_document_is_opened():
    with pytest.raises(ValueError, match="^boxes_flow should be"):
        extract_text(b"not a pdf", laparams=LAParams(boxes_flow=3.0))


def test_bad_boxes_flow_is_refused_after_the_file_is_opened(tmp_path):
    with pytest.raises(ValueError, match="^Failed to open PDF"):
        extract_text_from_path(str(tmp_path / "missing.pdf"), laparams=LAParams(boxes_flow=3.0))


def test_bytearray_is_copied():
    data = bytearray(TWO)
    assert extract_text(data) == TWO_TEXT
    data[:] = b"x" * len(data)  # resizing would fail if a buffer were still held


def test_bytes_input_is_released_after_the_call():
    import sys

    data = bytes(TWO)
    before = sys.getrefcount(data)
    extract_text(data)
    assert sys.getrefcount(data) == before


def test_growing_a_bytearray_after_the_call_works():
    data = bytearray(TWO)
    extract_text(memoryview(data))
    data.extend(b"more")  # no export left behind


ENCRYPTED_CASES = [
    ("r2_rc4_40.pdf", "user2", "owner2"),
    ("r3_rc4_128.pdf", "user3", "owner3"),
    ("r4_rc4_128.pdf", "user4", "owner4"),
    ("r4_aes128.pdf", "user4a", "owner4a"),
    ("r4_aes128_objstm.pdf", "user4o", "owner4o"),
    ("r5_aes256.pdf", "user5", "owner5"),
    ("r6_aes256.pdf", "p\u00e4ssw\u00f6rd", "owner6"),
    ("r6_aes256_empty_user.pdf", "", "owner6e"),
]


@pytest.mark.parametrize("name, user, owner", ENCRYPTED_CASES)
def test_encrypted_files(name, user, owner):
    path = ENCRYPTED / name
    plain = extract_text_from_path(str(ENCRYPTED / "plain.pdf"))
    assert plain.strip()
    assert extract_text_from_path(str(path), password=user) == plain
    assert extract_text_from_path(str(path), password=owner) == plain
    assert extract_text(path.read_bytes(), user) == plain
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        extract_text_from_path(str(path), password="definitely wrong")


def test_other_python_threads_run_while_text_is_extracted():
    # conftest.lock_probe: another thread does Python work while the main
    # thread is inside extract_text, which it cannot with the lock held.
    report = lock_probe(
        "from _quarnel import extract_text\n"
        "from pdfbuilder import text_pages\n"
        "big = text_pages([f'line of page {i}' for i in range(400)])",
        "extract_text(big)")
    assert report["probe ran"] == "inside a call"
    assert report["same results"]
    assert report["first"].count("\f") == 400


def test_concurrent_calls_from_python_threads():
    docs = [text_pdf([f"doc {k} page {i}" for i in range(20)]) for k in range(4)]
    expected = [extract_text(d) for d in docs]
    out = [None] * 8
    errors = []

    def work(i):
        try:
            out[i] = extract_text(docs[i % 4])
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert out == [expected[i % 4] for i in range(8)]


def test_corpus_files_return_text_or_raise(corpus_dir, corpus_passwords):
    import subprocess
    import sys

    passwords = corpus_passwords
    for pdf in sorted(corpus_dir.glob("*.pdf")):
        code = (
            "import sys, _quarnel\n"
            "try:\n"
            "    t = _quarnel.extract_text_from_path(sys.argv[1], password=sys.argv[2])\n"
            "    assert isinstance(t, str)\n"
            "except (ValueError, TypeError) as e:\n"
            "    pass\n"
        )
        r = subprocess.run([sys.executable, "-c", code, str(pdf), passwords.get(pdf.name, "")], timeout=120)
        assert r.returncode == 0, pdf.name


# Simple Type 1 fonts without a named base encoding read their glyph names from the embedded program
# (tests/fixtures/make_font_programs.py): codes 12, 34 and 0 are fi, quotedblright and minus there,
# but nothing, a straight quote and nothing in StandardEncoding, which stays for every other font.
FROM_PROGRAM = "\ufb01lled \u201dquote\u201d \u2212\n\n\f"
STANDARD = '(cid:12)lled "quote" (cid:0)\n\n\f'


@pytest.mark.parametrize(
    "name, expected",
    [
        ("type1_builtin.pdf", FROM_PROGRAM),
        ("compact_builtin.pdf", FROM_PROGRAM),
        ("type1_differences.pdf", FROM_PROGRAM.replace("\u201d", "\u201c")),
        ("type1_base_named.pdf", STANDARD),
        ("type1_truncated.pdf", STANDARD),
        ("compact_garbage.pdf", STANDARD),
    ],
)
def test_glyph_names_from_embedded_font_programs(name, expected):
    assert extract_text_from_path(str(FIXTURES / "fonts" / name)) == expected


# Tables whose entries point to the wrong bytes while "startxref" stays right: the text is the
# intact file's (the objects are found where their own headers stand).
@pytest.mark.parametrize("delta", [13, -13, 1, -1])
def test_shifted_table_entries_give_the_intact_text(delta):
    assert extract_text(shift_entries(TWO, delta)) == TWO_TEXT


# A ToUnicode CMap as Microsoft Print to PDF writes it, all on one line, the same CMap with an entry
# per line as most producers write it, and with a line break after every token: the text is the
# same.
ONE_LINE_TOUNICODE = (
    b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
    b"/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def 1 "
    b"begincodespacerange <0000> <FFFF> endcodespacerange 4 beginbfchar <0061> <004D> <0093> <0054> "
    b"<0003> <0020> <0044> <0061> endbfchar 1 beginbfrange <0010> <0012> [<0062> <0063> <0064>] endbfrange "
    b"endcmap CMapName currentdict /CMap defineresource pop end end"
)
ENTRY_PER_LINE_TOUNICODE = b"\n".join([
    b"/CIDInit /ProcSet findresource begin", b"12 dict begin", b"begincmap",
    b"/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
    b"/CMapName /Adobe-Identity-UCS def", b"/CMapType 2 def",
    b"1 begincodespacerange", b"<0000> <FFFF>", b"endcodespacerange",
    b"4 beginbfchar", b"<0061> <004D>", b"<0093> <0054>", b"<0003> <0020>", b"<0044> <0061>", b"endbfchar",
    b"1 beginbfrange", b"<0010> <0012> [<0062> <0063> <0064>]", b"endbfrange",
    b"endcmap", b"CMapName currentdict /CMap defineresource pop", b"end", b"end",
])


def cid_font_pdf(tounicode):
    b = PdfBuilder()
    cmap = b.add_stream("", tounicode)
    cid_font = b.add(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Printed /DW 500 "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>"
    )
    font = b.add(
        f"<< /Type /Font /Subtype /Type0 /BaseFont /Printed /Encoding /Identity-H "
        f"/DescendantFonts [{ref(cid_font)}] /ToUnicode {ref(cmap)} >>"
    )
    content = b.add_stream("", b"BT /F1 12 Tf 72 720 Td <00610093000300440010001100120013> Tj ET")
    b.add_page("[0 0 612 792]", content, f"/Resources << /Font << /F1 {ref(font)} >> >>")
    return b.build()


@pytest.mark.parametrize(
    "tounicode",
    [
        ONE_LINE_TOUNICODE,
        ENTRY_PER_LINE_TOUNICODE,
        ONE_LINE_TOUNICODE.replace(b" ", b"\n"),
        ONE_LINE_TOUNICODE.replace(b" ", b"\r\n"),
    ],
    ids=["one line", "an entry per line", "a token per line", "a token per CRLF line"],
)
def test_tounicode_cmap_reads_the_same_wherever_lines_end(tounicode):
    assert extract_text(cid_font_pdf(tounicode)) == "MT abcd(cid:19)\n\n\f"
