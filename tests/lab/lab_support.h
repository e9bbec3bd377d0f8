// What the lab's tests share: scripts/lab.sh run as CI runs it (standard
// input empty, the test's own state folder), its JSON read back, and what
// the lab could leave behind on this machine.  Included by one source of
// each test program, which defines VK_LAB_SCRIPT, VK_BUILD_DIR and
// VK_LAB_STATE.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "md5.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// ---- JSON in ---------------------------------------------------------------------------

struct json {
  enum kind { NONE, NUL, BOOL, NUMBER, TEXT, ARRAY, OBJECT } type = NONE;
  bool flag = false;
  double number = 0;
  std::string text;
  std::vector<json> items;
  std::map<std::string, json> fields;

  const json& operator[](const std::string& k) const {
    static const json none;
    const auto it = fields.find(k);
    return it == fields.end() ? none : it->second;
  }
  long long integer() const { return static_cast<long long>(number); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const json& i : items) out.push_back(i.text);
    return out;
  }
};

class jsonReader {
 public:
  explicit jsonReader(const std::string& s) : s(s) {}
  // The value of the whole text; NONE when it is not JSON.
  json read() {
    json v = value();
    blanks();
    if (at != s.size()) return json();
    return v;
  }

 private:
  void blanks() {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  }
  bool take(char c) {
    blanks();
    if (at < s.size() && s[at] == c) return ++at, true;
    return false;
  }
  bool word(const char* w) {
    if (s.compare(at, std::strlen(w), w) != 0) return false;
    at += std::strlen(w);
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at < s.size() && s[at] != '"') {
      if (s[at] != '\\') {
        out += s[at++];
        continue;
      }
      if (++at >= s.size()) return false;
      const char e = s[at++];
      if (e == 'n') out += '\n';
      else if (e == 't') out += '\t';
      else if (e == 'r') out += '\r';
      else if (e == 'u') {
        if (at + 4 > s.size()) return false;
        const unsigned u = static_cast<unsigned>(std::strtoul(s.substr(at, 4).c_str(), nullptr, 16));
        at += 4;
        if (u >= 0x80) return false;  // the lab writes only ASCII escapes
        out += static_cast<char>(u);
      } else out += e;
    }
    return take('"');
  }
  json value() {
    json v;
    blanks();
    if (at >= s.size()) return v;
    if (s[at] == '{') {
      ++at;
      v.type = json::OBJECT;
      if (take('}')) return v;
      do {
        std::string k;
        if (!string(k) || !take(':')) return json();
        json item = value();
        if (item.type == json::NONE) return item;
        v.fields[k] = item;
      } while (take(','));
      return take('}') ? v : json();
    }
    if (s[at] == '[') {
      ++at;
      v.type = json::ARRAY;
      if (take(']')) return v;
      do {
        json item = value();
        if (item.type == json::NONE) return item;
        v.items.push_back(item);
      } while (take(','));
      return take(']') ? v : json();
    }
    if (s[at] == '"') {
      v.type = json::TEXT;
      return string(v.text) ? v : json();
    }
    if (word("true") || word("false")) {
      v.type = json::BOOL;
      v.flag = s[at - 1] == 'e' && s[at - 2] == 'u';  // "true", not "false"
      return v;
    }
    if (word("null")) {
      v.type = json::NUL;
      return v;
    }
    char* end = nullptr;
    v.number = std::strtod(s.c_str() + at, &end);
    if (end == s.c_str() + at) return json();
    at = static_cast<size_t>(end - s.c_str());
    v.type = json::NUMBER;
    return v;
  }

  const std::string& s;
  size_t at = 0;
};

// ---- running the script ------------------------------------------------------------------

// Hang guards of the script's runs, five times the slowest seen on two busy
// cores (finish() and waitFor() scale them by VK_TEST_TIME_SCALE).
constexpr long long kLabOnceMs = 500000;  // a whole lab, set-up to clean-up (seen: 100 s)
constexpr long long kLabUpMs = 500000;    // a lab until it is up, its boot included
constexpr long long kLabDownMs = 200000;  // lab.sh down, or a lab's end after it (seen: 40 s)

struct scriptRun {
  int status = -1;  // -1: killed after its time
  long long ms = 0;
  std::string out, err;
};

