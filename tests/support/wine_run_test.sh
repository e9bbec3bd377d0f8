#!/bin/sh
# The test command ends when its program ends: a helper that the program
# left running with its output (as Wine's desktop process does) holds no
# pipe of the caller's.  The program's output comes through whole, on the
# stream it was written to, and its status is the command's.
# wine_run_test.sh <wine-run>
set -u
run=$1
work=$(mktemp -d)
trap '[ -s "$work/helper" ] && kill "$(cat "$work/helper")" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"
# A stand-in for wine: 20000 lines out, one line to stderr, status 3, and a
# helper that outlives it with the same output.
cat >"$work/bin/wine" <<'W'
#!/bin/sh
sh -c 'echo $$ >"$0"; exec sleep 100000' "$HELPER_PID_FILE" &
while [ ! -s "$HELPER_PID_FILE" ]; do sleep 0.05; done
seq 1 20000
echo "to stderr" >&2
exit 3
W
chmod +x "$work/bin/wine"
guard=$(awk -v s="${VK_TEST_TIME_SCALE:-1}" 'BEGIN { printf "%d", 60 * (s > 1 ? s : 1) }')
# Its output read through a pipe, as CTest reads it: the reader ends when no
# process holds the pipe any more.
(
  { PATH="$work/bin:$PATH" TMPDIR="$work/tmp" HELPER_PID_FILE="$work/helper" \
      sh "$run" "$work/prefix" program.exe 2>"$work/err"; echo $? >"$work/rc"; } | cat >"$work/out"
) &
reader=$!
waited=0
while kill -0 $reader 2>/dev/null && [ $waited -lt $((guard * 10)) ]; do sleep 0.1; waited=$((waited + 1)); done
ended=1
kill -0 $reader 2>/dev/null && ended=0
[ -s "$work/helper" ] && kill "$(cat "$work/helper")" 2>/dev/null
wait $reader
rc=$(cat "$work/rc" 2>/dev/null)
fail=0
check() { if ! eval "$1"; then echo "failed: $2"; fail=1; fi; }
check '[ $ended -eq 1 ]' "its output was still open after ${guard} s: the helper held it"
check '[ "$rc" = 3 ]' "the status is $rc, not the program's 3"
check '[ "$(wc -l <"$work/out")" -eq 20000 ] && [ "$(tail -n 1 "$work/out")" = 20000 ]' \
  "the output came through cut: $(wc -l <"$work/out") lines"
check '[ "$(cat "$work/err")" = "to stderr" ]' "stderr came through as '$(cat "$work/err")'"
# what the command kept of the output goes once it has been passed on
check 'for _ in $(seq $((guard * 10))); do [ -z "$(ls -A "$work/tmp")" ] && break; sleep 0.1; done; [ -z "$(ls -A "$work/tmp")" ]' \
  "its files were left: $(ls -A "$work/tmp")"

# A test that names a fixed port it needs (VK_TEST_PORTS) and finds it held
# by another program of its network ends at once, naming the holder, and its
# program never starts; a port free, or held for the other protocol, lets it
# run.  In a network of its own, with a holder of TCP 779 there.
cat >"$work/ports.sh" <<'P'
work=$1 run=$2
ip link set lo up || exit 1
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("0.0.0.0", 779)); s.listen(1)
open(sys.argv[1], "w").write("up"); time.sleep(300)' "$work/holding" &
holder=$!
echo $holder >"$work/holder"
for _ in $(seq 100); do [ -s "$work/holding" ] && break; sleep 0.05; done
rm -f "$work/helper"
PATH="$work/bin:$PATH" TMPDIR="$work/tmp" HELPER_PID_FILE="$work/helper" VK_TEST_PORTS="udp:779 tcp:779" \
  sh "$run" "$work/prefix" "$work/tree/listener_tests.exe" >/dev/null 2>"$work/held"
echo $? >"$work/held.rc"
[ -e "$work/helper" ] && echo started >"$work/held.started"
PATH="$work/bin:$PATH" TMPDIR="$work/tmp" HELPER_PID_FILE="$work/helper" VK_TEST_PORTS="udp:779 tcp:780" \
  sh "$run" "$work/prefix" program.exe >/dev/null 2>&1
echo $? >"$work/free.rc"
kill $holder
P
if ! command -v unshare >/dev/null || ! unshare -n true 2>/dev/null; then
  echo "VK-SKIP: wine_run_test: the port check needs a network namespace (root)"
else
  unshare -n sh "$work/ports.sh" "$work" "$run"
  [ -s "$work/helper" ] && kill "$(cat "$work/helper")" 2>/dev/null
  want="wine-run: TCP 779, which listener_tests.exe needs, is held in this network at 0.0.0.0:779 by python3 (pid $(cat "$work/holder" 2>/dev/null))"
  check '[ "$(cat "$work/held.rc" 2>/dev/null)" = 1 ]' "a held port gave status $(cat "$work/held.rc" 2>/dev/null), not 1"
  check '[ "$(head -c ${#want} "$work/held")" = "$want" ]' "a held port was told as '$(cat "$work/held")'"
  check '[ ! -e "$work/held.started" ]' "the program started though its port was held"
  check '[ "$(cat "$work/free.rc" 2>/dev/null)" = 3 ]' "with its ports free the program's status is $(cat "$work/free.rc" 2>/dev/null), not 3"
fi

[ $fail -eq 0 ] && echo "the command ended with its program, its output whole"
exit $fail
