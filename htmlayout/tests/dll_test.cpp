// htmlayout.dll as the configurator uses it: a host window whose procedure
// hands every message to HTMLayoutProcND, a host callback that answers the
// resource and behavior requests from files of tests/data, a window event
// handler that records what reaches it, and a sample page driven through
// the test interface, which posts real mouse and key messages at the
// painted positions.  The run leaves screenshots (PNG) beside the
// executable.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dll_host.h"
#include "htmlayout.h"
#include "screen_shot.h"
#include "test_time.h"

namespace {

using namespace dllhost;

struct Host : PageHost {
  std::vector<std::string> events, commands;
  std::vector<uint32_t> keys;
  std::vector<int> scrolls;
  int controlsMade = 0, documents = 0;
  bool reloadOnHello = false;
};
Host g_host;

// ---- the behaviors the host registers -----------------------------------------------------------

HL_BOOL HLCALL pathBehavior(void*, HELEMENT he, uint32_t group, void* params) {
  if (group != HANDLE_DRAW) return 0;
  auto* p = static_cast<HL_DRAW_PARAMS*>(params);
  if (p->cmd != DRAW_CONTENT) return 0;
  std::string text;
  HTMLayoutGetElementText(he, collectA, &text);
  std::wstring w = widen(text);
  RECT rc = p->area;
  const UINT old = SetTextAlign(p->hdc, 0);
  DrawTextW(p->hdc, w.data(), static_cast<int>(w.size()), &rc, 0x4824);
  SetTextAlign(p->hdc, old);
  return 1;
}

uint32_t HLCALL hostCallback(HL_NMHDR* nm, void* param) {
  auto* host = static_cast<Host*>(param);
  switch (nm->code) {
    case HLN_LOAD_DATA:
      return serveResource(reinterpret_cast<HL_NM_LOAD_DATA*>(nm), HL_TEST_DATA, *host);
    case HLN_ATTACH_BEHAVIOR: {
      auto* ab = reinterpret_cast<HL_NM_ATTACH_BEHAVIOR*>(nm);
      if (!attachCommand(ab, *host) && std::string(ab->behaviorName) == "path") {
        ab->elementProc = pathBehavior;
        ab->elementEvents = HANDLE_DRAW;
      }
      return 0;
    }
    case HLN_CREATE_CONTROL: {
      auto* cc = reinterpret_cast<HL_NM_CREATE_CONTROL*>(nm);
      ++host->controlsMade;
      host->logWindow = CreateWindowExW(0, L"EDIT", L"10:00:01 terminal 192.168.0.5 found\r\n10:00:02 boot done",
                                        WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_READONLY, 0, 0, 0, 0,
                                        cc->parentHwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
      cc->outControlHwnd = host->logWindow;
      return 0;
    }
    case HLN_DOCUMENT_COMPLETE: ++host->documents; return 0;
    default: return 0;
  }
}

void loadPage();

HL_BOOL HLCALL windowHandler(void* tag, HELEMENT, uint32_t group, void* params) {
  auto* host = static_cast<Host*>(tag);
  if (group == HANDLE_BEHAVIOR_EVENT) {
    auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
    if (p->cmd & SINKING) return 0;
    char code[16];
    std::snprintf(code, sizeof code, "%X", p->cmd);
    host->events.push_back(std::string(code) + ":" + idOf(p->heTarget) + ":" + idOf(p->he));
    if (p->cmd == BUTTON_CLICK && idOf(p->heTarget) == "btn_hello" && host->reloadOnHello) {
      host->reloadOnHello = false;
      loadPage();  // a handler that rebuilds its page, as the main window's do
      return 1;
    }
  } else if (group == HANDLE_KEY) {
    auto* p = static_cast<HL_KEY_PARAMS*>(params);
    if (p->cmd == KEY_DOWN) host->keys.push_back(p->keyCode);
  } else if (group == HANDLE_SCROLL) {
    auto* p = static_cast<HL_SCROLL_PARAMS*>(params);
    if (!(p->cmd & SINKING)) host->scrolls.push_back(p->pos);
  }
  return 0;
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  switch (msg) {
    case WM_CREATE:
      HTMLayoutSetCallback(hwnd, hostCallback, &g_host);
      HTMLayoutWindowAttachEventHandler(hwnd, windowHandler, &g_host,
                                        HANDLE_MOUSE | HANDLE_KEY | HANDLE_SCROLL | HANDLE_TIMER | HANDLE_BEHAVIOR_EVENT);
      HTMLayoutSetOption(hwnd, HL_OPTION_SMOOTH_SCROLL, 0);
      return 0;
    case kCommandMessage: g_host.commands.push_back(commandId(lp)); return 0;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

const char* const kEditMenu =
    "<menu class=\"input-edit\" id=\"input-edit\">"
    "<li command=\"behavior:edit:copy\" style=\"foreground-image:url(images/edit-copy.png)\">Копировать"
    "<span class=\"waccesskey\">Ctrl+C</span></li><hr/>"
    "<li command=\"behavior:edit:selectall\">Выделить все<span class=\"waccesskey\">Ctrl+A</span></li></menu>\n";

// The page as the configurator builds one: the frame with the inlined style
// sheet, 8-bit Windows-1251 text without a character set.
void loadPage() {
  std::string css, body;
  ASSERT_TRUE(readFile(std::string(HL_TEST_DATA) + "/sample.css", css));
  ASSERT_TRUE(readFile(std::string(HL_TEST_DATA) + "/sample.html", body));
  std::string rows;
  for (int i = 1; i <= 40; ++i) {
    char row[256];
    std::snprintf(row, sizeof row, "<tr id=row%d><td>00:1A:2B:3C:4D:%02X</td><td%s>192.168.0.%d</td><td>терминал-%d</td></tr>\n",
                  i, i, i % 7 == 0 ? " .error_ip" : "", 10 + i, i);
    rows += row;
  }
  body.replace(body.find("@ROWS@"), 6, rows);
  const std::string page = "<html>\n<head>\n<style>\n" + css + "input { context-menu: selector(#input-edit); }\n</style>\n" +
                           kEditMenu + "</head>\n<body>\n" + body + "</body>\n</html>\n";
  const std::string bytes = to1251(page);
  ASSERT_TRUE(HTMLayoutLoadHtml(g_host.hwnd, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// ---- screenshots -------------------------------------------------------------------------------------

using Shot = screen::Image;

// The window's client area as it is on the screen, saved as name.png in the
// build tree.
Shot screenshot(const char* name) {
  const Shot s = screen::capture(g_host.hwnd);
  screen::save(s, winPath(std::string(HL_TEST_OUT) + "/" + name));
  return s;
}

// ---- the fixture ------------------------------------------------------------------------------------

class Dll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(6);
    wc.lpszClassName = L"HtmlayoutTestHost";
    RegisterClassExW(&wc);
    g_host.hwnd = CreateWindowExW(0, wc.lpszClassName, L"Тест", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 900, 660,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(g_host.hwnd, SW_SHOWNORMAL);
    UpdateWindow(g_host.hwnd);
  }
  static void TearDownTestSuite() {
    if (g_host.hwnd) DestroyWindow(g_host.hwnd);
    g_host.hwnd = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(g_host.hwnd, nullptr);
    const HWND keep = g_host.hwnd;
    g_host = Host{};
    g_host.hwnd = keep;
    loadPage();
    HTMLayoutTestPump(g_host.hwnd);
    g_host.events.clear();
  }
  HWND hwnd() const { return g_host.hwnd; }
  HELEMENT find(const char* selector) {
    HELEMENT he = nullptr;
    EXPECT_EQ(HTMLayoutTestFind(hwnd(), selector, &he), HLDOM_OK);
    EXPECT_NE(he, nullptr) << selector;
    return he;
  }
  static std::string value(HELEMENT he) {
    std::string v;
    HTMLayoutControlGetValue(he, collectW, &v);
    return v;
  }
  static std::string text(HELEMENT he) {
    std::string t;
    HTMLayoutGetElementText(he, collectA, &t);
    return t;
  }
  static bool inside(const RECT& outer, const RECT& r) {
    return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right && r.bottom <= outer.bottom;
  }
};

TEST_F(Dll, LoadingAsksTheHostForEveryResourceAndBehavior) {
  EXPECT_TRUE(has(g_host.urls, "images/icon.png"));
  EXPECT_TRUE(has(g_host.urls, "images/edit-copy.png"));  // url() of style sheets and inline styles
  for (const char* b : {"command", "sel-grid", "tabs", "path"}) EXPECT_TRUE(has(g_host.behaviors, b)) << b;
  EXPECT_EQ(g_host.controlsMade, 1);
  EXPECT_EQ(g_host.documents, 1);
  HELEMENT logview = find("#logview");
  HWND child = nullptr;
  HTMLayoutGetElementHwnd(logview, &child, 0);
  EXPECT_EQ(child, g_host.logWindow);
  // the Russian texts of the 8-bit page are read as Windows-1251
  EXPECT_EQ(text(find("#tab_log")), "Лог");
  // the image has its natural size
  const RECT logo = where(find("#logo"), CONTENT_BOX);
  EXPECT_EQ(logo.right - logo.left, 24);
  EXPECT_EQ(logo.bottom - logo.top, 24);
}

TEST_F(Dll, ClicksReachButtonsAndTheCommandBehavior) {
  ASSERT_EQ(HTMLayoutTestClick(find("#btn_hello")), HLDOM_OK);
  EXPECT_TRUE(has(g_host.events, "0:btn_hello:btn_hello"));

  ASSERT_EQ(HTMLayoutTestClick(find("#btn_cmd")), HLDOM_OK);
  ASSERT_EQ(g_host.commands, std::vector<std::string>{"btn_cmd"});
  EXPECT_FALSE(state(find("#btn_cmd")) & STATE_CURRENT);
  EXPECT_NE(GetCapture(), hwnd());

  // pressed on the button, released elsewhere: no command
  const RECT b = where(find("#btn_cmd")), s = where(find("#status"));
  PostMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((b.left + b.right) / 2, (b.top + b.bottom) / 2));
  PostMessageW(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(s.left + 5, (s.top + s.bottom) / 2));
  HTMLayoutTestPump(hwnd());
  EXPECT_EQ(g_host.commands.size(), 1u);
  // and the next click elsewhere is not captured by the button any more
  ASSERT_EQ(HTMLayoutTestClick(find("#btn_hello")), HLDOM_OK);
  EXPECT_EQ(std::count(g_host.events.begin(), g_host.events.end(), "0:btn_hello:btn_hello"), 2);
}

TEST_F(Dll, CheckboxMenuButtonAndHyperlink) {
  HELEMENT chk = find("#chk");
  ASSERT_EQ(HTMLayoutTestClick(chk), HLDOM_OK);
  EXPECT_TRUE(state(chk) & STATE_CHECKED);
  EXPECT_TRUE(has(g_host.events, "2:chk:chk"));
  EXPECT_TRUE(has(g_host.events, "0:chk:chk"));

  HELEMENT menu = find("#mb_menu");
  HTMLayoutSetElementState(find("#mi_off"), STATE_DISABLED, 0, 1);
  ASSERT_EQ(HTMLayoutTestClick(find("#menu_btn")), HLDOM_OK);
  ASSERT_TRUE(state(menu) & STATE_POPUP);
  const RECT m = where(menu), b = where(find("#menu_btn"));
  EXPECT_EQ(m.top, b.bottom);  // the menu hangs below its button
  screenshot("htmlayout_menu");
  EXPECT_EQ(HTMLayoutTestPickMenuItem(hwnd(), "#mi_off"), HLDOM_OPERATION_FAILED);
  ASSERT_EQ(HTMLayoutTestPickMenuItem(hwnd(), "#mi_two"), HLDOM_OK);
  EXPECT_TRUE(has(g_host.events, "B:mi_two:menu_btn"));
  EXPECT_TRUE(has(g_host.events, "9:menu_btn:mb_menu"));
  EXPECT_FALSE(state(menu) & STATE_POPUP);

  ASSERT_EQ(HTMLayoutTestClick(find("#help")), HLDOM_OK);
  EXPECT_TRUE(has(g_host.urls, "#dhcp"));
}

TEST_F(Dll, GridRowsAreSelectedScrolledAndPaintedCurrent) {
  HELEMENT box = find("#grid_box");
  const RECT boxAt = where(box);
  HELEMENT row5 = find("#row5");
  ASSERT_EQ(HTMLayoutTestClick(row5), HLDOM_OK);
  EXPECT_TRUE(state(row5) & STATE_CURRENT);
  EXPECT_TRUE(has(g_host.events, "82:grid:row5"));
  std::string dump;
  HTMLayoutTestDump(hwnd(), collectA, &dump);
  const size_t line = dump.find("tr id=\"row5\"");
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(dump.substr(line, dump.find('\n', line) - line).find(":current"), std::string::npos);

  // painted where it is hit: the current row's colour under its box
  const RECT r5 = where(row5);
  Shot shot = screenshot("htmlayout_grid");
  EXPECT_EQ(shot.at(r5.right - 3, r5.top + 1), RGB(0x00, 0x78, 0xd7));

  // a row below the visible part: scrolled into view, then clicked
  HELEMENT last = find("#row40");
  EXPECT_FALSE(inside(boxAt, where(last)));
  ASSERT_EQ(HTMLayoutTestClick(last), HLDOM_OK);
  EXPECT_TRUE(state(last) & STATE_CURRENT);
  EXPECT_TRUE(has(g_host.events, "82:grid:row40"));
  EXPECT_TRUE(inside(boxAt, where(last)));
  EXPECT_EQ(where(box).top, boxAt.top);
  screenshot("htmlayout_grid_scrolled");  // the header row stays on top

  // keys move the current row; the handler sees the key first
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), VK_UP, 0), HLDOM_OK);
  EXPECT_TRUE(state(find("#row39")) & STATE_CURRENT);
  EXPECT_TRUE(has(g_host.events, "82:grid:row39"));
  // Home goes to the first row and shows it below the fixed header, Page Up
  // and Down by what shows, the row brought into view each time
  HELEMENT header = nullptr;
  HTMLayoutGetNthChild(find("#grid"), 0, &header);
  for (const auto& [vk, id] : std::vector<std::pair<UINT, const char*>>{
           {VK_HOME, "#row1"}, {VK_NEXT, nullptr}, {VK_NEXT, nullptr}, {VK_END, "#row40"}, {VK_PRIOR, nullptr}, {VK_HOME, "#row1"}}) {
    ASSERT_EQ(HTMLayoutTestKey(hwnd(), vk, 0), HLDOM_OK);
    HL_ELEMENT_METHOD_PARAMS m{GRID_CURRENT_ROW, 0, nullptr};
    ASSERT_EQ(HTMLayoutCallBehaviorMethod(find("#grid"), reinterpret_cast<HL_METHOD_PARAMS*>(&m)), HLDOM_OK);
    HELEMENT cur = m.element;
    ASSERT_NE(cur, nullptr);
    if (id) {
      EXPECT_EQ(cur, find(id)) << vk;
    }
    EXPECT_TRUE(inside(boxAt, where(cur))) << vk;
    EXPECT_GE(where(cur).top, where(header).bottom) << vk;
  }
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), VK_END, 0), HLDOM_OK);
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), VK_UP, 0), HLDOM_OK);

  // the wheel scrolls the box back
  const RECT c = where(box);
  PostMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 10 * WHEEL_DELTA), MAKELPARAM((c.left + c.right) / 2, (c.top + c.bottom) / 2));
  HTMLayoutTestPump(hwnd());
  EXPECT_FALSE(inside(boxAt, where(find("#row39"))));

  // A wheel step moves the pixels and paints the strip that comes in, a
  // click paints the rows it changes: the screen is what a whole repaint
  // shows.
  auto sameAsWhole = [&](const char* what) {
    UpdateWindow(hwnd());
    const Shot part = screenshot("htmlayout_grid_part");
    InvalidateRect(hwnd(), nullptr, FALSE);
    UpdateWindow(hwnd());
    const Shot whole = screenshot("htmlayout_grid_whole");
    EXPECT_TRUE(part.rgb == whole.rgb) << what;
  };
  for (int step : {-1, -1, 1}) {
    PostMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, step * WHEEL_DELTA), MAKELPARAM((c.left + c.right) / 2, (c.top + c.bottom) / 2));
    HTMLayoutTestPump(hwnd());
    sameAsWhole("wheel");
  }
  ASSERT_EQ(HTMLayoutTestClick(find("#row6")), HLDOM_OK);
  sameAsWhole("click");
}

