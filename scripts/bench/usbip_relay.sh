#!/usr/bin/env bash
# USB/IP relay: 10,000 bulk IN requests of 16 KiB through the import's pump
# (usbiphost.exe under Wine, the in-process bus, the Linux usbipd peer in a
# terminal namespace), against a bare Wine program moving the same requests
# and replies over one connection to the same peer, in the same run.  Prints
# both times and the ratio pump / bare, then the same against the bare
# program batched as the pump batches (requests sent in groups, replies
# received in large pieces: the floor of Wine's socket calls for these
# bytes).  Needs root and both build trees (the Windows tree's prefix made
# by its tests).
#
# Usage: scripts/bench/usbip_relay.sh [build-root]   (default: build)
#        VK_BENCH_REQUESTS=n for another count.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# Absolute: the test runs its programs from inside a sandbox.
build=$(cd "${1:-$root/build}" && pwd)
tests=$build/linux/tests/winnet/winnet_usbip_import_tests
[ -x "$tests" ] || { echo "no $tests: build the Linux tree first" >&2; exit 1; }
[ -x "$build/windows/vkusbip/tests/usbiphost.exe" ] || { echo "no usbiphost.exe: build the Windows tree first" >&2; exit 1; }
[ -d "$build/windows/wineprefix" ] || { echo "no Wine prefix: run the Windows tree's tests first" >&2; exit 1; }
VK_WINDOWS_TREE=$build/windows "$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='UsbipImport.DISABLED_RelayBenchmark' | grep -E '^requests|FAILED|Failure' 
