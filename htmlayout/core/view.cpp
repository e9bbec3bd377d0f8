#include "view.h"

#include <algorithm>
#include <chrono>

#include "controls.h"
#include "text.h"

namespace hl {

namespace {
std::map<HL_HWND, View*>& registry() {
  static std::map<HL_HWND, View*> views;
  return views;
}

// Bookkeeping lists longer than this are given up for a whole restyle.
constexpr size_t kMaxMarked = 512;

const StyleSheet& masterSheet() {
  static StyleSheet master = [] {
    StyleSheet s;
    s.parse(masterStyleSheet(), 0);
    return s;
  }();
  return master;
}

void collectSubtree(Element* e, std::vector<ElementRef>& out) {
  if (e->isText()) return;
  out.emplace_back(e);
  for (Element* c : e->nodes()) collectSubtree(c, out);
}

bool isPhased(uint32_t group) {
  return group == HANDLE_MOUSE || group == HANDLE_KEY || group == HANDLE_FOCUS || group == HANDLE_SCROLL ||
         group == HANDLE_BEHAVIOR_EVENT;
}
}  // namespace

uint64_t Platform::now() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Platform& Platform::defaults() {
  static Platform p;
  return p;
}

View::View(HL_HWND hwnd, Platform* platform) : hwnd_(hwnd), platform_(platform ? platform : &Platform::defaults()) {}

View::~View() = default;

View* View::create(HL_HWND hwnd, Platform* platform) {
  if (hwnd) {
    if (View* old = find(hwnd)) old->destroy();
  }
  auto* v = new View(hwnd, platform);
  v->ref();
  if (hwnd) registry()[hwnd] = v;
  v->root_ = parseDocument("");
  v->root_->setViewRecursive(v);
  return v;
}

View* View::find(HL_HWND hwnd) {
  auto it = registry().find(hwnd);
  return it == registry().end() ? nullptr : it->second;
}

void View::unref() {
  if (--refs_ == 0) delete this;
}

void View::destroy() {
  if (dead_) return;
  ++refs_;  // kept until the end of this call
  dead_ = true;
  unloadDocument();
  for (auto& h : windowHandlers_) {
    if (h->alive) {
      h->alive = false;
      h->detached(nullptr);
    }
  }
  windowHandlers_.clear();
  queue_.clear();
  if (hwnd_) {
    auto it = registry().find(hwnd_);
    if (it != registry().end() && it->second == this) registry().erase(it);
  }
  --refs_;  // the registry's (or creator's) use; this call's own still holds
  unref();
}

uint32_t View::notify(HL_NMHDR* hdr) {
  if (!callback_ || dead_) return 0;
  hdr->hwnd = hwnd_;
  hdr->callbackParam = callbackParam_;
  ViewKeep keep(this);
  return callback_(hdr, callbackParam_);
}

void View::dataReady(const std::string& url, const void* data, size_t size) {
  auto& slot = resources_[url];
  const auto* b = static_cast<const uint8_t*>(data);
  slot.assign(b, b + (data ? size : 0));
}

const std::vector<uint8_t>* View::resource(const std::string& url) const {
  auto it = resources_.find(url);
  return it == resources_.end() ? nullptr : &it->second;
}

uint32_t View::option(uint32_t o) const {
  auto it = options_.find(o);
  return it == options_.end() ? 0 : it->second;
}

// ---- documents ------------------------------------------------------------------

bool View::loadHtml(const void* bytes, size_t size) { return loadUtf8(decodePage(bytes, size)); }

void View::unloadDocument() {
  cancelDrag();
  popups_.clear();
  queue_.clear();
  const bool tipped = tip_.shown;
  tip_ = Tip{};
  if (tipped) platform_->tooltipChanged(*this);
  if (!timers_.empty()) {
    timers_.clear();
    platform_->timersChanged(*this);
  }
  hover_ = ElementRef();
  windowed_.clear();
  restyle_.clear();
  styleChanges_.clear();
  allChanged_ = true;
  layoutChanges_.clear();
  allLayout_ = true;
  ++layoutRevision_;
  focus_ = ElementRef();
  capture_ = ElementRef();
  pressed_ = ElementRef();
  if (root_) {
    beforeDetach(root_.get(), true);
    root_->setViewRecursive(nullptr);
  }
  root_ = ElementRef();
  contentDirty_.clear();
  requested_.clear();
  ++generation_;
}

bool View::loadUtf8(std::string_view html) {
  if (dead_) return false;
  ViewKeep keep(this);
  ElementRef fresh = parseDocument(html);
  unloadDocument();
  root_ = fresh;
  root_->setViewRecursive(this);
  const uint64_t gen = generation_;
  sheetsChanged();
  ensureStyles();
  if (!dead_ && gen == generation_) {
    HL_NMHDR hdr{};
    hdr.code = HLN_DOCUMENT_COMPLETE;
    notify(&hdr);
  }
  return true;
}

void View::rebuildSheets() {
  pageSheet_.clear();
  if (!root_) return;
  std::vector<ElementRef> all;
  collectSubtree(root_.get(), all);
  for (const ElementRef& e : all)
    if (e->tag() == "style") pageSheet_.parse(e->innerText(), 1);
  StateUse use;
  for (const StyleSheet* sheet : std::initializer_list<const StyleSheet*>{&masterSheet(), &pageSheet_})
    for (const CssRule& r : sheet->rules()) use.add(r.selector);
  selfStates_ = use.self;
  descendantStates_ = use.descendant;
  siblingStates_ = use.sibling;
  siblingRules_ = use.siblingCombinators;
  positionalRules_ = use.positional;
}

void View::noteStyleChange(Element* e) {
  if (allChanged_) return;
  if (styleChanges_.size() >= kMaxMarked) {
    allChanged_ = true;
    styleChanges_.clear();
    return;
  }
  if (!styleChanges_.empty() && styleChanges_.back().get() == e) return;
  styleChanges_.emplace_back(e);
}

void View::noteLayoutChange(Element* e) {
  ++layoutRevision_;
  if (allLayout_ || !e) return;
  if (layoutChanges_.size() >= kMaxMarked) {
    allLayout_ = true;
    layoutChanges_.clear();
    return;
  }
  if (!layoutChanges_.empty() && layoutChanges_.back().get() == e) return;
  layoutChanges_.emplace_back(e);
}

bool View::takeLayoutChanges(std::vector<ElementRef>& changed) {
  changed.clear();
  const bool all = allLayout_;
  if (!all) changed.swap(layoutChanges_);
  layoutChanges_.clear();
  allLayout_ = false;
  return all;
}

void View::invalidate(Element* e) {
  if (dead_) return;
  if (e && e->view() == this) noteLayoutChange(e);
  platform_->invalidate(*this, e);
}

void View::markRestyle(Element* e, bool subtree) {
  if (dead_ || !e || e->view() != this || stylesDirty_) return;
  for (Restyle& r : restyle_) {
    if (r.e.get() == e) {
      r.subtree = r.subtree || subtree;
      return;
    }
  }
  if (restyle_.size() >= kMaxMarked) {
    stylesDirty_ = true;
    restyle_.clear();
    return;
  }
  restyle_.push_back(Restyle{ElementRef(e), subtree});
}

void View::stateChanged(Element* e, uint32_t changed) {
  if (dead_ || !e || e->view() != this || !changed) return;
  noteStyleChange(e);
  if (changed & ~STATE_HOVER) noteLayoutChange(changed & siblingStates_ && e->parent() ? e->parent() : e);
  if (changed & siblingStates_) markRestyle(e->parent() ? e->parent() : e, true);
  else if (changed & descendantStates_) markRestyle(e, true);
  else if (changed & selfStates_) markRestyle(e, false);
}

void View::attrsChanged(Element* e) {
  if (dead_ || !e || e->view() != this) return;
  noteStyleChange(e);
  noteLayoutChange(siblingRules_ && e->parent() ? e->parent() : e);
  markRestyle(siblingRules_ && e->parent() ? e->parent() : e, true);
}

void View::childrenChanged(Element* parent) {
  if (dead_ || !parent || parent->view() != this) return;
  // :empty, :first-child and the like of the parent and its children
  Element* at = parent;
  if (siblingRules_ && at->parent()) at = at->parent();
  noteStyleChange(at);
  noteLayoutChange(at);
  markRestyle(at, true);
}

bool View::takeStyleChanges(std::vector<ElementRef>& changed) {
  changed.clear();
  const bool all = allChanged_;
  if (!all) changed.swap(styleChanges_);
  styleChanges_.clear();
  allChanged_ = false;
  return all;
}

void View::ensureStyles() {
  if (inStyles_ || dead_ || !root_) return;
  inStyles_ = true;
  ViewKeep keep(this);
  const StyleSheet& master = masterSheet();
  for (int round = 0; round < 4 && stylesPending() && !dead_; ++round) {
    const uint64_t gen = generation_;
    std::vector<ElementRef> all;
    if (stylesDirty_) {
      stylesDirty_ = false;
      restyle_.clear();
      if (sheetsDirty_) {
        sheetsDirty_ = false;
        rebuildSheets();
      }
      computeStyles(root_.get(), {&master, &pageSheet_});
      allChanged_ = true;
      styleChanges_.clear();
      collectSubtree(root_.get(), all);
    } else {
      // Only what changes marked: a subtree inside another one goes with it.
      std::vector<Restyle> marked;
      marked.swap(restyle_);
      std::vector<Element*> changed;
      for (size_t i = 0; i < marked.size(); ++i) {
        Element* e = marked[i].e.get();
        if (e->view() != this) continue;
        bool covered = false;
        for (size_t j = 0; j < marked.size() && !covered; ++j)
          covered = j != i && marked[j].subtree && marked[j].e->view() == this &&
                    (marked[j].e->isAncestorOf(e) || (marked[j].e.get() == e && j < i));
        if (covered) continue;
        computeStyle(e, {&master, &pageSheet_}, marked[i].subtree, changed);
        if (marked[i].subtree) collectSubtree(e, all);
        else all.emplace_back(e);
      }
      for (Element* e : changed) noteStyleChange(e);
    }
    for (const ElementRef& e : all) {
      if (dead_ || gen != generation_) break;
      if (e->view() == this) syncBehaviors(e.get());
    }
    if (!dead_ && gen == generation_) contentChangedHooks();
    for (const ElementRef& e : all) {
      if (dead_ || gen != generation_) break;
      if (e->view() == this) askForControl(e.get());
    }
    for (const ElementRef& e : all) {
      if (dead_ || gen != generation_) break;
      if (e->view() == this) requestResources(e.get());
    }
  }
  inStyles_ = false;
}

void View::noteContent(Element* parent) {
  if (dead_ || !parent || parent->view() != this) return;
  childrenChanged(parent);
  // two levels: an option inside an optgroup, a row inside a tbody
  for (int level = 0; parent && level < 2; parent = parent->parent(), ++level) {
    bool known = false;
    for (const ElementRef& e : contentDirty_)
      if (e.get() == parent) known = true;
    if (!known) contentDirty_.emplace_back(parent);
  }
}

void View::contentChangedHooks() {
  const uint64_t gen = generation_;
  for (int round = 0; round < 4 && !contentDirty_.empty(); ++round) {
    std::vector<ElementRef> changed;
    changed.swap(contentDirty_);
    for (const ElementRef& e : changed) {
      if (dead_ || gen != generation_) return;
      if (e->view() != this) continue;
      std::vector<HandlerPtr> hs = e->handlers;
      for (auto& h : hs)
        if (h->alive) h->contentChanged(e.get());
    }
  }
  contentDirty_.clear();
}

void View::syncBehaviors(Element* e) {
  std::vector<std::string> names;
  auto it = e->style.find("behavior");
  if (it != e->style.end()) {
    std::string v = it->second;
    std::replace(v.begin(), v.end(), ',', ' ');
    for (const std::string& n : splitSpace(v))
      if (n != "none" && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  // Behaviors the style no longer names go first.
  for (size_t i = 0; i < e->handlers.size();) {
    HandlerPtr h = e->handlers[i];
    if (h->fromStyle && std::find(names.begin(), names.end(), h->name) == names.end()) {
      e->handlers.erase(e->handlers.begin() + static_cast<long>(i));
      if (h->alive) {
        h->alive = false;
        h->detached(e);
      }
    } else {
      ++i;
    }
  }
  const uint64_t gen = generation_;
  size_t insertAt = 0;
  for (const std::string& name : names) {
    bool present = false;
    for (size_t i = 0; i < e->handlers.size(); ++i) {
      if (e->handlers[i]->fromStyle && e->handlers[i]->name == name) {
        present = true;
        insertAt = std::max(insertAt, i + 1);
      }
    }
    if (present) continue;
    std::vector<HandlerPtr> fresh;
    if (HandlerPtr b = createBuiltinBehavior(name)) fresh.push_back(b);
    HL_NM_ATTACH_BEHAVIOR nm{};
    nm.hdr.code = HLN_ATTACH_BEHAVIOR;
    nm.element = toH(e);
    nm.behaviorName = name.c_str();
    ElementRef hold(e);
    notify(&nm.hdr);
    if (dead_ || gen != generation_ || e->view() != this) return;
    if (nm.elementProc) fresh.push_back(std::make_shared<ProcHandler>(nm.elementProc, nm.elementTag, nm.elementEvents));
    for (HandlerPtr& h : fresh) {
      h->name = name;
      h->fromStyle = true;
      insertAt = std::min(insertAt, e->handlers.size());
      e->handlers.insert(e->handlers.begin() + static_cast<long>(insertAt), h);
      ++insertAt;
      h->attached(e);
      HL_INITIALIZATION_PARAMS ip{BEHAVIOR_ATTACH};
      if (h->alive) h->handle(e, HANDLE_INITIALIZATION, &ip);
      if (dead_ || gen != generation_ || e->view() != this) return;
    }
  }
}

std::vector<Element*> View::childWindows() {
  // those that lost their window or left the document go
  std::erase_if(windowed_, [&](const ElementRef& e) { return !e->childWindow || e->view() != this; });
  std::vector<Element*> out;
  for (const ElementRef& e : windowed_) out.push_back(e.get());
  return out;
}

void View::askForControl(Element* e) {
  if (e->controlAsked || e->tag() != "widget") return;
  const std::string type = lowerAscii(e->attrOr("type"));
  if (type == "select" || type == "vscrollbar" || type == "hscrollbar") return;
  e->controlAsked = true;
  HL_NM_CREATE_CONTROL nm{};
  nm.hdr.code = HLN_CREATE_CONTROL;
  nm.element = toH(e);
  nm.parentHwnd = hwnd_;
  ElementRef hold(e);
  notify(&nm.hdr);
  if (nm.outControlHwnd) {
    if (e->view() == this) {
      e->childWindow = nm.outControlHwnd;
      windowed_.emplace_back(e);
    } else {
      platform_->destroyChildWindow(*this, e, nm.outControlHwnd);
    }
  }
}

void View::requestResources(Element* e) {
  if (e->resourcesRequested) return;
  e->resourcesRequested = true;
  std::vector<std::string> urls;
  if (e->tag() == "img") {
    if (const std::string* src = e->attr("src"); src && !src->empty()) urls.push_back(*src);
  }
  for (const auto& [name, value] : e->style)
    for (const std::string& u : cssUrls(value)) urls.push_back(u);
  ElementRef hold(e);
  const uint64_t gen = generation_;
  for (const std::string& u : urls) {
    if (!requested_.insert(u).second) continue;
    U16 wide = utf8ToUtf16(u);
    wide.push_back(0);
    HL_NM_LOAD_DATA nm{};
    nm.hdr.code = HLN_LOAD_DATA;
    nm.uri = wide.data();
    nm.dataType = HLRT_DATA_IMAGE;
    nm.principal = toH(e);
    const uint32_t answer = notify(&nm.hdr);
    if (dead_ || gen != generation_) return;
    if (answer == LOAD_OK && nm.outData) dataReady(u, nm.outData, nm.outDataSize);
  }
}

// ---- handlers -----------------------------------------------------------------------

void View::attachWindowHandler(const HandlerPtr& h) { windowHandlers_.push_back(h); }

bool View::detachWindowHandler(HL_ELEMENT_EVENT_PROC proc, void* tag) {
  for (size_t i = 0; i < windowHandlers_.size(); ++i) {
    auto* p = dynamic_cast<ProcHandler*>(windowHandlers_[i].get());
    if (p && p->proc == proc && p->tag == tag) {
      HandlerPtr h = windowHandlers_[i];
      windowHandlers_.erase(windowHandlers_.begin() + static_cast<long>(i));
      h->alive = false;
      h->detached(nullptr);
      return true;
    }
  }
  return false;
}

void View::attachHandler(Element* e, const HandlerPtr& h) {
  e->handlers.push_back(h);
  h->attached(e);
  HL_INITIALIZATION_PARAMS ip{BEHAVIOR_ATTACH};
  h->handle(e, HANDLE_INITIALIZATION, &ip);
}

bool View::detachHandler(Element* e, HL_ELEMENT_EVENT_PROC proc, void* tag) {
  for (size_t i = 0; i < e->handlers.size(); ++i) {
    auto* p = dynamic_cast<ProcHandler*>(e->handlers[i].get());
    if (p && !p->fromStyle && p->proc == proc && p->tag == tag) {
      HandlerPtr h = e->handlers[i];
      e->handlers.erase(e->handlers.begin() + static_cast<long>(i));
      h->alive = false;
      h->detached(e);
      return true;
    }
  }
  return false;
}

// ---- tree changes ----------------------------------------------------------------------

void View::beforeDetach(Element* node, bool destroyBehaviors) {
  std::vector<ElementRef> all;
  collectSubtree(node, all);
  auto inside = [&](const ElementRef& r) { return r && node->contains(r.get()); };
  if (inside(focus_)) {
    changeState(focus_.get(), 0, STATE_FOCUS);
    focus_ = ElementRef();
  }
  if (inside(hover_)) setHover(nullptr);
  if (inside(capture_)) capture_ = ElementRef();
  if (inside(pressed_)) pressed_ = ElementRef();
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
  if (!parent || !node || parent->isText() || node == parent || node->isAncestorOf(parent)) return false;
  ElementRef hold(node);
  View* from = node->view();
  View* to = parent->view();
  ElementRef oldParent(node->parent());
  if (from && from != to) {
    from->beforeDetach(node, true);
    node->setViewRecursive(nullptr);
  }
  if (node->parent() == parent && node->nodeIndex() < nodeIndex) --nodeIndex;
  parent->insertNode(nodeIndex, node);
  if (to) {
    node->setViewRecursive(to);
    if (node->tag() == "style") to->sheetsChanged();
    to->noteContent(parent);
    if (oldParent && oldParent.get() != parent) to->noteContent(oldParent.get());
  }
  if (from && from != to) {
    from->noteContent(oldParent.get());
  }
  return true;
}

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
    ViewKeep keep(v);
    v->beforeDetach(node, true);
    if (node->tag() == "style") v->sheetsChanged();
    v->noteContent(node->parent());
  }
  node->parent()->takeNode(node);
  node->setViewRecursive(nullptr);
}

bool View::setHtml(Element* e, std::string_view utf8, uint32_t where) {
  if (!e || e->isText()) return false;
  std::vector<ElementRef> nodes = parseFragment(utf8);
  Element* parent = e;
  size_t at = 0;
  switch (where) {
    case SIH_REPLACE_CONTENT: {
      std::vector<ElementRef> old(e->nodes().begin(), e->nodes().end());
      for (const ElementRef& o : old)
        if (!o->synthetic) remove(o.get());
      at = e->nodes().size();
      break;
    }
    case SIH_INSERT_AT_START: {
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
      at = e->nodeIndex() + (where == SOH_INSERT_AFTER ? 1 : 0);
      break;
    default: return false;
  }
  ElementRef keep(e);
  for (const ElementRef& n : nodes) insert(parent, at++, n.get());
  if (where == SOH_REPLACE) remove(e);
  if (View* v = parent->view()) v->ensureStyles();
  return true;
}

std::string View::getText(const Element* e) {
  if (!e) return {};
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) return ed->value();
  return e->innerText();
}

void View::setText(Element* e, std::string_view utf8) {
  if (!e || e->isText()) return;
  if (auto* ed = dynamic_cast<EditData*>(e->control.get())) {
    ed->setValue(utf8);
    if (View* v = e->view()) v->invalidate(e);
    return;
  }
  std::vector<ElementRef> old(e->nodes().begin(), e->nodes().end());
  for (const ElementRef& o : old)
    if (!o->synthetic) remove(o.get());
  if (!utf8.empty()) insert(e, e->nodes().size(), Element::makeText(utf8));
}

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
  if (v && (set & STATE_FOCUS)) {
    v->setFocus(e);
    set &= ~STATE_FOCUS;
  }
  if (v && (clear & STATE_FOCUS) && v->focus() == e) {
    v->setFocus(nullptr);
    clear &= ~STATE_FOCUS;
  }
  const uint32_t old = e->state;
  e->state = (old & ~clear) | set;
  if (e->state == old) return;
  if (v) v->stateChanged(e, old ^ e->state);
  ElementRef hold(e);
  int level = 0;
  for (Element* p = e->parent(); p && level < 2; p = p->parent(), ++level) {
    std::vector<HandlerPtr> hs = p->handlers;
    for (auto& h : hs)
      if (h->alive) h->childStateChanged(p, e, old);
  }
  if (v) v->invalidate(e);
}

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
    a->setViewRecursive(pb->view());
    b->setViewRecursive(pa->view());
  }
  if (View* v = pa->view()) v->noteContent(pa);
  if (View* v = pb->view()) v->noteContent(pb);
  return true;
}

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
      const bool on = value == "true" || value == "1" || value == "checked";
      setState(e, on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED);
      return true;
    }
    if (h->name == "dropdown-select" || h->name == "select-list") {
      for (Element* o : options(e)) {
        if (o->attrOr("value", trim(o->innerText())) == value) {
          setState(o, STATE_CURRENT | STATE_CHECKED, 0);
          return true;
        }
      }
      return false;
    }
  }
  setText(e, value);
  return true;
}

