#!/bin/sh
# A Windows test sees the VK_ settings of its own environment, whatever the
# environment of the wine server that runs it: a server started with one
# value of a setting, and with a setting of its own, runs the probe through
# the test command with another value.
# own_settings_test.sh <wine-run> <the tree's prefix> <settings_probe.exe>
set -eu
run=$1 source=$2 probe=$3
[ -d "$source" ] || { echo "no Wine prefix at $source (scripts/test.sh makes it)"; exit 1; }
# A prefix of the test's own, for a server of its own: hard links of the
# tree's, the registry files copied, as the server rewrites them.  Files
# that tests running beside it remove meanwhile (their temporary folders)
# are left out.
prefix=$source-settings-$$
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
cp -al "$source" "$prefix" 2>/dev/null || true
for f in "$source"/*.reg; do cp --remove-destination "$f" "$prefix/"; done
env VK_TEST_OWN_SETTING=server VK_TEST_SERVER_SETTING=server WINEPREFIX="$prefix" wineserver -p
seen=$(env -u VK_TEST_SERVER_SETTING VK_TEST_OWN_SETTING=own sh "$run" "$prefix" "$probe" \
  VK_TEST_OWN_SETTING VK_TEST_SERVER_SETTING | tr -d '\r')
expected="VK_TEST_OWN_SETTING=own
VK_TEST_SERVER_SETTING="
if [ "$seen" != "$expected" ]; then
  printf 'seen:\n%s\nexpected:\n%s\n' "$seen" "$expected"
  exit 1
fi
echo "the test's own settings seen, the server's not"
