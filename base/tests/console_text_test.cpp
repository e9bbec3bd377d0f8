// Console code that needs no terminal: key matchers, colour codes, the
// centring formatter, console text literals, the scan-code tables and the
// built-in font's map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "log_capture.h"
#include "menu.h"
#include "scancodes.h"
#include "unicode.h"

namespace {

// ---- key matchers -------------------------------------------------------------------

using Matcher = bool (*)(const char*);
// The label has to equal the key text in the cases below, because matches are collected and
// compared by name and not by function.
struct NamedMatcher {
  const char* name;
  Matcher match;
};
// Every case is run against this whole table, so a matcher left out of it would go unchecked for
// answering to another key's bytes.
const NamedMatcher kMatchers[] = {
    {"Up", keyUpArrow},   {"Down", keyDownArrow}, {"Right", keyRightArrow}, {"Left", keyLeftArrow},
    {"Home", keyHome},    {"Ins", keyIns},        {"Delete", keyDelete},    {"End", keyEnd},
    {"PgUp", keyPgUp},    {"PgDown", keyPgDown},  {"F1", keyF1},            {"F2", keyF2},
    {"F3", keyF3},        {"F4", keyF4},          {"F5", keyF5},            {"F6", keyF6},
    {"F7", keyF7},        {"F8", keyF8},          {"F9", keyF9},            {"F10", keyF10},
    {"Esc", keyEsc},      {"Enter", keyEnter},    {"Tab", keyTab},          {"BackSpace", keyBackSpace},
};

// For each buffer, all matchers are asked and the names of those that say yes are collected.
// Comparing the whole list catches both a missed key and a second matcher that answers as well.
TEST(ConsoleKeys, EachLinuxConsoleSequenceMatchesExactlyItsOwnMatcher) {
  // Buffers as a reader leaves them: zero-filled, then the bytes of one read.
  const struct {
    std::string bytes;
    const char* key;  // null: no matcher
  } cases[] = {
      {"\033[A", "Up"},         {"\033[B", "Down"},      {"\033[C", "Right"},     {"\033[D", "Left"},
      {"\033[1~", "Home"},      {"\033[2~", "Ins"},      {"\033[3~", "Delete"},   {"\033[4~", "End"},
      {"\033[5~", "PgUp"},      {"\033[6~", "PgDown"},   {"\033[[A", "F1"},       {"\033[[B", "F2"},
      {"\033[[C", "F3"},        {"\033[[D", "F4"},       {"\033[[E", "F5"},       {"\033[17~", "F6"},
      {"\033[18~", "F7"},       {"\033[19~", "F8"},      {"\033[20~", "F9"},      {"\033[21~", "F10"},
      {"\033", "Esc"},          {"\r", "Enter"},         {"\t", "Tab"},           {"\x7f", "BackSpace"},
      {"\xE2\x8C\x82", "BackSpace"},
      // Not keys of these matchers: xterm's F1, a newline, a plain letter,
      // two Escs in one read, an unfinished sequence.
      {"\033OP", nullptr},      {"\n", nullptr},         {"a", nullptr},          {"\033\033", nullptr},
      {"\033[", nullptr},       {"\033[2", nullptr},     {"\xE2\x8C", nullptr},
  };
  for (const auto& c : cases) {
    // The zero fill ends every sequence, and the lone Esc depends on it. For the two-byte case E2
    // 8C it also puts a 0 where BackSpace's third byte, 82, would be.
    char buffer[100] = {};
    std::memcpy(buffer, c.bytes.data(), c.bytes.size());
    std::vector<std::string> matched;
    for (const auto& m : kMatchers)
      if (m.match(buffer)) matched.push_back(m.name);
    // A null key becomes an empty list, so a single match on such bytes fails the case.
    const std::vector<std::string> expected = c.key ? std::vector<std::string>{c.key} : std::vector<std::string>{};
    EXPECT_EQ(matched, expected) << "bytes of length " << c.bytes.size() << " starting " << int(c.bytes[0]);
  }
  // A matcher looks at the start only: the rest of a burst does not matter,
  // except for the lone Esc, which needs the 0 after it.
  EXPECT_TRUE(keyUpArrow("\033[Axyz"));
  EXPECT_FALSE(keyEsc("\033x"));
  // A null pointer must give false, not be read.
  EXPECT_FALSE(keyEnter(nullptr));
}

TEST(ConsoleKeys, SimpleCharsAreThePrintablesWithoutTheBlank) {
  int simple = 0;
  // The counter is an int because a char could not reach 256 and end the loop. Where char is
  // signed, bytes from 0x80 up arrive as negative values, so the matchers are also tried with
  // those.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(keySimpleChar(c), b >= 0x21 && b <= 0x7E) << b;
    EXPECT_EQ(keySpace(c), b == 0x20) << b;
    simple += keySimpleChar(c);
  }
  // 0x21 to 0x7E inclusive is 0x7E - 0x21 + 1 = 94 characters; the blank, 0x20, falls just
  // outside.
  EXPECT_EQ(simple, 94);
}

