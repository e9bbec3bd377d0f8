/*
 * Turns selector text into chains of compounds, tests elements against them and collects the
 * matches below a root. SelectorList::parse runs a recursive-descent Parser, and matching starts
 * at a chain's rightmost compound and works left through the tree. selectAll and selectFirst first
 * try the view's index of ids and names and walk the subtree when that cannot answer. StateUse and
 * OrderUse are filled by add from parsed selectors and sort out which state bits, and which places
 * among siblings, the selectors depend on. OrderUse keeps pointers into those selectors, so they
 * must stay in place while it is used.
 */
#include "selector.h"

#include <algorithm>

#include "dom.h"
#include "htmlayout/core/text.h"
#include "view.h"

namespace hl {

namespace {

// Numbered from 1, so that a kind of 0 can mean an unknown name in the parser.
enum PseudoKind {
  P_CURRENT = 1, P_CHECKED, P_DISABLED, P_ENABLED, P_FOCUS, P_HOVER, P_ACTIVE, P_EXPANDED, P_COLLAPSED,
  P_VISITED, P_LINK, P_POPUP, P_OWNS_POPUP, P_READONLY, P_EMPTY, P_ROOT, P_FIRST_CHILD, P_LAST_CHILD,
  P_ONLY_CHILD, P_NOT, P_PRESSED, P_DRAG_SOURCE, P_DROP_TARGET, P_DRAG_OVER
};

struct PseudoName {
  const char* name;
  int kind;
};
// Searched with names already lower-cased, so the entries must be lower case. Two spellings may
// share a kind, as read-only and readonly do.
const PseudoName kPseudos[] = {
    {"current", P_CURRENT},     {"checked", P_CHECKED},       {"disabled", P_DISABLED},
    {"enabled", P_ENABLED},     {"focus", P_FOCUS},           {"hover", P_HOVER},
    {"active", P_ACTIVE},       {"expanded", P_EXPANDED},     {"collapsed", P_COLLAPSED},
    {"visited", P_VISITED},     {"link", P_LINK},             {"popup", P_POPUP},
    {"owns-popup", P_OWNS_POPUP}, {"read-only", P_READONLY},  {"readonly", P_READONLY},
    {"empty", P_EMPTY},         {"root", P_ROOT},             {"first-child", P_FIRST_CHILD},
    {"last-child", P_LAST_CHILD}, {"only-child", P_ONLY_CHILD}, {"not", P_NOT},
    {"pressed", P_PRESSED},     {"drag-source", P_DRAG_SOURCE}, {"drop-target", P_DROP_TARGET},
    {"drag-over", P_DRAG_OVER}};

// Bytes from 0x80 up count as name characters, which keeps multi-byte UTF-8 names whole without
// decoding them.
bool isIdentChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One cursor, i_, moves over the text, and each method continues where the previous one stopped. A
// false result means a syntax error and may leave the output half filled, so the caller has to
// discard it. The text is only viewed and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Reads alternatives separated by commas. With terminator 0 the list must end with the text;
  // with ')' it must stop at that character, which is left for the caller to skip. A trailing
  // comma fails, because complex() then finds no compound.
  bool list(SelectorList& out, char terminator) {
    for (;;) {
      Complex c;
      if (!complex(c)) return false;
      out.alternatives.push_back(std::move(c));
      spaces();
      if (i_ >= s_.size()) return terminator == 0;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (terminator && s_[i_] == terminator) return true;
      return false;
    }
  }

