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
                     ("filed_while_worker_ran"), or had page 2 at once, held
                     up past its layout ("answered_at_once").
  worker-idle        once the stream's worker has ended (the document's pages
                     all filed ahead); the child reads on
  other-thread       from another thread while the main thread reads in a
                     loop (and waits, after the first page, until the fork
                     is made); the forking thread reads on in the child
  signal-handler     from a signal handler run inside the main thread's loop;
                     the child reads on in a loop of its own, inside the handler
  pending-await      right after an __anext__ whose future still waits, in the
                     loop's own thread; the child looks at that future without
                     running the loop, then reads on
  aclose-pending     right after an aclose() whose close is still to be made
                     (held in the document's finaliser until the fork is
                     made); the child looks at its future, then reads on.
                     The parent says whether the close came through the
                     finaliser ("close_held").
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
  other-threads-futures  from the main thread while another thread's loop
                     has an __anext__ and an aclose() waiting (the close held
                     in the document's finaliser); the child looks at both
                     futures, then reads on the first stream
  fork-in-worker-post  inside the loop's call_soon_threadsafe, by which the
                     stream's worker posts the first of two pages; in the
                     child the worker goes back into the stream, and another
                     thread waits for it to end, then reads on ("worker_ended",
                     the child's "posts" since, the threads "started" in it
                     besides that one, and whether the document was let go
                     in it, "document_let_go")
  borrow-held-at-fork  inside the create_future of an aclose(), which holds a
                     borrow of the stream; the child calls __aiter__ there,
                     then, once that aclose() returned, reads on

A child never goes back into a loop its parent was running: an event loop
does not survive a fork (its selector and wake-up pipe are shared with the
parent), so the child looks at futures without awaiting them and ends with
os._exit where it read. One that would wait in such a loop reports so and
ends instead (ChildRefusingSelector), so that it never takes the parent's
wake-ups."""
import asyncio
import ctypes
import json
import os
import pathlib
import selectors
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


class ChildRefusingSelector(selectors.DefaultSelector):
    """The selector of a loop the parent runs. A forked child shares the
    loop's selector and wake-up pipe with its parent: a child that waited
    in it would take the parent's wake-ups, and the parent would sleep for
    ever. A child that comes to wait in it (a row let it go back into its
    parent's loop) reports that instead and ends."""

    def __init__(self, parent):
        super().__init__()
        self.parent = parent

    def select(self, timeout=None):
        if os.getpid() != self.parent:
            child_done([], "went back into its parent's loop")
        return super().select(timeout)


class ParentLoop(asyncio.SelectorEventLoop):
    """A loop the parent runs, which a forked child never runs (see
    ChildRefusingSelector)."""

    def __init__(self):
        super().__init__(ChildRefusingSelector(os.getpid()))


def run_in_parent_loop(coroutine):
    """asyncio.run, in a ParentLoop."""
    loop = ParentLoop()
    try:
        return loop.run_until_complete(coroutine)
    finally:
        loop.close()


class HeldData(bytes):
    """A document's bytes whose finaliser holds the thread that lets the
    document go (the close of a stream that holds the only reference) until
    `release` is set: a close under way at a fork is not made before the
    fork, however the threads are scheduled. `let_go` tells that the close
    came through it."""

    def __new__(cls, data):
        self = super().__new__(cls, data)
        self.let_go = threading.Event()
        self.release = threading.Event()
        return self

    def __del__(self):
        self.let_go.set()
        self.release.wait(120)


def held_stream(data):
    """A stream over HeldData(data), which the stream alone references, and
    that data's events."""
    held = HeldData(data)
    events = held.let_go, held.release
    stream = q.extract_pages_async(held)
    del held
    return stream, events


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


class PostingLoop(ParentLoop):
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
    # Done at once only when the parent was held up past page 2's layout.
    answered_at_once = second.done()
    seen = not answered_at_once and loop.posted.wait(120)
    pid = os.fork()
    if pid == 0:
        state = future_state(second)  # before the child's first read
        child_done(*read_on(stream), future=state)
    loop.release.set()
    pages = [first, loop.run_until_complete(second).pageid]
    pages, how = loop.run_until_complete(read_rest(stream, pages))
    loop.close()
    wait_for(pid)
    report("parent", pages, how, filed_while_worker_ran=seen, answered_at_once=answered_at_once)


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
    go, made = threading.Event(), threading.Event()
    forked = []

    def fork():
        go.wait()
        pid = os.fork()
        if pid == 0:
            child_done(*read_on(stream))
        forked.append(pid)
        made.set()

    forker = threading.Thread(target=fork)
    forker.start()

    async def read():
        pages = []
        try:
            async for page in stream:
                pages.append(page.pageid)
                if not go.is_set():
                    # The fork is made while the stream is open, its worker
                    # reading ahead, however late the forking thread runs.
                    go.set()
                    made.wait()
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
    # The close lets the document go before it is announced: held there, it
    # is still under way at the fork, whenever the worker gets to it.
    stream, (let_go, release) = held_stream(SLOW_SECOND)

    async def read():
        first = (await stream.__anext__()).pageid
        # The worker is on page 2: the close is left to it.
        closing = stream.aclose()
        pid = os.fork()
        if pid == 0:
            state = future_state(closing)  # before the child's first read
            child_done(*read_on(stream), future=state)
        release.set()
        how = "closed" if await closing is None else "not None"
        pages, after = await read_rest(stream, [first])
        return pid, pages, f"{how}, then {after}"

    pid, pages, how = run_in_parent_loop(read())
    wait_for(pid)
    report("parent", pages, how, close_held=let_go.is_set())


def parent_reads(loop, reading, forked):
    """The parent reads the stream in `loop`, then waits for the child it
    forked meanwhile (its pid, the one entry of `forked`)."""
    try:
        pages, how = loop.run_until_complete(reading)
    finally:
        loop.close()
    wait_for(forked[0])
    report("parent", pages, how)


class ForkingLoop(ParentLoop):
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
    made = []
    waiting_at_fork = []
    answered = []
    refused = []

    def answered_in_child(what):
        # The stream answers the awaits still waiting at the fork (in the
        # fork's own hook, or once the set_result that forked returns)
        # before it returns to the loop or to the __anext__ call that
        # answered the first, neither of which the child may go back to.
        if os.getpid() == parent:
            return
        answered.append(what)
        if len(answered) == waiting_at_fork[0]:
            pages = [a for a in answered if isinstance(a, int)]
            endings = [a for a in answered if not isinstance(a, int)] or ["answered with pages"]
            child_done(pages, endings[0], endings[1:])

    class ForkingFuture(asyncio.Future):
        def set_result(self, result):
            first = not forked
            if first:
                # The other two, unless page 1 was filed before the third
                # __anext__ was made: then the second's call answers the
                # first, and the third is never made in the child.
                waiting_at_fork.append(sum(1 for f in made if f is not self and not f.done()))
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

    class Loop(ParentLoop):
        def create_future(self):
            made.append(ForkingFuture(loop=self))
            return made[-1]

    async def read():
        pages = [p.pageid for p in await asyncio.gather(stream.__anext__(), stream.__anext__(), stream.__anext__())]
        return await read_rest(stream, pages)

    parent_reads(Loop(), read(), forked)


def other_threads_futures():
    reading = q.extract_pages_async(SLOW_SECOND)
    closing_stream, (let_go, release_close) = held_stream(SLOW_SECOND)
    made, release = threading.Event(), threading.Event()
    futures, got = {}, {}

    def other():
        async def wait_there():
            # Neither can be answered before the fork: the first page is
            # yet to be laid out when the __anext__ is made, and this loop
            # runs no delivery until `release`; the close waits for the
            # fork in the document's finaliser.
            futures["anext"] = reading.__anext__()
            futures["aclose"] = closing_stream.aclose()
            made.set()
            release.wait(120)
            got["anext"] = (await futures["anext"]).pageid
            got["aclose"] = await futures["aclose"]

        run_in_parent_loop(wait_there())

    thread = threading.Thread(target=other)
    thread.start()
    made.wait()
    pid = os.fork()
    if pid == 0:
        states = {name: future_state(f) for name, f in futures.items()}  # before the child's first read
        child_done(*read_on(reading), futures=states)
    release.set()
    release_close.set()
    thread.join()
    pages, how, _ = read_on(reading)
    wait_for(pid)
    report("parent", [got["anext"], *pages], how, closed=repr(got["aclose"]), close_held=let_go.is_set())


def fork_in_worker_post():
    # Nothing in the child may let the document go (the stream is kept to
    # the end of the child): a worker that went on there would, once the
    # engine's stream told it of the fork.
    stream, (let_go, release) = held_stream(DATA)
    release.set()
    parent = os.getpid()
    main = threading.get_ident()
    forked = []

    def in_child(live_at_fork, started_at_fork):
        # The forking thread goes back into the worker from here: it must
        # leave the stream alone and end. Another thread watches it end,
        # then reads.
        def watch():
            # The watcher's start adds one, the worker's end takes one.
            ended = _preloaded.quarnel_test_wait_threads(live_at_fork, 60.0) == 1
            pages, how, later = read_on(stream)
            started = _preloaded.quarnel_test_started_threads() - started_at_fork - 1
            child_done(pages, how, later, worker_ended=ended, posts=loop.child_posts, started=started,
                       document_let_go=let_go.is_set())

        threading.Thread(target=watch).start()

    class Loop(ParentLoop):
        child_posts = 0

        def call_soon_threadsafe(self, *args, **kwargs):
            if os.getpid() != parent:
                # A post the worker made in the child, had it gone on.
                self.child_posts += 1
                return None
            if threading.get_ident() != main and not forked:
                # The stream's worker, posting the first page.
                live, started = live_threads(), _preloaded.quarnel_test_started_threads()
                pid = os.fork()
                if pid == 0:
                    in_child(live, started)
                    return None
                forked.append(pid)
            return super().call_soon_threadsafe(*args, **kwargs)

    loop = Loop()

    async def read():
        # Two awaits, so that a worker that went on in the child would post
        # again for the second.
        pages = [p.pageid for p in await asyncio.gather(stream.__anext__(), stream.__anext__())]
        return await read_rest(stream, pages)

    parent_reads(loop, read(), forked)


def borrow_held_at_fork():
    stream = q.extract_pages_async(SLOW_SECOND)
    parent = os.getpid()
    forked = []
    seen = {}

    class Loop(ParentLoop):
        forking = False

        def create_future(self):
            if self.forking:
                # Inside aclose(), which holds a borrow of the stream.
                self.forking = False
                pid = os.fork()
                if pid == 0:
                    # The child's own call, while the parent's is on the
                    # stack.
                    seen["aiter"] = stream.__aiter__() is stream
                else:
                    forked.append(pid)
            return super().create_future()

    loop = Loop()

    async def read():
        first = (await stream.__anext__()).pageid
        loop.forking = True
        closing = stream.aclose()
        if os.getpid() != parent:
            # The interrupted aclose() has returned in the child: its borrow
            # was the parent's, and the child's next call is served.
            closed = future_state(closing)
            then = read_once(stream)
            child_done([], then, [read_once(stream)], aiter=seen["aiter"], closed=closed)
        how = "closed" if await closing is None else "not None"
        pages, after = await read_rest(stream, [first])
        return pages, f"{how}, then {after}"

    parent_reads(loop, read(), forked)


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
    "other-threads-futures": other_threads_futures,
    "fork-in-worker-post": fork_in_worker_post,
    "borrow-held-at-fork": borrow_held_at_fork,
}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
