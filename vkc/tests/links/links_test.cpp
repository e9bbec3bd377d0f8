// The links to a running terminal under Wine: the live log against a scripted
// terminal, the commands against a scripted rsh peer, Wake-on-LAN to a
// loopback receiver and the log tab's controls.
//
// Every peer lives on an address of its own on the loopback network
// (127.76.x.y) with a port the system chooses, so that these tests never meet
// another program's listener; the links are aimed at those ports through
// their port settings.  The scripted peers speak the terminal's side of the
// wire exactly as its supervisor does.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "errorBox.h"
#include "fake_ip_tables.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/store/pageHooks.h"
#include "report_count.h"
#include "vkc/tests/store/store_support.h"
#include "sysiplist.h"
#include "vkc/links/terminalCommands.h"
#include "vkc/links/terminalLog.h"
#include "vkc/store/terminalStore.h"
#include "test_time.h"
#include "vkc/links/vkcMessages.h"

namespace {

// Winsock has to be started before the first socket call of the process and stays up until the
// last test is over, so it is tied to the whole run rather than to a fixture.
class winsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
// Registered during static initialisation, before the tests run. Google Test takes ownership of
// the object and deletes it, so it must not be deleted here.
const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new winsockEnvironment);

// The identity shared by the scripted hellos, the list's record and the window's checks. It begins
// with a zero byte, so it must be handled with an explicit length and not as a C string.
const unsigned char kMAC[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x76};
const char kMACFolder[] = "00.1A.2B.3C.4D.76";

unsigned loopback(const char* dotted) { return store::address(dotted); }

