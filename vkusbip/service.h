// The frame of the service "Velkor USBIP Initiator": the dispatcher entry,
// the service main with its control handler, and the service thread, which
// owns the log link (serviceLog.h) and runs a thread message loop until it is
// stopped.  Windows only.
//
// The service accepts stop and shutdown (and, for the control manager's
// sake, pause and continue, which only report the status again).  Stopped
// is reported as soon as the stop arrives, even while a device is being
// relayed: the device threads end with the process.
#pragma once

#include <windows.h>

// The program: runs the dispatcher; 0 also when the program was not started
// by the service control manager (an error report says so).
int serviceProgramMain();

void WINAPI serviceMain(DWORD argc, LPSTR* argv);
void WINAPI serviceControlHandler(DWORD control);

// The service thread: banner, log mailslot, install folders, request
// listener, then the message loop until WM_SERVICE_STOP.
void serviceRun();

// Sends what the shared code logs (the base library's lines, which carry
// the USB/IP message reports, and the blocking connect's failures) to the
// service log.
void routeSharedLogsToService();
