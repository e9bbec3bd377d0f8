// The incompatible version dialog and the new file name dialog over the real
// main window, driven inside their own loops.  The versions are the build
// tree's Bin\5.0.7 and Bin\5.0.10 option libraries: 5.0.10 does not know
// animation_speed, takes clipboard only among the global options and wants
// a sound_buffer of at least 100.
#include <set>

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"
#include "vkc/dialogs/dialogFrame.h"
#include "vkc/tests/window/main_fixture.h"
#include "vkc/dialogs/optionsDialog.h"
#include "velkorDirs.h"

namespace {

// The steps find each dialog by its window class name, so these must match the names the dialogs
// register.
const wchar_t kIncompatible[] = L"VKCenterIncompatibleVersion";
const wchar_t kFileName[] = L"VKInputFileName";

// Looked up afresh at each call and null when the dialog is not open, which the tests use to check
// that it has gone.
HWND incompatible() { return dialogWindow(kIncompatible); }
HWND fileName() { return dialogWindow(kFileName); }

// GetWindowTextW cuts a title that does not fit into 256 characters with the closing zero. The
// result is UTF-8, so it can be compared with the literals in this file.
std::string titleOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return wstringToUtf8(wide(std::wstring(text)));
}

// The option lists take strings of unsigned short, while the literals here are char16_t. Both are
// 16 bits wide on Windows, so the pointer is only given another type.
stroka_base<unsigned short> value(const char16_t* text) {
  return stroka_base<unsigned short>(reinterpret_cast<const unsigned short*>(text));
}

// The qualified name picks the base class's list, which holds the names as the configuration gives
// them, repeats included. GUIConfigFile has a templates member of its own that hides it and that
// holds the template files.
std::string templateNames(const GUIConfigFile& config) {
  std::string out;
  for (int i = 0; i < config.configFile::templates.count; ++i)
    out += std::string(config.configFile::templates.items[i]->text) + ";";
  return out;
}

// A null spec stands for no version, which is what choosing "Без версии" hands back.
std::string specName(const versionSpec* spec) { return spec ? spec->name : "none"; }

// A terminal's configuration as the options dialog edits it: the global
// options unknown to 5.0.10 or refused by it, a template 5.0.10 cannot take
// named twice, and a connection whose file and correction hold an option
// 5.0.10 allows only among the global options.
const char16_t kConfig[] =
    u"keyboard=ru\r\nanimation_speed=3\r\nsound_buffer=50\r\n"
    u"template anim\r\ntemplate base\r\ntemplate anim\r\n"
    u"first screen\r\nconnection clip\r\nclipboard=on\r\nuser=a\r\nconnection rdp1\r\nuser=b\r\n";

// The text goes through a real file, because load takes a path; the file is deleted right after,
// so each call starts anew. The checks are EXPECT and not ASSERT, since ASSERT can only be used in
// a function that returns void.
std::unique_ptr<GUIConfigFile> loadConfig(const char16_t* text) {
  const wideString path = g_velkorDirs.data() + wide("edited.vkc");
  EXPECT_TRUE(writeBytes(path, u16(text)));
  auto config = std::make_unique<GUIConfigFile>();
  EXPECT_TRUE(config->load(path.c_str()));
  DeleteFileW(wptr(path));
  return config;
}

// The options dialog's state as it stands when it checks a version.
void editing(GUIConfigFile* config, const optionList& list, int screen = -1, int connection = -1) {
  // Everything left from an earlier run is dropped first. The configuration is only pointed to and
  // must outlive the dialog, while the list is copied, so the caller's own list is not the one
  // being edited. A null configuration means a plain list, and -1 for screen and connection means
  // the global options.
  g_optionsDialog = optionsDialogState();
  g_optionsDialog.editedConfig = config;
  g_optionsDialog.workingList.copyFrom(list);
  g_optionsDialog.screenIndex = screen;
  g_optionsDialog.connectionIndex = connection;
}

}  // namespace

class FileDialogs : public MainWindow {
 protected:
  // The base suite is set up first. Then one template file and one connection file are added that
  // 5.0.10 cannot take: anim for its animation_speed and clip for its clipboard. kConfig names
  // both.
  static void SetUpTestSuite() {
    MainWindow::SetUpTestSuite();
    // Both versions installed, so both stand in the version select.
    ASSERT_TRUE(installVersions({"5.0.7", "5.0.10"})) << "Bin\\5.0.10\\spec.dll";
    auto* anim = new GUITemplatesFile("anim");
    ASSERT_TRUE(anim->options.setOption("animation_speed", value(u"3")));
    addTemplateFile(anim);
    auto* clip = new GUIConnectionsFile("clip");
    ASSERT_TRUE(clip->options.setOption("server", value(u"10.0.0.9")));
    ASSERT_TRUE(clip->options.setOption("clipboard", value(u"on")));
    addConnectionFile(clip);
  }

