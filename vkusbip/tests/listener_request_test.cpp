// The request listener: the request grammar, one request served over a
// loopback connection, and which peers count as the server's own networks.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ipHelper.h"
#include "listener.h"
#include "serviceLog.h"
#include "test_time.h"
#include "common/text.h"

namespace {

// Builds the log line expected for an internal error at the given step, with both names
// right-aligned to 20 columns and the step to 5, so step 36 prints as "(   36)". The padding
// matters because lines are compared as whole strings.
std::string errorLine(int step) {
  char line[1024];
  formatLine1024(line, "%20s (%5d), %20s: -- ERROR -- INTERNAL ERROR (0). Please, contact Velkor tech support.",
                 "..\\ip", step, "connectionProcessor");
  return line;
}

// Uses EXPECT because a fatal ASSERT needs a function that returns void; a bad literal is reported
// with its text and the test goes on.
unsigned ip(const char* text) {
  unsigned a = 0;
  EXPECT_TRUE(parseIPv4W(wideString(text, text + strlen(text)), &a)) << text;
  return a;
}

}  // namespace

// Pins down which error wins and how a bus id is normalised. Blanks and plus signs between the
// parts disappear, so "19 -\t+19 " becomes "19-19". Text after a complete number is ignored, but a
// dot demands another number: "1-1.2x" passes and "1-1.x" does not. Numbers run from 1 to 19, and
// a missing number is reported before a range error, as "0-x" shows. A minus sign is read as part
// of a number, which makes "1--2" a range error.
TEST(UsbipRequest, Grammar) {
  struct Case {
    const char* text;
    int result;
    const char* busid;
  };
  const Case cases[] = {
      {"USBIP: add 1-1", 0, "1-1"},
      {"usbip:ADD 2-1.4", 0, "2-1.4"},
      {"USBIP:\t \taDd\t19 -\t+19 ", 0, "19-19"},
      {"USBIP:add 1-2x", 0, "1-2"},
      {"USBIP: add 1-1.2x", 0, "1-1.2"},
      {"USBIP: add 3-1 .7", 0, "3-1.7"},
      // Devices behind further hubs keep their whole path.
      {"USBIP: add 1-1.2.3", 0, "1-1.2.3"},
      {"USBIP: add 1-1.2.3.4.5", 0, "1-1.2.3.4.5"},
      {"USBIP: remove 1-1", kRequestUnknownAction, ""},
      {"USBIP: 1-1 add", kRequestUnknownAction, ""},
      {"USBIP  add 1-1", kRequestNotUsbip, ""},
      {" USBIP: add 1-1", kRequestNotUsbip, ""},
      {"USBIP: add x-1", kRequestFirstNumber, ""},
      {"USBIP: add    12", kRequestFirstNumber, ""},
      {"USBIP: add - 1-1", kRequestFirstNumber, ""},
      {"USBIP: add 1+1", kRequestNoDash, ""},
      {"USBIP: add 1 1-1", kRequestNoDash, ""},
      {"USBIP: add 1-x", kRequestSecondNumber, ""},
      {"USBIP: add 1-  ", kRequestSecondNumber, ""},
      {"USBIP: add 0-x", kRequestSecondNumber, ""},
      {"USBIP: add 1-1.x", kRequestDeeperNumber, ""},
      {"USBIP: add 1-1.2.", kRequestDeeperNumber, ""},
      {"USBIP: add 0-1", kRequestFirstRange, ""},
      {"USBIP: add 20-1", kRequestFirstRange, ""},
      {"USBIP: add -1-1", kRequestFirstRange, ""},
      {"USBIP: add 1-20", kRequestSecondRange, ""},
      {"USBIP: add 1--2", kRequestSecondRange, ""},
      {"USBIP: add 1-99999999999", kRequestSecondRange, ""},
      {"USBIP: add 1-1.20", kRequestDeeperRange, ""},
      {"USBIP: add 1-1.2.0", kRequestDeeperRange, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    usbipRequest request{};
    EXPECT_EQ(parseUsbipRequest(c.text, static_cast<int>(strlen(c.text)), request), c.result);
    // The bus id counts only on success; what a refused request leaves there is not checked.
    if (c.result == 0) {
      EXPECT_STREQ(request.busid, c.busid);
    }
  }
}

// The bytes of one read as they come: their length decides first, and a
// NUL byte ends the text whatever follows it.
TEST(UsbipRequest, BytesOfOneRead) {
  struct Case {
    std::string bytes;
    int length;  // of the read; -1: the read failed
    int result;
    const char* busid;
  };
  // The same path twice, differing only in the blank after "add": 29 bytes are refused and 28
  // accepted, which puts the upper limit between them.
  const std::string longest = "USBIP:add 1-1.2.3.4.5.6.7.8.9";
  const std::string deepest = "USBIP:add1-1.2.3.4.5.6.7.8.9";
  // Texts with a NUL inside need the explicit length, or the string would end there. The split
  // literal "\0" "2" keeps the 2 from joining the octal escape. "USBIP:\0add 1-1.2" passes the
  // length check with its 16 bytes and fails only at the action, because the text stops after the
  // colon.
  const std::vector<Case> cases = {
      {"USBIP: add 1-", 13, kRequestTooShort, ""},
      {"", 0, kRequestTooShort, ""},
      {"", -1, kRequestTooShort, ""},
      {longest, 29, kRequestTooLong, ""},
      {longest + "012", 32, kRequestTooLong, ""},
      // As many hub levels as a request can hold.
      {deepest, 28, 0, "1-1.2.3.4.5.6.7.8.9"},
      {std::string("USBIP: add 1-1\0.2", 17), 17, 0, "1-1"},
      {std::string("USBIP: add 1-1.\0" "2", 17), 17, kRequestDeeperNumber, ""},
      {std::string("USBIP:\0add 1-1.2", 16), 16, kRequestUnknownAction, ""},
      {std::string("USB\0IP: add 1-1", 15), 15, kRequestNotUsbip, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A length beyond the bytes given would let the parser read past the string.
    ASSERT_LE(c.length, static_cast<int>(c.bytes.size()));
    usbipRequest request{};
    EXPECT_EQ(parseUsbipRequest(c.bytes.data(), c.length, request), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(request.busid, c.busid);
    }
  }
}

TEST(UsbipRequest, ServedOverAConnection) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // Static so that the import hook, a lambda without captures, can reach them.
  static std::vector<std::string> imports;
  static bool importResult;
  g_usbipImport = [](const char* busid, std::uint32_t terminal) {
    char dotted[16];
    iptoa(terminal, dotted);
    imports.push_back(std::string(dotted) + " " + busid);
    return importResult;
  };

  struct Case {
    std::string bytes;
    int delayMs;
    bool importSucceeds;
    std::vector<std::string> lines;
    std::vector<std::string> imported;
  };
  // 16 characters and 12 blanks make 28, the longest request accepted; the case with one more
  // blank expects the error of step 36 and no import.
  const std::string accepted28 = "USBIP: add 1-1.2" + std::string(12, ' ');
  const std::vector<Case> cases = {
      {"USBIP: add 1-1", 0, true, {"Action: add, ip 127.0.0.1, bus 1-1."}, {"127.0.0.1 1-1"}},
      {"usbip:ADD 2-1.4",
       0,
       false,
       {"Action: add, ip 127.0.0.1, bus 2-1.4.", "Add: incorrect termination (127.0.0.1, 2-1.4)."},
       {"127.0.0.1 2-1.4"}},
      {accepted28, 0, true, {"Action: add, ip 127.0.0.1, bus 1-1.2."}, {"127.0.0.1 1-1.2"}},
      {accepted28 + " ", 0, true, {errorLine(36)}, {}},
      {"USBIP: add 1-", 0, true, {errorLine(40)}, {}},
      {"USBIP: remove 1-1", 0, true, {"Unknown action."}, {}},
      {"USBIP: add 1-20", 0, true, {errorLine(84)}, {}},
      // A terminal's request comes at once; a client that waits (here well
      // beyond the listener's 10 ms) is dropped.
      {"USBIP: add 1-1", 200, true, {errorLine(20)}, {}},
  };

  win::streamTCP listener;
  listener.setFD(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const SOCKET listening = listener.getFD();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  // The bind left the port at zero, so the system chose one; reading the address back into a tells
  // the clients where to connect.
  int size = sizeof a;
  getsockname(listening, reinterpret_cast<sockaddr*>(&a), &size);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    resetServiceLogForTests();
    imports.clear();
    importResult = c.importSucceeds;
    // A request that comes at once is there before the accept, however
    // late the client's thread runs; the pause of a client that waits
    // starts once the listener's wait, counted from the accept, has.
    std::atomic<bool> sent{false}, accepted{false};
    std::thread client([&] {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        if (c.delayMs) {
          while (!accepted) Sleep(1);
          Sleep(c.delayMs);
        }
        send(s, c.bytes.data(), static_cast<int>(c.bytes.size()), 0);
        sent = true;
        // The request gets no reply: the server only closes.
        char byte;
        EXPECT_EQ(recv(s, &byte, 1, 0), 0);
      }
      // Set again for a failed connect, so that the wait for sent ends at once instead of running
      // out.
      sent = true;
      closesocket(s);
    });
    // A prompt client can connect and send before the accept, as the listen backlog holds its
    // connection. A delayed one waits for accepted first, so waiting for sent here would only time
    // out.
    if (!c.delayMs) {
      EXPECT_TRUE(vktest::waitUntil([&] { return sent.load(); }, 10000));
    }
    win::streamTCP connection;
    unsigned peer = 0;
    EXPECT_TRUE(connection.accept(listener, &peer));
    const DWORD acceptedAt = GetTickCount();
    accepted = true;
    if (connection.isOpen()) serveRequest(connection, peer, acceptedAt);
    EXPECT_FALSE(connection.isOpen());
    // The client sits in recv until its connection ends, so this join relies on serveRequest
    // having closed the stream. It must also come before the end of the loop body, whose locals
    // the thread uses by reference.
    client.join();
    EXPECT_EQ(serviceLogRingLines(), c.lines);
    EXPECT_EQ(imports, c.imported);
  }
  // The hook and the log are shared by the whole process, so later tests must not inherit them.
  g_usbipImport = nullptr;
  resetServiceLogForTests();
}

