// The USB/IP initiator's import across a real network: usbiphost.exe runs
// imports under Wine in the server's namespace, against the Linux usbipd
// peer in the terminal's, on the in-process bus whose requests a script
// injects and whose replies and plug-in records the host prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "vkc/tests/support/test_text.h"
#include "usbip_peer.h"
#include "winlab.h"
#include "winnet_support.h"

using namespace usbipWire;

namespace {

constexpr const char kTerminal[] = "10.9.0.2";

std::string hex(const std::string& bytes) {
  return hexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The report of a failed step as the service log shows it (the runtime's
// error number that follows is not looked at).
std::string stepLine(int line, const char* function) {
  char text[160];
  std::snprintf(text, sizeof text, "%20s (%5d), %20s: -- ERROR -- INTERNAL ERROR (", "..\\usbip", line, function);
  return text;
}

bool has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

std::vector<std::string> linesStarting(const std::string& output, const std::string& start) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(start, 0) == 0) out.push_back(line.substr(start.size()));
    at = end + 1;
  }
  return out;
}

device keyboard(const std::string& busid, std::uint32_t busnum = 1, std::uint32_t devnum = 2) {
  device d;
  d.busid = busid;
  d.busnum = busnum;
  d.devnum = devnum;
  d.interfaces = {{3, 1, 1}, {3, 0, 0}};
  return d;
}

std::string inject(int port, const std::string& request) {
  return "inject " + std::to_string(port) + " " + hex(request) + "\n";
}
std::string waitFor(int port, int replies) {
  return "wait " + std::to_string(port) + " " + std::to_string(replies) + "\n";
}

struct importRun {
  int status = -1;
  std::string output;
  usbipPeer::record peer;
  std::vector<std::string> replies(int port) const {
    return linesStarting(output, "reply " + std::to_string(port) + " ");
  }
};

// One run of the host against the peer; script lines drive the bus.
importRun runImport(wineHost& wine, usbipPeer& peer, const std::vector<std::string>& options,
                    const std::vector<std::string>& busids, const std::string& script = "") {
  static int runs = 0;
  const std::string name = "vkb-script-" + std::to_string(++runs);
  std::ofstream("/tmp/" + name) << script;
  auto served = inHost("vkb-term", [&peer] { return peer.serve(kTerminal); });
  EXPECT_TRUE(vktest::waitUntil([&peer] { return peer.listening(); }, 20000)) << "the terminal's usbipd listens";
  std::vector<std::string> args = {"vkusbip/tests/usbiphost.exe", "--script", "Z:\\tmp\\" + name};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(kTerminal);
  args.insert(args.end(), busids.begin(), busids.end());
  const wineHost::result r = wine.run(args, 60000);
  peer.stop();
  served.get();
  return {r.status, r.output, peer.result()};
}

bool makeLab(NetLab& lab) {
  return lab.ok && lab.addHost("vkb-srv", "eth0", "10.9.0.1/24") && lab.addHost("vkb-term", "eth0", "10.9.0.2/24");
}

std::string busPlugin(std::uint32_t devid, std::uint16_t vendor, std::uint16_t product, std::uint16_t bcd,
                      std::uint8_t speed, std::uint8_t interfaces, std::uint8_t cls, std::uint8_t sub,
                      std::uint8_t protocol, std::uint8_t port) {
  std::string r = le32(devid);
  r += {static_cast<char>(vendor),       static_cast<char>(vendor >> 8), static_cast<char>(product),
        static_cast<char>(product >> 8), static_cast<char>(bcd),         static_cast<char>(bcd >> 8)};
  r += {static_cast<char>(speed), static_cast<char>(interfaces), static_cast<char>(cls),
        static_cast<char>(sub),   static_cast<char>(protocol),   static_cast<char>(port)};
  return r;
}

