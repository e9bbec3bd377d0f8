// The single-value readers: one table of accepted and refused values each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "optionReaders.h"
#include "values_text.h"

namespace {

// No row has 777 as a real result, so finding it after a call means the reader stored nothing. A
// new row must not use it as an accepted value.
constexpr int untouched = 777;

// Fits readers that return success and store an int. The name is carried along because a function
// pointer prints nothing useful in a failure message.
struct IntCase {
  const char* name;
  bool (*reader)(const u16*, int&);
  const char* text;
  bool ok;
  int stored;  // untouched when nothing is written
};

}  // namespace

TEST(OptionReaders, SignedIntegers) {
  // Two kinds of failure differ in what they leave behind. Text that is no number stores nothing,
  // but a number outside a reader's range is stored and then refused: "101" for sound_level
  // returns false with 101 in the variable, so callers must check the result before using it. An
  // empty value reads as 0, which most of these readers accept; sound_buffer stores the 0 and
  // refuses it, because its range starts at 50.
  const IntCase cases[] = {
      {"readInt", COR_readInt, " -12 ", true, -12},
      {"readInt", COR_readInt, "+ 7", true, 7},
      {"readInt", COR_readInt, "12ab", false, untouched},
      {"readInt", COR_readInt, "1000000009", true, 1000000009},
      {"readInt", COR_readInt, "1000000010", false, untouched},
      {"readInt", COR_readInt, "", true, 0},
      {"readInt", COR_readInt, "  ", false, untouched},
      {"readInt", COR_readInt, "off", false, untouched},
      {"readInt_Off", COR_readInt_Off, "OFF", true, 0},
      {"readInt_Off", COR_readInt_Off, "1500", true, 1500},
      {"readInt_Off", COR_readInt_Off, "", true, 0},
      {"readInt_Off", COR_readInt_Off, "of", false, untouched},
      {"connector", COR_connector, "1", true, 1},
      {"connector", COR_connector, "", true, 0},
      {"connector", COR_connector, "2", false, 2},
      {"connector", COR_connector, "-1", false, -1},
      {"sound_level", COR_sound_level, "100", true, 100},
      {"sound_level", COR_sound_level, "101", false, 101},
      {"sound_level", COR_sound_level, "-1", false, -1},
      {"sound_level", COR_sound_level, " 0 ", true, 0},
      {"sound_level", COR_sound_level, "5%", false, untouched},
      {"autoshutdown", COR_autoshutdown, "0", true, 0},
      {"autoshutdown", COR_autoshutdown, "100", true, 100},
      {"autoshutdown", COR_autoshutdown, "101", false, 101},
      {"sound_buffer", COR_sound_buffer, "", false, 0},
      {"sound_buffer", COR_sound_buffer, "49", false, 49},
      {"sound_buffer", COR_sound_buffer, "50", true, 50},
      {"sound_buffer", COR_sound_buffer, "500", true, 500},
      {"sound_buffer", COR_sound_buffer, "501", false, 501},
      {"sound_buffer", COR_sound_buffer, "fast", false, untouched},
  };
  for (const IntCase& c : cases) {
    // Set anew for each case, so that a value stored by one row cannot pass for the result of the
    // next.
    int n = untouched;
    EXPECT_EQ(c.reader(w(c.text).c_str(), n), c.ok) << c.name << " '" << c.text << "'";
    EXPECT_EQ(n, c.stored) << c.name << " '" << c.text << "'";
  }
}