// ---- events -------------------------------------------------------------------------------

bool View::dispatch(Element* target, uint32_t group, void* params) {
  if (dead_ || !target || target->view() != this || !params) return false;
  ViewKeep keep(this);
  const uint64_t gen = generation_;
  auto gone = [&] { return dead_ || gen != generation_; };
  if (!isPhased(group)) {
    ElementRef hold(target);
    std::vector<HandlerPtr> hs = target->handlers;
    for (auto& h : hs) {
      if (!h->alive || (group && !(h->mask & group))) continue;
      if (h->handle(target, group, params)) return true;
      if (gone() || target->view() != this) return false;
    }
    return false;
  }
  std::vector<ElementRef> chain;
  for (Element* e = target; e; e = e->parent()) chain.emplace_back(e);
  std::reverse(chain.begin(), chain.end());
  ElementRef rootHold(root_);
  uint32_t* cmd = static_cast<uint32_t*>(params);
  const uint32_t base = *cmd & ~(SINKING | HANDLED);
  bool handled = (*cmd & HANDLED) != 0;
  auto deliver = [&](Element* e, const HandlerPtr& h, uint32_t phase) {
    if (!h->alive || !(h->mask & group)) return;
    *cmd = base | phase | (handled ? HANDLED : 0);
    if (h->handle(e, group, params)) handled = true;
  };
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
  wh = windowHandlers_;
  for (auto& h : wh) {
    deliver(root_.get() ? root_.get() : rootHold.get(), h, 0);
    if (gone()) return handled;
  }
  *cmd = base | (handled ? HANDLED : 0);
  return handled;
}

