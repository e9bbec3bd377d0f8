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

#include <cstdlib>
#include <string>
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

// The pids that commands write to fd as text, one a line, as many as asked
// (fewer when the writers end first).
std::vector<pid_t> writtenPids(int fd, size_t count) {
  std::vector<pid_t> pids;
  std::string text;
  char block[64];
  for (ssize_t n; pids.size() < count && (n = read(fd, block, sizeof block)) > 0;) {
    text.append(block, static_cast<size_t>(n));
    for (size_t end; pids.size() < count && (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
      pids.push_back(static_cast<pid_t>(std::atoi(text.c_str())));
  }
  return pids;
}

// Whether every child of this process (its orphans among them) ends within
// the guard (scaled); any left is killed.
bool allChildrenEndSoon() {
  const bool ended = vktest::waitUntil([] {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
  }, 10000, 10);
  if (!ended) {
    const std::string list = readTextFile("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (size_t at = 0; at < list.size();) {
      kill(static_cast<pid_t>(std::atoi(list.c_str() + at)), SIGKILL);
      at = list.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    while (waitpid(-1, nullptr, 0) > 0) {
    }
  }
  return ended;
}

}  // namespace

TEST(Sandbox, ShellGivesTheCommandsExitStatus) {
  const struct {
    const char* command;
    int status;
  } cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"kill -9 $$", -1},
      {"/no/such/program 2>/dev/null", 127},
      {"sleep 1000 >/dev/null 2>&1 & exit 4", 4},  // a program left running does not hold it up
  };
  for (const auto& c : cases) EXPECT_EQ(shell(c.command), c.status) << c.command;
}

TEST(Sandbox, WhatShellStartedEndsWithTheTest) {
  const struct {
    const char* what;
    bool killed;
  } cases[] = {{"the test ends", false}, {"the test is killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Subreaper reaper;
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    // The stand-in for a test process.  Its commands write pids on fd 9.
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      close(report[0]);
      dup2(report[1], 9);
      // A program the command leaves running: shell() returns at once.
      if (shell("sleep 1000 >/dev/null 2>&1 9>&- & echo $! >&9") != 0) _exit(1);
      if (c.killed) {
        // A command that runs on: the shell and its program.
        shell("echo $$ >&9; sleep 1000 >/dev/null 2>&1 9>&- & echo $! >&9; wait");
      }
      _exit(0);
    }
    close(report[1]);
    const std::vector<pid_t> pids = writtenPids(report[0], c.killed ? 3 : 1);
    close(report[0]);
    ASSERT_EQ(pids.size(), c.killed ? 3u : 1u) << "the commands ran";
    if (c.killed) kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    for (pid_t pid : pids) EXPECT_TRUE(endsSoon(pid)) << "process " << pid << " ended with the test";
    EXPECT_TRUE(allChildrenEndSoon()) << "nothing else it started is left";
  }
}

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
