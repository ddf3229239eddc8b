"""The benchmarks' outside files: a benchmark whose folder is missing says which folder it needs
and ends with a non-zero status, through the one helper in bench/shared_files.py."""
import os
import pathlib
import subprocess
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"


@pytest.fixture
def shared_files(monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH))
    monkeypatch.delenv("QUARNEL_SHARED_DIR", raising=False)
    import shared_files

    return shared_files


def missing(capsys, call):
    with pytest.raises(SystemExit) as ended:
        call()
    assert ended.value.code != 0
    return capsys.readouterr().err


def test_a_folder_holding_pdf_files_is_returned(shared_files, tmp_path):
    (tmp_path / "a.pdf").write_bytes(b"")
    assert shared_files.pdf_folder(tmp_path) == tmp_path
    assert shared_files.pdf_folder(str(tmp_path)) == tmp_path


@pytest.mark.parametrize(
    "make, problem",
    [
        (lambda d: None, "is missing"),
        (lambda d: d.mkdir(), "holds no PDF file"),
        (lambda d: d.write_bytes(b""), "is not a folder"),
    ],
    ids=["no such folder", "a folder without PDF files", "a file"],
)
def test_a_given_folder_without_pdf_files_ends_the_run_naming_it(shared_files, tmp_path, capsys, make, problem):
    folder = tmp_path / "corpus"
    make(folder)
    err = missing(capsys, lambda: shared_files.pdf_folder(folder))
    assert f"{folder} {problem}" in err and "command line" in err


def test_the_default_corpus_named_by_the_environment_ends_the_run_naming_it(shared_files, tmp_path, capsys,
                                                                            monkeypatch):
    monkeypatch.setenv("QUARNEL_SHARED_DIR", str(tmp_path / "shared"))
    err = missing(capsys, shared_files.pdf_folder)
    assert f"{tmp_path / 'shared' / 'corpus'} is missing" in err and "QUARNEL_SHARED_DIR" in err


def test_a_missing_corpus_file_ends_the_run_naming_it(shared_files, tmp_path, capsys, monkeypatch):
    (tmp_path / "corpus").mkdir()
    (tmp_path / "corpus" / "other.pdf").write_bytes(b"")
    monkeypatch.setenv("QUARNEL_SHARED_DIR", str(tmp_path))
    err = missing(capsys, lambda: shared_files.corpus_file("wanted.pdf"))
    assert f"{tmp_path / 'corpus' / 'wanted.pdf'} is missing" in err


# Every benchmark that reads the outside files, run without them: each stops
# before measuring anything, with the same status and the folder named.
BENCHMARKS = ["bench_async.py", "bench_converters.py", "bench_cpu_quota.py", "bench_extract.py",
              "bench_host_memory.py", "bench_idle_memory.py", "bench_pages.py", "bench_pdf_document.py",
              "words_vs_pdftotext.py"]


def test_the_list_names_every_benchmark_that_reads_the_shared_files():
    def reads(path):
        text = path.read_text()
        return path.name != "shared_files.py" and ("from shared_files import" in text or
                                                   "from bench_host_memory import" in text)

    assert sorted(p.name for p in BENCH.glob("*.py") if reads(p)) == sorted(BENCHMARKS)


@pytest.mark.parametrize("script", BENCHMARKS)
def test_a_benchmark_without_its_folder_ends_with_the_helpers_status(shared_files, script, tmp_path):
    env = dict(os.environ, QUARNEL_SHARED_DIR=str(tmp_path / "shared"),
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, str(BENCH / script)], env=env, capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == shared_files.MISSING_STATUS != 0, done.stderr
    assert f"{tmp_path / 'shared' / 'corpus'} is missing" in done.stderr
    assert done.stdout == ""
