// The DHCP options dialog: the options the DHCP service hands out to the
// current terminal, or the defaults for every terminal.  A grid of the
// option codes that resolve to something, the editor of the selected one
// below it (dhcpValueEditor.h), edits kept in a working list until Save
// writes the option files.
//
// What editDHCPOptions returns: true when option files were written while
// the dialog was open (the terminal's record, or the default list, then
// holds what was read back from them), and also when the window was closed
// through its close button with edits left unsaved after a No (those edits
// are dropped: nothing of them reached the record or the files).  False
// when the dialog did not open or nothing was edited.  The result tells the
// caller to redraw; it never says that edits made elsewhere were saved.
#include <strings.h>

#include <cstdio>

#include "vkc/dialogs/dhcpValueEditor.h"
#include "vkc/dialogs/dialogFrame.h"
#include "errorBox.h"
#include "vkc/dialogs/dialogs.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"

using htmlayout::dom::element;

dhcpOptionsDialogState g_dhcpOptions;

// The services tool puts its DHCP service restart here; nothing is
// restarted without it.
restartDHCPServiceFn g_restartDHCPService = [] {};

namespace {

dialogModule s_options{L"VKCDHCPOptions", "DHCP_optionsDialog.cpp"};
bool s_leftChanged = false;

element root() { return element::root_element(g_dhcpOptions.window); }
element grid() {
  element r = root();
  return r ? r.find_first("table#dhcp_options") : element();
}

element rowOf(uint32_t code) {
  element g = grid();
  if (!g) return {};
  const std::string selector = "tr[num=\"" + std::to_string(code) + "\"]";
  return g.find_first(selector.c_str());
}

std::string codeText(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%03u", code);
  return text;
}

std::string pageBody() {
  const bool t = g_dhcpOptions.terminalMode;
  return "<table class=dhcp_option_grid id=\"dhcp_options\" cellspacing=0></table>"
         "<table class=\"dhcp_option_editor\" id=\"dhcp_option_editor\" cellspacing=\"0\"></table>"
         "<div class=command-bar><div .div_h>"
         "<button class=\"command addbutton\" id=\"options_add\">" +
         pageText("Добавить") + "</button><button class=\"command savebutton\" id=\"options_apply\">" +
         pageText(t ? "Сохранить" : "Сохранить и перезапустить VKDHCP") +
         "</button><button class=\"command cancelbutton\" id=\"options_restore\">" + pageText("Восстановить") +
         "</button><button class=\"command cancelbutton\" id=\"options_cancel\">" + pageText("Закрыть") + "</button></div></div>";
}

std::string gridRowsHtml() {
  std::string rows;
  for (uint32_t code = 1; code <= 255; ++code) {
    dhcpOptionValue value;
    int source = 0;
    resolveDHCPOption(code, value, source, g_dhcpOptions.working);
    if (source == DHCP_SOURCE_NONE) continue;
    const std::string num = std::to_string(code);
    rows += "<tr num=\"" + num + "\"><td><button type=\"checkbox\" num=\"" + num + "\"" +
            (dhcpOptionIsSet(value) ? " checked" : "") + "></button>&nbsp;<span>" +
            escapeHtmlText(wstringToUtf8(dhcpOptionDisplayName(code))) + "</span></td></tr>";
  }
  return rows;
}

void selectCurrentRow() {
  element g = grid();
  if (!g) return;
  element row = rowOf(g_dhcpOptions.currentCode);
  if (!row) row = g.find_first("tr");
  if (!row) return;
  if (row.has_attribute("num")) g_dhcpOptions.currentCode = static_cast<uint32_t>(std::atoi(row.attribute("num").c_str()));
  selGridSelectRow(row);
}

void rebuildPage() {
  if (element g = grid()) {
    const std::string rows = gridRowsHtml();
    if (rows.empty())
      g.clear();
    else
      g.set_html(rows);
  }
  selectCurrentRow();
  showDHCPOptionEditor();
  g_dhcpOptions.modified = false;
}

void uncheckRow(uint32_t code) {
  if (element row = rowOf(code))
    if (element box = row.find_first("button[type=checkbox]")) box.set_state(0, STATE_CHECKED);
}

// Stores the editor's value of the option shown into the working list and,
// given a row, makes that row's option the one shown.
bool applyDHCPOptionEditor(HELEMENT rowHandle) {
  const uint32_t oldCode = g_dhcpOptions.currentCode;
  if (rowHandle) {
    element row(rowHandle);
    if (!row.has_attribute("num")) return false;
    const uint32_t code = static_cast<uint32_t>(std::atoi(row.attribute("num").c_str()));
    if (code == 0) return false;
    if (code == oldCode) return true;
    g_dhcpOptions.currentCode = code;
  }
  if (oldCode == 0) {
    showDHCPOptionEditor();
    return true;
  }
  dhcpOptionValue resolved;
  int source = 0;
  resolveDHCPOption(oldCode, resolved, source, g_dhcpOptions.working);
  dhcpOptionValue value{};
  value.type = resolved.type;
  const dhcpEditorReading reading = readDHCPOptionEditor(oldCode, value);
  bool changed = false;
  if (reading == DHCP_EDITOR_WRONG) {
    showWrongDHCPValueBox();
    g_dhcpOptions.currentCode = oldCode;
    if (element row = rowOf(oldCode)) selGridSelectRow(row);
    return false;
  }
  if (reading == DHCP_EDITOR_NO_VALUE) {
    clearOptionValue(value);
    if (value.type == DHCP_TYPE_UNKNOWN) value.type = resolved.type ? resolved.type : typeOfDHCPOption(oldCode);
  }
  if (value.length == 0 && !value.autoValue) uncheckRow(oldCode);
  dhcpOptionValue* existing = findDHCPOption(g_dhcpOptions.working, oldCode);
  // An option that had no record and gets no value stays without one: it
  // resolves the same either way, and looking at it is no edit.
  const bool nothingToStore = !existing && value.length == 0 && !value.autoValue;
  if (value.type != DHCP_TYPE_UNKNOWN && !nothingToStore) {
    // A value of another type replaces the record: the user's choice of
    // type is the edit.
    if (existing && existing->type != value.type) {
      removeDHCPOption(g_dhcpOptions.working, oldCode);
      changed = true;
    }
    bool setChanged = false;
    setDHCPOption(g_dhcpOptions.working, oldCode, value.type, value.value, static_cast<int>(value.length),
                  value.autoValue != 0, setChanged);
    changed = changed || setChanged;
  }
  if (changed) g_dhcpOptions.modified = true;
  showDHCPOptionEditor();
  return true;
}

wideString optionsFolder() {
  if (g_dhcpOptions.terminalMode)
    return g_currentTerminal ? terminalFolderPath(g_currentTerminal->info.mac) : wideString();
  return g_velkorDirs.dhcp();
}

}  // namespace

