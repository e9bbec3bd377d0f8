// Building the layout: the builder that turns a view's document into boxes (block flows, lines
// of inline content, tables, popups), and the whole run that records what it built.
#include "layout.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "controls.h"
#include "layout_internal.h"
#include "htmlayout/core/text.h"

namespace hl {

namespace {

// The handler list can still hold entries that are no longer alive, so a name counts while its
// entry's alive flag is set.
bool hasBehavior(const Element* e, std::string_view name) {
  for (const auto& h : e->handlers)
    if (h->alive && h->name == name) return true;
  return false;
}

// Covers two spellings of the same control: a select that is not a dropdown, and a widget of type
// select. Its kind stays Normal, so measure and layoutContent have to ask this separately to stack
// its options.
bool isListSelect(const Element* e) {
  return (e->tag() == "select" && !isDropdownSelect(e)) || (e->tag() == "widget" && typeOf(e) == "select");
}

// The kind steers the rest of the builder: measure picks a width by it, layout a height, and
// isLeafControl decides whether children are laid out. The tag is looked at first and the type
// attribute second, so the same type may mean different things on input and button. An input of a
// type not listed here becomes an Edit, a button of such a type a plain Button.
BoxKind kindOf(const Element* e) {
  const std::string& t = e->tag();
  if (t == "img") return BoxKind::Image;
  if (t == "hr") return BoxKind::Rule;
  if (t == "textarea" || t == "plaintext") return BoxKind::TextArea;
  if (t == "input") {
    const std::string type = typeOf(e);
    if (type == "checkbox") return BoxKind::Check;
    if (type == "radio") return BoxKind::Radio;
    if (type == "button" || type == "submit" || type == "reset") return BoxKind::Button;
    // A hidden input must not fall through to Edit, which would give it the width of 16
    // characters. As a Normal box it takes no more than its style and content ask for.
    if (type == "hidden") return BoxKind::Normal;
    return BoxKind::Edit;
  }
  if (t == "button") {
    const std::string type = typeOf(e);
    if (type == "checkbox") return BoxKind::Check;
    if (type == "radio") return BoxKind::Radio;
    if (type == "menu") return BoxKind::MenuButton;
    return BoxKind::Button;
  }
  if (t == "select" && isDropdownSelect(e)) return BoxKind::Dropdown;
  if (t == "widget" && (typeOf(e) == "vscrollbar" || typeOf(e) == "hscrollbar")) return BoxKind::Scrollbar;
  return BoxKind::Normal;
}

// Controls whose look the engine draws and whose children are not laid out.
bool isLeafControl(BoxKind k) {
  // Check boxes, radio buttons, push buttons and menu buttons are missing here on purpose: what
  // they hold is laid out as in an ordinary box, and a kind added to this list loses its children
  // in layoutContent and takes its height from controlHeight.
  return k == BoxKind::Image || k == BoxKind::Edit || k == BoxKind::TextArea || k == BoxKind::Dropdown ||
         k == BoxKind::Scrollbar || k == BoxKind::Rule;
}

// The four sides are stored as top, right, bottom, left, so the horizontal sum takes indexes 1 and
// 3 and the vertical one 0 and 2. The same order holds for padding and border.
int margins(const BoxStyle& st, bool horizontal) {
  return horizontal ? st.margin[1] + st.margin[3] : st.margin[0] + st.margin[2];
}

}  // namespace

// ---- the builder: one run -------------------------------------------------------------------

void Layout::Builder::setChanged(const std::vector<Element*>& els) {
  // Notes the changed elements themselves and, in above, their ancestors. The upward walk ends at
  // the first ancestor already in above, because an earlier walk has noted the rest of that path:
  // with two changed cells in one row, the second walk stops at the row.
  for (const Element* e : els) {
    // Null entries and elements named twice are passed over.
    if (!e || !changed.insert(e).second) continue;
    for (const Element* p = e->parent(); p && above.insert(p).second;) p = p->parent();
  }
}

// The answer is noted for e and each element on the way up to the one
// that gave it (walked twice: no list of them is made).
bool Layout::Builder::underChanged(const Element* e) {
  // An element that is itself in changed counts as under a change. The answers stay in under_, and
  // setChanged does not clear them, so the changed elements have to be named before the first
  // question is asked.
  bool under = false;
  const Element* end = nullptr;  // where the answer came from (not noted again)
  for (const Element* p = e; p; p = p->parent()) {
    if (auto known = under_.find(p); known != under_.end()) {
      under = known->second;
      end = p;
      break;
    }
    if (changed.count(p)) {
      under = true;
      // The changed element's own answer is not in under_ yet, so the noting walk has to include
      // it and ends one step higher. Where a known answer stopped the search, end is that element
      // and it is not noted again. With neither found, end stays null and false is noted up to the
      // root.
      end = p->parent();
      break;
    }
  }
  for (const Element* p = e; p != end; p = p->parent()) under_[p] = under;
  return under;
}

// Hashes the same parts that make up a StyleKey. Leaving out an empty attribute text is harmless,
// since two equal keys leave it out alike. A part added to the key's comparison should be mixed in
// here too, or keys that differ in it alone will crowd into the same bucket.
size_t Layout::Builder::StyleKeyHash::operator()(const StyleKey& k) const {
  size_t h = std::hash<const void*>()(k.decls);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<const void*>()(k.parent));
  mix(k.state);
  mix(std::hash<std::string>()(k.tag));
  if (!k.attrs.empty()) mix(std::hash<std::string>()(k.attrs));
  return h;
}

// An element's style follows its own declarations, attributes and states
// (a change names it), its parent's style and, for a cell, its row's
// attributes (valign): the style of the last run serves while none of
// these changed.
Layout::Styled& Layout::Builder::styled(const Element* e) {
  // There are two stores to look in: styles holds what this builder resolved, kept_ points at
  // entries of the last run that were found still good. An element is in one of them after its
  // first request, so the checks below run once for it.
  auto it = styles.find(e);
  if (it != styles.end()) return it->second;
  const Layout::Styled* parent = nullptr;
  const Layout::Styled* old = nullptr;
  if (prior) {
    if (auto k = kept_.find(e); k != kept_.end()) return *k->second;
    auto found = prior->find(e);
    if (found != prior->end()) old = &found->second;
    const Element* up = e->parent();
    bool parentSame = true;
    if (up) {
      // The parent is settled first, by recursion up to the root, because its same flag decides
      // whether what e inherits has changed.
      parent = &styled(up);
      parentSame = parent->same;
    }
    const bool cell = up && (e->tag() == "td" || e->tag() == "th") && changed.count(up);
    // a move names only the parents: the element kept its own declarations,
    // but what it inherits is the new parent's
    if (old && parentSame && old->parent.get() == up && !cell && !changed.count(e)) {
      // The entry is left where it is, in prior, and handed out by reference, with kept_ holding
      // its address. The prior map must therefore stay in place while this builder is in use.
      found->second.same = true;
      found->second.alike = &found->second;  // (what resolved it is gone)
      kept_.emplace(e, &found->second);
      return found->second;
    }
  } else if (e->parent()) {
    parent = &styled(e->parent());
  }
  const BoxStyle* st = nullptr;
  BoxStyle own;
  // Elements with equal keys share one resolved style. The parent enters the key through its alike
  // pointer and not its own address: when two rows resolve to the same memo entry, their cells
  // have equal parent parts as well, so a table of 200 like rows resolves a column's like cells
  // once instead of 200 times.
  if (L.shareResolved_) {
    const void* above = parent ? (parent->alike ? parent->alike : parent) : nullptr;
    StyleKey key{e->style.identity(), above, e->state, e->tag(), e->attrs().empty() ? std::string() : styleInputs(e)};
    // A fresh entry starts with a default style and is filled at once. Its address is then used as
    // st and kept in alike, so entries of resolved must not move while the builder lives.
    auto [memo, fresh] = resolved.try_emplace(std::move(key));
    if (fresh) memo->second = resolveStyle(e, parent ? &parent->st : nullptr);
    st = &memo->second;
  } else {
    own = resolveStyle(e, parent ? &parent->st : nullptr);
  }
  const BoxStyle& resolvedStyle = st ? *st : own;
  // An element named as changed may still resolve to the style it had before. Its same flag is
  // then true, and children that were not named themselves keep their old styles without being
  // resolved again.
  const bool same = old && old->st == resolvedStyle;
  // The parent is stored beside the style because the next run compares it with the element's
  // parent at that time, and a difference tells that the element was moved and inherits from
  // somewhere else.
  Layout::Styled& made = styles
      .emplace(e, Layout::Styled{ElementRef(const_cast<Element*>(e)), resolvedStyle, same, false,
                                 ElementRef(const_cast<Element*>(e->parent()))})
      .first->second;
  // With a shared style, alike is the address of the memo entry, common to the elements that use
  // it. Without sharing it is the entry's own address, which makes it unique to this element.
  made.alike = st ? static_cast<const void*>(st) : &made;
  return made;
}

// ---- text measuring -------------------------------------------------------------------------

int Layout::Builder::width(const FontSpec& f, const U16& t) { return t.empty() ? 0 : m.textWidth(f, t.data(), t.size()); }
// A line height of zero or less in the style means that none was given, and the font's own is
// used.
int Layout::Builder::lineHeight(const BoxStyle& st) { return st.lineHeight > 0 ? st.lineHeight : m.lineHeight(st.font); }
// The width of the digit 0 stands for a character when a control is sized in characters. It is at
// least 1, so a font measured as zero wide does not make such a control vanish.
int Layout::Builder::charWidth(const FontSpec& f) {
  const unsigned short zero = '0';
  return std::max(1, m.textWidth(f, &zero, 1));
}

// ---- what is shown ----------------------------------------------------------------------------

// Hidden by the engine's behaviors: the panels of tabs that are not
// selected, and the bodies of collapsed list items.
bool Layout::Builder::hiddenByBehavior(const Element* e) {
  // A collapsed element with a name attribute is taken for a tab panel, and the element with the
  // tabs behavior may be any number of levels above it.
  if ((e->state & STATE_COLLAPSED) && e->hasAttr("name")) {
    for (const Element* p = e->parent(); p; p = p->parent())
      if (hasBehavior(p, "tabs")) return true;
  }
  // In a list it is the item that carries the collapsed state, not what is being hidden. The
  // item's child(0) stays visible as its caption, and the list behavior must sit on the item's
  // direct parent.
  const Element* item = e->parent();
  if (item && (item->state & STATE_COLLAPSED) && item->parent() &&
      (hasBehavior(item->parent(), "expandable-list") || hasBehavior(item->parent(), "collapsible-list")) &&
      item->child(0) != e)
    return true;
  return false;
}
// Text has no style of its own and counts as shown, since callers reach it through a parent that
// they have already accepted. Synthetic elements are refused before their style is asked for. An
// open dropdown select has STATE_POPUP too but keeps its place in the page, because layoutPopup
// builds a second box for its list.
bool Layout::Builder::inFlow(const Element* e) {
  if (e->isText()) return true;
  if (e->synthetic) return false;
  Layout::Styled& s = styled(e);
  const bool shown = s.st.display != Display::None &&
                     !((e->state & STATE_POPUP) && !isDropdownSelect(e)) &&  // shown over the page
                     !hiddenByBehavior(e);
  s.out = !shown;  // what was left out: a change inside it shows nothing while it stays so
  return shown;
}
// Whatever is neither Inline nor InlineBlock counts as block level, tables and cells included.
// Callers test for text first, as a text node has no display to ask for.
bool Layout::Builder::blockLevel(const Element* e) {
  const Display d = styleOf(e).display;
  return d != Display::Inline && d != Display::InlineBlock;
}
// ---- intrinsic widths (border box) --------------------------------------------------------------

