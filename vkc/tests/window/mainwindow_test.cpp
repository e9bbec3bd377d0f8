// The configurator's main window: start-up and placement, the terminals list,
// the save question, the text tab, live changes, the list's dialogs (once with the
// system's own boxes) and how they look, routing.
#include "vkc/tests/window/main_fixture.h"
#include "vkc/panels/panels.h"
#include "vkc/dialogs/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <set>

#include "htmlayout/tests/screen_shot.h"
#include "mailslot.h"
#include "vkc/links/singleInstance.h"
#include "vkc/tests/support/screen_geometry.h"
#include "test_time.h"

namespace {

// ---- Start-up and the window ----------------------------------------------------------------

void putPlacement(const std::vector<std::pair<const char*, DWORD>>& values) {
  // ASSERT_EQ in a void helper returns from the helper only. If the key cannot be created, the
  // failure is recorded and the test that called it runs on without the values.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, g_placementKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The values go in as plain DWORDs, so a negative coordinate keeps its bit pattern: -32000 is
  // stored as 0xFFFF8300 and has to come back as a signed number.
  for (const auto& [name, value] : values)
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Each row puts a saved placement in the registry, reads it with readWindowPlacement, opens the
// window with the result and measures the real window. The rows fix the rules: no saved placement
// or one off the monitor gives the default, a size that is too small is raised to 750 x 550, and
// an overhang of up to 10 pixels is accepted.
TEST_F(MainWindow, PlacementKeepsTheWindowOnItsMonitor) {
  MONITORINFO info{};
  // GetMonitorInfoW fails unless cbSize is set before the call.
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  const RECT m = info.rcMonitor;
  // The limit is taken from the monitor the test runs on, so the rows hold at any resolution. With
  // right = 1920, "10 px over" is 1130 + 800 = 1930 and is kept, while "11 px over" is 1131 + 800
  // = 1931 and falls back to the default.
  const DWORD right = static_cast<DWORD>(m.right);
  struct row {
    const char* name;
    std::vector<std::pair<const char*, DWORD>> values;
    // When this is set, x and y of the row are not compared, only w and h.
    bool atDefault;  // CW_USEDEFAULT position, 800 x 550
    int x, y, w, h;
  } rows[] = {
      {"no key", {}, true, 0, 0, 800, 550},
      {"640 x 480", {{"posX", 100}, {"posY", 100}, {"width", 640}, {"height", 480}}, false, 100, 100, 750, 550},
      {"minimised", {{"posX", static_cast<DWORD>(-32000)}, {"posY", static_cast<DWORD>(-32000)}, {"width", 160}, {"height", 28}},
       true, 0, 0, 800, 550},
      {"10 px over", {{"posX", right - 790}, {"posY", 50}, {"width", 800}, {"height", 600}}, false,
       static_cast<int>(right) - 790, 50, 800, 600},
      {"11 px over", {{"posX", right - 789}, {"posY", 50}, {"width", 800}, {"height", 600}}, true, 0, 0, 800, 550},
      {"posX only", {{"posX", 40}}, false, 40, 0, 750, 550},
  };
  // The rows go through g_placementKey and would not notice a changed path, so the path itself is
  // pinned here as a literal.
  EXPECT_EQ(g_productionPlacementKey, L"Software\\Velkor\\VKCenter");
  for (const row& r : rows) {
    // The key goes before each row. Otherwise "posX only" would still find the posY, width and
    // height of the row before it, and "no key" would not be a first start.
    RegDeleteTreeW(HKEY_CURRENT_USER, g_placementKey);
    if (!r.values.empty()) putPlacement(r.values);
    windowPlacement p;
    // A missing key is no failure: the "no key" row also needs true here, with the defaults filled
    // in.
    ASSERT_TRUE(readWindowPlacement(p)) << r.name;
    // CW_USEDEFAULT as x leaves the position of an overlapped window to Windows, so there is no
    // fixed y to expect and only posX is compared.
    if (r.atDefault) {
      EXPECT_EQ(p.posX, static_cast<int>(CW_USEDEFAULT)) << r.name;
    } else {
      EXPECT_EQ(p.posX, r.x) << r.name;
      EXPECT_EQ(p.posY, r.y) << r.name;
    }
    ASSERT_TRUE(InitInstance(SW_SHOWNORMAL, p.posX, p.posY, p.width, p.height)) << r.name;
    RECT got{};
    // The size is read from the window itself, so the check covers what InitInstance did with the
    // numbers and not only what was read from the registry.
    GetWindowRect(g_mainWindow, &got);
    EXPECT_EQ(got.right - got.left, r.w) << r.name;
    EXPECT_EQ(got.bottom - got.top, r.h) << r.name;
    if (!r.atDefault) {
      EXPECT_EQ(got.left, r.x) << r.name;
      EXPECT_EQ(got.top, r.y) << r.name;
    }
    // The next row opens a window of its own. Whatever this one saves under the key as it closes
    // is removed by the RegDeleteTreeW at the top of the loop.
    closeWindow();
  }
}

// The same window is closed twice. The first close meets an unsaved change and is answered Cancel,
// so window and registry must stay as they were; the second has nothing to ask, destroys the
// window and writes the placement.
TEST_F(MainWindow, CloseSavesPlacementAndColumnsUnlessCancelled) {
  terminal(kA, "10.0.0.5", "alpha", golden("config.vkc"));
  openWindow();
  selectRow(kA);
  // The column flag is switched on so that it can be told apart later, when it is read back with
  // the placement.
  showIP = true;
  // Setting the flag by hand is enough to make the close ask; no real edit is needed.
  g_configChanged = true;
  g_answers = {IDCANCEL};
  SendMessageW(g_mainWindow, WM_CLOSE, 0, 0);
  pump();
  ASSERT_TRUE(IsWindow(g_mainWindow)) << "Cancel keeps the window";
  HKEY key;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, g_placementKey, 0, KEY_READ, &key), ERROR_SUCCESS)
      << "nothing is written when the close was cancelled";

  // With the flags cleared the second close asks no question, so no answer is queued for it.
  clearChangeFlags();
  RECT r{};
  // The rectangle has to be taken while the window still exists; it is what the saved placement is
  // compared with.
  GetWindowRect(g_mainWindow, &r);
  // A copy of the handle is kept, so IsWindow asks about the window that was closed whatever
  // becomes of g_mainWindow.
  HWND window = g_mainWindow;
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  // The window is gone without closeWindow, so the global is emptied by hand and nothing later
  // uses the dead handle.
  g_mainWindow = nullptr;
  pump();
  windowPlacement p;
  // Set to false first, so that a true afterwards can only have come from readWindowPlacement.
  showIP = false;
  ASSERT_TRUE(readWindowPlacement(p));
  EXPECT_EQ(p.posX, r.left);
  EXPECT_EQ(p.width, r.right - r.left);
  EXPECT_TRUE(showIP) << "the column flags are kept with the placement";
}

// ---- The terminals list ----------------------------------------------------------------------

TEST_F(MainWindow, RowsShowDataAsTextNeverAsMarkup) {
  // The text holds a tag, an ampersand and both kinds of quote. If a cell were put together as
  // markup, the tag would become an img element and the rest would read back changed.
  const char hostile[] = "<img src=\"a.htm\">&\"'";
  terminal(kA, "10.0.0.5", hostile);
  terminal(kB, "10.0.0.6", "hidden-one");
  // The "hidden" entry is empty: that it is there hides the terminal, not what it holds. It is put
  // before openWindow so that the list is first drawn with it.
  terminals.put(macFolder(kB).c_str(), "hidden", "");
  terminal(kC, "", "no-address");
  showIP = showNote = true;
  openWindow();
  // The note is set in the record, not in the store, and the list is refreshed from memory. The
  // text is plain ASCII, so widening each byte gives the right UTF-16 unit.
  record(kA)->comment[0] = 0;
  for (size_t i = 0; i < sizeof hostile - 1; ++i) record(kA)->comment[i] = static_cast<unsigned char>(hostile[i]);
  refreshTerminalsList();
  pump();

  const std::vector<std::string> ids = rowIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string(kB)), 0) << "hidden terminals get no row";
  EXPECT_NE(std::find(ids.begin(), ids.end(), std::string(kC)), ids.end());
  // The boot media's rows are among these ids, so they too have to stand in MAC order and not in a
  // block of their own.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  const std::string rowA = std::string("table#terminals_list tr[tlgID=\"") + kA + "\"] ";
  EXPECT_EQ(textOf((rowA + "td#host").c_str()), hostile);
  EXPECT_EQ(textOf((rowA + "td#note").c_str()), hostile);
  EXPECT_EQ(pageElement("table#terminals_list img"), nullptr) << dump();
  // A terminal stored without an address still gets a row, and its cell shows the zero address
  // instead of staying empty.
  EXPECT_EQ(textOf((std::string("table#terminals_list tr[tlgID=\"") + kC + "\"] td#ip").c_str()), "0.0.0.0");
  // The boot media stand beside the terminals, always at version 5.0.7.
  EXPECT_EQ(textOf("table#terminals_list tr[tlgID=\"CD:CD:CD:CD:CD:CD\"] td#mac"), "Загрузочный CD");
  EXPECT_NE(pageElement("table#terminals_list tr[tlgID=\"BB:BB:BB:BB:BB:BB\"][tmplt]"), nullptr);
  EXPECT_TRUE(g_shellOpened.empty()) << "a name in a row opens nothing";
  EXPECT_EQ(boxTexts(), "");

  // A log line rewrites the cells as text; a typed host name stays unsaved.
  std::strcpy(record(kA)->info.host, "<b>x</b>");
  // This stands for a host name being typed in the DHCP tab while the log line arrives. Redrawing
  // the row must not count as saving it.
  g_hostChanged = true;
  updateTerminalRow(record(kA));
  EXPECT_EQ(textOf((rowA + "td#host").c_str()), "<b>x</b>");
  EXPECT_TRUE(g_hostChanged);
}

// The tabs, dialogs and tools call into the window through the hooks of
// mainState.h, which the window binds as it is created: each call draws the
// list from the records as the window's own function does.
TEST_F(MainWindow, ThePagesCallsIntoTheWindowDrawTheList) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  openWindow();
  selectRow(kA);
  // Two of the hooks below take no argument and draw the row of g_currentTerminal, so kA has to be
  // current. The whole-list hook is tried on kB to show that it reaches a row that is not current.
  ASSERT_EQ(g_currentTerminal, record(kA));
  const struct row {
    const char* name;
    void (*call)();
    const char* mac;  // the terminal renamed in memory before the call
  } rows[] = {
      {"the whole list", mainRefreshTerminalsList, kB},
      {"the current row", mainUpdateCurrentTerminalRow, kA},
      {"the current host cell", mainUpdateHostCell, kA},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row's name doubles as the new host name, so the text differs from call to call and a
    // cell left over from an earlier call cannot pass.
    std::strcpy(record(r.mac)->info.host, r.name);
    r.call();
    EXPECT_EQ(textOf((std::string("table#terminals_list tr[tlgID=\"") + r.mac + "\"] td#host").c_str()), r.name);
  }

  // The current terminal's row selected: its row is the list's current one.
  g_currentTerminal = record(kB);
  // g_currentTerminal was changed directly, so the list still has kA's row as current until this
  // call moves it. Moving it must not set g_currentTerminal to something else in turn, which the
  // last check covers.
  mainSelectTerminalRow();
  pump();
  htmlayout::dom::element current;
  ASSERT_TRUE(selGridCurrentRow(pageElement("table#terminals_list"), current));
  EXPECT_EQ(current.attribute("tlgID"), kB);
  EXPECT_EQ(g_currentTerminal, record(kB));
}

