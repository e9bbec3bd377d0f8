// Small steps shared by the tests that run Windows programs in namespaces.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netlab.h"
#include "sandbox.h"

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

// A Linux path as Wine's Z: drive names it.
inline std::string onZ(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

// The window tests' X server, display :96.
inline constexpr char kXvfb[] = "Xvfb :96 -screen 0 1280x1024x24 -nolisten tcp";

// kXvfb started on host with its log in /tmp/xvfb.log; true once its socket
// stands in the sandbox's /tmp (within 10 s).
inline bool startLabDisplay(NetLab& lab, const std::string& host) {
  lab.start(host, {"sh", "-c", std::string("exec ") + kXvfb}, "/tmp/xvfb.log");
  const char socket[] = "/tmp/.X11-unix/X96";
  for (int waited = 0; waited < 10000; waited += 50) {
    if (access(socket, F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return access(socket, F_OK) == 0;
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
