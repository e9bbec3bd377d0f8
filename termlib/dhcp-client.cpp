// The DHCP exchange at boot, the record it fills, and the lease renewals.
#include "dhcp-client.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bootWay.h"
#include "console.h"
#include "dhcpConfig.h"
#include "dhcp_common.h"
#include "dhcp-internal.h"
#include "dumpIDs.h"
#include "fstream.h"
#include "ifconfig.h"
#include "misc.h"
#include "misc2.h"

// Obtains an IPv4 lease at boot, turns the answers into the g_dhcp_rw record and keeps the lease
// renewed. dhcp_request runs DISCOVER, OFFER, REQUEST and ACK over a packet socket, since the
// machine has no address yet, then parses and applies the result. Received datagrams pass through
// _acceptPacket, which checks and normalises them. Renewals use an ordinary UDP socket and need a
// valid record. dhcp_init starts the renewal timer, after which the caller's wait loop asks
// dhcp_markTimeout how long it may sleep; that call also sends the renewal when it is due.
dhcpTiming g_dhcpTiming;

namespace {

constexpr const char* kSource = "dhcp-client";

[[noreturn]] void fatal(const char* function, int line) { fatalInternalError(kSource, line, function); }

// Wall-clock seconds for the lease timer and the renewal xid. A function set in g_dhcpTiming takes
// the place of the system clock.
time_t now() { return g_dhcpTiming.now ? g_dhcpTiming.now() : time(nullptr); }
// Milliseconds for the reply windows. The monotonic clock is used so that setting the system time
// in mid-exchange neither stretches nor cuts a window.
long long monotonicMs() {
  if (g_dhcpTiming.monotonicMs) return g_dhcpTiming.monotonicMs();
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The lease timer: stamp of the last renewal (0 = not started) and the lease
// this process has learnt.
time_t s_stamp = 0;
// 0 means unknown, which makes dhcp_init ask the server and dhcp_renewalPeriod use the configured
// period.
unsigned s_leaseSeconds = 0;

unsigned be32(const uint8_t* v) {
  return (static_cast<unsigned>(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
}

// Takes the lease time from the first message that carries at least four bytes of it. If neither
// does, the earlier value stays, so a renewal ACK without the option does not erase a known lease.
// Bytes 00 00 0E 10 give 3600 seconds.
void learnLease(const _type_dhcpData& primary, const _type_dhcpData* fallback) {
  int n = 0;
  const uint8_t* v = primary.getOption(DHO_LEASE_TIME, &n);
  if ((!v || n < 4) && fallback) v = fallback->getOption(DHO_LEASE_TIME, &n);
  if (v && n >= 4) s_leaseSeconds = be32(v);
}

// ---- the packet socket ----------------------------------------------------------------

class socketDHCP : public FDHandler {
 public:
  bool socket(bool broadcast);
  bool sendto(const _type_dhcpPacket& packet);
  bool recvPacket(_type_dhcpPacket& packet, unsigned xid);
  bool recvOFFER(_type_dhcpPacket& packet, unsigned xid);
  // The answer to the request for offer: true for an ACK (in ack); a NAK
  // sets nak.
  bool recvACK(_type_dhcpPacket& ack, const _type_dhcpPacket& offer, bool& nak);

 private:
  void _fillSockaddr(sockaddr_ll& address, bool broadcast);
  sockaddr_ll linkAddress{};
};

// Every failure is reported and answered with index 2, so callers get a number in any case and
// have no error to handle.
int _ifindex() {
  const int s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (s < 0) {
    internalErrorAt(kSource, "_ifindex", 189);
    return 2;
  }
  ifreq request{};
  std::strcpy(request.ifr_name, "eth0");
  const int r = ::ioctl(s, SIOCGIFINDEX, &request);
  ::close(s);
  if (r < 0) {
    internalErrorAt(kSource, "_ifindex", 202);
    return 2;
  }
  return request.ifr_ifindex;
}

// Both bind and sendto use the address filled here. The receiving socket needs just protocol and
// interface; a sending one also needs the all-ones hardware address, as no server is known yet.
void socketDHCP::_fillSockaddr(sockaddr_ll& address, bool broadcast) {
  std::memset(&address, 0, sizeof address);
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_IP);
  address.sll_ifindex = _ifindex();
  if (broadcast) {
    address.sll_halen = 6;
    std::memset(address.sll_addr, 0xFF, 6);
  }
}

bool socketDHCP::socket(bool broadcast) {
  // With SOCK_DGRAM the kernel adds and strips the Ethernet header, so data in both directions
  // starts at the IP header.
  const int s = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
  // Descriptor 0 is treated as a failure too, and closed so that it does not leak.
  if (s <= 0) {
    if (s == 0) ::close(s);
    internalErrorAt(kSource, "socket", 223);
    return false;
  }
  setFD(s);
  // Tells, per packet, whether the checksum is still to be filled in by the
  // hardware (a reply from this very machine, a virtual link): such a UDP
  // checksum cannot be checked.
  const int on = 1;
  setsockopt(s, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on);
  _fillSockaddr(linkAddress, broadcast);
  if (::bind(s, reinterpret_cast<sockaddr*>(&linkAddress), sizeof linkAddress) != 0) {
    internalErrorAt(kSource, "socket", 228);
    close();
    return false;
  }
  return true;
}

bool socketDHCP::sendto(const _type_dhcpPacket& packet) {
  const ssize_t r = retryEINTR([&] {
    return ::sendto(fd, &packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&linkAddress),
                    sizeof linkAddress);
  });
  // A packet sent in part is useless to the server, so anything but the full size is a failure.
  if (r != static_cast<ssize_t>(sizeof packet)) {
    internalErrorAt(kSource, "sendto", 238);
    return false;
  }
  return true;
}

// The accepted packet for the log: option 18 (the setup-password verifier)
// never reaches it.
void logPacket(const _type_dhcpPacket& packet, int bytes) {
  // The stars go into a copy, because the caller still needs the real option for the record. The
  // offset found in the original is valid in the copy, both having the same layout.
  _type_dhcpPacket shown = packet;
  int n = 0;
  if (const uint8_t* v = packet.data.getOption(DHO_PASSWORD, &n))
    std::memset(shown.data.options + (v - packet.data.options), '*', n);
  amessage("dhcp: %d bytes from %s.", bytes, ipText(packet.sourceAddress()).text);
  hexDump(&shown, DHCP_PACKET_SIZE);
}

// Reads one datagram and returns true only if it belongs to this exchange. The socket sees all
// incoming IPv4 traffic, so false is the normal result for foreign packets and the callers simply
// wait on.
bool socketDHCP::recvPacket(_type_dhcpPacket& packet, unsigned xid) {
  uint8_t raw[DHCP_MAX_DATAGRAM];
  iovec part{raw, sizeof raw};
  // The cmsghdr member is there for alignment, which the CMSG macros rely on.
  union {
    cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(tpacket_auxdata))];
  } control;
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = &control;
  message.msg_controllen = sizeof control;
  const ssize_t n = retryEINTR([&] { return ::recvmsg(fd, &message, 0); });
  if (n < 1) {
    internalErrorAt(kSource, "recvPacket", 361);
    // The pause keeps the calling loop from spinning if the error persists.
    mssleep(100);
    return false;
  }
  bool checksumReady = true;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
      tpacket_auxdata aux;
      std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
      if (aux.tp_status & TP_STATUS_CSUMNOTREADY) checksumReady = false;
    }
  if (!_acceptPacket(packet, raw, static_cast<int>(n), xid, checksumReady)) return false;
  logPacket(packet, static_cast<int>(n));
  return true;
}

