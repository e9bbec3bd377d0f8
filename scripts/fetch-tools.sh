#!/usr/bin/env bash
# Unpacks test peers that come as Debian packages with a service of their own
# (which must not be installed and started on this machine) into a folder of
# the build tree: scripts/fetch-tools.sh <tools-dir>.  Safe to run again.
set -euo pipefail
tools=$1
mkdir -p "$tools"
cd "$tools"
if [ ! -x tftpd-hpa/usr/sbin/in.tftpd ]; then
  rm -f tftpd-hpa_*.deb
  if apt-get download tftpd-hpa >/dev/null 2>&1 || { apt-get update -qq && apt-get download tftpd-hpa >/dev/null; }; then
    dpkg -x tftpd-hpa_*.deb tftpd-hpa
    rm -f tftpd-hpa_*.deb
  else
    echo "fetch-tools: tftpd-hpa could not be downloaded; its tests will be skipped" >&2
  fi
fi
