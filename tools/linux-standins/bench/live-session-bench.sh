#!/usr/bin/env bash
# The live session's figures side by side in one run (not part of the tests):
# start-to-active and stop-to-verified times of a session, and the DNS gate's
# added latency for the phone against a direct query to the upstream
# resolver. Runs scripts/run.sh's session (as root, in namespaces of its own)
# on an already built tree and prints only the figures, the failed checks and
# their count; exits with the session's status.
#
#   tools/linux-standins/bench/live-session-bench.sh [QUERIES] [BUILD-TREE]
#       QUERIES     queries timed each way (default 200)
#       BUILD-TREE  default build/gcc, with its console bundle built
#                   (vesk-console-bundle)
set -uo pipefail
cd "$(dirname "$0")/../../.."
queries=${1:-200}
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 1; }
# The session's namespaces have their own /etc, /usr/libexec, /var and /run
# (scripts/run.sh), so it runs beside the tests' sessions.
VESK_LIVE_SESSION_QUERIES=$queries scripts/run.sh --built "${2:-build/gcc}" |
  grep -E "start to active|stop to verified|DNS latency|FAILED|check\(s\) failed"
exit "${PIPESTATUS[0]}"
