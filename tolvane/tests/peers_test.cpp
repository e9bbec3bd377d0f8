// The address-conflict watch and scanner sharing of the real supervisor
// against real peers on the lab's switch: iputils arping from the other host
// claiming the terminal's address, Debian's saned served by the supervisor
// and scanimage on the server asking it for an image.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "arp.h"
#include "catctlRecords.h"
#include "sandbox.h"
#include "saned.h"
#include "supervisor_lab.h"
#include "termlib_support.h"

namespace {

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The MAC of an interface of the namespace the caller is in.
std::string macOf(const char* ifname) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq r{};
  std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", ifname);
  const bool ok = s >= 0 && ioctl(s, SIOCGIFHWADDR, &r) == 0;
  if (s >= 0) close(s);
  return ok ? std::string(r.ifr_hwaddr.sa_data, 6) : "";
}

std::string macText(const std::string& mac) {
  char text[18] = "";
  const auto* m = reinterpret_cast<const unsigned char*>(mac.data());
  if (mac.size() == 6) std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// The ARP packet socket of the supervisor, as this network namespace lists
// its packet sockets (type 2: datagram, protocol 0806).
// A packet socket of the test's own for ARP, opened before the supervisor's
// watch: the kernel hands an arriving packet to the sockets of its protocol
// newest first, so a packet this one holds is in the watch's queue already.
int arpObserver() { return socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP)); }

// Whether the observer has had an ARP reply sent from mac (what it holds is
// read away).
bool replySeenFrom(int observer, const std::string& mac) {
  bool seen = false;
  unsigned char packet[128];
  for (ssize_t n; (n = recv(observer, packet, sizeof packet, 0)) > 0;) {
    // Ethernet header, then the ARP operation at 20 and the sender's MAC at 22.
    if (n >= 28 && packet[20] == 0 && packet[21] == 2 && std::memcmp(packet + 22, mac.data(), 6) == 0) seen = true;
  }
  return seen;
}

// Bytes waiting in the supervisor's ARP watch (-1 when it is not open).
long arpWatchQueued() {
  const std::string table = readTextFile("/proc/net/packet");
  for (size_t at = table.find('\n'); at != std::string::npos; at = table.find('\n', at + 1)) {
    char sk[32];
    int refs = 0, type = 0, iface = 0, running = 0;
    unsigned protocol = 0;
    long queued = 0;
    if (std::sscanf(table.c_str() + at + 1, "%31s %d %d %x %d %d %ld", sk, &refs, &type, &protocol, &iface, &running,
                    &queued) == 7 &&
        type == 2 && protocol == 0x0806)
      return queued;
  }
  return -1;
}

bool arpWatchOpen() {
  const std::string table = readTextFile("/proc/net/packet");
  for (size_t at = table.find('\n'); at != std::string::npos; at = table.find('\n', at + 1)) {
    char sk[32];
    int refs = 0, type = 0;
    unsigned protocol = 0;
    if (std::sscanf(table.c_str() + at + 1, "%31s %d %d %x", sk, &refs, &type, &protocol) == 4 && type == 2 &&
        protocol == 0x0806)
      return true;
  }
  return false;
}

// The scanner daemons among the supervisor's children, finished ones not
// yet reaped included.
int sanedChildren(pid_t supervisor) {
  const std::string self = "/proc/" + std::to_string(supervisor);
  const std::string children = readTextFile(self + "/task/" + std::to_string(supervisor) + "/children");
  int n = 0;
  for (size_t at = 0; at < children.size();) {
    char* end = nullptr;
    const long pid = std::strtol(children.c_str() + at, &end, 10);
    if (end == children.c_str() + at) break;
    at = static_cast<size_t>(end - children.c_str());
    if (readTextFile("/proc/" + std::to_string(pid) + "/comm") == "saned\n") ++n;
  }
  return n;
}

programResult run(const std::string& command, long long ms = 30000) { return runProgram({"/bin/sh", "-c", command}, ms); }

}  // namespace

