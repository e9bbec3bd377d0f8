#!/bin/sh
# A program that crashes under the test stages' Wine ends at once with its
# status, and the exception and a backtrace on its output: Wine's debugger
# shows no crash dialog that would wait for a click on the stage's display
# (scripts/test.sh sets that in the prefix; the winnet stage copies it).
# crash_test.sh <wine-run> <the tree's prefix> <vkcrasher.exe>
set -u
run=$1 prefix=$2 crasher=$3
[ -d "$prefix" ] || { echo "no Wine prefix at $prefix (scripts/test.sh makes it)"; exit 1; }
# A guard, scaled: the debugger's report takes a few seconds on two busy cores.
guard=$(awk -v s="${VK_TEST_TIME_SCALE:-1}" 'BEGIN { printf "%d", 60 * (s > 1 ? s : 1) }')
out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout -k 5 "$guard" sh "$run" "$prefix" "$crasher" >"$out" 2>&1
rc=$?
fail=0
check() { if ! eval "$1"; then echo "failed: $2"; fail=1; fi; }
check '[ $rc -ne 124 ] && [ $rc -ne 137 ]' "it still ran after ${guard} s (the debugger's dialog waits?)"
check '[ $rc -ne 0 ]' "it ended with status 0"
check 'grep -q "page fault on read access to 0x0*00000000" "$out"' "no exception named"
check 'grep -q "^Backtrace:" "$out"' "no backtrace"
if [ $fail -ne 0 ]; then
  echo "status $rc; its output:"
  cat "$out"
  exit 1
fi
echo "ended with status $rc, the exception and a backtrace written"
