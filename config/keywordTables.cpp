// The keyword tables, connection types, keyboard layouts and video drivers.
// The time zones are generated from the tzdata rules (gen_timezones.py).
#include "keywordTables.h"

#include "misc.h"

// A namespace-scope const is private to its source file unless declared extern before, so the
// header's declarations are what export these tables. The rows do not follow the enumerators:
// "auto" is row 0 but has the value 7. Read the value of the row found and never index with a
// mouse_type. MOUSE_NONE has no row.
const keyword_entry mouse_data[7] = {
    {MOUSE_AUTO, "auto"}, {MOUSE_PS2, "ps/2"}, {MOUSE_USB, "usb"},   {MOUSE_COM1, "com1"},
    {MOUSE_COM2, "com2"}, {MOUSE_COM3, "com3"}, {MOUSE_COM4, "com4"},
};
// Here too "auto" is row 0 with the value 3, so row number and value differ.
const keyword_entry mouse_wheel_data[3] = {
    {MOUSE_WHEEL_AUTO, "auto"}, {MOUSE_WHEEL_ON, "on"}, {MOUSE_WHEEL_OFF, "off"}};
// Row number and value agree here, 0 to 3; TURNOFFMENU_OFF is 0, so a zero value is a real setting
// and not a failed lookup.
const keyword_entry turnoffmenu_data[4] = {
    {TURNOFFMENU_OFF, "off"}, {TURNOFFMENU_ON, "on"}, {TURNOFFMENU_ALWAYS, "always"},
    {TURNOFFMENU_POWEROFF, "poweroff"}};
// Apart from "auto", which is 0, the value is the number in the text. Lookup still compares text,
// so "044100" finds no row although its number is listed.
const keyword_entry sound_rate_data[5] = {
    {SOUND_RATE_AUTO, "auto"},   {SOUND_RATE_22050, "22050"}, {SOUND_RATE_32000, "32000"},
    {SOUND_RATE_44100, "44100"}, {SOUND_RATE_48000, "48000"}};
// Both values are real settings, including 0 for "alt-shift"; only a null row from keyword_find
// tells that nothing matched.
const keyword_entry keyswitch_data[2] = {{KEYSWITCH_ALT_SHIFT, "alt-shift"},
                                         {KEYSWITCH_CTRL_SHIFT, "ctrl-shift"}};
// "on" is a value of its own beside the named sound systems, so testing for SOUND_ON alone misses
// "oss", "alsa-git" and "remote".
const keyword_entry sound_data[5] = {{SOUND_OFF, "off"},
                                     {SOUND_ON, "on"},
                                     {SOUND_OSS, "oss"},
                                     {SOUND_ALSA_GIT, "alsa-git"},
                                     {SOUND_REMOTE, "remote"}};
const keyword_entry sound_control_data[2] = {{SOUND_CONTROL_SW, "sw"}, {SOUND_CONTROL_HW, "hw"}};
// The values run from 0 to 7 in row order, and both ends are words rather than keys:
// INFOBOX_ALWAYS is 0 and INFOBOX_NEVER is 7.
const keyword_entry infobox_data[8] = {
    {INFOBOX_ALWAYS, "always"}, {INFOBOX_LCTRL, "lctrl"},   {INFOBOX_RCTRL, "rctrl"},
    {INFOBOX_LALT, "lalt"},     {INFOBOX_RALT, "ralt"},     {INFOBOX_LSHIFT, "lshift"},
    {INFOBOX_RSHIFT, "rshift"}, {INFOBOX_NEVER, "never"}};
// The '#' is an ordinary character to keyword_find, so "com1" does not match "com#". COR_serial
// therefore parses port texts itself instead of searching this table.
const keyword_entry serial_entry_data[3] = {
    {SERIAL_UNUSED, ""}, {SERIAL_PORT, "com#"}, {SERIAL_USB_PORT, "com#(usb)"}};

