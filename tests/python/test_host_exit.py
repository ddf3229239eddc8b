"""A host program that ends while work of the library is in flight: daemon
threads inside calls (text, pages, words, a failing call, opening documents,
async streams broken off, walked to the end or kept), the main thread ending
at several moments, a fork while the threads work. Each row runs
exit_child.py as a child process, several times; every run must end with
status 0, print nothing and not hang.

QUARNEL_EXIT_REPEAT sets the runs per row (2 by default, so the suite stays
fast; set it to 50 or more to look for a rare failure before a release).
The sanitizer row runs only where QUARNEL_EXIT_SANITIZER_PRELOAD names the
runtime to preload (the exit test of a build with -DQUARNEL_SANITIZE=address
sets it)."""
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from conftest import under_address_sanitizer

HERE = pathlib.Path(__file__).resolve().parent
CHILD = HERE / "exit_child.py"
REPEAT = int(os.environ.get("QUARNEL_EXIT_REPEAT", "2"))
SANITIZER_PRELOAD = os.environ.get("QUARNEL_EXIT_SANITIZER_PRELOAD", "")

SCENARIOS = [
    "text",
    "pages",
    "words",
    "failing",
    "open",
    "async-broken-off",
    "async-walked",
    "async-kept",
    "async-no-thread",
    "async-no-thread-step",
    "fork",
]
# Scenarios whose main thread forks (exit_child.py).
FORKING = {"fork"}
# Scenarios that need refuse_threads.so preloaded (exit_child.py).
NO_THREADS = {"async-no-thread", "async-no-thread-step"}
# Found without importing the module, which a sanitizer build cannot load
# into this process.
REFUSE_THREADS = (
    pathlib.Path(importlib.util.find_spec("_quarnel").origin).resolve().parent.parent / "tests" / "refuse_threads.so"
)
# Seconds the main thread lets the threads work: before most calls started,
# early in the first ones, and well into the work.
DELAYS = [0.0, 0.05, 0.3]


def refusing_threads(environment):
    """`environment` with refuse_threads.so preloaded after what it preloads
    already: a sanitizer's runtime must come first."""
    assert REFUSE_THREADS.is_file(), f"{REFUSE_THREADS} is missing: build the tests"
    preload = " ".join(filter(None, [environment.get("LD_PRELOAD", ""), str(REFUSE_THREADS)]))
    return dict(environment, LD_PRELOAD=preload)


def run_child(scenario, delay, *extra, env=None):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    environment.update(env or {})
    if scenario in NO_THREADS:
        environment = refusing_threads(environment)
    try:
        return subprocess.run(
            [sys.executable, str(CHILD), scenario, str(delay), *extra],
            env=environment,
            capture_output=True,
            timeout=90,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"{scenario} after {delay} s: the process did not end")


def run_script(script, refuse_threads=False):
    """Runs `script` with `python -c` (with refuse_threads.so preloaded when
    asked); it must end with status 0 and print nothing on stderr."""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    if refuse_threads:
        environment = refusing_threads(environment)
    try:
        done = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, timeout=90)
    except subprocess.TimeoutExpired:
        pytest.fail("the process did not end")
    assert (done.returncode, done.stderr.decode(errors="replace")) == (0, "")
    return done


@pytest.mark.parametrize("delay", DELAYS)
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_the_process_ends_cleanly_with_calls_in_flight(scenario, delay):
    if scenario in FORKING and under_address_sanitizer():
        # The sanitizer's allocator (GCC 12's runtime) holds no lock across
        # a fork: a child forked while another thread is inside it waits for
        # that thread's lock for ever (seen in gdb: the child's first
        # allocation in its extraction, 1 run in 6 of `exit_child.py fork
        # 0.3`). The C library's allocator, which takes its locks around
        # the fork, has no such wait.
        pytest.skip("a child forked while other threads allocate can wait for ever on the sanitizer's allocator")
    for _ in range(REPEAT):
        done = run_child(scenario, delay)
        assert (done.returncode, done.stderr.decode(errors="replace")) == (0, "")


