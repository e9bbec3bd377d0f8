// The scripted Wireless Extensions driver of the Wi-Fi tests: each request
// is logged with its payload as the driver sees it, and the driver answers as
// the case scripts it (errors, the access point, the range record and the
// scan events).  Waits run on a fake clock.  Runs happen in a child on a
// pseudo-terminal, so that every screen is seen and answered instead of
// waiting for a key for ever.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "setup-wifi.h"
#include "unicode.h"

namespace wifitest {

using Trace = std::vector<std::string>;

inline Trace operator+(Trace a, const Trace& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- the scripted driver ------------------------------------------------------------

inline const unsigned char kAccessPoint[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr short kInitialFlags = IFF_BROADCAST | IFF_MULTICAST;

struct Driver {
  // errno of each call of a request, in order (0: success); past the end
  // every call succeeds.
  std::map<unsigned long, std::deque<int>> errors;
  // SIOCGIWAP answers unassociated for this many polls, then with ap
  // (-1: never).
  int apAfter = 0;
  unsigned char unassociated[6] = {};
  unsigned char ap[6] = {};
  // SIOCGIWRANGE answer (copied up to the caller's length) and the events
  // SIOCGIWSCAN gives; more events than the caller's buffer holds give
  // E2BIG with the length they need.
  std::string range;
  std::string scan;
  // State.
  short flags = kInitialFlags;
  int polls = 0;
  long long now = 0;
};

inline Driver g_driver;

inline std::string quoted(const char* bytes, int n) {
  std::string out = "\"";
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    char hex[8];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

inline std::string describe(unsigned long request, void* argument) {
  auto* iw = static_cast<iwreq*>(argument);
  auto* ifr = static_cast<ifreq*>(argument);
  const std::string name = std::string(" ") + std::string(ifr->ifr_name, strnlen(ifr->ifr_name, IFNAMSIZ));
  char text[256];
  switch (request) {
    case SIOCSIWESSID:
      return "SIOCSIWESSID" + name + " " + quoted(static_cast<const char*>(iw->u.essid.pointer), iw->u.essid.length) +
             " flags " + std::to_string(iw->u.essid.flags);
    case SIOCSIWFREQ:
      std::snprintf(text, sizeof text, "SIOCSIWFREQ%s m %d e %d flags %d", name.c_str(), iw->u.freq.m, iw->u.freq.e,
                    iw->u.freq.flags);
      return text;
    case SIOCSIWENCODE:
      std::snprintf(text, sizeof text, "SIOCSIWENCODE%s flags 0x%04X length %d key ", name.c_str(),
                    iw->u.encoding.flags, iw->u.encoding.length);
      return text + (iw->u.encoding.pointer
                         ? quoted(static_cast<const char*>(iw->u.encoding.pointer), iw->u.encoding.length)
                         : std::string("none"));
    case SIOCGIWAP:
      return "SIOCGIWAP" + name;
    case SIOCGIWRANGE:
      return "SIOCGIWRANGE" + name + " length " + std::to_string(iw->u.data.length);
    case SIOCSIWSCAN:
      return "SIOCSIWSCAN" + name + " length " + std::to_string(iw->u.data.length);
    case SIOCGIWSCAN:
      return "SIOCGIWSCAN" + name + " length " + std::to_string(iw->u.data.length);
    case SIOCGIFFLAGS:
      return "SIOCGIFFLAGS" + name;
    case SIOCSIFFLAGS:
      std::snprintf(text, sizeof text, "SIOCSIFFLAGS%s flags 0x%04X", name.c_str(), ifr->ifr_flags & 0xFFFF);
      return text;
    default:
      std::snprintf(text, sizeof text, "request 0x%lX", request);
      return text;
  }
}

inline int fakeIoctl(int, unsigned long request, void* argument) {
  amessage("driver: %s", describe(request, argument).c_str());
  auto& queue = g_driver.errors[request];
  if (!queue.empty()) {
    const int error = queue.front();
    queue.pop_front();
    if (error) {
      errno = error;
      return -1;
    }
  }
  if (request == SIOCGIWRANGE || request == SIOCGIWSCAN) {
    iw_point& data = static_cast<iwreq*>(argument)->u.data;
    const std::string& bytes = request == SIOCGIWRANGE ? g_driver.range : g_driver.scan;
    if (request == SIOCGIWSCAN && bytes.size() > data.length) {
      data.length = static_cast<unsigned short>(bytes.size() > 65535 ? 65535 : bytes.size());
      errno = E2BIG;
      return -1;
    }
    const size_t n = bytes.size() < data.length ? bytes.size() : data.length;
    std::memcpy(data.pointer, bytes.data(), n);
    data.length = static_cast<unsigned short>(n);
  }
  if (request == SIOCGIFFLAGS) static_cast<ifreq*>(argument)->ifr_flags = g_driver.flags;
  if (request == SIOCSIFFLAGS) g_driver.flags = static_cast<ifreq*>(argument)->ifr_flags;
  if (request == SIOCGIWAP) {
    const bool answered = g_driver.apAfter >= 0 && g_driver.polls >= g_driver.apAfter;
    ++g_driver.polls;
    sockaddr& address = static_cast<iwreq*>(argument)->u.ap_addr;
    address.sa_family = 1;  // ARPHRD_ETHER
    std::memcpy(address.sa_data, answered ? g_driver.ap : g_driver.unassociated, 6);
  }
  return 0;
}

inline long long fakeNow() { return g_driver.now; }
inline void fakeSleep(int ms) {
  amessage("clock: sleep %d", ms);
  g_driver.now += ms;
}

// ---- expected requests -----------------------------------------------------------------

inline std::string essid(const std::string& bytes) {
  return "SIOCSIWESSID eth0 " + quoted(bytes.data(), static_cast<int>(bytes.size())) + " flags 1";
}
inline std::string freq(int channel) { return "SIOCSIWFREQ eth0 m " + std::to_string(channel) + " e 0 flags 1"; }
inline std::string encode(unsigned flags, const char* key) {
  char text[96];
  std::snprintf(text, sizeof text, "SIOCSIWENCODE eth0 flags 0x%04X length %d key ", flags,
                key ? static_cast<int>(std::strlen(key)) : 0);
  return text + (key ? quoted(key, static_cast<int>(std::strlen(key))) : std::string("none"));
}
inline Trace up() {
  char set[64];
  std::snprintf(set, sizeof set, "SIOCSIFFLAGS eth0 flags 0x%04X", kInitialFlags | IFF_UP | IFF_RUNNING);
  return {"SIOCGIFFLAGS eth0", set};
}
inline Trace down() {
  char set[64];
  std::snprintf(set, sizeof set, "SIOCSIFFLAGS eth0 flags 0x%04X", kInitialFlags);
  return {"SIOCGIFFLAGS eth0", set};
}
inline Trace polls(int n) { return Trace(n, "SIOCGIWAP eth0"); }

// A report line of this area, as the log shows it.
inline std::string reportLine(const char* function, int line, std::optional<int> number = std::nullopt,
                       const char* text = nullptr) {
  char message[256];
  if (text)
    std::snprintf(message, sizeof message, "%s", text);
  else if (number)
    std::snprintf(message, sizeof message, VK_INTERNAL_ERROR_TEXT_N, *number);
  else
    std::snprintf(message, sizeof message, "%s", VK_INTERNAL_ERROR_TEXT);
  char out[512];
  std::snprintf(out, sizeof out, "%20s (%5d), %20s: -- ERROR -- %s", "setup-wifi", line, function, message);
  return out;
}

// ---- running a join ----------------------------------------------------------------------

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

struct JoinRun {
  int status = -1;  // 1 joined, 0 failed, anything else: the child went wrong
  Trace requests;   // "driver:" lines without the prefix
  Trace reports;    // "-- ERROR --" lines
  std::vector<std::string> log;
  std::string screen;  // what the child wrote on its terminal
  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : log) n += l.find(needle) != std::string::npos;
    return n;
  }
};

// One step of a screen run: wait until the terminal shows text (empty: no
// wait), run check (when given), then press key (empty: none).
struct Step {
  std::string text;
  std::string key;
  std::function<void()> check = {};
};

// Runs body in a child on a pseudo-terminal with the scripted driver and the
// fake clock, and goes through the steps.  body's result is the exit status;
// a child still running after the steps is ended (a screen that never
// returns) and its status is then -1.
inline JoinRun runScreens(const Driver& driver, const std::function<int()>& body, const std::vector<Step>& steps,
                          bool expectEnd = true) {
  JoinRun run;
  harness::Pty pty(true);
  EXPECT_TRUE(pty.ok());
  g_driver = driver;
  harness::TtyChild child(pty.terminal(), [&] {
    g_wifiIoctl = fakeIoctl;
    g_wifiTiming = {500, 31000, fakeNow, fakeSleep};
    const int status = body();
    std::fflush(stdout);
    return status;
  });
  size_t seen = 0;
  for (const auto& step : steps) {
    if (!step.text.empty()) {
      // Each text is looked for after the previous one.
      EXPECT_TRUE(harness::waitFor([&] { return pty.output().find(step.text, seen) != std::string::npos; }))
          << "no screen with " << step.text << "\n" << pty.output().substr(seen);
      const size_t at = pty.output().find(step.text, seen);
      if (at != std::string::npos) seen = at + step.text.size();
    }
    if (step.check) step.check();
    if (!step.key.empty()) {
      EXPECT_TRUE(child.key(step.key)) << "key " << step.key.substr(1);
    }
  }
  if (expectEnd) {
    EXPECT_TRUE(harness::waitFor([&] {
      pty.output();
      return child.ended();
    }));
    run.status = child.wait();
  } else {
    child.end();
  }
  run.screen = pty.output();
  for (const auto& line : linesOf(child.log())) {
    run.log.push_back(line);
    if (line.rfind("driver: ", 0) == 0) run.requests.push_back(line.substr(8));
    if (line.find("-- ERROR --") != std::string::npos) run.reports.push_back(line);
  }
  return run;
}

// Runs join in a child with the scripted driver and the fake clock.  With
// screenText, waits for that text on the terminal and answers it with Esc.
inline JoinRun runJoin(const Driver& driver, const std::function<bool()>& join, const std::string& screenText = "") {
  std::vector<Step> steps;
  if (!screenText.empty()) steps.push_back({screenText, "\033"});
  return runScreens(driver, [&] { return join() ? 1 : 0; }, steps);
}

inline stroka_base<unsigned short> u16(const char* utf8) {
  unsigned short units[256];
  utf8ToUni(units, 256, utf8);
  return stroka_base<unsigned short>(units);
}

using Settings = std::vector<std::pair<const char*, const char*>>;

inline std::function<bool()> connectNet(const Settings& values) {
  return [values] {
    initrdConfigFile settings;
    for (const auto& [key, value] : values)
      if (!settings.list.setOption(key, u16(value))) return false;
    return wifi_connectNet(settings);
  };
}

inline Driver driverWith(std::function<void(Driver&)> script = {}) {
  Driver d;
  std::memcpy(d.ap, kAccessPoint, 6);
  if (script) script(d);
  return d;
}

}  // namespace wifitest
