// The main window's tests under Wine and Xvfb: the real window of vkc.exe
// over a fixture data root, driven through the engine's test interface as
// a user drives it, its boxes answered through the box seam, steps run
// inside dialogs' own loops.  The install folder is the build tree
// (Bin\skin, Docs, Bin\5.0.7\spec.dll).  One test program includes it.
#pragma once

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "vkc/links/discovery.h"
#include "errorBox.h"
#include "fake_ip_tables.h"
#include "common/files.h"
#include "vkc/links/logDispatch.h"
#include "vkc/links/logListener.h"
#include "vkc/page/logView.h"
#include "vkc/window/mainWindow.h"
#include "vkc/store/optionSets.h"
#include "vkc/page/pageHost.h"
#include "vkc/tests/store/store_support.h"
#include "vkc/tests/support/dialog_steps.h"
#include "vkc/tests/support/screen_geometry.h"
#include "vkc/links/terminalCommands.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "common/topWindows.h"
#include "vkc/store/versionSpecs.h"
#include "vkc/page/versionSelect.h"
#include "vkc/links/vkcMessages.h"
#include "win_fixture.h"

using namespace fixture;
using namespace store;

// Defined here, not inline: one test program includes this header.
namespace mainfixture {

// ---- Boxes ---------------------------------------------------------------------------------

struct shownBox {
  std::string text, caption;
};
std::vector<shownBox> g_boxes;
std::atomic<int> g_boxesShown{0};  // g_boxes' count, for another thread to watch
std::deque<int> g_answers;  // taken in order; IDOK when none is left

int answerBox(HWND, const char* text, const char* caption, UINT) {
  auto utf8 = [](const char* cp1251) {
    wchar_t wide[2048];
    const int n = MultiByteToWideChar(1251, 0, cp1251, -1, wide, 2048);
    return n > 0 ? wstringToUtf8(fixture::wide(std::wstring(wide))) : std::string();
  };
  g_boxes.push_back({utf8(text), utf8(caption)});
  ++g_boxesShown;
  if (g_answers.empty()) return IDOK;
  const int answer = g_answers.front();
  g_answers.pop_front();
  return answer;
}

// The system's box, which the seam replaces; a test that answers real boxes
// puts it back for a while.
const messageBoxAFn g_systemMessageBoxA = g_messageBoxA;

std::string boxTexts() {
  std::string all;
  for (const shownBox& b : g_boxes) all += "[" + b.caption + "] " + b.text + "\n";
  return all;
}

std::vector<std::wstring> g_shellOpened;
void recordShellOpen(const wideString& target) { g_shellOpened.push_back(std::wstring(target.begin(), target.end())); }

// The key of the window's placement that vkc.exe itself uses; the fixture
// gives each test program a key of its own.
const std::wstring g_productionPlacementKey = g_placementKey;

// The top-level window of that class (and title, unless null) that belongs
// to process pid: the window test programs run side by side on one display,
// and another program's dialog of the same class is not ours.  The title is
// read as the window keeps it: no message to another program.
HWND windowOfProcess(const wchar_t* className, const wchar_t* title, DWORD pid) {
  return topWindowOf(pid, className, [title](HWND w) {
    wchar_t text[256];
    return !title || (InternalGetWindowText(w, text, 256), std::wcscmp(text, title) == 0);
  });
}

// Steps run from inside a dialog's own loop once what each acts on is
// there (vkc/tests/support/dialog_steps.h): the dialog is found by its
// class among this process's windows.
using dialogsteps::dialogStep;
using dialogsteps::dropSteps;
using dialogsteps::endSteps;
using dialogsteps::escapeStep;
using dialogsteps::stepList;
using when = dialogsteps::condition;

void runSteps(const wchar_t* dialogClass, stepList queue) {
  auto window = [dialogClass] { return windowOfProcess(dialogClass, nullptr, GetCurrentProcessId()); };
  dialogsteps::runSteps(wstringToUtf8(fixture::wide(std::wstring(dialogClass))), window, std::move(queue));
}

// ---- The page ------------------------------------------------------------------------------

void pump() {
  for (int round = 0; round < 5; ++round) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (g_mainWindow) HTMLayoutTestPump(g_mainWindow);
  }
}

HELEMENT pageElement(const char* selector) {
  HELEMENT he = nullptr;
  if (!g_mainWindow || HTMLayoutTestFind(g_mainWindow, selector, &he) != HLDOM_OK) return nullptr;
  return he;
}

void click(const char* selector) {
  HELEMENT he = pageElement(selector);
  ASSERT_NE(he, nullptr) << selector;
  HTMLayoutTestClick(he);
  pump();
}

std::string textOf(const char* selector) {
  htmlayout::dom::element e = mainElement(selector);
  return e ? e.text() : "<none>";
}

std::string valueOf(const char* selector) {
  htmlayout::dom::element e = mainElement(selector);
  return e ? htmlayout::utf8(e.get_value()) : "<none>";
}

bool checked(const char* selector) {
  htmlayout::dom::element e = mainElement(selector);
  return e && e.get_state(STATE_CHECKED);
}

