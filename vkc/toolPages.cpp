/*
 * Answers the tool page calls neutrally: an empty page, and false for each event.
 */
#include "laterPanels.h"

std::string buildUtilityPage(int) { return {}; }
void fillToolPage(int) {}
bool utilityEventHandler(HL_BEHAVIOR_EVENT_PARAMS&) { return false; }
bool onToolKey(HL_KEY_PARAMS&) { return false; }
void refreshUsbDriveList() {}
void restartUsbDriveList() {}
