// Number, address and MAC text, encodings and heap blocks: the same cases
// natively and under Wine.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "heapmem.h"
#include "report_count.h"
#include "common/text.h"

namespace {

// ASCII test text as UTF-16.
wideString w(const char* s) { return stringToWString(s); }

// Gives units by number, for text that w() cannot make: units above 0xFF, surrogates, and a 0 in
// the middle, where a C string would end.
wideString units(std::initializer_list<unsigned short> list) { return wideString(list); }

unsigned addressOf(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  unsigned address = 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(&address);
  p[0] = a;
  p[1] = b;
  p[2] = c;
  p[3] = d;
  return address;
}

}  // namespace

TEST(NumberText, IntegersBothWays) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-5, "-5"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    // INT_MIN is the longest case: "-2147483648" takes 11 characters and its terminator the
    // twelfth, so these buffers have nothing to spare.
    char text[12];
    unsigned short wide[12];
    intToText(c.value, text);
    intToWideText(c.value, wide);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(wideString(wide), w(c.text));
    EXPECT_EQ(intToString(c.value), c.text);
    EXPECT_EQ(intToWString(c.value), w(c.text));
  }

  // Reading follows strtol: leading blanks and a sign are taken, the number ends at the first
  // other character, and no digits at all give 0. Values outside int stop at its limits instead of
  // wrapping.
  const struct {
    wideString text;
    int value;
  } reads[] = {
      {w("42"), 42},
      {w("  -17x"), -17},
      {w("+8"), 8},
      {w("abc"), 0},
      {w(""), 0},
      {w("99999999999"), INT_MAX},
      {w("-99999999999"), INT_MIN},
      {units({0x0661, '2'}), 0},                       // an Arabic digit is not a digit
      {w((std::string(63, '0') + "1").c_str()), 0},  // only 63 units are read
  };
  for (const auto& r : reads) EXPECT_EQ(wideToInt(r.text.c_str()), r.value) << wstringToString(r.text);
  // A null text becomes an empty narrow one, which reads as 0.
  EXPECT_EQ(wideToInt(nullptr), 0);

  char version[16];
  versionToText(5, 0, 7, version);
  EXPECT_STREQ(version, "5.0.7");
  versionToText(5, 0, 10, version);
  EXPECT_STREQ(version, "5.0.10");
  // The full text "-2147483648.-2147483648.1" has 25 characters; 15 and the terminator fit.
  versionToText(INT_MIN, INT_MIN, 1, version);
  EXPECT_EQ(std::strlen(version), 15u) << "cut to its buffer";

  EXPECT_EQ(swapBytes32(0x01020304u), 0x04030201u);

  unsigned short iso[256];
  copyDefaultIsoName(iso);
  EXPECT_EQ(wideString(iso), w("velkor.iso"));
  char prefix[256];
  copyOptionIdPrefix(prefix);
  EXPECT_STREQ(prefix, "<option id=\"");
}

TEST(AddressText, ParseIPv4IsStrict) {
  // A pattern no case expects as its address, so a refused text that still wrote to the output is
  // noticed.
  const unsigned untouched = 0x5A5A5A5Au;
  const struct {
    wideString text;
    bool ok;
    unsigned address;
  } cases[] = {
      {w("192.168.1.10"), true, addressOf(192, 168, 1, 10)},
      {w("192.168.001.010"), true, addressOf(192, 168, 1, 10)},  // decimal, never octal
      {w(" 10.0.0.1 "), true, addressOf(10, 0, 0, 1)},
      {w("0.0.0.0"), true, 0},
      {w("255.255.255.254"), true, addressOf(255, 255, 255, 254)},
      {w("255.255.255.255"), false, 0},  // the broadcast address is no host's
      {w("10.1"), false, 0},             // no short forms
      {w("0x7f.0.0.1"), false, 0},
      {w("256.1.1.1"), false, 0},
      {w("-1.2.3.4"), false, 0},
      {w("1.2.3.4.5"), false, 0},
      {w("1.2.3.4x"), false, 0},
      {w("1..2.3"), false, 0},
      {w(""), false, 0},
      {units({0xFF11, '.', '2', '.', '3', '.', '4'}), false, 0},  // a full-width digit
      {units({0x0131, '.', '2', '.', '3', '.', '4'}), false, 0},  // low byte '1'
      {units({'1', '.', '2', '.', '3', '.', '4', 0, '9'}), false, 0},
  };
  for (const auto& c : cases) {
    // Set again for each case, so an address from the row before cannot pass for an untouched
    // output.
    unsigned address = untouched;
    EXPECT_EQ(parseIPv4W(c.text, &address), c.ok) << wstringToString(c.text);
    EXPECT_EQ(address, c.ok ? c.address : untouched) << wstringToString(c.text);
  }
  EXPECT_FALSE(parseIPv4W(w("1.2.3.4"), nullptr));
  // The base parser reads the broadcast address; only parseIPv4W refuses it.
  unsigned all = 0;
  EXPECT_TRUE(ip("255.255.255.255", &all));
}

