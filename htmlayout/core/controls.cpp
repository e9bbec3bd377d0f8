/*
 * Implements the behaviors of buttons, edits, selects, menus, hyperlinks and scroll bars, plus
 * helpers that list options and table rows and filter typed characters. createBuiltinBehavior maps
 * a behavior name to a handler object; events of an element then reach its handle(), which changes
 * state bits and reports through the View. An edit or scroll bar keeps its data in he->control,
 * which attached() must fill first, while selects and menus record the choice in the state bits of
 * their option and li elements. Sending an event can take the element out of its view, so several
 * paths hold it with an ElementRef and compare he->view() with the earlier view before they go on.
 */
#include "controls.h"

#include <algorithm>

#include "htmlayout/core/text.h"
#include "view.h"

namespace hl {

// ---- helpers -----------------------------------------------------------------------

std::vector<Element*> options(Element* select) {
  // Options come in document order, from the select itself and one level down inside optgroup; a
  // deeper option is not listed. A null select gives an empty list.
  std::vector<Element*> out;
  if (!select) return out;
  for (Element* c : select->nodes()) {
    if (c->isText() || c->synthetic) continue;
    if (c->tag() == "option") out.push_back(c);
    else if (c->tag() == "optgroup")
      for (Element* g : c->nodes())
        if (!g->isText() && g->tag() == "option") out.push_back(g);
  }
  return out;
}

// Returns the first option in document order that carries STATE_CURRENT, or null when none does or
// when select is null.
Element* currentOption(Element* select) {
  for (Element* o : options(select))
    if (o->state & STATE_CURRENT) return o;
  return nullptr;
}

// Collects direct rows and those one level down in a table section, so the rows of a table nested
// in a cell stay out. The limit is tested in both loops because one section alone may hold more
// rows than are wanted.
std::vector<Element*> tableRows(Element* table, size_t limit) {
  std::vector<Element*> out;
  if (!table) return out;
  for (Element* c : table->nodes()) {
    if (out.size() >= limit) break;
    if (c->isText()) continue;
    if (c->is("tr")) out.push_back(c);
    else if (c->is("thead") || c->is("tbody") || c->is("tfoot"))
      for (Element* r : c->nodes())
        if (!r->isText() && r->is("tr") && out.size() < limit) out.push_back(r);
  }
  return out;
}

// Reads the leading digits of the attribute: "2px" gives 2, a missing or non-numeric value gives
// 0.
size_t fixedRows(Element* table) {
  const std::string v = table ? table->attrOr("fixedrows") : std::string();
  size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<size_t>(c - '0');
    // Stopping here keeps n from overflowing on a long digit string, but does not cap it at 1000:
    // "99999" stops at 9999.
    if (n > 1000) break;
  }
  return n;
}

// The option of select that holds e, or null.
static Element* optionOf(Element* select, Element* e) {
  // Climbs from e towards select and accepts an option that is a child or grandchild of it, the
  // depth that options() lists. A press on an element inside an option therefore still finds that
  // option, and e == select gives null.
  for (; e && e != select; e = e->parent())
    if (e->tag() == "option" && (e->parent() == select || (e->parent() && e->parent()->parent() == select)))
      return e;
  return nullptr;
}

// True when e lies inside a shown popup that is itself inside owner.
static bool insideOwnPopup(Element* owner, Element* e) {
  // The walk stops before owner, so a popup state on owner itself does not count, while one on e
  // does.
  for (; e && e != owner; e = e->parent())
    if (e->state & STATE_POPUP) return true;
  return false;
}

// The text is held as UTF-32, so caret, anchor and maxlength count code points; UTF-8 is made on
// the way out.
std::string EditData::value() const { return fromU32(text); }

// CR LF (and a lone CR) is one line end: texts that Windows code hands in
// must not show a stray glyph or count a character more.
void EditData::setValue(std::string_view utf8) {
  text.clear();
  const std::u32string raw = toU32(utf8);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == U'\r') {
      text += U'\n';
      // Skips the LF of a pair: "a", CR, LF, "b" becomes three characters, while two CRs in a row
      // still give two line ends.
      if (i + 1 < raw.size() && raw[i + 1] == U'\n') ++i;
    } else {
      text += raw[i];
    }
  }
  // The old offsets may lie past the end of the new text, so both go to its end, which also leaves
  // nothing selected.
  caret = anchor = text.size();
}

// ---- filters --------------------------------------------------------------------------

CharFilter::CharFilter(std::string_view spec) {
  // Splits the spec into inclusive ranges. "0~9a~f~~" gives 0 to 9, a to f, and the tilde. In
  // "a~~" the third character is a tilde, so "a" stands alone and the tilde pair is read next.
  const std::u32string s = toU32(spec);
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == U'~' && i + 1 < s.size() && s[i + 1] == U'~') {  // "~~": the tilde itself
      ranges_.emplace_back(U'~', U'~');
      i += 2;
    } else if (i + 2 < s.size() && s[i + 1] == U'~' && s[i + 2] != U'~') {  // "a~z"
      char32_t a = s[i], b = s[i + 2];
      // A range written backwards, such as "9~0", is accepted; allows() needs the lower end first.
      if (a > b) std::swap(a, b);
      ranges_.emplace_back(a, b);
      i += 3;
    } else {
      ranges_.emplace_back(s[i], s[i]);
      ++i;
    }
  }
}

// With no ranges this refuses everything, so insert() asks empty() first and treats a missing
// filter as no restriction.
bool CharFilter::allows(char32_t c) const {
  for (const auto& r : ranges_)
    if (c >= r.first && c <= r.second) return true;
  return false;
}

namespace {

View* viewOf(Element* e) { return e ? e->view() : nullptr; }

// ---- buttons ---------------------------------------------------------------------------

class ButtonBehavior : public BuiltinBehavior {
 public:
  // Mouse, keyboard and DO_CLICK all end in click(), which the derived classes override. The mouse
  // branch returns false even after a click, whereas Space and DO_CLICK are reported as handled.
  bool handle(Element* he, uint32_t group, void* params) override {
    if (group == HANDLE_MOUSE) {
      auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
      // The menu of a menu button is a child of the button, so its mouse events can arrive here
      // too. Without this test, choosing an item would also press the button.
      if (insideOwnPopup(he, fromH(p->target))) return false;
      if (p->cmd == MOUSE_DOWN && (p->buttonState & MAIN_MOUSE_BUTTON)) {
        // The pressed bit remembers where the press began: a release counts as a click only if the
        // bit is still set, so a press begun elsewhere and released here does nothing.
        View::changeState(he, STATE_PRESSED, 0);
      } else if (p->cmd == MOUSE_UP && (p->buttonState & MAIN_MOUSE_BUTTON) && (he->state & STATE_PRESSED)) {
        // Cleared before click(), so that code run by the click event already sees the button
        // released.
        View::changeState(he, 0, STATE_PRESSED);
        click(he);
      }
      return false;
    }
    if (group == HANDLE_KEY) {
      auto* p = static_cast<HL_KEY_PARAMS*>(params);
      // The target must be the button itself; a space typed into a child element is not a click.
      if (p->cmd == KEY_DOWN && p->keyCode == 0x20 && fromH(p->target) == he) {
        click(he);
        return true;
      }
      return false;
    }
    if (group == HANDLE_METHOD_CALL) {
      auto* m = static_cast<HL_METHOD_PARAMS*>(params);
      if (m->methodID == DO_CLICK) {
        click(he);
        return true;
      }
    }
    return false;
  }

