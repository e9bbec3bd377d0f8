// The dhcpoffer entry natively, over the same corpus (vkc/tests/fuzz/corpus/dhcpoffer;
// fuzz_dhcpoffer.cpp runs it under Wine, where the search's own loop also
// receives it on 127.0.0.1): a datagram on the DHCP client port as any host
// could send it during the server search, judged in a block of exactly its
// length, so that a byte read past it is a sanitizer's finding.  Only a
// BOOTP reply (op 2) of at least 240 bytes with the DHCP cookie counts as a
// server's answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dhcpOffer.h"
#include "vkc/tests/fuzz/fuzz_entry.h"

namespace {

bool isReply(const unsigned char* data, size_t size) {
  static const unsigned char cookie[4] = {0x63, 0x82, 0x53, 0x63};
  return size >= 240 && data[0] == 2 && std::memcmp(data + 236, cookie, 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<unsigned char[]> datagram(new unsigned char[size]);
  if (size) std::memcpy(datagram.get(), data, size);
  const bool reply = isReply(datagram.get(), size);
  if (isDhcpReply(datagram.get(), static_cast<int>(size)) != reply)
    fuzz::fail("judged %s a reply: %s", reply ? "not" : "", fuzz::hex(data, size < 240 ? size : 240).c_str());
  if (isDhcpReply(nullptr, static_cast<int>(size))) fuzz::fail("a null datagram judged a reply");
  return 0;
}
