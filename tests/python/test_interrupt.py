"""Ctrl-C during a long call: a call on the main thread runs the pending
signal handlers while it waits for pages and between the pages it computes,
stops when one raises (KeyboardInterrupt, or what the host's handler
raises), drops what it made and raises that exception; the next call works
as before. A call on another thread goes on to its end. A handler that
forks from inside a call leaves the child's call to end at once, and the
parent's to go on. A call reading an endless page_numbers iterator answers
Ctrl-C too. Each row runs interrupt_child.py as a child process, which
counts progress in pages started or items read (see its docstring), never
in time, and handles SIGINT itself even when the runner ignores it."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
CHILD = HERE / "interrupt_child.py"
sys.path.insert(0, str(HERE))

from interrupt_child import CALLS  # noqa: E402


def run_child(scenario, name, workdir):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    try:
        done = subprocess.run(
            [sys.executable, str(CHILD), scenario, name, str(workdir)],
            env=environment,
            capture_output=True,
            timeout=300,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"{scenario} {name}: the process did not end")
    assert done.returncode == 0, (workdir / "stderr").read_bytes().decode(errors="replace")[-3000:]
    return json.loads(done.stdout)


def assert_stopped_early(result, outcome):
    assert result["outcome"] == outcome
    # The call stopped long before its last page: without the check it
    # would have laid out every page and raised only then.
    assert result["pages_started"] < result["pages"] // 2
    assert result["same_after"]


@pytest.mark.parametrize("name", CALLS)
def test_sigint_stops_a_call_on_the_main_thread(name, tmp_path):
    assert_stopped_early(run_child("sigint", name, tmp_path), "KeyboardInterrupt")


@pytest.mark.parametrize(
    "scenario,outcome",
    [
        ("handler", "LookupError: raised by the handler"),
        # The main thread computes every page itself: asked between pages.
        ("one-cpu", "KeyboardInterrupt"),
        ("forked", "KeyboardInterrupt"),
    ],
)
def test_an_interrupted_call_raises_what_the_handler_raised(scenario, outcome, tmp_path):
    assert_stopped_early(run_child(scenario, "extract_text", tmp_path), outcome)


def test_a_handler_that_returns_lets_the_call_go_on(tmp_path):
    result = run_child("quiet", "extract_pages", tmp_path)
    assert (result["outcome"], result["handled"]) == ("returned", 1)
    assert result["pages_started"] == result["pages"]
    assert result["same_after"]


@pytest.mark.parametrize("name", ["extract_text", "extract_pages"])
def test_a_call_on_another_thread_runs_to_its_end(name, tmp_path):
    result = run_child("other-thread", name, tmp_path)
    assert result["outcome"] == "KeyboardInterrupt"
    assert result["pages_started"] == result["pages"]
    assert result["same_after"]


@pytest.mark.parametrize(
    "scenario,name,child_outcome",
    [
        ("fork-in-handler", "extract_text", "ValueError: Failed to extract text: forked child: "),
        ("fork-in-handler", "extract_pages", "ValueError: Failed to extract pages: forked child: "),
        ("fork-in-handler-interrupted", "extract_text", "KeyboardInterrupt"),
    ],
)
def test_a_child_forked_by_a_handler_during_a_call_ends_its_call(scenario, name, child_outcome, tmp_path):
    result = run_child(scenario, name, tmp_path)
    assert result["child_outcome"].startswith(child_outcome), result["child_outcome"]
    if child_outcome.startswith("ValueError"):
        assert "forked child: the process forked during the call: " in result["child_outcome"]
    assert result["child_exit"] == 0
    assert (result["outcome"], result["every_page"]) == ("returned", True)


def test_sigint_stops_reading_an_endless_page_numbers_iterator(tmp_path):
    result = run_child("endless-page-numbers", "extract_text", tmp_path)
    assert result["outcome"] == "KeyboardInterrupt"
    # Soon after the signal: an iterator of C code is read without end
    # unless the call itself asks for pending handlers.
    assert result["endless_items_read"] < 1 << 20
    assert result["same_after"]