// ---- colour codes --------------------------------------------------------------------------

TEST(ConsoleColors, VisibleLengthAndStripping) {
  // The _con suffix applies to the whole run of joined literals, colour codes included. The
  // Russian text is then one byte a letter, so "не указано" counts 2 + 1 + 7 = 10.
  const struct {
    std::string text;
    int visible;
    std::string stripped;
  } cases[] = {
      {COLOR_RED "не указано"_con COLOR_END, 10, "не указано"_con},
      {"plain", 5, "plain"},
      {"", 0, ""},
      {"a" COLOR_WHITE "value" COLOR_END " b", 8, "avalue b"},
      // Every start of the nine, each once.
      {COLOR_GREEN "1" COLOR_YELLOW "2" COLOR_BLUE "3" COLOR_MAGENTA "4" COLOR_CYAN "5" COLOR_GREY "6" COLOR_BLACK
       "7" COLOR_RED "8" COLOR_WHITE "9" COLOR_END,
       9, "123456789"},
      // Each sequence is counted once, however often it occurs.
      {COLOR_RED "a" COLOR_END COLOR_RED "b" COLOR_END, 2 + 12 + 4, "ab"},
      // Not a colour code of the set: left alone.
      {"\033[40m\033[1;39mx", 13, "\033[40m\033[1;39mx"},
  };
  for (const auto& c : cases) {
    // In the repeated case the text has 2 letters, two starts of 12 bytes and two ends of 4, 34
    // bytes in all. One start and one end are taken off, which leaves 18, while stripColors
    // removes both copies.
    EXPECT_EQ(ncStrlen(c.text.c_str()), c.visible) << c.stripped;
    // stripColors edits its argument in place, so it gets a writable copy. A new case must fit in
    // 256 bytes with its terminator, since strcpy does not check.
    char buffer[256];
    std::strcpy(buffer, c.text.c_str());
    stripColors(buffer);
    EXPECT_EQ(std::string(buffer), c.stripped);
  }
  // Both functions accept null: the length is 0, and the stripping call only has to return.
  EXPECT_EQ(ncStrlen(nullptr), 0);
  stripColors(nullptr);
}

// ---- centring ----------------------------------------------------------------------------------

TEST(ConsoleText, SprintfCenter) {
  // Only the length of tmpl counts, as the width of the field. The left padding is half the free
  // space rounded down: "abc" in 10 gets (10 - 3) / 2 = 3 blanks, and nothing is added on the
  // right. Text that fills the field exactly is kept; one character more turns the whole field
  // into X.
  const struct {
    const char* tmpl;
    std::string text;
    std::string expected;
  } cases[] = {
      {"0123456789", "abc", "   abc"},
      {"0123456789", "abcdefghijk", "XXXXXXXXXX"},
      {"0123456789", "abcdefghij", "abcdefghij"},
      {"0123456789", "", "     "},
      {"", "", ""},
      {"", "a", ""},
      {"0123", "ab", " ab"},
  };
  for (const auto& c : cases) {
    char dst[64];
    // The buffer starts without a zero byte, so the terminator that ends the compared string has
    // to come from sprintfCenter, even when the result is empty.
    std::memset(dst, '#', sizeof dst);
    sprintfCenter(dst, c.tmpl, "%s", c.text.c_str());
    EXPECT_EQ(std::string(dst), c.expected) << c.tmpl << " / " << c.text;
  }
  char dst[16];
  // The formatted text "42%" is what gets measured: (8 - 3) / 2 = 2 blanks.
  sprintfCenter(dst, "12345678", "%d%%", 42);
  EXPECT_EQ(std::string(dst), "  42%");
}

