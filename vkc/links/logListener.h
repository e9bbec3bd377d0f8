// The receiving end of the system services' log lines (the TFTP service, the
// DHCP service and the USB/IP initiator).  Windows only.
//
// The listener accepts TCP connections on port 779, reads serviceLogRecords
// from each connection in a reader thread of its own and hands every line to
// the window it was started for as WM_LOG_RECORD (kind 1), and every
// terminal a service reports as WM_TERMINAL_SEEN.  It asks the services to
// connect by writing the start text into their log mailslots.
//
// Who may connect: the port is reachable from the network, but the records
// create terminals and change their files, so only the server itself may
// send them.  A peer that is neither a loopback address nor one of the
// server's own addresses is closed at once; so is any connection beyond
// kMaxServiceLogConnections open at the same time.  Both are logged to
// vkc.log.
//
// Ownership: every message is sent with SendMessageW (the reader waits for
// the window thread).  The heap blocks the messages carry are malloc()
// blocks that belong to the receiver from the moment they are sent; it
// releases them with free().
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "winstream.h"

// ---- The record on the stream ------------------------------------------------------

enum : unsigned short {
  kServiceLogPort = 779,
  // A record's length counts its 4-byte header.
  kServiceLogRecordMin = 4,
  kServiceLogRecordMax = 1000,
  // A source-50 record carries exactly one MAC.
  kTerminalSeenRecordLength = 10,
};

// Who wrote a record.
enum : unsigned short {
  kSourceTerminal = 1,  // a terminal's log line relayed by a service
  kSourceTFTP = 2,
  kSourceDHCP = 3,
  kSourceUSBIP = 5,
  kSourceTerminalSeen = 50,  // not a line: the MAC of a terminal the service has seen
};

// The source a message shows while its connection has fixed none.
constexpr unsigned char kNoServiceLogSource = 255;

#pragma pack(push, 1)
// The header of one record, little-endian; length - 4 bytes of text (or,
// for source 50, the 6 MAC bytes) follow it.
struct serviceLogRecord {
  uint16_t length;
  uint16_t source;
};

// The heap record of WM_LOG_RECORD kind 1: exactly n + 7 bytes for a text
// of n bytes, the text followed by a 0.
struct serviceLogRecordMessage {
  uint8_t kind;      // kServiceLogRecordKind
  uint8_t source;    // the record's source (low byte), or kNoServiceLogSource
  uint32_t address;  // the peer's IPv4 address, network order
  char text[1];      // n bytes and the terminating 0
};
#pragma pack(pop)

constexpr uint8_t kServiceLogRecordKind = 1;
constexpr int kServiceLogMessageOverhead = 7;  // the bytes beside the text

static_assert(sizeof(serviceLogRecord) == 4, "the record header is 4 bytes on the stream");
static_assert(offsetof(serviceLogRecordMessage, source) == 1 && offsetof(serviceLogRecordMessage, address) == 2 &&
                  offsetof(serviceLogRecordMessage, text) == 6 &&
                  sizeof(serviceLogRecordMessage) == kServiceLogMessageOverhead,
              "the kind 1 log record is kind, source, address, text, 0");

// ---- The lines of a bad record ------------------------------------------------------

// A record the reader cannot take ends its connection after one line
// "VKCENTER: Internal error in .\loglistener:<line>." whose line number
// tells what was wrong.  The numbers are part of what the administrator
// sees and what the services' documentation names: never renumber them.
enum serviceLogFault : int {
  kFaultLength = 80,          // length out of range
  kFaultSource = 87,          // source not readable
  kFaultSeenLength = 95,      // source 50 with a length other than 10
  kFaultMAC = 102,            // MAC not readable
  kFaultSourceChanged = 116,  // another source on a connection that had one
  kFaultText = 125,           // text not readable
};
extern const char kServiceLogFaultFile[];  // ".\loglistener"

// ---- The services' mailslots -----------------------------------------------------------

