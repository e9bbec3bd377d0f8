// Raw keyboard scan codes (set 1, as a keyboard in scan-code mode sends them)
// turned into key records with fixed identifiers.  The library offers the
// records, the modifier flags and the lookups; the program that switches the
// keyboard into scan-code mode reads the keys and keeps the flags.  Linux only.
#pragma once

#include <cstdint>

// Key identifiers (32-bit).  Keys without a common name are named by their
// identifier.  One identifier, KEYID_SYSRQ, has two records: SysRq (scan
// 0x54) and the Print Screen sequence E0 2A E0 37.
enum enum_keys : int {
  KEYID_X02 = 0x02,
  KEYID_X03 = 0x03,
  KEYID_X04 = 0x04,
  KEYID_X05 = 0x05,
  KEYID_X06 = 0x06,
  KEYID_X07 = 0x07,
  KEYID_X08 = 0x08,
  KEYID_X09 = 0x09,
  KEYID_X0A = 0x0A,
  KEYID_X0B = 0x0B,
  KEYID_X0C = 0x0C,
  KEYID_X0D = 0x0D,
  KEYID_X0E = 0x0E,
  KEYID_X0F = 0x0F,
  KEYID_ESC = 0x10,
  KEYID_F1 = 0x11,
  KEYID_X12 = 0x12,
  KEYID_F2 = 0x13,
  KEYID_X14 = 0x14,
  KEYID_F3 = 0x15,
  KEYID_X16 = 0x16,
  KEYID_F4 = 0x17,
  KEYID_X18 = 0x18,
  KEYID_F5 = 0x19,
  KEYID_X1A = 0x1A,
  KEYID_F6 = 0x1B,
  KEYID_X1C = 0x1C,
  KEYID_F7 = 0x1D,
  KEYID_X1E = 0x1E,
  KEYID_F8 = 0x1F,
  KEYID_X20 = 0x20,
  KEYID_F9 = 0x21,
  KEYID_X22 = 0x22,
  KEYID_F10 = 0x23,
  KEYID_X24 = 0x24,
  KEYID_F11 = 0x25,
  KEYID_X26 = 0x26,
  KEYID_F12 = 0x27,
  KEYID_X28 = 0x28,
  KEYID_SYSRQ = 0x29,
  KEYID_SCROLLLOCK = 0x2A,
  KEYID_PAUSE = 0x2B,
  KEYID_KPEQUAL = 0x2C,
  KEYID_X2D = 0x2D,
  KEYID_X2E = 0x2E,
  KEYID_GRAVE = 0x2F,
  KEYID_1 = 0x30,
  KEYID_2 = 0x31,
  KEYID_3 = 0x32,
  KEYID_4 = 0x33,
  KEYID_5 = 0x34,
  KEYID_6 = 0x35,
  KEYID_7 = 0x36,
  KEYID_8 = 0x37,
  KEYID_9 = 0x38,
  KEYID_0 = 0x39,
  KEYID_MINUS = 0x3A,
  KEYID_EQUAL = 0x3B,
  KEYID_BACKSPACE = 0x3C,
  KEYID_INSERT = 0x3D,
  KEYID_HOME = 0x3E,
  KEYID_PAGEUP = 0x3F,
  KEYID_NUMLOCK = 0x40,
  KEYID_KPSLASH = 0x41,
  KEYID_KPASTERISK = 0x42,
  KEYID_KPMINUS = 0x43,
  KEYID_TAB = 0x44,
  KEYID_Q = 0x45,
  KEYID_W = 0x46,
  KEYID_E = 0x47,
  KEYID_R = 0x48,
  KEYID_T = 0x49,
  KEYID_Y = 0x4A,
  KEYID_U = 0x4B,
  KEYID_I = 0x4C,
  KEYID_O = 0x4D,
  KEYID_P = 0x4E,
  KEYID_LEFTBRACE = 0x4F,
  KEYID_RIGHTBRACE = 0x50,
  KEYID_BACKSLASH = 0x51,
  KEYID_DELETE = 0x52,
  KEYID_END = 0x53,
  KEYID_PAGEDOWN = 0x54,
  KEYID_KP7 = 0x55,
  KEYID_KP8 = 0x56,
  KEYID_KP9 = 0x57,
  KEYID_KPPLUS = 0x58,
  KEYID_CAPSLOCK = 0x59,
  KEYID_A = 0x5A,
  KEYID_S = 0x5B,
  KEYID_D = 0x5C,
  KEYID_F = 0x5D,
  KEYID_G = 0x5E,
  KEYID_H = 0x5F,
  KEYID_J = 0x60,
  KEYID_K = 0x61,
  KEYID_L = 0x62,
  KEYID_SEMICOLON = 0x63,
  KEYID_APOSTROPHE = 0x64,
  KEYID_ENTER = 0x65,
  KEYID_KP4 = 0x66,
  KEYID_KP5 = 0x67,
  KEYID_KP6 = 0x68,
  KEYID_LEFTSHIFT = 0x69,
  KEYID_Z = 0x6A,
  KEYID_X = 0x6B,
  KEYID_C = 0x6C,
  KEYID_V = 0x6D,
  KEYID_B = 0x6E,
  KEYID_N = 0x6F,
  KEYID_M = 0x70,
  KEYID_COMMA = 0x71,
  KEYID_DOT = 0x72,
  KEYID_SLASH = 0x73,
  KEYID_RIGHTSHIFT = 0x74,
  KEYID_UP = 0x75,
  KEYID_KP1 = 0x76,
  KEYID_KP2 = 0x77,
  KEYID_KP3 = 0x78,
  KEYID_KPENTER = 0x79,
  KEYID_LEFTCTRL = 0x7A,
  KEYID_LEFTMETA = 0x7B,
  KEYID_LEFTALT = 0x7C,
  KEYID_SPACE = 0x7D,
  KEYID_RIGHTALT = 0x7E,
  KEYID_COMPOSE = 0x7F,
  KEYID_RIGHTMETA = 0x80,
  KEYID_RIGHTCTRL = 0x81,
  KEYID_LEFT = 0x82,
  KEYID_DOWN = 0x83,
  KEYID_RIGHT = 0x84,
  KEYID_KP0 = 0x85,
  KEYID_KPDOT = 0x86,
  KEYID_X87 = 0x87,
  KEYID_X88 = 0x88,
  KEYID_POWER = 0x89,
  KEYID_SLEEP = 0x8A,
  KEYID_WAKEUP = 0x8B,
  KEYID_102ND = 0x8C,
  KEYID_RO = 0x8D,
  KEYID_KPCOMMA = 0x8E,
  KEYID_X8F = 0x8F,
  KEYID_X90 = 0x90,
  KEYID_X91 = 0x91,
  KEYID_X92 = 0x92,
  KEYID_X93 = 0x93,
  KEYID_X94 = 0x94,
  KEYID_X95 = 0x95,
  KEYID_X96 = 0x96,
};

