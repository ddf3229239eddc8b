"""A program that forks while an asynchronous page stream is open, run as a
child process by test_async_stream.py, with refuse_threads.so preloaded
(without a limit: it only tells when the library's threads end):

    python3 stream_fork_child.py SCENARIO

It prints one JSON line for the forked child and one for the parent, each
{"who", "pages", "ending", ...}: the page ids the process read from the
stream after the fork (the parent: all of them) and how its reading ended
("end", "closed", or the exception's type and text). A child also gives
"later", the endings of the next two reads after that, and "threads", the
threads the library has in it once it has read. A forked child that has not ended within a
minute is killed and reported as "hung"; one that ends with a status other
than 0 as "status N".

Scenarios (the fork, and what the child does after it):
  after-await        right after the first await outside any loop, while the
                     stream's worker lays out page 2; the child reads on, one
                     asyncio.run per page. The parent says whether the worker
                     was there at the fork ("worker_at_fork").
  after-await-close  the same; the child closes the stream, then reads
  after-await-exit   the same; the child ends through sys.exit(0), exit
                     handlers and all
  filed-while-worker-runs  while the worker, having filed page 2 for a
                     future that waits, posts to that future's loop (which
                     does not run; the post is held until the fork is made);
                     the child looks at that future, then reads on. The
                     parent says whether it saw the post
                     ("filed_while_worker_ran").
  worker-idle        once the stream's worker has ended (the document's pages
                     all filed ahead); the child reads on
  other-thread       from another thread while the main thread reads in a
                     loop; the forking thread reads on in the child
  signal-handler     from a signal handler run inside the main thread's loop;
                     the child reads on in a loop of its own, inside the handler
  pending-await      right after an __anext__ whose future still waits, in the
                     loop's own thread; the child looks at that future without
                     running the loop, then reads on
  aclose-pending     right after an aclose() whose close is still to be made;
                     the child looks at its future, then reads on
  handler-in-anext   from a signal handler run inside an __anext__ (the loop's
                     create_future raises the signal) while an earlier future
                     waits; the child reads on in the handler
  handler-in-anext-thread  the same; the child reads on in a new thread with
                     a loop of its own
  fork-in-settle     inside the set_result by which the stream answers the
                     first of three awaits made at once, while its worker
                     reads ahead; the child reports once the stream has
                     answered the other two
  fork-in-settle-hook-fails  the same, but the answer the module's fork hook
                     gives the second future fails in the child, so that the
                     third is left to the stream's next pass

A child never goes back into a loop its parent was running: an event loop
does not survive a fork (its selector and wake-up pipe are shared with the
parent), so the child looks at futures without awaiting them and ends with
os._exit where it read."""
import asyncio
import ctypes
import json
import os
import pathlib
import signal
import sys
import threading

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "fixtures"))

import _quarnel as q  # noqa: E402
from pdfbuilder import text_pages  # noqa: E402

PAGES = 300
DATA = text_pages([f"line {i} of a page read across a fork" for i in range(PAGES)])
# Page 2 takes far longer to lay out than the others (about a second): the
# stream's worker, which is on page 2 from the moment it files page 1, is
# still there when the process forks right after the first page came.
HEAVY = " ".join(f"w{i}" for i in range(150000))
SLOW_SECOND = text_pages(["first", HEAVY] + [f"page {i}" for i in range(3, PAGES + 1)])

_preloaded = ctypes.CDLL(None)
_preloaded.quarnel_test_wait_threads.argtypes = [ctypes.c_long, ctypes.c_double]


def live_threads():
    """Threads started in this process that have not ended."""
    return _preloaded.quarnel_test_live_threads()


def wait_for_threads(at_most):
    """Blocks until at most `at_most` threads started in this process live."""
    if not _preloaded.quarnel_test_wait_threads(at_most, 120.0):
        raise SystemExit(f"threads did not end: {live_threads()} live")


async def next_page(stream):
    return await stream.__anext__()


async def close(stream):
    return await stream.aclose()


