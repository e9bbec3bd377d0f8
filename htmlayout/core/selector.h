// CSS selectors of the engine: lists of complex selectors made of compound
// selectors (tag, *, #id, .class, [attr], [attr=value] with = ~= ^= $= *= |=,
// pseudo-classes of the element states, :first-child, :last-child,
// :only-child, :root, :empty, :not(...)) joined by descendant, child (>),
// adjacent (+) and sibling (~) combinators.  Tag and attribute names match
// without ASCII case; ids, classes and attribute values match exactly.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

class Element;
struct SelectorList;

struct Compound {
  struct AttrTest {
    std::string name;
    char op = 0;  // 0 presence, '=', '~', '^', '$', '*', '|'
    std::string value;
  };
  struct Pseudo {
    int kind = 0;
    std::shared_ptr<SelectorList> arg;  // :not()
  };
  std::string tag;  // empty or "*": any
  std::vector<std::string> ids, classes;
  std::vector<AttrTest> attrs;
  std::vector<Pseudo> pseudos;
};

struct Complex {
  std::vector<Compound> parts;  // left to right
  std::vector<char> combinators; // between parts: ' ', '>', '+', '~'
  int specificity = 0;
};

struct SelectorList {
  std::vector<Complex> alternatives;
  // False (and empty) on a syntax error.
  bool parse(std::string_view text);
  bool matches(const Element* e) const;
  // Specificity of the most specific alternative that matches, or -1.
  int matchSpecificity(const Element* e) const;
};

bool matchesComplex(const Complex& c, const Element* e);
// Whether c's tag, ids and classes allow e (its other tests not made).
bool couldMatch(const Compound& c, const Element* e);

// Which element states a selector tests, by where the element carrying the
// state stands from the element styled: itself (self), an ancestor
// (descendant: a change restyles the subtree of the changed element), or a
// preceding sibling of it or of an ancestor (sibling: a change restyles the
// subtree of the changed element's parent).  :disabled and :enabled look at
// the ancestors too.
struct StateUse {
  uint32_t self = 0, descendant = 0, sibling = 0;
  void add(const Complex& c);
};

// Where the selectors look at an element's siblings, so that a change of
// children restyles no more than it has to: moving, adding or removing
// children of a parent changes the styles of the other children only when
// one of them could be matched against a compound that looks at its earlier
// siblings or its place (right of + or ~, or :first-child and the like);
// and a change of an element's attributes reaches its later siblings only
// when it could be matched against a compound that stands left of + or ~.
// Could: its tag, ids and classes allow it (the rest of the selector is
// not tried, so this errs on the side of restyling).
struct OrderUse {
  std::vector<const Compound*> placed;  // matched against an element whose earlier siblings or place count
  std::vector<const Compound*> adjacent, positional;  // placed: right of + or ~; with :first-child and the like
  std::vector<const Compound*> before;  // matched against an earlier sibling of the element styled
  // Cases this does not follow (:not() of combinators, :empty seen by
  // later siblings): every change is taken to reach the parent's subtree.
  bool everywhere = false;
  void add(const Complex& c);
  void clear() { *this = OrderUse{}; }
  // Some child of parent could be matched against a placed compound.
  bool placedAmong(const Element* parent) const;
  // e could be matched against a compound left of + or ~ (by its tag alone:
  // its ids and classes may just have changed).
  bool seenByLaterSiblings(const Element* e) const;
};

// Elements below root (root excluded) matching the selector, in document
// order.  A selector that names an id or a name ([name=value]) with only
// descendant and child combinators right of it starts from the view's
// index of the elements that carry it (View::indexed) rather than walking
// the whole subtree.
std::vector<Element*> selectAll(Element* root, const SelectorList& sel);
Element* selectFirst(Element* root, const SelectorList& sel);
// The same by a walk of the whole subtree, the index left aside.
std::vector<Element*> selectAllWalking(Element* root, const SelectorList& sel);

}  // namespace hl
