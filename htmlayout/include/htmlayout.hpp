// The C++ side of htmlayout.h for page code: element handles that count
// their uses, selection callbacks, event handlers, and the dispatcher that
// routes the behaviors a program registers by name.  Header only; it uses
// nothing but the C interface.
//
// Behaviors.  A style sheet names behaviors (`behavior: grid`); for every
// name the engine first attaches its own behavior of that name, when it has
// one, and then asks the host with HLN_ATTACH_BEHAVIOR.  The host answers
// with htmlayout::behavior::attach(request), which finds a registered
// htmlayout::behavior of that name and hands the engine its dispatcher.  A
// program behavior of the same name as a built-in one therefore runs beside
// it: the built-in handler hears each event first, the program's one after
// it in the same pass (and sees HANDLED in the code when the built-in one
// answered).  The engine's own behaviors:
//   button, checkbox, radio, menu-button, hyperlink, edit, password,
//   plaintext, textarea, select, select-list, dropdown-select, vscrollbar,
//   hscrollbar, menu, popup-menu, grid, sel-grid (the grid), sortable-grid,
//   tabs, expandable-list, collapsible-list, x-form.
// `sel-grid` gets the grid's row selection and its methods GRID_SELECT_ROW
// and GRID_CURRENT_ROW from the engine; a program behavior of that name adds
// to them.  A style rule that names a behavior for a control (a menu
// button, check box, radio, edit, select) keeps the control's own behavior
// first: `.command { behavior: command }` on `<button type="menu">` still
// opens its menu.  On plain buttons and links the named behavior replaces
// the built-in click.
//
// Texts: std::string is UTF-8; attribute values travel as UTF-16
// (std::u16string), with UTF-8 shortcuts.
#ifndef VELKOR_HTMLAYOUT_HPP
#define VELKOR_HTMLAYOUT_HPP

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "htmlayout.h"

namespace htmlayout {

// ---- texts ------------------------------------------------------------------------

inline std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) cp = c;
    else if ((c >> 5) == 6) cp = c & 0x1F, n = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, n = 3;
    else if ((c >> 3) == 30) cp = c & 0x07, n = 4;
    if (n > 1) {
      if (i + n > s.size()) n = 1, cp = 0xFFFD;
      for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 2) {
          n = k, cp = 0xFFFD;
          break;
        }
        cp = (cp << 6) | (d & 0x3F);
      }
    }
    i += n;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp);
    }
  }
  return out;
}

inline std::string utf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace detail {
inline void HLCALL writeA(const char* text, uint32_t length, void* param) {
  static_cast<std::string*>(param)->assign(text, length);
}
inline void HLCALL writeW(const HL_WCHAR* text, uint32_t length, void* param) {
  static_cast<std::u16string*>(param)->assign(reinterpret_cast<const char16_t*>(text), length);
}
inline const HL_WCHAR* units(const std::u16string& s) { return reinterpret_cast<const HL_WCHAR*>(s.c_str()); }
}  // namespace detail