// Every change of the list is made row by row in place; the list it leaves
// must be the one a page built afresh from the same store shows: the same
// rows in the same order, each written alike, the same row current.  A row
// that stays is the same element after the change (the list was not drawn
// anew, which would show the same rows too).
TEST_F(MainWindow, EachChangeOfTheListLeavesWhatAFreshPageShows) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  terminal(kC, "10.0.0.7", "gamma");
  terminal("00:1A:2B:3C:4D:04", "10.0.0.8", "delta");
  // A template of the test's own that fits the version, held by one terminal.
  GUITemplatesFile* held = findTemplateFile("listcase");
  // A template already registered under this name is used again, so running the test twice in one
  // process does not add a second one.
  if (!held) {
    held = new GUITemplatesFile("listcase");
    addTemplateFile(held);
  }
  stroka_base<unsigned short> level;
  level = reinterpret_cast<const unsigned short*>(u"50");
  // 50 is a value the version accepts. The last change replaces it with "loud", which the version
  // refuses, and that must alter the row of the terminal holding the template.
  ASSERT_TRUE(held->options.setOption("sound_level", level));
  // The configuration only names the template, so the template has to be registered before the
  // window loads the terminals; the last change looks for this very object in config.templates.
  terminal("00:1A:2B:3C:4D:05", "10.0.0.9", "epsilon", u16(u"template listcase\r\n"));
  showIP = showNote = true;
  openWindow();
  // The rows as the page holds them (each row's markup), and the current one.
  auto shownList = [] {
    // Each child of the table, header included, gives its full markup, so a difference in any
    // cell, attribute or mark shows. The current row is added as an entry of its own, which makes
    // a lost or moved selection a difference too.
    std::vector<std::string> rows;
    htmlayout::dom::element table = mainElement("table#terminals_list");
    for (uint32_t i = 0; table && i < table.children_count(); ++i) rows.push_back(table.child(i).html(true));
    htmlayout::dom::element current;
    if (table && selGridCurrentRow(table, current)) rows.push_back("current " + current.attribute("tlgID"));
    return rows;
  };
  // The rows' elements by their terminal's MAC (the header row's is ""),
  // each held, so that no element made later takes the address of one that
  // went.
  auto rowElements = [] {
    std::map<std::string, htmlayout::dom::element> rows;
    htmlayout::dom::element table = mainElement("table#terminals_list");
    for (uint32_t i = 0; table && i < table.children_count(); ++i) rows[table.child(i).attribute("tlgID")] = table.child(i);
    return rows;
  };
  // The same store read again and the page built anew, the same terminal current.
  auto freshList = [&] {
    // The current terminal is remembered by its MAC, because clearTerminalList does away with the
    // records and a kept pointer would dangle. It is looked up again among the newly loaded ones.
    const std::string current = g_currentTerminal ? macString(g_currentTerminal->info.mac, ':') : "";
    // Emptied before the records go, so that nothing reached while loading can follow the old
    // pointer.
    g_currentTerminal = nullptr;
    clearTerminalList();
    loadTerminals();
    if (!current.empty()) g_currentTerminal = record(current.c_str());
    buildMainPage();
    pump();
    return shownList();
  };
  // The changes run in this order on one store and build on each other: kB is hidden first and
  // brought back later, and the refused configuration saved on one terminal is the one then copied
  // onto kA. Moving or dropping one can break those after it.
  const struct change {
    const char* what;
    // The functions look their records up by MAC when they run. A terminalRecord pointer taken
    // earlier would be stale, since freshList reloads the records after each change.
    std::function<void()> make;
  } changes[] = {
      {"a terminal hidden",
       [&] {
         selectRow(kB);
         click("button#hide_terminal");
       }},
      {"a terminal removed",
       [&] {
         selectRow(kC);
         // Removing asks first; the answer has to be queued before the click, because the question
         // comes up inside it.
         g_answers = {IDYES};
         click("button#remove_terminal");
       }},
      {"a terminal added through the dialog",
       [&] {
         // The step is handed over before the click, because the dialog runs inside the click:
         // click returns only when the dialog has closed.
         runSteps(L"VKCenterAddTerminal",
                  {{"add",
                    {"input#MACValue", "input#IPValue", "input#hostValue", "input#commentValue", "button#addTerminal_ok"},
                    [&] {
                      HWND d = dialogWindow(L"VKCenterAddTerminal");
                      typeInto(d, "input#MACValue", "00:1A:2B:3C:4D:03");
                      typeInto(d, "input#IPValue", "10.0.0.17");
                      typeInto(d, "input#hostValue", "newone");
                      // The comment holds angle brackets, so the row added in place and the row of
                      // a fresh page must both write them as text to match.
                      typeInto(d, "input#commentValue", "desk <4>");
                      g_answers = {IDYES};
                      HTMLayoutTestClick(inDialog(d, "button#addTerminal_ok"));
                    }}});
         click("button#add_terminal");
       }},
      {"a terminal's configuration refused by its version, saved from the text tab",
       [&] {
         selectRow("00:1A:2B:3C:4D:04");
         click("div.strip div[panel=panel-text]");
         HELEMENT text = pageElement("plaintext#textConfig");
         // set_value empties the editor from the program; the typing after it goes through the
         // editor's input, as a user's keys do, and so counts as an edit to be saved.
         htmlayout::dom::element(text).set_value(u"");
         HTMLayoutTestType(text, "mystery=1\n");
         click("button#save_textconfig");
       }},
      {"that refused configuration copied onto another terminal",
       [&] {
         const std::string rowA = std::string("table#copyto_list tr[tlgID=\"") + kA + "\"]";
         // The row is pressed before OK because the dialog opens with a choice of its own, and
         // that need not be kA.
         runSteps(L"VKIP", {{"copy onto A", {rowA, "button#copyto_ok"}, [&] {
                               HWND d = dialogWindow(L"VKIP");
                               HTMLayoutTestClick(inDialog(d, rowA.c_str()));
                               HTMLayoutTestClick(inDialog(d, "button#copyto_ok"));
                             }}});
         click("button#copyto_terminal");
       }},
      {"another terminal's name and address changed in the store",
       [&] {
         terminalRecord* r = record(kA);
         std::strcpy(r->info.host, "alpha-2");
         // Name and address are changed both in the record and in the store. The refresh in place
         // draws from the record and the fresh page from the store, so changing only one would
         // make the two lists differ for no fault of the list.
         ASSERT_TRUE(parseIPv4W(wide("10.0.0.11"), &r->info.ip));
         terminals.put(macFolder(kA).c_str(), "host", "alpha-2");
         terminals.put(macFolder(kA).c_str(), "ip", "10.0.0.11");
         mainRefreshTerminalsList();
         mainSelectTerminalRow();
       }},
      {"a hidden terminal brought back",
       [&] {
         // setHidden has to change the store as well as the record, or the page built from the
         // store would still leave the row out.
         ASSERT_TRUE(record(kB)->setHidden(false));
         mainRefreshTerminalsList();
         mainSelectTerminalRow();
       }},
      {"a template given a value its version refuses: the rows of the terminals holding it",
       [&] {
         stroka_base<unsigned short> loud;
         loud = reinterpret_cast<const unsigned short*>(u"loud");
         ASSERT_TRUE(held->options.setOption("sound_level", loud));
         // No terminal was edited here, only the template they share, so the rows to redraw are
         // found by asking each record whether its configuration holds that template object.
         mainRefreshTerminalRowsWhere([held](const terminalRecord* r) {
           return std::find(r->config.templates.begin(), r->config.templates.end(), held) != r->config.templates.end();
         });
         mainSelectTerminalRow();
       }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = shownList();
    // The map keeps hold of the old elements until the comparison is done, which is what makes
    // comparing their handles sound.
    const std::map<std::string, htmlayout::dom::element> rowsBefore = rowElements();
    c.make();
    pump();
    const std::vector<std::string> after = shownList();
    EXPECT_NE(after, before) << "the change changed nothing";
    size_t stayed = 0;
    std::string madeAnew;  // the rows that stay but are other elements
    for (const auto& [mac, row] : rowElements()) {
      const auto was = rowsBefore.find(mac);
      // A row that was not there before the change is rightly a new element, so only rows present
      // both before and after are compared.
      if (was == rowsBefore.end()) continue;
      ++stayed;
      if (row.get() != was->second.get()) madeAnew += (mac.empty() ? std::string("header") : mac) + " ";
    }
    // This floor keeps the element check from passing on nothing: with no rows matched, madeAnew
    // would be empty as well.
    EXPECT_GE(stayed, 4u) << "the header and most rows stay";
    EXPECT_EQ(madeAnew, "") << "rows that stay are changed in place";
    // freshList replaces the whole page, so it comes after the elements were compared. The next
    // change then starts from that fresh page, and no error is carried from one change to another.
    EXPECT_EQ(after, freshList());
  }
}

TEST_F(MainWindow, ColumnMenuShowsColumnsAndKeepsOne) {
  terminal(kA, "10.0.0.5", "alpha");
  openWindow();
  // MAC and host are shown at the start and the address is not, so the three clicks turn the
  // address on and the other two off. The menu stays open between the clicks and Escape closes it.
  click("button#menu_terminals");
  click("button#showIP");
  click("button#showMAC");
  click("button#showHost");
  EXPECT_TRUE(showIP);
  EXPECT_FALSE(showMAC);
  HTMLayoutTestKey(g_mainWindow, VK_ESCAPE, 0);
  pump();
  const std::string row = std::string("table#terminals_list tr[tlgID=\"") + kA + "\"] ";
  EXPECT_EQ(textOf((row + "td#ip").c_str()), "10.0.0.5");
  EXPECT_EQ(pageElement((row + "td#mac").c_str()), nullptr);

  click("button#menu_terminals");
  // The address is now the column left over. Switching it off does not leave the list bare: the
  // MAC column comes back, and the checks below expect both its flag and its cell.
  click("button#showIP");
  HTMLayoutTestKey(g_mainWindow, VK_ESCAPE, 0);
  pump();
  EXPECT_TRUE(showMAC) << "the last column cannot be switched off";
  EXPECT_NE(pageElement((row + "td#mac").c_str()), nullptr);
}

// ---- Current terminal and the save question ----------------------------------------------------

struct questionCase {
  const char* name;
  int answer;
  // The configuration file is held locked during the trigger, so answering Yes leads to a save
  // that fails.
  bool readOnly;
  const char* trigger;  // "row", "tab", "close"
};

// Each case opens a fresh store, types a new configuration into the text tab and then does
// something that would leave the edits. What must follow comes from two values, saved and stays,
// worked out from the answer and the lock.
TEST_F(MainWindow, TheSaveQuestionKeepsOrDropsTypedTextAndNeverLosesIt) {
  const questionCase cases[] = {
      {"yes, row click", IDYES, false, "row"},      {"yes, tab switch", IDYES, false, "tab"},
      {"yes, close", IDYES, false, "close"},        {"no, row click", IDNO, false, "row"},
      {"cancel, row click", IDCANCEL, false, "row"}, {"cancel, close", IDCANCEL, false, "close"},
      {"yes, read-only file", IDYES, true, "row"},   {"yes, read-only file, close", IDYES, true, "close"},
  };
  // The text the user types: the golden configuration, whose bytes the
  // terminal's reader is tested against in the native tree.
  const std::string typed = goldenConfigText();
  for (const questionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an empty store of its own. A file saved by the case before would otherwise
    // decide this one's comparison of bytes.
    folders.reset();
    folders.emplace();
    // As the configurator writes it: "No" writes the saved copy back.
    const std::string original = u16(u"keyboard=us\r\nconnection \r\n");
    terminal(kA, "10.0.0.5", "alpha", original, "");
    terminal(kB, "10.0.0.6", "beta");
    const wideString file = terminals.folder(macFolder(kA).c_str()) + wide("config.vkc");
    openWindow();
    selectRow(kA);
    ASSERT_EQ(g_currentTerminal, record(kA));
    click("div.strip div[panel=panel-text]");
    HELEMENT text = pageElement("plaintext#textConfig");
    ASSERT_NE(text, nullptr);
    htmlayout::dom::element(text).set_value(u"");
    HTMLayoutTestType(text, typed.c_str());
    pump();
    // Without the flag no question would come up, and the checks on the boxes would blame the
    // wrong step.
    ASSERT_TRUE(g_textChanged);
    std::optional<fileLock> lock;
    if (c.readOnly) {
      // The lock is taken only after the terminal was loaded and the text typed, so that it gets
      // in the way of the save and of nothing before it.
      lock.emplace(file);
      ASSERT_TRUE(lock->held());
    }
    // Boxes from opening and selecting are dropped, so the first one in the list must be the
    // question the trigger raised.
    g_boxes.clear();
    g_answers = {c.answer};

    HWND window = g_mainWindow;
    if (std::string(c.trigger) == "row") {
      selectRow(kB);
    } else if (std::string(c.trigger) == "tab") {
      click("div.strip div[panel=panel-logs]");
    } else {
      SendMessageW(window, WM_CLOSE, 0, 0);
      pump();
    }

    // Released before the file is read back, so that the lock cannot get in the way of the test's
    // own reading.
    lock.reset();
    // The count is a lower bound, because in the read-only cases the message about the failed save
    // follows the question.
    ASSERT_GE(g_boxes.size(), 1u) << "one question";
    EXPECT_NE(g_boxes[0].text.find("Конфигурационный файл терминала 00:1A:2B:3C:4D:01 изменен."), std::string::npos)
        << g_boxes[0].text;
    // Yes with a free file gives saved = true and stays = false. No gives false and false: the
    // edits are dropped. Cancel, or Yes with a locked file, gives false and true: the edits, the
    // terminal and the window have to remain.
    const bool saved = c.answer == IDYES && !c.readOnly;
    EXPECT_EQ(readBytes(file), saved ? golden("config.vkc") : original);
    const bool stays = !saved && c.answer != IDNO;
    if (std::string(c.trigger) == "close") {
      EXPECT_EQ(IsWindow(window) != 0, stays) << "the window closes only when nothing is lost";
      // After a close that went through, the global is emptied by hand, before closeWindow at the
      // end of the case looks at it.
      if (!IsWindow(window)) g_mainWindow = nullptr;
    }
    if (stays) {
      EXPECT_TRUE(g_textChanged) << "the edits stay unsaved";
      EXPECT_EQ(valueOf("plaintext#textConfig"), typed);
      if (std::string(c.trigger) == "row") {
        // On a row click the selection must not have moved either, or the typed text would stand
        // under another terminal's name.
        EXPECT_EQ(g_currentTerminal, record(kA));
      }
    }
    if (c.readOnly) {
      EXPECT_NE(boxTexts().find("Невозможно сохранить файл"), std::string::npos) << boxTexts();
    }
    closeWindow();
  }
}

