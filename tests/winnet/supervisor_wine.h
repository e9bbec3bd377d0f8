// Programs of the Windows build run in the server namespace of a supervisor
// lab, against the real supervisor.
//
// The lab chroots the test process into the terminal's root, where neither
// Wine nor the Windows tree can be seen.  So a helper process that keeps
// this machine's root does the Windows side: it is forked from the test
// once the lab stands, gets this machine's root back through a directory
// descriptor opened before the lab was built, and runs the programs with a
// wineHost in the lab's server namespace on the test's requests (a socket
// pair).  It ends, with its Wine prefix and server, with the object or when
// the test process goes away.  Linux only; needs root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "winlab.h"

struct supervisorLab;

class serverWine {
 public:
  // Call before the lab is built: holds this machine's root.
  serverWine();
  // Ends the helper, its programs and its Wine server.
  ~serverWine();
  serverWine(const serverWine&) = delete;
  serverWine& operator=(const serverWine&) = delete;

  // The X display of the programs (wineHost::display); set before attach.
  std::string display;

  // Starts the helper once the lab stands; false when it could not (the
  // reason in why).
  bool attach(supervisorLab& lab);

  // A program of the Windows tree (its path in the tree, then its
  // arguments) run to its end in the server namespace, at most ms.
  wineHost::result run(const std::vector<std::string>& args, int ms = 20000);
  // A program left running; its number for the calls below, -1 on failure.
  int start(const std::vector<std::string>& args);
  // Waits until the program's output holds text; false after ms.  *tookMs:
  // how long the wait took.
  bool waitFor(int program, const std::string& text, int ms, long long* tookMs = nullptr);
  std::string output(int program);
  // Ends it (killed unless it ends by itself within graceMs); its exit code,
  // -1 when killed.
  int stop(int program, int graceMs = 0);
  // A shell command line run on this machine's root (ip -n <host> ...); its
  // exit status.
  int shell(const std::string& line);

  std::string why;

 private:
  std::vector<std::string> ask(const std::vector<std::string>& request);

  int m_root = -1;
  int m_socket = -1;
  pid_t m_helper = -1;
};

// The lines of a program's output that begin with prefix, without it.
std::vector<std::string> linesWith(const std::string& output, const std::string& prefix);