def ending(e):
    if isinstance(e, StopAsyncIteration):
        return "end"
    return f"{type(e).__name__}: {e}"


def read_once(stream):
    try:
        return asyncio.run(next_page(stream)).pageid
    except BaseException as e:  # noqa: BLE001 - reported, whatever it is
        return ending(e)


def library_threads():
    """The threads of this process that its Python code did not start."""
    return len(os.listdir("/proc/self/task")) - threading.active_count()


SEEN = {}


def read_on(stream):
    """What this process reads from the stream from now on, one loop per
    page (a fresh loop each time: no loop outlives a fork), and the endings
    of the two reads after the one that ended it. The threads the library
    has then are counted while the reading thread still lives."""
    pages = []
    while True:
        got = read_once(stream)
        if not isinstance(got, int):
            later = [read_once(stream), read_once(stream)]
            SEEN["threads"] = library_threads()
            return pages, got, later
        pages.append(got)


def future_state(future):
    if not future.done():
        return "pending"
    if future.cancelled():
        return "cancelled"
    if future.exception() is not None:
        return ending(future.exception())
    result = future.result()
    return result.pageid if isinstance(result, q.LTPage) else repr(result)


def report(who, pages, how, **more):
    print(json.dumps({"who": who, "pages": pages, "ending": how, **more}), flush=True)


def child_done(pages, how, later=(), **more):
    threads = SEEN.get("threads", library_threads())
    report("child", pages, how, later=list(later), threads=threads, **more)
    os._exit(0)


def wait_for(pid):
    """Waits for the forked child; one that has not ended within a minute
    is killed and reported as hung."""
    killed = []

    def kill():
        killed.append(True)
        os.kill(pid, signal.SIGKILL)

    timer = threading.Timer(60, kill)
    timer.start()
    _, status = os.waitpid(pid, 0)
    timer.cancel()
    if killed:
        report("child", [], "hung")
    elif not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
        report("child", [], f"status {status}")


def warm_pool():
    """Runs a call, so that the pool has made its threads: the live count
    taken then grows only by the stream's worker."""
    q.extract_pages(DATA, maxpages=20)
    return live_threads()


def after_await(then):
    pool = warm_pool()
    stream = q.extract_pages_async(SLOW_SECOND)
    first = asyncio.run(next_page(stream)).pageid
    worker = live_threads() > pool
    pid = os.fork()
    if pid == 0:
        if then == "close":
            try:
                how = "closed" if asyncio.run(close(stream)) is None else "not None"
            except BaseException as e:  # noqa: BLE001
                child_done([], ending(e))
            pages, after, later = read_on(stream)
            child_done(pages, f"{how}, then {after}", later)
        if then == "exit":
            report("child", [], "exiting", later=[], threads=library_threads())
            sys.exit(0)
        child_done(*read_on(stream))
    pages, how, _ = read_on(stream)
    wait_for(pid)
    report("parent", [first, *pages], how, worker_at_fork=worker)


class PostingLoop(asyncio.SelectorEventLoop):
    """Holds the stream's worker inside its next post to this loop, once
    `holding` is set, until `release` is: the worker has filed the page a
    future of this loop waits for, and is on the next page."""

    def __init__(self):
        super().__init__()
        self.holding = False
        self.posted = threading.Event()
        self.release = threading.Event()

    def call_soon_threadsafe(self, *args, **kwargs):
        handle = super().call_soon_threadsafe(*args, **kwargs)
        if self.holding:
            self.holding = False
            self.posted.set()
            self.release.wait(120)
        return handle


