// The records the terminal programs hand each other (DHCP, boot medium,
// hardware, the catctl bodies), byte for byte, and the DHCP record applied to
// an interface named eth0 in a network namespace of the test's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bootWay.h"
#include "catctl.h"
#include "catctlRecords.h"
#include "dhcpConfig.h"
#include "hardware.h"
#include "ifconfig.h"
#include "golden_bytes.h"
#include "log_capture.h"
#include "sandbox.h"

namespace {


// Overwrites bytes in place and never grows the image, so the caller must see to it that offset
// plus length stays within its size.
void place(bytes& image, int offset, const bytes& part) { std::copy(part.begin(), part.end(), image.begin() + offset); }
void place(bytes& image, int offset, const std::string& text) {
  std::copy(text.begin(), text.end(), image.begin() + offset);
}

unsigned addr(const char* dotted) { return inet_addr(dotted); }

// A record with a distinct value in every field.
dhcpConfig sampleRecord() {
  dhcpConfig r;
  r.ip = addr("10.0.0.5");
  r.mask = addr("255.255.255.0");
  r.router = addr("10.0.0.1");
  r.dns[0] = addr("10.0.0.2");
  r.dns[1] = addr("10.0.0.3");
  std::strcpy(r.hostname, "t1");
  std::strcpy(r.domain, "lan");
  r.tftp = addr("10.0.0.9");
  std::strcpy(r.bootDir, "vk/5.0.7/");
  std::strcpy(r.configsPrefix, "vk/");
  r.slash = '\\';
  r.serverId = addr("10.0.0.1");
  std::strcpy(r.passwordHash, "0123456789abcdef0123456789abcdef");
  r.mtu = 1400;
  r.valid = true;
  return r;
}

// The sample's fields as the stream form lays them out, from the given offsets.
bytes sampleFields(int slashAt, int serverIdAt, int hashAt, int mtuAt, int validAt, int size) {
  // Up to offset 184 both forms agree: three addresses, ten name-server slots (12 to 51), two
  // 32-byte texts, the tftp address and two more 32-byte texts. After the slash the image aligns
  // its integers and the stream does not, so the server id sits at 188 in the image but at 185 in
  // the stream. Bytes not placed here stay zero, which also pins padding and unused text space.
  bytes b(size, 0);
  place(b, 0, hex("0a 00 00 05  ff ff ff 00  0a 00 00 01  0a 00 00 02  0a 00 00 03"));
  place(b, 52, std::string("t1"));
  place(b, 84, std::string("lan"));
  place(b, 116, hex("0a 00 00 09"));
  place(b, 120, std::string("vk/5.0.7/"));
  place(b, 152, std::string("vk/"));
  b[slashAt] = '\\';
  place(b, serverIdAt, hex("0a 00 00 01"));
  place(b, hashAt, std::string("0123456789abcdef0123456789abcdef"));
  // Unlike the addresses, the MTU is stored in little-endian host order: 1400 is 0x578, hence 78
  // 05 00 00.
  place(b, mtuAt, hex("78 05 00 00"));
  b[validAt] = 1;
  return b;
}

// What a writer produced through a pipe, and a reader fed the same way.
template <class Writer>
bytes written(const Writer& write) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  streamOutFileOps out;
  out.setFD(p[1]);
  EXPECT_TRUE(write(out));
  out.close();
  // A single read has to fetch everything, so a record must stay below both this size and the
  // pipe's capacity. The longest one sent through here is the DHCP stream with 227 bytes.
  bytes b(4096);
  const ssize_t n = read(p[0], b.data(), b.size());
  close(p[0]);
  b.resize(n < 0 ? 0 : n);
  return b;
}

streamInFileOps readerOf(const bytes& data) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // All the data goes into the pipe before anyone reads, so it must fit the pipe's buffer or this
  // write would block for good.
  EXPECT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // With the write end closed, a reader that wants more than was given meets end of file instead
  // of waiting; the short-stream tests depend on this.
  close(p[1]);
  streamInFileOps in;
  in.setFD(p[0]);
  return in;
}

}  // namespace

