// The ignored MACs page over the real main window: typed and chosen MACs go
// into the list the DHCP service reads, removals, the restore from the file
// and the page's reload, the file the save writes with the service's
// restart, and the save that fails.
#include "vkc/tests/tools/tool_fixture.h"

#include "vkc/dhcp/ignoredMacs.h"
#include "vkc/tools/toolMacsVersions.h"
#include "velkorDirs.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

const char kWrongMAC[] = "[Ошибка] Проверьте правильность указанного MAC-адреса.\n";
const char kNoMACChosen[] = "[Внимание] Не выбран MAC в списке\n";

wideString ignoreFile() { return g_velkorDirs.dhcp() + wide("ignore_macs"); }

// The file, or the folder a case put in its place, gone.
void removeIgnoreFile() {
  DeleteFileW(wptr(ignoreFile()));
  RemoveDirectoryW(wptr(ignoreFile()));
  EXPECT_FALSE(exists(ignoreFile()));
}

}  // namespace

class ToolMacs : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    useDhcpServiceSeam();
    g_currentTool = 0;
    const wideString dhcp = g_velkorDirs.dhcp();
    CreateDirectoryW(wptr(dhcp.substr(0, dhcp.size() - 1)), nullptr);
    removeIgnoreFile();
    g_dhcpIgnoreMACs.clear();
  }

  void TearDown() override {
    MainWindow::TearDown();
    removeIgnoreFile();
    g_dhcpIgnoreMACs.clear();
  }

  void openIgnoredMacs() {
    if (!g_mainWindow) openWindow();
    if (!g_toolsMode) click("button#tools");
    ASSERT_EQ(g_toolsMode, 1);
    if (g_currentTool == 8) click("table#utility_list tr#versions");
    click("table#utility_list tr#ignorelist");
    ASSERT_EQ(g_currentTool, 8);
  }

  // The page's list: each option's text, "*" after the current one.
  std::string shownList() {
    std::string out;
    htmlayout::dom::element list = mainElement("widget#ignoredList");
    if (!list) return "<none>";
    for (const auto& o : list.find_all("option"))
      out += o.text() + (o.get_state(STATE_CURRENT) ? "*" : "") + " ";
    return out;
  }

  // The configurator's list as the file would hold it.
  std::string heldList() { return g_dhcpIgnoreMACs.fileText(); }

  void typeMAC(const char* text) {
    mainElement("input#MACValue").set_value(htmlayout::utf16(text));
    click("button#addNew");
  }

  void choose(const char* selector, const char* option) {
    ASSERT_EQ(HTMLayoutTestChoose(pageElement(selector), option), HLDOM_OK) << selector << " " << option;
    pump();
  }
};