def filed_while_worker_runs():
    stream = q.extract_pages_async(SLOW_SECOND)
    loop = PostingLoop()

    async def next_future():
        return stream.__anext__()

    first = loop.run_until_complete(next_page(stream)).pageid
    loop.holding = True
    # Page 2 is being laid out: the future waits, and the worker posts to
    # this loop once page 2 is filed, and stays in that post until the fork
    # is made. The loop does not run meanwhile: page 2 stays filed, its
    # future waiting.
    second = loop.run_until_complete(next_future())
    seen = not second.done() and loop.posted.wait(120)
    pid = os.fork()
    if pid == 0:
        state = future_state(second)  # before the child's first read
        child_done(*read_on(stream), future=state)
    loop.release.set()
    pages = [first, loop.run_until_complete(second).pageid]
    pages, how = loop.run_until_complete(read_rest(stream, pages))
    loop.close()
    wait_for(pid)
    report("parent", pages, how, filed_while_worker_ran=seen)


def worker_idle():
    # Three pages, fewer than the stream reads ahead: its worker files them
    # and the end, then ends.
    pool = warm_pool()
    stream = q.extract_pages_async(DATA, maxpages=3)
    first = asyncio.run(next_page(stream)).pageid
    wait_for_threads(pool)
    pid = os.fork()
    if pid == 0:
        child_done(*read_on(stream))
    pages, how, _ = read_on(stream)
    wait_for(pid)
    report("parent", [first, *pages], how)


def other_thread():
    stream = q.extract_pages_async(DATA)
    go = threading.Event()
    forked = []

    def fork():
        go.wait()
        pid = os.fork()
        if pid == 0:
            child_done(*read_on(stream))
        forked.append(pid)

    forker = threading.Thread(target=fork)
    forker.start()

    async def read():
        pages = []
        try:
            async for page in stream:
                pages.append(page.pageid)
                go.set()
        except BaseException as e:  # noqa: BLE001
            return pages, ending(e)
        return pages, "end"

    pages, how = asyncio.run(read())
    forker.join()
    wait_for(forked[0])
    report("parent", pages, how)


def signal_handler():
    stream = q.extract_pages_async(DATA)
    forked = []

    def handler(signum, frame):
        pid = os.fork()
        if pid == 0:
            child_done(*read_on(stream))
        forked.append(pid)

    signal.signal(signal.SIGUSR1, handler)

    async def read():
        pages = []
        try:
            async for page in stream:
                pages.append(page.pageid)
                if len(pages) == 5:
                    signal.raise_signal(signal.SIGUSR1)
        except BaseException as e:  # noqa: BLE001
            return pages, ending(e)
        return pages, "end"

    pages, how = asyncio.run(read())
    wait_for(forked[0])
    report("parent", pages, how)


async def read_rest(stream, pages):
    try:
        async for page in stream:
            pages.append(page.pageid)
    except BaseException as e:  # noqa: BLE001
        return pages, ending(e)
    return pages, "end"


def pending_await():
    stream = q.extract_pages_async(SLOW_SECOND)

    async def read():
        pages = [(await stream.__anext__()).pageid]
        # Page 2 is still being laid out: this future waits.
        future = stream.__anext__()
        pid = os.fork()
        if pid == 0:
            state = future_state(future)  # before the child's first read
            child_done(*read_on(stream), future=state)
        pages.append((await future).pageid)
        return pid, *await read_rest(stream, pages)

    pid, pages, how = asyncio.run(read())
    wait_for(pid)
    report("parent", pages, how)


def aclose_pending():
    stream = q.extract_pages_async(SLOW_SECOND)

    async def read():
        first = (await stream.__anext__()).pageid
        # The worker is on page 2: the close is left to it.
        closing = stream.aclose()
        pid = os.fork()
        if pid == 0:
            state = future_state(closing)  # before the child's first read
            child_done(*read_on(stream), future=state)
        how = "closed" if await closing is None else "not None"
        pages, after = await read_rest(stream, [first])
        return pid, pages, f"{how}, then {after}"

    pid, pages, how = asyncio.run(read())
    wait_for(pid)
    report("parent", pages, how)


def parent_reads(loop, reading, forked):
    """The parent reads the stream in `loop`, then waits for the child it
    forked meanwhile (its pid, the one entry of `forked`)."""
    try:
        pages, how = loop.run_until_complete(reading)
    finally:
        loop.close()
    wait_for(forked[0])
    report("parent", pages, how)


