/*
 * Converts text between UTF-8, UTF-16 units and Windows-1251, and builds case-insensitive
 * comparison, wildcard matching and path conversion on top. All UTF-8 reading goes through
 * getUTF8Char, which moves the caller's position only after a complete sequence, so a stopped
 * conversion can return the place of the trouble. Sized forms reserve one place for the
 * terminator; unsized forms rely on the caller's buffer being large enough. The functions share
 * only constant tables and keep no state between calls.
 */
#include "unicode.h"

#include <cstring>

namespace {

// The 0 that ends a text fails this test too, which is what stops a sequence cut off by the end.
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Number of UTF-8 bytes putUTF8Char writes for c.
int utf8Bytes(unsigned short c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

// The scan relies on the table being in ascending order: it gives up at the first entry greater
// than c. A character without an entry comes back unchanged, so 0x0041 gives 0x0061 and 0x0061
// stays.
unsigned short toLower(unsigned short c) {
  using vk_unicode_tables::lower;
  for (int i = 0; i < vk_unicode_tables::lowerCount && lower[i][0] <= c; ++i)
    if (lower[i][0] == c) return lower[i][1];
  return c;
}

bool getLowerUTF8Char(const char** position, unsigned short* character) {
  unsigned short c;
  if (!getUTF8Char(position, &c)) return false;
  if (character) *character = toLower(c);
  return true;
}

// Windows-1251 byte of a UTF-16 unit; 0 when the code page lacks it.
unsigned char cp1251Byte(unsigned short c) {
  // The result 0 can mean "not found" because the caller ends its loop at a 0 unit and does not
  // pass one in.
  if (c < 0x80) return static_cast<unsigned char>(c);
  for (int i = 0; i < 128; ++i)
    if (vk_unicode_tables::cp1251[i] == c) return static_cast<unsigned char>(0x80 + i);
  return 0;
}

unsigned short cp1251Unit(unsigned char b) {
  return b < 0x80 ? b : vk_unicode_tables::cp1251[b - 0x80];
}

// UTF-8 to UTF-16 into at most room units plus the terminator.  Returns the
// source position where it stopped; *bad tells whether that was an
// undecodable sequence.
const char* decodeInto(unsigned short* dst, int room, const char* src, bool* bad) {
  *bad = false;
  // A null source gives an empty text and a null result, which utf8ToUni counts as converted
  // completely.
  if (!src) {
    *dst = 0;
    return src;
  }
  const char* p = src;
  int n = 0;
  while (*p && n < room) {
    // On failure p has not moved, so the returned position is the first byte of the bad sequence.
    if (!getUTF8Char(&p, dst + n)) {
      *bad = true;
      break;
    }
    ++n;
  }
  // n can equal room here, so dst must hold room + 1 units.
  dst[n] = 0;
  return p;
}

}  // namespace

const unsigned short (*unicodeLowerTable(int* count))[2] {
  if (count) *count = vk_unicode_tables::lowerCount;
  return vk_unicode_tables::lower;
}

// ---- single characters -----------------------------------------------------

bool getUTF8Char(const char** position, unsigned short* character) {
  if (!position || !*position) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*position);
  unsigned c;
  int length;
  if (p[0] < 0x80) {
    c = p[0];
    length = 1;
  } else if ((p[0] & 0xE0) == 0xC0) {
    if (!isContinuation(p[1])) return false;
    c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    length = 2;
  } else if ((p[0] & 0xF0) == 0xE0) {
    // Each byte is looked at only after the one before it proved to be part
    // of the sequence, so a text ending early is never read past its 0.
    if (!isContinuation(p[1]) || !isContinuation(p[2])) return false;
    // For E2 82 AC this is 0x2000 | 0x80 | 0x2C = 0x20AC. The 4 + 6 + 6 bits fill 16, so the cast
    // below loses nothing.
    c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    length = 3;
  } else {
    // Reached by a continuation byte without a lead byte and by lead bytes from 0xF0 up, whose
    // characters do not fit one unit.
    return false;
  }
  if (character) *character = static_cast<unsigned short>(c);
  *position += length;
  return true;
}

void putUTF8Char(unsigned short character, char** position) {
  if (!position || !*position) return;
  *position += putUTF8Char(*position, character);
}

// ---- whole texts -----------------------------------------------------------

