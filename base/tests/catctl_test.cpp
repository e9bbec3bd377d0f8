// The catctl client against a recording peer on /tmp/catctl in a private
// /tmp: the bytes on the wire, the file hook's wait for the answer, a peer
// that goes away, the connect timing, a failed hello and frames written from
// two threads at once.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "catctl.h"
#include "error.h"
#include "log_capture.h"
#include "misc2.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string hello(const char* name) {
  if (!name || !*name) return bytes({0, 0, 0, 0});
  unsigned n = static_cast<unsigned>(std::strlen(name) + 1);
  return bytes({int(n & 0xFF), int(n >> 8 & 0xFF), 0, 0}) + std::string(name, n);
}

std::string frame(int type, const std::string& body) {
  return bytes({type, int(body.size() & 0xFF), int(body.size() >> 8)}) + body;
}

// Descriptors of this process connected to the catctl socket.
int clientSockets() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_un a{};
    socklen_t length = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.sun_family == AF_UNIX &&
        std::strcmp(a.sun_path, CATCTL_SOCKET) == 0)
      ++n;
  }
  return n;
}

// Makes every send() of the calling thread fail with EPIPE, as when the peer
// went away between the connect and the first write.  Threads started before
// are not affected.
bool failSendsOfThisThread() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPIPE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// ---- the recording peer ------------------------------------------------------------

struct PeerOptions {
  int listenAfterMs = 0;         // 0: listening before the constructor returns
  int answerDelayMs = 0;         // pause before answering a file frame
  bool closeOnFile = false;      // close the connection instead of answering
  bool closeAfterHello = false;  // close the connection once the hello is in
};

// Stands in for the supervisor: serves the clients one after the other,
// records each one's bytes and answers every file frame with the byte 1.
class Peer {
 public:
  explicit Peer(PeerOptions options = {}) : options(options) {
    if (options.listenAfterMs == 0) listen();
    thread = std::thread([this] { run(); });
  }
  ~Peer() {
    stop = true;
    thread.join();
    if (listener >= 0) close(listener);
    unlink(CATCTL_SOCKET);
  }

  // The bytes of client i once it has closed its end (or a guard of 10 s has
  // passed).
  std::string closedConnection(size_t i) {
    return waitFor(i, [&](const Connection& c) { return c.closed; });
  }
  // The bytes of client i once at least n have come (or the guard passed).
  std::string received(size_t i, size_t n) {
    return waitFor(i, [&](const Connection& c) { return c.closed || c.bytes.size() >= n; });
  }
  size_t connections() {
    std::lock_guard<std::mutex> hold(lock);
    return clients.size();
  }
  bool answered() const { return answerSent; }
  // True when a connection waits to be accepted.  A client's connect is in
  // the queue when it returns, so with no connection waiting and none
  // accepted, the client has not connected.
  bool connectionWaiting() const {
    pollfd p = {listener, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  struct Connection {
    std::string bytes;
    bool closed = false;
  };

  void listen() {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, CATCTL_SOCKET);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0)
      ADD_FAILURE() << "the peer cannot listen on " CATCTL_SOCKET;
  }

  std::string waitFor(size_t i, const std::function<bool(const Connection&)>& done) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::milliseconds(vktest::guardMs(10000)),
                     [&] { return clients.size() > i && done(clients[i]); });
    return clients.size() > i ? clients[i].bytes : std::string();
  }

  void run() {
    if (options.listenAfterMs) {
      mssleep(options.listenAfterMs);
      listen();
    }
    while (!stop) {
      pollfd p = {listener, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      size_t index;
      {
        std::lock_guard<std::mutex> hold(lock);
        index = clients.size();
        clients.emplace_back();
      }
      serve(fd, index);
      close(fd);
      {
        std::lock_guard<std::mutex> hold(lock);
        clients[index].closed = true;
      }
      changed.notify_all();
    }
  }

  // Reads one client until it closes, acting on the hello and each file frame.
  void serve(int fd, size_t index) {
    std::string in;
    size_t parsed = 0;
    bool haveHello = false;
    std::vector<char> block(1 << 16);
    while (!stop) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t r = read(fd, block.data(), block.size());
      if (r <= 0) return;
      in.append(block.data(), r);
      {
        std::lock_guard<std::mutex> hold(lock);
        clients[index].bytes.append(block.data(), r);
      }
      changed.notify_all();
      for (;;) {
        size_t left = in.size() - parsed;
        const unsigned char* at = reinterpret_cast<const unsigned char*>(in.data()) + parsed;
        if (!haveHello) {
          if (left < 4) break;
          size_t n = at[0] | at[1] << 8 | at[2] << 16 | static_cast<size_t>(at[3]) << 24;
          if (left < 4 + n) break;
          parsed += 4 + n;
          haveHello = true;
          if (options.closeAfterHello) return;
          continue;
        }
        if (left < 3) break;
        size_t n = at[1] | at[2] << 8;
        if (left < 3 + n) break;
        parsed += 3 + n;
        if (at[0] != CATCTL_LOG_FILE) continue;
        if (options.closeOnFile) return;
        mssleep(options.answerDelayMs);
        answerSent = true;
        if (write(fd, "\1", 1) != 1) return;
      }
    }
  }

  const PeerOptions options;
  int listener = -1;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> answerSent{false};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Connection> clients;
};

