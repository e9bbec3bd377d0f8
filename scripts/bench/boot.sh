#!/usr/bin/env bash
# Boot time: RUNS boots (default 10) in the terminal lab (scripts/lab.sh once
# --nosetup), each the time from the boot shell's start to the session
# program's start (the stand-in of /sbin/gm notes it when the boot shell's
# execv reached it), against the floor of the same network work.  With the
# Windows tree built beside the linux tree (what scripts/run.sh leaves) the
# configurator vkc.exe keeps the data root the terminal boots from; with
# --no-vkc, or without that tree, the lab plays the configurator's side and
# serves its generated files.  The first line says which was measured.
#
# The floor replays, after each boot, that boot's own exchange as the lab's
# dnsmasq logged it (the DHCP lease and its renewals, the TFTP hello, every
# read, found or not), against dnsmasq started with the boot's arguments and
# serving the files the boot was sent, in a lab of the run's own
# (scripts/bench/lab.sh).  Two ways, alternated, timed from inside the
# client's namespace, so that neither pays for entering it:
#   bare        boot_floor.c: the same packets from one process in lockstep,
#               each sent the moment the last was answered
#   peer tools  busybox udhcpc for the lease, dhcping for each renewal, one
#               curl for all the TFTP reads (a process start costs more than
#               a small read: one for them all beats a busybox tftp per file)
# The floor is the faster of the two medians.  Prints the medians, the ratio
# boot/floor, and the ratio without the 300 ms the boot's DHCP client waits
# for a second offer (to warn of two servers), which the floor never waits.
# Run by hand, as root:
#   scripts/bench/boot.sh [--no-vkc] [build-root]     RUNS=n boots (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lab_args=(--nosetup --json)
vkc_asked=yes
if [ "${1:-}" = --no-vkc ]; then
  lab_args+=(--no-vkc)
  vkc_asked=no
  shift
fi
out=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")
runs=${RUNS:-10}
floor_runs=3  # timed floors of each way after each boot, after a warm-up
bash "$root/scripts/deps.sh"
# dhcping, the peer of the boot's unicast lease renewals, is the one tool of
# this bench that scripts/deps.sh does not install.
if ! command -v dhcping >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dhcping >/dev/null
fi
[ -x "$out/linux/tests/lab/vklab" ] || bash "$root/scripts/build.sh" linux "$out"
mkdir -p "$out/bench"
gcc -O2 -Wall -Wextra -o "$out/bench/boot_floor" "$root/scripts/bench/boot_floor.c"
state=$(mktemp -d /tmp/vkboot.XXXXXX)
trap 'rm -rf "$state"' EXIT

