#!/usr/bin/env python3
"""Checks that the back end's folders depend one way.

Reads the layer table (layers.txt beside this script) and every C++ file of
the folders it names, then fails when
  - an include climbs: a unit includes a unit of a higher layer;
  - includes form a cycle between folders (possible only inside one layer);
  - a folder with C++ files under src/, libs/ or tools/ is not in the table,
    or an include reaches a file outside every tabled folder;
and, given a configured build folder (--build), when
  - a CMake target includes a header of a library that is not in its link
    closure: what it links itself and, transitively, what those libraries
    link PUBLIC or INTERFACE; a PRIVATE link of a library in between does
    not count (the targets CMake lists at configure time in
    BUILD/layers/targets.txt).

A header belongs to the library that compiles the source of the same stem in
its folder (or lists the header, for a header-only INTERFACE library), else
to the only library with sources in its folder; in a folder
of several libraries a header without such a source may come from any of
them. Headers of folders without a library (test helpers) are not checked.

Exit status 0 when clean, 1 with one line per finding on standard error.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

CPP_SUFFIXES = ('.cpp', '.hpp', '.h', '.cc', '.hpp.in', '.h.in')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Folders whose every C++ folder must be placed in the table.
PLACED_ROOTS = ('src', 'libs', 'tools')
# Roots an include is resolved against after the including file's own folder.
INCLUDE_ROOTS = ('src', 'libs', 'tools', '')
SKIP_DIRS = {'node_modules', '.git'}
LIBRARY_TYPES = {'STATIC_LIBRARY', 'SHARED_LIBRARY', 'MODULE_LIBRARY', 'OBJECT_LIBRARY', 'INTERFACE_LIBRARY'}


class Table:
    """The layers, lowest first; each holds folders ("dir") or subtrees ("dir/...")."""

    def __init__(self, layers):
        self.layers = layers  # [(name, [entry, ...])]
        self.rank = {}
        self.exact = {}
        self.trees = []
        for k, (name, entries) in enumerate(layers):
            self.rank[name] = k
            for e in entries:
                if e.endswith('/...'):
                    self.trees.append((e[:-4], name))
                else:
                    self.exact[e] = name
        self.trees.sort(key=lambda t: -len(t[0]))

    def layer_of(self, folder):
        if folder in self.exact:
            return self.exact[folder]
        for prefix, name in self.trees:
            if folder == prefix or folder.startswith(prefix + '/'):
                return name
        return None

    def folders(self):
        return set(self.exact) | {p for p, _ in self.trees}


def read_table(path):
    layers = []
    problems = []
    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r'\[([A-Za-z0-9_-]+)\]', line)
            if m:
                layers.append((m.group(1), []))
                continue
            if not layers:
                problems.append(f'{path}:{n}: folder before the first [layer] heading')
                continue
            for entry in line.split():
                layers[-1][1].append(entry.rstrip('/') if not entry.endswith('/...') else entry)
    seen = {}
    for name, entries in layers:
        for e in entries:
            if e in seen:
                problems.append(f'{path}: {e} is in both [{seen[e]}] and [{name}]')
            seen[e] = name
    return Table(layers), problems


def is_cpp(name):
    return name.endswith(CPP_SUFFIXES)


def all_cpp_files(root):
    """Every C++ file of the tree, relative to root (build folders left out)."""
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        top = os.path.relpath(dirpath, root) == '.'
        dirnames[:] = sorted(d for d in dirnames
                             if d not in SKIP_DIRS and not d.startswith('.') and not (top and d.startswith('build')))
        for name in sorted(filenames):
            if is_cpp(name):
                files.append(os.path.relpath(os.path.join(dirpath, name), root))
    return files


def checked_files(files, table):
    """The files of the placed roots and of the table's folders."""
    tops = set(PLACED_ROOTS) | {f.split('/')[0] for f in table.folders()}
    return [f for f in files if f.split('/')[0] in tops]


def resolve(root, including, target, known):
    """The repository file an include names, or None for a system or generated header."""
    for base in (os.path.dirname(including),) + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, target))
        if candidate in known:
            return candidate
    return None


def includes_of(root, path, known):
    """[(line number, included repository file)] of one file."""
    out = []
    with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                target = resolve(root, path, m.group(1), known)
                if target:
                    out.append((n, target))
    return out


