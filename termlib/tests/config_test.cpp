// The configuration download, run by vkdrive in a namespace lab against
// dnsmasq's TFTP (the request order read back from its log) in a root of its
// own (/tmp, /etc, /bootmedia); the merge file, the compiled file and the
// accessors in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bootWay.h"
#include "console.h"
#include "globalConfig.h"
#include "log_capture.h"
#include "netlab.h"
#include "packer.h"
#include "sandbox.h"
#include "test_time.h"
#include "tftp_support.h"

namespace {

using namespace std::string_literals;

// Runs the real download program against a TFTP server and checks which files it asks for, what it
// compiles and how it ends. A configLab is built first, then given a boot medium and server files
// as the case needs, and its load runs the program once and gathers exit status, output and
// requests in a loaded record. The request order comes from the client's log and the outcome of
// each request from the server's. The tests then read the compiled file back from the client's
// root as plain lines. Each scenario has a sandbox of its own, so the fixed paths under /tmp start
// empty.
std::string utf16(const std::string& ascii, bool mark = true) {
  std::string s = mark ? "\xFF\xFE"s : ""s;
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}

// The compiled file as plain lines (UTF-16LE, ASCII content).
std::vector<std::string> compiledLines(const std::string& path) {
  const std::string raw = readTextFile(path);
  std::string text;
  // Starting at 2 skips the byte order mark, and each step keeps the low byte of a pair: FF FE 6B
  // 00 3D 00 gives "k=". The bound drops an odd last byte and lets an empty file give no lines.
  for (size_t i = 2; i + 1 < raw.size(); i += 2) text += raw[i];
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Compares whole lines, so "keyboard=de" is not found in a line that merely begins with it.
bool hasLine(const std::vector<std::string>& lines, const std::string& want) {
  for (const auto& l : lines)
    if (l == want) return true;
  return false;
}

struct loaded {
  // Stays -1 until the program has run, so a load that never got that far cannot pass for exit
  // status 0.
  int status = -1;
  std::string out, err, result, hostname, fatal;
  std::vector<std::string> requests;  // below the tree: "Everyone/list.vkc", "-Terminals/x.vkc" (not found)
};

// The lab: dnsmasq's TFTP on the server, vkdrive in the terminal's
// namespace, chrooted into /tmp/r (tmp, etc, bootmedia, proc).
struct configLab {
  NetLab net;
  bool ok = false;
  pid_t server = -1;

  configLab() {
    ok = net.ok && net.addHost("srv", "srv", "10.9.0.1/24") && net.addHost("cl", "eth0", "10.9.0.2/24");
    // mkdir makes one level at a time, so parents stand before their children in this list.
    for (const char* d : {"/tmp/r", "/tmp/r/tmp", "/tmp/r/etc", "/tmp/r/bootmedia", "/tmp/r/proc", "/tmp/t", "/tmp/t/vk"})
      mkdir(d, 0755);
    // The program runs chrooted in /tmp/r and would have no /proc there without this bind mount.
    ok = ok && mount("/proc", "/tmp/r/proc", nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }

  // Files below the tree's vk/ folder.
  void serve(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) {
      // Takes the folder part: "Everyone/list.vkc" gives /tmp/t/vk/Everyone. Each path needs a
      // slash, because without one the whole name would be made a directory.
      std::string dir = "/tmp/t/vk/" + path.substr(0, path.rfind('/'));
      shell("mkdir -p '" + dir + "'");
      writeTextFile("/tmp/t/vk/" + path, content);
    }
    // --port=0 turns the DNS side off and leaves TFTP, and the empty configuration file keeps
    // settings of the host out. Staying in the foreground keeps the started process the one that
    // load later stops.
    server = net.start("srv",
                       {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0", "--user=root",
                        "--bind-interfaces", "--interface=srv", "--enable-tftp", "--tftp-root=/tmp/t",
                        "--pid-file=/tmp/dnsmasq.pid", "--log-facility=/tmp/dnsmasq.log"},
                       "/tmp/dnsmasq.out");
    // The client must not start before the server answers, so this waits for the TFTP line in the
    // server's log. The ASSERT below leaves only this method, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const std::string why = net.awaitReady(server, "dnsmasq", "/tmp/dnsmasq.log", "TFTP root");
    ASSERT_TRUE(why.empty()) << why << "\nits output:\n" << readTextFile("/tmp/dnsmasq.out");
  }

  // A /bootmedia of its own: a tmpfs holding files, mounted read-only.
  void medium(const std::vector<std::pair<std::string, std::string>>& files) {
    // For a tmpfs the source is only a label, which lets the mount table show a disk partition as
    // the medium.
    mount("/dev/sdb1", "/tmp/r/bootmedia", "tmpfs", 0, "size=4m");
    for (const auto& [path, content] : files) {
      shell("mkdir -p '/tmp/r/bootmedia/" + path.substr(0, path.rfind('/')) + "'");
      writeTextFile("/tmp/r/bootmedia/" + path, content);
    }
    // Read-only comes last, after the files are written. A program that writes its configuration
    // back must therefore make the medium writable itself.
    mount(nullptr, "/tmp/r/bootmedia", nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
  }

  // Call after serve and medium, as it runs the program and then stops the server. The args go
  // into a shell command unquoted, so one string can carry several options; input becomes the
  // program's standard input.
  loaded load(const std::string& args, const std::string& input = "") {
    writeTextFile("/tmp/in", input);
    loaded l;
    l.status = net.run("cl", [&] {
      return shell(std::string(VKDRIVE_PATH) +
                   " config --server 10.9.0.1 --mac 02:00:00:aa:bb:cc --prefix vk/ --root /tmp/r " + args +
                   " </tmp/in >/tmp/out 2>/tmp/err");
    });
    l.out = readTextFile("/tmp/out");
    l.err = readTextFile("/tmp/err");
    const std::vector<std::string> asked = askedPaths(l.err);
    // dnsmasq logs a file sent once the client's last acknowledgement is in,
    // which may be after the client is done: it is given a moment for the
    // outcome of each file asked for before it stops.
    if (server > 0)
      vktest::waitUntil(
          [&] {
            const std::string served = readTextFile("/tmp/dnsmasq.log");
            return std::all_of(asked.begin(), asked.end(),
                               [&](const std::string& path) { return outcome(served, path) != '?'; });
          },
          15000, 20);
    if (server > 0) net.stop(server);
    // Marks the server as stopped, so that a further load neither waits for it nor stops it again.
    server = -1;
    // Reads from the last "--- config" mark on, so that earlier output with similar lines is not
    // taken for the result. Without the mark the stream is empty, and result and hostname stay
    // empty.
    std::istringstream out(l.out.substr(l.out.rfind("--- config\n") == std::string::npos ? l.out.size()
                                                                                          : l.out.rfind("--- config\n")));
    for (std::string line; std::getline(out, line);) {
      // rfind with position 0 tests for a prefix only; 7 and 9 are the lengths of "result=" and
      // "hostname=".
      if (line.rfind("result=", 0) == 0) l.result = line.substr(7);
      if (line.rfind("hostname=", 0) == 0) l.hostname = line.substr(9);
    }
    const size_t f = l.out.rfind("\n--- fatal\n");
    // 11 is the length of the mark with both its line feeds, so fatal begins at the first
    // character of the message.
    if (f != std::string::npos) l.fatal = l.out.substr(f + 11);
    // The order is the client's (dnsmasq logs a file sent only when its
    // transfer ends, possibly after the next request); whether each file
    // was there is the server's word.
    const std::string served = readTextFile("/tmp/dnsmasq.log");
    for (const std::string& path : asked) {
      const char o = outcome(served, path);
      // A file that was sent is listed bare, others with their mark in front: a missing list.vkc
      // becomes "-Everyone/list.vkc". A request the server never settled shows as '?' and matches
      // no expected list.
      l.requests.push_back(o == '+' ? path : std::string(1, o) + path);
    }
    return l;
  }

  // The files the client asked for, in its order.
  static std::vector<std::string> askedPaths(const std::string& clientLog) {
    std::vector<std::string> paths;
    std::istringstream asked(clientLog);
    for (std::string line; std::getline(asked, line);) {
      // (a logged file without a final line feed runs into the next line)
      const std::string lead = "tftp: download file vk/";
      const size_t at = line.find(lead);
      if (at == std::string::npos) continue;
      const size_t start = at + lead.size();
      // From "tftp: download file vk/Everyone/list.vkc from ..." this keeps "Everyone/list.vkc".
      // The prefix is cut off so that the names match those given to serve.
      paths.push_back(line.substr(start, line.find(" from ", start) - start));
    }
    return paths;
  }

  // What dnsmasq's log says of a file: '+' sent, '-' not found, '?' nothing yet.
  static char outcome(const std::string& served, const std::string& path) {
    // The words around the path keep one name from matching as part of a longer one. Sent is
    // tested first, so a file with both entries in the log counts as sent.
    if (served.find("sent /tmp/t/vk/" + path + " to") != std::string::npos) return '+';
    if (served.find("file /tmp/t/vk/" + path + " not found") != std::string::npos) return '-';
    return '?';
  }
};

// The private network lets the lab use its fixed addresses and interface names without touching
// the host's.
SandboxOptions labSandbox() {
  SandboxOptions o;
  o.privateNet = true;
  o.tmpSize = "64m";
  return o;
}

// The folder name is the address given to --mac in load, in upper case and with dots for colons;
// the two must change together.
const std::string kOwnFolder = "Terminals/02.00.00.AA.BB.CC/config.vkc";
const std::string kMacFile = "Terminals/02.00.00.AA.BB.CC.vkc";

// One string for each side makes a failed comparison show both request orders whole.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += e + " ";
  return s;
}

}  // namespace

// The cases follow the search order: list.vkc and its includes, the own MAC folder, the host-name
// file if a host is known, the MAC file, default.vkc. The first file found from the own folder on
// ends that search, and all.vkc is asked for in every case. A later file wins: the include says
// keyboard ru, default.vkc says de, and de is compiled.
TEST(ConfigDownload, Scenarios) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> server;
    std::string args;
    // In the client's order, with "-" before a file the server did not have.
    std::vector<std::string> requests;
    // "1" when the list or a terminal file supplied something for this terminal; all.vkc alone
    // gives "0", although it is still compiled.
    std::string result;
    // Without a configured name this is "vkt" and the MAC digits in upper case; with nothing
    // loaded it stays empty.
    std::string hostname;
    std::vector<std::string> compiled;  // lines of /etc/config.compiled ("" list: no file checked)
  } cases[] = {
      {"own MAC folder",
       {{kOwnFolder, "keyboard = de\n"}, {kMacFile, "keyboard = fr\n"}},
       "",
       {"-Everyone/list.vkc", kOwnFolder, "-Everyone/all.vkc"},
       "1",
       "vkt020000AABBCC",
       {"keyboard=de"}},
      {"host-name file from DHCP",
       {{"Terminals/pc7.vkc", "keyboard = de\n"}, {kMacFile, "keyboard = fr\n"}},
       "--host pc7",
       {"-Everyone/list.vkc", "-" + kOwnFolder, "Terminals/pc7.vkc", "-Everyone/all.vkc"},
       "1",
       "pc7",
       {"keyboard=de"}},
      {"host and user from list.vkc, first line of two",
       {{"Everyone/list.vkc", "# terminals\n02-00-00-aa-bb-cc (user1@pc7)\n02:00:00:AA:BB:CC (u2@pc8)\n"},
        {"Terminals/pc7.vkc", "keyboard = de\n"}},
       "",
       {"Everyone/list.vkc", "-" + kOwnFolder, "Terminals/pc7.vkc", "-Everyone/all.vkc"},
       "1",
       "pc7",
       {"user=user1", "keyboard=de"}},
      {"host without a blank before the group",
       {{"Everyone/list.vkc", "02:00:00:aa:bb:cc(pc7)\n"}},
       "",
       {"Everyone/list.vkc", "-" + kOwnFolder, "-Terminals/pc7.vkc", "-" + kMacFile, "-Terminals/default.vkc",
        "-Everyone/all.vkc"},
       "1",
       "pc7",
       {}},
      {"(user1@): the user alone, replaced by a file's user line",
       {{"Everyone/list.vkc", "02:00:00:aa:bb:cc (user1@)\n"}, {"Terminals/default.vkc", "user = u3\n"}},
       "",
       {"Everyone/list.vkc", "-" + kOwnFolder, "-" + kMacFile, "Terminals/default.vkc", "-Everyone/all.vkc"},
       "1",
       "vkt020000AABBCC",
       {"user=u3"}},
      {"MAC file",
       {{kMacFile, "keyboard = fr\n"}, {"Terminals/default.vkc", "keyboard = it\n"}},
       "",
       {"-Everyone/list.vkc", "-" + kOwnFolder, kMacFile, "-Everyone/all.vkc"},
       "1",
       "vkt020000AABBCC",
       {"keyboard=fr"}},
      {"includes in every encoding, one of odd length",
       {{"Everyone/list.vkc", "02:00:00:AA:BB:CC a.vkc b.vkc c.vkc d.vkc\n"},
        {"ListIncludes/a.vkc", utf16("timezone = 3\r\n")},
        {"ListIncludes/b.vkc", utf16("numlock = on\r\n") + "X"},
        {"ListIncludes/c.vkc", "\xEF\xBB\xBFkeyboard = ru\n"},
        {"ListIncludes/d.vkc", "server = 10.1.1.1\n"},
        {"Terminals/default.vkc", "keyboard = de\n"}},
       "",
       {"Everyone/list.vkc", "ListIncludes/a.vkc", "ListIncludes/b.vkc", "ListIncludes/c.vkc", "ListIncludes/d.vkc",
        "-" + kOwnFolder, "-" + kMacFile, "Terminals/default.vkc", "-Everyone/all.vkc"},
       "1",
       "vkt020000AABBCC",
       {"timezone=3", "numlock=on", "keyboard=de", "server=10.1.1.1"}},
      {"templates and connections while compiling",
       {{kOwnFolder, "template base\nconnection rdp\n"},
        {"Templates/base.vkc", "timezone = 5\n"},
        {"Connections/rdp.vkc", "server = 10.2.2.2\n"},
        {"Everyone/all.vkc", "clienthostname = cli\n"}},
       "--host pc7",
       {"-Everyone/list.vkc", kOwnFolder, "Everyone/all.vkc", "Templates/base.vkc", "Connections/rdp.vkc"},
       "1",
       "cli",
       {"timezone=5", "clienthostname=cli", "connection rdp"}},
      {"only all.vkc",
       {{"Everyone/all.vkc", "keyboard = fi\n"}},
       "",
       {"-Everyone/list.vkc", "-" + kOwnFolder, "-" + kMacFile, "-Terminals/default.vkc", "Everyone/all.vkc"},
       "0",
       "vkt020000AABBCC",
       {"keyboard=fi"}},
      {"nothing on the server, network boot",
       {},
       "",
       {"-Everyone/list.vkc", "-" + kOwnFolder, "-" + kMacFile, "-Terminals/default.vkc", "-Everyone/all.vkc"},
       "0",
       "",
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          configLab lab;
          ASSERT_TRUE(lab.ok);
          // An ASSERT inside serve returns only from serve; this wrapper ends the scenario as well
          // instead of running the client without a server.
          ASSERT_NO_FATAL_FAILURE(lab.serve(c.server));
          loaded l = lab.load(c.args);
          ASSERT_EQ(l.status, 0) << c.what << "\n" << l.out << l.err;
          // The hello is the first request dnsmasq answers; the rest in order.
          EXPECT_EQ(joined(l.requests), joined(c.requests)) << c.what;
          EXPECT_EQ(l.result, c.result) << c.what;
          EXPECT_EQ(l.hostname, c.hostname) << c.what;
          const auto lines = compiledLines("/tmp/r/etc/config.compiled");
          // Only the listed lines are looked for; further lines in the compiled file do not fail
          // the case.
          for (const auto& want : c.compiled) EXPECT_TRUE(hasLine(lines, want)) << c.what << ": " << want;
          // An empty list alone is not enough to expect no file: the case with the host directly
          // before its group also has one, but its result is "1".
          if (c.result == "0" && c.compiled.empty()) {
            EXPECT_NE(access("/tmp/r/etc/config.compiled", F_OK), 0) << c.what << ": nothing compiled";
          }
        },
        labSandbox());
  }
}

