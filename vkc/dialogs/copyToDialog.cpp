// The copy dialog: the current terminal's configuration copied onto another
// terminal chosen from the list, whose folder is then saved.
#include "vkc/dialogs/dialogFrame.h"
#include "errorBox.h"
#include "vkc/dialogs/dialogs.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"

namespace {

// Builds a table of the other terminals, lets the user pick one, and overwrites that record's
// configuration in memory before saving it. The dialog callbacks capture nothing, so they share
// the file-level state: pageBody leaves a preferred row in s_target, selectFirstRow consumes it,
// and copyConfigToSelected raises s_copied. copyToDialog must reset both before the window is
// created, because they keep their values between runs. The result is true when a copy was saved,
// and by then g_currentTerminal already points at the receiving terminal.
dialogModule s_copy{L"VKIP", "copyToDialog.cpp"};
bool s_copied = false;
terminalRecord* s_target = nullptr;

std::string displayName(const terminalRecord* r) {
  char name[32];
  terminalDisplayNameA(r->info.mac, name);
  return name;
}

bool hasConfiguration(const terminalRecord* r) { return !r->config.isEmpty(); }

std::string pageBody() {
  const terminalRecord* current = g_currentTerminal;
  std::string body = "<p>" + pageText("Выберите терминал, в который будет скопирован конфигурационный файл терминала ") +
                     escapeHtmlText(displayName(current)) + ":</p>";
  body += "<table class=\"copytolist\" id=\"copyto_list\" cellspacing=\"0\">";
  for (terminalRecord* r : terminalList) {
    if (!r || equalMAC(r->info.mac, current->info.mac)) continue;
    const bool empty = !hasConfiguration(r);
    // The first terminal without a configuration becomes the preselected row, since copying there
    // overwrites nothing. With B configured and C and D empty, s_target ends up as C; if none is
    // empty it stays null and selectFirstRow falls back to the top row.
    if (empty && !s_target) s_target = r;
    body += "<tr tlgID=\"" + macString(r->info.mac) + "\"><td" + (empty ? " class=\"empty\" titleid=\"empty\"" : "") + ">" +
            escapeHtmlText(displayName(r)) + "</td></tr>";
  }
  body += "</table>";
  body += "<button class=\"command copybutton\" id=\"copyto_ok\">" + pageText("Копировать в терминал") +
          "</button><button class=\"command cancelbutton\" id=\"copyto_cancel\">" + pageText("Отмена") + "</button>";
  body += "<popup id=\"empty\">" + pageText("Терминал без конфигурационного файла") + "</popup>";
  return body;
}

htmlayout::dom::element listOf(HWND window) {
  htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  return root ? root.find_first("table#copyto_list") : htmlayout::dom::element();
}

void selectFirstRow(HWND window) {
  htmlayout::dom::element list = listOf(window);
  if (!list) return;
  htmlayout::dom::element row;
  if (s_target) {
    row = list.find_first(("tr[tlgID=\"" + macString(s_target->info.mac) + "\"]").c_str());
    s_target = nullptr;
  }
  if (!row) row = list.find_first("tr");
  if (row) selGridSelectRow(row);
}

// Returns true when the copy was saved, and the callers then close the window. A false result
// leaves the dialog open, so the user can pick another row after a refusal or a failed save.
bool copyConfigToSelected(HWND window) {
  htmlayout::dom::element list = listOf(window);
  htmlayout::dom::element row;
  if (!list || !selGridCurrentRow(list, row) || !row) return false;
  const std::string mac = row.attribute("tlgID");
  if (mac.empty()) return false;
  terminalRecord* target = nullptr;
  // The row carries just the MAC text, so the record is looked up again in terminalList; a MAC
  // that matches nothing leaves target null and the copy is refused.
  for (terminalRecord* r : terminalList)
    if (r && terminalHasMAC(r, mac.c_str())) {
      target = r;
      break;
    }
  if (!target || target == g_currentTerminal) return false;
  s_target = target;
  if (hasConfiguration(target)) {
    unsigned short name[32];
    terminalDisplayName(g_currentTerminal->info.mac, name);
    std::u16string question =
        htmlayout::utf16("У выбранного терминала есть непустой конфигурационный файл. Вы уверены, что хотите заменить "
                         "его конфигурационным файлом терминала ");
    // The bound of 32 stops the loop at the end of the buffer even if the name fills it and leaves
    // no terminating zero.
    for (size_t i = 0; i < 32 && name[i]; ++i) question += static_cast<char16_t>(name[i]);
    question += u"?";
    if (russianMessageBox(window, reinterpret_cast<const wchar_t*>(question.c_str()), L"Внимание", MB_OKCANCEL) != IDOK)
      return false;
  }
  // The copy counts only once it is on disk: a target whose folder could
  // not be written keeps the configuration it had.
  GUIConfigFile previous = target->config;
  target->config = g_currentTerminal->config;
  if (!saveTerminal(target)) {
    target->config = previous;
    return false;
  }
  s_copied = true;
  // Must follow the assignment above, which reads the source configuration through
  // g_currentTerminal. A failed save returns earlier and leaves the current terminal as it was.
  g_currentTerminal = target;
  return true;
}

void closeWithoutCopy(HWND window) {
  s_copied = false;
  DestroyWindow(window);
}

}  // namespace

bool copyToDialog() {
  if (terminalList.empty() || !g_currentTerminal) return false;
  // An empty source is refused before the dialog opens: copying it would wipe the target's
  // configuration.
  if (!hasConfiguration(g_currentTerminal)) {
    russianMessageBox(nullptr,
                      L"Конфигурационный файл для выбранного терминала не создан. Невозможно копировать конфигурацию в "
                      L"другой терминал.",
                      L"Внимание", MB_OK);
    return false;
  }
  s_copied = false;
  s_target = nullptr;
  dialogSetup setup;
  setup.module = &s_copy;
  setup.functionName = "copyToDialog";
  setup.title = htmlayout::utf16("Выберите терминал");
  setup.width = 300;
  setup.height = 500;
  setup.offsetX = -150;
  setup.offsetY = -250;
  setup.onCreate = [](HWND window) {
    showPage(window, "copyto", {"common-body.css", "command-button.css", "copyConfig-grid.css"}, pageBody());
    selectFirstRow(window);
  };
  setup.onClose = [](HWND window) { DestroyWindow(window); };
  setup.onEnter = [](HWND window) {
    if (copyConfigToSelected(window)) DestroyWindow(window);
  };
  setup.onEscape = closeWithoutCopy;
  setup.onEvent = [](HWND window, HL_BEHAVIOR_EVENT_PARAMS& p) {
    if (p.cmd != BUTTON_CLICK) return false;
    const std::string id = htmlayout::dom::element(p.heTarget).attribute("id");
    if (id == "copyto_ok") {
      if (copyConfigToSelected(window)) DestroyWindow(window);
    } else if (id == "copyto_cancel") {
      closeWithoutCopy(window);
    } else {
      return false;
    }
    return true;
  };
  if (!runModalDialog(setup)) return false;
  return s_copied;
}
