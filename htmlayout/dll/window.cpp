// The window side of htmlayout.dll: the platform the core talks to (posted
// events through the message queue, repaints, child windows, the mouse
// capture, the clipboard), the per-window state, the layout's upkeep and
// HTMLayoutProcND, which turns window messages into the engine's input.
#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "controls.h"
#include "htmlayout/core/text.h"
#include "win.h"

namespace hl::win {

uint32_t g_testModifiers = 0;

namespace {

// Owns the state of each window. The states sit behind unique_ptr, so a WinState pointer or
// reference held by running code keeps its address while other windows are added or removed. Code
// that may have called the host compares stateOf(hwnd) with the pointer it holds to learn whether
// its window is still there.
std::map<HWND, std::unique_ptr<WinState>>& states() {
  static std::map<HWND, std::unique_ptr<WinState>> s;
  return s;
}

// States of destroyed windows wait here until no message of ours is being
// handled, so that code still unwinding never touches freed memory.
std::vector<std::unique_ptr<WinState>>& graveyard() {
  static std::vector<std::unique_ptr<WinState>> g;
  return g;
}

// The window timer that runs the engine's timers (View::runTimers).
constexpr UINT_PTR kEngineTimer = 0x484C;

// How many window messages are being handled inside one another. A handler that sends a message or
// calls the host can enter the procedure again, and Depth empties the graveyard just when this
// count is 0.
int g_depth = 0;
HWND g_current = nullptr;  // the window whose message is being handled

HWND anyWindow() {
  // The window being handled comes first, then whichever living window the map yields. Null means
  // that no engine window exists, which the clipboard code has to allow for.
  if (g_current && IsWindow(g_current)) return g_current;
  for (auto& [h, s] : states())
    if (IsWindow(h)) return h;
  return nullptr;
}

// A paint is wanted: it lays out what changed first and repaints what that
// moved (ensureLayout), so that one pixel is enough to have it come, and
// once is enough until it has come.
void askForPaint(WinState& s) {
  if (s.paintAsked) return;
  const RECT one{0, 0, 1, 1};
  // The flag is set from the result of InvalidateRect, so a request that failed is tried again at
  // the next change instead of being taken as pending. WM_PAINT and refresh clear it.
  s.paintAsked = InvalidateRect(s.hwnd, &one, FALSE) != 0;
}

class WinPlatform : public Platform {
 public:
  void postedPending(View& v) override {
    WinState* s = stateOf(v.hwnd());
    // One message in the queue stands for all events posted until it is handled. If PostMessageW
    // fails, the flag stays false and the next posted event tries again.
    if (s && !s->postPending) s->postPending = PostMessageW(v.hwnd(), kWmPostedEvents, 0, 0) != 0;
  }
  // The view named the element for the layout; a paint lays out what it
  // affects and asks for the rectangles that changed.
  void invalidate(View& v, Element*) override {
    WinState* s = stateOf(v.hwnd());
    // Nothing is asked for while the window is painting, as a paint that requested another paint
    // would keep the window repainting.
    if (s && !s->painting) askForPaint(*s);
  }
  void destroyChildWindow(View&, Element*, HL_HWND child) override {
    if (child && IsWindow(child)) DestroyWindow(child);
  }
  void captureChanged(View& v, Element* e) override {
    HWND h = v.hwnd();
    WinState* s = stateOf(h);
    if (e) {
      // ReleaseCapture sends WM_CAPTURECHANGED before it returns. The inCaptureChange flag makes
      // the window procedure ignore that message, and it also stops this method from releasing
      // again when that message's handler is what cleared the engine's capture.
      if (GetCapture() != h) SetCapture(h);
    } else if (GetCapture() == h && s && !s->inCaptureChange) {
      s->inCaptureChange = true;
      ReleaseCapture();
      s->inCaptureChange = false;
    }
  }
  // Scrolled at the next layout: the program that selects a row has often
  // just written it, and goes on changing the page.
  void showItem(View& v, Element* e) override {
    WinState* s = stateOf(v.hwnd());
    if (!s) return;
    s->showPending = ElementRef(e);
    if (!s->painting) askForPaint(*s);
  }
  uint64_t now() override { return GetTickCount64(); }
  // One window timer stands for all the engine's timers of the window: it is
  // set for the earliest of them.
  void timersChanged(View& v) override {
    const uint64_t next = v.nextTimer();
    // UINT64_MAX stands for no timer waiting, so the window timer is stopped rather than left
    // firing for nothing.
    if (next == UINT64_MAX) {
      KillTimer(v.hwnd(), kEngineTimer);
      return;
    }
    const uint64_t t = now();
    const uint64_t wait = next > t ? next - t : 0;
    // Setting a timer with the same id replaces the running one, so no KillTimer is needed first.
    // A timer already due gives a wait of 0, which the clamp lifts to USER_TIMER_MINIMUM; the
    // upper bound keeps a far one within what SetTimer takes.
    SetTimer(v.hwnd(), kEngineTimer, static_cast<UINT>(std::clamp<uint64_t>(wait, USER_TIMER_MINIMUM, 0x7FFFFFF0)), nullptr);
  }
  void tooltipChanged(View& v) override;
  std::string clipboardText() override {
    std::string out;
    bool read = false;
    if (OpenClipboard(anyWindow())) {
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const unsigned short*>(GlobalLock(data))) {
          // The length is bounded by the size of the memory block, in 16-bit units, so data put
          // there without a terminating zero is not read past its end.
          const size_t max = GlobalSize(data) / 2;
          size_t n = 0;
          while (n < max && p[n]) ++n;
          out = utf16ToUtf8(p, n);
          read = true;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
    }
    // The base class's text is used when the system clipboard could not be opened or held no
    // Unicode text. An empty text that was read counts as read and is returned as it is.
    return read ? out : Platform::clipboardText();
  }
  void setClipboardText(const std::string& text) override {
    // The base class gets the text before the system clipboard is tried, so clipboardText has
    // something to fall back on when there is no window or another program holds the clipboard
    // open.
    Platform::setClipboardText(text);
    HWND owner = anyWindow();
    // Writing needs a real owner window: EmptyClipboard makes the window that opened the clipboard
    // its owner, and with a null owner SetClipboardData fails.
    if (!owner || !OpenClipboard(owner)) return;
    EmptyClipboard();
    U16 units = utf8ToUtf16(text);
    units.push_back(0);
    if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, units.size() * 2)) {
      if (void* p = GlobalLock(mem)) {
        memcpy(p, units.data(), units.size() * 2);
        GlobalUnlock(mem);
        // Once SetClipboardData succeeds the memory belongs to the system and must not be freed
        // here. It is freed just when the call fails, or above when it could not be locked.
        if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
      } else {
        GlobalFree(mem);
      }
    }
    CloseClipboard();
  }
};