TEST_F(MainWindow, AFailedConfigurationSaveKeepsTheQuestion) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\n"));
  terminal(kB, "10.0.0.6", "beta");
  const wideString file = terminals.folder(macFolder(kA).c_str()) + wide("config.vkc");
  openWindow();
  selectRow(kA);
  // The flag alone stands for a change made in the options, so this goes through the saving of the
  // configuration and not of the typed text.
  g_configChanged = true;
  std::optional<fileLock> lock(std::in_place, file);
  ASSERT_TRUE(lock->held());
  g_answers = {IDYES};
  // False tells the caller not to go on: although the user said Yes, the change is not on disk.
  EXPECT_FALSE(confirmSaveTerminalConfig());
  EXPECT_TRUE(g_configChanged);
  EXPECT_NE(boxTexts().find("Невозможно сохранить файл "), std::string::npos);
  // Ctrl+S says the same and keeps the flag.
  g_boxes.clear();
  HTMLayoutTestKey(g_mainWindow, 'S', CONTROL_KEY_PRESSED);
  pump();
  EXPECT_TRUE(g_configChanged);
  // Ctrl+S saves without asking, so the message about the failure is the one box expected.
  EXPECT_EQ(g_boxes.size(), 1u);
  // The lock goes before the next keys on purpose. With the file free, a save wrongly started by
  // Ctrl+Shift+S or Ctrl+Alt+S would succeed and clear the flag, and so be noticed.
  lock.reset();
  HTMLayoutTestKey(g_mainWindow, 'S', CONTROL_KEY_PRESSED | SHIFT_KEY_PRESSED);
  HTMLayoutTestKey(g_mainWindow, 'S', CONTROL_KEY_PRESSED | ALT_KEY_PRESSED);
  pump();
  EXPECT_TRUE(g_configChanged) << "only Ctrl+S alone saves";
  HTMLayoutTestKey(g_mainWindow, 'S', CONTROL_KEY_PRESSED);
  pump();
  EXPECT_FALSE(g_configChanged);
}

// ---- The text tab --------------------------------------------------------------------------------

TEST_F(MainWindow, TheTextTabTestsAndSavesOnlyWhatWasTyped) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\n"));
  const wideString file = terminals.folder(macFolder(kA).c_str()) + wide("config.vkc");
  openWindow();
  selectRow(kA);
  click("div.strip div[panel=panel-text]");
  HELEMENT text = pageElement("plaintext#textConfig");
  ASSERT_NE(text, nullptr);
  // The text is there as soon as the tab is opened, and no "1.vkc" has been written by the test
  // for it to come from.
  EXPECT_NE(valueOf("plaintext#textConfig").find("keyboard=us"), std::string::npos) << "made from memory";

  // The steps run in order on one terminal. The same keyboard=de is first only tested and at the
  // end saved, which shows that testing leaves config.vkc alone and saving does not.
  struct step {
    const char* typed;
    const char* button;
    const char* box;     // the box's text (a prefix), "" for none
    // False also means that a save refused because the text is incorrect has not touched the file.
    bool savedAfter;     // config.vkc holds the typed text
  } steps[] = {
      {"keyboard=de\n", "button#test_textconfig", "Конфигурационный файл успешно проверен.", false},
      {"first screen\nnext screen\nfirst screen\n", "button#test_textconfig", "Конфигурационный файл некорректен.",
       false},
      {"first screen\nnext screen\nfirst screen\n", "button#save_textconfig", "Конфигурационный файл некорректен.",
       false},
      {"mystery=1\n", "button#test_textconfig", "Конфигурационный файл несовместим с указанной версией Velkor.", false},
      {"keyboard=de\n", "button#save_textconfig", "", true},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(std::string(s.button) + " " + s.typed);
    htmlayout::dom::element(text).set_value(u"");
    HTMLayoutTestType(text, s.typed);
    g_boxes.clear();
    click(s.button);
    if (s.box[0]) {
      ASSERT_EQ(g_boxes.size(), 1u) << boxTexts();
      // rfind with position 0 finds the text only at the very start, so the box may go on with
      // details after the prefix.
      EXPECT_EQ(g_boxes[0].text.rfind(s.box, 0), 0u) << g_boxes[0].text;
    } else {
      EXPECT_EQ(boxTexts(), "");
    }
    // The file is UTF-16, so the 11 characters of keyboard=de are searched for as 22 bytes. The
    // length is given because the string would otherwise end at its first zero byte, after the k.
    EXPECT_EQ(readBytes(file).find(std::string("k\0e\0y\0b\0o\0a\0r\0d\0=\0d\0e\0", 22)) != std::string::npos,
              s.savedAfter);
  }
  EXPECT_FALSE(g_textChanged);
  EXPECT_FALSE(exists(terminals.path + wide("1.vkc"))) << "no test file is left to be tested later";

  // A saved text that the version refuses marks the terminal's row in the
  // list; a compatible one clears the mark.
  const std::string firstCell = std::string("table#terminals_list tr[tlgID=\"") + kA + "\"] td#mac";
  // The order matters: the first text sets the mark and the second has to take it away. Unlike an
  // incorrect text, one that only does not fit the version is saved.
  for (const auto& [typed, marked] : {std::pair{"mystery=1\n", true}, std::pair{"keyboard=de\n", false}}) {
    SCOPED_TRACE(typed);
    text = pageElement("plaintext#textConfig");
    htmlayout::dom::element(text).set_value(u"");
    HTMLayoutTestType(text, typed);
    click("button#save_textconfig");
    EXPECT_FALSE(g_textChanged);
    EXPECT_EQ(attributeIn(g_mainWindow, firstCell.c_str(), "titleid") == "error_ver", marked) << dump();
  }

  // A text that cannot be written is neither tested from an old file nor
  // reported as saved.
  ASSERT_TRUE(writeBytes(terminals.path + wide("1.vkc"), u16(u"keyboard=us\r\n")));
  // The file left from before holds a good configuration and is now locked. If the test read it
  // after failing to write the new text, it would report success for something the user did not
  // type.
  std::optional<fileLock> staleLock(std::in_place, terminals.path + wide("1.vkc"));
  // A second lock on config.vkc makes the real save fail too, so saveTextConfig has to return
  // false and leave the edit flagged.
  std::optional<fileLock> configLock(std::in_place, file);
  htmlayout::dom::element(text).set_value(u"");
  HTMLayoutTestType(text, "keyboard=fr\n");
  g_boxes.clear();
  EXPECT_FALSE(testTextConfig(true));
  EXPECT_EQ(boxTexts().find("успешно"), std::string::npos) << boxTexts();
  EXPECT_FALSE(saveTextConfig());
  EXPECT_TRUE(g_textChanged);
  // The text shown is made in memory: a "1.vkc" that cannot be written
  // keeps nothing from showing.
  g_boxes.clear();
  click("button#restore_textconfig");
  EXPECT_EQ(boxTexts(), "");
  EXPECT_NE(valueOf("plaintext#textConfig").find("keyboard="), std::string::npos) << valueOf("plaintext#textConfig");
  EXPECT_FALSE(g_textChanged);
  staleLock.reset();
  configLock.reset();
  // The file is the test's own and is removed only after its lock was released; a locked file
  // could not be deleted.
  DeleteFileW(wptr(terminals.path + wide("1.vkc")));
}

TEST_F(MainWindow, ABrokenConfigurationShowsItsQuarantinedText) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\nfirst screen\r\nnext screen\r\nfirst screen\r\n"));
  openWindow();
  selectRow(kA);
  // The text is read before the text tab is opened: selecting the terminal already fills the
  // editor. The leading "# " shows that the refused lines were kept as comments.
  const std::string shown = valueOf("plaintext#textConfig");
  EXPECT_EQ(shown.rfind("# ", 0), 0u) << shown;
  EXPECT_NE(shown.find("keyboard=us"), std::string::npos) << shown;
  // Corrected and saved, it becomes the terminal's configuration.
  click("div.strip div[panel=panel-text]");
  HELEMENT text = pageElement("plaintext#textConfig");
  htmlayout::dom::element(text).set_value(u"");
  HTMLayoutTestType(text, "keyboard=us\n");
  click("button#save_textconfig");
  // While the text was refused the terminal had no usable configuration; after the corrected save
  // the record in memory holds one, without the list being loaded again.
  EXPECT_FALSE(record(kA)->config.isEmpty());
  EXPECT_FALSE(g_textChanged);
}

// ---- Live changes ------------------------------------------------------------------------------------

void* macBlock(const char* text) {
  // The text must hold six hex pairs split by colons: "00:1A:2B:3C:4D:01" gives the bytes 00 1A 2B
  // 3C 4D 01. The block comes from malloc; handedOver frees it, while a test that sends it with
  // WM_TERMINAL_SEEN does not touch it again.
  auto* block = static_cast<unsigned char*>(std::malloc(6));
  unsigned values[6];
  std::sscanf(text, "%x:%x:%x:%x:%x:%x", &values[0], &values[1], &values[2], &values[3], &values[4], &values[5]);
  for (int i = 0; i < 6; ++i) block[i] = static_cast<unsigned char>(values[i]);
  return block;
}

// Discovery's hand-over naming the one terminal.
void* handedOver(const char* text) {
  // The address is copied out of the raw block, which is then freed here, so the caller has only
  // the block from handedOverBlock to pass on.
  void* mac = macBlock(text);
  terminalMAC named;
  std::memcpy(named.data(), mac, 6);
  std::free(mac);
  return handedOverBlock({named});
}

TEST_F(MainWindow, ATerminalSeenIsListedAndKeepsWhatTheUserTyped) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\n"));
  terminal(kC, "10.0.0.7", "gamma");
  openWindow();
  selectRow(kA);
  HELEMENT text = pageElement("plaintext#textConfig");
  htmlayout::dom::element(text).set_value(u"");
  // This makes an unsaved edit on kA, which the messages about other terminals and about kA itself
  // must leave alone.
  HTMLayoutTestType(text, "keyboard=de\n");
  pump();

  // A new terminal between the two, with the address of another one.
  terminal(kB, "10.0.0.7", "beta");
  // kB was put in the store after the window had loaded its list, so the message below is the
  // window's first news of it.
  clearLog();
  // With 0 as wParam the message carries one bare six-byte address, not the block that handedOver
  // makes for the burst.
  SendMessageW(g_mainWindow, WM_TERMINAL_SEEN, 0, reinterpret_cast<LPARAM>(macBlock(kB)));
  pump();
  const std::vector<std::string> ids = rowIds();
  ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_NE(std::find(ids.begin(), ids.end(), std::string(kB)), ids.end());
  EXPECT_NE(readLog().find("Non-unique IP: 10.0.0.7."), std::string::npos);
  // The newcomer gives way: its clashing address is cleared in the record and its "ip" entry is
  // taken out of the store, so that the clash does not come back at the next start.
  EXPECT_EQ(record(kB)->info.ip, 0u);
  EXPECT_EQ(terminals.get(macFolder(kB).c_str(), "ip"), "<missing>");
  EXPECT_EQ(g_currentTerminal, record(kA));

  // The current terminal seen again (it booted): the typed text stays.
  SendMessageW(g_mainWindow, WM_TERMINAL_SEEN, 0, reinterpret_cast<LPARAM>(macBlock(kA)));
  pump();
  EXPECT_EQ(g_currentTerminal, record(kA));
  EXPECT_TRUE(g_textChanged);
  EXPECT_EQ(valueOf("plaintext#textConfig"), "keyboard=de\n");
}