bool disabled(const char* selector) {
  htmlayout::dom::element e = mainElement(selector);
  return e && e.get_state(STATE_DISABLED);
}

std::vector<std::string> rowIds() {
  std::vector<std::string> ids;
  if (htmlayout::dom::element t = mainElement("table#terminals_list"))
    for (const auto& row : t.find_all("tr"))
      if (row.has_attribute("tlgID")) ids.push_back(row.attribute("tlgID"));
  return ids;
}

std::string dump() {
  std::string out;
  HTMLayoutTestDump(
      g_mainWindow, [](const char* text, uint32_t length, void* param) { static_cast<std::string*>(param)->append(text, length); },
      &out);
  return out;
}

// ---- Fixture data ---------------------------------------------------------------------------

wideString goldenPath(const char* name) { return wide(VK_CONFIG_GOLDEN_DIR) + wide("\\") + wide(name); }

std::string macFolder(const char* macText) {
  std::string name = macText;
  for (char& c : name)
    if (c == ':') c = '.';
  return name;
}

// "name=value;" per option, in order.
std::string optionListText(const optionList& list) {
  std::string out;
  for (int i = 0; i < list.size(); ++i)
    out += std::string(list[i]->name.text) + "=" +
           wstringToUtf8(wideString(list[i]->value.text, list[i]->value.text + list[i]->value.length)) + ";";
  return out;
}

// A configuration file's bytes: the mark FF FE and the text as UTF-16LE.
std::string vkcFile(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : htmlayout::utf16(utf8)) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The versions installed in a TFTP folder of the data root (their option
// libraries come from the build tree), so that the version selects offer
// them; none given: no version is installed.  True when each has its library.
bool installVersions(std::initializer_list<const char*> versions, const char* folder = "TFTPDROOT") {
  const wideString root = g_velkorDirs.data() + wide(folder) + wide("\\");
  CreateDirectoryW(wptr(root), nullptr);
  bool loaded = true;
  for (const char* version : versions) {
    CreateDirectoryW(wptr(root + wide(version)), nullptr);
    if (!writeBytes(root + wide(version) + wide("\\velkor.pxe"), "pxe")) return false;
    loaded = loaded && findSpec(version) != nullptr;
  }
  scanInstalledVersionsIn(root.c_str());
  return loaded && installedVersionCount() == static_cast<int>(versions.size());
}

const char kA[] = "00:1A:2B:3C:4D:01";
const char kB[] = "00:1A:2B:3C:4D:02";
const char kC[] = "00:1A:2B:3C:4D:03";

class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The window's placement under a key of this program's own.
    static const std::wstring placementKey =
        std::wstring(g_placementKey) + L"Test" + std::to_wstring(GetCurrentProcessId());
    g_placementKey = placementKey.c_str();
    WSADATA wsa;
    WSAStartup(0x0202, &wsa);
    logFolder();
    // The install is the build tree; the data root the fixture's.
    FakeRegistry registry;
    registry.set(L"Programs", fixture::win(wide(VK_BUILD_ROOT)));
    const wideString data = g_velkorDirs.data();
    registry.set(L"Data", fixture::win(data.substr(0, data.size() - 1)));
    g_velkorDirs = velkor_dirs();
    ASSERT_TRUE(g_velkorDirs.init(registry));
    for (const wideString& folder : {g_velkorDirs.templates(), g_velkorDirs.connections(), g_velkorDirs.everyone()})
      CreateDirectoryW(wptr(folder), nullptr);
    for (const char* name : {"Templates\\base.vkc", "Templates\\office.vkc", "Connections\\rdp1.vkc",
                             "Connections\\citrix.vkc", "Everyone\\all.vkc"})
      ASSERT_TRUE(CopyFileW(wptr(goldenPath(name)), wptr(g_velkorDirs.data() + wide(name)), FALSE)) << name;
    loadSpecLibrariesFrom(g_velkorDirs.bin().c_str());
    ASSERT_NE(findSpec("5.0.7"), nullptr);
    loadConnectionFiles();
    loadTemplateFiles();

    g_messageBoxA = answerBox;
    g_serviceLogExit = [](int code) { ADD_FAILURE() << "the listener ended the program: " << code << " " << boxTexts(); };
    g_shellOpen = recordShellOpen;
    g_mainWindowNetwork.serviceLogAddress = htonl(INADDR_LOOPBACK);
    g_mainWindowNetwork.serviceLogPort = 0;
    // The window calls no service to its log: the services' mailslots are the
    // prefix's, and another test program's stand-in service may own them.
    static const char* const noServiceSlots[] = {nullptr};
    g_serviceLogMailslots = noServiceSlots;
    g_mainWindowNetwork.discovery = false;
    // The list is drawn as soon as the test's messages are handled.
    g_listRefreshDelayMs = 0;
    g_instance = GetModuleHandleW(nullptr);
    // Once a process: a repeated run (--gtest_repeat) finds them registered.
    static const bool registered = LoggingRegisterClass() != 0 && MyRegisterClass() != 0;
    ASSERT_TRUE(registered);
  }

  void SetUp() override {
    g_boxes.clear();
    g_answers.clear();
    g_shellOpened.clear();
    clearChangeFlags();
    g_toolsMode = 0;
    g_currentTab = 0;
    showMAC = showHost = true;
    showIP = showNote = false;
    RegDeleteTreeW(HKEY_CURRENT_USER, g_placementKey);
  }

  // Steps left unrun fail the test that handed them over.
  void TearDown() override {
    endSteps();
    closeWindow();
  }
  static void TearDownTestSuite() { RegDeleteTreeW(HKEY_CURRENT_USER, g_placementKey); }

  // A terminal folder with its small files and, when given, its config.vkc.
  void terminal(const char* mac, const char* ip, const char* host, const std::string& config = "",
                const char* version = "5.0.7") {
    const std::string f = macFolder(mac);
    if (ip[0]) terminals.put(f.c_str(), "ip", ip);
    if (host[0]) terminals.put(f.c_str(), "host", host);
    if (version[0]) terminals.put(f.c_str(), "version", version);
    terminals.makeFolder(f.c_str());
    if (!config.empty()) terminals.put(f.c_str(), "config.vkc", config);
  }

  void openWindow() {
    clearTerminalList();
    loadTerminals();
    ASSERT_TRUE(InitInstance(SW_SHOW, 0, 0, 900, 650));
    pump();
  }

  void closeWindow() {
    if (!g_mainWindow) return;
    DestroyWindow(g_mainWindow);
    g_mainWindow = nullptr;
    pump();
  }

  // Selects the row of mac by a click, as the user does.
  void selectRow(const char* mac) {
    const std::string selector = std::string("table#terminals_list tr[tlgID=\"") + mac + "\"]";
    click(selector.c_str());
  }

  terminalRecord* record(const char* mac) {
    for (terminalRecord* r : terminalList)
      if (terminalHasMAC(r, mac)) return r;
    return nullptr;
  }

  std::optional<Terminals> folders{std::in_place};
  Terminals& terminals = *folders;
};

