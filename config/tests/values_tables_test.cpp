// The keyword, connection type, keyboard layout, time zone and video driver
// tables: row counts, orders, first-wins lookups and the time zone rows whose
// values are fixed.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "keywordTables.h"
#include "log_capture.h"
#include "unicode.h"
#include "values_text.h"
#include "videoDriver.h"

namespace {

// Expected row of a keyword table, in the order {value, keyword}. The tests spell the rows out as
// literals, so a change in a table shows as a mismatch instead of moving the expectation with it.
struct Row {
  int value;
  const char* keyword;
};

// N is deduced from the array reference, so the helper knows the real row count of the table. The
// pointer form of the parameter would lose it. The list is walked by iterator while i follows
// along as the index into rows.
template <int N>
void expectRows(const char* table, const keyword_entry (&rows)[N], std::initializer_list<Row> want) {
  // A wrong count leaves the helper here, because the loop below would otherwise index past the
  // end of a shorter table. ASSERT returns from the helper alone: the calling test goes on with
  // its next table.
  ASSERT_EQ(size_t(N), want.size()) << table;
  int i = 0;
  for (const Row& r : want) {
    EXPECT_EQ(rows[i].value, r.value) << table << " row " << i;
    EXPECT_STREQ(rows[i].keyword, r.keyword) << table << " row " << i;
    ++i;
  }
}

}  // namespace

TEST(KeywordTables, RowsInOrder) {
  // A value is not a row index: "auto" stands first but has the value 7, and "ps/2" in row 1 has
  // the value 1. The tables must be searched, not indexed by value.
  expectRows("mouse_data", mouse_data,
             {{7, "auto"}, {1, "ps/2"}, {2, "usb"}, {3, "com1"}, {4, "com2"}, {5, "com3"}, {6, "com4"}});
  expectRows("mouse_wheel_data", mouse_wheel_data, {{3, "auto"}, {1, "on"}, {2, "off"}});
  expectRows("turnoffmenu_data", turnoffmenu_data, {{0, "off"}, {1, "on"}, {2, "always"}, {3, "poweroff"}});
  // The values are the rates themselves, so keyword "44100" gives 44100, and "auto" gives 0.
  expectRows("sound_rate_data", sound_rate_data,
             {{0, "auto"}, {22050, "22050"}, {32000, "32000"}, {44100, "44100"}, {48000, "48000"}});
  expectRows("keyswitch_data", keyswitch_data, {{0, "alt-shift"}, {1, "ctrl-shift"}});
  expectRows("sound_data", sound_data, {{0, "off"}, {1, "on"}, {2, "oss"}, {3, "alsa-git"}, {4, "remote"}});
  expectRows("sound_control_data", sound_control_data, {{0, "sw"}, {1, "hw"}});
  expectRows("infobox_data", infobox_data,
             {{0, "always"}, {1, "lctrl"}, {2, "rctrl"}, {3, "lalt"}, {4, "ralt"}, {5, "lshift"},
              {6, "rshift"}, {7, "never"}});
  expectRows("serial_entry_data", serial_entry_data, {{0, ""}, {1, "com#"}, {2, "com#(usb)"}});
}

TEST(KeywordTables, LookupIgnoresCaseAndFirstRowWins) {
  // Rows 0 and 2 are the same keyword once case is ignored, so row 2 can never be found. The
  // checks compare addresses, since a returned value of 1 would not prove which row was hit.
  const keyword_entry twice[] = {{1, "same"}, {2, "other"}, {3, "SAME"}};
  EXPECT_EQ(keyword_find(twice, w("same").c_str()), &twice[0]);
  EXPECT_EQ(keyword_find(twice, "Same"), &twice[0]);
  EXPECT_EQ(keyword_find(twice, "OTHER"), &twice[1]);
  // The whole keyword must match: a prefix is not enough, and a trailing blank is not trimmed.
  EXPECT_EQ(keyword_find(twice, "sam"), nullptr);
  EXPECT_EQ(keyword_find(twice, "same "), nullptr);
  // The lookup is used with 8-bit and with UTF-16 text, so the cast says which pointer type is
  // meant. A null text is no match and must not be read.
  EXPECT_EQ(keyword_find(twice, static_cast<const char*>(nullptr)), nullptr);
  // A UTF-16 character whose low byte is ASCII is not that letter.
  u16string fake = w("same");
  fake[0] = 0x0173;  // low byte 's'
  // A compare that cut characters to 8 bits would turn 0x0173 into 0x73, see "same" and return the
  // first row.
  EXPECT_EQ(keyword_find(twice, fake.c_str()), nullptr);
}

