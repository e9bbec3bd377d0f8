// The templates tab over the real main window: drags, context menus and the
// screen commands as the user does them, each ended by the save button and
// config.vkc read back from disk; the option widget, the version marks and
// their tooltips with both option libraries (5.0.7 and 5.0.10) installed.
#include "vkc/tests/window/main_fixture.h"
#include "vkc/panels/panels.h"

#include <set>
#include <string>
#include <vector>

#include "vkc/dialogs/optionsDialog.h"
#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"
#include "test_time.h"

namespace {

// What config.vkc holds, as UTF-8 lines ended by LF.
std::string configText(Terminals& terminals, const char* mac) {
  const wideString path = terminals.folder(macFolder(mac).c_str()) + wide("config.vkc");
  std::string text = wstringToUtf8(readUnicodeFile(path.c_str()));
  std::string lines;
  for (char c : text)
    if (c != '\r') lines += c;
  return lines;
}

// A configuration file from LF-ended lines.
std::string configFileBytes(const std::u16string& lines) {
  std::u16string crlf;
  for (char16_t c : lines) {
    if (c == u'\n') crlf += u'\r';
    crlf += c;
  }
  return u16(crlf);
}

std::string attributeOf(const char* selector, const char* name) {
  htmlayout::dom::element e = mainElement(selector);
  return e ? e.attribute(name) : "<none>";
}

size_t countOf(const char* selector) {
  htmlayout::dom::element root = htmlayout::dom::element::root_element(g_mainWindow);
  return root ? root.find_all(selector).size() : 0;
}

// The file attributes of a list's items, in order.
std::string filesOf(const char* listSelector) {
  std::string out;
  htmlayout::dom::element list = mainElement(listSelector);
  if (!list) return "<none>";
  for (uint32_t i = 0; i < list.children_count(); ++i) {
    if (!out.empty()) out += " ";
    out += list.child(i).attribute("file");
  }
  return out;
}

void collect(const char* text, uint32_t length, void* param) { static_cast<std::string*>(param)->append(text, length); }

// The tooltip that the pointer resting on the element brings up (polled:
// a loaded machine runs the hover delay late).
std::string tooltipOver(const char* selector) {
  HELEMENT he = pageElement(selector);
  if (!he) return "<no element>";
  const HL_RECT r = htmlayout::dom::element(he).get_location(ROOT_RELATIVE | BORDER_BOX);
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  std::string tip;
  const long long end = vktest::steadyMs() + vktest::guardMs(20000);
  while (tip.empty() && vktest::steadyMs() < end) {
    screen::pointAt(g_mainWindow, x, y);
    PostMessageW(g_mainWindow, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    const DWORD until = GetTickCount() + 100;
    while (GetTickCount() < until) {
      pump();
      Sleep(10);
    }
    HTMLayoutTestTooltip(g_mainWindow, collect, &tip);
  }
  return tip;
}

// The window as it stands, saved as <name>.png: at the fixture's size, the
// tab's lists, bars and buttons (and `more`) inside the window, none over
// another, their texts drawn whole.
void saveScreenshot(const char* name, std::vector<std::string> more = {}) {
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump();
  const screen::Image image = screen::capture(g_mainWindow);
  EXPECT_TRUE(screen::save(image, name)) << name;
  std::vector<std::string> controls = {
      "button#terminals", "button#tools", "table#terminals_list", "button#add_terminal", "button#find_terminal",
      "button#copyto_terminal", "button#remove_terminal", "button#hide_terminal", "div.strip > div",
      "select#options_version", "ul#templates_list", "div#trash", "div#screens", "p.caption", "ul#connections > li",
      "button#add_screen", "button#save_config", "button#restore_config",
      "widget#terminals_templates_options", "widget#terminals_templates_options option",
      "ul#templates > li:first-child"};
  controls.insert(controls.end(), more.begin(), more.end());
  const auto faults = screen::geometryFaults(g_mainWindow, image, controls, {.windowSize = {900, 650}});
  EXPECT_TRUE(faults.empty()) << name << ":\n" << screen::faultText(faults);
}

// Option sets that only the tests have: one that version 5.0.10 does not
// know, and one with a key no version knows.
void addTestTemplate(const char* name, const char* key, const char16_t* value) {
  if (findTemplateFile(name)) return;
  GUITemplatesFile* t = new GUITemplatesFile(name);
  stroka_base<unsigned short> v;
  v = reinterpret_cast<const unsigned short*>(value);
  ASSERT_TRUE(t->options.setOption(key, v)) << key;
  addTemplateFile(t);
}

}  // namespace

class TemplatesPanel : public MainWindow {
 protected:
  static void SetUpTestSuite() {
    MainWindow::SetUpTestSuite();
    // Both versions installed, so both stand in the version select.
    ASSERT_TRUE(installVersions({"5.0.7", "5.0.10"})) << "Bin\\5.0.10\\spec.dll";
    useConfiguratorPolicies();
    addTestTemplate("anim", "animation_speed", u"3");
    addTestTemplate("odd", "frobnicate", u"1");
  }

