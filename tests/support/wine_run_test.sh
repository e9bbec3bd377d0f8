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
[ $fail -eq 0 ] && echo "the command ended with its program, its output whole"
exit $fail
