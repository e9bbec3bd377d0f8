// The bound interfaces tool.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

// Heads the page with the label at kTools[6], so index and table must move together.
std::string buildInterfacesPage() { return "<div .utility_header>" + pageText(kTools[6].label) + "</div><div .utility_contents></div>"; }
void fillInterfacesTable() {}
void saveBindInterfaces() {}