  // Terminal A with the configuration, selected on the templates tab.
  void open(const std::u16string& config, const char* version = "5.0.7") {
    terminal(kA, "10.0.0.5", "alpha", configFileBytes(config), version);
    if (!version[0]) DeleteFileW(wptr(terminals.folder(macFolder(kA).c_str()) + wide("version")));
    openWindow();
    selectRow(kA);
    ASSERT_EQ(g_currentTerminal, record(kA));
  }

  std::string saved() {
    click("button#save_config");
    EXPECT_FALSE(g_configChanged);
    return configText(terminals, kA);
  }

  void drag(const char* from, const char* to) {
    HELEMENT source = pageElement(from), target = pageElement(to);
    ASSERT_NE(source, nullptr) << from;
    ASSERT_NE(target, nullptr) << to;
    // Two presses on one element in quick succession would be a double
    // click (which opens the item's dialog).
    Sleep(GetDoubleClickTime() + 50);
    HTMLayoutTestDragDrop(source, target);
    pump();
  }

  void menu(const char* owner, const char* item) {
    HELEMENT he = pageElement(owner);
    ASSERT_NE(he, nullptr) << owner;
    ASSERT_EQ(HTMLayoutTestContextMenu(he), HLDOM_OK) << owner;
    pump();
    ASSERT_EQ(HTMLayoutTestPickMenuItem(g_mainWindow, item), HLDOM_OK) << item;
    pump();
  }
};

// Every drag ends in the saved file: what moved keeps what it had, what
// came from a source list comes without corrections, and a hidden screen
// takes no second connection.
TEST_F(TemplatesPanel, DragsAreReadBackIntoTheSavedConfiguration) {
  const std::u16string threeScreens =
      u"template base\n"
      u"first screen\nconnection rdp1\nconnection citrix\n"
      u"next screen\nconnection citrix\nsound=on\n"
      u"next screen hidden\nconnection rdp1\n";
  struct dragCase {
    const char* name;
    std::u16string config;
    std::vector<std::pair<const char*, const char*>> drags;
    const char* saved;
    const char* boxes;
    const char* goldenFile = nullptr;  // the bytes the terminal's reader is tested against
  } cases[] = {
      {"a source template dropped twice",
       threeScreens,
       {{"ul#templates li[file=\"office\"]", "ul#templates_list"}, {"ul#templates li[file=\"office\"]", "ul#templates_list"}},
       "template base\ntemplate office\ntemplate office\n"
       "connection rdp1\nconnection citrix\n"
       "next screen\nconnection citrix\nsound=on\n"
       "next screen hidden\nconnection rdp1\n",
       ""},
      {"a template without its file is kept",
       u"template gone\ntemplate base\n",
       {{"ul#templates li[file=\"office\"]", "ul#templates_list"}},
       "template gone\ntemplate base\ntemplate office\nconnection \n",
       ""},
      {"a template of the terminal dropped on the trash",
       threeScreens,
       {{"ul#templates_list li[file=\"base\"]", "div#trash"}},
       "connection rdp1\nconnection citrix\n"
       "next screen\nconnection citrix\nsound=on\n"
       "next screen hidden\nconnection rdp1\n",
       ""},
      {"the only entry of screen 2 moved to screen 1",
       threeScreens,
       {{"li[screen=\"2\"][connection=\"1\"]", "ul#connections_list1"}},
       "template base\n"
       "connection rdp1\nconnection citrix\nconnection citrix\nsound=on\n"
       "next screen\nconnection \n"
       "next screen hidden\nconnection rdp1\n",
       ""},
      {"screen list 3 dragged before screen 1",
       threeScreens,
       {{"ul#connections_list3", "ul#connections_list1"}},
       "template base\n"
       "first screen hidden\nconnection rdp1\n"
       "next screen\nconnection rdp1\nconnection citrix\n"
       "next screen\nconnection citrix\nsound=on\n",
       "", "templates-tab\\config.vkc"},
      {"a source connection dropped on a screen",
       threeScreens,
       {{"ul#connections li[file=\"rdp1\"]", "ul#connections_list2"}},
       "template base\n"
       "connection rdp1\nconnection citrix\n"
       "next screen\nconnection citrix\nsound=on\nconnection rdp1\n"
       "next screen hidden\nconnection rdp1\n",
       ""},
      {"a second connection dropped on a hidden screen",
       threeScreens,
       {{"ul#connections li[file=\"citrix\"]", "ul#connections_list3"}},
       "template base\n"
       "connection rdp1\nconnection citrix\n"
       "next screen\nconnection citrix\nsound=on\n"
       "next screen hidden\nconnection rdp1\n",
       "[Ошибка] Скрытый экран может содержать не более 1 соединения\n"},
      {"an entry dropped on the trash",
       threeScreens,
       {{"li[screen=\"1\"][connection=\"2\"]", "div#trash"}},
       "template base\n"
       "connection rdp1\n"
       "next screen\nconnection citrix\nsound=on\n"
       "next screen hidden\nconnection rdp1\n",
       ""},
  };
  for (const dragCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_boxes.clear();
    open(c.config);
    for (const auto& d : c.drags) drag(d.first, d.second);
    EXPECT_EQ(boxTexts(), c.boxes);
    EXPECT_EQ(saved(), c.saved);
    if (c.goldenFile) {
      EXPECT_EQ(readBytes(terminals.folder(macFolder(kA).c_str()) + wide("config.vkc")), golden(c.goldenFile));
    }
    closeWindow();
  }
}

// What the page shows after the drags: the moved entry keeps its picture of
// corrections, the emptied screen stays, the refused drop is undone, and
// the templates stand as often as they were dropped.
TEST_F(TemplatesPanel, ThePageFollowsTheDrags) {
  open(u"template base\nfirst screen\nconnection rdp1\nnext screen\nconnection citrix\nsound=on\n"
       u"next screen hidden\nconnection rdp1\n");
  drag("li[screen=\"2\"][connection=\"1\"]", "ul#connections_list1");
  EXPECT_EQ(attributeOf("ul#connections_list1 li[connection=\"2\"] img", "src"), "connection_fix.png");
  EXPECT_EQ(attributeOf("ul#connections_list1 li[connection=\"2\"]", "file"), "citrix");
  EXPECT_EQ(countOf("ul#connections_list2 li"), 0u);
  EXPECT_TRUE(g_configChanged);

  drag("ul#connections li[file=\"citrix\"]", "ul#connections_list3");
  EXPECT_EQ(countOf("ul#connections_list3 li"), 1u) << "the page is drawn again from the configuration";

  drag("ul#templates li[file=\"office\"]", "ul#templates_list");
  drag("ul#templates li[file=\"anim\"]", "ul#templates_list");
  drag("ul#templates li[file=\"office\"]", "ul#templates_list");
  EXPECT_EQ(filesOf("ul#templates_list"), "base office anim office");
  EXPECT_EQ(attributeOf("ul#templates_list li[file=\"anim\"]", "id"), "template");
  // The common policy is every terminal's already: it is not dragged in.
  drag("ul#templates li[file=\"all\"]", "ul#templates_list");
  EXPECT_EQ(filesOf("ul#templates_list"), "base office anim office");
  saveScreenshot("templates_after_drops");
  closeWindow();
  // A name whose file is gone keeps its item, marked as missing.
  open(u"template gone\ntemplate base\n");
  EXPECT_EQ(filesOf("ul#templates_list"), "gone base");
  EXPECT_EQ(attributeOf("ul#templates_list li[file=\"gone\"]", "class"), "template missing");
}

// The screen commands and their limits.
TEST_F(TemplatesPanel, ScreenCommandsKeepTheirRules) {
  const std::u16string four = u"first screen\nconnection rdp1\nnext screen hidden\nconnection citrix\n"
                              u"next screen\nconnection rdp1\nnext screen\nconnection citrix\nconnection rdp1\n";
  open(four);
  // Four screens stand in two rows of two.
  EXPECT_EQ(countOf("div#screens > div > div.screens"), 2u);
  EXPECT_EQ(countOf("div#screens > div > div.screens > div"), 4u);
  EXPECT_EQ(countOf("div.screen2.hiddenscreen"), 1u);
  EXPECT_EQ(countOf("menu#add_source_connection2screen li#menuScreen"), 4u);
  click("button#add_screen");
  EXPECT_EQ(boxTexts(), "[Внимание] Добавить более 4 экранов невозможно.\n");
  EXPECT_EQ(record(kA)->config.screens.count, 4);
  EXPECT_FALSE(g_configChanged);
  saveScreenshot("templates_four_screens");

  // Hiding a screen of two entries is refused and its box cleared again.
  g_boxes.clear();
  menu("div.screen3", "menu#screen_context3 li#screen_new");
  EXPECT_EQ(boxTexts(), "[Внимание] Добавить более 4 экранов невозможно.\n");
  // Hiding a screen of two entries is refused and its box cleared again
  // (the box ticked as a click ticks it; the entries cover that screen).
  g_boxes.clear();
  HELEMENT box4 = pageElement("button#screen_hidden4");
  htmlayout::dom::element(box4).set_state(STATE_CHECKED, 0);
  EXPECT_TRUE(onMainButtonClick(box4));
  EXPECT_EQ(boxTexts(), "[Ошибка] Скрытый экран может содержать не более 1 соединения\n");
  EXPECT_FALSE(htmlayout::dom::element(box4).get_state(STATE_CHECKED));
  EXPECT_FALSE(record(kA)->config.screens.items[3]->hidden);
  EXPECT_FALSE(g_configChanged);
  // A screen of one entry is hidden, and shown again.
  ASSERT_EQ(HTMLayoutTestContextMenu(pageElement("div.screen3")), HLDOM_OK);
  pump();
  click("button#screen_hidden3");
  HTMLayoutTestKey(g_mainWindow, VK_ESCAPE, 0);
  pump();
  EXPECT_EQ(countOf("div.screen3.hiddenscreen"), 1u);
  EXPECT_TRUE(htmlayout::dom::element(pageElement("button#screen_hidden2")).get_state(STATE_CHECKED));

  // Removing screen 2 renumbers the rest; hidden flags go with their screens.
  g_boxes.clear();
  menu("div.screen2", "menu#screen_context2 li#screen_remove");
  EXPECT_EQ(boxTexts(), "");
  EXPECT_EQ(saved(),
            "connection rdp1\nnext screen hidden\nconnection rdp1\n"
            "next screen\nconnection citrix\nconnection rdp1\n");
  EXPECT_EQ(countOf("menu#add_source_connection2screen li#menuScreen"), 3u);
  click("button#add_screen");
  EXPECT_EQ(record(kA)->config.screens.count, 4);
  EXPECT_TRUE(g_configChanged);
  EXPECT_EQ(countOf("ul#connections_list4 li"), 0u) << "its placeholder is not shown";
}

TEST_F(TemplatesPanel, TheLastScreenIsNeverRemoved) {
  struct removal {
    const char* name;
    std::u16string config;
    const char* boxes;
    const char* saved;
  } cases[] = {
      {"one empty screen", u"keyboard=ru\n", "[Внимание] Экранов больше нет.\n", "keyboard=ru\nconnection \n"},
      {"one screen with an entry", u"keyboard=ru\nfirst screen\nconnection rdp1\nuser=ivanov\n", "",
       "keyboard=ru\nconnection \n"},
  };
  for (const removal& c : cases) {
    SCOPED_TRACE(c.name);
    g_boxes.clear();
    open(c.config);
    menu("div.screen1", "menu#screen_context1 li#screen_remove");
    EXPECT_EQ(boxTexts(), c.boxes);
    EXPECT_EQ(record(kA)->config.screens.count, 1);
    EXPECT_EQ(countOf("ul#connections_list1"), 1u);
    EXPECT_EQ(saved(), c.saved);
    closeWindow();
  }
  // Without a terminal the area is the single empty screen and nothing can
  // be added to a screen.
  open(u"first screen\nconnection rdp1\nnext screen\nconnection citrix\n");
  g_currentTerminal = nullptr;
  rebuildScreens();
  EXPECT_EQ(countOf("div#screens ul"), 1u);
  EXPECT_EQ(countOf("ul#connections_list1 li"), 0u);
  EXPECT_EQ(countOf("menu#add_source_connection2screen li"), 0u);
}

// The widget lists the options that are set somewhere: in the version's
// order with a version, else common policy, templates, own options.
TEST_F(TemplatesPanel, TheOptionWidgetFollowsTheVersionOrSources) {
  struct order {
    const char* version;
    const char* ids;
  } cases[] = {
      {"5.0.7", "keyboard numlock printer timezone clipboard resolution"},
      {"", "clipboard timezone keyboard printer numlock resolution"},
  };
  for (const order& c : cases) {
    SCOPED_TRACE(c.version);
    open(u"keyboard=ru\ntemplate office\ntemplate base\n", c.version);
    std::string ids;
    for (const auto& row : mainElement("widget#terminals_templates_options").find_all("option"))
      ids += (ids.empty() ? "" : " ") + row.attribute("id");
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(textOf("option[id=\"keyboard\"] > div.option"), "keyboard=ru /Конфигурация терминала/");
    EXPECT_EQ(textOf("option[id=\"printer\"] span.source"), "/Шаблон office/");
    EXPECT_EQ(textOf("option[id=\"clipboard\"] span.source"), "/Общая политика/");
    EXPECT_TRUE(htmlayout::dom::element(pageElement("widget#terminals_templates_options > option")).get_state(STATE_CURRENT));
    closeWindow();
  }
  // Removing an option that a template sets changes nothing; the own one goes.
  open(u"keyboard=ru\ntemplate office\n", "");
  menu("option[id=\"printer\"]", "menu#options_context li#terminals_options_remove");
  EXPECT_FALSE(g_configChanged);
  menu("option[id=\"keyboard\"]", "menu#options_context li#terminals_options_remove");
  EXPECT_TRUE(g_configChanged);
  EXPECT_EQ(textOf("option[id=\"keyboard\"] span.source"), "/Шаблон office/");
  EXPECT_EQ(saved(), "template office\nconnection \n");
}

// The option widget's menu acts on the row it was opened on, whichever row
// was current: with server current, "remove" on sound_level removes
// sound_level, and "edit" opens the dialog on it.
TEST_F(TemplatesPanel, TheOptionMenuActsOnTheRowItWasOpenedOn) {
  const char* const soundLevel = "option[id=\"sound_level\"]";
  open(u"server=10.0.0.1\nsound_level=80\n");
  click("option[id=\"server\"]");
  std::string shown;
  runSteps(L"VKCenterOptions", {{"note the option shown, close", {"table#terminal_options"}, [&] {
                                   shown = g_optionsDialog.currentOption ? g_optionsDialog.currentOption->name : "";
                                   HTMLayoutTestKey(dialogWindow(L"VKCenterOptions"), VK_ESCAPE, 0);
                                 }}});
  menu(soundLevel, "menu#options_context li#terminals_options_edit");
  endSteps();
  EXPECT_EQ(shown, "sound_level");

  click("option[id=\"server\"]");
  menu(soundLevel, "menu#options_context li#terminals_options_remove");
  EXPECT_TRUE(g_configChanged);
  EXPECT_EQ(saved(), "server=10.0.0.1\nconnection \n");
  EXPECT_EQ(boxTexts(), "");
}

// Data shows as text: markup in a value, a display name or a correction
// never becomes elements of the page.
TEST_F(TemplatesPanel, ValuesAndNamesShowAsText) {
  open(u"server=<b>\"x\nfirst screen\nconnection rdp1\ndisplayName=<i>\"y\n", "");
  EXPECT_EQ(attributeOf("widget#terminals_templates_options > option:last-child", "id"), "server");
  EXPECT_EQ(attributeOf("widget#terminals_templates_options > option:last-child", "value"), "<b>\"x");
  EXPECT_EQ(textOf("widget#terminals_templates_options > option:last-child div.option"),
            "server=<b>\"x /Конфигурация терминала/");
  EXPECT_EQ(countOf("widget#terminals_templates_options b"), 0u);
  EXPECT_EQ(textOf("li#connectionVsCorrection label"), "<i>\"y");
  EXPECT_EQ(countOf("div#screens i"), 0u);
  EXPECT_NE(textOf("li#connectionVsCorrection").find("displayName=<i>\"y"), std::string::npos);
  // The connection bar's submenu names the connections as text too.
  EXPECT_EQ(textOf("menu#add_connection2screen li[file=\"rdp1\"]"), "Офис");
}

// Marks: against the terminal's version on its own options and templates,
// against the configurator's own version on the shared files; each explains
// itself in a tooltip.  "Без версии" drops the version and its marks.
TEST_F(TemplatesPanel, VersionMarksAndTheVersionChoice) {
  open(u"sound_buffer=50\ntemplate anim\ntemplate base\n", "5.0.10");
  EXPECT_EQ(attributeOf("option[id=\"sound_buffer\"] > div.option", "titleid"), "error_ver");
  // The common policy's time zone is not one the versions know.
  EXPECT_EQ(attributeOf("option[id=\"timezone\"] > div.option", "titleid"), "error_ver");
  EXPECT_EQ(countOf("div.option_error_ver"), 2u);
  EXPECT_EQ(attributeOf("ul#templates_list li[file=\"anim\"]", "class"), "template error_ver");
  EXPECT_EQ(attributeOf("ul#templates_list li[file=\"anim\"]", "titleid"), "error_ver");
  EXPECT_EQ(attributeOf("ul#templates_list li[file=\"base\"]", "class"), "template");
  // The shared files against 5.0.7: the common policy first, then the templates.
  EXPECT_EQ(attributeOf("ul#templates > li:first-child", "file"), "all");
  EXPECT_EQ(attributeOf("ul#templates > li:first-child", "class"), "template all_vkc error_curr");
  EXPECT_EQ(attributeOf("ul#templates > li:first-child", "titleid"), "error_curr");
  EXPECT_EQ(attributeOf("ul#templates li[file=\"odd\"]", "class"), "template error_curr");
  EXPECT_EQ(attributeOf("ul#templates li[file=\"odd\"]", "titleid"), "error_curr");
  EXPECT_EQ(attributeOf("ul#templates li[file=\"anim\"]", "class"), "template");
  EXPECT_EQ(countOf("menu#add_template2terminal li[file=\"all\"]"), 0u);
  {
    const optionList policy = commonPolicy.options;
    commonPolicy.options.removeOption("timezone");
    fillSourceLists();
    EXPECT_EQ(attributeOf("ul#templates > li:first-child", "class"), "all_template all_vkc");
    EXPECT_FALSE(mainElement("ul#templates > li:first-child").has_attribute("titleid"));
    commonPolicy.options = policy;
    fillSourceLists();
  }
  EXPECT_EQ(countOf("menu#add_template2terminal li[file=\"base\"]"), 2u) << "both menus that carry the submenu";

  EXPECT_EQ(tooltipOver("ul#templates_list li[file=\"anim\"] label"), "Не проходит контроль версией терминала.");
  saveScreenshot("templates_version_mark");
  // A row too long for the widget ends in an ellipsis (the screenshot's
  // check); a row without a version mark holds its whole text in its title.
  EXPECT_EQ(attributeOf("option[id=\"clipboard\"] > div.option", "title"), "clipboard=on /Общая политика/");
  // The shared templates outgrow their bar: it scrolls to the last one.
  {
    mainElement("ul#templates > li:last-child").scroll_to_view();
    RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump();
    const auto faults =
        screen::geometryFaults(g_mainWindow, screen::capture(g_mainWindow), {"ul#templates > li:last-child"});
    EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  }
  EXPECT_EQ(tooltipOver("ul#templates li[file=\"odd\"] label"), "Не проходит контроль текущей версией.");

  // Closing the list on the version the terminal has changes nothing.
  mainElement("widget#terminals_templates_options > option").set_attribute("probe", std::string_view("1"));
  onVersionSelected();
  pump();
  EXPECT_EQ(attributeOf("widget#terminals_templates_options > option", "probe"), "1") << "nothing was drawn again";
  EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "version"), "5.0.10");

  ASSERT_EQ(HTMLayoutTestChoose(pageElement("select#options_version"), "Без версии"), HLDOM_OK);
  pump();
  EXPECT_EQ(record(kA)->spec, nullptr);
  EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "version"), "<missing>");
  EXPECT_EQ(countOf(".error_ver"), 0u);
  EXPECT_EQ(countOf(".option_error_ver"), 0u);
  EXPECT_EQ(boxTexts(), "");
}

