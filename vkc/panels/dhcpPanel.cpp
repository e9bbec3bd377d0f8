// The DHCP tab of a terminal: the options the server's DHCP service hands
// it with the source of each value, its address, host name and comment.
// Typed host names and comments and removed options stay in memory, marked
// by the change flags, until the tab's save; nothing that refills the tab
// replaces what the user typed.
#include <cstdlib>
#include <cstring>

#include "vkc/dhcp/dhcpOptions.h"
#include "errorBox.h"
#include "internalError.h"
#include "vkc/panels/panels.h"
#include "vkc/dialogs/dialogs.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"

namespace {

std::u16string fromWide(const wideString& text) { return std::u16string(text.begin(), text.end()); }

// For elements the tab cannot do without: a missing one is reported. Where absence is acceptable,
// the code calls mainElement directly and skips the step.
htmlayout::dom::element panelElement(const char* selector) {
  htmlayout::dom::element e = mainElement(selector);
  if (!e) reportInternalError(EINVAL);
  return e;
}

// The label serves as both text and tooltip. Nothing is escaped here, so arguments must be fit for
// HTML as they stand.
std::string button(const char* classes, const char* id, const char* label) {
  const std::string text = pageText(label);
  return std::string("<button class=\"command ") + classes + "\" id=\"" + id + "\" title=\"" + text + "\">" + text +
         "</button>";
}

std::string inputText(const htmlayout::dom::element& e) { return e ? htmlayout::utf8(e.get_value()) : std::string(); }

// The host name typed into the tab becomes the record's (memory only).
void takeTypedHost(terminalRecord* r) {
  htmlayout::dom::element host = mainElement("input#terminal_host");
  if (!host) return;
  const std::string text = inputText(host);
  std::strncpy(r->info.host, text.c_str(), sizeof r->info.host - 1);
  r->info.host[sizeof r->info.host - 1] = 0;
}

// Gives -1 when the widget or a current row is missing. atoi turns a num that is not a number into
// 0, so callers check the range they need.
int currentOptionCode() {
  htmlayout::dom::element widget = mainElement("widget#terminals_DHCP");
  if (!widget) return -1;
  htmlayout::dom::element row = widget.find_first("option:current");
  if (!row) return -1;
  return std::atoi(row.attribute("num").c_str());
}

// The order matters: refilling the list selects its first row, so the wanted row can be selected
// only afterwards.
void afterDialog(int code) {
  mainUpdateHostCell();
  fillTerminalDHCPPanel();
  selectDHCPOptionRow(code);
}

}  // namespace

std::string buildDHCPPanel() {
  std::string html = "<WIDGET type=\"select\" class=\"select_widget dhcp_options_list\" id=\"terminals_DHCP\" ></WIDGET>\n";
  html += "<div .div_h>" + button("addbutton", "terminals_dhcp_new", "Добавить") +
          button("deletebutton", "terminals_dhcp_remove", "Удалить") +
          button("savebutton", "terminals_dhcp_save", "Сохранить") +
          button("cancelbutton", "terminals_dhcp_restore", "Восстановить") + "</div>";
  html += "<div .div_h>" + pageText("IP терминала:") + " <i id=\"terminal_ip\" />&nbsp;&nbsp;&nbsp;";
  html += "Host:&nbsp;<input type=\"text\"  maxLength=16 size=20 filter=\"0~9a~zA~Z._-\" id=\"terminal_host\"/>"
          "&nbsp;&nbsp;&nbsp;";
  html += pageText("Комментарий:") + " <input type=\"text\" maxLength=64 size=20 filter=\"" + pageText("0~9a~zA~Z._- а~яА~Я") +
          "\" id=\"terminal_comment\"/></div>";
  html += "<div .div_h>" + button("border", "dhcp_interfaces", "Интерфейсы") +
          button("border", "dhcp_ranges", "Диапазоны адресов DHCP") + button("border", "dhcp_ip", "Изменить IP") +
          button("border", "dhcp_default", "Параметры по умолчанию") + "</div>";
  // The menu items for adding and removing carry the same ids as the buttons above; editing has an
  // id only here.
  html += "<popup><menu id=dhcp_context><li id=terminals_dhcp_new>" + pageText("Добавить новый параметр") +
          "</li><li id=terminals_dhcp_edit>" + pageText("Редактировать параметр") + "</li><li id=terminals_dhcp_remove>" +
          pageText("Удалить параметр") + "</li></menu></popup>";
  return html;
}

