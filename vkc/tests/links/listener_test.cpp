// The service-log listener under Wine, on 127.0.0.1:779 only.  One listener
// serves the whole program, so the cases run in order against it; each case
// connects from an address of its own on the loopback network (127.0.0.n),
// which tells its messages apart from every other case's.
//
// The stand-in service (vksvcstandin) runs beside the tests with mailslots
// of this run's own names; the listener signals them as it starts and the
// stand-in answers with a scripted connection from 127.0.0.1.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errorBox.h"
#include "vkc/links/logListener.h"
#include "mailslot.h"
#include "vkc/tests/support/message_window.h"
#include "report_count.h"
#include "vkc/tests/standins/standin_process.h"
#include "vkc/tests/support/test_text.h"
#include "test_time.h"
#include "vkc/links/vkcMessages.h"
#include "crtThread.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

const unsigned kLoopback = htonl(INADDR_LOOPBACK);

// A hang guard of ms on this machine, as the Windows calls take it.
DWORD guard(long long ms) { return static_cast<DWORD>(vktest::guardMs(ms)); }

unsigned loopbackHost(int n) { return htonl(0x7F000000u | static_cast<unsigned>(n)); }

// ---- What the window received ---------------------------------------------------------

struct received {
  unsigned address;
  std::string what;  // "log <source> <text>", "seen <mac hex>", "died"
};

std::vector<received> g_received;  // window thread only

// Takes the messages as the main window does, freeing the blocks; a record
// whose block is not its text's n + 7 bytes with a 0 last shows up marked.
LRESULT collect(UINT message, WPARAM, LPARAM lParam, bool& handled) {
  if (message == WM_LOG_RECORD) {
    auto* record = reinterpret_cast<serviceLogRecordMessage*>(lParam);
    const size_t n = _msize(record) - kServiceLogMessageOverhead;
    std::string what = "log " + std::to_string(record->source) + " " + std::string(record->text, n);
    if (record->kind != kServiceLogRecordKind || record->text[n] != 0 || std::strlen(record->text) != n)
      what += " <bad block>";
    g_received.push_back({record->address, what});
    std::free(record);
    return 1;
  }
  if (message == WM_TERMINAL_SEEN) {
    auto* mac = reinterpret_cast<unsigned char*>(lParam);
    g_received.push_back({0, "seen " + hexOf(mac, 6) + (_msize(mac) == 6 ? "" : " <bad block>")});
    std::free(mac);
    return 1;
  }
  if (message == WM_LISTENER_DIED) {
    g_received.push_back({0, "died"});
    return 1;
  }
  handled = false;
  return 0;
}

// The messages from one peer, in order.  A terminal seen carries no address:
// it counts for the peer whose messages surround it, so the cases that send
// MACs are the only ones running at that time.
std::vector<std::string> messagesFrom(unsigned address, bool withSeen) {
  std::vector<std::string> out;
  for (const received& r : g_received)
    if (r.address == address || (withSeen && r.address == 0 && r.what.rfind("seen ", 0) == 0)) out.push_back(r.what);
  return out;
}

bool endsConnection(const std::string& what) {
  return what.find("Connection closed.") != std::string::npos || what.find("Internal error") != std::string::npos;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// ---- Clients --------------------------------------------------------------------------------

std::string header(unsigned length, unsigned source) {
  const char bytes[4] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                         static_cast<char>(source & 0xFF), static_cast<char>(source >> 8)};
  return std::string(bytes, 4);
}

std::string record(unsigned source, const std::string& text) {
  return header(static_cast<unsigned>(text.size()) + 4, source) + text;
}

const std::string kMAC("\x02\x00\x00\x00\x00\xab", 6);
const char kMACHex[] = "seen 0200000000ab";

// A connection to the listener from 127.0.0.<host>.
SOCKET connectFrom(int host) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopbackHost(host);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  a.sin_addr.s_addr = kLoopback;
  a.sin_port = htons(kServiceLogPort);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "from 127.0.0." << host;
  return s;
}

