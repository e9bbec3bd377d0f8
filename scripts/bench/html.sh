#!/usr/bin/env bash
# Timings of the HTML engine's window under Wine (not a test): the
# configurator's real main page (its builder's markup, the skin's style
# sheets) with 20 and with 2,000 terminals, per interaction a user has
# there (a header clicked to sort, a row clicked, a key down in the list,
# the pointer over the rows, a wheel step, a key typed into a field, one
# row's text changed, one row's cells written anew, a row added, a row
# removed; each with its paint), the medians and the 2,000-row figure as a
# ratio to the 20-row one.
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
# Each size runs twice, by turns, and each figure is the lower of its two
# medians: a run that the machine slowed (Wine's first start-up, other
# work) counts for no more than the other.
for round in 1 2; do
  for rows in 20 2000; do
    wine "$exe" "$rows" "$repeats" | tr -d '\r' >"$work/$rows.$round"
  done
done
for rows in 20 2000; do
  join -t $'\t' <(cut -f1,2 "$work/$rows.1" | nl -w3 -s$'\t' | awk -F'\t' -v OFS='\t' '{print $2, $1, $3}' | sort) \
    <(cut -f1,2 "$work/$rows.2" | sort) | sort -t $'\t' -k2,2n |
    awk -F'\t' -v OFS='\t' '{print $1, ($3 < $4 ? $3 : $4)}' >"$work/$rows"
done

printf '%-12s %12s %14s %8s %8s\n' interaction "20 rows, us" "2000 rows, us" ratio goal
# in the order the bench runs them
join -t $'\t' <(nl -w3 -s$'\t' "$work/20" | awk -F'\t' -v OFS='\t' '{print $2, $1, $3}' | sort) \
  <(sort "$work/2000") | sort -t $'\t' -k2,2n | cut -f1,3,4 |
  while IFS=$'\t' read -r name small large; do
    goal=1.5
    [ "$name" = "header sort" ] && goal=5
    printf '%-12s %12s %14s %8.2f %8s\n' "$name" "$small" "$large" "$(echo "$large / $small" | bc -l)" "$goal"
  done
