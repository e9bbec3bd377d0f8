#include "serviceControl.h"

#include <cstdio>

#include "internalError.h"
#include "vkcLog.h"

void serviceControlLogToVkc(const char* line) { logPrintf("%s", line); }

bool isServiceStopped(DWORD state) { return state == SERVICE_STOPPED || state == SERVICE_PAUSED; }

bool stopServiceAndWait(SC_HANDLE service, serviceControlLogFn log) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  for (int query = 0; query < kServiceWaitQueries; ++query) {
    if (query > 0) Sleep(kServiceWaitStepMs);
    if (!QueryServiceStatus(service, &status)) {
      // A service whose state cannot be read is not known to have stopped:
      // keep asking, the last state seen is what the log line reports.
      continue;
    }
    if (isServiceStopped(status.dwCurrentState)) return true;
  }
  if (log) {
    char line[96];
    std::snprintf(line, sizeof line, "Failed to stop service, dwCurrentState = %d.", static_cast<int>(status.dwCurrentState));
    log(line);
  }
  return false;
}

bool startServiceAndWait(SC_HANDLE service, serviceControlLogFn log) {
  if (!StartServiceA(service, 0, nullptr)) {
    const DWORD error = GetLastError();
    reportInternalError(static_cast<int>(error));
    // The caller reads the reason of the failure.
    SetLastError(error);
    return false;
  }
  SERVICE_STATUS status{};
  for (int query = 0; query < kServiceWaitQueries; ++query) {
    if (query > 0) Sleep(kServiceWaitStepMs);
    if (!QueryServiceStatus(service, &status)) continue;
    if (status.dwCurrentState == SERVICE_RUNNING) return true;
  }
  if (log) {
    char line[96];
    std::snprintf(line, sizeof line, "Failed to start service, dwCurrentState = %d.", static_cast<int>(status.dwCurrentState));
    log(line);
  }
  return false;
}
