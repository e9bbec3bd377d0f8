#!/usr/bin/env bash
# The configurator's start-up load of a large terminals store, under Wine,
# against a bare walk of the same tree.
#
# Makes a data root of 5,000 terminal folders (ip, host, version, config.vkc
# naming a template, two DHCP option files; every tenth also with a comment,
# a Wake-on-LAN port and the hidden mark), then times, alternately, five
# times each: `storehost load` (the store's start-up load: templates,
# connections, the common policy, every terminal folder with its files and
# configuration) and `storehost walk` (FindFirstFileW/FindNextFileW over
# every entry of the same tree, no file opened).  Times are taken inside the
# program, so Wine's own start-up is left out.  Prints the medians and their
# ratio (goal: at most 3).
#
# Usage: scripts/bench/storeload.sh [build-root]   (default: build)
# STORELOAD_RUNS=n times n runs of each instead of five (quicker, noisier).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build}/windows
host=$out/vkc/storehost.exe
[ -x "$host" ] || { echo "no $host: build the Windows tree first" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR=$work
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
data=$work/data
bash "$root/scripts/bench/store_tree.sh" "$data"

wine "$host" walk "Z:$data" >/dev/null  # a first pass warms the prefix and the page cache
loads=() walks=()
runs=${STORELOAD_RUNS:-5}
for ((run = 0; run < runs; ++run)); do
  loads+=("$(wine "$host" load "Z:$data" "Z:$out" | awk '{print $4}')")
  walks+=("$(wine "$host" walk "Z:$data" | awk '{print $4}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
load=$(median "${loads[@]}")
bare=$(median "${walks[@]}")
echo "store load of 5000 terminals: median $load ms (runs: ${loads[*]})"
echo "bare FindFirstFileW walk:     median $bare ms (runs: ${walks[*]})"
awk -v a="$load" -v b="$bare" 'BEGIN {printf "ratio load/walk: %.2f (goal: at most 3)\n", a / b}'
