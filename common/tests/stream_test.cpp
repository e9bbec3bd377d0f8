// The socket and file streams under Wine.  Network cases use loopback with
// both ends in the test; a peer that never answers is a listener whose
// backlog is full (Linux then drops the connection request).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "report_count.h"
#include "test_time.h"
#include "vkcLog.h"
#include "win_fixture.h"
#include "winstream.h"

using namespace fixture;

namespace {

const unsigned kLoopback = htonl(INADDR_LOOPBACK);

class Streams : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    logFolder();
  }
  static void TearDownTestSuite() { WSACleanup(); }
};

// What connectWithTimeout gives a connect that gets no answer.
constexpr long long kConnectTimeoutMs = win::streamTCP::kConnectTimeoutMs;

// A port on loopback where nothing listens.
unsigned short closedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = kLoopback;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int size = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  closesocket(s);
  return ntohs(a.sin_port);
}

// True when no socket was left open since `before` was closed: handles are
// given out lowest first, so a new socket takes the freed value again.
bool noSocketLeftSince(SOCKET before) {
  SOCKET now = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  closesocket(now);
  return now == before;
}

SOCKET freedSocketValue() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  closesocket(s);
  return s;
}

}  // namespace

TEST_F(Streams, ConnectToNothingFailsFastAndKeepsTheStream) {
  win::streamTCP listener, kept;
  ASSERT_TRUE(listener.listen(0, kLoopback));
  ASSERT_TRUE(kept.connectWithTimeout(kLoopback, listener.localPort()));
  const SOCKET held = kept.getFD();

  // Refused at once: the refusal ends the wait, not the time-out, which is
  // made a hang guard here so that the two cannot be mistaken.
  SOCKET freed = freedSocketValue();
  const long long guard = vktest::guardMs(20000);
  long long start = vktest::steadyMs();
  EXPECT_FALSE(kept.connectWithTimeout(kLoopback, closedPort(), static_cast<int>(guard)));
  EXPECT_LT(vktest::steadyMs() - start, guard) << "the refusal did not wait out the time-out";
  EXPECT_TRUE(noSocketLeftSince(freed));
  EXPECT_EQ(kept.getFD(), held) << "a failed connect keeps what the stream had";

  // Never answered: the listener's backlog is full, so further requests are dropped.
  win::streamTCP full;
  ASSERT_TRUE(full.listen(0, kLoopback));
  ASSERT_EQ(listen(full.getFD(), 0), 0);
  win::streamTCP queued;
  ASSERT_TRUE(queued.connectWithTimeout(kLoopback, full.localPort()));
  freed = freedSocketValue();
  start = vktest::steadyMs();
  EXPECT_FALSE(kept.connectWithTimeout(kLoopback, full.localPort()));
  const long long waited = vktest::steadyMs() - start;
  EXPECT_GE(waited, kConnectTimeoutMs - 20) << "the time-out, less the clock's granularity";
  EXPECT_LE(waited, vktest::upperMs(kConnectTimeoutMs));
  EXPECT_TRUE(noSocketLeftSince(freed));
  EXPECT_EQ(kept.getFD(), held);
}

