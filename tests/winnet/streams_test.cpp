// The Windows socket streams against Linux peers across a real network: the
// Windows side runs under Wine in a server namespace, the peers in a
// terminal namespace on the same switch.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netio.h"
#include "sandbox.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

int listenOn(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = inet("0.0.0.0", port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(WindowsStreams, CrossARealNetworkToLinuxPeers) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(addServerAndTerminal(lab));
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);

        // The configurator connects to a terminal's service, sends and reads
        // one reply.
        winnet::flag listening;
        auto terminal = inHost("term", [listening] {
          const int listener = listenOn(514);
          listening.raise();
          const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          std::string got;
          const bool read = readExact(c, got, 5, winnet::guard(20000));
          sendAll(c, "HI");
          close(c);
          close(listener);
          return read ? got : std::string("nothing");
        });
        ASSERT_TRUE(listening.wait());
        wineHost::result r = wine.run({"vkc/nethost.exe", "stream-connect", "10.9.0.2", "514", "hello"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("connect ok"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("reply HI"), std::string::npos) << r.output;
        EXPECT_EQ(terminal.get(), "hello");

        // A terminal connects to the configurator's listener: the peer's
        // address is the terminal's, keep-alive takes, data goes both ways.
        wineHost::running server = wine.start({"vkc/nethost.exe", "stream-serve", "779"});
        ASSERT_TRUE(wine.waitFor(server, "listening", 60000)) << wineHost::output(server);
        auto client = inHost("term", [] {
          const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          std::string reply;
          if (connectWithin(fd, "10.9.0.1", 779, winnet::guard(20000)) && sendAll(fd, "abcde"))
            readExact(fd, reply, 5, winnet::guard(20000));
          close(fd);
          return reply;
        });
        EXPECT_EQ(client.get(), "ABCDE");
        EXPECT_EQ(wine.stop(server, 20000), 0);
        EXPECT_NE(wineHost::output(server).find("peer 10.9.0.2"), std::string::npos) << wineHost::output(server);
        EXPECT_NE(wineHost::output(server).find("keep-alive on"), std::string::npos);

        // A closed port is refused, and an address nobody holds fails by the
        // connect's own time limit of 300 ms, neither left to the system's
        // connect time-out of many seconds.
        const int connectLimitMs = 300;
        r = wine.run({"vkc/nethost.exe", "stream-connect", "10.9.0.2", "515", "x"});
        int ms = -1;
        ASSERT_EQ(std::sscanf(r.output.c_str(), "connect failed after %d ms", &ms), 1) << r.output;
        EXPECT_LE(ms, vktest::upperMs(connectLimitMs));
        r = wine.run({"vkc/nethost.exe", "stream-connect", "10.9.0.3", "514", "x"});
        ASSERT_EQ(std::sscanf(r.output.c_str(), "connect failed after %d ms", &ms), 1) << r.output;
        EXPECT_GE(ms, connectLimitMs - 20);
        EXPECT_LE(ms, vktest::upperMs(connectLimitMs));

        // The directed broadcast reaches a peer of the subnet.
        winnet::flag bound;
        auto heard = inHost("term", [bound] {
          const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          sockaddr_in a = inet("0.0.0.0", 7779);
          bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
          bound.raise();
          timeval wait = winnet::guardTimeval(60000);
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
          unsigned char byte[4];
          sockaddr_in from{};
          socklen_t size = sizeof from;
          const ssize_t n = recvfrom(fd, byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&from), &size);
          close(fd);
          return n == 1 && from.sin_addr.s_addr == inet("10.9.0.1", 0).sin_addr.s_addr ? int(byte[0]) : -1;
        });
        ASSERT_TRUE(bound.wait());
        r = wine.run({"vkc/nethost.exe", "udp-broadcast", "10.9.0.1", "255.255.255.0", "7779", "42"});
        EXPECT_NE(r.output.find("broadcast sent to 10.9.0.255"), std::string::npos) << r.output;
        EXPECT_EQ(heard.get(), 42);
      },
      winNetwork());
}
