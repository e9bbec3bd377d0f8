// The server network tools over the real main window: the bound interfaces
// page with its BindIP setting in the registry, the DHCP ranges editor with
// its "ip_range" file, and the DHCP server search page.  The server's
// interfaces come from injected address tables; the services and the
// search are recorded.
#include "vkc/tests/tools/tool_fixture.h"

#include <memory>
#include <set>

#include "dhcpSearch.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "vkc/tools/toolNetTools.h"
#include "velkorDirs.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

struct serviceSeam {
  bool canManage = true;
  std::set<std::string> stopped;
  std::vector<int> restarts;  // g_currentTool at each restart
  std::vector<std::string> asked;
} g_services;

const wchar_t kVelkorKey[] = L"Software\\Velkor";

// The BindIP value as the registry holds it; false when there is none.
bool bindIPValue(std::string& value, DWORD& type) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVelkorKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char buffer[4096];
  DWORD bytes = sizeof buffer;
  const LONG rc = RegQueryValueExA(key, "BindIP", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  value.assign(buffer, bytes);
  return true;
}

std::string bindIP() {
  std::string value;
  DWORD type = 0;
  if (!bindIPValue(value, type)) return "<none>";
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  return value;
}

void setBindIP(const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVelkorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "BindIP", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                           static_cast<DWORD>(value.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void deleteBindIP() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVelkorKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, "BindIP");
  RegCloseKey(key);
}

// Addresses as the multi-string holds them.
std::string multiString(std::initializer_list<const char*> addresses) {
  std::string value;
  for (const char* a : addresses) value += std::string(a) + '\0';
  return value + '\0';
}

std::string boxOf(const char* address) { return std::string("button[name=interfaceIP][value=\"") + address + "\"]"; }

std::string rangeFilePath8() { return wstringToUtf8(g_velkorDirs.dhcp()) + "ip_range"; }
wideString rangeFile() { return g_velkorDirs.dhcp() + wide("ip_range"); }

