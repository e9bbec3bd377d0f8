// The DHCP server search tool.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

// Heads the page with the label at kTools[9]; moving that entry changes the title.
std::string buildDhcpSearchPage() { return "<div .utility_header>" + pageText(kTools[9].label) + "</div><div .utility_contents></div>"; }
bool searchDhcpServers() { return false; }
