// The view itself: its making and ending, the host's callback and resources, the document it
// loads, the lazy restyling and the lists of changes for the layout, behaviors and handlers.
#include "view.h"

#include <algorithm>
#include <chrono>

#include "controls.h"
#include "htmlayout/core/text.h"
#include "view_internal.h"

namespace hl {

namespace {
// Made at the first call, so a view can be created before other static objects are set up. An
// entry does not own its view by itself: it stands for the one use that create() counts and
// destroy() gives back.
std::map<HL_HWND, View*>& registry() {
  static std::map<HL_HWND, View*> views;
  return views;
}

// Bookkeeping lists longer than this are given up for a whole restyle and
// layout.  A list program adds its rows in batches of hundreds (a few marks
// each), and laying out only those beats laying out a long list again.
constexpr size_t kMaxMarked = 8192;

// Parsed once and shared by the views. The reference stays good for the rest of the program, which
// the style caches rely on, since they keep a pointer to this sheet.
const StyleSheet& masterSheet() {
  static StyleSheet master = [] {
    StyleSheet s;
    s.parse(masterStyleSheet(), 0);
    return s;
  }();
  return master;
}
}  // namespace

// A steady clock does not jump when the system time is set, so due times reckoned from it stay
// comparable.
uint64_t Platform::now() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Platform& Platform::defaults() {
  static Platform p;
  return p;
}

// A null platform is replaced here and in setPlatform(), so the other methods call platform_
// without testing it.
View::View(HL_HWND hwnd, Platform* platform) : hwnd_(hwnd), platform_(platform ? platform : &Platform::defaults()) {}

View::~View() = default;

// A window has one view at most: an earlier one is destroyed before the new one is entered. The
// count goes from 0 to 1 for the registry, or for the caller when hwnd is null; destroy() gives
// that use back in both cases.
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

// May delete the object, so a caller touches no member afterwards unless it holds another use.
void View::unref() {
  if (--refs_ == 0) delete this;
}

// A repeated call returns at once. With one use, the count runs 1, 2, 1, 0 and the object goes at
// the last step; under one ViewKeep it runs 2, 3, 2, 1 and the keeper's own unref() deletes it.
void View::destroy() {
  if (dead_) return;
  ++refs_;  // kept until the end of this call
  // Set before the unloading, so that handlers told of their end cannot load a new page here, and
  // neither the host callback nor a paint is asked for any more.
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
    // An entry that names another view by now is left alone.
    if (it != registry().end() && it->second == this) registry().erase(it);
  }
  --refs_;  // the registry's (or creator's) use; this call's own still holds
  unref();
}

// Fills in the window and the callback's parameter, so callers set just the code and their own
// fields. The callback may destroy the view, hence the keeper. Answers 0 when no callback is set
// or the view is dead.
uint32_t View::notify(HL_NMHDR* hdr) {
  if (!callback_ || dead_) return 0;
  hdr->hwnd = hwnd_;
  hdr->callbackParam = callbackParam_;
  ViewKeep keep(this);
  return callback_(hdr, callbackParam_);
}

// Copies the bytes over what was stored under the same url. Null data leaves an empty entry, for
// which resource() gives an empty vector and not null. Unloading a document does not drop these
// entries.
void View::dataReady(const std::string& url, const void* data, size_t size) {
  auto& slot = resources_[url];
  const auto* b = static_cast<const uint8_t*>(data);
  slot.assign(b, b + (data ? size : 0));
}

const std::vector<uint8_t>* View::resource(const std::string& url) const {
  auto it = resources_.find(url);
  return it == resources_.end() ? nullptr : &it->second;
}

// An option that was not set reads the same as one set to 0.
uint32_t View::option(uint32_t o) const {
  auto it = options_.find(o);
  return it == options_.end() ? 0 : it->second;
}

// ---- the index of ids and names ---------------------------------------------------

namespace {
// The order must match Key (Id = 0, Name = 1), as the position here also picks the map in index_
// and the place in indexSlot_.
const char* const kIndexedAttrs[] = {"id", "name"};
}  // namespace

bool View::indexedAttr(std::string_view name) { return ieq(name, "id") || ieq(name, "name"); }

// Gives the live list: index() may grow it, and unindex() reorders it or erases it. A caller that
// changes the tree while going through it needs a copy.
const std::vector<Element*>* View::indexed(Key key, const std::string& value) const {
  const auto& keyed = index_[static_cast<int>(key)];
  auto it = keyed.find(value);
  return it == keyed.end() ? nullptr : &it->second;
}