 protected:
  virtual void click(Element* he) {
    if (View* v = viewOf(he)) v->sendEvent(he, BUTTON_CLICK, he, 0);
  }
};

class CheckboxBehavior : public ButtonBehavior {
 protected:
  // The state is flipped before either event goes out, so handlers read the new value.
  // BUTTON_STATE_CHANGED comes first, and BUTTON_CLICK is dropped if a handler of the first event
  // took the element out of this view.
  void click(Element* he) override {
    View* v = viewOf(he);
    if (!v) return;
    ElementRef hold(he);
    const bool on = !(he->state & STATE_CHECKED);
    View::setState(he, on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED);
    v->sendEvent(he, BUTTON_STATE_CHANGED, he, 0);
    if (he->view() == v) v->sendEvent(he, BUTTON_CLICK, he, 0);
  }
};

class RadioBehavior : public ButtonBehavior {
 protected:
  void click(Element* he) override {
    View* v = viewOf(he);
    if (!v) return;
    ElementRef hold(he);
    // Clicking a radio that is already checked changes nothing and sends no BUTTON_STATE_CHANGED,
    // but BUTTON_CLICK still follows.
    if (!(he->state & STATE_CHECKED)) {
      const std::string name = he->attrOr("name");
      // A group is formed by equal names inside the nearest enclosing form, or in the whole tree
      // when there is no form. Equal names in two forms therefore do not affect each other, and
      // radios without a name count as one group.
      Element* scope = he->root();
      for (Element* p = he->parent(); p; p = p->parent())
        if (p->tag() == "form") {
          scope = p;
          break;
        }
      SelectorList all;
      all.parse("[type=radio]");
      // The others are cleared before this one is checked, so that the group does not hold two
      // checked radios in between. They lose their mark without a BUTTON_STATE_CHANGED of their
      // own from here.
      for (Element* r : selectAll(scope, all))
        if (r != he && r->attrOr("name") == name) View::setState(r, 0, STATE_CHECKED);
      View::setState(he, STATE_CHECKED, 0);
      v->sendEvent(he, BUTTON_STATE_CHANGED, he, 0);
    }
    if (he->view() == v) v->sendEvent(he, BUTTON_CLICK, he, 0);
  }
};

class MenuButtonBehavior : public ButtonBehavior {
 protected:
  // Replaces the plain click: the first direct child that is a menu or popup is opened, or closed
  // if it is already open. No BUTTON_CLICK is sent, and without such a child the click has no
  // effect.
  void click(Element* he) override {
    View* v = viewOf(he);
    if (!v) return;
    Element* menu = nullptr;
    for (Element* c : he->nodes())
      if (!c->isText() && (c->tag() == "menu" || c->tag() == "popup")) {
        menu = c;
        break;
      }
    if (!menu) return;
    if (v->popupOpen(menu)) v->closePopup(menu, true);
    else v->showPopup(menu, he, true);
  }
};

// ---- edits ------------------------------------------------------------------------------

size_t attrNumber(const Element* e, std::string_view name) {
  // Reads leading digits after trimming, so " 12px" gives 12. A missing or non-numeric attribute
  // gives 0, which insert() takes as no limit, and the stop past a million keeps n from
  // overflowing.
  const std::string* v = e->attr(name);
  if (!v) return 0;
  size_t n = 0;
  for (char c : trim(*v)) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<size_t>(c - '0');
    if (n > 1000000) break;
  }
  return n;
}

// Serves one-line, password and multi-line edits. The object holds the two mode flags and half of
// a surrogate pair; text, selection and undo history are in the EditData of the element. User
// changes go through insert(), erase(), cut() and undo(), each of which saves or restores a whole
// text and finishes in changed().
class EditBehavior : public BuiltinBehavior {
 public:
  EditBehavior(bool multiline, bool password) : multiline_(multiline), password_(password) {}

  void attached(Element* he) override {
    // Data that is already there is kept, so attaching again does not throw away what the user
    // typed.
    if (!dynamic_cast<EditData*>(he->control.get())) {
      auto d = std::make_unique<EditData>();
      if (he->tag() == "input") {
        d->setValue(he->attrOr("value"));
      } else {
        d->setValue(he->innerText());
      }
      // Taken back through value() rather than from the markup, so it has the normalized line
      // ends; resetControl() restores this text.
      d->initial = d->value();
      he->control = std::move(d);
    }
    if (he->tag() != "input") {  // the text lives in the control from now on
      // The text nodes are gathered first because takeNode() changes the list being walked; the
      // references keep them alive until they are removed.
      std::vector<ElementRef> texts;
      for (Element* c : he->nodes())
        if (c->isText()) texts.emplace_back(c);
      for (const ElementRef& t : texts) he->takeNode(t.get());
    }
    // The editing code tests the state bit, not the attribute, so the attribute has to be turned
    // into the bit here.
    if (he->hasAttr("readonly")) View::changeState(he, STATE_READONLY, 0);
  }

  bool handle(Element* he, uint32_t group, void* params) override {
    auto* d = dynamic_cast<EditData*>(he->control.get());
    if (!d) return false;
    if (group == HANDLE_METHOD_CALL) return method(he, *d, static_cast<HL_METHOD_PARAMS*>(params));
    if (group != HANDLE_KEY) return false;
    auto* p = static_cast<HL_KEY_PARAMS*>(params);
    // Keys meant for another element that pass through here are left alone.
    if (fromH(p->target) != he) return false;
    ElementRef hold(he);
    // Copied before key() runs, because they are compared with the new offsets afterwards.
    const size_t caret = d->caret, anchor = d->anchor;
    const bool handled = key(he, d, p);
    // a caret or selection that moved without a change of the text is
    // painted again too (and a multi-line text scrolls to the caret)
    auto* now = dynamic_cast<EditData*>(he->control.get());
    // The control data is fetched again because a handler of the change event may have replaced or
    // dropped it. Only when it is still the same object may d be read.
    if (now == d && (d->caret != caret || d->anchor != anchor))
      if (View* v = viewOf(he)) v->invalidate(he);
    return handled;
  }

