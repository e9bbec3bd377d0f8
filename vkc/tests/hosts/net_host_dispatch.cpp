// nethost command of the log-record dispatch.
//
//   dispatch <data root> [<seconds>] [<address>]
//
// Loads the terminals of the data root as the configurator starts (the
// version libraries from its Bin folder), starts the service-log listener on
// port 779 of the address (every address unless given) for a message-only
// window whose handlers are the configurator's own (dispatchLogRecord,
// onTerminalSeen), prints "listening" and then, after each message, what it
// changed, until the seconds have passed (until it is ended, without them):
//
//   line <log> <text>      a line appended to a log: TFTP, DHCP, USBIP or a
//                          terminal's MAC (with ':')
//   terminal <MAC> ip <address> host <name> version <text> hidden <0|1>
//                          a terminal listed, or one whose facts changed
//   found <text>           a line written to vkc_terminal.log
//   box <text>             a box (the host goes on)
//
// Texts are UTF-8; bytes below 0x20 and the backslash are printed as \xHH.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>

#include "errorBox.h"
#include "common/files.h"
#include "vkc/links/logDispatch.h"
#include "vkc/links/logListener.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/tests/hosts/net_host.h"
#include "vkc/tests/hosts/net_host_listen.h"
#include "vkc/tests/support/root_registry.h"
#include "vkc/store/terminalStore.h"
#include "vkc/tests/support/test_text.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/store/versionSpecs.h"
#include "vkc/links/vkcMessages.h"

namespace {

std::string escaped(const std::string& text) { return printable(text, printableKeeps::utf8AndDelete); }

int showBox(HWND, const char* text, const char*, UINT) {
  hostPrint("box %s", text ? text : "");
  return IDOK;
}

// What was printed so far: the lines of each log, each terminal's facts,
// the bytes of vkc_terminal.log.
struct seenState {
  std::map<std::string, int> lines;
  std::map<std::string, std::string> facts;
  size_t foundBytes = 0;
};
seenState g_seen;

std::string macText(const unsigned char* mac) {
  char text[18];
  macToText(mac, ':', false, text);
  return text;
}

void printNewLines(const std::string& name, const logBuffer& buffer) {
  int& printed = g_seen.lines[name];
  // A buffer that dropped its oldest lines starts over.
  if (printed > buffer.count()) printed = 0;
  for (; printed < buffer.count(); ++printed)
    hostPrint("line %s %s", name.c_str(), escaped(wstringToUtf8(buffer.at(printed))).c_str());
}

std::string foundLog() {
  const wideString path = g_velkorDirs.logs() + stringToWString("vkc_terminal.log");
  HANDLE file = CreateFileW(wptr(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char block[4096];
  DWORD n = 0;
  while (ReadFile(file, block, sizeof block, &n, nullptr) && n > 0) bytes.append(block, n);
  CloseHandle(file);
  return bytes;
}

void printChanges(bool linesToo) {
  if (linesToo) {
    printNewLines("TFTP", tftpLogBuffer);
    printNewLines("DHCP", dhcpLogBuffer);
    printNewLines("USBIP", usbipLogBuffer);
  }
  for (const terminalRecord* record : terminalList) {
    const std::string mac = macText(record->info.mac);
    if (linesToo) printNewLines(mac, record->log);
    const std::string facts = std::string("ip ") + ipToText(record->info.ip) + " host " +
                              (record->info.host[0] ? record->info.host : "-") + " version " +
                              (record->info.version[0] ? record->info.version : "-") + " hidden " +
                              (record->hidden ? "1" : "0");
    std::string& known = g_seen.facts[mac];
    if (known != facts) {
      known = facts;
      if (linesToo) hostPrint("terminal %s %s", mac.c_str(), escaped(facts).c_str());
    }
  }
  const std::string found = foundLog();
  if (found.size() < g_seen.foundBytes) g_seen.foundBytes = 0;
  size_t at = g_seen.foundBytes;
  for (size_t end; (end = found.find('\n', at)) != std::string::npos; at = end + 1)
    if (linesToo) hostPrint("found %s", escaped(found.substr(at, end - at)).c_str());
  g_seen.foundBytes = at;
}

LRESULT onMessage(UINT message, WPARAM, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_LOG_RECORD:
      dispatchLogRecord(reinterpret_cast<void*>(lParam));
      printChanges(true);
      return 1;
    case WM_TERMINAL_SEEN:
      onTerminalSeen(reinterpret_cast<void*>(lParam));
      printChanges(true);
      return 1;
    case WM_LISTENER_DIED:
      hostPrint("died");
      return 1;
    default:
      handled = false;
      return 0;
  }
}

int dispatchCommand(int argc, wchar_t** argv) {
  if (argc < 2) {
    hostPrint("usage: dispatch <data root> [<seconds>] [<address>]");
    return 2;
  }
  const long seconds = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 0;
  unsigned address = INADDR_ANY;
  if (!listenAddressArgument(argc, argv, 3, &address)) return 2;
  argumentRegistry registry(absoluteFolder(argv[1]));
  if (!g_velkorDirs.init(registry)) {
    hostPrint("bad data root");
    return 2;
  }
  CreateDirectoryW(wptr(g_velkorDirs.logs()), nullptr);
  CreateDirectoryW(wptr(g_velkorDirs.terminals()), nullptr);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    hostPrint("WSAStartup failed");
    return 1;
  }
  g_messageBoxA = showBox;
  loadSpecLibraries();
  loadTerminals();
  printChanges(false);  // what was there before is not news
  hostPrint("terminals %u", static_cast<unsigned>(terminalList.size()));

  messageWindow window(onMessage);
  return listenAndPump(window, address, seconds);
}

const hostCommand kDispatch(L"dispatch", L"<data root> [<seconds>] [<address>]", &dispatchCommand);

}  // namespace
