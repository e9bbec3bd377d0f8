// Behaviors that style sheets attach by name: grid (sel-grid is the same
// engine grid, sortable-grid sorts by its header), tabs, expandable-list,
// collapsible-list and x-form.
#include <algorithm>
#include <map>

#include "controls.h"
#include "htmlayout/core/text.h"
#include "view.h"

namespace hl {

namespace {

View* viewOf(Element* e) { return e ? e->view() : nullptr; }

// ---- grid --------------------------------------------------------------------------------
// Rows are the table's tr children (no implicit tbody); the first fixedrows
// rows are the header.  The current data row carries STATE_CURRENT; a click,
// a key or method 257 makes a row current and posts TABLE_ROW_CLICK, which
// reaches the handlers after the code that caused it has returned.  A right
// press makes its row current the same way (unless it is already), before
// the context menu opens; method 257 brings a row it makes current into
// view.  A window whose size changes keeps the current row in sight when it
// showed before (View::noteGrid).  A press on a header cell sends
// TABLE_HEADER_CLICK (he the cell, reason its column).
//
// The sortable grid then sorts the data rows by that column when nobody
// handled the header click: ascending, and descending when the column was
// already sorted ascending.  The sorted column's header cell carries the
// attribute sort="asc" or sort="desc" (the others lose it).  Cells compare
// as numbers when both are whole numbers, else as texts without case, where
// a run of digits that stands alone (not glued to letters) compares by value:
// 10.0.0.9 before 10.0.0.10, 5.0.7 before 5.0.10, MAC pairs as written.  Rows
// that compare equal keep their order; rows stay within their tbody; the
// current row stays current (no new row click).

// What a row sorts by, made once per row rather than once per comparison
// (a sort compares each row some log2(rows) times).  The texts of all the
// keys share one buffer: 2,000 rows make one allocation, not 2,000.  A
// text is kept in UTF-8 with its letters case folded; UTF-8 orders as the
// code points do, and its bytes of 0x80 and above are all parts of word
// characters, so the comparison can run over bytes.
struct SortKey {
  uint32_t at = 0, len = 0;  // the folded text
  // the text as a decimal number: sign, digits, optional fraction, without
  // leading (whole) or trailing (fraction) zeros
  bool number = false, negative = false;
  uint32_t wholeAt = 0, wholeLen = 0, fracAt = 0, fracLen = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text at [k.at, k.at + k.len) of all as a decimal number.
void readNumber(const std::string& all, SortKey& k) {
  const std::string_view t(all.data() + k.at, k.len);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  size_t whole = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  size_t wholeEnd = i, frac = i, fracEnd = i;
  if (i < t.size() && t[i] == '.') {
    frac = ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
    fracEnd = i;
  }
  if (i != t.size() || (whole == wholeEnd && frac == fracEnd)) return;
  while (whole < wholeEnd && t[whole] == '0') ++whole;
  while (fracEnd > frac && t[fracEnd - 1] == '0') --fracEnd;
  k.number = true;
  k.negative = negative && (whole < wholeEnd || frac < fracEnd);  // -0 is 0
  k.wholeAt = k.at + static_cast<uint32_t>(whole), k.wholeLen = static_cast<uint32_t>(wholeEnd - whole);
  k.fracAt = k.at + static_cast<uint32_t>(frac), k.fracLen = static_cast<uint32_t>(fracEnd - frac);
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int compareNumbers(const std::string& all, const SortKey& a, const SortKey& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  const std::string_view wa(all.data() + a.wholeAt, a.wholeLen), wb(all.data() + b.wholeAt, b.wholeLen);
  int c = wa.size() != wb.size() ? (wa.size() < wb.size() ? -1 : 1) : sign(wa.compare(wb));
  if (c == 0)
    c = sign(std::string_view(all.data() + a.fracAt, a.fracLen).compare(std::string_view(all.data() + b.fracAt, b.fracLen)));
  return a.negative ? -c : c;
}

uint32_t foldCase(uint32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;  // Cyrillic А-Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Ѐ-Џ, Ё among them
  return c;
}

bool isWordChar(unsigned char c) { return isDigit(static_cast<char>(c)) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }

// The digit run at s[i] when it stands alone (not glued to letters), else 0.
size_t standaloneRun(std::string_view s, size_t i) {
  if (!isDigit(s[i]) || (i > 0 && isWordChar(static_cast<unsigned char>(s[i - 1])))) return 0;
  size_t e = i;
  while (e < s.size() && isDigit(s[e])) ++e;
  return e < s.size() && isWordChar(static_cast<unsigned char>(s[e])) ? 0 : e - i;
}

// Two runs of digits by value (leading zeros aside).
int compareRuns(std::string_view a, std::string_view b) {
  while (!a.empty() && a[0] == '0') a.remove_prefix(1);
  while (!b.empty() && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

// Position by position: runs of digits that stand alone in both compare by
// value, anything else byte by byte.  What the two share is passed over
// whole (most keys differ early), and only where they first differ is it
// asked whether that lies in such runs, from their starts.
int compareTexts(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t from = i;
    while (i < a.size() && j < b.size() && a[i] == b[j]) ++i, ++j;
    if (i == a.size() || j == b.size()) break;
    size_t back = 0;  // the digits before the difference, the same in both
    while (i - back > from && isDigit(a[i - back - 1])) ++back;
    const size_t ra = standaloneRun(a, i - back), rb = standaloneRun(b, j - back);
    if (!ra || !rb) {
      const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
      return x < y ? -1 : 1;
    }
    if (const int c = compareRuns(a.substr(i - back, ra), b.substr(j - back, rb))) return c;
    i += ra - back;
    j += rb - back;
  }
  if (a.size() - i == b.size() - j) return 0;
  return a.size() - i < b.size() - j ? -1 : 1;
}

int compareKeys(const std::string& all, const SortKey& a, const SortKey& b) {
  if (a.number && b.number) return compareNumbers(all, a, b);
  return compareTexts(std::string_view(all.data() + a.at, a.len), std::string_view(all.data() + b.at, b.len));
}

void appendText(const Element* e, std::string& out) {
  if (e->isText()) {
    out += e->textValue();
    return;
  }
  for (const Element* c : e->nodes())
    if (!c->synthetic) appendText(c, out);
}

// The key of a cell's text with white space collapsed, its text appended to
// all; raw is a buffer kept from row to row.
SortKey makeKey(const Element* cell, std::string& raw, std::string& all) {
  raw.clear();
  if (cell) appendText(cell, raw);
  SortKey k;
  k.at = static_cast<uint32_t>(all.size());
  bool space = false, any = false;
  for (size_t i = 0; i < raw.size();) {
    const uint32_t c = nextCodePoint(raw, i);
    if (isSpace(c)) {
      space = any;
      continue;
    }
    if (space) all += ' ';
    space = false;
    any = true;
    appendUtf8(all, foldCase(c));
  }
  k.len = static_cast<uint32_t>(all.size() - k.at);
  readNumber(all, k);
  return k;
}

class GridBehavior : public BuiltinBehavior {
 public:
  explicit GridBehavior(bool sortable) : sortable_(sortable) {}

  // The window keeps the current row in sight when it is resized.
  void attached(Element* he) override {
    if (View* v = viewOf(he)) v->noteGrid(he, true);
  }
  void detached(Element* he) override {
    if (View* v = viewOf(he)) v->noteGrid(he, false);
  }

  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v) return false;
    if (group == HANDLE_MOUSE) {
      auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
      if (p->cmd != MOUSE_DOWN && p->cmd != MOUSE_DCLICK) return false;
      if (p->cmd == MOUSE_DOWN && (p->buttonState & PROP_MOUSE_BUTTON)) {
        // A right press makes its row current before the context menu
        // opens, so that the menu's commands act on that row.
        Element* row = rowOf(he, fromH(p->target));
        if (row && !isHeader(he, row) && !(row->state & STATE_CURRENT)) selectRow(he, row);
        return false;
      }
      if (!(p->buttonState & MAIN_MOUSE_BUTTON)) return false;
      Element* row = rowOf(he, fromH(p->target));
      if (!row) return false;
      if (isHeader(he, row)) {
        if (p->cmd == MOUSE_DOWN) headerClick(v, he, row, fromH(p->target));
        return false;
      }
      if (p->cmd == MOUSE_DOWN) selectRow(he, row);
      else v->postEvent(he, TABLE_ROW_DBL_CLICK, row, 0);
      return false;
    }
    if (group == HANDLE_KEY) {
      auto* p = static_cast<HL_KEY_PARAMS*>(params);
      if (p->cmd != KEY_DOWN || fromH(p->target) != he) return false;
      std::vector<Element*> rows = dataRows(he);
      if (rows.empty()) return false;
      Element* cur = currentRow(he);
      auto it = std::find(rows.begin(), rows.end(), cur);
      size_t i = it == rows.end() ? 0 : static_cast<size_t>(it - rows.begin());
      switch (p->keyCode) {
        case 0x26: if (cur && i > 0) --i; break;
        case 0x28: if (cur && i + 1 < rows.size()) ++i; break;
        case 0x24: i = 0; break;
        case 0x23: i = rows.size() - 1; break;
        case 0x21: i = cur ? i - std::min(i, pageRows(he, rows[i])) : 0; break;
        case 0x22: i = cur ? std::min(rows.size() - 1, i + pageRows(he, rows[i])) : 0; break;
        default: return false;
      }
      selectRow(he, rows[i]);
      return true;
    }
    if (group == HANDLE_METHOD_CALL) {
      auto* m = static_cast<HL_METHOD_PARAMS*>(params);
      if (m->methodID == GRID_SELECT_ROW) {
        auto* p = reinterpret_cast<HL_ELEMENT_METHOD_PARAMS*>(m);
        Element* row = fromH(p->element);
        if (!row || row->view() != v || rowOf(he, row) != row || isHeader(he, row)) return false;
        // The program moved the selection: the row comes into view, as a
        // list control shows the row its selection moves to.  The row that
        // is current already stays where the user scrolled it.
        const bool moves = !(row->state & STATE_CURRENT);
        selectRow(he, row);
        if (moves && row->view() == v) v->platform().showItem(*v, row);
        return true;
      }
      if (m->methodID == GRID_CURRENT_ROW) {
        reinterpret_cast<HL_ELEMENT_METHOD_PARAMS*>(m)->element = toH(currentRow(he));
        return true;
      }
    }
    return false;
  }

  // Page Up and Down move by the rows that show at once less one, so the
  // row at the edge stays in sight: the height of the box that scrolls the
  // table (or of the table) below its fixed rows, in rows like the current
  // one.  Before any layout, ten rows.
  static size_t pageRows(Element* table, Element* row) {
    const int rowH = row->box.bottom - row->box.top;
    Element* box = table;
    for (Element* e = table; e; e = e->parent()) {
      const auto o = e->style.find("overflow"), oy = e->style.find("overflow-y");
      const std::string v = oy != e->style.end() ? oy->second : o != e->style.end() ? o->second : "";
      if (v == "auto" || v == "scroll" || v == "scroll-indicator" || v == "hidden") {
        box = e;
        break;
      }
    }
    int height = box->box.bottom - box->box.top;
    for (Element* h : headerRows(table)) height -= h->box.bottom - h->box.top;
    if (rowH <= 0 || height <= 0) return 10;
    return static_cast<size_t>(std::max(1, height / rowH - 1));
  }

  static Element* currentRow(Element* table) {
    for (Element* r : dataRows(table))
      if (r->state & STATE_CURRENT) return r;
    return nullptr;
  }

 private:
  static std::vector<Element*> dataRows(Element* table) {
    std::vector<Element*> rows = tableRows(table);
    const size_t fixed = std::min(fixedRows(table), rows.size());
    rows.erase(rows.begin(), rows.begin() + static_cast<long>(fixed));
    return rows;
  }
  static std::vector<Element*> headerRows(Element* table) { return tableRows(table, fixedRows(table)); }
  static bool isHeader(Element* table, Element* row) {
    const std::vector<Element*> head = headerRows(table);
    return std::find(head.begin(), head.end(), row) != head.end();
  }
  // The row of this table that holds e (rows of nested tables do not count).
  static Element* rowOf(Element* table, Element* e) {
    for (; e && e != table; e = e->parent()) {
      if (e->tag() != "tr") continue;
      Element* p = e->parent();
      if (p == table) return e;
      if (p && (p->tag() == "thead" || p->tag() == "tbody" || p->tag() == "tfoot") && p->parent() == table) return e;
      return nullptr;
    }
    return nullptr;
  }
  static size_t span(const Element* cell) {
    const std::string* attr = cell->attr("colspan");
    if (!attr) return 1;
    const std::string v = trim(*attr);
    size_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9' || n > 1000) break;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    return std::max<size_t>(n, 1);
  }
  static size_t columnOf(Element* row, Element* cell) {
    size_t column = 0;
    for (Element* c : row->nodes()) {
      if (c == cell) break;
      if (!c->isText()) column += span(c);
    }
    return column;
  }
  static Element* cellAt(Element* row, size_t column) {
    size_t at = 0;
    for (Element* c : row->nodes()) {
      if (c->isText()) continue;
      at += span(c);
      if (column < at) return c;
    }
    return nullptr;
  }
  static void selectRow(Element* table, Element* row) {
    View* v = viewOf(table);
    for (Element* r : tableRows(table))
      if (r != row && (r->state & STATE_CURRENT)) View::setState(r, 0, STATE_CURRENT);
    View::setState(row, STATE_CURRENT, 0);
    if (v) v->postEvent(table, TABLE_ROW_CLICK, row, 0);
  }
  void headerClick(View* v, Element* table, Element* row, Element* target) {
    Element* cell = target;
    while (cell && cell != row && cell->parent() != row) cell = cell->parent();
    if (cell == row) cell = nullptr;
    ElementRef holdTable(table), holdCell(cell);
    const size_t column = cell ? columnOf(row, cell) : 0;
    const bool handled = v->sendEvent(table, TABLE_HEADER_CLICK, cell ? cell : row, column);
    if (sortable_ && cell && !handled && table->view() == v && cell->view() == v && rowOf(table, cell) &&
        isHeader(table, cell->parent()))
      sortBy(table, cell, columnOf(cell->parent(), cell));
  }
  static void sortBy(Element* table, Element* cell, size_t column) {
    static const std::string asc = "asc", desc = "desc";
    const bool descending = cell->attrOr("sort") == asc;
    for (Element* r : headerRows(table))
      for (size_t i = 0; i < r->childCount(); ++i)
        if (r->child(i) != cell && r->child(i)->hasAttr("sort")) View::setAttr(r->child(i), "sort", nullptr);
    View::setAttr(cell, "sort", descending ? &desc : &asc);
    // Each tbody (or the table itself) sorts its own rows in their places.
    std::vector<Element*> rows = dataRows(table);
    std::vector<Element*> parents;
    for (Element* r : rows)
      if (std::find(parents.begin(), parents.end(), r->parent()) == parents.end()) parents.push_back(r->parent());
    for (Element* parent : parents) {
      // the rows' places among the parent's nodes: rows come in document order
      std::vector<Element*> own;
      for (Element* r : rows)
        if (r->parent() == parent) own.push_back(r);
      std::vector<size_t> slots;
      for (size_t i = 0, j = 0; i < parent->nodes().size() && j < own.size(); ++i)
        if (parent->nodes()[i] == own[j]) slots.push_back(i), ++j;
      std::vector<SortKey> keys;
      keys.reserve(own.size());
      std::string raw, all;
      for (Element* r : own) keys.push_back(makeKey(cellAt(r, column), raw, all));
      std::vector<size_t> order(own.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compareKeys(all, keys[a], keys[b]);
        return descending ? c > 0 : c < 0;
      });
      std::vector<Element*> sorted;
      sorted.reserve(own.size());
      for (size_t i : order) sorted.push_back(own[i]);
      parent->placeNodes(slots, sorted);
    }
    if (View* v = viewOf(table)) {
      // the rows only changed places: unless the styles follow the order,
      // the layout moves them without measuring them again
      for (Element* parent : parents) v->childrenReordered(parent);
      v->invalidate(table);
    }
  }
  bool sortable_;
};

// ---- tabs ---------------------------------------------------------------------------------
// Strip items carry panel="name", panels carry name="name"; the shown pair
// has the attribute selected, STATE_CURRENT (item) and STATE_EXPANDED
// (panel).  A press on an item switches and sends ELEMENT_COLLAPSED (old
// item) and ELEMENT_EXPANDED (new item); ACTIVATE_CHILD with an item (he)
// switches back the same way.

class TabsBehavior : public BuiltinBehavior {
 public:
  void attached(Element* he) override {
    Element* first = nullptr;
    Element* chosen = nullptr;
    for (Element* item : items(he)) {
      if (!first) first = item;
      if (!chosen && item->hasAttr("selected")) chosen = item;
    }
    if (!chosen) chosen = first;
    if (chosen) show(he, chosen);
  }

  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v) return false;
    if (group == HANDLE_MOUSE) {
      auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
      if (p->cmd != MOUSE_DOWN || !(p->buttonState & MAIN_MOUSE_BUTTON)) return false;
      Element* item = itemOf(he, fromH(p->target));
      if (!item) return false;
      activate(he, item);
      return true;
    }
    if (group == HANDLE_BEHAVIOR_EVENT) {
      auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
      if (p->cmd != ACTIVATE_CHILD) return false;
      Element* item = itemOf(he, fromH(p->he));
      if (!item) return false;
      activate(he, item);
      return true;
    }
    return false;
  }

