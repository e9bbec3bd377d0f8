// Terminal discovery on UDP 779.  Windows only.
//
// When the main window is created, vkcuStart binds the discovery socket,
// starts the listener thread and sends one probe (the single byte 0x01) to
// 255.255.255.255 and to each server interface's directed broadcast.  Every
// running terminal answers with its discovery record, all at once, and a
// terminal that starts later sends the same record by itself.  For each
// valid record discovery writes the terminal's "ip", "host" and "version"
// files (terminalStore.h) and then sends WM_TERMINAL_SEEN to the window; it
// never touches the terminal list or the page.
//
// The listener thread only takes datagrams off the socket, so that a burst
// of answers never waits in the socket for the files of earlier ones: a few
// writer threads of its own check the records and write the folders, and a
// hand-over thread sends the written terminals to the window.  A terminal's
// records keep their order throughout: their files are written one record
// after the other, in the order they came, and the window hears of each
// record after its files are written, in the same order (by then the files
// may already hold a later record of the terminal).  Different terminals
// are written side by side.
//
// The discovery record (integers 32-bit little-endian), after its type byte 2:
//
//   u32 n, n bytes   version text: n 1..32, its last byte 0, reading as
//                    d.d.d or d.d.dd (anything after that is not looked at)
//   u32 n, n bytes   host name: n <= 0 for none, else 1..32 with the last byte
//                    0; a name holding a byte other than a letter, a digit,
//                    '-', '_' or '.' counts as none (the name reaches pages,
//                    logs and files)
//   6 bytes          MAC, not one of the three no-MAC values
//   u8, optional     boot tag: 1 network, 2 CD, 3 USB, 4 disk
//   4 bytes          after tag 1 only: the DHCP server identifier
//
// A record that fails any of these is dropped with an internal-error report;
// bytes after the last field read are ignored.  Any UDP sender can write such
// a record, so nothing in it is trusted beyond these checks.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "vkc/store/terminalList.h"

// ---- recordCursor -----------------------------------------------------------------
//
// A cursor over a received record.  Every reader checks the bytes left
// first and fails, leaving the cursor where it was, when there are fewer
// than it needs; on success it moves past what it read.

struct recordCursor {
  const unsigned char* next;  // the next byte
  int left;                   // bytes from next to the record's end
};

bool cursorReadU8(recordCursor& cursor, unsigned char& value);
// Little-endian.
bool cursorReadU32(recordCursor& cursor, uint32_t& value);
bool cursorReadBytes(recordCursor& cursor, void* out, int count);
// u32 length, then that many bytes of text ended by a 0 inside them.  A
// length of 0 or less (as a signed value) is an empty text and reads only
// the length; a length above 32 or above the bytes left, or a text whose
// last byte is not 0, fails.
bool cursorReadText32(recordCursor& cursor, char (&text)[32]);
// Six bytes; any six, the caller judges them.
bool cursorReadMAC(recordCursor& cursor, unsigned char (&mac)[6]);

// ---- The record -----------------------------------------------------------------------

constexpr unsigned short kDiscoveryPort = 779;
constexpr unsigned char kDiscoveryProbe = 0x01;
constexpr unsigned char kDiscoveryRecordType = 2;
constexpr unsigned char kBootTagNetwork = 1;

// True when a host name's text (up to its 0) is usable as one: letters,
// digits, '-', '_' and '.' only.  The empty text is true.
bool isAcceptableHostName(const char* text);

// What discovery's WM_TERMINAL_SEEN says in wParam about what follows it.
// Every other sender of the message gives 0, which says nothing.
enum : WPARAM {
  kTerminalSeenAlone = 0,  // one record handled on its own (vkcuParseReply)
  kTerminalSeenMore = 1,   // more terminals of the burst are on their way
  kTerminalSeenLast = 2,   // nothing taken off the socket is still on its way
};

// The listener's hand-over (wParam kTerminalSeenMore or kTerminalSeenLast)
// names every terminal written since its last one, up to this many, in the
// order they were written: one message for many terminals, where each
// message is a wait for the window's thread.  Its lParam is a malloc()'d
// block: a count (unsigned, 1..kMostHandedOver), then that many 6-byte MACs.
// Every other WM_TERMINAL_SEEN carries one MAC in a malloc()'d block of 6.
constexpr unsigned kMostHandedOver = 64;
using terminalMAC = std::array<unsigned char, 6>;
// The hand-over's block of macs (1..kMostHandedOver of them); null when it
// cannot be allocated or the count is out of range.
unsigned char* handedOverBlock(const std::vector<terminalMAC>& macs);
// The terminals a WM_TERMINAL_SEEN names, in order; none when its block is
// null or not the size its count says.  The block stays the receiver's to
// free.
std::vector<terminalMAC> terminalsSeenIn(WPARAM wParam, LPARAM lParam);