TEST(KeywordTables, ServerTypes) {
  const struct {
    int type, port;
    const char* prefix;
  } want[] = {{1, 3389, "rdp:"}, {2, 10004, "vi:"}, {3, 5900, "vnc:"}, {4, 3390, "xpu:"}};
  // Equal sizes are asserted first, because the loop indexes both arrays with the same i.
  ASSERT_EQ(std::size(server_type_data), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(server_type_data[i].type, want[i].type) << i;
    EXPECT_EQ(server_type_data[i].defaultPort, want[i].port) << i;
    EXPECT_STREQ(server_type_data[i].prefix, want[i].prefix) << i;
  }
}

TEST(KeywordTables, KeyboardLayouts) {
  // The count and the array size are both 126, so this table has no terminating row, unlike
  // g_timezones. The last layout is therefore at index 125.
  ASSERT_EQ(g_key_layouts_count, 126);
  ASSERT_EQ(std::size(g_key_layouts), 126u);
  EXPECT_STREQ(g_key_layouts[0].name, "af");
  EXPECT_EQ(g_key_layouts[0].code, 0x0436u);
  EXPECT_STREQ(g_key_layouts[125].name, "ja-ime");
  // The code uses the top bit of 32 bits, so it has to stay unsigned; as a signed int it would be
  // negative.
  EXPECT_EQ(g_key_layouts[125].code, 0xE0010411u);
  // Only three names stand twice, and the first of each pair is the one a
  // lookup gives.
  std::set<std::string> seen, twice;
  // Null and empty names are ruled out before the name becomes a std::string, which must not be
  // built from a null pointer.
  for (const struct_keyLayout& row : g_key_layouts) {
    ASSERT_NE(row.name, nullptr);
    ASSERT_NE(row.name[0], 0);
    EXPECT_EQ(std::strpbrk(row.name, " \t"), nullptr) << row.name;
    // insert().second is false when the name was already there, and such a name goes into twice. A
    // third row of one name would not change this set; the loop below would compare its code with
    // the second code.
    if (!seen.insert(row.name).second) twice.insert(row.name);
  }
  EXPECT_EQ(twice, (std::set<std::string>{"no", "sr", "es"}));
  const struct {
    const char* name;
    unsigned first, second;
  } pairs[] = {{"no", 0x0414, 0x0814}, {"sr", 0x0C1A, 0x081A}, {"es", 0x040A, 0x0C0A}};
  // Walks the table in order and counts the matches of each name. For "no" the first match must be
  // 0x0414 (found is 0) and the next 0x0814 (found is 1), so swapping the two rows fails. A name
  // that is gone altogether is caught by the set comparison above, not here.
  for (const auto& p : pairs) {
    int found = 0;
    for (const struct_keyLayout& row : g_key_layouts) {
      if (std::strcmp(row.name, p.name) == 0) {
        EXPECT_EQ(row.code, found++ == 0 ? p.first : p.second) << p.name;
      }
    }
  }
}

// ---- time zones ----------------------------------------------------------------