void fillTerminalDHCPPanel() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  htmlayout::dom::element widget = panelElement("widget#terminals_DHCP");
  if (!widget) return;
  std::u16string rows;
  // Every code is resolved, not just those in the terminal's own list, so a row can show a value
  // from another source, named at its end.
  for (uint32_t code = 1; code <= 255; ++code) {
    dhcpOptionValue value{};
    int source = 0;
    if (!resolveDHCPOption(code, value, source, r->dhcpOptions)) continue;
    // An empty value gets no row unless it is automatic, which is shown as [auto] whatever its
    // length.
    if (value.length == 0 && !value.autoValue) continue;
    // A value with type 0 takes the usual type of its code. Address lists are joined with ", ",
    // other values with a space.
    const std::u16string text =
        value.autoValue ? u"[auto]"
                        : fromWide(formatDHCPOptionValue(
                              value, (value.type ? value.type : typeOfDHCPOption(code)) == DHCP_TYPE_IPLIST ? ", " : " "));
    // The value may end in an ellipsis: its title holds it whole.
    const std::u16string shown = escapeHtmlText(text);
    // The num attribute is the link back from a row to its option: currentOptionCode reads it and
    // selectDHCPOptionRow searches by it.
    rows += u"<option num=\"" + htmlayout::utf16(std::to_string(code)) + u"\"><div .div_h><div .name>" +
            escapeHtmlText(fromWide(dhcpOptionDisplayName(code))) + u"</div><div .value title=\"" + shown + u"\">" +
            shown + u"</div><div .source>/" + htmlayout::utf16(dhcpOptionSourceText(source)) + u"/</div></div></option>\n";
  }
  widget.set_html(htmlayout::utf8(rows));
  // The new rows replace the old ones together with their current state, so a row is selected
  // again; 0 asks for the first.
  selectDHCPOptionRow(0);

  if (htmlayout::dom::element ip = mainElement("i#terminal_ip")) ip.set_text(r->info.ip ? ipToText(r->info.ip) : "-");
  // What the user typed and has not saved stays in its field.
  if (!g_detailsChanged)
    if (htmlayout::dom::element comment = mainElement("input#terminal_comment")) comment.set_value(terminalComment(r));
  if (!g_hostChanged)
    if (htmlayout::dom::element host = mainElement("input#terminal_host")) host.set_value(htmlayout::utf16(r->info.host));
}

// Falls back to the first row when code is 0 or less or has no row, as after its option was
// removed. An empty list is left alone.
void selectDHCPOptionRow(int code) {
  htmlayout::dom::element widget = mainElement("widget#terminals_DHCP");
  if (!widget) return;
  htmlayout::dom::element row;
  if (code > 0) row = widget.find_first(("option[num=\"" + std::to_string(code) + "\"]").c_str());
  if (!row) row = widget.find_first("option");
  if (!row) return;
  // Older marks are cleared first, because currentOptionCode takes the first current row it finds.
  for (const auto& other : widget.find_all("option:current")) other.set_state(0, STATE_CURRENT | STATE_ACTIVE);
  row.set_state(STATE_CURRENT | STATE_ACTIVE, 0);
}

bool saveTerminalDetails() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return false;
  // Every file is written before a flag is cleared: a save that failed
  // half-way is asked about again, nothing typed is lost.
  if (!saveTerminalDHCPOptions(r)) return false;
  const std::u16string comment = mainElement("input#terminal_comment").get_value();
  // An empty comment is stored as no file at all, not as an empty one.
  if (comment.empty()) {
    if (!deleteTerminalComment(r)) return false;
  } else {
    setTerminalComment(r, comment);
    if (!writeTerminalComment(r)) return false;
  }
  // The host name is touched only when it was typed, so saving a comment alone leaves the host
  // file and option 12 as they are.
  if (g_hostChanged) {
    const std::string host = inputText(mainElement("input#terminal_host"));
    if (host.empty()) {
      r->info.host[0] = 0;
      if (!deleteTerminalHostFile()) return false;
    } else {
      std::strncpy(r->info.host, host.c_str(), sizeof r->info.host - 1);
      r->info.host[sizeof r->info.host - 1] = 0;
      if (!writeTerminalHostFile(r->info)) return false;
    }
    // This may refill the tab while the flags are still set, which keeps the typed host name in
    // its field.
    if (!setHostOption(host)) return false;
  }
  g_detailsChanged = g_hostChanged = false;
  mainUpdateCurrentTerminalRow();
  return true;
}

