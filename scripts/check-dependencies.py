#!/usr/bin/env python3
"""Checks the dependency order of configured build trees.

    scripts/check-dependencies.py TREE...
    scripts/check-dependencies.py --query TREE   (before configuring TREE with
        --graphviz=TREE/dependency-graph/graph.dot, as scripts/setup.sh does)

Fails, with one line per violation, when
  - a source compiled by a target (library, test, fuzz target, benchmark,
    program) includes a project header of a library that the target does not
    depend on, or
  - the targets' declared dependencies form a cycle, or
  - a library or program depends directly on a target of a room that comes
    after its own. The rooms are the tree's top directories and the parts of
    them that form layers of their own, lowest first, as the project's
    CMakeLists.txt lists them (vesk_rooms, written to vesk-rooms.txt); a
    target's room is the longest listed one its home directory lies in.
    Tests, fuzz targets, benchmarks and the testing libraries may reach any
    room (a test of a low room may run the programs built above it).

What it reads is what CMake knows of each tree: every target's sources,
include directories and home directory from the CMake File API (a
codemodel-v2 query), the declared link dependencies from CMake's graphviz
output of the same configure, and the home directory of each library defined
through vesk_library (vesk-libraries.txt, which also covers header-only
libraries, absent from the File API). scripts/setup.sh configures its trees
with both; a tree configured otherwise is configured again here, once.

The tree's rules:
  - A header belongs to the library of its directory: the library whose
    CMakeLists.txt is in that directory, or else in the nearest directory
    above it (so a header-only testing/ directory belongs to its parent's
    library, and a testing/ directory with a CMakeLists.txt of its own to its
    own library). Where a directory holds several libraries, a header belongs
    to the one with a source of the same name, else to all of them.
  - A target may include the headers of its own library and of every library
    it depends on, directly or through the declared dependencies of those
    (PUBLIC, PRIVATE and INTERFACE alike): that is what it links, and a
    library's headers may include its own dependencies' headers. A test
    executable depends on its library and its TEST_DEPS.
  - Only quoted includes (#include "...") are read; they are resolved as the
    compiler does, beside the including file first, then along the target's
    include directories. Headers outside the source tree or inside a build
    tree are not the project's.

Closes with "dependencies: N targets, N includes, N violations".
"""

import collections
import glob
import json
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
QUERY = ".cmake/api/v1/query/codemodel-v2"
REPLY = ".cmake/api/v1/reply"
GRAPH = "dependency-graph/graph.dot"
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY"}
# Targets that only tests build or run (tests, fuzz targets, benchmarks,
# testing libraries, the tests' probes and fake tools), and CMake's own helper
# targets: the room order leaves them free.
TEST_ONLY = re.compile(r"test|fuzz|bench|probe|fake|load|autogen|_resources|_other_files")


def newest(pattern):
    files = glob.glob(pattern)
    return max(files, key=os.path.getmtime) if files else None


def prepare(tree):
    """Makes sure the tree has a File API reply and a graph of the same configure."""
    index = newest(os.path.join(tree, REPLY, "index-*.json"))
    graph = os.path.join(tree, GRAPH)
    if index and os.path.exists(graph) and os.path.getmtime(graph) >= os.path.getmtime(index) - 1:
        return
    write_queries(tree)
    subprocess.run(["cmake", "--graphviz=" + graph, tree], check=True, stdout=subprocess.DEVNULL)


def write_queries(tree):
    os.makedirs(os.path.join(tree, os.path.dirname(QUERY)), exist_ok=True)
    open(os.path.join(tree, QUERY), "a").close()
    os.makedirs(os.path.join(tree, os.path.dirname(GRAPH)), exist_ok=True)
    # One graph of the whole project, without a file per target.
    with open(os.path.join(tree, "CMakeGraphVizOptions.cmake"), "w") as options:
        options.write(
            "set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\n"
            "set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n"
            "set(GRAPHVIZ_CUSTOM_TARGETS TRUE)\n"
        )


