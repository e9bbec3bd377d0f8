// The USB/IP initiator service "Velkor USBIP Initiator" as the prefix's
// service control manager runs it on a server: its log reaches a listener
// on the server's loopback when its mailslot asks for it, and terminals'
// requests on TCP 780 are answered in that log only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netio.h"
#include "usbip_sender.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

const char kBanner[] = "Velkor USBIP Initiator service started.";
const char kControl[] = "vkusbip/usbipsvcctl.exe";

std::string errorLine(int step) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%20s (%5d), %20s: -- ERROR -- INTERNAL ERROR (0). Please, contact Velkor tech support.", "..\\ip",
                step, "connectionProcessor");
  return line;
}

// The configurator's service-log listener as far as the service can tell:
// 127.0.0.1:779 on the host, one list of record texts per connection.  A
// record that is not source 5 or longer than the configurator takes shows
// as "<bad record>".
class logReceiver {
 public:
  explicit logReceiver(const std::string& host) {
    m_thread = std::thread([this, host] { run(host); });
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(vktest::guardMs(20000)), [this] { return m_listening != 0; });
  }
  ~logReceiver() {
    m_stop = true;
    m_thread.join();
  }
  bool listening() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_listening > 0;
  }
  size_t connections() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records.size();
  }
  // True once the service closed the connection: it holds all it will.
  bool ended(size_t connection) {
    std::lock_guard<std::mutex> hold(m_lock);
    return connection < m_ended.size() && m_ended[connection];
  }
  std::vector<std::string> records(size_t connection) {
    std::lock_guard<std::mutex> hold(m_lock);
    return connection < m_records.size() ? m_records[connection] : std::vector<std::string>{};
  }
  // Every record of every connection, in order.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::string> out;
    for (auto& c : m_records) out.insert(out.end(), c.begin(), c.end());
    return out;
  }
  // Waits until done() holds; false after the guard ms.
  bool waitUntil(const std::function<bool()>& done, int ms) { return vktest::waitUntil(done, ms, 20); }
  // Waits for the line among the records from index `from` of all().
  bool waitForLine(const std::string& line, size_t from, int ms) {
    return waitUntil(
        [&] {
          const auto lines = all();
          for (size_t i = from; i < lines.size(); ++i)
            if (lines[i] == line) return true;
          return false;
        },
        ms);
  }

 private:
  void run(const std::string& host) {
    int listening = -1;
    if (joinNetns(host)) {
      listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a = inet("127.0.0.1", 779);
      if (bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listening, 8) != 0) {
        close(listening);
        listening = -1;
      }
    }
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_listening = listening >= 0 ? 1 : -1;
    }
    m_changed.notify_all();
    if (listening < 0) return;
    int peer = -1;
    std::string pending;
    while (!m_stop) {
      pollfd fds[2] = {{listening, POLLIN, 0}, {peer, POLLIN, 0}};
      if (poll(fds, peer >= 0 ? 2 : 1, 20) <= 0) continue;
      // What the last connection holds is read before the next is taken.
      if (peer < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (!(fds[0].revents & POLLIN)) continue;
        const int next = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (next >= 0) {
          if (peer >= 0) close(peer);
          peer = next;
          pending.clear();
          std::lock_guard<std::mutex> hold(m_lock);
          m_records.emplace_back();
          m_ended.push_back(false);
        }
        continue;
      }
      char block[4096];
      const ssize_t n = read(peer, block, sizeof block);
      if (n <= 0) {
        close(peer);
        peer = -1;
        std::lock_guard<std::mutex> hold(m_lock);
        m_ended.back() = true;
        continue;
      }
      pending.append(block, n);
      while (pending.size() >= 4) {
        const unsigned char* h = reinterpret_cast<const unsigned char*>(pending.data());
        const size_t length = h[0] | h[1] << 8;
        const unsigned source = h[2] | h[3] << 8;
        if (length < 4 || length > 1000 || source != 5) {
          std::lock_guard<std::mutex> hold(m_lock);
          m_records.back().push_back("<bad record>");
          pending.clear();
          break;
        }
        if (pending.size() < length) break;
        std::lock_guard<std::mutex> hold(m_lock);
        m_records.back().push_back(pending.substr(4, length - 4));
        pending.erase(0, length);
      }
    }
    if (peer >= 0) close(peer);
    close(listening);
  }

  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_listening = 0;
  std::atomic<bool> m_stop{false};
  std::vector<std::vector<std::string>> m_records;
  std::vector<bool> m_ended;
};

