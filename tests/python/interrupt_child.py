"""A program that signals itself during a long call of the library, run as a
child process by test_interrupt.py:

    python3 interrupt_child.py SCENARIO CALL WORKDIR

CALL names the entry point (see CALLS); WORKDIR is an empty directory for
the program's files. SCENARIO is one of
  sigint       the call on the main thread, SIGINT sent to the process;
  handler      the same with SIGUSR1, whose Python handler raises LookupError;
  quiet        SIGUSR1, whose Python handler returns: the call goes on;
  one-cpu      sigint in a process allowed one processor: the library's pool
               has no thread and the main thread computes every page;
  forked       sigint in a child forked after a first call (the parent's
               pool threads do not exist in it);
  other-thread the call on a thread that is not the main one, SIGINT sent to
               the process while it runs: the main thread gets the
               KeyboardInterrupt, the call goes on to its end;
  fork-in-handler
               the call on the main thread of a document of FORK_PAGES
               pages, SIGUSR1 sent to the process while it runs: its
               handler, run from inside the call, forks and returns in both
               processes (as a pre-fork server's may); the child's call
               must end (with an error: the pages it waited for were being
               made by the parent's threads) and the child exit, while the
               parent's call returns every page;
  fork-in-handler-interrupted
               the same, with the child's handler raising KeyboardInterrupt,
               as if Ctrl-C came there too.
  endless-page-numbers
               extract_text of a small document whose page_numbers is an
               endless iterator written in C (itertools.count), behind an
               item whose reading sends the process SIGINT from C: no Python
               code runs on the main thread from the signal to the end of
               the call, so only the call's own check while it reads the
               argument can answer it. The address space is limited, so a
               call that reads on ends with MemoryError instead of taking
               the machine's memory. CALL must be extract_text.

Progress is counted in pages, not in time: every page of the document draws
a form XObject first, and the XObject trace (QUARNEL_DEBUG_XOBJ=1) writes a
line on standard error for each, which this program reads through a pipe
(copying it to WORKDIR/stderr). The signal goes once the trace shows a few
pages started; the program prints one JSON line: what the call raised, how
many of the document's pages were started in all, and whether a call made
afterwards gave the same result as one made before (for the forks: how each
process's call ended).

The program runs with the default SIGINT handler whatever its parent gave
it: a shell starting a background job (pytest run as `pytest ... &` by a
script) has it ignore SIGINT, which its children inherit."""
import ctypes
import itertools
import json
import os
import pathlib
import resource
import select
import signal
import sys
import threading
import time
import traceback

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "fixtures"))

from pdfbuilder import PdfBuilder, ref  # noqa: E402

PAGES = 1000
# The document a signal handler forks during: long enough that the call
# is still under way when the handler runs (the call asks for pending
# handlers at least every 100 ms).
FORK_PAGES = 3000
# Pages started before the signal goes.
STARTED_BEFORE_SIGNAL = 8
# Page numbers read before the signal goes (endless-page-numbers).
READ_BEFORE_SIGNAL = 1000
# What the endless-page-numbers scenario may add to its address space: far
# more than the call needs to answer the signal, far less than the machine
# has.
ENDLESS_HEADROOM = 512 << 20
TRACE_LINE = b"Do XObject: Fm\n"
# Written by this program to standard error to know when all that came
# before it has been read.
MARK = b"--mark--\n"


def long_document(pages):
    """Pages that each draw the form Fm, then run many graphics-state
    operators (work for the interpreter, nothing for the layout) and show
    one line of text."""
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    form = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b"q Q")
    busy = b.add_stream("", b"q Q\n" * 10000, flate=True)
    resources = f"/Resources << /Font << /F1 {ref(font)} >> /XObject << /Fm {ref(form)} >> >>"
    for i in range(pages):
        text = b.add_stream("", f"/Fm Do BT /F1 12 Tf 72 700 Td (page {i}) Tj ET")
        b.add_page("[0 0 612 792]", 0, f"/Contents [{ref(text)} {ref(busy)}] {resources}")
    return b.build()