Layout::Builder::Intrinsic Layout::Builder::clampIntrinsic(const BoxStyle& st, Intrinsic in) {
  // Limits are content widths while the intrinsic widths are border-box widths, so the edges are
  // added before comparing: a minimum of 100 with edges of 10 lifts {40, 60} to {110, 110}.
  // Percentage limits are passed over, since no container width is known at this point.
  if (st.minWidth.kind == Length::Px) {
    const int mw = static_cast<int>(st.minWidth.value) + st.edgeH();
    in.min = std::max(in.min, mw), in.max = std::max(in.max, mw);
  }
  if (st.maxWidth.kind == Length::Px) {
    const int mw = static_cast<int>(st.maxWidth.value) + st.edgeH();
    in.min = std::min(in.min, mw), in.max = std::min(in.max, mw);
  }
  // Later code clamps between min and max and relies on max not being the smaller one.
  in.max = std::max(in.max, in.min);
  return in;
}

Layout::Builder::Intrinsic Layout::Builder::intrinsic(const Element* e) {
  // Widths are asked for many times in a run, by the containers and again by their containers, so
  // the answer is kept in widthsNow_. An untouched element can also take the widths its box noted
  // at the last recording, which saves measuring everything below it. The result is stored after
  // measure returns, because measuring adds entries for the children to the same map.
  if (auto it = L.widthsNow_.find(e); it != L.widthsNow_.end()) return it->second;
  if (prior && !touched(e)) {
    auto b = L.boxes_.find(e);
    if (b != L.boxes_.end() && b->second->widthsKnown) return L.widthsNow_[e] = b->second->widths;
  }
  const Intrinsic in = measure(e);
  return L.widthsNow_[e] = in;
}

// Works out the least and the preferred border-box width from style and content, without a
// container width. A caller that has already gathered a table's column needs can pass them as
// cols, which saves going through the cells again.
Layout::Builder::Intrinsic Layout::Builder::measure(const Element* e, const std::vector<ColSpec>* cols) {
  const BoxStyle& st = styleOf(e);
  // A pixel width answers without looking at the content, so min and max are equal: 100 with edges
  // of 12 gives {112, 112}. Content that is wider does not show in the result.
  if (st.width.kind == Length::Px) {
    const int w = static_cast<int>(st.width.value) + st.edgeH();
    return clampIntrinsic(st, Intrinsic{w, w});
  }
  Intrinsic in;
  const BoxKind k = kindOf(e);
  switch (k) {
    case BoxKind::Edit: {
      int chars = 0;
      // A size that is missing, not a number, below 1 or above 500 falls back to 16 characters.
      // Room for the caret is added below, because editShift keeps the caret that far from the
      // right edge.
      if (const std::string* s = e->attr("size")) chars = std::atoi(s->c_str());
      if (chars <= 0 || chars > 500) chars = 16;
      in.min = in.max = chars * charWidth(st.font) + kCaretRoom + st.edgeH();
      return clampIntrinsic(st, in);
    }
    case BoxKind::TextArea: in.min = in.max = 30 * charWidth(st.font) + st.edgeH(); return clampIntrinsic(st, in);
    case BoxKind::Image: {
      int w = 0, h = 0;
      naturalImage(e, w, h);
      in.min = in.max = w + st.edgeH();
      return clampIntrinsic(st, in);
    }
    case BoxKind::Dropdown: {
      int w = 0;
      // The dropdown is as wide as its widest option, each option measured in its own font and
      // with its blanks collapsed, but not narrower than three characters, so that an empty one
      // can still be seen and hit.
      for (Element* o : options(const_cast<Element*>(e)))
        w = std::max(w, width(styleOf(o).font, toUnits(collapseSpace(o->innerText()))));
      in.min = in.max = std::max(w, 3 * charWidth(st.font)) + st.edgeH();
      return clampIntrinsic(st, in);
    }
    case BoxKind::Scrollbar: in.min = in.max = kScrollbarSize + st.edgeH(); return clampIntrinsic(st, in);
    case BoxKind::Rule: return Intrinsic{st.edgeH(), st.edgeH()};
    default: break;
  }
  if (st.display == Display::Table) {
    in = cols ? tableWidths(e, *cols) : tableIntrinsic(e);
  } else if (isListSelect(e)) {
    // Options stand one below the other, so the widest with its margins counts. The room for the
    // scroll bar is added to both widths afterwards, whether or not a bar turns out to be needed.
    for (Element* o : options(const_cast<Element*>(e))) {
      Intrinsic oi = intrinsic(o);
      in.fill = in.fill || oi.fill;
      in.min = std::max(in.min, oi.min + margins(styleOf(o), true));
      in.max = std::max(in.max, oi.max + margins(styleOf(o), true));
    }
    in.max += kScrollbarSize, in.min += kScrollbarSize;
  } else if (st.horizontal) {
    // In a horizontal flow the children stand side by side and their widths add up: children of
    // {20, 50} and {30, 40} give {50, 90}. One child that fills makes the whole container fill.
    for (const Element* c : e->nodes()) {
      if (!inFlow(c)) continue;
      if (c->isText()) {
        Intrinsic t = runIntrinsic({c}, st);
        in.min += t.min, in.max += t.max;
        in.fill = in.fill || t.fill;
        continue;
      }
      Intrinsic ci = intrinsic(c);
      const int mg = margins(styleOf(c), true);
      in.min += ci.min + mg, in.max += ci.max + mg;
      in.fill = in.fill || ci.fill;
    }
  } else {
    // In a vertical flow the widest part counts. Text and inline elements between two blocks form
    // one run and are measured together, so the run is flushed before a block and once more at the
    // end. A run of 80, a block of 120 and a run of 60 give a preferred width of 120.
    std::vector<const Element*> run;
    auto flush = [&] {
      if (run.empty()) return;
      Intrinsic t = runIntrinsic(run, st);
      in.min = std::max(in.min, t.min), in.max = std::max(in.max, t.max);
      in.fill = in.fill || t.fill;
      run.clear();
    };
    for (const Element* c : e->nodes()) {
      if (!inFlow(c)) continue;
      if (c->isText() || !blockLevel(c)) {
        run.push_back(c);
        continue;
      }
      flush();
      Intrinsic ci = intrinsic(c);
      const int mg = margins(styleOf(c), true);
      in.min = std::max(in.min, ci.min + mg), in.max = std::max(in.max, ci.max + mg);
      in.fill = in.fill || ci.fill;
    }
    flush();
  }
  if (k == BoxKind::MenuButton || k == BoxKind::Check || k == BoxKind::Radio || k == BoxKind::Button) {
    // An empty check box or radio button still needs the 13 pixels of its mark, matching the least
    // height that layout gives it.
    if (in.max == 0 && (k == BoxKind::Check || k == BoxKind::Radio)) in.min = in.max = 13;
  }
  // A box that scrolls sideways asks for no width of its own: what does not
  // fit scrolls instead of widening the boxes around it.
  if (st.overflowX == Overflow::Auto || st.overflowX == Overflow::Scroll)
    in.min = st.overflowY == Overflow::Scroll ? kScrollbarSize : 0;
  // Up to here the sums were content widths. The controls handled in the switch have added their
  // edges themselves and returned earlier.
  in.min += st.edgeH(), in.max += st.edgeH();
  return clampIntrinsic(st, in);
}

// Gives the content size of an image, without edges, from the style's pixel sizes where there are
// any and from the picture otherwise. A picture that cannot be measured counts as 0 by 0.
void Layout::Builder::naturalImage(const Element* e, int& w, int& h) {
  w = h = 0;
  const BoxStyle& st = styleOf(e);
  const std::string src = e->attrOr("src");
  int nw = 0, nh = 0;
  if (!src.empty() && !m.imageSize(v, src, nw, nh)) nw = nh = 0;
  w = st.width.kind == Length::Px ? static_cast<int>(st.width.value) : nw;
  h = st.height.kind == Length::Px ? static_cast<int>(st.height.value) : nh;
  // With one side given in pixels the other follows the picture's proportions: a 200 by 100
  // picture set to width 50 gets height 100 * 50 / 200 = 25. The tests for nw and nh above zero
  // also guard the divisions. With both sides given the picture's own proportions play no part.
  if (st.width.kind == Length::Px && st.height.kind != Length::Px && nw > 0) h = nh * w / nw;
  if (st.height.kind == Length::Px && st.width.kind != Length::Px && nh > 0) w = nw * h / nh;
}

U16 Layout::Builder::toUnits(std::string_view utf8) {
  U16 out;
  for (char32_t c : toU32(utf8)) appendUnits(out, c);
  return out;
}
// ---- inline content -----------------------------------------------------------------------------

void Layout::Builder::collectText(const Element* textNode, std::vector<Item>& out, bool& lastSpace) {
  // Turns a text node into words, spaces and breaks, using the style of the element that holds it.
  // lastSpace belongs to the caller and lives across nodes, so blanks at the seam of two elements
  // collapse as they do within one.
  const Element* owner = textNode->parent();
  const BoxStyle& st = styleOf(owner);
  const int h = lineHeight(st);
  const std::u32string s = toU32(textNode->textValue());
  U16 word;
  word.reserve(s.size() + 4);  // no word outgrows its text (a tab of pre text is four)
  auto flushWord = [&] {
    if (word.empty()) return;
    Item it;
    it.kind = Item::Word;
    it.owner = owner;
    it.text = word;
    it.w = width(st.font, word);
    it.h = h;
    it.nowrap = st.nowrap;
    out.push_back(std::move(it));
    word.clear();
    lastSpace = false;
  };
  auto space = [&] {
    Item it;
    it.kind = Item::Space;
    it.owner = owner;
    it.text = U16{' '};
    it.w = width(st.font, it.text);
    it.h = h;
    it.nowrap = st.nowrap;
    out.push_back(std::move(it));
  };
  for (char32_t c : s) {
    // In pre text a line feed ends the word and forces a new line. Carriage returns are dropped in
    // either mode, so a CR LF pair gives one break.
    if (st.pre && c == U'\n') {
      flushWord();
      Item br;
      br.kind = Item::Break;
      br.owner = owner;
      br.h = h;
      out.push_back(br);
      lastSpace = false;
      continue;
    }
    if (c == U'\r') continue;
    const bool blank = c == U' ' || c == U'\t' || c == U'\n' || c == U'\f';
    if (blank && st.pre) {
      // Blanks of pre text become part of the word instead of Space items, so they are not
      // collapsed and offer no place to wrap. The text a, tab, b is a single word of six
      // characters.
      word.push_back(' ');
      if (c == U'\t')
        for (int i = 0; i < 3; ++i) word.push_back(' ');
      continue;
    }
    if (blank) {
      // The word has to be flushed first, because that clears lastSpace. Done the other way round,
      // the blank after a word would be taken for a repeated one and dropped.
      flushWord();
      if (!lastSpace) space();
      lastSpace = true;
      continue;
    }
    // A no-break space was not caught as a blank above, so it joins the word and is stored as an
    // ordinary space: a number and its unit joined by one stay on the same line.
    appendUnits(word, c == 0xA0 ? U' ' : c);
  }
  flushWord();
}

