// Fuzz entry of the request reader: whatever a peer sends goes through the
// frame's header and length reading and the request handlers, on a port that
// the entry opens first (a pseudo-terminal over /dev/ttyS0 in a throw-away
// root, with a few bytes waiting in it).  After each request the port is
// served once as the loop would.  Completions and what reaches the line are
// read back so that nothing fills up.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"
#include "rdpdr-serial-worker.h"
#include "serbridge.h"

namespace {

int s_master = -1;

// Once: the root, the port and the worker for port 0.
void preparePort() {
  fuzzJail();
  signal(SIGPIPE, SIG_IGN);
  quietLogger();
  int slave = -1;
  char name[64];
  mkdir("/dev", 0755);
  mkdir("/dev/pts", 0755);
  const int file = open("/dev/ttyS0", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (file >= 0) close(file);
  const bool ok = mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") == 0 &&
                  symlink("pts/ptmx", "/dev/ptmx") == 0 && openpty(&s_master, &slave, name, nullptr, nullptr) == 0 &&
                  mount(name, "/dev/ttyS0", nullptr, MS_BIND, nullptr) == 0;
  char program[] = "serbridge", port[] = "0";
  char* argv[] = {program, port, nullptr};
  char path[108];
  if (!ok || !worker_init(path, sizeof path, argv)) std::abort();
  fcntl(s_master, F_SETFL, O_NONBLOCK);
}

std::string request(uint32_t major, const std::string& body) {
  const uint32_t header[6] = {1, 1, 0, major, 0, static_cast<uint32_t>(body.size())};
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + body;
}

std::string control(uint32_t function, const std::string& input) {
  const uint32_t head[3] = {64, static_cast<uint32_t>(input.size()), 0x1B0000u | function << 2};
  return request(IRP_MJ_DEVICE_CONTROL,
                 std::string(reinterpret_cast<const char*>(head), sizeof head) + std::string(20, '\0') + input);
}

// Every run starts on a port opened with the settings a fresh program has.
const std::string& opening() {
  static const std::string bytes = request(IRP_MJ_CREATE, "") + control(7, std::string(20, '\0')) +
                                   control(17, std::string(4, '\0')) + control(31, std::string(1, '\0'));
  return bytes;
}

void servePortOnce() {
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  int highest = -1;
  timeval timeout{0, 0};
  bool wait = false;
  worker_markUsedFDs(readable, writable, highest, timeout, wait);
  timeval now{0, 0};
  if (select(highest + 1, &readable, &writable, nullptr, &now) >= 0) worker_checkUsedFDs(readable, writable);
}

void drain(int fd) {
  char sink[4096];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (preparePort(), true);
  (void)ready;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int peer = pair[1];
  if (write(s_master, "A\xFF!B\x13\x11", 6) < 0) {
  }
  // The peer's side writes on its own, as a request may wait for more bytes.
  std::thread writer([&] {
    const std::string first = opening();
    bool whole = write(peer, first.data(), first.size()) == static_cast<ssize_t>(first.size());
    for (size_t sent = 0; whole && sent < size;) {
      const ssize_t n = write(peer, data + sent, size - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(peer, SHUT_WR);
  });
  serbridgeAddPeer(pair[0]);
  fcntl(peer, F_SETFL, O_NONBLOCK);
  while (g_peers.size() > 0) {
    _process(0);
    servePortOnce();
    drain(peer);
    drain(s_master);
  }
  writer.join();
  close(peer);
  serbridgeResetFrame();
  worker_closePort();
  drain(s_master);
  return 0;
}
