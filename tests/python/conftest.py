"""Test configuration: puts the project's stand-in for the outside `pdfminer`
package on the import path (only for the tests) and offers shared fixtures."""
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SUPPORT = HERE / "support"
REPO = HERE.parent.parent
SHARED = pathlib.Path(os.environ.get("QUARNEL_SHARED_DIR", REPO.parent / "shared"))
FIXTURES = REPO / "tests" / "fixtures"

if str(SUPPORT) not in sys.path:
    sys.path.insert(0, str(SUPPORT))
if str(FIXTURES) not in sys.path:
    sys.path.insert(0, str(FIXTURES))


@pytest.fixture(scope="session")
def shared_dir():
    if not SHARED.is_dir():
        pytest.skip("shared/ folder not present")
    return SHARED


@pytest.fixture(scope="session")
def corpus_dir(shared_dir):
    corpus = shared_dir / "corpus"
    if not corpus.is_dir():
        pytest.skip("corpus not present")
    return corpus


@pytest.fixture(scope="session")
def sample_pdf():
    return FIXTURES / "pdfs" / "sample.pdf"


@pytest.fixture(scope="session")
def corpus_passwords(corpus_dir):
    """File name to password, from the corpus' passwords.tsv."""
    passwords = {}
    pw_file = corpus_dir / "passwords.tsv"
    if pw_file.exists():
        for line in pw_file.read_text().splitlines():
            if "\t" in line:
                name, pw = line.split("\t", 1)
                passwords[name] = pw
    return passwords


@pytest.fixture
def ticks_during():
    """ticks_during(work) runs work() while another Python thread ticks
    every half millisecond; returns (work's result, ticks while it ran)."""
    import threading
    import time

    def run(work):
        ticks = []
        stop = threading.Event()

        def ticker():
            while not stop.is_set():
                ticks.append(time.perf_counter())
                time.sleep(0.0005)

        t = threading.Thread(target=ticker)
        t.start()
        try:
            time.sleep(0.01)
            start = len(ticks)
            result = work()
            during = len(ticks) - start
        finally:
            stop.set()
            t.join()
        return result, during

    return run
