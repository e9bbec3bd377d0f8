// One engine instance: the document of a window, its host callback, the
// handlers attached to the window, focus, capture, popups, drag and drop and
// the queue of posted events.
//
// Everything runs on the window's thread.  A dispatch holds the view and
// every element of the event's path, so a handler may reload the document,
// delete its own element or destroy the window: the dispatch then stops
// calling handlers of the old document and unwinds without touching freed
// memory.  destroy() ends the view for its window; the object itself goes
// when the last holder lets go.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <span>
#include <vector>

#include "css.h"
#include "dom.h"
#include "htmlayout.h"

namespace hl {

class View;

// The message a window posts itself so that its posted events run
// (WM_USER + 0x3F0); the window procedure answers it with runPosted().
constexpr uint32_t kWmPostedEvents = 0x07F0;

// What the window system gives the engine.  The Win32 layer implements it;
// the defaults do nothing and keep the clipboard in memory.
struct Platform {
  virtual ~Platform() = default;
  // Posted events wait: arrange a later call of View::runPosted (the window
  // posts itself a message).  Tests run the queue themselves.
  virtual void postedPending(View&) {}
  virtual void invalidate(View&, Element*) {}
  virtual void destroyChildWindow(View&, Element*, HL_HWND) {}
  virtual void captureChanged(View&, Element*) {}
  // Tab moved the focus to the element: the window scrolls it into view.
  virtual void showFocus(View&, Element*) {}
  // The program made the element current (a grid's select method): the
  // window scrolls it into view once its layout is up to date.
  virtual void showItem(View&, Element*) {}
  // Engine timers: the time in milliseconds of a steady clock, and a note
  // that the earliest due timer changed (View::nextTimer), so that the
  // window arranges a later call of View::runTimers.
  virtual uint64_t now();
  virtual void timersChanged(View&) {}
  // A tooltip was shown or hidden (View::tooltip): a plain `title` text is
  // the window's to show; a `titleid` popup is laid out with the popups.
  virtual void tooltipChanged(View&) {}
  virtual std::string clipboardText() { return clipboard_; }
  virtual void setClipboardText(const std::string& text) { clipboard_ = text; }
  static Platform& defaults();

 private:
  std::string clipboard_;
};

class View {
 public:
  // A view for a window (registered under hwnd when it is not null).  The
  // registry holds one use until destroy().
  static View* create(HL_HWND hwnd, Platform* platform = nullptr);
  static View* find(HL_HWND hwnd);

  void ref() { ++refs_; }
  void unref();
  HL_HWND hwnd() const { return hwnd_; }
  Platform& platform() { return *platform_; }
  void setPlatform(Platform* p) { platform_ = p ? p : &Platform::defaults(); }

  // ---- documents ------------------------------------------------------------
  bool loadHtml(const void* bytes, size_t size);  // page bytes (Windows-1251 unless marked)
  bool loadUtf8(std::string_view html);
  Element* root() const { return root_.get(); }
  uint64_t generation() const { return generation_; }
  // The window is gone: the document is unloaded, handlers and the queue
  // are dropped.  Safe inside a dispatch.
  void destroy();
  bool dead() const { return dead_; }

  // The elements that hold a native child window (HLN_CREATE_CONTROL), so
  // that a window places those without walking the whole tree.
  std::vector<Element*> childWindows();
  // The grids, which keep their current row in sight as a list control
  // does: a window whose size changes brings the current row of each that
  // showed before back into view.  A grid's behavior notes its table as it
  // is attached, and again as it is detached (it lost the behavior, or left
  // the document).
  void noteGrid(Element* table, bool attached);
  std::vector<Element*> grids();

  // ---- host --------------------------------------------------------------------
  void setCallback(HL_HOST_CALLBACK cb, void* param) {
    callback_ = cb;
    callbackParam_ = param;
  }
  uint32_t notify(HL_NMHDR* hdr);
  void dataReady(const std::string& url, const void* data, size_t size);
  const std::vector<uint8_t>* resource(const std::string& url) const;
  void setOption(uint32_t option, uint32_t value) { options_[option] = value; }
  uint32_t option(uint32_t option) const;

