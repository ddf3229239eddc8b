#!/usr/bin/env python3
"""Fails when the topic folders of core/quarnel include each other in a cycle.

A topic is a folder directly under core/quarnel (model, parser, document, ...),
except that layout/analysis and layout/table are topics of their own beside
layout. Subfolders (detail/, security/, generated/) count with the topic that
holds them; the files directly under core/quarnel (error.hpp, limits.hpp) form
the topic "quarnel". Topic A depends on topic B when a file of A has an
`#include "quarnel/..."` line naming a file of B.

Every cycle is reported with the include lines that make each of its steps,
so that the offending line can be found at once. `--self-test` runs the
checker over small trees made for the purpose.

Usage: check_layering.py [CORE_QUARNEL_DIR]   (default: the repository's)
       check_layering.py --self-test
"""

from __future__ import annotations

import collections
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"quarnel/([^"]+)"')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".inc")
OWN_TOPICS = {("layout", "analysis"), ("layout", "table")}
ROOT_TOPIC = "quarnel"


def topic_of(rel_path: str) -> str:
    parts = rel_path.split("/")
    if len(parts) == 1:
        return ROOT_TOPIC
    if len(parts) > 2 and (parts[0], parts[1]) in OWN_TOPICS:
        return parts[0] + "/" + parts[1]
    return parts[0]


def include_graph(root: str):
    """topic -> included topic -> [(file, line number, included path)]"""
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            source_topic = topic_of(rel)
            edges[source_topic]  # every topic is a node, even without includes
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target_topic = topic_of(m.group(1))
                    if target_topic != source_topic:
                        edges[source_topic][target_topic].append((rel, number, m.group(1)))
    return edges


def strongly_connected(edges) -> list[list[str]]:
    """The components of more than one topic (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, {})))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return sorted(found)


def shortest_cycle(edges, component: list[str]) -> list[str]:
    """A shortest cycle through the component's first topic, as a closed path."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        for succ in sorted(edges.get(node, {})):
            if succ not in members:
                continue
            if succ == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if succ not in previous:
                previous[succ] = node
                queue.append(succ)
    return [start, start]  # unreachable for a component of two or more


def check(root: str) -> tuple[bool, str]:
    edges = include_graph(root)
    components = strongly_connected(edges)
    if not components:
        return True, f"no include cycle between the {len(edges)} topic folders of {root}\n"
    out = []
    for component in components:
        cycle = shortest_cycle(edges, component)
        out.append(f"include cycle between topic folders: {' -> '.join(cycle)}"
                   f" (all of {', '.join(component)} depend on each other)\n")
        for a in component:
            for b in sorted(edges[a]):
                if b not in component:
                    continue
                for rel, number, target in edges[a][b]:
                    out.append(f"  {a} -> {b}: {rel}:{number} includes \"quarnel/{target}\"\n")
    return False, "".join(out)


def self_test() -> bool:
    """The checker over small trees: (files and their includes, expected cycle lines)."""
    cases = [
        ("no includes", {"model/a.hpp": [], "utils/b.hpp": []}, []),
        ("layered", {"utils/b.hpp": [], "model/a.hpp": ["utils/b.hpp"], "parser/p.hpp": ["model/a.hpp"]}, []),
        ("two topics", {"model/a.hpp": ["utils/b.hpp"], "utils/b.cpp": ["model/a.hpp"]},
         ["model -> utils -> model"]),
        ("three topics", {"a/x.hpp": ["b/y.hpp"], "b/y.hpp": ["c/z.hpp"], "c/z.cpp": ["a/x.hpp"]},
         ["a -> b -> c -> a"]),
        ("subfolders count with their parent",
         {"document/security/s.hpp": ["codec/c.hpp"], "codec/detail/d.cpp": ["document/x.hpp"], "document/x.hpp": []},
         ["codec -> document -> codec"]),
        ("analysis and table are topics of their own",
         {"layout/analysis/g.hpp": ["layout/table/t.hpp", "layout/item.hpp"],
          "layout/table/t.cpp": ["layout/analysis/g.hpp"], "layout/item.hpp": []},
         ["layout/analysis -> layout/table -> layout/analysis"]),
        ("a detail folder counts with its topic",
         {"layout/detail/f.hpp": ["arena/a.hpp"], "arena/a.hpp": ["layout/item.hpp"], "layout/item.hpp": []},
         ["arena -> layout -> arena"]),
        ("a cycle through analysis",
         {"layout/analysis/g.hpp": ["arena/a.hpp"], "arena/a.cpp": ["layout/analysis/g.hpp"]},
         ["arena -> layout/analysis -> arena"]),
        ("root files are a topic", {"error.hpp": ["utils/b.hpp"], "utils/b.hpp": ["error.hpp"]},
         ["quarnel -> utils -> quarnel"]),
        ("two separate cycles",
         {"a/x.hpp": ["b/y.hpp"], "b/y.hpp": ["a/x.hpp"], "c/x.hpp": ["d/y.hpp"], "d/y.hpp": ["c/x.hpp"]},
         ["a -> b -> a", "c -> d -> c"]),
        ("commented-out include is no edge", {"model/a.hpp": ["utils/b.hpp"], "utils/b.hpp": ["// model/a.hpp"]}, []),
        ("includes inside one topic", {"model/a.hpp": ["model/b.hpp"], "model/b.hpp": ["model/a.hpp"]}, []),
    ]
    ok = True
    for name, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, includes in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    for inc in includes:
                        if inc.startswith("// "):
                            f.write(f'// #include "quarnel/{inc[3:]}"\n')
                        else:
                            f.write(f'#include "quarnel/{inc}"\n')
            passed, report = check(root)
        cycles = [line.split(": ", 1)[1].split(" (")[0] for line in report.splitlines()
                  if line.startswith("include cycle")]
        if passed != (not expected) or cycles != expected:
            ok = False
            print(f"self-test case '{name}': expected cycles {expected}, got {cycles}\n{report}")
    print("self-test passed" if ok else "self-test FAILED")
    return ok


def main(argv: list[str]) -> int:
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(argv) > 2:
        print(__doc__)
        return 2
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "quarnel")
    root = os.path.normpath(argv[1] if len(argv) == 2 else default)
    if not os.path.isdir(root):
        print(f"not a folder: {root}")
        return 2
    passed, report = check(root)
    sys.stdout.write(report)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
