#!/usr/bin/env python3
"""Rounds of create, partial read and drop of asynchronous page streams, for
a run of the module built with a sanitizer, outside the test suite:

    LD_PRELOAD=$(gcc -print-file-name=libtsan.so) PYTHONPATH=build-tsan/python \
        python3 scripts/async_stress.py --rounds 200

Each round opens a stream on a generated document, reads a few pages (some
through overlapping or timed-out awaits), then closes it, drops it unread,
or leaves an await pending; the last stream is left open for the exit hook.
Prints the pages read and the thread count before and after."""
import argparse
import asyncio
import gc
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "fixtures"))
from pdfbuilder import text_pages  # noqa: E402

import _quarnel  # noqa: E402


def document(count):
    return text_pages([f"line of page {i}" for i in range(count)])


async def round_(k, data):
    s = _quarnel.extract_pages_async(data)
    read = 0
    mode = k % 5
    if mode == 0:
        for _ in range(k % 7):
            await s.__anext__()
            read += 1
        await s.aclose()
    elif mode == 1:
        pages = await asyncio.gather(*(s.__anext__() for _ in range(3)))
        read += len(pages)
    elif mode == 2:
        for _ in range(10):
            try:
                await asyncio.wait_for(s.__anext__(), timeout=0)
                read += 1
            except asyncio.TimeoutError:
                pass
    elif mode == 3:
        pending = s.__anext__()
        del s
        try:
            await pending
            read += 1
        except StopAsyncIteration:
            pass
    else:
        async for _ in s:
            read += 1
            if read == 2:
                break
    return read


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--pages", type=int, default=120)
    args = ap.parse_args()
    data = document(args.pages)
    # One round first: a sanitizer's runtime starts a thread
    # of its own with the first thread the process makes.
    asyncio.run(round_(4, data))
    time.sleep(1)
    before = len(os.listdir("/proc/self/task"))

    async def all_rounds():
        total = 0
        for k in range(args.rounds):
            total += await round_(k, data)
        return total

    total = asyncio.run(all_rounds())
    gc.collect()
    # Workers end on their own after a drop; give them a moment.
    end = time.monotonic() + 30
    while len(os.listdir("/proc/self/task")) > before and time.monotonic() < end:
        time.sleep(0.01)
    after = len(os.listdir("/proc/self/task"))
    global left_open
    left_open = _quarnel.extract_pages_async(data)
    print(f"rounds {args.rounds}, pages read {total}, threads before {before}, after {after}")
    if after > before:
        sys.exit(1)


if __name__ == "__main__":
    main()