// ---- the menu table ---------------------------------------------------------------------------

TEST(ConsoleMenu, HoldsThirtyTwoItemsOfSeventyNineCharacters) {
  LogCapture log;
  // The menu table outlives a single test, so it is emptied before the count starts and again at
  // the end.
  menu2Clear();
  EXPECT_EQ(menu2ItemsCount(), 0);
  // menu2Add returns the new number of items, hence i on the i-th call. The text of 100 characters
  // shows that an over-long item is still accepted, without a log line.
  for (int i = 1; i <= MENU2_ITEMS; ++i) EXPECT_EQ(menu2Add(i, std::string(100, 'x').c_str()), i);
  EXPECT_TRUE(log.lines().empty());
  // On a full table the item is refused: the returned count stays at MENU2_ITEMS and one error
  // line is logged.
  EXPECT_EQ(menu2Add(33, "one too many"), MENU2_ITEMS);
  EXPECT_EQ(menu2ItemsCount(), MENU2_ITEMS);
  ASSERT_EQ(log.lines().size(), 1u);
  // The expected line includes the number 148 and the padding of the log prefix, so it has to
  // follow if the logged position changes.
  EXPECT_NE(log.lines()[0].find("menu (  148),             menu2Add: -- ERROR -- " VK_INTERNAL_ERROR_TEXT),
            std::string::npos)
      << log.lines()[0];
  menu2Clear();
  EXPECT_EQ(menu2ItemsCount(), 0);
}

// ---- console text literals ----------------------------------------------------------------------

TEST(ConsoleText, LiteralsAreWindows1251WithTheFrameBytes) {
  EXPECT_STREQ("Пожалуйста, ждите..."_con,
               "\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0, \xE6\xE4\xE8\xF2\xE5...");
  EXPECT_STREQ("ЁёАЯая№«»–— "_con, "\xA8\xB8\xC0\xDF\xE0\xFF\xB9\xAB\xBB\x96\x97 ");
  // The six frame characters take bytes 0x80 to 0x85, in the order of this literal, in place of
  // the characters Windows-1251 has there.
  EXPECT_STREQ("┌─┐│└┘"_con, "\x80\x81\x82\x83\x84\x85");
  EXPECT_STREQ(""_con, "");

  // The same as the library's run-time conversion for every Cyrillic letter.
  const char* text = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяЁё"_con;
  // 33 capitals and 33 small letters need 66 units and a terminator, so 128 leaves room.
  unsigned short wide[128];
  // This copy of the letters has no _con suffix. It goes from UTF-8 to 16-bit units and then to
  // Windows-1251 at run time, independently of the literal operator.
  ASSERT_TRUE(utf8ToUni(wide, "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяЁё"));
  char converted[128];
  u16_to_u8_win(converted, sizeof converted, wide);
  EXPECT_STREQ(text, converted);
  // And the console shows each byte as the character it came from.
  for (int i = 0; text[i]; ++i) EXPECT_EQ(g_acm[static_cast<unsigned char>(text[i])], wide[i]);
}

// ---- scan codes ------------------------------------------------------------------------------------

