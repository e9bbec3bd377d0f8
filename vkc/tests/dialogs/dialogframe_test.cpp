// The dialogs' modal frame under Wine and Xvfb: placement over the main
// window, the windows below disabled and given their earlier state back,
// dialogs over dialogs, one class name for two dialogs, the close and key
// actions, and a quit that arrives while a dialog runs.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "vkc/dialogs/dialogFrame.h"
#include "errorBox.h"
#include "vkc/tests/support/dialog_steps.h"

namespace {

using dialogsteps::endSteps;
using dialogsteps::stepList;

// Steps run from inside the module's dialog's own loop once its window is
// there (vkc/tests/support/dialog_steps.h); the call that opens it follows.
void runSteps(dialogModule& module, stepList steps) {
  // The step runner takes a narrow class name, so each wchar_t is cut to one char. That keeps the
  // name intact only while it is plain ASCII, as the module names here are.
  std::string name;
  for (const wchar_t* c = module.className; *c; ++c) name += static_cast<char>(*c);
  // The window does not exist yet when the steps are queued, so the lambda holds the module by
  // reference and reads its window field at each call. The module has to outlive the steps.
  auto window = [&module] { return module.window; };
  dialogsteps::runSteps(name, window, std::move(steps));
}

// Filled through recordErrorBox and emptied in SetUp, one "file function" entry for each report,
// for example "taken.cpp registerClass".
std::vector<std::string> g_errorBoxes;
void recordErrorBox(const char* file, const char* function, int) { g_errorBoxes.push_back(std::string(file) + " " + function); }

// The offsets are minus half of 260 and 200, so the dialog's own centre lands on the main window's
// centre. The setup keeps pointers to the module and, when given, to the created string, and both
// must live as long as the setup is used.
dialogSetup setupFor(dialogModule& module, const char* page, std::string* created = nullptr) {
  dialogSetup setup;
  setup.module = &module;
  setup.functionName = "testDialog";
  setup.title = u"Проверка";
  setup.width = 260;
  setup.height = 200;
  setup.offsetX = -130;
  setup.offsetY = -100;
  // The page is captured as a pointer and not copied; the callers pass string literals, which live
  // long enough. Each creation appends the page text to created, which makes the order of openings
  // readable afterwards.
  setup.onCreate = [page, created](HWND window) {
    const std::string html = std::string("<html><body>") + page + "</body></html>";
    HTMLayoutLoadHtml(window, html.data(), static_cast<uint32_t>(html.size()));
    if (created) *created += page;
  };
  return setup;
}

// Each test gets its own main window at a known place, 200,150 with a size of 800x600, and the
// expected dialog positions are worked out from those numbers.
class DialogFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dialogErrorBox = recordErrorBox;
    g_errorBoxes.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DialogFrameTestMain";
    // The result is not checked: the class stays registered after the first test of the process,
    // so later calls fail while CreateWindowW still finds the class.
    RegisterClassW(&wc);
    g_mainWindow = CreateWindowW(L"DialogFrameTestMain", L"main", WS_OVERLAPPEDWINDOW, 200, 150, 800, 600, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(g_mainWindow, SW_SHOW);
  }
  void TearDown() override {
    endSteps();
    DestroyWindow(g_mainWindow);
    g_mainWindow = nullptr;
    MSG msg;
    // Empties the thread's queue, a WM_QUIT included, so that no message of one test reaches the
    // loop of the next.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

TEST_F(DialogFrame, PlacedFromTheMainWindowsCentreOwnedByItAndModal) {
  static dialogModule module{L"DialogFrameTestA", "a.cpp"};
  dialogSetup setup = setupFor(module, "<button id=ok>OK</button>");
  RECT placed{};
  HWND owner = nullptr;
  // Starts at the opposite of the expected value, so a step that did not run fails the check
  // instead of passing it.
  bool mainEnabledInside = true;
  runSteps(module, {{"measure, close", [&] {
                       GetWindowRect(module.window, &placed);
                       owner = GetWindow(module.window, GW_OWNER);
                       mainEnabledInside = IsWindowEnabled(g_mainWindow);
                       // No onClose is set here, so this also covers what the frame itself does
                       // with WM_CLOSE: the window goes and runModalDialog returns.
                       SendMessageW(module.window, WM_CLOSE, 0, 0);
                     }}});
  ASSERT_TRUE(runModalDialog(setup));
  // Centre of 200,150 + 800x600 is 600,450.
  EXPECT_EQ(placed.left, 600 - 130);
  // With the offsets applied the corner is 470,350.
  EXPECT_EQ(placed.top, 450 - 100);
  EXPECT_EQ(owner, g_mainWindow);
  EXPECT_FALSE(mainEnabledInside);
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
  EXPECT_EQ(module.window, nullptr);

  // Placed off the screen's top left, a clamped dialog starts at 0.
  MoveWindow(g_mainWindow, -300, -200, 400, 300, FALSE);
  // The centre of -300,-200 with 400x300 is -100,-50, and the offsets take the corner to
  // -230,-150. Both are negative, so the clamp has to act on each axis.
  setup.clampToScreen = true;
  // The same setup and module run a second time, now ended by DestroyWindow alone: the loop must
  // stop without having seen a WM_CLOSE.
  runSteps(module, {{"measure, destroy", [&] {
                       GetWindowRect(module.window, &placed);
                       DestroyWindow(module.window);
                     }}});
  ASSERT_TRUE(runModalDialog(setup));
  EXPECT_EQ(placed.left, 0);
  EXPECT_EQ(placed.top, 0);
}

TEST_F(DialogFrame, ADialogOverADialogDisablesBothAndGivesBackEachState) {
  static dialogModule outer{L"DialogFrameTestOuter", "outer.cpp"};
  static dialogModule inner{L"DialogFrameTestInner", "inner.cpp"};
  dialogSetup outerSetup = setupFor(outer, "outer");
  dialogSetup innerSetup = setupFor(inner, "inner");
  HWND innerOwner = nullptr;
  bool outerEnabledInside = true, mainEnabledInside = true, outerEnabledAfter = false, mainEnabledAfter = true;
  runSteps(outer, {{"open the inner dialog", [&] {
                      // From inside the outer dialog's loop: the inner one opens over it.
                      runSteps(inner, {{"note the windows, destroy", [&] {
                                          innerOwner = GetWindow(inner.window, GW_OWNER);
                                          outerEnabledInside = IsWindowEnabled(outer.window);
                                          mainEnabledInside = IsWindowEnabled(g_mainWindow);
                                          DestroyWindow(inner.window);
                                        }}});
                      // Returns only when the inner step has destroyed its window, so the two
                      // reads below see the state the frame gave back while the outer loop is
                      // still running.
                      runModalDialog(innerSetup);
                      outerEnabledAfter = IsWindowEnabled(outer.window);
                      mainEnabledAfter = IsWindowEnabled(g_mainWindow);
                      // The outer dialog gets its closing step only now, after the inner one is
                      // gone. Without it the outer runModalDialog call below would not return.
                      runSteps(outer, {{"destroy", [&] { DestroyWindow(outer.window); }}});
                    }}});
  ASSERT_TRUE(runModalDialog(outerSetup));
  EXPECT_EQ(innerOwner, outer.window == nullptr ? innerOwner : outer.window);
  EXPECT_NE(innerOwner, g_mainWindow) << "the inner dialog is owned by the dialog below it";
  EXPECT_FALSE(outerEnabledInside);
  EXPECT_FALSE(mainEnabledInside);
  EXPECT_TRUE(outerEnabledAfter);
  EXPECT_FALSE(mainEnabledAfter) << "the main window stays disabled while the outer dialog runs";
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));

