// The command runner, command logging, the process-factory client, looking
// programs up, and the signal handlers: all against real processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "process.h"
#include "sandbox.h"
#include "seccomp_notify.h"
#include "test_time.h"

namespace {

// ---- fixtures -------------------------------------------------------------------

// Logging hooks that append to one file, as the catctl hooks send to one
// socket: lines that a forked child logs (such as "execve failed") land in
// the same log as the caller's, in order.  The file hook copies the file in.
struct FileLog {
  static constexpr const char* path = "/tmp/hook.log";
  FileLog() {
    ::unlink(path);
    loggerMsgOutMsg = [](const char* line) {
      append(line);
      append("\n");
    };
    loggerMsgOutFile = [](const char* file) { append(readTextFile(file)); };
    loggerMsgClose = [] {};
  }
  ~FileLog() { loggerUseStderr(); }
  static void append(const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
  }
  std::string text() const { return readTextFile(path); }
  bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }
};

void writeScript(const std::string& path, const std::string& body) {
  ASSERT_TRUE(writeTextFile(path, "#!/bin/sh\n" + body + "\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

int modeOf(const char* path) {
  struct stat info;
  return ::lstat(path, &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

bool exists(const char* path) {
  struct stat info;
  return ::lstat(path, &info) == 0;
}

// ---- exit statuses ----------------------------------------------------------------

TEST(CommandRunner, ExitStatusesAndRefusedCommandLines) {
  EXPECT_SANDBOXED([] {
    writeScript("/tmp/kill-self.sh", "kill -9 $$");
    writeScript("/tmp/count-args.sh", "exit $#");
    std::string args19 = "/tmp/count-args.sh", args20;
    for (int i = 1; i < 19; ++i) args19 += " w";
    args20 = args19 + " w";
    std::string fits = "/bin/true" + std::string(SYSTM_CMD_SIZE - 1 - 9, ' ');  // 1023 characters
    struct Case {
      const char* what;
      std::string command;
      int status;
      const char* logged;  // a text the log must hold, or null
    } cases[] = {
        {"success", "/bin/true", 0, nullptr},
        {"failure", "/bin/false", 1, nullptr},
        {"missing program", "/tmp/no-such-program", 127, "execve failed"},
        {"no search along PATH", "true", 127, "execve failed"},
        {"death by signal", "/tmp/kill-self.sh", -1, "WIFEXITED return 0"},
        {"words at spaces", "/tmp/count-args.sh a  b c ", 3, nullptr},
        {"stdin is /dev/null", "/bin/cat", 0, nullptr},
        {"19 words", args19, 18, nullptr},
        {"1023 characters", fits, 0, nullptr},
        {"20 words", args20, -1, "INTERNAL ERROR"},
        {"1024 characters", fits + " ", -1, "INTERNAL ERROR"},
        {"empty", "", -1, "INTERNAL ERROR"},
        {"leading space", " /bin/true", -1, "INTERNAL ERROR"},
    };
    for (const Case& c : cases) {
      FileLog log;
      EXPECT_EQ(systmInt(c.command.c_str()), c.status) << c.what;
      if (c.logged) {
        EXPECT_TRUE(log.has(c.logged)) << c.what << ": " << log.text();
      } else {
        EXPECT_EQ(log.text(), "") << c.what;
      }
    }
    LogCapture capture;
    EXPECT_EQ(systmInt(nullptr), -1);
    EXPECT_EQ(capture.errors(), 1);
  });
}

// ---- captured output --------------------------------------------------------------

TEST(CommandRunner, CapturedOutputKeepsBothStreamsInOrder) {
  EXPECT_SANDBOXED([] {
    ::umask(022);
    writeScript("/tmp/mixed.sh", "echo out1\necho ERR >&2\necho out2\nexit 2");
    const std::string both = "out1\nERR\nout2\n";
    {
      FileLog log;
      EXPECT_EQ(systmVsLog("/tmp/mixed.sh"), 2);
      EXPECT_EQ(log.text(),
                "+--- Executing \"/tmp/mixed.sh\"\n"
                "+- Errorlevel: 2, output:\n" +
                    both + "+------------------------\n");
      EXPECT_FALSE(exists(SYSTM_CAPTURE_FILE));
    }
    {
      // Nothing printed: the frame alone.  A planted link at the capture
      // file's place is removed, never written through.
      ASSERT_TRUE(writeTextFile("/tmp/victim", "keep"));
      ASSERT_EQ(::symlink("/tmp/victim", SYSTM_CAPTURE_FILE), 0);
      FileLog log;
      EXPECT_EQ(systmVsLogF("%s %d", "/bin/true", 5), 0);
      EXPECT_EQ(log.text(),
                "+--- Executing \"/bin/true 5\"\n"
                "+- Errorlevel: 0, output:\n"
                "+------------------------\n");
      EXPECT_EQ(readTextFile("/tmp/victim"), "keep");
    }

    // systmIntVsLog: one descriptor for both streams, an existing log is
    // truncated, a new one gets mode 0644.
    ASSERT_TRUE(writeTextFile("/tmp/old.log", std::string(100, 'x')));
    EXPECT_EQ(systmIntVsLog("/tmp/mixed.sh", "/tmp/old.log"), 2);
    EXPECT_EQ(readTextFile("/tmp/old.log"), both);
    EXPECT_EQ(systmIntVsLog("/tmp/mixed.sh", "/tmp/new.log"), 2);
    EXPECT_EQ(readTextFile("/tmp/new.log"), both);
    EXPECT_EQ(modeOf("/tmp/new.log"), 0644);

    // A log path that is a symbolic link, or that cannot be created, runs
    // nothing.
    ASSERT_EQ(::symlink("/tmp/victim", "/tmp/link.log"), 0);
    writeScript("/tmp/touch.sh", "echo ran > /tmp/ran");
    LogCapture capture;
    EXPECT_EQ(systmIntVsLog("/tmp/touch.sh", "/tmp/link.log"), -1);
    EXPECT_EQ(systmIntVsLog("/tmp/touch.sh", "/tmp/no-dir/x.log"), -1);
    EXPECT_EQ(capture.errors(), 2);
    EXPECT_EQ(readTextFile("/tmp/victim"), "keep");
    EXPECT_FALSE(exists("/tmp/ran"));
  });
}

// ---- signal dispositions around a run -------------------------------------------

volatile sig_atomic_t g_interrupts = 0;

TEST(CommandRunner, InterruptKeysIgnoredDuringRunAndRestored) {
  EXPECT_SANDBOXED([] {
    struct sigaction counting = {};
    counting.sa_handler = [](int) { g_interrupts = g_interrupts + 1; };
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &counting, nullptr), 0);
    ASSERT_EQ(signal(SIGQUIT, SIG_DFL), SIG_DFL);

    // The child's $PPID is the caller: the keys reach it while it waits.
    writeScript("/tmp/interrupt-parent.sh", "kill -INT $PPID\nkill -QUIT $PPID\nexit 3");
    EXPECT_EQ(systmInt("/tmp/interrupt-parent.sh"), 3);
    EXPECT_EQ(g_interrupts, 0);
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, counting.sa_handler);
    ASSERT_EQ(sigaction(SIGQUIT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);

    // The terminal programs ignore SIGPIPE; the programs they run do not.
    ASSERT_TRUE(installSignalHandlers());
    EXPECT_EQ(systmInt("/bin/grep -q ^SigIgn:.0*$ /proc/self/status"), 0);

    // Interactive: the child writes to the caller's own standard output.
    int saved = dup(1);
    int file = ::open("/tmp/console", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    dup2(file, 1);
    int status = systmRun("/bin/echo interactive", nullptr, true);
    dup2(saved, 1);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readTextFile("/tmp/console"), "interactive\n");
  });
}

// ---- the process-factory client ---------------------------------------------------

TEST(ProcessFactory, RequestBytes) {
  EXPECT_SANDBOXED([] {
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, PFAC_SOCKET);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // The request of one connection: everything the client wrote before closing.
    auto pending = [&] {
      pollfd p = {listener, POLLIN, 0};
      return poll(&p, 1, 0) == 1;
    };
    auto received = [&] {
      std::string bytes;
      if (!pending()) return std::string("<no connection>");
      int connection = accept(listener, nullptr, nullptr);
      char block[512];
      ssize_t n;
      while ((n = read(connection, block, sizeof block)) > 0) bytes.append(block, n);
      ::close(connection);
      return bytes;
    };

    using namespace std::string_literals;
    std::string longCommand(300, 'c');
    struct Case {
      const char* what;
      std::function<bool()> call;
      std::string bytes;
    } cases[] = {
        {"printer", [] { return pfacExecute("/sbin/printer 0 1 2"); },
         "\x14\x00\x00\x00/sbin/printer 0 1 2\x00\x00"s},
        {"empty", [] { return pfacExecute(""); }, "\x00\x00\x00\x00\x00"s},
        {"null", [] { return pfacExecute(nullptr); }, "\x00\x00\x00\x00\x00"s},
        {"numbered", [] { return pfacExecute("/sbin/printer", 3); }, "\x10\x00\x00\x00/sbin/printer 3\x00\x00"s},
        {"foreign flag", [] { return pfacExecuteForeign("/x", 0x1A5); }, "\x03\x00\x00\x00/x\x00\xA5"s},
        {"two-byte length", [&] { return pfacExecute(longCommand.c_str()); },
         "\x2D\x01\x00\x00"s + longCommand + "\x00\x00"s},
    };
    for (const Case& c : cases) {
      LogCapture capture;
      EXPECT_TRUE(c.call()) << c.what;
      EXPECT_EQ(received(), c.bytes) << c.what;
      EXPECT_EQ(capture.errors(), 0) << c.what;
    }

    {
      // "<command> <n>" must stay under 128 characters: nothing is sent.
      LogCapture capture;
      std::string command(121, 'c');  // + " 12345" = 127
      EXPECT_TRUE(pfacExecute(command.c_str(), 12345));
      EXPECT_EQ(received(), "\x80\x00\x00\x00"s + command + " 12345\x00\x00"s);
      command += 'c';
      EXPECT_FALSE(pfacExecute(command.c_str(), 12345));
      EXPECT_FALSE(pfacExecute(nullptr, 1));
      EXPECT_FALSE(pending());
      EXPECT_EQ(capture.errors(), 2);
    }

    // No service: false with a report, after the connect wait.
    ::close(listener);
    ::unlink(PFAC_SOCKET);
    LogCapture capture;
    EXPECT_FALSE(pfacExecute("/sbin/printer 0 1 2"));
    EXPECT_GE(capture.errors(), 1);
  });
}

// ---- looking programs up ------------------------------------------------------------

// Children running sleep under a command line of the test's choosing;
// killed and reaped at the end, whatever happens.
struct Sleepers {
  std::vector<pid_t> pids;
  ~Sleepers() {
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Returns once the child runs the program (its close-on-exec pipe closes).
  pid_t start(const std::string& name, const std::string& argument, int markerFD = -1) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      if (markerFD >= 0) dup2(markerFD, 9);
      execl("/bin/sleep", name.c_str(), argument.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(ready[1]);
    char c;
    while (read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (pid > 0) pids.push_back(pid);
    return pid;
  }
};

std::string firstWordOf(const std::string& process) {
  std::string commandLine = readTextFile("/proc/" + process + "/cmdline");
  return commandLine.substr(0, commandLine.find('\0'));
}

TEST(FindDaemon, MatchesFirstWordAndNumber) {
  const std::string name = "/tmp/h3c-daemon-" + std::to_string(getpid());
  int marker = memfd_create(("h3c-marker-" + std::to_string(getpid())).c_str(), MFD_CLOEXEC);
  ASSERT_GE(marker, 0);
  Sleepers sleepers;
  pid_t first = sleepers.start(name, "4711", marker);
  pid_t second = sleepers.start(name, "4712s");
  pid_t other = sleepers.start(name + "x", "4713");
  ::close(marker);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(other, 0);

  struct Case {
    std::string name;
    int n;
    int found;
  } cases[] = {
      {name, 4711, first},
      {name, 4712, second},  // the number is read up to the first non-digit
      {name, 4713, -1},
      {name + "x", 4713, other},
      {name.substr(0, name.size() - 1), -1, -1},  // a prefix is not the name
  };
  for (const Case& c : cases) {
    LogCapture capture;
    EXPECT_EQ(findDaemon(c.name.c_str(), c.n), c.found) << c.name << " " << c.n;
    EXPECT_EQ(capture.errors(), 0);
  }
  EXPECT_EQ(findDaemon(nullptr), -1);
  int any = findDaemon(name.c_str());
  EXPECT_TRUE(any == first || any == second) << any;

  {
    // The calling process: "self" and "thread-self" carry its command line
    // too; they are reported and skipped.  (Another copy of this test may be
    // running: the result is a process of that command line, usually this one.)
    LogCapture capture;
    std::string own = firstWordOf("self");
    int found = findDaemon(own.c_str());
    EXPECT_GT(found, 0);
    EXPECT_EQ(firstWordOf(std::to_string(found)), own);
    EXPECT_GE(capture.errors(), 1);
  }

  {
    LogCapture capture;
    ASSERT_TRUE(printListOfOpen((name + "x").c_str()));
    std::string directory = "/proc/" + std::to_string(other) + "/fd/";
    EXPECT_EQ(capture.count("List all open fd's for process " + name + "x, pid " + std::to_string(other) +
                            ", dif " + directory + "."),
              1);
    EXPECT_EQ(capture.count("fd 0 -> "), 1);
    EXPECT_EQ(capture.errors(), 0);
  }
  {
    LogCapture capture;
    ASSERT_TRUE(printListOfOpen(name.c_str()));  // only the first one holds fd 9
    // Either of the two may be found; the one with the marker shows it.
    if (capture.count("pid " + std::to_string(first) + ",") == 1) {
      EXPECT_EQ(capture.count("fd 9 -> /memfd:h3c-marker-" + std::to_string(getpid()) + " (deleted)."), 1);
    }
    EXPECT_FALSE(printListOfOpen((name + "-none").c_str()));
  }
}

// The walk of /proc meets programs that end while it runs.  Each row
// catches the walk at the open or the read of one sleeper's command line
// (a seccomp filter hands those calls to a thread of the walking process
// first), does something to the sleeper, then lets the call go on.  A
// program that went is no error; a read that fails for another reason is
// still reported.
enum class AtCall { Open, Read };
enum class Deed { Reap, KillOnly, FailWithEIO };

// Answers the seccomp notices of the filter below: the call named by at on
// path gets the deed done first, every other call goes on untouched.
struct WalkCatcher {
  int listener = -1;
  std::string path;
  AtCall at = AtCall::Read;
  Deed deed = Deed::Reap;
  pid_t sleeper = -1;
  std::atomic<int> caught{0};

  bool isTarget(const seccomp_notif& n) const {
    if (at == AtCall::Open && n.data.nr == SYS_openat)
      // The walker is a thread of this process: its path is in this memory.
      return std::strncmp(reinterpret_cast<const char*>(n.data.args[1]), path.c_str(), path.size() + 1) == 0;
    if (at == AtCall::Read && n.data.nr == SYS_read) {
      char link[128] = "";
      const std::string fd = "/proc/self/fd/" + std::to_string(n.data.args[0]);
      const ssize_t length = readlink(fd.c_str(), link, sizeof link - 1);
      return length > 0 && path == std::string(link, static_cast<size_t>(length));
    }
    return false;
  }

  void serve() {
    vktest::answerCalls(listener, [this](const seccomp_notif& notice, seccomp_notif_resp& answer) {
      if (!isTarget(notice)) return;
      ++caught;
      if (deed == Deed::FailWithEIO) {
        answer.flags = 0;
        answer.error = -EIO;
      } else {
        kill(sleeper, SIGKILL);
        siginfo_t end{};
        // Reaped, or left a zombie (its entry stays, its memory is gone).
        waitid(P_PID, static_cast<id_t>(sleeper), &end, WEXITED | (deed == Deed::KillOnly ? WNOWAIT : 0));
      }
    });
  }
};

// Hands this thread's openat and read calls to a listener; its descriptor,
// or -1.  Other threads of the process are not filtered.
int filterOpenAndRead() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return vktest::notifyOnCalls({SYS_openat, SYS_read});
}

TEST(FindDaemon, AProgramThatEndsDuringTheWalkIsNoError) {
  const struct {
    const char* what;
    AtCall at;
    Deed deed;
    int errors;
  } cases[] = {
      {"gone before the open", AtCall::Open, Deed::Reap, 0},
      {"reaped between the open and the read", AtCall::Read, Deed::Reap, 0},
      {"ended, not reaped: a zombie's empty command line", AtCall::Read, Deed::KillOnly, 0},
      {"a read that fails for another reason", AtCall::Read, Deed::FailWithEIO, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      const std::string name = "/tmp/h3c-ending-" + std::to_string(getpid());
      Sleepers sleepers;
      // Kept to the end of this sandboxed child, with the thread that
      // answers: the filter stays on this thread until it ends.
      WalkCatcher& catcher = *new WalkCatcher;
      catcher.sleeper = sleepers.start(name, "4711");
      ASSERT_GT(catcher.sleeper, 0);
      catcher.path = "/proc/" + std::to_string(catcher.sleeper) + "/cmdline";
      catcher.at = c.at;
      catcher.deed = c.deed;
      // The thread starts before the filter, which then holds for this
      // thread alone.
      int listener[2];
      ASSERT_EQ(pipe2(listener, O_CLOEXEC), 0);
      std::thread([&catcher, from = listener[0]] {
        if (read(from, &catcher.listener, sizeof catcher.listener) != sizeof catcher.listener) return;
        catcher.serve();
      }).detach();
      const int fd = filterOpenAndRead();
      ASSERT_GE(fd, 0) << strerror(errno);
      ASSERT_EQ(write(listener[1], &fd, sizeof fd), static_cast<ssize_t>(sizeof fd));

      LogCapture capture;
      EXPECT_EQ(findDaemon(name.c_str(), 4711), -1);
      EXPECT_EQ(catcher.caught.load(), 1) << "the walk met the sleeper";
      EXPECT_EQ(capture.errors(), c.errors);
      if (c.deed == Deed::FailWithEIO) {
        EXPECT_EQ(capture.count("INTERNAL ERROR (5)"), 1) << "the error's number";
      }
    });
  }
}

// ---- signal behaviour -----------------------------------------------------------------

struct ChildEnd {
  bool finished = false;  // ended before the deadline
  bool exited = false;
  int status = -1;        // exit status, or the signal when !exited
  std::string stderrText;
};

// Runs body in a forked child with its standard error on a pipe, then
// _exit(100) if body returns.  The child is killed after a guard of 30 s
// (a handler that loops would otherwise never end).  With initNamespace the
// body runs as process 1 of a new PID namespace.
ChildEnd runChild(const std::function<void()>& body, bool initNamespace = false) {
  ChildEnd end;
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return end;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    if (initNamespace) {
      if (unshare(CLONE_NEWPID) != 0) _exit(201);
      pid_t init = fork();
      if (init < 0) _exit(202);
      if (init == 0) {
        body();
        _exit(100);
      }
      int status;
      while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 150 + WTERMSIG(status));
    }
    body();
    _exit(100);
  }
  ::close(err[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vktest::guardMs(30000));
  char block[4096];
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p = {err[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) == 0) break;
    ssize_t n = read(err[0], block, sizeof block);
    if (n <= 0) break;
    if (end.stderrText.size() < 65536) end.stderrText.append(block, n);
  }
  ::close(err[0]);
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) usleep(10000);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return end;
  }
  end.finished = true;
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

