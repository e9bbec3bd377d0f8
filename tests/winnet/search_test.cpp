// The DHCP server search from a server under Wine against real DHCP servers
// (dnsmasq) on the network, and what it answers when nobody does or when it
// cannot listen at all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "netio.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

std::string macOf(const std::string& host, const std::string& ifname) {
  const std::string file = "/tmp/mac-" + host;
  shell("ip -n " + host + " -br link show " + ifname + " | awk '{print toupper($3)}' > " + file);
  std::string mac = readTextFile(file);
  while (!mac.empty() && mac.back() == '\n') mac.pop_back();
  return mac;
}

}  // namespace

TEST(DHCPServerSearch, FindsTheServersOfTheNetworkOnce) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("srv", "eth0", "10.9.0.1/24") && lab.addHost("dhcp", "eth0", "10.9.0.5/24"));
        // The server has a second card on the same network: the search asks
        // on both, the one DHCP server answers on both.
        ASSERT_EQ(shell("ip link add p9 netns sw type veth peer name eth1 netns srv && ip -n sw link set p9 master br0 up "
                        "&& ip -n srv link set eth1 up && ip -n srv addr add 10.9.0.9/24 dev eth1"),
                  0);
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);

        // Nobody answers: 0, and the caller's text is left alone.
        wineHost::result r = wine.run({"vkc/nethost.exe", "search"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("result 0"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("server "), std::string::npos) << r.output;

        mkdir("/tmp/dnsmasq", 0755);
        lab.start("dhcp", dnsmasqArgs("eth0", "10.9.0.100", "10.9.0.150", "/tmp/dnsmasq"), "/tmp/dnsmasq/log");
        ASSERT_TRUE(winnet::dnsmasqServing("/tmp/dnsmasq/log")) << readTextFile("/tmp/dnsmasq/log");
        r = wine.run({"vkc/nethost.exe", "search"});
        EXPECT_NE(r.output.find("result 1"), std::string::npos) << r.output;
        // Its MAC is told only when the neighbour table knows it; listed once.
        EXPECT_NE(r.output.find("server 10.9.0.5\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("server 10.9.0.5", r.output.find("server 10.9.0.5") + 1), std::string::npos) << r.output;
        // (It did answer twice: once to each card.)
        const std::string answers = readTextFile("/tmp/dnsmasq/log");
        size_t offers = 0;
        for (size_t at = answers.find("DHCPOFFER"); at != std::string::npos; at = answers.find("DHCPOFFER", at + 1))
          ++offers;
        EXPECT_GE(offers, 2u) << answers;

        // Once the server's neighbour table knows it, its MAC comes from there.
        ASSERT_EQ(shell("ip -n srv neigh replace 10.9.0.5 lladdr " + macOf("dhcp", "eth0") + " dev eth0 nud reachable"), 0);
        r = wine.run({"vkc/nethost.exe", "search"});
        EXPECT_NE(r.output.find("server 10.9.0.5 (" + macOf("dhcp", "eth0") + ")"), std::string::npos) << r.output;
        // The wide export narrows its bind list and widens the text.
        r = wine.run({"vkc/nethost.exe", "searchw", "10.9.0.1"});
        EXPECT_NE(r.output.find("server 10.9.0.5 ("), std::string::npos) << r.output;

        // Another program holds the DHCP client port: no search can be made,
        // which is not "nobody answered".
        auto holder = inHost("srv", [] {
          const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          sockaddr_in a = inet("0.0.0.0", 68);
          return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
        }).get();
        ASSERT_GE(holder, 0);
        r = wine.run({"vkc/nethost.exe", "search"});
        EXPECT_NE(r.output.find("result -1"), std::string::npos) << r.output;
        close(holder);
      },
      winNetwork());
}
