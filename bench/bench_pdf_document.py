#!/usr/bin/env python3
"""Times the Python document classes: PDFDocument.getobj over every object of the largest PDF of
a folder (default: the shared sample corpus), and PDFDocument.get_pages over a generated document
of 2,000 pages (and its pages' attrs). Prints the median over the repeats of each whole pass and
the cost per object or page; every pass uses a freshly opened document, so getobj's own cache
never answers.

usage: bench_pdf_document.py [FOLDER] [--repeat N] [--pages N]
Needs the built module on PYTHONPATH; tests/python/support (the stand-in pdfminer package) and
tests/fixtures (the PDF builder) are put on the path by this script.
"""
import argparse
import statistics
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO / "tests" / "python" / "support"), str(REPO / "tests" / "fixtures")]

import _quarnel  # noqa: E402
from pdfbuilder import PdfBuilder  # noqa: E402
from shared_files import pdf_folder  # noqa: E402


def median_time(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def getobj_pass(path):
    doc = _quarnel.PDFDocument.from_path(str(path))
    ids = sorted({i for section in doc.xref_objids for i in section})
    done = 0
    for i in ids:
        try:
            doc.getobj(i)
            done += 1
        except ValueError:
            pass
    return done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder", nargs="?", help="folder of PDFs (default: the shared corpus)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--pages", type=int, default=2000)
    args = ap.parse_args()

    files = sorted(pdf_folder(args.folder).glob("*.pdf"), key=lambda p: p.stat().st_size)
    largest = files[-1]
    objects = getobj_pass(largest)
    t = median_time(lambda: getobj_pass(largest), args.repeat)
    print(f"getobj: {largest.name} ({largest.stat().st_size / 1e6:.1f} MB), {objects} objects: "
          f"{t * 1e3:.1f} ms, {t / max(objects, 1) * 1e6:.2f} us per object")

    b = PdfBuilder()
    b.add_text_pages(args.pages)
    data = b.build()
    doc_for = lambda: _quarnel.PDFDocument(data)  # noqa: E731
    t_open = median_time(doc_for, args.repeat)
    t_pages = median_time(lambda: doc_for().get_pages(), args.repeat) - t_open
    print(f"get_pages: {args.pages} generated pages: {t_pages * 1e3:.1f} ms, "
          f"{t_pages / args.pages * 1e6:.2f} us per page (opening {t_open * 1e3:.1f} ms not counted)")
    # A page's attrs resolve its Parent, and with it the whole page tree: the
    # cost of one grows with the document, so only one is timed.
    t_attrs = median_time(lambda: doc_for().get_page(0).attrs, args.repeat) - t_open
    print(f"attrs of one page (whole page tree resolved): {t_attrs * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