// The install registry of a server and the service registered in its prefix.
bool installService(wineHost& wine, bool withData = true) {
  auto reg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"wine:reg"});
    return wine.run(args).status;
  };
  reg({"delete", "HKLM\\Software\\Velkor", "/v", "BindIP", "/f"});
  if (reg({"add", "HKLM\\Software\\Velkor", "/v", "Programs", "/t", "REG_SZ", "/d", "C:\\Velkor", "/f"}) != 0)
    return false;
  if (withData && reg({"add", "HKLM\\Software\\Velkor", "/v", "Data", "/t", "REG_SZ", "/d", "C:\\VelkorData", "/f"}) != 0)
    return false;
  return wine.run({kControl, "install"}).output.find("installed") != std::string::npos;
}

std::string control(wineHost& wine, const char* command) { return wine.run({kControl, command}, 30000).output; }

bool startService(wineHost& wine) {
  const std::string said = control(wine, "start");
  if (said.find("running") != std::string::npos) return true;
  std::fprintf(stderr, "the service's start said: %s\n", said.c_str());
  return false;
}

// True once the service's process has gone, so that a start after it
// begins anew; otherwise what the control program said is printed.
bool stopService(wineHost& wine) {
  const std::string said = control(wine, "stop");
  if (said.find("process ended") != std::string::npos) return true;
  std::fprintf(stderr, "the service's stop said: %s\n", said.c_str());
  return false;
}

// The service reports running before it has made its mailslot and bound
// its port; as the configurator does after a start, the trigger is tried
// until the slot is there (a guard of a minute).
bool triggerLog(wineHost& wine) {
  return vktest::waitUntil([&] { return control(wine, "trigger").find("triggered") != std::string::npos; }, 60000,
                           200);
}

usbipSendResult sendFrom(const char* host, const std::string& bytes, int delayMs = 0, size_t splitAt = 0) {
  return inHost(host, [bytes, delayMs, splitAt] {
           usbipRequestSend r;
           r.bytes = bytes;
           r.delayMs = delayMs;
           r.splitAt = splitAt;
           // The service reads a request once, as soon as its first bytes
           // are there: the rest comes well after that read.
           r.splitPauseMs = 1500;
           return sendUsbipRequest("10.9.0.1", r);
         })
      .get();
}

}  // namespace

