// The log-record dispatch under Wine, over a data root of terminal folders,
// made-up interface and ARP tables (the server owns 192.168.1.1 and the
// adapter MAC 00:1A:2B:3C:4D:99; 10.0.0.9 answers with 00:1A:2B:3C:4D:02)
// and the 5.0.7 option table installed: where each line goes, what the
// lines change of the terminals and what they never change, and the
// WM_TERMINAL_SEEN handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "fake_ip_tables.h"
#include "vkc/links/logDispatch.h"
#include "vkc/links/logListener.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/store/pageHooks.h"
#include "report_count.h"
#include "vkc/tests/store/store_support.h"
#include "vkc/links/terminalLog.h"
#include "test_time.h"
#include "vkc/store/versionSpecs.h"
#include "vkc/links/vkcMessages.h"

using namespace store;

// ---- Which heap blocks are released -------------------------------------------------
// The test program is linked with free() wrapped, and the terminal records
// are counted as they are made and released.

namespace {

// Both are atomic because free() can run on another thread while a test is watching. The flag
// stays set once raised, so whoever arms a new watch has to clear it first.
std::atomic<void*> g_watchedBlock{nullptr};
std::atomic<bool> g_watchedFreed{false};

// Each slot holds the address of one live block, or null when it is free. A record made while all
// 512 slots are taken is still handed out but goes uncounted.
constexpr int kRecordSlots = 512;
std::atomic<void*> g_recordBlocks[kRecordSlots];

// Runs for each deleted pointer, most of which were never entered, so finding no slot is normal.
// The expected value is set anew for each slot because a failed exchange overwrites it with what
// the slot held.
void forgetRecordBlock(void* p) {
  if (!p) return;
  for (auto& slot : g_recordBlocks) {
    void* expected = p;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

// Blocks are recognised by size alone, so another object as large as a terminalRecord is counted
// too. Tests therefore compare this number with one taken earlier and don't read it as an absolute
// count.
int liveRecords() {
  int n = 0;
  for (auto& slot : g_recordBlocks) n += slot.load() != nullptr;
  return n;
}

}  // namespace

extern "C" void __real_free(void* p);
// The linker's wrap option sends the program's calls to free() here, and __real_free is the C
// library's own function. The address is compared before the release and never dereferenced, so
// the contents of the block don't matter.
extern "C" void __wrap_free(void* p) {
  if (p && p == g_watchedBlock.load()) g_watchedFreed = true;
  __real_free(p);
}

void* operator new(size_t size) {
  // operator new has to return a usable, distinct pointer even for a size of zero, while malloc(0)
  // may return null; hence the one byte.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (size == sizeof(terminalRecord)) {
    for (auto& slot : g_recordBlocks) {
      void* expected = nullptr;
      // The first empty slot is claimed with an atomic exchange, so two threads making records at
      // once can't end up in the same one.
      if (slot.compare_exchange_strong(expected, p)) break;
    }
  }
  return p;
}
// The runtime's free under its own name: the compiler would take std::free
// here for a mismatch with operator new.
void operator delete(void* p) noexcept {
  // The slot is emptied before the block goes back to the heap. The other way round, another
  // thread could be given the same address and enter it, and this call would then wipe out the new
  // entry.
  forgetRecordBlock(p);
  // This goes past __wrap_free, so a delete never raises g_watchedFreed. A handler that released
  // its message with delete would fail handledAndFreed, which looks for free().
  __real_free(p);
}
void operator delete(void* p, size_t) noexcept {
  forgetRecordBlock(p);
  __real_free(p);
}

namespace {

// ---- Fixtures ---------------------------------------------------------------------------------

const unsigned char kOwnMAC[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x99};
const unsigned char kMAC02[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};

// The page's refreshes, as the main window would get them.
struct PageCalls {
  int lists = 0, panels = 0, views = 0;
  std::vector<terminalRecord*> rows;
  // The hooks capture this object's address, so it must not be copied or moved and has to outlive
  // every call that might refresh the page.
  PageCalls() {
    g_pageHooks.refreshTerminalList = [this] { ++lists; };
    g_pageHooks.refreshTerminalRow = [this](terminalRecord* r) { rows.push_back(r); };
    g_pageHooks.refreshTerminalPanels = [this] { ++panels; };
    g_pageHooks.refreshLogView = [this] { ++views; };
  }
  // Puts empty hooks back, since the ones installed by the constructor would point to a destroyed
  // object.
  ~PageCalls() { g_pageHooks = pageHooks(); }
};

// Converts the buffer to UTF-8 in index order, so that back() is the line appended last and tests
// can compare with plain string literals.
std::vector<std::string> lines(const logBuffer& buffer) {
  std::vector<std::string> out;
  for (int i = 0; i < buffer.count(); ++i) out.push_back(wstringToUtf8(buffer.at(i)));
  return out;
}

using Lines = std::vector<std::string>;

// Builds a service record: kind in byte 0, source in byte 1, the four address bytes from 2, the
// text from 6 and a closing zero. For the text "x" that puts the letter at 6 and the zero at 7. It
// is made with malloc because dispatchLogRecord releases it with free().
void* kind1(unsigned source, unsigned address, const std::string& text) {
  auto* block = static_cast<unsigned char*>(std::malloc(text.size() + kServiceLogMessageOverhead));
  block[0] = kServiceLogRecordKind;
  block[1] = static_cast<unsigned char>(source);
  std::memcpy(block + 2, &address, 4);
  std::memcpy(block + 6, text.data(), text.size());
  block[6 + text.size()] = 0;
  return block;
}

// Builds a terminal record: kind in byte 0, the MAC in bytes 1 to 6, then the text and its zero.
// With "hello" the text fills bytes 7 to 11 and the zero is byte 12. The receiver takes the block
// over.
void* kind2(const unsigned char* mac, const std::string& text) {
  auto* block = static_cast<unsigned char*>(std::malloc(text.size() + kTerminalLogMessageOverhead));
  block[0] = kTerminalLogRecordKind;
  std::memcpy(block + 1, mac, 6);
  std::memcpy(block + 7, text.data(), text.size());
  block[7 + text.size()] = 0;
  return block;
}

// WM_TERMINAL_SEEN carries the bare six bytes with no kind in front. onTerminalSeen frees the
// block, so a copy is passed and the caller's array or record stays untouched.
void* macBlock(const unsigned char* mac) {
  void* block = std::malloc(6);
  std::memcpy(block, mac, 6);
  return block;
}

// Dispatches a block and tells whether the handler released it.
template <class Handler>
bool handledAndFreed(Handler handler, void* block) {
  // The flag is cleared before the address is armed, so a release seen earlier can't count for
  // this block.
  g_watchedFreed = false;
  g_watchedBlock = block;
  handler(block);
  // The watch ends before returning: the heap may give the same address to a later allocation,
  // whose release would otherwise raise the flag.
  g_watchedBlock = nullptr;
  return g_watchedFreed.load();
}

// A service or terminal line, as the listener sends it.
void serviceLine(unsigned source, const std::string& text) { dispatchLogRecord(kind1(source, 0, text)); }
// Relayed lines carry no leading tag. The peer address in the record, or a MAC inside the text, is
// what leads to the terminal.
void relayedLine(const char* peer, const std::string& text) {
  dispatchLogRecord(kind1(kSourceTerminal, address(peer), text));
}

// Folder names are the MAC with dots for colons: 00:1A:2B:3C:4D:02 becomes 00.1A.2B.3C.4D.02. The
// case of the letters is left alone, so callers pass capitals.
std::string folderOf(const char* macText) {
  std::string name = macText;
  for (char& c : name)
    if (c == ':') c = '.';
  return name;
}

class Dispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtest runs this again for each repetition of the suite, and the libraries need loading just
    // once per process. The flag is set before the checks, so a failed load is not tried again.
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    // The option table's editors use the engine the program has loaded.
    LoadLibraryW(L"htmlayout.dll");
    // Static, so the folder with the copied library lasts until the program ends and not just
    // until this function returns.
    static TempFolder programs;
    const wideString folder = programs.path + wide("5.0.7");
    CreateDirectoryW(wptr(folder), nullptr);
    ASSERT_TRUE(CopyFileW(wptr(wide(VK_SPEC_DLL_5_0_7)), wptr(folder + wide("\\spec.dll")), FALSE));
    loadSpecLibrariesFrom(programs.path.c_str());
    // Later tests tell a version with an option table from one without by whether spec is null, so
    // they would mean nothing if 5.0.7 were not found here.
    ASSERT_NE(findSpec("5.0.7"), nullptr);
  }