  // KEY_CHAR brings text and KEY_DOWN brings commands, so one keystroke may come through twice.
  // Returning true means the key is used up; false lets it go on to others.
  bool key(Element* he, EditData* d, HL_KEY_PARAMS* p) {
    const bool readOnly = (he->state & STATE_READONLY) != 0;
    const bool ctrl = (p->altState & CONTROL_KEY_PRESSED) != 0;
    const bool shift = (p->altState & SHIFT_KEY_PRESSED) != 0;
    if (p->cmd == KEY_CHAR) {
      char32_t c = p->keyCode;
      // A character beyond 0xFFFF arrives as two KEY_CHAR events. The first half is stored and
      // reported as handled, and nothing is inserted yet.
      if (c >= 0xD800 && c <= 0xDBFF) {
        pendingHigh_ = c;
        return true;
      }
      // Joins the halves: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (c >= 0xDC00 && c <= 0xDFFF && pendingHigh_) c = 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (c - 0xDC00);
      // Whatever came, the stored half is used or void now, so it cannot join with a later
      // character.
      pendingHigh_ = 0;
      if (c == 13 && multiline_) c = U'\n';
      // Enter in a one-line edit, Esc and Tab return false and stay available to others. A line
      // feed passes this test even in a one-line edit and is dropped later by insert().
      if (c < 32 && c != U'\n') return c != 13 && c != 27 && c != 9;  // control characters: swallowed
      // Ctrl with a letter is a command, not text. Ctrl together with Alt is let through because
      // many keyboard layouts report AltGr that way, and it types real characters.
      if (ctrl && !(p->altState & ALT_KEY_PRESSED)) return true;
      if (!readOnly) insert(he, *d, std::u32string(1, c), EDIT_BY_TYPING);
      return true;
    }
    if (p->cmd != KEY_DOWN) return false;
    const uint32_t k = p->keyCode;
    // No read-only test is needed for these: cut(), insert() and undo() make it themselves, and
    // selecting or copying is allowed in a read-only text.
    if (ctrl && !shift) {
      switch (k) {
        case 'A': selectAll(*d); return true;
        case 'C':
        case 0x2D: copy(he, *d); return true;
        case 'X': cut(he, *d); return true;
        case 'V': paste(he, *d); return true;
        case 'Z': undo(he, *d); return true;
        default: break;
      }
    }
    if (shift && !ctrl && k == 0x2D) {
      paste(he, *d);
      return true;
    }
    if (shift && !ctrl && k == 0x2E) {
      cut(he, *d);
      return true;
    }
    switch (k) {
      case 0x08:
        // erase() does not look at the read-only state, so its callers must. The key counts as
        // handled either way.
        if (!readOnly) erase(he, *d, false);
        return true;
      case 0x2E:
        if (!readOnly) erase(he, *d, true);
        return true;
      // The offset is unsigned: subtracting at 0 would wrap to a huge number, which move() would
      // then clamp to the end of the text.
      case 0x25: move(*d, d->caret ? d->caret - 1 : 0, shift); return true;
      case 0x27: move(*d, std::min(d->text.size(), d->caret + 1), shift); return true;
      case 0x24: move(*d, multiline_ ? lineStart(*d, d->caret) : 0, shift); return true;
      case 0x23: move(*d, multiline_ ? lineEnd(*d, d->caret) : d->text.size(), shift); return true;
      case 0x26:
      case 0x28:
        // In a one-line edit the key has no meaning, so it is passed on.
        if (!multiline_) return false;
        move(*d, verticalMove(*d, k == 0x28), shift);
        return true;
      case 0x21:
      case 0x22: {
        if (!multiline_) return false;
        const size_t from = d->caret;
        // verticalMove() starts from d->caret, so the caret itself has to be stepped line by line.
        // With pageLines at 0 the key still moves by one line.
        for (size_t n = 0; n < std::max<size_t>(1, d->pageLines); ++n) d->caret = verticalMove(*d, k == 0x22);
        const size_t to = d->caret;
        d->caret = from;
        move(*d, to, shift);
        return true;
      }
      // Only claims the key in a multi-line edit; the line end itself is inserted when the
      // matching KEY_CHAR arrives.
      case 0x0D: return multiline_;
      default: return false;
    }
  }

  // The common path of typing and pasting: cleans the input, cuts it to the room left, then
  // replaces the selection with it. Returns false, with text and selection untouched, when the
  // edit is read-only or nothing is left to insert.
  bool insert(Element* he, EditData& d, const std::u32string& raw, uint64_t reason) {
    if (he->state & STATE_READONLY) return false;
    CharFilter filter(he->attrOr("filter"));
    std::u32string clean;
    for (char32_t c : raw) {
      // Pasted CR LF pairs thus leave a single line feed.
      if (c == U'\r') continue;
      if (c == U'\n' && !multiline_) continue;
      if (c < 32 && c != U'\n' && c != U'\t') continue;
      // The line end is exempt, so a filter on a multi-line edit does not have to name it.
      if (c != U'\n' && !filter.empty() && !filter.allows(c)) continue;
      clean += c;
    }
    const size_t a = std::min(d.caret, d.anchor), b = std::max(d.caret, d.anchor);
    if (const size_t maxLength = attrNumber(he, "maxlength")) {
      // The selected part is about to go, so its length is free again. With maxlength 10, nine
      // characters and three of them selected, six are kept and four may come in. A text already
      // over the limit gives room 0 instead of wrapping below zero.
      const size_t kept = d.text.size() - (b - a);
      const size_t room = maxLength > kept ? maxLength - kept : 0;
      if (clean.size() > room) clean.resize(room);
    }
    if (clean.empty()) return false;  // nothing accepted: the text and its selection stay
    // The whole text is saved, before it changes; undo() puts back such a copy.
    d.undo.push_back(d.text);
    d.text.replace(a, b - a, clean);
    d.caret = d.anchor = a + clean.size();
    changed(he, reason);
    return true;
  }

  // Removes the selection, or with none the one character after or before the caret. At the end or
  // start of the text nothing changes, so there is neither an undo entry nor an event.
  void erase(Element* he, EditData& d, bool forward) {
    size_t a = std::min(d.caret, d.anchor), b = std::max(d.caret, d.anchor);
    if (a == b) {
      if (forward && b < d.text.size()) ++b;
      else if (!forward && a > 0) --a;
    }
    if (a == b) return;
    d.undo.push_back(d.text);
    d.text.erase(a, b - a);
    d.caret = d.anchor = a;
    changed(he, EDIT_BY_DELETE);
  }

