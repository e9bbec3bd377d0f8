// The boot USB disk tool: the page, the drive list and the installation.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

std::string buildUsbInstallPage() { return "<div .utility_header>" + pageText(kTools[1].label) + "</div><div .utility_contents></div>"; }
void resetUsbDriveMask() {}
void refreshUsbDriveList() {}
void installOnUsbDisk() {}
