// Conversions between the three text encodings of the terminal: UTF-8
// (files, logs, the network), UTF-16 held as little-endian `unsigned short`
// code units (configuration values) and the 8-bit Cyrillic code page
// Windows-1251 (console texts).  Also a case-insensitive comparison and a
// wildcard match on UTF-8 texts, the path normaliser and the console table.
//
// Only the Basic Multilingual Plane is handled: one UTF-16 code unit is one
// character and a UTF-8 sequence is one to three bytes.  A surrogate unit is
// written as a three-byte sequence of its own.
//
// Conversions without a size trust the destination to be large enough and
// are meant for fixed internal buffers.  Anything that comes from a file or
// the network goes through the sized forms: they never write past the size,
// always terminate (size >= 1) and never leave half a UTF-8 sequence.
//
// Shared with the Windows programs: portable C++ only.
#pragma once

#include "error.h"
#include "stroka.h"

// Console screen map: the Unicode character shown for each byte of the
// console's 8-bit set.  0x00-0x7F are themselves, 0x80-0xFF Windows-1251,
// except the frame characters at 0x80-0x85 (U+250C U+2500 U+2510 U+2502
// U+2514 U+2518) and '@' at 0x98, which Windows-1251 leaves unassigned.
extern const unsigned short g_acm[256];

// Tables generated at build time (scripts/gen_unicode_tables.py).
namespace vk_unicode_tables {
// Windows-1251 bytes 0x80-0xFF; the unassigned 0x98 is 0xFFFF.
extern const unsigned short cp1251[128];
// Simple lowercase mappings of Unicode 4.0 in the BMP: {capital, small},
// sorted by capital.
constexpr int lowerCount = 714;
extern const unsigned short lower[lowerCount][2];
}  // namespace vk_unicode_tables

// The case table and its number of pairs.
const unsigned short (*unicodeLowerTable(int* count))[2];

// ---- single characters -----------------------------------------------------

// Decodes the character at *position and moves *position past it (a 0 byte
// too).  character may be null to validate and skip only.  A lone or missing
// continuation byte, a four-byte or longer form, or a null position give
// false and leave *position where it was; a decoder never looks past a 0.
// Overlong forms are accepted.
bool getUTF8Char(const char** position, unsigned short* character);