// Every test of the import; the stall tests share their run and its check.
class UsbipImport : public ::testing::Test {
 protected:
  // Runs the host with its bounds on a silent terminal (timing: list,
  // import and reply ms) after the other options into r, and checks the
  // stalls the peer saw: none when what is empty, else exactly one, of
  // what, which the initiator ended once the terminal had been silent for
  // silentMs and not far beyond.  A wrong count of stalls is fatal.
  static void runStalling(wineHost& wine, usbipPeer& peer, std::vector<std::string> options,
                          const std::vector<std::string>& timing, const std::vector<std::string>& busids,
                          const std::string& script, const std::string& what, int silentMs, importRun& r) {
    options.push_back("--timing");
    options.insert(options.end(), timing.begin(), timing.end());
    r = runImport(wine, peer, options, busids, script);
    if (what.empty()) {
      EXPECT_TRUE(r.peer.stalls.empty()) << r.output;
      return;
    }
    ASSERT_EQ(r.peer.stalls.size(), 1u) << r.output;
    const usbipPeer::stall& stall = r.peer.stalls[0];
    EXPECT_EQ(stall.what, what);
    EXPECT_TRUE(stall.initiatorEnded) << "held " << stall.heldMs << " ms\n" << r.output;
    EXPECT_GE(stall.heldMs, silentMs) << r.output;
    EXPECT_LE(stall.heldMs, vktest::upperMs(silentMs)) << r.output;
  }
};

}  // namespace

// The two connections byte for byte, the device's first interface taken from
// the list, the record the bus receives, the lowest free port, and the
// normal end when the terminal unplugs the device.  A bus id behind two hub
// levels is passed on whole.
TEST_F(UsbipImport, ListsImportsAndPlugsIn) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);

        usbipPeer peer;
        device other = keyboard("1-1");
        device deep = keyboard("1-1.2.3", 3, 7);
        deep.speed = 0x0102;  // only the low byte reaches the bus
        deep.interfaces = {{8, 6, 0x50}, {3, 1, 2}, {255, 0, 0}};
        peer.devices = {other, deep};
        // The terminal unplugs the device after its first request.
        peer.onRequest = [](const std::string&, const std::string&, size_t) {
          return std::vector<peerWrite>{{"", 0, true}};
        };
        const importRun r = runImport(wine, peer, {"--used", "1", "--used", "3"}, {"1-1.2.3"},
                                      inject(2, cmdSubmit(1, 0x30007, 1, 1, 8, kNotIso)));
        ASSERT_EQ(r.peer.listRequests.size(), 1u) << r.output;
        EXPECT_EQ(hex(r.peer.listRequests[0]), "0106800500000000");
        ASSERT_EQ(r.peer.imports.size(), 1u) << r.output;
        EXPECT_EQ(hex(r.peer.imports[0].request), "0106800300000000" + hex(busidField("1-1.2.3")));
        EXPECT_EQ(linesStarting(r.output, "plugin "),
                  std::vector<std::string>{"2 " + hex(busPlugin(0x30007, 0x046d, 0xc52b, 0x1201, 2, 3, 8, 6, 0x50, 2))})
            << r.output;
        EXPECT_TRUE(has(r.output, "log Bus 1-1.2.3 at 10.9.0.2 attached to usbvbus port 2.")) << r.output;
        EXPECT_TRUE(has(r.output, "log Device disconnected at remote side.")) << r.output;
        EXPECT_TRUE(has(r.output, "result 1-1.2.3 ok")) << r.output;
      },
      winNetwork());
}

