/*
 * Keeps the element tree, reads it from markup and writes it back as markup. A parent holds one
 * use of each node in its list, the node points back through parent_ without a use, and the
 * release of the last use deletes it. The methods that insert and take nodes change list, parent,
 * use count and count of texts together; the view's index of elements follows attribute changes
 * and setViewRecursive instead. Parsing moves one cursor over the text and adds new nodes to the
 * element on top of a stack of open ones.
 */
#include "dom.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "htmlayout/core/text.h"
#include "view.h"

namespace hl {

// Without a procedure the event counts as not handled; otherwise a nonzero result from the
// procedure means handled.
bool ProcHandler::handle(Element* he, uint32_t group, void* params) {
  return proc && proc(tag, toH(he), group, params) != 0;
}

// The detach notice travels as an ordinary event of the initialization group, and the procedure's
// result is ignored.
void ProcHandler::detached(Element* he) {
  if (!proc || !he) return;
  HL_INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
  proc(tag, toH(he), HANDLE_INITIALIZATION, &p);
}

// The tag is lowered here once, so later comparisons of tag() with lower-case names can be exact.
Element* Element::makeElement(std::string_view tag) {
  auto* e = new Element;
  e->tag_ = lowerAscii(tag);
  return e;
}

Element* Element::makeText(std::string_view text) {
  auto* e = new Element;
  e->isText_ = true;
  e->text_ = text;
  return e;
}

// Leaves the view's index first, while the attributes it is filed under still exist. Children lose
// their parent pointer before their use is released, so one that is still held elsewhere lives on
// as the root of its own subtree.
Element::~Element() {
  if (view_ && !isText_) view_->unindex(this);
  for (auto& h : handlers) {
    if (h->alive) {
      // Cleared before the call, so a handler is marked dead by the time its detached() runs and
      // is not told twice.
      h->alive = false;
      h->detached(this);
    }
  }
  for (Element* c : nodes_) {
    c->parent_ = nullptr;
    c->unuse();
  }
}

// May delete the element: a caller without a use of its own must not touch it afterwards.
void Element::unuse() {
  if (uses_ <= 0) return;  // a surplus release from outside: ignored
  if (--uses_ == 0) delete this;
}

// texts_ counts the text nodes in nodes_. Every method that adds or removes nodes has to keep it
// in step, or this count and the shortcut in child() go wrong.
size_t Element::childCount() const { return nodes_.size() - texts_; }

// Counts elements only. Without text nodes n indexes the list directly; otherwise the list is
// walked. In [text, a, text, b] child(1) passes a, which brings n to 0, and returns b.
Element* Element::child(size_t n) const {
  if (!texts_) return n < nodes_.size() ? nodes_[n] : nullptr;
  for (Element* c : nodes_) {
    if (c->isText_) continue;
    if (n == 0) return c;
    --n;
  }
  return nullptr;
}

// The inverse of child(): the number of elements before this one, or -1 without a parent. A text
// node gets the number of elements in front of it.
int Element::index() const {
  if (!parent_) return -1;
  int n = 0;
  for (const Element* c : parent_->nodes_) {
    if (c == this) return n;
    if (!c->isText_) ++n;
  }
  return -1;
}

// Position among all nodes, texts included, as insertNode counts them. An element without a parent
// gives 0, the same as a first node, so check the parent where that matters.
size_t Element::nodeIndex() const {
  if (!parent_) return 0;
  auto it = std::find(parent_->nodes_.begin(), parent_->nodes_.end(), this);
  return static_cast<size_t>(it - parent_->nodes_.begin());
}

// Starts at the parent of e, so an element is not its own ancestor; null gives false.
bool Element::isAncestorOf(const Element* e) const {
  for (const Element* p = e ? e->parent_ : nullptr; p; p = p->parent_)
    if (p == this) return true;
  return false;
}

Element* Element::root() {
  Element* e = this;
  while (e->parent_) e = e->parent_;
  return e;
}

// Names compare without regard to case. The pointer leads into attrs_ and holds only until the
// attributes are next changed, since adding one can move the others.
const std::string* Element::attr(std::string_view name) const {
  for (const Attr& a : attrs_)
    if (ieq(a.name, name)) return &a.value;
  return nullptr;
}

std::string Element::attrOr(std::string_view name, std::string_view fallback) const {
  const std::string* v = attr(name);
  return v ? *v : std::string(fallback);
}

// The view's index of ids and names follows every change of those
// attributes: the element leaves it under its old values and comes back
// under its new ones.
void Element::setAttr(std::string_view name, std::string_view value) {
  const bool keyed = view_ && View::indexedAttr(name);
  if (keyed) view_->unindex(this);
  Attr* found = nullptr;
  for (Attr& a : attrs_)
    if (ieq(a.name, name)) {
      found = &a;
      break;
    }
  // An attribute that exists keeps its place and the spelling of its name; only the value changes.
  // New ones go to the end, so html() writes them in the order they came.
  if (found) found->value = value;
  else attrs_.push_back(Attr{std::string(name), std::string(value)});
  if (keyed) view_->index(this);
}

bool Element::removeAttr(std::string_view name) {
  for (size_t i = 0; i < attrs_.size(); ++i) {
    if (ieq(attrs_[i].name, name)) {
      // The index is touched only once the attribute is found; a name that is absent costs no more
      // than the search.
      const bool keyed = view_ && View::indexedAttr(name);
      if (keyed) view_->unindex(this);
      attrs_.erase(attrs_.begin() + static_cast<long>(i));
      if (keyed) view_->index(this);
      return true;
    }
  }
  return false;
}

void Element::clearAttrs() {
  // Not indexed again afterwards: with no attributes left there is no id or name to file the
  // element under.
  if (view_ && !isText_) view_->unindex(this);
  attrs_.clear();
}

// Matches one whole word of the class attribute, with case. An empty name matches nothing.
bool Element::hasClass(std::string_view cls) const {
  const std::string* c = attr("class");
  if (!c || cls.empty()) return false;
  for (const std::string& w : splitSpace(*c))
    if (w == cls) return true;
  return false;
}

// Refuses null, the element itself and its own ancestors, which would close the tree into a ring.
// A node that has a parent is moved. The view is not set here; that is the work of
// setViewRecursive.
void Element::insertNode(size_t at, Element* node) {
  if (!node || node == this || node->isAncestorOf(this)) return;
  // Taken before the node leaves its old parent: that parent's use may be the last one, and
  // takeNode would then delete the node.
  node->use();
  if (node->parent_) node->parent_->takeNode(node);
  // The position is read after the node has left its old place, which matters for a move inside
  // one parent. With [a, b, c], moving a to 2 first leaves [b, c] and then gives [b, c, a].
  if (at > nodes_.size()) at = nodes_.size();
  nodes_.insert(nodes_.begin() + static_cast<long>(at), node);
  if (node->isText_) ++texts_;
  node->parent_ = this;
}

void Element::takeNode(Element* node) {
  auto it = std::find(nodes_.begin(), nodes_.end(), node);
  if (it == nodes_.end()) return;
  nodes_.erase(it);
  if (node->isText_) --texts_;
  node->parent_ = nullptr;
  // Comes last because it may delete the node.
  node->unuse();
}

// Adds many nodes with a single shift of the list. Unlike insertNode it does not move nodes: one
// that already has a parent is passed over.
void Element::insertNodes(size_t at, const std::vector<Element*>& fresh) {
  if (at > nodes_.size()) at = nodes_.size();
  std::vector<Element*> taken;
  taken.reserve(fresh.size());
  for (Element* node : fresh) {
    if (!node || node == this || node->parent_ || node->isAncestorOf(this)) continue;
    node->use();
    // Set inside the loop, so a node listed twice is seen to have a parent the second time and
    // goes in once.
    node->parent_ = this;
    if (node->isText_) ++texts_;
    taken.push_back(node);
  }
  nodes_.insert(nodes_.begin() + static_cast<long>(at), taken.begin(), taken.end());
}

void Element::takeNodes(const std::vector<Element*>& gone) {
  // A sorted copy makes each lookup a binary search, and it lets a caller pass this element's own
  // nodes(), which the removal below rewrites.
  std::vector<Element*> sorted(gone);
  std::sort(sorted.begin(), sorted.end());
  std::vector<Element*> taken;
  auto kept = std::remove_if(nodes_.begin(), nodes_.end(), [&](Element* n) {
    if (!std::binary_search(sorted.begin(), sorted.end(), n)) return false;
    taken.push_back(n);
    return true;
  });
  nodes_.erase(kept, nodes_.end());
  // Released only after the list is whole again. The nodes come from taken because remove_if
  // leaves the tail of the list unspecified.
  for (Element* n : taken) {
    if (n->isText_) --texts_;
    n->parent_ = nullptr;
    n->unuse();
  }
}

// Reorders nodes among the given positions and leaves the others alone. With [t, a, b, c], slots 1
// and 3 and order c, a the result is [t, c, b, a]. Lists of different length, a position past the
// end or a different set of nodes change nothing. As the same nodes stay, parents, uses and texts_
// need no update.
void Element::placeNodes(const std::vector<size_t>& slots, const std::vector<Element*>& order) {
  if (slots.size() != order.size()) return;
  std::vector<Element*> was;
  for (size_t s : slots) {
    if (s >= nodes_.size()) return;
    was.push_back(nodes_[s]);
  }
  std::vector<Element*> a = was, b = order;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) return;  // not the same nodes
  for (size_t i = 0; i < slots.size(); ++i) nodes_[slots[i]] = order[i];
}

