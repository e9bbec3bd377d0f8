// The configurator's links against a terminal that misbehaves on a real
// network: a scripted Linux terminal in its own namespace sends what a real
// supervisor never would (malformed hellos and frames, foreign replies,
// broken discovery records), and the configurator's programs run under Wine
// in the server's namespace.  What the Wine unit tests check field by field
// on loopback is checked here only as far as real sockets, real neighbour
// tables and real broadcasts add to it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <tuple>

#include "netio.h"
#include "scripted_terminal.h"
#include "winlab.h"
#include "winnet_support.h"

using namespace vkterm;

namespace {

const char kMAC[] = "02:00:00:aa:bb:cc";
const char kOtherMAC[] = "02:00:00:00:00:01";  // nobody's
const char kNethost[] = "vkc/nethost.exe";

identity terminalT1() {
  identity who;
  parseMAC(kMAC, who.mac);
  who.host = "t1";
  parseIP("10.9.0.1", who.serverId);
  return who;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines that begin with prefix, without it.
std::vector<std::string> linesOf(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text))
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

bool hasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

std::string fault(int number) { return "Internal logging error at line " + std::to_string(number) + "."; }

const char kClosed[] = "[vkc.exe] Соединение закрыто.";

// The server and the terminal; the terminal's card has the terminal's MAC,
// so that the server's neighbour table names it as a real one would.
bool makeLab(NetLab& lab) {
  return addServerAndTerminal(lab) && shell(std::string("ip -n term link set eth0 address ") + kMAC) == 0;
}

scriptedTerminal::settings onTerminal() {
  scriptedTerminal::settings s;
  s.netns = "term";
  return s;
}

std::vector<std::string> connectionsFrom(const scriptedTerminal& terminal) {
  std::vector<std::string> out;
  for (const scriptedTerminal::event& e : terminal.eventsOf("connect"))
    out.push_back(e.from.substr(0, e.from.find(':')));
  return out;
}

// The terminal has taken every connection made to its port before: a later
// one of the test's own, from the terminal's namespace to 127.0.0.1, comes
// after them out of the port's queue.  The connections before that mark.
std::vector<std::string> connectionsBeforeMark(const scriptedTerminal& terminal, int port) {
  const bool made = inHost("term", [port] {
                      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                      const bool connected = connectWithin(fd, "127.0.0.1", port, winnet::guard(20000));
                      close(fd);
                      return connected;
                    }).get();
  EXPECT_TRUE(made) << "the mark's connection to port " << port;
  EXPECT_TRUE(vktest::waitUntil(
      [&] {
        for (const std::string& from : connectionsFrom(terminal))
          if (from == "127.0.0.1") return true;
        return false;
      },
      20000))
      << "the mark's connection taken";
  std::vector<std::string> out = connectionsFrom(terminal);
  out.erase(std::remove(out.begin(), out.end(), "127.0.0.1"), out.end());
  return out;
}

// A guard of ms, scaled, as the terminal's waits take it.
int guard(long long ms) { return winnet::guard(ms); }

// The server's neighbour rows of 10.9.0.2 and 10.9.0.3: those given name
// the terminal's MAC, the others another MAC.  All are permanent, so that
// the kernel does not learn them anew: a late packet of the terminal from
// an earlier step once brought its row back after a plain delete, and a
// command that had to fail found the terminal.
bool neighbours(const std::vector<std::string>& rows) {
  for (const char* address : {"10.9.0.2", "10.9.0.3"}) {
    const bool given = std::find(rows.begin(), rows.end(), address) != rows.end();
    if (shell(std::string("ip -n srv neigh replace ") + address + " lladdr " + (given ? kMAC : kOtherMAC) +
              " dev eth0 nud permanent") != 0)
      return false;
  }
  return true;
}

}  // namespace

// ---- The lab's terminal ---------------------------------------------------------------------

namespace {

// The command-line terminal's output once it holds text; false after the
// guard ms.
bool waitForText(const std::string& path, const std::string& text, int ms) {
  return vktest::waitUntil([&] { return readTextFile(path).find(text) != std::string::npos; }, ms, 20);
}

}  // namespace