# exchange REPORT DNSMASQ_LOG STATE STAGE: from a boot's report and its
# dnsmasq log, into STAGE: the files the boot was sent (root/), the boot's
# dnsmasq arguments (args, one a line), its MAC, the TFTP server (server),
# the steps for boot_floor (steps) and curl's URLs for the same reads
# (urls); prints the mode and the exchange in words.
exchange() {
  python3 - "$@" <<'PY'
import json, os, re, shutil, sys, urllib.parse
report, log, state, stage = sys.argv[1:5]
r = json.load(open(report))
vkc = 'vkc' in r
args = r['dnsmasq_args']
tftp_root = next(a.split('=', 1)[1] for a in args if a.startswith('--tftp-root='))
option66 = [re.search(r'^--dhcp-option=(?:.*,)?66,([\d.]+)$', a) for a in args]
server = next(m.group(1) for m in option66 if m)
mac, address = r['mac'].lower(), r['terminal']
last = r['tftp_files'][-1]
steps, started, pending, discover_xid = [], False, None, None
for line in open(log, errors='replace'):
    m = re.match(r'dnsmasq-dhcp\[\d+\]: (\d+) (.*)', line)
    if m:
        xid, text = m.groups()
        if text.startswith('DHCPDISCOVER(') and mac in text and not started:
            started, discover_xid = True, xid
        elif not started:
            continue
        elif text.startswith('DHCPREQUEST(') and mac in text:
            pending = 'dora' if xid == discover_xid else 'renew'
        elif text.startswith('DHCPACK(') and mac in text and pending:
            # "DHCPACK(srv) ADDRESS MAC [the host name the client gave]"
            words = text.split()
            steps.append(pending + (':' + words[3] if len(words) > 3 else ''))
            pending = None
        continue
    m = re.match(r'dnsmasq-tftp\[\d+\]: (.*)', line)
    if not m or not started:
        continue
    text = m.group(1).strip()
    if text == 'unsupported request from ' + address:
        steps.append('hello')
        continue
    m = re.match(r'(?:sent (.*) to|file (.*) not found for) ' + re.escape(address) + '$', text)
    if not m:
        continue
    path = os.path.relpath(m.group(1) or m.group(2), tftp_root)
    steps.append('get:' + path)
    if m.group(1):
        # Where the lab kept the file: its generated tree, or with vkc the
        # data root and the install's TFTPDROOT (its TFTP root is a view).
        source = os.path.join(state, 'tree', path)
        if vkc:
            source = os.path.join(state, 'programs', 'TFTPDROOT', path)
            if not os.path.exists(source):
                source = os.path.join(state, 'data', path)
        os.makedirs(os.path.dirname(os.path.join(stage, 'root', path)), exist_ok=True)
        shutil.copyfile(source, os.path.join(stage, 'root', path))
        if path == last:
            break
os.makedirs(os.path.join(stage, 'root'), exist_ok=True)
open(os.path.join(stage, 'args'), 'w').write('\n'.join(args) + '\n')
open(os.path.join(stage, 'mac'), 'w').write(mac + '\n')
open(os.path.join(stage, 'server'), 'w').write(server + '\n')
open(os.path.join(stage, 'steps'), 'w').write('\n'.join(steps) + '\n')
# curl cannot send the hello (a request without a mode): a read of a file
# that is not there is the same request and error answer.
urls = ['tftp://%s/%s' % (server, urllib.parse.quote(s[4:]) if s.startswith('get:') else 'velkor-hello')
        for s in steps if s == 'hello' or s.startswith('get:')]
open(os.path.join(stage, 'urls'), 'w').write('\n'.join(urls) + '\n')
renewals = [s for s in steps if s.startswith('renew')]
gets = [s for s in steps if s.startswith('get:')]
if steps[:1] != ['dora'] or not gets or gets[-1] != 'get:' + last:
    sys.exit('the boot\'s exchange was not found whole in ' + log)
missing = sum(1 for s in gets if not os.path.exists(os.path.join(stage, 'root', s[4:])))
print('vkc' if vkc else 'novkc')
print('DHCP DISCOVER/OFFER, REQUEST/ACK, %d renewal(s) (%d with a host name); TFTP: %s%d read(s), %d of them not there'
      % (len(renewals), sum(1 for s in renewals if ':' in s), 'the hello, ' if 'hello' in steps else '', len(gets), missing))
PY
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

boots=() bare=() peer=() modes=() exchanges=()
for i in $(seq "$runs"); do
  report=$(VK_BUILD_ROOT=$out VK_LAB_STATE=$state/lab bash "$root/scripts/lab.sh" once "${lab_args[@]}" 2>"$state/progress") || {
    echo "boot $i failed; its progress:" >&2
    cat "$state/progress" >&2
    exit 1
  }
  printf '%s\n' "$report" > "$state/report.json"
  boots+=("$(grep -o '"bootshell_to_handover_ms": [0-9]*' <<< "$report" | grep -o '[0-9]*$')")
  stage=$state/stage
  rm -rf "$stage" && mkdir -p "$stage"
  mapfile -t said < <(exchange "$state/report.json" "$state/lab/dnsmasq.log" "$state/lab" "$stage")
  [ ${#said[@]} -eq 2 ] || { echo "boot $i: its exchange could not be read" >&2; exit 1; }
  modes+=("${said[0]}") exchanges+=("${said[1]}")
  # The floor lab, in a private mount and network namespace, standing in
  # the stage: the lab's own /tmp hides the one the stage is in.
  (cd "$stage" && unshare -m -n --propagation private bash -s "$root/scripts/bench/lab.sh" \
     "$out/bench/boot_floor" "$floor_runs") > "$state/floor" <<'LAB'
set -euo pipefail
source "$1"
helper=$2 runs=$3
mac=$(cat mac) server=$(cat server)
mapfile -t args < args
lab_up 64m none
mkdir /tmp/root && cp -a root/. /tmp/root && cp steps urls /tmp/ && cd /
# The boot lab's server address and the terminal's MAC: the same options,
# ranges and reservation answer.
ip -n srv addr flush dev srv && ip -n srv addr add "$server/24" dev srv
ip -n cl link set eth0 address "$mac"
dns=()
for a in "${args[@]}"; do
  case $a in
    --dhcp-leasefile=*) a=--dhcp-leasefile=/tmp/leases ;;
    --pid-file=*) a=--pid-file=/tmp/dnsmasq.pid ;;
    --log-facility=*) a=--log-facility=/tmp/dnsmasq.log ;;
    --tftp-root=*) a=--tftp-root=/tmp/root ;;
  esac
  dns+=("$a")
