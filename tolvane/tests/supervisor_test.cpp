// The supervisor program end to end: started as process 1 of a PID namespace
// of its own inside a terminal root, where the kernel's reboot(2) ends only
// that namespace.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "catctl.h"
#include "sandbox.h"
#include "seccomp_notify.h"
#include "terminal_root.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tolvane.h"

namespace {

// Polls cond every 20 ms until it holds or the guard ms (scaled) runs out.
template <class F>
bool waitUntil(F cond, int ms) {
  return vktest::waitUntil(cond, ms, 20);
}

// How process 1 of the namespace ended: the signal that killed it, or 1000 +
// exit status, or -1 when it still ran after the guard ms (then it is killed).
int endOf(pid_t init, int ms) {
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(init, &status, WNOHANG) == init; }, ms);
  if (!ended) {
    kill(init, SIGKILL);
    waitpid(init, nullptr, 0);
    return -1;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

bool sendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A catctl frame: type, little-endian length, body.
std::string frame(int type, const std::string& body) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(body.size() & 0xFF) +
         static_cast<char>(body.size() >> 8) + body;
}

// The USB/IP server stand-in: it shows as "/sbin/usbipd" in its command line,
// notes its pid once it waits and its SIGTERM when it comes.
const char* const kUsbipd =
    "#!/bin/bash\n"
    "exec -a /sbin/usbipd /bin/bash -c '"
    "trap \"echo TERM > /tmp/usbipd.term; exit 0\" TERM; "
    "echo $$ > /tmp/usbipd.pid; while :; do sleep 5 & wait $!; done'\n";

// The supervisor's kill(2) and reboot(2) calls, each held at its start
// until a thread of the test has noted it (a seccomp filter put on process
// 1 before it runs the supervisor hands them over), then let go on.  A
// noted time is no later than the call itself: what the supervisor does
// after a kill begins after its note.
struct CallWatch {
  int listener = -1;
  std::atomic<long long> termToUsbipdMs{-1};  // kill(usbipd, SIGTERM); steady clock
  std::atomic<long long> rebootMs{-1};        // the kernel call
  pid_t usbipd = -1;                          // as the supervisor's namespace numbers it
  pid_t supervisor = -1;                      // process 1, as this process numbers it
  std::thread thread;
  std::atomic<bool> over{false};

  void watch() {
    thread = std::thread([this] {
      answer();
      over = true;
    });
  }
  // Until the listener hangs up, which it does once no process under the
  // filter is left.
  void answer() {
    vktest::answerCalls(listener, [this](const seccomp_notif& notice, seccomp_notif_resp&) {
      const long long now = vktest::steadyMs();
      long long none = -1;
      if (notice.data.nr == SYS_kill && static_cast<pid_t>(notice.data.args[0]) == usbipd &&
          static_cast<int>(notice.data.args[1]) == SIGTERM)
        termToUsbipdMs.compare_exchange_strong(none, now);
      else if (notice.data.nr == SYS_reboot)
        rebootMs.compare_exchange_strong(none, now);
    });
  }
  ~CallWatch() {
    // A test that stopped early ends the namespace, and with it the filter.
    if (thread.joinable() && !over && supervisor > 0) kill(supervisor, SIGKILL);
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
  }
};

// In the process about to run the supervisor: hands its kill and reboot
// calls, and its children's, to a listener, sent over the socket to.  False
// when that failed.
bool handOverKillAndReboot(int to) {
  const int listener = vktest::notifyOnCalls({SYS_kill, SYS_reboot});
  if (listener < 0) return false;
  const bool sent = vktest::DescriptorMessage().send(to, listener);
  close(listener);
  return sent;
}

// The descriptor handOverKillAndReboot sent over from, or -1.
int receiveListener(int from) { return vktest::DescriptorMessage().receive(from); }

TerminalRootOptions supervisorRoot() {
  TerminalRootOptions o;
  o.binds = {VK_BUILD_DIR};
  return o;
}