def find_cycles(edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, comps = {}, {}, [], set(), []
    counter = [0]
    nodes = sorted(set(edges) | {t for ts in edges.values() for t in ts})

    def visit(v):
        work = [(v, iter(sorted(edges.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            advanced = False
            for w in children:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                if len(comp) > 1:
                    comps.append(sorted(comp))

    for v in nodes:
        if v not in index:
            visit(v)
    return comps


def cycle_path(comp, edges):
    """One cycle through the component's first folder, as a list of folders."""
    members = set(comp)
    start = comp[0]
    prev = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(edges.get(v, ())):
            if w not in members:
                continue
            if w == start:
                path = [v]
                while prev[path[-1]] is not None:
                    path.append(prev[path[-1]])
                return list(reversed(path)) + [start]
            if w not in prev:
                prev[w] = v
                queue.append(w)
    return comp + [start]


def check_layers(root, table):
    problems = []
    every = all_cpp_files(root)
    known = set(every)
    files = checked_files(every, table)
    edges = defaultdict(set)
    witness = {}
    unplaced = set()
    for path in files:
        folder = os.path.dirname(path)
        layer = table.layer_of(folder)
        if layer is None:
            if folder.split('/')[0] in PLACED_ROOTS:
                unplaced.add(folder)
            continue
        for line, target in includes_of(root, path, known):
            tfolder = os.path.dirname(target)
            if tfolder == folder:
                continue
            tlayer = table.layer_of(tfolder)
            where = f'{path}:{line}'
            if tlayer is None:
                problems.append(f'{where}: includes {target}, whose folder {tfolder} is in no layer')
                continue
            if table.rank[tlayer] > table.rank[layer]:
                problems.append(f'{where}: includes {target}: {folder} ({layer}) climbs to {tfolder} ({tlayer})')
                continue
            edges[folder].add(tfolder)
            witness.setdefault((folder, tfolder), where + ' includes ' + target)
    for folder in sorted(unplaced):
        problems.append(f'{folder}: holds C++ files but is in no layer of the table')
    for comp in find_cycles(edges):
        path = cycle_path(comp, edges)
        steps = '; '.join(witness[(a, b)] for a, b in zip(path, path[1:]))
        problems.append(f'include cycle between folders {" -> ".join(path)}: {steps}')
    return problems


def read_targets(build):
    """The targets CMake listed at configure time (layers/targets.txt): for
    each its type, sources, direct links and interface links."""
    path = os.path.join(build, 'layers', 'targets.txt')
    if not os.path.isfile(path):
        raise SystemExit(f'check_layers: {path} is missing: configure the build with CMake first')
    targets = {}
    current = None
    with open(path, encoding='utf-8') as f:
        for raw in f:
            kind, _, value = raw.rstrip('\n').partition(' ')
            if kind == 'target':
                name, ttype, folder = value.split(' ', 2)
                current = targets[name] = {'type': ttype, 'folder': folder, 'sources': [], 'links': [], 'ilinks': []}
            elif kind in ('source', 'link', 'ilink') and current is not None:
                current[kind + 's'].append(value)
    return targets


# $<TARGET_OBJECTS:x> among the sources links x's objects in. Other generator
# expressions are left out, $<LINK_ONLY:x> among them: a private link of a
# library in between links x but does not offer its headers.
OBJECTS_OF = re.compile(r'^\$<TARGET_OBJECTS:([^>]+)>$')


def link_name(entry):
    m = OBJECTS_OF.match(entry)
    if m:
        return m.group(1)
    return None if entry.startswith('$<') else entry


def link_closure(targets):
    """Each target with every target it links, directly or through interface links."""
    memo = {}

    def interface(name, trail=()):
        if name in memo:
            return memo[name]
        out = {name}
        if name in targets and name not in trail:
            for e in targets[name]['ilinks']:
                d = link_name(e)
                if d in targets:
                    out |= interface(d, trail + (name,))
        memo[name] = out
        return out

    closure = {}
    for name, t in targets.items():
        out = {name}
        for e in t['links'] + [s for s in t['sources'] if s.startswith('$<')]:
            d = link_name(e)
            if d in targets:
                out |= interface(d)
        closure[name] = out
    return closure


def check_links(root, build):
    targets = read_targets(build)
    # Library sources by folder and by (folder, stem); C++ sources of every target.
    libs_in_folder = defaultdict(set)
    lib_of_stem = {}
    sources_of = {}
    for name, t in targets.items():
        paths = []
        for p in t['sources']:
            if p.startswith('$<'):
                continue
            if not os.path.isabs(p):
                p = os.path.join(t['folder'], p)
            p = os.path.relpath(p, root)
            if p.startswith('..') or not is_cpp(p):
                continue
            paths.append(p)
            # A header-only (INTERFACE) library owns the headers it lists.
            if t['type'] in LIBRARY_TYPES and (p.endswith(('.cpp', '.cc')) or t['type'] == 'INTERFACE_LIBRARY'):
                folder = os.path.dirname(p)
                libs_in_folder[folder].add(name)
                lib_of_stem[(folder, os.path.splitext(os.path.basename(p))[0])] = name
        sources_of[name] = paths
    closure = link_closure(targets)

    def owners(header):
        folder = os.path.dirname(header)
        stem = os.path.basename(header).split('.')[0]
        if (folder, stem) in lib_of_stem:
            return {lib_of_stem[(folder, stem)]}
        return libs_in_folder.get(folder, set())

    known = set(all_cpp_files(root))
    problems = []
    seen = set()
    for name in sorted(sources_of):
        # The target's sources and the headers of its own folders they reach.
        own_folders = {os.path.dirname(p) for p in sources_of[name]}
        queue = list(sources_of[name])
        visited = set(queue)
        while queue:
            path = queue.pop()
            if path not in known:
                continue
            for line, header in includes_of(root, path, known):
                libs = owners(header)
                if libs and not (libs & closure[name]) and (name, header) not in seen:
                    seen.add((name, header))
                    problems.append(f'{path}:{line}: target {name} includes {header} of '
                                    f'{" or ".join(sorted(libs))}, which it does not link')
                if os.path.dirname(header) in own_folders and header not in visited:
                    visited.add(header)
                    queue.append(header)
    return problems


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(here)),
                        help='the source tree (default: this repository)')
    parser.add_argument('--table', default=None, help='the layer table (default: ROOT/tools/layers/layers.txt)')
    parser.add_argument('--build', default=None,
                        help='a configured build folder: also check every target against its links')
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    table, problems = read_table(args.table or os.path.join(root, 'tools', 'layers', 'layers.txt'))
    problems += check_layers(root, table)
    if args.build:
        problems += check_links(root, os.path.abspath(args.build))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f'check_layers: {len(problems)} problem(s)', file=sys.stderr)
        return 1
    print(f'check_layers: {len(table.layers)} layers, no climb, no cycle' + (', every include linked' if args.build else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main())
