// The service pages (tools 3, 4 and 5) and the service control the other
// tools use: the TFTP service, the DHCP service and the USB/IP initiator,
// each with its live log and, for a user who may control services, its
// start, stop and restart buttons.
#include <winsock2.h>
#include <windows.h>

#include "vkc/tools/toolServices.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "crtThread.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/links/logDispatch.h"
#include "vkc/links/logListener.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "serviceControl.h"
#include "vkcLog.h"

namespace {

// What the user must be granted on the manager to control services (query
// the lock status and change the boot configuration): a user without it
// sees only the log.
constexpr DWORD kManageAccess = SC_MANAGER_QUERY_LOCK_STATUS | SC_MANAGER_MODIFY_BOOT_CONFIG;
// Query and change the configuration, query the status, enumerate the
// dependants, start and stop, and the standard rights.
constexpr DWORD kServiceAccess = 0xF003F;

constexpr int kLogWaitTries = 10;
constexpr DWORD kLogWaitStepMs = 300;
constexpr DWORD kRestartPauseMs = 500;

// The lines a failed start or stop leaves in the service's log view, in the
// view's 8-bit code page; a record carries them with their NUL.
const char kStartFailedLine[] = "\xCD\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xE7\xE0\xEF\xF3\xF1\xF2\xE8\xF2\xFC "
                                "\xF1\xEB\xF3\xE6\xE1\xF3.";  // "Не удалось запустить службу."
const char kStopFailedLine[] = "\xCD\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xEE\xF1\xF2\xE0\xED\xEE\xE2\xE8\xF2\xFC "
                               "\xF1\xEB\xF3\xE6\xE1\xF3.";  // "Не удалось остановить службу."
static_assert(sizeof kStartFailedLine == 29 && sizeof kStopFailedLine == 30, "the lines and their NUL");

std::atomic<int> g_waiters{0};

void tellServiceLog(HWND window, uint32_t source, const char* line, size_t bytesWithNul) {
  if (window) sendLogRecord(window, 0, source, line, static_cast<int>(bytesWithNul));
}

// The manager with the rights to control services and the current tool's
// service, both open, or false (an internal-error report) with both closed.
bool openCurrentService(SC_HANDLE& manager, SC_HANDLE& service) {
  manager = OpenSCManagerA(nullptr, nullptr, kManageAccess);
  if (!manager) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  service = OpenServiceA(manager, currentServiceName(), kServiceAccess);
  if (!service) {
    reportInternalError(static_cast<int>(GetLastError()));
    closeServiceHandleVar(manager);
    return false;
  }
  return true;
}

// From the start on: the start, then the log waiter; a start that fails
// says so in the service's log view.
bool startAndConnectLog(SC_HANDLE service, bool setButtons) {
  const serviceLogTarget target = getServiceLogTarget();
  if (!startServiceAndWait(service)) {
    const DWORD error = GetLastError();
    tellServiceLog(g_mainWindow, target.source, kStartFailedLine, sizeof kStartFailedLine);
    logPrintf("Start service failed. Error %d(0x%08x).", static_cast<int>(error), static_cast<unsigned>(error));
    reportInternalError(static_cast<int>(error));
    return false;
  }
  if (setButtons) setServiceButtons(STATE_DISABLED, 0);
  auto* copy = new serviceLogTarget(target);
  ++g_waiters;
  if (_beginthread(serviceLogTriggerThread, 0, copy) == kThreadStartFailed) {
    --g_waiters;
    delete copy;
    reportInternalError(static_cast<int>(GetLastError()));
  }
  return true;
}

// A stop that failed leaves the service as it was; its log view says so,
// as it does for a start that failed.
bool stopAndTell(SC_HANDLE service) {
  if (stopServiceAndWait(service)) return true;
  tellServiceLog(g_mainWindow, getServiceLogTarget().source, kStopFailedLine, sizeof kStopFailedLine);
  return false;
}

}  // namespace

// ---- the seam ------------------------------------------------------------------------------

bool systemCanManageServices() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, kManageAccess);
  if (!manager) return false;
  closeServiceHandleVar(manager);
  return true;
}

void systemQueryServiceState(const char* serviceName, bool& stopped, bool& running) {
  stopped = running = false;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) {
    reportInternalError(static_cast<int>(GetLastError()));
    return;
  }
  SC_HANDLE service = OpenServiceA(manager, serviceName, SERVICE_QUERY_STATUS);
  if (!service) {
    // A service that is not installed is neither; nothing to report.
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) reportInternalError(static_cast<int>(error));
    closeServiceHandleVar(manager);
    return;
  }
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service, &status)) {
    stopped = isServiceStopped(status.dwCurrentState);
    running = status.dwCurrentState == SERVICE_RUNNING;
  } else {
    reportInternalError(static_cast<int>(GetLastError()));
  }
  closeServiceHandleVar(service);
  closeServiceHandleVar(manager);
}

void systemRestartService() {
  SC_HANDLE manager = nullptr, service = nullptr;
  if (!openCurrentService(manager, service)) return;
  // A service that would not stop is not started a second time.
  if (stopAndTell(service)) {
    Sleep(kRestartPauseMs);
    startAndConnectLog(service, false);
  }
  closeServiceHandleVar(service);
  closeServiceHandleVar(manager);
}

serviceControl g_serviceControl = {systemCanManageServices, systemQueryServiceState, systemRestartService};
const char* const kDHCPServiceName = "Velkor DHCP";

bool canManageServices() { return g_serviceControl.canManage(); }

void queryServiceState(const char* serviceName, bool& stopped, bool& running) {
  stopped = running = false;
  g_serviceControl.queryState(serviceName, stopped, running);
}

void restartService() { g_serviceControl.restart(); }

