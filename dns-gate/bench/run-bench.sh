#!/usr/bin/env bash
# Measures the DNS gate against dnsmasq, side by side in one run, in a network
# namespace of its own: the servers on the gateway side of a veth pair
# (198.18.0.1/24, a benchmarking range), the load on its other end, in a
# second namespace of the benchmark's own, the clients' side of the link;
# nothing leaves the two. Load comes from the project's own client
# (vesk-dns-load, beside this script), which keeps exactly 1, 10 or 50
# queries outstanding; repeats are interleaved and their medians taken. Every
# figure is a ratio of two rates measured in this run, except the added
# latencies of section 1, which are milliseconds, and its rates a second.
#
# The gate serves only its link's clients, and admits at most 100 answers a
# client a second (one beyond is refused and counted as withheld in its log,
# unless its addresses are all in the table already: that one is answered and
# counted as repeated); it counts 64 clients a second each on its own, the
# rest sharing one count.
# So the load comes from 64 addresses of the link (SOURCES), in turn, and
# every server gets the same load from them; where a source still passes its
# hundred (the gate answering faster than 64 clients' hundred a second), the
# row is marked as held by the bound. One more row is the bound itself: one
# source, as a phone is, at 50 outstanding.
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
# Beside the rates, the cost of a reply to the server itself, over each
# measured run of the gate (as a session runs it) and of its anchor (nftset
# in section 1, dnsmasq in section 2): processor time (utime and stime of
# /proc/PID/stat, all its threads), context switches (voluntary and not, of
# /proc/PID/task/*/status) and, where `perf stat` can count the process's
# system calls, those; for the gate also with its root side beside it.
#
# Sections:
#   1. table path: fresh names (each answer a new address for the table) and
#      repeated names (addresses published already) at 1, 10 and 50
#      outstanding, and fresh names from one source at 50: qps of each gate
#      row over nftset, and the added latency (median, server minus direct)
#      of each, where only a NOERROR answer with an address counts as
#      answered; the SERVFAIL, REFUSED, other and lost replies of every row,
#      and the answers each gate's log counts withheld: a row with a failure
#      marked, one whose only failures are REFUSED replies its gate withheld
#      marked held (the one-source row: expected); the rates themselves and
#      the most queries one source sent in a second; the goals beside them;
#      and, after the runs, how many of the addresses the gate answered are
#      missing from its set.
#   2. against dnsmasq: refused (names outside the policy), aaaa (AAAA of
#      permitted names, answered NODATA by the gate), forwarded (A of 50
#      permitted names) at 1, 10 and 50 outstanding; qps gate / dnsmasq-log
#      and gate / dnsmasq, and the ratio of the added latency's 99th
#      percentile gate / dnsmasq-log; a ratio where the gate withheld
#      answers is marked.
#   3. table size: a gate with 10, 1,000 and 100,000 published addresses
#      (filled at 90 a source a second, within the bound); refused and
#      forwarded qps over the rate with 10, and the gate's resident memory per
#      published address.
#   4. allow-list size: a gate with 10, 1,000 and 100,000 query suffixes;
#      refused and forwarded qps over the rate with 10, and its start-up time
#      (exec to start line) over the start-up with 10; and, since that goal is
#      in seconds, the start-up with 100,000 in seconds.
#
# Usage (as root): dns-gate/bench/run-bench.sh [seconds-per-run]
#   REPEATS=n      interleaved repeats of every run (default 3), medians printed
#   SOURCES=n      client addresses the load comes from (default 64, 1 to 250;
#                  beyond 64 the gate's clients share one count)
#   SECTIONS="1 2 3 4"   which sections to run
#   BUILD=dir      a Release tree to build the programs in (default build/bench)
#   CPUS=list      the processors the whole benchmark runs on (taskset's list,
#                  e.g. CPUS=6,7): every server, root side, upstream and client,
#                  so that a run beside other work on the machine's other
#                  processors is measured on processors of its own; the gate
#                  runs one event loop a processor it may use
#   COMPARE="name=dir ..."   other builds of the gate run beside this one in
#                  every run of sections 1 and 2, as a session runs it (through
#                  the root side of the same tree), each row as "gate@name":
#                  dir is a Release tree of another checkout with its
#                  vesk-restricted-dns-gate and vesk-gate-tables built; a gate
#                  from before its root side kept the log writes its own log
#                  file, as it then did. Their rates over the anchor, this
#                  gate's over theirs, and their costs are printed after the
#                  sections, with the spread of the repeats' ratios
set -euo pipefail
cd "$(dirname "$0")/../.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
# The command line and the settings, checked before anything is built or run.
refuse() { echo "dns-gate/bench/run-bench.sh: $* (see --help)" >&2; exit 2; }
case $# in
  0) ;;
  1) case $1 in -h|--help) usage; exit 0 ;; -*) refuse "unknown argument: $1 (it takes the seconds a run, e.g. 3)" ;; esac ;;
  *) refuse "it takes one operand at most, the seconds a run, not $#" ;;
