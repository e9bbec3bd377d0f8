/*
 * Keeps a zero-terminated text either in a buffer inside the object or in a malloc block;
 * comparing text with inlineBuffer tells which, and so whether free may be called. The formatting
 * constructor and the file reader both ask grow for room, counting the final 0, before they copy
 * bytes in and set length. The reader first resets the object, then appends block by block and
 * terminates the text after each one.
 */
#include <cerrno>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "stroka.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

astr::astr(const char* format, ...) : astr() {
  char buffer[formatSize];
  buffer[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
  }
  buffer[formatSize - 1] = 0;
  int n = static_cast<int>(std::strlen(buffer));
  grow(n + 1, false);
  std::memcpy(text, buffer, n + 1);
  length = n;
}

astr::~astr() {
  if (text != inlineBuffer) std::free(text);
}

void astr::reset() {
  if (text != inlineBuffer) std::free(text);
  text = inlineBuffer;
  capacity = inlineSize;
  inlineBuffer[0] = 0;
  length = 0;
}

// Makes room for `needed` bytes, rounded up to a multiple of 16.
bool astr::grow(int needed, bool keep) {
  if (!text) {
    INTERNAL_ERROR_IN("realloc");
    text = inlineBuffer;
    capacity = inlineSize;
    inlineBuffer[0] = 0;
    length = 0;
  }
  if (needed <= capacity) return true;
  // 17 needed bytes give (17 + 15) / 16 * 16 = 32; 16 stay 16.
  int newCapacity = (needed + 15) / 16 * 16;
  char* block;
  if (text == inlineBuffer) {
    block = static_cast<char*>(std::malloc(newCapacity));
    // The extra byte carries the terminating 0 along.
    if (keep) std::memcpy(block, inlineBuffer, length + 1);
  } else if (keep) {
    block = static_cast<char*>(std::realloc(text, newCapacity));
  } else {
    std::free(text);
    block = static_cast<char*>(std::malloc(newCapacity));
  }
  text = block;
  capacity = newCapacity;
  return true;
}

bool astr::read(const char* path) { return read(path, nullptr); }

bool astr::read(const char* path, int* readError) {
  if (readError) *readError = 0;
  reset();
  if (!path) return false;
  int fd = ::open(path, O_RDONLY | O_BINARY);
  if (fd < 0) return false;
  char block[4096];
  for (;;) {
    // Read until end of file: files under /proc give about a page per read.
    int n = static_cast<int>(::read(fd, block, sizeof block));
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (readError)
        *readError = errno;
      else
        INTERNAL_ERROR_N_IN("read", errno);
      break;
    }
    if (n == 0) break;
    // keep is true because the blocks read so far must survive the move.
    grow(length + n + 1, true);
    std::memcpy(text + length, block, n);
    length += n;
    text[length] = 0;
  }
  ::close(fd);
  return true;
}