TEST(ScriptedTerminal, CommandLineTerminalAnswersEachLinkAndPrintsWhatReachedIt) {
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        const std::string log = "/tmp/vkterm.out";
        // clang-format off
        const std::vector<std::string> serve{VKTERM_SCRIPT, "serve",
            "--mac", kMAC, "--host", "t1", "--server-id", "10.9.0.1",
            "--frame-type", "3", "--frame", "one", "--hold", "0",
            "--reply", "OK. Going to shutdown.",
            "--wol-port", "9", "--seconds", "30"};
        // clang-format on
        lab.start("term", serve, log);
        ASSERT_TRUE(waitForText(log, "ready\n", 20000)) << readTextFile(log);

        struct {
          std::string answer, link, reply;
        } got;
        auto server = inHost("srv", [&got] {
          // A probe from the discovery port, and its answer.
          const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          sockaddr_in a = inet("0.0.0.0", 779);
          bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
          timeval wait = winnet::guardTimeval(20000);
          setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
          const sockaddr_in terminal = inet("10.9.0.2", 779);
          sendto(udp, "\x01", 1, 0, reinterpret_cast<const sockaddr*>(&terminal), sizeof terminal);
          char buffer[2048];
          const ssize_t n = recv(udp, buffer, sizeof buffer, 0);
          if (n > 0) got.answer.assign(buffer, static_cast<size_t>(n));
          // Wake-on-LAN to the terminal's port 9.
          const std::string magic(102, '\xff');
          const sockaddr_in wol = inet("10.9.0.2", 9);
          sendto(udp, magic.data(), magic.size(), 0, reinterpret_cast<const sockaddr*>(&wol), sizeof wol);
          close(udp);
          // The log link, then a command.
          for (auto [port, request, out] :
               {std::tuple{779, std::string(), &got.link}, std::tuple{514, rshRequest("shutdown"), &got.reply}}) {
            const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connectWithin(tcp, "10.9.0.2", port, guard(20000)) && sendAll(tcp, request))
              readToEnd(tcp, *out, guard(20000));
            close(tcp);
          }
          return 0;
        });
        server.get();
        EXPECT_EQ(got.answer, discoverRecord(terminalT1()));
        EXPECT_EQ(got.link, helloRecord(terminalT1()) + logFrame(3, "one"));
        EXPECT_EQ(got.reply, rshReply(true, "OK. Going to shutdown."));

        ASSERT_TRUE(waitForText(log, "closed 514", 20000)) << readTextFile(log);
        const std::string out = readTextFile(log);
        for (const std::string& line : std::vector<std::string>{
                 "probe from 10.9.0.1:779 to 10.9.0.2",
                 "answer to 10.9.0.1:779 " + std::to_string(got.answer.size()) + " bytes",
                 "wol 9 from 10.9.0.1:779 to 10.9.0.2 102 bytes " + std::string(204, 'f'),
                 "request from 10.9.0.1:", " 19 bytes " + hexText(rshRequest("shutdown")), "closed 779 from 10.9.0.1:"})
          EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

        // The terminal's side of a request, to the same terminal's command service.
        EXPECT_EQ(lab.run("srv",
                          [] {
                            return shell(std::string(VKTERM_SCRIPT) + " send --to 10.9.0.2 --port 514 --hex " +
                                         hexText(rshRequest("restart")) + " >/tmp/send.out");
                          }),
                  0);
        EXPECT_EQ(readTextFile("/tmp/send.out"), "connected 10.9.0.2:514\nreceived " +
                                                     hexText(rshReply(true, "OK. Going to shutdown.")) +
                                                     "\npeer-closed\n");

        // Announced unasked, a record of bytes given as they stand.
        winnet::flag bound;
        auto listener = inHost("srv", [bound] {
          const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          const int on = 1;
          setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
          sockaddr_in a = inet("0.0.0.0", 7779);
          bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
          bound.raise();
          timeval wait = winnet::guardTimeval(20000);
          setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
          char buffer[2048];
          const ssize_t n = recv(udp, buffer, sizeof buffer, 0);
          close(udp);
          return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
        });
        ASSERT_TRUE(bound.wait());
        EXPECT_EQ(lab.run("term",
                          [] {
                            return shell(std::string(VKTERM_SCRIPT) +
                                         " announce --to 10.9.0.255 --port 7779 --record-hex 02ff00 >/dev/null");
                          }),
                  0);
        EXPECT_EQ(listener.get(), std::string("\x02\xff\x00", 3));
      },
      ownNetwork());
}

