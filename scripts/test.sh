#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds with g++ and with clang
# (sanitizers and fuzzers), and runs every test and every fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all

jobs=${VESK_JOBS:-$(nproc)}
status=0
echo "== unit tests (g++)"
ctest --test-dir build/gcc -j "$jobs" --output-on-failure --timeout 300 || status=1
echo "== unit tests (clang, address and undefined-behaviour sanitizers)"
ctest --test-dir build/clang -j "$jobs" --output-on-failure --timeout 600 || status=1

echo "== fuzz targets"
fuzz_seconds=${VESK_FUZZ_SECONDS:-15}
while read -r target; do
  [ -n "$target" ] || continue
  exe=$(find build/clang -type f -name "$target" -perm -u+x | head -n 1)
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz-corpus/$target" ] && seeds=("fuzz-corpus/$target")
  if "$exe" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1; then
    echo "fuzz $target: ok (${fuzz_seconds}s)"
  else
    echo "fuzz $target: FAILED"; tail -n 40 "$corpus.log"; status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done < build/clang/fuzz-targets.txt
exit $status
