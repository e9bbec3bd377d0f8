// The configurator's main window across a real network: mainhost (the real
// window, scripted) under Wine in the server namespace with an X display of
// the lab's own, scripted terminals in terminal namespaces.  The terminals
// list follows discovery's answers and announcements, the DHCP service's
// "reread" lines and a terminal's live log; the run leaves screenshots of
// each tab in the Windows tree (vkc/main_*.png).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netio.h"
#include "supervisor_lab.h"
#include "supervisor_wine.h"
#include "termlib_support.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

using strings = std::vector<std::string>;

// Both announce themselves once the window stands: the one at 10.9.0.2
// first (it serves its live log too), then the one at 10.9.0.3, which sorts
// first.
const char kAnnounced[] = "02:00:00:00:00:01";
const char kServing[] = "02:00:00:00:00:02";

using winnet::kXvfb;
using winnet::onZ;
using winnet::readFile;
using winnet::writeFile;

// A guard of the window's script (its until- steps), scaled.
std::string guard(long long ms) { return std::to_string(vktest::guardMs(ms)); }

// A service-log record of the DHCP service (source 3) as hex.
std::string dhcpRecordHex(const std::string& text) {
  const size_t length = text.size() + 4;
  std::string bytes;
  bytes += static_cast<char>(length & 0xFF);
  bytes += static_cast<char>(length >> 8);
  bytes += '\x03';
  bytes += '\x00';
  bytes += text;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

}  // namespace

TEST(MainWindowE2E, TheListFollowsTerminalsServiceLinesAndTheLiveLog) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(addServerAndTerminal(lab));
        ASSERT_TRUE(lab.addHost("term2", "eth0", "10.9.0.3/24"));
        // Discovery's probe to everyone needs a route out of the server.
        ASSERT_EQ(shell("ip -n srv route add default dev eth0"), 0);

        // The window needs a display: an X server of the lab's own, its
        // socket in the sandbox's /tmp.
        ASSERT_TRUE(winnet::startLabDisplay(lab, "srv")) << readFile("/tmp/xvfb.log");

        ASSERT_NO_FATAL_FAILURE(winnet::makeDataRoot());

        const std::string tree = windowsTree();
        const std::string shots = onZ(tree + "/vkc/");
        ASSERT_TRUE(winnet::writeScript({
            "echo step-announce",
            std::string("until-row ") + kServing + " " + guard(30000),
            std::string("until-row ") + kAnnounced + " " + guard(30000),
            // The rows with their records' facts, not only their MACs.
            "until-cell " + guard(20000) + " " + kServing + " host t-two",
            "until-cell " + guard(20000) + " " + kAnnounced + " host t-one",
            "rows",
            "shot " + shots + "main_templates.png",
            "echo step-reread",
            "until-cell " + guard(20000) + " " + kAnnounced + " host t-renamed",
            "until-cell " + guard(20000) + " " + kAnnounced + " ip 10.9.0.7",
            "rows",
            std::string("select ") + kServing,
            "click div[panel=panel-text]",
            "shot " + shots + "main_text.png",
            "click div[panel=panel-dhcp]",
            "shot " + shots + "main_dhcp.png",
            "click div[panel=panel-logs]",
            "click button#terminals_logStart",
            "until-log " + guard(20000) + " second line",
            "log",
            "shot " + shots + "main_logs_live.png",
            "click button#tools",
            "shot " + shots + "main_tools.png",
            "click button#terminals",
            "click button#menu_terminals",
            "shot " + shots + "main_column_menu.png",
            "key 27 0",
            "close",
        }));

        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        wine.display = ":96";
        wineHost::running host = wine.start(winnet::scriptedWindow(tree));
        ASSERT_TRUE(wine.waitFor(host, "step-announce\n", 90000)) << wineHost::output(host);

        // Terminals that announce themselves join the list in MAC order,
        // with the host and version of their records, and their folders'
        // files are written.
        const pid_t serving = lab.start("term",
                                        {VKTERM_SCRIPT, "serve", "--mac", kServing, "--host", "t-two", "--version", "5.0.7",
                                         "--server-id", "10.9.0.1", "--frame", "первая строка журнала", "--frame",
                                         "second line", "--hold", "60000", "--announce-to", "10.9.0.1", "--seconds", "0"},
                                        "/tmp/term.log");
        ASSERT_GT(serving, 0);
        const pid_t announce = lab.start("term2",
                                         {VKTERM_SCRIPT, "announce", "--to", "10.9.0.1", "--mac", kAnnounced, "--host",
                                          "t-one", "--version", "5.0.10", "--server-id", "10.9.0.1"},
                                         "/tmp/announce.log");
        ASSERT_GT(announce, 0);
        ASSERT_TRUE(wine.waitFor(host, "step-reread\n", 60000))
            << wineHost::output(host) << readFile("/tmp/term.log") << readFile("/tmp/announce.log")
            << readFile("/tmp/data/Logs/vkc.log");
        std::string out = wineHost::output(host);
        const strings rows = linesWith(out, "row ");
        ASSERT_GE(rows.size(), 2u) << out;
        EXPECT_EQ(rows[0], std::string(kAnnounced) + " host=t-one ip=10.9.0.3 version=5.0.10") << out;
        EXPECT_EQ(rows[1], std::string(kServing) + " host=t-two ip=10.9.0.2 version=5.0.7") << out;
        const std::string announcedFolder = "/tmp/data/Terminals/02.00.00.00.00.01/";
        EXPECT_EQ(readFile(announcedFolder + "host"), "t-one");
        EXPECT_EQ(readFile(announcedFolder + "ip"), "10.9.0.3");
        EXPECT_EQ(readFile(announcedFolder + "version"), "5.0.10");
        EXPECT_EQ(readFile("/tmp/data/Terminals/02.00.00.00.00.02/host"), "t-two");

        // The DHCP service rewrote the terminal's files and says so on
        // the service-log port: the row shows the new host and address.
        writeFile(announcedFolder + "host", "t-renamed");
        writeFile(announcedFolder + "ip", "10.9.0.7");
        const std::string record = dhcpRecordHex(std::string("[") + kAnnounced + "] reread");
        EXPECT_EQ(lab.run("srv",
                          [&] {
                            return shell(std::string(VKTERM_SCRIPT) + " send --to 127.0.0.1 --port 779 --hex " + record +
                                         " --wait 500 >/tmp/send.log 2>&1");
                          }),
                  0)
            << readFile("/tmp/send.log");

        // The live log of the terminal selected: its lines as they come.
        ASSERT_TRUE(wine.waitFor(host, "\nend\n", 90000)) << wineHost::output(host);
        EXPECT_EQ(wine.stop(host, 10000), 0);
        out = wineHost::output(host);
        EXPECT_EQ(linesWith(out, "error "), strings{}) << out;
        EXPECT_EQ(linesWith(out, "box "), strings{}) << out;
        const strings after = linesWith(out, "row ");
        ASSERT_GE(after.size(), 4u) << out;
        EXPECT_EQ(after[after.size() / 2], std::string(kAnnounced) + " host=t-renamed ip=10.9.0.7 version=5.0.10") << out;
        const strings log = linesWith(out, "log ");
        const auto has = [&](const std::string& text) {
          for (const std::string& line : log)
            if (line.find(text) != std::string::npos) return true;
          return false;
        };
        EXPECT_TRUE(has("первая строка журнала")) << out;
        EXPECT_TRUE(has("second line")) << out;
        EXPECT_NE(out.find("closed\n"), std::string::npos) << out;
        for (const char* shot : {"main_templates", "main_text", "main_dhcp", "main_logs_live", "main_tools",
                                 "main_column_menu"}) {
          struct stat s{};
          EXPECT_EQ(stat((tree + "/vkc/" + shot + ".png").c_str(), &s), 0) << shot;
        }
        lab.stop(serving);
      },
      winNetwork());
}