std::string golden(const char* name) { return readBytes(goldenPath(name)); }

// A file nobody else may write, delete or replace while the lock is held:
// the store's writes (a temporary renamed over it) fail as they do on a file
// another program holds open.
class fileLock {
 public:
  explicit fileLock(const wideString& path)
      : m_handle(CreateFileW(wptr(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~fileLock() { release(); }
  void release() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }
  bool held() const { return m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle;
};

// The golden configuration as the user types it: the file's text, a line
// ended by Enter.
std::string goldenConfigText() {
  std::string text = wstringToUtf8(readUnicodeFile(goldenPath("config.vkc").c_str()));
  std::string typed;
  for (char c : text)
    if (c != '\r') typed += c;
  return typed;
}

// ---- Dialogs ----------------------------------------------------------------------------------


HWND dialogWindow(const wchar_t* className) { return windowOfProcess(className, nullptr, GetCurrentProcessId()); }

HELEMENT inDialog(HWND dialog, const char* selector) {
  HELEMENT he = nullptr;
  HTMLayoutTestFind(dialog, selector, &he);
  return he;
}

// A click on an element of a dialog's page (a failure when it is missing).
void clickIn(HWND dialog, const char* selector) {
  HELEMENT he = inDialog(dialog, selector);
  ASSERT_NE(he, nullptr) << selector;
  HTMLayoutTestClick(he);
}

std::string textIn(HWND dialog, const char* selector) {
  HELEMENT he = inDialog(dialog, selector);
  return he ? htmlayout::dom::element(he).text() : "<none>";
}

std::string attributeIn(HWND dialog, const char* selector, const char* name) {
  HELEMENT he = inDialog(dialog, selector);
  return he ? htmlayout::dom::element(he).attribute(name) : "<none>";
}

void typeInto(HWND dialog, const char* selector, const char* text) {
  HELEMENT he = inDialog(dialog, selector);
  ASSERT_NE(he, nullptr) << selector;
  htmlayout::dom::element(he).set_value(u"");
  if (text[0]) HTMLayoutTestType(he, text);
}

std::string dialogValue(HWND dialog, const char* selector) {
  HELEMENT he = inDialog(dialog, selector);
  return he ? htmlayout::utf8(htmlayout::dom::element(he).get_value()) : "<none>";
}

// The faults a person sees in a shot of the main window with a tool page
// open (screen::geometryFaults): the tools column (the two mode buttons,
// the tools list and its rows, the page's header) and the page's controls,
// at the size the fixture opens the window.
inline std::vector<std::string> toolPageFaults(const screen::Image& shot, const std::vector<std::string>& controls) {
  std::vector<std::string> all = {"button#terminals", "button#tools", "table#utility_list", "table#utility_list tr",
                                  "div.utility_header"};
  all.insert(all.end(), controls.begin(), controls.end());
  return screen::geometryFaults(g_mainWindow, shot, all, {.windowSize = {900, 650}});
}

}  // namespace mainfixture

using namespace mainfixture;