// Flattens inline content into one list of items. Plain inline elements vanish into their
// children, whose items carry their own owner for font and color, while controls and inline-blocks
// become a single Atom that is laid out as a box of its own.
void Layout::Builder::collectInline(const Element* node, std::vector<Item>& out, bool& lastSpace) {
  if (!inFlow(node)) return;
  if (node->isText()) {
    collectText(node, out, lastSpace);
    return;
  }
  const BoxStyle& st = styleOf(node);
  if (node->tag() == "br") {
    Item br;
    br.kind = Item::Break;
    br.owner = node;
    br.h = lineHeight(st);
    out.push_back(br);
    // Counts as if a space had just been seen, so blanks that follow a br do not indent the next
    // line.
    lastSpace = true;
    return;
  }
  if (st.display == Display::Inline && kindOf(node) == BoxKind::Normal) {
    for (const Element* c : node->nodes()) collectInline(c, out, lastSpace);
    return;
  }
  Item it;
  // An atom's width and height are not known yet. layoutRun fills them in once its box has been
  // laid out.
  it.kind = Item::Atom;
  it.owner = node;
  out.push_back(it);
  lastSpace = false;
}

Layout::Builder::Intrinsic Layout::Builder::runIntrinsic(const std::vector<const Element*>& run,
                                                         const BoxStyle& container) {
  // The preferred width is the longest line between forced breaks, the least width the longest
  // piece that cannot be wrapped. Words of 30 and 50 with a space of 4 between them give min 50
  // and max 84. Starting with lastSpace true drops blanks at the head of the run.
  std::vector<Item> items;
  bool lastSpace = true;
  for (const Element* n : run) collectInline(n, items, lastSpace);
  Intrinsic in;
  int line = 0, word = 0;
  for (const Item& it : items) {
    int w = it.w;
    if (it.kind == Item::Atom) {
      Intrinsic a = intrinsic(it.owner);
      const int mg = margins(styleOf(it.owner), true);
      in.min = std::max(in.min, a.min + mg);
      in.fill = in.fill || a.fill;
      w = a.max + mg;
      word = 0;
    } else if (it.kind == Item::Word) {
      // Word widths add up until a space comes, because a word may be split over several elements:
      // parts of 20 and 25, the second in bold, need 45 together.
      word += it.w;
      in.min = std::max(in.min, word);
    } else if (it.kind == Item::Space) {
      if (container.nowrap || it.nowrap) word += it.w;
      else word = 0;
    } else {
      in.max = std::max(in.max, line);
      line = word = 0;
      continue;
    }
    line += w;
  }
  in.max = std::max(in.max, line);
  // Where nothing wraps the run cannot become narrower than its longest line.
  if (container.nowrap) in.min = in.max;
  return in;
}

// Lays inline content out in lines from (x, y) over width w; returns the
// height used.
int Layout::Builder::layoutRun(Box& b, const std::vector<const Element*>& run, int x, int y, int w) {
  std::vector<Item> items;
  items.reserve(run.size() * 2 + 2);  // a cell's text is a word or two
  bool lastSpace = true;
  for (const Element* n : run) collectInline(n, items, lastSpace);
  bool any = false;
  for (const Item& it : items)
    if (it.kind != Item::Space) any = true;
  // A run that holds nothing but blanks, such as the line ends between two blocks in the source,
  // takes no height.
  if (!any) return 0;
  // atoms get their size first
  std::vector<int> widths(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Item::Atom) continue;
    const Element* a = items[i].owner;
    const BoxStyle& ast = styleOf(a);
    int aw;
    if (ast.width.kind == Length::Px) aw = static_cast<int>(ast.width.value) + ast.edgeH();
    else if (ast.width.kind == Length::Pct) aw = ast.width.resolve(w, 0) + ast.edgeH();
    else {
      // The upper bound of the clamp is kept at least as large as in.min, since std::clamp needs
      // its bounds in order. A preferred width of 300 with a least width of 80 becomes 200 in a
      // room of 200 and 80 in a room of 50.
      Intrinsic in = intrinsic(a);
      // Atoms share their line: one that fills would push the others out
      // of the view, so each takes the width its content asks for.
      aw = std::clamp(in.max, in.min, std::max(in.min, w - margins(ast, true)));
    }
    widths[i] = clampWidth(ast, aw, w);
  }
  // Atoms of a share width ("*") share what the rest of their line (up
  // to a break) leaves, by their weights.
  for (size_t from = 0; from < items.size();) {
    size_t to = from;
    while (to < items.size() && items[to].kind != Item::Break) ++to;
    int others = 0;
    float weights = 0;
    for (size_t i = from; i < to; ++i) {
      if (items[i].kind != Item::Atom) {
        others += items[i].w;
        continue;
      }
      const BoxStyle& ast = styleOf(items[i].owner);
      // An atom's margins are taken off the line whatever its width is. A share width has no size
      // yet and adds its weight instead.
      others += margins(ast, true);
      if (ast.width.kind == Length::Flex) weights += std::max(0.0f, ast.width.value);
      else others += widths[i];
    }
    if (weights > 0) {
      const int left = std::max(0, w - others);
      for (size_t i = from; i < to; ++i) {
        if (items[i].kind != Item::Atom) continue;
        const BoxStyle& ast = styleOf(items[i].owner);
        if (ast.width.kind != Length::Flex) continue;
        // With a line of 400, others of 100 and weights 1 and 2, the shares are 100 and 200. An
        // atom does not go below its least width, so the line may still come out too wide and
        // wrap.
        const int share = static_cast<int>(static_cast<float>(left) * std::max(0.0f, ast.width.value) / weights);
        widths[i] = clampWidth(ast, std::max(share, intrinsic(items[i].owner).min), w);
      }
    }
    from = to + 1;
  }
  std::vector<Box*> atoms(items.size(), nullptr);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Item::Atom) continue;
    const Element* a = items[i].owner;
    const BoxStyle& ast = styleOf(a);
    auto box = makeBox(a, &b);
    box->sizedByContent = ast.width.kind != Length::Px && ast.width.kind != Length::Pct;
    // Atoms are laid out at the origin and moved into place when the lines are known. The two -1
    // arguments mean that neither a fixed height nor a base for percentage heights comes from the
    // run.
    layout(*box, 0, 0, widths[i], -1, -1);
    items[i].w = box->rect.width() + margins(ast, true);
    items[i].h = box->rect.height() + margins(ast, false);
    // The raw pointer stays good after the move into b.kids, as growing that vector moves the
    // owning pointers and not the boxes.
    atoms[i] = box.get();
    b.kids.push_back(std::move(box));
  }
  const BoxStyle& st = b.st;
  const bool wrap = !st.nowrap;
  // from and to are indexes into items, with to one past the last item of the line.
  struct Line {
    size_t from, to;
    int w, h;
  };
  std::vector<Line> lines;
  size_t i = 0;
  // A line with content is at least as high as a line of the container's own font, even when its
  // items are smaller.
  const int strut = lineHeight(st);
  while (i < items.size()) {
    Line ln{i, i, 0, 0};
    bool content = false;
    size_t j = i;
    for (; j < items.size(); ++j) {
      const Item& it = items[j];
      if (it.kind == Item::Break) {
        // The break's height keeps an otherwise empty line open, so two breaks in a row leave a
        // blank line.
        ln.h = std::max(ln.h, it.h);
        ++j;
        break;
      }
      if (it.kind == Item::Space && !content) continue;
      // An item that does not fit sends the line back to just after its last space. In a width of
      // 100, words of 60 and 50 with a space of 4 break before the second word, as 64 + 50 is too
      // much. Without a space to go back to, or with one that belongs to nowrap text, the item
      // stays and the line runs past the width.
      if (it.kind != Item::Space && content && wrap && ln.w + it.w > w) {
        // break at the last blank of this line
        size_t k = j;
        while (k > ln.from && items[k - 1].kind != Item::Space) --k;
        if (k > ln.from && !items[k - 1].nowrap) {
          j = k;
          break;
        }
      }
      if (!content) ln.from = j;
      content = true;
      ln.w += it.w;
    }
    ln.to = j;
    // trailing blanks do not count
    size_t end = ln.to;
    while (end > ln.from && (items[end - 1].kind == Item::Space || items[end - 1].kind == Item::Break)) --end;
    // The width is summed again because ln.w still counts trailing blanks and items that went back
    // to the next line. Alignment needs the width of what is really shown.
    int lw = 0, lh = content ? strut : ln.h;
    for (size_t k = ln.from; k < end; ++k) {
      lw += items[k].w;
      lh = std::max(lh, items[k].h);
    }
    lines.push_back(Line{ln.from, end, lw, std::max(lh, ln.h)});
    // Makes sure that the outer loop moves on even when a line took no item.
    if (j == i) ++j;
    i = j;
  }
  while (!lines.empty() && lines.back().from == lines.back().to && lines.back().h == 0) lines.pop_back();
  int cy = y;
  // Places the items of each line from the left edge that the alignment gives. A line wider than w
  // starts at x, as the offset does not go below zero. Lower items are centered in the line's
  // height.
  for (const Line& ln : lines) {
    int cx = x;
    if (st.textAlign == Align::Center) cx = x + std::max(0, (w - ln.w) / 2);
    else if (st.textAlign == Align::End) cx = x + std::max(0, w - ln.w);
    Fragment* open = nullptr;
    for (size_t k = ln.from; k < ln.to; ++k) {
      Item& it = items[k];
      const int iy = cy + (ln.h - it.h) / 2;
      if (it.kind == Item::Atom) {
        Box* a = atoms[k];
        // Moves the atom from where it was laid out to its place, with its margins left free
        // around the border box.
        translate(*a, cx + a->st.margin[3] - a->rect.left, iy + a->st.margin[0] - a->rect.top);
        cx += it.w;
        open = nullptr;
        continue;
      }
      if (it.kind == Item::Break) continue;
      const BoxStyle& os = styleOf(it.owner);
      // Text of the same owner that touches and lies at the same height goes on in the open
      // fragment, so the two words and the space of one element become one fragment instead of
      // three. An atom closes the fragment by clearing open.
      if (open && open->owner.get() == it.owner && open->rect.right == cx && open->rect.top == iy) {
        open->text.insert(open->text.end(), it.text.begin(), it.text.end());
        open->rect.right += it.w;
      } else {
        Fragment f;
        f.owner = ElementRef(const_cast<Element*>(it.owner));
        f.text = it.text;
        f.rect = LRect{cx, iy, cx + it.w, iy + it.h};
        f.font = os.font;
        f.color = os.color;
        b.frags.push_back(std::move(f));
        // open points into b.frags, and adding a fragment may move the earlier ones. It is
        // therefore set anew right after each addition.
        open = &b.frags.back();
      }
      cx += it.w;
    }
    cy += ln.h;
  }
  return cy - y;
}

// Boxes of the inline elements: the union of what they hold.  A later
// pass over the same container replaces what an earlier one noted.
void Layout::Builder::noteInline(Box& container) {
  // layout may go through the same container up to three times. A new stamp for each pass lets the
  // first rectangle noted for an element replace the old one and later ones in the same pass
  // extend it.
  const int stamp = ++stampCounter;
  auto add = [&](const Element* from, const LRect& r) {
    // A rectangle counts for each inline element between its owner and the container, so a bold
    // word inside a link widens both. Text directly in the container notes nothing, as the walk
    // ends at once.
    for (const Element* e = from; e && e != container.el.get(); e = e->parent()) {
      auto it = inlineRects.find(e);
      if (it == inlineRects.end() || stamps[e] != stamp) {
        inlineRects[e] = r;
        stamps[e] = stamp;
      } else {
        LRect& u = it->second;
        u = LRect{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                  std::max(u.bottom, r.bottom)};
      }
      inlineIn[e] = &container;
    }
  };
  // Text comes from the fragments. Inline-blocks are boxes among the kids and are added through
  // their parent, so that an inline element around one covers it too.
  for (const Fragment& f : container.frags) add(f.owner.get(), f.rect);
  for (auto& k : container.kids)
    if (k->el && k->el->parent() != container.el.get() && styleOf(k->el.get()).display == Display::InlineBlock)
      add(k->el->parent(), k->rect);
}