bool utf8ToUni(unsigned short* dst, const char* src) {
  if (!dst) return false;
  bool bad;
  // The limit is out of practical reach, so the source alone decides how much is written.
  const char* stop = decodeInto(dst, 0x7FFFFFFF, src, &bad);
  if (bad) INTERNAL_ERROR();
  return !stop || !*stop;
}

bool utf8ToUni(unsigned short* dst, int dstUnits, const char* src) {
  if (!dst || dstUnits < 1) return false;
  bool bad;
  // One unit is kept for the terminator: 4 units take at most 3 characters.
  const char* stop = decodeInto(dst, dstUnits - 1, src, &bad);
  if (bad) INTERNAL_ERROR();
  return !stop || !*stop;
}

const char* utf8ToWC(unsigned short* dst, const char* src) {
  if (!dst) return src;
  bool bad;
  return decodeInto(dst, 0x7FFFFFFF, src, &bad);
}

const char* utf8ToWC(unsigned short* dst, int dstUnits, const char* src) {
  // Returning src tells the caller that nothing was consumed.
  if (!dst || dstUnits < 1) return src;
  bool bad;
  return decodeInto(dst, dstUnits - 1, src, &bad);
}

char* WCToUtf8(char* dst, const unsigned short* src) {
  if (!dst) return dst;
  if (src)
    for (; *src; ++src) putUTF8Char(*src, &dst);
  *dst = 0;
  return dst;
}

char* WCToUtf8(char* dst, int dstBytes, const unsigned short* src) {
  // Null is returned here because no terminator could be written; otherwise the result points to
  // the terminator.
  if (!dst || dstBytes < 1) return nullptr;
  char* end = dst + dstBytes - 1;  // where the terminator goes at the latest
  if (src)
    for (; *src && utf8Bytes(*src) <= end - dst; ++src) putUTF8Char(*src, &dst);
  *dst = 0;
  return dst;
}

void uniToStr(char* dst, const unsigned short* src, int n) {
  if (!dst) return;
  int i = 0;
  if (src)
    for (; i < n; ++i) dst[i] = static_cast<char>(src[i] & 0xFF);
  dst[i] = 0;
}

void uniToStr(char* dst, int dstBytes, const unsigned short* src, int n) {
  if (!dst || dstBytes < 1) return;
  // The smaller of the two counts is used, which leaves a byte for the 0. A negative n copies
  // nothing and gives an empty text.
  uniToStr(dst, src, n < dstBytes - 1 ? n : dstBytes - 1);
}