// Faults raised by the processor itself (not by the compiler's idea of them).
void divideByZero() {
  int value = 1, zero = 0;
  asm volatile("cltd\n\tidivl %[divisor]" : "+a"(value) : [divisor] "r"(zero) : "edx", "cc");
}
void storeToAddress16() { asm volatile("movl $1, (%0)" : : "r"(16L) : "memory"); }
void breakpoint() { asm volatile("int3"); }

char processState(pid_t pid) {
  std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

void waitForState(pid_t pid, char state) {
  vktest::waitUntil([&] { return processState(pid) == state; }, 30000);
}

// True when a SIGCHLD waits for the process (or its main thread).
bool sigchldPending(pid_t pid) {
  const std::string status = readTextFile("/proc/" + std::to_string(pid) + "/status");
  for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    const size_t at = status.find(field);
    if (at == std::string::npos) continue;
    if (std::stoull(status.substr(at + std::strlen(field)), nullptr, 16) >> (SIGCHLD - 1) & 1) return true;
  }
  return false;
}

// A child ends (SIGCHLD) while the caller blocks in read(); a second child
// writes only after that.  The read must give the byte, not EINTR.
void readThroughSIGCHLD() {
  int data[2];
  if (pipe(data) != 0) _exit(3);
  pid_t reader = getpid();
  pid_t ending = fork();
  if (ending == 0) {
    waitForState(reader, 'S');
    _exit(0);
  }
  pid_t writer = fork();
  if (writer == 0) {
    // The reader has taken the signal and is back in its read.
    waitForState(ending, 'Z');
    vktest::waitUntil([&] { return !sigchldPending(reader) && processState(reader) == 'S'; }, 30000);
    if (write(data[1], "x", 1) != 1) _exit(1);
    _exit(0);
  }
  ::close(data[1]);
  char c;
  ssize_t n = read(data[0], &c, 1);
  if (n != 1) _exit(errno == EINTR ? 4 : 5);
  waitpid(ending, nullptr, 0);
  waitpid(writer, nullptr, 0);
}