// scripts/lab.sh with args, this tree and the test's own state folder;
// standard input empty, as in CI.
class labScript {
 public:
  explicit labScript(const std::vector<std::string>& args) {
    outPath = std::string(VK_LAB_STATE) + ".out." + std::to_string(counter);
    errPath = std::string(VK_LAB_STATE) + ".err." + std::to_string(counter++);
    // Made empty here: what an earlier run left must not be read as this one's.
    writeTextFile(outPath, "");
    writeTextFile(errPath, "");
    start = nowMs();
    std::fflush(nullptr);
    pid = fork();
    if (pid != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setenv("VK_BUILD_ROOT", VK_BUILD_DIR, 1);
    setenv("VK_LAB_STATE", VK_LAB_STATE, 1);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_APPEND);
    const int err = open(errPath.c_str(), O_WRONLY | O_APPEND);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>("bash"), const_cast<char*>(VK_LAB_SCRIPT)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("bash", argv.data());
    _exit(127);
  }
  ~labScript() { finish(1000); }

  std::string output() const { return readTextFile(outPath); }
  std::string progress() const { return readTextFile(errPath); }
  // Whether the script has ended, looked at without reaping it (finish()
  // still collects its status).
  bool ended() const { return childEnded(pid); }

  // Waits for the script's end up to the guard ms (scaled by
  // VK_TEST_TIME_SCALE), then kills it.
  scriptRun finish(long long ms) {
    if (pid > 0) {
      int status = 0;
      const long long end = nowMs() + vktest::guardMs(ms);
      pid_t got = 0;
      while ((got = waitpid(pid, &status, WNOHANG)) == 0 && nowMs() < end) usleep(20000);
      if (got == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        result.status = -1;
      } else {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      result.ms = nowMs() - start;
      result.out = output();
      result.err = progress();
      pid = -1;
    }
    return result;
  }

 private:
  static inline int counter = 0;
  pid_t pid = -1;
  long long start = 0;
  std::string outPath, errPath;
  scriptRun result;
};

// Polls cond until it holds or the guard ms (scaled) runs out.
[[maybe_unused]] bool waitFor(const std::function<bool()>& cond, long long ms) {
  return vktest::waitUntil(cond, ms, 50);
}

// ---- what is left ------------------------------------------------------------------------

// Processes of the lab (the lab program and its forks by their command
// line, the programs it starts by the mark in their environment), and mounts of this machine's that keep one of its namespaces; "" when
// there are none.  (A namespace's number alone does not tell: the kernel
// gives a freed one to the next namespace made, by any test.)
std::string leftovers(const std::set<std::string>& inodes) {
  std::string found;
  const std::string mark = std::string("VK_LAB=") + VK_LAB_STATE + std::string(1, '\0');
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    if (readTextFile(dir + "/environ").find(mark) == std::string::npos &&
        readTextFile(dir + "/cmdline").find(std::string(1, '\0') + VK_LAB_STATE + std::string(1, '\0')) ==
            std::string::npos)
      continue;
    std::string comm = readTextFile(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    found += "process " + std::string(e->d_name) + " (" + comm + ")\n";
  }
  if (proc) closedir(proc);
  const std::string mounts = readTextFile("/proc/self/mountinfo");
  for (const std::string& inode : inodes)
    if (mounts.find(":[" + inode + "]") != std::string::npos) found += "a mount of this machine keeps " + inode + "\n";
  return found;
}

std::set<std::string> labNamespaces(const json& report) {
  std::set<std::string> out;
  for (const char* kind : {"net", "mnt", "pid"})
    for (const std::string& inode : report["namespaces"][kind].texts())
      if (!inode.empty() && inode != "0") out.insert(inode);
  return out;
}

// What of this machine the lab could have touched, as it stands.
std::string machineState() {
  std::string s = readTextFile("/proc/sys/kernel/printk");
  for (const char* path : {"/tmp/root", "/tmp/catctl", "/tmp/global", "/tmp/all.log", "/tmp/dnsmasq", "/tmp/tftp",
                           "/tmp/.wine-0", "/tmp/.X11-unix/X9", "/run/netns/velkor-srv", "/run/netns/velkor-term",
                           "/run/netns/velkor-out"})
    s += std::string(path) + (access(path, F_OK) == 0 ? " there\n" : " absent\n");
  const std::string mounts = readTextFile("/proc/self/mountinfo");
  for (const std::string& mark : {std::string(VK_LAB_STATE), std::string(" /tmp/root")})
    if (mounts.find(mark) != std::string::npos) s += "a mount at " + mark + "\n";
  return s;
}

std::string bytesOf(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

std::string fieldAt(const std::string& bytes, size_t at, size_t n) {
  return bytes.size() >= at + n ? bytes.substr(at, n) : "";
}

}  // namespace
