// The DHCP address ranges over fixture terminal folders and an injected
// interface table, and the steps of the DHCP server search that send
// nothing: the DISCOVER bytes, the option writer, the reply test, the
// server record and its text, the bind-list narrowing, the exports.  The
// one receiving test listens on 127.0.0.1 only; nothing is ever broadcast.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dhcpSearch.h"
#include "fake_ip_tables.h"
#include "common/files.h"
#include "ipHelper.h"
#include "report_count.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "test_time.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

// The data root's DHCP and Terminals folders, emptied for each case.
void resetDataFolders() {
  // The log is cleared as the last step, so the lines a test counts come from its own work and not
  // from this clean-up. The folder calls go unchecked: creating one that is already there merely
  // fails and leaves it in place.
  logFolder();
  deleteFolderTree(g_velkorDirs.terminals().c_str(), true);
  CreateDirectoryW(wptr(g_velkorDirs.dhcp()), nullptr);
  CreateDirectoryW(wptr(g_velkorDirs.terminals()), nullptr);
  // Without this the previous case's ranges would still be read. A test that wants ranges writes
  // the file after the reset; the missing-file test relies on nothing doing so.
  DeleteFileW(wptr(g_velkorDirs.dhcp() + wide("ip_range")));
  clearLog();
}

// ASSERT_TRUE inside a void helper leaves only the helper: the failure is recorded, but the
// calling test goes on.
void writeRangeFile(const std::string& text) { ASSERT_TRUE(writeBytes(g_velkorDirs.dhcp() + wide("ip_range"), text)); }

// Both arguments are used as they stand, so a case can give a folder name that is no MAC, or an
// "ip" text with a line end, extra characters or nothing in it.
void addTerminal(const std::string& folder, const std::string& ipText) {
  const wideString path = g_velkorDirs.terminals() + wide(folder.c_str());
  CreateDirectoryW(wptr(path), nullptr);
  ASSERT_TRUE(writeBytes(path + wide("\\ip"), ipText));
}

std::string rangeText(const ipRangePair& r) {
  std::string text = ipToText(r.first);
  if (r.last != r.first) text += std::string("-") + ipToText(r.last);
  return text;
}

