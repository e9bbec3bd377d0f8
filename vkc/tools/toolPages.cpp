// The tools mode's right column: the frame every tool page shares, the one
// event handler of all tool pages, and the small page functions several
// tools use.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "vkc/tools/dottedAddress.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/logView.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "velkorDirs.h"
#include "win32text.h"

using htmlayout::dom::element;

namespace {

// Turns a tool number into the HTML of its page and routes the events of the page's elements to
// the tools' actions. A button click is looked up by id in one table and then, if no row ends the
// search, by its name among the radio groups, which enable or disable the fields that depend on
// them. Edit and popup events are matched by id directly. The selector helpers work on the page
// currently shown, and report an internal error when an element is absent. The tool in
// g_currentTool is shared state: it decides what the service pages show and what some buttons do.
std::u16string wideOf(const wideString& text) { return std::u16string(text.begin(), text.end()); }
std::u16string wideOf(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// FindExecutableW signals success by a value above 32; smaller values are error codes and not
// handles. The buffer starts zeroed and an empty one counts as failure, so program is written on
// success alone.
bool systemFindExecutable(const std::u16string& file, std::u16string& program) {
  wchar_t found[MAX_PATH] = {};
  const HINSTANCE result = FindExecutableW(reinterpret_cast<const wchar_t*>(file.c_str()), nullptr, found);
  if (reinterpret_cast<INT_PTR>(result) <= 32 || !found[0]) return false;
  program.assign(found, found + wcslen(found));
  return true;
}

// Empty parameters become a null pointer, so the shell gets no argument string at all. The casts
// rely on wchar_t being 16 bits wide, as it is on Windows.
void systemShellStart(const std::u16string& file, const std::u16string& parameters) {
  ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(file.c_str()),
                parameters.empty() ? nullptr : reinterpret_cast<const wchar_t*>(parameters.c_str()), nullptr,
                SW_SHOWNORMAL);
}

}  // namespace

// The help functions below launch through these two pointers, so replacing them redirects every
// launch made here.
findExecutableFn g_findExecutable = systemFindExecutable;
shellStartFn g_shellStart = systemShellStart;


// ---- pages ------------------------------------------------------------------------------

std::string buildUtilityPage(int tool) {
  // A number outside the range yields the text "ERROR" as the page, as does one inside it that has
  // no case below.
  if (tool < 0 || tool >= kToolCount) return "ERROR";
  switch (tool) {
    case 0:
      return buildBootCdPage();
    case 1:
      // The mask is reset before the page is built, so a page opened again does not start from
      // what an earlier one left.
      resetUsbDriveMask();
      return buildUsbInstallPage();
    case 2:
      return buildSetupPasswordPage();
    case 3:
    case 4:
    case 5:
      // The number is not passed on: buildServicePage picks its service by g_currentTool, which
      // therefore has to be set to this tool before the call.
      return buildServicePage();
    case 6:
      return buildInterfacesPage();
    case 7:
      return buildDhcpRangesPage();
    case 8:
      return buildIgnoredMacsPage();
    case 9:
      return buildDhcpSearchPage();
    case 10:
      return buildHiddenTerminalsPage();
    case 11:
      return buildSpeedTestPage();
    case 12:
      return buildTerminalVersionsPage();
    default:
      return "ERROR";
  }
}

// The interfaces page is made in two steps, the HTML first and its table afterwards. For other
// tools this does nothing, so it can be called for any page.
void fillToolPage(int tool) {
  if (tool == 6) fillInterfacesTable();
}

void restartUsbDriveList() { resetUsbDriveMask(); }

// ---- shared page functions -------------------------------------------------------------

bool setElementClassBySelector(const char* selector, const char* cls) {
  element e = mainElement(selector);
  if (!e) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  e.set_attribute("class", std::string_view(cls));
  return true;
}

bool setElementStateBySelector(const char* selector, uint32_t bitsToSet, uint32_t bitsToClear) {
  element e = mainElement(selector);
  if (!e) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  e.set_state(bitsToSet, bitsToClear, true);
  return true;
}

