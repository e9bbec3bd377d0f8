/*
 * Turns a list of entries into a package: each entry is serialised into one stream, which is
 * gzip-compressed, XORed with a 16-byte key and put behind a header that carries that key.
 * Serialising and wrapping are separate steps, so a caller can hand the second a stream that is
 * malformed. The entry list can also be gathered from disk by a recursive, sorted walk.
 */
#include "packer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

std::string packStream(const std::vector<packEntry>& entries) {
  std::string s;
  for (const auto& e : entries) {
    s += e.name;
    s += '\0';
    s += static_cast<char>(e.type);
    if (e.type == 1) {
      const uint32_t n = static_cast<uint32_t>(e.data.size());
      // Four length bytes in the machine's own order: on a little-endian host, a file "a" holding
      // "hi" becomes 61 00 01 02 00 00 00 68 69. A directory ends after its type byte.
      s.append(reinterpret_cast<const char*>(&n), 4);
      s += e.data;
    } else if (e.type == 2) {
      s += e.data;
      s += '\0';
    }
  }
  return s;
}

std::string packRaw(const std::string& stream, const packOptions& o) {
  z_stream z{};
  // Adding 16 to the window bits selects the gzip wrapper instead of zlib's.
  deflateInit2(&z, o.level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized from deflateBound so that the single Z_FINISH call below can complete.
  std::string body(deflateBound(&z, stream.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(body.data());
  z.avail_out = static_cast<uInt>(body.size());
  deflate(&z, Z_FINISH);
  body.resize(z.total_out);
  deflateEnd(&z);

  const uint8_t marker = static_cast<uint8_t>(o.a + o.b);
  std::string p;
  p += '\x7f';
  p += static_cast<char>(o.a);
  p += 'v';
  p += static_cast<char>(o.b);
  p += o.key.substr(0, 16);
  // With the default options the marker is 0x31 + 0x42 = 0x73 and the filler 0x26.
  p.append(o.filler, static_cast<char>(marker ^ 0x55));  // never the marker
  p += static_cast<char>(marker);
  // The key index starts at the body's first byte, not the package's, and the key must hold 16
  // bytes.
  for (size_t i = 0; i < body.size(); ++i) p += static_cast<char>(body[i] ^ o.key[i % 16]);
  return p;
}

namespace {

void walk(const std::string& root, const std::string& relative, std::vector<packEntry>& out) {
  const std::string dir = relative.empty() ? root : root + "/" + relative;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  // readdir gives no fixed order; sorting makes equal trees yield equal lists.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + rel;
    struct stat info;
    // lstat, so that links are recorded rather than followed.
    if (lstat(full.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[512];
      const ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
      out.push_back({rel, 2, std::string(target, n < 0 ? 0 : n)});
    } else if (S_ISDIR(info.st_mode)) {
      out.push_back({rel, 3, ""});
      walk(root, rel, out);
    } else if (S_ISREG(info.st_mode)) {
      std::ifstream in(full, std::ios::binary);
      out.push_back({rel, 1, std::string(std::istreambuf_iterator<char>(in), {})});
    }
  }
}

}  // namespace

std::vector<packEntry> treeEntries(const std::string& dir) {
  std::vector<packEntry> out;
  walk(dir, "", out);
  return out;
}