WinPlatform& platform() {
  static WinPlatform p;
  return p;
}

// ---- tooltips ----------------------------------------------------------------------------------

LRESULT CALLBACK tipProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_INFOBK));
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), n + 1);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    // This margin and the size computed in showTipWindow belong together. A text measured at 100 x
    // 13 gives a window of 108 x 17; the border takes 2 each way, leaving a client area of 106 x
    // 15, and the margin of 3 and 1 on each side leaves 100 x 13 for the text. Change one and the
    // text is cut or sits off centre.
    InflateRect(&rc, -3, -1);
    DrawTextW(dc, text.c_str(), n, &rc, DT_LEFT | DT_NOPREFIX);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
    return 0;
  }
  // Hit tests pass through the tooltip to the window below it, so the page goes on getting mouse
  // moves even when the pointer is over the tip.
  if (msg == WM_NCHITTEST) return HTTRANSPARENT;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Shows or updates the plain tooltip of a window. The tip window is made at the first use and kept
// for later ones, hidden by tooltipChanged and destroyed with its owner in WM_NCDESTROY. The text
// is measured in the same font and with the same flags as tipProc draws it, so that the size fits.
void showTipWindow(WinState& s, const std::string& utf8) {
  static const wchar_t* kClass = L"VelkorHtmlTooltip";
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = tipProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A class that already exists under this name counts as registered. If registration fails for
    // another reason, the next tooltip tries it again.
    registered = RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }
  const U16 units = utf8ToUtf16(utf8);
  const std::wstring text(units.begin(), units.end());
  if (!s.tipWindow)
    s.tipWindow = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kClass, L"", WS_POPUP | WS_BORDER,
                                  0, 0, 0, 0, s.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!s.tipWindow) return;
  SetWindowTextW(s.tipWindow, text.c_str());
  SIZE size{0, 0};
  if (HDC dc = GetDC(s.tipWindow)) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_LEFT | DT_NOPREFIX);
    size = SIZE{r.right + 8, r.bottom + 4};
    SelectObject(dc, old);
    ReleaseDC(s.tipWindow, dc);
  }
  POINT at{s.lastMove.x, s.lastMove.y + 20};  // below the pointer, as the system's tooltips
  ClientToScreen(s.hwnd, &at);
  SetWindowPos(s.tipWindow, HWND_TOPMOST, at.x, at.y, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(s.tipWindow, nullptr, TRUE);
}

void WinPlatform::tooltipChanged(View& v) {
  WinState* s = stateOf(v.hwnd());
  if (!s) return;
  const View::Tooltip t = v.tooltip();
  // A tip with a source and no popup element is plain text for the tip window. Otherwise the tip
  // window is hidden, and a popup, being an element of the page, is placed through the layout's
  // context point and shown by the paint asked for below.
  if (t.source && !t.popup) {
    showTipWindow(*s, t.text);
    return;
  }
  if (s->tipWindow && IsWindowVisible(s->tipWindow)) ShowWindow(s->tipWindow, SW_HIDE);
  // a titleid popup opens below the pointer, unless a menu is open (it
  // keeps the place it opened at)
  if (t.popup && v.openPopups().size() == 1) s->layout.setContextPoint(s->lastMove.x, s->lastMove.y + 20);
  askForPaint(*s);
}

void invalidate(WinState& s, const LRect& r) {
  if (r.empty()) return;
  const RECT rc{r.left, r.top, r.right, r.bottom};
  InvalidateRect(s.hwnd, &rc, FALSE);
}

