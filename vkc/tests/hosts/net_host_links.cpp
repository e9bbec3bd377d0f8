// nethost commands of the links to a running terminal.
//
//   livelog <ip> <mac> <seconds>   the terminal's live log (ip 0: looked up
//                                  in the ARP table)
//   command <restart|shutdown|update> <ip> <mac>
//   wol <mac> <port>               Wake-on-LAN from every interface, the port
//                                  as typed into the log tab
//
// The MAC is written with ':' or '-' separators.  Printed, one per line:
//
//   record <text>       a line of the terminal's log (kind 2)
//   seen <MAC>          WM_TERMINAL_SEEN
//   ended <MAC>         WM_TERMINAL_LOG_ENDED
//   timeout             the seconds passed with the link still running
//   box <text>          a box of the commands (in UTF-8)
//   result confirmed|failed
//   port <n>            the terminal's WOL port after the command (0: default)
//   sent <n>            the magic packets sent whole
//   folders none        the data folders are not set (no folder files)
//
// Bytes of a text outside 0x20..0x7E and the backslash are printed as \xHH,
// except UTF-8 sequences, which stay as they are, so every line is one line.
#include <winsock2.h>
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "errorBox.h"
#include "vkc/tests/support/message_window.h"
#include "misc.h"
#include "vkc/tests/hosts/net_host.h"
#include "vkc/store/pageHooks.h"
#include "sysiplist.h"
#include "vkc/links/terminalCommands.h"
#include "vkc/store/terminalList.h"
#include "vkc/links/terminalLog.h"
#include "vkc/tests/support/test_text.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/links/vkcMessages.h"

namespace {

std::string macText(const unsigned char* mac) {
  char text[18];
  macToText(mac, ':', false, text);
  return text;
}

// Sockets, and the folders: under the data root argv[index] when there is
// one (what the command writes stays there), else the registry's.
bool started(int argc = 0, wchar_t** argv = nullptr, int index = 0) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    hostPrint("WSAStartup failed");
    return false;
  }
  if (!initFolders(argc, argv, index)) hostPrint("folders none");
  return true;
}

std::string narrow(const wchar_t* text) { return wstringToString(wideString(text, text + std::wcslen(text))); }

bool readMAC(const wchar_t* text, unsigned char (&mac)[6]) {
  const std::string t = narrow(text);
  MAC m{};
  if (t.size() != 17 || !m.load(t.c_str(), t[2], true)) {
    hostPrint("error bad MAC %s", t.c_str());
    return false;
  }
  std::memcpy(mac, m.b, 6);
  return true;
}

bool readIP(const wchar_t* text, unsigned* address) {
  const std::string t = narrow(text);
  if (t == "0") {
    *address = 0;
    return true;
  }
  if (!ip(t.c_str(), address)) {
    hostPrint("error bad address %s", t.c_str());
    return false;
  }
  return true;
}

// The one terminal of the host, current.
terminalRecord* makeCurrent(unsigned address, const unsigned char* mac) {
  auto* record = new terminalRecord(address, mac, "");
  insertTerminal(record);
  g_currentTerminal = record;
  return record;
}

bool g_ended = false;

LRESULT onMessage(UINT message, WPARAM, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_LOG_RECORD: {
      auto* record = reinterpret_cast<terminalLogRecordMessage*>(lParam);
      if (record->kind == kTerminalLogRecordKind)
        hostPrint("record %s", printable(record->text, std::strlen(record->text), printableKeeps::utf8).c_str());
      std::free(record);
      return 1;
    }
    case WM_TERMINAL_SEEN: {
      auto* mac = reinterpret_cast<unsigned char*>(lParam);
      hostPrint("seen %s", macText(mac).c_str());
      std::free(mac);
      return 1;
    }
    case WM_TERMINAL_LOG_ENDED:
      hostPrint("ended %s", macText(reinterpret_cast<unsigned char*>(lParam)).c_str());
      g_ended = true;
      onTerminalLogEnded(reinterpret_cast<void*>(lParam));
      return 1;
  }
  handled = false;
  return 0;
}

int showBox(HWND, const char* text, const char*, UINT) {
  const int n = MultiByteToWideChar(1251, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(1251, 0, text, -1, wide.data(), n);
  hostPrint("box %s", wstringToUtf8(wideString(wide.begin(), wide.end() - 1)).c_str());
  return IDOK;
}

int liveLogCommand(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  unsigned address = 0;
  unsigned char mac[6];
  if (!readIP(argv[1], &address) || !readMAC(argv[2], mac)) return 2;
  const int seconds = std::wcstol(argv[3], nullptr, 10);
  if (!started()) return 1;
  makeCurrent(address, mac);
  messageWindow window(&onMessage);
  startTerminalLog(window.handle());
  if (!g_currentTerminal->log.running()) {
    hostPrint("error the link did not start");
    return 1;
  }
  if (!window.pumpUntil([] { return g_ended; }, static_cast<DWORD>(seconds > 0 ? seconds : 0) * 1000)) {
    hostPrint("timeout");
    std::fflush(stdout);
    // The link thread may still be waiting on its socket.
    ExitProcess(0);
  }
  return 0;
}

int commandCommand(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  int number = -1;
  for (int i = 0; i < 3; ++i)
    if (narrow(argv[1]) == terminalCommandWord(i)) number = i;
  unsigned address = 0;
  unsigned char mac[6];
  if (number < 0) {
    hostPrint("error bad command");
    return 2;
  }
  if (!readIP(argv[2], &address) || !readMAC(argv[3], mac)) return 2;
  if (!started()) return 1;
  g_messageBoxA = &showBox;
  makeCurrent(address, mac);
  messageWindow window(&onMessage);
  const bool confirmed = sendTerminalCommand(window.handle(), number, address);
  hostPrint("result %s", confirmed ? "confirmed" : "failed");
  return 0;
}

int wolCommand(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  unsigned char mac[6];
  if (!readMAC(argv[1], mac)) return 2;
  const std::string typed = narrow(argv[2]);
  if (!started(argc, argv, 3)) return 1;
  terminalRecord* record = makeCurrent(0, mac);
  g_pageHooks.elementText = [typed](const char* selector, std::string& text) {
    if (std::strcmp(selector, "input#WOL_port") != 0) return false;
    text = typed;
    return true;
  };
  g_sysiplist = new sysiplist(nullptr, 0);
  for (int i = 0; i < g_sysiplist->count(); ++i) hostPrint("interface %s", ipToText(g_sysiplist->ip(i)));
  const int sent = sendWakeOnLan();
  hostPrint("port %u", static_cast<unsigned>(record->wolPort));
  hostPrint("sent %d", sent);
  return 0;
}

const hostCommand kLiveLog(L"livelog", L"<ip|0> <mac> <seconds>", &liveLogCommand);
const hostCommand kCommand(L"command", L"<restart|shutdown|update> <ip> <mac>", &commandCommand);
const hostCommand kWOL(L"wol", L"<mac> <port> [data root]", &wolCommand);

}  // namespace
