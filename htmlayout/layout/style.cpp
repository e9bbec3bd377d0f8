/*
 * Works out the final look of one element: resolveStyle starts from the values a child takes over
 * from its parent's finished style, picks a display by tag, then lays the built-in declarations
 * and after them the element's own on top through applyLayer. Old HTML attributes fill what the
 * declarations left open, and a last step limits sizes and borders. The parent must therefore be
 * resolved before its children. Numbers, lengths and colours go through small parsers built on
 * parseNumber, which report failure or give a fallback rather than stop. styleInputs and
 * sameGeometry let a caller compare what a style depends on and whether two styles differ in more
 * than paint.
 */
#include "style.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "css.h"
#include "dom.h"
#include "htmlayout.h"
#include "htmlayout/core/text.h"

namespace hl {

namespace {

using Decls = std::map<std::string, std::string>;

// Splits a number from what follows it: "12px" gives 12 and "px", "1.5" gives 1.5 and an empty
// unit. The unit is a view into the caller's text, so it must not be read after that text is gone.
// Text with no leading number fails, as do infinities and NaN. On failure v may still have been
// overwritten, so callers that need a default must set it again.
bool parseNumber(std::string_view s, float& v, std::string_view& unit) {
  std::string t(s);
  char* end = nullptr;
  // strtof needs a terminated string, which a string_view does not promise, hence the copy in t;
  // the offset found in the copy is then applied to s.
  v = std::strtof(t.c_str(), &end);
  if (end == t.c_str() || !std::isfinite(v)) return false;
  unit = s.substr(static_cast<size_t>(end - t.c_str()));
  return true;
}

// The clamp comes before the rounding, so a huge number such as 1e20 becomes 100000 instead of
// overflowing the int.
int clampPx(float v) { return static_cast<int>(std::lround(std::clamp(v, -100000.0f, 100000.0f))); }

bool isTag(const Element* e, std::initializer_list<const char*> tags) {
  for (const char* t : tags)
    if (e->tag() == t) return true;
  return false;
}

std::string lowerTypeOf(const Element* e) { return lowerAscii(e->attrOr("type")); }

// A select with either a size or a multiple attribute counts as a list box. A widget of type
// select fails the tag test, so defaults gives it the scrolling list look.
bool isDropdown(const Element* e) { return e->tag() == "select" && !e->hasAttr("size") && !e->hasAttr("multiple"); }

// Inside a shown menu (or a menu that can be shown).
bool inMenu(const Element* e) {
  for (const Element* p = e->parent(); p; p = p->parent())
    if (p->tag() == "menu" || p->tag() == "popup") return true;
  return false;
}

// The engine's own defaults: what a page gets for a tag and its state when
// its style sheets say nothing.
Decls defaults(const Element* e) {
  Decls d;
  const std::string& t = e->tag();
  const uint32_t s = e->state;
  const bool disabled = (s & STATE_DISABLED) != 0;
  // A later set for the same name replaces the earlier one, so within a branch the state rules can
  // come after the plain ones and win.
  auto set = [&](const char* k, const char* v) { d[k] = v; };
  if (t == "html") {
    set("background-color", "#ffffff");
  } else if (t == "button" || (t == "input" && (lowerTypeOf(e) == "button" || lowerTypeOf(e) == "submit" ||
                                                lowerTypeOf(e) == "reset"))) {
    const std::string type = lowerTypeOf(e);
    if (type == "checkbox" || type == "radio") {
      set("padding", "1px 2px 1px 18px");
    } else {
      set("padding", type == "menu" ? "2px 18px 2px 8px" : "2px 8px");
      set("border", "1px solid #8f8f8f");
      set("text-align", "center");
      set("white-space", "nowrap");
      // Pressed, or holding an open popup, is tested before hover, since a pressed button normally
      // has the mouse over it as well.
      if (s & (STATE_PRESSED | STATE_OWNS_POPUP)) set("background-color", "#cce4f7");
      else if ((s & STATE_HOVER) && !disabled) set("background-color", "#e5f1fb");
      else set("background-color", "#e1e1e1");
      // Only the colour changes here: applyLayer reads border before border-color, so the 1px
      // solid line from above stays.
      if ((s & (STATE_HOVER | STATE_FOCUS)) && !disabled) set("border-color", "#0078d7");
    }
  } else if (t == "input") {
    const std::string type = lowerTypeOf(e);
    if (type == "checkbox" || type == "radio") {
      set("width", "13px");
      set("height", "13px");
      set("margin", "1px 3px");
    } else {
      set("border", "1px solid #7a7a7a");
      set("padding", "2px 3px");
      set("background-color", disabled ? "#f0f0f0" : "#ffffff");
      set("white-space", "pre");
      if (s & STATE_FOCUS) set("border-color", "#0078d7");
    }
  } else if (t == "textarea" || t == "plaintext") {
    set("border", "1px solid #7a7a7a");
    set("padding", "2px 3px");
    set("background-color", disabled ? "#f0f0f0" : "#ffffff");
    set("white-space", "pre");
    set("overflow", "auto");
    if (s & STATE_FOCUS) set("border-color", "#0078d7");
  } else if (t == "select" || (t == "widget" && lowerTypeOf(e) == "select")) {
    set("border", "1px solid #7a7a7a");
    set("background-color", disabled ? "#f0f0f0" : "#ffffff");
    if (isDropdown(e)) {
      set("padding", "2px 18px 2px 3px");
      set("white-space", "nowrap");
    } else {
      set("overflow", "auto");
    }
    if (s & STATE_FOCUS) set("border-color", "#0078d7");
  } else if (t == "option") {
    set("padding", "1px 4px");
    set("white-space", "nowrap");
    // The current option keeps its selected colours even with the mouse over it, because hover is
    // looked at only when it is not current.
    if (s & STATE_CURRENT) {
      set("background-color", "#0078d7");
      set("color", "#ffffff");
    } else if (s & STATE_HOVER) {
      set("background-color", "#e5f1fb");
    }
  } else if (t == "widget" && (lowerTypeOf(e) == "vscrollbar" || lowerTypeOf(e) == "hscrollbar")) {
    set(lowerTypeOf(e) == "vscrollbar" ? "width" : "height", "16px");
  } else if (t == "menu" || t == "popup") {
    set("background-color", t == "popup" && !e->hasAttr("id") ? "#ffffe1" : "#f2f2f2");
    set("border", "1px solid #a0a0a0");
    set("padding", "2px");
    set("text-align", "left");  // not the centring of a button that holds it
  } else if (t == "li" && inMenu(e)) {
    set("padding", "3px 16px 3px 24px");
    set("white-space", "nowrap");
    if ((s & STATE_HOVER) && !disabled) set("background-color", "#91c9f7");
  } else if (t == "tr") {
    if (s & STATE_CURRENT) {
      set("background-color", "#0078d7");
      set("color", "#ffffff");
    }
  } else if (t == "td" || t == "th") {
    set("padding", "2px 4px");
    if (t == "th") set("font-weight", "bold");
  } else if (t == "hr") {
    set("border-top", "1px solid #a0a0a0");
    set("margin", "3px 0");
  } else if (t == "a") {
    if (e->hasAttr("href")) {
      set("color", "#0066cc");
      set("text-decoration", "underline");
    }
  } else if (t == "b" || t == "strong") {
    set("font-weight", "bold");
  } else if (t == "i" || t == "em") {
    set("font-style", "italic");
  } else if (t == "u") {
    set("text-decoration", "underline");
  } else if (t == "p") {
    set("margin", "4px 0");
  } else if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') {
    // Indexed by the digit in the tag: h1 takes entry 0, 22px, and h3 takes entry 2, 16px. The
    // range test on t[1] keeps the index inside the six entries.
    static const char* const sizes[] = {"22px", "18px", "16px", "14px", "12px", "11px"};
    set("font-size", sizes[t[1] - '1']);
    set("font-weight", "bold");
    set("margin", "6px 0");
  } else if (t == "pre") {
    set("white-space", "pre");
    set("font-family", "Courier New");
  }
  // Comes last so that it also replaces a colour set above, such as the white text of a current
  // option. A color in the page's own declarations still wins, as that layer is applied
  // afterwards.
  if (disabled && e->tag() != "html") set("color", "#a0a0a0");
  return d;
}

// Depends on the tag alone; a display declaration replaces the result later in applyLayer. Tags
// that no test matches are inline, so a new block-level tag has to be added to the list below.
Display defaultDisplay(const Element* e) {
  const std::string& t = e->tag();
  if (isTag(e, {"table"})) return Display::Table;
  if (isTag(e, {"tr"})) return Display::Row;
  if (isTag(e, {"td", "th"})) return Display::Cell;
  if (isTag(e, {"thead", "tbody", "tfoot"})) return Display::RowGroup;
  if (isTag(e, {"img", "input", "button", "select"})) return Display::InlineBlock;
  if (isTag(e, {"html", "body", "div", "p", "ul", "ol", "li", "dl", "dt", "dd", "form", "fieldset", "menu",
                "popup", "plaintext", "textarea", "pre", "hr", "center", "header", "footer", "section", "article",
                "nav", "aside", "address", "blockquote", "widget", "caption", "option", "optgroup", "frameset",
                "frame", "legend"}))
    return Display::Block;
  if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') return Display::Block;
  return Display::Inline;
}

// "1px solid rgb(1, 2, 3)" gives three words. Quotes mean nothing here, so a quoted name with a
// blank in it is split into pieces that still carry their quote marks.
std::vector<std::string> words(std::string_view v) {
  // Blanks separate words; a function call such as rgb(1, 2, 3) stays whole.
  std::vector<std::string> out;
  std::string cur;
  int paren = 0;
  for (char c : v) {
    if (c == '(') ++paren;
    // A stray closing bracket is ignored, so the depth never drops below zero. An opening one that
    // is never closed keeps the rest of the text in a single word.
    if (c == ')' && paren) --paren;
    if (!paren && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Four edge values from a shorthand of one to four words.
template <class T, class F>
void fourSides(std::string_view v, T out[4], F parse) {
  std::vector<std::string> w = words(v);
  if (w.empty()) return;
  if (w.size() > 4) w.resize(4);
  T vals[4];
  for (size_t i = 0; i < w.size(); ++i) vals[i] = parse(w[i]);
  switch (w.size()) {
    case 1: out[0] = out[1] = out[2] = out[3] = vals[0]; break;
    case 2: out[0] = out[2] = vals[0], out[1] = out[3] = vals[1]; break;
    case 3: out[0] = vals[0], out[1] = out[3] = vals[1], out[2] = vals[2]; break;
    default: out[0] = vals[0], out[1] = vals[1], out[2] = vals[2], out[3] = vals[3]; break;
  }
}

// The longhands of each side, written out: every element's style reads
// them, and putting the names together cost allocations on every read.
const char* const kMarginSides[4] = {"margin-top", "margin-right", "margin-bottom", "margin-left"};
const char* const kPaddingSides[4] = {"padding-top", "padding-right", "padding-bottom", "padding-left"};
// The first index is the side, in the order top, right, bottom, left. The second is the shorthand,
// then width, colour and style; applyLayer relies on these positions.
const char* const kBorderSides[4][4] = {
    {"border-top", "border-top-width", "border-top-color", "border-top-style"},
    {"border-right", "border-right-width", "border-right-color", "border-right-style"},
    {"border-bottom", "border-bottom-width", "border-bottom-color", "border-bottom-style"},
    {"border-left", "border-left-width", "border-left-color", "border-left-style"}};

bool isBorderStyle(std::string_view w) {
  static const char* const styles[] = {"none", "hidden", "solid", "dotted", "dashed", "double",
                                       "groove", "ridge", "inset", "outset"};
  for (const char* s : styles)
    if (ieq(w, s)) return true;
  return false;
}

// A word that is neither a keyword nor a readable length gives 0, and so does a negative width.
int borderWidthWord(std::string_view w, int fontSize) {
  if (ieq(w, "thin")) return 1;
  if (ieq(w, "medium")) return 2;
  if (ieq(w, "thick")) return 3;
  return std::max(0, parsePixels(w, fontSize, 0));
}

// Styles that are not told apart, such as double or groove, come out solid. So do none and hidden,
// whose effect comes from the callers setting the width to 0.
BorderStyle borderStyleOf(std::string_view w) {
  if (ieq(w, "dashed")) return BorderStyle::Dashed;
  if (ieq(w, "dotted")) return BorderStyle::Dotted;
  return BorderStyle::Solid;
}

// Leaves out alone when the word is not a repeat mode, so the background shorthand can offer it
// each of its words in turn.
bool repeatWord(std::string_view w, ImageRepeat& out) {
  static const std::pair<const char*, ImageRepeat> words[] = {{"no-repeat", ImageRepeat::None}, {"repeat", ImageRepeat::Both},
                                                              {"repeat-x", ImageRepeat::X},     {"repeat-y", ImageRepeat::Y},
                                                              {"expand", ImageRepeat::Expand},  {"stretch", ImageRepeat::Expand}};
  for (const auto& [word, r] : words)
    if (ieq(trim(w), word)) {
      out = r;
      return true;
    }
  return false;
}

// "right top", "50% 10px", "center"; or, for an expanded image, four
// pixel numbers: the slice edges.
void imagePosition(ImagePlacement& p, std::string_view v, int fontSize) {
  std::vector<std::string> w = words(v);
  if (w.empty()) return;
  if (w.size() == 4) {
    int n[4];
    bool numbers = true;
    for (int i = 0; i < 4; ++i) {
      float f = 0;
      std::string_view unit;
      // Once one word fails, the rest are not parsed and the four words are not taken as slice
      // edges; the code below then reads the first two as a position.
      numbers = numbers && parseNumber(w[static_cast<size_t>(i)], f, unit) && (unit.empty() || unit == "px");
      n[i] = numbers ? std::clamp(clampPx(f), 0, 10000) : 0;
    }
    if (numbers) {
      p.sliced = true;
      for (int i = 0; i < 4; ++i) p.slice[i] = n[i];
      return;
    }
  }
  // Turns a side name into a percentage and notes whether it names the vertical axis. Returning
  // false sends the word on to parseLength.
  auto keyword = [](const std::string& k, Length& out, bool& vertical) {
    const std::string l = lowerAscii(k);
    vertical = l == "top" || l == "bottom";
    if (l == "left" || l == "top") out = Length{Length::Pct, 0};
    else if (l == "center" || l == "middle") out = Length{Length::Pct, 50};
    else if (l == "right" || l == "bottom") out = Length{Length::Pct, 100};
    else return false;
    return true;
  };
  Length x{Length::Pct, 50}, y{Length::Pct, 50};
  bool vert0 = false, vert1 = false;
  Length a, b;
  const bool k0 = keyword(w[0], a, vert0);
  if (!k0) a = parseLength(w[0], fontSize);
  // Only pixels and percentages can place an image; auto or a flexible length leaves the earlier
  // placement untouched.
  if (a.kind != Length::Px && a.kind != Length::Pct) return;
  // A single word sets one axis and the other stays at 50%: "top" gives x 50%, y 0%.
  if (w.size() == 1) {
    (vert0 ? y : x) = a;
  } else {
    const bool k1 = keyword(w[1], b, vert1);
    if (!k1) b = parseLength(w[1], fontSize);
    if (b.kind != Length::Px && b.kind != Length::Pct) return;
    // Words may come vertical first: "top right" is swapped to x 100%, y 0%. "center right" is
    // swapped as well, because its second word is a horizontal keyword, giving x 100%, y 50%.
    const bool swap = vert0 || (k1 && lowerAscii(w[1]) != "center" && !vert1 && k0);
    x = swap ? b : a;
    y = swap ? a : b;
  }
  p.positioned = true;
  p.x = x, p.y = y;
}

// "1px solid #ccc" for one side.
void borderShorthand(BoxStyle& st, int side, std::string_view v) {
  // -1 marks that no width was written, which a written 0 must not be confused with.
  int width = -1;
  bool none = false, styled = false;
  Color c;
  for (const std::string& w : words(v)) {
    // The style test has to come before the colour test, since parseColor accepts "none" as a
    // transparent colour and the border would then not be removed.
    if (isBorderStyle(w)) {
      styled = true;
      none = ieq(w, "none") || ieq(w, "hidden");
      st.borderStyle[side] = borderStyleOf(w);
    } else if (Color parsed; parseColor(w, parsed)) {
      c = parsed;
    } else {
      width = borderWidthWord(w, st.font.size);
    }
  }
  if (none) {
    st.border[side] = 0;
    return;
  }
  // "solid red" has a style but no width and so becomes 1px wide, while "red" alone keeps the
  // width the side already had.
  st.border[side] = width >= 0 ? width : (styled ? 1 : st.border[side]);
  st.borderColor[side] = c.set ? c : Color{0x808080, true};
}

// A declaration of d.  The lists are short and sorted: a walk that stops
// past the name compares a few first letters, where a look-up would first
// build a string of the name (the style of every element asks for dozens).
const std::string* declared(const Decls& d, std::string_view name) {
  for (const auto& [k, v] : d) {
    const int c = k.compare(name);
    if (c == 0) return &v;
    if (c > 0) break;
  }
  return nullptr;
}

// Changes only the parts of the font that are declared. Relative sizes are taken from the parent
// and not from st.font.size, so applying a second layer does not enlarge the text twice.
void applyFont(BoxStyle& st, const Decls& d, int parentSize) {
  if (const std::string* size = declared(d, "font-size")) {
    const std::string v = lowerAscii(trim(*size));
    if (v == "smaller") st.font.size = std::max(6, parentSize - 2);
    else if (v == "larger") st.font.size = parentSize + 2;
    else if (v == "small") st.font.size = 11;
    else if (v == "medium") st.font.size = 12;
    else if (v == "large") st.font.size = 14;
    else if (v == "x-large") st.font.size = 18;
    else st.font.size = std::clamp(parsePixels(v, parentSize, parentSize), 4, 200);
  }
  if (const std::string* weight = declared(d, "font-weight")) {
    const std::string v = lowerAscii(trim(*weight));
    // Keywords give 0 from atoi, so a word other than bold or bolder, such as "normal", turns bold
    // off.
    st.font.bold = v == "bold" || v == "bolder" || (std::atoi(v.c_str()) >= 600);
  }
  if (const std::string* style = declared(d, "font-style")) {
    const std::string v = lowerAscii(trim(*style));
    st.font.italic = v == "italic" || v == "oblique";
  }
  if (const std::string* family = declared(d, "font-family")) {
    std::string v = trim(*family);
    const size_t comma = v.find(',');
    // Only the first family of the list is kept: "'Courier New', monospace" gives Courier New once
    // the quotes are cut off below.
    if (comma != std::string::npos) v = trim(v.substr(0, comma));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    // With "inherit" or an empty name the family already in st stays, which resolveStyle has
    // copied from the parent.
    if (!v.empty() && !ieq(v, "inherit")) st.font.family = v;
  }
}

// Sorts the words into longhands and hands them to applyFont, so both forms follow the same rules.
// "italic bold 12px/1.5 Courier New" yields italic, bold, 12px and the family Courier New.
void applyFontShorthand(BoxStyle& st, std::string_view v, int parentSize) {
  // [style] [weight] size[/line-height] family...
  std::vector<std::string> w = words(v);
  size_t i = 0;
  Decls d;
  for (; i < w.size(); ++i) {
    const std::string l = lowerAscii(w[i]);
    if (l == "italic" || l == "oblique") d["font-style"] = l;
    else if (l == "bold" || l == "bolder" || l == "normal" || (l.size() == 3 && isdigit(static_cast<unsigned char>(l[0]))))
      d["font-weight"] = l;
    else break;
  }
  if (i < w.size()) {
    std::string size = w[i++];
    const size_t slash = size.find('/');
    // The line height after the slash is cut off and not used; line-height is read only from its
    // own declaration.
    if (slash != std::string::npos) size = size.substr(0, slash);
    d["font-size"] = size;
  }
  std::string family;
  // Joins the remaining words with single blanks, which also puts a quoted name back together
  // after words has split it.
  for (; i < w.size(); ++i) family += (family.empty() ? "" : " ") + w[i];
  if (!family.empty()) d["font-family"] = family;
  applyFont(st, d, parentSize);
}

std::string firstUrl(std::string_view v) {
  std::vector<std::string> urls = cssUrls(v);
  return urls.empty() ? std::string() : urls.front();
}

// Words not listed, including "visible", mean Visible.
Overflow overflowOf(std::string_view v) {
  const std::string l = lowerAscii(trim(v));
  if (l == "hidden" || l == "hidden-scroll") return Overflow::Hidden;
  if (l == "auto" || l == "scroll-indicator") return Overflow::Auto;
  if (l == "scroll") return Overflow::Scroll;
  return Overflow::Visible;
}

// Horizontal and vertical words share one scale, so "left" and "top" are both Start. An unknown
// word gives the fallback, usually the value already in force.
Align alignOf(std::string_view v, Align fallback) {
  const std::string l = lowerAscii(trim(v));
  if (l == "left" || l == "top" || l == "start" || l == "baseline" || l == "text-top") return Align::Start;
  if (l == "center" || l == "middle") return Align::Center;
  if (l == "right" || l == "bottom" || l == "end" || l == "text-bottom") return Align::End;
  return fallback;
}

// One layer of declarations (the defaults, then the page's): shorthands
// first, so that the longhands of the same layer win over them.
void applyLayer(BoxStyle& st, const Decls& d, const BoxStyle* parent) {
  const int fs = st.font.size;
  auto get = [&](const char* k) { return declared(d, k); };
  // An element without a parent measures relative font sizes against 12px.
  const int parentSize = parent ? parent->font.size : 12;
  if (const std::string* v = get("font")) applyFontShorthand(st, *v, parentSize);
  applyFont(st, d, parentSize);
  // Taken after the font is settled, because em lengths below refer to the element's own new size:
  // with a 20px font, a width of 2em is 40.
  const int size = st.font.size;
  (void)fs;
  if (const std::string* v = get("display")) {
    const std::string l = lowerAscii(trim(*v));
    if (l == "none") st.display = Display::None;
    else if (l == "block" || l == "list-item" || l == "flex") st.display = Display::Block;
    else if (l == "inline") st.display = Display::Inline;
    else if (l == "inline-block" || l == "inline-table") st.display = Display::InlineBlock;
    else if (l == "table") st.display = Display::Table;
    else if (l == "table-row") st.display = Display::Row;
    else if (l == "table-cell") st.display = Display::Cell;
    else if (l == "table-row-group" || l == "table-header-group" || l == "table-footer-group")
      st.display = Display::RowGroup;
  }
  if (const std::string* v = get("flow")) {
    const std::string l = lowerAscii(trim(*v));
    st.horizontal = l == "horizontal" || l == "horizontal-flow" || l == "h-flow";
  }
  auto length = [&](const char* k, Length& out) {
    if (const std::string* v = get(k)) out = parseLength(*v, size);
  };
  length("width", st.width);
  length("height", st.height);
  length("min-width", st.minWidth);
  length("max-width", st.maxWidth);
  length("min-height", st.minHeight);
  length("max-height", st.maxHeight);

  auto edge = [&](std::string_view w) { return parsePixels(w, size, 0); };
  if (const std::string* v = get("margin")) {
    fourSides(*v, st.margin, edge);
    // Starts from false and not from the current flags, so a new margin shorthand clears an auto
    // left by the layer before. "0 auto" leaves all four margins at 0 and marks right and left as
    // auto.
    bool autos[4] = {false, false, false, false};
    fourSides(*v, autos, [](std::string_view w) { return ieq(trim(w), "auto"); });
    for (int i = 0; i < 4; ++i) st.marginAuto[i] = autos[i];
  }
  if (const std::string* v = get("padding")) fourSides(*v, st.padding, edge);
  for (int i = 0; i < 4; ++i) {
    if (const std::string* v = get(kMarginSides[i])) {
      // For "auto" the pixel value falls back to 0 and the separate flag carries the meaning, so
      // both have to be written together.
      st.margin[i] = edge(*v);
      st.marginAuto[i] = ieq(trim(*v), "auto");
    }
    if (const std::string* v = get(kPaddingSides[i])) st.padding[i] = std::max(0, edge(*v));
  }
  if (const std::string* v = get("border"))
    for (int i = 0; i < 4; ++i) borderShorthand(st, i, *v);
  if (const std::string* v = get("border-width")) {
    // Starts from the present widths so that an empty value changes nothing.
    int w[4] = {st.border[0], st.border[1], st.border[2], st.border[3]};
    fourSides(*v, w, [&](std::string_view x) { return borderWidthWord(x, size); });
    for (int i = 0; i < 4; ++i) {
      st.border[i] = w[i];
      // A width given without any colour still needs one to be drawn with, so grey is filled in; a
      // colour already set is kept.
      if (!st.borderColor[i].set) st.borderColor[i] = Color{0x808080, true};
    }
  }
  if (const std::string* v = get("border-color")) {
    Color c[4] = {st.borderColor[0], st.borderColor[1], st.borderColor[2], st.borderColor[3]};
    fourSides(*v, c, [](std::string_view x) {
      Color out;
      parseColor(x, out);
      return out;
    });
    for (int i = 0; i < 4; ++i) st.borderColor[i] = c[i];
  }
  if (const std::string* v = get("border-style")) {
    bool none[4] = {false, false, false, false};
    fourSides(*v, none, [](std::string_view x) { return ieq(trim(x), "none") || ieq(trim(x), "hidden"); });
    BorderStyle styles[4] = {st.borderStyle[0], st.borderStyle[1], st.borderStyle[2], st.borderStyle[3]};
    fourSides(*v, styles, [](std::string_view x) { return borderStyleOf(trim(x)); });
    for (int i = 0; i < 4; ++i) {
      // A style of none removes the border by its width. Unlike the border shorthand, a visible
      // style here does not create a width where there was none.
      if (none[i]) st.border[i] = 0;
      st.borderStyle[i] = styles[i];
    }
  }
  // Single sides come after the properties for all four, so "border: none" with "border-bottom:
  // 1px solid red" leaves just the bottom line. Within a side, the shorthand goes before its
  // width, colour and style.
  for (int i = 0; i < 4; ++i) {
    if (const std::string* v = get(kBorderSides[i][0])) borderShorthand(st, i, *v);
    if (const std::string* v = get(kBorderSides[i][1])) st.border[i] = borderWidthWord(*v, size);
    // An unreadable colour leaves the side's present one, as parseColor writes only on success.
    if (const std::string* v = get(kBorderSides[i][2])) parseColor(*v, st.borderColor[i]);
    if (const std::string* v = get(kBorderSides[i][3])) {
      if (ieq(trim(*v), "none")) st.border[i] = 0;
      st.borderStyle[i] = borderStyleOf(trim(*v));
    }
  }
  if (const std::string* v = get("background")) {
    // Each word is tried both as a colour and as a repeat mode, and words that are neither are
    // passed over. With no colour word the earlier background colour remains; "none" clears it.
    for (const std::string& w : words(*v)) {
      Color c;
      if (parseColor(w, c) || ieq(w, "none") || ieq(w, "transparent")) st.background = c;
      repeatWord(w, st.backgroundPlace.repeat);
    }
    const std::string u = firstUrl(*v);
    if (!u.empty()) st.backgroundImage = u;
  }
  if (const std::string* v = get("background-color")) {
    // c starts empty, so an unreadable value clears the background colour. The text colour further
    // down is instead replaced only when parsing succeeds.
    Color c;
    parseColor(*v, c);
    st.background = c;
  }
  if (const std::string* v = get("background-image")) st.backgroundImage = firstUrl(*v);
  if (const std::string* v = get("background-repeat")) repeatWord(*v, st.backgroundPlace.repeat);
  if (const std::string* v = get("background-position")) imagePosition(st.backgroundPlace, *v, size);
  if (const std::string* v = get("foreground-image")) st.foregroundImage = firstUrl(*v);
  if (const std::string* v = get("foreground-repeat")) repeatWord(*v, st.foregroundPlace.repeat);
  if (const std::string* v = get("foreground-position")) imagePosition(st.foregroundPlace, *v, size);
  if (const std::string* v = get("color")) {
    Color c;
    if (parseColor(*v, c)) st.color = c;
  }
  if (const std::string* v = get("text-align")) st.textAlign = alignOf(*v, st.textAlign);
  if (const std::string* v = get("vertical-align")) st.verticalAlign = alignOf(*v, st.verticalAlign);
  if (const std::string* v = get("white-space")) {
    const std::string l = lowerAscii(trim(*v));
    // The two flags are independent: "nowrap" stops wrapping only, "pre-wrap" keeps the blanks but
    // wraps, "pre" does both. Other words, such as "normal", clear both and so undo what was
    // inherited.
    st.nowrap = l == "nowrap" || l == "pre";
    st.pre = l == "pre" || l == "pre-wrap";
  }
  if (const std::string* v = get("text-decoration")) st.font.underline = lowerAscii(*v).find("underline") != std::string::npos;
  // Sets both axes first, so overflow-x or overflow-y can then change one of them.
  if (const std::string* v = get("overflow")) st.overflowX = st.overflowY = overflowOf(*v);
  if (const std::string* v = get("overflow-x")) st.overflowX = overflowOf(*v);
  if (const std::string* v = get("overflow-y")) st.overflowY = overflowOf(*v);
  if (const std::string* v = get("text-overflow")) st.ellipsis = ieq(trim(*v), "ellipsis");
  if (const std::string* v = get("visibility")) {
    const std::string l = lowerAscii(trim(*v));
    st.invisible = l == "hidden" || l == "collapse";
  }
  if (const std::string* v = get("outline")) {
    bool none = false;
    for (const std::string& w : words(*v)) none = none || ieq(w, "none") || ieq(w, "hidden");
    st.noOutline = none;
  }
  if (const std::string* v = get("outline-style")) st.noOutline = ieq(trim(*v), "none") || ieq(trim(*v), "hidden");
  if (const std::string* v = get("line-height")) {
    float n = 0;
    std::string_view unit;
    // A bare number is a factor of the font size: 1.5 at 12px gives 18. With a unit it is a
    // length, and "normal" gives 0. The result is kept in pixels, so children inherit the computed
    // height and not the factor.
    if (parseNumber(trim(*v), n, unit) && unit.empty()) st.lineHeight = clampPx(n * static_cast<float>(size));
    else st.lineHeight = std::max(0, parsePixels(*v, size, 0));
  }
  if (const std::string* v = get("border-spacing")) st.spacing = std::max(0, parsePixels(*v, size, 0));
}

}  // namespace

// A percentage is taken of base: 50% of 300 gives 150. Kinds with no size of their own here, such
// as Flex, give the fallback.
int Length::resolve(int base, int fallback) const {
  switch (kind) {
    case Px: return static_cast<int>(value);
    case Pct: return clampPx(static_cast<float>(base) * value / 100.0f);
    default: return fallback;
  }
}

// Returns true with an empty Color for "transparent" and "none", which is different from false: on
// false, out has not been touched, so callers can keep the value they had.
bool parseColor(std::string_view raw, Color& out) {
  const std::string s = lowerAscii(trim(raw));
  if (s.empty()) return false;
  if (s == "transparent" || s == "none") {
    out = Color{};
    return true;
  }
  if (s[0] == '#') {
    const std::string h = s.substr(1);
    for (char c : h)
      if (!isxdigit(static_cast<unsigned char>(c))) return false;
    if (h.size() == 3) {
      const uint32_t r = std::strtoul(h.substr(0, 1).c_str(), nullptr, 16), g = std::strtoul(h.substr(1, 1).c_str(), nullptr, 16),
                     b = std::strtoul(h.substr(2, 1).c_str(), nullptr, 16);
      // Each digit is doubled by multiplying by 17: "#abc" becomes 0xaabbcc.
      out = Color{(r * 17) << 16 | (g * 17) << 8 | (b * 17), true};
      return true;
    }
    if (h.size() == 6) {
      out = Color{static_cast<uint32_t>(std::strtoul(h.c_str(), nullptr, 16)), true};
      return true;
    }
    return false;
  }
  if (s.rfind("rgb", 0) == 0) {
    const size_t open = s.find('('), close = s.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::string inside = s.substr(open + 1, close - open - 1);
    // Commas become blanks because words splits only at blanks; "rgb(1,2,3)" and "rgb(1 2 3)" thus
    // read the same.
    std::replace(inside.begin(), inside.end(), ',', ' ');
    std::vector<std::string> parts = words(inside);
    if (parts.size() < 3) return false;
    uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) {
      float v = 0;
      std::string_view unit;
      if (!parseNumber(parts[static_cast<size_t>(i)], v, unit)) return false;
      // A percentage is scaled to 255, so 100% gives 255 and 20% gives 51. The channels are then
      // clamped and shifted in, red ending up in the highest byte.
      if (unit == "%") v = v * 255.0f / 100.0f;
      rgb = rgb << 8 | static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    if (parts.size() >= 4) {
      float a = 1;
      std::string_view unit;
      // There is no partial transparency: a fourth value of zero or less gives the empty colour,
      // and one above zero is ignored.
      if (parseNumber(parts[3], a, unit) && a <= 0) {
        out = Color{};
        return true;
      }
    }
    out = Color{rgb, true};
    return true;
  }
  static const std::pair<const char*, uint32_t> named[] = {
      {"black", 0x000000},   {"white", 0xffffff},   {"red", 0xff0000},       {"green", 0x008000},
      {"blue", 0x0000ff},    {"gray", 0x808080},    {"grey", 0x808080},      {"silver", 0xc0c0c0},
      {"maroon", 0x800000},  {"navy", 0x000080},    {"yellow", 0xffff00},    {"orange", 0xffa500},
      {"purple", 0x800080},  {"teal", 0x008080},    {"olive", 0x808000},     {"lime", 0x00ff00},
      {"aqua", 0x00ffff},    {"fuchsia", 0xff00ff}, {"darkgray", 0xa9a9a9},  {"lightgray", 0xd3d3d3},
      {"lightgrey", 0xd3d3d3}, {"darkred", 0x8b0000}, {"darkgreen", 0x006400}, {"darkblue", 0x00008b},
      {"pink", 0xffc0cb},    {"brown", 0xa52a2a},   {"window", 0xffffff},    {"windowtext", 0x000000},
      {"threedface", 0xf0f0f0}, {"buttonface", 0xf0f0f0}, {"highlight", 0x0078d7}, {"highlighttext", 0xffffff},
      {"graytext", 0x6d6d6d}, {"infobackground", 0xffffe1}};
  for (const auto& [name, rgb] : named)
    if (s == name) {
      out = Color{rgb, true};
      return true;
    }
  return false;
}

// Keeps percentages and flexible lengths unresolved, as they need a base that is not known here.
// Empty text, "auto", "none", "inherit" and text without a number return a default Length.
Length parseLength(std::string_view raw, int fontSize) {
  const std::string s = lowerAscii(trim(raw));
  Length l;
  if (s.empty() || s == "auto" || s == "none" || s == "inherit") return l;
  if (s.back() == '*') {
    float v = 1;
    std::string_view unit;
    // "2*" has weight 2 and a lone "*" weight 1. The 1 is put back on failure because parseNumber
    // has then overwritten v.
    if (s.size() > 1 && !parseNumber(std::string_view(s).substr(0, s.size() - 1), v, unit)) v = 1;
    l.kind = Length::Flex;
    l.value = std::max(0.0f, v);
    return l;
  }
  float v = 0;
  std::string_view unit;
  if (!parseNumber(s, v, unit)) return l;
  if (unit == "%") {
    l.kind = Length::Pct;
    l.value = v;
    return l;
  }
  l.kind = Length::Px;
  // The text is parsed again for its unit; a number with an unknown unit becomes 0 pixels and not
  // a default Length.
  l.value = static_cast<float>(parsePixels(s, fontSize, 0));
  return l;
}

// fontSize is the base for em and ex, and the caller chooses whether that is the element's or the
// parent's. Percentages are not handled and give the fallback, like unknown units.
int parsePixels(std::string_view raw, int fontSize, int fallback) {
  const std::string s = lowerAscii(trim(raw));
  float v = 0;
  std::string_view unit;
  if (!parseNumber(s, v, unit)) return fallback;
  if (unit.empty() || unit == "px" || unit == "dip") return clampPx(v);
  // At 96 pixels to the inch and 72 points to the inch, a point is 4/3 pixel: 9pt gives 12. The
  // metric units below use the same 96.
  if (unit == "pt") return clampPx(v * 4.0f / 3.0f);
  if (unit == "em") return clampPx(v * static_cast<float>(fontSize));
  if (unit == "ex") return clampPx(v * static_cast<float>(fontSize) / 2.0f);
  if (unit == "mm") return clampPx(v * 96.0f / 25.4f);
  if (unit == "cm") return clampPx(v * 96.0f / 2.54f);
  if (unit == "in") return clampPx(v * 96.0f);
  return fallback;
}

// Lists the fields that sameGeometry ignores. A field belongs here only if changing it cannot move
// or resize anything; one left out merely counts as geometry.
void BoxStyle::copyPaint(const BoxStyle& from) {
  color = from.color;
  background = from.background;
  for (int i = 0; i < 4; ++i) borderColor[i] = from.borderColor[i];
  for (int i = 0; i < 4; ++i) borderStyle[i] = from.borderStyle[i];
  noOutline = from.noOutline;
  ellipsis = from.ellipsis;
  backgroundImage = from.backgroundImage;
  backgroundPlace = from.backgroundPlace;
  foregroundImage = from.foregroundImage;
  foregroundPlace = from.foregroundPlace;
}

// Gives a copy the other style's paint fields, so whatever still differs is geometry. New fields
// of BoxStyle are covered as far as its operator== compares them.
bool BoxStyle::sameGeometry(const BoxStyle& o) const {
  BoxStyle a = *this;
  a.copyPaint(o);
  return a == o;
}

// Builds a text from what resolveStyle reads of an element besides its tag, state, declarations
// and parent style. Elements alike in those need the same text to get the same style, so an
// attribute newly read in defaults, defaultDisplay or resolveStyle has to be added here too.
std::string styleInputs(const Element* e) {
  static constexpr std::string_view kRead[] = {"type", "size", "multiple", "href", "width", "height", "align", "valign"};
  std::string out;
  for (const Attr& a : e->attrs()) {
    bool read = false;
    for (std::string_view name : kRead) read = read || ieq(a.name, name);
    // For a popup the mere presence of an id decides the default background.
    if (!read && e->is("popup") && ieq(a.name, "id")) read = true;
    if (!read) continue;
    out += a.name;
    out += '=';
    out += a.value;
    // The zero byte ends each entry, so a value cannot run into the name that follows it.
    out += '\0';
  }
  // These two inputs come from around the element: defaults treats an li differently inside a
  // menu, and a cell can take its valign from the row. The \1 sets them apart from the attributes.
  if (e->is("li") && inMenu(e)) out += "\1menu";
  if ((e->is("td") || e->is("th")) && e->parent())
    if (const std::string* v = e->parent()->attr("valign")) out += "\1row=" + *v;
  return out;
}

BoxStyle resolveStyle(const Element* e, const BoxStyle* parent) {
  BoxStyle st;
  // Only these fields pass from parent to child; the rest start at BoxStyle's defaults. Underline
  // is cleared here because it passes on only under the condition below.
  if (parent) {
    st.color = parent->color;
    st.font = parent->font;
    st.font.underline = false;
    st.textAlign = parent->textAlign;
    st.nowrap = parent->nowrap;
    st.pre = parent->pre;
    st.invisible = parent->invisible;
    st.lineHeight = parent->lineHeight;
  }
  // Text nodes, and a null element, have no tag or declarations to apply and so end with the
  // inherited values alone.
  if (!e || e->isText()) return st;
  st.display = defaultDisplay(e);
  // An underlined parent underlines the inline elements in it but not blocks or inline-blocks. The
  // test uses the display of the tag, as declarations are applied only afterwards.
  if (parent && parent->font.underline && st.display == Display::Inline) st.font.underline = true;
  const Decls ua = defaults(e);
  applyLayer(st, ua, parent);
  applyLayer(st, e->style, parent);  // (behavior, which it holds too, sets nothing here)
  // Old-style attributes the pages still write.
  if (!e->style.count("width"))
    if (const std::string* w = e->attr("width")) st.width = parseLength(*w, st.font.size);
  if (!e->style.count("height"))
    if (const std::string* h = e->attr("height")) st.height = parseLength(*h, st.font.size);
  if (e->tag() == "td" || e->tag() == "th") {
    if (!e->style.count("text-align"))
      if (const std::string* a = e->attr("align")) st.textAlign = alignOf(*a, st.textAlign);
    // a row's valign holds for its cells that give none of their own
    const Element* row = e->parent();
    // Cells are centred vertically unless told otherwise: first the declaration counts, then the
    // cell's own valign, then the row's.
    if (!e->style.count("vertical-align")) {
      if (e->hasAttr("valign")) st.verticalAlign = alignOf(e->attrOr("valign"), Align::Center);
      else if (row && row->tag() == "tr" && row->hasAttr("valign")) st.verticalAlign = alignOf(row->attrOr("valign"), Align::Center);
      else st.verticalAlign = Align::Center;
    }
  }
  // Done after both layers and the attributes, since either can bring in a negative size. Only
  // pixel lengths are limited; a percentage has no pixel value yet.
  if (st.width.kind == Length::Px) st.width.value = std::max(0.0f, st.width.value);
  if (st.height.kind == Length::Px) st.height.value = std::max(0.0f, st.height.value);
  for (int i = 0; i < 4; ++i) st.border[i] = std::clamp(st.border[i], 0, 100);
  return st;
}

}  // namespace hl