 private:
  static bool ownedBy(Element* tabs, Element* e) {
    for (Element* p = e->parent(); p; p = p->parent()) {
      if (p == tabs) return true;
      if (View::behavior<TabsBehavior>(p)) return false;  // an inner tabs element
    }
    return false;
  }
  static void collect(Element* tabs, Element* e, const char* attr, std::vector<Element*>& out) {
    for (Element* c : e->nodes()) {
      if (c->isText()) continue;
      if (c->hasAttr(attr) && ownedBy(tabs, c)) out.push_back(c);
      if (!View::behavior<TabsBehavior>(c)) collect(tabs, c, attr, out);
    }
  }
  static std::vector<Element*> items(Element* tabs) {
    std::vector<Element*> out;
    collect(tabs, tabs, "panel", out);
    return out;
  }
  static std::vector<Element*> panels(Element* tabs) {
    std::vector<Element*> out;
    collect(tabs, tabs, "name", out);
    return out;
  }
  static Element* itemOf(Element* tabs, Element* e) {
    for (Element* item : items(tabs))
      if (item->contains(e)) return item;
    return nullptr;
  }
  static Element* panelOf(Element* tabs, Element* item) {
    const std::string name = item->attrOr("panel");
    for (Element* p : panels(tabs))
      if (p->attrOr("name") == name) return p;
    return nullptr;
  }
  static void show(Element* tabs, Element* item) {
    static const std::string empty;
    for (Element* i : items(tabs)) {
      if (i == item) continue;
      if (i->hasAttr("selected")) View::setAttr(i, "selected", nullptr);
      View::setState(i, 0, STATE_CURRENT | STATE_EXPANDED);
    }
    if (!item->hasAttr("selected")) View::setAttr(item, "selected", &empty);
    View::setState(item, STATE_CURRENT | STATE_EXPANDED, 0);
    Element* shown = panelOf(tabs, item);
    for (Element* p : panels(tabs)) {
      if (p == shown) {
        if (!p->hasAttr("selected")) View::setAttr(p, "selected", &empty);
        View::setState(p, STATE_EXPANDED, STATE_COLLAPSED);
      } else {
        if (p->hasAttr("selected")) View::setAttr(p, "selected", nullptr);
        View::setState(p, STATE_COLLAPSED, STATE_EXPANDED);
      }
    }
  }
  void activate(Element* tabs, Element* item) {
    View* v = viewOf(tabs);
    Element* panel = panelOf(tabs, item);
    if (View::disabled(item) || (panel && View::disabled(panel))) return;
    ElementRef holdTabs(tabs), holdItem(item);
    ElementRef old;
    for (Element* i : items(tabs))
      if (i->state & STATE_CURRENT) old = ElementRef(i);
    if (old.get() == item) return;
    show(tabs, item);
    if (old && old->view() == v) v->sendEvent(old.get(), ELEMENT_COLLAPSED, old.get(), 0);
    if (item->view() == v && !v->dead()) v->sendEvent(item, ELEMENT_EXPANDED, item, 0);
  }
};

