#!/usr/bin/env bash
# The main job, live, on one Debian 12 machine (as root): sets up and builds,
# then runs a controlled session for a phone (a namespace behind en5, on a
# fixture USB tree) through the product as
# it is installed: the console bundle that the build assembled, installed
# root-owned; the helper installed from it by its installer tool (the
# helper, its systemd units and the whole session runtime at their fixed
# paths) and started as its socket unit starts it, by systemd's socket
# activator on the first connection; the session driven by the session
# driver (the console's helper client) from the bundle. The phone
# takes its address by DHCP, resolves through the DNS
# gate, reaches only the server the gate let through; changing its
# link-layer address triggers the safety stop; recovery is verified, the
# evidence exported and verified, and the helper removed.
#
#   scripts/run.sh                sets up and builds build/gcc, then runs the
#                                 session: one progress line per step; ends
#                                 with the evidence archive's path and its
#                                 verification; exits 0 when every step did
#                                 what it should
#   scripts/run.sh --built TREE   the same session from a tree already built
#                                 (its console bundle included), without the
#                                 set-up (the live-session benchmark's)
#
# Everything runs inside a private network, PID and mount namespace: every
# process and interface it made ends with it, also on Ctrl-C, nothing
# reaches a real network, and the installation fills private copies of the
# machine's root-owned folders (/etc, /usr/libexec, /var and /run), never the
# machine's own. The dry run is scripts/dry-run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
label=com.tessaline.nodus.helper