// Here, in contrast to the signed readers, an out-of-range number leaves the variable alone, so a
// caller can preset a default and keep it on failure.
TEST(OptionReaders, UnsignedIntegersStoredOnlyWhenAccepted) {
  struct Case {
    const char* name;
    bool (*reader)(const u16*, unsigned&);
    const char* text;  // null: a null value
    bool ok;
    unsigned stored;
  };
  // Each limit is tested on both sides: redraw_delay takes 50 to 3000, connect_timeout takes 5 to
  // 180 and also 0, which stands apart from the range since 3 is refused. Empty text is a failure
  // for both readers rather than a 0.
  const Case cases[] = {
      {"redraw_delay", COR_redraw_delay, "300", true, 300},
      {"redraw_delay", COR_redraw_delay, "50", true, 50},
      {"redraw_delay", COR_redraw_delay, "3000", true, 3000},
      {"redraw_delay", COR_redraw_delay, "49", false, untouched},
      {"redraw_delay", COR_redraw_delay, "3001", false, untouched},
      {"redraw_delay", COR_redraw_delay, "-300", false, untouched},
      {"redraw_delay", COR_redraw_delay, "", false, untouched},
      {"redraw_delay", COR_redraw_delay, nullptr, false, untouched},
      {"connect_timeout", COR_connect_timeout, "0", true, 0},
      {"connect_timeout", COR_connect_timeout, "3", false, untouched},
      {"connect_timeout", COR_connect_timeout, "5", true, 5},
      {"connect_timeout", COR_connect_timeout, "180", true, 180},
      {"connect_timeout", COR_connect_timeout, "181", false, untouched},
      {"connect_timeout", COR_connect_timeout, "", false, untouched},
      {"connect_timeout", COR_connect_timeout, nullptr, false, untouched},
  };
  LogCapture log;
  for (const Case& c : cases) {
    unsigned n = untouched;
    // A named string keeps the characters alive during the call, and w is not called for a null
    // case. The reader then gets a real null pointer, not an empty string.
    u16string text = c.text ? w(c.text) : u16string();
    EXPECT_EQ(c.reader(c.text ? text.c_str() : nullptr, n), c.ok) << c.name << " '" << (c.text ? c.text : "null") << "'";
    EXPECT_EQ(n, c.stored) << c.name << " '" << (c.text ? c.text : "null") << "'";
  }
  EXPECT_EQ(log.errors(), 0) << "a null value is an ordinary failure for these";
}

// These readers return the value itself, so failure needs a number that cannot be a result.
// doubleclick and refresh use -1, which refresh needs because 0 is its answer to "auto" and to
// empty text; bpp, mouse and mouse_wheel use 0.
TEST(OptionReaders, IntegerResults) {
  struct Case {
    const char* name;
    int (*reader)(const u16*);
    const char* text;
    int result;
  };
  // Blanks are treated differently from reader to reader: refresh takes " 75 " as a number but
  // refuses "auto ", and bpp refuses " 16" because it compares the whole text. The range ends are
  // 100 and 1000 for doubleclick, and for refresh 59 and 121 are just outside.
  const Case cases[] = {
      {"doubleclick", COR_doubleclick, "500", 500},
      {"doubleclick", COR_doubleclick, "100", 100},
      {"doubleclick", COR_doubleclick, "1000", 1000},
      {"doubleclick", COR_doubleclick, "99", -1},
      {"doubleclick", COR_doubleclick, "1001", -1},
      {"doubleclick", COR_doubleclick, "", -1},
      {"doubleclick", COR_doubleclick, nullptr, -1},
      {"refresh", COR_refresh, "AUTO", 0},
      {"refresh", COR_refresh, "", 0},
      {"refresh", COR_refresh, "59", -1},
      {"refresh", COR_refresh, " 75 ", 75},
      {"refresh", COR_refresh, "120", 120},
      {"refresh", COR_refresh, "121", -1},
      {"refresh", COR_refresh, "auto ", -1},
      {"bpp", COR_bpp, "8", 8},
      {"bpp", COR_bpp, "16", 16},
      {"bpp", COR_bpp, "32", 32},
      {"bpp", COR_bpp, "24", 0},
      {"bpp", COR_bpp, " 16", 0},
      {"bpp", COR_bpp, "", 0},
      {"mouse", COR_mouse, "PS/2", MOUSE_PS2},
      {"mouse", COR_mouse, "ps2", MOUSE_PS2},
      {"mouse", COR_mouse, "auto", MOUSE_AUTO},
      {"mouse", COR_mouse, "USB", MOUSE_USB},
      {"mouse", COR_mouse, "com4", MOUSE_COM4},
      {"mouse", COR_mouse, "com5", 0},
      {"mouse", COR_mouse, "", 0},
      {"mouse_wheel", COR_mouse_wheel, "sometimes", 0},
      {"mouse_wheel", COR_mouse_wheel, "auto", MOUSE_WHEEL_AUTO},
      {"mouse_wheel", COR_mouse_wheel, "On", MOUSE_WHEEL_ON},
      {"mouse_wheel", COR_mouse_wheel, "OFF", MOUSE_WHEEL_OFF},
  };
  for (const Case& c : cases) {
    u16string text = c.text ? w(c.text) : u16string();
    EXPECT_EQ(c.reader(c.text ? text.c_str() : nullptr), c.result) << c.name << " '" << (c.text ? c.text : "null") << "'";
  }
}

