// Test harness of the console user interface: a console program runs in a
// forked child on a terminal the test made (a pseudo-terminal, or a spare
// virtual console read back through its screen-dump device), with keys
// injected into the terminal's input and everything the child started ended
// with it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "console_settings.h"
#include "error.h"
#include "menu.h"
#include "test_time.h"

namespace harness {

using Clock = std::chrono::steady_clock;

inline void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls cond every 10 ms until it holds or timeoutMs passed.  Every
// timeoutMs of this harness is a guard against a hang, scaled here as
// vktest::guardMs.
inline bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(vktest::guardMs(timeoutMs));
  for (;;) {
    if (cond()) return true;
    if (Clock::now() > end) return false;
    pause(10);
  }
}

inline void put(int fd, const std::string& bytes) {
  if (write(fd, bytes.data(), bytes.size()) < 0) {
  }
}

inline std::string readFile(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) out.append(block, n);
  close(fd);
  return out;
}

// Session id of a live process (-1 when it is gone or a zombie).
inline pid_t sessionOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state;
  int ppid, pgrp, session;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) return -1;
  return state == 'Z' ? -1 : session;
}

// Kills every process of session sid (the child and whatever it started).
inline void killSession(pid_t sid) {
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    if (DIR* proc = opendir("/proc")) {
      while (dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid > 0 && sessionOf(pid) == sid) {
          kill(pid, SIGKILL);
          any = true;
        }
      }
      closedir(proc);
    }
    if (!any) return;
    pause(20);
  }
}

// True when pid is blocked in read() of descriptor 0.
inline bool isReadingInput(pid_t pid) {
  const std::string syscall = readFile("/proc/" + std::to_string(pid) + "/syscall");
  return syscall.rfind("0 0x0 ", 0) == 0;
}

// ---- screen bytes ------------------------------------------------------------

// The cursor move the console code writes for column x, row y.
inline std::string mv(int x, int y) { return "\033[" + std::to_string(x) + "G\033[" + std::to_string(y) + "d"; }

// A frame as the console draws it (frame characters 0x80-0x85).
inline std::string frame(int x, int y, int w, int h) {
  std::string out = mv(x, y) + "\x80" + std::string(w - 2, '\x81') + "\x82";
  for (int i = 1; i < h - 1; ++i) out += mv(x, y + i) + "\x83" + std::string(w - 2, ' ') + "\x83";
  return out + mv(x, y + h - 1) + "\x84" + std::string(w - 2, '\x81') + "\x85";
}

// The internal-error report line of a source, line and function.
inline std::string reportLine(const char* file, int line, const char* function) {
  char text[512];
  std::snprintf(text, sizeof text, "%20s (%5d), %20s: -- ERROR -- %s", file, line, function, VK_INTERNAL_ERROR_TEXT);
  return text;
}

// ---- terminals ---------------------------------------------------------------

struct Terminal {
  std::string path;  // what the child opens
  int fd = -1;       // the test's own descriptor of it (input injection)
};

// A pseudo-terminal: the child works on the slave, the test reads the master.
class Pty {
 public:
  // raw: no translation of the child's output (byte-exact checks); else the
  // usual cooked settings of a console.
  explicit Pty(bool raw) {
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    termios t;
    tcgetattr(slave_, &t);
    if (raw) {
      cfmakeraw(&t);
    } else {
      cookedConsoleSettings(t);
    }
    tcsetattr(slave_, TCSANOW, &t);
    winsize ws{};
    ws.ws_row = CONSOLE_ROWS;
    ws.ws_col = CONSOLE_COLUMNS;
    ioctl(slave_, TIOCSWINSZ, &ws);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return master_ >= 0; }
  Terminal terminal() const { return {path_, slave_}; }
  int master() const { return master_; }

  // Everything the child wrote so far.
  const std::string& output() {
    drain();
    return out_;
  }
  void clear() {
    drain();
    out_.clear();
  }
  bool waitOutput(const std::string& needle, int timeoutMs = 10000) {
    return waitFor([&] { return output().find(needle) != std::string::npos; }, timeoutMs);
  }

 private:
  void drain() {
    char block[4096];
    ssize_t n;
    while ((n = read(master_, block, sizeof block)) > 0) out_.append(block, n);
  }
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string out_;
};

// ---- the child -------------------------------------------------------------------

struct ChildOptions {
  // In a private mount namespace with its own /tmp, bind the terminal over
  // /dev/console and write /tmp/defconsole from its current settings
  // (defconsoleBytes: that many bytes of the record; -1 all, 0 no file).
  bool consoleDevice = false;
  int defconsoleBytes = -1;
  // Then run CONSOLE_BEGIN before the body.
  bool begin = false;
  // Files to create in the private /tmp (name, content).
  std::vector<std::pair<std::string, std::string>> tmpFiles;
  // Send the log lines to the test instead of standard error.
  bool captureLog = true;
};

