// Runs a piece of a test in a forked child inside namespaces of its own, so
// that it can mount, bind and create files under /tmp, /etc or /dev without
// touching this machine's own.  Linux only; needs root.
#pragma once

#include <signal.h>

#include <functional>
#include <string>

// A child a test starts ends with it, also when the test is killed (CTest's
// time-out sends SIGKILL, which no clean-up in the test outlives).  In the
// parent, take the link just before fork (or clone); in the child, call
// endWithParent(link) first thing.  The child then gets SIGKILL when its
// parent goes, and dies at once when the parent went before it could ask
// for that.  The parent closes the link after the fork.
struct ParentLink {
  int pid = -1;    // the forking process
  int pidfd = -1;  // a descriptor that turns readable when it ends (-1: none)
  void close();
};
ParentLink linkToParent();
void endWithParent(ParentLink& link);
// fork() with the link taken and handed on: 0 in the child (which ends with
// its parent), the child's pid or -1 in the parent.
int forkEndingWithParent();

// Whether the child pid has ended, looked at without reaping it (whoever
// waits for it still collects its status); how, into *end when given.
bool childEnded(int pid, siginfo_t* end = nullptr);
// How an ended child ended, for a failure's message ("it ended with status 2").
std::string endText(const siginfo_t& end);

struct SandboxOptions {
  bool privateTmp = true;    // a fresh tmpfs on /tmp
  bool privateNet = false;   // a new network namespace (only loopback, down)
  std::string tmpSize = "16m";
};

// Runs body in a child process in a private mount namespace (mount events do
// not propagate back).  Returns 0 when the body ended without a GoogleTest
// failure, 1 when it failed, 128+N when it died of signal N, 2 when the
// namespaces could not be set up.
int runSandboxed(const std::function<void()>& body, const SandboxOptions& options = {});

// Options for a body that also needs a network namespace of its own.
inline SandboxOptions ownNetwork() {
  SandboxOptions o;
  o.privateNet = true;
  return o;
}

#define EXPECT_SANDBOXED(...)                                   \
  do {                                                          \
    const int sandboxStatus_ = runSandboxed(__VA_ARGS__);       \
    EXPECT_EQ(sandboxStatus_, 0) << "the sandboxed part failed"; \
  } while (0)

// Writes a whole file; true on success.
bool writeTextFile(const std::string& path, const std::string& content);
// Reads a whole file ("" when it cannot be read).
std::string readTextFile(const std::string& path);
// Runs a shell command line (/bin/sh -c), returns its exit status (-1 when
// it could not run or was killed by a signal; 127 when the shell could not
// be started).  What the command starts ends with the calling process, as
// above: also a program the command leaves running, which goes on after
// shell() returned until it ends or the caller does.
int shell(const std::string& command);
