"""extract_pages_async: the pages an asyncio program awaits, the stream's end
and errors, overlapping and cancelled awaits, early exits, and threads that
end with the stream (or with the interpreter)."""
import asyncio
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import time

import pytest

import _quarnel
from _quarnel import LAParams, LTPage, extract_pages, extract_pages_async
from conftest import under_address_sanitizer, warm_up_pool
from pdfbuilder import text_pages as text_pdf


SIX = text_pdf([f"page {i}" for i in range(6)])
MANY = text_pdf([f"line of page {i}" for i in range(300)])


def shape(pages):
    return [(p.pageid, p.bbox, [(type(o).__name__, o.bbox) for o in p]) for p in pages]


async def collect(stream):
    return [p async for p in stream]


def thread_count():
    return len(os.listdir("/proc/self/task"))


def threads_after_warm_up():
    """The thread count once the engine's pool has made its threads (at the
    first calls that need them; they serve every later call)."""
    extract_pages(SIX)
    warm_up_pool()
    return thread_count()


def wait_for_threads(count, limit=30.0):
    """Polls until the process has no more than `count` threads (a worker
    of an earlier test may still have been ending when `count` was taken);
    an upper bound for a hang, not a speed goal."""
    end = time.monotonic() + limit
    while thread_count() > count and time.monotonic() < end:
        time.sleep(0.01)
    return thread_count()


# ---- Pages ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs",
    [
        {},
        {"page_numbers": [4, 1, 1, 9]},
        {"maxpages": 2},
        {"laparams": LAParams(char_margin=100.0), "caching": False},
    ],
)
def test_same_pages_as_the_synchronous_extraction(kwargs):
    pages = asyncio.run(collect(extract_pages_async(SIX, **kwargs)))
    assert all(type(p) is LTPage for p in pages)
    assert shape(pages) == shape(extract_pages(SIX, **kwargs))


def test_corpus_documents_give_the_synchronous_pages(corpus_dir, corpus_passwords):
    checked = 0
    for path in sorted(corpus_dir.glob("*.pdf")):
        data = path.read_bytes()
        password = corpus_passwords.get(path.name, "")
        try:
            expected = extract_pages(data, password=password, maxpages=8)
        except Exception:
            continue
        if len(expected) < 2:
            continue
        got = asyncio.run(collect(extract_pages_async(data, password=password, maxpages=8)))
        assert shape(got) == shape(expected), path.name
        checked += 1
        if checked == 5:
            break
    assert checked == 5


def test_the_stream_is_its_own_async_iterator_and_no_module_attribute():
    async def main():
        s = extract_pages_async(SIX)
        assert s.__aiter__() is s
        with pytest.raises(TypeError):
            type(s)()
        await s.aclose()

    asyncio.run(main())
    assert not hasattr(_quarnel, "AsyncPageStream")


def test_registered_between_the_layout_classes_and_the_synchronous_functions():
    names = list(vars(_quarnel))
    assert names.index("LTPage") < names.index("extract_pages_async") < names.index("extract_text")
    assert extract_pages_async.__doc__.startswith(
        'extract_pages_async(data, password="", page_numbers=None, maxpages=0, caching=True, laparams=None)\n\n'
        "Extract pages asynchronously from PDF bytes.\n\n"
    )


# ---- End, close and errors ----------------------------------------------------------


def test_empty_selection_ends_at_the_first_await():
    async def main():
        s = extract_pages_async(SIX, page_numbers=[])
        with pytest.raises(StopAsyncIteration):
            await s.__anext__()

    asyncio.run(main())


def test_failing_page_raises_once_then_the_stream_ends():
    async def main():
        s = extract_pages_async(text_pdf(["a", "b", "c", "d"], broken={2}))
        got = [(await s.__anext__()).pageid, (await s.__anext__()).pageid]
        with pytest.raises(ValueError, match="^Failed to extract pages: .*NoSuchDecode"):
            await s.__anext__()
        for _ in range(2):
            with pytest.raises(StopAsyncIteration):
                await s.__anext__()
        return got

    assert asyncio.run(main()) == [1, 2]


