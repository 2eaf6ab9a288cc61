#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds the system and demonstrates a
# session's DNS path.
#
#   scripts/dns-path-demo.sh                 a session's DNS path on loopback: a local resolver
#                                            upstream, the restricted DNS gate in front
#                                            of it, a permitted and a refused query, the
#                                            gate's decision log and the published PF
#                                            table, each step checked; exits non-zero
#                                            when one fails
#   scripts/dns-path-demo.sh -- <options>    the restricted DNS gate itself with these options
#                                            (scripts/dns-path-demo.sh -- --help lists them)
#
# The gate runs here by itself, on loopback: no helper, no phone, no namespace
# (the live session of all three programs is scripts/run.sh). This machine has
# no packet filter, so the demonstration publishes to a recording stand-in of
# pfctl. The set-up's and the build's output goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }

case ${1-} in
  -h|--help) usage; exit 0 ;;
  --) shift; gate_options=true ;;
  "") [ $# -eq 0 ] || { echo "scripts/dns-path-demo.sh: unknown argument: '' (none, or -- and the gate's options, would do; see --help)" >&2; exit 2; }
      gate_options=false ;;
  *) echo "scripts/dns-path-demo.sh: unknown argument: $1 (none, or -- and the gate's options, would do; see --help)" >&2; exit 2 ;;
esac
. scripts/interrupt.sh scripts/dns-path-demo.sh
scripts/setup.sh gcc >&2
gate=build/gcc/dns-gate/vesk-restricted-dns-gate

if [ "$gate_options" = true ]; then
  exec "$gate" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
interrupt_cleanup=cleanup
interrupt_removes "the resolver, the gate and their scratch folder $work"

failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
show_errors() {
  if [ -s "$work/gate.err" ]; then
    echo "== the gate's standard error"
    cat "$work/gate.err"
  fi
  if [ -s "$work/dnsmasq.err" ]; then
    echo "== dnsmasq's standard error"
    cat "$work/dnsmasq.err"
  fi
}

# Loopback only: the resolver on 127.0.0.1, the gate on 127.0.0.2.
port=$((20000 + RANDOM % 20000))
/usr/sbin/dnsmasq --no-daemon --port="$port" --listen-address=127.0.0.1 --bind-interfaces \
  --no-resolv --no-hosts --conf-file=/dev/null --pid-file= --local-ttl=600 \
  --address=/ppq.apple.com/17.253.144.10 --address=/example.org/203.0.113.7 2>"$work/dnsmasq.err" &
pids+=($!)

mkdir -p "$work/pf"
VESK_FAKE_PFCTL_DIR="$work/pf" "$gate" \
  --listen-address 127.0.0.2 --listen-port "$port" \
  --upstream-address 127.0.0.1 --upstream-port "$port" \
  --pfctl "$PWD/build/gcc/dns-gate/testing/vesk-fake-pfctl" \
  --table vesk_downstream_allowed_v4 --pf-anchor com.apple/vesk \
  --policy-id demo --allow ppq.apple.com --max-ttl 60 --log "$work/dns.log" 2>"$work/gate.err" &
gate_pid=$!
pids+=("$gate_pid")

for _ in $(seq 1 50); do
  grep -q "event=start" "$work/dns.log" 2>/dev/null && break
  kill -0 "$gate_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "event=start" "$work/dns.log" 2>/dev/null; then
  fail "the gate did not start"
  show_errors
  exit 1
fi
pass "the gate serves on 127.0.0.2:$port"

# One query through the gate; its status and A records on standard output.
ask() {
  dig +time=2 +tries=1 +noall +comments +answer @127.0.0.2 -p "$port" "$1" A 2>&1 |
    grep -E 'status:|IN[[:space:]]+A[[:space:]]' || true
}

echo "== permitted name: ppq.apple.com"
permitted=$(ask ppq.apple.com)
echo "$permitted"
if grep -q 'status: NOERROR' <<<"$permitted" && grep -qE 'IN[[:space:]]+A[[:space:]]+17\.253\.144\.10$' <<<"$permitted"; then
  pass "ppq.apple.com is answered with 17.253.144.10"
else
  fail "ppq.apple.com is not answered with 17.253.144.10"
fi

echo "== name outside the policy: example.org"
refused=$(ask example.org)
echo "$refused"
if grep -q 'status: REFUSED' <<<"$refused" && ! grep -qE 'IN[[:space:]]+A[[:space:]]' <<<"$refused"; then
  pass "example.org is refused"
else
  fail "example.org is not refused"
fi

echo "== the gate's decision log"
cat "$work/dns.log"
if grep -q 'qname=ppq.apple.com qtype=A action=allowed addresses=17.253.144.10 ' "$work/dns.log" &&
   grep -q 'qname=example.org qtype=1 action=refused' "$work/dns.log"; then
  pass "the log records both decisions"
else
  fail "the log lacks a decision"
fi

echo "== PF table vesk_downstream_allowed_v4 as published"
table="$work/pf/table-com.apple_vesk-vesk_downstream_allowed_v4"
if [ -s "$table" ]; then cat "$table"; else echo "(empty)"; fi
if [ "$(cat "$table" 2>/dev/null)" = "17.253.144.10" ]; then
  pass "the table holds exactly the permitted address"
else
  fail "the table does not hold exactly 17.253.144.10"
fi

if ! kill -0 "$gate_pid" 2>/dev/null; then
  fail "the gate has ended"
fi
# What the gate and the resolver said is shown to explain a failure; when
# every step passed, it is their start-up chatter and stays out of the way.
if [ "$failures" -gt 0 ]; then
  show_errors
  echo "$failures step(s) failed"
  exit 1
fi
echo "all steps passed"
