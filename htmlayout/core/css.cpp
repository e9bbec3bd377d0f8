#include "css.h"

#include <algorithm>
#include <cctype>

#include "dom.h"
#include "htmlayout/core/text.h"

namespace hl {

namespace {

std::string stripComments(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      out += ' ';
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Position of the '}' that closes the block opened at s[open].
size_t blockEnd(std::string_view s, size_t open) {
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i;
    }
  }
  return s.size();
}

// Where a declaration text is inside a quoted text or parentheses (url(),
// functions): ';' and '%' there are data, not syntax.
struct Nesting {
  char quote = 0;
  int paren = 0;
  // True when c stands outside quotes and parentheses and is not one of
  // their delimiters itself.
  bool plain(char c) {
    if (quote) {
      if (c == quote) quote = 0;
      return false;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      return false;
    }
    if (c == '(') {
      ++paren;
      return false;
    }
    if (c == ')') {
      if (paren) --paren;
      return false;
    }
    return paren == 0;
  }
};

// Pages built with printf-style formatting write "100%%" where they mean
// 100%; a doubled sign after a number reads as one (quoted texts and url()
// are left as they are).
std::string percentSigns(std::string v) {
  if (v.find("%%") == std::string::npos) return v;
  std::string out;
  Nesting nest;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (nest.plain(c) && c == '%' && !out.empty() && (std::isdigit(static_cast<unsigned char>(out.back())) || out.back() == '.')) {
      out += c;
      while (i + 1 < v.size() && v[i + 1] == '%') ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

Declarations parseDeclarations(std::string_view text) {
  Declarations out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    Nesting nest;
    for (; j < text.size(); ++j)
      if (nest.plain(text[j]) && text[j] == ';') break;
    std::string_view decl = text.substr(i, j - i);
    i = j + 1;
    size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lowerAscii(trim(decl.substr(0, colon)));
    std::string value = trim(decl.substr(colon + 1));
    size_t bang = value.find("!important");
    if (bang != std::string::npos) value = trim(value.substr(0, bang));
    if (name.empty()) continue;
    out.emplace_back(std::move(name), percentSigns(std::move(value)));
  }
  return out;
}

void StyleSheet::parse(std::string_view raw, int origin) {
  const std::string text = stripComments(raw);
  std::string_view s(text);
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    if (s[i] == '@') {  // at-rules are not used by the pages: skipped whole
      size_t semi = s.find(';', i), brace = s.find('{', i);
      if (brace != std::string_view::npos && (semi == std::string_view::npos || brace < semi)) {
        i = blockEnd(s, brace) + 1;
      } else {
        i = semi == std::string_view::npos ? s.size() : semi + 1;
      }
      continue;
    }
    size_t open = s.find('{', i);
    if (open == std::string_view::npos) break;
    size_t close = blockEnd(s, open);
    std::string_view selectors = s.substr(i, open - i);
    std::string_view body = s.substr(open + 1, close > open ? close - open - 1 : 0);
    i = close + 1;
    SelectorList list;
    if (!list.parse(trim(selectors))) continue;
    Declarations decls = parseDeclarations(body);
    if (decls.empty()) continue;
    const int order = next_++;
    for (Complex& c : list.alternatives) rules_.push_back(CssRule{std::move(c), origin, order, decls});
  }
}

std::vector<std::string> cssUrls(std::string_view value) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = value.find("url(", i)) != std::string_view::npos) {
    size_t end = value.find(')', i + 4);
    if (end == std::string_view::npos) break;
    std::string u = trim(value.substr(i + 4, end - i - 4));
    if (u.size() >= 2 && (u.front() == '"' || u.front() == '\'') && u.back() == u.front()) u = u.substr(1, u.size() - 2);
    if (!u.empty()) out.push_back(u);
    i = end + 1;
  }
  return out;
}