FILETIME writeTime(const wideString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(wptr(path), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

}  // namespace

class NetTools : public ToolsWindow {
 protected:
  void SetUp() override {
    ToolsWindow::SetUp();
    g_services = serviceSeam();
    g_serviceControl = {[] { return g_services.canManage; },
                        [](const char* name, bool& stopped, bool&) {
                          g_services.asked.push_back(name);
                          stopped = g_services.stopped.count(name) > 0;
                        },
                        [] { g_services.restarts.push_back(g_currentTool); }};
    g_writeBindIP = writeBindIPSetting;
    g_dhcpServerSearch = getDHCPList;
    // The setting's key as the installer leaves it; the value is the test's.
    HKEY key = nullptr;
    m_madeKey = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVelkorKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS;
    if (key) RegCloseKey(key);
    m_hadBindIP = bindIPValue(m_savedBindIP, m_savedType);
    setBindIP(std::string(1, '\0'));
    deleteBindIP();
    CreateDirectoryW(wptr(g_velkorDirs.dhcp().substr(0, g_velkorDirs.dhcp().size() - 1)), nullptr);
    DeleteFileW(wptr(rangeFile()));
    g_currentTool = 0;
  }

  void TearDown() override {
    ToolsWindow::TearDown();
    g_sysiplist = nullptr;
    g_sysiprange = nullptr;
    g_writeBindIP = writeBindIPSetting;
    g_dhcpServerSearch = getDHCPList;
    DeleteFileW(wptr(rangeFile()));
    deleteBindIP();
    if (m_hadBindIP) setBindIP(m_savedBindIP);
    if (m_madeKey) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVelkorKey);
    tables.reset();
  }

  // The configurator's own lists, as its start builds them.
  void serverLists() {
    g_sysiplist.store(std::make_shared<sysiplist>("", 0));
    g_sysiprange.store(std::make_shared<sysiprange>(new sysiplist("", 3)));
  }

  void openTool(int tool) {
    serverLists();
    ASSERT_NO_FATAL_FAILURE(openTools());
    ToolsWindow::openTool(tool);
  }

  // The interfaces table: "[adapter]" rows and "address+|-=text" boxes.
  std::vector<std::string> interfaceRows() {
    std::vector<std::string> rows;
    if (htmlayout::dom::element t = mainElement("table#tableInterfacesIP"))
      for (const auto& tr : t.find_all("tr")) {
        const htmlayout::dom::element box = tr.find_first("button[name=interfaceIP]");
        rows.push_back(box ? box.attribute("value") + (box.get_state(STATE_CHECKED) ? "+" : "-") + "=" + box.text()
                           : "[" + tr.text() + "]");
      }
    return rows;
  }

  int checkedBoxes() {
    int n = 0;
    if (htmlayout::dom::element t = mainElement("table#tableInterfacesIP"))
      for (const auto& box : t.find_all("button[name=interfaceIP]")) n += box.get_state(STATE_CHECKED) ? 1 : 0;
    return n;
  }

  // Each range row: "interface|fixed input(size)=value - fixed input(size)=value|class"; the new row "new".
  std::vector<std::string> rangeRows() {
    std::vector<std::string> rows;
    htmlayout::dom::element table = mainElement("table#ranges_editor");
    if (!table) return rows;
    for (const auto& tr : table.find_all("tr")) {
      const htmlayout::dom::element select = tr.find_first("select");
      if (!select) continue;
      const std::string num = select.attribute("num");
      if (num == "new") {
        rows.push_back("new");
        continue;
      }
      const htmlayout::dom::element caption = select.find_first("caption");
      std::string row = num + ":" + (caption ? caption.text() : "") + "|";
      const htmlayout::dom::element cell = tr.find_first("td#range");
      const auto spans = cell.find_all("span");
      const auto inputs = cell.find_all("input");
      for (size_t i = 0; i < spans.size(); ++i) {
        row += (i ? " - " : "") + spans[i].text();
        if (i < inputs.size())
          row += "(" + inputs[i].attribute("size") + "/" + inputs[i].attribute("maxlength") + ")=" +
                 htmlayout::utf8(inputs[i].get_value());
      }
      row += "|" + cell.attribute("class");
      rows.push_back(row);
    }
    return rows;
  }

  void typeHost(int row, int input, const char* text) {
    const std::string selector = "td#range[num=\"" + std::to_string(row) + "\"] input";
    htmlayout::dom::element cell = mainElement(("td#range[num=\"" + std::to_string(row) + "\"]").c_str());
    ASSERT_TRUE(cell) << selector;
    const auto inputs = cell.find_all("input");
    ASSERT_EQ(inputs.size(), 2u) << selector;
    inputs[static_cast<size_t>(input)].set_value(htmlayout::utf16(text));
  }

  void choose(const char* num, const char* address) {
    const std::string selector = std::string("select#iterfacesList[num=\"") + num + "\"]";
    HELEMENT select = pageElement(selector.c_str());
    ASSERT_NE(select, nullptr) << selector;
    ASSERT_EQ(HTMLayoutTestChoose(select, address), HLDOM_OK) << selector << " " << address;
    pump();
  }

  // A mark on the tool area that a rebuilt page does not have.
  void markPage() { mainElement("div#utility_fill").set_attribute("mark", std::string_view("old")); }
  bool pageRebuilt() { return mainElement("div#utility_fill").attribute("mark") != "old"; }

  // The window as it stands, saved as <name>.png: at the fixture's size,
  // the tools list and the page's controls inside the window, none over
  // another, their texts drawn whole.
  void screenshot(const char* name, const std::vector<std::string>& controls) {
    RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump();
    const screen::Image image = screen::capture(g_mainWindow);
    EXPECT_GT(image.w, 0);
    EXPECT_TRUE(screen::save(image, name));
    const auto faults = toolPageFaults(image, controls);
    EXPECT_TRUE(faults.empty()) << name << ":\n" << screen::faultText(faults);
  }

  // Two cards: the first with two addresses, the second with a private and
  // a public one.
  void fourAddresses() {
    tables.emplace();
    tables->address("192.168.1.10", "255.255.255.0", 1);
    tables->address("10.0.0.1", "255.0.0.0", 1);
    tables->address("192.168.0.5", "255.255.255.0", 2);
    tables->address("203.0.113.7", "255.255.255.0", 2);
    tables->adapter(1, 1500, L"Сетевой адаптер Intel(R) PRO/1000", {"192.168.1.10", "10.0.0.1"}, {}, 1);
    tables->adapter(2, 1500, L"Realtek PCIe GbE", {"192.168.0.5", "203.0.113.7"}, {}, 2);
  }

  // The three networks of the ranges page, one card each.
  void threeNetworks() {
    tables.emplace(std::vector<fakeInterface>{{"192.168.1.10", "255.255.255.0", nullptr},
                                              {"10.0.0.1", "255.0.0.0", nullptr},
                                              {"192.168.0.5", "255.255.255.0", nullptr}});
  }

  std::optional<FakeTables> tables;
  bool m_madeKey = false, m_hadBindIP = false;
  std::string m_savedBindIP;
  DWORD m_savedType = 0;
};

