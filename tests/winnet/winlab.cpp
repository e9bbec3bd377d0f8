#include "winlab.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "netio.h"
#include "sandbox.h"

std::string windowsTree() {
  const char* tree = std::getenv("VK_WINDOWS_TREE");
  return tree && *tree ? tree : "";
}

namespace {

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// "wine:" names one of Wine's own programs (reg, sc, cmd), not one of the tree.
bool wineOwn(const std::string& program) { return program.rfind("wine:", 0) == 0; }

// A program of the tree that printed nothing: each prints something.
bool silentOfTree(const std::vector<std::string>& args, const std::string& output) {
  return output.empty() && !wineOwn(args.at(0));
}

// Wine's loader could not open the program's image and handed it to Wine's
// start.exe, which could not start it either and said so.
bool handedToStart(const std::string& output) { return output.find("ShellExecuteEx failed") != std::string::npos; }

// Waits for the child at most ms: its exit code, -1 when it was still running.
int waitChild(pid_t pid, int ms) {
  const long long end = nowMs() + ms;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (nowMs() >= end) return -1;
    usleep(10000);
  }
}

}  // namespace

wineHost::wineHost(NetLab& lab, const std::string& host) : m_lab(lab), m_host(host) {
  const std::string tree = windowsTree();
  if (tree.empty()) return;
  const char* given = std::getenv("VK_WINE_PREFIX");
  const std::string source = given && *given ? given : tree + "/wineprefix";
  // Beside the source, as hard links share its program files; the registry
  // files are copied, as the wine server rewrites them.
  m_prefix = source.substr(0, source.find_last_of('/') + 1) + "netprefix-" + host + "-" + std::to_string(getpid());
  const std::string from = shellQuoted(source), to = shellQuoted(m_prefix);
  ok = shell("rm -rf " + to + " && cp -al " + from + " " + to + " && for f in " + from +
             "/*.reg; do cp --remove-destination \"$f\" " + to + "/; done") == 0;
}

wineHost::~wineHost() {
  for (pid_t pid : m_running) {
    kill(pid, SIGKILL);
    waitChild(pid, static_cast<int>(vktest::guardMs(5000)));
  }
  if (!m_prefix.empty()) {
    shell("WINEPREFIX=" + shellQuoted(m_prefix) + " TMPDIR=/tmp wineserver -k >/dev/null 2>&1");
    shell("rm -rf " + shellQuoted(m_prefix));
  }
}

