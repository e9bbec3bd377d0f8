/*
 * Builds a small network inside the kernel: a namespace sw holds a bridge, and each host is a
 * namespace joined to it by a veth pair. Its programs run in forked children that enter the host's
 * namespace first, so the test process stays in its own. The constructor must succeed (ok) before
 * hosts are added, and hosts must exist before programs start in them. The pids and host names
 * collected on the way are what the destructor kills and deletes.
 */
#include "netlab.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sandbox.h"
#include "test_time.h"

namespace {

// Gives one number for both kinds of end: the exit code, or 128 plus the signal, so a SIGKILL (9)
// reads as 137. -1 means the child could not be waited for.
int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

// Moves the calling thread for good; the callers here are forked children. The descriptor can be
// closed afterwards, as membership does not depend on it.
bool joinNetns(const std::string& host) {
  const int f = open(("/run/netns/" + host).c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return false;
  const bool joined = setns(f, CLONE_NEWNET) == 0;
  close(f);
  return joined;
}

bool awaitLinkRunning(const std::string& ns, const std::string& ifname, long long guardMs) {
  // A child in the namespace listens for its link changes, then asks for
  // the link as it is (so that no change falls between the two), and ends
  // 0 once the link's operational state is up.
  const long long guard = vktest::guardMs(guardMs);
  constexpr unsigned char kOperUp = 6;  // IF_OPER_UP (RFC 2863), of linux/if.h, which net/if.h excludes
  // The child's exit code is 0 for up, 1 when the wait ran out and 2 when a step failed; the
  // parent turns anything but 0 into false.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!joinNetns(ns)) _exit(2);
    const unsigned index = if_nametoindex(ifname.c_str());
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (!index || s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) _exit(2);
    struct {
      nlmsghdr h;
      ifinfomsg i;
    } ask{};
    ask.h.nlmsg_len = sizeof ask;
    ask.h.nlmsg_type = RTM_GETLINK;
    ask.h.nlmsg_flags = NLM_F_REQUEST;
    ask.i.ifi_family = AF_UNSPEC;
    ask.i.ifi_index = static_cast<int>(index);
    if (send(s, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) _exit(2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard);
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
      // Measured against a fixed end, so news of other links does not prolong the wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{s, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) _exit(1);
      const ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) _exit(2);
      int len = static_cast<int>(n);
      // One datagram can hold several messages, and the group reports every link of the namespace,
      // hence the filter on type and index.
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type != RTM_NEWLINK) continue;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        if (info->ifi_index != static_cast<int>(index)) continue;
        int attrLen = static_cast<int>(IFLA_PAYLOAD(h));
        for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen))
          if (a->rta_type == IFLA_OPERSTATE && *static_cast<const unsigned char*>(RTA_DATA(a)) == kOperUp) _exit(0);
      }
    }
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NetLab::NetLab() {
  mkdir("/run/netns", 0755);
  // A tmpfs of its own keeps the lab's names, such as sw, apart from namespaces the system already
  // lists there.
  if (mount("tmpfs", "/run/netns", "tmpfs", 0, "size=1m,mode=0755") != 0) return;
  ok = shell("ip link set lo up && ip netns add sw && ip -n sw link set lo up && "
             "ip -n sw link add br0 type bridge && ip -n sw link set br0 up") == 0;
  // A plain switch: where the bridge netfilter hooks are on, they would check
  // (and drop) what the tests send on purpose.
  shell("ip netns exec sw sh -c 'for f in /proc/sys/net/bridge/bridge-nf-call-*; do "
        "[ -e \"$f\" ] && echo 0 > \"$f\"; done' 2>/dev/null");
}

// Programs are killed and reaped before the namespaces go, because a namespace lives on while a
// process is in it, even after its name is deleted.
NetLab::~NetLab() {
  for (pid_t pid : started) {
    kill(pid, SIGKILL);
    waitExit(pid);
  }
  // One ip for all: a process per host took a second on a busy machine.
  std::string batch;
  // With -force, ip goes on after a failed line, so a host that was only half made does not keep
  // the others from being deleted.
  for (const auto& h : hosts) batch += "netns del " + h + "\n";
  batch += "netns del sw\n";
  shell("printf '" + batch + "' | ip -force -batch - 2>/dev/null");
  umount2("/run/netns", MNT_DETACH);
}

