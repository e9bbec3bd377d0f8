// The service pages (tools 3, 4 and 5) and the control of the system's
// three Windows services through the service control manager.  The page
// functions and the seam the other tools use are declared in tools.h;
// this header adds what the pages are made of.  Windows only; window
// thread, except the log waiter.
#pragma once

#include <windows.h>

#include <cstdint>

// Where a service's log comes from: the mailslot that asks the service to
// connect its log, and the source its records carry (the log buffer its
// lines go to).
struct serviceLogTarget {
  const char* mailslot;
  uint32_t source;
};

// The service of g_currentTool: "Velkor TFTP" (3), "Velkor DHCP" (4),
// "Velkor USBIP Initiator" (5); for any other tool an internal-error report
// and "ERROR".
const char* currentServiceName();
// The log target of g_currentTool; any other tool than 4 and 5 has the
// TFTP service's.
serviceLogTarget getServiceLogTarget();

// The states of button#service_start and, the other way round, of
// button#service_stop and button#service_restart: bitsToSet are set and
// bitsToClear cleared on start; stop and restart get bitsToClear set and
// bitsToSet cleared.
void setServiceButtons(uint32_t bitsToSet, uint32_t bitsToClear);

// The log waiter: takes its heap serviceLogTarget (made with new, deleted
// here), then up to 10 times waits 300 ms and signals the
// service's log mailslot, ending at the first success.  When every try
// fails, the service's log view gets "Не удалось запустить службу.".
void serviceLogTriggerThread(void* target);
// Log waiters still running (tests wait for them before they go on).
int serviceLogWaitersRunning();

// Closes a manager or service handle that is not null and nulls it.
void closeServiceHandleVar(SC_HANDLE& handle);

// The calls behind g_serviceControl's defaults.
bool systemCanManageServices();
void systemQueryServiceState(const char* serviceName, bool& stopped, bool& running);
void systemRestartService();

// The DHCP service's page, the tool whose service the DHCP tools restart.
constexpr int kDhcpServiceTool = 4;

// The service of serviceTool (3, 4 or 5) restarted unless it is stopped,
// g_currentTool being serviceTool meanwhile (the control calls go by it)
// and put back afterwards; nothing for a user who may not manage services.
void restartToolServiceUnlessStopped(int serviceTool);
