// The screenshot checker (support/screen_geometry.h) and the engine's
// HTMLayoutTestTextClipped under Wine: pages with faults a person sees (two
// controls over each other, one running out of the window, labels whose
// text is cut by their box, by a box that hides what overflows it and by
// the window) are told, and a clean page gives nothing.  A text shortened
// by an ellipsis, or drawn by a behavior of its own, is not cut.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "htmlayout.h"
#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

HWND g_page = nullptr;

LRESULT CALLBACK pageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  return handled ? r : DefWindowProcW(hwnd, msg, wp, lp);
}

void settle() {
  HTMLayoutTestPump(g_page);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  RedrawWindow(g_page, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The page's body (UTF-8) shown in a 400x300 window, and what the screen shows.
screen::Image show(const std::string& body) {
  const std::string page = "\xEF\xBB\xBF<html><head><style>"
                           "body { margin: 0; padding: 8px; font: 12px Tahoma; background: #fff; color: #000 }"
                           "button { padding: 2px 6px }"
                           "</style></head><body>" +
                           body + "</body></html>";
  EXPECT_TRUE(HTMLayoutLoadHtml(g_page, page.data(), static_cast<uint32_t>(page.size())));
  settle();
  return screen::capture(g_page);
}

int32_t clipped(const char* selector) {
  HELEMENT he = nullptr;
  EXPECT_EQ(HTMLayoutTestFind(g_page, selector, &he), HLDOM_OK);
  int32_t px = -1;
  EXPECT_EQ(HTMLayoutTestTextClipped(he, &px), HLDOM_OK) << selector;
  return px;
}

// Some fault line names the selector and says what.
bool told(const std::vector<std::string>& faults, const std::string& selector, const std::string& what) {
  return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) {
    return f.find(selector) != std::string::npos && f.find(what) != std::string::npos;
  });
}

// A behavior that draws a box's content itself, as the configurator's path
// shortening does: what it draws shows, not the text laid out.
HL_BOOL HLCALL drawsContent(void*, HELEMENT, uint32_t evtg, void* params) {
  return evtg == HANDLE_DRAW && static_cast<HL_DRAW_PARAMS*>(params)->cmd == DRAW_CONTENT;
}

class ScreenGeometry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = pageProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"ScreenGeometryPage";
    RegisterClassExW(&wc);
    g_page = CreateWindowExW(0, wc.lpszClassName, L"geometry", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                             wc.hInstance, nullptr);
    ShowWindow(g_page, SW_SHOWNORMAL);
    UpdateWindow(g_page);
  }
  static void TearDownTestSuite() {
    if (g_page) DestroyWindow(g_page);
    g_page = nullptr;
  }
};

const char kClean[] =
    "<div id=bar style='flow: horizontal'>"
    "<button id=ok>OK</button><button id=cancel style='margin-left: 6px'>Cancel</button></div>"
    "<div id=label style='margin-top: 8px'>A label with room to spare</div>"
    "<input id=name type=text value='short' style='width: 160px; margin-top: 8px'>"
    "<div id=panel style='margin-top: 8px; width: 200px; height: 60px; background: #eee'>"
    "<span id=inner>inside the panel</span></div>";

TEST_F(ScreenGeometry, aCleanPageHasNoFault) {
  const screen::Image shot = show(kClean);
  ASSERT_GT(shot.w, 0);
  const auto faults = screen::geometryFaults(g_page, shot, {"#bar", "#ok", "#cancel", "#label", "#name", "#panel", "#inner"});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  EXPECT_EQ(clipped("#label"), 0);
  EXPECT_EQ(clipped("#ok"), 0);
  EXPECT_EQ(clipped("#name"), 0);
  EXPECT_EQ(clipped("#inner"), 0);
  EXPECT_TRUE(screen::sizeFaults(g_page, 400, 300).empty()) << screen::faultText(screen::sizeFaults(g_page, 400, 300));
  EXPECT_FALSE(screen::sizeFaults(g_page, 800, 550).empty());
  EXPECT_TRUE(screen::geometryFaults(g_page, shot, {"#ok"}, {.windowSize = {400, 300}}).empty());
  EXPECT_TRUE(told(screen::geometryFaults(g_page, shot, {"#ok"}, {.windowSize = {800, 550}}), "window is 400x300", ""));
}

TEST_F(ScreenGeometry, overlapsAndControlsOutsideAreTold) {
  const screen::Image shot = show(
      "<div style='flow: horizontal'>"
      "<button id=first style='width: 80px'>First</button>"
      "<button id=second style='width: 80px; margin-left: -30px'>Second</button></div>"
      "<div id=wide style='width: 900px; margin-top: 8px'>wide</div>");
  const auto faults = screen::geometryFaults(g_page, shot, {"#first", "#second", "#wide", "#nothing"});
  EXPECT_TRUE(told(faults, "#first", "overlaps")) << screen::faultText(faults);
  EXPECT_TRUE(told(faults, "#second", "overlaps")) << screen::faultText(faults);
  EXPECT_TRUE(told(faults, "#wide", "runs out of the window")) << screen::faultText(faults);
  EXPECT_TRUE(told(faults, "#nothing", "missing")) << screen::faultText(faults);
  // one line for the pair; the wide box's short text shows whole
  EXPECT_EQ(faults.size(), 3u) << screen::faultText(faults);
}

