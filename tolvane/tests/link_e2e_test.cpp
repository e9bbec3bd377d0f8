// The supervisor and the configurator end to end: the real program as process
// 1 of a terminal namespace (10.9.0.2 on eth0), the configurator's side played
// by this test from a server namespace (10.9.0.1) on the same switch.  The
// terminal's records reach the supervisor as the boot shell hands them over,
// in a catctl network-up frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bootWay.h"
#include "catctl.h"
#include "catctlRecords.h"
#include "dhcpConfig.h"
#include "termlib/tests/dhcp_support.h"
#include "hardware.h"
#include "netlab.h"
#include "sandbox.h"
#include "supervisor_lab.h"
#include "terminal_root.h"
#include "termlib_support.h"
#include "test_time.h"

namespace {

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What both the discover record and the hello carry for a network boot of t1
// (version, host, MAC, tag 1 and the DHCP server), written out by hand.
std::string networkIdentity() {
  std::string s;
  putU32(s, 6);
  s.append("5.0.7\0", 6);
  putU32(s, 3);
  s.append("t1\0", 3);
  s.append(reinterpret_cast<const char*>(kLabMac), 6);
  s.append("\x01\x0a\x09\x00\x01", 5);
  return s;
}

// ---- the configurator's side ---------------------------------------------------------

int boundUdp(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = inet(address, port);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One datagram within the guard ms, scaled ("" when none came), with its
// sender.
std::string datagram(int fd, long long ms, std::string* from = nullptr) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(vktest::guardMs(ms))) <= 0) return "";
  char buffer[2048];
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &len);
  if (n < 0) return "";
  if (from) *from = inet_ntoa(a.sin_addr) + std::string(":") + std::to_string(ntohs(a.sin_port));
  return std::string(buffer, static_cast<size_t>(n));
}