std::string cp1251(const wchar_t* text) {
  // With a length of -1 the count includes the terminating 0, which the last resize drops: "abc"
  // gives n = 4 and a result of 3 bytes. If the conversion fails, n is 0, the string starts with
  // one byte and comes out empty.
  const int n = WideCharToMultiByte(1251, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(1251, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// ---- Wire bytes --------------------------------------------------------------------------

std::string u32(uint32_t v) {
  // Lowest byte first, whatever the host's order: 0xA00000 becomes 00 00 A0 00.
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}
// The explicit count of 6 keeps the zero byte at the front of the address from ending the string.
std::string macBytes(const unsigned char* mac) { return std::string(reinterpret_cast<const char*>(mac), 6); }
// A text field of the hello: its length, then the bytes as given.
std::string field(const std::string& bytes) { return u32(static_cast<uint32_t>(bytes.size())) + bytes; }
// The 0 becomes a counted byte of the string, so field() includes it in the length: "5.0.07" makes
// 7 bytes and its field 11.
std::string z(const char* text) { return std::string(text) + '\0'; }

// Version and host are passed with their length prefixes already on, so that a case can give a
// wrong length or leave out the 0. The defaults make 11 + 12 + 6 = 29 bytes.
std::string helloBody(const std::string& version = field(z("5.0.07")), const std::string& host = field(z("Kassa-1")),
                      const std::string& mac = macBytes(kMAC), const std::string& tail = "") {
  return version + host + mac + tail;
}
// The length in front covers the body but not itself: the default hello starts with 29 and takes
// 33 bytes on the wire.
std::string hello(const std::string& body = helloBody()) { return u32(static_cast<uint32_t>(body.size())) + body; }
// Kept apart from frame() so that a test can announce more bytes than it sends. A header takes 5
// bytes: the type, then the length.
std::string frameHeader(unsigned char type, uint32_t length) { return std::string(1, static_cast<char>(type)) + u32(length); }
std::string frame(unsigned char type, const std::string& bytes) {
  return frameHeader(type, static_cast<uint32_t>(bytes.size())) + bytes;
}

// ---- A scripted TCP peer -----------------------------------------------------------------

// Listens on address (a port the system chooses), accepts one connection
// (within a guard of 20 s) and runs the conversation on it in a thread of
// its own.
class scriptedPeer {
 public:
  // The socket is bound and listening before the constructor returns, so a link may connect at
  // once, even if the thread has not reached accept yet. The conversation is copied into the
  // thread, but whatever it captured by reference has to outlive this object.
  scriptedPeer(unsigned address, std::function<void(SOCKET)> conversation) {
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    // The port in the address is still 0, which makes the system choose a free one; getsockname
    // below reads it back.
    EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(m_listener, 4), 0);
    int length = sizeof at;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);
    m_thread = std::thread([this, conversation] {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(m_listener, &set);
      const long long guard = vktest::guardMs(20000);
      // Split into seconds and microseconds: 20000 ms gives 20 and 0, and 20500 ms would give 20
      // and 500000.
      timeval wait = {static_cast<long>(guard / 1000), static_cast<long>(guard % 1000 * 1000)};
      // Winsock ignores the first argument. On a timeout the thread just ends and accepted stays
      // 0, so a link that does not connect shows up in the test's own checks and not as a hang.
      if (select(0, &set, nullptr, nullptr, &wait) != 1) return;
      SOCKET c = accept(m_listener, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      // Counted before the conversation starts, so the count is right by the time the client
      // receives its first byte.
      ++accepted;
      conversation(c);
      // Closing after the script is the end of stream that the link sees; a script that sends
      // nothing therefore looks like a terminal that hangs up at once.
      closesocket(c);
    });
  }
  ~scriptedPeer() {
    // Join first: the thread still uses the listener. Once the destructor is through, the
    // conversation is over and the test may read what it wrote without a lock. With no client,
    // this waits until the guard runs out.
    m_thread.join();
    closesocket(m_listener);
  }
  scriptedPeer(const scriptedPeer&) = delete;
  scriptedPeer& operator=(const scriptedPeer&) = delete;

  unsigned short port = 0;
  // Written by the peer's thread and read by the test's, hence atomic.
  std::atomic<int> accepted{0};

 private:
  SOCKET m_listener = INVALID_SOCKET;
  std::thread m_thread;
};

bool sendAll(SOCKET s, const std::string& bytes) {
  // send may take fewer bytes than offered, so the loop goes on from where it stopped. An empty
  // string makes no call and counts as success.
  for (size_t at = 0; at < bytes.size();) {
    const int n = send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A port on which nobody listens (bound once, then given back).
unsigned short unusedPort(unsigned address) {
  // The socket is bound but does not listen, so after closesocket a connection to that address and
  // port is refused.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = address;
  bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  int length = sizeof at;
  getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
  closesocket(s);
  return ntohs(at.sin_port);
}

// ---- The main window's side --------------------------------------------------------------

// What the window got, in order; "<bad block>" marks a record whose block is
// not exactly kind 2, the terminal's MAC, its text and a 0.
struct windowSide {
  // A test that runs a link more than once must reset the whole structure in between, because
  // runLink waits for ended to be exactly 1.
  std::vector<std::string> lines;
  int seen = 0;
  int ended = 0;
};
windowSide g_window;  // window thread only

// The lParam of all three messages is a heap block that the receiver owns: the first two are freed
// here, the third is passed on to onTerminalLogEnded, which frees it. Messages of other kinds are
// handed back through handled.
LRESULT onMessage(UINT message, WPARAM, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_LOG_RECORD: {
      auto* record = reinterpret_cast<terminalLogRecordMessage*>(lParam);
      // The text's length is not sent but follows from the block's size. The overhead includes the
      // ending 0, so text[n] is the last byte of the block: for "line one" n is 8 and text[8] must
      // be 0.
      const size_t n = _msize(record) - kTerminalLogMessageOverhead;
      std::string line(record->text, n);
      if (record->kind != kTerminalLogRecordKind || record->text[n] != 0 || std::memcmp(record->mac, kMAC, 6) != 0)
        line += " <bad block>";
      g_window.lines.push_back(line);
      std::free(record);
      return 1;
    }
    case WM_TERMINAL_SEEN: {
      auto* mac = static_cast<unsigned char*>(reinterpret_cast<void*>(lParam));
      // The block must be exactly six bytes long. A wrong size or address is not counted, and the
      // test then fails on its expected number of seen messages.
      if (_msize(mac) == 6 && std::memcmp(mac, kMAC, 6) == 0) ++g_window.seen;
      std::free(mac);
      return 1;
    }
    case WM_TERMINAL_LOG_ENDED:
      ++g_window.ended;
      // The real handler runs within the same message, so when runLink finds ended at 1 the record
      // has already been marked as not running.
      onTerminalLogEnded(reinterpret_cast<void*>(lParam));
      return 1;
  }
  handled = false;
  return 0;
}

// The page as the core sees it: the start button's state, the WOL input.
struct pageSide {
  pageSide() {
    // Starts from a fresh set, so hooks left by something else cannot act; the ones below replace
    // just what the link code is tested through.
    g_pageHooks = pageHooks();
    g_pageHooks.setElementEnabled = [this](const char* selector, bool enabled) {
      calls.push_back(std::string(enabled ? "enable " : "disable ") + selector);
    };
    g_pageHooks.elementText = [this](const char* selector, std::string& text) {
      // The WOL input is the one element with a text here; other selectors are reported as not
      // found.
      if (std::string(selector) != "input#WOL_port") return false;
      text = wolInput;
      return true;
    };
    g_pageHooks.setElementText = [this](const char* selector, const std::string& text) {
      calls.push_back(std::string("text ") + selector + " " + text);
    };
    g_pageHooks.refreshLogView = [this] { calls.push_back("refresh log"); };
  }
  // The hooks hold a pointer to this object, so they must be gone before it is.
  ~pageSide() { g_pageHooks = pageHooks(); }
  // All page changes go into one list, so tests check their order as well as their content.
  std::vector<std::string> calls;
  std::string wolInput;
};

struct box {
  std::string text, title;
  UINT type;
};
std::vector<box> g_boxes;
// Stands in for MessageBoxA: it notes the box and answers at once, as a real one would block the
// test until somebody clicked.
int recordBox(HWND, const char* text, const char* title, UINT type) {
  g_boxes.push_back({text, title, type});
  return IDOK;
}

// A terminals folder with the one terminal, current, at address.
class LinksTest : public ::testing::Test {
 protected:
  // The message box hook is set before any code under test can run. The record gets no address
  // here; tests that need one set info.ip themselves.
  void SetUp() override {
    g_window = windowSide();
    g_boxes.clear();
    g_messageBoxA = &recordBox;
    record = new terminalRecord(0, kMAC, "oldname");
    ASSERT_TRUE(insertTerminal(record));
    g_currentTerminal = record;
  }
  // The hook and the ports are globals that outlive the fixture, so a port aimed at one test's
  // peer must not reach the next test.
  void TearDown() override {
    g_messageBoxA = &MessageBoxA;
    g_terminalLogPort = kTerminalLogPort;
    g_terminalCommandPort = kTerminalCommandPort;
  }

  // Runs the current terminal's link to its end.
  void runLink() {
    // The link reports through window messages, so the test's thread has to pump them until the
    // end message arrives. The window's notes must be fresh before the call: with ended already at
    // 1 the wait would be over at once, and a second end would make it 2.
    startTerminalLog(window.handle());
    ASSERT_TRUE(record->log.running());
    ASSERT_TRUE(window.pumpUntil([] { return g_window.ended == 1; }, static_cast<DWORD>(vktest::guardMs(30000))))
        << "the link did not end";
    EXPECT_FALSE(record->log.running());
  }

  // Reads the files on disk and not the list's record, so a test can tell what the link stored
  // from what the window thread holds in memory.
  terminalInfo folderInfo() {
    terminalInfo info(0, kMAC, nullptr, nullptr);
    EXPECT_TRUE(readTerminalInfoFiles(info));
    return info;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // window goes before the page's hooks, and both go before the terminals folder.
  store::Terminals terminals;
  pageSide page;
  messageWindow window{&onMessage};
  terminalRecord* record = nullptr;
};

const std::string kClosed = "[vkc.exe] Соединение закрыто.";
// The number names the check that failed, so a case proves that its input was stopped at the
// intended place and not merely refused somewhere.
std::string fault(int line) { return "Internal logging error at line " + std::to_string(line) + "."; }

// ---- The live log ----------------------------------------------------------------------------

struct linkCase {
  const char* what;
  std::string script;  // the terminal's bytes, then it closes
  std::vector<std::string> lines;
  // 1 when the hello was accepted, even if a later frame fails; 0 when the link ended within the
  // hello.
  int seen;
};

TEST_F(LinksTest, LiveLogTurnsTheTerminalsBytesIntoRecordsAndChecksEveryField) {
  const std::string ok = hello();
  // Most cases spoil one field and leave those before it valid, so the check for that field is the
  // one reached. Sizes sit just past a limit: "5.0.7" with 11 letters and the 0 makes 17 bytes. A
  // literal used without a length ends at its first zero byte, so "frame length cut" sends two
  // bytes after the hello; strings that need inner zeros state their length.
  const linkCase cases[] = {
      {"records, an unsupported type and the close", ok + frame(3, "x") + frame(1, "line one") + frame(1, "") +
                                                          frame(1, "строка \x01\xff"),
       {"Unsupported VKC message 3.", "line one", "строка \x01\xff", kClosed}, 1},
      {"an empty frame makes no record", ok + frame(1, ""), {kClosed}, 1},
      {"no hello at all", "", {fault(511)}, 0},
      {"hello of length 0", u32(0), {fault(512)}, 0},
      {"hello of length 128", u32(128) + std::string(128, 'a'), {fault(513)}, 0},
      {"hello cut short", u32(40) + "abc", {fault(516)}, 0},
      {"version without its NUL", hello(helloBody(field("5.0.7"))), {fault(525)}, 0},
      {"version of 17 bytes", hello(helloBody(field(z("5.0.7xxxxxxxxxxx")))), {fault(525)}, 0},
      {"version length 0", hello(helloBody(u32(0))), {fault(528)}, 0},
      {"version not d.d.d", hello(helloBody(field(z("5.x.7")))), {fault(528)}, 0},
      {"host of 33 bytes", hello(helloBody(field(z("5.0.7")), field(std::string(32, 'h') + '\0'))), {fault(534)}, 0},
      {"MAC cut", hello(helloBody(field(z("5.0.7")), u32(0), macBytes(kMAC).substr(0, 5))), {fault(537)}, 0},
      {"another terminal's MAC", hello(helloBody(field(z("5.0.7")), u32(0), std::string("\x00\x1a\x2b\x3c\x4d\x77", 6))),
       {fault(542)}, 0},
      {"boot tag 1 without the server", hello(helloBody(field(z("5.0.7")), u32(0), macBytes(kMAC), "\x01\x0a\x00")),
       {fault(556)}, 0},
      {"boot tag 1 with the server (no DHCP service here)",
       hello(helloBody(field(z("5.0.7")), u32(0), macBytes(kMAC), std::string("\x01\x0a\x00\x00\x01", 5))), {kClosed}, 1},
      {"frame length cut", ok + "\x01\x05\x00", {fault(600)}, 1},
      {"a frame of 10 MiB", ok + frameHeader(1, 0xA00000), {fault(601)}, 1},
      {"a frame just below 10 MiB is read (and cut here)", ok + frameHeader(1, 0x9FFFFF) + "abc", {fault(606)}, 1},
  };
  for (const linkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so the notes of the previous link are cleared before the next
    // one.
    g_window = windowSide();
    record->info.ip = loopback("127.76.0.2");
    // Capturing the case by reference is fine: the peer is destroyed, and its thread joined,
    // before the loop moves on.
    scriptedPeer terminal(record->info.ip, [&](SOCKET s) { sendAll(s, c.script); });
    g_terminalLogPort = terminal.port;
    runLink();
    EXPECT_EQ(g_window.lines, c.lines);
    EXPECT_EQ(g_window.seen, c.seen);
    // One connection per run: a link that fails does not try again by itself.
    EXPECT_EQ(terminal.accepted, 1);
  }
}

TEST_F(LinksTest, HelloUpdatesTheFolderAndKeepsAGivenNameAgainstTheDefaultOne) {
  record->info.ip = loopback("127.76.0.2");
  {
    scriptedPeer terminal(record->info.ip, [](SOCKET s) { sendAll(s, hello()); });
    g_terminalLogPort = terminal.port;
    runLink();
  }
  terminalInfo info = folderInfo();
  EXPECT_STREQ(info.version, "5.0.7");  // as three numbers
  EXPECT_STREQ(info.host, "Kassa-1");
  EXPECT_EQ(info.ip, loopback("127.76.0.2"));

  // A terminal nobody named reports "vkt" and its MAC: the name stays.
  g_window = windowSide();
  {
    scriptedPeer terminal(record->info.ip, [](SOCKET s) {
      // The reported host is "vkt" with the digits of kMAC in lower case, which is what marks it
      // as the default name. The new version is still stored, so only the name is held back.
      sendAll(s, hello(helloBody(field(z("5.0.10")), field(z("vkt001a2b3c4d76")), macBytes(kMAC), "\x02")));
    });
    g_terminalLogPort = terminal.port;
    runLink();
  }
  info = folderInfo();
  EXPECT_STREQ(info.version, "5.0.10");
  // The name kept is the one in the list's record, not the "Kassa-1" that the first link wrote
  // into the folder.
  EXPECT_STREQ(info.host, "oldname");
  EXPECT_EQ(g_window.lines, std::vector<std::string>{kClosed});
  // The list's record is the window thread's: the link never wrote it.
  EXPECT_STREQ(record->info.host, "oldname");
  EXPECT_STREQ(record->info.version, "");
}

TEST_F(LinksTest, UnknownAddressIsLookedUpInTheARPTable) {
  // The record's address is 0 in this test, which sends the link to the neighbour table. The table
  // starts without a row for the terminal.
  FakeTables tables;
  {
    // No row: one line, no connection.
    scriptedPeer terminal(loopback("127.76.0.2"), [](SOCKET s) { sendAll(s, hello()); });
    g_terminalLogPort = terminal.port;
    runLink();
    EXPECT_EQ(g_window.lines, std::vector<std::string>{"[vkc.exe] Невозможно определить IP по МАКу терминала."});
    // Let the peer's wait end without a connection.
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = loopback("127.76.0.2");
    at.sin_port = htons(terminal.port);
    // Checked before the connection below, which is made by the test itself and would raise the
    // count.
    EXPECT_EQ(terminal.accepted, 0);
    // Without this the peer's thread would sit in select until its guard ran out, and the
    // destructor would wait for it.
    connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at);
    closesocket(c);
  }
  // A row of address 0 is no address.
  g_window = windowSide();
  // The MAC matches and the address is left at 0, so the lookup finds a row but no usable address.
  // That is a different failure from finding no row, and gives a different line.
  neighbourRow zero;
  std::memcpy(zero.mac, kMAC, 6);
  zero.macLength = 6;
  zero.type = 3;
  tables.neighbours.push_back(zero);
  runLink();
  EXPECT_EQ(g_window.lines, std::vector<std::string>{fault(487)});
  // The zero row has the same MAC as the good row added next and could be found in its place.
  tables.neighbours.clear();

  g_window = windowSide();
  tables.neighbour("127.76.0.2", kMAC);
  scriptedPeer terminal(loopback("127.76.0.2"), [](SOCKET s) { sendAll(s, hello()); });
  g_terminalLogPort = terminal.port;
  runLink();
  EXPECT_EQ(g_window.lines, std::vector<std::string>{kClosed});
  // The address found goes to the folder, while the list's record keeps its 0.
  EXPECT_EQ(folderInfo().ip, loopback("127.76.0.2"));
  EXPECT_EQ(record->info.ip, 0u);
}

TEST_F(LinksTest, RefusedConnectionIsOneLine) {
  record->info.ip = loopback("127.76.0.9");
  g_terminalLogPort = unusedPort(record->info.ip);
  runLink();
  EXPECT_EQ(g_window.lines, std::vector<std::string>{"[vkc.exe] Не удалось подключиться к 127.76.0.9:" +
                                                     std::to_string(g_terminalLogPort) + "."});
  // The terminal counts as seen after a valid hello, so a refused connection must not report it.
  EXPECT_EQ(g_window.seen, 0);
}

TEST_F(LinksTest, EndOfLinkEnablesTheStartButtonOnlyForTheShownTerminal) {
  // Shown: the button comes back.
  record->info.ip = loopback("127.76.0.9");
  g_terminalLogPort = unusedPort(record->info.ip);
  runLink();
  // The first call comes from starting the link, the second from its end message.
  EXPECT_EQ(page.calls, (std::vector<std::string>{"disable button#terminals_logStart",
                                                  "enable button#terminals_logStart"}));

  // Another terminal is current by the time the link ends: nothing on the page.
  page.calls.clear();
  g_window = windowSide();
  terminalRecord* other = new terminalRecord(0, store::mac("00:1A:2B:3C:4D:01").data(), "");
  ASSERT_TRUE(insertTerminal(other));
  // Any non-null value makes the log count as running, so the end can be played through without a
  // thread.
  record->log.thread = reinterpret_cast<void*>(1);
  g_currentTerminal = other;
  // Allocated with malloc because onTerminalLogEnded takes the block over and frees it. The
  // handler is called directly here, so g_window.ended does not change.
  void* block = std::malloc(6);
  std::memcpy(block, kMAC, 6);
  onTerminalLogEnded(block);
  // The terminal's own state is cleared even though it is not the one shown; just the page is left
  // alone.
  EXPECT_FALSE(record->log.running());
  EXPECT_TRUE(page.calls.empty());

  // A terminal no longer listed: the block is freed, nothing else happens.
  block = std::malloc(6);
  std::memcpy(block, "\x02\x00\x00\x00\x00\x09", 6);
  onTerminalLogEnded(block);
  EXPECT_TRUE(page.calls.empty());
}

// ---- Commands ------------------------------------------------------------------------------

// Reads a request (four NUL-ended fields) and answers reply.
std::function<void(SOCKET)> rshPeer(std::string* request, std::string reply) {
  // The request is written from the peer's thread through a pointer, so the string must outlive
  // the peer and be read only after the exchange is over.
  return [request, reply](SOCKET s) {
    int fields = 0;
    char c;
    // Stops at the fourth 0, at 200 bytes or when the client closes, so a malformed request cannot
    // keep the thread reading without end.
    while (fields < 4 && request->size() < 200 && recv(s, &c, 1, 0) == 1) {
      request->push_back(c);
      if (c == 0) ++fields;
    }
    sendAll(s, reply);
  };
}

// A status byte, 0 for success and 1 for failure, then the text, a line end and a closing 0. The
// leading 0 is a counted byte of the string.
std::string rshReply(bool ok, const char* text) { return std::string(1, ok ? '\0' : '\1') + text + "\r\n" + '\0'; }

const wchar_t kWrongAnswer[] = L"Терминал Velkor не работает в сети. Получен неверный ответ от компьютера.";
const std::string kRebootLine = "[vkc.exe] Терминал сейчас будет перегружен.";
const std::string kShutdownLine = "[vkc.exe] Терминал сейчас будет выключен.";
const std::string kUpdateLine = "[vkc.exe] Терминал будет перегружен при первой возможности.";

struct commandCase {
  const char* what;
  int command;
  std::string reply;
  bool confirmed;
  std::string line;      // in the terminal's log when confirmed
  const wchar_t* boxed;  // the box when not
};

TEST_F(LinksTest, OnlyTheCommandsOwnReplyConfirmsIt) {
  // The update's reply begins with the same words as the reboot's, "OK. Going to reboot", so
  // comparing the beginning alone would confirm the wrong command. Letter case does not matter,
  // but a status byte without text is no confirmation.
  const commandCase cases[] = {
      {"reboot", kCommandRestart, rshReply(true, "OK. Going to reboot."), true, kRebootLine, nullptr},
      {"reboot in lower case", kCommandRestart, rshReply(true, "ok. going to reboot."), true, kRebootLine, nullptr},
      {"shutdown", kCommandShutdown, rshReply(true, "OK. Going to shutdown."), true, kShutdownLine, nullptr},
      {"update", kCommandUpdate, rshReply(true, "OK. Going to reboot when possible."), true, kUpdateLine, nullptr},
      {"shutdown answered by a reboot", kCommandShutdown, rshReply(true, "OK. Going to reboot."), false, "",
       kWrongAnswer},
      {"reboot answered by the update's reply", kCommandRestart, rshReply(true, "OK. Going to reboot when possible."),
       false, "", kWrongAnswer},
      {"update answered by a reboot", kCommandUpdate, rshReply(true, "OK. Going to reboot."), false, "", kWrongAnswer},
      {"refused", kCommandUpdate, rshReply(false, "ERROR. Cannot mark for update."), false, "", kWrongAnswer},
      {"a bare status byte", kCommandRestart, std::string(1, '\0'), false, "", kWrongAnswer},
      {"no reply", kCommandRestart, "", false, "",
       L"Нет ответа от терминала. Возможно, произошел обрыв соединения. Проверьте, работает ли терминал в сети и "
       L"запущена ли на нем Velkor."},
  };
  // Indexed by the command number, so the order must follow the constants: 0 restart, 1 shutdown,
  // 2 update.
  const std::string words[] = {"restart", "shutdown", "update"};
  for (const commandCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_window = windowSide();
    g_boxes.clear();
    std::string request;
    bool result;
    {
      // The inner block ends the peer before request is looked at: its destructor joins the thread
      // that fills the string.
      scriptedPeer terminal(loopback("127.76.0.2"), rshPeer(&request, c.reply));
      g_terminalCommandPort = terminal.port;
      result = sendTerminalCommand(window.handle(), c.command, loopback("127.76.0.2"));
    }
    // The length 10 is needed because of the inner zeros: "0" and its 0 make 2 bytes, and "vkc"
    // with its 0 makes 4, twice.
    EXPECT_EQ(request, std::string("0\0vkc\0vkc\0", 10) + words[c.command] + '\0');
    EXPECT_EQ(result, c.confirmed);
    if (c.confirmed) {
      // The test pumps no messages after the call, so the line must have reached the window by the
      // time sendTerminalCommand returns.
      EXPECT_EQ(g_window.lines, std::vector<std::string>{c.line});
      EXPECT_TRUE(g_boxes.empty());
    } else {
      EXPECT_TRUE(g_window.lines.empty());
      ASSERT_EQ(g_boxes.size(), 1u);
      EXPECT_EQ(g_boxes[0].text, cp1251(c.boxed));
      EXPECT_EQ(g_boxes[0].title, cp1251(L"Внимание"));
      EXPECT_EQ(g_boxes[0].type, static_cast<UINT>(MB_OK));
    }
  }
  // 10 bytes of leading fields and "restart" with its 0, which is 8 more.
  EXPECT_EQ(rshRequestBytes(kCommandRestart).size(), 18u);
  // An unknown command number is refused before anything is shown or sent.
  g_boxes.clear();
  // 3 and -1 lie just outside the valid range of 0 to 2 on either side.
  EXPECT_FALSE(sendTerminalCommand(window.handle(), 3, loopback("127.76.0.2")));
  EXPECT_FALSE(sendTerminalCommand(window.handle(), -1, 0));
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(LinksTest, CommandReachesAMovedTerminalThroughTheARPTable) {
  FakeTables tables;
  std::string request;
  scriptedPeer moved(loopback("127.76.0.3"), rshPeer(&request, rshReply(true, "OK. Going to reboot.")));
  g_terminalCommandPort = moved.port;  // nobody listens there on 127.76.0.2
  record->info.ip = loopback("127.76.0.2");

  // Without a row the terminal is out of reach.
  EXPECT_FALSE(sendTerminalCommand(window.handle(), kCommandRestart, record->info.ip));
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, cp1251(L"Невозможно подключиться к терминалу. Скорее всего, терминал не работает в сети."));

  g_boxes.clear();
  tables.neighbour("127.76.0.3", kMAC);
  EXPECT_TRUE(sendTerminalCommand(window.handle(), kCommandRestart, record->info.ip));
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(request.size(), 18u);
  EXPECT_EQ(g_window.lines, std::vector<std::string>{kRebootLine});
  EXPECT_EQ(record->info.ip, loopback("127.76.0.2"));  // the new address is not stored
}

TEST_F(LinksTest, CommandToNoAddressIsABox) {
  EXPECT_FALSE(sendTerminalCommand(window.handle(), kCommandShutdown, 0));
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, cp1251(L"IP терминала не определен. Скорее всего, терминал не работает в сети."));
}

// ---- Wake-on-LAN ------------------------------------------------------------------------------

// Datagrams arriving at address:port until 300 ms pass without one.
class udpReceiver {
 public:
  // A wanted port of 0 lets the system choose; either way port holds the one actually bound.
  udpReceiver(unsigned address, unsigned short wanted) {
    m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    at.sin_port = htons(wanted);
    EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int length = sizeof at;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);
  }
  ~udpReceiver() { closesocket(m_socket); }

  struct datagram {
    unsigned short fromPort;
    std::string bytes;
  };
  std::vector<datagram> take() {
    std::vector<datagram> out;
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(m_socket, &set);
      // Set anew on each round, so the 300 ms count from the last datagram and not from the start.
      // An empty take costs one such wait.
      timeval wait = {0, 300000};
      if (select(0, &set, nullptr, nullptr, &wait) != 1) return out;
      char buffer[2048];
      sockaddr_in from = {};
      int length = sizeof from;
      const int n = recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return out;
      out.push_back({ntohs(from.sin_port), std::string(buffer, static_cast<size_t>(n))});
    }
  }
  unsigned short port = 0;

 private:
  SOCKET m_socket;
};

