"""extract_pages and extract_pages_from_path: arguments, results, errors,
threads, and the cross-check of their characters against extract_text."""
import collections
import json
import os
import subprocess
import sys

import pytest

from _quarnel import (
    LAParams,
    LTChar,
    LTPage,
    LTTextBoxHorizontal,
    LTTextLineHorizontal,
    PDFDocument,
    extract_pages,
    extract_pages_from_path,
    extract_text,
    extract_text_from_path,
    process_page,
    process_pages,
)
from conftest import lock_probe, warm_up_pool
from pdfbuilder import PdfBuilder, ref
from pdfbuilder import text_pages as text_pdf


FOUR = text_pdf([f"page {i}" for i in range(4)])


def texts(pages):
    return [[o.get_text() for o in p if type(o) is LTTextBoxHorizontal] for p in pages]


def test_pages_come_back_laid_out_in_plan_order():
    pages = extract_pages(FOUR)
    assert [type(p) for p in pages] == [LTPage] * 4
    assert [p.pageid for p in pages] == [1, 2, 3, 4]
    assert texts(pages)[2] == ["page 2\n", "right\n"]


@pytest.mark.parametrize(
    "call",
    [
        lambda: extract_pages(FOUR),
        lambda: process_pages(PDFDocument(FOUR)),
        lambda: (lambda doc: [process_page(doc, doc.get_pages()[1])])(PDFDocument(FOUR)),
    ],
    ids=["extract_pages", "process_pages", "process_page"],
)
def test_pages_handed_out_hold_memory_of_their_own_until_dropped(call):
    """The core of the pages a call hands out is kept outside the process heap, and given
    back when the last object made from it is gone."""
    import _quarnel

    before = _quarnel._page_memory_bytes()
    pages = call()
    chars, todo = [], list(pages[0])
    while todo:
        o = todo.pop()
        if isinstance(o, LTChar):
            chars.append(o)
        elif not isinstance(o, str) and hasattr(o, "__iter__"):
            todo.extend(o)
    assert chars and _quarnel._page_memory_bytes() > before
    del pages
    # A character taken from a page keeps the page's core alive.
    assert _quarnel._page_memory_bytes() > before
    del chars, todo, o
    assert _quarnel._page_memory_bytes() == before


# What a process keeps of the memory of dropped pages when nothing will give it back later.
IDLE_RESERVE = 4 << 20

IDLE_MEMORY_CHILD = """
import gc, json, os, sys
case = sys.argv[2]
if case == "one processor":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import _quarnel
from _quarnel import LAParams, PDFDocument, extract_pages, process_page
data = open(sys.argv[1], "rb").read()

def system_mapped():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")

def measure(make):
    gc.collect()
    base = _quarnel._page_memory_mapped_bytes()
    pages = make()
    held, system_held = _quarnel._page_memory_mapped_bytes(), system_mapped()
    del pages
    gc.collect()
    after = _quarnel._page_memory_mapped_bytes()
    return {"base": base, "held": held, "after": after, "unmapped": system_held - system_mapped()}

if case == "one processor":
    report = measure(lambda: extract_pages(data))
elif case == "process_page only":
    doc = PDFDocument(data)
    report = measure(lambda: [process_page(doc, p, laparams=LAParams()) for p in doc.get_pages()])
else:
    extract_pages(data)  # the parent's pool threads live on after it
    gc.collect()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        print(json.dumps(measure(lambda: extract_pages(data))), flush=True)
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))
print(json.dumps(report))
"""


@pytest.mark.parametrize("case", ["one processor", "process_page only", "forked child"])
def test_with_no_pool_thread_dropped_pages_give_their_memory_back_at_once(case, tmp_path):
    """Where no pool thread is left to give the memory of dropped pages back later (a process
    that may use one processor, a host that only calls process_page, a child forked after its
    parent used the pool), no more than a small reserve of it is kept once the call is over:
    dropping the pages unmaps the rest, in the library's count and in the system's."""
    pdf = tmp_path / "pages.pdf"
    # About 10 MiB of pages, well past the reserve.
    pdf.write_bytes(text_pdf([f"page {i} " + "word " * 40 for i in range(200)]))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", IDLE_MEMORY_CHILD, str(pdf), case], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["base"] == 0  # a forked child keeps nothing its parent kept
    assert report["held"] > 2 * IDLE_RESERVE
    assert report["after"] <= IDLE_RESERVE
    assert report["unmapped"] >= report["held"] - IDLE_RESERVE


