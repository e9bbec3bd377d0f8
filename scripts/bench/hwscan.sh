#!/usr/bin/env bash
# Module scan speed: vkdrive hw --scan (findAndRun, every module's id table
# read and matched against the present PCI devices) over 500 ELF32 module
# files of 20 kB to 2 MB (log-uniform, 200-odd MB in all) in a tmpfs tree
# /lib/modules/3.2.6/kernel/drivers/net, files two levels deep at most,
# against cat of the same files to /dev/null and, as the bare read floor, a
# loop reading them through one 256 kB buffer (cat takes a new buffer for
# every file, which costs where unmapping memory is slow).  30 PCI
# devices in a tmpfs over /sys/bus; a module loader of the run's own over
# /sbin logs its calls and fails.  No table matches, so every file is read
# and nothing is loaded; then a variant where 3 modules match.  Both warm
# (tmpfs), a warm-up and 10 runs each; prints medians and their ratio, the
# files read and the loader calls.  By hand, as root, in a private mount and
# network namespace of its own:  scripts/bench/hwscan.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build}
bash "$root/scripts/deps.sh"
if [ -x "$out/linux/termlib/tests/vkdrive" ]; then
  cmake --build "$out/linux" --target vkdrive >/dev/null ||
    echo "hwscan: rebuild failed, measuring the vkdrive there is" >&2
else
  bash "$root/scripts/build.sh" linux "$out"
fi
command -v as >/dev/null || { echo "hwscan: needs as (binutils)" >&2; exit 2; }

exec unshare -m -n --propagation private bash -s "$root/scripts/bench/lab.sh" "$out/linux" <<'LAB'
set -euo pipefail
source "$1"
tree=$2 runs=10
# The build tree may lie under /tmp, which the run covers: the driver and its
# library go along in a tmpfs of their own.
mount -t tmpfs tmpfs /mnt
cp "$tree/termlib/tests/vkdrive" "$tree/libvk.so" /mnt/
mount -t tmpfs -o size=64m tmpfs /tmp
mkdir /tmp/bin && mount --move /mnt /tmp/bin
export LD_LIBRARY_PATH=/tmp/bin
vkdrive=/tmp/bin/vkdrive
gcc -O2 -x c -o /tmp/bin/readall - <<'C'
#include <fcntl.h>
#include <unistd.h>
static char buffer[256 * 1024];
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) return 1;
    while (read(fd, buffer, sizeof buffer) > 0) {}
    close(fd);
  }
  return 0;
}
C

# 30 PCI devices: 8086:10d0.. (class 02 00), 8086:2920.. (01 06), 1022:7800..
# (0c 03).
mount -t tmpfs tmpfs /sys/bus
for i in $(seq 0 29); do
  case $((i % 3)) in
    0) v=0x8086 d=$((0x10d0 + i)) c=0x020000 ;;
    1) v=0x8086 d=$((0x2920 + i)) c=0x010601 ;;
    2) v=0x1022 d=$((0x7800 + i)) c=0x0c0330 ;;
  esac
  p=$(printf '/sys/bus/pci/devices/0000:%02x:00.0' "$i")
  mkdir -p "$p"
  printf '%s\n' "$v" > "$p/vendor"
  printf '0x%04x\n' "$d" > "$p/device"
  printf '%s\n' "$c" > "$p/class"
done

# The module loader: logs, fails.
sbin=$(readlink -f /sbin)
mkdir -p /tmp/ov/sbin.up /tmp/ov/sbin.work /tmp/ov/lib.up /tmp/ov/lib.work
mount -t overlay overlay -o lowerdir="$sbin",upperdir=/tmp/ov/sbin.up,workdir=/tmp/ov/sbin.work "$sbin"
printf '#!/bin/sh\necho "$*" >> /tmp/modprobe.log\nexit 1\n' > /sbin/modprobe
chmod 755 /sbin/modprobe

# The module tree, a tmpfs of its own (the system may have no /lib/modules).
lib=$(readlink -f /lib)
mount -t overlay overlay -o lowerdir="$lib",upperdir=/tmp/ov/lib.up,workdir=/tmp/ov/lib.work "$lib"
dir=/lib/modules/3.2.6/kernel/drivers/net
mkdir -p $dir && mount -t tmpfs -o size=1g tmpfs $dir

# Table templates: PCI ids of vendors that are present, devices that are not,
# absent vendors, a class entry for a class no device has; the matching one
# adds 8086:10d3, a present card.
mkdir /tmp/tpl
table() {
  printf '  .text\n  .long 0x90909090\n  .data\n  .long 1, 2\n  .globl __mod_pci_device_table\n'
  printf '  .type __mod_pci_device_table, @object\n__mod_pci_device_table:\n'
  for e in "$@"; do printf '  .long %s, 0xffffffff, 0xffffffff, 0, 0, 0\n' "$e"; done
  printf '  .long 0, 0, 0, 0, 0, 0, 0\n'
}
table "0x8086, 0x1000" "0x8086, 0x100e" "0x8086, 0x10ea" "0x10ec, 0x8139" "0x14e4, 0x1677" > /tmp/tpl/t0.s
table "0x1969, 0x1063" "0x1969, 0x1073" "0x11ab, 0x4320" > /tmp/tpl/t1.s
table "0x1022, 0x2000" "0x1022, 0x2001" > /tmp/tpl/t2.s
cat > /tmp/tpl/t3.s <<'S'
  .data
  .type __mod_pci_device_table, @object
