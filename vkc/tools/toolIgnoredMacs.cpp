// The ignored MACs tool: the list of MACs the DHCP service does not answer.
// Every change on the page goes straight into the configurator's list; only
// the save writes the file (and restarts the service so that it reads it).
#include <windows.h>

#include <cstring>

#include "errorBox.h"
#include "vkc/dhcp/ignoredMacs.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "common/text.h"
#include "vkc/tools/toolMacsVersions.h"
#include "vkc/tools/toolServices.h"

using htmlayout::dom::element;

namespace {

// Six hexadecimal pairs with colons, else with dots; the three no-MAC values
// count as no MAC.
bool parseMAC(const std::u16string& text, unsigned char (&mac)[6]) {
  const unsigned short* units = reinterpret_cast<const unsigned short*>(text.c_str());
  MAC parsed;
  if (!parsed.load(units, ':') && !parsed.load(units, '.')) return false;
  if (!validMAC(parsed.b)) return false;
  std::memcpy(mac, parsed.b, 6);
  return true;
}

void noMACChosenBox() { russianMessageBox(g_mainWindow, L"Не выбран MAC в списке", L"Внимание", MB_OK); }
void wrongMACBox() {
  russianMessageBox(g_mainWindow, L"Проверьте правильность указанного MAC-адреса.", L"Ошибка", MB_OK);
}

element currentOption(const element& list) {
  for (const element& o : list.find_all("option"))
    if (o.get_state(STATE_CURRENT)) return o;
  return {};
}

// The MAC of the list's current option; false, the user or the internal
// error report told, when the list is missing, none is current or it is
// not a MAC.
bool chosenMAC(const element& list, unsigned char (&mac)[6]) {
  if (!list) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  const element option = currentOption(list);
  if (!option) {
    noMACChosenBox();
    return false;
  }
  if (!parseMAC(htmlayout::utf16(option.text()), mac)) {
    wrongMACBox();
    return false;
  }
  return true;
}

}  // namespace

std::string buildIgnoredMacOptions(const unsigned char* selected) {
  std::string html;
  for (int i = 0; i < g_dhcpIgnoreMACs.count(); ++i) {
    const unsigned char* mac = g_dhcpIgnoreMACs.at(i);
    if (!mac || !validMAC(mac) || isPseudoTerminal(mac)) continue;
    char text[32];
    terminalDisplayNameA(mac, text);
    html += "<option";
    if (selected && std::memcmp(selected, mac, 6) == 0) html += " selected ";
    html += ">" + escapeHtmlText(std::string(text)) + "</option>";
  }
  return html;
}

void refreshIgnoredList(const unsigned char* selected) {
  element list = mainElement("widget#ignoredList");
  if (!list) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  // The options are MAC texts only (pseudo terminals are left out), so the
  // 8-bit text is the same in UTF-8.
  const std::string options = buildIgnoredMacOptions(selected);
  if (options.empty())
    list.clear();
  else
    list.set_html(options);
  list.update();
  if (element chosen = list.find_first("option[selected]")) chosen.set_state(STATE_CURRENT | STATE_ACTIVE, 0);
}

std::string buildIgnoredMacsPage() {
  g_dhcpIgnoreMACs.load();
  std::string html = "<div .utility_header>" + pageText("Список игнорируемых службой DHCP MAC-адресов терминалов") +
                     "</div><div .utility_contents>";
  html += pageText("Список MAC-адресов терминалов, обращения от которых будет игнорировать служба VKDHCP:") +
          "<br><br>";
  html += "<div .div_h .ignored_row>" + pageText("Выберите из списка:") +
          "<div .ignored_cell><select id=\"ignoreSelect\" style=\"width:200px\">" +
          buildTerminalOptions(nullptr, true) +
          "</select></div><button id=\"addFromList\" class=\"command noimage\">&nbsp;&gt;&gt;&nbsp;</button></div>";
  html += pageText("или введите MAC-адрес:") +
          "<div .div_h .ignored_row><input type=\"text\" id=\"MACValue\" maxlength=\"17\" size=\"28\" "
          "filter=\"0~9a~fA~F:\" novalue=\" \" value=\"\">"
          "<button id=\"addNew\" class=\"command noimage\">&nbsp;&gt;&gt;&nbsp;</button></div><br>";
  html += "<div .div_h><button id=\"removeFromList\" class=\"command noimage\">&nbsp;&lt;&lt;&nbsp;</button></div>";
  html += "<widget type=\"select\" id=\"ignoredList\" class=\"utilities_select\" size=\"8\" style=\"height:200px\">" +
          buildIgnoredMacOptions(nullptr) + "</widget>";
  html += "<br><div .div_h><button id=\"saveIgnoreList\" class=\"command savebutton\">" +
          pageText("Сохранить список и перезапустить службу VKDHCP") +
          "</button><button id=\"restoreIgnoreList\" class=\"command cancelbutton\">" +
          pageText("Восстановить список") + "</button></div>";
  return html + "</div>";
}

void saveIgnoreList() {
  if (!g_dhcpIgnoreMACs.save()) {
    // The service would restart on the old file: the user hears of the
    // failure and nothing is restarted.
    cannotSaveFileBox(ignoreMacsPath());
    return;
  }
  restartToolServiceUnlessStopped(kDhcpServiceTool);
}

void restoreIgnoreList() {
  g_dhcpIgnoreMACs.load();
  refreshIgnoredList(nullptr);
}

void ignoreMacFromList() {
  element select = mainElement("select#ignoreSelect");
  if (select) select.set_state(STATE_FOCUS, 0);
  unsigned char mac[6];
  if (chosenMAC(select, mac) && g_dhcpIgnoreMACs.add(mac)) refreshIgnoredList(mac);
}

void ignoreTypedMac() {
  element input = mainElement("input#MACValue");
  if (!input) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  unsigned char mac[6];
  if (!parseMAC(input.get_value(), mac)) {
    wrongMACBox();
    return;
  }
  if (!g_dhcpIgnoreMACs.add(mac)) return;
  refreshIgnoredList(mac);
  input.set_value(u"");
}

void unignoreMac() {
  unsigned char mac[6];
  if (chosenMAC(mainElement("widget#ignoredList"), mac) && g_dhcpIgnoreMACs.remove(mac)) refreshIgnoredList(nullptr);
}

bool onToolKey(HL_KEY_PARAMS& params) {
  if (params.cmd != KEY_DOWN || params.keyCode != VK_RETURN || !params.target) return false;
  const element focus(params.target);
  if (focus.get_element_type() != "input" || focus.attribute("id") != "MACValue") return false;
  element button = mainElement("button#addNew");
  if (!button) {
    reportInternalError(ERROR_NOT_FOUND);
    return true;
  }
  button.send_event(BUTTON_CLICK, button);
  return true;
}
