#!/usr/bin/env bash
# Measures the DNS gate against dnsmasq, side by side in one run, in a network
# namespace of its own (loopback only: nothing leaves it). Load comes from the
# project's own client (vesk-dns-load, beside this script), which keeps
# exactly 1, 10 or 50 queries outstanding; repeats are interleaved and their
# medians taken. Every figure is a ratio of two rates measured in this run,
# except the added latencies of section 1, which are milliseconds.
#
# Everything forwards to the same upstream, the client's own resolver mode
# (vesk-dns-upstream: every fresh name has an address of its own, answered at
# once, so the upstream is never what is measured).
#   gate           the gate as a session runs it: as nobody, its table updates
#                  through the root side beside it (vesk-gate-tables, over
#                  libnftables) into the session's set
#   gate-true      the gate with /bin/true standing in for pfctl (a child
#                  process per table update, and no table)
#   gate-pfctl     the gate running the bundle's pfctl for each update
#   nftset         dnsmasq as a cache-less forwarder adding each answer's
#                  addresses to a set of its own (--nftset), in-process
#   dnsmasq        dnsmasq as a cache-less forwarder
#   dnsmasq-log    the same, logging every query to a file
#   direct         the upstream asked directly (the latency the others add to)
#
# Sections:
#   1. table path: fresh names (each answer a new address for the table) and
#      repeated names (addresses published already) at 1, 10 and 50
#      outstanding: qps of each gate row over nftset, and the added latency
#      (median, server minus direct) of each, where only a NOERROR answer
#      with an address counts as answered; the SERVFAIL, REFUSED, other and
#      lost replies of every row, a row with any marked; the goals beside
#      them; and, after the runs, how many of the addresses the gate answered
#      are missing from its set.
#   2. against dnsmasq: refused (names outside the policy), aaaa (AAAA of
#      permitted names, answered NODATA by the gate), forwarded (A of 50
#      permitted names) at 1, 10 and 50 outstanding; qps gate / dnsmasq-log
#      and gate / dnsmasq, and the ratio of the added latency's 99th
#      percentile gate / dnsmasq-log.
#   3. table size: a gate with 10, 1,000 and 100,000 published addresses;
#      refused and forwarded qps over the rate with 10, and the gate's
#      resident memory per published address.
#   4. allow-list size: a gate with 10, 1,000 and 100,000 query suffixes;
#      refused and forwarded qps over the rate with 10, and its start-up time
#      (exec to start line) over the start-up with 10; and, since that goal is
#      in seconds, the start-up with 100,000 in seconds.
#
# Usage (as root): dns-gate/bench/run-bench.sh [seconds-per-run]
#   REPEATS=n      interleaved repeats of every run (default 3), medians printed
#   SECTIONS="1 2 3 4"   which sections to run
#   BUILD=dir      a Release tree to build the programs in (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-3}
repeats=${REPEATS:-3}
sections=${SECTIONS:-1 2 3 4}
build=${BUILD:-build/bench}

