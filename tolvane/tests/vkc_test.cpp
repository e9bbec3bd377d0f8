// Discovery and the configurator's log link, driven by a small select loop
// as the supervisor's, with configurator peers on loopback or in a lab.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bootWay.h"
#include "dhcpConfig.h"
#include "error.h"
#include "golden_bytes.h"
#include "hardware.h"
#include "log_capture.h"
#include "netlab.h"
#include "sandbox.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tolvane-vkc.h"
#include "tolvane.h"

namespace {

unsigned ip(const char* text) { return inet_addr(text); }

std::string str(const bytes& b) { return std::string(b.begin(), b.end()); }

void setIdentity(unsigned kind, const char* host, const char* server) {
  g_dhcp_rw = dhcpConfig();
  std::strncpy(g_dhcp_rw.hostname, host, sizeof g_dhcp_rw.hostname - 1);
  g_dhcp_rw.serverId = server ? ip(server) : 0;
  const unsigned char mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  std::memcpy(g_hw_rw.mac, mac, 6);
  g_boot_rw.kind = kind;
}

const bytes kMac = hex("02 00 5e 10 20 30");
const bytes kVersion = hex("06 00 00 00") + field("5.0.7", 6);

// ---- a stand-in for the supervisor's sink -------------------------------------------

std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void appendSpool(const std::string& text) {
  const int fd = open("/tmp/all.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
  const std::string line = text + "\n";
  if (fd >= 0) (void)!write(fd, line.data(), line.size());
  close(fd);
}
// Live first, else one line in the spool, as the supervisor's sink does.
void installSink() {
  logged().clear();
  loggerMsgOutMsg = [](const char* text) {
    logged().push_back(text);
    if (!vkc_sendLog(text)) appendSpool(text);
  };
  loggerMsgClose = [] {};
}
int countLogged(const std::string& needle) {
  int n = 0;
  for (auto& l : logged()) n += l.find(needle) != std::string::npos;
  return n;
}

// ---- the loop -------------------------------------------------------------------------

// One pass of the supervisor's loop over this module; select()'s result.
int loopPass(int ms) {
  fd_set r, w;
  FD_ZERO(&r);
  FD_ZERO(&w);
  int highest = -1;
  vkcu_markUsedFD(r, highest);
  vkc_markUsedFD(r, highest);
  vkc_markWriteFD(w, highest);
  timeval t = {0, ms * 1000};
  const int n = select(highest + 1, &r, &w, nullptr, &t);
  if (n > 0) {
    vkcu_checkUsedFD(r);
    vkc_checkWriteFD(w);
    vkc_checkUsedFD(r);
  }
  return n;
}

// Loop passes until done() holds or the guard ms (scaled) runs out.
bool loopUntil(const std::function<bool()>& done, long long ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(vktest::guardMs(ms));
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loopPass(10);
  }
  return true;
}

// ---- a configurator on the log link ---------------------------------------------------

struct Configurator {
  int fd = -1;
  std::string in;  // received, not yet parsed
  bool eof = false;