// The grid's select method (the program's choice of a row) brings the row
// into view below the fixed header, as a list control shows the row its
// selection moves to, and the window shows it scrolled; a row written just
// before is scrolled to as well.  Selecting the row that is current already
// leaves the grid where the user scrolled it.
TEST_F(Dll, TheGridsSelectMethodBringsItsRowIntoView) {
  HELEMENT grid = find("#grid");
  const RECT boxAt = where(find("#grid_box"));
  HELEMENT header = nullptr;
  HTMLayoutGetNthChild(grid, 0, &header);
  auto select = [&](HELEMENT row) {
    HL_ELEMENT_METHOD_PARAMS m{GRID_SELECT_ROW, 0, row};
    EXPECT_EQ(HTMLayoutCallBehaviorMethod(grid, reinterpret_cast<HL_METHOD_PARAMS*>(&m)), HLDOM_OK);
    HTMLayoutTestPump(hwnd());
    EXPECT_TRUE(state(row) & STATE_CURRENT);
  };
  auto shown = [&](HELEMENT row) { return inside(boxAt, where(row)) && where(row).top >= where(header).bottom; };
  auto wheelToTop = [&] {
    PostMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 40 * WHEEL_DELTA),
                 MAKELPARAM((boxAt.left + boxAt.right) / 2, (boxAt.top + boxAt.bottom) / 2));
    HTMLayoutTestPump(hwnd());
  };
  HELEMENT first = find("#row1"), last = find("#row40");
  select(first);
  ASSERT_FALSE(inside(boxAt, where(last)));
  select(last);
  EXPECT_TRUE(shown(last));
  // what the window shows is the scrolled grid
  UpdateWindow(hwnd());
  const Shot part = screenshot("htmlayout_grid_selected");
  InvalidateRect(hwnd(), nullptr, FALSE);
  UpdateWindow(hwnd());
  EXPECT_TRUE(part.rgb == screenshot("htmlayout_grid_selected_whole").rgb);

  wheelToTop();
  ASSERT_FALSE(inside(boxAt, where(last)));
  select(last);
  EXPECT_FALSE(inside(boxAt, where(last))) << "the current row stays where it was scrolled";

  const char added[] = "<tr id=row41><td>00:1A:2B:3C:4D:41</td><td>10.0.0.41</td><td>new</td></tr>";
  ASSERT_EQ(HTMLayoutSetElementHtml(grid, added, sizeof added - 1, SIH_APPEND_AFTER_LAST),
            HLDOM_OK);
  HELEMENT row41 = find("#row41");
  select(row41);
  EXPECT_TRUE(shown(row41));
  select(first);
  EXPECT_TRUE(shown(first));
}

