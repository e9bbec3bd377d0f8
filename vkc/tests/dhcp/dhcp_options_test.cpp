// DHCP option values: the record, the tables, value text, the option file
// bytes of every type both ways, and the lookups of the panels.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "vkc/dhcp/dhcpOptions.h"
#include "vkc/tests/dhcp/dhcp_support.h"
#include "md5.h"
#include "report_count.h"

using namespace std::string_literals;

namespace {

std::string bytesOf(const dhcpOptionValue& r) { return std::string(reinterpret_cast<const char*>(r.value), r.length); }

// Keeps the low byte of each UTF-16 unit, which loses nothing only for ASCII texts such as those
// expected here.
std::string narrow(const wideString& w) {
  std::string s;
  for (unsigned short u : w) s.push_back(static_cast<char>(u));
  return s;
}

// A stored text value carries its closing 0 and counts it in the length, so "t1" is a record of 3
// bytes.
std::string text(const std::string& s) { return s + std::string(1, '\0'); }

}  // namespace

TEST(DhcpOptionRecord, LayoutAndTables) {
  // The offsets pin the record's layout: the code, then 64 value bytes from 4 to 67, then length,
  // type and the automatic flag.
  EXPECT_EQ(offsetof(dhcpOptionValue, code), 0u);
  EXPECT_EQ(offsetof(dhcpOptionValue, value), 4u);
  EXPECT_EQ(offsetof(dhcpOptionValue, length), 68u);
  EXPECT_EQ(offsetof(dhcpOptionValue, type), 72u);
  EXPECT_EQ(offsetof(dhcpOptionValue, autoValue), 76u);

  const struct {
    uint32_t type;
    std::initializer_list<uint32_t> codes;
  } types[] = {{1, {1, 3, 50}}, {2, {6}},      {3, {12, 18, 60, 66, 67}}, {4, {53}},
               {5, {26, 57}},   {6, {51, 58, 59}}, {7, {55}},              {0, {0, 2, 19, 54, 100, 999}}};
  for (const auto& t : types)
    for (uint32_t code : t.codes) EXPECT_EQ(typeOfDHCPOption(code), t.type) << code;

  // The codes in row order. The loop below runs to the table's size, so a new table row needs its
  // code here too, or codes would be read past its end.
  const uint32_t codes[] = {3, 6, 12, 18, 26, 66, 67};
  for (int i = 0; i < DHCP_OPTION_TABLE_SIZE; ++i) {
    const dhcpOptionTableRow& row = dhcpOptionTable[i];
    EXPECT_EQ(row.code, codes[i]);
    EXPECT_EQ(row.type, typeOfDHCPOption(row.code)) << row.code;
    EXPECT_EQ(dhcpOptionTableFlag(row.code), row.code == 18 ? 0 : 1) << row.code;
    EXPECT_EQ(dhcpOptionTableEntry(row.code), &row);
  }
  EXPECT_STREQ(dhcpOptionLabel(3), "003 Маршрутизатор");
  EXPECT_STREQ(dhcpOptionLabel(18), "018 Пароль на Velkor Setup");
  EXPECT_EQ(dhcpOptionLabel(4), nullptr);
  EXPECT_EQ(dhcpOptionTableFlag(4), 0);
  EXPECT_EQ(dhcpOptionDisplayName(7), stringToWString("007"));
  const wideString router = dhcpOptionDisplayName(3);
  // 4 units for "003 " and 13 for the Cyrillic word make 17; widening the label's UTF-8 bytes one
  // by one would give 30.
  ASSERT_EQ(router.size(), 17u);
  EXPECT_EQ(router[4], 0x041C) << "UTF-16 М";

  const char* suffixes[] = {"", ".ip", ".iplist", ".str", ".u8", ".u16", ".u32", ".bin", ""};
  for (uint32_t t = 0; t <= 8; ++t) EXPECT_STREQ(dhcpOptionSuffix(t), suffixes[t]) << t;
  EXPECT_STREQ(dhcpOptionSourceText(1), "Значение параметра по умолчанию");
  EXPECT_STREQ(dhcpOptionSourceText(2), "Параметр терминала");
  EXPECT_STREQ(dhcpOptionSourceText(3), "Предопределенный параметр");
  EXPECT_STREQ(dhcpOptionSourceText(0), "");
}

