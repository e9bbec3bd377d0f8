#!/usr/bin/env bash
# The terminal lab: boots a terminal in namespaces of its own, from dnsmasq's
# DHCP and TFTP through the real boot shell and supervisor to the session
# program, and shows it answering discovery, HTTP and commands.
#
#   scripts/lab.sh up [--tree DIR] [--json]    boot, then stay up until Enter,
#                                              Ctrl-C or `lab.sh down`
#   scripts/lab.sh once [--tree DIR] [--json]  boot, try the services, restart
#                                              the terminal by rsh, end
#   scripts/lab.sh down                        end a running lab
#   scripts/lab.sh in srv|out|term COMMAND...  run a command on a host of the
#                                              running lab
#
# --tree DIR serves a configurator's data folder (Terminals/, Everyone/, ...)
# instead of the generated configuration files; --json prints the results as
# JSON on standard output (the progress goes to standard error); --nosetup
# boots without the setup window (scripts/bench/boot.sh).
#
# It builds nothing: it runs vklab, bootshell and tolvane of build/linux, or
# of the build root in VK_BUILD_ROOT (a folder holding linux/, or a build tree
# itself).  The lab keeps its tree, dnsmasq's log and its pid file in the
# state folder: <tree>/lab, or VK_LAB_STATE.  Needs root: asks sudo for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '/^#   scripts/,/^#$/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
[ $# -ge 1 ] || usage
command=$1
shift
case $command in
  up|once|down|in) ;;
  *) usage ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "lab.sh: needs root, and there is no sudo" >&2; exit 1; }
  exec sudo --preserve-env=VK_BUILD_ROOT,VK_LAB_STATE bash "$0" "$command" "$@"
fi

base=${VK_BUILD_ROOT:-$root/build}
if [ -f "$base/CMakeCache.txt" ]; then tree=$base; else tree=$base/linux; fi
tree=$(cd "$tree" 2>/dev/null && pwd || echo "$tree")
state=${VK_LAB_STATE:-$tree/lab}
pidfile=$state/vklab.pid

# The pid of the lab running for this state folder (nothing when none runs).
# A pid file whose process is gone, or is another program, is a crash's
# leftover: it goes.
running() {
  [ -f "$pidfile" ] || return 0
  local pid words=""
  pid=$(cat "$pidfile" 2>/dev/null || true)
  [[ $pid =~ ^[0-9]+$ ]] && words=$(tr '\0' '\n' 2>/dev/null < "/proc/$pid/cmdline" || true)
  if grep -qxF -- "$state" <<< "$words"; then
    echo "$pid"
  else
    rm -f "$pidfile"
  fi
}

# Whether a process runs (a zombie whose parent has not collected it yet
# does not).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Ends a running lab: a signal lets it end its terminal and take its
# namespaces down; a lab that does not end in 10 s is killed, and all it
# started dies with it.
stop() {
  local pid
  pid=$(running)
  [ -n "$pid" ] || return 1
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
  fi
  rm -f "$pidfile"
  echo "lab.sh: ended the lab of $state (pid $pid)" >&2
}

case $command in
  down)
    stop || echo "lab.sh: no lab is running for $state" >&2
    exit 0
    ;;
  in)
    [ $# -ge 2 ] || usage
    host=$1
    shift
    case $host in srv|out|term) ;; *) usage ;; esac
    pid=$(running)
    [ -n "$pid" ] || { echo "lab.sh: no lab is running for $state (scripts/lab.sh up)" >&2; exit 1; }
    exec nsenter -t "$pid" -m ip netns exec "velkor-$host" "$@"
    ;;
esac

for program in vklab:tests/lab/vklab bootshell:bootshell/bootshell tolvane:tolvane/tolvane; do
  if [ ! -x "$tree/${program#*:}" ]; then
    echo "lab.sh: ${program%%:*} is not built in $tree (scripts/build.sh linux build, or scripts/run.sh)" >&2
    exit 1
  fi
done
missing=0
for tool in ip dnsmasq ethtool nsenter; do command -v "$tool" >/dev/null || missing=1; done
[ $missing -eq 0 ] || bash "$root/scripts/deps.sh"

# A lab left running for this state folder (or the pid file of a crashed
# one) goes first.
stop || true
mkdir -p "$state"
exec "$tree/tests/lab/vklab" "$command" --state "$state" --build "$tree" "$@"
