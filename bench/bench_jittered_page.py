#!/usr/bin/env python3
"""Prints the cost of one page's layout analysis on the hostile jittered page: n one-character
glyphs at random positions inside a 3 x 3 pt square, analysed with every margin 0 (line_overlap,
char_margin, line_margin, word_margin), with boxes_flow 0.5, with boxes_flow None, and with
boxes_flow 0.5 and detect_vertical. Each cell is the best of --repeat runs of
BM_AnalyzeJitteredPage (bench_analysis), each size and mode in a process of its own; the ratios
to the 1,000-glyph page of the same column follow the table.

With --pdf FILE... it also times _quarnel.extract_text_from_path on each file with the default
layout parameters and with detect_vertical on (best of --repeat; the module must be on PYTHONPATH).

usage: bench_jittered_page.py [--build DIR] [--sizes 1000,3000,...] [--repeat N] [--pdf FILE...]
Use a Release or RelWithDebInfo build (the default build is RelWithDebInfo).

Figures measured on a shared, loaded machine (load about 10; build type not recorded), one
analysis with boxes_flow 0.5: 1,000 glyphs (900 boxes, a kept plan of 2.1 M heap entries) take
0.3 s; 3,000 glyphs (2,267 boxes) ran a kept plan of 13.4 M entries for 3 to 7 s before the
grouping's overlap budget (kMaxGroupingOverlapEntries in core/quarnel/limits.hpp) gave such sets
up before any work.

Figures measured with --pdf, build type and machine state not recorded: a damaged file that draws
one glyph 7,492 times over (one line each), extract_text with detect_vertical on, took 1.4 s while
the box building made all its 56 M pairs, and takes 0.06 s now that the box building's work
budget (kMaxBoxGroupingWork) stops it.
"""
import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

MODES = [(0, "boxes_flow 0.5"), (1, "boxes_flow None"), (2, "0.5 + detect_vertical")]


def best_seconds(binary, n, mode, repeat):
    """The fastest of `repeat` runs of one size and mode, in seconds, and the page's item count."""
    out = subprocess.run(
        [str(binary), f"--benchmark_filter=^BM_AnalyzeJitteredPage/{n}/{mode}/iterations:1$",
         f"--benchmark_repetitions={repeat}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        sys.exit(f"no run of size {n}, mode {mode}: is {n} one of the registered sizes?")
    assert all(b["time_unit"] == "ms" for b in runs)
    return min(b["real_time"] for b in runs) / 1000.0, int(runs[0]["items"])


def time_pdf(path, repeat, detect_vertical):
    import _quarnel

    params = _quarnel.LAParams(detect_vertical=detect_vertical)
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        _quarnel.extract_text_from_path(str(path), laparams=params)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(Path(__file__).resolve().parent.parent / "build"))
    ap.add_argument("--sizes", default="1000,3000,10000,20000")
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--modes", default="0,1,2", help="columns to run: 0 flow 0.5, 1 None, 2 detect_vertical")
    ap.add_argument("--pdf", nargs="*", default=[])
    args = ap.parse_args()
    binary = Path(args.build) / "bench" / "bench_analysis"
    sizes = [int(s) for s in args.sizes.split(",")]
    modes = [m for m in MODES if str(m[0]) in args.modes.split(",")]

    table = {}
    for n in sizes:
        for mode, _ in modes:
            table[n, mode] = best_seconds(binary, n, mode, args.repeat)
            print(f"  ran {n} glyphs, {dict(modes)[mode]}: {table[n, mode][0]:.3f} s, "
                  f"{table[n, mode][1]} items", file=sys.stderr, flush=True)

    print(f"| glyphs | " + " | ".join(f"`{name}`" for _, name in modes) + " |")
    print("|---|" + "---|" * len(modes))
    for n in sizes:
        print(f"| {n:,} | " + " | ".join(f"{table[n, m][0]:.3f} s" for m, _ in modes) + " |")
    base = sizes[0]
    print()
    print(f"ratios to the {base:,}-glyph page:")
    for n in sizes[1:]:
        print(f"  {n:,}: " + ", ".join(f"{name} {table[n, m][0] / table[base, m][0]:.1f}x" for m, name in modes))

    for pdf in args.pdf:
        default = time_pdf(pdf, args.repeat, False)
        vertical = time_pdf(pdf, args.repeat, True)
        print(f"{Path(pdf).name}: extract_text {default:.3f} s, with detect_vertical {vertical:.3f} s")


if __name__ == "__main__":
    main()
