#!/usr/bin/env bash
# The configurator's main window under Wine and Xvfb: start-up over a large
# store, and a discovery burst of new terminals drawn into its list.
#
# The data root is storeload.sh's: 5,000 terminal folders (ip, host,
# version, config.vkc naming a template, two DHCP option files; every tenth
# with a comment, a Wake-on-LAN port and the hidden mark).  Everything runs
# in two network namespaces of its own, as discovery.sh does (a server side
# where Wine runs with a prefix and wine server of its own, a terminal side
# holding 500 addresses), so the window's discovery and service-log
# listener are the configurator's own and nothing leaves the namespaces.
#
# (1) Start-up, alternated RUNS times (default 5): `mainbench start` (vkcMain
#     from the install folders on, to the main window's first WM_PAINT
#     handled), `mainbench bare` (the engine alone: a plain window loading
#     the same final page, rows in, to its first paint) and `mainbench store`
#     (loadTerminals alone).  Goal: start-up <= 1.5 x (bare + store).
# (2) Burst, alternated RUNS times: nethost's bare Wine receiver of 500
#     discovery records, then the window (`mainbench window`, started over
#     the 5,000-terminal root) receiving the same burst from 500 new
#     terminals, timed from the burst's start to the line that says the
#     paint showing all 500 new rows is done (the check of the rows against
#     a fresh build comes after it, untimed).  Goal: <= 2 x bare, 0 lost.
#     Beside them, discovery alone (`nethost discover --seen-only` over the
#     same root, to its 500th terminal handed over): the same folders
#     written without the window, so that window / alone is the window's
#     own share and alone / bare the cost of the files.
# (A user's actions in the window over stores of 20, 2,000 and 5,000
# terminals, each to the end of its paint: vkc_actions.sh.)
# Times in (1) are taken inside the programs (Wine's own start-up left out);
# in (2) here, the same way for both sides.  Prints a table of medians.
# Needs root.
#
# Usage: scripts/bench/vkc.sh [build-root]   (default: build)
#   RUNS=n             rounds of each measure (default 5)
#   PARTS="start burst"  which measures to take (default both)
#   BURST_WAIT=s       how long a burst may take before it counts as timed
#                      out (default 60; what is not listed by then is lost)
#   BENCH_DISPLAY=:n   the X display (default :97; an Xvfb is started there
#                      when none answers, and stopped at the end)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(cd "${1:-$root/build}" && pwd)/windows
bench=$out/vkc/mainbench.exe
nethost=$out/vkc/nethost.exe
for program in "$bench" "$nethost"; do
  [ -x "$program" ] || { echo "no $program: build the Windows tree first" >&2; exit 1; }