// ---- The live log link ------------------------------------------------------------------

struct linkCase {
  const char* what;
  std::string script;                // the terminal's bytes
  int holdMs;                        // then the link is kept open this long before the terminal closes it
  std::vector<std::string> records;  // the terminal's log as the configurator shows it
  bool seen;
  const char* end;  // "closed": by the terminal; "peer-closed": by the configurator
};

TEST(ScriptedTerminal, LogLinkEndsOnMalformedHellosAndFramesAndFindsTheTerminalByItsNeighbourRow) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);

        const std::string hello = helloRecord(terminalT1());
        identity other = terminalT1();
        other.mac[5] = 0x77;
        // The terminal holds the link well past the configurator's close
        // where the configurator is to close it.
        const int holdPastClose = guard(10000);
        // Longer than any socket buffer on the way: it comes in many segments.
        std::string spool;
        for (int i = 0; spool.size() < 300000; ++i) spool += "spool line " + std::to_string(i) + "; ";
        const linkCase cases[] = {
            {"hello of length 0", u32le(0), holdPastClose, {fault(512)}, false, "peer-closed"},
            {"hello of length 128", u32le(128) + std::string(128, '\0'), holdPastClose, {fault(513)}, false,
             "peer-closed"},
            {"hello of another terminal", helloRecord(other), holdPastClose, {fault(542)}, false, "peer-closed"},
            {"a type-3 frame, an empty frame and a line, then the terminal closes",
             hello + logFrame(3, "x") + logFrame(1, "") + logFrame(1, "after"),
             500,
             {"Unsupported VKC message 3.", "after", kClosed},
             true,
             "closed"},
            {"a frame of 10 MiB", hello + frameHeader(1, 0xA00000), holdPastClose, {fault(601)}, true, "peer-closed"},
            {"a long spool record", hello + logFrame(1, spool), 0, {spool, kClosed}, true, "closed"},
        };
        for (const linkCase& c : cases) {
          SCOPED_TRACE(c.what);
          scriptedTerminal::settings s = onTerminal();
          s.logLink = {{c.script, c.holdMs}};
          scriptedTerminal terminal(s);
          ASSERT_TRUE(terminal.start()) << terminal.error();
          const wineHost::result r = wine.run({kNethost, "livelog", "10.9.0.2", kMAC, "10"});
          EXPECT_EQ(r.status, 0) << r.output;
          EXPECT_EQ(linesOf(r.output, "record "), c.records) << r.output.substr(0, 2000);
          EXPECT_EQ(hasLine(r.output, std::string("seen ") + "02:00:00:AA:BB:CC"), c.seen) << r.output.substr(0, 2000);
          EXPECT_TRUE(hasLine(r.output, "ended 02:00:00:AA:BB:CC")) << r.output.substr(0, 2000);
          EXPECT_TRUE(terminal.waitFor(c.end, 1, guard(20000)));
          terminal.stop();
          EXPECT_EQ(connectionsFrom(terminal), std::vector<std::string>{"10.9.0.1"});
        }

        // No address: the link goes where the server's neighbour table
        // places the MAC, and nowhere without a row.
        struct {
          std::vector<std::string> rows;
          std::vector<std::string> records;
          std::vector<std::string> connections;
        } const lookups[] = {
            {{}, {"[vkc.exe] Невозможно определить IP по МАКу терминала."}, {}},
            {{"10.9.0.2"}, {"line", kClosed}, {"10.9.0.1"}},
        };
        for (const auto& c : lookups) {
          SCOPED_TRACE(c.rows.size());
          ASSERT_TRUE(neighbours(c.rows));
          scriptedTerminal::settings s = onTerminal();
          s.logLink = {{hello + logFrame(1, "line"), 0}};
          scriptedTerminal terminal(s);
          ASSERT_TRUE(terminal.start()) << terminal.error();
          const wineHost::result r = wine.run({kNethost, "livelog", "0", kMAC, "10"});
          EXPECT_EQ(linesOf(r.output, "record "), c.records) << r.output;
          EXPECT_TRUE(hasLine(r.output, "ended 02:00:00:AA:BB:CC")) << r.output;
          const std::vector<std::string> connections = connectionsBeforeMark(terminal, 779);
          terminal.stop();
          EXPECT_EQ(connections, c.connections);
        }
      },
      winNetwork());
}

