// Discovery and the DHCP service's view under Wine, on the loopback network
// only: 127.0.0.2 stands for a terminal, probes go to receivers bound on
// 127.0.x.y, and the DHCP service is the stand-in service (vksvcstandin)
// owning a mailslot of this run's own name.  The records are built as the
// terminal's supervisor builds them (tolvane's putIdentity).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crtThread.h"
#include "vkc/links/dhcpServiceQuery.h"
#include "vkc/links/discovery.h"
#include "fake_ip_tables.h"
#include "common/files.h"
#include "vkc/dhcp/ignoredMacs.h"
#include "vkc/tests/support/message_window.h"
#include "report_count.h"
#include "vkc/tests/standins/standin_process.h"
#include "sysiplist.h"
#include "vkc/store/terminalStore.h"
#include "vkc/tests/support/test_text.h"
#include "test_time.h"
#include "vkc/links/vkcMessages.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

// A hang guard of ms on this machine, as the Windows calls take it.
DWORD guard(long long ms) { return static_cast<DWORD>(vktest::guardMs(ms)); }

unsigned loopback(int a, int b, int c) { return htonl(0x7F000000u | (a << 16) | (b << 8) | c); }
const unsigned kTerminal = loopback(0, 0, 2);

// ---- Records as the terminal sends them ---------------------------------------------

void putU32(std::string& out, unsigned value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A field as the supervisor writes it: the length counts the NUL.
std::string field(const std::string& text) {
  std::string out;
  putU32(out, static_cast<unsigned>(text.size() + 1));
  return out + text + std::string(1, '\0');
}

std::string macBytes(unsigned char last) { return std::string("\x02\x00\x5e\x10\x20", 5) + static_cast<char>(last); }

std::string serverIdBytes(unsigned address) { return std::string(reinterpret_cast<const char*>(&address), 4); }

// The discovery record after its type byte: version, host (none when empty),
// MAC, then the tail (tag and identifier).
std::string identity(unsigned char macLast, const std::string& host = "term1", const std::string& tail = "\x02",
                     const std::string& version = "5.0.7") {
  std::string host_;
  if (host.empty())
    putU32(host_, 0);
  else
    host_ = field(host);
  return field(version) + host_ + macBytes(macLast) + tail;
}

std::string networkBoot(unsigned server) { return std::string(1, '\x01') + serverIdBytes(server); }

// ---- What the window received ---------------------------------------------------------

std::mutex g_seenLock;
std::vector<std::string> g_seen;  // "<MAC hex>", or "<MAC hex> <bad block>"

LRESULT collect(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message != WM_TERMINAL_SEEN) {
    handled = false;
    return 0;
  }
  auto* block = reinterpret_cast<unsigned char*>(lParam);
  const std::vector<terminalMAC> macs = terminalsSeenIn(wParam, lParam);
  // A block of one MAC is 6 bytes; a hand-over's size is checked above.
  const bool bad = macs.empty() || (wParam == kTerminalSeenAlone && _msize(block) != 6);
  std::lock_guard<std::mutex> hold(g_seenLock);
  if (macs.empty()) g_seen.push_back("<bad block>");
  for (const terminalMAC& mac : macs) g_seen.push_back(hexOf(mac.data(), 6) + (bad ? " <bad block>" : ""));
  std::free(block);
  return 0;
}

std::vector<std::string> seen() {
  std::lock_guard<std::mutex> hold(g_seenLock);
  return g_seen;
}

// ---- The terminal's folder ---------------------------------------------------------------

wideString folderOf(unsigned char macLast) {
  const std::string mac = macBytes(macLast);
  return terminalFolderPath(reinterpret_cast<const unsigned char*>(mac.data()));
}

// "ip=<> host=<> version=<>" with "-" for a missing file; "no folder".
std::string filesOf(unsigned char macLast) {
  const wideString folder = folderOf(macLast);
  if (!exists(folder)) return "no folder";
  std::string out;
  for (const char* name : {"ip", "host", "version"}) {
    const std::string bytes = readBytes(folder + wide(name));
    out += std::string(out.empty() ? "" : " ") + name + "=" + (bytes == "<missing>" ? "-" : bytes);
  }
  return out;
}

void putFile(unsigned char macLast, const char* name, const std::string& bytes) {
  const wideString folder = folderOf(macLast);
  CreateDirectoryW(wptr(folder), nullptr);
  ASSERT_TRUE(writeBytes(folder + wide(name), bytes));
}

// ---- The stand-in DHCP service ----------------------------------------------------------

// Owns the DHCP service's slot of this run's name.
class dhcpStandin : public standinProcess {
 public:
  explicit dhcpStandin(const std::wstring& arguments) {
    start(L"--seconds 120 --slots " + wide(slotName()) + L" " + arguments);
  }

  static const std::string& slotName() {
    static const std::string name =
        "\\\\.\\mailslot\\VKDiscoveryTest" + std::to_string(GetCurrentProcessId()) + "DHCP";
    return name;
  }
  bool ready() {
    return vktest::waitUntil([this] { return count("ready") > 0; }, 30000) &&
           count("slot 1 " + slotName() + " created") == 1;
  }

 private:
  static std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
};

// ---- The fixture ----------------------------------------------------------------------------

// Seams back to the configurator's values after each case.
class Discovery : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    logFolder();
    CreateDirectoryW(wptr(g_velkorDirs.terminals()), nullptr);
    window = new messageWindow(collect);
  }
  static void TearDownTestSuite() {
    delete window;
    WSACleanup();
  }
  void SetUp() override {
    g_seen.clear();
    // A slot of this run's name: the service is "not running" until a case
    // starts the stand-in.
    g_dhcpServiceSlot = dhcpStandin::slotName().c_str();
    // The stand-in answers at once: a busy machine must not make it late.
    g_dhcpQueryTimeout = guard(10000);
    g_dhcpIgnoreMACs.clear();
  }
  void TearDown() override {
    vkcuStop();
    g_vkcuNetwork = vkcuNetwork();
    g_vkcuThreadStart = &_beginthread;
    g_vkcuReceive = nullptr;
    g_vkcuRetry = vkcuRetry();
    g_dhcpServiceSlot = kDHCPServiceSlotName;
    g_dhcpIgnoreMACs.clear();
  }

  static bool parse(const std::string& bytes, unsigned sender = kTerminal) {
    return vkcuParseReply(recordCursor{reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())},
                          sender, window->handle());
  }

  static messageWindow* window;
};