namespace {

// A page's behavior comes beside the control behavior the element's type
// gives it: a `.command` rule on a menu button still leaves it its menu,
// and check boxes, edits and selects stay what they are.  Plain buttons and
// links are the exception: their click is all they do, and a page behavior
// that takes it over replaces them.  `behavior: none` removes everything.
void keepControlBehavior(std::map<std::string, std::string>& style, const std::string& own) {
  if (own.empty() || own == "button" || own == "hyperlink" || own == "none") return;
  auto it = style.find("behavior");
  if (it == style.end() || it->second == own) return;
  std::string names = it->second;
  std::replace(names.begin(), names.end(), ',', ' ');
  const std::vector<std::string> words = splitSpace(names);
  if (words.empty() || std::find(words.begin(), words.end(), "none") != words.end()) return;
  if (std::find(words.begin(), words.end(), own) != words.end()) return;
  it->second = own + " " + it->second;
}

struct Match {
  int origin, specificity, order;
  const Declarations* decls;
};

// The cascade alone for one element.
void cascade(Element* e, const std::vector<const StyleSheet*>& sheets, std::vector<Match>& scratch) {
  e->style.clear();
  scratch.clear();
  for (const StyleSheet* sheet : sheets)
    for (const CssRule& r : sheet->rules())
      if (matchesComplex(r.selector, e)) scratch.push_back(Match{r.origin, r.selector.specificity, r.order, &r.decls});
  std::stable_sort(scratch.begin(), scratch.end(), [](const Match& a, const Match& b) {
    if (a.origin != b.origin) return a.origin < b.origin;
    if (a.specificity != b.specificity) return a.specificity < b.specificity;
    return a.order < b.order;
  });
  std::string own;  // the control behavior the engine's sheet gives the element
  for (const Match& m : scratch) {
    for (const auto& d : *m.decls) {
      e->style[d.first] = d.second;
      if (m.origin == 0 && d.first == "behavior") own = d.second;
    }
  }
  if (const std::string* inl = e->attr("style"))
    for (const auto& d : parseDeclarations(*inl)) e->style[d.first] = d.second;
  if (!own.empty()) keepControlBehavior(e->style.own(), own);
}

void testedAttrs(const Compound& c, std::vector<std::string>& out) {
  auto add = [&](const std::string& name) {
    const std::string low = lowerAscii(name);
    if (std::find(out.begin(), out.end(), low) == out.end()) out.push_back(low);
  };
  if (!c.ids.empty()) add("id");
  if (!c.classes.empty()) add("class");
  for (const auto& a : c.attrs) add(a.name);
  for (const auto& p : c.pseudos)
    if (p.arg)
      for (const Complex& inner : p.arg->alternatives)
        for (const Compound& ic : inner.parts) testedAttrs(ic, out);
}

}  // namespace

StyleCache::StyleCache(const std::vector<const StyleSheet*>& sheets) {
  attrs_.push_back("style");
  for (const StyleSheet* sheet : sheets)
    for (const CssRule& r : sheet->rules()) {
      for (const Compound& c : r.selector.parts) testedAttrs(c, attrs_);
      order_.add(r.selector);
    }
}

// One pass of the cascade over elements, with a cache or without.
struct Cascade {
  const std::vector<const StyleSheet*>& sheets;
  StyleCache* cache;
  std::vector<Element*>* changed;
  std::vector<Match> scratch;
  std::string key;

  static constexpr uint32_t kUnique = 0x80000000u;  // a context no other element has
  static constexpr uint32_t kNoParent = 0x7FFFFFFFu;

  // Where e stands among its parent's element children: the only one,
  // the first, the last, or between.
  static char placeOf(const Element* e) {
    const Element* p = e->parent();
    if (!p) return 'x';
    const Element *first = nullptr, *last = nullptr;
    for (const Element* c : p->nodes())
      if (!c->isText()) {
        if (!first) first = c;
        last = c;
      }
    return first == e ? (last == e ? 'o' : 'f') : last == e ? 'l' : 'm';
  }