TEST(AddressText, AddressesAsText) {
  const struct {
    unsigned address;
    const char* text;
    bool valid;
  } cases[] = {
      {addressOf(10, 0, 0, 1), "10.0.0.1", true},
      {addressOf(192, 168, 100, 254), "192.168.100.254", true},
      {0, "0.0.0.0", false},
      {0xFFFFFFFFu, "255.255.255.255", false},
  };
  for (const auto& c : cases) {
    // The longest address text has 15 characters, which fills 16 with the terminator.
    char text[16];
    unsigned short wide[16];
    iptoa(c.address, text);
    iptoa(c.address, wide);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(wideString(wide), w(c.text));
    EXPECT_STREQ(ipToText(c.address), c.text);
    EXPECT_EQ(ipToWString(c.address), w(c.text));
    EXPECT_EQ(isValidIP(c.address), c.valid) << c.text;
  }
  // Each thread has its own buffer.
  const char* mine = ipToText(addressOf(1, 2, 3, 4));
  // Holds a copy made inside the thread, because the buffer ipToText returns there is gone once
  // the thread ends.
  std::string theirs;
  // The join comes before both checks, so the other call has certainly finished; with one shared
  // buffer, mine would now read 5.6.7.8.
  std::thread([&] { theirs = ipToText(addressOf(5, 6, 7, 8)); }).join();
  EXPECT_STREQ(mine, "1.2.3.4");
  EXPECT_EQ(theirs, "5.6.7.8");
}

TEST(MacText, FormsAndTests) {
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xEF};
  const struct {
    char sep;
    bool lower;
    const char* text;
  } forms[] = {{':', false, "00:1A:2B:3C:4D:EF"}, {'.', true, "00.1a.2b.3c.4d.ef"}, {'-', false, "00-1A-2B-3C-4D-EF"}};
  for (const auto& f : forms) {
    // Twelve digits, five separators and the terminator make 18.
    char text[18];
    macToText(mac, f.sep, f.lower, text);
    EXPECT_STREQ(text, f.text);
    // New for each form, so that bytes loaded from the previous one cannot hide a load that filled
    // nothing.
    MAC back{};
    ASSERT_TRUE(back.load(text, f.sep, true)) << f.text;
    EXPECT_TRUE(sameMAC(back.b, mac)) << f.text;
  }
  // The wide form has no choice of case; its digits are upper case.
  unsigned short wide[18];
  macToWideText(mac, '.', wide);
  EXPECT_EQ(wideString(wide), w("00.1A.2B.3C.4D.EF"));

  char pair[3];
  unsigned short widePair[3];
  hexByteLower(0xAB, pair);
  EXPECT_STREQ(pair, "ab");
  // A value below 0x10 shows that the leading zero is kept.
  hexByteUpper(0x0A, pair);
  EXPECT_STREQ(pair, "0A");
  hexByteWide(0xF0, widePair);
  EXPECT_EQ(wideString(widePair), w("F0"));

  // Strict loading takes exactly 17 characters; otherwise an 18th is ignored.
  MAC m{};
  EXPECT_FALSE(m.load("00:1A:2B:3C:4D:EFx", ':', true));
  EXPECT_TRUE(m.load("00:1A:2B:3C:4D:EFx", ':', false));
  EXPECT_TRUE(sameMAC(m.b, mac));

  // Each refused address is one byte value repeated six times. The accepted rows differ from them
  // only in the last byte, so a test that stopped early would fail here.
  const struct {
    unsigned char bytes[6];
    bool valid;
  } validity[] = {
      {{0, 0, 0, 0, 0, 0}, false},
      {{0x44, 0x44, 0x44, 0x44, 0x44, 0x44}, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {{0, 0, 0, 0, 0, 1}, true},
      {{0x44, 0x44, 0x44, 0x44, 0x44, 0x45}, true},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, true},
  };
  // The casts make the message show numbers; an unsigned char would print as a character.
  for (const auto& v : validity) EXPECT_EQ(validMAC(v.bytes), v.valid) << int(v.bytes[0]) << " " << int(v.bytes[5]);
  EXPECT_FALSE(validMAC(nullptr));
}