# No leak report (the interpreter keeps memory until exit by design), and
# use-after-return detection, which keeps the locals of the module's frames
# on the sanitizer's side stacks instead of the thread's own. Without it, a
# thread that CPython ends inside Python code the module called (every run
# of ended-in-import; the failing scenario when the exit falls on the import
# made for its error) stops the sanitizer with "CHECK failed:
# asan_thread.cpp:371 ((ptr[0] == kCurrentStackFrameMagic))": 30 runs of 30,
# and 14 of 300 of `exit_child.py failing 0.05 --slow-exit 2`; none in 300
# of either with it. The report is false. CPython ends such a thread by
# pthread_exit in its wait for the lock, and the sanitizer does not see the
# forced unwinding that follows: the red zones of the module's frames it
# passes stay marked. The first cleanup on the way out calls
# __asan_handle_no_return, whose sigaltstack call writes the runtime's own
# stack_t where such a dead frame lay; the sanitizer reports that write and
# stops when it finds no frame header there to describe. (Seen in gdb: the
# thread was in PyImport_ImportModule under outside_exception() when
# take_gil ended it; the write came from the cleanup in core_error_to_py and
# fell on the red zones of outside_exception()'s frame, whose header the
# runtime's saved registers had overwritten.) No code of the module reads a
# frame that has ended: with the option such a read would be reported as
# stack-use-after-return.
SANITIZER_OPTIONS = "detect_leaks=0:detect_stack_use_after_return=1"


@pytest.mark.skipif(not SANITIZER_PRELOAD, reason="needs a module built with AddressSanitizer")
@pytest.mark.parametrize(
    "scenario,delay,pages",
    [
        # Calls over a document long enough to be still laying out pages (on
        # the pool's threads, and on the threads of callers that will be
        # parked) when exit() runs the static destructors. (Words come one
        # page per call and async streams are closed by the exit hook:
        # neither has pages in flight by then.)
        ("text", 0.3, 400),
        ("pages", 0.3, 400),
        ("failing", 0.3, 400),
        # Threads laying out their own pages, the interpreter lock given up,
        # as no thread can be started: the exit hook waits for each to end
        # the stream it works for before the interpreter goes.
        ("async-no-thread", 0.3, 400),
        # A thread ended by the interpreter inside the module's call, its
        # frames unwound after the static destructors have run.
        ("ended-in-import", 0.0, 80),
    ],
)
def test_exit_touches_nothing_it_destroyed_under_address_sanitizer(scenario, delay, pages):
    # The exit is slowed down after the static destructors, and the
    # sanitizer reports any read of what they freed.
    for _ in range(REPEAT):
        done = run_child(
            scenario,
            delay,
            "--slow-exit",
            "0.5",
            "--pages",
            str(pages),
            env={"LD_PRELOAD": SANITIZER_PRELOAD, "ASAN_OPTIONS": SANITIZER_OPTIONS},
        )
        assert (done.returncode, done.stderr.decode(errors="replace")) == (0, "")


def test_a_converter_left_open_at_exit_still_flushes_its_file(tmp_path):
    # The converter, and with it the only reference to the file object, goes
    # while the interpreter finalises: its writer lets the file go then (so
    # the file flushes), rather than leaving it to the end of the process.
    out = tmp_path / "text.txt"
    script = textwrap.dedent(
        f"""
        import _quarnel as q
        from pdfbuilder import text_pages
        conv = q.TextConverter(None, open({str(out)!r}, "wb"))
        for page in q.extract_pages(text_pages(["kept until the end"]), laparams=q.LAParams()):
            conv._receive_layout(page)
        """
    )
    run_script(script)
    assert "kept until the end" in out.read_text()


LATE_HANDLER = """
import asyncio
import atexit

from pdfbuilder import text_pages

DATA = text_pages([f"page {i}" for i in range(30)])
BROKEN = text_pages([f"page {i}" for i in range(5)], broken={2})


async def read(stream):
    return [page.pageid async for page in stream]


async def first_then_close(stream):
    page = await stream.__anext__()
    await stream.aclose()
    return [page.pageid, await read(stream)]


async def broken_off(stream):
    async for page in stream:
        break
    return page.pageid


def outcome(run):
    try:
        return run()
    except Exception as e:
        return type(e).__name__


def late():
    # Runs after the module's exit hook: registered before the import.
    print("async", len(asyncio.run(read(q.extract_pages_async(DATA)))))
    print("async maxpages", asyncio.run(read(q.extract_pages_async(DATA, maxpages=3))))
    print("async failing", outcome(lambda: asyncio.run(read(q.extract_pages_async(BROKEN)))))
    print("async closed", asyncio.run(first_then_close(q.extract_pages_async(DATA))))
    print("async broken off", asyncio.run(broken_off(q.extract_pages_async(DATA))))
    print("async opened before the exit", outcome(lambda: asyncio.run(read(EARLY))))
    print("text", q.extract_text(DATA).count("\\f"))
    print("pages", len(q.extract_pages(DATA)))
    print("process_pages", len(q.process_pages(q.PDFDocument(DATA))))


atexit.register(late)

import _quarnel as q  # noqa: E402

EARLY = q.extract_pages_async(DATA)
"""