// ---- boxes ----------------------------------------------------------------------------------------

std::unique_ptr<Box> Layout::Builder::makeBox(const Element* e, Box* parent) {
  auto b = std::make_unique<Box>();
  b->el = ElementRef(const_cast<Element*>(e));
  b->parent = parent;
  b->made = L.pass_;
  // The box has its own copy of the style. Code that needs a different display, padding or height
  // for this one box changes the copy and leaves the element's style alone.
  b->st = styleOf(e);
  b->kind = kindOf(e);
  return b;
}

// Works on border-box widths, so the edges are added to the limits: a maximum of 200 with edges of
// 10 cuts 500 to 210. The minimum is applied after the maximum and wins when they conflict, and
// the result is not below the edges themselves. A limit given as a share is passed over.
int Layout::Builder::clampWidth(const BoxStyle& st, int w, int base) {
  if (!st.maxWidth.isAuto() && st.maxWidth.kind != Length::Flex)
    w = std::min(w, st.maxWidth.resolve(base, w) + st.edgeH());
  if (!st.minWidth.isAuto() && st.minWidth.kind != Length::Flex)
    w = std::max(w, st.minWidth.resolve(base, 0) + st.edgeH());
  return std::max(w, st.edgeH());
}

// The border-box width of a block child placed in a content width cw.
int Layout::Builder::blockWidth(const Element* c, int cw, bool* byContent) {
  // A plain block takes the width that its margins leave. Tables, inline-blocks and the remaining
  // controls shrink to their content, which byContent reports so that the caller can mark the box
  // as sized by what it holds.
  const BoxStyle& st = styleOf(c);
  if (byContent) *byContent = false;
  const int avail = std::max(0, cw - margins(st, true));
  const BoxKind k = kindOf(c);
  int w = avail;
  if (st.width.kind == Length::Px || st.width.kind == Length::Pct) {
    w = st.width.resolve(cw, 0) + st.edgeH();
  } else if (st.width.kind == Length::Flex) {
    w = avail;  // in a vertical flow a share is all the width that is left
  } else if (k == BoxKind::TextArea || (k == BoxKind::Scrollbar && typeOf(c) == "hscrollbar")) {
    w = avail;
  } else if (st.display == Display::Table || st.display == Display::InlineBlock || k != BoxKind::Normal) {
    Intrinsic in = intrinsic(c);
    // The lower bound is cut to avail so that the bounds stay in order. With a preferred width of
    // 300 and a least width of 120, an avail of 200 gives 200 and an avail of 90 gives 90.
    w = in.fill ? avail : std::clamp(in.max, std::min(in.min, avail), avail);
    if (byContent) *byContent = true;
  }
  return clampWidth(st, w, cw);
}

// Lays b out with its border box at (x, y), width w.  forcedH: the
// border-box height given by the container (-1: from the style);
// pctBase: the container's definite content height for percentages (-1:
// none).
void Layout::Builder::layout(Box& b, int x, int y, int w, int forcedH, int pctBase) {
  const BoxStyle& st = b.st;
  b.rect = LRect{x, y, x + w, y};
  b.forcedH = forcedH, b.pctBase = pctBase;
  // defH is a content height known before the content is laid out, -1 when there is none. With
  // soft set it is a least height that the content may exceed, otherwise it is final and what does
  // not fit overflows or scrolls.
  int defH = -1;
  bool soft = false;
  if (forcedH >= 0) {
    defH = std::max(0, forcedH - st.edgeV());
  } else if (st.height.kind == Length::Px) {
    defH = static_cast<int>(st.height.value);
  } else if (st.height.kind == Length::Pct && pctBase >= 0) {
    // A percentage height measures the border box, unlike a pixel height, which measures the
    // content: 50% of 200 with edges of 10 leaves 90 for the content.
    defH = std::max(0, st.height.resolve(pctBase, 0) - st.edgeV());
  } else if (b.el && b.el->tag() == "body" && st.height.isAuto() && pctBase >= 0) {
    // A body of automatic height fills at least the height it is given, and grows with its content
    // beyond that.
    defH = std::max(0, pctBase - margins(st, false) - st.edgeV());
    soft = true;
  } else if (st.display == Display::Cell && st.height.isAuto() && pctBase >= 0) {
    // a cell of a row of definite height is at least that high, and what
    // it holds may take percentages of it
    defH = std::max(0, pctBase - st.edgeV());
    soft = true;
  }
  // Percentage limits need pctBase and are skipped without it. As with widths, the minimum is
  // applied last and wins over the maximum.
  auto clampH = [&](int h) {
    if (!st.maxHeight.isAuto() && st.maxHeight.kind != Length::Flex && (st.maxHeight.kind == Length::Px || pctBase >= 0))
      h = std::min(h, st.maxHeight.resolve(pctBase, h));
    if (!st.minHeight.isAuto() && st.minHeight.kind != Length::Flex && (st.minHeight.kind == Length::Px || pctBase >= 0))
      h = std::max(h, st.minHeight.resolve(pctBase, 0));
    return std::max(0, h);
  };
  if (defH >= 0 && !soft) defH = clampH(defH);
  const bool hasMax = st.maxHeight.kind == Length::Px || (st.maxHeight.kind == Length::Pct && pctBase >= 0);
  // The outermost box of the page scrolls even when its style says visible, for nothing else could
  // bring its overflow into view. A popup has no parent either, so its overlay flag must be set
  // before layout is called.
  const bool root = b.parent == nullptr && !b.overlay;
  const Overflow oy = root && st.overflowY == Overflow::Visible ? Overflow::Auto : st.overflowY;
  const Overflow ox = root && st.overflowX == Overflow::Visible ? Overflow::Auto : st.overflowX;
  b.scrolls = (oy != Overflow::Visible || ox != Overflow::Visible) && !isLeafControl(b.kind);
  // Overflow scroll shows its bar from the first pass on. For auto the bars are added below, when
  // the content has proved too large.
  b.vbar = b.scrolls && oy == Overflow::Scroll;
  b.hbar = b.scrolls && ox == Overflow::Scroll;
  const int innerW = std::max(0, w - st.edgeH());
  // The height beyond which an automatic vertical bar is needed. Clamping a huge number yields the
  // maximum height itself, and dividing INT_MAX leaves room for later additions. -1 means that the
  // box simply grows with its content.
  int limitH = defH >= 0 && !soft ? defH : (hasMax ? clampH(INT_MAX / 4) : -1);

  int contentH = 0, contentW = 0;
  // A new bar takes room from the content, which must then be laid out again and may need the
  // other bar as well. Bars are added in this loop but not taken away, so two passes can add one
  // each and the third lays out the final state.
  for (int pass = 0; pass < 3; ++pass) {
    // Each pass builds its boxes and fragments anew, so those of the pass before must go first or
    // they would show twice.
    b.kids.clear();
    b.frags.clear();
    const int cw = std::max(0, innerW - (b.vbar ? kScrollbarSize : 0));
    const int cx = x + st.border[3] + st.padding[3];
    const int cy = y + st.border[0] + st.padding[0];
    int innerDefH = defH >= 0 ? std::max(0, defH - (b.hbar ? kScrollbarSize : 0)) : -1;
    contentH = layoutContent(b, cx, cy, cw, innerDefH, soft);
    contentW = cw;
    // The content is as wide as its rightmost child with margin or its rightmost text, and at
    // least as wide as the room it was given.
    for (auto& k : b.kids) contentW = std::max(contentW, k->rect.right + k->st.margin[1] - cx);
    for (auto& f : b.frags) contentW = std::max(contentW, f.rect.right - cx);
    if (!b.scrolls) break;
    bool again = false;
    if (oy == Overflow::Auto && !b.vbar && limitH >= 0 && contentH > limitH - (b.hbar ? kScrollbarSize : 0)) {
      b.vbar = true;
      again = true;
    }
    if (ox == Overflow::Auto && !b.hbar && contentW > cw && b.kind == BoxKind::Normal && !root) {
      b.hbar = true;
      again = true;
    }
    if (!again) break;
  }
  int h;
  if (defH >= 0) h = soft ? std::max(defH, contentH) : defH;
  else h = clampH(contentH + (b.hbar ? kScrollbarSize : 0));
  // Leaf controls have no laid-out content, so contentH is 0 for them and their height comes from
  // the kind of control.
  if (defH < 0 && isLeafControl(b.kind)) h = clampH(controlHeight(b, innerW));
  // A check box or radio button is at least as high as its 13 px mark,
  // which is drawn in its padding box: an empty one beside a text then
  // lines up with the text instead of hanging below it.
  if (defH < 0 && (b.kind == BoxKind::Check || b.kind == BoxKind::Radio))
    h = std::max(h, 13 - st.padding[0] - st.padding[2]);
  b.rect.bottom = y + st.edgeV() + h;
  b.naturalH = b.rect.height();
  // How much of the height the content really takes, which cellShift needs for vertical alignment:
  // a box with a definite height of 100 and content of 30 has used 30. Without a definite height
  // the two are the same.
  b.usedH = std::min(h, isLeafControl(b.kind) || defH < 0 ? h : contentH + (b.hbar ? kScrollbarSize : 0));
  b.definiteHeight = defH >= 0 && !soft;
  if (b.scrolls) {
    const LRect pb = b.paddingBox();
    // The scrolled area includes the padding, and so it is compared with the padding box less the
    // bars that stand in it.
    b.contentH = contentH + st.padding[0] + st.padding[2];
    b.contentW = contentW + st.padding[1] + st.padding[3];
    const int viewH = pb.height() - (b.hbar ? kScrollbarSize : 0);
    const int viewW = pb.width() - (b.vbar ? kScrollbarSize : 0);
    auto it = L.scroll_.find(b.el.get());
    int sx = 0, sy = 0;
    // (the position asked for stays: a container may lay the box out
    // more than once, in other widths, before the last; keepScrolls
    // brings it within the box as finally laid out)
    if (it != L.scroll_.end()) {
      sy = std::clamp(it->second.y, 0, std::max(0, b.contentH - viewH));
      sx = std::clamp(it->second.x, 0, std::max(0, b.contentW - viewW));
    }
    if (oy == Overflow::Hidden) sy = 0;
    if (ox == Overflow::Hidden) sx = 0;
    b.scrollX = sx, b.scrollY = sy;
    // Scrolling is done by moving the laid-out content. keepFixedRows has to come after this, as
    // it moves the header rows back by the same amount.
    for (auto& k : b.kids) translate(*k, -sx, -sy);
    for (Fragment& f : b.frags) f.rect = f.rect.offset(-sx, -sy);
    if (st.display == Display::Table) keepFixedRows(b);
  }
  if (b.kind == BoxKind::Edit || b.kind == BoxKind::TextArea) {
    // The shift is worked out after the height is final, because it depends on the content box.
    // textScroll may then replace the vertical part with a remembered scroll position.
    const size_t caretLine = editShift(b);
    if (b.kind == BoxKind::TextArea) textScroll(b, caretLine);
  }
}

