/*
 * Plays the exporting end of USB/IP for tests: the builders at the top make headers, records and
 * replies as byte strings, and the peer below sends them by script. serve accepts on port 3240 and
 * hands each accepted socket to a thread running connection, which tells a device list, an import
 * or a bare relay by the first eight bytes. An import that is not stalled goes on into relay,
 * where onRequest chooses the writes that answer a request. The threads share m_record and
 * m_listsServed under m_lock; the script's settings are read without it, so set them before serve.
 */
#include "usbip_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "test_time.h"

namespace usbipWire {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

namespace {

std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// Cuts text longer than size and pads shorter text with zeros, so the fields after it keep their
// offsets. Text of exactly size bytes gets no terminating zero.
std::string field(const std::string& text, size_t size) {
  std::string f = text.substr(0, size);
  f.resize(size, '\0');
  return f;
}

}  // namespace

std::uint32_t getBe32(const std::string& bytes, size_t offset) {
  // Unsigned bytes keep values from 0x80 up from being sign-extended into the higher bits. The
  // length is not checked: offset + 4 bytes must be there.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::string opHeader(std::uint16_t code, std::uint32_t status) { return be16(0x0106) + be16(code) + be32(status); }

std::string deviceRecord(const device& d) {
  // 256 + 32 bytes of text, three words (12), three half-words (6) and the six single bytes below
  // make 312.
  std::string r = field(d.path, 256) + field(d.busid, 32) + be32(d.busnum) + be32(d.devnum) + be32(d.speed) +
                  be16(d.idVendor) + be16(d.idProduct) + be16(d.bcdDevice);
  r += static_cast<char>(d.deviceClass);
  r += '\0';  // subclass
  r += '\0';  // protocol
  r += static_cast<char>(d.configuration);
  r += '\1';  // configurations
  // One byte holds the count, so at most 255 interfaces; a reader needs it to know how many 4-byte
  // records follow in a device list.
  r += static_cast<char>(d.interfaces.size());
  return r;
}

std::string interfaceRecords(const device& d) {
  std::string r;
  for (const auto& i : d.interfaces)
    r += std::string{static_cast<char>(i[0]), static_cast<char>(i[1]), static_cast<char>(i[2]), '\0'};
  return r;
}

std::string deviceList(const std::vector<device>& devices) {
  std::string r = opHeader(0x0005, 0) + be32(static_cast<std::uint32_t>(devices.size()));
  for (const device& d : devices) r += deviceRecord(d) + interfaceRecords(d);
  return r;
}

// Unlike a device list, the import reply carries no interface records after the device.
std::string importReply(const device& d) { return opHeader(0x0003, 0) + deviceRecord(d); }

std::string busidField(const std::string& busid) { return field(busid, 32); }

std::string cmdSubmit(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t direction, std::uint32_t ep,
                      std::uint32_t length, std::uint32_t packets, const std::string& data,
                      const std::string& descriptors) {
  // Ten words and eight zero bytes make the 48-byte header that relay reads. requestRest depends
  // on direction being at 0x0C, length at 0x18 and packets at 0x20.
  return be32(1) + be32(seqnum) + be32(devid) + be32(direction) + be32(ep) + be32(0) + be32(length) + be32(0) +
         be32(packets) + be32(0) + std::string(8, '\0') + data + descriptors;
}

std::string cmdUnlink(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t target) {
  // Six words and 24 zeros fill the same 48 bytes as a submit, so both commands can be read alike.
  return be32(2) + be32(seqnum) + be32(devid) + be32(0) + be32(0) + be32(target) + std::string(24, '\0');
}

std::string retSubmit(std::uint32_t seqnum, std::int32_t status, std::uint32_t actual, std::uint32_t packets,
                      const std::string& data, const std::string& descriptors) {
  // A negative status travels as two's complement: -32 becomes 0xFFFFFFE0.
  return be32(3) + be32(seqnum) + be32(0) + be32(0) + be32(0) + be32(static_cast<std::uint32_t>(status)) +
         be32(actual) + be32(0) + be32(packets) + be32(0) + std::string(8, '\0') + data + descriptors;
}

std::string retUnlink(std::uint32_t seqnum, std::int32_t status) {
  return be32(4) + be32(seqnum) + be32(0) + be32(0) + be32(0) + be32(static_cast<std::uint32_t>(status)) +
         std::string(24, '\0');
}

// Each packet gets its own values so that a swapped or misplaced descriptor shows. With length
// 192, the third is offset 384, length 192, actual 191, status -2.
std::string isoDescriptors(int count, std::uint32_t length, bool bigEndian) {
  std::string r;
  auto word = bigEndian ? be32 : le32;
  for (int i = 0; i < count; ++i)
    r += word(i * length) + word(length) + word(length - 1) + word(static_cast<std::uint32_t>(-i));
  return r;
}

std::string busRetSubmit(std::uint32_t seqnum, std::int32_t status, std::uint32_t actual, std::uint32_t packets,
                         const std::string& data, const std::string& descriptors) {
  // Only the header words are turned here; descriptors go in as given, so build them with
  // bigEndian false.
  return le32(3) + le32(seqnum) + le32(0) + le32(0) + le32(0) + le32(static_cast<std::uint32_t>(status)) +
         le32(actual) + le32(0) + le32(packets) + le32(0) + std::string(8, '\0') + data + descriptors;
}

}  // namespace usbipWire

namespace {

using namespace usbipWire;

// Exactly n bytes, or fewer when the link ended (or its silence guard passed).
std::string readSome(int fd, size_t n) {
  std::string out(n, '\0');
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ::recv(fd, out.data() + have, n - have, 0);
    // A close, an error and a receive timeout all end the read alike; callers judge by the length
    // returned.
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  out.resize(have);
  return out;
}

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send on a link the other end closed fail here instead of killing the
    // process with SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The rest of a request after its header, as the relay sends it.
size_t requestRest(const std::string& header) {
  const std::uint32_t command = getBe32(header, 0);
  if (command != 1) return 0;
  const std::uint32_t packets = getBe32(header, 0x20);
  // Direction 0 is OUT, whose data follows the header; for IN the length is just what is asked
  // for. An OUT submit of 512 bytes with 2 packets thus has 512 + 32 bytes to come.
  const size_t data = getBe32(header, 0x0C) == 0 ? getBe32(header, 0x18) : 0;
  return data + (packets == kNotIso ? 0 : size_t(packets) * 16);
}

}  // namespace

bool usbipPeer::serve(const std::string& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3240);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0) {
    ::close(listener);
    return false;
  }
  m_listening = true;
  std::vector<std::thread> threads;
  while (!m_stop) {
    pollfd p{listener, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop() when nobody connects.
    if (poll(&p, 1, 50) != 1) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without this, small writes could be held back and merged, blurring the lengths and pauses a
    // script asks for.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A guard against an initiator that goes silent.
    if (silentGuardMs > 0) {
      const long long guard = vktest::guardMs(silentGuardMs);
      timeval wait{static_cast<time_t>(guard / 1000), static_cast<suseconds_t>(guard % 1000 * 1000)};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    threads.emplace_back([this, fd] { connection(fd); });
  }
  ::close(listener);
  // stop() does not cut open links, so this waits until each connection ends by itself or by its
  // guard.
  for (std::thread& t : threads) t.join();
  return true;
}

usbipPeer::record usbipPeer::result() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_record;
}

