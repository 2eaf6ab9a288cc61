#!/usr/bin/env python3
"""A passing scripts/run.sh --stand-in on a built tree prints nothing on
standard error: its progress and results go to standard output, and what
its session made ends without a word of the shell's or of a tool's. Runs as
root, as the main job does; skips (exit status 77) where this machine runs
no live session.

    scripts/quiet-session_test.py BUILD-TREE
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing is written into the checkout
from script_arguments import operands

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIPPED = 77


def main():
    (tree,) = operands(__doc__, 1, 1)
    if os.geteuid() != 0:
        print("skipped: the session needs root")
        return SKIPPED
    for tool in ("/usr/bin/systemd-socket-activate", "/usr/sbin/dnsmasq", "/usr/bin/unshare"):
        if not os.path.exists(tool):
            print(f"skipped: {tool} is not installed")
            return SKIPPED
    if not os.path.isdir(os.path.join(tree, "VeskDivezerava.app")):
        print(f"FAILED: {tree} holds no console bundle")
        return 1
    environment = {name: value for name, value in os.environ.items() if not name.startswith("VESK_")}
    run = subprocess.run([os.path.join(ROOT, "scripts", "run.sh"), "--built", tree, "--stand-in"], cwd=ROOT,
                         env=environment, capture_output=True, text=True)
    failures = []
    if run.returncode != 0:
        failures.append(f"run.sh --stand-in: exit {run.returncode}, expected 0")
    if run.stderr:
        failures.append(f"run.sh --stand-in wrote on standard error:\n{run.stderr}")
    lines = run.stdout.splitlines()
    if not any(line.startswith("Evidence archive: ") for line in lines):
        failures.append("run.sh --stand-in printed no evidence archive")
    for line in lines:
        if line.startswith("Evidence archive: "):
            # The archive stays in the build tree, as after any run; this one is the test's.
            archive = line.removeprefix("Evidence archive: ")
            if archive.startswith(os.path.realpath(tree)) and os.path.isfile(archive):
                os.unlink(archive)
    for failure in failures:
        print(failure)
    if failures:
        print(run.stdout)
    print("a passing session on standard error: " + ("FAILED" if failures else "nothing"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