  // The dialogs need a main window to be owned by and to disable, so each test opens one.
  void SetUp() override {
    MainWindow::SetUp();
    openWindow();
  }

  void TearDown() override {
    // The state still points to a configuration that was local to the test body and is already
    // destroyed, so it is cleared before the base class tears anything down.
    g_optionsDialog = optionsDialogState();
    MainWindow::TearDown();
  }

  // Looked up when the fixture object is built, which happens for each test and after
  // SetUpTestSuite has installed both versions.
  const versionSpec* v507 = findSpec("5.0.7");
  const versionSpec* v5010 = findSpec("5.0.10");
};

// A configuration that fits its version opens nothing: 0, the list and the
// version as they were.
TEST_F(FileDialogs, FittingListShowsNoWindow) {
  auto config = loadConfig(kConfig);
  editing(config.get(), config->options);
  bool shown = false;
  // In the expected case this step stays unused. It is there so that a dialog opened by mistake is
  // closed again and fails the check on shown, instead of holding the run in its loop.
  runSteps(kIncompatible, {{"note the window, close", [&] {
                              shown = true;
                              HTMLayoutTestKey(incompatible(), VK_ESCAPE, 0);
                            }}});
  const versionSpec* spec = v507;
  // The results used in this file are 0 when the version fits and nothing was shown, 1 when
  // another version was chosen that fits, 2 when the unfitting options were deleted, and 3 when
  // the dialog was left without a solution.
  EXPECT_EQ(incompatibleVersionDlg(&spec), 0);
  pump();
  dropSteps();
  EXPECT_FALSE(shown);
  EXPECT_EQ(spec, v507);
  EXPECT_EQ(optionListText(g_optionsDialog.workingList), "keyboard=ru;animation_speed=3;sound_buffer=50;");
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
}

