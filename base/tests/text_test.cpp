/*
 * Checks the bounded copy, append and length helpers, the case-insensitive comparisons and the
 * blank trimming on 8-bit and 16-bit text. Most tests walk a table of cases, and w() widens the
 * literals so that one row serves both character widths. The remaining checks pin down the edges:
 * null arguments, a size of 0, arrays without a terminator and the bytes behind a stated size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "misc.h"
#include "wide_text.h"

TEST(BoundedText, CopyCutsAndTerminates) {
  char a[16];
  std::memset(a, 'x', sizeof a);
  // Twenty letters go into 16 bytes, so 15 are kept and the last byte holds the 0.
  SCOPY(a, "abcdefghijklmnopqrst");
  EXPECT_STREQ(a, "abcdefghijklmno");
  SCOPY(a, static_cast<const char*>(nullptr));
  EXPECT_STREQ(a, "");
  char one[1] = {'q'};
  SCOPY(one, "abc");
  EXPECT_EQ(one[0], 0);

  // Run-time size: never writes past n.
  char buf[8];
  // The '#' filling shows how far a write goes. With size 4 the copy may use buf[0] to buf[3], so
  // buf[4] must still be '#'.
  std::memset(buf, '#', sizeof buf);
  SCOPY(buf, 4, "abcdef");
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#');
  SCOPY(static_cast<char*>(nullptr), 4, "abc");  // nothing happens
  // With size 0 not even a terminator may be written, so the "abc" from before stays.
  SCOPY(buf, 0, "abc");
  EXPECT_STREQ(buf, "abc");
}

TEST(BoundedText, MixedWidthConversion) {
  // 8-bit into UTF-16 widens as a signed byte; UTF-16 into 8 bits keeps the low byte.
  u16 wide[8];
  SCOPY(wide, "\x41\x80\xff");
  EXPECT_EQ(wide[0], 0x41);
  EXPECT_EQ(wide[1], 0xFF80);
  EXPECT_EQ(wide[2], 0xFFFF);
  EXPECT_EQ(wide[3], 0);

  // 0x12FF keeps 0xFF. The casts below are needed because a plain char may be signed and would
  // then compare as -1.
  const u16 src[] = {0x0416, 0x0041, 0x12FF, 0};
  char narrow[8];
  SCOPY(narrow, src);
  EXPECT_EQ(static_cast<unsigned char>(narrow[0]), 0x16);
  EXPECT_EQ(narrow[1], 'A');
  EXPECT_EQ(static_cast<unsigned char>(narrow[2]), 0xFF);
  EXPECT_EQ(narrow[3], 0);

  unsigned char bytes[4];
  SCOPY(bytes, "abcdef");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "abc");

  u16 wcat[6];
  SCOPY(wcat, src + 1);  // "A\x12FF"
  SCAT(wcat, "\xe0z");
  // The size of this array includes its last 0, so the comparison checks the terminator as well.
  const u16 expected[] = {0x41, 0x12FF, 0xFFE0, 'z', 0};
  EXPECT_EQ(std::memcmp(wcat, expected, sizeof expected), 0);
}

TEST(BoundedText, AppendAndLength) {
  struct Case {
    const char* start;
    const char* add;
    const char* result;
  };
  // Four bytes hold three characters: "x" has room for "ab" only, and "xyz" for nothing.
  const Case cases[] = {
      {"x", "abc", "xab"}, {"xyz", "abc", "xyz"}, {"", "ab", "ab"}, {"", "", ""}, {"x", "", "x"},
  };
  for (const Case& c : cases) {
    char a[4];
    SCOPY(a, c.start);
    SCAT(a, c.add);
    EXPECT_STREQ(a, c.result) << c.start << "+" << c.add;
  }
  char full[4] = {'a', 'b', 'c', 'd'};  // no 0: cut to N-1
  // Without a 0 the length ends at the array size.
  EXPECT_EQ(SLEN(full), 4);
  SCAT(full, "z");
  EXPECT_STREQ(full, "abc");
  SCAT(full, static_cast<const char*>(nullptr));
  EXPECT_STREQ(full, "abc");

  char c3[4] = "ab";
  SCATC(c3, 'c');
  EXPECT_STREQ(c3, "abc");
  SCATC(c3, 'd');  // already N-1 characters
  EXPECT_STREQ(c3, "abc");
  // Unlike SCAT above, SCATC leaves an array without a 0 as it is.
  char nozero[3] = {'a', 'b', 'c'};
  SCATC(nozero, 'd');
  EXPECT_EQ(std::memcmp(nozero, "abc", 3), 0);

  EXPECT_EQ(SLEN(static_cast<const char*>(nullptr), 10), 0);
  const u16 ws[5] = {'a', 'b', 0, 'c', 0};
  EXPECT_EQ(SLEN(ws), 2);
}

TEST(CaseInsensitive, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // '[' and '{', like '@' and '`', differ by 0x20 just as the two cases of a letter do. They must
  // stay different, so folding has to be limited to letters.
  const Case cases[] = {
      {"Velkor", "vELKOR", true}, {"abc", "abcd", false}, {"", "", true},
      {"a[", "A{", false},        {"@", "`", false},      {"\xe0", "\xc0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strCASEcmp(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(strCASEcmp(w(c.a).c_str(), c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(strCASEcmp(c.a, w(c.b).c_str()), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(strCASEcmp(w(c.a).c_str(), w(c.b).c_str()), c.equal) << c.a << " / " << c.b;
  }
  // A null text does not equal even an empty one.
  EXPECT_FALSE(strCASEcmp(static_cast<const char*>(nullptr), ""));
  EXPECT_FALSE(strCASEcmp("", static_cast<const char*>(nullptr)));
  // An 8-bit byte 0xE0 never equals the UTF-16 character U+00E0.
  const u16 e0[] = {0xE0, 0};
  EXPECT_FALSE(strCASEcmp("\xe0", e0));
  EXPECT_FALSE(strCASEcmp(e0, "\xe0"));
  const unsigned char ua[] = {0xE0, 'a', 0}, ub[] = {0xE0, 'A', 0};
  EXPECT_TRUE(strCASEcmp(ua, ub));
  EXPECT_EQ(upper('q'), 'Q');
  EXPECT_EQ(upper(static_cast<u16>(0x0430)), 0x0430);
  EXPECT_EQ(upper(static_cast<unsigned char>(0xE0)), 0xE0);
}

TEST(CaseInsensitive, PrefixAndSuffix) {
  struct Case {
    const char* text;
    const char* affix;
    bool begins;
    bool ends;
  };
  // An empty affix fits both ends of a text, while an affix longer than the text fits neither.
  const Case cases[] = {
      {"report.TXT", ".txt", false, true}, {"Connection 1", "CONNECTION", true, false},
      {"x", "", true, true},               {"", "a", false, false},
      {"ab", "abc", false, false},         {"abc", "abc", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beginCASEcmp(c.text, c.affix), c.begins) << c.text << " / " << c.affix;
    EXPECT_EQ(beginCASEcmp(w(c.text).c_str(), c.affix), c.begins) << c.text;
    EXPECT_EQ(beginCASEcmp(c.text, w(c.affix).c_str()), c.begins) << c.text;
    EXPECT_EQ(endCASEcmp(w(c.text).c_str(), c.affix), c.ends) << c.text << " / " << c.affix;
    EXPECT_EQ(endCASEcmp(c.text, c.affix), c.ends) << c.text << " / " << c.affix;
  }
  EXPECT_FALSE(beginCASEcmp(static_cast<const char*>(nullptr), ""));
  EXPECT_FALSE(endCASEcmp(static_cast<const u16*>(nullptr), ""));

  // The pointer moves behind the prefix on a match and stays put on a mismatch.
  const char* text = "Template office";
  EXPECT_TRUE(beginCASEcmp_shiftInput(text, "TEMPLATE "));
  EXPECT_STREQ(text, "office");
  EXPECT_FALSE(beginCASEcmp_shiftInput(text, "x"));
  EXPECT_STREQ(text, "office");
  EXPECT_TRUE(beginCASEcmp_shiftInput(text, ""));
  EXPECT_STREQ(text, "office");
  // The string has a name because wp points into it and is used after this statement.
  const std::basic_string<u16> wt = w("next screen");
  const u16* wp = wt.c_str();
  EXPECT_TRUE(beginCASEcmp_shiftInput(wp, "NEXT"));
  EXPECT_EQ(wp, wt.c_str() + 4);
}

TEST(Blanks, TrimAndFirstSpace) {
  struct Case {
    const char* in;
    const char* trimmed;
    int firstBlank;
  };
  // Without a blank, firstBlank is the length of the text, as in "abc" with 3.
  const Case cases[] = {
      {"  a b \t ", "a b", 0}, {"abc", "abc", 3}, {" \t ", "", 0}, {"", "", 0}, {"x\ty", "x\ty", 1},
  };
  for (const Case& c : cases) {
    std::basic_string<u16> buf = w(c.in);
    // This is measured before strTrim gets the same writable buffer.
    EXPECT_EQ(firstSpace(buf.data()) - buf.data(), c.firstBlank) << c.in;
    u16* t = strTrim(buf.data());
    EXPECT_EQ(std::basic_string<u16>(t), w(c.trimmed)) << c.in;
    EXPECT_GE(t, buf.data());
  }
  EXPECT_EQ(strTrim(static_cast<u16*>(nullptr)), nullptr);
}
