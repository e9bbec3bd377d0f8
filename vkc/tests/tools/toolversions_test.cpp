// The terminal versions page over the real main window, with the versions
// 5.0.7 and 5.0.10 installed: the table and its selects, checking boxes by
// version, all or none, and the change of the checked terminals' version
// files after the question that counts them.
#include "vkc/tests/window/main_fixture.h"

#include "vkc/tools/toolMacsVersions.h"
#include "velkorDirs.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

const char kD[] = "00:1A:2B:3C:4D:04";
// The boot media's pseudo terminals are listed with the rest.
const char kUSB[] = "BB:BB:BB:BB:BB:BB";
const char kCD[] = "CD:CD:CD:CD:CD:CD";

std::string boxSelector(const char* mac) {
  return std::string("table#terminalsVersions_list button[tlgID=\"") + mac + "\"]";
}

}  // namespace

class ToolVersions : public MainWindow {
 protected:
  static void SetUpTestSuite() {
    MainWindow::SetUpTestSuite();
    // The installed versions are read once per run.
    ASSERT_TRUE(installVersions({"5.0.7", "5.0.10"})) << "Bin\\5.0.10\\spec.dll";
  }

  void SetUp() override {
    MainWindow::SetUp();
    g_currentTool = 0;
    terminal(kA, "10.0.0.5", "alpha", "", "5.0.7");
    terminal(kB, "10.0.0.6", "beta", "", "5.0.10");
    terminal(kC, "", "gamma", "", "");
    terminal(kD, "10.0.0.8", "delta", "", "5.0.99");
  }

 public:
  void openVersions() {
    openWindow();
    click("button#tools");
    ASSERT_EQ(g_toolsMode, 1);
    click("table#utility_list tr#versions");
    ASSERT_EQ(g_currentTool, 12);
  }

  // The checked boxes' MACs, in table order.
  std::vector<std::string> checkedBoxes() {
    std::vector<std::string> out;
    for (const auto& box : mainElement("table#terminalsVersions_list").find_all("button[type=\"checkbox\"]"))
      if (box.get_state(STATE_CHECKED)) out.push_back(box.attribute("tlgID"));
    return out;
  }

  void choose(const char* selector, const char* option) {
    ASSERT_EQ(HTMLayoutTestChoose(pageElement(selector), option), HLDOM_OK) << selector << " " << option;
    pump();
  }

  std::string versionFile(const char* mac) {
    const wideString path = terminals.folder(macFolder(mac).c_str()) + wide("version");
    return exists(path) ? readBytes(path) : "<none>";
  }

  void markPage() { mainElement("div#utility_fill").set_attribute("mark", std::string_view("old")); }
  bool pageRebuilt() { return mainElement("div#utility_fill").attribute("mark") != "old"; }
};

// One row per terminal with its MAC and version in the box's attributes;
// a version without its library is marked; the from-list offers the
// versions present with the second-to-last installed one chosen.
TEST_F(ToolVersions, TableAndSelects) {
  openVersions();
  EXPECT_EQ(textOf("div#utility_fill > div.utility_header"), "Версии терминалов");
  htmlayout::dom::element table = mainElement("table#terminalsVersions_list");
  ASSERT_TRUE(table);
  EXPECT_EQ(table.attribute("class"), "checks_table terminalsVersions_table");
  std::vector<std::string> rows;
  for (const auto& tr : table.find_all("tr")) {
    std::string row;
    for (const auto& cell : tr.find_all("td, th")) {
      row += "|" + cell.text();
      if (auto box = cell.find_first("button"))
        row += "[" + box.attribute("id") + " " + box.attribute("tlgID") + " v=" + box.attribute("version") + "]";
    }
    rows.push_back(row);
  }
  const std::string id = "versionTerminal ";
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "|MAC|IP|Version",
                      std::string("|") + kA + "[" + id + kA + " v=5.0.7]|10.0.0.5|5.0.7",
                      std::string("|") + kB + "[" + id + kB + " v=5.0.10]|10.0.0.6|5.0.10",
                      std::string("|") + kC + "[" + id + kC + " v=]|-|Без версии",
                      std::string("|") + kD + "[" + id + kD + " v=5.0.99]|10.0.0.8|5.0.99 (?)",
                      std::string("|Загрузочный USB[") + id + kUSB + " v=5.0.7]|-|5.0.7",
                      std::string("|Загрузочный CD[") + id + kCD + " v=5.0.7]|-|5.0.7",
                  }));

  std::vector<std::string> from;
  for (const auto& o : mainElement("select#version_change_from").find_all("option"))
    from.push_back(o.attribute("value") + "=" + o.text());
  EXPECT_EQ(from, (std::vector<std::string>{"5.0.7=5.0.7", "5.0.10=5.0.10", "5.0.99=5.0.99", "noversion=Без версии"}));
  // The installed versions in the order the folder gave them.
  std::string secondToLast;
  for (const unsigned short* c = installedVersion(0); *c; ++c) secondToLast += static_cast<char>(*c);
  EXPECT_EQ(textOf("select#version_change_from > caption"), secondToLast);
  EXPECT_EQ(textOf("select#version_change_to > caption"), "5.0.7");
  std::vector<std::string> to;
  for (const auto& o : mainElement("select#version_change_to").find_all("option")) to.push_back(o.text());
  std::sort(to.begin(), to.end() - 1);
  EXPECT_EQ(to, (std::vector<std::string>{"5.0.10", "5.0.7", "Без версии"}));
  EXPECT_TRUE(checkedBoxes().empty());
  EXPECT_EQ(boxTexts(), "");
}