void usbipPeer::connection(int fd) {
  std::string request = readSome(fd, 8);
  if (request.size() == 8 && getBe32(request, 0) == 0x01068005) {
    bool stalled;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // The count before the increment is compared: with stalledLists 2, the lists numbered 0 and
      // 1 stall.
      stalled = m_listsServed++ < stalledLists;
    }
    if (stalled) {
      const long long sent = vktest::steadyMs();
      sendAll(fd, stalledListRaw);
      // holdStalled takes m_lock itself, so the lock for the record comes after it.
      holdStalled(fd, "list", sent);
      std::lock_guard<std::mutex> hold(m_lock);
      m_record.listRequests.push_back(request);
      ::close(fd);
      return;
    }
    if (holdListMs) std::this_thread::sleep_for(std::chrono::milliseconds(holdListMs));
    sendAll(fd, listReplyRaw.empty() ? deviceList(exported ? exported() : devices) : listReplyRaw);
    // Nothing more comes from here: a list cut short ends where it ends.
    ::shutdown(fd, SHUT_WR);
    // The initiator closes this connection itself: keep what else it sends.
    for (std::string more; !(more = readSome(fd, 1)).empty();) request += more;
    std::lock_guard<std::mutex> hold(m_lock);
    m_record.listRequests.push_back(request);
  } else if (request.size() == 8 && getBe32(request, 0) == 0x01068003) {
    request += readSome(fd, 32);
    importSession session;
    session.request = request;
    // c_str() ends the bus id at its first zero, dropping the field's padding.
    if (request.size() == 40) session.busid = request.substr(8).c_str();
    size_t index;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Later code finds its session by index, since another thread's push_back may move the
      // elements. Sessions are not removed, so the index stays good.
      index = m_record.imports.size();
      m_record.imports.push_back(session);
    }
    if (index < stalledImports) {
      const long long sent = vktest::steadyMs();
      sendAll(fd, stalledImportRaw);
      const bool ended = holdStalled(fd, "import", sent);
      std::lock_guard<std::mutex> hold(m_lock);
      m_record.imports[index].clientClosed = ended;
      ::close(fd);
      return;
    }
    std::string reply = importReplyRaw;
    if (reply.empty())
      for (const device& d : exported ? exported() : devices)
        if (d.busid == session.busid) reply = importReply(d);
    // No exported device has this bus id: a bare header with status 1 refuses it, and relay still
    // runs to see what the initiator does next.
    if (reply.empty()) reply = opHeader(0x0003, 1);
    sendAll(fd, reply);
    relay(fd, index);
  } else if (request.size() == 8 && getBe32(request, 0) == 1) {
    // A relay without the import before it (a bare run of the same bytes).
    importSession session;
    size_t index;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      index = m_record.imports.size();
      m_record.imports.push_back(session);
    }
    // The eight bytes already read are the start of the first 48-byte header, so relay gets them
    // back.
    relay(fd, index, request);
  } else {
    std::lock_guard<std::mutex> hold(m_lock);
    m_record.listRequests.push_back(request);
  }
  ::close(fd);
}