// The report of a terminal's configuration against 5.0.10: the unknown and
// the refused global option, the template as often as it is named, the
// connection entry with its wrong-level correction and its connection file.
TEST_F(FileDialogs, ReportListsEveryProblem) {
  auto config = loadConfig(kConfig);
  editing(config.get(), config->options);
  std::string title, report, deleteCaption, items;
  std::vector<std::string> faults;
  const std::vector<std::string> controls = {"table#contents", "select#options_version", "button#deleteParams",
                                             "button#cancelEditor"};
  // The first step forces a full repaint, so that the capture in the second one finds the window
  // drawn. All readings are copied into locals there, because the window is gone when the call
  // returns.
  runSteps(kIncompatible,
           {{"redraw", controls,
             [&] { RedrawWindow(incompatible(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN); }},
            {"read the report, take the shot, abort", controls, [&] {
               HWND d = incompatible();
               title = titleOf(d);
               report = textIn(d, "table#contents");
               deleteCaption = textIn(d, "button#deleteParams");
               // Only what stands in a cell is shown.
               for (const auto& li : htmlayout::dom::element(inDialog(d, "table#contents")).find_all("td li"))
                 items += li.text() + "|";
               const screen::Image shot = screen::capture(d);
               EXPECT_TRUE(screen::save(shot, "incompatible_version"));
               // Measured before the abort click, as both the live window and its picture are
               // needed.
               faults = screen::geometryFaults(d, shot, controls);
               clickIn(d, "button#cancelEditor");
             }}});
  const versionSpec* spec = v5010;
  EXPECT_EQ(incompatibleVersionDlg(&spec), 3);
  EXPECT_EQ(title, "Невозможно установить версию Velkor 5.0.10");
  EXPECT_EQ(deleteCaption, "Удалить параметры и шаблоны\\соединения");
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  // Each heading answers one kind of problem in kConfig. The lines are looked for one by one, so
  // their order and the markup between them are left open.
  for (const char* line :
       {"Версия не может быть установлена.",
        "Ошибка: в списке указаны несовместимые с версией Velkor 5.0.10 параметры.",
        "Параметры, которых нет в версии Velkor 5.0.10:", "Параметры с неверным значением:",
        "В списке шаблонов указаны шаблоны с несовместимыми параметрами:", "Экран 1 Соединение clip:",
        "Параметры нeсоответствующего типа:", "В соединении clip указаны несовместимые параметры."})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  // An unknown option is listed by name alone, a refused one with its value: sound_buffer=50 is
  // under the minimum of 100. The template anim appears twice because the configuration names it
  // twice, and base, which fits, is absent.
  EXPECT_NE(items.find("animation_speed|sound_buffer=50|anim|anim|"), std::string::npos) << items;
  // This is the correction of the clip entry, where clipboard stands at a level 5.0.10 does not
  // allow.
  EXPECT_NE(items.find("|clipboard|"), std::string::npos) << items;
  EXPECT_EQ(report.find("rdp1"), std::string::npos) << "the entry that fits is not listed";
  EXPECT_EQ(report.find("Офис"), std::string::npos) << "the entry that fits is not listed";
  EXPECT_EQ(spec, v5010);
  EXPECT_EQ(templateNames(*config), "anim;base;anim;") << "abort changes nothing";
}

// Names and values are text in the report, never markup.
TEST_F(FileDialogs, ReportEscapesValues) {
  optionList list(1);
  // The value holds both a tag and an entity. Put into the page as markup it would become a b
  // element and a bare ampersand, and the text read back would differ from what was set.
  ASSERT_TRUE(list.setOption("sound_buffer", value(u"<b>50&amp;")));
  editing(nullptr, list);
  std::string item, deleteCaption;
  // 99 cannot be mistaken for the expected 0, so a step that did not run or an item that was not
  // found fails the check.
  size_t bold = 99;
  runSteps(kIncompatible, {{"read the item, close", {"table#contents li", "button#deleteParams"}, [&] {
                              HWND d = incompatible();
                              htmlayout::dom::element li = htmlayout::dom::element(inDialog(d, "table#contents li"));
                              item = li ? li.text() : "<none>";
                              bold = li ? li.find_all("b").size() : 99;
                              deleteCaption = textIn(d, "button#deleteParams");
                              HTMLayoutTestKey(d, VK_ESCAPE, 0);
                            }}});
  const versionSpec* spec = v5010;
  EXPECT_EQ(incompatibleVersionDlg(&spec), 3);
  EXPECT_EQ(item, "sound_buffer=<b>50&amp;");
  EXPECT_EQ(bold, 0u);
  // Without a configuration there are no templates or connections to clean, so the caption names
  // the options alone.
  EXPECT_EQ(deleteCaption, "Удалить параметры");
}

// Every way out of the dialog and what it hands back.
TEST_F(FileDialogs, WaysOutOfTheDialog) {
  // For each way out, the action done inside the dialog's loop, then the expected return value,
  // the version left in the caller's pointer and the message boxes shown on the way.
  struct wayOut {
    const char* what;
    std::function<void(HWND)> act;
    int result;
    const char* spec;
    const char* boxes;
  } ways[] = {
      {"Enter does nothing, then the abort button",
       [](HWND d) {
         // Enter must leave the dialog open. The IsWindow check only keeps the click away from a
         // window that is already gone.
         HTMLayoutTestKey(d, VK_RETURN, 0);
         if (IsWindow(d)) clickIn(d, "button#cancelEditor");
       },
       3, "5.0.10", ""},
      {"Esc", [](HWND d) { HTMLayoutTestKey(d, VK_ESCAPE, 0); }, 3, "5.0.10", ""},
      {"the close button", [](HWND d) { SendMessageW(d, WM_CLOSE, 0, 0); }, 3, "5.0.10", ""},
      {"no version", [](HWND d) { HTMLayoutTestChoose(inDialog(d, "select#options_version"), "Без версии"); }, 1,
       "none", ""},
      {"a version that fits", [](HWND d) { HTMLayoutTestChoose(inDialog(d, "select#options_version"), "5.0.7"); }, 1,
       "5.0.7", ""},
      {"a version without its library keeps the dialog",
       [](HWND d) {
         // The select offers installed versions, so an entry for one that has no library is added
         // by hand. Choosing it must show the warning box, keep the dialog open and leave the
         // caller's version at 5.0.10.
         htmlayout::dom::element(inDialog(d, "select#options_version"))
             .set_html("<option value=\"5.0.99\">5.0.99</option>", SIH_APPEND_AFTER_LAST);
         HTMLayoutTestChoose(inDialog(d, "select#options_version"), "5.0.99");
         if (IsWindow(d)) clickIn(d, "button#cancelEditor");
       },
       3, "5.0.10", "[Внимание] Для версии Velkor 5.0.99 dll не найдена. Выберите, пожалуйста, другую версию.\n"},
  };
  for (const wayOut& w : ways) {
    SCOPED_TRACE(w.what);
    // Boxes pile up over the rounds, so they are cleared for each one; the configuration is loaded
    // afresh for the same reason.
    g_boxes.clear();
    auto config = loadConfig(kConfig);
    editing(config.get(), config->options);
    bool mainDisabled = false;
    runSteps(kIncompatible, {{w.what, {"select#options_version", "button#cancelEditor"}, [&] {
                                // Read before the action, since several of the actions end the
                                // dialog and give the main window its input back.
                                mainDisabled = !IsWindowEnabled(g_mainWindow);
                                w.act(incompatible());
                              }}});
    const versionSpec* spec = v5010;
    EXPECT_EQ(incompatibleVersionDlg(&spec), w.result);
    EXPECT_EQ(specName(spec), w.spec);
    EXPECT_EQ(boxTexts(), w.boxes);
    EXPECT_EQ(incompatible(), nullptr);
    EXPECT_TRUE(mainDisabled);
    EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
    // None of these ways edits anything: the working list keeps all three options, even when
    // another version was accepted.
    EXPECT_EQ(optionListText(g_optionsDialog.workingList), "keyboard=ru;animation_speed=3;sound_buffer=50;");
    EXPECT_EQ(templateNames(*config), "anim;base;anim;");
  }
}

// The delete cleans the configuration in place and hands back the list
// being edited: the global options, or the correction of the entry.
TEST_F(FileDialogs, DeleteCleansTheConfiguration) {
  // The indexes tell which list is being edited: -1,-1 for the global options, 0,0 for the
  // correction of the clip entry and 0,1 for that of rdp1. The last field is what the working list
  // must hold after the delete.
  struct editedList {
    const char* what;
    int screen, connection;
    const char* workingList;
  } lists[] = {
      {"the global options", -1, -1, "keyboard=ru;"},
      {"the correction of the cleaned entry", 0, 0, "user=a;"},
      {"the correction of another entry", 0, 1, "user=b;"},
  };
  for (const editedList& l : lists) {
    SCOPED_TRACE(l.what);
    auto config = loadConfig(kConfig);
    // The working list must start as a copy of the very list the indexes point to, as it would
    // when the options dialog edits that entry.
    editing(config.get(),
            l.screen < 0 ? config->options : config->getScreen(l.screen)->connections.items[l.connection]->options,
            l.screen, l.connection);
    runSteps(kIncompatible,
             {{"delete", {"button#deleteParams"}, [&] { clickIn(incompatible(), "button#deleteParams"); }}});
    const versionSpec* spec = v5010;
    EXPECT_EQ(incompatibleVersionDlg(&spec), 2);
    EXPECT_EQ(spec, v5010);
    // The global list loses animation_speed and sound_buffer and keeps keyboard=ru. The clip
    // correction loses clipboard and keeps user=a. The rdp1 correction had nothing wrong and comes
    // back as user=b.
    EXPECT_EQ(optionListText(g_optionsDialog.workingList), l.workingList);
    // The whole configuration is cleaned whichever list is being edited, so this and the checks
    // below are the same for all three cases.
    EXPECT_EQ(optionListText(config->options), "keyboard=ru;");
    EXPECT_EQ(templateNames(*config), "base;");
    // The list of template files has to shrink together with the list of names: both mentions of
    // anim go, and base is left in each.
    ASSERT_EQ(config->templates.size(), 1u);
    EXPECT_STREQ(config->templates[0]->name, "base");
    const _screenType* screen = config->getScreen(0);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->connections.count, 2);
    const connectionVsCorrection* cleaned = screen->connections.items[0];
    // The clip file itself holds an option that 5.0.10 refuses, so the entry loses its name and
    // its file. It keeps its place in the list, so rdp1 stays at index 1 and an index held by the
    // options dialog stays valid.
    EXPECT_STREQ(cleaned->name.text, "") << "the entry stays, unnamed";
    EXPECT_EQ(cleaned->connectionFile, nullptr);
    EXPECT_EQ(optionListText(cleaned->options), "user=a;");
    EXPECT_STREQ(screen->connections.items[1]->name.text, "rdp1");
    EXPECT_NE(screen->connections.items[1]->connectionFile, nullptr);
    EXPECT_TRUE(GUIConfigFile::checkVersion(nullptr, *config, v5010, nullptr, nullptr)) << "everything fits now";
  }
}

