// vkc.exe's lab pipe as the lab uses it: vkc.exe of the Windows tree (built
// with the lab driver) under Wine in a server namespace of its own, started
// with --lab-pipe over a small data root, driven by vkcdrive.exe: it finds,
// clicks, types and reads the page, drives a dialog and lists its box, takes
// a screenshot and dumps the page; a second client waits for the first.  vkc
// as a release builds it holds no pipe.  The run leaves labpipe_main.png in
// the Windows tree's vkc folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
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

strings lines(const std::string& out) {
  strings all;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// A PNG as the driver writes it (RGB, unfiltered rows in stored deflate
// blocks): its size and how many colours a grid of probes sees; a size of
// 0 when the file is not such a PNG.
struct pngFacts {
  uint32_t w = 0, h = 0;
  size_t colours = 0;
};

uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

pngFacts readPng(const std::string& bytes) {
  pngFacts facts;
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return facts;
  const uint32_t w = be32(bytes, 16), h = be32(bytes, 20);
  std::string z;
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const uint32_t length = be32(bytes, at);
    if (at + 12 + length > bytes.size()) return facts;
    if (bytes.compare(at + 4, 4, "IDAT") == 0) z += bytes.substr(at + 8, length);
    at += 12 + length;
  }
  std::string raw;
  for (size_t at = 2; at + 5 <= z.size();) {
    const bool last = z[at] & 1;
    const size_t n = uint8_t(z[at + 1]) | size_t(uint8_t(z[at + 2])) << 8;
    raw += z.substr(at + 5, n);
    at += 5 + n;
    if (last) break;
  }
  const size_t stride = size_t(w) * 3 + 1;
  if (w == 0 || raw.size() != stride * h) return facts;
  std::set<uint32_t> seen;
  for (size_t y = 0; y < h; y += 7)
    for (size_t x = 0; x < w; x += 7) {
      const size_t p = y * stride + 1 + x * 3;
      seen.insert(uint32_t(uint8_t(raw[p])) << 16 | uint32_t(uint8_t(raw[p + 1])) << 8 | uint8_t(raw[p + 2]));
    }
  facts.w = w, facts.h = h, facts.colours = seen.size();
  return facts;
}

const char kMac[] = "00:1A:2B:3C:4D:01";

}  // namespace

