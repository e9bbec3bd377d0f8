// Fuzz entry of the DHCP client's reply parser: any bytes as a received
// datagram, through the filter and, when taken, into a record.  Built with
// libFuzzer by scripts/fuzz/dhcp.sh; the replay driver below runs the corpus
// in every test run.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dhcp-internal.h"
#include "dhcpConfig.h"
#include "error.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quietLogger();
  // The transaction id the client waits for is the one the datagram carries,
  // so that the filter lets the fuzzer's bytes through to the parser.
  unsigned xid = 0;
  if (size >= 56) std::memcpy(&xid, data + 32, 4);
  _type_dhcpPacket packet;
  if (!_acceptPacket(packet, data, static_cast<int>(size), xid, (size & 1) == 0)) return 0;
  for (int code = 0; code < 256; ++code) {
    int n = 0;
    if (const uint8_t* v = packet.data.getOption(code, &n)) {
      volatile uint8_t sink = 0;
      for (int i = 0; i < n; ++i) sink = sink + v[i];
    }
  }
  // The datagram as the acknowledgement, and once more as the offer behind it.
  dhcpConfig record;
  _parseDHCPPacket(packet, packet, record);
  _type_dhcpPacket empty{};
  _parseDHCPPacket(packet, empty, record);
  return 0;
}