// Each failing step of the import names its number, ends the run with
// false, and takes no bus port.
TEST_F(UsbipImport, FailedStepsAreReported) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);

        device exported = keyboard("1-1");
        device bare = keyboard("1-2");
        bare.interfaces.clear();
        device renamed = keyboard("1-9");
        struct failure {
          const char* what;
          std::string listReply, importReply;
          std::string busid;
          std::vector<std::string> options;
          std::vector<std::string> lines;  // each must be in the output
        };
        const std::string notFound = "Exported bus id \"1-5\" not found at host 10.9.0.2.";
        std::vector<std::string> allPorts;
        for (int port = 1; port < 128; ++port) allPorts.insert(allPorts.end(), {"--used", std::to_string(port)});
        const std::vector<failure> cases = {
            {"not exported", "", "", "1-5", {}, {notFound, stepLine(363, "usbip_context::run")}},
            {"no interfaces",
             "",
             "",
             "1-2",
             {},
             {"(  259), usbip_context::_read_uinf: -- ERROR -- Exported bus id \"1-2\" not found at host 10.9.0.2."}},
            {"list status",
             opHeader(5, 1),
             "",
             "1-1",
             {},
             {"log ERROR: Status 1.", stepLine(227, "usbip_context::_read_uinf")}},
            {"list cut in a record",
             deviceList({exported}).substr(0, 100),
             "",
             "1-1",
             {},
             {"usbip_recv_usb_device: -- ERROR", stepLine(238, "usbip_context::_read_uinf"),
              stepLine(363, "usbip_context::run")}},
            {"import of another bus id",
             "",
             importReply(renamed),
             "1-1",
             {},
             {stepLine(281, "usbip_context::_read_udev"), stepLine(367, "usbip_context::run")}},
            {"import refused",
             "",
             opHeader(3, 1),
             "1-1",
             {},
             {"log ERROR: Status 1.", stepLine(276, "usbip_context::_read_udev")}},
            {"no bus",
             "",
             "",
             "1-1",
             {"--bus", "system"},
             {stepLine(297, "usbip_context::_get_vbus_handle"), stepLine(371, "usbip_context::run")}},
            {"short port map",
             "",
             "",
             "1-1",
             {"--map-bytes", "64"},
             {stepLine(327, "usbip_context::_attach_device"), stepLine(375, "usbip_context::run")}},
            {"every port used", "", "", "1-1", allPorts, {stepLine(338, "usbip_context::_attach_device")}},
        };
        for (const failure& c : cases) {
          SCOPED_TRACE(c.what);
          usbipPeer peer;
          peer.devices = {exported, bare};
          peer.listReplyRaw = c.listReply;
          peer.importReplyRaw = c.importReply;
          const importRun r = runImport(wine, peer, c.options, {c.busid});
          for (const std::string& line : c.lines) EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
          EXPECT_TRUE(has(r.output, "result " + c.busid + " failed")) << r.output;
          EXPECT_TRUE(linesStarting(r.output, "plugin ").empty()) << r.output;
        }

        // Nobody at 3240: the connect's own report, then the step's.
        const wineHost::result r = wine.run({"vkusbip/tests/usbiphost.exe", kTerminal, "1-1"}, 60000);
        EXPECT_TRUE(has(r.output, "Conection with 10.9.0.2:3240 failed, errno 10061.")) << r.output;
        EXPECT_TRUE(has(r.output, stepLine(223, "usbip_context::_read_uinf"))) << r.output;
      },
      winNetwork());
}

// Imports at once are bounded: with every bus port's worth of imports still
// waiting for a slow terminal, one more is refused before it connects.
TEST_F(UsbipImport, ImportsAtOnceAreBounded) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);
        usbipPeer peer;
        // Slow enough that every import is under way before the first list
        // comes, even on a busy machine.
        peer.holdListMs = static_cast<int>(vktest::guardMs(10000));
        peer.listReplyRaw = opHeader(5, 1);
        std::vector<std::string> busids;
        for (int i = 0; i < 128; ++i) busids.push_back("1-" + std::to_string(1 + i % 19));
        const importRun r = runImport(wine, peer, {}, busids);
        EXPECT_EQ(linesStarting(r.output, "log Too many devices at once, bus ").size(), 1u) << r.output;
        EXPECT_EQ(r.peer.listRequests.size(), 127u) << r.output;
        EXPECT_EQ(linesStarting(r.output, "result ").size(), 128u) << r.output;
      },
      winNetwork());
}

