#!/usr/bin/env python3
"""Checks that the folders of src/ include each other one way only.

Reads every `#include "folder/file.h"` in src/, builds the graph of folders (an edge from the
including file's folder to the included file's folder) and fails when the graph has a circle,
directly (a includes b, b includes a) or through others (a -> b -> c -> a). Each circle is
printed with one include that makes each of its steps.

    include_graph.py SRC_DIR [--graph]

--graph prints the folder graph (one "from -> to" line per edge) and always succeeds.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')


def folder_of(path):
    """The top folder of src/ a relative path belongs to ("" for files at the top)."""
    parts = path.split('/')
    return parts[0] if len(parts) > 1 else ''


def read_edges(src):
    """{(from, to): (file, line, include)} for includes between two folders of src/."""
    folders = {name for name in os.listdir(src) if os.path.isdir(os.path.join(src, name))}
    edges = {}
    for root, _dirs, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, '/')
            source = folder_of(rel)
            if not source:
                continue  # main.cpp at the top wires everything; nothing includes it
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                target = folder_of(match.group(1))
                if target in folders and target != source:
                    line = text.count('\n', 0, match.start()) + 1
                    edges.setdefault((source, target), (rel, line, match.group(1)))
    return edges


def strongly_connected(nodes, succ):
    """Tarjan's components with more than one folder, each sorted, in sorted order."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in succ.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return sorted(result)


def circle_through(start, component, succ):
    """A shortest circle from start back to start inside one component (breadth first)."""
    members = set(component)
    previous = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in succ.get(v, ()):
            if w not in members:
                continue
            if w == start:
                path = [v]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if w not in previous:
                previous[w] = v
                queue.append(w)
    return [start, start]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[1]
    edges = read_edges(src)
    succ = {}
    for a, b in sorted(edges):
        succ.setdefault(a, []).append(b)
    if '--graph' in argv[2:]:
        for a, b in sorted(edges):
            print(f'{a} -> {b}')
        return 0
    nodes = {a for a, _ in edges} | {b for _, b in edges}
    components = strongly_connected(nodes, succ)
    if not components:
        print(f'include_graph: {len(nodes)} folders, {len(edges)} edges, no circle')
        return 0
    for component in components:
        print('include_graph: these folders of src/ include each other: ' + ', '.join(component))
        members = set(component)
        for a in component:
            for b in succ.get(a, ()):
                if b in members:
                    rel, line, include = edges[(a, b)]
                    print(f'  {a} -> {b}    ({rel}:{line} includes "{include}")')
        print('  circle: ' + ' -> '.join(circle_through(component[0], component, succ)))
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
