#!/usr/bin/env bash
# Boot time: 10 boots in the terminal lab (scripts/lab.sh once --nosetup),
# each the time from the boot shell's start to the session program's start
# (the stand-in of /sbin/gm notes it when the boot shell's execv reached
# it), and beside it the floor of the same network work done by tools, in a
# lab of the run's own (scripts/bench/lab.sh): a busybox udhcpc lease, curl
# of the same files over TFTP from the same tree, tar -xzf of the same
# contents.  Prints both medians and the ratio.  Run by hand:
#   scripts/bench/boot.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build}
bash "$root/scripts/deps.sh"
[ -x "$out/linux/tests/lab/vklab" ] || bash "$root/scripts/build.sh" linux "$out"
runs=10
state=$(mktemp -d /tmp/vkboot.XXXXXX)
trap 'rm -rf "$state"' EXIT

boots=()
for i in $(seq "$runs"); do
  report=$(VK_BUILD_ROOT=$out VK_LAB_STATE=$state bash "$root/scripts/lab.sh" once --nosetup --json 2>"$state/progress") || {
    echo "boot $i failed; its progress:" >&2
    cat "$state/progress" >&2
    exit 1
  }
  boots+=("$(grep -o '"bootshell_to_handover_ms": [0-9]*' <<< "$report" | grep -o '[0-9]*$')")
done

unshare -m -n --propagation private bash -s "$root/scripts/bench/lab.sh" "$state/tree" "$runs" "${boots[*]}" <<'LAB'
set -euo pipefail
source "$1"
runs=$3 boots=($4)
# The lab's tree, taken along from the folder this shell stands in: the
# lab's own /tmp hides the one it was made in.
cd "$2"
lab_up 64m 10.9.0.50/24
mkdir /tmp/tree && cp -a . /tmp/tree && cd /
tree=/tmp/tree
ip netns exec srv dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --no-ping --user=root --group=root \
  --bind-interfaces --interface=srv --dhcp-range=10.9.0.50,10.9.0.90,255.255.255.0,1h \
  --dhcp-leasefile=/tmp/leases --pid-file=/tmp/dnsmasq.pid --dhcp-vendorclass=set:vk,velkor \
  --dhcp-option=tag:vk,66,10.9.0.1 --dhcp-option=tag:vk,67,5.0.7/velkor.pxe \
  --enable-tftp --tftp-root="$tree" --log-facility=/tmp/dnsmasq.log &
trap 'kill %1 2>/dev/null; wait 2>/dev/null' EXIT
sleep 0.5

# What the boot's two packages unpack, as a tar.gz.
mkdir -p /tmp/contents/usr/share/velkor /tmp/contents/sbin
echo lab > /tmp/contents/usr/share/velkor/graphic
cp /dev/null /tmp/contents/sbin/gm
tar -czf /tmp/contents.tar.gz -C /tmp/contents .
files=(Everyone/list.vkc Terminals/00.1A.2B.3C.4D.5E/config.vkc Everyone/all.vkc 5.0.7/packages/f 5.0.7/packages/graphic)

floor=()
for i in $(seq "$runs"); do
  t0=$(ms)
  ip netns exec cl busybox udhcpc -f -q -n -i eth0 -V velkor -s /bin/true >/dev/null 2>&1
  for f in "${files[@]}"; do ip netns exec cl curl -s -o /dev/null "tftp://10.9.0.1/$f"; done
  rm -rf /tmp/x && mkdir /tmp/x && tar -xzf /tmp/contents.tar.gz -C /tmp/x
  t1=$(ms)
  floor+=($((t1 - t0)))
done
m1=$(printf '%s\n' "${boots[@]}" | median)
m2=$(printf '%s\n' "${floor[@]}" | median)
echo "boot shell to /sbin/gm (nosetup): median ${m1} ms  (runs: ${boots[*]})"
echo "floor (udhcpc, curl, tar):        median ${m2} ms  (runs: ${floor[*]})"
awk -v a="$m1" -v b="$m2" 'BEGIN {printf "ratio boot/floor: %.2f; goal: median <= 1000 ms: %s\n", a / b, a <= 1000 ? "met" : "missed"}'
LAB