// Host and interface names go into the shell text unquoted, so they must be plain words. An empty
// cidr adds no address. With txOffload false the kernel fills in checksums before a packet leaves,
// which matters to programs that read raw packets.
bool NetLab::addHost(const std::string& host, const std::string& ifname, const std::string& cidr, bool txOffload) {
  if (!ok) return false;
  std::string port = "p";
  // The counter keeps the bridge-side names unique within sw: after p3 comes p4.
  port += std::to_string(++links);
  std::string c = "ip netns add " + host + " && ip -n " + host + " link set lo up && ip link add " + port +
                  " netns sw type veth peer name " + ifname + " netns " + host + " && ip -n sw link set " + port +
                  " master br0 up && ip -n " + host + " link set " + ifname + " up";
  if (!cidr.empty()) c += " && ip -n " + host + " addr add " + cidr + " dev " + ifname;
  if (!txOffload) c += " && ip netns exec " + host + " ethtool -K " + ifname + " tx off >/dev/null";
  // Recorded before the commands run, so that a failure halfway is still cleaned up.
  hosts.push_back(host);
  return shell(c) == 0;
}

pid_t NetLab::start(const std::string& host, const std::vector<std::string>& argv, const std::string& logPath) {
  std::fflush(nullptr);
  // The log is emptied before start returns: a wait for the program's ready
  // line must not find it in what an earlier run left there.
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = forkEndingWithParent();
  // A failure in the child does not show in start's result: it ends with 120 (namespace not
  // joined) or 127 (program not run), which awaitReady can report.
  if (pid == 0) {
    if (!joinNetns(host)) _exit(120);
    if (log >= 0) {
      // The copies made by dup2 survive the exec, while log itself closes there.
      dup2(log, 1);
      dup2(log, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  // A failed fork's -1 must stay out of the list: kill(-1, SIGKILL) would strike every process it
  // may signal.
  if (pid > 0) started.push_back(pid);
  return pid;
}

// Only a pid still in the list is signalled, so a second stop cannot hit a process that has since
// taken the number.
void NetLab::stop(pid_t pid) {
  for (auto it = started.begin(); it != started.end(); ++it)
    if (*it == pid) {
      kill(pid, SIGKILL);
      waitExit(pid);
      started.erase(it);
      return;
    }
}

std::string NetLab::awaitReady(pid_t pid, const std::string& name, const std::string& readyLog,
                               const std::string& ready, long long guardMs) {
  siginfo_t end{};
  // Looked at without reaping it: stop() and the lab's end still wait for it.
  const auto ended = [&] { return pid <= 0 || childEnded(pid, &end); };
  // True for the ready line and for an early end alike, so the log is read once more below to tell
  // them apart. A program that wrote the line and then ended counts as ready.
  const bool shown = vktest::waitUntil(
      [&] { return readTextFile(readyLog).find(ready) != std::string::npos || ended(); }, guardMs, 20);
  if (readTextFile(readyLog).find(ready) != std::string::npos) return "";
  std::string why = name + " did not start";
  if (pid <= 0)
    why += " (no process)";
  else if (ended())
    why += " (" + endText(end) + ")";
  else if (!shown)
    why += " within " + std::to_string(vktest::guardMs(guardMs)) + " ms";
  return why + "; its log " + readyLog + ":\n" + readTextFile(readyLog);
}

// The body runs in a child, so what it changes in captured variables is lost to the caller; only
// its result comes back, cut to 8 bits (256 would read as 0).
int NetLab::run(const std::string& host, const std::function<int()>& body) {
  // Pending output would be copied into the child and written a second time by its own flush.
  std::fflush(nullptr);
  const pid_t pid = forkEndingWithParent();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Mounts the body makes stay in the child; without the private marking they could spread to
    // the test's own tree.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(121);
    if (!joinNetns(host)) _exit(120);
    const int r = body();
    std::fflush(nullptr);
    _exit(r);
  }
  return waitExit(pid);
}

std::vector<std::string> dnsmasqArgs(const std::string& ifname, const std::string& first, const std::string& last,
                                     const std::string& dir) {
  // Staying in the foreground keeps the started pid that of the server itself, so killing it
  // works. Port 0 turns DNS off, and the empty configuration keeps the machine's own settings out.
  std::vector<std::string> args = {"dnsmasq",
                                   "--keep-in-foreground",
                                   "--conf-file=/dev/null",
                                   "--port=0",
                                   "--no-ping",
                                   "--user=root",
                                   // Changing group would clear the parent-death signal the lab set,
                                   // and a dnsmasq outliving a killed test would hold its namespace.
                                   "--group=root",
                                   "--bind-interfaces",
                                   "--interface=" + ifname};
  if (!first.empty()) args.push_back("--dhcp-range=" + first + "," + last + ",255.255.255.0,1h");
  // The list needs one element type, so the plain literals are wrapped as strings to match the
  // joined ones.
  for (const std::string& a : {"--dhcp-leasefile=" + dir + "/dnsmasq.leases", "--pid-file=" + dir + "/dnsmasq.pid",
                               std::string("--dhcp-vendorclass=set:vk,velkor"), std::string("--log-dhcp"),
                               std::string("--log-facility=-")})
    args.push_back(a);
  return args;
}
