#!/usr/bin/env bash
# Fuzzes one of the network-boot parsers with libFuzzer (clang), by hand:
#   scripts/fuzz/run.sh dhcp|tftp|packages|elf|http|serbridge|wifiscan|html|
#                       htmlbulk|htmlupdate|catctl|vkc|rshd|tolvlogger|arp|usbip|
#                       usbippolicy|pciids|
#                       vkcfiles|vkclogline|vkcrshreply|vkcdhcpreply|
#                       vkcdhcpoffer|vkusbiprequest [seconds]
# (catctl, vkc, rshd, tolvlogger, arp: the supervisor's catctl frame reader,
# the configurator's discovery datagrams and log-link command bytes (on the
# loopback of a network namespace of its own), the remote-command request
# reader, the log collector's kernel log, syslog, named-pipe and file input,
# and the address-conflict watch's ARP packets, their corpora in
# tolvane/tests/corpus/<name>; usbip: the USB/IP replies as the importing
# side reads them; usbippolicy: the USB/IP export policy over a sysfs tree
# made in the jail; pciids: the PCI and USB id lists)
# (http: the supervisor's status-server request parser, its corpus in
# tolvane/tests/corpus/http; serbridge: the serial redirector's request
# reader, its corpus in serbridge/tests/corpus/request; wifiscan: the boot
# shell's Wi-Fi scan reader, its corpus in bootshell/tests/corpus/wifiscan;
# html: the HTML engine's parse, changes, layout and hit-testing, its corpus
# in htmlayout/tests/corpus/html; htmlbulk: the engine's changes of many
# nodes at once against the same changes node by node, its corpus in
# htmlayout/tests/corpus/htmlbulk; htmlupdate: the engine's incremental
# layout and repaint after each change, compared with a fresh layout, its
# corpus in htmlayout/tests/corpus/htmlupdate)
# (vkcfiles, vkclogline: the configurator's files and log lines as far as
# portable code reads them (the configuration model with the option
# library's value checks and the line reader of the DHCP lists; a live
# log's lines), over the corpora of its entries under Wine,
# vkc/tests/fuzz/corpus/files and vkc/tests/fuzz/corpus/logline; they write only into
# a temporary folder of their own, and need no root)
# (vkcrshreply, vkcdhcpreply, vkcdhcpoffer: a terminal's reply to a command,
# the DHCP service's answer about its own addresses and a datagram during
# the DHCP server search, as the configurator's portable code judges them,
# over the corpora of their entries under Wine, vkc/tests/fuzz/corpus/rshreply,
# dhcpreply and dhcpoffer; vkusbiprequest: the bytes of one read from a
# connection to vkusbip's request listener, its corpus in
# vkc/tests/fuzz/corpus/usbiprequest; they touch no file and need no root)
# The entry and the network-boot sources are instrumented; the rest of the
# library comes from the normal tree's archive of libvk, whose copies of the
# instrumented sources the linker then leaves out: each global and each
# registration (the configuration's option handlers) exists once, the
# instrumented one.  Inputs that reach new code land in
# build/fuzz/<name> (read back as corpus by the next run); crashes, leaks and
# time-outs land in build/fuzz/findings/<name>, which is never read as corpus,
# so one finding cannot stop every later run while it loads.  Copy the inputs
# worth keeping into the entry's corpus folder.  The tftp,
# packages, elf, catctl, vkc, tolvlogger, arp, usbippolicy and pciids
# entries shut themselves into a tmpfs root (run as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
name=$1
seconds=${2:-60}
lib=${VK_FUZZ_LIB:-$root/build/linux}  # the normal tree whose libvk.a the entry links
out=${VK_FUZZ_OUT:-$root/build/fuzz}  # the jailed entries can write only below build/fuzz
cd "$root"
# Runs started together share the normal tree.  Its configure and its build
# each take the tree as their own, and a link that reads libvk.a while
# another run's build rewrites it dies ("Bus error"): the tree is brought up
# to date under an exclusive lock, once, and the entry is linked under a
# shared one, which the fuzzing itself no longer needs.
mkdir -p "$lib"
exec 9>"$lib/fuzz-run.lock"
flock 9
[ -e "$lib/build.ninja" ] || bash scripts/build.sh linux build vkstatic
findings=$out/findings/$name
fuzzer_flags=()  # libFuzzer's, for this entry
includes=()
libraries=()
targets=(vkstatic)  # of the normal tree, brought up to date before the link
mkdir -p "$out/$name" "$findings"
if [ "$name" = http ]; then
  sources=(tolvane/tests/httpd_fuzz.cpp tolvane/*.cpp)
  sources=("${sources[@]/tolvane\/tolvane.cpp}")
  corpus=tolvane/tests/corpus/http
elif [ "$name" = catctl ] || [ "$name" = vkc ] || [ "$name" = rshd ] || [ "$name" = tolvlogger ] || [ "$name" = arp ]; then
  sources=("tolvane/tests/${name}_fuzz.cpp" tolvane/*.cpp)
  sources=("${sources[@]/tolvane\/tolvane.cpp}")
  corpus=tolvane/tests/corpus/$name
elif [ "$name" = html ]; then
  sources=(htmlayout/tests/html_fuzz.cpp htmlayout/core/*.cpp htmlayout/layout/*.cpp)
  corpus=htmlayout/tests/corpus/html
  # The engine's code gives some 60,000 features.  libFuzzer keeps every
  # feature seen fewer than 256 times in its list of rare ones and searches
  # that list for each feature of each run: the search took most of the
  # time, a run cost three times what the entry does.  With the threshold
  # at 2 the list is cut to its hundred rarest once the most frequent of
  # them has been seen more than twice.  Nothing else writes its corpus
  # folder, which libFuzzer would list again every second (a tenth of the
  # time once it holds a thousand inputs).
  fuzzer_flags=(-entropic_feature_frequency_threshold=2 -reload=0)
elif [ "$name" = htmlbulk ]; then
  sources=(htmlayout/tests/bulk_fuzz.cpp htmlayout/core/*.cpp htmlayout/layout/*.cpp)
  corpus=htmlayout/tests/corpus/htmlbulk
elif [ "$name" = htmlupdate ]; then
  sources=(htmlayout/tests/html_update_fuzz.cpp htmlayout/core/*.cpp htmlayout/layout/*.cpp)
  corpus=htmlayout/tests/corpus/htmlupdate
  fuzzer_flags=(-entropic_feature_frequency_threshold=2 -reload=0)
elif [ "$name" = serbridge ]; then
  sources=(serbridge/tests/request_fuzz.cpp serbridge/rdpdr-main.cpp serbridge/rdpdr-serial-worker.cpp)
  corpus=serbridge/tests/corpus/request
elif [ "$name" = vkcfiles ]; then
  # The configuration model and its value readers, the option library's
  # table and checks; its editors use the engine of the normal tree.
  sources=(vkc/tests/fuzz/fuzz_files_native.cpp vkc/store/optionPlacement.cpp config/*.cpp optionlib/optionChecks.cpp optionlib/editors.cpp
           optionlib/optionTable.cpp)
  sources=("${sources[@]/config\/configIO_windows.cpp}")
  sources=("${sources[@]/config\/errorHandlers_windows.cpp}")
  includes=(-Ioptionlib -Ioptionlib/include)
  libraries=("$lib/htmlayout/libhtmlcore.a")
  targets+=(htmlcore)
  corpus=vkc/tests/fuzz/corpus/files
elif [ "$name" = vkclogline ]; then
  sources=(vkc/tests/fuzz/fuzz_logline_native.cpp vkc/store/logBuffer.cpp base/unicode.cpp)
  corpus=vkc/tests/fuzz/corpus/logline
elif [ "$name" = vkcrshreply ]; then
  sources=(vkc/tests/fuzz/fuzz_rshreply_native.cpp vkc/links/rshReply.cpp)
  corpus=vkc/tests/fuzz/corpus/rshreply
elif [ "$name" = vkcdhcpreply ]; then
  sources=(vkc/tests/fuzz/fuzz_dhcpreply_native.cpp vkc/dhcp/dhcpServiceReply.cpp)
  corpus=vkc/tests/fuzz/corpus/dhcpreply
elif [ "$name" = vkcdhcpoffer ]; then
  sources=(vkc/tests/fuzz/fuzz_dhcpoffer_native.cpp common/dhcpOffer.cpp)
  includes=(-Icommon)
  corpus=vkc/tests/fuzz/corpus/dhcpoffer
elif [ "$name" = vkusbiprequest ]; then
  sources=(vkc/tests/fuzz/fuzz_usbiprequest_native.cpp vkusbip/request.cpp)
  corpus=vkc/tests/fuzz/corpus/usbiprequest
elif [ "$name" = wifiscan ]; then
  sources=(bootshell/tests/wifiscan_fuzz.cpp bootshell/*.cpp)
  sources=("${sources[@]/bootshell\/initrd.cpp}")
  corpus=bootshell/tests/corpus/wifiscan
else
  sources=("termlib/tests/${name}_fuzz.cpp" termlib/*.cpp)
  corpus=termlib/tests/corpus/$name
fi
if ! log=$(cmake --build "$lib" --target "${targets[@]}" 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
flock -s 9
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Ibase -Iconfig -Itermlib -Itermlib/tests -Itolvane -Iserbridge -Ibootshell \
  -Ihtmlayout/include -Ihtmlayout/core -Ihtmlayout/layout ${includes[@]+"${includes[@]}"} \
  ${sources[@]} ${libraries[@]+"${libraries[@]}"} "$lib/libvk.a" -lz -o "$out/${name}_fuzz"
exec 9>&-
# Findings are written under the build tree (the jailed entries cannot write
# to the working folder).  Leaks are looked for only when ASAN_OPTIONS asks
# (detect_leaks=1).
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$out/${name}_fuzz" -max_total_time="$seconds" -max_len=65536 \
  ${fuzzer_flags[@]+"${fuzzer_flags[@]}"} -artifact_prefix="$findings/" "$out/$name" "$corpus" || status=$?
if [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz: findings of $name in $findings:"
  ls -l "$findings"
else
  echo "fuzz: no findings of $name ($findings is empty)"
fi
exit $status
