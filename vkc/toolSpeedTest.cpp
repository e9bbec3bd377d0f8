// The link speed test.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

// Heads the page with the label at kTools[11]; the index depends on that table's order.
std::string buildSpeedTestPage() { return "<div .utility_header>" + pageText(kTools[11].label) + "</div><div .utility_contents></div>"; }
void measureRdpSpeed() {}
