// Cases shared by the option table's tests in both trees: what the terminal's
// readers take, told key by key independently of the library's own table, a
// pool of values of every kind, and rows with the answer written out.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "configKeys.h"
#include "configSaver.h"
#include "key_readers.h"
#include "textConfigFile.h"

namespace speccases {

typedef std::basic_string<unsigned short> u16string;

// UTF-16 from UTF-8 source text (the Basic Multilingual Plane).
inline u16string u16(const std::string& utf8) {
  u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    unsigned u = b;
    size_t n = 1;
    if ((b & 0xE0) == 0xC0) {
      u = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      u = b & 0x0F;
      n = 3;
    }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(static_cast<unsigned short>(u));
    i += n;
  }
  return out;
}

// UTF-8 of UTF-16 units, for messages and comparisons.
inline std::string utf8(const unsigned short* s, size_t n = std::string::npos) {
  std::string out;
  for (size_t i = 0; s && i < n && s[i]; ++i) {
    const unsigned u = s[i];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}
inline std::string utf8(const u16string& s) { return utf8(s.c_str(), s.size()); }

typedef keyreaders::Reader Reader;

// The reader of every configuration-file key that has one.
inline const std::map<std::string, Reader>& readers() { return keyreaders::optionReaders(); }

// What the terminal would make of value for key, with the file in between:
// the writer must be able to keep it, and the key's reader (if any) take it.
inline bool terminalAccepts(const std::string& key, const u16string& value) {
  if (configLineProblem(key.c_str(), "=", value.c_str())) return false;
  auto reader = readers().find(key);
  return reader == readers().end() || reader->second(value.c_str());
}

// Values of every kind the keys take, and near misses of each.
inline std::vector<u16string> valuePool() {
  std::vector<u16string> pool;
  for (const char* v :
       {"", "on", "off", "ON", "Off", "auto", "AUTO", "0", "1", "2", "5", "50", "99", "100", "101", "180", "181",
        "300", "3000", "3001", "-1", "+ 7", "12ab", "1000000009", "abc", "yes", "10.0.0.1", "10.0.0.256",
        "com1", "com9", "com1,com3(usb)", "com1(usb", "lpt1;com2(19200),server_only", "usb,usb", "lpt1,lpt",
        "floppy(r/o),cdrom", "floppy(rw)", "en,default", "ru", "de", "04f9:0027", "server:myhost;04f9:0027", "04f9",
        "20;500", "20", "1;500", "30, 5, 3", "0;0;0", "0;5;0", "1.5", ".5", "8", "8.001", "0.009", "0.1234567",
        "0.12345678", "VESA(f)", "VESA ( F )", "i915(F)", "vesa(x)", "vesa", "1024x768", "1024 X 768", "1024*768",
        "2048x768", "1024x", "8", "16", "24", "32", "59", "60", "75", "120", "always", "never", "lctrl", "poweroff",
        "alsa-git", "remote", "44100", "44101", "sw", "hw", "ctrl-shift", "alt-shift", "DE-CH", "pt-br-int",
        "ja-ime", "xx-yy", "Russian", "russian standard", "Mars", "af", "abcdefg", "abcdefgh", "RDP:host",
        "srv1;srv2:3390", "vnc:10.0.0.7", "host:0", "host:65536", "h1 h2", "xpu:", "DOM\\bob:pw", "bob[srv]:x",
        "bob[srv", "--NEW--", "a#b", "#", " on", "on ", "\ton", "=on", "a=b", "a\\b", "a \\b", "a\t\\b", "\\b",
        "a\rb", "a\nb", "\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1"})
    pool.push_back(u16(v));
  return pool;
}

// Rows with the answer written out for 5.0.7.
struct checkRow {
  const char* key;
  const char* value;  // UTF-8
  bool accepted;
  const char* why;
};

inline const std::vector<checkRow>& checkRows() {
  static const std::vector<checkRow> rows = {
      {"sound_level", "50", true, "in range"},
      {"sound_level", "", true, "the empty text reads as 0"},
      {"sound_level", "101", false, "out of range"},
      {"sound_level", "-1", false, "negative"},
      {"sound_level", " 50", false, "the reader skips the blank, but the file would drop it"},
      {"sound_level", "50 ", false, "trailing blank"},
      {"keyswitch", "ALT-SHIFT", true, "keywords ignore case"},
      {"keyswitch", "alt", false, "not a keyword"},
      {"server", "srv1;srv2:3390", true, "two servers"},
      {"server", "host:0", false, "port 0"},
      {"video", "VESA(f)", true, "the default"},
      {"video", "vesa", false, "no driver kind"},
      {"resolution", "1024 X 768", true, "blanks and capital X"},
      {"resolution", "2048x768", false, "too wide"},
      {"mouse_accel_mult", "0.12345678", false, "eight fractional digits"},
      {"managed", "10.0.0.1", true, "one peer"},
      {"managed", "10.0.0.256", false, "not an address"},
      {"timezone", "Russian", true, "a prefix of a zone name"},
      {"printer", "lpt1;com2(19200),server_only", true, "ports and server_only"},
      {"printer", "com9", false, "no such port"},
      {"keepalive", "0;5;0", false, "zeros mixed with a number"},
      {"kbdrate", "1;500", false, "rate below 2"},
      {"connect_timeout", "3", false, "between 0 and 5"},
      {"sound_buffer", "50", true, "lowest buffer"},
      {"domain", "\xD0\x9E\xD0\xA4\xD0\x98\xD0\xA1", true, "any text"},
      {"domain", "a=b", true, "'=' inside a value"},
      {"domain", "a\\b", true, "a backslash after a letter"},
      {"domain", "a#b", false, "'#' starts a comment"},
      {"domain", "a\nb", false, "line end"},
      {"domain", "a\rb", false, "line end"},
      {"domain", "a \\b", false, "blank and backslash continue the line"},
      {"domain", "a\t\\b", false, "TAB and backslash continue the line"},
      {"domain", "=a", false, "leading '='"},
      {"domain", "\ta", false, "leading blank"},
      {"domain", "a ", false, "trailing blank"},
      {"ask_password", "maybe", true, "no reader"},
      {"displayName", "", true, "no reader, empty"},
  };
  return rows;
}

// The longest value a key's line can carry: the line is key=value.
inline size_t longestValue(const char* key) { return CONFIG_LINE_MAX - std::string(key).size() - 1; }

// The differences of 5.0.10 from 5.0.7.
constexpr const char* kRemovedIn5010 = "animation_speed";
constexpr const char* kGlobalOnlyIn5010 = "clipboard";
constexpr const char* kStricterIn5010 = "sound_buffer";

// Every key of scope 8 (local boot settings) in the registry.
inline std::vector<std::string> bootKeys() {
  std::vector<std::string> keys;
  for (int i = 0; i < g_optionHandlersCount; ++i)
    if (g_optionHandlers[i]->scope == CONFIG_SCOPE_NETWORK) keys.push_back(g_optionHandlers[i]->name);
  return keys;
}

}  // namespace speccases
