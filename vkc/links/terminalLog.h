// A running terminal's live log: one worker thread per terminal connects to
// the terminal's supervisor on TCP 779, checks its hello, records what the
// hello says about the terminal (folder files, WM_TERMINAL_SEEN) and then
// hands every log frame to the window thread as a WM_LOG_RECORD of kind 2.
// Windows only.
//
// The thread works on its own copy of the terminalInfo and never touches the
// terminal list or the page: each record names the terminal by its MAC and
// the window thread looks the terminal up again for each record, so the
// records of a terminal removed meanwhile are simply dropped.  Every message
// is sent with SendMessageW, so records arrive in order; every heap block a
// message carries is a malloc() block that the receiver frees.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "vkc/store/terminalList.h"

// ---- WM_LOG_RECORD kind 2 ------------------------------------------------------

constexpr uint8_t kTerminalLogRecordKind = 2;
constexpr int kTerminalLogMessageOverhead = 8;  // kind, MAC and the terminating 0

#pragma pack(push, 1)
// The heap record of WM_LOG_RECORD kind 2 (wParam 0): exactly n + 8 bytes for
// a text of n bytes.  The text is the terminal's bytes as received (its own
// encoding, normally UTF-8) or one of the link's own messages in UTF-8,
// followed by a 0.  The receiver frees it with free().
struct terminalLogRecordMessage {
  uint8_t kind;     // kTerminalLogRecordKind
  uint8_t mac[6];   // the terminal the text belongs to
  char text[1];     // n bytes and the terminating 0
};
#pragma pack(pop)

static_assert(offsetof(terminalLogRecordMessage, mac) == 1 && offsetof(terminalLogRecordMessage, text) == 7 &&
                  sizeof(terminalLogRecordMessage) == kTerminalLogMessageOverhead,
              "the kind 2 log record is kind, MAC, text, 0");

// ---- The link ---------------------------------------------------------------------

constexpr unsigned short kTerminalLogPort = 779;
// A frame this long or longer ends the link (the stream is not resynchronised).
constexpr uint32_t kTerminalLogFrameLimit = 0xA00000;

// The checks of the link; a failed one ends the link with the line
// "Internal logging error at line %d." in the terminal's log.  The numbers
// are what the administrator sees and reports: never renumber them.
enum terminalLogFault : int {
  kLogFaultARPZero = 487,        // the ARP table gave address 0
  kLogFaultHelloLength = 511,    // the hello length did not arrive
  kLogFaultHelloEmpty = 512,     // hello length 0
  kLogFaultHelloLong = 513,      // hello length 128 or more
  kLogFaultHelloBody = 516,      // the hello bytes did not arrive
  kLogFaultVersion = 525,        // no version text
  kLogFaultVersionForm = 528,    // the version text is not d.d.d(d)
  kLogFaultHost = 534,           // no readable host name
  kLogFaultMAC = 537,            // the MAC is missing
  kLogFaultOtherMAC = 542,       // another terminal answered
  kLogFaultDHCPServer = 556,     // boot tag 1 without the server identifier
  kLogFaultFrameLength = 600,    // a frame's length did not arrive
  kLogFaultFrameLong = 601,      // a frame of kTerminalLogFrameLimit bytes or more
  kLogFaultFrameBody = 606,      // a frame's bytes did not arrive
};

// Every sender below takes the window that receives the link's messages
// (the main window; tests and hosts give a message-only window).

// Copies g_currentTerminal's terminalInfo to the heap and starts
// terminalLogThread with it for window; the thread handle goes into
// *liveLog.  A failed start stores null, frees the copy and is an
// internal-error report.  Without a current terminal nothing starts.
void startTerminalLogThread(HWND window, void** liveLog);

// The thread's argument: a malloc() block the thread frees once it has
// copied it.
struct terminalLogThreadArgs {
  HWND window;
  terminalInfo info;
};

// The thread procedure.  Runs terminalLogClient on its copy, puts "Internal
// logging error at line %d." into the terminal's log for a failed check and
// sends WM_TERMINAL_LOG_ENDED last.
void terminalLogThread(void* args);

// The link itself, on the calling thread: 0, or the terminalLogFault that
// ended it.  info's address, version and host are updated from the hello.
int terminalLogClient(HWND window, terminalInfo& info);

// One kind-2 record of length bytes of text for the terminal mac.  A
// negative length, a null text with a length or a failed allocation sends
// nothing (an internal-error report).
void sendTerminalLogText(HWND window, const unsigned char* mac, const char* text, int length);
// The same for a zero-terminated UTF-16 text, sent in UTF-8.
void sendTerminalLogTextW(HWND window, const unsigned char* mac, const unsigned short* text);

// The window procedure's handler of WM_TERMINAL_LOG_ENDED (lParam): frees
// the block, marks the terminal's live log stopped and, when that terminal is
// the current one and the log view shows its buffer, enables the log start
// button.  A terminal no longer listed is no error.
void onTerminalLogEnded(void* macBlock);

// Which buffer the log view shows (the log dispatcher knows).  Unset, the
// view counts as showing the current terminal's buffer.
typedef const logBuffer* (*shownLogBufferFn)();
extern shownLogBufferFn g_shownLogBuffer;

// The port the link connects to (kTerminalLogPort); a host or test may aim it
// elsewhere.
extern unsigned short g_terminalLogPort;
