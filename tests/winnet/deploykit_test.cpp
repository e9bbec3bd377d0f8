// The installer's library on a server namespace: the interfaces it lists
// with their adapter names, and the ports of the services once they have
// been stopped, against ports held by Linux programs.  The library is called
// through the Windows tree's loader (deploykit/dkhost.exe), as the
// installer calls it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "winlab.h"
#include "winnet_support.h"

namespace {

std::vector<std::string> linesOf(const std::string& out, const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    for (const std::string& p : prefixes)
      if (line.rfind(p, 0) == 0) {
        kept.push_back(line);
        break;
      }
  return kept;
}

// A socket of the host's namespace bound to every address on port (a TCP
// one listens); -1 when it could not be had.
int holdPort(const std::string& host, bool tcp, int port) {
  return inHost(host, [tcp, port] {
           // Not handed down: a Wine process started while the port is held
           // (a service, the wine server) would keep it after the test lets go.
           const int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
           sockaddr_in any{};
           any.sin_family = AF_INET;
           any.sin_port = htons(static_cast<uint16_t>(port));
           if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || (tcp && listen(fd, 4) != 0)) {
             if (fd >= 0) close(fd);
             return -1;
           }
           return fd;
         })
      .get();
}

std::string windowsPath(const std::string& linuxPath) {
  std::string out = "Z:" + linuxPath;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace

// Two addresses on the first card and one on the second: three addresses,
// the card's name given with the first address of each card only.
TEST(DeploykitNetwork, BindIPsOfTwoCards) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("vkd-srv", "eth0", "10.9.0.1/24"));
        ASSERT_EQ(shell("ip -n vkd-srv addr add 10.9.0.5/24 dev eth0 && "
                        "ip -n vkd-srv link add eth1 type veth peer name peer1 && ip -n vkd-srv link set peer1 up && "
                        "ip -n vkd-srv link set eth1 up && ip -n vkd-srv addr add 10.9.1.1/24 dev eth1"),
                  0);
        wineHost wine(lab, "vkd-srv");
        ASSERT_TRUE(wine.ok);
        const std::vector<std::string> expected{"address 0 10.9.0.1", "name 0 eth0", "address 1 10.9.0.5", "name 1 ",
                                                "address 2 10.9.1.1", "name 2 eth1", "address 3 ", "name 3 ",
                                                "address 4 ", "name 4 "};
        for (const char* exported : {"getBindIPs", "getBindIPsW"}) {
          const wineHost::result r = wine.run({"deploykit/dkhost.exe", exported});
          EXPECT_EQ(r.status, 0) << r.output;
          EXPECT_EQ(linesOf(r.output, {"address ", "name ", "high units"}), expected) << exported << "\n" << r.output;
        }
      },
      winNetwork());
}

