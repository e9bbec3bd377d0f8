// The log of the USB/IP initiator service "Velkor USBIP Initiator".
// Windows only.
//
// Lines go to the configurator's service-log listener (127.0.0.1, TCP 779)
// as serviceLogRecords of source 5 over one link that only the service
// thread touches.  While no configurator listens, the last kServiceLogRing
// lines wait in a ring; the configurator asks for them by writing anything
// into the mailslot "\\.\mailslot\VKUSBIPLogging", which makes the service
// thread reconnect and send the ring, oldest first.
//
// Which call to use:
//   serviceLogf / serviceLogPost   from any thread (the listener, connection
//                                  and device threads): the line is handed
//                                  to the service thread as a posted message
//   serviceLogLinef / serviceLogLine  on the service thread itself
//   serviceLogReport               failures (type 1) and the start banner
//                                  (type 0): the Windows event log as well
//   serviceLogInternalError        "%20s (%5d), %20s: -- %s -- %s" lines
//   serviceInternalError           the same with kind "ERROR" and the
//                                  "INTERNAL ERROR (%d)." text
//
// A line is at most kServiceLogLineMax characters in the ring; what goes
// over the link is cut to kServiceLogSendMax so that its record stays within
// what the listener accepts (a longer record would end the link).
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>
#include <vector>

constexpr const char kServiceName[] = "Velkor USBIP Initiator";
constexpr const char kServiceLogMailslot[] = "\\\\.\\mailslot\\VKUSBIPLogging";
constexpr int kServiceLogRing = 20;
constexpr int kServiceLogLineMax = 1023;
// 1000-byte records less their 4-byte header.
constexpr int kServiceLogSendMax = 996;
constexpr unsigned short kServiceLogSource = 5;

// The service thread's messages.
enum : UINT {
  WM_SERVICE_LOG_CONNECT = 0x8000,  // reconnect the link and send the ring
  WM_SERVICE_LOG_LINE = 0x8001,     // lParam: a malloc'ed line, freed by the service thread
  WM_SERVICE_STOP = 0x8002,
};

// Event types of serviceLogReport.
enum : int {
  kServiceEventInfo = 0,
  kServiceEventError = 1,
};

// ---- the calls of the service's code ----------------------------------------

// From any thread.  Before the service thread is known the line goes
// straight to serviceLogLine; afterwards a heap copy (at most 1023
// characters) is posted to it, retried every 100 ms until the post succeeds.
void serviceLogPost(const char* text);
// Formats into 1024 bytes and calls serviceLogPost.
void serviceLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Service thread only: sends the line when the link is open and the send
// succeeds, otherwise stores a copy in the ring (null: an empty line).
void serviceLogLine(const char* text);
void serviceLogLinef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Service thread only: false when the link is closed; otherwise one record
// of the text (cut to kServiceLogSendMax) and the send's result.
bool serviceLogSend(const char* text);

// Formats into 10240 bytes, writes the text to the event log (type 0
// information with event id 0, otherwise error with event id 0xC0000000) and
// posts it as a log line.  The line is posted even when the event source
// cannot be registered.
void serviceLogReport(int eventType, const char* format, ...) __attribute__((format(printf, 2, 3)));

// kind null: "%20s (%5d), %20s: %s"; otherwise "%20s (%5d), %20s: -- %s -- %s"
// of source file, line, function, kind and the formatted message (1024
// bytes); posted.
void serviceLogInternalError(const char* kind, const char* sourceFile, int line, const char* function,
                             const char* format, ...) __attribute__((format(printf, 5, 6)));
// kind "ERROR", message "INTERNAL ERROR (%d). Please, contact Velkor tech
// support." with errorNumber.  sourceFile is given without its extension.
void serviceInternalError(const char* sourceFile, int line, const char* function, int errorNumber);

// printf into a 1024-byte buffer; the formatted length (cut texts count as
// cut), -1 on a format error (the buffer then holds an empty text).
int formatLine1024(char (&buffer)[1024], const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- the frame's state (service.cpp drives it; tests look at it) ------------

// Service thread only: closes the link, connects to 127.0.0.1:779 (the
// blocking connect) and sends the ring, or the start banner when the ring is
// empty (with startFailed also the fatal line).
void serviceLogConnect();

// Remembers the service thread, creates the mailslot and starts its reader,
// which posts WM_SERVICE_LOG_CONNECT for every message.  False (with an
// error report) when either fails.
bool logMailslotCreate(DWORD serviceThreadId);

// The start banner.
extern const char kServiceBanner[];
extern const char kServiceFatalLine[];

// Set when the install folders are missing or the request listener failed;
// read by the listener thread.
bool serviceStartFailed();
void setServiceStartFailed();

// 0 until logMailslotCreate ran.
DWORD serviceThreadId();

// The lines of the ring, oldest first (service thread, or tests).
std::vector<std::string> serviceLogRingLines();

// Closes the link (program end).
void serviceLogClose();

// The event log behind serviceLogReport.  Tests replace it: under Wine the
// system's always registers and keeps nothing.
class serviceEventLog {
 public:
  virtual ~serviceEventLog() = default;
  // Registers the source once; false when that failed.
  virtual bool registerSource() = 0;
  virtual void report(int eventType, const char* text) = 0;
};
// The system's event log; null restores it.
void setServiceEventLog(serviceEventLog* log);

// Where serviceLogConnect connects (0: TCP 779); for tests, which cannot
// take the machine's port.
void setServiceLogPortForTests(unsigned short port);

// Back to the start state (ring emptied, link closed, no thread, flag
// cleared); for tests.
void resetServiceLogForTests();
