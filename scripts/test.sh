#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds with clang (address and
# undefined-behaviour sanitizers, fuzzers), runs every test in the clang tree,
# then replays every fuzz target's seeds and fuzzes them for a shared time
# budget. Meanwhile g++ compiles every source for its diagnostics (the
# benchmarks' too, which do not run) at idle priority, on the processor time
# the other steps leave unused (links, tests waiting on processes and
# namespaces); what is left of it runs at the end. Last, the dependency order
# of both trees is checked (scripts/check-dependencies.py). A warning of
# either compiler counts as a failure.
#
#   VESK_JOBS           parallel jobs (default: the core count)
#   VESK_FUZZ_SECONDS   seconds of fuzzing shared by all targets (default 90):
#                       each target gets this divided by their number, and at
#                       least VESK_FUZZ_MIN_SECONDS (default 4); targets run
#                       VESK_JOBS at a time. 0 replays the seeds only.
#
# A test that skips is named, with its reason, in the closing summary (a
# test that ran in a private namespace and skipped in there skips too). A
# live-session test (label live-session: cmake/VeskTargets.cmake) that skips
# counts as a failure: run as root on a machine set up by this script, every
# one of them can run, so one that did not is a fault of the test or the
# machine (`ctest` run by hand still lets them skip). The exception: a test
# that also carries the label machine-capability, and skipped because the
# machine lacks the capability it measures (its reason begins "the machine
# lacks a capability: "; on this kind of machine, the cpu controller in the
# unified hierarchy), is listed as skipped, not failed.
#
# The tests run once, in the sanitizer tree: the g++ tree generates no code
# (scripts/setup.sh warnings). A second run of the same code over the same
# standard library, without sanitizers, would cost a second full build and
# see only what is left to the compiler (evaluation order and the like), on
# which the code must not depend. Trees this script creates carry less debug information than a
# developer's (file and line for clang, which the sanitizer reports need);
# trees that already exist keep their settings.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
case ${1-} in
  -h|--help) usage; exit 0 ;;
