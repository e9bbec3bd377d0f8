// The terminal versions tool: every terminal with its version in a table of
// check boxes; boxes are checked by version, all or none, and one version
// (or none) is set on every checked terminal at once.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "errorBox.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/tools/toolMacsVersions.h"
#include "vkc/page/versionSelect.h"
#include "vkc/store/versionSpecs.h"
#include "vkcLog.h"

using htmlayout::dom::element;

namespace {

// Goes into the HTML through pageText but is compared raw with the captions selectCaption reads. A
// select's caption must equal this text exactly, or the choice of no version would be taken for a
// version's name.
const char kNoVersion[] = "Без версии";  // UTF-8, as the page's texts read back

// A missing table is reported here, so callers just return when they get a null element.
element versionsTable() {
  element table = mainElement("table#terminalsVersions_list");
  if (!table) reportInternalError(ERROR_NOT_FOUND);
  return table;
}

std::vector<element> versionBoxes(const element& table) { return table.find_all("button[type=\"checkbox\"]"); }

int countCheckedBoxes(const element& table) {
  int count = 0;
  for (const element& box : versionBoxes(table))
    if (box.get_state(STATE_CHECKED)) ++count;
  return count;
}

// Narrows 16-bit units to chars so that the result can be compared with the 8-bit info.version. A
// unit of 0x80 or above becomes '?', and a null name gives an empty string.
std::string asciiVersion(const unsigned short* name) {
  std::string out;
  for (; name && *name; ++name) out += static_cast<char>(*name < 0x80 ? *name : '?');
  return out;
}

// The caption of a select of the page (UTF-8); false when it is missing.
bool selectCaption(const char* selector, bool focus, std::string& text) {
  element select = mainElement(selector);
  element caption = select ? select.find_first("caption") : element();
  if (!caption) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  if (focus) select.set_state(STATE_FOCUS, 0);
  text = caption.text();
  return true;
}

// Both strings go into the markup as they are, so the caller must escape or encode them first.
std::string option(const std::string& value, const std::string& caption, bool selected) {
  return "<option value=\"" + value + "\"" + (selected ? " selected " : "") + ">" + caption + "</option>";
}

}  // namespace

// The box carries what the buttons need later: tlgID names the terminal for setTerminalVersion,
// and the version attribute is what checkTerminalsWithVersion compares. A null record gives no
// row.
std::string buildTerminalVersionRow(const terminalRecord* record, std::vector<std::string>& versions) {
  if (!record) return {};
  const terminalInfo& info = record->info;
  const std::string version = info.version;
  char name[32];
  terminalDisplayNameA(info.mac, name);
  std::string html = "<tr><td><button type=\"checkbox\" id=\"versionTerminal\" tlgID=\"" + macString(info.mac) +
                     "\" version=\"" + escapeHtmlText(version) + "\">" + escapeHtmlText(std::string(name)) +
                     "</button></td><td>" + (info.ip ? std::string(ipToText(info.ip)) : std::string("-")) +
                     "</td><td>";
  // A version that findSpec does not know is still listed, marked with " (?)".
  if (version.empty())
    html += pageText(kNoVersion);
  else
    html += escapeHtmlText(version) + (findSpec(version.c_str()) ? "" : " (?)");
  // Collects each version once, in the order first met; terminals without a version add nothing,
  // since the page adds that choice itself.
  if (!version.empty() && std::find(versions.begin(), versions.end(), version) == versions.end())
    versions.push_back(version);
  return html + "</td></tr>";
}

std::string buildTerminalVersionsPage() {
  std::vector<std::string> versions;
  std::string rows;
  // The rows must be built before the select below, because building them is what fills versions.
  for (const terminalRecord* r : terminalList) rows += buildTerminalVersionRow(r, versions);

  std::string html = "<div .utility_header>" + pageText("Версии терминалов") + "</div><div .utility_contents>";
  html += "<table id=\"terminalsVersions_list\" class=\"checks_table terminalsVersions_table\" cellspacing=\"0\" "
          "fixedrows=\"1\"><tr><th>MAC</th><th>IP</th><th>Version</th></tr>" +
          rows + "</table>";

  const int installed = installedVersionCount();
  // Preselects the last but one installed version: with 5 installed, index 3. With fewer than two
  // there is no candidate and the string stays empty.
  const std::string preselected = installed >= 2 ? asciiVersion(installedVersion(installed - 2)) : std::string();
  std::string options;
  bool selected = false;
  for (const std::string& v : versions) {
    // At most one option gets selected. If no terminal has the preselected version, selected stays
    // false and the "noversion" option takes the mark instead.
    const bool chosen = !selected && !preselected.empty() && v == preselected;
    selected = selected || chosen;
    options += option(escapeHtmlText(v), escapeHtmlText(v), chosen);
  }
  options += option("noversion", pageText(kNoVersion), !selected);
  html += "<div .div_h .versions_row><button id=\"selectVersion\" class=\"command\" style=\"width:230px\">" +
          pageText("Выбрать терминалы с версией:") +
          "&nbsp;&nbsp;&nbsp;</button><select id=\"version_change_from\" style=\"width:90px\">" + options +
          "</select><button id=\"selectAllVersions\" class=\"command\">" + pageText("Выбрать все") +
          "</button><button id=\"selectNone\" class=\"command\">" + pageText("Очистить все") + "</button></div>";
  html += "<div .div_h .versions_row><button id=\"changeToVersion\" class=\"command\" style=\"width:230px\">" +
          pageText("Изменить версию терминалов на:") + "</button>" +
          versionSelectHtml("version_change_to", findSpec(defaultSpecVersion)) + "</div>";
  return html + "</div>";
}

