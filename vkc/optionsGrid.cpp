/*
 * Answers the options page calls without acting: applyOptionEditor returns true, onFullPageEvent
 * false.
 */
#include "optionsDialog.h"

void buildOptionsPage() {}
bool applyOptionEditor(HELEMENT) { return true; }
void deleteCurrentOption() {}
bool onFullPageEvent(HL_BEHAVIOR_EVENT_PARAMS&) { return false; }
void refreshFullPage() {}