// A multi-line text taller than its box gets a vertical scroll bar: the
// text scrolls as the content of an overflow box does, by the wheel and
// the bar, and the scroll position follows the caret when the caret
// moved (typing, arrows, Page Up and Down).
void Layout::Builder::textScroll(Box& b, size_t caretLine) {
  // Without edit data there is no text to scroll, and text that fits its box leaves the box as
  // layout made it.
  auto* d = dynamic_cast<EditData*>(b.el->control.get());
  if (!d) return;
  const int lh = lineHeight(b.st);
  const LRect c = b.contentBox();
  const int textH = static_cast<int>(editLines(b.el.get(), false).size()) * lh;
  if (textH <= c.height()) return;
  b.scrolls = b.vbar = true;
  b.contentH = textH + b.st.padding[0] + b.st.padding[2];
  // as wide as what shows beside the bar: it does not scroll sideways
  b.contentW = b.paddingBox().width() - kScrollbarSize;
  const int range = textH - c.height();
  auto it = L.scroll_.find(b.el.get());
  // A text area that has not scrolled before starts at the shift editShift has just found, which
  // shows the caret.
  if (it == L.scroll_.end()) it = L.scroll_.emplace(b.el.get(), Scroll{ElementRef(b.el.get()), 0, b.editShiftY}).first;
  int y = it->second.y;
  if (it->second.caret != d->caret) {
    const int top = static_cast<int>(caretLine) * lh;
    if (top < y) y = top;
    else if (top + lh > y + c.height()) y = top + lh - c.height();
  }
  y = std::clamp(y, 0, range);
  it->second.x = 0, it->second.y = y, it->second.caret = d->caret;
  // Both fields get the same value, so the drawn text and the scroll bar agree.
  b.scrollY = b.editShiftY = y;
}

// The header rows of a scrolled table stay where they were and come last,
// so that they are painted over the rows and hit first.
void Layout::Builder::keepFixedRows(Box& b) {
  // Takes rows from the front of b.kids while they are direct tr children, so a row inside a row
  // group ends the loop and stickyRows can be less than fixedRows asked for. The vertical scroll
  // is undone but the horizontal one stays, so the header still moves sideways with its columns.
  const size_t fixed = fixedRows(b.el.get());
  std::vector<std::unique_ptr<Box>> header;
  while (header.size() < fixed && !b.kids.empty() && b.kids.front()->el && b.kids.front()->el->tag() == "tr") {
    translate(*b.kids.front(), 0, b.scrollY);
    header.push_back(std::move(b.kids.front()));
    b.kids.erase(b.kids.begin());
  }
  b.stickyRows = header.size();
  b.stickyBottom = header.empty() ? 0 : header.back()->rect.bottom;
  for (auto& h : header) b.kids.push_back(std::move(h));
}

// Gives content heights, without edges, for leaf controls whose style sets no height. A rows
// attribute that is missing or outside 1 to 200 counts as 4 rows.
int Layout::Builder::controlHeight(Box& b, int innerW) {
  const int lh = lineHeight(b.st);
  switch (b.kind) {
    case BoxKind::Edit:
    case BoxKind::Dropdown: return lh;
    case BoxKind::TextArea: {
      int rows = 0;
      if (const std::string* r = b.el->attr("rows")) rows = std::atoi(r->c_str());
      if (rows <= 0 || rows > 200) rows = 4;
      return rows * lh;
    }
    case BoxKind::Image: {
      int w = 0, h = 0;
      naturalImage(b.el.get(), w, h);
      return h;
    }
    case BoxKind::Scrollbar: return typeOf(b.el.get()) == "hscrollbar" ? kScrollbarSize : 4 * kScrollbarSize;
    case BoxKind::Rule: return 0;
    default: (void)innerW; return 0;
  }
}

// Moves an edit's text so that the caret shows; returns the caret's line.
size_t Layout::Builder::editShift(Box& b) {
  auto* d = dynamic_cast<EditData*>(b.el->control.get());
  if (!d) return 0;
  const LRect c = b.contentBox();
  const bool password = typeOf(b.el.get()) == "password";
  const auto lines = editLines(b.el.get(), password);
  size_t line = 0, col = 0;
  // The caret counts characters of the whole text. In a text area line feeds split that count into
  // a line and a column, in a line edit it is all one line.
  for (size_t i = 0; i < d->caret && i < d->text.size(); ++i) {
    if (d->text[i] == U'\n' && b.kind == BoxKind::TextArea) ++line, col = 0;
    else ++col;
  }
  // The list of lines may be shorter than the caret's line, so the line is brought back to the
  // last one there is before it is used as an index.
  if (line >= lines.size()) line = lines.empty() ? 0 : lines.size() - 1;
  U16 prefix;
  if (!lines.empty()) {
    size_t units = 0;
    // The column counts characters but the line holds UTF-16 units, and a character stored as a
    // surrogate pair takes two of them. One such character followed by a letter makes column 2
    // stand at unit 3.
    for (size_t n = 0; n < col && units < lines[line].size(); ++n) units += (lines[line][units] >= 0xD800 && lines[line][units] < 0xDC00) ? 2 : 1;
    prefix.assign(lines[line].begin(), lines[line].begin() + static_cast<long>(std::min(units, lines[line].size())));
  }
  const int caretX = width(b.st.font, prefix);
  // When the caret would lie too far right, the text moves left until the caret stands kCaretRoom
  // before the edge. A caret at 130 in a width of 100 shifts the text by 30 plus that room.
  b.editShiftX = caretX > c.width() - kCaretRoom ? caretX - c.width() + kCaretRoom : 0;
  // A line edit that the user is not typing in shows the start of its text
  // (a value set by the program leaves the caret at its end).
  if (b.kind == BoxKind::Edit && !(b.el->state & STATE_FOCUS)) b.editShiftX = 0;
  const int lh = lineHeight(b.st);
  const int caretBottom = static_cast<int>(line + 1) * lh;
  // Brings the bottom of the caret's line to the bottom of the box when it lies below it.
  b.editShiftY = b.kind == BoxKind::TextArea && caretBottom > c.height() ? caretBottom - c.height() : 0;
  return line;
}

// Lays out what b holds in its content box; returns the content height.
int Layout::Builder::layoutContent(Box& b, int cx, int cy, int cw, int defH, bool soft) {
  if (isLeafControl(b.kind)) return 0;
  const Element* e = b.el.get();
  // The open list of a dropdown and a list select both stack their options directly in b, wherever
  // options() found them in the tree. Top and bottom margins of neighboring options add up.
  if (b.kind == BoxKind::DropList || isListSelect(e)) {
    int y = cy;
    for (Element* o : options(const_cast<Element*>(e))) {
      if (!inFlow(o)) continue;
      auto ob = makeBox(o, &b);
      const BoxStyle& os = ob->st;
      y += os.margin[0];
      layout(*ob, cx + os.margin[3], y, std::max(0, cw - margins(os, true)), -1, -1);
      y = ob->rect.bottom + os.margin[2];
      b.kids.push_back(std::move(ob));
    }
    return y - cy;
  }
  if (b.st.display == Display::Table) return layoutTable(b, cx, cy, cw, defH);
  if (b.st.horizontal) return layoutHorizontal(b, cx, cy, cw, defH);
  return layoutVertical(b, cx, cy, cw, defH, soft);
}

int Layout::Builder::layoutVertical(Box& b, int cx, int cy, int cw, int defH, bool soft) {
  const Element* e = b.el.get();
  // shares of what is left go to children whose height is "*"
  std::vector<const Element*> flex;
  // Children of height "*" can share only when the container's height is definite. Otherwise
  // shares stays empty and verticalPass gives them their natural height.
  float weights = 0;
  for (const Element* c : e->nodes()) {
    if (c->isText() || !inFlow(c) || !blockLevel(c)) continue;
    if (styleOf(c).height.kind == Length::Flex) {
      flex.push_back(c);
      weights += styleOf(c).height.value;
    }
  }
  std::map<const Element*, int> shares;
  if (!flex.empty() && defH >= 0) {
    for (const Element* f : flex) shares[f] = 0;
    // A trial pass with shares of zero shows how much height the other children take at this
    // width. Its boxes are thrown away afterwards.
    int used = verticalPass(b, cx, cy, cw, defH, shares);
    // What the shared children took in that pass (their margins and least
    // heights) is theirs to share too, not the other children's.
    for (const auto& k : b.kids)
      if (k->el && shares.count(k->el.get())) used -= k->rect.height() + margins(k->st, false);
    b.kids.clear();
    b.frags.clear();
    const int left = std::max(0, defH - used);
    int given = 0;
    for (size_t i = 0; i < flex.size(); ++i) {
      const float wgt = styleOf(flex[i]).height.value;
      int s = weights > 0 ? static_cast<int>(static_cast<float>(left) * wgt / weights) : 0;
      // The last child takes what rounding left over, so the shares add up exactly: 100 over three
      // equal weights gives 33, 33 and 34.
      if (i + 1 == flex.size()) s = left - given;
      given += s;
      shares[flex[i]] = s;
    }
  }
  (void)soft;
  return verticalPass(b, cx, cy, cw, defH, shares);
}

int Layout::Builder::verticalPass(Box& b, int cx, int cy, int cw, int defH,
                                  const std::map<const Element*, int>& shares) {
  const Element* e = b.el.get();
  int y = cy;
  std::vector<const Element*> run;
  // Lays out the inline content gathered so far at the current height and moves y below it. It
  // must run before each block and at the end, or text would land below the block it precedes.
  auto flush = [&] {
    if (run.empty()) return;
    y += layoutRun(b, run, cx, y, cw);
    run.clear();
  };
  for (const Element* c : e->nodes()) {
    if (!inFlow(c)) continue;
    if (c->isText() || !blockLevel(c)) {
      run.push_back(c);
      continue;
    }
    flush();
    auto cb = makeBox(c, &b);
    const BoxStyle& cs = cb->st;
    const int w = blockWidth(c, cw, &cb->sizedByContent);
    int x = cx + cs.margin[3];
    const int free = cw - w - margins(cs, true);
    // Automatic margins on both sides center the block: 100 in a width of 400 starts 150 in. One
    // on the left alone pushes it to the right edge. A block wider than its container starts at
    // the left.
    if (cs.marginAuto[1] && cs.marginAuto[3]) x = cx + std::max(0, free / 2);
    else if (cs.marginAuto[3]) x = cx + std::max(0, cw - w - cs.margin[1]);
    else if (b.st.textAlign == Align::Center && cs.display == Display::Table)
      x = cx + std::max(0, free / 2);
    // Margins of neighboring blocks do not collapse: a bottom margin of 10 and a top margin of 10
    // leave 20 between them.
    y += cs.margin[0];
    int forced = -1;
    auto share = shares.find(c);
    // A share covers the child's margins too, so they come off before it is used as a border-box
    // height.
    if (share != shares.end()) forced = std::max(0, share->second - margins(cs, false));
    layout(*cb, x, y, w, forced, defH);
    y = cb->rect.bottom + cs.margin[2];
    b.kids.push_back(std::move(cb));
  }
  flush();
  noteInline(b);
  return y - cy;
}