messageWindow* Discovery::window = nullptr;

// ---- The cursor ---------------------------------------------------------------------------

TEST(RecordCursor, ReadersRefuseToReadPastTheEndAndLeaveTheCursor) {
  const unsigned char bytes[] = {0x06, 0x00, 0x00, 0x00, '5', '.', '0', '.', '7', 0, 0xAA};
  recordCursor at{bytes, 3};
  unsigned char u8 = 0;
  uint32_t u32 = 0;
  char text[32];
  unsigned char mac[6];
  EXPECT_FALSE(cursorReadU32(at, u32));
  EXPECT_FALSE(cursorReadMAC(at, mac));
  EXPECT_FALSE(cursorReadText32(at, text));
  EXPECT_EQ(at.next, bytes);
  EXPECT_EQ(at.left, 3);
  EXPECT_TRUE(cursorReadU8(at, u8));
  EXPECT_EQ(u8, 0x06);

  // The text's length fits in the bytes, its text does not: nothing is read.
  at = {bytes, 9};
  EXPECT_FALSE(cursorReadText32(at, text));
  EXPECT_EQ(at.left, 9);
  at = {bytes, static_cast<int>(sizeof bytes)};
  EXPECT_TRUE(cursorReadText32(at, text));
  EXPECT_STREQ(text, "5.0.7");
  EXPECT_EQ(at.left, 1);
  EXPECT_TRUE(cursorReadU8(at, u8));
  EXPECT_EQ(u8, 0xAA);
  EXPECT_FALSE(cursorReadU8(at, u8));

  // Little-endian; a negative length is an empty text of 4 bytes.
  const unsigned char negative[] = {0xFF, 0xFF, 0xFF, 0xFF, 'x'};
  at = {negative, 5};
  EXPECT_TRUE(cursorReadText32(at, text));
  EXPECT_STREQ(text, "");
  EXPECT_EQ(at.left, 1);
  at = {negative, 4};
  EXPECT_TRUE(cursorReadU32(at, u32));
  EXPECT_EQ(u32, 0xFFFFFFFFu);
}

TEST(HostName, OnlyLettersDigitsDashUnderscoreAndDot) {
  for (const char* good : {"", "term-01", "A_b.c", "0123456789"}) EXPECT_TRUE(isAcceptableHostName(good)) << good;
  for (const char* bad : {"a b", "<script>", "a/b", "a\\b", "\xd0\xb0", "a\tb", "a;rm", "x\"y", "\x7f"})
    EXPECT_FALSE(isAcceptableHostName(bad)) << bad;
}

// ---- The record ----------------------------------------------------------------------------

struct recordCase {
  const char* what;
  std::string bytes;  // after the type byte
  unsigned char macLast;
  std::string files;  // the folder's files afterwards, or "no folder"
};

TEST_F(Discovery, RecordsAreWrittenToTheFolderOrDropped) {
  const std::string tolvane = identity(0x01, "term1", networkBoot(loopback(9, 9, 9)));
  std::string v32 = "5.0.12";
  v32.resize(31, '\0');  // with field()'s NUL: 32 bytes, the last one 0
  std::string longHost(31, 'h');
  std::string negativeHost;
  putU32(negativeHost, 0xFFFFFFFFu);

  const std::vector<recordCase> cases = {
      {"as the supervisor sends it (network boot, service not running)", tolvane, 0x01,
       "ip=127.0.0.2 host=term1 version=5.0.7"},
      {"no host name", identity(0x02, ""), 0x02, "ip=127.0.0.2 host=- version=5.0.7"},
      {"a negative host length is no host name", field("5.0.7") + negativeHost + macBytes(0x03), 0x03,
       "ip=127.0.0.2 host=- version=5.0.7"},
      {"ends right after the MAC: the tag is optional", identity(0x04, "term4", ""), 0x04,
       "ip=127.0.0.2 host=term4 version=5.0.7"},
      {"tags 2, 3, 4 and unknown ones change nothing", identity(0x05, "t5", "\x03"), 0x05,
       "ip=127.0.0.2 host=t5 version=5.0.7"},
      {"bytes after the last field are ignored", identity(0x06, "t6", networkBoot(loopback(9, 9, 9)) + "junk"), 0x06,
       "ip=127.0.0.2 host=t6 version=5.0.7"},
      {"a 32-byte version field ended by its 32nd byte", identity(0x07, "t7", "", v32), 0x07,
       "ip=127.0.0.2 host=t7 version=5.0.12"},
      {"what follows d.d.d is not looked at", identity(0x08, "t8", "", "5.0.7-rc1"), 0x08,
       "ip=127.0.0.2 host=t8 version=5.0.7"},
      {"a 31-character host name is kept whole", identity(0x09, longHost), 0x09,
       "ip=127.0.0.2 host=" + longHost + " version=5.0.7"},
      {"a host name with a blank counts as none", identity(0x0A, "my term"), 0x0A, "ip=127.0.0.2 host=- version=5.0.7"},
      {"a host name with markup counts as none", identity(0x0B, "<b>x</b>"), 0x0B, "ip=127.0.0.2 host=- version=5.0.7"},
      {"a host name with a non-ASCII byte counts as none", identity(0x0C, "\xc0\xe1"), 0x0C,
       "ip=127.0.0.2 host=- version=5.0.7"},

      {"version length 33", identity(0x20, "t", "", std::string("5.0.7") + std::string(27, '\0')), 0x20, "no folder"},
      {"a 32-byte version whose last byte is not 0", [] {
         std::string r;
         putU32(r, 32);
         return r + "5.0.7" + std::string(27, 'x') + field("t") + macBytes(0x21);
       }(), 0x21, "no folder"},
      {"a version of two parts", identity(0x22, "t", "", "5.0"), 0x22, "no folder"},
      {"a version of letters", identity(0x23, "t", "", "a.b.c"), 0x23, "no folder"},
      {"version length 0", [] {
         std::string r;
         putU32(r, 0);
         return r + field("t") + macBytes(0x24);
       }(), 0x24, "no folder"},
      {"version length beyond the datagram", [] {
         std::string r;
         putU32(r, 20);
         return r + "5.0.7";
       }(), 0x25, "no folder"},
      {"fewer than 4 bytes", std::string("\x06\x00", 2), 0x26, "no folder"},
      {"host length 33", field("5.0.7") + field(std::string(32, 'h')) + macBytes(0x27), 0x27, "no folder"},
      {"a host name whose last byte is not 0", [] {
         std::string r = field("5.0.7");
         putU32(r, 4);
         return r + "abcd" + macBytes(0x28);
       }(), 0x28, "no folder"},
      {"the MAC cut short", field("5.0.7") + field("t") + macBytes(0x29).substr(0, 5), 0x29, "no folder"},
      {"tag 1 with only 3 bytes after it", identity(0x2A, "t", std::string("\x01\x0a\x00\x00", 4)), 0x2A, "no folder"},
  };
  std::vector<std::string> expectedSeen;
  for (const recordCase& c : cases) {
    ReportCount reports;
    const bool written = c.files != "no folder";
    EXPECT_EQ(parse(c.bytes), written) << c.what;
    EXPECT_EQ(filesOf(c.macLast), c.files) << c.what;
    if (written) {
      expectedSeen.push_back(hexOf(reinterpret_cast<const unsigned char*>(macBytes(c.macLast).data()), 6));
      EXPECT_EQ(reports.count(), 0) << c.what;
    } else {
      EXPECT_EQ(reports.count(), 1) << c.what;
    }
  }
  EXPECT_EQ(seen(), expectedSeen);
}