// ---- the DHCP record --------------------------------------------------------------

TEST(DhcpRecord, ImageAndStreamBytes) {
  const dhcpConfig r = sampleRecord();
  unsigned char image[DHCP_IMAGE_SIZE];
  // Filled with a non-zero pattern first, so that a padding byte toImage leaves unwritten shows up
  // as 0xEE in the comparison.
  std::memset(image, 0xEE, sizeof image);
  r.toImage(image);
  EXPECT_EQ(bytes(image, image + DHCP_IMAGE_SIZE), sampleFields(184, 188, 192, 228, 232, 236))
      << "in-memory image: padding zero, fields at their offsets";

  const bytes stream = written([&](const streamOutFileOps& out) { return r.write(out); });
  EXPECT_EQ(stream, sampleFields(184, 185, 189, 222, 226, 227)) << "stream form: no padding";

  // Both forms read back to the same record.
  dhcpConfig fromImage, fromStream;
  fromImage.fromImage(image);
  auto in = readerOf(stream);
  ASSERT_TRUE(fromStream.read(in));
  // Compared through their images rather than as structs, so compiler padding in dhcpConfig cannot
  // influence the result.
  for (const dhcpConfig* back : {&fromImage, &fromStream}) {
    unsigned char again[DHCP_IMAGE_SIZE];
    back->toImage(again);
    EXPECT_EQ(std::memcmp(again, image, sizeof image), 0);
  }
}

TEST(DhcpRecord, ShortStreamFailsAtTheFieldsLine) {
  const bytes stream = sampleFields(184, 185, 189, 222, 226, 227);
  // Lengths sit on field edges or just short of them: 3 cuts the address, 4 leaves nothing for the
  // netmask, 51 lacks the last byte of the name servers and 52 stops before the host name. The
  // line numbers are those the reader reports in its log, so moving its code means updating this
  // table.
  struct Case {
    int length;
    int line;  // of the field that cannot be read
  } cases[] = {{0, 51}, {3, 51}, {4, 52}, {51, 54}, {52, 55}, {184, 60}, {185, 61}, {222, 63}, {226, 64}};
  for (const auto& c : cases) {
    LogCapture log;
    dhcpConfig r;
    auto in = readerOf(bytes(stream.begin(), stream.begin() + c.length));
    EXPECT_FALSE(r.read(in)) << c.length;
    ASSERT_EQ(log.lines().size(), 1u) << c.length;
    EXPECT_NE(log.lines()[0].find("read"), std::string::npos);
    char place[16];
    std::snprintf(place, sizeof place, "(%5d)", c.line);
    EXPECT_NE(log.lines()[0].find(place), std::string::npos)
        << c.length << ": " << log.lines()[0];
    if (c.length >= 4) {
      EXPECT_EQ(r.ip, addr("10.0.0.5")) << "fields read before the failure keep their values";
    }
  }

  // Texts from a stream are terminated whatever it held.
  bytes garbage(DHCP_STREAM_SIZE, 'A');
  // Every byte is 'A', so no text brings its own terminator: the 32-byte host name must be cut to
  // 31 characters and the 33-byte hash field to 32. The valid flag, also 'A', counts as true
  // because it is not zero.
  dhcpConfig r;
  auto in = readerOf(garbage);
  ASSERT_TRUE(r.read(in));
  EXPECT_EQ(std::strlen(r.hostname), 31u);
  EXPECT_EQ(std::strlen(r.passwordHash), 32u);
  EXPECT_TRUE(r.valid);
}

// ---- the boot-medium and hardware records -------------------------------------------