// ---- the bytes on the wire --------------------------------------------------------

TEST(CatctlWire, HelloAndFrames) {
  EXPECT_SANDBOXED([] {
    const std::string longest(CATCTL_MAX_BODY, 'L');
    const std::string tooLongLine(70000, 'x');
    struct Case {
      const char* what;
      const char* name;
      std::function<void()> send;
      std::string expected;  // everything the client wrote
    } cases[] = {
        {"hello with a name", "initrd", [] {}, bytes({7, 0, 0, 0}) + std::string("initrd", 7)},
        {"empty name", "", [] {}, bytes({0, 0, 0, 0})},
        {"log line through the message hook, close hook sends nothing", "initrd",
         [] { amessage("%s", "abc"); }, hello("initrd") + bytes({1, 4, 0, 'a', 'b', 'c', 0})},
        {"frame without a body", "serbridge", [] { EXPECT_TRUE(catctlMessage(CATCTL_RELOAD_GLOBAL, nullptr, 0)); },
         hello("serbridge") + bytes({7, 0, 0})},
        {"streamOutOps body, taken out so that a reuse starts empty", "initrd",
         [] {
           STREAM_OUT(body, 64);
           body.put<unsigned char>(1);
           body.put<unsigned>(0);
           body.bin("\xC0\xA8\x01\x0A", 4);
           EXPECT_TRUE(catctlMessage(CATCTL_SERVICES, body));
           body.put<unsigned char>(2);
           EXPECT_TRUE(catctlMessage(CATCTL_SERVICES, body));
         },
         hello("initrd") + bytes({5, 9, 0, 1, 0, 0, 0, 0, 0xC0, 0xA8, 1, 0x0A}) + bytes({5, 1, 0, 2})},
        {"longest body", "initrd",
         [&] { EXPECT_TRUE(catctlMessage(CATCTL_LOG, longest.data(), CATCTL_MAX_BODY)); },
         hello("initrd") + bytes({1, 0xFF, 0xFF}) + longest},
        {"a line too long for one frame is cut to fit with its 0", "initrd",
         [&] { loggerMsgOutMsg(tooLongLine.c_str()); },
         hello("initrd") + bytes({1, 0xFF, 0xFF}) + std::string(CATCTL_MAX_BODY - 1, 'x') + bytes({0})},
        {"null line goes as an empty one", "initrd", [] { loggerMsgOutMsg(nullptr); },
         hello("initrd") + bytes({1, 1, 0, 0})},
        {"file frame through the file hook", "initrd", [] { logFile("/tmp/x.log"); },
         hello("initrd") + frame(2, std::string("/tmp/x.log", 11))},
        {"refused bodies send nothing", "initrd",
         [] {
           LogCapture log;
           EXPECT_FALSE(catctlMessage(CATCTL_LOG, nullptr, 5));
           STREAM_OUT(big, 16);
           std::string filler(CATCTL_MAX_BODY + 1, 'b');
           big.bin(filler.data(), static_cast<int>(filler.size()));
           EXPECT_FALSE(catctlMessage(CATCTL_LOG, big));
           EXPECT_EQ(log.errors(), 2);
         },
         hello("initrd")},
        // Last: its connection stays open, so it is read by length.
        {"null name", nullptr, [] {}, bytes({0, 0, 0, 0})},
    };
    Peer peer;
    for (const Case& c : cases) {
      EXPECT_TRUE(iniloggerInit(c.name)) << c.what;
      c.send();
    }
    // Each connection ended when the next catctlInit replaced it.
    const size_t last = std::size(cases) - 1;
    for (size_t i = 0; i < last; ++i) EXPECT_EQ(peer.closedConnection(i), cases[i].expected) << cases[i].what;
    EXPECT_EQ(peer.received(last, cases[last].expected.size()), cases[last].expected) << cases[last].what;
    EXPECT_EQ(peer.connections(), std::size(cases));
  });
}

