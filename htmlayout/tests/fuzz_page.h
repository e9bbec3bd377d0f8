// What the engine's fuzz entries share: the text measurer every layout of
// theirs uses (7 px a character, a line of the font's size and 2), and the
// elements of a subtree in document order, which their changes pick from.
#pragma once

#include <cstddef>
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

}  // namespace hlfuzz