@pytest.mark.parametrize(
    "kwargs, pageids",
    [
        ({"page_numbers": [3, 1, 1, 12]}, [2, 4]),
        ({"maxpages": 2}, [1, 2]),
        ({"page_numbers": [3, 0, 2], "maxpages": 2}, [1, 3]),
        ({"page_numbers": []}, []),
        ({"password": "", "caching": False}, [1, 2, 3, 4]),
    ],
)
def test_page_selection(kwargs, pageids):
    assert [p.pageid for p in extract_pages(FOUR, **kwargs)] == pageids


def test_layout_parameters_reach_the_analysis():
    # With a huge character margin the two words of a page share one line.
    joined = extract_pages(FOUR, laparams=LAParams(char_margin=100.0))
    assert texts(joined)[0] == ["page 0 right\n"]


def test_equal_rotations_give_equal_pages():
    def shape(pages):
        return [(p.bbox, [o.bbox for o in p]) for p in pages]

    quarter = shape(extract_pages(FOUR, rotation=270))
    assert shape(extract_pages(FOUR, rotation=-90)) == quarter
    assert shape(extract_pages(FOUR, rotation=360)) == shape(extract_pages(FOUR))
    assert quarter != shape(extract_pages(FOUR))


def turned_page(own):
    """A one-page document of one word whose page states /Rotate `own`."""
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    content = b.add_stream("", "BT /F1 12 Tf 72 720 Td (Hello) Tj ET")
    b.add_page("[0 0 612 400]", content, f"/Resources << /Font << /F1 {ref(font)} >> >> /Rotate {own}")
    return b.build()


# A sum of the page's own rotation and `rotation` that is not a multiple of 90
# lays the page out unrotated, its own /Rotate not applied either.
@pytest.mark.parametrize(
    "own, rotation, turn",
    [
        (0, 80, 0),  # not rounded to the nearest quarter turn
        (90, 45, 0),  # the page's own quarter turn dropped too
        (45, 45, 90),  # two halves of a quarter turn make one
        (0, 10**18 + 170, 90),  # the whole number reduced: 360 * k + 90
    ],
)
def test_a_rotation_that_is_not_a_quarter_turn_lays_the_page_out_unrotated(own, rotation, turn):
    def shape(pages):
        return [(p.bbox, [o.bbox for o in p]) for p in pages]

    expected = shape(extract_pages(turned_page(0), rotation=turn))
    assert shape(extract_pages(turned_page(own), rotation=rotation)) == expected
    doc = PDFDocument(turned_page(own))
    assert shape([process_page(doc, doc.get_page(0), LAParams(), rotation=rotation)]) == expected


def test_path_function_matches_bytes(tmp_path):
    path = tmp_path / "four.pdf"
    path.write_bytes(FOUR)
    from_path = extract_pages_from_path(str(path), page_numbers=[1], rotation=90)
    from_bytes = extract_pages(FOUR, page_numbers=[1], rotation=90)
    assert [repr(p) for p in from_path] == [repr(p) for p in from_bytes]
    assert texts(from_path) == texts(from_bytes)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: extract_pages(FOUR, rotation="90"), TypeError, "rotation"),
        (lambda: extract_pages(FOUR, rotation=2**70), OverflowError, None),
        (lambda: extract_pages(FOUR, maxpages=-1), OverflowError, None),
        (lambda: extract_pages(FOUR, page_numbers="12"), TypeError, "page_numbers"),
        (lambda: extract_pages(FOUR, laparams=LAParams(boxes_flow=2.0)), ValueError, "boxes_flow"),
        (lambda: extract_pages(12), TypeError, None),
        (lambda: extract_pages(b"not a pdf at all"), ValueError, "^Failed to parse PDF: "),
        (lambda: extract_pages_from_path("/nonexistent/file.pdf"), ValueError, "^Failed to open PDF: "),
        (lambda: extract_pages_from_path(5), TypeError, "path"),
    ],
)
def test_argument_and_input_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_a_failing_page_fails_the_whole_call():
    from pdfminer.pdfexceptions import PDFNotImplementedError

    data = text_pdf(["a", "b", "c", "d"], broken={2})
    with pytest.raises(PDFNotImplementedError, match="^Unsupported filter: /'NoSuchDecode'$"):
        extract_pages(data)
    assert [p.pageid for p in extract_pages(data, page_numbers=[0, 1, 3])] == [1, 2, 4]