// Every typed text either joins the list in its display form, is refused
// with the box, or (already listed) changes nothing; the input empties only
// when a MAC was added.
TEST_F(ToolMacs, TypedTexts) {
  openIgnoredMacs();
  EXPECT_EQ(shownList(), "");
  const struct {
    const char* typed;
    const char* box;     // "" none
    const char* shown;   // the list afterwards
    const char* input;   // the field afterwards
  } cases[] = {
      {"02:1A:2B:3C:4D:5E", "", "02:1A:2B:3C:4D:5E* ", ""},
      {"02.1A.2B.3C.4D.5F", "", "02:1A:2B:3C:4D:5E 02:1A:2B:3C:4D:5F* ", ""},
      {"0a:1b:2c:3d:4e:6f", "", "02:1A:2B:3C:4D:5E 02:1A:2B:3C:4D:5F 0A:1B:2C:3D:4E:6F* ", ""},
      // Listed already: nothing happens, not even a refresh.
      {"02:1a:2b:3c:4d:5e", "", "02:1A:2B:3C:4D:5E 02:1A:2B:3C:4D:5F 0A:1B:2C:3D:4E:6F* ", "02:1a:2b:3c:4d:5e"},
      {"00:00:00:00:00:00", kWrongMAC, nullptr, "00:00:00:00:00:00"},
      {"44:44:44:44:44:44", kWrongMAC, nullptr, "44:44:44:44:44:44"},
      {"FF:FF:FF:FF:FF:FF", kWrongMAC, nullptr, "FF:FF:FF:FF:FF:FF"},
      {"ff.ff.ff.ff.ff.ff", kWrongMAC, nullptr, "ff.ff.ff.ff.ff.ff"},
      {"02:1A:2B:3C:4D:7", kWrongMAC, nullptr, "02:1A:2B:3C:4D:7"},
      {"02:1A:2B:3C:4D:7A0", kWrongMAC, nullptr, "02:1A:2B:3C:4D:7A0"},
      {"02:1A.2B:3C:4D:7A", kWrongMAC, nullptr, "02:1A.2B:3C:4D:7A"},
      {"02:1A:2B:3C:4D:G0", kWrongMAC, nullptr, "02:1A:2B:3C:4D:G0"},
      {"", kWrongMAC, nullptr, ""},
      // A boot medium's MAC is held (the service ignores it) but not shown.
      {"CD:CD:CD:CD:CD:CD", "", "02:1A:2B:3C:4D:5E 02:1A:2B:3C:4D:5F 0A:1B:2C:3D:4E:6F ", ""},
  };
  std::string shown = shownList();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    g_boxes.clear();
    typeMAC(c.typed);
    EXPECT_EQ(boxTexts(), c.box);
    if (c.shown) shown = c.shown;
    EXPECT_EQ(shownList(), shown);
    EXPECT_EQ(valueOf("input#MACValue"), c.input);
  }
  EXPECT_EQ(heldList(), "02:1A:2B:3C:4D:5E\n02:1A:2B:3C:4D:5F\n0A:1B:2C:3D:4E:6F\nCD:CD:CD:CD:CD:CD\n");
  EXPECT_FALSE(exists(ignoreFile())) << "only the save writes the file";
  EXPECT_TRUE(g_dhcpService.restarts.empty());
}

// Enter in the MAC field is a click on its button; any other key or field
// is left to the main window.
TEST_F(ToolMacs, EnterInMACValueAdds) {
  openIgnoredMacs();
  HELEMENT field = pageElement("input#MACValue");
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(HTMLayoutTestType(field, "02:00:00:00:00:01"), HLDOM_OK);
  pump();
  ASSERT_EQ(HTMLayoutTestKey(g_mainWindow, VK_RETURN, 0), HLDOM_OK);
  pump();
  EXPECT_EQ(shownList(), "02:00:00:00:00:01* ");
  EXPECT_EQ(valueOf("input#MACValue"), "");

  ASSERT_EQ(HTMLayoutTestType(field, "00:00:00:00:00:00"), HLDOM_OK);
  ASSERT_EQ(HTMLayoutTestKey(g_mainWindow, VK_RETURN, 0), HLDOM_OK);
  pump();
  EXPECT_EQ(boxTexts(), kWrongMAC);

  const struct {
    uint32_t cmd, key;
    const char* target;
    bool handled;
  } keys[] = {
      {KEY_DOWN, VK_RETURN, "input#MACValue", true},
      {KEY_UP, VK_RETURN, "input#MACValue", false},
      {KEY_DOWN, VK_TAB, "input#MACValue", false},
      {KEY_DOWN, VK_RETURN, "select#ignoreSelect", false},
      {KEY_DOWN, VK_RETURN, "button#addNew", false},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(std::string(k.target) + " " + std::to_string(k.cmd) + " " + std::to_string(k.key));
    mainElement("input#MACValue").set_value(u"02:00:00:00:00:02");
    g_dhcpIgnoreMACs.clear();
    HL_KEY_PARAMS params{};
    params.cmd = k.cmd;
    params.keyCode = k.key;
    params.target = pageElement(k.target);
    EXPECT_EQ(onToolKey(params), k.handled);
    pump();
    EXPECT_EQ(heldList(), k.handled ? "02:00:00:00:00:02\n" : "");
  }
}