// Searches linearly and returns a pointer into the caller's table, so the result lives as long as
// that table and must not be freed. For example, "USB" in mouse_data passes rows 0 and 1 and
// returns row 2, whose value is MOUSE_USB.
template <class T>
const keyword_entry* keyword_find(const keyword_entry* table, int count, const T* text) {
  // A null table or text gives the same answer as an unknown keyword, so callers cannot tell the
  // two apart.
  if (!table || !text) return nullptr;
  // strCASEcmp is true on equality, the reverse of strcmp. The count must not exceed the rows of
  // the table; zero or less finds nothing.
  for (int i = 0; i < count; ++i)
    if (strCASEcmp(text, table[i].keyword)) return &table[i];
  return nullptr;
}
// The body stands in this source file, so other files can link only against the character types
// instantiated here. A further type needs its own line.
template const keyword_entry* keyword_find<char>(const keyword_entry*, int, const char*);
template const keyword_entry* keyword_find<unsigned short>(const keyword_entry*, int,
                                                           const unsigned short*);

// The type numbers are those of server_type, whose 0 (SERVER_NONE) has no row. Row 0 must stay the
// rdp one, because get_server_type falls back to it: "host" gives type 1 and port 3389, while
// "vnc:host" gives type 3 and port 5900. No prefix begins another, so the order of the remaining
// rows does not affect matching.
const server_type_enumeration server_type_data[4] = {
    {1, 3389, "rdp:"},
    {2, 10004, "vi:"},
    {3, 5900, "vnc:"},
    {4, 3390, "xpu:"},
};

// Where two rows share a name (no, sr, es), the first is the one found.
const struct_keyLayout g_key_layouts[g_key_layouts_size] = {
    {0x0436, "af"}, {0x041C, "sq"}, {0x0001, "ar"}, {0x0401, "ar-sa"}, {0x0801, "ar-iq"},
    {0x0C01, "ar-eg"}, {0x1001, "ar-ly"}, {0x1401, "ar-dz"}, {0x1801, "ar-ma"}, {0x1C01, "ar-tn"},
    {0x2001, "ar-om"}, {0x2401, "ar-ye"}, {0x2801, "ar-sy"}, {0x2C01, "ar-jo"}, {0x3001, "ar-lb"},
    {0x3401, "ar-kw"}, {0x3801, "ar-ae"}, {0x3C01, "ar-bh"}, {0x4001, "ar-qa"}, {0x042D, "eu"},
    {0x0402, "bg"}, {0x0423, "be"}, {0x0403, "ca"}, {0x0004, "zh"}, {0x0404, "zh-tw"},
    {0x0804, "zh-cn"}, {0x0C04, "zh-hk"}, {0x1004, "zh-sg"}, {0x041A, "hr"}, {0x0405, "cs"},
    {0x0406, "da"}, {0x0413, "nl"}, {0x0813, "nl-be"}, {0x0009, "en"}, {0x0409, "en-us"},
    {0x0809, "en-gb"}, {0x0C09, "en-au"}, {0x1009, "en-ca"}, {0x1409, "en-nz"}, {0x1809, "en-ie"},
    {0x1C09, "en-za"}, {0x2009, "en-jm"}, {0x2809, "en-bz"}, {0x2C09, "en-tt"}, {0x0425, "et"},
    {0x0438, "fo"}, {0x0429, "fa"}, {0x040B, "fi"}, {0x040C, "fr"}, {0x080C, "fr-be"},
    {0x0C0C, "fr-ca"}, {0x100C, "fr-ch"}, {0x140C, "fr-lu"}, {0x043C, "gd"}, {0x0407, "de"},
    {0x0807, "de-ch"}, {0x0C07, "de-at"}, {0x1007, "de-lu"}, {0x1407, "de-li"}, {0x0408, "el"},
    {0x040D, "he"}, {0x0439, "hi"}, {0x040E, "hu"}, {0x040F, "is"}, {0x0421, "in"}, {0x0410, "it"},
    {0x0810, "it-ch"}, {0x0411, "ja"}, {0x0412, "ko"}, {0x0426, "lv"}, {0x0427, "lt"},
    {0x042F, "mk"}, {0x043E, "ms"}, {0x043A, "mt"}, {0x0414, "no"}, {0x0814, "no"}, {0x0415, "pl"},
    {0x0416, "pt-br"}, {0x0816, "pt"}, {0x0417, "rm"}, {0x0418, "ro"}, {0x0818, "ro-mo"},
    {0x0419, "ru"}, {0x0819, "ru-mo"}, {0x0C1A, "sr"}, {0x081A, "sr"}, {0x041B, "sk"},
    {0x0424, "sl"}, {0x042E, "sb"}, {0x040A, "es"}, {0x080A, "es-mx"}, {0x0C0A, "es"},
    {0x100A, "es-gt"}, {0x140A, "es-cr"}, {0x180A, "es-pa"}, {0x1C0A, "es-do"}, {0x200A, "es-ve"},
    {0x240A, "es-co"}, {0x280A, "es-pe"}, {0x2C0A, "es-ar"}, {0x300A, "es-ec"}, {0x340A, "es-cl"},
    {0x380A, "es-uy"}, {0x3C0A, "es-py"}, {0x400A, "es-bo"}, {0x440A, "es-sv"}, {0x480A, "es-hn"},
    {0x4C0A, "es-ni"}, {0x500A, "es-pr"}, {0x0430, "sx"}, {0x041D, "sv"}, {0x081D, "sv-fi"},
    {0x041E, "th"}, {0x0431, "ts"}, {0x0432, "tn"}, {0x041F, "tr"}, {0x0001041F, "tr_f"},
    {0x0422, "uk"}, {0x0420, "ur"}, {0x042A, "vi"}, {0x0434, "xh"}, {0x043D, "ji"}, {0x0435, "zu"},
    {0x00020409, "en-us-int"}, {0x00020409, "pt-br-int"}, {0xE0010411, "ja-ime"},
};
// Equals the declared array size, not a count of the initialisers. Rows missing from the list
// would be zero-filled and carry a null name, so change the constant together with the rows.
const int g_key_layouts_count = g_key_layouts_size;