TEST(BootWayRecord, FormsAndMarks) {
  // The stream form has 14 bytes: kind, device type and device index as four bytes each, then the
  // two flags. The image has 20, with a four-byte pointer slot before the flags and two bytes of
  // padding after them. An index of -1 appears as ffffffff.
  struct Case {
    const char* what;
    void (*mark)(bootWay&);
    const char* stream;
    const char* image;
  } cases[] = {
      {"never marked", [](bootWay&) {}, "00000000 00000000 ffffffff 00 00",
       "00000000 00000000 ffffffff 00000000 00 00 0000"},
      {"USB", [](bootWay& b) { b.markAsUSB(); }, "02000000 05000000 ffffffff 01 00",
       "02000000 05000000 ffffffff 00000000 01 00 0000"},
      {"CD-ROM", [](bootWay& b) { b.markAsCDROM(); }, "01000000 02000000 00000000 01 00",
       "01000000 02000000 00000000 00000000 01 00 0000"},
      {"hard disk, local configuration",
       [](bootWay& b) {
         b.markAsHDD(2);
         b.localConfig = true;
       },
       "03000000 03000000 02000000 01 01", "03000000 03000000 02000000 00000000 01 01 0000"},
  };
  for (const auto& c : cases) {
    bootWay b;
    c.mark(b);
    // Set to a real address so that a leak would be visible in the image, whose pointer slot is
    // expected to be zero.
    b.device.cachedNode = reinterpret_cast<diskNodeEntry*>(&b);  // a pointer never travels
    EXPECT_EQ(written([&](const streamOutFileOps& out) { return b.write(out); }), hex(c.stream)) << c.what;
    unsigned char image[BOOTWAY_IMAGE_SIZE];
    b.toImage(image);
    EXPECT_EQ(bytes(image, image + BOOTWAY_IMAGE_SIZE), hex(c.image)) << c.what;
  }

  // A received image whose pointer slot is not zero leaves the medium unresolved.
  unsigned char image[BOOTWAY_IMAGE_SIZE];
  bytes sent = hex("02000000 05000000 ffffffff 78563412 01 00 0000");
  std::copy(sent.begin(), sent.end(), image);
  bootWay b;
  // Starts out non-null, so the null check below proves that fromImage cleared it and did not
  // merely leave it alone.
  b.device.cachedNode = reinterpret_cast<diskNodeEntry*>(&b);
  b.fromImage(image);
  EXPECT_EQ(b.kind, 2u);
  EXPECT_EQ(b.device.index, -1);
  EXPECT_EQ(b.device.cachedNode, nullptr);
  EXPECT_TRUE(b.local);
}