def test_close_is_final_and_may_be_repeated():
    async def main():
        s = extract_pages_async(SIX)
        assert (await s.__anext__()).pageid == 1
        assert await s.aclose() is None
        assert await s.aclose() is None
        with pytest.raises(StopAsyncIteration):
            await s.__anext__()
        # Closing a stream nobody read from.
        assert await extract_pages_async(SIX).aclose() is None

    asyncio.run(main())


@pytest.mark.parametrize("method", ["__anext__", "aclose"])
def test_without_a_running_loop_the_call_raises(method):
    s = extract_pages_async(SIX)
    with pytest.raises(RuntimeError):
        getattr(s, method)()


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: extract_pages_async(b"not a pdf at all"), ValueError, "^Failed to parse PDF: "),
        (lambda: extract_pages_async("file.pdf"), TypeError, "^data must be a bytes-like object$"),
        (
            lambda: extract_pages_async(SIX, page_numbers="12"),
            TypeError,
            r"^argument 'page_numbers': Can't extract `str` to `Vec`$",
        ),
        (lambda: extract_pages_async(SIX, maxpages=-1), OverflowError, None),
        (lambda: extract_pages_async(SIX, page_numbers=[0, -2]), ValueError,
         "^argument 'page_numbers': a page index must be 0 or more, got -2$"),
        (lambda: extract_pages_async(SIX, laparams=3), TypeError, "^argument 'laparams': "),
    ],
)
def test_argument_and_document_errors_raise_from_the_call_itself(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


def test_a_call_made_while_an_await_is_being_set_up_is_refused():
    seen = {}

    class ReenteringLoop(asyncio.SelectorEventLoop):
        stream = None

        def create_future(self):
            s, self.stream = self.stream, None
            if s is not None:
                for name, call in [("__anext__", s.__anext__), ("aclose", s.aclose), ("__aiter__", s.__aiter__)]:
                    with pytest.raises(RuntimeError) as e:
                        call()
                    seen[name] = str(e.value)
            return super().create_future()

    async def main():
        s = extract_pages_async(SIX)
        asyncio.get_running_loop().stream = s
        page = await s.__anext__()
        await s.aclose()
        return page.pageid

    loop = ReenteringLoop()
    try:
        assert loop.run_until_complete(main()) == 1
    finally:
        loop.close()
    assert seen == {
        "__anext__": "Already borrowed",
        "aclose": "Already mutably borrowed",
        "__aiter__": "Already mutably borrowed",
    }


# ---- Overlapping, cancelled and abandoned awaits ----------------------------------


def test_overlapping_awaits_get_successive_pages():
    async def main():
        s = extract_pages_async(SIX)
        first = await asyncio.gather(s.__anext__(), s.__anext__())
        second = await asyncio.gather(s.__anext__(), s.__anext__(), s.__anext__())
        rest = await collect(s)
        return [p.pageid for p in first], [p.pageid for p in second], [p.pageid for p in rest]

    assert asyncio.run(main()) == ([1, 2], [3, 4, 5], [6])


@pytest.mark.parametrize("timeout", [0, 0.0002])
def test_timed_out_awaits_lose_no_page(timeout):
    async def main():
        s = extract_pages_async(MANY)
        got, timeouts = [], 0
        while True:
            try:
                page = await asyncio.wait_for(s.__anext__(), timeout=timeout)
            except asyncio.TimeoutError:
                timeouts += 1
                continue
            except StopAsyncIteration:
                return got, timeouts
            got.append(page.pageid)

    got, timeouts = asyncio.run(main())
    assert got == list(range(1, 301))
    if timeout == 0:
        # An await that is not done at once is cancelled at once.
        assert timeouts > 0


def test_a_cancelled_await_leaves_its_page_to_the_next():
    async def main():
        s = extract_pages_async(SIX)
        first = s.__anext__()
        first.cancel()
        return [(await s.__anext__()).pageid, (await s.__anext__()).pageid]

    assert asyncio.run(main()) == [1, 2]


def test_an_await_pending_when_the_stream_is_dropped_still_ends():
    async def main():
        s = extract_pages_async(MANY)
        pending = s.__anext__()
        del s
        try:
            page = await asyncio.wait_for(pending, timeout=30)
        except StopAsyncIteration:
            return None
        return page.pageid

    assert asyncio.run(main()) in (None, 1)


def test_early_break_ends_every_thread():
    before = threads_after_warm_up()

    async def main():
        async for page in extract_pages_async(MANY):
            if page.pageid == 3:
                break

    asyncio.run(main())
    assert wait_for_threads(before) <= before


def test_many_streams_dropped_half_read_leave_no_thread():
    before = threads_after_warm_up()

    async def main():
        for k in range(20):
            s = extract_pages_async(MANY)
            for _ in range(k % 3):
                await s.__anext__()
            if k % 2:
                await s.aclose()

    asyncio.run(main())
    assert wait_for_threads(before) <= before


@pytest.mark.parametrize(
    "data, read",
    [(SIX, "to the end"), (MANY, "one page")],
    ids=["walked to the end", "one page read, more than the read-ahead left"],
)
def test_kept_streams_hold_no_thread(data, read):
    """A stream holds a thread only while it is being read: twenty streams
    kept alive, each walked to its end or left after a page (its worker
    fills the read-ahead and ends), hold none."""
    before = threads_after_warm_up()

    async def main():
        kept = []
        for _ in range(20):
            s = extract_pages_async(data)
            if read == "to the end":
                assert len(await collect(s)) == 6
            else:
                assert (await s.__anext__()).pageid == 1
            kept.append(s)
        return kept

    loop = asyncio.new_event_loop()
    try:
        kept = loop.run_until_complete(main())
        assert wait_for_threads(before) <= before

        async def then():
            # Still usable: a new worker serves the next page.
            if read == "one page":
                assert (await kept[0].__anext__()).pageid == 2
            for s in kept:
                await s.aclose()

        loop.run_until_complete(then())
    finally:
        loop.close()


def test_a_consumer_pausing_past_the_workers_linger_gets_every_page():
    """A consumer that takes its time before asking for the next page (half
    a second, ten times the worker's linger) finds the stream's worker ended
    once it filled the read-ahead; the next request starts another, which
    carries on where it stopped: every page comes, as extract_pages gives
    them. MANY, as a stream of fewer pages than the read-ahead is taken
    whole by its first worker."""
    before = threads_after_warm_up()
    expected = shape(extract_pages(MANY))

    async def main():
        s = extract_pages_async(MANY)
        got = []
        while True:
            try:
                # The bound turns a stream that no worker serves any more
                # into a failure instead of a hang.
                page = await asyncio.wait_for(s.__anext__(), timeout=60)
            except StopAsyncIteration:
                return got
            got.append(page)
            if page.pageid in (1, 2, 150):
                await asyncio.sleep(0.5)
                # The worker has ended by now, whatever the machine's load:
                # the pages after this one need a new one.
                assert wait_for_threads(before) <= before

    assert shape(asyncio.run(main())) == expected


def test_the_event_loop_keeps_running_while_pages_are_computed():
    # A task made just before the first __anext__ of a new stream runs
    # before that page's future is done: the first page cannot be filed yet
    # (the stream's hand-off thread starts with that call), so the await
    # gives the loop back, and the loop runs the tasks that were ready
    # first. An __anext__ that computed the page on the loop's thread would
    # return a finished future: the await would not give the loop back, and
    # the task would run only after it, seeing the future done.
    async def main():
        seen = []
        for _ in range(3):
            stream = extract_pages_async(MANY)
            first = None

            async def probe():
                seen.append(first is not None and not first.done())

            task = asyncio.create_task(probe())
            first = stream.__anext__()
            pages = [await first]
            await task
            pages += [p async for p in stream]
            assert len(pages) == 300
        return seen

    assert asyncio.run(main()) == [True] * 3


# ---- Interpreter exit ----------------------------------------------------------------


EXIT_SCRIPTS = {
    "half-read, loop closed": """
        async def main():
            global s
            s = extract_pages_async(MANY)
            await s.__anext__()
        asyncio.run(main())
    """,
    "never read": """
        s = extract_pages_async(MANY)
    """,
    "await pending at exit": """
        loop = asyncio.new_event_loop()
        async def main():
            global s, f
            s = extract_pages_async(MANY)
            f = s.__anext__()
        loop.run_until_complete(main())
    """,
}


@pytest.mark.parametrize("name", sorted(EXIT_SCRIPTS))
def test_interpreter_exits_with_a_stream_left_open(name, tmp_path):
    pdf = tmp_path / "many.pdf"
    pdf.write_bytes(MANY)
    script = (
        "import asyncio, sys\n"
        "from _quarnel import extract_pages_async\n"
        f"MANY = open({str(pdf)!r}, 'rb').read()\n" + textwrap.dedent(EXIT_SCRIPTS[name])
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")


# ---- Forks ----------------------------------------------------------------------------

FORK_CHILD = pathlib.Path(__file__).resolve().parent / "stream_fork_child.py"
FORKED = "ValueError: Failed to extract pages: forked child: the process forked during the call: "
# Preloaded into child interpreters: a stand-in for a process at its limit
# of threads (refuse_threads.c), which also tells a test when threads end.
REFUSE_THREADS = pathlib.Path(_quarnel.__file__).resolve().parent.parent / "tests" / "refuse_threads.so"


def preloading(env):
    """`env` with refuse_threads.so preloaded after what the environment
    preloads already: a sanitizer's runtime, which must come first in the
    list of libraries (scripts/pytest_asan.sh), stays first."""
    assert REFUSE_THREADS.is_file(), f"{REFUSE_THREADS} is missing: build the tests"
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD", ""), str(REFUSE_THREADS)]))
    return dict(env, LD_PRELOAD=preload)



def run_fork_child(scenario):
    env = preloading(dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p)))
    try:
        done = subprocess.run(
            [sys.executable, str(FORK_CHILD), scenario], env=env, capture_output=True, timeout=300
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"{scenario}: the parent did not end")
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    return {line["who"]: line for line in lines}