esac
[ $# -eq 0 ] || { echo "scripts/test.sh: unknown argument: $1 (it takes none; see --help)" >&2; exit 2; }
logs=$(mktemp -d)
gcc_build=
cleanup() {
  if [ -n "$gcc_build" ]; then kill -- "-$gcc_build" 2>/dev/null || true; fi
  rm -rf "$logs"
}
trap cleanup EXIT
. scripts/interrupt.sh scripts/test.sh
interrupt_cleanup=cleanup
interrupt_removes "the g++ build that ran beside it"
interrupt_removes "its logs folder $logs"

echo "== packages"
scripts/setup.sh none
# The g++ tree in a session of its own, so that an early exit ends all of it.
# Its compilers run only when nothing else wants the processor: at idle
# priority, and where the kernel shares the processor between sessions
# (autogroups), in a session of the lowest weight, or the new session would
# take half of it.
echo "== g++: every source for its diagnostics, at idle priority (its output follows the fuzz targets)"
VESK_LEAN_TREES=1 setsid bash -c '
  if [ -w /proc/self/autogroup ]; then echo 19 >/proc/self/autogroup; fi
  exec chrt --idle 0 scripts/setup.sh warnings' >"$logs/gcc-build.log" 2>&1 &
gcc_build=$!
echo "== clang: sanitizers and fuzzers"
VESK_LEAN_TREES=1 scripts/setup.sh clang 2>&1 | tee "$logs/clang-build.log"

jobs=${VESK_JOBS:-$(nproc)}
status=0
passed=0
failed=0
skipped=0
: >"$logs/skipped"

# Runs one ctest tree and adds its counts to the totals; its skipped tests
# go into the summary, a skipped live-session test as a failure.
run_ctest() {
  local tree=$1 timeout=$2 log="$logs/$(basename "$1").log" results="$logs/$(basename "$1").xml"
  ctest --test-dir "$tree" -j "$jobs" --output-on-failure --timeout "$timeout" --output-junit "$results" 2>&1 |
    tee "$log" || true
  local line total bad skips count live
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "ctest in $tree printed no summary"; failed=$((failed + 1)); status=1; return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  # ctest counts a skipped test as passed, and lists it under "The following
  # tests did not run". Each one with the first line of its output that says
  # why (GoogleTest's after "…: Skipped", a script's "skipped: …"), from the
  # results file.
  if ! skips=$({ ctest --test-dir "$tree" -N -L '^live-session$'; echo "=="; ctest --test-dir "$tree" -N -L '^machine-capability$'; } | python3 -c '
import re, sys, xml.etree.ElementTree as results
listed = [set(re.findall(r"^ *Test +#[0-9]+: (.+)$", part, re.M)) for part in sys.stdin.read().split("\n==\n")]
live, capability = listed[0], listed[1]
lacks = "the machine lacks a capability: "
said = {}
for case in results.parse(sys.argv[2]).getroot().iter("testcase"):
    lines = [l.strip() for l in (case.findtext("system-out") or "").splitlines()]
    why = [lines[i + 1] for i, l in enumerate(lines[:-1]) if l.endswith(": Skipped") and lines[i + 1][:1] != "["]
    why += [l[len("skipped: "):] for l in lines if l.lower().startswith("skipped: ")]
    said[case.get("name")] = why[0] if why and why[0] else "no reason given"
for name in re.findall(r"^\t *[0-9]+ - (.+) \(Skipped\)$", open(sys.argv[1]).read(), re.M):
    why = said.get(name, "no reason given")
    kind = "capability" if name in capability and why.startswith(lacks) else "live" if name in live else "other"
    print(kind, name, "(" + why + ")")
' "$log" "$results"); then
    echo "ctest in $tree left no readable results in $results"; failed=$((failed + 1)); status=1; return
  fi
  count=$(grep -c . <<<"$skips" || true)
  live=$(grep -c '^live ' <<<"$skips" || true)
  passed=$((passed + total - bad - count))
  skipped=$((skipped + count - live))
  failed=$((failed + bad + live))
  [ "$bad" -eq 0 ] && [ "$live" -eq 0 ] || status=1
  sed -E 's/^live /skipped live-session test, counted as failed: /; s/^(other|capability) /skipped: /' <<<"$skips" |
    grep . >>"$logs/skipped" || true
}

echo "== unit tests (clang, address and undefined-behaviour sanitizers)"
run_ctest build/clang 600

echo "== fuzz targets"
fuzz_seconds=${VESK_FUZZ_SECONDS:-90}
scripts/fuzz.sh --total "$fuzz_seconds" --tree build/clang --jobs "$jobs" 2>&1 | tee "$logs/fuzz.log" || true
line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$logs/fuzz.log" | tail -n 1 || true)
if [ -z "$line" ]; then
  echo "the fuzz script printed no summary"; failed=$((failed + 1)); status=1
else
  fuzz_passed=$(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$line")
  fuzz_failed=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")
  passed=$((passed + fuzz_passed))
  failed=$((failed + fuzz_failed))
  [ "$fuzz_failed" -eq 0 ] || status=1
fi

echo "== g++: every source for its diagnostics"
gcc_status=0
wait "$gcc_build" || gcc_status=$?
gcc_build=
cat "$logs/gcc-build.log"
if [ "$gcc_status" -ne 0 ]; then
  echo "the g++ diagnostics build failed (status $gcc_status)"
  exit 1
fi

# A build's warnings count as one failure each.
count_warnings() {
  local name=$1 log=$2 warnings
  warnings=$(grep -c -E '(^|[^A-Za-z])warning:' "$log" || true)
  if [ "$warnings" -gt 0 ]; then
    echo "$name: $warnings compiler warnings"
    failed=$((failed + warnings)); status=1
  fi
}
count_warnings g++ "$logs/gcc-build.log"
count_warnings clang "$logs/clang-build.log"

# The benchmarks do not run here, but the g++ tree compiles every one of them
# (scripts/setup.sh warnings turns them on), so that none stops compiling
# unnoticed: a benchmark source that no target compiles counts as a failure.
unbuilt=0
while IFS= read -r bench; do
  if ! grep -qF "\"file\": \"$PWD/${bench#./}\"" build/gcc-warnings/compile_commands.json; then
    echo "benchmark not compiled by any target: ${bench#./}"; unbuilt=$((unbuilt + 1))
  fi
done < <(find . -path ./build -prune -o -name '*_bench.cpp' -print)
if [ "$unbuilt" -gt 0 ]; then failed=$((failed + unbuilt)); status=1; fi

# Every include within its target's declared dependencies, and no cycle among
# the targets (scripts/check-dependencies.py): one failure a violation. Both
# trees, so that benchmarks (g++ tree) and fuzz targets (clang tree) count.
echo "== dependency order"
python3 scripts/check-dependencies.py build/gcc-warnings build/clang 2>&1 | tee "$logs/dependencies.log" || true
line=$(grep -E '^dependencies: [0-9]+ targets, [0-9]+ includes, [0-9]+ violations$' "$logs/dependencies.log" | tail -n 1 || true)
if [ -z "$line" ]; then
  echo "the dependency check printed no summary"; failed=$((failed + 1)); status=1
else
  violations=$(sed -E 's/.* ([0-9]+) violations$/\1/' <<<"$line")
  if [ "$violations" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + violations)); status=1; fi
fi

echo
cat "$logs/skipped"
echo "$passed passed, $failed failed, $skipped skipped"
exit $status
