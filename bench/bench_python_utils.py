#!/usr/bin/env python3
"""Times the Python-facing utilities of _quarnel that work on many items at once:
Plane (bulk extend, one-by-one add, find, len) against a plain Python scan, loading a
predefined CMap data file, building a CMap's code2cid view and get_widths.

Every data file is written into a temporary directory first (CMAP_PATH points there); the
stand-in pdfminer package of the tests serves for the package lookup.

usage: bench_python_utils.py [--objects N] [--repeat N]
Needs the built module on PYTHONPATH.
"""
import argparse
import gzip
import json
import os
import pathlib
import random
import statistics
import sys
import tempfile
import time

import _quarnel as q

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "python" / "support"))


class Box:
    __slots__ = ("bbox",)

    def __init__(self, bbox):
        self.bbox = bbox


def best(repeat, fn):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times), statistics.median(times)


def report(name, figures, unit=1e3, suffix="ms"):
    lo, med = figures
    print(f"{name:<44} best {lo * unit:9.3f} {suffix}   median {med * unit:9.3f} {suffix}")


def random_boxes(n, rng):
    out = []
    for _ in range(n):
        x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
        out.append(Box((x, y, x + rng.uniform(0, 20), y + rng.uniform(0, 10))))
    return out


def bench_plane(n, repeat):
    rng = random.Random(7)
    objs = random_boxes(n, rng)
    queries = []
    for _ in range(200):
        x, y = rng.uniform(0, 1000), rng.uniform(0, 1000)
        queries.append((x, y, x + 30, y + 15))

    def extend():
        plane = q.Plane((0, 0, 1000, 1000))
        plane.extend(objs)
        return plane

    def add():
        plane = q.Plane((0, 0, 1000, 1000))
        for o in objs:
            plane.add(o)
        return plane

    report(f"Plane.extend of {n} objects", best(repeat, extend))
    report(f"Plane.add of {n} objects, one by one", best(repeat, add))
    static, dynamic = extend(), add()
    report("200 finds, bulk-loaded plane", best(repeat, lambda: [static.find(b) for b in queries]))
    report("200 finds, plane filled by add", best(repeat, lambda: [dynamic.find(b) for b in queries]))

    def scan():
        for x0, y0, x1, y1 in queries:
            [o for o in objs if x0 < o.bbox[2] and x1 > o.bbox[0] and y0 < o.bbox[3] and y1 > o.bbox[1]]

    report("200 finds, Python scan of the list", best(repeat, scan))
    report("len() of the bulk-loaded plane", best(repeat, lambda: len(static)))


def bench_cmaps(repeat):
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["CMAP_PATH"] = tmp
        # A CJK-sized CMap: 19,968 two-byte codes and 96 one-byte codes.
        tree = {str(b): b for b in range(0x20, 0x80)}
        for hi in range(0x81, 0x81 + 104):
            tree[str(hi)] = {str(lo): hi * 256 + lo for lo in range(0x40, 0x100)}
        path = pathlib.Path(tmp, "Bench-H.json.gz")
        path.write_bytes(gzip.compress(json.dumps({"CODE2CID": tree}).encode()))
        unicode_map = {str(c): chr(0x4E00 + c % 20000) for c in range(20000)}
        pathlib.Path(tmp, "to-unicode-Bench.json.gz").write_bytes(
            gzip.compress(json.dumps({"CID2UNICHR_H": unicode_map}).encode())
        )
        report("CMapDB.get_cmap, 20,064 codes", best(repeat, lambda: q.CMapDB.get_cmap("Bench-H")))
        report("CMapDB.get_unicode_map, 20,000 CIDs", best(repeat, lambda: q.CMapDB.get_unicode_map("Bench")))
        report("code2cid of a loaded CMap (first access)", best(repeat, lambda: q.CMapDB.get_cmap("Bench-H").code2cid))
    font = q.PDFCIDFont(None, {"Encoding": "UniJIS-UCS2-H"})
    report("code2cid of the built-in 65,536-code range", best(repeat, lambda: font.cmap.code2cid))
    report("get_widths, one range of 100,000 CIDs", best(repeat, lambda: q.get_widths([0, 99999, 500])))
    report("get_widths, 10,000 single widths", best(repeat, lambda: q.get_widths([0, [500] * 10000])))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objects", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    bench_plane(args.objects, args.repeat)
    bench_cmaps(args.repeat)


if __name__ == "__main__":
    main()
