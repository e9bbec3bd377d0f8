// Fuzz entry of the configurator's discovery and log link: the input is a
// run of chunks (u8 kind, u8 length, bytes).  An even kind is a datagram to
// the discovery port, an odd one command bytes on the log link (connected on
// first use; kind bit 1 ends the connection after them).  Everything runs on
// the loopback of a network namespace of its own, inside a throw-away root.
// The commands that would power the machine off or restart it are turned
// into an unknown one before sending (and reboot(2) is refused besides).
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catctlRecords.h"
#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"
#include "tolvane-vkc.h"
#include "tolvane.h"

namespace {

constexpr int kPort = 779;

void forbidReboot() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_reboot, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    std::abort();
}

sockaddr_in loopback() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int s_udp = -1;
int s_link = -1;

void setUp() {
  static bool done = false;
  if (done) return;
  fuzzJail();
  forbidReboot();
  if (unshare(CLONE_NEWNET) != 0) std::abort();
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (probe < 0 || ioctl(probe, SIOCGIFFLAGS, &lo) != 0) std::abort();
  lo.ifr_flags |= IFF_UP;
  if (ioctl(probe, SIOCSIFFLAGS, &lo) != 0) std::abort();
  close(probe);
  g_services.managed = SERVICE_ANY;
  vkcu_init();
  vkc_init();
  s_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s_udp < 0 || vkc_listenerMissing()) std::abort();
  done = true;
}

void drain(int fd) {
  char block[65536];
  while (fd >= 0 && recv(fd, block, sizeof block, MSG_DONTWAIT) > 0) {
  }
}

// The supervisor's loop until nothing is left to do (bounded: a pass reads
// one command byte).
void serve() {
  for (int pass = 0; pass < 4096; ++pass) {
    fd_set in, out;
    FD_ZERO(&in);
    FD_ZERO(&out);
    int highest = 0;
    vkcu_markUsedFD(in, highest);
    vkc_markUsedFD(in, highest);
    vkc_markWriteFD(out, highest);
    timeval none{0, 0};
    if (select(highest + 1, &in, &out, nullptr, &none) <= 0) return;
    vkcu_checkUsedFD(in);
    vkc_checkUsedFD(in);
    vkc_checkWriteFD(out);
    drain(s_udp);
    drain(s_link);
  }
}

void endLink() {
  if (s_link < 0) return;
  close(s_link);
  s_link = -1;
  serve();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quietLogger();
  setUp();
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t kind = data[at];
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    const uint8_t* bytes = data + at;
    at += n;
    const sockaddr_in to = loopback();
    if (!(kind & 1)) {
      sendto(s_udp, bytes, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      serve();
      continue;
    }
    if (s_link < 0) {
      s_link = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s_link < 0 || connect(s_link, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) std::abort();
      serve();
    }
    uint8_t commands[256];
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = bytes[i];
      commands[i] = c == 1 || c == 2 ? 0xEE : c;
    }
    send(s_link, commands, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    serve();
    if (kind & 2) endLink();
  }
  endLink();
  return 0;
}
