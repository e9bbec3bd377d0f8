// The bytes of one read from a connection to vkusbip's request listener
// (TCP 780), as any peer could send them: every length of them, up to the
// whole, is read without a byte read past it, gives one of the listener's
// steps with the length judged first, and an accepted request's bus id is
// well formed and reads back to itself.
#include <windows.h>

#include "vkc/tests/fuzz/fuzz_usbiprequest.h"

namespace {

fuzz::guardedBuffer& requestBuffer() {
  static fuzz::guardedBuffer buffer(kRequestBuffer * 2);
  return buffer;
}

void run(const unsigned char* data, size_t size) {
  for (size_t length = 0; length <= size; ++length) {
    const char* bytes = reinterpret_cast<const char*>(requestBuffer().place(data, length));
    usbipRequest request{};
    const int n = static_cast<int>(length);
    fuzz::checkRequestReading(n, parseUsbipRequest(bytes, n, request), request);
  }
  usbipRequest request{};
  fuzz::checkRequestReading(-1, parseUsbipRequest(reinterpret_cast<const char*>(data), -1, request), request);
}

const fuzz::registration kEntry({"usbiprequest", nullptr, run, 20000, kRequestBuffer * 2, false});

}  // namespace
