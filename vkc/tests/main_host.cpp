// mainhost.exe: the configurator's real main window run from a console, for
// the tests that drive it across a network of namespaces.  It starts as
// vkc.exe does once the single-instance question is settled (install and
// data roots from the command line instead of the registry), then runs a
// script, one command per argument or per line of a file:
//
//   mainhost <install root> <data root> [--size WxH] [--columns mhin]
//            (command | -f <script file>)...
//
//   wait <ms>                      pumps messages for ms
//   select <mac>                   clicks the terminal's row
//   click <selector>               clicks the first element selector matches
//   type <selector> <text>         types text into it
//   key <vk> <alt>                 a key press on the window
//   rows                           "row <mac> host=<cell> ip=<cell> version=<record's>"
//   records                        "record <mac> host=<> ip=<> version=<> hidden=<0|1>" per listed record
//   text <selector>                "text <element's text>"
//   log                            "log <line>" for each line of the shown log
//   shot <file.png>                the window's client area as a 24-bit PNG
//   until-row <mac> <ms>           waits for the row: "row-found" / "row-missing"
//   until-text <ms> <selector> <text>  waits until the element's text holds text
//   until-cell <ms> <mac> <host|ip|note> <text>  waits until the row's cell reads text
//   until-log <ms> <text>          waits until a line of the shown log holds text
//   answer <IDOK|IDYES|IDNO|IDCANCEL>...  the answers of the next boxes
//   echo <text>                    prints text (a marker for the driver)
//   close                          the user's close; waits for the window's end
//
// Output, UTF-8, one fact per line, flushed: "ready" once the window stands,
// every box as "box [caption] text", every terminal the window hears of as
// "seen <mac>", each command's facts, "error <text>"
// for a command that failed, then "end".  The exit code is 1 when a command
// failed, 2 for bad arguments, 3 when the window could not be made.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dhcpOptions.h"
#include "errorBox.h"
#include "htmlayout.hpp"
#include "ignoredMacs.h"
#include "logDispatch.h"
#include "logListener.h"
#include "logView.h"
#include "mainWindow.h"
#include "optionSets.h"
#include "root_registry.h"
#include "screen_capture.h"
#include "sessionTerminal.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "terminalList.h"
#include "terminalStore.h"
#include "text.h"
#include "velkorDirs.h"
#include "versionSpecs.h"
#include "vkcMessages.h"

namespace {

// ---- Output ------------------------------------------------------------------------

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string fromCodePage(const char* text, UINT codePage) {
  const int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return {};
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), m, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::string utf8(const wchar_t* text) {
  const int m = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return {};
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), m, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::wstring wideFromUtf8(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.pop_back();
  return out;
}

// ---- Boxes ---------------------------------------------------------------------------

std::deque<int> g_answers;

// Without an answer given, a box gets the answer that changes nothing.
int quietAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
      return IDNO;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

int scriptedBox(HWND, const char* text, const char* caption, UINT type) {
  say("box [" + fromCodePage(caption ? caption : "", 1251) + "] " + fromCodePage(text ? text : "", 1251));
  if (g_answers.empty()) return quietAnswer(type);
  const int answer = g_answers.front();
  g_answers.pop_front();
  return answer;
}

void listenerExit(int code) {
  say("listener-exit " + std::to_string(code));
  ExitProcess(static_cast<UINT>(code));
}

// ---- The window ----------------------------------------------------------------------

void pumpOnce() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (g_mainWindow) HTMLayoutTestPump(g_mainWindow);
}

// Pumps until done() or ms have passed; done()'s last answer.
template <typename F>
bool pumpUntil(int ms, F done) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(ms, 0));
  for (;;) {
    pumpOnce();
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void pumpFor(int ms) {
  pumpUntil(ms, [] { return false; });
}

HELEMENT findElement(const std::string& selector) {
  HELEMENT he = nullptr;
  if (!g_mainWindow || HTMLayoutTestFind(g_mainWindow, selector.c_str(), &he) != HLDOM_OK) return nullptr;
  return he;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string rowSelector(const std::string& mac) { return "table#terminals_list tr[tlgID=\"" + upper(mac) + "\"]"; }

std::string recordMac(const terminalRecord* r) {
  char text[18];
  macToText(r->info.mac, ':', false, text);
  return text;
}

std::string recordVersion(const std::string& mac) {
  for (const terminalRecord* r : terminalList)
    if (r && recordMac(r) == mac) return r->info.version;
  return "";
}

std::string cellText(const htmlayout::dom::element& row, const char* selector) {
  const htmlayout::dom::element cell = row.find_first(selector);
  return cell ? cell.text() : "-";
}

void printRows() {
  const htmlayout::dom::element table = mainElement("table#terminals_list");
  if (!table) return say("error no terminals list");
  for (const htmlayout::dom::element& row : table.find_all("tr")) {
    if (!row.has_attribute("tlgID")) continue;
    const std::string mac = row.attribute("tlgID");
    say("row " + mac + " host=" + cellText(row, "td#host") + " ip=" + cellText(row, "td#ip") +
        " version=" + recordVersion(mac));
  }
}

std::string lineUtf8(const logBuffer::line& line) {
  std::wstring wide(line.begin(), line.end());
  return utf8(wide.c_str());
}

bool logHolds(const std::string& text) {
  const logBuffer* buffer = currentLogBuffer();
  if (!buffer) return false;
  for (int i = 0; i < buffer->count(); ++i)
    if (lineUtf8(buffer->at(i)).find(text) != std::string::npos) return true;
  return false;
}

// Every terminal the window hears of ("seen <mac>"), before the window
// takes it.
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK tracingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TERMINAL_SEEN && lParam) {
    char text[18];
    macToText(reinterpret_cast<const unsigned char*>(lParam), ':', false, text);
    say(std::string("seen ") + text);
  }
  return CallWindowProcW(g_windowProc, window, message, wParam, lParam);
}