namespace {

// In a child forked to end with the test: the host's namespace, standard
// input from /dev/null, output and errors to log, and the Wine environment
// of the host's prefix with the test's settings handed on.
// Ends the child when any of it fails.
void enterHost(const std::string& host, const std::string& prefix, const std::string& display,
               const std::string& log) {
  if (!joinNetns(host)) _exit(120);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0) _exit(121);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  setenv("TMPDIR", "/tmp", 1);
  setenv("LANG", "ru_RU.UTF-8", 1);
  vktest::handOnToWindows();
  if (display.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace

// Wine's server, started by the first program of a prefix, ends three
// seconds after the last program it served; the next program then waits
// for it to go and starts another one, which runs wineboot over the prefix
// before the program itself (a few seconds each on a busy machine).  The
// host's server is instead started once, in the host's namespace, and kept
// until the host ends: every program of the host starts on a server that is
// up and booted (and keeps the services and drivers its programs started),
// and runs exactly once.  It starts with the first program, so that a
// test's edits of the prefix before then (bootusb_test's drives) still come
// before the server reads the prefix.  Its persistence has an end (ten
// minutes without a program) so that a test killed before its host ended
// leaves no server behind.
bool wineHost::serverUp() {
  if (m_server) return true;
  std::fflush(nullptr);
  const std::string log = "/tmp/wineserver-" + m_host + ".out";
  const pid_t pid = forkEndingWithParent();
  if (pid == 0) {
    enterHost(m_host, m_prefix, "", log);
    execlp("wineserver", "wineserver", "-p600", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return false;
  // It returns once the server listens (its daemon goes on by itself).
  const int status = waitChild(pid, static_cast<int>(vktest::guardMs(30000)));
  if (status < 0) {
    kill(pid, SIGKILL);
    waitChild(pid, static_cast<int>(vktest::guardMs(5000)));
  }
  m_server = status == 0;
  if (!m_server) std::fprintf(stderr, "wineserver -p for %s ended with %d\n", m_host.c_str(), status);
  return m_server;
}

std::string wineHost::nextLog() { return "/tmp/wine-" + m_host + "-" + std::to_string(++m_runs) + ".out"; }

pid_t wineHost::spawn(const std::vector<std::string>& args, const std::string& log) {
  std::fflush(nullptr);
  const pid_t pid = forkEndingWithParent();
  if (pid == 0) {
    enterHost(m_host, m_prefix, display, log);
    const std::string& program = args.at(0);
    std::vector<std::string> argv{"wine", wineOwn(program) ? program.substr(5) : windowsTree() + "/" + program};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp("wine", raw.data());
    _exit(127);
  }
  return pid;
}

wineHost::result wineHost::runOnce(const std::vector<std::string>& args, int ms) {
  result r;
  const std::string log = nextLog();
  const long long begin = nowMs();
  const pid_t pid = spawn(args, log);
  if (pid < 0) return r;
  r.status = waitChild(pid, static_cast<int>(vktest::guardMs(ms)));
  if (r.status < 0) {
    kill(pid, SIGKILL);
    waitChild(pid, static_cast<int>(vktest::guardMs(5000)));
  }
  r.output = output(running{pid, log});
  if (silentOfTree(args, r.output))
    std::fprintf(stderr, "%s printed nothing; exit status %d after %lld ms\n", args.at(0).c_str(), r.status,
                 nowMs() - begin);
  return r;
}

wineHost::result wineHost::run(const std::vector<std::string>& args, int ms) {
  if (!ok || !serverUp()) return {};
  // Under load Wine now and then fails a start before the program runs and
  // ends it with 1 (the last two seen were a host's first program).  A
  // program of the tree then prints nothing (about once in a few hundred
  // starts: 34 ms to the end, nothing sent to its peer), where every one of
  // them prints something and none ends with 1 before its first line.
  // Wine's own sc was once handed to start.exe instead, as Wine's loader
  // does with an image it cannot open, and start.exe said "ShellExecuteEx
  // failed: Internal error." for a program that is there.  Neither came
  // back in 30 runs of these tests beside heavy load with Wine's errors
  // traced, so which step of Wine's start fails is not known.  That start,
  // and only that, is made once more, and said on the test's output; any
  // other ending, silent or not, is the program's own.
  result r = runOnce(args, ms);
  if (r.status == 1 && (silentOfTree(args, r.output) || handedToStart(r.output))) {
    std::fprintf(stderr, "Wine ended it before it ran: started once more\n");
    r = runOnce(args, ms);
  }
  return r;
}

wineHost::running wineHost::start(const std::vector<std::string>& args) {
  running p;
  if (!ok || !serverUp()) return p;
  p.log = nextLog();
  p.pid = spawn(args, p.log);
  if (p.pid > 0) m_running.push_back(p.pid);
  return p;
}

std::string wineHost::output(const running& program) {
  std::ifstream in(program.log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Windows programs end their lines in CR LF.
  std::string out = text.str();
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}

bool wineHost::waitFor(const running& program, const std::string& text, int ms) {
  const long long end = nowMs() + vktest::guardMs(ms);
  while (output(program).find(text) == std::string::npos) {
    if (nowMs() >= end) return false;
    usleep(20000);
  }
  return true;
}

int wineHost::stop(running& program, int graceMs) {
  if (program.pid <= 0) return -1;
  int status = graceMs > 0 ? waitChild(program.pid, static_cast<int>(vktest::guardMs(graceMs))) : -1;
  if (status < 0) {
    kill(program.pid, SIGKILL);
    waitChild(program.pid, static_cast<int>(vktest::guardMs(5000)));
  }
  for (auto it = m_running.begin(); it != m_running.end(); ++it)
    if (*it == program.pid) {
      m_running.erase(it);
      break;
    }
  program.pid = -1;
  return status;
}
