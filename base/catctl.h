// Client of catctl, the local control channel of a terminal: a unix-domain
// stream socket on which the supervisor listens.  The boot shell and the
// serial redirector hand it their log lines and log files and tell it about
// the network, the services and the hand-over record.  Linux only.
//
// Wire format (integers little-endian, as they lie in memory on the terminal):
//   hello, once after connecting:  u32 length of the name with its 0 (0 for
//                                  no name), then the name and its 0
//   frame, repeated:               u8 type, u16 body length, the body
//
// The client state is one connection per process.  A frame goes out in one
// write from one buffer while a lock is held, so frames from several threads
// never interleave.  Sends never raise SIGPIPE.  After a failed write the
// client closes its socket: every later send returns false at once and
// nothing reconnects on its own (only another catctlInit connects again).
// The senders never log, so a log line never goes round through a broken
// channel.
#pragma once

#include "streamOutOps.h"

// Where the supervisor listens.
#define CATCTL_SOCKET "/tmp/catctl"

// Message types.
constexpr unsigned char CATCTL_LOG = 1;             // one log line and its 0
constexpr unsigned char CATCTL_LOG_FILE = 2;        // a file path and its 0, under 128 bytes;
                                                    // answered with one byte
constexpr unsigned char CATCTL_POWER_OFF = 3;       // no body
constexpr unsigned char CATCTL_REBOOT = 4;          // no body
constexpr unsigned char CATCTL_SERVICES = 5;        // servicesConfig, 9 bytes
constexpr unsigned char CATCTL_NETWORK_UP = 6;      // network-up record, 262 bytes
constexpr unsigned char CATCTL_RELOAD_GLOBAL = 7;   // no body

// Longest body of a frame, and longest file path body (with its 0) that the
// supervisor takes.
constexpr int CATCTL_MAX_BODY = 65535;
constexpr int CATCTL_MAX_FILE_BODY = 127;

// How catctlInit waits for the supervisor: attempts of
// streamIOFileUNUXDOMSock::openWait of attemptMilliseconds each, with a pause
// after each failed one but the last (about 32 seconds in all by default).
// Set it before connecting, from one thread.
struct catctlTiming {
  int attempts = 10;
  int attemptMilliseconds = 3000;
  int pauseMilliseconds = 200;
};
extern catctlTiming g_catctlTiming;

// Connects to CATCTL_SOCKET and writes the hello (a null or empty name writes
// the length 0 alone).  A held connection is replaced by the new one; when no
// attempt succeeds the held state stays as it was.  True when connected and
// the whole hello was written; false when no attempt connected, the name is
// longer than a frame body (65534 characters) or the hello could not be
// written (the new connection is then closed).
bool catctlInit(const char* name);

// Sends one frame: type, length and, unless length is 0, the length bytes of
// body.  False when not connected, when the write failed (the connection is
// then closed) or when body is null with a length above 0 (nothing is sent;
// an internal-error report).
bool catctlMessage(unsigned char type, const void* body, unsigned short length);

// Takes the used bytes out of buffer (streamOutOps::flush: the cursor is
// reset and the buffer's callback called) and sends them as the body of one
// frame.  More than CATCTL_MAX_BODY bytes are refused with an internal-error
// report and false.
bool catctlMessage(unsigned char type, streamOutOps& buffer);

// Reads the one-byte answer to a CATCTL_LOG_FILE frame; its value is not
// examined.  When no byte comes (connection lost or never made) the
// connection is closed and "Not enough data in stream in catctl line <n>." is
// logged.  A caller that sends the frame itself and then waits is not
// protected from another thread's file frame in between; the file hook of
// iniloggerInit is.
void catctlWait();

// Binds the three logging hooks (error.h) to the channel, then returns
// catctlInit(name).  The hooks:
//   message: the line as a CATCTL_LOG frame with its 0 (a line longer than
//            65534 characters is cut there; a null line is sent empty);
//   file:    the path as a CATCTL_LOG_FILE frame with its 0, then the answer
//            is awaited, so the file is in the log before the caller goes on.
//            The frame and the wait hold the channel together.  A null path
//            is ignored; a path of 127 or more characters is not sent (an
//            internal-error report instead);
//   close:   nothing.
// A hook called again by the same thread while it is sending (from a signal
// handler) drops its record instead of waiting for itself.
bool iniloggerInit(const char* name);