TEST(ConfigDownload, BootMedium) {
  const std::string medium = utf16("keyboard = pl\r\n");
  // Nothing on the server, a USB boot: the medium's copy, the message, and
  // the compiled configuration written back.
  EXPECT_SANDBOXED(
      [&] {
        configLab lab;
        ASSERT_TRUE(lab.ok);
        lab.medium({{"configs/config.vkc", medium}});
        ASSERT_NO_FATAL_FAILURE(lab.serve({}));
        // The input is a single ESC byte, the key press for the message screen this boot shows.
        loaded l = lab.load("--kind usb", "\x1b");
        ASSERT_EQ(l.status, 0) << l.out << l.err;
        EXPECT_EQ(l.result, "1");
        EXPECT_NE(l.err.find("Common local disk config:"), std::string::npos);
        EXPECT_NE(l.out.find("\xF1\xEE\xF5\xF0\xE0\xED\xE5\xED"), std::string::npos) << "the message screen (CP1251)";
        // The medium held "keyboard = pl" with blanks, so finding the line without them proves
        // that the compiled form was written back.
        EXPECT_TRUE(hasLine(compiledLines("/tmp/r/bootmedia/configs/config.vkc"), "keyboard=pl"));
        EXPECT_TRUE(hasLine(compiledLines("/tmp/r/etc/config.compiled"), "keyboard=pl"));
      },
      labSandbox());
  // Local configuration: no request at all, the per-MAC file first, no message.
  EXPECT_SANDBOXED(
      [&] {
        configLab lab;
        ASSERT_TRUE(lab.ok);
        // Both files set keyboard, so the value compiled tells which was used. The per-MAC file
        // has a lower-case name on the medium, while the log line checked below gives the address
        // in upper case.
        lab.medium({{"configs/config.vkc", medium}, {"configs/02.00.00.aa.bb.cc.vkc", "keyboard = cz\n"}});
        // The server does have a list with this terminal in it, so a client that asked would be
        // answered and the request would show.
        ASSERT_NO_FATAL_FAILURE(lab.serve({{"Everyone/list.vkc", "02:00:00:AA:BB:CC\n"}}));
        loaded l = lab.load("--kind hdd --local-config");
        ASSERT_EQ(l.status, 0) << l.out << l.err;
        EXPECT_EQ(l.result, "1");
        EXPECT_EQ(joined(l.requests), "");
        EXPECT_NE(l.err.find("Individual config for 02.00.00.AA.BB.CC:"), std::string::npos);
        EXPECT_TRUE(hasLine(compiledLines("/tmp/r/etc/config.compiled"), "keyboard=cz"));
        // The configuration taken from the per-MAC file is written back to the common config.vkc,
        // replacing the pl it held.
        EXPECT_TRUE(hasLine(compiledLines("/tmp/r/bootmedia/configs/config.vkc"), "keyboard=cz"));
      },
      labSandbox());
  // Only all.vkc on a USB boot: false, and the medium is left alone.
  EXPECT_SANDBOXED(
      [&] {
        configLab lab;
        ASSERT_TRUE(lab.ok);
        lab.medium({{"configs/config.vkc", medium}});
        ASSERT_NO_FATAL_FAILURE(lab.serve({{"Everyone/all.vkc", "keyboard = fi\n"}}));
        loaded l = lab.load("--kind usb");
        ASSERT_EQ(l.status, 0) << l.out << l.err;
        EXPECT_EQ(l.result, "0");
        // Compares the raw bytes, mark and blanks included, so even a rewrite with the same
        // settings would be noticed.
        EXPECT_EQ(readTextFile("/tmp/r/bootmedia/configs/config.vkc"), medium);
      },
      labSandbox());
}