TEST_F(Streams, TcpRoundTrip) {
  ReportCount reports;
  win::streamTCP listener, client, server;
  ASSERT_TRUE(listener.listen(0, kLoopback));
  ASSERT_TRUE(client.connectWithTimeout(kLoopback, listener.localPort()));
  unsigned peer = 0;
  ASSERT_TRUE(server.accept(listener, &peer));
  EXPECT_EQ(peer, kLoopback);

  BOOL noDelay = FALSE;
  int size = sizeof noDelay;
  getsockopt(client.getFD(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size);
  EXPECT_TRUE(noDelay) << "short request and reply records go out at once";
  EXPECT_TRUE(client.runKeepAlive());

  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  std::thread sender([&] { EXPECT_TRUE(server.send(big.data(), static_cast<int>(big.size()))); });
  std::string got(big.size(), '\0');
  EXPECT_TRUE(client.recv(got.data(), static_cast<int>(got.size())));
  sender.join();
  EXPECT_EQ(got, big);

  EXPECT_TRUE(client.send("", 0));
  EXPECT_TRUE(client.send("hello", 5));
  char part[win::streamTCP::kPart];
  EXPECT_EQ(server.recvPart(part), 5);
  EXPECT_EQ(std::string(part, 5), "hello");
  EXPECT_TRUE(client.recv(part, 0));
  EXPECT_EQ(reports.count(), 0);

  // The peer closes after 3 of the 5 bytes.
  clearLog();
  EXPECT_TRUE(server.send("abc", 3));
  server.close();
  EXPECT_FALSE(client.recv(part, 5));
  EXPECT_FALSE(client.isOpen()) << "a transport error closes the stream";
  EXPECT_EQ(readLog(), "Close TCP connection while receiving data, errno 0.\r\n");
  EXPECT_EQ(client.recvPart(part), -1);
  EXPECT_FALSE(client.send("x", 1));
  EXPECT_FALSE(client.recv(part, 1));
  EXPECT_FALSE(client.runKeepAlive());
  EXPECT_EQ(reports.count(), 1);
}

TEST_F(Streams, RecvPartSeesAnOrderlyClose) {
  win::streamTCP listener, client, server;
  ASSERT_TRUE(listener.listen(0, kLoopback));
  ASSERT_TRUE(client.connectWithTimeout(kLoopback, listener.localPort()));
  ASSERT_TRUE(server.accept(listener, nullptr));
  server.close();
  char part[win::streamTCP::kPart];
  EXPECT_EQ(client.recvPart(part), 0);
}

TEST_F(Streams, ListenerRefusesAPortInUse) {
  ReportCount reports;
  win::streamTCP first, second;
  ASSERT_TRUE(first.listen(0, kLoopback));
  EXPECT_FALSE(second.listen(first.localPort(), kLoopback));
  EXPECT_EQ(reports.count(), 1);
}

TEST_F(Streams, UdpProbeRoundTrip) {
  win::streamUDP receiver, sender;
  ASSERT_TRUE(receiver.bind(0, kLoopback));
  ReportCount reports;
  // A host mask makes the directed broadcast the address itself.
  EXPECT_EQ(sender.sendBroadcast(0xFFFFFFFFu, kLoopback, 0x42, receiver.localPort()), 1);
  char datagram[win::streamUDP::kDatagram];
  unsigned from = 0;
  EXPECT_EQ(receiver.recv(datagram, &from), 1);
  EXPECT_EQ(datagram[0], 0x42);
  EXPECT_EQ(from, kLoopback);
  EXPECT_EQ(reports.count(), 0);
  EXPECT_TRUE(sender.socket()) << "created on first use";
}

TEST(Broadcast, DirectedAddress) {
  unsigned mask = 0, address = 0;
  ASSERT_TRUE(ip("255.255.255.0", &mask));
  ASSERT_TRUE(ip("192.168.1.7", &address));
  EXPECT_STREQ(ipToText(win::broadcastAddress(mask, address)), "192.168.1.255");
  ASSERT_TRUE(ip("255.255.0.0", &mask));
  EXPECT_STREQ(ipToText(win::broadcastAddress(mask, address)), "192.168.255.255");
}

// ---- file streams ----------------------------------------------------------------------

TEST(FileStreams, WrittenBesideAndRenamedOnCommit) {
  TempFolder dir;
  const wideString path = dir / "ip_range";
  ASSERT_TRUE(writeBytes(path, "old"));
  ReportCount reports;
  {
    win::streamOutFile out;
    ASSERT_TRUE(out.open(path.c_str()));
    EXPECT_EQ(out.printf("%s-%s\n", "10.0.0.10", "10.0.0.20"), 20);
    EXPECT_TRUE(out.bin("x", 1));
    EXPECT_TRUE(out.bin("", 0));
    EXPECT_EQ(readBytes(path), "old") << "nothing shows before the commit";
    EXPECT_TRUE(out.commit());
    EXPECT_FALSE(out.isOpen());
  }
  EXPECT_EQ(readBytes(path), "10.0.0.10-10.0.0.20\r\nx") << "text mode: LF is written as CR LF";
  {
    win::streamOutFile out;
    ASSERT_TRUE(out.open(path.c_str()));
    EXPECT_EQ(out.printf("half"), 4);
    // An error half-way: the owner drops the stream without committing.
  }
  EXPECT_EQ(readBytes(path), "10.0.0.10-10.0.0.20\r\nx");
  {
    // Left to the system's cache: replaced whole all the same.
    win::streamOutFile out;
    ASSERT_TRUE(out.open(path.c_str()));
    EXPECT_EQ(out.printf("10.0.0.30"), 9);
    EXPECT_EQ(readBytes(path), "10.0.0.10-10.0.0.20\r\nx");
    EXPECT_TRUE(out.commit(replaceFile::Durability::Cached));
  }
  EXPECT_EQ(readBytes(path), "10.0.0.30");
  EXPECT_EQ(listFolder(dir.path), std::vector<std::string>{"ip_range"});
  EXPECT_EQ(reports.count(), 0);

  win::streamOutFile out;
  EXPECT_FALSE(out.commit()) << "nothing open";
  EXPECT_FALSE(out.open((dir / "no\\such\\file").c_str(), true));
  EXPECT_EQ(reports.count(), 1) << "quiet";
  EXPECT_FALSE(out.open((dir / "no\\such\\file").c_str()));
  EXPECT_EQ(reports.count(), 2);
}

TEST(FileStreams, FormattedTextLimits) {
  TempFolder dir;
  win::streamOutFile out;
  ASSERT_TRUE(out.open((dir / "f").c_str()));
  ReportCount reports;
  EXPECT_EQ(out.printf("%s", ""), 0);
  EXPECT_EQ(out.printf("%s", std::string(10239, 'a').c_str()), -1) << "with its 0 it takes 10240 bytes";
  EXPECT_EQ(out.printf("%s", std::string(10238, 'b').c_str()), 10238);
  EXPECT_EQ(reports.count(), 2);
  ASSERT_TRUE(out.commit());
  const std::string written = readBytes(dir / "f");
  EXPECT_EQ(written.size(), 10238u);
  EXPECT_EQ(written.find_first_not_of('b'), std::string::npos);
  EXPECT_EQ(out.printf("late"), -1) << "a closed stream writes nothing";
}

// The tries the commit had refused because another held the target, and
// when the first was (steady clock, ms), as the product's hook reports them.
std::atomic<int> s_refusedTries{0};
std::atomic<long long> s_firstRefusedAt{0};
void noteRefusedTry() {
  if (s_refusedTries++ == 0) s_firstRefusedAt = vktest::steadyMs();
}

TEST(FileStreams, Open2WaitsForAHolder) {
  // commit() tries the rename again every 30 ms, ten times, while another
  // holds the target.  One holder lets go once the commit's first try has
  // been refused, the other keeps the file until commit() has given up.  A
  // cached commit renames the open temporary and must do the same.
  using replaceFile::Durability;
  const std::pair<Durability, bool> cases[] = {
      {Durability::Durable, true}, {Durability::Durable, false}, {Durability::Cached, true}, {Durability::Cached, false}};
  for (const auto& [durability, letsGo] : cases) {
    SCOPED_TRACE(durability == Durability::Cached ? "cached" : "durable");
    SCOPED_TRACE(letsGo ? "the holder lets go" : "the holder keeps the file");
    TempFolder dir;
    const wideString folder = dir.path.substr(0, dir.path.size() - 1);
    ASSERT_TRUE(writeBytes(dir / "ip", "10.0.0.1"));
    // Another thread holds the file open without sharing.
    HANDLE held = CreateFileW(wptr(dir / "ip"), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    s_refusedTries = 0;
    s_firstRefusedAt = 0;
    replaceFile::g_refusedTryHook = noteRefusedTry;
    std::atomic<bool> sawRefusal{false};
    std::thread holder([&] {
      if (!letsGo) return;
      sawRefusal = vktest::waitUntil([] { return s_refusedTries > 0; }, 20000, 1);
      CloseHandle(held);
    });
    ReportCount reports;
    const long long start = vktest::steadyMs();
    win::streamOutFile out;
    EXPECT_TRUE(out.open2(folder.c_str(), wide("ip").c_str()));
    EXPECT_EQ(out.printf("10.0.0.2"), 8);
    EXPECT_EQ(out.commit(durability), letsGo);
    const long long end = vktest::steadyMs();
    holder.join();
    replaceFile::g_refusedTryHook = nullptr;
    if (!letsGo) CloseHandle(held);
    EXPECT_EQ(readBytes(dir / "ip"), letsGo ? "10.0.0.2" : "10.0.0.1");
    EXPECT_EQ(listFolder(dir.path), std::vector<std::string>{"ip"});
    EXPECT_EQ(reports.count(), letsGo ? 0 : 1);
    if (letsGo) {
      EXPECT_TRUE(sawRefusal) << "the first try met the holder (a guard's time)";
      // The holder let go at the first refusal: the next try, which found
      // the file free, came only after its wait.
      EXPECT_GE(end - s_firstRefusedAt, replaceFile::kRetryMs) << "the try again came after its wait";
    } else {
      EXPECT_EQ(s_refusedTries, 1 + replaceFile::kRetries) << "the first try and every try again met the holder";
      // The commit's false answer shows that it gave up, after its waits;
      // the count of tries above, that it waited no more of them.
      EXPECT_GE(end - start, replaceFile::kRetries * replaceFile::kRetryMs) << "ten tries again, 30 ms apart";
    }
  }
}

TEST(FileStreams, Open2RefusesLongPaths) {
  ReportCount reports;
  win::streamOutFile out;
  const wideString folder(1020, 'f');
  EXPECT_FALSE(out.open2(folder.c_str(), wide("abc").c_str()));
  EXPECT_FALSE(out.open2(nullptr, wide("abc").c_str()));
  EXPECT_EQ(reports.count(), 2);
}
