#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds the system and runs the dry run:
# a whole controlled session simulated on built-in sample data (profile, DNS
# observations, enforcement plan and PF ruleset text, snapshot, rollback and
# teardown, audit chain and the 24 acceptance checks). Nothing on this machine is
# touched: no PF rule is loaded, no interface or route changed.
#
#   scripts/dry-run.sh                 the dry run as text; exits 0 when every check
#                                      passed, 1 when one failed
#   scripts/dry-run.sh --format json   the dry-run report as JSON
#
# The live session in network namespaces is scripts/run.sh; the DNS path
# demonstration on loopback is scripts/dns-path-demo.sh.
#
# The set-up's and the build's output goes to standard error, so that standard
# output holds the dry run alone (scripts/dry-run.sh --format json > report.json).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }

arguments=()
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --format)
      case ${2:-} in
        text|json) arguments+=(--format "$2"); shift 2 ;;
        *) echo "scripts/dry-run.sh: --format takes text or json, not '${2:-}'" >&2; exit 2 ;;
      esac ;;
    *) echo "scripts/dry-run.sh: unknown argument: $1 (--format text or --format json would do; see --help)" >&2; exit 2 ;;
  esac
done
[ ${#arguments[@]} -le 2 ] || { echo "scripts/dry-run.sh: --format is given once, not twice (see --help)" >&2; exit 2; }
. scripts/interrupt.sh scripts/dry-run.sh
scripts/setup.sh gcc >&2
status=0
build/gcc/tools/vesk-core/vesk-core dry-run "${arguments[@]}" || status=$?
exit "$status"
