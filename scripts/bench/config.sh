#!/usr/bin/env bash
# Configuration download, side by side: vkdrive config (list.vkc with three
# includes, the terminal's own file, all.vkc, five templates and ten
# connections, fetched and compiled) against one curl command fetching the
# same files (taken from dnsmasq's log of our run), from dnsmasq over a veth
# pair in namespaces of the run's own.  10 runs each after a warm-up; prints
# the medians and their ratio.  By hand:  scripts/bench/config.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build}
bash "$root/scripts/deps.sh"
[ -x "$out/linux/termlib/tests/vkdrive" ] || bash "$root/scripts/build.sh" linux "$out"

exec unshare -m -n --propagation private bash -s "$root/scripts/bench/lab.sh" "$out/linux/termlib/tests/vkdrive" <<'LAB'
set -euo pipefail
source "$1"
vkdrive=$2 runs=10
lab_up 64m 10.9.0.2/24
t=/tmp/tftp/vk
mkdir -p $t/Everyone $t/ListIncludes $t/Terminals/02.00.00.AA.BB.CC $t/Templates $t/Connections
echo "02:00:00:AA:BB:CC (user1@pc7) i1.vkc i2.vkc i3.vkc" > $t/Everyone/list.vkc
for i in 1 2 3; do echo "timezone = $i" > $t/ListIncludes/i$i.vkc; done
{
  for i in 1 2 3 4 5; do echo "template t$i"; done
  echo "first screen"
  for i in $(seq 10); do echo "connection c$i"; done
} > $t/Terminals/02.00.00.AA.BB.CC/config.vkc
echo "keyboard = de" > $t/Everyone/all.vkc
for i in 1 2 3 4 5; do echo "numlock = on" > $t/Templates/t$i.vkc; done
for i in $(seq 10); do echo "server = 10.0.0.$i" > $t/Connections/c$i.vkc; done
ip netns exec srv dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --user=root --bind-interfaces \
  --interface=srv --enable-tftp --tftp-root=/tmp/tftp --pid-file=/tmp/dnsmasq.pid --log-facility=/tmp/dnsmasq.log &
trap 'kill %1 2>/dev/null; wait 2>/dev/null' EXIT
sleep 0.5
mkdir -p /tmp/r/tmp /tmp/r/etc /tmp/r/bootmedia /tmp/out

ours="$vkdrive config --server 10.9.0.1 --mac 02:00:00:aa:bb:cc --prefix vk/ --root /tmp/r"
ip netns exec cl $ours >/dev/null 2>&1
# The files our client fetched, in its order, for curl.
urls=$(grep -o 'sent /tmp/tftp/[^ ]*' /tmp/dnsmasq.log | sed 's|sent /tmp/tftp/|tftp://10.9.0.1/|' | sort -u)
curlargs=""
n=0
for u in $urls; do n=$((n + 1)); curlargs="$curlargs -o /tmp/out/f$n $u"; done
echo "files fetched: $n"
theirs="curl -s --tftp-blksize 1200 $curlargs"

run() {
  ip netns exec cl bash -c "$1" >/dev/null 2>&1
  for _ in $(seq $runs); do t0=$(ms); ip netns exec cl bash -c "$1" >/dev/null 2>&1; echo $(( $(ms) - t0 )); done
}
a=$(run "$ours" | median)
b=$(run "$theirs" | median)
echo "vkdrive config (fetch and compile): median $a ms"
echo "curl (the same files):              median $b ms"
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio ours/curl: %.2f (goal: at most 2)\n", a / b }'
LAB
