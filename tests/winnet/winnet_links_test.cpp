// The configurator's links to running terminals across a real network:
// discovery's probes and a terminal's answer, and Wake-on-LAN from every
// card of the server.  The terminal's side is a Linux peer speaking the
// supervisor's discovery record.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "netio.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

const unsigned char kTerminalMac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};

void putU32(std::string& out, unsigned v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The supervisor's discovery record of a terminal "t1" booted from the
// network whose DHCP server is 10.9.0.1.
std::string discoverRecord() {
  std::string r(1, 2);
  putU32(r, 6);
  r.append("5.0.7", 6);
  putU32(r, 3);
  r.append("t1", 3);
  r.append(reinterpret_cast<const char*>(kTerminalMac), 6);
  r.push_back(1);
  const in_addr server = inet("10.9.0.1", 0).sin_addr;
  r.append(reinterpret_cast<const char*>(&server), 4);
  return r;
}

// A UDP socket on the port that also tells each datagram's destination; a
// receive waits at most waitMs.
int udpWithDestinations(int port, int waitMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a = inet("0.0.0.0", port);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

struct datagram {
  std::string bytes, from, to;
};

// One datagram, or false when none came in the socket's wait.
bool receive(int fd, datagram& d) {
  char buffer[2048], control[256];
  sockaddr_in from{};
  iovec io{buffer, sizeof buffer};
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &m, 0);
  if (n < 0) return false;
  d.bytes.assign(buffer, static_cast<size_t>(n));
  d.from = inet_ntoa(from.sin_addr);
  d.to.clear();
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
      d.to = inet_ntoa(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr);
  return true;
}

// The datagrams that come to fd (each handed to each as it comes) until
// the test says the sender is done and a receive wait passes without one;
// ready is raised first, the socket being bound.
std::vector<datagram> receiveUntil(int fd, const winnet::flag& ready, const winnet::flag& done,
                                   const std::function<void(int, const datagram&)>& each = nullptr) {
  ready.raise();
  std::vector<datagram> got;
  for (datagram d;;) {
    // Done is looked at before the receive: what the sender sent before it
    // ended is in before a wait with nothing after done ends the loop.
    const bool end = done.raised();
    if (receive(fd, d)) {
      if (each) each(fd, d);
      got.push_back(d);
    } else if (end) {
      break;
    }
  }
  close(fd);
  return got;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

TEST(TerminalLinks, DiscoveryAndWakeOnLanAcrossTheNetwork) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(addServerAndTerminal(lab));
        // A second card of the server with a second network on the same
        // wire (the terminal holds an address in it too), and the default
        // route a send to 255.255.255.255 needs.
        ASSERT_EQ(shell("ip link add p9 netns sw type veth peer name eth1 netns srv && ip -n sw link set p9 master br0 up "
                        "&& ip -n srv link set eth1 up && ip -n srv addr add 10.9.1.1/24 dev eth1 "
                        "&& ip -n term addr add 10.9.1.2/24 dev eth0 && ip -n srv route add default dev eth0"),
                  0);
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);

        // Discovery: the terminal answers each probe with its record, until
        // the discovery has ended.
        winnet::flag listening, discovered;
        auto terminal = inHost("term", [listening, discovered] {
          std::vector<datagram> probes;
          for (const datagram& d : receiveUntil(udpWithDestinations(779, 200), listening, discovered,
                                                [](int fd, const datagram& d) {
                                                  if (d.bytes != std::string(1, 1)) return;
                                                  const std::string record = discoverRecord();
                                                  sockaddr_in to = inet(d.from.c_str(), 779);
                                                  sendto(fd, record.data(), record.size(), 0,
                                                         reinterpret_cast<sockaddr*>(&to), sizeof to);
                                                }))
            if (d.bytes == std::string(1, 1)) probes.push_back(d);
          return probes;
        });
        ASSERT_TRUE(listening.wait());
        mkdir("/tmp/data", 0755);
        wineHost::result r = wine.run({"vkc/nethost.exe", "discover", "4", "Z:\\tmp\\data"});
        discovered.raise();
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string out = lower(r.output);
        EXPECT_NE(out.find("seen 02:00:00:aa:bb:cc"), std::string::npos) << r.output;
        EXPECT_NE(out.find("ip=10.9.0.2 host=t1 version=5.0.7"), std::string::npos) << r.output;
        // The probes: to everyone, and to each card's own network.
        std::set<std::string> destinations;
        for (const datagram& p : terminal.get()) destinations.insert(p.to);
        EXPECT_TRUE(destinations.count("255.255.255.255")) << r.output;
        EXPECT_TRUE(destinations.count("10.9.0.255")) << r.output;
        EXPECT_TRUE(destinations.count("10.9.1.255")) << r.output;

        // Wake-on-LAN: one magic packet from each card.
        winnet::flag waiting, woken;
        auto sleeper = inHost("term", [waiting, woken] {
          return receiveUntil(udpWithDestinations(9, 200), waiting, woken);
        });
        ASSERT_TRUE(waiting.wait());
        // The port typed is stored in the terminal's folder, under the data root.
        r = wine.run({"vkc/nethost.exe", "wol", "02:00:00:aa:bb:cc", "9", "Z:\\tmp\\data"});
        woken.raise();
        EXPECT_NE(r.output.find("sent 2"), std::string::npos) << r.output;
        std::string magic(6, '\xff');
        for (int i = 0; i < 16; ++i) magic.append(reinterpret_cast<const char*>(kTerminalMac), 6);
        std::set<std::string> senders;
        for (const datagram& p : sleeper.get()) {
          EXPECT_EQ(p.bytes, magic);
          EXPECT_EQ(p.to, "255.255.255.255");
          senders.insert(p.from);
        }
        EXPECT_EQ(senders, (std::set<std::string>{"10.9.0.1", "10.9.1.1"}));
        // UTF-16 with its byte order mark
        EXPECT_EQ(winnet::readFile("/tmp/data/Terminals/02.00.00.AA.BB.CC/WOLport"), std::string("\xFF\xFE" "9\0", 4))
            << r.output;
      },
      winNetwork());
}