// Joins the ranges with single blanks in list order, so comparing two texts checks the order as
// well as the limits. An empty list gives "".
std::string rangesText(const std::vector<ipRangePair>& ranges) {
  std::string text;
  for (const ipRangePair& r : ranges) text += (text.empty() ? "" : " ") + rangeText(r);
  return text;
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A first byte of 02 marks a locally administered address, so these cannot coincide with a MAC
// assigned by a card maker.
const unsigned char kMac1[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const unsigned char kMac2[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

}  // namespace

// ---- the range set ---------------------------------------------------------------

TEST(DhcpRanges, BuiltFromFileTerminalsAndServer) {
  const struct {
    const char* what;
    std::vector<fakeInterface> interfaces;
    std::string file;
    std::vector<std::pair<std::string, std::string>> terminals;  // folder, ip file
    const char* working;
    const char* configured;
  } cases[] = {
      {"reserved terminals split the range",
       {{"192.168.1.10", "255.255.255.0", nullptr}},
       "192.168.1.100-192.168.1.200\n",
       {{"00.11.22.33.44.01", "192.168.1.100"}, {"00.11.22.33.44.02", "192.168.1.150"}},
       "192.168.1.101-192.168.1.149 192.168.1.151-192.168.1.200",
       "192.168.1.100-192.168.1.200"},
      {"a reserved one-address range leaves working but stays configured",
       {{"192.168.1.10", "255.255.255.0", nullptr}},
       "192.168.1.77\n192.168.1.80-192.168.1.81\n",
       {{"00.11.22.33.44.01", "192.168.1.77\r\n"}},
       "192.168.1.80-192.168.1.81",
       "192.168.1.77 192.168.1.80-192.168.1.81"},
      {"an empty first side takes the last",
       {{"10.0.0.1", "255.255.255.0", nullptr}},
       "0.0.0.0-10.0.0.5\n",
       {},
       "10.0.0.5",
       "10.0.0.5"},
      {"the server's own addresses are cut out",
       {{"10.0.0.1", "255.255.255.0", nullptr}, {"10.0.0.200", "255.255.255.0", nullptr}},
       "# comment\n  10.0.0.1 - 10.0.0.10   # the first ten\n10.0.0.150- \\\n 10.0.0.250\n",
       {},
       "10.0.0.2-10.0.0.10 10.0.0.150-10.0.0.199 10.0.0.201-10.0.0.250",
       "10.0.0.1-10.0.0.10 10.0.0.150-10.0.0.250"},
      {"folders that are no MAC, empty and zero addresses are not reserved",
       {{"10.0.0.1", "255.255.255.0", nullptr}},
       "10.0.0.20-10.0.0.30\n",
       {{"00.11.22.33.44.zz", "10.0.0.21"},
        {"00-11-22-33-44-55", "10.0.0.22"},
        {"00.11.22.33.44.56", "0.0.0.0"},
        {"00.11.22.33.44.57", ""},
        {"00.11.22.33.44.58", "10.0.0.23 x"},
        {"00.11.22.33.44.59", "10.0.0.30"}},
       "10.0.0.20-10.0.0.29",
       "10.0.0.20-10.0.0.30"},
      {"255.255.255.255 reserved empties its range instead of wrapping",
       {{"255.255.255.1", "255.255.255.0", nullptr}},
       "255.255.255.255\n255.255.255.250-255.255.255.255\n",
       {{"00.11.22.33.44.01", "255.255.255.255"}},
       "255.255.255.250-255.255.255.254",
       "255.255.255.255 255.255.255.250-255.255.255.255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake interfaces, the range file and the terminal folders must all be in place before the
    // set is built, because the constructor reads them and nothing is refreshed later.
    FakeTables tables(c.interfaces);
    resetDataFolders();
    writeRangeFile(c.file);
    for (const auto& t : c.terminals) addTerminal(t.first, t.second);
    // The set takes ownership of the list, so the test must not delete it.
    sysiprange set(new sysiplist("", 3));
    EXPECT_EQ(rangesText(set.workingRanges()), c.working);
    EXPECT_EQ(rangesText(set.configuredRanges()), c.configured);
    // The count follows the working ranges. A split makes it larger than the number of configured
    // ranges: 2 against 1 in the first case.
    EXPECT_EQ(set.rangeCount(), static_cast<int>(set.workingRanges().size()));
  }
}

TEST(DhcpRanges, LogsTheirWork) {
  FakeTables tables({{"192.168.1.10", "255.255.255.0", nullptr}});
  resetDataFolders();
  writeRangeFile("192.168.1.100-192.168.1.102\n192.168.1.5\n");
  addTerminal("00.11.22.33.44.01", "192.168.1.101");
  { sysiprange set(new sysiplist("", 3)); }
  // The set was built and destroyed in the block above, so the log is complete when it is read.
  const std::string log = readLog();
  for (const char* line :
       {"sysiprange: Determining IP ranges...\r\n", "sysiprange: Added IP range: '192.168.1.100-192.168.1.102'.\r\n",
        "sysiprange: Added IP range: '192.168.1.5'.\r\n",
        "sysiprange: Reading reserved IPs (terminal IP) to delete from ranges...\r\n",
        "sysiprange: Found reserved ip: 192.168.1.101\r\n",
        "sysiprange: Reading server interfaces to delete from ranges...\r\n",
        "sysiprange: Result IP ranges:\r\nsysiprange: IP range: '192.168.1.100'\r\n"
        "sysiprange: IP range: '192.168.1.102'\r\nsysiprange: IP range: '192.168.1.5'\r\n"})
    EXPECT_EQ(occurrences(log, line), 1) << line << "\n" << log;
}

TEST(DhcpRanges, NoValidLineReadsNothingMore) {
  FakeTables tables({{"10.0.0.1", "255.255.255.0", nullptr}});
  resetDataFolders();
  // Three ways to add nothing: text that is no address, a first address above the last, and a good
  // address that lies in no interface's subnet.
  writeRangeFile("garbage\n10.0.0.9-10.0.0.1\n192.168.7.1\n");
  // This terminal would produce a "Found reserved ip" line if the folders were read. Its absence
  // from the log shows that the constructor stops once no range was added.
  addTerminal("00.11.22.33.44.01", "10.0.0.5");
  // The counter must exist before the set, since the reports are raised while the constructor
  // reads the file.
  ReportCount reports;
  sysiprange set(new sysiplist("", 3));
  EXPECT_EQ(set.rangeCount(), 0);
  EXPECT_TRUE(set.configuredRanges().empty());
  EXPECT_EQ(reports.count(), 2);  // the two bad lines; the third is only in no subnet
  const std::string log = readLog();
  for (const char* absent : {"Reading reserved", "Found reserved", "Reading server interfaces", "Result IP ranges"})
    EXPECT_EQ(log.find(absent), std::string::npos) << absent;
}

TEST(DhcpRanges, MissingFileGivesAnEmptySet) {
  FakeTables tables({{"10.0.0.1", "255.255.255.0", nullptr}});
  resetDataFolders();
  ReportCount reports;
  sysiprange set(new sysiplist("", 3));
  EXPECT_EQ(set.rangeCount(), 0);
  // The reset removed the file, and the one report is for that. The set itself is still usable,
  // with no ranges.
  EXPECT_EQ(reports.count(), 1);
}

TEST(DhcpRanges, RangeLines) {
  // One character more than a side may have (kRangeSideMax is 63).
  const std::string longSide(64, '1');
  // 8 characters of address and 55 blanks fill a side exactly. Blanks count towards the limit
  // although they do not change the address.
  const std::string paddedSide = "10.0.0.5" + std::string(55, ' ');  // 63 characters
  const struct {
    std::string line;
    int result;
    const char* configured;  // the range the line added
    bool subnetWarning;
  } cases[] = {
      {"10.0.0.5-10.0.0.9", 1, "10.0.0.5-10.0.0.9", false},
      {"10.0.0.5 --- 10.0.0.9", 1, "10.0.0.5-10.0.0.9", false},
      {"10 . 0.\t0 .5", 1, "10.0.0.5", false},
      {"10.0.0.5-0.0.0.0", 1, "10.0.0.5", false},
      {"0.0.0.0-10.0.0.5", 1, "10.0.0.5", false},
      {"10.0.0.5-", 1, "10.0.0.5", false},
      {"10.0.0.5-10.0.0.5", 1, "10.0.0.5", false},
      {paddedSide + "-" + paddedSide, 1, "10.0.0.5", false},
      {"10.0.0.9-10.0.0.1", 0, "", false},
      {"0.0.0.0-0.0.0.0", 0, "", false},
      {"-", 0, "", false},
      {"10.0.0.5-10.0.0.9x", 0, "", false},
      {"10.0.0.5 10.0.0.9", 0, "", false},
      {"10.0.0.256", 0, "", false},
      {longSide, 0, "", false},
      {"10.0.0.5-" + longSide, 0, "", false},
      {"192.168.1.5", 2, "", false},
      {"10.0.0.250-10.0.1.5", 2, "", true},
  };
  FakeTables tables({{"10.0.0.1", "255.255.255.0", nullptr}});
  resetDataFolders();
  // With an empty file each set starts without ranges, so whatever the two lists hold afterwards
  // came from the single addRangeLine call.
  writeRangeFile("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sysiprange set(new sysiplist("", 3));
    // The log is cleared and the counter made after the set is built, so only what addRangeLine
    // itself writes and reports is checked.
    clearLog();
    ReportCount reports;
    EXPECT_EQ(set.addRangeLine(c.line.c_str()), c.result);
    EXPECT_EQ(rangesText(set.configuredRanges()), c.configured);
    EXPECT_EQ(rangesText(set.workingRanges()), c.configured);
    // Only a bad line is an internal error. A valid line that no interface holds (2) raises no
    // report and is merely logged.
    EXPECT_EQ(reports.count(), c.result == 0 ? 1 : 0);
    const std::string log = readLog();
    EXPECT_EQ(log.find("contains IPs is from different subnets") != std::string::npos, c.subnetWarning) << log;
    if (c.result == 2) {
      // The warning quotes the line as it was passed in, not a range rebuilt from the parsed
      // addresses.
      EXPECT_NE(log.find("WARNING! sysiprange: No interface available for range '" + c.line + "'."),
                std::string::npos)
          << log;
    }
  }
}

TEST(DhcpRanges, DifferentSubnetsNamesBothEnds) {
  FakeTables tables({{"10.0.0.1", "255.255.255.0", nullptr}, {"10.0.1.1", "255.255.0.0", nullptr}});
  resetDataFolders();
  writeRangeFile("");
  sysiprange set(new sysiplist("", 3));
  clearLog();
  // The first interface holds only the first address; the second holds both.
  EXPECT_EQ(set.findInterface(addr("10.0.0.250"), addr("10.0.1.5")), 1);
  EXPECT_NE(readLog().find("WARNING! sysiprange: Range '10.0.0.250-10.0.1.5' contains IPs is from different subnets."),
            std::string::npos);
}

TEST(DhcpRanges, RemoveIPNeverWraps) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> ranges;
    const char* removed;
    const char* left;
  } cases[] = {
      {"first edge", {{"10.0.0.1", "10.0.0.5"}}, "10.0.0.1", "10.0.0.2-10.0.0.5"},
      {"last edge", {{"10.0.0.1", "10.0.0.5"}}, "10.0.0.5", "10.0.0.1-10.0.0.4"},
      {"inside", {{"10.0.0.1", "10.0.0.5"}}, "10.0.0.3", "10.0.0.1-10.0.0.2 10.0.0.4-10.0.0.5"},
      {"outside", {{"10.0.0.1", "10.0.0.5"}}, "10.0.0.9", "10.0.0.1-10.0.0.5"},
      {"the one address", {{"10.0.0.7", "10.0.0.7"}, {"10.0.0.9", "10.0.0.9"}}, "10.0.0.7", "10.0.0.9"},
      {"across the third byte", {{"10.0.0.250", "10.0.1.5"}}, "10.0.1.0", "10.0.0.250-10.0.0.255 10.0.1.1-10.0.1.5"},
      {"0.0.0.0 alone", {{"0.0.0.0", "0.0.0.0"}}, "0.0.0.0", ""},
      {"0.0.0.0 at the first edge", {{"0.0.0.0", "0.0.0.2"}}, "0.0.0.0", "0.0.0.1-0.0.0.2"},
      {"255.255.255.255 alone", {{"255.255.255.255", "255.255.255.255"}}, "255.255.255.255", ""},
      {"255.255.255.255 at the last edge", {{"255.255.255.254", "255.255.255.255"}}, "255.255.255.255",
       "255.255.255.254"},
      {"the whole space", {{"0.0.0.0", "255.255.255.255"}}, "0.0.0.0", "0.0.0.1-255.255.255.255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ipRangePair> ranges;
    for (const auto& r : c.ranges) ranges.push_back({addr(r.first), addr(r.second)});
    // The cut is called on a plain list, so no interface, file or terminal is needed and any range
    // can be tried.
    removeIPFromRanges(ranges, addr(c.removed));
    EXPECT_EQ(rangesText(ranges), c.left);
  }
}

TEST(DhcpRanges, At1024ReservedTerminalsTheRestIsIgnored) {
  FakeTables tables({{"10.0.0.1", "255.255.240.0", nullptr}});
  resetDataFolders();
  writeRangeFile("10.0.4.0-10.0.11.255\n");
  // 1025 terminals at 10.0.4.0 and up.
  for (int i = 0; i < 1025; ++i) {
    // 17 characters and the ending 0 fill the folder name exactly. The last terminal, i = 1024,
    // becomes folder 00.11.22.33.04.00 with address 10.0.8.0.
    char folder[18], address[16];
    std::snprintf(folder, sizeof folder, "00.11.22.33.%02X.%02X", i / 256, i % 256);
    std::snprintf(address, sizeof address, "10.0.%d.%d", 4 + i / 256, i % 256);
    addTerminal(folder, address);
  }
  // The array is passed by reference with its size in the type, so a shorter one would not
  // compile.
  unsigned reserved[kMaxReservedTerminalIPs];
  EXPECT_EQ(readReservedTerminalIPs(reserved), 1024);
  // The direct call above has already logged its finds. Without this they would be counted again
  // below, giving 2048 instead of 1024.
  clearLog();
  sysiprange set(new sysiplist("", 3));
  long long free = 0;
  // The limits are converted to host order before subtracting, and 1 is added because both ends
  // belong to the range. The range holds 8 * 256 = 2048 addresses and 1024 are cut; the address of
  // the terminal beyond the limit stays free.
  for (const ipRangePair& r : set.workingRanges()) free += ntohl(r.last) - ntohl(r.first) + 1;
  EXPECT_EQ(free, 2048 - 1024);
  EXPECT_EQ(occurrences(readLog(), "sysiprange: Found reserved ip: "), 1024);
}

TEST(DhcpRanges, ConfiguratorAccessors) {
  FakeTables tables({{"10.0.0.1", "255.255.255.0", kMac1}, {"10.0.1.1", "255.255.255.0", kMac2}});
  resetDataFolders();
  writeRangeFile("10.0.0.1-10.0.0.9\n10.0.1.5\n");
  ipRangePair pair{};
  const sysipinterface* record = nullptr;
  // Before a set exists the accessors answer with 0 or false instead of failing.
  EXPECT_EQ(sysiprangeCount(), 0);
  EXPECT_FALSE(sysiprangeGet(0, &pair));
  EXPECT_FALSE(sysiprangeInterface(0, &record));
  g_sysiprange = new sysiprange(new sysiplist("", 3));
  EXPECT_EQ(sysiprangeCount(), 2);
  ASSERT_TRUE(sysiprangeGet(0, &pair));
  EXPECT_EQ(rangeText(pair), "10.0.0.1-10.0.0.9");  // configured, not cut
  // Two ranges have the indexes 0 and 1, so 2 is the first one past the end. A negative index is
  // refused as well.
  EXPECT_FALSE(sysiprangeGet(2, &pair));
  EXPECT_FALSE(sysiprangeGet(-1, &pair));
  EXPECT_EQ(sysiprangeInterfaceCount(), 2);
  ASSERT_TRUE(sysiprangeInterface(1, &record));
  // The record is reached through the set's interface list, so it is looked at while the set still
  // exists.
  EXPECT_EQ(record->address, addr("10.0.1.1"));
  EXPECT_FALSE(sysiprangeInterface(2, &record));
  delete g_sysiprange;
  // The holder goes back to null, the state this test's first expectations start from, so that a
  // repeated run finds it too.
  g_sysiprange = nullptr;
}

// ---- the search's packets -----------------------------------------------------------

TEST(DhcpSearch, DiscoverBytes) {
  // All bytes start at 0 and only the known fields are filled in, so the comparison also demands
  // that the rest of the packet is zero.
  std::vector<unsigned char> expected(kDhcpPacketSize, 0);
  auto put = [&](int at, std::vector<unsigned char> bytes) {
    for (unsigned char b : bytes) expected[at++] = b;
  };
  put(0, {0x01, 0x01, 0x06, 0x00});                      // op, htype, hlen, hops
  put(4, {0x78, 0x56, 0x34, 0x12});                      // xid as it lies in memory
  // The flags are a 16-bit field in network byte order, so the broadcast bit 0x8000 is the high
  // bit of the first byte.
  put(10, {0x80, 0x00});                                 // broadcast flag
  put(28, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01});         // chaddr
  put(236, {0x63, 0x82, 0x53, 0x63});                    // cookie
  // Each option is a code, a length and that many bytes. These take 3 + 8 + 11 + 4 = 26 bytes from
  // offset 240, which puts the end mark at 266.
  put(240, {0x35, 0x01, 0x01,                            // 53: DISCOVER
            0x3C, 0x06, 0x76, 0x65, 0x6C, 0x6B, 0x6F, 0x72,  // 60: "velkor"
            0x37, 0x09, 0x01, 0x03, 0x06, 0x0C, 0x0F, 0x12, 0x1A, 0x42, 0x43,  // 55
            0x39, 0x02, 0x02, 0x40,                      // 57: 576
            0xFF});
  unsigned char packet[kDhcpPacketSize];
  // The buffer is filled with a value that is not expected anywhere in the packet, so a byte the
  // builder fails to write shows up as a difference.
  std::memset(packet, 0xEE, sizeof packet);
  buildSearchDiscover(packet, 0x12345678u);
  setDhcpClientMac(packet, kMac1);
  // EXPECT rather than ASSERT, so one run lists every offset that differs.
  for (int i = 0; i < kDhcpPacketSize; ++i) EXPECT_EQ(packet[i], expected[i]) << "offset " << i;
}

TEST(DhcpSearch, AddOption) {
  unsigned char packet[kDhcpPacketSize];
  buildSearchDiscover(packet, 1);
  unsigned char before[kDhcpPacketSize];
  std::memcpy(before, packet, sizeof packet);
  // 255 is the largest length the one length byte can express. The bytes after the three sevens
  // are 0.
  const unsigned char value[255] = {7, 7, 7};

  // A code already there: nothing changes.
  EXPECT_TRUE(addDhcpOption(packet, 53, 1, value));
  EXPECT_TRUE(addDhcpOption(packet, 55, 3, value));
  // For a code that is already present the call returns true without storing the new value, so
  // true does not mean that the given value is in the packet.
  EXPECT_EQ(std::memcmp(packet, before, sizeof packet), 0);

  // The options take 26 bytes; 255 more fit, then exactly 21: the end mark
  // lands on the 307th byte of the area.
  EXPECT_TRUE(addDhcpOption(packet, 200, 255, value));
  // The new option starts where the end mark was: code at 266, length at 267, value from 268 to
  // 522, and the end mark moved to 523.
  EXPECT_EQ(packet[266], 200);
  EXPECT_EQ(packet[267], 255);
  EXPECT_EQ(packet[268], 7);
  EXPECT_EQ(packet[523], 0xFF);
  std::memcpy(before, packet, sizeof packet);
  // An option of 22 bytes would need 2 + 22 and push the end mark from 523 to 547, one past the
  // last place allowed. It is refused before anything is written.
  EXPECT_FALSE(addDhcpOption(packet, 201, 22, value));
  EXPECT_EQ(std::memcmp(packet, before, sizeof packet), 0);
  // With 21 bytes the end mark moves to 523 + 2 + 21 = 546, the last place allowed, and the byte
  // after it stays 0.
  EXPECT_TRUE(addDhcpOption(packet, 201, 21, value));
  EXPECT_EQ(packet[523], 201);
  EXPECT_EQ(packet[546], 0xFF);
  EXPECT_EQ(packet[547], 0);
  // Even an option without a value needs its code and length bytes, so nothing more fits.
  EXPECT_FALSE(addDhcpOption(packet, 202, 0, value));

  // Options that are not well formed are never written into.
  unsigned char broken[kDhcpPacketSize];
  buildDhcpDiscover(broken, 1);
  std::memset(broken + kDhcpOptionsOffset, 1, kDhcpPacketSize - kDhcpOptionsOffset);  // no end mark
  std::memcpy(before, broken, sizeof broken);
  EXPECT_FALSE(addDhcpOption(broken, 57, 2, value));
  broken[kDhcpPacketSize - 1] = 0xFF;  // a length byte running off the packet's end
  broken[kDhcpPacketSize - 2] = 0x05;
  EXPECT_FALSE(addDhcpOption(broken, 57, 2, value));
}

TEST(DhcpSearch, WhatCountsAsAReply) {
  unsigned char reply[300] = {};
  reply[0] = 2;
  const unsigned char cookie[4] = {0x63, 0x82, 0x53, 0x63};
  std::memcpy(reply + 236, cookie, 4);
  EXPECT_TRUE(isDhcpReply(reply, 300));
  // 240 bytes are the 236 of the fixed header and the 4 of the cookie, the shortest packet
  // accepted. At 239 the last cookie byte is missing.
  EXPECT_TRUE(isDhcpReply(reply, 240));
  EXPECT_FALSE(isDhcpReply(reply, 239));
  EXPECT_FALSE(isDhcpReply(reply, 0));
  EXPECT_FALSE(isDhcpReply(nullptr, 300));
  // Operation 1 is a request, so a client's own packet is not taken for a server's answer, even
  // with a correct cookie.
  reply[0] = 1;
  EXPECT_FALSE(isDhcpReply(reply, 300));
  reply[0] = 2;
  // Only the last byte of the cookie is wrong here, so all four must be compared.
  reply[239] = 0x64;
  EXPECT_FALSE(isDhcpReply(reply, 300));
}

// ---- the servers found ----------------------------------------------------------------

TEST(DhcpSearch, ServerRecord) {
  FakeTables tables({{"10.0.0.1", "255.255.255.0", kMac1}});
  const unsigned char arpMac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F};
  tables.neighbour("10.0.0.7", arpMac);
  // This list supplies the machine's own addresses and MACs to addDhcpServer, which is why the
  // count is asserted before it is used.
  sysiplist interfaces("10.0.0.1", 3);
  ASSERT_EQ(interfaces.count(), 1);

  dhcpServerList servers;
  // An address of 0 marks a free entry, so the list must be zeroed before the first server is
  // added. For the same reason the address 0 is refused below.
  std::memset(&servers, 0, sizeof servers);
  const unsigned char zero[6] = {};
  EXPECT_TRUE(addDhcpServer(servers, interfaces, addr("10.0.0.7")));
  EXPECT_FALSE(addDhcpServer(servers, interfaces, addr("10.0.0.7")));  // answered twice: kept once
  EXPECT_TRUE(addDhcpServer(servers, interfaces, addr("10.0.0.1")));   // this machine's own service
  EXPECT_TRUE(addDhcpServer(servers, interfaces, addr("10.0.0.9")));   // neither own nor in ARP
  EXPECT_FALSE(addDhcpServer(servers, interfaces, 0));
  EXPECT_EQ(std::memcmp(servers.mac[0], arpMac, 6), 0);
  EXPECT_EQ(std::memcmp(servers.mac[1], kMac1, 6), 0);
  EXPECT_EQ(std::memcmp(servers.mac[2], zero, 6), 0);
  // The lines are separated by CR LF with none after the last, and a zero MAC is left out together
  // with its brackets.
  EXPECT_EQ(dhcpServerText(servers), "10.0.0.7 (AA:BB:CC:DD:EE:0F)\r\n10.0.0.1 (02:00:00:00:00:01)\r\n10.0.0.9");

  // Three servers are stored already, and 10 to 16 are seven more, which fills the ten entries.
  for (int i = 10; i < 17; ++i) EXPECT_TRUE(addDhcpServer(servers, interfaces, addr(("10.0.0." + std::to_string(i)).c_str())));
  EXPECT_FALSE(addDhcpServer(servers, interfaces, addr("10.0.0.17")));  // the eleventh
  // The refused eleventh server did not overwrite the last entry.
  EXPECT_EQ(servers.address[9], addr("10.0.0.16"));
}

