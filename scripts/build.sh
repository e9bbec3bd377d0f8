#!/usr/bin/env bash
# Configures and builds one tree: build.sh linux|asan|windows <build-root> [target...]
# (all targets when none is named)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=$1
out=$2/$kind
shift 2
# Optimised without debug information: it builds a quarter faster.
release=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
# The sanitizer tree keeps line tables only: enough for every report's file
# and line, and a good deal quicker to build than full debug information.
case $kind in
  linux) args=("${release[@]}") ;;
  asan) args=(-DVK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1" "-DCMAKE_C_FLAGS_DEBUG=-g1") ;;
  # The Windows tree is the dev and test tree: vkc.exe with its lab driver.
  windows) args=("${release[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVELKOR_TEST_AND_LAB=ON) ;;
  *) echo "unknown tree: $kind" >&2; exit 2 ;;
esac
# A compiler cache, where there is one, makes a second build of the same
# sources almost free.
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$out" -G Ninja "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$out" ${targets[@]+"${targets[@]}"}