esac
seconds=${1:-3}
[[ $seconds =~ ^[1-9][0-9]{0,3}$ ]] || refuse "the seconds a run must be a whole number from 1 to 9999, not '$seconds' (e.g. 3)"
repeats=${REPEATS:-3}
[[ $repeats =~ ^[1-9][0-9]{0,2}$ ]] || refuse "REPEATS must be a whole number from 1 to 999, not '$repeats' (e.g. REPEATS=3)"
sources=${SOURCES:-64}
[[ $sources =~ ^[0-9]{1,3}$ ]] && [ "$sources" -ge 1 ] && [ "$sources" -le 250 ] ||
  refuse "SOURCES must be a whole number from 1 to 250, not '$sources' (e.g. SOURCES=64)"
sections=${SECTIONS:-1 2 3 4}
for section in $sections; do
  case $section in 1|2|3|4) ;; *) refuse "SECTIONS lists sections 1 to 4, not '$section' (e.g. SECTIONS=\"1 2\")" ;; esac
done
[ -n "${sections// /}" ] || refuse "SECTIONS names no section (e.g. SECTIONS=\"1 2\")"
build=${BUILD:-build/bench}
cpus=${CPUS:-}
[ -z "$cpus" ] || [[ $cpus =~ ^[0-9]+([,-][0-9]+)*$ ]] || refuse "CPUS is a list of processors as taskset takes it, not '$cpus' (e.g. CPUS=6,7)"
compare=${COMPARE:-}
compare_names=()
declare -A compare_dir=()
for item in $compare; do
  [[ $item =~ ^([A-Za-z0-9_.-]+)=(.+)$ ]] || refuse "COMPARE lists name=dir pairs, not '$item' (e.g. COMPARE=\"main=/tmp/main/build/bench\")"
  name=${BASH_REMATCH[1]} dir=$(realpath -m "${BASH_REMATCH[2]}")
  [ -x "$dir/dns-gate/vesk-restricted-dns-gate" ] || refuse "COMPARE: $dir has no dns-gate/vesk-restricted-dns-gate built"
  [ -n "$(find "$dir" -name vesk-gate-tables -type f -perm -u+x -print -quit)" ] || refuse "COMPARE: $dir has no vesk-gate-tables built"
  [ -z "${compare_dir[$name]:-}" ] || refuse "COMPARE names $name twice"
  compare_names+=("$name")
  compare_dir[$name]=$dir
done