// Without a configuration the delete cleans the list itself, of the list's
// own level: a connection file's list loses the option 5.0.10 keeps global.
TEST_F(FileDialogs, DeleteCleansAPlainList) {
  // The argument is the list's level, which the dialog has to go by, since there is no
  // configuration to tell it where the list belongs.
  optionList list(2);
  ASSERT_TRUE(list.setOption("server", value(u"10.0.0.1")));
  ASSERT_TRUE(list.setOption("clipboard", value(u"on")));
  // 60 is under the minimum of 100 in 5.0.10, so this option goes for its value and clipboard for
  // its level; only server is left.
  ASSERT_TRUE(list.setOption("sound_buffer", value(u"60")));
  editing(nullptr, list);
  runSteps(kIncompatible,
           {{"delete", {"button#deleteParams"}, [&] { clickIn(incompatible(), "button#deleteParams"); }}});
  const versionSpec* spec = v5010;
  EXPECT_EQ(incompatibleVersionDlg(&spec), 2);
  EXPECT_EQ(optionListText(g_optionsDialog.workingList), "server=10.0.0.1;");
  // The cleaned list must come back at the level it had, not at that of a new list.
  EXPECT_EQ(g_optionsDialog.workingList.scope, 2);
}

// A version chosen in the dialog that still does not fit shows its own
// problems and keeps the dialog; the title keeps the first version.
TEST_F(FileDialogs, AnotherVersionThatStillFailsRefreshes) {
  optionList list(1);
  // The two options are picked so that neither version takes the list: 5.0.10 does not know
  // animation_speed, and 5.0.7 refuses displayName.
  ASSERT_TRUE(list.setOption("displayName", value(u"desk")));
  ASSERT_TRUE(list.setOption("animation_speed", value(u"3")));
  editing(nullptr, list);
  std::string before, after, title;
  bool open = false;
  runSteps(kIncompatible, {{"read, choose 5.0.7, read again, abort",
                            {"table#contents", "select#options_version", "button#cancelEditor"},
                            [&] {
                              HWND d = incompatible();
                              before = textIn(d, "table#contents");
                              HTMLayoutTestChoose(inDialog(d, "select#options_version"), "5.0.7");
                              // Comparing the handles shows that the same window was refreshed,
                              // not closed and opened again.
                              open = IsWindow(d) && incompatible() == d;
                              after = textIn(d, "table#contents");
                              title = titleOf(d);
                              clickIn(d, "button#cancelEditor");
                            }}});
  const versionSpec* spec = v5010;
  EXPECT_EQ(incompatibleVersionDlg(&spec), 3);
  EXPECT_TRUE(open);
  EXPECT_NE(before.find("animation_speed"), std::string::npos) << before;
  EXPECT_NE(after.find("Velkor 5.0.7 параметры."), std::string::npos) << after;
  EXPECT_NE(after.find("displayName"), std::string::npos) << after;
  // The old problem must be gone from the report, which shows that the text was replaced and not
  // added to.
  EXPECT_EQ(after.find("animation_speed"), std::string::npos) << after;
  EXPECT_EQ(title, "Невозможно установить версию Velkor 5.0.10");
  // The dialog was aborted, yet the caller's pointer has moved to 5.0.7. A choice that still fails
  // is kept, unlike a version without a library, which leaves the pointer as it was.
  EXPECT_EQ(specName(spec), "5.0.7") << "the version last chosen";
}
// Opened over the options dialog, the dialog is that dialog's own: both
// windows below take no input while it runs; afterwards the options dialog
// takes input again and the main window waits for the options dialog.
TEST_F(FileDialogs, NestedOverTheOptionsDialog) {
  // A bare dialog in the place of the options dialog: it gives the nested one a window to be
  // opened over, without the real options page.
  static dialogModule standIn{L"FileDialogsOptionsStandIn", "filedialogs_test"};
  auto config = loadConfig(kConfig);
  editing(config.get(), config->options);
  HWND owner = nullptr, options = nullptr;
  bool optionsEnabledInside = true, mainEnabledInside = true, optionsEnabledAfter = false, mainEnabledAfter = true;
  int result = -1;
  runSteps(L"FileDialogsOptionsStandIn", {{"open the incompatible version dialog over it", [&] {
                                             // Kept in a local because it is compared with the
                                             // owner after the window has been destroyed; only the
                                             // handle values matter then.
                                             options = dialogWindow(L"FileDialogsOptionsStandIn");
                                             // The nested dialog's steps run inside its own loop, within this step.
                                             runSteps(kIncompatible,
                                                      {{"note the windows, abort", {"button#cancelEditor"}, [&] {
                                                          owner = GetWindow(incompatible(), GW_OWNER);
                                                          optionsEnabledInside = IsWindowEnabled(options);
                                                          mainEnabledInside = IsWindowEnabled(g_mainWindow);
                                                          clickIn(incompatible(), "button#cancelEditor");
                                                        }}});
                                             const versionSpec* spec = v5010;
                                             // Blocks inside the outer dialog's step until the
                                             // nested dialog is aborted. The reads that follow
                                             // therefore see the windows with the outer dialog
                                             // still running.
                                             result = incompatibleVersionDlg(&spec);
                                             optionsEnabledAfter = IsWindowEnabled(options);
                                             mainEnabledAfter = IsWindowEnabled(g_mainWindow);
                                             // Ends the outer run; without it the runModalDialog
                                             // call below would not return.
                                             DestroyWindow(options);
                                           }}});
  dialogSetup setup;
  setup.module = &standIn;
  setup.width = 300;
  setup.height = 200;
  setup.onCreate = [](HWND window) { showPage(window, "standin", {"common-body.css"}, "<p>options</p>"); };
  ASSERT_TRUE(runModalDialog(setup));
  EXPECT_EQ(result, 3);
  EXPECT_EQ(owner, options);
  EXPECT_FALSE(optionsEnabledInside);
  EXPECT_FALSE(mainEnabledInside);
  EXPECT_TRUE(optionsEnabledAfter);
  EXPECT_FALSE(mainEnabledAfter) << "the options dialog still runs";
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
}

