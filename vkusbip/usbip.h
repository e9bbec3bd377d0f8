// The import of one USB device of one terminal onto the virtual USB bus, and
// the relay of its traffic until either side ends it.
//
// The terminal's usbipd speaks USB/IP version 0x0106 on TCP 3240: a first
// connection lists the exported devices (for the device's first interface),
// a second one imports the device and then carries the traffic.  The device
// is plugged into the lowest free port of the bus; from then on two
// overlapped reads stay outstanding, one on the bus (requests, relayed to the
// terminal unchanged) and one on the link (replies, converted to host order
// and written to the bus).
//
// Every socket call, event and wait is a system call (under Wine a round
// trip through Wine's server) that costs more than moving a request's bytes,
// so the pump spends as few of them per request as it can:
//   - a read found done is taken without a wait (its OVERLAPPED says so);
//   - requests the bus hands over one right after the other go to the
//     terminal in one send, never held back: the send goes as soon as the
//     bus has no request ready;
//   - the link is read in large pieces into a buffer that keeps what is
//     not yet relayed, so one read brings every reply the terminal has sent
//     so far.
//
// What the relay holds to, whatever the terminal sends:
//   - a reply header counts once all 48 bytes are in, however many reads
//     bring them;
//   - replies to requests that carry their data out (OUT submits, unlinks)
//     bring no data, whatever their actual_length says: such requests are
//     remembered by their seqnum exactly as it was on the wire, and looked up
//     the same way;
//   - number_of_packets 0xFFFFFFFF means no isochronous packets; every
//     length from the network is checked on its own against the buffer,
//     where no sum can wrap;
//   - an unlink's answer (RET_UNLINK) reaches the bus as a header alone and
//     frees the unlink's seqnum and the one it unlinked;
//   - the link's end, found at once or later, is the terminal going away;
//   - a terminal that falls silent while the rest of a message is awaited
//     (usbipTiming) is given up: a line of the service log names what
//     stalled and the connection is closed.  The wait for the next reply
//     while the device has nothing to say is no stall and is never cut.
//
// Every failure is an internal-error line of the service log naming the
// step's number, and the run ends with false.  The terminal closing the link
// ends it with true.  Windows only.
#pragma once

#include <chrono>
#include <cstdint>

#include "usbip_common.h"
#include "vbus.h"
#include "winstream.h"

// How long a terminal may stay silent while the rest of a message is
// awaited, counted from the request's send or the last bytes that came
// (never the whole message's time: a large reply on a slow link flows).
// Without a bound a terminal that stalls holds the connection, its thread
// and its import slot for as long as the terminal keeps the link open.
//
// A working terminal answers a device list or an import at once and sends
// each reply in one piece, so seconds of silence there mean the terminal or
// the network is gone.  The bounds stay well above TCP's retransmissions
// after a few lost packets (0.2 + 0.4 + 0.8 + 1.6 + 3.2 s); the relay's,
// where a cut takes away a device in use, rides out a short outage of the
// network as well.  Only waits in the middle of an exchange are bounded:
// the relay's wait for the first byte of the next reply is not (an idle
// device says nothing for hours).  Set before imports run; tests shorten
// them.
struct usbipTiming {
  int listMs = 10000;    // the device list, after its request
  int importMs = 10000;  // the import's reply, after its request
  int replyMs = 30000;   // the relay: the rest of a reply whose first byte came
};
extern usbipTiming g_usbipTiming;

class usbip_context {
 public:
  static constexpr int kBufferSize = 0x100000;
  static constexpr int kHeaderSize = 48;
  // Requests read from the bus in a row are sent together up to about this
  // many bytes; the bus buffer has this much room before its kBufferSize.
  static constexpr int kBatchBytes = 0x2000;
  static constexpr int kPendingOut = 256;
  static constexpr unsigned short kPort = 3240;
  // Imports running at once in the process; a run beyond it is refused
  // before it connects (each import holds a bus port and a little over
  // 2 MiB).
  static constexpr int kMaxImports = 127;

