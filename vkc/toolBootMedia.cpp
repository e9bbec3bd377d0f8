// What the boot CD and boot USB tools make media from: the version list and
// folder, the packages and the configurations copied onto the media.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

std::string buildVersionOptions() { return {}; }
bool selectedVersionFolder(const wideString&, wideString&) { return false; }
bool copyPackagesToMedia(const wideString&, const wideString&) { return false; }
bool copyConfigsToMedia(const wideString&, const wideString&) { return false; }
bool saveTerminalConfigCopy(const unsigned char*, const wideString&) { return false; }
