// The engine's built-in controls and behaviors: buttons, check boxes, radio
// buttons, menu buttons, single-line and multi-line edits, drop-down selects
// with their caption, list widgets, menus, hyperlinks, scroll bars; and the
// behaviors that style sheets name: grid (also as sortable-grid and
// sel-grid), tabs, expandable-list, collapsible-list and x-form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dom.h"

namespace hl {

class View;

// Text of an edit control, its caret and selection (character positions)
// and its undo history.
struct EditData : ControlData {
  std::u32string text;
  std::string initial;  // the value from the markup: an x-form's reset goes back to it
  size_t caret = 0, anchor = 0;
  std::vector<std::u32string> undo;
  std::vector<unsigned short> lastGet;  // keeps GET_TEXT_VALUE's text alive
  // Page Up and Down in a multi-line edit: the lines that show at once less
  // one (the window keeps it in step with the layout).
  size_t pageLines = 10;
  std::string value() const;
  void setValue(std::string_view utf8);
};

struct ScrollbarData : ControlData {
  int32_t value = 0, minValue = 0, maxValue = 100, pageValue = 10, stepValue = 1;
};

struct BuiltinBehavior : Handler {};

class ScrollbarBehavior : public BuiltinBehavior {
 public:
  bool handle(Element* he, uint32_t group, void* params) override;
  void attached(Element* he) override;
  // A user scroll: SCROLL event from the bar (pos for SCROLL_POS); when no
  // handler takes it the bar moves itself.
  bool scroll(Element* he, uint32_t cmd, int32_t pos);
};

// The filter attribute of edits: characters, ranges "a~z", "~~" for '~'.
class CharFilter {
 public:
  explicit CharFilter(std::string_view spec);
  bool allows(char32_t c) const;
  bool empty() const { return ranges_.empty(); }

 private:
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

// Options of a select or list (option children, also inside optgroup).
std::vector<Element*> options(Element* select);
Element* currentOption(Element* select);

// Rows of a table (its tr children, also inside thead/tbody/tfoot) and the
// number of fixed header rows (attribute fixedrows); at most limit rows.
std::vector<Element*> tableRows(Element* table, size_t limit = SIZE_MAX);
size_t fixedRows(Element* table);
// The current data row of a grid (a table with the grid behavior), or null.
Element* gridCurrentRow(Element* table);

// A user's choice in a select or list (events as for a click on the option).
bool chooseOption(Element* select, Element* option);
// A click on an item of a shown menu: MENU_ITEM_CLICK with the menu's owner,
// the item's edit command when nobody handled it, then the menus close.
bool activateMenuItem(View* v, Element* item);
// An edit command ("behavior:edit:cut", "richtext:paste"...) on an edit.
void editCommand(Element* owner, const std::string& command);

// Where the keys go while popup is the innermost shown popup: a menu's
// current item, else the menu itself; null for popups that are not menus
// (a drop-down select's list leaves its keys with the focus).
Element* menuKeyTarget(Element* popup);

// The tooltip of an element: the popup whose id the element (or its nearest
// ancestor with the attribute) names in titleid; null when none.  The window
// layer shows it after the pointer rested on the element.
Element* tooltipPopup(Element* e);

// Puts a control back to its value in the markup (edit text, checked state,
// the option marked selected); no events.  False for other elements.
bool resetControl(Element* e);

}  // namespace hl