def two_images(first_filter):
    """A page painting two 2 x 2 gray images, Im0 (with `first_filter` in its
    dictionary, its data left raw) and Im1."""
    b = PdfBuilder()
    image = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray"
    first = b.add_stream(f"{image} {first_filter}", "\x00\x40\x80\xff")
    second = b.add_stream(image, "\x00\x40\x80\xff")
    content = b.add_stream("", "q 10 0 0 10 0 0 cm /Im0 Do Q q 10 0 0 10 20 0 cm /Im1 Do Q")
    b.add_page("[0 0 100 100]", content, f"/Resources << /XObject << /Im0 {ref(first)} /Im1 {ref(second)} >> >>")
    return b.build()


def folder_in_the_way(out):
    (out / "page-0000-Im0_1.bmp").mkdir(parents=True)


# An image whose file cannot be made is skipped: the call raises nothing, the
# page keeps both its images, and the other image is written.
@pytest.mark.parametrize(
    "first_filter, prepare, files",
    [
        # Data that is not Flate data: nothing to write, and no number taken.
        ("/Filter /FlateDecode", lambda out: None, ["page-0000-Im1_1.bmp"]),
        # A folder where the file would go.
        ("", folder_in_the_way, ["page-0000-Im0_1.bmp", "page-0000-Im1_2.bmp"]),
    ],
    ids=["cannot-be-decoded", "cannot-be-written"],
)
@pytest.mark.parametrize("from_path", [False, True])
def test_an_image_that_cannot_be_exported_is_skipped_and_the_page_goes_on(first_filter, prepare, files, from_path,
                                                                           tmp_path):
    from _quarnel import extract_pages_with_images, extract_pages_with_images_from_path

    pdf = tmp_path / "two.pdf"
    pdf.write_bytes(two_images(first_filter))
    out = tmp_path / "out"
    prepare(out)
    if from_path:
        (page,) = extract_pages_with_images_from_path(str(pdf), str(out))
    else:
        (page,) = extract_pages_with_images(pdf.read_bytes(), str(out))
    assert [[type(o).__name__ for o in figure] for figure in page] == [["LTImage"], ["LTImage"]]
    assert sorted(os.listdir(out)) == files
    assert (out / files[-1]).is_file()


def test_other_python_threads_run_while_pages_are_laid_out():
    # conftest.lock_probe: another thread does Python work while the main
    # thread is inside extract_pages, which it cannot with the lock held.
    report = lock_probe(
        "from _quarnel import extract_pages\n"
        "from pdfbuilder import text_pages\n"
        "big = text_pages([f'line of page {i}' for i in range(300)])",
        "[[o.get_text() for o in p if hasattr(o, 'get_text')] for p in extract_pages(big)]")
    assert report["probe ran"] == "inside a call"
    assert report["same results"]
    assert len(report["first"]) == 300


def test_no_thread_outlives_the_call():
    # The engine's pool makes its threads at the first calls that need them
    # and keeps them for later calls.
    extract_pages(text_pdf(["w"] * 40))
    warm_up_pool()
    # Threads that end meanwhile (a helper of an earlier test) may go; no new
    # one may stay.
    before = set(os.listdir("/proc/self/task"))
    for _ in range(3):
        extract_pages(text_pdf(["x"] * 40))
        with pytest.raises(Exception, match="NoSuchDecode"):
            extract_pages(text_pdf(["a"] * 30, broken={1}))
        extract_text(FOUR)
        process_pages(PDFDocument(FOUR))
    assert set(os.listdir("/proc/self/task")) - before == set()


FORKED_CHILD = """
import os, sys
from _quarnel import extract_pages, extract_text
data = open(sys.argv[1], "rb").read()
want = (extract_text(data), [p.pageid for p in extract_pages(data)])
pid = os.fork()
if pid == 0:
    # The parent's pool threads do not exist here.
    got = (extract_text(data), [p.pageid for p in extract_pages(data)])
    os._exit(0 if got == want else 3)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def test_a_child_forked_after_a_call_extracts_too(tmp_path):
    # multiprocessing's default on Linux: a worker forked from a process that
    # has already extracted; without the parent's threads it must not hang.
    pdf = tmp_path / "forty.pdf"
    pdf.write_bytes(text_pdf([f"page {i}" for i in range(40)]))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", FORKED_CHILD, str(pdf)], env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")


PINNED_CHILD = """
import os, sys, threading
from _quarnel import extract_pages
data = open(sys.argv[1], "rb").read()
pin = sys.argv[2]
one = {min(os.sched_getaffinity(0))}
go = threading.Event()
made = []

