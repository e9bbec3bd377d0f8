// Fuzz entry of the address-conflict watch: the input's first 4 bytes are
// the terminal's IPv4 address and the next 6 its MAC; the rest are packets
// (u16 length, bytes) as the packet socket delivers them, here through a
// datagram socket pair.  A conflict leaves the sender's MAC in
// /tmp/ip_reused, inside a throw-away root.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "arp.h"
#include "dhcpConfig.h"
#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"
#include "hardware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzJail();
  quietLogger();
  if (size < 10) return 0;
  std::memcpy(&g_dhcp_rw.ip, data, 4);
  std::memcpy(g_hw_rw.mac, data + 4, 6);
  unlink(IP_REUSED_PATH);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) __builtin_trap();
  for (size_t at = 10; at + 2 <= size;) {
    size_t n = data[at] | (data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    const bool sent = send(pair[1], data + at, n, MSG_DONTWAIT) == static_cast<ssize_t>(n);
    at += n;
    if (!sent) continue;
    processARP(pair[0]);
  }
  // Nothing left: the read finds no packet and returns.
  processARP(pair[0]);
  // A file left means a conflict: the MAC in it is another's, never the terminal's own.
  if (FILE* f = std::fopen(IP_REUSED_PATH, "rb")) {
    unsigned char mac[6];
    const size_t got = std::fread(mac, 1, sizeof mac, f);
    std::fclose(f);
    if (got == sizeof mac && std::memcmp(mac, g_hw_rw.mac, 6) == 0) __builtin_trap();
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
