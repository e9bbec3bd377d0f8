// A packer of the tests: package files as the terminal reads them, built from
// a list of entries or from a directory tree, with the header, filler and
// stream under the caller's control so that damaged forms can be made too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct packEntry {
  std::string name;  // below the root, without a leading '/'
  int type;          // 1 file, 2 symbolic link, 3 directory
  std::string data;  // a file's content or a link's target
};

struct packOptions {
  uint8_t a = 0x31, b = 0x42;  // marker = a + b
  std::string key = std::string("\x10\x21\x32\x43\x54\x65\x76\x87\x98\xa9\xba\xcb\xdc\xed\xfe\x0f", 16);
  int filler = 5;              // filler bytes before the marker
  int level = 6;               // deflate level
};

// The entries as the gzip stream holds them (before scrambling).
std::string packStream(const std::vector<packEntry>& entries);
// A whole package from a raw entry stream (gzip-compressed here).
std::string packRaw(const std::string& stream, const packOptions& options = {});
inline std::string pack(const std::vector<packEntry>& entries, const packOptions& options = {}) {
  return packRaw(packStream(entries), options);
}
// The entries of a directory tree, parents before what they hold.
std::vector<packEntry> treeEntries(const std::string& dir);
