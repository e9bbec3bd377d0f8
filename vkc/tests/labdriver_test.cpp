// The lab driver's own rules, without a window: the answers its boxes and
// choosers get, what it lists of them, and bad command lines, which fail
// with a clear line and never crash.  The window's commands are driven
// through vkc.exe's pipe by the winnet lab pipe test.
#include "labDriver.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "errorBox.h"
#include "fileChooser.h"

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
      {"key", "error key <vk> <alt>"},
      {"key 13 shift", "error key <vk> <alt>"},
      {"answer IDMAYBE", "error answer IDMAYBE"},
      {"frobnicate now", "error unknown command frobnicate"},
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
      {"until-row 00:1A:2B:3C:4D:01 soon", "error until-row <mac> <ms>"},
      {"echo  two words", " two words"},
  };
  for (const auto& r : rows) EXPECT_EQ(run({r.line}), strings{r.said}) << r.line;
  EXPECT_EQ(run({"", "   ", "# a note"}), strings{});
  EXPECT_TRUE(labdriver::anyFailed());
}

}  // namespace