void sendAll(SOCKET s, const std::string& bytes) {
  if (bytes.empty()) return;
  EXPECT_EQ(send(s, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
}

// True when the listener closed the connection within the guard ms.
bool closedByListener(SOCKET s, long long ms = 20000) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  const long long guarded = vktest::guardMs(ms);
  timeval wait{static_cast<long>(guarded / 1000), static_cast<long>((guarded % 1000) * 1000)};
  char byte;
  return select(0, &readable, nullptr, nullptr, &wait) == 1 && recv(s, &byte, 1, 0) <= 0;
}

// ---- Seams put back after each case ---------------------------------------------------------

struct boxRecord {
  std::string text, caption;
};
std::vector<boxRecord> g_boxes;
std::vector<int> g_exits;

int recordBox(HWND, const char* text, const char* caption, UINT) {
  g_boxes.push_back({text, caption});
  return IDOK;
}

void recordExit(int code) { g_exits.push_back(code); }

uintptr_t failReaders(void (*routine)(void*), unsigned stack, void* argument) {
  if (routine == serviceLogConnection) return kThreadStartFailed;
  return _beginthread(routine, stack, argument);
}

uintptr_t failAcceptThread(void (*routine)(void*), unsigned stack, void* argument) {
  if (routine == serviceLogAcceptLoop) return kThreadStartFailed;
  return _beginthread(routine, stack, argument);
}

class seams {
 public:
  seams() : m_start(g_serviceLogThreadStart.load()) {
    g_boxes.clear();
    g_exits.clear();
    g_messageBoxA = recordBox;
    g_serviceLogExit = recordExit;
  }
  ~seams() {
    g_serviceLogThreadStart = m_start;
    g_messageBoxA = m_box;
    g_serviceLogExit = m_exit;
  }

 private:
  serviceLogThreadStartFn m_start;
  messageBoxAFn m_box = g_messageBoxA;
  serviceLogExitFn m_exit = g_serviceLogExit;
};

// "Критическая ошибка" in Windows-1251.
const char kFatalCaption[] = "\xCA\xF0\xE8\xF2\xE8\xF7\xE5\xF1\xEA\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0";

const std::string kTriggerHex = "4c6574277320626567696e206c6f672e00";  // "Let's begin log." and its 0

// ---- The fixture -------------------------------------------------------------------------------

class ServiceLog : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    logFolder();
    window = new messageWindow(collect);
    folder = new TempFolder;

    const std::string base = "\\\\.\\mailslot\\VKListenerTest" + std::to_string(GetCurrentProcessId());
    for (const char* service : {"FTP", "DHCP", "USBIP"}) slotNames.push_back(base + service);
    for (const std::string& name : slotNames) slotList.push_back(name.c_str());
    slotList.push_back(nullptr);

    const wideString script = *folder / "script.txt";
    ASSERT_TRUE(writeBytes(script, "# the TFTP service's first lines\n2 ftp says hello\nmac 02:00:00:00:00:ab\nclose\n"));
    std::wstring arguments = L"--seconds 300 --trigger 1 --script \"" + fixture::win(script) + L"\" --slots ";
    for (size_t i = 0; i < slotNames.size(); ++i)
      arguments += (i ? L"," : L"") + fixture::win(stringToWString(slotNames[i]));
    standin = new standinProcess;
    ASSERT_TRUE(standin->start(arguments));
    ASSERT_TRUE(vktest::waitUntil([] { return standin->has("ready"); }, 30000));

    g_serviceLogMailslots = slotList.data();
    // A start that fails (the port held by another program) records its box
    // and exit, as the cases' seams do: the box itself would wait for a
    // click that never comes.
    g_messageBoxA = recordBox;
    g_serviceLogExit = recordExit;
    const bool started = startServiceLogListener(window->handle(), kLoopback);
    ASSERT_TRUE(started) << (g_boxes.empty() ? std::string("no box") : "box: " + g_boxes[0].text)
                         << "; TCP 779 on 127.0.0.1 taken by another program?";
    ASSERT_TRUE(g_boxes.empty() && g_exits.empty());
    // The stand-in's connection ends before any case starts, so it never
    // counts against the cases' connections.
    EXPECT_TRUE(window->pumpUntil(
        [] {
          for (const std::string& m : messagesFrom(kLoopback, false))
            if (endsConnection(m)) return true;
          return false;
        },
        guard(30000)));
    standinMessages = messagesFrom(kLoopback, true);
  }
  static void TearDownTestSuite() {
    delete standin;
    delete folder;
    WSACleanup();
  }

  void SetUp() override { g_received.clear(); }

  // Pumps until the peer's connection ended (its last line arrived), at
  // most the guard ms.
  static bool waitForEnd(unsigned address, long long ms = 20000) {
    return window->pumpUntil(
        [address] {
          for (const std::string& m : messagesFrom(address, false))
            if (endsConnection(m)) return true;
          return false;
        },
        guard(ms));
  }
  static bool waitForCount(unsigned address, size_t count, long long ms = 20000) {
    return window->pumpUntil([address, count] { return messagesFrom(address, false).size() >= count; }, guard(ms));
  }
  // The stand-in's lines for the start's signal (the listener's text).
  static int startSignals() {
    int n = 0;
    for (const std::string& line : standin->lines())
      n += line.rfind("message ", 0) == 0 && line.size() > kTriggerHex.size() &&
           line.compare(line.size() - kTriggerHex.size(), kTriggerHex.size(), kTriggerHex) == 0;
    return n;
  }

  static messageWindow* window;
  static TempFolder* folder;
  static standinProcess* standin;
  static std::vector<std::string> slotNames;
  static std::vector<const char*> slotList;
  static std::vector<std::string> standinMessages;  // what the stand-in's connection gave
};

