// What fits and what is cut, as the screen shows it under Wine and Xvfb:
// a box that scrolls sideways never widens the column around it, a table
// wider than its box scrolls sideways, a line cut by text-overflow ends in
// an ellipsis, a box of share height takes all that its siblings leave, an
// empty check box lines up with the text beside it, a line edit that the
// user is not typing in shows the start of its text, and a scroll bar
// widget whose page covers its span has no thumb.  Each page is drawn in a
// window of the test's own and read back from the screen; the run leaves
// the shots beside the executable (htmlayout_fit_*.png).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dll_host.h"
#include "htmlayout.h"
#include "screen_shot.h"

namespace {

using namespace dllhost;

LRESULT CALLBACK fitProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND g_window = nullptr;
constexpr int kWidth = 600, kHeight = 400;

// Dark enough to be a glyph's ink (the text is drawn antialiased).
bool ink(COLORREF c) {
  return c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 150;
}

class Fit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = fitProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"HtmlayoutFitHost";
    RegisterClassExW(&wc);
    // A popup: its client area is the whole window, of a known size.
    g_window = CreateWindowExW(0, wc.lpszClassName, L"fit", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                               nullptr, wc.hInstance, nullptr);
  }
  static void TearDownTestSuite() {
    if (g_window) DestroyWindow(g_window);
    g_window = nullptr;
  }
  void SetUp() override { ASSERT_NE(g_window, nullptr); }

  void load(const std::string& body) {
    const std::string page = "<html><body style=\"margin:0; font:12px Tahoma; color:#000000; background:#ffffff\">" +
                             body + "</body></html>";
    ASSERT_TRUE(HTMLayoutLoadHtml(g_window, page.data(), static_cast<uint32_t>(page.size())));
    HTMLayoutTestPump(g_window);
  }
  HELEMENT find(const char* selector) {
    HELEMENT he = nullptr;
    EXPECT_EQ(HTMLayoutTestFind(g_window, selector, &he), HLDOM_OK);
    EXPECT_NE(he, nullptr) << selector;
    return he;
  }
  screen::Image shot(const char* name) {
    HTMLayoutTestPump(g_window);
    RedrawWindow(g_window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const screen::Image image = screen::capture(g_window);
    screen::save(image, std::string("htmlayout_fit_") + name);
    return image;
  }
};

// ---- scrolling sideways ------------------------------------------------------------------------------

TEST_F(Fit, ABoxThatScrollsSidewaysNeverWidensItsColumn) {
  load("<table cellspacing=0 style=\"width:600px\"><tr>"
       "<td id=left style=\"width:25%; padding:0\"><div id=box style=\"overflow-x:auto; white-space:nowrap\">"
       "a line far wider than a quarter of the window, which scrolls in its box <span id=end>end</span></div></td>"
       "<td id=right style=\"width:*; padding:0\">the rest of the row</td></tr></table>");
  const RECT left = where(find("#left")), right = where(find("#right")), box = where(find("#box"));
  EXPECT_EQ(left.right - left.left, 150) << "the column keeps its quarter";
  EXPECT_EQ(right.left, 150);
  EXPECT_EQ(right.right, kWidth);
  EXPECT_LE(box.right, left.right);
  // The line scrolls inside its box: its end comes into view.
  HELEMENT end = find("#end");
  EXPECT_GT(where(end).right, box.right);
  HTMLayoutScrollToView(end, 0);
  HTMLayoutTestPump(g_window);
  EXPECT_LE(where(end).right, box.right);
  EXPECT_GE(where(end).left, box.left);
  shot("column");
}

TEST_F(Fit, ATableWiderThanItsBoxScrollsSideways) {
  // Its header row stays as the rows scroll up and down, and follows them
  // sideways.
  std::string rows = "<tr><th>first</th><th id=head>second</th></tr>";
  for (int i = 0; i < 12; ++i)
    rows += "<tr><td style=\"white-space:nowrap\">the first column of row " + std::to_string(i) +
            "</td><td id=last" + std::to_string(i) + " style=\"white-space:nowrap\">the second column</td></tr>";
  load("<table id=list cellspacing=0 fixedrows=1 style=\"width:200px; height:150px; overflow-x:auto; overflow-y:auto\">" +
       rows + "</table>");
  const RECT list = where(find("#list"), PADDING_BOX);
  HELEMENT last = find("#last0"), head = find("#head");
  ASSERT_GT(where(last).right, list.right) << "the columns are wider than the table";
  EXPECT_EQ(where(head).left, where(last).left);
  HTMLayoutScrollToView(last, 0);
  HTMLayoutTestPump(g_window);
  EXPECT_LE(where(last).right, list.right) << "the table scrolled its last column into view";
  EXPECT_GE(where(last).left, list.left);
  EXPECT_EQ(where(head).left, where(last).left) << "the header follows sideways";
  const int headTop = where(head).top;
  HTMLayoutScrollToView(find("#last11"), 0);
  HTMLayoutTestPump(g_window);
  EXPECT_EQ(where(head).top, headTop) << "the header stays as the rows scroll down";
  EXPECT_EQ(where(head).left, where(find("#last11")).left);
  shot("table");
}

