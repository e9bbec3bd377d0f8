// The ignored-MAC list and its file "ignore_macs" under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "vkc/dhcp/ignoredMacs.h"
#include "report_count.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

// Parses a colon-separated MAC into the bytes the list calls take through .b. A text that does not
// parse fails the test without stopping it, as EXPECT_TRUE carries on.
MAC mac(const char* text) {
  MAC m{};
  EXPECT_TRUE(m.load(text, ':', true)) << text;
  return m;
}

// Joins the table in list order with a blank after every MAC, the last included, so expected
// strings end in a blank. The buffer of 18 holds six pairs, five separators and the closing 0.
std::string listed(const DHCPIgnoreMACs& list) {
  std::string out;
  for (int i = 0; i < list.count(); ++i) {
    char text[18];
    macToText(list.at(i), ':', false, text);
    out += std::string(text) + " ";
  }
  return out;
}

}  // namespace

// The file as the DHCP folder holds it: what loads, what is logged, and
// what the next save writes.
TEST(IgnoredMacs, FileBytesBothWays) {
  logFolder();
  TempFolder dir;
  const struct {
    const char* what;
    std::string file;
    std::string macs;            // the table after loading
    std::string saved;           // what a save then writes
    std::vector<std::string> logged;
  } cases[] = {
      {"a bad line in the middle is kept and reading goes on",
       "00:11:22:33:44:55\n00.11.22.33.44.aa\nnone\n00:11:22:33:44:66\n",
       "00:11:22:33:44:55 00:11:22:33:44:AA 00:11:22:33:44:66 ",
       "00:11:22:33:44:55\n00:11:22:33:44:AA\n00:11:22:33:44:66\nnone\n",
       {"DHCPIgnoreMACs: Determining ignore MACs list...\r\n", "DHCPIgnoreMACs: DHCP will ignore MAC 00:11:22:33:44:55.\r\n",
        "DHCPIgnoreMACs: DHCP will ignore MAC 00:11:22:33:44:AA.\r\n",
        "DHCPIgnoreMACs: Line 3 is no MAC address; it is kept as it is: none\r\n",
        "DHCPIgnoreMACs: DHCP will ignore MAC 00:11:22:33:44:66.\r\n"}},
      {"no MAC on the first line", "00:00:00:00:00:00\r\n", "", "00:00:00:00:00:00\n",
       {"DHCPIgnoreMACs: Line 1 is no MAC address; it is kept as it is: 00:00:00:00:00:00\r\n"}},
      {"comments, blanks and CR LF", "# list\r\n\r\n  0a:0b:0c:0d:0e:0f  # desk\r\n", "0A:0B:0C:0D:0E:0F ",
       "0A:0B:0C:0D:0E:0F\n", {}},
      {"the same MAC twice", "02:00:00:00:00:01\n02:00:00:00:00:01\n", "02:00:00:00:00:01 02:00:00:00:00:01 ",
       "02:00:00:00:00:01\n02:00:00:00:00:01\n", {}},
      {"mixed separators and an 18th character", "02:00.00:00:00:01\n02:00:00:00:00:011\n", "",
       "02:00.00:00:00:01\n02:00:00:00:00:011\n", {"Line 2 is no MAC"}},
      {"an empty file", "", "", "", {}},
  };
  for (const auto& c : cases) {
    const wideString path = dir / "ignore_macs";
    ASSERT_TRUE(writeBytes(path, c.file));
    // The log is emptied for each case, since the search below accepts a match anywhere in it and
    // would also find lines of an earlier case.
    clearLog();
    DHCPIgnoreMACs list;
    ASSERT_TRUE(list.load(path)) << c.what;
    EXPECT_EQ(listed(list), c.macs) << c.what;
    const std::string log = readLog();
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << c.what << "\n" << log;
    ASSERT_TRUE(list.save(path)) << c.what;
    EXPECT_EQ(readBytes(path), c.saved) << c.what;
  }
}

TEST(IgnoredMacs, MissingFileAndTheDataFolder) {
  logFolder();
  const wideString dhcp = g_velkorDirs.dhcp();
  CreateDirectoryW(wptr(dhcp.substr(0, dhcp.size() - 1)), nullptr);
  DeleteFileW(wptr(ignoreMacsPath()));
  EXPECT_EQ(ignoreMacsPath(), dhcp + wide("ignore_macs"));

  clearLog();
  DHCPIgnoreMACs list;
  // One entry goes in first, so the count of 0 after loading shows that a missing file empties the
  // table and still counts as a successful load.
  ASSERT_TRUE(list.add(mac("00:11:22:33:44:55").b));
  EXPECT_TRUE(list.load());
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(readLog(), "No ignore MACs listed.\r\n");

  ASSERT_TRUE(list.add(mac("00:11:22:33:44:55").b));
  ASSERT_TRUE(list.save());
  EXPECT_EQ(readBytes(ignoreMacsPath()), "00:11:22:33:44:55\n");
  EXPECT_TRUE(list.load());
  EXPECT_EQ(list.count(), 1);
  DeleteFileW(wptr(ignoreMacsPath()));
}