  // busid: at most 63 characters are kept.  terminal: IPv4, network order.
  usbip_context(const char* busid, std::uint32_t terminal, vbusOps& bus = vbusSystem());
  ~usbip_context();
  usbip_context(const usbip_context&) = delete;
  usbip_context& operator=(const usbip_context&) = delete;

  // Imports, attaches and relays until the device or the terminal goes
  // away (true) or a step fails (false, reported).
  bool run();

  // Imports running now (for the listener's bound and for tests).
  static int running();

 private:
  bool _read_uinf();
  bool _read_udev();
  bool _get_vbus_handle();
  bool _attach_device();

  // An overlapped read and what became of it; a read done in its call
  // keeps its count here, as the OVERLAPPED need not say.
  struct asyncRead {
    OVERLAPPED overlapped;
    bool pending = false;  // in flight: its OVERLAPPED is still the system's
    bool atOnce = false;   // done in its call, count not yet taken
    DWORD count = 0;
  };
  enum class readState { running, done, failed };
  // Looks at a read without a system call: done (count in n), still
  // running, or failed (GetLastError says why).
  static readState poll(HANDLE handle, asyncRead& read, DWORD& n);

  bool vbus_read_async();
  bool link_read_async();
  // A request of n bytes read at m_busFill: checked, remembered when its
  // answer brings no data, and added to the requests to send.
  bool write_to_link(DWORD n);
  // Sends the requests gathered since the last send.
  bool flushRequests();
  // Relays every reply whole in the link buffer; keeps the rest.
  bool relayReplies();
  // The header of the reply at h is whole: converted, checked, and the
  // reply's length taken (m_replySize).
  bool replyHeader(unsigned char* h);
  // The reply at h is whole: its descriptors converted, written to the bus.
  bool write_to_vbus(unsigned char* h);
  // The link ended or failed: true when that is the terminal going away,
  // false (reported) when it cut a reply whose header had come.
  bool linkGone();

  bool pumpLoop();
  bool fail(int line, const char* function = "usbip_context::run");
  bool takePending(std::uint32_t wireSeqnum, std::uint32_t unlinkTarget);
  bool releasePending(std::uint32_t wireSeqnum);

  std::uint32_t m_terminal;
  char m_busid[64];
  win::streamTCP m_link;
  usb_interface m_interface;
  usb_device m_device;
  vbusOps& m_vbus;
  HANDLE m_bus = INVALID_HANDLE_VALUE;
  unsigned char* m_linkBuffer = nullptr;  // kBufferSize
  unsigned char* m_busBuffer = nullptr;   // kBatchBytes + kBufferSize
  HANDLE m_events[3] = {};                // bus read done, link read done, bus write done
  asyncRead m_busRead, m_linkRead;
  OVERLAPPED m_busWrite;
  // Seqnums of requests answered without data (OUT submits and unlinks),
  // as on the wire; 0 = free.  For an unlink, the seqnum it unlinks.
  std::uint32_t m_pending[kPendingOut];
  std::uint32_t m_unlinks[kPendingOut];
  // The bus buffer: requests not yet sent from m_busSent to m_busFill, where
  // the bus read in flight puts the next one.
  DWORD m_busSent = 0, m_busFill = 0;
  // The link buffer: bytes not yet relayed from m_linkStart to m_linkEnd.
  // The reply at m_linkStart is m_replySize bytes long once its header is
  // whole (0 before), m_replyData of them its data.  A reply begun must go
  // on coming: m_heardAt is when its last bytes came.
  DWORD m_linkStart = 0, m_linkEnd = 0;
  DWORD m_replySize = 0, m_replyData = 0;
  std::chrono::steady_clock::time_point m_heardAt;
  static constexpr DWORD kCancelWaitMs = 1000;
  // The link reached its end or failed: the run ends.
  bool m_linkEnded = false;
  bool m_linkFailed = false;
  int m_linkError = 0;  // the system's word for the failure
  int m_port = 0;
};
