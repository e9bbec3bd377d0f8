// What mainbench's modes share (main_bench.cpp): the clock every time is
// read from and the configurator's start-up up to the window's first paint.
#pragma once

#include <windows.h>

// Milliseconds since wmain was entered.
double elapsedMs();

// vkcMain from the install folders on, over the roots given: the window
// made, shown and painted once.  Prints "store <ms>" and "first-paint <ms>".
bool startUp(const wchar_t* programs, const wchar_t* data);

// `mainbench actions` (main_bench_actions.cpp): the window driven by the
// commands read from standard input, each timed from its input to the end
// of the paint it causes.
int actionsMode(const wchar_t* programs, const wchar_t* data, int argc, wchar_t** argv);
