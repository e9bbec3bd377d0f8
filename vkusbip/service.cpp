/*
 * Runs the process as a Windows service built around one thread's message queue.
 * serviceProgramMain routes the shared logs, starts Winsock and gives its thread to the control
 * dispatcher, which calls serviceMain on another thread. That thread registers the control
 * handler, reports running and stays in serviceRun's loop. Log lines, mailslot connects and the
 * stop reach the loop as posted messages, so the log link and ring need no lock.
 */
#include "service.h"

#include <winsock2.h>

#include <atomic>
#include <cstdlib>

#include "error.h"
#include "listener.h"
#include "serviceLog.h"
#include "velkorDirs.h"
#include "vkcLog.h"
#include "winstream.h"

namespace {

constexpr DWORD kAcceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
// The service main's thread, known before the control handler is: a stop
// that arrives early must still reach the loop.
std::atomic<DWORD> g_mainThread{0};

void reportStatus(DWORD state) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = kAcceptedControls;
  g_status.dwWin32ExitCode = 0;
  g_status.dwServiceSpecificExitCode = 0;
  g_status.dwCheckPoint = 0;
  g_status.dwWaitHint = 0;
  SetServiceStatus(g_statusHandle, &g_status);
}

void baseLineToService(const char* line) { serviceLogPost(line); }

void connectReportToService(int place, int errorNumber, const char* message) {
  static const char kSource[] = "..\\..\\common\\fstream";
  static const char kFunction[] = "streamTCP::connect";
  // A text goes through "%s" so that percent signs in it are not read as a format; without one,
  // the error number is logged.
  if (message)
    serviceLogInternalError("ERROR", kSource, place, kFunction, "%s", message);
  else
    serviceInternalError(kSource, place, kFunction, errorNumber);
}

void closeLinkAtExit() { serviceLogClose(); }

}  // namespace

void routeSharedLogsToService() {
  loggerMsgOutMsg = &baseLineToService;
  // The shared code's own lines (the server interfaces, say) too: this
  // service keeps no vkc.log.
  setLogPrintfSink(&baseLineToService);
  win::g_streamConnectReport = &connectReportToService;
}

void WINAPI serviceControlHandler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    PostThreadMessageA(g_mainThread.load(), WM_SERVICE_STOP, 0, 0);
    reportStatus(SERVICE_STOPPED);
    return;
  }
  // Pause, continue and interrogate leave the state as it was: a running service answers
  // SERVICE_RUNNING again.
  reportStatus(g_status.dwCurrentState);
}

void WINAPI serviceMain(DWORD, LPSTR*) {
  g_mainThread = GetCurrentThreadId();
  // The thread's message queue exists before anyone may post to it.
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  g_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, &serviceControlHandler);
  if (!g_statusHandle) {
    serviceLogReport(kServiceEventError, "RegisterServiceCtrlHandler () failed.");
    return;
  }
  reportStatus(SERVICE_RUNNING);
  serviceRun();
}

void serviceRun() {
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  serviceLogReport(kServiceEventInfo, "%s", kServiceBanner);
  // From here serviceLogPost queues its lines to this thread; the banner above was still handled
  // directly, so it comes first. A failure is only logged, and the service goes on.
  logMailslotCreate(GetCurrentThreadId());
  if (!g_velkorDirs.init()) {
    serviceLogLinef("Please, reinstall Velkor.");
    setServiceStartFailed();
  } else if (!serviceStartFailed() && !startListener()) {
    setServiceStartFailed();
  }
  // The loop also runs after a failed start: a configurator that connects later is then sent the
  // ring, which holds the reason.
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (msg.message == WM_SERVICE_LOG_CONNECT) {
      serviceLogConnect();
    } else if (msg.message == WM_SERVICE_LOG_LINE) {
      // The queued line belongs to this thread, and serviceLogLine stores its own copy if it
      // cannot send, so the buffer is freed either way.
      char* line = reinterpret_cast<char*>(msg.lParam);
      serviceLogLine(line);
      std::free(line);
    } else if (msg.message == WM_SERVICE_STOP) {
      break;
    }
  }
}

int serviceProgramMain() {
  std::atexit(&closeLinkAtExit);
  routeSharedLogsToService();
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) serviceLogReport(kServiceEventError, "WSAStartup () failed.");
  static char name[] = "Velkor USBIP Initiator";
  SERVICE_TABLE_ENTRYA table[] = {{name, &serviceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped, so the setup above must come first.
  if (!StartServiceCtrlDispatcherA(table)) serviceLogReport(kServiceEventError, "StartServiceCtrlDispatcher () failed.");
  return 0;
}
