#include "vkusbip/usbip.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "serviceLog.h"
#include "common/text.h"
#include "vkcLog.h"

namespace {

// Reports name this file as support knows it.
constexpr const char kSource[] = "..\\usbip";

constexpr std::uint32_t CMD_UNLINK = 2;
constexpr std::uint32_t RET_SUBMIT = 3;
constexpr std::uint32_t RET_UNLINK = 4;
constexpr std::uint32_t RET_PASSTHROUGH = 0xFFFF;
// number_of_packets of a transfer that is not isochronous.
constexpr std::uint32_t kNoPackets = 0xFFFFFFFF;
constexpr int kDescriptorSize = 16;

// Header words by byte offset.
constexpr int kCommand = 0x00, kSeqnum = 0x04, kDirection = 0x0C;
constexpr int kStatus = 0x14, kUnlinkSeqnum = 0x14, kTransferLength = 0x18, kActualLength = 0x18;
constexpr int kPackets = 0x20;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t raw32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void toHost(unsigned char* p) {
  const std::uint32_t v = be32(p);
  std::memcpy(p, &v, 4);
}
void toHostWords(unsigned char* p, int words) {
  for (int i = 0; i < words; ++i) toHost(p + 4 * i);
}

std::uint64_t descriptorBytes(std::uint32_t packets) {
  return packets == kNoPackets ? 0 : std::uint64_t(packets) * kDescriptorSize;
}

// Two imports that read the port map at once would pick the same port.
std::mutex g_portLock;
std::atomic<int> g_running{0};

std::string dotted(std::uint32_t address) {
  char text[16];
  iptoa(address, text);
  return text;
}

using steadyClock = std::chrono::steady_clock;

long long msSince(steadyClock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steadyClock::now() - then).count();
}

// The line that says which wait on the terminal was given up.
void logStall(std::uint32_t terminal, const std::string& what, int silentMs) {
  serviceLogf("Terminal %s stalled in %s: nothing came for %d ms, connection closed.", dotted(terminal).c_str(),
              what.c_str(), silentMs);
}

enum class received { whole, ended, stalled };

// Receives exactly n bytes unless the terminal stays silent for silentMs
// since heardAt, which every arrival moves on.  The link's end or a failure
// is logged as the stream's own receive logs it; a stall is the caller's to
// log.  Either closes the stream.
received recvUnlessSilent(win::streamTCP& s, void* buffer, int n, int silentMs, steadyClock::time_point& heardAt) {
  if (!s.isOpen()) return received::ended;
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    const long long left = silentMs - msSince(heardAt);
    if (left <= 0) {
      s.close();
      return received::stalled;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s.getFD(), &set);
    timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
    const int ready = select(0, &set, nullptr, nullptr, &wait);
    // The time left is worked out again: a wait may end a little early.
    if (ready == 0) continue;
    const int got = ready < 0 ? -1 : ::recv(s.getFD(), p, n, 0);
    if (got <= 0) {
      logPrintf("Close TCP connection while receiving data, errno %d.", got == 0 ? 0 : WSAGetLastError());
      s.close();
      return received::ended;
    }
    heardAt = steadyClock::now();
    p += got;
    n -= got;
  }
  return received::whole;
}

// The message functions over the service's TCP stream, for one request and
// its reply: the reply is awaited while the terminal is never silent for
// silentMs (from the request's send on); what names the reply in the stall's
// line.
class linkStream : public usbipStream {
 public:
  linkStream(win::streamTCP& s, std::uint32_t terminal, std::string what, int silentMs)
      : m_s(s), m_terminal(terminal), m_what(std::move(what)), m_silentMs(silentMs) {}
  bool sendExactly(const void* data, int n) override {
    if (!m_s.send(data, n)) return false;
    m_heardAt = steadyClock::now();
    return true;
  }
  bool recvExactly(void* buffer, int n) override {
    const received got = recvUnlessSilent(m_s, buffer, n, m_silentMs, m_heardAt);
    if (got == received::stalled) logStall(m_terminal, m_what, m_silentMs);
    return got == received::whole;
  }

 private:
  win::streamTCP& m_s;
  const std::uint32_t m_terminal;
  const std::string m_what;
  const int m_silentMs;
  steadyClock::time_point m_heardAt = steadyClock::now();
};

}  // namespace

usbipTiming g_usbipTiming;