TEST_F(Discovery, NoMACRecordsAndUnwritableFoldersSendNothing) {
  const std::vector<std::string> before = listFolder(g_velkorDirs.terminals());
  for (const std::string& mac : {std::string(6, '\0'), std::string(6, '\x44'), std::string(6, '\xff')}) {
    ReportCount reports;
    EXPECT_FALSE(parse(field("5.0.7") + field("t") + mac + "\x02")) << hexOf(reinterpret_cast<const unsigned char*>(mac.data()), 6);
    EXPECT_EQ(reports.count(), 1);
  }
  EXPECT_EQ(listFolder(g_velkorDirs.terminals()), before);
  // A file where the terminal's folder would be: nothing can be written.
  const wideString folder = folderOf(0x30);
  ASSERT_TRUE(writeBytes(folder.substr(0, folder.size() - 1), "in the way"));
  EXPECT_FALSE(parse(identity(0x30)));
  EXPECT_TRUE(seen().empty());
}

TEST_F(Discovery, ARecordOverwritesTheReportedFactsAndKeepsTheOthers) {
  putFile(0x31, "ip", "10.1.2.3");
  putFile(0x31, "version", "5.0.10");
  putFile(0x31, "comment", std::string("\xff\xfex\0", 4));
  EXPECT_TRUE(parse(identity(0x31, "renamed")));
  EXPECT_EQ(filesOf(0x31), "ip=127.0.0.2 host=renamed version=5.0.7");
  EXPECT_EQ(readBytes(folderOf(0x31) + wide("comment")), std::string("\xff\xfex\0", 4));
}

// ---- The DHCP service's view ---------------------------------------------------------

TEST(DHCPReply, TheListEndsAtItsFirstZeroAndAfter64Values) {
  struct replyCase {
    const char* what;
    std::vector<unsigned> values;
    unsigned serverId;
    bool listed;
  };
  std::vector<unsigned> full(64, 0x0100000A);
  full[63] = 0x0500A8C0;
  const std::vector<replyCase> cases = {
      {"the first value is 0", {0, 0x0500A8C0}, 0x0500A8C0, false},
      {"the first value", {0x0500A8C0}, 0x0500A8C0, true},
      {"a later value", {0x0100000A, 0x0200000A, 0x0500A8C0}, 0x0500A8C0, true},
      {"after the ending 0", {0x0100000A, 0, 0x0500A8C0}, 0x0500A8C0, false},
      {"not listed", {0x0100000A, 0x0200000A}, 0x0500A8C0, false},
      {"bytes compared as they are (another byte order)", {0xC0A80005}, 0x0500A8C0, false},
      {"the 64th value of a full buffer", full, 0x0500A8C0, true},
  };
  for (const replyCase& c : cases) {
    unsigned char buffer[kDHCPReplyBufferSize] = {};
    std::memcpy(buffer, c.values.data(), c.values.size() * 4);
    EXPECT_EQ(dhcpReplyLists(buffer, c.serverId), c.listed) << c.what;
  }
}

TEST(DHCPReplySlot, NamesAreUniqueAcrossThreadsAndFitTheRequest) {
  std::mutex lock;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        char name[64];
        makeDHCPReplySlotName(name);
        std::lock_guard<std::mutex> hold(lock);
        names.insert(name);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(names.size(), 1000u);
  for (const std::string& name : names) {
    ASSERT_EQ(name.rfind(kDHCPReplySlotPrefix, 0), 0u) << name;
    const std::string number = name.substr(std::strlen(kDHCPReplySlotPrefix));
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_LE(1 + name.size(), static_cast<size_t>(kDHCPRequestMax)) << name;
  }
}

const unsigned kOwnServer = loopback(0, 9, 1);   // one of the service's own addresses
const unsigned kOtherServer = loopback(0, 9, 7);  // a DHCP server elsewhere

TEST_F(Discovery, TheServiceNotRunningLeavesTheReportAsItCame) {
  char version[32] = "5.0.7";
  unsigned address = kTerminal;
  const std::string mac = macBytes(0x40);
  EXPECT_EQ(applyDHCPServiceList(reinterpret_cast<const unsigned char*>(mac.data()), version, kOwnServer, &address),
            dhcpServerView::other);
  EXPECT_STREQ(version, "5.0.7");
  EXPECT_EQ(address, kTerminal);
  unsigned char reply[kDHCPReplyBufferSize];
  EXPECT_FALSE(queryDHCPService(reply));
  // An empty version is the caller's fault.
  ReportCount reports;
  char empty[32] = "";
  EXPECT_EQ(applyDHCPServiceList(reinterpret_cast<const unsigned char*>(mac.data()), empty, kOwnServer, &address),
            dhcpServerView::other);
  EXPECT_EQ(reports.count(), 1);
}

