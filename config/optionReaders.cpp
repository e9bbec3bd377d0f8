/*
 * Converts option texts into typed settings, keeping no state between calls. Number readers go
 * through readWhole to _s2n_R, table readers through keyword_find, and literal words are tested
 * with isKeyword before the general form is tried. Readers built on readIntInRange store the
 * number before judging it, while those with a local number store or return it only once accepted.
 * REQUIRE_TEXT stops a null value at the entry of the readers that treat it as an internal error.
 */
#include "optionReaders.h"

#include "misc.h"
#include "videoDriver.h"

typedef unsigned short u16;

// A reader that needs a text reports a null value and fails.
#define REQUIRE_TEXT(value, failure) \
  do {                               \
    if (!(value)) {                  \
      INTERNAL_ERROR();              \
      return failure;                \
    }                                \
  } while (0)

namespace {

// strCASEcmp is true on equality, the reverse of the C library's strcasecmp, so its result is
// returned as it is.
bool isKeyword(const u16* value, const char* keyword) { return strCASEcmp(value, keyword); }

const u16* skipBlanks(const u16* p) {
  while (vk_detail::isBlank(*p)) ++p;
  return p;
}

bool isDigit(u16 c) { return c >= '0' && c <= '9'; }

// The whole value in the integer form.
bool readWhole(const u16* value, int& number) { return _s2n_R<u16, int>(value, number) == S2N_WHOLE; }

// Integer in range lo..hi, checked as unsigned; the empty text gives 0.
bool readIntInRange(const u16* value, int& number, unsigned lo, unsigned hi) {
  // The empty text skips the range test, which agrees with the callers here: their ranges all
  // start at 0.
  if (!*value) {
    number = 0;
    return true;
  }
  if (!readWhole(value, number)) return false;
  // As unsigned, a negative number becomes a huge one and fails the upper bound: -1 turns into
  // 4294967295, far above 100.
  unsigned n = static_cast<unsigned>(number);
  return n >= lo && n <= hi;
}

template <class E, int N>
bool readKeyword(const u16* value, const keyword_entry (&table)[N], E& result) {
  // The whole text must match a keyword; without a row, result keeps its old value.
  const keyword_entry* row = keyword_find(table, value);
  if (!row) return false;
  result = static_cast<E>(row->value);
  return true;
}

}  // namespace

// ---- integers ------------------------------------------------------------------

bool COR_readInt(const u16* value, int& number) {
  REQUIRE_TEXT(value, false);
  if (!*value) {
    number = 0;
    return true;
  }
  return readWhole(value, number);
}

bool COR_readInt_Off(const u16* value, int& number) {
  REQUIRE_TEXT(value, false);
  // The word must be tested first, because the integer form has no letters and would refuse it.
  if (isKeyword(value, "off")) {
    number = 0;
    return true;
  }
  return COR_readInt(value, number);
}

bool COR_connector(const u16* value, int& number) {
  REQUIRE_TEXT(value, false);
  return readIntInRange(value, number, 0, 1);
}

bool COR_sound_level(const u16* value, int& number) {
  REQUIRE_TEXT(value, false);
  return readIntInRange(value, number, 0, 100);
}

bool COR_autoshutdown(const u16* value, int& number) {
  REQUIRE_TEXT(value, false);
  return readIntInRange(value, number, 0, 100);
}

bool COR_sound_buffer(const u16* value, int& number) {
  REQUIRE_TEXT(value, false);
  if (!*value) {
    number = 0;
    return false;
  }
  if (!readWhole(value, number)) return false;
  // The number is already stored here: "600" returns false and leaves 600 in number, so the output
  // means nothing without the result.
  return number >= 50 && number <= 500;
}

bool COR_redraw_delay(const u16* value, unsigned& delay) {
  int n;
  // The order matters: null is ruled out before the text is read. The number goes to a local, so
  // delay changes only on success.
  if (!value || !*value || !readWhole(value, n)) return false;
  if (n < 50 || n > 3000) return false;
  delay = static_cast<unsigned>(n);
  return true;
}