def forked_error(ending):
    return isinstance(ending, str) and ending.startswith(FORKED)


def reads(c):
    return c["pages"], c["ending"], c["later"]


def in_order_from(pages, first):
    return pages == list(range(first, first + len(pages)))


def unended(c, first_page, *, pages_filed=True):
    """A stream that had not ended, read on in a child: pages in order from
    `first_page` (none when no page may have been filed for it), then the
    fork's error at that read and at every later one; no thread started."""
    pages_ok = in_order_from(c["pages"], first_page) if pages_filed else c["pages"] == []
    return pages_ok and forked_error(c["ending"]) and all(map(forked_error, c["later"])) and c["threads"] == 0


def worker_was_at_fork(c, parent):
    # The stream's worker is on page 2, about a second's work, from the
    # moment page 1 comes: only a parent held up for longer finds it gone.
    return unended(c, 2, pages_filed=not parent["worker_at_fork"])


def filed_while_worker_ran(c, parent):
    if parent["answered_at_once"]:
        # The parent, held up past page 2's layout, had page 2 before the
        # fork: the worker was on the pages after it.
        return c["future"] == 2 and unended(c, 3)
    # Otherwise the worker was held in its post of page 2 at the fork.
    assert parent["filed_while_worker_ran"], "the worker never posted page 2"
    return forked_error(c["future"]) and unended(c, 2, pages_filed=False)


