// The supervisor's listeners after a restart or a held port, and the log of
// discovery answers under a stream of probes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "log_capture.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tolvane-vkc.h"
#include "tolvane.h"

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// Whether a TCP socket of local port is in TIME_WAIT (/proc/net/tcp, state 06).
bool inTimeWait(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  while (std::getline(tcp, line))
    if (line.find(local) == 14 && line.find(" 06 ") != std::string::npos) return true;
  return false;
}

// One pass of the loop over the log link, as the supervisor's.
void serveLink(int ms) {
  fd_set r, w;
  FD_ZERO(&r);
  FD_ZERO(&w);
  int highest = -1;
  vkc_markUsedFD(r, highest);
  vkc_markWriteFD(w, highest);
  timeval t = {0, ms * 1000};
  if (select(highest + 1, &r, &w, nullptr, &t) > 0) {
    vkc_checkWriteFD(w);
    vkc_checkUsedFD(r);
  }
}

std::string joined(const LogCapture& log) {
  std::string out;
  for (const std::string& line : log.lines()) out += line + "\n";
  return out;
}

}  // namespace

TEST(SupervisorListeners, TheLogLinkListensAgainAfterARestartWithTheOldLinkInTimeWait) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        ASSERT_EQ(shell("ip link set lo up"), 0);
        // The first supervisor takes a configurator's link, then ends with
        // it up: its side closes first, so its port 779 stays in TIME_WAIT.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t first = fork();
        if (first == 0) {
          close(ready[0]);
          vkc_init();
          (void)!write(ready[1], "x", 1);
          for (int i = 0; i < 200 && vkc_listenerMissing() == false; ++i) serveLink(10);
          _exit(0);
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        const int link = connectTo(779);
        ASSERT_GE(link, 0);
        int status = 0;
        ASSERT_EQ(waitpid(first, &status, 0), first);
        char buffer[4096];
        while (read(link, buffer, sizeof buffer) > 0) {
        }
        close(link);
        ASSERT_TRUE(vktest::waitUntil([] { return inTimeWait(779); }, 5000)) << "the fixture needs the old link";

        LogCapture log;
        vkc_init();
        EXPECT_FALSE(vkc_listenerMissing());
        EXPECT_EQ(log.count("VKC listener active."), 1) << joined(log);
        const int again = connectTo(779);
        EXPECT_GE(again, 0);
        if (again >= 0) close(again);
      },
      ownNetwork());
}

TEST(SupervisorListeners, AHeldPortIsLoggedOnceWithItsReasonAndTakenWhenFree) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        ASSERT_EQ(shell("ip link set lo up"), 0);
        const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in any = [] {
          sockaddr_in a = loopback(779);
          a.sin_addr.s_addr = htonl(INADDR_ANY);
          return a;
        }();
        ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(listen(holder, 1), 0);
        LogCapture log;
        vkc_init();
        vkc_init();  // the main loop's next try: the same failure, not logged again
        EXPECT_TRUE(vkc_listenerMissing());
        EXPECT_EQ(log.count("VKC listener failed (errno 98) on port 779: Address already in use; trying again."), 1)
            << joined(log);
        close(holder);
        vkc_init();
        EXPECT_FALSE(vkc_listenerMissing());
        EXPECT_EQ(log.count("VKC listener active."), 1) << joined(log);
      },
      ownNetwork());
}

TEST(SupervisorDiscovery, AStreamOfProbesIsLoggedOncePerSenderAndSummedUp) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        ASSERT_EQ(shell("ip link set lo up"), 0);
        g_vkcuAnswerLogMs = vktest::guardMs(2000);
        LogCapture log;
        // One sender probing on and on: one line.
        for (int i = 0; i < 100; ++i) vkcu_activate(inet_addr("127.0.0.2"));
        EXPECT_EQ(log.count("Send VKCU discover to 127.0.0.2."), 1) << joined(log);
        // Many senders: no more than the cap in all.
        char address[32];
        for (int i = 0; i < 100; ++i) {
          std::snprintf(address, sizeof address, "127.0.1.%d", i + 1);
          vkcu_activate(inet_addr(address));
        }
        EXPECT_EQ(log.count("Send VKCU discover to "), kVkcuAnswerLines) << joined(log);
        EXPECT_EQ(log.count("more answers"), 0) << "summed up only when the time is over";
        // Once it is over, the next probe sums up the rest, and the first
        // sender is logged again.
        const long long over = vktest::steadyMs() + g_vkcuAnswerLogMs;
        ASSERT_TRUE(vktest::waitUntil([&] { return vktest::steadyMs() > over; }, 3 * g_vkcuAnswerLogMs));
        vkcu_activate(inet_addr("127.0.0.2"));
        EXPECT_EQ(log.count("VKCU discover: 168 more answers in the last minute were not logged."), 1) << joined(log);
        EXPECT_EQ(log.count("Send VKCU discover to 127.0.0.2."), 2) << joined(log);
      },
      ownNetwork());
}
