#!/usr/bin/env python3
"""The scripts' command lines, run from a copy of scripts/ in a scratch
checkout whose build tools are stand-ins that record every call: each
script answers --help with its usage on standard output and exit 0, and
refuses an unknown argument with exit 2, naming it, before it installs,
configures or builds anything or writes into the checkout; a wrapper's
set-up and build output goes to standard error, so what the program prints
stands alone on standard output; the DNS path demonstration passes its
steps and prints them alone; Ctrl-C of run.sh ends it with status 130
and nothing of it left, whether its session runs under the systemctl
stand-in or in a container booted with systemd (whose systemd-nspawn is a
stand-in here that never boots), and where no container boots it falls back
to the stand-in and says so; Ctrl-C during the set-up's build, whose
build tool catches it and ends with a status of its own as ninja does, ends
the set-up and the wrapper that ran it with status 130 and one line saying
so; a second call of a wrapper on a tree built from an unchanged checkout
asks for no package and runs no cmake; install-bundle.sh refuses a prefix
with exit status 2, saying which would do, and leaves no folder behind; the
test script names every test that skipped and counts a skipped live-session
test as a failure, unless it skipped for a capability the machine lacks
(label machine-capability); the helper's installer tool answers --help with
exit 0 and writes its refusals and errors on standard error.

    scripts/command-line_test.py VESK-CORE GATE FAKE-PFCTL HELPER-INSTALLER
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing is written into the checkout
from script_arguments import operands

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Build and install tools: each records its call and prints what a build
# prints, on standard output, as the real ones do.
RECORDING = ["apt-get", "ninja"]
STAND_IN = """#!/bin/sh
echo "$(basename "$0") $*" >> "{log}"
echo "[1/1] Building CXX object $(basename "$0").o"
"""
# cmake configures a tree as the real one does (its build.ninja), and its
# build, where the test asks it to wait (VESK_TEST_BUILD_WAITS, a file it
# then writes), waits to be interrupted and ends with status 1 on Ctrl-C, as
# ninja does ("interrupted by user").
CMAKE = STAND_IN + """previous=
for argument; do [ "$previous" = -B ] && mkdir -p "$argument" && : > "$argument/build.ninja"; previous=$argument; done
[ "$1" = --build ] && [ -n "$VESK_TEST_BUILD_WAITS" ] || exit 0
sleep 600 &
trap 'kill $!; echo "ninja: build stopped: interrupted by user."; exit 1' INT
echo $$ > "$VESK_TEST_BUILD_WAITS"
wait
"""
# ctest records its call too; where the test gives it a run to replay
# (VESK_TEST_CTEST, a folder), it prints that run, writes its results file
# and lists its live-session and machine-capability tests as the real one does.
CTEST = STAND_IN + """[ -n "$VESK_TEST_CTEST" ] || exit 0
case " $* " in *" -N "*machine-capability*) exec cat "$VESK_TEST_CTEST/machine-capability" ;; esac
case " $* " in *" -N "*) exec cat "$VESK_TEST_CTEST/live-session" ;; esac
while [ $# -gt 0 ]; do [ "$1" = --output-junit ] && cp "$VESK_TEST_CTEST/results.xml" "$2"; shift; done
cat "$VESK_TEST_CTEST/run"
"""
# Every package counts as installed, so the set-up goes on to the build.
DPKG_QUERY = """#!/bin/sh
echo "dpkg-query $*" >> "{log}"
printf 'install ok installed'
"""
# The test script's priority for its g++ tree: a process of the idle class
# waits for a processor nothing else wants, which a machine busy with other
# tests may not have for minutes; here the command runs at once.
CHRT = """#!/bin/sh
while [ $# -gt 0 ]; do case $1 in -*|[0-9]*) shift ;; *) break ;; esac; done
exec "$@"
"""
# The namespaces' first process of run.sh's stand-in path: it says where it
# runs, then waits to be interrupted where the test asks it to, else ends at
# once. The mount namespace of the booted container's harness is the real
# one's.
UNSHARE = """#!/bin/sh
[ "$1" = -m ] && exec /usr/bin/unshare "$@"
echo "unshare $*" >> "{log}"
[ -n "$VESK_TEST_SESSION_WAITS" ] || exit 1
echo "$$ $VESK_LIVE_SESSION_INSIDE $VESK_LIVE_SESSION_HOLD" > "{started}"
exec sleep 600
"""
# The container of the booted path: it never boots. It says where it runs
# (its root's folder) and waits to be interrupted, or fails at once.
NSPAWN = """#!/bin/sh
[ "$VESK_TEST_NSPAWN" = waits ] || exit 1
for argument; do case $argument in --directory=*) root=${{argument#--directory=}} ;; esac; done
echo "$$ $VESK_LIVE_SESSION_INSIDE $root" > "{started}"
exec sleep 600
"""

SCRIPTS = [
    "scripts/run.sh",
    "scripts/dry-run.sh",
    "scripts/dns-path-demo.sh",
    "scripts/install-bundle.sh",
    "scripts/setup.sh",
    "scripts/test.sh",
    "scripts/fuzz.sh",
    "scripts/check-dependencies.py",
    "scripts/check-dependencies_test.py",
    "scripts/command-line_test.py",
    "scripts/configured-tree_test.py",
    "scripts/quiet-session_test.py",
    "system-tests/testing/booted-systemd.sh",
    "system-tests/testing/live-session.sh",
    "dns-gate/bench/run-bench.sh",
    "VeskRuntime/packet-filter/nftables/bench/table-listing-bench.sh",
    "VeskRuntime/packet-filter/nftables/bench/set-change-bench.sh",
    "system-tests/bench/live-session-bench.sh",
]


class Checkout:
    """A scratch checkout: scripts/ copied, the built programs linked in, and
    a folder of stand-ins first on the search path."""

    def __init__(self, work, vesk_core, gate, fake_pfctl):
        self.path = os.path.join(work, "checkout")
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(self.path, "scripts"))
        os.makedirs(os.path.join(self.path, "helper", "testing"))
        for script in ("system-tests/testing/booted-systemd.sh", "system-tests/testing/live-session.sh",
                       "helper/testing/systemctl-stand-in.sh", "dns-gate/bench/run-bench.sh",
                       "VeskRuntime/packet-filter/nftables/bench/table-listing-bench.sh",
                       "VeskRuntime/packet-filter/nftables/bench/set-change-bench.sh",
                       "system-tests/bench/live-session-bench.sh"):
            os.makedirs(os.path.join(self.path, os.path.dirname(script)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, script), os.path.join(self.path, script))
        for program, place in ((vesk_core, "tools/vesk-core/vesk-core"), (gate, "dns-gate/vesk-restricted-dns-gate"),
                               (fake_pfctl, "dns-gate/testing/vesk-fake-pfctl")):
            target = os.path.join(self.path, "build", "gcc", place)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.symlink(program, target)
        tools = os.path.join(work, "tools")
        os.mkdir(tools)
        self.log = os.path.join(work, "calls")
        self.started = os.path.join(work, "started")
        texts = {name: STAND_IN.format(log=self.log) for name in RECORDING}
        texts["ctest"] = CTEST.format(log=self.log)
        texts["cmake"] = CMAKE.format(log=self.log)
        texts["dpkg-query"] = DPKG_QUERY.format(log=self.log)
        texts["chrt"] = CHRT
        texts["unshare"] = UNSHARE.format(log=self.log, started=self.started)
        texts["systemd-nspawn"] = NSPAWN.format(started=self.started)
        for name, text in texts.items():
            path = os.path.join(tools, name)
            with open(path, "w") as out:
                out.write(text)
            os.chmod(path, 0o755)
        self.environment = dict(os.environ, PATH=tools + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        self.environment.pop("VESK_WRAPPER_PID", None)

    def files(self):
        found = set()
        for folder, _, names in os.walk(self.path):
            found.add(folder)
            found.update(os.path.join(folder, name) for name in names)
        return found

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return log.read().splitlines()

    def forget_calls(self):
        if os.path.exists(self.log):
            os.unlink(self.log)

    def start(self, arguments, **environment):
        # A session of its own, so that whatever the script started ends with it.
        return subprocess.Popen(arguments, cwd=self.path, env=dict(self.environment, **environment),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)

    def run(self, arguments, timeout=60, **environment):
        process = self.start(arguments, **environment)
        try:
            out, errors = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, errors = process.communicate()
            errors += f"\n(still running after {timeout} s)"
        return subprocess.CompletedProcess(arguments, process.returncode, out, errors)


def check_help_and_unknown_arguments(checkout, failures):
    for script in SCRIPTS:
        with open(os.path.join(ROOT, script)) as source:
            source.readline()
            first = source.readline()
        # The first line of the header's text, as the usage prints it.
        first = first.removeprefix("#").strip().strip('"')
        for arguments, status in ((["--help"], 0), (["--bogus"], 2)):
            before = checkout.files()
            checkout.forget_calls()
            result = checkout.run([os.path.join(checkout.path, script)] + arguments, timeout=20)
            what = f"{script} {' '.join(arguments)}"
            if result.returncode != status:
                failures.append(f"{what}: exit {result.returncode}, expected {status}\n{result.stdout}{result.stderr}")
            if status == 0 and not result.stdout.startswith(first):
                failures.append(f"{what}: the usage does not start with {first!r}:\n{result.stdout}")
            if status == 2 and "--bogus" not in result.stderr:
                failures.append(f"{what}: the refusal does not name the argument: {result.stderr!r}")
            if checkout.calls():
                failures.append(f"{what}: ran {checkout.calls()}")
            made = sorted(checkout.files() - before)
            if made:
                failures.append(f"{what}: wrote {made}")


def check_output_on_standard_output(checkout, failures):
    result = checkout.run([os.path.join(checkout.path, "scripts/dry-run.sh"), "--format", "json"])
    try:
        report = json.loads(result.stdout)
        if not isinstance(report, dict) or "acceptance" not in report:
            failures.append(f"dry-run.sh --format json: not the dry-run report: {result.stdout[:200]!r}")
    except json.JSONDecodeError as error:
        failures.append(f"dry-run.sh --format json: standard output is not JSON ({error}): {result.stdout[:300]!r}")
    if result.returncode != 0 or "Building" not in result.stderr:
        failures.append(f"dry-run.sh --format json: exit {result.returncode}, the build's output not on "
                        f"standard error: {result.stderr[:300]!r}")

    result = checkout.run([os.path.join(checkout.path, "scripts/dns-path-demo.sh"), "--", "--help"])
    if result.returncode != 0 or not result.stdout.startswith("Usage: vesk-restricted-dns-gate [options]\n"):
        failures.append(f"dns-path-demo.sh -- --help: exit {result.returncode}, printed {result.stdout[:200]!r}")

    # The demonstration itself, on loopback: its steps and their checks, and
    # nothing of the gate's or the resolver's own chatter when all passed.
    result = checkout.run([os.path.join(checkout.path, "scripts/dns-path-demo.sh")])
    lines = result.stdout.splitlines()
    if (result.returncode != 0 or lines[-1:] != ["all steps passed"] or
            sum(line.startswith("ok: ") for line in lines) != 5 or "standard error" in result.stdout or
            "Building" in result.stdout):
        failures.append(f"dns-path-demo.sh: exit {result.returncode}, printed:\n{result.stdout}{result.stderr}")


# A clang tree's ctest run in which one test passed, one skipped, one
# live-session test skipped and one live-session test skipped for a
# capability the machine lacks (numbered past 99, which ctest prints with
# no blank after the tab), as ctest prints it and writes its results.
CTEST_RUN = """Test project {tree}
    Start 1: Plain.Passes
1/4 Test   #1: Plain.Passes .....................   Passed    0.01 sec
    Start 2: Plain.Skips
2/4 Test   #2: Plain.Skips ......................***Skipped   0.01 sec
    Start 3: Live.Skips
3/4 Test   #3: Live.Skips .......................***Skipped   0.01 sec
    Start 104: Live.Measures
4/4 Test #104: Live.Measures ....................***Skipped   0.01 sec

100% tests passed, 0 tests failed out of 4

Total Test time (real) =   0.03 sec

The following tests did not run:
\t  2 - Plain.Skips (Skipped)
\t  3 - Live.Skips (Skipped)
\t104 - Live.Measures (Skipped)
"""
CTEST_RESULTS = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="0" disabled="0" skipped="3">
\t<testcase name="Plain.Passes" classname="Plain.Passes" time="0.01" status="run">
\t\t<system-out>[       OK ] Plain.Passes (0 ms)</system-out>
\t</testcase>
\t<testcase name="Plain.Skips" classname="Plain.Skips" time="0.01" status="notrun">
\t\t<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
\t\t<system-out>[ RUN      ] Plain.Skips
plain_test.cpp:12: Skipped
tcpdump is not installed
[  SKIPPED ] Plain.Skips (0 ms)
</system-out>
\t</testcase>
\t<testcase name="Live.Skips" classname="Live.Skips" time="0.01" status="notrun">
\t\t<skipped message="SKIP_RETURN_CODE=77"/>
\t\t<system-out>skipped: this machine cannot boot a container
</system-out>
\t</testcase>
\t<testcase name="Live.Measures" classname="Live.Measures" time="0.01" status="notrun">
\t\t<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
\t\t<system-out>[ RUN      ] Live.Measures
live_test.cpp:40: Skipped
the machine lacks a capability: no cpu controller
[  SKIPPED ] Live.Measures (0 ms)
</system-out>
\t</testcase>
</testsuite>
"""


def check_test_script_summary(checkout, work, failures):
    replay = os.path.join(work, "ctest-run")
    os.mkdir(replay)
    tree = os.path.join(checkout.path, "build", "clang")
    for name, text in (("run", CTEST_RUN.format(tree=tree)), ("results.xml", CTEST_RESULTS),
                       ("live-session", f"Test project {tree}\n  Test   #3: Live.Skips\n  Test #104: Live.Measures\n\nTotal Tests: 2\n"),
                       ("machine-capability", f"Test project {tree}\n  Test #104: Live.Measures\n\nTotal Tests: 1\n")):
        with open(os.path.join(replay, name), "w") as out:
            out.write(text)
    # No fuzz target: the fuzz script passes with nothing to run.
    os.makedirs(tree, exist_ok=True)
    open(os.path.join(tree, "fuzz-targets.txt"), "w").close()
    result = checkout.run([os.path.join(checkout.path, "scripts/test.sh")], timeout=240, VESK_TEST_CTEST=replay)
    lines = result.stdout.splitlines()
    what = (f"test.sh with a skipped test, a skipped live-session test and one skipped for a capability "
            f"(exit {result.returncode})")
    expected = ["skipped: Plain.Skips (tcpdump is not installed)",
                "skipped live-session test, counted as failed: Live.Skips (this machine cannot boot a container)",
                "skipped: Live.Measures (the machine lacks a capability: no cpu controller)"]
    summary = lines[-1] if lines else ""
    if (lines[-4:-1] != expected or not summary.startswith("1 passed, ") or not summary.endswith(" failed, 2 skipped")
            or summary.startswith("1 passed, 0 failed") or result.returncode != 1):
        failures.append(f"{what}: its summary does not name all three and count the live one alone as failed:\n"
                        + "\n".join(lines[-6:]) + "\n" + result.stderr[-500:])


def control_groups_named(name):
    """The control groups of any hierarchy named `name`."""
    found = []
    for folder, subfolders, _ in os.walk("/sys/fs/cgroup"):
        found += [os.path.join(folder, sub) for sub in subfolders if sub == name]
    return found


def interrupted(run, what, failures, whole_group):
    """Ctrl-C to `run` (to its whole process group, as a terminal sends it, or
    to it alone), and what it printed once it ended."""
    if whole_group:
        os.killpg(run.pid, signal.SIGINT)
    else:
        run.send_signal(signal.SIGINT)
    try:
        return run.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        failures.append(f"{what}: still running 90 s after Ctrl-C")
        return run.communicate()


def check_interrupted_live_session(checkout, work, failures, arguments, nspawn, said):
    """run.sh started with `arguments` and the container stand-in `nspawn`
    ("waits" or "fails"): once its session's first process (the stand-in
    path's namespaces, or the booted path's container) runs, Ctrl-C ends it
    with status 130 and nothing of it is left; it says `said`."""
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "VeskDivezerava.app"), exist_ok=True)
    if os.path.exists(checkout.started):
        os.unlink(checkout.started)
    what = "run.sh " + " ".join(arguments)
    run = checkout.start([os.path.join(checkout.path, "scripts/run.sh"), "--built", tree] + arguments,
                         VESK_TEST_SESSION_WAITS="1", VESK_TEST_NSPAWN=nspawn)
    deadline = time.monotonic() + 60
    while not os.path.exists(checkout.started) and run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)  # the line is written in full
    try:
        pid, scratch, other = open(checkout.started).read().split()
    except (OSError, ValueError):
        os.killpg(run.pid, signal.SIGKILL)
        out, errors = run.communicate()
        failures.append(f"{what}: the session's namespaces were not started:\n{out}{errors}")
        return
    # The booted path's own: where the container's root was, and its control groups.
    left = [scratch, other if nspawn == "fails" else os.path.dirname(other)]
    groups = [] if nspawn == "fails" else [os.path.basename(os.path.dirname(other))]
    out, errors = interrupted(run, what, failures, whole_group=False)
    if run.returncode != 130:
        failures.append(f"{what} after Ctrl-C: exit {run.returncode}, expected 130\n{out}{errors}")
    if said not in out:
        failures.append(f"{what}: it does not say {said!r}:\n{out}")
    removed = [f"the scratch folder {scratch}"]
    if arguments != ["--stand-in"]:
        removed.append("the container and every process and interface of the session")
    if nspawn == "fails":
        removed.append("the session's namespaces with every process and interface in them")
    closing = f"scripts/run.sh: interrupted; it removed {', '.join(removed)}."
    if errors.splitlines()[-1:] != [closing]:
        failures.append(f"{what} after Ctrl-C: its last line is not {closing!r}:\n{errors}")
    if os.path.exists(f"/proc/{pid}"):
        os.kill(int(pid), signal.SIGKILL)
        failures.append(f"{what} after Ctrl-C: the session's first process still runs")
    for folder in left:
        if os.path.exists(folder):
            shutil.rmtree(folder, ignore_errors=True)
            failures.append(f"{what} after Ctrl-C: {folder} is left")
    for name in groups:
        for group in control_groups_named(name):
            failures.append(f"{what} after Ctrl-C: the control group {group} is left")