// A burst from discovery is drawn when its last terminal is handed over, not
// after the pause that waits for more news.
TEST_F(MainWindow, ABurstIsDrawnAtItsLastTerminal) {
  terminal(kA, "10.0.0.5", "alpha");
  openWindow();
  const std::vector<std::string> before = rowIds();
  // Ten minutes. If the list is drawn at all during the test, the cause must be the message for
  // the last terminal and not the timer.
  g_listRefreshDelayMs = 600000;  // the pause never ends within the test
  terminal(kB, "10.0.0.6", "beta");
  terminal(kC, "10.0.0.7", "gamma");
  // The first terminal is marked as having more behind it, so the list must not change yet even
  // though the messages waiting are all handled by pump.
  SendMessageW(g_mainWindow, WM_TERMINAL_SEEN, kTerminalSeenMore, reinterpret_cast<LPARAM>(handedOver(kB)));
  pump();
  EXPECT_EQ(rowIds(), before) << "drawn before the burst ended";
  SendMessageW(g_mainWindow, WM_TERMINAL_SEEN, kTerminalSeenLast, reinterpret_cast<LPARAM>(handedOver(kC)));
  pump();
  std::vector<std::string> after = before;
  // The expected list is the old ids plus the two new ones, sorted again, so the check covers the
  // place of each new row and also that no old row, boot media included, was lost.
  after.insert(after.end(), {kB, kC});
  std::sort(after.begin(), after.end());
  EXPECT_EQ(rowIds(), after);
}

TEST_F(MainWindow, AnotherConfiguratorsCloseWaitsForTheUserAndNeverDropsEdits) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\n"));
  openWindow();
  selectRow(kA);
  g_configChanged = true;
  // Nobody answers the real box: the time runs out as Cancel.
  g_messageBoxA = [](HWND owner, const char* text, const char* caption, UINT type) {
    return MessageBoxA(owner, text, caption, type);
  };
  // The box is given 400 ms. False means the close may not go on, just as if the user had pressed
  // Cancel.
  EXPECT_FALSE(confirmSaveBeforeClose(400));
  g_messageBoxA = answerBox;
  EXPECT_TRUE(g_configChanged);
  EXPECT_TRUE(IsWindow(g_mainWindow));
  // With an answer the request closes as the user's own close would, and
  // tells the other side whether it may go on.
  MSG msg;
  g_answers = {IDCANCEL};
  EXPECT_EQ(SendMessageW(g_mainWindow, WM_CLOSE_REQUEST, 0, 0), 0) << "edits kept";
  // After a Cancel no WM_QUIT may be waiting, or the program would end although it had just told
  // the other side that it stays.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_TRUE(g_configChanged);
  g_answers = {IDNO};
  EXPECT_EQ(SendMessageW(g_mainWindow, WM_CLOSE_REQUEST, 0, 0), 1);
  // PM_REMOVE takes the WM_QUIT out of the thread's queue. Left there, it would end the next
  // message loop that runs on this thread.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the loop ends";
  EXPECT_FALSE(g_configChanged);
}

TEST_F(MainWindow, CtrlZRestoresUnlessAnEditTookIt) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\nconnection \r\n"), "");
  openWindow();
  selectRow(kA);
  click("div.strip div[panel=panel-text]");
  HELEMENT text = pageElement("plaintext#textConfig");
  ASSERT_NE(text, nullptr);
  // The click gives the editor the focus, so the keys that follow reach it first.
  HTMLayoutTestClick(text);
  HTMLayoutTestType(text, "x");
  // The flag is set by hand to show what Ctrl+Z did: restoring the configuration would clear it,
  // while the editor's undo does not touch it.
  g_configChanged = true;
  HTMLayoutTestKey(g_mainWindow, 'Z', CONTROL_KEY_PRESSED);
  pump();
  EXPECT_TRUE(g_configChanged) << "the editor's own undo, not the configuration's";
  click("div.strip div[panel=panel-templates]");
  // Pressing the row that is already current moves the focus out of the editor without changing
  // the terminal, so the next Ctrl+Z has no editor to take it.
  click((std::string("table#terminals_list tr[tlgID=\"") + kA + "\"]").c_str());
  g_configChanged = true;
  HTMLayoutTestKey(g_mainWindow, 'Z', CONTROL_KEY_PRESSED | SHIFT_KEY_PRESSED);
  pump();
  EXPECT_TRUE(g_configChanged);
  HTMLayoutTestKey(g_mainWindow, 'Z', CONTROL_KEY_PRESSED);
  pump();
  EXPECT_FALSE(g_configChanged) << "Ctrl+Z outside an editor restores the saved configuration";
}

// HKLM Software\Velkor without its two folders, put back afterwards.
class installKeyEmptied {
 public:
  // Both values are read before either is deleted, and what was found stays in m_values for the
  // destructor. The test needs the right to write under HKEY_LOCAL_MACHINE for this to have an
  // effect.
  installKeyEmptied() {
    for (auto& v : m_values) v.saved = read(v.name, v.text);
    HKEY key;
    // If the key is not there or cannot be opened, nothing is deleted.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      for (auto& v : m_values) RegDeleteValueW(key, v.name);
      RegCloseKey(key);
    }
  }
  // The destructor also runs when an ASSERT leaves the test early, so the machine's install
  // settings do not depend on the test passing. It creates the key rather than opening it, in case
  // the key is gone by then.
  ~installKeyEmptied() {
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    // Only values that were there before are written back. The size is in bytes and counts the
    // closing zero: a path of 5 characters takes (5 + 1) * 2 = 12.
    for (auto& v : m_values)
      if (v.saved)
        RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                       static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

 private:
  static bool read(const wchar_t* name, std::wstring& text) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    // RegGetValueW takes and returns the size in bytes and makes sure that the string it gives
    // ends with a zero, so the buffer can be assigned as it is.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
      return false;
    text = buffer;
    return true;
  }
  struct value {
    const wchar_t* name;
    // False stands for a value that was not there, which is different from an empty one: it must
    // not be created on the way out.
    bool saved;
    std::wstring text;
  } m_values[2] = {{L"Programs", false, {}}, {L"Data", false, {}}};
};

// The install's folders are found first, before the single instance's
// question: a second configurator that waits for the running one has its
// Logs folder for the lines of its wait.  So a broken install says so, and
// nothing else, whether or not another configurator holds VKCInstance.
TEST_F(MainWindow, ABrokenInstallEndsWithItsBoxAndExitCode) {
  installKeyEmptied noInstall;
  const std::wstring exe = fixture::win(wide(VK_BUILD_ROOT)) + L"\\Bin\\vkc.exe";
  const wchar_t kCritical[] = L"Критическая ошибка";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "another configurator holds VKCInstance" : "VKCInstance free");
    HANDLE running = INVALID_HANDLE_VALUE;
    if (held) {
      // The test creates the mailslot itself and so looks like a running configurator to the
      // program it starts.
      ASSERT_EQ(createMailslot(kInstanceSlotName, running), 1);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, so it gets a string of its own that can be
    // changed; the quotes keep a path with spaces in one piece.
    std::wstring line = L"\"" + exe + L"\"";
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The first box it shows, whichever: "already running?" is answered No.
    std::wstring title, shown;
    // The program is another process, so its boxes are looked for from outside every 100 ms, for
    // up to a minute. The poll ends with the first box that has a text, and title and shown stay
    // empty if none came.
    vktest::waitUntil(
        [&] {
          for (const wchar_t* t : {kCritical, L"Velkor"}) {
            // #32770 is the window class of the system's dialogs, message boxes among them.
            HWND box = windowOfProcess(L"#32770", t, pi.dwProcessId);
            if (!box) continue;
            wchar_t text[256] = {};
            // 0xFFFF is the id of the control that holds a message box's text.
            GetDlgItemTextW(box, 0xFFFF, text, 256);
            // The box can be found before its text is set. An empty text therefore means to look
            // again at the next poll, not that the box is blank.
            if (!text[0]) return false;
            title = t;
            shown = text;
            // The answer is posted, not sent, so the test does not wait inside a window of another
            // process.
            PostMessageW(box, WM_COMMAND, title == kCritical ? IDOK : IDNO, 0);
            return true;
          }
          return false;
        },
        60000, 100);
    EXPECT_EQ(title, kCritical);
    EXPECT_EQ(shown, L"Velkor установлена некорректно.");
    const DWORD ended = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(vktest::guardMs(30000)));
    // A program left running would hold the test's output open.
    if (ended != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (running != INVALID_HANDLE_VALUE) CloseHandle(running);
    // The handles are closed and a hanging program is ended before this check, since a failed
    // ASSERT leaves the test at once.
    ASSERT_EQ(ended, WAIT_OBJECT_0);
    // A program that had to be ended by the test would report 99, so it cannot be taken for one
    // that left by itself with 1.
    EXPECT_EQ(code, 1u);
  }
}

// ---- Add and find --------------------------------------------------------------------------------
TEST_F(MainWindow, FindChecksEveryFieldAndSelectsWhatItFinds) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  openWindow();
  selectRow(kA);
  struct row {
    const char *mac, *ip, *host, *box;
  } rows[] = {
      {"", "", "", "Не указаны параметры.\n"},
      {"00:1A:2B", "", "", "Неверный формат поля MAC.\n"},
      {"44:44:44:44:44:44", "", "", "Указан неверный MAC - 00:00:00:00:00:00, ff:ff:ff:ff:ff:ff, 44:44:44:44:44:44.\n"},
      {"", "0.0.0.0", "", "Указан неверный IP - 0, 0xffffffff.\n"},
      {"", "255.255.255.255", "x", "Указан неверный IP - 0, 0xffffffff.\n"},
      {"00:1A:2B:3C:4D", "10.0.0.300", "", "Неверный формат поля MAC.\nНеверный формат поля IP.\n"},
      {"", "", "nobody", "Терминал с заданными параметрами не найден"},
      {"", "", "BETA", ""},
  };
  std::vector<std::string> shown;
  std::string pastedMAC, initialMAC;
  const std::vector<std::string> fields = {"input#MACValue", "input#IPValue", "input#hostValue",
                                           "button#findTerminal_ok"};
  stepList steps;
  // This step comes first, while the field still holds what the dialog itself put there; the later
  // steps type over it.
  steps.push_back({"read the MAC field", {"input#MACValue"}, [&] {
                     initialMAC = dialogValue(dialogWindow(L"VKCenterFindTerminal"), "input#MACValue");
                   }});
  // Each step gets its own copy of r, because it runs later, inside the dialog, when this loop is
  // long over.
  for (const row& r : rows)
    steps.push_back({std::string("find ") + r.mac + "/" + r.ip + "/" + r.host, fields, [&, r] {
                       HWND d = dialogWindow(L"VKCenterFindTerminal");
                       typeInto(d, "input#MACValue", r.mac);
                       typeInto(d, "input#IPValue", r.ip);
                       typeInto(d, "input#hostValue", r.host);
                       g_boxes.clear();
                       HTMLayoutTestClick(inDialog(d, "button#findTerminal_ok"));
                       // An empty entry is added when no box came up, so shown keeps one entry per
                       // row and can be compared by index. The last row expects this: BETA finds
                       // "beta", as letter case does not count.
                       shown.push_back(g_boxes.empty() ? std::string() : g_boxes[0].text);
                     }});
  steps.push_back({"paste into the MAC field, close", {"input#MACValue"}, [&] {
                     HWND d = dialogWindow(L"VKCenterFindTerminal");
                     HELEMENT mac = inDialog(d, "input#MACValue");
                     htmlayout::dom::element(mac).set_value(u"");
                     // The filter keeps hex digits and colons: of z z : 0 g 1 it drops both z and
                     // the g, which leaves ":01".
                     HTMLayoutTestPaste(mac, "zz:0g1");
                     pastedMAC = dialogValue(d, "input#MACValue");
                     // A successful search does not close the dialog, so this last step still
                     // finds it open and has to close it with Escape.
                     HTMLayoutTestKey(d, VK_ESCAPE, 0);
                   }});
  runSteps(L"VKCenterFindTerminal", std::move(steps));
  click("button#find_terminal");
  EXPECT_EQ(initialMAC, kA) << "the fields start from the current terminal";
  // Checked before the loop, so that a step that never ran fails the test here and not by reading
  // past the end.
  ASSERT_EQ(shown.size(), std::size(rows));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], rows[i].box) << i;
  EXPECT_EQ(pastedMAC, ":01") << "pasted text passes the field's filter";
  pump();
  EXPECT_EQ(g_currentTerminal, record(kB)) << "what the dialog found is the current terminal";
  // The dialog disables the main window while it is open; it has to be usable again afterwards.
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
}