// ---- the file hook -----------------------------------------------------------------

TEST(CatctlFileHook, WaitsForTheAnswerOrTheEndOfTheConnection) {
  const std::string longest = "/tmp/" + std::string(CATCTL_MAX_FILE_BODY - 1 - 5, 'p');  // 126 characters
  const std::string tooLong = longest + "p";
  struct Case {
    const char* what;
    PeerOptions peer;
    const char* path;
    bool sent;            // a file frame went out
    bool answered;        // the hook returned after the answer was written
    bool missing;         // "Not enough data" was logged
    int errors;           // internal-error reports
  } cases[] = {
      {"late answer", {.answerDelayMs = 300}, "/tmp/boot.log", true, true, false, 0},
      {"peer closes instead of answering", {.closeOnFile = true}, "/tmp/boot.log", true, false, true, 0},
      {"longest path", {}, longest.c_str(), true, true, false, 0},
      {"path too long for the peer", {}, tooLong.c_str(), false, false, false, 1},
      {"null path", {}, nullptr, false, false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_SANDBOXED([&] {
      Peer peer(c.peer);
      ASSERT_TRUE(iniloggerInit("initrd"));
      loggerMsgOutFileFn fileHook = loggerMsgOutFile;
      LogCapture log;
      fileHook(c.path);
      EXPECT_EQ(peer.answered(), c.answered) << c.what;
      EXPECT_EQ(log.count("Not enough data in stream in catctl line "), c.missing ? 1 : 0) << c.what;
      for (const std::string& line : log.lines()) {
        if (line.find("Not enough data") == std::string::npos) continue;
        static const std::regex report(" catctl \\( *([0-9]+)\\), +catctlWait: -- ERROR -- "
                                       "Not enough data in stream in catctl line ([0-9]+)\\.$");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, report)) << line;
        EXPECT_EQ(m[1], m[2]) << line;
      }
      EXPECT_EQ(log.errors(), c.errors) << c.what;

      // A frame after it shows what came before it and that the channel
      // still works, unless the peer closed it.
      EXPECT_EQ(catctlMessage(CATCTL_RELOAD_GLOBAL, nullptr, 0), !c.missing) << c.what;
      std::string expected = hello("initrd");
      if (c.sent) expected += frame(CATCTL_LOG_FILE, std::string(c.path) + '\0');
      if (!c.missing) expected += bytes({7, 0, 0});
      EXPECT_EQ(peer.received(0, expected.size()), expected) << c.what;
    });
  }
}

TEST(CatctlFileHook, WaitWithoutConnectionReportsMissingAnswer) {
  EXPECT_SANDBOXED([] {
    LogCapture log;
    catctlWait();
    EXPECT_EQ(log.count("Not enough data in stream in catctl line "), 1);
    EXPECT_FALSE(catctlMessage(CATCTL_REBOOT, nullptr, 0));
  });
}

// ---- a peer that goes away ----------------------------------------------------------

TEST(CatctlClient, PeerThatGoesAwayLeavesTheClientResponsive) {
  EXPECT_SANDBOXED([] {
    signal(SIGPIPE, SIG_DFL);  // a send that raised it would end this child
    Peer peer({.closeAfterHello = true});
    ASSERT_TRUE(iniloggerInit("serbridge"));
    ASSERT_EQ(peer.closedConnection(0), hello("serbridge"));
    EXPECT_EQ(clientSockets(), 1);

    // The first failed write closes the socket.
    amessage("first line after the peer left");
    EXPECT_EQ(clientSockets(), 0);

    Clock::time_point start = Clock::now();
    for (int i = 0; i < 2000; ++i) amessage("line %d of a lost log", i);
    logFile("/tmp/boot.log");
    EXPECT_FALSE(catctlMessage(CATCTL_LOG, "x", 2));
    EXPECT_FALSE(catctlMessage(CATCTL_POWER_OFF, nullptr, 0));
    // A guard: the client waits for nothing here.
    EXPECT_LT(millisecondsSince(start), vktest::guardMs(10000));

    // Nothing connected again, although the peer still listens.
    EXPECT_FALSE(peer.connectionWaiting());
    EXPECT_EQ(peer.connections(), 1u);
  });
}

TEST(CatctlClient, FailedHelloIsAFailure) {
  EXPECT_SANDBOXED([] {
    Peer peer;
    ASSERT_TRUE(failSendsOfThisThread());
    EXPECT_FALSE(catctlInit("initrd"));
    EXPECT_EQ(peer.closedConnection(0), "") << "the client closed its end";
    EXPECT_EQ(peer.connections(), 1u);
    EXPECT_EQ(clientSockets(), 0);
  });
}

