// Counts the internal-error reports made while an instance lives.
#pragma once

#include <atomic>

#include "internalError.h"

// The counters are static so that the captureless hook can reach them. Construction zeroes them
// and destruction clears the hook, so instances must not overlap in lifetime.
struct ReportCount {
  static std::atomic<int>& reports() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& lastCode() {
    static std::atomic<int> c{0};
    return c;
  }
  ReportCount() {
    reports() = 0;
    lastCode() = 0;
    g_internalErrorHook = [](int code, const char*, int) {
      ++reports();
      lastCode() = code;
    };
  }
  ~ReportCount() { g_internalErrorHook = nullptr; }
  int count() const { return reports(); }
};
