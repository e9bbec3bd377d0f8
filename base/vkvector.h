// Bounded vectors: an owning vector of element pointers without gaps and a
// fixed array of element values.
#pragma once

#include "error.h"

template <class T, int N, bool Owns = true>
class nospacesvect {
 public:
  nospacesvect() : items{}, count(0) {}
  ~nospacesvect() { clear(); }
  nospacesvect(const nospacesvect&) = delete;
  nospacesvect& operator=(const nospacesvect&) = delete;

  // Takes item into the next slot; refused (and not taken) when full.
  bool add(T* item) {
    if (count >= N) {
      INTERNAL_ERROR();
      return false;
    }
    items[count++] = item;
    return true;
  }

  T* operator[](int i) const {
    if (i < 0 || i >= count) {
      INTERNAL_ERROR();
      return nullptr;
    }
    return items[i];
  }

  // Destroys element i and moves the later ones down.
  bool erase(int i) {
    if (i < 0 || i >= count) {
      INTERNAL_ERROR();
      return false;
    }
    if (Owns) delete items[i];
    for (int j = i + 1; j < count && j < N; ++j) items[j - 1] = items[j];
    items[--count] = nullptr;
    return true;
  }
  bool remove(int i) { return erase(i); }

  void clear() {
    while (count > 0) {
      --count;
      if (Owns) delete items[count];
      items[count] = nullptr;
    }
  }

  int size() const { return count; }
  static constexpr int capacity() { return N; }

  T* items[N];
  int count;
};

template <class T, int N>
class obvect {
 public:
  obvect() : items{}, count(0) {}

  bool add(const T& item) {
    if (count >= N) {
      INTERNAL_ERROR();
      return false;
    }
    items[count++] = item;
    return true;
  }

  // Takes item unless an equal one is held; true when it is held now.  A full
  // vector refuses a new item, reported.
  bool addOnce(const T& item) {
    for (int i = 0; i < count; ++i)
      if (items[i] == item) return true;
    return add(item);
  }

  int size() const { return count; }
  static constexpr int capacity() { return N; }

  T items[N];
  int count;
};