def closed_at_once(c, parent):
    # The close was still under way at the fork (held in the document's
    # finaliser until the fork was made): the child answers its future at
    # once, and the stream only ends.
    assert parent["close_held"], "the close did not let the document go"
    return c["future"] == "None" and reads(c) == ([], "end", ["end"] * 2)


def other_threads_futures_left(c, parent):
    # Their loops never run in the child: the child answers neither.
    assert parent["close_held"], "the close did not let the document go"
    return c["futures"] == {"anext": "pending", "aclose": "pending"} and unended(c, 1)


def worker_left_the_stream(c, parent):
    # The worker, the forking thread, went back into the stream in the
    # child: it ended there without touching the stream (no post, no
    # engine, whose drop would let the document go); the stream answered
    # the watching thread without starting a thread. (The worker ran at the
    # fork: nothing filed is handed out.)
    return (c["worker_ended"], c["posts"], c["started"], c["document_let_go"]) == (True, 0, 0, False) and (
        c["pages"] == [] and forked_error(c["ending"]) and all(map(forked_error, c["later"]))
    )


def borrow_not_given_back(c, parent):
    # The child's call inside the interrupted aclose() was served; that
    # aclose() closed the child's stream at once; its borrow, the parent's,
    # was not given back in the child, so the child's next calls are served.
    return (c["aiter"], c["closed"], c["ending"], c["later"]) == (True, "None", "end", ["end"])


