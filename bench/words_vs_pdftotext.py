"""Word agreement with poppler's `pdftotext -bbox-layout` on a folder of PDFs.

For every page, our words (_extract_words_for_page_indexed) and poppler's
words are matched one to one by equal text and nearby top-left corners
(within TOL points); the script prints precision, recall and F1 per file and
over all files. The folder defaults to the corpus of the shared folder beside the checkout (or
of QUARNEL_SHARED_DIR). A run that compares no words at all (no folder, no PDF either side could
read) says so and exits with status 1 rather than print a perfect score. Usage:

    PYTHONPATH=build/python python3 bench/words_vs_pdftotext.py [folder]
"""
import argparse
import html
import re
import shutil
import subprocess
import sys
from collections import defaultdict

import _quarnel as q
from shared_files import pdf_folder

TOL = 3.0
WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')
PAGE = re.compile(r"<page ")


def poppler_words(path):
    out = subprocess.run(["pdftotext", "-bbox-layout", str(path), "-"], capture_output=True, timeout=120)
    pages = []
    for chunk in PAGE.split(out.stdout.decode("utf-8", "replace"))[1:]:
        pages.append([(html.unescape(m[4]), float(m[0]), float(m[1])) for m in WORD.findall(chunk)])
    return pages


def our_words(doc, index, page):
    mb = tuple(page.mediabox)
    cb = tuple(page.cropbox or mb)
    geom = {"page_bbox": mb, "mediabox": mb}
    words = q._extract_words_for_page_indexed(doc, index, geom)
    # poppler measures from the crop box's top-left corner
    return [(w["text"], w["x0"] - cb[0], w["top"] - (mb[3] - cb[3])) for w in words]


def match(ours, theirs):
    pool = defaultdict(list)
    for t, x, y in theirs:
        pool[t].append((x, y))
    hits = 0
    for t, x, y in ours:
        cands = pool.get(t, [])
        for k, (px, py) in enumerate(cands):
            if abs(px - x) <= TOL and abs(py - y) <= TOL:
                cands.pop(k)
                hits += 1
                break
    return hits


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", help="a folder of PDF files (default: the shared corpus)")
    folder = pdf_folder(ap.parse_args().folder)
    if shutil.which("pdftotext") is None:
        sys.exit("words_vs_pdftotext: pdftotext not found on PATH")
    total = [0, 0, 0]
    for path in sorted(folder.glob("*.pdf")):
        try:
            doc = q.PDFDocument(path.read_bytes())
            pages = doc.get_pages()
            theirs = poppler_words(path)
        except Exception as e:  # a file either side cannot read
            print(f"{path.name}: skipped ({type(e).__name__}: {e})")
            continue
        n_ours = n_theirs = hits = 0
        for i, page in enumerate(pages):
            if i >= len(theirs):
                break
            try:
                ours = our_words(doc, i, page)
            except ValueError as e:
                print(f"{path.name} page {i}: {e}")
                continue
            n_ours += len(ours)
            n_theirs += len(theirs[i])
            hits += match(ours, theirs[i])
        p = hits / n_ours if n_ours else 1.0
        r = hits / n_theirs if n_theirs else 1.0
        f1 = 2 * p * r / (p + r) if p + r else 0.0
        print(f"{path.name}: words {n_ours} vs {n_theirs}, precision {p:.3f}, recall {r:.3f}, F1 {f1:.3f}")
        total[0] += n_ours
        total[1] += n_theirs
        total[2] += hits
    if total[0] == 0 and total[1] == 0:
        sys.exit(f"words_vs_pdftotext: no words compared (no PDF in {folder} was read by both)")
    p = total[2] / total[0] if total[0] else 1.0
    r = total[2] / total[1] if total[1] else 1.0
    print(f"all: precision {p:.3f}, recall {r:.3f}, F1 {2 * p * r / (p + r) if p + r else 0:.3f}")


if __name__ == "__main__":
    main()