TEST_F(Discovery, TheServiceSaysWhichServersAreItsOwn) {
  dhcpStandin service(L"--dhcp-list 127.0.9.1,127.0.9.2");
  ASSERT_TRUE(service.ready());

  struct applyCase {
    const char* what;
    unsigned char macLast;
    bool versionFile;
    bool ignored;
    unsigned serverId;
    dhcpServerView view;
    const char* version;
    unsigned address;
  };
  const std::vector<applyCase> cases = {
      {"own server, a chosen version: both stay", 0x41, true, false, kOwnServer, dhcpServerView::own, "", 0},
      {"own server, no version file: only the address stays", 0x42, false, false, kOwnServer, dhcpServerView::own,
       "5.0.7", 0},
      {"the service's second address", 0x43, false, false, loopback(0, 9, 2), dhcpServerView::own, "5.0.7", 0},
      {"another server: the report stands", 0x44, true, false, kOtherServer, dhcpServerView::other, "5.0.7",
       kTerminal},
      {"an ignored MAC is never asked about", 0x45, true, true, kOwnServer, dhcpServerView::other, "5.0.7", kTerminal},
  };
  for (const applyCase& c : cases) {
    if (c.versionFile) putFile(c.macLast, "version", "5.0.10");
    const std::string mac = macBytes(c.macLast);
    if (c.ignored) g_dhcpIgnoreMACs.add(reinterpret_cast<const unsigned char*>(mac.data()));
    const int queries = service.count("dhcp query");
    char version[32] = "5.0.7";
    unsigned address = kTerminal;
    EXPECT_EQ(applyDHCPServiceList(reinterpret_cast<const unsigned char*>(mac.data()), version, c.serverId, &address),
              c.view)
        << c.what;
    EXPECT_STREQ(version, c.version) << c.what;
    EXPECT_EQ(address, c.address) << c.what;
    if (!c.ignored) {
      EXPECT_TRUE(vktest::waitUntil([&] { return service.count("dhcp query") == queries + 1; }, 20000)) << c.what;
    }
  }
  EXPECT_EQ(service.count("dhcp query"), 4);
  // The request names the reply slot and nothing else, and was answered.
  EXPECT_TRUE(vktest::waitUntil([&] { return service.count("dhcp answer") == 4; }, 20000));
  EXPECT_EQ(service.count("dhcp refused"), 0);
  for (const std::string& line : service.lines())
    if (line.rfind("message 1 ", 0) == 0) {
      const std::string prefix = "message 1 " + dhcpStandin::slotName() + " ";
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
      EXPECT_LE(std::atoi(line.c_str() + prefix.size()), 63) << line;
      EXPECT_EQ(line.substr(line.find(' ', prefix.size()) + 1, 2), "37") << line;  // '7'
    }

  // Through a record: tag 1 naming the service keeps the reserved address
  // and the chosen version, and still takes the host name.
  putFile(0x46, "ip", "10.1.2.3");
  putFile(0x46, "version", "5.0.10");
  EXPECT_TRUE(parse(identity(0x46, "renamed", networkBoot(kOwnServer))));
  EXPECT_EQ(filesOf(0x46), "ip=10.1.2.3 host=renamed version=5.0.10");
  // Naming another server writes all three.
  putFile(0x47, "ip", "10.1.2.3");
  EXPECT_TRUE(parse(identity(0x47, "t47", networkBoot(kOtherServer))));
  EXPECT_EQ(filesOf(0x47), "ip=127.0.0.2 host=t47 version=5.0.7");
  // An answer missing: which query it was, and whether the stand-in said
  // it answered.
  if (HasFailure())
    for (const std::string& line : service.lines()) std::printf("stand-in: %s\n", line.c_str());
}

TEST_F(Discovery, AServiceThatDoesNotAnswerInTimeChangesNeitherIpNorVersion) {
  struct silentCase {
    const wchar_t* arguments;
    unsigned char macLast;
  };
  g_dhcpQueryTimeout = 400;
  for (const silentCase& c : {silentCase{L"--dhcp-never", 0x50}, silentCase{L"--dhcp-list 127.0.9.1 --dhcp-delay 1500", 0x51}}) {
    dhcpStandin service(c.arguments);
    ASSERT_TRUE(service.ready());
    putFile(c.macLast, "ip", "10.1.2.3");
    putFile(c.macLast, "version", "5.0.10");
    ReportCount reports;
    const DWORD start = GetTickCount();
    // It names another server, but nobody can know that without the answer.
    EXPECT_TRUE(parse(identity(c.macLast, "late", networkBoot(kOtherServer))));
    EXPECT_LE(GetTickCount() - start, static_cast<DWORD>(vktest::upperMs(g_dhcpQueryTimeout)));
    EXPECT_EQ(filesOf(c.macLast), "ip=10.1.2.3 host=late version=5.0.10");
    EXPECT_EQ(reports.count(), 1);
    EXPECT_TRUE(vktest::waitUntil([&] { return service.count("dhcp query") == 1; }, 20000));
    // Without files of its own the terminal gets only its host name.
    EXPECT_TRUE(parse(identity(c.macLast + 8, "late", networkBoot(kOtherServer))));
    EXPECT_EQ(filesOf(c.macLast + 8), "ip=- host=late version=-");
  }
}

TEST_F(Discovery, QueriesAtTheSameMomentEachGetTheirAnswer) {
  // Each answer takes a while, so the queries of the threads overlap.
  dhcpStandin service(L"--dhcp-list 127.0.9.1 --dhcp-delay 300");
  ASSERT_TRUE(service.ready());
  std::atomic<int> answered{0}, listed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        unsigned char reply[kDHCPReplyBufferSize];
        if (askDHCPService(reply) == dhcpQuery::answered) ++answered;
        listed += dhcpReplyLists(reply, kOwnServer);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered, 12);
  EXPECT_EQ(listed, 12);
  std::set<std::string> slots;
  for (const std::string& line : service.lines())
    if (line.rfind("dhcp query ", 0) == 0) slots.insert(line.substr(11));
  EXPECT_EQ(slots.size(), 12u);
}

// ---- Probes ----------------------------------------------------------------------------------

