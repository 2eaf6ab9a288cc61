#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root), then
# configures and builds.
#
#   scripts/setup.sh [gcc|clang|warnings|all|none]   (default: gcc)
#
#   gcc       build/gcc: g++, Debug
#   clang     build/clang: clang with address and undefined-behaviour sanitizers, and the fuzz targets
#   warnings  build/gcc-warnings: every source compiled by g++ for its diagnostics only,
#             the benchmarks too (so none stops compiling unnoticed)
#   all       gcc and clang
#   none      the packages alone
# With VESK_LEAN_TREES=1 (the test script), a tree configured here for the first
# time gets less debug information: none for g++, file and line for clang.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }

which=gcc
case $# in
  0) ;;
  1) case $1 in
       -h|--help) usage; exit 0 ;;
       gcc|clang|warnings|all|none) which=$1 ;;
       *) echo "scripts/setup.sh: unknown argument: $1 (gcc, clang, warnings, all or none; see --help)" >&2; exit 2 ;;
     esac ;;
  *) echo "scripts/setup.sh: one tree at most (see --help)" >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config ccache
  clang-16 libclang-rt-16-dev llvm-16 lld-16
  acl libxml2-utils
  libssl-dev nlohmann-json3-dev libyaml-dev libicu-dev libgtest-dev libbenchmark-dev
  dnsmasq-base bind9-dnsutils iproute2 net-tools procps tcpdump
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-templates qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  nftables libnftables-dev iptables udhcpc busybox curl python3
  pkexec polkitd dbus-daemon systemd systemd-container udev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=${VESK_JOBS:-$(nproc)}

# The compilers' and the linker's heap in transparent huge pages, where the
# kernel offers them on request: clang compiles about a tenth faster with
# fewer page faults. A C library without the setting ignores it.
export GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1

# Extra settings for a tree configured for the first time.
fresh() {
  local tree=$1 debug=$2
  if [ "${VESK_LEAN_TREES:-0}" = 1 ] && [ ! -f "$tree/CMakeCache.txt" ]; then
    echo "-DVESK_DEBUG_INFO=$debug"
  fi
}

# Configures a tree; CMake also records its targets for the dependency check
# (scripts/check-dependencies.py): a File API query and a graph of the
# targets' declared dependencies.
configure() {
  local tree=$1
  shift
  python3 scripts/check-dependencies.py --query "$tree"
  cmake -S . -B "$tree" --graphviz="$tree/dependency-graph/graph.dot" "$@"
}

if [ "$which" = gcc ] || [ "$which" = all ]; then
  configure build/gcc -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=g++ $(fresh build/gcc none) >/dev/null
  cmake --build build/gcc -j "$jobs"
fi
if [ "$which" = warnings ]; then
  # No code is generated and nothing links: the build's output is its diagnostics.
  configure build/gcc-warnings -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=g++ -DVESK_SYNTAX_ONLY=ON -DVESK_DEBUG_INFO=none -DVESK_BENCHMARKS=ON >/dev/null
  cmake --build build/gcc-warnings -j "$jobs"
fi
if [ "$which" = clang ] || [ "$which" = all ]; then
  # Without optimisation: the tests spend their time in processes, sockets and
  # namespaces, not in the compiled code, and -O1 doubled the compile time.
  configure build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="-O0" \
    -DVESK_SANITIZE=ON -DVESK_FUZZ=ON $(fresh build/clang lines) >/dev/null
  cmake --build build/clang -j "$jobs"
fi