// A grid that takes the window's height keeps its current row in sight as
// the window shrinks, as a list control keeps its selection: a row that
// showed before and would lie below the list comes back into view; a row
// the shrunk list still shows, and one the user had scrolled away from,
// leave the list where it was.
TEST_F(Dll, AShrunkWindowKeepsTheGridsCurrentRowInSight) {
  // a list of 50 rows, wider than the window when asked
  auto page = [](bool wide) {
    std::string html = "<html><body style=\"margin:0\"><table id=list fixedrows=1 style=\"behavior:sel-grid; width:100%; "
                       "height:100%; overflow:auto\"><tr><th>MAC</th><th style=\"width:";
    html += wide ? "2000px" : "100px";
    html += "\">Комментарий</th><th>IP</th></tr>";
    for (int i = 1; i <= 50; ++i) {
      const std::string n = std::to_string(i);
      html += "<tr id=r" + n + "><td>row " + n + "</td><td>note</td><td id=ip" + n + ">10.0.0." + n + "</td></tr>";
    }
    return html + "</table></body></html>";
  };
  RECT window{};
  GetWindowRect(hwnd(), &window);
  const int width = window.right - window.left, height = window.bottom - window.top;
  auto resize = [&](int h) {
    SetWindowPos(hwnd(), nullptr, 0, 0, width, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    HTMLayoutTestPump(hwnd());
  };
  struct Restore {
    std::function<void()> back;
    ~Restore() { back(); }
  } restore{[&] { resize(height); }};
  HELEMENT header = nullptr;
  // whole, below the header, inside what the list shows
  auto shown = [&](HELEMENT row) {
    const RECT list = where(find("#list"), PADDING_BOX), r = where(row);
    return r.top >= where(header).bottom && r.bottom <= list.bottom;
  };
  const struct {
    const char* what;
    const char* row;
    bool wide;          // the list is scrolled to the row's last cell, far right
    bool scrolledAway;  // the user wheels the list back to its top first
    bool listMoves;
  } cases[] = {
      {"a row the shrunk list would leave below comes into view", "#r20", false, false, true},
      {"a row of a list scrolled sideways comes into view, the list kept sideways", "#r20", true, false, true},
      {"a row the shrunk list still shows", "#r2", false, false, false},
      {"a row the user scrolled away from", "#r45", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resize(height);
    const std::string html = to1251(page(c.wide));
    ASSERT_TRUE(HTMLayoutLoadHtml(hwnd(), html.data(), static_cast<uint32_t>(html.size())));
    HTMLayoutTestPump(hwnd());
    HTMLayoutGetNthChild(find("#list"), 0, &header);
    HELEMENT row = find(c.row);
    HL_ELEMENT_METHOD_PARAMS m{GRID_SELECT_ROW, 0, row};
    ASSERT_EQ(HTMLayoutCallBehaviorMethod(find("#list"), reinterpret_cast<HL_METHOD_PARAMS*>(&m)), HLDOM_OK);
    HTMLayoutTestPump(hwnd());
    ASSERT_TRUE(state(row) & STATE_CURRENT);
    ASSERT_TRUE(shown(row));
    if (c.wide) {
      ASSERT_EQ(HTMLayoutScrollToView(find(("#ip" + std::string(c.row).substr(2)).c_str()), 0), HLDOM_OK);
      HTMLayoutTestPump(hwnd());
      ASSERT_LT(where(row).left, where(find("#list")).left);
      ASSERT_TRUE(shown(row));
    }
    if (c.scrolledAway) {
      const RECT list = where(find("#list"));
      POINT pt{(list.left + list.right) / 2, (list.top + list.bottom) / 2};
      ClientToScreen(hwnd(), &pt);
      SendMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 40 * WHEEL_DELTA), MAKELPARAM(pt.x, pt.y));
      HTMLayoutTestPump(hwnd());
      ASSERT_FALSE(shown(row));
    }
    const RECT firstAt = where(find("#r1"));
    resize(240);
    const RECT list = where(find("#list"), PADDING_BOX);
    ASSERT_LT(list.bottom, 240) << "the list follows the window";
    EXPECT_EQ(shown(row), !c.scrolledAway);
    EXPECT_EQ(where(find("#r1")).top != firstAt.top, c.listMoves);
    EXPECT_EQ(where(find("#r1")).left, firstAt.left) << "nothing scrolls sideways";
  }
}

