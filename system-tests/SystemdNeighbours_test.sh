#!/usr/bin/env bash
# A whole session beside the neighbours a Debian workstation has, each
# Debian's own package started by a booted systemd with its defaults: this
# machine's root booted in a container (system-tests/testing/booted-systemd.sh)
# with network-manager and firewalld installed in its volatile root from a
# download made here (apt-get install --download-only into the build tree,
# with apt's caches there too: nothing is installed on this machine, nor
# does its apt state change), and the session run from the console bundle
# under the helper's units as installed (system-tests/testing/live-session.sh).
# One boot, three cases, each with the services it names started and
# stopped again afterwards:
#   - NetworkManager, which takes the phone's interface as a wired
#     connection of its own and runs its DHCP client on it before Start
#     (the test's upstream link is left out of it, as a workstation's
#     upstream has a connection of its own): the whole session still works
#     a minute after the phone appeared, well past that client's 45 s, and
#     after the stop NetworkManager holds the interface as it did before;
#   - firewalld, whose default zone rejects the phone's traffic: preflight
#     and Start are refused, naming firewalld and the command that lets the
#     phone in; with that command run, the whole session works;
#   - both, as a GNOME desktop has them (NetworkManager puts the interface
#     into firewalld's default zone, and back into it whenever it activates
#     the interface again: the command is run just after it has, and, as an
#     operator would, again when NetworkManager has bound the interface back
#     before the session's Start told it to leave the interface alone and
#     Start was refused for it, up to 3 times), the same, the session ended
#     by a crash
#     of its runtime and put right by RECOVER_CONTROLLED_PATH, after which
#     NetworkManager holds the interface as it did before.
# When a step fails, the journals of the helper, NetworkManager and
# firewalld follow.
#
#   SystemdNeighbours_test.sh BUILD-TREE
#     VESK_NEIGHBOURS_CASES   the cases to run, by name (default: all three,
#                             networkmanager firewalld both)
#
# Exit status: 0 when it passed, 1 when it failed, 77 when this machine
# cannot run it or the packages cannot be downloaded (what is missing is
# printed).
set -uo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
self=$source/system-tests/SystemdNeighbours_test.sh
label=com.tessaline.nodus.helper

