// Changes of the tree through the engine: insertions, removals, markup and text set, attributes,
// states, swaps, clones and the values of controls, for elements in a view or detached ones.
#include "view.h"

#include <utility>

#include "controls.h"
#include "htmlayout/core/text.h"
#include "view_internal.h"

namespace hl {

// ---- tree changes ----------------------------------------------------------------------

void View::beforeDetach(Element* node, bool destroyBehaviors) {
  // These references keep every element of the subtree alive to the end, because detached() and
  // the notification below run outside code that may change the tree.
  std::vector<ElementRef> all;
  collectSubtree(node, all);
  auto inside = [&](const ElementRef& r) { return r && node->contains(r.get()); };
  // Focus is dropped with changeState rather than setState, so the parents' handlers get no
  // childStateChanged from here for a node on its way out.
  if (inside(focus_)) {
    changeState(focus_.get(), 0, STATE_FOCUS);
    focus_ = ElementRef();
  }
  if (inside(hover_)) setHover(nullptr);
  if (inside(capture_)) capture_ = ElementRef();
  if (inside(pressed_)) pressed_ = ElementRef();
  // Goes backwards so that erasing entry i only shifts entries already seen. An entry ends when
  // either its popup or its owner lies in the subtree, so one end may stay in the tree and still
  // lose its state bit.
  for (size_t i = popups_.size(); i-- > 0;) {
    if (inside(popups_[i].popup) || inside(popups_[i].owner)) {
      changeState(popups_[i].popup.get(), 0, STATE_POPUP);
      changeState(popups_[i].owner.get(), 0, STATE_OWNS_POPUP);
      popups_.erase(popups_.begin() + static_cast<long>(i));
    }
  }
  if (inside(dragSource_) || inside(dropTarget_)) cancelDrag();
  if (inside(tip_.source) || inside(tip_.popup)) hideTooltip();
  for (const ElementRef& e : all) {
    if (destroyBehaviors) {
      // Only handlers that came from style go; the others stay with the element. They leave the
      // list before any detached() runs, so a behavior that changes e->handlers can't upset the
      // loop.
      std::vector<HandlerPtr> gone;
      for (size_t i = 0; i < e->handlers.size();) {
        if (e->handlers[i]->fromStyle) {
          gone.push_back(e->handlers[i]);
          e->handlers.erase(e->handlers.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
      for (HandlerPtr& h : gone) {
        // An earlier detached() may already have ended this one; the flag keeps it from being
        // detached twice.
        if (h->alive) {
          h->alive = false;
          h->detached(e.get());
        }
      }
      e->resourcesRequested = false;
      e->controlAsked = false;
    }
    if (e->childWindow) {
      HL_HWND child = e->childWindow;
      // The field is emptied before outside code hears of it, and the local copy serves the
      // notification and then the destruction, in that order. This part also runs when
      // destroyBehaviors is false.
      e->childWindow = nullptr;
      HL_NM_DESTROY_CONTROL nm{};
      nm.hdr.code = HLN_DESTROY_CONTROL;
      nm.element = toH(e.get());
      nm.controlHwnd = child;
      notify(&nm.hdr);
      platform_->destroyChildWindow(*this, e.get(), child);
    }
  }
}

bool View::insert(Element* parent, size_t nodeIndex, Element* node) {
  // The last test refuses to put a node inside its own subtree, which would make a cycle.
  if (!parent || !node || parent->isText() || node == parent || node->isAncestorOf(parent)) return false;
  // setText passes a text node just made, and a moved node may lose its old parent's reference on
  // the way.
  ElementRef hold(node);
  View* from = node->view();
  View* to = parent->view();
  ElementRef oldParent(node->parent());
  // Leaving one view for another, or for a detached parent, ends the node's style behaviors; a
  // move within one view skips this and keeps them.
  if (from && from != to) {
    from->beforeDetach(node, true);
    from->noteRemoved(node);
    node->setViewRecursive(nullptr);
  }
  // The index was counted with the node still in place. Moving A to 3 in A B C D gives 2 once A is
  // out: B C A D.
  if (node->parent() == parent && node->nodeIndex() < nodeIndex) --nodeIndex;
  parent->insertNode(nodeIndex, node);
  if (to) {
    node->setViewRecursive(to);
    if (node->tag() == "style") to->sheetsChanged();
    to->noteContent(parent, node);
    if (oldParent && oldParent.get() != parent) to->noteContent(oldParent.get());
  }
  if (from && from != to) {
    from->noteContent(oldParent.get());
  }
  return true;
}

// Turns an index among child elements into one among all nodes. With text, A, text, B, element
// index 1 is B at node index 3; index 2 finds no element, so the node goes to the end, at 4.
bool View::insertChild(Element* parent, size_t elementIndex, Element* node) {
  if (!parent) return false;
  size_t at = parent->nodes().size();
  Element* ref = parent->child(elementIndex);
  if (ref) at = ref->nodeIndex();
  return insert(parent, at, node);
}

void View::remove(Element* node) {
  if (!node || !node->parent()) return;
  ElementRef hold(node);
  if (View* v = node->view()) {
    // Keeps the view until the end of the block, since beforeDetach runs behaviors and host code.
    ViewKeep keep(v);
    v->beforeDetach(node, true);
    if (node->tag() == "style") v->sheetsChanged();
    v->noteContent(node->parent());
    v->noteRemoved(node);
  }
  node->parent()->takeNode(node);
  node->setViewRecursive(nullptr);
}

// Empties parent except for its synthetic nodes, which stay. The whole list is gathered first, as
// detaching can change parent's nodes during the loop.
void View::removeContent(Element* parent) {
  std::vector<ElementRef> old;
  for (Element* n : parent->nodes())
    if (!n->synthetic) old.emplace_back(n);
  if (old.empty()) return;
  View* v = parent->view();
  ViewKeep keep(v);
  if (v)
    for (const ElementRef& o : old) {
      if (o->parent() != parent) continue;  // a behavior's detach moved it
      v->beforeDetach(o.get(), true);
      if (o->tag() == "style") v->sheetsChanged();
      v->noteRemoved(o.get());
    }
  // Checks the parents again, since detaching a later node may have moved one already handled. The
  // plain pointers stay valid because old still holds the references.
  std::vector<Element*> gone;
  gone.reserve(old.size());
  for (const ElementRef& o : old)
    if (o->parent() == parent) gone.push_back(o.get());
  // the parent's content seen with its nodes still there, as remove() does
  if (v && !gone.empty()) v->noteContent(parent);
  parent->takeNodes(gone);
  for (Element* n : gone) n->setViewRecursive(nullptr);
}

// Inserts a whole batch, then makes one noteContent call for all of it instead of one for each
// node as insert() would.
void View::insertFresh(Element* parent, size_t at, const std::vector<Element*>& fresh) {
  parent->insertNodes(at, fresh);
  View* to = parent->view();
  if (!to) return;
  std::vector<Element*> added;
  added.reserve(fresh.size());
  for (Element* n : fresh) {
    // A node that has left parent by now gets neither the view nor a place in the note.
    if (n->parent() != parent) continue;
    n->setViewRecursive(to);
    if (n->tag() == "style") to->sheetsChanged();
    added.push_back(n);
  }
  to->noteContent(parent, added);
}

bool View::setHtml(Element* e, std::string_view utf8, uint32_t where) {
  if (!e || e->isText()) return false;
  const bool outer = where == SOH_REPLACE || where == SOH_INSERT_BEFORE || where == SOH_INSERT_AFTER;
  // The fragment is parsed for the element that will be its parent: beside or in place of a td,
  // that is the tr, not the td.
  const Element* into = outer ? e->parent() : e;
  std::vector<ElementRef> nodes = parseFragment(utf8, into ? std::string_view(into->tag()) : std::string_view());
  Element* parent = e;
  size_t at = 0;
  switch (where) {
    case SIH_REPLACE_CONTENT:
      removeContent(e);
      // Synthetic nodes survive removeContent, so new content goes after them: with two left, at
      // is 2.
      at = e->nodes().size();
      break;
    case SIH_INSERT_AT_START: {
      // Steps over the leading synthetic nodes, so "start" means the start of the real content.
      at = 0;
      while (at < e->nodes().size() && e->nodes()[at]->synthetic) ++at;
      break;
    }
    case SIH_APPEND_AFTER_LAST: at = e->nodes().size(); break;
    case SOH_REPLACE:
    case SOH_INSERT_BEFORE:
    case SOH_INSERT_AFTER:
      if (!e->parent()) return false;
      parent = e->parent();
      // For e at node index 3, before and replace both give 3, and after gives 4.
      at = e->nodeIndex() + (where == SOH_INSERT_AFTER ? 1 : 0);
      break;
    default: return false;
  }
  ElementRef keep(e);
  std::vector<Element*> fresh;
  fresh.reserve(nodes.size());
  for (const ElementRef& n : nodes) fresh.push_back(n.get());
  insertFresh(parent, at, fresh);
  // The new nodes took e's index and pushed it behind them: with e at 2 and two nodes, they sit at
  // 2 and 3 and e leaves from 4.
  if (where == SOH_REPLACE) remove(e);
  if (View* v = parent->view()) v->ensureStyles();
  return true;
}

std::string View::getText(const Element* e) {
  if (!e) return {};
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) return ed->value();
  return e->innerText();
}

// An edit control takes the text as its value and its child nodes are left alone. Elsewhere one
// text node replaces the content, and an empty string leaves none.
void View::setText(Element* e, std::string_view utf8) {
  if (!e || e->isText()) return;
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) {
    ed->setValue(utf8);
    if (View* v = e->view()) v->invalidate(e);
    return;
  }
  removeContent(e);
  if (!utf8.empty()) insert(e, e->nodes().size(), Element::makeText(utf8));
}

// A null value removes the attribute, while an empty string sets it to empty.
void View::setAttr(Element* e, std::string_view name, const std::string* value) {
  if (!e || e->isText()) return;
  if (value) e->setAttr(name, *value);
  else e->removeAttr(name);
  if (View* v = e->view()) {
    v->attrsChanged(e);
    v->invalidate(e);
  }
}

void View::setState(Element* e, uint32_t set, uint32_t clear) {
  if (!e || e->isText()) return;
  View* v = e->view();
  // Focus belongs to the view, so setFocus handles the bit, and it is masked out to let only the
  // other bits take the plain path below.
  if (v && (set & STATE_FOCUS)) {
    v->setFocus(e);
    set &= ~STATE_FOCUS;
  }
  if (v && (clear & STATE_FOCUS) && v->focus() == e) {
    v->setFocus(nullptr);
    clear &= ~STATE_FOCUS;
  }
  const uint32_t old = e->state;
  // Clearing comes first, so a bit in both masks ends up set. From 5, clearing 4 and setting 2
  // gives 3, and the xor below reports 6, the bits that flipped.
  e->state = (old & ~clear) | set;
  if (e->state == old) return;
  if (v) v->stateChanged(e, old ^ e->state);
  ElementRef hold(e);
  int level = 0;
  // Tells the parent and the grandparent, no higher. The handler list is copied because a call may
  // change it, and alive skips those ended meanwhile.
  for (Element* p = e->parent(); p && level < 2; p = p->parent(), ++level) {
    std::vector<HandlerPtr> hs = p->handlers;
    for (auto& h : hs)
      if (h->alive) h->childStateChanged(p, e, old);
  }
  if (v) v->invalidate(e);
}

// The quiet form of setState: same arithmetic, but no focus routing, no childStateChanged and no
// invalidate.
void View::changeState(Element* e, uint32_t set, uint32_t clear) {
  if (!e || e->isText()) return;
  const uint32_t old = e->state;
  e->state = (old & ~clear) | set;
  if (e->state != old)
    if (View* v = e->view()) v->stateChanged(e, old ^ e->state);
}

bool View::swap(Element* a, Element* b) {
  if (!a || !b || a == b || !a->parent() || !b->parent() || a->contains(b) || b->contains(a)) return false;
  ElementRef ha(a), hb(b);
  Element* pa = a->parent();
  Element* pb = b->parent();
  // moves within the view: behaviors stay attached
  if (pa == pb) {
    // With a first, b is taken out before a and put back before it, so both indices hold. For A X
    // B, 0 and 2: X, then B X, then B X A.
    if (a->nodeIndex() > b->nodeIndex()) std::swap(a, b);
    const size_t ia = a->nodeIndex(), ib = b->nodeIndex();
    pa->takeNode(b);
    pa->takeNode(a);
    pa->insertNode(ia, b);
    pa->insertNode(ib, a);
  } else {
    const size_t ia = a->nodeIndex(), ib = b->nodeIndex();
    pa->takeNode(a);
    pb->takeNode(b);
    pa->insertNode(ia, b);
    pb->insertNode(ib, a);
    if (pa->view() != pb->view()) {
      // Must come before setViewRecursive, while a and b still answer with the views they are
      // leaving.
      if (View* v = a->view()) v->noteRemoved(a);
      if (View* v = b->view()) v->noteRemoved(b);
    }
    a->setViewRecursive(pb->view());
    b->setViewRecursive(pa->view());
  }
  // each now has the other's ancestors (and siblings)
  if (View* v = pa->view()) v->noteContent(pa, pa == pb ? nullptr : b);
  if (View* v = pb->view()) v->noteContent(pb, pa == pb ? nullptr : a);
  return true;
}

// Makes a detached deep copy without handlers or synthetic nodes. States tied to the pointer,
// focus, popups or dragging are dropped; others, such as checked, carry over.
ElementRef View::clone(const Element* e) {
  if (!e) return {};
  if (e->isText()) return ElementRef(Element::makeText(e->textValue()));
  ElementRef c(Element::makeElement(e->tag()));
  for (const Attr& a : e->attrs()) c->setAttr(a.name, a.value);
  const uint32_t transient = STATE_FOCUS | STATE_HOVER | STATE_PRESSED | STATE_POPUP | STATE_OWNS_POPUP |
                             STATE_DRAG_SOURCE | STATE_DROP_TARGET | STATE_DRAG_OVER;
  c->state = e->state & ~transient;
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) {
    auto copy = std::make_unique<EditData>();
    copy->setValue(ed->value());
    copy->initial = ed->initial;
    c->control = std::move(copy);
  }
  for (const Element* n : e->nodes()) {
    if (n->synthetic) continue;
    ElementRef k = clone(n);
    c->appendNode(k.get());
  }
  return c;
}

// An element counts as disabled when it or any ancestor carries the state; null gives false.
bool View::disabled(const Element* e) {
  for (; e; e = e->parent())
    if (e->state & STATE_DISABLED) return true;
  return false;
}

std::string View::getValue(Element* e) {
  if (!e) return {};
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) return ed->value();
  if (auto* sb = dynamic_cast<ScrollbarData*>(e->control.get())) return std::to_string(sb->value);
  for (auto& h : e->handlers) {
    if (!h->alive) continue;
    if (h->name == "checkbox" || h->name == "radio") return (e->state & STATE_CHECKED) ? "true" : "false";
    if (h->name == "dropdown-select" || h->name == "select-list") {
      Element* o = currentOption(e);
      // An option without a value attribute counts by its trimmed text; with no current option the
      // result is empty.
      return o ? o->attrOr("value", trim(o->innerText())) : std::string();
    }
  }
  return getText(e);
}

bool View::setValue(Element* e, std::string_view value) {
  if (!e) return false;
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) {
    ed->setValue(value);
    if (View* v = e->view()) v->invalidate(e);  // the layout and the window see the new text
    return true;
  }
  for (auto& h : e->handlers) {
    if (!h->alive) continue;
    if (h->name == "checkbox" || h->name == "radio") {
      // Any other string, "on" included, unchecks the control.
      const bool on = value == "true" || value == "1" || value == "checked";
      setState(e, on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED);
      return true;
    }
    if (h->name == "dropdown-select" || h->name == "select-list") {
      for (Element* o : options(e)) {
        // Compares by the same rule getValue reads with, so a value read there finds its option
        // here. The first match wins, and no match returns false with nothing changed.
        if (o->attrOr("value", trim(o->innerText())) == value) {
          setState(o, STATE_CURRENT | STATE_CHECKED, 0);
          return true;
        }
      }
      return false;
    }
  }
  // Reached when no live handler has a name tested above: the value becomes the element's text.
  setText(e, value);
  return true;
}

}  // namespace hl
