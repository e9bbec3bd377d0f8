// Fuzz entry of the log collector's inputs: the input is a run of chunks
// (u8 source, u16 length, bytes), each handed to one source as it would
// arrive: the kernel log (a FIFO bound over /proc/kmsg), a syslog datagram
// on /dev/log, a named pipe, or a file dumped into the log.  Every line goes
// through the real sink into the spool, whose cap is set low so that it is
// trimmed often.  Runs inside a throw-away root, as the paths are fixed.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "fuzz_jail.h"
#include "tolvlogger.h"

namespace {

constexpr char kKmsgFifo[] = "/tmp/fuzz-kmsg";
constexpr char kPipe[] = "/tmp/fuzz-pipe";
constexpr char kDump[] = "/tmp/fuzz-dump";

int s_kmsgWriter = -1;
int s_syslogWriter = -1;

// The kernel log is a FIFO of our own, bound over /proc/kmsg in the jail's
// mount namespace: the machine's kernel log is never read.
void setUp() {
  static bool done = false;
  if (done) return;
  fuzzJail();
  mkdir("/dev", 0755);
  if (mkfifo(kKmsgFifo, 0600) != 0 || mount(kKmsgFifo, "/proc/kmsg", nullptr, MS_BIND, nullptr) != 0 ||
      klog_isKernel()) {
    std::perror("fuzz kmsg");
    std::abort();
  }
  g_spoolCap = kSpoolCapMin;
  tolvloggerInstall();
  klog_init();
  syslog_init();
  s_kmsgWriter = open(kKmsgFifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  s_syslogWriter = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s_kmsgWriter < 0 || s_syslogWriter < 0) std::abort();
  done = true;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) > 0;
}

void writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void serveKmsg() {
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    int highest = 0;
    klog_markUsedFD(set, highest);
    timeval none{0, 0};
    if (select(highest + 1, &set, nullptr, nullptr, &none) <= 0) return;
    klog_checkUsedFD(set);
  }
}

void kmsg(const uint8_t* data, size_t size) {
  // At most what the FIFO holds, so that the write never waits.
  if (size > 32768) size = 32768;
  writeAll(s_kmsgWriter, data, size);
  serveKmsg();
}

void syslogDatagram(const uint8_t* data, size_t size) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strcpy(to.sun_path, "/dev/log");
  if (sendto(s_syslogWriter, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return;
  fd_set set;
  FD_ZERO(&set);
  int highest = 0;
  syslog_markUsedFD(set, highest);
  timeval none{0, 0};
  if (select(highest + 1, &set, nullptr, nullptr, &none) > 0) syslog_checkUsedFD(set);
}

void namedPipe(const uint8_t* data, size_t size, bool end) {
  unlink(kPipe);
  tolvpipe pipe(kPipe, "fuzz");
  const int writer = open(kPipe, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (pipe.fd < 0 || writer < 0) std::abort();
  if (size > 32768) size = 32768;
  writeAll(writer, data, size);
  while (pipe.fd >= 0 && readable(pipe.fd)) pipe.process();
  // The writer gone: the pipe ends and is closed.
  close(writer);
  if (end)
    while (pipe.fd >= 0) pipe.process();
  unlink(kPipe);
}

void dumpFile(const uint8_t* data, size_t size) {
  const int fd = open(kDump, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  writeAll(fd, data, size);
  close(fd);
  loggerMsgOutFile(kDump);
  loggerMsgClose();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  for (size_t at = 0; at + 3 <= size;) {
    const uint8_t source = data[at];
    size_t n = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (n > size - at) n = size - at;
    switch (source & 3) {
      case 0:
        kmsg(data + at, n);
        break;
      case 1:
        syslogDatagram(data + at, n);
        break;
      case 2:
        namedPipe(data + at, n, source & 4);
        break;
      default:
        dumpFile(data + at, n);
    }
    at += n;
  }
  // A kernel line left unfinished would carry into the next input.
  const uint8_t end[] = {'.', '\n'};
  kmsg(end, sizeof end);
  return 0;
}
