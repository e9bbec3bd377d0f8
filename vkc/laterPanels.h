// The templates and screens tab, the DHCP tab, the terminal dialogs and the
// tool pages, as the main window calls them.  Their bodies come with the
// tabs, dialogs and tools themselves; until then each does nothing and each
// panel builder gives an empty panel, so the main window runs whole.
#pragma once

#include <cstdint>
#include <string>

#include "htmlayout.hpp"
#include "terminalList.h"

// ---- The templates and screens tab ----------------------------------------------
std::string buildTemplatesPanel();
// Every panel of the current terminal drawn again from its record (the
// main page has it); a view whose change flag is set keeps what the user
// typed.
void refreshTerminalPanels();
void fillSourceLists();
void rebuildTemplateOptions();
void rebuildScreens();
void markTemplatesList();
void applyTemplatesFromPage();
void applyScreensFromPage();
void refreshAfterScreensChanged();
void addScreen();
void removeScreen(HELEMENT owner);
void onScreenHiddenCheckbox(HELEMENT element);
void removeConnectionFromScreen(HELEMENT owner);
bool screenHiddenAndOccupied(int screen);
int screenIndexOfElement(HELEMENT element);
void rememberSourceConnection(HELEMENT element, std::string& connection);

// ---- The terminal's options ------------------------------------------------------------
void newTerminalOption();
void removeTerminalOption();
void editTerminalOption();

// ---- Template and connection commands ---------------------------------------------
bool confirmDeleteTemplate(HELEMENT item);
bool confirmDeleteConnection(HELEMENT item);
void deleteTemplate(HELEMENT item);
void deleteConnection(HELEMENT item);
void editTemplateFile(HELEMENT item, bool editable);
void copyTemplateFile(HELEMENT item);
void editConnectionFile(HELEMENT item);
void copyConnectionFile(HELEMENT item);
void editConnectionCorrection(HELEMENT item);
void removeTemplateFromTerminal(HELEMENT item);
void onRemoveTemplateFile(HELEMENT item);
void onRemoveConnectionFile(HELEMENT item);
void newConnectionManually(HELEMENT item);
void newTemplateFile();
void newConnectionFile();
void onTemplateMenuItem(HELEMENT item);
void onConnectionMenuItem(HELEMENT item);
void onScreenMenuItem(HELEMENT item);
void addSourceTemplateToTerminal(HELEMENT item);

// ---- The DHCP tab -------------------------------------------------------------------
std::string buildDHCPPanel();
// The tab refilled from the current terminal; a host name or comment typed
// and not saved stays in its field.
void fillTerminalDHCPPanel();
void selectDHCPOptionRow(int code);
// A host name as the terminal's option 12, when it has that option set
// itself; false when the option files could not be written.
bool setHostOption(const std::string& host);
void newDHCPOptionForTerminal();
void editDHCPOptionForTerminal();
void editDefaultDHCPOptions();
void removeDHCPOptionOfTerminal();
// False when a file could not be written (the flags stay set).
bool saveTerminalDetails();
void restoreTerminalDetails();
void changeTerminalIP();

// ---- Dialogs -------------------------------------------------------------------------
// The new terminal (the current one after "No"), or none.
terminalRecord* addTerminalDialog();
// The terminal found last (the current one when none was looked for).
terminalRecord* findTerminalDialog();
// True when the current terminal's configuration was copied (the target is
// then the current terminal).
bool copyToDialog();
// True when the address field was edited and not cancelled.
bool DHCP_IPDialog();
// The DHCP options of the current terminal (terminal mode) or the default
// options, with option code first shown (0: none); true when options were
// saved or the dialog was closed with changes left.
bool editDHCPOptions(bool terminalMode, uint32_t code);

// ---- Tool pages ----------------------------------------------------------------------
// The page of tool n (0..12).
std::string buildUtilityPage(int tool);
// After the tools page was loaded (the interfaces tool fills its table).
void fillToolPage(int tool);
bool utilityEventHandler(HL_BEHAVIOR_EVENT_PARAMS& params);
bool onToolKey(HL_KEY_PARAMS& params);
void refreshUsbDriveList();
void restartUsbDriveList();