// The terminals to choose from, added from the select and removed from the
// list; the restore and a new visit of the page go back to the file; the
// save writes the file and restarts the service when the user may and it
// is not stopped.
TEST_F(ToolMacs, ChooseRemoveRestoreSave) {
  const struct {
    bool canManage, stopped;
    std::vector<int> restarts;
  } services[] = {{false, false, {}}, {true, false, {4}}, {true, true, {}}};
  for (const auto& sc : services) {
    SCOPED_TRACE(std::to_string(sc.canManage) + std::to_string(sc.stopped));
    folders.reset();
    folders.emplace();
    terminal(kA, "10.0.0.5", "alpha");
    terminal(kB, "10.0.0.6", "beta");
    terminal("CD:CD:CD:CD:CD:CD", "", "", "", "");
    const std::string file = "02:00:00:00:00:aa\nnone\n02.00.00.00.00.BB\n";
    ASSERT_TRUE(writeBytes(ignoreFile(), file));
    g_dhcpService = dhcpServiceSeam();
    g_dhcpService.canManage = sc.canManage;
    g_dhcpService.stopped = sc.stopped;
    g_boxes.clear();
    closeWindow();
    g_toolsMode = 0;
    g_currentTool = 0;
    openIgnoredMacs();

    std::vector<std::string> choices;
    for (const auto& o : mainElement("select#ignoreSelect").find_all("option")) choices.push_back(o.text());
    EXPECT_EQ(choices, (std::vector<std::string>{kA, kB})) << "the boot media are no terminals to ignore";
    EXPECT_EQ(shownList(), "02:00:00:00:00:AA 02:00:00:00:00:BB ");

    click("button#removeFromList");
    EXPECT_EQ(boxTexts(), kNoMACChosen);
    g_boxes.clear();

    choose("select#ignoreSelect", kB);
    click("button#addFromList");
    EXPECT_EQ(shownList(), std::string("02:00:00:00:00:AA 02:00:00:00:00:BB ") + kB + "* ");
    click("button#addFromList");
    EXPECT_EQ(shownList(), std::string("02:00:00:00:00:AA 02:00:00:00:00:BB ") + kB + "* ");
    choose("widget#ignoredList", "02:00:00:00:00:AA");
    click("button#removeFromList");
    EXPECT_EQ(shownList(), std::string("02:00:00:00:00:BB ") + kB + " ");
    EXPECT_EQ(boxTexts(), "");

    // The restore reads the file again; the file was never touched.
    click("button#restoreIgnoreList");
    EXPECT_EQ(shownList(), "02:00:00:00:00:AA 02:00:00:00:00:BB ");
    EXPECT_EQ(readBytes(ignoreFile()), file);

    // A page opened again reads the file too.
    typeMAC("02:00:00:00:00:CC");
    EXPECT_EQ(shownList(), "02:00:00:00:00:AA 02:00:00:00:00:BB 02:00:00:00:00:CC* ");
    openIgnoredMacs();
    EXPECT_EQ(shownList(), "02:00:00:00:00:AA 02:00:00:00:00:BB ");
    EXPECT_TRUE(g_dhcpService.restarts.empty());

    // The save: upper case, colons, LF; the line that is no MAC is kept after them.
    choose("widget#ignoredList", "02:00:00:00:00:AA");
    click("button#removeFromList");
    choose("select#ignoreSelect", kA);
    click("button#addFromList");
    click("button#saveIgnoreList");
    const std::string saved = std::string("02:00:00:00:00:BB\n") + kA + "\nnone\n";
    EXPECT_EQ(readBytes(ignoreFile()), saved);
    DHCPIgnoreMACs reread;
    ASSERT_TRUE(reread.load(ignoreFile()));
    ASSERT_EQ(reread.count(), 2);
    EXPECT_EQ(macString(reread.at(0)), "02:00:00:00:00:BB");
    EXPECT_EQ(macString(reread.at(1)), kA);
    EXPECT_EQ(reread.keptLines(), (std::vector<std::string>{"none"}));
    EXPECT_EQ(g_dhcpService.restarts, sc.restarts);
    EXPECT_EQ(g_currentTool, 8);
    EXPECT_EQ(shownList(), std::string("02:00:00:00:00:BB ") + kA + "* ") << "the page stays as it is";
    EXPECT_EQ(boxTexts(), "");
  }
}

