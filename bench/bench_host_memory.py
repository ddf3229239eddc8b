#!/usr/bin/env python3
"""Memory of a long-running host that extracts from many threads at once.

Bursts of mixed calls from several Python threads (whole-document text, all pages, an async
stream broken off after 4 pages, process_pages on an opened document, the first two pages) over
the outside PDFs of a folder plus two large documents: a book of several hundred pages (the
folder's largest multi-page document three times over, joined by qpdf into a cache folder) and
that document itself, so that every --large-every'th call of a thread works on a whole large
document. After each burst the process idles (35 s by default, --idle: the page pool's threads
end after 30 s without work) and the resident size is taken.
Prints, in MiB: the resident size after start-up (module imported, files read); for each burst
its peak resident size (VmHWM, reset before the burst where the kernel allows it) against the
peak of the bytes in use sampled every 0.1 s (the allocator's count of chunks and mapped blocks
handed out, mallinfo2, plus what the pages handed out hold in memory of their own,
_quarnel._page_memory_bytes()), and the resident size and bytes in use once idle: what stays
resident beyond the bytes in use is only kept.

With --duration SECONDS the threads go on with such calls for that long instead of a fixed
number of calls; the resident size is sampled every --sample seconds, and the table of samples
ends with the least-squares slope from minute 2 to the end (MiB per minute): memory that settles
has a slope near 0.

    PYTHONPATH=build/python python3 bench/bench_host_memory.py              # 3 bursts of 16 threads x 1,000 calls
    PYTHONPATH=build/python python3 bench/bench_host_memory.py --threads 1 --calls 6000 --bursts 1
    PYTHONPATH=build/python python3 bench/bench_host_memory.py --duration 420

Each run is one fresh process (this one). The files are read by default from ../shared (beside
the checkout), or QUARNEL_SHARED_DIR; --files caps how many small and medium files take part.
--trim prints, as a diagnostic only, the resident size after the benchmark itself calls glibc's
malloc_trim(0) at the very end (the library never does).
"""
import argparse
import asyncio
import ctypes
import gc
import os
import random
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import _quarnel
from shared_files import passwords, pdf_folder, shared_dir

PAGE = os.sysconf("SC_PAGE_SIZE")


def page_count(data, password):
    try:
        return len(_quarnel.PDFDocument(data, password=password).get_pages())
    except Exception:
        return 0


def book_of(entry, copies=3):
    """A book of `copies` times the document's pages, joined by qpdf into a cache folder (made
    once); None without qpdf."""
    name, data, pw = entry
    folder = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "quarnel-bench"
    out = folder / f"book-{copies}x-{name}"
    if not out.exists():
        if shutil.which("qpdf") is None or pw:
            return None
        folder.mkdir(parents=True, exist_ok=True)
        src = folder / f"src-{name}"
        src.write_bytes(data)
        tmp = out.with_suffix(".tmp")
        subprocess.run(["qpdf", "--empty", "--pages", *[str(src)] * copies, "--", str(tmp)], check=True)
        tmp.rename(out)
    return (out.name, out.read_bytes(), "")


def load_files(limit):
    """(small files, large files): each an entry (name, bytes, password), from the shared corpus
    (which must be there) and the shared tables folder (when there). The large ones are a book
    made of the largest multi-page document and that document."""
    entries = []
    corpus = pdf_folder(instead=None)
    for folder in (corpus, shared_dir() / "tables"):
        if not folder.is_dir():
            continue
        pw = passwords(folder)
        for path in sorted(folder.glob("*.pdf")):
            data = path.read_bytes()
            entries.append((path.name, data, pw.get(path.name, "")))
    multi = sorted(((page_count(e[1], e[2]), e) for e in entries if page_count(e[1], e[2]) > 1),
                   key=lambda x: (x[0], len(x[1][1])), reverse=True)
    if len(multi) < 2:
        sys.exit(f"bench_host_memory: fewer than two multi-page PDFs in {corpus} "
                 "(the shared folder beside the checkout, or QUARNEL_SHARED_DIR)")
    largest = multi[0][1]
    book = book_of(largest)
    large = [book, largest] if book else [largest, multi[1][1]]
    small = [e for e in entries if e is not largest][:limit]
    return small, large


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def hwm_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class _MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                 "fordblks", "keepcost")]


_libc = ctypes.CDLL(None)


def in_use_mib():
    """Bytes in use, in MiB: what the allocator counts as handed out (ordinary chunks and mapped
    blocks) and what the layout objects of the pages handed out hold in memory of their own."""
    try:
        f = _libc.mallinfo2
    except AttributeError:
        return float("nan")
    f.restype = _MallInfo2
    m = f()
    own = _quarnel._page_memory_bytes() if hasattr(_quarnel, "_page_memory_bytes") else 0
    return (m.uordblks + m.hblkhd + own) / 2**20


# ---- the calls ----

def call_text(data, pw):
    _quarnel.extract_text(data, password=pw)


def call_pages(data, pw):
    for page in _quarnel.extract_pages(data, password=pw):
        for _ in page:
            pass


def call_first_two(data, pw):
    _quarnel.extract_pages(data, password=pw, page_numbers=[0, 1])


def call_process_pages(data, pw):
    doc = _quarnel.PDFDocument(data, password=pw)
    _quarnel.process_pages(doc)


def call_async_four(data, pw):
    async def walk():
        stream = _quarnel.extract_pages_async(data, password=pw)
        n = 0
        try:
            async for _ in stream:
                n += 1
                if n == 4:
                    break
        finally:
            await stream.aclose()

    asyncio.run(walk())