bool socketDHCP::recvOFFER(_type_dhcpPacket& packet, unsigned xid) {
  if (!recvPacket(packet, xid)) return false;
  int n = 0;
  const uint8_t* type = packet.data.getOption(DHO_MESSAGE_TYPE, &n);
  if (!type || n == 0) {
    internalErrorAt(kSource, "recvOFFER", 466);
    return false;
  }
  return type[0] == DHCPOFFER;
}

// On false with nak unset the caller should go on waiting. A late OFFER, for example, has the
// right xid but type 2: it is logged and dropped, and the REQUEST stays pending.
bool socketDHCP::recvACK(_type_dhcpPacket& ack, const _type_dhcpPacket& offer, bool& nak) {
  if (!recvPacket(ack, offer.data.xid)) {
    internalErrorAt(kSource, "recvACK", 478);
    return false;
  }
  int n = 0;
  const uint8_t* type = ack.data.getOption(DHO_MESSAGE_TYPE, &n);
  if (!type || n == 0) {
    internalErrorAt(kSource, "recvACK", 483);
    return false;
  }
  if (type[0] != DHCPACK) {
    amessage("dhcp: Got %d instead of ACK.", type[0]);
    if (type[0] == DHCPNAK) nak = true;
    return false;
  }
  // A changed address is just a warning; the record later takes the one from the ACK.
  if (ack.data.yiaddr != offer.data.yiaddr)
    amessage("DHCP WARNING! First IP %s, second %s.", ipText(offer.data.yiaddr).text, ipText(ack.data.yiaddr).text);
  return true;
}

