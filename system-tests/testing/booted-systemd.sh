#!/usr/bin/env bash
# Test-only: a machine booted with systemd as its service manager, for what
# must run as it runs there (the helper under its installed units, with the
# hardening systemd applies, and beside the services of a workstation). It
# boots this machine's own root in a container (systemd-nspawn): the root
# folder alone (no file system mounted below it), read-only, as the lower
# layer of an overlay whose changes end with the container
# (--volatile=overlay); with a network of its own, which has a loopback and
# nothing else until the command makes more, and a PID namespace, a /run
# and a /tmp of its own. The units this machine's root enables for its
# targets (its own services, a network manager or firewall among them) are
# masked, so that the container starts what systemd itself needs. Once
# systemd reports the boot done (running, or degraded), it installs the
# packages asked for, runs COMMAND inside (in every namespace of the
# container, as root), shows the journal of the units named when COMMAND
# fails, and ends the container.
#
#   booted-systemd.sh check
#       exits 0 where this machine can boot one, else says why not and exits 1
#   booted-systemd.sh run [OPTION]... -- COMMAND [ARGUMENT]...
#     --bind PATH       a folder of this machine, read-write at the same path inside
#     --bind-ro PATH    the same, read-only
#     --mask UNIT       masked too
#     --unmask UNIT     left as the machine has it, though masked by default
#     --packages DIR    the .deb files in DIR installed inside with dpkg once
#                       the boot is done, before COMMAND; DIR may be apt's
#                       cache of a download made on this machine, which
#                       installs nothing here (apt-get install --download-only
#                       -o Dir::Cache::archives=DIR PACKAGE...)
#     --journal UNIT    shown when COMMAND fails (default com.tessaline.nodus.helper)
#     --boot-seconds N  how long the boot may take (default 180)
#
# Nothing it made outlives it, also when COMMAND fails or on INT or TERM: the
# container with every process, link and namespace in it; its mounts, all of
# them in a mount namespace of its own; and its control groups, one in each
# writable hierarchy below the caller's own, which hold the container alone.
# It runs beside other runs of itself. Exit status: COMMAND's; 125 when the
# container did not boot or a package did not install (COMMAND did not run);
# 130 after INT, 143 after TERM; 2 for a wrong command line.
set -uo pipefail
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
say() { echo "booted-systemd: $*" >&2; }
label=com.tessaline.nodus.helper

# Why this machine cannot boot a container of its root, or nothing.
unbootable() {
  [ "$(id -u)" = 0 ] || { echo "it needs root"; return; }
  [ -x /usr/bin/systemd-nspawn ] || { echo "systemd-nspawn is not installed (Debian's systemd-container)"; return; }
  [ -x /lib/systemd/systemd ] || { echo "this machine's root has no systemd to boot"; return; }
  grep -qw overlay /proc/filesystems || { echo "the kernel has no overlay file system"; return; }
  [ -n "$(hierarchies)" ] || { echo "no control group hierarchy is writable"; return; }
  unshare -m true 2>/dev/null || echo "it cannot make a mount namespace"
}

# The writable control group hierarchies, each as its mount point and the
# caller's group in it: "MOUNT GROUP" lines. A v1 hierarchy is the mount
# whose options name its controllers (or its name=), the unified one the
# cgroup2 mount.
hierarchies() {
  local id controllers path mount
  while IFS=: read -r id controllers path; do
    if [ -z "$controllers" ]; then
      mount=$(awk '{ for (i = 7; $i != "-"; i++); if ($(i + 1) == "cgroup2") { print $5; exit } }' /proc/self/mountinfo)
    else
      mount=$(awk -v c="${controllers%%,*}" '{ for (i = 7; $i != "-"; i++);
                if ($(i + 1) == "cgroup" && ("," $(i + 3) ",") ~ ("," c ",")) { print $5; exit } }' /proc/self/mountinfo)
    fi
    [ -n "$mount" ] && [ -d "$mount$path" ] && [ -w "$mount$path" ] && echo "$mount ${path%/}"
  done < /proc/self/cgroup
}

# What the container masks unless told otherwise: every service, socket,
# timer and path unit that this machine's root enables for a target, but
# the helper's own, and the services that would manage its links,
# addresses, resolvers or packet filter wherever they are enabled.
default_masks() {
  local link name
  for link in /etc/systemd/system/*.wants/*; do
    name=${link##*/}
    case $name in
      "$label".*) ;;
      *.service|*.socket|*.timer|*.path) echo "$name" ;;
    esac
  done
  printf '%s\n' display-manager.service NetworkManager.service systemd-networkd.service systemd-networkd.socket \
    systemd-resolved.service firewalld.service
}