// The from-list checks exactly the terminals of its version; "Выбрать все"
// and "Очистить все" check every box and none.
TEST_F(ToolVersions, SelectByVersionAllNone) {
  openVersions();
  const struct {
    const char* from;    // chosen in the from-list before selectVersion; null: the button given
    const char* button;
    std::vector<std::string> checked;
  } steps[] = {
      {"5.0.10", "button#selectVersion", {kB}},
      {"5.0.7", "button#selectVersion", {kA, kUSB, kCD}},
      {"Без версии", "button#selectVersion", {kC}},
      {"5.0.99", "button#selectVersion", {kD}},
      {nullptr, "button#selectAllVersions", {kA, kB, kC, kD, kUSB, kCD}},
      {nullptr, "button#selectNone", {}},
      {nullptr, "button#selectAllVersions", {kA, kB, kC, kD, kUSB, kCD}},
      {"5.0.7", "button#selectVersion", {kA, kUSB, kCD}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.button) + " " + (s.from ? s.from : ""));
    if (s.from) choose("select#version_change_from", s.from);
    click(s.button);
    EXPECT_EQ(checkedBoxes(), s.checked);
  }
  EXPECT_EQ(boxTexts(), "");
}

// The question counts the boxes checked when the button is pressed, however
// they came to be checked.
TEST_F(ToolVersions, QuestionCountsCheckedBoxes) {
  const struct {
    const char* what;
    std::function<void(ToolVersions&)> steps;
    int count;  // 0: the box about no terminal instead of the question
  } cases[] = {
      {"nothing checked", [](ToolVersions&) {}, 0},
      {"all", [](ToolVersions&) { click("button#selectAllVersions"); }, 6},
      {"all, then one cleared by a click",
       [](ToolVersions&) {
         click("button#selectAllVersions");
         click(boxSelector(kB).c_str());
       },
       5},
      {"one clicked twice, another once",
       [](ToolVersions&) {
         click(boxSelector(kA).c_str());
         click(boxSelector(kA).c_str());
         click(boxSelector(kD).c_str());
       },
       1},
      {"by version, then a click on a checked box and one on another",
       [](ToolVersions& t) {
         t.choose("select#version_change_from", "5.0.10");
         click("button#selectVersion");
         click(boxSelector(kB).c_str());
         click(boxSelector(kC).c_str());
       },
       1},
      {"clicks, then none",
       [](ToolVersions&) {
         click(boxSelector(kA).c_str());
         click(boxSelector(kB).c_str());
         click("button#selectNone");
       },
       0},
      {"a box changed without a click",
       [](ToolVersions&) {
         click(boxSelector(kA).c_str());
         mainElement(boxSelector(kC).c_str()).set_state(STATE_CHECKED, 0);
         mainElement(boxSelector(kA).c_str()).set_state(0, STATE_CHECKED);
         mainElement(boxSelector(kD).c_str()).set_state(STATE_CHECKED, 0);
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    closeWindow();
    g_toolsMode = 0;
    openVersions();
    c.steps(*this);
    g_answers = {IDCANCEL};
    click("button#changeToVersion");
    ASSERT_EQ(g_boxes.size(), 1u) << boxTexts();
    if (c.count == 0) {
      EXPECT_EQ(boxTexts(), "[Velkor] Не выбрано ни одного терминала.\n");
    } else {
      EXPECT_EQ(boxTexts(), "[Velkor] Установить на " + std::to_string(c.count) + " терминалах версию 5.0.7?\n");
    }
    // Cancelled or refused: no version file changed.
    EXPECT_EQ(versionFile(kA) + versionFile(kB) + versionFile(kC) + versionFile(kD), "5.0.75.0.10<none>5.0.99");
  }
}

// The checked terminals get the chosen version in their records and files,
// or lose both with "Без версии"; a box that names no terminal is passed
// over; the page is built again.
TEST_F(ToolVersions, ChangeWritesVersionFiles) {
  openVersions();
  const struct {
    std::vector<std::string> check;
    const char* to;
    int answer;
    const char* question;
    std::vector<std::string> files;  // kA..kD afterwards
  } steps[] = {
      {{kA, kC}, "5.0.10", IDCANCEL, "Установить на 2 терминалах версию 5.0.10?",
       {"5.0.7", "5.0.10", "<none>", "5.0.99"}},
      {{kA, kC}, "5.0.10", IDOK, "Установить на 2 терминалах версию 5.0.10?",
       {"5.0.10", "5.0.10", "5.0.10", "5.0.99"}},
      {{kB, kD}, "Без версии", IDOK, "Установить на 2 терминалах версию Без версии?",
       {"5.0.10", "<none>", "5.0.10", "<none>"}},
      {{kA, kB, kC, kD}, "5.0.7", IDOK, "Установить на 4 терминалах версию 5.0.7?",
       {"5.0.7", "5.0.7", "5.0.7", "5.0.7"}},
  };
  const char* const macs[] = {kA, kB, kC, kD};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.to) + " " + std::to_string(s.check.size()));
    g_boxes.clear();
    for (const std::string& mac : s.check) click(boxSelector(mac.c_str()).c_str());
    choose("select#version_change_to", s.to);
    markPage();
    g_answers = {s.answer};
    click("button#changeToVersion");
    EXPECT_EQ(boxTexts(), std::string("[Velkor] ") + s.question + "\n");
    EXPECT_EQ(pageRebuilt(), s.answer == IDOK);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(macs[i]);
      EXPECT_EQ(versionFile(macs[i]), s.files[i]);
      const std::string version = s.files[i] == "<none>" ? "" : s.files[i];
      ASSERT_NE(record(macs[i]), nullptr);
      EXPECT_EQ(record(macs[i])->info.version, version);
      EXPECT_EQ(record(macs[i])->spec, version.empty() ? nullptr : findSpec(version.c_str()));
      // The rebuilt table shows the new version.
      const std::string row = boxSelector(macs[i]);
      EXPECT_EQ(mainElement(row.c_str()).attribute("version"), version);
    }
    if (s.answer == IDOK) {
      EXPECT_TRUE(checkedBoxes().empty());
    } else {
      click("button#selectNone");
    }
  }
  // Without a version the row says so.
  click(boxSelector(kB).c_str());
  choose("select#version_change_to", "Без версии");
  click("button#changeToVersion");
  EXPECT_EQ(mainElement(boxSelector(kB).c_str()).parent().parent().find_all("td").back().text(), "Без версии");
}