// A UDP socket bound on a loopback address, standing for whatever listens
// on a network the probe reaches.
class receiver {
 public:
  receiver(unsigned address, unsigned short port) {
    m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ipToText(address);
    int size = sizeof a;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &size);
    m_port = ntohs(a.sin_port);
  }
  ~receiver() { closesocket(m_socket); }
  unsigned short port() const { return m_port; }
  SOCKET handle() const { return m_socket; }

  // The datagrams that arrive, the first within ms, each of the others
  // within 50 ms of the one before, each as hex.
  std::vector<std::string> take(int ms) {
    std::vector<std::string> out;
    for (;;) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(m_socket, &readable);
      timeval wait{ms / 1000, (ms % 1000) * 1000};
      if (select(0, &readable, nullptr, nullptr, &wait) != 1) return out;
      unsigned char bytes[3000];
      sockaddr_in from{};
      int size = sizeof from;
      const int n = recvfrom(m_socket, reinterpret_cast<char*>(bytes), sizeof bytes, 0,
                             reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) return out;
      out.push_back(hexOf(bytes, static_cast<size_t>(n)));
      lastSender = from;
      ms = 50;
    }
  }
  sockaddr_in lastSender{};

  // Like take, each datagram as "<hex>@<destination address>".  Wine binds
  // a datagram socket given a loopback address to every address of the
  // loopback interface, so one socket bound to any address, told each
  // datagram's destination, stands for the receivers of several networks.
  std::vector<std::string> takeWithDestination(int ms) {
    std::vector<std::string> out;
    DWORD on = 1, bytes = 0;
    EXPECT_EQ(setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on), 0);
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG receive = nullptr;
    EXPECT_EQ(WSAIoctl(m_socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &receive, sizeof receive, &bytes,
                       nullptr, nullptr),
              0);
    if (!receive) return out;
    for (;;) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(m_socket, &readable);
      timeval wait{ms / 1000, (ms % 1000) * 1000};
      if (select(0, &readable, nullptr, nullptr, &wait) != 1) return out;
      unsigned char data[3000];
      char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
      sockaddr_in from{};
      WSABUF buffer{sizeof data, reinterpret_cast<char*>(data)};
      WSAMSG message{};
      message.name = reinterpret_cast<sockaddr*>(&from);
      message.namelen = sizeof from;
      message.lpBuffers = &buffer;
      message.dwBufferCount = 1;
      message.Control = {sizeof control, control};
      DWORD n = 0;
      if (receive(m_socket, &message, &n, nullptr, nullptr) != 0) return out;
      std::string destination = "?";
      for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
          destination = ipToText(reinterpret_cast<IN_PKTINFO*>(WSA_CMSG_DATA(c))->ipi_addr.s_addr);
      out.push_back(hexOf(data, n) + "@" + destination);
      ms = 50;
    }
  }

 private:
  SOCKET m_socket = INVALID_SOCKET;
  unsigned short m_port = 0;
};

TEST_F(Discovery, OneProbeGoesToTheLimitedTargetAndOneToEachInterfacesBroadcast) {
  // Only datagrams sent to 127.0.x.y reach it (the port is one the system
  // picked for it).
  receiver networks(INADDR_ANY, 0);
  g_vkcuNetwork.probePort = networks.port();
  g_vkcuNetwork.limitedTarget = loopback(0, 0, 3);

  {
    FakeTables tables({{"127.0.1.5", "255.255.255.0", nullptr}, {"127.0.2.5", "255.255.255.252", nullptr}});
    sysiplist list(nullptr, 0);
    ASSERT_EQ(list.count(), 2);
    g_sysiplist = &list;
    EXPECT_EQ(vkcuBroadcastRequest(), 3);
    g_sysiplist = nullptr;
  }
  // In this order: the limited target, then each interface's broadcast.
  EXPECT_EQ(networks.takeWithDestination(guard(20000)),
            (std::vector<std::string>{"01@127.0.0.3", "01@127.0.1.255", "01@127.0.2.7"}));

  // Without a server interface (no list, or an empty one) only the first.
  EXPECT_EQ(vkcuBroadcastRequest(), 1);
  {
    FakeTables none;
    sysiplist list(nullptr, 0);
    g_sysiplist = &list;
    EXPECT_EQ(vkcuBroadcastRequest(), 1);
    g_sysiplist = nullptr;
  }
  EXPECT_EQ(networks.takeWithDestination(guard(20000)), (std::vector<std::string>{"01@127.0.0.3", "01@127.0.0.3"}));
}

// ---- The listener -----------------------------------------------------------------------------

// Discovery on 127.0.0.1 at a port the system picks, probing a terminal at
// 127.0.0.2.
class Listener : public Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    terminal = new receiver(kTerminal, 0);
    g_vkcuNetwork.port = 0;
    g_vkcuNetwork.bindAddress = htonl(INADDR_LOOPBACK);
    g_vkcuNetwork.probePort = terminal->port();
    g_vkcuNetwork.limitedTarget = kTerminal;
  }
  void TearDown() override {
    Discovery::TearDown();
    delete terminal;
  }
  // The terminal's datagram to the discovery socket.  It leaves from
  // 127.0.0.1: Wine sends a datagram socket bound to another loopback
  // address from the interface's own one, so no other source address is
  // certain.
  void send(const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(vkcuLocalPort());
    EXPECT_EQ(sendto(answers.handle(), bytes.data(), static_cast<int>(bytes.size()), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<int>(bytes.size()));
  }
  receiver* terminal = nullptr;  // where the probe goes
  receiver answers{htonl(INADDR_LOOPBACK), 0};
};

TEST_F(Listener, AnswersToTheProbeReachTheWindowAndEverythingElseIsIgnored) {
  ASSERT_TRUE(vkcuStart(window->handle()));
  EXPECT_TRUE(vkcuListening());
  EXPECT_EQ(terminal->take(guard(20000)), std::vector<std::string>{"01"});
  // What else reaches port 779: other configurators' probes, foreign types,
  // empty and oversized datagrams, a record cut short.  Then the answer.
  send("\x01");
  send(std::string("\x03", 1) + identity(0x60));
  send("");
  send(std::string(3000, '\x07'));
  send("\x02\x06");
  send(std::string(1, '\x02') + identity(0x61, "answer", networkBoot(kOtherServer)));
  EXPECT_TRUE(window->pumpUntil([] { return !seen().empty(); }, guard(20000)));
  // A later answer: once it is in, the first gave the window nothing more.
  send(std::string(1, '\x02') + identity(0x63, "later", networkBoot(kOtherServer)));
  EXPECT_TRUE(window->pumpUntil([] { return seen().size() >= 2; }, guard(20000)));
  EXPECT_EQ(seen(), (std::vector<std::string>{hexOf(reinterpret_cast<const unsigned char*>(macBytes(0x61).data()), 6),
                                              hexOf(reinterpret_cast<const unsigned char*>(macBytes(0x63).data()), 6)}));
  EXPECT_EQ(filesOf(0x61), "ip=127.0.0.1 host=answer version=5.0.7");
  EXPECT_EQ(filesOf(0x60), "no folder");
  EXPECT_TRUE(vkcuListening());
  vkcuStop();
  EXPECT_FALSE(vkcuListening());
  EXPECT_EQ(vkcuLocalPort(), 0);
}