// The relay in both directions: requests reach the terminal unchanged,
// replies reach the bus in host order with exactly their own bytes, however
// the terminal cuts them into writes; the pending table of answers without
// data is kept and freed; lengths from the network are bounded.
TEST_F(UsbipImport, RelaysRequestsAndReplies) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);

        const std::uint32_t dev = 0x10002;
        const std::string hello = "hello, bus";
        const std::string isoIn = cmdSubmit(5, dev, 1, 3, 8 * 24, 8, "", isoDescriptors(8, 24, true));
        const std::string isoData(8 * 24, 'i');
        const std::string out64 = cmdSubmit(2, dev, 0, 2, 64, kNotIso, std::string(64, 'o'));
        std::string outs;  // 256 OUT requests nobody answers
        for (std::uint32_t seq = 100; seq < 356; ++seq)
          outs += inject(1, cmdSubmit(seq, dev, 0, 2, 8, kNotIso, "12345678"));

        struct relayCase {
          const char* what;
          std::vector<std::string> options;
          std::string script;
          // the terminal's answer to request index i (all requests before
          // the last listed get nothing)
          std::function<std::vector<peerWrite>(const std::string&, size_t)> answer;
          std::vector<std::string> busReplies;  // hex, in order
          size_t requestsSeen;
          std::string result;
          std::vector<std::string> lines;
        };
        auto closeAfter = [](size_t last, std::vector<std::vector<peerWrite>> writes) {
          return [last, writes](const std::string&, size_t i) {
            std::vector<peerWrite> w = i < writes.size() ? writes[i] : std::vector<peerWrite>{};
            if (i == last) w.push_back({"", 50, true});
            return w;
          };
        };
        const std::vector<relayCase> cases = {
            {"IN data",
             {},
             inject(1, cmdSubmit(1, dev, 1, 1, 64, kNotIso)),
             closeAfter(0, {{{retSubmit(1, 0, 10, kNotIso, hello)}}}),
             {hex(busRetSubmit(1, 0, 10, kNotIso, hello))},
             1,
             "ok",
             {"log Device disconnected at remote side."}},
            {"IN data, the read done at once",
             {"--at-once"},
             inject(1, cmdSubmit(1, dev, 1, 1, 64, kNotIso)) + inject(1, cmdSubmit(2, dev, 1, 1, 64, kNotIso)),
             closeAfter(1, {{}, {{retSubmit(1, 0, 10, kNotIso, hello)}, {retSubmit(2, 0, 1, kNotIso, "!")}}}),
             {hex(busRetSubmit(1, 0, 10, kNotIso, hello)), hex(busRetSubmit(2, 0, 1, kNotIso, "!"))},
             2,
             "ok",
             {}},
            {"end of stream right behind the last reply",
             {},
             inject(1, cmdSubmit(1, dev, 1, 1, 64, kNotIso)),
             [&](const std::string&, size_t) {
               return std::vector<peerWrite>{{retSubmit(1, 0, 10, kNotIso, hello), 0, true}};
             },
             {hex(busRetSubmit(1, 0, 10, kNotIso, hello))},
             1,
             "ok",
             {"log Device disconnected at remote side."}},
            {"isochronous IN with 8 packets",
             {},
             inject(1, isoIn),
             closeAfter(0, {{{retSubmit(5, 0, 8 * 24, 8, isoData, isoDescriptors(8, 24, true))}}}),
             {hex(busRetSubmit(5, 0, 8 * 24, 8, isoData, isoDescriptors(8, 24, false)))},
             1,
             "ok",
             {}},
            {"OUT reply with actual_length 0x40 carries no data",
             {},
             inject(1, out64) + inject(1, cmdSubmit(3, dev, 1, 1, 4, kNotIso)),
             closeAfter(1, {{}, {{retSubmit(2, 0, 0x40, kNotIso)}, {retSubmit(3, 0, 4, kNotIso, "abcd")}}}),
             {hex(busRetSubmit(2, 0, 0x40, kNotIso)), hex(busRetSubmit(3, 0, 4, kNotIso, "abcd"))},
             2,
             "ok",
             {}},
            {"header in two writes of 20 and 28 bytes",
             {},
             inject(1, cmdSubmit(1, dev, 1, 1, 64, kNotIso)),
             closeAfter(0, {{{retSubmit(1, 0, 10, kNotIso, hello).substr(0, 20)},
                             {retSubmit(1, 0, 10, kNotIso, hello).substr(20, 28), 100},
                             {hello, 100}}}),
             {hex(busRetSubmit(1, 0, 10, kNotIso, hello))},
             1,
             "ok",
             {}},
            {"RET_UNLINK frees the unlink's slot and the submit's",
             {},
             inject(1, cmdSubmit(1, dev, 0, 2, 8, kNotIso, "abcdefgh")) + inject(1, cmdUnlink(2, dev, 1)) +
                 waitFor(1, 1) + outs,
             closeAfter(257, {{}, {{retUnlink(2, -104)}}}),
             {hex(le32(4) + le32(2) + le32(0) + le32(0) + le32(0) + le32(static_cast<std::uint32_t>(-104)) +
                  std::string(24, '\0'))},
             258,
             "ok",
             {"log Device disconnected at remote side."}},
            {"the 257th OUT request waiting for its answer",
             {},
             outs + inject(1, cmdSubmit(999, dev, 0, 2, 8, kNotIso, "12345678")),
             nullptr,
             {},
             256,
             "failed",
             {stepLine(185, "usbip_context::write_to_link"), stepLine(411, "usbip_context::run")}},
            {"number_of_packets 0xFFFFFFFF of a request and a reply",
             {},
             inject(1, cmdSubmit(7, dev, 1, 1, 8, kNotIso)),
             closeAfter(0, {{{retSubmit(7, 0, 3, kNotIso, "xyz")}}}),
             {hex(busRetSubmit(7, 0, 3, kNotIso, "xyz"))},
             1,
             "ok",
             {}},
            {"an actual_length beyond the buffer",
             {},
             inject(1, cmdSubmit(7, dev, 1, 1, 8, kNotIso)),
             closeAfter(1, {{{retSubmit(7, 0, 0xFFFFFFF0, kNotIso)}}}),
             {},
             1,
             "failed",
             {stepLine(131, "usbip_context::write_to_vbus")}},
            {"a packet count whose descriptors would wrap",
             {},
             inject(1, cmdSubmit(7, dev, 1, 1, 8, kNotIso)),
             closeAfter(1, {{{retSubmit(7, 0, 16, 0x10000000, "0123456789abcdef")}}}),
             {},
             1,
             "failed",
             {stepLine(131, "usbip_context::write_to_vbus")}},
            {"a reply command the bus does not know",
             {},
             inject(1, cmdSubmit(7, dev, 1, 1, 8, kNotIso)),
             closeAfter(1, {{{be32(5) + retSubmit(7, 0, 0, kNotIso).substr(4)}}}),
             {},
             1,
             "failed",
             {stepLine(112, "usbip_context::write_to_vbus")}},
            {"reply command 0xFFFF: its first five words converted, the rest as sent",
             {},
             inject(1, cmdSubmit(7, dev, 1, 1, 8, kNotIso)),
             closeAfter(0,
                        {{{be32(0xFFFF) + be32(7) + be32(0) + be32(0) + be32(0) + be32(5) + std::string(24, '\0')}}}),
             {hex(le32(0xFFFF) + le32(7) + le32(0) + le32(0) + le32(0) + be32(5) + std::string(24, '\0'))},
             1,
             "ok",
             {}},
            {"a request whose length disagrees with its header",
             {},
             inject(1, cmdSubmit(8, dev, 0, 2, 16, kNotIso, "short")),
             nullptr,
             {},
             0,
             "failed",
             {stepLine(181, "usbip_context::write_to_link")}},
            {"the terminal resets the link",
             {},
             inject(1, cmdSubmit(1, dev, 1, 1, 64, kNotIso)),
             [](const std::string&, size_t) {
               return std::vector<peerWrite>{{"", 0, false, true}};
             },
             {},
             1,
             "ok",
             {"log Remote computer shutdown?"}},
        };
        for (const relayCase& c : cases) {
          SCOPED_TRACE(c.what);
          usbipPeer peer;
          peer.devices = {keyboard("1-1")};
          if (c.answer)
            peer.onRequest = [&c](const std::string&, const std::string& request, size_t i) {
              return c.answer(request, i);
            };
          const importRun r = runImport(wine, peer, c.options, {"1-1"}, c.script);
          ASSERT_EQ(r.peer.imports.size(), 1u) << r.output;
          EXPECT_EQ(r.replies(1), c.busReplies) << r.output;
          const auto& seen = r.peer.imports[0].requests;
          EXPECT_EQ(seen.size(), c.requestsSeen) << r.output;
          // Requests reach the terminal exactly as the bus gave them.
          const std::string first = c.script.substr(9, c.script.find('\n') - 9);
          if (!seen.empty()) {
            EXPECT_EQ(hex(seen[0]), first);
          }
          EXPECT_TRUE(has(r.output, "result 1-1 " + c.result)) << r.output;
          for (const std::string& line : c.lines) EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
        }
      },
      winNetwork());
}

