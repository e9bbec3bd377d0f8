// Where every log line that reaches the configurator goes, and what the
// lines tell about terminals.  Windows only.
//
// Lines arrive on the window thread as WM_LOG_RECORD heap records: kind 1
// from the service-log connections (logListener.h: the TFTP, DHCP and USB/IP
// services, and terminals' own lines that a service relays as source 1),
// kind 2 from the terminals' live-log links (terminalLog.h).  Each line goes
// to one or more log buffers: a terminal's (inside its record) or one of
// the three services' buffers here.  Some lines are news about terminals: a
// supervisor's version, a host name, a service asking to re-read a
// terminal's files, a service line naming a terminal.  A terminal that the
// configurator did not know yet is created, written to its folder, listed
// and announced in vkc_terminal.log with one "found" line.
//
// What a log line may change, and what it never changes:
//  - only the small files "ip", "host" and "version" of a terminal's folder
//    (and the folder of a terminal found); never config.vkc, which holds the
//    administrator's work and may hold unsaved edits of the panels;
//  - a version that no installed version library describes is kept as text
//    (the terminal has no option table then); it never erases the version;
//  - a terminal's address is never set to a loopback address or to one of
//    the server's own: a relayed line carries the relaying service's
//    address, not the terminal's.  Such a line is tied to a terminal only
//    by the MAC its text names ("| initrd: [MAC] ");
//  - a terminal the list already holds is updated in place: there is one
//    record per MAC and one "found" line per terminal.
//
// Everything here runs on the window thread; the list, the records and the
// buffers belong to it.  Page refreshes go through g_pageHooks.
#pragma once

#include <cstdint>

#include "vkc/store/logBuffer.h"
#include "vkc/store/terminalList.h"

// ---- The shown buffer ---------------------------------------------------------------

// Which buffer the log view shows.
enum logSource : int {
  kLogSourceTerminal = 0,  // the current terminal's
  kLogSourceTFTP = 1,
  kLogSourceDHCP = 2,
  kLogSourceUSBIP = 3,
};

// The services' buffers, for the whole run.
extern logBuffer tftpLogBuffer;
extern logBuffer dhcpLogBuffer;
extern logBuffer usbipLogBuffer;

// Sets the shown buffer selector (kLogSource*; starts at the terminal's).
void setLogSource(int source);
int currentLogSource();
// The shown buffer: the current terminal's (none without a current
// terminal) or a service's; none and an internal-error report for a
// selector of another value.
logBuffer* currentLogBuffer();

// Appends a text of UTF-8 lines (ended by CR, LF or the text's 0) to a
// buffer as logBuffer.h's appendLogText does with the view's page: every
// non-empty line becomes one line of the buffer; a line longer than a buffer
// line is cut there, and the lines after it are kept.  A byte that is no
// part of a UTF-8 sequence is read as a Windows-1251 character, so that a
// service's 8-bit line is still shown whole.  The log view is repainted when
// the buffer is the one it shows.  A null buffer or text adds nothing.
void logBufferAppend(logBuffer* buffer, const char* text);

// ---- Dispatch ---------------------------------------------------------------------------

// The handler of WM_LOG_RECORD; record is the message's heap block, which
// this frees (free()) whatever it holds; a null record is an internal-error
// report.
//   kind 1 (serviceLogRecordMessage): source 1 goes to
//     terminalLineFromService; sources 2, 3 and 5 are service lines of the
//     TFTP, DHCP and USB/IP services.  Source 255, the listener's own notice
//     about a connection that never named its source ("Connection closed.",
//     a bad record), belongs to no buffer and is dropped without a report;
//     any other source is dropped with an internal-error report.
//   kind 2 (terminalLogRecordMessage): the text goes to the buffer of the
//     listed terminal with that MAC; a MAC not listed drops it.
//   any other kind: an internal-error report.
void dispatchLogRecord(void* record);