if [ -z "${VESK_LIVE_SESSION_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "scripts/run.sh needs root" >&2; exit 1; }
  if [ "${1:-}" = --built ]; then
    tree=$(realpath "${2:?scripts/run.sh --built TREE}")
    [ -d "$tree/VeskDivezerava.app" ] || { echo "$tree holds no console bundle (vesk-console-bundle)" >&2; exit 2; }
  else
    scripts/setup.sh gcc
    ninja -C build/gcc vesk-console-bundle >/dev/null
    tree=$root/build/gcc
  fi
  base=$(mktemp -d /run/vesk-live-session-XXXXXX)
  chmod 755 "$base"
  # Where the scratch folder waits while the namespace's own /run is mounted.
  hold=$(mktemp -d /tmp/vesk-live-session-hold-XXXXXX)
  # What the namespace cannot take with it: the two folders.
  cleanup() { rm -rf "$base"; rmdir "$hold" 2>/dev/null || true; }
  trap cleanup EXIT
  # The namespaces' first process is killed when unshare ends (--kill-child),
  # and every process of the PID namespace with it; on Ctrl-C or a TERM this
  # shell kills unshare at once (it ignores INT and TERM while its child runs)
  # rather than waiting for the session to finish.
  status=0
  VESK_LIVE_SESSION_INSIDE="$base" VESK_LIVE_SESSION_HOLD="$hold" VESK_LIVE_SESSION_TREE="$tree" \
    unshare -n -p -m -f --mount-proc --kill-child "$0" &
  inner=$!
  trap 'kill -KILL "$inner" 2>/dev/null; wait "$inner" 2>/dev/null; exit 130' INT TERM
  wait "$inner" || status=$?
  exit "$status"
fi

base=$VESK_LIVE_SESSION_INSIDE
build=$VESK_LIVE_SESSION_TREE
started=$(date +%s.%N)
step=0 total=13 failures=0
progress() { step=$((step + 1)); printf '[%2d/%d] %s\n' "$step" "$total" "$*"; }
result() { printf '        %s\n' "$*"; }
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then result "ok: $1 ($3)"; else result "FAILED: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
field() { grep -o "\"$1\":\"[^\"]*\"" | head -n 1 | sed 's/.*:"\(.*\)"/\1/' || true; }
in_phone() { nsenter -t "$phone" -n sh -c "$1"; }
in_upstream() { nsenter -t "$upstream" -n sh -c "$1"; }
holder() {
  unshare -n sleep infinity >/dev/null 2>&1 &
  local pid=$! here
  here=$(readlink /proc/self/ns/net)
  for _ in $(seq 200); do
    [ "$(readlink /proc/$pid/ns/net 2>/dev/null)" != "$here" ] && break
    sleep 0.01
  done
  echo "$pid"
}

# The machine's root-owned folders as this namespace sees them: /etc,
# /usr/libexec and /var through overlays whose changes stay in the scratch
# folder, and a /run of its own (where the helper's socket goes), into which
# the scratch folder moves.
for folder in etc usr/libexec var; do
  layer=$base/private/${folder//\//-}
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=/$folder,upperdir=$layer/upper,workdir=$layer/work" "/$folder"
done
# A DHCP configuration that a session on the machine itself left is removed
# from this copy alone.
rm -f /etc/pf_tessaline_bootpd.plist
mount --bind "$base" "$VESK_LIVE_SESSION_HOLD"
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p "$base"
mount --move "$VESK_LIVE_SESSION_HOLD" "$base"

progress "network: the phone behind en5, the upstream behind en0 (resolvers 1.1.1.1 and 10.77.0.2, web servers 10.77.1.10 and 10.77.1.20)"
ip link set lo up
phone=$(holder) upstream=$(holder)
ip link add en5 address 02:00:00:00:00:05 type veth peer name phone0
ip link set phone0 netns "$phone"; ip link set en5 up
ip link add en0 type veth peer name up0; ip link set up0 netns "$upstream"
ip address add 10.77.0.1/24 dev en0; ip link set en0 up; ip route add default via 10.77.0.2
# The private network 10/8 and the machine's resolver lie behind en0.
ip route add 10.0.0.0/8 via 10.77.0.2
rm -f /etc/resolv.conf; echo "nameserver 10.77.0.2" > /etc/resolv.conf
in_phone "ip link set lo up; ip link set phone0 up"
in_upstream "ip link set lo up; ip link set up0 up; ip address add 10.77.0.2/24 dev up0; ip address add 1.1.1.1/32 dev lo;
             ip address add 10.77.1.10/32 dev lo; ip address add 10.77.1.20/32 dev lo"
mkdir -p "$base/web/permitted" "$base/web/other"
echo permitted > "$base/web/permitted/index.html"; echo other > "$base/web/other/index.html"
in_upstream "busybox httpd -p 10.77.1.10:80 -h $base/web/permitted; busybox httpd -p 10.77.1.20:80 -h $base/web/other"
in_upstream "dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces --listen-address=1.1.1.1 \
  --listen-address=10.77.0.2 --user=root --pid-file=$base/dnsmasq.pid --host-record=ppq.apple.com,10.77.1.10 \
  --host-record=public.test,198.51.100.20 --local-ttl=60"
result "phone namespace $phone, upstream namespace $upstream"

progress "console bundle and helper, installed: the helper, its units and the session runtime at their fixed paths"
bundle=$(scripts/install-bundle.sh --prefix "$base" --build "$build")
# systemd is not the service manager here: systemctl is a stand-in that runs
# the installed units with systemd's own socket activator.
sed "s|@STATE@|$base/service-manager|" helper/testing/systemctl-stand-in.sh > "$base/systemctl"
chmod 0755 "$base/systemctl"
mount --bind "$base/systemctl" /usr/bin/systemctl
installed=$("$bundle/Contents/MacOS/vesk-helper-installer" bless "$label" 2>&1) && installed=installed
check "Install helper (the bundle's installer tool, as root)" installed "$installed"
runtime=/usr/libexec/vesk-davurero/VeskRuntime
# The phone on the machine's USB: a fixture USB tree in sysfs's place, in
# this mount namespace only, where the installed ioreg reads it.
tools/linux-standins/testing/fixture-usb-tree.sh plug "$base/usb" en5
tools/linux-standins/testing/fixture-usb-tree.sh mount "$base/usb"
result "bundle $bundle; helper /usr/libexec/$label; runtime $runtime ($(find "$runtime" -type f | wc -l) files);" \
  "the phone on USB: $(ls /sys/bus/usb/devices | paste -sd' ' -)"

progress "helper: started by the socket activator on the first connection, as its socket unit starts it"
socket=$(sed -n 's/^ListenStream=//p' "/etc/systemd/system/$label.socket")
driver() { "$bundle/Contents/MacOS/vesk-session-driver" --socket="$socket" "$@" || true; }
lifecycle() { driver status | field lifecycle; }
check "the socket listens where the unit says" yes "$([ -S "$socket" ] && echo yes || echo no)"
reply=$(driver status || true)
helper=$(cat "$base/service-manager/$label.pid" 2>/dev/null || true)
check "the helper runs the installed file, with no option" "/usr/libexec/$label" \
  "$(tr '\0' ' ' < "/proc/${helper:-0}/cmdline" 2>/dev/null | sed 's/ $//')"
# The release helper: an option of a test machine ends it (status 64) before it does anything.
check "the installed helper refuses --tool-directory" 64 \
  "$(timeout 10 "/usr/libexec/$label" "--tool-directory=$base" >/dev/null 2>&1; echo $?)"

progress "PREFLIGHT"
reply=$(driver preflight)
check "preflight answered" COMPLETED "$(field outcome <<<"$reply")"
check "the Mac is ready (the phone on en5, Internet Sharing off)" true \
  "$(grep -o '"macReady":[a-z]*' <<<"$reply" | head -n 1 | cut -d: -f2 || true)"
result "$(field message <<<"$reply"); $(grep -o '"blockingReasons":\[[^]]*\]' <<<"$reply" || true)"

progress "START_SESSION with the built-in local-network profile on en5"
t0=$(date +%s.%N)
reply=$(driver start local-network-rfc1918 en5)
check "session accepted" ACCEPTED "$(field outcome <<<"$reply")"
session=$(field sessionID <<<"$reply")
result "session $session: $(field message <<<"$reply")"

progress "DHCP: the phone takes its address"
printf '#!/bin/sh\ncase "$1" in bound|renew) ip address flush dev "$interface"; ip address add "$ip/${mask:-24}" dev "$interface"
  ip route replace default via "$router" dev "$interface"; printf "%%s %%s %%s\\n" "$ip" "$router" "$dns" > %s/lease ;; esac\n' \
  "$base" > "$base/udhcpc.sh"; chmod 0755 "$base/udhcpc.sh"
in_phone "udhcpc -i phone0 -f -q -n -t 15 -T 1 -s $base/udhcpc.sh >$base/udhcpc.log 2>&1" || true
read -r address router resolver < "$base/lease" || true
check "router and resolver are the gateway" "192.168.2.1 192.168.2.1" "${router:-} ${resolver:-}"
for _ in $(seq 100); do [ "$(lifecycle)" = ACTIVE ] && break; sleep 0.1; done
t1=$(date +%s.%N)
check "session active" ACTIVE "$(lifecycle)"
result "phone address ${address:-none}; start to active $(seconds "$t0" "$t1") s"

progress "DNS through the gate"
check "ppq.apple.com resolves" 10.77.1.10 "$(in_phone "dig +time=5 +tries=1 +short @192.168.2.1 ppq.apple.com A")"
check "public.test (a public answer) is not passed on" SERVFAIL \
  "$(in_phone "dig +time=5 +tries=1 @192.168.2.1 public.test A" | sed -n 's/.*status: \([A-Z]*\).*/\1/p')"
tables=$(driver status | grep -o '"allowedServiceAddresses":\[[^]]*\]' || true)
check "the permitted address is in the table" '"allowedServiceAddresses":["10.77.1.10"]' "$tables"

if [ -n "${VESK_LIVE_SESSION_QUERIES:-}" ]; then
  # The benchmark's figure: the same query answered through the gate for the
  # phone and directly by the upstream resolver, each timed as one batch of
  # queries asked one after the other by a single dig.
  n=$VESK_LIVE_SESSION_QUERIES
  for _ in $(seq "$n"); do echo "ppq.apple.com A"; done > "$base/queries"
  timed='s=$(date +%s%N); dig +time=5 +tries=1 +short @RESOLVER -f '$base/queries' >/dev/null; echo $(( ($(date +%s%N) - s) / '$n' / 1000 ))'
  through=$(in_phone "${timed//RESOLVER/192.168.2.1}")
  direct=$(sh -c "${timed//RESOLVER/10.77.0.2}")
  result "DNS latency per query over $n queries: through the gate ${through} us, direct to the upstream ${direct} us, added $((through - direct)) us"
fi

progress "the packet filter: the permitted server and no other, also by address"
check "10.77.1.10 reached" permitted "$(in_phone "curl -s -m 5 http://10.77.1.10/" || true)"
check "10.77.1.20 unreachable" "" "$(in_phone "curl -s -m 5 http://10.77.1.20/" || true)"

progress "STATUS"
reply=$(driver status)
check "session active" ACTIVE "$(field lifecycle <<<"$reply")"
result "DNS decisions: $(grep -o '"decision":"[a-z]*"' <<<"$reply" | sort | uniq -c | tr -s ' ' | paste -sd, -)"

progress "a different device on en5: its link-layer address changes"
ip link set en5 address 02:00:00:00:00:77
t2=$(date +%s.%N)
result "$(driver status | field message)"

progress "VERIFY_RECOVERY"
for _ in $(seq 400); do
  reply=$(driver verify-recovery "$session")
  [ "$(field outcome <<<"$reply")" != BLOCKED ] && break
  sleep 0.1
done
t3=$(date +%s.%N)
check "recovery verified" COMPLETED "$(field outcome <<<"$reply")"
result "$(field message <<<"$reply"); stop to verified $(seconds "$t2" "$t3") s"

progress "EXPORT_EVIDENCE, read back in blocks and verified"
archive=$build/vesk-live-session-evidence-$session.tar.gz
reply=$(driver export "$session" "$archive") || true
check "archive verified" yes "$(sed -n 's/^verified=//p' <<<"$reply")"
result "tar lists: $(tar -tzf "$archive" 2>/dev/null | paste -sd' ' -)"

progress "Remove helper: stopped, its files and runtime gone, the evidence kept"
removed=$("$bundle/Contents/MacOS/vesk-helper-installer" remove "$label" 2>&1) && removed=removed
check "Remove helper" removed "$removed"
left=$(ls -d "/usr/libexec/$label" /usr/libexec/vesk-davurero "/etc/systemd/system/$label".* "$socket" 2>/dev/null || true)
check "nothing of the installation is left" "" "$left"
check "the session's evidence stays" yes "$([ -d "/var/db/vesk-davurero/sessions/${session:-none}" ] && echo yes || echo no)"
echo
echo "Evidence archive: $archive"
echo "Verification: $(sed -n 's/^verified=//p' <<<"$reply")"
printf 'Took %s s; %d check(s) failed.\n' "$(seconds "$started" "$(date +%s.%N)")" "$failures"
[ "$failures" = 0 ]
