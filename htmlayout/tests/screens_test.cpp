// The configurator's own pages in htmlayout.dll under Wine: the main page
// with a long terminals list, the options dialog and the logs tab, styled by
// the skin folder tests/data/pages (style sheets and images of our own).
// The main page, the options dialog and the frame's edit menus are the
// configurator's own markup: the snapshots its tests keep of what its page
// builders write (vkc/tests/window/skin, held there to the builders), the
// long list's rows made after the snapshot's rows.  A host behaves as the program's does (host
// callback, the `command` behavior, a log view child window); the pages
// are driven through the test interface and real window messages.  Each
// page is saved as a screenshot beside the executable: htmlayout_main.png,
// htmlayout_options.png, htmlayout_log.png.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dll_host.h"
#include "htmlayout.h"
#include "screen_shot.h"
#include "test_time.h"

namespace {

using namespace dllhost;

const COLORREF kLogBackground = RGB(212, 208, 200);
const COLORREF kCurrentRow = RGB(0x00, 0x78, 0xd7);  // the skin's selected row
// The configurator's skin: a set option's name, the options grid's chosen row.
const COLORREF kSetOption = RGB(0x1a, 0x5e, 0x1a);
const COLORREF kChosenOption = RGB(0x38, 0x75, 0xd7);
const int kTerminals = 2000;

const std::string kSkin = std::string(HL_TEST_DATA) + "/pages";
// The folder the pages take their sheets and images from: the test skin,
// or the configurator's own where a page is its snapshot whole.
std::string g_skin = kSkin;

// ---- the host: what the program answers the engine ----------------------------------------

struct Host : PageHost {
  std::vector<std::string> events, commands;
};
Host g_host;

// The log view: the lines of a terminal's log drawn bottom-up in the
// program's colours, the rest of each row blanked.
const wchar_t* const kLogLines[] = {
    L"12:00:01 DHCP: offer 10.0.7.21 to 00:1A:2B:00:00:01",
    L"12:00:02 TFTP: pxelinux.0 sent",
    L"12:00:04 boot: kernel 5.10 started",
    L"12:00:09 net: link up, 100 Mbit/s",
    L"12:00:10 rdp: connecting to 10.0.0.5",
    L"12:00:12 rdp: session started"};

LRESULT CALLBACK logViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      HBRUSH bg = CreateSolidBrush(kLogBackground);
      FillRect(dc, &rc, bg);
      DeleteObject(bg);
      LOGFONTW lf{};
      lf.lfHeight = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
      lf.lfCharSet = RUSSIAN_CHARSET;
      lf.lfPitchAndFamily = FF_MODERN;
      wcscpy(lf.lfFaceName, L"Consolas");
      HFONT font = CreateFontIndirectW(&lf);
      HGDIOBJ old = SelectObject(dc, font);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, kLogBackground);
      SIZE one;
      GetTextExtentPoint32W(dc, L"1", 1, &one);
      int y = rc.bottom - one.cy;
      for (int i = static_cast<int>(std::size(kLogLines)) - 1; i >= 0 && y > -one.cy; --i, y -= one.cy)
        TextOutW(dc, 0, y, kLogLines[i], static_cast<int>(wcslen(kLogLines[i])));
      SelectObject(dc, old);
      DeleteObject(font);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
      if (g_host.logWindow == hwnd) g_host.logWindow = nullptr;
      return DefWindowProcW(hwnd, msg, wp, lp);
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

uint32_t HLCALL hostCallback(HL_NMHDR* nm, void*) {
  switch (nm->code) {
    case HLN_LOAD_DATA: return serveResource(reinterpret_cast<HL_NM_LOAD_DATA*>(nm), g_skin, g_host);
    case HLN_ATTACH_BEHAVIOR: attachCommand(reinterpret_cast<HL_NM_ATTACH_BEHAVIOR*>(nm), g_host); return 0;
    case HLN_CREATE_CONTROL: {
      auto* cc = reinterpret_cast<HL_NM_CREATE_CONTROL*>(nm);
      if (attr(cc->element, "type") != "logview") return 0;
      g_host.logWindow = CreateWindowExW(0, L"ScreensLogView", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                                         cc->parentHwnd, nullptr, nullptr, nullptr);
      cc->outControlHwnd = g_host.logWindow;
      return 0;
    }
    default: return 0;
  }
}

HL_BOOL HLCALL windowHandler(void*, HELEMENT, uint32_t group, void* params) {
  if (group != HANDLE_BEHAVIOR_EVENT) return 0;
  auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
  if (p->cmd & SINKING) return 0;
  char code[16];
  std::snprintf(code, sizeof code, "%X", p->cmd & ~HANDLED);
  g_host.events.push_back(std::string(code) + ":" + idOf(p->heTarget) + ":" + idOf(p->he));
  return 0;
}