TEST(DhcpSearch, ResultText) {
  dhcpServerList servers;
  std::memset(&servers, 0, sizeof servers);
  EXPECT_EQ(dhcpServerText(servers), "");
  // Only the first MAC is printed. With all bytes 44, FF or 00 the address stands alone.
  const struct {
    const char* address;
    unsigned char mac[6];
  } found[] = {
      {"192.168.0.1", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"192.168.0.2", {0x44, 0x44, 0x44, 0x44, 0x44, 0x44}},
      {"192.168.0.3", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"192.168.0.4", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (int i = 0; i < 4; ++i) {
    servers.address[i] = addr(found[i].address);
    std::memcpy(servers.mac[i], found[i].mac, 6);
  }
  servers.address[5] = addr("192.168.0.6");  // after a free entry: not listed
  EXPECT_EQ(dhcpServerText(servers), "192.168.0.1 (00:1A:2B:3C:4D:5E)\r\n192.168.0.2\r\n192.168.0.3\r\n192.168.0.4");

  // The eight extra bytes are a guard that shows whether the text is written past the result size.
  char out[kDhcpResultSize + 8];
  std::memset(out, '#', sizeof out);
  storeDhcpText(std::string(2000, 'x'), out);
  // A text that is too long is cut to 1023 characters, leaving room for the ending 0.
  EXPECT_EQ(std::string(out), std::string(1023, 'x'));
  EXPECT_EQ(out[kDhcpResultSize], '#');
  storeDhcpText("10.0.0.1", out);
  // The shorter text gets its own ending 0, so nothing of the longer one stored before shows after
  // it.
  EXPECT_STREQ(out, "10.0.0.1");
}

TEST(DhcpSearch, WideBindListKeepsLowBytes) {
  // Each unit is reduced to its low byte: 0x0431 becomes 0x31 '1', 0x0130 becomes '0' and 0x0A0D
  // becomes 0x0D, a CR. 0x4100 becomes 0, so the '2' after it is lost.
  const struct {
    std::vector<unsigned short> units;
    std::string narrow;
  } cases[] = {
      {{'1', '0', '.', '0', '.', '0', '.', '1'}, "10.0.0.1"},
      {{0x0431, 0x0130, '.', '0', '.', '0', '.', 0x2131}, "10.0.0.1"},  // Cyrillic, Latin, letterlike
      {{'1', 0x0A0D, '2'}, "1\r2"},
      {{'1', 0x4100, '2'}, "1"},  // a unit whose low byte is 0 ends the text
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<unsigned short> text = c.units;
    // The function gets a bare pointer and no length, so the ending 0 is needed.
    text.push_back(0);
    EXPECT_EQ(narrowBindList(text.data()), c.narrow);
  }
  EXPECT_EQ(narrowBindList(nullptr), "");
  std::vector<unsigned short> longText(5000, '1');
  longText.push_back(0);
  // A long list is cut at 4096 characters instead of being refused.
  EXPECT_EQ(narrowBindList(longText.data()).size(), 4096u);
}

TEST(DhcpSearch, ExportedByName) {
  // The functions are linked into the test program, so its own module is searched. The lookup
  // succeeds only if they are exported under exactly these undecorated names.
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(self, "getDHCPList")), reinterpret_cast<void*>(&getDHCPList));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(self, "getDHCPListW")), reinterpret_cast<void*>(&getDHCPListW));
}