def check_interrupted_live_sessions(checkout, work, failures):
    check_interrupted_live_session(checkout, work, failures, ["--stand-in"], "fails",
                                   "Service manager: a stand-in of systemctl")
    booted = subprocess.run([os.path.join(ROOT, "system-tests/testing/booted-systemd.sh"), "check"], capture_output=True, text=True)
    if booted.returncode != 0:
        print(f"this machine cannot boot a container ({booted.stdout.strip()}): run.sh's booted path is not checked")
        return
    check_interrupted_live_session(checkout, work, failures, [], "waits", "Service manager: systemd")
    # Where the container does not boot, the stand-in, and the first line says why.
    check_interrupted_live_session(checkout, work, failures, [], "fails", "(systemd did not boot in a container here)")


def check_interrupted_builds(checkout, work, failures):
    """Ctrl-C while the set-up builds, sent to the whole process group as a
    terminal sends it: the build tool ends with status 1, and the wrapper
    with 130 and one line, its last, saying it was interrupted; its program
    never starts, and the tree counts as not built."""
    started = os.path.join(work, "build-started")
    wrappers = [["scripts/setup.sh"], ["scripts/dry-run.sh"]]
    if os.geteuid() == 0:
        wrappers.append(["scripts/run.sh", "--stand-in"])
    stamp = os.path.join(checkout.path, "build", "gcc", ".set-up-built")
    for arguments in wrappers:
        what = " ".join(arguments) + " interrupted during its build"
        for path in (started, stamp):
            if os.path.exists(path):
                os.unlink(path)
        run = checkout.start([os.path.join(checkout.path, arguments[0])] + arguments[1:], VESK_TEST_BUILD_WAITS=started)
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        # The stand-in sets its trap before it writes the file, the wrappers theirs before they build.
        if not os.path.exists(started):
            os.killpg(run.pid, signal.SIGKILL)
            out, errors = run.communicate()
            failures.append(f"{what}: the build never started:\n{out}{errors}")
            continue
        out, errors = interrupted(run, what, failures, whole_group=True)
        lines = errors.splitlines()
        said = [line for line in lines if "interrupted;" in line]
        if (run.returncode != 130 or len(said) != 1 or lines[-1:] != said
                or not said[0].startswith(arguments[0] + ": interrupted; ")):
            failures.append(f"{what}: exit {run.returncode}, expected 130 and one closing line "
                            f"'{arguments[0]}: interrupted; ...':\n{errors}")
        if arguments[0] != "scripts/setup.sh" and out.strip() or "set-up: built" in out + errors:
            failures.append(f"{what}: it went on after the interrupted build:\n{out}")
        if os.path.exists(stamp):
            failures.append(f"{what}: the tree is stamped as built")