  void selectAll(EditData& d) {
    d.anchor = 0;
    d.caret = d.text.size();
  }
  void copy(Element* he, EditData& d) {
    const size_t a = std::min(d.caret, d.anchor), b = std::max(d.caret, d.anchor);
    // A password never reaches the clipboard from here, and an empty selection leaves the
    // clipboard as it was.
    if (a == b || password_) return;
    if (View* v = viewOf(he)) v->platform().setClipboardText(fromU32(d.text.substr(a, b - a)));
  }
  void cut(Element* he, EditData& d) {
    // Tested before copy(): that call refuses a password silently, and the text would then be
    // deleted without having been copied.
    if (password_ || (he->state & STATE_READONLY) || d.caret == d.anchor) return;
    copy(he, d);
    d.undo.push_back(d.text);
    const size_t a = std::min(d.caret, d.anchor), b = std::max(d.caret, d.anchor);
    d.text.erase(a, b - a);
    d.caret = d.anchor = a;
    changed(he, EDIT_BY_CUT);
  }
  void paste(Element* he, EditData& d) {
    View* v = viewOf(he);
    if (!v) return;
    // Going through insert() applies the read-only state, filter and maxlength to pasted text as
    // well.
    insert(he, d, toU32(v->platform().clipboardText()), EDIT_BY_PASTE);
  }
  // Goes back one whole saved text and puts the caret at its end. The text replaced here is not
  // kept, so there is no redo.
  void undo(Element* he, EditData& d) {
    if (d.undo.empty() || (he->state & STATE_READONLY)) return;
    d.text = d.undo.back();
    d.undo.pop_back();
    d.caret = d.anchor = d.text.size();
    changed(he, EDIT_BY_UNDO);
  }
  // Runs a command by name. The names are compared in lower case, which editCommand() provides; an
  // unknown name is ignored.
  void command(Element* he, const std::string& name) {
    auto* d = dynamic_cast<EditData*>(he->control.get());
    if (!d) return;
    if (name == "undo") undo(he, *d);
    else if (name == "cut") cut(he, *d);
    else if (name == "copy") copy(he, *d);
    else if (name == "paste") paste(he, *d);
    else if (name == "selectall") selectAll(*d);
  }

 private:
  // Moving with extend leaves the anchor where it is, so the selection runs between anchor and
  // caret; without it the two coincide and nothing is selected.
  static void move(EditData& d, size_t to, bool extend) {
    d.caret = std::min(to, d.text.size());
    if (!extend) d.anchor = d.caret;
  }
  // Gives the offset just after the previous line feed, or 0 on the first line.
  static size_t lineStart(const EditData& d, size_t at) {
    while (at > 0 && d.text[at - 1] != U'\n') --at;
    return at;
  }
  // Gives the offset of the next line feed itself, or the text size on the last line.
  static size_t lineEnd(const EditData& d, size_t at) {
    while (at < d.text.size() && d.text[at] != U'\n') ++at;
    return at;
  }
  // Keeps the column but not past the end of the target line. In "abcd", "xy", "z" on three lines,
  // down from offset 4 has column 4, the next line runs from 5 to 7, and the result is 7. Going up
  // from 7, column 2, gives 2. Down on the last line goes to the end of the text, up on the first
  // line to 0.
  static size_t verticalMove(const EditData& d, bool down) {
    const size_t start = lineStart(d, d.caret), column = d.caret - start;
    if (down) {
      const size_t end = lineEnd(d, d.caret);
      if (end >= d.text.size()) return d.text.size();
      const size_t next = end + 1;
      return std::min(next + column, lineEnd(d, next));
    }
    if (start == 0) return 0;
    const size_t prev = lineStart(d, start - 1);
    return std::min(prev + column, start - 1);
  }
  // Runs after the text and caret are updated, so a handler reads the new text. Callers make it
  // their last step, since the event may cause the edit's data to be dropped.
  void changed(Element* he, uint64_t reason) {
    if (View* v = viewOf(he)) {
      v->invalidate(he);
      v->sendEvent(he, EDIT_VALUE_CHANGED, he, reason);
    }
  }
  bool method(Element* he, EditData& d, HL_METHOD_PARAMS* m) {
    switch (m->methodID) {
      case GET_TEXT_VALUE: {
        // methodID selects the larger structure that the caller really passed; all method
        // structures are reached through a pointer to HL_METHOD_PARAMS.
        auto* p = reinterpret_cast<HL_TEXT_VALUE_PARAMS*>(m);
        // The buffer belongs to the control, so the returned pointer outlives this call, but the
        // next GET_TEXT_VALUE on the same edit overwrites it. The length is taken before the
        // closing zero is added and does not count it.
        d.lastGet = utf8ToUtf16(d.value());
        p->length = static_cast<uint32_t>(d.lastGet.size());
        d.lastGet.push_back(0);
        p->text = d.lastGet.data();
        return true;
      }
      case SET_TEXT_VALUE: {
        auto* p = reinterpret_cast<HL_TEXT_VALUE_PARAMS*>(m);
        // A text set by the program sends no EDIT_VALUE_CHANGED and is not stopped by the
        // read-only state.
        d.setValue(utf16ToUtf8(p->text, p->length));
        return true;
      }
      case TEXT_EDIT_GET_SELECTION: {
        auto* p = reinterpret_cast<HL_TEXT_SELECTION_PARAMS*>(m);
        p->selectionStart = static_cast<uint32_t>(std::min(d.caret, d.anchor));
        p->selectionEnd = static_cast<uint32_t>(std::max(d.caret, d.anchor));
        return true;
      }
      case TEXT_EDIT_SET_SELECTION: {
        auto* p = reinterpret_cast<HL_TEXT_SELECTION_PARAMS*>(m);
        // Offsets past the end are clamped. The start becomes the anchor and the end the caret, so
        // a caller may pass them in reverse to have the caret in front; reading them back gives
        // the smaller one first.
        d.anchor = std::min<size_t>(p->selectionStart, d.text.size());
        d.caret = std::min<size_t>(p->selectionEnd, d.text.size());
        return true;
      }
      case TEXT_EDIT_REPLACE_SELECTION: {
        auto* p = reinterpret_cast<HL_TEXT_VALUE_PARAMS*>(m);
        const size_t a = std::min(d.caret, d.anchor), b = std::max(d.caret, d.anchor);
        const std::u32string s = toU32(utf16ToUtf8(p->text, p->length));
        // Unlike insert(), this applies neither filter, maxlength nor read-only state, and it
        // sends no event.
        d.text.replace(a, b - a, s);
        d.caret = d.anchor = a + s.size();
        return true;
      }
      default: (void)he; return false;
    }
  }
  bool multiline_, password_;
  // The first half of a surrogate pair between two KEY_CHAR events; 0 means that none is waiting.
  char32_t pendingHigh_ = 0;
};