void usbipPeer::relay(int fd, size_t session, std::string start) {
  std::string busid;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    busid = m_record.imports[session].busid;
  }
  for (size_t index = 0;; ++index) {
    std::string request = start + readSome(fd, 48 - start.size());
    start.clear();
    if (request.size() < 48) {
      std::lock_guard<std::mutex> hold(m_lock);
      // Nothing read means the link ended between requests; a header cut short leaves clientClosed
      // false.
      m_record.imports[session].clientClosed = request.empty();
      return;
    }
    request += readSome(fd, requestRest(request));
    if (keepRequests) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_record.imports[session].requests.push_back(request);
    }
    if (!onRequest) continue;
    // The handler runs without m_lock, on this connection's thread, so handlers of several
    // connections may run at once.
    for (const peerWrite& w : onRequest(busid, request, index)) {
      if (w.pauseMsBefore) std::this_thread::sleep_for(std::chrono::milliseconds(w.pauseMsBefore));
      const long long sent = vktest::steadyMs();
      sendAll(fd, w.bytes);
      if (w.reset) {
        // Linger on with zero time makes the close() in connection send a reset instead of an
        // orderly end.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      if (w.stall) {
        const bool ended = holdStalled(fd, "relay", sent);
        std::lock_guard<std::mutex> hold(m_lock);
        m_record.imports[session].clientClosed = ended;
        return;
      }
      if (w.close || w.reset) return;
    }
  }
}

bool usbipPeer::holdStalled(int fd, const char* what, long long from) {
  const long long until = from + vktest::guardMs(stallGuardMs);
  bool ended = false;
  while (!ended) {
    // Worked out anew on each pass, so bytes that keep arriving cannot stretch the stall past its
    // guard.
    const long long left = until - vktest::steadyMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 1) continue;
    char dropped[4096];
    const ssize_t n = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
    // Zero is an orderly close; an error other than "nothing there yet" or an interruption, such
    // as a reset, also counts as the initiator's end.
    ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_record.stalls.push_back({what, vktest::steadyMs() - from, ended});
  return ended;
}