TEST(ScanCodes, TablesHoldEachScanOnceAndOneDuplicateId) {
  std::set<int> singleScans, e0Scans;
  // insert() reports false in its second member when the value was already there, which is how a
  // repeated scan code shows up.
  for (const keyInfo& k : g_singleKeys) {
    EXPECT_TRUE(singleScans.insert(k.scan).second) << std::hex << int(k.scan);
    EXPECT_NE(k.scan, 0);
  }
  std::vector<int> scanZero;
  for (const keyInfo& k : g_e0Keys) {
    // Several records in this table have scan 0, so they are kept out of the uniqueness check and
    // their ids are compared as a list, in table order.
    if (k.scan == 0)
      scanZero.push_back(k.id);
    else
      EXPECT_TRUE(e0Scans.insert(k.scan).second) << std::hex << int(k.scan);
    EXPECT_EQ(k.extended, 1);
  }
  EXPECT_EQ(scanZero, (std::vector<int>{0x24, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96}));

  std::multiset<int> ids;
  for (const keyInfo& k : g_singleKeys) ids.insert(k.id);
  for (const keyInfo& k : g_e0Keys) ids.insert(k.id);
  ids.insert(g_printScreenKey.id);
  ids.insert(g_pauseKey.id);
  // 150 records with one id used twice make 149 different ids. The range 0x02 to 0x96 checked
  // below also holds exactly 149 values, so together these checks leave no gap in the ids.
  EXPECT_EQ(ids.size(), 150u);
  for (int id : ids) EXPECT_EQ(ids.count(id), id == 0x29 ? 2u : 1u) << std::hex << id;
  EXPECT_EQ(*ids.begin(), 0x02);
  EXPECT_EQ(*ids.rbegin(), 0x96);

  // The eight modifier keys, and nothing else, carry a flag.
  const struct {
    int id;
    bool* flag;
  } modifiers[] = {{0x69, &g_input_lshift}, {0x74, &g_input_rshift}, {0x7A, &g_input_lctrl},
                   {0x81, &g_input_rctrl},  {0x7C, &g_input_lalt},   {0x7E, &g_input_ralt},
                   {0x7B, &g_input_lwin},   {0x80, &g_input_rwin}};
  // The count and the lookups need each other: the count alone would accept a flag on the wrong
  // key, and the lookups alone would miss a ninth flag.
  int flagged = 0;
  for (const keyInfo& k : g_singleKeys) flagged += k.state != nullptr;
  for (const keyInfo& k : g_e0Keys) flagged += k.state != nullptr;
  EXPECT_EQ(flagged, 8);
  for (const auto& m : modifiers) EXPECT_EQ(input_findKey(m.id).state, m.flag) << std::hex << m.id;

  // Id 0 lies below the smallest id in use, 0x02, so the "no key" record cannot be confused with a
  // real one.
  EXPECT_EQ(g_nokey.id, 0);
  EXPECT_EQ(g_nokey.extended, 1);
  EXPECT_EQ(g_nokey.state, nullptr);
}