  void SetUp() override {
    tables.neighbour("10.0.0.9", kMAC02);
    tftpLogBuffer.clear();
    dhcpLogBuffer.clear();
    usbipLogBuffer.clear();
    setLogSource(kLogSourceTerminal);
    clearLog("vkc_terminal.log");
    clearLog();
  }
  // Some tests leave another source selected, even an invalid one such as -1.
  void TearDown() override { setLogSource(kLogSourceTerminal); }

  // A listed terminal with its folder files.
  terminalRecord* listed(const char* macText, const char* ipText, const char* host = "", const char* version = "") {
    auto m = mac(macText);
    terminalRecord* record =
        terminalRecord::fromInfo(ipText[0] ? address(ipText) : 0, m.data(), host, version, {});
    EXPECT_TRUE(writeTerminalInfoFiles(record->info));
    EXPECT_TRUE(insertTerminal(record));
    return record;
  }
  std::string file(const char* macText, const char* name) { return terminals.get(folderOf(macText).c_str(), name); }
  // The log file does not exist until a line is written to it, so a missing file is turned into an
  // empty string and tests can compare with "".
  std::string foundLines() {
    std::string log = readLog("vkc_terminal.log");
    return log == "<missing>" ? std::string() : log;
  }

  Terminals terminals;
  FakeTables tables{{{"192.168.1.1", "255.255.255.0", kOwnMAC}}};
  // As the last member it is built last and destroyed first, so the hooks are already empty when
  // the tables and the terminal folders are taken down.
  PageCalls page;
};

// ---- Tags -------------------------------------------------------------------------------------

