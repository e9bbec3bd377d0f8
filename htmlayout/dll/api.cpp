// Exported calls that need the window: loading into a window (its engine
// gets the Win32 platform), element geometry from the layout, scrolling
// into view, and the test interface, which drives a page through real
// window messages posted at the elements' painted positions.
#include <algorithm>

#include "controls.h"
#include "tester.h"
#include "htmlayout/core/text.h"
#include "win.h"

using namespace hl;
using namespace hl::win;

namespace {

View* viewOfElement(HELEMENT he) {
  Element* e = fromH(he);
  return e ? e->view() : nullptr;
}

// Runs the thread's messages until none is waiting: the posted input, the
// engine's posted events and the repaints they cause.
void pumpWindow(HWND hwnd) {
  for (int round = 0; round < 200; ++round) {
    MSG m;
    int n = 0;
    while (n < 20000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return;
      }
      DispatchMessageW(&m);
      ++n;
    }
    if (View* v = View::find(hwnd); v && v->pendingPosted()) {
      v->runPosted();
      continue;
    }
    if (IsWindow(hwnd)) UpdateWindow(hwnd);
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) return;
  }
}

// The window point at the middle of what is shown of e, after scrolling it
// into view when it is not.
bool pointOf(Element* e, POINT& pt) {
  View* v = e ? e->view() : nullptr;
  WinState* s = v ? stateOf(v->hwnd()) : nullptr;
  if (!s || View::disabled(e)) return false;
  ensureLayout(*s, *v);
  LRect r = s->layout.visibleRect(e);
  if (r.empty() && s->layout.boxOf(e) && s->layout.scrollIntoView(e)) {
    s->scrolled = true;
    ensureLayout(*s, *v);
    r = s->layout.visibleRect(e);
  }
  if (r.empty()) {
    // an inline element: scroll its text into view the same way
    if (s->layout.scrollIntoView(e)) {
      s->scrolled = true;
      ensureLayout(*s, *v);
      r = s->layout.visibleRect(e);
    }
  }
  if (r.empty()) return false;
  pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  return true;
}

LPARAM at(POINT p) { return MAKELPARAM(p.x, p.y); }

int32_t done(bool ok) { return ok ? HLDOM_OK : HLDOM_OPERATION_FAILED; }

bool clickAt(HWND hwnd, POINT p, bool twice) {
  // each call is a click of its own, however soon it follows the last one
  if (WinState* s = stateOf(hwnd)) {
    s->lastDownTime = 0;
    s->lastDownElement = ElementRef();
  }
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at(p));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at(p));
  }
  pumpWindow(hwnd);
  return true;
}

bool click(Element* e, bool twice = false) {
  View* v = e ? e->view() : nullptr;
  POINT p;
  if (!v || !pointOf(e, p)) return false;
  return clickAt(v->hwnd(), p, twice);
}

// The character a key types when no modifier but Shift is held.
wchar_t typedBy(uint32_t vk, uint32_t alt) {
  if (alt & (CONTROL_KEY_PRESSED | ALT_KEY_PRESSED)) return 0;
  const bool shift = (alt & SHIFT_KEY_PRESSED) != 0;
  if (vk >= 'A' && vk <= 'Z') return static_cast<wchar_t>(shift ? vk : vk + 32);
  if (vk >= '0' && vk <= '9' && !shift) return static_cast<wchar_t>(vk);
  switch (vk) {
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    case VK_TAB: return 9;
    case VK_BACK: return 8;
    case VK_SPACE: return L' ';
    default: return 0;
  }
}

bool pressKey(HWND hwnd, uint32_t vk, uint32_t alt) {
  g_testModifiers = alt;
  const bool sys = (alt & ALT_KEY_PRESSED) != 0;
  PostMessageW(hwnd, sys ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1);
  if (wchar_t c = typedBy(vk, alt)) PostMessageW(hwnd, WM_CHAR, c, 1);
  PostMessageW(hwnd, sys ? WM_SYSKEYUP : WM_KEYUP, vk, 0xC0000001);
  pumpWindow(hwnd);
  g_testModifiers = 0;
  return true;
}

}  // namespace

// ---- the window -------------------------------------------------------------------------------

extern "C" HL_BOOL HLCALL hlwLoadHtml(HWND hwnd, const void* bytes, uint32_t size) {
  if (!ensureView(hwnd)) return 0;
  const HL_BOOL ok = HTMLayoutLoadHtml(hwnd, bytes, size);
  if (WinState* s = stateOf(hwnd)) {
    s->dirty = true;
    InvalidateRect(hwnd, nullptr, FALSE);
  }
  return ok;
}