// The child windows follow their elements' boxes (hidden when not shown).
void placeChildren(WinState& s, View& v) {
  for (Element* e : v.childWindows()) {
    HWND child = e->childWindow;
    if (!IsWindow(child)) continue;
    const Box* b = s.layout.boxOf(e);
    // The child is sized to the part of the content box that its containers leave visible, because
    // a child window is not clipped by the engine's scroll boxes. Scrolled out altogether, the
    // rectangle is empty and the child is hidden.
    LRect r = b ? b->contentBox().intersect(b->clip) : LRect{};
    if (b && s.layout.shown(e) && !r.empty()) {
      SetWindowPos(child, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
      // SW_SHOWNA shows the child without activating it, so that a layout never takes the focus
      // from where the user is typing.
      if (!IsWindowVisible(child)) ShowWindow(child, SW_SHOWNA);
    } else if (IsWindowVisible(child)) {
      ShowWindow(child, SW_HIDE);
    }
  }
}

bool isEdit(const Element* e) { return e && dynamic_cast<const EditData*>(e->control.get()) != nullptr; }

// A window point relative to e's box (brought up to date by the layout, so
// that the core's own reading of e's box, the event's document point, finds
// it so too).
HL_POINT rel(const Layout& l, const Element* e, int x, int y) {
  const LRect r = l.borderBox(e);
  return HL_POINT{x - r.left, y - r.top};
}

uint32_t buttonsOf(WPARAM wp) {
  uint32_t b = 0;
  if (wp & MK_LBUTTON) b |= MAIN_MOUSE_BUTTON;
  if (wp & MK_RBUTTON) b |= PROP_MOUSE_BUTTON;
  if (wp & MK_MBUTTON) b |= MIDDLE_MOUSE_BUTTON;
  return b;
}

// Picks the element that receives a mouse event. An element holding the engine's capture takes the
// event wherever the pointer is, except over its own popup, whose elements still get theirs. With
// nothing usable under the pointer the root is the target. The untouched hit goes out through the
// hit parameter, since hovering and scroll bars follow the pointer and not the capture.
Element* targetAt(WinState& s, View& v, int x, int y, Layout::Hit* hit = nullptr) {
  Layout::Hit h = s.layout.hitTest(x, y);
  if (hit) *hit = h;
  Element* t = h.element;
  if (v.capture() && v.capture()->view() == &v && !v.inOwnPopup(v.capture(), t)) t = v.capture();
  if (!t || t->view() != &v) t = v.root();
  return t;
}

void setHover(WinState& s, View& v, Element* e) {
  if (v.setHover(e)) InvalidateRect(s.hwnd, nullptr, FALSE);
}

// ---- scroll bars ------------------------------------------------------------------------------

struct BarState {
  LRect bar;
  bool vertical;
  int64_t pos, range, page;
};

// Describes one bar of a scrolling box in the values barGeometry takes, and returns false when the
// box has no such bar. The other bar takes its thickness off the visible length. A visible length
// of 200 with content of 500 gives page 200 and range 300, so position 300 shows the last line at
// the bottom.
bool overflowBar(const Box& b, bool vertical, BarState& out) {
  const LRect pb = b.paddingBox();
  const int viewLen = vertical ? pb.height() - (b.hbar ? kScrollbarSize : 0) : pb.width() - (b.vbar ? kScrollbarSize : 0);
  const int content = vertical ? b.contentH : b.contentW;
  out = BarState{vertical ? b.vbarRect() : b.hbarRect(), vertical, vertical ? b.scrollY : b.scrollX,
                 std::max(0, content - viewLen), viewLen};
  return !out.bar.empty();
}

bool widgetBar(const Box& b, BarState& out) {
  auto* d = dynamic_cast<ScrollbarData*>(b.el->control.get());
  if (!d) return false;
  const WidgetBar w = widgetBarValues(*d);
  // Any type but hscrollbar is taken as vertical, whatever the case it is written in. The position
  // counts from 0 here, not from the widget's minimum; dragBar adds the minimum back.
  out = BarState{b.contentBox(), lowerAscii(b.el->attrOr("type")) != "hscrollbar", w.pos, w.range, w.page};
  return true;
}

// Where on a bar the pointer is: -2 before the thumb, -1 the less arrow,
// 0 the thumb, 1 the more arrow, 2 after the thumb.
int barPart(const BarState& b, int x, int y) {
  const BarGeometry g = barGeometry(b.bar, b.vertical, b.pos, b.range, b.page);
  if (g.less.contains(x, y)) return -1;
  if (g.more.contains(x, y)) return 1;
  if (g.thumb.contains(x, y)) return 0;
  const int at = b.vertical ? y : x;
  const int thumbStart = b.vertical ? g.thumb.top : g.thumb.left;
  // The thumb and the arrows are already ruled out, so comparing with the thumb's start is enough
  // to tell the two sides of the track apart.
  return at < thumbStart ? -2 : 2;
}

// Turns a pointer place into a scroll position; grab is the pointer's offset inside the thumb, so
// the thumb does not jump under it. With a track of 100, a thumb of 20 and a range of 400, a
// pointer 50 into the track with grab 10 gives 40 * 400 / 80 = 200. A pointer at 120 would give
// 550 and is clamped to 400.
int64_t barPosAt(const BarState& b, int x, int y, int grab) {
  const BarGeometry g = barGeometry(b.bar, b.vertical, b.pos, b.range, b.page);
  const int tlen = b.vertical ? g.track.height() : g.track.width();
  const int thumb = b.vertical ? g.thumb.height() : g.thumb.width();
  const int at = (b.vertical ? y - g.track.top : x - g.track.left) - grab;
  // A thumb that fills the track has nowhere to go; this also keeps the division below from
  // dividing by zero.
  if (tlen <= thumb) return 0;
  return std::clamp<int64_t>(int64_t(at) * b.range / (tlen - thumb), 0, b.range);
}

// Scrolls a box along one axis, keeping the other, and asks for the paint that will lay it out.
// The result tells whether the position really changed: wheel relies on it to hand the movement on
// to an outer box when this one is at its end.
bool scrollBox(WinState& s, const Element* owner, bool vertical, int64_t to) {
  const Box* b = s.layout.boxOf(owner);
  if (!b) return false;
  const bool changed = vertical ? s.layout.scrollTo(owner, b->scrollX, static_cast<int>(to))
                                : s.layout.scrollTo(owner, static_cast<int>(to), b->scrollY);
  if (changed) {
    s.scrolled = true;
    askForPaint(s);
  }
  return changed;
}

// Handles a press on a scroll bar. A press on the thumb starts a drag, which mouse continues
// through dragBar until the button comes up; a press elsewhere does one step or page at once.
// Widgets are driven by scroll commands sent to the element, overflow bars by moving the box
// directly.
void pressBar(WinState& s, View& v, const Layout::Hit& hit, int x, int y) {
  const Box* b = hit.box;
  BarState bs;
  const bool widget = hit.part == Layout::Hit::Content;
  if (widget ? !widgetBar(*b, bs) : !overflowBar(*b, hit.part == Layout::Hit::VBar, bs)) return;
  const int part = barPart(bs, x, y);
  ElementRef owner(b->el.get());
  if (part == 0) {
    const BarGeometry g = barGeometry(bs.bar, bs.vertical, bs.pos, bs.range, bs.page);
    s.barMode = widget ? 2 : 1;
    s.barOwner = owner;
    s.barVertical = bs.vertical;
    s.barGrab = bs.vertical ? y - g.thumb.top : x - g.thumb.left;
    // The window captures the mouse so that the drag goes on, and its button-up arrives, when the
    // pointer leaves the window.
    SetCapture(s.hwnd);
    return;
  }
  if (widget) {
    // Indexed by part + 2: -2 before the thumb gives SCROLL_PAGE_MINUS, 1 on the more arrow gives
    // SCROLL_STEP_PLUS. The 0 in the middle is the thumb, which has returned above.
    static const uint32_t cmds[] = {SCROLL_PAGE_MINUS, SCROLL_STEP_MINUS, 0, SCROLL_STEP_PLUS, SCROLL_PAGE_PLUS};
    v.scrollInput(owner.get(), cmds[part + 2], 0);
    return;
  }
  // An arrow moves 20 pixels; the track moves a page less 20, so that a strip of the old content
  // stays in sight. A page of 200 moves 180, and a page of 30 still moves 20. The layout's
  // scrollTo gets the sum unclamped.
  const int64_t step = part == -1 || part == 1 ? 20 : std::max<int64_t>(20, bs.page - 20);
  scrollBox(s, owner.get(), bs.vertical, bs.pos + (part < 0 ? -step : step));
}

void dragBar(WinState& s, View& v, int x, int y) {
  Element* owner = s.barOwner.get();
  const Box* b = owner ? s.layout.boxOf(owner) : nullptr;
  if (!b) return;
  BarState bs;
  if (s.barMode == 2) {
    if (!widgetBar(*b, bs)) return;
    const int64_t to = barPosAt(bs, x, y, s.barGrab);
    auto* d = dynamic_cast<ScrollbarData*>(owner->control.get());
    // A command goes out just when the value differs, so that pointer moves too small to change it
    // do not send the same position over and over.
    if (d && to + d->minValue != d->value) v.scrollInput(owner, SCROLL_POS, static_cast<int32_t>(to + d->minValue));
    return;
  }
  if (!overflowBar(*b, s.barVertical, bs)) return;
  scrollBox(s, owner, s.barVertical, barPosAt(bs, x, y, s.barGrab));
}

// ---- focus ---------------------------------------------------------------------------------------

void focusables(WinState& s, Element* e, std::vector<Element*>& out) {
  if (e->isText()) return;
  if (View::focusable(e) && !View::disabled(e) && s.layout.shown(e)) out.push_back(e);
  for (Element* c : e->nodes()) focusables(s, c, out);
}

void moveFocus(WinState& s, View& v, bool back) {
  std::vector<Element*> all;
  if (v.root()) focusables(s, v.root(), all);
  if (all.empty()) return;
  auto it = std::find(all.begin(), all.end(), v.focus());
  size_t i;
  if (it == all.end()) i = back ? all.size() - 1 : 0;
  else i = (static_cast<size_t>(it - all.begin()) + (back ? all.size() - 1 : 1)) % all.size();
  Element* next = all[i];
  v.setFocus(next);
  if (next->view() == &v && isEdit(next)) {
    auto* d = dynamic_cast<EditData*>(next->control.get());
    // An edit reached by Tab has its whole text selected, so typing replaces it.
    d->anchor = 0;
    d->caret = d->text.size();
  }
  if (s.layout.scrollIntoView(next)) s.scrolled = true;
  InvalidateRect(s.hwnd, nullptr, FALSE);
}

// ---- input ----------------------------------------------------------------------------------------

void selectWord(EditData& d) {
  auto word = [&](size_t i) { return i < d.text.size() && d.text[i] != U' ' && d.text[i] != U'\n' && d.text[i] != U'\t'; };
  // Both ends grow outward from the caret until a space, tab, line break or end of the text. In
  // "ab cd" with the caret at 4 this selects 3 to 5, the second word. Between two blanks nothing
  // is selected.
  size_t a = std::min(d.caret, d.text.size()), b = a;
  while (a > 0 && word(a - 1)) --a;
  while (word(b)) ++b;
  d.anchor = a, d.caret = b;
}

// ---- the drag ghost -------------------------------------------------------------------------

void endGhost(WinState& s) {
  if (!s.ghost) return;
  DeleteObject(s.ghost);
  s.ghost = nullptr;
  InvalidateRect(s.hwnd, &s.ghostAt, FALSE);
  s.ghostAt = RECT{};
}

void moveGhost(WinState& s, int x, int y) {
  if (!s.ghost) return;
  InvalidateRect(s.hwnd, &s.ghostAt, FALSE);
  // The picture keeps the place where it was grabbed under the pointer. Grabbed at (5, 3) with a
  // size of 80 x 20 and the pointer at (100, 50), it covers 95, 47 to 175, 67. The old and the new
  // rectangle are both invalidated, since the page has to be repainted where the picture was.
  s.ghostAt = RECT{x - s.ghostGrab.x, y - s.ghostGrab.y, x - s.ghostGrab.x + s.ghostSize.cx, y - s.ghostGrab.y + s.ghostSize.cy};
  InvalidateRect(s.hwnd, &s.ghostAt, FALSE);
}

// The picture of the element as the window shows it now.
void beginGhost(WinState& s, View& v, int x, int y) {
  endGhost(s);
  Element* src = v.dragSource();
  const LRect r = src ? s.layout.visibleRect(src) : LRect{};
  if (r.empty()) return;
  HDC wdc = GetDC(s.hwnd);
  if (!wdc) return;
  HDC mem = CreateCompatibleDC(wdc);
  HBITMAP bmp = CreateCompatibleBitmap(wdc, r.width(), r.height());
  if (mem && bmp) {
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, r.width(), r.height(), wdc, r.left, r.top, SRCCOPY);
    // The bitmap is taken out of the device context before that is deleted. From here s.ghost owns
    // it and bmp is cleared, so the cleanup below deletes the bitmap just when the copy was not
    // made.
    SelectObject(mem, old);
    s.ghost = bmp;
    bmp = nullptr;
    s.ghostSize = SIZE{r.width(), r.height()};
    s.ghostGrab = POINT{x - r.left, y - r.top};
  }
  if (bmp) DeleteObject(bmp);
  if (mem) DeleteDC(mem);
  ReleaseDC(s.hwnd, wdc);
  moveGhost(s, x, y);
}

