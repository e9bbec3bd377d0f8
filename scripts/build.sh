#!/usr/bin/env bash
# Configures and builds one tree: build.sh linux|asan|windows <build-root>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=$1
out=$2/$kind
# Optimised without debug information: it builds a quarter faster, and the
# sanitizer tree keeps full debug information for its reports.
release=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
case $kind in
  linux) args=("${release[@]}") ;;
  asan) args=(-DVK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  windows) args=("${release[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake") ;;
  *) echo "unknown tree: $kind" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$out" -G Ninja "${args[@]}" >/dev/null
cmake --build "$out"
