/*
 * Builds DHCP replies as whole IPv4 datagrams, plays a server that sends them, and checks what a
 * client sends field by field. The server's worker thread joins the host's namespace, reads client
 * packets from a packet socket, runs each through checkClientPacket, stores the result and then
 * sends the datagrams the script returns for it. The test thread reads the stored packets under a
 * mutex and ends the worker through an atomic flag. Scripts run on the worker thread, so a test
 * should read what they changed after stop.
 */
#include "termlib/tests/dhcp_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "netlab.h"

// Adds the data as big-endian 16-bit words; the last byte of an odd length counts as the high half
// of a word. Over data that already holds its correct checksum the result is 0, which is what
// checkClientPacket relies on.
uint16_t testChecksum(const uint8_t* data, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (i % 2 == 0) ? data[i] << 8 : data[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The result is in network byte order: its bytes in memory are the address from left to right,
// ready to be copied into a packet.
unsigned addr(const char* dotted) { return inet_addr(dotted); }

bytes textValue(const std::string& text) { return bytes(text.begin(), text.end()); }
bytes addressValue(const char* dotted) {
  const unsigned a = addr(dotted);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
  return bytes(b, b + 4);
}
bytes u32Value(unsigned v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

namespace {

void put16(uint8_t* at, unsigned v) {
  at[0] = uint8_t(v >> 8);
  at[1] = uint8_t(v);
}
void put32addr(uint8_t* at, const char* dotted) {
  const unsigned a = addr(dotted);
  std::memcpy(at, &a, 4);
}

}  // namespace

bytes buildReply(const reply& r) {
  // BOOTP: 240 fixed bytes, then the options, padded to at least 308 bytes.
  bytes bootp(240, 0);
  bootp[0] = 2;
  bootp[1] = 1;
  bootp[2] = 6;
  // Copied in memory order, as checkClientPacket reads it, so an xid taken from a client packet
  // goes back unchanged.
  std::memcpy(&bootp[4], &r.xid, 4);
  put32addr(&bootp[16], r.yiaddr);
  put32addr(&bootp[20], r.siaddr);
  std::memcpy(&bootp[108], r.file.data(), std::min<size_t>(r.file.size(), 128));
  bootp[236] = 0x63, bootp[237] = 0x82, bootp[238] = 0x53, bootp[239] = 0x63;
  // Type 0 leaves option 53 out altogether.
  if (r.type) bootp.insert(bootp.end(), {53, 1, uint8_t(r.type)});
  for (const auto& o : r.options) {
    bootp.push_back(uint8_t(o.code));
    if (o.code == 0) continue;
    // The length travels in one byte, so a value may have at most 255 bytes.
    bootp.push_back(uint8_t(o.value.size()));
    bootp.insert(bootp.end(), o.value.begin(), o.value.end());
  }
  if (!r.noEnd) bootp.push_back(255);
  // 548 is the 240 fixed bytes and a 308-byte options area; with 20 bytes of IP header and 8 of
  // UDP the datagram has 576.
  if (bootp.size() < 548) bootp.resize(548, 0);

  // Three option words make a 32-byte header, so its first byte becomes 0x48.
  const int ipLength = 20 + 4 * r.ipOptionWords;
  bytes d(ipLength + 8, 0);
  d.insert(d.end(), bootp.begin(), bootp.end());
  uint8_t* ip = d.data();
  uint8_t* udp = ip + ipLength;
  ip[0] = uint8_t(0x40 | (ipLength / 4));
  put16(ip + 2, d.size());
  ip[8] = 64;
  ip[9] = 17;
  put32addr(ip + 12, r.source);
  put32addr(ip + 16, "255.255.255.255");
  for (int i = 20; i < ipLength; ++i) ip[i] = 1;  // NOP options
  put16(udp, 67);
  put16(udp + 2, 68);
  const size_t udpLength = d.size() - ipLength;
  put16(udp + 4, udpLength);
  // UDP checksum over the pseudo-header and the segment.
  bytes pseudo(ip + 12, ip + 20);
  pseudo.insert(pseudo.end(), {0, 17, uint8_t(udpLength >> 8), uint8_t(udpLength)});
  pseudo.insert(pseudo.end(), udp, udp + udpLength);
  uint16_t sum = testChecksum(pseudo.data(), pseudo.size());
  // A UDP checksum field of 0 means that none was computed, so a computed 0 is sent as 0xFFFF.
  if (sum == 0) sum = 0xFFFF;
  if (r.zeroUdpChecksum) sum = 0;
  if (r.badUdpChecksum) sum ^= 0x0101;
  put16(udp + 6, sum);
  // Bytes 10 and 11 must still be zero here, and the rest of the header, options included, already
  // filled.
  uint16_t ipSum = testChecksum(ip, ipLength);
  if (r.badIpChecksum) ipSum ^= 0x0101;
  put16(ip + 10, ipSum);
  return d;
}

std::string checkClientPacket(const uint8_t* p, size_t n, const uint8_t* mac, clientPacket& out) {
  std::string faults;
  auto fault = [&](const std::string& what) { faults += what + "; "; };
  // The reads below use fixed offsets, so another size ends the check at once and leaves out as it
  // was.
  if (n != 576) return "size " + std::to_string(n);
  const uint8_t* ip = p;
  const uint8_t* udp = p + 20;
  const uint8_t* b = p + 28;
  // 0x0240 is 576. Ten bytes are compared; the checksum that follows them is tested by summing the
  // header.
  const uint8_t ipHeader[12] = {0x45, 0, 0x02, 0x40, 0, 0, 0, 0, 64, 17};
  if (std::memcmp(ip, ipHeader, 10) != 0) fault("IP header fields");
  if (testChecksum(ip, 20) != 0) fault("IP checksum");
  const uint8_t addresses[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  if (std::memcmp(ip + 12, addresses, 8) != 0) fault("IP addresses");
  // 0x022C is 556, the datagram without its IP header.
  const uint8_t ports[6] = {0, 68, 0, 67, 0x02, 0x2C};
  if (std::memcmp(udp, ports, 6) != 0) fault("UDP ports or length");
  bytes pseudo(ip + 12, ip + 20);
  pseudo.insert(pseudo.end(), {0, 17, 0x02, 0x2C});
  pseudo.insert(pseudo.end(), udp, udp + 556);
  if ((udp[6] | udp[7]) == 0 || testChecksum(pseudo.data(), pseudo.size()) != 0) fault("UDP checksum");
  if (b[0] != 1 || b[1] != 1 || b[2] != 6 || b[3] != 0) fault("op/htype/hlen/hops");
  std::memcpy(&out.xid, b + 4, 4);
  for (int i = 8; i < 28; ++i)
    if (b[i]) fault("secs/flags/addresses not zero");
  if (std::memcmp(b + 28, mac, 6) != 0) fault("chaddr");
  for (int i = 34; i < 236; ++i)
    if (b[i]) {
      fault("chaddr tail/sname/file not zero");
      break;
    }
  if (b[236] != 0x63 || b[237] != 0x82 || b[238] != 0x53 || b[239] != 0x63) fault("cookie");
  // Options in their fixed order.
  const uint8_t* o = b + 240;
  int at = 0;
  // Moves on by the expected length even after a mismatch, so the later options are still looked
  // at.
  auto expect = [&](const bytes& want, const char* what) {
    if (std::memcmp(o + at, want.data(), want.size()) != 0) fault(what);
    at += int(want.size());
  };
  if (o[0] != 53 || o[1] != 1) return faults + "option 53 first";
  out.type = o[2];
  at = 3;
  // The host name is optional and is skipped by its own length.
  if (o[at] == 12) at += 2 + o[at + 1];
  expect({60, 6, 'v', 'e', 'l', 'k', 'o', 'r'}, "option 60");
  expect({55, 9, 1, 3, 6, 12, 15, 18, 26, 66, 67}, "option 55");
  if (out.type == 1) {
    expect({57, 2, 0x02, 0x40}, "option 57");
  } else if (out.type == 3) {
    if (o[at] != 50 || o[at + 1] != 4) fault("option 50");
    std::memcpy(&out.requested, o + at + 2, 4);
    at += 6;
    if (o[at] != 54 || o[at + 1] != 4) fault("option 54");
    std::memcpy(&out.serverId, o + at + 2, 4);
    at += 6;
  }
  if (o[at] != 255) fault("end mark");
  for (int i = at + 1; i < 308; ++i)
    if (o[i]) {
      fault("bytes after the end mark");
      break;
    }
  return faults;
}

struct scriptedServer::state {
  std::atomic<bool> stopping{false};
  std::thread worker;
  mutable std::mutex lock;
  std::vector<clientPacket> seen;
};

scriptedServer::scriptedServer(const std::string& host, const std::string& ifname, script run) : s(new state) {
  std::atomic<int> ready{0};
  s->worker = std::thread([this, host, ifname, run, &ready] {
    int fd = -1;
    sockaddr_ll link{};
    if (joinNetns(host)) {
      fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
      link.sll_family = AF_PACKET;
      link.sll_protocol = htons(ETH_P_IP);
      link.sll_ifindex = int(if_nametoindex(ifname.c_str()));
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
        close(fd);
        fd = -1;
      }
    }
    // ready lives on the constructor's stack, and the constructor returns once it is nonzero, so
    // the worker must not touch it after this store.
    ready = fd >= 0 ? 1 : -1;
    if (fd < 0) return;
    // From here on link is the replies' destination, the Ethernet broadcast address.
    link.sll_halen = 6;
    std::memset(link.sll_addr, 0xFF, 6);
    int index = 0;
    while (!s->stopping) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms limit lets the loop notice stopping while no packet comes.
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t packet[2048];
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // A packet socket can also deliver what its own host sends; such frames are not the
      // client's.
      if (n < 28 || from.sll_pkttype == PACKET_OUTGOING) continue;
      if (packet[9] != 17 || packet[22] != 0 || packet[23] != 67) continue;  // only what goes to port 67
      clientPacket c;
      c.problems = checkClientPacket(packet, size_t(n), from.sll_addr, c);
      {
        std::lock_guard<std::mutex> g(s->lock);
        s->seen.push_back(c);
      }
      for (const bytes& d : run(c, index++))
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&link), sizeof link);
    }
    close(fd);
  });
  while (ready == 0) std::this_thread::yield();
  opened = ready == 1;
}

scriptedServer::~scriptedServer() {
  stop();
  delete s;
}

// May be called again, as the destructor does after a test's own call: a joined worker is not
// joined twice.
void scriptedServer::stop() {
  s->stopping = true;
  if (s->worker.joinable()) s->worker.join();
}

std::vector<clientPacket> scriptedServer::seen() const {
  std::lock_guard<std::mutex> g(s->lock);
  return s->seen;
}