void paintGhost(WinState& s, HDC dc) {
  if (!s.ghost) return;
  HDC mem = CreateCompatibleDC(dc);
  if (!mem) return;
  HGDIOBJ old = SelectObject(mem, s.ghost);
  const BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  AlphaBlend(dc, s.ghostAt.left, s.ghostAt.top, s.ghostSize.cx, s.ghostSize.cy, mem, 0, 0, s.ghostSize.cx, s.ghostSize.cy, half);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// Turns a mouse message into engine input. The layout is brought up to date first, as hit testing
// reads its boxes. Calls to the engine may run host code that replaces the document or destroys
// the window, so the view's generation is noted before the input and compared after it.
void mouse(WinState& s, View& v, UINT msg, WPARAM wp, LPARAM lp) {
  const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  ensureLayout(s, v);
  uint32_t alt = keyboardState();
  if (wp & MK_CONTROL) alt |= CONTROL_KEY_PRESSED;
  if (wp & MK_SHIFT) alt |= SHIFT_KEY_PRESSED;
  const uint64_t gen = v.generation();
  switch (msg) {
    case WM_MOUSEMOVE: {
      if (!s.tracking) {
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, s.hwnd, 0};
        s.tracking = TrackMouseEvent(&tme) != 0;
      }
      // While a thumb is dragged the move belongs to the bar: neither hovering nor the page's
      // elements hear of it.
      if (s.barMode) {
        dragBar(s, v, x, y);
        return;
      }
      Layout::Hit hit;
      Element* t = targetAt(s, v, x, y, &hit);
      s.lastMove = POINT{x, y};
      setHover(s, v, hit.element);
      if ((wp & MK_LBUTTON) && s.leftDown) {
        if (v.dragging()) {
          moveGhost(s, x, y);
          v.mouseInput(MOUSE_MOVE | DRAGGING, t, MAIN_MOUSE_BUTTON, alt, rel(s.layout, t, x, y));
          return;
        }
        Element* pressed = s.pressed.get();
        // Extending a selection in an edit comes before starting a drag, so a press that set the
        // caret never turns into dragging the element.
        if (s.selecting && pressed && pressed->view() == &v && isEdit(pressed)) {
          auto* d = dynamic_cast<EditData*>(pressed->control.get());
          const size_t at = s.layout.caretIndexAt(pressed, x, y);
          if (d->caret != at) {
            d->caret = at;
            v.noteLayoutChange(pressed);
            askForPaint(s);
          }
          return;
        }
        if (!s.dragTried && pressed && pressed->view() == &v &&
            (std::abs(x - s.pressAt.x) > 3 || std::abs(y - s.pressAt.y) > 3)) {
          // Set before the attempt, so that an element that refuses to be dragged is asked once
          // per press and not at each further move. The next press clears it.
          s.dragTried = true;
          if (v.beginDrag(pressed)) {
            SetCursor(LoadCursor(nullptr, IDC_SIZEALL));
            beginGhost(s, v, x, y);
            v.mouseInput(MOUSE_MOVE | DRAGGING, t, MAIN_MOUSE_BUTTON, alt, rel(s.layout, t, x, y));
            return;
          }
        }
      }
      v.mouseInput(MOUSE_MOVE, t, buttonsOf(wp), alt, rel(s.layout, t, x, y));
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != s.hwnd) SetFocus(s.hwnd);
      Layout::Hit hit;
      Element* t = targetAt(s, v, x, y, &hit);
      // A press on a scroll bar is kept from the page: no mouse event is sent and leftDown stays
      // unset. This covers the bars of overflow boxes and the enabled scroll bar widgets hit
      // themselves. While an element holds the capture, the press goes to that element instead.
      if (hit.box && !v.capture() && (hit.part != Layout::Hit::Content ||
                                      (hit.box->kind == BoxKind::Scrollbar && hit.element == hit.box->el.get() &&
                                       !View::disabled(hit.element)))) {
        pressBar(s, v, hit, x, y);
        return;
      }
      SetCapture(s.hwnd);
      const DWORD now = static_cast<DWORD>(GetMessageTime());
      // Besides the system's own message, a double click is recognised here by the same element,
      // the time and a distance of at most 4 pixels each way. The unsigned subtraction stays right
      // when the message time wraps round.
      const bool dbl = msg == WM_LBUTTONDBLCLK ||
                       (s.lastDownElement.get() == t && now - s.lastDownTime <= GetDoubleClickTime() &&
                        std::abs(x - s.lastDownAt.x) <= 4 && std::abs(y - s.lastDownAt.y) <= 4);
      if (dbl) {
        // Forgotten after a double click, so that a third quick press starts a new count instead
        // of making a second double click out of one press.
        s.lastDownTime = 0;
        s.lastDownElement = ElementRef();
      } else {
        s.lastDownTime = now;
        s.lastDownAt = POINT{x, y};
        s.lastDownElement = ElementRef(t);
      }
      s.leftDown = true;
      s.dragTried = false;
      s.selecting = false;
      s.pressed = ElementRef(t);
      s.pressAt = POINT{x, y};
      // Keeps the element alive through the event, whose handlers may take it out of the document;
      // t is used again below.
      ElementRef hold(t);
      v.mouseInput(dbl ? MOUSE_DCLICK : MOUSE_DOWN, t, MAIN_MOUSE_BUTTON, alt, rel(s.layout, t, x, y));
      if (v.generation() != gen || v.dead() || t->view() != &v) return;
      if (isEdit(t) && v.focus() == t && !View::disabled(t)) {
        // The event may have changed the page, so the boxes are brought up to date before the
        // pointer is turned into a text index.
        ensureLayout(s, v);
        auto* d = dynamic_cast<EditData*>(t->control.get());
        const size_t at = s.layout.caretIndexAt(t, x, y);
        d->caret = at;
        // With Shift the anchor stays and the selection stretches to the pressed place. After a
        // double click selecting stays off, so that a slight move with the button still down does
        // not undo the word selection.
        if (!(alt & SHIFT_KEY_PRESSED)) d->anchor = at;
        if (dbl) selectWord(*d);
        s.selecting = !dbl;
        v.noteLayoutChange(t);
      }
      return;
    }
    case WM_LBUTTONUP: {
      if (s.barMode) {
        s.barMode = 0;
        s.barOwner = ElementRef();
        if (GetCapture() == s.hwnd && !v.capture()) ReleaseCapture();
        return;
      }
      s.leftDown = false;
      s.selecting = false;
      Element* t = targetAt(s, v, x, y);
      if (v.dragging()) v.mouseInput(MOUSE_UP | DRAGGING, t, MAIN_MOUSE_BUTTON, alt, rel(s.layout, t, x, y));
      else v.mouseInput(MOUSE_UP, t, MAIN_MOUSE_BUTTON, alt, rel(s.layout, t, x, y));
      s.pressed = ElementRef();
      // The window lets go of the mouse just when no element holds the engine's capture; an open
      // menu, say, may still need it after the button is up.
      if (!v.dead() && GetCapture() == s.hwnd && !v.capture()) ReleaseCapture();
      return;
    }
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      Element* t = targetAt(s, v, x, y);
      v.mouseInput(MOUSE_DOWN, t, msg == WM_RBUTTONDOWN ? PROP_MOUSE_BUTTON : MIDDLE_MOUSE_BUTTON, alt, rel(s.layout, t, x, y));
      return;
    }
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      Element* t = targetAt(s, v, x, y);
      // The context point is set before the event, so that a menu opened by its handler finds the
      // place of the click.
      if (msg == WM_RBUTTONUP) s.layout.setContextPoint(x, y);
      v.mouseInput(MOUSE_UP, t, msg == WM_RBUTTONUP ? PROP_MOUSE_BUTTON : MIDDLE_MOUSE_BUTTON, alt, rel(s.layout, t, x, y));
      return;
    }
    default: return;
  }
}

