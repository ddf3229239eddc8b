#!/usr/bin/env python3
"""Resident memory once the pages a host was handed are dropped, where no thread of the page pool
is left to give back what is kept of them for later pages.

Four cases and a reference, each in a fresh child process, on the book of bench_host_memory.py
(the largest multi-page document of the shared corpus three times over, joined by qpdf into a
cache folder):
  one-processor   the child may use one processor (taskset -c CPU): extract_pages of the book
  process-page    process_page (with LAParams()) of every page of the book, every processor
  forked-child    the parent extracts the book's pages (its pool does the work) and drops them;
                  a child forked then does the same, and is measured
  outlive-pool    extract_pages of the book, the pages kept until the pool's threads have ended
                  (--pool-idle seconds, 35 by default: they end after 30 s without work), then
                  dropped
  pool            for reference, the pool's own path: extract_pages of the book, the pages dropped
                  at once (the pool's last thread gives back what is kept when it ends)
For each, in MiB: the resident size at the start, once warm (after a warm-up call of the same
kind on the book's first 4 pages, dropped: a host that has been running has its code paged in
and its threads made), with the pages held, at its peak, and --idle seconds (35 by default)
after the pages were dropped, with what the library still has mapped for page memory then
(_quarnel._page_memory_mapped_bytes(), where the module has it), and whether the resident size
after is at most the warm one + --allow MiB (24 by default). The cases run at once (each is its
own process, and they mostly wait).

--cost adds what giving the memory back at once costs a host that drops its pages between calls
(the memory of those pages can no longer serve the next call's): the median user and system
processor time and minor page faults (of the whole child; the system time and the faults are
what mapping fresh memory adds, and are steady on a loaded machine, unlike the wall time) of
extract_pages of the book, one processor, each result dropped before the next call (the second
and third calls of a child), and of a process_page loop over the book that keeps only the latest
page, on every processor; each --repeat times in a fresh child.

    PYTHONPATH=build/python python3 bench/bench_idle_memory.py
    PYTHONPATH=build/python python3 bench/bench_idle_memory.py --cost --repeat 5
"""
import argparse
import gc
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

PAGE = os.sysconf("SC_PAGE_SIZE")
CASES = ("one-processor", "process-page", "forked-child", "outlive-pool", "pool")
# A host that has been running has its code paged in and its threads made: each case first makes
# and drops the book's first pages in the same way.
WARM_UP_PAGES = 4


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def hwm_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def book_path():
    """The book of bench_host_memory.py, made there on first use; its path."""
    from bench_host_memory import load_files

    _, large = load_files(0)
    name = large[0][0]
    if not name.startswith("book-"):
        sys.exit("bench_idle_memory: the book needs qpdf")
    return Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "quarnel-bench" / name


# ---- in the child ----

def mapped_mib(q):
    f = getattr(q, "_page_memory_mapped_bytes", None)
    return None if f is None else f() / 2**20


def measured(q, make, warm_up, idle, hold=0.0):
    """start, warm, held, peak and after-idle figures of making pages with `make` and dropping
    them, after `warm_up` (a small call of the same kind, its pages dropped)."""
    gc.collect()
    start = rss_mib()
    warm_up()
    gc.collect()
    warm = rss_mib()
    t = time.perf_counter()
    pages = make()
    made = time.perf_counter() - t
    if hold:
        time.sleep(hold)
    held = rss_mib()
    del pages
    gc.collect()
    time.sleep(idle)
    return {"start": start, "warm": warm, "held": held, "peak": hwm_mib(), "after": rss_mib(),
            "mapped": mapped_mib(q), "pages": made}


def usage(since=None):
    """Processor seconds (user and system) and minor page faults of this process, or those since
    an earlier usage()."""
    r = resource.getrusage(resource.RUSAGE_SELF)
    now = {"user": r.ru_utime, "sys": r.ru_stime, "faults": r.ru_minflt}
    return now if since is None else {k: now[k] - since[k] for k in now}