extern "C" HL_BOOL HLCALL hlwLoadHtmlEx(HWND hwnd, const void* bytes, uint32_t size, const HL_WCHAR*) {
  return hlwLoadHtml(hwnd, bytes, size);
}

extern "C" void HLCALL hlwSetCallback(HWND hwnd, HL_HOST_CALLBACK cb, void* param) {
  if (ensureView(hwnd)) HTMLayoutSetCallback(hwnd, cb, param);
}

extern "C" HL_BOOL HLCALL hlwSetOption(HWND hwnd, uint32_t option, uint32_t value) {
  return ensureView(hwnd) ? HTMLayoutSetOption(hwnd, option, value) : 0;
}

extern "C" int32_t HLCALL hlwWindowAttachEventHandler(HWND hwnd, HL_ELEMENT_EVENT_PROC proc, void* tag,
                                                      uint32_t subscription) {
  if (!ensureView(hwnd)) return HLDOM_INVALID_HWND;
  return HTMLayoutWindowAttachEventHandler(hwnd, proc, tag, subscription);
}

extern "C" HL_BOOL HLCALL hlwDataReady(HWND hwnd, const HL_WCHAR* uri, const void* data, uint32_t size) {
  const HL_BOOL ok = HTMLayoutDataReady(hwnd, uri, data, size);
  if (WinState* s = stateOf(hwnd)) {
    s->dirty = true;
    if (!s->painting) InvalidateRect(hwnd, nullptr, FALSE);
  }
  return ok;
}

// ---- geometry -----------------------------------------------------------------------------------

extern "C" int32_t HLCALL hlwGetElementLocation(HELEMENT he, HL_RECT* location, uint32_t areas) {
  if (!location) return HLDOM_INVALID_PARAMETER;
  *location = HL_RECT{};
  if (!he) return HLDOM_INVALID_HANDLE;
  Element* e = fromH(he);
  View* v = e->view();
  if (!v) return HLDOM_PASSIVE_HANDLE;
  WinState* s = stateOf(v->hwnd());
  if (s) ensureLayout(*s, *v);
  // the layout brings the boxes of a scrolled list's rows up to date when
  // they are read
  const LRect border = s ? s->layout.borderBox(e) : LRect{e->box.left, e->box.top, e->box.right, e->box.bottom};
  const Box* b = s ? s->layout.boxOf(e) : nullptr;
  LRect r = border;
  switch (areas & 0xF0) {
    case CONTENT_BOX: r = b ? b->contentBox() : border; break;
    case PADDING_BOX: r = b ? b->paddingBox() : border; break;
    case MARGIN_BOX:
      if (b) r = LRect{border.left - b->st.margin[3], border.top - b->st.margin[0], border.right + b->st.margin[1],
                       border.bottom + b->st.margin[2]};
      break;
    default: break;
  }
  switch (areas & 0x0F) {
    case SELF_RELATIVE: r = r.offset(-border.left, -border.top); break;
    case CONTAINER_RELATIVE:
      if (Element* p = e->parent()) {
        const LRect pr = s ? s->layout.borderBox(p) : LRect{p->box.left, p->box.top, p->box.right, p->box.bottom};
        r = r.offset(-pr.left, -pr.top);
      }
      break;
    case VIEW_RELATIVE: break;
    default:  // the document: undo the window's own scrolling
      if (s && s->layout.root()) r = r.offset(s->layout.root()->scrollX, s->layout.root()->scrollY);
      break;
  }
  *location = r.toHl();
  return HLDOM_OK;
}

extern "C" int32_t HLCALL hlwScrollToView(HELEMENT he, uint32_t) {
  if (!he) return HLDOM_INVALID_HANDLE;
  Element* e = fromH(he);
  View* v = e->view();
  if (!v) return HLDOM_PASSIVE_HANDLE;
  if (WinState* s = stateOf(v->hwnd())) {
    ensureLayout(*s, *v);
    if (s->layout.scrollIntoView(e)) {
      s->scrolled = true;
      ensureLayout(*s, *v);
    }
  }
  return HLDOM_OK;
}

// ---- test interface --------------------------------------------------------------------------------

extern "C" int32_t HLCALL hlwTestClick(HELEMENT he) { return done(click(fromH(he))); }

extern "C" int32_t HLCALL hlwTestDoubleClick(HELEMENT he) { return done(click(fromH(he), true)); }

extern "C" int32_t HLCALL hlwTestType(HELEMENT he, const char* utf8) {
  Element* e = fromH(he);
  View* v = viewOfElement(he);
  if (!v || !utf8 || View::disabled(e)) return HLDOM_OPERATION_FAILED;
  ElementRef hold(e);
  v->setFocus(e);
  if (v->focus() != e) return HLDOM_OPERATION_FAILED;
  const HWND hwnd = v->hwnd();
  for (unsigned short unit : utf8ToUtf16(utf8)) PostMessageW(hwnd, WM_CHAR, unit, 1);
  pumpWindow(hwnd);
  return HLDOM_OK;
}