usbip_context::usbip_context(const char* busid, std::uint32_t terminal, vbusOps& bus)
    : m_terminal(terminal), m_vbus(bus) {
  std::memset(m_busid, 0, sizeof m_busid);
  if (busid) std::strncpy(m_busid, busid, sizeof m_busid - 1);
  std::memset(&m_interface, 0, sizeof m_interface);
  std::memset(&m_device, 0, sizeof m_device);
  std::memset(&m_busRead.overlapped, 0, sizeof m_busRead.overlapped);
  std::memset(&m_linkRead.overlapped, 0, sizeof m_linkRead.overlapped);
  std::memset(&m_busWrite, 0, sizeof m_busWrite);
  std::memset(m_pending, 0, sizeof m_pending);
  std::memset(m_unlinks, 0, sizeof m_unlinks);
}

usbip_context::~usbip_context() {
  // Both ends first, so that no read is left running into the buffers; a
  // read cut off that way still completes into its OVERLAPPED, which lives
  // here: its completion is waited for (briefly, it comes at once).
  m_link.close();
  if (m_bus != INVALID_HANDLE_VALUE) m_vbus.close(m_bus);
  for (asyncRead* read : {&m_busRead, &m_linkRead})
    if (read->pending && !HasOverlappedIoCompleted(&read->overlapped))
      WaitForSingleObject(read->overlapped.hEvent, kCancelWaitMs);
  std::free(m_linkBuffer);
  std::free(m_busBuffer);
  for (HANDLE& event : m_events)
    if (event) CloseHandle(event);
}

int usbip_context::running() { return g_running.load(); }

bool usbip_context::fail(int line, const char* function) {
  serviceInternalError(kSource, line, function, errno);
  return false;
}

bool usbip_context::run() {
  struct counted {
    counted() { ++g_running; }
    ~counted() { --g_running; }
  } count;
  if (g_running.load() > kMaxImports) {
    serviceLogf("Too many devices at once, bus %s at %s refused.", m_busid, dotted(m_terminal).c_str());
    return false;
  }

  if (!_read_uinf()) return fail(363);
  if (!_read_udev()) return fail(367);
  if (!_get_vbus_handle()) return fail(371);
  if (!_attach_device()) return fail(375);

  m_linkBuffer = static_cast<unsigned char*>(std::malloc(kBufferSize));
  if (!m_linkBuffer) return fail(382);
  m_busBuffer = static_cast<unsigned char*>(std::malloc(kBatchBytes + kBufferSize));
  if (!m_busBuffer) return fail(385);
  for (HANDLE& event : m_events) {
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return fail(390);
  }
  m_busRead.overlapped.hEvent = m_events[0];
  m_linkRead.overlapped.hEvent = m_events[1];
  m_busWrite.hEvent = m_events[2];

  if (!vbus_read_async()) return fail(398);
  if (!link_read_async()) return fail(399);
  return pumpLoop();
}

bool usbip_context::pumpLoop() {
  for (;;) {
    // A link read may end the link while it completes at once.
    if (m_linkFailed || m_linkEnded) return linkGone();
    // Each round takes what is done on either side, the bus first; only a
    // round that found nothing done waits.
    DWORD n = 0;
    const readState bus = poll(m_bus, m_busRead, n);
    if (bus == readState::failed) {
      flushRequests();
      return fail(410);
    }
    if (bus == readState::done) {
      if (!write_to_link(n)) return fail(411);
      if (!vbus_read_async()) return fail(412);
    } else if (!flushRequests()) {
      // The bus has nothing more for now: what it gave goes out.
      return fail(411);
    }
    const readState link = poll(reinterpret_cast<HANDLE>(m_link.getFD()), m_linkRead, n);
    if (link == readState::failed) {
      m_linkFailed = true;
      m_linkError = static_cast<int>(GetLastError());
      continue;
    }
    if (link == readState::done) {
      if (n == 0) {
        m_linkEnded = true;
        continue;
      }
      m_heardAt = steadyClock::now();
      m_linkEnd += n;
      if (!relayReplies()) return fail(429);
      if (!link_read_async()) return fail(430);
    }
    // Between replies the terminal may say nothing for as long as the
    // device does; a reply begun must go on coming, however busy the bus.
    DWORD wait = INFINITE;
    if (m_linkEnd > m_linkStart) {
      const long long left = g_usbipTiming.replyMs - msSince(m_heardAt);
      if (left <= 0) {
        logStall(m_terminal, std::string("the relay's read of bus ") + m_busid, g_usbipTiming.replyMs);
        m_link.close();
        if (m_replySize == 0) return fail(432);
        serviceInternalError(kSource, 132, "usbip_context::write_to_vbus", errno);
        return fail(429);
      }
      wait = static_cast<DWORD>(left);
    }
    if (bus == readState::done || link == readState::done) continue;
    // An event may still be set by a completion already taken: the round
    // after it finds nothing and waits again.
    const DWORD woken = WaitForMultipleObjects(2, m_events, FALSE, wait);
    if (woken != WAIT_TIMEOUT && woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1) return fail(432);
  }
}

