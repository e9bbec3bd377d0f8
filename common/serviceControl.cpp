#include "serviceControl.h"

#include <cstdio>

#include "internalError.h"
#include "vkcLog.h"

void serviceControlLogToVkc(const char* line) { logPrintf("%s", line); }

bool isServiceStopped(DWORD state) { return state == SERVICE_STOPPED || state == SERVICE_PAUSED; }

namespace {

// Asks for the service's state until reached() holds, kServiceWaitQueries
// times kServiceWaitStepMs apart; the last state seen goes to the log when
// it never does ("Failed to <verb> service, ..."), status when none was
// read.
bool waitForState(SC_HANDLE service, SERVICE_STATUS status, bool (*reached)(DWORD), const char* verb,
                  serviceControlLogFn log) {
  for (int query = 0; query < kServiceWaitQueries; ++query) {
    if (query > 0) Sleep(kServiceWaitStepMs);
    // A service whose state cannot be read has not reached it: keep asking,
    // the last state seen is what the log line reports.
    if (!QueryServiceStatus(service, &status)) continue;
    if (reached(status.dwCurrentState)) return true;
  }
  if (log) {
    char line[96];
    std::snprintf(line, sizeof line, "Failed to %s service, dwCurrentState = %d.", verb,
                  static_cast<int>(status.dwCurrentState));
    log(line);
  }
  return false;
}

bool isServiceRunning(DWORD state) { return state == SERVICE_RUNNING; }

}  // namespace

bool stopServiceAndWait(SC_HANDLE service, serviceControlLogFn log) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = GetLastError();
    // A service that reports stopped from its control handler (ours do) can
    // have its process end before the handler's answer is sent: its
    // dispatcher returns on that report.  The stop then arrives as a broken
    // pipe; whether the service stopped is what the wait below reads.
    if (error != ERROR_BROKEN_PIPE) {
      reportInternalError(static_cast<int>(error));
      return false;
    }
  }
  return waitForState(service, status, isServiceStopped, "stop", log);
}

bool startServiceAndWait(SC_HANDLE service, serviceControlLogFn log) {
  if (!StartServiceA(service, 0, nullptr)) {
    const DWORD error = GetLastError();
    reportInternalError(static_cast<int>(error));
    // The caller reads the reason of the failure.
    SetLastError(error);
    return false;
  }
  return waitForState(service, SERVICE_STATUS{}, isServiceRunning, "start", log);
}
