// UTF-16 texts for the value reader tests.
#pragma once

#include <string>

typedef unsigned short u16;
typedef std::basic_string<u16> u16string;

// An ASCII (or Latin-1) literal as UTF-16.
inline u16string w(const char* s) {
  u16string out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// UTF-16 back to 8 bits, for messages and comparisons of ASCII results.
inline std::string narrow(const u16* s) {
  std::string out;
  if (s)
    for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}