// ---- the exchange ---------------------------------------------------------------------

void send(const _type_dhcpPacket& packet, const char* function, int openLine, int sendLine) {
  // Each message goes out through its own broadcast socket, leaving the caller's receiving socket
  // untouched. A failure to open or send ends in fatal, so a return means the packet was handed
  // over.
  socketDHCP out;
  if (!out.socket(true)) fatal(function, openLine);
  if (!out.sendto(packet)) fatal(function, sendLine);
}

void _sendDiscover(unsigned xid) {
  _type_dhcpPacket packet{};
  packet.data.header(DHCPDISCOVER, xid);
  // The option is big-endian: a size of 576 would go out as bytes 2 and 64.
  const uint8_t size[2] = {DHCP_PACKET_SIZE >> 8, DHCP_PACKET_SIZE & 0xFF};
  packet.data.add(DHO_MAX_MESSAGE_SIZE, 2, size);
  packet.fillHeaders(0, 0xFFFFFFFFu);
  send(packet, "_sendDiscover", 269, 273);
}

void _sendRequest(const _type_dhcpPacket& offer) {
  _type_dhcpPacket packet{};
  // Reusing the offer's xid is required, since recvACK accepts only answers with that number.
  packet.data.header(DHCPREQUEST, offer.data.xid);
  packet.data.add(DHO_REQUESTED_ADDRESS, 4, &offer.data.yiaddr);
  int n = 0;
  const uint8_t* server = offer.data.getOption(DHO_SERVER_ID, &n);
  unsigned serverId;
  // The server id tells all listening servers whose offer was chosen. Without option 54 the
  // sender's IP address stands in for it.
  if (server && n >= 4) {
    std::memcpy(&serverId, server, 4);
  } else {
    amessage("Option 54 not specified.");
    serverId = offer.sourceAddress();
  }
  packet.data.add(DHO_SERVER_ID, 4, &serverId);
  packet.fillHeaders(0, 0xFFFFFFFFu);
  send(packet, "_sendRequest", 306, 310);
}

// The failure screens of the exchange: the first line, then the ids of the
// machine's PCI and USB devices for the support request.
[[noreturn]] void failureScreen(const char* firstLine) {
  SCOPY(s_errorMsg, firstLine);
  dumpIDs(s_errorMsg);
  fsh();
}

// Waits up to ms for the socket; select()'s result.
int waitReadable(const socketDHCP& socket, long long ms) {
  pollfd p{socket.getFD(), POLLIN, 0};
  // poll takes a negative timeout as "wait for ever", hence the clamp to 0.
  return ::poll(&p, 1, static_cast<int>(std::max(0LL, ms)));
}