TEST(UsbipRequest, PeersOnTheServersOwnNetworksOnly) {
  struct Tables : ipHelperTables {
    bool addressTable(std::vector<ipAddressRow>& rows) override {
      rows.clear();
      rows.push_back({ip("10.9.0.1"), ip("255.255.255.0"), 1, 1});
      rows.push_back({ip("192.168.7.20"), ip("255.255.0.0"), 2, 1});
      return true;
    }
    bool adapters(std::vector<adapterRecord>& list) override {
      list.clear();
      return true;
    }
    bool neighbourTable(std::vector<neighbourRow>& rows) override {
      rows.clear();
      return true;
    }
  } tables;
  // The replacement is a local object, so the old pointer has to be back before the test returns;
  // the loop uses only EXPECT, which lets a failed case still reach the restore.
  ipHelperTables* saved = g_ipHelper;
  g_ipHelper = &tables;
  static const sysiplistVariant quiet{nullptr, SOCK_STREAM, IPPROTO_TCP, {0, 0}, 0};
  struct Case {
    const char* bindList;
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"10.9.0.1\n192.168.7.20", "10.9.0.2", true},
      {"10.9.0.1\n192.168.7.20", "192.168.200.1", true},
      {"10.9.0.1\n192.168.7.20", "10.9.1.2", false},
      {"10.9.0.1\n192.168.7.20", "8.8.8.8", false},
      {"10.9.0.1\n192.168.7.20", "127.0.0.1", true},
      {"10.9.0.1\n192.168.7.20", "127.5.6.7", true},
      // Bound to one interface: the other's network no longer counts.
      {"10.9.0.1", "10.9.0.200", true},
      {"10.9.0.1", "192.168.7.21", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bindList) + " " + c.peer);
    sysiplist list(c.bindList, 3, quiet);
    EXPECT_EQ(peerOnLocalNetwork(ip(c.peer), list), c.allowed);
  }
  g_ipHelper = saved;
}
