#!/usr/bin/env bash
# The main job, live, on one Debian 12 machine (as root): sets up and builds,
# then runs a controlled session for a phone (a namespace behind en5, on a
# fixture USB tree) through the product as it is installed: the console
# bundle that the build assembled, installed root-owned; the helper
# installed from it by its installer tool (the helper, its systemd units and
# the whole session runtime at their fixed paths) and started on the first
# connection as its socket unit starts it; the session driven by the session
# driver (the console's helper client) from the bundle. The phone takes its
# address by DHCP, resolves through the DNS gate, reaches only the server the
# gate let through; changing its link-layer address triggers the safety
# stop; recovery is verified, the evidence exported and verified, and the
# helper removed.
#
#   scripts/run.sh                sets up and builds build/gcc, then runs the
#                                 session: one progress line per step; ends
#                                 with the evidence archive's path and its
#                                 verification; exits 0 when every step did
#                                 what it should
#   scripts/run.sh --built TREE   the same session from a tree already built
#                                 (its console bundle included), without the
#                                 set-up (the live-session benchmark's)
#   scripts/run.sh --stand-in     the helper under the systemctl stand-in,
#                                 even where systemd can boot
#
# Where this machine can boot systemd in a container of its own root
# (system-tests/testing/booted-systemd.sh), the session runs there: systemd is the
# service manager, the installer's systemctl is the real one, and the helper
# runs under its units as installed, with their hardening. Where it cannot,
# the session runs in private network, PID and mount namespaces, with
# systemctl a stand-in that runs the installed units with systemd's socket
# activator and applies none of their hardening
# (helper/testing/systemctl-stand-in.sh). The first line says which. Either
# way every process and interface it made ends with it, also on Ctrl-C,
# nothing reaches a real network, and the installation fills private copies
# of the machine's root-owned folders (/etc, /usr/libexec, /var and /run),
# never the machine's own. The set-up's and the build's output goes to
# standard error. Exit status: 0 when every step did what it should, 1 when
# one did not, 2 for a wrong command line, 130 after Ctrl-C. The dry run is
# scripts/dry-run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }

if [ -z "${VESK_LIVE_SESSION_INSIDE:-}" ]; then
  built= manager=
  while [ $# -gt 0 ]; do
    case $1 in
      -h|--help) usage; exit 0 ;;
      --built)
        [ -n "${2:-}" ] || { echo "scripts/run.sh: --built needs a build tree, e.g. --built build/gcc (see --help)" >&2; exit 2; }
        built=$2; shift 2 ;;
      --stand-in) manager=stand-in; shift ;;
      *) echo "scripts/run.sh: unknown argument: $1 (--built TREE or --stand-in would do; see --help)" >&2; exit 2 ;;
    esac
  done
  if [ -n "$built" ]; then
    [ -d "$built/VeskDivezerava.app" ] || {
      echo "scripts/run.sh: --built '$built' holds no console bundle (a tree scripts/setup.sh gcc built, build/gcc, would do)" >&2
      exit 2
    }
    tree=$(realpath "$built")
  fi
  [ "$(id -u)" = 0 ] || { echo "scripts/run.sh needs root" >&2; exit 1; }
  . scripts/interrupt.sh scripts/run.sh
  if [ -z "$built" ]; then
    # The console bundle is one of the build's own targets.
    scripts/setup.sh gcc >&2
    tree=$root/build/gcc
  fi
  base= hold=
  # What the namespaces cannot take with them: the scratch folder, and where
  # it waited while a namespace's own /run was mounted.
  cleanup() {
    [ -z "$base" ] || rm -rf "$base"
    [ -z "$hold" ] || rmdir "$hold" 2>/dev/null || true
  }
  trap cleanup EXIT
  interrupt_cleanup=cleanup
  base=$(mktemp -d /run/vesk-live-session-XXXXXX)
  chmod 755 "$base"
  interrupt_removes "the scratch folder $base"
  # Runs the session's first process in the background until it ends, and
  # ends it on Ctrl-C or a TERM at once rather than waiting for the session
  # to finish: with `how` (KILL where the namespaces end with it, TERM where
  # it ends what it made itself). The trap's wait answers for an ended
  # process (status 137, 143): under set -e that would end the shell with
  # it, before the exit that says why.
  status=0
  session() {
    local how=$1
    shift
    "$@" &
    inner=$!
    trap 'kill -'"$how"' "$inner" 2>/dev/null; wait "$inner" 2>/dev/null || true; interrupted 130' INT
    trap 'kill -'"$how"' "$inner" 2>/dev/null; wait "$inner" 2>/dev/null || true; interrupted 143' TERM
    status=0
    wait "$inner" || status=$?
    trap 'interrupted 130' INT
    trap 'interrupted 143' TERM
  }
  if [ -z "$manager" ]; then
    if why=$(system-tests/testing/booted-systemd.sh check); then manager=systemd; else manager=stand-in; fi
  else
    why="--stand-in asked for it"
  fi
  if [ "$manager" = systemd ]; then
    interrupt_removes "the container and every process and interface of the session"
    echo "Service manager: systemd, booted in a container of this machine's root; the helper runs under its units as installed"
    # The container's changes end with it; the scratch folder and the build
    # tree (where the evidence archive stays) are this machine's. Exit
    # status 125: it did not boot.
    VESK_LIVE_SESSION_INSIDE=$base session TERM system-tests/testing/booted-systemd.sh run --bind-ro "$root" --bind "$tree" \
      --bind "$base" -- "$root/system-tests/testing/live-session.sh" --build "$tree" --scratch "$base" --service-manager systemd
    [ "$status" = 125 ] || exit "$status"
    manager=stand-in why="systemd did not boot in a container here"
  fi
  echo "Service manager: a stand-in of systemctl, which runs the installed units with systemd's socket activator and applies none of their hardening ($why)"
  [ "$manager" = systemd ] || interrupt_removes "the session's namespaces with every process and interface in them"
  hold=$(mktemp -d /tmp/vesk-live-session-hold-XXXXXX)
  # The namespaces' first process is killed when unshare ends (--kill-child),
  # and every process of the PID namespace with it.
  VESK_LIVE_SESSION_INSIDE="$base" VESK_LIVE_SESSION_HOLD="$hold" VESK_LIVE_SESSION_TREE="$tree" \
    session KILL unshare -n -p -m -f --mount-proc --kill-child "$0"
  exit "$status"
fi

# The machine's root-owned folders as this namespace sees them: /etc,
# /usr/libexec and /var through overlays whose changes stay in the scratch
# folder, and a /run of its own (where the helper's socket goes), into which
# the scratch folder moves.
base=$VESK_LIVE_SESSION_INSIDE
for folder in etc usr/libexec var; do
  layer=$base/private/${folder//\//-}
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=/$folder,upperdir=$layer/upper,workdir=$layer/work" "/$folder"
done
mount --bind "$base" "$VESK_LIVE_SESSION_HOLD"
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p "$base"
mount --move "$VESK_LIVE_SESSION_HOLD" "$base"
exec system-tests/testing/live-session.sh --build "$VESK_LIVE_SESSION_TREE" --scratch "$base" --service-manager stand-in