// Two devices of one terminal at once: two ports, each device's traffic on
// its own, although both read the port map before either plugged in.
TEST_F(UsbipImport, TwoDevicesAtOnce) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);

        usbipPeer peer;
        peer.devices = {keyboard("1-1", 1, 2), keyboard("2-1", 2, 3)};
        peer.onRequest = [](const std::string& busid, const std::string& request, size_t) {
          const std::uint32_t seq = getBe32(request, 4);
          return std::vector<peerWrite>{{retSubmit(seq, 0, static_cast<std::uint32_t>(busid.size()), kNotIso, busid)},
                                        {"", 50, true}};
        };
        const std::string script =
            inject(1, cmdSubmit(11, 0x10002, 1, 1, 8, kNotIso)) + inject(2, cmdSubmit(22, 0x20003, 1, 1, 8, kNotIso));
        const importRun r = runImport(wine, peer, {"--map-delay", "300"}, {"1-1", "2-1"}, script);
        const auto plugins = linesStarting(r.output, "plugin ");
        ASSERT_EQ(plugins.size(), 2u) << r.output;
        std::set<std::string> ports = {plugins[0].substr(0, 2), plugins[1].substr(0, 2)};
        EXPECT_EQ(ports, (std::set<std::string>{"1 ", "2 "})) << r.output;
        // Each port relays its own device's answer.
        const auto one = r.replies(1), two = r.replies(2);
        ASSERT_EQ(one.size(), 1u) << r.output;
        ASSERT_EQ(two.size(), 1u) << r.output;
        const bool firstOnOne = has(r.output, "log Bus 1-1 at 10.9.0.2 attached to usbvbus port 1.");
        EXPECT_EQ(one[0], hex(busRetSubmit(11, 0, 3, kNotIso, firstOnOne ? "1-1" : "2-1")));
        EXPECT_EQ(two[0], hex(busRetSubmit(22, 0, 3, kNotIso, firstOnOne ? "2-1" : "1-1")));
        EXPECT_TRUE(has(r.output, "result 1-1 ok")) << r.output;
        EXPECT_TRUE(has(r.output, "result 2-1 ok")) << r.output;
      },
      winNetwork());
}

