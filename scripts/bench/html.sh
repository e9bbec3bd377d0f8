#!/usr/bin/env bash
# Timings of the HTML engine's window under Wine (not a test): the main page
# with 20 and with 2,000 terminals, per interaction (a row clicked and
# painted, a key down in the list, a wheel step, one row's text changed, a
# header clicked to sort), the medians and the 2,000-row figure as a ratio
# to the 20-row one.
#   scripts/bench/html.sh [build-root] [repeats]
# Builds html_bench in <build-root>/windows (default build/) and runs it on
# a display of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
repeats=${2:-41}
tree=$build/windows
[ -e "$tree/build.ninja" ] || bash "$root/scripts/build.sh" windows "$build" >/dev/null
ninja -C "$tree" html_bench >/dev/null
exe=$tree/htmlayout/dll/html_bench.exe

work=$(mktemp -d)
# a free display: the server names the one it took
Xvfb -displayfd 3 -screen 0 1280x1024x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'WINEPREFIX=$tree/wineprefix wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
export DISPLAY=$display WINEPREFIX=$tree/wineprefix WINEDEBUG=-all LANG=ru_RU.UTF-8 TMPDIR=$work
wine cmd /c exit >/dev/null 2>&1 || true
wine "$exe" 20 "$repeats" | tr -d '\r' >"$work/20"
wine "$exe" 2000 "$repeats" | tr -d '\r' >"$work/2000"

printf '%-12s %12s %14s %8s %8s\n' interaction "20 rows, us" "2000 rows, us" ratio goal
join -t $'\t' <(cut -f1,2 "$work/20" | sort) <(cut -f1,2 "$work/2000" | sort) |
  while IFS=$'\t' read -r name small large; do
    goal=1.5
    [ "$name" = "header sort" ] && goal=10
    printf '%-12s %12s %14s %8.2f %8s\n' "$name" "$small" "$large" "$(echo "$large / $small" | bc -l)" "$goal"
  done