// Remembers the element's place in each list, so that unindex() need not search. Calling it twice
// without unindex() between would list the element twice.
void View::index(Element* e) {
  for (int k = 0; k < 2; ++k) {
    const std::string* value = e->attr(kIndexedAttrs[k]);
    if (!value || value->empty()) continue;
    std::vector<Element*>& all = index_[k][*value];
    e->indexSlot_[k] = static_cast<uint32_t>(all.size());
    all.push_back(e);
  }
}

// Must run while the attributes still hold the values they were indexed under, since the list is
// found by value. Taking a out of [a, b, c] moves c to place 0 and gives [c, b].
void View::unindex(Element* e) {
  for (int k = 0; k < 2; ++k) {
    const std::string* value = e->attr(kIndexedAttrs[k]);
    if (!value || value->empty()) continue;
    auto it = index_[k].find(*value);
    if (it == index_[k].end()) continue;
    std::vector<Element*>& all = it->second;
    size_t slot = e->indexSlot_[k];
    // The remembered place is checked before use; if it does not hold e, the list is searched, and
    // an element that is not in it is passed over.
    if (slot >= all.size() || all[slot] != e) {
      slot = 0;
      while (slot < all.size() && all[slot] != e) ++slot;
      if (slot == all.size()) continue;
    }
    // the last one takes the place
    all[slot] = all.back();
    all[slot]->indexSlot_[k] = static_cast<uint32_t>(slot);
    all.pop_back();
    // No empty list stays behind, so indexed() answers null once the last element with that value
    // is gone.
    if (all.empty()) index_[k].erase(it);
  }
}

// ---- documents ------------------------------------------------------------------

bool View::loadHtml(const void* bytes, size_t size) { return loadUtf8(decodePage(bytes, size)); }

// Drops all that refers to the old document. The three change logs are emptied and set to
// "everything", so the next take call does not answer with elements of the old page.
void View::unloadDocument() {
  cancelDrag();
  popups_.clear();
  queue_.clear();
  // Remembered before the reset, so that the platform is told when tooltip and state already
  // agree. The timers below are cleared before their note for the same reason.
  const bool tipped = tip_.shown;
  tip_ = Tip{};
  if (tipped) platform_->tooltipChanged(*this);
  if (!timers_.empty()) {
    timers_.clear();
    platform_->timersChanged(*this);
  }
  hover_ = ElementRef();
  windowed_.clear();
  grids_.clear();
  restyle_.clear();
  restyleAt_.clear();
  styleChanges_.clear();
  allChanged_ = true;
  layoutChanges_.clear();
  allLayout_ = true;
  removed_.clear();
  allRemoved_ = true;
  ++layoutRevision_;
  wantPaint(nullptr);
  focus_ = ElementRef();
  capture_ = ElementRef();
  pressed_ = ElementRef();
  if (root_) {
    // The behaviors are ended while the elements still belong to this view. Afterwards their view
    // is null, and the tests of view() in the other methods turn away elements that someone still
    // holds.
    beforeDetach(root_.get(), true);
    root_->setViewRecursive(nullptr);
  }
  root_ = ElementRef();
  // Emptied after the detaching, so that notes made during it go as well.
  contentDirty_.clear();
  requested_.clear();
  // Loops that call handlers or the host compare this number with the one they started with and
  // stop when it differs.
  ++generation_;
}

// Parses before unloading, so html may point into text that the old document owns. True means the
// page was put in place, even if a callback has replaced it since.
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
  // Styling calls behaviors and the host, which may load another page or destroy the view;
  // completion is then not reported for this one.
  if (!dead_ && gen == generation_) {
    HL_NMHDR hdr{};
    hdr.code = HLN_DOCUMENT_COMPLETE;
    notify(&hdr);
  }
  return true;
}

