// The options dialog over the real main window: opened as the templates
// panel opens it (a terminal's global options, a connection's corrections,
// a template file), driven inside its own loop, its result written with the
// store's writers and read back.
#include "vkc/tests/window/main_fixture.h"

#include <set>

#include "configSaver.h"
#include "vkc/dialogs/dialogFrame.h"
#include "vkc/dialogs/optionsDialog.h"

#include "htmlayout/tests/screen_shot.h"
#include "vkc/tests/support/screen_geometry.h"

namespace {

HWND dlg() { return dialogWindow(L"VKCenterOptions"); }

void runGuarded(stepList steps) { runSteps(L"VKCenterOptions", std::move(steps)); }

void clickIn(const char* selector) { mainfixture::clickIn(dlg(), selector); }
std::string attributeOf(const char* selector, const char* name) { return attributeIn(dlg(), selector, name); }
std::string textIn(const char* selector) { return mainfixture::textIn(dlg(), selector); }

bool present(const char* selector) { return inDialog(dlg(), selector) != nullptr; }

std::string title() {
  wchar_t text[256];
  GetWindowTextW(dlg(), text, 256);
  return wstringToUtf8(wide(std::wstring(text)));
}

// The grid's cell of an option (by its text), or none.
htmlayout::dom::element gridCell(const char* name) {
  HELEMENT grid = inDialog(dlg(), "table#terminal_options");
  if (!grid) return {};
  for (const auto& cell : htmlayout::dom::element(grid).find_all("td"))
    if (cell.text() == name) return cell;
  return {};
}
std::vector<std::string> gridNames() {
  std::vector<std::string> names;
  if (HELEMENT grid = inDialog(dlg(), "table#terminal_options"))
    for (const auto& cell : htmlayout::dom::element(grid).find_all("td")) names.push_back(cell.text());
  return names;
}
void clickRow(const char* name) {
  htmlayout::dom::element cell = gridCell(name);
  ASSERT_TRUE(cell) << name;
  HTMLayoutTestClick(cell);
}
bool marked(const char* name) {
  htmlayout::dom::element cell = gridCell(name);
  return cell && cell.attribute("class") == "checked";
}

// A grid row's click reaches the dialog as a posted event: a step that
// acts on the option it picked waits until the editor shows that option.
when showing(std::string name) {
  return {"the editor showing " + name,
          [name] { return g_optionsDialog.currentOption && name == g_optionsDialog.currentOption->name; }};
}

const dialogStep kEscape = escapeStep();
const dialogStep kSaveAndClose{"save and close", {"button#options_ok"}, [] { clickIn("button#options_ok"); }};
const dialogStep kCancel{"close", {"button#options_cancel"}, [] { clickIn("button#options_cancel"); }};

std::string valueIn(const optionList& list, const char* name) {
  stroka_base<unsigned short> value;
  if (!list.isOptionSet(name, value)) return "<unset>";
  return wstringToUtf8(wideString(value.text, value.text + value.length));
}

std::string namesIn(const optionList& list) {
  std::string names;
  for (int i = 0; i < list.size(); ++i) names += std::string(i ? "," : "") + list[i]->name.text;
  return names;
}


std::string goldenText() { return wstringToUtf8(readUnicodeFile(goldenPath("config.vkc").c_str())); }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A version whose one option stands only among global options.
class idleEditor final : public optionEditor {
 public:
  bool renderEditor(unsigned short* out, uint32_t, const specValue*, bool) override {
    out[0] = 0;
    return true;
  }
  bool readValue(unsigned short* out, uint32_t, HELEMENT) override {
    out[0] = 0;
    return false;
  }
  bool check(const specValue*) override { return true; }
  bool handleEvent(HL_BEHAVIOR_EVENT_PARAMS*) override { return false; }
};
idleEditor s_idleEditor;
const unsigned short kNoText[] = {0};
const optionSpec kGlobalOption = {"alpha", kNoText, kNoText, &s_idleEditor, OPTION_LEVEL_GLOBAL, 0};
const versionSpec kGlobalOnly = {
    "9.9.9", [] { return int32_t(1); }, [](int32_t i) { return i == 0 ? &kGlobalOption : nullptr; },
    [](const char* name) { return strCASEcmp(name, "alpha") ? &kGlobalOption : nullptr; }};

}  // namespace

