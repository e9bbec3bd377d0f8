// Growable output buffer: starts on an area its owner gives and moves to the
// heap, in 4096-byte steps, only when a message outgrows it.
#pragma once

#include "error.h"

class streamOutOps {
 public:
  typedef void (*flushCallback)(streamOutOps&);

  streamOutOps(const char* file, int line, char* area, int areaSize);
  ~streamOutOps();
  streamOutOps(const streamOutOps&) = delete;
  streamOutOps& operator=(const streamOutOps&) = delete;

  // Makes the capacity at least `needed` bytes (rounded up to 4096).  keep
  // copies the contents over; quiet leaves out the warning line.
  bool increase(int needed, bool keep = true, bool quiet = false);

  // Appends n bytes at the cursor.
  bool bin(const void* data, int n);
  template <class V>
  bool put(const V& value) {
    return bin(&value, sizeof value);
  }

  // Takes the used bytes out: resets the cursor, calls the callback, and
  // gives the start of the buffer and the length.
  int flush(const char** data);

  int used() const { return static_cast<int>(cursor - buffer); }
  const char* data() const { return buffer; }
  int capacityBytes() const { return capacity; }
  bool onHeap() const { return heap; }
  void setCallback(flushCallback cb) { callback = cb; }

 private:
  const char* file;
  int line;
  bool heap;
  char* buffer;
  int capacity;
  char* cursor;
  flushCallback callback;
};

// A streamOutOps together with its inline area of N bytes.
template <int N>
class streamOutBuffer : public streamOutOps {
 public:
  streamOutBuffer(const char* file, int line) : streamOutOps(file, line, area, N) {}

 private:
  char area[N];
};

#define STREAM_OUT(name, size) streamOutBuffer<size> name(vkSourceName(__FILE__), __LINE__)
