#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds the system and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh gcc
echo "Built everything under build/gcc. No program of the system is runnable yet."