extern "C" int32_t HLCALL hlwTestPaste(HELEMENT he, const char* utf8) {
  Element* e = fromH(he);
  View* v = viewOfElement(he);
  if (!v || !utf8 || View::disabled(e)) return HLDOM_OPERATION_FAILED;
  ElementRef hold(e);
  v->platform().setClipboardText(utf8);
  v->setFocus(e);
  if (v->focus() != e) return HLDOM_OPERATION_FAILED;
  return done(pressKey(v->hwnd(), 'V', CONTROL_KEY_PRESSED));
}

extern "C" int32_t HLCALL hlwTestKey(HWND hwnd, uint32_t vk, uint32_t alt) {
  if (!View::find(hwnd)) return HLDOM_INVALID_HWND;
  return done(pressKey(hwnd, vk, alt));
}

extern "C" int32_t HLCALL hlwTestChoose(HELEMENT he, const char* text) {
  Element* select = fromH(he);
  View* v = viewOfElement(he);
  if (!v || !text || View::disabled(select)) return HLDOM_OPERATION_FAILED;
  ElementRef hold(select);
  Element* wanted = nullptr;
  for (Element* o : options(select))
    if (collapseSpace(o->innerText()) == collapseSpace(text)) {
      wanted = o;
      break;
    }
  if (!wanted || View::disabled(wanted)) return HLDOM_OPERATION_FAILED;
  ElementRef holdOption(wanted);
  const bool dropdown = select->tag() == "select" && !select->hasAttr("size") && !select->hasAttr("multiple");
  if (dropdown && !v->popupOpen(select)) {
    if (!click(select) || select->view() != v || !v->popupOpen(select)) return HLDOM_OPERATION_FAILED;
  }
  return done(wanted->view() == v && click(wanted));
}

extern "C" int32_t HLCALL hlwTestContextMenu(HELEMENT he) {
  Element* e = fromH(he);
  View* v = viewOfElement(he);
  POINT p;
  if (!v || !pointOf(e, p)) return HLDOM_OPERATION_FAILED;
  const HWND hwnd = v->hwnd();
  PostMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, at(p));
  PostMessageW(hwnd, WM_RBUTTONUP, 0, at(p));
  pumpWindow(hwnd);
  return HLDOM_OK;
}

extern "C" int32_t HLCALL hlwTestPickMenuItem(HWND hwnd, const char* selector) {
  View* v = View::find(hwnd);
  if (!v) return HLDOM_INVALID_HWND;
  if (!selector) return HLDOM_INVALID_PARAMETER;
  for (Element* e : Driver(v).findAll(selector))
    if (v->inOpenPopup(e) && !View::disabled(e)) return done(click(e));
  return HLDOM_OPERATION_FAILED;
}

extern "C" int32_t HLCALL hlwTestDragDrop(HELEMENT source, HELEMENT target) {
  Element* s = fromH(source);
  Element* t = fromH(target);
  View* v = viewOfElement(source);
  POINT from, to;
  if (!v || !t || t->view() != v || !pointOf(s, from) || !pointOf(t, to)) return HLDOM_OPERATION_FAILED;
  const HWND hwnd = v->hwnd();
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at(from));
  PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, at(POINT{from.x + (to.x > from.x ? 5 : -5), from.y + (to.y > from.y ? 5 : -5)}));
  PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, at(POINT{(from.x + to.x) / 2, (from.y + to.y) / 2}));
  PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, at(to));
  PostMessageW(hwnd, WM_LBUTTONUP, 0, at(to));
  ViewKeep keep(v);
  pumpWindow(hwnd);
  return v->lastDropOutcome() > 0 ? HLDOM_OK : HLDOM_OPERATION_FAILED;
}

extern "C" int32_t HLCALL hlwTestPump(HWND hwnd) {
  if (!View::find(hwnd)) return HLDOM_INVALID_HWND;
  pumpWindow(hwnd);
  return HLDOM_OK;
}

// ---- how much of an element's text is cut ---------------------------------------------------------

namespace {

// The part of [from, to) outside [keepFrom, keepTo).
int outside(int from, int to, int keepFrom, int keepTo) {
  if (to <= from) return 0;
  return (to - from) - std::max(0, std::min(to, keepTo) - std::max(from, keepFrom));
}

bool blank(const std::vector<unsigned short>& t, size_t& first, size_t& last) {
  first = 0, last = t.size();
  while (first < last && (t[first] == ' ' || t[first] == 0xA0)) ++first;
  while (last > first && (t[last - 1] == ' ' || t[last - 1] == 0xA0)) --last;
  return first == last;
}

struct ClipProbe {
  const Layout& L;
  const Element* e;
  LRect window;
  const std::vector<ElementRef>& ownerDrawn;
  int worst = 0;

