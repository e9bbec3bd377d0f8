// The test support's own promise: what a test starts ends with it, also when
// the test is killed from outside (CTest's time-out sends SIGKILL).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "sandbox.h"
#include "test_time.h"

namespace {

// The pids a started part reports through fd, as many as asked (fewer when
// the writers end first).
std::vector<pid_t> reportedPids(int fd, size_t count) {
  std::vector<pid_t> pids;
  pid_t pid;
  while (pids.size() < count && read(fd, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) pids.push_back(pid);
  return pids;
}

// Whether the process pid ends within the guard (scaled).  The test is the
// subreaper of its orphans, so it also collects them.
bool endsSoon(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = poll(&p, 1, static_cast<int>(vktest::guardMs(10000))) > 0;
  close(fd);
  if (!ended) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return ended;
}

// Orphans of this test come back to it rather than to the machine's init,
// so that none is left behind.
struct Subreaper {
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

}  // namespace

TEST(Sandbox, AKilledTestTakesItsSandboxedPartAndWhatThatStartedAlong) {
  Subreaper reaper;
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  // The stand-in for a test process, killed while its sandboxed part runs a
  // long-lived program of its own.
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(report[0]);
    runSandboxed([&] {
      const pid_t part = getpid();
      (void)!write(report[1], &part, sizeof part);
      const pid_t program = forkEndingWithParent();
      if (program == 0) {
        const pid_t self = getpid();
        (void)!write(report[1], &self, sizeof self);
        for (;;) pause();
      }
      for (;;) pause();
    });
    _exit(0);
  }
  close(report[1]);
  const std::vector<pid_t> pids = reportedPids(report[0], 2);
  close(report[0]);
  ASSERT_EQ(pids.size(), 2u) << "the sandboxed part and its program started";
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  EXPECT_TRUE(endsSoon(pids[0])) << "the sandboxed part ended with the test";
  EXPECT_TRUE(endsSoon(pids[1])) << "its program ended with it";
}

TEST(Sandbox, AChildWhoseParentWentBeforeItAskedEndsAtOnce) {
  Subreaper reaper;
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    close(report[0]);
    ParentLink link = linkToParent();
    const pid_t child = fork();
    if (child == 0) {
      const int parentFd = static_cast<int>(syscall(SYS_pidfd_open, link.pid, 0));
      const pid_t self = getpid();
      (void)!write(report[1], &self, sizeof self);
      // Only once the parent has wholly gone (its descriptor tells that
      // after it was reaped of its children; its files close earlier) is
      // the link used, as by a child that was slow to start.
      pollfd p{parentFd, POLLIN, 0};
      while (parentFd >= 0 && poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      endWithParent(link);
      const pid_t survived = 0;
      (void)!write(report[1], &survived, sizeof survived);
      _exit(0);
    }
    _exit(0);
  }
  close(report[1]);
  waitpid(parent, nullptr, 0);
  const std::vector<pid_t> pids = reportedPids(report[0], 2);
  close(report[0]);
  ASSERT_GE(pids.size(), 1u) << "the child started";
  EXPECT_EQ(pids.size(), 1u) << "the child went on after its parent had gone";
  EXPECT_TRUE(endsSoon(pids[0]));
}
