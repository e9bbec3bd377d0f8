/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1251, the lowercase table, the matching
 * built on it and the path conversion. Tables of cases feed each function, usually in its sized
 * and unsized forms. Destinations are filled with a canary value first, so a write behind the
 * expected end shows up. LogCapture objects count the messages that bad input causes, and each is
 * created just before the call it watches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "unicode.h"

typedef unsigned short u16;

namespace {

// A UTF-16 text from a char16_t literal, with its terminator.
std::vector<u16> U(const char16_t* s) {
  std::vector<u16> out;
  // The unit is stored before it is tested, so the 0 gets into the vector too and data() can be
  // passed on as a terminated text.
  do out.push_back(static_cast<u16>(*s)); while (*s++);
  return out;
}

// Reads up to the first 0 and adds one itself, which makes the result directly comparable with a
// vector from U().
std::vector<u16> unitsOf(const u16* s) {
  std::vector<u16> out;
  while (*s) out.push_back(*s++);
  out.push_back(0);
  return out;
}

// True when the whole text decodes as UTF-8.
bool validUtf8(const char* s) {
  // Reaching the 0 means that every sequence before it was decoded. A failed call leaves s where
  // it is, so the loop has to return there.
  while (*s)
    if (!getUTF8Char(&s, nullptr)) return false;
  return true;
}

// Buffers are filled with these values before a call. A place that still holds its canary
// afterwards was not written.
constexpr char kCanary = '\x5A';
constexpr u16 kCanary16 = 0x5A5A;

// UTF-8 bytes of a few texts used below.
#define ZHUK "\xD0\x96\xD1\x83\xD0\xBA"        // "Жук"
#define ZHUK_MIXED "\xD0\xB6\xD0\xA3\xD0\x9A"  // "жУК"
#define EURO "\xE2\x82\xAC"                    // U+20AC

}  // namespace

// ---- single characters -----------------------------------------------------