void Element::setViewRecursive(View* v) {
  if (view_ != v && !isText_) {
    // The old view's index has to be left before view_ is overwritten, as it is reached through
    // that pointer. Text nodes are in no index and just take the new pointer.
    if (view_) view_->unindex(this);
    view_ = v;
    if (v) v->index(this);
  } else {
    view_ = v;
  }
  for (Element* c : nodes_) c->setViewRecursive(v);
}

// Synthetic children are left out, but the test is made on children only: called on a synthetic
// element itself, this still returns its text.
std::string Element::innerText() const {
  if (isText_) return text_;
  std::string out;
  for (const Element* c : nodes_)
    if (!c->synthetic) out += c->innerText();
  return out;
}

// Quotes are escaped only for attributes, where they would end the value: a<"b" becomes a&lt;"b"
// as text and a&lt;&quot;b&quot; as an attribute. Working byte by byte keeps UTF-8 intact, since
// the escaped characters are all ASCII.
std::string escapeHtml(std::string_view s, bool attribute) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

// The text of these tags is written unescaped because the parser reads it without decoding
// entities; escaping it would change it on each round trip.
static bool isRawText(std::string_view tag) {
  return tag == "style" || tag == "script";
}

// Used by both the parser and the writer, so they agree on which tags have no content and no end
// tag. Expects a lower-case tag.
bool isVoidElement(std::string_view tag) {
  static const char* const kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                      "link", "meta", "param", "source", "track", "wbr"};
  for (const char* v : kVoid)
    if (tag == v) return true;
  return false;
}

