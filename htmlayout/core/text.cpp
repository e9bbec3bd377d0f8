/*
 * Converts text between UTF-8, UTF-16, UTF-32 and code page 1251, and offers ASCII-only case and
 * white space helpers. nextCodePoint reads and appendUtf8 writes one code point, and the Unicode
 * conversions are loops over one or both. Malformed input does not stop a conversion: it turns
 * into U+FFFD and reading goes on. No function keeps state between calls.
 */
#include "htmlayout/core/text.h"

#include "unicode.h"

namespace hl {

// Surrogates and values above U+10FFFF become U+FFFD first, so what is appended is always
// well-formed. U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Needs i < s.size(). Each path moves i forward by at least one byte, which is what ends the
// callers' loops.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // minimum is the smallest value that needs this length; it serves to reject overlong forms, such
  // as C0 80 for zero.
  int extra = 0;
  uint32_t cp = 0, minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // i + extra is the index of the last byte needed. A sequence cut off by the end yields one
  // U+FFFD a byte: E2 82 gives two.
  if (i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so the byte that broke the sequence is read afresh: C3 41
    // gives U+FFFD and then A.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

std::u32string toU32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());  // at most one code point a byte
  for (size_t i = 0; i < s.size();) out += static_cast<char32_t>(nextCodePoint(s, i));
  return out;
}

std::string fromU32(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

// Counts a malformed byte as one, so the result equals the length of toU32(s).
size_t countCodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) nextCodePoint(s, i);
  return n;
}

std::string cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      // The table covers only the upper half, hence the offset; an entry of 0xFFFF is written as
      // U+FFFD.
      const unsigned short u = vk_unicode_tables::cp1251[b - 0x80];
      appendUtf8(out, u == 0xFFFF ? 0xFFFD : u);
    }
  }
  return out;
}

// A zero unit does not end the text here, only the count does. Null gives an empty string.
std::string utf16ToUtf8(const unsigned short* text, size_t units) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = text[i];
    // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // U+1F600. An unpaired one goes on to appendUtf8, which replaces it.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, u);
  }
  return out;
}

std::string utf16ToUtf8(const unsigned short* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return utf16ToUtf8(text, n);
}

U16 utf8ToUtf16(std::string_view s) {
  U16 out;
  // Enough for any input: one to three bytes give one unit, four bytes give two.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = nextCodePoint(s, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<unsigned short>(cp));
    }
  }
  return out;
}

// The byte order mark alone decides: UTF-8, little-endian UTF-16, or else code page 1251, which is
// also how UTF-8 without a mark is read.
std::string decodePage(const void* bytes, size_t size) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  if (!b || !size) return {};
  if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    std::string_view raw(reinterpret_cast<const char*>(b) + 3, size - 3);
    std::string out;  // re-encode so that invalid bytes become U+FFFD
    for (size_t i = 0; i < raw.size();) appendUtf8(out, nextCodePoint(raw, i));
    return out;
  }
  if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    U16 units;
    // Starts after the mark; an odd last byte is dropped.
    for (size_t i = 2; i + 1 < size; i += 2) units.push_back(static_cast<unsigned short>(b[i] | (b[i + 1] << 8)));
    return utf16ToUtf8(units.data(), units.size());
  }
  return cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(b), size));
}

// Bytes from 0x80 up are left alone, so lowering a UTF-8 string cannot damage its multibyte
// characters.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// The size test comes first because substr would shorten a too short s silently. An empty prefix
// fits any s.
bool istartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ieq(s.substr(0, prefix.size()), prefix);
}

// Callers cast char to unsigned char first, so that a negative char is not widened to a huge
// value. The no-break space does not count as space.
bool isSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && isSpace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && isSpace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string collapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (isSpace(static_cast<unsigned char>(c))) {
      // Only remembers the gap; the blank is written once another character follows. Leading and
      // trailing space thus vanish: "  a \n b " gives "a b".
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

std::vector<std::string> splitSpace(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !isSpace(static_cast<unsigned char>(s[j]))) ++j;
    // False only when trailing or sole white space has run to the end, so no empty word is added.
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace hl
