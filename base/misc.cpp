/*
 * Turns MAC address text into six bytes and builds a default host name from such bytes; both load
 * overloads check the length first, then share one parser.
 */
#include "misc.h"

namespace {

template <class T>
bool loadMac(const T* text, T sep, unsigned char* out) {
  // Pairs collect here first, so a bad digit or separator leaves out untouched.
  unsigned char bytes[6];
  for (int i = 0; i < 6; ++i) {
    if (!hexadigits(text + i * 3, &bytes[i])) return false;
    if (i < 5 && text[i * 3 + 2] != sep) return false;
  }
  for (int i = 0; i < 6; ++i) out[i] = bytes[i];
  return true;
}

}  // namespace

bool MAC::load(const char* text, char sep, bool strict) {
  if (!text) return false;
  int len = SLEN(text, 19);
  // Without strict one extra character may follow: 17 and 18 pass, 19 does not.
  if (len < 17 || (strict && len != 17) || len > 18) return false;
  return loadMac(text, sep, b);
}

bool MAC::load(const unsigned short* text, unsigned short sep) {
  if (!text || SLEN(text, 18) != 17) return false;
  return loadMac(text, sep, b);
}

void defaultHostname(char (&name)[32], const unsigned char* mac) {
  static const char digits[] = "0123456789ABCDEF";
  if (!mac) {
    INTERNAL_ERROR();
    return;
  }
  char out[16] = "vkt";
  for (int i = 0; i < 6; ++i) {
    out[3 + i * 2] = digits[mac[i] >> 4];
    out[4 + i * 2] = digits[mac[i] & 15];
  }
  out[15] = 0;
  SCOPY(name, out);
}