// ---- Screenshots ------------------------------------------------------------------------

// The client area as the screen shows it, the log view's child window
// included (it draws into its top-level window's surface).
bool screenshot(const std::wstring& path) {
  if (!g_mainWindow) return false;
  RedrawWindow(g_mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  pumpFor(100);
  return screen::writePng(screen::capture(g_mainWindow), path);
}

// ---- The script ---------------------------------------------------------------------------

bool g_failed = false;

void fail(const std::string& why) {
  g_failed = true;
  say("error " + why);
}

// The first word of rest, taken off it.
std::string word(std::string& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string::npos) {
    rest.clear();
    return "";
  }
  const size_t end = rest.find(' ', start);
  std::string w = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  rest = end == std::string::npos ? "" : rest.substr(end + 1);
  return w;
}

bool number(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 0);
  return end && *end == 0;
}

int answerNamed(const std::string& name) {
  static const struct {
    const char* name;
    int id;
  } kIds[] = {{"IDOK", IDOK}, {"IDYES", IDYES}, {"IDNO", IDNO}, {"IDCANCEL", IDCANCEL}};
  for (const auto& k : kIds)
    if (upper(name) == k.name) return k.id;
  long id = 0;
  return number(name, id) ? static_cast<int>(id) : 0;
}

void clickElement(HELEMENT he) {
  HTMLayoutTestClick(he);
  pumpFor(50);
}

