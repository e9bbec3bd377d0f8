// MD5 (RFC 1321) and the setup-password verifier that the terminal and the
// configurator share.
//
// The verifier of a password p is MD5(MD5(p) + 0x56 + p) as 32 lower-case
// hexadecimal digits, p being the password's UTF-8 text cut to its first 16
// bytes: the inner digest (16 raw bytes), the one fixed byte and the password
// again.  The configurator puts it into DHCP option 18 and the boot medium's
// settings; the terminal stores and checks the same text.
#pragma once

#include <cstddef>
#include <cstdint>

class md5 {
 public:
  md5() { reset(); }
  void reset();
  void update(const void* data, size_t size);
  // The 16-byte digest; the object starts over afterwards.
  void final(unsigned char digest[16]);

 private:
  void block(const unsigned char* p);
  uint32_t state[4];
  uint64_t bytes;
  unsigned char buffer[64];
};

// The 16-byte digest of data as 32 lower-case hexadecimal digits and a 0.
void md5Hex(const void* data, size_t size, char out[33]);

constexpr unsigned char SETUP_PASSWORD_SALT = 0x56;
constexpr int SETUP_PASSWORD_MAX = 16;  // bytes of the password that count

// The verifier of password (UTF-8, 0-terminated; null counts as empty) into
// out: 32 lower-case hexadecimal digits and a 0.  Its own copies of the
// password's bytes are wiped before it returns.
void setupPasswordVerifier(const char* password, char out[33]);

// Zeroes size bytes at p with a call the compiler keeps even where the
// memory is not read again (a memset before a buffer's end is dropped):
// for passwords and what is derived from them.
void secureWipe(void* p, size_t size);
