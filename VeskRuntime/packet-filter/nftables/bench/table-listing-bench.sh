#!/usr/bin/env bash
# What a status pays for a session's set at its size (not part of the
# tests): the bundle's pfctl listing one full set, as the helper lists each
# of the session's tables for every status, subscription push and snapshot.
# Prints the median wall time and the median of the largest resident sizes
# of REPEATS listings, for a set of the size the session runtime gives its
# sets and for sets of any other SIZEs given (the unbounded sets of old held
# what a phone's answers brought: hundreds of thousands). Runs as root, in a
# network namespace of its own, on an already built tree.
#
#   VeskRuntime/packet-filter/nftables/bench/table-listing-bench.sh [REPEATS] [BUILD-TREE] [SIZE]...
#       REPEATS     listings of each set (default 9)
#       BUILD-TREE  default build/gcc
set -euo pipefail
cd "$(dirname "$0")/../../../.."
name=VeskRuntime/packet-filter/nftables/bench/table-listing-bench.sh
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
refuse() { echo "$name: $* (see --help)" >&2; exit 2; }
for argument; do
  case $argument in
    -h|--help) usage; exit 0 ;;
    -*) refuse "unknown argument: $argument (it takes REPEATS, BUILD-TREE and SIZEs)" ;;
  esac
done
repeats=${1:-9}
tree=${2:-build/gcc}
shift $(($# < 2 ? $# : 2))
[[ $repeats =~ ^[1-9][0-9]{0,3}$ ]] || refuse "REPEATS must be a whole number from 1 to 9999, not '$repeats' (e.g. 9)"
for size; do
  [[ $size =~ ^[1-9][0-9]{0,6}$ ]] || refuse "a SIZE must be a whole number from 1 to 9999999, not '$size' (e.g. 100000)"
done
[ -d "$tree" ] || refuse "the BUILD-TREE '$tree' is not a folder (e.g. build/gcc, once scripts/setup.sh gcc built it)"
[ "$(id -u)" = 0 ] || { echo "$name: run it as root: it makes a network namespace and packet filter sets" >&2; exit 1; }
pfctl=$tree/VeskRuntime/bin/pfctl
[ -x "$pfctl" ] || { echo "$name: $pfctl is not built (ninja -C $tree vesk-desktop-tool-pfctl)" >&2; exit 1; }
session_size=$(sed -n 's/^readonly table_size=//p' VeskRuntime/session-runtime/VeskSessionRuntime.sh)
[[ "$session_size" =~ ^[0-9]+$ ]] || { echo "the runtime's set size is not found" >&2; exit 1; }
exec unshare -n bash -s -- "$pfctl" "$repeats" "$session_size" "$@" <<'EOF'
set -euo pipefail
pfctl=$1 repeats=$2 session_size=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for size in "$session_size" "$@"; do
  printf 'add table inet vesk\nadd set inet vesk vesk_downstream_allowed_v4 { type ipv4_addr; size %s; }\n' "$size" > "$scratch/rules"
  "$pfctl" -a com.apple/vesk -f "$scratch/rules"
  awk -v n="$size" 'BEGIN {
    printf "add element inet vesk vesk_downstream_allowed_v4 { "
    for (i = 1; i <= n; i++) printf "%s10.%d.%d.%d", (i > 1 ? ", " : ""), int(i / 65536) % 256, int(i / 256) % 256, i % 256
    print " }" }' > "$scratch/elements"
  nft -f "$scratch/elements"
  : > "$scratch/runs"
  for _ in $(seq "$repeats"); do
    /usr/bin/time -a -o "$scratch/runs" -f '%e %M' "$pfctl" -a com.apple/vesk -t vesk_downstream_allowed_v4 -T show > "$scratch/listing"
  done
  listed=$(wc -l < "$scratch/listing")
  [ "$listed" = "$size" ] || { echo "the listing of a set of $size held $listed addresses" >&2; exit 1; }
  label=$([ "$size" = "$session_size" ] && echo " (the session's)" || true)
  printf 'set of %s addresses%s: listing %s s, %s MB resident (medians of %s)\n' "$size" "$label" \
    "$(cut -d' ' -f1 "$scratch/runs" | median)" "$(cut -d' ' -f2 "$scratch/runs" | median | awk '{ printf "%.1f", $1 / 1024 }')" \
    "$repeats"
  "$pfctl" -a com.apple/vesk -F all > /dev/null 2>&1
done
EOF
