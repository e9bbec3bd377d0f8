// Helpers the network-boot and device tests share: random contents, a
// terminal root to chroot into, and the text of a fatal stop.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "console.h"
#include "sandbox.h"
#include "unicode.h"

// n bytes of a fixed pseudo-random sequence.
inline std::string bytesOf(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

// Inside a sandbox: a tmpfs root at /tmp/root with the given folders, /proc
// bound in (for /proc/mounts), and the process chrooted into it.  With
// programs, this machine's programs are bound in read-only (for shell()).
inline void enterTerminalRoot(std::initializer_list<const char*> dirs, bool programs = false) {
  ASSERT_EQ(mkdir("/tmp/root", 0755), 0);
  ASSERT_EQ(mount("tmpfs", "/tmp/root", "tmpfs", 0, "size=64m"), 0);
  for (const char* d : dirs) ASSERT_EQ(mkdir((std::string("/tmp/root/") + d).c_str(), 0755), 0) << d;
  ASSERT_EQ(mkdir("/tmp/root/proc", 0755), 0);
  ASSERT_EQ(mount("/proc", "/tmp/root/proc", nullptr, MS_BIND | MS_REC, nullptr), 0);
  if (programs) {
    ASSERT_EQ(shell("cd /tmp/root && mkdir usr && mount --rbind /usr usr && mount -o remount,bind,ro usr && "
                    "for d in bin lib lib64 sbin; do if [ -L /$d ]; then ln -s \"$(readlink /$d)\" $d; "
                    "elif [ -d /$d ]; then mkdir $d && mount --rbind /$d $d; fi; done"),
              0);
  }
  ASSERT_EQ(chroot("/tmp/root"), 0);
  ASSERT_EQ(chdir("/"), 0);
  umask(022);
}

// The text (as UTF-8) that a fatal stop of body puts on the screen, run in
// a child that ends there; "" when body returned.
inline std::string fatalTextOf(const std::function<void()>& body) {
  int p[2];
  if (pipe(p) != 0) return "";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    static int out;
    out = p[1];
    g_fatalTextHook = [](const char* text) {
      char utf8[3 * ERROR_MSG_SIZE] = "";
      SCAT_CHAR2UTF8(utf8, text);
      (void)!write(out, utf8, std::strlen(utf8));
      _exit(3);
    };
    body();
    _exit(0);
  }
  close(p[1]);
  std::string text;
  char b[512];
  for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;) text.append(b, n);
  close(p[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// In a sandboxed body: a fatal stop that a case does not expect ends the body
// at once (exit 99, which fails it) instead of waiting on the fatal screen.
inline void failOnFatal() {
  g_fatalTextHook = [](const char* text) {
    std::fprintf(stderr, "unexpected fatal stop: %s\n", text);
    std::fflush(stderr);
    _exit(99);
  };
}