void restartToolServiceUnlessStopped(int serviceTool) {
  if (!canManageServices()) return;
  const int tool = g_currentTool;
  g_currentTool = serviceTool;
  bool stopped = false, running = false;
  queryServiceState(currentServiceName(), stopped, running);
  if (!stopped) restartService();
  g_currentTool = tool;
}

// ---- the service of the page -------------------------------------------------------------

namespace {

// The three service pages, tools 3, 4 and 5 in this order.
struct serviceTool {
  const char* name;
  serviceLogTarget log;
  int logSource;  // the log view's buffer
  const char* title;
};

const serviceTool& serviceOfTool(int tool) {
  static const serviceTool kTools[3] = {
      {"Velkor TFTP", {kServiceLogMailslots[0], kSourceTFTP}, kLogSourceTFTP, "Служба TFTP"},
      {kDHCPServiceName, {kServiceLogMailslots[1], kSourceDHCP}, kLogSourceDHCP, "Служба DHCP"},
      {"Velkor USBIP Initiator", {kServiceLogMailslots[2], kSourceUSBIP}, kLogSourceUSBIP, "Служба USBIP"},
  };
  // Any other tool is the TFTP service's page.
  return kTools[tool == 4 ? 1 : tool == 5 ? 2 : 0];
}

}  // namespace

const char* currentServiceName() {
  if (g_currentTool < 3 || g_currentTool > 5) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return "ERROR";
  }
  return serviceOfTool(g_currentTool).name;
}

serviceLogTarget getServiceLogTarget() { return serviceOfTool(g_currentTool).log; }

void closeServiceHandleVar(SC_HANDLE& handle) {
  if (!handle) return;
  CloseServiceHandle(handle);
  handle = nullptr;
}

void setServiceButtons(uint32_t bitsToSet, uint32_t bitsToClear) {
  setElementStateBySelector("button#service_start", bitsToSet, bitsToClear);
  setElementStateBySelector("button#service_stop", bitsToClear, bitsToSet);
  setElementStateBySelector("button#service_restart", bitsToClear, bitsToSet);
}

// ---- the buttons --------------------------------------------------------------------------

void startService() {
  SC_HANDLE manager = nullptr, service = nullptr;
  if (!openCurrentService(manager, service)) return;
  startAndConnectLog(service, true);
  closeServiceHandleVar(service);
  closeServiceHandleVar(manager);
}

void stopService() {
  SC_HANDLE manager = nullptr, service = nullptr;
  if (!openCurrentService(manager, service)) return;
  if (stopAndTell(service)) setServiceButtons(0, STATE_DISABLED);
  closeServiceHandleVar(service);
  closeServiceHandleVar(manager);
}

// ---- the log waiter -------------------------------------------------------------------------

void serviceLogTriggerThread(void* argument) {
  std::unique_ptr<serviceLogTarget> target(static_cast<serviceLogTarget*>(argument));
  if (target) {
    // The service creates its slot a moment after it reports running.
    bool signalled = false;
    for (int attempt = 0; attempt < kLogWaitTries && !signalled; ++attempt) {
      Sleep(kLogWaitStepMs);
      signalled = signalServiceLogMailslot(target->mailslot);
    }
    if (!signalled) tellServiceLog(g_mainWindow, target->source, kStartFailedLine, sizeof kStartFailedLine);
  }
  --g_waiters;
}

int serviceLogWaitersRunning() { return g_waiters.load(); }

// ---- the page ---------------------------------------------------------------------------------

std::string buildServicePage() {
  // The state matters only to a user who may control the service.
  const bool manage = canManageServices();
  bool stopped = false, running = false;
  if (manage) queryServiceState(currentServiceName(), stopped, running);
  // The page's log view shows this service's buffer.
  const serviceTool& service = serviceOfTool(g_currentTool);
  setLogSource(service.logSource);

  std::string html = "<div .utility_header>" + pageText(service.title) + "</div>";
  html += "<div .utility_contents id=\"service_contents\">";
  // Two groups of commands, the log's and the service's, that stand side by
  // side where the page is wide enough and one under the other where not.
  html += "<div .div_h .service_commands><span .command_group><b>" + pageText("Лог") + ":</b>";
  html += "<button class=\"command savebutton\" id=\"service_logSave\" title=\"" + pageText("Сохранить") + "\">" +
          pageText("Сохранить") + "</button>";
  html += "<button class=\"command deletebutton\" id=\"service_logClear\" title=\"" + pageText("Очистить") + "\">" +
          pageText("Очистить") + "</button>";
  if (manage) {
    const char* startState = stopped ? "" : " disabled";
    const char* stopState = running ? "" : " disabled";
    html += "</span> <span .command_group><b>" + pageText("Сервис") + ":</b>";
    html += std::string("<button class=\"command startbutton\" id=\"service_start\"") + startState + ">" +
            pageText("Запустить") + "</button>";
    html += std::string("<button class=\"command stopbutton\" id=\"service_stop\"") + stopState + ">" +
            pageText("Остановить") + "</button>";
    html += std::string("<button class=\"command restartbutton\" id=\"service_restart\"") + stopState + ">" +
            pageText("Перезапустить") + "</button>";
  }
  html += "</span></div>";
  html += "<div .with-scrollbars style=\"flow:horizontal\">";
  html += "<div .content><widget type=\"logview\" id=\"service_log\" style=\"height:100%; width:100%\"></widget></div>";
  html += "<div .with-scrollbars style=\"flow:vertical; height:100%; width:1px\">"
          "<widget id=\"log_scrollbar\" type=\"vscrollbar\" at=\"div#content\"/>";
  html += "<button id=\"service_logEnd\" title=\"" + pageText("К последней строке") + "\">_</button></div>";
  html += "</div>";
  return html + "</div>";
}