// Runs one line of the script; false ends the script (close).
bool runCommand(const std::string& line) {
  std::string rest = line;
  const std::string command = word(rest);
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  long n = 0, m = 0;
  if (command.empty() || command[0] == '#') return true;
  if (command == "wait") {
    if (!number(word(rest), n)) fail("wait <ms>");
    else pumpFor(static_cast<int>(n));
  } else if (command == "echo") {
    say(rest);
  } else if (command == "select") {
    const std::string mac = word(rest);
    HELEMENT row = findElement(rowSelector(mac));
    if (!row) return fail("no row " + mac), true;
    clickElement(row);
    say("selected " + upper(mac));
  } else if (command == "click") {
    HELEMENT he = findElement(rest);
    if (!he) return fail("no element " + rest), true;
    clickElement(he);
    say("clicked " + rest);
  } else if (command == "type") {
    const std::string selector = word(rest);
    HELEMENT he = findElement(selector);
    if (!he) return fail("no element " + selector), true;
    HTMLayoutTestType(he, rest.c_str());
    pumpFor(50);
    say("typed " + selector);
  } else if (command == "key") {
    const std::string vk = word(rest), alt = word(rest);
    if (!number(vk, n) || (!alt.empty() && !number(alt, m))) return fail("key <vk> <alt>"), true;
    HTMLayoutTestKey(g_mainWindow, static_cast<uint32_t>(n), static_cast<uint32_t>(m));
    pumpFor(50);
    say("key " + vk);
  } else if (command == "rows") {
    printRows();
  } else if (command == "records") {
    for (const terminalRecord* r : terminalList)
      if (r) {
        const std::string ip = ipToText(r->info.ip);
        say("record " + recordMac(r) + " host=" + fromCodePage(r->info.host, CP_ACP) + " ip=" + ip +
            " version=" + r->info.version + " hidden=" + (r->hidden ? "1" : "0"));
      }
  } else if (command == "text") {
    const htmlayout::dom::element e = mainElement(rest.c_str());
    if (!e) return fail("no element " + rest), true;
    say("text " + e.text());
  } else if (command == "log") {
    const logBuffer* buffer = currentLogBuffer();
    if (!buffer) return say("log-none"), true;
    for (int i = 0; i < buffer->count(); ++i) say("log " + lineUtf8(buffer->at(i)));
  } else if (command == "shot") {
    if (rest.empty()) return fail("shot <file.png>"), true;
    if (screenshot(wideFromUtf8(rest))) say("shot " + rest);
    else fail("shot " + rest);
  } else if (command == "until-row") {
    const std::string mac = word(rest);
    if (!number(word(rest), n)) return fail("until-row <mac> <ms>"), true;
    if (pumpUntil(static_cast<int>(n), [&] { return findElement(rowSelector(mac)) != nullptr; }))
      say("row-found " + upper(mac));
    else
      fail("row-missing " + upper(mac));
  } else if (command == "until-text") {
    if (!number(word(rest), n)) return fail("until-text <ms> <selector> <text>"), true;
    const std::string selector = word(rest);
    if (pumpUntil(static_cast<int>(n), [&] {
          const htmlayout::dom::element e = mainElement(selector.c_str());
          return e && e.text().find(rest) != std::string::npos;
        }))
      say("text-found " + rest);
    else
      fail("text-missing " + selector + " " + rest);
  } else if (command == "until-cell") {
    const std::string wait = word(rest), mac = word(rest), column = word(rest);
    if (!number(wait, n) || column.empty()) return fail("until-cell <ms> <mac> <host|ip|note> <text>"), true;
    const std::string cell = rowSelector(mac) + " td#" + column;
    if (pumpUntil(static_cast<int>(n), [&] {
          const htmlayout::dom::element e = mainElement(cell.c_str());
          return e && e.text() == rest;
        }))
      say("cell-found " + upper(mac) + " " + column + "=" + rest);
    else
      fail("cell-missing " + upper(mac) + " " + column + "=" + rest);
  } else if (command == "until-log") {
    if (!number(word(rest), n)) return fail("until-log <ms> <text>"), true;
    if (pumpUntil(static_cast<int>(n), [&] { return logHolds(rest); })) say("log-found " + rest);
    else fail("log-missing " + rest);
  } else if (command == "answer") {
    for (std::string a = word(rest); !a.empty(); a = word(rest)) {
      const int id = answerNamed(a);
      if (!id) return fail("answer " + a), true;
      g_answers.push_back(id);
    }
  } else if (command == "close") {
    HWND window = g_mainWindow;
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (pumpUntil(30000, [&] { return !IsWindow(window); })) say("closed");
    else fail("still open");
    return false;
  } else {
    fail("unknown command " + command);
  }
  return true;
}

int usage(const std::string& why) {
  say("error " + why);
  say("usage: mainhost <install root> <data root> [--size WxH] [--columns mhin] (command | -f <file>)...");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return usage("two roots are needed");
  int width = 960, height = 680;
  std::string columns = "mhi";
  std::vector<std::string> script;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = utf8(argv[i]);
    if ((arg == "--size" || arg == "--columns" || arg == "-f") && i + 1 >= argc) return usage(arg + " needs a value");
    if (arg == "--size") {
      if (std::swscanf(argv[++i], L"%dx%d", &width, &height) != 2 || width < 100 || height < 100)
        return usage("--size WxH");
    } else if (arg == "--columns") {
      columns = utf8(argv[++i]);
    } else if (arg == "-f") {
      std::ifstream in(argv[++i], std::ios::binary);
      if (!in) return usage("no script file " + utf8(argv[i]));
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        script.push_back(line);
      }
    } else {
      script.push_back(arg);
    }
  }

  g_instance = GetModuleHandleW(nullptr);
  g_messageBoxA = scriptedBox;
  g_serviceLogExit = listenerExit;
  g_sysiplist = new sysiplist("", 0);
  argumentRegistry registry(absoluteFolder(argv[1]), absoluteFolder(argv[2]));
  if (!g_velkorDirs.init(registry)) {
    say("error the roots are not usable");
    return 3;
  }
  WSADATA wsa;
  WSAStartup(0x0102, &wsa);
  if (!readWindowPlacement(g_placement)) return 3;
  showMAC = columns.find('m') != std::string::npos;
  showHost = columns.find('h') != std::string::npos;
  showIP = columns.find('i') != std::string::npos;
  showNote = columns.find('n') != std::string::npos;

  loadServerSettings();
  loadTerminals();
  pollSessionTerminal(nullptr);

  if (!LoggingRegisterClass() || !MyRegisterClass() || !InitInstance(SW_SHOW, 0, 0, width, height)) {
    say("error the window could not be made");
    return 3;
  }
  g_windowProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(g_mainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&tracingProc)));
  pumpFor(200);
  say("ready");
  for (const std::string& line : script)
    if (!runCommand(line)) break;
  if (g_mainWindow && IsWindow(g_mainWindow)) DestroyWindow(g_mainWindow);
  pumpFor(50);
  say("end");
  return g_failed ? 1 : 0;
}
