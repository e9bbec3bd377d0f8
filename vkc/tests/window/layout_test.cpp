// The main window's layout as a person sees it, read back from the screen:
// at its default size (800 x 550) and at 1280 x 1024 with fifty terminals,
// long host names and comments and every list column, each tab in turn.
// The controls lie inside the window, none over another, and no text is
// cut where the window has room; a list or a view that scrolls may cut its
// rows at its edge.  The terminals list keeps its columns to a bounded
// width (a long name ends in an ellipsis, its cell's title holds it whole)
// and scrolls sideways instead of pushing the tabs out of the window; it
// fills the left column's height.  Every tool page fits the tool area at
// both sizes (a long page scrolls down, never sideways).  The DHCP tab's
// value stops before the source column, a comment field shows the start of
// its text, and the empty log's scroll bar has no thumb.  The run leaves
// its screenshots beside the test (layout_*.png).
#include "vkc/tests/window/main_fixture.h"
#include "vkc/panels/panels.h"
#include "vkc/tools/tools.h"

#include <cstdio>
#include <cstring>

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

// Each tab with the controls a person looks at on it.  The lists, views
// and edits scroll: their rows (an edit's text) may be cut at their edges.
struct tabControls {
  const char* tab;  // its caption in the strip
  std::vector<std::string> controls, lists;
};

const std::vector<std::string> kLeftColumn = {
    "button#terminals",    "button#tools",       "button#menu_terminals", "button#add_terminal",
    "button#find_terminal", "button#copyto_terminal", "button#remove_terminal", "button#hide_terminal"};
const std::vector<std::string> kTabStrip = {"div.strip div[panel=panel-templates]", "div.strip div[panel=panel-text]",
                                            "div.strip div[panel=panel-dhcp]", "div.strip div[panel=panel-logs]",
                                            "select#options_version"};

const tabControls kTabs[] = {
    {"panel-templates",
     {"ul#thebar p.caption", "div#trash", "div.terminalfill.bottom p.caption", "button#add_screen",
      "button#save_config", "button#restore_config"},
     {"widget#terminals_templates_options", "ul#templates_list", "ul#templates", "div#screens", "ul#connections"}},
    {"panel-text",
     {"button#test_textconfig", "button#save_textconfig", "button#restore_textconfig"},
     {"plaintext#textConfig"}},
    {"panel-dhcp",
     {"button#terminals_dhcp_new", "button#terminals_dhcp_remove", "button#terminals_dhcp_save",
      "button#terminals_dhcp_restore", "i#terminal_ip", "button#dhcp_interfaces", "button#dhcp_ranges",
      "button#dhcp_ip", "button#dhcp_default"},
     {"widget#terminals_DHCP", "input#terminal_host", "input#terminal_comment"}},
    {"panel-logs",
     {"button#terminals_logStart", "button#terminals_logSave", "button#terminals_logClear", "widget#log_scrollbar",
      "button#terminals_logEnd", "button#reboot_terminal", "button#shutdown_terminal", "button#WOL",
      "input#WOL_port"},
     {"widget[type=logview]"}},
};

const char kLongHost[] = "accounting-floor2-window-seat07";  // 31 characters, as long as a host name goes
const char16_t kLongComment[] = u"Бухгалтерия, второй этаж, у окна: терминал главного бухгалтера";

dhcpOptionValue stringOption(uint32_t code, const std::string& text) {
  dhcpOptionValue r{};
  r.code = code;
  r.type = DHCP_TYPE_STRING;
  std::memcpy(r.value, text.c_str(), text.size() + 1);
  r.length = static_cast<uint32_t>(text.size() + 1);
  return r;
}

RECT boxOf(const char* selector, uint32_t area = BORDER_BOX) {
  RECT r{};
  HTMLayoutGetElementLocation(pageElement(selector), reinterpret_cast<HL_RECT*>(&r), area | VIEW_RELATIVE);
  return r;
}

// The width of a text in the pages' font (12 px Tahoma).
int textWidth(const std::u16string& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return size.cx;
}

int32_t cutOf(const char* selector) {
  int32_t px = -1;
  HTMLayoutTestTextClipped(pageElement(selector), &px);
  return px;
}

class MainLayout : public MainWindow {
 protected:
  void TearDown() override {
    dhcpDefaultOptions.clear();
    MainWindow::TearDown();
  }

  void openAt(int width, int height) {
    clearTerminalList();
    loadTerminals();
    ASSERT_TRUE(InitInstance(SW_SHOW, 0, 0, width, height));
    pump();
  }

