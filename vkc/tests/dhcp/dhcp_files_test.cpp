// A folder's option files under Wine: what a save leaves on disk, what a
// load takes from it, and what a failed save leaves.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "vkc/tests/dhcp/dhcp_support.h"
#include "report_count.h"
#include "win_fixture.h"

using namespace fixture;
using namespace std::string_literals;

namespace {

// Names in lower case (Wine keeps the case an old file had when a new one
// replaces it), sorted.
std::vector<std::string> sorted(std::vector<std::string> names) {
  for (std::string& n : names)
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::sort(names.begin(), names.end());
  return names;
}

std::string describe(const std::vector<dhcpOptionValue>& v) {
  std::vector<std::string> items;
  for (const dhcpOptionValue& r : v)
    items.push_back(std::to_string(r.code) + "/" + std::to_string(r.type) + (r.autoValue ? "/auto/" : "/") +
                    std::string(reinterpret_cast<const char*>(r.value), r.length));
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& s : items) out += "[" + s + "]";
  return out;
}

void makeFolder(const wideString& path) { CreateDirectoryW(wptr(path), nullptr); }

}  // namespace

TEST(DhcpOptionFolder, SaveWritesEveryTypeAndLoadsItBack) {
  TempFolder dir;
  const wideString folder = dir / "DHCP";  // missing: the save makes it
  const std::vector<dhcpOptionValue> options = {
      makeRecord(3, 1, "\x0A\0\0\x01"s),
      makeRecord(6, 2, "\x0A\0\0\x01\x0A\0\0\x02"s),
      makeRecord(12, 3, "", true),
      makeRecord(18, 3, std::string(32, 'f') + '\0'),
      makeRecord(53, 4, "\x05"s),
      makeRecord(26, 5, "\x05\xDC"s),
      makeRecord(51, 6, "\0\0\x0E\x10"s),
      makeRecord(55, 7, "\x01\x00\xFF"s),
      makeRecord(66, 3, ""),  // not set: no file
  };
  ASSERT_TRUE(saveDHCPOptionFiles(options, folder));
  const wideString path = folder + wide("\\");
  EXPECT_EQ(sorted(listFolder(path)), (std::vector<std::string>{"003.ip", "006.iplist", "012.str", "018.str", "026.u16",
                                                                 "051.u32", "053.u8", "055.bin"}));
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"003.ip", "10.0.0.1"},        {"006.iplist", "10.0.0.1\r\n10.0.0.2"}, {"012.str", "[auto]"},
      {"018.str", std::string(32, 'f')}, {"026.u16", "1500"},                 {"051.u32", "3600"},
      {"053.u8", "5"},               {"055.bin", "\x01\x00\xFF"s},
  };
  for (const auto& f : files) EXPECT_EQ(readBytes(path + wide(f.name)), f.bytes) << f.name;

  std::vector<dhcpOptionValue> loaded = {makeRecord(99, 7, "stale")};
  ASSERT_TRUE(loadDHCPOptionFiles(loaded, path));
  std::vector<dhcpOptionValue> expected(options.begin(), options.end() - 1);
  EXPECT_EQ(describe(loaded), describe(expected));

  // A second save of what was loaded writes the same bytes.
  ASSERT_TRUE(saveDHCPOptionFiles(loaded, path));
  for (const auto& f : files) EXPECT_EQ(readBytes(path + wide(f.name)), f.bytes) << f.name;
}

TEST(DhcpOptionFolder, LoadTakesOnlyOptionFiles) {
  TempFolder dir;
  ReportCount reports;
  makeFolder(dir / "005.ip");     // a folder with an option file's name
  makeFolder(dir / "5.0.7");
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"003.ip", "10.0.0.1"},
      {"003.str", "abc"},          // option 3 is an address: the .ip file counts
      {"012", "10.0.0.1"},         // no suffix
      {"12.str", "short name"},
      {"0012.str", "long name"},
      {"013.strings", "eleven characters"},
      {"a14.str", "not a code"},
      {"015.txt", "unknown suffix"},
      {"016.U16", "1500"},         // the suffix in capitals
      {"067.str", "pxelinux.0"},
      {"060.str", "velkor"},
      {"060.u8", "7"},             // a second file of option 60: the first read counts
      {"ignore_macs", "00:11:22:33:44:55\n"},
  };
  for (const auto& f : files) ASSERT_TRUE(writeBytes(dir / f.name, f.bytes)) << f.name;
  std::vector<dhcpOptionValue> loaded;
  ASSERT_TRUE(loadDHCPOptionFiles(loaded, dir.path));
  ASSERT_EQ(loaded.size(), 4u) << describe(loaded);
  const dhcpOptionValue* router = findDHCPOption(loaded, 3);
  ASSERT_NE(router, nullptr);
  EXPECT_EQ(router->type, 1u);
  EXPECT_EQ(router->length, 4u);
  ASSERT_NE(findDHCPOption(loaded, 16), nullptr);
  EXPECT_EQ(findDHCPOption(loaded, 16)->type, 5u);
  ASSERT_NE(findDHCPOption(loaded, 67), nullptr);
  ASSERT_NE(findDHCPOption(loaded, 60), nullptr);
  EXPECT_LE(reports.count(), 1) << "003.str, when read before 003.ip";

  std::vector<dhcpOptionValue> none = {makeRecord(3, 1, "\x0A\0\0\x01"s)};
  EXPECT_TRUE(loadDHCPOptionFiles(none, dir / "missing"));
  EXPECT_TRUE(none.empty());
}

