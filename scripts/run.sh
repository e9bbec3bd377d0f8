#!/usr/bin/env bash
# Builds every deliverable that exists, says what was built, then boots a
# terminal in the lab (scripts/lab.sh), with the configurator vkc.exe under
# Wine keeping the data root it boots from: up until Enter, Ctrl-C or
# `scripts/lab.sh down` when standard input is a terminal, else once,
# headless.
# Usage: scripts/run.sh [build-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" linux "$out"
bash "$root/scripts/build.sh" windows "$out"

echo
echo "Built:"
cd "$out"
for name in libvk.so bootshell tolvane serbridge libvkshared.a vkc.exe vkcdrive.exe vkusbip.exe deploykit.dll \
            htmlayout.dll spec.dll; do
  find linux windows -name "$name" -type f -not -path '*/CMakeFiles/*' 2>/dev/null | sort | sed 's/^/  /'
done

echo
if [ -t 0 ]; then mode=up; else mode=once; fi
VK_BUILD_ROOT=$out exec bash "$root/scripts/lab.sh" "$mode"