namespace dom {

class element;

// A selection callback (HTMLayoutSelectElements): on_element answers true to
// stop the search.
struct callback {
  virtual ~callback() = default;
  virtual bool on_element(HELEMENT he) = 0;
  static HL_BOOL HLCALL element_callback(HELEMENT he, void* param) {
    return static_cast<callback*>(param)->on_element(he) ? 1 : 0;
  }
};

// The search under `root` with a selector formatted printf-style into at
// most 2048 bytes (a longer one is cut there).
inline int32_t select_elements(HELEMENT root, callback* cb, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
inline int32_t select_elements(HELEMENT root, callback* cb, const char* format, ...) {
  if (!format || !cb) return HLDOM_INVALID_PARAMETER;
  char selector[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(selector, sizeof selector, format, args);
  va_end(args);
  if (n < 0) return HLDOM_INVALID_PARAMETER;
  return HTMLayoutSelectElements(root, selector, &callback::element_callback, cb);
}

// An element handle that holds one use of the element while it lives, so
// the element stays valid (if detached) however the page changes meanwhile.
class element {
 public:
  element() = default;
  element(HELEMENT he) : he_(he) { use(); }  // NOLINT: a handle converts freely
  element(const element& o) : he_(o.he_) { use(); }
  element(element&& o) noexcept : he_(o.he_) { o.he_ = nullptr; }
  element& operator=(const element& o) {
    if (o.he_ != he_) {
      element keep(o);
      std::swap(he_, keep.he_);
    }
    return *this;
  }
  element& operator=(element&& o) noexcept {
    std::swap(he_, o.he_);
    return *this;
  }
  ~element() { unuse(); }

  static element root_element(HL_HWND hwnd) {
    HELEMENT he = nullptr;
    return HTMLayoutGetRootElement(hwnd, &he) == HLDOM_OK ? element(he) : element();
  }
  static element focus_element(HL_HWND hwnd) {
    HELEMENT he = nullptr;
    return HTMLayoutGetFocusElement(hwnd, &he) == HLDOM_OK ? element(he) : element();
  }
  static element create(const char* tag, const char* text = nullptr) {
    HELEMENT he = nullptr;
    if (HTMLayoutCreateElement(tag, text, &he) != HLDOM_OK) return {};
    element e(he);
    HTMLayout_UnuseElement(he);  // the creation's own use now belongs to e
    return e;
  }

  HELEMENT get() const { return he_; }
  operator HELEMENT() const { return he_; }  // NOLINT
  bool is_valid() const { return he_ != nullptr; }
  explicit operator bool() const { return he_ != nullptr; }
  bool operator==(const element& o) const { return he_ == o.he_; }

  // ---- tree ----
  uint32_t children_count() const {
    uint32_t n = 0;
    HTMLayoutGetChildrenCount(he_, &n);
    return n;
  }
  element child(uint32_t n) const {
    HELEMENT c = nullptr;
    return HTMLayoutGetNthChild(he_, n, &c) == HLDOM_OK ? element(c) : element();
  }
  element parent() const {
    HELEMENT p = nullptr;
    return HTMLayoutGetParentElement(he_, &p) == HLDOM_OK ? element(p) : element();
  }
  uint32_t index() const {
    uint32_t i = 0;
    HTMLayoutGetElementIndex(he_, &i);
    return i;
  }
  std::string get_element_type() const {
    std::string tag;
    HTMLayoutGetElementType(he_, &detail::writeA, &tag);
    return tag;
  }
  HL_HWND get_element_hwnd(bool rootWindow = false) const {
    HL_HWND h{};
    HTMLayoutGetElementHwnd(he_, &h, rootWindow ? 1 : 0);
    return h;
  }
  int32_t insert(const element& e, uint32_t index) const { return HTMLayoutInsertElement(e, he_, index); }
  int32_t append(const element& e) const { return insert(e, children_count()); }
  // Takes the element out of its document; the handle stays valid.
  int32_t destroy() const { return HTMLayoutDeleteElement(he_); }
  int32_t swap(const element& other) const { return HTMLayoutSwapElements(he_, other); }

  // ---- searches ----
  int32_t select_elements(callback* cb, const char* selector) const {
    return HTMLayoutSelectElements(he_, selector, &callback::element_callback, cb);
  }
  element find_first(const char* selector) const;
  std::vector<element> find_all(const char* selector) const;
  element select_parent(const char* selector, uint32_t depth = 0) const {
    HELEMENT p = nullptr;
    return HTMLayoutSelectParent(he_, selector, depth, &p) == HLDOM_OK && p ? element(p) : element();
  }

  // ---- attributes ----
  std::u16string get_attribute(const char* name) const {
    std::u16string v;
    HTMLayoutGetAttributeByName(he_, name, &detail::writeW, &v);
    return v;
  }
  std::string attribute(const char* name) const { return utf8(get_attribute(name)); }
  bool has_attribute(const char* name) const {
    bool seen = false;
    HTMLayoutGetAttributeByName(
        he_, name, [](const HL_WCHAR*, uint32_t, void* p) { *static_cast<bool*>(p) = true; }, &seen);
    return seen;
  }
  int32_t set_attribute(const char* name, const std::u16string& value) const {
    return HTMLayoutSetAttributeByName(he_, name, detail::units(value));
  }
  int32_t set_attribute(const char* name, std::string_view utf8Value) const {
    return set_attribute(name, utf16(utf8Value));
  }
  int32_t remove_attribute(const char* name) const { return HTMLayoutSetAttributeByName(he_, name, nullptr); }
  uint32_t get_attribute_count() const {
    uint32_t n = 0;
    HTMLayoutGetAttributeCount(he_, &n);
    return n;
  }

  // ---- text, markup, values ----
  std::string text() const {
    std::string s;
    HTMLayoutGetElementText(he_, &detail::writeA, &s);
    return s;
  }
  int32_t set_text(std::string_view utf8Text) const {
    return HTMLayoutSetElementText(he_, utf8Text.data(), static_cast<uint32_t>(utf8Text.size()));
  }
  std::string html(bool outer = false) const {
    std::string s;
    HTMLayoutGetElementHtml(he_, outer ? 1 : 0, &detail::writeA, &s);
    return s;
  }
  int32_t set_html(std::string_view utf8Html, uint32_t where = SIH_REPLACE_CONTENT) const {
    return HTMLayoutSetElementHtml(he_, utf8Html.data(), static_cast<uint32_t>(utf8Html.size()), where);
  }
  std::u16string get_value() const {
    std::u16string v;
    HTMLayoutControlGetValue(he_, &detail::writeW, &v);
    return v;
  }
  int32_t set_value(const std::u16string& v) const {
    return HTMLayoutControlSetValue(he_, detail::units(v), static_cast<uint32_t>(v.size()));
  }
  // Removes the children (the element's text becomes empty).
  void clear() const {
    if (children_count()) set_text({});
  }

  // ---- states ----
  uint32_t get_state() const {
    uint32_t s = 0;
    HTMLayoutGetElementState(he_, &s);
    return s;
  }
  bool get_state(uint32_t bits) const { return (get_state() & bits) != 0; }
  int32_t set_state(uint32_t bitsToSet, uint32_t bitsToClear = 0, bool update = true) const {
    return HTMLayoutSetElementState(he_, bitsToSet, bitsToClear, update ? 1 : 0);
  }
  bool enabled() const { return !get_state(STATE_DISABLED); }

  // ---- events, methods, timers ----
  bool send_event(uint32_t code, HELEMENT source = nullptr, uint64_t reason = 0) const {
    HL_BOOL handled = 0;
    return HTMLayoutSendEvent(he_, code, source, reason, &handled) == HLDOM_OK && handled;
  }
  // Runs after the current handler has returned (the window's message loop).
  int32_t post_event(uint32_t code, HELEMENT source = nullptr, uint64_t reason = 0) const {
    return HTMLayoutPostEvent(he_, code, source, reason);
  }
  bool call_behavior_method(HL_METHOD_PARAMS* params) const {
    return HTMLayoutCallBehaviorMethod(he_, params) == HLDOM_OK;
  }
  int32_t start_timer(uint32_t milliseconds, uint64_t id = 0) const { return HTMLayoutSetTimer(he_, milliseconds, id); }
  int32_t stop_timer(uint64_t id = 0) const { return HTMLayoutSetTimer(he_, 0, id); }
  int32_t attach_event_handler(HL_ELEMENT_EVENT_PROC proc, void* tag, uint32_t subscription) const {
    return HTMLayoutAttachEventHandler(he_, proc, tag, subscription);
  }
  int32_t detach_event_handler(HL_ELEMENT_EVENT_PROC proc, void* tag) const {
    return HTMLayoutDetachEventHandler(he_, proc, tag);
  }

  // ---- geometry and display ----
  HL_RECT get_location(uint32_t areas = ROOT_RELATIVE | CONTENT_BOX) const {
    HL_RECT r{};
    HTMLayoutGetElementLocation(he_, &r, areas);
    return r;
  }
  int32_t scroll_to_view(uint32_t flags = 0) const { return HTMLayoutScrollToView(he_, flags); }
  int32_t update(bool renderNow = false) const { return HTMLayoutUpdateElement(he_, renderNow ? 1 : 0); }
  int32_t set_capture() const { return HTMLayoutSetCapture(he_); }

 private:
  void use() {
    if (he_) HTMLayout_UseElement(he_);
  }
  void unuse() {
    if (he_) HTMLayout_UnuseElement(he_);
    he_ = nullptr;
  }
  HELEMENT he_ = nullptr;
};

// The first element found (with its own use), or an empty handle.
struct find_first_element : callback {
  element found;
  bool on_element(HELEMENT he) override {
    found = element(he);
    return true;
  }
};

// Every element found, each held by one use until the object goes.
struct find_all_to_vector : callback {
  std::vector<element> elements;
  bool on_element(HELEMENT he) override {
    elements.emplace_back(he);
    return false;
  }
};

inline element element::find_first(const char* selector) const {
  find_first_element cb;
  select_elements(&cb, selector);
  return cb.found;
}

inline std::vector<element> element::find_all(const char* selector) const {
  find_all_to_vector cb;
  select_elements(&cb, selector);
  return std::move(cb.elements);
}

}  // namespace dom

// ---- event handlers ------------------------------------------------------------------

// Overrides answer true for handled.  One object may serve many elements
// (the element is given to every call); attach() hands the engine
// element_proc with the object as tag.
struct event_handler {
  explicit event_handler(uint32_t subscription) : subscription_(subscription) {}
  virtual ~event_handler() = default;
  event_handler(const event_handler&) = delete;
  event_handler& operator=(const event_handler&) = delete;

  uint32_t subscription() const { return subscription_; }

  virtual void attached(HELEMENT) {}
  virtual void detached(HELEMENT) {}
  virtual bool handle_mouse(HELEMENT, HL_MOUSE_PARAMS&) { return false; }
  virtual bool handle_key(HELEMENT, HL_KEY_PARAMS&) { return false; }
  virtual bool handle_focus(HELEMENT, HL_FOCUS_PARAMS&) { return false; }
  virtual bool handle_scroll(HELEMENT, HL_SCROLL_PARAMS&) { return false; }
  // Answer true to keep the timer running (HTMLayoutSetTimer).
  virtual bool handle_timer(HELEMENT, HL_TIMER_PARAMS&) { return false; }
  virtual bool handle_size(HELEMENT) { return false; }
  virtual bool handle_draw(HELEMENT, HL_DRAW_PARAMS&) { return false; }
  virtual bool handle_event(HELEMENT, HL_BEHAVIOR_EVENT_PARAMS&) { return false; }
  virtual bool handle_method_call(HELEMENT, HL_METHOD_PARAMS&) { return false; }

  // The engine's entry: routes a group to its handle_ method.
  static HL_BOOL HLCALL element_proc(void* tag, HELEMENT he, uint32_t group, void* params) {
    auto* self = static_cast<event_handler*>(tag);
    if (!self || !params) return 0;
    bool done = false;
    switch (group) {
      case HANDLE_INITIALIZATION:
        if (static_cast<HL_INITIALIZATION_PARAMS*>(params)->cmd == BEHAVIOR_ATTACH) self->attached(he);
        else self->detached(he);
        return 1;
      case HANDLE_MOUSE: done = self->handle_mouse(he, *static_cast<HL_MOUSE_PARAMS*>(params)); break;
      case HANDLE_KEY: done = self->handle_key(he, *static_cast<HL_KEY_PARAMS*>(params)); break;
      case HANDLE_FOCUS: done = self->handle_focus(he, *static_cast<HL_FOCUS_PARAMS*>(params)); break;
      case HANDLE_SCROLL: done = self->handle_scroll(he, *static_cast<HL_SCROLL_PARAMS*>(params)); break;
      case HANDLE_TIMER: done = self->handle_timer(he, *static_cast<HL_TIMER_PARAMS*>(params)); break;
      case HANDLE_SIZE: done = self->handle_size(he); break;
      case HANDLE_DRAW: done = self->handle_draw(he, *static_cast<HL_DRAW_PARAMS*>(params)); break;
      case HANDLE_BEHAVIOR_EVENT:
        done = self->handle_event(he, *static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params));
        break;
      case HANDLE_METHOD_CALL: done = self->handle_method_call(he, *static_cast<HL_METHOD_PARAMS*>(params)); break;
      default: break;
    }
    return done ? 1 : 0;
  }

  int32_t attach(HELEMENT he) { return HTMLayoutAttachEventHandler(he, &element_proc, this, subscription_); }
  int32_t detach(HELEMENT he) { return HTMLayoutDetachEventHandler(he, &element_proc, this); }
  int32_t attach_window(HL_HWND hwnd) {
    return HTMLayoutWindowAttachEventHandler(hwnd, &element_proc, this, subscription_);
  }
  int32_t detach_window(HL_HWND hwnd) { return HTMLayoutWindowDetachEventHandler(hwnd, &element_proc, this); }

 private:
  uint32_t subscription_;
};

// A handler the style sheets attach by name.  Programs keep one object per
// name for their lifetime (a static); constructing it registers the name,
// destroying it takes it back.  The latest registration of a name wins.
struct behavior : event_handler {
  behavior(uint32_t subscription, const char* name) : event_handler(subscription), name_(name ? name : "") {
    registry().push_back(this);
  }
  ~behavior() override {
    auto& r = registry();
    for (size_t i = r.size(); i-- > 0;)
      if (r[i] == this) r.erase(r.begin() + static_cast<long>(i));
  }
  const std::string& name() const { return name_; }

  static behavior* find(const char* name) {
    if (!name) return nullptr;
    auto& r = registry();
    for (size_t i = r.size(); i-- > 0;)
      if (r[i]->name_ == name) return r[i];
    return nullptr;
  }
  // The host callback's answer to HLN_ATTACH_BEHAVIOR: true when a
  // registered behavior of the request's name took the element.
  static bool attach(HL_NM_ATTACH_BEHAVIOR* request) {
    behavior* b = request ? find(request->behaviorName) : nullptr;
    if (!b) return false;
    request->elementProc = &element_proc;
    request->elementTag = b;
    request->elementEvents = b->subscription();
    return true;
  }

 private:
  static std::vector<behavior*>& registry() {
    static std::vector<behavior*> r;
    return r;
  }
  std::string name_;
};

}  // namespace htmlayout

#endif
