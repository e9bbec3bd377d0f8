/*
 * Appends go through bin, which calls increase only when the new bytes would pass the capacity.
 * flush rewinds the cursor but keeps the block, so a buffer that has moved to the heap stays there
 * for later messages.
 */
#include "streamOutOps.h"

#include <cstdlib>
#include <cstring>

#include "error.h"

streamOutOps::streamOutOps(const char* file_, int line_, char* area, int areaSize)
    : file(file_), line(line_), heap(false), buffer(area), capacity(areaSize), cursor(area),
      callback(nullptr) {}

streamOutOps::~streamOutOps() {
  // The starting area belongs to the caller and is not released here.
  if (heap) std::free(buffer);
}

bool streamOutOps::increase(int needed, bool keep, bool quiet) {
  if (needed <= capacity) return true;
  if (needed < 0 || needed > 0x7FFFF000) {
    INTERNAL_ERROR_N(needed);
    return false;
  }
  // Rounds up: 5000 gives 9095 / 4096 = 2 steps, 8192 bytes. The limit 0x7FFFF000 plus 4095 just
  // fits an int.
  int newCapacity = (needed + 4095) / 4096 * 4096;
  int offset = used();
  char* block;
  if (!heap) {
    if (!quiet)
      amessage("WARNING: streamOut (file %s line %d) alloc %d bytes.", file, line, newCapacity);
    block = static_cast<char*>(std::malloc(newCapacity));
    if (block && keep) std::memcpy(block, buffer, offset);
  } else {
    if (!quiet)
      amessage("WARNING: streamOut (file %s line %d) realloc to %d bytes.", file, line, newCapacity);
    if (keep) {
      block = static_cast<char*>(std::realloc(buffer, newCapacity));
    } else {
      std::free(buffer);
      buffer = nullptr;
      heap = false;
      block = static_cast<char*>(std::malloc(newCapacity));
    }
  }
  if (!block) {
    INTERNAL_ERROR_N(newCapacity);
    return false;
  }
  buffer = block;
  heap = true;
  capacity = newCapacity;
  cursor = buffer + offset;
  return true;
}

bool streamOutOps::bin(const void* data, int n) {
  if (n < 0 || (n > 0 && !data)) {
    INTERNAL_ERROR();
    return false;
  }
  if (used() + n > capacity && !increase(used() + n, true, false)) return false;
  std::memcpy(cursor, data, n);
  cursor += n;
  return true;
}

int streamOutOps::flush(const char** data) {
  int n = used();
  cursor = buffer;
  if (callback) callback(*this);
  // Read after the callback, which gets the object and may have moved the buffer by growing it.
  if (data) *data = buffer;
  return n;
}
