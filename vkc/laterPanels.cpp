/*
 * Gives the main window's calls something to link to: the bodies keep no state, read none of their
 * arguments and touch no page, so their order does not matter. A body defined in another source
 * file must replace its line here, or the link fails on a duplicate definition.
 */
#include "laterPanels.h"

std::string buildTemplatesPanel() { return {}; }
void fillSourceLists() {}
void rebuildTemplateOptions() {}
void rebuildScreens() {}
void markTemplatesList() {}
void applyTemplatesFromPage() {}
void applyScreensFromPage() {}
void refreshAfterScreensChanged() {}
void addScreen() {}
void removeScreen(HELEMENT) {}
void onScreenHiddenCheckbox(HELEMENT) {}
void removeConnectionFromScreen(HELEMENT) {}
bool screenHiddenAndOccupied(int) { return false; }
// -1 is no valid index, so a result must be tested before it indexes a screen.
int screenIndexOfElement(HELEMENT) { return -1; }
// Emptied rather than left alone, so that the caller's string keeps no earlier connection.
void rememberSourceConnection(HELEMENT, std::string& connection) { connection.clear(); }

void newTerminalOption() {}
void removeTerminalOption() {}
void editTerminalOption() {}

// False is the answer "not confirmed".
bool confirmDeleteTemplate(HELEMENT) { return false; }
bool confirmDeleteConnection(HELEMENT) { return false; }
void deleteTemplate(HELEMENT) {}
void deleteConnection(HELEMENT) {}
void editTemplateFile(HELEMENT, bool) {}
void copyTemplateFile(HELEMENT) {}
void editConnectionFile(HELEMENT) {}
void copyConnectionFile(HELEMENT) {}
void editConnectionCorrection(HELEMENT) {}
void removeTemplateFromTerminal(HELEMENT) {}
void onRemoveTemplateFile(HELEMENT) {}
void onRemoveConnectionFile(HELEMENT) {}
void newConnectionManually(HELEMENT) {}
void newTemplateFile() {}
void newConnectionFile() {}
void onTemplateMenuItem(HELEMENT) {}
void onConnectionMenuItem(HELEMENT) {}
void onScreenMenuItem(HELEMENT) {}
void addSourceTemplateToTerminal(HELEMENT) {}



std::string buildUtilityPage(int) { return {}; }
void fillToolPage(int) {}
// False leaves the event or key unhandled.
bool utilityEventHandler(HL_BEHAVIOR_EVENT_PARAMS&) { return false; }
bool onToolKey(HL_KEY_PARAMS&) { return false; }
void refreshUsbDriveList() {}
void restartUsbDriveList() {}