CALLS = {"text": call_text, "pages": call_pages, "async4": call_async_four, "process_pages": call_process_pages,
         "first2": call_first_two}


def worker(seed, calls, small, large, large_every, budget, deadline, errors, done):
    rng = random.Random(seed)
    n = 0
    while True:
        if budget is not None:
            with budget[1]:
                if budget[0][0] == 0:
                    return
                budget[0][0] -= 1
        elif time.monotonic() >= deadline:
            return
        name, data, pw = large[rng.randrange(len(large))] if large and n % large_every == large_every - 1 \
            else small[rng.randrange(len(small))]
        call = calls[rng.randrange(len(calls))]
        try:
            call(data, pw)
        except Exception:  # damaged files fail, as they would in a host
            errors[0] += 1
        n += 1
        done[0] += 1


def run_threads(args, small, large, duration, on_sample):
    errors, done = [0], [0]
    budget = None if duration else ([args.calls], threading.Lock())
    deadline = time.monotonic() + duration if duration else None
    calls = [CALLS[k] for k in args.kinds.split(",")]
    threads = [threading.Thread(target=worker,
                                args=(args.seed + i, calls, small, large, args.large_every, budget, deadline, errors,
                                      done))
               for i in range(args.threads)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    next_sample = t0 + args.sample
    while any(t.is_alive() for t in threads):
        time.sleep(0.05)
        now = time.monotonic()
        if on_sample and now >= next_sample:
            on_sample(now - t0, rss_mib())
            next_sample += args.sample
    for t in threads:
        t.join()
    return time.monotonic() - t0, done[0], errors[0]


def slope(points):
    """Least-squares slope of (x, y) points, y per x."""
    if len(points) < 2:
        return float("nan")
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if sxx else float("nan")


class LiveSampler:
    """Samples the allocator's live bytes every `period` seconds while running: their peak."""

    def __init__(self, period=0.1):
        self.period, self.peak, self._stop = period, 0.0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(self.period):
            self.peak = max(self.peak, in_use_mib())

    def __enter__(self):
        self.peak = in_use_mib()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def reset_hwm():
    """Resets VmHWM to the current resident size (Linux 4.0 and later); False where refused."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--threads", type=int, default=16)
    ap.add_argument("--calls", type=int, default=16000, help="calls in all per burst (without --duration)")
    ap.add_argument("--bursts", type=int, default=3, help="bursts, each followed by --idle seconds")
    ap.add_argument("--duration", type=float, default=0, help="seconds of calls instead of bursts of calls")
    ap.add_argument("--sample", type=float, default=10, help="seconds between samples with --duration")
    ap.add_argument("--files", type=int, default=60, help="small and medium files taking part")
    ap.add_argument("--large-every", type=int, default=20, help="every Nth call of a thread is on a large file")
    ap.add_argument("--idle", type=float, default=35,
                    help="seconds idle before the idle figure (the pool's threads end after 30 s without work)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--kinds", default=",".join(CALLS), help="the calls to mix, of: " + ", ".join(CALLS))
    ap.add_argument("--trim", action="store_true", help="also print RSS after malloc_trim(0) (diagnostic)")
    args = ap.parse_args()

    small, large = load_files(args.files)
    gc.collect()
    start_rss, start_used = rss_mib(), in_use_mib()
    print(f"files: {len(small)} small and medium, large: {', '.join(e[0] for e in large)}")
    print(f"threads {args.threads}, " + (f"{args.duration:.0f} s of calls" if args.duration
                                         else f"{args.bursts} bursts of {args.calls} calls"))
    print(f"start RSS      {start_rss:8.1f} MiB   (allocator in use {start_used:.1f} MiB)")

    samples = []

    def on_sample(t, rss):
        samples.append((t, rss, in_use_mib()))
        print(f"  {t:7.0f} s  RSS {rss:8.1f} MiB  live {samples[-1][2]:8.1f} MiB", flush=True)

    idles = []
    for burst in range(1 if args.duration else args.bursts):
        reset_hwm()
        with LiveSampler() as live:
            wall, done, errors = run_threads(args, small, large, args.duration,
                                             on_sample if args.duration else None)
        peak = hwm_mib()
        gc.collect()
        time.sleep(args.idle)
        idle_rss, idle_used = rss_mib(), in_use_mib()
        idles.append(idle_rss)
        print(f"burst {burst + 1}: calls {done} in {wall:.1f} s ({errors} raised); peak RSS {peak:8.1f} MiB, "
              f"peak live {live.peak:8.1f} MiB (RSS/live {peak / live.peak:.2f}); "
              f"idle RSS {idle_rss:8.1f} MiB (live {idle_used:.1f} MiB)", flush=True)
    if len(idles) > 1:
        print(f"idle RSS after each burst: {', '.join(f'{r:.0f}' for r in idles)} MiB "
              f"(last - first {idles[-1] - idles[0]:+.0f} MiB)")
    if args.duration:
        late = [(t / 60, r) for t, r, _ in samples if t >= 120]
        print(f"trend from minute 2: {slope(late):+.1f} MiB/min over {len(late)} samples")
        for minute in range(int(args.duration // 60) + 1):
            inside = [(r, u) for t, r, u in samples if minute * 60 <= t < (minute + 1) * 60]
            if inside:
                print(f"  minute {minute}: RSS mean {sum(r for r, _ in inside) / len(inside):8.1f}  "
                      f"max {max(r for r, _ in inside):8.1f} MiB; live max {max(u for _, u in inside):8.1f} MiB")
    if args.trim:
        _libc.malloc_trim(0)
        print(f"after malloc_trim(0) {rss_mib():8.1f} MiB (diagnostic)")


if __name__ == "__main__":
    main()