// ---- the new file name dialog ---------------------------------------------------------------

// Names typed (or pasted) and accepted with OK; a refused name keeps the
// dialog open, and Esc then leaves with nothing.
TEST_F(FileDialogs, NamesTakenRefusedAndAccepted) {
  const std::string taken = "[Ошибка] Файл с таким именем уже существует\n";
  const std::string reserved = "[Ошибка] Это имя зарезервировано системой Windows. Укажите другое имя.\n";
  // In each case name is what the caller's string holds afterwards and field is what the input
  // shows just before OK. Names are compared without regard to case, and templates and connections
  // are checked apart, so base is free for a connection. Device names are refused in both kinds,
  // but com1 and LPT9 need their one digit: COM10 and lpt are ordinary names. In the pasted text
  // the dots, the backslash and the colon are dropped, which leaves ab.
  struct naming {
    const char* what;
    bool isTemplate;
    const char* typed;
    bool paste;
    std::string boxes;
    int result;
    const char* name;
    const char* field;
  } cases[] = {
      {"All is the common policy", true, "All", false, taken, 0, "", "All"},
      {"All is free among connections", false, "All", false, "", 1, "All", "All"},
      {"a template in another case", true, "BASE", false, taken, 0, "", "BASE"},
      {"a connection in another case", false, "RDP1", false, taken, 0, "", "RDP1"},
      {"a template name for a connection", false, "base", false, "", 1, "base", "base"},
      {"a new template", true, "new_one-2", false, "", 1, "new_one-2", "new_one-2"},
      {"CON", true, "CON", false, reserved, 0, "", "CON"},
      {"nul", true, "nul", false, reserved, 0, "", "nul"},
      {"Aux", false, "Aux", false, reserved, 0, "", "Aux"},
      {"prn", false, "prn", false, reserved, 0, "", "prn"},
      {"com1", true, "com1", false, reserved, 0, "", "com1"},
      {"LPT9", false, "LPT9", false, reserved, 0, "", "LPT9"},
      {"COM10 is a file", true, "COM10", false, "", 1, "COM10", "COM10"},
      {"lpt is a file", true, "lpt", false, "", 1, "lpt", "lpt"},
      {"a pasted path keeps only what the filter lets through", true, "..\\a:b", true, "", 1, "ab", "ab"},
  };
  for (const naming& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    std::string field;
    // A refused name keeps the dialog, which Esc then leaves.
    stepList steps{
        {c.paste ? "paste the name, OK" : "type the name, OK", {"input#fileName", "button#fileName_ok"}, [&] {
           HWND d = fileName();
           HELEMENT input = inDialog(d, "input#fileName");
           ASSERT_NE(input, nullptr);
           // The dialog opens with the proposed name in the field, so the field is emptied first;
           // otherwise the typed text would join it.
           htmlayout::dom::element(input).set_value(u"");
           if (c.paste)
             HTMLayoutTestPaste(input, c.typed);
           else
             HTMLayoutTestType(input, c.typed);
           // Read before the click, because an accepted name closes the dialog and takes the field
           // with it.
           field = dialogValue(d, "input#fileName");
           clickIn(d, "button#fileName_ok");
         }}};
    // An accepted name has already closed the dialog, and an Esc step would be left over with no
    // window to act on. After a refusal it is the only thing that ends the run.
    if (c.result == 0) steps.push_back(escapeStep("leave with Esc"));
    runSteps(kFileName, steps);
    // Starts non-empty, so the empty name expected after a refusal shows that the call cleared the
    // string and did not just leave it alone.
    std::string name = "proposed";
    EXPECT_EQ(inputFileNameDialog(name, c.isTemplate), c.result);
    endSteps();
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(boxTexts(), c.boxes);
    EXPECT_EQ(fileName(), nullptr);
  }
}