// ---- bound interfaces -------------------------------------------------------------------

// Without a BindIP setting every interface is listened on: All is chosen,
// the table and its buttons are off, and the private addresses are the
// ones offered.  Consecutive addresses of one adapter share its row.
TEST_F(NetTools, InterfacesPageWithoutSetting) {
  fourAddresses();
  for (bool canManage : {false, true}) {
    SCOPED_TRACE(canManage);
    g_services.canManage = canManage;
    openTool(6);
    EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), "Интерфейсы");
    EXPECT_EQ(interfaceRows(), (std::vector<std::string>{
                                   "[Сетевой адаптер Intel(R) PRO/1000]",
                                   "192.168.1.10+=192.168.1.10\\255.255.255.0",
                                   "10.0.0.1+=10.0.0.1\\255.0.0.0",
                                   "[Realtek PCIe GbE]",
                                   "192.168.0.5+=192.168.0.5\\255.255.255.0",
                                   "203.0.113.7-=203.0.113.7\\255.255.255.0",
                               }));
    EXPECT_TRUE(checked("button#radioInterfacesAll"));
    EXPECT_FALSE(checked("button#radioInterfacesList"));
    EXPECT_FALSE(isInterfaceListChosen());
    for (const char* s : {"table#tableInterfacesIP", "button#selectAll", "button#selectNone"}) EXPECT_TRUE(disabled(s)) << s;
    EXPECT_EQ(mainElement("table#tableInterfacesIP").attribute("class"), "checks_table");
    EXPECT_EQ(textOf("button#saveInterfaces"), canManage ? "Сохранить и перезапустить службы" : "Сохранить");
    EXPECT_EQ(textOf("button#restoreInterfaces"), "Восстановить");
    // The list radio opens the table; "Восстановить" drops what was changed.
    click("button#radioInterfacesList");
    EXPECT_FALSE(disabled("table#tableInterfacesIP"));
    EXPECT_FALSE(disabled("button#selectAll"));
    click(boxOf("203.0.113.7").c_str());
    EXPECT_EQ(checkedBoxes(), 4);
    click("button#restoreInterfaces");
    EXPECT_EQ(checkedBoxes(), 3);
    EXPECT_TRUE(checked("button#radioInterfacesAll"));
    EXPECT_EQ(bindIP(), "<none>");
    EXPECT_EQ(boxTexts(), "");
    closeWindow();
  }
}

