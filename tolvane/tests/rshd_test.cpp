// Remote commands on TCP 514.  In-process: the service on loopback of a
// network namespace of the test's own, one request at a time, the bytes of
// each answer written out here.  End to end: the real supervisor in the lab,
// driven like the boot shell drives it, with the system's rsh client and the
// configurator's request from the server's namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "catctlRecords.h"
#include "log_capture.h"
#include "rshd.h"
#include "sandbox.h"
#include "supervisor_lab.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tolvane.h"

using namespace std::string_literals;

namespace {

// The request's fields, each ended by its 0.
std::string fields(std::initializer_list<const char*> texts) {
  std::string bytes;
  for (const char* t : texts) bytes += t + "\0"s;
  return bytes;
}

int listenerOn(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = inet(address, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A connection to the service on 127.0.0.1 from the local address from.
int clientFrom(const char* from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in local = inet(from, 0), service = inet("127.0.0.1", RSHD_PORT);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The address and port a connection waiting on listener comes from ("" none within ms).
std::string comesFrom(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return "";
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (fd < 0) return "";
  close(fd);
  return inet_ntoa(a.sin_addr) + ":"s + std::to_string(ntohs(a.sin_port));
}

// What is at path: "file", "directory", "symlink", "other" or "nothing".
std::string kindAt(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return "nothing";
  return S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "directory" : S_ISLNK(st.st_mode) ? "symlink" : "other";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// What is planted at the marker's path before the request.
enum class planted { nothing, directory, symlink };
// What the back-connection asked for in the first field finds: a listener of
// the test on that port of 127.0.0.1, nothing there, or local port 1023
// held by another socket (for good, or until the service waits to try again).
enum class back { none, listening, nothingListens, portHeld, portHeldAWhile };

// The service's own times: the request's fields within a second, local port
// 1023 retried for the second the test sets.
const long long kFieldsMs = rshdTiming().fieldsMs;
constexpr int kBindRetryMs = 1000;
// A time the service is given where it must not wait it out: far more than
// any run needs, so that a wait for it shows plainly.
const int kAmpleMs = static_cast<int>(vktest::guardMs(20000));

// Whether thread tid of this process sleeps (the service's pause between two
// tries of a bind is its only sleep).
bool sleeping(pid_t tid) {
  const std::string call = readTextFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  const long number = std::strtol(call.c_str(), nullptr, 10);
  return !call.empty() && std::isdigit(static_cast<unsigned char>(call[0])) &&
         (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

struct rshCase {
  const char* what;
  std::string request{};              // sent in one write before the service takes it
  std::string reply{};                // the exact answer; "" none, the connection only ends
  std::vector<std::string> logged{};  // each logged once
  const char* marker = nullptr;       // /tmp/rshd_update afterwards; nullptr: not written
  bool reported = false;              // an internal-error report
  unsigned filter = SERVICE_ANY;
  const char* from = "127.0.0.1";
  planted plant = planted::nothing;
  back stderrPort = back::none;
  // The service's times for the request: the fields', and local port 1023's
  // retries.
  int fieldsMs = kAmpleMs, bindRetryMs = kBindRetryMs;
  // How long the service took: by default without waiting out the fields'
  // time (a request served at once).
  long long minMs = 0, maxMs = kAmpleMs;
  bool power = false;  // ends in power control
};

const std::string kRebooting = "\0OK. Going to reboot.\r\n\0"s;
const std::string kShuttingDown = "\0OK. Going to shutdown.\r\n\0"s;
const std::string kMarked = "\0OK. Going to reboot when possible.\r\n\0"s;
const std::string kUnknown = "\1ERROR. Unknown command.\r\n\0"s;
const std::string kNotMarked = "\1ERROR. Cannot mark for update.\r\n\0"s;

}  // namespace

TEST(RemoteCommands, EachRequestGetsItsAnswerLogAndMark) {
  const unsigned loopback = inet_addr("127.0.0.1");
  const std::vector<rshCase> cases = {
      {.what = "restart in capitals: the answer, then the reboot",
       .request = fields({"0", "vkc", "vkc", "RESTART"}),
       .reply = kRebooting,
       .logged = {"RSH: got command RESTART from 127.0.0.1.", "Reboot.", "Power control refused"},
       .power = true},
      {.what = "reset",
       .request = fields({"0", "vkc", "vkc", "reset"}),
       .reply = kRebooting,
       .logged = {"Reboot."},
       .power = true},
      {.what = "reboot",
       .request = fields({"0", "a", "b", "Reboot"}),
       .reply = kRebooting,
       .logged = {"Reboot."},
       .power = true},
      {.what = "shutdown",
       .request = fields({"0", "vkc", "vkc", "shutdown"}),
       .reply = kShuttingDown,
       .logged = {"RSH: got command shutdown from 127.0.0.1.", "Turn power off.", "Power control refused"},
       .power = true},
      {.what = "poweroff, empty user names",
       .request = fields({"0", "", "", "PowerOff"}),
       .reply = kShuttingDown,
       .logged = {"Turn power off."},
       .power = true},
      {.what = "update: marked, nothing rebooted",
       .request = fields({"0", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .logged = {"RSH: got command update from 127.0.0.1."},
       .marker = "update"},
      {.what = "an unknown command",
       .request = fields({"0", "vkc", "vkc", "status"}),
       .reply = kUnknown,
       .logged = {"RSH: got command status from 127.0.0.1.", "RSH: unknown command."}},
      {.what = "update with a directory at the marker's path",
       .request = fields({"0", "vkc", "vkc", "update"}),
       .reply = kNotMarked,
       .reported = true,
       .plant = planted::directory},
      {.what = "update with a symbolic link at the marker's path",
       .request = fields({"0", "vkc", "vkc", "update"}),
       .reply = kNotMarked,
       .reported = true,
       .plant = planted::symlink},
      {.what = "a peer outside the filter",
       .request = fields({"0", "vkc", "vkc", "update"}),
       .logged = {"RSH: Warning. Access from ip 127.0.0.2."},
       .filter = loopback,
       .from = "127.0.0.2"},
      {.what = "the peer the filter names",
       .request = fields({"0", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .marker = "update",
       .filter = loopback},
      {.what = "a command of 300 bytes without its 0",
       .request = fields({"0", "vkc", "vkc"}) + std::string(300, 'x'),
       .reported = true},
      {.what = "a field never finished: the service waits its second and no more",
       .request = "0\0vkc\0vk"s,
       .reported = true,
       .fieldsMs = static_cast<int>(kFieldsMs),
       .minMs = kFieldsMs,
       .maxMs = vktest::upperMs(kFieldsMs)},
      {.what = "stderr port above 1023",
       .request = fields({"1500", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .marker = "update",
       .reported = true},
      {.what = "stderr port not a number",
       .request = fields({"abc", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .marker = "update",
       .reported = true},
      {.what = "stderr port 513: the back-connection comes from port 1023",
       .request = fields({"513", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .marker = "update",
       .stderrPort = back::listening},
      {.what = "back-connection refused",
       .request = fields({"600", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .logged = {"rshd: failed to create link to 127.0.0.1:600."},
       .marker = "update",
       .stderrPort = back::nothingListens},
      {.what = "local port 1023 held: the bind is retried for a bounded time",
       .request = fields({"700", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .logged = {"bind () return -1, errno 98."},
       .marker = "update",
       .stderrPort = back::portHeld,
       // Given up once one more pause would pass the retry time.
       .minMs = kBindRetryMs - kBindRetryStepMs,
       .maxMs = vktest::upperMs(kBindRetryMs)},
      {.what = "local port 1023 freed during the retry",
       .request = fields({"701", "vkc", "vkc", "update"}),
       .reply = kMarked,
       .marker = "update",
       .stderrPort = back::portHeldAWhile,
       // Freed while the service pauses after its first try: taken at the
       // next try, one pause later, not after the whole retry time.
       .bindRetryMs = kAmpleMs,
       .minMs = kBindRetryStepMs,
       .maxMs = vktest::upperMs(kBindRetryStepMs)},
  };

  EXPECT_SANDBOXED(
      [&] {
        failOnFatal();
        // A wait without its bound ends here, not in the test run's timeout.
        alarm(static_cast<unsigned>(vktest::guardMs(120000) / 1000));
        ASSERT_EQ(shell("ip link set lo up"), 0);
        // The power rows rely on the test build's guard: here reboot(2) must
        // be refused, or they would end this machine (or its container).
        const bool powerRefused = !machineCallsAllowed("Power control");
        ASSERT_GE(rshd_init(), 0);
        for (const rshCase& c : cases) {
          SCOPED_TRACE(c.what);
          if (c.power && !powerRefused) {
            std::printf("skipped \"%s\": this process may reboot the machine\n", c.what);
            continue;
          }
          unlink(UPDATE_MARKER_PATH);
          rmdir(UPDATE_MARKER_PATH);
          ASSERT_TRUE(writeTextFile("/tmp/target", "keep"));
          if (c.plant == planted::directory) {
            ASSERT_EQ(mkdir(UPDATE_MARKER_PATH, 0755), 0);
          }
          if (c.plant == planted::symlink) {
            ASSERT_EQ(symlink("/tmp/target", UPDATE_MARKER_PATH), 0);
          }

          const int port = std::atoi(c.request.c_str());
          int backListener = -1, holder = -1;
          if (c.stderrPort == back::listening || c.stderrPort == back::portHeld ||
              c.stderrPort == back::portHeldAWhile) {
            ASSERT_GE(backListener = listenerOn("127.0.0.1", port), 0);
          }
          if (c.stderrPort == back::portHeld || c.stderrPort == back::portHeldAWhile) {
            ASSERT_GE(holder = listenerOn("0.0.0.0", RSHD_STDERR_LOCAL_PORT), 0);
          }
          g_rshdTiming.fieldsMs = c.fieldsMs;
          g_rshdTiming.bindRetryMs = c.bindRetryMs;
          std::thread freeing;
          std::atomic<bool> sawPause{false};
          if (c.stderrPort == back::portHeldAWhile) {
            // The port is held until the service has tried it and waits to
            // try again (a guard's time at most).
            freeing = std::thread([fd = holder, service = static_cast<pid_t>(gettid()), &sawPause] {
              sawPause = vktest::waitUntil([&] { return sleeping(service); }, 10000, 1);
              close(fd);
            });
            holder = -1;
          }

          LogCapture log;
          const int client = clientFrom(c.from);
          ASSERT_GE(client, 0);
          ASSERT_TRUE(sendAll(client, c.request));
          const long long started = nowMs();
          processRshd(g_rshdFD, c.filter);
          const long long took = nowMs() - started;
          if (freeing.joinable()) {
            freeing.join();
            EXPECT_TRUE(sawPause) << "the service never paused between its tries of the port (a guard's time)";
          }

          std::string answer;
          EXPECT_TRUE(readToEnd(client, answer, static_cast<int>(vktest::guardMs(10000)))) << "the connection is closed";
          EXPECT_EQ(answer, c.reply);
          close(client);
          const std::string lines = joined(log.lines());
          for (const std::string& line : c.logged) EXPECT_EQ(log.count(line), 1) << line << " in\n" << lines;
          EXPECT_EQ(log.count("RSH: got command") == 1, !c.reply.empty()) << "served\n" << lines;
          EXPECT_EQ(log.count("Reboot.") + log.count("Turn power off.") == 1, c.power) << lines;
          EXPECT_EQ(log.errors() > 0, c.reported) << lines;
          EXPECT_GE(took, c.minMs);
          EXPECT_LE(took, c.maxMs);

          const char* const expectedKind = c.marker                           ? "file"
                                           : c.plant == planted::directory ? "directory"
                                           : c.plant == planted::symlink   ? "symlink"
                                                                           : "nothing";
          EXPECT_EQ(kindAt(UPDATE_MARKER_PATH), expectedKind);
          if (c.marker) {
            EXPECT_EQ(readTextFile(UPDATE_MARKER_PATH), c.marker);
          }
          EXPECT_EQ(readTextFile("/tmp/target"), "keep") << "written through the planted link";

          const bool linked = c.stderrPort == back::listening || c.stderrPort == back::portHeldAWhile;
          if (backListener >= 0) {
            // The service made its back-connection before it returned: one is
            // queued already or never comes.
            EXPECT_EQ(comesFrom(backListener, linked ? static_cast<int>(vktest::guardMs(10000)) : 0),
                      linked ? "127.0.0.1:1023" : "")
                << "the back-connection";
          }
          if (backListener >= 0) close(backListener);
          if (holder >= 0) close(holder);
        }
      },
      ownNetwork());
}

TEST(RemoteCommands, APortThatCannotBeHadLeavesTheServiceOff) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        ASSERT_EQ(shell("ip link set lo up"), 0);
        const int taken = listenerOn("0.0.0.0", RSHD_PORT);
        ASSERT_GE(taken, 0);
        {
          LogCapture log;
          EXPECT_EQ(rshd_init(), -1);
          EXPECT_EQ(g_rshdFD, -1);
          EXPECT_EQ(log.count("RSHd listener failed (errno 98)"), 1) << joined(log.lines());
          EXPECT_EQ(log.count("RSHd listener active."), 0);
        }
        close(taken);
        // A later services message opens it once the port is free, and
        // another one keeps it.
        LogCapture log;
        const int listener = rshd_init();
        EXPECT_GE(listener, 0);
        EXPECT_EQ(rshd_init(), listener);
        EXPECT_EQ(log.count("RSHd listener active."), 1);
      },
      ownNetwork());
}

// ---- end to end ---------------------------------------------------------------------

namespace {

// The configurator's requests, each sent in one write.
const std::string kRestartRequest = "0\0vkc\0vkc\0restart\0"s;
const std::string kShutdownRequest = "0\0vkc\0vkc\0shutdown\0"s;
const std::string kUpdateRequest = "0\0vkc\0vkc\0update\0"s;

bool refused(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = inet(address, port);
  const bool result = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  close(fd);
  return result;
}

// Everything the terminal's service answers to request up to its end of
// stream; "<no connection>" or "<no end>" otherwise.
std::string ask(const std::string& request) {
  const int fd = connectTcp(LAB_TERMINAL, RSHD_PORT);
  if (fd < 0) return "<no connection>";
  std::string answer;
  const bool ended = sendAll(fd, request) && readToEnd(fd, answer, static_cast<int>(vktest::guardMs(10000)));
  close(fd);
  return ended ? answer : "<no end>";
}

bool spooled(const std::string& text, long long ms = 10000) {
  return waitUntil([&] { return spool().find(text) != std::string::npos; }, ms);
}

// The terminal root has an empty /etc: the client's program is found through
// this machine's alternatives link before the lab is entered; root gets an
// entry, as the client names its local user in the request, and the client
// looks its port up as the service "shell".
supervisorLabOptions withUsers() {
  supervisorLabOptions o;
  o.files = {{"/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"}, {"/etc/services", "shell\t\t514/tcp\t\tcmd\n"}};
  return o;
}

}  // namespace

TEST(RemoteCommandsE2E, ManagedByEveryoneServesTheRshClientOutlastsAStallAndRestarts) {
  ASSERT_EQ(kRestartRequest.size(), 18u);
  char client[PATH_MAX];
  if (!realpath("/usr/bin/rsh", client) || std::string(client).rfind("/usr/", 0) != 0)
    VK_SKIP_MISSING("no rsh client under /usr (apt-get install rsh-redone-client)");
  EXPECT_SANDBOXED(
      [&] {
        failOnFatal();
        supervisorLab lab(withUsers());
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("rsh");
        ASSERT_GE(catctl, 0) << "the supervisor listens";

        // Managed off: no listener.
        ASSERT_TRUE(sendAll(catctl, servicesFrame(SERVICE_OFF) + logFrame("managed off")));
        ASSERT_TRUE(spooled("[rsh] managed off")) << spool();
        EXPECT_TRUE(lab.inServer([] { return refused(LAB_TERMINAL, RSHD_PORT); })) << "port 514 with managed off";

        ASSERT_TRUE(sendAll(catctl, servicesFrame(SERVICE_ANY)));
        ASSERT_TRUE(spooled("RSHd listener active.")) << spool();

        // The system's client, as root: it asks for a back-connection to a
        // reserved port of its own and prints what follows the status byte.
        const programResult update =
            lab.inServer([&] { return runProgram({client, "-n", "-l", "vkc", LAB_TERMINAL, "update"}, 30000); });
        EXPECT_EQ(update.status, 0) << update.output;
        EXPECT_EQ(update.output, "OK. Going to reboot when possible.\r\n\0"s);
        EXPECT_EQ(readTextFile(UPDATE_MARKER_PATH), "update");
        EXPECT_TRUE(spooled("RSH: got command update from 10.9.0.1.")) << spool();
        EXPECT_EQ(spool().find("failed to create link"), std::string::npos) << spool();

        // A peer that never finishes its fields: a log line sent meanwhile
        // is spooled once the request's second is over (a guard's room over
        // it), and the service answers again afterwards.
        const int stalled = lab.inOther([] { return connectTcp(LAB_TERMINAL, RSHD_PORT); });
        ASSERT_GE(stalled, 0);
        ASSERT_TRUE(sendAll(stalled, "0\0vkc\0vk"s));
        ASSERT_TRUE(waitUntil([] { return acceptedConnections(RSHD_PORT) == 1; }, 10000)) << "the stalled request is taken";
        ASSERT_TRUE(sendAll(catctl, logFrame("while a request stalls")));
        EXPECT_TRUE(spooled("[rsh] while a request stalls", 5 * kFieldsMs)) << spool();
        std::string nothing;
        EXPECT_TRUE(readToEnd(stalled, nothing, static_cast<int>(vktest::guardMs(10000))))
            << "the stalled request is closed";
        EXPECT_EQ(nothing, "");
        close(stalled);
        ASSERT_EQ(unlink(UPDATE_MARKER_PATH), 0);
        const programResult again =
            lab.inServer([&] { return runProgram({client, "-n", LAB_TERMINAL, "update"}, 30000); });
        EXPECT_EQ(again.output, "OK. Going to reboot when possible.\r\n\0"s);
        EXPECT_EQ(readTextFile(UPDATE_MARKER_PATH), "update");
        // An error status byte is the client's failure (it shows no text for it).
        EXPECT_NE(lab.inServer([&] { return runProgram({client, "-n", LAB_TERMINAL, "status"}, 30000); }).status, 0);

        // The configurator's restart: the answer, then the namespace's init
        // ends as a restart.
        EXPECT_EQ(lab.inServer([] { return ask(kRestartRequest); }), "\0OK. Going to reboot.\r\n\0"s);
        EXPECT_EQ(lab.endOf(20000), SIGHUP) << spool();
        close(catctl);
      },
      ownNetwork());
}

TEST(RemoteCommandsE2E, ManagedByOneAddressRefusesOthersAndPowersOff) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("rsh");
        ASSERT_GE(catctl, 0) << "the supervisor listens";
        ASSERT_TRUE(sendAll(catctl, servicesFrame(labAddress(LAB_SERVER))));
        ASSERT_TRUE(spooled("RSHd listener active.")) << spool();

        EXPECT_EQ(lab.inOther([] { return ask(kUpdateRequest); }), "") << "an answer to another host";
        EXPECT_TRUE(spooled("RSH: Warning. Access from ip 10.9.0.3.")) << spool();
        EXPECT_NE(access(UPDATE_MARKER_PATH, F_OK), 0) << "marked for another host";
        EXPECT_EQ(spool().find("RSH: got command"), std::string::npos) << spool();

        EXPECT_EQ(lab.inServer([] { return ask(kShutdownRequest); }), "\0OK. Going to shutdown.\r\n\0"s);
        EXPECT_EQ(lab.endOf(20000), SIGINT) << spool();
        close(catctl);
      },
      ownNetwork());
}
