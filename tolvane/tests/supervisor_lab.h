// The supervisor end to end: the real program as process 1 of a terminal
// namespace (10.9.0.2 on eth0), with a server namespace (10.9.0.1, the
// configurator's side) and another host (10.9.0.3) on the same switch.  The
// test process is chrooted into the terminal root in the terminal's network
// namespace; inServer and inOther run a piece of it in the other hosts'
// namespaces (the sockets made there stay there; programs started there
// keep the terminal root's files).  The terminal's records reach the
// supervisor as the boot shell hands them over, in catctl frames.
//
// Made inside a sandbox with a private network (EXPECT_SANDBOXED(...,
// ownNetwork())): everything goes with it.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "catctlRecords.h"
#include "netio.h"
#include "netlab.h"
#include "terminal_root.h"
#include "test_time.h"

inline const unsigned char kLabMac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
#define LAB_SERVER "10.9.0.1"
#define LAB_TERMINAL "10.9.0.2"
#define LAB_OTHER "10.9.0.3"

// Polls cond every 20 ms until it holds or the guard ms (scaled by
// VK_TEST_TIME_SCALE) runs out.
template <class F>
bool waitUntil(F cond, long long ms) {
  return vktest::waitUntil(cond, ms, 20);
}

void putU32(std::string& out, unsigned v);
unsigned getU32(const std::string& in, size_t at);
// The address (network order) of dotted text.
unsigned labAddress(const char* dotted);

// ---- the terminal's side: catctl as the boot shell uses it ---------------------

std::string frame(unsigned char type, const std::string& body);
std::string logFrame(const std::string& line);
// Network-up for host t1 at 10.9.0.2/24, DHCP server 10.9.0.1, network boot.
std::string networkUpFrame(bool leaseValid);
std::string servicesFrame(unsigned managed, unsigned httpd = SERVICE_OFF, bool scanner = false);
// A root client of the supervisor's catctl with its hello sent; -1 on failure.
int catctlClient(const std::string& name);

// ---- the peers' side ---------------------------------------------------------------

// A TCP connection to address:port, -1 when refused or not made within 10 s
// (a guard, scaled).
int connectTcp(const char* address, int port);
// True when the peer's end of stream comes within ms, scaled as a guard
// (bytes before it are dropped).
bool endOfStream(int fd, long long ms);
// The log spool of the terminal root.
std::string spool();
// The connections the TCP listener on port of the namespace the caller is in
// has accepted and that are still up; -1 while one waits for its accept, or
// when nothing listens there.
int acceptedConnections(int port);

struct supervisorLabOptions {
  // Extra host paths bound read-only at the same place in the terminal root.
  std::vector<std::string> binds;
  // Files written into the root before the supervisor starts (path, content).
  std::vector<std::pair<std::string, std::string>> files;
  // Run inside the root (chrooted, in the terminal's network namespace) just
  // before the supervisor starts.  The supervisor gets a mount namespace of
  // its own at start, so fixtures mounted later (over /sys, say) stay unseen
  // by it; mounts made here are its too.  A fatal failure here fails the lab.
  std::function<void()> beforeStart;
};

struct supervisorLab {
  NetLab net;
  int serverNs = -1, terminalNs = -1, otherNs = -1;
  int kmsg = -1;
  pid_t init = -1;
  std::string why;

  explicit supervisorLab(const supervisorLabOptions& options = {});
  ~supervisorLab();
  bool ok() const { return init > 0; }

  template <class F>
  auto inServer(F body) {
    return inHost(serverNs, body);
  }
  template <class F>
  auto inOther(F body) {
    return inHost(otherNs, body);
  }

  // How process 1 ended: its signal, 1000 + exit status, or -1 when it still
  // ran after ms (scaled as a guard; 0 asks only whether it ended).
  int endOf(long long ms);

 private:
  template <class F>
  auto inHost(int ns, F body) {
    enter(ns);
    auto result = body();
    enter(terminalNs);
    return result;
  }
  void enter(int ns);
};

// Runs argv (a path inside the terminal root) in a child of the calling
// process, in the network namespace it is in now; its standard output (and
// error) and exit status (128+N for signal N, -1 when it did not end within
// the guard ms, scaled, and was killed).
struct programResult {
  int status = -1;
  std::string output;
};
programResult runProgram(const std::vector<std::string>& argv, long long ms, const std::string& input = "");
