// The templates tab's commands on shared template and connection files and
// on the current terminal's screens, over the real main window and the
// fixture's data root: dialogs driven inside their own loops, files read
// back from disk.
#include "vkc/tests/window/main_fixture.h"
#include "vkc/panels/panels.h"
#include "vkc/dialogs/optionsDialog.h"
#include "velkorDirs.h"

namespace {

HWND optionsDlg() { return dialogWindow(L"VKCenterOptions"); }
HWND nameDlg() { return dialogWindow(L"VKInputFileName"); }

// The options dialog's grid row of an option, clicked.
void clickRow(const char* name) {
  HELEMENT grid = inDialog(optionsDlg(), "table#terminal_options");
  ASSERT_NE(grid, nullptr);
  for (const auto& cell : htmlayout::dom::element(grid).find_all("td"))
    if (cell.text() == name) {
      HTMLayoutTestClick(cell);
      return;
    }
  ADD_FAILURE() << "no row " << name;
}

// The option the options dialog's editor shows is name's.
bool editorShows(const std::string& name) {
  return g_optionsDialog.currentOption && name == g_optionsDialog.currentOption->name;
}

// Steps that set one option in the options dialog and save and close it.
// The grid's row click reaches the dialog as a posted event: the value is
// typed once the editor shows the option.
stepList setOption(const char* name, const char* value) {
  return {{std::string("pick the row ") + name, {"table#terminal_options"}, [=] { clickRow(name); }},
          {std::string("type ") + value,
           {"input#editValue"},
           {std::string("the editor showing ") + name, [=] { return editorShows(name); }},
           [=] { typeInto(optionsDlg(), "input#editValue", value); }},
          {"save and close", {"button#options_ok"}, [] { clickIn(optionsDlg(), "button#options_ok"); }}};
}

// The name dialog's last step: the options dialog's steps handed over, and
// Enter, after which the command opens the options dialog.
dialogStep acceptName(const stepList& optionSteps) {
  return {"accept the name", {"input#fileName"}, [optionSteps] {
            runSteps(L"VKCenterOptions", optionSteps);
            HTMLayoutTestKey(nameDlg(), VK_RETURN, 0);
          }};
}

std::string fileText(const wideString& path) {
  const std::string bytes = readBytes(path);
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return "<not FF FE: " + bytes + ">";
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units +=
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  return htmlayout::utf8(units);
}

std::string templateNames(const GUIConfigFile& config) {
  std::string out;
  for (int i = 0; i < config.configFile::templates.count; ++i)
    out += std::string(i ? "," : "") + config.configFile::templates.items[i]->text;
  return out;
}

std::string connectionNames() {
  std::string out;
  for (const GUIConnectionsFile* c : connectionList) out += std::string(out.empty() ? "" : ",") + c->name;
  return out;
}

// The shared files as the fixture has them, and the lists loaded afresh.
void resetSharedFiles() {
  for (const char* folder : {"Templates", "Connections"}) {
    const wideString path = g_velkorDirs.data() + wide(folder) + wide("\\");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wptr(path + wide("*")), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileW(wptr(path + fixture::wide(std::wstring(entry.cFileName))));
      while (FindNextFileW(find, &entry));
      FindClose(find);
    }
  }
  for (const char* name : {"Templates\\base.vkc", "Templates\\office.vkc", "Connections\\rdp1.vkc",
                           "Connections\\citrix.vkc", "Everyone\\all.vkc"})
    ASSERT_TRUE(CopyFileW(wptr(goldenPath(name)), wptr(g_velkorDirs.data() + wide(name)), FALSE)) << name;
  // Objects taken out of a list stay alive: configurations may hold them.
  templateList.clear();
  connectionList.clear();
  loadConnectionFiles();
  loadTemplateFiles();
}

const char kConfigA[] =
    "keyboard=ru\r\ntemplate base\r\ntemplate office\r\nfirst screen\r\nconnection rdp1\r\nuser=Ivanov\r\n";
const char kConfigB[] = "keyboard=de\r\ntemplate Office\r\nfirst screen hidden\r\nconnection RDP1\r\nuser=Petrov\r\n";
const char kConfigC[] =
    "keyboard=us\r\ntemplate office\r\ntemplate base\r\nfirst screen\r\nconnection citrix\r\nnext screen\r\n"
    "connection rdp1\r\n";

}  // namespace