TEST_F(Dll, DoubleClicks) {
  HELEMENT row = find("#row2");
  ASSERT_EQ(HTMLayoutTestDoubleClick(row), HLDOM_OK);
  EXPECT_TRUE(has(g_host.events, "82:grid:row2"));
  EXPECT_TRUE(has(g_host.events, "83:grid:row2"));
  // two single clicks are no double click
  g_host.events.clear();
  HTMLayoutTestClick(row);
  HTMLayoutTestClick(row);
  EXPECT_FALSE(has(g_host.events, "83:grid:row2"));
}

TEST_F(Dll, TypingPastingAndKeys) {
  HELEMENT ip = find("#ip");
  ASSERT_EQ(HTMLayoutTestType(ip, "19a2.168.0.1x"), HLDOM_OK);
  EXPECT_EQ(value(ip), "192.168.0.1");
  EXPECT_EQ(std::count(g_host.events.begin(), g_host.events.end(), "4:ip:ip"), 11);
  ASSERT_EQ(HTMLayoutTestType(ip, "23456789"), HLDOM_OK);
  EXPECT_EQ(value(ip), "192.168.0.12345");  // maxLength 15
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), VK_BACK, 0), HLDOM_OK);
  EXPECT_EQ(value(ip), "192.168.0.1234");
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), 'A', CONTROL_KEY_PRESSED), HLDOM_OK);
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), VK_DELETE, 0), HLDOM_OK);
  EXPECT_EQ(value(ip), "");

  HELEMENT pwd = find("#pwd");
  ASSERT_EQ(HTMLayoutTestPaste(pwd, "secret"), HLDOM_OK);
  EXPECT_EQ(value(pwd), "secret");

  // a click in an edit puts the caret where it was pressed
  HELEMENT text = find("#text");
  const RECT t = where(text, CONTENT_BOX);
  PostMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(t.left + 1, t.top + 2));
  PostMessageW(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(t.left + 1, t.top + 2));
  HTMLayoutTestPump(hwnd());
  ASSERT_EQ(HTMLayoutTestType(text, ">"), HLDOM_OK);
  EXPECT_EQ(value(text), ">строка 1\nстрока 2");

  g_host.keys.clear();
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), VK_ESCAPE, 0), HLDOM_OK);
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), 'Z', CONTROL_KEY_PRESSED), HLDOM_OK);  // the edit's undo takes it
  ASSERT_EQ(HTMLayoutTestKey(hwnd(), 'S', CONTROL_KEY_PRESSED), HLDOM_OK);
  EXPECT_EQ(g_host.keys, (std::vector<uint32_t>{VK_ESCAPE, 'S'}));
  EXPECT_EQ(value(text), "строка 1\nстрока 2");
}