namespace {

// The position in this list is the row number that the tests below use as a literal, such as 17
// for Paraguay, 32 for Coordinated Universal Time and 48 for Namibia. A row inserted in the middle
// shifts every number after it.
const char* const kZoneNames[] = {
      "Dateline Standard Time", "Samoa Standard Time", "Hawaiian Standard Time",
      "Alaskan Standard Time", "Pacific Standard Time", "Pacific Standard Time (Mexico)",
      "US Mountain Standard Time", "Mountain Standard Time (Mexico)", "Mountain Standard Time",
      "Central America Standard Time", "Central Standard Time", "Central Standard Time (Mexico)",
      "Canada Central Standard Time", "SA Pacific Standard Time", "Eastern Standard Time",
      "US Eastern Standard Time", "Venezuela Standard Time", "Paraguay Standard Time",
      "Atlantic Standard Time", "SA Western Standard Time", "Central Brazilian Standard Time",
      "Pacific SA Standard Time", "Newfoundland Standard Time", "E. South America Standard Time",
      "Argentina Standard Time", "SA Eastern Standard Time", "Greenland Standard Time",
      "Montevideo Standard Time", "Mid-Atlantic Standard Time", "Azores Standard Time",
      "Cape Verde Standard Time", "Morocco Standard Time", "Coordinated Universal Time",
      "GMT Standard Time", "Greenwich Standard Time", "W. Europe Standard Time",
      "Central Europe Standard Time", "Romance Standard Time", "Central European Standard Time",
      "W. Central Africa Standard Time", "Jordan Standard Time", "GTB Standard Time",
      "Middle East Standard Time", "Egypt Standard Time", "South Africa Standard Time",
      "FLE Standard Time", "Jerusalem Standard Time", "E. Europe Standard Time",
      "Namibia Standard Time", "Arabic Standard Time", "Arab Standard Time",
      "Russian Standard Time", "E. Africa Standard Time", "Georgian Standard Time",
      "Iran Standard Time", "Arabian Standard Time", "Azerbaijan Standard Time",
      "Mauritius Standard Time", "Caucasus Standard Time", "Afghanistan Standard Time",
      "Ekaterinburg Standard Time", "Pakistan Standard Time", "West Asia Standard Time",
      "India Standard Time", "Sri Lanka Standard Time", "Nepal Standard Time",
      "N. Central Asia Standard Time", "Central Asia Standard Time", "Myanmar Standard Time",
      "SE Asia Standard Time", "North Asia Standard Time", "China Standard Time",
      "North Asia East Standard Time", "Malay Peninsula Standard Time",
      "W. Australia Standard Time", "Taipei Standard Time", "Tokyo Standard Time",
      "Korea Standard Time", "Yakutsk Standard Time", "Cen. Australia Standard Time",
      "AUS Central Standard Time", "E. Australia Standard Time", "AUS Eastern Standard Time",
      "West Pacific Standard Time", "Tasmania Standard Time", "Vladivostok Standard Time",
      "Central Pacific Standard Time", "New Zealand Standard Time", "Fiji Standard Time",
      "Kamchatka Standard Time", "Tonga Standard Time",
};

// Puts all eight fields into one text, so a single EXPECT_EQ compares a whole date and a failure
// prints both sides in full. The field order here is the order that the literal lists in the tests
// must follow.
std::string dateText(const struct_timezoneDate& d) {
  char text[80];
  std::snprintf(text, sizeof text, "{%u,%u,%u,%u,%u,%u,%u,%u}", d.year, d.month, d.dayOfWeek, d.day,
                d.hour, d.minute, d.second, d.milliseconds);
  return text;
}

// Builds the same form from a literal list. Each number is followed by a comma and the last comma
// is then overwritten by the brace: 0, 10, 0, 5, 2, 0, 0, 0 gives "{0,10,0,5,2,0,0,0}".
std::string dateText(std::initializer_list<unsigned> v) {
  std::string text = "{";
  for (unsigned x : v) text += std::to_string(x) + ",";
  text.back() = '}';
  return text;
}

// The bias that the display text's "(UTC+hh:mm)" stands for.
int displayedBias(const char* display) {
  // The UTC rows show no offset, so the pattern below would not match them and they are handled
  // first.
  if (std::strncmp(display, "(UTC) ", 6) == 0) return 0;
  int hours = 0, minutes = 0;
  char sign = 0;
  // 99999 is no possible bias, so a text of another shape fails the comparison with the row's bias
  // instead of passing by chance.
  if (std::sscanf(display, "(UTC%c%2d:%2d) ", &sign, &hours, &minutes) != 3) return 99999;
  int offset = hours * 60 + minutes;
  // A bias is what must be added to local time to get UTC, so its sign is the opposite of the
  // displayed one. "(UTC-03:30)" gives 3 * 60 + 30 = 210, and "(UTC+05:45)" gives -345.
  return sign == '+' ? -offset : sign == '-' ? offset : 99999;
}

}  // namespace

