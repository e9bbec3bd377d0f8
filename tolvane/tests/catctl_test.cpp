// The catctl server driven by a small select loop in the test process, its
// clients plain sockets (or child processes where another user is needed).
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootWay.h"
#include "catctl.h"
#include "catctlRecords.h"
#include "console.h"
#include "dhcp-client.h"
#include "dhcpConfig.h"
#include "hardware.h"
#include "log_capture.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tolvane-catctl.h"
#include "tolvane.h"

namespace {

// Reads the monotonic clock, so a change of the machine's date during a test cannot stretch or
// shorten a measured wait.
long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The tests run in this machine's first PID namespace: should the power
// guard ever fail, the kernel refuses the call anyway.
void forbidReboot() {
  // The filter loads the system call number and compares it with reboot. On a match the jump
  // offset 0 falls through to the EPERM result; otherwise offset 1 skips that line and lands on
  // ALLOW.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_reboot, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  // The kernel takes a filter from a process without CAP_SYS_ADMIN only after no_new_privs is set,
  // so this comes before the filter. Both settings pass on to children forked later.
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

// Runs loop passes until nothing happened for idleMs.
void pump(int idleMs = 150) {
  // The set is rebuilt on each pass because select() overwrites it with the descriptors that are
  // ready.
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    int highest = 0;
    catctl_markUsedFD(set, highest);
    // As the supervisor's loop: messages already received run without a wait.
    timeval timeout{0, catctl_buffered() ? 0 : idleMs * 1000};
    const int ready = select(highest + 1, &set, nullptr, nullptr, &timeout);
    // With nothing readable but messages still buffered, the pass goes on with an empty set, so
    // that catctl_checkUsedFD can work through the buffer. Stopping on ready == 0 alone would
    // leave those messages unserved.
    if (ready < 0 || (ready == 0 && !catctl_buffered())) return;
    catctl_checkUsedFD(set);
  }
}

// The four bytes go out in the machine's own byte order, as both ends of the socket are on one
// machine.
std::string u32(unsigned v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The length counts the closing 0: "one" gives the number 4 and then 4 bytes, 8 in all. An empty
// name is the number 0 with nothing after it, not even the 0 byte.
std::string hello(const std::string& name) { return name.empty() ? u32(0) : u32(name.size() + 1) + name + '\0'; }

// Builds type (1 byte), length (2 bytes, host order) and body. A length given by the caller
// replaces the real one, so a test can announce more than it sends: frame(CATCTL_LOG, "abc", 10)
// leaves the server 7 bytes short.
std::string frame(int type, const std::string& body, int length = -1) {
  const unsigned short n = static_cast<unsigned short>(length < 0 ? body.size() : length);
  return std::string(1, static_cast<char>(type)) + std::string(reinterpret_cast<const char*>(&n), 2) + body;
}

std::string logFrame(const std::string& text) { return frame(CATCTL_LOG, text + '\0'); }

// The connection succeeds as soon as it is queued in the listener's backlog. The server in this
// same process therefore need not run first, but it sees the client only at the next pump().
int connectCatctl() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, CATCTL_SOCKET);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One client connection, closed with the object. The member initializer connects before the
// constructor body sends. A copy would share the descriptor and close it twice, so keep clients in
// place or behind a pointer.
struct Client {
  int fd = connectCatctl();
  explicit Client(const std::string& bytes = "") {
    EXPECT_GE(fd, 0);
    send(bytes);
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void send(const std::string& bytes) const {
    if (bytes.empty()) return;
    // MSG_NOSIGNAL turns a connection the server has closed into a failed expectation; without it
    // SIGPIPE would end the test process. A partial write counts as a failure too.
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // What the server sent back (waiting up to firstMs for the first byte);
  // "<eof>" when it closed.
  std::string received(int firstMs = 50) const {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    for (int wait = firstMs; poll(&p, 1, wait) > 0; wait = 50) {
      char b[64];
      const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      // An error such as a reset counts as closed, like a plain end of stream. Bytes that came
      // before it are kept in front of the mark.
      if (n <= 0) return got + "<eof>";
      got.append(b, n);
    }
    return got;
  }
};

// The lines the clients' messages made, in order.
std::vector<std::string> clientLines(const LogCapture& log) {
  // Client messages are told from the server's own reports by their first character, the '[' that
  // opens the client's name.
  std::vector<std::string> out;
  for (const std::string& l : log.lines())
    if (!l.empty() && l[0] == '[') out.push_back(l);
  return out;
}

using Lines = std::vector<std::string>;

// A running server in a sandbox, its captured log, the guard in place.
#define SERVER_BODY             \
  failOnFatal();                \
  forbidReboot();               \
  LogCapture log;               \
  catctl_init();

TEST(Catctl, ListenerReplacesAStaleFileAndIsRootsOnly) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    ASSERT_TRUE(writeTextFile(CATCTL_SOCKET, "stale"));
    LogCapture log;
    catctl_init();
    struct stat st;
    ASSERT_EQ(stat(CATCTL_SOCKET, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Past the file mode (opened for the test), the peer's uid still counts.
    ASSERT_EQ(chmod(CATCTL_SOCKET, 0666), 0);
    // The stranger is a child because dropping root cannot be undone in the test process. Its
    // verdict comes back as an exit status: 0 closed by the server, 2 root not dropped, 3 anything
    // else received.
    const pid_t stranger = fork();
    if (stranger == 0) {
      // The group goes first: after setuid() the process no longer has the right to change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      Client c(hello("nobody") + logFrame("let me in"));
      _exit(c.received(static_cast<int>(vktest::guardMs(15000))) == "<eof>" ? 0 : 3);
    }
    Client root(hello("root"));
    const long long end = nowMs() + vktest::guardMs(15000);
    while (nowMs() < end && log.count("refused") == 0) pump(50);
    // The server must run before waitpid() below. It lives in this process, so waiting first would
    // leave the child without its end of stream until its own time ran out.
    pump();
    int status = -1;
    waitpid(stranger, &status, 0);
    EXPECT_EQ(status, 0) << "the stranger's connection is closed";
    EXPECT_EQ(log.count("catctl: connection of uid 65534"), 1) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("let me in"), 0);
    root.send(logFrame("still here"));
    pump();
    EXPECT_EQ(clientLines(log), Lines{"[root] still here"});
    catctl_close();
  });
}

TEST(Catctl, NoListenerEndsTheSupervisorWithStatusOne) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    // A directory, unlike the stale file of the test above, is not removed by unlink(), and bind()
    // does not take a name that exists.
    ASSERT_EQ(mkdir(CATCTL_SOCKET, 0755), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      dup2(err[1], 2);
      loggerUseStderr();
      catctl_init();
      // Reached only if catctl_init returns; 7 keeps that apart from the expected status 1.
      _exit(7);
    }
    // With the parent's copy of the write end open, the read loop below would never see the end of
    // the pipe.
    close(err[1]);
    std::string text;
    char b[256];
    for (ssize_t n; (n = read(err[0], b, sizeof b)) > 0;) text.append(b, n);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(text.find("SUPERVISOR INTERNAL ERROR, line"), std::string::npos) << text;
  });
}

