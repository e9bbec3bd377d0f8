// Service filters and power control.
#include <arpa/inet.h>
#include <linux/reboot.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "error.h"
#include "misc2.h"
#include "process.h"
#include "tolvane.h"

servicesConfig g_services;
powerTiming g_powerTiming;

bool filterAllows(unsigned filter, unsigned address) {
  return filter == SERVICE_ANY || (filter != SERVICE_OFF && filter == address);
}

int openServiceListener(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool listenFailureIsNews(int& lastError, int error) {
  const bool news = error != lastError;
  lastError = error;
  return news;
}

// In a lab or test build the machine is touched only from a PID namespace of
// its own, where reboot(2) ends that namespace and not the machine.  A
// namespace that cannot be told counts as the first one.
bool machineCallsAllowed(const char* what) {
#ifdef VK_POWER_GUARD
  // The inode of the machine's first PID namespace (the kernel's fixed number).
  constexpr ino_t kFirstPidNamespace = 4026531836u;
  struct stat st;
  if (stat("/proc/self/ns/pid", &st) != 0 || st.st_ino == kFirstPidNamespace) {
    amessage("%s refused: this is the machine's first PID namespace.", what);
    return false;
  }
#else
  (void)what;
#endif
  return true;
}

namespace {

// The kernel call runs in a child, so that the supervisor goes on when it fails.
void kernelCall(int command) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    reboot(command);
    _exit(0);
  }
  // SIGCHLD is ignored in the supervisor: the wait ends when the child is
  // gone either way.
  waitpid(child, nullptr, 0);
}

void power(const char* text, int command) {
  amessage("%s", text);
  if (!machineCallsAllowed("Power control")) return;
  stopUsbipd();
  mssleep(g_powerTiming.beforeCallMs);
  kernelCall(command);
}

}  // namespace

void stopUsbipd() {
  const int pid = findDaemon("/sbin/usbipd");
  if (pid <= 0) return;
  amessage("Stop usbipd (pid %d).", pid);
  kill(pid, SIGTERM);
  mssleep(g_powerTiming.afterUsbipdMs);
}

void powerOff() { power("Turn power off.", LINUX_REBOOT_CMD_POWER_OFF); }

void rebootTerminal() { power("Reboot.", LINUX_REBOOT_CMD_RESTART); }

bool writeUpdateMarker() {
  // No symbolic link, FIFO or device planted at the path is written through.
  const int fd = open(UPDATE_MARKER_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return false;
  }
  fchmod(fd, 0600);
  const bool written = write(fd, "update", 6) == 6;
  return close(fd) == 0 && written;
}

void supervisorFatal(const char* text) {
  amessage("%s", text);
  std::exit(1);
}