bool COR_connect_timeout(const u16* value, unsigned& timeout) {
  int n;
  if (!value || !*value || !readWhole(value, n)) return false;
  // Zero is let through beside the range: 0, 5 and 180 pass, 4 and 181 fail.
  if (n != 0 && (n < 5 || n > 180)) return false;
  timeout = static_cast<unsigned>(n);
  return true;
}

int COR_doubleclick(const u16* value) {
  int n;
  if (!value || !*value || !readWhole(value, n)) return -1;
  return n >= 100 && n <= 1000 ? n : -1;
}

int COR_refresh(const u16* value) {
  REQUIRE_TEXT(value, -1);
  // 0 is a valid answer here, so a caller has to compare with -1 to detect failure.
  if (!*value || isKeyword(value, "auto")) return 0;
  int n;
  if (!readWhole(value, n)) return -1;
  return n >= 60 && n <= 120 ? n : -1;
}

// The number is read exactly, as a count of ten-millionths: an eighth digit
// after the point is refused whatever its value, and the range is checked on
// the exact decimal, so 8.0000001 and 0.0099999 are both out of range.
double COR_mouse_accel_mult(const u16* value) {
  // Counting in whole ten-millionths keeps the range test free of binary rounding: 0.01 is exactly
  // 100000 and 8.0 exactly 80000000.
  constexpr unsigned long long scale = 10000000ull;  // 10^7, seven digits after the point
  constexpr int maxFractionDigits = 7;
  if (!value) return -1.0;
  const u16* p = skipBlanks(value);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    // Blanks may stand between the sign and the digits, as in the integer form.
    p = skipBlanks(p + 1);
  }
  unsigned long long whole = 0, fraction = 0;
  int fractionDigits = 0;
  bool point = false, digits = false;
  for (;; ++p) {
    if (isDigit(*p)) {
      digits = true;
      unsigned d = *p - '0';
      if (!point) {
        // Tested before multiplying, so whole never exceeds 1000000009 and cannot overflow however
        // many digits follow. Leading zeros do no harm.
        if (whole > 100000000ull) return -1.0;
        whole = whole * 10 + d;
      } else {
        if (fractionDigits == maxFractionDigits) return -1.0;
        fraction = fraction * 10 + d;
        ++fractionDigits;
      }
    } else if (*p == '.' && !point) {
      // Digits are needed on only one side of the point: ".5" and "5." are both read, while "."
      // alone fails the digits test below.
      point = true;
    } else {
      break;  // a second '.' ends the number as well
    }
  }
  if (!digits) return -1.0;
  // Whatever ended the number must be followed by nothing but blanks, so "1.2.3" stops at the
  // second point and is refused.
  if (*skipBlanks(p)) return -1.0;
  if (negative) return -1.0;  // below 0.01 whatever the digits (also -0)
  if (whole > 8) return -1.0;
  // Pads the fraction to seven digits: "0.5" has fraction 5 with one digit, becomes 5000000 after
  // six steps, and is returned as 0.5.
  for (int i = fractionDigits; i < maxFractionDigits; ++i) fraction *= 10;
  unsigned long long scaled = whole * scale + fraction;
  // 8.0000001 gives 80000001 and 0.0099999 gives 99999, each one unit outside the limits.
  if (scaled < scale / 100 || scaled > 8 * scale) return -1.0;
  return static_cast<double>(scaled) / static_cast<double>(scale);
}

// ---- flags ---------------------------------------------------------------------

bool COR_readBool(const u16* value, bool& flag) {
  REQUIRE_TEXT(value, false);
  if (isKeyword(value, "on")) {
    flag = true;
    return true;
  }
  if (isKeyword(value, "off")) {
    flag = false;
    return true;
  }
  return false;
}

