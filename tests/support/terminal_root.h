// A terminal's file system for tests of the terminal programs: a tmpfs root
// with the folders the programs use, this machine's /usr under an overlay
// that holds stand-ins for the programs outside the system, fixtures over
// /proc, a fresh sysfs, a /dev with the test's console, and a catctl recorder
// where the supervisor would listen.  Built inside a sandbox (a private mount
// namespace with its own /tmp); nothing of this machine's files changes.
// Linux only; needs root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct TerminalRootOptions {
  // Fixtures bound over /proc/cmdline and /proc/version.
  std::string cmdline = "quiet";
  std::string version = "Linux version 3.2.6 (root@velkor) (gcc version 4.3.2 (Debian 4.3.2-1.1)) #1 SMP";
  // A terminal device bound over /dev/console (empty: none); /tmp/defconsole
  // then holds its settings as the system start-up leaves them: cooked
  // (console_settings.h), whatever the device is set to now.
  std::string console;
  // Host paths bound read-only at the same place (build trees).
  std::vector<std::string> binds;
  // Files to create (path in the root, content), before the root is entered.
  std::vector<std::pair<std::string, std::string>> files;
};

// Where the root is built and what the stand-ins record.
#define TERMINAL_ROOT "/tmp/root"
// The stand-ins of the session programs /sbin/gm and /sbin/prnsrvui write
// "argv=<their argv>\npid=<their pid>\n" here, and copy /tmp/global beside it
// as /tmp/handover.global.
#define HANDOVER_RECORD "/tmp/handover"
// The stand-in /sbin/modprobe appends its arguments here as one line and
// fails for the modules listed, one a line, in /tmp/modprobe.fail.
#define MODPROBE_LOG "/tmp/modprobe.log"

// Builds the root and chroots into it (the calling process; call it in the
// network namespace the terminal is to see, as sysfs shows that one).  False
// with the reason in *why when a step failed.
bool enterTerminalRoot(const TerminalRootOptions& options, std::string* why);

// ---- the command daemon ------------------------------------------------------------

// Starts a stand-in of the command daemon in a child process: it listens on
// /tmp/pfacctl and appends each command it is handed (u32 length, the text
// and its 0, one flag byte) as a line to /tmp/pfac.log.  Returns its pid, -1
// on failure; the socket is listening on return.
pid_t startPfacRecorder();

// A client of the catctl socket of the current root, once something listens
// there (waits up to the guard timeoutMs, scaled by VK_TEST_TIME_SCALE); -1
// when nothing did.  No hello is sent.
int connectCatctl(int timeoutMs = 20000);

// ---- catctl ---------------------------------------------------------------------------

// One frame a client sent to the recorder.
struct catctlFrame {
  std::string client;  // the hello's name
  int type = 0;
  std::string body;
  long globalSize = -1;  // type 7: the size of /tmp/global when it came (-1: none)
};

// Starts the recorder in a child process: it listens on /tmp/catctl (mode
// 0600), takes any number of clients, answers file frames with one byte, and
// appends every frame to /tmp/catctl.frames.  On a type-7 frame it notes the
// size of /tmp/global.  Returns the recorder's pid (killed by the caller, or
// with the sandbox), -1 on failure; the socket is listening on return.
pid_t startCatctlRecorder();
// The frames recorded so far, in order (path: the recorder's file as this
// process sees it).
std::vector<catctlFrame> recordedCatctlFrames(const std::string& path = "/tmp/catctl.frames");
// The log lines (type 1 bodies without their 0) of the recorded frames.
std::vector<std::string> recordedLogLines(const std::string& path = "/tmp/catctl.frames");

// ---- the supervisor -------------------------------------------------------------------

// Starts the supervisor (tolvanePath, a path inside the root) as process 1 of
// a new PID namespace, in a mount namespace of its own.  Call it inside the
// root.  The caller waits for the returned pid: the kernel's reboot(2) in that
// namespace ends it killed by SIGINT (power off) or SIGHUP (restart).  When
// /proc is the kernel's, the namespace gets a proc of its own (so that the
// supervisor sees and signals its own processes) with the fixtures bound over
// /proc (cmdline, version, kmsg) kept; when a test put a tmpfs over /proc,
// /proc/self in it shows the supervisor's entry of a proc of the namespace.
// -1 on failure.
pid_t startSupervisor(const std::string& tolvanePath);
// The same namespaces for a process 1 of the caller's own: init runs in the
// child (its return value the child's exit status), which dies with its
// parent.  The supervisor, when init starts it, sees and signals the
// namespace's processes as above.  -1 on failure.
pid_t startTerminalInit(const std::function<int()>& init);
// Runs argv (argv[0] the path, at most 7 words) in a child process that joins
// the PID namespace of supervisor; its pid as this process sees it, -1 on
// failure.  The child is ended with that namespace.
pid_t startInSupervisorNamespace(pid_t supervisor, const std::vector<std::string>& argv);
