/*
 * Gives the templates panel an empty page: its markup is the empty string, refresh and edit calls
 * change nothing, no screen counts as hidden and occupied, and every element maps to index -1.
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
int screenIndexOfElement(HELEMENT) { return -1; }
void rememberSourceConnection(HELEMENT, std::string& connection) { connection.clear(); }

void newTerminalOption() {}
void removeTerminalOption() {}
void editTerminalOption() {}
