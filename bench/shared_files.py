"""Where the benchmarks find the outside PDFs they run on.

These files are not part of the checkout: they are read from the folder `shared` beside it
(`../shared/corpus`, with `passwords.tsv` naming the passwords of the encrypted ones), or from the
folder that the environment variable QUARNEL_SHARED_DIR names instead.

A benchmark without its files has nothing to measure, and a figure from a part of its work is
easily taken for the whole: every benchmark that reads them gets its folder or file through
`pdf_folder`, `pdf_file` or `corpus_file`, which say what is missing and where it was looked for,
and end the run with status 1.
"""
import os
import sys
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parent.parent

# The exit status of a benchmark whose outside files are missing.
MISSING_STATUS = 1


def shared_dir():
    """The shared folder: QUARNEL_SHARED_DIR if set, else `shared` beside the checkout."""
    env = os.environ.get("QUARNEL_SHARED_DIR")
    return Path(env) if env else CHECKOUT.parent / "shared"


def default_corpus():
    """The folder of outside sample PDFs the benchmarks default to."""
    return shared_dir() / "corpus"


def _missing(path, problem, needs, given, instead):
    script = Path(sys.argv[0]).stem or "benchmark"
    if given:
        origin = "the one given on the command line"
        fix = f"give {instead}"
    else:
        origin = ("by default the corpus folder of QUARNEL_SHARED_DIR" if os.environ.get("QUARNEL_SHARED_DIR")
                  else "by default the corpus folder of the folder `shared` beside the checkout")
        fix = "set QUARNEL_SHARED_DIR to a folder holding corpus/"
        if instead:
            fix = f"give {instead} on the command line, or {fix}"
    print(f"{script}: {path} {problem}: this benchmark needs {needs} ({origin}); {fix}", file=sys.stderr)
    raise SystemExit(MISSING_STATUS)


def pdf_folder(folder=None, *, instead="a folder of PDF files"):
    """The folder of PDFs a benchmark reads: `folder` (its FOLDER argument) when given, else
    `default_corpus()`. Ends the run (status MISSING_STATUS, the folder named on stderr) when that
    is no folder or holds no PDF file. `instead` names what the benchmark's command line takes in
    place of the default, None when nothing."""
    given = folder is not None
    path = Path(folder) if given else default_corpus()
    needs = "the PDF files of a folder"
    if not path.is_dir():
        _missing(path, "is missing" if not path.exists() else "is not a folder", needs, given, instead)
    if not any(path.glob("*.pdf")):
        _missing(path, "holds no PDF file", needs, given, instead)
    return path


def corpus_file(name, *, instead="a PDF file"):
    """The file `name` of the default corpus; ends the run as `pdf_folder` does when the corpus
    folder or that file is missing (a folder of that name is no file)."""
    folder = default_corpus()
    # The benchmark wants this one file, not any PDF of the folder: it says so even when the
    # whole folder is missing.
    needs = f"the file {name} of the corpus"
    if not folder.is_dir():
        _missing(folder, "is missing" if not folder.exists() else "is not a folder", needs, False, instead)
    path = folder / name
    if not path.is_file():
        _missing(path, "is missing", needs, False, instead)
    return path


def pdf_file(given, default_name):
    """The PDF a benchmark reads: `given` (its PDF argument) when not None, else the file
    `default_name` of the default corpus. Ends the run as `pdf_folder` does when that is no file
    (a folder included)."""
    if given is None:
        return corpus_file(default_name)
    path = Path(given)
    if not path.is_file():
        _missing(path, "is missing", "a PDF file", True, "a PDF file")
    return path


def passwords(folder):
    """{file name: password} from the folder's passwords.tsv (name TAB password per line)."""
    table = {}
    listing = Path(folder) / "passwords.tsv"
    if listing.exists():
        for line in listing.read_text().splitlines():
            if "\t" in line:
                name, word = line.split("\t", 1)
                table[name] = word
    return table