bool View::sendEvent(Element* target, uint32_t code, Element* he, uint64_t reason) {
  if (!target || target->view() != this) return false;
  ElementRef t(target), h(he);
  HL_BEHAVIOR_EVENT_PARAMS p{};
  p.cmd = code;
  p.heTarget = toH(target);
  p.he = toH(he);
  p.reason = reason;
  return dispatch(target, HANDLE_BEHAVIOR_EVENT, &p);
}

void View::postEvent(Element* target, uint32_t code, Element* he, uint64_t reason) {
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
  Posted p;
  p.target = ElementRef(anchor);
  p.action = std::move(action);
  queue_.push_back(std::move(p));
  platform_->postedPending(*this);
}

bool View::runOnePosted() {
  if (dead_ || queue_.empty()) return false;
  ViewKeep keep(this);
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
  size_t n = 0;
  while (n < limit && runOnePosted()) ++n;
  return n;
}

bool View::callMethod(Element* e, HL_METHOD_PARAMS* params) {
  if (!e || !params || e->view() != this || dead_) return false;
  ViewKeep keep(this);
  ensureStyles();
  return dispatch(e, HANDLE_METHOD_CALL, params);
}

// ---- timers ------------------------------------------------------------------------------

bool View::setTimer(Element* e, uint32_t ms, uint64_t id) {
  if (dead_ || !e || e->view() != this) return false;
  std::erase_if(timers_, [&](const Timer& t) { return t.e.get() == e && t.id == id; });
  if (ms) timers_.push_back(Timer{ElementRef(e), id, ms, platform_->now() + ms, ++timerSerial_});
  platform_->timersChanged(*this);
  return true;
}