def read_graph(path):
    names, edges = {}, collections.defaultdict(set)
    with open(path) as graph:
        for line in graph:
            if m := NODE.match(line):
                names[m.group(1)] = m.group(2)
            elif m := EDGE.match(line):
                edges[m.group(1)].add(m.group(2))
    # CMake links no target to itself (a graph can still show such an edge
    # where a dependency is on a target it leaves out), so a self-edge is no cycle.
    deps = collections.defaultdict(set)
    for source, targets in edges.items():
        for target in targets:
            if source in names and target in names and names[source] != names[target]:
                deps[names[source]].add(names[target])
    return deps


class Tree:
    def __init__(self, path):
        self.path = os.path.abspath(path)
        index = json.load(open(newest(os.path.join(self.path, REPLY, "index-*.json"))))
        codemodel = index["reply"]["codemodel-v2"]
        model = json.load(open(os.path.join(self.path, REPLY, codemodel["jsonFile"])))
        self.source = model["paths"]["source"]
        self.build = model["paths"]["build"]
        config = model["configurations"][0]
        self.targets = {}
        for entry in config["targets"]:
            target = json.load(open(os.path.join(self.path, REPLY, entry["jsonFile"])))
            self.targets[target["name"]] = target
        self.deps = read_graph(os.path.join(self.path, GRAPH))
        # Library name -> home directory (absolute).
        self.homes = {}
        for name, target in self.targets.items():
            if target["type"] in LIBRARY_TYPES and any(
                not s.get("isGenerated") for s in target["sources"]
            ):
                self.homes[name] = os.path.join(self.source, target["paths"]["source"])
        listed = os.path.join(self.path, "vesk-libraries.txt")
        if os.path.exists(listed):
            for line in open(listed):
                if "\t" in line:
                    name, home = line.rstrip("\n").split("\t", 1)
                    self.homes.setdefault(name, home)
        # Room directories (source-relative), lowest first.
        self.rooms = []
        listed = os.path.join(self.path, "vesk-rooms.txt")
        if os.path.exists(listed):
            self.rooms = [line.strip().strip("/") for line in open(listed) if line.strip()]

    def home(self, name):
        if name in self.homes:
            return self.homes[name]
        if name in self.targets:
            return os.path.join(self.source, self.targets[name]["paths"]["source"])
        return None

    def room(self, name):
        """The index and name of the target's room; None outside every listed room."""
        home = self.home(name)
        if home is None:
            return None
        relative = os.path.relpath(home, self.source)
        best = None
        for index, room in enumerate(self.rooms):
            if inside(relative, room) and (best is None or len(room) > len(best[1])):
                best = (index, room)
        return best

    def project_target(self, name):
        return name in self.targets or name in self.homes