// Null checks every box, and an empty string checks the terminals without a version. Boxes that do
// not match are cleared, so the call replaces the earlier choice instead of adding to it.
void checkTerminalsWithVersion(const char* version) {
  element table = versionsTable();
  if (!table) return;
  for (const element& box : versionBoxes(table)) {
    if (!version || box.attribute("version") == version)
      box.set_state(STATE_CHECKED, 0);
    else
      box.set_state(0, STATE_CHECKED);
  }
}

void checkAllTerminalVersions() { checkTerminalsWithVersion(nullptr); }

// Needs its own loop: for checkTerminalsWithVersion null means all boxes and an empty string means
// those without a version, so no argument there stands for none.
void uncheckAllTerminalVersions() {
  element table = versionsTable();
  if (!table) return;
  for (const element& box : versionBoxes(table)) box.set_state(0, STATE_CHECKED);
}

void selectTerminalsByVersion() {
  std::string version;
  if (!selectCaption("select#version_change_from", true, version)) return;
  // The choice is read by its caption, not by its "noversion" value, so it is turned here into the
  // empty string that such boxes carry.
  if (version == kNoVersion) version.clear();
  checkTerminalsWithVersion(version.c_str());
}

// Changes the first terminal with this MAC and returns the result of its file operation; false
// also when no terminal has the MAC.
bool setTerminalVersion(const char* macText, const char* version) {
  if (!macText || !version) {
    reportInternalError(EINVAL);
    return false;
  }
  for (terminalRecord* r : terminalList) {
    if (!r || !terminalHasMAC(r, macText)) continue;
    if (!version[0]) {
      r->spec = nullptr;
      return deleteTerminalVersionFile(r);
    }
    // strncpy writes no terminator when the text fills the buffer, so the last byte is set by
    // hand; a longer version is cut.
    std::strncpy(r->info.version, version, sizeof r->info.version - 1);
    r->info.version[sizeof r->info.version - 1] = 0;
    // Looks up the stored, possibly cut text, so that the spec agrees with what is written to the
    // file.
    r->spec = findSpec(r->info.version);
    return writeTerminalVersionFile(r->info);
  }
  return false;
}

void changeTerminalsVersion() {
  element table = versionsTable();
  if (!table) return;
  // Counted from the boxes when asked: a count kept by clicks would drift
  // from what the page shows.
  const int checked = countCheckedBoxes(table);
  if (checked == 0) {
    russianMessageBox(g_mainWindow, L"Не выбрано ни одного терминала.", L"Velkor", MB_OK);
    return;
  }
  std::string caption;
  if (!selectCaption("select#version_change_to", false, caption)) return;
  const std::u16string shown = htmlayout::utf16(caption);
  // The caption for no version becomes an empty string, which setTerminalVersion takes as the
  // order to drop the spec and delete the version file.
  const std::string version = caption == kNoVersion ? std::string() : unitsToBytes(shown);

  std::u16string question = u"Установить на " + htmlayout::utf16(std::to_string(checked)) +
                            u" терминалах версию " + shown + u"?";
  // The cast works because wchar_t has 16 bits on Windows, like char16_t. Any answer but OK leaves
  // all terminals as they were.
  if (russianMessageBox(g_mainWindow, reinterpret_cast<const wchar_t*>(question.c_str()), L"Velkor",
                        MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return;

  for (const element& box : versionBoxes(table)) {
    if (!box.get_state(STATE_CHECKED)) continue;
    // A box without its terminal is passed over: the terminals after it
    // still get their version.
    const std::string mac = box.attribute("tlgID");
    if (mac.empty()) continue;
    // A failure is only logged and the loop goes on, so some terminals may be changed and others
    // not.
    if (!setTerminalVersion(mac.c_str(), version.c_str()))
      logPrintf("Terminal versions: the version of %s was not changed.", mac.c_str());
  }
  // Called once, after the loop, because the boxes being walked belong to the page as it stands.
  mainBuildPage();
}