  explicit Configurator(const char* from = "127.0.0.1", int rcvbuf = 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip(from);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_addr.s_addr = ip("127.0.0.1");
    a.sin_port = htons(779);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Configurator() {
    if (fd >= 0) close(fd);
  }
  void take() {
    char b[65536];
    for (;;) {
      const ssize_t n = recv(fd, b, sizeof b, 0);
      if (n > 0) {
        in.append(b, n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof = true;
      return;
    }
  }
  bool has(size_t n) {
    take();
    return in.size() >= n;
  }
  static unsigned u32(const std::string& s, size_t at) {
    unsigned v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
  }
  // The hello: L and its L bytes, serving the supervisor meanwhile.
  std::string hello() {
    if (!loopUntil([&] { return has(4) && has(4 + u32(in, 0)); })) return "<none>";
    std::string h = in.substr(0, 4 + u32(in, 0));
    in.erase(0, h.size());
    return h;
  }
  // The next log record's text.
  std::string record() {
    if (!loopUntil([&] { return has(5) && has(5 + u32(in, 1)); })) return "<none>";
    EXPECT_EQ(in[0], 1) << "record type";
    std::string text = in.substr(5, u32(in, 1));
    in.erase(0, 5 + text.size());
    return text;
  }
  void send(unsigned char byte) { EXPECT_EQ(::send(fd, &byte, 1, MSG_NOSIGNAL), 1); }
  // Closes with a reset instead of an orderly end.
  void reset() {
    linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
    fd = -1;
  }
};

void linkUp(unsigned managed = SERVICE_ANY) {
  failOnFatal();
  ASSERT_EQ(shell("ip link set lo up"), 0);
  installSink();
  setIdentity(BOOT_NETWORK, "t1", "10.0.0.1");
  g_services.managed = managed;
  vkc_init();
  ASSERT_EQ(countLogged("VKC listener active."), 1);
  unlink("/tmp/all.log");  // that line, spooled: the cases start with no spool
}

// Connects and reads the hello and the greeting line (with no spool).
void greet(Configurator& c, const char* from = "127.0.0.1") {
  EXPECT_EQ(c.hello(), vkcHelloRecord());
  EXPECT_EQ(c.record(), std::string("Connection from vkc.exe at ") + from + ".");
}

}  // namespace

// ---- the records ----------------------------------------------------------------------

TEST(VkcRecords, DiscoverAndHelloByteForByte) {
  struct Case {
    unsigned kind;
    const char* host;
    bytes discover, hello;
    int errors;
  } cases[] = {
      {BOOT_NETWORK, "t1",
       hex("02") + kVersion + hex("03 00 00 00") + field("t1", 3) + kMac + hex("01 0a 00 00 01"),
       hex("1c 00 00 00") + kVersion + hex("03 00 00 00") + field("t1", 3) + kMac + hex("01 0a 00 00 01"), 0},
      {BOOT_CDROM, "", hex("02") + kVersion + hex("00 00 00 00") + kMac + hex("02"),
       hex("14 00 00 00") + kVersion + hex("00 00 00 00") + kMac, 0},
      {BOOT_HDD, "", hex("02") + kVersion + hex("00 00 00 00") + kMac + hex("04"),
       hex("14 00 00 00") + kVersion + hex("00 00 00 00") + kMac, 0},
      // An unknown kind: reported, and no tag at all.
      {7, "t1", hex("02") + kVersion + hex("03 00 00 00") + field("t1", 3) + kMac,
       hex("17 00 00 00") + kVersion + hex("03 00 00 00") + field("t1", 3) + kMac, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    LogCapture log;
    setIdentity(c.kind, c.host, "10.0.0.1");
    EXPECT_EQ(vkcuDiscoverRecord(), str(c.discover));
    EXPECT_EQ(vkcHelloRecord(), str(c.hello));
    EXPECT_EQ(log.errors(), c.errors);
  }
  // A 31-character host name is the longest that goes out.
  setIdentity(BOOT_CDROM, std::string(40, 'h').c_str(), nullptr);
  EXPECT_EQ(vkcuDiscoverRecord().size(), 22u + 32);
}

// ---- discovery --------------------------------------------------------------------------

namespace {
// One datagram with its source and the destination address it was sent to.
struct Datagram {
  std::string data;
  sockaddr_in from = {};
  in_addr to = {};
};
bool receiveDatagram(int fd, Datagram& d, long long ms = 10000) {
  if (!loopUntil([&] {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fd, &r);
        timeval t = {0, 0};
        return select(fd + 1, &r, nullptr, nullptr, &t) > 0;
      }, ms))
    return false;
  char b[4096], control[256];
  iovec v = {b, sizeof b};
  msghdr m = {};
  m.msg_name = &d.from;
  m.msg_namelen = sizeof d.from;
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &m, 0);
  if (n < 0) return false;
  d.data.assign(b, n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
      d.to = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
  return true;
}
int udpSocket(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip(address);
  a.sin_port = htons(port);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}
}  // namespace

TEST(VkcDiscovery, ProbeAnswerAndNetworkUpBroadcast) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    NetLab lab;
    ASSERT_TRUE(lab.ok);
    ASSERT_TRUE(lab.addHost("term", "eth0", "10.0.0.2/24"));
    ASSERT_TRUE(lab.addHost("cfg", "eth0", "10.0.0.1/24"));
    // The configurator's sockets live in its namespace; the supervisor's in the terminal's.
    ASSERT_TRUE(joinNetns("cfg"));
    const int listener = udpSocket("0.0.0.0", 779);
    const int prober = udpSocket("10.0.0.1", 5000);
    ASSERT_TRUE(joinNetns("term"));
    LogCapture log;
    setIdentity(BOOT_NETWORK, "t1", "10.0.0.1");
    g_dhcp_rw.ip = ip("10.0.0.2");
    g_dhcp_rw.mask = ip("255.255.255.0");
    vkcu_init();
    EXPECT_EQ(log.count("VKC broadcast listener active."), 1);

    sockaddr_in term = {};
    term.sin_family = AF_INET;
    term.sin_addr.s_addr = ip("10.0.0.2");
    term.sin_port = htons(779);
    for (const char* probe : {"\x01\x01", "\x02", "\x01"})
      sendto(prober, probe, std::strlen(probe), 0, reinterpret_cast<sockaddr*>(&term), sizeof term);

    Datagram d;
    ASSERT_TRUE(receiveDatagram(listener, d));
    EXPECT_EQ(d.data.size(), 29u);
    EXPECT_EQ(d.data, vkcuDiscoverRecord());
    EXPECT_EQ(d.from.sin_addr.s_addr, ip("10.0.0.2"));
    EXPECT_NE(ntohs(d.from.sin_port), 779) << "answers leave from a fresh socket";
    EXPECT_EQ(log.count("Send VKCU discover to 10.0.0.1."), 1);
    // The two other datagrams got no answer: sent before the probe, an
    // answer to them would have come before the probe's.
    EXPECT_FALSE(receiveDatagram(listener, d, 0));

    vkcu_activate(0);
    ASSERT_TRUE(receiveDatagram(listener, d));
    EXPECT_EQ(d.data, vkcuDiscoverRecord());
    EXPECT_EQ(d.to.s_addr, ip("10.0.0.255")) << "the directed broadcast address";
    EXPECT_EQ(log.count("Send broadcast VKCU discover."), 1);
    EXPECT_EQ(log.errors(), 0);
    close(listener);
    close(prober);
  }, ownNetwork());
}

