// The DHCP client: its packets and option walk, the reply filter and the
// record it fills, the lease timer, and whole exchanges run by vkdrive in a
// namespace lab against dnsmasq and against a scripted server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "dhcp-client.h"
#include "dhcp-internal.h"
#include "dhcpConfig.h"
#include "dhcp_common.h"
#include "termlib/tests/dhcp_support.h"
#include "hardware.h"
#include "log_capture.h"
#include "netlab.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

// A packet from a reply's bytes, as the client takes it (xid 0x11223344).
constexpr unsigned kXid = 0x11223344;

// The datagram goes through the client's own filter with checksums tested, so a reply that the
// filter refuses fails the test here and not later in the parser.
_type_dhcpPacket packetOf(reply r) {
  r.xid = kXid;
  const bytes raw = buildReply(r);
  _type_dhcpPacket p;
  EXPECT_TRUE(_acceptPacket(p, raw.data(), int(raw.size()), kXid, true));
  return p;
}

std::string hexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : text) h += std::string{digits[c >> 4], digits[c & 15]};
  return h;
}

}  // namespace

// ---- options and packets ------------------------------------------------------------------

TEST(DhcpOptions, WalkTakesPadsAndOnlyWholeOptions) {
  // The area has 308 bytes, offsets 0 to 307. An option at 298 with length 8 ends at 298 + 2 + 8 =
  // 308 and just fits; length 9 runs one byte past. In the last case option 12 with length 255
  // leads the walk to 257, where 60 more bytes would end at 319, so the walk fails before it can
  // find option 53.
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint8_t>> bytesAt;  // offset, byte; the rest zero
    int code;
    int length;  // -1: not found
    // How often getOption must be named in the log: a missing option is silent, a broken one is
    // reported once.
    int reports;
  } cases[] = {
      {"pads have no length byte", {{0, 0}, {1, 0}, {2, 53}, {3, 1}, {4, 5}, {5, 255}}, 53, 1, 0},
      {"absent before the end mark", {{0, 53}, {1, 1}, {2, 5}, {3, 255}}, 6, -1, 0},
      {"end mark at the last byte", {{0, 53}, {1, 1}, {2, 5}, {307, 255}}, 6, -1, 0},
      {"option ending at the last byte", {{298, 6}, {299, 8}}, 6, 8, 0},
      {"option running past the area", {{298, 6}, {299, 9}}, 6, -1, 1},
      {"length byte past the area", {{307, 6}}, 6, -1, 1},
      {"a list running off the area hides the rest", {{0, 12}, {1, 255}, {257, 6}, {258, 60}}, 53, -1, 1},
  };
  for (const auto& c : cases) {
    _type_dhcpData d{};
    for (int i = 0; i < DHCP_OPTIONS_SIZE; ++i) d.options[i] = 0;
    for (auto [at, b] : c.bytesAt) d.options[at] = b;
    LogCapture log;
    int n = -1;
    const uint8_t* v = d.getOption(c.code, &n);
    // n means something only when a pointer came back, so a null result is turned into the table's
    // -1.
    EXPECT_EQ(v ? n : -1, c.length) << c.what;
    EXPECT_EQ(log.count("getOption"), c.reports) << c.what;
  }
}

// header takes the host name from g_dhcp_rw and the hardware address from g_hw_rw, so both globals
// are set before the packet is built.
TEST(DhcpOptions, RequestsAreBuiltInTheirOrder) {
  const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(g_hw_rw.mac, mac, 6);
  g_dhcp_rw = dhcpConfig();
  std::strcpy(g_dhcp_rw.hostname, "t1");
  _type_dhcpPacket p{};
  p.data.header(DHCPDISCOVER, 0xA1B2C3D4);
  // 0x0240 is 576, the size of the whole datagram.
  const uint8_t size[2] = {2, 0x40};
  p.data.add(DHO_MAX_MESSAGE_SIZE, 2, size);
  // The call succeeds but leaves the first value: the bytes compared below still hold t1, not xx.
  EXPECT_TRUE(p.data.add(DHO_HOST_NAME, 2, "xx")) << "a code already there is not added twice";
  p.fillHeaders(0, 0xFFFFFFFFu);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&p);
  // 28 bytes of IP and UDP header and 240 of BOOTP come before the options. The 32 bytes taken are
  // 30 of options, the end mark at offset 30 and one zero after it.
  const bytes options(raw + 28 + 240, raw + 28 + 240 + 32);
  EXPECT_EQ(options, (bytes{53, 1, 1, 12, 2, 't', '1', 60, 6, 'v', 'e', 'l', 'k', 'o', 'r', 55, 9, 1, 3, 6, 12, 15,
                            18, 26, 66, 67, 57, 2, 2, 0x40, 255, 0}));
  // Bytes 10 and 11 are compared with themselves; the checksum they hold is judged by
  // checkClientPacket below.
  EXPECT_EQ(bytes(raw, raw + 12), (bytes{0x45, 0, 2, 0x40, 0, 0, 0, 0, 64, 17, raw[10], raw[11]}));
  EXPECT_EQ(bytes(raw + 20, raw + 26), (bytes{0, 68, 0, 67, 2, 0x2C}));
  clientPacket seen;
  EXPECT_EQ(checkClientPacket(raw, sizeof p, mac, seen), "");
  EXPECT_EQ(seen.xid, 0xA1B2C3D4u);

  // The options area keeps its end mark at offset 306 or earlier.
  LogCapture log;
  // An option takes two bytes more than its value: the end mark goes from 30 to 30 + 252 = 282,
  // then to 282 + 24 = 306. Even an empty option would then move it to 308, outside the area.
  const bytes big(250, 'x');
  EXPECT_TRUE(p.data.add(43, 250, big.data()));  // end mark now at 282
  EXPECT_TRUE(p.data.add(44, 22, big.data()));   // end mark at 306
  EXPECT_FALSE(p.data.add(45, 0, nullptr));       // it would move to 308
  // The refused option must leave no trace in the packet, and the refusal is logged once.
  EXPECT_EQ(p.data.getOption(45, nullptr), nullptr);
  EXPECT_EQ(log.count("add"), 1);
}