TEST(UsbipService, LogRingTriggerStopAndFailedStarts) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(addServerAndTerminal(lab));
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        wineHost::running hold = wine.start({kControl, "hold", "600"});
        ASSERT_TRUE(wine.waitFor(hold, "holding", 60000));
        ASSERT_TRUE(installService(wine));
        ASSERT_TRUE(startService(wine));

        // 25 lines while nobody listens, in an order that shows which ones
        // arrive: the first five differ from all the others.
        const std::string first = "USBIP: add 0-1", b = "USBIP: add 1-20", c = "USBIP: remove 1-1";
        const std::string pattern = "AAAAABCCBCBBBCCBCBCCCBBCB";
        std::vector<std::string> expected;
        for (size_t i = 0; i < pattern.size(); ++i) {
          const char kind = pattern[i];
          // Until the listener is up, the first request is sent again.
          if (i == 0) {
            EXPECT_TRUE(vktest::waitUntil([&] { return sendFrom("term", first) != usbipSendResult::notConnected; },
                                          60000, 200));
            continue;
          }
          ASSERT_EQ(sendFrom("term", kind == 'A' ? first : kind == 'B' ? b : c), usbipSendResult::closedByServer)
              << i;
          if (i >= 5) expected.push_back(kind == 'A' ? errorLine(83) : kind == 'B' ? errorLine(84) : "Unknown action.");
        }
        logReceiver log("srv");
        ASSERT_TRUE(log.listening());
        EXPECT_TRUE(triggerLog(wine));
        EXPECT_TRUE(log.waitUntil([&] { return log.records(0).size() >= 20; }, 30000)) << log.records(0).size();
        // A request after the ring's lines: once its line is in, the ring
        // gave all it holds.
        EXPECT_EQ(sendFrom("term", c), usbipSendResult::closedByServer);
        EXPECT_TRUE(log.waitUntil([&] { return log.records(0).size() > expected.size(); }, 30000));
        expected.push_back("Unknown action.");
        EXPECT_EQ(log.records(0), expected);

        // The stop is reported at once, and the process goes.  Its process
        // may end before the answer is sent; the state reported is then read.
        std::string stop = control(wine, "stop");
        EXPECT_TRUE(stop.find("stop reports state 1") != std::string::npos ||
                    stop.find("stop answer lost, state 1") != std::string::npos)
            << stop;
        EXPECT_NE(stop.find("process ended"), std::string::npos) << stop;

        // A configurator that comes after the start gets the banner first.
        ASSERT_TRUE(startService(wine));
        EXPECT_TRUE(triggerLog(wine));
        EXPECT_TRUE(log.waitUntil([&] { return !log.records(1).empty(); }, 30000));
        ASSERT_FALSE(log.records(1).empty());
        EXPECT_EQ(log.records(1).front(), kBanner);
        EXPECT_TRUE(stopService(wine));

        // Port 780 held by another program: the service runs on, and every
        // configurator that connects learns why it serves nothing.
        const int held = inHost("srv", [] {
                           const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                           // The requests above left closed connections of
                           // port 780 waiting out their time.
                           const int on = 1;
                           setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                           sockaddr_in a = inet("0.0.0.0", 780);
                           if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
                             close(fd);
                             return -1;
                           }
                           return fd;
                         }).get();
        ASSERT_GE(held, 0);
        ASSERT_TRUE(startService(wine));
        for (size_t connection : {2u, 3u}) {
          SCOPED_TRACE(connection);
          EXPECT_TRUE(triggerLog(wine));
          EXPECT_TRUE(log.waitUntil(
              [&] {
                const auto r = log.records(connection);
                return !r.empty() && r.back() == "Port 780 already in use?";
              },
              30000));
          const auto r = log.records(connection);
          ASSERT_GE(r.size(), 3u);
          EXPECT_EQ(r.front(), kBanner);
          EXPECT_EQ(r[r.size() - 2], "bind () failed: 10048");
        }
        EXPECT_TRUE(stopService(wine));
        close(held);

        // Without the data folder in the install registry.
        ASSERT_EQ(wine.run({"wine:reg", "delete", "HKLM\\Software\\Velkor", "/v", "Data", "/f"}).status, 0);
        ASSERT_TRUE(startService(wine));
        for (size_t connection : {4u, 5u}) {
          SCOPED_TRACE(connection);
          EXPECT_TRUE(triggerLog(wine));
          EXPECT_TRUE(log.waitUntil([&] { return log.records(connection).size() >= 2; }, 30000));
        }
        // The test's last stop: no start follows it, so it is only told when it
        // fails.
        stopService(wine);
        // The service closes a log connection when it makes the next one,
        // and the last when it ends: each then holds every line it got.
        for (size_t connection : {4u, 5u}) {
          SCOPED_TRACE(connection);
          EXPECT_TRUE(log.waitUntil([&] { return log.ended(connection); }, 30000));
          EXPECT_EQ(log.records(connection), (std::vector<std::string>{kBanner, "Please, reinstall Velkor."}));
        }
      },
      winNetwork());
}