if [ "${VESK_BENCH_INSIDE:-0}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "dns-gate/bench/run-bench.sh: run it as root: the benchmark makes a network namespace and a packet filter set" >&2; exit 1; }
  for tool in /usr/sbin/dnsmasq /usr/sbin/nft /usr/sbin/ip /usr/bin/setpriv /usr/bin/unshare /usr/bin/nsenter; do
    [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
  done
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${VESK_JOBS:-3}" --target vesk-restricted-dns-gate vesk-gate-tables vesk-desktop-tool-pfctl \
    vesk-dns-load >/dev/null
  pin=()
  [ -z "$cpus" ] || pin=(/usr/bin/taskset -c "$cpus")
  exec "${pin[@]}" env VESK_BENCH_INSIDE=1 BUILD="$build" /usr/bin/unshare --net -- "$0" "$@"
fi

gate_program=$PWD/$build/dns-gate/vesk-restricted-dns-gate
tables_program=$PWD/$build/VeskRuntime/bin/vesk-gate-tables
pfctl=$PWD/$build/VeskRuntime/bin/pfctl
client=$PWD/$build/dns-gate/vesk-dns-load
own_gate_program=$gate_program own_tables_program=$tables_program
# The gate a server name stands for: this tree's, or gate@name's of COMPARE.
# Sets gate_program, tables_program and gate_form (current, or own-log: a
# gate that writes its own log file and knows no table bound).
use_gate() {
  local name=${1#gate@}
  gate_form=current
  if [ "$1" = "$name" ]; then
    gate_program=$own_gate_program tables_program=$own_tables_program
    return
  fi
  gate_program=${compare_dir[$name]}/dns-gate/vesk-restricted-dns-gate
  tables_program=$(find "${compare_dir[$name]}" -name vesk-gate-tables -type f -perm -u+x -print -quit)
  grep -q -a -- --log-to-table-channel "$gate_program" || gate_form=own-log
}
compared=()
for name in "${compare_names[@]}"; do compared+=("gate@$name"); done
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

# The clients' side: a namespace held by a process of its own, one end of the
# link in it with the clients' addresses; the other end here, the gateway's.
/usr/bin/unshare --net -- sleep infinity &
clients_holder=$!
pids+=("$clients_holder")
for _ in $(seq 1 500); do
  [ "$(readlink "/proc/$clients_holder/ns/net" 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.01
done
clients_ns=/proc/$clients_holder/ns/net
[ "$(readlink "$clients_ns")" != "$(readlink /proc/self/ns/net)" ] || { echo "no clients' namespace" >&2; exit 1; }
in_clients() { /usr/bin/nsenter --net="$clients_ns" -- "$@"; }
addr=198.18.0.1
first_source=198.18.0.2
ip link add gateway type veth peer name clients netns "$clients_holder"
ip addr add "$addr/24" dev gateway
ip link set gateway up
in_clients ip link set lo up
for i in $(seq 2 $((sources + 1))); do in_clients ip addr add "198.18.0.$i/24" dev clients; done
in_clients ip link set clients up
upstream_port=5300
forwarder_port=5301
logging_port=5302
nftset_port=5303
next_port=5310
largest=100000
# A session's sets hold at most the runtime's table_size (4096) live
# addresses, past which an answer fails closed: fresh names at these rates
# would reach it within the first second. The rows measure the table path's
# speed, so every gate, its root side and the set are given room for more
# than any run fills.
table_size=262144
# Fresh names for one run: more than the fastest server answers in it.
slice=$((seconds * 80000))
fresh_next=1

# Reachable from the gateway's own loopback, where the servers forward to, and
# from the link, where the clients ask it directly.
"$client" --serve "0.0.0.0:$upstream_port" &
pids+=($!)
/usr/sbin/dnsmasq --no-daemon --port="$forwarder_port" --listen-address="$addr" --bind-interfaces --user=root \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="127.0.0.1#$upstream_port" >"$work/forwarder.log" 2>&1 &
pids+=($!)
forwarder_pid=$!
/usr/sbin/dnsmasq --no-daemon --port="$logging_port" --listen-address="$addr" --bind-interfaces --user=root \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="127.0.0.1#$upstream_port" --log-queries --log-facility="$work/logging-forwarder.log" \
  >"$work/logging-forwarder.out" 2>&1 &
pids+=($!)
nft add table inet bench
nft add set inet bench dnsmasq "{ type ipv4_addr; }"
/usr/sbin/dnsmasq --no-daemon --port="$nftset_port" --listen-address="$addr" --bind-interfaces --user=root \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --cache-size=0 \
  --server="127.0.0.1#$upstream_port" --nftset=/fresh.bench/allowed.bench/4#inet#bench#dnsmasq >"$work/nftset.log" 2>&1 &
pids+=($!)
nftset_pid=$!

for i in $(seq 1 50); do
  echo "r$i.refused.bench A" >>"$work/refused.txt"
  echo "p$i.allowed.bench AAAA" >>"$work/aaaa.txt"
  echo "p$i.allowed.bench A" >>"$work/forwarded.txt"
done
cp "$work/forwarded.txt" "$work/repeated.txt"

# The session's anchor, with its main table empty, as the runtime loads it.
fresh_anchor() {
  printf 'add table inet vesk\nadd set inet vesk vesk_downstream_allowed_v4 { type ipv4_addr; size '"$table_size"'; }\n' >"$work/anchor"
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
  local common=(--listen-address "$addr" --listen-port "$gate_port" --upstream-address 127.0.0.1
                --upstream-port "$upstream_port" --max-table-addresses "$table_size")
  [ "${gate_form:-current}" = current ] || path=own-log
  # A long allow list does not fit the default argument space.
  case $path in
    own-log)
      fresh_anchor
      (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
       exec "$tables_program" --account nobody --table vesk_downstream_allowed_v4 -- /usr/bin/setpriv --reuid=nobody \
         --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs -- "$gate_program" \
         "${common[@]:0:8}" --log /dev/fd/5 --pf-anchor com.apple/vesk --table-channel 3 "$@" 5>>"$gate_log" 2>"$gate_log.err") & ;;
    channel)
      fresh_anchor
      (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
       exec "$tables_program" --account nobody --table vesk_downstream_allowed_v4 --table-size "$table_size" \
         --decision-log "$gate_log" -- /usr/bin/setpriv --reuid=nobody \
         --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs -- "$gate_program" \
         "${common[@]}" --pf-anchor com.apple/vesk --table-channel 3 --log-to-table-channel "$@" 2>"$gate_log.err") & ;;
    pfctl)
      fresh_anchor
      (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
       exec "$gate_program" "${common[@]}" --log /dev/fd/5 --pf-anchor com.apple/vesk --pfctl "$pfctl" "$@" 5>>"$gate_log" 2>"$gate_log.err") & ;;
    *)
      (ulimit -s 262144; date +%s.%N >"$gate_log.launched"
       exec "$gate_program" "${common[@]}" --log /dev/fd/5 --pfctl /bin/true "$@" 5>>"$gate_log" 2>"$gate_log.err") & ;;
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

# A process's processor time in clock ticks (all its threads) and its
# threads' context switches: "ticks switches".
process_counts() {
  local ticks switches
  ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0)
  switches=$(cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches:/ { t += $2 } END { print t + 0 }')
  echo "${ticks:-0} $switches"
}
clock_ticks=$(getconf CLK_TCK)
# Whether perf can count a process's system calls here (quietly skipped where not).
perf_counts=0
if command -v perf >/dev/null 2>&1; then
  sleep 1 & probe=$!
  perf stat -x, -e raw_syscalls:sys_enter -p "$probe" -o "$work/perf-probe" -- sleep 0.1 >/dev/null 2>&1 &&
    grep -q raw_syscalls "$work/perf-probe" 2>/dev/null && perf_counts=1
  wait "$probe" 2>/dev/null || true
fi
# The processes whose costs a run measures (COST_PIDS, space-separated) and
# the key they go under (COST_KEY): set for one measure call.
COST_PIDS=""
COST_KEY=""
costs_begin() {
  cost_before=()
  perf_pids=()
  local pid
  for pid in $COST_PIDS; do
    cost_before+=("$(process_counts "$pid")")
    if [ "$perf_counts" = 1 ]; then
      perf stat -x, -e raw_syscalls:sys_enter -p "$pid" -o "$work/perf-$pid" >/dev/null 2>&1 &
      perf_pids+=($!)
    fi
  done
}
# Records the per-reply costs of each process of COST_PIDS (`replies` in all):
# COST_KEY.cpu (µs), .switches, .syscalls, each also summed as .all.
costs_end() {
  local replies=$1 pid i=0 ticks switches ticks0 switches0 calls sum_cpu=0 sum_switches=0 sum_calls=0 n=0
  for pid in "${perf_pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${perf_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for pid in $COST_PIDS; do
    read -r ticks switches < <(process_counts "$pid")
    read -r ticks0 switches0 <<<"${cost_before[$i]}"
    i=$((i + 1)); n=$((n + 1))
    sum_cpu=$((sum_cpu + ticks - ticks0)); sum_switches=$((sum_switches + switches - switches0))
    [ "$n" = 1 ] || continue
    record "$COST_KEY.cpu" "$(awk -v t=$((ticks - ticks0)) -v h="$clock_ticks" -v r="$replies" 'BEGIN { printf "%.1f", (r > 0 ? t * 1e6 / h / r : 0) }')"
    record "$COST_KEY.switches" "$(awk -v c=$((switches - switches0)) -v r="$replies" 'BEGIN { printf "%.2f", (r > 0 ? c / r : 0) }')"
  done
  if [ "$perf_counts" = 1 ]; then
    n=0
    for pid in $COST_PIDS; do
      calls=$(awk -F, '$3 ~ /raw_syscalls:sys_enter/ { print $1 + 0 }' "$work/perf-$pid" 2>/dev/null)
      n=$((n + 1)); sum_calls=$((sum_calls + ${calls:-0}))
      [ "$n" = 1 ] && record "$COST_KEY.syscalls" "$(awk -v c="${calls:-0}" -v r="$replies" 'BEGIN { printf "%.1f", (r > 0 ? c / r : 0) }')"
    done
    [ "$n" -gt 1 ] && record "$COST_KEY.all.syscalls" "$(awk -v c="$sum_calls" -v r="$replies" 'BEGIN { printf "%.1f", (r > 0 ? c / r : 0) }')"
  fi
  if [ "$n" -gt 1 ]; then
    record "$COST_KEY.all.cpu" "$(awk -v t="$sum_cpu" -v h="$clock_ticks" -v r="$replies" 'BEGIN { printf "%.1f", (r > 0 ? t * 1e6 / h / r : 0) }')"
    record "$COST_KEY.all.switches" "$(awk -v c="$sum_switches" -v r="$replies" 'BEGIN { printf "%.2f", (r > 0 ? c / r : 0) }')"
  fi
}

# One run of the client from the clients' addresses (SOURCES of them, unless
# the arguments give --sources); prints "qps median-ms p99-ms servfail
# refused other lost source-peak replies-qps". With COST_PIDS set, the costs
# of those processes over the run are recorded under COST_KEY.
measure() {
  local port=$1 data=$2 outstanding=$3; shift 3
  [ -z "$COST_PIDS" ] || costs_begin
  in_clients "$client" --server "$addr:$port" --queries "$data" --outstanding "$outstanding" --seconds "$seconds" \
    --source "$first_source" --sources "$sources" "$@" >"$work/run.out" || true
  if [ -n "$COST_PIDS" ]; then
    costs_end "$(sed -n 's/.*replied_qps=\([0-9.]*\).*/\1/p' "$work/run.out" | awk -v s="$seconds" '{ printf "%d", $1 * s }')"
  fi
  sed -n 's/.*servfail=\([0-9]*\) refused=\([0-9]*\) other=\([0-9]*\) lost=\([0-9]*\) qps=\([0-9.]*\) median_ms=\([0-9.]*\) p99_ms=\([0-9.]*\) source_peak=\([0-9]*\) replied_qps=\([0-9.]*\).*/\5 \6 \7 \1 \2 \3 \4 \8 \9/p' \
    "$work/run.out"
}
# Asks every name once, each source below the gate's hundred a second, so
# that all of them are answered and published.
fill() {
  in_clients "$client" --server "$addr:$1" --queries "$2" --outstanding 50 --once --source "$first_source" \
    --sources "$sources" --source-rate 90 >/dev/null || true
}
# The answers a gate's log counts withheld (a client past its hundred a
# second). A window's summary is written once the window has ended, within
# about two seconds: waits for `expected` of them, at most 10 s.
withheld() {
  local log=$1 expected=$2 counted=0
  for _ in $(seq 1 1000); do
    counted=$(awk '/event=summary/ { for (i = 1; i <= NF; i++) if ($i ~ /^withheld=/) t += substr($i, 10) }
      END { print t + 0 }' "$log")
    [ "$counted" -ge "$expected" ] && break
    sleep 0.01
  done
  echo "$counted"
}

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
# Names no server has been asked before: a slice of its own for each run
# (one source refused beyond its hundred asks some 70,000 a second).
fresh_names() {
  awk -v a="$fresh_next" -v n="$slice" 'BEGIN { for (i = a; i < a + n; i++) print "f" i ".fresh.bench A" }' >"$1"
  fresh_next=$((fresh_next + slice))
}

published_addresses() { nft list set inet vesk vesk_downstream_allowed_v4 | tr ',{}' '\n\n\n' | tr -d ' \t' | grep -E '^[0-9.]+$' | sort; }

for repeat in $(seq 1 "$repeats"); do
  echo "repeat $repeat of $repeats" >&2
  if [[ " $sections " == *" 1 "* ]]; then
    for outstanding in 1 10 50; do
      # one: fresh names from a single source, as from one phone, which the
      # gate holds to its hundred a second.
      for scenario in fresh repeated one; do
        [ "$scenario" = one ] && [ "$outstanding" != 50 ] && continue
        for server in gate "${compared[@]}" gate-true gate-pfctl nftset direct; do
          [ "$scenario" = one ] && [[ $server == gate-* || $server == gate@* ]] && continue
          use_gate gate
          case $server in
            gate) start_gate channel table --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench; p=$gate_port ;;
            gate@*) use_gate "$server"
                    start_gate channel "table-${server#gate@}" --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench
                    p=$gate_port ;;
            gate-true) start_gate true table-true --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench; p=$gate_port ;;
            gate-pfctl) start_gate pfctl table-pfctl --allow-query-suffix fresh.bench --allow-query-suffix allowed.bench; p=$gate_port ;;
            nftset) p=$nftset_port ;;
            direct) p=$upstream_port ;;
          esac
          if [ "$scenario" = repeated ]; then
            cp "$work/repeated.txt" "$work/names.txt"
            fill "$p" "$work/names.txt"  # published before the run
          else
            fresh_names "$work/names.txt"
          fi
          # Only a NOERROR answer with an address is answered: a failure is counted, not timed.
          extra=(--expect-addresses)
          [ "$server" = gate ] && extra+=(--answers "$work/answered")
          [ "$scenario" = one ] && extra+=(--sources 1)
          COST_KEY=path.$scenario.$outstanding.$server
          case $server in
            gate|gate@*) COST_PIDS="$(gate_process) $gate_pid" ;;
            nftset) COST_PIDS=$nftset_pid ;;
            *) COST_PIDS="" ;;
          esac
          measure "$p" "$work/names.txt" "$outstanding" "${extra[@]}" >"$work/measured"
          COST_PIDS=""
          read -r q m _ sf rf of lq peak replies <"$work/measured"
          record "path.$scenario.$outstanding.$server.qps" "$q"
          record "path.$scenario.$outstanding.$server.median" "$m"
          record "path.$scenario.$outstanding.$server.failures" "$sf/$rf/$of/$lq"
          record "path.$scenario.$outstanding.$server.peak" "$peak"
          record "path.$scenario.$outstanding.$server.replies" "$replies"
          case $server in gate*) record "path.$scenario.$outstanding.$server.withheld" "$(withheld "$gate_log" "$rf")" ;; esac
          if [ "$server" = gate ]; then
            # Every address the gate answered is in its set (nothing expires within a run).
            answered=$(wc -l <"$work/answered")
            missing=$(published_addresses | comm -13 - <(sort "$work/answered") | wc -l)
            record "path.answered" "$answered"
            echo "$answered $missing" >>"$work/coverage"
            # And what it withheld it did not publish: its set holds what it answered.
            [ "$scenario" = one ] && record "path.one.published" "$(published_addresses | wc -l)/$answered"
          fi
          case $server in gate*) stop_gate ;; esac
        done
      done
    done
  fi

  if [[ " $sections " == *" 2 "* ]]; then
    declare -A vs_port=() vs_pid=() vs_process=()
    for server in "${compared[@]}" gate; do
      use_gate "$server"
      start_gate channel "vs-${server#gate@}" --allow-query-suffix allowed.bench
      vs_port[$server]=$gate_port vs_pid[$server]=$gate_pid vs_process[$server]=$(gate_process)
    done
    for scenario in refused aaaa forwarded; do
      for outstanding in 1 10 50; do
        for server in gate "${compared[@]}" dnsmasq-log dnsmasq direct; do
          case $server in
            gate|gate@*) p=${vs_port[$server]} ;; dnsmasq-log) p=$logging_port ;; dnsmasq) p=$forwarder_port ;;
            direct) p=$upstream_port ;;
          esac
          [ "$server" = direct ] && [ "$scenario" != forwarded ] && continue
          COST_KEY=vs.$scenario.$outstanding.$server
          case $server in
            gate|gate@*) COST_PIDS="${vs_process[$server]} ${vs_pid[$server]}" ;;
            dnsmasq) COST_PIDS=$forwarder_pid ;;
            *) COST_PIDS="" ;;
          esac
          measure "$p" "$work/$scenario.txt" "$outstanding" >"$work/measured"
          COST_PIDS=""
          read -r q _ l _ rf _ <"$work/measured"
          record "vs.$scenario.$outstanding.$server.qps" "$q"
          record "vs.$scenario.$outstanding.$server.p99" "$l"
          # A permitted name is refused only when its source passed its hundred.
          [ "$scenario" = forwarded ] && record "vs.$scenario.$outstanding.$server.refused" "$rf"
        done
      done
    done
    for server in "${compared[@]}" gate; do
      gate_pid=${vs_pid[$server]}
      stop_gate
    done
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
      read -r q _ _ _ rf _ < <(measure "$gate_port" "$work/forwarded.txt" 10)
      record "table.$size.forwarded" "$q"
      record "table.$size.forwarded.refused" "$rf"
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
      read -r q _ _ _ rf _ < <(measure "$gate_port" "$work/forwarded.txt" 10)
      record "suffixes.$size.forwarded" "$q"
      record "suffixes.$size.forwarded.refused" "$rf"
      stop_gate
    done
  fi