TEST(UnicodeChars, GetUTF8Char) {
  struct Case {
    const char* bytes;
    bool ok;
    u16 character;
    int advance;
  };
  // A hex escape takes in all hex digits that follow it. Rows such as "\xD0" "A" are therefore
  // split into two literals, or the A would become part of the escape.
  const Case cases[] = {
      {"A", true, 'A', 1},
      {"", true, 0, 1},  // the terminating 0 is a character too
      {"\xD0\x96", true, 0x0416, 2},
      {EURO, true, 0x20AC, 3},
      {"\xEF\xBF\xBF", true, 0xFFFF, 3},
      {"\xC0\x80", true, 0, 2},           // overlong forms are accepted
      {"\xED\xA0\x80", true, 0xD800, 3},  // so is a lone surrogate
      {"\xF0\x9F\x98\x80", false, 0, 0},  // four bytes: outside the BMP
      {"\xF8\x88\x80\x80\x80", false, 0, 0},
      {"\xFF", false, 0, 0},
      {"\x80", false, 0, 0},
      {"\xD0" "A", false, 0, 0},
      {"\xE2\x82" "A", false, 0, 0},
      // Truncated by the end of the text: the 0 ends the attempt.
      {"\xD0", false, 0, 0},
      {"\xE2", false, 0, 0},
      {"\xE2\x82", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const char* p = c.bytes;
    // No row expects 0x1234, so a failed call that stores something is noticed.
    u16 ch = 0x1234;
    EXPECT_EQ(getUTF8Char(&p, &ch), c.ok);
    EXPECT_EQ(p - c.bytes, c.advance);
    EXPECT_EQ(ch, c.ok ? c.character : 0x1234);
    // The first call moved p, so the second one needs it set back.
    p = c.bytes;
    EXPECT_EQ(getUTF8Char(&p, nullptr), c.ok);  // validate and skip only
    EXPECT_EQ(p - c.bytes, c.advance);
  }
  // Null is refused on both levels: a position that holds null and no position at all.
  const char* none = nullptr;
  EXPECT_FALSE(getUTF8Char(&none, nullptr));
  EXPECT_FALSE(getUTF8Char(nullptr, nullptr));
}

TEST(UnicodeChars, PutUTF8Char) {
  struct Case {
    u16 character;
    const char* bytes;
  };
  const Case cases[] = {
      {'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x0416, "\xD0\x96"},
      {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},
      {0x20AC, EURO},
      {0xD83D, "\xED\xA0\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    char out[8];
    std::memset(out, kCanary, sizeof out);
    // This form takes the buffer itself and returns the number of bytes. It adds no terminator,
    // which is why out[n] must keep the canary.
    const int n = putUTF8Char<char, u16>(out, c.character);
    EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.character;
    EXPECT_EQ(out[n], kCanary);
    char* p = out;
    // The form with a position must advance it by the same count that the other form returned.
    putUTF8Char(c.character, &p);
    EXPECT_EQ(p - out, n);
  }
}

TEST(UnicodeChars, EveryUnitRoundTrips) {
  // The counter is wider than 16 bits. A u16 would wrap from 0xFFFF to 0 and the loop would not
  // end.
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    char out[4] = {};
    const int n = putUTF8Char<char, u16>(out, static_cast<u16>(c));
    const char* p = out;
    u16 back = 0;
    // ASSERT ends the test at the first bad unit instead of reporting up to 65536 of them.
    ASSERT_TRUE(getUTF8Char(&p, &back)) << std::hex << c;
    ASSERT_EQ(back, c);
    // Reading must consume exactly the bytes that writing produced.
    ASSERT_EQ(p - out, n);
  }
}

// ---- whole texts -----------------------------------------------------------

// utf8ToWC and utf8ToUni, without a size (large buffer) and with one.
TEST(UnicodeTexts, Utf8ToUtf16) {
  const char* mixed = "a" "\xD0\x96" EURO;  // 1 + 2 + 3 bytes
  struct Case {
    const char* src;
    int units;  // destination size; 0 = the unsized forms
    std::vector<u16> expected;
    int stop;  // source offset where the conversion stopped
    bool undecodable;
  };
  // A size includes the terminator. With 3 units there is room for two characters, so the
  // conversion stops at offset 3, behind the 1 + 2 bytes of "aЖ". With 1 unit only the 0 fits and
  // nothing is consumed.
  const Case cases[] = {
      {mixed, 0, U(u"aЖ€"), 6, false},
      {mixed, 4, U(u"aЖ€"), 6, false},
      {mixed, 3, U(u"aЖ"), 3, false},
      {mixed, 2, U(u"a"), 1, false},
      {mixed, 1, U(u""), 0, false},
      {"", 0, U(u""), 0, false},
      {"a\xFF" "b", 0, U(u"a"), 1, true},
      {"a\xFF" "b", 8, U(u"a"), 1, true},
      {"ab\xD0", 0, U(u"ab"), 2, true},
      {"ab\xD0", 3, U(u"ab"), 2, false},  // the room ends before the bad byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(c.src)) << " in " << c.units);
    const bool sized = c.units > 0;
    // Sixteen units are more than any row needs, so the unsized forms have enough room too.
    std::vector<u16> dst(16, kCanary16);
    const char* stop = sized ? utf8ToWC(dst.data(), c.units, c.src) : utf8ToWC(dst.data(), c.src);
    EXPECT_EQ(stop - c.src, c.stop);
    EXPECT_EQ(unitsOf(dst.data()), c.expected);
    // This is the first unit behind the stated size.
    if (sized) { EXPECT_EQ(dst[c.units], kCanary16); }

    // Capturing starts after utf8ToWC, so the count below belongs to utf8ToUni alone.
    LogCapture log;
    std::vector<u16> uni(16, kCanary16);
    const bool whole = sized ? utf8ToUni(uni.data(), c.units, c.src) : utf8ToUni(uni.data(), c.src);
    // The result is true only if the source was used up. For "ab\xD0" in 3 units it is false
    // although nothing is logged, because the room ended first.
    EXPECT_EQ(whole, c.src[c.stop] == 0);
    EXPECT_EQ(unitsOf(uni.data()), c.expected);
    EXPECT_EQ(log.errors(), c.undecodable ? 1 : 0);
    if (sized) { EXPECT_EQ(uni[c.units], kCanary16); }
  }
}

TEST(UnicodeTexts, Utf16ToUtf8) {
  const std::vector<u16> mixed = U(u"aЖ€");
  struct Case {
    int bytes;  // destination size; -1 = the unsized form
    const char* expected;
  };
  // The full text takes 1 + 2 + 3 bytes and the 0, so 7 is the smallest size that holds it. With
  // 6, two bytes are left after Ж and the euro sign is dropped whole.
  const Case cases[] = {
      {-1, "a" "\xD0\x96" EURO},
      {7, "a" "\xD0\x96" EURO},
      {6, "a" "\xD0\x96"},  // the euro sign needs 3 bytes + the 0
      {4, "a" "\xD0\x96"},
      {3, "a"},  // never half of Ж
      {2, "a"},
      {1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    char dst[16];
    std::memset(dst, kCanary, sizeof dst);
    char* end = c.bytes < 0 ? WCToUtf8(dst, mixed.data()) : WCToUtf8(dst, c.bytes, mixed.data());
    EXPECT_STREQ(dst, c.expected);
    // The returned pointer stands on the terminator.
    EXPECT_EQ(end, dst + std::strlen(c.expected));
    // For the unsized form i starts at 16 and the loop checks nothing.
    for (int i = c.bytes < 0 ? 16 : c.bytes; i < 16; ++i) EXPECT_EQ(dst[i], kCanary) << i;
  }
  // With size 0 there is no room for a terminator, so null comes back and the byte keeps its
  // value.
  char untouched = kCanary;
  EXPECT_EQ(WCToUtf8(&untouched, 0, mixed.data()), nullptr);
  EXPECT_EQ(untouched, kCanary);
}

TEST(UnicodeTexts, UniToStrCopiesExactlyNUnits) {
  // The 0 in the middle shows that the count decides how much is copied, not the first 0.
  const u16 src[] = {'A', 0x0416, 0, 'B', 'C'};
  struct Case {
    int n;
    int bytes;  // destination size; -1 = the unsized form
    std::string expected;  // with the terminator
  };
  // The strings are built with an explicit length, since a plain literal would end at the embedded
  // 0. In the row {4, 3} the count is cut to 2, which leaves the third byte for the terminator.
  const Case cases[] = {
      {4, -1, std::string("A\x16\0B\0", 5)},  // low bytes, 0 units included
      {0, -1, std::string("\0", 1)},
      {4, 3, std::string("A\x16\0", 3)},
      {2, 8, std::string("A\x16\0", 3)},
      {4, 1, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    char dst[8];
    std::memset(dst, kCanary, sizeof dst);
    if (c.bytes < 0)
      uniToStr(dst, src, c.n);
    else
      uniToStr(dst, c.bytes, src, c.n);
    EXPECT_EQ(std::string(dst, c.expected.size()), c.expected) << c.n << " in " << c.bytes;
    // The expected text includes its 0, so this index is the first byte behind it.
    EXPECT_EQ(dst[c.expected.size()], kCanary);
  }
}

TEST(UnicodeTexts, BigToLittleEndian) {
  // These are the units with their bytes swapped: 0x1604 has to become 0x0416.
  const u16 big[] = {0x4100, 0x1604, 0xAC20, 0};
  struct Case {
    int units;  // -1 = the unsized form
    std::vector<u16> expected;
  };
  const Case cases[] = {
      {-1, U(u"AЖ€")},
      {4, U(u"AЖ€")},
      {3, U(u"AЖ")},
      {1, U(u"")},
  };
  for (const Case& c : cases) {
    std::vector<u16> dst(8, kCanary16);
    u16* end = c.units < 0 ? WCBigToLittleEndian(dst.data(), big) : WCBigToLittleEndian(dst.data(), c.units, big);
    EXPECT_EQ(unitsOf(dst.data()), c.expected) << c.units;
    // The expected vector counts the terminator, hence the 1 taken off: the returned pointer
    // stands on the 0.
    EXPECT_EQ(end, dst.data() + c.expected.size() - 1);
    EXPECT_EQ(dst[c.expected.size()], kCanary16);
  }
  // A single conversion stores its unit but does not move the position; the caller has to do that.
  u16 one = 0, *at = &one;
  putWCBE2LE(&at, big + 1);
  EXPECT_EQ(one, 0x0416);
  EXPECT_EQ(at, &one);
}

TEST(UnicodeTexts, Lengths) {
  EXPECT_EQ(unilen(U(u"aЖ€").data()), 3);
  EXPECT_EQ(unilen(U(u"").data()), 0);

  struct Case {
    std::string text;
    int length;
    int dumpLines;  // lines of the hex dump after an internal error
  };
  // The offsets checked below are 0x20 apart, so a dump line covers 32 bytes. Forty-one bytes take
  // two lines; 101 bytes are cut to 64 and take two as well.
  const Case cases[] = {
      {ZHUK, 3, 0},
      {"", 0, 0},
      {"a" EURO "b", 3, 0},
      {"\xFF", 0, 1},
      {std::string(40, 'x') + "\xD0", 0, 2},    // the dump covers the 41 bytes
      {std::string(100, 'x') + "\xFF", 0, 2},   // at most 64 bytes
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps the counts from adding up.
    LogCapture log;
    EXPECT_EQ(utf8len(c.text.c_str()), c.length) << c.text;
    EXPECT_EQ(log.errors(), c.dumpLines ? 1 : 0);
    EXPECT_EQ(log.count("00000000:"), c.dumpLines ? 1 : 0);
    EXPECT_EQ(log.count("00000020:"), c.dumpLines > 1 ? 1 : 0);
    // A line at this offset would mean that more than 64 bytes were dumped.
    EXPECT_EQ(log.count("00000040:"), 0);
  }
  LogCapture log;
  // The dump starts at the beginning of the text and not at the bad byte, so 61 for 'a' comes
  // first.
  utf8len("a\xFF");
  EXPECT_EQ(log.count("00000000:61ff"), 1);
}

// ---- Windows-1251 ----------------------------------------------------------

TEST(Cp1251, EveryByteRoundTrips) {
  // Byte 0 is left out because it ends the text.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char src[2] = {static_cast<char>(b), 0};
    u16 wide[2] = {0, kCanary16};
    // The size is given in bytes: 4 bytes hold one character and the 0. The result counts the 2
    // bytes of the character without the terminator.
    ASSERT_EQ(u8_to_u16_win(wide, sizeof wide, src), 2);
    if (b < 0x80) { EXPECT_EQ(wide[0], b); }
    if (b == 0x98) { EXPECT_EQ(wide[0], 0xFFFF); }  // unassigned
    // Apart from the frame characters and 0x98, the console shows the code page.
    if (b >= 0x86 && b != 0x98) { EXPECT_EQ(wide[0], g_acm[b]); }

    // A character missing from the code page would be logged, so an empty log shows that the way
    // back found each unit in the table.
    LogCapture log;
    char back[2] = {0, kCanary};
    u16_to_u8_win(back, sizeof back, wide);
    EXPECT_EQ(static_cast<unsigned char>(back[0]), b);
    EXPECT_EQ(log.lines().size(), 0u);
  }
}

TEST(Cp1251, CodePageLetters) {
  // 0xC0 to 0xFF map to 0x0410 to 0x044F in one run, so the rows check both of its ends and the
  // middle.
  const struct {
    unsigned char byte;
    u16 unit;
  } cases[] = {{0x80, 0x0402}, {0x88, 0x20AC}, {0xA8, 0x0401}, {0xB9, 0x2116},
               {0xC0, 0x0410}, {0xDF, 0x042F}, {0xE0, 0x0430}, {0xFF, 0x044F}};
  for (const auto& c : cases) {
    const char src[2] = {static_cast<char>(c.byte), 0};
    u16 wide[2];
    u8_to_u16_win(wide, sizeof wide, src);
    EXPECT_EQ(wide[0], c.unit) << std::hex << int(c.byte);
  }
}

TEST(Cp1251, FromUtf16) {
  // Only the end of the log line is compared. The part before it names the source file and is
  // searched for separately.
  const std::string untranslatable =
      std::string(7, ' ') + "u16_to_u8_int: -- ERROR -- Untranslatable unicode char 4e00.";
  struct Case {
    std::vector<u16> src;
    int size;
    std::string expected;
    int logLines;
  };
  // The size includes the terminator, so "abcde" in 3 bytes keeps "ab". A character the code page
  // lacks becomes '?' and the conversion goes on behind it.
  const Case cases[] = {
      {U(u"Ж€"), 8, "\xC6\x88", 0},
      {U(u"a一b"), 8, "a?b", 1},
      {U(u"abcde"), 3, "ab", 0},
      {U(u"abcde"), 1, "", 0},
      {U(u""), 8, "", 0},
  };
  for (const Case& c : cases) {
    LogCapture log;
    char dst[8];
    std::memset(dst, kCanary, sizeof dst);
    u16_to_u8_win(dst, c.size, c.src.data());
    EXPECT_EQ(std::string(dst), c.expected);
    // The expected text has no terminator here, so the first byte behind the written part is one
    // further on.
    EXPECT_EQ(dst[c.expected.size() + 1], kCanary);
    // ASSERT is needed because the first line of the log is read next.
    ASSERT_EQ(int(log.lines().size()), c.logLines);
    if (c.logLines) {
      const std::string line = log.lines()[0];
      EXPECT_NE(line.find("unicode.cpp ("), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with(untranslatable)) << line;
    }
  }
  // Size 0 leaves the buffer alone, while a null source with room gives an empty text.
  char dst[4] = {kCanary, kCanary};
  u16_to_u8_win(dst, 0, U(u"a").data());
  EXPECT_EQ(dst[0], kCanary);
  u16_to_u8_win(dst, 4, nullptr);
  EXPECT_STREQ(dst, "");
}

TEST(Cp1251, ToUtf16) {
  struct Case {
    const char* src;
    int size;  // bytes
    std::vector<u16> expected;
    int result;
  };
  // Both 6 and 7 bytes make 3 whole units, which is two characters and the 0. The result is 4, the
  // bytes of those two characters.
  const Case cases[] = {
      {"\xC6\x88\x98", 16, {0x0416, 0x20AC, 0xFFFF, 0}, 6},
      {"abcde", 6, U(u"ab"), 4},  // size / 2 - 1 characters
      {"abcde", 7, U(u"ab"), 4},
      {"abcde", 2, U(u""), 0},
      {nullptr, 8, U(u""), 0},
  };
  for (const Case& c : cases) {
    std::vector<u16> dst(8, kCanary16);
    EXPECT_EQ(u8_to_u16_win(dst.data(), c.size, c.src), c.result);
    EXPECT_EQ(unitsOf(dst.data()), c.expected);
    EXPECT_EQ(dst[c.expected.size()], kCanary16);
  }
  for (int size : {1, 0, -2}) {  // no room even for the terminator
    u16 one = kCanary16;
    EXPECT_EQ(u8_to_u16_win(&one, size, "a"), 0);
    EXPECT_EQ(one, kCanary16);
  }

  // The conversion goes through a buffer of 4096 units, one of which is the terminator.
  EXPECT_EQ(u8_to_u16(std::string(5000, 'a').c_str()).length, 4095);
  EXPECT_EQ(unitsOf(u8_to_u16("\xC6").text), U(u"Ж"));
  EXPECT_TRUE(u8_to_u16(nullptr).empty());
}

TEST(UnicodeConsole, ScreenMap) {
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(g_acm[b], b);
  // The frame characters at 0x80 to 0x85 and the '@' at 0x98 are where the console map leaves the
  // code page. The round trip test above skips these bytes when it compares with g_acm.
  const struct {
    int byte;
    u16 unit;
  } cases[] = {{0x80, 0x250C}, {0x81, 0x2500}, {0x82, 0x2510}, {0x83, 0x2502}, {0x84, 0x2514},
               {0x85, 0x2518}, {0x86, 0x2020}, {0x98, '@'},    {0xC0, 0x0410}, {0xFF, 0x044F}};
  for (const auto& c : cases) EXPECT_EQ(g_acm[c.byte], c.unit) << std::hex << c.byte;
}

// ---- console text to UTF-8 ---------------------------------------------------

TEST(UnicodeConsole, AppendConsoleTextAsUtf8) {
  const std::string zhuk2 = "\xD0\x96";  // one two-byte character
  struct Case {
    std::string before;  // up to 4096 bytes; all 4096 = no terminator
    std::string src;
    size_t length;   // of the result
    bool ellipsis;   // the result ends in "..."
  };
  auto x = [](int n) { return std::string(n, 'x'); };
  // The 4096 bytes are filled to the end with two-byte characters, so no terminator is left.
  std::string zhuks;
  while (zhuks.size() < 4096) zhuks += zhuk2;
  // A result of up to 4090 bytes stays as it is. A longer one keeps the whole characters within
  // the first 4091 bytes and gets three dots. After 4001 bytes, 45 two-byte characters end exactly
  // at 4091, giving 4094. After 4000 bytes they end at 4090 and the next one does not fit, giving
  // 4093.
  const Case cases[] = {
      {"", "\xC0\x80", 5, false},  // А and the top-left frame corner
      {x(4089), "a", 4090, false},
      {x(4090), "", 4090, false},
      {x(4001), std::string(200, '\xC0'), 4094, true},  // the last А ends at 4090
      {x(4000), std::string(200, 'a'), 4094, true},
      {x(4088), "\x80", 4094, true},  // 3 bytes end at 4090 but the limit is passed
      {x(4091), "abc", 4094, true},
      {x(4096), "abc", 4094, true},
      // A character crossing byte 4090 is left out whole.
      {x(4090), "\xC0", 4093, true},
      {x(4000), std::string(200, '\xC0'), 4093, true},
      {x(4089), "\x80", 4092, true},
      {x(4090), "\x80", 4093, true},
      {zhuks, "", 4093, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before.size() << " + " << c.src.size());
    char dst[4096];
    // The zeros terminate each text shorter than the array; 4096 bytes overwrite them all.
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, c.before.data(), c.before.size());
    SCAT_CHAR2UTF8<char, 4096, char>(dst, c.src.c_str());
    // SLEN stops at the array size, so a missing terminator would not make this read on.
    const std::string result(dst, SLEN(dst));
    EXPECT_EQ(result.size(), c.length);
    // Half a character left in front of the dots would fail here.
    EXPECT_TRUE(validUtf8(dst));
    EXPECT_EQ(result.ends_with("..."), c.ellipsis);
    if (!c.ellipsis) { EXPECT_EQ(result.substr(0, c.before.size()), c.before); }
  }

  char dst[4096] = "kept";
  // A null source leaves the text as it was and logs one error.
  LogCapture log;
  SCAT_CHAR2UTF8<char, 4096, char>(dst, nullptr);
  EXPECT_STREQ(dst, "kept");
  EXPECT_EQ(log.errors(), 1);

  char small[4096] = "";
  SCAT_CHAR2UTF8<char, 4096, char>(small, "\xC0\x80");
  EXPECT_STREQ(small, "\xD0\x90\xE2\x94\x8C");

  // UTF-16 sources: each unit as UTF-8, cut at a whole character.
  const unsigned short wide[] = {'A', 0x0401, 0x20AC, 0};
  char line[16] = "";
  SCAT_CHAR2UTF8(line, wide);
  EXPECT_STREQ(line, "A\xD0\x81\xE2\x82\xAC");
  // Twenty characters need 40 bytes. By the same rule as above, 16 - 5 = 11 bytes may stay, and
  // five whole characters fill 10 of them.
  std::vector<unsigned short> many(20, 0x0416);
  many.push_back(0);
  char cut[16] = "";
  SCAT_CHAR2UTF8(cut, many.data());
  EXPECT_STREQ(cut, "\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96...") << "10 bytes of whole characters, then the dots";
}

// ---- case table, comparison and matching ------------------------------------

TEST(CaseTable, Integrity) {
  int count = 0;
  const u16(*table)[2] = unicodeLowerTable(&count);
  // ASSERT protects the access to the last entry below.
  ASSERT_EQ(count, 714);
  EXPECT_EQ(table[0][0], 0x0041);
  EXPECT_EQ(table[0][1], 0x0061);
  EXPECT_EQ(table[count - 1][0], 0xFF3A);
  EXPECT_EQ(table[count - 1][1], 0xFF5A);
  bool dottedI = false;
  for (int i = 0; i < count; ++i) {
    // The order has to be strictly ascending because the lookup stops at the first entry greater
    // than the character it wants.
    if (i) { EXPECT_LT(table[i - 1][0], table[i][0]) << i; }
    EXPECT_NE(table[i][0], table[i][1]) << i;
    dottedI |= table[i][0] == 0x0130 && table[i][1] == 0x0069;
    // Later additions must not be there: Georgian capitals (lowercase since
    // 4.1), palochka (since 5.0), Cherokee (since 8.0).
    EXPECT_FALSE(table[i][0] >= 0x10A0 && table[i][0] <= 0x10C5) << std::hex << table[i][0];
    EXPECT_NE(table[i][0], 0x04C0);
    EXPECT_FALSE(table[i][0] >= 0x13A0 && table[i][0] <= 0x13F5) << std::hex << table[i][0];
  }
  EXPECT_TRUE(dottedI);
}

TEST(UnicodeMatch, StrNEqual) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // An undecodable sequence makes the texts unequal even if their bytes are the same.
  const Case cases[] = {
      {ZHUK, ZHUK_MIXED, true},
      {"Velkor", "vELKOR", true},
      {"\xC4\xB0", "i", true},           // U+0130 → i
      {"\xE2\x84\xAA", "k", true},       // Kelvin sign → k
      {"\xEF\xBC\xBA", "\xEF\xBD\x9A", true},  // fullwidth Z, z
      {"", "", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"a\xFF", "a\xFF", false},
      {"a\xD0", "a\xD0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mr_strnequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(UnicodeMatch, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool mismatch;  // the result: false = matches
  };
  // '?' stands for one character or none, so "a?c" fits both "abc" and "ac". In "a.b.txt" the '*'
  // runs to the first dot and is then used up; 't' meets 'b' and the match fails. An empty pattern
  // fits any text.
  const Case cases[] = {
      {"a*c", "abbbc", false},
      {"a?c", "abc", false},
      {"a?c", "ac", false},
      {"abc", "abd", true},
      {"a*", "a", false},
      {"a?", "abc", true},
      {"a?", "ab", false},
      {"", "anything", false},
      {"?", "", false},
      {"abc", "ab", true},
      {"ab", "abc", true},
      {"a?c", "abbc", true},
      {"*.TXT", "\xD1\x84.txt", false},  // case through the table, UTF-8 text
      {ZHUK_MIXED "*", ZHUK "a", false},
      {"*.txt", "a.b.txt", true},  // no backtracking
      {"a*\xE2\x82", "abc", false},  // an undecodable pattern ends it
      {"a\xD0", "a", false},
      {"a\xD0", "ab", true},
      {"ab", "a\xD0", true},  // an undecodable text is a mismatch
      {"a?", "a\xD0", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mr_match(c.pattern, c.text), c.mismatch) << c.pattern << " / " << c.text;
}

TEST(UnicodePath, ConvertToUnixFilename) {
  struct Case {
    std::string path;
    std::string expected;
    bool ok;
    int errors;
  };
  // 1023 bytes are the longest path that fits the function's copy along with its 0. A colon is
  // refused silently, while bad UTF-8 and an overlong path each log an error.
  const Case cases[] = {
      {"dir\\\\sub\\file\\", "dir/sub/file", true, 0},
      {"/a//b///c/", "/a/b/c", true, 0},
      {"\\/\\", "", true, 0},
      {"", "", true, 0},
      {"\xD0\xBF\\\xD1\x84", "\xD0\xBF/\xD1\x84", true, 0},
      {"C:\\dir", "", false, 0},
      {"dir/a:b", "", false, 0},
      {"dir\\\xFF", "", false, 1},
      {std::string(1023, 'a'), std::string(1023, 'a'), true, 0},
      {std::string(1024, 'a'), "", false, 1},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The conversion works in place, so it needs a writable and terminated copy.
    std::vector<char> path(c.path.begin(), c.path.end());
    path.push_back(0);
    EXPECT_EQ(convert_to_unix_filename(path.data()), c.ok) << c.path;
    // A refused path is left empty, not half converted.
    EXPECT_EQ(std::string(path.data()), c.expected);
    EXPECT_EQ(log.errors(), c.errors);
  }
}