// raw applies to the text directly inside the element being written, so each level works it out
// anew from its own tag. Synthetic elements are left out with all they contain.
static void serialize(const Element* e, std::string& out, bool raw) {
  if (e->isText()) {
    out += raw ? e->textValue() : escapeHtml(e->textValue(), false);
    return;
  }
  if (e->synthetic) return;
  out += '<';
  out += e->tag();
  for (const Attr& a : e->attrs()) {
    out += ' ';
    out += a.name;
    out += "=\"";
    out += escapeHtml(a.value, true);
    out += '"';
  }
  out += '>';
  if (isVoidElement(e->tag())) return;
  for (const Element* c : e->nodes()) serialize(c, out, isRawText(e->tag()));
  out += "</";
  out += e->tag();
  out += '>';
}

// With outer false only the content is written; a text node has no content of its own and gives
// its text either way.
std::string Element::html(bool outer) const {
  std::string out;
  if (outer || isText_) {
    serialize(this, out, false);
  } else {
    for (const Element* c : nodes_) serialize(c, out, isRawText(tag_));
  }
  return out;
}

// ---- parser -----------------------------------------------------------------------

namespace {

struct Entity {
  const char* name;
  uint32_t cp;
};
const Entity kEntities[] = {{"amp", '&'},      {"lt", '<'},       {"gt", '>'},      {"quot", '"'},
                            {"apos", '\''},    {"nbsp", 0xA0},    {"copy", 0xA9},   {"reg", 0xAE},
                            {"laquo", 0xAB},   {"raquo", 0xBB},   {"mdash", 0x2014}, {"ndash", 0x2013},
                            {"hellip", 0x2026}, {"deg", 0xB0},    {"times", 0xD7},  {"shy", 0xAD}};

// What is not a known entity stays as written: only its '&' is copied, and reading goes on right
// behind it. Names are compared with case.
std::string decodeEntities(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const size_t semi = s.find(';', i + 1);
    // An entity needs its ';' within 12 characters of the '&', so a lone '&' in running text does
    // not swallow what follows.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i++];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    bool ok = false;
    if (!name.empty() && name[0] == '#') {
      uint32_t v = 0;
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      size_t k = hex ? 2 : 1;
      // At least one digit is required: "&#;" and "&#x;" stay text.
      ok = k < name.size();
      for (; k < name.size() && ok; ++k) {
        char c = name[k];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        // Testing v before it grows keeps it from overflowing: it can reach at most 0x10FFFF * 16
        // + 15, which fits 32 bits. "&#x41;" runs through 4 to 4 * 16 + 1 = 65, the letter A.
        if (d < 0 || v > 0x10FFFF) ok = false;
        else v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      // Zero and values past the last Unicode code point are refused and remain as text.
      if (ok && v > 0 && v <= 0x10FFFF) cp = v;
      else ok = false;
    } else {
      for (const Entity& en : kEntities) {
        if (name == en.name) {
          cp = en.cp;
          ok = true;
          break;
        }
      }
    }
    if (!ok) {
      out += s[i++];
      continue;
    }
    appendUtf8(out, cp);
    i = semi + 1;
  }
  return out;
}

// The characters of tag names. Attribute names are read by a wider rule in readAttributes, which
// lets through forms such as ".name" and "#name".
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':';
}
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool oneOf(std::string_view tag, std::initializer_list<const char*> list) {
  for (const char* t : list)
    if (tag == t) return true;
  return false;
}