def answered_then_read_on(c):
    """The future waiting at the fork was answered at once, by the fork's
    error (page 2 was being laid out), or by page 2 should the parent have
    been held up past it; the reads after it go on from there."""
    if c["future"] == 2:
        return unended(c, 3)
    return forked_error(c["future"]) and unended(c, 2)


@pytest.mark.parametrize(
    "scenario, child_ok",
    [
        ("other-threads-futures", other_threads_futures_left),
        ("fork-in-worker-post", worker_left_the_stream),
        ("borrow-held-at-fork", borrow_not_given_back),
        # A worker running at the fork may have been changing what was
        # filed: the child hands none of it out, and never the end of a
        # stream it did not finish, however often it asks.
        ("after-await", worker_was_at_fork),
        # Page 2 filed, and the worker still posting it, at the fork: the
        # future waiting for page 2 gets the fork's error like every later
        # read.
        ("filed-while-worker-runs", filed_while_worker_ran),
        ("after-await-close", lambda c, p: reads(c) == ([], "closed, then end", ["end"] * 2)),
        # Its exit waits for none of the parent's workers.
        ("after-await-exit", lambda c, p: c["ending"] == "exiting"),
        # The worker had filed every page and the end, then ended: the child
        # has all of the stream, and its end, at every later read.
        ("worker-idle", lambda c, p: reads(c) == ([2, 3], "end", ["end"] * 2)),
        ("other-thread", lambda c, p: unended(c, 2)),
        ("signal-handler", lambda c, p: unended(c, 6)),
        # The future the forking thread had waiting is answered in the child
        # at once, without its loop.
        ("pending-await", lambda c, p: answered_then_read_on(c)),
        # A close under way at the fork: closed at once in the child.
        ("aclose-pending", closed_at_once),
        # The borrow held by the __anext__ the handler interrupted is the
        # parent's: the child's own calls are served; its aclose() closes.
        *[
            (name, lambda c, p: answered_then_read_on(c) and (c["closed"], c["then"]) == ("closed", "end"))
            for name in ["handler-in-anext", "handler-in-anext-thread"]
        ],
        # The stream looks for the fork on every pass of its hand-out, which
        # runs Python code: the two futures after the one whose set_result
        # forked get the fork's error (one from the fork's hook, or both from
        # the stream's next pass when the hook's answer failed), and the
        # child starts no thread.
        # (Only the second is waiting, should page 1 have come before the
        # third __anext__ was made: the second's call answered the first.)
        *[
            (
                name,
                lambda c, p: (c["ending"] == "answered with pages" and in_order_from(c["pages"], 2) and c["pages"])
                or unended(c, 2, pages_filed=False),
            )
            for name in ["fork-in-settle", "fork-in-settle-hook-fails"]
        ],
    ],
)
def test_a_child_forked_while_a_stream_is_open_reads_on_without_waiting(scenario, child_ok):
    outcome = run_fork_child(scenario)
    assert "child" in outcome, outcome
    assert child_ok(outcome["child"], outcome["parent"]), outcome["child"]
    expected = [1, 2, 3] if scenario == "worker-idle" else list(range(1, 301))
    ending = "end"
    if scenario in ("aclose-pending", "borrow-held-at-fork"):
        expected, ending = [1], "closed, then end"
    assert (outcome["parent"]["pages"], outcome["parent"]["ending"]) == (expected, ending)


# ---- No thread to be had -------------------------------------------------------------------