// While a terminal is handed over, discovery tells the window what its
// folder holds (the record's facts, and the DHCP option files a folder held
// before), so that the window reads nothing; a record that left a file as
// it was is not told, and the window reads the files.
TEST_F(Listener, TheWindowIsToldWhatAWrittenFolderHolds) {
  putFile(0x70, "003.ip", "10.0.0.1");
  putFile(0x71, "host", "old");
  std::map<std::string, std::string> told;  // MAC's last byte: what the window was told
  std::vector<std::string> macs;
  messageWindow target([&](UINT message, WPARAM wParam, LPARAM lParam, bool& handled) -> LRESULT {
    if (message != WM_TERMINAL_SEEN) {
      handled = false;
      return 0;
    }
    for (const terminalMAC& mac : terminalsSeenIn(wParam, lParam)) {
      discoveredFolder known;
      std::string line = "not told";
      if (vkcuDiscoveredFolder(mac.data(), known)) {
        in_addr address{};
        address.s_addr = known.info.ip;
        line = std::string(inet_ntoa(address)) + " " + known.info.host + " " + known.info.version + " options:";
        for (const dhcpOptionValue& option : known.options) line += " " + std::to_string(option.code);
      }
      told[hexOf(mac.data() + 5, 1)] = line;
      macs.push_back(std::string(reinterpret_cast<const char*>(mac.data()), 6));
    }
    std::free(reinterpret_cast<void*>(lParam));
    return 0;
  });
  ASSERT_TRUE(vkcuStart(target.handle()));
  for (const std::string& record : {identity(0x70, "t70"), identity(0x71, ""), identity(0x72, "t72")})
    send(std::string(1, '\x02') + record);
  EXPECT_TRUE(target.pumpUntil([&] { return told.size() >= 3; }, guard(20000)));
  EXPECT_EQ(told, (std::map<std::string, std::string>{{"70", "127.0.0.1 t70 5.0.7 options: 3"},
                                                      {"71", "not told"},
                                                      {"72", "127.0.0.1 t72 5.0.7 options:"}}));
  EXPECT_EQ(filesOf(0x71), "ip=127.0.0.1 host=old version=5.0.7");
  // Once handed over, nothing is told: another sender's message reads.  The
  // hand-over takes the folders back as its message returns, on its own
  // thread: after the window's handler, not before it.
  const auto noneTold = [&] {
    discoveredFolder known;
    for (const std::string& mac : macs)
      if (vkcuDiscoveredFolder(reinterpret_cast<const unsigned char*>(mac.data()), known)) return false;
    return true;
  };
  EXPECT_TRUE(vktest::waitUntil(noneTold, 20000));
}

// The receive that hands over one answer when the test says so, and after
// it only datagrams too long to take.
HANDLE g_answerNow = nullptr;
std::string g_answer;
std::atomic<bool> g_answerTaken{false};

int answerOnCue(char* buffer, int size, unsigned* sender) {
  if (!g_answer.empty() && WaitForSingleObject(g_answerNow, guard(20000)) == WAIT_OBJECT_0 &&
      static_cast<int>(g_answer.size()) <= size) {
    std::memcpy(buffer, g_answer.data(), g_answer.size());
    *sender = kTerminal;
    const int n = static_cast<int>(g_answer.size());
    g_answer.clear();
    g_answerTaken = true;
    return n;
  }
  Sleep(20);
  WSASetLastError(WSAEMSGSIZE);
  return -1;
}

// A stop on the window's thread while the listener is handing it a
// terminal: the window takes the terminal, and the stop does not wait for
// its time-out.
TEST_F(Listener, AStopWhileATerminalIsHandedToTheWindowTakesItAndEndsAtOnce) {
  clearLog();
  g_answerNow = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_answer = std::string(1, '\x02') + identity(0x62, "late", networkBoot(kOtherServer));
  g_vkcuReceive = &answerOnCue;
  ASSERT_TRUE(vkcuStart(window->handle()));
  g_answerTaken = false;
  SetEvent(g_answerNow);
  // Not pumping: the listener, which has the answer, comes to wait in its
  // send to the window, which is watched in the window thread's queue.
  EXPECT_TRUE(vktest::waitUntil([] { return g_answerTaken.load(); }, 20000)) << "the listener took the answer";
  EXPECT_TRUE(vktest::waitUntil([] { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }, 20000))
      << "the listener sends the terminal to the window";
  vkcuStop();
  EXPECT_FALSE(vkcuListening());
  EXPECT_EQ(seen(), std::vector<std::string>{hexOf(reinterpret_cast<const unsigned char*>(macBytes(0x62).data()), 6)});
  // A stop that waited out its 5 s for the listener says so in the log.
  EXPECT_EQ(readLog().find("did not end"), std::string::npos) << readLog();
  CloseHandle(g_answerNow);
}

// ---- Bursts ---------------------------------------------------------------------------------
//
// Every terminal answers the probe at once.  Terminal i of a burst has the
// MAC 02:00:5F:00:hi:lo and names its round in its host name ("b<i>r<round>"),
// so that the host file tells which of its records was written last.

std::string burstMac(int terminal) {
  return std::string("\x02\x00\x5f\x00", 4) + static_cast<char>(terminal >> 8) + static_cast<char>(terminal & 0xFF);
}

std::string burstHost(int terminal, int round) { return "b" + std::to_string(terminal) + "r" + std::to_string(round); }