void wheel(WinState& s, View& v, WPARAM wp, LPARAM lp) {
  POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  // Unlike the other mouse messages, WM_MOUSEWHEEL carries screen coordinates.
  ScreenToClient(s.hwnd, &pt);
  ensureLayout(s, v);
  const int delta = GET_WHEEL_DELTA_WPARAM(wp);
  const uint64_t gen = v.generation();
  Element* t = targetAt(s, v, pt.x, pt.y);
  ElementRef hold(t);
  if (v.mouseInput(MOUSE_WHEEL, t, buttonsOf(GET_KEYSTATE_WPARAM(wp)), keyboardState(), rel(s.layout, t, pt.x, pt.y),
                   delta > 0 ? 1 : -1))
    return;
  if (v.dead() || v.generation() != gen) return;
  ensureLayout(s, v);
  Layout::Hit hit = s.layout.hitTest(pt.x, pt.y);
  // One notch is three lines and each line of an overflow box is 16 pixels: a delta of 120 scrolls
  // 48 pixels, 240 scrolls 96. Smaller deltas of a fine wheel still count as one notch.
  const int lines = std::max(1, std::abs(delta) / WHEEL_DELTA) * 3;
  for (const Box* b = hit.box; b; b = b->parent) {
    if (b->kind == BoxKind::Scrollbar && b->el && !View::disabled(b->el.get())) {
      ElementRef bar(b->el.get());
      for (int i = 0; i < lines; ++i) v.scrollInput(bar.get(), delta > 0 ? SCROLL_STEP_MINUS : SCROLL_STEP_PLUS, 0);
      return;
    }
    // the innermost box that can still move that way takes the wheel; one at
    // its end hands it on (at last to the page)
    if (b->scrolls && b->vbar && b->el && scrollBox(s, b->el.get(), true, b->scrollY + (delta > 0 ? -1 : 1) * lines * 16))
      return;
  }
}