// Each case must end the program with its fatal exit status and the right message. The first list
// line is one character short of the 17 of a full MAC address, the second opens a group and never
// closes it, and the others name a file that is missing or not allowed.
TEST(ConfigDownload, FatalStops) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> server;
    std::string args;
    std::string fatal;  // its first line
  } cases[] = {
      {"a list line of 16 characters", {{"Everyone/list.vkc", "02:00:00:AA:BB:C\n"}}, "", "Incorrect line in list.vkc:"},
      {"a group without its end", {{"Everyone/list.vkc", "02:00:00:AA:BB:CC (u@h\n"}}, "", "Incorrect line in list.vkc:"},
      {"a missing include", {{"Everyone/list.vkc", "02:00:00:AA:BB:CC nosuch.vkc\n"}}, "",
       "не могу получить файл конфигурации \"nosuch.vkc\", указанный"},
      {"a missing template", {{kOwnFolder, "template nosuch\n"}}, "",
       "не могу получить файл конфигурации \"nosuch\", указанный"},
      {"a template in a local configuration", {}, "--kind usb --local-config",
       "'template' keyword is not supported in local configs."},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          configLab lab;
          ASSERT_TRUE(lab.ok);
          // Each case gets this medium, but its template line matters to the local-configuration
          // case, which has no server files to stop at.
          lab.medium({{"configs/config.vkc", "template base\n"}});
          ASSERT_NO_FATAL_FAILURE(lab.serve(c.server));
          loaded l = lab.load(c.args);
          EXPECT_EQ(l.status, 3) << c.what << "\n" << l.out << l.err;
          // Only the first line is compared; a message without a line feed is compared whole,
          // since find then gives npos.
          EXPECT_EQ(l.fatal.substr(0, l.fatal.find('\n')), c.fatal) << c.what;
        },
        labSandbox());
  }
}

