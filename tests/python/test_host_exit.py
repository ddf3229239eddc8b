"""A host program that ends while work of the library is in flight: daemon
threads inside calls (text, pages, words, a failing call, opening documents,
async streams broken off, walked to the end or kept), the main thread ending
at several moments, a fork while the threads work. Each row runs
exit_child.py as a child process, several times; every run must end with
status 0, print nothing and not hang.

QUARNEL_EXIT_REPEAT sets the runs per row (2 by default, so the suite stays
fast; the figures of a longer run are a matter for the issue, not for each
build). The sanitizer row runs only where QUARNEL_EXIT_SANITIZER_PRELOAD
names the runtime to preload (the exit test of a build with
-DQUARNEL_SANITIZE=address sets it)."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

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
    "fork",
]
# Seconds the main thread lets the threads work: before most calls started,
# early in the first ones, and well into the work.
DELAYS = [0.0, 0.05, 0.3]


def run_child(scenario, delay, *extra, env=None):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    environment.update(env or {})
    try:
        return subprocess.run(
            [sys.executable, str(CHILD), scenario, str(delay), *extra],
            env=environment,
            capture_output=True,
            timeout=90,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"{scenario} after {delay} s: the process did not end")


@pytest.mark.parametrize("delay", DELAYS)
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_the_process_ends_cleanly_with_calls_in_flight(scenario, delay):
    for _ in range(REPEAT):
        done = run_child(scenario, delay)
        assert (done.returncode, done.stderr.decode(errors="replace")) == (0, "")


@pytest.mark.skipif(not SANITIZER_PRELOAD, reason="needs a module built with AddressSanitizer")
@pytest.mark.parametrize("scenario", ["text", "pages", "failing"])
def test_exit_touches_nothing_it_destroyed_under_address_sanitizer(scenario):
    # Calls over a document long enough to be still laying out pages (on the
    # pool's threads, and on the threads of callers that will be parked)
    # when exit() runs the static destructors; the exit is slowed down after
    # those, and the sanitizer reports any read of what they freed. (Words
    # come one page per call and async streams are closed by the exit hook:
    # neither has pages in flight by then.)
    for _ in range(REPEAT):
        done = run_child(
            scenario,
            0.3,
            "--slow-exit",
            "0.5",
            "--pages",
            "400",
            env={"LD_PRELOAD": SANITIZER_PRELOAD, "ASAN_OPTIONS": "detect_leaks=0"},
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
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, timeout=90)
    assert (done.returncode, done.stderr.decode(errors="replace")) == (0, "")
    assert "kept until the end" in out.read_text()
