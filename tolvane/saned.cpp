// Scanner sharing.
#include "saned.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "error.h"

int g_sanedFD = -1;

namespace {

constexpr const char* kSource = "saned";

// The daemons started and maybe still serving.  Finished children are reaped
// by the system (SIGCHLD is ignored), so a pid that no longer answers
// signal 0 is gone.
pid_t s_daemons[SANED_MAX_DAEMONS];
int s_daemonCount = 0;

int runningDaemons() {
  int kept = 0;
  for (int i = 0; i < s_daemonCount; ++i)
    if (kill(s_daemons[i], 0) == 0) s_daemons[kept++] = s_daemons[i];
  s_daemonCount = kept;
  return kept;
}

void report(int error) {
  dmessage("ERROR", kSource, "processSaned", __LINE__, "INTERNAL ERROR (%d). Please, contact Velkor tech support.", error);
}

}  // namespace

int saned_init() {
  if (g_sanedFD >= 0) return g_sanedFD;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(SANED_PORT);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    // An optional service: without it the terminal still logs, answers and
    // powers off.
    dmessage("ERROR", kSource, "saned_init", __LINE__, "Saned listener failed (errno %d); scanner sharing is off.", errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  amessage("Saned listener active.");
  g_sanedFD = fd;
  return fd;
}

void processSaned(int listener) {
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) {
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) report(errno);
    return;
  }
  if (runningDaemons() >= SANED_MAX_DAEMONS) {
    amessage("saned: %d scanner daemons serve already; connection closed.", SANED_MAX_DAEMONS);
    close(connection);
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    report(errno);
    close(connection);
    return;
  }
  if (child == 0) {
    signal(SIGCHLD, SIG_DFL);
    dup2(connection, 0);
    dup2(0, 1);
    dup2(0, 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    char* const argv[] = {const_cast<char*>(SANED_PATH), nullptr};
    execv(SANED_PATH, argv);
    report(errno);
    _exit(0);
  }
  amessage("saned started, PID %d.", static_cast<int>(child));
  s_daemons[s_daemonCount++] = child;
  close(connection);
}