bool usbip_context::linkGone() {
  if (m_replySize != 0) {
    // The rest of a reply whose header came is missing for good.
    logPrintf("Close TCP connection while receiving data, errno %d.", m_linkError);
    m_link.close();
    serviceInternalError(kSource, 132, "usbip_context::write_to_vbus", errno);
    return fail(429);
  }
  serviceLogf(m_linkFailed ? "Remote computer shutdown?" : "Device disconnected at remote side.");
  return true;
}

// ---- the steps ----------------------------------------------------------------

bool usbip_context::_read_uinf() {
  std::memset(&m_interface, 0, sizeof m_interface);
  win::streamTCP list;
  if (!list.connect(m_terminal, kPort)) return fail(223, "usbip_context::_read_uinf");
  linkStream stream(list, m_terminal, "the device list", g_usbipTiming.listMs);
  if (!usbip_send_common(stream, OP_REQ_DEVLIST, 0)) return fail(224, "usbip_context::_read_uinf");
  std::uint16_t code = OP_REP_DEVLIST;
  if (!usbip_recv_common(stream, &code)) return fail(227, "usbip_context::_read_uinf");
  std::uint32_t count = 0;
  if (!usbip_recv_u32(stream, count)) return fail(230, "usbip_context::_read_uinf");

  bool found = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    usb_device device;
    if (!usbip_recv_usb_device(stream, device)) {
      fail(238, "usbip_context::_read_uinf");
      return found;
    }
    const bool ours = std::strcmp(device.busid, m_busid) == 0;
    for (int j = 0; j < device.bNumInterfaces; ++j) {
      usb_interface record;
      if (!usbip_recv_usb_interface(stream, record)) {
        fail(242, "usbip_context::_read_uinf");
        return found;
      }
      if (j == 0 && ours && !found) {
        m_interface = record;
        found = true;
      }
    }
  }
  list.close();
  if (!found) {
    serviceLogInternalError("ERROR", kSource, 259, "usbip_context::_read_uinf",
                            "Exported bus id \"%s\" not found at host %s.", m_busid, dotted(m_terminal).c_str());
    return false;
  }
  return true;
}

bool usbip_context::_read_udev() {
  std::memset(&m_device, 0, sizeof m_device);
  if (!m_link.connect(m_terminal, kPort)) return fail(272, "usbip_context::_read_udev");
  linkStream stream(m_link, m_terminal, std::string("the import reply of bus ") + m_busid, g_usbipTiming.importMs);
  if (!usbip_send_import(stream, m_busid)) return fail(273, "usbip_context::_read_udev");
  std::uint16_t code = OP_REP_IMPORT;
  if (!usbip_recv_common(stream, &code)) return fail(276, "usbip_context::_read_udev");
  if (!usbip_recv_usb_device(stream, m_device)) return fail(277, "usbip_context::_read_udev");
  if (std::strcmp(m_device.busid, m_busid) != 0) return fail(281, "usbip_context::_read_udev");
  return true;
}

bool usbip_context::_get_vbus_handle() {
  int step = 0;
  m_bus = m_vbus.open(&step);
  if (m_bus == INVALID_HANDLE_VALUE) return fail(step ? step : 315, "usbip_context::_get_vbus_handle");
  return true;
}

