#!/usr/bin/env python3
"""Pages of many painted curves: time and minor page faults per call.

Generates a document of --pages pages with --curves stroked Bezier paths each (default: two pages
of 2,400 curves, each curve a move and three curve segments) and calls extract_pages (walking every
object of each page) and extract_text on it, alternating, --repeat times after a warm-up in this
process. Prints per call the median wall time and the mean count of minor page faults
(getrusage, all threads of the process): a page whose working buffers are mapped afresh each time
shows here as thousands of faults per call.

    PYTHONPATH=build/python python3 bench/bench_curves.py [--pages N] [--curves N] [--repeat N]
"""
import argparse
import random
import resource
import statistics
import sys
import time
from pathlib import Path

import _quarnel

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "fixtures"))
from pdfbuilder import PdfBuilder  # noqa: E402


def curve_page(rng, count):
    ops = ["0.5 w"]
    for i in range(count):
        x, y = rng.uniform(20, 560), rng.uniform(20, 740)
        pts = [f"{x + rng.uniform(-30, 30):.2f} {y + rng.uniform(-30, 30):.2f}" for _ in range(9)]
        ops.append(f"{i % 7 / 7:.3f} {i % 5 / 5:.3f} 0 RG {x:.2f} {y:.2f} m "
                   f"{pts[0]} {pts[1]} {pts[2]} c {pts[3]} {pts[4]} {pts[5]} c {pts[6]} {pts[7]} {pts[8]} c S")
    ops.append("BT /F1 12 Tf 72 760 Td (curves) Tj ET")
    return "\n".join(ops).encode()


def curve_document(pages, curves, seed=7):
    rng = random.Random(seed)
    b = PdfBuilder()
    font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for _ in range(pages):
        contents = b.add_stream("", curve_page(rng, curves), flate=True)
        b.add_page(contents=contents, extra=f"/Resources << /Font << /F1 {ref(font)} >> >>")
    return b.build()


def ref(objid):
    return f"{objid} 0 R"


def call_pages(data):
    for page in _quarnel.extract_pages(data):
        for _ in page:
            pass


def call_text(data):
    _quarnel.extract_text(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pages", type=int, default=2)
    ap.add_argument("--curves", type=int, default=2400, help="curves per page")
    ap.add_argument("--repeat", type=int, default=40)
    args = ap.parse_args()
    data = curve_document(args.pages, args.curves)
    print(f"{args.pages} pages of {args.curves} curves, {len(data)} bytes, {args.repeat} calls each")
    calls = {"extract_pages": call_pages, "extract_text": call_text}
    times = {k: [] for k in calls}
    faults = {k: 0 for k in calls}
    for f in calls.values():  # warm-up: the pool, the caches, each thread's buffers
        for _ in range(3):
            f(data)
    for _ in range(args.repeat):
        for name, f in calls.items():
            before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            t = time.perf_counter()
            f(data)
            times[name].append(time.perf_counter() - t)
            faults[name] += resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
    for name in calls:
        print(f"{name:14s} median {statistics.median(times[name]) * 1e3:8.2f} ms   "
              f"minor faults {faults[name] / args.repeat:9.0f} per call")


if __name__ == "__main__":
    main()
