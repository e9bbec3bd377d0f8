// The TFTP client, run by vkdrive in a namespace lab: byte-identical files
// from dnsmasq and tftpd-hpa, and a scripted server for the hello and for
// what real servers do only when things go wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "netlab.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tftp_support.h"

namespace {

// The lab: the server "srv" (10.9.0.1, and 10.9.0.3 for a stranger) and the
// terminal "cl" (10.9.0.2) on one switch.
struct tftpLab {
  NetLab net;
  bool ok = false;
  // ok turns true only when both hosts and the extra address are up, and the tests assert it
  // first. The two folders hold what the server offers (/tmp/root) and what the client stores
  // (/tmp/out).
  tftpLab() {
    ok = net.ok && net.addHost("srv", "srv", "10.9.0.1/24") && net.addHost("cl", "eth0", "10.9.0.2/24") &&
         shell("ip -n srv addr add 10.9.0.3/24 dev srv") == 0;
    mkdir("/tmp/root", 0755);
    mkdir("/tmp/out", 0755);
  }

  struct result {
    int status;
    std::string log;
  };
  // vkdrive tftp in the terminal's namespace.
  result fetch(const std::string& args) {
    // args goes into a shell command as it is, so a caller quotes backslashes and writes an empty
    // argument as ''. Each call overwrites /tmp/log with both output streams, so the log is that
    // of the last run alone.
    result r;
    r.status = net.run("cl", [&] {
      return shell(std::string(VKDRIVE_PATH) + " tftp --server 10.9.0.1 " + args + " >/tmp/log 2>&1");
    });
    r.log = readTextFile("/tmp/log");
    return r;
  }