class TreeBuilder {
 public:
  TreeBuilder(Element* container, bool document) : document_(document) { stack_.push_back(container); }

  void parse(std::string_view s) {
    s_ = s;
    i_ = 0;
    while (i_ < s_.size()) {
      if (s_[i_] == '<' && markupStarts()) {
        markup();
      } else {
        // The search starts one past the cursor, so a '<' that opens no markup becomes part of the
        // text. In "a < b<br>" the first '<' is followed by a space and passed over, and the run
        // is "a < b".
        size_t j = s_.find('<', i_ + 1);
        // a '<' that starts no markup is text
        while (j != std::string_view::npos && !markupAt(j)) j = s_.find('<', j + 1);
        if (j == std::string_view::npos) j = s_.size();
        // Decoded only after the run is cut out, so "&lt;b&gt;" becomes visible text and not a
        // tag.
        text(decodeEntities(s_.substr(i_, j - i_)));
        i_ = j;
      }
    }
  }

 private:
  // A '<' counts only before '!', '?', a letter, or '/' and a letter. This also assures markup()
  // that a character follows the '<'.
  bool markupAt(size_t at) const {
    if (at + 1 >= s_.size()) return false;
    char c = s_[at + 1];
    if (c == '!' || c == '?') return true;
    if (c == '/') return at + 2 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[at + 2]));
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
  }
  bool markupStarts() const { return markupAt(i_); }

  Element* top() const { return stack_.back(); }

  void text(std::string_view t) {
    if (t.empty()) return;
    Element* parent = top();
    if (blankTextDropped(parent->tag()) && trim(t).empty()) return;
    // Joins text to a text node just before it, so a comment or stray end tag between two runs
    // does not split them: "a<!--x-->b" gives one node "ab".
    if (!parent->nodes().empty() && parent->nodes().back()->isText()) {
      Element* last = parent->nodes().back();
      last->setTextValue(last->textValue() + std::string(t));
      return;
    }
    parent->appendNode(Element::makeText(t));
  }

  // When the end is missing, the rest of the text is skipped.
  void skipPast(std::string_view end) {
    size_t j = s_.find(end, i_);
    i_ = j == std::string_view::npos ? s_.size() : j + end.size();
  }

  void markup() {
    // Tested before the general '!' case, because a comment may contain '>' and ends only at
    // "-->".
    if (s_.compare(i_, 4, "<!--") == 0) {
      i_ += 4;
      skipPast("-->");
      return;
    }
    if (s_[i_ + 1] == '!' || s_[i_ + 1] == '?') {
      skipPast(">");
      return;
    }
    if (s_[i_ + 1] == '/') {
      size_t j = i_ + 2;
      while (j < s_.size() && isNameChar(s_[j])) ++j;
      std::string name = lowerAscii(s_.substr(i_ + 2, j - i_ - 2));
      i_ = j;
      skipPast(">");
      endTag(name);
      return;
    }
    startTag();
  }

  void endTag(const std::string& name) {
    // These stay open to the end of the text, so content after "</body>" still lands in an open
    // body.
    if (name == "html" || name == "body") return;
    for (size_t k = stack_.size(); k-- > 1;) {
      if (stack_[k]->tag() == name) {
        // Closes the nearest open element of that name along with everything opened inside it: in
        // "<b><i>x</b>" both i and b are closed. The loop stops above index 0, so the container is
        // not popped.
        stack_.resize(k);
        return;
      }
    }
    // no such open element: a stray end tag, ignored
  }

  // Closes an open element of the given tags, looking down the stack no
  // further than the first of the boundary tags.
  void closeOpen(std::initializer_list<const char*> tags, std::initializer_list<const char*> boundary) {
    for (size_t k = stack_.size(); k-- > 1;) {
      const std::string& t = stack_[k]->tag();
      if (oneOf(t, tags)) {
        stack_.resize(k);
        return;
      }
      if (oneOf(t, boundary)) return;
    }
  }

  // Supplies the end tags that markup may leave out. In "<ul><li>a<li>b" the second li closes the
  // first and becomes its sibling, while an li in a nested ul stops at that ul and leaves the
  // outer item open.
  void implicitCloses(const std::string& tag) {
    if (tag == "li") {
      closeOpen({"li"}, {"ul", "ol", "menu", "table", "body", "div"});
    } else if (tag == "option") {
      closeOpen({"option"}, {"select", "widget", "datalist", "optgroup", "body"});
    } else if (tag == "optgroup") {
      // Two steps, because an open option may stand directly in the select, where the second call
      // would stop at the select without closing it.
      closeOpen({"option"}, {"select", "widget", "datalist", "body"});
      closeOpen({"optgroup"}, {"select", "widget", "datalist", "body"});
    } else if (tag == "tr") {
      closeOpen({"tr"}, {"table", "thead", "tbody", "tfoot"});
    } else if (tag == "td" || tag == "th") {
      closeOpen({"td", "th"}, {"tr", "table"});
    } else if (tag == "thead" || tag == "tbody" || tag == "tfoot") {
      closeOpen({"thead", "tbody", "tfoot"}, {"table"});
    } else if (tag == "dt" || tag == "dd") {
      closeOpen({"dt", "dd"}, {"dl", "body"});
    }
    if (oneOf(tag, {"p", "div", "ul", "ol", "table", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "form", "menu",
                    "blockquote", "dl", "hr", "plaintext", "widget"}))
      closeOpen({"p"}, {"td", "th", "li", "div", "body", "button", "table", "widget", "popup"});
  }

  void startTag() {
    size_t j = i_ + 1;
    while (j < s_.size() && isNameChar(s_[j])) ++j;
    std::string tag = lowerAscii(s_.substr(i_ + 1, j - i_ - 1));
    i_ = j;
    Element* e = Element::makeElement(tag);
    // Holds the element until it is in the tree, and lets go of it where it is not added, as for
    // an html tag in a document.
    ElementRef hold(e);
    bool selfClosed = readAttributes(e);
    // The presence of the attribute decides, whatever its value: disabled="false" still disables.
    if (e->hasAttr("disabled")) e->state |= STATE_DISABLED;
    if (e->hasAttr("checked")) e->state |= STATE_CHECKED;
    if (e->hasAttr("readonly")) e->state |= STATE_READONLY;
    if (document_ && tag == "html") {
      // The root exists before parsing, so the first html tag only adds the attributes the root
      // lacks, and later ones are dropped. In a fragment an html tag makes an ordinary element.
      Element* root = stack_.front();
      if (root->tag() == "html" && !sawHtml_) {
        sawHtml_ = true;
        for (const Attr& a : e->attrs())
          if (!root->hasAttr(a.name)) root->setAttr(a.name, a.value);
      }
      return;
    }
    // Has to run before top() is read, since it may pop the element that would otherwise become
    // the parent.
    implicitCloses(tag);
    top()->appendNode(e);
    // Not pushed, as no end tag would take them off the stack again. "/>" closes an element of
    // whatever tag.
    if (selfClosed || isVoidElement(tag)) return;
    if (tag == "style" || tag == "script" || tag == "plaintext" || tag == "textarea" || tag == "title") {
      rawContent(e, tag != "style" && tag != "script");
      return;
    }
    stack_.push_back(e);
  }

  // Takes everything up to the element's own end tag as one text, so "<b>" in a textarea stays as
  // typed. Without an end tag the rest of the text belongs to the element.
  void rawContent(Element* e, bool entities) {
    size_t j = i_;
    for (;;) {
      j = s_.find("</", j);
      if (j == std::string_view::npos) {
        j = s_.size();
        break;
      }
      if (j + 2 + e->tag().size() <= s_.size() && ieq(s_.substr(j + 2, e->tag().size()), e->tag())) break;
      j += 2;
    }
    std::string_view body = s_.substr(i_, j - i_);
    if (!body.empty()) e->appendNode(Element::makeText(entities ? decodeEntities(body) : std::string(body)));
    i_ = j;
    if (i_ < s_.size()) skipPast(">");
  }

  // Reads the attributes up to and past '>'.  True for "/>".
  bool readAttributes(Element* e) {
    // Class names come from the class attribute and from ".name" shorthands and are put together
    // at the end, so each way out of the loop calls finishClasses.
    std::vector<std::string> classes;
    bool classAttrSeen = false;
    for (;;) {
      while (i_ < s_.size() && isAsciiSpace(s_[i_])) ++i_;
      if (i_ >= s_.size()) break;
      char c = s_[i_];
      if (c == '>') {
        ++i_;
        break;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') {
        i_ += 2;
        finishClasses(e, classes, classAttrSeen);
        return true;
      }
      if (c == '/' || c == '"' || c == '\'' || c == '=') {  // stray characters
        ++i_;
        continue;
      }
      // The character here is no space, '>', '/', '=' or quote, so the name gets at least one
      // character and the loop moves on.
      size_t j = i_;
      while (j < s_.size() && !isAsciiSpace(s_[j]) && s_[j] != '=' && s_[j] != '>' &&
             !(s_[j] == '/' && j + 1 < s_.size() && s_[j + 1] == '>'))
        ++j;
      std::string name(s_.substr(i_, j - i_));
      i_ = j;
      while (i_ < s_.size() && isAsciiSpace(s_[i_])) ++i_;
      std::string value;
      bool selfCloseAfter = false;
      if (i_ < s_.size() && s_[i_] == '=') {
        ++i_;
        while (i_ < s_.size() && isAsciiSpace(s_[i_])) ++i_;
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
          char q = s_[i_++];
          size_t end = s_.find(q, i_);
          // A quote that is not closed takes the rest of the text as the value.
          if (end == std::string_view::npos) end = s_.size();
          value = decodeEntities(s_.substr(i_, end - i_));
          i_ = end < s_.size() ? end + 1 : end;
        } else {
          size_t end = i_;
          while (end < s_.size() && !isAsciiSpace(s_[end]) && s_[end] != '>') ++end;
          std::string_view raw = s_.substr(i_, end - i_);
          // In "<input value=x/>" the unquoted value reads as "x/"; the slash right before '>'
          // belongs to the tag, so the value is x. Other slashes, as in href=a/b, are kept.
          if (!raw.empty() && raw.back() == '/' && end < s_.size() && s_[end] == '>') {
            raw.remove_suffix(1);
            selfCloseAfter = true;
          }
          value = decodeEntities(raw);
          i_ = end;
        }
      }
      if ((name.size() > 1 && name[0] == '.') || ieq(name, "class")) {
        if (!e->hasAttr("class")) e->setAttr("class", "");  // keeps the attribute's place
      }
      if (name.size() > 1 && name[0] == '.') {
        classes.push_back(name.substr(1));
      } else if (name.size() > 1 && name[0] == '#') {
        if (!e->hasAttr("id")) e->setAttr("id", name.substr(1));
      } else if (ieq(name, "class")) {
        if (!classAttrSeen) {
          classAttrSeen = true;
          // The attribute's own value goes in front of shorthands already read: .a class="b c" .d
          // ends as "b c a d". A second class attribute is ignored.
          classes.insert(classes.begin(), value);
        }
      } else if (!e->hasAttr(name)) {
        e->setAttr(name, value);
      }
      if (selfCloseAfter) {
        ++i_;  // the '>'
        finishClasses(e, classes, classAttrSeen);
        return true;
      }
    }
    finishClasses(e, classes, classAttrSeen);
    return false;
  }

  static void finishClasses(Element* e, const std::vector<std::string>& classes, bool classAttrSeen) {
    if (classes.empty()) return;
    if (classes.size() == 1 && classAttrSeen) {  // a plain class attribute stays as written
      e->setAttr("class", classes.front());
      return;
    }
    std::string joined;
    for (const std::string& c : classes) {
      std::string t = trim(c);
      if (t.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    if (!joined.empty() || classAttrSeen) e->setAttr("class", joined);
  }

  std::string_view s_;
  size_t i_ = 0;
  // The open elements, innermost last. The container sits at index 0; the others were appended to
  // the tree before being pushed, so the tree keeps them alive.
  std::vector<Element*> stack_;
  bool document_;
  bool sawHtml_ = false;
};

}  // namespace

