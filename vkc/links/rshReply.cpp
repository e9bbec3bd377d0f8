#include "vkc/links/rshReply.h"

#include <cstddef>
#include <cstring>

namespace {

// Indexed by the command's number.
const char* const kConfirmations[kTerminalCommandCount] = {
    "OK. Going to reboot.",
    "OK. Going to shutdown.",
    "OK. Going to reboot when possible.",
};

bool asciiEqualIgnoringCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const char* rshConfirmation(int number) {
  return number >= 0 && number < kTerminalCommandCount ? kConfirmations[number] : nullptr;
}

int rshReplyConfirms(const char* reply, int length) {
  if (!reply || length < 2) return -1;
  const char* text = reply + 1;  // after the status byte
  const size_t n = static_cast<size_t>(length - 1);
  // The reboot confirmation begins the update's: the longest match names the
  // command the terminal actually took.
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < kTerminalCommandCount; ++i) {
    const size_t c = std::strlen(kConfirmations[i]);
    if (c <= n && c > bestLength && asciiEqualIgnoringCase(text, kConfirmations[i], c)) {
      best = i;
      bestLength = c;
    }
  }
  return best;
}
