// The Win32 layer of htmlayout.dll: the state the engine keeps per window
// (layout, fonts, images, mouse and scroll-bar tracking), the GDI text
// measurer and painter, and the window procedure's helpers.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layout.h"
#include "view.h"

namespace hl {
struct ScrollbarData;
}

namespace hl::win {

// Decoded images of a window, 32-bit premultiplied DIB sections made from
// the bytes the host handed over (PNG, GIF, JPEG, BMP through GDI+).
class Images {
 public:
  ~Images();
  struct Image {
    const void* data = nullptr;  // the bytes it was made from (a change re-decodes)
    size_t size = 0;
    HBITMAP bitmap = nullptr;
    int width = 0, height = 0;
  };
  // The image the view holds under url, or null.
  const Image* get(View& v, const std::string& url);

 private:
  std::map<std::string, Image> images_;
};

class GdiMeasurer : public TextMeasurer {
 public:
  GdiMeasurer();
  ~GdiMeasurer() override;
  int textWidth(const FontSpec& font, const unsigned short* text, size_t units) override;
  int lineHeight(const FontSpec& font) override;
  bool imageSize(View& v, const std::string& url, int& w, int& h) override;
  HFONT font(const FontSpec& f);
  Images& images() { return images_; }

 private:
  HDC dc_;
  std::map<FontSpec, HFONT> fonts_;
  FontSpec lastSpec_;        // the font asked for last, and its handle:
  HFONT lastFont_ = nullptr;  // a page's texts come in runs of one font
  std::map<FontSpec, int> heights_;
  struct WidthKey {
    HFONT font = nullptr;
    std::wstring text;
    bool operator==(const WidthKey&) const = default;
  };
  struct WidthKeyHash {
    size_t operator()(const WidthKey& k) const {
      return std::hash<std::wstring_view>()(k.text) ^ (std::hash<const void*>()(k.font) << 1);
    }
  };
  // The widths measured, by font and text; probe_ is the key looked up,
  // whose text keeps its buffer from one lookup to the next.
  std::unordered_map<WidthKey, int, WidthKeyHash> widths_;
  WidthKey probe_;
  Images images_;
};

// Scroll bar parts (overflow boxes and scroll bar widgets alike).
struct BarGeometry {
  LRect less, more, track, thumb;  // arrows, the track between them, the thumb
};
BarGeometry barGeometry(const LRect& bar, bool vertical, int64_t pos, int64_t range, int64_t page);
// A scroll bar widget's values as barGeometry takes them: the widget stands
// for a span of max - min, a page of which shows, and its thumb moves over
// what the page leaves of the span (range).  A page that covers the span
// leaves nothing to scroll: range 0, no thumb, the bar drawn idle.
struct WidgetBar {
  int64_t pos = 0, range = 0, page = 0;
};
WidgetBar widgetBarValues(const ScrollbarData& d);

struct WinState {
  explicit WinState(HWND h) : hwnd(h), layout(measurer) {}
  HWND hwnd;
  GdiMeasurer measurer;
  Layout layout;
  bool dirty = true;       // the whole layout runs again
  bool scrolled = false;   // a scroll position changed
  uint64_t revision = 0;   // the view's layout revision the boxes follow
  int width = -1, height = -1;
  bool painting = false, inLayout = false;
  bool postPending = false;
  // A paint was asked for since the last WM_PAINT (or the last message the
  // engine saw): the changes after it wait for the same paint, so that a
  // list written anew asks the system once, not once per row.
  bool paintAsked = false;
  bool inCaptureChange = false;
  // mouse
  ElementRef pressed;  // the element under the mouse is the view's hover()
  POINT pressAt{};
  bool leftDown = false, dragTried = false, selecting = false;
  DWORD lastDownTime = 0;
  POINT lastDownAt{-100, -100};
  ElementRef lastDownElement;
  bool tracking = false;
  POINT lastMove{};      // the pointer's last place in the window
  HWND tipWindow = nullptr;  // shows a plain `title` tooltip
  // the ghost of a dragged element: its picture when the drag began, drawn
  // half-transparent where the pointer is
  HBITMAP ghost = nullptr;
  SIZE ghostSize{};
  POINT ghostGrab{};  // the pointer's place inside the picture
  RECT ghostAt{};     // where it was drawn last (window coordinates)
  // a scroll bar being dragged or pressed
  ElementRef barOwner;
  int barMode = 0;  // 0 none, 1 overflow bar, 2 scroll bar widget
  bool barVertical = true;
  int barGrab = 0;  // pointer offset inside the thumb
  // The elements whose content a behavior drew at their last paint: the
  // text laid out in them is not what the window shows.
  std::vector<ElementRef> ownerDrawn;
  // The element the program made current last (Platform::showItem): the
  // next layout scrolls it into view.
  ElementRef showPending;
};

WinState* stateOf(HWND hwnd);
// The engine of a window, made on first use, with the Win32 platform.
View* ensureView(HWND hwnd);
// Brings the layout up to date with the document and the window's size,
// and places the child windows.  Changes of the styles that painting alone
// shows (the hovered element's colours) only update the boxes.
void ensureLayout(WinState& s, View& v);
// Marks the window for a new layout and a repaint when the document
// changed since the last look.
void refresh(WinState& s, View& v);
void paint(WinState& s, View& v, HDC dc, const RECT& area);
uint32_t keyboardState();
// The modifier keys the test interface presses (ORed into keyboardState).
extern uint32_t g_testModifiers;

}  // namespace hl::win
