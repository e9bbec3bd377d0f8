// mainhost.exe: the configurator's real main window run from a console, for
// the tests that drive it across a network of namespaces.  It starts as
// vkc.exe does once the single-instance question is settled (install and
// data roots from the command line instead of the registry), then runs a
// script, one command per argument or per line of a file:
//
//   mainhost <install root> <data root> [--size WxH] [--columns mhin]
//            (command | -f <script file>)...
//
// The commands are the lab driver's (labDriver.h): wait, select, click,
// type, clear, key, find, text, value, attr, dump, rows, records, log, shot,
// until-row, until-text, until-cell, until-log, answer, boxes, echo, close.
// A box with no answer given gets the answer that changes nothing (No,
// Cancel).  A script cannot reach into a modal dialog: the click that opens
// one returns when it closes.
//
// Output, UTF-8, one fact per line, flushed: "ready" once the window stands,
// every box as "box [caption] text", every terminal the window hears of as
// "seen <mac>", each command's facts, "error <text>"
// for a command that failed, then "end".  The exit code is 1 when a command
// failed, 2 for bad arguments, 3 when the window could not be made.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "vkc/lab/labDriver.h"
#include "vkc/links/discovery.h"
#include "vkc/links/logListener.h"
#include "vkc/page/logView.h"
#include "vkc/window/mainWindow.h"
#include "vkc/tests/support/root_registry.h"
#include "vkc/links/sessionTerminal.h"
#include "sysiplist.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/links/vkcMessages.h"

namespace {

using labdriver::utf8;

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void listenerExit(int code) {
  say("listener-exit " + std::to_string(code));
  ExitProcess(static_cast<UINT>(code));
}

// Every terminal the window hears of ("seen <mac>"), before the window
// takes it.
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK tracingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TERMINAL_SEEN) {
    for (const terminalMAC& mac : terminalsSeenIn(wParam, lParam)) {
      char text[18];
      macToText(mac.data(), ':', false, text);
      say(std::string("seen ") + text);
    }
  }
  return CallWindowProcW(g_windowProc, window, message, wParam, lParam);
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
  labdriver::settings how;
  how.sayBoxesAtOnce = true;
  how.quietAnswers = true;
  how.fallback = say;
  labdriver::install(how);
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
  labdriver::pumpFor(200);
  say("ready");
  const labdriver::sink out = say;
  for (const std::string& line : script)
    if (!labdriver::run(line, out)) break;
  if (g_mainWindow && IsWindow(g_mainWindow)) DestroyWindow(g_mainWindow);
  labdriver::pumpFor(50);
  say("end");
  return labdriver::anyFailed() ? 1 : 0;
}
