// Scan-code key records and their lookups.
#include "scancodes.h"

#include <unistd.h>

#include <cerrno>

#include "error.h"

// Each flag is tied to one record below through its state pointer. The lookups only hand the
// record out, so storing pressed through state, where it is not null, is left to the caller. Left
// and right stay apart even with the same scan byte: 0x1D alone leads to g_input_lctrl, E0 1D to
// g_input_rctrl.
bool g_input_lshift = false, g_input_rshift = false, g_input_lctrl = false, g_input_rctrl = false;
bool g_input_lalt = false, g_input_ralt = false, g_input_lwin = false, g_input_rwin = false;

// Stands for every failure of both lookups; a caller can tell it from a real key by id 0, which no
// enumerator uses.
const keyInfo g_nokey = {static_cast<enum_keys>(0), 0, 0, 1, nullptr, 0};

// id, scan, code, extended, state, keysym
const keyInfo g_singleKeys[SINGLE_KEYS] = {
    {KEYID_X05, 0x5E, 0x73, 1, nullptr, 0x0000},
    {KEYID_X06, 0x5F, 0x74, 1, nullptr, 0x0000},
    {KEYID_X07, 0x55, 0x75, 1, nullptr, 0x0000},
    {KEYID_ESC, 0x01, 0x01, 0, nullptr, 0xFF1B},
    {KEYID_F1, 0x3B, 0x3B, 0, nullptr, 0xFFBE},
    {KEYID_F2, 0x3C, 0x3C, 0, nullptr, 0xFFBF},
    {KEYID_F3, 0x3D, 0x3D, 0, nullptr, 0xFFC0},
    {KEYID_F4, 0x3E, 0x3E, 0, nullptr, 0xFFC1},
    {KEYID_F5, 0x3F, 0x3F, 0, nullptr, 0xFFC2},
    {KEYID_X1A, 0x64, 0x3F, 1, nullptr, 0x0000},
    {KEYID_F6, 0x40, 0x40, 0, nullptr, 0xFFC3},
    {KEYID_F7, 0x41, 0x41, 0, nullptr, 0xFFC4},
    {KEYID_F8, 0x42, 0x42, 0, nullptr, 0xFFC5},
    {KEYID_F9, 0x43, 0x43, 0, nullptr, 0xFFC6},
    {KEYID_F10, 0x44, 0x44, 0, nullptr, 0xFFC7},
    {KEYID_F11, 0x57, 0x57, 0, nullptr, 0xFFC8},
    {KEYID_F12, 0x58, 0x58, 0, nullptr, 0xFFC9},
    {KEYID_SYSRQ, 0x54, 0x00, 0, nullptr, 0xFF61},
    {KEYID_SCROLLLOCK, 0x46, 0x46, 0, nullptr, 0xFF14},
    {KEYID_KPEQUAL, 0x59, 0x0D, 0, nullptr, 0x003D},
    {KEYID_GRAVE, 0x29, 0x29, 0, nullptr, 0x007E},
    {KEYID_1, 0x02, 0x02, 0, nullptr, 0x0031},
    {KEYID_2, 0x03, 0x03, 0, nullptr, 0x0032},
    {KEYID_3, 0x04, 0x04, 0, nullptr, 0x0033},
    {KEYID_4, 0x05, 0x05, 0, nullptr, 0x0034},
    {KEYID_5, 0x06, 0x06, 0, nullptr, 0x0035},
    {KEYID_6, 0x07, 0x07, 0, nullptr, 0x0036},
    {KEYID_7, 0x08, 0x08, 0, nullptr, 0x0037},
    {KEYID_8, 0x09, 0x09, 0, nullptr, 0x0038},
    {KEYID_9, 0x0A, 0x0A, 0, nullptr, 0x0039},
    {KEYID_0, 0x0B, 0x0B, 0, nullptr, 0x0030},
    {KEYID_MINUS, 0x0C, 0x0C, 0, nullptr, 0x002D},
    {KEYID_EQUAL, 0x0D, 0x0D, 0, nullptr, 0x003D},
    {KEYID_BACKSPACE, 0x0E, 0x0E, 0, nullptr, 0xFF08},
    {KEYID_NUMLOCK, 0x45, 0x45, 0, nullptr, 0xFF7F},
    {KEYID_KPASTERISK, 0x37, 0x37, 0, nullptr, 0xFFAA},
    {KEYID_KPMINUS, 0x4A, 0x4A, 0, nullptr, 0xFFAD},
    {KEYID_TAB, 0x0F, 0x0F, 0, nullptr, 0xFF09},
    {KEYID_Q, 0x10, 0x10, 0, nullptr, 0x0051},
    {KEYID_W, 0x11, 0x11, 0, nullptr, 0x0057},
    {KEYID_E, 0x12, 0x12, 0, nullptr, 0x0045},
    {KEYID_R, 0x13, 0x13, 0, nullptr, 0x0052},
    {KEYID_T, 0x14, 0x14, 0, nullptr, 0x0054},
    {KEYID_Y, 0x15, 0x15, 0, nullptr, 0x0059},
    {KEYID_U, 0x16, 0x16, 0, nullptr, 0x0055},
    {KEYID_I, 0x17, 0x17, 0, nullptr, 0x0049},
    {KEYID_O, 0x18, 0x18, 0, nullptr, 0x004F},
    {KEYID_P, 0x19, 0x19, 0, nullptr, 0x0050},
    {KEYID_LEFTBRACE, 0x1A, 0x1A, 0, nullptr, 0x007B},
    {KEYID_RIGHTBRACE, 0x1B, 0x1B, 0, nullptr, 0x007D},
    {KEYID_BACKSLASH, 0x2B, 0x2B, 0, nullptr, 0x007C},
    {KEYID_KP7, 0x47, 0x47, 0, nullptr, 0xFFB7},
    {KEYID_KP8, 0x48, 0x48, 0, nullptr, 0xFFB8},
    {KEYID_KP9, 0x49, 0x49, 0, nullptr, 0xFFB9},
    {KEYID_KPPLUS, 0x4E, 0x4E, 0, nullptr, 0xFFAB},
    {KEYID_CAPSLOCK, 0x3A, 0x3A, 0, nullptr, 0xFFE5},
    {KEYID_A, 0x1E, 0x1E, 0, nullptr, 0x0041},
    {KEYID_S, 0x1F, 0x1F, 0, nullptr, 0x0053},
    {KEYID_D, 0x20, 0x20, 0, nullptr, 0x0044},
    {KEYID_F, 0x21, 0x21, 0, nullptr, 0x0046},
    {KEYID_G, 0x22, 0x22, 0, nullptr, 0x0047},
    {KEYID_H, 0x23, 0x23, 0, nullptr, 0x0048},
    {KEYID_J, 0x24, 0x24, 0, nullptr, 0x004A},
    {KEYID_K, 0x25, 0x25, 0, nullptr, 0x004B},
    {KEYID_L, 0x26, 0x26, 0, nullptr, 0x004C},
    {KEYID_SEMICOLON, 0x27, 0x27, 0, nullptr, 0x003A},
    {KEYID_APOSTROPHE, 0x28, 0x28, 0, nullptr, 0x0022},
    {KEYID_ENTER, 0x1C, 0x1C, 0, nullptr, 0xFF0D},
    {KEYID_KP4, 0x4B, 0x4B, 0, nullptr, 0xFFB4},
    {KEYID_KP5, 0x4C, 0x4C, 0, nullptr, 0xFFB5},
    {KEYID_KP6, 0x4D, 0x4D, 0, nullptr, 0xFFB6},
    {KEYID_LEFTSHIFT, 0x2A, 0x2A, 0, &g_input_lshift, 0xFFE1},
    {KEYID_Z, 0x2C, 0x2C, 0, nullptr, 0x005A},
    {KEYID_X, 0x2D, 0x2D, 0, nullptr, 0x0058},
    {KEYID_C, 0x2E, 0x2E, 0, nullptr, 0x0043},
    {KEYID_V, 0x2F, 0x2F, 0, nullptr, 0x0056},
    {KEYID_B, 0x30, 0x30, 0, nullptr, 0x0042},
    {KEYID_N, 0x31, 0x31, 0, nullptr, 0x004E},
    {KEYID_M, 0x32, 0x32, 0, nullptr, 0x004D},
    {KEYID_COMMA, 0x33, 0x33, 0, nullptr, 0x003C},
    {KEYID_DOT, 0x34, 0x34, 0, nullptr, 0x003E},
    {KEYID_SLASH, 0x35, 0x35, 0, nullptr, 0x003F},
    {KEYID_RIGHTSHIFT, 0x36, 0x36, 0, &g_input_rshift, 0xFFE2},
    {KEYID_KP1, 0x4F, 0x4F, 0, nullptr, 0xFFB1},
    {KEYID_KP2, 0x50, 0x50, 0, nullptr, 0xFFB2},
    {KEYID_KP3, 0x51, 0x51, 0, nullptr, 0xFFB3},
    {KEYID_LEFTCTRL, 0x1D, 0x1D, 0, &g_input_lctrl, 0xFFE3},
    {KEYID_LEFTALT, 0x38, 0x38, 0, &g_input_lalt, 0xFFE9},
    {KEYID_SPACE, 0x39, 0x39, 0, nullptr, 0x0020},
    {KEYID_KP0, 0x52, 0x52, 0, nullptr, 0xFFB0},
    {KEYID_KPDOT, 0x53, 0x53, 0, nullptr, 0xFF9F},
    {KEYID_102ND, 0x56, 0x56, 0, nullptr, 0x0000},
    {KEYID_RO, 0x73, 0x73, 0, nullptr, 0x0000},
    {KEYID_KPCOMMA, 0x7E, 0x7E, 0, nullptr, 0x0000},
};