ElementRef parseDocument(std::string_view utf8) {
  ElementRef root(Element::makeElement("html"));
  TreeBuilder b(root.get(), true);
  b.parse(utf8);
  // A text without a body gets one around everything but its head.
  for (Element* c : root->nodes())
    if (c->tag() == "body") return root;
  ElementRef body(Element::makeElement("body"));
  // Collected first, because moving a node changes the list being walked. The references also keep
  // each node alive between leaving the root and joining the body.
  std::vector<ElementRef> moving;
  for (Element* c : root->nodes())
    if (c->tag() != "head") moving.emplace_back(c);
  for (const ElementRef& m : moving) {
    root->takeNode(m.get());
    body->appendNode(m.get());
  }
  root->appendNode(body.get());
  return root;
}

// Between these tags blanks are only layout of the markup. TreeBuilder and parseFragment share the
// list, so a fragment loses the same blanks as a whole document.
bool blankTextDropped(std::string_view tag) {
  return oneOf(tag, {"html", "head", "table", "thead", "tbody", "tfoot", "tr", "select"});
}

std::vector<ElementRef> parseFragment(std::string_view utf8, std::string_view into) {
  ElementRef holder(Element::makeElement("#fragment"));
  TreeBuilder b(holder.get(), false);
  b.parse(utf8);
  // The holder's tag is not on the list, so blanks at the top level survive parsing; whether they
  // stay depends on the element the fragment is meant for.
  const bool dropBlank = blankTextDropped(into);
  std::vector<ElementRef> out;
  for (Element* n : holder->nodes())
    if (!(dropBlank && n->isText() && trim(n->textValue()).empty())) out.emplace_back(n);
  // The nodes come out without a parent, as insertNodes requires, and the references in out keep
  // them alive once the holder lets go.
  holder->takeNodes(holder->nodes());
  return out;
}

}  // namespace hl
