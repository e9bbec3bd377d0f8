// The entries of the parsers' replay: each feeds one parser of what comes
// from outside (terminals, services, files) one input at a time and checks
// what the parser promises about its results.  The replay program
// (fuzz_replay_main.cpp) runs every entry over its corpus folder and over
// seeded mutations of it, catches crashes and checks the heaps, under Wine.
//
// The entries whose code also builds natively have a native form as well
// (fuzz_*_native.cpp): each a libFuzzer entry of its own over the same
// corpus folder, fuzzed by scripts/fuzz/run.sh and replayed by
// termlib/tests/fuzz_replay.cpp.  Natively only fail and the small helpers
// are here, and the first broken promise ends the run with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Small helpers of the entries, in both forms.
inline uint32_t readU32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline std::string hex(const void* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char b = static_cast<const unsigned char*>(bytes)[i];
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace fuzz

#if defined(_WIN32)

#include <windows.h>

#include <functional>

namespace fuzz {

struct entry {
  const char* name;  // also the corpus folder's name
  // Called before the first input and again after every reset of the
  // terminals store (the entry lists its fixture terminals again); may be
  // null.
  void (*prepare)();
  // One input.  data lies right before an unreadable page, so a read past
  // its end crashes at once.
  void (*run)(const unsigned char* data, size_t size);
  int mutations;       // seeded mutations of a plain run
  size_t maxSize;      // a mutant is cut to this many bytes
  bool usesStore;      // the entry writes terminal folders: checked and emptied now and then
};

// Entries register themselves at start-up: static const registration r({...});
struct registration {
  explicit registration(const entry& e);
};

// A broken promise of the current input; the first one is reported with
// the input.
void fail(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// true when the current input failed already.
bool failed();

// Bytes copied so that the first byte after them is unreadable.
class guardedBuffer {
 public:
  explicit guardedBuffer(size_t capacity);
  ~guardedBuffer();
  guardedBuffer(const guardedBuffer&) = delete;
  guardedBuffer& operator=(const guardedBuffer&) = delete;

  // size bytes (cut to the capacity), ending at the guard.
  const unsigned char* place(const void* bytes, size_t size);
  // The bytes and a NUL, the NUL the last readable byte.
  const char* placeText(const void* bytes, size_t size);

 private:
  unsigned char* m_base = nullptr;
  size_t m_capacity = 0;  // readable bytes before the guard page
};

// The message-only window that stands in for the main window.  Every
// message of WM_USER and above goes to the handler the entry set (null:
// the default handling).
HWND window();
using messageHandler = std::function<LRESULT(UINT message, WPARAM, LPARAM)>;
void setMessageHandler(messageHandler handler);

// The terminals store of the fixture data root: the list emptied and the
// Terminals folder emptied.
void resetStore();
// Every entry of the Terminals folder is a terminal's folder (a MAC's name)
// holding only files, or the quarantine of a wizard's settings: anything
// else is a failure.
void checkStore();

}  // namespace fuzz

#else

#include <cstdarg>
#include <cstdio>

namespace fuzz {

// A broken promise of the current input: printed, then a trap, so that
// libFuzzer keeps the input and the replay fails.
[[noreturn]] inline void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("broken promise: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  __builtin_trap();
}

}  // namespace fuzz

#endif