// The location line follows the field key by key; the proposed name stands
// in both at the start.
TEST_F(FileDialogs, LocationFollowsEveryKey) {
  // The expected line joins folder and file name directly, so the folder text already ends with
  // its separator.
  const std::string folder = wstringToUtf8(g_velkorDirs.connections());
  std::string title, initialField, initialLocation;
  std::vector<std::string> locations;
  runSteps(kFileName, {{"type key by key, Enter", {"input#fileName", "i#resultValue"}, [&] {
                          HWND d = fileName();
                          title = titleOf(d);
                          initialField = dialogValue(d, "input#fileName");
                          initialLocation = textIn(d, "i#resultValue");
                          HELEMENT input = inDialog(d, "input#fileName");
                          htmlayout::dom::element(input).set_value(u"");
                          // The percent sign does not pass the filter, so its key must leave the
                          // line as it was. This is why rdp stands twice in the expected list.
                          for (const char* key : {"r", "d", "p", "%", "2"}) {
                            HTMLayoutTestType(input, key);
                            locations.push_back(textIn(d, "i#resultValue"));
                          }
                          // Backspace takes the 2 away again, so the line must also follow a
                          // deletion: rdp2 becomes rdp.
                          HTMLayoutTestKey(d, VK_BACK, 0);
                          locations.push_back(textIn(d, "i#resultValue"));
                          // Enter on a valid name accepts it as OK does, so the call returns 1
                          // with the name last shown.
                          HTMLayoutTestKey(d, VK_RETURN, 0);
                        }}});
  std::string name = "rdp1_copy";
  EXPECT_EQ(inputFileNameDialog(name, false), 1);
  EXPECT_EQ(title, "Создать соединение");
  EXPECT_EQ(initialField, "rdp1_copy");
  EXPECT_EQ(initialLocation, "\"" + folder + "rdp1_copy.vkc\"");
  // Five typed keys and the Backspace make six readings, each the file name between the folder and
  // the .vkc ending.
  const std::vector<std::string> expected = {"r", "rd", "rdp", "rdp", "rdp2", "rdp"};
  ASSERT_EQ(locations.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(locations[i], "\"" + folder + expected[i] + ".vkc\"") << i;
  EXPECT_EQ(name, "rdp");
}

// A proposed name (a copy of a file the filter never saw) is shown as text,
// and accepted only when it would have passed the filter.
TEST_F(FileDialogs, ProposedNameIsTextAndChecked) {
  // The quote, the angle brackets and the ampersand would each disturb the page if they were
  // written into it as markup, and none of them is a character a file name may have here.
  const std::string proposed = "a\"<b>&c_copy";
  const std::string folder = wstringToUtf8(g_velkorDirs.templates());
  std::string field, location;
  size_t bold = 99;
  runSteps(kFileName, {{"read the proposal, OK",
                        {"input#fileName", "i#resultValue", "div.resultpath", "button#fileName_ok"},
                        [&] {
                          HWND d = fileName();
                          field = dialogValue(d, "input#fileName");
                          location = textIn(d, "i#resultValue");
                          // Counted in the path line's own box, as a heading elsewhere in the
                          // dialog has a b element of its own.
                          bold = htmlayout::dom::element(inDialog(d, "div.resultpath")).find_all("b").size();
                          // The filter works on typed and pasted text and did not see this name,
                          // so OK has to check it again. The refusal keeps the dialog open, and
                          // the next step leaves with Esc.
                          clickIn(d, "button#fileName_ok");
                        }},
                       escapeStep("leave with Esc")});
  std::string name = proposed;
  EXPECT_EQ(inputFileNameDialog(name, true), 0);
  EXPECT_EQ(field, proposed);
  // The location shows the proposal unchanged although it will be refused: the check belongs to
  // OK, not to the display.
  EXPECT_EQ(location, "\"" + folder + proposed + ".vkc\"");
  EXPECT_EQ(bold, 0u);
  EXPECT_EQ(boxTexts(), "[Ошибка] Имя может содержать только латинские буквы, цифры, знаки \"_\" и \"-\".\n");
}

// Leaving without a name: OK on an empty field does nothing; Esc and the
// close button give 0 and an empty name, even after a name was typed.
TEST_F(FileDialogs, CancelGivesNothing) {
  // Only the last action differs between the cases. The close goes through the message queue here,
  // so it is handled by the dialog's loop and not within the step.
  struct leaving {
    const char* what;
    std::function<void(HWND)> leave;
  } ways[] = {
      {"Esc", [](HWND d) { HTMLayoutTestKey(d, VK_ESCAPE, 0); }},
      {"the cancel button", [](HWND d) { clickIn(d, "button#fileName_cancel"); }},
      {"the close button", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }},
  };
  for (const leaving& w : ways) {
    SCOPED_TRACE(w.what);
    g_boxes.clear();
    bool openAfterEmptyOk = false;
    std::string title, emptied;
    runSteps(kFileName, {{"empty the field, OK, Enter, type",
                          {"input#fileName", "button#fileName_ok"},
                          [&] {
                            HWND d = fileName();
                            title = titleOf(d);
                            // Emptied as the user empties it: all of it selected and deleted.
                            HTMLayoutTestType(inDialog(d, "input#fileName"), "");
                            // Ctrl+A and Backspace go through the keyboard handling of the field,
                            // a different path from the set_value call used in the other tests.
                            HTMLayoutTestKey(d, 'A', CONTROL_KEY_PRESSED);
                            HTMLayoutTestKey(d, VK_BACK, 0);
                            emptied = dialogValue(d, "input#fileName");
                            // OK and then Enter on the empty field: neither may close the dialog
                            // or show a box, which the empty boxTexts below confirms.
                            clickIn(d, "button#fileName_ok");
                            HTMLayoutTestKey(d, VK_RETURN, 0);
                            openAfterEmptyOk = IsWindow(d) && IsWindowVisible(d);
                            // Gives the dialog a valid name to drop, so that leaving has to
                            // discard typed text and not only an empty field.
                            typeInto(d, "input#fileName", "typed");
                          }},
                         {w.what, [&] { w.leave(fileName()); }}});
    std::string name = "base_copy";
    EXPECT_EQ(inputFileNameDialog(name, true), 0);
    pump();
    // Both the proposed base_copy and the typed text are gone, so a caller cannot take either for
    // an accepted name.
    EXPECT_EQ(name, "");
    EXPECT_EQ(title, "Создать шаблон");
    EXPECT_EQ(emptied, "");
    EXPECT_TRUE(openAfterEmptyOk);
    EXPECT_EQ(boxTexts(), "");
    EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
  }
}