// One key of a PC keyboard.
struct keyInfo {
  enum_keys id;
  uint8_t scan;      // scan code with the release bit cleared; after E0, the byte after it
  uint8_t code;      // translated scan code
  uint8_t extended;  // 1 for keys sent with a prefix (and a few others)
  bool* state;       // the modifier flag this key tracks, null for other keys
  uint32_t keysym;   // X11 keysym, 0 where none
};

// Modifier flags, set and cleared by the program that reads scan codes.
extern bool g_input_lshift, g_input_rshift, g_input_lctrl, g_input_rctrl;
extern bool g_input_lalt, g_input_ralt, g_input_lwin, g_input_rwin;

// No key at all: every field 0 except extended = 1.
extern const keyInfo g_nokey;

// The record tables: 94 single-byte keys, 54 keys after E0, Print Screen
// (E0 2A E0 37) and Pause (E1 1D 45).
constexpr int SINGLE_KEYS = 94;
constexpr int E0_KEYS = 54;
extern const keyInfo g_singleKeys[SINGLE_KEYS];
extern const keyInfo g_e0Keys[E0_KEYS];
extern const keyInfo g_printScreenKey;
extern const keyInfo g_pauseKey;

// Reads one key's scan-code bytes from fd and returns its record; pressed is
// true for a make code and false for a break code.  A failed read or an
// unknown code is logged and gives g_nokey (pressed is then meaningless).
const keyInfo& _preprocessKeyboard(int fd, bool& pressed);

// The first record of an identifier (single-byte keys, then E0 keys, then
// Print Screen and Pause); an unknown identifier is reported and gives
// g_nokey.  flag has no effect.
const keyInfo& input_findKey(int id, bool flag = false);