// The select shows one version: the one the chosen terminal has.
TEST_F(TemplatesPanel, TheVersionSelectShowsOneChoice) {
  terminal(kB, "10.0.0.6", "beta", configFileBytes(u"keyboard=ru\n"), "5.0.7");
  open(u"keyboard=ru\n", "5.0.10");
  selectRow(kB);
  std::vector<std::string> checked;
  for (const auto& o : mainElement("select#options_version").find_all("option"))
    if (o.get_state(STATE_CHECKED)) checked.push_back(o.attribute("value"));
  EXPECT_EQ(checked, std::vector<std::string>{"5.0.7"});
  selectRow(kA);
  checked.clear();
  for (const auto& o : mainElement("select#options_version").find_all("option"))
    if (o.get_state(STATE_CHECKED)) checked.push_back(o.attribute("value"));
  EXPECT_EQ(checked, std::vector<std::string>{"5.0.10"});
}

// The context menus open on their owners; the right button tells the
// commands which screen or source connection it was pressed on.
TEST_F(TemplatesPanel, ContextMenusOpenOnTheirOwners) {
  open(u"template base\nfirst screen\nconnection rdp1\nnext screen\nconnection citrix\n");
  struct owner {
    const char* element;
    const char* menu;
    int screen;
    const char* connection;
  } owners[] = {
      {"li[screen=\"2\"][connection=\"1\"]", "menu#connectionVsCorrection_context", 1, ""},
      {"div.screen1", "menu#screen_context1", 0, ""},
      {"ul#connections li[file=\"citrix\"]", "menu#connections_source_context", -1, "citrix"},
      {"ul#templates li[file=\"base\"]", "menu#templates_source_context", -1, ""},
      {"ul#templates li[file=\"all\"]", "menu#all_template_source_context", -1, ""},
      {"ul#templates_list li[file=\"base\"]", "menu#template_target_context", -1, ""},
      {"ul#templates_list", "menu#templates_target_context", -1, ""},
      {"widget#terminals_templates_options > option", "menu#options_context", -1, ""},
  };
  for (const owner& o : owners) {
    SCOPED_TRACE(o.element);
    ASSERT_EQ(HTMLayoutTestContextMenu(pageElement(o.element)), HLDOM_OK);
    pump();
    EXPECT_TRUE(htmlayout::dom::element(pageElement(o.menu)).get_state(STATE_POPUP));
    EXPECT_EQ(g_contextScreen, o.screen);
    EXPECT_EQ(g_contextConnection, o.connection);
    if (std::string(o.menu) == "menu#connections_source_context") {
      EXPECT_EQ(countOf("menu#add_source_connection2screen li#menuScreen"), 2u);
      EXPECT_EQ(textOf("menu#add_source_connection2screen li[screen=\"2\"]"), "Экран 2");
      saveScreenshot("templates_context_menu");
    }
    HTMLayoutTestKey(g_mainWindow, VK_ESCAPE, 0);
    pump();
  }
  // An entry removed through its menu leaves the others renumbered.
  menu("li[screen=\"1\"][connection=\"1\"]", "menu#connectionVsCorrection_context li#connectionVsCorrection_delete");
  EXPECT_EQ(saved(), "template base\nconnection \nnext screen\nconnection citrix\n");
}

