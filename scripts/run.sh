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
for f in "$out"/linux/libvk.so "$out"/linux/*/bootshell "$out"/linux/*/tolvane \
         "$out"/linux/*/serbridge "$out"/windows/*/vkc.exe "$out"/windows/*/vkusbip.exe \
         "$out"/windows/*/deploykit.dll "$out"/windows/*/htmlayout.dll "$out"/windows/*/spec.dll \
         "$out"/windows/libvkshared.a; do
  [ -e "$f" ] && echo "  ${f#"$out"/}"
done
exit 0