def check_built_tree_starts_at_once(checkout, failures):
    """On a tree built from a checkout in which nothing changed since, the
    wrapper asks for no package, configures and builds nothing, and says so."""
    dry_run = os.path.join(checkout.path, "scripts/dry-run.sh")
    first = checkout.run([dry_run])
    checkout.forget_calls()
    second = checkout.run([dry_run])
    calls = checkout.calls()
    if first.returncode != 0 or second.returncode != 0 or calls or second.stdout != first.stdout:
        failures.append(f"dry-run.sh a second time on a built tree: exit {second.returncode}, ran {calls}:\n"
                        f"{second.stderr}")
    if second.stderr != "set-up: build/gcc already built from this checkout; nothing changed since\n":
        failures.append(f"dry-run.sh a second time on a built tree: its standard error is not the set-up's "
                        f"one line: {second.stderr!r}")
    # A file of the checkout changed since: built again.
    script = os.path.join(checkout.path, "scripts", "dry-run.sh")
    os.utime(script)
    third = checkout.run([dry_run])
    if not any(call.startswith("cmake --build") for call in checkout.calls()) or third.returncode != 0:
        failures.append(f"dry-run.sh after a file of the checkout changed: not built again: {checkout.calls()}")


def check_helper_installer(installer, failures):
    """The installer tool's --help, and its refusals and errors, each on its
    stream, before it does anything."""
    def run(*arguments):
        return subprocess.run([installer, *arguments], capture_output=True, text=True, timeout=30)

    result = run("--help")
    if result.returncode != 0 or not result.stdout.startswith("usage: vesk-helper-installer ") or result.stderr:
        failures.append(f"vesk-helper-installer --help: exit {result.returncode}: {result.stdout!r} {result.stderr!r}")
    label = "com.tessaline.nodus.helper"
    for arguments, named in (([], "no command given"), (["blesss", label], "'blesss'"), (["bless"], "label"),
                             (["bless", "com.example.other"], "'com.example.other'"),
                             (["remove", label, "--rooot=/"], "'--rooot=/'"), (["remove", label, "--root=relative"], "'relative'")):
        result = run(*arguments)
        what = "vesk-helper-installer " + " ".join(arguments)
        if (result.returncode != 2 or result.stdout or named not in result.stderr
                or len(result.stderr.splitlines()) != 1 or "would do" not in result.stderr and "e.g." not in result.stderr):
            failures.append(f"{what}: exit {result.returncode}, expected 2 and one sentence naming {named} and what "
                            f"would do on standard error: {result.stdout!r} {result.stderr!r}")
    # Not root: said on standard error.
    result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", installer, "bless", label,
                             "--root=/nonexistent"], capture_output=True, text=True, timeout=30) \
        if os.geteuid() == 0 else run("bless", label, "--root=/nonexistent")
    if result.returncode != 1 or result.stdout or result.stderr != "The helper installer must run as root.\n":
        failures.append(f"vesk-helper-installer as another user: exit {result.returncode}: {result.stdout!r} "
                        f"{result.stderr!r}")