class Trace:
    """Standard error, sent through a pipe to a thread of this program that
    copies it to WORKDIR/stderr and counts the trace lines: waiting for pages
    is waiting for that thread to say so, never looking again after a
    sleep."""

    def __init__(self, workdir):
        self.path = os.path.join(workdir, "stderr")
        self.lines = 0
        self.marks = 0
        self.changed = threading.Condition()
        self.read, write = os.pipe()
        os.dup2(write, 2)
        os.close(write)
        threading.Thread(target=self._copy, daemon=True).start()

    def in_child(self):
        """The trace of a child forked by this process, which has a copy of
        the pipe but not the thread reading it: a pipe and a thread of its
        own, appending to the same file."""
        os.close(self.read)
        return Trace(os.path.dirname(self.path))

    def _copy(self):
        # A line may come in two reads: the end of the last read, one byte
        # too short to hold the whole line, goes before this one.
        seen = {TRACE_LINE: b"", MARK: b""}
        found = {TRACE_LINE: 0, MARK: 0}
        with open(self.path, "ab") as out:
            while True:
                chunk = os.read(self.read, 65536)
                if not chunk:
                    return
                out.write(chunk)
                out.flush()
                for line in seen:
                    text = seen[line] + chunk
                    found[line] = text.count(line)
                    seen[line] = text[-(len(line) - 1) :]
                with self.changed:
                    self.lines += found[TRACE_LINE]
                    self.marks += found[MARK]
                    self.changed.notify_all()

    def wait_for(self, pages):
        """Waits until `pages` pages in all have started; False after a
        bound that only a call that stopped starting pages reaches."""
        with self.changed:
            return self.changed.wait_for(lambda: self.lines >= pages, timeout=120)

    def pages(self):
        """The pages started so far: everything written to standard error
        before this call is read first (a mark written now comes after it in
        the pipe)."""
        with self.changed:
            wanted = self.marks + 1
        os.write(2, MARK)
        with self.changed:
            if not self.changed.wait_for(lambda: self.marks >= wanted, timeout=120):
                raise SystemExit("standard error was not read")
            return self.lines


def call(name, q, data, workdir):
    path = os.path.join(workdir, "doc.pdf")
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)
    images = os.path.join(workdir, "images")
    if name == "extract_text":
        return q.extract_text(data)
    if name == "extract_text_from_path":
        return q.extract_text_from_path(path)
    if name == "extract_pages":
        return [p.pageid for p in q.extract_pages(data)]
    if name == "extract_pages_from_path":
        return [p.pageid for p in q.extract_pages_from_path(path)]
    if name == "extract_pages_with_images":
        return [p.pageid for p in q.extract_pages_with_images(data, images)]
    if name == "extract_pages_with_images_from_path":
        return [p.pageid for p in q.extract_pages_with_images_from_path(path, images)]
    if name == "process_pages":
        return [p.pageid for p in q.process_pages(q.PDFDocument(data))]
    raise SystemExit(f"unknown call {name}")


CALLS = [
    "extract_text",
    "extract_text_from_path",
    "extract_pages",
    "extract_pages_from_path",
    "extract_pages_with_images",
    "extract_pages_with_images_from_path",
    "process_pages",
]


def signal_after_pages(trace, signum, base):
    """Sends `signum` to this process, from a thread of its own, once the
    trace shows a few pages started after the `base` it had."""

    def send():
        trace.wait_for(base + STARTED_BEFORE_SIGNAL)
        os.kill(os.getpid(), signum)

    t = threading.Thread(target=send, daemon=True)
    t.start()
    return t


def interrupted_call(q, name, data, small, workdir, trace, signum):
    before = call(name, q, small, workdir + "/small")
    started = trace.pages()
    outcome = "returned"
    sender = None
    try:
        sender = signal_after_pages(trace, signum, started)
        call(name, q, data, workdir)
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except LookupError as e:
        outcome = f"LookupError: {e}"
    sender.join()
    pages_started = trace.pages() - started
    after = call(name, q, small, workdir + "/small")
    return {"outcome": outcome, "pages_started": pages_started, "pages": PAGES, "same_after": before == after}


def every_page(name, result, pages):
    """Whether `result` of the call `name` holds every page of a
    long_document(pages)."""
    if name == "extract_text":
        return all(f"page {i}\n" in result for i in range(pages))
    return result == list(range(1, pages + 1))


def forked_by_handler(q, name, workdir, trace, child_raises):
    """The fork-in-handler scenarios: the handler of SIGUSR1 forks from
    inside the call; the child reports how its call ended through a pipe and
    exits, the parent's call goes on. Returns how each call ended."""
    data = long_document(FORK_PAGES)
    report_read, report_write = os.pipe()
    forked = []

    def handler(signum, frame):
        pid = os.fork()
        forked.append(pid)
        if pid == 0 and child_raises:
            raise KeyboardInterrupt

    signal.signal(signal.SIGUSR1, handler)
    sender = signal_after_pages(trace, signal.SIGUSR1, trace.pages())
    outcome = "returned"
    result = None
    try:
        result = call(name, q, data, workdir)
    except BaseException as e:  # noqa: B036 - the child reports whatever ends its call
        outcome = f"{type(e).__name__}: {e}"
    if forked == [0]:
        os.write(report_write, outcome.encode())
        os._exit(0)
    os.close(report_write)
    sender.join()
    if len(forked) != 1:
        raise SystemExit(f"the handler forked {len(forked)} times")
    child = forked[0]
    # A bound, then the child is ended, and its silence is the failure.
    ready, _, _ = select.select([report_read], [], [], 120)
    child_outcome = os.read(report_read, 65536).decode() if ready else "the child's call never ended"
    if not ready:
        os.kill(child, signal.SIGKILL)
    _, status = os.waitpid(child, 0)
    return {
        "outcome": outcome,
        "every_page": outcome == "returned" and every_page(name, result, FORK_PAGES),
        "child_outcome": child_outcome,
        "child_exit": os.waitstatus_to_exitcode(status),
    }


