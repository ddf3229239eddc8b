"""Running out of memory in the middle of a page is that page's error: the call raises
ValueError "<context>: decode error: out of memory while processing the page", the process
lives on and its later calls work.

Each row runs a child interpreter with fail_alloc.so preloaded (tests/python/fail_alloc.c):
once armed, every allocation made while a page is being worked on fails, on whichever thread
works on it (a pool thread or the caller's), and so does every allocation a handler of that
failure would make. A handler that allocates ends the child with SIGABRT ("terminate called
after throwing an instance of 'std::bad_alloc'"), as an address-space limit did at random."""
import json
import os
import pathlib
import signal
import subprocess
import sys

import pytest

import _quarnel

# Under AddressSanitizer (its runtime preloaded) the sanitizer's allocator answers every
# allocation before the test allocator could refuse one.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="the sanitizer's allocator comes before the test allocator")

FAIL_ALLOC = pathlib.Path(_quarnel.__file__).resolve().parent.parent / "tests" / "fail_alloc.so"
OUT_OF_MEMORY = "decode error: out of memory while processing the page"

CHILD = """
import asyncio, ctypes, json, sys, tempfile
import _quarnel as q
from pdfbuilder import text_pages

DATA = text_pages([f"page {i} of a book that runs out of memory" for i in range(12)])
GEOMETRY = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}
preloaded = ctypes.CDLL(None)
fail_page_allocations = preloaded.quarnel_test_fail_page_allocations
fail_page_allocations.argtypes = [ctypes.c_int]
failed_allocations = preloaded.quarnel_test_failed_allocations
failed_allocations.restype = ctypes.c_long


async def read_stream():
    return [page async for page in q.extract_pages_async(DATA)]


def first_page():
    doc = q.PDFDocument(DATA)
    return doc, doc.get_pages()[0]


CALLS = {
    "extract_text": lambda: q.extract_text(DATA),
    "extract_pages": lambda: q.extract_pages(DATA),
    "extract_pages_with_images": lambda: q.extract_pages_with_images(DATA, tempfile.mkdtemp()),
    "process_page": lambda: q.process_page(*first_page()),
    "process_pages": lambda: q.process_pages(q.PDFDocument(DATA)),
    "words": lambda: q._extract_words_for_page_indexed(q.PDFDocument(DATA), 3, GEOMETRY),
    "tables": lambda: q._extract_tables_for_page_indexed(q.PDFDocument(DATA), 3, GEOMETRY),
    "extract_pages_async": lambda: asyncio.run(read_stream()),
}

call = CALLS[sys.argv[1]]
fail_page_allocations(1)
try:
    call()
    error = None
except ValueError as e:
    error = str(e)
finally:
    fail_page_allocations(0)
refused = failed_allocations()
# The same call again, now that memory is there: it works, twice over.
again = [call() for _ in range(2)]
print(json.dumps({"error": error, "refused": refused, "again": [len(r) for r in again]}))
"""

# call -> (the context the error carries, what the call gives once memory is there: the
# length of the text, of the page list, of one page's words or tables)
ROWS = {
    "extract_text": ("Failed to extract text", None),
    "extract_pages": ("Failed to extract pages", 12),
    "extract_pages_with_images": ("Failed to extract pages", 12),
    "process_page": ("Failed to process page", None),
    "process_pages": ("Failed to process pages", 12),
    "words": ("Failed to extract words", 10),
    "tables": ("Failed to extract tables", 0),
    "extract_pages_async": ("Failed to extract pages", 12),
}


def run_child(script, *args):
    assert FAIL_ALLOC.is_file(), f"{FAIL_ALLOC} is missing: build the tests"
    # An inherited preload (a sanitizer's runtime, which must come first) stays first.
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD", ""), str(FAIL_ALLOC)]))
    env = dict(os.environ, LD_PRELOAD=preload, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    try:
        return subprocess.run([sys.executable, "-c", script, *args], env=env, capture_output=True, timeout=300)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{args}: the child did not end")


@pytest.mark.parametrize("call", list(ROWS))
def test_a_page_out_of_memory_is_its_calls_value_error_and_the_process_lives_on(call):
    done = run_child(CHILD, call)
    stderr = done.stderr.decode(errors="replace")
    assert done.returncode != -signal.SIGABRT, f"{call}: the child aborted\n{stderr[-3000:]}"
    assert done.returncode == 0, stderr[-3000:]
    outcome = json.loads(done.stdout.decode().splitlines()[-1])
    context, length = ROWS[call]
    assert outcome["refused"] > 0, "no allocation was refused: the page hooks are not called"
    assert outcome["error"] == f"{context}: {OUT_OF_MEMORY}"
    assert outcome["again"][0] == outcome["again"][1]
    if length is not None:
        assert outcome["again"][0] == length
    else:
        assert outcome["again"][0] > 0


# Every allocation of the importing thread fails, the C library's own included, while a call
# throws its first C++ exception on that thread: the C++ runtime's thread-local data that the
# exception needs is made by the C library at a thread's first use, ending the process when
# that finds no memory ("cannot allocate memory for thread-local data"); the import made it.
IMPORTING_THREAD = """
import ctypes
import _quarnel as q
from pdfbuilder import text_pages

doc = q.PDFDocument(text_pages(["a", "b", "c"]))
fail_thread_allocations = ctypes.CDLL(None).quarnel_test_fail_thread_allocations
fail_thread_allocations.argtypes = [ctypes.c_int]
fail_thread_allocations(1)
try:
    doc.get_pages()
    outcome = "no error"
except MemoryError:
    outcome = "MemoryError"
finally:
    fail_thread_allocations(0)
print(outcome, len(doc.get_pages()))
"""


def test_the_importing_threads_first_exception_needs_no_memory():
    done = run_child(IMPORTING_THREAD)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    assert done.stdout.decode().split() == ["MemoryError", "3"]


# A stream whose worker cannot file the page it took (every allocation of the filing fails):
# the pages filed before are handed out, then every later await raises, never the end, which
# would pass for a whole document.
LOST_PAGE = """
import asyncio, ctypes, json
import _quarnel as q
from pdfbuilder import text_pages

DATA = text_pages([f"page {i}" for i in range(40)])
preloaded = ctypes.CDLL(None)
preloaded.quarnel_test_fail_stream_filing.argtypes = [ctypes.c_int]
preloaded.quarnel_test_failed_allocations.restype = ctypes.c_long


async def read():
    s = q.extract_pages_async(DATA)
    got = []
    while len(got) < 45:
        try:
            got.append((await asyncio.wait_for(s.__anext__(), 120)).pageid)
        except StopAsyncIteration:
            got.append("end")
            break
        except ValueError as e:
            got.append(str(e))
    return got


preloaded.quarnel_test_fail_stream_filing(1)
got = asyncio.run(read())
preloaded.quarnel_test_fail_stream_filing(0)
print(json.dumps({"got": got, "refused": preloaded.quarnel_test_failed_allocations()}))
"""


def test_a_stream_that_could_not_file_a_page_raises_at_every_later_await():
    done = run_child(LOST_PAGE)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    outcome = json.loads(done.stdout.decode().splitlines()[-1])
    assert outcome["refused"] > 0, "no allocation was refused: the filing hook is not called"
    got = outcome["got"]
    filed = [p for p in got if isinstance(p, int)]
    assert filed == list(range(1, len(filed) + 1)) and len(filed) < 40
    assert got[len(filed):] == ["page stream task failed: std::bad_alloc"] * (45 - len(filed))