// Server and file may each come from an option or from the fixed header, in any mix: option 66
// together with a header file name is enough.
bool networkBootOffer(const _type_dhcpPacket& offer) {
  const bool server = offer.data.getOption(DHO_TFTP_SERVER, nullptr) || offer.data.siaddr != 0;
  const bool file = offer.data.getOption(DHO_BOOT_FILE, nullptr) || offer.data.file[0] != 0;
  return server && file;
}

// The first usable offer (DISCOVER windows).
void _discover(socketDHCP& socket, unsigned xid, _type_dhcpPacket& kept) {
  _sendDiscover(xid);
  long long start = monotonicMs();
  int timeouts = 0;
  bool haveOffer = false;
  for (;;) {
    const long long left = g_dhcpTiming.discoverWindowMs - (monotonicMs() - start);
    if (left <= 0) {
      if (haveOffer) return;
      // With windows = 3, the first two empty windows each send another DISCOVER and the third
      // ends in the failure screen, so three are sent in all.
      if (++timeouts >= g_dhcpTiming.windows) failureScreen("Нет ответа от сервера dhcp."_con);
      _sendDiscover(xid);
      start = monotonicMs();
      continue;
    }
    const int ready = waitReadable(socket, left);
    if (ready < 0) {
      internalErrorAt(kSource, "_discover", 565);
      mssleep(100);
      continue;
    }
    if (ready == 0) continue;
    _type_dhcpPacket offer;
    if (!socket.recvOFFER(offer, xid)) continue;
    if (offer.data.yiaddr == 0) {
      amessage("Ignore offer without address.");
      continue;
    }
    if (g_boot_rw.kind == BOOT_NETWORK && !networkBootOffer(offer)) {
      amessage("Ignore offer without 066 and 067 options.");
      continue;
    }
    if (!haveOffer) {
      kept = offer;
      haveOffer = true;
      // The first offer restarts the window, so a full one is spent listening for a second server;
      // when it runs out, the kept offer is used.
      start = monotonicMs();
      continue;
    }
    // Repeats are harmless if they offer the same address or come from the same server. An offer
    // that differs in both means two servers with separate configurations, which is shown to the
    // user.
    if (offer.data.yiaddr == kept.data.yiaddr) {
      amessage("Discard second offer for %s.", ipText(offer.data.yiaddr).text);
      continue;
    }
    if (offer.sourceAddress() == kept.sourceAddress()) {
      amessage("Discard second offer from server %s.", ipText(offer.sourceAddress()).text);
      continue;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "Получены РАЗЛИЧНЫЕ ответы от\nDHCP серверов %s и %s.\nЭто НЕПРАВИЛЬНО. Должен работать "
                  "только один\nсервер DHCP, либо их конфигурации должны\nбыть синхронизированы."_con,
                  ipText(kept.sourceAddress()).text, ipText(offer.sourceAddress()).text);
    // kept still holds the first offer, so once the screen returns the exchange goes on with that
    // one.
    messageScreen(text, "  ESC Выход"_con, -1);
    return;
  }
}

// The acknowledgement of the kept offer (REQUEST windows).  False on a NAK.
bool _request(socketDHCP& socket, const _type_dhcpPacket& offer, _type_dhcpPacket& ack) {
  _sendRequest(offer);
  long long start = monotonicMs();
  int timeouts = 0;
  for (;;) {
    const long long left = g_dhcpTiming.requestWindowMs - (monotonicMs() - start);
    if (left <= 0) {
      // Counted as in _discover, but each retry repeats the same REQUEST with the same xid, so a
      // late ACK to an earlier one is still accepted.
      if (++timeouts >= g_dhcpTiming.windows) failureScreen("DHCP error: no DHCPACK.");
      _sendRequest(offer);
      start = monotonicMs();
      continue;
    }
    const int ready = waitReadable(socket, left);
    if (ready < 0) {
      internalErrorAt(kSource, "_request", 935);
      mssleep(100);
      continue;
    }
    if (ready == 0) continue;
    bool nak = false;
    // Only an ACK or a NAK ends the wait; other packets leave the current window running.
    if (socket.recvACK(ack, offer, nak)) return true;
    if (nak) return false;
  }
}

