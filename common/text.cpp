/*
 * Turns numbers, IPv4 addresses and MACs into narrow or wide text, reads some of them back, and
 * converts between UTF-16 units, bytes and UTF-8. Most formatting goes through templates that
 * build the text once and take the character type from the output, so both widths agree. Addresses
 * are four bytes in memory order. Null MACs are reported by the functions that print or copy them
 * and by equalMAC, while sameMAC and validMAC just return false. The one lasting state is the
 * per-thread buffer of ipToText.
 */
#include "common/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internalError.h"
#include "unicode.h"

namespace {

const char kUpperDigits[] = "0123456789ABCDEF";
const char kLowerDigits[] = "0123456789abcdef";

// Formats as char and widens the result. The size of out is not checked: the caller must provide
// 12 elements, enough for "-2147483648" and its terminator.
template <class T>
void formatInt(int value, T* out) {
  char text[12];
  std::snprintf(text, sizeof text, "%d", value);
  int i = 0;
  for (; text[i]; ++i) out[i] = static_cast<T>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

// Reads the address byte by byte from memory, so no byte swap is needed. Four numbers of up to
// three digits and three dots make at most 15 characters.
template <class T, int N>
void formatIp(unsigned address, T (&out)[N]) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  SCOPY(out, text);
}

// Writes a separator before each byte except the first: 12 digits, 5 separators and the terminator
// fill out exactly. A null mac is reported and leaves an empty text, so callers can still use out.
template <class T>
void macDigits(const unsigned char* mac, T sep, const char* digits, T (&out)[18]) {
  if (!mac) {
    reportInternalError(EINVAL);
    out[0] = 0;
    return;
  }
  int n = 0;
  for (int i = 0; i < 6; ++i) {
    if (i) out[n++] = sep;
    // The high half comes first: 0x4D gives digits[4] and then digits[13], "4D".
    out[n++] = static_cast<T>(digits[mac[i] >> 4]);
    out[n++] = static_cast<T>(digits[mac[i] & 15]);
  }
  out[n] = 0;
}

// Reads six bytes without a null check, so the caller must make one first.
bool allBytes(const unsigned char* mac, unsigned char value) {
  for (int i = 0; i < 6; ++i)
    if (mac[i] != value) return false;
  return true;
}

}  // namespace

// ---- fixed texts ---------------------------------------------------------------

void copyDefaultIsoName(unsigned short (&out)[256]) { SCOPY(out, "velkor.iso"); }

void copyOptionIdPrefix(char (&out)[256]) { SCOPY(out, "<option id=\""); }

// ---- numbers -------------------------------------------------------------------

void intToText(int value, char* out) {
  if (out) formatInt(value, out);
}

void intToWideText(int value, unsigned short* out) {
  if (out) formatInt(value, out);
}

