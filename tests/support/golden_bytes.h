// Byte strings written out in tests: "0a 00 00 05" to bytes, joined, and a
// text in a zero-filled field.  Portable (both trees).
#pragma once

#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

inline bytes hex(const std::string& text) {
  bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// text in a field of size bytes, the rest zero.
inline bytes field(const std::string& text, size_t size) {
  bytes out(text.begin(), text.end());
  out.resize(size, 0);
  return out;
}