// ---- the renewal ------------------------------------------------------------------------

void _sendRequest2nd() {
  _type_dhcpData request{};
  const unsigned xid = static_cast<unsigned>(now());
  request.header(DHCPREQUEST, xid);
  request.add(DHO_REQUESTED_ADDRESS, 4, &g_dhcp_rw.ip);
  request.add(DHO_SERVER_ID, 4, &g_dhcp_rw.serverId);
  // The interface already has its address, so ciaddr carries it and the server can answer directly
  // to it.
  request.ciaddr = g_dhcp_rw.ip;
  streamUDP socket;
  const bool bound = socket.bind(0, 68);
  if (!bound) internalErrorAt(kSource, "_sendRequest2nd", 346);
  if (!socket.sendTo(g_dhcp_rw.serverId, 67, &request, sizeof request)) {
    internalErrorAt(kSource, "_sendRequest2nd", 350);
    return;
  }
  // Without port 68 the answer could not arrive, so waiting would just cost the full timeout. The
  // request itself has been sent all the same.
  if (!bound) return;
  // The answer tells whether the lease still holds, and for how long.
  const long long deadline = monotonicMs() + g_dhcpTiming.renewalReplyMs;
  for (;;) {
    const long long left = deadline - monotonicMs();
    pollfd p{socket.getFD(), POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      amessage("dhcp: no answer to the lease renewal.");
      return;
    }
    _type_dhcpData reply{};
    unsigned from = 0;
    const int n = socket.recv(&reply, sizeof reply, &from);
    // 240 bytes are the 236 fixed BOOTP bytes and the 4-byte DHCP cookie; anything shorter has no
    // options to read. A failed receive gives a smaller n and is skipped likewise.
    if (n < 240 || reply.op != 2 || reply.xid != xid || std::memcmp(reply.cookie, "\x63\x82\x53\x63", 4) != 0)
      continue;
    const int type = reply.messageType();
    if (type == DHCPACK) {
      learnLease(reply, nullptr);
      amessage("dhcp: lease renewed by %s.", ipText(from).text);
      return;
    }
    // A refusal is only logged: the address and the known lease time stay as they are.
    if (type == DHCPNAK) {
      amessage("dhcp: lease renewal refused by %s (DHCPNAK).", ipText(from).text);
      return;
    }
  }
}

}  // namespace

// ---- the accepted datagram and the record ----------------------------------------------

bool _acceptPacket(_type_dhcpPacket& packet, const uint8_t* raw, int n, unsigned xid, bool checksumReady) {
  std::memset(&packet, 0, sizeof packet);
  if (!raw || n < 28 || n > DHCP_MAX_DATAGRAM || (raw[0] >> 4) != 4) return false;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  const int headerLength = (raw[0] & 0x0F) * 4;
  const int total = (raw[2] << 8) | raw[3];
  // n may exceed total, because short Ethernet frames arrive padded. A datagram cut off by the
  // receive buffer fails on total > n.
  if (headerLength < 20 || total > n || total < headerLength + 8 + 240) return false;
  if (raw[9] != 17) return false;
  const uint8_t* udp = raw + headerLength;
  if (((udp[2] << 8) | udp[3]) != 68) return false;
  const int udpLength = (udp[4] << 8) | udp[5];
  // This bound keeps the later copies inside raw, and inside check as well, since total is at most
  // DHCP_MAX_DATAGRAM.
  if (udpLength < 8 + 240 || udpLength > total - headerLength) return false;
  // The message as one 576-byte packet: a 20-byte IP header (options
  // dropped), the UDP header, at most 548 bytes of BOOTP, the rest zero.
  std::memcpy(packet.ip, raw, 20);
  std::memcpy(packet.udp, udp, 8);
  std::memcpy(&packet.data, udp + 8, std::min(udpLength - 8, DHCP_DATA_SIZE));
  if (packet.data.op != 2 || std::memcmp(packet.data.cookie, "\x63\x82\x53\x63", 4) != 0 ||
      packet.data.xid != xid)
    return false;
  // The sum runs over the original header with its options, not over the shortened copy; with the
  // stored checksum included, an intact header gives 0.
  if (_IP_check(raw, headerLength) != 0) {
    internalErrorAt(kSource, "recvPacket", 432);
    return false;
  }
  // A zero UDP checksum means that the sender computed none. Otherwise the sum also covers a
  // 12-byte pseudo header: both addresses, a zero, protocol 17 and the UDP length.
  if (checksumReady && (udp[6] | udp[7]) != 0) {
    uint8_t check[12 + DHCP_MAX_DATAGRAM];
    std::memcpy(check, raw + 12, 8);  // source and destination
    check[8] = 0;
    check[9] = 17;
    check[10] = static_cast<uint8_t>(udpLength >> 8);
    check[11] = static_cast<uint8_t>(udpLength);
    std::memcpy(check + 12, udp, udpLength);
    if (_IP_check(check, 12 + udpLength) != 0) {
      internalErrorAt(kSource, "recvPacket", 445);
      return false;
    }
  }
  return true;
}

