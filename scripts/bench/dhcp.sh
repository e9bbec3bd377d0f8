#!/usr/bin/env bash
# Time to lease, side by side: our DHCP client (vkdrive dhcp) and busybox's
# udhcpc, 20 leases each from one dnsmasq (--no-ping) over a veth pair, in
# namespaces of the run's own.  Prints each median, the ratio, and how many
# of our leases came from the first 300 ms DISCOVER window.  Run by hand:
#   scripts/bench/dhcp.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build}
bash "$root/scripts/deps.sh"
[ -x "$out/linux/termlib/tests/vkdrive" ] || bash "$root/scripts/build.sh" linux "$out"
vkdrive=$out/linux/termlib/tests/vkdrive
runs=20

exec unshare -m -n --propagation private bash -s "$root/scripts/bench/lab.sh" "$vkdrive" "$runs" <<'LAB'
set -euo pipefail
source "$1"
vkdrive=$2 runs=$3
lab_up 64m none
echo "nameserver 192.0.2.1" > /tmp/resolv.conf && mount --bind /tmp/resolv.conf /etc/resolv.conf
ip netns exec srv dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --no-ping --user=root \
  --bind-interfaces --interface=srv --dhcp-range=10.9.0.50,10.9.0.90,255.255.255.0,1h \
  --dhcp-leasefile=/tmp/leases --pid-file=/tmp/dnsmasq.pid --dhcp-vendorclass=set:vk,velkor \
  --dhcp-option=tag:vk,66,10.9.0.1 --dhcp-option=tag:vk,67,vk/5.0.7/velkor.pxe --log-facility=/tmp/dnsmasq.log &
trap 'kill %1 2>/dev/null; wait 2>/dev/null' EXIT
sleep 0.5

ours=() theirs=() first=0
for i in $(seq "$runs"); do
  t0=$(ms); ip netns exec cl "$vkdrive" dhcp </dev/null >/tmp/vk.out 2>/tmp/vk.err; t1=$(ms)
  ours+=($((t1 - t0)))
  # The offer is kept for one more window of 300 ms (a second server would
  # show in it); a lease under 600 ms had its offer in the first window.
  [ $((t1 - t0)) -lt 600 ] && first=$((first + 1))
  t0=$(ms); ip netns exec cl busybox udhcpc -f -q -n -i eth0 -V velkor -s /bin/true >/dev/null 2>&1; t1=$(ms)
  theirs+=($((t1 - t0)))
done
m1=$(printf '%s\n' "${ours[@]}" | median)
m2=$(printf '%s\n' "${theirs[@]}" | median)
echo "vkdrive dhcp:   median ${m1} ms  (runs: ${ours[*]})"
echo "busybox udhcpc: median ${m2} ms  (runs: ${theirs[*]})"
awk -v a="$m1" -v b="$m2" 'BEGIN {printf "ratio ours/udhcpc: %.2f\n", a / b}'
echo "ours with the offer in the first window: $first of $runs"
# After its first offer our client listens one more 300 ms window for a
# second server (to warn of two); udhcpc requests at once.
awk -v a="$m1" -v b="$m2" 'BEGIN {printf "ratio without that window: %.2f\n", (a - 300) / b}'

LAB
