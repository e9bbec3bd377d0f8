// The strict reading of an IPv4 address as the tool pages take it typed.
#pragma once

#include <string_view>

// Four decimal parts 0..255 of one to three digits, separated by dots,
// nothing else; address in network order (the first part in the low byte).
template <class Char>
bool parseDottedAddress(std::basic_string_view<Char> text, unsigned& address) {
  unsigned parts[4] = {};
  int part = 0, digits = 0;
  for (Char c : text) {
    if (c == Char('.')) {
      if (digits == 0 || part == 3) return false;
      ++part;
      digits = 0;
    } else if (c >= Char('0') && c <= Char('9')) {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - Char('0'));
      if (++digits > 3 || parts[part] > 255) return false;
    } else {
      return false;
    }
  }
  if (part != 3 || digits == 0) return false;
  address = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
  return true;
}