// A save writes the chosen addresses as the multi-string the services
// read, takes the new setting into the configurator's lists and page, and
// restarts every service that is not stopped, in order.
TEST_F(NetTools, SaveWritesBindIPAndRestartsServices) {
  struct saveCase {
    const char* what;
    bool list;                       // the list radio chosen
    std::vector<const char*> boxes;  // the boxes checked at the save
    bool canManage;
    std::set<std::string> stopped;
    std::string value;
    std::vector<int> restarts;
  } cases[] = {
      {"two of four", true, {"192.168.1.10", "192.168.0.5"}, true, {}, multiString({"192.168.1.10", "192.168.0.5"}),
       {3, 4, 5}},
      {"public one, DHCP stopped", true, {"203.0.113.7"}, true, {"Velkor DHCP"}, multiString({"203.0.113.7"}), {3, 5}},
      {"no rights", true, {"10.0.0.1"}, false, {}, multiString({"10.0.0.1"}), {}},
      {"none checked is all", true, {}, true, {"Velkor TFTP", "Velkor USBIP Initiator"}, multiString({}), {4}},
      {"all chosen", false, {"192.168.1.10"}, true, {}, multiString({}), {3, 4, 5}},
  };
  fourAddresses();
  for (const saveCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_services = serviceSeam();
    g_services.canManage = c.canManage;
    g_services.stopped = c.stopped;
    deleteBindIP();
    openTool(6);
    click("button#radioInterfacesList");
    click("button#selectNone");
    for (const char* a : c.boxes) click(boxOf(a).c_str());
    if (!c.list) click("button#radioInterfacesAll");

    // A worker that holds the old list keeps it until it lets go.
    std::shared_ptr<sysiplist> held = g_sysiplist.load();
    const std::weak_ptr<sysiplist> oldList = held;
    const std::weak_ptr<sysiprange> oldRanges = g_sysiprange.load();
    markPage();
    click("button#saveInterfaces");
    EXPECT_EQ(bindIP(), c.value);
    EXPECT_TRUE(pageRebuilt());
    EXPECT_EQ(g_services.restarts, c.restarts);
    if (c.canManage) {
      EXPECT_EQ(g_services.asked,
                (std::vector<std::string>{"Velkor TFTP", "Velkor DHCP", "Velkor USBIP Initiator"}));
    }
    EXPECT_EQ(g_currentTool, 6);

    EXPECT_NE(g_sysiplist.load(), held);
    EXPECT_TRUE(oldRanges.expired());
    ASSERT_FALSE(oldList.expired());
    EXPECT_EQ(held->count(), 4);
    held.reset();
    EXPECT_TRUE(oldList.expired());

    // The page shows the setting read back.
    const size_t chosen = c.value.size() > 1 ? c.boxes.size() : 0;
    EXPECT_EQ(sysiplistBindIPCount(), static_cast<int>(chosen));
    EXPECT_EQ(checked("button#radioInterfacesList"), chosen > 0);
    EXPECT_EQ(disabled("table#tableInterfacesIP"), chosen == 0);
    if (chosen) {
      EXPECT_EQ(checkedBoxes(), static_cast<int>(chosen));
      for (const char* a : c.boxes) EXPECT_TRUE(checked(boxOf(a).c_str())) << a;
      // The DHCP ranges follow the setting: their interfaces are the chosen ones.
      EXPECT_EQ(sysiprangeInterfaceCount(), static_cast<int>(chosen));
    }
    EXPECT_EQ(boxTexts(), "");
    closeWindow();
  }
}

// A server with one interface has nothing to choose between: the setting
// is always written empty.
TEST_F(NetTools, SingleInterfaceSavesAll) {
  tables.emplace(std::vector<fakeInterface>{{"192.168.7.2", "255.255.255.0", nullptr}});
  setBindIP(multiString({"192.168.7.2"}));
  openTool(6);
  EXPECT_TRUE(checked("button#radioInterfacesList"));
  EXPECT_EQ(interfaceRows(), (std::vector<std::string>{"[eth1]", "192.168.7.2+=192.168.7.2\\255.255.255.0"}));
  click("button#saveInterfaces");
  EXPECT_EQ(bindIP(), multiString({}));
  EXPECT_TRUE(checked("button#radioInterfacesAll"));
}

// The readers take the setting whole up to 1024 bytes: 40 addresses come
// back as that list; a choice whose value would not fit is refused with a
// box and the setting is left as it was.
TEST_F(NetTools, LongListsReadBackWholeOrAreRefused) {
  tables.emplace();
  std::vector<std::string> addresses;
  for (int i = 0; i < 64; ++i) {
    addresses.push_back("192.168.100." + std::to_string(100 + i));  // 15 characters each
    tables->address(addresses.back().c_str(), "255.255.255.0", static_cast<unsigned>(i + 1));
  }
  struct lengthCase {
    int chosen;
    bool saved;
  } cases[] = {{40, true}, {63, true}, {64, false}};
  for (const lengthCase& c : cases) {
    SCOPED_TRACE(c.chosen);
    g_boxes.clear();
    g_services = serviceSeam();
    setBindIP(multiString({"192.168.100.100"}));
    openTool(6);
    click("button#selectNone");
    for (int i = 0; i < c.chosen; ++i) click(boxOf(addresses[static_cast<size_t>(i)].c_str()).c_str());
    markPage();
    click("button#saveInterfaces");
    std::string expected;
    for (int i = 0; i < c.chosen; ++i) expected += addresses[static_cast<size_t>(i)] + '\0';
    expected += '\0';
    if (c.saved) {
      EXPECT_EQ(bindIP(), expected);
      EXPECT_EQ(sysiplistBindIPCount(), c.chosen);
      EXPECT_EQ(sysiplist("", 0).bindIPs().size(), static_cast<size_t>(c.chosen));
      EXPECT_EQ(checkedBoxes(), c.chosen);
      EXPECT_TRUE(checked("button#radioInterfacesList"));
      EXPECT_EQ(boxTexts(), "");
    } else {
      EXPECT_EQ(expected.size(), 1025u);
      EXPECT_EQ(bindIP(), multiString({"192.168.100.100"}));
      EXPECT_FALSE(pageRebuilt());
      EXPECT_TRUE(g_services.restarts.empty());
      ASSERT_EQ(g_boxes.size(), 1u);
      EXPECT_EQ(g_boxes[0].caption, "Ошибка");
      EXPECT_NE(g_boxes[0].text.find("слишком много интерфейсов"), std::string::npos) << g_boxes[0].text;
    }
    closeWindow();
  }
}

