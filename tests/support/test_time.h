// Time and skips in the tests, for both build trees (header only).
//
// A test asserts behaviour, never a duration.  A bound on time in a test is
// one of two kinds:
//  - a guard against a hang: the most a wait may last before the test gives
//    up.  Its base value is at least five times the slowest run seen on two
//    busy cores; guardMs() scales it by VK_TEST_TIME_SCALE (default 1), so a
//    slower machine raises every guard at once;
//  - a time-out the system keeps: checked exactly on its lower side (it must
//    not fire early), and with upperMs() on its upper side, which gives the
//    time-out the same room as a guard.
// Speed is measured in scripts/bench/, as a ratio to a peer or a floor.
//
// Waits are on a condition (waitUntil), never a fixed sleep before a check.
//
// A test that cannot run here says why, in one line the test command
// gathers ("VK-SKIP: <test>: <why>"):
//  - VK_SKIP_MISSING: a tool, package or build tree this machine lacks.
//    With CI=true that is a failure, so a missing part of the system cannot
//    pass as green.
//  - VK_SKIP_UNAVAILABLE: what this kernel or sandbox cannot give (USB,
//    /dev/fuse, a virtual console); a skip everywhere.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vktest {

// Wine keeps the VK_ names (Vulkan's) out of the environment of a Windows
// program started from Linux, so the tests' VK_ settings go on to Windows
// programs under this prefix as well ("VELKOR_TEST_VK_UPDATE_GOLDEN"): the
// test command (scripts/wine-run) and the winnet tests' wine starts
// (handOnToWindows) set them, environment() reads them.
constexpr char kHandedOnPrefix[] = "VELKOR_TEST_";

// A setting of the test's own environment; empty when it is not set.
inline std::string environment(const char* name) {
  if (const char* v = std::getenv(name)) return v;
#if defined(_WIN32)
  if (const char* v = std::getenv((std::string(kHandedOnPrefix) + name).c_str())) return v;
#endif
  return "";
}

#if !defined(_WIN32)
// In a child about to start a Windows program under Wine: every VK_ setting
// of this environment also under its handed-on name.
inline void handOnToWindows() {
  std::vector<std::pair<std::string, std::string>> settings;
  for (char** e = ::environ; *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    if (std::strncmp(*e, "VK_", 3) == 0 && equals)
      settings.emplace_back(std::string(*e, static_cast<size_t>(equals - *e)), equals + 1);
  }
  for (const auto& [name, value] : settings) setenv((kHandedOnPrefix + name).c_str(), value.c_str(), 1);
}
#endif

// VK_TEST_TIME_SCALE as a factor of at least 1.
inline double timeScale() {
  static const double scale = [] {
    const std::string text = environment("VK_TEST_TIME_SCALE");
    const double v = text.empty() ? 1.0 : std::strtod(text.c_str(), nullptr);
    return v >= 1.0 ? v : 1.0;
  }();
  return scale;
}

// A hang guard of ms milliseconds on this machine.
inline long long guardMs(long long ms) { return static_cast<long long>(static_cast<double>(ms) * timeScale()); }

// The most a time-out of ms milliseconds that the system keeps may be seen to
// take: the guard's room of five times, scaled.
inline long long upperMs(long long ms) { return guardMs(5 * ms); }

inline long long steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls done() every pollMs until it holds or the guard (scaled here) runs
// out; true when it held.  done() is asked once more at the end, so a
// condition that came true during the last pause counts.
template <class Done>
bool waitUntil(Done done, long long guard, int pollMs = 10) {
  const long long end = steadyMs() + guardMs(guard);
  while (!done()) {
    if (steadyMs() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

// True when a missing tool fails the test rather than skipping it.
inline bool missingFails() {
  const char* ci = std::getenv("CI");
  return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

inline void noteSkip(const std::string& why) {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("VK-SKIP: %s.%s: %s\n", t ? t->test_suite_name() : "?", t ? t->name() : "?", why.c_str());
  std::fflush(stdout);
}

}  // namespace vktest

// VK_SKIP_MISSING("no rsh client under " << dir): the reason is streamed.
#define VK_SKIP_MISSING(reason)                                            \
  do {                                                                     \
    std::ostringstream vkSkipWhy_;                                         \
    vkSkipWhy_ << reason;                                                  \
    if (::vktest::missingFails()) FAIL() << "missing (CI): " << vkSkipWhy_.str(); \
    ::vktest::noteSkip(vkSkipWhy_.str());                                  \
    GTEST_SKIP() << vkSkipWhy_.str();                                      \
  } while (0)

#define VK_SKIP_UNAVAILABLE(reason)         \
  do {                                      \
    std::ostringstream vkSkipWhy_;          \
    vkSkipWhy_ << reason;                   \
    ::vktest::noteSkip(vkSkipWhy_.str());   \
    GTEST_SKIP() << vkSkipWhy_.str();       \
  } while (0)