TEST(DhcpOptionRecord, AppendSetAndCompare) {
  dhcpOptionValue r{};
  const std::string full(64, 'x');
  // 63 bytes and then 1 fill the 64 exactly, and the refused 65th leaves the length at 64.
  EXPECT_TRUE(appendOptionValueBytes(r, full.data(), 63));
  EXPECT_TRUE(appendOptionValueBytes(r, "y", 1)) << "the 64th byte fits";
  EXPECT_FALSE(appendOptionValueBytes(r, "z", 1));
  EXPECT_EQ(r.length, 64u);
  EXPECT_FALSE(appendOptionValueBytes(r, "z", -1));
  clearOptionValue(r);
  EXPECT_EQ(r.length, 0u);
  EXPECT_EQ(r.value[63], 0);

  std::vector<dhcpOptionValue> v;
  bool changed = false;
  // The return value says whether the value was accepted, and changed says whether the list now
  // differs. Setting the same bytes again is accepted without a change, while going automatic is a
  // change and drops the bytes.
  EXPECT_TRUE(setDHCPOption(v, 26, 5, "\x05\xDC", 2, false, changed));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(setDHCPOption(v, 26, 5, "\x05\xDC", 2, false, changed));
  EXPECT_FALSE(changed) << "the same value";
  EXPECT_TRUE(setDHCPOption(v, 26, 5, nullptr, 0, true, changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(v[0].autoValue, 1);
  EXPECT_EQ(v[0].length, 0u);
  // An existing record keeps its type: option 26 stays type 5 even when the same number, 1500,
  // arrives as a 4-byte type 6.
  EXPECT_FALSE(setDHCPOption(v, 26, 6, "\0\0\5\xDC", 4, false, changed)) << "another type";
  EXPECT_EQ(v[0].type, 5u);
  EXPECT_FALSE(setDHCPOption(v, 40, 0, "a", 1, false, changed)) << "type 0 has no file";
  EXPECT_FALSE(setDHCPOption(v, 40, 8, "a", 1, false, changed));
  // 65 is one more than a value holds. The pointer still covers that many bytes, because the
  // string's data has a closing 0 after its 64 characters.
  EXPECT_FALSE(setDHCPOption(v, 40, 7, full.data(), 65, false, changed));
  EXPECT_EQ(v.size(), 1u);

  EXPECT_FALSE(dhcpOptionValueDiffers(v[0], 5, nullptr, 0, true));
  EXPECT_TRUE(dhcpOptionValueDiffers(v[0], 5, nullptr, 0, false));
  EXPECT_TRUE(dhcpOptionValueDiffers(v[0], 7, nullptr, 0, true));
  EXPECT_EQ(findDHCPOption(v, 26), &v[0]);
  EXPECT_EQ(findDHCPOption(v, 3), nullptr);
  removeDHCPOption(v, 3);
  removeDHCPOption(v, 26);
  EXPECT_TRUE(v.empty());
}

TEST(DhcpOptionValue, AutoText) {
  // Up to the first 0 byte or the end, the bytes must be a beginning of "[auto]", in capitals or
  // not. So an empty text and "[" count, and the case with a 0 inside is judged by "[a" alone,
  // while a line end or blank after the closing bracket makes it ordinary text.
  const struct {
    std::string bytes;
    bool automatic;
  } cases[] = {
      {"[auto]", true},      {"[AUTO]", true},         {"[Au", true},         {"[", true},
      {"", true},            {std::string("[a\0x", 4), true}, {"[auto]\r\n", false}, {"[auto] ", false},
      {"auto", false},       {"[autx]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAutoValueText(c.bytes.data(), static_cast<int>(c.bytes.size())), c.automatic) << c.bytes;
  EXPECT_TRUE(isAutoValueText("[auto]xyz", 6)) << "only n bytes count";
}

TEST(DhcpOptionValue, Text) {
  // Typed numbers are read high byte first: 05 DC is 5 * 256 + 220 = 1500. The dump for option 100
  // reads low byte first, so 41 42 01 becomes 0x00014241 = 82497, and it shows the unprintable 01
  // as a dot. Option 51 recorded with type 0 still prints as a number, and the 2 bytes of an
  // incomplete second address are dropped.
  const struct {
    dhcpOptionValue record;
    const char* separator;
    std::string text;
  } cases[] = {
      {makeRecord(55, 7, "\x01\xFF"s), ":", "01:ff"},
      {makeRecord(3, 1, "\x0A\x00\x00\x01"s), " ", "10.0.0.1"},
      {makeRecord(6, 2, std::string("\x0A\0\0\x01\xC0\xA8\x01\xFE", 8)), "\r\n", "10.0.0.1\r\n192.168.1.254"},
      {makeRecord(6, 2, std::string("\x0A\0\0\x01\xC0\xA8", 6)), ",", "10.0.0.1"},
      {makeRecord(12, 3, text("t1")), " ", "t1"},
      {makeRecord(53, 4, "\xFF"s), " ", "255"},
      {makeRecord(26, 5, "\x05\xDC"s), " ", "1500"},
      {makeRecord(51, 6, "\xFF\xFF\xFF\xFF"s), " ", "4294967295"},
      {makeRecord(51, 0, std::string("\0\0\x0E\x10", 4)), " ", "3600"},
      {makeRecord(100, 0, "AB\x01"s), " ", "41 42 01, 82497 (0x00014241), 'AB.'"},
      {makeRecord(3, 9, "x"s), " ", "<error>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(narrow(formatDHCPOptionValue(c.record, c.separator)), c.text) << c.text;
}

TEST(DhcpOptionValue, Resolve) {
  // The lookup tries the terminal's options, then these defaults, then the table. An unset own
  // record falls through to the default, but an unset default ends the search: option 26 is not
  // found although the table has it, while option 12, absent from both lists, is found in the
  // table with length 0.
  dhcpDefaultOptions = {makeRecord(6, 2, std::string("\x0A\0\0\x35", 4)), makeRecord(26, 5, ""s)};
  std::vector<dhcpOptionValue> own = {makeRecord(3, 1, std::string("\x0A\0\0\x01", 4)), makeRecord(6, 2, ""s)};
  const struct {
    uint32_t code;
    bool found;
    int source;
    uint32_t type;
    uint32_t length;
  } cases[] = {
      {999, false, 0, 1, 0},  // the panels' "none"
      {3, true, 2, 1, 4},     // the terminal's own
      {6, true, 1, 2, 4},     // the terminal's record is not set: the default
      {26, false, 0, 0, 0},   // a default that is not set
      {12, true, 3, 3, 0},    // only the table knows it
      {40, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    dhcpOptionValue result;
    // Starts at a value none of the cases expects, so a source of 0 shows that the call wrote it.
    int source = -1;
    EXPECT_EQ(resolveDHCPOption(c.code, result, source, own), c.found) << c.code;
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(source, c.source) << c.code;
    EXPECT_EQ(result.type, c.type) << c.code;
    EXPECT_EQ(result.length, c.length) << c.code;
  }
  // The defaults are a global that other tests in the same program would see, so they are emptied
  // again. The EXPECT checks above do not return early and so cannot skip this.
  dhcpDefaultOptions.clear();
}

// Every type's file: the record gives exactly these bytes under this name,
// and the bytes read back to the record.
TEST(DhcpOptionFiles, BytesOfEveryType) {
  char verifier[33];
  setupPasswordVerifier("secret", verifier);
  // On disk a text loses its closing 0, a number becomes decimal digits and an automatic record
  // becomes "[auto]", even for binary option 55. 3B 9A CA 09 gives 1000000009. The longest text is
  // 63 characters, as its 0 takes the 64th value byte.
  const struct {
    dhcpOptionValue record;
    const char* name;
    std::string bytes;
  } cases[] = {
      {makeRecord(3, 1, "\x0A\x00\x00\x01"s), "003.ip", "10.0.0.1"},
      {makeRecord(6, 2, std::string("\x0A\0\0\x01\x0A\0\0\x02", 8)), "006.iplist", "10.0.0.1\r\n10.0.0.2"},
      {makeRecord(12, 3, text("t1")), "012.str", "t1"},
      {makeRecord(66, 3, text(std::string(63, 's'))), "066.str", std::string(63, 's')},
      {makeRecord(18, 3, text(verifier)), "018.str", verifier},
      {makeRecord(18, 3, text(std::string(31, 'p'))), "018.str", std::string(31, 'p')},
      {makeRecord(53, 4, "\x05"s), "053.u8", "5"},
      {makeRecord(26, 5, "\x05\xDC"s), "026.u16", "1500"},
      {makeRecord(51, 6, "\x3B\x9A\xCA\x09"s), "051.u32", "1000000009"},
      {makeRecord(55, 7, std::string("\x01\x03\x06\x00\xFF", 5)), "055.bin", std::string("\x01\x03\x06\x00\xFF", 5)},
      {makeRecord(200, 7, std::string(64, '\x7F')), "200.bin", std::string(64, '\x7F')},
      {makeRecord(12, 3, ""s, true), "012.str", "[auto]"},
      {makeRecord(6, 2, ""s, true), "006.iplist", "[auto]"},
      {makeRecord(26, 5, ""s, true), "026.u16", "[auto]"},
      {makeRecord(55, 7, ""s, true), "055.bin", "[auto]"},
  };
  for (const auto& c : cases) {
    std::string name, bytes;
    ASSERT_TRUE(dhcpOptionFileOf(c.record, name, bytes)) << c.name;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(bytes, c.bytes) << c.name;
    dhcpOptionValue back;
    ASSERT_TRUE(parseDHCPOptionFile(c.name, c.bytes.data(), static_cast<int>(c.bytes.size()), back)) << c.name;
    EXPECT_EQ(back.code, c.record.code);
    EXPECT_EQ(back.type, c.record.type);
    EXPECT_EQ(back.autoValue, c.record.autoValue) << c.name;
    // Reading back must restore the closing 0 that a text file leaves out, since bytesOf compares
    // the full stored length.
    EXPECT_EQ(bytesOf(back), bytesOf(c.record)) << c.name;
  }
  std::string name, bytes;
  EXPECT_FALSE(dhcpOptionFileOf(makeRecord(3, 1, ""s), name, bytes)) << "not set: no file";
}

// Files as people and older versions wrote them.
TEST(DhcpOptionFiles, Reading) {
  ReportCount reports;
  // An address file counts up to its first line end and may carry blanks and a comment. A number
  // file may have blanks, tabs and a plus sign but no line end, and 0 is refused. An empty text
  // file loads as automatic, while an empty address file does not load. Option 18 needs 32 bytes
  // with the closing 0, so 31 characters pass and 30 do not, and it cannot be automatic.
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
    std::string value;  // "auto" for an automatic record
  } cases[] = {
      {"003.ip", "10.0.0.1", true, "\x0A\0\0\x01"s},
      {"003.ip", "  10.0.0.1  # router\r\n", true, "\x0A\0\0\x01"s},
      {"003.ip", "10.0.0.1\r\nrest is ignored", true, "\x0A\0\0\x01"s},
      {"003.ip", "[AUTO]\r\n", true, "auto"},
      {"003.ip", "10.0.0", false, ""},
      {"003.ip", "", false, ""},
      {"006.iplist", "10.0.0.1\r\n10.0.0.2", true, std::string("\x0A\0\0\x01\x0A\0\0\x02", 8)},
      {"006.iplist", "10.0.0.1\n\n10.0.0.2\n", true, std::string("\x0A\0\0\x01\x0A\0\0\x02", 8)},
      {"006.iplist", "10.0.0.1\r\n10.0.0.2\r\nx", false, ""},
      {"006.iplist", "[auto]\r\nx", true, "auto"},
      {"026.u16", "1500", true, "\x05\xDC"},
      {"026.u16", " \t+1500\t ", true, "\x05\xDC"},
      {"026.u16", "0", false, ""},
      {"026.u16", "70000", false, ""},
      {"026.u16", "-1", false, ""},
      {"026.u16", "1500\r\n", false, ""},
      {"026.u16", std::string("15\0" "00", 5), false, ""},
      {"053.u8", "255", true, "\xFF"},
      {"053.u8", "256", false, ""},
      {"053.u8", "-5", false, ""},
      {"051.u32", "-1", false, ""},
      {"051.u32", "4294967295", false, ""},
      {"012.str", "[AUTO]", true, "auto"},
      {"012.str", "", true, "auto"},
      {"012.str", "[auto]\r\n", true, text("[auto]\r\n")},
      {"012.str", std::string(63, 'h'), true, text(std::string(63, 'h'))},
      {"012.str", std::string(64, 'h'), false, ""},
      {"012.str", std::string("a\0b", 3), false, ""},
      {"018.str", std::string(31, 'p'), true, text(std::string(31, 'p'))},
      {"018.str", std::string(30, 'p'), false, ""},
      {"018.str", "[auto]", false, ""},
      {"055.bin", std::string(64, '\x01'), true, std::string(64, '\x01')},
      {"055.bin", std::string(65, '\x01'), false, ""},
      {"055.BIN", "\x01\x03", true, "\x01\x03"},
      {"003.str", "abc", false, ""},  // the table says option 3 is an address
      {"003.txt", "10.0.0.1", false, ""},
      {"03.ip", "10.0.0.1", false, ""},
      {"0003.ip", "10.0.0.1", false, ""},
      {"003", "10.0.0.1", false, ""},
      {"a03.ip", "10.0.0.1", false, ""},
      {"006.iplist1", "10.0.0.1", false, ""},
  };
  for (const auto& c : cases) {
    dhcpOptionValue r;
    const bool loads = parseDHCPOptionFile(c.name, c.bytes.data(), static_cast<int>(c.bytes.size()), r);
    EXPECT_EQ(loads, c.loads) << c.name << " " << c.bytes;
    if (!loads || !c.loads) continue;
    // "auto" marks an expected automatic flag and is not file content; such a record must also
    // have length 0.
    if (c.value == "auto") {
      EXPECT_EQ(r.autoValue, 1) << c.name << " " << c.bytes;
      EXPECT_EQ(r.length, 0u);
    } else {
      EXPECT_EQ(r.autoValue, 0) << c.name << " " << c.bytes;
      EXPECT_EQ(bytesOf(r), c.value) << c.name << " " << c.bytes;
    }
  }
  EXPECT_EQ(reports.count(), 1) << "only the type conflict with the table is an internal error";

  std::string sixteen;
  // 16 addresses would fill the 64 value bytes exactly, yet the list is refused. With the last
  // line erased, 15 addresses load as 15 * 4 = 60 bytes.
  for (int i = 1; i <= 16; ++i) sixteen += "10.0.0." + std::to_string(i) + "\r\n";
  dhcpOptionValue r;
  EXPECT_FALSE(parseDHCPOptionFile("006.iplist", sixteen.data(), static_cast<int>(sixteen.size()), r));
  sixteen.erase(sixteen.rfind("10.0.0.16"));
  EXPECT_TRUE(parseDHCPOptionFile("006.iplist", sixteen.data(), static_cast<int>(sixteen.size()), r));
  EXPECT_EQ(r.length, 60u);
}

// A record is written only when its file reads back to it.
TEST(DhcpOptionFiles, RecordsWithoutAFaithfulFile) {
  std::string list;
  for (int i = 0; i < 16; ++i) list += std::string("\x0A\0\0", 3) + static_cast<char>(i + 1);
  // Several refusals mirror the reader: the file for "[au" or for an empty text would load as
  // automatic, "abc" would gain a closing 0, and the number 0 does not load. For binary it is the
  // leading 0 that counts; a later one, as in option 55 of the test on every type, is written.
  const struct {
    const char* what;
    dhcpOptionValue record;
  } cases[] = {
      {"type 0", makeRecord(100, 0, "ab"s)},
      {"type above 7", makeRecord(100, 8, "ab"s)},
      {"a code of four digits", makeRecord(1000, 7, "ab"s)},
      {"a text read back as automatic", makeRecord(12, 3, text("[au"))},
      {"an empty text", makeRecord(12, 3, text(""))},
      {"a text without its 0", makeRecord(12, 3, "abc"s)},
      {"a text with a 0 inside", makeRecord(12, 3, std::string("a\0b\0", 4))},
      {"binary starting with 0", makeRecord(55, 7, std::string("\0\x01", 2))},
      {"number 0", makeRecord(26, 5, std::string("\0\0", 2))},
      {"a 16-bit number in 4 bytes", makeRecord(26, 5, std::string("\0\0\x05\xDC", 4))},
      {"16 addresses", makeRecord(6, 2, list)},
      {"an address of 5 bytes", makeRecord(3, 1, "\x0A\0\0\x01\x02"s)},
      {"option 18 below 32 bytes", makeRecord(18, 3, text(std::string(30, 'p')))},
      {"option 18 automatic", makeRecord(18, 3, ""s, true)},
      {"option 3 as text", makeRecord(3, 3, text("router"))},
  };
  ReportCount reports;
  for (const auto& c : cases) {
    // Both are filled beforehand, so the emptiness check shows that a refused record clears the
    // outputs.
    std::string name = "x", bytes = "x";
    EXPECT_FALSE(dhcpOptionFileOf(c.record, name, bytes)) << c.what;
    EXPECT_TRUE(name.empty() && bytes.empty()) << c.what;
  }
}