messageWindow* ServiceLog::window = nullptr;
TempFolder* ServiceLog::folder = nullptr;
standinProcess* ServiceLog::standin = nullptr;
std::vector<std::string> ServiceLog::slotNames;
std::vector<const char*> ServiceLog::slotList;
std::vector<std::string> ServiceLog::standinMessages;

}  // namespace

TEST_F(ServiceLog, StartSignalsEachServiceOnceAndTheStandInIsHeard) {
  // The stand-in may read the other slots after its scripted connection.
  EXPECT_TRUE(vktest::waitUntil([] { return startSignals() >= 3; }, 20000));
  ASSERT_EQ(startSignals(), 3);
  // The stand-in takes turns over its slots, so it reports what each slot
  // got, not the order across slots.
  for (size_t i = 0; i < slotNames.size(); ++i)
    EXPECT_TRUE(standin->has("message " + std::to_string(i + 1) + " " + slotNames[i] + " 17 " + kTriggerHex)) << slotNames[i];
  // Its scripted connection from 127.0.0.1: a line, a terminal seen, the close.
  EXPECT_TRUE(standin->has("connect 127.0.0.1:779 ok"));
  EXPECT_EQ(standinMessages,
            (std::vector<std::string>{"log 2 ftp says hello", kMACHex, "log 2 Connection closed."}));
}

TEST_F(ServiceLog, RecordsBecomeMessagesAndBadOnesEndTheConnection) {
  const auto fault = [](unsigned source, int line) {
    return "log " + std::to_string(source) + " VKCENTER: Internal error in .\\loglistener:" + std::to_string(line) + ".";
  };
  const std::string none = "log 255 Connection closed.";
  struct recordCase {
    const char* what;
    std::string bytes;
    bool clientCloses;  // else the listener must close the connection
    std::vector<std::string> expected;
  } cases[] = {
      {"length 4: an empty line", record(2, ""), true, {"log 2 ", "log 2 Connection closed."}},
      {"length 1000: 996 bytes", record(5, std::string(996, 'x')), true,
       {"log 5 " + std::string(996, 'x'), "log 5 Connection closed."}},
      {"a relayed terminal line", record(1, "terminal says hi"), true, {"log 1 terminal says hi", "log 1 Connection closed."}},
      {"bytes pass as they are", record(3, "\x01\xfe\xff"), true, {"log 3 \x01\xfe\xff", "log 3 Connection closed."}},
      {"length 1001", header(1001, 2) + std::string(997, 'x'), false, {fault(255, 80)}},
      {"length 3", header(3, 2), false, {fault(255, 80)}},
      {"length out of range after a line keeps the source", record(3, "a") + header(0, 3), false,
       {"log 3 a", fault(3, 80)}},
      {"source cut short", std::string("\x08\x00\x02", 3), true, {fault(255, 87)}},
      {"terminal seen: a MAC, no line", header(10, 50) + kMAC, true, {kMACHex, none}},
      {"terminal seen with length 12", header(12, 50) + kMAC + std::string(2, '\0'), false, {fault(255, 95)}},
      {"MAC cut short", header(10, 50) + std::string("\x02\x00\x00", 3), true, {fault(255, 102)}},
      {"terminal seen leaves the source as it is", record(3, "x") + header(10, 50) + kMAC + record(3, "y"), true,
       {"log 3 x", kMACHex, "log 3 y", "log 3 Connection closed."}},
      {"source 3 then 2", record(3, "dhcp") + record(2, "tftp"), false, {"log 3 dhcp", fault(3, 116)}},
      {"text cut short", header(10, 2) + "abc", true, {fault(2, 125)}},
      {"connect and close", "", true, {none}},
  };
  int host = 10;
  for (const recordCase& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned address = loopbackHost(++host);
    g_received.clear();
    SOCKET client = connectFrom(host);
    sendAll(client, c.bytes);
    if (c.clientCloses) closesocket(client);
    ASSERT_TRUE(waitForEnd(address));
    // Nothing may follow the last line; the reader's thread, which would
    // send it, has no handle to wait for, so the window's loop runs a while.
    window->pumpFor(50);
    EXPECT_EQ(messagesFrom(address, true), c.expected);
    if (!c.clientCloses) {
      EXPECT_TRUE(closedByListener(client));
      closesocket(client);
    }
  }
  g_received.clear();
  EXPECT_EQ(serviceLogConnectionCount(), 0);
}

