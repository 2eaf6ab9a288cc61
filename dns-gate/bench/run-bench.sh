#!/usr/bin/env bash
# Measures the DNS gate against dnsmasq, side by side in one run, with dnsperf
# on loopback only. Every figure printed is a ratio of two rates (or latencies)
# measured in this run, never an absolute time; repeats are interleaved and
# their medians taken. Not part of the test suite.
#
# Servers, all in front of the same upstream (a dnsmasq answering local
# records from a hosts file):
#   gate       the gate, with /bin/true standing in for pfctl (a real child
#              process per table change)
#   dnsmasq-log   dnsmasq as a cache-less forwarder that logs every query to a file
#   dnsmasq    dnsmasq as a cache-less forwarder that logs nothing
#
# Sections:
#   1. against dnsmasq: refused (names outside the policy, answered by the
#      gate itself), aaaa (AAAA of permitted names, answered NODATA by the
#      gate), forwarded (A of 50 permitted names) at 1, 10 and 50 outstanding
#      queries; qps ratios gate / dnsmasq-log and gate / dnsmasq, and the
#      ratio of the 99th percentile of added latency (the server's latency
#      minus the upstream's own, asked directly) gate / dnsmasq-log.
#   2. fresh names: forwarded qps when every query is a name (and address)
#      never seen before, so every answer changes the table, over forwarded
#      qps with 50 repeated names; at 10 and 50 outstanding.
#   3. table size: a gate with 10, 1,000 and 100,000 published addresses;
#      refused and forwarded qps over the rate with 10, and the gate's
#      resident memory per published address.
#   4. allow-list size: a gate with 10, 1,000 and 100,000 query suffixes;
#      refused and forwarded qps over the rate with 10, and its start-up time
#      (exec to start line) over the start-up with 10; and, since that goal is
#      in seconds, the start-up with 100,000 in seconds.
#
# Usage: dns-gate/bench/run-bench.sh [seconds-per-run]
#   REPEATS=n      interleaved repeats of every run (default 3), medians printed
#   SECTIONS="1 2 3 4"   which sections to run
#   GATE=path/to/vesk-restricted-dns-gate  use this binary instead of building
#                                          a release one in build/bench
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-3}
repeats=${REPEATS:-3}
sections=${SECTIONS:-1 2 3 4}

# Set-up: dnsperf and dnsmasq are Debian packages; installed with apt-get when missing.
if ! [ -x /usr/bin/dnsperf ] || ! [ -x /usr/sbin/dnsmasq ]; then
  echo "installing dnsperf and dnsmasq-base with apt-get" >&2
  apt-get install -y dnsperf dnsmasq-base >/dev/null 2>&1 ||
    { apt-get update >/dev/null && apt-get install -y dnsperf dnsmasq-base >/dev/null; }
fi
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
forwarder_port=$((base + 1))
logging_port=$((base + 2))
next_port=$((base + 3))

largest=100000
fresh=300000
# Upstream records: 50 permitted names, fresh names each with an address of its
# own (also used to fill the table), nothing for refused names.
{
  for i in $(seq 1 50); do echo "192.0.2.$i p$i.allowed.bench"; done
  awk -v n="$fresh" 'BEGIN { for (i = 1; i <= n; i++)
    printf "10.%d.%d.%d f%d.fresh.bench\n", int(i / 65536) % 256, int(i / 256) % 256, i % 256, i }'
} >"$work/hosts"
for i in $(seq 1 50); do
  echo "r$i.refused.bench A" >>"$work/refused.txt"
  echo "p$i.allowed.bench AAAA" >>"$work/aaaa.txt"
  echo "p$i.allowed.bench A" >>"$work/forwarded.txt"
done

/usr/sbin/dnsmasq --no-daemon --port="$upstream_port" --listen-address="$addr" --bind-interfaces \
  --no-resolv --no-hosts --addn-hosts="$work/hosts" --conf-file=/dev/null --pid-file= --local-ttl=300 \
  --cache-size=10000 >"$work/upstream.log" 2>&1 &
pids+=($!)
/usr/sbin/dnsmasq --no-daemon --port="$forwarder_port" --listen-address="$addr" --bind-interfaces \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="$addr#$upstream_port" >"$work/forwarder.log" 2>&1 &
pids+=($!)
/usr/sbin/dnsmasq --no-daemon --port="$logging_port" --listen-address="$addr" --bind-interfaces \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="$addr#$upstream_port" --log-queries --log-facility="$work/logging-forwarder.log" \
  >"$work/logging-forwarder.out" 2>&1 &
pids+=($!)

