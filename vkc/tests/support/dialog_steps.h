// Steps that drive a dialog from inside its own modal loop, as a user
// drives it.  A dialog runs its loop inside the program's call, so the
// test hands its steps over first and a thread timer runs them from
// whichever loop dispatches it.  Windows only; window thread; header only.
//
// Each step is named and runs only when what it acts on is there: the
// dialog's window (found afresh before each step) shown and taking input,
// its page loaded, every element the step names present in that page, and
// any condition of the step's own (the state an earlier step's posted
// events bring).  A step that does not become possible within the guard
// (kStepGuardMs, scaled by VK_TEST_TIME_SCALE) fails the test, naming the
// step and what was missing, and ends every dialog open (a quit message,
// which each dialog's frame ends on and passes on), so that the test goes
// on to its checks instead of hanging.
//
// The last step leaves the dialog: one still open a guard after it fails
// the test the same way.
//
// A step never runs inside another over the same dialog: a step's clicks
// and keys pump messages, and the next tick may come in that pump.  A step
// that opens a dialog over its own lets that dialog's steps run (runSteps
// from inside the step, then the call that opens it).
//
// After the call that runs the dialog, endSteps() fails the test for each
// step left unrun; dropSteps() leaves them unremarked, for a drive whose
// dialog is not to open.
#pragma once

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "htmlayout.hpp"
#include "test_time.h"
#include "vkc/dialogs/dialogFrame.h"

namespace dialogsteps {

// The longest a step may wait to become possible: the dialog opening after
// the program's own work (files read and written, pages built), seen within
// 300 ms on two busy cores.
constexpr long long kStepGuardMs = 10000;

// A condition of a step's own, named when it never holds.
struct condition {
  std::string what;
  std::function<bool()> holds;
};

struct dialogStep {
  std::string name;
  std::vector<std::string> needs;  // selectors of the elements the step acts on
  condition when;                  // unset: none
  std::function<void()> act;

  dialogStep(std::string n, std::function<void()> a) : name(std::move(n)), act(std::move(a)) {}
  dialogStep(std::string n, std::vector<std::string> selectors, std::function<void()> a)
      : name(std::move(n)), needs(std::move(selectors)), act(std::move(a)) {}
  dialogStep(std::string n, std::vector<std::string> selectors, condition c, std::function<void()> a)
      : name(std::move(n)), needs(std::move(selectors)), when(std::move(c)), act(std::move(a)) {}
};

using stepList = std::deque<dialogStep>;

// The drive under way: the dialog its steps act on, what they are, and when
// the front step could first have run.
struct driveState {
  std::string dialogName;
  std::function<HWND()> dialog;
  stepList queue;
  long long frontSince = 0;
  UINT_PTR timer = 0;
  bool running = false;        // a step runs now
  HWND runningOver = nullptr;  // the innermost dialog when it began
  bool abandoned = false;      // the guard ran out and posted a quit
};

inline driveState& drive() {
  static driveState state;
  return state;
}

// What keeps the step from running now; empty when it can run.
inline std::string missingFor(const dialogStep& step) {
  const driveState& d = drive();
  HWND dialog = d.dialog ? d.dialog() : nullptr;
  if (!dialog) return "no " + d.dialogName + " window of this process";
  if (!IsWindowVisible(dialog)) return d.dialogName + " is not shown";
  if (!IsWindowEnabled(dialog)) return d.dialogName + " takes no input (a window over it)";
  if (!htmlayout::dom::element::root_element(dialog)) return d.dialogName + "'s page is not loaded";
  for (const std::string& selector : step.needs) {
    HELEMENT he = nullptr;
    if (HTMLayoutTestFind(dialog, selector.c_str(), &he) != HLDOM_OK || !he)
      return "no " + selector + " in " + d.dialogName + "'s page";
  }
  if (step.when.holds && !step.when.holds()) return "not yet " + step.when.what;
  return "";
}

inline std::string stepText(const dialogStep& step) { return "step \"" + step.name + "\" of " + drive().dialogName; }

inline void stopTimer() {
  driveState& d = drive();
  if (d.timer) KillTimer(nullptr, d.timer);
  d.timer = 0;
}

// The quit an abandoned drive posted, once its dialogs have ended: the
// next drive's dialog must not end on it.
inline void forgetQuit() {
  driveState& d = drive();
  if (!d.abandoned) return;
  d.abandoned = false;
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// Every step left unrun fails the test, named with what keeps it from
// running now.
inline void endSteps() {
  driveState& d = drive();
  for (const dialogStep& step : d.queue) {
    const std::string missing = missingFor(step);
    ADD_FAILURE() << stepText(step) << " never ran: "
                  << (missing.empty() ? std::string("possible now, but the dialog's loop had ended") : missing);
  }
  d.queue.clear();
  stopTimer();
  forgetQuit();
}

// The steps left are dropped: the drive's dialog was not to open.
inline void dropSteps() {
  drive().queue.clear();
  stopTimer();
  forgetQuit();
}

// The guard ran out: the test fails with why, the steps left go, and a quit
// ends the open dialogs so that the test goes on.
inline void abandon(const std::string& why) {
  ADD_FAILURE() << why;
  drive().queue.clear();
  stopTimer();
  drive().abandoned = true;
  PostQuitMessage(0);
}

// A step that closes the drive's dialog with Esc, as a person does.
inline dialogStep escapeStep(std::string name = "close with Esc") {
  return {std::move(name), [] {
            if (HWND d = drive().dialog ? drive().dialog() : nullptr) HTMLayoutTestKey(d, VK_ESCAPE, 0);
          }};
}

inline void CALLBACK runStep(HWND, UINT, UINT_PTR id, DWORD) {
  driveState& d = drive();
  if (id != d.timer) {
    KillTimer(nullptr, id);
    return;
  }
  if (d.running && dialogOwner() == d.runningOver) return;
  if (d.queue.empty()) {
    // The last step closes the dialog: one that stays would hang the test.
    HWND dialog = d.dialog ? d.dialog() : nullptr;
    if (!dialog) {
      stopTimer();
      return;
    }
    const long long waited = vktest::steadyMs() - d.frontSince;
    if (waited < vktest::guardMs(kStepGuardMs)) return;
    abandon(d.dialogName + " was still open " + std::to_string(waited) + " ms after its last step");
    return;
  }
  const std::string missing = missingFor(d.queue.front());
  if (!missing.empty()) {
    const long long waited = vktest::steadyMs() - d.frontSince;
    if (waited < vktest::guardMs(kStepGuardMs)) return;
    abandon(stepText(d.queue.front()) + " never became possible in " + std::to_string(waited) + " ms: " + missing);
    return;
  }
  dialogStep step = std::move(d.queue.front());
  d.queue.pop_front();
  const bool outerRunning = d.running;
  const HWND outerOver = d.runningOver;
  d.running = true;
  d.runningOver = dialogOwner();
  step.act();
  d.running = outerRunning;
  d.runningOver = outerOver;
  d.frontSince = vktest::steadyMs();
}

// Hands the steps to the dialog found by dialog() (named dialogName in
// failures); the call that opens the dialog follows.  Steps of an earlier
// drive that never ran fail the test first.
inline void runSteps(std::string dialogName, std::function<HWND()> dialog, stepList queue) {
  endSteps();
  driveState& d = drive();
  d.dialogName = std::move(dialogName);
  d.dialog = std::move(dialog);
  d.queue = std::move(queue);
  d.frontSince = vktest::steadyMs();
  if (!d.queue.empty()) d.timer = SetTimer(nullptr, 0, 40, runStep);
}

}  // namespace dialogsteps