class TemplateCommands : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    useConfiguratorPolicies();
    resetSharedFiles();
    // The fixture's "printer=lp0" is a value version 5.0.7 refuses, which
    // the options dialog would ask about first.
    findTemplateFile("office")->options.removeOption("printer");
    terminal(kA, "10.0.0.5", "alpha", vkcFile(kConfigA));
    terminal(kB, "10.0.0.6", "beta", vkcFile(kConfigB));
    terminal(kC, "10.0.0.7", "gamma", vkcFile(kConfigC));
    openWindow();
    selectRow(kA);
    ASSERT_EQ(g_currentTerminal, record(kA));
  }
  void TearDown() override {
    MainWindow::TearDown();
    // Other programs share the data root: only the fixture's files stay.
    resetSharedFiles();
  }

  // A context menu opened on owner and its item picked, as the user does;
  // an item of a submenu is picked after the item that opens it.
  void menu(const std::string& owner, const std::string& item, const std::string& subItem = "") {
    HELEMENT he = pageElement(owner.c_str());
    ASSERT_NE(he, nullptr) << owner;
    ASSERT_EQ(HTMLayoutTestContextMenu(he), HLDOM_OK) << owner;
    pump();
    ASSERT_EQ(HTMLayoutTestPickMenuItem(g_mainWindow, item.c_str()), HLDOM_OK) << item;
    pump();
    if (subItem.empty()) return;
    ASSERT_EQ(HTMLayoutTestPickMenuItem(g_mainWindow, subItem.c_str()), HLDOM_OK) << subItem;
    pump();
  }
  void drag(const std::string& from, const char* to) {
    HELEMENT source = pageElement(from.c_str()), target = pageElement(to);
    ASSERT_NE(source, nullptr) << from;
    ASSERT_NE(target, nullptr) << to;
    // Two presses on one element in quick succession would be a double click.
    Sleep(GetDoubleClickTime() + 50);
    HTMLayoutTestDragDrop(source, target);
    pump();
  }

  // The page's lists: the file names of the items in order.
  std::string pageFiles(const char* list) {
    std::string out;
    if (HELEMENT he = pageElement(list))
      for (const auto& li : htmlayout::dom::element(he).find_all("li[file]"))
        out += std::string(out.empty() ? "" : ",") + li.attribute("file");
    return out;
  }

  wideString configPath(const char* mac) { return terminals.folder(macFolder(mac).c_str()) + wide("config.vkc"); }
};

std::string sourceTemplate(const char* name) { return std::string("ul#templates li[file=\"") + name + "\"]"; }
std::string sourceConnection(const char* name) { return std::string("ul#connections li[file=\"") + name + "\"]"; }

