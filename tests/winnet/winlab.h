// Programs of the Windows build, run under Wine inside a host namespace of a
// NetLab, so that what they send and receive crosses a real network to
// Linux peers in other namespaces.
//
// Wine's server creates the sockets of its programs: it must run in the
// namespace, so each host gets a Wine prefix of its own (a copy of the
// Windows tree's prefix made of hard links, the registry files copied), and
// its wine server is started before the first program run there and kept
// until the host ends.  Linux only; needs root.
//
// The tests find the Windows tree in VK_WINDOWS_TREE (the build folder of
// the Windows tree, whose prefix "wineprefix" has been made by its tests);
// without it they are skipped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "netlab.h"
#include "test_time.h"

// The Windows tree, or empty when the tests are not given one.
std::string windowsTree();

#define REQUIRE_WINDOWS_TREE() \
  if (windowsTree().empty()) VK_SKIP_MISSING("VK_WINDOWS_TREE names no Windows build tree")

class wineHost {
 public:
  // A prefix of its own for programs run in the lab's host namespace.
  wineHost(NetLab& lab, const std::string& host);
  // Stops the host's wine server and removes the prefix.
  ~wineHost();
  wineHost(const wineHost&) = delete;
  wineHost& operator=(const wineHost&) = delete;

  // The X display the host's programs see (":96"); empty, the default, runs
  // them without one.  A program with windows needs it from its first run
  // on: Wine's desktop process starts with the first program.
  std::string display;

  struct result {
    int status = -1;  // exit code; -1 when it did not end in time (killed)
    std::string output;
  };
  // Runs a program of the Windows tree (its path in the tree, or "wine:"
  // and the name of one of Wine's own programs; then its arguments) to its
  // end, at most ms (a guard, scaled); its standard output and error.  It
  // runs once: only a start that Wine ended before the program ran is made
  // again (see run).
  result run(const std::vector<std::string>& args, int ms = 20000);

  // A program left running (until stop or the end of the host).
  struct running {
    pid_t pid = -1;
    std::string log;
  };
  running start(const std::vector<std::string>& args);
  // Waits until the program's output holds text; false after ms (a guard,
  // scaled).
  bool waitFor(const running& program, const std::string& text, int ms);
  static std::string output(const running& program);
  // Ends it (killed when it did not end by itself within graceMs, a guard,
  // scaled); its exit code, -1 when killed.
  int stop(running& program, int graceMs = 0);

  // The host's own prefix (a copy of the Windows tree's, made at the start).
  const std::string& prefix() const { return m_prefix; }

  bool ok = false;

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::string& log);
  // One start of run, to its end; says when a program of the tree printed
  // nothing.
  result runOnce(const std::vector<std::string>& args, int ms);
  // The next program's own log file.
  std::string nextLog();
  // The host's wine server, started once and kept (false when it could not).
  bool serverUp();

  NetLab& m_lab;
  std::string m_host, m_prefix;
  std::vector<pid_t> m_running;
  int m_runs = 0;
  bool m_server = false;
};
