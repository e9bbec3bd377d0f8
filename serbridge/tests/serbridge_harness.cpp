/*
 * Runs the serial bridge in a forked child on a private pseudo-terminal and speaks its socket
 * protocol from the test process, so a test can act as both the peer and the serial device.
 * enterBridgeRoot has to come first, because it makes the terminal that startBridge's child opens
 * as /dev/ttyS0; a Peer then connects to the child's socket. Scripted modem changes travel through
 * a pipe from the test to the child. Replies come back as completions, bytes on the terminal's
 * master, and recorded log lines.
 */
#include "serbridge_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "rdpdr-serial-worker.h"
#include "sandbox.h"
#include "serbridge.h"
#include "terminal_root.h"
#include "test_time.h"

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The monotonic clock is shared by all processes, so a stamp taken in the test compares directly
// with one taken in the child.
long long nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A failed ASSERT only returns from this function, so the caller has to check for a fatal failure
// before it starts a bridge.
void enterBridgeRoot(BridgeRoot& root) {
  TerminalRootOptions options;
  options.binds = {VK_BUILD_DIR};
  std::string why;
  ASSERT_TRUE(enterTerminalRoot(options, &why)) << why;
  ASSERT_GT(startCatctlRecorder(), 0);
  // A pseudo-terminal instance of the root's own, its slave over /dev/ttyS0.
  ASSERT_EQ(mkdir("/dev/pts", 0755), 0);
  ASSERT_EQ(mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620"), 0);
  ASSERT_EQ(symlink("pts/ptmx", "/dev/ptmx"), 0);
  char name[64];
  // While the slave stays open here, the master does not report a hangup when the bridge closes
  // its port.
  ASSERT_EQ(openpty(&root.master, &root.slave, name, nullptr, nullptr), 0);
  fcntl(root.master, F_SETFD, FD_CLOEXEC);
  fcntl(root.slave, F_SETFD, FD_CLOEXEC);
  // A bind mount needs an existing target, hence the empty file.
  ASSERT_TRUE(writeTextFile("/dev/ttyS0", ""));
  ASSERT_EQ(mount(name, "/dev/ttyS0", nullptr, MS_BIND, nullptr), 0);
}

namespace {

std::atomic<int> s_lines{TIOCM_CTS};
// A change of the scripted lines, stamped with the moment it was made.
struct modemChange {
  // The complete new state, not a difference: it replaces s_lines as a whole.
  int lines;
  long long madeNs;
};
int s_changeRead = -1;

int scriptedModem(int, unsigned long request, int* lines) {
  if (request == TIOCMGET) {
    *lines = s_lines;
    return 0;
  }
  if (request == TIOCMSET) {
    s_lines = *lines;
    char line[32];
    const int n = std::snprintf(line, sizeof line, "set %x\n", *lines);
    const int log = open("/tmp/modem.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0 && write(log, line, n) != n) {
    }
    if (log >= 0) ::close(log);
    return 0;
  }
  if (request == TIOCMIWAIT) {
    // As the kernel's wait: interrupted by a signal, and woken only by a
    // change made after it began.  A change made before (while no wait ran)
    // still sets the lines.
    const long long began = nowNs();
    for (;;) {
      modemChange change;
      if (read(s_changeRead, &change, sizeof change) != sizeof change) return -1;
      s_lines = change.lines;
      // With a wait begun at 200, a change stamped 150 sets the lines and the loop reads on; one
      // stamped 250 sets them and returns.
      if (change.madeNs >= began) return 0;
    }
  }
  errno = ENOTTY;
  return -1;
}

}  // namespace

// Returns the child's pid to the test, which must reap it through exitStatusOf or stopChild. The
// modem hook is set only in the child, before rdpdr_main runs.
pid_t startBridge(BridgeRoot& root, bool scriptedModem_, const char* arg) {
  int change[2] = {-1, -1};
  if (scriptedModem_ && pipe2(change, O_CLOEXEC) != 0) return -1;
  // Output still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = forkEndingWithParent();
  if (pid != 0) {
    if (change[0] >= 0) ::close(change[0]);
    root.modemChange = change[1];
    return pid;
  }
  ::close(root.master);
  if (scriptedModem_) {
    ::close(change[1]);
    s_changeRead = change[0];
    g_modemIoctl = scriptedModem;
  }
  char program[] = "serbridge";
  char argument[32];
  std::snprintf(argument, sizeof argument, "%s", arg);
  char* argv[] = {program, argument, nullptr};
  // _exit keeps the child from returning into the test runner or running its exit handlers.
  _exit(rdpdr_main(2, argv));
}

// The change waits in the pipe until the child's next TIOCMIWAIT reads it; until then TIOCMGET
// still reports the old lines.
void changeModemLines(const BridgeRoot& root, int lines) {
  const modemChange change{lines, nowNs()};
  ASSERT_EQ(write(root.modemChange, &change, sizeof change), static_cast<ssize_t>(sizeof change));
}

// Gives the exit code, -1 if the child had to be killed at the time limit, or -2 if a signal ended
// it.
int exitStatusOf(pid_t pid, int ms) {
  const long long end = nowMs() + vktest::guardMs(ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (nowMs() > end) {
      stopChild(pid);
      return -1;
    }
    usleep(5000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

void stopChild(pid_t pid) {
  // kill() takes 0 and negative values as process groups or every process, so a failed start's -1
  // must not reach it.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> logLines() { return recordedLogLines(); }

int logCount(const std::string& text) {
  int n = 0;
  for (const std::string& line : logLines()) n += line.find(text) != std::string::npos;
  return n;
}

// Stops at the first moment the count matches, so an expected 0 can return at once and lines
// logged later go unseen. On a timeout the last count is returned for the caller to compare.
int logCountWhen(const std::string& text, int expected, int ms) {
  const long long end = nowMs() + vktest::guardMs(ms);
  int n = logCount(text);
  while (n != expected && nowMs() < end) {
    usleep(10000);
    n = logCount(text);
  }
  return n;
}

bool waitForLog(const std::string& text, int ms) {
  const long long end = nowMs() + vktest::guardMs(ms);
  do {
    if (logCount(text) > 0) return true;
    usleep(10000);
  } while (nowMs() < end);
  return false;
}

// ---- requests -----------------------------------------------------------------------

std::string u32s(std::initializer_list<uint32_t> values) {
  std::string s;
  for (uint32_t v : values) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

std::string readBody(uint32_t length) { return u32s({length}) + std::string(28, '\0'); }

// The data follows a 32-byte head: "abc" gives 4 + 28 + 3 = 35 bytes, and the first word is 3.
std::string writeBody(const std::string& bytes) {
  return u32s({static_cast<uint32_t>(bytes.size())}) + std::string(28, '\0') + bytes;
}

std::string ioctlBody(uint32_t code, const std::string& input) {
  return u32s({64, static_cast<uint32_t>(input.size()), code}) + std::string(20, '\0') + input;
}

std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  // Unsigned, since a negative char would be widened and print as ffffffff instead of ff.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x ", c);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

namespace {

// Reads exactly n bytes or fails; end is an absolute nowMs() time, so successive calls can share
// one limit.
bool readFor(int fd, void* buffer, size_t n, long long end) {
  char* p = static_cast<char*>(buffer);
  while (n) {
    const long long left = end - nowMs();
    if (left <= 0) return false;
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t k = read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

// Stops on a byte count, not a newline. The result may be shorter than want after a timeout, or
// longer, as one read takes up to 256 bytes.
std::string readLine(int master, size_t want, int ms) {
  std::string got;
  const long long end = nowMs() + vktest::guardMs(ms);
  while (got.size() < want && nowMs() < end) {
    pollfd pf{master, POLLIN, 0};
    if (poll(&pf, 1, 20) <= 0) continue;
    char b[256];
    const ssize_t k = read(master, b, sizeof b);
    if (k <= 0) break;
    got.append(b, static_cast<size_t>(k));
  }
  return got;
}

// Retries because the child may not be listening yet, with a new socket for each attempt. If time
// runs out, fd is left at -1.
Peer::Peer(int port) {
  const std::string path = "/tmp/rdpdr[serial]_" + std::to_string(port);
  const long long end = nowMs() + vktest::guardMs(10000);
  while (nowMs() < end) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
    ::close(fd);
    fd = -1;
    usleep(10000);
  }
}

Peer::~Peer() { close(); }

void Peer::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void Peer::sendRaw(const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

namespace {
// One request as a peer sends it: DeviceId 1, FileId 0.
std::string request(uint32_t major, const std::string& body, uint32_t completionId, uint32_t minor) {
  return u32s({1, completionId, 0, major, minor, static_cast<uint32_t>(body.size())}) + body;
}
}  // namespace

void Peer::send(uint32_t major, const std::string& body, uint32_t completionId, uint32_t minor) {
  sendRaw(request(major, body, completionId, minor));
}

// The leading word counts the bytes after itself, so the result has n + 4 bytes; it is empty on a
// timeout, a closed socket or a length above 1 MiB.
std::string Peer::completionBytes(int ms) {
  const long long end = nowMs() + vktest::guardMs(ms);
  uint32_t n = 0;
  if (!readFor(fd, &n, 4, end) || n > (1u << 20)) return "";
  std::string rest(n, '\0');
  if (!readFor(fd, rest.data(), n, end)) return "";
  return std::string(reinterpret_cast<const char*>(&n), 4) + rest;
}

Completion Peer::completion(int ms) {
  const std::string bytes = completionBytes(ms);
  Completion c;
  // Six words come before the data: n = 25 makes 29 bytes in all, 5 of them data.
  if (bytes.size() < 24) return c;
  uint32_t v[6];
  std::memcpy(v, bytes.data(), sizeof v);
  uint16_t kinds[2];
  std::memcpy(kinds, bytes.data() + 4, 4);
  EXPECT_EQ(kinds[0], 0x4472);
  EXPECT_EQ(kinds[1], 0x4943);
  c.received = true;
  c.n = v[0];
  c.deviceId = v[2];
  c.completionId = v[3];
  c.status = v[4];
  c.word = v[5];
  c.data = bytes.substr(24);
  return c;
}

// Takes the next completion whatever its id, so earlier requests should have been answered and
// read first.
Completion Peer::call(uint32_t major, const std::string& body, uint32_t completionId) {
  send(major, body, completionId);
  return completion();
}

// Unlike send(), a connection already closed by the bridge yields an empty Completion here, not a
// test failure.
Completion Peer::callIfAccepted(uint32_t major) {
  const std::string bytes = request(major, "", 9, 0);
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return {};
  return completion();
}

bool Peer::closedByServer(int ms) {
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, static_cast<int>(vktest::guardMs(ms))) <= 0) return false;
  char b;
  // Zero means end of stream. An unread completion byte would make this false and be consumed, so
  // read pending completions first.
  return recv(fd, &b, 1, MSG_DONTWAIT) == 0;
}