  // ---- handlers ----------------------------------------------------------------
  void attachWindowHandler(const HandlerPtr& h);
  bool detachWindowHandler(HL_ELEMENT_EVENT_PROC proc, void* tag);
  static void attachHandler(Element* e, const HandlerPtr& h);
  static bool detachHandler(Element* e, HL_ELEMENT_EVENT_PROC proc, void* tag);
  template <class T>
  static T* behavior(Element* e) {
    for (auto& h : e->handlers)
      if (auto* b = dynamic_cast<T*>(h.get()); b && h->alive) return b;
    return nullptr;
  }

  // ---- changes of the tree (detached elements work too) --------------------------
  static bool insert(Element* parent, size_t nodeIndex, Element* node);
  static bool insertChild(Element* parent, size_t elementIndex, Element* node);
  static void remove(Element* node);
  static bool setHtml(Element* e, std::string_view utf8, uint32_t where);
  static void setText(Element* e, std::string_view utf8);  // edits: their value
  static std::string getText(const Element* e);
  static void setAttr(Element* e, std::string_view name, const std::string* value);  // null removes
  static void setState(Element* e, uint32_t set, uint32_t clear);
  // Changes the state bits of an element the way the engine's own
  // bookkeeping does (focus, hover, popups, pressed...): the styles that
  // depend on them are marked for a new look, but no behavior hears of it.
  static void changeState(Element* e, uint32_t set, uint32_t clear);
  static bool swap(Element* a, Element* b);
  static ElementRef clone(const Element* e);
  static std::string getValue(Element* e);
  static bool setValue(Element* e, std::string_view value);
  static bool disabled(const Element* e);  // itself or an ancestor disabled

  // ---- styles -------------------------------------------------------------------
  // Computed declarations are brought up to date lazily: changes mark what
  // they affect and ensureStyles() recomputes only that.  stylesChanged()
  // asks for the whole document.
  void stylesChanged() {
    stylesDirty_ = true;
    wantPaint(nullptr);
  }
  void sheetsChanged() {
    sheetsDirty_ = stylesDirty_ = true;
    wantPaint(nullptr);
  }
  // The states `changed` of e flipped: the element, its subtree or its
  // parent's subtree is restyled, as far as the style sheets' selectors
  // depend on those states.
  void stateChanged(Element* e, uint32_t changed);
  // An attribute of e changed: its subtree (its parent's where a sibling
  // selector may see e) is restyled.
  void attrsChanged(Element* e);
  // Nodes were inserted into (added, when one is named) or removed from
  // parent: the new nodes are styled, and parent, whose content changed
  // (:empty); the other children only when selectors see their places.
  void childrenChanged(Element* parent, Element* added = nullptr);
  void childrenChanged(Element* parent, std::span<Element* const> added);
  // The children of parent changed places (a sort): they are restyled only
  // when selectors see their places, and the layout moves them.
  void childrenReordered(Element* parent);
  bool stylesPending() const { return stylesDirty_ || !restyle_.empty() || !contentDirty_.empty(); }
  void ensureStyles();
  // What the layout has to look at again since the last call: the elements
  // whose states or computed declarations changed.  True when that is not
  // known element by element (the whole document was restyled, the list ran
  // over): then everything may have changed.
  bool takeStyleChanges(std::vector<ElementRef>& changed);
  bool styleChangesWaiting() const { return allChanged_ || !styleChanges_.empty(); }
  // Every change that may move boxes (a state other than hover, an
  // attribute, a text, children, a control's value) counts up the layout
  // revision and names its element, so that a window lays out again only
  // what the named elements affect instead of comparing the whole tree.
  uint64_t layoutRevision() const { return layoutRevision_; }
  void noteLayoutChange(Element* e);
  // The elements named since the last call; true when that is not known
  // element by element (a new document, the list ran over).
  bool takeLayoutChanges(std::vector<ElementRef>& changed);
  // A change of what e shows: named for the layout, and told to the
  // platform (which repaints).  Every change above (of the tree, an
  // attribute, a state, a value, the styles) is told to the platform so,
  // wherever it is made: inside the window's messages or outside them (a
  // program's timer, its own messages), the window paints it.
  void invalidate(Element* e);
  // A layout that keeps what it knew of elements (their styles, their
  // tables) asks to hear which subtrees left the document, so that it lets
  // them go without a walk of all it keeps.  Until then nothing is noted
  // (a removed element is not held for a layout that never asks).
  void noteRemovals() { removals_ = true; }
  // The roots of the subtrees that left the document since the last call;
  // true when that is not known root by root (a new document, the list ran
  // over).
  bool takeRemoved(std::vector<ElementRef>& out);

