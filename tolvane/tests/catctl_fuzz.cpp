// Fuzz entry of the catctl server's frame reader: the input is what one
// client sends over the socket (its hello, then frames), written whole into
// a connection to the real listener and its write side shut, then served by
// the supervisor's loop until the client is gone.  Runs inside a throw-away
// root (the listener's path is fixed).  Frames that would act on the machine
// (power, reboot, services, network up, reload) are turned into an unknown
// type before sending, which the server skips through the same length path;
// their bodies go through the record readers here instead.
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "catctl.h"
#include "catctlRecords.h"
#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"
#include "tolvane-catctl.h"
#include "tolvane.h"

namespace {

constexpr unsigned char kUnknown = 0xEE;

bool actsOnMachine(unsigned char type) {
  return type == CATCTL_POWER_OFF || type == CATCTL_REBOOT || type == CATCTL_SERVICES ||
         type == CATCTL_NETWORK_UP || type == CATCTL_RELOAD_GLOBAL;
}

// Walks the bytes as the server frames them and neutralises the frames that
// act on the machine.
void neutralise(std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return;
  unsigned hello = 0;
  std::memcpy(&hello, bytes.data(), 4);
  if (hello > static_cast<unsigned>(CATCTL_MAX_BODY)) return;
  size_t at = 4 + hello;
  while (at + 3 <= bytes.size()) {
    const unsigned char type = bytes[at];
    unsigned short length = 0;
    std::memcpy(&length, bytes.data() + at + 1, 2);
    const uint8_t* body = bytes.data() + at + 3;
    const size_t left = bytes.size() - at - 3;
    if (type == CATCTL_SERVICES && left >= length) {
      servicesConfig services;
      services.fromBytes(body, length);
    } else if (type == CATCTL_NETWORK_UP && left >= length) {
      readNetworkUp(body, length);
    }
    if (actsOnMachine(type)) bytes[at] = kUnknown;
    at += 3 + static_cast<size_t>(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzJail();
  quietLogger();
  std::vector<uint8_t> bytes(data, data + size);
  neutralise(bytes);

  catctl_init();
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, CATCTL_SOCKET);
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) __builtin_trap();
  // The socket's buffer holds the longest input: the write never waits on the server.
  const int room = 1 << 20;
  setsockopt(client, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  shutdown(client, SHUT_WR);
  // The supervisor's loop: no wait, as the client's end of stream is already
  // there; it ends when nothing is readable and nothing is buffered.
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    int highest = 0;
    catctl_markUsedFD(set, highest);
    timeval timeout{0, 0};
    const int ready = select(highest + 1, &set, nullptr, nullptr, &timeout);
    if (ready < 0 || (ready == 0 && !catctl_buffered())) break;
    catctl_checkUsedFD(set);
  }
  catctl_close();
  close(client);
  return 0;
}
