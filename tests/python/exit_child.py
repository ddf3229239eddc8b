"""A program that ends while work of the library is in flight, run as a child
process by test_host_exit.py (and, under AddressSanitizer, by the exit test
of a sanitizer build):

    python3 exit_child.py SCENARIO DELAY [--slow-exit SECONDS] [--pages N]

Daemon threads run SCENARIO in a loop; the main thread returns after DELAY
seconds (in the fork scenario, after a forked child of its has ended; in
ended-in-import, DELAY seconds after a thread is inside the import), so the
interpreter finalises while calls are in progress on those threads. In
async-no-thread-step one daemon thread awaits a page it lays out itself, and
the main thread returns as soon as that thread has given the interpreter
lock up for the page (DELAY is not used); an exit handler that runs after the
module's reads what the stream kept and complains on stderr unless the page
went to one of them, then the RuntimeError of a stream cut short.
--slow-exit keeps the process alive for that long after the C++ static
destructors of everything loaded so far have run, which gives page work
still in flight time to touch whatever exit destroyed; --pages sets the pages
of the document the threads work on (80), so that calls last longer.

The program must end with status 0 and print nothing."""
import asyncio
import atexit
import ctypes
import os
import pathlib
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "fixtures"))

from pdfbuilder import text_pages  # noqa: E402

SCENARIOS = {}
KEPT = []
# Scenarios whose main thread forks before it ends.
FORKING = {"fork"}
# Scenarios whose main thread waits for a thread to be held inside the
# import that a failing call makes for its error (see HeldImport).
HOLDING_IMPORT = {"ended-in-import"}
# Scenarios run with refuse_threads.so preloaded (see test_async_stream.py):
# once the threads have started, the process can start no other, so the
# library's work runs on the threads that ask for it.
NO_THREADS = {"async-no-thread", "async-no-thread-step"}
# Scenarios whose main thread ends at a point a daemon thread reaches,
# instead of after DELAY (see exit_during_a_page_step).
AT_A_STEP = {"async-no-thread-step"}
# Set once no thread can start any more.
THREADS_REFUSED = threading.Event()


def scenario(name):
    def register(fn):
        SCENARIOS[name] = fn
        return fn

    return register


def slow_exit(seconds):
    """Registers usleep(seconds) with the C library's exit handlers now,
    before the library's own statics exist: exit() runs handlers in the
    reverse order of their registration, so the sleep comes after every
    static destructor of the library."""
    libc = ctypes.CDLL(None)
    usleep = ctypes.cast(libc.usleep, ctypes.c_void_p)
    libc.__cxa_atexit.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    if libc.__cxa_atexit(usleep, ctypes.c_void_p(int(seconds * 1e6)), None) != 0:
        raise SystemExit("__cxa_atexit failed")


def close_in_c_exit(fd):
    """Registers close(fd) with the C library's exit handlers: it runs in
    exit(), once the interpreter has finalised."""
    libc = ctypes.CDLL(None)
    close = ctypes.cast(libc.close, ctypes.c_void_p)
    libc.__cxa_atexit.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    if libc.__cxa_atexit(close, ctypes.c_void_p(fd), None) != 0:
        raise SystemExit("__cxa_atexit failed")


class HeldImport:
    """An import finder that holds the first thread importing the outside
    package (a failing call imports it to raise its error) on a pipe whose
    other end closes only in exit(). That thread then wakes after the
    interpreter has finalised and asks for the interpreter lock, and CPython
    ends it there, by unwinding it from inside the module's call: every
    run ends a thread in Python code that the module called, the case the
    failing scenario meets only when the exit happens to fall on it."""

    def __init__(self):
        self.inside = threading.Event()
        self.read_end, self.write_end = os.pipe()

    def find_spec(self, name, path=None, target=None):
        if name.partition(".")[0] == "pdfminer":
            self.inside.set()
            os.read(self.read_end, 1)
        return None


def main():
    name, delay = sys.argv[1], float(sys.argv[2])
    if "--slow-exit" in sys.argv:
        slow_exit(float(sys.argv[sys.argv.index("--slow-exit") + 1]))
    # Standard-font text on many pages: every page reads the font metrics,
    # and a call lasts long enough to be cut off by the exit.
    pages = int(sys.argv[sys.argv.index("--pages") + 1]) if "--pages" in sys.argv else 80
    data = text_pages([f"line {i} of a page in flight at exit" for i in range(pages)])
    broken = text_pages([f"page {i}" for i in range(pages)], broken={pages - 1})

    held = None
    if name in HOLDING_IMPORT:
        held = HeldImport()
        sys.meta_path.insert(0, held)
        # Registered before the library's statics exist: the held thread
        # wakes after their destructors have run (and before a slow exit's
        # sleep, registered earlier still).
        close_in_c_exit(held.write_end)
    if name in AT_A_STEP:
        exit_during_a_page_step(pages)
        return
    import _quarnel

    if name in FORKING:
        # A child forked while another thread builds a static of the library
        # for the first time (the pool, a font table) would wait for that
        # static's guard for ever, as with any library whose statics are
        # built on first use: the fork comes after a first call.
        _quarnel.extract_text(data, maxpages=2)
    if name in NO_THREADS:
        # The pool, made while threads can still start.
        _quarnel.extract_text(data, maxpages=2)
    work = SCENARIOS[name]
    for _ in range(4):
        threading.Thread(target=loop, args=(work, _quarnel, data, broken), daemon=True).start()
    if name in NO_THREADS:
        ctypes.CDLL(None).quarnel_test_allow_threads(ctypes.c_long(0))
        THREADS_REFUSED.set()
    if held is not None and not held.inside.wait(60):
        raise SystemExit("no thread reached the import of the error's class")
    time.sleep(delay)
    if name in FORKING:
        fork_and_wait(_quarnel, data)