TEST_F(ToolVersions, BoxWithoutTerminalIsPassedOver) {
  openVersions();
  for (const char* mac : {kA, kC, kD}) click(boxSelector(mac).c_str());
  mainElement(boxSelector(kA).c_str()).set_attribute("tlgID", std::string_view(""));
  choose("select#version_change_to", "5.0.10");
  markPage();
  click("button#changeToVersion");
  EXPECT_EQ(boxTexts(), "[Velkor] Установить на 3 терминалах версию 5.0.10?\n");
  EXPECT_EQ(versionFile(kA), "5.0.7") << "its box named no terminal";
  EXPECT_EQ(versionFile(kC), "5.0.10") << "the terminals after the empty box";
  EXPECT_EQ(versionFile(kD), "5.0.10");
  EXPECT_EQ(versionFile(kB), "5.0.10");
  EXPECT_TRUE(pageRebuilt());
  EXPECT_EQ(mainElement(boxSelector(kA).c_str()).attribute("tlgID"), kA);
}

TEST_F(ToolVersions, Screenshot) {
  openVersions();
  choose("select#version_change_from", "5.0.10");
  click("button#selectVersion");
  click(boxSelector(kC).c_str());
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  pump();
  const screen::Image image = screen::capture(g_mainWindow);
  EXPECT_GT(image.w, 0);
  EXPECT_TRUE(screen::save(image, "tool_versions"));
  const auto faults = toolPageFaults(image, {"table#terminalsVersions_list", "table#terminalsVersions_list button", "button#selectVersion",
       "select#version_change_from", "button#selectAllVersions", "button#selectNone", "button#changeToVersion",
       "select#version_change_to"});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
}
