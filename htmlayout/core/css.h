// Style sheets of the engine: rules of selector lists and declarations, and
// the cascade that gives every element its declared properties.  Values are
// kept as written (the engine reads behavior, context-menu, display, drag,
// accept-drop and the url()s of images); a declaration without its ';' just
// swallows the next one, which the cascade tolerates.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Fills Element::style of root and every element below it.
void computeStyles(Element* root, const std::vector<const StyleSheet*>& sheets);
// Fills Element::style of e (and of the elements below it with subtree),
// adding to changed the elements whose declarations came out different.
void computeStyle(Element* e, const std::vector<const StyleSheet*>& sheets, bool subtree,
                  std::vector<Element*>& changed);

// The engine's own style sheet: the built-in behaviors of the tags and what
// is not shown.
const char* masterStyleSheet();

}  // namespace hl
