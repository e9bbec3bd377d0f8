// Control of the system's Windows services through the service control
// manager, shared by the configurator and the installer's library.  Windows
// only.
//
// The waits poll the service's state: a service reports its own progress,
// and the caller blocks its thread meanwhile (about 3 seconds at most).
#pragma once

#include <windows.h>

// One log line, already formatted (no line end).
typedef void (*serviceControlLogFn)(const char* line);

// Writes the line to vkc.log (the configurator's choice).
void serviceControlLogToVkc(const char* line);

// How many state queries a wait makes and how far apart.
constexpr int kServiceWaitQueries = 30;
constexpr DWORD kServiceWaitStepMs = 100;

// A state that counts as stopped: stopped, or paused (a paused service
// serves nothing either).
bool isServiceStopped(DWORD state);

// Sends the stop control (a refusal is an internal-error report with the
// system's error code, and false), then queries the state up to 30 times,
// 100 ms apart, until the service is stopped.  True when it stopped; else
// the line "Failed to stop service, dwCurrentState = %d." goes to log (null:
// nowhere) and the result is false.
bool stopServiceAndWait(SC_HANDLE service, serviceControlLogFn log = &serviceControlLogToVkc);

// Starts the service without arguments (a refusal is an internal-error
// report with the system's error code, and false), then queries the state
// up to 30 times, 100 ms apart, until it is running.  True when it runs;
// else the line "Failed to start service, dwCurrentState = %d." goes to log
// (null: nowhere) and the result is false.
bool startServiceAndWait(SC_HANDLE service, serviceControlLogFn log = &serviceControlLogToVkc);
