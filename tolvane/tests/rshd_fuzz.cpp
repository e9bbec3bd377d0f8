// Fuzz entry of the remote-command service's request reader: the input is
// what a peer sends on the connection, fed through a socket pair and its
// write side shut, read as the server reads it (four 0-ended fields), and
// the command field sent back in an answer.  The back-connection and the
// commands themselves (reboot, power off) are not run.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"
#include "fuzz_quiet.h"
#include "misc2.h"
#include "rshd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quietLogger();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) __builtin_trap();
  const int room = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (size_t at = 0; at < size;) {
    const ssize_t n = send(pair[1], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  // The server's side is non-blocking, as the accepted connection is.
  const int connection = pair[0];
  fcntl(connection, F_SETFL, fcntl(connection, F_GETFL) | O_NONBLOCK);
  const long long deadline = monotonicMs() + 1000;
  std::string fields[4];
  bool whole = true;
  for (auto& field : fields) {
    if (!whole) break;
    whole = readAsciiz(connection, &field, deadline);
    // A field taken is at most 255 bytes and holds no 0.
    if (whole && (field.size() > 255 || field.find('\0') != std::string::npos)) __builtin_trap();
  }
  if (whole) {
    const std::string bytes = rshReply(fields[3].size() & 1, fields[3].c_str());
    if (bytes.size() != fields[3].size() + 4) __builtin_trap();
    writeAsciiz(connection, !fields[3].empty(), fields[3].c_str());
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
