"""repair_pdf: input kinds, what it changes and what it leaves, errors, the lock."""
import io
import threading

import pytest

import _quarnel
from _quarnel import extract_text, repair_pdf
from pdfbuilder import PdfBuilder, ref


def boxed_pdf(mediabox, extra=""):
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    c = b.add_stream("", "BT /F1 12 Tf 72 700 Td (boxed) Tj ET")
    b.add_page(mediabox, c, f"/Resources << /Font << /F1 {ref(font)} >> >> {extra}")
    return b.build()


REVERSED = boxed_pdf("[612 792 0 0]", "/CropBox [600 780 10 20]")
ORDERED = boxed_pdf("[0 0 612 792]", "/CropBox [10 20 600 780]")


def test_docstring_and_registration():
    assert repair_pdf.__doc__.startswith("repair_pdf(data)\n\nRepair a PDF and return the repaired bytes.\n\n")
    names = [n for n in dir(_quarnel) if not n.startswith("__")]
    assert "repair_pdf" in names


def test_reversed_boxes_are_rewritten_in_place():
    out = repair_pdf(REVERSED)
    assert isinstance(out, bytes)
    assert len(out) == len(REVERSED)
    assert b"/MediaBox [0 0 612 792]" in out
    assert b"/CropBox [10 20 600 780]" in out
    # Only the box tokens moved: every other byte is where it was.
    assert [i for i, (a, b) in enumerate(zip(out, REVERSED)) if a != b] == [
        i for i, (a, b) in enumerate(zip(ORDERED, REVERSED)) if a != b
    ]
    assert extract_text(out) == extract_text(ORDERED)


def test_ordered_file_comes_back_unchanged(sample_pdf):
    data = sample_pdf.read_bytes()
    assert repair_pdf(data) == data


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda p: p.read_bytes(), id="bytes"),
        pytest.param(lambda p: bytearray(p.read_bytes()), id="bytearray"),
        pytest.param(lambda p: memoryview(p.read_bytes()), id="memoryview"),
        pytest.param(lambda p: str(p), id="path string"),
        pytest.param(lambda p: p, id="path object"),
        pytest.param(lambda p: io.BytesIO(p.read_bytes()), id="file-like"),
    ],
)
def test_input_kinds_give_the_same_result(tmp_path, make):
    path = tmp_path / "reversed.pdf"
    path.write_bytes(REVERSED)
    assert repair_pdf(make(path)) == repair_pdf(REVERSED)


def test_keyword_argument():
    assert repair_pdf(data=REVERSED) == repair_pdf(REVERSED)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        pytest.param((), {}, id="no data"),
        pytest.param((REVERSED, REVERSED), {}, id="two arguments"),
        pytest.param((), {"pdf": REVERSED}, id="unknown keyword"),
    ],
)
def test_call_errors(args, kwargs):
    with pytest.raises(TypeError):
        repair_pdf(*args, **kwargs)


@pytest.mark.parametrize("data", [object(), 12, None, "/no/such/file.pdf"])
def test_inputs_of_no_accepted_kind(data):
    with pytest.raises(TypeError, match="expected bytes-like object, file-like object, or path-like"):
        repair_pdf(data)


def test_failing_read_raises_its_error():
    class Broken:
        def read(self, *args):
            raise OSError("disk gone")

    with pytest.raises(OSError, match="disk gone"):
        repair_pdf(Broken())


def test_threads_repair_at_once():
    # The repair runs without the interpreter lock; results stay per call.
    big = boxed_pdf("[612 792 0 0]", "/Junk (" + "x" * 2_000_000 + ")")
    results = []

    def work():
        results.append(repair_pdf(big))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 4 and all(r == results[0] for r in results)
    assert b"/MediaBox [0 0 612 792]" in results[0]