void View::rebuildSheets() {
  // what points into the rules goes with them
  orderUse_.clear();
  // The cache points to the page sheet and goes before its rules are cleared.
  styleCache_.reset();
  pageSheet_.clear();
  if (!root_) return;
  std::vector<ElementRef> all;
  collectSubtree(root_.get(), all);
  for (const ElementRef& e : all)
    if (e->tag() == "style") pageSheet_.parse(e->innerText(), 1);
  // Local, as just its three state masks are kept; orderUse_ stays as a member because later
  // changes of the tree ask it about places.
  StateUse use;
  for (const StyleSheet* sheet : std::initializer_list<const StyleSheet*>{&masterSheet(), &pageSheet_})
    for (const CssRule& r : sheet->rules()) {
      use.add(r.selector);
      orderUse_.add(r.selector);
    }
  styleCache_ = std::make_unique<StyleCache>(std::vector<const StyleSheet*>{&masterSheet(), &pageSheet_});
  selfStates_ = use.self;
  descendantStates_ = use.descendant;
  siblingStates_ = use.sibling;
}

void View::wantPaint(Element* e) {
  if (!dead_) platform_->invalidate(*this, e);
}

// After an overflow the single elements are no longer logged until takeStyleChanges() resets the
// flag.
void View::noteStyleChange(Element* e) {
  wantPaint(e);
  if (allChanged_) return;
  if (styleChanges_.size() >= kMaxMarked) {
    allChanged_ = true;
    styleChanges_.clear();
    return;
  }
  // Compares with the last entry alone, which is cheap and catches repeated changes of one
  // element. The changes a, a, b, a are logged as a, b, a, so readers must cope with repeats.
  if (!styleChanges_.empty() && styleChanges_.back().get() == e) return;
  styleChanges_.emplace_back(e);
}

void View::noteLayoutChange(Element* e) {
  // Counted up even when e is null or the list has overflowed, so a reader comparing revisions
  // sees the change in those cases too.
  ++layoutRevision_;
  wantPaint(e);
  if (allLayout_ || !e) return;
  if (layoutChanges_.size() >= kMaxMarked) {
    allLayout_ = true;
    layoutChanges_.clear();
    return;
  }
  if (!layoutChanges_.empty() && layoutChanges_.back().get() == e) return;
  layoutChanges_.emplace_back(e);
}

// allRemoved_ starts true, so logging begins after noteRemovals() and a first takeRemoved(), which
// answers true.
void View::noteRemoved(Element* node) {
  if (!removals_ || allRemoved_ || dead_ || !node || node->isText()) return;
  if (removed_.size() >= kMaxMarked) {
    allRemoved_ = true;
    removed_.clear();
    return;
  }
  removed_.emplace_back(node);
}

namespace {

// A log of elements handed over and emptied: true (and none handed over)
// when it had overflowed into "all of them".
bool takeLog(std::vector<ElementRef>& log, bool& all, std::vector<ElementRef>& out) {
  out.clear();
  const bool wasAll = all;
  // Swapping hands the references over without copying them; after an overflow out stays empty.
  if (!wasAll) out.swap(log);
  log.clear();
  all = false;
  return wasAll;
}

}  // namespace

bool View::takeRemoved(std::vector<ElementRef>& out) { return takeLog(removed_, allRemoved_, out); }

bool View::takeLayoutChanges(std::vector<ElementRef>& changed) {
  return takeLog(layoutChanges_, allLayout_, changed);
}

void View::invalidate(Element* e) {
  if (dead_) return;
  if (e && e->view() == this) noteLayoutChange(e);
  else wantPaint(e);
}

// Starts at the parent, so a mark on e itself does not count, and passes over ancestors marked
// without their subtree.
bool View::insideMarkedSubtree(const std::vector<Restyle>& marks,
                               const std::unordered_map<const Element*, size_t>& at, const Element* e) {
  for (const Element* p = e->parent(); p; p = p->parent())
    if (auto up = at.find(p); up != at.end() && marks[up->second].subtree) return true;
  return false;
}

// Queues e for the next ensureStyles(). Nothing is queued while the whole document is due anyway.
void View::markRestyle(Element* e, bool subtree) {
  if (dead_ || !e || e->view() != this || stylesDirty_) return;
  if (auto at = restyleAt_.find(e); at != restyleAt_.end()) {
    Restyle& r = restyle_[at->second];
    // A mark can widen but not shrink: once the subtree is asked for, a later mark of the element
    // alone leaves it so.
    r.subtree = r.subtree || subtree;
    return;
  }
  // inside a subtree already marked (rows added one by one to a table
  // whose rows are all restyled)
  if (insideMarkedSubtree(restyle_, restyleAt_, e)) return;
  if (restyle_.size() >= kMaxMarked) {
    // Asks for a full restyle but leaves sheetsDirty_ alone, so the rules are not parsed again.
    stylesDirty_ = true;
    restyle_.clear();
    restyleAt_.clear();
    return;
  }
  restyleAt_.emplace(e, restyle_.size());
  restyle_.push_back(Restyle{ElementRef(e), subtree});
}

