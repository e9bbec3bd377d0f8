// The configurator's main window: start-up, the window and its placement,
// the main page with the terminals list and the tools list, the routing of
// the page's events and the tabs' change flags.  The tabs, dialogs and tool
// pages it opens are declared by their own folders (vkc/panels/panels.h,
// vkc/dialogs/dialogs.h, vkc/tools/tools.h); what they share with the main
// window, and the calls they make into it, vkc/page/mainState.h, which
// they include instead of this.  Windows only; everything here runs on the
// window thread.
//
// The page is one document of the HTML engine.  Worker threads (discovery,
// the live logs, the service-log listener, the single-instance listener)
// reach the window only through the messages of vkcMessages.h; the window
// procedure hands their heap blocks to the handlers, which free them.
//
// Unsaved edits.  Four flags say what the current terminal's tabs changed
// since it was selected or saved.  Nothing that arrives from outside (a log
// line, a terminal seen again, a version chosen again) replaces a view whose
// flag is set, and a save that failed leaves its flag set: the question
// "save or drop" is then asked again rather than the edits being lost.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "vkc/store/guiConfigFile.h"
#include "htmlayout.hpp"
#include "vkc/page/mainState.h"
#include "vkc/store/terminalList.h"

// ---- Start-up and the window ------------------------------------------------------

extern HINSTANCE g_instance;
// g_mainWindow (errorBox.h) is set by the window procedure at WM_CREATE.
#include "errorBox.h"

// The key under HKCU of the window's placement: "Software\Velkor\VKCenter".
// Tests that run side by side give each program a key of its own.
extern const wchar_t* g_placementKey;

// The outer rectangle the window is created with, and the four columns of
// the terminals list; read from HKCU g_placementKey.
struct windowPlacement {
  int posX = static_cast<int>(CW_USEDEFAULT);
  int posY = 0;
  int width = 800;
  int height = 550;
};
extern windowPlacement g_placement;
extern bool showMAC, showHost, showIP, showNote;

// Reads the placement and the column flags (defaults, minimum size, the
// monitor rule).  False only when the key was opened and could not be
// closed (start-up then ends quietly).
bool readWindowPlacement(windowPlacement& placement);
// The monitor rule on its own: whether rect (left, top, width, height) may
// stand where it is: at most 10 pixels over each edge of the monitor
// nearest its centre.  Computed in 64 bits.
bool placementFitsMonitor(const windowPlacement& placement);
void saveWindowPlacement();

ATOM MyRegisterClass();
bool InitInstance(int showCommand, int x, int y, int width, int height);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What start-up reads before the terminals: the installed versions and
// their option tables, the DHCP ranges, default options and ignored MACs,
// the connection and template files.
void loadServerSettings();

// WinMain's body; the process exit code.
int vkcMain(HINSTANCE instance, int showCommand);

// Where the window's listeners listen: the configurator's values are the
// defaults; a test host keeps them on the loopback network.
struct mainWindowNetwork {
  unsigned serviceLogAddress = 0;  // INADDR_ANY
  unsigned short serviceLogPort = 779;
  bool discovery = true;  // discovery starts with the window
};
extern mainWindowNetwork g_mainWindowNetwork;

// How long news about terminals waits for more news before the list is
// drawn (0: drawn once the messages waiting now are handled).
extern unsigned g_listRefreshDelayMs;

// What the core asks of the page (pageHooks.h), what the pages ask of the
// main window (mainState.h), the shown log buffer and the save question of
// the session link, bound to this window's own.
void bindMainWindowHooks();
// The question of a close that another configurator asked for: as the
// user's close, but no answer within timeoutMs counts as Cancel.
bool confirmSaveBeforeClose(unsigned timeoutMs);

// WM_TERMINAL_SEEN goes to logDispatch.h's onTerminalSeen (discovery's
// hand-over of several terminals to onTerminalsHandedOver), which draws the
// list and panels through the page hooks.
// WM_SELECT_TERMINAL.
void selectTerminal(terminalRecord* record);

