#!/usr/bin/env bash
# The terminal lab: boots a terminal in namespaces of its own, from dnsmasq's
# DHCP and TFTP through the real boot shell and supervisor to the session
# program, and shows it answering discovery, HTTP and commands.  With the
# Windows tree built, the configurator vkc.exe runs under Wine in the lab's
# server namespace and keeps the data root the terminal boots from.
#
#   scripts/lab.sh up [--tree DIR] [--json]    boot, then stay up until Enter,
#                                              Ctrl-C or `lab.sh down`
#   scripts/lab.sh once [--tree DIR] [--json]  boot, try the services, restart
#                                              the terminal by rsh, end
#   scripts/lab.sh down                        end a running lab
#   scripts/lab.sh in srv|out|term|spare COMMAND...
#                                              run a command on a host of the
#                                              running lab (spare: a second
#                                              DHCP client, with vkc)
#   scripts/lab.sh vkc COMMAND...              drive the running lab's vkc
#                                              window (vkcdrive.exe: rows,
#                                              'shot /path.png', ...; help
#                                              lists the commands)
#   scripts/lab.sh dhcp                        the lab's DHCP service reads
#                                              the data root again
#   scripts/lab.sh keys [--when TEXT] [--until TEXT] [--within MS] KEY...
#                                              type on the terminal's console
#                                              (once its screen shows TEXT):
#                                              words as they stand, <del>,
#                                              <enter>, <esc>, <tab>, <up>,
#                                              <end>, <f9>...; with --until,
#                                              tapped again and again until
#                                              the screen shows that text
#                                              (Del through a boot's start);
#                                              prints the screen after them
#   scripts/lab.sh usb [--class HEX] [--id VVVV:PPPP] BUSID
#                                              plug a USB device (1-1, 2-1.4...;
#                                              a flash drive unless said) into
#                                              the terminal: it exports it over
#                                              USB/IP to vkusbip.exe, which
#                                              imports it (see its log in vkc)
#
# --tree DIR serves a configurator's data folder (Terminals/, Everyone/, ...)
# instead of the generated configuration files (without vkc); --json prints the results as
# JSON on standard output (the progress goes to standard error); --nosetup
# boots without the setup window (scripts/bench/boot.sh); --no-vkc leaves
# vkc.exe out (the lab then plays the configurator's side itself); --show
# puts vkc's window on your display instead of the lab's own X server.
#
# It builds nothing: it runs vklab, bootshell and tolvane of build/linux, or
# of the build root in VK_BUILD_ROOT (a folder holding linux/, or a build tree
# itself), and vkc.exe of the Windows tree beside it (windows/, or
# VK_WINDOWS_TREE).  The lab keeps its tree, dnsmasq's log, its pid file and,
# with vkc, the data root (data/), vkc's install (programs/: the Windows
# tree's Bin and Docs copied at each start, so that what vkc's tools write
# beside their programs never lands in the build tree, and TFTPDROOT/5.0.7),
# its Wine prefix (wineprefix/, made once) and screenshots (shots/) in the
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
  up|once|down|in|vkc|dhcp|keys|usb) ;;
  *) usage ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "lab.sh: needs root, and there is no sudo" >&2; exit 1; }
  exec sudo --preserve-env=VK_BUILD_ROOT,VK_LAB_STATE,VK_WINDOWS_TREE,DISPLAY,XAUTHORITY bash "$0" "$command" "$@"
fi

base=${VK_BUILD_ROOT:-$root/build}
if [ -f "$base/CMakeCache.txt" ]; then tree=$base; else tree=$base/linux; fi
tree=$(cd "$tree" 2>/dev/null && pwd || echo "$tree")
windows=${VK_WINDOWS_TREE:-$(dirname "$tree")/windows}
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