class OptionsDialog : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    useConfiguratorPolicies();
    // The fixture's "printer=lp0" is a value 5.0.7 refuses; these cases want
    // lists that fit their version, so the template is opened without it.
    findTemplateFile("office")->options.removeOption("printer");
    // Two terminals name the template "office", one in another case, and
    // use the connection "rdp1"; a third uses neither.
    terminal(kA, "10.0.0.5", "alpha", vkcFile(replaced(goldenText(), "bpp=32\r\n", "bpp=32\r\ndomain=corp\r\n")));
    terminal(kB, "10.0.0.6", "beta", vkcFile(replaced(goldenText(), "template office", "template Office")));
    terminal(kC, "10.0.0.7", "gamma", vkcFile("keyboard=us\r\n"));
    openWindow();
    selectRow(kA);
    spec = findSpec("5.0.7");
    ASSERT_NE(spec, nullptr);
  }

  // The terminal's global options, as the templates panel hands them.
  bool editTerminal(optionList& list, GUIConfigFile& config, const char* first, bool readOnly = false,
                    const versionSpec* version = nullptr) {
    config = record(kA)->config;
    list.copyFrom(config.options);
    const bool result = optionsDialogWithSpec(list, &config, (version ? version : spec)->lookup(first), OPTIONS_TERMINAL,
                                              version ? version : spec, u"00:1A:2B:3C:4D:01", readOnly, -1, -1);
    endSteps();
    return result;
  }
  // The corrections of screen 1's first entry (rdp1, user=Иванов).
  bool editCorrection(optionList& list, GUIConfigFile& config, const char* first) {
    config = record(kA)->config;
    list.copyFrom(config.getScreen(0)->connections.items[0]->options);
    const bool result = optionsDialogWithSpec(list, &config, spec->lookup(first), OPTIONS_CONNECTION, spec,
                                              u"00:1A:2B:3C:4D:01", false, 0, 0);
    endSteps();
    return result;
  }
  bool editTemplate(optionList& list, const char* name, const char* first) {
    list.copyFrom(findTemplateFile(name)->options);
    const bool result = optionsDialogWithSpec(list, nullptr, spec->lookup(first), OPTIONS_TEMPLATE, spec,
                                              htmlayout::utf16(name), false, -1, -1);
    endSteps();
    return result;
  }
  bool editPlain(optionList& list, bool readOnly = false) {
    const bool result = optionsDialogWithoutSpec(nullptr, list, "", OPTIONS_TEMPLATE, u"plain", -1, -1, readOnly);
    endSteps();
    return result;
  }

  const versionSpec* spec = nullptr;
};

// Which terminals a shared file's change reaches: by name ignoring case, as
// the names resolve; none for a name no file has.
TEST_F(OptionsDialog, TerminalsUsingSharedFiles) {
  const std::u16string both = u"00:1A:2B:3C:4D:01\n00:1A:2B:3C:4D:02\n";
  EXPECT_EQ(terminalsUsingTemplate("office"), both);
  EXPECT_EQ(terminalsUsingTemplate("OFFICE"), both);
  EXPECT_EQ(terminalsUsingTemplate("nosuch"), u"");
  EXPECT_EQ(terminalsUsingConnection("RDP1"), both);
  EXPECT_EQ(terminalsUsingConnection("nosuch"), u"");
}

