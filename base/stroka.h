// Owned heap string, fixed formatted string and the growable 8-bit string.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "misc.h"

// Owned text of 0..4096 characters.  The layout {text, 4-byte inline area,
// length} is shared with the per-version option libraries: do not change it.
template <class T>
struct stroka_base {
  static constexpr int maxLength = 4096;

  T* text;
  T inlineArea[4 / sizeof(T)];
  int length;

  stroka_base() : text(inlineArea), inlineArea{}, length(0) {}
  stroka_base(const T* src) : stroka_base() { *this = src; }
  stroka_base(const stroka_base& other) : stroka_base() { *this = other.text; }
  stroka_base(stroka_base&& other) noexcept : stroka_base() { swap(other); }
  ~stroka_base() { clear(); }

  stroka_base& operator=(const stroka_base& other) {
    if (this != &other) {
      stroka_base copy(other.text);
      swap(copy);
    }
    return *this;
  }
  stroka_base& operator=(stroka_base&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }

  // Takes at most the first 4096 characters of src; null or empty leaves the
  // empty text without a heap block.
  stroka_base& operator=(const T* src) {
    if (src >= text && src <= text + length && length > 0) {  // assigning from itself
      stroka_base copy(src);
      swap(copy);
      return *this;
    }
    clear();
    int n = boundedLength(src);
    if (n == 0) return *this;
    text = static_cast<T*>(std::malloc(sizeof(T) * (n + 1)));
    std::memcpy(text, src, sizeof(T) * n);
    text[n] = 0;
    length = n;
    return *this;
  }

  void clear() {
    if (text != inlineArea) std::free(text);
    text = inlineArea;
    inlineArea[0] = 0;
    length = 0;
  }

  // Appends at most 4096 characters of src; the result is not capped, so that
  // paths can be built from a directory and a name.
  stroka_base& operator+=(const T* src) {
    int n = boundedLength(src);
    if (n == 0) return *this;
    T* block = static_cast<T*>(std::malloc(sizeof(T) * (length + n + 1)));
    if (length) std::memcpy(block, text, sizeof(T) * length);
    std::memcpy(block + length, src, sizeof(T) * n);
    block[length + n] = 0;
    int total = length + n;
    clear();
    text = block;
    length = total;
    return *this;
  }
  stroka_base& operator+=(const stroka_base& other) {
    if (&other == this) {
      stroka_base copy(other);
      return *this += copy.text;
    }
    return *this += other.text;
  }

  bool empty() const { return length == 0; }
  operator const T*() const { return text; }

  void swap(stroka_base& other) noexcept {
    bool mineInline = text == inlineArea, theirsInline = other.text == other.inlineArea;
    T* t = text;
    text = theirsInline ? inlineArea : other.text;
    other.text = mineInline ? other.inlineArea : t;
    int l = length;
    length = other.length;
    other.length = l;
    inlineArea[0] = 0;
    other.inlineArea[0] = 0;
  }

 private:
  static int boundedLength(const T* src) {
    if (!src) return 0;
    int n = 0;
    while (n < maxLength && src[n]) ++n;
    return n;
  }
};

static_assert(sizeof(stroka_base<unsigned short>) == sizeof(void*) + 4 + sizeof(int));
static_assert(sizeof(stroka_base<char>) == sizeof(void*) + 4 + sizeof(int));
static_assert(offsetof(stroka_base<unsigned short>, inlineArea) == sizeof(void*));
static_assert(offsetof(stroka_base<unsigned short>, length) == sizeof(void*) + 4);

// Printf-style text formatted straight into N characters (cut at N-1).
template <class T, int N>
struct tmpStroka {
  static_assert(sizeof(T) == 1, "tmpStroka holds 8-bit text");
  T s[N];

  tmpStroka(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    s[0] = 0;
    if (format) {
      va_list args;
      va_start(args, format);
      std::vsnprintf(reinterpret_cast<char*>(s), N, format, args);
      va_end(args);
    }
    s[N - 1] = 0;
  }
  operator const T*() const { return s; }
};

// Growable 8-bit string with a 32-byte inline buffer.
class astr {
 public:
  static constexpr int inlineSize = 32;
  static constexpr int formatSize = 10240;

  astr() : text(inlineBuffer), length(0), capacity(inlineSize) { inlineBuffer[0] = 0; }
  explicit astr(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ~astr();
  astr(const astr&) = delete;
  astr& operator=(const astr&) = delete;

  // Loads a whole file; false only when it cannot be opened.
  bool read(const char* path);
  // The same, but a failed read is the caller's to judge, not reported:
  // its error number goes to *readError (0 when the file was read to its
  // end), and the text holds what came before it.
  bool read(const char* path, int* readError);

  const char* c_str() const { return text; }
  int size() const { return length; }
  int capacityBytes() const { return capacity; }
  operator const char*() const { return text; }

 private:
  bool grow(int needed, bool keep);
  void reset();

  char* text;
  int length;
  int capacity;
  char inlineBuffer[inlineSize];
};