  // What shows of a text that box b holds: its padding box (text spilling
  // past it is drawn over its neighbours or cut by the boxes above) and
  // every box's up to top (the element's own, or the block around an
  // inline element), inside what the scroll containers let show and the
  // window.
  LRect keep(const Box& b, const Box* top) const {
    LRect r = b.clip.intersect(window);
    for (const Box* x = &b; x; x = x->parent) {
      r = r.intersect(x->el ? x->paddingBox() : x->rect);
      if (x == top) break;
    }
    return r;
  }

  void note(const LRect& text, const LRect& k) {
    worst = std::max(worst, outside(text.left, text.right, k.left, k.right));
    worst = std::max(worst, outside(text.top, text.bottom, k.top, k.bottom));
  }

  void walk(const Box& b, const Box* top, bool inside) {
    if (b.st.invisible) return;
    // a behavior draws what shows inside the box, not the text laid out
    if (b.el && std::any_of(ownerDrawn.begin(), ownerDrawn.end(),
                            [&b](const ElementRef& r) { return r.get() == b.el.get(); }))
      return;
    const bool mine = inside || (b.el && e->contains(b.el.get()));
    if (mine && (b.kind == BoxKind::Edit || b.kind == BoxKind::TextArea)) {
      const LRect c = b.contentBox();
      const LRect k = c.intersect(b.clip).intersect(window);
      const bool password = lowerAscii(b.el->attrOr("type")) == "password";
      const int lh = b.st.lineHeight > 0 ? b.st.lineHeight : L.measurer().lineHeight(b.st.font);
      const int top = c.top + (b.kind == BoxKind::Edit ? std::max(0, (c.height() - lh) / 2) : 0);
      // a line edit's one line, where a box above or the window hides it
      // (a text area scrolls its lines by design)
      const LRect shown = b.clip.intersect(window);
      for (const auto& line : Layout::editLines(b.el.get(), password)) {
        if (line.empty()) continue;
        const int x = c.left - b.editShiftX;
        const int w = L.measurer().textWidth(b.st.font, line.data(), line.size());
        worst = std::max(worst, outside(x, x + w, k.left, k.right));
        if (b.kind == BoxKind::Edit) worst = std::max(worst, outside(top, top + lh, shown.top, shown.bottom));
      }
    }
    // text-overflow: ellipsis draws a line that runs past the content box
    // shortened, ending in "..." inside it: shown, not cut, across
    const bool ellipsis = b.st.ellipsis && b.st.overflowX != Overflow::Visible && !b.hbar;
    const LRect k = keep(b, top);
    for (const Fragment& f : b.frags) {
      if (!f.owner || !(mine || e->contains(f.owner.get()))) continue;
      size_t first = 0, last = 0;
      if (blank(f.text, first, last)) continue;
      // white space at either end shows nothing
      LRect r = f.rect;
      TextMeasurer& m = L.measurer();
      if (first) r.left += m.textWidth(f.font, f.text.data(), first);
      if (last < f.text.size()) r.right = r.left + m.textWidth(f.font, f.text.data() + first, last - first);
      if (ellipsis && r.right > b.contentBox().right) r.right = std::max(r.left, std::min(r.right, k.right));
      note(r, k);
    }
    for (const auto& k : b.kids) walk(*k, top, mine);
  }
};

}  // namespace

extern "C" int32_t HLCALL hlwTestTextClipped(HELEMENT he, int32_t* clippedPx) {
  if (!clippedPx) return HLDOM_INVALID_PARAMETER;
  *clippedPx = 0;
  if (!he) return HLDOM_INVALID_HANDLE;
  Element* e = fromH(he);
  View* v = e->view();
  if (!v) return HLDOM_PASSIVE_HANDLE;
  WinState* s = stateOf(v->hwnd());
  if (!s) return HLDOM_OPERATION_FAILED;
  ensureLayout(*s, *v);
  // The box that holds the element's text: its own, or the block around an
  // inline element.
  const Box* holder = nullptr;
  for (const Element* x = e; x && !holder; x = x->parent()) holder = s->layout.boxOf(x);
  if (!holder || !View::shown(e)) return HLDOM_OPERATION_FAILED;
  s->layout.settleInside(holder);  // the probe walks all the rows of a list
  ClipProbe probe{s->layout, e, LRect{0, 0, s->layout.viewWidth(), s->layout.viewHeight()}, s->ownerDrawn};
  probe.walk(*holder, holder, holder->el.get() == e);
  *clippedPx = probe.worst;
  return HLDOM_OK;
}
