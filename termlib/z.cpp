// The package unpacker.
#include "z.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "misc2.h"

namespace {

constexpr const char* kSource = "z";
constexpr int kMaxName = 254;
constexpr int kMaxTarget = 255;

zContext* s_zContext = nullptr;

// Uses the current source line, so the numbers in these reports move when the code above them is
// edited.
#define Z_REPORT(function) internalErrorAt(kSource, function, __LINE__)

// A name with an empty path or a ".." component would land outside its
// place (or nowhere).
bool safeName(const char* name) {
  // Compares whole components between slashes: "a/../b" is refused, while "..a" passes because its
  // component has three characters.
  for (const char* p = name; *p;) {
    const char* end = std::strchr(p, '/');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

}  // namespace

// Sets up inflate and takes the key and the start of the body from the first block. Each early
// return leaves the body null with length 0, and z_add sees the failure through ok.
zContext::zContext(unsigned char* block, int length, unsigned char** body, int* bodyLength) {
  std::memset(&stream, 0, sizeof stream);
  *body = nullptr;
  *bodyLength = 0;
  // 15 is the largest window and the added 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    Z_REPORT("zContext");
    return;
  }
  inflating = true;
  if (!block || length < Z_FIRST_BLOCK_MIN) {
    Z_REPORT("zContext");
    return;
  }
  // The sum is cut to one byte: 0xF0 + 0x20 = 0x110 gives the marker 0x10. The search starts at
  // 20, just behind the 16 key bytes at 4 to 19, and the body begins after the first match.
  const uint8_t marker = static_cast<uint8_t>(block[1] + block[3]);
  std::memcpy(key, block + 4, sizeof key);
  int at = 20;
  while (at < length && block[at] != marker) ++at;
  if (at >= length) {
    Z_REPORT("zContext");  // no marker in the first block
    return;
  }
  ++at;
  *body = block + at;
  *bodyLength = length - at;
  ok = true;
}

zContext::~zContext() {
  if (inflating) inflateEnd(&stream);
  _closeOutput();
}

// A nonzero remaining means that the file is incomplete, so it is deleted rather than left short.
// Callers finishing a file must have counted remaining down to 0 first. A second call finds no
// path and removes nothing.
void zContext::_closeOutput() {
  output.close();
  if (remaining > 0 && outputPath[0]) {
    if (unlink(outputPath) == 0)
      dmessage("ERROR", kSource, "_closeOutput", __LINE__, "Partial %s removed (%u bytes short).", outputPath, remaining);
    remaining = 0;
  }
  outputPath[0] = 0;
}

bool zContext::_begin(const unsigned char* data, int length, int& used) {
  // name, 0, type, then the type's own fields; used = 0: not all there yet.
  used = 0;
  // Looks at no more than 255 bytes, so nameLength is at most 254 and path, with its "/" and the
  // final 0, just fits its 256 bytes.
  const void* zero = std::memchr(data, 0, length > kMaxName + 1 ? kMaxName + 1 : length);
  if (!zero) {
    if (length > kMaxName) return Z_REPORT("_process"), false;  // a name longer than 254 bytes
    return true;
  }
  const char* name = reinterpret_cast<const char*>(data);
  const int nameLength = static_cast<int>(static_cast<const unsigned char*>(zero) - data);
  if (nameLength + 1 >= length) return true;  // the type byte is still to come
  const int type = data[nameLength + 1];
  int header = nameLength + 2;
  char path[kMaxName + 2];
  path[0] = '/';
  std::memcpy(path + 1, name, nameLength + 1);
  if (!safeName(name)) {
    dmessage("ERROR", kSource, "_process", __LINE__, "Package entry \"%s\" refused.", name);
    return false;
  }
  if (type == 1) {
    // Nothing has been created yet when this returns with used at 0, so the same header can be
    // parsed again from its start once more bytes have come.
    if (length < header + 4) return true;
    uint32_t size;
    std::memcpy(&size, data + header, 4);
    header += 4;
    // Created fresh, never through a symbolic link standing in its place.
    const int fd = retryEINTR([&] { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0777); });
    if (fd < 0) {
      dmessage("ERROR", kSource, "_process", __LINE__, "Failed to create %s, errno %d.", path, errno);
      return false;
    }
    output.setFD(fd);
    // From here _process treats what follows as file contents until the count reaches 0.
    remaining = size;
    static_assert(sizeof outputPath >= sizeof path);
    std::memcpy(outputPath, path, nameLength + 2);  // "/", the name and its 0
    // An empty file has no contents to bring _process to its closing step, so it is closed here.
    if (size == 0) _closeOutput();
  } else if (type == 2) {
    const void* end = std::memchr(data + header, 0, length - header > kMaxTarget + 1 ? kMaxTarget + 1 : length - header);
    if (!end) {
      if (length - header > kMaxTarget) return Z_REPORT("_process"), false;
      return true;
    }
    const char* target = reinterpret_cast<const char*>(data + header);
    header += static_cast<int>(static_cast<const unsigned char*>(end) - (data + header)) + 1;
    // An existing entry is left as it is and counts as success, so unpacking over an earlier run
    // does not stop here.
    if (symlink(target, path) != 0 && errno != EEXIST) {
      dmessage("ERROR", kSource, "_process", __LINE__, "Failed to link %s, errno %d.", path, errno);
      return false;
    }
  } else if (type == 3) {
    if (mkdir(path, 0777) != 0 && errno != EEXIST) {
      dmessage("ERROR", kSource, "_process", __LINE__, "Failed to make %s, errno %d.", path, errno);
      return false;
    }
  } else {
    dmessage("ERROR", kSource, "_process", __LINE__, "Package entry %s of type %d.", path, type);
    return false;
  }
  used = header;
  return true;
}