// Main window and dialogs alike: the engine first, then the program.
LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (screen::foreignPointer(msg)) return 0;  // the pages take the pointer from the test alone
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  switch (msg) {
    case WM_CREATE:
      HTMLayoutSetCallback(hwnd, hostCallback, nullptr);
      HTMLayoutWindowAttachEventHandler(hwnd, windowHandler, nullptr,
                                        HANDLE_MOUSE | HANDLE_KEY | HANDLE_SCROLL | HANDLE_TIMER | HANDLE_BEHAVIOR_EVENT);
      HTMLayoutSetOption(hwnd, HL_OPTION_SMOOTH_SCROLL, 0);
      return 0;
    case kCommandMessage: g_host.commands.push_back(commandId(lp)); return 0;
    case WM_ERASEBKGND: return 1;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// ---- the pages ------------------------------------------------------------------------------

// A snapshot of the configurator's markup (UTF-8).
std::string snapshot(const char* name) {
  std::string text;
  EXPECT_TRUE(readFile(std::string(HL_VKC_PAGES) + "/" + name, text)) << "no snapshot " << name;
  return text;
}

// The frame every page has: inlined skin sheets, the two edit menus, body.
std::string pageFrame(const std::vector<std::string>& sheets, const std::string& body) {
  std::string page = "<html>\n<head>\n<style>\n";
  for (const std::string& sheet : sheets) {
    std::string css;
    if (readFile(g_skin + "/" + sheet, css)) page += css;  // a missing sheet adds nothing, as in the program
  }
  return page + "</style>\n" + snapshot("edit_menus.html") + "</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// The main page's style sheets in the order it inlines them, one a line.
std::vector<std::string> mainSheets() { return listLines(snapshot("main_sheets.txt")); }

// pattern with each slot filled in (its first place).
std::string fill(std::string pattern, const std::vector<std::pair<const char*, std::string>>& slots) {
  for (const auto& [slot, text] : slots) {
    const size_t at = pattern.find(slot);
    if (at != std::string::npos) pattern.replace(at, std::strlen(slot), text);
  }
  return pattern;
}

// Where an element's content lies in markup: after the end of the first
// tag that holds marker, up to its close (`tag` elements inside it
// counted); false when not there.
bool contentSpan(const std::string& markup, const std::string& marker, const std::string& tag, size_t& begin,
                 size_t& end) {
  const size_t at = markup.find(marker);
  if (at == std::string::npos || markup.find('>', at) == std::string::npos) return false;
  begin = markup.find('>', at) + 1;
  const std::string open = "<" + tag, close = "</" + tag + ">";
  int depth = 0;
  for (size_t next = begin;;) {
    const size_t o = markup.find(open, next), c = markup.find(close, next);
    if (c == std::string::npos) return false;
    if (o < c) {
      ++depth, next = o + open.size();
    } else if (depth) {
      --depth, next = c + close.size();
    } else {
      end = c;
      return true;
    }
  }
}

// text with what lies between the first `from` and the `to` after it
// replaced by slot.
std::string slotBetween(std::string text, const char* from, const char* to, const char* slot) {
  const size_t at = text.find(from);
  const size_t end = at == std::string::npos ? at : text.find(to, at + std::strlen(from));
  if (end == std::string::npos) {
    ADD_FAILURE() << "no " << from << "..." << to << " in " << text;
    return text;
  }
  text.replace(at + std::strlen(from), end - at - std::strlen(from), slot);
  return text;
}

// The main page in terminals mode as the configurator writes it, taken
// apart where the test writes its own: the terminals list (its rows after
// the snapshot's, with slots), the column menu and the open tab.
struct MainMarkup {
  std::string body;              // the list and the column menu empty
  std::string header, head;      // <tr>@CELLS@</tr>, <th>@TEXT@</th>
  std::string row, mediaRow;     // a terminal's and a boot medium's: @MAC@, @CELLS@
  std::string cell, markedCell;  // @COL@, @TEXT@; marked: the version check fails
  std::vector<std::pair<std::string, std::string>> media;  // the boot media's MACs and names
  std::string menu;                                        // the column menu
};

// The cells (<td ...>...</td>) of a row.
std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> cells;
  for (size_t at = row.find("<td"); at != std::string::npos; at = row.find("<td", at + 1)) {
    const size_t end = row.find("</td>", at);
    if (end == std::string::npos) break;
    cells.push_back(row.substr(at, end + 5 - at));
  }
  return cells;
}

// What a cell shows: between its tag and its close.
std::string cellText(const std::string& cell) {
  const size_t begin = cell.find('>') + 1, end = cell.rfind("</");
  return begin <= end ? cell.substr(begin, end - begin) : std::string();
}

std::string attrValue(const std::string& markup, const std::string& name) {
  const size_t at = markup.find(name + "=\"");
  if (at == std::string::npos) return {};
  const size_t begin = at + name.size() + 2;
  return markup.substr(begin, markup.find('"', begin) - begin);
}

MainMarkup takeApart(const std::string& page) {
  MainMarkup m;
  m.body = page;
  size_t begin, end;
  if (!contentSpan(m.body, "id=terminals_list", "table", begin, end)) {
    ADD_FAILURE() << "main_terminals.html: no terminals list";
    return m;
  }
  const std::string list = m.body.substr(begin, end - begin);
  m.body.erase(begin, end - begin);
  if (!contentSpan(m.body, "id=\"menu_terminals\"", "button", begin, end)) {
    ADD_FAILURE() << "main_terminals.html: no column menu";
    return m;
  }
  m.menu = m.body.substr(begin, end - begin);
  m.body.erase(begin, end - begin);

  // The rows: the header, the terminals (the marked ones explain their mark
  // with a titleid), the boot media (tmplt).
  std::vector<std::string> rows;
  for (size_t at = list.find("<tr"); at != std::string::npos;) {
    const size_t next = list.find("<tr", at + 1);
    rows.push_back(list.substr(at, (next == std::string::npos ? list.size() : next) - at));
    at = next;
  }
  std::vector<std::string> plain, marked, media;
  for (const std::string& row : rows) {
    if (row.find("<th") != std::string::npos) {
      const size_t cells = row.find("<th"), close = row.rfind("</th>") + 5;
      m.header = row.substr(0, cells) + "@CELLS@" + row.substr(close);
      m.head = slotBetween(row.substr(cells, row.find("</th>") + 5 - cells), ">", "</th>", "@TEXT@");
    } else if (cellsOf(row).empty()) {
      continue;
    } else if (row.find("tmplt") != std::string::npos) {
      media.push_back(row);
      m.media.emplace_back(attrValue(row, "tlgID"), cellText(cellsOf(row)[0]));
    } else {
      (row.find("titleid") != std::string::npos ? marked : plain).push_back(row);
    }
  }
  if (m.header.empty() || plain.empty() || marked.empty() || media.empty()) {
    ADD_FAILURE() << "main_terminals.html: the list lacks a header, a plain row, a marked row or a boot medium";
    return m;
  }
  auto rowPattern = [](const std::string& row) {
    const size_t cells = row.find("<td"), close = row.rfind("</td>") + 5;
    return slotBetween(row.substr(0, cells), "tlgID=\"", "\"", "@MAC@") + "@CELLS@" + row.substr(close);
  };
  auto cellPattern = [](const std::string& cell) {
    return slotBetween(slotBetween(cell, " id=\"", "\"", "@COL@"), ">", "</td>", "@TEXT@");
  };
  m.row = rowPattern(plain[0]);
  m.mediaRow = rowPattern(media[0]);
  m.cell = cellPattern(cellsOf(plain[0])[0]);
  m.markedCell = cellPattern(cellsOf(marked[0])[0]);
  return m;
}

const MainMarkup& mainMarkup() {
  static const MainMarkup m = takeApart(snapshot("main_terminals.html"));
  return m;
}

// The main page in terminals mode with `tab` (0 to 3) open: "selected" in
// that tab's strip entry and panel alone.
std::string mainBody(int tab) {
  static const char* const panels[] = {"panel-templates", "panel-text", "panel-dhcp", "panel-logs"};
  std::string body = mainMarkup().body;
  for (const char* key : {"<div panel=", "<div name="})
    for (size_t at = body.find(std::string(key) + "panel-"); at != std::string::npos;
         at = body.find(std::string(key) + "panel-", at + 1)) {
      const size_t end = body.find('>', at);
      std::string tag = body.substr(at, end - at);
      const size_t selected = tag.find(" selected");
      if (selected != std::string::npos) tag.erase(selected, 9);
      const std::string self = std::string(key) + panels[tab];
      if (tag.compare(0, self.size(), self) == 0 && (tag.size() == self.size() || tag[self.size()] == ' '))
        tag.insert(self.size(), " selected");
      body.replace(at, end - at, tag);
    }
  return body;
}

struct Columns {
  bool mac = true, host = true, ip = false, note = false;
};

std::string macOf(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "00:1A:2B:00:%02X:%02X", (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

// The list as the program fills it, in the snapshot's markup: header, one
// row per terminal sorted by MAC (every tenth fails its version check),
// the boot media last.
std::string terminalRows(int terminals, const Columns& c) {
  const MainMarkup& m = mainMarkup();
  std::string heads;
  for (const auto& [shown, label] : {std::pair<bool, const char*>{c.mac, "MAC"}, {c.host, "Host"}, {c.ip, "IP"},
                                     {c.note, "Комментарий"}})
    if (shown) heads += fill(m.head, {{"@TEXT@", label}});
  std::string rows = fill(m.header, {{"@CELLS@", heads}});
  auto row = [&](const std::string& mac, const std::string& shown, bool pseudo, bool failing, int i) {
    std::string cells;
    bool first = true;
    auto cell = [&](const char* col, const std::string& text) {
      cells += fill(first && failing ? m.markedCell : m.cell, {{"@COL@", col}, {"@TEXT@", text}});
      first = false;
    };
    if (c.mac) cell("mac", shown);
    if (c.host) cell("host", pseudo ? "" : "term-" + std::to_string(i));
    if (c.ip) cell("ip", pseudo ? "0.0.0.0" : "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    if (c.note) cell("note", i % 3 ? "" : "склад &lt;" + std::to_string(i % 7) + "&gt; &amp; офис");
    rows += fill(pseudo ? m.mediaRow : m.row, {{"@MAC@", mac}, {"@CELLS@", cells}});
  };
  for (int i = 1; i <= terminals; ++i) row(macOf(i), macOf(i), false, i % 10 == 0, i);
  for (const auto& [mac, name] : m.media) row(mac, name, true, false, 0);
  return rows;
}

// The snapshot's column menu with the columns' boxes checked.
std::string columnsMenu(const Columns& c) {
  std::string menu = mainMarkup().menu;
  for (const auto& [flag, shown] : {std::pair<const char*, bool>{"showMAC", c.mac}, {"showHost", c.host}, {"showIP", c.ip},
                                    {"showNote", c.note}}) {
    const std::string id = std::string("id=\"") + flag + "\"";
    const size_t at = menu.find(id);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << flag << " in the column menu";
      continue;
    }
    const size_t tail = at + id.size();
    menu.replace(tail, menu.find('>', tail) - tail, shown ? " checked " : "");
  }
  return menu;
}

// The options dialog's page as its builder writes it (a terminal's global
// options of 5.0.7, two of them set) and its style sheets.
std::string optionsBody() { return snapshot("options_dialog.html"); }
std::vector<std::string> optionsSheets() { return listLines(snapshot("options_sheets.txt")); }

// The editor table as the dialog fills it for an option with a one-field
// editor (what a version library may supply), and its description.
std::string optionEditorHtml(const std::string& name, const std::string& value) {
  return "<tr><td height=\"100%\"  align=\"center\"><table height=\"100%\"><tr><td align=\"left\"><input type=\"text\" "
         "id=\"editValue\" value=\"" + value + "\"></td></tr></table></td></tr> <tr><td valign=\"bottom\"><div "
         "class=\"editor_value\">Значение: " + name + "=<i id=\"resultValue\">" + value + "</i></div><br><div "
         "class=\"editor_source\">Источник: <i  id=\"resultSource\">шаблон \"all\"</i></div></td></tr>";
}

// ---- screenshots ----------------------------------------------------------------------------

using Shot = screen::Image;

bool dark(COLORREF c) { return GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90; }

// The window's client area as the screen shows it (child windows
// included), saved as <name>.png beside the executable.
Shot screenshot(HWND hwnd, const char* name) {
  UpdateWindow(hwnd);
  const Shot s = screen::capture(hwnd);
  screen::save(s, winPath(std::string(HL_TEST_OUT) + "/" + name));
  return s;
}

// ---- the fixture ------------------------------------------------------------------------------

class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"ScreensMain";
    RegisterClassExW(&wc);
    WNDCLASSW lc{};
    lc.lpfnWndProc = logViewProc;
    lc.hInstance = GetModuleHandleW(nullptr);
    lc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    lc.lpszClassName = L"ScreensLogView";
    RegisterClassW(&lc);
    // roomier than the program's minimum main window (750 x 550)
    main_ = CreateWindowExW(0, wc.lpszClassName, L"Velkor Center", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                            0, 0, 1000, 700, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(main_, SW_SHOWNORMAL);
    UpdateWindow(main_);
  }
  static void TearDownTestSuite() {
    if (main_) DestroyWindow(main_);
    main_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(main_, nullptr);
    g_host = Host{};
  }

  static void load(HWND hwnd, const std::string& utf8Page) {
    const std::string bytes = to1251(utf8Page);
    ASSERT_TRUE(HTMLayoutLoadHtml(hwnd, bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
  static void setHtml(HELEMENT he, const std::string& utf8) {
    ASSERT_EQ(HTMLayoutSetElementHtml(he, utf8.data(), static_cast<uint32_t>(utf8.size()), SIH_REPLACE_CONTENT), HLDOM_OK);
  }
  // The main page as buildMainPage leaves it: loaded, then the list and the
  // column menu filled.
  void loadMainPage(int tab, int terminals, const Columns& columns = Columns{}) {
    load(main_, pageFrame(mainSheets(), mainBody(tab)));
    setHtml(find(main_, "table#terminals_list"), terminalRows(terminals, columns));
    setHtml(find(main_, "button#menu_terminals"), columnsMenu(columns));
    HTMLayoutUpdateElement(root(main_), 1);
    UpdateWindow(main_);
    HTMLayoutTestPump(main_);
    g_host.events.clear();
  }

  static HELEMENT find(HWND hwnd, const char* selector) {
    HELEMENT he = nullptr;
    EXPECT_EQ(HTMLayoutTestFind(hwnd, selector, &he), HLDOM_OK) << selector;
    EXPECT_NE(he, nullptr) << selector;
    return he;
  }
  static HELEMENT root(HWND hwnd) {
    HELEMENT r = nullptr;
    HTMLayoutGetRootElement(hwnd, &r);
    return r;
  }
  static std::vector<HELEMENT> all(HWND hwnd, const char* selector) {
    std::vector<HELEMENT> found;
    HTMLayoutSelectElements(
        root(hwnd), selector,
        [](HELEMENT he, void* p) -> HL_BOOL { return static_cast<std::vector<HELEMENT>*>(p)->push_back(he), 0; }, &found);
    return found;
  }
  static int countOf(HWND hwnd, const char* selector) { return static_cast<int>(all(hwnd, selector).size()); }
  static std::string tooltip(HWND hwnd) {
    std::string t;
    return HTMLayoutTestTooltip(hwnd, collectA, &t) == HLDOM_OK ? t : std::string("-");
  }
  // The tooltip once `shown` holds of it (whether one shows), polled with a
  // guard of ms (scaled; a loaded machine runs the hover delay late); "-"
  // when none shows.
  static std::string tooltipOnce(HWND hwnd, bool shown, long long ms) {
    std::string t = tooltip(hwnd);
    vktest::waitUntil(
        [&] {
          runMessagesFor(10);
          t = tooltip(hwnd);
          return (t != "-") == shown;
        },
        ms);
    return t;
  }
  static std::string tooltipWithin(HWND hwnd, long long ms) { return tooltipOnce(hwnd, true, ms); }
  static std::string tooltipGoneWithin(HWND hwnd, long long ms) { return tooltipOnce(hwnd, false, ms); }
  // The pointer rests on the element's middle for `ms`; the time of the
  // move, just before it.
  static long long restOn(HWND hwnd, HELEMENT he, DWORD ms) {
    const RECT r = where(he);
    const long long movedAt = vktest::steadyMs();
    screen::sendPointer(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    runMessagesFor(ms);
    return movedAt;
  }
  static void wheel(HWND hwnd, POINT at, int notches) {
    ClientToScreen(hwnd, &at);
    for (int i = 0; i < std::abs(notches); ++i) {
      SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(notches < 0 ? -WHEEL_DELTA : WHEEL_DELTA)),
                   MAKELPARAM(at.x, at.y));
      UpdateWindow(hwnd);
      HTMLayoutTestPump(hwnd);
    }
  }

  static HWND main_;
};
HWND Screens::main_ = nullptr;

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + " ";
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && (s.front() == '\n' || s.front() == ' ')) s.erase(0, 1);
  return s;
}

// ---- the main page ------------------------------------------------------------------------------

TEST_F(Screens, MainPageShowsTheLongListAndScrollsItByWheelAndKeys) {
  loadMainPage(0, kTerminals);
  EXPECT_EQ(g_host.missing, std::vector<std::string>{});  // every image the skin and page name is there
  EXPECT_TRUE(has(g_host.behaviors, "command"));
  EXPECT_EQ(countOf(main_, "table#terminals_list tr"), kTerminals + 3);

  HELEMENT list = find(main_, "table#terminals_list"), first = find(main_, "tr[tlgID=\"00:1A:2B:00:00:01\"]");
  const RECT box = where(list), row1 = where(first);
  RECT client;
  GetClientRect(main_, &client);
  ASSERT_GT(box.bottom - box.top, 100);
  EXPECT_LE(box.bottom, client.bottom);  // the list scrolls inside its column, the page does not grow
  EXPECT_GT(row1.top, box.top);          // the header row stays above the first row
  EXPECT_LT(row1.bottom, box.bottom);

  // text painted in the rows' part of the list, on the first screenshot
  const RECT rowsArea{box.left + 2, row1.top, box.right - 20, box.bottom - 2};
  const Shot shot = screenshot(main_, "htmlayout_main");
  const int textAtStart = shot.count(rowsArea, dark);
  EXPECT_GT(textAtStart, 20 * (rowsArea.bottom - rowsArea.top) / 16) << "rows painted";

  // the wheel over the list scrolls the list, not the page
  wheel(main_, POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}, -3);
  EXPECT_EQ(where(list).top, box.top);
  EXPECT_LT(where(first).top, row1.top);
  const RECT header = where(find(main_, "table#terminals_list th"));
  EXPECT_GE(header.top, box.top);  // the fixed header row stays
  const Shot scrolled = screenshot(main_, "htmlayout_main_wheel");
  EXPECT_GT(scrolled.count(rowsArea, dark), textAtStart / 2) << "rows painted after the wheel";
  int moved = 0;
  for (int y = rowsArea.top; y < rowsArea.bottom; ++y)
    for (int x = rowsArea.left; x < rowsArea.right; ++x) moved += scrolled.at(x, y) != shot.at(x, y);
  EXPECT_GT(moved, 500) << "other rows show";

  // the last row, reached by End, is current and painted where the list shows it
  ASSERT_EQ(HTMLayoutTestClick(first), HLDOM_OK);
  ASSERT_EQ(HTMLayoutTestKey(main_, VK_END, 0), HLDOM_OK);
  HTMLayoutTestPump(main_);
  HELEMENT last = find(main_, "tr[tlgID=\"CD:CD:CD:CD:CD:CD\"]");
  EXPECT_TRUE(state(last) & STATE_CURRENT);
  const RECT lastBox = where(last);
  EXPECT_GE(lastBox.top, box.top);
  EXPECT_LE(lastBox.bottom, box.bottom);
  const Shot end = screenshot(main_, "htmlayout_main_end");
  const RECT lastInner{lastBox.left + 2, lastBox.top + 1, lastBox.right - 20, lastBox.bottom - 1};
  EXPECT_GT(end.count(lastInner, [](COLORREF c) { return c == kCurrentRow; }),
            (lastInner.right - lastInner.left) * (lastInner.bottom - lastInner.top) / 2);
  EXPECT_TRUE(has(g_host.events, "82:terminals_list:-"));  // the row click the program selects by
}

TEST_F(Screens, TheColumnMenuOpensAndItsCheckBoxesToggleAndClick) {
  loadMainPage(0, kTerminals);
  HELEMENT button = find(main_, "button#menu_terminals"), menu = find(main_, "button#menu_terminals menu");
  ASSERT_EQ(HTMLayoutTestClick(button), HLDOM_OK);
  HTMLayoutTestPump(main_);
  ASSERT_TRUE(state(menu) & STATE_POPUP) << "a .command rule leaves the menu button its menu";
  EXPECT_EQ(g_host.commands, std::vector<std::string>{"menu_terminals"});  // and the program's behavior runs too
  const RECT b = where(button), m = where(menu);
  EXPECT_GE(m.top, b.bottom - 1);
  EXPECT_LE(std::abs(m.left - b.left), 1) << "align-popup=left";
  EXPECT_GT(screenshot(main_, "htmlayout_main_menu").count(m, dark), 100) << "the menu's labels are painted";

  struct Case {
    const char* id;
    bool checkedBefore;
  };
  for (const Case& c : {Case{"showIP", false}, Case{"showNote", false}, Case{"showHost", true}, Case{"showIP", true}}) {
    SCOPED_TRACE(c.id);
    HELEMENT box = find(main_, (std::string("button#") + c.id).c_str());
    EXPECT_EQ((state(box) & STATE_CHECKED) != 0, c.checkedBefore);
    g_host.events.clear();
    ASSERT_EQ(HTMLayoutTestClick(box), HLDOM_OK);
    HTMLayoutTestPump(main_);
    ASSERT_EQ((state(box) & STATE_CHECKED) != 0, !c.checkedBefore) << "toggled";
    EXPECT_TRUE(has(g_host.events, std::string("0:") + c.id + ":" + c.id)) << "BUTTON_CLICK; seen: " << joined(g_host.events);
    EXPECT_TRUE(state(menu) & STATE_POPUP) << "the menu stays open for the next column";
  }

  // closed, the program reads the flags back and rebuilds the list with them
  ASSERT_EQ(HTMLayoutTestKey(main_, VK_ESCAPE, 0), HLDOM_OK);
  HTMLayoutTestPump(main_);
  EXPECT_FALSE(state(menu) & STATE_POPUP);
  Columns now;
  now.mac = state(find(main_, "button#showMAC")) & STATE_CHECKED;
  now.host = state(find(main_, "button#showHost")) & STATE_CHECKED;
  now.ip = state(find(main_, "button#showIP")) & STATE_CHECKED;
  now.note = state(find(main_, "button#showNote")) & STATE_CHECKED;
  EXPECT_TRUE(now.mac && !now.host && !now.ip && now.note);
  setHtml(find(main_, "table#terminals_list"), terminalRows(kTerminals, now));
  UpdateWindow(main_);
  EXPECT_EQ(countOf(main_, "table#terminals_list th"), 2);
  HELEMENT note = find(main_, "tr[tlgID=\"00:1A:2B:00:00:03\"] td#note");
  std::string text;
  HTMLayoutGetElementText(note, collectA, &text);
  EXPECT_EQ(text, "склад <3> & офис");
  const RECT n = where(note);
  EXPECT_LE(n.right, where(find(main_, "table#terminals_list")).right);
  screenshot(main_, "htmlayout_main_columns");
}

TEST_F(Screens, TooltipsOfTheMainPageAppearAfterTheHoverDelay) {
  loadMainPage(0, kTerminals);
  struct Case {
    const char* selector;
    const char* tip;
  };
  for (const Case& c : {Case{"button#menu_terminals", "Настройка колонок"},              // title
                        Case{"button#terminals img", "Настройка терминалов"},           // titleid popup
                        Case{"tr[tlgID=\"00:1A:2B:00:00:0A\"] td#mac", "Не проходит контроль версией терминала."},
                        Case{"tr[tlgID=\"00:1A:2B:00:00:0B\"] td#host", "-"}}) {
    SCOPED_TRACE(c.selector);
    restOn(main_, find(main_, "p.caption"), 50);  // somewhere without a tip first
    // The last case's tip hides on that leave (late on a loaded machine):
    // gone before the next element is hovered, or it would be read as its.
    EXPECT_EQ(tooltipGoneWithin(main_, 5000), "-") << "the last tip hides on leave";
    HELEMENT he = find(main_, c.selector);
    const long long movedAt = restOn(main_, he, 60);
    const std::string early = tooltip(main_);
    // Not before the delay (a loaded machine may have run the loop past it).
    if (vktest::steadyMs() - movedAt < kTooltipDelayMs) {
      EXPECT_EQ(early, "-") << "not before the delay";
    }
    if (std::string(c.tip) == "-") {
      // An element without a title arranges no tooltip at all: there is no
      // later event to wait for, only the delay to let pass.
      runMessagesFor(900);
      EXPECT_EQ(tooltip(main_), "-");
    } else {
      EXPECT_EQ(trimmed(tooltipWithin(main_, 5000)), c.tip);
    }
  }
  restOn(main_, find(main_, "button#terminals img"), 60);
  EXPECT_EQ(trimmed(tooltipWithin(main_, 5000)), "Настройка терминалов");
  screenshot(main_, "htmlayout_main_tooltip");
  restOn(main_, find(main_, "p.caption"), 100);
  EXPECT_EQ(tooltip(main_), "-") << "hidden on leave";
  EXPECT_FALSE(state(find(main_, "#terminals-details")) & STATE_POPUP);
}

// ---- the logs tab --------------------------------------------------------------------------------

TEST_F(Screens, TheLogViewFillsItsBoxOnTheLogsTab) {
  loadMainPage(3, 20);
  ASSERT_NE(g_host.logWindow, nullptr);
  EXPECT_TRUE(IsWindowVisible(g_host.logWindow));
  HELEMENT widget = find(main_, "widget[type=logview]");
  auto childRect = [] {
    RECT r;
    GetWindowRect(g_host.logWindow, &r);
    MapWindowPoints(nullptr, main_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const RECT child = childRect(), box = where(widget, CONTENT_BOX), cell = where(find(main_, "div[name=panel-logs] div.content"), CONTENT_BOX);
  EXPECT_EQ(std::vector<LONG>({child.left, child.top, child.right, child.bottom}),
            std::vector<LONG>({box.left, box.top, box.right, box.bottom}));
  EXPECT_EQ(std::vector<LONG>({box.left, box.top, box.right, box.bottom}),
            std::vector<LONG>({cell.left, cell.top, cell.right, cell.bottom}))
      << "100%% of its cell";
  EXPECT_GT(box.right - box.left, 300);
  EXPECT_GT(box.bottom - box.top, 150);
  const RECT panel = where(find(main_, "div[name=panel-logs]"));
  EXPECT_LE(box.bottom, panel.bottom);

  const Shot shot = screenshot(main_, "htmlayout_log");
  const int area = (box.right - box.left) * (box.bottom - box.top);
  EXPECT_GT(shot.count(box, [](COLORREF c) { return c == kLogBackground; }), area / 2) << "the child paints its box";
  EXPECT_GT(shot.count(box, dark), 200) << "its lines";
  HELEMENT bar = find(main_, "widget#log_scrollbar");
  const RECT barBox = where(bar);
  EXPECT_GT(barBox.bottom - barBox.top, 50);
  EXPECT_GT(barBox.right - barBox.left, 8);
  EXPECT_LE(barBox.right, panel.right) << "the scroll bar stays inside the panel";

  // another tab hides the child, the logs tab shows it again where it was
  ASSERT_EQ(HTMLayoutTestClick(find(main_, "div[panel=panel-text]")), HLDOM_OK);
  HTMLayoutTestPump(main_);
  EXPECT_FALSE(IsWindowVisible(g_host.logWindow));
  ASSERT_EQ(HTMLayoutTestClick(find(main_, "div[panel=panel-logs]")), HLDOM_OK);
  HTMLayoutTestPump(main_);
  EXPECT_TRUE(IsWindowVisible(g_host.logWindow));
  const RECT again = childRect();
  EXPECT_EQ(std::vector<LONG>({again.left, again.top, again.right, again.bottom}),
            std::vector<LONG>({child.left, child.top, child.right, child.bottom}));
}

// ---- the options dialog ------------------------------------------------------------------------

TEST_F(Screens, TheOptionsDialogShowsItsGridEditorAndDescription) {
  // the dialog frame: its own window owned by the main window, 800 x 600
  HWND dlg = CreateWindowExW(0, L"ScreensMain", L"Параметры конфигурационного файла all", 0x80CF0000, 50, 40, 800, 600,
                             main_, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(dlg, nullptr);
  // The whole page is the configurator's: its own skin styles it.
  struct skinOfTheConfigurator {
    skinOfTheConfigurator() { g_skin = HL_VKC_SKIN; }
    ~skinOfTheConfigurator() { g_skin = kSkin; }
  } skin;
  load(dlg, pageFrame(optionsSheets(), optionsBody()));
  setHtml(find(dlg, "table#option_editor"), optionEditorHtml("resolution", "1024x768"));
  setHtml(find(dlg, "table#option_manual"), "<tr><td>Разрешение экрана терминала: <b>ширина</b>x<b>высота</b>.</td></tr>");
  ShowWindow(dlg, SW_SHOWNORMAL);
  UpdateWindow(dlg);
  HTMLayoutTestPump(dlg);
  EXPECT_EQ(g_host.missing, std::vector<std::string>{});
  const int options = countOf(dlg, "table#terminal_options tr");
  EXPECT_GT(options, 40) << "every option of the version is a row";

  RECT client;
  GetClientRect(dlg, &client);
  const RECT grid = where(find(dlg, "table#terminal_options")), editor = where(find(dlg, "table#option_editor")),
             manual = where(find(dlg, "table#option_manual")), ok = where(find(dlg, "button#options_ok"));
  EXPECT_LE(ok.bottom, client.bottom) << "the buttons stay in the window";
  EXPECT_GT(editor.bottom - editor.top, 100);
  EXPECT_LE(std::abs((editor.bottom - editor.top) - (manual.bottom - manual.top)), 8) << "two rows of 50%";
  EXPECT_LE(editor.bottom, manual.top);
  EXPECT_GE(editor.left, grid.right) << "beside the grid";
  EXPECT_GE(manual.right, client.right - 20) << "the rest of the width";
  EXPECT_LE(manual.right, client.right) << "and no more: the description keeps its right border";
  EXPECT_GT(grid.bottom - grid.top, client.bottom * 80 / 100) << "93% of the height";

  // a row click selects the option and tells the dialog
  const std::vector<HELEMENT> rows = all(dlg, "table#terminal_options tr");
  ASSERT_EQ(rows.size(), size_t(options));
  HELEMENT row = rows[2];
  ASSERT_EQ(HTMLayoutTestClick(row), HLDOM_OK);
  HTMLayoutTestPump(dlg);
  EXPECT_TRUE(state(row) & STATE_CURRENT);
  EXPECT_TRUE(has(g_host.events, "82:terminal_options:-"));

  // the check mark's tooltip, then the screenshot with the tip shown
  restOn(dlg, find(dlg, "td.checked"), 100);
  EXPECT_EQ(trimmed(tooltipWithin(dlg, 5000)), "Параметр определен в списке параметров");
  const Shot shot = screenshot(dlg, "htmlayout_options");
  EXPECT_GT(shot.count(grid, [](COLORREF c) { return c == kSetOption; }), 10)
      << "the set option in view (keyboard) is marked";
  EXPECT_GT(shot.count(where(row), [](COLORREF c) { return c == kChosenOption; }), 100);
  EXPECT_GT(shot.count(manual, dark), 50) << "the description";
  DestroyWindow(dlg);
}

}  // namespace
