"""Where the benchmarks find the outside PDFs they run on.

These files are not part of the checkout: they are read from the folder `shared` beside it
(`../shared/corpus`, with `passwords.tsv` naming the passwords of the encrypted ones), or from the
folder that the environment variable QUARNEL_SHARED_DIR names instead.
"""
import os
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parent.parent


def shared_dir():
    """The shared folder: QUARNEL_SHARED_DIR if set, else `shared` beside the checkout."""
    env = os.environ.get("QUARNEL_SHARED_DIR")
    return Path(env) if env else CHECKOUT.parent / "shared"


def default_corpus():
    """The folder of outside sample PDFs the benchmarks default to."""
    return shared_dir() / "corpus"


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