// ---- expandable and collapsible lists ----------------------------------------------------------
// Items are the element's children; a press on an item's first child (its
// caption) expands it.  An expandable list keeps exactly one item open, a
// collapsible list toggles each one.  <li default> starts open.

class ListBehavior : public BuiltinBehavior {
 public:
  explicit ListBehavior(bool accordion) : accordion_(accordion) {}

  void attached(Element* he) override {
    bool any = false;
    for (size_t i = 0; i < he->childCount(); ++i) {
      Element* item = he->child(i);
      const bool open = item->hasAttr("default") || (item->state & STATE_EXPANDED);
      if (open && (!accordion_ || !any)) {
        View::changeState(item, STATE_EXPANDED, STATE_COLLAPSED);
        any = true;
      } else {
        View::changeState(item, STATE_COLLAPSED, STATE_EXPANDED);
      }
    }
    if (accordion_ && !any && he->childCount()) {
      Element* item = he->child(0);
      View::changeState(item, STATE_EXPANDED, STATE_COLLAPSED);
    }
  }

  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v || group != HANDLE_MOUSE) return false;
    auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
    if (p->cmd != MOUSE_DOWN || !(p->buttonState & MAIN_MOUSE_BUTTON)) return false;
    Element* target = fromH(p->target);
    Element* item = target;
    while (item && item->parent() != he) item = item->parent();
    if (!item) return false;
    Element* caption = item->child(0);
    if (target != item && !(caption && caption->contains(target))) return false;
    ElementRef hold(he), holdItem(item);
    if (accordion_) {
      if (item->state & STATE_EXPANDED) return false;
      for (size_t i = 0; i < he->childCount(); ++i) {
        Element* other = he->child(i);
        if (other != item && (other->state & STATE_EXPANDED)) {
          View::setState(other, STATE_COLLAPSED, STATE_EXPANDED);
          v->sendEvent(other, ELEMENT_COLLAPSED, other, 0);
          if (item->view() != v) return true;
        }
      }
      View::setState(item, STATE_EXPANDED, STATE_COLLAPSED);
      v->sendEvent(item, ELEMENT_EXPANDED, item, 0);
      return true;
    }
    const bool open = !(item->state & STATE_EXPANDED);
    View::setState(item, open ? STATE_EXPANDED : STATE_COLLAPSED, open ? STATE_COLLAPSED : STATE_EXPANDED);
    v->sendEvent(item, open ? ELEMENT_EXPANDED : ELEMENT_COLLAPSED, item, 0);
    return true;
  }

 private:
  bool accordion_;
};