// New and copied files: the name proposed, the options edited, the file
// written as UTF-16LE with its mark that the store reads back; a cancelled
// options dialog creates nothing.
TEST_F(TemplateCommands, NewAndCopiedFiles) {
  struct fileCase {
    const char* what;
    std::function<void()> command;
    const char* typedName;  // empty: the proposal is taken
    stepList options;
    const char* proposal;
    const char* path;  // below the data root
    const char* text;  // "": no file
  } cases[] = {
      {"new template", [this] { menu(sourceTemplate("base"), "li#templates_source_new"); }, "fresh",
       setOption("directory", "/home/u"), "", "Templates\\fresh.vkc", "directory=/home/u\r\n"},
      {"copied template", [this] { menu(sourceTemplate("office"), "li#templates_source_copy"); }, "",
       setOption("directory", "/srv"), "office_copy", "Templates\\office_copy.vkc",
       "keyboard=de\r\ndirectory=/srv\r\n"},
      {"copy cancelled in the options dialog",
       [this] { menu(sourceTemplate("base"), "li#templates_source_copy"); },
       "",
       {{"close without saving", {"button#options_cancel"}, [] { clickIn(optionsDlg(), "button#options_cancel"); }}},
       "base_copy",
       "Templates\\base_copy.vkc",
       ""},
      {"new connection", [this] { menu(sourceConnection("citrix"), "li#connections_source_new"); }, "rdp2",
       setOption("server", "10.0.0.9"), "", "Connections\\rdp2.vkc", "server=10.0.0.9\r\n"},
      {"copied connection", [this] { menu(sourceConnection("citrix"), "li#connections_source_copy"); }, "",
       setOption("server", "10.0.0.8"), "citrix_copy", "Connections\\citrix_copy.vkc",
       "server=10.0.0.8\r\nsound=off\r\n"},
  };
  for (fileCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    std::string proposal;
    runSteps(L"VKInputFileName", {{"read the proposal, type the name",
                                   {"input#fileName"},
                                   [&] {
                                     proposal = dialogValue(nameDlg(), "input#fileName");
                                     if (c.typedName[0]) typeInto(nameDlg(), "input#fileName", c.typedName);
                                   }},
                                  acceptName(c.options)});
    c.command();
    endSteps();
    EXPECT_EQ(proposal, c.proposal);
    const wideString path = g_velkorDirs.data() + wide(c.path);
    std::string name = std::string(c.path).substr(std::string(c.path).find('\\') + 1);
    name.resize(name.size() - 4);
    const bool isTemplate = std::string(c.path).rfind("Templates", 0) == 0;
    if (!c.text[0]) {
      EXPECT_FALSE(exists(path));
      EXPECT_EQ(findTemplateFile(name.c_str()), nullptr);
      EXPECT_EQ(pageElement(sourceTemplate(name.c_str()).c_str()), nullptr);
      continue;
    }
    EXPECT_EQ(fileText(path), c.text);
    EXPECT_EQ(boxTexts(), "");
    EXPECT_NE(pageElement((isTemplate ? sourceTemplate(name.c_str()) : sourceConnection(name.c_str())).c_str()),
              nullptr)
        << "the source list shows it";
    // Listed, and read back by the store as it was written.
    if (isTemplate) {
      ASSERT_NE(findTemplateFile(name.c_str()), nullptr);
      GUITemplatesFile reread(name.c_str());
      ASSERT_TRUE(loadTemplate(&reread));
      EXPECT_EQ(optionListText(reread.options), optionListText(findTemplateFile(name.c_str())->options));
    } else {
      ASSERT_NE(findConnectionFile(name.c_str()), nullptr);
      GUIConnectionsFile reread(name.c_str());
      bool partial = false;
      ASSERT_TRUE(CLSI_loadFrom(g_velkorDirs.connections(), reread, name.c_str(), &partial));
      EXPECT_EQ(optionListText(reread.options), optionListText(findConnectionFile(name.c_str())->options));
    }
  }
}

// A file that cannot be written (another program holds it) is reported and
// never listed; an edit that cannot be written leaves the object as its
// file is.
TEST_F(TemplateCommands, UnwritableFiles) {
  struct lockCase {
    const char* what;
    const char* path;  // locked, below the data root
    std::function<void()> command;
    stepList nameSteps;  // none: no name dialog
    stepList options;
    std::function<bool()> unchanged;
    std::deque<int> answers = {};  // the options dialog's question when terminals use the file
  } cases[] = {
      {"new template",
       "Templates\\locked.vkc",
       [this] { menu("ul#templates", "li#templates_source_new"); },
       {{"type the name", {"input#fileName"}, [] { typeInto(nameDlg(), "input#fileName", "locked"); }}},
       setOption("directory", "/x"),
       [] { return findTemplateFile("locked") == nullptr; }},
      {"new connection",
       "Connections\\locked.vkc",
       [this] { menu("ul#connections", "li#connections_source_new"); },
       {{"type the name", {"input#fileName"}, [] { typeInto(nameDlg(), "input#fileName", "locked"); }}},
       setOption("server", "10.0.0.1"),
       [] { return findConnectionFile("locked") == nullptr; }},
      {"edited template",
       "Templates\\base.vkc",
       [this] { menu(sourceTemplate("base"), "li#templates_source_edit"); },
       {},
       setOption("directory", "/x"),
       [] { return optionListText(findTemplateFile("base")->options) == "numlock=on;resolution=1024x768;"; },
       {IDYES}},
  };
  for (lockCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    g_answers = c.answers;
    const wideString path = g_velkorDirs.data() + wide(c.path);
    if (!exists(path)) {
      ASSERT_TRUE(writeBytes(path, vkcFile("old=1\r\n")));
    }
    const std::string before = readBytes(path);
    fileLock lock(path);
    ASSERT_TRUE(lock.held());
    if (c.nameSteps.empty()) {
      runSteps(L"VKCenterOptions", c.options);
    } else {
      stepList steps = c.nameSteps;
      steps.push_back(acceptName(c.options));
      runSteps(L"VKInputFileName", steps);
    }
    c.command();
    endSteps();
    lock.release();
    ASSERT_FALSE(g_boxes.empty());
    EXPECT_EQ(g_boxes.size(), c.answers.size() + 1) << boxTexts();
    EXPECT_EQ(g_boxes.back().caption, "Ошибка");
    EXPECT_EQ(g_boxes.back().text, "Невозможно сохранить файл " + wstringToUtf8(path) +
                                       ". Убедитесь, что у вас достаточно прав для доступа к файлу.");
    EXPECT_TRUE(c.unchanged());
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(pageElement(sourceTemplate("locked").c_str()), nullptr);
    EXPECT_EQ(pageElement(sourceConnection("locked").c_str()), nullptr);
  }
}

