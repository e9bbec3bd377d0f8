// The configurator's service-log listener on a server in a network: the
// server's services (loopback, and the server's own address) are heard, a
// host elsewhere on the network is not.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netio.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

std::string record(unsigned source, const std::string& text) {
  const size_t length = text.size() + 4;
  std::string r{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8), static_cast<char>(source & 0xFF),
                static_cast<char>(source >> 8)};
  return r + text;
}

// Connects from `from` (bound first when given) to the listener and sends
// one record; then waits for the server to close: true when it did within ms
// (scaled; the record was refused), false when the connection stayed open.
// Nothing tells that a connection stays open for good: the caller's ms is
// how long it is watched.
bool sendAndWatch(const char* from, const std::string& bytes, int ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in a = inet(from, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool closed = false;
  if (connectWithin(fd, from && std::string(from) == "127.0.0.1" ? "127.0.0.1" : "10.9.0.1", 779,
                    winnet::guard(20000))) {
    sendAll(fd, bytes);
    std::string rest;
    closed = readToEnd(fd, rest, winnet::guard(ms));
  }
  close(fd);
  return closed;
}

}  // namespace

TEST(ServiceLogListener, HearsTheServerItselfAndNoOtherHost) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(addServerAndTerminal(lab));
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        wineHost::running listener = wine.start({"vkc/nethost.exe", "listen", "60"});
        ASSERT_TRUE(wine.waitFor(listener, "listening", 60000)) << wineHost::output(listener);

        // A service on the server, over loopback and over the server's own
        // address: both lines arrive, the connections stay open.
        EXPECT_FALSE(inHost("srv", [] { return sendAndWatch("127.0.0.1", record(2, "tftp: started"), 500); }).get());
        EXPECT_FALSE(inHost("srv", [] { return sendAndWatch("10.9.0.1", record(3, "dhcp: started"), 500); }).get());
        EXPECT_TRUE(wine.waitFor(listener, "source 2 peer 127.0.0.1 length 13 text tftp: started", 20000))
            << wineHost::output(listener);
        EXPECT_TRUE(wine.waitFor(listener, "source 3 peer 10.9.0.1 length 13 text dhcp: started", 20000))
            << wineHost::output(listener);

        // Another host of the network is closed at once and its record,
        // which would name a terminal, never reaches the window.
        EXPECT_TRUE(inHost("term", [&] {
                      return sendAndWatch(nullptr, record(50, std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6)), 20000);
                    }).get());
        EXPECT_TRUE(inHost("term", [] { return sendAndWatch(nullptr, record(2, "forged"), 20000); }).get());
        // A later line of the server's own: once it is out, so is whatever
        // the listener printed before.
        EXPECT_FALSE(inHost("srv", [] { return sendAndWatch("127.0.0.1", record(2, "tftp: later"), 500); }).get());
        EXPECT_TRUE(wine.waitFor(listener, "source 2 peer 127.0.0.1 length 11 text tftp: later", 20000))
            << wineHost::output(listener);
        wine.stop(listener);
        const std::string out = wineHost::output(listener);
        EXPECT_EQ(out.find("seen"), std::string::npos) << out;
        EXPECT_EQ(out.find("forged"), std::string::npos) << out;
        EXPECT_EQ(out.find("10.9.0.2"), std::string::npos) << out;
      },
      winNetwork());
}