// A setting that cannot be written is told with the save box naming the
// key; nothing is restarted and the configurator keeps its lists.
TEST_F(NetTools, UnwritableSettingIsToldAndChangesNothing) {
  fourAddresses();
  g_writeBindIP = [](const std::string&) -> long { return ERROR_ACCESS_DENIED; };
  openTool(6);
  click("button#radioInterfacesList");
  const std::shared_ptr<sysiplist> list = g_sysiplist.load();
  const std::shared_ptr<sysiprange> ranges = g_sysiprange.load();
  markPage();
  click("button#saveInterfaces");
  EXPECT_EQ(boxTexts(), "[Ошибка] Невозможно сохранить файл HKEY_LOCAL_MACHINE\\Software\\Velkor. Убедитесь, что у "
                        "вас достаточно прав для доступа к файлу.\n");
  EXPECT_FALSE(pageRebuilt());
  EXPECT_TRUE(g_services.restarts.empty());
  EXPECT_EQ(g_sysiplist.load(), list);
  EXPECT_EQ(g_sysiprange.load(), ranges);
  EXPECT_EQ(bindIP(), "<none>");
}

// ---- DHCP ranges ------------------------------------------------------------------------------

// Each range row shows its interface, the interface's fixed network part
// and host inputs sized for the octets after it; a reserved terminal
// address leaves the configured range whole.
TEST_F(NetTools, RangesPageShowsFixedPartsAndInputs) {
  threeNetworks();
  ASSERT_TRUE(writeBytes(rangeFile(), "192.168.1.100-192.168.1.150\n10.0.5.1-10.0.5.200\n192.168.0.20-192.168.0.30\n"
                                      "172.16.0.1-172.16.0.9\n"));
  terminal(kA, "192.168.1.120", "alpha");
  openTool(7);
  EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), "Диапазоны IP-адресов DHCP");
  EXPECT_EQ(mainElement("table#ranges_editor").attribute("class"), "main_grid");
  EXPECT_EQ(textOf("table#ranges_editor tr:first-child"), "Интерфейс:Диапазон:");
  EXPECT_EQ(rangeRows(), (std::vector<std::string>{
                             "0:192.168.1.10|192.168.1.(3/3)=100 - 192.168.1.(3/3)=150|",
                             "1:10.0.0.1|10.(11/11)=0.5.1 - 10.(11/11)=0.5.200|",
                             "2:192.168.0.5|192.168.(7/7)=0.20 - 192.168.(7/7)=0.30|",
                             "new",
                         }));
  EXPECT_EQ(g_rangeRowCount, 3);
  htmlayout::dom::element input = mainElement("td#range[num=\"0\"] input");
  EXPECT_EQ(input.attribute("filter"), "0~9.");
  EXPECT_EQ(mainElement("select#iterfacesList[num=\"new\"]").attribute("novalue"), " ");
  EXPECT_EQ(mainElement("select#iterfacesList[num=\"new\"]").find_all("option").size(), 3u);
  EXPECT_EQ(mainElement("button#editDelete[num=\"1\"]").attribute("class"), "command border");
  EXPECT_EQ(textOf("button#saveRanges"), "Сохранить диапазоны и перезапустить службу VKDHCP");
  EXPECT_EQ(boxTexts(), "");
}

