#!/usr/bin/env bash
# The link speed test's throughput under Wine on loopback TCP: each phase
# of the configurator (speedTestSend's 30 s of data messages, and
# speedTestReceive taking a terminal's 30 s of them) through the virtual
# channel's stream form, against a bare Wine program moving 1504-byte
# messages over a loopback socket the same way.  Channel and bare runs
# alternate, three of each; the medians (bytes per second, 1504 bytes a
# message either way) and their ratio are printed per phase.  The goal is
# a ratio of at least 0.8.
# Run by hand:  scripts/bench/speedtest.sh [build-root] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build}")  # Wine takes only an absolute prefix
seconds=${2:-30}
[ -f "$out/windows/vkc/speedbench.exe" ] || { bash "$root/scripts/build.sh" windows "$out" >/dev/null; }
ninja -C "$out/windows" speedbench >/dev/null
cd "$out/windows/vkc"
export WINEPREFIX=${WINEPREFIX:-$out/windows/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# run PEER-ARGS -- MEASURE-ARGS: the peer listens, the measuring side
# connects; prints the measured rate.
run() {
  local port peer=() measure=()
  port=$(free_port)
  while [ "$1" != "--" ]; do peer+=("$1"); shift; done
  shift
  measure=("$@")
  wine ./speedbench.exe "${peer[0]}" "$port" "${peer[@]:1}" >"$work/peer" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do grep -q listening "$work/peer" 2>/dev/null && break; sleep 0.1; done
  wine ./speedbench.exe "${measure[0]}" "$port" "${measure[@]:1}" >"$work/measure" 2>&1 || {
    echo "failed: ${measure[*]}: $(cat "$work/measure")" >&2; kill $pid 2>/dev/null; return 1; }
  wait $pid || true
  awk '/^messages/ {print $6}' "$work/measure"
}

median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

phase() {
  local name=$1 chan=() bare=()
  for i in 1 2 3; do
    if [ "$name" = send ]; then
      chan+=("$(run sink -- send-channel)")
      bare+=("$(run sink -- send-bare "$seconds")")
    else
      chan+=("$(run source "$seconds" framed -- receive-channel)")
      bare+=("$(run source "$seconds" bare -- receive-bare)")
    fi
    echo "  $name run $i: channel ${chan[-1]} B/s, bare ${bare[-1]} B/s" >&2
  done
  local c b
  c=$(median "${chan[@]}")
  b=$(median "${bare[@]}")
  awk -v n="$name" -v c="$c" -v b="$b" 'BEGIN { printf "%s: channel %.0f B/s, bare %.0f B/s, ratio %.2f\n", n, c, b, c / b }'
}

phase send
phase receive
