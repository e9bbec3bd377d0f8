// The engine's test interface: drives a view as a user would (find, click,
// type, keys, paste, choose in a select, context menus, drag and drop,
// scroll bars), runs the posted events until none is left, and writes the
// document as canonical text with the element states.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "view.h"

namespace hl {

class Driver {
 public:
  explicit Driver(View* v) : v_(v) {}
  View* view() const { return v_; }

  Element* find(std::string_view selector) const;  // first match in the document
  std::vector<Element*> findAll(std::string_view selector) const;

  // Each returns false when the element cannot take the input (missing,
  // detached or disabled), true when the input was given.
  bool click(Element* e);
  bool doubleClick(Element* e);
  bool rightClick(Element* e);  // opens the context menu the style names
  bool type(Element* e, std::string_view utf8);   // focus, then one KEY_CHAR per UTF-16 unit
  bool paste(Element* e, std::string_view utf8);  // clipboard, focus, Ctrl+V
  bool key(uint32_t virtualKey, uint32_t altState = 0);  // KEY_DOWN, KEY_CHAR where the key types one, KEY_UP
  bool choose(Element* select, std::string_view optionText);  // opens the select and clicks the option
  bool contextMenu(Element* e) { return rightClick(e); }
  bool pickMenuItem(Element* item);  // an item of a shown menu
  bool pickMenuItem(std::string_view selector) { return pickMenuItem(find(selector)); }
  // True when a drop target took the element (its handler or the engine's
  // move); false when the drop was refused.
  bool dragDrop(Element* source, Element* target);
  bool scroll(Element* scrollbar, uint32_t cmd, int32_t pos = 0);
  size_t pump();  // posted events until the queue is empty

  std::string dump() const;  // the whole document

 private:
  View* v_;
};

// One element per line, indented by two blanks per level: tag, attributes
// as written, then the states as :name, edit values as value="..."; texts
// as "..." with white space collapsed (blank texts, style and script left
// out).  Elements made by the engine (a select's caption) are marked *.
std::string dumpTree(const Element* e);

}  // namespace hl