TEST_F(Dll, SelectsAndLists) {
  HELEMENT ver = find("#ver");
  EXPECT_EQ(text(find("select#ver caption")), "5.1.0");
  ASSERT_EQ(HTMLayoutTestClick(ver), HLDOM_OK);
  ASSERT_TRUE(state(ver) & STATE_POPUP);
  Shot open = screenshot("htmlayout_select_open");
  (void)open;
  ASSERT_EQ(HTMLayoutTestClick(ver), HLDOM_OK);  // closes again
  EXPECT_FALSE(state(ver) & STATE_POPUP);
  ASSERT_EQ(HTMLayoutTestChoose(ver, "Без версии"), HLDOM_OK);
  EXPECT_EQ(text(find("select#ver caption")), "Без версии");
  EXPECT_EQ(value(ver), "Без версии");
  EXPECT_TRUE(has(g_host.events, "9:ver:ver"));
  EXPECT_FALSE(state(ver) & STATE_POPUP);

  HELEMENT list = find("#wlist");
  ASSERT_EQ(HTMLayoutTestChoose(list, "четыре"), HLDOM_OK);  // below the visible rows
  EXPECT_TRUE(state(find("#wlist option:last-child")) & STATE_CURRENT);
}

TEST_F(Dll, ContextMenuAndDragAndDrop) {
  HELEMENT ctx = find("#ctx");
  ASSERT_EQ(HTMLayoutTestContextMenu(ctx), HLDOM_OK);
  HELEMENT menu = find("#ctx_menu");
  ASSERT_TRUE(state(menu) & STATE_POPUP);
  const RECT c = where(ctx), m = where(menu);
  EXPECT_EQ(m.left, (c.left + c.right) / 2);  // at the click
  screenshot("htmlayout_context_menu");
  ASSERT_EQ(HTMLayoutTestPickMenuItem(hwnd(), "#cm_paste"), HLDOM_OK);
  EXPECT_TRUE(has(g_host.events, "B:cm_paste:ctx"));

  HELEMENT item1 = find("#item1"), listB = find("#list_b");
  ASSERT_EQ(HTMLayoutTestDragDrop(item1, listB), HLDOM_OK);
  HELEMENT parent = nullptr;
  HTMLayoutGetParentElement(item1, &parent);
  EXPECT_EQ(parent, listB);
  uint32_t a = 0, b = 0;
  HTMLayoutGetChildrenCount(find("#list_a"), &a);
  HTMLayoutGetChildrenCount(listB, &b);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 2u);
  // a place that accepts nothing refuses the drop, and the item stays
  EXPECT_EQ(HTMLayoutTestDragDrop(item1, ctx), HLDOM_OPERATION_FAILED);
  HTMLayoutGetParentElement(item1, &parent);
  EXPECT_EQ(parent, listB);
}

// While an element is dragged its half-transparent picture follows the
// pointer; it goes with the drop.
TEST_F(Dll, DraggingShowsAGhostUnderThePointer) {
  HELEMENT item = find("#item1");
  const RECT r = where(item);
  const int x0 = (r.left + r.right) / 2, y0 = (r.top + r.bottom) / 2;
  const int x1 = 700, y1 = 600;  // empty page there
  const Shot before = screenshot("htmlayout_drag_before");
  // the pixels around the pointer that differ from the page without a drag
  auto changed = [&](const Shot& shot) {
    int n = 0;
    for (int y = y1 - 12; y <= y1 + 12; ++y)
      for (int x = x1 - (r.right - r.left) / 2; x <= x1 + (r.right - r.left) / 2; ++x) n += shot.at(x, y) != before.at(x, y);
    return n;
  };
  SendMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, y0));
  SendMessageW(hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x0 + 10, y0 + 10));
  SendMessageW(hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, y1));
  UpdateWindow(hwnd());
  const Shot during = screenshot("htmlayout_drag_ghost");
  EXPECT_GT(changed(during), 20);  // the item's icon and text
  SendMessageW(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x1, y1));
  UpdateWindow(hwnd());
  EXPECT_EQ(changed(screenshot("htmlayout_drag_after")), 0);
  HELEMENT parent = nullptr;
  HTMLayoutGetParentElement(item, &parent);
  EXPECT_EQ(parent, find("#list_a"));
}

TEST_F(Dll, TabsShowAndHideTheChildWindow) {
  ASSERT_NE(g_host.logWindow, nullptr);
  EXPECT_FALSE(IsWindowVisible(g_host.logWindow));
  ASSERT_EQ(HTMLayoutTestClick(find("#tab_log")), HLDOM_OK);
  EXPECT_TRUE(has(g_host.events, "91:tab_log:tab_log"));
  EXPECT_TRUE(IsWindowVisible(g_host.logWindow));
  RECT child;
  GetWindowRect(g_host.logWindow, &child);
  MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&child), 2);
  const RECT box = where(find("#logview"), CONTENT_BOX);
  EXPECT_EQ(child.left, box.left);
  EXPECT_EQ(child.top, box.top);
  EXPECT_EQ(child.right, box.right);
  EXPECT_EQ(child.bottom, box.bottom);

  // the scroll bar widget: a press on its lower arrow steps it
  HELEMENT bar = find("#log_scrollbar");
  const RECT r = where(bar, CONTENT_BOX);
  PostMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, r.bottom - 3));
  PostMessageW(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM((r.left + r.right) / 2, r.bottom - 3));
  HTMLayoutTestPump(hwnd());
  EXPECT_EQ(g_host.scrolls, std::vector<int>{1});
  EXPECT_EQ(value(bar), "1");
  Shot shot = screenshot("htmlayout_log_tab");
  (void)shot;

  ASSERT_EQ(HTMLayoutTestClick(find("#tab_form")), HLDOM_OK);
  EXPECT_FALSE(IsWindowVisible(g_host.logWindow));
}

TEST_F(Dll, AHandlerMayReloadThePage) {
  g_host.reloadOnHello = true;
  HELEMENT old = find("#btn_hello");
  HTMLayout_UseElement(old);
  ASSERT_EQ(HTMLayoutTestClick(old), HLDOM_OK);
  EXPECT_EQ(g_host.documents, 2);
  HELEMENT fresh = find("#btn_hello");
  EXPECT_NE(fresh, old);
  HWND w = nullptr;
  EXPECT_EQ(HTMLayoutGetElementHwnd(old, &w, 1), HLDOM_PASSIVE_HANDLE);
  EXPECT_EQ(HTMLayoutTestClick(old), HLDOM_OPERATION_FAILED);
  HTMLayout_UnuseElement(old);
  ASSERT_EQ(HTMLayoutTestClick(fresh), HLDOM_OK);
  EXPECT_TRUE(has(g_host.events, "0:btn_hello:btn_hello"));
}