TEST_F(ServiceLog, SeventeenthConnectionIsClosedWhileSixteenAreServed) {
  const int before = countOf(readLog(), "refused: 16 connections are open.");
  std::vector<SOCKET> clients;
  for (int i = 0; i < kMaxServiceLogConnections; ++i) {
    clients.push_back(connectFrom(101 + i));
    sendAll(clients.back(), record(2, "hello"));
  }
  for (int i = 0; i < kMaxServiceLogConnections; ++i) ASSERT_TRUE(waitForCount(loopbackHost(101 + i), 1));
  EXPECT_EQ(serviceLogConnectionCount(), kMaxServiceLogConnections);

  SOCKET extra = connectFrom(117);
  sendAll(extra, record(2, "one too many"));
  EXPECT_TRUE(closedByListener(extra));
  closesocket(extra);
  EXPECT_EQ(countOf(readLog(), "Service log: connection from 127.0.0.117 refused: 16 connections are open."), 1);
  EXPECT_EQ(countOf(readLog(), "refused: 16 connections are open."), before + 1);

  // The sixteen are still served.
  sendAll(clients.front(), record(2, "still here"));
  ASSERT_TRUE(waitForCount(loopbackHost(101), 2));
  EXPECT_EQ(messagesFrom(loopbackHost(101), false), (std::vector<std::string>{"log 2 hello", "log 2 still here"}));

  // Closing them gives every place back: a new connection is served at once.
  for (SOCKET c : clients) closesocket(c);
  for (int i = 0; i < kMaxServiceLogConnections; ++i) ASSERT_TRUE(waitForEnd(loopbackHost(101 + i)));
  EXPECT_EQ(serviceLogConnectionCount(), 0);
  SOCKET again = connectFrom(118);
  sendAll(again, record(3, "served again"));
  ASSERT_TRUE(waitForCount(loopbackHost(118), 1));
  closesocket(again);
  ASSERT_TRUE(waitForEnd(loopbackHost(118)));
  EXPECT_EQ(messagesFrom(loopbackHost(118), false),
            (std::vector<std::string>{"log 3 served again", "log 3 Connection closed."}));
  // The accept loop has served a later connection: it is long past the
  // refused one, which brought nothing.
  EXPECT_TRUE(messagesFrom(loopbackHost(117), true).empty());
  g_received.clear();
}

TEST_F(ServiceLog, AReaderThatCannotStartClosesItsConnectionAndTheListenerGoesOn) {
  const std::string line = "Service log: no reader thread for the connection from 127.0.0.120, closed.";
  const int before = countOf(readLog(), line);
  {
    seams guard;
    g_serviceLogThreadStart = failReaders;
    // More failures than there are places: none of them may keep a place.
    for (int i = 0; i < kMaxServiceLogConnections + 2; ++i) {
      SOCKET client = connectFrom(120);
      sendAll(client, record(2, "lost"));
      EXPECT_TRUE(closedByListener(client));
      closesocket(client);
    }
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_TRUE(g_exits.empty());
  }
  EXPECT_EQ(serviceLogConnectionCount(), 0);

  SOCKET client = connectFrom(121);
  sendAll(client, record(5, "usbip here"));
  closesocket(client);
  ASSERT_TRUE(waitForEnd(loopbackHost(121)));
  EXPECT_EQ(messagesFrom(loopbackHost(121), false),
            (std::vector<std::string>{"log 5 usbip here", "log 5 Connection closed."}));
  // The accept loop has served a later connection: it is past the failed
  // ones, which brought nothing but their log lines.
  EXPECT_TRUE(messagesFrom(loopbackHost(120), true).empty());
  EXPECT_EQ(countOf(readLog(), line), before + kMaxServiceLogConnections + 2);
  g_received.clear();
}

