/*
 * Turns calls into the mouse, key and scroll events of a View, and writes its element tree out as
 * text. Methods that act on an element first pass it through usable, then hold it by an ElementRef
 * while the events run, because handling one event may take the element out of the view before the
 * next. That is why view(), the focus or the generation is tested again between events. The input
 * methods do not call pump themselves, so posted events are left to the caller.
 */
#include "tester.h"

#include "controls.h"
#include "htmlayout/core/text.h"

namespace hl {

namespace {

// Relative to the box's own top left corner, not to the view: a box from left 10 to right 50 gives
// x = 20, not 30.
HL_POINT centre(const Element* e) {
  return HL_POINT{(e->box.right - e->box.left) / 2, (e->box.bottom - e->box.top) / 2};
}

// A null view or element fails here too, so callers need no null test of their own before using
// either.
bool usable(View* v, Element* e) { return v && e && e->view() == v && !View::disabled(e); }

// The order here is the order in which the states appear on a dumped line, so moving an entry
// changes the text of existing dumps.
const std::pair<uint32_t, const char*> kStates[] = {
    {STATE_HOVER, "hover"},         {STATE_ACTIVE, "active"},       {STATE_FOCUS, "focus"},
    {STATE_VISITED, "visited"},     {STATE_LINK, "link"},           {STATE_CURRENT, "current"},
    {STATE_CHECKED, "checked"},     {STATE_DISABLED, "disabled"},   {STATE_READONLY, "readonly"},
    {STATE_EXPANDED, "expanded"},   {STATE_COLLAPSED, "collapsed"}, {STATE_PRESSED, "pressed"},
    {STATE_POPUP, "popup"},         {STATE_OWNS_POPUP, "owns-popup"}, {STATE_DRAG_SOURCE, "drag-source"},
    {STATE_DROP_TARGET, "drop-target"}, {STATE_DRAG_OVER, "drag-over"}, {STATE_FOCUSABLE, "focusable"},
    {STATE_EMPTY, "empty"}};

// Escapes quotes, backslashes and newlines, so that a value stays on its one line of the dump: a"b
// is written "a\"b". Other control characters, such as tabs, pass unchanged.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + '"';
}

// Appends to out depth first, a parent's line before those of its children, which go one level
// deeper.
void dumpNode(const Element* e, int depth, std::string& out) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  if (e->isText()) {
    std::string t = collapseSpace(e->textValue());
    if (!t.empty()) out += indent + quoted(t) + "\n";
    return;
  }
  out += indent + e->tag();
  if (e->synthetic) out += '*';
  for (const Attr& a : e->attrs()) out += " " + a.name + "=" + quoted(a.value);
  for (const auto& [bit, name] : kStates)
    if (e->state & bit) out += std::string(" :") + name;
  // The cast gives null both for an element without a control and for one of another kind, so
  // neither needs a separate test.
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) out += " value=" + quoted(ed->value());
  if (auto* sb = dynamic_cast<ScrollbarData*>(e->control.get()))
    out += " value=" + std::to_string(sb->value) + " range=" + std::to_string(sb->minValue) + ".." +
           std::to_string(sb->maxValue);
  if (e->childWindow) out += " [child window]";
  out += "\n";
  // The element's own line is already written; only its contents are skipped.
  if (e->tag() == "style" || e->tag() == "script") return;
  for (const Element* c : e->nodes()) dumpNode(c, depth + 1, out);
}

}  // namespace

std::string dumpTree(const Element* e) {
  std::string out;
  if (e) dumpNode(e, 0, out);
  return out;
}

Element* Driver::find(std::string_view selector) const {
  SelectorList sel;
  if (!v_ || !v_->root() || !sel.parse(selector)) return nullptr;
  // selectFirst looks only below the root, so the root has to be tried separately, and first, as
  // it precedes the rest in document order.
  if (sel.matches(v_->root())) return v_->root();
  return selectFirst(v_->root(), sel);
}

// A selector that does not parse gives an empty list, the same as one without matches. The root is
// not among the results, though find can return it.
std::vector<Element*> Driver::findAll(std::string_view selector) const {
  SelectorList sel;
  if (!v_ || !v_->root() || !sel.parse(selector)) return {};
  return selectAll(v_->root(), sel);
}

bool Driver::click(Element* e) {
  if (!usable(v_, e)) return false;
  ElementRef hold(e);
  ViewKeep keep(v_);
  const HL_POINT at = centre(e);
  v_->mouseInput(MOUSE_DOWN, e, MAIN_MOUSE_BUTTON, 0, at);
  // The press may have detached the element; the release is then left out, and the click still
  // counts as given.
  if (e->view() == v_) v_->mouseInput(MOUSE_UP, e, MAIN_MOUSE_BUTTON, 0, at);
  return true;
}

// Sends the whole sequence down, up, double click, up: click supplies the first pair and the
// usable test.
bool Driver::doubleClick(Element* e) {
  if (!click(e) || e->view() != v_) return false;
  ElementRef hold(e);
  const HL_POINT at = centre(e);
  v_->mouseInput(MOUSE_DCLICK, e, MAIN_MOUSE_BUTTON, 0, at);
  if (e->view() == v_) v_->mouseInput(MOUSE_UP, e, MAIN_MOUSE_BUTTON, 0, at);
  return true;
}

