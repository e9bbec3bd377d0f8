/*
 * Builds a three-host network, starts the supervisor in the terminal's host and supplies the
 * messages, connections and checks that tests use against it. The constructor works in a fixed
 * order: hosts, namespace descriptors, the terminal's network, its root, the fixtures, then the
 * supervisor, which thus inherits all of them. A step that fails records its reason in why and
 * leaves init negative, so ok() is false. Message builders return byte strings for the caller to
 * send on a descriptor such as the one from catctlClient. Waits for peers and programs run against
 * deadlines scaled by vktest::guardMs.
 */
#include "supervisor_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bootWay.h"
#include "catctl.h"
#include "dhcpConfig.h"
#include "hardware.h"
#include "sandbox.h"

void putU32(std::string& out, unsigned v) {
  // Low byte first whatever the host's order: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

unsigned getU32(const std::string& in, size_t at) {
  unsigned v = 0;
  // Needs four bytes from at onwards. The cast to unsigned char keeps a byte such as 0xFF from
  // being sign-extended over the higher bytes.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}


// ---- the terminal's side: catctl as the boot shell uses it ---------------------

std::string frame(unsigned char type, const std::string& body) {
  // A type byte, a two-byte length with the low byte first, then the body: 300 bytes give the
  // length bytes 2C 01. The length field limits a body to 65535 bytes.
  std::string f(1, static_cast<char>(type));
  f.push_back(static_cast<char>(body.size() & 0xFF));
  f.push_back(static_cast<char>(body.size() >> 8));
  return f + body;
}

// The terminating NUL is part of the body and counts in the frame's length.
std::string logFrame(const std::string& line) { return frame(CATCTL_LOG, line + std::string(1, '\0')); }

std::string networkUpFrame(bool leaseValid) {
  // buildNetworkUp is handed only the output buffer, so the values are set in the global records
  // first. Starting from fresh records keeps fields of an earlier call out, but overwrites what
  // the test process held there.
  g_dhcp_rw = dhcpConfig();
  g_dhcp_rw.ip = inet_addr("10.9.0.2");
  g_dhcp_rw.mask = inet_addr("255.255.255.0");
  g_dhcp_rw.serverId = inet_addr("10.9.0.1");
  std::strcpy(g_dhcp_rw.hostname, "t1");
  g_dhcp_rw.valid = leaseValid;
  g_boot_rw = bootWay();
  g_boot_rw.kind = BOOT_NETWORK;
  std::memcpy(g_hw_rw.mac, kLabMac, sizeof g_hw_rw.mac);
  unsigned char body[NETWORK_UP_SIZE];
  buildNetworkUp(body);
  return frame(CATCTL_NETWORK_UP, std::string(reinterpret_cast<char*>(body), sizeof body));
}

std::string servicesFrame(unsigned managed, unsigned httpd, bool scanner) {
  servicesConfig c;
  c.scanner = scanner ? 1 : 0;
  c.managed = managed;
  c.httpd = httpd;
  unsigned char body[SERVICES_CONFIG_SIZE];
  c.toBytes(body);
  return frame(CATCTL_SERVICES, std::string(reinterpret_cast<char*>(body), sizeof body));
}

// A root client of the supervisor's catctl with its hello sent.
int catctlClient(const std::string& name) {
  int fd = connectCatctl();
  std::string hello;
  // The hello's length includes the name's NUL: "abc" is announced as 4.
  putU32(hello, static_cast<unsigned>(name.size() + 1));
  hello += name + std::string(1, '\0');
  if (fd >= 0 && !sendAll(fd, hello)) {
    close(fd);
    fd = -1;
  }
  return fd;
}


// ---- the peers' side ---------------------------------------------------------



// True when the peer's end of stream comes within ms (bytes before it are dropped).
bool endOfStream(int fd, long long ms) {
  // The deadline is fixed once, so a peer that keeps sending cannot prolong the wait.
  const long long end = nowMs() + vktest::guardMs(ms);
  for (;;) {
    const long long left = end - nowMs();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) return true;
    // A reset also counts as the end of the connection; other receive errors do not.
    if (got < 0) return errno == ECONNRESET;
  }
}

unsigned labAddress(const char* dotted) { return inet_addr(dotted); }

int connectTcp(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (!connectWithin(fd, address, port, static_cast<int>(vktest::guardMs(10000)))) {
    close(fd);
    return -1;
  }
  // Non-blocking mode serves only to bound the connect; callers get a blocking socket.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string spool() { return readTextFile("/tmp/all.log"); }

int acceptedConnections(int port) {
  const std::string table = readTextFile("/proc/net/tcp");
  int queued = -1, established = 0;
  // Starting at the first line end skips the table's heading. After the last line end sscanf finds
  // nothing to convert, and the loop finishes.
  for (size_t at = table.find('\n'); at != std::string::npos; at = table.find('\n', at + 1)) {
    unsigned local = 0, state = 0, received = 0;
    // Ports and states are hexadecimal in this table: port 6566 stands there as 19A6.
    if (std::sscanf(table.c_str() + at + 1, " %*d: %*8x:%4x %*8x:%*4x %2x %*8x:%8x", &local, &state, &received) != 3 ||
        local != static_cast<unsigned>(port))
      continue;
    if (state == 0x0A) queued = static_cast<int>(received);  // a listener's: connections not yet accepted
    if (state == 0x01) ++established;
  }
  // A connection still waiting for its accept is already listed as established, so the count holds
  // only with an empty queue.
  return queued == 0 ? established : -1;
}

// ---- the lab -----------------------------------------------------------------------

supervisorLab::supervisorLab(const supervisorLabOptions& options) {
  if (!net.ok || !net.addHost("srv", "srv", LAB_SERVER "/24") || !net.addHost("term", "eth0", LAB_TERMINAL "/24") ||
      !net.addHost("other", "other", LAB_OTHER "/24")) {
    why = "the network lab";
    return;
  }
  // Opened before the root changes, while these paths can still be reached; the descriptors work
  // for setns afterwards too.
  serverNs = open("/run/netns/srv", O_RDONLY | O_CLOEXEC);
  terminalNs = open("/run/netns/term", O_RDONLY | O_CLOEXEC);
  otherNs = open("/run/netns/other", O_RDONLY | O_CLOEXEC);
  if (serverNs < 0 || terminalNs < 0 || otherNs < 0 || setns(terminalNs, CLONE_NEWNET) != 0) {
    why = "joining the terminal's namespace";
    return;
  }
  TerminalRootOptions o;
  o.binds = {VK_BUILD_DIR};
  o.binds.insert(o.binds.end(), options.binds.begin(), options.binds.end());
  o.files = options.files;
  if (!enterTerminalRoot(o, &why)) return;
  if (options.beforeStart) {
    options.beforeStart();
    // A fatal assertion only returns from the callback itself, so the constructor has to ask
    // whether one failed.
    if (::testing::Test::HasFatalFailure()) {
      why = "the fixtures made before the start";
      return;
    }
  }
  // Holds the kernel-log FIFO open, so that the supervisor's reader never
  // sees its end.
  kmsg = open("/proc/kmsg", O_RDWR | O_CLOEXEC);
  init = startSupervisor(VK_TOLVANE);
  if (init < 0) why = "starting the supervisor";
}

supervisorLab::~supervisorLab() {
  // A result of 0 means the child still runs; if it has ended, this same call reaps it.
  if (init > 0 && waitpid(init, nullptr, WNOHANG) == 0) {
    kill(init, SIGKILL);
    waitpid(init, nullptr, 0);
  }
  if (kmsg >= 0) close(kmsg);
  for (int fd : {serverNs, terminalNs, otherNs})
    if (fd >= 0) close(fd);
}

void supervisorLab::enter(int ns) { EXPECT_EQ(setns(ns, CLONE_NEWNET), 0); }

int supervisorLab::endOf(long long ms) {
  int status = 0;
  if (!waitUntil([&] { return waitpid(init, &status, WNOHANG) == init; }, ms)) return -1;
  // The process has been reaped, so its number may be reused; clearing it keeps the destructor
  // from signalling a stranger.
  init = -1;
  // The offset keeps the two apart: signal 9 gives 9, exit status 9 gives 1009.
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

programResult runProgram(const std::vector<std::string>& argv, long long ms, const std::string& input) {
  programResult result;
  int out[2], in[2];
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The copies made by dup2 lack the close-on-exec flag, so the program keeps these three while
    // the original pipe ends close at exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // An ignored signal stays ignored across exec, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  // While the parent held this write end, the read loop would never see the end of output.
  close(out[1]);
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  // Gives the program an end of input, also when input is empty.
  close(in[1]);
  const long long end = nowMs() + vktest::guardMs(ms);
  for (;;) {
    const long long left = end - nowMs();
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[65536];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  if (child < 0) return result;
  bool ended = false;
  while (!(ended = waitpid(child, &status, WNOHANG) == child) && nowMs() < end) usleep(20000);
  // A program can close its output and run on, so its exit is awaited separately, against the same
  // deadline as the output.
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    result.status = -1;
    return result;
  }
  result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}
