#!/usr/bin/env bash
# Mutates the configurator's parsers of outside input under Wine, by hand:
#   VK_FUZZ_SECONDS=<n> scripts/fuzz/windows.sh [entry] [build-root]
# (entries: discovery loglink servicelog logline session rshreply dhcpreply
# dhcpoffer files speedtest usbiprequest; all of them when none is named).
# Each entry replays its corpus (vkc/tests/fuzz/corpus/<entry>) and then
# keeps mutating it for n seconds (60 unless given); failing inputs land in
# build/fuzz/<entry>/ — copy the ones worth keeping into the corpus.  The Windows tree is built in
# <build-root>/windows (build by default) when its replay program is
# missing.  Runs in a Wine prefix of the tree, on a display and a
# temporary folder of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
entry=${1:-}
tree=${2:-$root/build}/windows
seconds=${VK_FUZZ_SECONDS:-60}
program=$tree/vkc/parsers_fuzz_replay.exe
[ -e "$program" ] || bash "$root/scripts/build.sh" windows "$(dirname "$tree")"
if ! log=$(ninja -C "$tree" parsers_fuzz_replay 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi

export WINEPREFIX=$tree/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8
TMPDIR=$(mktemp -d /tmp/vkfuzz.XXXXXX)
export TMPDIR
display=:$((90 + RANDOM % 9))
Xvfb "$display" >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$TMPDIR"
}
trap cleanup EXIT
mkdir -p "$root/build/fuzz"
cd "$tree/vkc"
# Wine does not hand variables named VK_* to its programs: the time goes as
# an argument.
wine "$program" --seconds "$seconds" ${entry:+"$entry"}