// ---- selects and lists ---------------------------------------------------------------------

class SelectBehavior : public BuiltinBehavior {
 public:
  explicit SelectBehavior(bool dropdown) : dropdown_(dropdown) {}

  // A drop-down shows its choice in a caption element added as first child. It is marked synthetic
  // so that options() passes over it, and looking for it first prevents a second one on a new
  // attach.
  void attached(Element* he) override {
    if (dropdown_ && !caption(he)) {
      ElementRef cap(Element::makeElement("caption"));
      cap->synthetic = true;
      View::insert(he, 0, cap.get());
    }
    contentChanged(he);
  }

  // Options came or went (a fragment, a deletion): one option stays
  // current, the first with the current state, else the first marked
  // selected in the markup, else (drop-down) the first; the caption follows.
  void contentChanged(Element* he) override {
    const std::vector<Element*> all = options(he);
    Element* current = nullptr;
    // Where one choice is allowed, a check mark also counts as the choice. In a list with multiple
    // choice check marks are independent, so only the current state does.
    const uint32_t chosen = single(he) ? uint32_t(STATE_CURRENT | STATE_CHECKED) : uint32_t(STATE_CURRENT);
    for (Element* o : all)
      if (!current && (o->state & chosen)) current = o;
    for (Element* o : all)
      if (!current && o->hasAttr("selected")) current = o;
    if (!current && dropdown_ && !all.empty()) current = all.front();
    for (Element* o : all)
      if (o != current) View::changeState(o, 0, cleared(he));
    if (current) View::changeState(current, mark(), 0);
    updateCaption(he);
  }

  void childStateChanged(Element* owner, Element* child, uint32_t oldState) override {
    // Changes of other descendants, and of options that belong to another select, are ignored.
    if (child->tag() != "option" || optionOf(owner, child) != child) return;
    // In a one-choice list the program's check mark chooses the option as
    // well (a drive list marks its first drive checked, then reads :current).
    if (!dropdown_ && single(owner) && (child->state & STATE_CHECKED) && !(oldState & STATE_CHECKED))
      View::changeState(child, STATE_CURRENT, 0);
    // Acts when the option has a marking state now and had none of those it now has before. In a
    // drop-down, going from nothing to checked takes the marks off the others; going from current
    // to current and checked does nothing, as the option was already chosen.
    if ((child->state & mark()) && !(oldState & mark() & child->state)) {
      for (Element* o : options(owner))
        if (o != child) View::changeState(o, 0, cleared(owner));
      // A drop-down's choice carries both bits, so whichever one the program set, the other is
      // added.
      if (dropdown_) View::changeState(child, mark(), 0);
    }
    updateCaption(owner);
  }

  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v) return false;
    if (group == HANDLE_MOUSE) {
      auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
      if (p->cmd == MOUSE_DOWN && (p->buttonState & PROP_MOUSE_BUTTON) && !dropdown_) {
        // A list's right press chooses its option before the context menu
        // opens, so that the menu's commands act on that option.
        Element* opt = optionOf(he, fromH(p->target));
        if (opt && !View::disabled(opt)) choose(he, opt);
        return false;
      }
      if (p->cmd != MOUSE_DOWN || !(p->buttonState & MAIN_MOUSE_BUTTON)) return false;
      Element* opt = optionOf(he, fromH(p->target));
      // The press is used up without effect, so a disabled option neither gets chosen nor closes
      // the open list.
      if (opt && View::disabled(opt)) return true;
      if (!dropdown_) {
        if (opt) choose(he, opt);
        return opt != nullptr;
      }
      // With the list open, a press on an option chooses it, and choose() also closes the list; a
      // press anywhere else in the select closes it without a new choice.
      if (v->popupOpen(he)) {
        if (opt) choose(he, opt);
        else v->closePopup(he, true);
      } else {
        v->showPopup(he, he, true);
      }
      return true;
    }
    if (group == HANDLE_KEY) {
      auto* p = static_cast<HL_KEY_PARAMS*>(params);
      if (p->cmd != KEY_DOWN || fromH(p->target) != he) return false;
      const uint32_t k = p->keyCode;
      if (k == 0x26 || k == 0x28 || k == 0x24 || k == 0x23 || k == 0x21 || k == 0x22) {  // arrows, Home, End, pages
        // Disabled options are left out, so the keys step over them.
        std::vector<Element*> all;
        for (Element* o : options(he))
          if (!View::disabled(o)) all.push_back(o);
        if (all.empty()) return true;
        Element* cur = currentOption(he);
        auto it = std::find(all.begin(), all.end(), cur);
        // With no current option, or a disabled one, the index starts at 0 and the arrows do not
        // step, so that the first Down picks the first option instead of the second. End still
        // goes to the last.
        size_t i = it == all.end() ? 0 : static_cast<size_t>(it - all.begin());
        if (k == 0x24) i = 0;
        if (k == 0x23) i = all.size() - 1;
        if (it != all.end() && k == 0x28 && i + 1 < all.size()) ++i;
        if (it != all.end() && k == 0x26 && i > 0) --i;
        if (k == 0x21 || k == 0x22) {
          // by what shows at once less one (ten before any layout)
          const int optH = all[i]->box.bottom - all[i]->box.top, h = he->box.bottom - he->box.top;
          // A list 200 high with options 20 high moves by 200 / 20 - 1 = 9, which keeps one old
          // option in sight. The lower bound of 1 makes the key work in a very low list.
          const size_t page = optH > 0 && h > 0 ? static_cast<size_t>(std::max(1, h / optH - 1)) : 10;
          if (it == all.end()) i = 0;
          else if (k == 0x21) i -= std::min(i, page);
          else i = std::min(all.size() - 1, i + page);
        }
        // At either end the index stays the same, and then no selection event is sent.
        if (all[i] != cur) select(he, all[i]);
        return true;
      }
      // The arrow keys have already made the choice, so these keys just close the open list. With
      // the list closed they are not handled here.
      if (dropdown_ && (k == 0x0D || k == 0x20) && v->popupOpen(he)) {
        v->closePopup(he, true);
        return true;
      }
    }
    return false;
  }

  // A user's choice: the option becomes current, the selection event goes
  // out, and a drop-down list closes (POPUP_DISMISSED follows).
  void choose(Element* he, Element* opt) {
    View* v = viewOf(he);
    if (!v) return;
    ElementRef hold(he), holdOpt(opt);
    // Choosing the option that is already current sends no event, yet the drop-down below still
    // closes.
    if (!(opt->state & STATE_CURRENT)) select(he, opt);
    if (dropdown_ && he->view() == v && v->popupOpen(he)) v->closePopup(he, true);
  }

  // Back to the option marked selected in the markup (drop-down: else the
  // first); no events.
  void reset(Element* he) {
    const std::vector<Element*> all = options(he);
    Element* initial = nullptr;
    for (Element* o : all)
      if (!initial && o->hasAttr("selected")) initial = o;
    if (!initial && dropdown_ && !all.empty()) initial = all.front();
    for (Element* o : all) View::changeState(o, 0, cleared(he));
    if (initial) View::changeState(initial, mark(), 0);
    updateCaption(he);
    if (View* v = viewOf(he)) v->invalidate(he);
  }

 private:
  // The states of the chosen option, and those that the others lose.
  uint32_t mark() const { return dropdown_ ? uint32_t(STATE_CURRENT | STATE_CHECKED) : uint32_t(STATE_CURRENT); }
  // In a list with multiple choice the other options lose the current state but keep their check
  // marks.
  uint32_t cleared(Element* he) const { return single(he) ? uint32_t(STATE_CURRENT | STATE_CHECKED) : mark(); }
  bool single(Element* he) const { return dropdown_ || !he->hasAttr("multiple"); }
  // The option is marked before the event goes out, so a handler finds it through currentOption().
  void select(Element* he, Element* opt) {
    View* v = viewOf(he);
    View::setState(opt, mark(), 0);
    if (v && he->view() == v) v->sendEvent(he, SELECT_SELECTION_CHANGED, opt, 0);
  }
  static Element* caption(Element* he) {
    for (Element* c : he->nodes())
      if (c->synthetic && c->tag() == "caption") return c;
    return nullptr;
  }
  // A plain list has no caption and leaves at once. When the text is the same, the node is not
  // rebuilt and nothing is painted again.
  void updateCaption(Element* he) {
    Element* cap = caption(he);
    if (!cap) return;
    Element* cur = currentOption(he);
    const std::string text = cur ? collapseSpace(cur->innerText()) : std::string();
    if (cap->innerText() == text) return;
    while (!cap->nodes().empty()) cap->takeNode(cap->nodes().back());
    if (!text.empty()) cap->appendNode(Element::makeText(text));
    if (View* v = viewOf(he)) v->invalidate(cap);
  }
  bool dropdown_;
};