// The current row or option of the focused grid or list, after a key moved
// it: brought into view (below a grid's fixed rows).
Element* currentItemIn(Element* e) {
  for (Element* c : e->nodes()) {
    if (c->isText()) continue;
    if (c->state & STATE_CURRENT) {
      // The search is depth first. A tr or option that is not current is not searched inside, but
      // a li is, so a current item of a nested list is found.
      if (c->tag() == "tr" || c->tag() == "option" || c->tag() == "li") return c;
    }
    if (c->tag() == "tr" || c->tag() == "option") continue;  // rows and options hold no items
    if (Element* f = currentItemIn(c)) return f;
  }
  return nullptr;
}

void showCurrentItem(WinState& s, View& v) {
  Element* f = v.focus();
  if (!f || isEdit(f)) return;
  Element* cur = currentItemIn(f);
  if (!cur) return;
  ElementRef hold(cur);
  ensureLayout(s, v);
  if (s.layout.boxOf(cur) && s.layout.scrollIntoView(cur)) {
    s.scrolled = true;
    askForPaint(s);
  }
}

bool key(WinState& s, View& v, UINT msg, WPARAM wp) {
  const uint32_t alt = keyboardState();
  const uint64_t gen = v.generation();
  switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      if ((wp == VK_PRIOR || wp == VK_NEXT) && v.focus()) {
        // a page of a multi-line edit is what its box shows, less one line
        Element* f = v.focus();
        auto* d = dynamic_cast<EditData*>(f->control.get());
        ensureLayout(s, v);
        if (const Box* b = d ? s.layout.boxOf(f) : nullptr) {
          const int lineH = std::max(1, s.measurer.lineHeight(b->st.font));
          // A content height of 200 with lines of 16 shows 12 whole lines, giving a page of 11. At
          // least 1 is kept, so that a very low edit still moves.
          d->pageLines = static_cast<size_t>(std::max(1, b->contentBox().height() / lineH - 1));
        }
      }
      bool handled = v.keyInput(KEY_DOWN, static_cast<uint32_t>(wp), alt);
      // The keys from VK_PRIOR to VK_DOWN are consecutive codes: Page Up, Page Down, End, Home and
      // the arrows. Those are the ones that may move a current row, provided the handler left the
      // document in place.
      if (handled && wp >= VK_PRIOR && wp <= VK_DOWN && !v.dead() && v.generation() == gen) showCurrentItem(s, v);
      if (!handled && wp == VK_TAB && !(alt & (CONTROL_KEY_PRESSED | ALT_KEY_PRESSED)) && !v.dead() &&
          v.generation() == gen) {
        moveFocus(s, v, (alt & SHIFT_KEY_PRESSED) != 0);
        handled = true;
      }
      return handled;
    }
    case WM_CHAR:
    case WM_SYSCHAR: return v.keyInput(KEY_CHAR, static_cast<uint32_t>(wp), alt);
    case WM_KEYUP:
    case WM_SYSKEYUP: return v.keyInput(KEY_UP, static_cast<uint32_t>(wp), alt);
    default: return false;
  }
}

HCURSOR cursorAt(WinState& s, View& v) {
  if (v.dragging()) return LoadCursor(nullptr, IDC_SIZEALL);
  POINT pt;
  GetCursorPos(&pt);
  ScreenToClient(s.hwnd, &pt);
  Layout::Hit hit = s.layout.hitTest(pt.x, pt.y);
  if (hit.part != Layout::Hit::Content) return LoadCursor(nullptr, IDC_ARROW);
  // The nearest element that decides wins. A cursor value not listed here decides nothing, and the
  // search goes on with the edit and link checks and then the parent.
  for (Element* e = hit.element; e; e = e->parent()) {
    auto it = e->style.find("cursor");
    if (it != e->style.end()) {
      const std::string c = lowerAscii(trim(it->second));
      if (c == "pointer" || c == "hand") return LoadCursor(nullptr, IDC_HAND);
      if (c == "text") return LoadCursor(nullptr, IDC_IBEAM);
      if (c == "move") return LoadCursor(nullptr, IDC_SIZEALL);
      if (c == "default") return LoadCursor(nullptr, IDC_ARROW);
    }
    if (isEdit(e) && !View::disabled(e)) return LoadCursor(nullptr, IDC_IBEAM);
    if (e->tag() == "a" && e->hasAttr("href")) return LoadCursor(nullptr, IDC_HAND);
  }
  return LoadCursor(nullptr, IDC_ARROW);
}

// Marks one message as being handled, for as long as the object lives. Retired states are freed on
// entry to the outermost message, when no earlier handler can still hold one, and the previous
// window becomes current again when a nested message ends.
struct Depth {
  HWND prev;
  explicit Depth(HWND h) : prev(g_current) {
    if (g_depth == 0) graveyard().clear();
    ++g_depth;
    g_current = h;
  }
  ~Depth() {
    --g_depth;
    g_current = prev;
  }
};

}  // namespace

WinState* stateOf(HWND hwnd) {
  auto it = states().find(hwnd);
  return it == states().end() ? nullptr : it->second.get();
}

View* ensureView(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  View* v = View::find(hwnd);
  if (!v) v = View::create(hwnd, &platform());
  else if (&v->platform() != &platform()) v->setPlatform(&platform());
  auto& all = states();
  if (!all.count(hwnd)) all[hwnd] = std::make_unique<WinState>(hwnd);
  return v;
}

uint32_t keyboardState() {
  uint32_t s = g_testModifiers;
  // GetKeyState returns a negative value while the key is down.
  if (GetKeyState(VK_CONTROL) < 0) s |= CONTROL_KEY_PRESSED;
  if (GetKeyState(VK_SHIFT) < 0) s |= SHIFT_KEY_PRESSED;
  if (GetKeyState(VK_MENU) < 0) s |= ALT_KEY_PRESSED;
  return s;
}