// Every way out of the dialog against an unchanged list, a changed one and
// a changed template that two terminals use: the result, the question and
// the list handed back.
TEST_F(OptionsDialog, ResultTable) {
  enum variant { UNCHANGED, CHANGED, TEMPLATE };
  const std::string ask = "[Внимание] Сохранить изменения?\n";
  const std::string affected =
      "[Внимание] Сохранение параметров подключаемого файла office повлияет на параметры следующих терминалов:\n"
      "00:1A:2B:3C:4D:01\n00:1A:2B:3C:4D:02\nСохранить изменения?\n";
  struct outcome {
    std::deque<int> answers;
    bool result;
    std::string boxes;
    bool kept;  // the typed value is in the list handed back
  };
  struct row {
    const char* action;
    stepList steps;
    outcome byVariant[3];
  } rows[] = {
      {"options_ok", {kSaveAndClose}, {{{}, false, "", false}, {{}, true, "", true}, {{IDYES}, true, affected, true}}},
      {"apply then cancel",
       {{"save", {"button#options_apply"}, [] { clickIn("button#options_apply"); }}, kCancel},
       {{{}, true, "", false}, {{}, true, "", true}, {{IDYES}, true, affected, true}}},
      {"restore",
       {{"restore", {"button#options_restore"}, [] { clickIn("button#options_restore"); }}, kEscape},
       {{{}, false, "", false}, {{}, false, "", false}, {{}, false, "", false}}},
      {"cancel", {kCancel}, {{{}, false, "", false}, {{}, false, "", false}, {{}, false, "", false}}},
      {"Esc", {kEscape}, {{{}, false, "", false}, {{}, false, "", false}, {{}, false, "", false}}},
      {"Enter",
       {{"Enter", [] { HTMLayoutTestKey(dlg(), VK_RETURN, 0); }}},
       {{{}, false, "", false}, {{IDYES}, true, ask, true}, {{IDYES}, true, affected, true}}},
      {"close",
       {{"the close button", [] { PostMessageW(dlg(), WM_CLOSE, 0, 0); }}},
       {{{}, false, "", false}, {{IDNO}, false, ask, false}, {{IDCANCEL}, false, affected, false}}},
  };
  for (const row& r : rows)
    for (int v : {UNCHANGED, CHANGED, TEMPLATE}) {
      const outcome& o = r.byVariant[v];
      SCOPED_TRACE(std::string(r.action) + " / " + (v == UNCHANGED ? "unchanged" : v == CHANGED ? "changed" : "template"));
      g_boxes.clear();
      g_answers = o.answers;
      stepList steps;
      if (v != UNCHANGED)
        steps.push_back({"type srv9", {"input#editValue"}, [] { typeInto(dlg(), "input#editValue", "srv9"); }});
      steps.insert(steps.end(), r.steps.begin(), r.steps.end());
      // Cancel on the question keeps the dialog, which Esc then leaves.
      if (o.answers == std::deque<int>{IDCANCEL}) steps.push_back(kEscape);
      runGuarded(steps);
      optionList list;
      GUIConfigFile config;
      const bool result = v == TEMPLATE ? editTemplate(list, "office", "server") : editTerminal(list, config, "server");
      EXPECT_EQ(result, o.result);
      EXPECT_EQ(boxTexts(), o.boxes);
      EXPECT_EQ(valueIn(list, "server"), o.kept ? "srv9" : "<unset>");
      EXPECT_EQ(valueIn(list, v == TEMPLATE ? "keyboard" : "domain"), v == TEMPLATE ? "de" : "corp") << "the rest stays";
      if (v != TEMPLATE) {
        EXPECT_EQ(valueIn(config.options, "server"), o.kept ? "srv9" : "<unset>") << "the configuration follows";
      }
    }
}

// The grid lists the version's options of the list's level and marks those
// the list sets; the title names the list.
TEST_F(OptionsDialog, GridHoldsTheListsLevel) {
  std::string terminalTitle, correctionTitle, templateTitle;
  std::vector<std::string> terminalRows, correctionRows;
  bool domainMarked = false, serverMarked = true, userMarked = false;
  optionList list;
  GUIConfigFile config;
  runGuarded({{"read the title and the grid, close", {"table#terminal_options"}, [&] {
                 terminalTitle = title();
                 terminalRows = gridNames();
                 domainMarked = marked("domain");
                 serverMarked = marked("server");
                 HTMLayoutTestKey(dlg(), VK_ESCAPE, 0);
               }}});
  editTerminal(list, config, "server");
  runGuarded({{"read the title and the grid, close", {"table#terminal_options"}, [&] {
                 correctionTitle = title();
                 correctionRows = gridNames();
                 userMarked = marked("user");
                 HTMLayoutTestKey(dlg(), VK_ESCAPE, 0);
               }}});
  editCorrection(list, config, "server");
  runGuarded({{"read the title, close", [&] {
                 templateTitle = title();
                 HTMLayoutTestKey(dlg(), VK_ESCAPE, 0);
               }}});
  editTemplate(list, "office", "server");
  auto has = [](const std::vector<std::string>& rows, const char* name) {
    return std::find(rows.begin(), rows.end(), name) != rows.end();
  };
  EXPECT_EQ(terminalTitle, "Параметры конфигурационного файла 00:1A:2B:3C:4D:01");
  EXPECT_EQ(correctionTitle, "Корректирующие параметры 00:1A:2B:3C:4D:01");
  EXPECT_EQ(templateTitle, "Параметры office");
  EXPECT_TRUE(has(terminalRows, "video") && has(terminalRows, "server"));
  EXPECT_FALSE(has(terminalRows, "displayName"));
  EXPECT_TRUE(has(correctionRows, "displayName") && has(correctionRows, "server"));
  EXPECT_FALSE(has(correctionRows, "video"));
  EXPECT_TRUE(domainMarked);
  EXPECT_FALSE(serverMarked);
  EXPECT_TRUE(userMarked);
  EXPECT_EQ(boxTexts(), "");
}