TEST(UsbipService, RequestsFromTerminalsOnTheServersNetworks) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(addServerAndTerminal(lab));
        // A host outside the server's networks that can still reach it.
        ASSERT_TRUE(lab.addHost("far", "eth0", "10.7.0.2/24"));
        ASSERT_EQ(lab.run("far", [] { return shell("ip route add 10.9.0.0/24 dev eth0"); }), 0);
        ASSERT_EQ(lab.run("srv", [] { return shell("ip route add 10.7.0.0/24 dev eth0"); }), 0);
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        wineHost::running hold = wine.start({kControl, "hold", "600"});
        ASSERT_TRUE(wine.waitFor(hold, "holding", 60000));
        ASSERT_TRUE(installService(wine));
        ASSERT_TRUE(startService(wine));
        logReceiver log("srv");
        ASSERT_TRUE(log.listening());
        EXPECT_TRUE(triggerLog(wine));
        ASSERT_TRUE(log.waitForLine(kBanner, 0, 30000));
        // The service's lines reach the log in the order they were logged:
        // once the refusal of a request from outside the server's networks,
        // sent now, is in, so is every line logged before it.
        const std::string farRefused = "Request from 10.7.0.2 refused: not on a network of this server.";
        auto allLogged = [&] {
          const auto before = log.all();
          const auto refusals = std::count(before.begin(), before.end(), farRefused);
          EXPECT_EQ(sendFrom("far", "USBIP: add 1-1"), usbipSendResult::closedByServer);
          EXPECT_TRUE(log.waitUntil(
              [&] {
                const auto lines = log.all();
                return std::count(lines.begin(), lines.end(), farRefused) > refusals;
              },
              20000));
        };

        struct Case {
          std::string bytes;
          int delayMs;
          size_t splitAt;  // 0: in one piece; else the bytes before it come 300 ms earlier
          std::string line;  // the line the request gives
          const char* busid; // an import of this bus id is tried (and fails: the terminal exports nothing)
        };
        // The terminal's usbipd: what the service's import sends first.
        // It counts what it has recorded, which the test waits for.
        std::atomic<bool> stopPeer{false};
        std::atomic<int> recorded{0};
        auto peer = inHost("term", [&stopPeer, &recorded] {
          std::vector<std::string> firsts;
          const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const int on = 1;
          setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
          sockaddr_in a = inet("0.0.0.0", 3240);
          if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return firsts;
          while (!stopPeer) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string bytes;
            readExact(c, bytes, 8, winnet::guard(20000));
            firsts.push_back(bytes);
            ++recorded;
            close(c);
          }
          close(fd);
          return firsts;
        });
        const std::string longest = "USBIP: add 1-1.2" + std::string(12, ' ');
        const std::vector<Case> cases = {
            {"USBIP: add 1-1", 0, 0, "Action: add, ip 10.9.0.2, bus 1-1.", "1-1"},
            {"usbip:ADD 2-1.4", 0, 0, "Action: add, ip 10.9.0.2, bus 2-1.4.", "2-1.4"},
            {"USBIP: add 1-2x", 0, 0, "Action: add, ip 10.9.0.2, bus 1-2.", "1-2"},
            {"USBIP: add 1-1.2.3", 0, 0, "Action: add, ip 10.9.0.2, bus 1-1.2.3.", "1-1.2.3"},
            {longest, 0, 0, "Action: add, ip 10.9.0.2, bus 1-1.2.", "1-1.2"},
            {longest + " ", 0, 0, errorLine(36), nullptr},
            {"USBIP: add 1-", 0, 0, errorLine(40), nullptr},
            {"USBIP: add 1-20", 0, 0, errorLine(84), nullptr},
            {"USBIP: add 0-1", 0, 0, errorLine(83), nullptr},
            {"USBIP: add 1-1.20", 0, 0, errorLine(95), nullptr},
            {"USBIP: remove 1-1", 0, 0, "Unknown action.", nullptr},
            {"usb: add 1-1 again", 0, 0, errorLine(45), nullptr},
            {"USBIP: add x-1", 0, 0, errorLine(59), nullptr},
            {"USBIP: add 1+1", 0, 0, errorLine(60), nullptr},
            {"USBIP: add 1-x", 0, 0, errorLine(63), nullptr},
            {"USBIP: add 1-1.x", 0, 0, errorLine(73), nullptr},
            // Later than the service's 10 ms wait for the request, even when
            // its accept comes late on a busy machine.
            {"USBIP: add 1-1", 1000, 0, errorLine(20), nullptr},
            // The request is read once: one that comes in pieces is too short.
            {"USBIP: add 1-1", 0, 6, errorLine(40), nullptr},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.bytes + " after " + std::to_string(c.delayMs) + " ms");
          size_t from = log.all().size();
          // The service waits 10 ms from its accept for the request: on a
          // busy machine the client can be put aside between its connect
          // and its send for longer than that, and the service then rightly
          // logs that nothing came (the case sent 1000 ms late shows it).
          // Such a prompt request is sent again; any other line counts.
          const std::string nothing = errorLine(20);
          for (int attempt = 1;; ++attempt) {
            from = log.all().size();
            EXPECT_EQ(sendFrom("term", c.bytes, c.delayMs, c.splitAt), usbipSendResult::closedByServer);
            const bool lateClient = c.line != nothing && attempt < 5 &&
                                    log.waitUntil([&] {
                                      const auto lines = log.all();
                                      for (size_t i = from; i < lines.size(); ++i)
                                        if (lines[i] == c.line || lines[i] == nothing) return true;
                                      return false;
                                    }, 20000) &&
                                    !log.waitForLine(c.line, from, 0);
            if (!lateClient) break;
          }
          EXPECT_TRUE(log.waitForLine(c.line, from, 20000)) << [&] {
            std::string text;
            for (const std::string& line : log.all()) text += line + "\n";
            return text;
          }();
          if (c.busid) {
            EXPECT_TRUE(log.waitForLine(std::string("Add: incorrect termination (10.9.0.2, ") + c.busid + ").", from,
                                        30000));
          } else {
            // No action follows a refused request.
            allLogged();
            const auto lines = log.all();
            for (size_t i = from; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("Action:", 0), 0u) << lines[i];
          }
        }

        const auto all = log.all();
        const bool imports = std::find(all.begin(), all.end(), "USB/IP import is not part of this build.") == all.end();
        // The service's line for a request can come before the peer has
        // recorded that request's connection (an import that gave up on a
        // terminal slow to answer): the peer stops once it has all five.
        if (imports) {
          EXPECT_TRUE(vktest::waitUntil([&recorded] { return recorded >= 5; }, 20000)) << recorded;
        }
        stopPeer = true;
        const std::vector<std::string> firsts = peer.get();
        if (imports) {
          // Each accepted request asked the requesting terminal for its device list.
          EXPECT_EQ(firsts.size(), 5u);
          for (const std::string& bytes : firsts) EXPECT_EQ(bytes, std::string("\x01\x06\x80\x05\0\0\0\0", 8));
        }

        // A host outside the server's networks is closed without a word.
        const size_t from = log.all().size();
        EXPECT_EQ(sendFrom("far", "USBIP: add 1-1"), usbipSendResult::closedByServer);
        EXPECT_TRUE(log.waitForLine(farRefused, from, 20000));
        // And no action follows the refusal.
        allLogged();
        const auto lines = log.all();
        for (size_t i = from; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("Action:", 0), 0u) << lines[i];
        // The log never carried a record the configurator would refuse.
        for (const std::string& line : lines) EXPECT_NE(line, "<bad record>");

        // A restart (as the bound-interfaces tool makes) serves again at
        // once, though the port's last connections are still winding down.
        EXPECT_NE(control(wine, "stop").find("process ended"), std::string::npos);
        ASSERT_TRUE(startService(wine));
        EXPECT_TRUE(triggerLog(wine));
        ASSERT_TRUE(log.waitUntil([&] { return log.connections() >= 2 && !log.records(log.connections() - 1).empty(); },
                                  30000));
        const size_t restarted = log.all().size();
        EXPECT_EQ(sendFrom("term", "USBIP: add 7-3"), usbipSendResult::closedByServer);
        EXPECT_TRUE(log.waitForLine("Action: add, ip 10.9.0.2, bus 7-3.", restarted, 20000));
        for (const std::string& line : log.all()) EXPECT_EQ(line.find("bind () failed"), std::string::npos) << line;
        // The test's last stop: no start follows it, so it is only told when it
        // fails.
        stopService(wine);
      },
      winNetwork());
}
