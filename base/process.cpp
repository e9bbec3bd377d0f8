// The command runner, command logging, and looking running programs up.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "base/files.h"
#include "misc2.h"
#include "stroka.h"

extern char** environ;

namespace {

// Keeps a descriptor for the child above the standard three, so that moving
// it onto 0, 1 or 2 in the child never overwrites or closes another one.
int aboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return high;
}

// Opens the child's output file: write-only, truncated, created with mode
// 0644, never through a symbolic link planted in its place.  -1 on failure.
int openOutput(const char* path) {
  for (;;) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EINTR) return aboveStandard(fd);
  }
}

int openNull(int flags) {
  for (;;) {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return aboveStandard(fd);
  }
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Puts fd on target in the child; the copy is inherited by the program, the
// original (close-on-exec) is not.
bool moveTo(int fd, int target) {
  while (dup2(fd, target) < 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

int systmRun(const char* command, const char* logPath, bool interactive) {
  if (!command) {
    INTERNAL_ERROR();
    return -1;
  }
  // 1. Split a copy of the command.  A longer line is refused rather than
  // cut, so that a different command is never run.
  char line[SYSTM_CMD_SIZE];
  if (std::strlen(command) >= sizeof line) {
    INTERNAL_ERROR();
    return -1;
  }
  std::strcpy(line, command);
  char* words[SPLIT_CMD_WORDS];
  if (!splitCmdLine(line, words)) {
    INTERNAL_ERROR();
    return -1;
  }

  // The child's descriptors are opened here, so that a log that cannot be
  // created is the runner's failure and no program runs without its log.
  // One descriptor serves standard output and standard error: two opens
  // would have two offsets and the streams would overwrite each other.
  int input = -1, output = -1;
  if (!interactive) {
    input = openNull(O_RDONLY);
    output = logPath ? openOutput(logPath) : openNull(O_WRONLY);
    if (input < 0 || output < 0) {
      INTERNAL_ERROR_N(errno);
      closeQuietly(input);
      closeQuietly(output);
      return -1;
    }
  }

  // 2. The caller ignores the terminal's interrupt keys while the child runs.
  struct sigaction ignore = {}, deflt = {};
  sigemptyset(&ignore.sa_mask);
  sigemptyset(&deflt.sa_mask);
  ignore.sa_handler = SIG_IGN;
  deflt.sa_handler = SIG_DFL;
  struct sigaction savedQuit, savedInt, savedChld;
  sigaction(SIGQUIT, &ignore, &savedQuit);
  sigaction(SIGINT, &ignore, &savedInt);
  sigaction(SIGCHLD, &deflt, &savedChld);
  auto restore = [&] {
    sigaction(SIGQUIT, &savedQuit, nullptr);
    sigaction(SIGINT, &savedInt, nullptr);
    sigaction(SIGCHLD, &savedChld, nullptr);
  };

  // 3.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    restore();
    closeQuietly(input);
    closeQuietly(output);
    amessage("Fork failed.");
    return -1;
  }

  // 4. The child.
  if (pid == 0) {
    if (!interactive) {
      if (!moveTo(input, 0) || !moveTo(output, 1) || !moveTo(output, 2)) _exit(127);
    }
    sigaction(SIGQUIT, &deflt, nullptr);
    sigaction(SIGINT, &deflt, nullptr);
    sigaction(SIGCHLD, &deflt, nullptr);
    // An ignored disposition survives execve(): the program gets the
    // ordinary SIGPIPE that the terminal programs themselves ignore.
    sigaction(SIGPIPE, &deflt, nullptr);
    execve(words[0], words, environ);
    amessage("execve failed");
    _exit(127);
  }

  // 5. The parent.
  closeQuietly(input);
  closeQuietly(output);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  int result;
  if (waited < 0) {
    amessage("waitpid return -1");
    result = -1;
  } else if (!WIFEXITED(status)) {
    amessage("WIFEXITED return 0");
    result = -1;
  } else {
    result = WEXITSTATUS(status);
  }

  // 6.
  restore();
  return result;
}

int systmInt(const char* command) { return systmRun(command, nullptr, false); }

int systmIntVsLog(const char* command, const char* logPath) { return systmRun(command, logPath, false); }

int systmVsLog(const char* command) {
  amessage("+--- Executing \"%s\"", command ? command : "");
  ::unlink(SYSTM_CAPTURE_FILE);
  int status = systmIntVsLog(command, SYSTM_CAPTURE_FILE);
  amessage("+- Errorlevel: %d, output:", status);
  logFile(SYSTM_CAPTURE_FILE);
  ::unlink(SYSTM_CAPTURE_FILE);
  amessage("+------------------------");
  return status;
}

int systmVsLogAlways(const char* command) { return systmVsLog(command); }

int systmVsLogF(const char* format, ...) {
  char command[10240];
  command[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(command, sizeof command, format, args);
    va_end(args);
  }
  command[sizeof command - 1] = 0;
  return systmVsLog(command);
}

// ---- running programs ------------------------------------------------------------

int findDaemon(const char* name, int n) {
  if (!name) return -1;
  int nameLength = static_cast<int>(std::strlen(name));
  directoriesEnum entries("/proc");
  while (entries.seek()) {
    const char* entry = entries.name();
    char path[64];
    if (std::snprintf(path, sizeof path, "/proc/%s/cmdline", entry) >= static_cast<int>(sizeof path)) continue;
    if (!fileExist(path)) continue;
    // A program that ended since the walk saw it is no error: its entry
    // went before the open (ENOENT), or it was reaped between the open and
    // a read (ESRCH).  A zombie's command line reads empty.
    astr commandLine;
    int readError = 0;
    if (!commandLine.read(path, &readError)) {
      if (errno != ENOENT && errno != ESRCH) INTERNAL_ERROR();
      continue;
    }
    if (readError) {
      if (readError != ESRCH) INTERNAL_ERROR_N(readError);
      continue;
    }
    const char* words = commandLine.c_str();
    if (std::strcmp(words, name) != 0) continue;
    if (n != -1) {
      if (commandLine.size() < nameLength + 3) {
        INTERNAL_ERROR();
        continue;
      }
      const char* number = words + nameLength + 1;
      char* end;
      errno = 0;
      long value = std::strtol(number, &end, 10);
      if (end == number || errno || value != n) continue;
    }
    long pid = std::strtol(entry, nullptr, 10);
    if (pid < 1) {
      INTERNAL_ERROR();
      continue;
    }
    return static_cast<int>(pid);
  }
  return -1;
}

bool printListOfOpen(const char* name) {
  int pid = findDaemon(name);
  if (pid == -1) return false;
  char directory[64];
  std::snprintf(directory, sizeof directory, "/proc/%d/fd/", pid);
  amessage("List all open fd's for process %s, pid %d, dif %s.", name, pid, directory);
  dirEnum entries(directory);
  while (entries.seek()) {
    const char* entry = entries.name();
    if (!std::strcmp(entry, ".") || !std::strcmp(entry, "..")) continue;
    char link[128];
    std::snprintf(link, sizeof link, "%s%s", directory, entry);
    char target[128];
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) {
      INTERNAL_ERROR();
      continue;
    }
    target[length] = 0;
    amessage("fd %s -> %s.", entry, target);
  }
  return true;
}

void nullStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) close(fd);
  open("/dev/null", O_RDONLY);
  open("/dev/null", O_WRONLY);
  open("/dev/null", O_WRONLY);
}
