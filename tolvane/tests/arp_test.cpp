// The address-conflict watch on a real packet socket: ARP frames sent raw
// into one end of a veth pair in a namespace of the test's own arrive at the
// other, where the terminal's address is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "arp.h"
#include "dhcpConfig.h"
#include "hardware.h"
#include "log_capture.h"
#include "sandbox.h"

namespace {

const unsigned char kOwnMac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
const unsigned char kOtherMac[6] = {0x02, 0x00, 0x00, 0x11, 0x22, 0x33};
const unsigned char kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const unsigned char kZeros[6] = {};
const unsigned char kStaleMac[6] = {0x02, 0x00, 0x00, 0x99, 0x99, 0x99};

// One ARP packet for Ethernet and IPv4.
std::string arpPacket(int operation, const unsigned char* senderMac, const char* senderIp, const unsigned char* targetMac,
                      const char* targetIp, unsigned short hardware = 1) {
  std::string p;
  auto u16 = [&](unsigned v) {
    p.push_back(static_cast<char>(v >> 8));
    p.push_back(static_cast<char>(v));
  };
  auto ip = [&](const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    p.append(reinterpret_cast<const char*>(&a), 4);
  };
  u16(hardware);
  u16(0x0800);
  p.push_back(6);
  p.push_back(4);
  u16(static_cast<unsigned>(operation));
  p.append(reinterpret_cast<const char*>(senderMac), 6);
  ip(senderIp);
  p.append(reinterpret_cast<const char*>(targetMac), 6);
  ip(targetIp);
  return p;
}

// Sends packet as an ARP frame out of the peer end; the watch then reads
// every copy it sees (the way out of p0 and the way into eth0).
void sendFrame(const std::string& packet) {
  const int s = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ARP));
  ASSERT_GE(s, 0);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = static_cast<int>(if_nametoindex("p0"));
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xff, 6);
  ASSERT_EQ(sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(packet.size()));
  close(s);
}

// Serves the watch until it has been quiet for 200 ms.
void drain() {
  for (;;) {
    pollfd f{g_arpFD, POLLIN, 0};
    if (poll(&f, 1, 200) <= 0) return;
    processARP(g_arpFD);
  }
}

void terminalNetwork() {
  // eth0 carries the terminal's own MAC: the kernel's answers to the requests sent
  // are the terminal's, no conflict.
  ASSERT_EQ(shell("ip link add eth0 type veth peer name p0 && ip link set eth0 address 02:00:00:aa:bb:cc && "
                  "ip link set eth0 up && ip link set p0 up && "
                  "ip addr add 10.9.0.2/24 dev eth0"),
            0);
  inet_pton(AF_INET, "10.9.0.2", &g_dhcp_rw.ip);
  std::memcpy(g_hw_rw.mac, kOwnMac, 6);
  g_arpFD = initARPMain();
  ASSERT_GE(g_arpFD, 0);
}

}  // namespace

TEST(ArpWatch, OnlyAnotherSenderOfTheTerminalsAddressIsAConflict) {
  const struct {
    const char* what;
    std::string packet;
    bool conflict;
  } cases[] = {
      {"a reply from another MAC with our address", arpPacket(2, kOtherMac, "10.9.0.2", kOwnMac, "10.9.0.2"), true},
      {"a gratuitous request from another MAC", arpPacket(1, kOtherMac, "10.9.0.2", kZeros, "10.9.0.2"), true},
      {"our own MAC", arpPacket(2, kOwnMac, "10.9.0.2", kOtherMac, "10.9.0.9"), false},
      {"a zero sender MAC (a probe)", arpPacket(1, kZeros, "10.9.0.2", kZeros, "10.9.0.2"), false},
      {"another address", arpPacket(2, kOtherMac, "10.9.0.7", kOwnMac, "10.9.0.2"), false},
      {"a request for our address with a broadcast target MAC", arpPacket(1, kOtherMac, "10.9.0.9", kBroadcast, "10.9.0.2"),
       false},
      {"a request naming a stale MAC for our address", arpPacket(1, kOtherMac, "10.9.0.9", kStaleMac, "10.9.0.2"),
       false},
      {"not Ethernet", arpPacket(2, kOtherMac, "10.9.0.2", kOwnMac, "10.9.0.2", 6), false},
      {"cut short", arpPacket(2, kOtherMac, "10.9.0.2", kOwnMac, "10.9.0.2").substr(0, 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED(
        [&] {
          terminalNetwork();
          LogCapture log;
          sendFrame(c.packet);
          drain();
          if (c.conflict) {
            EXPECT_EQ(log.count("FATAL ERROR."), 1);
            EXPECT_EQ(log.count("Someone in the network with MAC 02:00:00:11:22:33"), 1);
            EXPECT_EQ(log.count("use same IP 10.9.0.2 as this terminal."), 1);
            EXPECT_EQ(readTextFile(IP_REUSED_PATH), std::string(reinterpret_cast<const char*>(kOtherMac), 6));
          } else {
            EXPECT_EQ(log.count("FATAL ERROR."), 0);
            EXPECT_NE(access(IP_REUSED_PATH, F_OK), 0);
          }
        },
        ownNetwork());
  }
}

TEST(ArpWatch, ReportsOnceUntilTheMarkGoes) {
  EXPECT_SANDBOXED(
      [] {
        terminalNetwork();
        LogCapture log;
        for (int i = 0; i < 3; ++i) sendFrame(arpPacket(2, kOtherMac, "10.9.0.2", kOwnMac, "10.9.0.2"));
        drain();
        EXPECT_EQ(log.count("FATAL ERROR."), 1);
        ASSERT_EQ(unlink(IP_REUSED_PATH), 0);
        sendFrame(arpPacket(2, kOtherMac, "10.9.0.2", kOwnMac, "10.9.0.2"));
        drain();
        EXPECT_EQ(log.count("FATAL ERROR."), 2);
        // A link planted under the name is not followed.
        ASSERT_EQ(unlink(IP_REUSED_PATH), 0);
        ASSERT_EQ(symlink("/tmp/target", IP_REUSED_PATH), 0);
        sendFrame(arpPacket(2, kOtherMac, "10.9.0.2", kOwnMac, "10.9.0.2"));
        drain();
        EXPECT_NE(access("/tmp/target", F_OK), 0);
      },
      ownNetwork());
}