// ---- the log link -----------------------------------------------------------------------

TEST(VkcLink, HelloSpoolThenLiveRecords) {
  EXPECT_SANDBOXED([] {
    linkUp();
    ASSERT_TRUE(writeTextFile("/tmp/all.log", "one\r\ntwo\nthree\n"));
    Configurator c;
    EXPECT_EQ(c.hello(), vkcHelloRecord());
    EXPECT_EQ(c.record(), "one\r\ntwo\nthree\n") << "the whole spool in one record";
    EXPECT_EQ(c.record(), "Connection from vkc.exe at 127.0.0.1.");
    EXPECT_NE(access("/tmp/all.log", F_OK), 0) << "the spool goes once sent";

    struct Case {
      std::string text;
      std::vector<std::string> records;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"abc\n", {"abc", ""}},
        {std::string(2500, 'x'), {std::string(1000, 'x'), std::string(1000, 'x'), std::string(500, 'x')}},
        {std::string(1000, 'y'), {std::string(1000, 'y')}},
        {"", {}},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.text.substr(0, 8));
      EXPECT_TRUE(vkc_sendLog(k.text.c_str()));
      EXPECT_TRUE(vkc_sendLog("end"));
      for (const std::string& r : k.records) EXPECT_EQ(c.record(), r);
      EXPECT_EQ(c.record(), "end");
    }
    EXPECT_EQ(countLogged("ERROR"), 0);
  }, ownNetwork());
}

TEST(VkcLink, LinesLoggedDuringTheHelloFollowTheSpool) {
  EXPECT_SANDBOXED([] {
    // A spool larger than the socket takes at once: the greeting spans passes.
    const std::string spool(3 << 20, 's');
    linkUp();
    ASSERT_TRUE(writeTextFile("/tmp/all.log", spool));
    Configurator c("127.0.0.1", 4096);
    loopUntil([&] { c.take(); return !c.in.empty(); });
    amessage("logged meanwhile");
    EXPECT_EQ(c.hello(), vkcHelloRecord());
    EXPECT_EQ(c.record(), spool);
    EXPECT_EQ(c.record(), "logged meanwhile\n") << "sent on after the spool, not lost";
    EXPECT_EQ(c.record(), "Connection from vkc.exe at 127.0.0.1.");
    EXPECT_NE(access("/tmp/all.log", F_OK), 0);
  }, ownNetwork());
}

TEST(VkcLink, SecondConfiguratorTakesTheLinkOver) {
  EXPECT_SANDBOXED([] {
    linkUp();
    Configurator first;
    greet(first);  // no spool: live records follow the hello at once
    Configurator second("127.0.0.2");
    ASSERT_TRUE(loopUntil([&] { return second.has(4); }));
    first.take();
    EXPECT_TRUE(first.eof) << "closed before the second's hello";
    greet(second, "127.0.0.2");
    EXPECT_TRUE(vkc_sendLog("to the second"));
    EXPECT_EQ(second.record(), "to the second");
  }, ownNetwork());
}