// ---- an ellipsis -------------------------------------------------------------------------------------

// The columns of a box's content area that hold ink, and for each whether
// any of it lies in the upper half of the line (a letter's stem does, the
// dots of an ellipsis do not).
std::vector<std::pair<int, bool>> inkColumns(const screen::Image& s, const RECT& c) {
  std::vector<std::pair<int, bool>> columns;
  const int middle = (c.top + c.bottom) / 2;
  for (int x = c.left; x < c.right + 20; ++x) {
    bool any = false, high = false;
    for (int y = c.top; y < c.bottom; ++y)
      if (ink(s.at(x, y))) any = true, high = high || y < middle;
    if (any) columns.emplace_back(x, high);
  }
  return columns;
}

TEST_F(Fit, TextOverflowEllipsisEndsACutLineInsideItsBox) {
  const std::string text = "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";
  const std::string box = "width:150px; padding:0 6px; overflow-x:hidden; white-space:nowrap; font:16px Tahoma; ";
  load("<div id=cut style=\"" + box + "text-overflow:ellipsis\">" + text + "</div>" +
       "<div id=plain style=\"" + box + "margin-top:10px\">" + text + "</div>" +
       "<div id=fits style=\"" + box + "text-overflow:ellipsis; margin-top:10px\">MMM</div>");
  const screen::Image s = shot("ellipsis");
  const RECT cut = where(find("#cut"), CONTENT_BOX), plain = where(find("#plain"), CONTENT_BOX),
             fits = where(find("#fits"), CONTENT_BOX);

  const auto cutInk = inkColumns(s, cut);
  ASSERT_FALSE(cutInk.empty());
  EXPECT_LE(cutInk.back().first, cut.right - 1) << "the cut line ends inside the content box";
  // After the last letter: three dots, low on the line.
  size_t lastHigh = 0;
  for (size_t i = 0; i < cutInk.size(); ++i)
    if (cutInk[i].second) lastHigh = i;
  int dots = 0;
  for (size_t i = lastHigh + 1; i < cutInk.size(); ++i)
    if (cutInk[i].first != cutInk[i - 1].first + 1) ++dots;
  EXPECT_EQ(dots, 3) << "an ellipsis ends the line";
  EXPECT_GT(cutInk.back().first - cutInk[lastHigh].first, 6);

  // Without text-overflow the letters run on to the box's edge.
  const auto plainInk = inkColumns(s, plain);
  ASSERT_FALSE(plainInk.empty());
  EXPECT_TRUE(plainInk.back().second) << "a plain cut line ends in a letter";
  EXPECT_GE(plainInk.back().first, plain.right);

  // A line that fits keeps its text: no dots after it.
  const auto fitsInk = inkColumns(s, fits);
  ASSERT_FALSE(fitsInk.empty());
  EXPECT_TRUE(fitsInk.back().second);
  EXPECT_LT(fitsInk.back().first, fits.left + 60);
}

// ---- heights -----------------------------------------------------------------------------------------

TEST_F(Fit, AShareHeightTakesAllThatItsSiblingsLeave) {
  load("<div id=column style=\"height:300px\"><div style=\"height:50px\"></div>"
       "<div id=share style=\"height:*; min-height:100px; margin-bottom:6px; background:#c0c0c0\"></div>"
       "<div id=after style=\"height:40px\"></div></div>");
  const RECT column = where(find("#column")), share = where(find("#share")), after = where(find("#after"));
  EXPECT_EQ(share.top, column.top + 50);
  EXPECT_EQ(share.bottom - share.top, 300 - 50 - 6 - 40) << "its least height and margin are its own share";
  EXPECT_EQ(after.bottom, column.bottom) << "nothing is left empty below";
  shot("share");
}

// ---- check boxes -------------------------------------------------------------------------------------

