// nethost commands of the DHCP ranges and the DHCP server search:
//
//   search [<bind list>]    getDHCPList: "result <code>", then "server <line>"
//                           for every line of the text
//   searchw [<bind list>]   the same through getDHCPListW
//   ranges <data root>      the range set as the configurator builds it (a
//                           mode-3 list over the system tables): "configured",
//                           "working" and "interface" lines
//
// The bind list argument is UTF-16 as given; for "search" it is narrowed to
// its low bytes here, for "searchw" by the export itself.  A search
// broadcasts: run it only inside a network namespace.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "dhcpSearch.h"
#include "vkc/tests/hosts/net_host.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "vkc/tests/support/root_registry.h"
#include "common/text.h"
#include "velkorDirs.h"

namespace {

// The result and each CR LF-separated line of the text.
void printResult(int result, const std::string& text) {
  hostPrint("result %d", result);
  if (result != 1) return;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    hostPrint("server %s", text.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

int searchCommand(int argc, wchar_t** argv) {
  const std::string bindList = argc > 1 ? narrowBindList(reinterpret_cast<const unsigned short*>(argv[1])) : "";
  char out[kDhcpResultSize] = {};
  const int result = getDHCPList(out, bindList.c_str());
  printResult(result, out);
  return 0;
}

int searchWideCommand(int argc, wchar_t** argv) {
  const unsigned short none[1] = {0};
  const unsigned short* bindList = argc > 1 ? reinterpret_cast<const unsigned short*>(argv[1]) : none;
  unsigned short out[kDhcpResultSize] = {};
  const int result = getDHCPListW(out, bindList);
  printResult(result, wstringToUtf8(wideString(out)));
  return 0;
}

std::string rangeText(const ipRangePair& r) {
  std::string text = ipToText(r.first);
  if (r.last != r.first) text += std::string("-") + ipToText(r.last);
  return text;
}

int rangesCommand(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  argumentRegistry registry(absoluteFolder(argv[1]));
  if (!g_velkorDirs.init(registry)) {
    hostPrint("error the data root is not usable");
    return 2;
  }
  sysiprange ranges(new sysiplist("", 3));
  for (const ipRangePair& r : ranges.configuredRanges()) hostPrint("configured %s", rangeText(r).c_str());
  for (const ipRangePair& r : ranges.workingRanges()) hostPrint("working %s", rangeText(r).c_str());
  sysiplist* list = ranges.interfaces();
  for (int i = 0; list && i < list->count(); ++i) {
    sysipinterface* record = nullptr;
    if (!list->record(i, &record)) continue;
    char mask[16], mac[18];
    iptoa(record->mask, mask);
    macToText(record->mac, ':', false, mac);
    hostPrint("interface %s/%s %s", ipToText(record->address), mask, mac);
  }
  return 0;
}

const hostCommand kSearch(L"search", L"[<bind list>]", &searchCommand);
const hostCommand kSearchWide(L"searchw", L"[<bind list>]", &searchWideCommand);
const hostCommand kRanges(L"ranges", L"<data root>", &rangesCommand);

}  // namespace