done

echo "DNS gate benchmark: medians of $repeats interleaved repeats of ${seconds}s runs, load from $sources addresses" \
  "of the link (one a row: one source)"
# " held" where the gate withheld answers in any run of the keys given (their refused or withheld counts).
held_mark() {
  local key count
  for key in "$@"; do
    count=$(total "$key")
    if [ "$count" != - ] && [ "$count" -gt 0 ]; then echo " held"; return 0; fi
  done
  return 0
}
# The cost of a reply to the gate and to its anchor (`anchor`), for rows
# "<prefix> <scenario> <outstanding>": processor µs, context switches and
# system calls (where perf counts them) a reply; the gate alone and with its
# root side.
cost_table() {
  local anchor=$1 row prefix scenario outstanding k; shift
  echo "   cost a reply (gate: the gate's process; +root: with its root side; $anchor beside it): CPU µs," \
    "context switches$([ "$perf_counts" = 1 ] && echo ", system calls" || echo " (system calls: perf cannot count them here)")"
  printf "%-9s %3s | %6s %6s %7s | %6s %6s %7s | %6s %6s %7s\n" names q "cpu" "+root" "$anchor" "ctx" "+root" "$anchor" \
    "sys" "+root" "$anchor"
  for row in "$@"; do
    read -r prefix scenario outstanding <<<"$row"
    k=$prefix.$scenario.$outstanding
    printf "%-9s %3s | %6s %6s %7s | %6s %6s %7s | %6s %6s %7s\n" "$scenario" "$outstanding" \
      "$(median "$k.gate.cpu")" "$(median "$k.gate.all.cpu")" "$(median "$k.$anchor.cpu")" \
      "$(median "$k.gate.switches")" "$(median "$k.gate.all.switches")" "$(median "$k.$anchor.switches")" \
      "$(median "$k.gate.syscalls")" "$(median "$k.gate.all.syscalls")" "$(median "$k.$anchor.syscalls")"
  done
}
if [[ " $sections " == *" 1 "* ]]; then
  rows=("fresh 1" "fresh 10" "fresh 50" "repeated 1" "repeated 10" "repeated 50" "one 50")
  echo
  echo "1. table path (qps over dnsmasq --nftset; added latency, median, in ms: the server's minus the upstream's own;"
  echo "   only NOERROR answers with an address are answered, and timed; one: fresh names from one source)"
  printf "%-9s %3s | %6s %9s %10s | %7s %9s %10s %7s\n" names q gate gate-true gate-pfctl gate gate-true gate-pfctl nftset
  for row in "${rows[@]}"; do
    read -r scenario outstanding <<<"$row"
    k=path.$scenario.$outstanding
    nftset=$(median "$k.nftset.qps")
    direct=$(median "$k.direct.median")
    printf "%-9s %3s | %6s %9s %10s | %7s %9s %10s %7s\n" "$scenario" "$outstanding" \
      "$(ratio "$(median "$k.gate.qps")" "$nftset")" "$(ratio "$(median "$k.gate-true.qps")" "$nftset")" \
      "$(ratio "$(median "$k.gate-pfctl.qps")" "$nftset")" \
      "$(minus "$(median "$k.gate.median")" "$direct")" "$(minus "$(median "$k.gate-true.median")" "$direct")" \
      "$(minus "$(median "$k.gate-pfctl.median")" "$direct")" "$(minus "$(median "$k.nftset.median")" "$direct")"
  done
  echo
  echo "   failures over all repeats, SERVFAIL/REFUSED/other/lost (other: another code, or no address), and the"
  echo "   answers each gate's log counts withheld (its source past its hundred a second); a row with any failure"
  echo "   is marked FAILURES, but one whose only failures are REFUSED replies its gates withheld is marked held"
  echo "   (by the gate's bound, not its speed), and in the one-source row, expected"
  printf "%-9s %3s | %15s %15s %15s %15s %15s | %8s %9s %10s\n" names q gate gate-true gate-pfctl nftset direct \
    withheld: gate-true gate-pfctl
  failed_rows=0 held_rows=0
  for row in "${rows[@]}"; do
    read -r scenario outstanding <<<"$row"
    k=path.$scenario.$outstanding
    cells=() withheld_cells=() mark=""
    failures=0 refused=0
    for server in gate gate-true gate-pfctl nftset direct; do
      cell=$(awk -v k="$k.$server.failures" '$1 == k { split($2, f, "/"); for (i = 1; i <= 4; i++) t[i] += f[i]; n++ }
        END { if (n == 0) print "-"; else printf "%d/%d/%d/%d", t[1], t[2], t[3], t[4] }' "$results")
      cells+=("$cell")
      [ "$cell" = - ] && continue
      IFS=/ read -r sf rf of lq <<<"$cell"
      failures=$((failures + sf + of + lq))
      case $server in
        gate*) w=$(total "$k.$server.withheld"); refused=$((refused + rf))
               # A REFUSED reply its gate did not count withheld is a failure.
               [ "$rf" -gt "$w" ] && failures=$((failures + rf - w)) ;;
        *) failures=$((failures + rf)) ;;
      esac
    done
    for server in gate gate-true gate-pfctl; do withheld_cells+=("$(total "$k.$server.withheld")"); done
    if [ "$failures" -gt 0 ]; then mark=" FAILURES"; failed_rows=$((failed_rows + 1))
    elif [ "$refused" -gt 0 ] && [ "$scenario" = one ]; then mark=" expected"
    elif [ "$refused" -gt 0 ]; then mark=" held"; held_rows=$((held_rows + 1))
    fi
    printf "%-9s %3s | %15s %15s %15s %15s %15s | %8s %9s %10s%s\n" "$scenario" "$outstanding" "${cells[@]}" \
      "${withheld_cells[@]}" "$mark"
  done
  echo
  echo "   answered a second; the gate's replies a second, withheld ones too (a withheld answer is refused after"
  echo "   all of its path but its log line and its table update); and the most queries one source sent in one"
  echo "   second of a run"
  printf "%-9s %3s | %7s %9s %10s %7s %7s | %8s | %9s %9s %10s\n" names q gate gate-true gate-pfctl nftset direct \
    "replies" "peak:gate" gate-true gate-pfctl
  for row in "${rows[@]}"; do
    read -r scenario outstanding <<<"$row"
    k=path.$scenario.$outstanding
    printf "%-9s %3s | %7s %9s %10s %7s %7s | %8s | %9s %9s %10s\n" "$scenario" "$outstanding" \
      "$(median "$k.gate.qps")" "$(median "$k.gate-true.qps")" "$(median "$k.gate-pfctl.qps")" \
      "$(median "$k.nftset.qps")" "$(median "$k.direct.qps")" "$(median "$k.gate.replies")" \
      "$(median "$k.gate.peak")" "$(median "$k.gate-true.peak")" "$(median "$k.gate-pfctl.peak")"
  done
  gate_servfail=$(awk '$1 ~ /^path\..*\.gate\.failures$/ { split($2, f, "/"); t += f[1] } END { print t + 0 }' "$results")
  goal() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN { if (v == "-") print "-"; else if ((op == ">=" && v + 0 >= t) || (op == "<=" && v + 0 <= t)) print "met"; else print "NOT met" }'; }
  fresh50=$(ratio "$(median path.fresh.50.gate.qps)" "$(median path.fresh.50.nftset.qps)")
  added1=$(minus "$(median path.fresh.1.gate.median)" "$(median path.fresh.1.direct.median)")
  repeated10=$(ratio "$(median path.repeated.10.gate.qps)" "$(median path.repeated.10.nftset.qps)")
  repeated50=$(ratio "$(median path.repeated.50.gate.qps)" "$(median path.repeated.50.nftset.qps)")
  echo
  echo "   goals: fresh at 50 >= 0.5 of nftset: $fresh50$(held_mark path.fresh.50.gate.withheld)" \
    "($(goal "$fresh50" 0.5 ">="));" \
    "fresh at 1 adds <= 10 ms: $added1 ms ($(goal "$added1" 10 "<="));" \
    "repeated at 10 and 50 >= 1.0: $repeated10$(held_mark path.repeated.10.gate.withheld)," \
    "$repeated50$(held_mark path.repeated.50.gate.withheld) ($(goal "$repeated10" 1 ">="), $(goal "$repeated50" 1 ">="));" \
    "no SERVFAIL from the gate: $gate_servfail ($(goal "$gate_servfail" 0 "<="))"
  [ "$failed_rows" -eq 0 ] || echo "   $failed_rows rows had failures (marked above)"
  [ "$held_rows" -eq 0 ] ||
    echo "   $held_rows rows were held by the gate's bound (marked above): a source past its hundred a second is" \
      "refused, and the gate counts 64 clients a second each on its own, the rest sharing one hundred"
  one=$(median path.one.50.gate.qps)
  echo "   one source at 50 outstanding: the gate answered $one a second, withheld $(total path.one.50.gate.withheld)" \
    "(expected: 100 a client a second); its set held $(awk '$1 == "path.one.published" { print $2 }' "$results" |
      paste -sd, -) (addresses published/answered, a run each)"
  awk '{ a += $1; m += $2 } END { printf "   of %d addresses the gate answered, %d were missing from its set after the run\n", a, m }' \
    "$work/coverage"
  echo
  cost_table nftset "${rows[@]/#/path }"