  // Fifty terminals, every fifth with a long host name and a long comment.
  void fiftyTerminals() {
    for (int i = 0; i < 50; ++i) {
      char mac[18], ip[16], host[32];
      std::snprintf(mac, sizeof mac, "00:1A:2B:3C:4E:%02X", i);
      std::snprintf(ip, sizeof ip, "10.0.1.%d", i + 10);
      std::snprintf(host, sizeof host, "desk-%02d", i);
      terminal(mac, ip, i % 5 == 0 ? kLongHost : host, i == 0 ? golden("config.vkc") : "");
    }
  }
  void longComments() {
    int i = 0;
    for (terminalRecord* r : terminalList)
      if (!isPseudoTerminal(r->info.mac) && i++ % 5 == 0) {
        setTerminalComment(r, kLongComment);
        ASSERT_TRUE(writeTerminalComment(r));
      }
  }

  screen::Image shot(const std::string& name) {
    pump();
    RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump();
    const screen::Image image = screen::capture(g_mainWindow);
    EXPECT_TRUE(screen::save(image, "layout_" + name)) << name;
    return image;
  }

  // The faults of the page as shown: the controls and the lists together
  // (none over another, all inside the window), the lists' rows cut at
  // their edges allowed.
  std::string faults(const screen::Image& image, const std::vector<std::string>& controls,
                     const std::vector<std::string>& lists) {
    std::vector<std::string> all = controls;
    all.insert(all.end(), lists.begin(), lists.end());
    return screen::faultText(screen::geometryFaults(g_mainWindow, image, all, {.scrolling = lists}));
  }

  // Every tab of the current terminal shown in turn, checked with the left
  // column and the strip.
  void checkEveryTab(const std::string& size) {
    for (const tabControls& t : kTabs) {
      SCOPED_TRACE(t.tab);
      click((std::string("div.strip div[panel=") + t.tab + "]").c_str());
      std::vector<std::string> controls = kLeftColumn;
      controls.insert(controls.end(), kTabStrip.begin(), kTabStrip.end());
      controls.insert(controls.end(), t.controls.begin(), t.controls.end());
      std::vector<std::string> lists = t.lists;
      lists.push_back("table#terminals_list");
      const screen::Image image = shot(size + "_" + t.tab);
      EXPECT_EQ(faults(image, controls, lists), "");
    }
    click("div.strip div[panel=panel-templates]");
  }

  // The list fills the left column: no more than the commands' own margin
  // is left empty below the last command.
  void checkListFillsTheColumn() {
    const RECT column = boxOf("body > table > tr > td:first-child", CONTENT_BOX);
    const RECT last = boxOf("button#hide_terminal");
    EXPECT_LE(column.bottom - last.bottom, 4) << "empty space below the list's commands";
    EXPECT_GT(column.bottom - last.bottom, -1);
  }
};

// ---- the default size ------------------------------------------------------------------------------

TEST_F(MainLayout, TheDefaultSizeShowsEveryTabWhole) {
  terminal(kA, "10.0.0.5", "alpha", golden("config.vkc"));
  terminal(kB, "10.0.0.6", "beta");
  terminal(kC, "10.0.0.7", "gamma", golden("config.vkc"));
  openAt(800, 550);
  selectRow(kA);
  ASSERT_EQ(g_currentTerminal, record(kA));
  checkEveryTab("800");
  // The templates bar keeps its right border inside the window, and the
  // trash its whole text.
  RECT client{};
  GetClientRect(g_mainWindow, &client);
  EXPECT_LE(boxOf("ul#thebar").right, client.right);
  EXPECT_EQ(cutOf("div#trash"), 0);
  checkListFillsTheColumn();
  // Short names are whole in their cells.
  for (const char* mac : {kA, kB, kC}) {
    SCOPED_TRACE(mac);
    const std::string cell = std::string("table#terminals_list tr[tlgID=\"") + mac + "\"] td#host";
    EXPECT_EQ(cutOf(cell.c_str()), 0);
    EXPECT_EQ(attributeIn(g_mainWindow, cell.c_str(), "title"), record(mac)->info.host);
  }
  // A name that a log line brings is its cell's text and title.
  std::strcpy(record(kB)->info.host, kLongHost);
  updateTerminalRow(record(kB));
  const std::string cellB = std::string("table#terminals_list tr[tlgID=\"") + kB + "\"] td#host";
  EXPECT_EQ(textOf(cellB.c_str()), kLongHost);
  EXPECT_EQ(attributeIn(g_mainWindow, cellB.c_str(), "title"), kLongHost);
  EXPECT_LE(boxOf(cellB.c_str(), CONTENT_BOX).right - boxOf(cellB.c_str(), CONTENT_BOX).left, 150);
}