// A row click stores what the editor holds when it differs, exactly, from
// the value in effect, marks the row and shows the list's own source at
// once; a value the version or the writer refuses stays out.
TEST_F(OptionsDialog, RowClickStoresOnlyRealChanges) {
  struct edit {
    const char* what;
    bool correction;
    const char* option;
    const char* typed;   // none: the editor is left as it was built
    const char* stored;  // "<unset>": nothing stored
    const char* sourceBefore;
    const char* sourceAfter;  // "" for a refused value
  } edits[] = {
      {"a new value", false, "directory", "/home/u", "/home/u", "Значение по умолчанию", "Конфигурация терминала"},
      {"a change of case alone", false, "domain", "CORP", "CORP", "Конфигурация терминала", "Конфигурация терминала"},
      {"an editor's own spelling, untouched", false, "video", nullptr, "<unset>", "Значение по умолчанию",
       "Значение по умолчанию"},
      {"a '#' the writer refuses", false, "server", "a#b", "<unset>", "Значение по умолчанию", ""},
      {"the connection's value again", true, "server", "10.0.0.5", "<unset>", "Соединение rdp1", "Соединение rdp1"},
      {"a correction", true, "server", "10.0.0.9", "10.0.0.9", "Соединение rdp1",
       "Корректирующий параметр соединения rdp1"},
  };
  for (const edit& e : edits) {
    SCOPED_TRACE(e.what);
    g_boxes.clear();
    const bool refused = e.sourceAfter[0] == 0;
    std::string before, after, current;
    bool rowMarked = false;
    // The click on "user" is refused with a box, or shows that option.
    const when userClickHandled =
        refused ? when{"the refusal shown", [] { return !g_boxes.empty(); }} : showing("user");
    std::vector<std::string> firstNeeds = {"i#resultSource", "table#terminal_options"};
    if (e.typed) firstNeeds.push_back("input#editValue");
    runGuarded({{"read the source, type, pick the row user", firstNeeds,
                 [&] {
                   before = textIn("i#resultSource");
                   if (e.typed) typeInto(dlg(), "input#editValue", e.typed);
                   clickRow("user");
                 }},
                {"note the marks, pick the option again",
                 {"table#terminal_options"},
                 userClickHandled,
                 [&] {
                   rowMarked = marked(e.option);
                   current = g_optionsDialog.currentOption ? g_optionsDialog.currentOption->name : "";
                   if (!refused) clickRow(e.option);
                 }},
                {"read the source, close",
                 {"i#resultSource", "button#options_cancel", "button#options_ok"},
                 showing(e.option),
                 [&] {
                   after = textIn("i#resultSource");
                   clickIn(refused ? "button#options_cancel" : "button#options_ok");
                 }}});
    optionList list;
    GUIConfigFile config;
    if (e.correction)
      editCorrection(list, config, e.option);
    else
      editTerminal(list, config, e.option);
    EXPECT_EQ(valueIn(list, e.option), e.stored);
    EXPECT_EQ(before, e.sourceBefore);
    if (refused) {
      EXPECT_EQ(boxTexts(), "[Ошибка] Указано неверное значение\n");
      EXPECT_EQ(current, e.option) << "the row stays";
    } else {
      EXPECT_EQ(boxTexts(), "");
      EXPECT_EQ(after, e.sourceAfter);
      EXPECT_EQ(current, "user");
    }
    EXPECT_EQ(rowMarked, std::string(e.stored) != "<unset>" || (!e.correction && std::string(e.option) == "domain"));
  }
}

// A refused value in the editor stops "Сохранить и закрыть", Enter and the
// close button; "Закрыть" still leaves, with nothing stored.
TEST_F(OptionsDialog, RefusedValueBlocksEverySave) {
  bool openAfterOk = false, openAfterEnter = false, openAfterClose = false;
  g_answers = {IDOK, IDOK, IDOK};
  // Each refusal shows its box: the next step waits for it.
  auto refusals = [](size_t n) {
    return when{"the refusal shown " + std::to_string(n) + " times", [n] { return g_boxes.size() == n; }};
  };
  runGuarded({{"type a#b, save and close",
               {"input#editValue", "button#options_ok"},
               [] {
                 typeInto(dlg(), "input#editValue", "a#b");
                 clickIn("button#options_ok");
               }},
              {"note the dialog open, Enter",
               {},
               refusals(1),
               [&] {
                 openAfterOk = IsWindow(dlg());
                 HTMLayoutTestKey(dlg(), VK_RETURN, 0);
               }},
              {"note the dialog open, the close button",
               {},
               refusals(2),
               [&] {
                 openAfterEnter = IsWindow(dlg());
                 PostMessageW(dlg(), WM_CLOSE, 0, 0);
               }},
              {"note the dialog open, close", {"button#options_cancel"}, refusals(3), [&] {
                 openAfterClose = IsWindow(dlg());
                 clickIn("button#options_cancel");
               }}});
  optionList list;
  GUIConfigFile config;
  EXPECT_FALSE(editTerminal(list, config, "server"));
  EXPECT_TRUE(openAfterOk && openAfterEnter && openAfterClose);
  EXPECT_EQ(boxTexts(), "[Ошибка] Указано неверное значение\n[Ошибка] Указано неверное значение\n"
                        "[Ошибка] Указано неверное значение\n");
  EXPECT_EQ(valueIn(list, "server"), "<unset>");
}