fi
if [[ " $sections " == *" 2 "* ]]; then
  echo
  vs_rows=()
  for scenario in refused aaaa forwarded; do for outstanding in 1 10 50; do vs_rows+=("vs $scenario $outstanding"); done; done
  cost_table dnsmasq "${vs_rows[@]}"
  echo
  echo "2. against dnsmasq (qps ratios; added-latency p99 ratio gate / dnsmasq-log; held: the gate withheld answers)"
  printf "%-10s %3s | %14s %12s | %16s\n" scenario q "gate/dnsmasq-log" "gate/dnsmasq" "added p99 ratio"
  for scenario in refused aaaa forwarded; do
    for outstanding in 1 10 50; do
      k=vs.$scenario.$outstanding
      added() {  # the server's p99 minus the upstream's own (forwarded only)
        if [ "$scenario" = forwarded ]; then minus "$(median "$k.$1.p99")" "$(median "$k.direct.p99")"
        else median "$k.$1.p99"; fi
      }
      printf "%-10s %3s | %16s %12s | %16s%s\n" "$scenario" "$outstanding" \
        "$(ratio "$(median "$k.gate.qps")" "$(median "$k.dnsmasq-log.qps")")" \
        "$(ratio "$(median "$k.gate.qps")" "$(median "$k.dnsmasq.qps")")" \
        "$(ratio "$(added gate)" "$(added dnsmasq-log)")" "$(held_mark "$k.gate.refused")"
    done
  done