// The template three terminals name (one as "Office"): the question lists
// them; Yes rewrites the two others' config.vkc without it, marks the
// current one changed and deletes the file; No changes nothing.
TEST_F(TemplateCommands, DeletingATemplate) {
  const std::string question =
      "[Внимание] Удаление шаблона office повлияет на параметры следующих терминалов:\n00:1A:2B:3C:4D:01\n"
      "00:1A:2B:3C:4D:02\n00:1A:2B:3C:4D:03\nВы действительно хотите удалить шаблон?\n";
  g_answers = {IDNO};
  menu(sourceTemplate("office"), "li#templates_source_remove");
  EXPECT_EQ(boxTexts(), question);
  EXPECT_NE(findTemplateFile("office"), nullptr);
  EXPECT_FALSE(g_configChanged);
  EXPECT_EQ(fileText(configPath(kB)), kConfigB);

  g_boxes.clear();
  g_answers = {IDYES};
  drag(sourceTemplate("office"), "div#trash");
  EXPECT_EQ(boxTexts(), question);
  EXPECT_EQ(pageFiles("ul#templates"), "all,base");
  EXPECT_EQ(pageFiles("ul#templates_list"), "base");
  EXPECT_EQ(findTemplateFile("office"), nullptr);
  EXPECT_FALSE(exists(g_velkorDirs.templates() + wide("office.vkc")));
  EXPECT_EQ(fileText(configPath(kB)), "keyboard=de\r\nfirst screen hidden\r\nconnection rdp1\r\nuser=Petrov\r\n");
  EXPECT_EQ(fileText(configPath(kC)),
            "keyboard=us\r\ntemplate base\r\nconnection citrix\r\nnext screen\r\nconnection rdp1\r\n");
  // The current terminal: changed in memory and in its saved copy only.
  EXPECT_TRUE(g_configChanged);
  EXPECT_EQ(templateNames(record(kA)->config), "base");
  EXPECT_EQ(templateNames(g_savedConfig), "base");
  EXPECT_EQ(fileText(configPath(kA)), kConfigA);
  EXPECT_EQ(templateNames(record(kB)->config), "");
  EXPECT_TRUE(record(kB)->config.templates.empty()) << "resolved again";

  // A name no file has: no question, nothing deleted.
  g_boxes.clear();
  htmlayout::dom::element stray = htmlayout::dom::element::create("li");
  stray.set_attribute("file", std::string_view("nosuch"));
  EXPECT_FALSE(confirmDeleteTemplate(stray));
  EXPECT_EQ(boxTexts(), "");
}