 private:
  void spaces() {
    while (i_ < s_.size() && isSpace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  // Returns an empty string, without moving, when no name character is at the cursor; callers use
  // that as their error test.
  std::string ident() {
    size_t j = i_;
    while (j < s_.size() && isIdentChar(s_[j])) ++j;
    std::string out(s_.substr(i_, j - i_));
    i_ = j;
    return out;
  }

  // Keeps combinators one shorter than parts: combinators[k] stands between parts[k] and parts[k +
  // 1]. For "ul > li a" the parts are ul, li, a and the combinators '>' and ' '.
  bool complex(Complex& c) {
    spaces();
    for (;;) {
      Compound comp;
      if (!compound(comp)) return false;
      c.parts.push_back(std::move(comp));
      // Remembered so that skipped blanks can be told from none: blanks alone are the descendant
      // combinator, while "div*" has nothing between its compounds and is refused.
      const size_t before = i_;
      spaces();
      // Blanks before a comma, a closing parenthesis or the end are not a combinator, so this test
      // must come before one is chosen.
      if (i_ >= s_.size() || s_[i_] == ',' || s_[i_] == ')') break;
      char comb = ' ';
      if (s_[i_] == '>' || s_[i_] == '+' || s_[i_] == '~') {
        comb = s_[i_++];
        spaces();
      } else if (i_ == before) {
        return false;  // two compounds without anything between them
      }
      c.combinators.push_back(comb);
    }
    // Ids weigh 100, classes, attribute tests and pseudo-classes 10, a tag 1 and "*" nothing. "ul
    // li.sel:hover" gives 1 + 1 + 10 + 10 = 22. A :not() counts as one pseudo-class, whatever its
    // argument holds.
    for (const Compound& p : c.parts) {
      c.specificity += 100 * static_cast<int>(p.ids.size());
      c.specificity += 10 * static_cast<int>(p.classes.size() + p.attrs.size() + p.pseudos.size());
      if (!p.tag.empty() && p.tag != "*") c.specificity += 1;
    }
    return true;
  }

  // A tag or "*" may only come first; after it follow ids, classes, attribute tests and
  // pseudo-classes in any order. False when nothing at all was read.
  bool compound(Compound& comp) {
    bool any = false;
    if (i_ < s_.size() && s_[i_] == '*') {
      comp.tag = "*";
      ++i_;
      any = true;
    } else if (i_ < s_.size() && isIdentChar(s_[i_])) {
      // Element tags are stored in lower case, so lowering here lets matching compare them
      // exactly. Ids and classes keep their case.
      comp.tag = lowerAscii(ident());
      any = true;
    }
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '#' || c == '.') {
        ++i_;
        std::string name = ident();
        if (name.empty()) return false;
        (c == '#' ? comp.ids : comp.classes).push_back(name);
      } else if (c == '[') {
        ++i_;
        if (!attribute(comp)) return false;
      } else if (c == ':') {
        ++i_;
        // A second colon is accepted and means the same as one.
        if (i_ < s_.size() && s_[i_] == ':') ++i_;
        std::string name = lowerAscii(ident());
        Compound::Pseudo p;
        for (const PseudoName& pn : kPseudos)
          if (name == pn.name) p.kind = pn.kind;
        // An unknown pseudo-class fails the whole parse, including the alternatives already read.
        if (!p.kind) return false;
        if (p.kind == P_NOT) {
          if (i_ >= s_.size() || s_[i_] != '(') return false;
          ++i_;
          // The argument is a full selector list, so list() is entered again from here with ')' as
          // its end; commas, combinators and further :not() work inside it.
          p.arg = std::make_shared<SelectorList>();
          if (!list(*p.arg, ')')) return false;
          ++i_;  // ')'
        }
        comp.pseudos.push_back(std::move(p));
      } else {
        break;
      }
      any = true;
    }
    return any;
  }

