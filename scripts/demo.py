"""What `make demo` runs: the module's version, then the text of a bundled sample."""
import pathlib

import _quarnel

SAMPLE = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "pdfs" / "sample.pdf"

print("quarnel", _quarnel.__version__)
print(_quarnel.extract_text_from_path(str(SAMPLE)), end="")
