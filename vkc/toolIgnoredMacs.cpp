// The ignored MACs tool.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

// Heads the page with the label at kTools[8], above an empty contents block; onToolKey answers
// false for each key.
std::string buildIgnoredMacsPage() { return "<div .utility_header>" + pageText(kTools[8].label) + "</div><div .utility_contents></div>"; }
void saveIgnoreList() {}
void restoreIgnoreList() {}
void ignoreMacFromList() {}
void ignoreTypedMac() {}
void unignoreMac() {}
bool onToolKey(HL_KEY_PARAMS&) { return false; }