// The other host takes the terminal's address and announces it, first as
// unsolicited requests, then as an unsolicited reply: one report with its
// MAC, which stays the only one until the mark is removed.  A server asking
// for the terminal's address before that, and the answer, are no conflict.
TEST(PeersE2E, AnotherHostAnnouncingTheTerminalsAddressIsReportedOnce) {
  ASSERT_EQ(access("/usr/bin/arping", X_OK), 0) << "iputils-arping is missing (scripts/deps.sh installs it)";
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        // The terminal's interface carries the MAC its hardware record names.
        ASSERT_EQ(run("ip link set eth0 address 02:00:00:aa:bb:cc").status, 0);
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0);
        const int observer = arpObserver();
        ASSERT_GE(observer, 0);
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false)));
        ASSERT_TRUE(waitUntil(arpWatchOpen, 10000)) << readTextFile("/proc/net/packet");

        const programResult asked = lab.inServer([] { return run("arping -c 1 -w 5 -I srv " LAB_TERMINAL); });
        EXPECT_EQ(asked.status, 0) << asked.output;
        EXPECT_NE(asked.output.find("[02:00:00:AA:BB:CC]"), std::string::npos) << asked.output;

        const std::string other = lab.inOther([] { return macOf("other"); });
        ASSERT_EQ(other.size(), 6u);
        const programResult claimed = lab.inOther([] {
          return run("ip addr add " LAB_TERMINAL "/24 dev other && arping -U -c 2 -I other " LAB_TERMINAL);
        });
        ASSERT_EQ(claimed.status, 0) << claimed.output;
        const std::string who = "Someone in the network with MAC " + macText(other) + "\n";
        ASSERT_TRUE(waitUntil([&] { return spool().find(who) != std::string::npos; }, 10000)) << spool();
        // A reply that claims the address changes nothing more.
        const programResult answered = lab.inOther([] { return run("arping -A -c 1 -I other " LAB_TERMINAL); });
        ASSERT_EQ(answered.status, 0) << answered.output;
        // Nothing the supervisor does shows the reply read (reports stop while
        // the mark stands): it is read once it has come and the watch's
        // queue is empty again.
        ASSERT_TRUE(waitUntil([&] { return replySeenFrom(observer, other); }, 10000)) << "the reply came";
        ASSERT_TRUE(waitUntil([] { return arpWatchQueued() == 0; }, 10000)) << readTextFile("/proc/net/packet");
        std::string log = spool();
        EXPECT_EQ(occurrences(log, "FATAL ERROR.\n"), 1) << log;
        EXPECT_EQ(occurrences(log, "Someone in the network with MAC "), 1) << log;
        EXPECT_EQ(occurrences(log, who + "use same IP " LAB_TERMINAL " as this terminal.\n"), 1) << log;
        EXPECT_EQ(readTextFile(IP_REUSED_PATH), other);

        // Once the mark is gone, the next claim is reported again.
        ASSERT_EQ(unlink(IP_REUSED_PATH), 0);
        EXPECT_EQ(lab.inOther([] { return run("arping -A -c 1 -I other " LAB_TERMINAL).status; }), 0);
        EXPECT_TRUE(waitUntil([] { return occurrences(spool(), "FATAL ERROR.\n") == 2; }, 10000)) << spool();
        EXPECT_EQ(readTextFile(IP_REUSED_PATH), other);
        log = spool();
        EXPECT_EQ(occurrences(log, "use same IP " LAB_TERMINAL " as this terminal.\n"), 2) << log;
        close(observer);
        close(catctl);
      },
      ownNetwork());
}