// Keys after the E0 prefix.  Those with scan 0 are found by identifier only.
const keyInfo g_e0Keys[E0_KEYS] = {
    {KEYID_X02, 0x32, 0x32, 1, nullptr, 0x0000},
    {KEYID_X03, 0x65, 0x65, 1, nullptr, 0x0000},
    {KEYID_X04, 0x6C, 0x6C, 1, nullptr, 0x0000},
    {KEYID_X08, 0x03, 0x76, 1, nullptr, 0x0000},
    {KEYID_X09, 0x77, 0x77, 1, nullptr, 0x0000},
    {KEYID_X0A, 0x20, 0x20, 1, nullptr, 0x0000},
    {KEYID_X0B, 0x2E, 0x2E, 1, nullptr, 0x0000},
    {KEYID_X0C, 0x30, 0x30, 1, nullptr, 0x0000},
    {KEYID_X0D, 0x22, 0x22, 1, nullptr, 0x0000},
    {KEYID_X0E, 0x21, 0x21, 1, nullptr, 0x0000},
    {KEYID_X0F, 0x66, 0x66, 1, nullptr, 0x0000},
    {KEYID_X12, 0x75, 0x3B, 1, nullptr, 0x0000},
    {KEYID_X14, 0x07, 0x08, 1, nullptr, 0x0000},
    {KEYID_X16, 0x0A, 0x07, 1, nullptr, 0x0000},
    {KEYID_X18, 0x09, 0x3E, 1, nullptr, 0x0000},
    {KEYID_X1C, 0x2F, 0x40, 1, nullptr, 0x0000},
    {KEYID_X1E, 0x64, 0x00, 1, nullptr, 0x0000},
    {KEYID_X20, 0x0E, 0x00, 1, nullptr, 0x0000},
    {KEYID_X22, 0x5A, 0x00, 1, nullptr, 0x0000},
    {KEYID_X24, 0x00, 0x23, 1, nullptr, 0x0000},
    {KEYID_X26, 0x55, 0x51, 1, nullptr, 0x0000},
    {KEYID_X28, 0x39, 0x58, 1, nullptr, 0x0000},
    {KEYID_X2D, 0x76, 0x00, 1, nullptr, 0x0000},
    {KEYID_X2E, 0x7B, 0x00, 1, nullptr, 0x0000},
    {KEYID_INSERT, 0x52, 0x52, 1, nullptr, 0xFF63},
    {KEYID_HOME, 0x47, 0x47, 1, nullptr, 0xFF50},
    {KEYID_PAGEUP, 0x49, 0x49, 1, nullptr, 0xFF55},
    {KEYID_KPSLASH, 0x35, 0x35, 1, nullptr, 0xFFAF},
    {KEYID_DELETE, 0x53, 0x53, 1, nullptr, 0xFFFF},
    {KEYID_END, 0x4F, 0x4F, 1, nullptr, 0xFF57},
    {KEYID_PAGEDOWN, 0x51, 0x51, 1, nullptr, 0xFF56},
    {KEYID_UP, 0x48, 0x48, 1, nullptr, 0xFF52},
    {KEYID_KPENTER, 0x1C, 0x1C, 1, nullptr, 0xFF8D},
    {KEYID_LEFTMETA, 0x5B, 0x5B, 1, &g_input_lwin, 0xFFEB},
    {KEYID_RIGHTALT, 0x38, 0x38, 1, &g_input_ralt, 0xFFEA},
    {KEYID_COMPOSE, 0x5D, 0x5D, 1, nullptr, 0xFF67},
    {KEYID_RIGHTMETA, 0x5C, 0x5C, 1, &g_input_rwin, 0xFFEC},
    {KEYID_RIGHTCTRL, 0x1D, 0x1D, 1, &g_input_rctrl, 0xFFE4},
    {KEYID_LEFT, 0x4B, 0x4B, 1, nullptr, 0xFF51},
    {KEYID_DOWN, 0x50, 0x50, 1, nullptr, 0xFF54},
    {KEYID_RIGHT, 0x4D, 0x4D, 1, nullptr, 0xFF53},
    {KEYID_X87, 0x6A, 0x6A, 1, nullptr, 0x0000},
    {KEYID_X88, 0x69, 0x69, 1, nullptr, 0x0000},
    {KEYID_POWER, 0x5E, 0x00, 1, nullptr, 0x0000},
    {KEYID_SLEEP, 0x5F, 0x00, 1, nullptr, 0x0000},
    {KEYID_WAKEUP, 0x63, 0x00, 1, nullptr, 0x0000},
    {KEYID_X8F, 0x00, 0x05, 1, nullptr, 0x0000},
    {KEYID_X90, 0x00, 0x13, 1, nullptr, 0x0000},
    {KEYID_X91, 0x00, 0x14, 1, nullptr, 0x0000},
    {KEYID_X92, 0x00, 0x15, 1, nullptr, 0x0000},
    {KEYID_X93, 0x00, 0x16, 1, nullptr, 0x0000},
    {KEYID_X94, 0x00, 0x3C, 1, nullptr, 0x0000},
    {KEYID_X95, 0x00, 0x4C, 1, nullptr, 0x0000},
    {KEYID_X96, 0x00, 0x6B, 1, nullptr, 0x0000},
};

