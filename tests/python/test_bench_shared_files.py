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
        (lambda d: (d.mkdir(), (d / "notes.txt").write_text("not a PDF")), "holds no PDF file"),
        (lambda d: d.write_bytes(b""), "is not a folder"),
    ],
    ids=["no such folder", "an empty folder", "a folder holding only notes.txt", "a file"],
)
def test_a_given_folder_without_pdf_files_ends_the_run_naming_it(shared_files, tmp_path, capsys, make, problem):
    folder = tmp_path / "corpus"
    make(folder)
    err = missing(capsys, lambda: shared_files.pdf_folder(folder))
    assert f"{folder} {problem}" in err and "command line" in err


# Where the folder looked for came from, as the message names it: the
# environment variable only when it gave the folder (an empty one gives none).
@pytest.mark.parametrize(
    "environment, given, origin",
    [
        (None, False, "by default the corpus folder of the folder `shared` beside the checkout"),
        ("", False, "by default the corpus folder of the folder `shared` beside the checkout"),
        ("shared", False, "by default the corpus folder of QUARNEL_SHARED_DIR"),
        ("shared", True, "the one given on the command line"),
    ],
    ids=["unset", "empty", "set", "set but a folder given"],
)
def test_a_missing_folder_is_said_to_come_from_where_it_came_from(shared_files, tmp_path, capsys, monkeypatch,
                                                                  environment, given, origin):
    # The checkout's neighbour `shared` is then tmp_path/shared, which does not exist.
    monkeypatch.setattr(shared_files, "CHECKOUT", tmp_path / "checkout")
    if environment is not None:
        monkeypatch.setenv("QUARNEL_SHARED_DIR", str(tmp_path / environment) if environment else "")
    folder = tmp_path / "given" if given else tmp_path / "shared" / "corpus"
    err = missing(capsys, lambda: shared_files.pdf_folder(folder if given else None))
    assert f"{folder} is missing: this benchmark needs the PDF files of a folder ({origin}); " in err


# A benchmark of one PDF asks for that file, never for a folder of PDFs; a
# folder where the file should be is no file.
@pytest.mark.parametrize(
    "make, missing_path",
    [
        (lambda corpus: None, "corpus"),
        (lambda corpus: (corpus.mkdir(), (corpus / "other.pdf").write_bytes(b"")), "corpus/wanted.pdf"),
        (lambda corpus: (corpus / "wanted.pdf").mkdir(parents=True), "corpus/wanted.pdf"),
    ],
    ids=["no corpus folder", "a corpus without the file", "a folder of the file's name"],
)
def test_a_missing_corpus_file_ends_the_run_naming_it(shared_files, tmp_path, capsys, monkeypatch, make,
                                                      missing_path):
    make(tmp_path / "corpus")
    monkeypatch.setenv("QUARNEL_SHARED_DIR", str(tmp_path))
    err = missing(capsys, lambda: shared_files.corpus_file("wanted.pdf"))
    assert f"{tmp_path / missing_path} is missing: this benchmark needs the file wanted.pdf of the corpus " in err


@pytest.mark.parametrize(
    "make",
    [lambda path: None, lambda path: path.mkdir()],
    ids=["no such file", "a folder"],
)
def test_a_given_pdf_that_is_no_file_ends_the_run_naming_it(shared_files, tmp_path, capsys, make):
    path = tmp_path / "given.pdf"
    make(path)
    err = missing(capsys, lambda: shared_files.pdf_file(path, "default.pdf"))
    assert f"{path} is missing: this benchmark needs a PDF file (the one given on the command line)" in err


def test_a_pdf_file_is_returned(shared_files, tmp_path, monkeypatch):
    given = tmp_path / "given.pdf"
    given.write_bytes(b"")
    (tmp_path / "corpus").mkdir()
    (tmp_path / "corpus" / "default.pdf").write_bytes(b"")
    monkeypatch.setenv("QUARNEL_SHARED_DIR", str(tmp_path))
    assert shared_files.pdf_file(str(given), "default.pdf") == given
    assert shared_files.pdf_file(None, "default.pdf") == tmp_path / "corpus" / "default.pdf"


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