TEST_F(Dispatch, TerminalTagsNameTerminalsOnly) {
  const struct {
    const char* text;
    bool tag;
    bool isAddress;
    int content;
  } cases[] = {
      {"[10.0.0.5] RRQ", true, true, 8},
      {"[00:1a:2b:3c:4d:5e] DHCPACK", true, false, 17},
      {"[00:1A:2B:3C:4D:5E]", true, false, 17},
      {"[127.0.0.1] RRQ", false, false, 0},          // the server itself
      {"[127.0.0.2] RRQ", false, false, 0},          // all of loopback
      {"[192.168.1.1] RRQ", false, false, 0},        // an address of the server
      {"[0.0.0.0] RRQ", false, false, 0},            // no terminal has it
      {"[255.255.255.255] RRQ", false, false, 0},
      {"[00:00:00:00:00:00] x", false, false, 0},    // the no-MAC values
      {"[44:44:44:44:44:44] x", false, false, 0},
      {"[FF:FF:FF:FF:FF:FF] x", false, false, 0},
      {"[00-1A-2B-3C-4D-5E] x", false, false, 0},
      {"[00:1A:2B:3C:4D:5E:6F] x", false, false, 0},
      {"[ 10.0.0.5] x", false, false, 0},
      {"[10.0.0.5 ] x", false, false, 0},
      {"[10.0.0] x", false, false, 0},
      {"[10.0.0.256] x", false, false, 0},
      {"[host-7] x", false, false, 0},
      {"[] x", false, false, 0},
      {"[10.0.0.5", false, false, 0},
      {"10.0.0.5] x", false, false, 0},
      {" [10.0.0.5] x", false, false, 0},
      {"[1111111111111111111111111111111] x", false, false, 0},  // 31 characters, no address
      {"[11111111111111111111111111111111] x", false, false, 0}, // 32: too long
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    terminalTag tag;
    EXPECT_EQ(parseTerminalTag(c.text, &tag), c.tag) << c.text;
    // After a refusal the fields of the tag are not looked at, so callers must not rely on them
    // either.
    if (!c.tag) continue;
    EXPECT_EQ(tag.isAddress, c.isAddress) << c.text;
    EXPECT_EQ(tag.contentLength, c.content) << c.text;
    // Every tag has room for each service's name.
    for (unsigned source : {kSourceTFTP, kSourceDHCP, kSourceUSBIP})
      EXPECT_GE(tag.contentLength, static_cast<int>(std::strlen(serviceSourceName(source))));
  }
  // Null text is refused before anything is written, which is why a null result pointer is
  // accepted here.
  EXPECT_FALSE(parseTerminalTag(nullptr, nullptr));
}

// ---- Service lines ----------------------------------------------------------------------------

TEST_F(Dispatch, ServiceLinesGoToTheirLogAndToTheTaggedTerminal) {
  terminalRecord* a = listed("00:1A:2B:3C:4D:01", "10.0.0.5");
  // The service's own log keeps the line as it came, tag included. The terminal's log gets the
  // service's name in place of the tag, and the rest is copied exactly, so the two blanks in the
  // second row survive.
  const struct {
    unsigned source;
    const char* text;
    logBuffer* service;
    const char* terminalLine;  // null: the terminal gets nothing
  } cases[] = {
      {kSourceDHCP, "[00:1A:2B:3C:4D:01] DHCPACK 10.0.0.5", &dhcpLogBuffer, "[DHCP] DHCPACK 10.0.0.5"},
      {kSourceDHCP, "[00:1a:2b:3c:4d:01]  two blanks", &dhcpLogBuffer, "[DHCP]  two blanks"},
      {kSourceTFTP, "[10.0.0.5] RRQ config.vkc", &tftpLogBuffer, "[TFTP] RRQ config.vkc"},
      {kSourceUSBIP, "[10.0.0.5] import 1-1", &usbipLogBuffer, "[USBIP] import 1-1"},
      {kSourceTFTP, "[10.0.0.5]", &tftpLogBuffer, "[TFTP]"},
      {kSourceTFTP, "[127.0.0.1] RRQ pxelinux.0", &tftpLogBuffer, nullptr},
      {kSourceDHCP, "[192.168.1.1] DHCPOFFER", &dhcpLogBuffer, nullptr},
      {kSourceDHCP, "service started", &dhcpLogBuffer, nullptr},
      {kSourceTFTP, "[10.0.0.77] RRQ", &tftpLogBuffer, nullptr},  // not listed, not in the ARP table
  };
  for (const auto& c : cases) {
    a->log.clear();
    c.service->clear();
    serviceLine(c.source, c.text);
    EXPECT_EQ(lines(*c.service), Lines{c.text}) << c.text;
    EXPECT_EQ(lines(a->log), c.terminalLine ? Lines{c.terminalLine} : Lines{}) << c.text;
  }
  EXPECT_EQ(terminalList.size(), 1u);
  EXPECT_EQ(foundLines(), "");
  EXPECT_EQ(page.lists, 0);
}