// False means either that the button is not checked or that the page has no such button; the
// second case also leaves an internal-error report.
bool isInterfaceListChosen() {
  element e = mainElement("button#radioInterfacesList");
  if (!e) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  return e.get_state(STATE_CHECKED);
}

bool readInputIP(const char* selector, uint32_t& address) {
  element e = mainElement(selector);
  if (!e) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  std::u16string text = e.get_value();
  // A dotted address needs at most 15 characters, so the cut at 63 bounds the parser's input
  // without touching a well-formed address. False comes from a missing element as well as from
  // text that does not parse.
  if (text.size() > 63) text.resize(63);
  return parseDottedAddress<char16_t>(text, address);
}

namespace {

std::string colonMAC(const unsigned char* mac) {
  // Six pairs of digits and five colons make 17 characters, and the NUL fills the 18th. The bytes
  // 00 1A 2B 3C 4D 5E give 00:1A:2B:3C:4D:5E.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// The name goes straight into page markup, so it is escaped here and callers must not escape it
// again.
std::string displayName(const unsigned char* mac) {
  char name[32];
  terminalDisplayNameA(mac, name);
  return escapeHtmlText(std::string(name));
}

}  // namespace

// Builds one option for each terminal that is not left out. A null selectedMAC selects nothing.
std::string buildTerminalOptions(const char* selectedMAC, bool skipPseudo) {
  std::string html;
  for (const terminalRecord* r : terminalList) {
    if (!r) continue;
    if (skipPseudo && isPseudoTerminal(r->info.mac)) continue;
    char dotted[18];
    terminalMACText(r->info.mac, dotted);
    html += "<option";
    // The comparison uses the text form of terminalMACText, ignoring letter case, while the mac
    // attribute written below has colons. A caller must pass selectedMAC in the first form; a
    // value copied from the attribute is in the other.
    if (selectedMAC && strcasecmp(dotted, selectedMAC) == 0) html += " selected ";
    html += " mac=\"" + colonMAC(r->info.mac) + "\">" + displayName(r->info.mac) + "</option>";
  }
  return html;
}

// Unlike buildTerminalOptions, this has no filter for pseudo terminals. The check boxes share one
// name, and the mac attribute tells them apart.
std::string buildIndividualConfigRows() {
  std::string html;
  for (const terminalRecord* r : terminalList) {
    if (!r) continue;
    html += "<tr><td><button type=\"checkbox\" name=\"individualConfigCheck\" mac=\"" + colonMAC(r->info.mac) + "\">" +
            displayName(r->info.mac) + "</button></td></tr>";
  }
  return html;
}

// The name is appended directly, so the docs directory has to come with its trailing separator.
void openDocsFile(const char* name) { g_shellStart(wideOf(g_velkorDirs.docs()) + wideOf(name), {}); }

// Starts the program registered for the page instead of opening the file, because the #vkpassword
// anchor has to travel in a file URL as an argument. The quotes keep a path with spaces in one
// piece. When no program is found, nothing opens.
void openPasswordHelp() {
  const std::u16string page = wideOf(g_velkorDirs.docs()) + u"dhcp.html";
  std::u16string browser;
  if (!g_findExecutable(page, browser)) return;
  g_shellStart(browser, u"\"file://" + page + u"#vkpassword\"");
}

// ---- the dispatcher -----------------------------------------------------------------------

namespace {

// Works on every match in the whole window; no match, or no window yet, is not an error here,
// unlike in the single-element helpers.
void setStateOfAll(const char* selector, uint32_t bitsToSet, uint32_t bitsToClear) {
  if (!g_mainWindow) return;
  if (element root = element::root_element(g_mainWindow))
    for (const element& e : root.find_all(selector)) e.set_state(bitsToSet, bitsToClear, true);
}

struct toolButtonRoute {
  const char* id;
  bool anyCase;                   // the id matches in any letter case
  bool goOn;                      // later rows and the radio groups are still tried
  void (*run)(const element&);    // none: the row only ends the comparison
};

// In the order they are tried.  "terminals" ends the comparison here: the
// main routing, which runs after this handler for the same click, leaves
// tools mode and builds the page once.
const toolButtonRoute kToolButtons[] = {
    {"terminals", false, false, nullptr},
    {"utilitypass_info", false, false, [](const element&) { openPasswordHelp(); }},
    {"utilitycdboot_info", false, false, [](const element&) { openDocsFile("vkiso.html"); }},
    {"utilityusbboot_info", false, false, [](const element&) { openDocsFile("vkusb.html"); }},
    {"generatecd", true, false, [](const element&) { generateBootCd(); }},
    {"generateusb", true, false, [](const element&) { installOnUsbDisk(); }},
    {"service_logSave", false, false, [](const element&) { logViewSave(); }},
    {"service_logClear", false, false, [](const element&) { logViewClear(); }},
    {"service_logEnd", false, false, [](const element&) { logViewScrollToEnd(); }},
    {"service_start", false, false, [](const element&) { startService(); }},
    {"service_stop", false, false, [](const element&) { stopService(); }},
    {"service_restart", false, false, [](const element&) { restartService(); }},
    {"editDelete", false, false, [](const element& e) { deleteRangeRow(e); }},
    {"startSearch", false, false, [](const element&) { searchDhcpServers(); }},
    {"saveHiddenList", false, false, [](const element&) { saveHiddenList(); }},
    {"restoreHiddenList", false, false, [](const element&) { mainBuildPage(); }},
    {"saveIgnoreList", false, false, [](const element&) { saveIgnoreList(); }},
    {"restoreIgnoreList", false, false, [](const element&) { restoreIgnoreList(); }},
    {"addFromList", false, false, [](const element&) { ignoreMacFromList(); }},
    {"addNew", false, false, [](const element&) { ignoreTypedMac(); }},
    {"removeFromList", false, false, [](const element&) { unignoreMac(); }},
    {"startMeasure", false, false, [](const element&) { measureRdpSpeed(); }},
    {"selectAllVersions", false, false, [](const element&) { checkAllTerminalVersions(); }},
    {"selectNone", false, false,
     [](const element&) {
       // Two pages use the id selectNone, so the current tool decides which list is cleared.
       if (g_currentTool == 12) uncheckAllTerminalVersions();
       if (g_currentTool == 6) setStateOfAll("button[name=interfaceIP]", 0, STATE_CHECKED);
     }},
    {"selectVersion", false, false, [](const element&) { selectTerminalsByVersion(); }},
    {"changeToVersion", false, false, [](const element&) { changeTerminalsVersion(); }},
    {"selectAll", false, true, [](const element&) { setStateOfAll("button[name=interfaceIP]", STATE_CHECKED, 0); }},
    {"restoreInterfaces", false, true, [](const element&) { mainBuildPage(); }},
    {"restoreRanges", false, true, [](const element&) { mainBuildPage(); }},
    {"saveInterfaces", false, true, [](const element&) { saveBindInterfaces(); }},
    {"saveRanges", false, true, [](const element&) { saveDhcpRanges(); }},
};

// Ties the radio buttons of one name to the fields they govern. The two ids are opposite choices:
// one enables the fields by losing its check, the other by gaining it.
struct radioGroup {
  const char* name;
  const char* enablingWhenClear;    // the button that enables its fields when it is not checked
  const char* enablingWhenChecked;  // the button that enables them when it is checked
  // The radioIP group fills the array exactly, with twelve selectors and the null. The loop in
  // onRadioClick stops at the null, so a longer list needs a larger bound.
  const char* fields[13];           // null-ended
};

const radioGroup kRadioGroups[] = {
    {"radioInterfaces",
     "radioInterfacesAll",
     "radioInterfacesList",
     {"table#tableInterfacesIP", "button#selectAll", "button#selectNone", nullptr}},
    {"radioIP",
     "radioIPdhcp",
     "radioIPcd",
     {"div#divClientIP", "input#clientIP", "div#divNetmask", "input#netmask", "div#divRouterIP", "input#routerIP",
      "div#divNameserverIP", "input#nameserverIP", "div#divTftpIP", "input#tftpIP", "div#divTftpPrefix",
      "input#tftpPrefix", nullptr}},
    {"radioConfig",
     "radioConfigDownload",
     "radioConfigCD",
     {"div#divConfigSelect", "select#configSelect", "table#individualConfigSelect", "div#divIndividualConfigSelect",
      nullptr}},
};

// A div shows its state by its class, a control by its disabled bit.
bool enableField(const char* selector, bool enabled) {
  element e = mainElement(selector);
  if (!e) {
    reportInternalError(ERROR_NOT_FOUND);
    return false;
  }
  // For a div the whole class is rewritten, so other classes on it are lost. For a control,
  // enabling clears STATE_DISABLED and disabling sets it; the other mask is 0.
  if (strcasecmp(e.get_element_type().c_str(), "div") == 0)
    e.set_attribute("class", std::string_view(enabled ? "radio_list" : "radio_list disabled"));
  else
    e.set_state(enabled ? 0 : STATE_DISABLED, enabled ? STATE_DISABLED : 0, true);
  return true;
}

void onRadioClick(const std::string& name, const std::string& id, bool checked) {
  for (const radioGroup& group : kRadioGroups) {
    if (name != group.name) continue;
    // With radioIP, a click that leaves radioIPcd checked enables the address fields, and one that
    // leaves radioIPdhcp checked disables them. An id that is neither of the two also disables the
    // fields.
    const bool enabled = (id == group.enablingWhenClear && !checked) || (id == group.enablingWhenChecked && checked);
    // The first missing field ends the work. enableField has reported it by then, and the fields
    // before it keep their new state.
    for (const char* const* field = group.fields; *field; ++field)
      if (!enableField(*field, enabled)) return;
  }
}

void onNetworkMediaChosen(const element& select) {
  const element caption = select.find_first("caption");
  if (!caption) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  // The choice is recognised by the exact caption text, so the wording of that item is part of the
  // logic. With any other caption the wireless fields are disabled.
  const bool wifi = caption.text() == "WiFi Wireless";
  for (const char* field : {"div#divSSID", "div#divChannel", "input#SSID", "select#channel"})
    if (!enableField(field, wifi)) return;
}

void onToolButton(const element& source, const std::string& id) {
  // What the groups need is read before any action: an action may build the
  // page again, and the clicked element then belongs to the old one.
  const std::string name = source.attribute("name");
  const bool checked = source.get_state(STATE_CHECKED);
  for (const toolButtonRoute& route : kToolButtons) {
    // An anyCase row takes generateCD as well as generatecd; other rows need the exact spelling.
    const bool match = route.anyCase ? strcasecmp(id.c_str(), route.id) == 0 : id == route.id;
    if (!match) continue;
    if (route.run) route.run(source);
    // A row without goOn ends the click here, even when its run is null, so the radio groups are
    // not reached.
    if (!route.goOn) return;
  }
  // Reached when no row matched or the matching row goes on. An element without a name belongs to
  // no group.
  if (!name.empty()) onRadioClick(name, id, checked);
}

}  // namespace

// Every path returns false, even after an action has run, so the event is never claimed and later
// handlers can still act on it.
bool utilityEventHandler(HL_BEHAVIOR_EVENT_PARAMS& params) {
  if (!params.heTarget) return false;
  const element source(params.heTarget);
  const std::string id = source.attribute("id");
  // An element needs an id to be handled at all, radio buttons included, although their group is
  // found by name.
  if (id.empty()) return false;
  switch (params.cmd) {
    case EDIT_VALUE_CHANGED:
      // Each change of the field recomputes the verifier, so the page needs no button for it.
      if (id == "utility_pass") showSetupPasswordVerifier(params.heTarget);
      return false;
    case POPUP_DISMISSED:
      if (id == "networkMedia") onNetworkMediaChosen(source);
      if (id == "iterfacesList") onRangeInterfaceChanged(params.heTarget);
      return false;
    case BUTTON_CLICK:
      onToolButton(source, id);
      return false;
    default:
      return false;
  }
}
