#!/usr/bin/env python3
"""Pages per second through `async for` over _quarnel.extract_pages_async against the synchronous
_quarnel.extract_pages, on the multi-page documents of a folder (default: the corpus of the shared folder beside the checkout, or of
QUARNEL_SHARED_DIR)
and on a generated document of many small pages (where the engine's own work is least and the
stream's cost shows most).

For each document both paths run in this process, alternating, `--repeat` times; the medians are
printed with the async path's cost per page over the synchronous one: (async - sync) / pages.

usage: bench_async.py [FOLDER] [--repeat N] [--pages N]
Needs the built module on PYTHONPATH.

Figure measured on a busy machine (build type not recorded): handing a page from one thread to
another (two wake-ups) costs about 100 microseconds, which the stream's read-ahead
(kAsyncPageReadAhead in core/quarnel/limits.hpp) spares an await that finds its page taken.
"""
import argparse
import asyncio
import statistics
import sys
import time
from pathlib import Path

import _quarnel

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "fixtures"))
from pdfbuilder import text_pages  # noqa: E402
from shared_files import passwords, pdf_folder  # noqa: E402


def small_pages(count):
    return text_pages([f"line of page {i}" for i in range(count)])


def time_sync(data, password):
    t = time.perf_counter()
    n = len(_quarnel.extract_pages(data, password=password))
    return time.perf_counter() - t, n


def time_async(data, password, loop):
    """The async walk on an existing loop (its set-up is not timed)."""

    async def walk():
        n = 0
        async for _ in _quarnel.extract_pages_async(data, password=password):
            n += 1
        return n

    t = time.perf_counter()
    n = loop.run_until_complete(walk())
    return time.perf_counter() - t, n


def bench(name, data, password, repeat, loop):
    sync_times, async_times = [], []
    pages = 0
    for _ in range(repeat):
        s, pages = time_sync(data, password)
        a, n = time_async(data, password, loop)
        if n != pages:
            raise RuntimeError(f"{name}: {n} pages async, {pages} sync")
        sync_times.append(s)
        async_times.append(a)
    s = statistics.median(sync_times)
    a = statistics.median(async_times)
    per_page_us = (a - s) / pages * 1e6
    print(f"{name[:40]:40} {pages:6d} {pages / s:12.1f} {pages / a:12.1f} {per_page_us:14.1f}")
    return pages, s, a


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", type=Path, help="folder of PDFs (default: the shared corpus)")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--pages", type=int, default=1000, help="pages of the generated document")
    args = ap.parse_args()
    folder = pdf_folder(args.folder)

    print(f"{'document':40} {'pages':>6} {'sync p/s':>12} {'async p/s':>12} {'overhead µs/p':>14}")
    loop = asyncio.new_event_loop()
    totals = [0, 0.0, 0.0]
    docs = [(f"generated, {args.pages} small pages", small_pages(args.pages), "")]
    table = passwords(folder)
    for path in sorted(folder.glob("*.pdf")):
        data = path.read_bytes()
        password = table.get(path.name, "")
        try:
            if len(_quarnel.extract_pages(data, password=password)) < 2:
                continue
        except Exception:
            continue
        docs.append((path.name, data, password))
    for name, data, password in docs:
        pages, s, a = bench(name, data, password, args.repeat, loop)
        if not name.startswith("generated"):
            totals[0] += pages
            totals[1] += s
            totals[2] += a
    loop.close()
    if totals[0]:
        pages, s, a = totals
        print(f"{'corpus, all multi-page documents':40} {pages:6d} {pages / s:12.1f} {pages / a:12.1f} "
              f"{(a - s) / pages * 1e6:14.1f}")


if __name__ == "__main__":
    main()