TEST_F(Dispatch, ServiceLinesFindTerminalsNotListed) {
  // The folder of 03 is there already (discovery wrote it, its message is
  // still on the way): what it holds is read into the record.
  terminals.put("00.1A.2B.3C.4D.03", "version", "5.0.7");

  serviceLine(kSourceDHCP, "[10.0.0.9] DHCPREQUEST");
  serviceLine(kSourceTFTP, "[00:1a:2b:3c:4d:03] RRQ velkor.pxe");
  serviceLine(kSourceUSBIP, "[00:1A:2B:3C:4D:99] import");  // the server's own adapter

  ASSERT_EQ(listedMACs(), (std::vector<std::string>{"00.1A.2B.3C.4D.02", "00.1A.2B.3C.4D.03", "00.1A.2B.3C.4D.99"}));
  terminalRecord* b = find("00:1A:2B:3C:4D:02");
  EXPECT_EQ(b->info.ip, address("10.0.0.9"));
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "ip"), "10.0.0.9");
  EXPECT_EQ(lines(b->log), Lines{"[DHCP] DHCPREQUEST"});

  terminalRecord* c = find("00:1A:2B:3C:4D:03");
  // A MAC tag says nothing about the address, so it stays 0, no ip file is written and the found
  // line shows 0.0.0.0.
  EXPECT_EQ(c->info.ip, 0u);
  EXPECT_EQ(file("00:1A:2B:3C:4D:03", "ip"), "<missing>");
  EXPECT_STREQ(c->info.version, "5.0.7");
  EXPECT_NE(c->spec, nullptr);
  EXPECT_EQ(lines(c->log), Lines{"[TFTP] RRQ velkor.pxe"});

  terminalRecord* own = find("00:1A:2B:3C:4D:99");
  // A MAC of the server's own adapter is listed like the others but marked hidden, in the record
  // and in its folder.
  EXPECT_EQ(own->hidden, 1);
  EXPECT_EQ(file("00:1A:2B:3C:4D:99", "hidden"), "1");
  EXPECT_EQ(b->hidden, 0);

  // The text is MAC, colon, address, then the version. With no version known, two blanks are left
  // in a row before "found".
  EXPECT_EQ(foundLines(),
            "Terminal 00:1A:2B:3C:4D:02:10.0.0.9 version  found. Source: DHCP\n"
            "Terminal 00:1A:2B:3C:4D:03:0.0.0.0 version 5.0.7 found. Source: TFTP\n"
            "Terminal 00:1A:2B:3C:4D:99:0.0.0.0 version  found. Source: USBIP\n");
  // One refresh of the list for each of the three terminals found.
  EXPECT_EQ(page.lists, 3);
  EXPECT_EQ(lines(dhcpLogBuffer), Lines{"[10.0.0.9] DHCPREQUEST"});
}

TEST_F(Dispatch, RereadLinesReadTheFilesAgainAndAreShownNowhere) {
  terminalRecord* a = listed("00:1A:2B:3C:4D:01", "10.0.0.5", "old", "");
  terminals.put("00.1A.2B.3C.4D.01", "ip", "10.0.0.6");
  terminals.put("00.1A.2B.3C.4D.01", "host", "renamed");
  terminals.put("00.1A.2B.3C.4D.01", "version", "5.0.7");
  terminals.put("00.1A.2B.3C.4D.01", "003.ip", "10.0.0.1");

  // The files were changed behind the record's back, and this line makes it catch up. The version
  // also brings its option table, and the file 003.ip becomes DHCP option 3.
  serviceLine(kSourceDHCP, "[00:1A:2B:3C:4D:01] reread");
  EXPECT_EQ(a->info.ip, address("10.0.0.6"));
  EXPECT_STREQ(a->info.host, "renamed");
  EXPECT_STREQ(a->info.version, "5.0.7");
  EXPECT_EQ(a->spec, findSpec("5.0.7"));
  EXPECT_NE(findDHCPOption(a->dhcpOptions, 3), nullptr);
  EXPECT_EQ(page.rows, std::vector<terminalRecord*>{a});

  terminals.put("00.1A.2B.3C.4D.01", "host", "again");
  serviceLine(kSourceDHCP, "[10.0.0.6] reread options");  // now by its address
  EXPECT_STREQ(a->info.host, "again");

  serviceLine(kSourceDHCP, "[10.0.0.9] reread");           // an address nobody has: nothing, not even ARP
  serviceLine(kSourceTFTP, "[00:1A:2B:3C:4D:05] reread");  // a MAC nobody has: found
  EXPECT_EQ(listedMACs(), (std::vector<std::string>{"00.1A.2B.3C.4D.01", "00.1A.2B.3C.4D.05"}));
  EXPECT_EQ(foundLines(), "Terminal 00:1A:2B:3C:4D:05:0.0.0.0 version  found. Source: TFTP\n");

  EXPECT_EQ(lines(dhcpLogBuffer), Lines{});
  EXPECT_EQ(lines(tftpLogBuffer), Lines{});
  EXPECT_EQ(lines(a->log), Lines{});
  EXPECT_EQ(lines(find("00:1A:2B:3C:4D:05")->log), Lines{});

  // Without a tag it is an ordinary line.
  serviceLine(kSourceDHCP, "lease file: ] reread later");
  EXPECT_EQ(lines(dhcpLogBuffer), Lines{"lease file: ] reread later"});
}

// ---- What log lines change ------------------------------------------------------------------

TEST_F(Dispatch, LogLinesNeverRewriteTheConfiguration) {
  // The record holds no configuration (as after unsaved panel edits it
  // holds another one than the file): a save of the whole terminal would
  // rewrite config.vkc.
  terminalRecord* a = listed("00:1A:2B:3C:4D:02", "10.0.0.5", "old", "");
  const std::string config = "# kept as the administrator wrote it\r\nscreen=1\r\n  odd = spacing\r\n";
  terminals.put("00.1A.2B.3C.4D.02", "config.vkc", config);
  terminals.put("00.1A.2B.3C.4D.02", "comment", u16(u"room 5"));

  relayedLine("10.0.0.5", "| Velkor 5.0.7 supervisor.");
  relayedLine("10.0.0.5", "| initrd: [hostname] [kiosk]. ok");
  serviceLine(kSourceDHCP, "[00:1A:2B:3C:4D:02] DHCPACK");
  serviceLine(kSourceDHCP, "[10.0.0.5] reread");
  relayedLine("10.0.0.9", "moved");  // ARP: 10.0.0.9 is this terminal now
  relayedLine("127.0.0.1", "| initrd: [MAC] 00:1A:2B:3C:4D:02 relayed");
  onTerminalSeen(macBlock(a->info.mac));

  EXPECT_EQ(lines(a->log).back(), "| initrd: [MAC] 00:1A:2B:3C:4D:02 relayed") << "every line reached the terminal";
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "config.vkc"), config);
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "comment"), u16(u"room 5"));
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "ip"), "10.0.0.9");
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "host"), "kiosk");
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "version"), "5.0.7");
  // Counting the files also catches any extra one that a log line might have created.
  EXPECT_EQ(listFolder(terminals.folder("00.1A.2B.3C.4D.02")).size(), 5u) << "ip host version config.vkc comment";
}