int Layout::Builder::layoutHorizontal(Box& b, int cx, int cy, int cw, int defH) {
  const Element* e = b.el.get();
  // One item of the row, either an element or, with el null, a stretch of neighboring text nodes.
  // stretch marks items whose height depends on the row's.
  struct Col {
    const Element* el;
    std::vector<const Element*> texts;  // an anonymous item of text
    int w = 0;
    float flex = 0;
    bool stretch = false;
  };
  std::vector<Col> cols;
  for (const Element* c : e->nodes()) {
    if (!inFlow(c)) continue;
    if (c->isText()) {
      // Blank text between items is only the layout of the source and makes no item, except where
      // pre keeps blanks.
      if (collapseSpace(c->textValue()).empty() && !b.st.pre) continue;
      if (!cols.empty() && !cols.back().el) cols.back().texts.push_back(c);
      else cols.push_back(Col{nullptr, {c}});
      continue;
    }
    cols.push_back(Col{c, {}});
  }
  // Adds up the margins of the elements and the widths that are settled without sharing. What then
  // remains of cw goes to the items of share width.
  int fixed = 0;
  float flexTotal = 0;
  for (Col& col : cols) {
    if (!col.el) {
      col.w = runIntrinsic(col.texts, b.st).max;
      fixed += col.w;
      continue;
    }
    const BoxStyle& cs = styleOf(col.el);
    fixed += margins(cs, true);
    if (cs.width.kind == Length::Flex) {
      col.flex = cs.width.value;
      flexTotal += col.flex;
      continue;
    }
    if (cs.width.kind == Length::Px || cs.width.kind == Length::Pct) {
      col.w = clampWidth(cs, cs.width.resolve(cw, 0) + cs.edgeH(), cw);
    } else {
      Intrinsic in = intrinsic(col.el);
      const int room = std::max(in.min, cw);
      col.w = clampWidth(cs, in.fill ? room : std::min(in.max, room), cw);
    }
    fixed += col.w;
    col.stretch = cs.height.kind == Length::Flex || cs.height.kind == Length::Pct;
  }
  int left = cw - fixed;
  if (left < 0) {
    // too wide: narrow the items of automatic width towards their minimum
    int slack = 0;
    std::vector<int> mins(cols.size(), 0);
    for (size_t i = 0; i < cols.size(); ++i) {
      if (!cols[i].el || cols[i].flex > 0 || !styleOf(cols[i].el).width.isAuto()) continue;
      mins[i] = intrinsic(cols[i].el).min;
      slack += std::max(0, cols[i].w - mins[i]);
    }
    // Each automatic item gives up width in proportion to how far it stands above its minimum.
    // Items of 300 and 200 with minimums of 100 and 150 in a width of 400 have a slack of 250 and
    // must lose 100, so they lose 80 and 20. The 64-bit product keeps wide rows from overflowing.
    const int cut = std::min(slack, -left);
    if (slack > 0)
      for (size_t i = 0; i < cols.size(); ++i) {
        if (!cols[i].el || cols[i].flex > 0 || !styleOf(cols[i].el).width.isAuto()) continue;
        const int room = std::max(0, cols[i].w - mins[i]);
        cols[i].w -= static_cast<int>(static_cast<int64_t>(room) * cut / slack);
      }
    // still too wide: the items of percentage widths share what the others
    // leave (a table of width 100% beside a list takes the rest of the row)
    const int over = -left - cut;
    int pct = 0;
    for (const Col& col : cols)
      if (col.el && col.flex <= 0 && styleOf(col.el).width.kind == Length::Pct) pct += col.w;
    if (over > 0 && pct > 0) {
      const int take = std::min(over, pct);
      int taken = 0;
      for (Col& col : cols)
        if (col.el && col.flex <= 0 && styleOf(col.el).width.kind == Length::Pct) {
          // Parts are rounded up and then limited to what is still to take, so together they take
          // exactly take: 100 off three items of 100 goes as 34, 34 and 32.
          const int part = static_cast<int>((static_cast<int64_t>(col.w) * take + pct - 1) / pct);
          const int d = std::min(part, take - taken);
          col.w -= d;
          taken += d;
        }
    }
    // Nothing is left over, so items of share width get no more than their minimum width and
    // edges.
    left = 0;
  }
  int given = 0, flexSeen = 0;
  const int flexCount = static_cast<int>(std::count_if(cols.begin(), cols.end(), [](const Col& c) { return c.flex > 0; }));
  for (Col& col : cols) {
    if (col.flex <= 0) continue;
    ++flexSeen;
    int s = flexTotal > 0 ? static_cast<int>(static_cast<float>(left) * col.flex / flexTotal) : 0;
    // The last flexible item takes the remainder, so rounding leaves no gap at the end of the row.
    if (flexSeen == flexCount) s = left - given;
    given += s;
    col.w = clampWidth(styleOf(col.el), s, cw);
    col.stretch = styleOf(col.el).height.kind == Length::Flex || styleOf(col.el).height.kind == Length::Pct;
  }
  // first the items that set the row's height, then the stretched ones
  int rowH = defH;
  // Boxes are filled by column index and not in the order of layout, so they keep document order
  // although stretched items are laid out last.
  std::vector<std::unique_ptr<Box>> boxes(cols.size());
  int x = cx;
  std::vector<int> xs(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].el) x += styleOf(cols[i].el).margin[3];
    xs[i] = x;
    x += cols[i].w;
    if (cols[i].el) x += styleOf(cols[i].el).margin[1];
  }
  const int total = x - cx;
  int shift = 0;
  if (b.st.textAlign == Align::Center) shift = std::max(0, (cw - total) / 2);
  else if (b.st.textAlign == Align::End) shift = std::max(0, cw - total);
  int maxH = 0;
  for (size_t pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < cols.size(); ++i) {
      Col& col = cols[i];
      // Pass 0 takes the items with a height of their own and pass 1 the stretched ones, which
      // need the row height found in pass 0 when the container has no definite height.
      if (col.stretch != (pass == 1)) continue;
      if (!col.el) {
        // Text gets a temporary box with the container's style but without its edges and
        // background, which would otherwise count a second time. It is dissolved further down.
        auto anon = std::make_unique<Box>();
        anon->parent = &b;
        anon->st = b.st;
        anon->st.display = Display::Block;
        for (int s = 0; s < 4; ++s) anon->st.margin[s] = anon->st.padding[s] = anon->st.border[s] = 0;
        anon->st.background = Color{};
        anon->el = b.el;  // its text belongs to the container
        anon->rect = LRect{xs[i] + shift, cy, xs[i] + shift + col.w, cy};
        const int h = layoutRun(*anon, col.texts, xs[i] + shift, cy, col.w);
        anon->rect.bottom = cy + h;
        maxH = std::max(maxH, h);
        boxes[i] = std::move(anon);
        continue;
      }
      auto cb = makeBox(col.el, &b);
      const BoxStyle& cs = cb->st;
      cb->sizedByContent = cs.width.isAuto();
      int forced = -1;
      if (pass == 1) {
        // A stretched item of height "*" fills the row less its margins, and one of a percentage
        // takes that part of the same base.
        const int base = (rowH >= 0 ? rowH : maxH) - margins(cs, false);
        forced = cs.height.kind == Length::Pct ? cs.height.resolve(base, base) : base;
        forced = std::max(0, forced);
      }
      layout(*cb, xs[i] + shift, cy + cs.margin[0], col.w, forced, rowH >= 0 ? rowH : (pass == 1 ? maxH : -1));
      maxH = std::max(maxH, cb->rect.height() + margins(cs, false));
      boxes[i] = std::move(cb);
    }
  }
  const int lineH = rowH >= 0 ? rowH : maxH;
  for (auto& bx : boxes) {
    if (!bx) continue;
    const int mh = bx->rect.height() + (bx->el && bx->el.get() != b.el.get() ? margins(bx->st, false) : 0);
    int dy = 0;
    if (b.st.verticalAlign == Align::Center) dy = std::max(0, (lineH - mh) / 2);
    else if (b.st.verticalAlign == Align::End) dy = std::max(0, lineH - mh);
    translate(*bx, 0, dy);
    if (!bx->el || bx->el.get() == b.el.get()) {
      // an anonymous item: its text goes to the container
      for (Fragment& f : bx->frags) b.frags.push_back(std::move(f));
      for (auto& k : bx->kids) {
        // The temporary box goes away with boxes, so its children must point to the container that
        // takes them over.
        k->parent = &b;
        b.kids.push_back(std::move(k));
      }
    } else {
      b.kids.push_back(std::move(bx));
    }
  }
  noteInline(b);
  return maxH;
}
// ---- tables ------------------------------------------------------------------------------------------

int Layout::Builder::spanOf(const Element* cell) {
  // A colspan that is missing or not a number counts as 1, and a huge one is cut to 100 so that it
  // cannot create columns without end.
  const std::string* span = cell->attr("colspan");
  return span ? std::clamp(std::atoi(span->c_str()), 1, 100) : 1;
}

// The rows of a table as gridOf() lists them, without their cells.
std::vector<const Element*> Layout::Builder::rowsOf(const Element* table) {
  // Applies the same two tests as gridOf: the row is shown, and so is the group it sits in. If one
  // of them changes, the other must follow, or row positions no longer agree.
  std::vector<const Element*> rows;
  for (Element* r : tableRows(const_cast<Element*>(table)))
    if (inFlow(r) && (r->parent() == table || inFlow(r->parent()))) rows.push_back(r);
  return rows;
}

std::vector<const Element*> Layout::Builder::cellsOf(const Element* row) {
  std::vector<const Element*> cells;
  cells.reserve(row->nodes().size());
  for (const Element* c : row->nodes())
    if (!c->isText() && inFlow(c)) cells.push_back(c);
  return cells;
}

Layout::Builder::Grid Layout::Builder::gridOf(const Element* table) {
  // The column count is the largest sum of spans in a row: a plain cell and one of colspan 3 make
  // four columns.
  Grid g;
  for (Element* r : tableRows(const_cast<Element*>(table))) {
    if (!inFlow(r) || (r->parent() != table && !inFlow(r->parent()))) continue;
    std::vector<const Element*> cells;
    cells.reserve(r->nodes().size());
    size_t n = 0;
    for (const Element* c : r->nodes()) {
      if (c->isText() || !inFlow(c)) continue;
      cells.push_back(c);
      n += static_cast<size_t>(spanOf(c));
    }
    g.columns = std::max(g.columns, n);
    g.rows.push_back(r);
    g.cells.push_back(std::move(cells));
  }
  return g;
}

// The percentage height of a row: its own, or the largest of its cells'.
float Layout::Builder::rowPercent(const Element* row, const std::vector<const Element*>& cells) {
  // Percentages of the cells count only when the row's own height is automatic. A row with a pixel
  // height gives 0 and is treated as a row without a percentage.
  float p = 0;
  if (styleOf(row).height.kind == Length::Pct) p = styleOf(row).height.value;
  else if (styleOf(row).height.isAuto())
    for (const Element* c : cells)
      if (styleOf(c).height.kind == Length::Pct) p = std::max(p, styleOf(c).height.value);
  return std::clamp(p, 0.0f, 100.0f);
}

int Layout::Builder::spacingOf(const Element* table) {
  const BoxStyle& st = styleOf(table);
  // The cellspacing attribute is used only if the table has no border-spacing declaration, and is
  // held between 0 and 100.
  if (!table->style.count("border-spacing"))
    if (const std::string* cs = table->attr("cellspacing")) return std::clamp(std::atoi(cs->c_str()), 0, 100);
  return st.spacing;
}

// What the cells of one row ask of the columns (cells spanning several
// columns ask nothing).
std::vector<Layout::Builder::ColSpec> Layout::Builder::rowNeeds(const std::vector<const Element*>& cells) {
  std::vector<ColSpec> need;
  need.reserve(cells.size());
  for (const Element* c : cells) {
    const int span = spanOf(c);
    if (span != 1) {
      // A spanning cell leaves as many empty entries as it covers, so the cells after it still
      // land in their own column: after a colspan of 2 the next cell is at index 2.
      need.resize(need.size() + static_cast<size_t>(span));
      continue;
    }
    const BoxStyle& cs = styleOf(c);
    Intrinsic in = intrinsic(c);
    if (cs.width.kind == Length::Px) in.min = in.max = std::max(in.min, static_cast<int>(cs.width.value) + cs.edgeH());
    ColSpec n{cs.width, in.min, in.max, in.fill};
    // The pixel width is turned into a border-box width here, because columnWidths compares it
    // with min, which already includes the edges.
    if (cs.width.kind == Length::Px) n.len.value += static_cast<float>(cs.edgeH());
    need.push_back(n);
  }
  return need;
}

