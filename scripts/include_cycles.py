#!/usr/bin/env python3
"""Reports cycles in the include graph between core/ folders and between app/ modules.

Reads the `#include "core/..."` and `#include "app/..."` lines of every C++ source under core/ and
app/, and joins them into one edge per pair of folders (core/http -> core/resolve). A cycle is a
strongly connected group of two or more folders; each is printed with the files behind its edges.
Exit status: 0 without a cycle, 1 with one, 2 on a bad argument.

  scripts/include_cycles.py [--root DIR] [--ignore-edge FROM:TO ...]

--ignore-edge leaves out one known edge (for example app/folders:app/mcp) while it is being removed.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:core|app)/[^"]+)"', re.MULTILINE)
SOURCES = (".cpp", ".hpp", ".h", ".cc", ".inc")


def folder_of(path: str):
    """The node a path belongs to: core/<folder> or app/<module>; None for a file at app/'s top."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] not in ("core", "app"):
        return None
    return parts[0] + "/" + parts[1]


def read_edges(root: pathlib.Path):
    """{(from, to): [file, ...]} for every include that crosses from one folder into another."""
    edges = {}
    for top in ("core", "app"):
        for file in sorted((root / top).rglob("*")):
            if file.suffix not in SOURCES or not file.is_file():
                continue
            rel = file.relative_to(root).as_posix()
            source = folder_of(rel)
            if source is None:
                continue
            text = file.read_text(encoding="utf-8", errors="replace")
            for included in INCLUDE.findall(text):
                target = folder_of(included)
                # Only core <-> core and app <-> app: app including core is the layers' own direction.
                if target is None or target == source or target.split("/")[0] != source.split("/")[0]:
                    continue
                edges.setdefault((source, target), []).append(rel)
    return edges


def cycles(edges):
    """The strongly connected groups of two or more nodes (Tarjan), each sorted, in sorted order."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        # Iterative, so that a long chain of folders cannot hit Python's recursion limit.
        work = [(node, iter(sorted(graph[node])))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[current] = min(low[current], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == current:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(groups)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    parser.add_argument("--ignore-edge", action="append", default=[], metavar="FROM:TO")
    args = parser.parse_args(argv)
    edges = read_edges(args.root)
    for spec in args.ignore_edge:
        pair = tuple(spec.split(":"))
        if len(pair) != 2:
            print(f"include_cycles: --ignore-edge takes FROM:TO, not {spec!r}", file=sys.stderr)
            return 2
        if pair not in edges:
            # A stale exception would hide the next real edge of that name: say it is gone.
            print(f"include_cycles: the ignored edge {pair[0]} -> {pair[1]} no longer exists; drop it",
                  file=sys.stderr)
            return 1
        del edges[pair]
    found = cycles(edges)
    for group in found:
        members = set(group)
        print("cycle: " + " <-> ".join(group))
        for (a, b), files in sorted(edges.items()):
            if a in members and b in members:
                print(f"  {a} -> {b}: " + ", ".join(sorted(set(files))))
    if not found:
        print(f"include_cycles: no cycle among {len({n for e in edges for n in e})} folders")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