// ---- menus ------------------------------------------------------------------------------------

// A shown menu: a click on an item (or Enter on the item made current with
// the arrow keys) sends MENU_ITEM_CLICK with the element that owns the menu,
// an item with a submenu opens it, an item holding a control (the check
// boxes of a column menu) clicks the control and leaves the menu open.

class MenuBehavior : public BuiltinBehavior {
 public:
  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    // Without the popup state the menu is not shown, and its events are not menu input.
    if (!v || !(he->state & STATE_POPUP)) return false;
    if (group == HANDLE_KEY) return key(v, he, static_cast<HL_KEY_PARAMS*>(params));
    if (group != HANDLE_MOUSE) return false;
    auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
    // An item acts on release, so a press in the menu alone does not choose anything.
    if (p->cmd != MOUSE_UP) return false;
    Element* target = fromH(p->target);
    Element* item = nullptr;
    for (Element* e = target; e && e != he; e = e->parent()) {
      if (e->tag() == "menu" || e->tag() == "popup") return false;  // a submenu's own business
      if (e->tag() == "button" || e->tag() == "input") return false; // its control acts
      if (e->tag() == "li") {
        item = e;
        break;
      }
    }
    if (!item) return false;
    if (Element* sub = submenu(item)) {
      v->showPopup(sub, item, true);
      return true;
    }
    activate(v, item);
    return true;
  }

  static void activate(View* v, Element* item) {
    // Handlers of the click event may remove the item, its owner or the whole view; these three
    // keep them usable until the end of the function.
    ViewKeep keep(v);
    ElementRef hold(item);
    // Read before the event, because a handler may close the menu and the owner could then no
    // longer be asked for.
    ElementRef owner(v->rootPopupOwner());
    const bool handled = v->sendEvent(item, MENU_ITEM_CLICK, owner.get(), 0);
    // The built-in edit command runs only if no handler took the click and the owner is still in
    // this view.
    if (!handled && owner && owner->view() == v) {
      const std::string cmd = item->attrOr("command");
      if (!cmd.empty()) editCommand(owner.get(), cmd);
    }
    if (!v->dead()) v->closePopups(true);
  }

  // The items of a menu: its li elements that are not inside a submenu.
  static void items(Element* e, std::vector<Element*>& out) {
    for (Element* c : e->nodes()) {
      // Goes through wrapper elements but stops at a nested menu, and does not look inside an li
      // once it is found, so items come in document order.
      if (c->isText() || c->tag() == "menu" || c->tag() == "popup") continue;
      if (c->tag() == "li") out.push_back(c);
      else items(c, out);
    }
  }

 private:
  static Element* submenu(Element* item) {
    for (Element* c : item->nodes())
      if (!c->isText() && c->tag() == "menu") return c;
    return nullptr;
  }
  // The first control of an item (a check box of a column menu).
  static Element* control(Element* e) {
    for (Element* c : e->nodes()) {
      if (c->isText() || c->tag() == "menu" || c->tag() == "popup") continue;
      if (c->tag() == "button" || c->tag() == "input") return c;
      if (Element* inner = control(c)) return inner;
    }
    return nullptr;
  }
  // The items that the keys can stop at; items() also gives disabled and hidden ones.
  static std::vector<Element*> usable(Element* menu) {
    std::vector<Element*> all, out;
    items(menu, all);
    for (Element* i : all)
      if (!View::disabled(i) && View::shown(i)) out.push_back(i);
    return out;
  }
  static void makeCurrent(Element* menu, Element* item) {
    std::vector<Element*> all;
    // Uses the full list rather than usable(), so that an item which was disabled or hidden while
    // current loses the state too. A null item just clears the mark.
    items(menu, all);
    for (Element* i : all)
      if (i != item && (i->state & STATE_CURRENT)) View::setState(i, 0, STATE_CURRENT);
    if (item) View::setState(item, STATE_CURRENT, 0);
  }
  static void openSubmenu(View* v, Element* item, Element* sub) {
    v->showPopup(sub, item, true);
    // Makes the first usable item current so that the arrow keys go on inside the submenu; opening
    // by mouse skips this step.
    std::vector<Element*> first = usable(sub);
    makeCurrent(sub, first.empty() ? nullptr : first.front());
  }

  // Up, Down, Home and End move the current item (round the ends), Enter or
  // Space act on it, Right opens its submenu, Left closes a submenu.  Esc is
  // the view's (it closes the innermost popup).
  bool key(View* v, Element* he, HL_KEY_PARAMS* p) {
    if (p->cmd != KEY_DOWN) return false;
    Element* target = fromH(p->target);
    Element* innermost = target;
    while (innermost && innermost->tag() != "menu" && innermost->tag() != "popup") innermost = innermost->parent();
    if (innermost != he) return false;  // a submenu's key passing by
    const std::vector<Element*> list = usable(he);
    // The current item is sought among all items, since it may have become disabled and would then
    // be missing from list.
    std::vector<Element*> all;
    items(he, all);
    Element* cur = nullptr;
    for (Element* i : all)
      if (i->state & STATE_CURRENT) cur = i;
    const uint32_t k = p->keyCode;
    switch (k) {
      case 0x26:
      case 0x28:
      case 0x24:
      case 0x23: {
        if (list.empty()) return true;
        const size_t n = list.size();
        auto it = std::find(list.begin(), list.end(), cur);
        // With no usable current item, Up and End start at the last item, Down and Home at the
        // first.
        size_t i = k == 0x26 || k == 0x23 ? n - 1 : 0;
        if (it != list.end() && (k == 0x26 || k == 0x28)) {
          const size_t at = static_cast<size_t>(it - list.begin());
          // Wraps round: with three items, Up from 0 gives (0 + 2) % 3 = 2 and Down from 2 gives
          // 0. Adding n - 1 avoids subtracting from an unsigned zero.
          i = k == 0x28 ? (at + 1) % n : (at + n - 1) % n;
        }
        makeCurrent(he, list[i]);
        return true;
      }
      case 0x0D:
      case 0x20:
      case 0x27: {
        // The key is used up even when there is nothing to act on, so it does not leave the open
        // menu.
        if (!cur || View::disabled(cur)) return true;
        if (Element* sub = submenu(cur)) {
          openSubmenu(v, cur, sub);
          return true;
        }
        if (k == 0x27) return true;
        if (Element* c = control(cur)) {
          HL_METHOD_PARAMS click{DO_CLICK};
          // A control that takes DO_CLICK keeps the menu open. If it is disabled or does not
          // answer, the item is activated like a plain one.
          if (!View::disabled(c) && v->callMethod(c, &click)) return true;
        }
        activate(v, cur);
        return true;
      }
      case 0x25: {
        Element* owner = v->popupOwner(he);
        // Only a submenu, whose owner is an li in an open popup, is closed; in the outermost menu
        // the key does nothing but still counts as handled.
        if (owner && owner->tag() == "li" && v->inOpenPopup(owner)) v->closePopup(he, true);
        return true;
      }
      default: return false;
    }
  }
};

