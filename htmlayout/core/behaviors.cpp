// Behaviors that style sheets attach by name: grid (sel-grid is the same
// engine grid, sortable-grid sorts by its header), tabs, expandable-list,
// collapsible-list and x-form.
#include <algorithm>
#include <map>

#include "controls.h"
#include "text.h"
#include "view.h"

namespace hl {

namespace {

View* viewOf(Element* e) { return e ? e->view() : nullptr; }

// ---- grid --------------------------------------------------------------------------------
// Rows are the table's tr children (no implicit tbody); the first fixedrows
// rows are the header.  The current data row carries STATE_CURRENT; a click,
// a key or method 257 makes a row current and posts TABLE_ROW_CLICK, which
// reaches the handlers after the code that caused it has returned.  A press
// on a header cell sends TABLE_HEADER_CLICK (he the cell, reason its column).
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

// A decimal number as written: sign, digits, optional fraction.
struct Decimal {
  bool negative = false;
  std::string whole, fraction;  // no leading (whole) or trailing (fraction) zeros
};

bool readDecimal(std::string_view text, Decimal& d) {
  const std::string t = trim(text);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  const size_t wholeStart = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  d.whole = t.substr(wholeStart, i - wholeStart);
  if (i < t.size() && t[i] == '.') {
    const size_t fracStart = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    d.fraction = t.substr(fracStart, i - fracStart);
  }
  if (i != t.size() || (d.whole.empty() && d.fraction.empty())) return false;
  d.whole.erase(0, d.whole.find_first_not_of('0') == std::string::npos ? d.whole.size() : d.whole.find_first_not_of('0'));
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
  if (d.whole.empty() && d.fraction.empty()) d.negative = false;  // -0 is 0
  return true;
}

int compareDigits(std::string_view a, std::string_view b) {  // both without leading zeros
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareDecimals(const Decimal& a, const Decimal& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int c = compareDigits(a.whole, b.whole);
  if (c == 0) {
    const int f = a.fraction.compare(b.fraction);
    c = f < 0 ? -1 : (f > 0 ? 1 : 0);
  }
  return a.negative ? -c : c;
}

char32_t foldCase(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;  // Cyrillic А-Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Ѐ-Џ, Ё among them
  return c;
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isWordChar(char32_t c) { return isDigit(c) || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c >= 0x80; }

// The digit run at s[i] when it stands alone, else 0 (its length otherwise).
size_t standaloneRun(const std::u32string& s, size_t i) {
  if (!isDigit(s[i]) || (i > 0 && isWordChar(s[i - 1]))) return 0;
  size_t e = i;
  while (e < s.size() && isDigit(s[e])) ++e;
  return e < s.size() && isWordChar(s[e]) ? 0 : e - i;
}

int compareTexts(const std::u32string& a, const std::u32string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t ra = standaloneRun(a, i), rb = standaloneRun(b, j);
    if (ra && rb) {
      auto digits = [](const std::u32string& s, size_t at, size_t n) {
        std::string out;
        for (size_t k = at; k < at + n; ++k)
          if (!out.empty() || s[k] != U'0') out += static_cast<char>(s[k]);
        return out;
      };
      if (const int c = compareDigits(digits(a, i, ra), digits(b, j, rb))) return c;
      i += ra;
      j += rb;
      continue;
    }
    const char32_t x = foldCase(a[i]), y = foldCase(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (a.size() - i == b.size() - j) return 0;
  return a.size() - i < b.size() - j ? -1 : 1;
}

int compareCells(const std::string& a, const std::string& b) {
  Decimal x, y;
  if (readDecimal(a, x) && readDecimal(b, y)) return compareDecimals(x, y);
  return compareTexts(toU32(a), toU32(b));
}

class GridBehavior : public BuiltinBehavior {
 public:
  explicit GridBehavior(bool sortable) : sortable_(sortable) {}

  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v) return false;
    if (group == HANDLE_MOUSE) {
      auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
      if (p->cmd != MOUSE_DOWN && p->cmd != MOUSE_DCLICK) return false;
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
        selectRow(he, row);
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
  static std::vector<Element*> headerRows(Element* table) {
    std::vector<Element*> rows = tableRows(table);
    rows.resize(std::min(fixedRows(table), rows.size()));
    return rows;
  }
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
    const std::string v = trim(cell->attrOr("colspan", "1"));
    size_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9' || n > 1000) break;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    return std::max<size_t>(n, 1);
  }
  static size_t columnOf(Element* row, Element* cell) {
    size_t column = 0;
    for (size_t i = 0; i < row->childCount() && row->child(i) != cell; ++i) column += span(row->child(i));
    return column;
  }
  static Element* cellAt(Element* row, size_t column) {
    size_t at = 0;
    for (size_t i = 0; i < row->childCount(); ++i) {
      Element* c = row->child(i);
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
      std::vector<std::pair<std::string, ElementRef>> keyed;
      std::vector<size_t> slots;
      std::map<const Element*, size_t> place;
      for (size_t i = 0; i < parent->nodes().size(); ++i) place[parent->nodes()[i]] = i;
      for (Element* r : rows) {
        if (r->parent() != parent) continue;
        Element* c = cellAt(r, column);
        keyed.emplace_back(c ? collapseSpace(c->innerText()) : std::string(), ElementRef(r));
        slots.push_back(place[r]);
      }
      std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int c = compareCells(a.first, b.first);
        return descending ? c > 0 : c < 0;
      });
      std::vector<Element*> order;
      for (const auto& k : keyed) order.push_back(k.second.get());
      parent->placeNodes(slots, order);
    }
    if (View* v = viewOf(table)) {
      // the rows only changed places: unless the styles follow the order,
      // the layout moves them without measuring them again
      if (v->orderMatters()) v->stylesChanged();
      for (Element* parent : parents) v->noteLayoutChange(parent);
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
