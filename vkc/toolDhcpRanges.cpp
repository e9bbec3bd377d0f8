// The DHCP ranges tool.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

// Takes the page header from entry 7 of kTools, so the index must follow that table's order.
std::string buildDhcpRangesPage() { return "<div .utility_header>" + pageText(kTools[7].label) + "</div><div .utility_contents></div>"; }
void onRangeInterfaceChanged(HELEMENT) {}
void deleteRangeRow(HELEMENT) {}
void saveDhcpRanges() {}