bool usbip_context::_attach_device() {
  std::lock_guard<std::mutex> hold(g_portLock);
  unsigned char map[kVbusPorts];
  DWORD got = 0;
  if (!m_vbus.control(m_bus, IOCTL_VBUS_PORT_MAP, nullptr, 0, map, sizeof map, &got))
    return fail(326, "usbip_context::_attach_device");
  if (got != sizeof map) return fail(327, "usbip_context::_attach_device");
  int port = 0;
  for (int i = 1; i < kVbusPorts; ++i)
    if (map[i] == 0) {
      port = i;
      break;
    }
  if (port == 0) return fail(338, "usbip_context::_attach_device");

  vbusPlugin plug{};
  plug.devid = m_device.busnum << 16 | m_device.devnum;
  plug.idVendor = m_device.idVendor;
  plug.idProduct = m_device.idProduct;
  plug.bcdDevice = m_device.bcdDevice;
  plug.speed = static_cast<unsigned char>(m_device.speed);
  plug.numInterfaces = m_device.bNumInterfaces;
  plug.interfaceClass = m_interface.bInterfaceClass;
  plug.interfaceSubClass = m_interface.bInterfaceSubClass;
  plug.interfaceProtocol = m_interface.bInterfaceProtocol;
  plug.port = static_cast<unsigned char>(port);
  if (!m_vbus.control(m_bus, IOCTL_VBUS_PLUGIN, &plug, sizeof plug, nullptr, 0, &got))
    return fail(355, "usbip_context::_attach_device");
  m_port = port;
  serviceLogf("Bus %s at %s attached to usbvbus port %d.", m_busid, dotted(m_terminal).c_str(), port);
  return true;
}

// ---- the pump -----------------------------------------------------------------

usbip_context::readState usbip_context::poll(HANDLE handle, asyncRead& read, DWORD& n) {
  if (read.atOnce) {
    read.atOnce = false;
    n = read.count;
    return readState::done;
  }
  if (!read.pending) return readState::running;
  // Without waiting this only looks at the OVERLAPPED.
  if (GetOverlappedResult(handle, &read.overlapped, &n, FALSE)) {
    read.pending = false;
    return readState::done;
  }
  if (GetLastError() == ERROR_IO_INCOMPLETE) return readState::running;
  read.pending = false;
  return readState::failed;
}

bool usbip_context::vbus_read_async() {
  // With nothing left to send the next request can start the buffer again.
  if (m_busSent == m_busFill) m_busSent = m_busFill = 0;
  DWORD n = 0;
  if (m_vbus.read(m_bus, m_busBuffer + m_busFill, kBufferSize, &n, &m_busRead.overlapped)) {
    m_busRead.atOnce = true;
    m_busRead.count = n;
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    m_busRead.pending = true;
    return true;
  }
  serviceLogInternalError("ERROR", kSource, 207, "usbip_context::vbus_read_async",
                          "ReadFile () return %d, error 0x%08x.", 0, static_cast<unsigned>(error));
  return false;
}

bool usbip_context::link_read_async() {
  // As much as the buffer holds: every reply the terminal has sent so far.
  DWORD n = 0;
  if (ReadFile(reinterpret_cast<HANDLE>(m_link.getFD()), m_linkBuffer + m_linkEnd, kBufferSize - m_linkEnd, &n,
               &m_linkRead.overlapped)) {
    m_linkRead.atOnce = true;
    m_linkRead.count = n;
    return true;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    m_linkRead.pending = true;
    return true;
  }
  // The terminal reset the link before the read could start: it went away,
  // as when the failure comes later.
  m_linkFailed = true;
  m_linkError = static_cast<int>(GetLastError());
  return true;
}

bool usbip_context::takePending(std::uint32_t wireSeqnum, std::uint32_t unlinkTarget) {
  for (int i = 0; i < kPendingOut; ++i)
    if (m_pending[i] == 0) {
      m_pending[i] = wireSeqnum;
      m_unlinks[i] = unlinkTarget;
      return true;
    }
  return false;
}

bool usbip_context::releasePending(std::uint32_t wireSeqnum) {
  for (int i = 0; i < kPendingOut; ++i)
    if (m_pending[i] != 0 && m_pending[i] == wireSeqnum) {
      m_pending[i] = 0;
      const std::uint32_t target = m_unlinks[i];
      m_unlinks[i] = 0;
      // The unlinked submit is never answered now (or was answered
      // already): its slot goes with the unlink's.
      if (target != 0) releasePending(target);
      return true;
    }
  return false;
}

