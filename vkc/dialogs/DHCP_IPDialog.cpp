// The change-IP dialog: the address the DHCP service reserves for the
// current terminal, checked against the other terminals and the server's
// subnets, written to the terminal's "ip" file, then the running terminal
// offered a reboot to take it.  A file that cannot be written (or removed)
// is shown as the configurator's other saves show it, and nothing else
// happens: no reboot is offered and the record keeps its address.
#include <strings.h>

#include "vkc/dialogs/dialogFrame.h"
#include "errorBox.h"
#include "vkc/dialogs/dialogs.h"
#include "vkc/page/mainState.h"
#include "misc.h"
#include "vkc/page/pageHost.h"
#include "vkc/links/terminalCommands.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"

namespace {

dialogModule s_ip{L"VKIP", "DHCP_IPDialog.cpp"};
unsigned s_newAddress = 0;
bool s_changed = false;

htmlayout::dom::element fieldOf(HWND window) {
  htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  return root ? root.find_first("input#terminal_ip") : htmlayout::dom::element();
}

void errorBox(HWND window, const wchar_t* text) { russianMessageBox(window, text, L"Ошибка", MB_OK); }

// The terminal's "ip" file could not be written or removed: shown as every
// save of the configurator shows it; the dialog stays for another try or
// Cancel.
void ipFileFailedBox(const terminalRecord* r) {
  cannotSaveFileBox(terminalFolderPathOf(r->info) + stringToWString("ip"));
}

void checkTerminalIPInput(HWND window) {
  htmlayout::dom::element field = fieldOf(window);
  if (!field) return;
  const std::string text = htmlayout::utf8(field.get_value());
  if (text.empty() || text == " ") {
    s_newAddress = 0;
  } else {
    unsigned parsed = 0;
    const char* end = nullptr;
    if (::ip(text.c_str(), &parsed, &end) && !*end) {
      field.set_attribute("class", std::string_view(""));
      s_newAddress = parsed;
    } else {
      field.set_attribute("class", std::string_view("error"));
    }
  }
  s_changed = true;
}

bool saveTerminalIP(HWND window) {
  terminalRecord* r = g_currentTerminal;
  if (!r) return false;
  if (s_newAddress == 0) {
    const unsigned oldAddress = r->info.ip;
    if (!deleteTerminalIPFile(r)) {
      // The record never differs from the file.
      r->info.ip = oldAddress;
      ipFileFailedBox(r);
      return false;
    }
    return true;
  }
  htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  if (root && root.find_first(".error")) {
    errorBox(window, L"Указан неверный IP.");
    return false;
  }
  const unsigned oldAddress = r->info.ip;
  switch (checkTerminalIP(s_newAddress)) {
    case 0:
      break;
    case 2:
      errorBox(window, L"Найден терминал с совпадающим IP.");
      return false;
    case 3:
      errorBox(window, L"Служба DHCP на этом сервере не может установить указанный IP.");
      return false;
    default:
      errorBox(window, L"Указан неверный IP.");
      return false;
  }
  // The reservation is on disk before the terminal is asked to reboot for
  // it: a terminal never restarts against an address the service will not
  // give, and the record never differs from the file.
  if (!writeTerminalIPFile(r->info)) {
    r->info.ip = oldAddress;
    ipFileFailedBox(r);
    return false;
  }
  if (russianMessageBox(window,
                        L"Если терминал запущен в данный момент, перегрузите его как можно раньше, чтобы применить "
                        L"изменения IP-адреса. \nУбедитесь, что терминал загрузился с новым IP. \n\n Перегрузить "
                        L"терминал сейчас?",
                        L"Velkor", MB_YESNO) == IDYES)
    sendTerminalCommand(g_mainWindow, 0, oldAddress);
  return true;
}

void closeUnchanged(HWND window) {
  s_changed = false;
  DestroyWindow(window);
}

}  // namespace

bool DHCP_IPDialog() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return false;
  s_newAddress = r->info.ip;
  s_changed = false;
  dialogSetup setup;
  setup.module = &s_ip;
  setup.functionName = "DHCP_IPDialog";
  setup.title = htmlayout::utf16("Изменить IP терминала");
  setup.width = 280;
  setup.height = 120;
  setup.offsetX = -125;
  setup.offsetY = -85;
  setup.onCreate = [r](HWND window) {
    const std::string body = "<br><div .div_h><b>" + pageText("IP терминала:") +
                             "</b><input type=\"text\" id=\"terminal_ip\" maxlength=15 size=15 filter=\"0~9.\" value=\"" +
                             std::string(ipToText(r->info.ip)) + "\"></div><br>" +
                             "<button class=\"command savebutton\" id=\"terminalIP_save\">" + pageText("Сохранить") +
                             "</button><button class=\"command cancelbutton\" id=\"terminalIP_cancel\">" + pageText("Отмена") +
                             "</button>";
    showPage(window, "dhcp_ip", {"common-body.css", "command-button.css", "dhcp-options-details.css"}, body);
  };
  setup.onClose = [](HWND window) { DestroyWindow(window); };
  setup.onEnter = [](HWND window) {
    if (saveTerminalIP(window)) DestroyWindow(window);
  };
  setup.onEscape = closeUnchanged;
  setup.onEvent = [](HWND window, HL_BEHAVIOR_EVENT_PARAMS& p) {
    const std::string id = htmlayout::dom::element(p.heTarget).attribute("id");
    if (p.cmd == EDIT_VALUE_CHANGED) {
      if (strcasecmp(id.c_str(), "terminal_ip") != 0) return false;
      checkTerminalIPInput(window);
      return true;
    }
    if (p.cmd != BUTTON_CLICK) return false;
    if (id == "terminalIP_save") {
      if (saveTerminalIP(window)) DestroyWindow(window);
    } else if (id == "terminalIP_cancel") {
      closeUnchanged(window);
    } else {
      return false;
    }
    return true;
  };
  if (!runModalDialog(setup)) return false;
  return s_changed;
}
