#!/usr/bin/env bash
# Builds every tree and runs all tests: natively under the sanitizers, the
# Windows tree under Wine, and the Windows programs in network namespaces
# against Linux peers.  Every stage runs even when an earlier one failed; the
# run ends with what failed in each stage and what was skipped, and why.
# Usage: scripts/test.sh [build-root]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
jobs=$(nproc)
# Most tests spend their time waiting (Wine starting programs, timers,
# network exchanges), not computing: on a small machine more of them run
# side by side than there are processors.
tests=$(( jobs < 4 ? 4 : jobs ))
logs=$out/test-logs
started=$SECONDS

set -e
bash "$root/scripts/deps.sh"
bash "$root/scripts/fetch-tools.sh" "$out/tools"
set +e
rm -rf "$logs"
mkdir -p "$logs"

failures=()   # "stage: what failed"
stage_times=()  # "stage: seconds"

# stage <name> <command...>: runs one step, notes its time and whether it failed.
stage() {
  local name=$1 begin=$SECONDS
  shift
  echo "== $name"
  "$@"
  local rc=$?
  stage_times+=("$name: $((SECONDS - begin)) s")
  return $rc
}

# run_ctest <stage> <tree> <ctest args...>: runs the tests, keeps their whole
# output for the summary and notes each failing test.
# A stage's tests run inside the network namespace that in_net names (see
# the Windows stage), or in this machine's network when it is empty.
in_net=()
run_ctest() {
  local name=$1 tree=$2
  shift 2
  if ! stage "$name" ${in_net[@]+"${in_net[@]}"} ctest --test-dir "$tree" --output-on-failure "$@"; then
    local failed="$tree/Testing/Temporary/LastTestsFailed.log"
    if [ -s "$failed" ]; then
      failures+=("$name: $(cut -d: -f2- "$failed" | tr '\n' ' ')")
    else
      failures+=("$name: ctest failed (no test list)")
    fi
  fi
  cp "$tree/Testing/Temporary/LastTest.log" "$logs/$name.log" 2>/dev/null
}

# hang_watch <seconds>: while a stage runs, a test program that CTest
# started and that still runs after that many seconds has the state of its
# threads written to the logs, once, well before its time-out ends it: a
# rare hang then says where it waited.  The programs are found as CTest's
# children: one whose main thread has already ended shows no command line.
hang_watch() {
  local after=$1 ctest pid age
  while sleep 20 >/dev/null 2>&1; do
    for ctest in $(pgrep -x ctest -P $$); do
      for pid in $(pgrep -P "$ctest"); do
        age=$(ps -o etimes= -p "$pid" 2>/dev/null | tr -d ' ')
        [ -n "$age" ] && [ "$age" -ge "$after" ] && [ ! -e "$logs/hung-$pid.txt" ] || continue
        {
          ps -o pid,stat,etimes,args -p "$pid"
          for t in /proc/$pid/task/*; do
            echo "thread ${t##*/} $(cat "$t/comm") $(sed 's/.*) //' "$t/stat" | cut -d' ' -f1) $(cat "$t/wchan") $(cat "$t/syscall")"
          done 2>/dev/null
          ps -o pid,etimes,args --ppid "$pid"
          if command -v gdb >/dev/null; then gdb -p "$pid" -batch -ex 'thread apply all bt' 2>&1 | grep -v '^\[New'; fi
        } >"$logs/hung-$pid.txt" 2>&1
        echo "still running after ${age} s, its threads written to $logs/hung-$pid.txt"
      done
    done
  done
}

# build_tree <kind> [target...]
build_tree() {
  local kind=$1
  shift
  stage "build $kind" bash "$root/scripts/build.sh" "$kind" "$out" "$@" ||
    { failures+=("build $kind: the build failed"); return 1; }
}

# First, as it takes a second: no folder of the configurator includes from
# a folder that includes it.  Its listing is kept with the logs.
folder_cycles() {
  python3 "$root/scripts/folder-cycles.py" vkc >"$logs/folder-cycles.txt" 2>&1
  local rc=$?
  cat "$logs/folder-cycles.txt"
  return $rc
}
if ! stage "folder cycles" folder_cycles; then
  cycles=$(grep '^cycle: ' "$logs/folder-cycles.txt" | sed 's/^cycle: //' | paste -sd ';' - | sed 's/;/; /g')
  failures+=("folder cycles: ${cycles:-the check failed}")
fi

