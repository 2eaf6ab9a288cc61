#!/usr/bin/env bash
# The live session's figures side by side in one run (not part of the tests):
# start-to-active and stop-to-verified times of a session, and the DNS gate's
# added latency for the phone against a direct query to the upstream
# resolver. Runs scripts/run.sh's session (as root, in namespaces of its own)
# on an already built tree and prints only the figures.
#
#   tools/linux-standins/bench/live-session-bench.sh [QUERIES] [BUILD-TREE]
#       QUERIES     queries timed each way (default 200)
#       BUILD-TREE  default build/gcc, with vesk-session-driver,
#                   com.tessaline.nodus.helper and vesk-restricted-dns-gate built
set -euo pipefail
cd "$(dirname "$0")/../../.."
queries=${1:-200}
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 1; }
[ "${2:-build/gcc}" = build/gcc ] || { echo "scripts/run.sh runs from build/gcc" >&2; exit 2; }
# The session's namespaces have their own /etc (scripts/run.sh), so it runs
# beside the tests' sessions.
base=$(mktemp -d /run/vesk-live-session-XXXXXX)
chmod 755 "$base"
trap 'rm -rf "$base"' EXIT
trap 'exit 130' INT TERM
VESK_LIVE_SESSION_INSIDE=$base VESK_LIVE_SESSION_QUERIES=$queries unshare -n -p -f --mount-proc scripts/run.sh |
  tee "$base/run.log" | grep -E "start to active|stop to verified|DNS latency|FAILED|check\(s\) failed" || true