def check_install_prefixes(checkout, work, failures):
    tree = os.path.join(work, "bundle-tree")
    macos = os.path.join(tree, "VeskDivezerava.app", "Contents", "MacOS")
    os.makedirs(macos)
    open(os.path.join(tree, "VeskDivezerava.app", "Contents", "Info.plist"), "w").close()
    console = os.path.join(macos, "VeskDivezerava")
    open(console, "w").close()
    os.chmod(console, 0o755)
    install = os.path.join(checkout.path, "scripts/install-bundle.sh")

    # A folder any user may write to: the prefix below it is refused, and
    # none of the prefix's own folders is made.
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o777)
    result = checkout.run([install, "--prefix", os.path.join(shared, "a", "b"), "--build", tree])
    if (result.returncode != 2 or f"--prefix '{shared}/a/b' is below {shared}, which a user other than root can change"
            not in result.stderr or "would do, e.g. --prefix /opt" not in result.stderr):
        failures.append(f"install-bundle.sh below {shared}: exit {result.returncode}: {result.stderr}")
    if os.listdir(shared):
        failures.append(f"install-bundle.sh left {os.listdir(shared)} in the refused prefix's folder")

    # Below folders root's alone, the missing ones are made and the bundle installed.
    sealed = tempfile.mkdtemp(dir="/run", prefix="vesk-install-test-")
    try:
        prefix = os.path.join(sealed, "a", "b")
        result = checkout.run([install, "--prefix", prefix, "--build", tree])
        target = os.path.join(prefix, "VeskDivezerava.app")
        if result.returncode != 0 or result.stdout != target + "\n" or not os.path.isfile(
                os.path.join(target, "Contents", "MacOS", "VeskDivezerava")):
            failures.append(f"install-bundle.sh --prefix {prefix}: exit {result.returncode}: {result.stdout}{result.stderr}")
    finally:
        shutil.rmtree(sealed)


def main():
    vesk_core, gate, fake_pfctl, installer = (os.path.abspath(path) for path in operands(__doc__, 4, 4))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        checkout = Checkout(work, vesk_core, gate, fake_pfctl)
        check_help_and_unknown_arguments(checkout, failures)
        check_output_on_standard_output(checkout, failures)
        check_test_script_summary(checkout, work, failures)
        check_built_tree_starts_at_once(checkout, failures)
        check_interrupted_builds(checkout, work, failures)
        check_helper_installer(installer, failures)
        if os.geteuid() == 0:
            check_interrupted_live_sessions(checkout, work, failures)
            check_install_prefixes(checkout, work, failures)
        else:
            print("not root: run.sh's Ctrl-C and install-bundle.sh's prefixes are not checked")
    for failure in failures:
        print(failure)
    print("scripts' command lines: " + ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