TEST_F(Dispatch, RelayedLinesTieTerminalsOnlyByTheirMAC) {
  terminalRecord* w = listed("00:1A:2B:3C:4D:71", "10.0.0.5");
  // An address from an old file: the server's loopback never names it.
  auto bm = mac("00:1A:2B:3C:4D:72");
  // Put into the list by hand and without files, so that the record really holds a loopback
  // address that a careless search by address would match.
  terminalRecord* stale = new terminalRecord(address("127.0.0.1"), bm.data(), nullptr);
  ASSERT_TRUE(insertTerminal(stale));
  terminalRecord* c = listed("00:1A:2B:3C:4D:02", "");

  relayedLine("127.0.0.1", "kernel: eth0 up");  // no MAC in it: dropped
  relayedLine("10.0.0.77", "kernel: eth0 up");  // not listed, not in the ARP table: dropped
  EXPECT_EQ(lines(stale->log), Lines{});

  // The peer is the server itself, so the MAC in the text decides. No address is taken from the
  // peer: the record keeps 0 and gets no ip file.
  relayedLine("127.0.0.1", "| initrd: [MAC] 00:1A:2B:3C:4D:73 dhcp done");
  terminalRecord* fresh = find("00:1A:2B:3C:4D:73");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->info.ip, 0u);
  EXPECT_EQ(file("00:1A:2B:3C:4D:73", "ip"), "<missing>");
  EXPECT_EQ(lines(fresh->log), Lines{"| initrd: [MAC] 00:1A:2B:3C:4D:73 dhcp done"});
  EXPECT_EQ(foundLines(), "Terminal 00:1A:2B:3C:4D:73:0.0.0.0 version  found. Source: Terminal\n");

  // The markers and the MAC are matched regardless of case, and any of the server's addresses is
  // treated like loopback, so the terminal keeps 10.0.0.5.
  relayedLine("192.168.1.1", "| INITRD: [mac] 00:1a:2b:3c:4d:71 first");
  relayedLine("127.0.0.1", "| initrd: [MAC] 00:1A:2B:3C:4D:71 second");
  EXPECT_EQ(w->info.ip, address("10.0.0.5"));
  EXPECT_EQ(file("00:1A:2B:3C:4D:71", "ip"), "10.0.0.5");
  // The first two lines are a notice that part of the log was lost and the terminal must be
  // restarted to see it from the beginning. It stands once, ahead of the first line, and is not
  // repeated before the second.
  EXPECT_EQ(lines(w->log), (Lines{"Часть лога была потеряна. Нужно перезагрузить терминал, чтобы",
                                  "увидеть его лог с самого начала.", "| INITRD: [mac] 00:1a:2b:3c:4d:71 first",
                                  "| initrd: [MAC] 00:1A:2B:3C:4D:71 second"}));

  // A terminal's own address and the ARP table still tie lines as before.
  relayedLine("10.0.0.5", "own address");
  EXPECT_EQ(lines(w->log).back(), "own address");
  // The ARP table gives the MAC of the terminal listed without an address, so this line also fills
  // in its address and writes the ip file.
  relayedLine("10.0.0.9", "boot");
  EXPECT_EQ(c->info.ip, address("10.0.0.9"));
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "ip"), "10.0.0.9");
  EXPECT_EQ(lines(c->log), Lines{"boot"});

  // The three listed above and the one found by its MAC; the two dropped lines added none.
  EXPECT_EQ(terminalList.size(), 4u);
  EXPECT_EQ(stale->info.ip, address("127.0.0.1")) << "never looked at";
}

