#!/usr/bin/env bash
# The live session's figures side by side in one run (not part of the tests):
# start-to-active and stop-to-verified times of a session, and the DNS gate's
# added latency for the phone against a direct query to the upstream
# resolver. Runs scripts/run.sh's session (as root, in namespaces of its own)
# on an already built tree and prints only the figures, the failed checks and
# their count; exits with the session's status.
#
#   system-tests/bench/live-session-bench.sh [QUERIES] [BUILD-TREE]
#       QUERIES     queries timed each way (default 200)
#       BUILD-TREE  default build/gcc, with its console bundle built
#                   (vesk-console-bundle)
set -uo pipefail
cd "$(dirname "$0")/../.."
name=system-tests/bench/live-session-bench.sh
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
refuse() { echo "$name: $* (see --help)" >&2; exit 2; }
for argument; do
  case $argument in
    -h|--help) usage; exit 0 ;;
    -*) refuse "unknown argument: $argument (it takes QUERIES and BUILD-TREE)" ;;
  esac
done
[ $# -le 2 ] || refuse "it takes two operands at most, QUERIES and BUILD-TREE, not $#"
queries=${1:-200}
[[ $queries =~ ^[1-9][0-9]{0,5}$ ]] || refuse "QUERIES must be a whole number from 1 to 999999, not '$queries' (e.g. 200)"
[ -d "${2:-build/gcc}/VeskDivezerava.app" ] ||
  refuse "the BUILD-TREE '${2:-build/gcc}' holds no console bundle (e.g. build/gcc, once scripts/setup.sh gcc built it)"
[ "$(id -u)" = 0 ] || { echo "$name: run it as root: the session makes namespaces of its own" >&2; exit 1; }
# The session's namespaces have their own /etc, /usr/libexec, /var and /run
# (scripts/run.sh), so it runs beside the tests' sessions.
VESK_LIVE_SESSION_QUERIES=$queries scripts/run.sh --built "${2:-build/gcc}" |
  grep -E "start to active|stop to verified|DNS latency|FAILED|check\(s\) failed"
exit "${PIPESTATUS[0]}"