namespace {

// An option from the ACK, else from the offer.
const uint8_t* option(const _type_dhcpPacket& ack, const _type_dhcpPacket& offer, int code, int* n) {
  if (const uint8_t* v = ack.data.getOption(code, n)) return v;
  return offer.data.getOption(code, n);
}

enum textResult { TEXT_NONE, TEXT_OK, TEXT_LONG, TEXT_CONTROL };

// A text option: its bytes minus one trailing 0, at most max characters.
textResult optionText(const _type_dhcpPacket& ack, const _type_dhcpPacket& offer, int code, int max, char* out,
                      bool plain) {
  int n = 0;
  const uint8_t* v = option(ack, offer, code, &n);
  if (!v) return TEXT_NONE;
  if (n > 0 && v[n - 1] == 0) --n;
  if (n > max) {
    amessage("dhcp: option %d too long. Ignore.", code);
    return TEXT_LONG;
  }
  if (plain)
    for (int i = 0; i < n; ++i)
      if (v[i] < 0x20 || v[i] == 0x7F) {
        amessage("dhcp: option %d holds control characters. Ignore.", code);
        return TEXT_CONTROL;
      }
  std::memcpy(out, v, n);
  out[n] = 0;
  return TEXT_OK;
}

bool isSlash(char c) { return c == '/' || c == '\\'; }

// For "images/term/boot.bin" bootDir becomes "images/term/" and configsPrefix "images/". A name
// without a separator leaves the record untouched.
void splitBootFile(const char* name, dhcpConfig& record) {
  const char* last = strrchrslash(name);
  if (!last) return;
  const int dirLength = static_cast<int>(last - name) + 1;
  if (dirLength > static_cast<int>(sizeof record.bootDir) - 1) {
    amessage("dhcp: boot directory of \"%s\" is longer than %d characters. Ignore.", name,
             static_cast<int>(sizeof record.bootDir) - 1);
  } else {
    record.slash = *last;
    std::memcpy(record.bootDir, name, dirLength);
    record.bootDir[dirLength] = 0;
    // One level up: drop the final separator and the component before it.
    char text[sizeof record.bootDir];
    SCOPY(text, record.bootDir);
    const char* sep = strrchrslash(text);
    if (!sep || sep == text) {
      dmessage("ERROR", kSource, "_parseDHCPPacket", 851, "Invalid TFTP prefix?");
      SCOPY(record.configsPrefix, record.bootDir);
    } else {
      // Cutting at the final separator and one character before it leaves "images/ter"; the loop
      // then keeps everything up to the last remaining separator, "images/". If none remains, as
      // with "images/", the prefix is empty.
      text[sep - text - 1] = 0;
      int keep = 0;
      for (int i = 0; text[i]; ++i)
        if (isSlash(text[i])) keep = i + 1;
      text[keep] = 0;
      SCOPY(record.configsPrefix, text);
    }
  }
  amessage("TFTP binary \"%s\", configs prefix \"%s\", using \"%c\" slash.", record.bootDir, record.configsPrefix,
           record.slash);
}

}  // namespace