// A deleted connection leaves unnamed entries with their corrections in
// every screen that used it (the screen and its hidden flag stay).
TEST_F(TemplateCommands, DeletingAConnection) {
  g_answers = {IDYES};
  menu(sourceConnection("rdp1"), "li#connections_source_remove");
  EXPECT_EQ(boxTexts(),
            "[Внимание] Удаление соединения rdp1 повлияет на параметры следующих терминалов:\n00:1A:2B:3C:4D:01\n"
            "00:1A:2B:3C:4D:02\n00:1A:2B:3C:4D:03\nВы действительно хотите удалить соединение?\n");
  EXPECT_EQ(connectionNames(), "citrix");
  EXPECT_EQ(pageFiles("ul#connections"), "citrix");
  EXPECT_FALSE(exists(g_velkorDirs.connections() + wide("rdp1.vkc")));
  EXPECT_EQ(fileText(configPath(kB)),
            "keyboard=de\r\ntemplate office\r\nfirst screen hidden\r\nconnection \r\nuser=Petrov\r\n");
  EXPECT_EQ(fileText(configPath(kC)),
            "keyboard=us\r\ntemplate office\r\ntemplate base\r\nconnection citrix\r\nnext screen\r\nconnection \r\n");
  EXPECT_TRUE(g_configChanged);
  EXPECT_EQ(fileText(configPath(kA)), kConfigA);
  const connectionVsCorrection* entry = record(kA)->config.getScreen(0)->connections.items[0];
  EXPECT_STREQ(entry->name.text ? entry->name.text : "", "");
  EXPECT_EQ(entry->connectionFile, nullptr);
  EXPECT_EQ(optionListText(entry->options), "user=Ivanov;");
}

// A changed display name moves the connection to its place in the list;
// the object stays the one the configurations hold.
TEST_F(TemplateCommands, EditedDisplayNameMovesTheConnection) {
  ASSERT_EQ(connectionNames(), "citrix,rdp1");  // "citrix" before "Офис"
  GUIConnectionsFile* rdp1 = findConnectionFile("rdp1");
  ASSERT_EQ(record(kA)->config.getScreen(0)->connections.items[0]->connectionFile, rdp1);
  g_answers = {IDYES, IDYES};  // the file's users are named before it is saved
  runSteps(L"VKCenterOptions", setOption("displayName", "Alpha"));
  menu(sourceConnection("rdp1"), "li#connections_source_edit");
  endSteps();
  EXPECT_EQ(connectionNames(), "rdp1,citrix");
  EXPECT_EQ(pageFiles("ul#connections"), "rdp1,citrix");
  EXPECT_EQ(findConnectionFile("rdp1"), rdp1);
  EXPECT_EQ(record(kA)->config.getScreen(0)->connections.items[0]->connectionFile, rdp1);
  EXPECT_EQ(fileText(g_velkorDirs.connections() + wide("rdp1.vkc")), "server=10.0.0.5\r\ndisplayName=Alpha\r\n");
}

// An entry added by hand: a screen the model added without entries gets
// its first entry; a placeholder becomes the entry; a hidden screen that
// holds an entry refuses before the dialog opens.  The result is written
// to config.vkc.
TEST_F(TemplateCommands, ManualConnection) {
  struct manualCase {
    const char* what;
    std::function<void(GUIConfigFile&)> prepare;
    const char* screen;     // 1-based, on the screen's list
    const char* savedTail;  // what config.vkc ends with; "" when refused
  } cases[] = {
      {"a screen the model added", [](GUIConfigFile& c) { c.addScreen(); }, "2",
       "next screen\r\nconnection \r\nserver=10.0.0.9\r\n"},
      {"a placeholder", [](GUIConfigFile& c) { c.addScreen()->connections.add(new connectionVsCorrection("")); }, "2",
       "next screen\r\nconnection \r\nserver=10.0.0.9\r\n"},
      {"a hidden screen with an entry", [](GUIConfigFile& c) { c.getScreen(0)->hidden = true; }, "1", ""},
  };
  const GUIConfigFile original(record(kA)->config);
  for (manualCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    g_savedConfig = original;
    GUIConfigFile config(original);
    c.prepare(config);
    record(kA)->config = config;
    const int screen = c.screen[0] - '1';
    const int entriesBefore = config.getScreen(screen)->connections.count;
    bool dialogOpened = false;
    stepList steps = setOption("server", "10.0.0.9");
    steps.push_front({"note the dialog open", [&] { dialogOpened = true; }});
    runSteps(L"VKCenterOptions", steps);
    rebuildScreens();
    menu(std::string("div.screen") + c.screen, "li#connectionVsCorrection_new");
    if (!c.savedTail[0]) {
      dropSteps();
      EXPECT_FALSE(dialogOpened);
      EXPECT_EQ(boxTexts(), "[Ошибка] Скрытый экран может содержать не более 1 соединения\n");
      EXPECT_EQ(record(kA)->config.getScreen(screen)->connections.count, entriesBefore);
    } else {
      endSteps();
      EXPECT_EQ(boxTexts(), "");
      const std::string saved = fileText(configPath(kA));
      EXPECT_EQ(saved.substr(saved.size() - std::min(saved.size(), strlen(c.savedTail))), c.savedTail) << saved;
      EXPECT_EQ(record(kA)->config.getScreen(screen)->connections.count, 1);
      EXPECT_FALSE(g_configChanged);
    }
  }
}