# Each row runs a child interpreter with refuse_threads.so preloaded: its
# pthread_create fails with EAGAIN, as at a host's limit of threads, once the
# process has started the threads it is allowed (QUARNEL_TEST_THREADS_ALLOWED
# at start, allow_threads() from then on). The stream's worker and the pool's
# threads alike are refused.

NO_THREAD = """
import asyncio, ctypes, json, os, sys, threading, weakref
import _quarnel as q
from pdfbuilder import PdfBuilder, ref, text_pages

DATA = text_pages([f"page {{i}} of a stream with no thread" for i in range(40)])
BROKEN = text_pages([f"page {{i}}" for i in range(5)], broken={{2}})
preloaded = ctypes.CDLL(None)
allow_threads = preloaded.quarnel_test_allow_threads
allow_threads.argtypes = [ctypes.c_long]
live_threads = preloaded.quarnel_test_live_threads
preloaded.quarnel_test_wait_threads.argtypes = [ctypes.c_long, ctypes.c_double]


def wait_threads(at_most):
    # Until at most that many threads started in this process live.
    return preloaded.quarnel_test_wait_threads(at_most, 120.0) == 1


def whole_pool():
    # Extracts until the pool has made all its threads (it makes them as
    # work asks for them); the live count then changes only with the
    # stream's worker.
    processors = len(os.sched_getaffinity(0))
    target = processors - 1 if processors >= 2 else 0
    for _ in range(200):
        q.extract_text(DATA)
        if live_threads() >= target:
            break
    return live_threads()


def shape(pages):
    return [(p.pageid, p.bbox, [(type(o).__name__, o.bbox) for o in p]) for p in pages]


def thread_count():
    return len(os.listdir("/proc/self/task"))


def threads_refused():
    try:
        t = threading.Thread(target=lambda: None)
        t.start()
        t.join()
    except RuntimeError:
        return True
    return False


async def collect(stream):
    return [p async for p in stream]


async def take(stream, n):
    return [await stream.__anext__() for _ in range(n)]


async def step(method):
    try:
        return repr(await method())
    except BaseException as e:
        return type(e).__name__ + ": " + str(e)


# The first extraction makes the pool, with the threads the process may
# start (at most); from then on no thread starts.
EXPECTED = shape(q.extract_pages(DATA, laparams=q.LAParams()))
allow_threads(0)
assert threads_refused()
{scenario}
"""