unsigned short storedWOLPort() {
  terminalRecord copy(0, kMAC, nullptr);
  // A value no case stores, so reading it back shows that there was no file and that the reader
  // left the port alone.
  copy.wolPort = 12345;  // stays when there is no file
  readTerminalWOLPort(&copy);
  return copy.wolPort;
}

TEST_F(LinksTest, WakeOnLanSendsOnePacketPerInterfaceToTheTypedPort) {
  FakeTables tables({{"127.76.1.1", "255.0.0.0", nullptr},
                     {"127.76.1.2", "255.0.0.0", nullptr},
                     {"127.76.1.3", "255.0.0.0", nullptr}});
  // Built from the fake tables, so it must come after them; it yields one entry for each of the
  // three addresses.
  sysiplist interfaces(nullptr, 0);
  ASSERT_EQ(interfaces.count(), 3);
  g_sysiplist = &interfaces;
  // Aims the packets at the receivers' loopback address in place of the broadcast address, which
  // is put back at the end.
  g_wolDestination = loopback("127.76.1.100");
  udpReceiver typed(g_wolDestination, 0), standard(g_wolDestination, kDefaultWOLPort);

  // Six bytes of 0xFF and the MAC sixteen times: 6 + 16 * 6 = 102 bytes.
  std::string magic(6, '\xff');
  for (int i = 0; i < 16; ++i) magic += macBytes(kMAC);

  struct wolCase {
    std::string input;
    bool toTyped;          // to the typed receiver's port, else to 7
    unsigned short stored;  // the record's port; 12345: no file
  };
  const std::string p = std::to_string(typed.port);
  // The default port is kept as 0 whether it was typed as 7 or came from an input that gives no
  // port. The cases alternate on purpose: a default after a typed port must also remove the file
  // the earlier case left. With a port of 50000 the large number is 115536, whose low 16 bits are
  // 50000 again.
  const wolCase cases[] = {
      {p, true, typed.port},
      {"7", false, 0},
      {" " + p + " ", true, typed.port},
      {"0", false, 0},
      {std::to_string(65536 + typed.port), true, typed.port},  // the low 16 bits
      {"abc", false, 0},
      {"", false, 0},
  };
  for (const wolCase& c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    page.wolInput = c.input;
    EXPECT_EQ(sendWakeOnLan(), 3);
    EXPECT_EQ(record->wolPort, c.stored);
    // A stored port of 0 means there is no file, so the reader's preset 12345 is expected back.
    EXPECT_EQ(storedWOLPort(), c.stored ? c.stored : 12345);
    const auto got = (c.toTyped ? typed : standard).take();
    // The other receiver must stay silent, or packets would be going to both ports; this also
    // leaves nothing queued for the next case.
    EXPECT_TRUE((c.toTyped ? standard : typed).take().empty());
    ASSERT_EQ(got.size(), 3u);
    // Wine binds an interface's UDP socket to its device rather than its
    // address, so the senders tell apart by their ports only.
    std::set<unsigned short> senders;
    for (const auto& d : got) {
      EXPECT_EQ(d.bytes, magic);
      senders.insert(d.fromPort);
    }
    // Three different source ports show that the packets came from three sockets and not three
    // times from one.
    EXPECT_EQ(senders.size(), 3u);
    for (int i = 0; i < interfaces.count(); ++i) EXPECT_EQ(interfaces.socket(i), 0u) << "socket " << i << " left open";
  }
  g_sysiplist = nullptr;
  g_wolDestination = INADDR_BROADCAST;
}