case ${1:-} in
  -h|--help) usage; exit 0 ;;
  check)
    [ $# -eq 1 ] || { say "check takes no argument (see --help)"; exit 2; }
    why=$(unbootable)
    [ -z "$why" ] && exit 0
    echo "$why"
    exit 1 ;;
  run) shift ;;
  *) say "unknown command: ${1:-none} (check or run; see --help)"; exit 2 ;;
esac
arguments=("$@")

binds=() masks=() unmasks=() packages=() journals=() boot_seconds=180
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; break ;;
    --bind|--bind-ro|--mask|--unmask|--packages|--journal|--boot-seconds)
      [ -n "${2:-}" ] || { say "$1 needs a value (see --help)"; exit 2; }
      case $1 in
        --bind|--bind-ro|--packages)
          [ -d "$2" ] || { say "$1 $2: no such folder"; exit 2; }
          path=$(realpath "$2")
          case $1 in
            --bind) binds+=("--bind=$path") ;;
            --bind-ro) binds+=("--bind-ro=$path") ;;
            --packages) binds+=("--bind-ro=$path"); packages+=("$path") ;;
          esac ;;
        --mask) masks+=("$2") ;;
        --unmask) unmasks+=("$2") ;;
        --journal) journals+=("$2") ;;
        --boot-seconds)
          [[ "$2" =~ ^[1-9][0-9]*$ ]] || { say "--boot-seconds takes a number of seconds"; exit 2; }
          boot_seconds=$2 ;;
      esac
      shift 2 ;;
    *) say "unknown argument: $1 (see --help)"; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { say "no command after -- (see --help)"; exit 2; }