  // ---- the index of ids and names --------------------------------------------------
  // Every element of the document under its id and under its name
  // attribute (not the empty ones), kept by every change that brings an
  // element in or takes it out (insertions, removals, markup set, a new
  // document) and every change of those attributes, so that a lookup of
  // #id or [name=...] (selectAll, selectFirst) goes straight to the
  // elements that carry it instead of walking the page.
  enum class Key { Id = 0, Name = 1 };
  // The elements with that id (name), in no order; null when none has it.
  const std::vector<Element*>* indexed(Key key, const std::string& value) const;
  static bool indexedAttr(std::string_view name);
  // The tree's own bookkeeping (dom.cpp): e came into the document or its
  // indexed attributes were set (index), or it is about to leave or to
  // change them (unindex).
  void index(Element* e);
  void unindex(Element* e);

  // ---- events -------------------------------------------------------------------
  // Sinking pass (window handlers, then root to target), then bubbling pass
  // (target to root, then window handlers).  A handled event goes on with
  // HANDLED set.  Method calls, timers and drawing go to the element alone.
  bool dispatch(Element* target, uint32_t group, void* params);
  bool sendEvent(Element* target, uint32_t code, Element* he, uint64_t reason);
  void postEvent(Element* target, uint32_t code, Element* he, uint64_t reason);
  void postAction(Element* anchor, std::function<void()> action);
  bool runOnePosted();
  size_t runPosted(size_t limit = 100000);
  size_t pendingPosted() const { return queue_.size(); }
  bool callMethod(Element* e, HL_METHOD_PARAMS* params);

  // ---- timers ----------------------------------------------------------------------
  // The timer `id` of e fires every `ms` milliseconds: HANDLE_TIMER goes to
  // the element's handlers alone, and the timer goes on while one of them
  // answers handled.  Setting the same element and id again restarts it;
  // 0 ms stops it.  A timer ends with its element's document.
  bool setTimer(Element* e, uint32_t ms, uint64_t id);
  // Fires the timers due at `now` (the platform's clock), each at most once.
  size_t runTimers(uint64_t now);
  // When the earliest timer is due, or UINT64_MAX when none runs.
  uint64_t nextTimer() const;