  // What the selectors see of e, after its parent's context: an index of
  // the cache's, or a context of its own (kUnique) where that cannot be
  // told, below such a one as well.  place: placeOf(e), or 0 when not
  // known yet (looked up only when a selector asks).
  uint32_t context(const Element* e, uint32_t parent, char place) {
    StyleCache& c = *cache;
    if (parent & kUnique) return ++c.unique_ | kUnique;
    if (c.order_.everywhere) return ++c.unique_ | kUnique;
    // what its earlier siblings are is too much to tell; where it stands
    // among them is a few flags
    for (const Compound* adjacent : c.order_.adjacent)
      if (couldMatch(*adjacent, e)) return ++c.unique_ | kUnique;
    bool placed = false;
    for (const Compound* positional : c.order_.positional)
      placed = placed || couldMatch(*positional, e);
    key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    if (placed) key += place ? place : placeOf(e);
    key += e->tag();
    key += '\0';
    key.append(reinterpret_cast<const char*>(&e->state), sizeof e->state);
    key += e->nodes().empty() ? 'e' : 'n';
    key += e->parent() ? 'c' : 'r';
    for (const std::string& name : c.attrs_) {
      if (const std::string* v = e->attr(name)) {
        key += '\1';
        key += *v;
      }
      key += '\0';
    }
    auto [it, fresh] = c.contexts_.emplace(key, static_cast<uint32_t>(c.styles_.size()));
    if (fresh) {
      c.styles_.emplace_back();
      c.known_.push_back(false);
    }
    return it->second;
  }
  // The context of e's parent: its ancestors' from the root down.
  uint32_t parentContext(const Element* e) {
    std::vector<const Element*> chain;
    for (const Element* p = e->parent(); p; p = p->parent()) chain.push_back(p);
    uint32_t ctx = kNoParent;
    for (size_t i = chain.size(); i-- > 0;) ctx = context(chain[i], ctx, 0);
    return ctx;
  }

  void one(Element* e, uint32_t parent, char place, bool subtree) {
    StyleDecls old;
    if (changed) old.swap(e->style);
    uint32_t ctx = 0;
    if (cache) {
      ctx = context(e, parent, place);
      if (!(ctx & kUnique) && cache->known_[ctx]) {
        e->style = cache->styles_[ctx];
        ++cache->hits_;
      } else {
        cascade(e, sheets, scratch);
        if (!(ctx & kUnique)) {
          cache->styles_[ctx] = e->style;
          cache->known_[ctx] = true;
        }
      }
    } else {
      cascade(e, sheets, scratch);
    }
    if (changed && old != e->style) changed->push_back(e);
    if (!subtree) return;
    const Element *first = nullptr, *last = nullptr;
    for (const Element* c : e->nodes())
      if (!c->isText()) {
        if (!first) first = c;
        last = c;
      }
    for (Element* c : e->nodes())
      if (!c->isText()) one(c, ctx, first == c ? (last == c ? 'o' : 'f') : last == c ? 'l' : 'm', true);
  }
};

void StyleCache::trim() {
  // pages that come and go with many looks of their own: begun anew
  if (styles_.size() < 20000) return;
  contexts_.clear();
  styles_.clear();
  known_.clear();
}

void computeStyles(Element* root, const std::vector<const StyleSheet*>& sheets, StyleCache* cache) {
  if (!root || root->isText()) return;
  if (cache) cache->trim();
  Cascade c{sheets, cache, nullptr, {}, {}};
  c.one(root, cache ? c.parentContext(root) : 0, 0, true);
}

void computeStyle(Element* e, const std::vector<const StyleSheet*>& sheets, bool subtree,
                  std::vector<Element*>& changed, StyleCache* cache) {
  if (!e || e->isText()) return;
  if (cache) cache->trim();
  Cascade c{sheets, cache, &changed, {}, {}};
  c.one(e, cache ? c.parentContext(e) : 0, 0, subtree);
}

const char* masterStyleSheet() {
  return R"css(
head, style, script, title, meta, link { display: none; }
popup, menu { display: none; }
menu { behavior: menu; }
button { behavior: button; }
button[type=checkbox], input[type=checkbox] { behavior: checkbox; }
button[type=radio], input[type=radio] { behavior: radio; }
button[type=menu] { behavior: menu-button; }
input { behavior: edit; }
input[type=password] { behavior: password; }
input[type=button], input[type=submit], input[type=reset] { behavior: button; }
textarea, plaintext { behavior: plaintext; }
select { behavior: dropdown-select; }
select[size], select[multiple] { behavior: select-list; }
widget[type=select] { behavior: select-list; }
widget[type=vscrollbar] { behavior: vscrollbar; }
widget[type=hscrollbar] { behavior: hscrollbar; }
a[href] { behavior: hyperlink; }
form { behavior: x-form; }
)css";
}

}  // namespace hl