// A double click on an own option opens the options dialog on it; what the
// dialog keeps is written at once, a cancelled dialog writes nothing.
TEST_F(TemplatesPanel, OwnOptionsAreEditedThroughTheOptionsDialog) {
  open(u"server=10.0.0.1\nkeyboard=ru\n");
  const std::string before = terminals.get(macFolder(kA).c_str(), "config.vkc");
  std::string firstOption;
  runSteps(L"VKCenterOptions", {{"note the option shown, close", {"table#terminal_options"}, [&] {
                                   firstOption =
                                       g_optionsDialog.currentOption ? g_optionsDialog.currentOption->name : "";
                                   HTMLayoutTestKey(dialogWindow(L"VKCenterOptions"), VK_ESCAPE, 0);
                                 }}});
  HTMLayoutTestDoubleClick(pageElement("option[id=\"server\"]"));
  pump();
  endSteps();
  EXPECT_EQ(firstOption, "server");
  EXPECT_EQ(terminals.get(macFolder(kA).c_str(), "config.vkc"), before) << "cancelled: nothing written";

  // The next double click must not count as more clicks of the one before.
  Sleep(GetDoubleClickTime() + 50);
  runSteps(L"VKCenterOptions", {{"type the value, save and close", {"input#editValue", "button#options_ok"}, [] {
                                   HWND d = dialogWindow(L"VKCenterOptions");
                                   typeInto(d, "input#editValue", "rdp.example");
                                   HTMLayoutTestClick(inDialog(d, "button#options_ok"));
                                 }}});
  HTMLayoutTestDoubleClick(pageElement("option[id=\"server\"]"));
  pump();
  endSteps();
  EXPECT_EQ(configText(terminals, kA), "server=rdp.example\nkeyboard=ru\nconnection \n");
  EXPECT_EQ(attributeOf("option[id=\"server\"]", "value"), "rdp.example");
  EXPECT_TRUE(htmlayout::dom::element(pageElement("option[id=\"server\"]")).get_state(STATE_CURRENT));
  EXPECT_FALSE(g_configChanged);
  EXPECT_EQ(boxTexts(), "");
}
