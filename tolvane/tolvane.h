// What the supervisor's sources share: the service filters the boot shell
// sent, power control and the fatal path.
#pragma once

#include <sys/select.h>

#include "catctlRecords.h"

// The filters of the last CATCTL_SERVICES (all off until one arrives).
extern servicesConfig g_services;

// Whether a peer at address (network order) passes a filter: SERVICE_OFF
// nobody, SERVICE_ANY everyone, any other value that one address.
bool filterAllows(unsigned filter, unsigned address);

// A service's TCP listener on every local address: non-blocking (a
// connection gone before the accept never blocks the loop), address reuse,
// backlog 1.  -1 on failure, errno telling why.
int openServiceListener(int port);

// A listener that could not be opened (its port still held, the address not
// yet up) is tried again every kListenRetryMs until it opens.  Whether a
// failure with this errno is news for the service whose last failure was
// lastError: a streak of the same failure is logged once, not at every try.
// A success is reported with lastError = 0.
constexpr int kListenRetryMs = 1000;
bool listenFailureIsNews(int& lastError, int error);

// Adds fd to the read set and raises the highest descriptor (a closed
// descriptor, -1, is left out).
inline void markFD(int fd, fd_set& set, int& highest) {
  if (fd < 0) return;
  FD_SET(fd, &set);
  if (fd > highest) highest = fd;
}
inline bool isMarked(int fd, const fd_set& set) { return fd >= 0 && FD_ISSET(fd, &set); }

// ---- power control ------------------------------------------------------------------

// Ends the USB/IP server (SIGTERM to /sbin/usbipd), waits, then the kernel
// call in a child: power off or restart.  Returns only when the call was
// refused (logged); the loop goes on.
void powerOff();
void rebootTerminal();
void stopUsbipd();
// Marks the terminal for an update when possible: "/tmp/rshd_update" holds
// the 6 bytes "update" (its reader is outside the system).  Every command
// path writes this one form, and answers only after it was written: false
// when it could not be.
#define UPDATE_MARKER_PATH "/tmp/rshd_update"
bool writeUpdateMarker();

// The supervisor cannot go on: logged, then exit status 1.
[[noreturn]] void supervisorFatal(const char* text);

// Whether this process may act on the whole machine (reboot(2), the kernel's
// console log level).  A lab or test build (VK_POWER_GUARD) says no, logging
// "<what> refused: ...", in the machine's first PID namespace.
bool machineCallsAllowed(const char* what);

// Waits of power control, so that tests can shorten them.
struct powerTiming {
  int afterUsbipdMs = 500;  // usbipd's time to end after SIGTERM
  int beforeCallMs = 300;   // then, usbipd or not, before the kernel call
};
extern powerTiming g_powerTiming;