// The real Win32 side against the bus driver stand-in loaded by Wine as a
// kernel driver: SetupAPI finds the bus, the device is plugged in through
// the driver, and requests and replies cross the driver's read and write.
TEST_F(UsbipImport, AttachesAndRelaysThroughTheBusDriver) {
  REQUIRE_WINDOWS_TREE();
  if (access((windowsTree() + "/vkusbip/tests/vbusdrv.sys").c_str(), R_OK) != 0)
    VK_SKIP_MISSING("the Windows tree has no bus driver stand-in (no kernel headers where it was built)");
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);
        // Wine's server ends soon after the last program of the prefix ends,
        // and takes services.exe and the winedevice.exe that hosts the driver
        // with it; the next program starts a fresh server, which leaves a
        // demand-start driver unloaded, so the control device is gone (file
        // not found).  A program kept running from before the install to the
        // end keeps one server, and the driver it loaded, for both imports.
        const wineHost::running holder = wine.start({"vkusbip/tests/usbiphost.exe", "--hold"});
        ASSERT_TRUE(vktest::waitUntil([&] { return has(wineHost::output(holder), "holding"); }, 60000))
            << wineHost::output(holder);
        const wineHost::result installed = wine.run({"vkusbip/tests/vbusinstall.exe"}, 60000);
        ASSERT_TRUE(has(installed.output, "installed")) << installed.output;

        usbipPeer peer;
        peer.devices = {keyboard("1-1", 1, 4)};
        peer.onRequest = [](const std::string&, const std::string& request, size_t i) {
          const std::uint32_t seq = getBe32(request, 4);
          if (i == 0) return std::vector<peerWrite>{{retSubmit(seq, 0, 0x40, kNotIso)}};
          return std::vector<peerWrite>{{retSubmit(seq, 0, 5, kNotIso, "hello")}, {"", 50, true}};
        };
        const std::string script = inject(2, cmdSubmit(1, 0x10004, 0, 2, 8, kNotIso, "87654321")) + waitFor(2, 1) +
                                   inject(2, cmdSubmit(2, 0x10004, 1, 1, 64, kNotIso));
        const importRun r = runImport(wine, peer, {"--bus", "driver", "--used", "1"}, {"1-1"}, script);
        EXPECT_EQ(linesStarting(r.output, "plugin "),
                  std::vector<std::string>{"2 " + hex(busPlugin(0x10004, 0x046d, 0xc52b, 0x1201, 3, 2, 3, 1, 1, 2))})
            << r.output;
        EXPECT_EQ(r.replies(2), (std::vector<std::string>{hex(busRetSubmit(1, 0, 0x40, kNotIso)),
                                                          hex(busRetSubmit(2, 0, 5, kNotIso, "hello"))}))
            << r.output;
        ASSERT_EQ(r.peer.imports.size(), 1u) << r.output;
        EXPECT_EQ(r.peer.imports[0].requests.size(), 2u) << r.output;
        EXPECT_TRUE(has(r.output, "log Device disconnected at remote side.")) << r.output;
        EXPECT_TRUE(has(r.output, "result 1-1 ok")) << r.output;

        // The ended import closed its handle: the driver freed the port.
        usbipPeer again;
        again.devices = {keyboard("1-1", 1, 4)};
        again.onRequest = [](const std::string&, const std::string&, size_t) {
          return std::vector<peerWrite>{{"", 0, true}};
        };
        const importRun second = runImport(wine, again, {"--bus", "driver", "--used", "1"}, {"1-1"},
                                           inject(2, cmdSubmit(1, 0x10004, 1, 1, 8, kNotIso)));
        EXPECT_TRUE(has(second.output, "log Bus 1-1 at 10.9.0.2 attached to usbvbus port 2.")) << second.output;
      },
      winNetwork());
}

