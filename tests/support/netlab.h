// A small network of namespaces for tests of what crosses a network: one
// "switch" namespace with a bridge, and hosts joined to it by veth pairs.
// Meant to be made inside runSandboxed with privateNet and privateTmp: the
// namespaces' names live on a tmpfs of the sandbox's own over /run/netns, so
// nothing of this machine's network or files is touched, and everything goes
// when the sandbox ends.  Linux only; needs root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class NetLab {
 public:
  NetLab();
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  // A host namespace joined to the switch.  Its end of the link is named
  // ifname, gets the address cidr (none when empty), and is up.  txOffload
  // false turns checksum offload off on it (replies then carry full UDP
  // checksums).  False when anything failed.
  bool addHost(const std::string& host, const std::string& ifname, const std::string& cidr, bool txOffload = false);

  // Starts a program in a host namespace, its output to logPath; killed (and
  // waited for) when the lab ends, or when the process making the lab dies.
  pid_t start(const std::string& host, const std::vector<std::string>& argv, const std::string& logPath);
  // Stops one started program now.
  void stop(pid_t pid);
  // Waits until the started server pid is ready, that is until the file
  // readyLog holds ready, for at most the guard ms (scaled); it stops at
  // once when the server ended (not installed, refused its arguments).  ""
  // when ready, else why not, naming the server, with its log.
  std::string awaitReady(pid_t pid, const std::string& name, const std::string& readyLog, const std::string& ready,
                         long long guardMs = 20000);

  // Runs body in a forked child that joined the host's namespace and a
  // private mount namespace of its own; its exit status (128+N for signal N).
  int run(const std::string& host, const std::function<int()>& body);

  bool ok = false;

 private:
  std::vector<std::string> hosts;
  std::vector<pid_t> started;
  int links = 0;
};

// Joins the calling process to the named network namespace of the lab.
bool joinNetns(const std::string& host);

// Waits until the link ifname of the namespace ns is running (its
// operational state up), for at most the guard ms (scaled).  A link set up
// has its carrier at once, but the kernel makes it able to send only when
// its link watch runs, which on a busy machine may be a second or more
// later: a datagram sent before that is dropped, and the send still
// succeeds.
bool awaitLinkRunning(const std::string& ns, const std::string& ifname, long long guardMs = 10000);

// Arguments of a dnsmasq that serves DHCP only (no DNS, no ping check) on
// interface ifname from the range first..last (none when first is empty:
// the caller gives its own ranges), with the lease file under dir.
std::vector<std::string> dnsmasqArgs(const std::string& ifname, const std::string& first, const std::string& last,
                                     const std::string& dir);