// Tests the widest reach first, as each case covers the narrower ones. If hover appears just in a
// rule like a:hover, a hover change restyles that element alone; with a:hover + b, the parent's
// whole subtree is marked.
void View::stateChanged(Element* e, uint32_t changed) {
  if (dead_ || !e || e->view() != this || !changed) return;
  noteStyleChange(e);
  // Hover alone names nothing for the layout here. Declarations that change through it are still
  // logged by ensureStyles().
  if (changed & ~STATE_HOVER) noteLayoutChange(changed & siblingStates_ && e->parent() ? e->parent() : e);
  if (changed & siblingStates_) markRestyle(e->parent() ? e->parent() : e, true);
  else if (changed & descendantStates_) markRestyle(e, true);
  else if (changed & selfStates_) markRestyle(e, false);
}

void View::attrsChanged(Element* e) {
  if (dead_ || !e || e->view() != this) return;
  noteStyleChange(e);
  Element* at = e->parent() && orderUse_.seenByLaterSiblings(e) ? e->parent() : e;
  noteLayoutChange(at);
  markRestyle(at, true);
}

void View::childrenChanged(Element* parent, Element* added) {
  // The span covers the parameter itself and lasts for this call; a null node gives an empty span.
  childrenChanged(parent, std::span<Element* const>(&added, added ? 1 : 0));
}

void View::childrenChanged(Element* parent, std::span<Element* const> added) {
  if (dead_ || !parent || parent->view() != this) return;
  if (orderUse_.everywhere && parent->parent()) {
    // :empty of the parent seen by its later siblings, or the like
    Element* at = parent->parent();
    noteStyleChange(at);
    noteLayoutChange(at);
    markRestyle(at, true);
    return;
  }
  noteStyleChange(parent);
  noteLayoutChange(parent);
  // a long list's rows stay as they are when a row comes or goes, unless
  // the selectors see the rows' places
  if (orderUse_.placedAmong(parent)) {
    markRestyle(parent, true);
    return;
  }
  // The parent is restyled by itself and then each new element with its subtree. Text nodes, and
  // nodes that have moved to another parent since, are left out.
  markRestyle(parent, false);  // :empty
  for (Element* e : added)
    if (e->parent() == parent && !e->isText()) markRestyle(e, true);
}

// A sort leaves :empty as it was, so no style is touched unless selectors depend on places; the
// layout is told in both cases.
void View::childrenReordered(Element* parent) {
  if (dead_ || !parent || parent->view() != this) return;
  noteLayoutChange(parent);
  if (!orderUse_.placedAmong(parent)) return;
  noteStyleChange(parent);
  markRestyle(parent, true);
}

bool View::takeStyleChanges(std::vector<ElementRef>& changed) { return takeLog(styleChanges_, allChanged_, changed); }

