// The hidden terminals tool: the terminals hidden from the terminals list,
// each with a checked box; a cleared box and a save bring the terminal back.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "vkc/tools/toolServices.h"

using htmlayout::dom::element;

std::string buildHiddenTerminalRows() {
  std::string html;
  for (const terminalRecord* r : terminalList) {
    if (!r || !r->hidden || isPseudoTerminal(r->info.mac)) continue;
    const unsigned char* m = r->info.mac;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    char name[32];
    terminalDisplayNameA(m, name);
    html += std::string("<tr><td><button type=\"checkbox\" checked tlgID=\"") + mac + "\">" +
            escapeHtmlText(std::string(name)) + "</button></td></tr>";
  }
  return html;
}

std::string buildHiddenTerminalsPage() {
  std::string html = "<div .utility_header>" + pageText("Список скрытых терминалов") + "</div>";
  html += "<div .utility_contents>";
  html += pageText("Для того, чтобы вернуть терминал в общий список терминалов, уберите галку с соответствующего "
                   "МАКа и сохраните список.") +
          "<br>";
  html += "<table id=\"hidden_list\" class=\"checks_table hidden_table\">" + buildHiddenTerminalRows() + "</table>";
  html += "<div .div_h><button id=\"saveHiddenList\" class=\"command savebutton\">" +
          pageText("Сохранить список и перезапустить службу VKDHCP") +
          "</button><button id=\"restoreHiddenList\" class=\"command cancelbutton\">" +
          pageText("Восстановить список") + "</button></div>";
  return html + "</div>";
}

void saveHiddenList() {
  element table = mainElement("table#hidden_list");
  if (!table) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  int unhidden = 0;
  std::vector<element> shown;  // the rows of the terminals brought back
  for (const element& box : table.find_all("button[type=\"checkbox\"]")) {
    if (box.get_state(STATE_CHECKED) || !box.has_attribute("tlgID")) continue;
    const std::string mac = box.attribute("tlgID");
    for (terminalRecord* r : terminalList) {
      if (!r || !terminalHasMAC(r, mac.c_str())) continue;
      if (!r->setHidden(false)) {
        reportInternalError(static_cast<int>(GetLastError()));
        break;
      }
      ++unhidden;
      if (element row = box.select_parent("tr")) shown.push_back(row);
      break;
    }
  }
  if (!unhidden) return;
  // The button promises the DHCP service's restart; it follows as after the
  // ignored-MAC list's save: only for a user who may control services, and
  // only while the service is not stopped.
  restartToolServiceUnlessStopped(kDhcpServiceTool);
  // The list is what a new page would show: the rows of the terminals
  // brought back leave it, in place (a long list is not drawn again).
  for (element& row : shown) row.destroy();
}
