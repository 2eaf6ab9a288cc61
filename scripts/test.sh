#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds with g++ and with clang
# (sanitizers and fuzzers), and runs every test and every fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all

jobs=${VESK_JOBS:-$(nproc)}
status=0
passed=0
failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Runs one ctest tree and adds its counts to the totals.
run_ctest() {
  local tree=$1 timeout=$2 log="$logs/$(basename "$1").log"
  ctest --test-dir "$tree" -j "$jobs" --output-on-failure --timeout "$timeout" 2>&1 | tee "$log" || true
  local line total bad
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "ctest in $tree printed no summary"; failed=$((failed + 1)); status=1; return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
}

echo "== unit tests (g++)"
run_ctest build/gcc 300
echo "== unit tests (clang, address and undefined-behaviour sanitizers)"
run_ctest build/clang 600

echo "== fuzz targets"
fuzz_seconds=${VESK_FUZZ_SECONDS:-15}
while read -r target; do
  [ -n "$target" ] || continue
  exe=$(find build/clang -type f -name "$target" -perm -u+x | head -n 1)
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz-corpus/$target" ] && seeds=("fuzz-corpus/$target")
  if "$exe" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1; then
    echo "fuzz $target: ok (${fuzz_seconds}s)"; passed=$((passed + 1))
  else
    echo "fuzz $target: FAILED"; tail -n 40 "$corpus.log"; status=1; failed=$((failed + 1))
  fi
  rm -rf "$corpus" "$corpus.log"
done < build/clang/fuzz-targets.txt
echo
echo "$passed passed, $failed failed"
exit $status