TEST(Supervisor, CatctlPowerCommandsEndTheNamespaceAfterStoppingUsbipd) {
  const struct {
    const char* name;
    int type;
    int signal;
  } cases[] = {{"power off", CATCTL_POWER_OFF, SIGINT}, {"reboot", CATCTL_REBOOT, SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_SANDBOXED(
        [&] {
          failOnFatal();
          std::string why;
          ASSERT_TRUE(enterTerminalRoot(supervisorRoot(), &why)) << why;
          // Holds the kernel-log FIFO open, so that no reader waits for a writer.
          const int kmsg = open("/proc/kmsg", O_RDWR | O_CLOEXEC);
          ASSERT_GE(kmsg, 0);
          ASSERT_TRUE(writeTextFile("/usr/sbin/usbipd", kUsbipd));
          ASSERT_EQ(chmod("/usr/sbin/usbipd", 0755), 0);

          int link[2];
          ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link), 0);
          const pid_t init = startTerminalInit([&] {
            if (!handOverKillAndReboot(link[1])) return 126;
            execl(VK_TOLVANE, VK_TOLVANE, static_cast<char*>(nullptr));
            return 127;
          });
          ASSERT_GT(init, 0);
          close(link[1]);
          CallWatch calls;
          calls.listener = receiveListener(link[0]);
          close(link[0]);
          ASSERT_GE(calls.listener, 0) << "the supervisor's calls are watched";
          calls.usbipd = 2;
          calls.supervisor = init;
          calls.watch();
          const int client = connectCatctl();
          ASSERT_GE(client, 0) << "the supervisor listens";
          ASSERT_GT(startInSupervisorNamespace(init, {"/sbin/usbipd"}), 0);
          ASSERT_TRUE(waitUntil([] { return !readTextFile("/tmp/usbipd.pid").empty(); }, 20000));
          ASSERT_EQ(readTextFile("/tmp/usbipd.pid"), "2\n") << "in the supervisor's namespace";

          const std::string hello("\x05\0\0\0test\0", 9);
          ASSERT_TRUE(sendAll(client, hello + std::string(1, static_cast<char>(c.type)) + std::string(2, '\0')));
          EXPECT_EQ(endOf(init, 20000), c.signal);
          EXPECT_EQ(readTextFile("/tmp/usbipd.term"), "TERM\n") << "usbipd got SIGTERM";
          const long long term = calls.termToUsbipdMs, call = calls.rebootMs;
          ASSERT_GE(term, 0) << "the supervisor sent usbipd SIGTERM";
          ASSERT_GE(call, 0) << "the supervisor made the kernel call";
          // After the signal the supervisor gives usbipd its time, then
          // waits before the kernel call.
          const powerTiming timing;
          EXPECT_GE(call - term, timing.afterUsbipdMs + timing.beforeCallMs)
              << "usbipd was given its time, then the wait before the call";
          close(client);
          close(kmsg);
        },
        ownNetwork());
  }
}

TEST(Supervisor, ButtonEventPowersOffOtherEventsAreOnlyLogged) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        std::string why;
        ASSERT_TRUE(enterTerminalRoot(supervisorRoot(), &why)) << why;
        // This kernel has no /proc/acpi: a tmpfs /proc with the event file
        // and the kernel log as FIFOs.
        ASSERT_EQ(mount("tmpfs", "/proc", "tmpfs", 0, "size=1m"), 0);
        ASSERT_EQ(mkdir("/proc/acpi", 0755), 0);
        ASSERT_EQ(mkfifo("/proc/acpi/event", 0600), 0);
        ASSERT_EQ(mkfifo("/proc/kmsg", 0600), 0);
        const int acpi = open("/proc/acpi/event", O_RDWR | O_CLOEXEC);
        const int kmsg = open("/proc/kmsg", O_RDWR | O_CLOEXEC);
        ASSERT_GE(acpi, 0);
        ASSERT_GE(kmsg, 0);

        const pid_t init = startSupervisor(VK_TOLVANE);
        ASSERT_GT(init, 0);
        const int client = connectCatctl();
        ASSERT_GE(client, 0) << "the supervisor listens";

        const std::string adapter = "ac_adapter ACAD 00000080 00000000\n";
        ASSERT_EQ(write(acpi, adapter.data(), adapter.size()), static_cast<ssize_t>(adapter.size()));
        ASSERT_TRUE(waitUntil([&] {
          int pending = 0;
          return ioctl(acpi, FIONREAD, &pending) == 0 && pending == 0;
        }, 10000)) << "the event was read";
        // A log line sent once the event is read is spooled in a later pass
        // of the supervisor's loop than the event's: by then the event did
        // all it does.
        const std::string hello("\x05\0\0\0test\0", 9);
        const std::string line = "after the adapter";
        const int logger = connectCatctl();
        ASSERT_GE(logger, 0);
        ASSERT_TRUE(sendAll(logger, hello + frame(CATCTL_LOG, line + std::string(1, '\0'))));
        EXPECT_TRUE(waitUntil([&] { return readTextFile("/tmp/all.log").find("[test] " + line) != std::string::npos; },
                              10000))
            << readTextFile("/tmp/all.log");
        EXPECT_EQ(waitpid(init, nullptr, WNOHANG), 0) << "still running";
        EXPECT_EQ(readTextFile("/tmp/all.log").find("Turn power off."), std::string::npos) << readTextFile("/tmp/all.log");

        const std::string button = "button/power PBTN 00000080 00000001\n";
        ASSERT_EQ(write(acpi, button.data(), button.size()), static_cast<ssize_t>(button.size()));
        EXPECT_EQ(endOf(init, 20000), SIGINT);
        close(logger);
        close(client);
        close(acpi);
        close(kmsg);
      },
      ownNetwork());
}

}  // namespace
