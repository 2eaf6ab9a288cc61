#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds the system and runs its main job.
#
#   scripts/run.sh                 a session's DNS path on loopback: a local resolver
#                                  upstream, the restricted DNS gate in front of it,
#                                  a permitted and a refused query, the gate's decision
#                                  log and the published PF table
#   scripts/run.sh -- <options>    the restricted DNS gate itself with these options
#
# Of the three programs, the DNS gate is the one built so far. This machine has no
# packet filter, so the demonstration publishes to a recording stand-in of pfctl.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh gcc
gate=build/gcc/dns-gate/vesk-restricted-dns-gate

if [ "${1:-}" = "--" ]; then
  shift
  exec "$gate" "$@"
fi

if ! command -v dig >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends bind9-dnsutils >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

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
pids+=($!)

for _ in $(seq 1 50); do
  grep -q "event=start" "$work/dns.log" 2>/dev/null && break
  sleep 0.1
done

echo "== permitted name: ppq.apple.com"
dig +time=2 +tries=1 @127.0.0.2 -p "$port" ppq.apple.com A | grep -E 'status|IN[[:space:]]+A' || true
echo "== name outside the policy: example.org"
dig +time=2 +tries=1 @127.0.0.2 -p "$port" example.org A | grep -E 'status' || true
echo "== the gate's decision log"
cat "$work/dns.log"
echo "== PF table vesk_downstream_allowed_v4 as published"
cat "$work/pf/"*vesk_downstream_allowed_v4* 2>/dev/null || echo "(empty)"