def test_a_late_exit_handler_gets_every_page():
    # An exit handler that runs after the module's exit hook gets the pages
    # of an async stream it opens (the stream has no worker then: each
    # await takes its page itself), and its synchronous calls work. A
    # stream the exit hook closed raises instead of ending as if complete.
    done = run_script(LATE_HANDLER)
    assert done.stdout.decode().splitlines() == [
        "async 30",
        "async maxpages [1, 2, 3]",
        "async failing ValueError",
        "async closed [1, []]",
        "async broken off 1",
        "async opened before the exit RuntimeError",
        "text 30",
        "pages 30",
        "process_pages 30",
    ]


# The rest of a stream, read by a late exit handler: the page ids and how
# the reading ended.
READ_REST = """
async def rest(stream):
    got = []
    try:
        async for page in stream:
            got.append(page.pageid)
    except RuntimeError:
        return got, "RuntimeError"
    return got, "end"
"""

PARTLY_READ = """
import asyncio
import atexit
import json

from pdfbuilder import text_pages

SIZES = [4, 7, 12, 40]
DATA = text_pages([f"page {i}" for i in range(40)])


async def take(stream, n):
    return [(await stream.__anext__()).pageid for _ in range(n)]


""" + READ_REST + """

def late():
    # Runs after the module's exit hook: registered before the import.
    print(json.dumps([asyncio.run(rest(stream)) for stream in STREAMS]))


atexit.register(late)

import _quarnel as q  # noqa: E402

STREAMS = [q.extract_pages_async(DATA, maxpages=n) for n in SIZES]
for stream in STREAMS:
    assert asyncio.run(take(stream, 2)) == [1, 2]
"""


def test_a_stream_partly_read_before_the_exit_gives_a_late_handler_the_rest():
    # A stream read for two pages, then read on by an exit handler that runs
    # after the module's exit hook: the handler gets every remaining page
    # when the read-ahead had made them all before the exit (the short
    # documents, nearly always), else the pages made, in order, then the
    # RuntimeError of a stream the exit cut short; never fewer pages with a
    # plain end.
    for _ in range(REPEAT):
        done = run_script(PARTLY_READ)
        outcomes = json.loads(done.stdout)
        for maxpages, (pages, ending) in zip([4, 7, 12, 40], outcomes):
            remaining = list(range(3, maxpages + 1))
            if ending == "end":
                assert pages == remaining, maxpages
            else:
                assert (ending, pages) == ("RuntimeError", remaining[: len(pages)]), maxpages
        # The last document is longer than the read-ahead: the exit cuts it.
        assert outcomes[-1][1] == "RuntimeError"


FORKED_BY_A_LATE_HANDLER = """
import asyncio
import atexit
import json
import os

from pdfbuilder import text_pages

SIZES = [4, 40]
DATA = text_pages([f"page {i}" for i in range(40)])


async def take(stream, n):
    return [(await stream.__anext__()).pageid for _ in range(n)]


""" + READ_REST + """

def late():
    # Runs after the module's exit hook: registered before the import. The
    # child reads the streams first, then the parent, which has the same
    # streams as they were at the fork.
    pid = os.fork()
    if pid == 0:
        print(json.dumps([asyncio.run(rest(stream)) for stream in STREAMS]), flush=True)
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    assert status == 0, status
    print(json.dumps([asyncio.run(rest(stream)) for stream in STREAMS]))


atexit.register(late)

import _quarnel as q  # noqa: E402

STREAMS = [q.extract_pages_async(DATA, maxpages=n) for n in SIZES]
for stream in STREAMS:
    assert asyncio.run(take(stream, 2)) == [1, 2]
"""


