/*
 * Waits in poll before each send and receive, so a silent peer costs a test a bounded time and a
 * false result. The readers fix one end time on the monotonic clock and give each poll what is
 * left of it, so a peer that trickles bytes cannot stretch the wait.
 */
#include "netio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "test_time.h"

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    // The guard starts anew for each piece, so it bounds a stall and not the whole transfer.
    if (poll(&p, 1, static_cast<int>(vktest::guardMs(3000))) <= 0) return false;
    // Without MSG_NOSIGNAL a closed peer would end the test by SIGPIPE.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

sockaddr_in inet(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = inet_addr(address);
  return a;
}

bool connectWithin(int fd, const char* address, int port, int ms) {
  const sockaddr_in a = inet(address, port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  // A refused connection also wakes poll; SO_ERROR tells the outcome.
  return poll(&p, 1, ms) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool readToEnd(int fd, std::string& out, int ms) {
  out.clear();
  const long long end = nowMs() + ms;
  for (;;) {
    const long long left = end - nowMs();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char block[65536];
    const ssize_t n = recv(fd, block, sizeof block, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    out.append(block, static_cast<size_t>(n));
  }
}

bool readExact(int fd, std::string& out, size_t n, int ms) {
  out.clear();
  const long long end = nowMs() + ms;
  while (out.size() < n) {
    const long long left = end - nowMs();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char block[65536];
    // Bytes past n stay in the socket: for n = 70000, after a full block at most 4464 are asked
    // for.
    const ssize_t got = recv(fd, block, std::min(sizeof block, n - out.size()), 0);
    if (got <= 0) return false;
    out.append(block, static_cast<size_t>(got));
  }
  return true;
}