TEST(Catctl, MessagesOfOneClient) {
  // 126 characters and the closing 0 make the 127 bytes of the name.
  const std::string path127(126, 'p');
  // Each row is one client's whole byte stream. Where a bad unit is followed by a "next" line,
  // that line shows that the server skipped exactly the unit's bytes and stayed in step. For the
  // line limit, "[initrd] " takes 9 characters: 1013 more make 1022 and are logged, 1014 make
  // 1023, or 1024 with a closing 0, and are refused.
  const struct {
    const char* name;
    std::string bytes;
    Lines lines;
    std::string logged;  // a text the log holds once ("" none)
    int errors;
    std::string answer;  // bytes sent back to the client
  } cases[] = {
      {"no name", hello("") + logFrame("abc"), {"[] abc"}, "", 0, ""},
      {"hello of 40 bytes", u32(40) + std::string(40, 'n') + logFrame("next"), {"[] next"}, "", 1, ""},
      {"named", hello("initrd") + logFrame("hello"), {"[initrd] hello"}, "", 0, ""},
      {"longest line", hello("initrd") + logFrame(std::string(1013, 'x')), {"[initrd] " + std::string(1013, 'x')}, "", 0,
       ""},
      {"line reaching 1024", hello("initrd") + logFrame(std::string(1014, 'x')) + logFrame("next"), {"[initrd] next"},
       "logMessage", 1, ""},
      {"file", hello("a") + frame(CATCTL_LOG_FILE, "/tmp/x.log" + std::string(1, '\0')), {}, "<file:/tmp/x.log>", 0,
       "\x01"},
      {"longest file path", hello("a") + frame(CATCTL_LOG_FILE, path127 + '\0'), {}, "<file:" + path127 + ">",
       0, "\x01"},
      {"file path of 200", hello("a") + frame(CATCTL_LOG_FILE, std::string(199, 'p') + '\0') + logFrame("next"),
       {"[a] next"}, "logFile", 1, "\x01"},
      {"unknown type", hello("a") + frame(9, "12345") + logFrame("next"), {"[a] next"}, "message 9, len 5", 0, ""},
      {"type 0", hello("a") + frame(0, "") + logFrame("next"), {"[a] next"}, "message 0, len 0", 0, ""},
      {"power off refused here", hello("a") + frame(CATCTL_POWER_OFF, "") + logFrame("next"), {"[a] next"},
       "Turn power off.", 0, ""},
      {"reboot refused here", hello("a") + frame(CATCTL_REBOOT, "") + logFrame("next"), {"[a] next"}, "Reboot.", 0, ""},
      {"services of a wrong length", hello("a") + frame(CATCTL_SERVICES, "123") + logFrame("next"), {"[a] next"},
       "services message of 3 bytes ignored", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sandbox per row gives each a fresh server and log, so the exact counts below are not
    // disturbed by earlier rows.
    EXPECT_SANDBOXED([&] {
      SERVER_BODY
      Client client(c.bytes);
      pump();
      EXPECT_EQ(clientLines(log), c.lines) << ::testing::PrintToString(log.lines());
      if (!c.logged.empty()) {
        EXPECT_EQ(log.count(c.logged), 1) << ::testing::PrintToString(log.lines());
      }
      EXPECT_EQ(log.errors(), c.errors) << ::testing::PrintToString(log.lines());
      // An empty answer also proves that the connection is still open, since a closed one would
      // read "<eof>".
      EXPECT_EQ(client.received(), c.answer);
      if (c.logged == "Turn power off." || c.logged == "Reboot.") {
        EXPECT_EQ(log.count("Power control refused"), 1) << ::testing::PrintToString(log.lines());
      }
      catctl_close();
    });
  }
}

TEST(Catctl, ClientsAreServedInTurnAndBounded) {
  EXPECT_SANDBOXED([] {
    SERVER_BODY
    // Two readable clients: one message each per pass, in connection order.
    Client first(hello("one"));
    // Both hellos are served before any message is sent, so the order checked below comes from the
    // turns alone and not from the time of connecting.
    Client second(hello("two"));
    pump();
    first.send(logFrame("1a") + logFrame("1b"));
    second.send(logFrame("2a"));
    pump();
    EXPECT_EQ(clientLines(log), (Lines{"[one] 1a", "[two] 2a", "[one] 1b"}));

    // Twenty at once are served; the twenty-first is closed.
    std::vector<std::unique_ptr<Client>> more;
    // (The listener's backlog is short: each is accepted before the next comes.)
    for (int i = 0; i < 18; ++i) {
      // Held by pointer, as a growing vector of plain clients would copy them and close their
      // descriptors. These 18 and the two above make the 20.
      more.push_back(std::make_unique<Client>(hello("c" + std::to_string(i))));
      pump(20);
    }
    const int errorsBefore = log.errors();
    Client extra(hello("extra"));
    pump();
    EXPECT_EQ(extra.received(), "<eof>");
    EXPECT_EQ(log.errors(), errorsBefore + 2) << "the vector's and the server's report";
    for (auto& c : more) c->send(logFrame("x"));
    pump();
    // The pattern "] x" matches whatever the name is; the first two clients send nothing here,
    // hence 18.
    EXPECT_EQ(log.count("] x"), 18);

    // A client that leaves frees its place.
    more.pop_back();
    pump();
    Client late(hello("late") + logFrame("in"));
    pump();
    EXPECT_EQ(log.count("[late] in"), 1);
    catctl_close();
  });
}

TEST(Catctl, HalfSentUnitsAreDroppedAfterASecond) {
  EXPECT_SANDBOXED([] {
    SERVER_BODY
    Client waiting(hello("w"));
    pump();
    // Half a hello (28 bytes of its name missing), and half a message of a
    // known client.
    Client half(u32(31) + "ini");
    waiting.send(logFrame("queued"));
    const long long start = nowMs();
    // The server runs inside this call, so the time it blocks on the half hello shows in the
    // measured span, together with the idle wait that ends the pump.
    pump();
    const long long took = nowMs() - start;
    // The server's time for a whole unit is a second, counted from when it
    // takes the unit up (after the start here): one wait of it, with a
    // guard's room, not one per byte missing (28 s) nor for ever.
    constexpr long long kWholeMs = 1000;
    EXPECT_GE(took, kWholeMs);
    EXPECT_LE(took, vktest::upperMs(kWholeMs));
    EXPECT_EQ(half.received(), "<eof>");
    EXPECT_EQ(log.count("hello of client"), 1) << ::testing::PrintToString(log.lines());
    // The complete message sent while the other client stalled is delayed, not lost.
    EXPECT_EQ(clientLines(log), Lines{"[w] queued"});

    // The header announces 10 bytes and 3 follow. This client is already known by name, so the
    // report can carry it.
    waiting.send(std::string(frame(CATCTL_LOG, "abc", 10)));
    Client other(hello("o") + logFrame("after"));
    pump();
    EXPECT_EQ(waiting.received(), "<eof>");
    EXPECT_EQ(log.count("a log line of client \"w\""), 1) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(clientLines(log), (Lines{"[w] queued", "[o] after"}));
    catctl_close();
  });
}

// Records with a value in every part, and the same records cleared.
void fillRecords() {
  g_dhcp_rw = dhcpConfig{};
  g_dhcp_rw.ip = 0x0A00000A;
  g_dhcp_rw.mask = 0x00FFFFFF;
  std::strcpy(g_dhcp_rw.hostname, "t17");
  g_dhcp_rw.serverId = 0x0100000A;
  g_dhcp_rw.mtu = 1400;
  g_boot_rw = bootWay{};
  g_boot_rw.kind = BOOT_USB;
  g_boot_rw.local = true;
  g_hw_rw = hardwareConfiguration{};
  g_hw_rw.wanted = 0x8040;
  g_hw_rw.loaded = 0x40;
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  std::memcpy(g_hw_rw.mac, mac, 6);
}
void clearRecords() {
  g_dhcp_rw = dhcpConfig{};
  g_boot_rw = bootWay{};
  g_hw_rw = hardwareConfiguration{};
}
// The flag adds the check of g_hw_rw.wanted, made after a reload from the file but not after a
// network-up message.
void expectFilled(bool withHardwareCounts) {
  EXPECT_EQ(g_dhcp_rw.ip, 0x0A00000Au);
  EXPECT_EQ(g_dhcp_rw.mask, 0x00FFFFFFu);
  EXPECT_STREQ(g_dhcp_rw.hostname, "t17");
  EXPECT_EQ(g_dhcp_rw.serverId, 0x0100000Au);
  EXPECT_EQ(g_dhcp_rw.mtu, 1400u);
  EXPECT_EQ(g_boot_rw.kind, static_cast<unsigned>(BOOT_USB));
  EXPECT_TRUE(g_boot_rw.local);
  // Compared as raw bytes: the address starts with a 0, at which a string comparison would stop.
  EXPECT_EQ(std::memcmp(g_hw_rw.mac, "\x00\x1A\x2B\x3C\x4D\x5E", 6), 0);
  if (withHardwareCounts) {
    EXPECT_EQ(g_hw_rw.wanted, 0x8040u);
  }
}

std::string networkUpBody() {
  unsigned char body[NETWORK_UP_SIZE];
  // The body is built from the global records, so they must be filled before this call.
  buildNetworkUp(body);
  return std::string(reinterpret_cast<const char*>(body), sizeof body);
}

TEST(Catctl, NetworkUpAndServicesTakeTheRecords) {
  EXPECT_SANDBOXED(
      [] {
        SERVER_BODY
        fillRecords();
        const std::string body = networkUpBody();
        // Test and server share these globals. Without clearing them, the later checks would pass
        // even if the message changed nothing.
        clearRecords();
        Client boot(hello("initrd"));
        // Wrong length, then a short body: the records stay as they were.
        boot.send(frame(CATCTL_NETWORK_UP, body.substr(0, 261)));
        pump();
        EXPECT_EQ(log.count("network-up message of 261 bytes ignored"), 1);
        EXPECT_EQ(g_dhcp_rw.ip, 0u);
        boot.send(frame(CATCTL_NETWORK_UP, body));
        pump();
        expectFilled(false);
        timeval tv{};
        EXPECT_EQ(dhcp_markTimeout(tv), nullptr) << "no lease: no timer";

        clearRecords();
        // The header gives the full size but 100 bytes follow, so the server's wait runs out. The
        // records must not take a part of the body.
        Client cut(hello("cut") + frame(CATCTL_NETWORK_UP, body.substr(0, 100), NETWORK_UP_SIZE));
        pump();
        EXPECT_EQ(cut.received(), "<eof>");
        EXPECT_EQ(g_dhcp_rw.ip, 0u);
        // The second byte is checked because the first is 0 in the filled record too and would
        // prove nothing.
        EXPECT_EQ(g_hw_rw.mac[1], 0);

        // A lease starts the timer.
        fillRecords();
        // Set before the body is built and cleared after it, so a true value further down can only
        // have come through the message.
        g_dhcp_rw.valid = true;
        g_dhcpTiming.renewalReplyMs = 50;
        const std::string leased = networkUpBody();
        clearRecords();
        boot.send(frame(CATCTL_NETWORK_UP, leased));
        pump();
        EXPECT_TRUE(g_dhcp_rw.valid);
        ASSERT_NE(dhcp_markTimeout(tv), nullptr);
        EXPECT_LE(tv.tv_sec, 3600);

        // Services: a second message changes the filters only.
        const unsigned char first[9] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0xA8, 0x01, 0x0A};
        const unsigned char second[9] = {0, 10, 0, 0, 5, 0, 0, 0, 0};
        boot.send(frame(CATCTL_SERVICES, std::string(reinterpret_cast<const char*>(first), 9)));
        pump();
        EXPECT_EQ(g_services.scanner, 1);
        EXPECT_EQ(g_services.managed, SERVICE_ANY);
        EXPECT_EQ(g_services.httpd, 0x0A01A8C0u);
        boot.send(frame(CATCTL_SERVICES, std::string(reinterpret_cast<const char*>(second), 9)) + logFrame("on"));
        pump();
        EXPECT_EQ(g_services.managed, 0x0500000Au);
        EXPECT_EQ(g_services.httpd, SERVICE_OFF);
        EXPECT_TRUE(filterAllows(g_services.managed, 0x0500000Au));
        EXPECT_FALSE(filterAllows(g_services.managed, 0x0600000Au));
        EXPECT_EQ(log.count("[initrd] on"), 1);
        catctl_close();
      },
      ownNetwork());
}