TEST_F(Dll, ScreenshotOfTheSamplePage) {
  HTMLayoutTestClick(find("#row3"));
  HTMLayoutTestType(find("#ip"), "10.0.0.1");
  HTMLayoutTestClick(find("#chk"));
  Shot shot = screenshot("htmlayout_sample");
  ASSERT_GT(shot.w, 0);
  // not a blank window: the page's colours are there
  int blue = 0, dark = 0;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x) {
      const COLORREF c = shot.at(x, y);
      if (c == RGB(0x00, 0x78, 0xd7)) ++blue;
      if (GetRValue(c) < 80 && GetGValue(c) < 80 && GetBValue(c) < 80) ++dark;
    }
  EXPECT_GT(blue, 500);  // the current row
  EXPECT_GT(dark, 500);  // text
}

// A program changes its page from its own timers and messages too, after
// the engine's procedure has returned: each kind of change asks for its own
// paint, so that once the window has painted what waits (no message of the
// thread dispatched meanwhile) it shows what a paint of the whole window
// shows.
TEST_F(Dll, EveryChangeOutsideAMessageIsPainted) {
  auto html = [](HELEMENT he, const std::string& markup, uint32_t where) {
    return HTMLayoutSetElementHtml(he, markup.data(), static_cast<uint32_t>(markup.size()), where);
  };
  auto setText = [](HELEMENT he, const std::string& text) {
    return HTMLayoutSetElementText(he, text.data(), static_cast<uint32_t>(text.size()));
  };
  const std::wstring marked = L"error_ip", ip = L"10.0.0.77";
  struct Change {
    const char* what;
    std::function<int32_t()> make;
  } changes[] = {
      {"a row removed", [&] { return HTMLayoutDeleteElement(find("#row2")); }},
      {"a row's cells written anew",
       [&] { return html(find("#row3"), "<td>00:1A:2B:3C:4D:FF</td><td>10.0.0.99</td><td>новый</td>", SIH_REPLACE_CONTENT); }},
      {"a row written after another",
       [&] { return html(find("#row1"), "<tr id=row0><td>00:1A:2B:3C:4D:00</td><td>10.0.0.1</td><td>ещё</td></tr>", SOH_INSERT_AFTER); }},
      {"a row replaced by markup",
       [&] { return html(find("#row4"), "<tr id=row44><td>00:1A:2B:3C:4D:44</td><td>-</td><td>замена</td></tr>", SOH_REPLACE); }},
      {"a text set", [&] { return setText(find("#status_text"), "занято, очень надолго"); }},
      {"an element made and inserted",
       [&] {
         HELEMENT item = nullptr;
         HTMLayoutCreateElement("li", "Шаблон новый", &item);
         const int32_t r = HTMLayoutInsertElement(item, find("#list_a"), 0);
         HTMLayout_UnuseElement(item);
         return r;
       }},
      {"two rows swapped", [&] { return HTMLayoutSwapElements(find("#row5"), find("#row7")); }},
      {"an attribute set",
       [&] { return HTMLayoutSetAttributeByName(find("#row6 td"), "class", reinterpret_cast<const HL_WCHAR*>(marked.c_str())); }},
      {"the attributes cleared", [&] { return HTMLayoutClearAttributes(find("#status")); }},
      {"a state set", [&] { return HTMLayoutSetElementState(find("#row8"), STATE_CURRENT, 0, 1); }},
      {"a value set",
       [&] { return HTMLayoutControlSetValue(find("#ip"), reinterpret_cast<const HL_WCHAR*>(ip.c_str()), UINT32_MAX); }},
  };
  constexpr COLORREF kUnpainted = RGB(0x01, 0xfe, 0x03);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Each shot is the window's own surface once no window of the thread
    // waits for its paint (capture paints what waits, flushes GDI, and
    // takes it again until two in a row are the same).
    const Shot before = screen::capture(hwnd());
    ASSERT_EQ(c.make(), HLDOM_OK);
    // what the change asked to have painted, painted
    const Shot after = screen::capture(hwnd());
    // The whole window painted again, over a surface first filled with a
    // colour the page never shows: the shot waits for that paint itself.
    RECT client{};
    GetClientRect(hwnd(), &client);
    auto unpainted = [&](const Shot& s) { return s.count(client, [](COLORREF px) { return px == kUnpainted; }); };
    ASSERT_EQ(unpainted(after), 0) << "the page shows the colour that stands for unpainted";
    HDC dc = GetDC(hwnd());
    HBRUSH blank = CreateSolidBrush(kUnpainted);
    FillRect(dc, &client, blank);
    DeleteObject(blank);
    ReleaseDC(hwnd(), dc);
    // the blank is on the surface before the paint is asked for: a shot
    // free of it can only come from that paint
    ASSERT_GT(unpainted(screen::capture(hwnd(), [&](const Shot& s) { return unpainted(s) > 0; }, "the blank")), 0);
    InvalidateRect(hwnd(), nullptr, FALSE);
    const Shot whole = screen::capture(
        hwnd(), [&](const Shot& s) { return unpainted(s) == 0; }, "the whole window painted again over a blank");
    ASSERT_EQ(after.w, whole.w);
    ASSERT_EQ(after.h, whole.h);
    EXPECT_NE(whole.rgb, before.rgb) << "the change shows nothing";
    long differ = 0;
    for (int y = 0; y < whole.h; ++y)
      for (int x = 0; x < whole.w; ++x) differ += after.at(x, y) != whole.at(x, y) ? 1 : 0;
    EXPECT_EQ(differ, 0) << "pixels that a paint of the whole window changes";
  }
}

TEST_F(Dll, HoverRepaintsTheButtonUnderTheMouse) {
  HELEMENT btn = find("#btn_hello");
  const RECT b = where(btn);
  const int x = b.left + 3, y = (b.top + b.bottom) / 2;  // inside the border, left of the text
  auto moveTo = [&](int px, int py) {
    screen::pointAt(hwnd(), px, py);
    SendMessageW(hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(px, py));
    UpdateWindow(hwnd());
    HTMLayoutTestPump(hwnd());
  };
  // Wine learns where the pointer went from the X server, later: a move
  // that arrives while it still places the pointer elsewhere is followed by
  // a leave.  The pointer is moved again until the button shows the state.
  auto hoverAfterMove = [&](int px, int py, bool hover) {
    return vktest::waitUntil(
        [&] {
          moveTo(px, py);
          return ((state(btn) & STATE_HOVER) != 0) == hover;
        },
        20000, 50);
  };
  EXPECT_TRUE(hoverAfterMove(b.right + 200, b.bottom + 300, false));
  EXPECT_EQ(screenshot("htmlayout_hover_off").at(x, y), RGB(0xe1, 0xe1, 0xe1));
  EXPECT_TRUE(hoverAfterMove(x, y, true)) << "the button never took the hover state";
  EXPECT_EQ(screenshot("htmlayout_hover_on").at(x, y), RGB(0xe5, 0xf1, 0xfb));
  EXPECT_EQ(where(btn).left, b.left);
  EXPECT_TRUE(hoverAfterMove(b.right + 200, b.bottom + 300, false));
  EXPECT_EQ(screenshot("htmlayout_hover_off").at(x, y), RGB(0xe1, 0xe1, 0xe1));
}