if [ "${VESK_BENCH_INSIDE:-0}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "run as root: the benchmark makes a network namespace and a packet filter set" >&2; exit 1; }
  for tool in /usr/sbin/dnsmasq /usr/sbin/nft /usr/bin/setpriv /usr/bin/unshare; do
    [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
  done
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${VESK_JOBS:-3}" --target vesk-restricted-dns-gate vesk-gate-tables vesk-standin-pfctl \
    vesk-dns-load >/dev/null
  exec env VESK_BENCH_INSIDE=1 BUILD="$build" /usr/bin/unshare --net -- "$0" "$@"
fi

gate_program=$PWD/$build/dns-gate/vesk-restricted-dns-gate
tables_program=$PWD/$build/tools/linux-standins/bin/vesk-gate-tables
pfctl=$PWD/$build/tools/linux-standins/bin/pfctl
client=$PWD/$build/dns-gate/vesk-dns-load
ip link set lo up

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

addr=127.0.0.1
upstream_port=5300
forwarder_port=5301
logging_port=5302
nftset_port=5303
next_port=5310
largest=100000
# Fresh names for one run: more than the fastest server answers in it.
slice=$((seconds * 60000))
fresh_next=1

"$client" --serve "$addr:$upstream_port" &
pids+=($!)
/usr/sbin/dnsmasq --no-daemon --port="$forwarder_port" --listen-address="$addr" --bind-interfaces --user=root \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="$addr#$upstream_port" >"$work/forwarder.log" 2>&1 &
pids+=($!)
/usr/sbin/dnsmasq --no-daemon --port="$logging_port" --listen-address="$addr" --bind-interfaces --user=root \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="$addr#$upstream_port" --log-queries --log-facility="$work/logging-forwarder.log" \
  >"$work/logging-forwarder.out" 2>&1 &
pids+=($!)
nft add table inet bench
nft add set inet bench dnsmasq "{ type ipv4_addr; }"
/usr/sbin/dnsmasq --no-daemon --port="$nftset_port" --listen-address="$addr" --bind-interfaces --user=root \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="$addr#$upstream_port" --nftset=/fresh.bench/allowed.bench/4#inet#bench#dnsmasq >"$work/nftset.log" 2>&1 &
pids+=($!)

for i in $(seq 1 50); do
  echo "r$i.refused.bench A" >>"$work/refused.txt"
  echo "p$i.allowed.bench AAAA" >>"$work/aaaa.txt"
  echo "p$i.allowed.bench A" >>"$work/forwarded.txt"
done
cp "$work/forwarded.txt" "$work/repeated.txt"

# The session's anchor, with its main table empty, as the runtime loads it.
fresh_anchor() {
  printf 'add table inet vesk\nadd set inet vesk vesk_downstream_allowed_v4 { type ipv4_addr; }\n' >"$work/anchor"
  "$pfctl" -a com.apple/vesk -f "$work/anchor"
}

# Starts a gate on a fresh port, logging to a file of its own; sets gate_pid,
# gate_port, gate_log and gate_startup (the seconds from the exec to its start
# line, measured without the shell's own waiting). The first argument is the
# table path: channel, true or pfctl; then the gate's own arguments.
start_gate() {
  local path=$1 name=$2; shift 2
  gate_port=$next_port
  next_port=$((next_port + 1))
  gate_log=$work/$name-$gate_port.log
  : >"$gate_log"
  local common=(--listen-address "$addr" --listen-port "$gate_port" --upstream-address "$addr"
                --upstream-port "$upstream_port" --log /dev/fd/5)
  # A long allow list does not fit the default argument space.
  case $path in
    channel)
      fresh_anchor
      (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
       exec "$tables_program" --account nobody --table vesk_downstream_allowed_v4 -- /usr/bin/setpriv --reuid=nobody \
         --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs -- "$gate_program" \
         "${common[@]}" --pf-anchor com.apple/vesk --table-channel 3 "$@" 5>>"$gate_log" 2>"$gate_log.err") & ;;
    pfctl)
      fresh_anchor
      (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
       exec "$gate_program" "${common[@]}" --pf-anchor com.apple/vesk --pfctl "$pfctl" "$@" 5>>"$gate_log" 2>"$gate_log.err") & ;;
    *)
      (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
       exec "$gate_program" "${common[@]}" --pfctl /bin/true "$@" 5>>"$gate_log" 2>"$gate_log.err") & ;;
  esac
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
stop_gate() {
  local child
  for child in $(pgrep -P "$gate_pid" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
  kill "$gate_pid" 2>/dev/null || true
  wait "$gate_pid" 2>/dev/null || true
}
# The process whose memory the gate's is (the gate itself, below its root side).
gate_process() { pgrep -P "$gate_pid" 2>/dev/null || echo "$gate_pid"; }

# One run of the client; prints "qps median-ms p99-ms servfail refused other lost".
measure() {
  local port=$1 data=$2 outstanding=$3; shift 3
  "$client" --server "$addr:$port" --queries "$data" --outstanding "$outstanding" --seconds "$seconds" "$@" >"$work/run.out" || true
  sed -n 's/.*servfail=\([0-9]*\) refused=\([0-9]*\) other=\([0-9]*\) lost=\([0-9]*\) qps=\([0-9.]*\) median_ms=\([0-9.]*\) p99_ms=\([0-9.]*\).*/\5 \6 \7 \1 \2 \3 \4/p' \
    "$work/run.out"
}
fill() { "$client" --server "$addr:$1" --queries "$2" --outstanding 50 --once >/dev/null || true; }

results=$work/results
record() { echo "$1 $2" >>"$results"; }
# The sum of a key's values over the repeats (failures are counted, not averaged).
total() { awk -v k="$1" '$1 == k { t += $2; n++ } END { print n ? t : "-" }' "$results"; }
median() {
  awk -v k="$1" '$1 == k { print $2 }' "$results" | sort -g |
    awk '{ v[++n] = $1 } END { if (n == 0) print "-"; else print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.2f", a - b }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
suffix_args() {
  awk -v n="$1" 'BEGIN { print "--allow-query-suffix"; print "allowed.bench";
    for (i = 1; i < n; i++) { print "--allow-query-suffix"; print "s" i ".suffix.bench" } }' >"$work/suffixes-$1"
}
# Names no server has been asked before: a slice of its own for each run.
fresh_names() {
  awk -v a="$fresh_next" -v n="$slice" 'BEGIN { for (i = a; i < a + n; i++) print "f" i ".fresh.bench A" }' >"$1"
  fresh_next=$((fresh_next + slice))
}

published_addresses() { nft list set inet vesk vesk_downstream_allowed_v4 | tr ',{}' '\n\n\n' | tr -d ' \t' | grep -E '^[0-9.]+$' | sort; }

for repeat in $(seq 1 "$repeats"); do
  echo "repeat $repeat of $repeats" >&2
  if [[ " $sections " == *" 1 "* ]]; then
    for outstanding in 1 10 50; do
      for scenario in fresh repeated; do
        for server in gate gate-true gate-pfctl nftset direct; do
          case $server in
            gate) start_gate channel table --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench; p=$gate_port ;;
            gate-true) start_gate true table-true --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench; p=$gate_port ;;
            gate-pfctl) start_gate pfctl table-pfctl --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench; p=$gate_port ;;
            nftset) p=$nftset_port ;;
            direct) p=$upstream_port ;;
          esac
          if [ "$scenario" = fresh ]; then
            fresh_names "$work/names.txt"
          else
            cp "$work/repeated.txt" "$work/names.txt"
            fill "$p" "$work/names.txt"  # published before the run
          fi
          # Only a NOERROR answer with an address is answered: a failure is counted, not timed.
          extra=(--expect-addresses)
          [ "$server" = gate ] && extra+=(--answers "$work/answered")
          read -r q m _ sf rf of lq < <(measure "$p" "$work/names.txt" "$outstanding" "${extra[@]}")
          record "path.$scenario.$outstanding.$server.qps" "$q"
          record "path.$scenario.$outstanding.$server.median" "$m"
          record "path.$scenario.$outstanding.$server.failures" "$sf/$rf/$of/$lq"
          if [ "$server" = gate ]; then
            # Every address the gate answered is in its set (nothing expires within a run).
            answered=$(wc -l <"$work/answered")
            missing=$(published_addresses | comm -13 - <(sort "$work/answered") | wc -l)
            record "path.answered" "$answered"
            echo "$answered $missing" >>"$work/coverage"
          fi
          case $server in gate*) stop_gate ;; esac
        done
      done
    done
  fi

  if [[ " $sections " == *" 2 "* ]]; then
    start_gate channel vs --allow-query-suffix allowed.bench
    for scenario in refused aaaa forwarded; do
      for outstanding in 1 10 50; do
        for server in gate dnsmasq-log dnsmasq direct; do
          case $server in
            gate) p=$gate_port ;; dnsmasq-log) p=$logging_port ;; dnsmasq) p=$forwarder_port ;; direct) p=$upstream_port ;;
          esac
          [ "$server" = direct ] && [ "$scenario" != forwarded ] && continue
          read -r q _ l _ < <(measure "$p" "$work/$scenario.txt" "$outstanding")
          record "vs.$scenario.$outstanding.$server.qps" "$q"
          record "vs.$scenario.$outstanding.$server.p99" "$l"
        done
      done
    done
    stop_gate
  fi

  if [[ " $sections " == *" 3 "* ]]; then
    for size in 10 1000 "$largest"; do
      start_gate channel "table-$size" --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench
      process=$(gate_process)
      rss_before=$(rss_kib "$process")
      awk -v n="$size" -v a="$fresh_next" 'BEGIN { for (i = a; i < a + n; i++) print "f" i ".fresh.bench A" }' >"$work/fill.txt"
      fresh_next=$((fresh_next + size))
      fill "$gate_port" "$work/fill.txt"
      fill "$gate_port" "$work/forwarded.txt"
      record "table.$size.published" "$(published_addresses | wc -l)"
      record "table.$size.rss" "$(($(rss_kib "$process") - rss_before))"
      read -r q _ < <(measure "$gate_port" "$work/refused.txt" 10)
      record "table.$size.refused" "$q"
      read -r q _ < <(measure "$gate_port" "$work/forwarded.txt" 10)
      record "table.$size.forwarded" "$q"
      stop_gate
    done
  fi

  if [[ " $sections " == *" 4 "* ]]; then
    for size in 10 1000 "$largest"; do
      suffix_args "$size"
      mapfile -t args <"$work/suffixes-$size"
      start_gate channel "suffixes-$size" "${args[@]}"
      record "suffixes.$size.startup" "$gate_startup"
      read -r q _ < <(measure "$gate_port" "$work/refused.txt" 10)
      record "suffixes.$size.refused" "$q"
      read -r q _ < <(measure "$gate_port" "$work/forwarded.txt" 10)
      record "suffixes.$size.forwarded" "$q"
      stop_gate
    done
  fi