// The supervisor hands each connection on the scanner port to Debian's
// saned as an inetd would; scanimage on the server, through SANE's network
// backend, gets an image of saned's test backend from each of two daemons
// scanning at once, while a third waits for a quiet client.
TEST(PeersE2E, ScanimageGetsAnImageFromADaemonOfItsOwn) {
  for (const char* peer : {"/usr/sbin/saned", "/usr/bin/scanimage"})
    ASSERT_EQ(access(peer, X_OK), 0) << peer << ": sane-utils is missing (scripts/deps.sh installs it)";
  char host[256] = "";
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  supervisorLabOptions options;
  options.files = {
      // saned lets nobody in while the terminal's own name does not resolve.
      {"/etc/nsswitch.conf", "hosts: files\n"},
      {"/etc/hosts", "127.0.0.1 localhost\n" LAB_TERMINAL " " + std::string(host) + "\n"},
      // The daemon's side: the terminal's network may scan, with the test backend.
      {"/etc/sane.d/saned.conf", "10.9.0.0/24\n"},
      {"/etc/sane.d/dll.conf", "test\n"},
      {"/etc/sane.d/test.conf", "resolution 50\n"},  // its default: 80 x 100 mm of black
      // The client's side, kept apart (SANE_CONFIG_DIR): only the network backend.
      {"/etc/sane-client/dll.conf", "net\n"},
      {"/etc/sane-client/net.conf", "connect_timeout = 5\n" LAB_TERMINAL "\n"},
  };
  EXPECT_SANDBOXED(
      [&] {
        failOnFatal();
        supervisorLab lab(options);
        ASSERT_TRUE(lab.ok()) << lab.why;
        ASSERT_EQ(symlink("/usr/sbin/saned", SANED_PATH), 0);
        EXPECT_EQ(lab.inServer([] { return connectTcp(LAB_TERMINAL, SANED_PORT); }), -1)
            << "no scanner before the services message";

        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0);
        ASSERT_TRUE(sendAll(catctl, servicesFrame(SERVICE_OFF, SERVICE_OFF, true)));
        ASSERT_TRUE(waitUntil([] { return spool().find("Saned listener active.\n") != std::string::npos; }, 10000))
            << spool();

        // A client that stays quiet keeps its daemon while the others come and go.
        const int quiet = lab.inServer([] { return connectTcp(LAB_TERMINAL, SANED_PORT); });
        ASSERT_GE(quiet, 0);
        ASSERT_TRUE(waitUntil([&] { return sanedChildren(lab.init) == 1; }, 10000));

        setenv("SANE_CONFIG_DIR", "/etc/sane-client", 1);
        const std::string scan = "scanimage -d net:" LAB_TERMINAL ":test:0 --format=pnm";
        const programResult scanned = lab.inServer([&] {
          return run(scan + " > /tmp/scan1.pnm 2>/tmp/scan1.err & " + scan + " > /tmp/scan2.pnm 2>/tmp/scan2.err & wait",
                     60000);
        });
        EXPECT_EQ(scanned.status, 0) << scanned.output;
        // An 8-bit grey page: the PNM header, then 157 x 196 pixels.
        const std::string header = "P5\n# SANE data follows\n157 196\n255\n";
        for (const char* image : {"/tmp/scan1", "/tmp/scan2"}) {
          const std::string pnm = readTextFile(std::string(image) + ".pnm");
          EXPECT_EQ(pnm.substr(0, header.size()), header) << readTextFile(std::string(image) + ".err");
          EXPECT_EQ(pnm.size(), header.size() + 157 * 196) << image;
        }
        const std::string log = spool();
        std::set<int> daemons;
        for (size_t at = log.find("saned started, PID "); at != std::string::npos;
             at = log.find("saned started, PID ", at + 1))
          daemons.insert(std::atoi(log.c_str() + at + std::strlen("saned started, PID ")));
        EXPECT_EQ(occurrences(log, "saned started, PID "), 3) << log;
        EXPECT_EQ(daemons.size(), 3u) << log;
        // Each daemon ends with its client, and nothing is left of it.
        EXPECT_TRUE(waitUntil([&] { return sanedChildren(lab.init) == 1; }, 10000));
        close(quiet);
        EXPECT_TRUE(waitUntil([&] { return sanedChildren(lab.init) == 0; }, 10000));
        close(catctl);
      },
      ownNetwork());
}