void layoutNow(WinState& s, View& v);
void layoutAt(WinState& s, View& v, int width, int height);

void ensureLayout(WinState& s, View& v) {
  const HWND hwnd = s.hwnd;
  ViewKeep keep(&v);
  layoutNow(s, v);
  // An element the program made current comes into view, its scroll
  // containers laid out again (unless the host's calls of the layout
  // destroyed the window).  A window not shown yet may still change its
  // size (a dialog fitted to its page): it waits for the size it shows at.
  if (stateOf(hwnd) != &s || !s.showPending || s.painting || s.inLayout || v.dead() || !IsWindowVisible(hwnd)) return;
  // Taken out before it is acted on, so a request is served once. One whose element has left the
  // view or has no box is dropped rather than tried at each later layout.
  const ElementRef shown = std::move(s.showPending);
  s.showPending = ElementRef();
  if (shown->view() != &v || !s.layout.boxOf(shown.get()) || !s.layout.scrollIntoView(shown.get())) return;
  s.scrolled = true;
  layoutNow(s, v);
}

void layoutNow(WinState& s, View& v) {
  RECT rc{};
  GetClientRect(s.hwnd, &rc);
  layoutAt(s, v, rc.right, rc.bottom);
}

// The layout brought up to date for a client area of width x height.
void layoutAt(WinState& s, View& v, int width, int height) {
  // Laying out from inside a paint or another layout would change boxes that are being read, so
  // such calls do nothing. Host code run by ensureStyles or the layout can come back here through
  // a message.
  if (s.painting || s.inLayout || v.dead()) return;
  const RECT rc{0, 0, width, height};
  const bool sameSize = rc.right == s.width && rc.bottom == s.height;
  if (!s.dirty && !s.scrolled && v.layoutRevision() == s.revision && sameSize && !v.stylesPending() &&
      !v.styleChangesWaiting())
    return;
  const HWND hwnd = s.hwnd;
  ViewKeep keep(&v);
  s.inLayout = true;
  v.ensureStyles();  // may call the host
  // The host destroyed the window: s now waits in the graveyard, and nothing more is done with it.
  if (stateOf(hwnd) != &s) return;
  s.inLayout = false;
  if (v.dead()) return;
  std::vector<ElementRef> styled, laid;
  const bool allStyled = v.takeStyleChanges(styled);
  const bool allLaid = v.takeLayoutChanges(laid);
  // Read before the layout runs and stored after it. A change made while the layout is running
  // then leaves the stored number behind the view's, and the next check lays out again.
  const uint64_t revision = v.layoutRevision();
  if (!allStyled && !allLaid && !s.dirty && sameSize && s.layout.root()) {
    // states that only colours show (hover): the boxes stay
    std::vector<Element*> els;
    for (const ElementRef& e : styled) els.push_back(e.get());
    // what takes new colours is painted again, with texts that run past
    // their boxes
    LRect restyled;
    // When restyle succeeds, colours were all that changed and the elements need no layout.
    // Otherwise they stay in the list and join the laid-out ones in the update below.
    if (!els.empty() && s.layout.restyle(v, els, &restyled)) {
      invalidate(s, restyled);
      els.clear();
    }
    if (els.empty() && laid.empty() && !s.scrolled) {
      s.revision = revision;
      return;
    }
    for (const ElementRef& e : laid) els.push_back(e.get());
    s.inLayout = true;
    const LRect damage = s.layout.update(v, els, rc.right, rc.bottom);
    s.scrolled = false;
    s.revision = revision;
    if (s.layout.lastUpdatePartial()) {
      // scrolled content: the pixels move, the strip that comes in is painted
      for (const Layout::Moved& m : s.layout.moved()) {
        // For an area 300 high, a move of -48 shifts the pixels up and leaves a strip of 48 at the
        // bottom to paint; a move of 300 or more leaves nothing worth shifting.
        if (std::abs(m.dy) >= m.area.height() || std::abs(m.dx) >= m.area.width()) {
          invalidate(s, m.area);  // nothing that was shown stays
          continue;
        }
        const RECT area{m.area.left, m.area.top, m.area.right, m.area.bottom};
        HRGN pending = CreateRectRgn(0, 0, 0, 0);
        // Read before the scroll, because ScrollWindowEx adds the strip it uncovers to the update
        // region, and that strip must not be shifted with the rest.
        const int kind = GetUpdateRgn(s.hwnd, pending, FALSE);
        ScrollWindowEx(s.hwnd, m.dx, m.dy, &area, &area, nullptr, nullptr, SW_INVALIDATE);
        if (kind != NULLREGION && kind != ERROR) {
          // what was waiting to be painted has moved along
          OffsetRgn(pending, m.dx, m.dy);
          InvalidateRgn(s.hwnd, pending, FALSE);
        }
        DeleteObject(pending);
      }
      invalidate(s, damage);
    } else {
      InvalidateRect(s.hwnd, nullptr, FALSE);
    }
    placeChildren(s, v);
    s.inLayout = false;
    return;
  }
  s.inLayout = true;
  s.layout.run(v, rc.right, rc.bottom);
  s.revision = revision;
  s.scrolled = false;
  // Recorded just by a full run. The partial path above requires an unchanged size, so the stored
  // size is already right there.
  s.width = rc.right, s.height = rc.bottom;
  s.dirty = false;
  InvalidateRect(s.hwnd, nullptr, FALSE);
  placeChildren(s, v);
  s.inLayout = false;
}

namespace {

// A change of the window's size keeps each grid's current row in sight, as
// a list control keeps its selection: the rows that showed whole, top to
// bottom, at the last size (taken before the new size is laid out) are
// scrolled up or down into view again after it.  A row the user scrolled
// away from stays where it was, and so does a list scrolled sideways.
std::vector<ElementRef> currentRowsInSight(WinState& s, View& v) {
  std::vector<ElementRef> rows;
  // A width below 0 means that the window has never been laid out, so no row can have been in
  // sight.
  if (s.width < 0 || !s.layout.root() || !IsWindowVisible(s.hwnd) || v.grids().empty()) return rows;
  // what the window shows at its last size, the changes since laid out
  const HWND hwnd = s.hwnd;
  ViewKeep keep(&v);
  layoutAt(s, v, s.width, s.height);
  if (stateOf(hwnd) != &s || v.dead()) return rows;
  for (Element* grid : v.grids()) {
    Element* row = gridCurrentRow(grid);
    if (row && s.layout.boxOf(row) && s.layout.inView(row, false)) rows.emplace_back(row);
  }
  return rows;
}

void keepInSight(WinState& s, View& v, const std::vector<ElementRef>& rows) {
  bool moved = false;
  for (const ElementRef& row : rows) {
    Element* e = row.get();
    // Looked at again, as laying out the new size may have run host code that moved the current
    // row or took it out of the page.
    if (e->view() == &v && (e->state & STATE_CURRENT) && s.layout.boxOf(e) && s.layout.scrollIntoView(e, false))
      moved = true;
  }
  if (!moved) return;
  s.scrolled = true;
  layoutNow(s, v);
}

}  // namespace

