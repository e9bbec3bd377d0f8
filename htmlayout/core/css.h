// Style sheets of the engine: rules of selector lists and declarations, and
// the cascade that gives every element its declared properties.  Values are
// kept as written (the engine reads behavior, context-menu, display, drag,
// accept-drop and the url()s of images); a declaration without its ';' just
// swallows the next one, which the cascade tolerates.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dom.h"
#include "selector.h"

namespace hl {

class Element;

using Declarations = std::vector<std::pair<std::string, std::string>>;

struct CssRule {
  Complex selector;
  int origin = 1;  // 0 the engine's own sheet, 1 the page's
  int order = 0;
  Declarations decls;
};

class StyleSheet {
 public:
  // Appends the rules of a style sheet text; bad rules are skipped.
  void parse(std::string_view text, int origin);
  const std::vector<CssRule>& rules() const { return rules_; }
  void clear() { rules_.clear(); }

 private:
  std::vector<CssRule> rules_;
  int next_ = 0;
};

Declarations parseDeclarations(std::string_view text);

// The url(...) references of a value, in order.
std::vector<std::string> cssUrls(std::string_view value);

// Declarations computed once for all the elements that the selectors of
// the sheets cannot tell apart: a long list's rows, and their cells, match
// the same rules and share the outcome.  Two elements are alike when they
// and their ancestors, one by one, agree in all that a selector can test:
// the tag, the element states, the attributes that some selector (or the
// style attribute) names, whether they are empty, and whether they are the
// root.  An element whose earlier siblings a selector could see (+, ~) is
// never taken for another; one whose place it could see (:first-child and
// the like) only for one in the same place.  A cache serves the sheets it
// was made for: it is made anew when they change.
class StyleCache {
 public:
  explicit StyleCache(const std::vector<const StyleSheet*>& sheets);
  // The elements whose declarations came from the cache.
  size_t hits() const { return hits_; }

 private:
  friend struct Cascade;
  friend void computeStyles(Element*, const std::vector<const StyleSheet*>&, StyleCache*);
  friend void computeStyle(Element*, const std::vector<const StyleSheet*>&, bool, std::vector<Element*>&, StyleCache*);
  void trim();
  std::vector<std::string> attrs_;  // the attribute names selectors test, lower case
  OrderUse order_;
  std::unordered_map<std::string, uint32_t> contexts_;  // an element as its ancestors and itself look
  std::vector<StyleDecls> styles_;  // by context (shared with the elements)
  std::vector<bool> known_;                                  // styles_[i] is filled
  uint32_t unique_ = 0;                                      // contexts of elements not taken for others
  size_t hits_ = 0;
};

// Fills Element::style of root and every element below it.
void computeStyles(Element* root, const std::vector<const StyleSheet*>& sheets, StyleCache* cache = nullptr);
// Fills Element::style of e (and of the elements below it with subtree),
// adding to changed the elements whose declarations came out different.
void computeStyle(Element* e, const std::vector<const StyleSheet*>& sheets, bool subtree,
                  std::vector<Element*>& changed, StyleCache* cache = nullptr);

// The engine's own style sheet: the built-in behaviors of the tags and what
// is not shown.
const char* masterStyleSheet();

}  // namespace hl
