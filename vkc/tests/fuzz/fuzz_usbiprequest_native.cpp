// The usbiprequest entry natively, over the same corpus
// (vkc/tests/fuzz/corpus/usbiprequest; fuzz_usbiprequest.cpp runs it under
// Wine): the bytes of one read from a connection to the USB/IP listener, as
// any peer could send them.  Every length of them, up to the whole, is read
// from a block of exactly that many bytes, so that a byte read past it is a
// sanitizer's finding, and gives what the listener's grammar, read here
// once more token by token, says: refused as not USB/IP, as another
// action, or else accepted with the bus id of its numbers exactly when the
// grammar holds and every number is within 1 to 19.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "vkc/tests/fuzz/fuzz_usbiprequest.h"

namespace {

// The grammar once more, token by token over the text (the bytes up to the
// first NUL) of a length within the bounds: 0 with the bus id,
// kRequestNotUsbip, kRequestUnknownAction, or 1 for any other refusal.
class expectedReader {
 public:
  explicit expectedReader(const std::string& text) : m_text(text) {}

  int read(std::string& busid) {
    if (!word("USBIP:")) return kRequestNotUsbip;
    blanks();
    if (!word("add")) return kRequestUnknownAction;
    std::vector<long> parts(1);
    if (!number(parts[0]) || !symbol('-')) return 1;
    parts.emplace_back();
    if (!number(parts[1])) return 1;
    // Each number took every blank and digit after it; a dot starts the
    // next level, and anything else ends the bus id.
    while (symbol('.')) {
      parts.emplace_back();
      if (!number(parts.back())) return 1;
    }
    busid.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] < 1 || parts[i] > 19) return 1;
      busid += (i == 0 ? "" : i == 1 ? "-" : ".") + std::to_string(parts[i]);
    }
    return 0;
  }

 private:
  bool at(size_t i, const char* set) const { return i < m_text.size() && std::strchr(set, m_text[i]); }
  void blanks() {
    while (at(m_at, " \t")) ++m_at;
  }
  bool word(const std::string& w) {
    if (m_text.size() - m_at < w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(m_text[m_at + i])) != std::toupper(static_cast<unsigned char>(w[i])))
        return false;
    m_at += w.size();
    return true;
  }
  bool symbol(char c) {
    if (m_at >= m_text.size() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }
  // Its value as the listener bounds it: anything above 19 is out of range,
  // whatever its size.
  bool number(long& value) {
    blanks();
    const bool negative = symbol('-');
    if (!negative) symbol('+');
    if (!at(m_at, "0123456789")) return false;
    value = 0;
    for (; at(m_at, "0123456789"); ++m_at) value = std::min(value * 10 + (m_text[m_at] - '0'), 1000L);
    if (negative) value = -value;
    blanks();
    return true;
  }

  const std::string& m_text;
  size_t m_at = 0;
};

void readOnce(const uint8_t* data, size_t length) {
  const std::unique_ptr<char[]> bytes(new char[length]);
  if (length) std::memcpy(bytes.get(), data, length);
  usbipRequest request{};
  const int n = static_cast<int>(length);
  const int result = parseUsbipRequest(bytes.get(), n, request);
  fuzz::checkRequestReading(n, result, request);
  if (n < kRequestMin || n > kRequestMax) return;
  std::string busid;
  const std::string text(bytes.get(), strnlen(bytes.get(), length));
  const int expected = expectedReader(text).read(busid);
  const bool agrees = expected == 1 ? result != 0 && result != kRequestNotUsbip && result != kRequestUnknownAction
                                    : result == expected && (result != 0 || busid == request.busid);
  if (!agrees)
    fuzz::fail("request %s read as %d (%s), expected %d (%s)", fuzz::hex(data, length).c_str(), result,
               result == 0 ? request.busid : "", expected, busid.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Past kRequestMax every length is refused alike: the longer ones are
  // judged once, whole.
  for (size_t length = 0; length <= size && length <= static_cast<size_t>(kRequestMax) + 1; ++length)
    readOnce(data, length);
  if (size > static_cast<size_t>(kRequestMax) + 1) readOnce(data, size);
  usbipRequest request{};
  fuzz::checkRequestReading(-1, parseUsbipRequest(reinterpret_cast<const char*>(data), -1, request), request);
  return 0;
}