void Layout::Builder::addNeeds(std::vector<ColSpec>& cols, const std::vector<ColSpec>& need) {
  // Merges one row into the columns. The largest least and preferred widths win, while for the
  // declared length the first row that has one decides and later rows do not replace it.
  if (need.size() > cols.size()) cols.resize(need.size());
  for (size_t i = 0; i < need.size(); ++i) {
    cols[i].min = std::max(cols[i].min, need[i].min);
    cols[i].max = std::max(cols[i].max, need[i].max);
    cols[i].fill = cols[i].fill || need[i].fill;
    if (cols[i].len.isAuto()) cols[i].len = need[i].len;
  }
}

std::vector<Layout::Builder::ColSpec> Layout::Builder::columnSpecs(const Grid& g, Layout::TableInfo* keep) {
  std::vector<ColSpec> cols;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    std::vector<ColSpec> need = rowNeeds(g.cells[r]);
    addNeeds(cols, need);
    // The needs are moved into keep, so this must come after addNeeds has read them.
    if (keep) keep->rowNeeds[g.rows[r]] = std::move(need);
  }
  return cols;
}

Layout::Builder::Intrinsic Layout::Builder::tableIntrinsic(const Element* table) {
  return tableWidths(table, columnSpecs(gridOf(table)));
}

Layout::Builder::Intrinsic Layout::Builder::tableWidths(const Element* table, const std::vector<ColSpec>& cols) {
  // Spacing stands before the first column, after the last and between neighbors, which is one
  // more gap than there are columns.
  const int sp = spacingOf(table) * static_cast<int>(cols.size() + 1);
  Intrinsic in{sp, sp};
  for (const ColSpec& c : cols) {
    // A percentage or share column can use whatever width there is, so the table asks to fill its
    // container.
    if (c.len.kind == Length::Pct || c.len.kind == Length::Flex || c.fill) in.fill = true;
    const int w = c.len.kind == Length::Px ? static_cast<int>(c.len.value) : 0;
    in.min += std::max(c.min, w);
    in.max += std::max(c.max, w);
  }
  return in;
}

// Divides W, from which the spacing is already taken off, in a fixed order: pixel columns,
// percentages, automatic columns, then shares. Each step sees what the earlier ones left. A column
// does not go below its least width, so the sum can exceed W.
std::vector<int> Layout::Builder::columnWidths(const std::vector<ColSpec>& cols, int W) {
  std::vector<int> w(cols.size(), 0);
  int used = 0;
  float pct = 0, flex = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].len.kind == Length::Px) {
      w[i] = std::max(cols[i].min, static_cast<int>(cols[i].len.value));
      used += w[i];
    } else if (cols[i].len.kind == Length::Pct) {
      pct += cols[i].len.value;
    } else if (cols[i].len.kind == Length::Flex) {
      flex += cols[i].len.value;
    }
  }
  // Percentages that add up to more than 100 are scaled down together: 80 and 60 become about 57
  // and 43.
  const float pctScale = pct > 100.0f ? 100.0f / pct : 1.0f;
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].len.kind == Length::Pct) {
      w[i] = std::max(cols[i].min, static_cast<int>(static_cast<float>(W) * cols[i].len.value * pctScale / 100.0f));
      used += w[i];
    }
  int left = W - used;
  // A column whose content fills asks for all that is left.
  std::vector<int> maxOf(cols.size(), 0);
  int64_t sumMin = 0, sumMax = 0;
  int autos = 0;
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].len.isAuto()) {
      // A filling column claims the whole remaining width as its preferred one, which outweighs
      // the content widths of the other automatic columns.
      maxOf[i] = cols[i].fill ? std::max(cols[i].max, left) : cols[i].max;
      sumMin += cols[i].min, sumMax += maxOf[i];
      ++autos;
    }
  if (autos) {
    for (size_t i = 0; i < cols.size(); ++i) {
      if (!cols[i].len.isAuto()) continue;
      // When the preferred widths fit, the surplus is spread in proportion to them: 300 for
      // columns of 100 and 50 gives 200 and 100. If there are share columns, the surplus is left
      // to those.
      if (left >= sumMax) {
        const int64_t extra = flex > 0 ? 0 : left - sumMax;
        w[i] = maxOf[i] + static_cast<int>(sumMax > 0 ? extra * maxOf[i] / sumMax : extra / autos);
      } else if (left > sumMin && sumMax > sumMin) {
        // Between the two limits each column gets its minimum plus a part by how far it could
        // still grow. With 200 left, minimums of 50 and 50 and preferred widths of 250 and 150,
        // the result is 116 and 83; rounding down may leave a pixel or so.
        w[i] = cols[i].min + static_cast<int>((left - sumMin) * (maxOf[i] - cols[i].min) / (sumMax - sumMin));
      } else {
        w[i] = cols[i].min;
      }
      used += w[i];
    }
    left = W - used;
  }
  if (flex > 0) {
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].len.kind == Length::Flex)
        w[i] = std::max(cols[i].min, static_cast<int>(static_cast<float>(std::max(0, left)) * cols[i].len.value / flex));
  }
  return w;
}

// defH: the table's definite content height (-1: none), the base of
// its rows' percentage heights.
int Layout::Builder::layoutTable(Box& b, int cx, int cy, int cw, int defH) {
  const Grid g = gridOf(b.el.get());
  Layout::TableInfo info;
  const std::vector<ColSpec> cols = columnSpecs(g, &info);
  const int sp = spacingOf(b.el.get());
  const int W = std::max(0, cw - sp * static_cast<int>(cols.size() + 1));
  const std::vector<int> widths = columnWidths(cols, W);
  std::vector<int> colX(cols.size() + 1, cx + sp);
  // colX has one entry more than there are columns, and the last one marks the end including the
  // spacing. Widths of 50 and 30 with spacing 2 from 0 give 2, 54 and 86.
  for (size_t i = 0; i < cols.size(); ++i) colX[i + 1] = colX[i] + widths[i] + sp;
  info.cols = cols;
  info.rows = g.rows;
  info.keep.emplace_back(b.el.get());
  for (const Element* r : g.rows) info.keep.emplace_back(const_cast<Element*>(r));
  info.colX = colX;
  for (int& x : info.colX) x -= cx;  // the table may still move
  info.sp = sp;
  info.inner = W;
  info.fixed = fixedRows(b.el.get());
  // The base for percentage rows is what the spacing above, below and between the rows leaves of
  // the definite height.
  const int rowBase = defH >= 0 ? std::max(0, defH - sp * static_cast<int>(g.rows.size() + 1)) : -1;
  info.heightShared = rowBase >= 0;
  // Rows of a percentage height (theirs or their cells') share what the
  // other rows leave of the table's height; those others are laid out
  // first, for their heights.
  // What the rows still leave of that height goes to the rows of no
  // percentage, in proportion to their heights, so that a cell's
  // vertical alignment works in all of the table (a scrolled table's
  // rows keep their own heights).
  std::vector<std::unique_ptr<Box>> early(g.rows.size());
  std::vector<int> target(g.rows.size(), -1);
  const bool stretch = !b.scrolls;
  if (rowBase >= 0) {
    std::vector<float> pct(g.rows.size(), 0);
    float sum = 0;
    for (size_t r = 0; r < g.rows.size(); ++r) sum += pct[r] = rowPercent(g.rows[r], g.cells[r]);
    if (sum > 0 || stretch) {
      int fixed = 0;
      size_t others = 0;
      for (size_t r = 0; r < g.rows.size(); ++r)
        if (pct[r] <= 0) {
          // These rows are laid out at height 0, because their place depends on rows that are not
          // sized yet. They are moved down when the rows are put in order below.
          early[r] = layoutRow(g.rows[r], &b, g.cells[r], colX, sp, cx, cw, 0, -1);
          fixed += early[r]->rect.height();
          ++others;
        }
      const int free = std::max(0, rowBase - fixed);
      int used = fixed;
      for (size_t r = 0; r < g.rows.size(); ++r)
        if (pct[r] > 0) {
          // A percentage row gets its part of the base, but not more than its part of what the
          // other rows leave. With a base of 200 and 50 taken, two rows of 50% get 75 each, while
          // a single one gets the full 100.
          target[r] = std::min(static_cast<int>(static_cast<float>(rowBase) * pct[r] / 100.0f),
                               static_cast<int>(static_cast<float>(free) * pct[r] / sum));
          used += target[r];
        }
      if (sum > 0) info.definiteRows = true;
      const int extra = rowBase - used;
      if (stretch && sum < 100 && extra > 0 && others > 0) {
        int given = 0;
        size_t left = others;
        for (size_t r = 0; r < g.rows.size(); ++r) {
          if (pct[r] > 0) continue;
          const int natural = early[r]->rect.height();
          // With a base of 300, rows of 40 and 60 and no percentages, the surplus of 200 is split
          // 80 and 120, giving heights of 120 and 180. The last such row takes the rounding
          // remainder. Rows that are all of height 0 share evenly.
          int share = fixed > 0 ? static_cast<int>(static_cast<long long>(extra) * natural / fixed)
                                : extra / static_cast<int>(others);
          if (--left == 0) share = extra - given;
          given += share;
          info.natural[g.rows[r]] = natural;
          target[r] = natural + share;
          // The early box is dropped, because the row must be laid out again with its target
          // height for its cells' percentages and alignment to use it.
          early[r].reset();
        }
        info.definiteRows = true;
      }
    }
  }
  for (size_t r = 0; r < g.rows.size(); ++r)
    if (target[r] >= 0) info.rowTarget[g.rows[r]] = {target[r], rowPercent(g.rows[r], g.cells[r])};
  info.dragOver = (b.el->state & STATE_DRAG_OVER) != 0;
  // info is given away here, so nothing further down may read it.
  L.tables_[b.el.get()] = std::move(info);
  int y = cy + sp;
  std::map<const Element*, Box*> groups;
  for (size_t r = 0; r < g.rows.size(); ++r) {
    const Element* row = g.rows[r];
    Box* holder = &b;
    if (row->parent() != b.el.get()) {
      // A row group gets one box, made when its first row comes up, and later rows of the group
      // are added to it. Its bottom grows with each row and leaves out the spacing below the last
      // one.
      auto it = groups.find(row->parent());
      if (it == groups.end()) {
        auto gb = makeBox(row->parent(), &b);
        gb->rect = LRect{cx, y, cx + cw, y};
        Box* raw = gb.get();
        b.kids.push_back(std::move(gb));
        it = groups.emplace(row->parent(), raw).first;
      }
      holder = it->second;
    }
    std::unique_ptr<Box> rb;
    if (early[r]) {
      rb = std::move(early[r]);
      rb->parent = holder;
      // The early row was built at height 0 with the table as its parent, so both its holder and
      // its place are put right here.
      translate(*rb, 0, y);
    } else {
      rb = layoutRow(row, holder, g.cells[r], colX, sp, cx, cw, y, target[r]);
    }
    y = rb->rect.bottom + sp;
    if (holder != &b) holder->rect.bottom = y - sp;
    holder->kids.push_back(std::move(rb));
  }
  return y - cy;
}