// The factor lies between 0.01 and 8, both included, with at most seven digits after the point.
// The rows next to the limits need more than float precision: near 8 neighbouring floats are about
// 0.00000095 apart, so 8.0000001 would round to 8 and be accepted.
TEST(OptionReaders, MouseAccelerationIsAnExactDecimal) {
  struct Case {
    const char* text;  // null: a null value
    double result;
  };
  // A digit may be missing on one side of the point but not on both: ".5" and "5." pass, "." does
  // not. A plus sign is allowed, a minus sign is refused even in "-0", and there is no exponent
  // form. The long whole numbers check that a value too large for an integer type is refused
  // instead of wrapping into the range.
  const Case cases[] = {
      {"1.5", 1.5},
      {".5", 0.5},
      {"8", 8.0},
      {"5", 5.0},
      {"5.", 5.0},
      {" + 2.5 ", 2.5},
      {"0.01", 0.01},
      {"0.0100000", 0.01},
      {"8.0000000", 8.0},
      {"0.1234567", 0.1234567},
      {"7.9999999", 7.9999999},
      {"8.001", -1.0},
      {"8.0000001", -1.0},
      {"0.009", -1.0},
      {"0.0099999", -1.0},
      {"0.12345678", -1.0},
      {"0.10000000", -1.0},  // an eighth digit is refused whatever its value
      {"1.2.3", -1.0},
      {"1.5x", -1.0},
      {"1,5", -1.0},
      {"1e0", -1.0},
      {"-1", -1.0},
      {"-0", -1.0},
      {".", -1.0},
      {"+", -1.0},
      {"", -1.0},
      {"1000000000", -1.0},
      {"99999999999999999999", -1.0},
      {nullptr, -1.0},
  };
  for (const Case& c : cases) {
    u16string text = c.text ? w(c.text) : u16string();
    // Compared with EXPECT_EQ, not with a tolerance, so the reader has to return the very double
    // that the compiler makes of the literal.
    EXPECT_EQ(COR_mouse_accel_mult(c.text ? text.c_str() : nullptr), c.result) << (c.text ? c.text : "null");
  }
}

TEST(OptionReaders, Flags) {
  // Seven readers with the same signature must follow one table. A new on/off reader can be
  // covered by adding it here.
  bool (*const readers[])(const u16*, bool&) = {COR_readBool,  COR_rdpcompression, COR_noddc,
                                               COR_numlock,   COR_clipboard,      COR_smartcard,
                                               COR_scanner};
  struct Case {
    const char* text;
    bool ok;
    bool flag;  // expected when ok
  };
  // The match is on the whole word and ignores case. Empty text is a failure here, not "off", and
  // neither blanks nor "1" are accepted.
  const Case cases[] = {
      {"on", true, true}, {"ON", true, true}, {"Off", true, false}, {"", false, false},
      {" on", false, false}, {"yes", false, false}, {"1", false, false},
  };
  for (auto reader : readers) {
    for (const Case& c : cases) {
      // Both starting values are needed. With true alone, a reader that wrongly stored true on
      // failure would go unnoticed.
      for (bool start : {false, true}) {
        bool flag = start;
        EXPECT_EQ(reader(w(c.text).c_str(), flag), c.ok) << c.text;
        EXPECT_EQ(flag, c.ok ? c.flag : start) << c.text;
      }
    }
  }
}

TEST(OptionReaders, Addresses) {
  struct Case {
    bool (*reader)(const u16*, unsigned&);
    const char* text;
    bool ok;
    // Filled in only for accepted rows; a refused row is checked against the starting pattern
    // instead.
    unsigned char bytes[4];  // the stored value as laid in memory
  };
  const Case cases[] = {
      {COR_readIP, "", true, {0, 0, 0, 0}},
      {COR_readIP, " 10.0.0.7 ", true, {10, 0, 0, 7}},
      {COR_readIP, "192.168.1.254", true, {192, 168, 1, 254}},
      {COR_readIP, "10.0.0", false, {}},
      {COR_readIP, "256.0.0.1", false, {}},
      {COR_readIP, "10.0.0.7x", false, {}},
      {COR_readIP, "on", false, {}},
      {COR_readIP_On_Off, "ON", true, {255, 255, 255, 255}},
      {COR_readIP_On_Off, "off", true, {0, 0, 0, 0}},
      {COR_readIP_On_Off, "", true, {0, 0, 0, 0}},
      {COR_readIP_On_Off, "172.16.0.1", true, {172, 16, 0, 1}},
      {COR_readIP_On_Off, "any", false, {}},
      {COR_httpd, "on", true, {255, 255, 255, 255}},
      {COR_httpd, "10.1.2.3", true, {10, 1, 2, 3}},
      {COR_managed, "Off", true, {0, 0, 0, 0}},
      {COR_managed, "10.1.2", false, {}},
  };
  for (const Case& c : cases) {
    // A pattern that matches no accepted row, so a partly written address would show after a
    // refusal.
    unsigned address = 0x5A5A5A5Au;
    EXPECT_EQ(c.reader(w(c.text).c_str(), address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(&address, c.bytes, 4), 0) << c.text;
    } else {
      EXPECT_EQ(address, 0x5A5A5A5Au) << c.text;
    }
  }
  // The same value that "on" stores above. With all bits set it is the same in either byte order.
  EXPECT_EQ(COR_IP_ANY, 0xFFFFFFFFu);
}