TEST(MacText, NullMacsAreRefused) {
  const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
  unsigned char copy[6] = {};
  ReportCount reports;
  EXPECT_FALSE(sameMAC(nullptr, mac));
  EXPECT_EQ(reports.count(), 0) << "sameMAC makes no report";
  EXPECT_FALSE(equalMAC(nullptr, mac));
  EXPECT_FALSE(equalMAC(mac, nullptr));
  copyMAC(nullptr, copy);
  copyMAC(mac, nullptr);
  // Starts with text in it, so the empty result has to be written by macToText.
  char text[18] = "x";
  macToText(nullptr, ':', false, text);
  EXPECT_STREQ(text, "");
  // A running total: two from equalMAC, two from copyMAC and one from macToText.
  EXPECT_EQ(reports.count(), 5);
  copyMAC(mac, copy);
  EXPECT_TRUE(equalMAC(mac, copy));
  EXPECT_EQ(reports.count(), 5);
}

TEST(Strings, CompareAndAppend) {
  stroka_base<unsigned short> wide(w("Abc").c_str());
  stroka_base<char> narrow("Abc");
  // The last two rows test the ends: "Ab" differs where its terminator meets 'c', while "Abcd"
  // matches for three units and fails because a 'd' follows.
  const struct {
    wideString text;
    bool equal;
  } cases[] = {{w("Abc"), true}, {w("abc"), false}, {w("Ab"), false}, {w("Abcd"), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(wstrEqualsStroka(c.text.c_str(), wide), c.equal) << wstringToString(c.text);
    EXPECT_EQ(wstrEqualsStrokaA(c.text.c_str(), narrow), c.equal) << wstringToString(c.text);
  }
  EXPECT_FALSE(wstrEqualsStroka(nullptr, wide));
  EXPECT_TRUE(wstrEqualsStroka(w("").c_str(), stroka_base<unsigned short>()));

  appendAscii(wide, "=1");
  EXPECT_EQ(wideString(wide.text), w("Abc=1"));
  appendAscii(wide, nullptr);
  // Three units and the two of "=1"; appending null added nothing.
  EXPECT_EQ(wide.length, 5);
}

// The rows cover one, two and three bytes a unit. Surrogates are not joined, so a pair gives six
// bytes, not the four of standard UTF-8.
TEST(Encodings, Utf8) {
  const struct {
    wideString text;
    std::string utf8;
  } cases[] = {
      {w("A"), "A"},
      {units({0x00E9}), "\xC3\xA9"},
      {units({0x0416}), "\xD0\x96"},
      {units({0x20AC}), "\xE2\x82\xAC"},
      {units({0xD83D, 0xDE00}), "\xED\xA0\xBD\xED\xB8\x80"},  // each half on its own
  };
  for (const auto& c : cases) EXPECT_EQ(wstringToUtf8(c.text), c.utf8);

  // Cut after the unit that takes the text past 502 bytes.
  const struct {
    // One-byte units stop at 503. Two-byte units go on at 502 and end at 504, after 252 units;
    // three-byte units go on at 501 and end at 504, after 168.
    unsigned short unit;
    size_t count, keptBytes;
  } bounded[] = {{'a', 600, 503}, {0x0416, 300, 504}, {0x20AC, 200, 504}, {'a', 10, 10}};
  for (const auto& b : bounded) {
    wideString text(b.count, b.unit);
    char out[512];
    // No zero is left in the buffer, so the end that strlen finds must have been written by the
    // call.
    std::memset(out, 'X', sizeof out);
    wideToUtf8Bounded(text.c_str(), out);
    EXPECT_EQ(std::strlen(out), b.keptBytes) << b.unit;
    // The cut falls between units, so the result is a plain prefix of the unbounded encoding.
    EXPECT_EQ(std::string(out), wstringToUtf8(text).substr(0, b.keptBytes));
  }
  char out[512] = "x";
  wideToUtf8Bounded(nullptr, out);
  EXPECT_STREQ(out, "");
}

TEST(Encodings, NarrowAndWiden) {
  const struct {
    wideString text;
    const char* narrow;
    bool clean;
  } cases[] = {
      {w("abc"), "abc", true},
      {units({'a', 0x7F, 'b'}), "a?b", false},
      {units({0x00E9}), "?", false},
      {units({0x0416, 'x'}), "?x", false},
  };
  // Both narrowing functions must give the same text, but wideToAscii also tells whether a unit
  // was replaced. 0x7F counts as replaced.
  for (const auto& c : cases) {
    char out[16];
    EXPECT_EQ(wideToAscii(c.text.c_str(), out, sizeof out), c.clean) << c.narrow;
    EXPECT_STREQ(out, c.narrow);
    EXPECT_EQ(wstringToString(c.text), c.narrow);
  }
  char small[3];
  // Cutting is not a replacement: two characters and the terminator fit in 3, and the result is
  // still true.
  EXPECT_TRUE(wideToAscii(w("abcdef").c_str(), small, sizeof small));
  EXPECT_STREQ(small, "ab");
  // Null returns false yet empties the buffer, so the old "ab" is gone.
  EXPECT_FALSE(wideToAscii(nullptr, small, sizeof small));
  EXPECT_STREQ(small, "");

  unsigned short wide[4];
  // Size 4 leaves room for three units, so "zz" is dropped. The byte 0xE9 must stay 0x00E9,
  // without sign extension.
  asciiToWide("AZ\xE9zz", wide, 4);
  EXPECT_EQ(wideString(wide), units({'A', 'Z', 0x00E9}));
  EXPECT_EQ(stringToWString("a\xFF"), units({'a', 0x00FF}));
  asciiToWide(nullptr, wide, 4);
  EXPECT_EQ(wide[0], 0);
}

// A negative size gives no block and one report; size 0 gives no block and no report.
TEST(HeapBlocks, SizesAndClearing) {
  const struct {
    int size;
    bool zero;
    bool block;
    int reports;
  } cases[] = {
      {-1, true, false, 1},
      {0, false, false, 0},
      {1, false, true, 0},
      {2, false, true, 0},
      {4096, false, true, 0},
      {81920, true, true, 0},
  };
  for (const auto& c : cases) {
    // Made before the block, so that a report from its constructor is counted.
    ReportCount reports;
    heapmem block(c.size, c.zero);
    EXPECT_EQ(block.ptr != nullptr, c.block) << c.size;
    EXPECT_EQ(block.size, c.block ? c.size : 0) << c.size;
    EXPECT_EQ(reports.count(), c.reports) << c.size;
    if (!block.ptr) continue;
    const unsigned char* bytes = static_cast<const unsigned char*>(block.ptr);
    // Without clearing, just the first two bytes are promised to be 0, or the single byte of a
    // one-byte block; the rest is not looked at.
    int cleared = c.zero ? c.size : (c.size < 2 ? 1 : 2);
    for (int i = 0; i < cleared; ++i) ASSERT_EQ(bytes[i], 0) << c.size << " byte " << i;
  }
}