[ ${#journals[@]} -gt 0 ] || journals=("$label")
why=$(unbootable)
[ -z "$why" ] || { say "cannot boot a container here: $why"; exit 125; }

if [ -z "${VESK_BOOTED_SYSTEMD_WORK:-}" ]; then
  # The rest runs in a mount namespace of its own, where every mount it
  # makes ends with it, whatever ends it; as the same process, so that a
  # signal to it reaches the rest, and with INT and TERM at their defaults,
  # so that it takes them even where it was started with them ignored (a
  # background job ignores INT).
  work=$(mktemp -d /tmp/vesk-booted-XXXXXX) || exit 125
  echo $$ > "$work/harness.pid"
  VESK_BOOTED_SYSTEMD_WORK=$work exec env --default-signal=INT,TERM unshare -m --propagation private -- \
    "$0" run "${arguments[@]}"
fi
work=$VESK_BOOTED_SYSTEMD_WORK
unset VESK_BOOTED_SYSTEMD_WORK
name=${work##*/}
nspawn= leader= command= groups=() status=0 cleaned=0
# The container's name, for a caller that looks for what it left (VESK_BOOTED_SYSTEMD_SAY_NAME=1).
[ "${VESK_BOOTED_SYSTEMD_SAY_NAME:-}" != 1 ] || say "container $name"

# The container and every process in it, its control groups, then the
# folder (the mounts go with this namespace). Each step runs whatever the
# others did.
cleanup() {
  [ "$cleaned" = 1 ] && return
  cleaned=1
  trap '' INT TERM
  # The command's nsenter, which is this machine's process; what it started
  # is the container's.
  if [ -n "$command" ]; then
    kill -KILL "$command" 2>/dev/null
    wait "$command" 2>/dev/null
  fi
  # The container's changes end with it, so it is not shut down but ended:
  # its PID 1 ending ends every process of its PID namespace at once, with
  # its network, while a shutdown would wait for its services (a session's
  # teardown among them) and stop every process first, nsenter's child
  # included, which leaves nsenter stopped for good. Before its PID 1 is
  # known, systemd-nspawn ends what it started on TERM.
  if [ -n "$leader" ]; then
    kill -KILL "$leader" 2>/dev/null
  elif [ -n "$nspawn" ]; then
    kill -TERM "$nspawn" 2>/dev/null
  fi
  if [ -n "$nspawn" ]; then
    for _ in $(seq 300); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
  fi
  local group pid
  for group in "${groups[@]}"; do
    for _ in $(seq 100); do
      pid=$(find "$group" -name cgroup.procs -exec cat {} + 2>/dev/null)
      [ -z "$pid" ] && break
      kill -KILL $pid 2>/dev/null
      sleep 0.05
    done
    find "$group" -depth -type d -exec rmdir {} + 2>/dev/null
    [ -d "$group" ] && say "control group $group is left"
  done
  umount -l "$work/root" 2>/dev/null
  rm -rf "$work"
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# What a run that was killed (and so could not clean up) left: its control
# groups, once no process is in them, and its folder; a run's folder names
# the process that runs it.
while read -r mount path; do
  for group in "$mount$path"/vesk-booted-*; do
    [ -d "$group" ] || continue
    owner=$(cat "/tmp/${group##*/}/harness.pid" 2>/dev/null) || owner=
    [ -d "/tmp/${group##*/}" ] && { [ -z "$owner" ] || kill -0 "$owner" 2>/dev/null; } && continue
    [ -z "$(find "$group" -name cgroup.procs -exec cat {} + 2>/dev/null)" ] && find "$group" -depth -type d -exec rmdir {} + 2>/dev/null
  done
done < <(hierarchies)
for folder in /tmp/vesk-booted-*; do
  owner=$(cat "$folder/harness.pid" 2>/dev/null) || continue
  kill -0 "$owner" 2>/dev/null || rm -rf "$folder"
done

# The container's own folders: its root, and the state of systemd-nspawn
# (its locks among them), which would otherwise be the machine's.
mkdir "$work/root" && mount --bind / "$work/root" && mount -o remount,bind,ro "$work/root" &&
  mkdir -p /run/systemd/nspawn && mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn ||
  { say "cannot mount the container's root"; exit 125; }
# A control group of its own in every writable hierarchy, below the
# caller's: the container's, which systemd-nspawn takes over for it.
while read -r mount path; do
  group=$mount$path/$name
  mkdir "$group" || { say "cannot make the control group $group"; exit 125; }
  groups+=("$group")
  # A cpuset group starts with no processor and no memory node: the caller's.
  if [ -e "$group/cpuset.cpus" ]; then
    cat "$mount$path/cpuset.cpus" > "$group/cpuset.cpus" && cat "$mount$path/cpuset.mems" > "$group/cpuset.mems" ||
      { say "cannot give $group its processors"; exit 125; }
  fi
done < <(hierarchies)

mask_arguments=()
while read -r unit; do
  [ -n "$unit" ] && mask_arguments+=("systemd.mask=$unit")
done < <({ default_masks | grep -vxF -f <(printf '%s\n' "${unmasks[@]}" ""); printf '%s\n' "${masks[@]}"; } | sort -u)
# The container's processes stay in its groups whatever they do; the
# harness stays where it was.
(
  for group in "${groups[@]}"; do echo "$BASHPID" > "$group/cgroup.procs" || exit 1; done
  exec systemd-nspawn --quiet --directory="$work/root" --volatile=overlay --boot --private-network --register=no \
    --keep-unit --machine="$name" "${binds[@]}" -- "${mask_arguments[@]}"
) </dev/null >"$work/console.log" 2>&1 &
nspawn=$!

# Its PID 1 is systemd once it runs in a PID namespace of its own; the boot
# is done once that systemd says so.
own=$(readlink /proc/self/ns/pid)
deadline=$((SECONDS + boot_seconds))
state=
while [ $SECONDS -lt $deadline ] && kill -0 "$nspawn" 2>/dev/null; do
  if [ -z "$leader" ]; then
    for pid in $(pgrep -P "$nspawn"); do
      [ "$(readlink "/proc/$pid/ns/pid" 2>/dev/null)" != "$own" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ] &&
        leader=$pid
    done
  fi
  if [ -n "$leader" ]; then
    state=$(nsenter -t "$leader" -a systemctl is-system-running 2>/dev/null)
    case $state in running|degraded) break ;; esac
  fi
  sleep 0.2
done
case $state in
  running|degraded) ;;
  *)
    if kill -0 "$nspawn" 2>/dev/null; then ended="still booting after $boot_seconds s"; else ended="systemd-nspawn ended"; fi
    say "the container did not boot ($ended; systemd: ${state:-not started}); its console:"
    tail -n 40 "$work/console.log" >&2
    exit 125 ;;
esac
inside() { nsenter -t "$leader" -a -- "$@"; }
if [ "$state" = degraded ]; then
  say "booted degraded; failed units: $(inside systemctl list-units --failed --plain --no-legend | awk '{ print $1 }' | paste -sd' ' -)"
fi

for folder in "${packages[@]}"; do
  debs=("$folder"/*.deb)
  [ -e "${debs[0]}" ] || { say "no package in $folder"; exit 125; }
  if ! inside env DEBIAN_FRONTEND=noninteractive dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then
    say "the packages of $folder did not install:"
    cat "$work/dpkg.log" >&2
    exit 125
  fi
done

# The command in the background, so that a signal is taken at once.
nsenter -t "$leader" -a -- "$@" &
command=$!
wait "$command"
status=$?
command=
if [ "$status" != 0 ]; then
  for unit in "${journals[@]}"; do
    echo "---- journalctl -u $unit (the command ended with status $status)"
    inside journalctl --no-pager -o short-precise -u "$unit"
  done
fi
exit "$status"
