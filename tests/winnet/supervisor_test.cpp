// The configurator's links to a running terminal whose other end is the real
// supervisor: the supervisor as process 1 of the lab's terminal (10.9.0.2),
// booted from the network as the boot shell hands its records over, and the
// configurator's pieces run under Wine in the server namespace (10.9.0.1)
// through nethost.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catctlRecords.h"
#include "netio.h"
#include "sandbox.h"
#include "supervisor_lab.h"
#include "supervisor_wine.h"
#include "termlib_support.h"
#include "test_time.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

using strings = std::vector<std::string>;

const char kMac[] = "02:00:00:AA:BB:CC";  // the lab's terminal
const char kNethost[] = "vkc/nethost.exe";
const char kLinkClosed[] = "[vkc.exe] Соединение закрыто.";

// The lab's terminal after its network came up (lease not valid, so no
// renewals are asked for), with the Windows side beside it.
struct bootedTerminal {
  serverWine wine;  // first: it holds this machine's root before the lab chroots
  supervisorLab lab;
  int catctl = -1;
  std::string why;

  // firstFrames go after network-up (up false: instead of it), from the
  // boot shell's client.
  explicit bootedTerminal(const std::string& firstFrames = "", bool up = true) {
    if (!lab.ok()) {
      why = "the lab: " + lab.why;
    } else if (!wine.attach(lab)) {
      why = "the Windows side: " + wine.why;
    } else if ((catctl = catctlClient("initrd")) < 0) {
      why = "the supervisor's catctl";
    } else if (!sendAll(catctl, (up ? networkUpFrame(false) : "") + firstFrames)) {
      why = "network-up";
    }
  }
  ~bootedTerminal() {
    if (catctl >= 0) close(catctl);
  }
  bool ok() const { return why.empty(); }
};

// The last "record" line of a live log's output ("" when none).
std::string lastRecord(const std::string& output) {
  const strings records = linesWith(output, "record ");
  return records.empty() ? "" : records.back();
}

bool spooled(const std::string& text, int ms = 3000) {
  return waitUntil([&] { return spool().find(text) != std::string::npos; }, ms);
}

}  // namespace

TEST(SupervisorE2E, DiscoveryFindsTheTerminalByItsAnswersAndByItsAnnouncement) {
  REQUIRE_WINDOWS_TREE();
  // Up before discovery starts, the terminal is found by its answers to the
  // probes (one to everyone, one to the server card's network); up while
  // discovery listens, by the record it announces at network-up.
  for (const bool upFirst : {true, false}) {
    SCOPED_TRACE(upFirst ? "answers to the probes" : "the announcement at network-up");
    EXPECT_SANDBOXED(
        [&] {
          failOnFatal();
          bootedTerminal t("", upFirst);
          ASSERT_TRUE(t.ok()) << t.why;
          // The probe to everyone needs a route out of the server.
          ASSERT_EQ(t.wine.shell("ip -n srv route add default dev srv && mkdir -p /tmp/data"), 0);

          const int discover = t.wine.start({kNethost, "discover", "6", "Z:\\tmp\\data"});
          ASSERT_GE(discover, 0);
          // The namespace's first Wine program: the prefix's services start
          // with it (up to 60 s on two busy cores).
          ASSERT_TRUE(t.wine.waitFor(discover, "started\n", 90000)) << t.wine.output(discover);
          if (!upFirst) {
            // The answers of a terminal that does not know itself yet name
            // no terminal.
            ASSERT_TRUE(spooled("Send VKCU discover to 10.9.0.1.")) << spool();
            EXPECT_FALSE(t.wine.waitFor(discover, "seen ", 1000)) << t.wine.output(discover);
            ASSERT_TRUE(sendAll(t.catctl, networkUpFrame(false)));
            EXPECT_TRUE(spooled("Send broadcast VKCU discover.")) << spool();
          }
          ASSERT_TRUE(t.wine.waitFor(discover, "end\n", 60000)) << t.wine.output(discover);
          const std::string out = t.wine.output(discover);
          // What it printed to the end, Wine's own words on its way out too.
          EXPECT_EQ(t.wine.stop(discover, 5000), 0) << t.wine.output(discover);
          EXPECT_EQ(linesWith(out, "interface "), strings{"10.9.0.1/255.255.255.0 probe 10.9.0.255"}) << out;
          const size_t records = upFirst ? 2 : 1;
          EXPECT_EQ(linesWith(out, "seen "), strings(records, kMac)) << out;
          EXPECT_EQ(linesWith(out, "files "), strings(records, std::string(kMac) + " ip=10.9.0.2 host=t1 version=5.0.7"))
              << out;
        },
        winNetwork());
  }
}