TEST_F(Dispatch, SupervisorVersionAndHostLines) {
  terminalRecord* t = listed("00:1A:2B:3C:4D:01", "10.0.0.5");
  // The rows mark the edges of both patterns. A last version part of two digits is taken and one
  // of three is not; exactly one blank must precede the version. A host name of 15 letters is
  // taken and one of 16 is not, and the full stop after the bracket is required.
  const struct {
    const char* line;
    const char* version;  // null: unchanged
    bool spec;
    const char* host;     // null: unchanged
  } cases[] = {
      {"| Velkor 5.0.7 supervisor.", "5.0.7", true, nullptr},
      {"| VELKOR 5.0.7 supervisor. pid 12", "5.0.7", true, nullptr},
      {"| Velkor 5.2.14 supervisor.", "5.2.14", false, nullptr},  // no option table: kept as text
      {"| Velkor 4.1.3 supervisor.", "4.1.3", false, nullptr},
      {"| Velkor 5.0.123 supervisor.", nullptr, false, nullptr},
      {"| Velkor 5.0 supervisor.", nullptr, false, nullptr},
      {"| Velkor  5.0.7 supervisor.", nullptr, false, nullptr},
      {"| Velkor 5.0.7 started", nullptr, false, nullptr},
      {"Velkor 5.0.7 supervisor.", nullptr, false, nullptr},
      {"| Velkor 5.0.7 supervisor.", "5.0.7", true, nullptr},
      {"| initrd: [hostname] [kiosk-7].", nullptr, false, "kiosk-7"},
      {"| INITRD: [HOSTNAME] [a]. more", nullptr, false, "a"},
      {"| initrd: [hostname] [abcdefghijklmno].", nullptr, false, "abcdefghijklmno"},
      {"| initrd: [hostname] [abcdefghijklmnop].", nullptr, false, nullptr},
      {"| initrd: [hostname] [].", nullptr, false, nullptr},
      {"| initrd: [hostname] [kiosk 7].", nullptr, false, nullptr},
      {"| initrd: [hostname] [kiosk]", nullptr, false, nullptr},
      {"| initrd: [hostname] [<b>x</b>].", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    // Each line starts from a version without option table and host "old".
    t->spec = nullptr;
    SCOPY(t->info.version, "4.2.1");
    ASSERT_TRUE(writeTerminalVersionFile(t->info));
    SCOPY(t->info.host, "old");
    ASSERT_TRUE(writeTerminalHostFile(t->info));
    t->log.clear();
    page.rows.clear();

    relayedLine("10.0.0.5", c.line);
    const char* version = c.version ? c.version : "4.2.1";
    const char* host = c.host ? c.host : "old";
    EXPECT_STREQ(t->info.version, version) << c.line;
    EXPECT_EQ(file("00:1A:2B:3C:4D:01", "version"), version) << c.line;
    EXPECT_EQ(t->spec != nullptr, c.spec) << c.line;
    EXPECT_STREQ(t->info.host, host) << c.line;
    EXPECT_EQ(file("00:1A:2B:3C:4D:01", "host"), host) << c.line;
    EXPECT_EQ(lines(t->log), Lines{c.line});
    // The condition reads as (version or host) ? 1 : 0. A line that matches neither pattern is
    // logged without redrawing the row.
    EXPECT_EQ(page.rows.size(), c.version || c.host ? 1u : 0u) << c.line;
  }
}

TEST_F(Dispatch, KnownTerminalsAreUpdatedInPlace) {
  // Taken before the first record is made, so the test can ask for exactly this number again at
  // the end.
  const int before = liveRecords();
  terminalRecord* b = listed("00:1A:2B:3C:4D:02", "10.0.0.4");

  // 10.0.0.9 is nobody's, but the ARP table gives b's MAC: b has moved.
  serviceLine(kSourceDHCP, "[10.0.0.9] DHCPACK");
  EXPECT_EQ(b->info.ip, address("10.0.0.9"));
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "ip"), "10.0.0.9");
  EXPECT_EQ(lines(b->log), Lines{"[DHCP] DHCPACK"});

  relayedLine("127.0.0.1", "| initrd: [MAC] 00:1A:2B:3C:4D:02 up");
  onTerminalSeen(macBlock(b->info.mac));

  // A found record for a listed MAC joins the listed one.
  auto bm = mac("00:1A:2B:3C:4D:02");
  auto* twin = new terminalRecord(address("10.0.0.4"), bm.data(), nullptr);
  logBufferAppend(&twin->log, "from the twin");
  // registerFoundTerminal takes the new record over. Its MAC is listed already, so its log lines
  // move to the listed record, which is returned, and the twin is released; the pointer must not
  // be used after this.
  EXPECT_EQ(registerFoundTerminal(twin, "DHCP"), b);
  EXPECT_EQ(lines(b->log).back(), "from the twin");

  EXPECT_EQ(terminalList.size(), 1u);
  EXPECT_EQ(foundLines(), "");
  EXPECT_EQ(file("00:1A:2B:3C:4D:02", "ip"), "10.0.0.9");
  // The listed record is still alive and would be counted, so the list is emptied before
  // comparing.
  clearTerminalList();
  EXPECT_EQ(liveRecords(), before) << "every record made was listed or released";
}

TEST_F(Dispatch, TerminalsThatCannotBeKeptAreReleased) {
  const int before = liveRecords();
  const unsigned char none[6] = {0x44, 0x44, 0x44, 0x44, 0x44, 0x44};
  // With one of the no-MAC values there is no terminal to keep. The record is released all the
  // same and null comes back, so callers have to check the result.
  EXPECT_EQ(registerFoundTerminal(new terminalRecord(0, none, nullptr), "DHCP"), nullptr);
  relayedLine("127.0.0.1", "| initrd: [MAC] 44:44:44:44:44:44 none");
  // The G is no hexadecimal digit, so this text holds no MAC and no record may remain from it.
  relayedLine("127.0.0.1", "| initrd: [MAC] 00:1A:2B:3C:4D:0G bad");
  EXPECT_TRUE(terminalList.empty());
  EXPECT_EQ(liveRecords(), before);
  EXPECT_EQ(foundLines(), "");
}

// ---- Records of no buffer -----------------------------------------------------------------