def child(case, book, idle, pool_idle):
    import _quarnel as q

    data = Path(book).read_bytes()
    pages = lambda: q.extract_pages(data)  # noqa: E731
    first_pages = lambda: q.extract_pages(data, maxpages=WARM_UP_PAGES)  # noqa: E731
    if case == "one-processor":
        report = measured(q, pages, first_pages, idle)
    elif case == "process-page":
        doc = q.PDFDocument(data)
        report = measured(q, lambda: [q.process_page(doc, p, laparams=q.LAParams()) for p in doc.get_pages()],
                          lambda: [q.process_page(doc, p, laparams=q.LAParams())
                                   for p in doc.get_pages()[:WARM_UP_PAGES]], idle)
    elif case in ("pool", "outlive-pool"):
        report = measured(q, pages, first_pages, idle, hold=pool_idle if case == "outlive-pool" else 0.0)
    elif case == "forked-child":
        q.extract_pages(data)
        gc.collect()
        parent_rss = rss_mib()
        sys.stdout.flush()
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            report = measured(q, pages, first_pages, idle)
            report["parent"] = parent_rss
            os.write(w, json.dumps(report).encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r, "rb") as f:
            out = f.read()
        os.waitpid(pid, 0)
        print(out.decode())
        return
    elif case == "cost-pages":
        runs = []
        for _ in range(3):
            before = usage()
            pages = q.extract_pages(data)
            del pages
            runs.append(usage(before))
        # The first call finds nothing of earlier pages to reuse in either case.
        report = {"runs": runs[1:]}
    elif case == "cost-process-page":
        doc = q.PDFDocument(data)
        last = None
        before = usage()
        for p in doc.get_pages():
            last = q.process_page(doc, p, laparams=q.LAParams())
        del last
        report = {"runs": [usage(before)]}
    else:
        sys.exit(f"unknown case {case}")
    print(json.dumps(report))


# ---- in the parent ----

def one_processor():
    return str(min(os.sched_getaffinity(0)))


def command(case, book, args):
    cmd = [sys.executable, str(Path(__file__).resolve()), "--child", case, "--book", str(book), "--idle",
           str(args.idle), "--pool-idle", str(args.pool_idle)]
    if case in ("one-processor", "cost-pages"):
        if shutil.which("taskset") is None:
            sys.exit("bench_idle_memory: needs taskset (util-linux)")
        cmd = ["taskset", "-c", one_processor()] + cmd
    return cmd


def run_all(cmds):
    procs = [subprocess.Popen(c, stdout=subprocess.PIPE, text=True) for c in cmds]
    out = []
    for p in procs:
        text, _ = p.communicate()
        if p.returncode != 0:
            sys.exit(f"bench_idle_memory: a child failed with {p.returncode}")
        out.append(json.loads(text))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--idle", type=float, default=35, help="seconds after the pages are dropped")
    ap.add_argument("--pool-idle", type=float, default=35, help="seconds the outlive-pool case holds its pages")
    ap.add_argument("--allow", type=float, default=24, help="MiB over the warm resident size still passing")
    ap.add_argument("--cases", default=",".join(CASES), help="of: " + ", ".join(CASES))
    ap.add_argument("--cost", action="store_true", help="also time calls that drop the pages between them")
    ap.add_argument("--repeat", type=int, default=3, help="children per timing with --cost")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    ap.add_argument("--book", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args.child, args.book, args.idle, args.pool_idle)
        return

    sys.path.insert(0, str(Path(__file__).resolve().parent))
    book = book_path()
    cases = [c for c in args.cases.split(",") if c]
    print(f"book: {book.name}; {os.cpu_count()} processors, this process may use {len(os.sched_getaffinity(0))}")
    print(f"{'case':<15} {'start':>7} {'warm':>7} {'held':>7} {'peak':>7} {'after':>7} {'kept':>7}  pages s  "
          f"after <= warm + {args.allow:.0f}")
    failed = 0
    for case, r in zip(cases, run_all([command(c, book, args) for c in cases])):
        ok = r["after"] <= r["warm"] + args.allow
        failed += not ok
        kept = "-" if r["mapped"] is None else f"{r['mapped']:7.1f}"
        extra = f"  (parent {r['parent']:.1f})" if "parent" in r else ""
        print(f"{case:<15} {r['start']:7.1f} {r['warm']:7.1f} {r['held']:7.1f} {r['peak']:7.1f} {r['after']:7.1f} {kept:>7}  "
              f"{r['pages']:7.2f}  {'yes' if ok else 'NO'}{extra}")
    print("MiB; start: before any call, warm: after the warm-up; kept: what the library still maps for page memory "
          "after the idle time")
    if args.cost:
        for case, label in (("cost-pages", "extract_pages, one processor, each result dropped before the next"),
                            ("cost-process-page", "process_page loop keeping the latest page")):
            runs = []
            for _ in range(args.repeat):
                runs += run_all([command(case, book, args)])[0]["runs"]
            med = {k: statistics.median(r[k] for r in runs) for k in ("user", "sys", "faults")}
            print(f"{label}: median of {len(runs)}: user {med['user']:.3f} s, system {med['sys']:.3f} s, "
                  f"{med['faults']:.0f} minor faults")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