// Kept out of g_e0Keys because it takes four bytes to recognise: a record with scan 0x37 in that
// table would also answer to a plain E0 37.
const keyInfo g_printScreenKey = {KEYID_SYSRQ, 0x37, 0x00, 1, nullptr, 0xFF61};
// Scan 0x45 is also that of KEYID_NUMLOCK in g_singleKeys; the E1 prefix decides which of the two
// is meant.
const keyInfo g_pauseKey = {KEYID_PAUSE, 0x45, 0x00, 1, nullptr, 0xFF13};

namespace {

constexpr const char* kSource = "scancodes";

// Gets exactly one byte and starts over when a signal interrupts the read. End of file and other
// errors both give false; byte must not be used then, since the callers leave it uninitialised.
bool readByte(int fd, unsigned char& byte) {
  ssize_t n;
  while ((n = read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

// line is a fixed number from the caller that shows how far the sequence got: 216 for the first
// byte, 240 for the second, 251 for the third or fourth after E0 2A, 272 for the third after E1
// 1D.
void readFailed(int line) { dmessage("ERROR", kSource, "_preprocessKeyboard", line, "%s", VK_INTERNAL_ERROR_TEXT); }

}  // namespace

// Takes one byte for a plain key, two after a prefix, three for E1 1D and four for E0 2A. Nothing
// is put back when a read fails or a sequence is unknown: the next call goes on with the following
// byte, so fd must stand at the start of a key. The returned reference is to a constant record and
// stays valid for the whole run.
const keyInfo& _preprocessKeyboard(int fd, bool& pressed) {
  unsigned char b1, b2, b3, b4;
  if (!readByte(fd, b1)) {
    readFailed(216);
    return g_nokey;
  }
  // The prefixes have bit 7 set themselves and must be sorted out before the release bit is read,
  // or 0xE0 would pass for the release of scan 0x60.
  if (b1 != 0xE0 && b1 != 0xE1) {
    // Bit 7 marks a release and the low seven bits name the key: 0x1E is KEYID_A pressed, 0x9E is
    // KEYID_A released.
    pressed = !(b1 & 0x80);
    for (const keyInfo& key : g_singleKeys)
      if (key.scan == (b1 & 0x7F)) return key;
    amessage("Unknown scan 0x%02x.", b1 & 0x7F);
    return g_nokey;
  }
  if (!readByte(fd, b2)) {
    readFailed(240);
    return g_nokey;
  }
  // After a prefix the second byte alone decides pressed, in the longer sequences too; the release
  // bits of later bytes are masked off in the comparisons.
  pressed = !(b2 & 0x80);
  // Has to come before the table search: g_e0Keys has no scan 0x2A, so the search would report
  // these two bytes as unknown and leave the rest of the sequence to be read as another key.
  if (b1 == 0xE0 && (b2 & 0x7F) == 0x2A) {
    if (!readByte(fd, b3) || !readByte(fd, b4)) {
      readFailed(251);
      return g_nokey;
    }
    if (b3 == 0xE0 && (b4 & 0x7F) == 0x37) return g_printScreenKey;
    amessage("Unknown scan sequence 0x%02x 0x%02x 0x%02x 0x%02x.", b1, b2, b3, b4);
    return g_nokey;
  }
  // A keyboard sends E1 1D 45 E1 9D C5 when Pause goes down and nothing when it comes up. Two
  // calls use this up: the first gives g_pauseKey with pressed true, the second, where 0x9D has
  // bit 7 set, the same record with pressed false. A 0x45 left unread would come back as
  // KEYID_NUMLOCK.
  if (b1 == 0xE1 && (b2 & 0x7F) == 0x1D) {
    if (!readByte(fd, b3)) {
      readFailed(272);
      return g_nokey;
    }
    if ((b3 & 0x7F) == 0x45) return g_pauseKey;
    amessage("Unknown scan sequence 0x%02x 0x%02x 0x%02x.", b1, b2, b3);
    return g_nokey;
  }
  // The prefix changes the meaning of the byte: E0 48 finds KEYID_UP and E0 C8 its release, while
  // 0x48 alone finds KEYID_KP8.
  for (const keyInfo& key : g_e0Keys)
    if (key.scan == (b2 & 0x7F)) return key;
  amessage("Unknown scan sequence 0x%02x 0x%02x.", b1, b2);
  return g_nokey;
}

// Searches by identifier because scan bytes repeat between the tables. The order matters for
// KEYID_SYSRQ, which gives the scan 0x54 record of the first table. An id of 0, as in g_nokey,
// matches nothing and is reported.
const keyInfo& input_findKey(int id, bool /*flag*/) {
  for (const keyInfo& key : g_singleKeys)
    if (key.id == id) return key;
  for (const keyInfo& key : g_e0Keys)
    if (key.id == id) return key;
  if (g_printScreenKey.id == id) return g_printScreenKey;
  if (g_pauseKey.id == id) return g_pauseKey;
  dmessage("ERROR", kSource, "input_findKey", 385, "Bad key id %d.", id);
  return g_nokey;
}
