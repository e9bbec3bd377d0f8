// The lab's DHCP service: a configurator's data root read as its option
// loader, range reader and ignored-MAC reader read it, and turned into
// dnsmasq's arguments.  What the configurator skips must not reach the wire,
// and what it keeps must go out byte for byte.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dhcp_option_files.h"
#include "netlab.h"
#include "sandbox.h"
#include "test_time.h"

namespace {

using strings = std::vector<std::string>;

constexpr uint32_t kNetwork = 0x0A580000u;  // 10.88.0.0
constexpr uint32_t kMask = 0xFFFFFF00u;

void put(const std::string& path, const std::string& bytes) {
  shell("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
  ASSERT_TRUE(writeTextFile(path, bytes)) << path;
}

// The option arguments of one folder holding files.
strings optionsOf(const std::vector<std::pair<std::string, std::string>>& files) {
  shell("rm -rf /tmp/data && mkdir -p /tmp/data/DHCP");
  for (const auto& [name, bytes] : files) put("/tmp/data/DHCP/" + name, bytes);
  return dhcpFromDataRoot("/tmp/data", kNetwork, kMask).options;
}

}  // namespace

TEST(LabDhcp, OptionFilesAsTheConfiguratorLoadsThem) {
  EXPECT_SANDBOXED([] {
    const std::string v31(31, 'a'), v30(30, 'a');
    struct row {
      const char* what;
      std::vector<std::pair<std::string, std::string>> files;
      strings sent;
    };
    const row rows[] = {
        {"one record per code, the address file first", {{"003.ip", "10.0.0.1"}, {"003.str", "abc"}}, {"3,10.0.0.1"}},
        {"a list of two", {{"006.iplist", "10.0.0.1\r\n10.0.0.2"}}, {"6,10.0.0.1,10.0.0.2"}},
        {"a bad line rejects the list", {{"006.iplist", "10.0.0.1\r\n10.0.0.2\r\nx"}}, {}},
        {"a 16-bit number", {{"026.u16", "1500"}}, {"26,05:dc"}},
        {"blanks around a number", {{"026.u16", " \t1400 "}}, {"26,05:78"}},
        {"0 gives no value", {{"026.u16", "0"}}, {}},
        {"above 65535", {{"026.u16", "70000"}}, {}},
        {"a verifier of 31 characters", {{"018.str", v31}}, {"18," + v31}},
        {"a verifier of 30 characters", {{"018.str", v30}}, {}},
        {"option 18 is never automatic", {{"018.str", "[auto]"}}, {}},
        {"[AUTO]: dnsmasq's own value", {{"012.str", "[AUTO]"}, {"003.ip", "[auto]"}}, {}},
        {"\"[au\" counts as automatic", {{"067.str", "[au"}}, {}},
        {"the table's type wins", {{"026.u8", "5"}, {"003.str", "10.0.0.1"}}, {}},
        {"a later address file replaces", {{"100.bin", "ab"}, {"100.ip", "10.1.1.1"}}, {"100,10.1.1.1"}},
        {"bytes of a code outside the table", {{"043.bin", std::string("\x01\xff", 2)}}, {"43,01:ff"}},
        {"a text dnsmasq cannot send", {{"012.str", "[auto]\r\n"}, {"066.str", "a,b"}}, {}},
        {"names outside ddd.*", {{"3.ip", "10.0.0.1"}, {"003.ipx", "10.0.0.1"}, {"ip_range", ""}}, {}},
    };
    for (const row& r : rows) EXPECT_EQ(optionsOf(r.files), r.sent) << r.what;
  });
}

TEST(LabDhcp, RangesReservationsTerminalOptionsAndIgnoredMacs) {
  EXPECT_SANDBOXED([] {
    put("/tmp/data/DHCP/066.str", "10.88.0.1");
    put("/tmp/data/DHCP/ip_range",
        "# the lab's ranges\n10.88.0.100-10.88.0.150\n  10.88.0.200---10.88.0.210\n10.9.0.1-10.9.0.5\n10.88.0.99\n"
        "10.88.0.60-10.88.0.50\n");
    put("/tmp/data/DHCP/ignore_macs", "00:11:22:33:44:55\n00.11.22.33.44.AA\nnone\n00:11:22:33:44:66\n");
    put("/tmp/data/Terminals/00.1A.2B.3C.4D.5E/ip", "10.88.0.77");
    put("/tmp/data/Terminals/00.1A.2B.3C.4D.5E/026.u16", "1400");
    put("/tmp/data/Terminals/00.1A.2B.3C.4D.5E/host", "lab1");
    put("/tmp/data/Terminals/02.00.00.00.00.01/version", "5.0.7");  // neither options nor an address
    put("/tmp/data/Terminals/not-a-mac/ip", "10.88.0.78");
    const dhcpLabService s = dhcpFromDataRoot("/tmp/data", kNetwork, kMask);
    EXPECT_EQ(s.ranges, (strings{"10.88.0.100-10.88.0.150", "10.88.0.200-10.88.0.210", "10.88.0.99-10.88.0.99"}));
    EXPECT_EQ(s.reservations, strings{"00:1A:2B:3C:4D:5E 10.88.0.77"});
    EXPECT_EQ(s.ignored, (strings{"00:11:22:33:44:55", "00:11:22:33:44:AA"})) << "the list ends at its first non-MAC";
    EXPECT_EQ(s.arguments, (strings{"--dhcp-range=10.88.0.100,10.88.0.150,255.255.255.0,1h",
                                    "--dhcp-range=10.88.0.200,10.88.0.210,255.255.255.0,1h",
                                    "--dhcp-range=10.88.0.99,10.88.0.99,255.255.255.0,1h"}))
        << "the command line: the ranges alone";
    EXPECT_EQ(s.options, (strings{"66,10.88.0.1", "tag:001A2B3C4D5E,26,05:78"}));
    EXPECT_EQ(s.tags, strings{"dhcp-mac=set:001A2B3C4D5E,00:1A:2B:3C:4D:5E"}) << "the terminal with options of its own";
    EXPECT_EQ(s.hosts, (strings{"00:1A:2B:3C:4D:5E,10.88.0.77", "00:11:22:33:44:55,ignore", "00:11:22:33:44:AA,ignore"}));
    EXPECT_EQ(dhcpLabFile(s.hosts), "00:1A:2B:3C:4D:5E,10.88.0.77\n00:11:22:33:44:55,ignore\n00:11:22:33:44:AA,ignore\n");
    const auto noted = [&](const std::string& text) {
      return std::any_of(s.notes.begin(), s.notes.end(), [&](const std::string& n) { return n.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(noted("10.9.0.1-10.9.0.5\": skipped: outside the server's subnet"));
    EXPECT_TRUE(noted("10.88.0.60-10.88.0.50\": skipped: no range"));

    // No range at all: reservations still get their address.
    put("/tmp/data/DHCP/ip_range", "");
    const strings args = dhcpFromDataRoot("/tmp/data", kNetwork, kMask).arguments;
    EXPECT_EQ(args.front(), "--dhcp-range=10.88.0.0,static,255.255.255.0,1h");
  });
}

namespace {

// The names of a folder in the order it lists them.
strings listed(const std::string& folder) {
  strings names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

}  // namespace

// Two terminals with one address in their "ip": the configurator's load
// keeps it for the folder it reads first and gives the other none ("Non-
// unique IP"); the lab's DHCP service does the same.  dnsmasq, which
// refused to start on the second reservation, serves everyone: the first
// its address, the second one of the range, a third terminal its own and
// its option; the note names both terminals and the address.  Then the data
// root changes (the third terminal's address) and the service is read
// again: the same dnsmasq, with the leases it gave, reads its files again
// and hands out the new address (a tag in the hosts file made it crash).
TEST(LabDhcp, TwoTerminalsWithOneAddressLeaveTheOthersServed) {
  EXPECT_SANDBOXED(
      [] {
        put("/tmp/data/DHCP/ip_range", "10.88.0.100-10.88.0.110\n");
        put("/tmp/data/Terminals/02.00.00.00.00.0A/ip", "10.88.0.77");
        put("/tmp/data/Terminals/02.00.00.00.00.0B/ip", "10.88.0.77");
        put("/tmp/data/Terminals/02.00.00.00.00.0C/ip", "10.88.0.78");
        put("/tmp/data/Terminals/02.00.00.00.00.0C/026.u16", "1400");
        const strings order = listed("/tmp/data/Terminals");
        ASSERT_EQ(order.size(), 3u);
        std::string first, second;  // of the two sharing .77, as the folder lists them
        for (const std::string& name : order)
          if (name != "02.00.00.00.00.0C") (first.empty() ? first : second) = name;
        auto mac = [](std::string folder) {
          std::replace(folder.begin(), folder.end(), '.', ':');
          return folder;
        };
        dhcpLabService s = dhcpFromDataRoot("/tmp/data", kNetwork, kMask);
        strings reserved = s.reservations;
        std::sort(reserved.begin(), reserved.end());
        strings wanted = {"02:00:00:00:00:0C 10.88.0.78", mac(first) + " 10.88.0.77"};
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(reserved, wanted);
        const std::string note = "Terminals/" + second + "/ip: 10.88.0.77 is reserved for " + mac(first) +
                                 " already: " + mac(second) + " gets no reservation (\"Non-unique IP: 10.88.0.77.\")";
        EXPECT_NE(std::find(s.notes.begin(), s.notes.end(), note), s.notes.end()) << dhcpLabFile(s.notes);

        NetLab net;
        ASSERT_TRUE(net.ok && net.addHost("cl", "eth0", "") && net.addHost("srv", "srv", "10.88.0.1/24"));
        mkdir("/tmp/dnsmasq", 0755);
        ASSERT_TRUE(writeDhcpLabFiles(s, "/tmp/dnsmasq"));
        std::vector<std::string> args = dnsmasqArgs("srv", "", "", "/tmp/dnsmasq");
        for (const std::string& a : dhcpLabArguments(s, "/tmp/dnsmasq")) args.push_back(a);
        const pid_t dnsmasq = net.start("srv", args, "/tmp/dnsmasq/log");
        ASSERT_EQ(net.awaitReady(dnsmasq, "dnsmasq", "/tmp/dnsmasq/log", "read /tmp/dnsmasq/dhcp-options"), "");

        // busybox's client on eth0 of "cl" with each MAC in turn: the address
        // it took and the MTU it was given ("-" none).  Its tries are a guard
        // (scaled): dnsmasq answers the first at once.
        ASSERT_TRUE(writeTextFile("/tmp/bound.sh", "#!/bin/sh\n[ \"$1\" = bound ] && echo \"$ip ${mtu:--}\" > /tmp/bound\nexit 0\n"));
        chmod("/tmp/bound.sh", 0755);
        const long long tries = std::max(5LL, vktest::guardMs(20000) / 1000);
        auto leaseOf = [&](const std::string& m) {
          unlink("/tmp/bound");
          shell("ip netns exec cl ip link set eth0 address " + m + " && ip netns exec cl busybox udhcpc -f -q -n -i eth0 "
                "-O 26 -s /tmp/bound.sh -T 1 -t " + std::to_string(tries) + " >/tmp/udhcpc.out 2>&1");
          const std::string bound = readTextFile("/tmp/bound");
          return bound.empty() ? "none: " + readTextFile("/tmp/udhcpc.out") : bound.substr(0, bound.size() - 1);
        };
        EXPECT_EQ(leaseOf(mac(first)), "10.88.0.77 -");
        const std::string other = leaseOf(mac(second));
        const int last = std::atoi(other.substr(other.rfind('.') + 1).c_str());
        EXPECT_TRUE(other.rfind("10.88.0.", 0) == 0 && last >= 100 && last <= 110 && other.substr(other.size() - 2) == " -")
            << "one of the range: " << other;
        EXPECT_EQ(leaseOf("02:00:00:00:00:0C"), "10.88.0.78 1400");

        // Read again with a lease of each: the server stays.
        put("/tmp/data/Terminals/02.00.00.00.00.0C/ip", "10.88.0.79");
        s = dhcpFromDataRoot("/tmp/data", kNetwork, kMask);
        ASSERT_TRUE(writeDhcpLabFiles(s, "/tmp/dnsmasq"));
        ASSERT_EQ(dhcpLabArguments(s, "/tmp/dnsmasq"), std::vector<std::string>(args.end() - 4, args.end()));
        const auto readings = [] {
          const std::string log = readTextFile("/tmp/dnsmasq/log"), line = "read /tmp/dnsmasq/dhcp-options\n";
          size_t n = 0;
          for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++n;
          return n;
        };
        const size_t before = readings();
        kill(dnsmasq, SIGHUP);
        EXPECT_TRUE(vktest::waitUntil([&] { return readings() > before || childEnded(dnsmasq); }, 20000, 20));
        siginfo_t end{};
        ASSERT_FALSE(childEnded(dnsmasq, &end)) << "dnsmasq " << endText(end);
        EXPECT_EQ(leaseOf("02:00:00:00:00:0C"), "10.88.0.79 1400");
        EXPECT_EQ(leaseOf(mac(first)), "10.88.0.77 -");
        const std::string log = readTextFile("/tmp/dnsmasq/log");
        EXPECT_EQ(log.find("duplicate"), std::string::npos) << log;
        EXPECT_EQ(log.find(" at line "), std::string::npos) << "a line dnsmasq refused:\n" << log;
      },
      ownNetwork());
}
