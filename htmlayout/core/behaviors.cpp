// Behaviors that style sheets attach by name: grid (sortable-grid and
// sel-grid are the same engine grid), tabs, expandable-list,
// collapsible-list and x-form.
#include <algorithm>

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
// reaches the handlers after the code that caused it has returned.

class GridBehavior : public BuiltinBehavior {
 public:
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
        if (p->cmd == MOUSE_DOWN) v->sendEvent(he, TABLE_HEADER_CLICK, row, 0);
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
  static bool isHeader(Element* table, Element* row) {
    std::vector<Element*> rows = tableRows(table);
    const size_t fixed = std::min(fixedRows(table), rows.size());
    return std::find(rows.begin(), rows.begin() + static_cast<long>(fixed), row) != rows.begin() + static_cast<long>(fixed);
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
  static void selectRow(Element* table, Element* row) {
    View* v = viewOf(table);
    for (Element* r : tableRows(table))
      if (r != row && (r->state & STATE_CURRENT)) View::setState(r, 0, STATE_CURRENT);
    View::setState(row, STATE_CURRENT, 0);
    if (v) v->postEvent(table, TABLE_ROW_CLICK, row, 0);
  }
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
        item->state = (item->state | STATE_EXPANDED) & ~STATE_COLLAPSED;
        any = true;
      } else {
        item->state = (item->state | STATE_COLLAPSED) & ~STATE_EXPANDED;
      }
    }
    if (accordion_ && !any && he->childCount()) {
      Element* item = he->child(0);
      item->state = (item->state | STATE_EXPANDED) & ~STATE_COLLAPSED;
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
// [type=reset] puts the edits back to their initial values and sends
// FORM_RESET.

class FormBehavior : public BuiltinBehavior {
 public:
  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v || group != HANDLE_BEHAVIOR_EVENT) return false;
    auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
    if (p->cmd != BUTTON_CLICK) return false;
    Element* button = fromH(p->heTarget);
    if (!button) return false;
    const std::string type = lowerAscii(button->attrOr("type"));
    if (type == "submit") {
      v->sendEvent(he, FORM_SUBMIT, button, 0);
      return true;
    }
    if (type == "reset") {
      SelectorList edits;
      edits.parse("input, textarea, plaintext");
      for (Element* e : selectAll(he, edits))
        if (e->tag() == "input" && dynamic_cast<EditData*>(e->control.get())) View::setValue(e, e->attrOr("value"));
      v->sendEvent(he, FORM_RESET, button, 0);
      return true;
    }
    return false;
  }
};

}  // namespace

Element* gridCurrentRow(Element* table) { return GridBehavior::currentRow(table); }

HandlerPtr createBehaviorOfLists(const std::string& name) {
  if (name == "grid" || name == "sortable-grid" || name == "sel-grid") return std::make_shared<GridBehavior>();
  if (name == "tabs") return std::make_shared<TabsBehavior>();
  if (name == "expandable-list") return std::make_shared<ListBehavior>(true);
  if (name == "collapsible-list") return std::make_shared<ListBehavior>(false);
  if (name == "x-form") return std::make_shared<FormBehavior>();
  return nullptr;
}

}  // namespace hl
