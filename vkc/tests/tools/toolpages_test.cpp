// The tool pages over the real main window: the tools list opens every
// page, the one handler of the tool pages routes clicks, edits and popups,
// the setup password page shows the terminal's verifier, and the hidden
// terminals page brings terminals back through the store.
#include "vkc/tests/tools/tool_fixture.h"

#include "vkc/links/logDispatch.h"
#include "md5.h"
#include "velkorDirs.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

std::vector<std::string> g_shellLog;
std::u16string g_browser;  // empty: no program opens .html files

bool findBrowser(const std::u16string& file, std::u16string& program) {
  g_shellLog.push_back("find " + htmlayout::utf8(file));
  if (g_browser.empty()) return false;
  program = g_browser;
  return true;
}
void recordStart(const std::u16string& file, const std::u16string& parameters) {
  g_shellLog.push_back("start " + htmlayout::utf8(file) + " " + htmlayout::utf8(parameters));
}

std::string docs() { return wstringToUtf8(g_velkorDirs.docs()); }

std::string verifierOf(const char* password) {
  char v[33];
  setupPasswordVerifier(password, v);
  return v;
}

}  // namespace

class ToolPages : public ToolsWindow {
 protected:
  void SetUp() override {
    ToolsWindow::SetUp();
    g_shellLog.clear();
    g_browser = u"C:\\Browser\\browser.exe";
    g_findExecutable = findBrowser;
    g_shellStart = recordStart;
    useDhcpServiceSeam();
    g_currentTool = 0;
  }

  std::vector<std::string> hiddenRows() {
    std::vector<std::string> rows;
    if (htmlayout::dom::element t = mainElement("table#hidden_list"))
      for (const auto& box : t.find_all("button[type=\"checkbox\"]"))
        rows.push_back(box.attribute("tlgID") + (box.get_state(STATE_CHECKED) ? "+" : "-") + "=" + box.text());
    return rows;
  }

  // A mark on the tool area that a rebuilt page does not have.
  void markPage() { mainElement("div#utility_fill").set_attribute("mark", std::string_view("old")); }
  bool pageRebuilt() { return mainElement("div#utility_fill").attribute("mark") != "old"; }
};

// The list holds the thirteen tools as the dispatcher knows them, each row
// opens its page in the tool area, and a tool out of range has no page.
TEST_F(ToolPages, EveryToolRowOpensItsPage) {
  openTools();
  // Row id, row label, page title.
  const char* const rows[kToolCount][3] = {
      {"cdboot", "Загрузка с CD", "Генератор образов компакт-дисков Velkor "},
      {"usbboot", "Загрузка с USB", "Установка Velkor на USB-диск"},
      {"setuppass", "Пароль на Setup", "Пароль для входа в Velkor Setup"},
      {"tftpservice", "Служба TFTP", "Служба TFTP"},
      {"dhcpservice", "Служба DHCP", "Служба DHCP"},
      {"usbipservice", "Служба USBIP", "Служба USBIP"},
      {"interfaces", "Интерфейсы", "Интерфейсы"},
      {"dhcpranges", "Диапазоны адресов DHCP", "Диапазоны IP-адресов DHCP"},
      {"ignorelist", "Список игнорируемых службой DHCP MAC-адресов терминалов",
       "Список игнорируемых службой DHCP MAC-адресов терминалов"},
      {"seconddhcp", "Поиск DHCP-серверов в сети", "Поиск DHCP-серверов в сети"},
      {"hiddenterminal", "Список скрытых терминалов", "Список скрытых терминалов"},
      {"speed", "Тест скорости RDP", "Тест скорости RDP"},
      {"versions", "Версии терминалов", "Версии терминалов"},
  };
  htmlayout::dom::element list = mainElement("table#utility_list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list.attribute("class"), "utilitylist sortablelist");
  const std::vector<htmlayout::dom::element> trs = list.find_all("tr");
  ASSERT_EQ(trs.size(), static_cast<size_t>(kToolCount));
  for (int i = 0; i < kToolCount; ++i) {
    SCOPED_TRACE(rows[i][0]);
    EXPECT_EQ(trs[static_cast<size_t>(i)].attribute("id"), rows[i][0]);
    EXPECT_EQ(trs[static_cast<size_t>(i)].attribute("utilityID"), std::to_string(i));
    EXPECT_EQ(trs[static_cast<size_t>(i)].text(), rows[i][1]);
  }
  // Backwards, so that every row is a change of tool.
  for (int i = kToolCount - 1; i >= 0; --i) {
    SCOPED_TRACE(rows[i][0]);
    openTool(i);
    EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), rows[i][2]);
    // A service page shows its service's log; every other page the terminal's.
    const int source = i == 3 ? kLogSourceTFTP : i == 4 ? kLogSourceDHCP : i == 5 ? kLogSourceUSBIP : kLogSourceTerminal;
    EXPECT_EQ(currentLogSource(), source);
    EXPECT_TRUE(mainElement("div#utility_fill > div.utility_contents"));
  }
  EXPECT_EQ(buildUtilityPage(-1), "ERROR");
  EXPECT_EQ(buildUtilityPage(kToolCount), "ERROR");
  EXPECT_EQ(boxTexts(), "");
}