// ---- Commands ----------------------------------------------------------------------------

struct commandCase {
  const char* command;
  std::string request;  // as the terminal receives it
  std::string reply;    // the terminal's answer; empty: it closes without one
  std::string result;
  std::string line;  // in the terminal's log when confirmed, else the box
};

TEST(ScriptedTerminal, CommandsAreConfirmedOnlyByTheirOwnReplyAndReachAMovedTerminalOnce) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);

        // No error channel, the two users, the command; each ended by a NUL.
        const std::string restartRequest("0\0vkc\0vkc\0restart\0", 18), updateRequest("0\0vkc\0vkc\0update\0", 17),
            shutdownRequest("0\0vkc\0vkc\0shutdown\0", 19);
        const std::string wrongReply = "Терминал Velkor не работает в сети. Получен неверный ответ от компьютера.";
        const commandCase cases[] = {
            {"restart", restartRequest, rshReply(true, "OK. Going to reboot."), "confirmed",
             "[vkc.exe] Терминал сейчас будет перегружен."},
            {"update", updateRequest, rshReply(true, "ok. going to reboot when possible."), "confirmed",
             "[vkc.exe] Терминал будет перегружен при первой возможности."},
            {"shutdown", shutdownRequest, rshReply(true, "OK. Going to reboot."), "failed", wrongReply},
            {"restart", restartRequest, rshReply(false, "ERROR. Unknown command."), "failed", wrongReply},
            {"shutdown", shutdownRequest, "", "failed",
             "Нет ответа от терминала. Возможно, произошел обрыв соединения. Проверьте, работает ли терминал в сети и "
             "запущена ли на нем Velkor."},
        };
        for (const commandCase& c : cases) {
          SCOPED_TRACE(c.command + (" answered " + c.reply));
          scriptedTerminal::settings s = onTerminal();
          s.commands = {{c.reply, 0}};
          scriptedTerminal terminal(s);
          ASSERT_TRUE(terminal.start()) << terminal.error();
          const wineHost::result r = wine.run({kNethost, "command", c.command, "10.9.0.2", kMAC});
          EXPECT_EQ(linesOf(r.output, "result "), std::vector<std::string>{c.result}) << r.output;
          EXPECT_EQ(linesOf(r.output, c.result == "confirmed" ? "record " : "box "), std::vector<std::string>{c.line})
              << r.output;
          ASSERT_TRUE(terminal.waitFor("request", 1, guard(20000)));
          terminal.stop();
          const auto requests = terminal.eventsOf("request");
          ASSERT_EQ(requests.size(), 1u);
          EXPECT_EQ(requests[0].from.substr(0, requests[0].from.find(':')), "10.9.0.1");
          EXPECT_EQ(requests[0].bytes, c.request);
        }

        // The terminal moved from 10.9.0.7, where nobody answers: the
        // server's neighbour rows of its MAC decide the one retry.
        struct {
          std::vector<std::string> rows;
          std::string result;
          std::vector<std::string> connections;
        } const moves[] = {
            {{}, "failed", {}},
            {{"10.9.0.2"}, "confirmed", {"10.9.0.1"}},
            {{"10.9.0.2", "10.9.0.3"}, "failed", {}},  // two rows: not the terminal's for sure
        };
        for (const auto& m : moves) {
          SCOPED_TRACE(m.rows.size());
          ASSERT_TRUE(neighbours(m.rows));
          scriptedTerminal::settings s = onTerminal();
          s.commands = {{rshReply(true, "OK. Going to reboot."), 0}};
          scriptedTerminal terminal(s);
          ASSERT_TRUE(terminal.start()) << terminal.error();
          const wineHost::result r = wine.run({kNethost, "command", "restart", "10.9.0.7", kMAC});
          EXPECT_EQ(linesOf(r.output, "result "), std::vector<std::string>{m.result}) << r.output;
          if (m.result == "failed") {
            EXPECT_EQ(linesOf(r.output, "box "),
                      std::vector<std::string>{
                          "Невозможно подключиться к терминалу. Скорее всего, терминал не работает в сети."})
                << r.output;
          }
          const std::vector<std::string> connections = connectionsBeforeMark(terminal, 514);
          terminal.stop();
          EXPECT_EQ(connections, m.connections);
        }
      },
      winNetwork());
}

