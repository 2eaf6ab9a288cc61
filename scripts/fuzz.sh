#!/usr/bin/env bash
# Runs the libFuzzer targets of a clang tree built with VESK_FUZZ=ON: each
# target replays its seeds (fuzz-corpus/<target>/), then fuzzes from them
# with a fixed seed, in one run, so a run that passes once passes again.
#
#   scripts/fuzz.sh [--total S | --each S] [--tree DIR] [--jobs N] [--seed N] [--keep DIR] [TARGET...]
#
#   --total S   S seconds of fuzzing shared by all targets: each gets S divided
#               by the number of targets, and at least VESK_FUZZ_MIN_SECONDS
#               (default 4). This is what the test script runs; --total 0
#               replays the seeds only.
#   --each S    S seconds for every target (default: 600, for developers).
#   --tree DIR  the build tree (default: build/clang).
#   --jobs N    targets run side by side (default: VESK_JOBS or the core count).
#   --seed N    libFuzzer's random seed (default: VESK_FUZZ_SEED or 1).
#   --keep DIR  keep each target's corpus in DIR/<target> across runs (default:
#               a temporary directory removed at the end).
#
# Crash, leak, time-out and out-of-memory inputs go to a temporary directory,
# never into the checkout; the log shows each one in base64. An input found
# this way goes into fuzz-corpus/<target>/ together with its mend, so every
# later run replays it. Closes with "fuzz: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
# The value of option $1, which must be there ($2); refuses the command line otherwise.
value() {
  [ -n "${2:-}" ] || { echo "scripts/fuzz.sh: $1 needs a value (see --help)" >&2; exit 2; }
  printf '%s' "$2"
}

mode=each
seconds=600
tree=build/clang
jobs=${VESK_JOBS:-$(nproc)}
seed=${VESK_FUZZ_SEED:-1}
keep=""
minimum=${VESK_FUZZ_MIN_SECONDS:-4}
wanted=()
while [ $# -gt 0 ]; do
  case $1 in
    --total) mode=total; seconds=$(value "$@") || exit 2; shift 2 ;;
    --each) mode=each; seconds=$(value "$@") || exit 2; shift 2 ;;
    --tree) tree=$(value "$@") || exit 2; shift 2 ;;
    --jobs) jobs=$(value "$@") || exit 2; shift 2 ;;
    --seed) seed=$(value "$@") || exit 2; shift 2 ;;
    --keep) keep=$(value "$@") || exit 2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "scripts/fuzz.sh: unknown option $1 (--total, --each, --tree, --jobs, --seed, --keep or target names would do; see --help)" >&2; exit 2 ;;
    *) wanted+=("$1"); shift ;;
  esac
done
whole() {  # whole OPTION VALUE SMALLEST EXAMPLE
  [[ $2 =~ ^[0-9]{1,9}$ ]] && [ "$2" -ge "$3" ] ||
    { echo "scripts/fuzz.sh: $1 takes a whole number from $3, not '$2' (e.g. $1 $4; see --help)" >&2; exit 2; }
}
whole "--$mode" "$seconds" 0 600
whole --jobs "$jobs" 1 4
whole --seed "$seed" 0 1
whole VESK_FUZZ_MIN_SECONDS "$minimum" 0 4

list="$tree/fuzz-targets.txt"
if [ ! -f "$list" ]; then
  echo "no $list: configure and build $tree with -DVESK_FUZZ=ON first" >&2
  exit 2
fi
targets=()
paths=()
while read -r name path; do
  [ -n "$name" ] || continue
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  targets+=("$name")
  paths+=("$path")
done <"$list"
for name in "${wanted[@]}"; do
  [[ " ${targets[*]} " == *" $name "* ]] || { echo "scripts/fuzz.sh: no fuzz target $name in $list" >&2; exit 2; }
done
count=${#targets[@]}
if [ "$count" -eq 0 ]; then
  echo "fuzz: 0 passed, 0 failed"
  exit 0
fi

each=$seconds
if [ "$mode" = total ]; then
  each=$((seconds / count))
  [ "$seconds" -eq 0 ] || [ "$each" -ge "$minimum" ] || each=$minimum
fi
echo "fuzzing $count targets for ${each}s each (seed $seed, $jobs at a time)"

. scripts/interrupt.sh scripts/fuzz.sh
work=$(mktemp -d)
remove_work() { rm -rf "$work"; }
trap remove_work EXIT
interrupt_cleanup=remove_work
interrupt_removes "its scratch folder $work (the fuzzers' inputs of this run)"

# Replays the seeds, then fuzzes; writes "ok" or "failed" to $work/<target>.status.
run_one() {
  local name=$1 exe=$2 dir="$work/$1"
  local corpus="$dir/corpus" artifacts="$dir/artifacts/" log="$dir/log"
  mkdir -p "$dir" "$artifacts"
  [ -z "$keep" ] || corpus="$keep/$name"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz-corpus/$name" ] && seeds=("fuzz-corpus/$name")
  local status=ok
  if [ "$each" -gt 0 ]; then
    # libFuzzer runs every input of its corpus directories, the seeds among
    # them, before it fuzzes: a seed that fails fails this run.
    "$exe" -seed="$seed" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=failed
  elif [ ${#seeds[@]} -gt 0 ]; then
    "$exe" -runs=0 -artifact_prefix="$artifacts" "${seeds[@]}" >"$log" 2>&1 || status=failed
  fi
  echo $status >"$dir.status"
}

running=0
for i in "${!targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_one "${targets[$i]}" "${paths[$i]}" &
  running=$((running + 1))
done
wait

passed=0
failed=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  dir="$work/$name"
  if [ "$(cat "$dir.status" 2>/dev/null)" = ok ]; then
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$dir/log" | grep -Eo '[0-9]+$' | tail -n 1)
    echo "fuzz $name: ok (${each}s, ${runs:-?} runs)"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED"
    tail -n 40 "$dir/log"
    for input in "$dir"/artifacts/*; do
      [ -f "$input" ] || continue
      echo "input $(basename "$input") (base64):"
      base64 -w 0 "$input"
      echo
    done
    echo "replay one: base64 -d <<<'<text above>' >input && ${paths[$i]} input"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
