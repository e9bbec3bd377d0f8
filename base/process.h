// Running other programs, the process-factory client, looking running
// programs up by their command line, and the signal handlers of the terminal
// programs.  Linux only.
//
// Command lines are split at spaces into at most 19 words (splitCmdLine) and
// the first word is the path of the program: no shell, no search along PATH.
#pragma once

// Longest command line the runner takes (and its terminating 0).
constexpr int SYSTM_CMD_SIZE = 1024;

// Capture file of systmVsLog.  The name is fixed: two such commands must not
// run at the same time.
#define SYSTM_CAPTURE_FILE "/tmp/log.log.log"

// ---- the command runner -----------------------------------------------------

// Runs command and waits for it.  The child's standard input is /dev/null
// and its standard output and standard error both go to logPath (one
// descriptor: the two streams never overwrite each other; created with mode
// 0644, truncated, never through a symbolic link) or to /dev/null when
// logPath is null.  Interactive children inherit all three descriptors.
// SIGINT and SIGQUIT are ignored and SIGCHLD is at its default while the
// child runs.  Returns the child's exit status (0-255; 127 when the program
// could not be executed, logged as "execve failed"), or -1 when the child was
// ended by a signal, the command line was refused (empty, starting with a
// space, longer than 1023 characters or more than 19 words) or the runner
// itself failed.
int systmRun(const char* command, const char* logPath, bool interactive);

// The command with its output discarded.
int systmInt(const char* command);
// The command with its standard output and standard error going to logPath.
int systmIntVsLog(const char* command, const char* logPath);

// Logs "+--- Executing "<command>"", runs the command with its output
// captured in SYSTM_CAPTURE_FILE, logs "+- Errorlevel: <status>, output:", the
// captured output and "+------------------------", and returns the status as
// systmIntVsLog gives it.
int systmVsLog(const char* command);
int systmVsLogAlways(const char* command);
// The same with the command formatted into 10240 bytes.
int systmVsLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- the process-factory client ----------------------------------------------

// Socket of the process-factory service.
#define PFAC_SOCKET "/tmp/pfacctl"

// One request per connection, no answer: u32 length of the command including
// its terminating 0 (0 for no command, little-endian), the command and its 0,
// then one flag byte.  True when the whole request was written.
bool pfacExecuteI(const char* command, int flag);
// Flag 0.
bool pfacExecute(const char* command);
// The command "<command> <n>" (under 128 characters), flag 0.
bool pfacExecute(const char* command, int n);
// The flag's low byte.
bool pfacExecuteForeign(const char* command, int flag);

// ---- running programs ----------------------------------------------------------

// Process id of a running program whose first command-line word is name and,
// unless n is -1, whose second word starts with the decimal number n; -1 when
// there is none.
int findDaemon(const char* name, int n = -1);
// Logs the open descriptors of the program findDaemon(name) finds; false when
// there is none.
bool printListOfOpen(const char* name);

// A daemon's standard descriptors 0, 1 and 2 closed and opened again on
// /dev/null: nothing it writes there reaches a console it was started from,
// and the next descriptors it opens are never taken for them.
void nullStandardDescriptors();

// ---- signals --------------------------------------------------------------------

// Installs signalHandler (SA_RESTART) for the signals 1 to 8, 10 to 18 and 20
// to 31, except SIGPIPE, which is ignored: a write to a closed pipe or socket
// fails with EPIPE instead.  A failed installation gives a numbered
// internal-error report; the others are still installed.  True when all were
// installed.
bool installSignalHandlers();

// Writes "Caught signal <name>." to standard error with write(2) (the logging
// hooks may lead to a socket and are not safe in a signal handler), then:
// SIGTERM ends the process with status 0, except init (process 1), which
// writes "Someone going to kill init?" and goes on; SIGILL, SIGBUS, SIGSEGV,
// SIGFPE and SIGABRT end the process with status 1 (init first writes "Init is
// dead.") because returning from a fault would repeat it; every other signal
// returns.  Installed through installSignalHandlers, SIGTRAP and SIGSYS raised
// by the kernel (a breakpoint, a refused system call) end the process too.
void signalHandler(int signal);
