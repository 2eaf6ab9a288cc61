#!/usr/bin/env bash
# A whole session under the helper's units as installed, with the hardening
# a real systemd applies: this machine's root booted with systemd as PID 1
# in a container (system-tests/testing/booted-systemd.sh), in which the console
# bundle of the build tree is installed and, from it, the helper by the
# bundle's installer tool, whose systemctl is systemd's; the units are this
# tree's, with no drop-in. Through the socket that systemd owns: preflight,
# start, the phone's lease (the DHCP server with CAP_NET_ADMIN and
# CAP_NET_RAW of its own user namespace alone), a permitted name and its
# server reached and another server not, a capture, the stop, recovery
# verified, the evidence exported and verified, and Remove helper with
# nothing left, the socket file included (system-tests/testing/live-session.sh
# --ending stop). The helper's journal is shown when a step fails. Nothing
# of the container is left afterwards: no process, mount, control group or
# folder of it.
#
#   SystemdSession_test.sh BUILD-TREE
#
# Exit status: 0 when it passed, 1 when it failed, 77 when this machine
# cannot run it (what is missing is printed).
set -uo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:?usage: SystemdSession_test.sh BUILD-TREE}")
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "it needs root"
why=$("$source/system-tests/testing/booted-systemd.sh" check) || skip "$why"
for tool in nft dnsmasq udhcpc busybox dig curl tcpdump nsenter; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$build/VeskDivezerava.app/Contents/MacOS/vesk-session-driver" ] || skip "$build holds no console bundle"

scratch=$(mktemp -d /run/vesk-systemd-session-XXXXXX)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
VESK_BOOTED_SYSTEMD_SAY_NAME=1 "$source/system-tests/testing/booted-systemd.sh" run --bind-ro "$source" --bind-ro "$build" --bind "$scratch" -- \
  "$source/system-tests/testing/live-session.sh" --build "$build" --scratch "$scratch" --service-manager systemd \
  --ending stop --archives "$scratch" 2>"$scratch/harness.log"
status=$?
cat "$scratch/harness.log"

# What the harness named its container by, and nothing of it left.
name=$(sed -n 's/^booted-systemd: container //p' "$scratch/harness.log" | head -n 1)
left=
if [ -n "$name" ]; then
  left+=$(find /sys/fs/cgroup -maxdepth 8 -type d -name "$name" -printf ' %p' 2>/dev/null)
  left+=$(grep -l "/$name/" /proc/[0-9]*/cgroup 2>/dev/null | sed 's|/cgroup$||' | tr '\n' ' ')
  [ -e "/tmp/$name" ] && left+=" /tmp/$name"
  grep -q "/$name/" /proc/self/mountinfo && left+=" a mount of /tmp/$name"
else
  left=" (the harness named no container)"
fi
if [ -n "$left" ]; then
  echo "FAILED: left of the container:$left"
  status=1
fi
[ "$status" = 0 ] && echo "passed" || echo "FAILED (status $status)"
[ "$status" = 0 ]