// Clicks, edits and popups on the tool pages: which id and which code
// reach which action, exact ids against the two that match in any case,
// rows that go on to the radio groups, and the groups' fields.
TEST_F(ToolPages, DispatcherRoutesByIdAndCode) {
  openTools();
  std::string fields;
  for (const char* f : {"ClientIP", "Netmask", "RouterIP", "NameserverIP", "TftpIP", "TftpPrefix"}) {
    std::string lower = f;
    lower[0] = static_cast<char>(std::tolower(lower[0]));
    fields += std::string("<div id=div") + f + " class=radio_list>" + f + "</div><input id=" + lower + ">";
  }
  const std::string probe =
      "<button id=utilitypass_info>p</button><button id=utilitycdboot_info>c</button>"
      "<button id=utilityusbboot_info>u</button><button id=UTILITYCDBOOT_INFO>C</button>"
      "<button id=GenerateCD name=radioIP>g</button><button id=other name=radioIP>o</button>"
      "<button class=noid name=radioIP>n</button>"
      "<button type=radio name=radioIP id=radioIPcd>cd</button><button type=radio name=radioIP id=radioIPdhcp>d</button>" +
      fields +
      "<table id=tableInterfacesIP><tr><td><button type=checkbox name=interfaceIP id=if1>1</button>"
      "<button type=checkbox name=interfaceIP id=if2>2</button></td></tr></table>"
      "<button id=selectAll name=radioInterfaces>all</button><button id=selectNone>none</button>"
      "<button type=radio name=radioInterfaces id=radioInterfacesList>list</button>"
      "<div id=divSSID class=radio_list>s</div><input id=SSID><div id=divChannel class=radio_list>c</div>"
      "<select id=channel><option>1</option></select>"
      "<select id=networkMedia><option>Ethernet</option><option>WiFi Wireless</option></select>";

  struct step {
    const char* what;  // click <selector>, choose <option>, direct <cmd> <selector>
    const char* target;
    int tool;
    const char* expected;  // shell calls, then the fields' states
  } steps[] = {
      {"click", "button#utilitycdboot_info", 0, "start DOCS/vkiso.html |ip on|ifs 0|table on"},
      {"click", "button#utilityusbboot_info", 0, "start DOCS/vkusb.html |ip on|ifs 0|table on"},
      {"click", "button#utilitypass_info", 0,
       "find DOCS/dhcp.html;start C:\\Browser\\browser.exe \"file://DOCS/dhcp.html#vkpassword\"|ip on|ifs 0|table on"},
      // Only two ids match in any case.
      {"click", "button#UTILITYCDBOOT_INFO", 0, "|ip on|ifs 0|table on"},
      // A matched row ends the comparison before the radio groups ...
      {"click", "button#GenerateCD", 0, "|ip on|ifs 0|table on"},
      // ... an unknown id reaches them, and a button that enables nothing
      // disables the group's fields; an element without an id does nothing.
      {"click", "button#other", 0, "|ip off|ifs 0|table on"},
      {"click", "button.noid", 0, "|ip on|ifs 0|table on"},
      // The radio button's own state decides.
      {"click", "button#radioIPdhcp", 0, "|ip off|ifs 0|table on"},
      {"click", "button#radioIPcd", 0, "|ip on|ifs 0|table on"},
      // selectAll goes on into its group: the boxes are checked and, the id
      // enabling nothing, the group's table is disabled.
      {"click", "button#selectAll", 0, "|ip on|ifs 2|table off"},
      {"click", "button#radioInterfacesList", 0, "|ip on|ifs 0|table on"},
      // selectNone clears the interface boxes on the interfaces page only.
      {"all+none", "button#selectNone", 6, "|ip on|ifs 0|table on"},
      {"all+none", "button#selectNone", 12, "|ip on|ifs 2|table on"},
      // The code is compared whole; other codes do nothing.
      {"sinking", "button#utilitycdboot_info", 0, "|ip on|ifs 0|table on"},
      {"edit", "button#utilitycdboot_info", 0, "|ip on|ifs 0|table on"},
      {"choose", "WiFi Wireless", 0, "|ip on|ifs 0|table on|wifi on"},
      {"choose", "Ethernet", 0, "|ip on|ifs 0|table on|wifi off"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(std::string(s.what) + " " + s.target + " tool " + std::to_string(s.tool));
    g_currentTool = s.tool;
    htmlayout::dom::element fill = mainElement("div#utility_fill");
    ASSERT_TRUE(fill);
    ASSERT_EQ(fill.set_html(probe), HLDOM_OK);
    pump();
    g_shellLog.clear();
    const std::string what = s.what;
    if (what == "click") {
      click(s.target);
    } else if (what == "all+none") {
      click("button#selectAll");
      click("button#radioInterfacesList");
      click(s.target);
    } else if (what == "choose") {
      ASSERT_EQ(HTMLayoutTestChoose(pageElement("select#networkMedia"), s.target), HLDOM_OK);
      pump();
    } else {
      HL_BEHAVIOR_EVENT_PARAMS params{};
      params.cmd = what == "sinking" ? static_cast<uint32_t>(BUTTON_CLICK | SINKING) : static_cast<uint32_t>(EDIT_VALUE_CHANGED);
      params.heTarget = pageElement(s.target);
      params.he = params.heTarget;
      utilityEventHandler(params);
    }
    std::string got;
    for (const std::string& line : g_shellLog) got += (got.empty() ? "" : ";") + line;
    for (size_t at; (at = got.find(docs())) != std::string::npos;) got.replace(at, docs().size(), "DOCS/");
    got += std::string("|ip ") + (disabled("input#clientIP") ? "off" : "on");
    got += "|ifs " + std::to_string(int(checked("button#if1")) + int(checked("button#if2")));
    got += std::string("|table ") + (disabled("table#tableInterfacesIP") ? "off" : "on");
    if (what == "choose") got += std::string("|wifi ") + (disabled("input#SSID") ? "off" : "on");
    EXPECT_EQ(got, s.expected);
    // A div shows the state by its class, its field by the disabled bit.
    EXPECT_EQ(mainElement("div#divClientIP").attribute("class"),
              disabled("input#clientIP") ? "radio_list disabled" : "radio_list");
    if (what == "choose") {
      EXPECT_EQ(disabled("select#channel"), disabled("input#SSID"));
      EXPECT_EQ(mainElement("div#divChannel").attribute("class"),
                disabled("input#SSID") ? "radio_list disabled" : "radio_list");
    }
  }
  EXPECT_EQ(g_toolsMode, 1);

  // The address fields of the tools read as whole dotted IPv4 addresses.
  struct address {
    const char* text;
    bool ok;
    uint32_t value;
  } addresses[] = {{"10.0.0.1", true, 0x0100000Au}, {"255.255.255.255", true, 0xFFFFFFFFu},
                   {"256.0.0.1", false, 0},         {"1.2.3", false, 0},
                   {"1.2.3.4.5", false, 0},         {"1..3.4", false, 0},
                   {" 1.2.3.4", false, 0},          {"1.2.3.4x", false, 0},
                   {"", false, 0}};
  for (const address& a : addresses) {
    SCOPED_TRACE(a.text);
    mainElement("input#clientIP").set_value(htmlayout::utf16(a.text));
    uint32_t value = 0;
    EXPECT_EQ(readInputIP("input#clientIP", value), a.ok);
    if (a.ok) {
      EXPECT_EQ(value, a.value);
    }
  }
  uint32_t none = 0;
  EXPECT_FALSE(readInputIP("input#nosuchfield", none));
  EXPECT_EQ(boxTexts(), "");
}

// The password help opens only when a program opens .html files; the
// "terminals" button leaves tools mode through the one page rebuild.
TEST_F(ToolPages, HelpWithoutBrowserAndBackToTerminals) {
  openTools();
  openTool(2);
  g_browser.clear();
  click("button#utilitypass_info");
  ASSERT_EQ(g_shellLog.size(), 1u);
  EXPECT_EQ(g_shellLog[0], "find " + docs() + "dhcp.html");
  // The anchor the help button names is in the installed page.
  EXPECT_NE(readBytes(g_velkorDirs.docs() + wide("dhcp.html")).find("id=\"vkpassword\""), std::string::npos);
  click("button#terminals");
  EXPECT_EQ(g_toolsMode, 0);
  EXPECT_TRUE(mainElement("table#terminals_list"));
}

// The page shows the verifier the terminal's setup checks against, at every
// edit; it stores nothing and forgets the password with the page.
TEST_F(ToolPages, SetupPasswordShowsTheSharedVerifier) {
  openTools();
  openTool(2);
  EXPECT_EQ(mainElement("input#utility_pass").attribute("maxlength"), "16");
  EXPECT_EQ(valueOf("input#utility_hash"), "");
  HELEMENT pass = pageElement("input#utility_pass");
  ASSERT_NE(pass, nullptr);

  ASSERT_EQ(HTMLayoutTestType(pass, "velko"), HLDOM_OK);
  pump();
  EXPECT_EQ(valueOf("input#utility_hash"), verifierOf("velko")) << "every character updates the hash";
  ASSERT_EQ(HTMLayoutTestType(pass, "r"), HLDOM_OK);
  pump();
  const std::string shown = valueOf("input#utility_hash");
  EXPECT_EQ(shown, readBytes(goldenPath("DHCP\\018.str")).substr(0, 32)) << "the option 18 value of the DHCP editor";
  char plain[33];
  md5Hex("velkor", 6, plain);
  EXPECT_NE(shown, plain) << "not the bare MD5 of the password";
  ASSERT_EQ(HTMLayoutTestKey(g_mainWindow, VK_BACK, 0), HLDOM_OK);
  pump();
  EXPECT_EQ(valueOf("input#utility_pass"), "velko");
  EXPECT_EQ(valueOf("input#utility_hash"), verifierOf("velko")) << "a deleted character too";

  struct typed {
    const char* text;
    std::string hash;
  } cases[] = {
      {"", ""},  // an empty field offers no verifier the setup could never match
      {"a", verifierOf("a")},
      {"0123456789abcdef", verifierOf("0123456789abcdef")},
  };
  for (const typed& c : cases) {
    SCOPED_TRACE(c.text);
    mainElement("input#utility_pass").set_value(u"");
    if (c.text[0]) {
      ASSERT_EQ(HTMLayoutTestType(pass, c.text), HLDOM_OK);
    }
    // The field's own edit event, also for the emptied field.
    HL_BEHAVIOR_EVENT_PARAMS params{};
    params.cmd = EDIT_VALUE_CHANGED;
    params.heTarget = params.he = pass;
    utilityEventHandler(params);
    pump();
    const std::string hash = valueOf("input#utility_hash");
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Text pasted past the 16 characters counts no further.
  mainElement("input#utility_pass").set_value(u"0123456789abcdefghij");
  HL_BEHAVIOR_EVENT_PARAMS params{};
  params.cmd = EDIT_VALUE_CHANGED;
  params.heTarget = params.he = pass;
  utilityEventHandler(params);
  EXPECT_EQ(valueOf("input#utility_hash"), verifierOf("0123456789abcdef"));

  // A rebuilt page has forgotten both.
  buildMainPage();
  pump();
  EXPECT_EQ(valueOf("input#utility_pass"), "");
  EXPECT_EQ(valueOf("input#utility_hash"), "");
  EXPECT_EQ(boxTexts(), "");
}

// Hidden terminals are listed checked; a cleared box and a save unhide
// exactly that terminal in the store; the DHCP service restarts as the
// button says, when the user may and the service is not stopped.
TEST_F(ToolPages, HiddenTerminalsAreBroughtBack) {
  struct serviceCase {
    bool canManage, stopped;
    std::vector<int> restarts;
  } services[] = {{false, false, {}}, {true, false, {4}}, {true, true, {}}};
  for (const serviceCase& sc : services) {
    SCOPED_TRACE(std::to_string(sc.canManage) + std::to_string(sc.stopped));
    folders.reset();
    folders.emplace();
    terminal(kA, "10.0.0.5", "alpha");
    terminal(kB, "10.0.0.6", "beta");
    terminal(kC, "10.0.0.7", "gamma");
    terminals.put(macFolder(kB).c_str(), "hidden", "1");
    terminals.put(macFolder(kC).c_str(), "hidden", "1");
    g_dhcpService = dhcpServiceSeam();
    g_dhcpService.canManage = sc.canManage;
    g_dhcpService.stopped = sc.stopped;
    g_toolsMode = 0;
    g_currentTool = 0;
    openTools();
    openTool(10);
    EXPECT_EQ(hiddenRows(), (std::vector<std::string>{std::string(kB) + "+=" + kB, std::string(kC) + "+=" + kC}));

    // Every box still checked: nothing changes, the page stays.
    markPage();
    click("button#saveHiddenList");
    EXPECT_FALSE(pageRebuilt());
    EXPECT_TRUE(g_dhcpService.restarts.empty());

    // A cleared box and the restore: the page comes back whole.
    click((std::string("table#hidden_list button[tlgID=\"") + kB + "\"]").c_str());
    EXPECT_FALSE(checked((std::string("table#hidden_list button[tlgID=\"") + kB + "\"]").c_str()));
    click("button#restoreHiddenList");
    EXPECT_EQ(hiddenRows().size(), 2u);
    EXPECT_EQ(terminals.get(macFolder(kB).c_str(), "hidden"), "1");

    // Cleared and saved: only that terminal's mark is gone, and only its
    // row leaves the list, in place; the list is the one a new page shows.
    click((std::string("table#hidden_list button[tlgID=\"") + kB + "\"]").c_str());
    markPage();
    click("button#saveHiddenList");
    EXPECT_FALSE(pageRebuilt());
    EXPECT_EQ(hiddenRows(), (std::vector<std::string>{std::string(kC) + "+=" + kC}));
    const std::string inPlace = mainElement("table#hidden_list").html(true);
    mainBuildPage();
    pump();
    EXPECT_EQ(mainElement("table#hidden_list").html(true), inPlace);
    EXPECT_FALSE(exists(terminals.folder(macFolder(kB).c_str()) + wide("hidden")));
    EXPECT_EQ(terminals.get(macFolder(kC).c_str(), "hidden"), "1");
    EXPECT_EQ(record(kB)->hidden, 0);
    EXPECT_EQ(record(kC)->hidden, 1);
    EXPECT_EQ(g_dhcpService.restarts, sc.restarts);
    EXPECT_EQ(g_currentTool, 10);

    // Back in the terminals list the terminal has its row again.
    click("button#terminals");
    const std::vector<std::string> ids = rowIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string(kB)), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string(kC)), 0);
    EXPECT_EQ(boxTexts(), "");
    closeWindow();
  }
}