// A focused button shows a dotted frame inside its padding, unless its
// outline style is none.
TEST_F(Dll, TheFocusFrameFollowsTheOutlineStyle) {
  HELEMENT btn = find("#btn_hello");
  ASSERT_EQ(HTMLayoutTestClick(btn), HLDOM_OK);
  ASSERT_TRUE(state(btn) & STATE_FOCUS);
  auto framePixels = [&](const char* shot) {
    UpdateWindow(hwnd());
    HTMLayoutTestPump(hwnd());
    const RECT p = where(btn, PADDING_BOX);
    const Shot s = screenshot(shot);
    int dark = 0;
    for (int x = p.left + 1; x < p.right - 1; ++x) {
      const COLORREF c = s.at(x, p.top + 1);
      if (GetRValue(c) < 0x80 && GetGValue(c) < 0x80 && GetBValue(c) < 0x80) ++dark;
    }
    return dark;
  };
  const RECT p = where(btn, PADDING_BOX);
  EXPECT_GT(framePixels("htmlayout_focus_frame"), (p.right - p.left) / 4);
  const std::wstring none = L"outline-style:none";
  ASSERT_EQ(HTMLayoutSetAttributeByName(btn, "style", reinterpret_cast<const HL_WCHAR*>(none.c_str())), HLDOM_OK);
  HTMLayoutUpdateElement(btn, 1);
  ASSERT_TRUE(state(btn) & STATE_FOCUS);
  EXPECT_EQ(framePixels("htmlayout_focus_none"), 0);
}

// Runs the window's messages until done() holds, with a guard of ms
// (scaled); true when it held.
template <class Done>
bool runMessagesUntil(Done done, long long ms) {
  return vktest::waitUntil(
      [&] {
        runMessages();
        return done();
      },
      ms);
}

HL_BOOL HLCALL ticker(void* tag, HELEMENT, uint32_t group, void* params) {
  if (group != HANDLE_TIMER) return 0;
  auto* ticks = static_cast<std::vector<uint64_t>*>(tag);
  ticks->push_back(static_cast<HL_TIMER_PARAMS*>(params)->timerId);
  return ticks->size() < 3;  // three ticks, then the timer stops
}

