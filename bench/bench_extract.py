#!/usr/bin/env python3
"""Times _quarnel.extract_text_from_path against `pdftotext` and `mutool draw -F txt` on the
multi-page documents of a folder (default: the shared sample corpus), once with every core this
process may use and once pinned to one core (`taskset -c 0`).

Each run is a child process, measured with os.wait4 for its peak resident memory. For quarnel the
child also reports the time of the extraction call itself (without interpreter start-up and
import), which is the figure compared with the other tools' whole-process times; the child's
whole wall time is printed beside it.

usage: bench_extract.py [FOLDER] [--repeat N] [--python PY]
Needs the built module on PYTHONPATH, pdftotext (poppler-utils), pdfinfo and mutool (mupdf-tools).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from shared_files import passwords, pdf_folder

CHILD = (
    "import sys, time, _quarnel\n"
    "t = time.perf_counter()\n"
    "_quarnel.extract_text_from_path(sys.argv[1], password=sys.argv[2])\n"
    "sys.stdout.write(repr(time.perf_counter() - t))\n"
)


def run(cmd):
    """(wall seconds, peak RSS in MiB, stdout) of one child process."""
    t = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed with {proc.returncode}")
    return wall, usage.ru_maxrss / 1024.0, out


def page_count(path):
    try:
        out = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return 0
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return int(m.group(1)) if m else 0


def measure(cmd, repeat, parse_inner=False):
    """Median wall time, peak memory and median inner time; None when the tool fails."""
    walls, mems, inner = [], [], []
    for _ in range(repeat):
        try:
            wall, mem, out = run(cmd)
        except RuntimeError:
            return None
        walls.append(wall)
        mems.append(mem)
        if parse_inner:
            inner.append(float(out))
    return {
        "wall": statistics.median(walls),
        "mem": max(mems),
        "inner": statistics.median(inner) if inner else None,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", help="folder of PDFs (default: the shared corpus)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()

    folder = pdf_folder(args.folder)
    for tool in ("pdftotext", "pdfinfo", "mutool", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"bench_extract: {tool} not found on PATH")
    table = passwords(folder)
    docs = [(p, page_count(p)) for p in sorted(folder.glob("*.pdf"))]
    docs = [(p, n) for p, n in docs if n > 1]
    if not docs:
        sys.exit(f"bench_extract: no multi-page documents in {folder}")

    print(f"CPUs available: {len(os.sched_getaffinity(0))}; median of {args.repeat} runs; memory = peak RSS")
    with tempfile.TemporaryDirectory() as tmp:
        sink = os.path.join(tmp, "out.txt")
        for label, prefix in (("all cores", []), ("one core", ["taskset", "-c", "0"])):
            print(f"\n== {label}")
            print(f"{'document':34} {'pages':>5} {'size MB':>7} | {'quarnel s':>9} {'(proc s)':>8} {'MB':>6} | "
                  f"{'pdftotext s':>11} {'MB':>6} | {'mutool s':>8} {'MB':>6} | {'q/pdftotext':>11} {'q/mutool':>8}")
            for path, pages in docs:
                pw = table.get(path.name, "")
                q = measure(prefix + [args.python, "-c", CHILD, str(path), pw], args.repeat, parse_inner=True)
                pt_cmd = prefix + ["pdftotext"] + (["-upw", pw] if pw else []) + [str(path), sink]
                pt = measure(pt_cmd, args.repeat)
                mu_cmd = prefix + ["mutool", "draw", "-q", "-F", "txt", "-o", sink] + (["-p", pw] if pw else []) + [
                    str(path)]
                mu = measure(mu_cmd, args.repeat)
                size_mb = path.stat().st_size / 1e6
                qs = f"{q['inner']:9.4f} {q['wall']:8.3f} {q['mem']:6.1f}" if q else f"{'failed':>25}"
                ps = f"{pt['wall']:11.4f} {pt['mem']:6.1f}" if pt else f"{'failed':>18}"
                ms = f"{mu['wall']:8.4f} {mu['mem']:6.1f}" if mu else f"{'failed':>15}"
                r1 = f"{q['inner'] / pt['wall']:11.2f}" if q and pt else f"{'-':>11}"
                r2 = f"{q['inner'] / mu['wall']:8.2f}" if q and mu else f"{'-':>8}"
                print(f"{path.name[:34]:34} {pages:5d} {size_mb:7.2f} | {qs} | {ps} | {ms} | {r1} {r2}")


if __name__ == "__main__":
    main()
