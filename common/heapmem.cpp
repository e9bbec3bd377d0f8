/*
 * Allocates the block and frees it with the object. Every failure leaves ptr null and size 0.
 */
#include "heapmem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internalError.h"

heapmem::heapmem(int bytes, bool zero) {
  if (bytes < 0) {
    reportInternalError(EINVAL);
    return;
  }
  if (bytes == 0) return;
  ptr = zero ? std::calloc(static_cast<size_t>(bytes), 1) : std::malloc(static_cast<size_t>(bytes));
  if (!ptr) {
    reportInternalError(ENOMEM);
    return;
  }
  size = bytes;
  // A block of 1 byte has room for one zero only.
  if (!zero) std::memset(ptr, 0, bytes < 2 ? 1 : 2);
}

heapmem::~heapmem() {
  std::free(ptr);
  ptr = nullptr;
  size = 0;
}
