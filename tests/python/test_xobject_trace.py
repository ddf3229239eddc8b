"""The XObject trace: QUARNEL_DEBUG_XOBJ is read on the calling thread at the start of every
call, so a host that sets it (or clears it) between two calls sees the change at the next one."""
import asyncio

import pytest

import _quarnel as q
from pdfbuilder import PdfBuilder

VARIABLE = "QUARNEL_DEBUG_XOBJ"
# What one page interpreter writes for the page below.
TRACE = "Do XObject: Fm\nDo Form XObject: Fm\nDo Form XObject: Fm data len 3\n"
GEOMETRY = {"page_bbox": (0, 0, 200, 200), "mediabox": (0, 0, 200, 200)}


def form_pdf():
    b = PdfBuilder()
    form = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b"q Q")
    contents = b.add_stream("", b"/Fm Do")
    b.add_page("[0 0 200 200]", contents, f"/Resources << /XObject << /Fm {form} 0 R >> >>")
    return b.build()


DATA = form_pdf()


def write_file(tmp_path):
    path = tmp_path / "form.pdf"
    path.write_bytes(DATA)
    return str(path)


def first_page():
    doc = q.PDFDocument(DATA)
    return doc, doc.get_pages()[0]


async def drain(stream):
    return [page async for page in stream]


def tag_page(_tmp_path):
    doc, page = first_page()
    q.TagExtractor(None, _Sink())._process_page(doc, page)


class _Sink:
    def write(self, data):
        return len(data)


# Every way a page gets interpreted from Python.
CALLS = {
    "extract_text": lambda tmp: q.extract_text(DATA),
    "extract_text_from_path": lambda tmp: q.extract_text_from_path(write_file(tmp)),
    "extract_pages": lambda tmp: q.extract_pages(DATA),
    "extract_pages_from_path": lambda tmp: q.extract_pages_from_path(write_file(tmp)),
    "extract_pages_with_images": lambda tmp: q.extract_pages_with_images(DATA, str(tmp / "images")),
    "extract_pages_with_images_from_path": lambda tmp: q.extract_pages_with_images_from_path(
        write_file(tmp), str(tmp / "images")),
    "extract_pages_async": lambda tmp: asyncio.run(drain(q.extract_pages_async(DATA))),
    "process_page": lambda tmp: q.process_page(*first_page()),
    "process_pages": lambda tmp: q.process_pages(first_page()[0]),
    "words": lambda tmp: q._extract_words_for_page_indexed(first_page()[0], 0, GEOMETRY),
    "tables": lambda tmp: q._extract_tables_for_page_indexed(first_page()[0], 0, GEOMETRY),
    "TagExtractor": tag_page,
}


def only_traces(err):
    return err != "" and err == TRACE * (len(err) // len(TRACE))


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_the_variable_counts_from_the_next_call(call, capfd, monkeypatch, tmp_path):
    monkeypatch.delenv(VARIABLE, raising=False)
    call(tmp_path)
    assert capfd.readouterr().err == ""
    monkeypatch.setenv(VARIABLE, "1")
    call(tmp_path)
    err = capfd.readouterr().err
    assert only_traces(err), err
    monkeypatch.delenv(VARIABLE)
    call(tmp_path)
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("value, traced", [("1", True), ("true", False), ("01", False), ("1 ", False), ("", False)])
def test_only_exactly_one_turns_it_on(value, traced, capfd, monkeypatch):
    monkeypatch.setenv(VARIABLE, value)
    q.extract_text(DATA)
    assert capfd.readouterr().err == (TRACE if traced else "")
