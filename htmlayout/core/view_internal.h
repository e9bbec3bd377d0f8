// Shared by the view's files alone: the walk that lists a subtree's elements, which the
// restyling, the tree changes and the popups all use.
#pragma once

#include <vector>

#include "dom.h"

namespace hl {

inline void collectSubtree(Element* e, std::vector<ElementRef>& out) {
  if (e->isText()) return;
  out.emplace_back(e);
  for (Element* c : e->nodes()) collectSubtree(c, out);
}

}  // namespace hl