def exit_during_a_page_step(pages):
    """The exit comes while a daemon thread lays out its page itself, the
    interpreter lock given up, as no thread can be started: the exit hook
    waits for it to end the stream, whose page a later exit handler gets.
    With a switch interval longer than the run, the main thread gets the
    lock back only where the daemon thread gives it up of its own accord:
    inside its page step, as nothing it does between the handshake and the
    step waits."""
    heavy = text_pages([" ".join(f"w{i}" for i in range(150000))] + [f"page {i}" for i in range(2, pages + 1)])
    streams = []
    taken = []

    def late():
        # Registered before the import: runs after the module's exit hook.
        # The page goes to the late handler; to the daemon thread only if
        # the main thread, held up, came to the exit after the page was
        # made.
        got = []
        try:
            asyncio.run(read_into(streams[0], got))
        except RuntimeError:
            if taken + got == [1]:
                return
        print(f"the exit left {got} (the daemon thread took {taken}) and no RuntimeError", file=sys.stderr)

    atexit.register(late)
    import _quarnel as q

    q.extract_text(heavy, maxpages=2)  # the pool, made while threads can start
    streams.append(q.extract_pages_async(heavy))
    inside = threading.Event()

    def step():
        async def take():
            inside.set()
            taken.append((await streams[0].__anext__()).pageid)

        asyncio.run(take())

    # The daemon thread is the last thread that may start.
    ctypes.CDLL(None).quarnel_test_allow_threads(ctypes.c_long(1))
    sys.setswitchinterval(1000.0)
    threading.Thread(target=step, daemon=True).start()
    inside.wait()


async def read_into(stream, got):
    async for page in stream:
        got.append(page.pageid)


def fork_and_wait(q, data):
    """A child forked while the threads work (some of them waiting for the
    interpreter lock) does a call of its own and ends through the
    interpreter's exit; it must end, and with status 0."""
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            q.extract_text(data, maxpages=2)
        except BaseException:
            code = 1
        # Flushed and ended like any program, exit hooks included.
        sys.exit(code)
    end = time.monotonic() + 30
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
                raise SystemExit(f"forked child ended with status {status}")
            return
        time.sleep(0.01)
    os.kill(pid, 9)
    raise SystemExit("forked child did not end")


def loop(work, q, data, broken):
    while True:
        work(q, data, broken)


@scenario("text")
def _(q, data, broken):
    q.extract_text(data)


@scenario("pages")
def _(q, data, broken):
    pages = q.extract_pages(data)
    list(pages[0])


@scenario("words")
def _(q, data, broken):
    doc = q.PDFDocument(data)
    geometry = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}
    for index in range(0, 80, 8):
        q._extract_words_for_page_indexed(doc, index, geometry)


@scenario("failing")
def _(q, data, broken):
    # ValueError, or the outside package's PDFNotImplementedError when that
    # package can be imported.
    try:
        q.extract_text(broken)
    except Exception:
        pass
    else:
        raise AssertionError("the broken page did not fail")


@scenario("ended-in-import")
def _(q, data, broken):
    # The first thread stays in the import (HeldImport); the others wait
    # for that import's lock.
    q.extract_text(broken)


@scenario("fork")
def _(q, data, broken):
    q.extract_text(data, maxpages=10)


@scenario("open")
def _(q, data, broken):
    q.PDFDocument(data)


@scenario("async-broken-off")
def _(q, data, broken):
    async def run():
        stream = q.extract_pages_async(data)
        async for page in stream:
            if page.pageid == 2:
                break

    asyncio.run(run())


@scenario("async-walked")
def _(q, data, broken):
    async def run():
        async for page in q.extract_pages_async(data, maxpages=30):
            list(page)

    asyncio.run(run())


@scenario("async-no-thread")
def _(q, data, broken):
    # Each await lays its page out on this thread, the interpreter lock
    # given up, when the exit comes.
    THREADS_REFUSED.wait()

    async def run():
        async for page in q.extract_pages_async(data):
            list(page)

    asyncio.run(run())


@scenario("async-kept")
def _(q, data, broken):
    # Streams left open on a loop that ends, and one still referenced when
    # the interpreter goes.
    async def run():
        stream = q.extract_pages_async(data)
        await stream.__anext__()
        return stream

    KEPT.append(asyncio.run(run()))


if __name__ == "__main__":
    main()