done

echo "DNS gate benchmark: medians of $repeats interleaved repeats of ${seconds}s runs"
if [[ " $sections " == *" 1 "* ]]; then
  echo
  echo "1. table path (qps over dnsmasq --nftset; added latency, median, in ms: the server's minus the upstream's own;"
  echo "   only NOERROR answers with an address are answered, and timed)"
  printf "%-9s %3s | %6s %9s %10s | %7s %9s %10s %7s\n" names q gate gate-true gate-pfctl gate gate-true gate-pfctl nftset
  failed_rows=0
  for scenario in fresh repeated; do
    for outstanding in 1 10 50; do
      k=path.$scenario.$outstanding
      nftset=$(median "$k.nftset.qps")
      direct=$(median "$k.direct.median")
      printf "%-9s %3s | %6s %9s %10s | %7s %9s %10s %7s\n" "$scenario" "$outstanding" \
        "$(ratio "$(median "$k.gate.qps")" "$nftset")" "$(ratio "$(median "$k.gate-true.qps")" "$nftset")" \
        "$(ratio "$(median "$k.gate-pfctl.qps")" "$nftset")" \
        "$(minus "$(median "$k.gate.median")" "$direct")" "$(minus "$(median "$k.gate-true.median")" "$direct")" \
        "$(minus "$(median "$k.gate-pfctl.median")" "$direct")" "$(minus "$(median "$k.nftset.median")" "$direct")"
    done
  done
  echo
  echo "   failures over all repeats, SERVFAIL/REFUSED/other/lost (other: another code, or no address);"
  echo "   a row with any is marked FAILURES"
  printf "%-9s %3s | %15s %15s %15s %15s %15s\n" names q gate gate-true gate-pfctl nftset direct
  for scenario in fresh repeated; do
    for outstanding in 1 10 50; do
      k=path.$scenario.$outstanding
      cells=() mark=""
      for server in gate gate-true gate-pfctl nftset direct; do
        cell=$(awk -v k="$k.$server.failures" '$1 == k { split($2, f, "/"); for (i = 1; i <= 4; i++) t[i] += f[i]; n++ }
          END { if (n == 0) print "-"; else printf "%d/%d/%d/%d", t[1], t[2], t[3], t[4] }' "$results")
        cells+=("$cell")
        [[ $cell =~ [1-9] ]] && mark=" FAILURES"
      done
      [ -n "$mark" ] && failed_rows=$((failed_rows + 1))
      printf "%-9s %3s | %15s %15s %15s %15s %15s%s\n" "$scenario" "$outstanding" "${cells[@]}" "$mark"
    done
  done
  gate_servfail=$(awk '$1 ~ /^path\..*\.gate\.failures$/ { split($2, f, "/"); t += f[1] } END { print t + 0 }' "$results")
  goal() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN { if (v == "-") print "-"; else if ((op == ">=" && v + 0 >= t) || (op == "<=" && v + 0 <= t)) print "met"; else print "NOT met" }'; }
  fresh50=$(ratio "$(median path.fresh.50.gate.qps)" "$(median path.fresh.50.nftset.qps)")
  added1=$(minus "$(median path.fresh.1.gate.median)" "$(median path.fresh.1.direct.median)")
  repeated10=$(ratio "$(median path.repeated.10.gate.qps)" "$(median path.repeated.10.nftset.qps)")
  repeated50=$(ratio "$(median path.repeated.50.gate.qps)" "$(median path.repeated.50.nftset.qps)")
  echo "   goals: fresh at 50 >= 0.5 of nftset: $fresh50 ($(goal "$fresh50" 0.5 ">="));" \
    "fresh at 1 adds <= 10 ms: $added1 ms ($(goal "$added1" 10 "<="));" \
    "repeated at 10 and 50 >= 1.0: $repeated10, $repeated50 ($(goal "$repeated10" 1 ">="), $(goal "$repeated50" 1 ">="));" \
    "no SERVFAIL from the gate: $gate_servfail ($(goal "$gate_servfail" 0 "<="))"
  [ "$failed_rows" -eq 0 ] || echo "   $failed_rows rows had failures (marked above)"
  awk '{ a += $1; m += $2 } END { printf "   of %d addresses the gate answered, %d were missing from its set after the run\n", a, m }' \
    "$work/coverage"
fi
if [[ " $sections " == *" 2 "* ]]; then
  echo
  echo "2. against dnsmasq (qps ratios; added-latency p99 ratio gate / dnsmasq-log)"
  printf "%-10s %3s | %14s %12s | %16s\n" scenario q "gate/dnsmasq-log" "gate/dnsmasq" "added p99 ratio"
  for scenario in refused aaaa forwarded; do
    for outstanding in 1 10 50; do
      k=vs.$scenario.$outstanding
      added() {  # the server's p99 minus the upstream's own (forwarded only)
        if [ "$scenario" = forwarded ]; then minus "$(median "$k.$1.p99")" "$(median "$k.direct.p99")"
        else median "$k.$1.p99"; fi
      }
      printf "%-10s %3s | %16s %12s | %16s\n" "$scenario" "$outstanding" \
        "$(ratio "$(median "$k.gate.qps")" "$(median "$k.dnsmasq-log.qps")")" \
        "$(ratio "$(median "$k.gate.qps")" "$(median "$k.dnsmasq.qps")")" \
        "$(ratio "$(added gate)" "$(added dnsmasq-log)")"
    done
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
