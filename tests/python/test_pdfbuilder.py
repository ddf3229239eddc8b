"""The test PDF builder (tests/fixtures/pdfbuilder.py) and the committed fixtures it writes."""
import shutil
import subprocess
import zlib

import pytest

import make_pdfs
from pdfbuilder import PdfBuilder, XRefStyle, ref, shift_offsets, truncate_to, with_startxref, without_trailer

QPDF = shutil.which("qpdf")


@pytest.mark.parametrize("name,data", sorted(make_pdfs.builder_fixtures().items()))
def test_committed_fixture_matches_a_fresh_build(name, data):
    committed = make_pdfs.Path(make_pdfs.__file__).parent / "pdfs" / name
    assert committed.read_bytes() == data, f"{name}: run tests/fixtures/make_pdfs.py"


def _variants():
    b = PdfBuilder()
    b.info = b.add("<< /Title (t) >>")
    b.add_text_pages(3, flate=True)
    b.set_page_labels("0 << /S /r >> 2 << /S /D /P (A-) >>")
    yield "table", b.build()
    yield "xref stream", b.build(xref=XRefStyle.STREAM)
    yield "object streams", b.build(xref=XRefStyle.STREAM, object_streams=True, objects_per_stream=2)
    b.new_revision()
    b.add_text_pages(2)
    b.set(b.page_ids[0], f"<< /Type /Page /Parent {ref(b.pages_id)} /MediaBox [0 0 10 10] >>")
    yield "incremental table", b.build()
    yield "incremental with object streams", b.build(xref=XRefStyle.STREAM, object_streams=True)


@pytest.mark.parametrize("label,data", list(_variants()), ids=[v[0] for v in _variants()])
def test_qpdf_finds_no_damage(tmp_path, label, data):
    assert QPDF, "qpdf not installed (scripts/setup.sh installs it)"
    path = tmp_path / "f.pdf"
    path.write_bytes(data)
    r = subprocess.run([QPDF, "--check", str(path)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    pages = subprocess.run([QPDF, "--show-npages", str(path)], capture_output=True, text=True)
    assert int(pages.stdout) == (5 if "incremental" in label else 3)


def test_offsets_point_at_object_headers():
    b = PdfBuilder()
    b.add_text_pages(2)
    data = b.build()
    for objid, off in b.offsets.items():
        assert data[off:].startswith(f"{objid} 0 obj".encode())
    assert data[b.startxrefs[-1] :].startswith(b"xref")


def test_flate_streams_and_lengths():
    b = PdfBuilder()
    s = b.add_stream("/Type /X", b"payload" * 10, flate=True)
    b.root = b.add("<< /Type /Catalog >>")
    data = b.build()
    head = data[b.offsets[s] :]
    length = int(head.split(b"/Length ")[1].split()[0])
    body = head.split(b"stream\n", 1)[1][:length]
    assert zlib.decompress(body) == b"payload" * 10


def test_damage_helpers():
    b = PdfBuilder()
    b.add_text_pages(1)
    data = b.build()
    assert with_startxref(data, "7").rstrip().endswith(b"startxref\n7\n%%EOF")
    shifted = shift_offsets(data, 37)
    assert len(shifted) == len(data) + 37 and shifted.startswith(b"%PDF-1.7\n")
    assert truncate_to(data, 10) == data[:10]
    assert b"trailer" not in without_trailer(data)