// Windows-1251 texts.
const struct_videoLib g_videoLibs[2] = {
    // "Драйвера из графической библиотеки X.org, суффикс (X)"
    {"\xC4\xF0\xE0\xE9\xE2\xE5\xF0\xE0 \xE8\xE7 \xE3\xF0\xE0\xF4\xE8\xF7\xE5\xF1\xEA\xEE\xE9 "
     "\xE1\xE8\xE1\xEB\xE8\xEE\xF2\xE5\xEA\xE8 X.org, \xF1\xF3\xF4\xF4\xE8\xEA\xF1 (X)",
     'X'},
    // "Драйвера Framebuffer из ядра Linux, суффикс (F)."
    {"\xC4\xF0\xE0\xE9\xE2\xE5\xF0\xE0 Framebuffer \xE8\xE7 \xFF\xE4\xF0\xE0 Linux, "
     "\xF1\xF3\xF4\xF4\xE8\xEA\xF1 (F).",
     'F'},
};

namespace {
// These are indexes into g_videoLibs and must follow its row order: row 0 holds the letter 'X',
// row 1 the letter 'F'. Swapping the rows alone would relabel the drivers below.
constexpr int KIND_X = 0;
constexpr int KIND_F = 1;
}  // namespace

// Display names repeat between the two kinds, "ATI" in rows 7 and 28 for instance, so a driver is
// told apart by driverName. Those names need an exact comparison: "VESA" and "vesa" differ only in
// case, and "s3" begins both "s3fb" and "s3virge". The trailing numbers are row indexes and shift
// when a row is inserted.
const struct_videoDriver g_videoDrivers[g_videoDrivers_size] = {
    {"VESA Universal Driver", "VESA", &g_videoLibs[KIND_F], 0},  // 0
    {"VMware virtual", "vmwgfx", &g_videoLibs[KIND_F], 0},  // 1
    {"nVidia new", "nouveau", &g_videoLibs[KIND_F], 1},  // 2
    {"Intel i915..newest", "i915", &g_videoLibs[KIND_F], 3},  // 3
    {"ATI new", "radeon", &g_videoLibs[KIND_F], 1},  // 4
    {"Intel GMA500 (Poulsbo)", "psb_gfx", &g_videoLibs[KIND_F], 1},  // 5
    {"ATI Rage128", "aty128fb", &g_videoLibs[KIND_F], 1},  // 6
    {"ATI", "atyfb", &g_videoLibs[KIND_F], 1},  // 7
    {"Cirrus Logic", "cirrusfb", &g_videoLibs[KIND_F], 1},  // 8
    {"Geode GX", "gxfb", &g_videoLibs[KIND_F], 1},  // 9
    {"Geode GX1", "gx1fb", &g_videoLibs[KIND_F], 1},  // 10
    {"Intel i810, i815", "i810fb", &g_videoLibs[KIND_F], 3},  // 11
    {"Intel i830..i945", "intelfb", &g_videoLibs[KIND_F], 3},  // 12
    {"Geode LX", "lxfb", &g_videoLibs[KIND_F], 1},  // 13
    {"nVidia", "nvidiafb", &g_videoLibs[KIND_F], 1},  // 14
    {"Matrox", "matroxfb_base", &g_videoLibs[KIND_F], 1},  // 15
    {"ATI Radeon", "radeonfb", &g_videoLibs[KIND_F], 1},  // 16
    {"nVidia RIVA 128/TNT/TNT2", "rivafb", &g_videoLibs[KIND_F], 1},  // 17
    {"S3 Trio/Virge", "s3fb", &g_videoLibs[KIND_F], 1},  // 18
    {"S3 Savage", "savagefb", &g_videoLibs[KIND_F], 1},  // 19
    {"SIS/XGI", "sisfb", &g_videoLibs[KIND_F], 1},  // 20
    {"tdfx voodoo", "tdfxfb", &g_videoLibs[KIND_F], 1},  // 21
    {"Trident, VIA", "tridentfb", &g_videoLibs[KIND_F], 1},  // 22
    {"VIA, S3 Unichrome", "viafb", &g_videoLibs[KIND_F], 1},  // 23
    {"VIA VT8623 [CLE266]", "vt8623fb", &g_videoLibs[KIND_F], 1},  // 24
    {"XGI", "XGIfb", &g_videoLibs[KIND_F], 1},  // 25
    {"APM, Alliance Technology AT 24/25/3D", "apm", &g_videoLibs[KIND_X], 1},  // 26
    {"ARK Logic", "ark", &g_videoLibs[KIND_X], 1},  // 27
    {"ATI", "ati", &g_videoLibs[KIND_X], 1},  // 28
    {"Chips & Technologies", "chips", &g_videoLibs[KIND_X], 1},  // 29
    {"Cirrus Logic", "cirrus", &g_videoLibs[KIND_X], 1},  // 30
    {"Geode", "geode", &g_videoLibs[KIND_X], 1},  // 31
    {"GLINT/Permedia", "glint", &g_videoLibs[KIND_X], 1},  // 32
    {"Intel i8xx/i9xx", "i810", &g_videoLibs[KIND_X], 3},  // 33
    {"Matrox", "mga", &g_videoLibs[KIND_X], 1},  // 34
    {"NSC", "nsc", &g_videoLibs[KIND_X], 1},  // 35
    {"Nvidia", "nv", &g_videoLibs[KIND_X], 1},  // 36
    {"Openchrome for VIA", "openchrome", &g_videoLibs[KIND_X], 1},  // 37
    {"ATI Radeon HD", "radeonhd", &g_videoLibs[KIND_X], 1},  // 38
    {"RDC", "rdc", &g_videoLibs[KIND_X], 1},  // 39
    {"Rendition/Micron", "rendition", &g_videoLibs[KIND_X], 1},  // 40
    {"S3", "s3", &g_videoLibs[KIND_X], 1},  // 41
    {"S3 Virge", "s3virge", &g_videoLibs[KIND_X], 1},  // 42
    {"S3 Savage", "savage", &g_videoLibs[KIND_X], 1},  // 43
    {"SIS", "sis", &g_videoLibs[KIND_X], 1},  // 44
    {"3Dfx", "tdfx", &g_videoLibs[KIND_X], 1},  // 45
    {"Trident", "trident", &g_videoLibs[KIND_X], 1},  // 46
    {"Tseng Labs", "tseng", &g_videoLibs[KIND_X], 1},  // 47
    {"Unichrome for VIA", "unichrome", &g_videoLibs[KIND_X], 1},  // 48
    {"XGI", "xgi", &g_videoLibs[KIND_X], 1},  // 49
    {"VESA Universal driver", "vesa", &g_videoLibs[KIND_X], 1},  // 50
};
// The size constant again, so it is right only while the list above has a row for each index from
// 0 to 50.
const int g_videoDriversCount = g_videoDrivers_size;
