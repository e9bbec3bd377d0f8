// Scanner sharing.
#include "saned.h"

#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "error.h"
#include "tolvane.h"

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
  static int failedWith = 0;
  if (g_sanedFD >= 0) return g_sanedFD;
  const int fd = openServiceListener(SANED_PORT);
  if (fd < 0) {
    // An optional service: without it the terminal still logs, answers and
    // powers off; the listener is tried again.
    const int error = errno;
    if (listenFailureIsNews(failedWith, error))
      dmessage("ERROR", kSource, "saned_init", __LINE__,
               "Saned listener failed (errno %d) on port %d: %s; scanner sharing is off until it opens.", error,
               SANED_PORT, std::strerror(error));
    return -1;
  }
  failedWith = 0;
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