// The datagram, type byte first; tag 2 (a CD boot) asks no DHCP service.
std::string burstDatagram(int terminal, int round) {
  return std::string(1, '\x02') + field("5.0.7") + field(burstHost(terminal, round)) + burstMac(terminal) + "\x02";
}

wideString burstFolder(int terminal) {
  const std::string mac = burstMac(terminal);
  return terminalFolderPath(reinterpret_cast<const unsigned char*>(mac.data()));
}

// The rounds of each terminal, round-robin: every terminal's round 0, then
// every terminal's round 1, and so on.
std::vector<std::string> burstOf(int terminals, int rounds) {
  std::vector<std::string> datagrams;
  for (int round = 0; round < rounds; ++round)
    for (int terminal = 0; terminal < terminals; ++terminal) datagrams.push_back(burstDatagram(terminal, round));
  return datagrams;
}

// The window of a burst: each WM_TERMINAL_SEEN with the terminal's host file
// as it is when the window hears of it.
class burstWindow {
 public:
  burstWindow()
      : m_window([this](UINT message, WPARAM wParam, LPARAM lParam, bool& handled) -> LRESULT {
          if (message != WM_TERMINAL_SEEN) {
            handled = false;
            return 0;
          }
          ++messages;
          for (const terminalMAC& mac : terminalsSeenIn(wParam, lParam)) {
            discoveredFolder known;
            const bool told = vkcuDiscoveredFolder(mac.data(), known);
            seen.push_back({hexOf(mac.data(), 6), readBytes(terminalFolderPath(mac.data()) + wide("host")),
                            told ? std::string(known.info.host) + " " + known.info.version : "<not told>"});
          }
          std::free(reinterpret_cast<void*>(lParam));
          return 0;
        }) {}
  HWND handle() const { return m_window.handle(); }
  bool pumpUntil(size_t count, DWORD ms) {
    return m_window.pumpUntil([&] { return seen.size() >= count; }, ms);
  }

  struct sighting {
    std::string mac;   // hex
    std::string host;  // the host file's bytes then
    std::string told;  // "<host> <version>" as discovery tells the window
  };
  std::vector<sighting> seen;
  int messages = 0;

 private:
  messageWindow m_window;
};

// Each terminal of the burst is heard of once a round, and its files are
// written before the window hears of it, in the order of its records: at
// its k-th message its host file holds round k or a later one, never an
// earlier one; and at the end every folder holds the last round whole.
void expectEveryRecordHandedOverInOrder(const std::vector<burstWindow::sighting>& seen, int terminals, int rounds) {
  EXPECT_EQ(seen.size(), static_cast<size_t>(terminals) * rounds);
  std::map<std::string, int> terminalOf;
  for (int terminal = 0; terminal < terminals; ++terminal)
    terminalOf[hexOf(reinterpret_cast<const unsigned char*>(burstMac(terminal).data()), 6)] = terminal;
  std::map<std::string, std::vector<int>> roundsSeen;
  for (const burstWindow::sighting& s : seen) {
    const auto terminal = terminalOf.find(s.mac);
    ASSERT_NE(terminal, terminalOf.end()) << "a MAC of no terminal of the burst: " << s.mac;
    std::vector<int>& mine = roundsSeen[s.mac];
    int round = -1;
    for (int r = 0; r < rounds; ++r)
      if (s.host == burstHost(terminal->second, r)) round = r;
    EXPECT_GE(round, static_cast<int>(mine.size()))
        << s.mac << ": message " << mine.size() << " came with the host file \"" << s.host << "\"";
    // What discovery tells the window, which then reads nothing, is what
    // the files hold.
    EXPECT_EQ(s.told, s.host + " 5.0.7") << s.mac << ": message " << mine.size();
    // The files never go back to an earlier record.
    if (!mine.empty()) {
      EXPECT_GE(round, mine.back()) << s.mac << ": message " << mine.size();
    }
    mine.push_back(round);
  }
  EXPECT_EQ(roundsSeen.size(), static_cast<size_t>(terminals)) << "terminals never heard of";
  for (const auto& [mac, mine] : roundsSeen) EXPECT_EQ(mine.size(), static_cast<size_t>(rounds)) << mac;
  for (int terminal = 0; terminal < terminals; ++terminal) {
    const wideString folder = burstFolder(terminal);
    EXPECT_EQ(readBytes(folder + wide("host")), burstHost(terminal, rounds - 1)) << terminal;
    EXPECT_EQ(readBytes(folder + wide("version")), "5.0.7") << terminal;
    EXPECT_EQ(readBytes(folder + wide("ip")), "127.0.0.1") << terminal;
  }
}

void removeBurstFolders(int terminals) {
  for (int terminal = 0; terminal < terminals; ++terminal) {
    wideString folder = burstFolder(terminal);
    folder.pop_back();
    deleteFolderTree(folder.c_str(), true);
  }
}

class Burst : public Listener {
 protected:
  void TearDown() override {
    Listener::TearDown();
    removeBurstFolders(terminals);
  }

  // The datagrams through the loopback network to discovery, back to back,
  // while the window is not served: no more at once than the receive buffer
  // the system gave the socket holds (a datagram takes well under 2 KB of
  // it), as a socket that the listener does not read loses the rest.
  void sendBurst(const std::vector<std::string>& datagrams) {
    const size_t room = std::max<size_t>(64, static_cast<size_t>(vkcuReceiveBuffer()) / 2048);
    for (size_t sent = 0; sent < datagrams.size();) {
      const size_t until = std::min(datagrams.size(), sent + room);
      for (; sent < until; ++sent) send(datagrams[sent]);
      EXPECT_TRUE(vktest::waitUntil([&] { return vkcuTaken() >= sent; }, 60000))
          << "the listener took " << vkcuTaken() << " of " << sent;
    }
  }

  int terminals = 0;
};

TEST_F(Burst, FiveHundredNewTerminalsAreAllListedEachAfterItsFiles) {
  terminals = 500;
  burstWindow target;
  ASSERT_TRUE(vkcuStart(target.handle()));
  EXPECT_GT(vkcuReceiveBuffer(), 0);
  sendBurst(burstOf(terminals, 1));
  EXPECT_TRUE(target.pumpUntil(500, guard(300000))) << target.seen.size() << " of 500";
  vkcuStop();
  EXPECT_EQ(vkcuTaken(), 500u);
  expectEveryRecordHandedOverInOrder(target.seen, terminals, 1);
}