// The name of a service source (2 "TFTP", 3 "DHCP", 5 "USBIP"); null for
// another source.
const char* serviceSourceName(unsigned source);

// ---- The steps, exposed for the tests -----------------------------------------------------

// A terminal tag at the start of a service line: '[', 1 to 31 characters,
// ']'.  The content is a dotted IPv4 address (all of it) that is valid and
// neither loopback nor one of the server's own addresses, or a MAC of
// exactly 17 characters with ':' that is not a no-MAC value.
struct terminalTag {
  bool isAddress = false;
  unsigned address = 0;        // network order, for an address tag
  unsigned char mac[6] = {};   // for a MAC tag
  int contentLength = 0;       // characters between the brackets
};
bool parseTerminalTag(const char* text, terminalTag* tag);

// The first listed terminal that the tag names: by address for an address
// tag, by MAC for a MAC tag; none when there is none.
terminalRecord* findTaggedTerminal(const terminalTag& tag);

// A service's "] reread" line: the tagged terminal's "ip", "host", "version"
// and option files are read again and its row is drawn again; a MAC that no
// terminal has becomes a terminal found (source: the service's name).  The
// line is shown nowhere.  False when the text is no such line (the caller
// shows it).
bool handleRereadLine(const char* name, const char* text);

// A service line that begins with a terminal tag goes to that terminal's
// buffer too, with the tag's content replaced by the service's name ("[DHCP]
// rest").  A terminal not listed is found through the tag's MAC, or through
// the ARP table for an address tag; a MAC the list already holds (under
// another address) is that terminal, whose address becomes the tag's.
void copyServiceLineToTerminal(const char* name, const char* text);

// A terminal's own line relayed by a service from peer address.  The
// terminal is the one with that address; else the one whose MAC the ARP
// table gives for it, or, failing that, the MAC a "| initrd: [MAC] " text
// names (followed by the lost-log warning once per terminal and run).  A line
// tied to no terminal is dropped.  A terminal not listed is created and
// found (source "Terminal").  A loopback or own peer address is never
// looked up nor stored.
void terminalLineFromService(unsigned address, const char* text);

// Reads the news of one terminal line and appends it to the terminal's
// buffer: "| Velkor <version> ... supervisor." sets the version (the
// "version" file), "| initrd: [hostname] [<name>]." the host name (1 to 15
// characters of letters, digits, '-', '_' and '.'; the "host" file).
void processTerminalLogLine(const char* text, terminalRecord* terminal);

// Lists a new terminal: the folder's files written and read back, hidden
// when its MAC is one of the server's own interfaces, inserted, the line
// "Terminal <MAC>:<address> version <version> found. Source: <source>" in
// vkc_terminal.log and the list drawn again.  The record is taken over:
// a record without a MAC or whose files cannot be written is deleted (null);
// a record whose MAC the list already holds is merged into the listed one
// (its lines appended there) and deleted, without a "found" line.  Returns
// the listed record.
terminalRecord* registerFoundTerminal(terminalRecord* record, const char* source);

// ---- WM_TERMINAL_SEEN -----------------------------------------------------------------------

// The handler of WM_TERMINAL_SEEN; mac is the message's heap block of 6
// bytes, which this frees.  A MAC not listed becomes a new record in the
// list; the terminal's "ip", "host", "version" and option files are read
// again; an address another listed terminal has already is dropped (log
// "Non-unique IP: %s.", the "ip" file deleted); the list is drawn again, and
// the panels too when the terminal is the current one.  A null block or a
// no-MAC value is an internal-error report.
void onTerminalSeen(void* mac);
// The same for discovery's own hand-over (wParam kTerminalSeenMore or
// kTerminalSeenLast; block: discovery.h's block of MACs, which this frees),
// for each terminal in its order: the files discovery just wrote are taken
// as it tells them (vkcuDiscoveredFolder), not read again.
void onTerminalsHandedOver(void* block);