TEST(TimeZones, NamesInOrderAndTerminatingRow) {
  // Checked at compile time, so the loop below cannot run past either list.
  static_assert(std::size(kZoneNames) == g_timezonesCount);
  for (int i = 0; i < g_timezonesCount; ++i) {
    ASSERT_NE(g_timezones[i].standardName, nullptr) << i;
    EXPECT_STREQ(g_timezones[i].standardName, kZoneNames[i]) << i;
    EXPECT_NE(g_timezones[i].display, nullptr) << i;
    EXPECT_NE(g_timezones[i].daylightName, nullptr) << i;
  }
  // The array has one row more than g_timezonesCount, and its null names mark the end. It is also
  // the index that the default time zone setting resolves to in the registry test.
  const struct_timezone& end = g_timezones[g_timezonesCount];
  EXPECT_EQ(end.display, nullptr);
  EXPECT_EQ(end.standardName, nullptr);
  EXPECT_EQ(end.daylightName, nullptr);
}

TEST(TimeZones, RowsFixedByTheTable) {
  const struct_timezone* z = g_timezones;
  EXPECT_STREQ(z[0].display, "(UTC-12:00) International Date Line West");
  EXPECT_EQ(z[0].bias, 720);
  // Month 0 in both dates means that the zone has no daylight time. The daylight bias is still -60
  // in such a row, so it cannot be used to tell whether a zone changes its clocks.
  EXPECT_EQ(z[0].standardDate.month, 0);
  EXPECT_EQ(z[0].daylightDate.month, 0);
  EXPECT_EQ(z[0].daylightBias, -60);

  EXPECT_STREQ(z[17].display, "(UTC-04:00) Asuncion");
  EXPECT_EQ(z[17].bias, 240);
  // Both changeovers of this row fall on the last millisecond of a day, so the milliseconds field
  // matters and must not be dropped when a row is copied. The exact dates are left open here.
  for (const struct_timezoneDate* d : {&z[17].standardDate, &z[17].daylightDate}) {
    EXPECT_NE(d->month, 0);
    EXPECT_EQ(d->hour, 23);
    EXPECT_EQ(d->minute, 59);
    EXPECT_EQ(d->second, 59);
    EXPECT_EQ(d->milliseconds, 999);
  }

  EXPECT_STREQ(z[32].display, "(UTC) Coordinated Universal Time");
  EXPECT_EQ(z[32].bias, 0);
  EXPECT_STREQ(z[32].standardName, "Coordinated Universal Time");
  EXPECT_STREQ(z[32].daylightName, "Coordinated Universal Time");
  EXPECT_EQ(z[32].daylightBias, 0);

  EXPECT_STREQ(z[33].display, "(UTC) Dublin, Edinburgh, Lisbon, London");
  EXPECT_EQ(z[33].bias, 0);
  // Read as month 10, weekday 0 (Sunday), week 5 (the last one), 02:00, with year 0 for a rule
  // that repeats yearly. The hour is in the local time in force before the change: 02:00 summer
  // time here and 01:00 winter time below are both 01:00 UTC.
  EXPECT_EQ(dateText(z[33].standardDate), dateText({0, 10, 0, 5, 2, 0, 0, 0}));
  EXPECT_EQ(dateText(z[33].daylightDate), dateText({0, 3, 0, 5, 1, 0, 0, 0}));

  EXPECT_STREQ(z[48].display, "(UTC+02:00) Windhoek");
  EXPECT_EQ(z[48].bias, -120);
  // The positive bias sets the clock back in the daylight period: -120 + 60 = -60, which is
  // UTC+01:00 instead of UTC+02:00.
  EXPECT_EQ(z[48].daylightBias, 60);

  EXPECT_STREQ(z[51].display, "(UTC+03:00) Moscow, St. Petersburg, Volgograd");
  EXPECT_EQ(z[51].bias, -180);
  EXPECT_EQ(dateText(z[51].standardDate), dateText({0, 10, 0, 5, 3, 0, 0, 0}));
  EXPECT_EQ(dateText(z[51].daylightDate), dateText({0, 3, 0, 5, 2, 0, 0, 0}));

  for (int i = 0; i < g_timezonesCount; ++i) {
    EXPECT_EQ(z[i].standardBias, 0) << i;
    // Rows 32 and 48 are the two exceptions; the others have -60, with or without daylight dates.
    int daylightBias = i == 32 ? 0 : i == 48 ? 60 : -60;
    EXPECT_EQ(z[i].daylightBias, daylightBias) << i;
  }
}