TEST(IgnoredMacs, EditingTheTable) {
  ReportCount reports;
  DHCPIgnoreMACs list;
  const MAC a = mac("00:11:22:33:44:55"), b = mac("00:11:22:33:44:66"), c = mac("00:11:22:33:44:77");
  EXPECT_TRUE(list.add(a.b));
  EXPECT_FALSE(list.add(a.b)) << "already listed";
  EXPECT_EQ(list.count(), 1);
  EXPECT_TRUE(list.add(b.b));
  EXPECT_TRUE(list.add(c.b));
  EXPECT_TRUE(list.remove(a.b));
  EXPECT_EQ(listed(list), "00:11:22:33:44:66 00:11:22:33:44:77 ");
  EXPECT_FALSE(list.remove(a.b));
  EXPECT_TRUE(list.contains(c.b));
  EXPECT_FALSE(list.contains(a.b));

  // These three addresses are refused by add, remove and contains alike, and neither they nor the
  // null pointers below raise a report.
  for (const char* none : {"00:00:00:00:00:00", "44:44:44:44:44:44", "FF:FF:FF:FF:FF:FF"}) {
    const MAC m = mac(none);
    EXPECT_FALSE(list.add(m.b)) << none;
    EXPECT_FALSE(list.remove(m.b)) << none;
    EXPECT_FALSE(list.contains(m.b)) << none;
  }
  EXPECT_FALSE(list.add(nullptr));
  EXPECT_FALSE(list.contains(nullptr));
  // Checked before the table is filled, so the single report expected at the end can only come
  // from filling it up.
  EXPECT_EQ(reports.count(), 0);

  list.clear();
  for (int i = 0; i < DHCPIgnoreMACs::MAX_ENTRIES; ++i) {
    // The index is spread over the last two bytes to keep the MACs distinct: 1023 gives
    // 02:00:00:00:03:FF. The extra MAC below differs in its fourth byte, so it is refused for lack
    // of room and not as a duplicate.
    const unsigned char m[6] = {2, 0, 0, 0, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
    ASSERT_TRUE(list.add(m)) << i;
  }
  const unsigned char extra[6] = {2, 0, 0, 1, 0, 0};
  EXPECT_FALSE(list.add(extra));
  EXPECT_EQ(list.count(), DHCPIgnoreMACs::MAX_ENTRIES);
  EXPECT_EQ(reports.count(), 1) << "a full table is an internal error";
}

TEST(IgnoredMacs, MacsBeyondTheLimitStayInTheFile) {
  logFolder();
  TempFolder dir;
  ReportCount reports;
  std::string file;
  // The bound is inclusive, so the file holds one MAC more than the table takes. The lines already
  // have the form a save writes, and the surplus MAC comes last, so the saved bytes can equal the
  // input.
  for (int i = 0; i <= DHCPIgnoreMACs::MAX_ENTRIES; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "02:00:00:00:%02X:%02X\n", i >> 8, i & 0xFF);
    file += line;
  }
  const wideString path = dir / "ignore_macs";
  ASSERT_TRUE(writeBytes(path, file));
  DHCPIgnoreMACs list;
  ASSERT_TRUE(list.load(path));
  EXPECT_EQ(list.count(), DHCPIgnoreMACs::MAX_ENTRIES);
  EXPECT_EQ(reports.count(), 1);
  ASSERT_TRUE(list.save(path));
  EXPECT_EQ(readBytes(path), file) << "the 1025th MAC is written back";
}

TEST(IgnoredMacs, FailedSaveIsReportedAndKeepsTheFile) {
  logFolder();
  TempFolder dir;
  DHCPIgnoreMACs list;
  ASSERT_TRUE(list.add(mac("00:11:22:33:44:55").b));
  clearLog();
  EXPECT_FALSE(list.save(dir / "missing\\ignore_macs"));
  EXPECT_NE(readLog().find("DHCPIgnoreMACs: Failed to save the list"), std::string::npos);

  // A reader holding the file without sharing it: the rename cannot replace it.
  const wideString path = dir / "ignore_macs";
  ASSERT_TRUE(writeBytes(path, "00:11:22:33:44:66\n"));
  // Share mode 0 denies every other open of the file, reading included, so the handle must be
  // closed before readBytes can check the content.
  HANDLE held = CreateFileW(wptr(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(list.save(path));
  CloseHandle(held);
  EXPECT_EQ(readBytes(path), "00:11:22:33:44:66\n");
  EXPECT_EQ(listFolder(dir.path), std::vector<std::string>{"ignore_macs"}) << "no temporary left";
}
