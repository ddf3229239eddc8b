"""Test configuration: puts the project's stand-in for the outside `pdfminer`
package on the import path (only for the tests), offers the committed test
data as fixtures and runs the rows marked `hostile_size` in a child process
whose memory is limited."""
import os
import pathlib
import resource
import sys
import traceback

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SUPPORT = HERE / "support"
REPO = HERE.parent.parent
FIXTURES = REPO / "tests" / "fixtures"
# Copies of real documents and reference data (tests/data/README.md gives
# their origins); a test that misses one fails, it never skips.
DATA = REPO / "tests" / "data"

if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))
if str(FIXTURES) not in sys.path:
    sys.path.insert(0, str(FIXTURES))


def data_folder(name):
    folder = DATA / name
    pdfs = sorted(folder.glob("*.pdf"))
    assert pdfs, f"no PDF in {folder}"
    return folder


@pytest.fixture(scope="session")
def corpus_dir():
    """The sample documents of tests/data/corpus."""
    return data_folder("corpus")


@pytest.fixture(scope="session")
def tables_dir():
    """The table documents of tests/data/tables."""
    return data_folder("tables")


@pytest.fixture(scope="session")
def sample_pdf():
    return FIXTURES / "pdfs" / "sample.pdf"


def read_passwords(corpus):
    """File name to password, from the corpus' passwords.tsv."""
    passwords = {}
    for line in (corpus / "passwords.tsv").read_text().splitlines():
        if "\t" in line:
            name, pw = line.split("\t", 1)
            passwords[name] = pw
    return passwords


@pytest.fixture(scope="session")
def corpus_passwords(corpus_dir):
    return read_passwords(corpus_dir)


# ---- Rows whose input claims a huge size -------------------------------------------------
#
# A row that hands the library a sequence claiming 2**62 items, or a width
# or page of billions, passes because the library refuses or bounds it. If
# that check broke, the row would grow the process until the machine ran out
# of memory; run in a child whose address space may grow by a bounded amount
# only, it fails with MemoryError (or the child dies) instead.

HOSTILE_SIZE_HEADROOM = 512 << 20  # bytes the child may add to what it has at the fork


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "hostile_size: runs the test in a forked child whose address space is limited")


def _address_space_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


def run_in_memory_limited_child(function, kwargs, headroom=HOSTILE_SIZE_HEADROOM):
    """Calls function(**kwargs) in a forked child limited to its current
    address space plus `headroom` bytes; fails the test with the child's
    traceback when the call raised or the child did not end normally."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(read_end)
            limit = _address_space_bytes() + headroom
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            try:
                function(**kwargs)
                code = 0
            except BaseException:
                report = traceback.format_exc()
                os.write(write_end, report.encode("utf-8", "replace"))
        finally:
            os._exit(code)
    os.close(write_end)
    chunks = []
    while chunk := os.read(read_end, 1 << 16):
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    report = b"".join(chunks).decode("utf-8", "replace")
    if os.WIFSIGNALED(status):
        pytest.fail(f"the memory-limited child ended by signal {os.WTERMSIG(status)}\n{report}", pytrace=False)
    if os.WEXITSTATUS(status) != 0:
        pytest.fail(f"in the memory-limited child:\n{report}", pytrace=False)


@pytest.hookimpl(tryfirst=True)
def pytest_pyfunc_call(pyfuncitem):
    if pyfuncitem.get_closest_marker("hostile_size") is None:
        return None
    kwargs = {name: pyfuncitem.funcargs[name] for name in pyfuncitem._fixtureinfo.argnames}
    run_in_memory_limited_child(pyfuncitem.obj, kwargs)
    return True


# ---- The interpreter lock released during a call -----------------------------------------
#
# A second Python thread must finish a step that needs the interpreter lock
# while the main thread is inside the call. The child process sets the
# switch interval to 1000 s, so the lock is never taken from the main thread
# by time: the probe thread can only run where the main thread lets the lock
# go of its own accord. The probe waits on an event that the main thread sets
# just before the calls; then it records the main thread's phase. If the
# calls hold the lock throughout, the first place the main thread lets it go
# is the join after the calls, and the probe records "after the calls". If a
# call releases it, the probe runs inside that call and records "inside a
# call"; the calls are repeated until it has (at most `attempts` of them),
# so however loaded the machine, the probe only has to be scheduled once
# during one of the calls. Nothing is timed or counted.

LOCK_PROBE = r"""
import json, sys, threading
sys.path[:0] = {paths!r}
{setup}
def work():
    return {call}
first = work()  # imports and the pool's threads happen here, before the probe
sys.setswitchinterval(1000.0)
phase = "before the calls"
seen = []
go = threading.Event()
def probe():
    go.wait()
    seen.append(phase)
thread = threading.Thread(target=probe)
thread.start()
phase = "inside a call"
go.set()
results = []
for _ in range({attempts}):
    results.append(work())
    if seen:
        break
phase = "after the calls"
thread.join()
print(json.dumps({{"probe ran": seen[0], "same results": all(r == first for r in results), "first": first}}))
"""


def lock_probe(setup, call, attempts=50):
    """Runs `call` (an expression, after the statements `setup`) in a child
    interpreter with the probe described above; returns the child's report:
    where the probe ran, whether every call gave the first call's result,
    and that result (which must be JSON)."""
    import json
    import subprocess

    script = LOCK_PROBE.format(paths=[str(SUPPORT), str(FIXTURES)], setup=setup, call=call, attempts=attempts)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


# ---- AddressSanitizer -----------------------------------------------------------------------


def under_address_sanitizer():
    """Whether the tests run with AddressSanitizer's runtime preloaded
    (scripts/pytest_asan.sh, the pytest entry of a sanitizer build): its
    runtime is then first in LD_PRELOAD, or its options are set."""
    return "libasan" in os.environ.get("LD_PRELOAD", "") or "ASAN_OPTIONS" in os.environ


# ---- The engine's pool, made whole --------------------------------------------------------


def pool_thread_target():
    """The threads the engine's pool has once made: one fewer than the
    processors this process may use, none on one processor."""
    processors = len(os.sched_getaffinity(0))
    return processors - 1 if processors >= 2 else 0


def warm_up_pool(rounds=200):
    """Extracts until the process has as many threads besides its Python
    threads as the pool makes. The pool's threads may start only as work
    asks for them, so on a loaded machine one call may end before all are made; a
    test that compares thread counts after this sees every thread the pool
    will ever have. Returns the process's thread count."""
    import threading

    from _quarnel import extract_text
    from pdfbuilder import text_pages

    data = text_pages([f"warm-up page {i}" for i in range(200)])
    for _ in range(rounds):
        extract_text(data)
        threads = len(os.listdir("/proc/self/task"))
        if threads - threading.active_count() >= pool_thread_target():
            break
    return len(os.listdir("/proc/self/task"))