# ---------------------------------------------------------------------------
# Inside the container, called by live-session.sh at its points (phone,
# start, again, end) with the case in VESK_NEIGHBOURS_CASE.
if [ -n "${VESK_NEIGHBOURS_CASE:-}" ]; then
  point=$1 record=$VESK_NEIGHBOURS_RECORD
  case $VESK_NEIGHBOURS_CASE in *NetworkManager*) nm=yes ;; *) nm=no ;; esac
  case $VESK_NEIGHBOURS_CASE in *firewalld*) firewalld=yes ;; *) firewalld=no ;; esac
  # NetworkManager's hold on en5: whether it manages it, and as which connection.
  hold() { echo "managed $(nmcli -g GENERAL.NM-MANAGED device show en5 2>&1), connection '$(nmcli -g GENERAL.CONNECTION device show en5 2>&1)'"; }
  # Waits until NetworkManager's state of en5 (its number) is one of STATE...,
  # for SECONDS at most; the state is in $state then, and its status whether
  # it got there.
  state=
  await_state() {
    local deadline=$((SECONDS + $1)) number
    shift
    while state=$(nmcli -g GENERAL.STATE device show en5 2>&1); number=${state%% *}; [[ " $* " != *" $number "* ]]; do
      [ $SECONDS -ge $deadline ] && return 1
      sleep 0.1
    done
  }
  # Each activation of en5 is an active connection of NetworkManager's of
  # its own, whose object path stays until the next: its path tells one
  # activation from the next however late it is read (a state between two
  # lasts a few milliseconds).
  activation() { nmcli -g GENERAL.CON-PATH device show en5 2>&1; }
  zone() { firewall-cmd --get-zone-of-interface=en5 2>&1; }
  # Waits, 120 s at most, until NetworkManager activates en5 again after the
  # activation OLD and has bound it to its connection's zone (which it does
  # before it gets to the IP configuration, state 70), or until it no longer
  # activates en5: disconnected with no activation for 3 s (after 4 failed
  # activations in a row it waits 5 minutes before the next). $activated says
  # which.
  activated=
  await_activation() {
    local deadline=$((SECONDS + 120)) now idle=
    while :; do
      now=$(activation)
      if [ -n "$now" ] && [ "$now" != "$1" ] && await_state 0 70 80 90 100; then
        activated="NetworkManager activated en5 again ($now, state $state)"
        return 0
      elif [ -z "$now" ] && await_state 0 30; then
        idle=${idle:-$SECONDS}
        activated="NetworkManager does not activate en5 (state $state)"
        [ $((SECONDS - idle)) -lt 3 ] || return 0
      else
        idle=
      fi
      [ $SECONDS -ge $deadline ] && return 1
      sleep 0.2
    done
  }
  command="firewall-cmd --zone=trusted --change-interface=en5"
  # The command, run just after NetworkManager has activated en5 again (an
  # operator's binding holds only from one activation to the next), and the
  # activation it ran in, recorded; and NetworkManager's hold on en5 then,
  # which the session takes and hands back: the same as when the phone
  # appeared, but where NetworkManager has stopped activating en5, which it
  # does not do again on the session's account.
  let_in() {
    local before
    before=$(activation)
    await_activation "$before" ||
      { echo "FAILED: in 120 s NetworkManager neither activated en5 again nor left it alone (it was '$before', state $state)"; return 1; }
    activation > "$record.activation"
    hold > "$record"
    echo "$activated, en5 in zone '$(zone)', $(cat "$record")"
    echo "$command: $($command 2>&1); en5 in zone '$(zone)'"
  }
  case $point in
    phone)
      if [ "$nm" = yes ]; then
        # It activates a new ethernet device on its own once its link is up.
        taken=yes
        await_state 30 40 50 60 70 80 90 100 || taken=no
        hold > "$record"
        echo "NetworkManager before Start: $(cat "$record"), state $state"
        [ "$taken" = yes ] || { echo "FAILED: NetworkManager did not take en5"; exit 1; }
      fi
      [ "$firewalld" = no ] || echo "firewalld: en5 in zone '$(firewall-cmd --get-zone-of-interface=en5 2>&1)'"
      ;;
    start)
      [ "$firewalld" = yes ] || exit 0
      # Refused first, naming firewalld and the command; then the command, run.
      reply=$($VESK_LIVE_DRIVER preflight)
      reasons=$(grep -o '"blockingReasons":\[[^]]*\]' <<<"$reply")
      echo "preflight: $reasons"
      started=$($VESK_LIVE_DRIVER start local-network-rfc1918 en5)
      outcome=$(grep -o '"outcome":"[A-Z]*"' <<<"$started" | head -n 1)
      echo "START_SESSION: $outcome $(grep -o '"message":"[^"]*"' <<<"$started" | head -n 1)"
      status=0
      grep -q '"macReady":false' <<<"$reply" || { echo "FAILED: preflight did not refuse"; status=1; }
      grep -q "(firewalld).*$command" <<<"$reasons" || { echo "FAILED: no reason names firewalld and '$command'"; status=1; }
      [ "$outcome" = '"outcome":"BLOCKED"' ] || { echo "FAILED: Start was not refused"; status=1; }
      if [ "$nm" = yes ]; then
        # NetworkManager binds en5 back to its connection's zone each time it
        # activates it again (whenever its DHCP client has had no answer for
        # 45 s), until the session's Start tells it to leave en5 alone: as an
        # operator would run it just before Start, the command goes in just
        # after NetworkManager has started again.
        let_in || status=1
      else
        echo "$command: $($command 2>&1)"
      fi
      exit "$status"
      ;;
    again)
      # A refused Start is put right by the command only where NetworkManager
      # undid it: it activated en5 again since the command ran, and bound it
      # back to a zone of its connection's.
      [ "$nm" = yes ] && [ "$firewalld" = yes ] || exit 1
      then=$(cat "$record.activation") now=$(activation) bound=$(zone)
      echo "refused; NetworkManager's activation of en5 was '$then' at the command, is '$now' now, en5 in zone '$bound'"
      [ "$now" != "$then" ] && [ "$bound" != trusted ] || { echo "not NetworkManager's doing: the refusal stands"; exit 1; }
      echo "NetworkManager bound en5 back before Start: the command once more"
      let_in
      exit
      ;;
    end)
      [ "$nm" = yes ] || exit 0
      # Handed back, it takes the interface up again as it held it before
      # Start, on its own time.
      expected=$(cat "$record") now=
      for _ in $(seq 100); do
        now=$(hold)
        [ "$now" = "$expected" ] && break
        sleep 0.1
      done
      echo "NetworkManager after the session: $now"
      [ "$now" = "$expected" ] || { echo "FAILED: NetworkManager held en5 as: $expected"; exit 1; }
      ;;
  esac
  exit 0
fi