TEST(SupervisorE2E, LiveLogCarriesTheSpoolThenEachLineInOrderUntilTakenOver) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        bootedTerminal t(logFrame("загрузка началась"));
        ASSERT_TRUE(t.ok()) << t.why;
        ASSERT_TRUE(spooled("[initrd] загрузка началась\n")) << spool();

        const int log = t.wine.start({kNethost, "livelog", LAB_TERMINAL, kMac, "60"});
        ASSERT_GE(log, 0);
        ASSERT_TRUE(t.wine.waitFor(log, "record Connection from vkc.exe at 10.9.0.1.\n", 90000)) << t.wine.output(log);
        const strings lines = {"первая строка", "second line", "last line"};
        for (const std::string& line : lines) ASSERT_TRUE(sendAll(t.catctl, logFrame(line)));
        ASSERT_TRUE(t.wine.waitFor(log, "record [initrd] last line\n", 5000)) << t.wine.output(log);

        std::string out = t.wine.output(log);
        EXPECT_EQ(linesWith(out, "seen "), strings{kMac}) << "the hello was taken";
        EXPECT_LT(out.find("seen "), out.find("record ")) << out;
        const strings records = linesWith(out, "record ");
        ASSERT_EQ(records.size(), 5u) << out;
        // The spool first, as one record: the supervisor's lines and the
        // boot shell's, ends of lines escaped by the host.
        EXPECT_NE(records[0].find("Velkor 5.0.7 supervisor.\\x0a"), std::string::npos) << records[0];
        EXPECT_NE(records[0].find("[initrd] загрузка началась\\x0a"), std::string::npos) << records[0];
        EXPECT_EQ(strings(records.begin() + 1, records.end()),
                  (strings{"Connection from vkc.exe at 10.9.0.1.", "[initrd] первая строка", "[initrd] second line",
                           "[initrd] last line"}));

        // Another terminal's configurator (a MAC other than the one the
        // supervisor greets with) is refused on the hello; as the supervisor
        // takes the link over for it, the first link ends.
        const wineHost::result other = t.wine.run({kNethost, "livelog", LAB_TERMINAL, "02:00:00:00:00:01", "20"});
        EXPECT_EQ(linesWith(other.output, "record "), strings{"Internal logging error at line 542."}) << other.output;
        EXPECT_EQ(linesWith(other.output, "ended "), strings{"02:00:00:00:00:01"}) << other.output;
        EXPECT_TRUE(linesWith(other.output, "seen ").empty()) << other.output;
        ASSERT_TRUE(t.wine.waitFor(log, std::string("ended ") + kMac + "\n", 5000)) << t.wine.output(log);
        out = t.wine.output(log);
        EXPECT_EQ(lastRecord(out), kLinkClosed) << out;
        EXPECT_EQ(t.wine.stop(log, 5000), 0);
      },
      winNetwork());
}