// In a list of fifty: the list's menu acts on the row it was opened on, not
// on the current one, and a row the program selects (after a hide or a
// remove in a list scrolled to its middle, or a terminal selected from
// outside the list) is brought into view, below the header.
TEST_F(MainWindow, TheListsMenuActsOnItsRowAndTheSelectedRowIsInSight) {
  std::vector<std::string> macs;
  for (int i = 0; i < 50; ++i) {
    char mac[18], ip[16];
    // The last byte counts in hex from 00 to 31 (49), so the order of macs is also the order of
    // these rows in the sorted list.
    std::snprintf(mac, sizeof mac, "00:1A:2B:3C:4E:%02X", i);
    std::snprintf(ip, sizeof ip, "10.0.1.%d", i + 10);
    terminal(mac, ip, ("desk-" + std::to_string(i)).c_str());
    macs.push_back(mac);
  }
  openWindow();
  auto rowOf = [](const std::string& mac) { return "table#terminals_list tr[tlgID=\"" + mac + "\"]"; };
  // The positions are relative to the view, so scrolling the list changes them; that is what lets
  // the test tell whether a row can be seen.
  auto where = [](const std::string& selector, uint32_t area = BORDER_BOX) {
    RECT r{};
    HTMLayoutGetElementLocation(pageElement(selector.c_str()), reinterpret_cast<HL_RECT*>(&r), area | VIEW_RELATIVE);
    return r;
  };
  // The current row lies inside the list, below its header.
  auto currentInSight = [&] {
    // The answer is a text and not a bool: empty means in sight, otherwise it says where the row
    // and the list stand, and a failed check prints it.
    HELEMENT current = pageElement("table#terminals_list tr:current");
    if (!current) return std::string("no current row");
    RECT row{}, header = where("table#terminals_list th");
    const RECT list = where("table#terminals_list", PADDING_BOX);
    HTMLayoutGetElementLocation(current, reinterpret_cast<HL_RECT*>(&row), BORDER_BOX | VIEW_RELATIVE);
    // The header stays on top while the rows scroll beneath it, so a row is in sight only from the
    // header's bottom edge down, not from the top of the list.
    if (row.top >= header.bottom && row.bottom <= list.bottom) return std::string();
    return "the current row " + htmlayout::dom::element(current).attribute("tlgID") + " at " + std::to_string(row.top) +
           ".." + std::to_string(row.bottom) + ", the list's rows at " + std::to_string(header.bottom) + ".." +
           std::to_string(list.bottom);
  };
  const struct {
    const char* item;
    int answer;  // to the question, 0 none
    size_t row;
  } commands[] = {{"li#terminal_hide", 0, 25}, {"li#terminal_remove", IDYES, 30}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c.item);
    // The target is taken by its MAC and not by its place. After the first command has hidden row
    // 25 the places below it have moved up, but macs[30] still names the same terminal.
    const std::string first = rowIds().front(), target = macs[c.row];
    // The first row is made current, far from the target. If the command went to the row that was
    // current before, it would be this one that goes.
    selectRow(first.c_str());
    ASSERT_EQ(g_currentTerminal, record(first.c_str()));
    // The target is scrolled into view first, since the menu is opened on the row where it stands.
    // It also leaves the list scrolled to its middle, which is the case to be tested.
    HTMLayoutScrollToView(pageElement(rowOf(target).c_str()), 0);
    pump();
    ASSERT_EQ(HTMLayoutTestContextMenu(pageElement(rowOf(target).c_str())), HLDOM_OK);
    pump();
    EXPECT_EQ(g_currentTerminal, record(target.c_str())) << "the right press made its row current";
    // Only the remove command asks. An answer queued for the hide would be left over for a later
    // question.
    if (c.answer) g_answers.push_back(c.answer);
    ASSERT_EQ(HTMLayoutTestPickMenuItem(g_mainWindow, c.item), HLDOM_OK);
    pump();
    const std::vector<std::string> ids = rowIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), target), 0) << "the row the menu was opened on went";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), first), 1) << "the current row before it stays";
    EXPECT_EQ(currentInSight(), "");
  }
  // A terminal selected from outside the list (the find dialog, an added one).
  selectTerminal(record(rowIds().back().c_str()));
  pump();
  EXPECT_EQ(currentInSight(), "");
  EXPECT_EQ(g_currentTerminal, record(rowIds().back().c_str()));
}

TEST_F(MainWindow, AddWritesTheTerminalOnlyWhenNothingClashes) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  FakeTables tables{{{"10.0.0.1", "255.255.255.0", nullptr}}};
  const unsigned char neighbour[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x07};
  tables.neighbour("10.0.0.77", neighbour);
  openWindow();
  selectRow(kA);
  // The name is changed only in memory, so the dialog's host field must take it from the current
  // record. The quote and the angle brackets would break or cut it if it were set as markup.
  std::strcpy(record(kA)->info.host, "a\"b<c>");
  std::string initialHost, arpIP;
  std::vector<std::string> shown;
  runSteps(L"VKCenterAddTerminal",
           {{"read the host field",
             {"input#hostValue"},
             [&] { initialHost = dialogValue(dialogWindow(L"VKCenterAddTerminal"), "input#hostValue"); }},
            {"ask ARP for the MAC's address",
             {"input#MACValue", "input#IPValue", "div#addARP"},
             [&] {
               HWND d = dialogWindow(L"VKCenterAddTerminal");
               typeInto(d, "input#MACValue", "00:1A:2B:3C:4D:07");
               // The address field is emptied first, so what it holds after the press can only
               // have come from the ARP table.
               typeInto(d, "input#IPValue", "");
               HTMLayoutTestClick(inDialog(d, "div#addARP"));
               arpIP = dialogValue(d, "input#IPValue");
             }},
            {"add without a MAC, with a clash, then rightly",
             {"input#MACValue", "input#IPValue", "input#hostValue", "input#commentValue", "button#addTerminal_ok"},
             [&] {
               HWND d = dialogWindow(L"VKCenterAddTerminal");
               // Three presses in one dialog: no MAC, then a host name that differs from "beta"
               // only in letter case, then proper values. The first two must leave the dialog open
               // with its fields still usable.
               typeInto(d, "input#MACValue", "");
               typeInto(d, "input#IPValue", "10.0.0.9");
               typeInto(d, "input#hostValue", "newone");
               g_boxes.clear();
               HTMLayoutTestClick(inDialog(d, "button#addTerminal_ok"));
               shown.push_back(boxTexts());
               typeInto(d, "input#MACValue", "00:1A:2B:3C:4D:09");
               typeInto(d, "input#hostValue", "BETA");
               g_boxes.clear();
               HTMLayoutTestClick(inDialog(d, "button#addTerminal_ok"));
               shown.push_back(boxTexts());
               typeInto(d, "input#hostValue", "newone");
               typeInto(d, "input#commentValue", "desk 4");
               g_boxes.clear();
               // The third press brings up a question instead of an error, and only Yes creates
               // the terminal.
               g_answers = {IDYES};
               HTMLayoutTestClick(inDialog(d, "button#addTerminal_ok"));
               shown.push_back(boxTexts());
             }}});
  click("button#add_terminal");
  EXPECT_EQ(initialHost, "a\"b<c>") << "a host name from the network stays text";
  EXPECT_EQ(arpIP, "10.0.0.77");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], "[Ошибка] Не указано или некорректно указано поле MAC\n");
  EXPECT_EQ(shown[1],
            "[Ошибка] В списке уже есть терминал, параметры которого совпадают хотя бы с одним из указанных "
            "параметров\n");
  EXPECT_EQ(shown[2],
            "[Внимание] Создать терминал с параметрами:\n MAC: 00:1A:2B:3C:4D:09\n IP: 10.0.0.9\n Host: newone\n "
            "Version: 5.0.7\n Comment: desk 4\n?\n");
  pump();
  terminalRecord* added = record("00:1A:2B:3C:4D:09");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(g_currentTerminal, added);
  // The store names a terminal's folder with dots between the bytes where the list uses colons.
  EXPECT_EQ(terminals.get("00.1A.2B.3C.4D.09", "ip"), "10.0.0.9");
  EXPECT_EQ(terminals.get("00.1A.2B.3C.4D.09", "host"), "newone");
  EXPECT_EQ(terminals.get("00.1A.2B.3C.4D.09", "version"), "5.0.7");
  const std::vector<std::string> ids = rowIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), std::string("00:1A:2B:3C:4D:09")), ids.end());
}

TEST_F(MainWindow, CopyOffersTheOtherTerminalsAndCountsOnlyWhatWasWritten) {
  // The golden configuration: the terminal's own reader reads it as this
  // terminal's options (the model's ConfiguratorFiles test), so the copy's
  // bytes are what the target terminal will boot with.
  const std::string config = golden("config.vkc");
  terminal(kA, "10.0.0.5", "alpha", config, "");
  terminal(kB, "10.0.0.6", "beta", "", "");
  const std::string configC = u16(u"keyboard=us\r\nconnection \r\n");
  terminal(kC, "10.0.0.7", "gamma", configC, "");
  const wideString fileC = terminals.folder(macFolder(kC).c_str()) + wide("config.vkc");
  openWindow();
  selectRow(kA);
  std::vector<std::string> offered;
  std::string selected;
  runSteps(L"VKIP", {{"read the offer, copy", {"table#copyto_list", "button#copyto_ok"}, [&] {
                        HWND d = dialogWindow(L"VKIP");
                        htmlayout::dom::element root = htmlayout::dom::element::root_element(d);
                        // The whole offer is read before OK is pressed, because the rows go when
                        // the dialog closes.
                        for (const auto& row : root.find_all("table#copyto_list tr")) {
                          offered.push_back(row.attribute("tlgID"));
                          if (row.get_state(STATE_CURRENT)) selected = row.attribute("tlgID");
                        }
                        HTMLayoutTestClick(inDialog(d, "button#copyto_ok"));
                      }}});
  click("button#copyto_terminal");
  EXPECT_EQ(std::count(offered.begin(), offered.end(), std::string(kA)), 0) << "never the terminal copied from";
  EXPECT_NE(std::find(offered.begin(), offered.end(), std::string(kC)), offered.end());
  EXPECT_EQ(selected, kB) << "the first terminal without a configuration";
  // kB had no configuration, so nothing was asked and the file has to match the source byte for
  // byte.
  EXPECT_EQ(terminals.get(macFolder(kB).c_str(), "config.vkc"), golden("config.vkc"));
  EXPECT_EQ(g_currentTerminal, record(kB));

  // Onto a configured terminal whose file cannot be written: asked, then
  // nothing counts and the dialog stays.
  selectRow(kA);
  std::string stillOpen;
  {
    // The lock lives only as long as this block: it has to cover the copy made in the dialog, but
    // be gone before the file is read back below.
    fileLock lock(fileC);
    ASSERT_TRUE(lock.held());
    const std::string rowC = std::string("table#copyto_list tr[tlgID=\"") + kC + "\"]";
    runSteps(L"VKIP", {{"copy onto C",
                        {rowC, "button#copyto_ok"},
                        [&] {
                          HWND d = dialogWindow(L"VKIP");
                          HTMLayoutTestClick(inDialog(d, rowC.c_str()));
                          g_boxes.clear();
                          // OK agrees to overwriting a configuration that is not empty. What fails
                          // afterwards is the writing, not the question.
                          g_answers = {IDOK};
                          HTMLayoutTestClick(inDialog(d, "button#copyto_ok"));
                        }},
                       {"note the dialog open, close", [&] {
                          HWND d = dialogWindow(L"VKIP");
                          stillOpen = d ? "open" : "closed";
                          HTMLayoutTestKey(d, VK_ESCAPE, 0);
                        }}});
    click("button#copyto_terminal");
  }
  EXPECT_EQ(stillOpen, "open");
  EXPECT_NE(boxTexts().find("У выбранного терминала есть непустой конфигурационный файл."), std::string::npos)
      << boxTexts();
  EXPECT_EQ(terminals.get(macFolder(kC).c_str(), "config.vkc"), configC);
  EXPECT_EQ(g_currentTerminal, record(kA));

  // A terminal without a configuration has nothing to copy.
  terminals.put(macFolder(kB).c_str(), "config.vkc", "");
  // kB received a configuration from the first copy, so it is emptied in the record as well as in
  // the store.
  record(kB)->config = GUIConfigFile();
  selectRow(kB);
  g_boxes.clear();
  click("button#copyto_terminal");
  EXPECT_EQ(boxTexts(),
            "[Внимание] Конфигурационный файл для выбранного терминала не создан. Невозможно копировать конфигурацию "
            "в другой терминал.\n");
  // The refusal comes before any dialog is opened, which is why no steps were prepared for this
  // click.
  EXPECT_EQ(dialogWindow(L"VKIP"), nullptr);
}

