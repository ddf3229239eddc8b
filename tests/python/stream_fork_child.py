"""A program that forks while an asynchronous page stream is open, run as a
child process by test_async_stream.py:

    python3 stream_fork_child.py SCENARIO

It prints one JSON line for the forked child and one for the parent, each
{"who", "pages", "ending"}: the page ids the process read from the stream
after the fork (the parent: all of them) and how its reading ended ("end",
"closed", or the exception's type and text). A forked child that has not
ended within a minute is killed and reported as "hung"; the child's line is
missing then.

Scenarios (the fork, and what the child does after it):
  after-await        right after an await outside any loop; the child reads
                     on, one asyncio.run per page
  after-await-close  the same; the child closes the stream and reads once more
  worker-idle        once the stream's worker has ended (the document's pages
                     all filed ahead); the child reads on
  other-thread       from another thread while the main thread reads in a
                     loop; the forking thread reads on in the child
  signal-handler     from a signal handler run inside the main thread's loop;
                     the child reads on in a loop of its own, inside the handler
  pending-await      right after an __anext__ whose future may still wait, in
                     the loop's own thread; the child awaits that future

A child never returns into a loop its parent was running: an event loop
does not survive a fork (its selector is shared with the parent), so the
child ends with os._exit from where it read."""
import asyncio
import json
import os
import pathlib
import signal
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "fixtures"))

import _quarnel as q  # noqa: E402
from pdfbuilder import text_pages  # noqa: E402

PAGES = 300
DATA = text_pages([f"line {i} of a page read across a fork" for i in range(PAGES)])


async def next_page(stream):
    return await stream.__anext__()


async def close(stream):
    return await stream.aclose()


def ending(e):
    if isinstance(e, StopAsyncIteration):
        return "end"
    return f"{type(e).__name__}: {e}"


def read_on(stream):
    """What this process reads from the stream from now on, one loop per
    page (a fresh loop each time: no loop outlives a fork)."""
    pages = []
    try:
        while True:
            pages.append(asyncio.run(next_page(stream)).pageid)
    except BaseException as e:  # noqa: BLE001 - reported, whatever it is
        return pages, ending(e)


def report(who, pages, how):
    print(json.dumps({"who": who, "pages": pages, "ending": how}), flush=True)


def child_done(pages, how):
    report("child", pages, how)
    os._exit(0)


def wait_for(pid):
    end = time.monotonic() + 60
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
                report("child", [], f"status {status}")
            return
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    report("child", [], "hung")


def thread_count():
    return len(os.listdir("/proc/self/task"))


def after_await(close_it):
    stream = q.extract_pages_async(DATA)
    first = asyncio.run(next_page(stream)).pageid
    pid = os.fork()
    if pid == 0:
        if close_it:
            try:
                how = "closed" if asyncio.run(close(stream)) is None else "not None"
            except BaseException as e:  # noqa: BLE001
                child_done([], ending(e))
            pages, after = read_on(stream)
            child_done(pages, f"{how}, then {after}")
        child_done(*read_on(stream))
    pages, how = read_on(stream)
    wait_for(pid)
    report("parent", [first, *pages], how)


def worker_idle():
    # Three pages, fewer than the stream reads ahead: its worker files them
    # and the end, then ends; the thread count says when.
    q.extract_pages(DATA, maxpages=3)
    before = thread_count()
    stream = q.extract_pages_async(DATA, maxpages=3)
    first = asyncio.run(next_page(stream)).pageid
    end = time.monotonic() + 60
    while thread_count() > before and time.monotonic() < end:
        time.sleep(0.01)
    pid = os.fork()
    if pid == 0:
        child_done(*read_on(stream))
    pages, how = read_on(stream)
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


def pending_await():
    stream = q.extract_pages_async(DATA)

    async def read():
        future = stream.__anext__()
        pid = os.fork()
        if pid == 0:
            try:
                child_done([(await future).pageid], "one await")
            except BaseException as e:  # noqa: BLE001
                child_done([], ending(e))
        pages = [(await future).pageid]
        try:
            async for page in stream:
                pages.append(page.pageid)
        except BaseException as e:  # noqa: BLE001
            return pid, pages, ending(e)
        return pid, pages, "end"

    pid, pages, how = asyncio.run(read())
    wait_for(pid)
    report("parent", pages, how)


SCENARIOS = {
    "after-await": lambda: after_await(False),
    "after-await-close": lambda: after_await(True),
    "worker-idle": worker_idle,
    "other-thread": other_thread,
    "signal-handler": signal_handler,
    "pending-await": pending_await,
}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
