#!/usr/bin/env bash
# Test-only: the main job's session, live, on the machine it runs on (as
# root), which must be one of its own: a private namespace with copies of
# the machine's root-owned folders (scripts/run.sh makes one where systemd
# cannot boot), or a container booted with systemd as PID 1
# (system-tests/testing/booted-systemd.sh). It makes the network (the phone in a
# namespace behind en5, the upstream behind en0) and puts the phone on a
# fixture USB tree; installs the console bundle of the build tree and, from
# it, the helper with the bundle's installer tool; drives a session of the
# built-in local-network profile with the bundle's session driver; checks
# that the phone gets its lease, that the session's processes are bounded to
# one processor's time (or its log says the machine cannot bound them), that
# a permitted name resolves and its
# server answers while another does not; ends the session; verifies
# recovery; exports the evidence, saves and verifies it; and removes the
# helper, checking that nothing of the installation is left. One progress
# line per step, and under it what was checked ("ok:" or "FAILED:" with what
# was expected) and measured. What it made on the machine goes when it ends,
# so that another run can follow on the same machine: the phone's and the
# upstream's namespaces with every process in them, en5 and en0, and its
# mounts.
#
#   live-session.sh --build TREE --scratch DIR --service-manager MANAGER
#                   [--ending ENDING] [--archives DIR] [--path-after SECONDS]
#                   [--hook PROGRAM]
#     --build TREE        the build tree, with its console bundle built
#     --scratch DIR       a folder root's alone, not below /tmp (nor is any
#                         folder above it a user's): the bundle is installed
#                         there, and the network's files go there
#     --service-manager   systemd: the machine's own (a booted systemd), whose
#                         systemctl the installer runs: the helper starts under
#                         its units as installed, with their hardening
#                         stand-in: helper/testing/systemctl-stand-in.sh
#                         mounted over /usr/bin/systemctl, which runs the
#                         installed units with systemd's socket activator (and
#                         applies none of their hardening)
#     --ending ENDING     how the session ends: safety (default), the phone's
#                         link-layer address changes and the helper's safety
#                         stop ends it; stop, a bounded capture of the
#                         phone's queries, then STOP_SESSION; or crash, the
#                         runtime is killed as a crash ends it, and
#                         RECOVER_CONTROLLED_PATH removes what it left
#     --archives DIR      where the evidence archive stays (default: the build tree)
#     --path-after SECONDS
#                         the path is checked (a capture, DNS, the packet
#                         filter, the status) only once the phone has been
#                         on en5 that long, as a neighbour that takes the
#                         interface (NetworkManager) acts on it later
#     --hook PROGRAM      run with one word at three points, each a failed
#                         check when it fails, its output shown: "phone" once
#                         the phone is on en5, "start" before PREFLIGHT, "end"
#                         after VERIFY_RECOVERY; with VESK_LIVE_DRIVER, the
#                         session driver (and its --socket option) to run.
#                         And at a fourth, "again", when PREFLIGHT is not
#                         ready, START_SESSION is not accepted or the session
#                         ends before its DHCP server runs, with what was
#                         refused in VESK_LIVE_REFUSAL: where it exits 0 (the
#                         hook found the refusal to be a neighbour's undoing
#                         of what it did at "start", and did that again, as
#                         an operator would), PREFLIGHT and START_SESSION
#                         run once more, 3 times at most; otherwise the
#                         refusal is checked as it came
#
# The queries the live-session benchmark times: VESK_LIVE_SESSION_QUERIES.
# Exit status: 0 when every check passed, 1 when one failed, 2 for a wrong
# command line.
set -euo pipefail
cd "$(dirname "$0")/../.."
label=com.tessaline.nodus.helper
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
build= base= manager= ending=safety archives= path_after=0 hook=
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --build|--scratch|--service-manager|--ending|--archives|--path-after|--hook)
      [ -n "${2:-}" ] || { echo "live-session.sh: $1 needs a value (see --help)" >&2; exit 2; }
      case $1 in
        --build) build=$2 ;; --scratch) base=$2 ;; --service-manager) manager=$2 ;;
        --ending) ending=$2 ;; --archives) archives=$2 ;; --path-after) path_after=$2 ;; --hook) hook=$2 ;;
      esac
      shift 2 ;;
    *) echo "live-session.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[ -n "$build" ] && [ -n "$base" ] || { echo "live-session.sh: --build and --scratch are needed (see --help)" >&2; exit 2; }