// Writes the three records in the order dhcp, boot, hardware, then sets the file to exactly size
// bytes, so a caller can make it one byte short. False if any step fails.
bool writeGlobal(size_t size) {
  streamOutFile out;
  if (!out.open("/tmp/global", false, false, 0777) || !g_dhcp_rw.write(out) || !g_boot_rw.write(out) ||
      !g_hw_rw.write(out))
    return false;
  // Closed before the truncation, so that nothing the stream might still write lands after the
  // cut.
  out.close();
  return truncate("/tmp/global", static_cast<off_t>(size)) == 0;
}

TEST(Catctl, GlobalIsReadWholeOrEndsTheSupervisor) {
  EXPECT_SANDBOXED([] {
    SERVER_BODY
    fillRecords();
    ASSERT_TRUE(writeGlobal(259));
    clearRecords();
    Client boot(hello("initrd") + frame(CATCTL_RELOAD_GLOBAL, "") + logFrame("after"));
    pump();
    expectFilled(true);
    EXPECT_EQ(g_hw_rw.loaded, 0x40u);
    EXPECT_EQ(log.count("[initrd] after"), 1);

    // 258 is one byte less than the size accepted above; 0 stands for no file at all, as it is
    // unlinked below.
    for (const size_t size : {size_t{258}, size_t{0}}) {
      ASSERT_TRUE(writeGlobal(size));
      if (size == 0) unlink("/tmp/global");
      std::fflush(nullptr);
      // The child inherits the listener and the open connection and acts as the server, so its
      // exit leaves the parent's server able to go on to the next size. The parent must not pump
      // meanwhile, or it could take the frame itself.
      const pid_t server = fork();
      if (server == 0) {
        g_console = 2;
        boot.send(frame(CATCTL_RELOAD_GLOBAL, ""));
        pump();
        // Status 7 means that the pump came back, so the bad file did not end the server.
        _exit(7);
      }
      int status = -1;
      waitpid(server, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << size << ": " << status;
    }
    catctl_close();
  });
}

}  // namespace
