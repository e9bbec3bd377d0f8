#include "sandbox.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