// Rows are added through the "new" select, moved to another interface
// with their host octets kept, and deleted; the save writes one LF line per
// row that the range reader takes back, and restarts the DHCP service.
TEST_F(NetTools, RangesAreEditedAndSaved) {
  struct serviceCase {
    bool canManage;
    bool stopped;
    std::vector<int> restarts;
  } services[] = {{true, false, {4}}, {true, true, {}}, {false, false, {}}};
  threeNetworks();
  for (const serviceCase& sc : services) {
    SCOPED_TRACE(std::to_string(sc.canManage) + std::to_string(sc.stopped));
    g_services = serviceSeam();
    g_services.canManage = sc.canManage;
    if (sc.stopped) g_services.stopped = {"Velkor DHCP"};
    ASSERT_TRUE(writeBytes(rangeFile(), "192.168.1.100-192.168.1.150\n10.0.5.1-10.0.5.200\n192.168.0.20-192.168.0.30\n"));
    openTool(7);

    choose("new", "10.0.0.1");
    EXPECT_EQ(g_rangeRowCount, 4);
    typeHost(3, 0, "0.9.1");
    typeHost(3, 1, "0.9.9");
    choose("0", "192.168.0.5");
    choose("1", "192.168.1.10");
    click("button#editDelete[num=\"2\"]");
    EXPECT_EQ(rangeRows(), (std::vector<std::string>{
                               "0:192.168.0.5|192.168.(7/7)=0.100 - 192.168.(7/7)=0.150|",
                               "1:192.168.1.10|192.168.1.(3/3)=1 - 192.168.1.(3/3)=200|",
                               "3:10.0.0.1|10.(11/11)=0.9.1 - 10.(11/11)=0.9.9|",
                               "new",
                           }));
    // The emptied row stays until the page is built again.
    EXPECT_EQ(mainElement("table#ranges_editor").find_all("tr").size(), 6u);
    // A second new row numbers on.
    choose("new", "192.168.1.10");
    EXPECT_EQ(rangeRows().back(), "new");
    EXPECT_EQ(rangeRows()[3], "4:192.168.1.10|192.168.1.(3/3)= - 192.168.1.(3/3)=|");
    typeHost(4, 0, "7");
    typeHost(4, 1, "7");

    const std::shared_ptr<sysiprange> before = g_sysiprange.load();
    markPage();
    click("button#saveRanges");
    EXPECT_EQ(boxTexts(), "");
    EXPECT_EQ(readBytes(rangeFile()),
              "192.168.0.100-192.168.0.150\n192.168.1.1-192.168.1.200\n10.0.9.1-10.0.9.9\n192.168.1.7-192.168.1.7\n");
    EXPECT_TRUE(pageRebuilt());
    EXPECT_NE(g_sysiprange.load(), before);
    EXPECT_EQ(g_services.restarts, sc.restarts);
    EXPECT_EQ(g_currentTool, 7);
    // What the reader makes of the file is what was on the page.
    sysiprange reread(new sysiplist("", 3));
    std::vector<std::string> ranges;
    for (const ipRangePair& r : reread.configuredRanges()) {
      const std::string first = ipToText(r.first);
      ranges.push_back(first + "-" + ipToText(r.last));
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"192.168.0.100-192.168.0.150", "192.168.1.1-192.168.1.200",
                                                "10.0.9.1-10.0.9.9", "192.168.1.7-192.168.1.7"}));
    EXPECT_EQ(rangeRows(), (std::vector<std::string>{
                               "0:192.168.0.5|192.168.(7/7)=0.100 - 192.168.(7/7)=0.150|",
                               "1:192.168.1.10|192.168.1.(3/3)=1 - 192.168.1.(3/3)=200|",
                               "2:10.0.0.1|10.(11/11)=0.9.1 - 10.(11/11)=0.9.9|",
                               "3:192.168.1.10|192.168.1.(3/3)=7 - 192.168.1.(3/3)=7|",
                               "new",
                           }));

    // Every row deleted: an empty file.
    for (int i = 0; i < 4; ++i) click(("button#editDelete[num=\"" + std::to_string(i) + "\"]").c_str());
    click("button#saveRanges");
    EXPECT_EQ(readBytes(rangeFile()), "");
    EXPECT_TRUE(exists(rangeFile()));
    EXPECT_EQ(rangeRows(), (std::vector<std::string>{"new"}));
    closeWindow();
  }
}