// ---- hyperlinks ---------------------------------------------------------------------------------

class HyperlinkBehavior : public BuiltinBehavior {
 public:
  bool handle(Element* he, uint32_t group, void* params) override {
    View* v = viewOf(he);
    if (!v || group != HANDLE_MOUSE) return false;
    auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
    if (p->cmd == MOUSE_DOWN && (p->buttonState & MAIN_MOUSE_BUTTON)) {
      View::changeState(he, STATE_PRESSED, 0);
    } else if (p->cmd == MOUSE_UP && (p->buttonState & MAIN_MOUSE_BUTTON) && (he->state & STATE_PRESSED)) {
      ElementRef hold(he);
      View::changeState(he, 0, STATE_PRESSED);
      // A handler that returns true takes over the link, so it is neither marked visited nor
      // loaded. The same holds if the link has left this view.
      if (v->sendEvent(he, HYPERLINK_CLICK, he, 0) || he->view() != v) return true;
      View::changeState(he, STATE_VISITED, 0);
      U16 uri = utf8ToUtf16(he->attrOr("href"));
      // The request carries a bare pointer, so the string needs its closing zero, and the buffer
      // lives until notify() has returned.
      uri.push_back(0);
      HL_NM_LOAD_DATA nm{};
      nm.hdr.code = HLN_LOAD_DATA;
      nm.uri = uri.data();
      nm.dataType = HLRT_DATA_HTML;
      nm.principal = toH(he);
      v->notify(&nm.hdr);
      return true;
    }
    return false;
  }
};

}  // namespace

// ---- scroll bars ---------------------------------------------------------------------------------

void ScrollbarBehavior::attached(Element* he) {
  // Existing data is kept, so attaching again does not move the bar back to its markup value.
  if (dynamic_cast<ScrollbarData*>(he->control.get())) return;
  auto d = std::make_unique<ScrollbarData>();
  auto num = [&](const char* name, int32_t fallback) {
    const std::string* s = he->attr(name);
    if (!s) return fallback;
    // std::stol throws for text that is not a number and for one out of range; both give the
    // fallback.
    try {
      return static_cast<int32_t>(std::stol(*s));
    } catch (...) {
      return fallback;
    }
  };
  d->minValue = num("min", 0);
  d->maxValue = num("max", 100);
  d->pageValue = num("page", 10);
  d->stepValue = num("step", 1);
  // std::clamp needs its lower bound not to exceed the upper one. With min 50 and max 10 the upper
  // bound becomes 50, and so does the value.
  d->value = std::clamp(num("value", d->minValue), d->minValue, std::max(d->minValue, d->maxValue));
  he->control = std::move(d);
}

bool ScrollbarBehavior::handle(Element* he, uint32_t group, void* params) {
  auto* d = dynamic_cast<ScrollbarData*>(he->control.get());
  if (!d || group != HANDLE_METHOD_CALL) return false;
  auto* m = static_cast<HL_METHOD_PARAMS*>(params);
  auto* p = reinterpret_cast<HL_SCROLLBAR_VALUE_PARAMS*>(m);
  if (m->methodID == SCROLL_BAR_GET_VALUE) {
    p->value = d->value;
    p->minValue = d->minValue;
    p->maxValue = d->maxValue;
    p->pageValue = d->pageValue;
    p->stepValue = d->stepValue;
    return true;
  }
  if (m->methodID == SCROLL_BAR_SET_VALUE) {
    d->minValue = p->minValue;
    // The range is put in order before the value is clamped into it below. The page may be 0, but
    // the step is at least 1 so that stepping moves. No scroll event is sent.
    d->maxValue = std::max(p->minValue, p->maxValue);
    d->pageValue = std::max(0, p->pageValue);
    d->stepValue = std::max(1, p->stepValue);
    d->value = std::clamp(p->value, d->minValue, d->maxValue);
    if (View* v = he->view()) v->invalidate(he);
    return true;
  }
  return false;
}

