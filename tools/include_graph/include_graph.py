#!/usr/bin/env python3
"""Checks that the folders of a source tree include each other one way only, and in an order.

Reads every `#include "folder/file.h"` below ROOT, builds the graph of folders (an edge from the
including file's folder to the included file's folder; a sub-folder such as journal/transport is a
folder of its own) and fails when the graph has a circle, directly (a includes b, b includes a)
or through others (a -> b -> c -> a). Each circle is printed with one include that makes each of
its steps.

    include_graph.py ROOT [--order LAYERS | --order-in FILE START] [--graph]

--order gives the layers of the top folders from the bottom up, "<" between layers and "," between
the folders of one layer: "common < capture,classic < runtime". A folder includes only folders of
lower layers or its own sub-folders; a top folder the order leaves out fails the check.
--order-in reads the layers from a Markdown text: the sentence that contains START names them
after its first ": ", in backticks, "←" between layers (names with a dot, files, are skipped):
"From the bottom up: `common` ← `capture`, `classic` ← `runtime`."
--graph prints the folder graph (one "from -> to" line per edge) and always succeeds.
"""

import os
import re
import sys

BACKTICKED = re.compile(r'`([^`]+)`')
SENTENCE_END = re.compile(r'\.(\s|$)')

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')


def folder_of(path):
    """The folder a relative path is in ("" for files at the top)."""
    return path.rsplit('/', 1)[0] if '/' in path else ''


def top_of(folder):
    return folder.split('/')[0]


def read_edges(src):
    """{(from, to): (file, line, include)} for includes between two folders below src."""
    folders = set()
    for root, dirs, _files in os.walk(src):
        for name in dirs:
            folders.add(os.path.relpath(os.path.join(root, name), src).replace(os.sep, '/'))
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


def parse_order(text):
    """{top folder: layer}, the bottom layer 0."""
    layers = {}
    for layer, names in enumerate(text.split('<')):
        for name in names.split(','):
            if name.strip():
                layers[name.strip()] = layer
    return layers


def order_in_text(text, start):
    """The layers a Markdown sentence names ("a < b,c" as --order takes them), or None."""
    at = text.find(start)
    if at < 0:
        return None
    colon = text.find(': ', at)
    if colon < 0:
        return None
    end = SENTENCE_END.search(text, colon)
    sentence = text[colon + 2:end.start() if end else len(text)]
    layers = []
    for part in sentence.split('\u2190'):
        names = [n for n in BACKTICKED.findall(part) if '.' not in n]
        if names:
            layers.append(','.join(names))
    return ' < '.join(layers) if layers else None


def order_faults(edges, layers):
    """Lines for the folders the order leaves out and for each include that goes up or sideways."""
    faults = []
    tops = sorted({top_of(f) for edge in edges for f in edge} - set(layers))
    for top in tops:
        faults.append(f'include_graph: the order leaves out the folder {top}')
    for (a, b), (rel, line, include) in sorted(edges.items()):
        ta, tb = top_of(a), top_of(b)
        if ta == tb or ta not in layers or tb not in layers:
            continue
        if layers[tb] >= layers[ta]:
            where = 'up' if layers[tb] > layers[ta] else 'sideways'
            faults.append(f'include_graph: {a} -> {b} goes {where} the order'
                          f'    ({rel}:{line} includes "{include}")')
    return faults


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[1]
    options = argv[2:]
    layers = None
    if '--order' in options:
        at = options.index('--order')
        if at + 1 >= len(options):
            print(__doc__, file=sys.stderr)
            return 2
        layers = parse_order(options[at + 1])
    if '--order-in' in options:
        at = options.index('--order-in')
        if at + 2 >= len(options):
            print(__doc__, file=sys.stderr)
            return 2
        path, start = options[at + 1], options[at + 2]
        with open(path, encoding='utf-8') as f:
            order = order_in_text(f.read(), start)
        if order is None:
            print(f'include_graph: {path} has no layers after "{start}"')
            return 2
        layers = parse_order(order)
    edges = read_edges(src)
    succ = {}
    for a, b in sorted(edges):
        succ.setdefault(a, []).append(b)
    if '--graph' in options:
        for a, b in sorted(edges):
            print(f'{a} -> {b}')
        return 0
    nodes = {a for a, _ in edges} | {b for _, b in edges}
    components = strongly_connected(nodes, succ)
    faults = order_faults(edges, layers) if layers is not None else []
    for fault in faults:
        print(fault)
    if not components:
        if faults:
            return 1
        in_order = ', in order' if layers is not None else ''
        print(f'include_graph: {len(nodes)} folders, {len(edges)} edges, no circle{in_order}')
        return 0
    for component in components:
        print('include_graph: these folders include each other: ' + ', '.join(component))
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
