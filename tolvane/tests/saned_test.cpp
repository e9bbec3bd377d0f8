// Scanner sharing: connections on TCP 6566 of a namespace of the test's own
// handed to a stand-in of the scanner daemon, which answers on its standard
// output and stays while its client is connected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sandbox.h"
#include "saned.h"
#include "test_time.h"

namespace {

// A daemon of the test's own at the daemon's path: it answers the first
// line and then holds its connection until the client goes.
void standInDaemon() {
  ASSERT_EQ(shell("ip link set lo up"), 0);
  ASSERT_EQ(mount("tmpfs", "/usr/local/sbin", "tmpfs", 0, "size=1m"), 0);
  ASSERT_TRUE(writeTextFile(SANED_PATH, "#!/bin/sh\nread line\necho \"scanner:$line\"\ncat > /dev/null\n"));
  ASSERT_EQ(chmod(SANED_PATH, 0755), 0);
  signal(SIGCHLD, SIG_IGN);  // as in the supervisor: finished daemons are reaped by the system
}

int connectScanner() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(SANED_PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Serves the listener until it has been quiet for 200 ms.
void serve() {
  for (;;) {
    pollfd f{g_sanedFD, POLLIN, 0};
    if (poll(&f, 1, 200) <= 0) return;
    processSaned(g_sanedFD);
  }
}

// What the peer sent up to its first line end or its end; what came before
// the guard ran out (scaled) otherwise.
std::string answer(int fd) {
  std::string text;
  for (;;) {
    pollfd f{fd, POLLIN, 0};
    if (poll(&f, 1, static_cast<int>(vktest::guardMs(10000))) <= 0) return text;
    char b[256];
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) return text.empty() ? "<eof>" : text;
    text.append(b, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) return text;
  }
}

}  // namespace

TEST(ScannerSharing, EachConnectionGetsADaemonOfItsOwnUpToEight) {
  EXPECT_SANDBOXED(
      [] {
        standInDaemon();
        LogCapture log;
        ASSERT_GE(saned_init(), 0);
        EXPECT_EQ(log.count("Saned listener active."), 1);
        EXPECT_EQ(saned_init(), g_sanedFD) << "a second services message keeps the listener";

        std::vector<int> clients;
        for (int i = 0; i < SANED_MAX_DAEMONS; ++i) {
          clients.push_back(connectScanner());
          ASSERT_GE(clients.back(), 0);
          serve();
          const std::string line = "hello " + std::to_string(i) + "\n";
          ASSERT_EQ(write(clients.back(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
          EXPECT_EQ(answer(clients.back()), "scanner:hello " + std::to_string(i) + "\n");
        }
        EXPECT_EQ(log.count("saned started, PID"), SANED_MAX_DAEMONS);

        // The ninth is closed while eight serve; once one has gone, a new
        // connection is served again.
        const int ninth = connectScanner();
        ASSERT_GE(ninth, 0);
        serve();
        EXPECT_EQ(answer(ninth), "<eof>");
        EXPECT_EQ(log.count("scanner daemons serve already"), 1);
        close(ninth);
        // The last daemon started serves the last client.
        pid_t last = -1;
        for (const std::string& line : log.lines())
          if (line.find("saned started, PID ") != std::string::npos)
            last = std::atoi(line.c_str() + line.find("saned started, PID ") + std::strlen("saned started, PID "));
        ASSERT_GT(last, 0);
        close(clients.back());
        clients.pop_back();
        // The daemon sees its client go and ends (reaped by the system, as
        // SIGCHLD is ignored).
        ASSERT_TRUE(vktest::waitUntil([&] { return kill(last, 0) != 0; }, 10000)) << "daemon " << last << " ended";
        const int next = connectScanner();
        serve();
        ASSERT_EQ(write(next, "again\n", 6), 6);
        EXPECT_EQ(answer(next), "scanner:again\n");
        close(next);
        for (int fd : clients) close(fd);
      },
      ownNetwork());
}

TEST(ScannerSharing, APortThatCannotBeHadLeavesTheServiceOff) {
  EXPECT_SANDBOXED(
      [] {
        standInDaemon();
        const int taken = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(SANED_PORT);
        ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(taken, 1), 0);
        LogCapture log;
        EXPECT_EQ(saned_init(), -1);
        EXPECT_EQ(g_sanedFD, -1);
        EXPECT_EQ(log.count("scanner sharing is off"), 1);
        close(taken);
      },
      ownNetwork());
}