TEST(OptionReaders, Resolution) {
  struct Case {
    const char* text;
    bool ok;
    int width, height;
  };
  // Width runs from 300 to 2000 and height from 300 to 1500; x, X or * may stand between them,
  // with blanks around. Anything after the height other than blanks is refused, as in "1024x768x".
  const Case cases[] = {
      {"1024x768", true, 1024, 768},    {"1024 X 768", true, 1024, 768},
      {"1024*768", true, 1024, 768},    {" 800 x 600 ", true, 800, 600},
      {"300x300", true, 300, 300},      {"2000x1500", true, 2000, 1500},
      {"2048x768", false, 0, 0},        {"299x300", false, 0, 0},
      {"800x1501", false, 0, 0},        {"800x299", false, 0, 0},
      {"1024x", false, 0, 0},           {"x768", false, 0, 0},
      {"1024", false, 0, 0},            {"1024 768", false, 0, 0},
      {"1024-768", false, 0, 0},        {"1024x768x", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int width = untouched, height = untouched;
    EXPECT_EQ(COR_resolution(w(c.text).c_str(), width, height), c.ok) << c.text;
    // Neither variable may change on failure, even when only the second number is bad: "800x1501"
    // must not leave 800 in width. The zeros in the refused rows are not used.
    EXPECT_EQ(width, c.ok ? c.width : untouched) << c.text;
    EXPECT_EQ(height, c.ok ? c.height : untouched) << c.text;
  }
  int width = untouched, height = untouched;
  EXPECT_FALSE(COR_resolution(nullptr, width, height));
}

TEST(OptionReaders, VideoDriver) {
  struct Case {
    std::string text;
    // An index into g_videoDrivers, so inserting or moving a row in that table means renumbering
    // the cases here.
    int row;  // -1: null
  };
  // The name and the letter in the bracket choose the row together: vesa(f) is row 0 and vesa(x)
  // is row 50, while intelfb has an f row but no x row. Case is ignored and blanks around the
  // bracket and letter are allowed, but not a tab before the name. What follows the letter is not
  // checked, so "intelfb(F" and "xgi(X) whatever" are found. Names of 63, 64 and 5000 characters
  // must simply give null.
  const Case cases[] = {
      {"VESA(f)", 0},          {"vesa(f)", 0},        {"VESA ( F )", 0},     {"vesa(x)", 50},
      {"VESA(X)", 50},         {"VESA", -1},          {"intelfb(x)", -1},    {"intelfb(F", 12},
      {"i810(x)", 33},         {"i810fb(f)", 11},     {"XGIFB(f)", 25},      {"xgi(X) whatever", 49},
      {"\tmga(x)", -1},        {"vesa(q)", -1},       {"vesa(", -1},         {"vesa x", -1},
      {"ve-sa(f)", -1},        {"(f)", -1},           {"", -1},              {"matroxfb_base(F)", 15},
      {std::string(63, 'a') + "(f)", -1},
      {std::string(64, 'a') + "(f)", -1},
      {std::string(5000, 'v') + "(x)", -1},
  };
  for (const Case& c : cases) {
    const struct_videoDriver* row = COR_video(w(c.text.c_str()).c_str());
    if (c.row < 0) {
      EXPECT_EQ(row, nullptr) << c.text.substr(0, 80);
    } else {
      // Compares addresses: the result has to point at the row in the table itself, not at a copy
      // of it.
      EXPECT_EQ(row, &g_videoDrivers[c.row]) << c.text;
    }
  }
}

// The mask starts at 0x6F and the letters change it from left to right. For "af", a clears 0x01,
// giving 0x6E, and f sets 0x80, giving 0xEE. The letters a to e clear bits and f and g set them,
// so repeating a letter changes nothing further: "aa" is still 0x6E.
TEST(OptionReaders, Graphic) {
  struct Case {
    const char* text;
    bool ok;
    unsigned mask;
  };
  const Case cases[] = {
      {"", true, 0x6F},
      {"af", true, 0xEE},
      {"abcde", true, 0x40},
      {"abcdefg", true, 0x1C0},
      {"g", true, 0x16F},
      {"aa", true, 0x6E},
      {"A", false, 0x6F},
      {"ah", false, 0x6E},  // the letters before the failure count
      {"a b", false, 0x6E},
  };
  for (const Case& c : cases) {
    // This starting value must vanish in each row: the reader builds the mask anew and writes it
    // even when it fails.
    unsigned mask = 0xDEAD;
    EXPECT_EQ(COR_graphic(w(c.text).c_str(), mask), c.ok) << c.text;
    EXPECT_EQ(mask, c.mask) << c.text;
  }
}

// The name must match a whole table entry, ignoring case but not blanks, so "en-us " fails. second
// is 0 for a layout that has no second one; pt-br-int has 0x0416, the layout that pt-br has by
// itself. A failure leaves both variables as they were.
TEST(OptionReaders, Keyboard) {
  struct Case {
    const char* text;
    bool ok;
    unsigned layout, second;
  };
  const Case cases[] = {
      {"DE-CH", true, 0x0807, 0},
      {"en-us", true, 0x0409, 0},
      {"no", true, 0x0414, 0},  // first of two rows named no
      {"sr", true, 0x0C1A, 0},
      {"es", true, 0x040A, 0},
      {"tr_f", true, 0x0001041F, 0},
      {"en-us-int", true, 0x00020409, 0},
      {"pt-br-int", true, 0x00020409, 0x0416},
      {"PT-BR", true, 0x0416, 0},
      {"ja", true, 0x0411, 0x04110411},
      {"JA-IME", true, 0xE0010411, 0x04110411},
      {"zu", true, 0x0435, 0},
      {"af", true, 0x0436, 0},
      {"xx", false, untouched, untouched},
      {"en-us ", false, untouched, untouched},
      {"", false, untouched, untouched},
  };
  for (const Case& c : cases) {
    unsigned layout = untouched, second = untouched;
    EXPECT_EQ(COR_keyboard(w(c.text).c_str(), layout, second), c.ok) << c.text;
    EXPECT_EQ(layout, c.layout) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
}

// The text needs to be only the beginning of a zone's name, in any case, and the first row that
// fits wins, so the order of the table matters. "Pacific" stops at row 4, "Pacific Standard Time
// (" goes on to row 5 and "pacific sa" reaches row 21. Text longer than the name, such as "Tonga
// Standard Time!", does not match.
TEST(OptionReaders, TimeZone) {
  struct Case {
    const char* text;
    bool ok;
    int index;
  };
  // Empty text and "off" succeed with 91, one past the last row, 90. That index stands for no zone
  // and must not be used to read the table.
  const Case cases[] = {
      {"", true, 91},
      {"OFF", true, 91},
      {"Russian", true, 51},
      {"Pacific", true, 4},
      {"pacific sa", true, 21},
      {"Pacific Standard Time (", true, 5},
      {"GMT", true, 33},
      {"Coordinated", true, 32},
      {"Tonga Standard Time", true, 90},
      {"D", true, 0},
      {"Zulu", false, untouched},
      {" Russian", false, untouched},
      {"Tonga Standard Time!", false, untouched},
  };
  for (const Case& c : cases) {
    int index = untouched;
    EXPECT_EQ(COR_timezone(w(c.text).c_str(), index), c.ok) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
  // Ties the 91 in the rows above to the table's size: adding a zone changes both, and can shift
  // the other indexes.
  EXPECT_EQ(g_timezonesCount, 91);
}

// Covers readers that look up one whole word, ignoring case. "alsa" does not match "ALSA-git", and
// a blank after "44100" is enough to refuse it. On failure the variable keeps its old value.
TEST(OptionReaders, KeywordTables) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    int result;
  };
  // Each reader stores into its own enum type, so they cannot share a function pointer as in the
  // other tables. The branch picks the reader by name and copies the enum into an int that can be
  // compared. A new reader needs a branch here, and the names in the rows must match it exactly.
  auto read = [](const char* name, const u16* value, int& result) -> bool {
    std::string n = name;
    // Stays false when no branch matches the name.
    bool ok = false;
    if (n == "infobox") {
      infobox_type v = infobox_type(untouched);
      ok = COR_infobox(value, v);
      result = v;
    } else if (n == "sound_rate") {
      sound_rate_type v = sound_rate_type(untouched);
      ok = COR_sound_rate(value, v);
      result = v;
    } else if (n == "sound") {
      sound_type v = sound_type(untouched);
      ok = COR_sound(value, v);
      result = v;
    } else if (n == "turnoffmenu") {
      turnoffmenu_type v = turnoffmenu_type(untouched);
      ok = COR_turnoffmenu(value, v);
      result = v;
    } else if (n == "sound_control") {
      sound_control_type v = sound_control_type(untouched);
      ok = COR_sound_control(value, v);
      result = v;
    } else if (n == "keyswitch") {
      keyswitch_type v = keyswitch_type(untouched);
      ok = COR_keyswitch(value, v);
      result = v;
    }
    return ok;
  };
  // For sound_rate the enum value is the rate itself, with 0 for "auto", so these rows can give
  // plain numbers.
  const Case cases[] = {
      {"infobox", "always", true, INFOBOX_ALWAYS},
      {"infobox", "RShift", true, INFOBOX_RSHIFT},
      {"infobox", "never", true, INFOBOX_NEVER},
      {"infobox", "ctrl", false, untouched},
      {"sound_rate", "auto", true, 0},
      {"sound_rate", "44100", true, 44100},
      {"sound_rate", "44100 ", false, untouched},
      {"sound_rate", "44101", false, untouched},
      {"sound", "ALSA-git", true, SOUND_ALSA_GIT},
      {"sound", "remote", true, SOUND_REMOTE},
      {"sound", "alsa", false, untouched},
      {"turnoffmenu", "poweroff", true, TURNOFFMENU_POWEROFF},
      {"turnoffmenu", "Always", true, TURNOFFMENU_ALWAYS},
      {"turnoffmenu", "", false, untouched},
      {"sound_control", "HW", true, SOUND_CONTROL_HW},
      {"sound_control", "sw", true, SOUND_CONTROL_SW},
      {"sound_control", "hw2", false, untouched},
      {"keyswitch", "alt-shift", true, KEYSWITCH_ALT_SHIFT},
      {"keyswitch", "Ctrl-Shift", true, KEYSWITCH_CTRL_SHIFT},
      {"keyswitch", "ctrl+shift", false, untouched},
  };
  for (const Case& c : cases) {
    int result = untouched;
    EXPECT_EQ(read(c.name, w(c.text).c_str(), result), c.ok) << c.name << " '" << c.text << "'";
    EXPECT_EQ(result, c.result) << c.name << " '" << c.text << "'";
  }
}

// Readers that need a text report a null one instead of reading through it.
TEST(OptionReaders, NullValueIsReported) {
  // Has to exist before the calls, as the count at the end covers them all.
  LogCapture log;
  int n = untouched;
  bool flag = false;
  unsigned address = 0, mask = 0, layout = 0, second = 0;
  // Each reader gives its usual failure result for null, so the pointer, -1 and 0 forms are
  // checked along with false. The difference from redraw_delay and connect_timeout is the log
  // entry, which those two do not make.
  EXPECT_FALSE(COR_readInt(nullptr, n));
  EXPECT_FALSE(COR_sound_level(nullptr, n));
  EXPECT_FALSE(COR_readBool(nullptr, flag));
  EXPECT_FALSE(COR_readIP_On_Off(nullptr, address));
  EXPECT_FALSE(COR_graphic(nullptr, mask));
  EXPECT_FALSE(COR_keyboard(nullptr, layout, second));
  EXPECT_FALSE(COR_timezone(nullptr, n));
  EXPECT_EQ(COR_video(nullptr), nullptr);
  EXPECT_EQ(COR_bpp(nullptr), 0);
  EXPECT_EQ(COR_refresh(nullptr), -1);
  EXPECT_EQ(COR_mouse(nullptr), 0);
  // n went to readInt, sound_level and timezone in turn, and none of them may store anything for a
  // null value.
  EXPECT_EQ(n, untouched);
  // One error for each of the eleven calls above.
  EXPECT_EQ(log.errors(), 11);
}
