#!/usr/bin/env bash
# Fuzzes the DHCP client's reply parser with libFuzzer (clang), by hand:
#   scripts/fuzz/dhcp.sh [seconds]
# New findings land in the corpus folder; commit the ones worth keeping.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/fuzz
seconds=${1:-60}
mkdir -p "$out"
srcs=(termlib/tests/dhcp_fuzz.cpp termlib/dhcp-client.cpp termlib/dhcp_common.cpp termlib/dhcpConfig.cpp
      termlib/ifconfig.cpp termlib/bootWay.cpp termlib/diskDevice.cpp termlib/hardware.cpp termlib/dumpIDs.cpp
      termlib/pcidevice.cpp termlib/usbvk.cpp)
cd "$root"
# The library itself comes from the normal tree; only the parser's files are
# instrumented.
[ -e build/linux/libvk.so ] || bash scripts/build.sh linux build
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Ibase -Iconfig -Itermlib \
  "${srcs[@]}" -Lbuild/linux -lvk -Wl,-rpath,"$root/build/linux" -o "$out/dhcp_fuzz"
mkdir -p "$out/dhcp-new"
"$out/dhcp_fuzz" -max_total_time="$seconds" -max_len=1600 "$out/dhcp-new" termlib/tests/corpus/dhcp
