// The lab driver's own rules: the answers its boxes and choosers get, how
// long they stay queued, what it lists of them, and bad command lines, which
// fail with a clear line and never crash; then, on a small page in a window
// of the engine's own, that it does only what the user could: an element
// that is not shown, disabled or read-only is a clear failure, never a
// "clicked" that did nothing.  The main window's commands are driven through
// vkc.exe's pipe by the winnet lab pipe test.
#include "vkc/lab/labDriver.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "errorBox.h"
#include "fileChooser.h"
#include "htmlayout.h"

namespace {

using strings = std::vector<std::string>;

strings run(const strings& commands) {
  strings said;
  const labdriver::sink out = [&](const std::string& line) { said.push_back(line); };
  for (const std::string& command : commands) labdriver::run(command, out);
  return said;
}

int box(const wchar_t* text, UINT type) { return russianMessageBox(nullptr, text, L"Вопрос", type); }

TEST(LabDriver, BoxesTakeQueuedAnswersThenTheirDefaultButton) {
  labdriver::install(labdriver::settings{});
  run({"boxes"});
  struct row {
    UINT type;
    int answer;
  } rows[] = {
      {MB_OK, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL | MB_ICONERROR, IDRETRY},
  };
  for (const row& r : rows) EXPECT_EQ(box(L"x", r.type), r.answer) << r.type;
  EXPECT_EQ(run({"boxes"}).size(), std::size(rows));

  EXPECT_EQ(run({"answer IDNO cancel 7"}), strings{});
  EXPECT_EQ(box(L"Сохранить?", MB_YESNO), IDNO);
  EXPECT_EQ(box(L"Заменить?\nфайл", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(box(L"Ещё?", MB_YESNO), 7);
  EXPECT_EQ(box(L"Готово", MB_YESNO), IDYES) << "the queue is used up";
  EXPECT_EQ(run({"boxes", "boxes"}), (strings{"box [Вопрос] Сохранить?", "box [Вопрос] Заменить?\nфайл",
                                              "box [Вопрос] Ещё?", "box [Вопрос] Готово"}))
      << "each box once, in order";

  // The console host's way: the answer that changes nothing, and each box
  // said as it comes.
  strings atOnce;
  labdriver::settings quiet;
  quiet.quietAnswers = quiet.sayBoxesAtOnce = true;
  quiet.fallback = [&](const std::string& line) { atOnce.push_back(line); };
  labdriver::install(quiet);
  EXPECT_EQ(box(L"Удалить?", MB_YESNO), IDNO);
  EXPECT_EQ(box(L"Сохранить?", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(atOnce, (strings{"box [Вопрос] Удалить?", "box [Вопрос] Сохранить?"}));
  run({"boxes"});
}

TEST(LabDriver, ChoosersTakeQueuedPathsElseCancel) {
  const fileChooserFn save = g_saveFileChooser, open = g_openFileChooser;
  labdriver::settings how;
  how.answerChoosers = true;
  labdriver::install(how);
  run({"boxes", "choose C:\\logs\\терминал.txt"});
  wideString path;
  ASSERT_TRUE(saveLogFileDialog(path, wideString()));
  EXPECT_EQ(labdriver::utf8(reinterpret_cast<const wchar_t*>(path.c_str())), "C:\\logs\\терминал.txt");
  path.clear();
  EXPECT_FALSE(openFileDialog(nullptr, path, wideString())) << "no path queued: Cancel";
  EXPECT_EQ(path, wideString());
  EXPECT_EQ(run({"boxes"}),
            (strings{"chooser [Сохранить лог терминала как...] C:\\logs\\терминал.txt", "chooser [] cancel"}));
  // A path longer than the chooser's buffer is a Cancel, not an overrun.
  run({"choose C:\\" + std::string(400, 'a')});
  EXPECT_FALSE(saveLogFileDialog(path, wideString()));
  g_saveFileChooser = save, g_openFileChooser = open;
}

// Without a window every command ends with a line of its own.
TEST(LabDriver, BadLinesFailClearly) {
  labdriver::install(labdriver::settings{});
  const struct {
    const char *line, *said;
  } rows[] = {
      {"wait soon", "error wait <ms>"},
      {"key", "error key <vk> [<alt>]"},
      {"key 13 shift", "error key <vk> [<alt>]"},
      {"answer IDMAYBE", "error answer IDMAYBE"},
      {"frobnicate now", "error unknown command frobnicate (help lists them)"},
      {"help me", "error help"},
      {"attr input#x", "error attr <selector> <name>"},
      {"click button#ok", "error no element button#ok"},
      {"type input#x text", "error no element input#x"},
      {"menu widget#x menu#m li#i", "error no element widget#x"},
      {"click-text td", "error click-text <selector> <text>"},
      {"click-text td resolution", "error no element td reading resolution"},
      {"text div[", "error no element div["},
      {"find", "error find <selector>"},
      {"find div", "found 0"},
      {"shot", "error shot <file.png>"},
      {"choose", "error choose <path>"},
      {"dialog", "error dialog <class>|main"},
      {"answer", "error answer <IDOK|IDYES|IDNO|IDCANCEL|...>..."},
      {"rows", "error no terminals list"},
      {"dump", "error no window"},
      {"key 13", "error cannot press key 13: no window"},
      {"clear input#x", "error no element input#x"},
      {"until-row 00:1A:2B:3C:4D:01 soon", "error until-row <mac> <ms>"},
      {"echo  two words", " two words"},
  };
  for (const auto& r : rows) EXPECT_EQ(run({r.line}), strings{r.said}) << r.line;
  EXPECT_EQ(run({"", "   ", "# a note"}), strings{});
  EXPECT_TRUE(labdriver::anyFailed());
}

// help (lab.sh vkc help) lists the commands: each by its usage, which is
// also what a misfit of its words says.
TEST(LabDriver, HelpListsEachCommandByItsUsage) {
  labdriver::install(labdriver::settings{});
  const strings help = run({"help"});
  std::set<std::string> names;
  for (const std::string& line : help) {
    EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
    EXPECT_TRUE(names.insert(line.substr(0, line.find(' '))).second) << "listed twice: " << line;
  }
  for (const char* command : {"wait", "select", "click", "type", "until-cell", "answer", "dialog", "close", "help"})
    EXPECT_EQ(names.count(command), 1u) << command;
  // A misfit's usage, as the bad lines' test has them.
  for (const char* usage : {"wait <ms>", "key <vk> [<alt>]", "until-row <mac> <ms>", "dialog <class>|main"})
    EXPECT_NE(std::find(help.begin(), help.end(), usage), help.end()) << usage;
}

// What a run queued ends with it (vkc.exe's pipe forgets it as its client
// goes) or with "clear", which says what no box or chooser took; a line
// with a bad answer queues none of its answers.
TEST(LabDriver, QueuedAnswersEndWithTheirRun) {
  labdriver::install(labdriver::settings{});
  run({"boxes"});
  EXPECT_EQ(run({"answer IDNO"}), strings{});
  labdriver::forgetQueued();
  EXPECT_EQ(box(L"Сменить адрес?", MB_YESNO), IDYES) << "the last run's No is gone";

  EXPECT_EQ(run({"answer IDNO cancel", "choose C:\\logs\\a.txt", "clear"}),
            (strings{"unused answer IDNO", "unused answer IDCANCEL", "unused path C:\\logs\\a.txt", "cleared"}));
  EXPECT_EQ(box(L"Сменить адрес?", MB_YESNO), IDYES);
  EXPECT_EQ(run({"clear"}), strings{"cleared"});

  EXPECT_EQ(run({"answer IDNO IDMAYBE"}), strings{"error answer IDMAYBE"});
  EXPECT_EQ(box(L"Сменить адрес?", MB_YESNO), IDYES) << "nothing of the bad line queued";
  EXPECT_EQ(run({"answer 42", "clear"}), (strings{"unused answer 42", "cleared"}));
  run({"boxes"});
}

// ---- A page the user reaches, or not ---------------------------------------------------

// Two tabs, the first chosen; a disabled button and a disabled block; a
// read-only edit; a block the page does not display, with a checkbox like
// one on the first tab.
const char kPage[] = R"(<html><head><style>
div.tabs { behavior: tabs; }
div.strip { flow: horizontal; }
div.strip > div { padding: 4px 10px; }
div#gone { display: none; }
</style></head><body>
<div id="gone"><button id="ghost">Ghost</button>
<button type="checkbox" class="pair" id="pair_hidden">Pair</button></div>
<div class="tabs">
<div class="strip"><div panel="first" selected>First</div><div panel="second">Second</div></div>
<div name="first"><button id="near">Near</button><input id="near_edit">
<button type="checkbox" class="pair" id="pair_shown">Pair</button></div>
<div name="second"><button id="far">Far</button><input id="far_edit"></div>
</div>
<button id="off" disabled>Off</button>
<div id="grey" disabled><input id="grey_edit"></div>
<input id="fixed" readonly value="kept">
</body></html>)";

LRESULT CALLBACK pageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(window, message, wParam, lParam, &handled);
  return handled ? r : DefWindowProcW(window, message, wParam, lParam);
}

// The page in a shown window that the driver takes for the main window.
class LabDriverPage : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = pageProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LabDriverPage";
    RegisterClassExW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"page", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                             wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    ASSERT_TRUE(HTMLayoutLoadHtml(window, kPage, static_cast<uint32_t>(sizeof kPage - 1)));
    g_mainWindow = window;
    labdriver::install(labdriver::settings{});
    labdriver::pumpFor(50);
  }
  void TearDown() override {
    g_mainWindow = nullptr;
    if (window) DestroyWindow(window);
  }

  HWND window = nullptr;
};

TEST_F(LabDriverPage, ClicksAndTypingTheUserCouldNotDoFail) {
  const struct {
    const char *line, *said;
  } rows[] = {
      // A button and an editor of the tab that is not chosen: the click
      // and the typing go nowhere, and the message names the tab.
      {"click button#far", "error cannot click button#far: div[name=second] is not shown (its tab: div[panel=second])"},
      {"type input#far_edit 1400",
       "error cannot type into input#far_edit: div[name=second] is not shown (its tab: div[panel=second])"},
      {"value input#far_edit", "value "},
      {"click button#ghost", "error cannot click button#ghost: div#gone is not shown"},
      {"click-text button Ghost", "error cannot click button reading Ghost: div#gone is not shown"},
      {"click button#off", "error cannot click button#off: it is disabled"},
      {"menu button#off menu#m li#i", "error cannot open the menu of button#off: it is disabled"},
      {"type input#grey_edit x", "error cannot type into input#grey_edit: div#grey is disabled"},
      {"type input#fixed x", "error cannot type into input#fixed: it is read-only"},
      {"clear input#fixed", "error cannot clear input#fixed: it is read-only"},
      {"value input#fixed", "value kept"},
      {"select 00:1A:2B:3C:4D:5E", "error no row 00:1A:2B:3C:4D:5E"},
  };
  for (const auto& r : rows) EXPECT_EQ(run({r.line}), strings{r.said}) << r.line;
  EXPECT_TRUE(labdriver::anyFailed());

  // What the user can reach is done; of two matches the one shown.
  EXPECT_EQ(run({"click button.pair", "find button#pair_shown:checked", "find button#pair_hidden:checked"}),
            (strings{"clicked button.pair", "found 1", "found 0"}));
  EXPECT_EQ(run({"type input#near_edit 12", "value input#near_edit", "clear input#near_edit", "value input#near_edit"}),
            (strings{"typed input#near_edit", "value 12", "cleared input#near_edit", "value "}));
  // The other tab chosen: its editor takes the value, the first's are hidden.
  EXPECT_EQ(run({"click div[panel=second]", "click button#far", "type input#far_edit 1400", "value input#far_edit",
                 "click button#near"}),
            (strings{"clicked div[panel=second]", "clicked button#far", "typed input#far_edit", "value 1400",
                     "error cannot click button#near: div[name=first] is not shown (its tab: div[panel=first])"}));
}

// A window that waits for its dialog takes no input: the message says
// where the commands should go.
TEST_F(LabDriverPage, AWindowThatWaitsForADialogTakesNoInput) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LabDriverDialog";
  RegisterClassExW(&wc);
  const HWND dialog = CreateWindowExW(0, wc.lpszClassName, L"dialog", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, window,
                                      nullptr, wc.hInstance, nullptr);
  ASSERT_NE(dialog, nullptr);
  EnableWindow(window, FALSE);
  const std::string waits =
      "the window waits for dialog LabDriverDialog (\"dialog LabDriverDialog\" aims the commands at it)";
  EXPECT_EQ(run({"click button#near", "type input#near_edit 1", "key 13"}),
            (strings{"error cannot click button#near: " + waits, "error cannot type into input#near_edit: " + waits,
                     "error cannot press key 13: " + waits}));
  EnableWindow(window, TRUE);
  DestroyWindow(dialog);
  EXPECT_EQ(run({"click button#near", "key 13"}), (strings{"clicked button#near", "key 13"}));
}

}  // namespace