bool Driver::rightClick(Element* e) {
  if (!usable(v_, e)) return false;
  ElementRef hold(e);
  ViewKeep keep(v_);
  const HL_POINT at = centre(e);
  v_->mouseInput(MOUSE_DOWN, e, PROP_MOUSE_BUTTON, 0, at);
  if (e->view() == v_) v_->mouseInput(MOUSE_UP, e, PROP_MOUSE_BUTTON, 0, at);
  return true;
}

// A character above U+FFFF arrives as two KEY_CHAR events, one for each surrogate.
bool Driver::type(Element* e, std::string_view utf8) {
  if (!usable(v_, e)) return false;
  ElementRef hold(e);
  ViewKeep keep(v_);
  v_->setFocus(e);
  for (unsigned short unit : utf8ToUtf16(utf8)) {
    // Tested before each unit, since the one before may have moved the focus. Units already sent
    // stay in effect when this returns false.
    if (v_->focus() != e) return false;
    v_->keyInput(KEY_CHAR, unit, 0);
  }
  return true;
}

bool Driver::paste(Element* e, std::string_view utf8) {
  if (!usable(v_, e)) return false;
  ElementRef hold(e);
  v_->platform().setClipboardText(std::string(utf8));
  // The text replaces what the platform's clipboard held, and it stays there afterwards, even if
  // the focus is refused.
  v_->setFocus(e);
  if (v_->focus() != e) return false;
  v_->keyInput(KEY_DOWN, 'V', CONTROL_KEY_PRESSED);
  v_->keyInput(KEY_UP, 'V', CONTROL_KEY_PRESSED);
  return true;
}

// Goes to whatever has the focus. If the generation changes or the view dies during one event, the
// later ones are dropped, but the result is still true.
bool Driver::key(uint32_t vk, uint32_t alt) {
  if (!v_ || v_->dead()) return false;
  ViewKeep keep(v_);
  const uint64_t gen = v_->generation();
  v_->keyInput(KEY_DOWN, vk, alt);
  // Enter, backspace, tab and escape have the same number as key and as character, so vk can serve
  // for KEY_CHAR as it is. With Ctrl or Alt held no character is sent.
  const bool types = !(alt & (CONTROL_KEY_PRESSED | ALT_KEY_PRESSED)) && (vk == 0x0D || vk == 0x08 || vk == 0x09 || vk == 0x1B);
  if (types && gen == v_->generation() && !v_->dead()) v_->keyInput(KEY_CHAR, vk, alt);
  if (gen == v_->generation() && !v_->dead()) v_->keyInput(KEY_UP, vk, alt);
  return true;
}

// Compares texts with white space collapsed but case kept. The first option that fits is taken, so
// if that one is disabled the call fails even when a later one has the same text.
bool Driver::choose(Element* select, std::string_view text) {
  if (!usable(v_, select)) return false;
  Element* wanted = nullptr;
  for (Element* o : options(select))
    if (collapseSpace(o->innerText()) == collapseSpace(text)) {
      wanted = o;
      break;
    }
  if (!wanted || View::disabled(wanted)) return false;
  ElementRef hold(select), holdOption(wanted);
  ViewKeep keep(v_);
  // Only a select with neither size nor multiple has a list to open; otherwise the option is
  // clicked directly.
  if (select->tag() == "select" && !select->hasAttr("size") && !select->hasAttr("multiple")) {
    if (!v_->popupOpen(select)) click(select);  // open the list
    if (select->view() != v_ || !v_->popupOpen(select)) return false;
  }
  return click(wanted);
}

bool Driver::pickMenuItem(Element* item) {
  if (!usable(v_, item) || !v_->inOpenPopup(item)) return false;
  return click(item);
}

// The target need only be in this view; unlike the source, it may be disabled.
bool Driver::dragDrop(Element* source, Element* target) {
  if (!usable(v_, source) || !target || target->view() != v_) return false;
  ElementRef hs(source), ht(target);
  ViewKeep keep(v_);
  const uint64_t gen = v_->generation();
  v_->mouseInput(MOUSE_DOWN, source, MAIN_MOUSE_BUTTON, 0, centre(source));
  if (gen != v_->generation() || source->view() != v_) return false;
  // When no drag starts, the button is released over the source so that the press does not stay
  // unmatched.
  if (!v_->beginDrag(source)) {
    v_->mouseInput(MOUSE_UP, source, MAIN_MOUSE_BUTTON, 0, centre(source));
    return false;
  }
  v_->mouseInput(MOUSE_MOVE | DRAGGING, target, MAIN_MOUSE_BUTTON, 0, centre(target));
  if (gen != v_->generation() || !v_->dragging()) return false;
  v_->mouseInput(MOUSE_UP | DRAGGING, target, MAIN_MOUSE_BUTTON, 0, centre(target));
  // Zero or less counts as a refused drop.
  return v_->lastDropOutcome() > 0;
}

// True means that the command was passed on, not that the position changed.
bool Driver::scroll(Element* bar, uint32_t cmd, int32_t pos) {
  if (!usable(v_, bar)) return false;
  v_->scrollInput(bar, cmd, pos);
  return true;
}

size_t Driver::pump() { return v_ ? v_->runPosted() : 0; }

std::string Driver::dump() const { return v_ && v_->root() ? dumpTree(v_->root()) : std::string(); }

}  // namespace hl
