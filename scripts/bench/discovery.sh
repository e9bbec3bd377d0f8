#!/usr/bin/env bash
# Discovery burst: 500 discovery records from 500 terminal addresses, back
# to back, to the configurator's discovery under Wine, first for 500 new
# terminals, then again for the same (known) ones; against a bare Wine
# receiver of the same burst in the same run.
#
# In two network namespaces of its own (a server with 10.77.0.1/16 and a
# default route, a terminal side holding 500 addresses) joined by a veth
# pair; Wine runs in the server namespace with a prefix of its own (hard
# links to the Windows tree's prefix) and its wine server started there.
# Times are taken here, from the start of a burst to the line that says the
# last datagram was taken: "received 500" from the bare receiver, the 500th
# "seen" (WM_TERMINAL_SEEN) from discovery.  Afterwards every terminal must
# have its folder with ip, host and version.  Prints the medians of RUNS
# rounds (default 3), the losses and the ratios.  Needs root.
#
# Usage: scripts/bench/discovery.sh [build-root]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# Absolute: the programs run from other working folders.
out=$(cd "${1:-$root/build}" && pwd)/windows
host=$out/vkc/nethost.exe
[ -x "$host" ] || { echo "no $host: build the Windows tree first" >&2; exit 1; }
runs=${RUNS:-3}
srv=vkbench-srv-$$ term=vkbench-term-$$
work=$(mktemp -d "$out/discovery-bench.XXXXXX")
cleanup() {
  WINEPREFIX=$work/prefix TMPDIR=$work/tmp wineserver -k >/dev/null 2>&1 || true
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$term" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$term"
ip -n "$srv" link set lo up
ip -n "$term" link set lo up
ip link add vkb0 netns "$srv" type veth peer name vkb1 netns "$term"
ip -n "$srv" addr add 10.77.0.1/16 dev vkb0
ip -n "$srv" link set vkb0 up
ip -n "$term" link set vkb1 up
ip -n "$srv" route add default dev vkb0
for i in $(seq 0 499); do echo "addr add 10.77.$((1 + i / 250)).$((1 + i % 250))/16 dev vkb1"; done | ip -n "$term" -batch -

cp -al "$out/wineprefix" "$work/prefix"
for f in "$out"/wineprefix/*.reg; do cp --remove-destination "$f" "$work/prefix/"; done
mkdir -p "$work/tmp"
inwine() { ip netns exec "$srv" env WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@"; }
inwine "$host" >/dev/null 2>&1 || true  # starts the wine server in the namespace (again after each -k)

burst() { ip netns exec "$term" python3 "$root/scripts/bench/discovery_burst.py"; }

now() { date +%s%N; }
# Starts a Wine program, waits for its ready line, sends a burst and waits
# for the done condition; prints the milliseconds from the burst's start.
timed() {
  local log=$1 ready=$2 done=$3; shift 3
  inwine "$host" "$@" > "$log" 2>&1 &
  local pid=$!
  for _ in $(seq 300); do grep -q "$ready" "$log" && break; sleep 0.05; done
  local start; start=$(now)
  burst
  local end=""
  for _ in $(seq 2000); do
    if eval "$done"; then end=$(now); break; fi
    sleep 0.005
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The Windows program outlives the killed wrapper: end every program of
  # the prefix (the wine server stays).
  ip netns exec "$srv" env WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" wineserver -k >/dev/null 2>&1 || true
  sleep 0.2
  [ -n "$end" ] && echo $(((end - start) / 1000000)) || echo timeout
}

data=$work/data
bare=() new=() known=() lostNew=0 lostKnown=0
for ((run = 0; run < runs; ++run)); do
  rm -rf "$data"; mkdir -p "$data/Terminals"
  bare+=("$(timed "$work/bare.log" listening 'grep -q "received 500" "$work/bare.log"' udp-receive 779 500 10000)")
  t=$(timed "$work/new.log" started '[ "$(grep -c "^seen" "$work/new.log")" -ge 500 ]' discover 30 "Z:$data" --seen-only)
  new+=("$t")
  lostNew=$((lostNew + 500 - $(grep -c "^seen" "$work/new.log" || true)))
  t=$(timed "$work/known.log" started '[ "$(grep -c "^seen" "$work/known.log")" -ge 500 ]' discover 30 "Z:$data" --seen-only)
  known+=("$t")
  lostKnown=$((lostKnown + 500 - $(grep -c "^seen" "$work/known.log" || true)))
  folders=0
  for d in "$data"/Terminals/02.77.*; do [ -s "$d/ip" ] && [ -s "$d/host" ] && [ -s "$d/version" ] && folders=$((folders + 1)); done
  echo "round $run: bare ${bare[-1]} ms, new ${new[-1]} ms, known ${known[-1]} ms, folders with ip/host/version: $folders of 500"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
b=$(median "${bare[@]}") n=$(median "${new[@]}") k=$(median "${known[@]}")
echo "bare Wine receiver, 500 datagrams: median $b ms"
echo "discovery, 500 new terminals:      median $n ms, lost $lostNew of $((500 * runs))"
echo "discovery, 500 known terminals:    median $k ms, lost $lostKnown of $((500 * runs))"
awk -v b="$b" -v n="$n" -v k="$k" 'BEGIN {printf "ratio new/bare: %.2f, known/bare: %.2f (goal: 0 of 500 lost)\n", n / b, k / b}'
