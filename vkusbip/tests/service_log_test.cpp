// The service log: the ring while nobody listens, the link to the
// configurator's listener, the event log, and the lines of internal errors.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>
#include <vector>

#include "service.h"
#include "serviceLog.h"
#include "test_time.h"
#include "winstream.h"

#include "common/tests/loopback_port.h"

namespace {

struct Winsock {
  Winsock() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
};
Winsock g_winsock;

// The test's own last line over a link, after what it checks.
const char kLastLine[] = "end of the test's lines";

// A fresh log for every test: no service thread, so lines go to the ring or
// the link at once on the test's thread.
struct LogState {
  LogState() { resetServiceLogForTests(); }
  ~LogState() {
    resetServiceLogForTests();
    setServiceEventLog(nullptr);
  }
};

// A loopback listener on a port of the system's choice, standing in for the
// configurator's.
struct TestListener {
  SOCKET listening = INVALID_SOCKET, peer = INVALID_SOCKET;
  unsigned short port = 0;
  TestListener() {
    listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listening, 4);
    int size = sizeof a;
    getsockname(listening, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    setServiceLogPortForTests(port);
  }
  ~TestListener() {
    if (peer != INVALID_SOCKET) closesocket(peer);
    closesocket(listening);
  }
  bool acceptPeer() {
    if (peer != INVALID_SOCKET) closesocket(peer);
    peer = accept(listening, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return false;
    // A guard: a record cut short must not hold the test forever.
    const DWORD guard = static_cast<DWORD>(vktest::guardMs(10000));
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&guard), sizeof guard);
    return true;
  }
  bool readExact(void* out, int n) {
    char* p = static_cast<char*>(out);
    while (n > 0) {
      const int got = recv(peer, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  // One record's text; the header must say source 5 and a length of 4 and
  // more.
  std::string record() {
    unsigned char header[4];
    if (!readExact(header, 4)) return "<closed>";
    const int length = header[0] | header[1] << 8;
    EXPECT_EQ(header[2] | header[3] << 8, 5);
    EXPECT_GE(length, 4);
    std::string text(length - 4, '\0');
    if (!readExact(text.data(), length - 4)) return "<short>";
    return text;
  }
  // The records up to and with the first that reads last (the test's last
  // line: the log sends on the test's thread, so nothing it sent comes
  // after it); fewer when the link ends or the guard runs out first.
  std::vector<std::string> recordsThrough(const std::string& last) {
    std::vector<std::string> out;
    const long long end = vktest::steadyMs() + vktest::guardMs(10000);
    while (out.empty() || out.back() != last) {
      const long long left = end - vktest::steadyMs();
      if (left <= 0) return out;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(peer, &set);
      timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
      if (select(0, &set, nullptr, nullptr, &wait) < 1) return out;
      const std::string r = record();
      if (r == "<closed>") return out;
      out.push_back(r);
    }
    return out;
  }
};

}  // namespace

TEST(ServiceLog, RingKeepsTheLastTwentyOldestFirst) {
  LogState state;
  std::vector<std::string> expected;
  for (int i = 1; i <= 24; ++i) {
    const std::string line = "line " + std::to_string(i);
    serviceLogPost(line.c_str());
    if (i > 5) expected.push_back(line);
  }
  serviceLogLine(nullptr);
  expected.push_back("");
  EXPECT_EQ(serviceLogRingLines(), expected);

  // A line is kept to 1023 characters.
  serviceLogLine(std::string(1500, 'y').c_str());
  EXPECT_EQ(serviceLogRingLines().back(), std::string(1023, 'y'));
}

TEST(ServiceLog, InternalErrorLines) {
  LogState state;
  serviceLogInternalError("ERROR", "..\\ip", 84, "connectionProcessor", "code %d", 7);
  serviceLogInternalError(nullptr, "usbip", 5, "f", "plain");
  serviceInternalError("..\\ip", 20, "connectionProcessor", 10060);
  EXPECT_EQ(serviceLogRingLines(),
            (std::vector<std::string>{
                "               ..\\ip (   84),  connectionProcessor: -- ERROR -- code 7",
                "               usbip (    5),                    f: plain",
                "               ..\\ip (   20),  connectionProcessor: -- ERROR -- INTERNAL ERROR (10060). Please, "
                "contact Velkor tech support.",
            }));
}

TEST(ServiceLog, ReportsGoToTheEventLogAndAlwaysToTheLog) {
  struct Recorder : serviceEventLog {
    bool registers = true;
    std::vector<std::pair<int, std::string>> events;
    bool registerSource() override { return registers; }
    void report(int type, const char* text) override { events.emplace_back(type, text); }
  };
  for (bool registers : {true, false}) {
    SCOPED_TRACE(registers);
    LogState state;
    Recorder recorder;
    recorder.registers = registers;
    setServiceEventLog(&recorder);
    serviceLogReport(kServiceEventInfo, "%s", kServiceBanner);
    serviceLogReport(kServiceEventError, "bind () failed: %d", 10048);
    EXPECT_EQ(serviceLogRingLines(), (std::vector<std::string>{kServiceBanner, "bind () failed: 10048"}));
    if (registers)
      EXPECT_EQ(recorder.events, (std::vector<std::pair<int, std::string>>{{0, kServiceBanner},
                                                                            {1, "bind () failed: 10048"}}));
    else
      EXPECT_TRUE(recorder.events.empty());
  }
}

TEST(ServiceLog, ConnectSendsWhatWaitedAndStaysWithinTheListenersLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> ring;
    bool startFailed;
    std::vector<std::string> sent;  // on each of two connections
    std::vector<std::string> ringAfter;
  };
  const std::vector<Case> cases = {
      {"nothing waited: the banner", {}, false, {kServiceBanner}, {}},
      {"nothing waited, start failed", {}, true, {kServiceBanner, kServiceFatalLine}, {}},
      {"waiting lines, oldest first", {"a", "b", "c"}, false, {"a", "b", "c"}, {}},
      {"start failed: the lines stay for every connection",
       {"Please, reinstall Velkor."},
       true,
       {"Please, reinstall Velkor."},
       {"Please, reinstall Velkor."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogState state;
    TestListener listener;
    for (const std::string& line : c.ring) serviceLogLine(line.c_str());
    if (c.startFailed) setServiceStartFailed();
    serviceLogConnect();
    ASSERT_TRUE(listener.acceptPeer());
    // A last line over the open link marks the end of what the connect sent.
    std::vector<std::string> sent = c.sent;
    sent.push_back(kLastLine);
    serviceLogLine(kLastLine);
    EXPECT_EQ(listener.recordsThrough(kLastLine), sent);
    EXPECT_EQ(serviceLogRingLines(), c.ringAfter);
    if (!c.startFailed) continue;
    serviceLogConnect();
    ASSERT_TRUE(listener.acceptPeer());
    serviceLogLine(kLastLine);
    EXPECT_EQ(listener.recordsThrough(kLastLine), sent);
  }

  // Over an open link: a long line is cut to what one record of the
  // listener may hold, and the link stays open for the next line.
  LogState state;
  TestListener listener;
  serviceLogConnect();
  ASSERT_TRUE(listener.acceptPeer());
  serviceLogLine(std::string(1500, 'x').c_str());
  serviceLogLine("after");
  EXPECT_EQ(listener.recordsThrough("after"),
            (std::vector<std::string>{kServiceBanner, std::string(996, 'x'), "after"}));
  EXPECT_TRUE(serviceLogRingLines().empty());

  // The listener went away: the next lines wait in the ring, none is lost.
  // It ends its sending side first and reads on until the log has seen the
  // end: a line sent before the end arrived reaches the listener (and is
  // sent again), one after it waits in the ring.
  ASSERT_EQ(shutdown(listener.peer, SD_SEND), 0);
  std::vector<std::string> carried;
  EXPECT_TRUE(vktest::waitUntil(
      [&] {
        serviceLogLine("first after close");
        if (!serviceLogRingLines().empty()) return true;
        carried.push_back(listener.record());
        return false;
      },
      5000));
  for (const std::string& line : carried) EXPECT_EQ(line, "first after close");
  closesocket(listener.peer);
  listener.peer = INVALID_SOCKET;
  serviceLogLine("second after close");
  EXPECT_EQ(serviceLogRingLines(), (std::vector<std::string>{"first after close", "second after close"}));
}

TEST(ServiceLog, FailedConnectsAreReportedOnTheServiceLog) {
  LogState state;
  routeSharedLogsToService();
  const unsigned short port = unusedLoopbackPort();

  win::streamTCP stream;
  EXPECT_FALSE(stream.connect(htonl(INADDR_LOOPBACK), port));
  // The socket stays with the stream until its next connect or close.
  EXPECT_TRUE(stream.isOpen());

  setServiceLogPortForTests(port);
  serviceLogConnect();
  const std::string refused = "..\\..\\common\\fstream (  548),   streamTCP::connect: -- ERROR -- Conection with "
                              "127.0.0.1:" + std::to_string(port) + " failed, errno 10061.";
  // The link's own failed connect is reported while the link still holds
  // that socket: sending the report fails, the stream says so through the
  // shared log (which this service keeps too) and closes the link.
  EXPECT_EQ(serviceLogRingLines(), (std::vector<std::string>{refused,
                                                             "Close TCP connection while sending data, errno 10054.",
                                                             refused, "connect () failed."}));

  // And a connect that works.
  TestListener listener;
  EXPECT_TRUE(stream.connect(htonl(INADDR_LOOPBACK), listener.port));
  ASSERT_TRUE(listener.acceptPeer());
  EXPECT_TRUE(stream.send("ok", 2));
  char got[2] = {};
  EXPECT_TRUE(listener.readExact(got, 2));
  EXPECT_EQ(std::string(got, 2), "ok");
}