// Nothing to choose: the box, and the list stays.
TEST_F(ToolMacs, NoTerminalToChoose) {
  openIgnoredMacs();
  EXPECT_TRUE(mainElement("select#ignoreSelect").find_all("option").empty());
  click("button#addFromList");
  EXPECT_EQ(boxTexts(), kNoMACChosen);
  EXPECT_EQ(shownList(), "");
}

// A list that cannot be written is reported with the file's name and
// restarts nothing; the file keeps what it had.
TEST_F(ToolMacs, FailedSave) {
  for (const char* how : {"held open", "a folder"}) {
    SCOPED_TRACE(how);
    const bool folder = std::string(how) == "a folder";
    removeIgnoreFile();
    if (folder) {
      ASSERT_TRUE(CreateDirectoryW(wptr(ignoreFile()), nullptr));
    } else {
      ASSERT_TRUE(writeBytes(ignoreFile(), "02:00:00:00:00:AA\n"));
    }
    g_dhcpService = dhcpServiceSeam();
    g_dhcpService.canManage = true;
    g_boxes.clear();
    openIgnoredMacs();
    typeMAC("02:00:00:00:00:CC");
    fileLock lock(ignoreFile());
    if (!folder) {
      ASSERT_TRUE(lock.held());
    }
    click("button#saveIgnoreList");
    lock.release();
    EXPECT_EQ(boxTexts(), "[Ошибка] Невозможно сохранить файл " + wstringToUtf8(ignoreFile()) +
                              ". Убедитесь, что у вас достаточно прав для доступа к файлу.\n");
    EXPECT_TRUE(g_dhcpService.restarts.empty());
    EXPECT_EQ(g_currentTool, 8);
    if (!folder) {
      EXPECT_EQ(readBytes(ignoreFile()), "02:00:00:00:00:AA\n");
    }
    // The changes are still there for another try.
    EXPECT_NE(shownList().find("02:00:00:00:00:CC"), std::string::npos);
    click("button#saveIgnoreList");
    if (!folder) {
      EXPECT_EQ(readBytes(ignoreFile()), "02:00:00:00:00:AA\n02:00:00:00:00:CC\n");
      EXPECT_EQ(g_dhcpService.restarts, std::vector<int>{4});
    }
  }
}

TEST_F(ToolMacs, Screenshot) {
  terminal(kA, "10.0.0.5", "alpha");
  terminal(kB, "10.0.0.6", "beta");
  ASSERT_TRUE(writeBytes(ignoreFile(), "02:00:00:00:00:AA\n02:00:00:00:00:BB\n"));
  openIgnoredMacs();
  choose("select#ignoreSelect", kB);
  click("button#addFromList");
  mainElement("input#MACValue").set_value(u"00:00:00:00:00:00");
  click("button#addNew");
  EXPECT_EQ(boxTexts(), kWrongMAC);
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump();
  const screen::Image image = screen::capture(g_mainWindow);
  EXPECT_GT(image.w, 0);
  EXPECT_TRUE(screen::save(image, "tool_ignored_macs"));
  const auto faults = toolPageFaults(image, {"select#ignoreSelect", "button#addFromList", "input#MACValue", "button#addNew", "button#removeFromList",
       "widget#ignoredList", "button#saveIgnoreList", "button#restoreIgnoreList"});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
}
