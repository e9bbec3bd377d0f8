// Events and input: dispatch, posted events and method calls, timers, the mouse, keys, focus
// and Tab, hover and tooltips, popups and menus, drag and drop.
#include "view.h"

#include <algorithm>

#include "controls.h"
#include "htmlayout/core/text.h"
#include "view_internal.h"

namespace hl {

namespace {
// The params of these groups start with a 32-bit command word, which dispatch rewrites for each
// call with phase bits. A group may be listed here only if its params have that layout; the others
// go just to the target's own handlers.
bool isPhased(uint32_t group) {
  return group == HANDLE_MOUSE || group == HANDLE_KEY || group == HANDLE_FOCUS || group == HANDLE_SCROLL ||
         group == HANDLE_BEHAVIOR_EVENT;
}
}  // namespace

// ---- events -------------------------------------------------------------------------------

bool View::dispatch(Element* target, uint32_t group, void* params) {
  // Returns whether a handler took the event. Handlers may change the tree, the handler lists or
  // the view itself, so the code below works on copies and checks again after each call.
  if (dead_ || !target || target->view() != this || !params) return false;
  ViewKeep keep(this);
  const uint64_t gen = generation_;
  auto gone = [&] { return dead_ || gen != generation_; };
  // Without phases, the first handler to return true ends the delivery. A group of 0 skips the
  // mask test and so reaches each living handler of the element.
  if (!isPhased(group)) {
    ElementRef hold(target);
    // Copied because a handler may attach or detach others during the loop; the alive test then
    // passes over one that died after the copy was made.
    std::vector<HandlerPtr> hs = target->handlers;
    for (auto& h : hs) {
      if (!h->alive || (group && !(h->mask & group))) continue;
      if (h->handle(target, group, params)) return true;
      if (gone() || target->view() != this) return false;
    }
    return false;
  }
  // The path is fixed before the first handler runs. An element that a handler takes out of the
  // view stays referenced here and is skipped by the view test in the loops.
  std::vector<ElementRef> chain;
  for (Element* e = target; e; e = e->parent()) chain.emplace_back(e);
  // Outermost first from here on. For a button in body in html, the calls go window, html, body,
  // button while sinking, then button, body, html, window.
  std::reverse(chain.begin(), chain.end());
  ElementRef rootHold(root_);
  uint32_t* cmd = static_cast<uint32_t*>(params);
  // Old phase bits are stripped, and the word is built again from base before each call, so a
  // handler's own change to the command does not reach the next one.
  const uint32_t base = *cmd & ~(SINKING | HANDLED);
  bool handled = (*cmd & HANDLED) != 0;
  // A handled event is not stopped: the remaining handlers still get it, with HANDLED set in the
  // command, and must look at that bit themselves.
  auto deliver = [&](Element* e, const HandlerPtr& h, uint32_t phase) {
    if (!h->alive || !(h->mask & group)) return;
    *cmd = base | phase | (handled ? HANDLED : 0);
    if (h->handle(e, group, params)) handled = true;
  };
  // Window handlers wrap the whole path, first while sinking and last while bubbling, and are
  // given the root as their element.
  std::vector<HandlerPtr> wh = windowHandlers_;
  for (auto& h : wh) {
    deliver(rootHold.get(), h, SINKING);
    if (gone()) return handled;
  }
  for (const ElementRef& e : chain) {
    if (e->view() != this) continue;
    std::vector<HandlerPtr> hs = e->handlers;
    for (auto& h : hs) {
      deliver(e.get(), h, SINKING);
      if (gone()) return handled;
    }
  }
  for (size_t i = chain.size(); i-- > 0;) {
    const ElementRef& e = chain[i];
    if (e->view() != this) continue;
    std::vector<HandlerPtr> hs = e->handlers;
    for (auto& h : hs) {
      deliver(e.get(), h, 0);
      if (gone()) return handled;
    }
  }
  // Read again, since a handler on the way may have added or removed window handlers.
  wh = windowHandlers_;
  for (auto& h : wh) {
    // A handler may have left the view without a root; the one held from the start then stands in.
    deliver(root_.get() ? root_.get() : rootHold.get(), h, 0);
    if (gone()) return handled;
  }
  *cmd = base | (handled ? HANDLED : 0);
  return handled;
}

bool View::sendEvent(Element* target, uint32_t code, Element* he, uint64_t reason) {
  if (!target || target->view() != this) return false;
  // Both elements are held until the dispatch returns, because a handler may drop the last other
  // reference to them.
  ElementRef t(target), h(he);
  HL_BEHAVIOR_EVENT_PARAMS p{};
  p.cmd = code;
  p.heTarget = toH(target);
  p.he = toH(he);
  p.reason = reason;
  return dispatch(target, HANDLE_BEHAVIOR_EVENT, &p);
}

void View::postEvent(Element* target, uint32_t code, Element* he, uint64_t reason) {
  // Nothing is delivered here. The entry waits in the queue with its elements held until
  // runOnePosted takes it, in posting order.
  if (dead_ || !target || target->view() != this) return;
  Posted p;
  p.target = ElementRef(target);
  p.code = code;
  p.he = ElementRef(he);
  p.reason = reason;
  queue_.push_back(std::move(p));
  platform_->postedPending(*this);
}

void View::postAction(Element* anchor, std::function<void()> action) {
  if (dead_) return;
  // Shares the queue with posted events, so the two keep their relative order. The action is
  // dropped if the anchor is null or has left this view when its turn comes.
  Posted p;
  p.target = ElementRef(anchor);
  p.action = std::move(action);
  queue_.push_back(std::move(p));
  platform_->postedPending(*this);
}

// True means that an entry was taken off the queue, even if it was dropped undelivered, so
// runPosted goes on past dead entries.
bool View::runOnePosted() {
  if (dead_ || queue_.empty()) return false;
  ViewKeep keep(this);
  // Taken out before it runs: a handler may post more or run the queue itself, and must not meet
  // this entry again.
  Posted p = std::move(queue_.front());
  queue_.pop_front();
  if (!p.target || p.target->view() != this) return true;  // its element left the document
  ensureStyles();
  if (p.action) {
    p.action();
  } else {
    sendEvent(p.target.get(), p.code, p.he.get(), p.reason);
  }
  return true;
}

size_t View::runPosted(size_t limit) {
  ViewKeep keep(this);
  // Entries posted by the handlers count too and may run in the same call, so limit is what ends a
  // chain of handlers that keep posting.
  size_t n = 0;
  while (n < limit && runOnePosted()) ++n;
  return n;
}

bool View::callMethod(Element* e, HL_METHOD_PARAMS* params) {
  if (!e || !params || e->view() != this || dead_) return false;
  ViewKeep keep(this);
  // Styles are brought up to date first, so a method sees the result of earlier changes. Method
  // calls have no phases: the element's own handlers are asked in turn until one returns true.
  ensureStyles();
  return dispatch(e, HANDLE_METHOD_CALL, params);
}

// ---- timers ------------------------------------------------------------------------------

bool View::setTimer(Element* e, uint32_t ms, uint64_t id) {
  if (dead_ || !e || e->view() != this) return false;
  // An element and an id name at most one timer. Setting it again restarts it with the new period,
  // and a period of 0 just removes it.
  std::erase_if(timers_, [&](const Timer& t) { return t.e.get() == e && t.id == id; });
  if (ms) timers_.push_back(Timer{ElementRef(e), id, ms, platform_->now() + ms, ++timerSerial_});
  platform_->timersChanged(*this);
  return true;
}

// The earliest due time, counting a tooltip that still waits to be shown; UINT64_MAX when nothing
// is waiting.
uint64_t View::nextTimer() const {
  uint64_t next = tip_.due && !tip_.shown ? tip_.due : UINT64_MAX;
  for (const Timer& t : timers_) next = std::min(next, t.due);
  return next;
}

size_t View::runTimers(uint64_t now) {
  if (dead_) return 0;
  ViewKeep keep(this);
  const uint64_t gen = generation_;
  // The due timers are copied out first, because their handlers may set or remove timers and so
  // change timers_ during the loop.
  std::vector<Timer> due;
  for (Timer& t : timers_) {
    // With a period of 100, a timer due at 1000 but reached at 1350 fires once and is next due at
    // 1450.
    if (t.due > now) continue;
    // the next run counts from now: a late window does not get a burst
    t.due = now + t.period;
    due.push_back(t);
  }
  if (tip_.due && !tip_.shown && tip_.due <= now) showTooltip();
  size_t fired = 0;
  for (const Timer& t : due) {
    if (dead_ || gen != generation_) break;
    // A timer lives on only if its handler returns true; one whose element has left the view is
    // removed without a call.
    bool goOn = false;
    if (t.e->view() == this) {
      ensureStyles();
      HL_TIMER_PARAMS p{t.id};
      goOn = dispatch(t.e.get(), HANDLE_TIMER, &p);
      ++fired;
    }
    // Compared by serial, not by id: a handler that set the same timer again has made an entry
    // with a new serial, which must survive this removal.
    if (!goOn) std::erase_if(timers_, [&](const Timer& x) { return x.serial == t.serial; });
  }
  if (!dead_) platform_->timersChanged(*this);
  return fired;
}

// ---- input ------------------------------------------------------------------------------

bool View::focusable(const Element* e) {
  // Tells whether an element can take the focus at all. Being disabled or hidden is not looked at
  // here; callers test for that. A negative tabindex still counts, so the mouse can focus what Tab
  // passes over.
  if (!e || e->isText()) return false;
  const std::string& t = e->tag();
  if (t == "input" || t == "textarea" || t == "plaintext" || t == "select" || t == "button" || t == "widget")
    return true;
  if (e->hasAttr("tabindex")) return true;
  for (auto& h : e->handlers)
    if (h->alive && (h->name == "grid" || h->name == "sortable-grid" || h->name == "sel-grid")) return true;
  return false;
}

void View::setFocus(Element* e, bool byMouse) {
  if (dead_ || (e && e->view() != this) || focus_.get() == e) return;
  ViewKeep keep(this);
  ElementRef old = focus_;
  // Changed before any handler runs, so a FOCUS_LOST handler already sees the new focus. If that
  // handler moves the focus elsewhere, the test further down fails and e gets no FOCUS_GOT.
  focus_ = ElementRef(e);
  if (old) {
    changeState(old.get(), 0, STATE_FOCUS);
    HL_FOCUS_PARAMS p{FOCUS_LOST, byMouse, toH(old.get())};
    if (old->view() == this) dispatch(old.get(), HANDLE_FOCUS, &p);
  }
  if (e && focus_.get() == e && e->view() == this) {
    changeState(e, STATE_FOCUS, 0);
    HL_FOCUS_PARAMS p{FOCUS_GOT, byMouse, toH(e)};
    dispatch(e, HANDLE_FOCUS, &p);
  }
}

void View::setCapture(Element* e) {
  // Null, or an element of another view, releases the capture. The platform is told in either
  // case.
  capture_ = ElementRef(e && e->view() == this ? e : nullptr);
  platform_->captureChanged(*this, capture_.get());
}

bool View::setHover(Element* e) {
  if (e && e->view() != this) e = nullptr;
  if (hover_.get() == e) return false;
  ElementRef old = hover_;
  // Going from one list item to its sibling clears the state on the first item but not on their
  // list, which contains both. A null e clears the whole old chain.
  hover_ = ElementRef(e);
  // Only the ends of the two chains change: their common ancestors stay hovered.
  for (Element* p = old.get(); p; p = p->parent())
    if (!e || !p->contains(e)) changeState(p, 0, STATE_HOVER);
  for (Element* p = e; p; p = p->parent()) changeState(p, STATE_HOVER, 0);
  tooltipFor(e);
  return true;
}

// ---- tooltips ----------------------------------------------------------------------------

void View::tooltipFor(Element* hovered) {
  // The nearest element with a title or titleid, from the hovered one upwards, supplies the
  // tooltip.
  Element* src = nullptr;
  for (Element* p = hovered; p && !src; p = p->parent())
    if (!p->isText() && (p->hasAttr("titleid") || p->hasAttr("title"))) src = p;
  // the pointer on the shown popup itself keeps it
  if (!src && tip_.shown && tip_.popup && hovered && tip_.popup->contains(hovered)) return;
  // Moving about inside one source neither restarts the delay nor hides a tooltip already shown.
  if (src == tip_.source.get()) return;
  hideTooltip();
  if (!src) return;
  tip_.source = ElementRef(src);
  // A nonzero due time with shown still false means a pending tooltip. nextTimer reports it and
  // runTimers shows it.
  tip_.due = platform_->now() + kTooltipDelay;
  platform_->timersChanged(*this);
}

namespace {
// Depth first, so the first match in document order wins when an id occurs twice.
Element* byId(Element* e, const std::string& id) {
  if (e->isText()) return nullptr;
  if (const std::string* v = e->attr("id"); v && *v == id) return e;
  for (Element* c : e->nodes())
    if (Element* f = byId(c, id)) return f;
  return nullptr;
}
}  // namespace

void View::showTooltip() {
  Element* src = tip_.source.get();
  // Clearing the due time ends the pending state, so nextTimer stops reporting this tooltip
  // whatever happens below.
  tip_.due = 0;
  if (!src || src->view() != this || !root_) {
    tip_ = Tip{};
    return;
  }
  if (const std::string* id = src->attr("titleid")) {
    // An element that is the source, or contains it, cannot serve as its tooltip. The title
    // attribute is then used if there is one.
    if (Element* popup = byId(root_.get(), *id); popup && popup != src && !popup->contains(src)) {
      tip_.popup = ElementRef(popup);
      changeState(popup, STATE_POPUP, 0);
      platform_->invalidate(*this, popup);
    }
  }
  // Nothing to show: the source is forgotten too, so a later hover on it starts a new delay.
  if (!tip_.popup && !src->hasAttr("title")) {
    tip_ = Tip{};
    return;
  }
  tip_.shown = true;
  platform_->tooltipChanged(*this);
}

void View::hideTooltip() {
  const bool was = tip_.shown;
  ElementRef popup = tip_.popup;
  const bool pending = tip_.due != 0;
  // Reset first, with the old values kept in locals, so the calls below already find no tooltip
  // when they ask the view.
  tip_ = Tip{};
  if (popup && popup->view() == this) {
    changeState(popup.get(), 0, STATE_POPUP);
    platform_->invalidate(*this, popup.get());
  }
  if (was && !dead_) platform_->tooltipChanged(*this);
  if (pending && !dead_) platform_->timersChanged(*this);
}

View::Tooltip View::tooltip() const {
  Tooltip t;
  // The text is read at the time of the call: the popup's trimmed text when it has one in this
  // view, otherwise the source's title.
  if (!tip_.shown || !tip_.source || tip_.source->view() != this) return t;
  t.source = tip_.source.get();
  if (tip_.popup && tip_.popup->view() == this) {
    t.popup = tip_.popup.get();
    t.text = trim(getText(t.popup));
  } else {
    t.text = t.source->attrOr("title");
  }
  return t;
}

// The element that holds the mouse owns the shown popup that target is in:
// a button that captures the mouse on its press (as the program's command
// buttons do) must not take the clicks of the check boxes in its menu.
bool View::inOwnPopup(const Element* holder, const Element* target) const {
  if (!target || target->view() != this) return false;
  for (const Popup& p : popups_)
    if (p.popup->contains(target) && holder->contains(p.popup.get()) && !p.popup->contains(holder)) return true;
  return false;
}

bool View::mouseInput(uint32_t cmd, Element* target, uint32_t buttons, uint32_t alt, HL_POINT pos,
                      int32_t wheelDelta) {
  if (dead_ || !root_) return false;
  ViewKeep keep(this);
  ensureStyles();
  // During a drag, moves and releases belong to the drag and skip capture, popups and focus. Other
  // commands, such as the wheel, take the normal path.
  if (dragging_) {
    const uint32_t base = cmd & ~DRAGGING;
    if (base == MOUSE_MOVE) return dragOver(target);
    if (base == MOUSE_UP) return drop(target);
  }
  if (capture_ && capture_->view() == this && !inOwnPopup(capture_.get(), target)) target = capture_.get();
  // Input over no element, or over one outside this view, goes to the root, so target is not null
  // from here on.
  if (!target || target->view() != this) target = root_.get();
  ElementRef hold(target);
  const uint64_t gen = generation_;
  if (cmd == MOUSE_DOWN && (tip_.shown || tip_.due)) hideTooltip();
  if (cmd == MOUSE_DOWN && !popups_.empty()) {
    // A press outside the shown popups closes them; a press on an owner that
    // toggles its own popup is left to the owner.
    while (!popups_.empty()) {
      // Closes from the newest and stops at the first popup the press is in, so a press in a menu
      // closes its submenu but keeps the menu.
      const Popup& top = popups_.back();
      if (top.popup->contains(target)) break;
      if (top.ownerToggles && top.owner->contains(target)) break;
      closePopup(top.popup.get(), true);
      // Closing notifies the owner, whose handler may replace the document or end the view; target
      // then no longer means anything.
      if (gen != generation_ || dead_) return false;
    }
  }
  // Tested after the popups are closed, so a press on a disabled element still dismisses an open
  // menu.
  if (target->view() != this || disabled(target)) return false;
  if (cmd == MOUSE_DOWN && (buttons & MAIN_MOUSE_BUTTON)) {
    pressed_ = ElementRef(target);
    // The nearest enabled focusable element at or above the target gets the focus, before the
    // press itself is dispatched. If there is none, the focus stays where it is.
    for (Element* f = target; f; f = f->parent()) {
      if (focusable(f) && !disabled(f)) {
        setFocus(f, true);
        break;
      }
    }
    if (gen != generation_ || dead_ || target->view() != this) return false;
  }
  HL_MOUSE_PARAMS p{};
  p.cmd = cmd;
  p.buttonState = buttons;
  p.target = toH(target);
  p.pos = pos;
  // pos is relative to the target's box. A point (5, 3) in a box whose corner is at (100, 40) is
  // (105, 43) in the document.
  p.posDocument = HL_POINT{pos.x + target->box.left, pos.y + target->box.top};
  p.altState = alt;
  p.wheelDelta = cmd == MOUSE_WHEEL ? wheelDelta : 0;
  const bool handled = dispatch(target, HANDLE_MOUSE, &p);
  if (gen != generation_ || dead_) return handled;
  if (cmd == MOUSE_UP) {
    // Cleared after the dispatch, so handlers of the release can still see which elements were
    // pressed. The walk starts from the pressed element, which may not be the one under the
    // pointer now.
    for (Element* e = pressed_.get(); e; e = e->parent()) changeState(e, 0, STATE_PRESSED);
    pressed_ = ElementRef();
    // The context menu opens on release, and only if no handler took the event.
    if ((buttons & PROP_MOUSE_BUTTON) && !handled && target->view() == this) openContextMenu(target);
  }
  return handled;
}

// Keys go to the shown menu when there is one (its current item, else the
// menu), else to the focus; a focus that was disabled since it got the focus
// hands its keys to the document, so that Enter and Esc still reach the
// window's handler.
Element* View::keyTarget() {
  if (!popups_.empty()) {
    Element* top = popups_.back().popup.get();
    if (top->view() == this)
      if (Element* t = menuKeyTarget(top)) return t;
  }
  Element* target = focus_ && focus_->view() == this ? focus_.get() : root_.get();
  if (disabled(target)) target = root_.get();
  // Null when even the root is disabled; keyInput then drops the key.
  return disabled(target) ? nullptr : target;
}

bool View::keyInput(uint32_t cmd, uint32_t code, uint32_t alt) {
  if (dead_ || !root_) return false;
  ViewKeep keep(this);
  ensureStyles();
  const uint64_t gen = generation_;
  if (cmd == KEY_DOWN && code == 0x1B && !popups_.empty()) {
    // Esc closes the innermost popup (a submenu goes back to its menu) and
    // goes no further: a dialog's handler does not see it as its cancel.
    closePopup(popups_.back().popup.get(), true);
    return true;
  }
  ElementRef target(keyTarget());
  if (!target) return false;
  HL_KEY_PARAMS p{};
  p.cmd = cmd;
  p.keyCode = code;
  p.target = toH(target.get());
  p.altState = alt;
  const bool handled = dispatch(target.get(), HANDLE_KEY, &p);
  // Handlers come first: Tab moves the focus only if none of them took the key, so an editor can
  // keep Tab for itself.
  if (handled || dead_ || gen != generation_) return handled;
  // Tab with Ctrl or Alt is left unhandled for the caller; Shift reverses the direction.
  if (cmd == KEY_DOWN && code == 0x09 && !(alt & (CONTROL_KEY_PRESSED | ALT_KEY_PRESSED))) {
    if (!popups_.empty()) {
      // With a popup open the key went to its menu. The popups close first, and the move then
      // starts from the focused element.
      closePopups(true);
      if (dead_ || gen != generation_) return true;
    }
    return moveFocus((alt & SHIFT_KEY_PRESSED) != 0);
  }
  return false;
}

namespace {
// Hidden by its own style: display:none, visibility:hidden or collapse.
bool selfHidden(const Element* e) {
  auto d = e->style.find("display");
  if (d != e->style.end() && lowerAscii(trim(d->second)) == "none") return true;
  auto v = e->style.find("visibility");
  if (v == e->style.end()) return false;
  const std::string vis = lowerAscii(trim(v->second));
  return vis == "hidden" || vis == "collapse";
}

// A closed (collapsed) element is not shown, except a closed item of an
// expandable or collapsible list, which still shows itself and its caption
// (first child).
bool closedListItem(const Element* e) {
  if (Element* p = e->parent())
    for (auto& h : p->handlers)
      if (h->alive && (h->name == "expandable-list" || h->name == "collapsible-list")) return true;
  return false;
}

// Every element in document order, with whether Tab may stop there.
void tabOrder(const Element* e, bool open, std::vector<std::pair<Element*, bool>>& out) {
  if (e->isText()) return;
  const bool closed = (e->state & STATE_COLLAPSED) != 0;
  // On the way down, open can turn false but not true again, so nothing below a hidden, disabled
  // or synthetic element becomes a stop.
  if (e->synthetic || (e->state & STATE_DISABLED) || selfHidden(e) || (closed && !closedListItem(e))) open = false;
  bool stop = open && View::focusable(e);
  // Only the minus sign matters. A tabindex of 5 ranks no higher than 0, since the order is that
  // of the document.
  if (const std::string* t = e->attr("tabindex"); t && trim(*t).rfind('-', 0) == 0) stop = false;
  // Elements that are no stop are listed as well, so moveFocus can find its starting place when
  // the focus is on one of them.
  out.emplace_back(const_cast<Element*>(e), stop);
  // Below a closed list item, just the caption's subtree stays reachable.
  const Element* caption = closed ? e->child(0) : nullptr;
  for (const Element* c : e->nodes())
    if (!c->isText()) tabOrder(c, open && (!closed || c == caption), out);
}
}  // namespace

bool View::shown(const Element* e) {
  // Each ancestor can hide e, so the walk goes up to the root unless a shown popup ends it
  // earlier. Being disabled does not count as hidden.
  for (const Element* c = e; c; c = c->parent()) {
    if (c->isText()) continue;
    if (c->state & STATE_POPUP) return true;  // a shown popup stands on its own
    if (selfHidden(c)) return false;
    if (c->state & STATE_COLLAPSED) {
      if (!closedListItem(c)) return false;
      const Element* caption = c->child(0);
      // A closed list item shows itself and what is in its caption; e anywhere else inside it is
      // hidden.
      if (c != e && !(caption && caption->contains(e))) return false;
    }
  }
  return true;
}

bool View::moveFocus(bool backward) {
  if (dead_ || !root_) return false;
  ViewKeep keep(this);
  ensureStyles();
  std::vector<std::pair<Element*, bool>> order;
  tabOrder(root_.get(), true, order);
  const size_t n = order.size();
  size_t at = n;  // the focus's place; none: before the first (after the last)
  for (size_t i = 0; i < n; ++i)
    if (order[i].first == focus_.get()) at = i;
  for (size_t step = 1; step <= n; ++step) {
    size_t i;
    // With 5 entries and no focus, forward tries 0, 1, 2 and so on, backward 4, 3, 2. With the
    // focus at 4, forward wraps to (4 + 1) % 5 = 0; at 0, backward gives (0 + 5 - 1) % 5 = 4.
    if (at == n) i = backward ? n - step : step - 1;
    else i = backward ? (at + n - step) % n : (at + step) % n;
    if (!order[i].second) continue;
    Element* next = order[i].first;
    // The search has come round to the focus itself: there is no other stop.
    if (next == focus_.get()) return false;
    ElementRef hold(next);
    setFocus(next, false);
    if (dead_ || focus_.get() != next) return true;  // a focus handler had its say
    if (auto* ed = dynamic_cast<EditData*>(next->control.get())) {
      // Arriving by Tab selects the whole text, from the anchor at 0 to the caret at the end. A
      // click goes through setFocus directly and leaves the selection alone.
      ed->anchor = 0;
      ed->caret = ed->text.size();
    }
    platform_->showFocus(*this, next);
    return true;
  }
  return false;
}

bool View::scrollInput(Element* scrollbar, uint32_t cmd, int32_t pos) {
  if (dead_ || !scrollbar || scrollbar->view() != this || disabled(scrollbar)) return false;
  ViewKeep keep(this);
  ensureStyles();
  // A scrollbar with its own behavior does the scrolling itself; for another element the request
  // becomes a scroll event, always marked vertical.
  if (auto* sb = behavior<ScrollbarBehavior>(scrollbar)) return sb->scroll(scrollbar, cmd, pos);
  HL_SCROLL_PARAMS p{};
  p.cmd = cmd;
  p.pos = pos;
  p.target = toH(scrollbar);
  p.vertical = 1;
  return dispatch(scrollbar, HANDLE_SCROLL, &p);
}

// ---- popups -------------------------------------------------------------------------------

void View::showPopup(Element* popup, Element* owner, bool ownerToggles) {
  if (!popup || !owner || popup->view() != this || owner->view() != this) return;
  if (popupOpen(popup)) return;
  // popups_ is a stack in opening order, with the innermost popup at the back. Esc, closePopup and
  // rootPopupOwner rely on that order.
  popups_.push_back(Popup{ElementRef(popup), ElementRef(owner), ownerToggles});
  if (popup != owner) {  // a menu opens without a keyboard choice from its last showing
    std::vector<ElementRef> all;
    collectSubtree(popup, all);
    for (const ElementRef& e : all)
      if (e->tag() == "li") changeState(e.get(), 0, STATE_CURRENT);
  }
  changeState(popup, STATE_POPUP, 0);
  changeState(owner, STATE_OWNS_POPUP, 0);
  // A popup that is its own owner keeps its collapsed state; a separate one must lose it, or it
  // would stay hidden.
  if (popup != owner) changeState(popup, 0, STATE_COLLAPSED);
  platform_->invalidate(*this, popup);
}

void View::closePopup(Element* popup, bool notify) {
  ViewKeep keep(this);
  for (size_t i = 0; i < popups_.size(); ++i) {
    if (popups_[i].popup.get() != popup) continue;
    // popups opened from this one (submenus) close with it, newest first
    while (popups_.size() > i) {
      // Popped before the owner is notified, so its handler finds this popup already closed. With
      // A, B and C open, closing B closes C, then B, and leaves A. A popup that is not open is
      // ignored.
      Popup p = popups_.back();
      popups_.pop_back();
      changeState(p.popup.get(), 0, STATE_POPUP);
      changeState(p.owner.get(), 0, STATE_OWNS_POPUP);
      if (notify && p.owner->view() == this && !dead_) sendEvent(p.owner.get(), POPUP_DISMISSED, p.popup.get(), 0);
      if (dead_) return;
    }
    return;
  }
}

void View::closePopups(bool notify) {
  // The oldest popup is at the bottom of the stack, so closing it closes all those above it.
  if (!popups_.empty()) closePopup(popups_.front().popup.get(), notify);
}

bool View::popupOpen(const Element* popup) const {
  for (const Popup& p : popups_)
    if (p.popup.get() == popup) return true;
  return false;
}

Element* View::popupOwner(const Element* popup) const {
  for (const Popup& p : popups_)
    if (p.popup.get() == popup) return p.owner.get();
  // A popup shown as a tooltip is not in popups_; its owner is the element being hovered.
  if (tip_.shown && tip_.popup.get() == popup) return tip_.source.get();
  return nullptr;
}

std::vector<Element*> View::openPopups() const {
  std::vector<Element*> out;
  for (const Popup& p : popups_)
    if (p.popup->view() == this) out.push_back(p.popup.get());
  // The tooltip's popup comes last, and is left out if it is already listed as an ordinary popup.
  if (tip_.shown && tip_.popup && tip_.popup->view() == this && tip_.source->view() == this &&
      std::find(out.begin(), out.end(), tip_.popup.get()) == out.end())
    out.push_back(tip_.popup.get());
  return out;
}

Element* View::rootPopupOwner() const { return popups_.empty() ? nullptr : popups_.front().owner.get(); }

bool View::inOpenPopup(const Element* e) const {
  for (const Popup& p : popups_)
    if (p.popup->contains(e)) return true;
  return false;
}

bool View::openContextMenu(Element* at) {
  ViewKeep keep(this);
  ensureStyles();
  for (Element* e = at; e && e->view() == this; e = e->parent()) {
    auto it = e->style.find("context-menu");
    // An element without the property, or with none, passes the request on to its parent.
    if (it == e->style.end() || it->second == "none") continue;
    std::string sel = trim(it->second);
    // The prefix has 9 characters and the closing bracket 1, so "selector(#menu)", 15 long, gives
    // 6 - 1 = 5 characters from position 9: "#menu". A bare selector is used as it stands.
    if (istartsWith(sel, "selector(") && sel.back() == ')') sel = trim(sel.substr(9, sel.size() - 10));
    SelectorList list;
    // The nearest element that names a menu decides. A selector that does not parse or finds
    // nothing ends the search instead of trying further up.
    if (!list.parse(sel)) return false;
    Element* menu = selectFirst(root_.get(), list);
    if (!menu || disabled(e)) return false;
    ElementRef owner(e), hold(menu);
    closePopups(true);
    if (dead_ || owner->view() != this || menu->view() != this) return false;
    // The owner may fill in the menu here, or return true to stop it from being shown. The tests
    // are repeated afterwards because its handler may have removed either element.
    if (sendEvent(owner.get(), CONTEXT_MENU_REQUEST, menu, 0)) return false;
    if (dead_ || owner->view() != this || menu->view() != this) return false;
    showPopup(menu, owner.get(), false);
    return true;
  }
  return false;
}

// ---- drag and drop ------------------------------------------------------------------------

bool View::beginDrag(Element* source) {
  cancelDrag();
  dropOutcome_ = -1;  // refused until a target takes it
  // The nearest element with a drag property decides: any value but move or copy, or a disabled
  // element, refuses the drag without looking further up.
  for (Element* e = source; e && e->view() == this; e = e->parent()) {
    auto it = e->style.find("drag");
    if (it == e->style.end()) continue;
    const std::string mode = lowerAscii(trim(it->second));
    if ((mode != "move" && mode != "copy") || disabled(e)) return false;
    dragSource_ = ElementRef(e);
    dragMode_ = mode == "copy" ? DRAGGING_COPY : DRAGGING_MOVE;
    // A copy drags a clone while the original stays in place; a move drags the element itself.
    // dragSource_ is the original in both cases.
    dragging_ = dragMode_ == DRAGGING_COPY ? clone(e) : ElementRef(e);
    changeState(e, STATE_DRAG_SOURCE, 0);
    return true;
  }
  return false;
}

Element* View::dropContainer(Element* target) const {
  if (!dragSource_) return nullptr;
  for (Element* c = target; c && c->view() == this; c = c->parent()) {
    // An element cannot be moved into its own subtree. The search goes on upwards, since a
    // container around it may still accept it.
    if (dragMode_ == DRAGGING_MOVE && dragSource_->contains(c)) continue;
    auto it = c->style.find("accept-drop");
    if (it == c->style.end()) continue;
    SelectorList list;
    // The accept-drop selector is matched against the original, not the clone. A container that
    // does not accept it leaves the choice to its ancestors.
    if (list.parse(trim(it->second)) && list.matches(dragSource_.get()) && !disabled(c)) return c;
  }
  return nullptr;
}

bool View::dragOver(Element* target) {
  if (!dragging_) return false;
  ViewKeep keep(this);
  const uint64_t gen = generation_;
  Element* container = dropContainer(target);
  if (container != dropTarget_.get()) {
    if (dropTarget_) {
      ElementRef old = dropTarget_;
      // Cleared before DRAG_LEAVE is sent, so a handler that cancels the drag does not cause a
      // second one for the same container.
      dropTarget_ = ElementRef();
      changeState(old.get(), 0, STATE_DROP_TARGET | STATE_DRAG_OVER);
      HL_MOUSE_PARAMS p{};
      p.cmd = DRAG_LEAVE;
      p.target = toH(old.get());
      p.dragging = toH(dragging_.get());
      p.draggingMode = dragMode_;
      if (old->view() == this) dispatch(old.get(), HANDLE_MOUSE, &p);
      // A handler may end the drag, so dragging_ is tested again after the leave and enter events.
      if (dead_ || gen != generation_ || !dragging_) return false;
    }
    if (container) {
      dropTarget_ = ElementRef(container);
      changeState(container, STATE_DROP_TARGET | STATE_DRAG_OVER, 0);
      HL_MOUSE_PARAMS p{};
      p.cmd = DRAG_ENTER;
      p.target = toH(container);
      p.dragging = toH(dragging_.get());
      p.draggingMode = dragMode_;
      dispatch(container, HANDLE_MOUSE, &p);
      if (dead_ || gen != generation_ || !dragging_) return false;
    }
  }
  if (target && target->view() == this) {
    HL_MOUSE_PARAMS p{};
    // The move goes to the element under the pointer, which may lie deep inside the container or
    // outside any. The return value tells whether a drop here would be accepted.
    p.cmd = MOUSE_MOVE | DRAGGING;
    p.buttonState = MAIN_MOUSE_BUTTON;
    p.target = toH(target);
    p.dragging = toH(dragging_.get());
    p.draggingMode = dragMode_;
    dispatch(target, HANDLE_MOUSE, &p);
  }
  return dropTarget_.get() != nullptr;
}

bool View::drop(Element* target) {
  if (!dragging_) return false;
  ViewKeep keep(this);
  const uint64_t gen = generation_;
  ElementRef hold(target);
  // One more move at the release point brings dropTarget_ up to date, in case the pointer got here
  // without a move event.
  dragOver(target);
  if (dead_ || gen != generation_ || !dragging_) return false;
  // Kept in locals because the handler of the release may cancel the drag, which clears the
  // members.
  ElementRef dragged = dragging_, source = dragSource_, container = dropTarget_;
  dropOutcome_ = container ? 1 : -1;
  bool handled = false;
  if (target && target->view() == this) {
    HL_MOUSE_PARAMS p{};
    p.cmd = MOUSE_UP | DRAGGING;
    p.buttonState = MAIN_MOUSE_BUTTON;
    p.target = toH(target);
    p.dragging = toH(dragged.get());
    p.draggingMode = dragMode_;
    handled = dispatch(target, HANDLE_MOUSE, &p);
    if (dead_ || gen != generation_) return false;
  }
  // The window's handler has seen the drop: unless it took it over, the
  // engine moves (or inserts the copy of) the element into the container.
  bool moved = false;
  if (!handled && container && container->view() == this && dragged &&
      (dragMode_ == DRAGGING_COPY || dragged->view() == this) && !dragged->contains(container.get())) {
    Element* before = nullptr;
    if (target && target != container.get() && container->isAncestorOf(target)) {
      // Climbs from the target to the container's direct child, in front of which the element
      // goes. A drop on the container itself appends.
      before = target;
      while (before->parent() != container.get()) before = before->parent();
    }
    // Dropped onto itself: the element stays where it is and the result is false.
    if (before != dragged.get()) {
      size_t at = before ? before->nodeIndex() : container->nodes().size();
      if (dragMode_ == DRAGGING_MOVE && dragged->parent() == container.get()) {
        ElementRef keepDragged = dragged;
        container->takeNode(dragged.get());
        // Taking the element out shifts its later siblings. In A, B, C, moving A before C starts
        // with index 2, but in B, C the right index is 1, giving B, A, C; the old one would give
        // B, C, A.
        at = before ? before->nodeIndex() : container->nodes().size();
        container->insertNode(at, dragged.get());
        noteContent(container.get());
      } else if (dragMode_ == DRAGGING_MOVE) {
        // The parent must be read before takeNode. The index found above stays valid, as the
        // container's own children have not shifted.
        ElementRef oldParent(dragged->parent());
        noteContent(oldParent.get());
        if (oldParent) oldParent->takeNode(dragged.get());
        container->insertNode(at, dragged.get());
        dragged->setViewRecursive(this);
        noteContent(container.get());
      } else {
        insert(container.get(), at, dragged.get());
      }
      moved = true;
      stylesChanged();
    }
  }
  cancelDrag();
  return moved;
}

void View::cancelDrag() {
  if (!dragging_ && !dragSource_) return;
  // The members are cleared before any handler runs, so a cancel from inside one returns at once;
  // the event is filled from these copies and the saved mode.
  ElementRef container = dropTarget_, dragged = dragging_, source = dragSource_;
  dropTarget_ = ElementRef();
  dragging_ = ElementRef();
  dragSource_ = ElementRef();
  const uint32_t mode = dragMode_;
  dragMode_ = NO_DRAGGING;
  if (source) changeState(source.get(), 0, STATE_DRAG_SOURCE);
  if (container) {
    changeState(container.get(), 0, STATE_DROP_TARGET | STATE_DRAG_OVER);
    if (container->view() == this && !dead_) {
      HL_MOUSE_PARAMS p{};
      p.cmd = DRAG_LEAVE;
      p.target = toH(container.get());
      p.dragging = toH(dragged.get());
      p.draggingMode = mode;
      dispatch(container.get(), HANDLE_MOUSE, &p);
    }
  }
}

}  // namespace hl