  void dnsmasq(const std::vector<std::string>& extra) {
    // --port=0 turns DNS off and leaves TFTP, and the empty configuration keeps this machine's own
    // settings out. Staying in the foreground means that the process started is the server itself.
    std::vector<std::string> args = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0",
                                     "--user=root", "--bind-interfaces", "--interface=srv", "--enable-tftp",
                                     "--tftp-root=/tmp/root", "--pid-file=/tmp/dnsmasq.pid", "--log-facility=-"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = net.start("srv", args, "/tmp/server.log");
    waitForPort();
  }
  void tftpd(const std::vector<std::string>& extra) {
    // -L keeps the server in the foreground, and -s makes it chroot into /tmp/root, so names in
    // requests start there.
    std::vector<std::string> args = {VK_TOOLS_DIR "/tftpd-hpa/usr/sbin/in.tftpd", "-L", "-u", "root",
                                     "-a", "10.9.0.1:69", "-s", "/tmp/root"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = net.start("srv", args, "/tmp/server.log");
    waitForPort();
  }
  void stopServer() {
    if (pid > 0) net.stop(pid);
    pid = -1;
  }
  // Up once something listens on UDP 69 in the server's namespace.
  void waitForPort() {
    // /proc/net/udp prints ports in hexadecimal, and 69 is 0045; the colon and the space around it
    // pin the match to a whole port.
    vktest::waitUntil([&] { return net.run("srv", [] { return shell("grep -q ':0045 ' /proc/net/udp"); }) == 0; },
                      20000, 20);
  }
  pid_t pid = -1;
};

SandboxOptions labSandbox() {
  SandboxOptions o;
  o.privateNet = true;
  // The largest test keeps about 21 MiB of served files in /tmp and as much again of fetched
  // copies.
  o.tmpSize = "160m";
  return o;
}

bool tftpdUnpacked() { return access(VK_TOOLS_DIR "/tftpd-hpa/usr/sbin/in.tftpd", X_OK) == 0; }

}  // namespace

// ---- real servers ------------------------------------------------------------------------

TEST(TftpServers, FilesArriveByteIdentical) {
  // Two of the four servers below need tftpd-hpa, so the whole test is skipped without it.
  if (!tftpdUnpacked()) VK_SKIP_MISSING("tftpd-hpa is not unpacked (scripts/fetch-tools.sh); dnsmasq alone is not enough");
  struct Server {
    const char* what;
    bool dnsmasq;
    bool blksize;
  } servers[] = {{"dnsmasq", true, true},
                 {"dnsmasq without blksize", true, false},
                 {"tftpd-hpa", false, true},
                 {"tftpd-hpa without blksize", false, false}};
  // The sizes sit around the 1200-byte block: nothing, one byte, one short of a block, then one
  // and two full blocks, which need an empty block to end. At the 512 bytes used without blksize,
  // 20 MiB makes 40960 full blocks, so block numbers pass 32767, where a signed 16-bit count would
  // turn negative.
  const size_t sizes[] = {0, 1, 1199, 1200, 2400, 1 << 20, 20 << 20};
  for (const auto& server : servers) {
    EXPECT_SANDBOXED(
        [&] {
          tftpLab lab;
          ASSERT_TRUE(lab.ok);
          for (size_t n : sizes)
            ASSERT_TRUE(writeTextFile("/tmp/root/f" + std::to_string(n), bytesOf(n, unsigned(n))));
          mkdir("/tmp/root/vk", 0755);
          mkdir("/tmp/root/vk/Everyone", 0755);
          ASSERT_TRUE(writeTextFile("/tmp/root/vk/Everyone/list.vkc", "# list\n"));
          ASSERT_TRUE(writeTextFile("/tmp/remap", "rg \\\\ /\n"));
          if (server.dnsmasq) {
            lab.dnsmasq(server.blksize ? std::vector<std::string>{} : std::vector<std::string>{"--tftp-no-blocksize"});
          } else {
            std::vector<std::string> extra = {"-m", "/tmp/remap"};
            if (!server.blksize) extra.insert(extra.end(), {"-r", "blksize"});
            lab.tftpd(extra);
          }
          for (size_t n : sizes) {
            const std::string name = "f" + std::to_string(n);
            auto r = lab.fetch("/tmp/out/" + name + " " + name + " ''");
            ASSERT_EQ(r.status, 0) << server.what << " " << n << "\n" << r.log;
            EXPECT_EQ(readTextFile("/tmp/out/" + name), readTextFile("/tmp/root/" + name)) << server.what << " " << n;
          }
          // Paths with backslashes (a boot file named the Windows way).
          auto r = lab.fetch("--slash '\\' /tmp/out/list.vkc list.vkc 'vk\\' Everyone");
          EXPECT_EQ(r.status, 0) << server.what << r.log;
          EXPECT_EQ(readTextFile("/tmp/out/list.vkc"), "# list\n");
          EXPECT_NE(r.log.find("tftp: download file vk\\Everyone\\list.vkc from 10.9.0.1."), std::string::npos);
          // The stock servers refuse the hello; the download goes on.
          EXPECT_NE(r.log.find("It isn't Velkor5 TFTP server..."), std::string::npos) << r.log;
          // A missing file: the server's error, and no local file left.
          r = lab.fetch("/tmp/out/none none ''");
          EXPECT_EQ(r.status, 1);
          EXPECT_NE(r.log.find("tftp error code"), std::string::npos);
          EXPECT_NE(access("/tmp/out/none", F_OK), 0);
        },
        labSandbox());
  }
}

// ---- the hello ----------------------------------------------------------------------------

TEST(TftpHello, AnswersTakenAndRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // The whole datagram; the s suffix keeps its NUL bytes. The sizes in what count the text after
    // the 4-byte header with its closing NULs: "Velkor TFTP v.5.0.7" is 19 characters and one NUL,
    // so 20.
    std::optional<std::string> reply;
    // Text that must appear in the client's log. A number in brackets has the form of a report's
    // source line, so it changes when lines move in the client.
    const char* logged;
  } cases[] = {
      {"20 bytes", "\0\3\0\0Velkor TFTP v.5.0.7\0"s, "Velkor TFTP v.5.0.7"},
      {"22 bytes, any case", "\0\3\0\0VELKOR tftp V.5.0.17\0\0"s, "VELKOR tftp V.5.0.17"},
      {"19 bytes", "\0\3\0\0Velkor TFTP v.5.0.\0"s, "(  157)"},
      {"23 bytes", "\0\3\0\0Velkor TFTP v.5.0.17\0\0\0"s, "(  158)"},
      {"block 1", "\0\3\0\1Velkor TFTP v.5.0.7\0"s, "(  152)"},
      {"another prefix", "\0\3\0\0Velkar TFTP v.5.0.7\0"s, "(  165)"},
      {"no version", "\0\3\0\0Velkor TFTP v.5.x.77\0"s, "(  166)"},
      {"an error packet", "\0\5\0\4unsupported\0"s, "It isn't Velkor5 TFTP server..."},
      {"silence", std::nullopt, "Incorrect TFTP server? Return -1"},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          tftpLab lab;
          ASSERT_TRUE(lab.ok);
          scriptedTftp server("srv", c.reply, "payload", {});
          ASSERT_TRUE(server.ready());
          auto r = lab.fetch("--fast --host hall /tmp/out/f f ''");
          // Joins the server's thread, so helloSeen is complete and no longer written when it is
          // read below.
          server.stop();
          EXPECT_NE(r.log.find(c.logged), std::string::npos) << c.what << "\n" << r.log;
          EXPECT_EQ(r.status, 0) << c.what << ": the hello never fails the download\n" << r.log;
          // The server cuts the first two bytes but not the closing NUL, so that NUL is part of
          // the match.
          EXPECT_EQ(server.helloSeen, "Velkor v.5.0.7 at 02:00:00:00:00:01[hall], dhcp=10.9.0.1."s + '\0');
          EXPECT_EQ(readTextFile("/tmp/out/f"), "payload");
        },
        labSandbox());
  }
}

