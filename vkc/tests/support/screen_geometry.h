// What a person sees go wrong in a screenshot of a page, told as lines of
// text for a test's failure message: the controls a person looks at
// (named by selectors) missing or not shown, running out of the window,
// lying over each other, blank on the screen although they have a text, or
// with their text cut.  The checks are meant at a size where the window
// has room for its page (the size a test sets): there, nothing is allowed
// to be cut.  Windows tests only; header only.
//
//   const screen::Image shot = screen::capture(page);  // once painted and on the display
//   const auto faults = screen::geometryFaults(page, shot, {"#add", "#list", "#comment"});
//   EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "htmlayout.h"
#include "htmlayout/tests/screen_shot.h"

namespace screen {

struct GeometryOptions {
  // The window the screenshot is of, when it is not the page's own (the
  // page a child of it): the page's client area lies inside the shot
  // where it lies inside that window's client area.
  HWND shotOf = nullptr;
  // The outer size the test gave the page's top-level window (0 x 0: not
  // checked).
  SIZE windowSize{0, 0};
  // Selectors among the controls that name lists or views that scroll:
  // they are checked as the others are, except that the rows their scroll
  // cuts at its edges are not told.
  std::vector<std::string> scrolling{};
};

namespace geometry {

inline std::string rectText(const RECT& r) {
  char b[80];
  std::snprintf(b, sizeof b, "(%ld,%ld)-(%ld,%ld) %ldx%ld", long(r.left), long(r.top), long(r.right), long(r.bottom),
                long(r.right - r.left), long(r.bottom - r.top));
  return b;
}

inline bool emptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

inline bool within(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

inline void HLCALL appendA(const char* text, uint32_t n, void* param) {
  static_cast<std::string*>(param)->append(text, n);
}

// Notes whether a UTF-16 text has anything but white space.
inline void HLCALL printedW(const HL_WCHAR* text, uint32_t n, void* param) {
  for (uint32_t i = 0; i < n; ++i)
    if (text[i] > ' ' && text[i] != 0xA0) *static_cast<bool*>(param) = true;
}

// The element or its value (an edit's text, a select's choice) has
// something a person reads: a character other than white space.
inline bool hasText(HELEMENT he) {
  std::string text;
  HTMLayoutGetElementText(he, appendA, &text);
  for (unsigned char c : text)
    if (c > ' ' && c != 0xA0 && c != 0xC2) return true;  // C2 A0: a no-break space
  bool value = false;
  HTMLayoutControlGetValue(he, printedW, &value);
  return value;
}

struct Control {
  std::string name;  // the selector, with the match's place and text when it has several
  HELEMENT he = nullptr;
  RECT box{};  // border box in the page's client area
};

inline HL_BOOL HLCALL collectMatch(HELEMENT he, void* param) {
  static_cast<std::vector<HELEMENT>*>(param)->push_back(he);
  return 0;
}

// Every element of the page that sel matches, in document order.
inline std::vector<HELEMENT> matches(HWND page, const std::string& sel) {
  std::vector<HELEMENT> found;
  HELEMENT root = nullptr;
  if (HTMLayoutGetRootElement(page, &root) != HLDOM_OK || !root) return found;
  HELEMENT first = nullptr;  // the root itself, which a search below it does not see
  if (HTMLayoutTestFind(page, sel.c_str(), &first) == HLDOM_OK && first == root) found.push_back(root);
  HTMLayoutSelectElements(root, sel.c_str(), collectMatch, &found);
  return found;
}

// A name a person finds the element by: its selector, and when the
// selector matches several, its place among them and the start of its text.
inline std::string nameOf(const std::string& sel, HELEMENT he, size_t index, size_t count) {
  if (count < 2) return sel;
  std::string text;
  HTMLayoutGetElementText(he, appendA, &text);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  size_t cut = 0;  // at most 24 characters (UTF-8), never inside one
  for (size_t chars = 0; cut < text.size() && chars < 24; ++chars)
    do ++cut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80);
  return sel + "[" + std::to_string(index) + "] \"" + text.substr(0, cut) + (cut < text.size() ? "...\"" : "\"");
}

}  // namespace geometry

// The top-level window's outer size, as a test sets it (SetWindowPos,
// MoveWindow), or a fault line when it differs.
inline std::vector<std::string> sizeFaults(HWND window, int width, int height) {
  RECT r{};
  if (!window || !GetWindowRect(window, &r)) return {"the window is gone"};
  if (r.right - r.left == width && r.bottom - r.top == height) return {};
  return {"the window is " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
          ", not the " + std::to_string(width) + "x" + std::to_string(height) + " it was given"};
}

// The faults a person would see in the screenshot `shot` of the page
// window `page` (an engine window), one readable line each; empty when
// none.  `controls` are selectors of the controls a person looks at, each
// naming every element it matches:
// - a selector that matches nothing, or an element that is not shown (no
//   box: hidden, in a closed panel);
// - a border box not wholly inside the window's client area;
// - two border boxes that overlap, unless one holds the other;
// - a control with a text (or an edit's value) whose padding box shows one
//   colour alone on the screen;
// - a control whose text the window cuts off (HTMLayoutTestTextClipped: a
//   line of it outside its box, outside what a scrolling box above lets
//   show, or outside the window; a line that ends in an ellipsis is not
//   cut).  A scrolled list cuts the rows it does not show: name the rows
//   that should show, not the list;
// - with options.windowSize, a top-level window of another outer size.
inline std::vector<std::string> geometryFaults(HWND page, const Image& shot, const std::vector<std::string>& controls,
                                               const GeometryOptions& options = {}) {
  using namespace geometry;
  std::vector<std::string> faults;
  if (!shot.unshown.empty()) faults.push_back(shot.unshown);
  RECT client{};
  if (!page || !GetClientRect(page, &client) || emptyRect(client)) {
    faults.push_back("the page window has no client area");
    return faults;
  }
  // where the page's client area lies in the shot
  POINT origin{0, 0};
  if (options.shotOf && options.shotOf != page) MapWindowPoints(page, options.shotOf, &origin, 1);
  if (shot.w < origin.x + client.right || shot.h < origin.y + client.bottom)
    faults.push_back("the screenshot (" + std::to_string(shot.w) + "x" + std::to_string(shot.h) +
                     ") does not hold the page's client area " + rectText(client));
  if (options.windowSize.cx > 0)
    for (const std::string& f : sizeFaults(GetAncestor(page, GA_ROOT), options.windowSize.cx, options.windowSize.cy))
      faults.push_back(f);
  std::vector<Control> shown;
  for (const std::string& sel : controls) {
    const std::vector<HELEMENT> found = matches(page, sel);
    if (found.empty()) faults.push_back(sel + ": missing (nothing matches)");
    for (size_t i = 0; i < found.size(); ++i) {
      Control c{nameOf(sel, found[i], i, found.size()), found[i]};
      HL_RECT r{};
      HTMLayoutGetElementLocation(c.he, &r, BORDER_BOX | VIEW_RELATIVE);
      c.box = RECT{r.left, r.top, r.right, r.bottom};
      int32_t cut = 0;
      if (emptyRect(c.box) || HTMLayoutTestTextClipped(c.he, &cut) != HLDOM_OK) {
        faults.push_back(c.name + ": not shown");
        continue;
      }
      if (!within(c.box, client))
        faults.push_back(c.name + ": " + rectText(c.box) + " runs out of the window's client area " + rectText(client));
      if (hasText(c.he)) {
        HL_RECT p{};
        HTMLayoutGetElementLocation(c.he, &p, PADDING_BOX | VIEW_RELATIVE);
        RECT area{std::max<LONG>(p.left, 0), std::max<LONG>(p.top, 0), std::min<LONG>(p.right, client.right),
                  std::min<LONG>(p.bottom, client.bottom)};
        OffsetRect(&area, origin.x, origin.y);
        if (!emptyRect(area)) {
          const COLORREF first = shot.at(area.left, area.top);
          const int same = shot.count(area, [first](COLORREF px) { return px == first; });
          if (same == (area.right - area.left) * (area.bottom - area.top))
            faults.push_back(c.name + ": has a text but shows one colour alone over " + rectText(area));
        }
      }
      const bool scrolls =
          std::find(options.scrolling.begin(), options.scrolling.end(), sel) != options.scrolling.end();
      if (cut > 0 && !scrolls)
        faults.push_back(c.name + ": its text is cut by " + std::to_string(cut) + " px (box " + rectText(c.box) + ")");
      shown.push_back(c);
    }
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const Control &a = shown[i], &b = shown[j];
      RECT both{};
      if (!IntersectRect(&both, &a.box, &b.box) || within(a.box, b.box) || within(b.box, a.box)) continue;
      faults.push_back(a.name + " " + rectText(a.box) + " overlaps " + b.name + " " + rectText(b.box) + " by " +
                       rectText(both));
    }
  return faults;
}

// A shot for the checks on a dialog's drawing, taken once what they read is
// on the screen: more than three colours (counted at step) and every
// control drawn in its place.  One that never gets there comes back at the
// guard, with its faults.
struct ControlsShot {
  Image image;
  int colours = 0;
  std::vector<std::string> faults;
};
inline ControlsShot shotWithControls(HWND page, const std::vector<std::string>& controls, int step = 7) {
  ControlsShot s;
  s.image = capture(
      page, [&](const Image& shot) { return colourCount(shot, step) > 3 && geometryFaults(page, shot, controls).empty(); },
      "the dialog drawn with its controls in place");
  s.colours = colourCount(s.image, step);
  s.faults = geometryFaults(page, s.image, controls);
  return s;
}

// The faults as one message, a line each.
inline std::string faultText(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += "  " + f + "\n";
  return out;
}

}  // namespace screen
