// The server's interface list on a server with three network cards, read
// from the system's own tables under Wine, and narrowed by the BindIP
// setting of the prefix's registry.
#include <gtest/gtest.h>

#include <regex>

#include "winlab.h"
#include "winnet_support.h"

namespace {

// The "record" lines of the host's output: address/mask and description.
std::vector<std::string> records(const std::string& out) {
  std::vector<std::string> found;
  static const std::regex line(R"(record \d+ (\S+) network \S+ mtu (\d+) mac (\S+) adapter \d+ description ?(\S*))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    found.push_back((*it)[1].str() + " " + (*it)[4].str() + " mtu " + (*it)[2].str());
  return found;
}

}  // namespace

TEST(ServerInterfaces, ModesAndBindIPOnThreeCards) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("srv", "eth0", "10.9.0.1/24"));
        // Two more cards, the second with two addresses.
        ASSERT_EQ(shell("for i in 1 2; do ip -n srv link add eth$i type veth peer name peer$i && "
                        "ip -n srv link set peer$i up && ip -n srv link set eth$i up && "
                        "ip -n srv addr add 10.9.$i.1/24 dev eth$i; done && "
                        "ip -n srv addr add 10.9.1.2/24 dev eth1"),
                  0);
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        auto list = [&](const std::string& mode) {
          wineHost::result r = wine.run({"vkc/nethost.exe", "interfaces", mode});
          EXPECT_EQ(r.status, 0) << r.output;
          return records(r.output);
        };
        const std::vector<std::string> all{"10.9.0.1/255.255.255.0 eth0 mtu 1500", "10.9.1.1/255.255.255.0 eth1 mtu 1500",
                                           "10.9.1.2/255.255.255.0 eth1 mtu 1500",
                                           "10.9.2.1/255.255.255.0 eth2 mtu 1500"};
        // Without BindIP: every card in modes 0 and 3 (loopback never), one
        // record of any address in the services' modes.
        EXPECT_EQ(list("0"), all);
        EXPECT_EQ(list("3"), all);
        // (No card holds the any-address record: no MTU, no description.)
        EXPECT_EQ(list("2"), std::vector<std::string>{"0.0.0.0/255.255.255.0  mtu 0"});

        // BindIP as the setup writes it: the services' modes and the DHCP
        // mode keep what it names, mode 0 keeps everything.
        wineHost::result set = wine.run({"wine:reg", "add", "HKLM\\Software\\Velkor", "/v", "BindIP", "/t",
                                         "REG_MULTI_SZ", "/d", "10.9.1.2\\010.9.2.1", "/f"});
        ASSERT_EQ(set.status, 0) << set.output;
        const std::vector<std::string> bound{"10.9.1.2/255.255.255.0 eth1 mtu 1500",
                                             "10.9.2.1/255.255.255.0 eth2 mtu 1500"};
        EXPECT_EQ(list("0"), all);
        EXPECT_EQ(list("1"), bound);
        EXPECT_EQ(list("3"), bound);

        // The DHCP client port: one socket per card, so the second address
        // of eth1 gets none.  Another port binds every address of the list
        // (under Wine one per card as well: it binds a card's address as any
        // address on that card, so that broadcasts reach the socket).
        wineHost::result r = wine.run({"vkc/nethost.exe", "bind", "0", "68"});
        EXPECT_NE(r.output.find("socket 1 10.9.1.1 bound 10.9.1.1:68"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("socket 2 10.9.1.2 none"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("On adapter eth1 already opened socket on IP 10.9.1.1."), std::string::npos) << r.output;
        r = wine.run({"vkc/nethost.exe", "bind", "3", "67"});
        EXPECT_NE(r.output.find("socket 0 10.9.1.2 bound 10.9.1.2:67"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("socket 1 10.9.2.1 bound 10.9.2.1:67"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("bind ok"), std::string::npos) << r.output;
      },
      winNetwork());
}