  // ---- input ---------------------------------------------------------------------
  // wheelDelta is MOUSE_WHEEL's: +1 away from the user, -1 towards.
  bool mouseInput(uint32_t cmd, Element* target, uint32_t buttons, uint32_t alt, HL_POINT pos = {},
                  int32_t wheelDelta = 0);
  bool keyInput(uint32_t cmd, uint32_t code, uint32_t alt);
  bool scrollInput(Element* scrollbar, uint32_t cmd, int32_t pos);
  void setFocus(Element* e, bool byMouse = false);
  Element* focus() const { return focus_.get(); }
  void setCapture(Element* e);
  Element* capture() const { return capture_.get(); }
  static bool focusable(const Element* e);
  // The element under the mouse: it and its ancestors have STATE_HOVER.
  // False when nothing changed.
  bool setHover(Element* e);
  Element* hover() const { return hover_.get(); }
  // Tab and Shift+Tab (keyInput calls it for a Tab nobody handled): the
  // focus goes to the next (previous) focusable element in document order,
  // around the end, leaving out disabled and hidden subtrees (display:none,
  // visibility:hidden, the closed panels of tabs and lists, popups) and
  // elements with a negative tabindex.  An edit reached so has its whole
  // text selected.  False when there is nowhere else to go.
  bool moveFocus(bool backward);
  // The element is laid out: neither it nor an ancestor is hidden as above
  // (up to a shown popup, which is laid out on its own).
  static bool shown(const Element* e);

  // ---- popups and menus -----------------------------------------------------------
  void showPopup(Element* popup, Element* owner, bool ownerToggles);
  void closePopup(Element* popup, bool notify = true);
  void closePopups(bool notify = true);
  bool popupOpen(const Element* popup) const;
  Element* popupOwner(const Element* popup) const;
  Element* rootPopupOwner() const;
  bool openContextMenu(Element* at);
  bool inOpenPopup(const Element* e) const;
  // target lies in a shown popup that holder (a menu button, say) owns: the
  // mouse goes to it although holder has the capture.
  bool inOwnPopup(const Element* holder, const Element* target) const;
  // The shown popups and menus, the first opened first (submenus after the
  // menus they come from).
  std::vector<Element*> openPopups() const;

  // ---- tooltips -------------------------------------------------------------------
  // Resting the pointer on an element with `titleid` (the id of a popup
  // element) or `title` (a plain text), or inside one, shows that popup or
  // text after kTooltipDelay ms; leaving the element, a press or a new page
  // hides it.  The popup is laid out with the shown popups, beside its
  // element, but takes no keys and closes no menus.
  static constexpr uint32_t kTooltipDelay = 500;
  struct Tooltip {
    Element* source = nullptr;  // the element whose tooltip is shown, or null
    Element* popup = nullptr;   // the titleid popup
    std::string text;           // the title text, or the popup's text
  };
  Tooltip tooltip() const;
  void hideTooltip();

  // ---- drag and drop --------------------------------------------------------------
  bool beginDrag(Element* source);
  bool dragOver(Element* target);
  bool drop(Element* target);
  void cancelDrag();
  Element* dragging() const { return dragging_.get(); }
  Element* dragSource() const { return dragSource_.get(); }
  // How the last drag ended: a drop target took the element (its handler or
  // the engine's move), or it was refused (nothing accepts it there, or it
  // never began); 0 while none ended since the last beginDrag.
  int lastDropOutcome() const { return dropOutcome_; }

 private:
  explicit View(HL_HWND hwnd, Platform* platform);
  ~View();
  struct Posted {
    ElementRef target;
    uint32_t code = 0;
    ElementRef he;
    uint64_t reason = 0;
    std::function<void()> action;
  };
  struct Popup {
    ElementRef popup, owner;
    bool ownerToggles = false;
  };
  void unloadDocument();
  // Asks the platform for a paint (it lays out what changed first).
  void wantPaint(Element* e);
  void noteContent(Element* parent, Element* added = nullptr);
  void noteContent(Element* parent, std::span<Element* const> added);
  // setHtml's and setText's changes of many nodes: what remove() and
  // insert() do for each node, with one note of the parent's content.
  static void removeContent(Element* parent);
  static void insertFresh(Element* parent, size_t nodeIndex, const std::vector<Element*>& fresh);
  void noteRemoved(Element* node);
  void contentChangedHooks();
  Element* keyTarget();
  void beforeDetach(Element* node, bool destroyBehaviors);
  void syncBehaviors(Element* e);
  void askForControl(Element* e);
  void requestResources(Element* e);
  void rebuildSheets();
  void markRestyle(Element* e, bool subtree);
  void noteStyleChange(Element* e);
  Element* dropContainer(Element* target) const;
  void tooltipFor(Element* hovered);
  void showTooltip();