TEST_F(MainLayout, LongNamesAndEveryColumnKeepTheTabsInTheWindow) {
  const struct {
    const char* name;
    int width, height;
  } sizes[] = {{"800", 800, 550}, {"1280", 1280, 1024}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    folders.reset();
    folders.emplace();
    fiftyTerminals();
    showMAC = showHost = showIP = showNote = true;
    openAt(size.width, size.height);
    longComments();
    refreshTerminalsList();
    const char* first = "00:1A:2B:3C:4E:00";
    selectRow(first);
    ASSERT_EQ(g_currentTerminal, record(first));
    fillTerminalDHCPPanel();  // the tab shows the comment given after the window opened

    // The left column keeps its quarter of the window.
    RECT client{};
    GetClientRect(g_mainWindow, &client);
    const RECT left = boxOf("body > table > tr > td:first-child");
    EXPECT_LE(left.right - left.left, client.right / 4 + 2);
    checkEveryTab(std::string(size.name) + "_columns");
    checkListFillsTheColumn();

    // The long cells stay within their bounded columns, hold their whole
    // text in their titles, and the list scrolls sideways to its last
    // column.
    const std::string row = std::string("table#terminals_list tr[tlgID=\"") + first + "\"] ";
    const struct {
      const char* cell;
      std::u16string text;
    } longCells[] = {{"td#host", htmlayout::utf16(kLongHost)}, {"td#note", kLongComment}};
    for (const auto& c : longCells) {
      SCOPED_TRACE(c.cell);
      const RECT r = boxOf((row + c.cell).c_str(), CONTENT_BOX);
      EXPECT_LE(r.right - r.left, 150) << "a bounded column";
      EXPECT_GT(textWidth(c.text), r.right - r.left) << "the text is longer than its cell";
      EXPECT_EQ(attributeIn(g_mainWindow, (row + c.cell).c_str(), "title"), htmlayout::utf8(c.text))
          << "the tooltip holds the whole text";
    }
    const RECT list = boxOf("table#terminals_list", PADDING_BOX);
    HELEMENT note = pageElement((row + "td#note").c_str());
    EXPECT_GT(boxOf((row + "td#note").c_str()).right, list.right) << "the columns are wider than the list";
    HTMLayoutScrollToView(note, 0);
    pump();
    const RECT shown = boxOf((row + "td#note").c_str());
    EXPECT_LE(shown.right, list.right) << "the list scrolled sideways to its last column";
    EXPECT_GE(shown.left, list.left);
    EXPECT_EQ(boxOf("table#terminals_list th:last-child").left, shown.left) << "its header follows";
    shot(std::string(size.name) + "_scrolled");
    closeWindow();
  }
}

// ---- the tool pages ---------------------------------------------------------------------------------

// Every tool page at both sizes, the service pages with all their commands
// (a user who may control services, the service running): the tools column
// and the page's controls inside the window, none over another, their texts
// whole.  The page's lists and views may cut their rows.  A page taller
// than the tool area scrolls it: its controls are checked as they come into
// view, down the page, each where it shows whole.
TEST_F(MainLayout, EveryToolPageFitsAtBothSizes) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  terminals.put(macFolder(kB).c_str(), "hidden", "1");
  struct restore {
    serviceControl saved = g_serviceControl;
    ~restore() { g_serviceControl = saved; }
  } keep;
  g_serviceControl = {[] { return true; },
                      [](const char*, bool& stopped, bool& running) {
                        stopped = false;
                        running = true;
                      },
                      [] {}};
  const struct {
    const char* name;
    int width, height;
  } sizes[] = {{"800", 800, 550}, {"1280", 1280, 1024}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.name);
    openAt(size.width, size.height);
    click("button#tools");
    ASSERT_EQ(g_toolsMode, 1);
    for (int tool = 0; tool < kToolCount; ++tool) {
      SCOPED_TRACE(kTools[tool].id);
      click((std::string("table#utility_list tr#") + kTools[tool].id).c_str());
      ASSERT_EQ(g_currentTool, tool);
      // The page's controls, each named by a mark of its own.
      struct control {
        std::string selector;
        bool scrolls;
      };
      std::vector<control> unchecked;
      htmlayout::dom::element fill = mainElement("div#utility_fill");
      ASSERT_TRUE(fill);
      for (const char* kind : {"div.utility_header", "button", "input", "select", "widget", "textarea"})
        for (htmlayout::dom::element& e : fill.find_all(kind)) {
          RECT at{};
          HTMLayoutGetElementLocation(e, reinterpret_cast<HL_RECT*>(&at), BORDER_BOX | VIEW_RELATIVE);
          if (at.right <= at.left || at.bottom <= at.top) continue;  // not shown (a hidden part of the page)
          const std::string id = e.attribute("id");
          const std::string mark = std::string(kind) + "#" + (id.empty() ? std::to_string(unchecked.size()) : id);
          e.set_attribute("layoutcheck", std::string_view(mark));
          unchecked.push_back({"[layoutcheck=\"" + mark + "\"]", kind == std::string("widget") ||
                                                                      kind == std::string("textarea")});
        }
      for (int view = 0; !unchecked.empty(); ++view) {
        SCOPED_TRACE(view);
        HTMLayoutScrollToView(pageElement(unchecked.front().selector.c_str()), 0);
        const RECT area = boxOf("div#utility_fill", PADDING_BOX);
        std::vector<std::string> controls = {"button#terminals", "button#tools", "table#utility_list"};
        std::vector<std::string> lists = {"table#utility_list"};
        std::vector<control> later;
        for (const control& c : unchecked) {
          const RECT r = boxOf(c.selector.c_str());
          const bool whole = r.top >= area.top && r.bottom <= area.bottom;
          if (!whole && c.selector != unchecked.front().selector) {
            later.push_back(c);
            continue;
          }
          controls.push_back(c.selector);
          if (c.scrolls) lists.push_back(c.selector);
        }
        const screen::Image image = shot(std::string(size.name) + "_tool_" + kTools[tool].id);
        EXPECT_EQ(faults(image, controls, lists), "");
        unchecked = later;
      }
    }
    closeWindow();
  }
}