__mod_pci_device_table:
  .long 0xffff, 0xffff, 0xffffffff, 0xffffffff, 0x0d1100, 0xffff00, 0
  .long 0, 0, 0, 0, 0, 0, 0
S
table "0x8086, 0x1000" "0x8086, 0x10d3" "0x10ec, 0x8139" > /tmp/tpl/match.s
for s in /tmp/tpl/*.s; do as --32 -o "${s%.s}.o" "$s"; done

# 500 modules: a template with filler after it up to the file's size (the
# reader takes the whole file, wherever the table lies).  Directories a..j,
# each with a second level x and y; files spread over the three depths.
python3 - "$dir" <<'PY'
import math, os, random, sys
random.seed(11)
top = sys.argv[1]
tpl = [open(f'/tmp/tpl/t{i}.o', 'rb').read() for i in range(4)]
filler = random.randbytes(2_000_000)
total = 0
for n in range(500):
    size = int(math.exp(random.uniform(math.log(20_000), math.log(2_000_000))))
    d = chr(ord('a') + n % 10)
    where = [top, f'{top}/{d}', f'{top}/{d}/{"xy"[n % 2]}'][n % 3]
    os.makedirs(where, exist_ok=True)
    head = tpl[n % 4]
    with open(f'{where}/m{n:03}.ko', 'wb') as f:
        f.write(head + filler[:size - len(head)])
    total += size
print(f'modules: 500 files, {total / 1e6:.0f} MB below {top}')
PY
mapfile -t files < <(find $dir -type f | sort)

# measure NAME COMMAND...: a warm-up, then $runs timed runs; prints the
# median and the spread, keeps the median in /tmp/m.NAME.
measure() {
  local name=$1; shift
  "$@" >/tmp/out.$name 2>/tmp/err.$name || true
  local times=()
  for _ in $(seq $runs); do
    local t0; t0=$(ms); "$@" >/tmp/out.$name 2>/tmp/err.$name || echo "  $name: a run failed"
    times+=($(( $(ms) - t0 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$name" -v keep="/tmp/m.$name" '{a[NR]=$1} END {
    m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
    printf "  %-6s median %7.1f ms  spread %d-%d ms\n", n, m, a[1], a[NR]; print m > keep }'
}
scan() { "$vkdrive" hw --scan $dir NIC --all; }
floor() { cat "${files[@]}" > /dev/null; }
loop() { /tmp/bin/readall "${files[@]}"; }
# The module files the scan opened, from one traced run.
opened() {
  if ! command -v strace >/dev/null; then echo "n/a (no strace)"; return; fi
  strace -f -s 256 -e trace=open,openat -o /tmp/trace "$vkdrive" hw --scan $dir NIC --all >/dev/null 2>&1 || true
  grep -v ' = -1 ' /tmp/trace | grep -o "\"$dir/[^\"]*\"" | sort -u | while read -r p; do
    p=${p//\"/}; [ -f "$p" ] && echo "$p"; done | wc -l
}

echo "no table matches:"
: > /tmp/modprobe.log
measure scan scan
echo "  scan says: $(cat /tmp/out.scan)"
measure cat floor
measure read loop
awk -v s="$(cat /tmp/m.scan)" -v c="$(cat /tmp/m.cat)" -v r="$(cat /tmp/m.read)" 'BEGIN {
  printf "  ratio scan/cat: %.2f (goal: at most 1.5)   scan/read loop: %.2f\n", s / c, s / r }'
echo "  files read: $(opened)"
echo "  modprobe calls: $(wc -l < /tmp/modprobe.log)"

echo "3 modules match (8086:10d3):"
for i in 0 167 334; do
  f=${files[$i]}
  size=$(stat -c %s "$f")
  python3 - "$f" "$size" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
head = open('/tmp/tpl/match.o', 'rb').read()
rest = open(path, 'rb').read()[len(head):size]
open(path, 'wb').write(head + rest)
PY
  echo "  ${f#$dir/} ($size bytes)"
done
: > /tmp/modprobe.log
measure scan3 scan
echo "  scan says: $(cat /tmp/out.scan3)"
awk -v s="$(cat /tmp/m.scan3)" -v c="$(cat /tmp/m.cat)" -v r="$(cat /tmp/m.read)" 'BEGIN {
  printf "  ratio scan/cat: %.2f   scan/read loop: %.2f\n", s / c, s / r }'
awk -v n="$(wc -l < /tmp/modprobe.log)" -v r=$((runs + 1)) 'BEGIN { printf "  modprobe calls per scan: %.1f\n", n / r }'
sort /tmp/modprobe.log | uniq -c | sed 's/^/   /'
LAB