TEST_F(LinksTest, WakeOnLanWithoutInterfacesOrTerminalSendsNothing) {
  ReportCount reports;
  g_sysiplist = nullptr;
  page.wolInput = "9";
  EXPECT_EQ(sendWakeOnLan(), 0);
  // The missing interface list is reported once; the call then returns 0.
  EXPECT_EQ(reports.count(), 1);
  EXPECT_EQ(record->wolPort, 9);  // the port is taken all the same
  g_currentTerminal = nullptr;
  EXPECT_EQ(sendWakeOnLan(), 0);
}

// ---- The log tab ---------------------------------------------------------------------------------

TEST_F(LinksTest, LogButtonsFollowTheCurrentTerminal) {
  struct buttonCase {
    const char* what;
    bool current;
    void* thread;
    unsigned short wolPort;
    std::vector<std::string> calls;
  };
  // The port is written to the page just when there is a current terminal without a live log; 0 is
  // shown as 7. The start button is also enabled when no terminal is current.
  const buttonCase cases[] = {
      {"no live log, default port", true, nullptr, 0,
       {"refresh log", "enable button#terminals_logStart", "text input#WOL_port 7"}},
      {"no live log, port 9", true, nullptr, 9,
       {"refresh log", "enable button#terminals_logStart", "text input#WOL_port 9"}},
      {"a live log runs", true, reinterpret_cast<void*>(1), 9, {"refresh log", "disable button#terminals_logStart"}},
      {"no current terminal", false, nullptr, 0, {"refresh log", "enable button#terminals_logStart"}},
  };
  for (const buttonCase& c : cases) {
    SCOPED_TRACE(c.what);
    page.calls.clear();
    record->log.thread = c.thread;
    record->wolPort = c.wolPort;
    g_currentTerminal = c.current ? record : nullptr;
    updateTerminalLogButtons();
    EXPECT_EQ(page.calls, c.calls);
  }
  record->log.thread = nullptr;
  // A running link is not started twice.
  g_currentTerminal = record;
  record->log.thread = reinterpret_cast<void*>(1);
  page.calls.clear();
  startTerminalLog(window.handle());
  // The second start returns before it touches the page, so not even the button's "disable" is
  // recorded.
  EXPECT_TRUE(page.calls.empty());
  // The made-up handle is taken out before the fixture is torn down, as no thread stands behind
  // it.
  record->log.thread = nullptr;
}

