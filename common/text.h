// Number, IPv4-address and MAC-address text, and the conversions between
// 8-bit, UTF-8 and UTF-16 text, as the Windows programs use them.  The
// bounded templates, case-insensitive comparisons, `_s2n_R`, `ip`,
// `readVersion`, `MAC::load` and the UTF-8 character routines they build on
// are the base library's (misc.h, unicode.h).
//
// UTF-16 text is `unsigned short` units, owned as `wideString`, so that this
// file compiles and is tested in both build trees; a Win32 call site casts
// to `wchar_t`.  IPv4 addresses are u32 in network byte order: the first
// dotted part in the lowest-addressed byte.  A MAC is six bytes; all 0x00,
// all 0x44 and all 0xFF count as no MAC.
//
// A null pointer never crashes a helper: it gives the failure value (false,
// 0, an empty text) and, where said, an internal-error report.  Every
// helper is reentrant except ipToText, whose text lives until the calling
// thread's next call.
#pragma once

#include <string>

#include "misc.h"
#include "stroka.h"

using wideString = std::basic_string<unsigned short>;

// ---- fixed texts -------------------------------------------------------------

// "velkor.iso": the boot-CD page's default image name.
void copyDefaultIsoName(unsigned short (&out)[256]);
// "<option id=\"": the start of an HTML option element.
void copyOptionIdPrefix(char (&out)[256]);

// ---- numbers -------------------------------------------------------------------

// Decimal, '-' for negatives; the buffer must hold 12 characters.
void intToText(int value, char* out);
void intToWideText(int value, unsigned short* out);
template <int N>
void intToText(int value, char (&out)[N]) {
  static_assert(N >= 12, "room for \"-2147483648\" and the 0");
  intToText(value, static_cast<char*>(out));
}
template <int N>
void intToWideText(int value, unsigned short (&out)[N]) {
  static_assert(N >= 12, "room for \"-2147483648\" and the 0");
  intToWideText(value, static_cast<unsigned short*>(out));
}
std::string intToString(int value);
wideString intToWString(int value);

// The number at the start of text (its first 63 units, every non-ASCII unit
// read as '?'): leading blanks, a sign and digits; 0 when there is no
// number, and the nearest int for one too large.
int wideToInt(const unsigned short* text);

// "a.b.c" in decimal (cut to 15 characters).
void versionToText(int a, int b, int c, char (&out)[16]);

unsigned swapBytes32(unsigned value);

// ---- IPv4 addresses ------------------------------------------------------------

// Four decimal parts of 0..255 as `ip` reads them (blanks allowed around
// the parts, nothing else after the fourth; leading zeros are decimal), and
// not 255.255.255.255.  False for anything else, with *address unchanged.
bool parseIPv4W(const wideString& text, unsigned* address);

// Dotted decimal without leading zeros.
void iptoa(unsigned address, char (&out)[16]);
void iptoa(unsigned address, unsigned short (&out)[16]);
// The same text in a buffer of the calling thread, overwritten by its next
// call.
const char* ipToText(unsigned address);
wideString ipToWString(unsigned address);

// False for 0.0.0.0 and 255.255.255.255.
bool isValidIP(unsigned address);

// ---- MAC addresses ---------------------------------------------------------------
// (The six bytes are read with MAC::load of the base library; a 17-character
// text in the exact form is MAC::load with strict set.)

// Six pairs of hexadecimal digits with sep between them.  A null MAC is an
// internal error and gives the empty text.
void macToText(const unsigned char* mac, char sep, bool lowerCase, char (&out)[18]);
// The same, upper case, as a string.
std::string macString(const unsigned char* mac, char sep = ':');
// The same in UTF-16, upper-case digits.
void macToWideText(const unsigned char* mac, unsigned short sep, unsigned short (&out)[18]);

void hexByteLower(unsigned char byte, char (&out)[3]);
void hexByteUpper(unsigned char byte, char (&out)[3]);
void hexByteWide(unsigned char byte, unsigned short (&out)[3]);

// False for the three no-MAC values and for null.
bool validMAC(const unsigned char* mac);
// All six bytes equal; a null MAC is an internal error and gives false.
bool equalMAC(const unsigned char* a, const unsigned char* b);
// All six bytes equal; false for a null MAC, without a report.
bool sameMAC(const unsigned char* a, const unsigned char* b);
// Six bytes from source to destination; a null either side is an internal
// error and copies nothing.
void copyMAC(const unsigned char* source, unsigned char* destination);

// ---- owned strings ------------------------------------------------------------------

// text holds exactly the units of s (a null text equals nothing).
bool wstrEqualsStroka(const unsigned short* text, const stroka_base<unsigned short>& s);
// text holds the bytes of s, one unit for each byte.
bool wstrEqualsStrokaA(const unsigned short* text, const stroka_base<char>& s);
// Appends an 8-bit text to a UTF-16 string, one unit for each byte (at most
// 4096 of them, as every append).
void appendAscii(stroka_base<unsigned short>& s, const char* text);

// ---- encodings -------------------------------------------------------------------------
// Widening makes each byte the unit of the same value (bytes 0x80-0xFF as
// Latin-1); the callers hand ASCII.  Narrowing keeps units below 0x7F and
// turns every other unit into '?'.

// Unit by unit as putUTF8Char (a surrogate pair becomes two three-byte
// sequences).
std::string wstringToUtf8(const wideString& text);
// The same into 512 bytes: the text is cut after the unit that takes it past
// 502 bytes.
void wideToUtf8Bounded(const unsigned short* text, char (&out)[512]);

// Narrows text into size bytes (cut at size-1); false when a unit had to
// become '?' or a pointer is null.
bool wideToAscii(const unsigned short* text, char* out, int size);
std::string wstringToString(const wideString& text);

// Widens text into size units (cut at size-1).
void asciiToWide(const char* text, unsigned short* out, int size);
wideString stringToWString(const std::string& text);
