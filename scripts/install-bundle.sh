#!/usr/bin/env bash
# Installs the console bundle that the build assembled (target
# vesk-console-bundle) as <prefix>/VeskDivezerava.app, owned by root and
# writable by root alone: the helper serves a console only from such a bundle,
# and installs only the helper such a bundle embeds. An installed bundle is
# replaced whole.
#
#   scripts/install-bundle.sh [--prefix DIR] [--build DIR]
#     --prefix DIR   where the bundle goes (default /opt); DIR and every
#                    folder above it must be root's alone: owned by root,
#                    writable by no group or other user, no symbolic link
#                    (so not below /tmp or a home folder); folders of DIR
#                    that do not exist yet are made, once the rest passed
#     --build DIR    the build tree that holds VeskDivezerava.app (default build/gcc)
#
# Prints the installed bundle's path. Exit status: 0 when installed, 1 when it
# failed, 2 for a refused option (its value and what would do, on standard error).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
. scripts/interrupt.sh scripts/install-bundle.sh
prefix=/opt
build=build/gcc
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --prefix|--build)
      [ -n "${2:-}" ] || { echo "scripts/install-bundle.sh: $1 needs a folder, e.g. $1 $([ "$1" = --prefix ] && echo /opt || echo build/gcc) (see --help)" >&2; exit 2; }
      if [ "$1" = --prefix ]; then prefix=$2; else build=$2; fi
      shift 2 ;;
    --prefix=*) prefix=${1#*=}; shift ;;
    --build=*) build=${1#*=}; shift ;;
    *) echo "scripts/install-bundle.sh: unknown argument: $1 (--prefix DIR or --build DIR would do; see --help)" >&2; exit 2 ;;
  esac
done
# A refusal of an option's value: one sentence, naming it and what would do.
refuse() { echo "scripts/install-bundle.sh: $*" >&2; exit 2; }
sealed="a prefix whose every folder up to / is root's alone would do, e.g. --prefix /opt"
case "$prefix" in /*) ;; *) refuse "--prefix takes an absolute path, not '$prefix' ($sealed)" ;; esac
[ -d "$build" ] || refuse "--build names no folder: '$build' does not exist (the tree scripts/setup.sh gcc builds, build/gcc, would do)"
source=$build/VeskDivezerava.app
[ -f "$source/Contents/Info.plist" ] && [ -x "$source/Contents/MacOS/VeskDivezerava" ] ||
  refuse "--build '$build' holds no console bundle (building it, ninja -C $build vesk-console-bundle, would do)"
[ "$(id -u)" = 0 ] || { echo "scripts/install-bundle.sh needs root" >&2; exit 1; }
umask 022
# Every folder from the prefix up to "/": a real directory, root's, and
# writable by no group or other user. The folders that exist are judged
# before any is made, so a refused prefix leaves nothing behind.
existing=$prefix
while [ ! -e "$existing" ] && [ ! -L "$existing" ]; do existing=$(dirname "$existing"); done
[ -d "$existing" ] || refuse "--prefix '$prefix' passes through $existing, which is not a folder ($sealed)"
folder=$(cd "$existing" && pwd -P)
[ "$folder" = "$(cd "$existing" && pwd -L)" ] || refuse "--prefix '$prefix' passes through a symbolic link ($sealed)"
while :; do
  read -r owner mode < <(stat -c '%u %a' "$folder")
  if [ "$owner" != 0 ] || (( (8#$mode & 8#022) != 0 )); then
    refuse "--prefix '$prefix' is below $folder, which a user other than root can change, so the bundle would not count as sealed there ($sealed)"
  fi
  [ "$folder" = / ] && break
  folder=$(dirname "$folder")
done
mkdir -p "$prefix"

target=$prefix/VeskDivezerava.app
staging=$prefix/.VeskDivezerava.app.installing.$$
previous=$prefix/.VeskDivezerava.app.previous.$$
# An installation cut short leaves the bundle that was there before in place.
unstage() {
  if [ ! -e "$target" ] && [ -e "$previous" ]; then mv "$previous" "$target"; fi
  rm -rf "$staging" "$previous"
}
trap unstage EXIT
interrupt_cleanup=unstage
interrupt_removes "the copy it was staging in $prefix (an installed bundle stays as it was)"
rm -rf "$staging"
cp -R "$source" "$staging"
chown -R -h 0:0 "$staging"
find "$staging" -type d -exec chmod 0755 {} +
find "$staging" -type f -perm /111 -exec chmod 0755 {} +
find "$staging" -type f ! -perm /111 -exec chmod 0644 {} +
if [ -n "$(find "$staging" ! -type f ! -type d)" ]; then
  echo "$source holds something other than files and folders" >&2
  exit 1
fi
[ -e "$target" ] && mv "$target" "$previous"
mv "$staging" "$target"
echo "$target"