case $manager in systemd|stand-in) ;; *) echo "live-session.sh: --service-manager is systemd or stand-in" >&2; exit 2 ;; esac
case $ending in safety|stop|crash) ;; *) echo "live-session.sh: --ending is safety, stop or crash" >&2; exit 2 ;; esac
[[ "$path_after" =~ ^[0-9]+$ ]] || { echo "live-session.sh: --path-after takes a number of seconds" >&2; exit 2; }
[ -z "$hook" ] || [ -x "$hook" ] || { echo "live-session.sh: --hook $hook is not a program" >&2; exit 2; }
archives=${archives:-$build}
# It changes the network, the resolver file and more of the machine it runs
# on: only one whose /etc is a copy of its own, an overlay.
[ "$(stat -f -c %T /etc)" = overlayfs ] ||
  { echo "live-session.sh: /etc is this machine's own, not a copy: run it in a machine of its own (scripts/run.sh)" >&2; exit 2; }

started=$(date +%s.%N)
step=0 failures=0
total=13
[ "$ending" = stop ] && total=14
progress() { step=$((step + 1)); printf '[%2d/%d] %s\n' "$step" "$total" "$*"; }
result() { printf '        %s\n' "$*"; }
shown() { if [ -n "$1" ]; then echo "\"$1\""; else echo nothing; fi; }
# check DESCRIPTION EXPECTED ACTUAL: DESCRIPTION says what passing means,
# with the value it needs; a failure shows what was expected and what came.
check() {
  if [ "$2" = "$3" ]; then
    result "ok: $1"
  else
    result "FAILED: $1: expected $(shown "$2"), got $(shown "$3")"
    failures=$((failures + 1))
  fi
}
# A JSON list of texts as a sentence's list ("a, b"), or `none`.
listed() { sed 's/^[^[]*\[//; s/\]$//; s/","/, /g; s/"//g' | sed "s/^$/${1:-none}/"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
field() { grep -o "\"$1\":\"[^\"]*\"" | head -n 1 | sed 's/.*:"\(.*\)"/\1/' || true; }
number() { grep -o "\"$1\":[0-9]*" | head -n 1 | cut -d: -f2 || true; }
in_phone() { nsenter -t "$phone" -n sh -c "$1"; }
in_upstream() { nsenter -t "$upstream" -n sh -c "$1"; }
# Starts a process that holds a network namespace of its own and sets the
# variable named $1 to its id once it is in it: a loaded machine may take
# seconds to get it there, and a link moved to it before then would stay in
# this namespace. One that is not there in time ends the run, saying why.
holder() {
  unshare -n sleep infinity >/dev/null 2>&1 &
  local pid=$! deadline=$((SECONDS + 60)) why ended=0
  while [ ! -e "/proc/$pid/ns/net" ] || [ "/proc/$pid/ns/net" -ef "/proc/$$/ns/net" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || ended=$?
      why="it ended with status $ended"
    elif [ $SECONDS -ge $deadline ]; then
      why="it is still in this one after 60 s"
    else
      sleep 0.01; continue
    fi
    echo "live-session.sh: the process to hold the $1 namespace ($pid, unshare -n) has no network namespace of its own: $why" >&2
    exit 1
  done
  # The clean-up ends it with KILL: no job report of the shell's for that.
  disown "$pid"
  printf -v "$1" %s "$pid"
}
# A field of a process's /proc status.
status_field() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status" 2>/dev/null || true; }
sessions=/var/db/vesk-davurero/sessions
# The hook, at POINT; its output under the step, its failure a failed check.
hook() {
  [ -n "$hook" ] || return 0
  local output status=0
  output=$(VESK_LIVE_DRIVER="$bundle/Contents/MacOS/vesk-session-driver --socket=${socket:-}" "$hook" "$1" 2>&1) || status=$?
  [ -z "$output" ] || while IFS= read -r line; do result "$line"; done <<<"$output"
  check "the hook at \"$1\"" 0 "$status"
}
phone= upstream= bundle= socket= mounted_usb= mounted_systemctl=
# What it made goes, whatever ends it: every process in the two namespaces
# (the holders, the upstream's servers, the phone's DHCP client), the links,
# the mounts.
cleanup() {
  set +e
  local process holder
  for holder in $phone $upstream; do
    [ -e "/proc/$holder/ns/net" ] || continue
    for process in /proc/[0-9]*; do
      [ "$process/ns/net" -ef "/proc/$holder/ns/net" ] && [ "${process#/proc/}" != "$holder" ] &&
        kill -KILL "${process#/proc/}" 2>/dev/null
    done
    kill -KILL "$holder" 2>/dev/null
  done
  ip link del en5 2>/dev/null
  ip link del en0 2>/dev/null
  [ -z "$mounted_usb" ] || system-tests/testing/fixture-usb-tree.sh unmount "$base/usb" 2>/dev/null
  [ -z "$mounted_systemctl" ] || umount /usr/bin/systemctl 2>/dev/null
  return 0
}
trap cleanup EXIT

progress "network: the phone behind en5, the upstream behind en0 (resolvers 1.1.1.1 and 10.77.0.2, web servers 10.77.1.10 and 10.77.1.20)"
# A DHCP configuration that a session on the machine itself left is removed
# from this copy alone.
rm -f /etc/pf_tessaline_bootpd.plist
ip link set lo up
holder phone; holder upstream
ip link add en5 address 02:00:00:00:00:05 type veth peer name phone0
ip link set phone0 netns "$phone"; ip link set en5 up
ip link add en0 type veth peer name up0; ip link set up0 netns "$upstream"
ip address add 10.77.0.1/24 dev en0; ip link set en0 up; ip route add default via 10.77.0.2
# The private network 10/8 and the machine's resolver lie behind en0.
ip route add 10.0.0.0/8 via 10.77.0.2
rm -f /etc/resolv.conf; echo "nameserver 10.77.0.2" > /etc/resolv.conf
in_phone "ip link set lo up; ip link set phone0 up"
# The phone is plugged in once its link is up: a network manager sees it then.
phone_appeared=$(date +%s.%N)
in_upstream "ip link set lo up; ip link set up0 up; ip address add 10.77.0.2/24 dev up0; ip address add 1.1.1.1/32 dev lo;
             ip address add 10.77.1.10/32 dev lo; ip address add 10.77.1.20/32 dev lo"
mkdir -p "$base/web/permitted" "$base/web/other"
echo permitted > "$base/web/permitted/index.html"; echo other > "$base/web/other/index.html"
in_upstream "busybox httpd -p 10.77.1.10:80 -h $base/web/permitted; busybox httpd -p 10.77.1.20:80 -h $base/web/other"
in_upstream "dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces --listen-address=1.1.1.1 \
  --listen-address=10.77.0.2 --user=root --pid-file=$base/dnsmasq.pid --host-record=ppq.apple.com,10.77.1.10 \
  --host-record=public.test,198.51.100.20 --local-ttl=60"
result "the phone's and the upstream's network namespaces are held by processes $phone and $upstream"
hook phone

progress "console bundle and helper, installed: the helper, its units and the session runtime at their fixed paths"
bundle=$(scripts/install-bundle.sh --prefix "$base" --build "$build")
if [ "$manager" = stand-in ]; then
  # systemd is not the service manager here: systemctl is a stand-in that runs
  # the installed units with systemd's own socket activator.
  sed "s|@STATE@|$base/service-manager|" helper/testing/systemctl-stand-in.sh > "$base/systemctl"
  chmod 0755 "$base/systemctl"
  mount --bind "$base/systemctl" /usr/bin/systemctl
  mounted_systemctl=yes
fi
# The phone on the machine's USB: a fixture USB tree in sysfs's place, in
# this mount namespace only, where the installed ioreg reads it.
system-tests/testing/fixture-usb-tree.sh plug "$base/usb" en5
system-tests/testing/fixture-usb-tree.sh mount "$base/usb"
mounted_usb=yes
installed=$("$bundle/Contents/MacOS/vesk-helper-installer" bless "$label" 2>&1) && installed=installed
check "the bundle's installer tool, run as root, installed the helper" installed "$installed"
runtime=/usr/libexec/vesk-davurero/VeskRuntime
if [ "$manager" = systemd ]; then
  # The units systemd runs are those this tree ships, as they are: no
  # drop-in, no other file in their place.
  same=yes
  for unit in service socket; do
    cmp -s "helper/$label.$unit" "/etc/systemd/system/$label.$unit" || same=no
    [ -z "$(systemctl show -p DropInPaths --value "$label.$unit")" ] || same=no
    [ "$(systemctl show -p FragmentPath --value "$label.$unit")" = "/etc/systemd/system/$label.$unit" ] || same=no
  done
  check "systemd runs the units as shipped, with no drop-in" yes "$same"
fi
result "the bundle is $bundle, the helper /usr/libexec/$label, the runtime $runtime ($(find "$runtime" -type f | wc -l) files);" \
  "the USB devices: $(ls /sys/bus/usb/devices | paste -sd' ' -)"

if [ "$manager" = systemd ]; then
  progress "helper: started by systemd on the first connection, under its units as installed"
else
  progress "helper: started by the socket activator on the first connection, as its socket unit starts it"
fi
socket=$(sed -n 's/^ListenStream=//p' "/etc/systemd/system/$label.socket")
driver() { "$bundle/Contents/MacOS/vesk-session-driver" --socket="$socket" "$@" || true; }
lifecycle() { driver status | field lifecycle; }
check "the socket listens at $socket, where the unit says" yes "$([ -S "$socket" ] && echo yes || echo no)"
reply=$(driver status || true)
if [ "$manager" = systemd ]; then
  helper=$(systemctl show -p MainPID --value "$label.service" 2>/dev/null || true)
else
  helper=$(cat "$base/service-manager/$label.pid" 2>/dev/null || true)
fi
check "the helper runs as /usr/libexec/$label, the installed file, with no option" "/usr/libexec/$label" \
  "$(tr '\0' ' ' < "/proc/${helper:-0}/cmdline" 2>/dev/null | sed 's/ $//')"
if [ "$manager" = systemd ]; then
  # What of the unit's hardening a process shows: NoNewPrivileges, and the
  # system call filter of RestrictAddressFamilies.
  check "the helper runs under the unit's hardening (no new privileges, a system call filter)" "1 2" \
    "$(status_field "${helper:-0}" NoNewPrivs) $(status_field "${helper:-0}" Seccomp)"
fi
# The release helper: an option of a test machine ends it (status 64) before it does anything.
check "the installed helper refuses --tool-directory with exit status 64" 64 \
  "$(timeout 10 "/usr/libexec/$label" "--tool-directory=$base" >/dev/null 2>&1; echo $?)"

hook start
# PREFLIGHT, then START_SESSION, and, once accepted, until the runtime has
# started the DHCP server (after the gate, which a loaded machine may take
# many seconds to reach) or the session has ended. A refusal that the hook
# takes for a neighbour's doing, and puts right, is followed by another go.
again() {
  [ -n "$hook" ] || return 1
  local output status=0
  output=$(VESK_LIVE_REFUSAL="$1" VESK_LIVE_DRIVER="$bundle/Contents/MacOS/vesk-session-driver --socket=${socket:-}" \
    "$hook" again 2>&1) || status=$?
  [ -z "$output" ] || while IFS= read -r line; do result "again: $line"; done <<<"$output"
  return "$status"
}
progress "PREFLIGHT"
for try in 1 2 3 4; do
  preflight=$(driver preflight)
  ready=$(grep -o '"macReady":[a-z]*' <<<"$preflight" | head -n 1 | cut -d: -f2 || true)
  t0=$(date +%s.%N)
  reply=$(driver start local-network-rfc1918 en5)
  session=$(field sessionID <<<"$reply")
  refusal=
  if [ "$(field outcome <<<"$reply")" != ACCEPTED ]; then
    refusal="$(field message <<<"$reply") $(grep -o '"blockingReasons":\[[^]]*\]' <<<"$preflight" | listed)"
  else
    deadline=$((SECONDS + 120))
    until grep -q -E '^(dhcp_pid|phase=stopped|phase=manual_recovery_required)' "$sessions/${session:-none}/status" 2>/dev/null ||
          [ $SECONDS -ge $deadline ]; do
      sleep 0.1
    done
    # The runtime's reason follows its teardown.
    if grep -q -x 'phase=stopped' "$sessions/$session/status" 2>/dev/null && ! grep -q '^dhcp_pid=' "$sessions/$session/status"; then
      for _ in $(seq 100); do grep -q '^detail=' "$sessions/$session/status" && break; sleep 0.1; done
      refusal="the session ended at its start: $(sed -n 's/^detail=//p' "$sessions/$session/status" | tail -n 1)"
    fi
  fi
  [ -n "$refusal" ] || break
  result "try $try refused: $refusal"
  [ "$try" -lt 4 ] && again "$refusal" || break
done
check "PREFLIGHT completed" COMPLETED "$(field outcome <<<"$preflight")"
check "the Mac is ready (the phone on en5, Internet Sharing off)" true "$ready"
result "the helper says: $(field message <<<"$preflight")"
result "what blocks a session: $(grep -o '"blockingReasons":\[[^]]*\]' <<<"$preflight" | listed nothing)"

progress "START_SESSION with the built-in local-network profile on en5"
check "START_SESSION accepted" ACCEPTED "$(field outcome <<<"$reply")"
result "the session is $session; the helper says: $(field message <<<"$reply")"

progress "DHCP: the phone takes its address"
printf '#!/bin/sh\ncase "$1" in bound|renew) ip address flush dev "$interface"; ip address add "$ip/${mask:-24}" dev "$interface"
  ip route replace default via "$router" dev "$interface"; printf "%%s %%s %%s\\n" "$ip" "$router" "$dns" > %s/lease ;; esac\n' \
  "$base" > "$base/udhcpc.sh"; chmod 0755 "$base/udhcpc.sh"
# The phone asks once the server's process is there (or the session has
# ended), then for as long as the runtime waits for its lease, each bounded
# by a deadline rather than a count of tries.
in_phone "timeout 120 udhcpc -i phone0 -f -q -n -t 1000 -T 1 -s $base/udhcpc.sh >$base/udhcpc.log 2>&1" || true
read -r address router resolver < "$base/lease" || true
check "the lease names the gateway, 192.168.2.1, as router and resolver" "192.168.2.1 192.168.2.1" "${router:-} ${resolver:-}"
deadline=$((SECONDS + 30))
until [ "$(lifecycle)" = ACTIVE ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
t1=$(date +%s.%N)
check "the session is active" ACTIVE "$(lifecycle)"
# The DHCP server's rights, as it runs: CAP_NET_ADMIN and CAP_NET_RAW alone
# (3000), of a user namespace of its own, with no way to gain more.
dhcp=$(sed -n 's/^dhcp_pid=//p' "$sessions/${session:-none}/status" 2>/dev/null | tail -n 1)
rights=
for set in CapInh CapPrm CapEff CapBnd CapAmb; do rights+="$(status_field "${dhcp:-0}" "$set") "; done
rights+="$(status_field "${dhcp:-0}" NoNewPrivs)"
[ "$(readlink "/proc/${dhcp:-0}/ns/user" 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ] && rights+=" own-user-namespace"
check "the DHCP server has CAP_NET_ADMIN and CAP_NET_RAW of its own user namespace, no more" \
  "0000000000003000 0000000000003000 0000000000003000 0000000000003000 0000000000003000 1 own-user-namespace" "$rights"
# Every process of the session shares one processor's time at most, where
# the machine offers the session's group the cpu controller; where it does
# not, the session's log says that it runs without the bound.
group=$(sed -n 's/^control_group=//p' "$sessions/${session:-none}/status" 2>/dev/null | tail -n 1)
if [ -n "$group" ] && [ -e "$group/cpu.max" ]; then
  check "the session's processes share at most one processor's time" "100000 100000" "$(cat "$group/cpu.max")"
elif grep -q 'run without a bound on their processor time' "$sessions/${session:-none}/runtime.log" 2>/dev/null; then
  result "warning: the session's processes run without a bound on their processor time: this machine gives" \
    "the session's control group no cpu controller (the session's log says so)"
else
  check "the session's processes are bounded in processor time, or its log says they are not" yes no
fi
result "the phone's address is ${address:-none}; start to active took $(seconds "$t0" "$t1") s"
if [ "$path_after" -gt 0 ]; then
  wait=$(awk -v since="$phone_appeared" -v now="$(date +%s.%N)" -v after="$path_after" \
    'BEGIN { w = since + after - now; printf "%.2f", (w > 0 ? w : 0) }')
  result "the path is checked $path_after s after the phone appeared: $wait s from now"
  sleep "$wait"
  check "the session is still active" ACTIVE "$(lifecycle)"
fi

if [ "$ending" = stop ]; then
  progress "CAPTURE: a bounded capture of the phone's packets on en5"
  reply=$(driver capture "${session:-none}")
  check "CAPTURE accepted" ACCEPTED "$(field outcome <<<"$reply")"
  # tcpdump writes its file once it has opened the interface.
  for _ in $(seq 200); do [ -e "$sessions/$session/downstream-capture.pcap" ] && break; sleep 0.05; done
  check "tcpdump writes the session's capture" yes "$([ -e "$sessions/$session/downstream-capture.pcap" ] && echo yes || echo no)"
fi

progress "DNS through the gate"
check "ppq.apple.com resolves to 10.77.1.10 through the gate" 10.77.1.10 "$(in_phone "dig +time=5 +tries=1 +short @192.168.2.1 ppq.apple.com A")"
check "public.test (a public answer) is not passed on: the gate answers SERVFAIL" SERVFAIL \
  "$(in_phone "dig +time=5 +tries=1 @192.168.2.1 public.test A" | sed -n 's/.*status: \([A-Z]*\).*/\1/p')"
tables=$(driver status | grep -o '"allowedServiceAddresses":\[[^]]*\]' | listed || true)
check "the table of permitted addresses holds 10.77.1.10 alone" 10.77.1.10 "$tables"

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
check "10.77.1.10 is reached and answers" permitted "$(in_phone "curl -s -m 5 http://10.77.1.10/" || true)"
check "10.77.1.20 is not reached" "" "$(in_phone "curl -s -m 5 http://10.77.1.20/" || true)"

progress "STATUS"
reply=$(driver status)
check "the session is active" ACTIVE "$(field lifecycle <<<"$reply")"
result "the DNS decisions so far: $(grep -o '"decision":"[a-z]*"' <<<"$reply" | sed 's/.*:"\(.*\)"/\1/' | sort | uniq -c |
  awk '{ printf "%s%d %s", (NR > 1 ? ", " : ""), $1, $2 }')"

if [ "$ending" = crash ]; then
  progress "a crash: the runtime is killed, then RECOVER_CONTROLLED_PATH"
  runtime=$(sed -n 's/^runtime_pid=//p' "$sessions/${session:-none}/status" 2>/dev/null | tail -n 1)
  kill -KILL "${runtime:-none}" 2>/dev/null || true
  # Ended once it is gone or a zombie that the helper has yet to reap.
  running() { sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/${runtime:-0}/status" 2>/dev/null | grep -qv Z; }
  for _ in $(seq 100); do running || break; sleep 0.1; done
  t2=$(date +%s.%N)
  check "the runtime ended without its teardown" "" "$(running && echo running || true)"
  reply=$(driver recover "${session:-none}")
  check "RECOVER_CONTROLLED_PATH completed" COMPLETED "$(field outcome <<<"$reply")"
  result "the helper says: $(field message <<<"$reply")"
elif [ "$ending" = safety ]; then
  progress "a different device on en5: its link-layer address changes"
  ip link set en5 address 02:00:00:00:00:77
  t2=$(date +%s.%N)
  # The first status read that sees the change stops the session: the
  # driver's, or the helper's own watch a moment before; the runtime log
  # says which violation it was.
  violation=
  for _ in $(seq 200); do
    violation=$(sed -n 's/.*terminating the runtime for a safety violation: //p' "$sessions/${session:-none}/runtime.log" 2>/dev/null |
                head -n 1)
    [ -n "$violation" ] && break
    driver status >/dev/null
    sleep 0.1
  done
  if [ -n "$violation" ]; then result "the safety stop: $violation"; else check "the safety stop" "a violation in the runtime log" ""; fi
else
  progress "STOP_SESSION"
  t2=$(date +%s.%N)
  reply=$(driver stop "${session:-none}")
  check "STOP_SESSION completed: the session stopped, its teardown verified" COMPLETED "$(field outcome <<<"$reply")"
  packets=$(number packetCount <<<"$reply")
  check "the capture ended with the stop and holds the phone's queries" yes "$([ "${packets:-0}" -ge 2 ] && echo yes || echo no)"
  result "the helper says: $(field message <<<"$reply")"
  result "the capture holds ${packets:-no} packets"
fi

progress "VERIFY_RECOVERY"
for _ in $(seq 400); do
  reply=$(driver verify-recovery "${session:-none}")
  [ "$(field outcome <<<"$reply")" != BLOCKED ] && break
  sleep 0.1
done
t3=$(date +%s.%N)
check "VERIFY_RECOVERY completed" COMPLETED "$(field outcome <<<"$reply")"
result "the helper says: $(field message <<<"$reply")"
result "stop to verified took $(seconds "$t2" "$t3") s"
hook end

progress "EXPORT_EVIDENCE, read back in blocks and verified"
archive=$archives/vesk-live-session-evidence-$session.tar.gz
reply=$(driver export "${session:-none}" "$archive") || true
check "the archive verified" yes "$(sed -n 's/^verified=//p' <<<"$reply")"
result "the archive holds $(tar -tzf "$archive" 2>/dev/null | paste -sd' ' -)"

progress "Remove helper: stopped, its files and runtime gone, the evidence kept"
removed=$("$bundle/Contents/MacOS/vesk-helper-installer" remove "$label" 2>&1) && removed=removed
check "the bundle's installer tool removed the helper" removed "$removed"
left=$(ls -d "/usr/libexec/$label" /usr/libexec/vesk-davurero "/etc/systemd/system/$label".* "$socket" 2>/dev/null || true)
if [ "$manager" = systemd ]; then
  # Nor is a unit or a control group of the helper's left to systemd.
  for unit in service socket; do
    state=$(systemctl show -p LoadState -p ActiveState --value "$label.$unit" | paste -sd' ' -)
    [ "$state" = "not-found inactive" ] || left+=" $label.$unit ($state)"
  done
  left+=$(find /sys/fs/cgroup -name "$label.service" -printf ' %p' 2>/dev/null || true)
fi
check "nothing of the installation is left" "" "$left"
check "the session's evidence stays" yes "$([ -d "$sessions/${session:-none}" ] && echo yes || echo no)"
echo
echo "Evidence archive: $archive"
echo "Verification: $(sed -n 's/^verified=//p' <<<"$reply")"
printf 'Took %s s; %d check(s) failed.\n' "$(seconds "$started" "$(date +%s.%N)")" "$failures"
[ "$failures" = 0 ] && exit 0
# What the helper and the runtime wrote of the session, for the failed checks.
if [ -n "${session:-}" ] && [ -f "$sessions/$session/runtime.log" ]; then
  echo "---- the session's runtime log ($sessions/$session/runtime.log)"
  cat "$sessions/$session/runtime.log"
fi
exit 1
