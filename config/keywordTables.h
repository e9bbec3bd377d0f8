// The constant tables that option values are looked up in: keywords of the
// option readers, connection types, keyboard layouts, time zones and video
// drivers.  Exported, so that every program shares one vocabulary.
//
// Keywords compare ignoring ASCII case; where two rows share a keyword, the
// first row wins.
#pragma once

// ---- keyword tables ----------------------------------------------------------

struct keyword_entry {
  int value;
  const char* keyword;
};

enum mouse_type : int {
  MOUSE_NONE = 0,  // no row matched
  MOUSE_PS2 = 1,
  MOUSE_USB = 2,
  MOUSE_COM1 = 3,
  MOUSE_COM2 = 4,
  MOUSE_COM3 = 5,
  MOUSE_COM4 = 6,
  MOUSE_AUTO = 7,
};
enum mouse_wheel_type : int { MOUSE_WHEEL_NONE = 0, MOUSE_WHEEL_ON = 1, MOUSE_WHEEL_OFF = 2, MOUSE_WHEEL_AUTO = 3 };
enum turnoffmenu_type : int { TURNOFFMENU_OFF = 0, TURNOFFMENU_ON = 1, TURNOFFMENU_ALWAYS = 2, TURNOFFMENU_POWEROFF = 3 };
enum sound_rate_type : int {
  SOUND_RATE_AUTO = 0,
  SOUND_RATE_22050 = 22050,
  SOUND_RATE_32000 = 32000,
  SOUND_RATE_44100 = 44100,
  SOUND_RATE_48000 = 48000,
};
enum keyswitch_type : int { KEYSWITCH_ALT_SHIFT = 0, KEYSWITCH_CTRL_SHIFT = 1 };
enum sound_type : int { SOUND_OFF = 0, SOUND_ON = 1, SOUND_OSS = 2, SOUND_ALSA_GIT = 3, SOUND_REMOTE = 4 };
enum sound_control_type : int { SOUND_CONTROL_SW = 0, SOUND_CONTROL_HW = 1 };
enum infobox_type : int {
  INFOBOX_ALWAYS = 0,
  INFOBOX_LCTRL = 1,
  INFOBOX_RCTRL = 2,
  INFOBOX_LALT = 3,
  INFOBOX_RALT = 4,
  INFOBOX_LSHIFT = 5,
  INFOBOX_RSHIFT = 6,
  INFOBOX_NEVER = 7,
};
// The state of one serial port; the rows of serial_entry_data name them, with
// '#' standing for the port number.
enum serial_entry_type : int { SERIAL_UNUSED = 0, SERIAL_PORT = 1, SERIAL_USB_PORT = 2 };

extern const keyword_entry mouse_data[7];
extern const keyword_entry mouse_wheel_data[3];
extern const keyword_entry turnoffmenu_data[4];
extern const keyword_entry sound_rate_data[5];
extern const keyword_entry keyswitch_data[2];
extern const keyword_entry sound_data[5];
extern const keyword_entry sound_control_data[2];
extern const keyword_entry infobox_data[8];
extern const keyword_entry serial_entry_data[3];

// The first row of table whose keyword equals text ignoring ASCII case, or
// null.  Instantiated for char and unsigned short texts.
template <class T>
const keyword_entry* keyword_find(const keyword_entry* table, int count, const T* text);
template <class T, int N>
const keyword_entry* keyword_find(const keyword_entry (&table)[N], const T* text) {
  return keyword_find<T>(table, N, text);
}

// ---- connection types --------------------------------------------------------

struct server_type_enumeration {
  int type;
  int defaultPort;
  const char* prefix;
};

// rdp: 3389, vi: 10004, vnc: 5900, xpu: 3390.  A server value without one of
// these prefixes is of the first row's type.
extern const server_type_enumeration server_type_data[4];

// ---- keyboard layouts --------------------------------------------------------

struct struct_keyLayout {
  unsigned code;  // Windows keyboard layout or locale identifier
  const char* name;
};

constexpr int g_key_layouts_size = 126;
extern const struct_keyLayout g_key_layouts[g_key_layouts_size];
extern const int g_key_layouts_count;

// ---- time zones ----------------------------------------------------------------

// A SYSTEMTIME.  With year 0 it is a yearly rule: day 1 to 5 is the first to
// fifth dayOfWeek (0 Sunday) of the month, 5 the last; month 0 means the zone
// keeps no daylight saving time.
struct struct_timezoneDate {
  unsigned short year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(struct_timezoneDate) == 16);

// The time zone information of the RDP client info, with a display text in
// front.  Biases are minutes to add to local time to get UTC.
struct struct_timezone {
  const char* display;
  int bias;
  const char* standardName;
  struct_timezoneDate standardDate;  // when standard time begins
  int standardBias;
  const char* daylightName;
  struct_timezoneDate daylightDate;  // when daylight saving time begins
  int daylightBias;
};

// 91 zones and a terminating row whose texts are null; COR_timezone gives
// g_timezonesCount for "no zone".
constexpr int g_timezonesCount = 91;
extern const struct_timezone g_timezones[g_timezonesCount + 1];

// ---- video drivers -------------------------------------------------------------

struct struct_videoLib {
  const char* description;  // Windows-1251
  char letter;              // 'X' X.org drivers, 'F' kernel framebuffer drivers
};
extern const struct_videoLib g_videoLibs[2];

struct struct_videoDriver {
  const char* displayName;
  const char* driverName;  // the key of the video option and the driver module
  const struct_videoLib* kind;
  int flags;  // 0, 1 or 3, read by the video wizard
};

constexpr int g_videoDrivers_size = 51;
extern const struct_videoDriver g_videoDrivers[g_videoDrivers_size];
extern const int g_videoDriversCount;