done
ip netns exec srv "${dns[@]}" &
trap 'kill %1 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 250); do grep -qs "TFTP root" /tmp/dnsmasq.log && break; sleep 0.02; done

ip netns exec cl bash -s "$helper" "$runs" "$mac" "$server" <<'CL'
set -euo pipefail
helper=$1 runs=$2 mac=$3 server=$4
mapfile -t steps < /tmp/steps
mapfile -t urls < /tmp/urls
bare() { "$helper" eth0 "$mac" "$server" "${steps[@]}"; }
peer() {
  local s host
  for s in "${steps[@]}"; do
    case $s in
      dora*)
        host=${s#dora}
        busybox udhcpc -f -q -n -i eth0 -V velkor -s /bin/true ${host:+-x "hostname:${host#:}"} >/dev/null 2>&1 ;;
      renew*) dhcping -q -c "$address" -s "$server" -h "$mac" ;;
    esac
  done
  # Files that are not there end curl with 68: those are answers too.
  local curl=(curl -s --tftp-blksize 1200) u
  for u in "${urls[@]}"; do curl+=(-o /dev/null "$u"); done
  "${curl[@]}" || [ $? -eq 68 ]
}
# The warm-up: the lease is made, and its address stays on eth0 for the
# peer tools (udhcpc runs no script here that would put it there).
bare
address=$(ip -4 -o addr show dev eth0 | awk '{print $4}' | cut -d/ -f1)
peer
for _ in $(seq "$runs"); do
  t0=${EPOCHREALTIME/./}; bare; t1=${EPOCHREALTIME/./}; echo "bare $((10#$t1 - 10#$t0))"
  t0=${EPOCHREALTIME/./}; peer; t1=${EPOCHREALTIME/./}; echo "peer $((10#$t1 - 10#$t0))"
done
CL
LAB
  while read -r way ms; do
    case $way in bare) bare+=("$ms") ;; peer) peer+=("$ms") ;; esac
  done < "$state/floor"
  [ ${#bare[@]} -eq $((i * floor_runs)) ] && [ ${#peer[@]} -eq $((i * floor_runs)) ] || {
    echo "boot $i: the floor did not run whole" >&2
    exit 1
  }
done

case "$(printf '%s\n' "${modes[@]}" | sort -u | tr '\n' ' ')" in
  "vkc ") echo "measured: with the configurator (vkc.exe of $out/windows under Wine keeps the data root)" ;;
  "novkc ")
    if [ $vkc_asked = no ]; then echo "measured: without the configurator (--no-vkc: the lab serves its generated files)"
    else echo "measured: without the configurator (no vkc.exe in $out/windows/Bin: the lab serves its generated files)"; fi ;;
  *) echo "measured: mixed (boots with and without the configurator: ${modes[*]})" ;;
esac
printf '%s\n' "${exchanges[@]}" | sort | uniq -c | sed 's/^ *\([0-9]*\) /exchange of \1 boot(s): /'
m_boot=$(printf '%s\n' "${boots[@]}" | median)
m_bare=$(printf '%s\n' "${bare[@]}" | median)
m_peer=$(printf '%s\n' "${peer[@]}" | median)
# The floors are timed in microseconds: shown in ms to a tenth.
in_ms() { awk '{for (i = 1; i <= NF; ++i) printf "%s%.1f", (i > 1 ? " " : ""), $i / 1000}'; }
printf 'boot shell to /sbin/gm (nosetup): median %s ms  (runs: %s)\n' "$m_boot" "${boots[*]}"
printf 'floor, bare (boot_floor):         median %s ms  (runs: %s)\n' "$(in_ms <<< "$m_bare")" "$(in_ms <<< "${bare[*]}")"
printf 'floor, peer tools:                median %s ms  (runs: %s)\n' "$(in_ms <<< "$m_peer")" "$(in_ms <<< "${peer[*]}")"
awk -v a="$m_boot" -v b="$m_bare" -v p="$m_peer" 'BEGIN {
  f = (b < p) ? b : p
  printf "floor: the %s, %.1f ms\n", (b < p) ? "bare replay" : "peer tools", f / 1000
  printf "ratio boot/floor: %.1f; without the 300 ms offer window: %.1f; boot/peer tools: %.1f\n",
         a * 1000 / f, (a - 300) * 1000 / f, a * 1000 / p
  printf "goal: median <= 1000 ms: %s\n", a <= 1000 ? "met" : "missed" }'
