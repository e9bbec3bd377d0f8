// What the main window shares with the pages it shows (the tabs of a
// terminal's panel, the dialogs, the tool pages, the lab driver): its mode
// and current tool, the current terminal's saved copy and the tabs' change
// flags, the screen and connection a context menu was opened on, the
// elements of its page, and the few calls those pages make into the main
// window.  The main window (vkc/window/mainWindow.h) builds on this; the
// pages include this and never the main window.  Windows only; window
// thread.
//
// Calls into the main window go through hooks that the main window binds
// as it is created (bindMainWindowHooks, as it binds the store's page
// hooks).  Until it does, each call does nothing and the save reports that
// nothing was written.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>

// g_mainWindow and the boxes every page shows (errorBox.h); the current
// terminal (terminalList.h).
#include "errorBox.h"
#include "htmlayout.hpp"
#include "vkc/store/guiConfigFile.h"
#include "vkc/store/terminalList.h"

// ---- The main page ----------------------------------------------------------------

extern int g_toolsMode;    // 0 terminals, 1 tools
extern int g_currentTool;  // 0..12
extern GUIConfigFile g_savedConfig;
extern bool g_pseudoTerminalSelected;

// The tools of the tools list (mainWindow.h's kTools).
constexpr int kToolCount = 13;

// Where the last context menu of the templates tab was opened: the screen
// (-1: none) and, off a screen, the connection.
extern int g_contextScreen;
extern std::string g_contextConnection;

// ---- The tabs' change flags ------------------------------------------------------------

// What the current terminal's tabs changed since it was selected or saved:
// the templates and screens, the text, the DHCP tab's details and its host
// name.
extern bool g_configChanged, g_textChanged, g_detailsChanged, g_hostChanged;
inline bool anyChangeFlag() { return g_configChanged || g_textChanged || g_detailsChanged || g_hostChanged; }
inline void clearChangeFlags() { g_configChanged = g_textChanged = g_detailsChanged = g_hostChanged = false; }

// ---- Elements of the main page ----------------------------------------------------

// The first element of the main page that selector matches; none without a
// page.
htmlayout::dom::element mainElement(const char* selector);
// Enables or disables every element selector matches.
void setMainElementsEnabled(const char* selector, bool enabled);

// ---- Calls into the main window ------------------------------------------------------

struct mainWindowHooks {
  // The whole main page built and loaded again (the list and the tools
  // changed).
  std::function<void()> buildPage;
  // The terminals list drawn again; the current terminal's row selected
  // (the first row when it has none), marked when its configuration fails
  // its version, written again, or its host cell only.
  std::function<void()> refreshTerminalsList;
  // The same, where only the terminals that `may` names can have changed
  // (the cells of the other rows are not built again).
  std::function<void(const std::function<bool(const terminalRecord*)>& may)> refreshTerminalRowsWhere;
  std::function<void()> selectTerminalRow;
  std::function<void()> markCurrentTerminalRow;
  std::function<void()> updateCurrentTerminalRow;
  std::function<void()> updateHostCell;
  // The current terminal's configuration tabs drawn again from its record.
  std::function<void()> refreshConfigPanels;
  // The current terminal's configuration written to its config.vkc; false
  // when it could not be (the flags and the saved copy are then kept).
  std::function<bool()> saveCurrentConfig;
};

extern mainWindowHooks g_mainWindowHooks;

inline void mainBuildPage() {
  if (g_mainWindowHooks.buildPage) g_mainWindowHooks.buildPage();
}
inline void mainRefreshTerminalsList() {
  if (g_mainWindowHooks.refreshTerminalsList) g_mainWindowHooks.refreshTerminalsList();
}
inline void mainRefreshTerminalRowsWhere(const std::function<bool(const terminalRecord*)>& may) {
  if (g_mainWindowHooks.refreshTerminalRowsWhere) g_mainWindowHooks.refreshTerminalRowsWhere(may);
}
inline void mainSelectTerminalRow() {
  if (g_mainWindowHooks.selectTerminalRow) g_mainWindowHooks.selectTerminalRow();
}
inline void mainMarkCurrentTerminalRow() {
  if (g_mainWindowHooks.markCurrentTerminalRow) g_mainWindowHooks.markCurrentTerminalRow();
}
inline void mainUpdateCurrentTerminalRow() {
  if (g_mainWindowHooks.updateCurrentTerminalRow) g_mainWindowHooks.updateCurrentTerminalRow();
}
inline void mainUpdateHostCell() {
  if (g_mainWindowHooks.updateHostCell) g_mainWindowHooks.updateHostCell();
}
inline void mainRefreshConfigPanels() {
  if (g_mainWindowHooks.refreshConfigPanels) g_mainWindowHooks.refreshConfigPanels();
}
inline bool mainSaveCurrentConfig() {
  return g_mainWindowHooks.saveCurrentConfig && g_mainWindowHooks.saveCurrentConfig();
}