TEST_F(Fit, AnEmptyCheckBoxLinesUpWithTheTextBesideIt) {
  load("<div style=\"padding:10px\"><button type=\"checkbox\" id=check></button>&nbsp;<span id=label>Option name</span>"
       "</div>");
  const RECT check = where(find("#check")), label = where(find("#label"));
  EXPECT_GE(check.bottom - check.top, 13) << "the box holds its mark";
  EXPECT_LE(std::abs((check.top + check.bottom) - (label.top + label.bottom)), 2) << "centred on the line";
  // The mark's frame as drawn: centred on the text's line.
  const screen::Image s = shot("check");
  const RECT pb = where(find("#check"), PADDING_BOX);
  int top = -1, bottom = -1;
  for (int y = label.top - 15; y < label.bottom + 15; ++y)
    for (int x = pb.left; x < pb.left + 16; ++x)
      if (s.at(x, y) == RGB(0x33, 0x33, 0x33)) {
        if (top < 0) top = y;
        bottom = y + 1;
      }
  ASSERT_GE(top, 0) << "the mark is drawn";
  EXPECT_EQ(bottom - top, 13);
  EXPECT_LE(std::abs((top + bottom) - (label.top + label.bottom)), 3) << "the mark beside the text, not below it";
}

// ---- line edits --------------------------------------------------------------------------------------

TEST_F(Fit, ALineEditShowsTheStartOfATextItWasGivenUntilTheUserTypes) {
  load("<input type=text id=long style=\"width:120px\"><br><input type=text id=start style=\"width:120px\">");
  HELEMENT longEdit = find("#long"), start = find("#start");
  const std::u16string longText = u"Start of a comment that runs far past the right edge of its field";
  HTMLayoutControlSetValue(longEdit, reinterpret_cast<const HL_WCHAR*>(longText.c_str()),
                           static_cast<uint32_t>(longText.size()));
  const std::u16string startText = u"Start of a";
  HTMLayoutControlSetValue(start, reinterpret_cast<const HL_WCHAR*>(startText.c_str()),
                           static_cast<uint32_t>(startText.size()));
  // The first pixels of each field's text area, as drawn.
  auto head = [](const screen::Image& s, const RECT& c) {
    std::vector<COLORREF> px;
    for (int y = c.top; y < c.bottom; ++y)
      for (int x = c.left; x < c.left + 40; ++x) px.push_back(s.at(x, y));
    return px;
  };
  const RECT cl = where(longEdit, CONTENT_BOX), cs = where(start, CONTENT_BOX);
  screen::Image s = shot("edit");
  const std::vector<COLORREF> shown = head(s, cl);
  EXPECT_TRUE(shown == head(s, cs)) << "the long text shows its start, as the short one does";
  int dark = 0;
  for (COLORREF c : shown) dark += ink(c) ? 1 : 0;
  EXPECT_GT(dark, 10) << "the start is drawn";
  // Typing at the end shows the caret's place: the end of the text.
  ASSERT_EQ(HTMLayoutTestType(longEdit, "!"), HLDOM_OK);
  s = shot("edit_typing");
  EXPECT_FALSE(head(s, cl) == head(s, cs));
}

// ---- scroll bar widgets ------------------------------------------------------------------------------

TEST_F(Fit, AScrollBarWidgetWhosePageCoversItsSpanHasNoThumb) {
  load("<widget type=\"vscrollbar\" id=bar style=\"height:200px\"></widget>");
  HELEMENT bar = find("#bar");
  const RECT r = where(bar, CONTENT_BOX);
  auto set = [&](int value, int max, int page) {
    HL_SCROLLBAR_VALUE_PARAMS p{SCROLL_BAR_SET_VALUE, value, 0, max, page, 1};
    ASSERT_EQ(HTMLayoutCallBehaviorMethod(bar, reinterpret_cast<HL_METHOD_PARAMS*>(&p)), HLDOM_OK);
  };
  const int x = (r.left + r.right) / 2;
  auto thumb = [&](const screen::Image& s) {
    int n = 0;
    for (int y = r.top + 16; y < r.bottom - 16; ++y) n += s.at(x, y) == RGB(0xc1, 0xc1, 0xc1) ? 1 : 0;
    return n;
  };
  auto arrows = [&](const screen::Image& s, COLORREF c) {
    return s.count(RECT{r.left, r.top, r.right, r.top + 16}, [c](COLORREF p) { return p == c; });
  };
  const int track = (r.bottom - r.top) - 32;

  // A log of no more lines than its rows: a span of ten, a page of ten.
  set(0, 10, 10);
  screen::Image s = shot("bar_idle");
  EXPECT_EQ(thumb(s), 0) << "nothing to scroll: no thumb";
  EXPECT_GT(arrows(s, RGB(0xc0, 0xc0, 0xc0)), 0) << "the arrows are drawn idle";
  EXPECT_EQ(arrows(s, RGB(0x60, 0x60, 0x60)), 0);

  // A hundred lines, ten of them shown: the thumb is a tenth of the track.
  set(0, 100, 10);
  s = shot("bar_tenth");
  EXPECT_NEAR(thumb(s), track / 10, 2);
  EXPECT_GT(arrows(s, RGB(0x60, 0x60, 0x60)), 0);
}

}  // namespace
