// The configurator's DHCP option files, end to end: the files its DHCP
// options dialog writes (kept as goldens, which the configurator's own test
// compares its output with) are served by dnsmasq, and the terminal's DHCP
// client must receive and keep exactly their bytes.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dhcp-client.h"
#include "dhcpConfig.h"
#include "dhcp_common.h"
#include "dhcp_option_files.h"
#include "hardware.h"
#include "log_capture.h"
#include "netlab.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "test_time.h"

namespace {

const std::string kGoldens = std::string(VK_CONFIGURATOR_GOLDEN) + "/DHCP";

std::string dotted(unsigned a) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
  char t[16];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t;
}

// What the client made of one exchange in the lab.
struct lease {
  int status = -1;
  std::string fatal;
  dhcpConfig record;
  std::vector<std::string> log;
  _type_dhcpData ack{};  // the last packet the client accepted, as its log shows it
  bool ackShown = false;
};

void readMac() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "eth0");
  if (s >= 0 && ioctl(s, SIOCGIFHWADDR, &request) == 0) std::memcpy(g_hw_rw.mac, request.ifr_hwaddr.sa_data, 6);
  if (s >= 0) close(s);
}

// The client's own exchange on eth0 of host "cl"; the record and the log
// come back through files of the sandbox's /tmp.
lease leaseIn(NetLab& net) {
  writeTextFile("/tmp/resolv.conf", "");
  lease l;
  l.status = net.run("cl", [] {
    if (mount("/tmp/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return 100;
    g_fatalTextHook = [](const char* text) {
      writeTextFile("/tmp/fatal", text);
      _exit(3);
    };
    readMac();
    LogCapture log;
    dhcp_request();
    unsigned char image[DHCP_IMAGE_SIZE];
    g_dhcp_rw.toImage(image);
    std::string lines;
    for (const std::string& line : log.lines()) lines += line + "\n";
    return writeTextFile("/tmp/record", std::string(reinterpret_cast<char*>(image), sizeof image)) &&
                   writeTextFile("/tmp/log", lines)
               ? 0
               : 101;
  });
  l.fatal = readTextFile("/tmp/fatal");
  const std::string image = readTextFile("/tmp/record");
  if (image.size() == DHCP_IMAGE_SIZE) {
    unsigned char bytes[DHCP_IMAGE_SIZE];
    std::memcpy(bytes, image.data(), sizeof bytes);
    l.record.fromImage(bytes);
  }
  const std::string text = readTextFile("/tmp/log");
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    l.log.push_back(text.substr(at, end - at));
  // A packet's dump follows its "dhcp: N bytes from" line, 32 bytes a line.
  for (size_t i = 0; i < l.log.size(); ++i) {
    if (l.log[i].rfind("dhcp: ", 0) != 0 || l.log[i].find(" bytes from ") == std::string::npos) continue;
    std::string hex;
    for (size_t j = i + 1; j < l.log.size() && l.log[j].size() > 9 && l.log[j][8] == ':'; ++j) hex += l.log[j].substr(9);
    if (hex.size() != 2 * DHCP_PACKET_SIZE || hex.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    unsigned char packet[DHCP_PACKET_SIZE];
    for (int k = 0; k < DHCP_PACKET_SIZE; ++k)
      packet[k] = static_cast<unsigned char>(nibble(hex[2 * k]) << 4 | nibble(hex[2 * k + 1]));
    std::memcpy(&l.ack, packet + 28, sizeof l.ack);
    l.ackShown = true;
  }
  return l;
}

std::string logLineAfter(const lease& l, const std::string& head) {
  for (const std::string& line : l.log)
    if (line.rfind(head, 0) == 0 && line.size() > head.size()) return line.substr(head.size(), line.size() - head.size() - 1);
  return "<no line \"" + head + "\">";
}

}  // namespace

// Each option of the configurator's table, as its file holds it, reaches the
// client: the option's bytes in the ACK are the file's value, and what the
// client keeps of it gives the file's bytes back.  The client asks for all
// of them in its parameter list, so dnsmasq sends them as any server would.
TEST(DhcpOptionFiles, ConfiguratorFilesReachTheClientByteForByte) {
  std::vector<dhcpOptionFile> files;
  std::string error;
  ASSERT_TRUE(readDHCPOptionFolder(kGoldens, files, error)) << error;
  std::map<std::string, std::string> golden;
  for (const dhcpOptionFile& f : files) golden[f.name] = readTextFile(kGoldens + "/" + f.name);

  // What the client keeps of each option, in the form of its file.
  struct kept {
    const char* file;
    std::function<std::string(const lease&)> asFile;
    bool hiddenInLog = false;  // the verifier never reaches the log: only its length shows
  } table[] = {
      {"003.ip", [](const lease& l) { return dotted(l.record.router); }},
      {"006.iplist",
       [](const lease& l) {
         std::string list;
         for (int i = 0; i < DHCP_MAX_DNS && l.record.dns[i]; ++i) list += (i ? "\r\n" : "") + dotted(l.record.dns[i]);
         return list;
       }},
      {"012.str", [](const lease& l) { return std::string(l.record.hostname); }},
      {"018.str", [](const lease& l) { return std::string(l.record.passwordHash); }, true},
      {"026.u16", [](const lease& l) { return std::to_string(l.record.mtu); }},
      {"066.str", [](const lease& l) { return dotted(l.record.tftp); }},
      {"067.str",
       [](const lease& l) {
         // The record keeps the boot file's folder; the whole name is logged.
         const std::string name = logLineAfter(l, "dhcp: boot file (067) ");
         return name.rfind(l.record.bootDir, 0) == 0 ? name : "folder \"" + std::string(l.record.bootDir) + "\" of " + name;
       }},
  };
  ASSERT_EQ(files.size(), std::size(table)) << "one golden per option of the table";
  for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(files[i].name, table[i].file);

  EXPECT_SANDBOXED(
      [&] {
        failOnFatal();
        NetLab net;
        ASSERT_TRUE(net.ok && net.addHost("cl", "eth0", "") && net.addHost("srv", "srv", "10.9.0.1/24"));
        mkdir("/tmp/dnsmasq", 0755);
        std::vector<std::string> args = dnsmasqArgs("srv", "10.9.0.50", "10.9.0.60", "/tmp/dnsmasq");
        for (const dhcpOptionFile& f : files) args.push_back(f.dnsmasqArgument);
        net.start("srv", args, "/tmp/dnsmasq/log");
        ASSERT_TRUE(vktest::waitUntil(
            [] { return readTextFile("/tmp/dnsmasq/log").find("DHCP, IP range") != std::string::npos; }, 20000, 20))
            << readTextFile("/tmp/dnsmasq/log");

        const lease l = leaseIn(net);
        ASSERT_EQ(l.status, 0) << l.fatal;
        ASSERT_TRUE(l.record.valid);
        ASSERT_TRUE(l.ackShown) << "the accepted packet is logged";
        for (size_t i = 0; i < files.size(); ++i) {
          const dhcpOptionFile& f = files[i];
          SCOPED_TRACE(f.name + " " + f.dnsmasqArgument);
          int n = -1;
          const uint8_t* v = l.ack.getOption(f.code, &n);
          ASSERT_NE(v, nullptr) << "option " << f.code << " in the ACK";
          std::vector<uint8_t> sent(v, v + n);
          // A text travels with or without the 0 that ends it in the
          // configurator's record (dnsmasq ends 66 and 67 with it for old
          // boot ROMs); the client takes both.
          if (f.suffix == ".str" && !sent.empty() && sent.back() == 0) sent.pop_back();
          if (table[i].hiddenInLog)
            EXPECT_EQ(sent, std::vector<uint8_t>(f.value.size(), '*'));
          else
            EXPECT_EQ(sent, f.value);
          EXPECT_EQ(table[i].asFile(l), golden[f.name]);
        }
      },
      [] {
        SandboxOptions o = ownNetwork();
        o.tmpSize = "32m";
        return o;
      }());
}

// A golden that breaks the format stops the test with the file and the
// fault named, before anything is served.
TEST(DhcpOptionFiles, BrokenFilesAreNamedNotServed) {
  struct bad {
    const char* name;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"03.ip", "10.0.0.1", "not an option file name"},
      {"000.ip", "10.0.0.1", "outside 1..254"},
      {"003.txt", "10.0.0.1", "unknown suffix .txt"},
      {"003.ip", "[auto]", "automatic value"},
      {"003.ip", "10.0.0", "no dotted address"},
      {"003.ip", "10.0.0.256", "no dotted address"},
      {"003.ip", "10.0.0.1\r\n10.0.0.2", "more than one line"},
      {"006.iplist", "10.0.0.1\r\n", "no dotted address"},
      {"006.iplist", "10.0.0.1\n10.0.0.2", "no dotted address"},
      {"012.str", "", "1 to 63 characters"},
      {"012.str", std::string(64, 'a'), "1 to 63 characters"},
      {"012.str", std::string("a\0b", 3), "control character"},
      {"026.u16", "0", "from 1"},
      {"026.u16", "65536", "number above 65535"},
      {"026.u16", "-1", "from 1"},
      {"026.u16", "99999999999999999999", "from 1"},
      {"203.bin", std::string(65, 'b'), "1 to 64 bytes"},
  };
  for (const bad& c : cases) {
    dhcpOptionFile f;
    std::string error;
    EXPECT_FALSE(dhcpOptionFromFile(c.name, c.bytes, f, error)) << c.name;
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
  }
  // A folder that is not there is a failure too, never an empty set.
  std::vector<dhcpOptionFile> files;
  std::string error;
  EXPECT_FALSE(readDHCPOptionFolder(kGoldens + "/missing", files, error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}