void showWrongDHCPValueBox() { russianMessageBox(g_dhcpOptions.window, L"Указано неверное значение", L"Ошибка", MB_OK); }

void renumberCurrentDHCPOptionRow(uint32_t code) {
  element row = rowOf(g_dhcpOptions.currentCode);
  if (!row) return;
  const std::string num = std::to_string(code);
  row.set_attribute("num", std::string_view(num));
  if (element box = row.find_first("button[type=checkbox]")) box.set_attribute("num", std::string_view(num));
  if (element name = row.find_first("span")) name.set_text(codeText(code));
}

bool saveDHCPOptions() {
  if (!applyDHCPOptionEditor(nullptr)) return false;
  if (g_dhcpOptions.terminalMode && !g_currentTerminal) return false;
  const wideString folder = optionsFolder();
  if (folder.empty() || !saveDHCPOptionFiles(g_dhcpOptions.working, folder)) return false;
  if (g_dhcpOptions.terminalMode) {
    loadTerminalDHCPOptions(g_currentTerminal);
  } else {
    loadDHCPOptionFiles(dhcpDefaultOptions, folder);
    g_dhcpOptions.working = dhcpDefaultOptions;
    if (g_dhcpOptions.modified) g_restartDHCPService();
  }
  g_dhcpOptions.saved = true;
  g_dhcpOptions.modified = false;
  return true;
}

void restoreDHCPOptions(bool rebuild) {
  if (g_dhcpOptions.terminalMode) {
    g_dhcpOptions.working = g_dhcpOptions.backup;
  } else {
    loadDHCPOptionFiles(dhcpDefaultOptions, g_velkorDirs.dhcp());
    g_dhcpOptions.working = dhcpDefaultOptions;
  }
  if (rebuild) rebuildPage();
  g_dhcpOptions.modified = false;
}

