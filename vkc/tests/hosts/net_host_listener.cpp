// nethost commands of the service-log listener.
//
//   listen [<seconds>] [<address>]
//
// Starts the listener on port 779 of the address (every address unless
// given) for a message-only window, signals the services' mailslots, prints
// "listening" and then every message the listener sends, until the seconds
// have passed (until it is ended, without them):
//
//   record kind <k> source <s> peer <address> length <n> text <text>
//   seen <MAC>
//   died
//   box <text>          (a fatal box; the host then ends with its code)
//
// Bytes of a text outside 0x20..0x7E and the backslash are printed as \xHH,
// so every message stays one line.
#include <winsock2.h>
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "errorBox.h"
#include "vkc/links/logListener.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/tests/hosts/net_host.h"
#include "vkc/tests/hosts/net_host_listen.h"
#include "vkc/tests/support/test_text.h"
#include "common/text.h"
#include "vkc/links/vkcMessages.h"

namespace {

int showBox(HWND, const char* text, const char*, UINT) {
  hostPrint("box %s", text);
  return IDOK;
}

LRESULT onMessage(UINT message, WPARAM, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_LOG_RECORD: {
      auto* record = reinterpret_cast<serviceLogRecordMessage*>(lParam);
      if (!record) break;
      // The text runs to the block's end; the block is n + 7 bytes.
      const size_t size = _msize(record);
      const size_t length = size >= static_cast<size_t>(kServiceLogMessageOverhead) ? size - kServiceLogMessageOverhead : 0;
      hostPrint("record kind %u source %u peer %s length %u text %s", record->kind, record->source,
                ipToText(record->address), static_cast<unsigned>(length), printable(record->text, length).c_str());
      std::free(record);
      return 1;
    }
    case WM_TERMINAL_SEEN: {
      auto* mac = reinterpret_cast<unsigned char*>(lParam);
      if (!mac) break;
      char text[18];
      macToText(mac, ':', false, text);
      hostPrint("seen %s", text);
      std::free(mac);
      return 1;
    }
    case WM_LISTENER_DIED:
      hostPrint("died");
      return 1;
    default:
      break;
  }
  handled = false;
  return 0;
}

int listenCommand(int argc, wchar_t** argv) {
  const long seconds = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 0;
  unsigned address = INADDR_ANY;
  if (!listenAddressArgument(argc, argv, 2, &address)) return 2;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    hostPrint("WSAStartup failed");
    return 1;
  }
  g_messageBoxA = showBox;
  messageWindow window(onMessage);
  return listenAndPump(window, address, seconds);
}

const hostCommand kListen(L"listen", L"[<seconds>] [<address>]", &listenCommand);

}  // namespace
