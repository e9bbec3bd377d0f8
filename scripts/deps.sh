#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and the
# machine lacks.  Safe to run again: nothing is installed twice.
set -euo pipefail

packages=(
  # native build
  g++ cmake ninja-build ccache googletest zlib1g-dev python3 unicode-data tzdata
  e2fsprogs util-linux  # file-system fixtures of the tests (ext2 images, loop devices)
  fdisk  # sfdisk, behind the stand-in the disk installation's tests run
  iproute2  # network namespaces and veth pairs of the network tests
  dnsmasq-base ethtool  # the DHCP peer of the network-boot tests, checksum offload off on its link
  busybox curl  # udhcpc and the TFTP clients the benchmarks measure against
  usbip  # usbipd, the USB/IP peer of the device-export tests
  rsh-redone-client iputils-arping sane-utils  # peers of the supervisor's services: rsh, gratuitous ARP, saned and scanimage
  chromium-headless-shell  # a browser on the terminal's status pages
  freerdp2-x11  # the lab's session stand-in starts a real remote-desktop client
  libwrap0  # the library of tftpd-hpa, which the tests unpack into the build tree
  console-setup-linux  # 8x16 PSF console font, source of the built-in console font
  # Windows build and its test runs
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
  fonts-wine fonts-liberation  # fonts the window tests draw with under Wine
  genisoimage xorriso isolinux  # the boot CD tool's image maker and its readers, the CD boot loader
  syslinux syslinux-common dosfstools fusefat procps  # the boot USB tool's loader, FAT images and their user-space mount (pgrep sees its end)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# With the recommended packages: Wine takes its X and font libraries from them.
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
