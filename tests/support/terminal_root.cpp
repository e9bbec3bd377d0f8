/*
 * Builds a root file system of tmpfs, overlay and bind mounts, moves the calling process into it
 * for good, and starts the processes a test talks to there. enterTerminalRoot comes first, since
 * the recorders, connectCatctl and the programs started later use absolute paths that then resolve
 * inside that root. The two recorders are forked servers on Unix sockets that write what clients
 * send to files under /tmp, and those files are the only way back to the test:
 * recordedCatctlFrames parses the records that append writes, so the two must keep one layout.
 * startTerminalInit runs a function as process 1 of a new PID namespace, and
 * startInSupervisorNamespace puts further programs into such a namespace by its process's pid.
 */
#include "terminal_root.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "console_settings.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

// The text comes from errno, so no call that may change errno belongs between the failing step and
// this one. The result is false so that a caller can return it directly.
bool fail(std::string* why, const std::string& step) {
  if (why) *why = step + ": " + std::strerror(errno);
  return false;
}

// The mode given to open is cut by the umask and counts only for a new file, hence the chmod: with
// umask 077, 0755 would otherwise end as 0700. A short write counts as failure.
bool writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return ok && chmod(path.c_str(), mode) == 0;
}

// The target must exist already. Read-only takes a second mount because the kernel ignores
// MS_RDONLY in the call that makes a bind.
bool bindOver(const std::string& from, const std::string& to, bool readOnly = false) {
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
  return !readOnly || mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Each run overwrites the record, so it tells of the last start only. The copy of /tmp/global
// keeps that file as it was at this moment; when there is none, the script still succeeds.
const char* const kSessionStandIn =
    "#!/bin/sh\n"
    "{ echo \"argv=$0 $*\"; echo \"pid=$$\"; } > " HANDOVER_RECORD "\n"
    "cp /tmp/global " HANDOVER_RECORD ".global 2>/dev/null\n"
    "exit 0\n";

// The call is logged before its result is chosen, so a refused module shows in the log too. grep
// -x wants a whole line: with the line foo in /tmp/modprobe.fail, "modprobe foo" exits 1 and
// "modprobe foobar" exits 0.
const char* const kModprobeStandIn =
    "#!/bin/sh\n"
    "echo \"$*\" >> " MODPROBE_LOG "\n"
    "[ -f /tmp/modprobe.fail ] && grep -qx \"$1\" /tmp/modprobe.fail && exit 1\n"
    "exit 0\n";

}  // namespace

