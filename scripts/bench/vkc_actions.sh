#!/usr/bin/env bash
# What a user of the configurator's main window waits for, by the size of
# the terminals store: the real window (`mainbench actions`: vkcMain's
# start-up, MainWndProc and everything it calls) over data roots of 20,
# 2,000 and 5,000 terminals (store_tree.sh's, every tenth hidden and every
# tenth of the others with a second template), the three windows up at once
# side by side on one display, each action's runs given to them by turns
# (which goes first alternates), so that whatever else loads the machine
# slows every size alike and the ratios hold.
#
# Each run is timed inside the program from its input (mouse and key
# messages posted to the window at the element's place) to the end of the
# paint it causes: the return of the last WM_PAINT of any of the program's
# windows (the main window, its children, a dialog) before the thread first
# goes idle after the input (a thread timer's WM_TIMER comes through, which
# Windows and Wine deliver only when no sent, posted, input or paint message
# waits).  A run with no paint, or whose input did not do what it should,
# stops the bench, as does a run after which the list is not as long as at
# the start (what a run adds or removes is undone, untimed, after it).  The
# actions (main_bench_actions.cpp says how each is given): a click on a
# terminal's row, a switch between two terminals, Down in the list, End (a
# row out of sight), the terminal's options dialog opened by a double click
# on an option's row (to its last paint), the tab's caption clicked, an
# option's row clicked, a character typed into the host field, the DHCP tab
# saved; and what changes the list: a terminal hidden, a terminal removed
# (with its Yes), a terminal added through the add dialog (from the click
# to the paint after the dialog closed), the current terminal's
# configuration copied to another through the copy dialog, a template that
# every tenth terminal uses saved from its options dialog, a hidden
# terminal restored from the hidden terminals tool, the switch to the tools
# and the switch back.  A run through a dialog counts the stages the user
# waits for (the dialog's opening, each of its steps, the close and what
# follows), each from its input to the end of its paint, not the idle
# moments between them.
#
# Prints the median (and fastest) of each action per size, and the ratios
# 2,000/20 and 5,000/20 (goal: at most 1.5 each, and under 100 ms at
# 5,000).  Runs in a Wine prefix, wine server and X display of its own.
#
# SESSION=n instead prints one session line per size: n rebuilds of the
# whole page in a row (the switch to the tools and back, n times, one size
# at a time while the other windows wait), with the first, the median and
# the last switch back and last/first (goal: at most 1.2), and the
# process's private bytes and working set after the first rebuild and after
# the last, with their ratio (goal: at most 1.1); then the medians of the
# first five switches back and of the last five, and their ratio: one switch
# alone may meet a busy moment of the machine, five of them tell growth from
# that.
#
# Usage: scripts/bench/vkc_actions.sh [build-root]   (default: build)
#   RUNS=n              runs of each action per size (default 11)
#   SIZES="20 2000 5000"  the data roots' terminals (the first is the base)
#   ACTIONS="..."       which actions, in order (default all)
#   SESSION=n           the session lines instead of the table (e.g. 50)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(cd "${1:-$root/build}" && pwd)/windows
bench=$out/vkc/mainbench.exe
[ -x "$bench" ] || { echo "no $bench: build the Windows tree first" >&2; exit 1; }
export RUNS=${RUNS:-11}
export SIZES=${SIZES:-20 2000 5000}
export ACTIONS=${ACTIONS:-row-click switch key-down jump dialog tab option-row type save-dhcp hide remove add copy template-save restore tools back}
export SESSION=${SESSION:-}
work=$(mktemp -d "$out/vkc-actions.XXXXXX")
xvfb=""
export WINEPREFIX=$work/prefix TMPDIR=$work/tmp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$TMPDIR"

# A free display wide enough for three windows side by side: the server
# names the one it took.
Xvfb -displayfd 3 -screen 0 3100x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")

# No window manager runs there: Wine would wait for one, up to 2 s, each
# time a dialog is shown or hidden.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null
wineserver -w

