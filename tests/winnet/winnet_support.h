// Small steps shared by the tests that run Windows programs in namespaces.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netlab.h"
#include "sandbox.h"
#include "test_time.h"

// The sandbox of a network test with Wine: its own network, and room in its
// /tmp for the wine server's folder and the programs' output.
inline SandboxOptions winNetwork() {
  SandboxOptions o = ownNetwork();
  o.tmpSize = "64m";
  return o;
}

// The two hosts most tests need: the server "srv" (10.9.0.1/24, where the
// Windows program runs) and a terminal "term" (10.9.0.2/24).
inline bool addServerAndTerminal(NetLab& lab) {
  return lab.ok && lab.addHost("srv", "eth0", "10.9.0.1/24") && lab.addHost("term", "eth0", "10.9.0.2/24");
}

// Runs body on a thread of its own that joined the host's network
// namespace (a namespace is a thread's own), and gives its result.
template <class F>
auto inHost(const std::string& host, F body) {
  return std::async(std::launch::async, [host, body] {
    if (!joinNetns(host)) throw std::runtime_error("no namespace " + host);
    return body();
  });
}

namespace winnet {

// A flag shared by the test and a host's thread: the thread raises it once
// it is ready (bound, listening) and the test waits for that, or the test
// raises it to end the thread's work.  Copies share the flag, so a host's
// body takes it by value.
class flag {
 public:
  void raise() const { m_raised->store(true); }
  bool raised() const { return m_raised->load(); }
  // True once raised, within the guard ms.
  bool wait(long long ms = 20000) const {
    return vktest::waitUntil([this] { return raised(); }, ms);
  }

 private:
  std::shared_ptr<std::atomic<bool>> m_raised = std::make_shared<std::atomic<bool>>(false);
};

// A guard of ms, scaled, as the int the socket steps of netio.h take.
inline int guard(long long ms) { return static_cast<int>(vktest::guardMs(ms)); }

// A guard of ms, scaled, as the timeval of a socket's receive time-out.
inline timeval guardTimeval(long long ms) {
  const long long scaled = vktest::guardMs(ms);
  return timeval{static_cast<time_t>(scaled / 1000), static_cast<suseconds_t>(scaled % 1000 * 1000)};
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// A dnsmasq of dnsmasqArgs with its output in log serves DHCP once it has
// logged its range (it binds its socket before); false after the guard ms.
inline bool dnsmasqServing(const std::string& log, long long ms = 30000) {
  return vktest::waitUntil([&] { return readFile(log).find("DHCP, IP range") != std::string::npos; }, ms, 50);
}

// A Linux path as Wine's Z: drive names it.
inline std::string onZ(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

// The window tests' X server, display :96.
inline constexpr char kXvfb[] = "Xvfb :96 -screen 0 1280x1024x24 -nolisten tcp";

// kXvfb started on host with its log in /tmp/xvfb.log; true once its socket
// stands in the sandbox's /tmp (within a guard of 30 s).
inline bool startLabDisplay(NetLab& lab, const std::string& host) {
  lab.start(host, {"sh", "-c", std::string("exec ") + kXvfb}, "/tmp/xvfb.log");
  return vktest::waitUntil([] { return access("/tmp/.X11-unix/X96", F_OK) == 0; }, 30000, 50);
}

// The steps of the scripted window (mainhost.exe) into /tmp/script.txt, a
// line each.
inline bool writeScript(const std::vector<std::string>& steps) {
  std::string lines;
  for (const std::string& step : steps) lines += step + "\r\n";
  return writeFile("/tmp/script.txt", lines);
}

// The command line of the scripted window of the Windows tree over the
// data root /tmp/data, running /tmp/script.txt.
inline std::vector<std::string> scriptedWindow(const std::string& tree) {
  return {"vkc/mainhost.exe", onZ(tree), "Z:\\tmp\\data", "-f", "Z:\\tmp\\script.txt"};
}

// The configurator's data root /tmp/data with its folders, empty.
inline void makeDataRoot() {
  for (const char* folder : {"", "/Terminals", "/Templates", "/Connections", "/Everyone", "/Logs", "/DHCP"})
    ASSERT_EQ(mkdir((std::string("/tmp/data") + folder).c_str(), 0755), 0) << folder;
}

}  // namespace winnet
