// Bytes as text for the tests, the stand-in service and the console hosts:
// hexadecimal digits, and texts made safe for one line of output.
#pragma once

#include <cstddef>
#include <string>

// Two lowercase hexadecimal digits a byte, nothing between them.
inline std::string hexOf(const unsigned char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Which bytes above the printable ASCII range a host passes through as they
// are (the UTF-8 hosts keep the multibyte sequences whole).
enum class printableKeeps {
  ascii,            // 0x20..0x7E only
  utf8,             // and 0x80..0xFF
  utf8AndDelete,    // and 0x7F..0xFF
};

// The text with every byte it does not keep, and the backslash, as \xHH, so
// a line of output stays one line and the escapes stay unambiguous.
inline std::string printable(const char* text, size_t length, printableKeeps keeps = printableKeeps::ascii) {
  static const char digits[] = "0123456789abcdef";
  const int firstKeptAbove = keeps == printableKeeps::ascii ? 0x100 : keeps == printableKeeps::utf8 ? 0x80 : 0x7F;
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F && c != '\\') || c >= firstKeptAbove) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

inline std::string printable(const std::string& text, printableKeeps keeps = printableKeeps::ascii) {
  return printable(text.data(), text.size(), keeps);
}