uint64_t View::nextTimer() const {
  uint64_t next = tip_.due && !tip_.shown ? tip_.due : UINT64_MAX;
  for (const Timer& t : timers_) next = std::min(next, t.due);
  return next;
}

size_t View::runTimers(uint64_t now) {
  if (dead_) return 0;
  ViewKeep keep(this);
  const uint64_t gen = generation_;
  std::vector<Timer> due;
  for (Timer& t : timers_) {
    if (t.due > now) continue;
    // the next run counts from now: a late window does not get a burst
    t.due = now + t.period;
    due.push_back(t);
  }
  if (tip_.due && !tip_.shown && tip_.due <= now) showTooltip();
  size_t fired = 0;
  for (const Timer& t : due) {
    if (dead_ || gen != generation_) break;
    bool goOn = false;
    if (t.e->view() == this) {
      ensureStyles();
      HL_TIMER_PARAMS p{t.id};
      goOn = dispatch(t.e.get(), HANDLE_TIMER, &p);
      ++fired;
    }
    if (!goOn) std::erase_if(timers_, [&](const Timer& x) { return x.serial == t.serial; });
  }
  if (!dead_) platform_->timersChanged(*this);
  return fired;
}

// ---- input ------------------------------------------------------------------------------

bool View::focusable(const Element* e) {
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
  capture_ = ElementRef(e && e->view() == this ? e : nullptr);
  platform_->captureChanged(*this, capture_.get());
}