fi
if [[ " $sections " == *" 3 "* ]]; then
  echo
  echo "3. published addresses (qps over the rate with 10; memory per address over a 40-byte entry;"
  echo "   held: the gate withheld forwarded answers, with this table or with 10)"
  printf "%9s | %9s | %8s %14s | %14s\n" addresses published refused forwarded "bytes/address"
  for size in 10 1000 "$largest"; do
    per=$(awk -v r="$(median "table.$size.rss")" -v r0="$(median "table.10.rss")" -v n="$size" \
      'BEGIN { if (n <= 10) print "-"; else printf "%.0f", (r - r0) * 1024 / (n - 10) }')
    printf "%9s | %9s | %8s %14s | %14s\n" "$size" "$(median "table.$size.published")" \
      "$(ratio "$(median "table.$size.refused")" "$(median "table.10.refused")")" \
      "$(ratio "$(median "table.$size.forwarded")" "$(median "table.10.forwarded")")$(held_mark "table.$size.forwarded.refused" table.10.forwarded.refused)" \
      "$([ "$per" = - ] && echo - || ratio "$per" 40)"
  done
fi
if [[ " $sections " == *" 4 "* ]]; then
  echo
  echo "4. allow-list suffixes (qps and start-up over those with 10; held: the gate withheld forwarded answers,"
  echo "   with these suffixes or with 10)"
  printf "%9s | %8s %14s | %8s\n" suffixes refused forwarded start-up
  for size in 10 1000 "$largest"; do
    printf "%9s | %8s %14s | %8s\n" "$size" \
      "$(ratio "$(median "suffixes.$size.refused")" "$(median "suffixes.10.refused")")" \
      "$(ratio "$(median "suffixes.$size.forwarded")" "$(median "suffixes.10.forwarded")")$(held_mark "suffixes.$size.forwarded.refused" suffixes.10.forwarded.refused)" \
      "$(ratio "$(median "suffixes.$size.startup")" "$(median "suffixes.10.startup")")"
  done
  # The goal for start-up is in seconds, so this one figure is a time.
  echo "   start-up (exec to start line) with $largest suffixes: $(median "suffixes.$largest.startup") s"