// The real supervisor booted from the network: the window finds it by its
// answers to discovery's probes, shows its host name and version, and its
// live log carries the terminal's spool.
TEST(MainWindowE2E, TheRealTerminalShowsItsHostVersionAndLog) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        const char kMac[] = "02:00:00:AA:BB:CC";  // the lab's terminal
        // Everything the Windows side needs is written before the lab
        // chroots this process away from it.
        ASSERT_NO_FATAL_FAILURE(winnet::makeDataRoot());
        ASSERT_TRUE(winnet::writeScript({std::string("until-row ") + kMac + " " + guard(30000), "rows",
                                         std::string("select ") + kMac, "click div[panel=panel-logs]",
                                         "click button#terminals_logStart",
                                         "until-log " + guard(30000) + " загрузка началась", "log", "close"}));

        serverWine wine;  // first: it holds this machine's root before the lab chroots
        wine.display = ":96";
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        ASSERT_TRUE(wine.attach(lab)) << wine.why;
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0);
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false) + logFrame("загрузка началась")));
        // Discovery's probe to everyone needs a route out of the server.
        ASSERT_EQ(wine.shell("ip -n srv route add default dev srv"), 0);
        ASSERT_EQ(wine.shell(std::string(kXvfb) + " >/tmp/xvfb.log 2>&1 & echo $! >/tmp/xvfb.pid; for i in $(seq " +
                             std::to_string(vktest::guardMs(30000) / 100) +
                             "); do [ -e /tmp/.X11-unix/X96 ] && exit 0; sleep 0.1; done; exit 1"),
                  0);

        const int host = wine.start(winnet::scriptedWindow(windowsTree()));
        ASSERT_GE(host, 0);
        const bool ended = wine.waitFor(host, "\nend\n", 120000);
        const std::string out = wine.output(host);
        EXPECT_TRUE(ended) << out;
        EXPECT_EQ(wine.stop(host, 10000), 0) << out;
        wine.shell("kill $(cat /tmp/xvfb.pid)");
        close(catctl);
        EXPECT_EQ(linesWith(out, "error "), strings{}) << out;
        const strings rows = linesWith(out, "row ");
        ASSERT_FALSE(rows.empty()) << out;
        EXPECT_EQ(rows[0], std::string(kMac) + " host=t1 ip=" LAB_TERMINAL " version=5.0.7") << out;
        bool spooled = false;
        for (const std::string& line : linesWith(out, "log "))
          spooled = spooled || line.find("загрузка началась") != std::string::npos;
        EXPECT_TRUE(spooled) << out;
      },
      winNetwork());
}