def extract():
    if pin == "extracting thread":
        os.sched_setaffinity(0, one)
    go.wait()
    before = len(os.listdir("/proc/self/task"))
    pages = extract_pages(data)
    made.append(len(os.listdir("/proc/self/task")) - before)
    assert [p.pageid for p in pages] == list(range(1, 41))

if pin == "main thread, then the extracting thread starts":
    os.sched_setaffinity(0, one)  # on Linux: the calling thread only
t = threading.Thread(target=extract)
t.start()
if pin == "main thread, once the extracting thread runs":
    os.sched_setaffinity(0, one)
go.set()
t.join()
print(made[0])
"""


def pool_threads_made(pdf, pin):
    """The threads the first extraction of a fresh process starts, and what
    the process printed on stderr."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", PINNED_CHILD, str(pdf), pin], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return int(done.stdout), done.stderr


@pytest.fixture(scope="module")
def forty_pages(tmp_path_factory):
    pdf = tmp_path_factory.mktemp("pinned") / "forty.pdf"
    pdf.write_bytes(text_pdf([f"page {i}" for i in range(40)]))
    return pdf


@pytest.fixture(scope="module")
def unpinned_pool(forty_pages):
    threads, stderr = pool_threads_made(forty_pages, "nothing")
    assert stderr == ""
    if threads == 0:
        pytest.skip("this process may use one processor: no pool to size")
    return threads


@pytest.mark.parametrize("pin, same_as_unpinned", [
    # Another thread keeps every processor: the pool is sized for the process,
    # and nothing is printed (oneTBB warned that its workers were limited to
    # 0 and gave the call one).
    ("main thread, once the extracting thread runs", True),
    # The union of the threads' masks counts, not the extracting thread's own
    # (its pool threads then share its one processor, as threads it starts
    # inherit its mask).
    ("extracting thread", True),
    # Every thread of the process is confined to one processor, and so would
    # any thread the library started be: the caller does the pages alone.
    ("main thread, then the extracting thread starts", False),
])
def test_a_pinned_thread_does_not_size_the_pool(forty_pages, unpinned_pool, pin, same_as_unpinned):
    threads, stderr = pool_threads_made(forty_pages, pin)
    assert stderr == ""
    assert threads == (unpinned_pool if same_as_unpinned else 0)


# ---- Cross-check on the corpus ------------------------------------------------------


def page_chars(page):
    """The non-white-space characters of every LTChar under the page, through
    boxes, lines and figures."""
    out = collections.Counter()
    stack = list(page)
    while stack:
        obj = stack.pop()
        if type(obj) is LTChar:
            out.update(ch for ch in obj.get_text() if not ch.isspace())
        elif hasattr(obj, "__iter__"):
            stack.extend(obj)
    return out


def test_characters_of_every_corpus_page_match_extract_text(corpus_dir, corpus_passwords):
    passwords = corpus_passwords
    checked = 0
    for pdf in sorted(corpus_dir.glob("*.pdf")):
        password = passwords.get(pdf.name, "")
        try:
            text = extract_text_from_path(str(pdf), password=password)
        except (ValueError, TypeError):
            continue
        pages = extract_pages_from_path(str(pdf), password=password)
        page_texts = text.split("\f")[:-1]
        assert len(page_texts) == len(pages), pdf.name
        for number, (page, page_text) in enumerate(zip(pages, page_texts)):
            expected = collections.Counter(ch for ch in page_text if not ch.isspace())
            assert page_chars(page) == expected, f"{pdf.name} page {number}"
        checked += 1
    assert checked > 0


# ---- process_page and process_pages --------------------------------------------------


def test_process_page_lays_out_only_with_parameters():
    doc = PDFDocument(FOUR)
    page = doc.get_page(2)
    raw = process_page(doc, page)
    assert raw.pageid == 3
    assert {type(o) for o in raw} == {LTChar}
    laid_out = process_page(doc, page, LAParams())
    assert texts([laid_out]) == [["page 2\n", "right\n"]]
    assert [type(next(iter(b))) for b in laid_out] == [LTTextLineHorizontal] * 2
    turned = process_page(doc, page, LAParams(), rotation=90)
    assert turned.bbox != laid_out.bbox


