// MD5 against the RFC 1321 test suite, and the setup-password verifier
// against values computed with an independent MD5 (Python's hashlib).
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <string>

#include "md5.h"

TEST(Md5, RfcTestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // 32 hexadecimal digits and the terminator.
    char out[33];
    md5Hex(c.text, std::char_traits<char>::length(c.text), out);
    EXPECT_STREQ(out, c.digest) << '"' << c.text << '"';
  }
}

// The result must not depend on how the input is divided between update calls, whether a piece is
// shorter or longer than MD5's 64-byte block.
TEST(Md5, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::string million(1000000, 'a');
  md5 m;
  // The step runs through 1, 2, ... 97 and starts again at 1, as 97 % 97 + 1 = 1. The position
  // moves on by the old step before the new one is computed, so no byte is skipped, and std::min
  // shortens the last piece to what is left.
  for (size_t at = 0, step = 1; at < million.size(); at += step, step = step % 97 + 1)
    m.update(million.data() + at, std::min(step, million.size() - at));
  unsigned char digest[16];
  m.final(digest);
  // The first and last bytes of the same digest that md5Hex must give in full below.
  EXPECT_EQ(digest[0], 0x77);
  EXPECT_EQ(digest[15], 0x21);
  char out[33];
  md5Hex(million.data(), million.size(), out);
  EXPECT_STREQ(out, "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(SetupPasswordVerifier, SaltedDigestOfTheFirstSixteenBytes) {
  const struct {
    const char* password;
    const char* verifier;
  } cases[] = {
      {"", "643c870e11e34ceb51c80600f0828839"},
      {"secret", "0c645f81e11bf9d891a38a11a592825e"},
      {"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", "7c0bc7402dbc46d99a99505dd9bfc0e8"},  // "пароль"
      {"0123456789abcdef", "d3521a7be11379709e457240b06afd02"},
      {"0123456789abcdefXYZ", "d3521a7be11379709e457240b06afd02"},  // only 16 bytes count
  };
  for (const auto& c : cases) {
    char out[33];
    setupPasswordVerifier(c.password, out);
    EXPECT_STREQ(out, c.verifier) << '"' << c.password << '"';
  }
  char out[33];
  // A null password counts as the empty one: the value equals that of the first row.
  setupPasswordVerifier(nullptr, out);
  EXPECT_STREQ(out, "643c870e11e34ceb51c80600f0828839");
}

TEST(SetupPasswordVerifier, SecureWipeZeroesWhatItIsGiven) {
  // Four bytes before and four after the wiped 32 stay as guards, so a wipe that starts early or
  // runs on shows up.
  char buffer[40];
  std::memset(buffer, 'p', sizeof buffer);
  secureWipe(buffer + 4, 32);
  EXPECT_EQ(std::string(buffer, 4), "pppp");
  // Both strings are built with an explicit length, because a comparison of C strings would stop
  // at the first zero.
  EXPECT_EQ(std::string(buffer + 4, 32), std::string(32, '\0'));
  EXPECT_EQ(std::string(buffer + 36, 4), "pppp");
  secureWipe(nullptr, 8);  // nothing to wipe
  secureWipe(buffer, 0);
  EXPECT_EQ(buffer[0], 'p');
}
