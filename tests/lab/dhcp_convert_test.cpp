// The lab's DHCP service: a configurator's data root read as its option
// loader, range reader and ignored-MAC reader read it, and turned into
// dnsmasq's arguments.  What the configurator skips must not reach the wire,
// and what it keeps must go out byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dhcp_option_files.h"
#include "sandbox.h"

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
  strings out;
  for (const std::string& a : dhcpFromDataRoot("/tmp/data", kNetwork, kMask).arguments)
    if (a.rfind("--dhcp-option=", 0) == 0) out.push_back(a.substr(14));
  return out;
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
                                    "--dhcp-range=10.88.0.99,10.88.0.99,255.255.255.0,1h", "--dhcp-option=66,10.88.0.1",
                                    "--dhcp-option=tag:t1,26,05:78", "--dhcp-host=00:1A:2B:3C:4D:5E,set:t1,10.88.0.77",
                                    "--dhcp-host=00:11:22:33:44:55,ignore", "--dhcp-host=00:11:22:33:44:AA,ignore"}));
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