TEST_F(Burst, TwoThousandRecordsOfFiveHundredTerminalsKeepEachTerminalsOrder) {
  terminals = 500;
  burstWindow target;
  ASSERT_TRUE(vkcuStart(target.handle()));
  sendBurst(burstOf(terminals, 4));
  EXPECT_TRUE(target.pumpUntil(2000, guard(600000))) << target.seen.size() << " of 2000";
  vkcuStop();
  EXPECT_EQ(vkcuTaken(), 2000u);
  expectEveryRecordHandedOverInOrder(target.seen, terminals, 4);
}

// The receive that hands out a script of datagrams, then only datagrams
// too long to take; g_scriptCalls counts every call.
std::vector<std::string> g_script;
std::atomic<size_t> g_scriptCalls{0};

int scriptedBurst(char* buffer, int size, unsigned* sender) {
  const size_t call = g_scriptCalls++;
  if (call < g_script.size() && static_cast<int>(g_script[call].size()) <= size) {
    std::memcpy(buffer, g_script[call].data(), g_script[call].size());
    *sender = htonl(INADDR_LOOPBACK);
    return static_cast<int>(g_script[call].size());
  }
  Sleep(20);
  WSASetLastError(WSAEMSGSIZE);
  return -1;
}

// The socket is read on while the window has not yet heard of a single
// terminal: nothing after a datagram (its files, the window) holds up the
// next receive.
TEST_F(Burst, TheSocketIsReadWhileTheWindowIsBusy) {
  terminals = 50;
  g_script = burstOf(terminals, 4);
  g_scriptCalls = 0;
  g_vkcuReceive = &scriptedBurst;
  burstWindow target;
  ASSERT_TRUE(vkcuStart(target.handle()));
  // Not pumping: every hand-over to the window waits.
  EXPECT_TRUE(vktest::waitUntil([] { return g_scriptCalls > g_script.size(); }, 120000))
      << "receives while the window waited: " << g_scriptCalls;
  // The writers go on too: every terminal's first record is written while
  // the first hand-over waits.
  EXPECT_TRUE(vktest::waitUntil(
      [&] {
        for (int terminal = 0; terminal < terminals; ++terminal)
          if (GetFileAttributesW(wptr(burstFolder(terminal) + wide("version"))) == INVALID_FILE_ATTRIBUTES)
            return false;
        return true;
      },
      120000));
  EXPECT_TRUE(target.seen.empty());
  EXPECT_TRUE(target.pumpUntil(g_script.size(), guard(120000))) << target.seen.size() << " of " << g_script.size();
  vkcuStop();
  expectEveryRecordHandedOverInOrder(target.seen, terminals, 4);
  // So the next message names all the others at once: not one message for
  // each of the 200 records.
  EXPECT_LE(target.messages, 200 - (terminals - 2));
}

uintptr_t failThreadStart(void (*)(void*), unsigned, void*) { return kThreadStartFailed; }

TEST_F(Listener, AFailedStartLeavesDiscoveryOffWithoutAProbe) {
  ReportCount reports;
  // The thread does not start.
  g_vkcuThreadStart = &failThreadStart;
  EXPECT_FALSE(vkcuStart(window->handle()));
  EXPECT_EQ(reports.count(), 1);
  EXPECT_FALSE(vkcuListening());
  EXPECT_EQ(vkcuLocalPort(), 0);
  g_vkcuThreadStart = &_beginthread;

  // The port is taken.
  receiver taken(htonl(INADDR_LOOPBACK), 0);
  g_vkcuNetwork.port = taken.port();
  EXPECT_FALSE(vkcuStart(window->handle()));
  EXPECT_EQ(reports.count(), 2);
  EXPECT_FALSE(vkcuListening());
  EXPECT_TRUE(terminal->take(300).empty());

  // A second start while running.
  g_vkcuNetwork.port = 0;
  ASSERT_TRUE(vkcuStart(window->handle()));
  EXPECT_FALSE(vkcuStart(window->handle()));
  EXPECT_EQ(reports.count(), 3);
  // One probe: the failed start above sent none.
  EXPECT_EQ(terminal->take(guard(20000)), std::vector<std::string>{"01"});
}

// ---- A broken socket --------------------------------------------------------------------------

// Each call takes the next outcome: 'f' a failure of a broken socket, 'b' a
// datagram too big for the buffer, 'p' another configurator's probe; after
// the script every call fails.
std::string g_outcomes;
std::atomic<int> g_calls{0};

int scriptedReceive(char* buffer, int, unsigned* sender) {
  const int call = g_calls++;
  const char outcome = call < static_cast<int>(g_outcomes.size()) ? g_outcomes[call] : 'f';
  if (outcome == 'p') {
    buffer[0] = 1;
    *sender = kTerminal;
    return 1;
  }
  WSASetLastError(outcome == 'b' ? WSAEMSGSIZE : WSAENOTSOCK);
  return -1;
}

TEST_F(Listener, ABrokenSocketStopsTheListenerAfterBoundedRetries) {
  struct brokenCase {
    const char* what;
    std::string outcomes;
    int calls;  // when it stops
  };
  const std::vector<brokenCase> cases = {
      {"failing at once", "", 4},
      {"failures between datagrams do not add up", "fffpfffpfff", 12},
      {"too-long datagrams are no failures", "bbbbbbff", 10},
  };
  g_vkcuRetry = {4, 30};
  g_vkcuReceive = &scriptedReceive;
  for (const brokenCase& c : cases) {
    clearLog();
    g_outcomes = c.outcomes;
    g_calls = 0;
    const DWORD start = GetTickCount();
    ASSERT_TRUE(vkcuStart(window->handle())) << c.what;
    EXPECT_TRUE(vktest::waitUntil([] { return !vkcuListening(); }, 20000)) << c.what;
    EXPECT_EQ(g_calls, c.calls) << c.what;
    // It paused after each failure but the last.
    EXPECT_GE(GetTickCount() - start, 3u * 30u - 10u) << c.what;
    EXPECT_EQ(readLog(), "Discovery: receiving failed 4 times in a row (error 10038); discovery stops.\r\n") << c.what;
    vkcuStop();
  }
}

}  // namespace
