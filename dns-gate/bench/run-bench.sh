#!/usr/bin/env bash
# Measures the DNS gate against dnsmasq as a cache-less forwarder, side by
# side, with dnsperf on loopback only. Both servers sit in front of the same
# upstream (a dnsmasq answering local records). Scenarios:
#   refused    names outside the policy (the gate answers REFUSED itself)
#   aaaa       AAAA of permitted names (the gate answers NODATA itself)
#   forwarded  A of permitted names (the gate forwards; the PF table stays as it is)
# each at 1 and 10 outstanding queries. Not part of the test suite.
#
# Usage: dns-gate/bench/run-bench.sh [seconds-per-run]
#   GATE=path/to/vesk-restricted-dns-gate  use this binary instead of building
#                                          a release one in build/bench
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
for tool in /usr/bin/dnsperf /usr/sbin/dnsmasq; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done

if [ -z "${GATE:-}" ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
  cmake --build build/bench -j3 --target vesk-restricted-dns-gate >/dev/null
  GATE=build/bench/dns-gate/vesk-restricted-dns-gate
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Loopback only; ports picked from a range unlikely to be in use.
addr=127.0.0.1
base=$((20000 + RANDOM % 20000))
upstream_port=$base
gate_port=$((base + 1))
forwarder_port=$((base + 2))
names=50

records=()
for i in $(seq 1 "$names"); do
  records+=("--address=/p$i.allowed.bench/192.0.2.$i")
done

/usr/sbin/dnsmasq --no-daemon --port="$upstream_port" --listen-address="$addr" --bind-interfaces \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --local-ttl=300 "${records[@]}" \
  >"$work/upstream.log" 2>&1 &
pids+=($!)

/usr/sbin/dnsmasq --no-daemon --port="$forwarder_port" --listen-address="$addr" --bind-interfaces \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="$addr#$upstream_port" >"$work/forwarder.log" 2>&1 &
pids+=($!)

# /bin/true stands in for pfctl: a real child process per table change, and
# the permitted set stops changing after the first answers.
"$GATE" --listen-address "$addr" --listen-port "$gate_port" \
  --upstream-address "$addr" --upstream-port "$upstream_port" \
  --allow-query-suffix allowed.bench --pfctl /bin/true --log "$work/gate.log" \
  2>"$work/gate.err" &
pids+=($!)

for _ in $(seq 1 100); do
  grep -q "event=start" "$work/gate.log" 2>/dev/null && break
  sleep 0.05
done
grep -q "event=start" "$work/gate.log" || { echo "gate did not start:" >&2; cat "$work/gate.err" >&2; exit 1; }
sleep 0.3

for i in $(seq 1 "$names"); do
  echo "r$i.refused.bench A" >>"$work/refused.txt"
  echo "p$i.allowed.bench AAAA" >>"$work/aaaa.txt"
  echo "p$i.allowed.bench A" >>"$work/forwarded.txt"
done

# Prints "qps avg-latency-ms" of one dnsperf run.
measure() {
  local port=$1 data=$2 outstanding=$3
  /usr/bin/dnsperf -s "$addr" -p "$port" -d "$data" -l "$seconds" -q "$outstanding" -c 1 -T 1 -t 5 \
    >"$work/run.out" 2>&1 || true
  awk '/Queries per second:/ {qps=$4} /Average Latency \(s\):/ {lat=$4} /Queries lost:/ {lost=$3}
       END {printf "%s %.3f %s\n", qps, lat*1000, lost}' "$work/run.out"
}

printf "%-10s %3s | %12s %9s %6s | %12s %9s %6s | %9s %9s\n" scenario q \
  "gate qps" "lat ms" lost "dnsmasq qps" "lat ms" lost "qps ratio" "lat ratio"
for scenario in refused aaaa forwarded; do
  for outstanding in 1 10; do
    read -r gq gl glost < <(measure "$gate_port" "$work/$scenario.txt" "$outstanding")
    read -r dq dl dlost < <(measure "$forwarder_port" "$work/$scenario.txt" "$outstanding")
    printf "%-10s %3s | %12s %9s %6s | %12s %9s %6s | %9s %9s\n" "$scenario" "$outstanding" \
      "$gq" "$gl" "$glost" "$dq" "$dl" "$dlost" \
      "$(awk -v a="$gq" -v b="$dq" 'BEGIN {printf (b > 0 ? "%.2f" : "-"), a / b}')" \
      "$(awk -v a="$gl" -v b="$dl" 'BEGIN {printf (b > 0 ? "%.2f" : "-"), a / b}')"
  done
done
echo "(ratios are gate / dnsmasq; the gate logged $(grep -c "action=allowed" "$work/gate.log") allowed answers)"