// Takes one step and returns the bytes consumed, 0 when a header is incomplete, or -1. For a
// 5-byte file "a" the first call takes 7 bytes (name, 0, type, four of size) and the second the 5
// of contents.
int zContext::_process(const unsigned char* data, int length) {
  if (remaining > 0) {
    const int n = remaining < static_cast<uint32_t>(length) ? static_cast<int>(remaining) : length;
    if (!output.bin(data, n)) {
      Z_REPORT("_process");
      _closeOutput();
      return -1;
    }
    remaining -= static_cast<uint32_t>(n);
    if (remaining == 0) _closeOutput();
    return n;
  }
  if (data[0] == 0) {
    Z_REPORT("_process");  // an empty name
    return -1;
  }
  int used;
  if (!_begin(data, length, used)) return -1;
  return used;
}

bool zContext::add(unsigned char* block, int length) {
  if (!ok) return false;
  // Changes the caller's buffer in place. The key position carries over between blocks, so they
  // must come in order and once each: after a first body of 20 bytes the next starts at key byte
  // 4.
  for (int i = 0; i < length; ++i) {
    block[i] ^= key[keyPosition];
    keyPosition = (keyPosition + 1) & 15;
  }
  stream.next_in = block;
  stream.avail_in = static_cast<uInt>(length);
  bool pending = false;  // inflate may hold output that did not fit
  while (stream.avail_in > 0 || pending) {
    if (ended) {
      if (stream.avail_in > 0) Z_REPORT("add");  // bytes after the end of the gzip stream
      break;
    }
    // The unfinished header goes in front of the new output so that _process sees it in one piece.
    // area therefore needs room for the carry plus Z_OUTPUT_SIZE.
    std::memcpy(area, carry, carryCount);
    stream.next_out = area + carryCount;
    stream.avail_out = Z_OUTPUT_SIZE;
    const int r = inflate(&stream, Z_NO_FLUSH);
    // Arises when the last round filled the output exactly and nothing was left. Leaving before
    // carryCount is cleared keeps the carry for the next block.
    if (r == Z_BUF_ERROR && stream.avail_in == 0) break;  // nothing more to give out now
    if (r != Z_OK && r != Z_STREAM_END) {
      dmessage("ERROR", kSource, "add", __LINE__, "zlib error %d.", r);
      return ok = false;
    }
    if (r == Z_STREAM_END) ended = true;
    pending = stream.avail_out == 0;
    int available = carryCount + (Z_OUTPUT_SIZE - static_cast<int>(stream.avail_out));
    carryCount = 0;
    const unsigned char* p = area;
    while (available > 0) {
      const int used = _process(p, available);
      if (used < 0) return ok = false;
      if (used == 0) {
        // The longest header is a link, 254 + 1 + 1 + 255 + 1 = 512 bytes, so an incomplete one
        // has at most 511. Z_CARRY_SIZE must not be smaller than that.
        if (available > Z_CARRY_SIZE) {
          Z_REPORT("add");
          return ok = false;
        }
        std::memmove(carry, p, available);
        carryCount = available;
        break;
      }
      p += used;
      available -= used;
    }
  }
  return true;
}

// Must run before the context is deleted: the destructor also removes a partial file but cannot
// tell the caller that the package was cut short.
bool zContext::finish() {
  bool whole = ok && ended;
  if (carryCount > 0 || remaining > 0) {
    Z_REPORT("finish");  // an entry left half done
    whole = false;
  }
  if (ok && !ended) Z_REPORT("finish");  // the gzip stream did not end
  _closeOutput();
  return whole;
}

bool z_add(void* data, int length, bool last) {
  unsigned char* block = static_cast<unsigned char*>(data);
  int n = length < 0 ? 0 : length;
  // The first call creates the context and goes on with the body behind the marker; later blocks
  // are used whole.
  if (!s_zContext) {
    unsigned char* body;
    s_zContext = new zContext(block, n, &body, &n);
    block = body;
  }
  // An empty body is no error: the first block may end right at its marker.
  bool good = s_zContext->ok && (n == 0 || s_zContext->add(block, n));
  if (!good) {
    Z_REPORT("z_add");
    // The context is gone after a failure, so a further call would take its block for the start of
    // a new package. Callers have to stop at the first false.
    z_abort();
    return false;
  }
  if (!last) return true;
  good = s_zContext->finish();
  z_abort();
  return good;
}

// May be called with no unpacking under way, since deleting null does nothing. In the middle of a
// file, the destructor removes the partial output.
void z_abort() {
  delete s_zContext;
  s_zContext = nullptr;
}
