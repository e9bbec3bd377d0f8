// Fuzz entry of the package unpacker: the first two bytes choose the block
// size, the rest is a package fed block by block, inside a throw-away root.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"
#include "z.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzJail();
  quietLogger();
  if (size < 2) return 0;
  const size_t block = 1 + ((data[0] << 8) | data[1]) % 2048;
  std::vector<uint8_t> package(data + 2, data + size);
  for (size_t at = 0; at < package.size(); at += block) {
    const size_t n = package.size() - at < block ? package.size() - at : block;
    if (!z_add(package.data() + at, static_cast<int>(n), at + n == package.size())) break;
  }
  z_abort();
  return 0;
}