done
runs=${RUNS:-5}
parts=${PARTS:-start burst}
display=${BENCH_DISPLAY:-:97}
srv=vkcbench-srv-$$ term=vkcbench-term-$$
work=$(mktemp -d "$out/vkc-bench.XXXXXX")
xvfb=""
cleanup() {
  ip netns exec "$srv" env WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" wineserver -k >/dev/null 2>&1 || true
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$term" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
  Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

# ---- the data root (storeload.sh's tree) ----
data=$work/data
bash "$root/scripts/bench/store_tree.sh" "$data"

# ---- the namespaces (discovery.sh's) ----
ip netns add "$srv"
ip netns add "$term"
ip -n "$srv" link set lo up
ip -n "$term" link set lo up
ip link add vkc0 netns "$srv" type veth peer name vkc1 netns "$term"
ip -n "$srv" addr add 10.77.0.1/16 dev vkc0
ip -n "$srv" link set vkc0 up
ip -n "$term" link set vkc1 up
ip -n "$srv" route add default dev vkc0
for i in $(seq 0 499); do echo "addr add 10.77.$((1 + i / 250)).$((1 + i % 250))/16 dev vkc1"; done | ip -n "$term" -batch -

mkdir -p "$work/tmp" "$work/run/htmls"
inwine() {
  (cd "$work/run" && ip netns exec "$srv" env WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8 DISPLAY="$display" wine "$@")
}
stopwine() { ip netns exec "$srv" env WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" wineserver -k >/dev/null 2>&1 || true; sleep 0.2; }
inwine "$nethost" >/dev/null 2>&1 || true  # makes the prefix and starts its wine server in the namespace
roots=("Z:$out" "Z:$data")
page="Z:$work/page.html"
field() { awk -v k="$1" '$1 == k {print $2; exit}'; }

# ---- (1) start-up ----
starts=(0) stores=(0) bares=(0) inner=(0)
if [[ " $parts " == *" start "* ]]; then
inwine "$bench" start "${roots[@]}" "$page" > "$work/start.log" 2>&1 || { cat "$work/start.log"; exit 1; }
stopwine
inwine "$bench" store "${roots[@]}" >/dev/null 2>&1  # warms the page cache
starts=() stores=() bares=() inner=()
for ((run = 0; run < runs; ++run)); do
  inwine "$bench" start "${roots[@]}" > "$work/start.log" 2>&1; stopwine
  starts+=("$(field first-paint < "$work/start.log")") inner+=("$(field store < "$work/start.log")")
  inwine "$bench" bare "${roots[@]}" "$page" > "$work/bare.log" 2>&1; stopwine
  bares+=("$(field first-paint < "$work/bare.log")")
  inwine "$bench" store "${roots[@]}" > "$work/store.log" 2>&1; stopwine
  stores+=("$(field store < "$work/store.log")")
  echo "round $run: start-up ${starts[-1]} ms (store inside ${inner[-1]}), bare page ${bares[-1]} ms, store ${stores[-1]} ms"
done
grep '^box\|^window' "$work/start.log" | sed 's/^/start-up: /' || true
fi

# ---- (2) burst ----
burst() { ip netns exec "$term" python3 "$root/scripts/bench/discovery_burst.py"; }
now() { date +%s%N; }
# Starts a Wine program, waits for its ready line, sends a burst and waits
# until the done condition (a command) holds; prints the milliseconds from
# the burst's start.  The program is stopped once it has also printed the
# after line (its own checks, not timed), or at the time limit.
timed() {
  local log=$1 ready=$2 done=$3 after=$4; shift 4
  inwine "$@" > "$log" 2>&1 &
  local pid=$!
  for _ in $(seq 1200); do grep -q "$ready" "$log" && break; sleep 0.05; done
  local start; start=$(now)
  burst
  local end="" limit=$((start + ${BURST_WAIT:-60} * 1000000000))
  while [ "$(now)" -lt "$limit" ]; do
    if eval "$done"; then end=$(now); break; fi
    sleep 0.005
  done
  while [ -n "$end" ] && [ -n "$after" ] && [ "$(now)" -lt "$limit" ] && ! grep -q "$after" "$log"; do sleep 0.05; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  stopwine
  [ -n "$end" ] && echo $(((end - start) / 1000000)) || echo timeout
}
receivers=(0) windows=(0) alones=(0) lost=0 folders=0 mismatched=0
if [[ " $parts " == *" burst "* ]]; then
receivers=() windows=() alones=()
for ((run = 0; run < runs; ++run)); do
  rm -rf "$data"/Terminals/02.77.*
  receivers+=("$(timed "$work/receiver.log" listening 'grep -q "received 500" "$work/receiver.log"' "" \
    "$nethost" udp-receive 779 500 10000)")
  alones+=("$(timed "$work/alone.log" '^started' '[ "$(grep -c "^seen" "$work/alone.log")" -ge 500 ]' "" \
    "$nethost" discover 60 "Z:$data" --seen-only)")
  rm -rf "$data"/Terminals/02.77.*
  windows+=("$(timed "$work/window.log" '^ready' 'grep -q "^painted" "$work/window.log"' '^rows-match' \
    "$bench" window "${roots[@]}" 500)")
  listed=$(awk '$1 == "listed" {n = $2} END {print n + 0}' "$work/window.log")
  lost=$((lost + 500 - listed))
  ! grep -q '^rows-match-fresh-build no' "$work/window.log" || mismatched=$((mismatched + 1))
  n=0
  for d in "$data"/Terminals/02.77.*; do [ -s "$d/ip" ] && [ -s "$d/host" ] && [ -s "$d/version" ] && n=$((n + 1)); done
  folders=$((folders + n))
  # The start-up's reports (before "ready") are apart from the burst's: over
  # this data root it reports 14104 (no DHCP ip_range file) and 2 three times
  # (no TFTP, DHCP or USB/IP service's mailslot to signal) in every round.
  reports() {
    awk -v phase="$1" '$1 == "ready" {burst = 1} $1 == "internal-error" && (burst ? "burst" : "start-up") == phase {n[$2]++}
      END {for (c in n) printf " %s x%d", c, n[c]}' "$work/window.log"
  }
  early=$(reports start-up) late=$(reports burst)
  echo "round $run: bare receiver ${receivers[-1]} ms, discovery alone ${alones[-1]} ms, window ${windows[-1]} ms, listed $listed, folders $n of 500, $(grep '^rows-match' "$work/window.log" || echo 'no paint'), internal errors in the burst:${late:- none} (start-up:${early:- none})"
done
rm -rf "$data"/Terminals/02.77.*
{ grep '^profile\|^box' "$work/window.log"; grep '^seen-handled' "$work/window.log" | tail -1; } | sed 's/^/window (last round): /' || true
fi

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
s=$(median "${starts[@]}") b=$(median "${bares[@]}") t=$(median "${stores[@]}") i=$(median "${inner[@]}")
r=$(median "${receivers[@]}") w=$(median "${windows[@]}") a=$(median "${alones[@]}")
echo
printf '%-44s %10s %8s %8s\n' measure median ratio goal
printf '%-44s %10s %8s %8s\n' "start-up to first paint (5000 terminals)" "$s ms" \
  "$(awk -v a="$s" -v b="$b" -v c="$t" 'BEGIN {if (b + c > 0) printf "%.2f", a / (b + c); else print "-"}')" "<= 1.5"
printf '%-44s %10s\n' "  bare engine load of the same page" "$b ms"
printf '%-44s %10s\n' "  store load alone (loadTerminals)" "$t ms"
printf '%-44s %10s\n' "  store load inside the start-up" "$i ms"
printf '%-44s %10s %8s %8s\n' "500 new terminals, 500th row painted" "$w ms" \
  "$(awk -v a="$w" -v b="$r" 'BEGIN {if (b > 0 && a ~ /^[0-9.]+$/) printf "%.2f", a / b; else print "-"}')" "<= 2"
printf '%-44s %10s\n' "  bare Wine receiver, 500 datagrams" "$r ms"
printf '%-44s %10s %8s\n' "  discovery alone, same folders (window /)" "$a ms" \
  "$(awk -v a="$w" -v b="$a" 'BEGIN {if (b > 0 && a ~ /^[0-9.]+$/) printf "%.2f", a / b; else print "-"}')"
printf '%-44s %10s\n' "  discovery alone / bare receiver" \
  "$(awk -v a="$a" -v b="$r" 'BEGIN {if (b > 0 && a ~ /^[0-9.]+$/) printf "%.2f", a / b; else print "-"}')"
echo "lost: $lost of $((500 * runs)); folders with ip/host/version: $folders of $((500 * runs)); rounds whose rows differ from a fresh build: $mismatched"