namespace {

void newOption() {
  if (g_dhcpOptions.currentCode == DHCP_OPTION_NO_CODE) return;
  element g = grid();
  if (!g) return;
  g.set_html("<tr num=\"999\"><td><button type=\"checkbox\" num=\"999\" checked></button>&nbsp;<span>000</span></td></tr>",
             SIH_APPEND_AFTER_LAST);
  element row = rowOf(DHCP_OPTION_NO_CODE);
  if (!row) return;
  if (!applyDHCPOptionEditor(row)) {
    row.destroy();
    return;
  }
  selGridSelectRow(row);
  row.set_state(STATE_CURRENT | STATE_ACTIVE);
  row.scroll_to_view();
  g_dhcpOptions.modified = true;
}

void onStateChanged(const element& target) {
  if (target.attribute("id") == "bAuto") {
    setDHCPOptionEditorEnabled(true);
    g_dhcpOptions.modified = true;
    return;
  }
  if (!target.has_attribute("num")) return;
  if (static_cast<uint32_t>(std::atoi(target.attribute("num").c_str())) != g_dhcpOptions.currentCode) return;
  setDHCPOptionEditorEnabled(target.get_state(STATE_CHECKED));
  g_dhcpOptions.modified = true;
}

void closeWindow(HWND window) {
  g_dhcpOptions.window = nullptr;
  DestroyWindow(window);
}

void onEnter(HWND window) {
  element focus = element::focus_element(window);
  if (focus && strcasecmp(focus.attribute("id").c_str(), "ip_editValue") == 0) {
    onDHCPOptionEditorButton("add_ip");
    return;
  }
  if (saveDHCPOptions()) closeWindow(window);
}

void onEscape(HWND window) {
  restoreDHCPOptions(false);
  closeWindow(window);
}

void onCloseRequest(HWND window) {
  if (g_dhcpOptions.modified &&
      russianMessageBox(g_mainWindow, L"Сохранить изменения?", L"Внимание", MB_YESNO) == IDYES && !saveDHCPOptions())
    return;
  s_leftChanged = g_dhcpOptions.modified;
  closeWindow(window);
}

bool onEvent(HWND window, HL_BEHAVIOR_EVENT_PARAMS& p) {
  element target(p.heTarget);
  switch (p.cmd) {
    case BUTTON_CLICK: {
      const std::string id = target.attribute("id");
      if (id == "options_add") {
        newOption();
      } else if (id == "options_apply") {
        saveDHCPOptions();
      } else if (id == "options_restore") {
        restoreDHCPOptions(true);
      } else if (id == "options_cancel") {
        restoreDHCPOptions(false);
        closeWindow(window);
      } else {
        return onDHCPOptionEditorButton(id);
      }
      return true;
    }
    case BUTTON_STATE_CHANGED:
      onStateChanged(target);
      return true;
    case EDIT_VALUE_CHANGED:
      onDHCPOptionsEditChanged(p.heTarget);
      return true;
    case SELECT_SELECTION_CHANGED:
      if (target.attribute("id") != "option_type" && !target.select_parent("select#option_type")) return false;
      onDHCPOptionTypeChanged(p.heTarget);
      return true;
    case TABLE_ROW_CLICK:
      if (target.attribute("id") != "dhcp_options") return false;
      applyDHCPOptionEditor(p.he);
      return true;
  }
  return false;
}

}  // namespace

bool editDHCPOptions(bool terminalMode, uint32_t code) {
  if (terminalMode && !g_currentTerminal) return false;
  g_dhcpOptions = dhcpOptionsDialogState{};
  g_dhcpOptions.terminalMode = terminalMode;
  g_dhcpOptions.working = terminalMode ? g_currentTerminal->dhcpOptions : dhcpDefaultOptions;
  g_dhcpOptions.backup = g_dhcpOptions.working;
  g_dhcpOptions.currentCode = code;
  s_leftChanged = false;

  dialogSetup setup;
  setup.module = &s_options;
  setup.functionName = "_options_createWindow";
  if (terminalMode) {
    char mac[18];
    macToText(g_currentTerminal->info.mac, ':', false, mac);
    setup.title = htmlayout::utf16("DHCP параметры терминала ") + htmlayout::utf16(mac);
  } else {
    setup.title = htmlayout::utf16("DHCP параметры по умолчанию");
  }
  setup.style = 0x80CF0000;
  // The defaults' save command also restarts the service, and says so: its
  // longer caption needs a wider window for the four commands in one row.
  setup.width = terminalMode ? 500 : 580;
  setup.height = 500;
  setup.offsetX = terminalMode ? -200 : -240;
  setup.offsetY = -250;
  setup.clampToScreen = true;
  setup.answerShowWindow = true;
  setup.subscription = HANDLE_KEY | HANDLE_FOCUS | HANDLE_BEHAVIOR_EVENT;
  setup.onCreate = [](HWND window) {
    g_dhcpOptions.window = window;
    showPage(window, "dhcp-options",
             {"common-body.css", "dhcp-options-body.css", "dhcp-options-grid.css", "dhcp-options-details.css",
              "command-button.css"},
             pageBody());
    rebuildPage();
  };
  setup.onClose = onCloseRequest;
  setup.onEnter = onEnter;
  setup.onEscape = onEscape;
  setup.onEvent = onEvent;
  const bool ran = runModalDialog(setup);
  g_dhcpOptions.window = nullptr;
  if (!ran) return false;
  return g_dhcpOptions.saved || s_leftChanged;
}
