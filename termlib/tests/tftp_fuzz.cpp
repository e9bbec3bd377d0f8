// Fuzz entry of the TFTP client's packet loop: the input is a run of
// datagrams (u16 length, bytes) from the server, handled in order by one
// transfer that stores into a file (odd first byte) or unpacks, inside a
// throw-away root.
#include <cstddef>
#include <cstdint>

#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"
#include "tftp-internal.h"
#include "z.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzJail();
  quietLogger();
  if (size < 1) return 0;
  const bool toFile = data[0] & 1;
  writeCache* cache = nullptr;
  if (toFile) {
    cache = new writeCache;
    if (!cache->open("/tmp/fuzzed")) {
      delete cache;
      return 0;
    }
  }
  tftpTransfer t;
  t.server = 0x0100000A;
  t.cache = cache;
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = (data[at] << 8) | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    if (n > 1500) n = 1500;
    uint8_t packet[1500];
    for (size_t i = 0; i < n; ++i) packet[i] = data[at + i];
    at += n;
    // Now and then a stranger's datagram.
    const bool stranger = n > 0 && (packet[n - 1] & 0x80) && (packet[0] & 0x40);
    const auto action = t.handle(packet, static_cast<int>(n), stranger ? 0x0200000A : t.server, 40000);
    if (action == tftpTransfer::DONE || t.retries < 0) break;
  }
  if (cache) {
    cache->close();
    delete cache;
  }
  z_abort();
  return 0;
}
