// The one set of signal handlers of the terminal programs.
//
// The handler runs in signal context: it uses only async-signal-safe calls.
// Its lines go straight to standard error with write(2), never through the
// logging hooks, which may lead to a socket (a failed send there must not
// raise a signal that the handler then tries to log again).
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "error.h"
#include "process.h"

namespace {

const char* const s_signalNames[32] = {
    nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",
    "SIGBUS",    "SIGFPE",  "SIGKILL",   "SIGUSR1", "SIGSEGV",   "SIGUSR2", "SIGPIPE",
    "SIGALRM",   "SIGTERM", "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",
    "SIGTTIN",   "SIGTTOU", "SIGURG",    "SIGXCPU", "SIGXFSZ",   "SIGVTALRM", "SIGPROF",
    "SIGWINCH",  "SIGIO",   "SIGPWR",    "SIGSYS"};

// A line built without the C library's formatting (not async-signal-safe).
class SignalLine {
 public:
  SignalLine& text(const char* s) {
    while (s && *s && n < kRoom) buffer[n++] = *s++;
    return *this;
  }
  // Right-aligned in width, as "%<width>s" lays it out.
  SignalLine& right(const char* s, int width) {
    int length = 0;
    while (s[length]) ++length;
    for (; length < width; ++length) text(" ");
    return text(s);
  }
  SignalLine& number(int value, int width = 0) {
    char digits[12];
    int k = sizeof digits;
    digits[--k] = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
      digits[--k] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[--k] = '-';
    return right(digits + k, width);
  }
  // Writes the line and a line feed to standard error.
  void write() {
    buffer[n++] = '\n';
    const char* p = buffer;
    int left = n;
    while (left > 0) {
      ssize_t k = ::write(2, p, left);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      p += k;
      left -= static_cast<int>(k);
    }
    n = 0;
  }

 private:
  static constexpr int kRoom = 255;
  char buffer[kRoom + 1];
  int n = 0;
};

// An "ERROR" line in the layout of dmessage.
void errorLine(int line, const char* message) {
  SignalLine out;
  out.right(VK_SOURCE, 20).text(" (").number(line, 5).text("), ");
  out.right("signalHandler", 20).text(": -- ERROR -- ").text(message).write();
}

// Ends the process at once: exit() is not safe here (it may wait for a lock
// held by the interrupted code).  A requested end is a success; a fault is a
// fatal error, which whoever started the program must be able to see.
[[noreturn]] void endProcess(int status) { _exit(status); }

// raisedByFault: the kernel raised the signal for the instruction that runs,
// as opposed to kill() or raise() by a process.
void handleSignal(int signal, bool raisedByFault) {
  int savedErrno = errno;
  SignalLine line;
  line.text("Caught signal ");
  if (signal > 0 && signal < 32)
    line.text(s_signalNames[signal]);
  else
    line.number(signal).text(" ??");
  line.text(".").write();

  bool isInit = getpid() == 1;
  switch (signal) {
    case SIGTERM:
      if (!isInit) endProcess(0);
      errorLine(__LINE__, "Someone going to kill init?");
      break;
    case SIGTRAP:
    case SIGSYS:
      if (!raisedByFault) break;
      [[fallthrough]];
    case SIGILL:
    case SIGBUS:
    case SIGSEGV:
    case SIGFPE:
    case SIGABRT:
      // Returning would run the faulting instruction again, for ever.
      if (isInit) errorLine(__LINE__, "Init is dead.");
      endProcess(1);
    default:
      break;
  }
  errno = savedErrno;
}

void signalEntry(int signal, siginfo_t* info, void*) {
  handleSignal(signal, info && info->si_code > 0);
}

}  // namespace

void signalHandler(int signal) { handleSignal(signal, false); }

bool installSignalHandlers() {
  bool all = true;
  for (int signal = 1; signal < 32; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (signal == SIGPIPE) {
      // A peer that went away shows as EPIPE on the write.
      action.sa_handler = SIG_IGN;
    } else {
      action.sa_sigaction = signalEntry;
      action.sa_flags = SA_SIGINFO | SA_RESTART;
    }
    if (sigaction(signal, &action, nullptr) != 0) {
      INTERNAL_ERROR_N(errno);
      all = false;
    }
  }
  return all;
}
