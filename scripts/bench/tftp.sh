#!/usr/bin/env bash
# TFTP transfer and unpack speed, side by side, in namespaces of the run's
# own: dnsmasq serving from tmpfs over a veth pair, every client writing to
# tmpfs, 1200-byte blocks.  Files of 1, 20 and 70 MB: vkdrive tftp, busybox
# tftp, curl, and a bare lockstep loop (receive, acknowledge, discard) as the
# bound.  Unpacking: a package of a generated tree fetched and unpacked by
# vkdrive, against busybox tftp of the same tree as .tar.gz and tar -xzf.
# 10 runs each after a warm-up; prints medians, spreads and ratios.  By hand:
#   scripts/bench/tftp.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build}
bash "$root/scripts/deps.sh"
[ -x "$out/linux/termlib/tests/vkdrive" ] || bash "$root/scripts/build.sh" linux "$out"
mkdir -p "$out/bench"
gcc -O2 -o "$out/bench/tftp_lockstep" "$root/scripts/bench/tftp_lockstep.c"

exec unshare -m -n --propagation private bash -s "$root/scripts/bench/lab.sh" "$out/linux/termlib/tests/vkdrive" \
  "$out/bench/tftp_lockstep" <<'LAB'
set -euo pipefail
source "$1"
vkdrive=$2 lockstep=$3 runs=10
lab_up 1g 10.9.0.2/24
mkdir -p /tmp/root /tmp/out /tmp/tree
for mb in 1 20 70; do head -c $((mb * 1000000)) /dev/urandom > /tmp/root/f$mb; done
# A tree of 2,000 files with text that compresses like programs and data do.
python3 - <<'PY'
import os, random
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz_') for _ in range(random.randint(2, 12))) for _ in range(3000)]
for d in range(40):
    os.makedirs(f'/tmp/tree/usr/d{d}', exist_ok=True)
    for f in range(50):
        n = random.randint(200, 30000)
        text = ' '.join(random.choice(words) for _ in range(n // 6))
        with open(f'/tmp/tree/usr/d{d}/f{f}', 'w') as out: out.write(text)
    os.symlink(f'd{d}/f0', f'/tmp/tree/usr/l{d}')
PY
"$vkdrive" pack /tmp/tree /tmp/root/tree.pkg
tar -C /tmp/tree -czf /tmp/root/tree.tgz .
ip netns exec srv dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --user=root --bind-interfaces \
  --interface=srv --enable-tftp --tftp-root=/tmp/root --pid-file=/tmp/dnsmasq.pid --log-facility=/tmp/dnsmasq.log &
trap 'kill %1 2>/dev/null; wait 2>/dev/null' EXIT
sleep 0.5

# measure NAME COMMAND: warm-up, then $runs timed runs in the client
# namespace; prints the median and the spread, keeps the median in /tmp/m.NAME.
measure() {
  local name=$1; shift
  ip netns exec cl bash -c "$*" >/dev/null 2>&1 || true
  local times=()
  for _ in $(seq $runs); do
    local t0; t0=$(ms); ip netns exec cl bash -c "$*" >/dev/null 2>&1 || echo "  $name: a run failed"
    times+=($(( $(ms) - t0 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$name" -v keep="/tmp/m.$name" '{a[NR]=$1} END {
    m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
    printf "  %-10s median %7.1f ms  spread %d-%d ms\n", n, m, a[1], a[NR]; print m > keep }'
}

for mb in 1 20 70; do
  echo "f$mb (${mb} MB):"
  measure ours "$vkdrive tftp --server 10.9.0.1 /tmp/out/a f$mb ''"
  cmp -s /tmp/out/a /tmp/root/f$mb || echo "  ours: copy differs!"
  measure busybox "busybox tftp -b 1200 -g -r f$mb -l /tmp/out/b 10.9.0.1"
  measure curl "curl -s --tftp-blksize 1200 -o /tmp/out/c tftp://10.9.0.1/f$mb"
  measure lockstep "$lockstep 10.9.0.1 f$mb"
  awk -v o="$(cat /tmp/m.ours)" -v b="$(cat /tmp/m.busybox)" -v c="$(cat /tmp/m.curl)" -v l="$(cat /tmp/m.lockstep)" \
    'BEGIN { f = (b < c) ? b : c; printf "  fastest peer / ours: %.2fx   ours / bound: %.2fx\n", f / o, o / l }'
done

echo "tree: $(find /tmp/tree -type f | wc -l) files, $(du -sm /tmp/tree | cut -f1) MB; package $(($(stat -c %s /tmp/root/tree.pkg) / 1000)) kB, tar.gz $(($(stat -c %s /tmp/root/tree.tgz) / 1000)) kB"
measure unpack "rm -rf /tmp/u && mkdir -p /tmp/u/tmp && $vkdrive tftp --server 10.9.0.1 --root /tmp/u - tree.pkg ''"
diff -r /tmp/tree/usr /tmp/u/usr >/dev/null && echo '  unpacked tree identical' || echo '  unpacked tree differs!'
measure tar "rm -rf /tmp/t && mkdir -p /tmp/t && busybox tftp -b 1200 -g -r tree.tgz -l /tmp/t.tgz 10.9.0.1 && tar -C /tmp/t -xzf /tmp/t.tgz"
awk -v o="$(cat /tmp/m.unpack)" -v t="$(cat /tmp/m.tar)" 'BEGIN { printf "  tftp+tar / ours: %.2fx\n", t / o }'
LAB