# Each window writes its pages into htmls of its working folder: one each.
for n in $SIZES; do
  bash "$root/scripts/bench/store_tree.sh" "$work/data-$n" "$n"
  mkdir -p "$work/run-$n/htmls"
done

BENCH=$bench OUT=$out WORK=$work python3 - <<'PY'
import os, statistics, subprocess, sys

bench, out, work = os.environ["BENCH"], os.environ["OUT"], os.environ["WORK"]
runs = int(os.environ["RUNS"])
sizes = [int(n) for n in os.environ["SIZES"].split()]
actions = os.environ["ACTIONS"].split()

procs = {}
for i, n in enumerate(sizes):
    procs[n] = subprocess.Popen(
        ["wine", bench, "actions", "Z:" + out, "Z:" + os.path.join(work, "data-%d" % n), "--at", "%d,0" % (i * 1020),
         "--size", "960x560"],
        cwd=os.path.join(work, "run-%d" % n), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True, bufsize=1)

notes = []

def reply(n, first):
    """The next line of size n's window that starts with one of first."""
    while True:
        line = procs[n].stdout.readline()
        if not line:
            sys.exit("the window over %d terminals ended" % n)
        line = line.strip()
        if line.split(" ", 1)[0] in first:
            return line
        notes.append("%d: %s" % (n, line))

for n in sizes:
    line = reply(n, ("ready",))
    print("window over %d terminals ready, %s rows" % (n, line.split()[1]), flush=True)

def finish():
    for n in sizes:
        procs[n].stdin.write("quit\n")
        procs[n].stdin.flush()
    for n in sizes:
        procs[n].wait()

def failed(why):
    for note in notes:
        print(note)
    sys.exit(why)

if os.environ["SESSION"]:
    rounds = int(os.environ["SESSION"])
    print()
    print("session: %d rebuilds in a row (the tools and back); the switch back in ms, memory in MB" % rounds)
    print("%-8s%9s%9s%9s%12s  %28s  %28s  %24s" % ("size", "first", "median", "last", "last/first",
                                              "private: 1st, last, ratio", "working set: 1st, last, ratio",
                                              "fives: 1st, last, ratio"))
    for n in sizes:
        procs[n].stdin.write("session %d\n" % rounds)
        procs[n].stdin.flush()
        words = reply(n, ("session", "error")).split()
        if words[0] == "error":
            failed("%d terminals: %s" % (n, " ".join(words)))
        first, median, last, ratio = words[2:6]
        private = words[7:10]
        working = words[11:14]
        fives = words[15:18]
        print("%-8d%9s%9s%9s%12s  %28s  %28s  %24s" % (n, first, median, last, ratio, ", ".join(private),
                                                     ", ".join(working), ", ".join(fives)), flush=True)
    finish()
    for note in notes:
        print(note)
    sys.exit(0)

times = {a: {n: [] for n in sizes} for a in actions}
for a in actions:
    for r in range(runs):
        for n in (sizes if r % 2 == 0 else sizes[::-1]):
            procs[n].stdin.write("run %s\n" % a)
            procs[n].stdin.flush()
            line = reply(n, ("time", "error"))
            words = line.split()
            if words[0] == "error":
                failed("%d terminals: %s" % (n, line))
            times[a][n].append(float(words[2]))
    print("%-13s %s" % (a, "  ".join("%d: %.1f ms" % (n, statistics.median(times[a][n])) for n in sizes)), flush=True)

finish()

base = sizes[0]
print()
header = "%-13s" % "action" + "".join("%16s" % ("%d, ms" % n) for n in sizes)
header += "".join("%10s" % ("%d/%d" % (n, base)) for n in sizes[1:])
print(header + "   (median, fastest in brackets; goal: ratios <= 1.5, under 100 ms at %d)" % sizes[-1])
for a in actions:
    row = "%-13s" % a
    for n in sizes:
        row += "%16s" % ("%.1f (%.1f)" % (statistics.median(times[a][n]), min(times[a][n])))
    for n in sizes[1:]:
        row += "%10.2f" % (statistics.median(times[a][n]) / statistics.median(times[a][base]))
    print(row)
if notes:
    print()
    for note in notes:
        print(note)
PY