namespace detail {
inline int& logFd() {
  static int fd = -1;
  return fd;
}
inline void logToPipe(const char* line) {
  const std::string text = std::string(line ? line : "") + "\n";
  if (write(logFd(), text.data(), text.size()) < 0) {
  }
}
inline void logFileToPipe(const char*) {}
inline void logClose() {}

inline bool setUpConsoleNamespace(const Terminal& tty, const ChildOptions& o) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=4m,mode=1777") != 0) return false;
  if (mount(tty.path.c_str(), CONSOLE_DEVICE, nullptr, MS_BIND, nullptr) != 0) return false;
  if (o.defconsoleBytes != 0) {
    termios t;
    if (tcgetattr(0, &t) != 0) return false;
    const int fd = open(CONSOLE_DEFAULTS_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const size_t n = o.defconsoleBytes < 0 ? sizeof t : static_cast<size_t>(o.defconsoleBytes);
    if (fd < 0 || write(fd, &t, n) != static_cast<ssize_t>(n)) return false;
    close(fd);
  }
  for (const auto& [name, content] : o.tmpFiles) {
    const int fd = open(("/tmp/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return false;
    close(fd);
  }
  return true;
}
}  // namespace detail

// Exit status the child uses when the harness itself could not set it up.
constexpr int kHarnessFailure = 99;

class TtyChild {
 public:
  TtyChild(const Terminal& tty, const std::function<int()>& body, const ChildOptions& options = {})
      : tty_(tty) {
    int pipeFds[2] = {-1, -1};
    if (options.captureLog && pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      setsid();
      const int fd = open(tty.path.c_str(), O_RDWR);
      if (fd < 0) _exit(kHarnessFailure);
      ioctl(fd, TIOCSCTTY, 1);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      if (options.captureLog) {
        detail::logFd() = fcntl(pipeFds[1], F_DUPFD, 10);
        loggerMsgOutMsg = detail::logToPipe;
        loggerMsgOutFile = detail::logFileToPipe;
        loggerMsgClose = detail::logClose;
      }
      if (options.consoleDevice && !detail::setUpConsoleNamespace(tty, options)) _exit(kHarnessFailure);
      if (options.begin) CONSOLE_BEGIN();
      const int rc = body();
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(rc);
    }
    if (options.captureLog) {
      close(pipeFds[1]);
      logPipe_ = pipeFds[0];
      fcntl(logPipe_, F_SETFL, O_NONBLOCK);
    }
  }
  ~TtyChild() {
    end();
    if (logPipe_ >= 0) close(logPipe_);
  }
  TtyChild(const TtyChild&) = delete;
  TtyChild& operator=(const TtyChild&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool exited() const { return exited_; }
  // Collects the child's exit when it has ended; true once it has.
  bool ended() { return poll(); }

  // Log lines the child wrote so far.
  const std::string& log() {
    char block[4096];
    ssize_t n;
    while (logPipe_ >= 0 && (n = read(logPipe_, block, sizeof block)) > 0) log_.append(block, n);
    return log_;
  }

  // Waits until the child blocks reading its input.
  bool waitReading(int timeoutMs = 10000) {
    return waitFor([&] { return poll() || isReadingInput(pid_); }, timeoutMs) && !exited_;
  }

  // One key: the child is stopped while the key's bytes go into the
  // terminal's input, so that its next read gets them all at once; then the
  // test waits until it read them and blocks for the next key (or ended).
  bool key(const std::string& bytes) {
    if (!waitReading()) return false;
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) return false;
    inject(bytes);
    kill(pid_, SIGCONT);
    return waitFor([&] {
      int pending = 0;
      ioctl(tty_.fd, TIOCINQ, &pending);
      return pending == 0 || poll();
    });
  }

  // Text into the terminal's input without stopping anybody (a shell reading
  // whole lines).
  void type(const std::string& bytes) { inject(bytes); }

  // Exit status once the child ended (-1 when it did not within timeoutMs, or
  // died of a signal).
  int wait(int timeoutMs = 15000) {
    if (!waitFor([&] { return poll(); }, timeoutMs)) return -1;
    return status_;
  }

  // Ends the child and everything it started.
  void end() {
    if (pid_ <= 0) return;
    if (!exited_) kill(pid_, SIGKILL);
    killSession(pid_);
    if (!exited_) {
      int status;
      waitpid(pid_, &status, 0);
      exited_ = true;
    }
  }

 private:
  bool poll() {
    if (exited_) return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exited_;
  }
  void inject(const std::string& bytes) {
    for (char c : bytes) ioctl(tty_.fd, TIOCSTI, &c);
  }

  Terminal tty_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  int logPipe_ = -1;
  std::string log_;
};

// ---- a spare virtual console -------------------------------------------------------

// One screen cell as the console shows it.
struct Screen {
  int rows = 0, columns = 0;
  std::vector<char32_t> chars;
  std::vector<unsigned char> attrs;

  char32_t at(int x, int y) const { return chars[(y - 1) * columns + (x - 1)]; }
  // Inverse video: the cell's background is not black.
  bool inverse(int x, int y) const { return (attrs[(y - 1) * columns + (x - 1)] & 0x70) != 0; }
  // n cells from x, y as UTF-8.
  std::string text(int x, int y, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i) {
      const char32_t c = at(x + i, y);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  std::string row(int y) const { return text(1, y, columns); }
  // The whole screen, rows separated by '\n' (for failure messages).
  std::string dump() const {
    std::string out;
    for (int y = 1; y <= rows; ++y) out += row(y) + "\n";
    return out;
  }
};

class VirtualConsole {
 public:
  // Why no spare virtual console can be used here ("" when one can).
  static std::string unavailable() {
    const int fd = open("/dev/tty0", O_RDWR | O_NOCTTY);
    if (fd < 0) return "this machine has no virtual consoles (/dev/tty0: " + std::string(std::strerror(errno)) + ")";
    int n = -1;
    const bool ok = ioctl(fd, VT_OPENQRY, &n) == 0 && n > 0;
    close(fd);
    if (!ok) return "no free virtual console";
    if (access("/dev/vcsa", R_OK) != 0) return "no screen-dump device (/dev/vcsa)";
    return "";
  }

  VirtualConsole() {
    control_ = open("/dev/tty0", O_RDWR | O_NOCTTY);
    if (control_ < 0) return;
    // One test process at a time: the choice of a free console and the
    // screen map, which all consoles share.
    if (flock(control_, LOCK_EX) != 0) return;
    if (ioctl(control_, VT_OPENQRY, &number_) != 0 || number_ < 1) return;
    const std::string n = std::to_string(number_);
    path_ = "/dev/tty" + n;
    vcsa_ = "/dev/vcsa" + n;
    allocatedHere_ = access(vcsa_.c_str(), F_OK) != 0;
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return;
    savedMapOk_ = ioctl(fd_, GIO_UNISCRNMAP, savedMap_) == 0;
    // 8-bit mode, as the terminal's console runs; clean screen.
    put(fd_, "\033%@\033[0m\033[H\033[J");
    ready_ = waitFor([&] { return access(vcsa_.c_str(), R_OK) == 0; }, 10000);
  }
  ~VirtualConsole() {
    // The screen map is shared by all consoles: put it back.
    if (fd_ >= 0 && savedMapOk_) ioctl(fd_, PIO_UNISCRNMAP, savedMap_);
    if (fd_ >= 0) {
      put(fd_, "\033(B\033%G\033[0m\033[H\033[J");
      close(fd_);
    }
    if (control_ >= 0) {
      if (allocatedHere_ && number_ > 0) {
        waitFor([&] { return ioctl(control_, VT_DISALLOCATE, number_) == 0 || errno != EBUSY; }, 5000);
      }
      close(control_);
    }
  }
  VirtualConsole(const VirtualConsole&) = delete;
  VirtualConsole& operator=(const VirtualConsole&) = delete;

  bool ready() const { return ready_; }
  Terminal terminal() const { return {path_, fd_}; }
  int fd() const { return fd_; }
  int number() const { return number_; }

  // The screen from vcsa: each cell's glyph position and attribute.  The
  // console runs in 8-bit mode (no Unicode screen copy), so a glyph is named
  // by the character the built-in font's map gives it.
  Screen screen() const {
    Screen s;
    const std::string a = readFile(vcsa_);
    if (a.size() < 4) return s;
    s.rows = static_cast<unsigned char>(a[0]);
    s.columns = static_cast<unsigned char>(a[1]);
    const size_t cells = static_cast<size_t>(s.rows) * s.columns;
    if (a.size() < 4 + cells * 2) {
      s.rows = s.columns = 0;
      return s;
    }
    const auto& shown = glyphCharacters();
    for (size_t i = 0; i < cells; ++i) {
      s.chars.push_back(shown[static_cast<unsigned char>(a[4 + i * 2])]);
      s.attrs.push_back(static_cast<unsigned char>(a[4 + i * 2 + 1]));
    }
    return s;
  }

  // The character each glyph of the built-in font shows: the first of its
  // map's list that is not a control character.
  static const std::vector<char32_t>& glyphCharacters() {
    static const std::vector<char32_t> table = [] {
      std::vector<char32_t> t(256, U'?');
      int glyph = 0;
      bool named = false;
      for (int i = 0; i < FONT_UNIMAP_VALUES && glyph < 256; ++i) {
        const unsigned v = g_fontUnimap[2 * i] | (g_fontUnimap[2 * i + 1] << 8);
        if (v == 0xFFFF) {
          ++glyph;
          named = false;
        } else if (!named && v >= 0x20 && v != 0x7F) {
          t[glyph] = v;
          named = true;
        }
      }
      return t;
    }();
    return table;
  }

  // Waits until the screen satisfies cond; returns the last screen read.
  Screen waitScreen(const std::function<bool(const Screen&)>& cond, int timeoutMs = 10000) const {
    Screen s;
    waitFor([&] {
      s = screen();
      return s.rows > 0 && cond(s);
    }, timeoutMs);
    return s;
  }

 private:
  int control_ = -1;
  int number_ = -1;
  int fd_ = -1;
  bool allocatedHere_ = false;
  bool ready_ = false;
  bool savedMapOk_ = false;
  unsigned short savedMap_[E_TABSZ] = {};
  std::string path_, vcsa_;
};

}  // namespace harness