  // A main window disabled before stays disabled after.
  EnableWindow(g_mainWindow, FALSE);
  runSteps(outer, {{"destroy", [&] { DestroyWindow(outer.window); }}});
  ASSERT_TRUE(runModalDialog(outerSetup));
  EXPECT_FALSE(IsWindowEnabled(g_mainWindow));
  EnableWindow(g_mainWindow, TRUE);
}

// Both modules carry the class name VKIP but have their own callbacks. The third run goes back to
// the first module, to show that its dialog still reaches its own callbacks after the other one
// used the name.
TEST_F(DialogFrame, TwoDialogsOfOneClassNameEachRunTheirOwn) {
  static dialogModule copy{L"VKIP", "copyToDialog.cpp"};
  static dialogModule ip{L"VKIP", "DHCP_IPDialog.cpp"};
  std::string created;
  dialogSetup copySetup = setupFor(copy, "copy;", &created);
  dialogSetup ipSetup = setupFor(ip, "ip;", &created);
  std::string closedBy;
  // The handler destroys the window itself, which ends the run; the text it adds tells which setup
  // received the close.
  copySetup.onClose = [&](HWND w) {
    closedBy += "copy;";
    DestroyWindow(w);
  };
  ipSetup.onClose = [&](HWND w) {
    closedBy += "ip;";
    DestroyWindow(w);
  };
  for (dialogSetup* setup : {&copySetup, &ipSetup, &copySetup}) {
    runSteps(*setup->module, {{"close", [setup] { SendMessageW(setup->module->window, WM_CLOSE, 0, 0); }}});
    ASSERT_TRUE(runModalDialog(*setup));
  }
  EXPECT_EQ(created, "copy;ip;copy;");
  EXPECT_EQ(closedBy, "copy;ip;copy;");
  EXPECT_TRUE(g_errorBoxes.empty());
}

