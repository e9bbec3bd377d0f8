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