def test_a_child_forked_by_a_late_handler_reads_what_the_exit_left():
    # The exit closed the streams (the short one's end filed, as nearly
    # always, or not yet) or cut them short (the long one, longer than the
    # read-ahead): a child forked by a later exit handler reads their filed
    # pages, then the RuntimeError of a stream cut short; never fewer pages
    # with a plain end. It reads what the parent reads after it.
    for _ in range(REPEAT):
        done = run_script(FORKED_BY_A_LATE_HANDLER)
        child, parent = map(json.loads, done.stdout.decode().splitlines())
        assert child == parent
        for maxpages, (pages, ending) in zip([4, 40], child):
            remaining = list(range(3, maxpages + 1))
            if ending == "end":
                assert pages == remaining, maxpages
            else:
                assert (ending, pages) == ("RuntimeError", remaining[: len(pages)]), maxpages
        assert child[-1][1] == "RuntimeError"


PAGE_IN_FLIGHT = """
import asyncio
import atexit
import json

from pdfbuilder import text_pages

# The second page takes far longer to lay out than the rest of this program
# takes to reach the exit.
HEAVY = " ".join(f"w{i}" for i in range(150000))
DATA = text_pages(["first", HEAVY] + [f"page {i}" for i in range(3, 31)])


async def first(stream):
    return (await stream.__anext__()).pageid


""" + READ_REST + """

def late():
    # Runs after the module's exit hook: registered before the import.
    print(json.dumps(asyncio.run(rest(STREAM))))


atexit.register(late)

import _quarnel as q  # noqa: E402

STREAM = q.extract_pages_async(DATA)
assert asyncio.run(first(STREAM)) == 1
"""


def test_a_late_handler_gets_the_page_being_made_when_the_exit_came():
    # The stream's worker files page 1 and, in the same hold of the
    # stream's lock, takes on page 2: once page 1 has been handed out, the
    # worker is on page 2, whatever the machine's load, and the exit that
    # comes next lets it finish that page. It files the page as the exit
    # closed the stream, and a later exit handler gets it first.
    done = run_script(PAGE_IN_FLIGHT)
    pages, ending = json.loads(done.stdout)
    assert pages[:1] == [2]
    assert pages == list(range(2, 2 + len(pages)))
    assert ending == ("end" if pages[-1:] == [30] else "RuntimeError")


DAEMON_IN_FLIGHT = """
import asyncio
import atexit
import ctypes
import json
import threading

from pdfbuilder import text_pages

HEAVY = " ".join(f"w{i}" for i in range(150000))
DATA = text_pages(["first", HEAVY] + [f"page {i}" for i in range(3, 31)])


""" + READ_REST + """

def late():
    # Runs after the module's exit hook: registered before the import.
    print(json.dumps(asyncio.run(rest(STREAM))))


atexit.register(late)

import _quarnel as q  # noqa: E402

q.extract_text(DATA, maxpages=1)  # the pool, made while threads can start
STREAM = q.extract_pages_async(DATA)
ready = threading.Event()
taking = threading.Event()


def reader():
    async def read():
        await STREAM.__anext__()
        taking.set()
        # Page 2: laid out by the stream's worker, or on this thread when
        # no thread can be started.
        await STREAM.__anext__()

    ready.wait()
    asyncio.run(read())


threading.Thread(target=reader, daemon=True).start()
REFUSE
ready.set()
taking.wait()
"""


@pytest.mark.parametrize("threads", ["a worker", "no thread to start"])
def test_a_late_handler_gets_the_page_being_made_for_a_daemon_thread(threads):
    # A daemon thread awaits page 2 in its own loop when the exit comes.
    # With a worker, the worker is on page 2 once page 1 came (see above);
    # without one, the daemon thread lays the page out itself, the
    # interpreter lock given up, and the exit hook waits for it as for a
    # worker (should the exit come before it begins, the page is never
    # made). The page goes to a later exit handler, then the error of a
    # stream cut short; the daemon thread's future stays pending (that
    # thread is parked, its loop never runs again) and takes nothing.
    # Never a hang: neither a thread the hook did not wait for, nor a page
    # handed on to a loop that will not run.
    refuse, made = "", ([2],)
    if threads == "no thread to start":
        refuse = "ctypes.CDLL(None).quarnel_test_allow_threads(ctypes.c_long(0))"
        made = ([], [2])
    for _ in range(REPEAT):
        done = run_script(DAEMON_IN_FLIGHT.replace("REFUSE", refuse), refuse_threads=bool(refuse))
        pages, ending = json.loads(done.stdout)
        assert pages in made and ending == "RuntimeError", (pages, ending)