# Rows: the threads the child may start before none is given (its pool has
# at most that many), and what it does.
NO_THREAD_SCENARIOS = {
    "read whole": """
print(json.dumps(shape(asyncio.run(collect(q.extract_pages_async(DATA, laparams=q.LAParams())))) == EXPECTED))
""",
    "threads come back midway": """
s = q.extract_pages_async(DATA, laparams=q.LAParams())
first = asyncio.run(take(s, 3))
allow_threads(-1)
print(json.dumps(shape(first + asyncio.run(collect(s))) == EXPECTED))
""",
    "threads go midway": """
allow_threads(-1)
pool_only = whole_pool()
s = q.extract_pages_async(DATA, laparams=q.LAParams())
first = asyncio.run(take(s, 3))
# The worker ends once the read-ahead is full and nobody asks: the pages
# after it need a new one.
assert wait_threads(pool_only)
allow_threads(0)
assert threads_refused()
print(json.dumps(shape(first + asyncio.run(collect(s))) == EXPECTED))
""",
    "closed": """
s = q.extract_pages_async(DATA)
print(json.dumps([asyncio.run(step(s.__anext__)).startswith("LTPage("), asyncio.run(step(s.aclose)),
                  asyncio.run(step(s.__anext__)), asyncio.run(step(s.aclose))] ==
                 [True, "None", "StopAsyncIteration: ", "None"]))
""",
    "broken off and dropped": """
async def main():
    async for page in q.extract_pages_async(DATA):
        if page.pageid == 2:
            break
asyncio.run(main())
print(json.dumps(shape(asyncio.run(collect(q.extract_pages_async(DATA, laparams=q.LAParams())))) == EXPECTED))
""",
    # A close from another thread while the reader lays out its page (the
    # first, about a second's work) is taken as with a worker: the page is
    # dropped when it comes or handed out, and the stream ends.
    "closed from another thread while a page is laid out": """
HEAVY_FIRST = text_pages([" ".join(f"w{i}" for i in range(150000)), "second"])
s = q.extract_pages_async(HEAVY_FIRST)
reading = threading.Event()
got = {}


def reader():
    async def read():
        reading.set()
        return await step(s.__anext__)

    got["first"] = asyncio.run(read())


allow_threads(1)
t = threading.Thread(target=reader)
t.start()
assert threads_refused()
reading.wait()
closed = asyncio.run(step(s.aclose))
t.join()
print(json.dumps([closed, got["first"].split("(")[0] in ("LTPage", "StopAsyncIteration: "),
                  asyncio.run(step(s.__anext__))] == ["None", True, "StopAsyncIteration: "]))
""",
    # An await made while another thread closes the engine itself (the lock
    # given up) is left to that close, and gets the end from it, as from a
    # worker's close. The close is held there until the await is made: the
    # document's data, let go by the close on the closing thread, waits in
    # its finaliser.
    "an await made while another thread closes": """
go, inside, awaited = threading.Event(), threading.Event(), threading.Event()
closed = {}


class Data(bytes):
    def __del__(self):
        inside.set()
        awaited.wait()


def close():
    go.wait()
    closed["close"] = asyncio.run(step(s.aclose))


async def read():
    inside.wait()
    future = s.__anext__()
    awaited.set()
    return [await step(lambda: future), await step(s.__anext__)]


# The closing thread starts before the stream exists, so that nothing else
# takes the one start allowed.
allow_threads(1)
closer = threading.Thread(target=close)
closer.start()
assert threads_refused()
s = q.extract_pages_async(Data(DATA))
go.set()
read_ends = asyncio.run(read())
closer.join()
print(json.dumps([closed["close"]] + read_ends == ["None", "StopAsyncIteration: ", "StopAsyncIteration: "]))
""",
    # Closed and kept, a stream holds its document no longer: thirty of a
    # megabyte each, every document let go at its close.
    "closed streams let go of their documents": """
b = PdfBuilder()
font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
for i in range(3):
    c = b.add_stream("", f"BT /F1 12 Tf 72 700 Td (page {i}) Tj ET")
    b.add_page("[0 0 612 792]", c, f"/Resources << /Font << /F1 {ref(font)} >> >>")
b.add_stream("", b"%" * (1 << 20))
BIG = b.build()
kept, views = [], []
for _ in range(30):
    view = memoryview(bytes(BIG))
    views.append(weakref.ref(view))
    s = q.extract_pages_async(view)
    del view
    assert asyncio.run(step(s.__anext__)).startswith("LTPage(")
    assert asyncio.run(step(s.aclose)) == "None"
    kept.append(s)
print(json.dumps([v() is None for v in views] == [True] * 30))
""",
    # Streams made and dropped, read or not, closed or not, leave nothing
    # behind: the process's resident memory stays within a few megabytes
    # over twenty thousand of them.
    "many streams leave nothing behind": """
ONE = text_pages(["a stream of one page"])


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


async def churn(n):
    for k in range(n):
        s = q.extract_pages_async(ONE)
        if k % 2:
            await s.__anext__()
        if k % 4 == 1:
            await s.aclose()


loop = asyncio.new_event_loop()
loop.run_until_complete(churn(2000))
before = resident()
loop.run_until_complete(churn(20000))
grown = resident() - before
print(json.dumps(grown < (8 << 20) or grown))
""",
    "a failing page": """
s = q.extract_pages_async(BROKEN)
print(json.dumps([asyncio.run(step(s.__anext__)).split("(")[0] for _ in range(2)] +
                 [asyncio.run(step(s.__anext__)).split(":")[0] for _ in range(2)] ==
                 ["LTPage", "LTPage", "ValueError", "StopAsyncIteration"]))
""",
}