TEST_F(ToolPages, NoHiddenTerminals) {
  terminal(kA, "10.0.0.5", "alpha");
  openTools();
  openTool(10);
  EXPECT_TRUE(hiddenRows().empty());
  EXPECT_TRUE(mainElement("table#hidden_list"));
  markPage();
  click("button#saveHiddenList");
  EXPECT_FALSE(pageRebuilt());
  EXPECT_EQ(boxTexts(), "");
}

TEST_F(ToolPages, Screenshots) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  terminals.put(macFolder(kB).c_str(), "hidden", "1");
  terminal(kC, "10.0.0.7", "gamma");
  terminals.put(macFolder(kC).c_str(), "hidden", "1");
  openTools();
  struct shot {
    int tool;
    const char* name;
    std::vector<std::string> controls;  // the page's, besides the tools list
  } shots[] = {{2, "tool_setup_password", {"input#utility_pass", "input#utility_hash", "button#utilitypass_info"}},
               {10, "tool_hidden_terminals",
                {"table#hidden_list button", "button#saveHiddenList", "button#restoreHiddenList"}}};
  for (const shot& s : shots) {
    SCOPED_TRACE(s.name);
    openTool(s.tool);
    if (s.tool == 2) {
      ASSERT_EQ(HTMLayoutTestType(pageElement("input#utility_pass"), "velkor"), HLDOM_OK);
      pump();
    }
    RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump();
    const screen::Image image = screen::capture(g_mainWindow);
    EXPECT_GT(image.w, 0);
    EXPECT_TRUE(screen::save(image, s.name));
    const auto faults = toolPageFaults(image, s.controls);
    EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  }
}