fi
if [ ${#compared[@]} -gt 0 ]; then
  # The ratio of two keys' values run by run (the nth value of each is the nth
  # repeat's): "min-max" of them.
  spread() {
    paste <(awk -v k="$1" '$1 == k { print $2 }' "$results") <(awk -v k="$2" '$1 == k { print $2 }' "$results") |
      awk -F'\t' '$1 != "" && $2 != "" && $2 > 0 { r = $1 / $2; if (n == 0 || r < lo) lo = r; if (n == 0 || r > hi) hi = r; n++ }
        END { if (n == 0) print "-"; else printf "%.2f-%.2f", lo, hi }'
  }
  compare_rows=()
  [[ " $sections " == *" 1 "* ]] && compare_rows+=("path fresh 1 nftset" "path fresh 10 nftset" "path fresh 50 nftset"
    "path repeated 1 nftset" "path repeated 10 nftset" "path repeated 50 nftset")
  if [[ " $sections " == *" 2 "* ]]; then
    for scenario in refused aaaa forwarded; do for outstanding in 1 10 50; do compare_rows+=("vs $scenario $outstanding dnsmasq"); done; done
  fi
  echo
  echo "Compared gates, in the same runs: each gate's rate over its row's anchor (median [the repeats' spread]),"
  echo "this tree's gate over each compared one, and each gate's CPU µs and context switches a reply (its own process)"
  for row in "${compare_rows[@]}"; do
    read -r prefix scenario outstanding anchor <<<"$row"
    k=$prefix.$scenario.$outstanding
    line=$(printf "%-9s %3s over %-7s | gate %s [%s]" "$scenario" "$outstanding" "$anchor" \
      "$(ratio "$(median "$k.gate.qps")" "$(median "$k.$anchor.qps")")" "$(spread "$k.gate.qps" "$k.$anchor.qps")")
    for server in "${compared[@]}"; do
      line+=$(printf " | %s %s [%s], gate/%s %s [%s]" "$server" "$(ratio "$(median "$k.$server.qps")" "$(median "$k.$anchor.qps")")" \
        "$(spread "$k.$server.qps" "$k.$anchor.qps")" "${server#gate@}" "$(ratio "$(median "$k.gate.qps")" "$(median "$k.$server.qps")")" \
        "$(spread "$k.gate.qps" "$k.$server.qps")")
    done
    echo "$line"
  done
  echo
  printf "%-9s %3s | %16s" names q "gate cpu/ctx"
  for server in "${compared[@]}"; do printf " | %16s" "$server"; done
  printf " | %16s\n" "anchor cpu/ctx"
  for row in "${compare_rows[@]}"; do
    read -r prefix scenario outstanding anchor <<<"$row"
    k=$prefix.$scenario.$outstanding
    printf "%-9s %3s | %16s" "$scenario" "$outstanding" "$(median "$k.gate.cpu")/$(median "$k.gate.switches")"
    for server in "${compared[@]}"; do printf " | %16s" "$(median "$k.$server.cpu")/$(median "$k.$server.switches")"; done
    printf " | %16s\n" "$(median "$k.$anchor.cpu")/$(median "$k.$anchor.switches")"
  done
fi
