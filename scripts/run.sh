#!/usr/bin/env bash
# Builds every deliverable that exists and says what was built.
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
for name in libvk.so bootshell tolvane serbridge libvkshared.a vkc.exe vkusbip.exe deploykit.dll \
            htmlayout.dll spec.dll; do
  find linux windows -name "$name" -type f -not -path '*/CMakeFiles/*' 2>/dev/null | sort | sed 's/^/  /'
done
exit 0
