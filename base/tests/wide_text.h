// UTF-16 test texts written as ASCII literals.
#pragma once

#include <string>

typedef unsigned short u16;

// Each byte of s as one UTF-16 unit.
inline std::basic_string<u16> w(const char* s) {
  std::basic_string<u16> out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}
