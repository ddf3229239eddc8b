"""The time limit of the GoogleTest programs (tests/gtest_time_limit_main.cpp),
driven through the probe program time_limit_probe (time_limit_probe.cpp),
whose path QUARNEL_TIME_LIMIT_PROBE gives (ctest sets it).

Each row runs the probe for one suite with a short QUARNEL_TEST_TIME_LIMIT and
reads its exit status, stdout and stderr. Nothing here depends on timing but
that the limit eventually passes: a probe says "probe: hanging" as it starts
to hang, and a run whose limit passed before the probe got there (a very slow
machine) is run again with a longer limit. Every run is bounded from outside,
so that a program the limit failed to end, or a process it failed to kill
(which keeps the probe's output open), fails its row instead of hanging the
suite.
"""
import os
import resource
import signal
import subprocess

import pytest

OUTER_BOUND_SECONDS = 120
# Limits tried in turn until the probe reaches its hang within one.
LIMITS = (1, 4, 16)
HANGING = "probe: hanging"
DEFAULT_LIMIT = 300


def probe_path():
    path = os.environ.get("QUARNEL_TIME_LIMIT_PROBE")
    assert path, "QUARNEL_TIME_LIMIT_PROBE names no probe program (ctest sets it)"
    assert os.access(path, os.X_OK), f"no probe program at {path}"
    return os.path.abspath(path)


def _plain_child():
    # No core files from the aborted probes; SIGUSR1 as a fresh process has
    # it, whatever the runner did with it.
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))
    signal.signal(signal.SIGUSR1, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})


def run_probe(tmp_path, gtest_filter, limit, hang=None):
    """(exit status, stdout, stderr) of one run of the probe."""
    env = {k: v for k, v in os.environ.items() if k not in ("QUARNEL_PROBE_HANG", "GTEST_FILTER")}
    env["QUARNEL_TEST_TIME_LIMIT"] = str(limit)
    if hang is not None:
        env["QUARNEL_PROBE_HANG"] = hang
    # Its own session: whatever is left of it after a failed row is killed by
    # its process group.
    proc = subprocess.Popen(
        [probe_path(), f"--gtest_filter={gtest_filter}"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=tmp_path,
        start_new_session=True, preexec_fn=_plain_child)
    try:
        out, err = proc.communicate(timeout=OUTER_BOUND_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        pytest.fail(f"the probe or a process it started was still running after {OUTER_BOUND_SECONDS} s "
                    f"(status {proc.returncode})\nstdout:\n{out.decode(errors='replace')}\n"
                    f"stderr:\n{err.decode(errors='replace')}")
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def run_until_hanging(tmp_path, gtest_filter, hang=None):
    """The first run whose probe reached its hang, with the limit it had."""
    for limit in LIMITS:
        status, out, err = run_probe(tmp_path, gtest_filter, limit, hang)
        if HANGING in out:
            return limit, status, out, err
    pytest.fail(f"the probe never reached its hang, even with a limit of {LIMITS[-1]} s\n"
                f"stdout:\n{out}\nstderr:\n{err}")


def time_out_lines(err):
    return [line for line in err.splitlines() if line.startswith("[ TIME OUT ]")]


def time_out_line(name, limit):
    return (f"[ TIME OUT ] {name} exceeded the time limit of {limit} s (QUARNEL_TEST_TIME_LIMIT); "
            "aborting the test program")


# What hangs, and the name the program must give it.
HANGS = [
    pytest.param("HangBody.*", None, "HangBody.Hangs", id="test-body"),
    pytest.param("HangSetUpSuite.*", None, "HangSetUpSuite.SetUpTestSuite", id="set-up-test-suite"),
    pytest.param("HangTearDownSuite.*", None, "HangTearDownSuite.TearDownTestSuite", id="tear-down-test-suite"),
    pytest.param("Outcome.Passes", "environment-set-up", "global environment set-up",
                 id="environment-set-up"),
    pytest.param("Outcome.Passes", "environment-tear-down", "global environment tear-down",
                 id="environment-tear-down"),
    pytest.param("Outcome.Passes", "exit",
                 "the test program's exit (static destructors, exit handlers)", id="exit-handler"),
    # Each holds the probe's output open through processes it started, which
    # must end with it for the run to end at all.
    pytest.param("HangWithDescendants.ChildAndGrandchild", None, "HangWithDescendants.ChildAndGrandchild",
                 id="child-and-grandchild"),
    pytest.param("HangWithDescendants.OrphanedGrandchild", None, "HangWithDescendants.OrphanedGrandchild",
                 id="orphaned-grandchild"),
    pytest.param("HangWithDescendants.DeathTestChild", None, "HangWithDescendants.DeathTestChild",
                 id="death-test-child"),
]


@pytest.mark.parametrize("gtest_filter, hang, name", HANGS)
def test_a_hang_is_named_and_ends_the_program_with_its_processes(tmp_path, gtest_filter, hang, name):
    limit, status, out, err = run_until_hanging(tmp_path, gtest_filter, hang)
    assert time_out_lines(err) == [time_out_line(name, limit)], err
    assert status == -signal.SIGABRT, (status, out, err)


# Runs that end without a hang: the program ends as its tests did, and a test
# sees its process as it would under GoogleTest's own main.
ENDINGS = [
    pytest.param("Process.BlockedProcessSignalStaysPending", 0, id="blocked-signal-stays-pending"),
    pytest.param("Process.HasTheThreadsItHadBeforeMain", 0, id="no-thread-added"),
    pytest.param("Process.FastDeathTest", 0, id="fast-death-test"),
    pytest.param("Outcome.Passes", 0, id="passing-test"),
    pytest.param("Outcome.Fails", 1, id="failing-test"),
    pytest.param("Outcome.EndsBySignal", -signal.SIGKILL, id="test-ended-by-signal"),
]


@pytest.mark.parametrize("gtest_filter, expected_status", ENDINGS)
def test_a_run_without_a_hang_ends_as_its_tests_did(tmp_path, gtest_filter, expected_status):
    status, out, err = run_probe(tmp_path, gtest_filter, 60)
    assert status == expected_status, (out, err)
    assert time_out_lines(err) == [], err
    # GoogleTest's warning that a fast-style death test forks a process with
    # more than one thread.
    assert "detected" not in out + err, (out, err)


@pytest.mark.parametrize("value", ["1x", "1.5", "-1", " 1", "1 ", "+1", "0x10"])
def test_a_limit_that_is_not_a_whole_number_is_refused_for_the_default(tmp_path, value):
    status, out, err = run_probe(tmp_path, "Outcome.Passes", value)
    assert status == 0, (out, err)
    assert (f"QUARNEL_TEST_TIME_LIMIT={value} is not a whole number of seconds: the limit is {DEFAULT_LIMIT} s"
            in err.splitlines()), err