TEST(VkcLink, UpdateByteFollowsTheManagedFilter) {
  struct Case {
    const char* name;
    unsigned managed;
    const char* from;
    bool admitted, updated, symlink;
  } cases[] = {
      {"managed off: may read, not command", SERVICE_OFF, "127.0.0.1", true, false, false},
      {"managed on", SERVICE_ANY, "127.0.0.1", true, true, false},
      {"managed by this address", ip("127.0.0.2"), "127.0.0.2", true, true, false},
      {"managed by another address", ip("127.0.0.2"), "127.0.0.1", false, false, false},
      {"a symbolic link is not followed", SERVICE_ANY, "127.0.0.1", true, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_SANDBOXED([&] {
      if (k.symlink) {
        ASSERT_EQ(symlink("/tmp/target", "/tmp/rshd_update"), 0);
      }
      linkUp(k.managed);
      Configurator c(k.from);
      if (!k.admitted) {
        ASSERT_TRUE(loopUntil([&] { return c.take(), c.eof; }));
        EXPECT_EQ(c.in, "");
        EXPECT_EQ(countLogged("Refused vkc.exe connection from 127.0.0.1."), 1);
        return;
      }
      greet(c, k.from);
      c.send(3);
      if (k.updated || k.symlink) {
        EXPECT_TRUE(loopUntil([] { return countLogged("VKC_W2L_UPDATE") > 0; }));
      } else {
        // A command ignored leaves nothing to wait for: passes for a while.
        loopUntil([] { return false; }, 200);
      }
      EXPECT_EQ(countLogged("VKC_W2L_UPDATE"), k.updated || k.symlink ? 1 : 0);
      if (k.updated) {
        EXPECT_EQ(c.record(), "VKC_W2L_UPDATE");
        EXPECT_EQ(readTextFile("/tmp/rshd_update"), "update");
        struct stat st;
        ASSERT_EQ(lstat("/tmp/rshd_update", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      } else if (!k.symlink) {
        EXPECT_NE(access("/tmp/rshd_update", F_OK), 0);
      } else {
        EXPECT_NE(access("/tmp/target", F_OK), 0);
        EXPECT_EQ(countLogged("INTERNAL ERROR"), 1);
      }
      EXPECT_TRUE(vkc_sendLog("still linked"));
      if (k.updated) {
        EXPECT_EQ(c.record(), "still linked");
      }
    }, ownNetwork());
  }
}

TEST(VkcLink, ResetPeerIsDroppedWithoutSpinning) {
  EXPECT_SANDBOXED([] {
    linkUp();
    {
      Configurator c("127.0.0.1", 4096);
      greet(c);
      // Mid-stream: more than the peer has taken is on its way.
      for (int i = 0; i < 300; ++i) amessage("%04d %s", i, std::string(900, 'r').c_str());
      c.reset();
    }
    ASSERT_TRUE(loopUntil([] {
      return countLogged("Close connection with vkc.exe.") + countLogged("Close TCP connection while sending") > 0;
    }));
    EXPECT_FALSE(vkc_sendLog("after"));
    int wakeups = 0;
    for (int i = 0; i < 30; ++i) wakeups += loopPass(10) > 0;
    EXPECT_EQ(wakeups, 0) << "a dropped peer leaves nothing for select to report";
    // A new configurator gets the link.
    Configurator next;
    EXPECT_EQ(next.hello(), vkcHelloRecord());
    EXPECT_NE(next.record().find("Close connection with vkc.exe."), std::string::npos) << "the spool";
    EXPECT_EQ(next.record(), "Connection from vkc.exe at 127.0.0.1.");
  }, ownNetwork());
}

TEST(VkcLink, PeerThatStopsReadingLosesTheLinkNotTheTexts) {
  EXPECT_SANDBOXED([] {
    linkUp();
    Configurator c("127.0.0.1", 4096);
    greet(c);
    std::vector<std::string> texts;
    double slowest = 0;
    int afterClose = -1;
    size_t seen = 0;
    for (int i = 0; i < 30000 && afterClose != 0; ++i) {
      char head[32];
      std::snprintf(head, sizeof head, "<%06d>", i);
      texts.push_back(head + std::string(990, 'q'));
      const auto start = std::chrono::steady_clock::now();
      logMessage(texts.back().c_str());
      if (i % 64 == 0) loopPass(0);
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (afterClose > 0) --afterClose;
      for (; seen < logged().size(); ++seen)
        if (afterClose < 0 && logged()[seen] == "vkc.exe does not read the log, close connection.") afterClose = 10;
    }
    ASSERT_EQ(afterClose, 0) << "the link was never closed";
    // A send that waited for this peer would wait for ever; the slowest call
    // is the one that closes the link and spools a full queue, which under
    // the sanitizers on a busy machine takes a good part of a second.
    EXPECT_LT(slowest * 1000, vktest::guardMs(5000)) << "a send never waits for the peer";
    EXPECT_EQ(countLogged("vkc.exe does not read the log"), 1);

    // Whatever the peer got before the end, the rest is in the spool, in order.
    std::vector<std::string> received;
    ASSERT_TRUE(loopUntil([&] { return c.take(), c.eof; }, 10000));
    while (c.in.size() >= 5 && c.in.size() >= 5 + Configurator::u32(c.in, 1)) received.push_back(c.record());
    const std::string spool = readTextFile("/tmp/all.log");
    size_t r = 0, at = 0;
    for (const std::string& t : texts) {
      if (r < received.size() && received[r] == t) {
        ++r;
        continue;
      }
      const size_t found = spool.find(t, at);
      ASSERT_NE(found, std::string::npos) << "lost: " << t.substr(0, 8);
      at = found + t.size();
    }
    EXPECT_EQ(r, received.size()) << "the peer got only logged texts, in order";
    EXPECT_GT(received.size(), 0u);
  }, ownNetwork());
}

// Reboot and power-off bytes run the real power calls: only inside a PID
// namespace of the test's own, where the kernel call ends that namespace.
TEST(VkcLink, PowerBytesCloseTheLinkFirst) {
  struct Case {
    unsigned char byte;
    unsigned managed;
    const char* line;
    int killedBy;  // the namespace's end when the kernel call went through
  } cases[] = {
      {1, SERVICE_ANY, "VKC_W2L_REBOOT", SIGHUP},
      {2, SERVICE_ANY, "VKC_W2L_SHUTDOWN", SIGINT},
      {1, SERVICE_OFF, nullptr, 0},
      {2, SERVICE_OFF, nullptr, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.byte + 10 * (k.managed != 0));
    EXPECT_SANDBOXED([&] {
      ASSERT_EQ(unshare(CLONE_NEWPID), 0);
      const pid_t init = fork();
      if (init == 0) {
        // Results go to a file, since this process may not come back.
        static int out = open("/tmp/results", O_WRONLY | O_CREAT | O_APPEND, 0600);
        auto note = [](const std::string& line) { (void)!write(out, (line + "\n").data(), line.size() + 1); };
        if (mount("proc", "/proc", "proc", 0, nullptr) != 0) _exit(3);
        g_powerTiming.afterUsbipdMs = 0;
        g_powerTiming.beforeCallMs = 0;
        shell("ip link set lo up");
        logged().clear();
        loggerMsgOutMsg = [](const char* text) {
          (void)!write(out, (std::string("log: ") + text + "\n").data(), std::strlen(text) + 6);
          vkc_sendLog(text);
        };
        loggerMsgClose = [] {};
        g_services.managed = k.managed;
        setIdentity(BOOT_NETWORK, "t1", "10.0.0.1");
        vkc_init();
        Configurator c;
        if (c.hello() != vkcHelloRecord()) _exit(4);
        c.record();
        c.send(k.byte);
        // Where the command runs, the link closes first; an ignored one
        // leaves nothing to wait for: passes for a while.
        loopUntil([&] { return c.take(), c.eof; }, k.line ? 10000 : 500);
        note(c.eof ? "link closed" : "link open");
        std::fflush(nullptr);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(init, &status, 0), init);
      const std::string results = readTextFile("/tmp/results");
      if (k.line) {
        EXPECT_NE(results.find("log: " + std::string(k.line)), std::string::npos) << results;
        // Either the namespace ended (the kernel call) or the call was refused
        // and the link was closed before it.
        if (WIFSIGNALED(status)) {
          EXPECT_EQ(WTERMSIG(status), k.killedBy);
        } else {
          EXPECT_NE(results.find("link closed"), std::string::npos) << results;
        }
        const size_t line = results.find("log: " + std::string(k.line));
        EXPECT_LT(line, results.find("log: Reboot.")) << results;
        EXPECT_LT(line, results.find("log: Turn power off.")) << results;
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << results;
        EXPECT_NE(results.find("link open"), std::string::npos) << results;
        EXPECT_EQ(results.find("VKC_W2L"), std::string::npos) << results;
      }
    }, ownNetwork());
  }
}
