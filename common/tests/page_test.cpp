// Texts read from the main window's page: a window with the engine and a
// page, as the configurator has them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "errorBox.h"
#include "htmlayout.h"
#include "pageText.h"
#include "report_count.h"

namespace {

// Page texts are read back through a live window whose messages go to HTMLayout first, with
// DefWindowProcW taking what it leaves unhandled. Each test gets its own window and page from the
// fixture, published through g_mainWindow, since the getElementText calls take no window argument.
// Tests change elements directly through HTMLayout, then check what those calls return.
LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HL_BOOL handled = 0;
  LRESULT r = HTMLayoutProcND(hwnd, msg, wParam, lParam, &handled);
  return handled ? r : DefWindowProcW(hwnd, msg, wParam, lParam);
}

class PageText : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vkcommonPageTest";
    // The class outlives the window, so for later tests in the same process this call fails as a
    // duplicate and CreateWindowExW uses the earlier registration.
    RegisterClassExW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"page", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                             wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    // The name is in CP1251 here but is expected back as UTF-8: the byte D2 must return as D0 A2.
    const std::string page =
        "<html><body><p id=\"name\">Terminal \xD2\xE5\xF0\xEC\xE8\xED\xE0\xEB</p>"  // CP1251 "Терминал"
        "<input id=\"tftpPrefix\" value=\"\"/>"
        "<p class=\"long\">" +
        std::string(100, 'w') + "</p></body></html>";
    ASSERT_TRUE(HTMLayoutLoadHtml(window, page.data(), static_cast<uint32_t>(page.size())));
    g_mainWindow = window;
  }
  void TearDown() override {
    g_mainWindow = nullptr;
    DestroyWindow(window);
  }
  HWND window = nullptr;
};

}  // namespace

TEST_F(PageText, ReadsTheFirstMatchingElement) {
  ReportCount reports;
  char text[64];
  ASSERT_TRUE(getElementText64(text, "p#name"));
  EXPECT_STREQ(text, "Terminal \xD0\xA2\xD0\xB5\xD1\x80\xD0\xBC\xD0\xB8\xD0\xBD\xD0\xB0\xD0\xBB") << "UTF-8";
  ASSERT_TRUE(getElementText64(text, "p"));
  EXPECT_STREQ(text, "Terminal \xD0\xA2\xD0\xB5\xD1\x80\xD0\xBC\xD0\xB8\xD0\xBD\xD0\xB0\xD0\xBB");
  // Of the 100 letters, 63 fit, because the terminating zero takes the last of the 64 bytes.
  ASSERT_TRUE(getElementText64(text, "p.long"));
  EXPECT_EQ(std::string(text), std::string(63, 'w')) << "cut to the buffer";

  HELEMENT input = nullptr;
  ASSERT_EQ(HTMLayoutTestFind(window, "input#tftpPrefix", &input), HLDOM_OK);
  ASSERT_EQ(HTMLayoutSetElementText(input, "pxe/", 4), HLDOM_OK);
  char prefix[128];
  ASSERT_TRUE(getElementText128(prefix));
  EXPECT_STREQ(prefix, "pxe/");
  EXPECT_EQ(reports.count(), 0);
}

TEST_F(PageText, MissingElementOrWindow) {
  ReportCount reports;
  char text[64] = "stale";
  EXPECT_FALSE(getElementText64(text, "p#none"));
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(getElementText64(text, nullptr));
  // TearDown destroys the window through the fixture's own handle, so clearing the global here
  // does not leak it.
  g_mainWindow = nullptr;
  char prefix[128] = "stale";
  EXPECT_FALSE(getElementText128(prefix));
  EXPECT_STREQ(prefix, "");
  // One report each for the unmatched selector, the null selector and the null window.
  EXPECT_EQ(reports.count(), 3);
}

TEST_F(PageText, CutKeepsWholeCharacters) {
  // 40 two-byte characters: 63 bytes would split the 32nd.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xD0\x96";
  HELEMENT p = nullptr;
  ASSERT_EQ(HTMLayoutTestFind(window, "p#name", &p), HLDOM_OK);
  ASSERT_EQ(HTMLayoutSetElementText(p, text.data(), static_cast<uint32_t>(text.size())), HLDOM_OK);
  char out[64];
  ASSERT_TRUE(getElementText64(out, "p#name"));
  // 31 characters of two bytes make 62; the spare 63rd byte stays unused rather than holding half
  // a character.
  EXPECT_EQ(std::string(out), text.substr(0, 62));
}