TEST_F(Dispatch, EveryRecordIsReleasedAndStrangeOnesGoNowhere) {
  terminalRecord* a = listed("00:1A:2B:3C:4D:01", "10.0.0.5");
  const unsigned char unknownMAC[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x55};
  unsigned char kind3[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  // Most texts begin with the tag of the listed terminal, so a record that slipped past the check
  // of its source would show up in that terminal's log. The reports column separates records that
  // are dropped quietly from those that are reported.
  const struct {
    const char* what;
    void* block;
    int reports;
  } cases[] = {
      // The listener's own notice on a connection that named no source.
      {"source 255", kind1(kNoServiceLogSource, address("127.0.0.1"), "Connection closed."), 0},
      {"source 255, bad record", kind1(kNoServiceLogSource, 0, "VKCENTER: Internal error in .\\loglistener:80."), 0},
      {"source 4", kind1(4, 0, "[10.0.0.5] x"), 1},
      {"source 50", kind1(kSourceTerminalSeen, 0, "[10.0.0.5] x"), 1},
      {"source 0", kind1(0, 0, "[10.0.0.5] x"), 1},
      {"kind 2, MAC not listed", kind2(unknownMAC, "hello"), 0},
      {"kind 3", std::memcpy(std::malloc(sizeof kind3), kind3, sizeof kind3), 1},
  };
  for (const auto& c : cases) {
    ReportCount reports;
    // The block has to be freed on the refusing paths as well, since the sender has given it up.
    EXPECT_TRUE(handledAndFreed(dispatchLogRecord, c.block)) << c.what;
    EXPECT_EQ(reports.count(), c.reports) << c.what;
  }
  EXPECT_EQ(tftpLogBuffer.count() + dhcpLogBuffer.count() + usbipLogBuffer.count() + a->log.count(), 0);
  EXPECT_EQ(terminalList.size(), 1u);

  ReportCount reports;
  dispatchLogRecord(nullptr);
  onTerminalSeen(nullptr);
  // One report from each handler; a null message is turned away before anything is read from it.
  EXPECT_EQ(reports.count(), 2);

  // The ordinary ones are released too.
  EXPECT_TRUE(handledAndFreed(dispatchLogRecord, kind1(kSourceDHCP, 0, "x")));
  EXPECT_TRUE(handledAndFreed(dispatchLogRecord, kind2(a->info.mac, "x")));
  EXPECT_TRUE(handledAndFreed(dispatchLogRecord, kind1(kSourceTerminal, address("10.0.0.5"), "x")));
}

// ---- Terminal records and the shown buffer ----------------------------------------------

TEST_F(Dispatch, LiveLogTextGoesToItsTerminalLineByLine) {
  terminalRecord* a = listed("00:1A:2B:3C:4D:01", "10.0.0.5");
  terminalRecord* b = listed("00:1A:2B:3C:4D:02", "10.0.0.6");
  g_currentTerminal = a;

  // The text is split at line ends and empty lines are dropped, so this makes three lines:
  // "first", "second" and the Russian word.
  dispatchLogRecord(kind2(a->info.mac, "first\r\nsecond\n\n\r\nтретья\n"));
  // In Windows-1251 the bytes C0 and E1 are the letters А and б, while 98 is unassigned and
  // becomes a question mark.
  dispatchLogRecord(kind2(a->info.mac, "cp1251 \xC0\xE1\x98"));  // no UTF-8: read as Windows-1251
  dispatchLogRecord(kind2(a->info.mac, std::string(1500, 'x')));
  const Lines got = lines(a->log);
  // Three lines from the first record and one from each of the other two.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(Lines(got.begin(), got.begin() + 4), (Lines{"first", "second", "третья", "cp1251 Аб?"}));
  EXPECT_EQ(got[4], std::string(1022, 'x')) << "a long line is cut, not continued";
  EXPECT_EQ(lines(b->log), Lines{});
  // The view is refreshed once per record and not once per line: three records, five lines.
  EXPECT_EQ(page.views, 3) << "the view shows this terminal's log";

  dispatchLogRecord(kind2(b->info.mac, "other"));
  EXPECT_EQ(page.views, 3) << "another terminal's log is not shown";
  setLogSource(kLogSourceDHCP);
  serviceLine(kSourceDHCP, "dhcp line");
  serviceLine(kSourceTFTP, "tftp line");
  // Just the DHCP line adds a refresh, because that log is the one selected now. Selecting it
  // added none, and neither did the TFTP line.
  EXPECT_EQ(page.views, 4);
}

TEST_F(Dispatch, TheShownBufferFollowsTheSelector) {
  terminalRecord* a = listed("00:1A:2B:3C:4D:01", "10.0.0.5");
  // With the terminal log selected and no current terminal there is nothing to show, which is
  // normal and not reported. A selector outside the known values also gives null, but with one
  // report.
  const struct {
    int source;
    terminalRecord* current;
    logBuffer* shown;
    int reports;
  } cases[] = {
      {kLogSourceTerminal, nullptr, nullptr, 0}, {kLogSourceTerminal, a, &a->log, 0},
      {kLogSourceTFTP, a, &tftpLogBuffer, 0},    {kLogSourceDHCP, nullptr, &dhcpLogBuffer, 0},
      {kLogSourceUSBIP, a, &usbipLogBuffer, 0},  {4, a, nullptr, 1},
      {-1, a, nullptr, 1},
  };
  for (const auto& c : cases) {
    ReportCount reports;
    g_currentTerminal = c.current;
    setLogSource(c.source);
    // Even an invalid value is stored and returned as it was set.
    EXPECT_EQ(currentLogSource(), c.source);
    EXPECT_EQ(currentLogBuffer(), c.shown) << c.source;
    EXPECT_EQ(reports.count(), c.reports) << c.source;
  }
}

// ---- WM_TERMINAL_SEEN -------------------------------------------------------------------------

TEST_F(Dispatch, TerminalSeenListsAndRereadsTheTerminal) {
  // Discovery wrote the folder of a new terminal, then sent its MAC.
  const unsigned char seen[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x06};
  terminals.put("00.1A.2B.3C.4D.06", "ip", "10.0.0.20");
  terminals.put("00.1A.2B.3C.4D.06", "host", "seen");
  terminals.put("00.1A.2B.3C.4D.06", "version", "5.0.7");
  // All the message brings is the MAC; address, host and version are read from the folder that was
  // written before it was sent.
  EXPECT_TRUE(handledAndFreed(onTerminalSeen, macBlock(seen)));
  terminalRecord* s = find("00:1A:2B:3C:4D:06");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->info.ip, address("10.0.0.20"));
  EXPECT_STREQ(s->info.host, "seen");
  EXPECT_EQ(s->spec, findSpec("5.0.7"));
  EXPECT_EQ(page.lists, 1);
  EXPECT_EQ(page.panels, 0);

  // Known: the same record, read again.
  terminals.put("00.1A.2B.3C.4D.06", "ip", "10.0.0.21");
  // The host file still says "seen", so the name checked below can only have come from this option
  // file.
  terminals.put("00.1A.2B.3C.4D.06", "012.str", "by-option");
  g_currentTerminal = s;
  EXPECT_TRUE(handledAndFreed(onTerminalSeen, macBlock(seen)));
  EXPECT_EQ(find("00:1A:2B:3C:4D:06"), s);
  EXPECT_EQ(terminalList.size(), 1u);
  EXPECT_EQ(s->info.ip, address("10.0.0.21"));
  EXPECT_STREQ(s->info.host, "by-option") << "option 12 names the host";
  EXPECT_EQ(page.panels, 1) << "the current terminal's panels";

  // An address another terminal has is dropped with its file.
  listed("00:1A:2B:3C:4D:07", "10.0.0.30");
  terminals.put("00.1A.2B.3C.4D.06", "ip", "10.0.0.30");
  // The folder now claims the address that the terminal ending in 07 already has. The record read
  // again loses it: its address goes to 0, its ip file is deleted and the clash is logged.
  onTerminalSeen(macBlock(seen));
  EXPECT_EQ(s->info.ip, 0u);
  EXPECT_EQ(file("00:1A:2B:3C:4D:06", "ip"), "<missing>");
  EXPECT_EQ(readLog(), "Non-unique IP: 10.0.0.30.\r\n");

  // A MAC a service has only seen gets a folder of its own.
  const unsigned char bare[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x08};
  onTerminalSeen(macBlock(bare));
  ASSERT_NE(find("00:1A:2B:3C:4D:08"), nullptr);
  EXPECT_TRUE(exists(terminals / "00.1A.2B.3C.4D.08"));

  ReportCount reports;
  const unsigned char none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A no-MAC value is reported and its block freed, and nothing is listed; the three terminals
  // counted below are those ending in 06, 07 and 08.
  EXPECT_TRUE(handledAndFreed(onTerminalSeen, macBlock(none)));
  EXPECT_EQ(reports.count(), 1);
  EXPECT_EQ(terminalList.size(), 3u);
  EXPECT_EQ(foundLines(), "") << "no log line told of these";
}