def closure(deps, start):
    seen, stack = set(), [start]
    while stack:
        for dep in deps.get(stack.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                stack.append(dep)
    return seen


def cycles(deps, nodes):
    """The strongly connected components of more than one target (Tarjan)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(deps.get(v, ())):
            if w not in nodes:
                continue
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
                found.append(sorted(component))

    sys.setrecursionlimit(max(1000, 4 * len(nodes) + 100))
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return found


def cycle_path(deps, component):
    """One cycle through the component's first target, for the message."""
    members, start = set(component), component[0]
    paths = {start: [start]}
    queue = collections.deque([start])
    while queue:
        v = queue.popleft()
        for w in sorted(deps.get(v, ())):
            if w == start:
                return paths[v] + [start]
            if w in members and w not in paths:
                paths[w] = paths[v] + [w]
                queue.append(w)
    return component + [start]


def owners(tree, header, homes_by_dir):
    """The libraries a header belongs to (empty when none)."""
    directory = os.path.dirname(header)
    while True:
        libraries = homes_by_dir.get(directory)
        if libraries:
            if len(libraries) == 1:
                return libraries
            stem = os.path.splitext(os.path.basename(header))[0]
            same = [
                name
                for name in libraries
                if name in tree.targets
                and any(
                    os.path.splitext(os.path.basename(s["path"]))[0] == stem
                    for s in tree.targets[name]["sources"]
                )
            ]
            return same or libraries
        if directory == tree.source or len(directory) <= len(tree.source):
            return []
        directory = os.path.dirname(directory)


def inside(path, directory):
    return path == directory or path.startswith(directory.rstrip("/") + "/")


def resolve(name, including, includes):
    for directory in [os.path.dirname(including)] + includes:
        candidate = os.path.normpath(os.path.join(directory, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def check(tree, violations, counted):
    homes_by_dir = collections.defaultdict(list)
    for name, home in tree.homes.items():
        homes_by_dir[os.path.normpath(home)].append(name)
    nodes = {n for n in set(tree.targets) | set(tree.homes)}
    for component in cycles(tree.deps, nodes):
        path = " -> ".join(cycle_path(tree.deps, component))
        violations.add(f"dependency cycle: {path}")
    for name in sorted(nodes):
        if TEST_ONLY.search(name) or (own := tree.room(name)) is None:
            continue
        for dep in sorted(tree.deps.get(name, ())):
            if dep not in nodes or TEST_ONLY.search(dep) or (theirs := tree.room(dep)) is None:
                continue
            if theirs[0] > own[0]:
                violations.add(
                    f"room order: {name} (room {own[1]}) depends on {dep} of room {theirs[1]},"
                    f" which comes after {own[1]}"
                )
    for name, target in sorted(tree.targets.items()):
        if target["type"] == "UTILITY":
            continue
        allowed = closure(tree.deps, name) | {name}
        groups = target.get("compileGroups", [])
        every = [i["path"] for g in groups for i in g.get("includes", [])]
        for source in target["sources"]:
            if source.get("isGenerated"):
                continue
            path = os.path.normpath(os.path.join(tree.source, source["path"]))
            if inside(path, tree.build) or not path.endswith((".cpp", ".cc", ".cxx", ".hpp", ".h")):
                continue
            group = source.get("compileGroupIndex")
            includes = [i["path"] for i in groups[group].get("includes", [])] if group is not None else every
            try:
                lines = open(path, encoding="utf-8", errors="replace").readlines()
            except OSError:
                continue
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                header = resolve(m.group(1), path, includes)
                if header is None or not inside(header, tree.source) or inside(header, tree.build):
                    continue
                counted.add((name, path, header))
                libraries = owners(tree, header, homes_by_dir)
                if libraries and not (set(libraries) & allowed):
                    where = os.path.relpath(path, tree.source)
                    what = os.path.relpath(header, tree.source)
                    violations.add(
                        f"undeclared dependency: {where}:{number} ({name}) includes {what}"
                        f" of {' or '.join(sorted(libraries))}, which {name} does not depend on"
                    )


def refused(reason):
    print(f"check-dependencies.py: {reason} (see --help)", file=sys.stderr)
    return 2


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    querying = len(argv) > 1 and argv[1] == "--query"
    paths = argv[2:] if querying else argv[1:]
    if not paths:
        return refused("no build tree named")
    # A word that looks like an option is never taken for a folder to write into.
    for path in paths:
        if path.startswith("-"):
            return refused(f"unknown argument: {path}")
        if not querying and not os.path.isfile(os.path.join(path, "CMakeCache.txt")):
            return refused(f"{path} is not a configured build tree")
    if querying:
        for path in paths:
            write_queries(path)
        return 0
    violations, counted, targets = set(), set(), set()
    for path in paths:
        prepare(path)
        tree = Tree(path)
        targets |= {n for n, t in tree.targets.items() if t["type"] != "UTILITY"}
        check(tree, violations, counted)
    for line in sorted(violations):
        print(line)
    print(f"dependencies: {len(targets)} targets, {len(counted)} includes, {len(violations)} violations")
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