// ---- connecting ------------------------------------------------------------------------

// Every attempt waits its time for the socket and a pause follows all but
// the last: the attempts of {n, a, p} take n * a + (n - 1) * p ms at least,
// and upperMs's room at most.
TEST(CatctlClient, ConnectAttemptsFollowTheTiming) {
  struct Case {
    const char* what;
    catctlTiming timing;
    int peerAfterMs;  // -1: no peer
    bool connects;
    long long minMs, maxMs;  // time catctlInit takes
  } cases[] = {
      {"no peer", {3, 100, 100}, -1, false, 500, vktest::upperMs(500)},
      // The peer comes long before the attempts of 4900 ms run out.
      {"peer listens during the attempts", {25, 100, 100}, 500, true, 400, vktest::upperMs(4900)},
      // The peer comes after the room of the attempts' 300 ms.
      {"peer listens after the last attempt", {2, 100, 100}, static_cast<int>(vktest::upperMs(300)) + 500, false,
       300, vktest::upperMs(300)},
  };
  for (const Case& c : cases) {
    EXPECT_SANDBOXED([&] {
      g_catctlTiming = c.timing;
      std::unique_ptr<Peer> peer;
      if (c.peerAfterMs >= 0) peer = std::make_unique<Peer>(PeerOptions{.listenAfterMs = c.peerAfterMs});
      Clock::time_point start = Clock::now();
      EXPECT_EQ(catctlInit("initrd"), c.connects) << c.what;
      int took = millisecondsSince(start);
      EXPECT_GE(took, c.minMs) << c.what;
      EXPECT_LE(took, c.maxMs) << c.what;
      if (c.connects) {
        EXPECT_EQ(peer->received(0, hello("initrd").size()), hello("initrd")) << c.what;
      } else {
        EXPECT_FALSE(catctlMessage(CATCTL_RELOAD_GLOBAL, nullptr, 0)) << c.what;
      }
    });
  }
}

// ---- two threads ----------------------------------------------------------------------

// Body i of the thread tagged tag: the tag, the number, ':', filler of the
// tag.  Even numbers go through the message hook (short lines), odd ones
// through catctlMessage with bodies large enough to be split by the kernel.
std::string threadBody(char tag, int i) {
  size_t filler = i % 2 ? 30000 + (i * 7919) % 35000 : (i * 37) % 2000;
  return std::string(1, tag) + std::to_string(i) + ':' + std::string(filler, tag);
}

TEST(CatctlClient, FramesFromTwoThreadsStayWhole) {
  EXPECT_SANDBOXED([] {
    constexpr int kFrames = 200;
    Peer peer;
    ASSERT_TRUE(iniloggerInit("serbridge"));
    size_t total = hello("serbridge").size();
    for (char tag : {'A', 'B'})
      for (int i = 0; i < kFrames; ++i) total += 3 + threadBody(tag, i).size() + 1;

    auto sender = [](char tag) {
      for (int i = 0; i < kFrames; ++i) {
        std::string body = threadBody(tag, i);
        if (i % 2)
          catctlMessage(CATCTL_LOG, body.c_str(), static_cast<unsigned short>(body.size() + 1));
        else
          amessage("%s", body.c_str());
      }
    };
    std::thread a(sender, 'A'), b(sender, 'B');
    a.join();
    b.join();

    std::string in = peer.received(0, total);
    ASSERT_EQ(in.size(), total);
    ASSERT_EQ(in.substr(0, hello("serbridge").size()), hello("serbridge"));
    int next[2] = {0, 0};
    for (size_t at = hello("serbridge").size(); at < in.size();) {
      ASSERT_LE(at + 3, in.size());
      ASSERT_EQ(in[at], CATCTL_LOG) << "at byte " << at;
      size_t n = static_cast<unsigned char>(in[at + 1]) | static_cast<unsigned char>(in[at + 2]) << 8;
      ASSERT_LE(at + 3 + n, in.size());
      std::string body = in.substr(at + 3, n);
      char tag = body.empty() ? 0 : body[0];
      ASSERT_TRUE(tag == 'A' || tag == 'B') << "at byte " << at;
      int& expected = next[tag - 'A'];
      ASSERT_EQ(body, threadBody(tag, expected) + '\0') << "frame " << expected << " of " << tag;
      ++expected;
      at += 3 + n;
    }
    EXPECT_EQ(next[0], kFrames);
    EXPECT_EQ(next[1], kFrames);
  });
}

}  // namespace
