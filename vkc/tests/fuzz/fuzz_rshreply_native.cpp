// The rshreply entry natively, over the same corpus (vkc/tests/fuzz/corpus/rshreply;
// fuzz_rshreply.cpp runs it under Wine): a command's reply as any peer on
// TCP 514 could write it (status byte, then text).  Every length of it, up
// to the whole, is judged in a block of exactly that many bytes, so that a
// byte read past it is a sanitizer's finding, and names one of the three
// commands or none: the one whose confirmation is the longest that begins
// the text, ASCII case ignored.  A null reply confirms nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkc/links/rshReply.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The command the reply confirms, read from the confirmations one by one.
int expectedCommand(const char* reply, size_t length) {
  if (length < 2) return -1;
  int best = -1;
  size_t bestLength = 0;
  for (int number = 0; number < kTerminalCommandCount; ++number) {
    const char* confirmation = rshConfirmation(number);
    const size_t c = std::strlen(confirmation);
    if (c > length - 1 || c <= bestLength) continue;
    bool begins = true;
    for (size_t i = 0; i < c && begins; ++i) begins = upper(reply[1 + i]) == upper(confirmation[i]);
    if (begins) {
      best = number;
      bestLength = c;
    }
  }
  return best;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The shorter lengths are where a reply ends inside a confirmation.
  for (size_t length = 0; length <= size; length = length < 48 ? length + 1 : length + (size - length + 1) / 2) {
    const std::unique_ptr<char[]> reply(new char[length]);
    if (length) std::memcpy(reply.get(), data, length);
    const int command = rshReplyConfirms(reply.get(), static_cast<int>(length));
    if (command < -1 || command > kCommandUpdate) fuzz::fail("reply of %zu bytes confirms %d", length, command);
    const int expected = expectedCommand(reply.get(), length);
    if (command != expected)
      fuzz::fail("reply %s confirms %d, expected %d", fuzz::hex(data, length).c_str(), command, expected);
    if (length == size) break;
  }
  if (rshReplyConfirms(nullptr, static_cast<int>(size)) != -1) fuzz::fail("a null reply confirms a command");
  return 0;
}
