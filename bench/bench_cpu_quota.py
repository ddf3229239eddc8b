#!/usr/bin/env python3
"""Whole-document text under a CPU quota: how many pool threads the first call starts, how often the
control group was throttled, and the median time of the later calls.

For each quota (in processors) a control group of its own is made with that CPU bandwidth (cgroup v2
`cpu.max`, or the v1 cpu controller's `cpu.cfs_quota_us`, whichever this machine has), a child Python
process is moved into it and extracts the document `--repeat` times; the group's `cpu.stat` before
and after gives the periods and the throttled periods. The group is removed afterwards.

usage: bench_cpu_quota.py [PDF] [--quota 2 --quota 4 ...] [--repeat N]
Needs root, a cgroup hierarchy with the cpu controller, and the built module on PYTHONPATH. Default
PDF: the sample corpus's largest text document, GeoTopo-komprimiert.pdf.
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

from shared_files import pdf_file

PERIOD_US = 100_000
# The shared corpus's largest text document.
DEFAULT_PDF = "GeoTopo-komprimiert.pdf"

CHILD = """
import os, statistics, sys, time
from _quarnel import extract_text
data = open(sys.argv[1], "rb").read()
before = len(os.listdir("/proc/self/task"))
extract_text(data)
pool = len(os.listdir("/proc/self/task")) - before
times = []
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    extract_text(data)
    times.append(time.perf_counter() - t)
print(pool, statistics.median(times))
"""


def cpu_hierarchy():
    """(version, folder) of a cgroup hierarchy where a group with a CPU quota can be made."""
    v2 = Path("/sys/fs/cgroup")
    if (v2 / "cgroup.subtree_control").is_file() and "cpu" in (v2 / "cgroup.subtree_control").read_text().split():
        return 2, v2
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            dash = fields.index("-")
            if fields[dash + 1] == "cgroup" and "cpu" in fields[dash + 3].split(","):
                return 1, Path(fields[4])
    return None, None


def throttling(group):
    stat = dict(line.split() for line in (group / "cpu.stat").read_text().splitlines())
    return int(stat["nr_periods"]), int(stat["nr_throttled"])


def run(version, hierarchy, pdf, processors, repeat):
    group = hierarchy / f"quarnel-bench-{os.getpid()}-{processors}"
    group.mkdir()
    try:
        quota = int(processors * PERIOD_US)
        if version == 2:
            (group / "cpu.max").write_text(f"{quota} {PERIOD_US}")
        else:
            (group / "cpu.cfs_period_us").write_text(str(PERIOD_US))
            (group / "cpu.cfs_quota_us").write_text(str(quota))
        periods0, throttled0 = throttling(group)
        # The child moves itself into the group before Python starts.
        done = subprocess.run(
            ["sh", "-c", f'echo $$ > "{group}/cgroup.procs" && exec "$0" -c "$1" "$2" "$3"',
             sys.executable, CHILD, str(pdf), str(repeat)],
            capture_output=True, text=True, check=True)
        periods1, throttled1 = throttling(group)
        pool, median = done.stdout.split()
        print(f"quota {processors:g} processors: {pool} pool threads, median {float(median):.3f} s, "
              f"throttled {throttled1 - throttled0} of {periods1 - periods0} periods"
              + (f"; stderr: {done.stderr.strip()!r}" if done.stderr else ""))
    finally:
        group.rmdir()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pdf", nargs="?", type=Path,
                        help=f"the PDF (default: the shared corpus's largest text document, {DEFAULT_PDF})")
    parser.add_argument("--quota", type=float, action="append", help="processors of CPU quota (repeatable)")
    parser.add_argument("--repeat", type=int, default=15)
    args = parser.parse_args()
    args.pdf = pdf_file(args.pdf, DEFAULT_PDF)
    version, hierarchy = cpu_hierarchy()
    if hierarchy is None:
        sys.exit("no cgroup hierarchy with the cpu controller")
    print(f"cgroup v{version} at {hierarchy}, {len(os.sched_getaffinity(0))} processors, {args.pdf.name}")
    for processors in args.quota or [2, 1.5, 4]:
        run(version, hierarchy, args.pdf, processors, args.repeat)


if __name__ == "__main__":
    main()
