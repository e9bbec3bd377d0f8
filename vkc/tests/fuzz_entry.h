// The entries of the parsers' replay: each feeds one parser of what comes
// from outside (terminals, services, files) one input at a time and checks
// what the parser promises about its results.  The replay program
// (fuzz_replay_main.cpp) runs every entry over its corpus folder and over
// seeded mutations of it, catches crashes and checks the heaps.  Windows
// only, under Wine.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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

// Small helpers of the entries.
uint32_t readU32(const unsigned char* p);
std::string hex(const void* bytes, size_t size);

}  // namespace fuzz
