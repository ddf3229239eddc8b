"""What `make demo` runs: the module's version, then what quarnel makes of two
PDF files that come with the tests: the plain text of a sample document, the
layout objects of its first page with their boxes, and the words and the
table of a page exported from a spreadsheet."""
import pathlib

import _quarnel as q

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures"
SAMPLE = FIXTURES / "pdfs" / "sample.pdf"
SHEET = FIXTURES / "tables" / "calc_bordered.pdf"


def box(bbox):
    return "(" + ", ".join(f"{v:.1f}" for v in bbox) + ")"


def show_layout(item, depth=1):
    """One line per layout object (x0, y0, x1, y1 in points, y upward); the
    characters of a text line are counted, not listed."""
    name = type(item).__name__
    text = item.get_text().strip() if hasattr(item, "get_text") else ""
    if len(text) > 40:
        text = text[:37] + "..."
    line = f"{'  ' * depth}{name} {box(item.bbox)}"
    if name.startswith("LTTextLine"):
        chars = sum(1 for child in item if type(child).__name__ == "LTChar")
        print(f"{line} {text!r}, {chars} LTChar")
        return
    print(f"{line} {text!r}" if text and name != "LTPage" else line)
    if hasattr(item, "__iter__"):
        for child in item:
            show_layout(child, depth + 1)


print("quarnel", q.__version__)

print(f"\n== The text of {SAMPLE.name}\n")
print(q.extract_text_from_path(str(SAMPLE)), end="")

print(f"\n== The layout objects of page 1 of {SAMPLE.name}\n")
(page,) = q.extract_pages_from_path(str(SAMPLE), maxpages=1)
print(f"LTPage {page.pageid} {box(page.bbox)}")
for child in page:
    show_layout(child)

# Words and tables use top-left page coordinates (y downward), given the
# page's box.
doc = q.PDFDocument(SHEET.read_bytes())
mediabox = tuple(doc.get_pages()[0].mediabox)
geometry = {"page_bbox": mediabox, "mediabox": mediabox}

print(f"\n== The first words of page 1 of {SHEET.name}\n")
words = q._extract_words_for_page_indexed(doc, 0, geometry)
for w in words[:6]:
    print(f"  {w['text']!r:14} x0={w['x0']:6.1f} x1={w['x1']:6.1f} top={w['top']:6.1f} bottom={w['bottom']:6.1f}")
print(f"  ... {len(words)} words in all")

print(f"\n== The table of page 1 of {SHEET.name}\n")
for table in q._extract_tables_for_page_indexed(doc, 0, geometry):
    widths = [max(len(cell or "") for cell in column) for column in zip(*table)]
    for row in table:
        print("  | " + " | ".join((cell or "").ljust(w) for cell, w in zip(row, widths)) + " |")