// ---- x-form ----------------------------------------------------------------------------------------
// A click on a [type=submit] element inside sends FORM_SUBMIT from the form;
// [type=reset] puts the controls inside back to their values in the markup
// (edit texts, check boxes, radio buttons, selects) and sends FORM_RESET.
// The button's own BUTTON_CLICK goes on unhandled, so that the window's
// handler still routes it by the button's id; keys are left alone (Enter
// and Esc belong to the dialog's handler).

class FormBehavior : public BuiltinBehavior {
 public:
  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v || group != HANDLE_BEHAVIOR_EVENT) return false;
    auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
    if (p->cmd != BUTTON_CLICK) return false;
    Element* button = fromH(p->heTarget);
    if (!button) return false;
    ElementRef hold(he), holdButton(button);
    const std::string type = lowerAscii(button->attrOr("type"));
    if (type == "submit") {
      v->sendEvent(he, FORM_SUBMIT, button, 0);
    } else if (type == "reset") {
      std::vector<ElementRef> all;
      collect(he, all);
      for (const ElementRef& e : all)
        if (e->view() == v) resetControl(e.get());
      if (he->view() == v) v->sendEvent(he, FORM_RESET, button, 0);
    }
    return false;
  }

 private:
  static void collect(Element* e, std::vector<ElementRef>& out) {
    for (Element* c : e->nodes()) {
      if (c->isText()) continue;
      out.emplace_back(c);
      collect(c, out);
    }
  }
};

}  // namespace

Element* gridCurrentRow(Element* table) { return GridBehavior::currentRow(table); }

HandlerPtr createBehaviorOfLists(const std::string& name) {
  if (name == "grid" || name == "sel-grid") return std::make_shared<GridBehavior>(false);
  if (name == "sortable-grid") return std::make_shared<GridBehavior>(true);
  if (name == "tabs") return std::make_shared<TabsBehavior>();
  if (name == "expandable-list") return std::make_shared<ListBehavior>(true);
  if (name == "collapsible-list") return std::make_shared<ListBehavior>(false);
  if (name == "x-form") return std::make_shared<FormBehavior>();
  return nullptr;
}

}  // namespace hl