bool COR_rdpcompression(const u16* value, bool& flag) { return COR_readBool(value, flag); }
bool COR_noddc(const u16* value, bool& flag) { return COR_readBool(value, flag); }
bool COR_numlock(const u16* value, bool& flag) { return COR_readBool(value, flag); }
bool COR_clipboard(const u16* value, bool& flag) { return COR_readBool(value, flag); }
bool COR_smartcard(const u16* value, bool& flag) { return COR_readBool(value, flag); }
bool COR_scanner(const u16* value, bool& flag) { return COR_readBool(value, flag); }

// ---- addresses -------------------------------------------------------------------

bool COR_readIP(const u16* value, unsigned& address) {
  REQUIRE_TEXT(value, false);
  if (!*value) {
    address = 0;
    return true;
  }
  return ip<u16>(value, &address);
}

bool COR_readIP_On_Off(const u16* value, unsigned& address) {
  REQUIRE_TEXT(value, false);
  if (isKeyword(value, "on")) {
    address = COR_IP_ANY;
    return true;
  }
  if (isKeyword(value, "off")) {
    address = COR_IP_NONE;
    return true;
  }
  // The empty text reaches COR_readIP and gives 0, the same value as "off", so callers cannot tell
  // the two apart.
  return COR_readIP(value, address);
}

bool COR_httpd(const u16* value, unsigned& address) { return COR_readIP_On_Off(value, address); }
bool COR_managed(const u16* value, unsigned& address) { return COR_readIP_On_Off(value, address); }

// ---- screen ----------------------------------------------------------------------

int COR_bpp(const u16* value) {
  REQUIRE_TEXT(value, 0);
  // The match is on the exact text, so "24", "016" or " 16" finds no row and gives 0.
  static const keyword_entry depths[] = {{8, "8"}, {16, "16"}, {32, "32"}};
  const keyword_entry* row = keyword_find(depths, value);
  return row ? row->value : 0;
}

bool COR_resolution(const u16* value, int& width, int& height) {
  if (!value) return false;
  int w = 0, h = 0;
  const u16* end = nullptr;
  // S2N_MORE is the wanted outcome: text must remain after the width. For "1024x768" w is 1024,
  // end points at 'x', and the height is read from the character after it.
  if (_s2n_R<u16, int>(value, w, &end) != S2N_MORE) return false;
  if (*end != 'x' && *end != 'X' && *end != '*') return false;
  if (_s2n_R<u16, int>(end + 1, h) != S2N_WHOLE) return false;
  if (w < 300 || w > 2000 || h < 300 || h > 1500) return false;
  width = w;
  height = h;
  return true;
}

const struct_videoDriver* COR_video(const u16* value) {
  REQUIRE_TEXT(value, nullptr);
  constexpr int nameSize = 64;  // at most 63 characters
  u16 name[nameSize];
  int n = 0;
  for (;; ++n) {
    u16 c = value[n];
    bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
    if (!nameChar) break;
    // Refuses a 64th name character, which keeps the last cell free for the terminating 0.
    if (n == nameSize - 1) return nullptr;
    name[n] = c;
  }
  name[n] = 0;
  // For "VESA (f)" the name stops at the blank, the parenthesis is found after it, and the search
  // runs with "VESA" and 'F'.
  const u16* p = skipBlanks(value + n);
  if (*p != '(') return nullptr;
  p = skipBlanks(p + 1);
  char kind;
  if (*p == 'F' || *p == 'f')
    kind = 'F';
  else if (*p == 'X' || *p == 'x')
    kind = 'X';
  else
    return nullptr;
  return videoDriver_find<u16>(name, kind);
}

