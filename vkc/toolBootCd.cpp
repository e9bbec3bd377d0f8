// The boot CD tool: the page and the image.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

std::string buildBootCdPage() { return "<div .utility_header>" + pageText(kTools[0].label) + "</div><div .utility_contents></div>"; }
bool generateBootCd() { return false; }