TEST(ScanCodes, RecordsFromRawBytes) {
  // A release is the press code with the top bit set: 0x01 becomes 0x81, 0x48 becomes 0xC8, and in
  // the long sequences 0x2A and 0x37 become 0xAA and 0xB7. The last four cases stop early, each at
  // a different read.
  const struct {
    std::string bytes;
    // Records are compared by address, so the decoder has to return the very object that the
    // tables or globals hold, not an equal copy.
    const keyInfo* expected;  // null: g_nokey
    bool pressed;
    const char* log;  // a line that must be logged, or null for none
  } cases[] = {
      {"\x01", &input_findKey(0x10), true, nullptr},  // Esc
      {"\x81", &input_findKey(0x10), false, nullptr},
      {"\x1c", &input_findKey(0x65), true, nullptr},  // Enter
      {"\xe0\x1c", &input_findKey(0x79), true, nullptr},  // keypad Enter
      {"\xe0\x48", &input_findKey(0x75), true, nullptr},  // Up
      {"\xe0\xc8", &input_findKey(0x75), false, nullptr},
      {"\xe0\x2a\xe0\x37", &g_printScreenKey, true, nullptr},
      {"\xe0\xaa\xe0\xb7", &g_printScreenKey, false, nullptr},
      {"\xe1\x1d\x45", &g_pauseKey, true, nullptr},
      {"\xe1\x9d\xc5", &g_pauseKey, false, nullptr},
      {"\x60", nullptr, true, "Unknown scan 0x60."},
      {"\xe0\x2a\xe0\x38", nullptr, true, "Unknown scan sequence 0xe0 0x2a 0xe0 0x38."},
      {"\xe1\x1d\x46", nullptr, true, "Unknown scan sequence 0xe1 0x1d 0x46."},
      {"\xe0\x01", nullptr, true, "Unknown scan sequence 0xe0 0x01."},
      {"", nullptr, true, "scancodes (  216),  _preprocessKeyboard: -- ERROR --"},
      {"\xe0", nullptr, true, "scancodes (  240),  _preprocessKeyboard: -- ERROR --"},
      {"\xe0\x2a\xe0", nullptr, true, "scancodes (  251),  _preprocessKeyboard: -- ERROR --"},
      {"\xe1\x1d", nullptr, true, "scancodes (  272),  _preprocessKeyboard: -- ERROR --"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const keyInfo* expected = c.expected ? c.expected : &g_nokey;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // With the write end closed, a read past the last byte reports end of file. If it stayed open,
    // the truncated sequences would block the test for good.
    close(fds[1]);
    LogCapture log;
    // Starting from the opposite value means a decoder that never sets pressed fails the check.
    bool pressed = !c.pressed;
    const keyInfo& key = _preprocessKeyboard(fds[0], pressed);
    close(fds[0]);
    EXPECT_EQ(&key, expected) << "case " << i << ": id " << std::hex << key.id;
    // For g_nokey the pressed column is only a filler, so it is not compared.
    if (expected != &g_nokey) {
      EXPECT_EQ(pressed, c.pressed) << "case " << i;
    }
    if (c.log) {
      EXPECT_EQ(log.count(c.log), 1) << "case " << i;
    } else {
      // The message after << is evaluated only when the check fails, so lines()[0] is not reached
      // on an empty log.
      EXPECT_TRUE(log.lines().empty()) << "case " << i << ": " << log.lines()[0];
    }
  }
  EXPECT_EQ(input_findKey(0x10).scan, 0x01);
  EXPECT_EQ(input_findKey(0x75).scan, 0x48);
}

TEST(ScanCodes, FindKeyById) {
  LogCapture log;
  EXPECT_EQ(input_findKey(0x29).scan, 0x54);  // SysRq before the Print Screen record
  EXPECT_EQ(input_findKey(0x29).extended, 0);
  // The lookup also covers the records kept outside the two tables; the address shows that it
  // found the global itself.
  EXPECT_EQ(&input_findKey(0x2B), &g_pauseKey);
  EXPECT_EQ(input_findKey(0x24).code, 0x23);
  EXPECT_EQ(input_findKey(0x2C).keysym, 0x003Du);
  EXPECT_EQ(input_findKey(0x10, true).keysym, 0xFF1Bu);
  // This comes before the bad id on purpose: all the lookups above must have been silent.
  EXPECT_TRUE(log.lines().empty());
  // 0x97 is one past the largest id, 0x96, and appears as 151 in the logged line.
  EXPECT_EQ(&input_findKey(0x97), &g_nokey);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("scancodes (  385),        input_findKey: -- ERROR -- Bad key id 151."),
            std::string::npos)
      << log.lines()[0];
}

// ---- the built-in font ----------------------------------------------------------------------------------

std::vector<std::vector<unsigned short>> fontLists() {
  // One empty list is there from the start to take the values of glyph 0. After that, the index of
  // a list is its glyph position.
  std::vector<std::vector<unsigned short>> lists(1);
  for (int i = 0; i < FONT_UNIMAP_VALUES; ++i) {
    // Values are stored low byte first: the bytes 10 04 give 0x0410.
    const unsigned short v = g_fontUnimap[2 * i] | (g_fontUnimap[2 * i + 1] << 8);
    if (v == 0xFFFF)
      lists.emplace_back();
    else
      lists.back().push_back(v);
  }
  lists.pop_back();  // after the last terminator
  return lists;
}