# The native tests run once, in the sanitizer tree, where they find the most;
# the Windows programs' tests in network namespaces take their Linux peers
# from there too.  Of the plain tree, which the run command and the
# benchmarks use, the programs are built: its compiler's warnings count.
asan_ok=0
if build_tree asan; then
  asan_ok=1
  run_ctest asan "$out/asan" -j "$tests" -LE winnet
fi
build_tree linux vk bootshell tolvane serbridge
windows_ok=0
if build_tree windows; then
  windows_ok=1
  # A Wine prefix of the run's own, and a wine server that outlives each test:
  # otherwise Wine's background services inherit CTest's output pipe and CTest
  # waits for them forever.
  export WINEPREFIX="$out/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine's server folder goes to TMPDIR: a folder of the run's own (a short
  # path, as the server's socket lives there), removed at the end.
  saved_tmpdir=${TMPDIR-}
  export TMPDIR=$(mktemp -d /tmp/vkwine.XXXXXX)
  # Windows that tests create need an X display: a virtual one of the run's own.
  n=99
  while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  # The stage's own network, holding only its loopback: the tests use the
  # system's fixed port TCP 779, which a configurator running
  # under Wine elsewhere on this machine holds.  Wine's server makes its
  # programs' sockets, so it runs there, and CTest with it; only the network
  # is the stage's own (nsenter: ip netns exec would give each command a
  # mount namespace of its own too).  Where no namespace can be made, a test
  # that needs a port held here fails at once and names the holder
  # (scripts/wine-run).
  netns=vkwin-$$
  if ip netns add "$netns" 2>/dev/null && ip -n "$netns" link set lo up; then
    in_net=(nsenter "--net=/run/netns/$netns")
  else
    ip netns delete "$netns" 2>/dev/null
    netns=
    echo "The Windows tests run in this machine's network: no namespace could be made for them."
  fi
  trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "$TMPDIR"; [ -z "$netns" ] || ip netns delete "$netns"' EXIT
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  mkdir -p "$WINEPREFIX"
  # No window manager runs on that display.  Wine waits for one, up to 2 s,
  # each time a window it leaves to a manager is shown or hidden (every
  # dialog's close); its windows are its own to manage here.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null
  # A program that crashes ends at once with its status, Wine's debugger
  # having written the exception and a backtrace to its error output:
  # otherwise the debugger shows its crash dialog on the display and waits
  # for a click that never comes.  The winnet stage's prefixes are copies.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
  # The server writes its registry files when it ends: tests that copy the
  # prefix for a server of their own need them on disk from the start.
  wineserver -w
  # The persistent server's first program starts Wine's background services,
  # which hold that program's output open as long as the server lives: a
  # program of ours, not a test, whose output CTest would wait on forever.
  ${in_net[@]+"${in_net[@]}"} wineserver -p
  ${in_net[@]+"${in_net[@]}"} wine cmd /c exit >/dev/null 2>&1 </dev/null
  hang_watch 600 &
  watch_pid=$!
  run_ctest windows "$out/windows" -j "$tests"
  kill $watch_pid 2>/dev/null
  wineserver -k >/dev/null 2>&1
  kill $xvfb_pid 2>/dev/null
  rm -rf "$TMPDIR"
  in_net=()
  [ -z "$netns" ] || ip netns delete "$netns"
  trap - EXIT
  if [ -n "$saved_tmpdir" ]; then export TMPDIR=$saved_tmpdir; else unset TMPDIR; fi
  unset DISPLAY
fi

if [ $asan_ok = 1 ] && [ $windows_ok = 1 ]; then
  # Each test copies the Windows tree's prefix (its wine server stopped above)
  # and starts a wine server of its own inside its namespace.
  # One per processor: each runs a whole wine server and its programs.
  VK_WINDOWS_TREE="$out/windows" run_ctest winnet "$out/asan" -j "$jobs" -L winnet
else
  failures+=("winnet: not run, as the sanitizer or the Windows tree did not build")
fi

echo
echo "== Times"
printf '  %s\n' "${stage_times[@]}" "all: $((SECONDS - started)) s"
skipped=$(cat "$logs"/*.log 2>/dev/null | grep -a '^VK-SKIP: ' | sort -u)
if [ -n "$skipped" ]; then
  echo "== Skipped, and why"
  sed 's/^VK-SKIP: /  /' <<< "$skipped"
fi
if [ ${#failures[@]} -gt 0 ]; then
  echo "== Failed"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "All tests passed."