// What a terminal's folder holds once discovery's writer has written it:
// the record's ip, host and version, and the folder's DHCP option files
// (none in a folder the writer made).  Known without reading back what was
// just written, and read on the writer's thread otherwise, so that the
// window reads no file of a terminal found in a burst.
struct discoveredFolder {
  terminalInfo info;
  std::vector<dhcpOptionValue> options;
};

// While the listener's hand-over of that terminal waits for the window:
// true, with what its folder holds now (discovery writes it again only after
// the window has handled the message).  False otherwise (the message came
// from another sender, or the record left a file unwritten): read the
// files then.  For the window thread's WM_TERMINAL_SEEN.
bool vkcuDiscoveredFolder(const unsigned char* mac, discoveredFolder& out);

// Parses one discovery record (the bytes after the type byte) from sender
// (network order) and acts on it, on the calling thread: the DHCP service's
// view of the server identifier (dhcpServiceQuery.h), the folder files,
// then WM_TERMINAL_SEEN (wParam kTerminalSeenAlone) sent to window with a
// malloc()'d block of the 6 MAC bytes, which the receiver frees.  False
// when the record was dropped or its files could not be written (nothing is
// then sent).  The listener's writers and hand-over do the same steps.
bool vkcuParseReply(recordCursor cursor, unsigned sender, HWND window);

// ---- Where discovery listens and probes ----------------------------------------------
//
// The configurator's values are the defaults; tests and hosts change them
// before vkcuStart to keep their traffic on the loopback network.
struct vkcuNetwork {
  unsigned short port = kDiscoveryPort;   // the discovery socket's port (0: one the system picks)
  unsigned bindAddress = INADDR_ANY;      // the discovery socket's address
  unsigned short probePort = kDiscoveryPort;
  unsigned limitedTarget = INADDR_BROADCAST;  // the first probe's destination
};
extern vkcuNetwork g_vkcuNetwork;

// The runtime's thread start (_beginthread); a start has failed when it
// gives kThreadStartFailed.  Tests replace it.
typedef uintptr_t (*vkcuThreadStartFn)(void (*routine)(void*), unsigned stackSize, void* argument);
extern std::atomic<vkcuThreadStartFn> g_vkcuThreadStart;

// One receive on the discovery socket into size bytes of buffer: the count
// (the sender's address in *sender), or -1 with the Winsock error set.  Null
// (the default) is the socket's own receive; tests put a failing one here.
typedef int (*vkcuReceiveFn)(char* buffer, int size, unsigned* sender);
extern std::atomic<vkcuReceiveFn> g_vkcuReceive;

// How the listener survives a broken socket: after a failed receive it
// pauses, and after this many failures in a row it stops with a line in
// vkc.log, instead of spinning on a socket that will never work again.
struct vkcuRetry {
  int failures = 20;
  DWORD pauseMs = 250;
};
extern vkcuRetry g_vkcuRetry;

// ---- Start and probes ---------------------------------------------------------------

// Called once when the main window (window) is created: binds the discovery
// socket, starts vkcuListenerThread for window, then sends the probes.  A
// second call while the socket is open, a failed bind or a failed thread
// start is an internal-error report and false (discovery then stays off:
// no thread and no probe).  Windows Sockets must be started.
bool vkcuStart(HWND window);

// Sends the probe from a socket of its own: first to g_vkcuNetwork's
// limitedTarget, then to the directed broadcast (address | ~mask) of every
// interface of g_sysiplist in its order (none when it is null).  A failed
// first send is reported and ends the probes; a failed interface is
// reported and the next one is tried.  The number of probes sent.
int vkcuBroadcastRequest();

// The listener thread's procedure (its argument is the window).  It queues
// every datagram of type 2 for its writers and ignores every other (the probes
// of other configurators reach the same port).  Each terminal goes to the
// window in a WM_TERMINAL_SEEN, sent, with wParam kTerminalSeenMore or
// kTerminalSeenLast (a message names up to kMostHandedOver terminals).  It ends
// only when the socket keeps failing (see vkcuRetry) or vkcuStop asks it to,
// and then only once every datagram it took has been written and handed over.
// Should its writer threads not start, it does their work itself (a line in
// vkc.log says so).  More than 65,536 records waiting to be written are a
// flood: later ones are dropped, with a line in vkc.log, until the writers
// catch up.
void vkcuListenerThread(void* window);

// For tests and hosts (the configurator leaves the thread to the process's
// end): ends the listener thread, waiting for it (and serving what it sends
// the window meanwhile), and closes the discovery socket, so that vkcuStart
// may run again.
void vkcuStop();

// The discovery socket's local port, 0 while it is closed.
unsigned short vkcuLocalPort();
// True while the listener thread runs.
bool vkcuListening();
// The receive buffer the system gave the discovery socket, in bytes; 0
// while it is closed.
int vkcuReceiveBuffer();
// Datagrams the listener has taken off the socket since the last start.
unsigned long vkcuTaken();