// Two kinds of refusal are kept apart: a reply with a wrong checksum is dropped with a log line,
// while a packet that is simply not for this exchange is dropped without an error.
TEST(DhcpReplies, FilterAndChecksums) {
  struct Case {
    const char* what;
    reply r;
    unsigned xid;
    // False tells the filter that the UDP checksum may not have been filled in yet, so a wrong one
    // must then be let through. The IP header checksum has no such case in the table.
    bool checksumReady;
    bool accepted;
    const char* report;  // "" when none
  } cases[] = {
      {"a plain offer", {}, kXid, true, true, ""},
      {"another transaction", {}, 0x99, true, false, ""},
      {"bad IP header checksum", {.badIpChecksum = true}, kXid, true, false, "(  432)"},
      {"bad UDP checksum", {.badUdpChecksum = true}, kXid, true, false, "(  445)"},
      {"no UDP checksum", {.zeroUdpChecksum = true}, kXid, true, true, ""},
      {"checksum left to the hardware", {.badUdpChecksum = true}, kXid, false, true, ""},
      {"IP options", {.ipOptionWords = 3}, kXid, true, true, ""},
  };
  for (auto& c : cases) {
    // The reply always carries kXid; the row's own xid is what the filter is told to expect, so
    // 0x99 stands for someone else's exchange.
    c.r.xid = kXid;
    const bytes raw = buildReply(c.r);
    LogCapture log;
    _type_dhcpPacket p;
    EXPECT_EQ(_acceptPacket(p, raw.data(), int(raw.size()), c.xid, c.checksumReady), c.accepted) << c.what;
    if (*c.report) {
      EXPECT_EQ(log.count(c.report), 1) << c.what;
    }
    if (!*c.report) {
      EXPECT_EQ(log.errors(), 0) << c.what;
    }
    if (c.accepted) {
      // Read from the accepted copy, so with 12 bytes of IP options this also proves that the
      // payload was found behind the longer header.
      EXPECT_EQ(p.data.messageType(), DHCPOFFER) << c.what;
    }
  }

  // What is not a BOOTP reply to port 68 is dropped silently, however short.
  bytes raw = buildReply({.xid = kXid});
  // Each row spoils one thing in a good 576-byte reply. Cutting it to 400 bytes leaves a total
  // length of 576 in the header, and 200 is below the 268 bytes that the headers and the fixed
  // BOOTP part need. Byte 23 is the low half of the destination port, byte 28 the BOOTP op, and
  // byte 28 + 236 the first of the cookie.
  struct Cut {
    const char* what;
    std::function<void(bytes&)> spoil;
  } cuts[] = {
      {"27 bytes", [](bytes& b) { b.resize(27); }},
      {"total length over what came", [](bytes& b) { b.resize(400); }},
      {"total length below 268", [](bytes& b) { b[2] = 0, b[3] = 200; }},
      {"not UDP", [](bytes& b) { b[9] = 6; }},
      {"to port 67", [](bytes& b) { b[23] = 67; }},
      {"a request", [](bytes& b) { b[28] = 1; }},
      {"no cookie", [](bytes& b) { b[28 + 236] = 0; }},
      {"not IPv4", [](bytes& b) { b[0] = 0x65; }},
  };
  for (const auto& c : cuts) {
    bytes b = raw;
    c.spoil(b);
    LogCapture log;
    _type_dhcpPacket p;
    // With the UDP checksum not tested, the edits to port, op and cookie must be caught by the
    // fields themselves.
    EXPECT_FALSE(_acceptPacket(p, b.data(), int(b.size()), kXid, false)) << c.what;
    // Changing bytes 0, 2, 3 or 9 also breaks the IP header checksum, yet no error may be logged
    // for these packets either.
    EXPECT_EQ(log.errors(), 0) << c.what;
  }
}

// ---- the record from the answers ------------------------------------------------------