// Works out the new position, offers it to handlers, and stores it only if none handled it. A
// handler that returns true is thus in charge of the position and can set it with
// SCROLL_BAR_SET_VALUE. An unknown command returns false without an event.
bool ScrollbarBehavior::scroll(Element* he, uint32_t cmd, int32_t pos) {
  auto* d = dynamic_cast<ScrollbarData*>(he->control.get());
  View* v = he->view();
  if (!d || !v) return false;
  // Computed in 64 bits, so adding a step near the 32-bit limit cannot overflow before the clamp.
  // From 95 with page 10 and maximum 100, a page forward gives 105 and ends at 100.
  int64_t target = d->value;
  switch (cmd) {
    case SCROLL_HOME: target = d->minValue; break;
    case SCROLL_END: target = d->maxValue; break;
    case SCROLL_STEP_PLUS: target += d->stepValue; break;
    case SCROLL_STEP_MINUS: target -= d->stepValue; break;
    case SCROLL_PAGE_PLUS: target += d->pageValue; break;
    case SCROLL_PAGE_MINUS: target -= d->pageValue; break;
    case SCROLL_POS: target = pos; break;
    default: return false;
  }
  const int32_t value = static_cast<int32_t>(std::clamp<int64_t>(target, d->minValue, d->maxValue));
  ElementRef hold(he);
  HL_SCROLL_PARAMS p{};
  p.cmd = cmd;
  p.pos = value;
  p.target = toH(he);
  p.vertical = he->attrOr("type") != "hscrollbar";
  const bool handled = v->dispatch(he, HANDLE_SCROLL, &p);
  if (!handled && he->view() == v) {
    // Fetched again because the handlers may have replaced or removed the data.
    if (auto* again = dynamic_cast<ScrollbarData*>(he->control.get())) again->value = value;
  }
  return handled;
}

// Accepts two prefixes, in any letter case, and passes the rest on: "behavior:edit:Copy" loses 14
// characters and runs copy. Other commands, and owners without a live edit behavior, are ignored.
void editCommand(Element* owner, const std::string& command) {
  std::string name;
  if (istartsWith(command, "behavior:edit:")) name = command.substr(14);
  else if (istartsWith(command, "richtext:")) name = command.substr(9);
  else return;
  for (auto& h : owner->handlers)
    if (auto* e = dynamic_cast<EditBehavior*>(h.get()); e && h->alive) {
      // The command may send events that detach the handler, so it is kept alive here. Returning
      // right after it also avoids walking a handler list that may have changed.
      HandlerPtr keep = h;
      e->command(owner, lowerAscii(name));
      return;
    }
}

// Test and window-layer entry points that need the built-in classes.
bool chooseOption(Element* select, Element* option) {
  // Acts on the first live select behavior just as a user's choice would, events and closing of
  // the list included. False means that the element has none.
  for (auto& h : select->handlers)
    if (auto* s = dynamic_cast<SelectBehavior*>(h.get()); s && h->alive) {
      HandlerPtr keep = h;
      s->choose(select, option);
      return true;
    }
  return false;
}

// Keys go to the current item, or to the menu itself when none is current; in both cases the menu
// is the nearest one above the target, which its key handling requires. Null means that the popup
// is not a menu.
Element* menuKeyTarget(Element* popup) {
  if (!popup || !View::behavior<MenuBehavior>(popup)) return nullptr;
  std::vector<Element*> all;
  MenuBehavior::items(popup, all);
  for (Element* i : all)
    if (i->state & STATE_CURRENT) return i;
  return popup;
}

namespace {
// Searches depth first and returns the first popup element with this exact id; e itself is not
// tested.
Element* findPopupById(Element* e, const std::string& id) {
  for (Element* c : e->nodes()) {
    if (c->isText()) continue;
    if (c->tag() == "popup" && c->attrOr("id") == id) return c;
    if (Element* inner = findPopupById(c, id)) return inner;
  }
  return nullptr;
}
}  // namespace

Element* tooltipPopup(Element* e) {
  // The nearest element with a titleid decides, going upwards from e. An empty titleid ends the
  // search with null, so an inner element can switch off the tooltip of an outer one.
  for (; e && !e->isText(); e = e->parent()) {
    const std::string* id = e->attr("titleid");
    if (!id) continue;
    return id->empty() ? nullptr : findPopupById(e->root(), *id);
  }
  return nullptr;
}

bool resetControl(Element* e) {
  if (!e || e->isText()) return false;
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) {
    ed->setValue(ed->initial);
    // The saved texts come from before the reset, so undo must not bring them back.
    ed->undo.clear();
    if (View* v = e->view()) v->invalidate(e);
    return true;
  }
  for (auto& h : e->handlers) {
    if (!h->alive) continue;
    if (h->name == "checkbox" || h->name == "radio") {
      // The checked attribute holds the state from the markup, while the user's changes are in the
      // state bit alone.
      const bool on = e->hasAttr("checked");
      View::setState(e, on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED);
      return true;
    }
    if (auto* s = dynamic_cast<SelectBehavior*>(h.get())) {
      HandlerPtr keep = h;
      s->reset(e);
      return true;
    }
  }
  return false;
}

// Makes the checks that activate() leaves out: the item must be enabled, in this view and inside
// an open popup. False means that nothing was sent.
bool activateMenuItem(View* v, Element* item) {
  if (!v || !item || item->view() != v || View::disabled(item) || !v->inOpenPopup(item)) return false;
  MenuBehavior::activate(v, item);
  return true;
}

HandlerPtr createBehaviorOfLists(const std::string& name);  // behaviors.cpp

// Names match in any letter case, and several may share a class that differs in its flags. Both
// scroll bar names give the same object, since the direction is read from the type attribute when
// scrolling. Names not matched here are left to createBehaviorOfLists().
HandlerPtr createBuiltinBehavior(const std::string& raw) {
  const std::string name = lowerAscii(raw);
  if (name == "button") return std::make_shared<ButtonBehavior>();
  if (name == "checkbox") return std::make_shared<CheckboxBehavior>();
  if (name == "radio") return std::make_shared<RadioBehavior>();
  if (name == "menu-button") return std::make_shared<MenuButtonBehavior>();
  if (name == "edit") return std::make_shared<EditBehavior>(false, false);
  if (name == "password") return std::make_shared<EditBehavior>(false, true);
  if (name == "plaintext" || name == "textarea") return std::make_shared<EditBehavior>(true, false);
  if (name == "dropdown-select") return std::make_shared<SelectBehavior>(true);
  if (name == "select-list" || name == "select") return std::make_shared<SelectBehavior>(false);
  if (name == "vscrollbar" || name == "hscrollbar") return std::make_shared<ScrollbarBehavior>();
  if (name == "hyperlink") return std::make_shared<HyperlinkBehavior>();
  if (name == "menu" || name == "popup-menu") return std::make_shared<MenuBehavior>();
  return createBehaviorOfLists(name);
}

}  // namespace hl