std::string intToString(int value) {
  char text[64];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

wideString intToWString(int value) { return stringToWString(intToString(value)); }

// Goes through a narrow copy of at most 63 units. Units that are not ASCII become '?', which ends
// the number for strtol.
int wideToInt(const unsigned short* text) {
  char narrow[64];
  wideToAscii(text, narrow, sizeof narrow);
  long v = std::strtol(narrow, nullptr, 10);
  // These limits matter where long has 64 bits. Where it has 32, strtol has already stopped at the
  // same values.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The array reference keeps the size, so sizeof is 16 here and not that of a pointer; longer text
// is cut.
void versionToText(int a, int b, int c, char (&out)[16]) { std::snprintf(out, sizeof out, "%d.%d.%d", a, b, c); }

unsigned swapBytes32(unsigned value) {
  // For 0x01020304 the four terms are 0x01, 0x0200, 0x030000 and 0x04000000, together 0x04030201.
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// ---- IPv4 addresses ------------------------------------------------------------

bool parseIPv4W(const wideString& text, unsigned* address) {
  if (!address) return false;
  // A text with a 0 inside would be read only up to it.
  for (unsigned short unit : text)
    if (!unit) return false;
  // Parsed into a local first, so *address keeps its old value when the text is refused.
  unsigned value = 0;
  if (!ip(text.c_str(), &value) || value == 0xFFFFFFFFu) return false;
  *address = value;
  return true;
}

void iptoa(unsigned address, char (&out)[16]) { formatIp(address, out); }

void iptoa(unsigned address, unsigned short (&out)[16]) { formatIp(address, out); }

// The result is overwritten by the next call on the same thread and ends with that thread; copy it
// to keep it longer.
const char* ipToText(unsigned address) {
  thread_local char text[16];
  iptoa(address, text);
  return text;
}

wideString ipToWString(unsigned address) {
  unsigned short text[16];
  iptoa(address, text);
  return text;
}

// Refuses just the two extremes; loopback or multicast addresses pass.
bool isValidIP(unsigned address) { return address != 0 && address != 0xFFFFFFFFu; }

// ---- MAC addresses ---------------------------------------------------------------

void macToText(const unsigned char* mac, char sep, bool lowerCase, char (&out)[18]) {
  macDigits(mac, sep, lowerCase ? kLowerDigits : kUpperDigits, out);
}

void macToWideText(const unsigned char* mac, unsigned short sep, unsigned short (&out)[18]) {
  macDigits(mac, sep, kUpperDigits, out);
}

void hexByteLower(unsigned char byte, char (&out)[3]) {
  out[0] = kLowerDigits[byte >> 4];
  out[1] = kLowerDigits[byte & 15];
  out[2] = 0;
}

void hexByteUpper(unsigned char byte, char (&out)[3]) {
  out[0] = kUpperDigits[byte >> 4];
  out[1] = kUpperDigits[byte & 15];
  out[2] = 0;
}

void hexByteWide(unsigned char byte, unsigned short (&out)[3]) {
  out[0] = static_cast<unsigned short>(kUpperDigits[byte >> 4]);
  out[1] = static_cast<unsigned short>(kUpperDigits[byte & 15]);
  out[2] = 0;
}

bool validMAC(const unsigned char* mac) {
  // The null test must stay first, since allBytes reads through the pointer.
  return mac && !allBytes(mac, 0x00) && !allBytes(mac, 0x44) && !allBytes(mac, 0xFF);
}

// Gives the same answer as sameMAC but also reports a null, for callers to whom a null is an
// error.
bool equalMAC(const unsigned char* a, const unsigned char* b) {
  if (!a || !b) {
    reportInternalError(EINVAL);
    return false;
  }
  return sameMAC(a, b);
}

bool sameMAC(const unsigned char* a, const unsigned char* b) {
  if (!a || !b) return false;
  for (int i = 0; i < 6; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// With either pointer null, nothing is written and the destination keeps its bytes.
void copyMAC(const unsigned char* source, unsigned char* destination) {
  if (!source || !destination) {
    reportInternalError(EINVAL);
    return;
  }
  for (int i = 0; i < 6; ++i) destination[i] = source[i];
}

// ---- owned strings ------------------------------------------------------------------

bool wstrEqualsStroka(const unsigned short* text, const stroka_base<unsigned short>& s) {
  if (!text) return false;
  int i = 0;
  // A text shorter than s differs at its own terminator, so the loop stops there, provided s has
  // no 0 within its length. The check after the loop refuses a longer text.
  for (; i < s.length; ++i)
    if (text[i] != s.text[i]) return false;
  return text[i] == 0;
}

bool wstrEqualsStrokaA(const unsigned short* text, const stroka_base<char>& s) {
  if (!text) return false;
  int i = 0;
  // The cast keeps bytes from 0x80 up positive; a signed char 0xE9 would otherwise never equal the
  // unit 0x00E9.
  for (; i < s.length; ++i)
    if (text[i] != static_cast<unsigned char>(s.text[i])) return false;
  return text[i] == 0;
}

void appendAscii(stroka_base<unsigned short>& s, const char* text) {
  if (!text) return;
  // Text beyond maxLength is cut here, before it is appended.
  unsigned short wide[stroka_base<unsigned short>::maxLength + 1];
  asciiToWide(text, wide, stroka_base<unsigned short>::maxLength + 1);
  s += wide;
}

// ---- encodings -------------------------------------------------------------------------

std::string wstringToUtf8(const wideString& text) {
  std::string out;
  out.reserve(text.size());
  // A 16-bit unit needs at most three bytes in UTF-8.
  char bytes[3];
  for (unsigned short unit : text) out.append(bytes, putUTF8Char(bytes, unit));
  return out;
}

// The length is checked before each unit, so it can reach 502 + 3 = 505 at most, and the
// terminator still fits in 512. A null text gives an empty one.
void wideToUtf8Bounded(const unsigned short* text, char (&out)[512]) {
  int length = 0;
  if (text)
    for (; *text && length <= 502; ++text) length += putUTF8Char(out + length, *text);
  out[length] = 0;
}

// True means no unit was replaced by '?', not that the whole text fitted. A null text returns
// false with out emptied.
bool wideToAscii(const unsigned short* text, char* out, int size) {
  if (!out || size < 1) return false;
  out[0] = 0;
  if (!text) return false;
  bool clean = true;
  int n = 0;
  for (; n < size - 1 && text[n]; ++n) {
    if (text[n] < 0x7F) {
      out[n] = static_cast<char>(text[n]);
    } else {
      out[n] = '?';
      clean = false;
    }
  }
  out[n] = 0;
  return clean;
}

// Goes by the length, not by a terminator, so a 0 inside is kept and the result has as many
// characters as the text has units.
std::string wstringToString(const wideString& text) {
  std::string out(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] < 0x7F) out[i] = static_cast<char>(text[i]);
  return out;
}

// Writes at most size - 1 units and then the terminator; a null text gives an empty one.
void asciiToWide(const char* text, unsigned short* out, int size) {
  if (!out || size < 1) return;
  int n = 0;
  if (text)
    for (; n < size - 1 && text[n]; ++n) out[n] = static_cast<unsigned char>(text[n]);
  out[n] = 0;
}

wideString stringToWString(const std::string& text) {
  wideString out(text.size(), 0);
  // Each byte becomes the unit of the same number, 0xFF giving 0x00FF; UTF-8 sequences are not
  // decoded.
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

// A null mac gives an empty string, after the report made in macDigits.
std::string macString(const unsigned char* mac, char sep) {
  char out[18];
  macToText(mac, sep, false, out);
  return out;
}