TEST(DhcpOptionFolder, SaveRemovesOnlyStaleOptionFiles) {
  TempFolder dir;
  ASSERT_TRUE(saveDHCPOptionFiles({makeRecord(66, 3, "srv\0"s)}, dir.path));
  EXPECT_EQ(readBytes(dir / "066.str"), "srv");
  ASSERT_TRUE(writeBytes(dir / "ignore_macs", "x\n"));
  ASSERT_TRUE(writeBytes(dir / "ip_range", "10.0.0.10-10.0.0.20\n"));
  ASSERT_TRUE(writeBytes(dir / "abc.ip", "kept"));
  ASSERT_TRUE(writeBytes(dir / "012.STR", "old case"));
  makeFolder(dir / "067.str");

  ASSERT_TRUE(saveDHCPOptionFiles({makeRecord(3, 1, "\x0A\0\0\x01"s), makeRecord(6, 2, "\x0A\0\0\x01\x0A\0\0\x02"s),
                                   makeRecord(12, 3, "t1\0"s)},
                                  dir.path));
  EXPECT_EQ(sorted(listFolder(dir.path)),
            (std::vector<std::string>{"003.ip", "006.iplist", "012.str", "067.str", "abc.ip", "ignore_macs", "ip_range"}))
      << "066.str went; the folder 067.str and the other files stay";
  EXPECT_EQ(readBytes(dir / "012.str"), "t1");

  ASSERT_TRUE(saveDHCPOptionFiles({}, dir.path));
  EXPECT_EQ(sorted(listFolder(dir.path)), (std::vector<std::string>{"067.str", "abc.ip", "ignore_macs", "ip_range"}));
}

TEST(DhcpOptionFolder, FailedSaveKeepsTheOldSet) {
  TempFolder dir;
  ReportCount reports;
  const std::vector<dhcpOptionValue> old = {makeRecord(3, 1, "\x0A\0\0\x01"s), makeRecord(66, 3, "srv\0"s)};
  ASSERT_TRUE(saveDHCPOptionFiles(old, dir.path));

  // A record that cannot be written: nothing on disk changes.
  EXPECT_FALSE(saveDHCPOptionFiles({makeRecord(3, 1, "\x0A\0\0\x02"s), makeRecord(100, 0, "ab")}, dir.path));
  EXPECT_FALSE(saveDHCPOptionFiles({makeRecord(3, 1, "\x0A\0\0\x02"s), makeRecord(3, 1, "\x0A\0\0\x03"s)}, dir.path))
      << "one code twice";
  EXPECT_EQ(reports.count(), 2);
  EXPECT_EQ(sorted(listFolder(dir.path)), (std::vector<std::string>{"003.ip", "066.str"}));
  EXPECT_EQ(readBytes(dir / "003.ip"), "10.0.0.1");

  // A new file that cannot take its place (a folder holds its name): the
  // save says so, the stale 066.str stays for the DHCP service, and no
  // temporary is left behind.
  makeFolder(dir / "006.iplist");
  EXPECT_FALSE(saveDHCPOptionFiles({makeRecord(3, 1, "\x0A\0\0\x02"s), makeRecord(6, 2, "\x0A\0\0\x01"s)}, dir.path));
  EXPECT_EQ(sorted(listFolder(dir.path)), (std::vector<std::string>{"003.ip", "006.iplist", "066.str"}));
  EXPECT_EQ(readBytes(dir / "066.str"), "srv");
  EXPECT_EQ(readBytes(dir / "003.ip"), "10.0.0.2") << "the files that could be written are whole";

  // A folder that cannot be made.
  ASSERT_TRUE(writeBytes(dir / "plain", "x"));
  EXPECT_FALSE(saveDHCPOptionFiles(old, dir / "plain"));
  EXPECT_FALSE(saveDHCPOptionFiles(old, dir / "no\\such\\folder"));
}
