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
#
# A tree built here is stamped with what it was built from; a later call
# whose inputs have not changed since (no file of the checkout newer than the
# stamp, the same settings, the same installed packages) neither asks for
# the packages nor configures nor builds again, and says so in its closing
# line. Ctrl-C ends it with status 130 and a line saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
. scripts/interrupt.sh scripts/setup.sh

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
# The packages are asked for again only when the list or the installed set
# changed since they were last found installed.
packages_stamp=build/.set-up-packages
packages_state="${packages[*]} $(stat -c %Y /var/lib/dpkg/status 2>/dev/null || true)"
if [ "$(cat "$packages_stamp" 2>/dev/null || true)" != "$packages_state" ]; then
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
  mkdir -p build
  echo "${packages[*]} $(stat -c %Y /var/lib/dpkg/status 2>/dev/null || true)" >"$packages_stamp"
fi
if [ "$which" = none ]; then
  echo "set-up: every package the build and the tests need is installed"
  exit 0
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

# Configures and builds a tree, unless its stamp says it was built with these
# settings from a checkout in which nothing changed since. The stamp is
# written once the build passed, and bears the time the build started.
built=() current=()
build_tree() {
  local tree=$1 first=$2
  shift 2
  local stamp=$tree/.set-up-built settings="$*"
  # The settings, and the build file as the build left it (a later
  # reconfiguration, by hand or by ninja, changes it).
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$settings $(stat -c %y "$tree/build.ninja" 2>/dev/null)" ] &&
      [ -z "$(find . \( -path ./build -o -path ./.git \) -prune -o -newer "$stamp" -print -quit)" ]; then
    current+=("$tree")
    return 0
  fi
  rm -f "$stamp"
  local started
  started=$(date '+%Y-%m-%d %H:%M:%S.%N')
  configure "$tree" "$@" $first >/dev/null
  cmake --build "$tree" -j "$jobs"
  echo "$settings $(stat -c %y "$tree/build.ninja" 2>/dev/null)" >"$stamp.next"
  # The stamp bears the time the build started: a file changed since is newer.
  touch -d "$started" "$stamp.next"
  mv "$stamp.next" "$stamp"
  built+=("$tree")
}

if [ "$which" = gcc ] || [ "$which" = all ]; then
  build_tree build/gcc "$(fresh build/gcc none)" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++
fi
if [ "$which" = warnings ]; then
  # No code is generated and nothing links: the build's output is its diagnostics.
  build_tree build/gcc-warnings "" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=g++ -DVESK_SYNTAX_ONLY=ON -DVESK_DEBUG_INFO=none -DVESK_BENCHMARKS=ON
fi
if [ "$which" = clang ] || [ "$which" = all ]; then
  # Without optimisation: the tests spend their time in processes, sockets and
  # namespaces, not in the compiled code, and -O1 doubled the compile time.
  build_tree build/clang "$(fresh build/clang lines)" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="-O0" -DVESK_SANITIZE=ON -DVESK_FUZZ=ON
fi
[ ${#built[@]} -eq 0 ] || echo "set-up: built ${built[*]}"
[ ${#current[@]} -eq 0 ] || echo "set-up: ${current[*]} already built from this checkout; nothing changed since"
