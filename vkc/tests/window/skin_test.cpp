// The installed skin as the main window uses it: the main page put together
// from the installed style sheets in the main page's order, the standard
// edit menus and the page's markup (the page snapshots in skin/ beside this test,
// in both modes, which skin_pages_tests holds to what the program's page
// builders write, the sheets' order among them), loaded as Windows-1251
// bytes into a window whose host serves the installed skin folder and
// notes every file it does not have.  The page is then driven through the
// engine's test interface: the list, the column menu, the context menus,
// the tabs and the log view's place.  The run leaves screenshots beside the
// test for a person to look at.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "htmlayout/tests/dll_host.h"
#include "htmlayout.h"
#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"
#include "test_time.h"

namespace {

using namespace dllhost;

struct Host : PageHost {
  std::vector<std::string> clicks;
};
Host g_host;

std::string fixture(const char* name) {
  std::string text;
  EXPECT_TRUE(readFile(std::string(VK_SKIN_FIXTURES) + "/" + name, text)) << name;
  return text;
}

// The main page's style sheets, in the order the page inlines them.
std::vector<std::string> mainSheets() {
  const std::vector<std::string> sheets = listLines(fixture("main_sheets.txt"));
  EXPECT_FALSE(sheets.empty()) << "main_sheets.txt names no sheet";
  return sheets;
}

// ---- the host ---------------------------------------------------------------------------------

// The stand-in of the program's log view: a child window painted in the
// log's colours.
LRESULT CALLBACK logProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH ground = CreateSolidBrush(RGB(212, 208, 200));
    FillRect(dc, &rc, ground);
    DeleteObject(ground);
    SetBkMode(dc, TRANSPARENT);
    const wchar_t* lines[] = {L"10:00:01 DHCP: адрес 192.168.10.21 получен", L"10:00:02 TFTP: загрузка ядра",
                              L"10:00:05 Velkor 5.0.7: конфигурация прочитана"};
    int y = 2;
    for (const wchar_t* line : lines) {
      TextOutW(dc, 4, y, line, static_cast<int>(wcslen(line)));
      y += 16;
    }
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

uint32_t HLCALL hostCallback(HL_NMHDR* nm, void* param) {
  auto* host = static_cast<Host*>(param);
  switch (nm->code) {
    case HLN_LOAD_DATA:
      // The pages' own host sends anchors and links elsewhere; the skin must
      // not name them.
      return serveResource(reinterpret_cast<HL_NM_LOAD_DATA*>(nm), VK_SKIN_DIR, *host);
    case HLN_ATTACH_BEHAVIOR:
      attachCommand(reinterpret_cast<HL_NM_ATTACH_BEHAVIOR*>(nm), *host, false);
      return 0;
    case HLN_CREATE_CONTROL: {
      auto* cc = reinterpret_cast<HL_NM_CREATE_CONTROL*>(nm);
      host->logWindow = CreateWindowExW(0, L"SkinTestLog", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                                        cc->parentHwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
      cc->outControlHwnd = host->logWindow;
      return 0;
    }
    default: return 0;
  }
}

HL_BOOL HLCALL windowHandler(void* tag, HELEMENT, uint32_t group, void* params) {
  if (group != HANDLE_BEHAVIOR_EVENT) return 0;
  auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
  if (p->cmd == BUTTON_CLICK) static_cast<Host*>(tag)->clicks.push_back(idOf(p->heTarget));
  return 0;
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (screen::foreignPointer(msg)) return 0;  // the page takes the pointer from the test alone
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  if (msg == WM_CREATE) {
    HTMLayoutSetCallback(hwnd, hostCallback, &g_host);
    HTMLayoutWindowAttachEventHandler(hwnd, windowHandler, &g_host, HANDLE_BEHAVIOR_EVENT);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The page frame of every configurator page around the fixture body.
std::string mainPage(const char* body) {
  std::string styles;
  for (const std::string& sheet : mainSheets()) {
    std::string text;
    EXPECT_TRUE(readFile(std::string(VK_SKIN_DIR) + "/" + sheet, text)) << "not installed: " << sheet;
    styles += text;
  }
  return "<html>\n<head>\n<style>\n" + styles + "</style>\n" + to1251(fixture("edit_menus.html")) +
         "</head>\n<body>\n" + to1251(fixture(body)) + "</body>\n</html>\n";
}

// The test's pointer comes to rest on a client point of the page.
void restAt(int x, int y) {
  screen::sendPointer(g_host.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}

// Delivers what is waiting for the window (the engine's timers among it).
void pump() {
  HTMLayoutTestPump(g_host.hwnd);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The page as it stands once everything asked of it is done: the events
// the engine posted delivered and the window painted.
void settle() {
  pump();
  RedrawWindow(g_host.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump();
}

// ---- screenshots ------------------------------------------------------------------------------

using Shot = screen::Image;

// The main window's default size, which the fixture gives its window.
constexpr SIZE kWindowSize{800, 550};

// What stands in the main page's left column in terminals mode and below
// the tabs.  Not the list: at this size its three columns scroll across
// (its bar shows the rest), so its rows' texts are cut by design.
const std::vector<std::string> kTerminalsColumn = {
    "button#terminals", "button#tools", "b#ver_caption", "button#add_terminal",
    "button#find_terminal", "button#copyto_terminal", "button#remove_terminal", "button#hide_terminal",
    "div.strip > div", "select#options_version"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The client area as it stands on the screen, also saved as <name>.png;
// the window at its size and the controls a person looks at in it inside
// it, none over another, their texts drawn whole.
Shot screenshot(const char* name, const std::vector<std::string>& controls) {
  settle();
  const Shot s = screen::capture(g_host.hwnd);
  screen::save(s, winPath(std::string(VK_SKIN_OUT) + "/" + name));
  const auto faults = screen::geometryFaults(g_host.hwnd, s, controls, {.windowSize = kWindowSize});
  EXPECT_TRUE(faults.empty()) << name << ":\n" << screen::faultText(faults);
  return s;
}

// ---- the fixture ------------------------------------------------------------------------------

class Skin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW log{};
    log.cbSize = sizeof log;
    log.lpfnWndProc = logProc;
    log.hInstance = GetModuleHandleW(nullptr);
    log.lpszClassName = L"SkinTestLog";
    RegisterClassExW(&log);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"SkinTestHost";
    RegisterClassExW(&wc);
    // The main window's default size.
    g_host.hwnd = CreateWindowExW(0, wc.lpszClassName, L"Velkor", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 800, 550,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(g_host.hwnd, SW_SHOWNORMAL);
    UpdateWindow(g_host.hwnd);
  }
  static void TearDownTestSuite() {
    if (g_host.hwnd) DestroyWindow(g_host.hwnd);
    g_host.hwnd = nullptr;
  }

  void load(const char* body) {
    ASSERT_NE(g_host.hwnd, nullptr);
    const HWND keep = g_host.hwnd;
    g_host = Host{};
    g_host.hwnd = keep;
    const std::string page = mainPage(body);
    ASSERT_TRUE(HTMLayoutLoadHtml(keep, page.data(), static_cast<uint32_t>(page.size())));
    settle();
  }
  HELEMENT find(const char* selector) {
    HELEMENT he = nullptr;
    EXPECT_EQ(HTMLayoutTestFind(g_host.hwnd, selector, &he), HLDOM_OK) << selector;
    EXPECT_NE(he, nullptr) << selector;
    return he;
  }
  static int width(const RECT& r) { return r.right - r.left; }
  static int height(const RECT& r) { return r.bottom - r.top; }
  void click(const char* selector) {
    HELEMENT he = find(selector);
    ASSERT_EQ(HTMLayoutTestClick(he), HLDOM_OK) << selector;
    settle();
  }
  void expectNothingMissing() {
    EXPECT_TRUE(g_host.missing.empty()) << "first missing: " << g_host.missing.front();
    EXPECT_TRUE(g_host.refused.empty()) << "first refused: " << g_host.refused.front();
  }
};

// Every image the page names in any state it can show (list, tabs, menus,
// context menus, marks) comes from the installed skin folder.
TEST_F(Skin, MainPageNamesOnlyFilesTheSkinHas) {
  load("main_terminals.html");
  click("div.strip > div[panel=panel-text]");
  ASSERT_EQ(HTMLayoutTestContextMenu(find("plaintext#textConfig")), HLDOM_OK);
  settle();
  EXPECT_TRUE(state(find("menu.text-edit")) & STATE_POPUP);
  // the menu lies over the text: its items, and what it leaves uncovered
  screenshot("skin_edit_menu", with(kTerminalsColumn, {"menu.text-edit", "menu.text-edit > li"}));
  HTMLayoutTestKey(g_host.hwnd, VK_ESCAPE, 0);
  click("div.strip > div[panel=panel-logs]");
  HTMLayoutTestClick(find("input#WOL_port"));
  ASSERT_EQ(HTMLayoutTestContextMenu(find("input#WOL_port")), HLDOM_OK);
  settle();
  EXPECT_TRUE(state(find("menu#input-edit")) & STATE_POPUP);
  HTMLayoutTestKey(g_host.hwnd, VK_ESCAPE, 0);
  click("button#menu_terminals");
  HTMLayoutTestKey(g_host.hwnd, VK_ESCAPE, 0);
  settle();

  expectNothingMissing();
  const std::set<std::string> served(g_host.served.begin(), g_host.served.end());
  for (const char* image : {"terminals.png", "tools.png", "edit-undo.png", "edit-cut.png", "edit-copy.png",
                            "edit-paste.png", "button-add.png", "button-find.png", "button-copy.png",
                            "button-delete.png", "button-hide.png", "button-save.png", "button-cancel.png",
                            "button-help.png", "button-play.png", "button-columns.png", "mark-error.png"})
    EXPECT_TRUE(served.count(image)) << image << " was never asked for";
  // The behaviors the page lives on come from the skin.
  const std::set<std::string> behaviors(g_host.behaviors.begin(), g_host.behaviors.end());
  for (const char* name : {"sel-grid", "tabs", "command"})
    EXPECT_TRUE(behaviors.count(name)) << name << " is attached by no style sheet";
}

// The terminals list selects rows as a grid (its header row never), opens
// its context menu, and keeps its header while the rest is laid out.
TEST_F(Skin, TerminalsListSelectsRowsAndOpensItsMenu) {
  load("main_terminals.html");
  HELEMENT list = find("table#terminals_list");
  const RECT listBox = where(list);
  EXPECT_GT(height(listBox), 120);
  // the list fills the left column's width
  EXPECT_GT(width(listBox), width(where(find("body > table > tr > td"))) - 20);

  click("tr[tlgID=\"00:1A:2B:3C:4D:02\"] > td#host");
  EXPECT_TRUE(state(find("tr[tlgID=\"00:1A:2B:3C:4D:02\"]")) & STATE_CURRENT);
  click("table#terminals_list th");
  EXPECT_FALSE(state(find("table#terminals_list > tr:first-child")) & STATE_CURRENT);
  screenshot("skin_main", with(kTerminalsColumn,
                                {"widget#terminals_templates_options", "ul#templates_list", "div#trash",
                                 "div#screens", "ul#thebar", "p.caption",
                                 "button#add_screen", "button#save_config", "button#restore_config"}));

  // the mark of a terminal whose configuration fails its version explains
  // itself when the pointer rests on it: after the engine's tooltip delay,
  // never before
  const RECT marked = where(find("td.error_ver"));
  const ULONGLONG rested = GetTickCount64();
  restAt(marked.left + 30, (marked.top + marked.bottom) / 2);
  std::string tip;
  ULONGLONG seen = 0;
  EXPECT_TRUE(vktest::waitUntil(
      [&] {
        pump();
        tip.clear();
        if (HTMLayoutTestTooltip(g_host.hwnd, collectA, &tip) != HLDOM_OK) return false;
        seen = GetTickCount64();
        return true;
      },
      10000))
      << "no tooltip";
  const long long took = static_cast<long long>(seen - rested);
  if (seen) {
    EXPECT_GE(took, kTooltipDelayMs) << "shown before the delay";
    EXPECT_LE(took, vktest::upperMs(kTooltipDelayMs));
  }
  EXPECT_NE(tip.find("Не проходит контроль версией терминала."), std::string::npos) << tip;
  screenshot("skin_tooltip", kTerminalsColumn);

  ASSERT_EQ(HTMLayoutTestContextMenu(find("tr[tlgID=\"00:1A:2B:3C:4D:01\"] > td#ip")), HLDOM_OK);
  settle();
  EXPECT_TRUE(state(find("menu#list_context")) & STATE_POPUP);
  // the menu lies over the list and the tabs: its items, and the buttons
  screenshot("skin_list_menu", {"button#terminals", "button#tools", "menu#list_context", "menu#list_context > li",
                                "button#add_terminal", "button#find_terminal", "button#copyto_terminal",
                                "button#remove_terminal", "button#hide_terminal"});
  HTMLayoutTestKey(g_host.hwnd, VK_ESCAPE, 0);
  settle();
  expectNothingMissing();
}

// The column menu opens from its button, and a command button still gives
// the ordinary button click beside its command.
TEST_F(Skin, ColumnMenuOpensAndCommandButtonsClick) {
  load("main_terminals.html");
  click("button#menu_terminals");
  HELEMENT menu = find("button#menu_terminals > menu.checkmenu");
  ASSERT_TRUE(state(menu) & STATE_POPUP);
  const RECT menuBox = where(menu);
  EXPECT_GT(width(menuBox), 60);
  EXPECT_GE(menuBox.top, where(find("button#menu_terminals")).bottom - 1);  // below its button
  // the menu lies over the list: its items, and the buttons below it
  screenshot("skin_menu", {"button#terminals", "button#tools", "button#menu_terminals > menu.checkmenu",
                           "button#showMAC", "button#showHost", "button#showIP", "button#showNote", "button#add_terminal",
                           "button#find_terminal", "button#copyto_terminal", "button#remove_terminal",
                           "button#hide_terminal", "div.strip > div"});
  click("button#showNote");
  EXPECT_TRUE(state(find("button#showNote")) & STATE_CHECKED);
  HTMLayoutTestKey(g_host.hwnd, VK_ESCAPE, 0);
  settle();

  for (const char* id : {"add_terminal", "find_terminal", "hide_terminal"}) {
    g_host.clicks.clear();
    click((std::string("button#") + id).c_str());
    EXPECT_EQ(std::count(g_host.clicks.begin(), g_host.clicks.end(), id), 1) << id;
  }
}

// One panel at a time; the text fills its tab, and the log view gets a box
// of its own (its window shown only while the logs tab is).
TEST_F(Skin, TabsSwitchAndTheLogViewFillsItsTab) {
  load("main_terminals.html");
  HELEMENT panels = find("div[name=panel-text]");
  EXPECT_FALSE(state(panels) & STATE_EXPANDED);

  click("div.strip > div[panel=panel-text]");
  EXPECT_TRUE(state(find("div[name=panel-text]")) & STATE_EXPANDED);
  EXPECT_TRUE(state(find("div[name=panel-templates]")) & STATE_COLLAPSED);
  const RECT tab = where(find("div[name=panel-text]"));
  const RECT text = where(find("plaintext#textConfig"));
  EXPECT_GT(width(text), width(tab) - 30);
  EXPECT_GT(height(text), height(tab) / 2);
  screenshot("skin_text", with(kTerminalsColumn, {"plaintext#textConfig", "button#test_textconfig",
                                                  "button#save_textconfig", "button#restore_textconfig"}));

  click("div.strip > div[panel=panel-logs]");
  EXPECT_TRUE(state(find("div[name=panel-logs]")) & STATE_EXPANDED);
  EXPECT_TRUE(state(find("div[name=panel-text]")) & STATE_COLLAPSED);
  const RECT logs = where(find("div[name=panel-logs]"));
  const RECT view = where(find("widget[type=logview]"));
  const RECT bar = where(find("widget#log_scrollbar"));
  EXPECT_GT(width(view), width(logs) / 2);
  EXPECT_GT(height(view), height(logs) / 2);
  EXPECT_GT(height(bar), height(view) / 2);
  EXPECT_GE(bar.left, view.right - 1);                 // beside the view, not over it
  EXPECT_LE(bar.right, logs.right);                    // and inside the tab
  ASSERT_NE(g_host.logWindow, nullptr);
  EXPECT_TRUE(IsWindowVisible(g_host.logWindow));
  RECT child;
  GetWindowRect(g_host.logWindow, &child);
  EXPECT_GT(width(child), 0);
  EXPECT_GT(height(child), 0);
  const Shot shot = screenshot(
      "skin_logs", with(kTerminalsColumn, {"button#terminals_logStart", "button#terminals_logSave",
                                           "button#terminals_logClear", "widget[type=logview]", "widget#log_scrollbar",
                                           "button#terminals_logEnd", "button#reboot_terminal", "button#shutdown_terminal",
                                           "button#WOL", "input#WOL_port"}));
  EXPECT_EQ(shot.at((view.left + view.right) / 2, view.bottom - 4), RGB(212, 208, 200));

  click("div.strip > div[panel=panel-templates]");
  EXPECT_FALSE(IsWindowVisible(g_host.logWindow));
  expectNothingMissing();
}

// Tools mode: the tools list selects its rows; the tool page fills the
// right column.
TEST_F(Skin, ToolsModeListsTheTools) {
  load("main_tools.html");
  click("tr#interfaces");
  EXPECT_TRUE(state(find("tr#interfaces")) & STATE_CURRENT);
  const RECT fill = where(find("div#utility_fill"));
  EXPECT_GT(height(fill), 300);
  // the boot CD page scrolls: what its first screen shows
  screenshot("skin_tools", {"button#terminals", "button#tools", "table#utility_list", "table#utility_list tr",
                            "div.utility_header", "button#radioIPcd", "input#clientIP", "input#netmask",
                            "input#routerIP", "input#nameserverIP", "input#tftpIP", "input#tftpPrefix",
                            "widget#version", "button#radioConfigDownload", "button#radioConfigCD",
                            "select#configSelect"});
  expectNothingMissing();
}

// What the engine would silently ignore: a property it does not read (a
// misspelt name), or a url() of a file the skin folder lacks, in any rule,
// including rules no fixture page matches.
TEST(SkinFiles, StyleSheetsNameKnownPropertiesAndPresentFiles) {
  const std::set<std::string> known = {
      "display", "flow", "text-overflow", "width", "height", "min-width", "max-width", "min-height", "max-height", "margin",
      "margin-top", "margin-right", "margin-bottom", "margin-left", "padding", "padding-top", "padding-right",
      "padding-bottom", "padding-left", "border", "border-width", "border-color", "border-style", "border-top",
      "border-right", "border-bottom", "border-left", "border-spacing", "background", "background-color",
      "background-image", "background-repeat", "background-position", "foreground-image", "foreground-repeat",
      "foreground-position", "color", "font", "font-size", "font-weight", "font-style", "font-family", "text-align",
      "vertical-align", "white-space", "text-decoration", "overflow", "overflow-x", "overflow-y", "visibility",
      "line-height", "behavior", "context-menu", "drag", "accept-drop"};
  for (const std::string& sheet : mainSheets()) {
    std::string css;
    ASSERT_TRUE(readFile(std::string(VK_SKIN_DIR) + "/" + sheet, css)) << sheet;
    // comments out
    for (size_t at; (at = css.find("/*")) != std::string::npos;) {
      const size_t end = css.find("*/", at);
      ASSERT_NE(end, std::string::npos) << sheet << ": unclosed comment";
      css.erase(at, end + 2 - at);
    }
    int depth = 0;
    std::string decl;
    for (char c : css) {
      if (c == '{') {
        ++depth, decl.clear();
      } else if (c == '}' || (c == ';' && depth)) {
        const size_t colon = decl.find(':');
        if (colon != std::string::npos) {
          std::string name = decl.substr(0, colon);
          name.erase(0, name.find_first_not_of(" \t\r\n"));
          name.erase(name.find_last_not_of(" \t\r\n") + 1);
          EXPECT_TRUE(known.count(name)) << sheet << ": unknown property '" << name << "'";
          for (size_t u = decl.find("url("); u != std::string::npos; u = decl.find("url(", u + 4)) {
            const std::string file = decl.substr(u + 4, decl.find(')', u) - u - 4);
            std::string data;
            EXPECT_TRUE(readFile(std::string(VK_SKIN_DIR) + "/" + file, data)) << sheet << " names " << file;
          }
        } else {
          EXPECT_TRUE(decl.find_first_not_of(" \t\r\n") == std::string::npos) << sheet << ": '" << decl << "'";
        }
        if (c == '}') --depth;
        decl.clear();
      } else if (depth) {
        decl += c;
      }
    }
    EXPECT_EQ(depth, 0) << sheet << ": unbalanced braces";
  }
}

// The help pages are installed with the anchors the pages link to.
TEST(SkinFiles, HelpPagesHoldTheirAnchors) {
  const struct {
    const char* file;
    const char* anchor;
  } cases[] = {{"config.html", "dhcp"},      {"config.html", "terminals"}, {"config.html", "tools"},
               {"dhcp.html", "vkpassword"}, {"vkiso.html", nullptr},      {"vkusb.html", nullptr}};
  for (const auto& c : cases) {
    std::string html;
    ASSERT_TRUE(readFile(std::string(VK_DOCS_DIR) + "/" + c.file, html)) << c.file;
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos) << c.file;
    if (c.anchor) {
      EXPECT_NE(html.find(std::string("id=\"") + c.anchor + "\""), std::string::npos) << c.file << "#" << c.anchor;
    }
  }
}

}  // namespace