// Fills the record from both messages, the ACK's options taking precedence. The server id has to
// be settled first, because it is the last fallback for the TFTP address. Missing optional values
// leave their fields as they were.
void _parseDHCPPacket(const _type_dhcpPacket& ack, const _type_dhcpPacket& offer, dhcpConfig& record) {
  int n = 0;
  const uint8_t* v = option(ack, offer, DHO_SERVER_ID, &n);
  if (v && n >= 4) {
    std::memcpy(&record.serverId, v, 4);
  } else {
    amessage("Option 54 not specified.");
    record.serverId = ack.sourceAddress();
  }
  amessage("dhcp: server address %s.", ipText(record.serverId).text);

  record.ip = ack.data.yiaddr;
  v = option(ack, offer, DHO_SUBNET_MASK, &n);
  if (v && n >= 4) {
    std::memcpy(&record.mask, v, 4);
  } else {
    internalErrorAt(kSource, "_parseDHCPPacket", 700);
    // Without a usable mask option the network is taken as a /24.
    record.mask = htonl(0xFFFFFF00u);
  }
  amessage("dhcp: %s/%s.", ipText(record.ip).text, ipText(record.mask).text);

  v = option(ack, offer, DHO_ROUTERS, &n);
  if (v && n >= 4) {
    std::memcpy(&record.router, v, 4);
    amessage("dhcp: default gateway %s.", ipText(record.router).text);
  }

  v = option(ack, offer, DHO_DNS, &n);
  // A length that is not a multiple of four is no address list and is ignored whole; servers
  // beyond DHCP_MAX_DNS are dropped.
  if (v && n >= 4 && n % 4 == 0) {
    std::memcpy(record.dns, v, std::min(n, DHCP_MAX_DNS * 4));
    for (int i = 0; i < DHCP_MAX_DNS && record.dns[i]; ++i) amessage("dhcp: DNS %s.", ipText(record.dns[i]).text);
  }

  char text[256];
  if (optionText(ack, offer, DHO_HOST_NAME, 31, text, true) == TEXT_OK) {
    SCOPY(record.hostname, text);
    amessage("dhcp: hostname %s.", record.hostname);
  }
  if (optionText(ack, offer, DHO_DOMAIN_NAME, 31, text, true) == TEXT_OK) {
    SCOPY(record.domain, text);
    amessage("dhcp: domain %s.", record.domain);
  }

  record.tftp = 0;
  if (optionText(ack, offer, DHO_TFTP_SERVER, 127, text, false) == TEXT_OK) {
    unsigned address = 0;
    if (ip(text, &address)) {
      record.tftp = address;
    } else {
      amessage("Doesn't understand value %s in 066 DHCP option.", text);
    }
  }
  // One message supplies both header fields, so server and file belong together. If the ACK has
  // siaddr but no file name, the offer's file name is not consulted.
  const _type_dhcpData& header = ack.data.siaddr || ack.data.file[0] ? ack.data : offer.data;
  if (record.tftp == 0) record.tftp = header.siaddr;
  if (record.tftp == 0) record.tftp = record.serverId;
  amessage("dhcp: TFTP %s.", ipText(record.tftp).text);

  bool haveName = false;
  if (optionText(ack, offer, DHO_BOOT_FILE, 255, text, false) == TEXT_OK) {
    haveName = true;
    amessage("dhcp: boot file (067) %s.", text);
  } else {
    // strnlen, because the name may fill the field without a terminator.
    const int length = static_cast<int>(strnlen(header.file, sizeof header.file));
    if (length >= 1 && length <= 99) {
      std::memcpy(text, header.file, length);
      text[length] = 0;
      haveName = true;
      amessage("dhcp: boot file (header) %s.", text);
    }
  }
  if (haveName) {
    splitBootFile(text, record);
  } else {
    amessage("No boot file from DHCP.");
  }

  v = option(ack, offer, DHO_PASSWORD, &n);
  // An option that is present but empty clears the stored hash, whereas a missing one leaves it
  // alone.
  if (v && n == 0) {
    record.passwordHash[0] = 0;
    amessage("dhcp: empty setup password hash (018).");
  } else if (optionText(ack, offer, DHO_PASSWORD, 32, text, false) == TEXT_OK) {
    SCOPY(record.passwordHash, text);
    amessage("dhcp: setup password hash (018) received.");
  }

  v = option(ack, offer, DHO_MTU, &n);
  if (v && n >= 2) {
    // Big-endian: bytes 05 DC give 1500.
    record.mtu = (v[0] << 8) | v[1];
    amessage("dhcp: MTU %d.", static_cast<int>(record.mtu));
  }
  record.valid = true;
}

