#!/usr/bin/env bash
# Timings of the HTML engine's window under Wine (not a test): the
# configurator's real main page (its builder's markup, the skin's style
# sheets) with 20 and with 2,000 terminals, per interaction a user has
# there (a header clicked to sort, a row clicked, a key down in the list,
# the pointer over the rows, a wheel step, a key typed into a field, one
# row's text changed, one row's cells written anew, a row added, a row
# removed; each with its paint, whose end is the return of the
# UpdateWindow that follows the input: a run that caused no paint stops the
# bench), the medians and the 2,000-row figure as a ratio to the 20-row one.  The two lengths run in one process, their runs
# by turns (htmlayout/bench/html_bench.cpp).
#   scripts/bench/html.sh [build-root] [repeats]
# Builds html_bench in <build-root>/windows (default build/) and runs it on
# a display of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")  # absolute: Wine takes no relative prefix
repeats=${2:-41}
tree=$build/windows
[ -e "$tree/build.ninja" ] || bash "$root/scripts/build.sh" windows "$build" >/dev/null
ninja -C "$tree" html_bench >/dev/null
exe=$tree/htmlayout/dll/html_bench.exe

work=$(mktemp -d)
# a free display, wide enough for the two windows side by side: the server
# names the one it took
Xvfb -displayfd 3 -screen 0 2048x1024x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'WINEPREFIX=$tree/wineprefix wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
export DISPLAY=$display WINEPREFIX=$tree/wineprefix WINEDEBUG=-all LANG=ru_RU.UTF-8 TMPDIR=$work
wine cmd /c exit >/dev/null 2>&1 || true
# Both lengths in one process, a window each, their runs by turns: other
# work on the machine slows both alike, and the ratio holds.
wine "$exe" 20,2000 "$repeats" | tr -d '\r' >"$work/runs"

printf '%-12s %12s %14s %8s %8s\n' interaction "20 rows, us" "2000 rows, us" ratio goal
# in the order the bench runs them: name, rows, median, fastest
awk -F'\t' '$2 == 20 { small[$1] = $3; order[++n] = $1 } $2 == 2000 { large[$1] = $3 }
  END { for (i = 1; i <= n; ++i) { name = order[i]; goal = name == "header sort" ? 5 : 1.5
    printf "%-12s %12s %14s %8.2f %8s\n", name, small[name], large[name], large[name] / small[name], goal } }' "$work/runs"