// The dialog with a name Windows reserves, for a person to look at.
TEST_F(FileDialogs, Screenshot) {
  int colours = 0;
  std::vector<std::string> faults;
  const std::vector<std::string> controls = {"div.div_h > b", "input#fileName", "i#resultValue", "button#fileName_ok",
                                             "button#fileName_cancel"};
  runSteps(kFileName, {{"type con, OK, redraw", controls,
                        [&] {
                          typeInto(fileName(), "input#fileName", "con");
                          // The name is refused with a box and the dialog stays open. The repaint
                          // after it makes the window draw itself again before the shot is taken
                          // in the next step.
                          clickIn(fileName(), "button#fileName_ok");
                          RedrawWindow(fileName(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                        }},
                       {"take the shot, leave with Esc", controls, [&] {
                          // the path is drawn shortened in its middle: its box is checked
                          const screen::ControlsShot shot = screen::shotWithControls(fileName(), controls, 5);
                          // Copied out of the shot, which is local to the step, and checked after
                          // the dialog has closed.
                          colours = shot.colours;
                          faults = shot.faults;
                          EXPECT_TRUE(screen::save(shot.image, "input_file_name_reserved"));
                          HTMLayoutTestKey(fileName(), VK_ESCAPE, 0);
                        }}});
  std::string name;
  EXPECT_EQ(inputFileNameDialog(name, true), 0);
  // A window that was only filled with its background would have very few colours, so this catches
  // a picture of an undrawn dialog, which could still be saved without an error.
  EXPECT_GT(colours, 3) << "the dialog was drawn";
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  EXPECT_EQ(boxTexts(), "[Ошибка] Это имя зарезервировано системой Windows. Укажите другое имя.\n");
}
