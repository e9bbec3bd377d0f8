// The screenshot a test's check reads: screen::shown() (screen_capture.h)
// under the tests' hang guard, scaled with VK_TEST_TIME_SCALE.  A shot that
// never showed what the windows painted fails the test there, naming what
// was missing; the shot still comes back, for the checks and the PNG.
//
//   const screen::Image image = screen::capture(dialog, screen::moreColoursThan(3), "the dialog drawn");
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "screen_capture.h"
#include "test_time.h"

namespace screen {

// Waiting for the display takes some tens of milliseconds, seconds on a
// loaded machine; the guard is far above that.
constexpr long long kShownGuardMs = 20000;

inline Image capture(HWND hwnd, std::function<bool(const Image&)> until = {}, std::string what = {}) {
  Image s = shown(hwnd, {std::move(until), std::move(what), vktest::guardMs(kShownGuardMs)});
  if (!s.unshown.empty()) ADD_FAILURE() << s.unshown;
  return s;
}

}  // namespace screen
