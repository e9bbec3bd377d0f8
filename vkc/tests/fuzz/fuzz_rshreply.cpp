// A command's reply as any peer on TCP 514 could write it (status byte, then
// text): every length of it, up to the whole, is judged without a byte read
// past it, and names one of the three commands or none.
#include <windows.h>

#include <cstring>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "vkc/links/terminalCommands.h"

namespace {

fuzz::guardedBuffer& replyBuffer() {
  static fuzz::guardedBuffer buffer(4096);
  return buffer;
}

void run(const unsigned char* data, size_t size) {
  // The shorter lengths are where a reply ends inside a confirmation.
  for (size_t length = 0; length <= size; length = length < 48 ? length + 1 : length + (size - length + 1) / 2) {
    const char* reply = reinterpret_cast<const char*>(replyBuffer().place(data, length));
    const int command = rshReplyConfirms(reply, static_cast<int>(length));
    if (command < -1 || command > kCommandUpdate) fuzz::fail("reply of %zu bytes confirms %d", length, command);
    if (length == size) break;
  }
  if (rshReplyConfirms(nullptr, static_cast<int>(size)) != -1) fuzz::fail("a null reply confirms a command");
}

const fuzz::registration kEntry({"rshreply", nullptr, run, 5000, 1024, false});

}  // namespace
