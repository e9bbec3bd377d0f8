#!/usr/bin/env bash
# Builds every tree and runs all tests: natively, under the sanitizers, and
# the Windows tree under Wine.  Usage: scripts/test.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
jobs=$(nproc)
# Most tests spend their time waiting (Wine starting programs, timers,
# network exchanges), not computing: on a small machine more of them run
# side by side than there are processors.
tests=$(( jobs < 4 ? 4 : jobs ))

bash "$root/scripts/deps.sh"
bash "$root/scripts/fetch-tools.sh" "$out/tools"

echo "== Linux tree"
bash "$root/scripts/build.sh" linux "$out"
ctest --test-dir "$out/linux" --output-on-failure -j "$tests" -LE winnet

echo "== Linux tree with AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" asan "$out"
ctest --test-dir "$out/asan" --output-on-failure -j "$tests" -LE winnet

echo "== Windows tree under Wine"
bash "$root/scripts/build.sh" windows "$out"
# A Wine prefix of the run's own, and a wine server that outlives each test:
# otherwise Wine's background services inherit CTest's output pipe and CTest
# waits for them forever.
export WINEPREFIX="$out/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server folder goes to TMPDIR: a folder of the run's own (a short
# path, as the server's socket lives there), removed at the end.
export TMPDIR=$(mktemp -d /tmp/vkwine.XXXXXX)
# Windows that tests create need an X display: a virtual one of the run's own.
n=99
while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$n"
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "$TMPDIR"' EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
mkdir -p "$WINEPREFIX"
wineserver -p
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
ctest --test-dir "$out/windows" --output-on-failure -j "$tests"
wineserver -k >/dev/null 2>&1 || true
kill $xvfb_pid 2>/dev/null || true
rm -rf "$TMPDIR"
trap - EXIT

echo "== Windows programs in network namespaces, against Linux peers"
# Each test copies the Windows tree's prefix (its wine server stopped above)
# and starts a wine server of its own inside its namespace.
# One per processor: each runs a whole wine server and its programs.
VK_WINDOWS_TREE="$out/windows" ctest --test-dir "$out/linux" --output-on-failure -j "$jobs" -L winnet
echo "All tests passed."
