// The bound interfaces tool: the administrator chooses the server
// interfaces the system's services listen on (the BindIP setting; none
// chosen means all of them).  The services read the setting when they
// start, so a save restarts those that run.
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "errorBox.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "misc.h"
#include "vkc/page/pageHost.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "vkc/tools/toolNetTools.h"
#include "vkc/tools/toolServices.h"
#include "vkcLog.h"

using htmlayout::dom::element;

// Shows the server's addresses as checkboxes under their adapters and stores the checked ones as a
// REG_MULTI_SZ registry value. buildInterfacesPage leaves the table empty, and fillInterfacesTable
// needs that table on the page before it can put in the rows. A save collects the checked
// addresses, packs them with buildBindIPValue and writes them through g_writeBindIP. Only after a
// successful write are the shared interface list and DHCP ranges replaced, the page rebuilt and
// the services restarted, in that order.
const char* const kBindIPKeyName = "HKEY_LOCAL_MACHINE\\Software\\Velkor";

// Opens an existing key for writing values only and does not create it, so a missing key comes
// back as an error code.
long writeBindIPSetting(const std::string& value) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // The size comes from the string, not from a search for a NUL, because the value has NULs inside
  // it. The terminators must already be there, as buildBindIPValue leaves them.
  rc = RegSetValueExA(key, "BindIP", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                      static_cast<DWORD>(value.size()));
  const LONG closed = RegCloseKey(key);
  // The write's error comes first; a close error is reported only when the write itself succeeded.
  return rc != ERROR_SUCCESS ? rc : closed;
}

bindIPWriterFn g_writeBindIP = writeBindIPSetting;

bool buildBindIPValue(const std::vector<std::string>& addresses, std::string& value) {
  value.clear();
  for (const std::string& a : addresses) {
    value += a;
    value += '\0';
  }
  value += '\0';
  // The readers take at most kBindListBytes bytes and treat anything longer
  // as no setting at all, which would open every interface.
  return value.size() <= static_cast<size_t>(kBindListBytes);
}

namespace {

std::string dotted(unsigned address) {
  char text[16];
  iptoa(address, text);
  return text;
}

// The services that read BindIP at their start, in the order they restart.
void restartBoundServices() {
  for (int tool : {3, 4, 5}) restartToolServiceUnlessStopped(tool);
}

}  // namespace

std::string buildInterfacesPage() {
  // No bound address means all interfaces: the list's radio button is then off, and the table and
  // its two selection buttons start disabled.
  const bool all = sysiplistBindIPCount() == 0;
  const char* disabled = all ? " disabled" : "";
  std::string html = "<div .utility_header>" + pageText("Интерфейсы") + "</div>";
  html += "<div .utility_contents>";
  html += std::string("<div .div_h><button type=\"radio\" id=\"radioInterfacesAll\" name=\"radioInterfaces\" "
                      "value=\"all\"") +
          (all ? " checked" : "") + ">" + pageText("Слушать все интерфейсы") + "</button></div>";
  html += std::string("<div .div_h><button type=\"radio\" id=\"radioInterfacesList\" name=\"radioInterfaces\" "
                      "value=\"list\"") +
          (all ? "" : " checked") + ">" + pageText("Список интерфейсов") + "</button></div>";
  html += std::string("<table id=\"tableInterfacesIP\" class=\"checks_table\"") + disabled + "></table>";
  html += std::string("<div .div_h><button id=\"selectAll\" class=\"command\"") + disabled + ">" +
          pageText("Выбрать все") + "</button><button id=\"selectNone\" class=\"command\"" + disabled + ">" +
          pageText("Очистить все") + "</button></div>";
  html += "<div .div_h><button id=\"saveInterfaces\" class=\"command savebutton\">" +
          pageText(canManageServices() ? "Сохранить и перезапустить службы" : "Сохранить") +
          "</button><button id=\"restoreInterfaces\" class=\"command cancelbutton\">" + pageText("Восстановить") +
          "</button></div>";
  return html + "</div>";
}

void fillInterfacesTable() {
  element table = mainElement("table#tableInterfacesIP");
  if (!table) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  const std::shared_ptr<sysiplist> list = g_sysiplist.load();
  std::u16string rows;
  // Differs from a real adapter's name, so that the first interface gets a heading row.
  std::u16string adapter = u"Undefined adapter";
  for (int i = 0; list && i < list->count(); ++i) {
    sysipinterface* r = nullptr;
    if (!list->record(i, &r)) continue;
    const wideString description = assignDescription(r->description);
    const std::u16string name(description.begin(), description.end());
    // A heading is added only when the name changes from the interface before, so the addresses of
    // one adapter share a heading as long as they are neighbours in the list.
    if (name != adapter) {
      adapter = name;
      rows += u"<tr><td>" + escapeHtmlText(name) + u"</td></tr>";
    }
    // With nothing bound yet, the private addresses are checked as a suggestion. It takes effect
    // only if the administrator switches to the list and saves.
    const bool checked = list->bindIPCount() ? list->isBindIP(r->address) : isPrivateIP(r->address);
    const std::string address = dotted(r->address);
    rows += htmlayout::utf16("<tr><td><button type=\"checkbox\" name=\"interfaceIP\" value=\"" + address + "\"" +
                             (checked ? " checked" : "") + ">" + address + "\\" + dotted(r->mask) +
                             "</button></td></tr>\n");
  }
  table.set_html(htmlayout::utf8(rows));
  table.update();
}

void saveBindInterfaces() {
  const std::shared_ptr<sysiplist> list = g_sysiplist.load();
  std::vector<std::string> chosen;
  // With a single interface, or with the list option not chosen, chosen stays empty and the
  // setting becomes "all interfaces", whatever boxes are checked.
  if (list && list->count() > 1 && isInterfaceListChosen()) {
    if (element root = element::root_element(g_mainWindow))
      for (const element& box : root.find_all("button[name=interfaceIP]"))
        if (box.get_state(STATE_CHECKED)) chosen.push_back(unitsToBytes(box.get_attribute("value")));
  }
  std::string value;
  // A list that is too long is refused before anything is written, so the old setting stays in
  // force.
  if (!buildBindIPValue(chosen, value)) {
    russianMessageBox(g_mainWindow,
                      L"Выбрано слишком много интерфейсов: их список не помещается в настройку BindIP. "
                      L"Выберите меньше интерфейсов или \"Слушать все интерфейсы\".",
                      L"Ошибка", MB_OK);
    return;
  }
  // If this fails, the function returns with the lists, the page and the running services
  // unchanged.
  const long rc = g_writeBindIP(value);
  if (rc != ERROR_SUCCESS) {
    reportInternalError(static_cast<int>(rc));
    logPrintf("BindIP could not be written: error %ld.", rc);
    cannotSaveFileBox(htmlayout::utf16(kBindIPKeyName));
    return;
  }
  // Threads that still hold the old list and ranges keep them until they
  // are done with them.
  g_sysiplist.store(std::make_shared<sysiplist>("", 0));
  // The ranges set is built on an interface list of its own, so it has to be renewed along with
  // g_sysiplist.
  g_sysiprange.store(std::make_shared<sysiprange>(new sysiplist("", 3)));
  mainBuildPage();
  // Last, because the services must find the new setting when they start.
  restartBoundServices();
}