// ---- what goes wrong ------------------------------------------------------------------------

TEST(TftpScripted, TransferFaults) {
  using namespace std::string_literals;
  // 7500 bytes: six full blocks and one of 300 at 1200, or fourteen and one of 332 at 512. Faults
  // at blocks 2 to 5 thus strike inside the transfer, not at its ends.
  const std::string content = bytesOf(1200 * 6 + 300, 7);
  struct Case {
    const char* what;
    // oack is what the server announces, blockSize what it really sends; a case that is to succeed
    // needs the two to agree, as in "OACK of 512". Fields not named keep their defaults.
    tftpFaults faults;
    bool ok;
    const char* logged;  // "" when none is checked
  } cases[] = {
      {"no OACK: 512-byte blocks", {.oack = std::nullopt, .blockSize = 512}, true, ""},
      {"OACK of 1500", {.oack = "blksize\0" "1500\0"s}, false, "Block size \"1500\" refused."},
      {"OACK of 0", {.oack = "blksize\0" "0\0"s}, false, "dataSize 12."},
      {"OACK of 12a4", {.oack = "blksize\0" "12a4\0"s}, false, "(  367)"},
      {"OACK of five digits", {.oack = "blksize\0" "01200\0"s}, false, "(  367)"},
      {"OACK without its terminator", {.oack = "blksize\0" "1200"s}, false, "(  367)"},
      {"OACK of 512", {.oack = "blksize\0" "512\0"s, .blockSize = 512}, true, ""},
      {"tsize first", {.oack = "tsize\0" "7500\0" "blksize\0" "1200\0"s}, false, "(  357)"},
      {"a repeated block", {.duplicateAt = 3}, true, ""},
      {"a skipped block", {.skipAt = 2}, true, ""},
      {"a datagram of 2 bytes", {.tinyAt = 4}, true, ""},
      {"a datagram from another port", {.foreignPortAt = 2}, true, ""},
      {"a datagram from another address", {.foreignAddressAt = 5}, true, ""},
      {"lost datagrams both ways", {.dropEvery = 3, .ignoreAckEvery = 4}, true, ""},
      {"an error in the middle", {.errorAt = 4}, false, "tftp error code 1: nope."},
      {"silence in the middle", {.silentFrom = 4}, false, "(  316)"},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          tftpLab lab;
          ASSERT_TRUE(lab.ok);
          scriptedTftp server("srv", "\0\3\0\0Velkor TFTP v.5.0.7\0"s, content, c.faults);
          ASSERT_TRUE(server.ready());
          auto r = lab.fetch("--fast /tmp/out/f cfg/f vk/");
          server.stop();
          EXPECT_EQ(r.status, c.ok ? 0 : 1) << c.what << "\n" << r.log;
          // The last argument is put before the name: vk/ and cfg/f give vk/cfg/f.
          EXPECT_EQ(server.requestSeen, "vk/cfg/f") << c.what;
          if (c.ok) {
            EXPECT_EQ(readTextFile("/tmp/out/f"), content) << c.what;
          } else {
            EXPECT_NE(access("/tmp/out/f", F_OK), 0) << c.what << ": a failed transfer leaves no file";
          }
          if (*c.logged) {
            EXPECT_NE(r.log.find(c.logged), std::string::npos) << c.what << "\n" << r.log;
          }
          if (c.faults.foreignPortAt || c.faults.foreignAddressAt) {
            // The foreign datagram goes out with each sending of its block, so a count of 1 also
            // needs the client's acknowledgement to arrive before the 100 ms repeat.
            EXPECT_EQ(server.strangerErrors, 1) << c.what << ": the stranger is told error 5";
          }
        },
        labSandbox());
  }
}

TEST(TftpScripted, NoServerInTheRecordSendsNothing) {
  EXPECT_SANDBOXED(
      [] {
        tftpLab lab;
        ASSERT_TRUE(lab.ok);
        const int status = lab.net.run("cl", [] {
          return shell(std::string(VKDRIVE_PATH) + " tftp --server 0.0.0.0 /tmp/out/f f '' >/tmp/log 2>&1");
        });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(readTextFile("/tmp/log"), "") << "no hello, no request, no line";
      },
      labSandbox());
}