namespace {

// The record one parse produced, together with the lines logged while it ran.
struct parsed {
  dhcpConfig record;
  std::vector<std::string> log;
  // A substring is enough, so the tables can give just the telling part of a line.
  bool logged(const std::string& text) const {
    for (auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// Takes the replies in the order they travel, offer then ACK, but hands them to the parser the
// other way round, as the ACK has priority.
parsed parse(reply offer, reply ack) {
  const _type_dhcpPacket o = packetOf(offer), a = packetOf(ack);
  // Starts after both packets are built, so lines from the filter cannot satisfy a check on the
  // parser's log.
  LogCapture log;
  parsed p;
  _parseDHCPPacket(a, o, p.record);
  p.log = log.lines();
  return p;
}

// A full offer of the lab's server.
reply fullOffer() {
  reply r;
  // The MTU at the end is big-endian: 0x0578 is 1400. The boot file lies two folders deep, so both
  // bootDir and configsPrefix get a value.
  r.options = {{54, addressValue("10.9.0.1")},
               {1, addressValue("255.255.0.0")},
               {3, addressValue("10.9.0.254")},
               {6, addressValue("10.9.0.2")},
               {12, textValue("term")},
               {15, textValue("lab")},
               {66, textValue("10.9.0.7")},
               {67, textValue("vk/5.0.7/velkor.pxe")},
               {26, {0x05, 0x78}}};
  return r;
}

// Type 5 is DHCPACK. The default address equals that of a default offer, so a test has to ask for
// a mismatch.
reply ackWith(std::vector<option> options, const char* yiaddr = "10.9.0.50") {
  reply r;
  r.type = 5;
  r.yiaddr = yiaddr;
  r.options = std::move(options);
  return r;
}

}  // namespace

TEST(DhcpRecordFilling, AckFirstThenOffer) {
  // The ACK holds only its type: every option comes from the offer.
  parsed p = parse(fullOffer(), ackWith({}));
  EXPECT_EQ(p.record.ip, addr("10.9.0.50"));
  EXPECT_EQ(p.record.serverId, addr("10.9.0.1"));
  EXPECT_EQ(p.record.mask, addr("255.255.0.0"));
  EXPECT_EQ(p.record.router, addr("10.9.0.254"));
  EXPECT_EQ(p.record.dns[0], addr("10.9.0.2"));
  EXPECT_STREQ(p.record.hostname, "term");
  EXPECT_STREQ(p.record.domain, "lab");
  EXPECT_EQ(p.record.tftp, addr("10.9.0.7"));
  // The folder runs up to the last slash of the boot file name, and the prefix is that folder
  // without its last part: vk/5.0.7/velkor.pxe gives vk/5.0.7/ and then vk/.
  EXPECT_STREQ(p.record.bootDir, "vk/5.0.7/");
  EXPECT_STREQ(p.record.configsPrefix, "vk/");
  EXPECT_EQ(p.record.mtu, 1400u);
  EXPECT_TRUE(p.record.valid);

  // The server's ACK wins where it speaks, its address included.
  p = parse(fullOffer(), ackWith({{12, textValue("other")}, {3, addressValue("10.9.0.253")}}, "10.9.0.51"));
  EXPECT_EQ(p.record.ip, addr("10.9.0.51"));
  EXPECT_STREQ(p.record.hostname, "other");
  EXPECT_EQ(p.record.router, addr("10.9.0.253"));
  // The ACK has no option 15, so this one still comes from the offer: the choice is made for each
  // option, not for the packet as a whole.
  EXPECT_STREQ(p.record.domain, "lab");
}

TEST(DhcpRecordFilling, OptionRules) {
  // 31 characters is the longest host name taken, and 32 is the first length refused. For the
  // verifier the limit is 32, so name32 is used there as the longest good value.
  const std::string name31(31, 'h'), name32(32, 'h');
  // A bad option must leave its field empty, not cut or partly filled. The 6-byte name-server list
  // shows it: its first four bytes are a whole address, yet dns[0] stays 0. A list of 48 bytes
  // holds twelve addresses, and the tenth must still be there.
  struct Case {
    const char* what;
    std::vector<option> ack;
    // Looks at the finished record, so a row can test a fallback as well as a value that was sent.
    std::function<bool(const dhcpConfig&)> holds;
    const char* logLine;  // "" when none is checked
    reply offer = reply{};
  } cases[] = {
      {"host name with its 0", {{12, {'h', 'o', 's', 't', '5', 0}}},
       [](const dhcpConfig& r) { return std::string(r.hostname) == "host5"; }, "dhcp: hostname host5."},
      {"host name of 31", {{12, textValue(name31)}},
       [&](const dhcpConfig& r) { return std::string(r.hostname) == name31; }, ""},
      {"host name of 32", {{12, textValue(name32)}}, [](const dhcpConfig& r) { return r.hostname[0] == 0; },
       "dhcp: option 12 too long. Ignore."},
      {"host name with a line feed", {{12, textValue("a\nb")}}, [](const dhcpConfig& r) { return !r.hostname[0]; },
       "dhcp: option 12 holds control characters. Ignore."},
      {"domain that would add a resolver line", {{15, textValue("lan\nnameserver 6.6.6.6")}},
       [](const dhcpConfig& r) { return !r.domain[0]; }, "dhcp: option 15 holds control characters. Ignore."},
      {"6-byte name-server list", {{6, {10, 0, 0, 1, 10, 0}}}, [](const dhcpConfig& r) { return r.dns[0] == 0; },
       ""},
      {"48-byte name-server list", {{6, bytes(48, 7)}},
       [](const dhcpConfig& r) { return r.dns[9] == 0x07070707u; }, "dhcp: DNS 7.7.7.7."},
      {"no server id", {}, [](const dhcpConfig& r) { return r.serverId == addr("10.9.0.1"); },
       "Option 54 not specified."},
      {"no netmask", {}, [](const dhcpConfig& r) { return r.mask == addr("255.255.255.0"); }, "(  700)"},
      {"TFTP server by address", {{66, textValue("10.9.0.7")}},
       [](const dhcpConfig& r) { return r.tftp == addr("10.9.0.7"); }, "dhcp: TFTP 10.9.0.7."},
      {"TFTP server by name falls back to siaddr", {{66, textValue("bootsrv")}},
       [](const dhcpConfig& r) { return r.tftp == addr("10.9.0.8"); },
       "Doesn't understand value bootsrv in 066 DHCP option.", reply{.siaddr = "10.9.0.8"}},
      {"then to the DHCP server", {{66, textValue("bootsrv")}, {54, addressValue("10.9.0.3")}},
       [](const dhcpConfig& r) { return r.tftp == addr("10.9.0.3"); }, ""},
      {"verifier of 32 with its 0", {{18, textValue(name32 + std::string(1, '\0'))}},
       [&](const dhcpConfig& r) { return std::string(r.passwordHash) == name32; }, "(018) received"},
      {"verifier of 33", {{18, textValue(name32 + "h")}}, [](const dhcpConfig& r) { return !r.passwordHash[0]; },
       "dhcp: option 18 too long. Ignore."},
      {"MTU", {{26, {0x05, 0xDC}}}, [](const dhcpConfig& r) { return r.mtu == 1500; }, "dhcp: MTU 1500."},
  };
  for (const auto& c : cases) {
    parsed p = parse(c.offer, ackWith(c.ack));
    EXPECT_TRUE(c.holds(p.record)) << c.what;
    if (*c.logLine) {
      EXPECT_TRUE(p.logged(c.logLine)) << c.what;
    }
    // Checked in each row, but aimed at the 33-character verifier: it must be refused without its
    // text getting into the log.
    EXPECT_FALSE(p.logged(name32 + "h")) << c.what;
  }
}

// The folder may have 31 characters including its slash: 30 letters and a slash are kept, 31
// letters and a slash are refused, and both fields then stay empty. A file straight in the root
// gives a slash for both folder and prefix, with a warning.
TEST(DhcpRecordFilling, BootFileSplit) {
  struct Case {
    std::vector<option> options;
    // Goes into the BOOTP file field, which counts when option 67 is absent. A name of 99
    // characters there is still read and fails on its folder; one of 100 counts as no boot file.
    std::string headerFile;
    const char* bootDir;
    const char* prefix;
    // The separator found in the name. It stays a forward slash when there is no folder to learn
    // it from.
    char slash;
    const char* logLine;
  } cases[] = {
      {{{67, textValue("a/b/boot.bin")}}, "", "a/b/", "a/", '/', "TFTP binary \"a/b/\", configs prefix \"a/\""},
      {{{67, textValue("boot/boot.bin")}}, "", "boot/", "", '/', ""},
      {{{67, textValue("/boot.bin")}}, "", "/", "/", '/', "Invalid TFTP prefix?"},
      {{{67, textValue("a\\b\\x.bin")}}, "", "a\\b\\", "a\\", '\\', ""},
      {{}, "x/y.bin", "x/", "", '/', "dhcp: boot file (header) x/y.bin."},
      {{}, std::string(97, 'd') + "/x", "", "", '/', "longer than 31 characters"},
      {{}, std::string(100, 'f'), "", "", '/', "No boot file from DHCP."},
      {{{67, textValue("nofolder.bin")}}, "", "", "", '/', ""},
      // A directory over 31 characters is refused with a line, never cut.
      {{{67, textValue(std::string(31, 'd') + "/x.bin")}}, "", "", "", '/', "longer than 31 characters"},
      {{{67, textValue(std::string(30, 'd') + "/x.bin")}}, "", "dddddddddddddddddddddddddddddd/", "", '/', ""},
  };
  for (const auto& c : cases) {
    reply ack = ackWith(c.options);
    ack.file = c.headerFile;
    // The offer is empty here, so folder and prefix can come from nothing but the ACK.
    parsed p = parse(reply{}, ack);
    EXPECT_STREQ(p.record.bootDir, c.bootDir) << c.headerFile;
    EXPECT_STREQ(p.record.configsPrefix, c.prefix);
    EXPECT_EQ(p.record.slash, c.slash);
    if (*c.logLine) {
      EXPECT_TRUE(p.logged(c.logLine)) << c.logLine;
    }
  }
}

// ---- the lease timer ------------------------------------------------------------------------

namespace {

// Stands in for the clock through g_dhcpTiming.now, so hours pass by assignment and the test does
// not sleep.
time_t s_fakeNow = 1000000;
time_t fakeNow() { return s_fakeNow; }

// A server on 127.0.0.1:67 that answers each renewal with the next answer of
// its list (an ACK with a lease, or a NAK when the lease is 0), to port 68.
struct renewalServer {
  // Answers in the order of the renewals. Once they are used up, each further request gets a lease
  // of 86400 seconds.
  std::vector<unsigned> leases;
  std::vector<clientPacket> seen;
  int fd = -1;
  std::thread worker;
  std::atomic<bool> stopping{false};

  explicit renewalServer(std::vector<unsigned> l) : leases(std::move(l)) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(67);
    a.sin_addr.s_addr = addr("127.0.0.1");
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    worker = std::thread([this] {
      size_t next = 0;
      while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        // Wakes at least every 20 ms to look at stopping, so the destructor's join does not wait
        // for a packet.
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t b[600];
        const ssize_t n = recv(fd, b, sizeof b, 0);
        // An ordinary UDP socket delivers the payload without headers, so offsets here count from
        // the start of the BOOTP data.
        if (n != DHCP_DATA_SIZE) continue;
        clientPacket c;
        std::memcpy(&c.xid, b + 4, 4);
        std::memcpy(&c.requested, b + 12, 4);  // ciaddr
        // Option 53 comes first in the options, which start at 240: code at 240, length at 241,
        // value at 242.
        c.type = b[242];
        seen.push_back(c);
        const unsigned lease = next < leases.size() ? leases[next++] : 86400;
        reply r{.xid = c.xid, .type = lease ? 5 : 6, .yiaddr = "127.0.0.1"};
        if (lease) r.options = {{51, u32Value(lease)}};
        const bytes d = buildReply(r);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(68);
        to.sin_addr.s_addr = addr("127.0.0.1");
        // buildReply returns a whole datagram, but the kernel puts its own headers on what this
        // socket sends, so the first 28 bytes are left out.
        sendto(fd, d.data() + 28, d.size() - 28, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
    });
  }
  ~renewalServer() {
    // The worker must be joined before the socket is closed, as it polls and reads that descriptor
    // until then.
    stopping = true;
    worker.join();
    close(fd);
  }
};

}  // namespace

// The wait after a renewal is the smaller of an hour and half the lease: 86400 gives 3600, 60
// gives 30. The first part shows that without a valid record nothing is scheduled, and the second
// walks the timer through good, short and refused renewals.
TEST(DhcpLease, TimerRenewsHourlyOrAtHalfAShortLease) {
  EXPECT_SANDBOXED(
      [] {
        // The loopback interface of a new network namespace is down, and client and server talk
        // over 127.0.0.1.
        ASSERT_EQ(shell("ip link set lo up"), 0);
        g_dhcpTiming.now = fakeNow;
        // Limits the wait for an answer to two seconds.
        g_dhcpTiming.renewalReplyMs = 2000;
        // No valid record: no timer, no renewal.
        g_dhcp_rw = dhcpConfig();
        timeval tv{};
        {
          LogCapture log;
          dhcp_init();
          EXPECT_EQ(log.count("( 1024)"), 1);
          EXPECT_EQ(dhcp_markTimeout(tv), nullptr);
          dhcp_updateHostname();
        }

        // One answer goes to dhcp_init, and the next four to the steps that renew: a day, a
        // minute, a refusal, a minute.
        renewalServer server({86400, 86400, 60, 0, 60});
        g_dhcp_rw.ip = addr("127.0.0.1");
        g_dhcp_rw.serverId = addr("127.0.0.1");
        // From here dhcp_init has a lease to renew; before, with valid false, it had to log one
        // line and leave the timer off.
        g_dhcp_rw.valid = true;
        LogCapture log;
        dhcp_init();  // learns the lease at once
        ASSERT_EQ(server.seen.size(), 1u);
        EXPECT_EQ(dhcp_leaseSeconds(), 86400u);
        // Each step sets the clock, asks once for the timeout and counts the requests the server
        // has had in total, the one from dhcp_init included.
        struct Step {
          int after;  // seconds since the last renewal
          // 1 is what remains just before a renewal is due; the other values are the full wait
          // after one.
          long timeout;
          size_t renewals;
        } steps[] = {
            {3599, 1, 1},      // one second short: nothing is sent
            {3600, 3600, 2},   // the hour: one renewal
            {3600, 30, 3},     // this one answers with a 60 s lease: half of it
            {29, 1, 3},
            {30, 30, 4},       // refused (NAK): logged, the timer goes on
            {30, 30, 5},
        };
        time_t last = s_fakeNow;
        for (const auto& step : steps) {
          s_fakeNow = last + step.after;
          timeval* t = dhcp_markTimeout(tv);
          // The caller's own timeval comes back filled, where an idle timer gave a null pointer.
          ASSERT_EQ(t, &tv);
          EXPECT_EQ(tv.tv_sec, step.timeout) << step.after;
          EXPECT_EQ(tv.tv_usec, 0);
          EXPECT_EQ(server.seen.size(), step.renewals) << step.after;
          // The base moves on steps that renewed and stays on those one second short. So 3599 and
          // the following 3600 are both counted from the same renewal.
          if (server.seen.size() == step.renewals && step.timeout != 1) last = s_fakeNow;
        }
        EXPECT_EQ(log.count("DHCPNAK"), 1);
        for (const auto& c : server.seen) {
          EXPECT_EQ(c.type, DHCPREQUEST);
          EXPECT_EQ(c.requested, addr("127.0.0.1")) << "ciaddr";
        }

        // A new host name goes out in three renewals.
        dhcp_updateHostname();
        // Five requests came before, and three more make eight.
        EXPECT_EQ(server.seen.size(), 8u);
      },
      ownNetwork());
}

// ---- whole exchanges in the lab ---------------------------------------------------------

namespace {

// One run of vkdrive: its exit status, both output streams, and the record and failure text cut
// out of standard output.
struct driven {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> record;
  std::string fatal;  // the failure screen's text (UTF-8), when one came
};

// The lab of one exchange: a switch, the client "cl" on its eth0, and DHCP
// servers "srv1", "srv2" on their "srv" interfaces (10.9.0.1, 10.9.0.2).
struct dhcpLab {
  // The switch, hosts and processes of the lab; its own ok is carried into the lab's ok below.
  NetLab net;
  explicit dhcpLab(int servers = 1, bool offload = false) {
    // Each host is added only while all before it worked, so a test needs to look at ok just once.
    ok = net.ok && net.addHost("cl", "eth0", "");
    for (int i = 1; i <= servers; ++i)
      ok = ok && net.addHost("srv" + std::to_string(i), "srv", "10.9.0." + std::to_string(i) + "/24", offload);
    // Bound over /etc/resolv.conf for the client, which lets the test read what the client wrote.
    // The placeholder line has to be gone after a good exchange.
    writeTextFile("/tmp/resolv.conf", "nameserver 192.0.2.1\n");
  }
  bool ok = false;

  // dnsmasq on server n with the lab's vendor-class options and extra args.
  void dnsmasq(int n, const std::string& range, std::vector<std::string> extra, bool bootOptions = true) {
    const std::string dir = "/tmp/dnsmasq" + std::to_string(n);
    mkdir(dir.c_str(), 0755);
    // range is first and last address joined by a comma, and dnsmasqArgs wants the two apart.
    auto args = dnsmasqArgs("srv", range.substr(0, range.find(',')), range.substr(range.find(',') + 1), dir);
    // Without these two options the server gives addresses but names no boot server, which is what
    // the local-boot test needs. Each server names itself as TFTP server, so the record shows
    // whose offer was taken.
    if (bootOptions) {
      extra.push_back("--dhcp-option=tag:vk,66,10.9.0." + std::to_string(n));
      extra.push_back("--dhcp-option=tag:vk,67,vk/5.0.7/velkor.pxe");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = net.start("srv" + std::to_string(n), args, dir + "/log");
    // Serving once it has logged its range: an exchange that starts earlier
    // would see only the servers that happen to be up.
    const std::string why = net.awaitReady(pid, "dnsmasq " + std::to_string(n), dir + "/log", "DHCP, IP range");
    // An ASSERT leaves just this helper, so the tests wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(why.empty()) << why;
  }

  // vkdrive with args in the client's namespace; stdin holds input.
  driven drive(const std::string& args, const std::string& input = "", bool fakePci = false) {
    writeTextFile("/tmp/in", input);
    driven d;
    d.status = net.run("cl", [&] {
      // 100 and 101 mark a failed mount, apart from the statuses the tests expect of vkdrive, 0
      // and 3.
      if (mount("/tmp/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return 100;
      if (fakePci) {
        // One network card and no USB bus, as the failure screen lists them.
        if (mount("tmpfs", "/sys/bus", "tmpfs", 0, nullptr) != 0) return 101;
        shell("mkdir -p /sys/bus/pci/devices/0000:00:03.0 && cd /sys/bus/pci/devices/0000:00:03.0 && "
              "echo 0x8086 > vendor && echo 0x100e > device && echo 0x020000 > class");
      }
      // Input and output go through files in /tmp, where the test reads them after the run.
      const std::string command = std::string(VKDRIVE_PATH) + " " + args + " </tmp/in >/tmp/out 2>/tmp/err";
      return shell(command);
    });
    d.out = readTextFile("/tmp/out");
    d.err = readTextFile("/tmp/err");
    // The last marker counts, so earlier screen output cannot be taken for the record. The marker
    // has 12 characters with its two line feeds, and the one for the failure text below has 11.
    const size_t at = d.out.rfind("\n--- record\n");
    if (at != std::string::npos) {
      std::string rest = d.out.substr(at + 12);
      for (size_t p = 0; p < rest.size();) {
        size_t end = rest.find('\n', p);
        if (end == std::string::npos) end = rest.size();
        const std::string line = rest.substr(p, end - p);
        // Splits at the first equals sign, so a value may contain more of them; a line without one
        // is passed over.
        if (line.find('=') != std::string::npos) d.record[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        p = end + 1;
      }
    }
    const size_t f = d.out.rfind("\n--- fatal\n");
    if (f != std::string::npos) d.fatal = d.out.substr(f + 11);
    return d;
  }

  // Returns what the command printed, errors included. The exit status is dropped, so callers
  // search the text.
  std::string inClient(const std::string& command) {
    net.run("cl", [&] { return shell(command + " >/tmp/cmd 2>&1"); });
    return readTextFile("/tmp/cmd");
  }
};

SandboxOptions labSandbox() {
  SandboxOptions o;
  o.privateNet = true;
  o.tmpSize = "32m";
  return o;
}

// The tagged options go to clients that dnsmasq has marked vk, while the router goes to anyone.
// The last line matches any hardware address and gives it the name t1.
const std::vector<std::string> kLabOptions = {
    "--dhcp-option=3,10.9.0.1",
    "--dhcp-option=tag:vk,6,10.9.0.2,10.9.0.3",
    "--dhcp-option=tag:vk,15,lab",
    "--dhcp-option=tag:vk,26,1400",
    "--dhcp-option=tag:vk,18,0123456789abcdef0123456789abcdef",
    "--dhcp-host=*:*:*:*:*:*,t1",
};

}  // namespace

TEST(DhcpLab, LeaseFromDnsmasqConfiguresTheTerminal) {
  // Checksum offload on the server's link on and off: replies whose UDP
  // checksum the kernel never filled in must pass as well as complete ones.
  for (bool offload : {false, true}) {
    // Each setting runs in a sandbox of its own, so no lease or interface address is left over
    // from the first round.
    EXPECT_SANDBOXED(
        [offload] {
          dhcpLab lab(1, offload);
          ASSERT_TRUE(lab.ok);
          ASSERT_NO_FATAL_FAILURE(lab.dnsmasq(1, "10.9.0.50,10.9.0.60", kLabOptions));
          driven d = lab.drive("dhcp");
          ASSERT_EQ(d.status, 0) << d.out << d.err;
          auto r = d.record;
          // The verifier shows up as its length, 32, and not as text. The TFTP address is that of
          // server 1, which comes from option 66 and not from a fallback.
          const std::map<std::string, std::string> expected = {
              {"mask", "255.255.255.0"}, {"router", "10.9.0.1"},   {"dns", "10.9.0.2,10.9.0.3"},
              {"hostname", "t1"},        {"domain", "lab"},        {"tftp", "10.9.0.1"},
              {"bootDir", "vk/5.0.7/"},  {"configsPrefix", "vk/"}, {"serverId", "10.9.0.1"},
              {"passwordHash", "32"},    {"mtu", "1400"},          {"valid", "1"},
              {"lease", "3600"}};
          for (const auto& [field, value] : expected) EXPECT_EQ(r[field], value) << field;
          // dnsmasq may pick any address from its range, so just the network is fixed here; the
          // next check uses the address that was really given.
          EXPECT_EQ(r["ip"].rfind("10.9.0.", 0), 0u);
          // The following checks ask the kernel, not the record: address with prefix length, MTU
          // and default route must really be set on eth0.
          EXPECT_NE(lab.inClient("ip -4 addr show dev eth0").find("inet " + r["ip"] + "/24"), std::string::npos);
          EXPECT_NE(lab.inClient("ip link show dev eth0").find("mtu 1400"), std::string::npos);
          EXPECT_NE(lab.inClient("ip route").find("default via 10.9.0.1 dev eth0"), std::string::npos);
          EXPECT_EQ(readTextFile("/tmp/resolv.conf"), "nameserver 10.9.0.2\nnameserver 10.9.0.3\ndomain lab\n");
          // The accepted packets are in the log, the verifier never.
          std::string dump;
          // Joins the hex part of the dump lines, which begin after a nine-character offset
          // prefix. Joined, a text that crosses the end of a dump line is still found.
          for (size_t p = 0; (p = d.err.find("\n0000", p)) != std::string::npos; ++p)
            dump += d.err.substr(p + 10, d.err.find('\n', p + 1) - p - 10);
          // hexOf gives a non-empty text for velkor, so the search is for 2a eight times: the
          // asterisks put in place of the verifier.
          EXPECT_NE(dump.find(hexOf("velkor") == "" ? "x" : "2a2a2a2a2a2a2a2a"), std::string::npos) << d.err;
          // Half of the verifier is enough to look for, once as hex in the dump and once as plain
          // text in the whole log.
          EXPECT_EQ(dump.find(hexOf("0123456789abcdef")), std::string::npos);
          EXPECT_EQ(d.err.find("0123456789abcdef"), std::string::npos);
        },
        labSandbox());
  }
}

// The same server and the same offers are used for both runs; the way the terminal was booted
// alone decides whether they count.
TEST(DhcpLab, OffersWithoutBootServerCountOnlyForLocalBoots) {
  EXPECT_SANDBOXED(
      [] {
        dhcpLab lab;
        ASSERT_TRUE(lab.ok);
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq(1, "10.9.0.50,10.9.0.60", {}, false));
        // A network boot ignores them and ends on the failure screen, which
        // lists the machine's PCI and USB ids.
        driven d = lab.drive("dhcp --fast", "", true);
        EXPECT_EQ(d.status, 3) << d.out << d.err;
        EXPECT_EQ(d.fatal, "Нет ответа от сервера dhcp.\nPCI IDs:\n\n8086:100e \n\nUSB IDs:\n\n\n");
        EXPECT_NE(d.err.find("Ignore offer without 066 and 067 options."), std::string::npos);
        // A terminal booted from its own medium takes them.
        d = lab.drive("dhcp --local");
        EXPECT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_EQ(d.record["valid"], "1");
        // The last fallback of the TFTP address, seen here in a full exchange.
        EXPECT_EQ(d.record["tftp"], "10.9.0.1") << "no 66 and no siaddr: the DHCP server";
      },
      labSandbox());
}

TEST(DhcpLab, TwoServers) {
  // Both offer the same address: the second offer is dropped.
  EXPECT_SANDBOXED(
      [] {
        dhcpLab lab(2);
        ASSERT_TRUE(lab.ok);
        // A range with one address leaves dnsmasq no choice, so both servers must offer the very
        // same one. The ranges 50 and 70 further down force different offers in the same way.
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq(1, "10.9.0.50,10.9.0.50", kLabOptions));
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq(2, "10.9.0.50,10.9.0.50", kLabOptions));
        driven d = lab.drive("dhcp");
        EXPECT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_EQ(d.record["ip"], "10.9.0.50");
        EXPECT_NE(d.err.find("Discard second offer for 10.9.0.50."), std::string::npos) << d.err;
      },
      labSandbox());
  // Different addresses: the warning screen, then the first offer is taken.
  EXPECT_SANDBOXED(
      [] {
        dhcpLab lab(2);
        ASSERT_TRUE(lab.ok);
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq(1, "10.9.0.50,10.9.0.50", kLabOptions));
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq(2, "10.9.0.70,10.9.0.70", kLabOptions));
        // The input is the Escape character, waiting on standard input for the warning screen.
        driven d = lab.drive("dhcp", "\x1b");
        ASSERT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_NE(d.out.find("DHCP"), std::string::npos);
        EXPECT_NE(d.out.find("10.9.0.1"), std::string::npos);
        EXPECT_NE(d.out.find("10.9.0.2"), std::string::npos);
        // Either server may answer first, so the expected address follows from the server id in
        // the record: what matters is that both belong to the same offer.
        const std::string first = d.record["serverId"] == "10.9.0.1" ? "10.9.0.50" : "10.9.0.70";
        EXPECT_EQ(d.record["ip"], first);
      },
      labSandbox());
}

// ---- exchanges with a scripted server ----------------------------------------------------

namespace {

// Echoes the client's transaction id and names a boot server and file in the BOOTP header, so a
// network boot takes the offer without options 66 and 67. The extra options follow the server id
// and the mask.
reply answer(const clientPacket& c, int type, const char* yiaddr, std::vector<option> options = {}) {
  reply r;
  r.xid = c.xid;
  r.type = type;
  r.yiaddr = yiaddr;
  r.siaddr = "10.9.0.1";
  r.file = "vk/5.0.7/velkor.pxe";
  r.options = {{54, addressValue("10.9.0.1")}, {1, addressValue("255.255.255.0")}};
  r.options.insert(r.options.end(), options.begin(), options.end());
  return r;
}

// Joins the layout faults of all packets seen; an empty result means that none had a fault.
std::string problems(const scriptedServer& s) {
  std::string all;
  for (const auto& c : s.seen()) all += c.problems;
  return all;
}

}  // namespace

TEST(DhcpScripted, NakStartsTheExchangeOver) {
  EXPECT_SANDBOXED(
      [] {
        dhcpLab lab;
        ASSERT_TRUE(lab.ok);
        // Changed by the script on the server's thread. It lives in the test's scope, which also
        // outlives the server declared after it.
        int requests = 0;
        scriptedServer server("srv1", "srv", [&](const clientPacket& c, int) {
          if (c.type == DHCPDISCOVER) return std::vector<bytes>{buildReply(answer(c, DHCPOFFER, "10.9.0.50"))};
          // The first REQUEST is refused, the second acknowledged.
          return std::vector<bytes>{buildReply(answer(c, ++requests == 1 ? DHCPNAK : DHCPACK, "10.9.0.50"))};
        });
        ASSERT_TRUE(server.ready());
        driven d = lab.drive("dhcp");
        // Once the worker has ended, the list of packets is complete and no longer changes.
        server.stop();
        ASSERT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_EQ(d.record["ip"], "10.9.0.50");
        const auto seen = server.seen();
        // One refused round and one good one, each a DISCOVER and a REQUEST.
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0].type, DHCPDISCOVER);
        EXPECT_EQ(seen[1].type, DHCPREQUEST);
        EXPECT_EQ(seen[1].xid, seen[0].xid);
        // The REQUEST must name both the offered address and the server that offered it.
        EXPECT_EQ(seen[1].requested, addr("10.9.0.50"));
        EXPECT_EQ(seen[1].serverId, addr("10.9.0.1"));
        EXPECT_EQ(seen[2].type, DHCPDISCOVER);
        EXPECT_NE(seen[2].xid, seen[0].xid) << "a new exchange, a new transaction id";
        EXPECT_EQ(seen[3].xid, seen[2].xid);
        EXPECT_EQ(problems(server), "");
      },
      labSandbox());
  // A server that only ever refuses: a bounded number of rounds, then the
  // failure screen.
  EXPECT_SANDBOXED(
      [] {
        dhcpLab lab;
        ASSERT_TRUE(lab.ok);
        scriptedServer server("srv1", "srv", [](const clientPacket& c, int) {
          return std::vector<bytes>{
              buildReply(answer(c, c.type == DHCPDISCOVER ? DHCPOFFER : DHCPNAK, "10.9.0.50"))};
        });
        driven d = lab.drive("dhcp --fast", "", true);
        server.stop();
        EXPECT_EQ(d.status, 3) << d.out << d.err;
        EXPECT_EQ(d.fatal.substr(0, d.fatal.find('\n')), "DHCP error: no DHCPACK.");
        // One exchange (one transaction id) per round; a slow answer may
        // cost a repeated DISCOVER within a round.
        std::set<unsigned> rounds;
        // A set drops repeated ids, so a DISCOVER sent again within a round counts once.
        for (const auto& c : server.seen())
          if (c.type == DHCPDISCOVER) rounds.insert(c.xid);
        // The first round plus the allowed restarts. The limit is read in the test's own process,
        // while vkdrive runs as a separate program with its own copy.
        EXPECT_EQ(rounds.size(), size_t(g_dhcpTiming.nakRestarts + 1));
        EXPECT_EQ(problems(server), "");
      },
      labSandbox());
}