// Delete takes the list's own value away without a question: the editor
// shows the value in effect from the template, the row is no longer
// marked, and the change counts.
TEST_F(OptionsDialog, DeleteShowsTheInheritedValue) {
  // kA's own keyboard=ru hides the template's de.
  std::string sourceAfter;
  bool markedAfter = true;
  runGuarded({{"delete, read the source, save and close",
               {"button#options_delete", "i#resultSource", "table#terminal_options", "button#options_ok"},
               [&] {
                 clickIn("button#options_delete");
                 sourceAfter = textIn("i#resultSource");
                 markedAfter = marked("keyboard");
                 clickIn("button#options_ok");
               }}});
  optionList list;
  GUIConfigFile config;
  EXPECT_TRUE(editTerminal(list, config, "keyboard"));
  EXPECT_EQ(sourceAfter, "Шаблон office");
  EXPECT_FALSE(markedAfter);
  EXPECT_EQ(valueIn(list, "keyboard"), "<unset>");
  EXPECT_EQ(boxTexts(), "");
}

// Read-only: only "Закрыть", a read-only editor, nothing stored.
TEST_F(OptionsDialog, ReadOnlyPages) {
  struct page {
    const char* what;
    bool plain;
  } pages[] = {{"full", false}, {"plain", true}};
  for (const page& p : pages) {
    SCOPED_TRACE(p.what);
    std::vector<std::string> controls;
    std::string readonly;
    runGuarded({{"note the controls, type, pick the row user",
                 {"button#options_cancel", p.plain ? "input#editValue0" : "input#editValue"},
                 [&] {
                   for (const char* c :
                        {"button#options_ok", "button#options_apply", "button#options_restore", "button#options_delete",
                         "select#options_version", "input#new_editName", "button#editDelete0", "button#options_cancel"})
                     if (present(c)) controls.push_back(c);
                   readonly = attributeOf(p.plain ? "input#editValue0" : "input#editValue", "readonly");
                   if (!p.plain) {
                     HTMLayoutTestType(inDialog(dlg(), "input#editValue"), "x");
                     clickRow("user");
                   }
                 }},
                {"close", {"button#options_cancel"}, p.plain ? when{} : showing("user"), [] {
                   clickIn("button#options_cancel");
                 }}});
    optionList list;
    GUIConfigFile config;
    if (p.plain) {
      list.setOption("server", configWiden("host1"));
      EXPECT_FALSE(editPlain(list, true));
    } else {
      EXPECT_FALSE(editTerminal(list, config, "domain", true));
      EXPECT_EQ(valueIn(list, "domain"), "corp");
    }
    EXPECT_EQ(controls, std::vector<std::string>{"button#options_cancel"});
    EXPECT_NE(readonly, "<none>");
    EXPECT_EQ(boxTexts(), "");
  }
}

// A version with no option at the list's level: an empty grid and editor,
// no box, and the save and close still work.
TEST_F(OptionsDialog, VersionWithoutOptionsAtTheLevel) {
  int rows = -1;
  std::string editor;
  runGuarded({{"read the grid and the editor, save",
               {"table#terminal_options", "table#option_editor", "button#options_apply"},
               [&] {
                 rows = static_cast<int>(gridNames().size());
                 editor = htmlayout::dom::element(inDialog(dlg(), "table#option_editor")).html();
                 clickIn("button#options_apply");
               }},
              kSaveAndClose});
  optionList list(OPTION_LEVEL_CONNECTION);
  EXPECT_TRUE(optionsDialogWithSpec(list, nullptr, nullptr, OPTIONS_CONNECTION, &kGlobalOnly, u"rdp9", false, -1, -1));
  endSteps();
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(editor, "");
  EXPECT_EQ(boxTexts(), "");
  EXPECT_EQ(list.size(), 0);
}

