#!/usr/bin/env bash
# The configurator's start-up load of a large terminals store, under Wine,
# against a bare program that reads the same files.
#
# Makes a data root of 5,000 terminal folders (ip, host, version, config.vkc
# naming a template, two DHCP option files; every tenth also with a comment,
# a Wake-on-LAN port and the hidden mark), then times, in turn, five times
# each: `storehost load` (the store's start-up load: templates, connections,
# the common policy, every terminal folder with its files and
# configuration), `storehost read` on one thread and on as many threads as
# the load reads its folders with (the taker and its two helpers; the same
# walk, every file the load reads opened and read whole with
# CreateFileW/ReadFile/CloseHandle, nothing parsed) and `storehost walk`
# (FindFirstFileW/FindNextFileW over every entry of the Terminals tree, no
# file opened; for information).  The floor is the faster of the two reads:
# under Wine every open is a trip to the one wine server, and whether a few
# at once overlap or only queue up there depends on the machine.
# Times are taken inside the program, so Wine's own start-up is left out.
# Prints the medians and the ratio load/floor (goal: at most 1.5).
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
files=$(wine "$host" read "Z:$data" | awk '{print $1}')
# the load's readers: the taker and at most two helpers (folderReader)
readers=3
loads=() reads=() reads3=() walks=()
runs=${STORELOAD_RUNS:-5}
for ((run = 0; run < runs; ++run)); do
  loads+=("$(wine "$host" load "Z:$data" "Z:$out" | awk '{print $4}')")
  reads+=("$(wine "$host" read "Z:$data" | awk '{print $5}')")
  reads3+=("$(wine "$host" read "Z:$data" $readers | awk '{print $5}')")
  walks+=("$(wine "$host" walk "Z:$data" | awk '{print $4}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
load=$(median "${loads[@]}")
read1=$(median "${reads[@]}")
read3=$(median "${reads3[@]}")
floor=$(printf '%s\n' "$read1" "$read3" | sort -g | head -n1)
bare=$(median "${walks[@]}")
echo "store load of 5000 terminals: median $load ms (runs: ${loads[*]})"
echo "read, 1 thread ($files files): median $read1 ms (runs: ${reads[*]})"
echo "read, $readers threads:           median $read3 ms (runs: ${reads3[*]})"
echo "bare FindFirstFileW walk:     median $bare ms (runs: ${walks[*]})"
awk -v a="$load" -v b="$floor" -v c="$bare" -v r1="$read1" -v r3="$read3" -v n="$readers" \
  'BEGIN {printf "ratio load/floor: %.2f (goal: at most 1.5; floor %.1f ms, the faster read); load/read(1) %.2f, load/read(%d) %.2f, load/walk %.2f\n", a / b, b, a / r1, n, a / r3, a / c}'
