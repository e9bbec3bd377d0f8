// MD5 as RFC 1321 gives it, and the setup-password verifier.
#include "md5.h"

#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <strings.h>
#endif

namespace {

// Hashes a byte stream in 64-byte blocks and builds the password verifier on top of that. The
// constructor or reset loads the starting state, update passes full blocks to block and parks the
// remainder in buffer, and final pads, writes the digest and resets the object for the next
// message. The byte counter ties them together: its value modulo 64 is the fill level of buffer.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined; kShift holds 4
// to 23.
uint32_t rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

void hex(const unsigned char digest[16], char out[33]) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  out[32] = 0;
}

}  // namespace

void md5::reset() {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  bytes = 0;
}

void md5::block(const unsigned char* p) {
  uint32_t m[16];
  // Words are assembled byte by byte, lowest first, so host byte order and the alignment of p do
  // not matter: 01 02 03 04 gives 0x04030201.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The order matters: d is saved before c overwrites it, and c takes the old b before b
    // changes. f was computed from the values before this rotation.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5::update(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t used = bytes % 64;
  bytes += size;
  if (used) {
    const size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(buffer + used, p, take);
    p += take;
    size -= take;
    // The buffer is still not full, so the new bytes wait there for the next call.
    if (used + take < 64) return;
    block(buffer);
  }
  for (; size >= 64; p += 64, size -= 64) block(p);
  std::memcpy(buffer, p, size);
}

void md5::final(unsigned char digest[16]) {
  // Taken before the padding goes through update, which would otherwise be counted in the message
  // length.
  const uint64_t bits = bytes * 8;
  static const unsigned char pad[64] = {0x80};
  const size_t used = bytes % 64;
  // Fills up to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes used it adds 53; with
  // 60 used it adds 60 and spills into a second block. The result lies between 1 and 64, so pad is
  // long enough and its 0x80 is written even when the data ends on a block boundary.
  update(pad, used < 56 ? 56 - used : 120 - used);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
  update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (8 * j));
  reset();
}

void md5Hex(const void* data, size_t size, char out[33]) {
  md5 m;
  m.update(data, size);
  unsigned char digest[16];
  m.final(digest);
  hex(digest, out);
}

void setupPasswordVerifier(const char* password, char out[33]) {
  if (!password) password = "";
  const size_t length = strnlen(password, SETUP_PASSWORD_MAX);
  md5 m;
  m.update(password, length);
  unsigned char inner[16];
  m.final(inner);
  // final has reset m, so the same object can start the outer hash here.
  m.update(inner, sizeof inner);
  m.update(&SETUP_PASSWORD_SALT, 1);
  m.update(password, length);
  unsigned char digest[16];
  m.final(digest);
  hex(digest, out);
  secureWipe(inner, sizeof inner);
  secureWipe(digest, sizeof digest);
  secureWipe(&m, sizeof m);  // its block buffer held the password
}

void secureWipe(void* p, size_t size) {
  if (!p || size == 0) return;
#ifdef _WIN32
  SecureZeroMemory(p, size);
#else
  explicit_bzero(p, size);
#endif
}
