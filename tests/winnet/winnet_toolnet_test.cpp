// The configurator's network tools across a real network: mainhost (the
// real window, scripted) under Wine in a server namespace whose cards hold
// 192.168.1.10/24 on one and 10.0.0.1/8 and 192.168.0.5/24 on the other,
// with two DHCP servers (dnsmasq) beside it.  The search page lists both
// servers, then, once they are gone, says that none answered and keeps the
// list; the interfaces page shows the server's own addresses and its save
// writes the BindIP setting that `reg query` reads back.  The run leaves
// net_tool_interfaces.png and net_tool_dhcp_search.png in the Windows tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "winlab.h"
#include "winnet_support.h"

namespace {

using strings = std::vector<std::string>;

using winnet::onZ;
using winnet::readFile;
using winnet::writeFile;

// The output's lines that start with prefix, the prefix cut off.
strings linesStarting(const std::string& out, const std::string& prefix) {
  strings lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

}  // namespace

TEST(NetToolsE2E, SearchAndInterfacesPagesOnARealNetwork) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("srv", "eth0", "192.168.1.10/24") &&
                    lab.addHost("dhcp1", "eth0", "192.168.1.2/24") && lab.addHost("dhcp2", "eth0", "192.168.1.3/24"));
        ASSERT_EQ(shell("ip link add p9 netns sw type veth peer name eth1 netns srv && ip -n sw link set p9 master br0 up "
                        "&& ip -n srv link set eth1 up && ip -n srv addr add 10.0.0.1/8 dev eth1 "
                        "&& ip -n srv addr add 192.168.0.5/24 dev eth1"),
                  0);
        for (const char* dir : {"/tmp/dnsmasq1", "/tmp/dnsmasq2"}) ASSERT_EQ(mkdir(dir, 0755), 0);
        const pid_t first =
            lab.start("dhcp1", dnsmasqArgs("eth0", "192.168.1.100", "192.168.1.150", "/tmp/dnsmasq1"), "/tmp/dnsmasq1/log");
        const pid_t second =
            lab.start("dhcp2", dnsmasqArgs("eth0", "192.168.1.200", "192.168.1.250", "/tmp/dnsmasq2"), "/tmp/dnsmasq2/log");
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        ASSERT_TRUE(winnet::dnsmasqServing("/tmp/dnsmasq1/log")) << readFile("/tmp/dnsmasq1/log");
        ASSERT_TRUE(winnet::dnsmasqServing("/tmp/dnsmasq2/log")) << readFile("/tmp/dnsmasq2/log");

        ASSERT_TRUE(winnet::startLabDisplay(lab, "srv")) << readFile("/tmp/xvfb.log");
        ASSERT_NO_FATAL_FAILURE(winnet::makeDataRoot());
        writeFile("/tmp/data/DHCP/ip_range", "192.168.1.100-192.168.1.150\n10.0.5.1-10.0.5.200\n");

        const std::string tree = windowsTree();
        const std::string shots = onZ(tree + "/vkc/");
        ASSERT_TRUE(winnet::writeScript({
            "click button#tools",
            "click table#utility_list tr#seconddhcp",
            "click button#startSearch",
            "text p#result",
            "text textarea#text_result",
            "shot " + shots + "net_tool_dhcp_search.png",
            // The window cannot see the servers go: the test stops them on
            // the echo, well within this pause.
            "echo step-servers-gone",
            "wait " + std::to_string(vktest::guardMs(6000)),
            "click button#startSearch",
            "text p#result",
            "text textarea#text_result",
            "click table#utility_list tr#dhcpranges",
            "text td#range",
            "click table#utility_list tr#interfaces",
            "text table#tableInterfacesIP",
            "click button#radioInterfacesList",
            "click button#selectNone",
            "click button[name=interfaceIP][value=\"192.168.1.10\"]",
            "click button[name=interfaceIP][value=\"10.0.0.1\"]",
            "click button#saveInterfaces",
            "wait 500",
            "shot " + shots + "net_tool_interfaces.png",
            "close",
        }));

        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        wine.display = ":96";
        // The setting's key, as the installer leaves it.
        wineHost::result r = wine.run({"wine:reg", "add", "HKLM\\Software\\Velkor", "/f"});
        ASSERT_EQ(r.status, 0) << r.output;
        wineHost::running host = wine.start(winnet::scriptedWindow(tree));
        ASSERT_TRUE(wine.waitFor(host, "step-servers-gone\n", 90000)) << wineHost::output(host);
        lab.stop(first);
        lab.stop(second);
        ASSERT_TRUE(wine.waitFor(host, "\nend\n", 90000)) << wineHost::output(host);
        wine.stop(host, 10000);
        const std::string out = wineHost::output(host);
        EXPECT_EQ(linesStarting(out, "error "), strings{}) << out;

        // Both servers, each once, then none with the list kept.  (A text
        // that holds line ends goes on over several output lines.)
        auto between = [&](const std::string& from, const std::string& to) {
          const size_t a = out.find(from);
          if (a == std::string::npos) return std::string("<no ") + from + ">";
          const size_t b = out.find(to, a + from.size());
          return b == std::string::npos ? std::string("<no ") + to + ">" : out.substr(a + from.size(), b - a - from.size());
        };
        const std::string found = between("clicked button#startSearch\ntext Найдены DHCP-сервера: \ntext ", "\nshot ");
        const std::string kept = between("clicked button#startSearch\ntext В сети не обнаружены DHCP-сервера.\ntext ",
                                         "\nclicked table#utility_list tr#dhcpranges");
        for (const char* server : {"192.168.1.2", "192.168.1.3"}) {
          const size_t at = found.find(server);
          EXPECT_NE(at, std::string::npos) << server << "\n" << out;
          EXPECT_EQ(found.find(server, at + 1), std::string::npos) << server << "\n" << out;
        }
        EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << out;
        EXPECT_EQ(kept, found) << out;
        // The ranges page puts the /24 network's fixed part before its host
        // octets (the inputs, which have no text).
        EXPECT_NE(out.find("clicked table#utility_list tr#dhcpranges\ntext 192.168.1.\u00a0-\u00a0192.168.1.\n"),
                  std::string::npos)
            << out;
        // The server's own addresses with their masks, under their cards, in
        // rows (a table's text runs from row to row: the line feeds its
        // markup writes between rows are no part of it).
        const std::string table =
            between("clicked table#utility_list tr#interfaces\ntext ", "clicked button#radioInterfacesList");
        EXPECT_EQ(table.find("eth0192.168.1.10\\255.255.255.0eth110.0.0.1\\255.0.0.0192.168.0.5\\255.255.255.0"), 0u)
            << out;

        r = wine.run({"wine:reg", "query", "HKLM\\Software\\Velkor", "/v", "BindIP"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("REG_MULTI_SZ"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("192.168.1.10"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("10.0.0.1"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("192.168.0.5"), std::string::npos) << r.output;
        for (const char* shot : {"net_tool_dhcp_search", "net_tool_interfaces"}) {
          struct stat s{};
          EXPECT_EQ(stat((tree + "/vkc/" + shot + ".png").c_str(), &s), 0) << shot;
        }
      },
      winNetwork());
}