TEST(ConsoleFont, MapLayout) {
  const auto lists = fontLists();
  ASSERT_EQ(lists.size(), 256u);
  size_t pairs = 0;
  std::set<unsigned short> seen;
  for (const auto& l : lists) {
    pairs += l.size();
    // A character may belong to one glyph only, so one set is shared by all the lists.
    for (unsigned short c : l) EXPECT_TRUE(seen.insert(c).second) << "U+" << std::hex << c << " twice";
  }
  // 368 characters and 256 terminators make 624 values, or 1248 bytes, which is why the last
  // terminator sits at indexes 1246 and 1247.
  EXPECT_EQ(pairs, 368u);
  // The last value is the last terminator.
  EXPECT_EQ(g_fontUnimap[1246], 0xFF);
  EXPECT_EQ(g_fontUnimap[1247], 0xFF);

  using L = std::vector<unsigned short>;
  EXPECT_EQ(lists[0x00], (L{0x0000, 0x00AB, 0x2264}));
  EXPECT_EQ(lists[0x1F], (L{0x001F, 0x0491}));
  EXPECT_EQ(lists[0x20], (L{0x0020, 0x00A0}));
  EXPECT_EQ(lists[0x41], (L{'A', 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}));
  EXPECT_EQ(lists[0x7E], (L{'~'}));
  EXPECT_EQ(lists[0x7F], (L{0x007F, 0x00DF}));
  EXPECT_EQ(lists[0x80], (L{0x0410}));
  // The two ends of the first Cyrillic block are checked: 0x0410 + 0x2F = 0x043F. The rest
  // continues at 0xE0 with 0x0440, after the frame and shading glyphs.
  EXPECT_EQ(lists[0xAF], (L{0x043F}));
  EXPECT_EQ(lists[0xB0], (L{0x2591}));
  EXPECT_EQ(lists[0xDA], (L{0x250C}));
  EXPECT_EQ(lists[0xDF], (L{0x2580}));
  EXPECT_EQ(lists[0xE0], (L{0x0440}));
  EXPECT_EQ(lists[0xF9], (L{0x00B7, 0x2022, 0x2219}));
  EXPECT_EQ(lists[0xFE], (L{0x25A0, 0xFFFD}));
  EXPECT_EQ(lists[0xFF], (L{0x00A7}));
}

TEST(ConsoleFont, EveryConsoleCharacterHasAGlyph) {
  std::set<unsigned short> mapped;
  for (const auto& l : fontLists()) mapped.insert(l.begin(), l.end());
  ASSERT_TRUE(mapped.count(0xFFFD)) << "no replacement glyph";
  // Symbols of Windows-1251 for which the font keeps no glyph of its own:
  // the console shows them with the replacement glyph (the menu's position
  // mark 0xA6 relies on that).
  const std::set<unsigned short> replaced = {0x2020, 0x2021, 0x2030, 0x2122, 0x00A6, 0x00AC, 0x00B1, 0x00B6};
  for (int b = 0; b < 256; ++b) {
    const unsigned short c = g_acm[b];
    // These characters must stay out of the map. If the font gains a glyph for one of them, this
    // check fails until the character is taken off the list.
    if (replaced.count(c)) {
      EXPECT_FALSE(mapped.count(c)) << std::hex << b;
      continue;
    }
    EXPECT_TRUE(mapped.count(c)) << "byte " << std::hex << b << " shows U+" << c << " without a glyph";
  }
  // All letters, digits and frame characters are among those with a glyph.
  for (int b = 0xC0; b < 256; ++b) EXPECT_FALSE(replaced.count(g_acm[b]));
  for (int b = 0x80; b <= 0x85; ++b) EXPECT_FALSE(replaced.count(g_acm[b]));
}

TEST(ConsoleFont, GlyphsAreDrawn) {
  // Every position but the blank has pixels; letters differ from each other.
  auto glyph = [](int g) { return std::string(reinterpret_cast<const char*>(g_font + g * 16), 16); };
  EXPECT_EQ(glyph(0x20), std::string(16, '\0'));
  for (int g = 0; g < 256; ++g) {
    if (g == 0x20) continue;
    EXPECT_NE(glyph(g), std::string(16, '\0')) << "empty glyph " << std::hex << g;
  }
  // 48 + 16 + 26 = 90 glyphs go into the set. More than 64 must remain, so at most 25 may repeat
  // the shape of another.
  std::set<std::string> letters;
  for (int g = 0x80; g < 0xB0; ++g) letters.insert(glyph(g));
  for (int g = 0xE0; g < 0xF0; ++g) letters.insert(glyph(g));
  for (int g = 'A'; g <= 'Z'; ++g) letters.insert(glyph(g));
  // Cyrillic capitals share their shape with Latin ones (А A, В B, ...);
  // small letters and the rest stay distinct.
  EXPECT_GT(letters.size(), 64u);
  // The frame characters join: the horizontal line reaches both edges.
  const std::string line = glyph(0xC4);
  bool edges = false;
  // A row of 0xFF has all eight pixels set, from edge to edge. Without the cast, a signed char
  // would hold -1 and never equal 0xFF.
  for (char row : line) edges |= (static_cast<unsigned char>(row) == 0xFF);
  EXPECT_TRUE(edges);
}

}  // namespace