// The services run (two of them holding their own ports) while Linux
// programs hold other ports: the services are stopped first, so only the
// ports held by others count as busy, in the order TFTP, DHCP, USB/IP.
TEST(DeploykitNetwork, BusyPortsOnceTheServicesStopped) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("vkd-srv", "eth0", "10.9.0.1/24"));
        wineHost wine(lab, "vkd-srv");
        ASSERT_TRUE(wine.ok);
        const std::string standin = windowsPath(windowsTree() + "/deploykit/dksvcstandin.exe");
        const struct {
          const char* name;
          const char* holds;
        } services[] = {{"Velkor TFTP", "--hold udp:69"}, {"Velkor DHCP", ""}, {"Velkor USBIP Initiator", "--hold tcp:780"}};
        for (const auto& s : services) {
          wineHost::result r = wine.run({"wine:sc", "create", s.name, "binpath=", standin + " " + s.holds});
          ASSERT_EQ(r.status, 0) << r.output;
          r = wine.run({"wine:sc", "start", s.name});
          ASSERT_EQ(r.status, 0) << r.output;
        }
        auto state = [&](const char* name) {
          const wineHost::result r = wine.run({"wine:sc", "query", name});
          return r.output.find("RUNNING") != std::string::npos   ? "running"
                 : r.output.find("STOPPED") != std::string::npos ? "stopped"
                                                                  : "other";
        };
        // "sc start" comes back while a service may still be starting.
        for (const auto& s : services)
          EXPECT_TRUE(vktest::waitUntil([&] { return std::string(state(s.name)) == "running"; }, 30000, 100))
              << s.name << " " << state(s.name);

        const int dhcpPort = holdPort("vkd-srv", false, 67);
        ASSERT_GE(dhcpPort, 0);
        wineHost::result r = wine.run({"deploykit/dkhost.exe", "checkServicesRunning", "1", "1", "1", "-"}, 30000);
        EXPECT_EQ(linesOf(r.output, {"result ", "ports ", "names "}),
                  (std::vector<std::string>{"result 1", "ports 67 UDP (code 10048)", "names Velkor DHCP"}))
            << r.output;
        for (const auto& s : services) EXPECT_STREQ(state(s.name), "stopped") << s.name;

        // Two held ports, through the UTF-16 twin.
        const int usbipPort = holdPort("vkd-srv", true, 780);
        ASSERT_GE(usbipPort, 0);
        r = wine.run({"deploykit/dkhost.exe", "checkServicesRunningW", "1", "1", "1", "-"}, 30000);
        EXPECT_EQ(linesOf(r.output, {"result ", "ports ", "names ", "high units"}),
                  (std::vector<std::string>{"result 2", "ports 67 UDP (code 10048), 780 TCP (code 10048)",
                                            "names Velkor DHCP, Velkor USBIP"}))
            << r.output;

        // Free again, and a bind list that names the server's address.
        close(dhcpPort);
        close(usbipPort);
        r = wine.run({"deploykit/dkhost.exe", "checkServicesRunning", "1", "1", "1", "10.9.0.1"}, 30000);
        EXPECT_EQ(linesOf(r.output, {"result ", "ports ", "names "}),
                  (std::vector<std::string>{"result 0", "ports ", "names "}))
            << r.output;
      },
      winNetwork());
}

// Range lines are judged against the DHCP interfaces, with the
// installation's own range file and reserved addresses (found through the
// install folders of the registry, wherever the installer runs from); the
// shared code's log lines stay out of the installation's vkc.log.
TEST(DeploykitNetwork, RangeLinesOfTheInstallation) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("vkd-srv", "eth0", "10.9.0.1/24"));
        ASSERT_EQ(shell("mkdir -p /tmp/vkd-install/Programs /tmp/vkd-install/Data/DHCP /tmp/vkd-install/Data/Logs && "
                        "printf '10.9.0.50-10.9.0.60\\n' > /tmp/vkd-install/Data/DHCP/ip_range"),
                  0);
        wineHost wine(lab, "vkd-srv");
        ASSERT_TRUE(wine.ok);
        for (const char* value : {"Programs", "Data"}) {
          const wineHost::result r = wine.run({"wine:reg", "add", "HKLM\\Software\\Velkor", "/v", value, "/d",
                                               std::string("Z:\\tmp\\vkd-install\\") + value, "/f"});
          ASSERT_EQ(r.status, 0) << r.output;
        }
        const struct {
          const char* line;
          const char* bindList;
          const char* result;
        } cases[] = {
            {"10.9.0.100-10.9.0.110", "-", "result 1"},      {"10.9.0.100", "10.9.0.1", "result 1"},
            {"10.8.0.1-10.8.0.5", "-", "result 2"},          {"10.9.0.110-10.9.0.100", "-", "result 0"},
            {"not a range", "-", "result 0"},                {"10.9.0.100-10.9.0.110", "10.9.7.1", "result 0"},
        };
        for (const auto& c : cases)
          for (const char* exported : {"isRangeLine", "isRangeLineW"}) {
            const wineHost::result r = wine.run({"deploykit/dkhost.exe", exported, c.line, c.bindList});
            EXPECT_EQ(linesOf(r.output, {"result "}), std::vector<std::string>{c.result})
                << exported << " " << c.line << " " << c.bindList << "\n"
                << r.output;
          }
        EXPECT_EQ(access("/tmp/vkd-install/Data/Logs/vkc.log", F_OK), -1) << "the installer's library logs nothing";
      },
      winNetwork());
}
