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
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh gcc
exec build/gcc/tools/vesk-core/vesk-core dry-run "$@"