# Starts a gate on a fresh port with the extra arguments, logging to a file of
# its own; sets gate_pid, gate_port, gate_log and gate_startup: the seconds from
# the exec to its start line (the log's time of last change), measured without
# the shell's own waiting.
start_gate() {
  local name=$1; shift
  gate_port=$next_port
  next_port=$((next_port + 1))
  gate_log=$work/$name-$gate_port.log
  # A long allow list does not fit the default argument space.
  (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
   exec "$GATE" --listen-address "$addr" --listen-port "$gate_port" \
    --upstream-address "$addr" --upstream-port "$upstream_port" --pfctl /bin/true \
    --log "$gate_log" "$@" 2>"$gate_log.err") &
  gate_pid=$!
  pids+=("$gate_pid")
  wait_for_start_line "$gate_log" "$gate_pid" ||
    { echo "gate $name did not start:" >&2; cat "$gate_log.err" >&2; exit 1; }
  gate_startup=$(awk -v a="$(cat "$gate_log.launched")" -v b="$(stat -c %.9Y "$gate_log")" \
    'BEGIN { printf "%.4f", b - a }')
}
wait_for_start_line() {
  for _ in $(seq 1 3000); do
    grep -q "event=start" "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
stop_gate() { kill "$gate_pid" 2>/dev/null || true; wait "$gate_pid" 2>/dev/null || true; }

# One dnsperf run; prints "qps p99-latency-seconds".
measure() {
  local port=$1 data=$2 outstanding=$3
  /usr/bin/dnsperf -s "$addr" -p "$port" -d "$data" -l "$seconds" -q "$outstanding" -c 1 -T 1 -t 5 -v \
    >"$work/run.out" 2>&1 || true
  local qps p99
  qps=$(awk '/Queries per second:/ { print $4 }' "$work/run.out")
  p99=$(awk '/^> / { print $NF }' "$work/run.out" | sort -g |
    awk '{ v[++n] = $1 } END { i = int(n * 0.99); if (i < 1) i = 1; print (n ? v[i] : 0) }')
  echo "${qps:-0} $p99"
}
# Each query of the file once, with as many outstanding as the gate has UDP loops.
# Refused and forwarded qps of the running gate at 10 outstanding, recorded under a prefix.
measure_refused_and_forwarded() {
  local q
  read -r q _ < <(measure "$gate_port" "$work/refused.txt" 10)
  record "$1.refused" "$q"
  read -r q _ < <(measure "$gate_port" "$work/forwarded.txt" 10)
  record "$1.forwarded" "$q"
}
fill() { /usr/bin/dnsperf -s "$addr" -p "$1" -d "$2" -n 1 -q 64 -c 1 -T 1 -t 5 >/dev/null 2>&1 || true; }

results=$work/results
record() { echo "$1 $2" >>"$results"; }
median() {
  awk -v k="$1" '$1 == k { print $2 }' "$results" | sort -g |
    awk '{ v[++n] = $1 } END { if (n == 0) print "-"; else print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
suffix_args() {
  awk -v n="$1" 'BEGIN { print "--allow-query-suffix"; print "allowed.bench";
    for (i = 1; i < n; i++) { print "--allow-query-suffix"; print "s" i ".suffix.bench" } }' >"$work/suffixes-$1"
}

# The fresh names of one run: every dnsperf query is a name not asked before.
fresh_names() { awk -v a="$1" -v b="$2" 'BEGIN { for (i = a; i <= b; i++) print "f" i ".fresh.bench A" }' >"$3"; }

for _ in $(seq 1 100); do
  [ -n "$(/usr/bin/dnsperf -s "$addr" -p "$upstream_port" -d "$work/forwarded.txt" -n 1 2>/dev/null |
    awk '/Queries completed:/ && $3 > 0')" ] && break
  sleep 0.1
done

for repeat in $(seq 1 "$repeats"); do
  echo "repeat $repeat of $repeats" >&2
  if [[ " $sections " == *" 1 "* ]]; then
    start_gate vs --allow-query-suffix allowed.bench
    for scenario in refused aaaa forwarded; do
      for outstanding in 1 10 50; do
        for server in gate dnsmasq-log dnsmasq direct; do
          case $server in
            gate) p=$gate_port ;; dnsmasq-log) p=$logging_port ;; dnsmasq) p=$forwarder_port ;; direct) p=$upstream_port ;;
          esac
          [ "$server" = direct ] && [ "$scenario" != forwarded ] && continue
          read -r q l < <(measure "$p" "$work/$scenario.txt" "$outstanding")
          record "vs.$scenario.$outstanding.$server.qps" "$q"
          record "vs.$scenario.$outstanding.$server.p99" "$l"
        done
      done
    done
    stop_gate
  fi

  if [[ " $sections " == *" 2 "* ]]; then
    for outstanding in 10 50; do
      start_gate fresh --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench
      read -r q _ < <(measure "$gate_port" "$work/forwarded.txt" "$outstanding")
      record "fresh.$outstanding.repeated" "$q"
      fresh_names 1 "$fresh" "$work/fresh.txt"
      read -r q _ < <(measure "$gate_port" "$work/fresh.txt" "$outstanding")
      record "fresh.$outstanding.fresh" "$q"
      stop_gate
    done
  fi

  if [[ " $sections " == *" 3 "* ]]; then
    for size in 10 1000 "$largest"; do
      start_gate "table-$size" --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench
      rss_before=$(rss_kib "$gate_pid")
      fresh_names 1 "$size" "$work/fill.txt"
      fill "$gate_port" "$work/fill.txt"
      fill "$gate_port" "$work/forwarded.txt"
      published=$(grep -c "action=allowed" "$gate_log" || true)
      record "table.$size.published" "$published"
      record "table.$size.rss" "$(($(rss_kib "$gate_pid") - rss_before))"
      measure_refused_and_forwarded "table.$size"
      stop_gate
    done
  fi

  if [[ " $sections " == *" 4 "* ]]; then
    for size in 10 1000 "$largest"; do
      suffix_args "$size"
      mapfile -t args <"$work/suffixes-$size"
      start_gate "suffixes-$size" "${args[@]}"
      record "suffixes.$size.startup" "$gate_startup"
      measure_refused_and_forwarded "suffixes.$size"
      stop_gate
    done
  fi
