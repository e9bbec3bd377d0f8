// The DHCP server search tool: which DHCP servers answer on the networks of
// the server's interfaces, so that a second server beside the system's DHCP
// service is found before the two hand out addresses against each other.
#include <windows.h>

#include "dhcpSearch.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/tools/toolNetTools.h"

using htmlayout::dom::element;

dhcpServerSearchFn g_dhcpServerSearch = getDHCPList;

std::u16string textToValue(const char* text) {
  if (!text || !*text) return {};
  const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::u16string value(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(value.data()), n);
  value.resize(static_cast<size_t>(n - 1));
  return value;
}

std::string buildDhcpSearchPage() {
  std::string html = "<div .utility_header>" + pageText("Поиск DHCP-серверов в сети") + "</div>";
  html += "<div .utility_contents>";
  html += "<div .div_h><button id=\"startSearch\" class=\"command border\">" + pageText("Начать поиск") +
          "</button></div>";
  html += "<p id=\"result\"></p>";
  html += "<textarea id=\"text_result\" rows=\"5\" cols=\"40\" readonly></textarea>";
  return html + "</div>";
}

bool searchDhcpServers() {
  const element result = mainElement("p#result");
  const element list = mainElement("textarea#text_result");
  if (!result || !list) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  const HCURSOR previous = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  // The search listens for its whole window on this thread: the page does
  // not repaint meanwhile, the wait cursor says why.
  char found[kDhcpResultSize] = {};
  if (g_dhcpServerSearch(found, "") == 1) {
    result.set_text("Найдены DHCP-сервера: ");
    list.set_value(textToValue(found));
  } else {
    result.set_text("В сети не обнаружены DHCP-сервера.");
  }
  result.update();
  list.update();
  SetCursor(previous);
  return true;
}