// Rows derived from the tzdata rules, against rules known independently.
TEST(TimeZones, DerivedRowsMatchKnownRules) {
  // The dates are lists in the field order of dateText. They refer to arrays that live as long as
  // cases, so they are read inside this test and must not be kept beyond it. In the southern rows
  // 82 and 87 standard time begins in April and daylight time later in the year.
  const struct {
    int row, bias;
    std::initializer_list<unsigned> standard, daylight;
  } cases[] = {
      {4, 480, {0, 11, 0, 1, 2, 0, 0, 0}, {0, 3, 0, 2, 2, 0, 0, 0}},   // US
      {14, 300, {0, 11, 0, 1, 2, 0, 0, 0}, {0, 3, 0, 2, 2, 0, 0, 0}},  // US
      {22, 210, {0, 11, 0, 1, 2, 0, 0, 0}, {0, 3, 0, 2, 2, 0, 0, 0}},  // Canada
      {35, -60, {0, 10, 0, 5, 3, 0, 0, 0}, {0, 3, 0, 5, 2, 0, 0, 0}},  // EU at 01:00 UTC
      {45, -120, {0, 10, 0, 5, 4, 0, 0, 0}, {0, 3, 0, 5, 3, 0, 0, 0}},
      {82, -600, {0, 4, 0, 1, 3, 0, 0, 0}, {0, 10, 0, 1, 2, 0, 0, 0}},  // Australia
      {87, -720, {0, 4, 0, 1, 3, 0, 0, 0}, {0, 9, 0, 5, 2, 0, 0, 0}},   // New Zealand
      {2, 600, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {63, -330, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {65, -345, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {76, -540, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const struct_timezone& z = g_timezones[c.row];
    EXPECT_EQ(z.bias, c.bias) << z.standardName;
    EXPECT_EQ(dateText(z.standardDate), dateText(c.standard)) << z.standardName;
    EXPECT_EQ(dateText(z.daylightDate), dateText(c.daylight)) << z.standardName;
  }
}

TEST(TimeZones, EveryRowIsWellFormed) {
  for (int i = 0; i < g_timezonesCount; ++i) {
    const struct_timezone& z = g_timezones[i];
    // Ties the text shown to the user to the number used for the calculation, so neither can be
    // edited alone.
    EXPECT_EQ(displayedBias(z.display), z.bias) << i << " " << z.display;
    const bool daylight = z.daylightDate.month != 0;
    EXPECT_EQ(z.standardDate.month != 0, daylight) << i << ": both dates or neither";
    for (const struct_timezoneDate* d : {&z.standardDate, &z.daylightDate}) {
      EXPECT_EQ(d->year, 0) << i;
      if (!daylight) {
        // A zone without daylight time has all eight fields at zero, not just the month. The
        // continue is needed because the range checks below demand a day of at least 1.
        EXPECT_EQ(dateText(*d), dateText({0, 0, 0, 0, 0, 0, 0, 0})) << i;
        continue;
      }
      EXPECT_LE(d->month, 12) << i;
      EXPECT_LE(d->dayOfWeek, 6) << i;
      // The day is the week within the month, from 1 to 5 with 5 for the last, and not a day of
      // the month.
      EXPECT_GE(d->day, 1) << i;
      EXPECT_LE(d->day, 5) << i;
      EXPECT_LE(d->hour, 23) << i;
      EXPECT_LE(d->minute, 59) << i;
      EXPECT_LE(d->second, 59) << i;
      EXPECT_LE(d->milliseconds, 999) << i;
    }
  }
}

// ---- video drivers -------------------------------------------------------------

TEST(VideoDrivers, RowsInOrder) {
  // Framebuffer rows stand first (0 to 25), then the X.org rows (26 to 50). "VESA" in row 0 and
  // "vesa" in row 50 differ in case alone, so a lookup that ignores case needs the kind to tell
  // them apart.
  const struct {
    const char* driver;
    char kind;
    int flags;
  } want[] = {
      {"VESA", 'F', 0}, {"vmwgfx", 'F', 0}, {"nouveau", 'F', 1}, {"i915", 'F', 3},
      {"radeon", 'F', 1}, {"psb_gfx", 'F', 1}, {"aty128fb", 'F', 1}, {"atyfb", 'F', 1},
      {"cirrusfb", 'F', 1}, {"gxfb", 'F', 1}, {"gx1fb", 'F', 1}, {"i810fb", 'F', 3},
      {"intelfb", 'F', 3}, {"lxfb", 'F', 1}, {"nvidiafb", 'F', 1}, {"matroxfb_base", 'F', 1},
      {"radeonfb", 'F', 1}, {"rivafb", 'F', 1}, {"s3fb", 'F', 1}, {"savagefb", 'F', 1},
      {"sisfb", 'F', 1}, {"tdfxfb", 'F', 1}, {"tridentfb", 'F', 1}, {"viafb", 'F', 1},
      {"vt8623fb", 'F', 1}, {"XGIfb", 'F', 1}, {"apm", 'X', 1}, {"ark", 'X', 1}, {"ati", 'X', 1},
      {"chips", 'X', 1}, {"cirrus", 'X', 1}, {"geode", 'X', 1}, {"glint", 'X', 1},
      {"i810", 'X', 3}, {"mga", 'X', 1}, {"nsc", 'X', 1}, {"nv", 'X', 1}, {"openchrome", 'X', 1},
      {"radeonhd", 'X', 1}, {"rdc", 'X', 1}, {"rendition", 'X', 1}, {"s3", 'X', 1},
      {"s3virge", 'X', 1}, {"savage", 'X', 1}, {"sis", 'X', 1}, {"tdfx", 'X', 1},
      {"trident", 'X', 1}, {"tseng", 'X', 1}, {"unichrome", 'X', 1}, {"xgi", 'X', 1},
      {"vesa", 'X', 1},
  };
  static_assert(std::size(want) == g_videoDrivers_size);
  ASSERT_EQ(g_videoDriversCount, 51);
  for (int i = 0; i < g_videoDriversCount; ++i) {
    const struct_videoDriver& row = g_videoDrivers[i];
    EXPECT_STREQ(row.driverName, want[i].driver) << i;
    // Asserted because the next line reads the letter through this pointer.
    ASSERT_NE(row.kind, nullptr) << i;
    EXPECT_EQ(row.kind->letter, want[i].kind) << i;
    // The rows must share the two entries of g_videoLibs; a separate entry with the same letter
    // would not do.
    EXPECT_EQ(row.kind, want[i].kind == 'X' ? &g_videoLibs[0] : &g_videoLibs[1]) << i;
    EXPECT_EQ(row.flags, want[i].flags) << i;
    EXPECT_NE(row.displayName, nullptr) << i;
  }
  EXPECT_STREQ(g_videoDrivers[0].displayName, "VESA Universal Driver");
  EXPECT_STREQ(g_videoDrivers[50].displayName, "VESA Universal driver");
}

TEST(VideoDrivers, LibraryDescriptionsAreWindows1251) {
  const char* const utf8[] = {"Драйвера из графической библиотеки X.org, суффикс (X)",
                              "Драйвера Framebuffer из ядра Linux, суффикс (F)."};
  EXPECT_EQ(g_videoLibs[0].letter, 'X');
  EXPECT_EQ(g_videoLibs[1].letter, 'F');
  for (int i = 0; i < 2; ++i) {
    // Both texts are brought to UTF-16, since the table's bytes and the UTF-8 literals cannot be
    // compared directly. The buffers start zeroed, so the strings made from them end properly.
    // Note the different sizes passed: bytes in the first call, characters in the second.
    u16 fromCp1251[128] = {}, fromUtf8[128] = {};
    u8_to_u16_win(fromCp1251, sizeof fromCp1251, g_videoLibs[i].description);
    ASSERT_TRUE(utf8ToUni(fromUtf8, 128, utf8[i]));
    EXPECT_EQ(u16string(fromCp1251), u16string(fromUtf8)) << i;
  }
  // One byte written out: 'Д' is 0xC4 in Windows-1251.
  EXPECT_EQ(static_cast<unsigned char>(g_videoLibs[0].description[0]), 0xC4);
}

TEST(VideoDrivers, LookupByNameAndKind) {
  struct Case {
    const char* name;
    char kind;
    int row;
  };
  // The row is the expected index, or -1 for no match. Name and kind letter both ignore case, as
  // 'x' finding row 50 shows, and both must fit: "intelfb" is known as 'F' but not as 'X'.
  const Case cases[] = {
      {"vesa", 'F', 0}, {"vesa", 'X', 50}, {"VESA", 'x', 50}, {"intelfb", 'X', -1},
      {"intelfb", 'F', 12}, {"i810", 'X', 33}, {"i810", 'F', -1}, {"", 'F', -1}, {"vesa", 'Q', -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(videoDriver_find_number(c.name, c.kind), c.row) << c.name << " " << c.kind;
    EXPECT_EQ(videoDriver_find_number(w(c.name).c_str(), c.kind), c.row) << c.name << " " << c.kind;
    const struct_videoDriver* row = videoDriver_find(w(c.name).c_str(), c.kind);
    // A row of -1 becomes a null pointer here before it could be used as an index.
    EXPECT_EQ(row, c.row < 0 ? nullptr : &g_videoDrivers[c.row]) << c.name;
  }
}

TEST(VideoDrivers, RowOfUnknownKindIsSkippedAndReported) {
  const struct_videoLib odd = {"odd", 'Q'};
  // All three rows have the wanted name, so the kind alone decides. The first has a letter that is
  // neither 'X' nor 'F', the second has no kind to read a letter from, and the search has to get
  // past both to reach row 2.
  const struct_videoDriver table[] = {
      {"odd", "vesa", &odd, 0},
      {"no kind", "vesa", nullptr, 0},
      {"fb", "vesa", &g_videoLibs[1], 0},
  };
  LogCapture log;
  EXPECT_EQ(videoDriver_find_number(table, 3, w("vesa").c_str(), 'F'), 2);
  // One error for each of the two skipped rows; the good row adds none.
  EXPECT_EQ(log.errors(), 2);
  EXPECT_EQ(log.count("compare"), 2);
  EXPECT_EQ(log.count("videoDriver"), 2);
}