TEST_F(ServiceLog, FatalStartsShowTheBoxAndEndWithCodeOne) {
  struct fatalCase {
    const char* what;
    serviceLogThreadStartFn start;  // null: the runtime's
    unsigned short port;            // 779 is taken by the running listener
    const char* box;
  } cases[] = {
      {"the port is taken", nullptr, kServiceLogPort, "listen () failed"},
      {"no accept thread", failAcceptThread, 0, "_beginthread () failed"},
  };
  for (const fatalCase& c : cases) {
    SCOPED_TRACE(c.what);
    seams guard;
    if (c.start) g_serviceLogThreadStart = c.start;
    EXPECT_FALSE(startServiceLogListener(window->handle(), kLoopback, c.port));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, c.box);
    EXPECT_EQ(g_boxes[0].caption, kFatalCaption);
    EXPECT_EQ(g_exits, std::vector<int>{1});
  }
  // Neither start signalled the services again.  The stand-in reads its
  // slots in turn, one message each: once it has read a mark written to the
  // last slot after the starts, it has read whatever they wrote.
  ASSERT_TRUE(writeMailslot(slotNames.back().c_str(), "after", 5));
  const std::string mark = "message " + std::to_string(slotNames.size()) + " " + slotNames.back() + " 5 6166746572";
  EXPECT_TRUE(vktest::waitUntil([&] { return standin->has(mark); }, 20000));
  EXPECT_EQ(startSignals(), 3);
}

TEST_F(ServiceLog, AcceptThatKeepsFailingGivesUpOnceWithoutSpinning) {
  const serviceLogAcceptRetry saved = g_serviceLogAcceptRetry;
  g_serviceLogAcceptRetry = {3, 50};
  ReportCount reports;
  win::streamTCP never;  // never opened: every accept fails at once
  const auto start = std::chrono::steady_clock::now();
  serviceLogAcceptLoop(new serviceLogAcceptArgs{window->handle(), &never});
  const auto took = std::chrono::steady_clock::now() - start;
  g_serviceLogAcceptRetry = saved;

  EXPECT_EQ(messagesFrom(0, true), std::vector<std::string>{"died"});
  EXPECT_EQ(reports.count(), 3);
  EXPECT_GE(took, std::chrono::milliseconds(100));  // two pauses between three tries
  EXPECT_EQ(countOf(readLog(), "Service log: accept failed 3 times in a row"), 1);
  g_received.clear();
}

TEST_F(ServiceLog, SignalWritesTheStartTextAndTellsAMissingSlot) {
  const std::string name = "\\\\.\\mailslot\\VKListenerSignal" + std::to_string(GetCurrentProcessId());
  EXPECT_FALSE(signalServiceLogMailslot(name.c_str()));

  HANDLE slot = INVALID_HANDLE_VALUE;
  ASSERT_EQ(createMailslot(name.c_str(), slot, 0), 1);
  EXPECT_TRUE(signalServiceLogMailslot(name.c_str()));
  char buffer[kMailslotBufferSize];
  unsigned count = 0;
  ASSERT_EQ(readMailslotMessage(slot, buffer, sizeof buffer, count), mailslotRead::message);
  EXPECT_EQ(std::string(buffer, count), std::string("Let's begin log.\0", 17));
  CloseHandle(slot);
}

TEST_F(ServiceLog, MessagesOfBadArgumentsAreNotSent) {
  ReportCount reports;
  sendLogRecord(window->handle(), kLoopback, 2, "text", -1);
  sendLogRecord(window->handle(), kLoopback, 2, nullptr, 3);
  EXPECT_EQ(reports.count(), 2);
  // A long formatted text is cut to the format buffer.
  sendLogPrintf(window->handle(), loopbackHost(99), 2, "%s", std::string(20000, 'z').c_str());
  sendLogText(window->handle(), loopbackHost(99), 0x0103, "low byte");
  ASSERT_EQ(messagesFrom(loopbackHost(99), false).size(), 2u);
  EXPECT_EQ(messagesFrom(loopbackHost(99), false)[0], "log 2 " + std::string(10239, 'z'));
  EXPECT_EQ(messagesFrom(loopbackHost(99), false)[1], "log 3 low byte");
  g_received.clear();
}
