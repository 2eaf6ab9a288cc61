#!/usr/bin/env bash
# The console bundle holds exactly the files listed in bundle-files.txt, at
# the same paths and of the same kind: scripts/install-bundle.sh installs the
# bundle whole and Install helper copies its VeskRuntime/ whole, so this list
# is what an installation lays down. A moved source, a renamed target or a
# new tool that changes what ships shows here as the lines that differ.
#
#   bundle-files_test.sh BUNDLE LIST
#
# Each line is a kind and a path below the bundle: "d" a folder, "x" an
# executable file, "f" any other file ("?" anything else, which the bundle
# never holds). A change of what ships on purpose writes the new list with
#   bundle-files_test.sh BUNDLE LIST --write
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bundle-files_test.sh BUNDLE LIST [--write]" >&2; exit 2; }
bundle=$1 list=$2
[ -f "$bundle/Contents/Info.plist" ] || { echo "no console bundle at $bundle (ninja vesk-console-bundle builds it)" >&2; exit 1; }
listing() {
  (cd "$bundle" && find . -mindepth 1 \( -type d -printf 'd %P\n' \) -o \( -type f -perm /111 -printf 'x %P\n' \) \
                        -o \( -type f -printf 'f %P\n' \) -o -printf '? %P\n') | LC_ALL=C sort -k2
}
if [ "${3:-}" = --write ]; then
  listing > "$list"
  exit 0
fi
if ! differences=$(diff <(listing) "$list"); then
  echo "The console bundle at $bundle differs from $list (\">\" listed only, \"<\" in the bundle only):"
  echo "$differences"
  exit 1
fi
echo "The console bundle holds the $(wc -l < "$list") listed entries."