# Milliseconds of the clock, for waits measured in time: on a busy machine
# a turn of `sleep 0.1` takes far longer than its tenth of a second.
now_ms() {
  local t=$EPOCHREALTIME
  echo $(( ${t%[.,]*} * 1000 + 10#${t#*[.,]} / 1000 ))
}

# Waits up to ms milliseconds for the command to succeed; its last answer.
wait_ms() {
  local end=$(( $(now_ms) + $1 ))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$end" ] || { "$@"; return; }
    sleep 0.05
  done
}

gone() { ! alive "$1"; }

# Ends a running lab: a signal lets it end its terminal and take its
# namespaces down (at any step of its start-up too), and what it started
# ends with it (0); a lab that does not end in 10 s is killed (2: what it
# started may be left).  1: no lab runs.
stop() {
  local pid ended=0
  pid=$(running)
  [ -n "$pid" ] || return 1
  kill -TERM "$pid" 2>/dev/null || true
  if ! wait_ms 10000 gone "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    wait_ms 5000 gone "$pid" || true
    ended=2
  fi
  rm -f "$pidfile"
  echo "lab.sh: ended the lab of $state (pid $pid)" >&2
  return $ended
}

# Processes a lab of this state folder started that outlived it (a wine
# server, Xvfb, when the lab was killed): every process of the lab carries
# its mark in its environment.  Each is ended by its pid.
leftovers() {
  # One grep over every process's environment: a fork per process took
  # seconds on a busy machine.  Processes that end meanwhile are skipped.
  local pid
  for pid in $(grep -lzxF -- "VK_LAB=$state" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] && echo "$pid"
  done
  return 0
}

none_left() { [ -z "$(leftovers)" ]; }

clear_leftovers() {
  local pids
  pids=$(leftovers)
  [ -n "$pids" ] || return 0
  echo "lab.sh: ending what a crashed lab of $state left running: pids" $pids >&2
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  wait_ms 5000 none_left || true
}

# The pid of the running lab into $pid; without one, says so and ends.
need_lab() {
  pid=$(running)
  [ -n "$pid" ] || { echo "lab.sh: no lab is running for $state (scripts/lab.sh up)" >&2; exit 1; }
}

case $command in
  down)
    # A lab that ended itself took what it started with it.
    ended=0
    stop || ended=$?
    [ $ended -ne 1 ] || echo "lab.sh: no lab is running for $state" >&2
    [ $ended -eq 0 ] || clear_leftovers
    exit 0
    ;;
  dhcp)
    need_lab
    kill -USR1 "$pid"
    exit 0
    ;;
  keys)
    [ $# -ge 1 ] || usage
    need_lab
    exec "$tree/tests/lab/vklab" keys --state "$state" "$@"
    ;;
  vkc)
    [ $# -ge 1 ] || usage
    need_lab
    [ -f "$state/vkc.env" ] || { echo "lab.sh: the running lab has no vkc (the Windows tree was not built?)" >&2; exit 1; }
    display=$(sed -n 's/^DISPLAY=//p' "$state/vkc.env")
    drive=$(sed -n 's/^VKCDRIVE=//p' "$state/vkc.env")
    [ -n "$drive" ] || { echo "lab.sh: the Windows tree has no vkcdrive.exe; vkc's log: $state/data/Logs/vkc.log" >&2; exit 1; }
    # vkc.exe runs inside the lab, whose /tmp is its own: a file that a
    # 'shot' or 'choose' names in this shell's /tmp (outside the state
    # folder, which the lab shares) is staged in the state folder, copied in
    # first when it is there (an Open chooser reads it) and moved to its
    # place after the run when the run wrote it; the output names it as
    # given.  A relative path is this shell's.
    commands=() staged=() wanted=()
    for c in "$@"; do
      verb=${c%% *}
      file=${c#* }
      if [ "$c" != "$verb" ] && { [ "$verb" = shot ] || [ "$verb" = choose ]; } &&
         [[ $file != *:* && $file != *\\* ]]; then
        file=$(realpath -m -- "$file")
        case $file/ in
          "$state"/*) ;;
          /tmp/*)
            mkdir -p "$state/exchange"
            stage="$state/exchange/${#staged[@]}-${file##*/}"
            rm -f "$stage"
            [ ! -f "$file" ] || cp -p "$file" "$stage"
            staged+=("$stage") wanted+=("$file")
            file=$stage ;;
        esac
        c="$verb $file"
      fi
      commands+=("$c")
    done
    # vkc's lab pipe takes one client at a time, and the lab's own watch for
    # the terminal's row holds it while a terminal boots: a minute's wait for
    # it (a -w given here comes later and counts).
    drive() {
      nsenter -t "$pid" -m ip netns exec velkor-srv env WINEPREFIX="$state/wineprefix" TMPDIR=/tmp \
        WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=ru_RU.UTF-8 DISPLAY="$display" VK_LAB="$state" \
        wine "$drive" -w 60 "${commands[@]}"
    }
    [ ${#staged[@]} -gt 0 ] || { drive; exit; }
    # vkcdrive names a file by its Windows path (Z:\...).
    windowsPath() { local p=${1//\//\\}; echo "Z:$p"; }
    named() {
      local line i
      while IFS= read -r line || [ -n "$line" ]; do
        for i in "${!staged[@]}"; do
          line=${line//"$(windowsPath "${staged[$i]}")"/"${wanted[$i]}"}
          line=${line//"${staged[$i]}"/"${wanted[$i]}"}
        done
        printf '%s\n' "$line"
      done
    }
    status=0
    drive | named || status=$?
    for i in "${!staged[@]}"; do
      if [ -f "${staged[$i]}" ] && ! cmp -s "${staged[$i]}" "${wanted[$i]}" 2>/dev/null; then
        mv -f "${staged[$i]}" "${wanted[$i]}" || status=1
        [ -z "${SUDO_UID:-}" ] || chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "${wanted[$i]}" 2>/dev/null || true
      fi
      rm -f "${staged[$i]}"
    done
    exit $status
    ;;
  usb)
    # vklab plays the device, the kernel's part and the terminal's usbipd;
    # the terminal's export and vkusbip.exe's import are the real ones.
    [ $# -ge 1 ] || usage
    need_lab
    exec "$tree/tests/lab/vklab" usb --state "$state" --build "$tree" --windows "$windows" "$@"
    ;;
  in)
    [ $# -ge 2 ] || usage
    host=$1
    shift
    case $host in srv|out|term|spare) ;; *) usage ;; esac
    need_lab
    exec nsenter -t "$pid" -m ip netns exec "velkor-$host" "$@"
    ;;
esac

for program in vklab:tests/lab/vklab bootshell:bootshell/bootshell tolvane:tolvane/tolvane; do
  if [ ! -x "$tree/${program#*:}" ]; then
    echo "lab.sh: ${program%%:*} is not built in $tree (scripts/build.sh linux build, or scripts/run.sh)" >&2
    exit 1
  fi
done
# vkc.exe joins the lab when the Windows tree is built, unless --no-vkc.
args=()
vkc=yes
for a in "$@"; do
  case $a in
    --no-vkc) vkc=no ;;
    --tree) vkc=no; args+=("$a") ;;
    --show) show=yes ;;
    *) args+=("$a") ;;
  esac
done
# A display that cannot take vkc's window is refused before anything else
# happens: a running lab stays.
if [ "${show:-}" = yes ]; then
  "$tree/tests/lab/vklab" check-show || exit 2
fi
if [ $vkc = yes ] && [ ! -f "$windows/Bin/vkc.exe" ]; then
  echo "lab.sh: no vkc.exe in $windows/Bin (scripts/build.sh windows ...): the lab runs without it" >&2
  vkc=no
fi
missing=0
tools="ip dnsmasq ethtool nsenter"
[ $vkc = no ] || tools="$tools wine wineserver Xvfb"
for tool in $tools; do command -v "$tool" >/dev/null || missing=1; done
[ $missing -eq 0 ] || bash "$root/scripts/deps.sh"
if [ $vkc = yes ]; then
  windows=$(cd "$windows" && pwd)
  args+=(--windows "$windows")
  [ "${show:-}" != yes ] || args+=(--show)
fi

# A lab left running for this state folder (or the pid file of a crashed
# one), and what a killed one left, go first.
stop || true
clear_leftovers
mkdir -p "$state"
exec "$tree/tests/lab/vklab" "$command" --state "$state" --build "$tree" ${args[@]+"${args[@]}"}