bool setHostOption(const std::string& host) {
  terminalRecord* r = g_currentTerminal;
  if (!r) return false;
  // Works on a copy, so a failed set or write leaves the record's options unchanged.
  std::vector<dhcpOptionValue> options = r->dhcpOptions;
  const dhcpOptionValue* own = findDHCPOption(options, 12);
  // Without an option 12 of its own, or with an automatic one, the terminal has nothing to update,
  // and that counts as success.
  if (!own || own->autoValue) return true;
  bool changed = false;
  // A text value is stored with its terminating 0, as its file reads back.
  std::string value = host.substr(0, DHCP_OPTION_TEXT_MAX);
  // For example, "pc1" is stored as 4 bytes: three letters and the 0. The cut to
  // DHCP_OPTION_TEXT_MAX comes before the 0 is added.
  value.push_back('\0');
  if (!setDHCPOption(options, 12, own->type, value.data(), static_cast<int>(value.size()), false, changed)) return false;
  if (!saveDHCPOptionFiles(options, terminalFolderPathOf(r->info))) return false;
  // The record takes the options back from the files just written, then the rows are rebuilt from
  // it.
  loadTerminalDHCPOptions(r);
  fillTerminalDHCPPanel();
  return true;
}

void restoreTerminalDetails() {
  terminalRecord* r = g_currentTerminal;
  // If the options cannot be loaded, the flags stay set and the fields keep what was typed.
  if (!r || !loadTerminalDHCPOptions(r)) return;
  readTerminalComment(r);
  // The flags must be cleared before the refill: while one is set, fillTerminalDHCPPanel leaves
  // its field alone and the typed text would stay.
  g_detailsChanged = g_hostChanged = false;
  fillTerminalDHCPPanel();
}

void newDHCPOptionForTerminal() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  // The record gets the typed name before the dialog opens. g_hostChanged stays set, so the name
  // still counts as unsaved.
  if (g_hostChanged) takeTypedHost(r);
  // The dialog saves the options it edits; edits of this tab that it does
  // not save (the comment, the host name, a removed option) keep their flag.
  editDHCPOptions(true, 0);
  afterDialog(0);
}

void editDHCPOptionForTerminal() {
  terminalRecord* r = g_currentTerminal;
  const int code = currentOptionCode();
  // A negative code means no row is selected, so there is nothing to edit.
  if (!r || code < 0) return;
  if (g_hostChanged) takeTypedHost(r);
  editDHCPOptions(true, static_cast<uint32_t>(code));
  // Returns to the edited row, or to the first one if that option no longer has a row.
  afterDialog(code);
}

// Works without a current terminal too: the refill then returns at once.
void editDefaultDHCPOptions() {
  editDHCPOptions(false, 0);
  afterDialog(0);
}

void removeDHCPOptionOfTerminal() {
  terminalRecord* r = g_currentTerminal;
  const int code = currentOptionCode();
  if (!r || code < 1 || code > 255) return;
  // Only the list in memory changes here; the files follow in saveTerminalDetails, and
  // restoreTerminalDetails brings the option back from them.
  removeDHCPOption(r->dhcpOptions, static_cast<uint32_t>(code));
  g_detailsChanged = true;
  fillTerminalDHCPPanel();
  selectDHCPOptionRow(0);
}

void changeTerminalIP() {
  // Nothing is refreshed unless the dialog reports success. After that only the address and the
  // terminal's row are updated, so the option rows and typed fields stay as they are.
  if (!DHCP_IPDialog()) return;
  if (g_currentTerminal)
    if (htmlayout::dom::element ip = mainElement("i#terminal_ip"))
      ip.set_text(g_currentTerminal->info.ip ? ipToText(g_currentTerminal->info.ip) : "-");
  mainUpdateCurrentTerminalRow();
}
