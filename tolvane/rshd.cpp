// Remote commands on TCP 514.
//
// A request is served while the whole supervisor waits, so every wait in it
// is bounded: the fields, the bind of the back-connection's port and its
// connect.
#include "rshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "misc.h"
#include "misc2.h"
#include "tolvane.h"

int g_rshdFD = -1;
rshdTiming g_rshdTiming;

namespace {

constexpr int kFieldMax = 256;  // 255 bytes and the 0

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Waits until fd is readable (events POLLIN) or writable (POLLOUT), at most
// until deadlineMs; false at the deadline.
bool waitFor(int fd, short events, long long deadlineMs) {
  for (;;) {
    const long long left = deadlineMs - monotonicMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The back-connection a request asks for in its first field: from local
// port 1023 to the given port of the peer.  It carries nothing and is closed
// with the request.  -1 when there is none; failures are logged and the
// request is still served.  The fields' deadline moves on by the time the
// back-connection took, which the peer waits for before it sends the rest.
int makeStderrPort(int connection, unsigned peer, long long& deadlineMs) {
  std::string field;
  if (!readAsciiz(connection, &field, deadlineMs)) {
    INTERNAL_ERROR_IN("makeStderrPort");
    return -1;
  }
  char* end = nullptr;
  errno = 0;
  const long port = std::strtol(field.c_str(), &end, 10);
  if (field.empty() || *end != 0 || errno != 0 || field[0] == '-' || field[0] == '+' || field[0] == ' ') {
    INTERNAL_ERROR_IN("makeStderrPort");
    return -1;
  }
  if (port == 0) return -1;
  if (port < 1 || port > 1023) {
    INTERNAL_ERROR_IN("makeStderrPort");
    return -1;
  }

  const long long started = monotonicMs();
  struct extendDeadline {
    long long& deadline;
    long long started;
    ~extendDeadline() { deadline += monotonicMs() - started; }
  } extend{deadlineMs, started};
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    INTERNAL_ERROR_IN("makeStderrPort");
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(RSHD_STDERR_LOCAL_PORT);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // Another request's back-connection may hold the port a moment longer;
  // the wait is bounded, as nothing else is served meanwhile.
  const long long bindUntil = started + g_rshdTiming.bindRetryMs;
  for (;;) {
    const int result = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    if (result == 0) break;
    if (errno != EADDRINUSE || monotonicMs() + kBindRetryStepMs > bindUntil) {
      dmessage("ERROR", VK_SOURCE, "makeStderrPort", __LINE__, "bind () return %d, errno %d.", result, errno);
      closeIfOpen(fd);
      return -1;
    }
    mssleep(kBindRetryStepMs);
  }

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = peer;
  bool linked = connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  if (!linked && errno == EINPROGRESS && waitFor(fd, POLLOUT, monotonicMs() + g_rshdTiming.connectMs)) {
    int error = 0;
    socklen_t len = sizeof error;
    linked = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  if (!linked) {
    closeIfOpen(fd);
    amessage("rshd: failed to create link to %s:%d.", ipText(peer).text, static_cast<int>(port));
  }
  return fd;
}

void reply(int connection, bool success, const char* text) { writeAsciiz(connection, success, text); }

}  // namespace

std::string rshReply(bool success, const char* text) {
  std::string bytes(1, success ? '\0' : '\1');
  bytes += text;
  bytes += "\r\n";
  bytes.push_back('\0');
  return bytes;
}

bool readAsciiz(int connection, std::string* text, long long deadlineMs) {
  if (text) text->clear();
  for (int count = 0; count < kFieldMax; ++count) {
    char c;
    ssize_t got = read(connection, &c, 1);
    // A field may arrive in pieces: each wait stays within the request's deadline.
    while (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(connection, POLLIN, deadlineMs)) {
        INTERNAL_ERROR_IN("readAsciiz");
        return false;
      }
      got = read(connection, &c, 1);
    }
    if (got <= 0) return false;
    if (c == 0) return true;
    if (text) text->push_back(c);
  }
  INTERNAL_ERROR_IN("readAsciiz");
  return false;
}

bool writeAsciiz(int connection, bool success, const char* text) {
  const std::string bytes = rshReply(success, text);
  // The answer is small and the connection new: its socket buffer takes it
  // at once, or the peer is gone.
  if (send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    INTERNAL_ERROR_IN("writeAsciiz");
    return false;
  }
  return true;
}

int rshd_init() {
  static int failedWith = 0;
  if (g_rshdFD >= 0) return g_rshdFD;
  const int fd = openServiceListener(RSHD_PORT);
  if (fd < 0) {
    // Without remote commands the terminal still logs, answers the
    // configurator's link and powers off; the listener is tried again.
    const int error = errno;
    if (listenFailureIsNews(failedWith, error))
      dmessage("ERROR", VK_SOURCE, "rshd_init", __LINE__,
               "RSHd listener failed (errno %d) on port %d: %s; remote commands are off until it opens.", error,
               RSHD_PORT, std::strerror(error));
    return -1;
  }
  failedWith = 0;
  amessage("RSHd listener active.");
  g_rshdFD = fd;
  return fd;
}

void processRshd(int listener, unsigned filter) {
  sockaddr_in peerAddress{};
  socklen_t len = sizeof peerAddress;
  int connection =
      accept4(listener, reinterpret_cast<sockaddr*>(&peerAddress), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection < 0) return;  // gone before the accept, or out of descriptors: the listener stays
  const unsigned peer = peerAddress.sin_addr.s_addr;
  if (!filterAllows(filter, peer)) {
    amessage("RSH: Warning. Access from ip %s.", ipText(peer).text);
    close(connection);
    return;
  }

  long long deadline = monotonicMs() + g_rshdTiming.fieldsMs;
  int back = makeStderrPort(connection, peer, deadline);
  std::string command;
  if (!readAsciiz(connection, nullptr, deadline) || !readAsciiz(connection, nullptr, deadline) ||
      !readAsciiz(connection, &command, deadline)) {
    closeIfOpen(connection);
    closeIfOpen(back);
    return;
  }
  amessage("RSH: got command %s from %s.", command.c_str(), ipText(peer).text);

  const char* c = command.c_str();
  if (strCASEcmp(c, "reset") || strCASEcmp(c, "reboot") || strCASEcmp(c, "restart")) {
    reply(connection, true, "OK. Going to reboot.");
    closeIfOpen(connection);
    closeIfOpen(back);
    rebootTerminal();
  } else if (strCASEcmp(c, "shutdown") || strCASEcmp(c, "poweroff")) {
    reply(connection, true, "OK. Going to shutdown.");
    closeIfOpen(connection);
    closeIfOpen(back);
    powerOff();
  } else if (strCASEcmp(c, "update")) {
    // Confirmed only once the mark is there.
    if (writeUpdateMarker()) {
      reply(connection, true, "OK. Going to reboot when possible.");
    } else {
      INTERNAL_ERROR_IN("processRshd");
      reply(connection, false, "ERROR. Cannot mark for update.");
    }
    closeIfOpen(connection);
    closeIfOpen(back);
  } else {
    amessage("RSH: unknown command.");
    reply(connection, false, "ERROR. Unknown command.");
    closeIfOpen(connection);
    closeIfOpen(back);
  }
}
