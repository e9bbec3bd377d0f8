// A heap block owned by one object, for buffers too large for the stack
// (an option editor's markup, a received record).
// Portable: compiled in both build trees.
#pragma once

class heapmem {
 public:
  // size bytes: all zero when zero is set, else only the first byte (size 1)
  // or the first two (size 2 and more) cleared, so the block reads as an
  // empty 8-bit or UTF-16 text.  Size 0 gives no block; a negative size or a
  // failed allocation gives none with an internal-error report.
  heapmem(int size, bool zero);
  ~heapmem();
  heapmem(const heapmem&) = delete;
  heapmem& operator=(const heapmem&) = delete;

  void* ptr = nullptr;  // null when there is no block
  int size = 0;         // bytes in the block, 0 without one
};