// The terminal lists the boot media and ignored-MAC pages put into their
// selects and tables, as their callers ask for them.
TEST_F(ToolPages, TerminalOptionsAndIndividualRows) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal("BB:BB:BB:BB:BB:BB", "", "", "", "");
  terminal("CD:CD:CD:CD:CD:CD", "", "", "", "");
  clearTerminalList();
  loadTerminals();
  const std::string a = std::string("<option mac=\"") + kA + "\">" + kA + "</option>";
  const std::string usb = "mac=\"BB:BB:BB:BB:BB:BB\">" + pageText("Загрузочный USB") + "</option>";
  const std::string cd = "mac=\"CD:CD:CD:CD:CD:CD\">" + pageText("Загрузочный CD") + "</option>";
  struct call {
    const char* selected;
    bool skipPseudo;
    std::string html;
  } calls[] = {
      {"CD.CD.CD.CD.CD.CD", false, a + "<option " + usb + "<option selected  " + cd},
      {"bb.bb.bb.bb.bb.bb", false, a + "<option selected  " + usb + "<option " + cd},
      {nullptr, true, a},
  };
  for (const call& c : calls) {
    SCOPED_TRACE(c.selected ? c.selected : "none");
    EXPECT_EQ(buildTerminalOptions(c.selected, c.skipPseudo), c.html);
  }
  auto row = [](const std::string& mac, const std::string& name) {
    return "<tr><td><button type=\"checkbox\" name=\"individualConfigCheck\" mac=\"" + mac + "\">" + name +
           "</button></td></tr>";
  };
  EXPECT_EQ(buildIndividualConfigRows(), row(kA, kA) + row("BB:BB:BB:BB:BB:BB", pageText("Загрузочный USB")) +
                                             row("CD:CD:CD:CD:CD:CD", pageText("Загрузочный CD")));
}