// Templates and connections taken from the menus: a template may stand
// twice, and one of the two goes again; a hidden screen takes a connection in place of its placeholder and
// refuses a second one; a source connection goes to the screen chosen.
TEST_F(TemplateCommands, AddingFromMenus) {
  menu(sourceTemplate("base"), "li#templates_source_add");
  EXPECT_EQ(templateNames(record(kA)->config), "base,office,base");
  EXPECT_EQ(record(kA)->config.templates.size(), 3u) << "resolved";
  EXPECT_EQ(pageFiles("ul#templates_list"), "base,office,base");
  EXPECT_TRUE(g_configChanged);
  menu("ul#templates_list li[file=\"base\"]", "li#templates_target_delete");
  EXPECT_EQ(templateNames(record(kA)->config), "office,base");

  GUIConfigFile config(record(kA)->config);
  _screenType hidden;
  hidden.hidden = true;
  hidden.connections.add(new connectionVsCorrection(""));
  config.setScreen(1, hidden);
  record(kA)->config = config;
  rebuildScreens();
  menu("div.screen2", "menu#screen_context2 li#connectionVsCorrection_add",
       "menu#screen_context2 li#menuConn[file=\"citrix\"]");
  EXPECT_EQ(boxTexts(), "");
  const _screenType* screen = record(kA)->config.getScreen(1);
  ASSERT_EQ(screen->connections.count, 1);
  EXPECT_STREQ(screen->connections.items[0]->name.text, "citrix");
  EXPECT_EQ(screen->connections.items[0]->connectionFile, findConnectionFile("citrix"));
  EXPECT_TRUE(screen->hidden);
  menu("div.screen2", "menu#screen_context2 li#connectionVsCorrection_add",
       "menu#screen_context2 li#menuConn[file=\"rdp1\"]");
  EXPECT_EQ(boxTexts(), "[Ошибка] Скрытый экран может содержать не более 1 соединения\n");
  EXPECT_EQ(record(kA)->config.getScreen(1)->connections.count, 1);

  menu(sourceConnection("citrix"), "li#connections_source_add", "li#menuScreen[screen=\"1\"]");
  screen = record(kA)->config.getScreen(0);
  ASSERT_EQ(screen->connections.count, 2);
  EXPECT_STREQ(screen->connections.items[1]->name.text, "citrix");
  EXPECT_EQ(pageFiles("ul#connections_list1"), "rdp1,citrix");
}

// A double click on an entry edits its corrections under its display name;
// what the dialog saves is written to config.vkc at once.
TEST_F(TemplateCommands, CorrectionsOfAnEntry) {
  std::string title;
  stepList steps = setOption("server", "10.0.0.7");
  steps.push_front({"read the title", [&] {
                      wchar_t text[128];
                      GetWindowTextW(optionsDlg(), text, 128);
                      title = wstringToUtf8(wide(std::wstring(text)));
                    }});
  runSteps(L"VKCenterOptions", steps);
  HELEMENT entry = pageElement("div#screens li[screen=\"1\"][connection=\"1\"]");
  ASSERT_NE(entry, nullptr);
  HTMLayoutTestDoubleClick(entry);
  pump();
  endSteps();
  EXPECT_EQ(title, "Корректирующие параметры Офис");
  EXPECT_EQ(fileText(configPath(kA)),
            "keyboard=ru\r\ntemplate base\r\ntemplate office\r\nconnection rdp1\r\nuser=Ivanov\r\nserver=10.0.0.7\r\n");
  EXPECT_FALSE(g_configChanged);
  EXPECT_EQ(boxTexts(), "");
}
