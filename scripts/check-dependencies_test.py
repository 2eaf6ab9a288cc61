#!/usr/bin/env python3
"""The dependency check on a small project (scripts/testing/dependency-fixture/):
it must fail there with exactly the expected violations, and pass on the
same project once it declares what it includes.

    scripts/check-dependencies_test.py [CXX_COMPILER]
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written into the checkout
from script_arguments import operands

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(ROOT, "scripts", "testing", "dependency-fixture")
CHECK = os.path.join(ROOT, "scripts", "check-dependencies.py")

EXPECTED = [
    "dependency cycle: fixture_a -> fixture_b -> fixture_a",
    "room order: fixture_b (room b) depends on fixture_a of room a, which comes after b",
    "undeclared dependency: d/D.cpp:3 (fixture_d) includes c/C.hpp of fixture_c, which fixture_d does not depend on",
    "undeclared dependency: d/D.cpp:4 (fixture_d) includes c/testing/FakeC.hpp of fixture_c,"
    " which fixture_d does not depend on",
    "undeclared dependency: d/main/main.cpp:2 (fixture_program) includes a/A.hpp of fixture_a,"
    " which fixture_program does not depend on",
]


def run_check(work, sound, compiler):
    tree = os.path.join(work, "sound" if sound else "unsound")
    configure = ["cmake", "-S", FIXTURE, "-B", tree, f"-DVESK_ROOT={ROOT}", f"-DFIXTURE_SOUND={'ON' if sound else 'OFF'}"]
    if compiler:
        configure.append(f"-DCMAKE_CXX_COMPILER={compiler}")
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    result = subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines(), result.stderr


def main():
    compiler = (operands(__doc__, 0, 1) or [None])[0]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        code, lines, errors = run_check(work, False, compiler)
        found = [line for line in lines if not line.startswith("dependencies:")]
        if code != 1 or found != EXPECTED or lines[-1:] != [f"dependencies: 4 targets, 8 includes, {len(EXPECTED)} violations"]:
            failures.append("unsound fixture: exit %d, printed:\n%s%s" % (code, "\n".join(lines), errors))
        code, lines, errors = run_check(work, True, compiler)
        if code != 0 or lines != ["dependencies: 4 targets, 8 includes, 0 violations"]:
            failures.append("sound fixture: exit %d, printed:\n%s%s" % (code, "\n".join(lines), errors))
    for failure in failures:
        print(failure)
    print("dependency check fixture: " + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
