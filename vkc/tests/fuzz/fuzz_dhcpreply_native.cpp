// The dhcpreply entry natively, over the same corpus (vkc/tests/fuzz/corpus/dhcpreply;
// fuzz_dhcpreply.cpp runs it under Wine, with the whole query over
// mailslots): the input is the server identifier a terminal reported
// (4 bytes) and the bytes of the DHCP service's answer.  The answer is
// judged in the query's buffer (the answer, then zeros), a block of exactly
// its size so that a byte read past it is a sanitizer's finding: it lists
// the identifier only when one of its first u32 values, before a 0, is the
// identifier.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vkc/dhcp/dhcpServiceReply.h"
#include "vkc/tests/fuzz/fuzz_entry.h"

namespace {

// The answer read as the service writes it: u32 values up to a 0.
bool lists(const unsigned char* values, size_t size, unsigned id) {
  for (size_t at = 0; at + 4 <= size && at < 4 * kDHCPReplyValuesMax; at += 4) {
    unsigned value;
    std::memcpy(&value, values + at, 4);
    if (value == 0) return false;
    if (value == id) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const unsigned id = fuzz::readU32(data);
  const unsigned char* answer = data + 4;
  const size_t length = size - 4;

  // The query's buffer: the answer, then zeros.
  const size_t room = kDHCPReplyBufferSize;
  const std::unique_ptr<unsigned char[]> block(new unsigned char[room]());
  std::memcpy(block.get(), answer, length < room ? length : room);
  const auto& buffer = *reinterpret_cast<const unsigned char(*)[kDHCPReplyBufferSize]>(block.get());
  const bool listed = lists(block.get(), room, id);
  if (dhcpReplyLists(buffer, id) != listed)
    fuzz::fail("the answer %s %s %08x", fuzz::hex(answer, length).c_str(), listed ? "lists" : "does not list", id);
  return 0;
}