// Every box of the window and its panels goes through errorBox.h's
// russianMessageBox (owner g_mainWindow), whose call a test replaces.

// ---- The main page ----------------------------------------------------------------

// g_toolsMode, g_currentTool, g_savedConfig and g_pseudoTerminalSelected:
// mainState.h.
extern bool g_askingToSave;
extern bool g_pageRebuilt;

// The tools list, in order: the row id and its label (UTF-8; pageText gives
// the page's code page).
struct toolEntry {
  const char* id;
  const char* label;
};
extern const toolEntry kTools[kToolCount];

// The whole page for the present mode (its text), then built, written and
// loaded into the main window.
std::string mainPageHtml();
void buildMainPage();
std::string buildToolPanel();
std::string modeButtonHtml(const char* id, int mode);
std::string columnsMenuHtml();  // UTF-8, set into the page
void onColumnsMenuClosed();
void selectTool(HELEMENT row);
void switchToTools();

// The terminals list rows (UTF-16): header and one row per visible terminal.
std::u16string terminalRowsHtml();
// The drawn list brought up to the terminal list row by row (rows added,
// removed or rewritten where they differ, in place, the selection kept);
// drawn whole when it was never drawn, its columns changed or too many
// rows came or went.  The result is the list a whole drawing gives.
void refreshTerminalsList();
// The same where only the terminals that may names can have changed.
void refreshTerminalRowsWhere(const std::function<bool(const terminalRecord*)>& may);
// The list drawn whole (a new page, other columns).
void redrawTerminalsList();
void updateTerminalRow(terminalRecord* terminal);
void updateCurrentTerminalRow();
void updateHostCell();
void selectTerminalRow();
void markCurrentTerminalRow();
void onTerminalSelected(HELEMENT row);

// False when the caller must not go on: the user cancelled, or a save
// failed (the edits and their flags are kept).
bool confirmSaveTerminalConfig();
// False when config.vkc could not be written; the flags and the saved copy
// are then left as they were.
bool saveCurrentConfig();
void restoreCurrentConfig();
void refreshConfigPanels();
// Every panel of the current terminal drawn again from its record; a view
// whose change flag is set keeps what the user typed.
void refreshTerminalPanels();

void addTerminal();
void openFindTerminalDialog();
void copyTerminalConfig();
void hideTerminal();
void removeTerminal();
void copyMacToClipboard();

// ---- Routing ----------------------------------------------------------------------

extern bool g_dragging;
extern htmlayout::dom::element g_droppedElement;
// g_contextScreen and g_contextConnection: mainState.h.

HL_BOOL HLCALL MainWindowEventHandler(void* tag, HELEMENT element, uint32_t group, void* parameters);
bool onMainBehaviorEvent(HL_BEHAVIOR_EVENT_PARAMS& params);
bool onMainButtonClick(HELEMENT element);
bool onMainMenuItemClick(HELEMENT item, HELEMENT owner);
bool onMainRowClick(HELEMENT table, HELEMENT row);
bool onMainRowDoubleClick(HELEMENT table, HELEMENT row);
bool onMainPopupDismissed(HELEMENT owner);
void onMainTabExpanded(HELEMENT tab);
bool onMainKey(HL_KEY_PARAMS& params);
bool onMainMouse(HL_MOUSE_PARAMS& params);

// Every element id the routing tables name (buttons, then menu items), for
// the check that each exists in some page the configurator builds.
extern const char* const kRoutedButtonIds[];
extern const int kRoutedButtonIdCount;
extern const char* const kRoutedMenuItemIds[];
extern const int kRoutedMenuItemIdCount;

// ---- The tabs and their change flags -----------------------------------------------

// The flags themselves: mainState.h.
extern int g_currentTab;  // 0 templates, 1 text, 2 DHCP, 3 logs

bool onEditChanged(HELEMENT element);
void onTabExpanded(HELEMENT element);

// The main page's elements (mainElement, setMainElementsEnabled): mainState.h.