TEST_F(ScreenGeometry, aControlInsideAnotherIsNoOverlap) {
  const screen::Image shot = show(kClean);
  const auto faults = screen::geometryFaults(g_page, shot, {"#panel", "#inner", "#bar", "#ok"});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
}

TEST_F(ScreenGeometry, cutTextIsTold) {
  const screen::Image shot = show(
      // the text runs past its narrow box
      "<div id=narrow style='width: 40px; white-space: nowrap'>A label far too long for its box</div>"
      // a box that hides what overflows it cuts the label inside
      "<div style='width: 60px; height: 20px; overflow: hidden; margin-top: 8px'>"
      "<span id=hidden style='white-space: nowrap'>Another label too long</span></div>"
      // the window's edge cuts it
      "<div id=edge style='white-space: nowrap; margin-top: 8px'>"
      "A label so long that no window of four hundred pixels shows the whole of it</div>"
      "<div id=fits style='margin-top: 8px'>Fits</div>"
      // an ellipsis shortens it on purpose: shown, not cut
      "<div id=dots style='width: 60px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis'>"
      "A label far too long for its box</div>"
      // a behavior draws it shortened
      "<div id=drawn style='width: 40px; white-space: nowrap'>A label far too long for its box</div>");
  EXPECT_GT(clipped("#drawn"), 20) << "drawn by the engine";
  HELEMENT drawn = nullptr;
  ASSERT_EQ(HTMLayoutTestFind(g_page, "#drawn", &drawn), HLDOM_OK);
  ASSERT_EQ(HTMLayoutAttachEventHandler(drawn, drawsContent, nullptr, HANDLE_DRAW), HLDOM_OK);
  settle();
  EXPECT_EQ(clipped("#drawn"), 0) << "drawn by its behavior";
  EXPECT_GT(clipped("#narrow"), 20);
  EXPECT_GT(clipped("#hidden"), 20);
  EXPECT_GT(clipped("#edge"), 20);
  EXPECT_EQ(clipped("#fits"), 0);
  EXPECT_EQ(clipped("#dots"), 0);
  const auto faults = screen::geometryFaults(g_page, shot, {"#narrow", "#hidden", "#edge", "#fits"});
  EXPECT_TRUE(told(faults, "#narrow", "text is cut")) << screen::faultText(faults);
  EXPECT_TRUE(told(faults, "#hidden", "text is cut")) << screen::faultText(faults);
  EXPECT_TRUE(told(faults, "#edge", "text is cut")) << screen::faultText(faults);
  EXPECT_FALSE(told(faults, "#fits", "")) << screen::faultText(faults);
}

TEST_F(ScreenGeometry, aSelectorNamesEveryMatch) {
  const screen::Image shot = show(
      "<div class=l style='width: 30px; white-space: nowrap'>Long label one</div>"
      "<div class=l>Short</div>"
      "<div class=l style='width: 30px; white-space: nowrap'>Long label two</div>");
  const auto faults = screen::geometryFaults(g_page, shot, {"div.l"});
  EXPECT_TRUE(told(faults, "div.l[0] \"Long label one\"", "text is cut")) << screen::faultText(faults);
  EXPECT_TRUE(told(faults, "div.l[2] \"Long label two\"", "text is cut")) << screen::faultText(faults);
  EXPECT_FALSE(told(faults, "div.l[1]", "")) << screen::faultText(faults);
  EXPECT_EQ(faults.size(), 2u) << screen::faultText(faults);
}

TEST_F(ScreenGeometry, anEditShowingPartOfItsValueIsCut) {
  show("<input id=name type=text style='width: 60px' value='a value much longer than the edit is wide'>");
  EXPECT_GT(clipped("#name"), 40);
}

TEST_F(ScreenGeometry, blankAndHiddenControlsAreTold) {
  const screen::Image shot = show(
      "<div id=blank style='color: #fff; background: #fff; width: 100px'>white on white</div>"
      "<div id=gone style='display: none'>hidden</div>"
      "<div id=empty style='width: 100px; height: 20px'></div>");
  const auto faults = screen::geometryFaults(g_page, shot, {"#blank", "#gone", "#empty"});
  EXPECT_TRUE(told(faults, "#blank", "one colour")) << screen::faultText(faults);
  EXPECT_TRUE(told(faults, "#gone", "not shown")) << screen::faultText(faults);
  // a box without a text may well be one colour
  EXPECT_FALSE(told(faults, "#empty", "")) << screen::faultText(faults);
}

}  // namespace