// Not a test: scripts/bench/usbip_relay.sh runs it.  Bulk IN requests of
// 16 KiB through the pump on the in-process bus, against a bare Wine program
// moving the same requests and replies over one connection, in the same
// lab; prints both times and their ratio.  The bare program runs twice: a
// send per request and a receive per reply, then batched as the pump
// batches (requests in groups, replies in large pieces), the floor of Wine's
// socket calls for these bytes.
TEST_F(UsbipImport, DISABLED_RelayBenchmark) {
  REQUIRE_WINDOWS_TREE();
  const char* env = std::getenv("VK_BENCH_REQUESTS");
  const int requests = env ? std::atoi(env) : 10000;
  constexpr int kLength = 16384;
  EXPECT_SANDBOXED(
      [requests] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);
        auto answer = [](const std::string&, const std::string& request, size_t) {
          return std::vector<peerWrite>{
              {retSubmit(getBe32(request, 4), 0, kLength, kNotIso, std::string(kLength, 'b'))}};
        };
        usbipPeer pumped;
        pumped.devices = {keyboard("1-1")};
        pumped.keepRequests = false;
        pumped.onRequest = answer;
        const importRun pump = runImport(wine, pumped, {}, {"1-1"},
                                         "bench 1 " + std::to_string(requests) + " " + std::to_string(kLength) + "\n");
        const auto pumpMs = linesStarting(pump.output, "bench ");
        ASSERT_EQ(pumpMs.size(), 1u) << pump.output;

        usbipPeer direct;
        direct.keepRequests = false;
        direct.onRequest = answer;
        auto served = inHost("vkb-term", [&direct] { return direct.serve(kTerminal); });
        EXPECT_TRUE(vktest::waitUntil([&direct] { return direct.listening(); }, 20000));
        std::vector<std::string> args = {"vkusbip/tests/usbiphost.exe", "--bare", std::to_string(requests),
                                         std::to_string(kLength), kTerminal};
        const wineHost::result bare = wine.run(args, 600000);
        args.insert(args.begin() + 1, "--batched");
        const wineHost::result batched = wine.run(args, 600000);
        direct.stop();
        served.get();
        const auto bareMs = linesStarting(bare.output, "bare ");
        ASSERT_EQ(bareMs.size(), 1u) << bare.output;
        const auto batchedMs = linesStarting(batched.output, "bare ");
        ASSERT_EQ(batchedMs.size(), 1u) << batched.output;
        const double p = std::atof(pumpMs[0].c_str()), b = std::atof(bareMs[0].c_str());
        const double bb = std::atof(batchedMs[0].c_str());
        std::printf("requests %d of %d bytes: pump %.0f ms, bare %.0f ms, ratio %.2f\n", requests, kLength, p, b,
                    b > 0 ? p / b : 0.0);
        std::printf("requests %d of %d bytes: pump %.0f ms, batched bare %.0f ms, ratio %.2f\n", requests, kLength, p,
                    bb, bb > 0 ? p / bb : 0.0);
      },
      winNetwork());
}

// A terminal whose device list announces 255 interfaces and then stalls is
// given up once it has been silent for the list's time-out, not held until
// it closes the link: the log names the stall, the list's connection is
// closed, and the next import of the same process goes through.
TEST_F(UsbipImport, StalledDeviceListIsGivenUp) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);

        constexpr int kListMs = 2000;
        device many = keyboard("1-1");
        many.interfaces.assign(255, {3, 1, 1});
        usbipPeer peer;
        peer.devices = {keyboard("1-1")};
        // No interface record follows the device's.
        peer.stalledListRaw = opHeader(5, 0) + be32(1) + deviceRecord(many);
        peer.stalledLists = 1;
        peer.onRequest = [](const std::string&, const std::string&, size_t) {
          return std::vector<peerWrite>{{"", 0, true}};
        };
        importRun r;
        ASSERT_NO_FATAL_FAILURE(runStalling(wine, peer, {"--in-turn"}, {std::to_string(kListMs), "60000", "60000"},
                                            {"1-1", "1-1"}, inject(1, cmdSubmit(1, 0x10002, 1, 1, 8, kNotIso)), "list",
                                            kListMs, r));
        EXPECT_TRUE(has(r.output, "log Terminal 10.9.0.2 stalled in the device list: nothing came for 2000 ms, "
                                  "connection closed."))
            << r.output;
        EXPECT_TRUE(has(r.output, stepLine(242, "usbip_context::_read_uinf"))) << r.output;
        EXPECT_TRUE(has(r.output, stepLine(363, "usbip_context::run"))) << r.output;
        // The second import, from the same usbipd answering again.
        EXPECT_EQ(r.peer.listRequests.size(), 2u) << r.output;
        EXPECT_TRUE(has(r.output, "log Bus 1-1 at 10.9.0.2 attached to usbvbus port 1.")) << r.output;
        EXPECT_TRUE(has(r.output, "log Device disconnected at remote side.")) << r.output;
        EXPECT_EQ(linesStarting(r.output, "result 1-1 "), (std::vector<std::string>{"failed", "ok"})) << r.output;
      },
      winNetwork());
}