// ---- Through the window -------------------------------------------------------------------

TEST_F(Dispatch, TheWindowHandlersTakeTheWorkersMessages) {
  terminalRecord* a = listed("00:1A:2B:3C:4D:01", "10.0.0.5");
  // Marks other messages as not handled so that they get the window's default treatment.
  messageWindow window([](UINT message, WPARAM, LPARAM lParam, bool& handled) -> LRESULT {
    if (message == WM_LOG_RECORD)
      dispatchLogRecord(reinterpret_cast<void*>(lParam));
    else if (message == WM_TERMINAL_SEEN)
      onTerminalSeen(reinterpret_cast<void*>(lParam));
    else
      handled = false;
    return 1;
  });
  ASSERT_NE(window.handle(), nullptr);
  // Written to the folder only. The record learns the new name from the WM_TERMINAL_SEEN message
  // at the end of the worker.
  terminals.put("00.1A.2B.3C.4D.01", "host", "renamed");

  std::atomic<bool> done{false};
  HWND target = window.handle();
  // A message sent to a window of another thread blocks the sender until that thread handles it,
  // so the three arrive one after another and run on the test's thread, where the list and the
  // buffers are used without locks.
  std::thread worker([&] {
    sendLogText(target, address("127.0.0.1"), kSourceDHCP, "[00:1A:2B:3C:4D:01] DHCPACK");
    sendLogText(target, address("127.0.0.1"), kSourceTerminal, "| initrd: [MAC] 00:1A:2B:3C:4D:0A up");
    SendMessageW(target, WM_TERMINAL_SEEN, 0, reinterpret_cast<LPARAM>(macBlock(a->info.mac)));
    done = true;
  });
  // The test's thread has to handle messages until the worker is done. Joining at once would leave
  // each thread waiting for the other.
  EXPECT_TRUE(window.pumpUntil([&] { return done.load(); }, static_cast<DWORD>(vktest::guardMs(20000))));
  worker.join();

  EXPECT_EQ(lines(dhcpLogBuffer), Lines{"[00:1A:2B:3C:4D:01] DHCPACK"});
  EXPECT_EQ(lines(a->log), Lines{"[DHCP] DHCPACK"});
  EXPECT_STREQ(a->info.host, "renamed");
  EXPECT_EQ(foundLines(), "Terminal 00:1A:2B:3C:4D:0A:0.0.0.0 version  found. Source: Terminal\n");
}

}  // namespace