bool COR_graphic(const u16* value, unsigned& mask) {
  REQUIRE_TEXT(value, false);
  // "af" goes from 0x6F to 0x6E, then to 0xEE. Only lower-case letters count, repeating one
  // changes nothing, and no letter clears COR_GRAPHIC_DISABLE_CURSORSETTINGS.
  mask = COR_GRAPHIC_DEFAULT;
  for (const u16* p = value; *p; ++p) {
    switch (*p) {
      case 'a': mask &= ~COR_GRAPHIC_DISABLE_WALLPAPER; break;
      case 'b': mask &= ~COR_GRAPHIC_DISABLE_FULLWINDOWDRAG; break;
      case 'c': mask &= ~COR_GRAPHIC_DISABLE_MENUANIMATIONS; break;
      case 'd': mask &= ~COR_GRAPHIC_DISABLE_THEMING; break;
      case 'e': mask &= ~COR_GRAPHIC_DISABLE_CURSOR_SHADOW; break;
      case 'f': mask |= COR_GRAPHIC_ENABLE_FONT_SMOOTHING; break;
      case 'g': mask |= COR_GRAPHIC_ENABLE_DESKTOP_COMPOSITION; break;
      default: return false;
    }
  }
  return true;
}

// ---- keyboard and time zone ------------------------------------------------------

bool COR_keyboard(const u16* value, unsigned& layout, unsigned& second) {
  REQUIRE_TEXT(value, false);
  struct Special {
    const char* name;
    unsigned layout, second;
  };
  // These are tried before g_key_layouts, so a row there with one of these names is never reached.
  // Only they give a second value other than 0.
  static const Special specials[] = {
      {"pt-br-int", 0x00020409u, 0x0416u},
      {"ja", 0x0411u, 0x04110411u},
      {"ja-ime", 0xE0010411u, 0x04110411u},
  };
  for (const Special& s : specials) {
    if (isKeyword(value, s.name)) {
      layout = s.layout;
      second = s.second;
      return true;
    }
  }
  for (int i = 0; i < g_key_layouts_count; ++i) {
    if (isKeyword(value, g_key_layouts[i].name)) {
      layout = g_key_layouts[i].code;
      second = 0;
      return true;
    }
  }
  return false;
}

bool COR_timezone(const u16* value, int& index) {
  REQUIRE_TEXT(value, false);
  // Must come before the prefix search, since by that rule an empty text begins every zone name.
  // The stored count means no zone and must not be used as a zone's index.
  if (!*value || isKeyword(value, "off")) {
    index = g_timezonesCount;
    return true;
  }
  for (int i = 0; g_timezones[i].standardName; ++i) {
    // A shortened name is enough, and table order decides between zones that begin alike.
    if (beginCASEcmp(g_timezones[i].standardName, value)) {
      index = i;
      return true;
    }
  }
  return false;
}

// ---- keyword tables --------------------------------------------------------------

bool COR_infobox(const u16* value, infobox_type& result) {
  REQUIRE_TEXT(value, false);
  return readKeyword(value, infobox_data, result);
}
bool COR_sound_rate(const u16* value, sound_rate_type& result) {
  REQUIRE_TEXT(value, false);
  return readKeyword(value, sound_rate_data, result);
}
bool COR_sound(const u16* value, sound_type& result) {
  REQUIRE_TEXT(value, false);
  return readKeyword(value, sound_data, result);
}
bool COR_turnoffmenu(const u16* value, turnoffmenu_type& result) {
  REQUIRE_TEXT(value, false);
  return readKeyword(value, turnoffmenu_data, result);
}
bool COR_sound_control(const u16* value, sound_control_type& result) {
  REQUIRE_TEXT(value, false);
  return readKeyword(value, sound_control_data, result);
}
bool COR_keyswitch(const u16* value, keyswitch_type& result) {
  REQUIRE_TEXT(value, false);
  return readKeyword(value, keyswitch_data, result);
}

int COR_mouse_wheel(const u16* value) {
  REQUIRE_TEXT(value, 0);
  const keyword_entry* row = keyword_find(mouse_wheel_data, value);
  // 0 doubles as the failure result, so callers can only tell a match by a value other than 0.
  return row ? row->value : 0;
}

int COR_mouse(const u16* value) {
  REQUIRE_TEXT(value, 0);
  // Answered before the table is searched, so the result does not depend on mouse_data having such
  // a row.
  if (isKeyword(value, "ps2")) return MOUSE_PS2;
  const keyword_entry* row = keyword_find(mouse_data, value);
  return row ? row->value : 0;
}