// The import's reply and a relayed reply that stop half-way are given up
// the same way, each after its own time-out of silence; a device that says
// nothing for longer than that between replies is relayed on.
TEST_F(UsbipImport, StalledRepliesAreGivenUpIdleDevicesAreNot) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "vkb-srv");
        ASSERT_TRUE(wine.ok);

        constexpr int kMs = 2000;
        const std::string longMs = "60000", shortMs = std::to_string(kMs);
        const std::string hello = "hello, bus";
        const std::string reply = retSubmit(1, 0, 10, kNotIso, hello);
        auto stallAfter = [](std::string bytes) {
          return [bytes](const std::string&, const std::string&, size_t) {
            return std::vector<peerWrite>{{bytes, 0, false, false, true}};
          };
        };
        struct stallCase {
          const char* what;
          std::vector<std::string> timing;  // list, import, reply
          bool importStalls;
          std::function<std::vector<peerWrite>(const std::string&, const std::string&, size_t)> answer;
          std::string stalled;  // the peer's name of the stall, empty: none
          std::string result;
          std::vector<std::string> lines;
        };
        const std::vector<stallCase> cases = {
            {"the import reply cut in its device record",
             {longMs, shortMs, longMs},
             true,
             nullptr,
             "import",
             "failed",
             {"log Terminal 10.9.0.2 stalled in the import reply of bus 1-1: nothing came for 2000 ms, connection "
              "closed.",
              stepLine(277, "usbip_context::_read_udev"), stepLine(367, "usbip_context::run")}},
            {"a reply's data cut short",
             {longMs, longMs, shortMs},
             false,
             stallAfter(reply.substr(0, 48 + 3)),
             "relay",
             "failed",
             {"log Terminal 10.9.0.2 stalled in the relay's read of bus 1-1: nothing came for 2000 ms, connection "
              "closed.",
              stepLine(132, "usbip_context::write_to_vbus"), stepLine(429, "usbip_context::run")}},
            {"a reply's header cut short",
             {longMs, longMs, shortMs},
             false,
             stallAfter(reply.substr(0, 20)),
             "relay",
             "failed",
             {"log Terminal 10.9.0.2 stalled in the relay's read of bus 1-1: nothing came for 2000 ms, connection "
              "closed.",
              stepLine(432, "usbip_context::run")}},
            {"an idle device answering after twice the time-out",
             {shortMs, shortMs, shortMs},
             false,
             [reply](const std::string&, const std::string&, size_t) {
               return std::vector<peerWrite>{{reply, 2 * kMs}, {"", 50, true}};
             },
             "",
             "ok",
             {"log Device disconnected at remote side."}},
        };
        for (const stallCase& c : cases) {
          SCOPED_TRACE(c.what);
          usbipPeer peer;
          peer.devices = {keyboard("1-1")};
          if (c.importStalls) {
            peer.stalledImportRaw = opHeader(3, 0) + deviceRecord(keyboard("1-1")).substr(0, 100);
            peer.stalledImports = 1;
          }
          peer.onRequest = c.answer;
          importRun r;
          ASSERT_NO_FATAL_FAILURE(runStalling(wine, peer, {}, c.timing, {"1-1"},
                                              inject(1, cmdSubmit(1, 0x10002, 1, 1, 64, kNotIso)), c.stalled, kMs, r));
          for (const std::string& line : c.lines) EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
          EXPECT_TRUE(has(r.output, "result 1-1 " + c.result)) << r.output;
          if (c.stalled.empty()) {
            EXPECT_FALSE(has(r.output, "stalled")) << r.output;
            EXPECT_EQ(r.replies(1), std::vector<std::string>{hex(busRetSubmit(1, 0, 10, kNotIso, hello))}) << r.output;
            continue;
          }
          EXPECT_TRUE(r.replies(1).empty()) << r.output;
        }
      },
      winNetwork());
}