void refresh(WinState& s, View& v) {
  if (v.dead()) return;
  // asked again when still wanted: a host may have validated the window
  // without the engine's paint
  s.paintAsked = false;
  // A dirty layout will move anything, so the whole window is invalidated. For smaller changes one
  // pixel brings the paint, and the layout adds the rectangles that changed.
  if (s.dirty) InvalidateRect(s.hwnd, nullptr, FALSE);
  else if (s.scrolled || v.layoutRevision() != s.revision || v.styleChangesWaiting() || v.stylesPending()) askForPaint(s);
}

}  // namespace hl::win

using namespace hl;
using namespace hl::win;

// Handles one window message for the engine and reports through handled whether the caller should
// leave it alone. Messages to a window without a view are passed over, except the creation ones,
// which make the view. After most messages refresh looks at what the handler changed and asks for
// a paint, so the handlers need not do it themselves.
extern "C" HL_LRESULT HLCALL hlwProcND(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, HL_BOOL* handled) {
  if (handled) *handled = 0;
  Depth depth(hwnd);
  View* v = (msg == WM_NCCREATE || msg == WM_CREATE) ? ensureView(hwnd) : View::find(hwnd);
  if (!v) return 0;
  WinState* s = stateOf(hwnd);
  if (!s || &v->platform() != &platform()) {
    v = ensureView(hwnd);
    s = stateOf(hwnd);
    if (!v || !s) return 0;
  }
  // Holds the view for the whole message, since a handler may destroy the window and the code
  // after it still asks the view whether it is dead.
  ViewKeep keep(v);
  bool h = false;
  LRESULT result = 0;
  switch (msg) {
    case kWmPostedEvents:
      // Cleared before the events run, so that events posted by their handlers put a new message
      // in the queue.
      s->postPending = false;
      v->runPosted();
      h = true;
      break;
    case WM_TIMER:
      if (wp != kEngineTimer) break;
      v->runTimers(platform().now());
      h = true;
      break;
    case WM_ERASEBKGND:
      h = true;
      // Claims the background as erased. The paint draws over the old pixels, which avoids a flash
      // of empty background between the two.
      result = 1;
      break;
    case WM_PAINT: {
      s->paintAsked = false;
      // the layout first: what it moves joins the region to paint
      ensureLayout(*s, *v);
      if (stateOf(hwnd) != s || v->dead()) {
        // Without this the update region would remain and the system would go on sending WM_PAINT.
        ValidateRect(hwnd, nullptr);
        break;
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) paint(*s, *v, dc, ps.rcPaint);
      if (dc && v->dragging()) paintGhost(*s, dc);
      EndPaint(hwnd, &ps);
      h = true;
      break;
    }
    case WM_PRINTCLIENT: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      paint(*s, *v, reinterpret_cast<HDC>(wp), rc);
      h = true;
      break;
    }
    case WM_SIZE: {
      // The rows are noted at the old size, before dirty is set. A minimized window is skipped, as
      // its client area says nothing about what the user was looking at.
      const std::vector<ElementRef> rows = wp == SIZE_MINIMIZED ? std::vector<ElementRef>{} : currentRowsInSight(*s, *v);
      if (stateOf(hwnd) != s || v->dead()) break;
      s->dirty = true;
      InvalidateRect(hwnd, nullptr, FALSE);
      ensureLayout(*s, *v);
      if (stateOf(hwnd) == s) keepInSight(*s, *v, rows);
      break;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      mouse(*s, *v, msg, wp, lp);
      h = true;
      break;
    case WM_MOUSELEAVE:
      // TrackMouseEvent reports one leave per request, so the next move has to ask again.
      s->tracking = false;
      setHover(*s, *v, nullptr);
      h = true;
      break;
    case WM_MOUSEWHEEL:
      wheel(*s, *v, wp, lp);
      h = true;
      break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      h = key(*s, *v, msg, wp);
      break;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      h = key(*s, *v, msg, wp);  // unhandled ones go on to the system (Alt+F4)
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_CAPTURECHANGED:
      // Another window took the mouse. The engine's capture is dropped with the flag set, so
      // captureChanged does not release what now belongs to someone else, and a thumb drag ends
      // because its button-up may never arrive here.
      if (reinterpret_cast<HWND>(lp) != hwnd && !s->inCaptureChange) {
        s->inCaptureChange = true;
        if (v->capture()) v->setCapture(nullptr);
        s->inCaptureChange = false;
        s->barMode = 0;
        s->barOwner = ElementRef();
        if (v->dragging() && !s->leftDown) v->cancelDrag();
      }
      break;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT) {
        ensureLayout(*s, *v);
        SetCursor(cursorAt(*s, *v));
        h = true;
        result = TRUE;
      }
      break;
    case WM_GETDLGCODE:
      h = true;
      // In a dialog these flags keep the dialog manager from taking Tab, the arrows and Enter,
      // which the page handles itself.
      result = DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
      break;
    case WM_NCDESTROY: {
      if (s->ghost) DeleteObject(s->ghost);
      s->ghost = nullptr;
      if (s->tipWindow && IsWindow(s->tipWindow)) DestroyWindow(s->tipWindow);
      s->tipWindow = nullptr;
      v->destroy();
      auto it = states().find(hwnd);
      if (it != states().end()) {
        // The state is retired, not freed: when the window is destroyed from inside one of its own
        // handlers, the outer calls still hold a reference to it. They notice through stateOf,
        // which no longer finds the window.
        graveyard().push_back(std::move(it->second));
        states().erase(it);
      }
      return 0;
    }
    default: break;
  }
  // A drag can end in many ways, by a drop, a cancel or a handler, so the picture is removed here
  // after whichever message ended it.
  if (stateOf(hwnd) == s && s->ghost && (!v->dragging() || v->dead())) endGhost(*s);
  // The two painting messages are left out, so that a paint does not end by asking for the next
  // one.
  if (stateOf(hwnd) == s && msg != WM_PAINT && msg != WM_PRINTCLIENT) refresh(*s, *v);
  if (handled) *handled = h ? 1 : 0;
  return result;
}
