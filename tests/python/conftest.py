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
