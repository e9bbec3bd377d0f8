/*
 * Runs the text parsers over tables of accepted and refused inputs: numbers, dotted addresses,
 * versions, hexadecimal digits and MAC addresses, and last the host name built from a MAC. Several
 * inputs go through both the char and the UTF-16 form, with w() making the wide copy, since both
 * must agree. A recurring rule is the optional end pointer: with it a parser may stop before
 * further text and say where, without it the whole text must match.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "misc.h"
#include "wide_text.h"

// Blanks are accepted before the number, after its sign and behind it. The largest magnitude is
// 1000000009 for either sign, and 1000000010 already fails.
TEST(Parsers, DecimalReader) {
  struct Case {
    const char* text;
    // Without an end pointer, text after the number is a failure. With one the result is S2N_MORE
    // and the number is stored.
    s2n_type withoutEnd;
    s2n_type withEnd;
    int value;
    // Blanks behind the number are skipped first: "12 ab" ends at 3, on the 'a', and " -12 " at 5,
    // on the terminator.
    int endOffset;  // with end: where it points
  };
  const Case cases[] = {
      {" -12 ", S2N_WHOLE, S2N_WHOLE, -12, 5},
      {"+ 7", S2N_WHOLE, S2N_WHOLE, 7, 3},
      {"\t42\t", S2N_WHOLE, S2N_WHOLE, 42, 4},
      {"12ab", S2N_FAIL, S2N_MORE, 12, 2},
      {"12 ab", S2N_FAIL, S2N_MORE, 12, 3},
      {"1000000009", S2N_WHOLE, S2N_WHOLE, 1000000009, 10},
      {"999999999", S2N_WHOLE, S2N_WHOLE, 999999999, 9},
      {"-1000000009", S2N_WHOLE, S2N_WHOLE, -1000000009, 11},
      {"0007", S2N_WHOLE, S2N_WHOLE, 7, 4},
      {"1000000010", S2N_FAIL, S2N_FAIL, 0, 0},
      {"12345678901", S2N_FAIL, S2N_FAIL, 0, 0},
      {"", S2N_FAIL, S2N_FAIL, 0, 0},
      {"  ", S2N_FAIL, S2N_FAIL, 0, 0},
      {"-", S2N_FAIL, S2N_FAIL, 0, 0},
      {"+-1", S2N_FAIL, S2N_FAIL, 0, 0},
      {"x1", S2N_FAIL, S2N_FAIL, 0, 0},
  };
  for (const Case& c : cases) {
    // A value that no row contains, so a store on failure is noticed.
    int v = -777;
    EXPECT_EQ(_s2n_R(c.text, v), c.withoutEnd) << c.text;
    if (c.withoutEnd == S2N_WHOLE) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(v, -777) << c.text << " stores nothing";
    }
    const char* end = nullptr;
    v = -777;
    EXPECT_EQ(_s2n_R(c.text, v, &end), c.withEnd) << c.text;
    if (c.withEnd != S2N_FAIL) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(end - c.text, c.endOffset) << c.text;
    }
    // The UTF-16 form reads the same.
    std::basic_string<u16> wide = w(c.text);
    int wv = -777;
    EXPECT_EQ(_s2n_R(wide.c_str(), wv), c.withoutEnd) << c.text;
  }
  int v = 0;
  EXPECT_EQ(_s2n_R(static_cast<const char*>(nullptr), v), S2N_FAIL);
}

// The digits are collected in 32 bits, so of a longer number the last eight remain: "123456789abc"
// gives 0x56789ABC. A minus sign negates the result: -0x10 is 0xFFFFFFF0.
TEST(Parsers, HexadecimalReader) {
  struct Case {
    const char* text;
    s2n_type result;
    unsigned value;
    int endOffset;
  };
  const Case cases[] = {
      {"ff", S2N_WHOLE, 0xFF, 2},          {" 0A 1b", S2N_MORE, 0x0A, 4},
      {"-10", S2N_WHOLE, 0xFFFFFFF0u, 3},  {"DeadBeef", S2N_WHOLE, 0xDEADBEEF, 8},
      {"123456789abc", S2N_WHOLE, 0x56789ABCu, 12},  // wraps, never overflows
      {"g1", S2N_FAIL, 0, 0},              {"", S2N_FAIL, 0, 0},
  };
  for (const Case& c : cases) {
    std::basic_string<u16> text = w(c.text);
    const u16* end = nullptr;
    int v = 0;
    // The extra parentheses keep the macro from taking the commas between the template arguments
    // for its own.
    EXPECT_EQ((_s2n_R<u16, int, _s2n_read_hex>(text.c_str(), v, &end)), c.result) << c.text;
    if (c.result != S2N_FAIL) {
      EXPECT_EQ(static_cast<unsigned>(v), c.value) << c.text;
      EXPECT_EQ(end - text.c_str(), c.endOffset) << c.text;
    }
  }
  // Blank-separated bytes, read again from the end position after each 1.
  std::basic_string<u16> bytes = w("01 a0 FF");
  const u16* p = bytes.c_str();
  std::string got;
  // S2N_MORE leaves end on the first digit of the next byte, so parsing can go on from there, and
  // S2N_WHOLE marks the last one.
  for (;;) {
    int v = 0;
    const u16* end = nullptr;
    s2n_type r = _s2n_R<u16, int, _s2n_read_hex>(p, v, &end);
    // Leaves the test on a failure, before p could be set from an end that was not stored.
    ASSERT_NE(r, S2N_FAIL);
    got += std::to_string(v) + ",";
    if (r == S2N_WHOLE) break;
    p = end;
  }
  EXPECT_EQ(got, "1,160,255,");
}

// Each part is a decimal number from 0 to 255 with optional blanks around it. Leading zeros do not
// mean octal, so "010" is 10, and "-0" passes because its value is 0.
TEST(Parsers, DottedAddress) {
  struct Case {
    const char* text;
    bool ok;
    unsigned char bytes[4];
  };
  const Case cases[] = {
      {"10.0.0.1", true, {10, 0, 0, 1}},
      {" 10 . 0 . 0 . 1 ", true, {10, 0, 0, 1}},
      {"-0.0.0.1", true, {0, 0, 0, 1}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"192.168.001.010", true, {192, 168, 1, 10}},
      {"10.0.0.256", false, {}},
      {"10.0.0", false, {}},
      {"10.0.0.x", false, {}},
      {"10.0.0.1 x", false, {}},
      {"10.0.0.1.", false, {}},
      {"10..0.1", false, {}},
      {"-1.0.0.1", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    unsigned address = 0xCCCCCCCC;
    EXPECT_EQ(ip(c.text, &address), c.ok) << c.text;
    if (c.ok) {
      // Compares the bytes as they lie in memory, first part first, which is network order on any
      // machine.
      EXPECT_EQ(std::memcmp(&address, c.bytes, 4), 0) << c.text;
    }
    std::basic_string<u16> wide = w(c.text);
    // A null destination is allowed: the text is then only checked.
    EXPECT_EQ(ip(wide.c_str(), static_cast<unsigned*>(nullptr)), c.ok) << c.text;
  }
  const char* text = "10.0.0.1 x";
  const char* end = nullptr;
  unsigned address = 0;
  // The text refused in the table above is accepted here, because the caller asks for the end. The
  // blank is skipped, so end points to the 'x'.
  EXPECT_TRUE(ip(text, &address, &end));
  EXPECT_EQ(*end, 'x');
  const char* whole = "1.2.3.4";
  EXPECT_TRUE(ip(whole, &address, &end));
  EXPECT_EQ(end, whole + 7);
  EXPECT_FALSE(ip(static_cast<const char*>(nullptr), &address));
}

// The result is the number of characters used, or -1. The first two parts have one digit and the
// last has one or two, so "5.0.123" gives 12 with 6 characters used, and "50.1.2" fails.
TEST(Parsers, Version) {
  struct Case {
    const char* text;
    int result;
    int parts[3];
  };
  const Case cases[] = {
      {"5.0.7", 5, {5, 0, 7}},  {"5.0.12", 6, {5, 0, 12}}, {"5.0.7x", 5, {5, 0, 7}},
      {"5.0.123", 6, {5, 0, 12}}, {"5.0", -1, {}},          {"50.1.2", -1, {}},
      {"5-0-7", -1, {}},        {"", -1, {}},
  };
  for (const Case& c : cases) {
    // The same reader is run with both element types, bytes and ints.
    unsigned char bytes[3] = {};
    EXPECT_EQ(readVersion(c.text, bytes), c.result) << c.text;
    int ints[3] = {};
    EXPECT_EQ(readVersion(c.text, ints), c.result) << c.text;
    if (c.result > 0)
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bytes[i], c.parts[i]) << c.text;
        EXPECT_EQ(ints[i], c.parts[i]) << c.text;
      }
  }
}

TEST(Parsers, HexDigitsAndMac) {
  unsigned char byte = 0;
  EXPECT_TRUE(hexadigits("aF", &byte));
  EXPECT_EQ(byte, 0xAF);
  // Both digits are required, so a text that ends after one is refused.
  EXPECT_FALSE(hexadigits("a", &byte));
  EXPECT_FALSE(hexadigits("g0", &byte));

  struct Case {
    const char* text;
    char sep;
    // Strict means that the text must end after the sixth pair. Otherwise a newline may follow, as
    // in a line read from a file, but further digits may not.
    bool strict;
    bool ok;
  };
  const Case cases[] = {
      {"00:11:22:aa:BB:cc", ':', true, true},   {"00.11.22.AA.BB.CC", '.', true, true},
      {"00:11:22:aa:BB:cc", '.', false, false}, {"00:11:22:aa:BB:cc\n", ':', true, false},
      {"00:11:22:aa:BB:cc\n", ':', false, true}, {"00:11:22:aa:BB:ccdd", ':', false, false},
      {"00:11:22:aa:BB:c", ':', false, false},  {"00:11:22:aa:BB:cg", ':', false, false},
      {"0011:22:aa:BB:cc:", ':', false, false}, {"", ':', false, false},
  };
  for (const Case& c : cases) {
    MAC mac{};
    EXPECT_EQ(mac.load(c.text, c.sep, c.strict), c.ok) << c.text;
    if (c.ok) {
      const unsigned char expected[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
      EXPECT_EQ(std::memcmp(mac.b, expected, 6), 0) << c.text;
    }
  }
  MAC mac{};
  EXPECT_FALSE(mac.load(static_cast<const char*>(nullptr), ':', false));
  EXPECT_TRUE(mac.load(w("00-11-22-AA-BB-CC").c_str(), '-'));
  EXPECT_FALSE(mac.load(w("00-11-22-AA-BB-CC-").c_str(), '-'));  // UTF-16 is always exact
  EXPECT_FALSE(mac.load(static_cast<const u16*>(nullptr), '-'));
}

TEST(Parsers, DefaultHostname) {
  const unsigned char mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  char name[32] = "keep";
  defaultHostname(name, mac);
  // The prefix and twelve uppercase digits, without separators.
  EXPECT_STREQ(name, "vkt001122AABBCC");
  LogCapture log;
  char other[32] = "keep";
  // Without an address the name keeps its old content and one error is logged.
  defaultHostname(other, nullptr);
  EXPECT_STREQ(other, "keep");
  EXPECT_EQ(log.errors(), 1);
}