@pytest.mark.parametrize(
    "other",
    [lambda: PDFDocument(text_pdf(["x", "y"])), lambda: PDFDocument(FOUR)],
    ids=["another-file", "another-PDFDocument-of-the-same-file"],
)
def test_process_page_refuses_a_page_of_another_document(other):
    # Laying out the page of `doc` that has the page's index would give the
    # text of another page, unseen.
    four = PDFDocument(FOUR)
    with pytest.raises(ValueError, match="^page is not a page of doc: it was taken from another PDFDocument$"):
        process_page(four, other().get_page(1), LAParams())


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda d, p: process_page(FOUR, p), TypeError, "doc"),
        (lambda d, p: process_page(d, 0), TypeError, "page"),
        (lambda d, p: process_page(d, p, laparams=5), TypeError, "laparams"),
        (lambda d, p: process_page(d, p, rotation=1.5), TypeError, "rotation"),
        (lambda d, p: process_page(d, p, LAParams(boxes_flow=2.0)), ValueError, "boxes_flow"),
        (lambda d, p: process_pages(None), TypeError, "doc"),
    ],
)
def test_process_argument_errors(call, exc, message):
    doc = PDFDocument(FOUR)
    with pytest.raises(exc, match=message):
        call(doc, doc.get_page(0))


def test_process_pages_lays_out_every_page_with_the_defaults():
    from pdfminer.pdfexceptions import PDFNotImplementedError


    pages = process_pages(PDFDocument(FOUR))
    assert [p.pageid for p in pages] == [1, 2, 3, 4]
    assert texts(pages) == texts(extract_pages(FOUR))
    assert texts(process_pages(PDFDocument(FOUR), LAParams(char_margin=100.0)))[0] == ["page 0 right\n"]
    with pytest.raises(PDFNotImplementedError):
        process_pages(PDFDocument(text_pdf(["a", "b"], broken={1})))


def test_concurrent_calls_from_python_threads():
    import threading

    docs = [text_pdf([f"doc {k} page {i}" for i in range(12)]) for k in range(3)]
    expected = [texts(extract_pages(d)) for d in docs]
    out = [None] * 6

    def work(i):
        out[i] = texts(extract_pages(docs[i % 3]))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == [expected[i % 3] for i in range(6)]


def test_pages_sharing_a_font_object_keep_their_own_resource_names():
    # One font object without FontName or BaseFont, named F1 on the first page
    # and F2 on the second: its characters carry the name each page gives it,
    # also when the font is loaded once for the whole document.
    from pdfbuilder import PdfBuilder

    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 >>")
    for name in ("F1", "F2"):
        content = b.add_stream("", f"BT /{name} 12 Tf 72 700 Td (ab) Tj ET".encode())
        b.add_page(contents=content, extra=f"/Resources << /Font << /{name} {font} 0 R >> >>")
    data = b.build()
    for caching in (True, False):
        pages = extract_pages(data, caching=caching)
        names = []
        for page in pages:
            stack, found = list(page), set()
            while stack:
                obj = stack.pop()
                if type(obj).__name__ == "LTChar":
                    found.add(obj.fontname)
                elif hasattr(obj, "__iter__"):
                    stack.extend(obj)
            names.append(sorted(found))
        assert names == [["F1"], ["F2"]]
        assert texts(pages) == [["ab\n"], ["ab\n"]]


def test_a_page_whose_reading_order_is_given_up_still_numbers_its_boxes():
    """A page too crowded for the reading-order grouping (4,000 one-point
    glyphs jittered inside a 4 by 4 point square, all margins 0: over 3,000
    overlapping boxes) is laid out in the order without boxes_flow, and its
    boxes still carry the reading index 0, 1, 2, ... in that order (the XML
    output's textbox ids); they were all -1."""
    import io
    import random
    import re

    from _quarnel import XMLConverter
    from pdfbuilder import PdfBuilder, ref

    rng = random.Random(7)
    glyphs = "".join(f"1 0 0 1 {100 + rng.uniform(0, 4):.3f} {100 + rng.uniform(0, 4):.3f} Tm (a) Tj "
                     for _ in range(4000))
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    b.add_page("[0 0 612 792]", b.add_stream("", f"BT /F1 1 Tf {glyphs}ET", flate=True),
               f"/Resources << /Font << /F1 {ref(font)} >> >>")
    params = LAParams(line_overlap=0, char_margin=0, line_margin=0, word_margin=0, boxes_flow=0.5)
    (page,) = extract_pages(b.build(), laparams=params)
    boxes = [o for o in page if type(o) is LTTextBoxHorizontal]
    assert len(boxes) > 3000
    out = io.BytesIO()
    conv = XMLConverter(None, out)
    conv._receive_layout(page)
    conv.close()
    ids = [int(i) for i in re.findall(rb'<textbox id="(-?\d+)"', out.getvalue())]
    assert ids == list(range(len(boxes)))