// In a list longer than the dialog: the dialog opens with its own choice
// (the first terminal without a configuration, at the list's end) in sight,
// and a press where a user sees another row makes that row the copy's target.
TEST_F(MainWindow, TheCopyDialogShowsItsChoiceAndCopiesToTheRowPressed) {
  const std::string config = u16(u"keyboard=us\r\nconnection \r\n");
  for (int i = 0; i < 40; ++i) {
    char mac[18], ip[16];
    std::snprintf(mac, sizeof mac, "00:1A:2B:3C:4E:%02X", i);
    // The first terminal alone has the configuration that will be copied; the others hold a
    // different one. A target that ends up with the first one's bytes must therefore have been
    // written by the copy.
    std::snprintf(ip, sizeof ip, "10.0.1.%d", i + 10);
    terminal(mac, ip, ("desk-" + std::to_string(i)).c_str(), i ? u16(u"keyboard=de\r\n") : config);
  }
  // This address sorts behind all the 4E ones, so the dialog's own choice lies at the end of the
  // list, out of sight unless the dialog scrolls to it.
  const char kEmpty[] = "00:1A:2B:3C:4F:00";
  terminal(kEmpty, "10.0.2.1", "new-desk");
  openWindow();
  selectRow("00:1A:2B:3C:4E:00");
  auto box = [](HELEMENT e) {
    RECT r{};
    HTMLayoutGetElementLocation(e, reinterpret_cast<HL_RECT*>(&r), BORDER_BOX | VIEW_RELATIVE);
    return r;
  };
  std::string chosen, chosenAt, pressed;
  std::vector<std::string> inSight;
  runSteps(L"VKIP",
           {{"note the rows in sight, press one",
             {"table#copyto_list", "button#copyto_ok"},
             {"the dialog painted",
              [] {
                HWND d = dialogWindow(L"VKIP");
                // No area waiting to be painted means that the dialog has been laid out and
                // scrolled, so the positions read in the step are those on the screen.
                return d && IsWindowVisible(d) && !GetUpdateRect(d, nullptr, FALSE);
              }},
             [&] {
               HWND d = dialogWindow(L"VKIP");
               htmlayout::dom::element list(inDialog(d, "table#copyto_list"));
               const RECT shown = box(list);
               for (const auto& row : list.find_all("tr")) {
                 const RECT r = box(row);
                 // Only a row that lies wholly inside the list counts; one cut off at an edge does
                 // not.
                 const bool seen = r.top >= shown.top && r.bottom <= shown.bottom;
                 if (row.get_state(STATE_CURRENT)) {
                   chosen = row.attribute("tlgID");
                   chosenAt = std::to_string(r.top) + ".." + std::to_string(r.bottom) + " in " +
                              std::to_string(shown.top) + ".." + std::to_string(shown.bottom);
                 }
                 if (seen) inSight.push_back(row.attribute("tlgID"));
               }
               // the second row in sight, pressed where it is on the screen
               if (inSight.size() < 2) return;
               pressed = inSight[1];
               const std::string selector = "table#copyto_list tr[tlgID=\"" + pressed + "\"]";
               const RECT r = box(inDialog(d, selector.c_str()));
               const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
               // The press is posted to the dialog as mouse messages at the row's middle, not
               // given to the row's element. So the dialog has to find the row from the point
               // itself, with its scrolling taken into account.
               PostMessageW(d, WM_LBUTTONDOWN, MK_LBUTTON, at);
               PostMessageW(d, WM_LBUTTONUP, 0, at);
             }},
            {"copy",
             {"button#copyto_ok"},
             {"the pressed row current",
              [&] {
                const std::string selector = "table#copyto_list tr[tlgID=\"" + pressed + "\"]:current";
                // The posted press is handled later, so the copy waits until that row is current.
                // With nothing pressed the condition stays false and no copy is made from a
                // missing choice.
                return !pressed.empty() && inDialog(dialogWindow(L"VKIP"), selector.c_str());
              }},
             [&] {
               g_boxes.clear();
               g_answers = {IDOK};
               HTMLayoutTestClick(inDialog(dialogWindow(L"VKIP"), "button#copyto_ok"));
             }}});
  click("button#copyto_terminal");
  EXPECT_EQ(chosen, kEmpty) << "the first terminal without a configuration";
  EXPECT_EQ(std::count(inSight.begin(), inSight.end(), chosen), 1) << "the dialog's choice is in sight: " << chosenAt;
  ASSERT_FALSE(pressed.empty());
  EXPECT_NE(pressed, kEmpty);
  EXPECT_NE(boxTexts().find("У выбранного терминала есть непустой конфигурационный файл."), std::string::npos)
      << boxTexts();
  // The row pressed held keyboard=de before, so finding the source's text there shows that it was
  // the target and not the row the dialog had chosen.
  EXPECT_EQ(terminals.get(macFolder(pressed.c_str()).c_str(), "config.vkc"), config);
  EXPECT_TRUE(record(kEmpty)->config.isEmpty()) << "the dialog's own choice is left alone";
  EXPECT_EQ(g_currentTerminal, record(pressed.c_str()));
}

// A terminal's command port on a loopback address: takes one request and
// answers the reboot, noting what the terminal's "ip" file held then.
class commandPeer {
 public:
  // The constructor listens on a free port and points g_terminalCommandPort at it, so that it can
  // take the place of a terminal. requestOut and fileOut belong to the caller and must outlive
  // this object.
  commandPeer(const char* address, std::function<std::string()> atRequest, std::string& requestOut,
              std::string& fileOut)
      : request(requestOut), fileThen(fileOut) {
    // The sockets need Winsock to be started already; nothing here starts it.
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(address);
    EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Listening starts before the thread does, so a connection made at once waits in the queue and
    // is not refused.
    EXPECT_EQ(listen(m_listener, 1), 0);
    int length = sizeof at;
    // The port was left 0 for the bind, so the system picked a free one; getsockname tells which.
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &length);
    g_terminalCommandPort = ntohs(at.sin_port);
    m_thread = std::thread([this, atRequest] {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(m_listener, &set);
      timeval wait{10, 0};
      // After ten seconds without a connection the thread gives up. Without this limit the join in
      // the destructor would wait for ever if the reboot was never asked for.
      if (select(0, &set, nullptr, nullptr, &wait) != 1) return;
      SOCKET c = accept(m_listener, nullptr, nullptr);
      char buffer[256];
      const int n = recv(c, buffer, sizeof buffer, 0);
      if (n > 0) request.assign(buffer, static_cast<size_t>(n));
      // The file is looked at before the answer goes out, while the caller is still waiting for
      // it. So this shows what was on disk when the request was made and not what was written
      // after it.
      fileThen = atRequest();
      // The answer starts with a zero byte, so its length comes from sizeof; the 1 taken off is
      // the zero that ends the literal.
      const char reply[] = "\0OK. Going to reboot.";
      send(c, reply, sizeof reply - 1, 0);
      closesocket(c);
    });
  }
  ~commandPeer() {
    // The join has to come first: the thread still uses the listener, and the caller may read
    // request and fileThen only when the thread has ended.
    m_thread.join();
    closesocket(m_listener);
    g_terminalCommandPort = kTerminalCommandPort;
  }
  std::string& request;
  std::string& fileThen;

 private:
  SOCKET m_listener = INVALID_SOCKET;
  std::thread m_thread;
};

bool onlyTenNet(unsigned address) { return (address & 0xFF) == 10 || (address & 0xFF) == 127; }

TEST_F(MainWindow, ChangeIPMarksChecksWritesThenOffersTheReboot) {
  terminal(kA, "127.0.0.9", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  openWindow();
  selectRow(kA);
  const terminalSubnetCheckFn savedCheck = g_terminalSubnetCheck;
  // The check is replaced so that the answer does not depend on the networks of the machine the
  // test runs on. It lets 127.x through because the terminal's old and new addresses are loopback
  // ones.
  g_terminalSubnetCheck = onlyTenNet;
  struct step {
    const char* typed;
    const char* mark;  // the field's class after typing
    const char* box;   // after Save ("" none)
  } steps[] = {
      {"10.0.0.", "error", "[Ошибка] Указан неверный IP.\n"},
      {"10.0.0.6", "", "[Ошибка] Найден терминал с совпадающим IP.\n"},
      {"192.168.1.5", "", "[Ошибка] Служба DHCP на этом сервере не может установить указанный IP.\n"},
      {"255.255.255.255", "", "[Ошибка] Указан неверный IP.\n"},
  };
  std::vector<std::string> marks, boxes;
  stepList actions;
  for (const step& st : steps)
    actions.push_back(
        {std::string("type ") + st.typed + ", save", {"input#terminal_ip", "button#terminalIP_save"}, [&, st] {
           HWND d = dialogWindow(L"VKIP");
           typeInto(d, "input#terminal_ip", st.typed);
           marks.push_back(htmlayout::dom::element(inDialog(d, "input#terminal_ip")).attribute("class"));
           g_boxes.clear();
           HTMLayoutTestClick(inDialog(d, "button#terminalIP_save"));
           boxes.push_back(boxTexts());
         }});
  // The peer is made inside the last step, just before the save that needs it, so its ten seconds
  // do not run out during the refused attempts.
  std::optional<commandPeer> peer;
  std::string request, fileThen;
  actions.push_back({"type the new address, save, reboot", {"input#terminal_ip", "button#terminalIP_save"}, [&] {
                       HWND d = dialogWindow(L"VKIP");
                       peer.emplace(
                           "127.0.0.9", [&] { return terminals.get(macFolder(kA).c_str(), "ip"); }, request, fileThen);
                       typeInto(d, "input#terminal_ip", "127.0.0.10");
                       g_boxes.clear();
                       g_answers = {IDYES};
                       HTMLayoutTestClick(inDialog(d, "button#terminalIP_save"));
                     }});
  runSteps(L"VKIP", std::move(actions));
  EXPECT_TRUE(DHCP_IPDialog());
  // This joins the peer's thread, so request and fileThen are complete and may be read below.
  peer.reset();
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(marks[i], steps[i].mark) << steps[i].typed;
    EXPECT_EQ(boxes[i], steps[i].box) << steps[i].typed;
  }
  // The list was cleared before the last save, so this one box is the offer to reboot; no error
  // came with it.
  ASSERT_EQ(g_boxes.size(), 1u) << boxTexts();
  EXPECT_EQ(g_boxes[0].caption, "Velkor");
  EXPECT_EQ(record(kA)->info.ip, inet_addr("127.0.0.10"));
  EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "ip"), "127.0.0.10");
  // The request is four strings, each with its closing zero: 2 + 4 + 4 + 8 = 18 bytes. The length
  // is given because the string would otherwise stop at the first zero.
  EXPECT_EQ(request, std::string("0\0vkc\0vkc\0restart\0", 18)) << "the reboot goes to the old address";
  EXPECT_EQ(fileThen, "127.0.0.10") << "the new address was on disk before the reboot";

  // An emptied field removes the address and its file; no reboot is offered.
  runSteps(L"VKIP", {{"empty the field, Enter", {"input#terminal_ip"}, [&] {
                        HWND d = dialogWindow(L"VKIP");
                        // One character is typed and taken away again, so the field becomes empty
                        // through real keys, as it does for a user.
                        typeInto(d, "input#terminal_ip", "1");
                        HTMLayoutTestKey(d, VK_BACK, 0);
                        g_boxes.clear();
                        // Enter does the same as the Save button here, and the dialog closes with
                        // it.
                        HTMLayoutTestKey(d, VK_RETURN, 0);
                      }}});
  EXPECT_TRUE(DHCP_IPDialog());
  EXPECT_EQ(boxTexts(), "");
  EXPECT_EQ(record(kA)->info.ip, 0u);
  EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "ip"), "<missing>");
  // The check is a global used by the other tests too, so the one found at the start is put back.
  g_terminalSubnetCheck = savedCheck;
}

// ---- Real boxes ------------------------------------------------------------------------------------