TEST_F(Dll, TooltipsAndTimersRunOnTheWindowsClock) {
  const char* page =
      "<p id=top>top</p><BUTTON class=mainbutton id=tools><img src=\"none.png\" titleid=\"tools-details\" "
      "style=\"width:32px;height:32px\"></BUTTON><button id=save title=\"Save\">S</button>"
      "<popup id=\"tools-details\">\nUtilities\n</popup>";
  HTMLayoutLoadHtml(hwnd(), page, static_cast<uint32_t>(strlen(page)));
  UpdateWindow(hwnd());
  auto tip = [&] {
    std::string t;
    return HTMLayoutTestTooltip(hwnd(), collectA, &t) == HLDOM_OK ? t : std::string("-");
  };
  // The pointer rests on the element for ms; the time of the move, just
  // before it.
  auto restOn = [&](HELEMENT he, DWORD ms) {
    const RECT r = where(he);
    screen::pointAt(hwnd(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const long long start = vktest::steadyMs();
    SendMessageW(hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    runMessagesFor(ms);
    return start;
  };
  // The tooltip shown for he.  A leave that the shared pointer brings (the
  // display's pointer moved by another program) ends the hover; the
  // pointer is put back on he then, as a person's hand would be.
  auto tipWithin = [&](HELEMENT he, const std::string& expected) {
    runMessagesUntil(
        [&] {
          if (!(state(he) & STATE_HOVER)) restOn(he, 0);
          return tip() == expected;
        },
        5000);
    return tip();
  };
  const long long rested = restOn(find("img"), 100);
  const std::string early = tip();
  // Not before the delay (a loaded machine may have run the loop past it).
  if (vktest::steadyMs() - rested < kTooltipDelayMs) {
    EXPECT_EQ(early, "-");
  }
  EXPECT_EQ(tipWithin(find("img"), "Utilities"), "Utilities");
  EXPECT_TRUE(state(find("#tools-details")) & STATE_POPUP);
  screenshot("htmlayout_tooltip");
  restOn(find("#save"), 0);
  EXPECT_EQ(tipWithin(find("#save"), "Save"), "Save");
  restOn(find("#top"), 100);
  EXPECT_EQ(tip(), "-");
  EXPECT_FALSE(state(find("#tools-details")) & STATE_POPUP);

  std::vector<uint64_t> ticks;
  HELEMENT top = find("#top");
  ASSERT_EQ(HTMLayoutAttachEventHandler(top, ticker, &ticks, HANDLE_TIMER), HLDOM_OK);
  ASSERT_EQ(HTMLayoutSetTimer(top, 50, 42), HLDOM_OK);
  EXPECT_TRUE(runMessagesUntil([&] { return ticks.size() >= 3; }, 5000));
  // A later timer of four periods shows that the first one would have
  // ticked again by now had it gone on.
  std::vector<uint64_t> later;
  HELEMENT save = find("#save");
  ASSERT_EQ(HTMLayoutAttachEventHandler(save, ticker, &later, HANDLE_TIMER), HLDOM_OK);
  ASSERT_EQ(HTMLayoutSetTimer(save, 200, 43), HLDOM_OK);
  EXPECT_TRUE(runMessagesUntil([&] { return !later.empty(); }, 5000));
  EXPECT_EQ(ticks, (std::vector<uint64_t>{42, 42, 42}));
  HTMLayoutSetTimer(save, 0, 43);
  HTMLayoutDetachEventHandler(save, ticker, &later);
  HTMLayoutDetachEventHandler(top, ticker, &ticks);
}

// A dialog as the program runs one: its own window, page and message loop
// inside the call, the owner disabled meanwhile.
HWND g_dialog = nullptr;
int g_dialogResult = 0;

HL_BOOL HLCALL dialogHandler(void*, HELEMENT, uint32_t group, void* params) {
  if (group != HANDLE_BEHAVIOR_EVENT) return 0;
  auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
  if (p->cmd != BUTTON_CLICK || idOf(p->heTarget) != "ok") return 0;
  g_dialogResult = 7;
  DestroyWindow(g_dialog);
  return 1;
}

LRESULT CALLBACK dialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  switch (msg) {
    case WM_CREATE: {
      g_dialog = hwnd;
      const char* page = "<p>Question?</p><button id=ok>OK</button>";
      HTMLayoutLoadHtml(hwnd, page, static_cast<uint32_t>(strlen(page)));
      HTMLayoutWindowAttachEventHandler(hwnd, dialogHandler, nullptr, HANDLE_KEY | HANDLE_BEHAVIOR_EVENT);
      return 0;
    }
    case WM_DESTROY: g_dialog = nullptr; return 0;
    case WM_ERASEBKGND: return 1;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

int runDialog(HWND owner) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = dialogProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"HtmlayoutTestDialog";
  RegisterClassW(&wc);
  g_dialogResult = 0;
  CreateWindowExW(0, wc.lpszClassName, L"Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100, 300, 200, owner, nullptr,
                  wc.hInstance, nullptr);
  if (!g_dialog) return -1;
  EnableWindow(owner, FALSE);
  ShowWindow(g_dialog, SW_SHOWNORMAL);
  UpdateWindow(g_dialog);
  MSG m;
  while (g_dialog && GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  EnableWindow(owner, TRUE);
  return g_dialogResult;
}

TEST_F(Dll, AScriptDrivesAModalDialogThroughItsPageHook) {
  struct Seen {
    std::vector<std::string> log;
    bool ownerDisabled = false;
  } seen;
  HTMLayoutTestOnPageLoaded(
      [](HL_HWND dlg, void* p) {
        static_cast<Seen*>(p)->log.push_back("loaded");
        HTMLayoutTestPostStep(
            dlg,
            [](HL_HWND h, void* q) {
              auto* s = static_cast<Seen*>(q);
              s->ownerDisabled = !IsWindowEnabled(g_host.hwnd);
              HELEMENT ok = nullptr;
              HTMLayoutTestFind(h, "#ok", &ok);
              s->log.push_back(HTMLayoutTestClick(ok) == HLDOM_OK ? "clicked" : "no button");
            },
            p);
      },
      &seen);
  const int result = runDialog(hwnd());
  HTMLayoutTestOnPageLoaded(nullptr, nullptr);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(seen.log, (std::vector<std::string>{"loaded", "clicked"}));
  EXPECT_TRUE(seen.ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(hwnd()));
  EXPECT_EQ(g_dialog, nullptr);
}

// The wheel scrolls the innermost box under the pointer that can still
// move; at its end the page takes it.
TEST_F(Dll, TheWheelScrollsTheInnermostBoxThenThePage) {
  std::string page = "<div id=inner style=\"height:100px; overflow:auto\">";
  for (int i = 0; i < 12; ++i) page += "<p id=l" + std::to_string(i) + ">line " + std::to_string(i) + "</p>";
  page += "</div><div style=\"height:2000px\">tall</div>";
  HTMLayoutLoadHtml(hwnd(), page.data(), static_cast<uint32_t>(page.size()));
  UpdateWindow(hwnd());
  HELEMENT inner = find("#inner"), first = find("#l0");
  const RECT box = where(inner);
  auto wheelDown = [&] {
    POINT pt{(box.left + box.right) / 2, box.top + 10};
    ClientToScreen(hwnd(), &pt);
    SendMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(pt.x, pt.y));
    UpdateWindow(hwnd());
    HTMLayoutTestPump(hwnd());
  };
  wheelDown();
  EXPECT_EQ(where(inner).top, box.top);       // the page stays
  EXPECT_LT(where(first).top, box.top);       // the box moved its lines
  for (int i = 0; i < 20; ++i) wheelDown();   // far past the box's end
  EXPECT_LT(where(inner).top, box.top);       // then the page moved
}

// A plaintext taller than its box shows a scroll bar (the caret at the end
// of the text: the last lines show): the wheel over the text scrolls it
// back, the thumb going up, and a press on the track below the thumb pages
// it down again.
TEST_F(Dll, APlainTextScrollsByTheWheelAndItsBar) {
  std::string page = "<plaintext id=log style=\"height:80px; width:200px\">";
  for (int i = 0; i < 40; ++i) page += "line " + std::to_string(i) + "\n";
  page += "</plaintext>";
  HTMLayoutLoadHtml(hwnd(), page.data(), static_cast<uint32_t>(page.size()));
  UpdateWindow(hwnd());
  const RECT pb = where(find("#log"), PADDING_BOX);
  const int barX = pb.right - 8;
  Shot shot;
  auto thumb = [&] {  // the thumb's top and bottom on the track between the arrows
    shot = screenshot("htmlayout_plaintext");
    int top = -1, bottom = -1;
    for (int y = pb.top + 16; y < pb.bottom - 16; ++y)
      if (shot.at(barX, y) == RGB(0xc1, 0xc1, 0xc1)) {
        if (top < 0) top = y;
        bottom = y + 1;
      }
    return std::make_pair(top, bottom);
  };
  auto text = [&] {
    std::vector<COLORREF> px;
    for (int y = pb.top; y < pb.bottom; ++y)
      for (int x = pb.left; x < pb.right - 16; ++x) px.push_back(shot.at(x, y));
    return px;
  };
  const auto end = thumb();
  ASSERT_GT(end.first, pb.top + 16);
  EXPECT_EQ(end.second, pb.bottom - 16);
  const std::vector<COLORREF> lastLines = text();
  POINT pt{(pb.left + pb.right) / 2, (pb.top + pb.bottom) / 2};
  ClientToScreen(hwnd(), &pt);
  SendMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(pt.x, pt.y));
  HTMLayoutTestPump(hwnd());
  const auto back = thumb();
  EXPECT_LT(back.first, end.first);
  EXPECT_TRUE(text() != lastLines);
  const int below = (back.second + pb.bottom - 16) / 2;
  PostMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(barX, below));
  PostMessageW(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(barX, below));
  HTMLayoutTestPump(hwnd());
  EXPECT_GT(thumb().first, back.first);
}

TEST_F(Dll, ANewPageDestroysTheOldChildWindow) {
  const HWND old = g_host.logWindow;
  ASSERT_TRUE(IsWindow(old));
  loadPage();
  HTMLayoutTestPump(hwnd());
  EXPECT_FALSE(IsWindow(old));
  EXPECT_EQ(g_host.controlsMade, 2);
  EXPECT_TRUE(IsWindow(g_host.logWindow));
}

}  // namespace