// ---- the DHCP tab ------------------------------------------------------------------------------------

TEST_F(MainLayout, TheDHCPValueStopsBeforeItsSourceAndTheCommentShowsItsStart) {
  terminal(kA, "10.0.0.5", "alpha", golden("config.vkc"));
  // Option 18's verifier: 32 characters, from the defaults.
  const std::string verifier = "0123456789abcdef0123456789abcdef";
  dhcpDefaultOptions = {stringOption(18, verifier)};
  openAt(800, 550);
  selectRow(kA);
  click("div.strip div[panel=panel-dhcp]");
  const std::string row = "widget#terminals_DHCP option[num=\"18\"] div.div_h > ";
  ASSERT_NE(pageElement((row + "div:first-child").c_str()), nullptr) << dump();
  const RECT name = boxOf((row + "div:first-child").c_str());
  const RECT value = boxOf((row + "div:first-child + div").c_str());
  const RECT source = boxOf((row + "div.source").c_str());
  EXPECT_LE(name.right, value.left);
  EXPECT_LE(value.right + 4, source.left) << "a gap between the value and its source";
  EXPECT_EQ(cutOf((row + "div.source").c_str()), 0) << "the source is whole";
  EXPECT_EQ(cutOf((row + "div:first-child").c_str()), 0) << "the name is whole";
  EXPECT_EQ(attributeIn(g_mainWindow, (row + "div:first-child + div").c_str(), "title"), verifier)
      << "the value's tooltip holds it whole";
  shot("800_dhcp_value");

  // A long comment shows its start, as the start alone does.
  setTerminalComment(record(kA), kLongComment);
  ASSERT_TRUE(writeTerminalComment(record(kA)));
  fillTerminalDHCPPanel();
  const RECT field = boxOf("input#terminal_comment", CONTENT_BOX);
  auto head = [&](const screen::Image& s) {
    std::vector<COLORREF> px;
    for (int y = field.top; y < field.bottom; ++y)
      for (int x = field.left; x < field.left + 40; ++x) px.push_back(s.at(x, y));
    return px;
  };
  const std::vector<COLORREF> whole = head(shot("800_dhcp_comment"));
  ASSERT_GT(cutOf("input#terminal_comment"), 0) << "the comment is longer than its field";
  htmlayout::dom::element(pageElement("input#terminal_comment")).set_value(std::u16string(kLongComment).substr(0, 10));
  pump();
  EXPECT_TRUE(head(shot("800_dhcp_comment_start")) == whole) << "the field shows the comment's start";
  clearChangeFlags();
}

// ---- the logs tab ------------------------------------------------------------------------------------

TEST_F(MainLayout, TheEmptyLogsScrollBarHasNoThumb) {
  terminal(kA, "10.0.0.5", "alpha", golden("config.vkc"));
  openAt(800, 550);
  selectRow(kA);
  click("div.strip div[panel=panel-logs]");
  const screen::Image image = shot("800_empty_log");
  const RECT bar = boxOf("widget#log_scrollbar", CONTENT_BOX);
  ASSERT_GT(bar.bottom - bar.top, 64);
  const RECT track{bar.left, bar.top + 16, bar.right, bar.bottom - 16};
  EXPECT_EQ(image.count(track, [](COLORREF c) { return c == RGB(0xc1, 0xc1, 0xc1); }), 0)
      << "nothing to scroll: no thumb";
}

}  // namespace
