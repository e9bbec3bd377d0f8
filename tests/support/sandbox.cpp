#include "sandbox.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

int failedParts() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return testing::Test::HasFailure() ? 1 : 0;
  const testing::TestResult* result = test->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
  return failed;
}

}  // namespace

void ParentLink::close() {
  if (pidfd >= 0) ::close(pidfd);
  pidfd = -1;
}

ParentLink linkToParent() {
  ParentLink link;
  link.pid = getpid();
  // Unlike getppid(), a process descriptor still tells a child in a PID
  // namespace of its own (where the parent has no number) that the parent
  // is gone.
  link.pidfd = static_cast<int>(syscall(SYS_pidfd_open, link.pid, 0));
  return link;
}

void endWithParent(ParentLink& link) {
  // The signal is asked for first, so that the parent cannot go unseen
  // between the check and the request.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A new parent (the reaper of orphans) tells it first: a parent's
  // descriptor turns readable only a little after its children were handed
  // on, and a signal asked for in between would never come.  0 is a parent
  // outside this PID namespace, which only the descriptor can tell.
  const pid_t now = getppid();
  bool gone = now != link.pid && now != 0;
  if (!gone && link.pidfd >= 0) {
    pollfd p{link.pidfd, POLLIN, 0};
    gone = poll(&p, 1, 0) > 0;
  }
  link.close();
  if (gone) raise(SIGKILL);
}

bool childEnded(int pid, siginfo_t* end) {
  siginfo_t seen{};
  const bool ended = pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &seen, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     seen.si_pid == pid;
  if (end) *end = seen;
  return ended;
}

std::string endText(const siginfo_t& end) {
  if (end.si_code == CLD_EXITED)
    return end.si_status == 127 ? "it could not be run: not installed?"
                                : "it ended with status " + std::to_string(end.si_status);
  return "it ended by signal " + std::to_string(end.si_status);
}

int forkEndingWithParent() {
  ParentLink link = linkToParent();
  const pid_t pid = fork();
  if (pid == 0) endWithParent(link);
  link.close();
  return pid;
}

int runSandboxed(const std::function<void()>& body, const SandboxOptions& options) {
  std::fflush(stdout);
  std::fflush(stderr);
  // A test ended by CTest's time-out takes its sandboxed part, and with it
  // everything that part started, along.
  pid_t pid = forkEndingWithParent();
  if (pid < 0) return 2;
  if (pid == 0) {
    int flags = CLONE_NEWNS | (options.privateNet ? CLONE_NEWNET : 0);
    if (unshare(flags) != 0) {
      std::perror("unshare");
      _exit(2);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::perror("mount private");
      _exit(2);
    }
    if (options.privateTmp) {
      // A build tree under /tmp (a checkout there) must stay reachable at its
      // path, as tests run its programs: its top folder is bound back in.
      char exe[4096] = "";
      const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      std::string top;
      if (n > 5 && std::string(exe, 5) == "/tmp/") top = std::string(exe, n).substr(0, std::string(exe, n).find('/', 5));
      const int oldTmp = top.empty() ? -1 : open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
      std::string data = "size=" + options.tmpSize + ",mode=1777";
      if (mount("tmpfs", "/tmp", "tmpfs", 0, data.c_str()) != 0) {
        std::perror("mount tmpfs");
        _exit(2);
      }
      if (oldTmp >= 0) {
        const std::string from = "/proc/self/fd/" + std::to_string(oldTmp) + top.substr(4);
        if (mkdir(top.c_str(), 0755) != 0 || mount(from.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
          std::perror("bind the build tree");
          _exit(2);
        }
        close(oldTmp);
      }
    }
    // Only the body's own failures count: the child inherits those that the
    // test recorded before it forked.
    const int before = failedParts();
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(failedParts() > before ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 2;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool writeTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The keeper of one shell() command runs in a process forked from the test
// that is not the test's child.  Only system calls from here on: the test
// may have had other threads when it forked.

// Closes every descriptor but a and b.
void closeAllBut(int a, int b) {
  if (a > b) std::swap(a, b);
  unsigned from = 0;
  for (int keep : {a, b}) {
    if (keep < 0) continue;
    if (static_cast<unsigned>(keep) > from) close_range(from, static_cast<unsigned>(keep) - 1, 0);
    from = static_cast<unsigned>(keep) + 1;
  }
  close_range(from, ~0U, 0);
}

// Kills every process below this one.  Each round kills this process's
// children and collects one of them; the children of a killed one come to
// this process (their subreaper), and a later round takes them.
void endEverythingBelow() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
  for (;;) {
    char list[4096];
    ssize_t n = -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      n = read(fd, list, sizeof list - 1);
      close(fd);
    }
    bool killed = false;
    for (char *at = list, *end = list + (n > 0 ? n : 0); at < end;) {
      char* next = at;
      long pid = 0;
      while (next < end && *next >= '0' && *next <= '9') pid = pid * 10 + (*next++ - '0');
      if (pid > 0) killed = kill(static_cast<pid_t>(pid), SIGKILL) == 0 || killed;
      at = next + 1;
    }
    const pid_t ended = waitpid(-1, nullptr, killed ? 0 : WNOHANG);
    if (ended < 0 && errno == ECHILD) return;
    if (ended == 0) {
      // A child between its parent's end and its arrival here.
      const timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
}

// Runs command under /bin/sh -c and reports its result (as shell() gives
// it) through report; then stays, as the subreaper of whatever the command
// left running, until that has ended, or until the test has (testEnded
// turns readable), and then ends it all first.
[[noreturn]] void keepShell(const char* command, int testEnded, int report) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // SIGCHLD as by default (an ignored one would reap the shell unseen),
  // blocked and read from a descriptor.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &deflt, nullptr);
  sigset_t childEnded, before;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childEnded, &before);
  const pid_t sh = fork();
  if (sh == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The test's descriptors stay with the test (and the shell).
  closeAllBut(testEnded, report);
  // A test that has gone does not read the result: the write must not end
  // the keeper before it has ended what the command left.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  const int signals = signalfd(-1, &childEnded, SFD_CLOEXEC);
  auto tell = [&](int result) {
    (void)!write(report, &result, sizeof result);
    close(report);
    report = -1;
  };
  if (sh < 0) tell(-1);
  for (;;) {
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0)
      if (ended == sh) tell(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (ended < 0 && errno == ECHILD) _exit(0);
    pollfd watched[2] = {{signals, POLLIN, 0}, {testEnded, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents) {
      endEverythingBelow();
      _exit(0);
    }
    signalfd_siginfo info;
    if (watched[0].revents) (void)!read(signals, &info, sizeof info);
  }
}

}  // namespace

int shell(const std::string& command) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  ParentLink test = linkToParent();
  const char* line = command.c_str();
  // The keeper's parent ends at once: this process never has the keeper as
  // a child of its own (a wait for any child here must not collect it).
  const pid_t middle = fork();
  if (middle == 0) {
    if (fork() == 0) keepShell(line, test.pidfd, report[1]);
    _exit(0);
  }
  test.close();
  close(report[1]);
  int result = -1;
  if (middle > 0) {
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    ssize_t n;
    while ((n = read(report[0], &result, sizeof result)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof result)) result = -1;
  }
  close(report[0]);
  return result;
}