// ---- Discovery ------------------------------------------------------------------------------

namespace {

identity numbered(int n, const std::string& host) {
  identity who = terminalT1();
  const unsigned char mac[6] = {0x02, 0, 0, 0, 0, static_cast<unsigned char>(n)};
  std::copy(mac, mac + 6, who.mac);
  who.host = host;
  parseIP("10.9.0.99", who.serverId);  // another server's DHCP
  return who;
}

std::string macOf(int n) {
  char text[18];
  std::snprintf(text, sizeof text, "02:00:00:00:00:%02X", static_cast<unsigned>(n));
  return text;
}

struct recordCase {
  const char* what;
  std::string mac;
  std::string bytes;
  const char* files;  // what the folder then holds; nullptr: dropped
};

}  // namespace

TEST(ScriptedTerminal, DiscoveryRecordsAreWrittenOrDroppedAndTheServersOwnLeaseKeepsTheAddress) {
  REQUIRE_WINDOWS_TREE();
  EXPECT_SANDBOXED(
      [] {
        NetLab lab;
        ASSERT_TRUE(makeLab(lab));
        // The probe to everyone needs a route.
        ASSERT_EQ(shell("ip -n srv route add default dev eth0"), 0);
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        // The server's DHCP service leases from 10.9.0.1.
        wineHost::running service = wine.start({"vkc/vksvcstandin.exe", "--dhcp-list", "10.9.0.1", "--seconds", "60"});
        ASSERT_TRUE(wine.waitFor(service, "ready", 60000)) << wineHost::output(service);

        // A terminal the server already knows: its address and version stay
        // when it reports a lease of this server.
        const std::string known = "/tmp/data/Terminals/02.00.00.00.00.09";
        ASSERT_EQ(shell("mkdir -p " + known), 0);
        ASSERT_TRUE(writeTextFile(known + "/ip", "10.9.0.50"));
        ASSERT_TRUE(writeTextFile(known + "/version", "5.0.10"));

        identity bad = numbered(2, std::string("t\x01<b>", 5));
        identity cd = numbered(3, "t3");
        cd.bootTag = 2;
        identity untagged = numbered(4, "t4");
        untagged.bootTag = 0;
        identity cut = numbered(6, "t6");
        cut.bootTag = 0;
        const std::string cutMAC = discoverRecord(cut).substr(0, discoverRecord(cut).size() - 2);
        const std::string shortTag =
            discoverRecord(numbered(8, "t8")).substr(0, discoverRecord(numbered(8, "t8")).size() - 1);
        identity unknownTag = numbered(11, "t11");
        unknownTag.bootTag = 9;
        identity twoParts = numbered(5, "t5");
        twoParts.version = "5.0";
        std::string wrongType = discoverRecord(numbered(7, "t7"));
        wrongType[0] = 3;
        identity own = numbered(9, "t9");
        parseIP("10.9.0.1", own.serverId);
        identity noMAC = numbered(0, "t0");
        std::fill(noMAC.mac, noMAC.mac + 6, 0);
        const recordCase cases[] = {
            {"host name of control bytes and markup", macOf(2), discoverRecord(bad),
             "ip=10.9.0.2 host=- version=5.0.7"},
            {"CD boot", macOf(3), discoverRecord(cd), "ip=10.9.0.2 host=t3 version=5.0.7"},
            {"ends after the MAC", macOf(4), discoverRecord(untagged), "ip=10.9.0.2 host=t4 version=5.0.7"},
            {"a boot tag of no known kind", macOf(11), discoverRecord(unknownTag),
             "ip=10.9.0.2 host=t11 version=5.0.7"},
            {"version of two parts", macOf(5), discoverRecord(twoParts), nullptr},
            {"cut inside the MAC", macOf(6), cutMAC, nullptr},
            {"type 3", macOf(7), wrongType, nullptr},
            {"tag 1 with 3 bytes of server", macOf(8), shortTag, nullptr},
            {"leased by this server", macOf(9), discoverRecord(own), "ip=10.9.0.50 host=t9 version=5.0.10"},
            {"no MAC", "00:00:00:00:00:00", discoverRecord(noMAC), nullptr},
            {"leased by another server (last: every record before it is checked by then)", macOf(10),
             discoverRecord(numbered(10, "t10")), "ip=10.9.0.2 host=t10 version=5.0.7"},
        };

        // It answers the probes, then announces the records unasked.
        scriptedTerminal::settings s = onTerminal();
        s.probeAnswer = discoverRecord(numbered(1, "t1"));
        scriptedTerminal terminal(s);
        ASSERT_TRUE(terminal.start()) << terminal.error();
        wineHost::running discover = wine.start({kNethost, "discover", "30", "Z:\\tmp\\data"});
        // Both probes (one to everyone, one to the network) are answered and
        // both answers written before the burst.
        ASSERT_TRUE(terminal.waitFor("probe", 2, guard(60000))) << wineHost::output(discover);
        ASSERT_TRUE(vktest::waitUntil(
            [&] { return linesOf(wineHost::output(discover), "files " + macOf(1) + " ").size() >= 2; }, 30000, 20))
            << wineHost::output(discover);
        for (const recordCase& c : cases) ASSERT_TRUE(terminal.announce("10.9.0.255", c.bytes));
        // Different terminals are written side by side and reach the window as
        // their files are done, in no set order: every record that is written
        // is waited for.  Records are checked one after the other in the order
        // they came, so by the last one's files every dropped one was checked.
        EXPECT_TRUE(vktest::waitUntil(
            [&] {
              const std::string out = wineHost::output(discover);
              return std::all_of(std::begin(cases), std::end(cases), [&](const recordCase& c) {
                return !c.files || out.find("files " + c.mac + " ") != std::string::npos;
              });
            },
            30000, 20))
            << wineHost::output(discover);
        wine.stop(discover);
        const std::string out = wineHost::output(discover);

        // Every probe was answered (one to everyone, one to the network),
        // each answer to the discovery port of the server.
        const auto probes = terminal.eventsOf("probe"), answers = terminal.eventsOf("answer");
        EXPECT_EQ(answers.size(), probes.size());
        for (const auto& a : answers) EXPECT_EQ(a.to, "10.9.0.1:779");
        EXPECT_EQ(linesOf(out, "files " + macOf(1) + " "),
                  std::vector<std::string>(probes.size(), "ip=10.9.0.2 host=t1 version=5.0.7"))
            << out;
        for (const recordCase& c : cases) {
          SCOPED_TRACE(c.what);
          const std::vector<std::string> files = linesOf(out, "files " + c.mac + " ");
          if (c.files) {
            EXPECT_EQ(files, std::vector<std::string>{c.files}) << out;
          } else {
            EXPECT_FALSE(hasLine(out, "seen " + c.mac)) << out;
          }
        }
        terminal.stop();
        wine.stop(service);
      },
      winNetwork());
}
