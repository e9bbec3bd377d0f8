// Text helpers of the HTML engine's core.  Inside the engine every text is
// UTF-8 (std::string); the C interface hands out UTF-16 units (unsigned
// short) and page bytes arrive in Windows-1251.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

using U16 = std::vector<unsigned short>;  // UTF-16 units, no terminator

// Appends one code point as UTF-8 (surrogates and values above U+10FFFF
// become U+FFFD).
void appendUtf8(std::string& out, uint32_t cp);

// Decodes the code point at s[i] and moves i past it.  Invalid bytes give
// U+FFFD and advance by one byte, so decoding always makes progress.
uint32_t nextCodePoint(std::string_view s, size_t& i);

std::u32string toU32(std::string_view s);
std::string fromU32(std::u32string_view s);
size_t countCodePoints(std::string_view s);

// Windows-1251 bytes to UTF-8, through the code page's table (the one
// unassigned byte 0x98 gives U+FFFD).
std::string cp1251ToUtf8(std::string_view bytes);

// UTF-16 to UTF-8 (pairs joined, lone surrogates give U+FFFD) and back.
std::string utf16ToUtf8(const unsigned short* text, size_t units);
std::string utf16ToUtf8(const unsigned short* zeroTerminated);
U16 utf8ToUtf16(std::string_view s);

// A page's bytes as UTF-8: a UTF-8 or UTF-16LE mark decides, otherwise the
// bytes are Windows-1251 (pages declare no character set).
std::string decodePage(const void* bytes, size_t size);

// ASCII case helpers (tag, attribute and behavior names).
char lowerAscii(char c);
std::string lowerAscii(std::string_view s);
bool ieq(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);

bool isSpace(uint32_t c);
std::string trim(std::string_view s);
// Runs of white space become one blank; leading and trailing space removed.
std::string collapseSpace(std::string_view s);
std::vector<std::string> splitSpace(std::string_view s);

}  // namespace hl