done

echo "DNS gate benchmark: medians of $repeats interleaved repeats of ${seconds}s runs; ratios only"
if [[ " $sections " == *" 1 "* ]]; then
  echo
  echo "1. against dnsmasq (qps ratios; added-latency p99 ratio gate / dnsmasq-log)"
  printf "%-10s %3s | %14s %12s | %16s\n" scenario q "gate/dnsmasq-log" "gate/dnsmasq" "added p99 ratio"
  for scenario in refused aaaa forwarded; do
    for outstanding in 1 10 50; do
      k=vs.$scenario.$outstanding
      added() {  # the server's p99 minus the upstream's own (forwarded only)
        if [ "$scenario" = forwarded ]; then
          awk -v a="$(median "$k.$1.p99")" -v b="$(median "$k.direct.p99")" 'BEGIN { printf "%.6f", a - b }'
        else median "$k.$1.p99"; fi
      }
      printf "%-10s %3s | %16s %12s | %16s\n" "$scenario" "$outstanding" \
        "$(ratio "$(median "$k.gate.qps")" "$(median "$k.dnsmasq-log.qps")")" \
        "$(ratio "$(median "$k.gate.qps")" "$(median "$k.dnsmasq.qps")")" \
        "$(ratio "$(added gate)" "$(added dnsmasq-log)")"
    done
  done
fi
if [[ " $sections " == *" 2 "* ]]; then
  echo
  echo "2. fresh name per query (every answer a new table address) over one repeated name set"
  for outstanding in 10 50; do
    printf "   %2s outstanding: %s\n" "$outstanding" \
      "$(ratio "$(median "fresh.$outstanding.fresh")" "$(median "fresh.$outstanding.repeated")")"
  done
fi
if [[ " $sections " == *" 3 "* ]]; then
  echo
  echo "3. published addresses (qps over the rate with 10; memory per address over a 40-byte entry)"
  printf "%9s | %9s | %8s %9s | %14s\n" addresses published refused forwarded "bytes/address"
  for size in 10 1000 "$largest"; do
    per=$(awk -v r="$(median "table.$size.rss")" -v r0="$(median "table.10.rss")" -v n="$size" \
      'BEGIN { if (n <= 10) print "-"; else printf "%.0f", (r - r0) * 1024 / (n - 10) }')
    printf "%9s | %9s | %8s %9s | %14s\n" "$size" "$(median "table.$size.published")" \
      "$(ratio "$(median "table.$size.refused")" "$(median "table.10.refused")")" \
      "$(ratio "$(median "table.$size.forwarded")" "$(median "table.10.forwarded")")" \
      "$([ "$per" = - ] && echo - || ratio "$per" 40)"
  done
fi
if [[ " $sections " == *" 4 "* ]]; then
  echo
  echo "4. allow-list suffixes (qps and start-up over those with 10)"
  printf "%9s | %8s %9s | %8s\n" suffixes refused forwarded start-up
  for size in 10 1000 "$largest"; do
    printf "%9s | %8s %9s | %8s\n" "$size" \
      "$(ratio "$(median "suffixes.$size.refused")" "$(median "suffixes.10.refused")")" \
      "$(ratio "$(median "suffixes.$size.forwarded")" "$(median "suffixes.10.forwarded")")" \
      "$(ratio "$(median "suffixes.$size.startup")" "$(median "suffixes.10.startup")")"
  done
  # The goal for start-up is in seconds, so this one figure is a time.
  echo "   start-up (exec to start line) with $largest suffixes: $(median "suffixes.$largest.startup") s"
fi
