// nethost commands of terminal discovery and the DHCP service query.
//
//   discover <seconds> [<data root>] [--seen-only]
//       Builds the server interface list from the system's tables, starts
//       discovery for real (UDP 779 on every address, probes to
//       255.255.255.255 and each interface's directed broadcast) and prints
//       what happens until the seconds have passed:
//         interface <address>/<mask> probe <directed broadcast>
//         started | start failed
//         seen <MAC>
//         files <MAC> ip=<bytes> host=<bytes> version=<bytes>   ("-": no file)
//         end
//       (--seen-only: no "files" lines.)  The folder files go below the data root's Terminals folder (the
//       registry's data root without one).  It broadcasts: run it only
//       inside a network namespace.
//
//   dhcpquery <mac> [<server id> [<data root>]]
//       Asks the DHCP service (\\.\mailslot\VKDHCPLogging) once:
//         ignored                  the MAC is on the data root's ignore list
//         not running | no answer
//         answer <count>, then "address <a>" for each value before the 0
//       and, with a server id, applies the answer to a report of version
//       5.0.7 from 0.0.0.1 as discovery would:
//         view own|other|unknown address <a> version <text>
//
// Bytes of a file outside 0x20..0x7E and the backslash are printed as \xHH.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "vkc/links/dhcpServiceQuery.h"
#include "vkc/links/discovery.h"
#include "vkc/dhcp/ignoredMacs.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/tests/hosts/net_host.h"
#include "vkc/tests/support/root_registry.h"
#include "sysiplist.h"
#include "vkc/store/terminalStore.h"
#include "vkc/tests/support/test_text.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/links/vkcMessages.h"
#include "winstream.h"

namespace {

bool g_seenOnly = false;

wideString argument(const wchar_t* text) {
  return wideString(reinterpret_cast<const unsigned short*>(text),
                    reinterpret_cast<const unsigned short*>(text) + std::wcslen(text));
}

// The whole file, or "-" when it cannot be opened.
std::string fileText(const wideString& path) {
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "-";
  std::string out;
  char block[512];
  DWORD n = 0;
  while (ReadFile(h, block, sizeof block, &n, nullptr) && n > 0 && out.size() < 4096) out.append(block, n);
  CloseHandle(h);
  return printable(out);
}

LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message != WM_TERMINAL_SEEN || !lParam) {
    handled = false;
    return 0;
  }
  for (const terminalMAC& mac : terminalsSeenIn(wParam, lParam)) {
    char text[18];
    macToText(mac.data(), ':', false, text);
    hostPrint("seen %s", text);
    if (g_seenOnly) continue;
    const wideString folder = terminalFolderPath(mac.data());
    hostPrint("files %s ip=%s host=%s version=%s", text, fileText(folder + stringToWString("ip")).c_str(),
              fileText(folder + stringToWString("host")).c_str(), fileText(folder + stringToWString("version")).c_str());
  }
  std::free(reinterpret_cast<void*>(lParam));
  return 0;
}

int discoverCommand(int argc, wchar_t** argv) {
  // "--seen-only" last: no files read back per message (the burst benchmark).
  if (argc > 2 && std::wcscmp(argv[argc - 1], L"--seen-only") == 0) {
    g_seenOnly = true;
    --argc;
  }
  const long seconds = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 0;
  if (seconds <= 0) {
    hostPrint("bad seconds");
    return 2;
  }
  if (!initFolders(argc, argv, 2)) {
    hostPrint("no data root");
    return 1;
  }
  CreateDirectoryW(reinterpret_cast<const wchar_t*>(g_velkorDirs.terminals().c_str()), nullptr);
  g_dhcpIgnoreMACs.load();
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    hostPrint("WSAStartup failed");
    return 1;
  }
  g_sysiplist = new sysiplist(nullptr, 0);
  for (int i = 0; i < g_sysiplist->count(); ++i) {
    const unsigned address = g_sysiplist->ip(i), mask = sysiplistMask(i);
    std::string where = ipToText(address);
    where += "/";
    where += ipToText(mask);
    hostPrint("interface %s probe %s", where.c_str(), ipToText(win::broadcastAddress(mask, address)));
  }
  messageWindow window(onMessage);
  if (!vkcuStart(window.handle())) {
    hostPrint("start failed");
    return 1;
  }
  hostPrint("started");
  window.pumpFor(static_cast<DWORD>(seconds) * 1000);
  vkcuStop();
  hostPrint("end");
  return 0;
}

const char* viewName(dhcpServerView view) {
  switch (view) {
    case dhcpServerView::own:
      return "own";
    case dhcpServerView::unknown:
      return "unknown";
    case dhcpServerView::other:
      break;
  }
  return "other";
}

int dhcpQueryCommand(int argc, wchar_t** argv) {
  MAC mac;
  if (argc < 2 || !mac.load(argument(argv[1]).c_str(), ':')) {
    hostPrint("bad MAC");
    return 2;
  }
  unsigned serverId = 0;
  const bool withServer = argc > 2;
  if (withServer && !parseIPv4W(argument(argv[2]), &serverId)) {
    hostPrint("bad server id");
    return 2;
  }
  if (initFolders(argc, argv, 3)) g_dhcpIgnoreMACs.load();
  if (g_dhcpIgnoreMACs.contains(mac.b)) {
    hostPrint("ignored");
    return 0;
  }
  unsigned char reply[kDHCPReplyBufferSize];
  switch (askDHCPService(reply)) {
    case dhcpQuery::notRunning:
      hostPrint("not running");
      break;
    case dhcpQuery::failed:
      hostPrint("no answer");
      break;
    case dhcpQuery::answered: {
      int count = 0;
      while (count < static_cast<int>(kDHCPReplyValuesMax)) {
        unsigned value;
        std::memcpy(&value, reply + count * 4, 4);
        if (!value) break;
        ++count;
      }
      hostPrint("answer %d", count);
      for (int i = 0; i < count; ++i) {
        unsigned value;
        std::memcpy(&value, reply + i * 4, 4);
        hostPrint("address %s", ipToText(value));
      }
      break;
    }
  }
  if (withServer) {
    char version[32] = "5.0.7";
    unsigned address = htonl(1);
    const dhcpServerView view = applyDHCPServiceList(mac.b, version, serverId, &address);
    hostPrint("view %s address %s version %s", viewName(view), ipToText(address), version[0] ? version : "-");
  }
  return 0;
}

const hostCommand kDiscover(L"discover", L"<seconds> [<data root>]", &discoverCommand);
const hostCommand kDHCPQuery(L"dhcpquery", L"<mac> [<server id> [<data root>]]", &dhcpQueryCommand);

}  // namespace

// The data root from the command line, else the registry's.
bool initFolders(int argc, wchar_t** argv, int index) {
  if (argc > index) {
    argumentRegistry registry(absoluteFolder(argv[index]));
    return g_velkorDirs.init(registry);
  }
  return g_velkorDirs.init();
}