// ---- the entry points -------------------------------------------------------------------

void dhcp_request() {
  ifconfig eth;
  if (!eth.ip(0, 0)) fatal("dhcp_request", 980);
  // The receiving socket is open before the first DISCOVER goes out and stays
  // open for the REQUEST: a fast server's answer is never missed.
  socketDHCP socket;
  if (!socket.socket(false)) fatal("_discover", 532);
  _type_dhcpPacket offer, ack;
  for (int restarts = 0;; ++restarts) {
    // A fresh xid for every round makes late answers to the refused exchange fail the check in
    // _acceptPacket.
    unsigned xid = 0;
    makeRandom(&xid, sizeof xid);
    _discover(socket, xid, offer);
    if (_request(socket, offer, ack)) break;
    // The server took its offer back: start over, a bounded number of times.
    if (restarts + 1 > g_dhcpTiming.nakRestarts) failureScreen("DHCP error: no DHCPACK.");
    amessage("dhcp: DHCPNAK, starting over.");
  }
  socket.close();
  learnLease(ack.data, &offer.data);
  _parseDHCPPacket(ack, offer, g_dhcp_rw);
  if (!g_dhcp_rw.apply()) fatal("dhcp_request", 1001);
}

// Must run once the record is valid; until then dhcp_markTimeout has no timer and returns null.
void dhcp_init() {
  if (!g_dhcp_rw.valid) {
    internalErrorAt(kSource, "dhcp_init", 1024);
    return;
  }
  s_stamp = now();
  // A process that took the record over from another learns the lease time
  // from the server at once: a short lease must not wait for the first hour.
  if (s_leaseSeconds == 0) _sendRequest2nd();
}

int dhcp_renewalPeriod() {
  // Short leases are renewed at half-time: 600 seconds give 300. The minimum of 1 keeps a
  // one-second lease from producing a zero timeout and a busy loop.
  if (s_leaseSeconds > 0 && s_leaseSeconds < 7200) return std::max(1u, s_leaseSeconds / 2);
  return g_dhcpTiming.renewalPeriod;
}

unsigned dhcp_leaseSeconds() { return s_leaseSeconds; }

// Returns tv for select(), or null for no time limit. With a period of 3600 and 600 seconds
// elapsed it gives 3000. When a renewal is due, the call can block until the server answers or
// renewalReplyMs runs out.
timeval* dhcp_markTimeout(timeval& tv) {
  if (s_stamp == 0) return nullptr;
  const time_t elapsed = now() - s_stamp;
  const int period = dhcp_renewalPeriod();
  // Negative elapsed time means the clock was set back; the timer then starts again without a
  // renewal.
  if (elapsed >= period || elapsed < 0) {
    if (elapsed >= period) _sendRequest2nd();
    // The stamp moves even if no answer came, so the next attempt waits a full period. That period
    // is computed anew, as the ACK may have changed the lease.
    s_stamp = now();
    tv.tv_sec = dhcp_renewalPeriod();
  } else {
    tv.tv_sec = period - elapsed;
  }
  tv.tv_usec = 0;
  return &tv;
}

void dhcp_updateHostname() {
  if (!g_dhcp_rw.valid) return;
  // The three requests run one after another, each with its own wait for a reply, so a silent
  // server can hold the caller for three times renewalReplyMs.
  for (int i = 0; i < 3; ++i) _sendRequest2nd();
}