@pytest.mark.parametrize("allowed", [0, 1, 3])
@pytest.mark.parametrize("name", sorted(NO_THREAD_SCENARIOS))
def test_a_stream_where_no_thread_can_start_gives_every_page(name, allowed):
    if name == "many streams leave nothing behind" and under_address_sanitizer():
        # The sanitizer keeps freed memory in quarantine for a while, so
        # resident memory grows with every allocation however well the
        # library lets go.
        pytest.skip("resident memory grows by the sanitizer's quarantine of freed memory")
    script = NO_THREAD.format(scenario=NO_THREAD_SCENARIOS[name])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    env = preloading(dict(env, QUARNEL_TEST_THREADS_ALLOWED=str(allowed)))
    try:
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, timeout=300)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{name}: the process did not end")
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    assert json.loads(done.stdout) is True


# ---- Loops of several threads ------------------------------------------------------------

TWO_LOOPS = """
import asyncio, json, threading
import _quarnel as q
from pdfbuilder import text_pages

DATA = text_pages([f"page {i}" for i in range(120)])
stream = q.extract_pages_async(DATA)
got = {}
start = threading.Barrier(3)
# Calls of __anext__ that have returned, on either thread: a call refused
# while the other thread's is under way waits for that one to return.
calls = threading.Condition()
returned = 0


def next_future():
    global returned
    while True:
        with calls:
            before = returned
        try:
            future = stream.__anext__()
        except RuntimeError as e:
            # The other thread's call is under way (its loop's Python code
            # gave the interpreter lock up); it returns after this refusal.
            if str(e) != "Already borrowed":
                raise
            with calls:
                calls.wait_for(lambda: returned != before)
            continue
        with calls:
            returned += 1
            calls.notify_all()
        return future


def reader(name):
    async def read():
        pages = []
        start.wait()
        while True:
            future = next_future()
            try:
                pages.append((await future).pageid)
            except StopAsyncIteration:
                return pages

    got[name] = asyncio.run(read())


threads = [threading.Thread(target=reader, args=(name,)) for name in ("a", "b")]
for t in threads:
    t.start()
REFUSE
start.wait()
for t in threads:
    t.join()
print(json.dumps(got))
"""


@pytest.mark.parametrize("threads", ["a worker", "no thread to start"])
def test_loops_of_two_threads_reading_one_stream_get_every_page_once(threads):
    # Each future is answered from its own loop's thread, which alone can
    # wake that loop: a future answered from the other thread would leave
    # its loop asleep for good.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    refuse = ""
    if threads == "no thread to start":
        # Once the readers have started, no thread starts: each lays out
        # its own pages.
        env = preloading(env)
        refuse = "import ctypes; ctypes.CDLL(None).quarnel_test_allow_threads(0)"
    script = TWO_LOOPS.replace("REFUSE", refuse)
    try:
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("a reader waits for ever")
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    got = json.loads(done.stdout)
    # Every page once, each thread's in page order.
    assert sorted(got["a"] + got["b"]) == list(range(1, 121))
    assert all(pages == sorted(pages) for pages in got.values())


# ---- Signals -----------------------------------------------------------------------------

SIGNAL_MASKS = """
import asyncio, json, os, signal
import _quarnel as q
from pdfbuilder import text_pages

DATA = text_pages(["first", " ".join(f"w{i}" for i in range(150000)), "third"])


async def first(stream):
    return (await stream.__anext__()).pageid


stream = q.extract_pages_async(DATA)
assert asyncio.run(first(stream)) == 1
# The stream's worker is on page 2 now (about a second's work), beside the
# pool's threads.
blocked = []
for tid in os.listdir("/proc/self/task"):
    if int(tid) == os.getpid():
        continue
    try:
        with open(f"/proc/self/task/{tid}/status") as f:
            mask = int(next(line for line in f if line.startswith("SigBlk:")).split()[1], 16)
    except FileNotFoundError:
        continue  # ended meanwhile
    blocked.append(bool(mask & (1 << (signal.SIGINT - 1))))
print(json.dumps(blocked))
"""


def test_every_thread_of_the_library_leaves_sigint_to_the_host():
    # A host's Ctrl-C goes to its own threads: the stream's worker blocks
    # it, as the pool's threads do, so CPython's handler runs on the main
    # thread at once.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", SIGNAL_MASKS], env=env, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    blocked = json.loads(done.stdout)
    assert blocked and all(blocked), blocked