TEST(SupervisorE2E, CommandsAreCarriedOutOnlyForTheManagingServer) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        // Managed by another host first: the command finds the service but
        // no answer.
        bootedTerminal t(servicesFrame(labAddress(LAB_OTHER)));
        ASSERT_TRUE(t.ok()) << t.why;
        ASSERT_TRUE(spooled("RSHd listener active.")) << spool();
        auto command = [&](const char* word) { return t.wine.run({kNethost, "command", word, LAB_TERMINAL, kMac}); };
        wineHost::result r = command("update");
        EXPECT_EQ(linesWith(r.output, "box "),
                  strings{"Нет ответа от терминала. Возможно, произошел обрыв соединения. Проверьте, работает ли "
                          "терминал в сети и запущена ли на нем Velkor."})
            << r.output;
        EXPECT_EQ(linesWith(r.output, "result "), strings{"failed"}) << r.output;
        EXPECT_TRUE(spooled("RSH: Warning. Access from ip 10.9.0.1.")) << spool();
        EXPECT_NE(access("/tmp/rshd_update", F_OK), 0) << "marked for update by a server that does not manage it";

        // Managed by this server: its live log open meanwhile shows each
        // command arrive.
        ASSERT_TRUE(sendAll(t.catctl, servicesFrame(labAddress(LAB_SERVER)) + logFrame("managed here")));
        ASSERT_TRUE(spooled("[initrd] managed here")) << spool();
        const int log = t.wine.start({kNethost, "livelog", LAB_TERMINAL, kMac, "60"});
        ASSERT_GE(log, 0);
        ASSERT_TRUE(t.wine.waitFor(log, "record Connection from vkc.exe at 10.9.0.1.\n", 90000)) << t.wine.output(log);

        struct confirmed {
          const char* word;
          const char* logLine;  // what the configurator puts into the terminal's log
        };
        const confirmed cases[] = {
            {"update", "[vkc.exe] Терминал будет перегружен при первой возможности."},
            {"restart", "[vkc.exe] Терминал сейчас будет перегружен."},
        };
        for (const confirmed& c : cases) {
          SCOPED_TRACE(c.word);
          r = command(c.word);
          EXPECT_EQ(r.status, 0) << r.output;
          EXPECT_EQ(linesWith(r.output, "box "), strings{}) << r.output;
          EXPECT_EQ(linesWith(r.output, "record "), strings{c.logLine}) << r.output;
          EXPECT_EQ(linesWith(r.output, "result "), strings{"confirmed"}) << r.output;
          EXPECT_TRUE(t.wine.waitFor(log, std::string("record RSH: got command ") + c.word + " from 10.9.0.1.\n", 5000))
              << t.wine.output(log);
        }
        EXPECT_EQ(readTextFile("/tmp/rshd_update"), "update");
        EXPECT_EQ(t.lab.endOf(10000), SIGHUP) << "restarted";
        // The restart ends the link from the terminal's side.
        EXPECT_TRUE(t.wine.waitFor(log, std::string("ended ") + kMac + "\n", 10000)) << t.wine.output(log);
        EXPECT_EQ(lastRecord(t.wine.output(log)), kLinkClosed) << t.wine.output(log);
      },
      winNetwork());
}

TEST(SupervisorE2E, LiveLogEndsByItsKeepAliveWhenTheTerminalVanishes) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        bootedTerminal t;
        ASSERT_TRUE(t.ok()) << t.why;
        const int log = t.wine.start({kNethost, "livelog", LAB_TERMINAL, kMac, "120"});
        ASSERT_GE(log, 0);
        ASSERT_TRUE(t.wine.waitFor(log, "record Connection from vkc.exe at 10.9.0.1.\n", 90000)) << t.wine.output(log);

        // The terminal's card goes without a word on the wire: only the
        // configurator's keep-alive probes can tell.
        ASSERT_EQ(t.wine.shell("ip -n term link del eth0"), 0);
        long long took = 0;
        EXPECT_TRUE(t.wine.waitFor(log, std::string("ended ") + kMac + "\n", 90000, &took)) << t.wine.output(log);
        // Not before its first probe (1 s of silence); Wine takes the probe
        // interval in whole seconds, so the Linux count of probes (9) one
        // second apart bounds the rest: 10 s in all.
        EXPECT_GE(took, 1000) << "ended before any probe could go unanswered";
        EXPECT_LE(took, vktest::upperMs(10000)) << "ended " << took << " ms after the terminal vanished";
        EXPECT_EQ(lastRecord(t.wine.output(log)), kLinkClosed) << t.wine.output(log);
      },
      winNetwork());
}