TEST(ConfigDownload, ACutFileIsNeverUsed) {
  // all.vkc and default.vkc break off half way: neither is compiled.
  EXPECT_SANDBOXED(
      [] {
        configLab lab;
        ASSERT_TRUE(lab.ok);
        // The text is 14 + 900 + 14 = 928 bytes, so blocks of 512 make it two, and the server
        // falls silent from the second. The first block already holds the complete line "keyboard
        // = de", which would be compiled if a partial file were ever used.
        tftpFaults cut;
        cut.blockSize = 512;
        cut.oack = std::nullopt;
        cut.silentFrom = 2;
        const std::string big = "keyboard = de\n" + std::string(900, '#') + "\ntimezone = 7\n";
        // This server takes the place of dnsmasq, so serve is not called and load finds no server
        // process to wait for or stop. Its file names carry the vk/ prefix because no directory
        // tree supplies it.
        scriptedTftp server("srv", std::nullopt,
                            {{"vk/Terminals/default.vkc", {big, cut}}, {"vk/Everyone/all.vkc", {big, cut}}});
        ASSERT_TRUE(server.ready());
        loaded l = lab.load("--kind cd --fast");
        server.stop();
        ASSERT_EQ(l.status, 0) << l.out << l.err;
        EXPECT_EQ(l.result, "0");
        EXPECT_NE(access("/tmp/r/etc/config.compiled", F_OK), 0) << "nothing of the cut files compiled";
        // The partial download must not stay behind in the client's /tmp either, where a later
        // step could take it for a whole file.
        EXPECT_NE(access("/tmp/r/tmp/all.vkc", F_OK), 0);
      },
      labSandbox());
}