std::unique_ptr<Box> Layout::Builder::layoutRow(const Element* row, Box* holder,
                                                const std::vector<const Element*>& cells, const std::vector<int>& colX,
                                                int sp, int cx, int cw, int y, int target) {
  const size_t ncols = colX.size() - 1;
  auto rb = makeBox(row, holder);
  rb->forcedH = target;
  // A row of a pixel height, or the height its percentage gave it
  // (target), is the base of its cells' percentage heights (a cell of
  // height 100% fills it, and a table inside such a cell can fill that).
  int rowH = 0, cellBase = -1;
  if (target >= 0) rowH = cellBase = target;
  else if (rb->st.height.kind == Length::Px) rowH = cellBase = static_cast<int>(rb->st.height.value);
  size_t col = 0;
  for (const Element* c : cells) {
    const size_t span = static_cast<size_t>(spanOf(c));
    const size_t last = std::min(ncols, col + span);
    // Cells beyond the last column are not laid out, and a span that reaches past it is cut there.
    if (col >= ncols) break;
    auto cb = makeBox(c, rb.get());
    cb->sizedByContent = true;  // by its column
    // The width of a span includes the spacing between its columns. With colX of 2, 54 and 86 and
    // spacing 2, a cell over both columns gets 86 - 2 - 2 = 82, which is 50 + 2 + 30.
    layout(*cb, colX[col], y, colX[last] - colX[col] - sp, -1, cellBase);
    rowH = std::max(rowH, cb->rect.height());
    rb->kids.push_back(std::move(cb));
    col = last;
  }
  // Cells are stretched once the height of the row is final, since a later cell may be higher than
  // the earlier ones.
  for (auto& cb : rb->kids) stretchCell(*cb, rowH);
  // Columns wider than the table (their least widths) run past it: the row
  // spans them, so that a table that scrolls sideways sees how far.
  rb->rect = LRect{cx, y, std::max(cx + cw, colX.back()), y + rowH};
  rb->seenColumns = holder ? holder->columnsPass : 0;
  rb->keepsHeight = keepsHeight(*rb);
  return rb;
}

// Text that does not wrap is as high in any width, and so is the row when
// nothing else, nor a scroll bar that a narrower cell shows, sets the
// height of a cell.
bool Layout::Builder::keepsHeight(const Box& row) {
  if (row.st.height.kind == Length::Pct) return false;
  for (const auto& cb : row.kids)
    if (!cb->kids.empty() || !cb->st.nowrap || cb->st.overflowX == Overflow::Auto) return false;
  return true;
}

// What the content leaves free: a cell of definite height may hold less
// than its height.
int Layout::Builder::cellShift(const Box& cb, int rowH) {
  // A row of 60 with content of 20 and edges of 4 leaves 36, so centered content moves down by 18.
  // A scrolled cell counts with its full laid-out height, because its content is placed by the
  // scroll position.
  const int h = cb.scrolls ? cb.naturalH : cb.usedH + cb.st.edgeV();
  int dy = 0;
  if (cb.st.verticalAlign == Align::Center) dy = (rowH - h) / 2;
  else if (cb.st.verticalAlign == Align::End) dy = rowH - h;
  return std::max(0, dy);
}

void Layout::Builder::stretchCell(Box& cb, int rowH) {
  const int dy = cellShift(cb, rowH);
  // Moves the content and leaves the top of the cell alone. The cell then reaches down to the
  // row's height, so its background and borders cover the row.
  if (dy > 0) {
    for (auto& k : cb.kids) translate(*k, 0, dy);
    for (Fragment& f : cb.frags) f.rect = f.rect.offset(0, dy);
  }
  cb.rect.bottom = cb.rect.top + rowH;
}

// ---- popups -------------------------------------------------------------------------------------------

void Layout::Builder::layoutPopup(const Element* p) {
  // Needs the page, or the popup that holds the owner, to be laid out and recorded first, because
  // the anchor comes from there. A popup without an owner gets no box.
  Element* owner = v.popupOwner(p);
  if (!owner) return;
  auto ob = L.boxes_.find(owner);
  LRect anchor = ob != L.boxes_.end() ? ob->second->rect : LRect{};
  if (ob == L.boxes_.end()) {
    // An inline owner such as a link has no box of its own, so the union of its fragments serves
    // as the anchor.
    auto in = inlineRects.find(owner);
    if (in != inlineRects.end()) anchor = in->second;
  }
  std::unique_ptr<Box> b;
  int w;
  if (owner == p && isDropdownSelect(p)) {
    // The list is a second box for the same select element. Size, padding, border and overflow are
    // replaced in the box's copy of the style, so that those meant for the closed control do not
    // act on the list.
    b = makeBox(p, nullptr);
    b->kind = BoxKind::DropList;
    b->st.padding[0] = b->st.padding[1] = b->st.padding[2] = b->st.padding[3] = 0;
    for (int i = 0; i < 4; ++i) b->st.border[i] = 1, b->st.borderColor[i] = Color{0x646464, true};
    b->st.width = b->st.height = b->st.minHeight = Length{};
    b->st.overflowY = Overflow::Auto;
    b->st.overflowX = Overflow::Hidden;
    int rows = 0, rowH = 0;
    for (Element* o : options(const_cast<Element*>(p))) {
      ++rows;
      rowH = std::max(rowH, lineHeight(styleOf(o)) + styleOf(o).edgeV());
    }
    // Up to twelve rows show before the list scrolls, each counted as high as the highest option.
    // Twenty options of 18 give a limit of 12 * 18 + 2 = 218.
    b->st.maxHeight = Length{Length::Px, static_cast<float>(std::min(rows, 12) * rowH + 2)};
    b->st.background = Color{0xffffff, true};
    int ow = 0;
    for (Element* o : options(const_cast<Element*>(p))) ow = std::max(ow, intrinsic(o).max);
    w = std::max(anchor.width(), ow + 2 + (rows > 12 ? kScrollbarSize : 0));
  } else {
    b = makeBox(p, nullptr);
    // An open popup needs a block even if its style hides it in the page flow or makes it inline.
    if (b->st.display == Display::None || b->st.display == Display::Inline) b->st.display = Display::Block;
    Intrinsic in = intrinsic(p);
    const int room = std::max(in.min, L.width_);
    w = in.fill ? room : std::min(std::max(in.max, in.min), room);
    if (b->st.width.kind == Length::Px) w = static_cast<int>(b->st.width.value) + b->st.edgeH();
  }
  // Must be set before layout, which would otherwise take a box without a parent for the root of
  // the page.
  b->overlay = true;
  // Laid out at the origin first, because the choice of side below needs the finished height. The
  // view's height is the base for percentages.
  layout(*b, 0, 0, w, -1, L.height_);
  const int h = b->rect.height();
  int x, y;
  const bool nested = owner != p && owner->isAncestorOf(p);
  if (owner == p || (nested && !(owner->tag() == "li" && inMenuItem(owner)))) {
    x = anchor.left, y = anchor.bottom;  // below the owner
    // Flips above the owner when there is no room below but enough above. In a view of 600, an
    // owner from 560 to 580 with a popup of 200 puts it at 360. If neither side has room, the
    // clamp below pushes it into the view.
    if (y + h > L.height_ && anchor.top - h >= 0) y = anchor.top - h;
  } else if (nested) {
    x = anchor.right, y = anchor.top;  // a submenu: beside its item
    if (x + w > L.width_) x = std::max(0, anchor.left - w);
  } else {
    x = L.contextX_, y = L.contextY_;  // a context menu: at the click
    if (y + h > L.height_) y = std::max(0, y - h);
  }
  // A popup larger than the view starts at its top left edge, as the upper bound of the clamp does
  // not go below 0.
  x = std::clamp(x, 0, std::max(0, L.width_ - w));
  y = std::clamp(y, 0, std::max(0, L.height_ - h));
  translate(*b, x, y);
  L.overlays_.push_back(std::move(b));
}

// The menu or popup may be any number of levels above the item, so submenus inside submenus are
// recognized too.
bool Layout::Builder::inMenuItem(const Element* li) {
  for (const Element* p = li->parent(); p; p = p->parent())
    if (p->tag() == "menu" || p->tag() == "popup") return true;
  return false;
}

// ---- after the run --------------------------------------------------------------------------------------

void Layout::Builder::record(Box& b, const LRect& clip) { L.record(b, clip); }

void Layout::record(Box& b, const LRect& clip, bool known) {
  b.clip = clip;
  // Two sorts of boxes share their element with another box and must not replace it: the open list
  // of a dropdown, and an anonymous item that carries its container's element.
  if (b.el && b.kind != BoxKind::DropList && !(b.parent && b.el.get() == b.parent->el.get())) {
    b.el->box = b.rect.toHl();
    if (!known) {
      boxes_[b.el.get()] = &b;
      // The widths measured in this run move to the box, where intrinsic finds them in a later
      // update after widthsNow_ has been emptied.
      if (auto w = widthsNow_.find(b.el.get()); w != widthsNow_.end()) b.widths = w->second, b.widthsKnown = true;
      if (b.kind == BoxKind::Edit || b.kind == BoxKind::TextArea)
        editGeometry_[b.el.get()] = EditMarkup{b.el, editGeometry(b.el.get())};
    }
  }
  const auto clips = b.kidClips(clip);
  // With known set, this pass refreshes the positions and clips of boxes that are already in
  // boxes_, without entering them again.
  for (size_t i = 0; i < b.kids.size(); ++i) record(*b.kids[i], b.kidClip(clips, i), known);
  b.rowsInOrder = rowsInOrder(b);
}

// ---- the layout ----------------------------------------------------------------------------------------

namespace {
// Elements that are hidden in this run get no box, and record does not reach them. Clearing the
// whole tree first keeps them from reporting the place they had before.
void clearBoxes(Element* e) {
  if (e->isText()) return;
  e->box = HL_RECT{};
  for (Element* c : e->nodes()) clearBoxes(c);
}
}  // namespace

void Layout::run(View& v, int width, int height) {
  view_ = &v;
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // These maps hold pointers to boxes or results of the last run, so they are emptied before the
  // new tree is built. The scroll positions are not among them and survive.
  boxes_.clear();
  inlineIn_.clear();
  unboxed_.clear();
  editGeometry_.clear();
  overlays_.clear();
  root_.reset();
  styles_.clear();
  tables_.clear();
  moved_.clear();
  partial_ = false;
  ++pass_;
  decltype(widthsNow_)().swap(widthsNow_);
  for (auto it = scroll_.begin(); it != scroll_.end();) {
    // Drops the scroll positions of elements that no longer belong to this view, while those still
    // in it keep theirs across the run.
    if (it->second.keep->view() != &v) it = scroll_.erase(it);
    else ++it;
  }
  // what left the document before this run is let go with the rest
  v.noteRemovals();
  std::vector<ElementRef> gone;
  v.takeRemoved(gone);
  Element* doc = v.root();
  // Without a document the layout stays empty, with the old boxes already gone.
  if (!doc) return;
  clearBoxes(doc);
  Builder b(*this, v);
  root_ = b.makeBox(doc, nullptr);
  if (root_->st.display == Display::Inline || root_->st.display == Display::None) root_->st.display = Display::Block;
  // The root is forced to the height of the view, so longer content scrolls inside it instead of
  // making it higher.
  b.layout(*root_, 0, 0, width_, height_, height_);

  const LRect all{0, 0, width_, height_};
  record(*root_, all);
  // Popups come after the page is recorded, since their anchors are looked up in boxes_. Each is
  // recorded before the next is laid out, so a submenu finds the box of its item in the menu
  // opened before it.
  for (Element* p : v.openPopups()) {
    b.layoutPopup(p);
    // layoutPopup may have added nothing, in which case the last overlay belongs to another popup
    // and must not be recorded again.
    if (!overlays_.empty() && overlays_.back()->el.get() == p) b.record(*overlays_.back(), all);
  }
  noteInlines(*root_, true);
  for (auto& o : overlays_) noteInlines(*o, true);
  keepScrolls();
  // Comes last because laying out and recording still ask the builder for styles. The swap hands
  // this run's styles to the layout without copying them.
  styles_.swap(b.styles);
  decltype(widthsNow_)().swap(widthsNow_);  // its buckets too: clearing them would cost each update
}

}  // namespace hl
