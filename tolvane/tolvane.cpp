// The supervisor: start-up and the select loop.
#include <fcntl.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "dhcp-client.h"
#include "error.h"
#include "misc2.h"
#include "process.h"
#include "arp.h"
#include "rshd.h"
#include "saned.h"
#include "tolvane-httpd.h"
#include "tolvane-catctl.h"
#include "tolvane-vkc.h"
#include "tolvane.h"
#include "tolvlogger.h"

namespace {

int s_acpi = -1;

void processACPIEvent() {
  char event[1024];
  std::memset(event, 0, sizeof event);
  const ssize_t got = read(s_acpi, event, sizeof event);
  if (got <= 0) {
    INTERNAL_ERROR_IN("processACPIEvent");
    // A source at its end would be readable in every pass from now on.
    if (got == 0) {
      close(s_acpi);
      s_acpi = -1;
    }
    return;
  }
  event[sizeof event - 1] = 0;
  amessage("%s", event);
  if (std::strncmp(event, "button", 6) == 0) powerOff();
}

// Listeners that could not be opened are tried again every
// kListenRetryMs until they open: a port still held (the previous link's
// connection in TIME_WAIT, another program) frees itself in time.
long long s_nextListenTry = 0;

bool listenerMissing() {
  return vkc_listenerMissing() || httpd_listenerMissing() ||
         (g_services.managed != SERVICE_OFF && g_rshdFD < 0) || (g_services.scanner && g_sanedFD < 0);
}

void retryListeners(timeval& storage, timeval*& wait) {
  if (!listenerMissing()) return;
  const long long now = monotonicMs();
  if (now >= s_nextListenTry) {
    vkc_init();
    if (httpd_listenerMissing()) httpd_init();
    if (g_services.managed != SERVICE_OFF) rshd_init();
    if (g_services.scanner) saned_init();
    s_nextListenTry = now + kListenRetryMs;
    if (!listenerMissing()) return;
  }
  const long long left = s_nextListenTry - now > 0 ? s_nextListenTry - now : 0;
  if (wait && static_cast<long long>(wait->tv_sec) * 1000 + wait->tv_usec / 1000 <= left) return;
  storage.tv_sec = static_cast<time_t>(left / 1000);
  storage.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
  wait = &storage;
}

}  // namespace

int main() {
  tolvloggerInstall();
  amessage("Velkor 5.0.7 supervisor.");
  setsid();
  umask(0);
  if (chdir("/") != 0) INTERNAL_ERROR();
  g_console = 2;
  nullStandardDescriptors();
  installSignalHandlers();
  signal(SIGCHLD, SIG_IGN);

  catctl_init();
  s_acpi = open("/proc/acpi/event", O_RDONLY | O_CLOEXEC);
  klog_init();
  if (klog_isKernel() && machineCallsAllowed("Console log level")) klogctl(6, nullptr, 0);
  syslog_init();
  tolvpipe xorgLog("/X11R7/var/log/Xorg.0.log", "X.org log");
  tolvpipe xorgOut("/X11R7/var/log/Xorg.out", "X.org out");
  tolvpipe scard("/tmp/rdpdr[scard].out", "SCARD");
  tolvpipe* const pipes[] = {&xorgLog, &xorgOut, &scard};
  vkc_init();
  vkcu_init();
  httpd_init();
  s_nextListenTry = monotonicMs() + kListenRetryMs;

  for (;;) {
    fd_set set, writable;
    FD_ZERO(&set);
    FD_ZERO(&writable);
    int highest = 0;
    catctl_markUsedFD(set, highest);
    markFD(s_acpi, set, highest);
    klog_markUsedFD(set, highest);
    markFD(g_arpFD, set, highest);
    markFD(g_sanedFD, set, highest);
    syslog_markUsedFD(set, highest);
    for (tolvpipe* p : pipes) markFD(p->fd, set, highest);
    markFD(g_rshdFD, set, highest);
    // Connections waiting for a request are read, answers written, as
    // their sockets allow.
    httpd_markUsedFD(set, writable, highest);
    vkc_markUsedFD(set, highest);
    vkcu_markUsedFD(set, highest);
    // The configurator's link is the one peer written to without blocking:
    // its queued records go out as its socket takes them.
    vkc_markWriteFD(writable, highest);

    timeval timeout;
    timeval* wait = dhcp_markTimeout(timeout);
    timeval now{0, 0};
    httpd_markTimeout(timeout, wait);
    timeval retry;
    retryListeners(retry, wait);
    if (catctl_buffered()) wait = &now;  // messages already read are run at once
    const int ready = select(highest + 1, &set, &writable, nullptr, wait);
    if (ready < 0) {
      dmessage("ERROR", VK_SOURCE, "main", __LINE__, "%d, %d", ready, errno);
      continue;
    }
    if (ready == 0) {
      httpd_checkUsedFD(set, writable);  // connections past their deadlines go
      if (!catctl_buffered()) continue;
    }

    catctl_checkUsedFD(set);
    if (isMarked(s_acpi, set)) processACPIEvent();
    klog_checkUsedFD(set);
    syslog_checkUsedFD(set);
    for (tolvpipe* p : pipes)
      if (isMarked(p->fd, set)) p->process();
    if (isMarked(g_arpFD, set)) processARP(g_arpFD);
    if (isMarked(g_sanedFD, set)) processSaned(g_sanedFD);
    // A services message of this pass is in force already.
    if (isMarked(g_rshdFD, set)) processRshd(g_rshdFD, g_services.managed);
    if (ready > 0) httpd_checkUsedFD(set, writable);
    vkc_checkWriteFD(writable);
    vkc_checkUsedFD(set);
    vkcu_checkUsedFD(set);
  }
}
