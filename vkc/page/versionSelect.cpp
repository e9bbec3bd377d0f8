/*
 * Builds the list of versions as HTML, reads the user's choice back from the page and keeps it in
 * step with the current terminal's record. An installed version is offered only when findSpec
 * knows it, and a null spec stands for no version throughout. fillVersionSelect carries the
 * record's version into the page; onVersionSelected goes the other way, through readVersionSelect,
 * into the record and its version file. Both look for select#options_version, so markup with that
 * id must be in the page before they run.
 */
#include "vkc/page/versionSelect.h"

#include <cstring>

#include "errorBox.h"
#include "vkc/page/pageHost.h"
#include "htmlayout.hpp"
#include "internalError.h"
#include "vkc/page/mainState.h"
#include "vkc/store/terminalStore.h"
#include "vkc/store/versionSpecs.h"

namespace {

const char kNoVersionUtf8[] = "Без версии";

// A null pointer gives an empty string. Each unit from 0x80 up becomes one '?', so the result has
// as many bytes as the text has units.
std::string asciiOf(const unsigned short* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text < 0x80 ? *text : '?');
  return out;
}

// A null b matches nothing, not even an empty a. Case is folded one byte at a time, so letters
// that take several bytes in UTF-8 are not folded as letters.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  if (!b || a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string option(const std::string& version, bool selected) {
  return "<option value=\"" + version + "\"" + (selected ? " selected " : "") + ">" + version + "</option>";
}

}  // namespace

std::string versionSelectHtml(const char* id, const versionSpec* spec) {
  std::string html = std::string("<select id=\"") + id + "\" style=\"width:90px\">";
  // Notes whether the installed list already gave the default version; if not, it is added after
  // the loop, so it appears once.
  bool hasOwn = false;
  for (int i = 0; i < installedVersionCount(); ++i) {
    const std::string version = asciiOf(installedVersion(i));
    if (!findSpec(version.c_str())) continue;
    if (version == defaultSpecVersion) hasOwn = true;
    html += option(version, spec && equalsIgnoringCase(version, spec->name));
  }
  if (!hasOwn && findSpec(defaultSpecVersion))
    html += option(defaultSpecVersion, spec && equalsIgnoringCase(defaultSpecVersion, spec->name));
  html += std::string("<option value=\"noversion\"") + (spec ? "" : " selected ") + ">" + pageText(kNoVersionUtf8) +
          "</option>";
  return html + "</select>";
}

bool readVersionSelect(HWND window, const versionSpec** spec) {
  *spec = nullptr;
  htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  htmlayout::dom::element select = root ? root.find_first("select#options_version") : htmlayout::dom::element();
  htmlayout::dom::element caption = select ? select.find_first("caption") : htmlayout::dom::element();
  if (!caption) {
    reportInternalError(EINVAL);
    return false;
  }
  // The caption shows the option the user chose; the checked option is the
  // same choice held as state, and wins when the two differ.
  std::string text = caption.text();
  for (const htmlayout::dom::element& o : select.find_all("option"))
    if (o.get_state(STATE_CHECKED)) {
      text = o.text();
      break;
    }
  // Returning true with *spec still null is how "no version" is told apart from a failure.
  if (equalsIgnoringCase(text, kNoVersionUtf8) || htmlayout::utf16(text) == htmlayout::utf16(kNoVersionUtf8))
    return true;
  if (const versionSpec* found = findSpec(text.c_str())) {
    *spec = found;
    return true;
  }
  const std::u16string message = htmlayout::utf16("Для версии Velkor " + text +
                                                  " dll не найдена. Выберите, пожалуйста, другую версию.");
  russianMessageBox(window, reinterpret_cast<const wchar_t*>(message.c_str()), L"Внимание", MB_OK);
  return false;
}

void fillVersionSelect() {
  terminalRecord* r = g_currentTerminal;
  htmlayout::dom::element select = mainElement("select#options_version");
  if (!select) {
    reportInternalError(EINVAL);
    return;
  }
  if (!r) return;
  // The pseudo terminal is held to the default version: the record and its file are put right
  // before the spec is looked up from that text.
  if (g_pseudoTerminalSelected && !equalsIgnoringCase(r->info.version, defaultSpecVersion)) {
    std::strcpy(r->info.version, defaultSpecVersion);
    writeTerminalVersionFile(r->info);
  }
  r->spec = findSpec(r->info.version);
  // "noversion" is the value versionSelectHtml gives its last option, so a version text without a
  // spec marks that option.
  const std::string wanted = r->spec ? r->spec->name : "noversion";
  // One option carries the choice: the one shown before gives it up.
  for (const htmlayout::dom::element& o : select.find_all("option")) {
    if (equalsIgnoringCase(o.attribute("value"), wanted.c_str()))
      o.set_state(STATE_CURRENT | STATE_CHECKED, 0);
    else
      o.set_state(0, STATE_CURRENT | STATE_CHECKED);
  }
}

void onVersionSelected() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  // A list closed without any choice in it (the terminal's version is not
  // among the installed ones) chose nothing either.
  htmlayout::dom::element select = mainElement("select#options_version");
  if (!select) return;
  bool chosen = false;
  for (const htmlayout::dom::element& o : select.find_all("option")) chosen = chosen || o.get_state(STATE_CHECKED);
  if (!chosen) {
    htmlayout::dom::element caption = select.find_first("caption");
    if (!caption || caption.text().empty()) return;
  }
  const versionSpec* spec = nullptr;
  readVersionSelect(g_mainWindow, &spec);
  // The list closed on the version the terminal has: nothing changed, and
  // the panels keep whatever the user typed.
  if (spec == r->spec && (spec || r->info.version[0] == 0)) return;
  // Also reached when both specs are null but the record still holds a version text findSpec does
  // not know: choosing "Без версии" then clears that text and deletes its file.
  r->spec = spec;
  if (spec) {
    std::strncpy(r->info.version, spec->name, sizeof r->info.version - 1);
    // strncpy writes no terminating 0 when the name fills the space it is given.
    r->info.version[sizeof r->info.version - 1] = 0;
    writeTerminalVersionFile(r->info);
  } else {
    r->info.version[0] = 0;
    deleteTerminalVersionFile(r);
  }
  // The panels are refreshed last, once the record holds the new version.
  mainRefreshConfigPanels();
  mainMarkCurrentTerminalRow();
}