// On failure the mounts made so far stay until the mount namespace goes, and a second try in the
// same /tmp stops at the first mkdir, as the folder exists.
bool enterTerminalRoot(const TerminalRootOptions& o, std::string* why) {
  const std::string root = TERMINAL_ROOT;
  const std::string work = "/tmp/rootwork";
  if (mkdir(root.c_str(), 0755) != 0 || mount("tmpfs", root.c_str(), "tmpfs", 0, "size=96m,mode=0755") != 0)
    return fail(why, "root tmpfs");
  // Overlayfs wants its upper and work directories on one file system, which this tmpfs gives. It
  // lies outside the new root, so after the chroot its files show only through the mounts made
  // from them.
  if (mkdir(work.c_str(), 0755) != 0 || mount("tmpfs", work.c_str(), "tmpfs", 0, "size=32m") != 0)
    return fail(why, "work tmpfs");
  for (const char* d : {"tmp", "etc", "dev", "bootmedia", "X11R7", "mnt", "proc", "sys", "usr", "root", "var", "run"})
    if (mkdir((root + "/" + d).c_str(), 0755) != 0) return fail(why, std::string("mkdir ") + d);
  chmod((root + "/tmp").c_str(), 01777);

  // /usr: the machine's, with the stand-ins above it.
  for (const char* d : {"/usr-up", "/usr-work"}) mkdir((work + d).c_str(), 0755);
  const std::string overlay = "lowerdir=/usr,upperdir=" + work + "/usr-up,workdir=" + work + "/usr-work";
  if (mount("overlay", (root + "/usr").c_str(), "overlay", 0, overlay.c_str()) != 0) return fail(why, "usr overlay");
  for (const char* d : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
    const std::string host = std::string("/") + d;
    char target[256];
    const ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
    if (n > 0) {
      // readlink does not end its result with a NUL.
      target[n] = 0;
      if (symlink(target, (root + host).c_str()) != 0) return fail(why, "link " + host);
    } else if (access(host.c_str(), F_OK) == 0) {
      if (mkdir((root + host).c_str(), 0755) != 0 || !bindOver(host, root + host, true)) return fail(why, "bind " + host);
    }
  }
  mkdir((root + "/usr/lib/modules").c_str(), 0755);
  mkdir((root + "/usr/lib/modules/3.2.6").c_str(), 0755);
  if (!writeFile(root + "/usr/sbin/gm", kSessionStandIn, 0755) ||
      !writeFile(root + "/usr/sbin/prnsrvui", kSessionStandIn, 0755) ||
      !writeFile(root + "/usr/sbin/modprobe", kModprobeStandIn, 0755))
    return fail(why, "stand-ins");

  // /proc with the fixtures and a kernel log that is only a FIFO.
  if (mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0) return fail(why, "proc");
  if (!writeFile(work + "/cmdline", o.cmdline + "\n") || !writeFile(work + "/version", o.version + "\n") ||
      mkfifo((work + "/kmsg").c_str(), 0600) != 0)
    return fail(why, "proc fixtures");
  // Files cannot be created in a proc file system, so each fixture is bound over the entry that is
  // already there.
  for (const char* f : {"cmdline", "version", "kmsg"})
    if (!bindOver(work + "/" + f, root + "/proc/" + f)) return fail(why, std::string("bind /proc/") + f);

  // sysfs of this network namespace.
  if (mount("sysfs", (root + "/sys").c_str(), "sysfs", 0, nullptr) != 0) return fail(why, "sysfs");

  // /dev: the usual nodes and the console.
  if (mount("tmpfs", (root + "/dev").c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) return fail(why, "dev tmpfs");
  const struct {
    const char* name;
    int major, minor;
  } nodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
  for (const auto& n : nodes)
    if (mknod((root + "/dev/" + n.name).c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0)
      return fail(why, std::string("mknod ") + n.name);
  // The umask also cuts the mode given to mknod: 022 would leave 0644, and only root could write
  // to null.
  chmod((root + "/dev/null").c_str(), 0666);
  if (!o.console.empty()) {
    // The empty file is just a mount point. It must be written before the bind, as afterwards the
    // same path is the test's terminal.
    if (!writeFile(root + "/dev/console", "") || !bindOver(o.console, root + "/dev/console"))
      return fail(why, "console");
    // Recorded as the start-up leaves a console, whatever the test's
    // terminal is set to now (a raw one keeps the bytes the test reads
    // exact): the shells the boot shell starts get a cooked console.
    const int fd = open(o.console.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    const bool read = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    cookedConsoleSettings(t);
    // The record is the plain bytes of a struct termios, so its reader must use the same layout.
    // When tcgetattr failed, the settings made from zeros are not written.
    if (!read || !writeFile(root + "/tmp/defconsole", std::string(reinterpret_cast<const char*>(&t), sizeof t)))
      return fail(why, "defconsole");
  }

  for (const std::string& b : o.binds) {
    if (shell("mkdir -p '" + root + b + "'") != 0 || !bindOver(b, root + b, true)) return fail(why, "bind " + b);
  }
  // Files come after the binds, which are read-only: a file whose path lies below a bound folder
  // makes this step fail.
  for (const auto& [path, content] : o.files) {
    const std::string full = root + path;
    if (shell("mkdir -p \"$(dirname '" + full + "')\"") != 0 || !writeFile(full, content)) return fail(why, path);
  }

  // chroot leaves the working directory where it was, outside the new root; without the chdir,
  // relative paths would still resolve there.
  if (chroot(root.c_str()) != 0 || chdir("/") != 0) return fail(why, "chroot");
  umask(022);
  return true;
}

// ---- command daemon stand-in ---------------------------------------------------------

namespace {

int listenOn(const char* path) {
  // A socket file left from an earlier server would make bind fail with EADDRINUSE.
  unlink(path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 32) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  chmod(path, 0600);
  return listener;
}

// A listener on path served by a child process that dies with its parent:
// in the parent the child's pid (-1 on failure), in the child 0 with the
// listener.
pid_t forkServer(const char* path, int& listener) {
  // Listening begins before the fork, so a client may connect as soon as the parent has the pid;
  // the connection waits in the backlog until the child accepts it.
  listener = listenOn(path);
  if (listener < 0) return -1;
  const pid_t pid = forkEndingWithParent();
  // The parent gives up its copy also when the fork failed. If it kept one, the socket would
  // outlive the server and clients would wait instead of being refused.
  if (pid != 0) close(listener);
  return pid;
}

// A stream may deliver a message in pieces, so this reads on until size bytes are there; an end or
// error before that gives false.
bool readAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Each connection carries one message: a length of four bytes in host order, that many bytes of
// command, and one flag byte. Without the flag byte nothing is logged. The child never leaves the
// loop.
pid_t startPfacRecorder() {
  int listener = -1;
  const pid_t pid = forkServer("/tmp/pfacctl", listener);
  if (pid != 0) return pid;
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    uint32_t length = 0;
    std::string command;
    char flag = 0;
    if (readAll(fd, &length, 4) && length < 65536) {
      command.resize(length);
      if (readAll(fd, command.data(), length) && readAll(fd, &flag, 1)) {
        // Only the text before the first NUL counts: a length of 3 with "ls" and its NUL becomes
        // the line "ls".
        const std::string line = command.substr(0, command.find('\0')) + "\n";
        const int log = open("/tmp/pfac.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (log >= 0 && write(log, line.data(), line.size()) < 0) {
        }
        if (log >= 0) close(log);
      }
    }
    // Closing comes after the log is written, so a client that waits for the end of the stream
    // finds its command there.
    close(fd);
  }
}

// ---- catctl recorder ------------------------------------------------------------------

namespace {

constexpr const char* kFrames = "/tmp/catctl.frames";

// The state of one connection: bytes received but not yet taken as whole messages, and the name
// under which its later frames are recorded.
struct client {
  std::string in;
  std::string name;
  bool hello = false;
};

void append(const catctlFrame& f) {
  // Record: u16 name length, name, u8 type, u32 body length, body, i64 size.
  std::string r;
  // Two bytes are enough: take() accepts a name length of at most 65536 including the NUL, which
  // leaves 65535.
  const uint16_t n = static_cast<uint16_t>(f.client.size());
  r.append(reinterpret_cast<const char*>(&n), 2).append(f.client);
  r.push_back(static_cast<char>(f.type));
  const uint32_t length = static_cast<uint32_t>(f.body.size());
  r.append(reinterpret_cast<const char*>(&length), 4).append(f.body);
  const int64_t size = f.globalSize;
  r.append(reinterpret_cast<const char*>(&size), 8);
  const int fd = open(kFrames, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, r.data(), r.size()) < 0) {
  }
  close(fd);
}

// Takes what is complete of a client's bytes; false when it sent nonsense.
bool take(int fd, client& c) {
  // One read may bring part of a message or several, so this goes on until the rest is incomplete;
  // true then means to wait for more bytes.
  for (;;) {
    if (!c.hello) {
      if (c.in.size() < 4) return true;
      uint32_t n;
      std::memcpy(&n, c.in.data(), 4);
      if (n > 65536) return false;
      if (c.in.size() < 4 + n) return true;
      // The length counts the closing NUL: 3 with "gm" and its NUL gives the name "gm", and 7
      // bytes are dropped from the buffer.
      c.name = n ? std::string(c.in.data() + 4, n - 1) : "";
      c.in.erase(0, 4 + n);
      c.hello = true;
      continue;
    }
    if (c.in.size() < 3) return true;
    const int type = static_cast<unsigned char>(c.in[0]);
    // The low byte comes first: 0x02 0x01 is 258. Without the casts to unsigned char, bytes from
    // 0x80 up would turn negative.
    const uint16_t length = static_cast<uint16_t>(static_cast<unsigned char>(c.in[1]) | static_cast<unsigned char>(c.in[2]) << 8);
    if (c.in.size() < 3u + length) return true;
    catctlFrame f;
    f.client = c.name;
    f.type = type;
    f.body = c.in.substr(3, length);
    c.in.erase(0, 3 + length);
    // The size is taken as the frame is handled, since the file may change later; -1 means it was
    // not there.
    if (type == 7) {
      struct stat st;
      f.globalSize = stat("/tmp/global", &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    append(f);
    // The answer follows the record, so a client that has it can rely on the frame having been
    // handled by append. MSG_NOSIGNAL keeps a client that has gone from ending the recorder by
    // SIGPIPE.
    if (type == 2) {
      const char answer = 1;
      if (send(fd, &answer, 1, MSG_NOSIGNAL) < 0) return false;
    }
  }
}

}  // namespace

pid_t startCatctlRecorder() {
  int listener = -1;
  const pid_t pid = forkServer("/tmp/catctl", listener);
  if (pid != 0) return pid;
  std::map<int, client> clients;
  for (;;) {
    // The list is made anew each round because clients come and go; the listener stays at index 0,
    // and a client accepted now is first polled in the next round.
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const auto& [fd, c] : clients) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients[fd] = client{};
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // A hang-up or error counts too: the read then returns what is left, and later 0 or -1,
      // which removes the client.
      if (!fds[i].revents) continue;
      char block[8192];
      const ssize_t n = read(fds[i].fd, block, sizeof block);
      client& c = clients[fds[i].fd];
      if (n > 0) c.in.append(block, n);
      if (n <= 0 || !take(fds[i].fd, c)) {
        close(fds[i].fd);
        clients.erase(fds[i].fd);
      }
    }
  }
}

// Every try takes a new socket and a failed one is closed, so the result is -1 when time runs out.
// The caller owns the descriptor and has yet to send its name.
int connectCatctl(int timeoutMs) {
  int fd = -1;
  vktest::waitUntil(
      [&] {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/tmp/catctl");
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        if (fd >= 0) close(fd);
        fd = -1;
        return false;
      },
      timeoutMs, 20);
  return fd;
}

// A record cut off at the end is dropped, so the file can be read while the recorder is still
// adding to it. A file that cannot be read gives no frames.
std::vector<catctlFrame> recordedCatctlFrames(const std::string& path) {
  const std::string all = readTextFile(path);
  std::vector<catctlFrame> frames;
  size_t at = 0;
  auto need = [&](size_t n) { return at + n <= all.size(); };
  while (need(2)) {
    uint16_t n;
    std::memcpy(&n, all.data() + at, 2);
    at += 2;
    // The 5 are the type byte and the four bytes of the body length that follow the name.
    if (!need(n + 5u)) break;
    catctlFrame f;
    f.client = all.substr(at, n);
    at += n;
    f.type = static_cast<unsigned char>(all[at++]);
    uint32_t length;
    std::memcpy(&length, all.data() + at, 4);
    at += 4;
    if (!need(length + 8u)) break;
    f.body = all.substr(at, length);
    at += length;
    int64_t size;
    std::memcpy(&size, all.data() + at, 8);
    at += 8;
    f.globalSize = static_cast<long>(size);
    frames.push_back(f);
  }
  return frames;
}

std::vector<std::string> recordedLogLines(const std::string& path) {
  std::vector<std::string> lines;
  for (const catctlFrame& f : recordedCatctlFrames(path))
    if (f.type == 1) lines.push_back(f.body.substr(0, f.body.find('\0')));
  return lines;
}

// ---- the supervisor ---------------------------------------------------------------------

namespace {

// In the new namespaces: a proc that shows this PID namespace.
bool procOfTheNamespace() {
  // Without this, mounts made here could spread to the namespace the process was cloned from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  struct statfs fs;
  if (statfs("/proc", &fs) != 0) return false;
  if (fs.f_type == PROC_SUPER_MAGIC) {
    // The fixtures are taken along through descriptors: the new proc hides
    // the files they were bound over.
    std::vector<std::pair<std::string, int>> fixtures;
    for (const char* f : {"cmdline", "version", "kmsg"}) {
      // O_PATH only refers to the file, so opening the FIFO does not wait for a writer.
      const int fd = open((std::string("/proc/") + f).c_str(), O_PATH | O_CLOEXEC);
      if (fd >= 0) fixtures.emplace_back(f, fd);
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return false;
    for (const auto& [name, fd] : fixtures) {
      const std::string from = "/proc/self/fd/" + std::to_string(fd);
      if (mount(from.c_str(), ("/proc/" + name).c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
      close(fd);
    }
    return true;
  }
  // A test's tmpfs over /proc: only this process's entry, from a proc
  // mounted aside for the moment.
  const std::string aside = "/proc/.namespace";
  mkdir(aside.c_str(), 0755);
  mkdir("/proc/self", 0755);
  if (mount("proc", aside.c_str(), "proc", 0, nullptr) != 0) return false;
  // This process is number 1 in its namespace, so that entry is its own. The bind keeps it after
  // the proc mounted aside is detached.
  const bool bound = mount((aside + "/1").c_str(), "/proc/self", nullptr, MS_BIND, nullptr) == 0;
  umount2(aside.c_str(), MNT_DETACH);
  rmdir(aside.c_str());
  return bound;
}

}  // namespace

pid_t startTerminalInit(const std::function<int()>& init) {
  // Output still buffered would be copied into the child and written twice.
  std::fflush(nullptr);
  // clone as fork does, but with the child as process 1 of its namespace.
  ParentLink parent = linkToParent();
  // With no stack given, the child goes on with a copy of this one, as after fork. SIGCHLD lets
  // the caller collect it with waitpid, and the pid returned is the one the caller's namespace
  // knows.
  const long pid = syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (pid != 0) {
    parent.close();
    return pid < 0 ? -1 : static_cast<pid_t>(pid);
  }
  endWithParent(parent);
  // The proc must be mounted by the child, because a proc mount shows the PID namespace of the
  // process that mounts it. Status 120 tells the caller that this failed.
  if (!procOfTheNamespace()) _exit(120);
  const int status = init();
  std::fflush(nullptr);
  _exit(status);
}

pid_t startSupervisor(const std::string& tolvanePath) {
  return startTerminalInit([&] {
    execl(tolvanePath.c_str(), tolvanePath.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl failed; endText reads 127 as a program that could not be run.
    return 127;
  });
}

pid_t startInSupervisorNamespace(pid_t supervisor, const std::vector<std::string>& argv) {
  // At most 7 arguments, as args has 8 places and the last must stay null for execv.
  if (argv.empty() || argv.size() > 7) return -1;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  std::fflush(nullptr);
  const pid_t middle = fork();
  if (middle < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (middle == 0) {
    const int ns = open(("/proc/" + std::to_string(supervisor) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
    // setns with CLONE_NEWPID moves only children forked afterwards, not the caller. Done in the
    // middle process, it leaves the test's own later children in their usual namespace.
    if (ns < 0 || setns(ns, CLONE_NEWPID) != 0) _exit(1);
    const char* args[8] = {};
    for (size_t i = 0; i < argv.size(); ++i) args[i] = argv[i].c_str();
    // The middle process itself is still in the caller's PID namespace, so the number fork gives
    // it is valid for the caller too.
    const pid_t child = fork();
    if (child == 0) {
      setsid();
      execv(args[0], const_cast<char* const*>(args));
      _exit(127);
    }
    (void)!write(report[1], &child, sizeof child);
    _exit(child < 0 ? 1 : 0);
  }
  // With this end still open, the read below would wait for ever when the middle process ends
  // without reporting. A failed execv is not seen here: the caller gets a pid whose process ends
  // with 127.
  close(report[1]);
  pid_t child = -1;
  if (read(report[0], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) child = -1;
  close(report[0]);
  waitpid(middle, nullptr, 0);
  return child;
}
