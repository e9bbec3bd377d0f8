// The service pages and the service control the other tools use.

#include "mainWindow.h"
#include "laterPanels.h"
#include "pageHost.h"

// Service access goes through this replaceable table of functions; as set here it denies
// management and reports a service neither stopped nor running.
serviceControl g_serviceControl = {
    [] { return false; },
    [](const char*, bool& stopped, bool& running) { stopped = running = false; },
    [] {},
};
const char* const kDHCPServiceName = "Velkor DHCP";

bool canManageServices() { return g_serviceControl.canManage(); }
void queryServiceState(const char* serviceName, bool& stopped, bool& running) {
  // Cleared first, so a queryState that sets neither flag still leaves defined values.
  stopped = running = false;
  g_serviceControl.queryState(serviceName, stopped, running);
}
void restartService() { g_serviceControl.restart(); }

// The title follows g_currentTool, which must be a valid kTools index.
std::string buildServicePage() { return "<div .utility_header>" + pageText(kTools[g_currentTool].label) + "</div><div .utility_contents></div>"; }
void startService() {}
void stopService() {}
