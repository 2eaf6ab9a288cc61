#!/usr/bin/env bash
# What a fresh address costs the root side of the gate's table updates (not
# part of the tests): COUNT single-address additions, each its own
# transaction, through libnftables and through the netlink batches the root
# side sends, in ROUNDS rounds that take turns, in a network namespace the
# program makes for itself. Prints the median wall and CPU time an addition
# of each. Builds the program in a Release tree first; runs as root.
#
#   VeskRuntime/packet-filter/nftables/bench/set-change-bench.sh [COUNT] [ROUNDS]
#       COUNT   additions a round (default 1000)
#       ROUNDS  rounds of each path (default 5)
#       BUILD=dir  the Release tree (default build/bench); VESK_JOBS (default 3)
set -euo pipefail
cd "$(dirname "$0")/../../../.."
name=VeskRuntime/packet-filter/nftables/bench/set-change-bench.sh
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
refuse() { echo "$name: $* (see --help)" >&2; exit 2; }
for argument; do
  case $argument in
    -h|--help) usage; exit 0 ;;
    -*) refuse "unknown argument: $argument (it takes COUNT and ROUNDS)" ;;
  esac
done
[ $# -le 2 ] || refuse "too many arguments"
count=${1:-1000}
rounds=${2:-5}
{ [[ $count =~ ^[1-9][0-9]{0,4}$ ]] && [ "$count" -le 60000 ]; } || refuse "COUNT must be a whole number from 1 to 60000, not '$count' (e.g. 1000)"
[[ $rounds =~ ^[1-9][0-9]?$ ]] || refuse "ROUNDS must be a whole number from 1 to 99, not '$rounds' (e.g. 5)"
[ "$(id -u)" = 0 ] || { echo "$name: run it as root: it makes a network namespace and a packet filter set" >&2; exit 1; }
build=${BUILD:-build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"${VESK_JOBS:-3}" --target vesk-set-change-bench >/dev/null
exec "$build/VeskRuntime/packet-filter/nftables/vesk-set-change-bench" "$count" "$rounds"