// A row that does not read as a range of its interface's network is marked
// and nothing is written; a row that reads again loses its mark.
TEST_F(NetTools, InvalidRowsAreMarkedAndNothingIsWritten) {
  struct badRow {
    const char* what;
    int row, input;
    const char* typed;
  } bad[] = {
      {"empty host", 0, 0, ""},
      {"octet above 255", 0, 1, "256"},
      {"last below first", 0, 1, "99"},
      {"letters", 0, 0, "1a"},
      {"too many octets", 0, 0, "1.2"},
      // Two octets are typed on a /24 network whose third octet is zero:
      // an address of another network would be dropped when read back.
      {"outside the subnet", 2, 1, "1.30"},
      {"three parts", 1, 1, "0.5"},
  };
  threeNetworks();
  const std::string file = "192.168.1.100-192.168.1.150\n10.0.5.1-10.0.5.200\n192.168.0.20-192.168.0.30\n";
  ASSERT_TRUE(writeBytes(rangeFile(), file));
  const FILETIME written = writeTime(rangeFile());
  openTool(7);
  for (const badRow& b : bad) {
    SCOPED_TRACE(b.what);
    g_boxes.clear();
    buildMainPage();
    pump();
    typeHost(b.row, b.input, b.typed);
    markPage();
    click("button#saveRanges");
    EXPECT_EQ(boxTexts(), "[Ошибка] Указаны некорректные диапазоны.\n");
    EXPECT_FALSE(pageRebuilt());
    for (int i = 0; i < 3; ++i) {
      const std::string cell = "td#range[num=\"" + std::to_string(i) + "\"]";
      EXPECT_EQ(mainElement(cell.c_str()).attribute("class"), i == b.row ? "range_error" : "") << cell;
    }
    EXPECT_EQ(readBytes(rangeFile()), file);
    const FILETIME now = writeTime(rangeFile());
    EXPECT_EQ(CompareFileTime(&written, &now), 0);
    EXPECT_TRUE(g_services.restarts.empty());
  }
  // Two bad rows, one mended: the mended one loses its mark at the next try.
  buildMainPage();
  pump();
  typeHost(0, 0, "");
  typeHost(1, 0, "300.1.1");
  click("button#saveRanges");
  typeHost(0, 0, "100");
  click("button#saveRanges");
  EXPECT_EQ(mainElement("td#range[num=\"0\"]").attribute("class"), "");
  EXPECT_EQ(mainElement("td#range[num=\"1\"]").attribute("class"), "range_error");

  // A row that cannot be read is not moved to another interface.
  g_boxes.clear();
  choose("1", "192.168.0.5");
  EXPECT_EQ(boxTexts(), "[Ошибка] Ошибка в диапазоне.\n");
  EXPECT_EQ(rangeRows()[1], "1:192.168.0.5|10.(11/11)=300.1.1 - 10.(11/11)=0.5.200|range_error");
  screenshot("tool_dhcp_ranges", {"select#iterfacesList", "td#range", "td#range > span", "td#range input",
                                  "button#editDelete",
                                  "button#saveRanges", "button#restoreRanges"});
}

// A file that cannot be written is told with the save box; the configurator
// keeps its ranges and the service is not restarted.
TEST_F(NetTools, UnwritableRangeFileIsTold) {
  threeNetworks();
  ASSERT_TRUE(writeBytes(rangeFile(), "192.168.1.100-192.168.1.150\n"));
  openTool(7);
  typeHost(0, 1, "160");
  const std::shared_ptr<sysiprange> before = g_sysiprange.load();
  fileLock lock(rangeFile());
  ASSERT_TRUE(lock.held());
  markPage();
  click("button#saveRanges");
  lock.release();
  EXPECT_EQ(boxTexts(), "[Ошибка] Невозможно сохранить файл " + rangeFilePath8() +
                            ". Убедитесь, что у вас достаточно прав для доступа к файлу.\n");
  EXPECT_FALSE(pageRebuilt());
  EXPECT_EQ(g_sysiprange.load(), before);
  EXPECT_TRUE(g_services.restarts.empty());
  EXPECT_EQ(readBytes(rangeFile()), "192.168.1.100-192.168.1.150\n");
}

// ---- DHCP server search ----------------------------------------------------------------------