// "Let's begin log." with its NUL: 17 bytes.
extern const char kServiceLogStartText[17];

// The TFTP, DHCP and USB/IP mailslots, in the order they are signalled.
extern const char* const kServiceLogMailslots[3];

// The slots the listener signals at its start: a list ended by a null,
// kServiceLogMailslots (and the null) unless a test puts its own there.
// Set it before the listener starts.
extern const char* const* g_serviceLogMailslots;

// Writes the start text into the existing slot `name`: true when the slot
// exists and took all 17 bytes; false when it does not exist (the service is
// not running) or the write failed.  Also used after a service start.
bool signalServiceLogMailslot(const char* name);

// Signals every slot of g_serviceLogMailslots in its order; a slot that is
// missing is no error (its service is not running).
void signalServiceLogMailslots();

// ---- Starting ---------------------------------------------------------------------------

// Listens on port (779) of address (every local address unless given), starts
// the accept thread for window and then signals the services' mailslots.
// Called once, while the main window is created.
//
// A listen that fails shows the box "listen () failed", an accept thread
// that cannot start the box "_beginthread () failed" (caption "Критическая
// ошибка", through g_messageBoxA) and the program ends with exit code 1
// through g_serviceLogExit.  Should that return (a test), the result is
// false; true once the listener runs.
bool startServiceLogListener(HWND window, unsigned address = INADDR_ANY, unsigned short port = kServiceLogPort);

// The runtime's thread start (_beginthread); a start has failed when it
// returns (uintptr_t)-1.  Tests put a failing one in place.
typedef uintptr_t (*serviceLogThreadStartFn)(void (*routine)(void*), unsigned stackSize, void* argument);
extern std::atomic<serviceLogThreadStartFn> g_serviceLogThreadStart;

// Ends the program (std::exit) after a fatal box.  Tests put one that
// returns in place.
typedef void (*serviceLogExitFn)(int code);
extern serviceLogExitFn g_serviceLogExit;

// A failed accept is tried again after pauseMs; after `tries` failures in a
// row the listener gives up, so that a listener that keeps failing never
// spins.  Set it before the listener starts.
struct serviceLogAcceptRetry {
  int tries;
  DWORD pauseMs;
};
extern serviceLogAcceptRetry g_serviceLogAcceptRetry;  // 20 tries, 500 ms apart

constexpr int kMaxServiceLogConnections = 16;

// ---- Messages to the window -------------------------------------------------------------

// Sends a kind 1 record of the length bytes of text (length 0: an empty
// line) with WM_LOG_RECORD to window.  A negative length, a null text with a
// length or a failed allocation sends nothing (an internal-error report).
void sendLogRecord(HWND window, unsigned address, unsigned source, const char* text, int length);
// The same for a NUL-terminated text.
void sendLogText(HWND window, unsigned address, unsigned source, const char* text);
// The same for a formatted text (cut at 10239 bytes).
void sendLogPrintf(HWND window, unsigned address, unsigned source, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---- The threads --------------------------------------------------------------------------

// The accept thread's argument, a heap block the thread deletes.  The
// listener is not the thread's: it stays open for the whole run.
struct serviceLogAcceptArgs {
  HWND window;
  win::streamTCP* listener;
};

// Accepts connections and starts a reader for each that may be served.
// Sends WM_LISTENER_DIED once and ends when accepting has failed
// g_serviceLogAcceptRetry.tries times in a row.
void serviceLogAcceptLoop(void* args);

// A reader thread's argument, a heap block the thread deletes (which
// closes the connection).
struct serviceLogConnectionArgs {
  HWND window = nullptr;
  win::streamTCP stream;
  unsigned address = 0;  // the peer, network order
};

// Reads records until the peer closes the connection or sends a bad record.
// Started only by the accept loop, which has taken the connection's place
// among the kMaxServiceLogConnections; the reader gives it back.
void serviceLogConnection(void* args);

// The connections being read right now.
int serviceLogConnectionCount();
