// The listening step that the nethost commands over the service-log
// listener share: the address argument, then the listener for a
// message-only window whose messages are pumped while the command runs.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cwchar>

#include "vkc/links/logListener.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/tests/hosts/net_host.h"
#include "common/text.h"

// argv[index] as the address to listen on, every address when it is not
// given; false (after "bad address") when it is not an IPv4 address.
inline bool listenAddressArgument(int argc, wchar_t** argv, int index, unsigned* address) {
  *address = INADDR_ANY;
  if (argc <= index) return true;
  const wideString text(reinterpret_cast<const unsigned short*>(argv[index]),
                        reinterpret_cast<const unsigned short*>(argv[index]) + std::wcslen(argv[index]));
  if (parseIPv4W(text, address)) return true;
  hostPrint("bad address");
  return false;
}

// Starts the listener for the window, prints "listening" and pumps the
// window's messages for the seconds (until the host is ended, without
// them).  The command's exit code: 1 when the listener did not start.
inline int listenAndPump(messageWindow& window, unsigned address, long seconds) {
  if (!startServiceLogListener(window.handle(), address)) return 1;
  hostPrint("listening");
  if (seconds > 0)
    window.pumpFor(static_cast<DWORD>(seconds) * 1000);
  else
    for (;;) window.pumpFor(60000);
  return 0;
}