TEST(SignalHandlers, FaultsEndTheProcessOtherSignalsAreLogged) {
  const std::string initError = "signalHandler: -- ERROR -- ";
  struct Case {
    const char* what;
    std::function<void()> action;
    int status;                // exit status; 100: the process went on
    std::string stderrText;    // exact, or a part when partial
    bool partial = false;
    bool init = false;
    std::string alsoHas = "";  // a further part of the text
  } cases[] = {
      {"SIGFPE, division by zero", divideByZero, 1, "Caught signal SIGFPE.\n"},
      {"SIGSEGV", storeToAddress16, 1, "Caught signal SIGSEGV.\n"},
      {"SIGABRT", [] { abort(); }, 1, "Caught signal SIGABRT.\n"},
      {"SIGTRAP, breakpoint", breakpoint, 1, "Caught signal SIGTRAP.\n"},
      {"SIGTRAP, sent", [] { kill(getpid(), SIGTRAP); }, 100, "Caught signal SIGTRAP.\n"},
      {"SIGTERM", [] { raise(SIGTERM); }, 0, "Caught signal SIGTERM.\n"},
      {"SIGHUP", [] { raise(SIGHUP); }, 100, "Caught signal SIGHUP.\n"},
      {"SIGUSR1 and SIGWINCH", [] { raise(SIGUSR1); raise(SIGWINCH); }, 100,
       "Caught signal SIGUSR1.\nCaught signal SIGWINCH.\n"},
      {"unnamed number", [] { signalHandler(40); }, 100, "Caught signal 40 ??.\n"},
      {"SIGPIPE is ignored",
       [] {
         int p[2];
         if (pipe(p) != 0) _exit(3);
         ::close(p[0]);
         if (write(p[1], "x", 1) != -1 || errno != EPIPE) _exit(4);
       },
       100, ""},
      {"SIGCHLD during a blocking read", readThroughSIGCHLD, 100, "Caught signal SIGCHLD.\n", true},
      {"init, SIGTERM", [] { raise(SIGTERM); }, 100, "Caught signal SIGTERM.\n", true, true,
       initError + "Someone going to kill init?\n"},
      {"init, SIGSEGV", storeToAddress16, 1, "Caught signal SIGSEGV.\n", true, true, initError + "Init is dead.\n"},
  };
  for (const Case& c : cases) {
    ChildEnd end = runChild(
        [&] {
          if (!installSignalHandlers()) _exit(2);
          c.action();
        },
        c.init);
    ASSERT_TRUE(end.finished) << c.what << ": still running at the deadline; " << end.stderrText.substr(0, 200);
    EXPECT_TRUE(end.exited) << c.what << ": signal " << end.status;
    EXPECT_EQ(end.status, c.status) << c.what << "; " << end.stderrText;
    if (c.partial) {
      EXPECT_NE(end.stderrText.find(c.stderrText), std::string::npos) << c.what << "; " << end.stderrText;
    } else {
      EXPECT_EQ(end.stderrText, c.stderrText) << c.what;
    }
    EXPECT_NE(end.stderrText.find(c.alsoHas), std::string::npos) << c.what << "; " << end.stderrText;
  }
}

}  // namespace