  // Entered just past '['. A bare name such as [checked] leaves op unset, which matchAttr takes as
  // a test for presence alone.
  bool attribute(Compound& comp) {
    spaces();
    Compound::AttrTest t;
    t.name = ident();
    if (t.name.empty()) return false;
    spaces();
    if (i_ >= s_.size()) return false;
    if (s_[i_] != ']') {
      char c = s_[i_];
      if (c == '=') {
        t.op = '=';
        ++i_;
      } else if ((c == '~' || c == '^' || c == '$' || c == '*' || c == '|') && i_ + 1 < s_.size() &&
                 s_[i_ + 1] == '=') {
        t.op = c;
        i_ += 2;
      } else {
        return false;
      }
      spaces();
      if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
        char q = s_[i_++];
        // A quoted value runs to the next quote of the same kind; there are no escapes. It may
        // hold blanks and ']', which would end an unquoted value.
        size_t end = s_.find(q, i_);
        if (end == std::string_view::npos) return false;
        t.value = std::string(s_.substr(i_, end - i_));
        i_ = end + 1;
      } else {
        size_t j = i_;
        while (j < s_.size() && s_[j] != ']' && !isSpace(static_cast<unsigned char>(s_[j]))) ++j;
        t.value = std::string(s_.substr(i_, j - i_));
        i_ = j;
      }
      spaces();
      if (i_ >= s_.size() || s_[i_] != ']') return false;
    }
    // Both ways here have made sure that the cursor is on ']'.
    ++i_;
    comp.attrs.push_back(std::move(t));
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Disabling is inherited: the element itself or any ancestor with the state is enough, so a button
// in a disabled form matches :disabled and not :enabled.
bool effectivelyDisabled(const Element* e) {
  for (; e; e = e->parent())
    if (e->state & STATE_DISABLED) return true;
  return false;
}

// Skips text nodes. The search runs from the parent's first node, so it costs more the further
// along e is. Null for a first element and for a node without a parent.
const Element* prevElementSibling(const Element* e) {
  const Element* p = e->parent();
  if (!p) return nullptr;
  const Element* prev = nullptr;
  for (const Element* n : p->nodes()) {
    if (n == e) return prev;
    if (!n->isText()) prev = n;
  }
  return nullptr;
}

bool matchAttr(const Compound::AttrTest& t, const Element* e) {
  const std::string* v = e->attr(t.name);
  if (!v) return false;
  const std::string& a = *v;
  // An empty value is refused for ^=, $= and *=, since the empty string is part of every value.
  // The |= test takes the value itself or the value followed by '-': "en" accepts "en" and "en-US"
  // but not "english".
  switch (t.op) {
    case 0: return true;
    case '=': return a == t.value;
    case '~':
      for (const std::string& w : splitSpace(a))
        if (w == t.value) return true;
      return false;
    case '^': return !t.value.empty() && a.compare(0, t.value.size(), t.value) == 0;
    // The length is compared first because the subtraction would wrap when the attribute is
    // shorter than the value.
    case '$': return !t.value.empty() && a.size() >= t.value.size() && a.compare(a.size() - t.value.size(), t.value.size(), t.value) == 0;
    case '*': return !t.value.empty() && a.find(t.value) != std::string::npos;
    case '|': return a == t.value || (a.size() > t.value.size() && a.compare(0, t.value.size(), t.value) == 0 && a[t.value.size()] == '-');
  }
  return false;
}

// State tests read the element's own bits, except :disabled and :enabled, which also look at its
// ancestors.
bool matchPseudo(const Compound::Pseudo& p, const Element* e) {
  const uint32_t s = e->state;
  switch (p.kind) {
    case P_CURRENT: return s & STATE_CURRENT;
    case P_CHECKED: return s & STATE_CHECKED;
    case P_DISABLED: return effectivelyDisabled(e);
    case P_ENABLED: return !effectivelyDisabled(e);
    case P_FOCUS: return s & STATE_FOCUS;
    case P_HOVER: return s & STATE_HOVER;
    case P_ACTIVE: return s & STATE_ACTIVE;
    case P_EXPANDED: return s & STATE_EXPANDED;
    case P_COLLAPSED: return s & STATE_COLLAPSED;
    case P_VISITED: return s & STATE_VISITED;
    case P_LINK: return s & STATE_LINK;
    case P_POPUP: return s & STATE_POPUP;
    case P_OWNS_POPUP: return s & STATE_OWNS_POPUP;
    case P_READONLY: return s & STATE_READONLY;
    case P_PRESSED: return s & STATE_PRESSED;
    case P_DRAG_SOURCE: return s & STATE_DRAG_SOURCE;
    case P_DROP_TARGET: return s & STATE_DROP_TARGET;
    case P_DRAG_OVER: return s & STATE_DRAG_OVER;
    // Text nodes count too, so an element holding only text is not :empty.
    case P_EMPTY: return e->nodes().empty();
    // The top of a detached tree matches as well, having no parent.
    case P_ROOT: return e->parent() == nullptr;
    // (from the nearer end, and no further than the answer: each row of a
    // long table asks it)
    case P_FIRST_CHILD: return e->parent() && e->parent()->child(0) == e;
    case P_LAST_CHILD: {
      const Element* par = e->parent();
      if (!par) return false;
      const auto& nodes = par->nodes();
      for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (!(*it)->isText()) return *it == e;
      return false;
    }
    case P_ONLY_CHILD: {
      const Element* par = e->parent();
      if (!par) return false;
      for (const Element* c : par->nodes())
        if (!c->isText() && c != e) return false;
      return true;
    }
    case P_NOT: return !p.arg->matches(e);
  }
  return false;
}

// Every test must hold. An absent part of the compound tests nothing, so ".a" accepts any tag.
bool matchCompound(const Compound& c, const Element* e) {
  if (e->isText()) return false;
  if (!c.tag.empty() && c.tag != "*" && c.tag != e->tag()) return false;
  for (const std::string& id : c.ids)
    if (e->attrOr("id") != id) return false;
  for (const std::string& cls : c.classes)
    if (!e->hasClass(cls)) return false;
  for (const auto& a : c.attrs)
    if (!matchAttr(a, e)) return false;
  for (const auto& p : c.pseudos)
    if (!matchPseudo(p, e)) return false;
  return true;
}

// Matches parts 0 to k with e standing for part k. For ".a > .b .c", with a .c inside two nested
// .b inside .a, the inner .b fails because its parent is not .a; the ancestor loop then tries the
// outer .b, and that succeeds. Stopping at the first .b would lose the match.
bool matchFrom(const Complex& c, size_t k, const Element* e) {
  if (!matchCompound(c.parts[k], e)) return false;
  if (k == 0) return true;
  switch (c.combinators[k - 1]) {
    case '>': return e->parent() && matchFrom(c, k - 1, e->parent());
    case '+': {
      const Element* p = prevElementSibling(e);
      return p && matchFrom(c, k - 1, p);
    }
    case '~':
      for (const Element* p = prevElementSibling(e); p; p = prevElementSibling(p))
        if (matchFrom(c, k - 1, p)) return true;
      return false;
    default:
      for (const Element* p = e->parent(); p; p = p->parent())
        if (matchFrom(c, k - 1, p)) return true;
      return false;
  }
}

// Walks the subtree in document order without testing e itself. Matching may still look at
// ancestors above e, so the left part of a selector can be satisfied outside the searched subtree.
void collect(Element* e, const SelectorList& sel, std::vector<Element*>& out, bool firstOnly) {
  for (Element* c : e->nodes()) {
    if (c->isText()) continue;
    if (sel.matches(c)) {
      out.push_back(c);
      if (firstOnly) return;
    }
    collect(c, sel, out, firstOnly);
    if (firstOnly && !out.empty()) return;
  }
}

}  // namespace

// Drops the previous contents first. On failure the list is left empty and so matches nothing;
// blank text is a failure too.
bool SelectorList::parse(std::string_view text) {
  alternatives.clear();
  Parser p(text);
  if (trim(text).empty() || !p.list(*this, 0)) {
    alternatives.clear();
    return false;
  }
  return true;
}

// The check for no parts keeps size() - 1 from wrapping.
bool matchesComplex(const Complex& c, const Element* e) { return !c.parts.empty() && matchFrom(c, c.parts.size() - 1, e); }

namespace {
// :disabled and :enabled share one bit, since a change of it flips both. Kinds that test no state
// bit give 0.
uint32_t stateOfPseudo(int kind) {
  switch (kind) {
    case P_CURRENT: return STATE_CURRENT;
    case P_CHECKED: return STATE_CHECKED;
    case P_DISABLED:
    case P_ENABLED: return STATE_DISABLED;
    case P_FOCUS: return STATE_FOCUS;
    case P_HOVER: return STATE_HOVER;
    case P_ACTIVE: return STATE_ACTIVE;
    case P_EXPANDED: return STATE_EXPANDED;
    case P_COLLAPSED: return STATE_COLLAPSED;
    case P_VISITED: return STATE_VISITED;
    case P_LINK: return STATE_LINK;
    case P_POPUP: return STATE_POPUP;
    case P_OWNS_POPUP: return STATE_OWNS_POPUP;
    case P_READONLY: return STATE_READONLY;
    case P_PRESSED: return STATE_PRESSED;
    case P_DRAG_SOURCE: return STATE_DRAG_SOURCE;
    case P_DROP_TARGET: return STATE_DROP_TARGET;
    case P_DRAG_OVER: return STATE_DRAG_OVER;
    default: return 0;
  }
}

// The states a compound tests (inside :not() as well); ancestors marks
// :disabled / :enabled, which look up the tree.
uint32_t compoundStates(const Compound& c, bool& ancestors, bool& nested) {
  uint32_t bits = 0;
  for (const auto& p : c.pseudos) {
    bits |= stateOfPseudo(p.kind);
    if (p.kind == P_DISABLED || p.kind == P_ENABLED) ancestors = true;
    if (p.kind == P_NOT && p.arg) {
      for (const Complex& inner : p.arg->alternatives) {
        // A combinator inside :not() makes the result depend on other elements, so the caller
        // cannot tie these bits to the compound's own place in the chain.
        if (inner.parts.size() > 1) nested = true;
        for (const Compound& ic : inner.parts) bits |= compoundStates(ic, ancestors, nested);
      }
    }
  }
  return bits;
}
}  // namespace

namespace {
// Looks into :not() as well: ":not(:first-child)" depends on the place just as ":first-child"
// does.
bool positionalCompound(const Compound& c) {
  for (const auto& p : c.pseudos) {
    if (p.kind == P_FIRST_CHILD || p.kind == P_LAST_CHILD || p.kind == P_ONLY_CHILD) return true;
    if (p.kind == P_NOT && p.arg)
      for (const Complex& inner : p.arg->alternatives)
        for (const Compound& ic : inner.parts)
          if (positionalCompound(ic)) return true;
  }
  return false;
}
}  // namespace

// Files each compound's state bits by how far a change of them can reach. "a:hover" concerns the
// element itself, "tr:current td" its descendants and "li:hover + li" its siblings. :disabled and
// :enabled count as descendant even in the last compound, because they look up the tree.
void StateUse::add(const Complex& c) {
  const size_t n = c.parts.size();
  for (size_t k = 0; k < n; ++k) {
    bool ancestors = false, nested = false;
    const uint32_t bits = compoundStates(c.parts[k], ancestors, nested);
    bool viaSibling = nested;
    // Any sibling combinator to the right counts, not only the next one: in "a:hover b + c" the
    // hover bit still goes to sibling.
    for (size_t j = k; j + 1 < n; ++j)
      if (c.combinators[j] == '+' || c.combinators[j] == '~') viaSibling = true;
    if (viaSibling) sibling |= bits;
    else if (k + 1 < n || ancestors) descendant |= bits;
    else self |= bits;
  }
}

namespace {
bool hasEmpty(const Compound& c) {
  for (const auto& p : c.pseudos)
    if (p.kind == P_EMPTY) return true;
  return false;
}
bool nestedCombinators(const Compound& c) {
  for (const auto& p : c.pseudos)
    if (p.kind == P_NOT && p.arg)
      for (const Complex& inner : p.arg->alternatives)
        if (inner.parts.size() > 1) return true;
  return false;
}
bool tagAllows(const Compound& c, const Element* e) { return c.tag.empty() || c.tag == "*" || c.tag == e->tag(); }
// a == b without a call, for short names asked of every row of a list
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

// A quick test on tag, ids and classes only. False means the compound cannot match; true leaves
// attributes and pseudo-classes unchecked.
bool couldMatch(const Compound& c, const Element* e) {
  if (e->isText() || !tagAllows(c, e)) return false;
  for (const std::string& id : c.ids)
    if (e->attrOr("id") != id) return false;
  for (const std::string& cls : c.classes)
    if (!e->hasClass(cls)) return false;
  return true;
}

// In "tr:first-child + tr td" the first compound goes into placed, positional and before, the
// second into placed and adjacent, and td nowhere. A compound right of a sibling combinator is
// filed as adjacent only, even if it is positional too.
void OrderUse::add(const Complex& c) {
  const size_t n = c.parts.size();
  for (size_t k = 0; k < n; ++k) {
    const Compound& part = c.parts[k];
    // Once everywhere is set, placedAmong and seenByLaterSiblings answer true without looking at
    // any element.
    if (nestedCombinators(part)) everywhere = true;
    const bool right = k > 0 && (c.combinators[k - 1] == '+' || c.combinators[k - 1] == '~');
    const bool left = k + 1 < n && (c.combinators[k] == '+' || c.combinators[k] == '~');
    // The address of the compound is kept, not a copy: moving or destroying the selector would
    // leave it dangling.
    if (right || positionalCompound(part)) placed.push_back(&part);
    if (right) adjacent.push_back(&part);
    else if (positionalCompound(part)) positional.push_back(&part);
    if (left) {
      before.push_back(&part);
      if (hasEmpty(part)) everywhere = true;
    }
  }
}

// Tells whether some element child could match a compound that depends on its place among
// siblings. It may say true for an element that does not match in the end.
bool OrderUse::placedAmong(const Element* parent) const {
  if (everywhere) return true;
  if (placed.empty()) return false;
  // rows of a long table share their tag: a tag no compound takes is
  // tested once
  const std::string* rejected = nullptr;
  for (const Element* e : parent->nodes()) {
    if (e->isText() || (rejected && sameName(*rejected, e->tag()))) continue;
    bool tagged = false;
    for (const Compound* c : placed) {
      if (!tagAllows(*c, e)) continue;
      tagged = true;
      if (couldMatch(*c, e)) return true;
    }
    // Only a tag that no compound takes can be skipped for the following rows. When the tag fitted
    // but the id or class did not, the next row with that tag may still match and must be tested.
    rejected = tagged ? nullptr : &e->tag();
  }
  return false;
}

// Compares tags only, so the answer does not depend on the classes, id or states e has at the
// moment.
bool OrderUse::seenByLaterSiblings(const Element* e) const {
  if (everywhere) return true;
  for (const Compound* c : before)
    if (tagAllows(*c, e)) return true;
  return false;
}

bool SelectorList::matches(const Element* e) const {
  for (const Complex& c : alternatives)
    if (matchesComplex(c, e)) return true;
  return false;
}

// The highest specificity among the matching alternatives: for a td inside .a, "td, .a td" gives
// 11, not 1. -1 means no match, which differs from the 0 of a matching "*".
int SelectorList::matchSpecificity(const Element* e) const {
  int best = -1;
  for (const Complex& c : alternatives)
    if (c.specificity > best && matchesComplex(c, e)) best = c.specificity;
  return best;
}

namespace {

// The subtree of e down to depth levels below it (all of it when depth is
// negative), in document order.
void collectBelow(Element* e, const SelectorList& sel, std::vector<Element*>& out, bool firstOnly, int depth) {
  if (depth == 0) return;
  for (Element* c : e->nodes()) {
    if (c->isText()) continue;
    if (sel.matches(c)) {
      out.push_back(c);
      if (firstOnly) return;
    }
    collectBelow(c, sel, out, firstOnly, depth - 1);
    if (firstOnly && !out.empty()) return;
  }
}

// A compound of a selector where an indexed lookup starts: it names an id
// or a name, and right of it stand only descendant and child combinators,
// so that every element the selector matches is one of the elements with
// that id (name) or lies below one.  Of several, the one fewest elements
// carry.
struct Anchor {
  size_t part = 0;
  // Null when no element carries the id or name, which counts as zero elements.
  const std::vector<Element*>* elements = nullptr;
};

bool anchorOf(const View& v, const Complex& c, Anchor& out) {
  bool found = false;
  for (size_t k = c.parts.size(); k-- > 0;) {
    // Past a sibling combinator the matches may lie beside the anchor instead of below it, so the
    // search stops. "#a + .b" therefore has no anchor.
    if (k + 1 < c.parts.size() && (c.combinators[k] == '+' || c.combinators[k] == '~')) break;
    const Compound& p = c.parts[k];
    const std::vector<Element*>* elements = nullptr;
    bool keyed = false;
    if (!p.ids.empty()) {
      keyed = true;
      // The first id is enough, since a match must carry all of them. Name is tried only when the
      // compound has no id, and only as an exact test for a value that is not empty.
      elements = v.indexed(View::Key::Id, p.ids.front());
    } else {
      for (const auto& a : p.attrs)
        if (a.op == '=' && !a.value.empty() && ieq(a.name, "name")) {
          keyed = true;
          elements = v.indexed(View::Key::Name, a.value);
          break;
        }
    }
    if (!keyed) continue;
    const size_t n = elements ? elements->size() : 0;
    // Only a strictly smaller count replaces the choice, so on a tie the compound further right
    // stays.
    if (!found || n < (out.elements ? out.elements->size() : 0)) out = Anchor{k, elements};
    found = true;
  }
  return found;
}

// e's place in its tree: the node indexes from the root down.
std::vector<size_t> placeOf(const Element* e) {
  std::vector<size_t> place;
  for (; e->parent(); e = e->parent()) place.push_back(e->nodeIndex());
  std::reverse(place.begin(), place.end());
  return place;
}

// More elements with one id or name than this are left to the walk: it
// finds them in document order without sorting them.
constexpr size_t kMostAnchors = 16;

// The selection through the view's index of ids and names; false when the
// selector has no compound to start from (or the index would not help),
// and the subtree is walked instead.
bool selectIndexed(Element* root, const SelectorList& sel, std::vector<Element*>& out, bool firstOnly) {
  const View* v = root->view();
  // A detached tree has no view and so no index. Several alternatives are left to the walk, which
  // tests each element once and keeps document order.
  if (!v || sel.alternatives.size() != 1) return false;
  const Complex& c = sel.alternatives.front();
  Anchor anchor;
  if (!anchorOf(*v, c, anchor)) return false;
  if (!anchor.elements) return true;  // nothing carries that id or name
  if (anchor.elements->size() > kMostAnchors) return false;
  // When the anchor is the last compound, the indexed elements are themselves the only candidates
  // and nothing below them needs a look.
  const bool subject = anchor.part + 1 == c.parts.size();
  std::vector<std::pair<std::vector<size_t>, Element*>> inside;
  for (Element* a : *anchor.elements) {
    if (root->isAncestorOf(a)) inside.emplace_back(placeOf(a), a);
    // an anchor at or above root: the matches may lie anywhere below it
    else if (!subject && a->contains(root)) return false;
  }
  // Places compare index by index and a prefix comes first, which is document order: {0, 2}, then
  // {0, 2, 1}, then {0, 10}.
  std::sort(inside.begin(), inside.end());
  if (subject) {
    for (const auto& [place, a] : inside)
      if (sel.matches(a)) {
        out.push_back(a);
        if (firstOnly) return true;
      }
    return true;
  }
  // only children below it: the matches lie that many levels down
  int depth = static_cast<int>(c.parts.size() - 1 - anchor.part);
  // "#t > tr > td" anchored at #t keeps depth 2, while "#t > tr td" has a descendant step and
  // becomes -1, no limit.
  for (size_t k = anchor.part; k + 1 < c.parts.size(); ++k)
    if (c.combinators[k] != '>') depth = -1;
  const Element* last = nullptr;
  for (const auto& [place, a] : inside) {
    if (last && last->isAncestorOf(a)) continue;  // walked with the one above it
    last = a;
    collectBelow(a, sel, out, firstOnly, depth);
    if (firstOnly && !out.empty()) return true;
  }
  return true;
}

}  // namespace

// Returns matches in document order, root itself excluded. A null root gives an empty result.
std::vector<Element*> selectAll(Element* root, const SelectorList& sel) {
  std::vector<Element*> out;
  if (root && !selectIndexed(root, sel, out, false)) collect(root, sel, out, false);
  return out;
}

// Stops at the first match in document order; null when there is none.
Element* selectFirst(Element* root, const SelectorList& sel) {
  std::vector<Element*> out;
  if (root && !selectIndexed(root, sel, out, true)) collect(root, sel, out, true);
  return out.empty() ? nullptr : out.front();
}

// Goes straight to the tree walk without consulting the view's index, so it also serves to compare
// with what selectAll finds.
std::vector<Element*> selectAllWalking(Element* root, const SelectorList& sel) {
  std::vector<Element*> out;
  if (root) collect(root, sel, out, false);
  return out;
}

}  // namespace hl
