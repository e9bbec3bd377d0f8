// The tabs of a terminal's panel, as the main window and its routing call
// them: the templates and screens tab with the terminal's options and the
// template and connection commands, the text tab and the DHCP tab.  The
// version select has versionSelect.h.  Windows only; window thread.
#pragma once

#include <string>

#include "htmlayout.hpp"

// ---- The templates and screens tab ----------------------------------------------
std::string buildTemplatesPanel();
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
// The current terminal takes the template (it may name one more than once).
void addTemplateToTerminal(const char* name);
// An entry of that connection appended to screen (0-based) of the current
// terminal; a hidden screen that holds an entry refuses it with a box.
void addConnectionToScreen(const char* name, int screen);

// ---- The text tab -----------------------------------------------------------------
std::string buildTextPanel();
void loadTextView(const unsigned short* path);
void showConfigAsText();
bool testTextConfig(bool announce);
bool saveTextConfig();
void restoreTextConfig();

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