TEST(BootWayRecord, ShortStreamFailsAtTheFieldsLine) {
  const bytes stream = hex("02000000 05000000 ffffffff 01 01");
  // A cut inside the device part (bytes 4 to 11) is reported twice, first by the device's own
  // reader and then by the boot record's; a cut elsewhere gives one line. Length 5 breaks off in
  // the device type, 9 in its index, 12 and 13 before the first and second flag.
  struct Case {
    int length;
    std::vector<std::string> reports;  // "source function (line)" in order
  } cases[] = {
      {2, {"bootWay read (   38)"}},
      {5, {"diskDevice read (  136)", "bootWay read (   39)"}},
      {9, {"diskDevice read (  137)", "bootWay read (   39)"}},
      {12, {"bootWay read (   40)"}},
      {13, {"bootWay read (   41)"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    bootWay b;
    auto in = readerOf(bytes(stream.begin(), stream.begin() + c.length));
    EXPECT_FALSE(b.read(in));
    ASSERT_EQ(log.lines().size(), c.reports.size()) << c.length;
    for (size_t i = 0; i < c.reports.size(); ++i) {
      // Only the source name and the bracketed line number are compared: "diskDevice read (  136)"
      // is split into "diskDevice" and "(  136)", and the function name between them goes
      // unchecked.
      const std::string source = c.reports[i].substr(0, c.reports[i].find(' '));
      const std::string line = c.reports[i].substr(c.reports[i].find('('));
      EXPECT_NE(log.lines()[i].find(source), std::string::npos) << log.lines()[i];
      EXPECT_NE(log.lines()[i].find(line), std::string::npos) << log.lines()[i];
    }
    if (c.length == 13) {  // the first four fields are already replaced
      EXPECT_EQ(b.kind, 2u);
      EXPECT_EQ(b.device.type, 5u);
      EXPECT_EQ(b.device.index, -1);
      EXPECT_TRUE(b.local);
      EXPECT_FALSE(b.localConfig);
    }
  }
}

TEST(HardwareRecord, StreamForm) {
  hardwareConfiguration h;
  h.wanted = HW_UTF8 | HW_USB_DRIVE;
  h.loaded = 0x8040;
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  std::memcpy(h.mac, mac, 6);
  const bytes b = written([&](const streamOutFileOps& out) { return h.write(out); });
  // Three little-endian words and the six MAC bytes, 18 in all; 0x8040 is written as 40 80 00 00.
  EXPECT_EQ(b, hex("40 80 00 00 40 80 00 00 00 00 00 00 00 1A 2B 3C 4D 5E"));
  hardwareConfiguration back;
  auto in = readerOf(b);
  ASSERT_TRUE(back.read(in));
  // Limited to the 18 bytes that travel, so padding at the end of the struct does not count.
  EXPECT_EQ(std::memcmp(&back, &h, 18), 0);
  // One byte short, which cuts the last byte of the MAC.
  auto shortIn = readerOf(bytes(b.begin(), b.begin() + 17));
  LogCapture log;
  EXPECT_FALSE(back.read(shortIn));
  EXPECT_EQ(log.errors(), 1);
}

// ---- catctl bodies -------------------------------------------------------------------

TEST(CatctlBodies, ServicesAndNetworkUp) {
  servicesConfig s;
  s.scanner = 1;
  s.managed = SERVICE_OFF;
  s.httpd = addr("192.168.1.10");
  unsigned char body[SERVICES_CONFIG_SIZE];
  s.toBytes(body);
  // One byte for the scanner, four for the managed setting, four for the address in network order.
  // The body is therefore 9 bytes, and 8 must be refused below.
  EXPECT_EQ(bytes(body, body + 9), hex("01 00000000 c0a8010a"));
  servicesConfig back;
  EXPECT_FALSE(back.fromBytes(body, 8));
  ASSERT_TRUE(back.fromBytes(body, 9));
  EXPECT_EQ(back.httpd, s.httpd);

  // The network-up body: MAC, the DHCP image, the boot image.
  g_dhcp_rw = sampleRecord();
  g_boot_rw = bootWay();
  g_boot_rw.markAsUSB();
  const unsigned char mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  std::memcpy(g_hw_rw.mac, mac, 6);
  unsigned char up[NETWORK_UP_SIZE];
  buildNetworkUp(up);
  bytes expected = hex("00 11 22 aa bb cc");
  const bytes dhcp = sampleFields(184, 188, 192, 228, 232, 236);
  expected.insert(expected.end(), dhcp.begin(), dhcp.end());
  const bytes boot = hex("02000000 05000000 ffffffff 00000000 01 00 0000");
  expected.insert(expected.end(), boot.begin(), boot.end());
  EXPECT_EQ(bytes(up, up + NETWORK_UP_SIZE), expected);

  // The supervisor's side takes the three parts over.
  g_dhcp_rw = dhcpConfig();
  g_boot_rw = bootWay();
  std::memset(g_hw_rw.mac, 0, 6);
  // A body one byte short is refused, and the address checked next must still be zero.
  EXPECT_FALSE(readNetworkUp(up, NETWORK_UP_SIZE - 1));
  EXPECT_EQ(g_dhcp_rw.ip, 0u);
  ASSERT_TRUE(readNetworkUp(up, NETWORK_UP_SIZE));
  EXPECT_EQ(g_dhcp_rw.ip, addr("10.0.0.5"));
  EXPECT_STREQ(g_dhcp_rw.passwordHash, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(g_boot_rw.kind, 2u);
  EXPECT_EQ(g_boot_rw.device.index, -1);
  EXPECT_EQ(std::memcmp(g_hw_rw.mac, mac, 6), 0);
}

TEST(CatctlBodies, NetworkUpFrameOnTheChannel) {
  EXPECT_SANDBOXED([] {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, "/tmp/catctl");
    // The socket has to be bound and listening before catctlInit runs, since the client side
    // expects to find it there.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 2), 0);
    // The greeting takes 11 bytes (a four-byte length and "initrd" with its NUL), each message a
    // three-byte header, and only the first message has a body.
    constexpr size_t expectedSize = 11 + 3 + NETWORK_UP_SIZE + 3;
    bytes got;
    std::thread server([&] {
      const int c = accept(listener, nullptr, nullptr);
      unsigned char b[1024];
      // A stream socket keeps no message boundaries, so reads are gathered until the expected
      // total is reached or the peer closes.
      for (ssize_t n; got.size() < expectedSize && (n = read(c, b, sizeof b)) > 0;) got.insert(got.end(), b, b + n);
      close(c);
    });
    g_dhcp_rw = sampleRecord();
    g_boot_rw = bootWay();
    ASSERT_TRUE(catctlInit("initrd"));
    EXPECT_TRUE(catctlMessageMAC());
    EXPECT_TRUE(catctlMessage(CATCTL_RELOAD_GLOBAL, nullptr, 0));
    // Joined before the bytes are compared, because the thread writes to the same vector.
    server.join();
    close(listener);

    // The body is built by the same function the sender is expected to use, so this test pins the
    // framing; the body's own bytes are pinned in the test above.
    unsigned char up[NETWORK_UP_SIZE];
    buildNetworkUp(up);
    // After the greeting comes message type 06 and its length in little-endian order: 6 + 236 + 20
    // = 262 = 0x0106, hence 06 01. The reload message below has length 0.
    bytes expected = hex("07000000 69 6e 69 74 72 64 00  06 0601");
    expected.insert(expected.end(), up, up + NETWORK_UP_SIZE);
    const bytes reload = hex("07 0000");
    expected.insert(expected.end(), reload.begin(), reload.end());
    EXPECT_EQ(got, expected);
  });
}

// ---- applying the DHCP record ---------------------------------------------------------

namespace {

// In a sandbox with a network namespace of its own: a veth interface named
// eth0, and a file of the sandbox's bound over /etc/resolv.conf.
void makeEth0AndResolvConf(const std::string& initial) {
  // A veth end has a carrier only while its peer is up too, hence both are raised.
  ASSERT_EQ(shell("ip link set lo up && ip link add eth0 type veth peer name eth0p && ip link set eth0p up && ip link set eth0 up"), 0);
  ASSERT_TRUE(writeTextFile("/tmp/resolv.conf", initial));
  // A bind mount makes both paths the same file, so what is written to /etc/resolv.conf can be
  // read back under /tmp. The target must already exist.
  ASSERT_EQ(mount("/tmp/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
}

// Error output is captured along with the rest and the exit status is dropped, so a failed command
// shows only through its text. Each call overwrites the previous output.
std::string capture(const std::string& command) {
  shell(command + " > /tmp/out.txt 2>&1");
  return readTextFile("/tmp/out.txt");
}

}  // namespace

TEST(DhcpApply, ConfiguresEth0AndResolvConf) {
  // Needs a network namespace of its own, as apply changes eth0 and the default route of whichever
  // one it runs in.
  EXPECT_SANDBOXED(
      [] {
        makeEth0AndResolvConf("nameserver 9.9.9.9\n");
        dhcpConfig r = sampleRecord();
        r.router = addr("10.0.0.1");
        for (int i = 0; i < DHCP_MAX_DNS; ++i) r.dns[i] = htonl(0x0A000100u + i + 1);
        ASSERT_TRUE(r.apply());
        EXPECT_NE(capture("ip -4 addr show dev eth0").find("inet 10.0.0.5/24"), std::string::npos);
        EXPECT_NE(capture("ip link show dev eth0").find("mtu 1400"), std::string::npos);
        EXPECT_NE(capture("ip route").find("default via 10.0.0.1 dev eth0"), std::string::npos);
        std::string expected;
        for (int i = 1; i <= 10; ++i) expected += "nameserver 10.0.1." + std::to_string(i) + "\n";
        EXPECT_EQ(readTextFile("/tmp/resolv.conf"), expected + "domain lan\n");

        // A zero entry ends the list; no domain, no domain line.
        r.dns[2] = 0;
        r.domain[0] = 0;
        r.router = 0;
        r.mtu = 0;
        ASSERT_TRUE(r.apply());
        EXPECT_EQ(readTextFile("/tmp/resolv.conf"), "nameserver 10.0.1.1\nnameserver 10.0.1.2\n");
        EXPECT_NE(capture("ip link show dev eth0").find("mtu 1400"), std::string::npos) << "mtu 0 leaves it";
      },
      ownNetwork());
}

TEST(DhcpApply, WhatItLeavesAloneAndRefuses) {
  EXPECT_SANDBOXED(
      [] {
        makeEth0AndResolvConf("nameserver 9.9.9.9\n");
        // No name server and no domain: the file stays as it is.
        dhcpConfig r = sampleRecord();
        std::memset(r.dns, 0, sizeof r.dns);
        r.domain[0] = 0;
        // This call also sets up the interface and the default route, on which the last apply of
        // this test relies.
        ASSERT_TRUE(r.apply());
        EXPECT_EQ(readTextFile("/tmp/resolv.conf"), "nameserver 9.9.9.9\n");

        // No address or no netmask: refused before anything is touched.
        for (int which = 0; which < 2; ++which) {
          // A fresh capture for each round, so that each refusal must log exactly one error of its
          // own.
          LogCapture log;
          dhcpConfig bad = sampleRecord();
          bad.ip = which ? addr("10.0.0.77") : 0;
          bad.mask = which ? 0 : bad.mask;
          EXPECT_FALSE(bad.apply());
          EXPECT_EQ(log.errors(), 1);
        }
        EXPECT_EQ(capture("ip -4 addr show dev eth0").find("10.0.0.77"), std::string::npos);

        // A resolv.conf that cannot be written is a failure, not a success.
        ASSERT_EQ(mount(nullptr, "/etc/resolv.conf", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        LogCapture log;
        dhcpConfig noRoute = sampleRecord();
        noRoute.router = 0;  // the default route of the first apply is there already
        EXPECT_FALSE(noRoute.apply());
        EXPECT_EQ(log.count("Failed to write /etc/resolv.conf"), 1);

        // Address 0 clears the interface and leaves the netmask alone.
        ifconfig eth;
        EXPECT_TRUE(eth.ip(0, 0));
        // No "inet " entry may remain in the listing once the address is cleared.
        EXPECT_EQ(capture("ip -4 addr show dev eth0").find("inet "), std::string::npos);
      },
      ownNetwork());
}

TEST(DhcpApply, NoInterfaceFailsWithoutTheLaterSteps) {
  EXPECT_SANDBOXED(
      [] {
        // Only the loopback is raised and no eth0 is created, so the very first operation on the
        // interface has nothing to work on.
        ASSERT_EQ(shell("ip link set lo up"), 0);
        LogCapture log;
        ifconfig eth;
        EXPECT_FALSE(eth.up());
        EXPECT_FALSE(sampleRecord().apply());
        // A lower bound, because both failing calls above may report.
        EXPECT_GE(log.count("ifconfig"), 1);
      },
      ownNetwork());
}