TEST(LabPipe, VkcdriveDrivesTheRunningConfigurator) {
  REQUIRE_WINDOWS_TREE();
  const std::string tree = windowsTree();
  ASSERT_EQ(access((tree + "/Bin/vkcdrive.exe").c_str(), F_OK), 0) << "the tree is built without VELKOR_TEST_AND_LAB";
  EXPECT_SANDBOXED(
      [&] {
        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("srv", "eth0", "10.9.0.1/24"));
        ASSERT_TRUE(winnet::startLabDisplay(lab, "srv")) << readFile("/tmp/xvfb.log");
        ASSERT_NO_FATAL_FAILURE(winnet::makeDataRoot());
        ASSERT_EQ(mkdir("/tmp/data/Terminals/00.1A.2B.3C.4D.01", 0755), 0);
        ASSERT_EQ(mkdir("/tmp/shots", 0755), 0);
        writeFile("/tmp/data/Terminals/00.1A.2B.3C.4D.01/ip", "10.9.0.2");
        writeFile("/tmp/data/Terminals/00.1A.2B.3C.4D.01/host", "alpha");
        writeFile("/tmp/data/Terminals/00.1A.2B.3C.4D.01/version", "5.0.7");

        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        wine.display = ":96";
        for (const std::pair<const char*, std::string> value :
             {std::pair<const char*, std::string>{"Programs", onZ(tree)}, {"Data", "Z:\\tmp\\data"}}) {
          wineHost::result r =
              wine.run({"wine:reg", "add", "HKLM\\Software\\Velkor", "/v", value.first, "/d", value.second, "/f"});
          ASSERT_EQ(r.status, 0) << r.output;
        }
        wineHost::running vkc = wine.start({"Bin/vkc.exe", "--lab-pipe"});
        auto drive = [&](const strings& commands) {
          strings args = {"Bin/vkcdrive.exe", "-w", std::to_string(vktest::guardMs(60000) / 1000)};
          args.insert(args.end(), commands.begin(), commands.end());
          return wine.run(args, 90000);
        };

        // Finding, reading, clicking and typing on the main page, then in
        // a tool's page.
        // The boot CD and USB disk have rows of their own.
        wineHost::result r = drive({"find table#terminals_list tr[tlgID]", "rows", "attr table#utility_list id",
                                    "text button#nosuch", "find tr[tlgID"});
        EXPECT_EQ(r.status, 1) << "the missing element is an error\n" << r.output << wineHost::output(vkc);
        EXPECT_EQ(
            lines(r.output),
            (strings{"found 3", std::string("row ") + kMac + " host=alpha ip=- version=5.0.7",
                     "row BB:BB:BB:BB:BB:BB host= ip=- version=5.0.7", "row CD:CD:CD:CD:CD:CD host= ip=- version=5.0.7",
                     "error no element table#utility_list", "error no element button#nosuch", "found 0"}))
            << r.output;
        r = drive({"click button#tools", "find table#utility_list tr", "attr table#utility_list tr#setuppass nosuch",
                   "click table#utility_list tr#setuppass", "attr input#utility_pass maxlength",
                   "type input#utility_pass velkor", "value input#utility_pass"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(lines(r.output), (strings{"clicked button#tools", "found 13", "attr-missing nosuch",
                                            "clicked table#utility_list tr#setuppass", "attr 16",
                                            "typed input#utility_pass", "value velkor"}))
            << r.output;

        // A dialog: the click that opens it comes back once it stands, the
        // next commands run inside it, its box is listed once.
        r = drive({"click button#terminals", "click button#find_terminal"});
        EXPECT_EQ(lines(r.output), (strings{"clicked button#terminals", "dialog-open VKCenterFindTerminal"}))
            << r.output;
        r = drive({"dialogs", "dialog VKCenterFindTerminal", "value input#MACValue", "clear input#MACValue",
                   "clear input#IPValue", "clear input#hostValue", "click button#findTerminal_ok", "boxes", "boxes"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(lines(r.output), (strings{"dialog VKCenterFindTerminal Найти терминал", "dialog VKCenterFindTerminal",
                                            std::string("value ") + kMac, "cleared input#MACValue",
                                            "cleared input#IPValue", "cleared input#hostValue",
                                            "clicked button#findTerminal_ok", "box [Ошибка] Не указаны параметры.\\n"}))
            << r.output;
        // It stays open after a find; Esc closes it: the commands go to
        // the main window again.
        r = drive({"type input#hostValue ALPHA", "click button#findTerminal_ok", "boxes", "key 27",
                   "find table#terminals_list", "dialogs"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(lines(r.output), (strings{"typed input#hostValue", "clicked button#findTerminal_ok", "key 27",
                                            "dialog-closed VKCenterFindTerminal", "found 1"}))
            << r.output;

        // The screenshot (a Unix path) and the page's tree.
        r = drive({"shot /tmp/shots/main.png", "dump"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("shot Z:\\tmp\\shots\\main.png\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("\ndump "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("terminals_list"), std::string::npos) << r.output;
        const std::string png = readFile("/tmp/shots/main.png");
        const pngFacts facts = readPng(png);
        EXPECT_GE(facts.w, 400u);
        EXPECT_GE(facts.h, 300u);
        EXPECT_GT(facts.colours, 5u) << "a drawn window";
        writeFile(tree + "/vkc/labpipe_main.png", png);

        // One client at a time: another waits its turn, or gives up.  The
        // first holds the pipe longer than a client takes to start on a
        // busy machine.
        const long long holdMs = vktest::guardMs(10000);
        wineHost::running first =
            wine.start({"Bin/vkcdrive.exe", "echo first-in", "wait " + std::to_string(holdMs), "echo first-done"});
        ASSERT_TRUE(wine.waitFor(first, "first-in\n", 60000)) << wineHost::output(first);
        // The first's wait began after its first-in.
        const auto firstIn = std::chrono::steady_clock::now();
        r = wine.run({"Bin/vkcdrive.exe", "-w", "0", "echo never"});
        EXPECT_EQ(r.status, 3) << r.output;
        r = drive({"echo second"});
        EXPECT_EQ(r.output, "second\n");
        // The second was served after the first's wait (all of it but the
        // moment the test took to see the first-in).
        EXPECT_GE(std::chrono::steady_clock::now() - firstIn, std::chrono::milliseconds(holdMs / 2))
            << "the second's answer came after the first's";
        EXPECT_TRUE(wine.waitFor(first, "first-done\n", 20000)) << wineHost::output(first);
        EXPECT_EQ(wine.stop(first, 20000), 0);

        r = drive({"close"});
        EXPECT_EQ(r.output, "closed\n");
        EXPECT_EQ(wine.stop(vkc, 30000), 0) << wineHost::output(vkc);
      },
      winNetwork());
}

// The release's vkc.exe holds no pipe; the lab's does (else the check
// proves nothing).
TEST(LabPipe, AReleaseBuildHasNoPipe) {
  REQUIRE_WINDOWS_TREE();
  std::string name;
  for (char c : std::string("velkor-vkc-lab")) name += std::string{c, '\0'};
  const std::string lab = readFile(windowsTree() + "/Bin/vkc.exe"),
                    release = readFile(windowsTree() + "/vkc/vkc_release.exe");
  ASSERT_FALSE(release.empty());
  EXPECT_NE(lab.find(name), std::string::npos);
  EXPECT_EQ(release.find(name), std::string::npos);
}
