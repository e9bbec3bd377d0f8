// The tool pages as the main window and its routing call them, with what
// the tools share: the page functions, the shell and service seams, and
// each tool's page and buttons.  What one tool's parts are made of beyond
// this has that tool's header (toolBootMedia.h, toolServices.h, ...).
// Windows only; window thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"
#include "htmlayout.hpp"

// ---- Tool pages ----------------------------------------------------------------------
// The page of tool n (0..12): a header div with the title, then a contents
// div; "ERROR" for any other n.
std::string buildUtilityPage(int tool);
// After the tools page was loaded (the interfaces tool fills its table).
void fillToolPage(int tool);
// The one behavior-event handler of the tool pages; the main routing runs
// after it for the same event whatever it did.
bool utilityEventHandler(HL_BEHAVIOR_EVENT_PARAMS& params);
bool onToolKey(HL_KEY_PARAMS& params);
void refreshUsbDriveList();
void restartUsbDriveList();

// Page functions the tools share.  Each finds its element under the main
// page's root; a missing one is an internal error and false.
bool setElementClassBySelector(const char* selector, const char* cls);
bool setElementStateBySelector(const char* selector, uint32_t bitsToSet, uint32_t bitsToClear);
bool isInterfaceListChosen();
// The element's text (at most 63 characters) as a dotted IPv4 address in
// network byte order; false unless it is four decimal parts 0..255.
bool readInputIP(const char* selector, uint32_t& address);
// The terminals as <option>s (8-bit); the one whose dotted MAC equals
// selectedMAC (any case; null: none) is selected; skipPseudo leaves out the
// boot CD and USB terminals.
std::string buildTerminalOptions(const char* selectedMAC, bool skipPseudo);
// One row with an individualConfigCheck box per terminal, pseudo ones too.
std::string buildIndividualConfigRows();
// The file of the Docs folder through the shell ("open", shown normally).
void openDocsFile(const char* name);
// The browser that opens .html files, at the setup password's anchor of
// dhcp.html.
void openPasswordHelp();

// The shell calls of the help buttons, replaceable so that tests record
// them: the program that opens a file (false when none), and a start of a
// file or program with the verb "open" and its parameters (empty: none).
typedef bool (*findExecutableFn)(const std::u16string& file, std::u16string& program);
typedef void (*shellStartFn)(const std::u16string& file, const std::u16string& parameters);
extern findExecutableFn g_findExecutable;
extern shellStartFn g_shellStart;

// The service control the tools use.  The services tool brings the real
// calls; until then the user may control no service.  The restart names
// its service by g_currentTool (3 TFTP, 4 DHCP, 5 USB/IP).
struct serviceControl {
  bool (*canManage)();
  void (*queryState)(const char* serviceName, bool& stopped, bool& running);
  void (*restart)();
};
extern serviceControl g_serviceControl;
extern const char* const kDHCPServiceName;  // "Velkor DHCP"
bool canManageServices();
void queryServiceState(const char* serviceName, bool& stopped, bool& running);
void restartService();

// The setup password tool: the page, and the verifier of the password
// element's text written into input#utility_hash (none for an empty text).
std::string buildSetupPasswordPage();
void showSetupPasswordVerifier(HELEMENT password);

// The hidden terminals tool: the page, its rows, and the save that unhides
// every terminal whose box was cleared.
std::string buildHiddenTerminalsPage();
std::string buildHiddenTerminalRows();
void saveHiddenList();

// The boot CD tool (tool 0) and the boot USB disk tool (tool 1), and what
// both make media from: the version list and folder, the packages and the
// configurations copied onto the media.
std::string buildBootCdPage();
bool generateBootCd();
std::string buildUsbInstallPage();
void resetUsbDriveMask();
void installOnUsbDisk();
std::string buildVersionOptions();
bool selectedVersionFolder(const wideString& root, wideString& folder);
bool copyPackagesToMedia(const wideString& versionFolder, const wideString& mediaRoot);
bool copyConfigsToMedia(const wideString& mediaRoot);
bool saveTerminalConfigCopy(const unsigned char* mac, const wideString& path);

// The bound interfaces tool (tool 6).
std::string buildInterfacesPage();
void fillInterfacesTable();
void saveBindInterfaces();

// The DHCP ranges tool (tool 7).
std::string buildDhcpRangesPage();
void onRangeInterfaceChanged(HELEMENT select);
void deleteRangeRow(HELEMENT button);
void saveDhcpRanges();

// The DHCP server search tool (tool 9).
std::string buildDhcpSearchPage();
bool searchDhcpServers();

// The service pages (tools 3, 4 and 5) and their buttons.
std::string buildServicePage();
void startService();
void stopService();

// The link speed test (tool 11).
std::string buildSpeedTestPage();
void measureRdpSpeed();

// The ignored MACs tool (tool 8).
std::string buildIgnoredMacsPage();
void saveIgnoreList();
void restoreIgnoreList();
void ignoreMacFromList();
void ignoreTypedMac();
void unignoreMac();

// The terminal versions tool (tool 12).
std::string buildTerminalVersionsPage();
void checkAllTerminalVersions();
void uncheckAllTerminalVersions();
void selectTerminalsByVersion();
void changeTerminalsVersion();