// The version changed inside the dialog: "Без версии" gives the plain page
// over the same working list, and back.  Meanwhile the dialog is the window
// a nested dialog opens over, and the main window takes no input.
TEST_F(OptionsDialog, VersionChangeSwitchesPages) {
  bool plainAfter = false, fullAgain = false, ownerIsDialog = false, mainDisabled = false;
  std::string plainName;
  runGuarded({{"choose no version",
               {"select#options_version"},
               [&] {
                 ownerIsDialog = dialogOwner() == dlg();
                 mainDisabled = !IsWindowEnabled(g_mainWindow);
                 HTMLayoutTestChoose(inDialog(dlg(), "select#options_version"), "Без версии");
               }},
              {"read the plain page, choose 5.0.7",
               {"input#new_editName", "select#options_version"},
               [&] {
                 plainAfter = present("input#new_editName") && !present("table#terminal_options");
                 plainName = dialogValue(dlg(), "input#editName0");
                 HTMLayoutTestChoose(inDialog(dlg(), "select#options_version"), "5.0.7");
               }},
              {"check the full page, save and close", {"table#terminal_options", "button#options_ok"}, [&] {
                 fullAgain = present("table#terminal_options") && g_optionsDialog.spec == spec;
                 clickIn("button#options_ok");
               }}});
  optionList list;
  GUIConfigFile config;
  EXPECT_TRUE(editTerminal(list, config, "server")) << "a version change is a change";
  EXPECT_TRUE(ownerIsDialog);
  EXPECT_TRUE(mainDisabled);
  EXPECT_TRUE(plainAfter);
  EXPECT_EQ(plainName, "keyboard");
  EXPECT_TRUE(fullAgain);
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow)) << "the main window gets its input back";
}