int connectLink(int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  const sockaddr_in a = inet("10.9.0.2", 779);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The hello's body (after its length); "" when it did not come.
std::string readHello(int fd) {
  const int guard = static_cast<int>(vktest::guardMs(10000));
  std::string length, body;
  if (!readExact(fd, length, 4, guard)) return "";
  const unsigned n = getU32(length, 0);
  if (n > 4096 || !readExact(fd, body, n, guard)) return "";
  return body;
}

// One log record's text within the guard ms (scaled); false when none came
// whole or its type is not 1.
bool readRecord(int fd, std::string& text, long long ms = 10000) {
  const int guard = static_cast<int>(vktest::guardMs(ms));
  std::string head;
  if (!readExact(fd, head, 5, guard) || head[0] != 1) return false;
  return readExact(fd, text, getU32(head, 1), guard);
}

// Reads live records until one is text; the ones before it go to *before.
bool readUntilRecord(int fd, const std::string& text, std::vector<std::string>* before = nullptr) {
  for (std::string r; readRecord(fd, r);) {
    if (r == text) return true;
    if (before) before->push_back(r);
  }
  return false;
}

// ---- a DHCP server that answers renewals --------------------------------------

struct renewal {
  int type = 0;
  unsigned serverId = 0, ciaddr = 0;
  long long atMs = 0;
};

// Listens on 10.9.0.1:67 (made in the server's namespace) and acknowledges
// every REQUEST with a lease of leaseSeconds.
class renewalServer {
 public:
  renewalServer(int fd, unsigned leaseSeconds) : fd(fd), worker([this, leaseSeconds] { serve(leaseSeconds); }) {}
  ~renewalServer() {
    stopping = true;
    worker.join();
    close(fd);
  }
  std::vector<renewal> seen() {
    std::lock_guard<std::mutex> lock(m);
    return requests;
  }

 private:
  void serve(unsigned leaseSeconds) {
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t b[1024];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 240 || b[0] != 1) continue;
      renewal r;
      r.atMs = nowMs();
      std::memcpy(&r.ciaddr, b + 12, 4);
      for (ssize_t i = 240; i + 1 < n && b[i] != 255;) {
        if (b[i] == 0) {
          ++i;
          continue;
        }
        if (b[i] == 53 && b[i + 1] == 1) r.type = b[i + 2];
        if (b[i] == 54 && b[i + 1] == 4) std::memcpy(&r.serverId, b + i + 2, 4);
        i += 2 + b[i + 1];
      }
      unsigned xid = 0;
      std::memcpy(&xid, b + 4, 4);
      {
        std::lock_guard<std::mutex> lock(m);
        requests.push_back(r);
      }
      const bytes d = buildReply({.xid = xid,
                                  .type = 5,
                                  .yiaddr = "10.9.0.2",
                                  .options = {{54, addressValue("10.9.0.1")}, {51, u32Value(leaseSeconds)}}});
      sendto(fd, d.data() + 28, d.size() - 28, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd;
  std::atomic<bool> stopping{false};
  std::mutex m;
  std::vector<renewal> requests;
  std::thread worker;
};

// ---- the cases -----------------------------------------------------------------------

TEST(LinkE2E, NetworkUpAnnouncesTheTerminalAnswersProbesAndKeepsAShortLease) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int discovery = lab.inServer([] { return boundUdp("0.0.0.0", 779); });
        const int dhcp = lab.inServer([] { return boundUdp("10.9.0.1", 67); });
        ASSERT_GE(discovery, 0);
        ASSERT_GE(dhcp, 0);
        renewalServer server(dhcp, 60);
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0) << "the supervisor listens";

        const long long up = nowMs();
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(true)));
        const std::string discover = std::string(1, '\2') + networkIdentity();
        ASSERT_EQ(discover.size(), 29u);
        std::string from;
        EXPECT_EQ(datagram(discovery, 10000, &from), discover) << "the broadcast discover record";
        EXPECT_EQ(from.substr(0, from.find(':')), "10.9.0.2");

        // A configurator's probe, from its port 779, is answered there.
        const sockaddr_in terminal = inet("10.9.0.2", 779);
        ASSERT_EQ(sendto(discovery, "\1", 1, 0, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal), 1);
        EXPECT_EQ(datagram(discovery, 10000), discover) << "the answer to the probe";
        // Anything but the one-byte probe goes unanswered: the supervisor
        // takes one datagram a pass, in their order, so once another host's
        // probe sent after them is answered, they have had their turn.
        ASSERT_EQ(sendto(discovery, "\2", 1, 0, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal), 1);
        ASSERT_EQ(sendto(discovery, "\1\1", 2, 0, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal), 2);
        const int other = lab.inOther([] { return boundUdp("0.0.0.0", 779); });
        ASSERT_GE(other, 0);
        ASSERT_EQ(sendto(other, "\1", 1, 0, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal), 1);
        EXPECT_EQ(datagram(other, 10000), discover) << "the other host's probe is answered";
        EXPECT_EQ(datagram(discovery, 0), "");
        EXPECT_EQ(occurrences(spool(), "Send VKCU discover to 10.9.0.1."), 1) << spool();
        close(other);

        // The lease: renewed at once (to learn its length), then at half of it.
        ASSERT_TRUE(waitUntil([&] { return server.seen().size() >= 1; }, 10000)) << "no renewal after network-up";
        const renewal first = server.seen()[0];
        EXPECT_EQ(first.type, 3) << "a REQUEST";
        EXPECT_EQ(first.serverId, inet_addr("10.9.0.1"));
        EXPECT_EQ(first.ciaddr, inet_addr("10.9.0.2"));
        // At once, not after the first hour a lease of unknown length waits.
        EXPECT_LT(first.atMs - up, vktest::guardMs(10000));
        ASSERT_TRUE(waitUntil([] { return spool().find("dhcp: lease renewed by 10.9.0.1.") != std::string::npos; }, 10000))
            << spool();
        // Half the lease of 60 s, counted in whole seconds.
        constexpr long long kHalfLeaseMs = 30000;
        ASSERT_TRUE(waitUntil([&] { return server.seen().size() >= 2; }, 5 * kHalfLeaseMs)) << "no renewal at half the lease";
        const std::vector<renewal> seen = server.seen();
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].type, 3);
        EXPECT_GE(seen[1].atMs - first.atMs, kHalfLeaseMs - 2000);
        EXPECT_LE(seen[1].atMs - first.atMs, vktest::upperMs(kHalfLeaseMs));
        close(catctl);
        close(discovery);
      },
      ownNetwork());
}

