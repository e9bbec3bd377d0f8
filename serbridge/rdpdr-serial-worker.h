// The serial-port side of serbridge: the port opened for the peer that
// creates it, reads and writes with the time-out rules of the Windows serial
// interface, the serial device controls answered from a termios port, and the
// modem-line wait on a helper thread.  Called by the frame for each request
// and from its select loop; completions go out through
// rdpdr_sendIRPCompletion.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

// Every call on the port's modem lines goes through this one function:
// TIOCMGET (lines read into *lines), TIOCMSET (lines set from *lines) and
// TIOCMIWAIT (waits for a change of the lines in the mask *lines).  Its result
// and errno are those of ioctl(2).  A port without modem lines (a
// pseudo-terminal) gets some only through another function here.
typedef int (*modemIoctlFn)(int fd, unsigned long request, int* lines);
extern modemIoctlFn g_modemIoctl;

// Parses the port number of the arguments, finds its device, logs the
// greeting, writes the socket path into path and installs the handler that
// wakes the modem-wait thread.  False when there is no such port.
bool worker_init(char* path, int size, char** argv);

uint32_t worker_IRP_MJ_CREATE();
uint32_t worker_IRP_MJ_CLOSE();
uint32_t worker_IRP_MJ_READ();
uint32_t worker_IRP_MJ_WRITE();
uint32_t worker_IRP_MJ_DEVICE_CONTROL();

// Closes the port when that peer opened it.
void worker_peerClosed(int connection);

// Marks the port and the wait pipe; *timeout is set to the time left to the
// nearest deadline plus 1 ms, or left alone (and *wait false) without one.
void worker_markUsedFDs(fd_set& readable, fd_set& writable, int& highest, timeval& timeout, bool& wait);
void worker_checkUsedFDs(const fd_set& readable, const fd_set& writable);

// Closes the port (pending requests dropped, the wait thread ended).
void worker_closePort();
// Whether the port is open (for the tests).
bool worker_portOpen();