// A version the list does not fit, chosen inside the options dialog: the
// incompatible version dialog opens over it, owned by it, with both windows
// below disabled; aborting there ends the options dialog too.
TEST_F(OptionsDialog, IncompatibleVersionOpensOverTheOptionsDialog) {
  // Both versions installed, so both stand in the dialog's version select.
  ASSERT_TRUE(installVersions({"5.0.7", "5.0.10"}));
  HWND options = nullptr, owner = nullptr;
  bool optionsEnabledInside = true, mainEnabledInside = true;
  int colours = 0;
  std::vector<std::string> faults;
  const std::vector<std::string> incompatibleControls = {"table#contents", "select#options_version",
                                                         "button#deleteParams", "button#cancelEditor"};
  runGuarded(
      {{"choose 5.0.10, which opens the incompatible version dialog", {"select#options_version"}, [&] {
          options = dlg();
          // The nested dialog's steps run inside its own loop, within this step.
          runSteps(
              L"VKCenterIncompatibleVersion",
              {{"note the windows, redraw", incompatibleControls,
                [&] {
                  HWND incompatible = dialogWindow(L"VKCenterIncompatibleVersion");
                  owner = GetWindow(incompatible, GW_OWNER);
                  optionsEnabledInside = IsWindowEnabled(options);
                  mainEnabledInside = IsWindowEnabled(g_mainWindow);
                  RedrawWindow(incompatible, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                }},
               {"take the shot", incompatibleControls,
                [&] {
                  // The whole screen: the dialog over the options dialog over the main window.
                  const screen::Image image =
                      screen::capture(GetDesktopWindow(), screen::moreColoursThan(3), "the dialogs drawn");
                  colours = screen::colourCount(image, 7);
                  EXPECT_TRUE(screen::save(image, "options_incompatible_over"));
                  // the top dialog, found in the whole screen where it lies
                  faults = screen::geometryFaults(dialogWindow(L"VKCenterIncompatibleVersion"), image,
                                                  incompatibleControls, {.shotOf = GetDesktopWindow()});
                }},
               {"abort", {"button#cancelEditor"}, [&] {
                  HTMLayoutTestClick(inDialog(dialogWindow(L"VKCenterIncompatibleVersion"), "button#cancelEditor"));
                }}});
          const bool chosen = HTMLayoutTestChoose(inDialog(dlg(), "select#options_version"), "5.0.10") == HLDOM_OK;
          EXPECT_TRUE(chosen);
          if (IsWindow(options)) clickIn("button#options_cancel");
        }}});
  EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  // 50 fits 5.0.7's sound buffer and not 5.0.10's.
  optionList list(OPTION_LEVEL_GLOBAL);
  list.setOption("sound_buffer", configWiden("50"));
  optionsDialogWithSpec(list, nullptr, spec->lookup("sound_buffer"), OPTIONS_TEMPLATE, spec, u"scratch", false, -1, -1);
  endSteps();
  EXPECT_EQ(owner, options);
  EXPECT_FALSE(optionsEnabledInside);
  EXPECT_FALSE(mainEnabledInside);
  EXPECT_GT(colours, 3);
  EXPECT_FALSE(IsWindow(options)) << "an abort there ends the options dialog";
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
  // The other cases see no installed version, as before.
  installVersions({}, "TFTPDROOT-none");
}

// The plain page: names are checked as they are typed; the new pair adds an
// entry once its name has two letters and moves the caret into it;
// reserved names and what the writer refuses are marked and stop the save.
TEST_F(OptionsDialog, PlainPageEntries) {
  std::string markOne, addedName, focusId, reservedMark, hashMark, shownQuote;
  uint32_t caret = 0;
  int boldElements = -1;
  bool openAfterOk = false;
  g_answers = {IDOK};
  runGuarded({{"type s, then k, into the new name",
               {"input#editValue1", "table#option_editor", "input#new_editName"},
               [&] {
                 shownQuote = dialogValue(dlg(), "input#editValue1");
                 boldElements = static_cast<int>(
                     htmlayout::dom::element(inDialog(dlg(), "table#option_editor")).find_all("b").size());
                 typeInto(dlg(), "input#new_editName", "s");
                 markOne = attributeOf("input#new_editName", "class");
                 HTMLayoutTestType(inDialog(dlg(), "input#new_editName"), "k");
               }},
              {"edit the entries, save and close",
               {"input#editName2", "input#editValue1", "input#editName0", "input#editValue2", "button#options_ok"},
               [&] {
                 addedName = dialogValue(dlg(), "input#editName2");
                 htmlayout::dom::element focus = htmlayout::dom::element::focus_element(dlg());
                 focusId = focus ? focus.attribute("id") : "";
                 HL_TEXT_SELECTION_PARAMS selection{TEXT_EDIT_GET_SELECTION, 0, 0};
                 if (focus) focus.call_behavior_method(reinterpret_cast<HL_METHOD_PARAMS*>(&selection));
                 caret = selection.selectionEnd;
                 // The value with markup characters is edited in its row.
                 HTMLayoutTestType(inDialog(dlg(), "input#editValue1"), "x");
                 typeInto(dlg(), "input#editName0", "Template");
                 reservedMark = attributeOf("input#editName0", "class");
                 typeInto(dlg(), "input#editValue2", "a#b");
                 hashMark = attributeOf("input#editValue2", "class");
                 clickIn("button#options_ok");
               }},
              {"note the dialog open, mend the entries, delete one",
               {"input#editName0", "input#editValue2", "button#editDelete2"},
               [&] {
                 openAfterOk = IsWindow(dlg());
                 typeInto(dlg(), "input#editName0", "host");
                 typeInto(dlg(), "input#editValue2", "on");
                 clickIn("button#editDelete2");
               }},
              {"type a name with underscores",
               {"input#new_editName"},
               [&] {
                 // Option names hold underscores; the filter lets them through.
                 typeInto(dlg(), "input#new_editName", "sound_level");
               }},
              kSaveAndClose});
  optionList list;
  list.setOption("server", configWiden("host1"));
  list.setOption("title", configWiden("\"<b>"));
  EXPECT_TRUE(editPlain(list));
  EXPECT_EQ(shownQuote, "\"<b>");
  EXPECT_EQ(boldElements, 0) << "values are text, not markup";
  EXPECT_EQ(markOne, "errorValue");
  EXPECT_EQ(addedName, "sk");
  EXPECT_EQ(focusId, "editName2");
  EXPECT_EQ(caret, 2u);
  EXPECT_EQ(reservedMark, "errorValue");
  EXPECT_EQ(hashMark, "errorValue");
  EXPECT_TRUE(openAfterOk);
  EXPECT_EQ(boxTexts(), "[Ошибка] Указаны некорректные названия параметров и\\или значения параметров. \n");
  EXPECT_EQ(namesIn(list), "host,title,sound_level");
  EXPECT_EQ(valueIn(list, "host"), "host1");
  EXPECT_EQ(valueIn(list, "title"), "\"<b>x");
}

// What the dialogs hand back goes to disk through the store's writers: a
// template file and a terminal's configuration, read back as the program
// reads them.
TEST_F(OptionsDialog, ResultsAreWrittenByTheHost) {
  runGuarded({{"type, save and close", {"input#editValue", "button#options_ok"}, [] {
                 typeInto(dlg(), "input#editValue", "rdp.example");
                 clickIn("button#options_ok");
               }}});
  optionList list;
  GUIConfigFile config;
  ASSERT_TRUE(editTerminal(list, config, "server"));
  record(kA)->config = config;
  ASSERT_TRUE(saveTerminalConfig(record(kA)));
  GUIConfigFile reread;
  ASSERT_TRUE(reread.load((terminals.folder(macFolder(kA).c_str()) + wide("config.vkc")).c_str(), spec));
  EXPECT_EQ(valueIn(reread.options, "server"), "rdp.example");
  EXPECT_EQ(valueIn(reread.options, "domain"), "corp");
  // The bytes the terminal's own reader is tested against.
  EXPECT_EQ(readBytes(terminals.folder(macFolder(kA).c_str()) + wide("config.vkc")), golden("options\\config.vkc"));

  GUITemplatesFile scratch("scratch");
  runGuarded({{"add resolution=1280x1024",
               {"input#new_editName"},
               [] {
                 // Two letters make the entry; the rest goes where the caret went.
                 typeInto(dlg(), "input#new_editName", "re");
                 HTMLayoutTestType(htmlayout::dom::element::focus_element(dlg()), "solution");
                 typeInto(dlg(), "input#editValue0", "1280x1024");
               }},
              kSaveAndClose});
  optionList templateList(OPTION_LEVEL_GLOBAL);
  ASSERT_TRUE(optionsDialogWithoutSpec(nullptr, templateList, "", OPTIONS_TEMPLATE, u"scratch", -1, -1, false));
  endSteps();
  scratch.options.copyFrom(templateList);
  const wideString path = g_velkorDirs.templates() + wide("scratch.vkc");
  ASSERT_TRUE(saveTemplateFile(&scratch));
  EXPECT_EQ(wstringToUtf8(readUnicodeFile(path.c_str())), "resolution=1280x1024\r\n");
  EXPECT_EQ(readBytes(path), golden("options\\scratch.vkc"));
  DeleteFileW(wptr(path));
  EXPECT_EQ(boxTexts(), "");
}

// The pages as a person sees them, saved beside the test: the full page
// with a text editor and with the video editor, the plain page with a
// marked field.
TEST_F(OptionsDialog, Screenshots) {
  // What stands below the pages of both kinds.
  const std::vector<std::string> buttons = {"button#options_ok", "button#options_apply", "button#options_restore",
                                            "button#options_cancel", "select#options_version"};
  struct shot {
    const char* name;
    bool plain;
    const char* option;
    std::vector<std::string> controls;  // besides the buttons
  } shots[] = {
      // The option list scrolls: its rows outside are cut by design, so
      // only its current row is named, the one the dialog opened on (brought
      // into view when it lies below the list's end, as video does).
      {"options_full_text", false, "server",
       {"table#terminal_options tr:current", "table#option_editor", "input#editValue", "i#resultSource",
        "table#option_manual",
        "button#options_delete"}},
      {"options_full_video", false, "video",
       // the driver list scrolls: its first row is named, and its box is
       // checked against the value line below it
       {"table#terminal_options tr:current", "widget#editValue option:first-child", "div.editor_value",
        "i#resultSource", "table#option_manual", "button#options_delete"}},
      {"options_plain_marked", true, nullptr,
       {"table#option_editor", "input#editName0", "input#editValue0", "button#editDelete0", "input#new_editName",
        "input#new_editValue"}},
  };
  for (const shot& s : shots) {
    SCOPED_TRACE(s.name);
    int colours = 0;
    std::vector<std::string> faults;
    std::vector<std::string> controls = s.controls;
    controls.insert(controls.end(), buttons.begin(), buttons.end());
    runGuarded({{"type, redraw", controls,
                 [&] {
                   if (s.plain) typeInto(dlg(), "input#new_editName", "x");
                   RedrawWindow(dlg(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                 }},
                {"take the shot", controls,
                 [&] {
                   const screen::ControlsShot shot = screen::shotWithControls(dlg(), controls);
                   colours = shot.colours;
                   faults = shot.faults;
                   EXPECT_TRUE(screen::save(shot.image, s.name));
                   if (!s.plain && std::string(s.option) == "video") {
                     const auto list = screen::geometry::matches(dlg(), "widget#editValue");
                     const auto line = screen::geometry::matches(dlg(), "div.editor_value");
                     ASSERT_EQ(list.size(), 1u);
                     ASSERT_EQ(line.size(), 1u);
                     HL_RECT l{}, v{};
                     HTMLayoutGetElementLocation(list[0], &l, BORDER_BOX | VIEW_RELATIVE);
                     HTMLayoutGetElementLocation(line[0], &v, BORDER_BOX | VIEW_RELATIVE);
                     EXPECT_LE(l.bottom, v.top) << "the driver list runs onto the value line";
                   }
                 }},
                kEscape});
    optionList list;
    GUIConfigFile config;
    if (s.plain) {
      list.setOption("server", configWiden("host1"));
      editPlain(list);
    } else {
      editTerminal(list, config, s.option);
    }
    EXPECT_GT(colours, 3) << "the dialog was drawn";
    EXPECT_TRUE(faults.empty()) << screen::faultText(faults);
  }
}