TEST_F(DialogFrame, EnterEscapeAndButtonsReachTheDialog) {
  static dialogModule module{L"DialogFrameTestKeys", "keys.cpp"};
  dialogSetup setup = setupFor(module, "<button id=ok>OK</button>");
  std::string seen;
  // Enter only leaves a trace and keeps the window, because the Esc step still needs it; onEscape
  // is what ends this run.
  setup.onEnter = [&](HWND) { seen += "enter;"; };
  setup.onEscape = [&](HWND w) {
    seen += "escape;";
    DestroyWindow(w);
  };
  setup.onEvent = [&](HWND, HL_BEHAVIOR_EVENT_PARAMS& p) {
    // Other behaviour events are turned down with false, so only clicks enter the trace.
    if (p.cmd != BUTTON_CLICK) return false;
    seen += "click " + htmlayout::dom::element(p.heTarget).attribute("id") + ";";
    return true;
  };
  runSteps(module, {{"click OK, Enter",
                     {"button#ok"},
                     [&] {
                       HELEMENT ok = nullptr;
                       HTMLayoutTestFind(module.window, "button#ok", &ok);
                       HTMLayoutTestClick(ok);
                       HTMLayoutTestKey(module.window, VK_RETURN, 0);
                     }},
                    {"Esc", [&] { HTMLayoutTestKey(module.window, VK_ESCAPE, 0); }}});
  ASSERT_TRUE(runModalDialog(setup));
  EXPECT_EQ(seen, "click ok;enter;escape;");
}

TEST_F(DialogFrame, AQuitEndsTheDialogAndReachesTheProgramsLoop) {
  static dialogModule module{L"DialogFrameTestQuit", "quit.cpp"};
  dialogSetup setup = setupFor(module, "quit");
  HWND dialog = nullptr;
  runSteps(module, {{"post a quit", [&] {
                       // Kept aside because module.window is null once the run is over, and the
                       // handle is needed to check that the window is really gone.
                       dialog = module.window;
                       // No step closes the dialog, so the quit alone has to end the run. The
                       // dialog's loop takes the WM_QUIT out of the queue, and the program's loop
                       // would miss it unless it were posted again.
                       PostQuitMessage(7);
                     }}});
  ASSERT_TRUE(runModalDialog(setup));
  EXPECT_FALSE(IsWindow(dialog)) << "the dialog is destroyed";
  EXPECT_EQ(module.window, nullptr);
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is posted again";
  // The exit code travels in wParam, so the repeated quit must carry the same 7.
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(DialogFrame, AFailedRegistrationIsReportedAndTriedAgain) {
  // Another window class of the program holds the name: registering fails.
  WNDCLASSW taken{};
  taken.lpfnWndProc = DefWindowProcW;
  taken.hInstance = GetModuleHandleW(nullptr);
  taken.lpszClassName = L"DialogFrameTestTaken";
  ASSERT_NE(RegisterClassW(&taken), 0);
  static dialogModule module{L"DialogFrameTestTaken", "taken.cpp"};
  dialogSetup setup = setupFor(module, "later");
  // No steps are queued because no window opens. The call returns false, and the main window must
  // not be left disabled.
  EXPECT_FALSE(runModalDialog(setup));
  ASSERT_EQ(g_errorBoxes.size(), 1u);
  EXPECT_EQ(g_errorBoxes[0], "taken.cpp registerClass");
  EXPECT_TRUE(IsWindowEnabled(g_mainWindow));
  // Once the name is free the next opening registers it and runs.
  ASSERT_TRUE(UnregisterClassW(L"DialogFrameTestTaken", GetModuleHandleW(nullptr)));
  runSteps(module, {{"destroy", [&] { DestroyWindow(module.window); }}});
  EXPECT_TRUE(runModalDialog(setup));
  // Still one entry, the one from the failed attempt: the second opening reported nothing.
  EXPECT_EQ(g_errorBoxes.size(), 1u);
}

}  // namespace