def address_space_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise SystemExit("no VmSize in /proc/self/status")


def endless_page_numbers(q, small):
    """The endless-page-numbers scenario: how the call ended, how many items
    of the endless part it read, and whether a call made afterwards gave the
    same result as one made before."""
    before = q.extract_text(small)
    limit = address_space_bytes() + ENDLESS_HEADROOM
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    # A C function called from C: ctypes runs no signal check of its own,
    # where os.kill would run the handler itself.
    kill = ctypes.CDLL(None).kill
    pages = itertools.chain(
        range(READ_BEFORE_SIGNAL),
        map(kill, [os.getpid()], [signal.SIGINT]),
        itertools.count(),
    )
    outcome = "KeyboardInterrupt"
    try:
        try:
            q.extract_text(small, page_numbers=pages)
            outcome = "returned"
        except MemoryError:
            outcome = "MemoryError"
        # A signal the call left pending is handled by this call's end.
        next(pages)
    except KeyboardInterrupt:
        if outcome != "KeyboardInterrupt":
            outcome += ", then KeyboardInterrupt after the call"
    return {"outcome": outcome, "endless_items_read": next(pages), "same_after": q.extract_text(small) == before}


def main():
    scenario, name, workdir = sys.argv[1], sys.argv[2], sys.argv[3]
    signal.signal(signal.SIGINT, signal.default_int_handler)
    os.environ["QUARNEL_DEBUG_XOBJ"] = "1"
    if scenario == "one-cpu":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    data = long_document(PAGES)
    small = long_document(3)
    os.makedirs(workdir + "/small")
    trace = Trace(workdir)

    import _quarnel as q

    if scenario in ("sigint", "one-cpu"):
        result = interrupted_call(q, name, data, small, workdir, trace, signal.SIGINT)
    elif scenario == "handler":

        def handler(signum, frame):
            raise LookupError("raised by the handler")

        signal.signal(signal.SIGUSR1, handler)
        result = interrupted_call(q, name, data, small, workdir, trace, signal.SIGUSR1)
    elif scenario == "quiet":
        handled = []
        signal.signal(signal.SIGUSR1, lambda signum, frame: handled.append(signum))
        result = interrupted_call(q, name, data, small, workdir, trace, signal.SIGUSR1)
        result["handled"] = len(handled)
    elif scenario == "forked":
        call(name, q, small, workdir + "/small")  # the pool exists in the parent
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            trace = trace.in_child()
            code = 0
            try:
                line = json.dumps(interrupted_call(q, name, data, small, workdir, trace, signal.SIGINT))
                os.write(write, line.encode())
            except BaseException:
                traceback.print_exc()
                code = 1
            os._exit(code)
        os.close(write)
        with os.fdopen(read) as f:
            text = f.read()
        _, status = os.waitpid(pid, 0)
        if status != 0 or not text:
            raise SystemExit(f"forked child ended with status {status}")
        result = json.loads(text)
    elif scenario == "other-thread":
        started = trace.pages()
        out = {}
        done = threading.Event()

        def work():
            out["result"] = call(name, q, data, workdir)
            done.set()

        outcome = "no KeyboardInterrupt on the main thread"
        threads_started = False
        # Waits in sleep, which a signal handler's exception leaves cleanly
        # (a join it breaks may take the thread for ended); the signal may
        # come as soon as the threads start.
        while not done.is_set():
            try:
                if not threads_started:
                    threads_started = True
                    signal_after_pages(trace, signal.SIGINT, started)
                    threading.Thread(target=work).start()
                time.sleep(0.01)
            except KeyboardInterrupt:
                outcome = "KeyboardInterrupt"
        whole = out.get("result")
        result = {
            "outcome": outcome,
            "pages_started": trace.pages() - started,
            "pages": PAGES,
            "same_after": whole == call(name, q, data, workdir),
        }
    elif scenario == "endless-page-numbers":
        if name != "extract_text":
            raise SystemExit(f"{scenario} calls extract_text, not {name}")
        result = endless_page_numbers(q, small)
    elif scenario in ("fork-in-handler", "fork-in-handler-interrupted"):
        result = forked_by_handler(q, name, workdir, trace, scenario == "fork-in-handler-interrupted")
    else:
        raise SystemExit(f"unknown scenario {scenario}")
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