// The system's boxes shown while the seam is off, found among the thread's
// windows by their class, read back from their controls and answered by a
// click on one of their buttons, as the user answers them.
struct realBox {
  std::string caption, text, ownerClass;
  std::vector<int> buttons;  // the answers it offers
};
// These are globals because a timer callback and an EnumThreadWindows callback have no object of
// the test to write to.
std::vector<realBox> g_realBoxes;
std::deque<int> g_realAnswers;  // taken in order; the first button when none is left

std::string utf8Of(const wchar_t* text) { return wstringToUtf8(fixture::wide(std::wstring(text))); }

// Called for each window of the thread. It reads a box completely before answering it and returns
// TRUE so that the search goes on to the remaining windows.
BOOL CALLBACK answerRealBox(HWND box, LPARAM) {
  wchar_t name[64] = L"";
  GetClassNameW(box, name, 64);
  // An answered box is hidden until its loop ends.
  if (std::wcscmp(name, L"#32770") != 0 || !IsWindowVisible(box)) return TRUE;
  realBox seen;
  wchar_t text[2048] = L"";
  GetWindowTextW(box, text, 2048);
  seen.caption = utf8Of(text);
  text[0] = 0;
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  seen.text = utf8Of(text);
  name[0] = 0;
  // The owner shows which window the box blocks; a box owned by the main window would leave an
  // open dialog usable behind it.
  GetClassNameW(GetWindow(box, GW_OWNER), name, 64);
  seen.ownerClass = utf8Of(name);
  // The ids are tried in this fixed order, not in the order the buttons stand in. A Yes/No
  // question gives {IDYES, IDNO}, and with no answer queued it is answered Yes.
  for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
    if (HWND button = GetDlgItem(box, id); button && IsWindowVisible(button)) seen.buttons.push_back(id);
  int answer = seen.buttons.empty() ? IDCANCEL : seen.buttons.front();
  if (!g_realAnswers.empty()) {
    answer = g_realAnswers.front();
    g_realAnswers.pop_front();
  }
  // Recorded before the click, because the click ends the box and its controls can no longer be
  // read afterwards.
  g_realBoxes.push_back(seen);
  // A box never stays up for want of its button: the test then fails on
  // what it saw instead of hanging.
  if (HWND button = GetDlgItem(box, answer))
    SendMessageW(button, BM_CLICK, 0, 0);
  else
    PostMessageW(box, WM_CLOSE, 0, 0);
  return TRUE;
}

void CALLBACK lookForRealBoxes(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), answerRealBox, 0); }

// The system's box in place of the seam while it lives, its boxes answered
// from a timer of its own: the step that brought a box up waits inside it.
class realBoxes {
 public:
  explicit realBoxes(std::deque<int> answers) {
    // Boxes left from an earlier use are dropped, so the test can compare g_realBoxes by count and
    // index.
    g_realBoxes.clear();
    g_realAnswers = std::move(answers);
    g_messageBoxA = g_systemMessageBoxA;
    // A timer without a window is served by whichever message loop runs on the thread, and that
    // includes the loop inside a system box. That is how the thread can answer a box it is itself
    // waiting in.
    m_timer = SetTimer(nullptr, 0, 50, lookForRealBoxes);
  }
  ~realBoxes() {
    // The timer goes before the answering box is put back, and with this object's end no real box
    // is looked for any more.
    KillTimer(nullptr, m_timer);
    g_messageBoxA = answerBox;
  }

 private:
  UINT_PTR m_timer = 0;
};

TEST_F(MainWindow, AddAnsweredThroughRealBoxes) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  openWindow();
  selectRow(kA);
  bool takesInput = false;
  {
    // The answers are used in order: OK for the clash, then Yes for the question whether to create
    // the terminal.
    realBoxes boxes({IDOK, IDYES});
    runSteps(L"VKCenterAddTerminal",
             {{"add with a clash, then rightly",
               {"input#MACValue", "input#IPValue", "input#hostValue", "input#commentValue", "button#addTerminal_ok"},
               [&] {
                 HWND d = dialogWindow(L"VKCenterAddTerminal");
                 typeInto(d, "input#MACValue", "00:1A:2B:3C:4D:09");
                 typeInto(d, "input#IPValue", "10.0.0.9");
                 typeInto(d, "input#hostValue", "BETA");
                 typeInto(d, "input#commentValue", "");
                 HTMLayoutTestClick(inDialog(d, "button#addTerminal_ok"));
                 // Read between the two presses: the box disabled the dialog that owned it, and
                 // the same window must be there and enabled again before the user can correct the
                 // name.
                 takesInput = dialogWindow(L"VKCenterAddTerminal") == d && IsWindowEnabled(d);
                 typeInto(d, "input#hostValue", "newone");
                 HTMLayoutTestClick(inDialog(d, "button#addTerminal_ok"));
               }}});
    click("button#add_terminal");
  }
  // Nothing may have reached the answering box of the other tests; otherwise the real boxes were
  // not what was tested.
  EXPECT_TRUE(g_boxes.empty()) << boxTexts();
  const struct {
    const char *caption, *text;
    std::vector<int> buttons;
  } expected[] = {
      {"Ошибка", "В списке уже есть терминал, параметры которого совпадают хотя бы с одним из указанных параметров",
       {IDOK}},
      {"Внимание",
       "Создать терминал с параметрами:\n MAC: 00:1A:2B:3C:4D:09\n IP: 10.0.0.9\n Host: newone\n Version: 5.0.7\n "
       "Comment: \n?",
       {IDYES, IDNO}},
  };
  ASSERT_EQ(g_realBoxes.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(g_realBoxes[i].caption, expected[i].caption) << i;
    EXPECT_EQ(g_realBoxes[i].text, expected[i].text) << i;
    EXPECT_EQ(g_realBoxes[i].buttons, expected[i].buttons) << i;
    EXPECT_EQ(g_realBoxes[i].ownerClass, "VKCenterAddTerminal") << i;
  }
  EXPECT_TRUE(takesInput) << "the dialog is back once its box is answered";
  pump();
  terminalRecord* added = record("00:1A:2B:3C:4D:09");
  ASSERT_NE(added, nullptr) << "Yes clicked on the question adds the terminal";
  EXPECT_EQ(g_currentTerminal, added);
  EXPECT_EQ(terminals.get("00.1A.2B.3C.4D.09", "host"), "newone");
  EXPECT_EQ(terminals.get("00.1A.2B.3C.4D.09", "ip"), "10.0.0.9");
}

// ---- The dialogs as the user sees them --------------------------------------------------------------

// Each dialog over the real window, saved beside the test (vkc_<name>.png)
// for a person to look at: drawn, its labels, fields and buttons inside it,
// none over another, their texts drawn whole, and the change-IP field
// marked as wrong.
TEST_F(MainWindow, Screenshots) {
  terminal(kA, "10.0.0.5", "alpha", golden("config.vkc"));
  terminal(kB, "10.0.0.6", "beta");
  terminal(kC, "10.0.0.7", "gamma", golden("config.vkc"));
  openWindow();
  selectRow(kA);
  const struct shot {
    const char* name;
    const wchar_t* dialogClass;
    std::function<void(HWND)> prepare;
    std::function<void()> open;
    const char* marked;  // a field drawn as wrong
    std::vector<std::string> controls;  // what a person reads and clicks there
  } shots[] = {
      {"vkc_add", L"VKCenterAddTerminal", [](HWND d) { typeInto(d, "input#commentValue", "desk 4"); },
       [] { click("button#add_terminal"); }, nullptr,
       {"body > div > b", "input#MACValue", "div#addARP", "input#IPValue", "input#hostValue", "input#commentValue",
        "select#options_version", "button#addTerminal_ok", "button#addTerminal_cancel"}},
      {"vkc_find", L"VKCenterFindTerminal", [](HWND d) { typeInto(d, "input#hostValue", "beta"); },
       [] { click("button#find_terminal"); }, nullptr,
       {"body > div > b", "input#MACValue", "input#IPValue", "input#hostValue", "button#findTerminal_ok",
        "button#findTerminal_cancel"}},
      {"vkc_copy", L"VKIP", [](HWND) {}, [] { click("button#copyto_terminal"); }, nullptr,
       {"body > p", "table#copyto_list", "table#copyto_list tr", "button#copyto_ok", "button#copyto_cancel"}},
      {"vkc_changeip", L"VKIP", [](HWND d) { typeInto(d, "input#terminal_ip", "10.0.0."); },
       [] { DHCP_IPDialog(); }, "input#terminal_ip",
       {"input#terminal_ip", "button#terminalIP_save", "button#terminalIP_cancel"}},
  };
  for (const shot& s : shots) {
    SCOPED_TRACE(s.name);
    // These are filled in by the steps while the dialog is open and checked after it has closed,
    // so they have to live outside the steps.
    int colours = 0, markedPixels = 0, fieldPixels = 0;
    std::vector<std::string> faults;
    runSteps(s.dialogClass,
             {{"prepare, redraw", s.controls,
               [&] {
                 HWND d = dialogWindow(s.dialogClass);
                 s.prepare(d);
                 // RDW_UPDATENOW paints before the call returns, so the next step does not
                 // photograph a dialog that still lacks what prepare typed.
                 RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
               }},
              {"take the shot", s.controls,
               [&] {
                 HWND d = dialogWindow(s.dialogClass);
                 const screen::ControlsShot shot = screen::shotWithControls(d, s.controls);
                 const screen::Image& image = shot.image;
                 colours = shot.colours;
                 faults = shot.faults;
                 if (s.marked) {
                   RECT field{};
                   HTMLayoutGetElementLocation(inDialog(d, s.marked), &field, BORDER_BOX | VIEW_RELATIVE);
                   fieldPixels = (field.right - field.left) * (field.bottom - field.top);
                   // Only the exact error colour is counted. Text, border and caret cover some of
                   // the field, so the check below asks for more than half of it: a field of 100 x
                   // 20 needs at least 1001 of its 2000 pixels.
                   markedPixels = image.count(field, [](COLORREF c) { return c == RGB(0xff, 0xe0, 0xe0); });
                 }
                 EXPECT_TRUE(screen::save(image, s.name));
                 std::printf("saved %s.png\n", s.name);
               }},
              escapeStep("close")});
    // This returns only after the last step has closed the dialog with Escape, so the results are
    // complete from here on.
    s.open();
    EXPECT_EQ(dialogWindow(s.dialogClass), nullptr);
    // A window that was never painted is one plain colour; text and controls bring in more.
    EXPECT_GT(colours, 3) << "the dialog was drawn";
    EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
    if (s.marked) {
      EXPECT_GT(fieldPixels, 0);
      EXPECT_GT(markedPixels * 2, fieldPixels) << "the wrong field is drawn in its error colour";
    }
  }
}

// ---- The DHCP tab --------------------------------------------------------------------------------

// The option files of a terminal's folder, read back.
std::vector<dhcpOptionValue> optionFilesOf(Terminals& terminals, const char* mac) {
  // The options are read from the files into a new list, so the tests see what was saved and not
  // what the tab holds in memory.
  std::vector<dhcpOptionValue> options;
  loadDHCPOptionFiles(options, terminals.folder(macFolder(mac).c_str()));
  return options;
}

std::string optionText(const std::vector<dhcpOptionValue>& options, uint32_t code) {
  const dhcpOptionValue* v = findDHCPOption(options, code);
  return v ? std::string(reinterpret_cast<const char*>(v->value)) : "<none>";
}

void putOptions(Terminals& terminals, const char* mac, std::vector<std::pair<uint32_t, std::string>> values) {
  std::vector<dhcpOptionValue> options;
  for (const auto& [code, text] : values) {
    bool changed = false;
    // The length counts the closing zero, so "nis" is stored as 4 bytes. Whether anything changed
    // is of no interest here, but the call wants a place to report it.
    setDHCPOption(options, code, DHCP_TYPE_STRING, text.c_str(), static_cast<int>(text.size() + 1), false, changed);
  }
  ASSERT_TRUE(saveDHCPOptionFiles(options, terminals.folder(macFolder(mac).c_str())));
}

