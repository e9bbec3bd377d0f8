// The terminal versions tool.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

// Heads the page with the label at kTools[12], above an empty contents block, so reordering kTools
// would give this page another title.
std::string buildTerminalVersionsPage() { return "<div .utility_header>" + pageText(kTools[12].label) + "</div><div .utility_contents></div>"; }
void checkAllTerminalVersions() {}
void uncheckAllTerminalVersions() {}
void selectTerminalsByVersion() {}
void changeTerminalsVersion() {}
void onVersionTerminalClicked(HELEMENT) {}