  int refs_ = 0;
  HL_HWND hwnd_;
  Platform* platform_;
  bool dead_ = false;
  // Before root_: it outlives the document's elements, which leave it as
  // they go.
  std::unordered_map<std::string, std::vector<Element*>> index_[2];
  ElementRef root_;
  uint64_t generation_ = 0;
  HL_HOST_CALLBACK callback_ = nullptr;
  void* callbackParam_ = nullptr;
  std::map<uint32_t, uint32_t> options_;
  std::map<std::string, std::vector<uint8_t>> resources_;
  std::set<std::string> requested_;
  std::vector<HandlerPtr> windowHandlers_;
  StyleSheet pageSheet_;
  std::unique_ptr<StyleCache> styleCache_;  // for the sheets in force
  bool stylesDirty_ = false, sheetsDirty_ = false, inStyles_ = false;
  struct Restyle {
    ElementRef e;
    bool subtree = false;
  };
  std::vector<Restyle> restyle_;          // waiting for ensureStyles()
  std::unordered_map<const Element*, size_t> restyleAt_;  // each one's place in restyle_
  // Whether an ancestor of e is among marks (at: their places) with its
  // whole subtree.
  static bool insideMarkedSubtree(const std::vector<Restyle>& marks,
                                  const std::unordered_map<const Element*, size_t>& at, const Element* e);
  std::vector<ElementRef> styleChanges_;  // waiting for takeStyleChanges()
  std::vector<ElementRef> layoutChanges_;  // waiting for takeLayoutChanges()
  bool removals_ = false, allRemoved_ = true;
  std::vector<ElementRef> removed_;  // waiting for takeRemoved()
  bool allLayout_ = true;
  uint64_t layoutRevision_ = 1;
  bool allChanged_ = true;
  // Which states the selectors of the sheets test: on the element itself,
  // on an ancestor of the element styled, or on a (preceding) sibling of it
  // or of an ancestor.
  uint32_t selfStates_ = 0, descendantStates_ = 0, siblingStates_ = 0;
  OrderUse orderUse_;  // points into the sheets' rules
  std::deque<Posted> queue_;
  struct Timer {
    ElementRef e;
    uint64_t id = 0;
    uint32_t period = 0;
    uint64_t due = 0;
    uint64_t serial = 0;  // tells a restarted timer from the one that fired
  };
  std::vector<Timer> timers_;
  struct Tip {
    ElementRef source, popup;
    uint64_t due = 0;
    bool shown = false;
  } tip_;
  uint64_t timerSerial_ = 0;
  std::vector<ElementRef> contentDirty_;  // elements whose children changed
  std::vector<ElementRef> windowed_;      // elements that were given child windows
  std::vector<ElementRef> grids_;         // noteGrid
  ElementRef focus_, capture_, pressed_, hover_;
  std::vector<Popup> popups_;
  ElementRef dragSource_, dragging_, dropTarget_;
  uint32_t dragMode_ = NO_DRAGGING;
  int dropOutcome_ = 0;  // 1 taken, -1 refused
};

// Keeps a view alive for a scope.
class ViewKeep {
 public:
  explicit ViewKeep(View* v) : v_(v) {
    if (v_) v_->ref();
  }
  ~ViewKeep() {
    if (v_) v_->unref();
  }
  ViewKeep(const ViewKeep&) = delete;
  ViewKeep& operator=(const ViewKeep&) = delete;

 private:
  View* v_;
};

// A window finished loading a page: the test interface's page hook runs.
void pageLoaded(HL_HWND hwnd);

// Built-in behaviors by name (controls.cpp, behaviors.cpp); null for names
// the engine does not know.
HandlerPtr createBuiltinBehavior(const std::string& name);

}  // namespace hl