int unilen(const unsigned short* text) {
  int n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

int utf8len(const char* text) {
  if (!text) return 0;
  int n = 0;
  for (const char* p = text; *p; ++n) {
    // One bad sequence makes the whole length 0, whatever was counted before it.
    if (!getUTF8Char(&p, nullptr)) {
      INTERNAL_ERROR();
      int shown = 0;
      while (shown < 64 && text[shown]) ++shown;
      hexDump(text, shown);
      return 0;
    }
  }
  return n;
}

// Swaps the bytes of one unit, 0x1604 to 0x0416, and leaves the position alone. The loops below
// advance dst themselves.
void putWCBE2LE(unsigned short** destination, const unsigned short* source) {
  if (!destination || !*destination || !source) return;
  **destination = static_cast<unsigned short>((*source >> 8) | (*source << 8));
}

unsigned short* WCBigToLittleEndian(unsigned short* dst, const unsigned short* src) {
  if (!dst) return dst;
  if (src)
    for (; *src; ++src, ++dst) putWCBE2LE(&dst, src);
  *dst = 0;
  return dst;
}

unsigned short* WCBigToLittleEndian(unsigned short* dst, int dstUnits, const unsigned short* src) {
  if (!dst || dstUnits < 1) return nullptr;
  unsigned short* end = dst + dstUnits - 1;
  if (src)
    for (; *src && dst < end; ++src, ++dst) putWCBE2LE(&dst, src);
  *dst = 0;
  return dst;
}

// ---- Windows-1251 ----------------------------------------------------------

void u16_to_u8_win(char* dst, int size, const unsigned short* src) {
  if (!dst || size <= 0) return;
  int n = 0;
  if (src)
    for (; n < size - 1 && src[n]; ++n) {
      unsigned char b = cp1251Byte(src[n]);
      // The '?' keeps the output at one byte per unit, so n serves as the index for both texts.
      if (!b) {
        dmessage("ERROR", VK_SOURCE, "u16_to_u8_int", __LINE__, "Untranslatable unicode char %04x.",
                 static_cast<unsigned>(src[n]));
        b = '?';
      }
      dst[n] = static_cast<char>(b);
    }
  dst[n] = 0;
}

int u8_to_u16_win(unsigned short* dst, int size, const char* src) {
  // Below two bytes there is no room even for the terminator.
  if (!dst || size < 2) return 0;
  int n = 0;
  if (src)
    for (; n < size / 2 - 1 && src[n]; ++n) dst[n] = cp1251Unit(static_cast<unsigned char>(src[n]));
  dst[n] = 0;
  // The result is in bytes and leaves out the terminator.
  return n * 2;
}

stroka_base<unsigned short> u8_to_u16(const char* src) {
  unsigned short buffer[4096];
  // The size is passed in bytes, which gives at most 4095 characters; longer text is cut. A null
  // source still writes the 0, so the buffer is set before it is read.
  u8_to_u16_win(buffer, sizeof buffer, src);
  return stroka_base<unsigned short>(buffer);
}

// ---- comparison and matching -------------------------------------------------

bool mr_strnequal(const char* a, const char* b) {
  for (;;) {
    unsigned short ca, cb;
    if (!getLowerUTF8Char(&a, &ca) || !getLowerUTF8Char(&b, &cb) || ca != cb) return false;
    // Both characters are equal here, so a 0 means that both texts ended together.
    if (ca == 0) return true;
  }
}

bool mr_match(const char* pattern, const char* text) {
  // No pattern means no restriction: false is the result for a match.
  if (!pattern || !*pattern) return false;
  if (!text) text = "";
  // These flags hold wildcards that were read but not yet used up. The next ordinary character of
  // the pattern decides how much text they cover.
  bool anyRun = false, anyOne = false;
  for (;;) {
    unsigned short pc;
    // An undecodable sequence in the pattern is treated like its end.
    if (!*pattern || !getLowerUTF8Char(&pattern, &pc)) {
      if (anyRun) return false;
      if (anyOne) {
        // At most one character may remain.
        return *text && !(getUTF8Char(&text, nullptr) && !*text);
      }
      return *text != 0;
    }
    if (pc == '*') {
      anyRun = true;
      continue;
    }
    if (pc == '?') {
      anyOne = true;
      continue;
    }
    for (;;) {
      unsigned short tc;
      if (!*text || !getLowerUTF8Char(&text, &tc)) return true;
      // The first match is taken and clears the wildcards, and the search does not return to try a
      // later one.
      if (tc == pc) {
        anyRun = anyOne = false;
        break;
      }
      if (anyRun) continue;
      if (!anyOne) return true;
      // The one character '?' allows is now used. For "a?c" and "abbc" the first b is skipped and
      // the second is a mismatch.
      anyOne = false;
    }
  }
}

bool convert_to_unix_filename(char* path) {
  if (!path) return false;
  char copy[1024];
  const size_t length = std::strlen(path);
  if (length > sizeof copy - 1) {
    INTERNAL_ERROR();
    path[0] = 0;
    return false;
  }
  // The result is written over path, so the source has to be read from a copy. Nothing is written
  // that is longer than what was read, so path needs no extra room.
  std::memcpy(copy, path, length + 1);
  char* out = path;
  for (const char* p = copy; *p;) {
    const char* start = p;
    unsigned short c;
    if (!getUTF8Char(&p, &c)) {
      INTERNAL_ERROR();
      path[0] = 0;
      return false;
    }
    if (c == ':') {
      // Characters before the colon may already be in path, so it is emptied before the refusal.
      path[0] = 0;
      return false;
    }
    if (c == '\\' || c == '/') {
      // Several separators in a row give one '/'. The test for out > path keeps out[-1] inside the
      // buffer.
      if (out > path && out[-1] == '/') continue;
      *out++ = '/';
      continue;
    }
    while (start < p) *out++ = *start++;  // the character's bytes as they were
  }
  // Drops a separator at the end, so a path made only of separators becomes empty.
  if (out > path && out[-1] == '/') --out;
  *out = 0;
  return true;
}