// A call from inside a behavior or the host callback returns at once, and the outer loop takes up
// the new marks in its next round.
void View::ensureStyles() {
  if (inStyles_ || dead_ || !root_) return;
  inStyles_ = true;
  ViewKeep keep(this);
  const StyleSheet& master = masterSheet();
  // Callbacks may change the tree again, so it runs up to four rounds; style marks left after that
  // wait for the next call.
  for (int round = 0; round < 4 && stylesPending() && !dead_; ++round) {
    const uint64_t gen = generation_;
    std::vector<ElementRef> all;
    if (stylesDirty_) {
      // Cleared before the work, so that changes made by callbacks below mark the document anew.
      stylesDirty_ = false;
      restyle_.clear();
      restyleAt_.clear();
      if (sheetsDirty_) {
        sheetsDirty_ = false;
        rebuildSheets();
      }
      computeStyles(root_.get(), {&master, &pageSheet_}, styleCache_.get());
      allChanged_ = true;
      styleChanges_.clear();
      collectSubtree(root_.get(), all);
    } else {
      // Only what changes marked: a subtree inside another one goes with it.
      // Each element is marked once (markRestyle).
      // (An element of this view has its ancestors in it too.)
      std::vector<Restyle> marked;
      // Taken out of the members first, so that marks made during this round collect in fresh
      // lists.
      marked.swap(restyle_);
      std::unordered_map<const Element*, size_t> at;
      at.swap(restyleAt_);
      std::vector<Element*> changed;
      for (size_t i = 0; i < marked.size(); ++i) {
        Element* e = marked[i].e.get();
        // Drops elements that left the document and those an ancestor covers: when a row was
        // marked first and its table with subtree later, the row is computed once, with the table.
        if (e->view() != this || insideMarkedSubtree(marked, at, e)) continue;
        computeStyle(e, {&master, &pageSheet_}, marked[i].subtree, changed, styleCache_.get());
        if (marked[i].subtree) collectSubtree(e, all);
        else all.emplace_back(e);
      }
      for (Element* e : changed) noteStyleChange(e);
    }
    // Each pass covers the whole list before the next, so behaviors are attached before content
    // notes, controls and resources follow. The list holds its elements, which a callback may
    // remove meanwhile.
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
  // The keeper above makes this write valid even if a callback destroyed the view.
  inStyles_ = false;
}

void View::noteContent(Element* parent, Element* added) {
  noteContent(parent, std::span<Element* const>(&added, added ? 1 : 0));
}

void View::noteContent(Element* parent, std::span<Element* const> added) {
  if (dead_ || !parent || parent->view() != this) return;
  childrenChanged(parent, added);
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
      // A copy, since a handler may attach or detach others; the test of alive passes over those
      // that ended meanwhile.
      std::vector<HandlerPtr> hs = e->handlers;
      for (auto& h : hs)
        if (h->alive) h->contentChanged(e.get());
    }
  }
  // What is still noted after four rounds is dropped; otherwise stylesPending() would stay true.
  contentDirty_.clear();
}

// Brings the handlers that came from the style in line with the behavior property. The value
// "grid, none grid" gives the single name grid. Handlers attached by the program are not removed.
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
    // The copied pointer keeps the handler alive past its removal from the list, until detached()
    // has returned.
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
  // New handlers go behind the last one present for an earlier name. With the style "a b" and the
  // handlers [a, program's], b goes to place 1, giving [a, b, program's].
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
    // The built-in comes first, and the host may add its own handler for the same name. If neither
    // exists nothing is recorded, so the host is asked again at the next sync of this element.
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
      // Callbacks may have shortened the list since the place was found.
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

// Removing before adding keeps each table in the list once at most, however often it is noted.
void View::noteGrid(Element* table, bool attached) {
  if (!table) return;
  std::erase(grids_, ElementRef(table));
  if (attached && table->view() == this) grids_.emplace_back(table);
}

std::vector<Element*> View::grids() {
  std::vector<Element*> out;
  for (const ElementRef& e : grids_)
    if (e->view() == this) out.push_back(e.get());
  return out;
}

void View::askForControl(Element* e) {
  if (e->controlAsked || e->tag() != "widget") return;
  const std::string type = lowerAscii(e->attrOr("type"));
  if (type == "select" || type == "vscrollbar" || type == "hscrollbar") return;
  // Set before the call, so that the host is not asked twice for one element. The types turned
  // away above leave it unset and are looked at again.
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
      // The host's answer came after the element had left the view, so the new window is handed to
      // the platform to destroy.
      platform_->destroyChildWindow(*this, e, nm.outControlHwnd);
    }
  }
}

void View::requestResources(Element* e) {
  if (e->resourcesRequested) return;
  e->resourcesRequested = true;
  // Gathered before the first call, as the host may change the element's attributes or style while
  // it answers.
  std::vector<std::string> urls;
  if (e->tag() == "img") {
    if (const std::string* src = e->attr("src"); src && !src->empty()) urls.push_back(*src);
  }
  for (const auto& [name, value] : e->style)
    for (const std::string& u : cssUrls(value)) urls.push_back(u);
  ElementRef hold(e);
  const uint64_t gen = generation_;
  for (const std::string& u : urls) {
    // One request for each url and document: an image shared by a hundred rows is asked for once.
    if (!requested_.insert(u).second) continue;
    U16 wide = utf8ToUtf16(u);
    // The conversion adds no terminator, so "a.png" becomes five units and this zero.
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
      // Holds the handler through detached(), after the list has let go of it.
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
    // Handlers that came from the style are passed over even when procedure and tag match;
    // syncBehaviors() removes those. One call takes off one handler, the first that matches.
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

}  // namespace hl