class ForkingLoop(asyncio.SelectorEventLoop):
    """Raises SIGUSR1 inside the create_future of the third __anext__, so
    that the signal's handler runs inside that call."""

    def __init__(self):
        super().__init__()
        self.calls = 0

    def create_future(self):
        self.calls += 1
        if self.calls == 3:
            signal.raise_signal(signal.SIGUSR1)
        return super().create_future()


def handler_in_anext(in_thread):
    stream = q.extract_pages_async(SLOW_SECOND)
    forked = []
    waiting = []

    def read_in_child():
        state = future_state(waiting[0])  # before the child's first read
        got = {}
        if in_thread:
            reader = threading.Thread(target=lambda: got.update(result=read_on(stream)))
            reader.start()
            reader.join()
        else:
            got["result"] = read_on(stream)
        pages, how, later = got["result"]
        try:
            closed = "closed" if asyncio.run(close(stream)) is None else "not None"
        except BaseException as e:  # noqa: BLE001
            closed = ending(e)
        child_done(pages, how, later, future=state, closed=closed, then=read_once(stream))

    def handler(signum, frame):
        pid = os.fork()
        if pid == 0:
            read_in_child()
        forked.append(pid)

    signal.signal(signal.SIGUSR1, handler)

    async def read():
        pages = [(await stream.__anext__()).pageid]
        # Page 2 is still being laid out: this future waits while the next
        # __anext__ forks.
        waiting.append(stream.__anext__())
        third = stream.__anext__()
        pages.append((await waiting[0]).pageid)
        pages.append((await third).pageid)
        return await read_rest(stream, pages)

    parent_reads(ForkingLoop(), read(), forked)


def fork_in_settle(refuse_in_hook):
    stream = q.extract_pages_async(SLOW_SECOND)
    parent = os.getpid()
    forked = []
    answered = []
    refused = []

    def answered_in_child(what):
        # The stream answers the other two awaits (in the fork's own hook,
        # or once the set_result that forked returns) before it returns to
        # the loop, which the child must not run.
        if os.getpid() == parent:
            return
        answered.append(what)
        if len(answered) == 2:
            pages = [a for a in answered if isinstance(a, int)]
            endings = [a for a in answered if not isinstance(a, int)] or ["answered with pages"]
            child_done(pages, endings[0], endings[1:])

    class ForkingFuture(asyncio.Future):
        def set_result(self, result):
            first = not forked
            if first:
                forked.append(os.fork())
            super().set_result(result)
            if not first:
                answered_in_child(result.pageid)

        def set_exception(self, exception):
            super().set_exception(exception)
            answered_in_child(ending(exception))
            if refuse_in_hook and os.getpid() != parent and not refused:
                # The first answer in the child, given by the fork's hook,
                # fails: the hook leaves the other future to the stream's
                # next pass.
                refused.append(True)
                raise RuntimeError("this future's loop refuses the answer")

    class Loop(asyncio.SelectorEventLoop):
        def create_future(self):
            return ForkingFuture(loop=self)

    async def read():
        pages = [p.pageid for p in await asyncio.gather(stream.__anext__(), stream.__anext__(), stream.__anext__())]
        return await read_rest(stream, pages)

    parent_reads(Loop(), read(), forked)


SCENARIOS = {
    "after-await": lambda: after_await("read"),
    "after-await-close": lambda: after_await("close"),
    "after-await-exit": lambda: after_await("exit"),
    "filed-while-worker-runs": filed_while_worker_runs,
    "worker-idle": worker_idle,
    "other-thread": other_thread,
    "signal-handler": signal_handler,
    "pending-await": pending_await,
    "aclose-pending": aclose_pending,
    "handler-in-anext": lambda: handler_in_anext(False),
    "handler-in-anext-thread": lambda: handler_in_anext(True),
    "fork-in-settle": lambda: fork_in_settle(False),
    "fork-in-settle-hook-fails": lambda: fork_in_settle(True),
}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