TEST_F(MainWindow, TheDHCPTabSavesTheHostNameWhereTheTerminalKeepsIt) {
  // The host name goes to the "host" file, and to option 12 only when the terminal already has an
  // option 12 of its own. An empty name removes the file and does not create the option.
  struct row {
    const char* name;
    bool ownOption12;
    const char* typed;
    const char* hostFile;
    const char* option12;
  } rows[] = {
      {"own option 12", true, "newname", "newname", "newname"},
      {"no option 12", false, "newname", "newname", "<none>"},
      {"empty host", false, "", "<missing>", "<none>"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    folders.reset();
    folders.emplace();
    terminal(kA, "10.0.0.5", "alpha", "", "");
    // Option 40 is in each case and is never edited. It has to survive the save, which would show
    // if saving rewrote the folder with the changed values only.
    putOptions(terminals, kA, r.ownOption12 ? std::vector<std::pair<uint32_t, std::string>>{{12, "alpha"}, {40, "nis"}}
                                            : std::vector<std::pair<uint32_t, std::string>>{{40, "nis"}});
    openWindow();
    selectRow(kA);
    click("div.strip div[panel=panel-dhcp]");
    HELEMENT host = pageElement("input#terminal_host");
    ASSERT_NE(host, nullptr);
    htmlayout::dom::element(host).set_value(u"");
    if (r.typed[0]) HTMLayoutTestType(host, r.typed);
    else HTMLayoutTestType(host, "x"), HTMLayoutTestKey(g_mainWindow, VK_BACK, 0);
    pump();
    ASSERT_TRUE(g_hostChanged);
    click("button#terminals_dhcp_save");
    EXPECT_FALSE(g_hostChanged);
    EXPECT_FALSE(g_detailsChanged);
    // The list has to follow the save at once, without being refreshed by the test.
    EXPECT_EQ(textOf((std::string("table#terminals_list tr[tlgID=\"") + kA + "\"] td#host").c_str()), r.typed)
        << "the list shows the saved name";
    EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "host"), r.hostFile);
    EXPECT_EQ(optionText(optionFilesOf(terminals, kA), 12), r.option12);
    EXPECT_EQ(optionText(optionFilesOf(terminals, kA), 40), "nis");
    closeWindow();
  }
}

TEST_F(MainWindow, TheDHCPTabKeepsUnsavedEditsUntilTheyAreWritten) {
  terminal(kA, "10.0.0.5", "alpha", "", "");
  // Two options are stored so that one can be removed while the other shows that the right one
  // went.
  putOptions(terminals, kA, {{40, "nis"}, {15, "corp"}});
  openWindow();
  selectRow(kA);
  click("div.strip div[panel=panel-dhcp]");
  const std::string row40 = "widget#terminals_DHCP option[num=\"40\"]";
  ASSERT_NE(pageElement(row40.c_str()), nullptr) << dump();
  EXPECT_NE(textOf(row40.c_str()).find("/Параметр терминала/"), std::string::npos) << textOf(row40.c_str());
  EXPECT_EQ(textOf("i#terminal_ip"), "10.0.0.5");
  // One line per option: the value stands beside its name.
  RECT name{}, source{};
  HTMLayoutGetElementLocation(pageElement((row40 + " div.div_h > div:first-child").c_str()), &name, BORDER_BOX | VIEW_RELATIVE);
  HTMLayoutGetElementLocation(pageElement((row40 + " div.source").c_str()), &source, BORDER_BOX | VIEW_RELATIVE);
  // The same top edge means that the name and its source stand on one line; had the line wrapped,
  // the source would be lower.
  EXPECT_EQ(name.top, source.top);
  EXPECT_GE(source.left, name.right + 100) << "the value stands between them";
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // The tab is painted before it is captured, because the geometry check below compares the
  // elements' places with what is in this image.
  const screen::Image tab = screen::capture(g_mainWindow);
  EXPECT_TRUE(screen::save(tab, "vkc_dhcp_tab"));
  // The tab at the window's size: its list, fields and buttons inside the
  // window, none over another, their texts whole.
  const auto faults = screen::geometryFaults(
      g_mainWindow, tab,
      {"button#terminals", "button#tools", "table#terminals_list", "button#add_terminal", "button#find_terminal",
       "button#copyto_terminal", "button#remove_terminal", "button#hide_terminal", "div.strip > div",
       "widget#terminals_DHCP", "widget#terminals_DHCP option", "widget#terminals_DHCP option div.div_h > div:first-child",
       "widget#terminals_DHCP option div.source", "button#terminals_dhcp_new", "button#terminals_dhcp_remove",
       "button#terminals_dhcp_save", "button#terminals_dhcp_restore", "i#terminal_ip", "input#terminal_host",
       "input#terminal_comment", "button#dhcp_interfaces", "button#dhcp_ranges", "button#dhcp_ip", "button#dhcp_default",
       "select#options_version"},
      {.windowSize = {900, 650}});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);

  // The list's menu holds the option commands; they act on the row it was
  // opened on, not on the current one.
  const std::string row15 = "widget#terminals_DHCP option[num=\"15\"]";
  // Option 15 is made current and the menu then opened on option 40. If the command took the
  // current row, 15 would go and 40 stay, the opposite of what is checked.
  click(row15.c_str());
  ASSERT_EQ(HTMLayoutTestContextMenu(pageElement(row40.c_str())), HLDOM_OK);
  pump();
  uint32_t menuState = 0;
  HTMLayoutGetElementState(pageElement("menu#dhcp_context"), &menuState);
  EXPECT_TRUE(menuState & STATE_POPUP);
  ASSERT_EQ(HTMLayoutTestPickMenuItem(g_mainWindow, "li#terminals_dhcp_remove"), HLDOM_OK);
  pump();
  EXPECT_EQ(pageElement(row40.c_str()), nullptr);
  EXPECT_NE(pageElement(row15.c_str()), nullptr);
  // Restore reads the options from the files again, which the removal had not touched yet, so
  // option 40 is back for the next part.
  click("button#terminals_dhcp_restore");
  ASSERT_NE(pageElement(row40.c_str()), nullptr);

  // A removed option is gone from the tab, flagged, and comes back on restore.
  click(row40.c_str());
  click("button#terminals_dhcp_remove");
  EXPECT_EQ(pageElement(row40.c_str()), nullptr);
  EXPECT_TRUE(g_detailsChanged);
  click("button#terminals_dhcp_restore");
  EXPECT_NE(pageElement(row40.c_str()), nullptr);
  EXPECT_FALSE(g_detailsChanged);

  // A typed comment survives a refill (the terminal seen again) and a
  // failed save; it is written once the files can be.
  HELEMENT comment = pageElement("input#terminal_comment");
  HTMLayoutTestType(comment, "desk 7");
  pump();
  ASSERT_TRUE(g_detailsChanged);
  // This fills the panels again as happens when the terminal is seen, and it must skip the fields
  // with unsaved edits instead of putting the stored values over them.
  refreshTerminalPanels();
  EXPECT_EQ(valueOf("input#terminal_comment"), "desk 7");
  {
    // The number in an option's file name is padded to three digits, so option 40 is "040" plus
    // the suffix of its type. The check that the file exists makes sure that the lock below holds
    // a file the save really needs.
    const wideString optionFile =
        terminals.folder(macFolder(kA).c_str()) + wide((std::string("040") + dhcpOptionSuffix(DHCP_TYPE_STRING)).c_str());
    ASSERT_TRUE(exists(optionFile)) << "the option's file name";
    fileLock lock(optionFile);
    // Only the comment was edited, yet a locked option file makes the whole save fail: the details
    // count as saved only when all of them are written.
    EXPECT_FALSE(saveTerminalDetails());
    EXPECT_TRUE(g_detailsChanged) << "a failed save keeps the question";
  }
  EXPECT_TRUE(saveTerminalDetails());
  EXPECT_FALSE(g_detailsChanged);
  terminalRecord* a = record(kA);
  // The comment is emptied in memory and read again, so the text compared can only have come from
  // the disk.
  a->comment[0] = 0;
  readTerminalComment(a);
  EXPECT_EQ(std::u16string(a->comment, a->comment + 6), u"desk 7");
}

TEST_F(MainWindow, TheVersionSelectChangesOnlyWhatWasChosen) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\nconnection \r\n"), "5.0.7");
  openWindow();
  selectRow(kA);
  click("div.strip div[panel=panel-text]");
  HELEMENT text = pageElement("plaintext#textConfig");
  htmlayout::dom::element(text).set_value(u"");
  HTMLayoutTestType(text, "keyboard=de\n");
  pump();
  // The list closed on the version the terminal has: nothing happens.
  onVersionSelected();
  // Choosing the same version must not rebuild the text from the configuration, which would wipe
  // out the typed line.
  EXPECT_EQ(valueOf("plaintext#textConfig"), "keyboard=de\n");
  EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "version"), "5.0.7");
  // Another choice is the terminal's version; the typed text stays.
  ASSERT_EQ(HTMLayoutTestChoose(pageElement("select#options_version"), "Без версии"), HLDOM_OK);
  pump();
  // A terminal without a version has no spec at all, and its "version" entry is removed from the
  // store, not written empty.
  EXPECT_EQ(record(kA)->spec, nullptr);
  EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "version"), "<missing>");
  EXPECT_EQ(valueOf("plaintext#textConfig"), "keyboard=de\n");
  EXPECT_TRUE(g_textChanged);
}

// ---- Routing -------------------------------------------------------------------------------------

// Routed, yet no page shows it: the logs tab offers restart and shut down
// only.
const char* const kRoutedWithoutButton = "update_terminal";

// Checked in both directions: each routed id must be on some page, and each command the page
// offers must have a route. An id changed in one place only would otherwise leave a button that
// does nothing.
TEST_F(MainWindow, EveryRoutedIdIsOnAPageAndEveryCommandIsRouted) {
  openWindow();
  std::string terminalsPage = dump();
  // The pages of both modes are collected, because the buttons of one are not in the other. The
  // mode is set directly and the page rebuilt, which is enough to get its markup.
  g_toolsMode = 1;
  buildMainPage();
  pump();
  std::string toolsPage = dump();
  // Back to terminals mode, since the search by selector below looks at the live window and not at
  // the collected text.
  g_toolsMode = 0;
  buildMainPage();
  pump();
  const std::string pages = terminalsPage + toolsPage;
  auto routed = [](const std::string& id) {
    for (int i = 0; i < kRoutedButtonIdCount; ++i)
      if (id == kRoutedButtonIds[i]) return true;
    for (int i = 0; i < kRoutedMenuItemIdCount; ++i)
      if (id == kRoutedMenuItemIds[i]) return true;
    return false;
  };
  // One index runs over both tables: below kRoutedButtonIdCount it is a button, from there on a
  // menu item at i - kRoutedButtonIdCount.
  for (int i = 0; i < kRoutedButtonIdCount + kRoutedMenuItemIdCount; ++i) {
    const std::string id = i < kRoutedButtonIdCount ? kRoutedButtonIds[i] : kRoutedMenuItemIds[i - kRoutedButtonIdCount];
    if (id == kRoutedWithoutButton) continue;
    // The quotes are part of the search, so an id that is only the beginning of a longer one is
    // not taken as found.
    EXPECT_NE(pages.find("id=\"" + id + "\""), std::string::npos) << id;
  }
  // Every command button and menu item of the built pages has its route.
  for (const char* selector : {".command[id]", "menu#list_context li[id]", "menu.checkmenu button[id]"}) {
    htmlayout::dom::element root = htmlayout::dom::element::root_element(g_mainWindow);
    for (const auto& e : root.find_all(selector)) {
      const std::string id = e.attribute("id");
      if (id == "menu_terminals") continue;  // opens its menu
      EXPECT_TRUE(routed(id)) << selector << " " << id;
    }
  }
}

TEST_F(MainWindow, ModesAndToolsRebuildThePage) {
  terminal(kA, "10.0.0.5", "alpha", u16(u"keyboard=us\r\n"));
  openWindow();
  selectRow(kA);
  // With an unsaved change the switch to the tools has to ask first, as it would take the page
  // with the terminal away.
  g_configChanged = true;
  g_answers = {IDCANCEL};
  click("button#tools");
  EXPECT_EQ(g_toolsMode, 0) << "cancelled: the unsaved edits keep terminals mode";
  // With the flags cleared the same click asks nothing, so this time the mode must change.
  clearChangeFlags();
  click("button#tools");
  ASSERT_EQ(g_toolsMode, 1);
  // The page of the tools is built in place of the terminals page, so the list must be gone and
  // not merely covered.
  EXPECT_EQ(pageElement("table#terminals_list"), nullptr);
  EXPECT_NE(pageElement("table#utility_list tr#usbboot"), nullptr);
  click("table#utility_list tr#interfaces");
  EXPECT_EQ(g_currentTool, 6);
  click("button#terminals");
  EXPECT_EQ(g_toolsMode, 0);
  EXPECT_NE(pageElement("table#terminals_list"), nullptr);
}

}  // namespace