// No search can be made: -1 and the caller's text untouched, without a
// packet sent (there is no interface to send on).
TEST(DhcpSearch, NoSearchPossible) {
  FakeTables tables;  // no interface at all
  logFolder();
  char out[kDhcpResultSize];
  std::strcpy(out, "before");
  unsigned short wout[kDhcpResultSize] = {'b', 0};
  const unsigned short bind[] = {0};
  ReportCount reports;
  EXPECT_EQ(getDHCPList(out, ""), -1);
  EXPECT_EQ(getDHCPList(out, nullptr), -1);
  EXPECT_STREQ(out, "before");
  EXPECT_EQ(getDHCPListW(wout, bind), -1);
  EXPECT_EQ(wout[0], 'b');
  // A null result buffer gives the same -1 as a search that cannot be made.
  EXPECT_EQ(getDHCPList(nullptr, ""), -1);
  EXPECT_EQ(getDHCPListW(nullptr, bind), -1);
  // Five calls were made above. The count is a lower bound, so a call that reports more than once
  // does not fail the test.
  EXPECT_GE(reports.count(), 5);
}

// The listening loop on a socket bound to 127.0.0.1: short datagrams and
// requests are not replies; a server that answers twice is kept once, with
// the MAC of the interface that holds its address.
TEST(DhcpSearch, CollectsRepliesOnLoopback) {
  FakeTables tables({{"10.0.0.1", "255.255.255.0", kMac1}});
  logFolder();
  sysiplist interfaces("10.0.0.1", 3);
  ASSERT_EQ(interfaces.count(), 1);
  sysipinterface* record = nullptr;
  ASSERT_TRUE(interfaces.record(0, &record));
  record->address = addr("127.0.0.1");  // listen on loopback, never on a real interface
  ASSERT_TRUE(interfaces.bindSockets(0));
  sockaddr_in listening{};
  int size = sizeof listening;
  // The peer needs the port the socket really got, so the bound address is read back instead of
  // assumed.
  ASSERT_EQ(getsockname(interfaces.socket(0), reinterpret_cast<sockaddr*>(&listening), &size), 0);
  // This is an ASSERT so that nothing is sent if the socket is bound to anything but loopback.
  ASSERT_EQ(listening.sin_addr.s_addr, addr("127.0.0.1"));

  SOCKET peer = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(peer, INVALID_SOCKET);
  auto send = [&](const unsigned char* data, int length) {
    EXPECT_EQ(sendto(peer, reinterpret_cast<const char*>(data), length, 0, reinterpret_cast<sockaddr*>(&listening),
                     sizeof listening),
              length);
  };
  unsigned char reply[300] = {};
  reply[0] = 2;
  const unsigned char cookie[4] = {0x63, 0x82, 0x53, 0x63};
  std::memcpy(reply + 236, cookie, 4);
  unsigned char request[300];
  // The request differs from the reply in its first byte only, so its rejection must come from the
  // operation code.
  std::memcpy(request, reply, sizeof reply);
  request[0] = 1;

  dhcpServerList servers;
  std::memset(&servers, 0, sizeof servers);
  clearLog();
  // The datagrams wait in the socket's receive buffer until the collecting loop runs, so sending
  // and receiving can happen one after the other on one thread.
  send(reply, 239);
  send(request, 300);
  collectDhcpReplies(interfaces, servers, 300);
  EXPECT_EQ(servers.address[0], 0u);
  // A packet is logged when it arrives, before it is judged, so rejected ones appear in the log
  // too.
  EXPECT_NE(readLog().find("Received packet: 239 bytes from 127.0.0.1:"), std::string::npos) << readLog();

  // Both replies come from the same address, and the second has the minimum length of 240 bytes.
  send(reply, 300);
  send(reply, 240);
  // The listening window is kept whole: replies do not end it.
  const long long start = vktest::steadyMs();
  collectDhcpReplies(interfaces, servers, 300);
  const long long took = vktest::steadyMs() - start;
  EXPECT_GE(took, 250) << "the window, less the tick count's granularity";
  EXPECT_LE(took, vktest::upperMs(300));
  EXPECT_EQ(dhcpServerText(servers), "127.0.0.1 (02:00:00:00:00:01)");
  // The log was not cleared between the two rounds: two rejected packets and two replies make
  // four.
  EXPECT_EQ(occurrences(readLog(), "Received packet: "), 4);
  EXPECT_GE(occurrences(readLog(), "Listening...\r\n"), 2);

  closesocket(peer);
  interfaces.closeSockets();
}
