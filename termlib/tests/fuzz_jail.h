// For fuzz entries whose code writes files: the first call moves the process
// into a private mount namespace and chroots it into a fresh tmpfs, so that
// nothing a fuzzed input makes lands on this machine.  The working folder
// stays reachable at its own path, read-only, and its build/fuzz folder
// writable (libFuzzer reads its corpus and writes its findings there).
// Needs root.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

inline void fuzzJail() {
  static bool jailed = false;
  if (jailed) return;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  const std::string here = cwd, inside = "/mnt" + here, fuzz = here + "/build/fuzz";
  bool ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", "/mnt", "tmpfs", 0, "size=64m") == 0;
  // mkdir -p of the working folder's path inside the new root.
  for (size_t at = 5; ok && (at = inside.find('/', at + 1)) != std::string::npos;) mkdir(inside.substr(0, at).c_str(), 0755);
  ok = ok && (mkdir(inside.c_str(), 0755) == 0 || errno == EEXIST) &&
       mount(here.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
       mount(nullptr, inside.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  struct stat info;
  if (ok && stat(fuzz.c_str(), &info) == 0)
    ok = mount(fuzz.c_str(), ("/mnt" + fuzz).c_str(), nullptr, MS_BIND, nullptr) == 0;
  // /proc for the sanitizers' leak check at exit.
  ok = ok && mkdir("/mnt/proc", 0555) == 0 && mount("/proc", "/mnt/proc", nullptr, MS_BIND | MS_REC, nullptr) == 0;
  ok = ok && chroot("/mnt") == 0 && chdir(here.c_str()) == 0;
  if (!ok) {
    std::perror("fuzz jail");
    std::abort();
  }
  mkdir("/tmp", 01777);
  jailed = true;
}