// The panel is plain text built without a terminal, so this test needs neither the fixture nor a
// window.
TEST(LogsPanel, IsLiteralHtmlWithQuotedTitlesInTheCodePage) {
  const std::string html = buildLogsPanel();
  // A doubled percent sign would be a leftover of a printf format; the styles below must hold a
  // single one.
  EXPECT_EQ(html.find("%%"), std::string::npos);
  EXPECT_NE(html.find("style=\"height:100%; width:100%\""), std::string::npos);
  EXPECT_NE(html.find("style=\"flow:vertical height:100%; width:1px\""), std::string::npos);
  for (const wchar_t* title : {L"НАЖМИТЕ сюда, чтобы получить лог с терминала", L"Сохранить лог", L"Очистить лог",
                               L"К последней строке"})
    EXPECT_NE(html.find("title=\"" + cp1251(title) + "\">"), std::string::npos);
  size_t titles = 0;
  for (size_t at = html.find("title="); at != std::string::npos; at = html.find("title=", at + 1)) {
    ++titles;
    // "title=" is 6 characters long, so this is the character right after it. Together with the
    // count of 4, it shows that there is no title besides those listed above and that all are
    // quoted.
    EXPECT_EQ(html[at + 6], '"');
  }
  EXPECT_EQ(titles, 4u);
  // rfind with position 0 can match just at the start, so this tests a prefix without searching
  // the whole panel.
  EXPECT_EQ(html.rfind("<div .div_h><button class=\"command playbutton\" id=\"terminals_logStart\"  title=\"", 0), 0u);
  const std::string tail = cp1251(L"WOL порт:") +
                           "<input type=\"text\" size=5 maxlen=5 id=\"WOL_port\" value=\"7\"></input>\n</div>\n";
  EXPECT_EQ(html.substr(html.size() - tail.size()), tail);
  EXPECT_NE(html.find(cp1251(L"<b>НАЖМИТЕ сюда</b>,<br> чтобы получить <b>лог с терминала</b></button>")),
            std::string::npos);
}

}  // namespace
