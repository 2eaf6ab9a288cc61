#!/usr/bin/env python3
"""A built tree stays built: configuring a tree again, as scripts/setup.sh
does once a file of the checkout changed, must leave every file a build step
reads as it was. The project is configured into a scratch tree the way
scripts/setup.sh configures build/gcc, then once more; no file the second
configure wrote may be an input of a build step, nor a source or header.

    scripts/configured-tree_test.py [CXX_COMPILER]   (default: g++, the wrappers' tree)
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written into the checkout
from script_arguments import operands

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPILED = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".ipp", ".qml", ".qrc", ".in")


def configure(tree, compiler):
    subprocess.run(["cmake", "-S", ROOT, "-B", tree, "--graphviz=" + os.path.join(tree, "dependency-graph", "graph.dot"),
                    "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_COMPILER=" + compiler],
                   check=True, stdout=subprocess.DEVNULL)


def stamps(tree):
    found = {}
    for folder, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            found[path] = os.lstat(path).st_mtime_ns
    return found


def main():
    compiler = (operands(__doc__, 0, 1) or ["g++"])[0]
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        configure(tree, compiler)
        before = stamps(tree)
        configure(tree, compiler)
        written = {path for path, stamp in stamps(tree).items() if before.get(path) != stamp}
        listed = subprocess.run(["ninja", "-C", tree, "-t", "inputs", "all"], check=True, capture_output=True,
                                text=True).stdout.splitlines()
        inputs = {os.path.normpath(os.path.join(tree, path)) for path in listed}
        faults = sorted(path for path in written if path in inputs or path.endswith(COMPILED))
    for path in faults:
        print("written again by a second configure, so built again: " + os.path.relpath(path, tree))
    print("configured tree stays built: " + ("FAILED" if faults else "ok"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
