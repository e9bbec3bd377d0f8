// What the engine's fuzz entries share: the text measurer every layout of
// theirs uses (7 px a character, a line of the font's size and 2), the
// elements of a subtree in document order, which their changes pick from,
// and the split of an input into its page and its changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "layout.h"

namespace hlfuzz {

struct FixedMeasurer : hl::TextMeasurer {
  int textWidth(const hl::FontSpec&, const unsigned short*, size_t units) override {
    return 7 * static_cast<int>(units);
  }
  int lineHeight(const hl::FontSpec& f) override { return f.size + 2; }
};

// e and the elements below it (no text nodes), in document order.
inline void collect(hl::Element* e, std::vector<hl::Element*>& out) {
  if (!e || e->isText()) return;
  out.push_back(e);
  for (hl::Element* n : e->nodes()) collect(n, out);
}

// An input of the entries that take a page and changes: the bytes up to
// the first NUL are the page (UTF-8), each later group of four bytes is one
// change.
struct Script {
  std::string_view html;
  const uint8_t* ops;  // 4 bytes a change
  size_t opCount;
};
inline Script splitScript(const uint8_t* data, size_t size) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t htmlSize = nul ? static_cast<size_t>(nul - data) : size;
  return Script{std::string_view(reinterpret_cast<const char*>(data), htmlSize), nul ? nul + 1 : data + size,
                nul ? (size - htmlSize - 1) / 4 : 0};
}

}  // namespace hlfuzz
