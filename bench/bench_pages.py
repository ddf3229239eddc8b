#!/usr/bin/env python3
"""Times _quarnel.extract_pages_from_path plus a full walk of the layout objects (every object's
bbox, every character's and annotation's text) against PyMuPDF's page.get_text("rawdict") walked the same way
(every block, line, span and character: its bbox, each character's text), on the multi-page
documents of a folder (default: the corpus of the shared folder, see shared_files.py), once with every core this process
may use and once pinned to one core (`taskset -c 0`).

Each run is a child process; the figures are the times inside it (after import), medians of the
runs, the two libraries' runs taking turns (so that a change in the machine's load during the
measurement weighs on both alike). Both walks run inside a function, as a program's own code
would: at module level every name is a dictionary lookup, which would cost about as much as the
objects being measured. For quarnel
the walk time is also divided by the number of characters walked: the cost of making and
reading one LTChar (with its share of lines and boxes).

Figure measured with this path (RelWithDebInfo, a shared machine at load 15 to 20 on 8 cores):
extract_pages of a 352-page book on 8 threads took 15 to 20% longer when the memory of dead pages
was not kept for the next ones (limits::kPageMemorySpareBytes set to 0).

usage: bench_pages.py [FOLDER] [--repeat N] [--python PY]
Needs the built module on PYTHONPATH; PyMuPDF (`pip install pymupdf`, for this benchmark only)
for the comparison, which is skipped without it.
"""
import argparse
import json
import shutil
import statistics
import subprocess
import sys

from shared_files import passwords, pdf_folder

QUARNEL_CHILD = r"""
import json, sys, time, _quarnel

def walk(pages):
    LTChar, LTAnno = _quarnel.LTChar, _quarnel.LTAnno
    chars = objects = 0
    for page in pages:
        stack = list(page)
        while stack:
            obj = stack.pop()
            objects += 1
            kind = type(obj)
            if kind is LTAnno:
                obj.get_text()
                continue
            obj.bbox
            if kind is LTChar:
                obj.get_text()
                chars += 1
            elif hasattr(obj, "__iter__"):
                stack.extend(obj)
    return chars, objects

t0 = time.perf_counter()
pages = _quarnel.extract_pages_from_path(sys.argv[1], password=sys.argv[2])
t1 = time.perf_counter()
chars, objects = walk(pages)
t2 = time.perf_counter()
print(json.dumps({"pages": len(pages), "extract": t1 - t0, "walk": t2 - t1, "chars": chars, "objects": objects}))
"""

PYMUPDF_CHILD = r"""
import json, sys, time, pymupdf
def walk(doc):
    chars = objects = 0
    for page in doc:
        d = page.get_text("rawdict")
        for block in d["blocks"]:
            objects += 1
            block["bbox"]
            for line in block.get("lines", ()):
                objects += 1
                line["bbox"]
                for span in line["spans"]:
                    objects += 1
                    span["bbox"]
                    for ch in span["chars"]:
                        objects += 1
                        ch["bbox"]
                        ch["c"]
                        chars += 1
    return chars, objects

t0 = time.perf_counter()
doc = pymupdf.open(sys.argv[1])
if sys.argv[2]:
    doc.authenticate(sys.argv[2])
chars, objects = walk(doc)
t1 = time.perf_counter()
print(json.dumps({"pages": doc.page_count, "extract": t1 - t0, "walk": 0.0, "chars": chars, "objects": objects}))
"""


def run_child(python, code, path, password, one_core):
    cmd = [python, "-c", code, str(path), password]
    if one_core:
        cmd = ["taskset", "-c", "0"] + cmd
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def summary(runs):
    """Medians of the runs; `total` is the median of each run's extraction plus walk."""
    best = dict(runs[0])
    for key in ("extract", "walk"):
        best[key] = statistics.median(r[key] for r in runs)
    best["total"] = statistics.median(r["extract"] + r["walk"] for r in runs)
    return best


def measure(python, codes, path, password, one_core, repeat):
    """Runs each child of `codes` `repeat` times, taking turns, so that a change in the machine's load
    during the measurement weighs on all of them alike. A summary per child (None for one that failed)."""
    runs = [[] for _ in codes]
    failed = [False] * len(codes)
    for _ in range(repeat):
        for k, code in enumerate(codes):
            if failed[k]:
                continue
            r = run_child(python, code, path, password, one_core)
            if r is None:
                failed[k] = True
            else:
                runs[k].append(r)
    return [None if failed[k] or not runs[k] else summary(runs[k]) for k in range(len(codes))]


def has_pymupdf(python):
    return subprocess.run([python, "-c", "import pymupdf"], capture_output=True).returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", help="folder of PDFs (default: the shared corpus)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--python", default=sys.executable)
    args = ap.parse_args()
    folder = pdf_folder(args.folder)
    table = passwords(folder)
    mupdf = has_pymupdf(args.python)
    if not mupdf:
        print("PyMuPDF not installed: quarnel alone (pip install pymupdf for the comparison)")
    pinned = shutil.which("taskset") is not None
    modes = [("all cores", False)] + ([("one core", True)] if pinned else [])

    header = f"{'document':34} {'mode':9} {'pages':>5} {'chars':>7} {'quarnel ms':>10} {'walk ns/char':>12}"
    if mupdf:
        header += f" {'pymupdf ms':>10} {'ratio':>6}"
    print(header)
    worst_per_char = 0.0
    slower = []
    for pdf in sorted(folder.glob("*.pdf")):
        password = table.get(pdf.name, "")
        for mode, one_core in modes:
            probe = run_child(args.python, QUARNEL_CHILD, pdf, password, one_core)
            if probe is None or probe["pages"] < 2:
                break
            codes = [QUARNEL_CHILD] + ([PYMUPDF_CHILD] if mupdf else [])
            results = measure(args.python, codes, pdf, password, one_core, args.repeat)
            q = results[0]
            if q is None:
                break
            per_char = q["walk"] / q["chars"] * 1e9 if q["chars"] else 0.0
            line = (f"{pdf.name[:34]:34} {mode:9} {q['pages']:5d} {q['chars']:7d} "
                    f"{q['total'] * 1e3:10.1f} {per_char:12.0f}")
            if one_core and q["chars"] >= 1000:
                worst_per_char = max(worst_per_char, per_char)
            if mupdf:
                m = results[1]
                if m is not None:
                    ratio = q["total"] / m["total"] if m["total"] else float("inf")
                    line += f" {m['total'] * 1e3:10.1f} {ratio:6.2f}"
                    if not one_core and ratio >= 1.0:
                        slower.append(pdf.name)
            print(line, flush=True)
    print(f"worst walk cost per LTChar on one core (documents with 1000+ characters): {worst_per_char:.0f} ns")
    if mupdf:
        print("slower than PyMuPDF with all cores: " + (", ".join(slower) if slower else "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