bool View::setHover(Element* e) {
  if (e && e->view() != this) e = nullptr;
  if (hover_.get() == e) return false;
  ElementRef old = hover_;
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
  Element* src = nullptr;
  for (Element* p = hovered; p && !src; p = p->parent())
    if (!p->isText() && (p->hasAttr("titleid") || p->hasAttr("title"))) src = p;
  // the pointer on the shown popup itself keeps it
  if (!src && tip_.shown && tip_.popup && hovered && tip_.popup->contains(hovered)) return;
  if (src == tip_.source.get()) return;
  hideTooltip();
  if (!src) return;
  tip_.source = ElementRef(src);
  tip_.due = platform_->now() + kTooltipDelay;
  platform_->timersChanged(*this);
}

namespace {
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
  tip_.due = 0;
  if (!src || src->view() != this || !root_) {
    tip_ = Tip{};
    return;
  }
  if (const std::string* id = src->attr("titleid")) {
    if (Element* popup = byId(root_.get(), *id); popup && popup != src && !popup->contains(src)) {
      tip_.popup = ElementRef(popup);
      changeState(popup, STATE_POPUP, 0);
      platform_->invalidate(*this, popup);
    }
  }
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
  if (dragging_) {
    const uint32_t base = cmd & ~DRAGGING;
    if (base == MOUSE_MOVE) return dragOver(target);
    if (base == MOUSE_UP) return drop(target);
  }
  if (capture_ && capture_->view() == this && !inOwnPopup(capture_.get(), target)) target = capture_.get();
  if (!target || target->view() != this) target = root_.get();
  ElementRef hold(target);
  const uint64_t gen = generation_;
  if (cmd == MOUSE_DOWN && (tip_.shown || tip_.due)) hideTooltip();
  if (cmd == MOUSE_DOWN && !popups_.empty()) {
    // A press outside the shown popups closes them; a press on an owner that
    // toggles its own popup is left to the owner.
    while (!popups_.empty()) {
      const Popup& top = popups_.back();
      if (top.popup->contains(target)) break;
      if (top.ownerToggles && top.owner->contains(target)) break;
      closePopup(top.popup.get(), true);
      if (gen != generation_ || dead_) return false;
    }
  }
  if (target->view() != this || disabled(target)) return false;
  if (cmd == MOUSE_DOWN && (buttons & MAIN_MOUSE_BUTTON)) {
    pressed_ = ElementRef(target);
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
  p.posDocument = HL_POINT{pos.x + target->box.left, pos.y + target->box.top};
  p.altState = alt;
  p.wheelDelta = cmd == MOUSE_WHEEL ? wheelDelta : 0;
  const bool handled = dispatch(target, HANDLE_MOUSE, &p);
  if (gen != generation_ || dead_) return handled;
  if (cmd == MOUSE_UP) {
    for (Element* e = pressed_.get(); e; e = e->parent()) changeState(e, 0, STATE_PRESSED);
    pressed_ = ElementRef();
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
  if (handled || dead_ || gen != generation_) return handled;
  if (cmd == KEY_DOWN && code == 0x09 && !(alt & (CONTROL_KEY_PRESSED | ALT_KEY_PRESSED))) {
    if (!popups_.empty()) {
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
  if (e->synthetic || (e->state & STATE_DISABLED) || selfHidden(e) || (closed && !closedListItem(e))) open = false;
  bool stop = open && View::focusable(e);
  if (const std::string* t = e->attr("tabindex"); t && trim(*t).rfind('-', 0) == 0) stop = false;
  out.emplace_back(const_cast<Element*>(e), stop);
  const Element* caption = closed ? e->child(0) : nullptr;
  for (const Element* c : e->nodes())
    if (!c->isText()) tabOrder(c, open && (!closed || c == caption), out);
}
}  // namespace

bool View::shown(const Element* e) {
  for (const Element* c = e; c; c = c->parent()) {
    if (c->isText()) continue;
    if (c->state & STATE_POPUP) return true;  // a shown popup stands on its own
    if (selfHidden(c)) return false;
    if (c->state & STATE_COLLAPSED) {
      if (!closedListItem(c)) return false;
      const Element* caption = c->child(0);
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
    if (at == n) i = backward ? n - step : step - 1;
    else i = backward ? (at + n - step) % n : (at + step) % n;
    if (!order[i].second) continue;
    Element* next = order[i].first;
    if (next == focus_.get()) return false;
    ElementRef hold(next);
    setFocus(next, false);
    if (dead_ || focus_.get() != next) return true;  // a focus handler had its say
    if (auto* ed = dynamic_cast<EditData*>(next->control.get())) {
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
  popups_.push_back(Popup{ElementRef(popup), ElementRef(owner), ownerToggles});
  if (popup != owner) {  // a menu opens without a keyboard choice from its last showing
    std::vector<ElementRef> all;
    collectSubtree(popup, all);
    for (const ElementRef& e : all)
      if (e->tag() == "li") changeState(e.get(), 0, STATE_CURRENT);
  }
  changeState(popup, STATE_POPUP, 0);
  changeState(owner, STATE_OWNS_POPUP, 0);
  if (popup != owner) changeState(popup, 0, STATE_COLLAPSED);
  platform_->invalidate(*this, popup);
}

void View::closePopup(Element* popup, bool notify) {
  ViewKeep keep(this);
  for (size_t i = 0; i < popups_.size(); ++i) {
    if (popups_[i].popup.get() != popup) continue;
    // popups opened from this one (submenus) close with it, newest first
    while (popups_.size() > i) {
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
  if (tip_.shown && tip_.popup.get() == popup) return tip_.source.get();
  return nullptr;
}

std::vector<Element*> View::openPopups() const {
  std::vector<Element*> out;
  for (const Popup& p : popups_)
    if (p.popup->view() == this) out.push_back(p.popup.get());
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
    if (it == e->style.end() || it->second == "none") continue;
    std::string sel = trim(it->second);
    if (istartsWith(sel, "selector(") && sel.back() == ')') sel = trim(sel.substr(9, sel.size() - 10));
    SelectorList list;
    if (!list.parse(sel)) return false;
    Element* menu = selectFirst(root_.get(), list);
    if (!menu || disabled(e)) return false;
    ElementRef owner(e), hold(menu);
    closePopups(true);
    if (dead_ || owner->view() != this || menu->view() != this) return false;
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
  for (Element* e = source; e && e->view() == this; e = e->parent()) {
    auto it = e->style.find("drag");
    if (it == e->style.end()) continue;
    const std::string mode = lowerAscii(trim(it->second));
    if ((mode != "move" && mode != "copy") || disabled(e)) return false;
    dragSource_ = ElementRef(e);
    dragMode_ = mode == "copy" ? DRAGGING_COPY : DRAGGING_MOVE;
    dragging_ = dragMode_ == DRAGGING_COPY ? clone(e) : ElementRef(e);
    changeState(e, STATE_DRAG_SOURCE, 0);
    return true;
  }
  return false;
}

Element* View::dropContainer(Element* target) const {
  if (!dragSource_) return nullptr;
  for (Element* c = target; c && c->view() == this; c = c->parent()) {
    if (dragMode_ == DRAGGING_MOVE && dragSource_->contains(c)) continue;
    auto it = c->style.find("accept-drop");
    if (it == c->style.end()) continue;
    SelectorList list;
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
      dropTarget_ = ElementRef();
      changeState(old.get(), 0, STATE_DROP_TARGET | STATE_DRAG_OVER);
      HL_MOUSE_PARAMS p{};
      p.cmd = DRAG_LEAVE;
      p.target = toH(old.get());
      p.dragging = toH(dragging_.get());
      p.draggingMode = dragMode_;
      if (old->view() == this) dispatch(old.get(), HANDLE_MOUSE, &p);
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
  dragOver(target);
  if (dead_ || gen != generation_ || !dragging_) return false;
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
      before = target;
      while (before->parent() != container.get()) before = before->parent();
    }
    if (before != dragged.get()) {
      size_t at = before ? before->nodeIndex() : container->nodes().size();
      if (dragMode_ == DRAGGING_MOVE && dragged->parent() == container.get()) {
        ElementRef keepDragged = dragged;
        container->takeNode(dragged.get());
        at = before ? before->nodeIndex() : container->nodes().size();
        container->insertNode(at, dragged.get());
        noteContent(container.get());
      } else if (dragMode_ == DRAGGING_MOVE) {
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