TEST(LinkE2E, LogLinkGreetsIsTakenOverAndCarriesCommands) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0) << "the supervisor listens";
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false) + logFrame("hello")));
        ASSERT_TRUE(waitUntil([] { return spool().find("[initrd] hello\n") != std::string::npos; }, 10000));

        const int first = lab.inServer([] { return connectLink(); });
        ASSERT_GE(first, 0);
        const std::string hello = readHello(first);
        EXPECT_EQ(hello.size(), 28u);
        EXPECT_EQ(hello, networkIdentity());
        std::string spooled;
        ASSERT_TRUE(readRecord(first, spooled)) << "the spool record";
        EXPECT_NE(spooled.find("Velkor 5.0.7 supervisor.\n"), std::string::npos) << spooled;
        EXPECT_NE(spooled.find("[initrd] hello\n"), std::string::npos) << spooled;
        ASSERT_TRUE(waitUntil([] { return access("/tmp/all.log", F_OK) != 0; }, 10000)) << "the sent spool is removed";

        ASSERT_TRUE(sendAll(catctl, logFrame("after")));
        std::vector<std::string> before;
        EXPECT_TRUE(readUntilRecord(first, "[initrd] after", &before)) << "a live record";
        EXPECT_EQ(before, std::vector<std::string>{"Connection from vkc.exe at 10.9.0.1."});

        // Commands need the managing configurator: with the filter off, none runs.
        ASSERT_EQ(send(first, "\3", 1, MSG_NOSIGNAL), 1);
        ASSERT_TRUE(sendAll(catctl, logFrame("filter off")));
        EXPECT_TRUE(readUntilRecord(first, "[initrd] filter off"));
        EXPECT_NE(access("/tmp/rshd_update", F_OK), 0) << "an update command ran with the filter off";
        ASSERT_TRUE(sendAll(catctl, servicesFrame(SERVICE_ANY) + logFrame("managed any")));
        EXPECT_TRUE(readUntilRecord(first, "[initrd] managed any"));

        // A second configurator takes the link over.
        const int second = lab.inServer([] { return connectLink(); });
        ASSERT_GE(second, 0);
        EXPECT_EQ(readHello(second), networkIdentity());
        EXPECT_TRUE(endOfStream(first, 10000)) << "the first configurator's link ends";
        EXPECT_TRUE(readUntilRecord(second, "Connection from vkc.exe at 10.9.0.1."));

        ASSERT_EQ(send(second, "\3", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(readUntilRecord(second, "VKC_W2L_UPDATE"));
        EXPECT_TRUE(waitUntil([] { return readTextFile("/tmp/rshd_update") == "update"; }, 10000));

        ASSERT_EQ(send(second, "\2", 1, MSG_NOSIGNAL), 1);
        EXPECT_EQ(lab.endOf(20000), SIGINT) << "powered off";
        EXPECT_TRUE(readUntilRecord(second, "VKC_W2L_SHUTDOWN"));
        EXPECT_TRUE(endOfStream(second, 10000));
        close(first);
        close(second);
        close(catctl);
      },
      ownNetwork());
}

TEST(LinkE2E, ConfiguratorThatStopsReadingStallsNothingAndLosesNoLine) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("load");
        ASSERT_GE(catctl, 0) << "the supervisor listens";
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false)));
        const int discovery = lab.inServer([] { return boundUdp("0.0.0.0", 779); });
        ASSERT_GE(discovery, 0);
        const int peer = lab.inServer([] { return connectLink(16384); });
        ASSERT_GE(peer, 0);
        ASSERT_EQ(readHello(peer), networkIdentity());
        std::string r;
        ASSERT_TRUE(readRecord(peer, r)) << "the spool record";
        ASSERT_TRUE(readUntilRecord(peer, "Connection from vkc.exe at 10.9.0.1."));

        // From here the peer reads nothing while about 3 MB of lines are logged.
        constexpr int kLines = 20000;
        const std::string pad(130, 'x');
        std::atomic<int> sent{0};
        std::thread loader([&] {
          char line[32];
          for (int i = 0; i < kLines; ++i) {
            std::snprintf(line, sizeof line, "line %05d ", i);
            if (!sendAll(catctl, logFrame(line + pad))) return;
            sent = i + 1;
          }
        });
        const sockaddr_in terminal = inet("10.9.0.2", 779);
        auto probe = [&] {
          datagram(discovery, 0);
          const long long start = nowMs();
          sendto(discovery, "\1", 1, 0, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal);
          return datagram(discovery, 10000).empty() ? -1 : nowMs() - start;
        };
        ASSERT_TRUE(waitUntil([&] { return sent >= kLines / 2; }, 150000));
        const long long midway = probe();
        loader.join();
        ASSERT_EQ(sent, kLines);
        const long long after = probe();
        EXPECT_GE(midway, 0) << "probe not answered while lines were logged";
        EXPECT_GE(after, 0) << "probe not answered after the lines";
        std::printf("probes answered in %lld ms while lines were logged, %lld ms after\n", midway, after);

        char last[32];
        std::snprintf(last, sizeof last, "[load] line %05d ", kLines - 1);
        EXPECT_TRUE(waitUntil([&] { return spool().find(last) != std::string::npos; }, 60000))
            << "the last lines are spooled once the peer is dropped";
        EXPECT_NE(spool().find("vkc.exe does not read the log, close connection."), std::string::npos);

        // Every line reached either the peer (before the link was dropped) or
        // the spool, exactly once.
        std::vector<int> seen;
        auto take = [&](const std::string& text) {
          int index = -1;
          if (std::sscanf(text.c_str(), "[load] line %d ", &index) == 1 && text.size() == 18 + pad.size() &&
              text.compare(18, pad.size(), pad) == 0)
            seen.push_back(index);
        };
        for (std::string text; readRecord(peer, text);) take(text);
        const size_t live = seen.size();
        const std::string all = spool();
        for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
          take(all.substr(at, end - at));
        EXPECT_GT(live, 0u);
        EXPECT_LT(live, static_cast<size_t>(kLines)) << "the link was never dropped";
        EXPECT_EQ(seen.size(), static_cast<size_t>(kLines));
        EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), static_cast<size_t>(kLines)) << "none twice";
        close(peer);
        close(discovery);
        close(catctl);
      },
      ownNetwork());
}

}  // namespace