// Offer and ACK differ in both address and host name. The ACK must win in the record and on the
// interface, and the change of address must be logged.
TEST(DhcpScripted, AckForAnotherAddressIsTheOneConfigured) {
  EXPECT_SANDBOXED(
      [] {
        dhcpLab lab;
        ASSERT_TRUE(lab.ok);
        scriptedServer server("srv1", "srv", [](const clientPacket& c, int) {
          if (c.type == DHCPDISCOVER)
            return std::vector<bytes>{buildReply(answer(c, DHCPOFFER, "10.9.0.50", {{12, textValue("offered")}}))};
          return std::vector<bytes>{buildReply(answer(c, DHCPACK, "10.9.0.51", {{12, textValue("acked")}}))};
        });
        driven d = lab.drive("dhcp");
        server.stop();
        ASSERT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_EQ(d.record["ip"], "10.9.0.51");
        EXPECT_EQ(d.record["hostname"], "acked");
        EXPECT_NE(d.err.find("DHCP WARNING! First IP 10.9.0.50, second 10.9.0.51."), std::string::npos);
        EXPECT_NE(lab.inClient("ip -4 addr show dev eth0").find("inet 10.9.0.51/24"), std::string::npos);
      },
      labSandbox());
}

TEST(DhcpScripted, RepliesTheClientMustNotTake) {
  EXPECT_SANDBOXED(
      [] {
        dhcpLab lab;
        ASSERT_TRUE(lab.ok);
        scriptedServer server("srv1", "srv", [](const clientPacket& c, int) {
          // The three bad offers go out before the good one, so a client that took the first to
          // arrive would end with the wrong address or none. Each has its own address, which would
          // show in the record.
          if (c.type == DHCPDISCOVER) {
            reply noAddress = answer(c, DHCPOFFER, "0.0.0.0");
            reply badIp = answer(c, DHCPOFFER, "10.9.0.60");
            badIp.badIpChecksum = true;
            reply badUdp = answer(c, DHCPOFFER, "10.9.0.61");
            badUdp.badUdpChecksum = true;
            reply good = answer(c, DHCPOFFER, "10.9.0.50");
            // The good offer is unusual but valid: it carries no UDP checksum and has a pad byte
            // right after option 53.
            good.zeroUdpChecksum = true;
            good.options.insert(good.options.begin(), {0, {}});
            return std::vector<bytes>{buildReply(noAddress), buildReply(badIp), buildReply(badUdp),
                                      buildReply(good)};
          }
          // Pads between options, a name-server list of 6 bytes, a host name
          // of 32 characters, a one-minute lease.
          reply ack = answer(c, DHCPACK, "10.9.0.50",
                             {{0, {}}, {6, {10, 9, 0, 2, 10, 9}}, {0, {}}, {12, textValue(std::string(32, 'n'))},
                              {51, u32Value(60)}, {15, textValue("lab")}});
          return std::vector<bytes>{buildReply(ack)};
        });
        driven d = lab.drive("dhcp");
        server.stop();
        ASSERT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_EQ(d.record["ip"], "10.9.0.50");
        // The list of 6 bytes is dropped whole, though its first four would make the address
        // 10.9.0.2.
        EXPECT_EQ(d.record["dns"], "");
        EXPECT_EQ(d.record["hostname"], "");
        // The domain is the last option of the ACK, behind the pads, the odd list and the long
        // host name, so finding it shows that a refused value does not end the walk.
        EXPECT_EQ(d.record["domain"], "lab");
        EXPECT_EQ(d.record["lease"], "60");
        EXPECT_NE(d.err.find("Ignore offer without address."), std::string::npos);
        EXPECT_NE(d.err.find("(  432)"), std::string::npos) << "bad IP checksum" << d.err;
        EXPECT_NE(d.err.find("(  445)"), std::string::npos) << "bad UDP checksum";
        EXPECT_NE(d.err.find("dhcp: option 12 too long. Ignore."), std::string::npos);
        EXPECT_EQ(problems(server), "");
      },
      labSandbox());
}