namespace {

struct searchAnswer {
  int result;
  std::string text;
};
std::deque<searchAnswer> g_searchAnswers;
std::vector<std::string> g_searchCalls;

int recordedSearch(char* out, const char* bindList) {
  bool zeroed = true;
  for (int i = 0; i < kDhcpResultSize; ++i) zeroed = zeroed && out[i] == 0;
  g_searchCalls.push_back(std::string(bindList ? bindList : "<null>") + (zeroed ? "|zeroed" : "|dirty"));
  const searchAnswer a = g_searchAnswers.front();
  g_searchAnswers.pop_front();
  if (a.result == 1) std::memcpy(out, a.text.c_str(), a.text.size() + 1);
  return a.result;
}

}  // namespace

// Servers found are listed; a later search that finds none (or cannot be
// made) says so and leaves the list as it was.
TEST_F(NetTools, SearchShowsServersAndKeepsTheLastList) {
  tables.emplace(std::vector<fakeInterface>{{"192.168.1.10", "255.255.255.0", nullptr}});
  g_dhcpServerSearch = recordedSearch;
  g_searchCalls.clear();
  g_searchAnswers = {{1, "192.168.1.1 (00:1A:2B:3C:4D:01)\r\n192.168.1.254"}, {0, ""}, {-1, ""}};
  openTool(9);
  EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), "Поиск DHCP-серверов в сети");
  EXPECT_EQ(textOf("button#startSearch"), "Начать поиск");
  EXPECT_EQ(mainElement("button#startSearch").attribute("class"), "command border");
  EXPECT_EQ(textOf("p#result"), "");
  EXPECT_EQ(mainElement("textarea#text_result").attribute("rows"), "5");
  EXPECT_EQ(mainElement("textarea#text_result").attribute("cols"), "40");
  EXPECT_TRUE(mainElement("textarea#text_result").has_attribute("readonly"));
  struct step {
    const char* paragraph;
    const char* list;
  } steps[] = {
      {"Найдены DHCP-сервера: ", "192.168.1.1 (00:1A:2B:3C:4D:01)\r\n192.168.1.254"},
      {"В сети не обнаружены DHCP-сервера.", "192.168.1.1 (00:1A:2B:3C:4D:01)\r\n192.168.1.254"},
      {"В сети не обнаружены DHCP-сервера.", "192.168.1.1 (00:1A:2B:3C:4D:01)\r\n192.168.1.254"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.paragraph);
    click("button#startSearch");
    EXPECT_EQ(htmlayout::utf16(textOf("p#result")), htmlayout::utf16(s.paragraph));
    std::string value = valueOf("textarea#text_result");
    std::string expected = s.list;
    // The text area may keep its lines with LF only.
    for (std::string* t : {&value, &expected})
      for (size_t at; (at = t->find('\r')) != std::string::npos;) t->erase(at, 1);
    EXPECT_EQ(value, expected);
  }
  EXPECT_EQ(g_searchCalls, (std::vector<std::string>{"|zeroed", "|zeroed", "|zeroed"}));
  // A rebuilt page has forgotten the result.
  buildMainPage();
  pump();
  EXPECT_EQ(textOf("p#result"), "");
  EXPECT_EQ(valueOf("textarea#text_result"), "");
  EXPECT_EQ(boxTexts(), "");

  // The text is taken in the thread's ANSI code page.
  EXPECT_EQ(textToValue("10.0.0.1 (AA:BB:CC:DD:EE:FF)"), u"10.0.0.1 (AA:BB:CC:DD:EE:FF)");
  EXPECT_EQ(textToValue(""), u"");
}

TEST_F(NetTools, Screenshots) {
  fourAddresses();
  setBindIP(multiString({"192.168.1.10", "192.168.0.5"}));
  openTool(6);
  screenshot("tool_interfaces", {"button#radioInterfacesAll", "button#radioInterfacesList", "table#tableInterfacesIP",
                                 "table#tableInterfacesIP button", "button#selectAll", "button#selectNone",
                                 "button#saveInterfaces", "button#restoreInterfaces"});
  closeWindow();

  g_dhcpServerSearch = recordedSearch;
  g_searchAnswers = {{1, "192.168.1.1 (00:1A:2B:3C:4D:01)\r\n192.168.1.254"}};
  openTool(9);
  click("button#startSearch");
  screenshot("tool_dhcp_search", {"button#startSearch", "p#result", "textarea#text_result"});
}
