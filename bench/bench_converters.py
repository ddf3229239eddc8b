#!/usr/bin/env python3
"""Times the HTML, XML and hOCR converter classes writing the analysed pages of the multi-page
documents of a folder (default: the shared sample corpus) into io.BytesIO, and prints the cost per
character of the pages (the time of _receive_layout over every page plus close, divided by the
number of LTChar objects the pages hold).

The pages are extracted once, before timing; each converter run is repeated and the median kept.
Every piece of output is one call of the target's `write`, so the figure includes one Python call
and one bytes object per element.

usage: bench_converters.py [FOLDER] [--repeat N]
Needs the built module on PYTHONPATH.
"""
import argparse
import io
import statistics
import sys
import time
from pathlib import Path

import _quarnel as q
from shared_files import pdf_folder


def count_chars(page):
    """LTChar objects anywhere in the page's tree."""
    stack = [iter(page)]
    n = 0
    while stack:
        try:
            item = next(stack[-1])
        except StopIteration:
            stack.pop()
            continue
        if isinstance(item, q.LTChar):
            n += 1
        elif not isinstance(item, (q.LTAnno, q.LTImage, q.LTLine, q.LTRect, q.LTCurve)):
            stack.append(iter(item))
    return n


def render(cls, pages):
    out = io.BytesIO()
    t = time.perf_counter()
    conv = cls(None, out)
    for page in pages:
        conv._receive_layout(page)
    conv.close()
    return time.perf_counter() - t, len(out.getvalue())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", nargs="?", type=Path, help="folder of PDFs (default: the shared corpus)")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    folder = pdf_folder(args.folder)

    print(f"{'document':40} {'pages':>5} {'chars':>7} {'class':>14} {'ms':>8} {'ns/char':>8} {'MiB out':>8}")
    for path in sorted(folder.glob("*.pdf")):
        try:
            pages = q.extract_pages(path.read_bytes(), laparams=q.LAParams())
        except ValueError:
            continue
        if len(pages) < 2:
            continue
        chars = sum(count_chars(p) for p in pages)
        for cls in (q.HTMLConverter, q.XMLConverter, q.HOCRConverter):
            runs = [render(cls, pages) for _ in range(args.repeat)]
            seconds = statistics.median(r[0] for r in runs)
            size = runs[0][1]
            per_char = seconds * 1e9 / chars if chars else float("nan")
            print(f"{path.name[:40]:40} {len(pages):5} {chars:7} {cls.__name__:>14} {seconds * 1e3:8.2f} "
                  f"{per_char:8.0f} {size / 2**20:8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
