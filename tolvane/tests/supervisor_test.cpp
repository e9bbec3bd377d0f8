// The supervisor program end to end: started as process 1 of a PID namespace
// of its own inside a terminal root, where the kernel's reboot(2) ends only
// that namespace.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "catctl.h"
#include "sandbox.h"
#include "terminal_root.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tolvane.h"

namespace {

long long realtimeMs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Polls cond every 20 ms until it holds or the guard ms (scaled) runs out.
template <class F>
bool waitUntil(F cond, int ms) {
  return vktest::waitUntil(cond, ms, 20);
}

// How process 1 of the namespace ended: the signal that killed it, or 1000 +
// exit status, or -1 when it still ran after the guard ms (then it is killed).
int endOf(pid_t init, int ms, long long* when = nullptr) {
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(init, &status, WNOHANG) == init; }, ms);
  if (when) *when = realtimeMs();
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
// notes the wall-clock time (ms) of its SIGTERM and its pid once it waits.
// The time is read in the handler, when the signal has come (a function's
// body is expanded when it runs), and from the shell's own clock: a forked
// date would be late by its start.
const char* const kUsbipd =
    "#!/bin/bash\n"
    "exec -a /sbin/usbipd /bin/bash -c '"
    "onTerm() { local us=${EPOCHREALTIME/[.,]/}; echo $(( us / 1000 )) > /tmp/usbipd.term; exit 0; }; "
    "trap onTerm TERM; "
    "echo $$ > /tmp/usbipd.pid; while :; do sleep 5 & wait $!; done'\n";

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

          const pid_t init = startSupervisor(VK_TOLVANE);
          ASSERT_GT(init, 0);
          const int client = connectCatctl();
          ASSERT_GE(client, 0) << "the supervisor listens";
          ASSERT_GT(startInSupervisorNamespace(init, {"/sbin/usbipd"}), 0);
          ASSERT_TRUE(waitUntil([] { return !readTextFile("/tmp/usbipd.pid").empty(); }, 20000));
          EXPECT_EQ(readTextFile("/tmp/usbipd.pid"), "2\n") << "in the supervisor's namespace";

          const std::string hello("\x05\0\0\0test\0", 9);
          ASSERT_TRUE(sendAll(client, hello + std::string(1, static_cast<char>(c.type)) + std::string(2, '\0')));
          long long end = 0;
          EXPECT_EQ(endOf(init, 20000, &end), c.signal);
          const std::string term = readTextFile("/tmp/usbipd.term");
          ASSERT_FALSE(term.empty()) << "usbipd got SIGTERM";
          // The supervisor waits usbipd's time after the signal, then its
          // wait before the kernel call: the namespace ends no earlier than
          // usbipd's time after the handler ran (which is no earlier than
          // the signal, and the wait after it leaves room for the handler's
          // own start).
          EXPECT_GE(end - std::stoll(term), powerTiming{}.afterUsbipdMs) << "usbipd was given its time";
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