// Writes c as UTF-8 at out and returns the number of bytes (1, 2 or 3).
template <class T, class U>
int putUTF8Char(T* out, const U& c) {
  static_assert(sizeof(T) == 1, "UTF-8 goes into 8-bit characters");
  const unsigned u = static_cast<unsigned short>(c);
  if (u < 0x80) {
    out[0] = static_cast<T>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<T>(0xC0 | (u >> 6));
    out[1] = static_cast<T>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<T>(0xE0 | (u >> 12));
  out[1] = static_cast<T>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<T>(0x80 | (u & 0x3F));
  return 3;
}

// Writes character as UTF-8 at *position and moves *position past it.
void putUTF8Char(unsigned short character, char** position);

// ---- whole texts -----------------------------------------------------------
// Every conversion writes a terminating 0.  Null sources count as empty
// texts; a null destination (or a size below 1) writes nothing.

// UTF-8 to UTF-16.  An undecodable sequence is reported as an internal error
// and ends the text there.  True when the whole source was converted.
bool utf8ToUni(unsigned short* dst, const char* src);
bool utf8ToUni(unsigned short* dst, int dstUnits, const char* src);

// UTF-8 to UTF-16 without a report.  Returns the source position where the
// conversion stopped: the terminating 0 when all of it was converted,
// otherwise the undecodable sequence or the first character left out for
// lack of room.
const char* utf8ToWC(unsigned short* dst, const char* src);
const char* utf8ToWC(unsigned short* dst, int dstUnits, const char* src);

// UTF-16 to UTF-8.  Returns the position of the destination's terminating 0.
// The sized form stops before the first character whose bytes do not fit
// together with the terminator (null for a null destination or size < 1).
char* WCToUtf8(char* dst, const unsigned short* src);
char* WCToUtf8(char* dst, int dstBytes, const unsigned short* src);

// Copies exactly n code units (0 units included), keeping the low 8 bits of
// each.  The sized form copies at most dstBytes - 1 of them.
void uniToStr(char* dst, const unsigned short* src, int n);
void uniToStr(char* dst, int dstBytes, const unsigned short* src, int n);

// Number of code units before the terminating 0.
int unilen(const unsigned short* text);

// Number of characters.  An undecodable sequence is reported as an internal
// error with a dump of the text's first bytes, and gives 0.
int utf8len(const char* text);

// Stores the unit at source into **destination with its bytes swapped; the
// destination pointer is not moved.
void putWCBE2LE(unsigned short** destination, const unsigned short* source);

// Copies a big-endian UTF-16 text in little-endian order up to its 0 unit.
// Returns the position of the destination's terminating 0 (the sized form:
// null for a null destination or size < 1).
unsigned short* WCBigToLittleEndian(unsigned short* dst, const unsigned short* src);
unsigned short* WCBigToLittleEndian(unsigned short* dst, int dstUnits, const unsigned short* src);

// ---- Windows-1251 ----------------------------------------------------------

// UTF-16 to Windows-1251 into size bytes: at most size - 1 characters.  A
// character the code page lacks is logged ("Untranslatable unicode char")
// and written as '?'.
void u16_to_u8_win(char* dst, int size, const unsigned short* src);

// Windows-1251 to UTF-16 into size bytes: at most size / 2 - 1 characters.
// Returns the number of bytes written without the terminator.
int u8_to_u16_win(unsigned short* dst, int size, const char* src);

// The source in UTF-16, at most 4095 characters.
stroka_base<unsigned short> u8_to_u16(const char* src);

// ---- comparison and matching -------------------------------------------------
// Both compare characters through the case table.

// True when both UTF-8 texts hold the same characters ignoring case; false at
// the first difference or undecodable sequence.
bool mr_strnequal(const char* a, const char* b);

// Wildcard match ignoring case, with the sense of a comparison result: false
// when text matches pattern, true when it does not.  An empty pattern
// matches everything.
//
// The matcher keeps two flags rather than positions and never backtracks:
// '*' lets the next literal skip any number of text characters, '?' lets it
// skip at most one.  The first text character equal to the literal is taken
// and both flags are cleared, so
//   "*.txt" does NOT match "a.b.txt" (the first '.' is taken, then 't' meets
//   'b'), and "a?c" matches "ac" as well as "abc".
// At the pattern's end a pending '*' matches the rest, a pending '?' at most
// one more character.
bool mr_match(const char* pattern, const char* text);

// Rewrites a UTF-8 path in place into the terminal's form: '\' becomes '/',
// runs of '/' become one, a final '/' is removed.  A ':' in the path, an
// undecodable sequence or a path over 1023 bytes gives the empty text and
// false (the last two with an internal-error report).
bool convert_to_unix_filename(char* path);

// ---- console text and UTF-16 to UTF-8, cut to a buffer ----------------------

// Appends src to the text in dst as UTF-8: an 8-bit console text with each
// byte shown through g_acm, or a UTF-16 text unit by unit.  Characters are
// appended while the text is at most N - 6 bytes long.  When src does not
// fit, or dst already held more, the text is cut after its last whole
// character ending by byte N - 6 and "..." follows: normally bytes N-5..N-3,
// with the 0 at N-2.
template <class T, int N, class S>
void SCAT_CHAR2UTF8(T (&dst)[N], const S* src) {
  static_assert(sizeof(T) == 1 && (sizeof(S) == 1 || sizeof(S) == 2), "8-bit or UTF-16 sources");
  static_assert(N >= 8, "room for a character, \"...\" and the 0");
  constexpr int limit = N - 6;  // last index a full text may use
  if (!src) {
    INTERNAL_ERROR();
    return;
  }
  int length = SLEN<T>(dst, N);
  while (length <= limit && *src) {
    if constexpr (sizeof(S) == 1)
      length += putUTF8Char(dst + length, g_acm[static_cast<unsigned char>(*src)]);
    else
      length += putUTF8Char(dst + length, static_cast<unsigned short>(*src));
    ++src;
  }
  if (!*src && length <= limit) {
    dst[length] = 0;
    return;
  }
  // Cut at a character boundary: a sequence crossing the limit is left out
  // whole (its lead byte is at most two bytes back for a BMP character).
  auto byte = [&](int i) { return static_cast<unsigned char>(dst[i]); };
  int cut = limit + 1;
  if (length > cut) {
    int start = cut;
    while (start > cut - 2 && (byte(start) & 0xC0) == 0x80) --start;
    if (byte(start) >= 0xC0) cut = start;
  }
  dst[cut] = '.';
  dst[cut + 1] = '.';
  dst[cut + 2] = '.';
  dst[cut + 3] = 0;
}