bool usbip_context::write_to_link(DWORD n) {
  const char* const fn = "usbip_context::write_to_link";
  // A request refused still lets those before it reach the terminal.
  auto refuse = [&](int line) {
    flushRequests();
    serviceInternalError(kSource, line, fn, errno);
    return false;
  };
  if (n < static_cast<DWORD>(kHeaderSize)) return refuse(173);
  const unsigned char* h = m_busBuffer + m_busFill;
  const std::uint32_t command = be32(h + kCommand);
  const bool out = be32(h + kDirection) == 0;
  const std::uint64_t data = out && command != CMD_UNLINK ? be32(h + kTransferLength) : 0;
  const std::uint64_t descriptors = command == CMD_UNLINK ? 0 : descriptorBytes(be32(h + kPackets));
  if (std::uint64_t(kHeaderSize) + data + descriptors != n) return refuse(181);
  // Answers without data, looked up by the wire seqnum when they come.
  if (command == CMD_UNLINK || out) {
    const std::uint32_t target = command == CMD_UNLINK ? raw32(h + kUnlinkSeqnum) : 0;
    if (!takePending(raw32(h + kSeqnum), target)) return refuse(185);
  }
  m_busFill += n;
  return m_busFill < static_cast<DWORD>(kBatchBytes) || flushRequests();
}

bool usbip_context::flushRequests() {
  if (m_busSent == m_busFill) return true;
  const unsigned char* from = m_busBuffer + m_busSent;
  const int n = static_cast<int>(m_busFill - m_busSent);
  m_busSent = m_busFill;
  if (!m_link.send(from, n)) {
    serviceInternalError(kSource, 188, "usbip_context::write_to_link", errno);
    return false;
  }
  return true;
}

bool usbip_context::relayReplies() {
  for (;;) {
    unsigned char* h = m_linkBuffer + m_linkStart;
    const DWORD have = m_linkEnd - m_linkStart;
    if (m_replySize == 0) {
      if (have < static_cast<DWORD>(kHeaderSize)) break;
      if (!replyHeader(h)) return false;
    }
    if (have < m_replySize) break;
    if (!write_to_vbus(h)) return false;
    m_linkStart += m_replySize;
    m_replySize = 0;
  }
  // What is left (a reply begun) moves to the front when the room behind
  // it runs short, or the reply would not fit: rarely, and a few bytes.
  constexpr DWORD kReadRoom = 0x10000;
  if (m_linkStart == m_linkEnd) {
    m_linkStart = m_linkEnd = 0;
  } else if (kBufferSize - m_linkEnd < kReadRoom || kBufferSize - m_linkStart < m_replySize) {
    std::memmove(m_linkBuffer, m_linkBuffer + m_linkStart, m_linkEnd - m_linkStart);
    m_linkEnd -= m_linkStart;
    m_linkStart = 0;
  }
  return true;
}

bool usbip_context::replyHeader(unsigned char* h) {
  const char* const fn = "usbip_context::write_to_vbus";
  const std::uint32_t wireSeqnum = raw32(h + kSeqnum);
  toHostWords(h, 5);
  const std::uint32_t command = raw32(h + kCommand);
  std::uint64_t data = 0, descriptors = 0;
  if (command == RET_UNLINK) {
    // The unlink's own slot and the one of the submit it unlinked.
    toHost(h + kStatus);
    releasePending(wireSeqnum);
  } else if (command == RET_SUBMIT || command == RET_PASSTHROUGH) {
    if (command == RET_SUBMIT) toHostWords(h + kStatus, 5);
    data = releasePending(wireSeqnum) ? 0 : raw32(h + kActualLength);
    descriptors = descriptorBytes(raw32(h + kPackets));
  } else {
    serviceInternalError(kSource, 112, fn, errno);
    return false;
  }
  // Each length is the terminal's word: checked on its own, where no sum
  // can wrap.
  constexpr std::uint64_t room = kBufferSize - kHeaderSize;
  if (data > room || descriptors > room || data + descriptors > room) {
    serviceInternalError(kSource, 131, fn, errno);
    return false;
  }
  m_replyData = static_cast<DWORD>(data);
  m_replySize = static_cast<DWORD>(kHeaderSize + data + descriptors);
  return true;
}

bool usbip_context::write_to_vbus(unsigned char* h) {
  const char* const fn = "usbip_context::write_to_vbus";
  const DWORD total = m_replySize;
  const bool headerOnly = total == static_cast<DWORD>(kHeaderSize);
  if (!headerOnly) {
    const DWORD descriptors = total - kHeaderSize - m_replyData;
    if (descriptors) toHostWords(h + kHeaderSize + m_replyData, static_cast<int>(descriptors / 4));
  }
  DWORD written = 0;
  if (!m_vbus.write(m_bus, h, total, &written, &m_busWrite)) {
    serviceInternalError(kSource, headerOnly ? 125 : 147, fn, errno);
    return false;
  }
  if (written != total) {
    serviceInternalError(kSource, headerOnly ? 126 : 148, fn, errno);
    return false;
  }
  return true;
}