# Inside the container: the cases, one after the other.
if [ "${1:-}" = --inside ]; then
  build=$2 scratch=$3 cases=$4
  # The test's upstream has a connection of its own on a workstation:
  # NetworkManager leaves it alone here.
  mkdir -p /etc/NetworkManager/conf.d
  printf '[keyfile]\nunmanaged-devices=interface-name:en0\n' > /etc/NetworkManager/conf.d/90-vesk-test-upstream.conf
  failed=()
  # run_case NAME SERVICES LIVE-SESSION-OPTION...
  run_case() {
    local name=$1 services=$2 started status=0
    shift 2
    [[ " $cases " = *" $name "* ]] || return 0
    started=$(date +%s)
    mkdir -p "$scratch/$name"
    echo "==== $name: $services started by systemd ($(date -u +%T))"
    # shellcheck disable=SC2086
    systemctl start $services || status=$?
    if [ "$status" = 0 ]; then
      VESK_NEIGHBOURS_CASE=$services VESK_NEIGHBOURS_RECORD=$scratch/$name.hold "$source/system-tests/testing/live-session.sh" \
        --build "$build" --scratch "$scratch/$name" --service-manager systemd --archives "$scratch" --hook "$self" "$@" || status=$?
    fi
    if [ "$status" != 0 ]; then
      failed+=("$name")
      # What a failed case left (a session still running, a helper
      # installed) goes, so that the next case starts as the first did.
      "$scratch/$name/VeskDivezerava.app/Contents/MacOS/vesk-helper-installer" remove "$label" >/dev/null 2>&1
      rm -rf /var/db/vesk-davurero/sessions
    fi
    # shellcheck disable=SC2086
    systemctl stop $services
    echo "==== $name: $([ "$status" = 0 ] && echo passed || echo "FAILED (status $status)") in $(($(date +%s) - started)) s"
  }
  run_case networkmanager NetworkManager --ending stop --path-after 60
  run_case firewalld firewalld --ending stop
  run_case both "NetworkManager firewalld" --ending crash --path-after 60
  [ ${#failed[@]} -eq 0 ] && exit 0
  echo "failed cases: ${failed[*]}"
  exit 1
fi

# ---------------------------------------------------------------------------
# On this machine.
build=$(realpath "${1:?usage: SystemdNeighbours_test.sh BUILD-TREE}")
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "it needs root"
why=$("$source/system-tests/testing/booted-systemd.sh" check) || skip "$why"
for tool in nft dnsmasq udhcpc busybox dig curl tcpdump nsenter apt-get; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$build/VeskDivezerava.app/Contents/MacOS/vesk-session-driver" ] || skip "$build holds no console bundle"

# The packages and what they need beyond this machine's, without their
# recommendations (a modem manager, a Wi-Fi supplicant: nothing the cases
# meet). Apt's caches are the build tree's; its package lists this
# machine's, or a private copy when those are too old to download from.
cache=$build/system-tests/neighbour-packages
mkdir -p "$cache/archives/partial" "$cache/lists/partial"
download() {
  apt-get install -y -q --download-only --no-install-recommends -o Debug::NoLocking=1 -o "Dir::Cache=$cache" \
    -o "Dir::Cache::archives=$cache/archives" "$@" network-manager firewalld >"$cache/download.log" 2>&1
}
if ! download && ! { apt-get update -q -o Debug::NoLocking=1 -o "Dir::Cache=$cache" -o "Dir::State::Lists=$cache/lists" \
                       >>"$cache/download.log" 2>&1 && download -o "Dir::State::Lists=$cache/lists"; }; then
  tail -n 5 "$cache/download.log"
  skip "network-manager and firewalld could not be downloaded"
fi

scratch=$(mktemp -d /run/vesk-systemd-neighbours-XXXXXX)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
started=$(date +%s)
"$source/system-tests/testing/booted-systemd.sh" run --packages "$cache/archives" \
  --unmask NetworkManager.service --unmask firewalld.service \
  --journal "$label" --journal NetworkManager --journal firewalld \
  --bind-ro "$source" --bind-ro "$build" --bind "$scratch" -- "$self" --inside "$build" "$scratch" \
  "${VESK_NEIGHBOURS_CASES:-networkmanager firewalld both}" 2>"$scratch/harness.log"
status=$?
cat "$scratch/harness.log"
echo "the container's boot, its packages and the three cases took $(($(date +%s) - started)) s"
[ "$status" = 0 ] && echo "passed" || echo "FAILED (status $status)"
[ "$status" = 0 ]
