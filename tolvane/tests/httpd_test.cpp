// The status and control pages on TCP 80.  The text pieces of the file pages
// in process; the pages themselves from the real supervisor in the lab, asked
// by curl, by raw requests for exact request lines, and by a headless browser.
// Stable pages are compared whole with the files of golden/http.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "supervisor_lab.h"
#include "termlib_support.h"
#include "test_time.h"
#include "tolvane-httpd.h"

namespace {

std::string utf16le(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// ---- the text of file pages ------------------------------------------------------

TEST(HttpdText, EscapesMarkupAndKeepsLineEnds) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"a & b", "a &amp; b"},
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {"line\r\nnext", "line\r\nnext"},
      {std::string("a\0<", 3), std::string("a\0&lt;", 6)},
      {"\xd0\x9f\xd1\x80", "\xd0\x9f\xd1\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlEscape(c.text.data(), c.text.size()), c.escaped) << c.text;
}

TEST(HttpdText, FilePiecesBecomePageText) {
  const std::string cyrillic = utf16le(u"Пр\n");  // 1f 04 40 04 0a 00
  const struct {
    const char* name;
    bool wide;
    std::vector<std::string> pieces;
    std::string page;
    int carry;  // what is left for a next piece
  } cases[] = {
      {"8-bit plain", false, {"abc"}, "abc", -1},
      {"8-bit line ends", false, {"a\nb\n"}, "a<br />\nb<br />\n", -1},
      {"8-bit text after the last line end is kept", false, {"one\ntw", "o\nthree"}, "one<br />\ntwo<br />\nthree", -1},
      {"8-bit empty lines", false, {"\n\n"}, "<br />\n<br />\n", -1},
      {"8-bit markup escaped", false, {"<b>&'\"</b>\n"}, "&lt;b&gt;&amp;&#39;&quot;&lt;/b&gt;<br />\n", -1},
      {"8-bit other bytes unchanged", false, {"\xd0\x9f\r\n\x01\xff"}, "\xd0\x9f\r<br />\n\x01\xff", -1},
      {"8-bit empty piece", false, {""}, "", -1},
      {"16-bit ASCII, line end, markup", true, {utf16le(u"ab\n<&>")}, "ab<br />\n&lt;&amp;&gt;", -1},
      {"16-bit Cyrillic", true, {utf16le(u"Привет, мир")}, "Привет, мир", -1},
      {"16-bit three-byte UTF-8", true, {utf16le(u"€ ≤")}, "€ ≤", -1},
      {"16-bit odd byte carried", true, {cyrillic.substr(0, 3), cyrillic.substr(3)}, "Пр<br />\n", -1},
      {"16-bit odd byte carried over an empty piece", true, {cyrillic.substr(0, 1), "", cyrillic.substr(1)},
       "Пр<br />\n", -1},
      {"16-bit line end unit split", true, {cyrillic.substr(0, 5), cyrillic.substr(5)}, "Пр<br />\n", -1},
      {"16-bit odd last byte waits", true, {std::string("A\0B", 3)}, "A", 'B'},
      {"16-bit unit 0x0a00 is no line end", true, {std::string("\0\x0a", 2)}, "\xe0\xa8\x80", -1},
  };
  for (const auto& c : cases) {
    std::string page = "head|";
    int carry = -1;
    for (const std::string& piece : c.pieces) pageText(page, piece.data(), piece.size(), c.wide, &carry);
    EXPECT_EQ(page, "head|" + c.page) << c.name;
    EXPECT_EQ(carry, c.carry) << c.name;
  }
}

// ---- the lab's terminal ----------------------------------------------------------

// The expected pages: files of golden/http, read through a descriptor taken
// before the sandbox (whose /tmp may hide a checkout there) and the terminal
// root.  With VK_UPDATE_GOLDEN=1 in the environment what came is written
// instead (to review as a change).
class goldenPages {
 public:
  goldenPages() : dir(open(VK_HTTP_GOLDEN, O_RDONLY | O_DIRECTORY | O_CLOEXEC)), update(getenv("VK_UPDATE_GOLDEN")) {}
  ~goldenPages() {
    if (dir >= 0) close(dir);
  }
  goldenPages(const goldenPages&) = delete;
  goldenPages& operator=(const goldenPages&) = delete;

  std::string operator[](const std::string& name) const {
    const int fd = openat(dir, (name + ".http").c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return text;
  }

  void expect(const std::string& name, const std::string& page, const std::string& context = "") const {
    if (update) {
      const int fd = openat(dir, (name + ".http").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      EXPECT_TRUE(fd >= 0 && write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) << name;
      if (fd >= 0) close(fd);
      return;
    }
    EXPECT_EQ(page, (*this)[name]) << "page " << name << " for " << context;
  }

  // An id page: its frame as the golden's, and count distinct id lines,
  // each one of the golden's.  The golden lists every id of the fixture;
  // which of them come first depends on the order a directory is listed
  // in, which differs between kernels.
  void expectIds(const std::string& name, const std::string& page, int count) const {
    const auto split = [](const std::string& text, std::string& frame, std::set<std::string>& ids, int& lines) {
      lines = 0;
      for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.rfind("<p>", 0) == 0) {
          ids.insert(line);
          ++lines;
        } else {
          frame += line + "\n";
        }
        at = end + 1;
      }
    };
    if (update) {
      expect(name, page);
      return;
    }
    std::string frame, goldenFrame;
    std::set<std::string> ids, all;
    int lines = 0, allLines = 0;
    split(page, frame, ids, lines);
    split((*this)[name], goldenFrame, all, allLines);
    EXPECT_EQ(frame, goldenFrame) << "page " << name;
    EXPECT_EQ(lines, count) << page;
    EXPECT_EQ(static_cast<int>(ids.size()), count) << "each id once: " << page;
    for (const std::string& id : ids) EXPECT_TRUE(all.count(id)) << id;
  }

  // The frame of a file page: up to its text, and from the text's end.
  std::string fileHead() const {
    const std::string page = (*this)["route"];
    return page.substr(0, page.find("<code>\n") + 7);
  }
  std::string fileTail() const {
    const std::string page = (*this)["route"];
    return page.substr(page.find("</code>\n"));
  }

 private:
  int dir;
  bool update;
};

std::string statusLine(const std::string& page) { return page.substr(0, page.find("\r\n")); }

bool framedFilePage(const goldenPages& golden, const std::string& page) {
  const std::string head = golden.fileHead(), tail = golden.fileTail();
  return page.size() > head.size() + tail.size() && page.compare(0, head.size(), head) == 0 &&
         page.compare(page.size() - tail.size(), tail.size(), tail) == 0;
}

// One request from the namespace the caller is in: the answer up to the
// server's end of the connection.  ended: the request's end is the end of
// the peer's side, not a line.
std::string ask(const std::string& request, bool ended = false) {
  const int fd = connectTcp(LAB_TERMINAL, HTTPD_PORT);
  if (fd < 0) return "(refused)";
  std::string answer;
  if (!sendAll(fd, request) || (ended && shutdown(fd, SHUT_WR) != 0) ||
      !readToEnd(fd, answer, static_cast<int>(vktest::guardMs(20000))))
    answer += "(no end of the answer)";
  close(fd);
  return answer;
}

std::string get(const std::string& path) { return ask("GET " + path + " HTTP/1.0\r\n\r\n"); }

// curl's -i output: the answer's status line, headers and body as they came.
std::string curl(const std::string& path, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-i", "--http1.1"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://" LAB_TERMINAL + path);
  return runProgram(argv, 30000).output;
}

bool spooled(const std::string& text, int ms = 10000) {
  return waitUntil([&] { return spool().find(text) != std::string::npos; }, ms);
}

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

const std::string kScriptLine = "<script>alert(1)</script>";

// The compiled configuration as the configurator writes it: UTF-16, here
// longer than one read piece.
std::u16string compiledConfig() {
  std::u16string text = u"[Terminal]\nName=t1\nОписание=Терминал <бухгалтерия> & склад\n";
  for (int i = 0; i < 40; ++i) text += u"Строка=value\n";
  return text + u"[Конец]\n";
}

const char* const kPciIds =
    "# a small id list\n"
    "8086  Intel Corporation\n"
    "\t1000  82542 Gigabit Ethernet Controller (Fiber)\n"
    "\t1001  Fast <Ethernet> & \"Co\"\n"
    "\t\t8086 1001  a subsystem line\n"
    "10ec  Realtek Semiconductor Co., Ltd.\n"
    "\t1010  RTL-8139\n"
    "C 02  Network controller\n"
    "\t00  Ethernet controller\n"
    "C 0c  Serial bus controller\n"
    "\t03  USB controller\n"
    "\t\t20  EHCI\n";

const char* const kUsbIds =
    "046d  Logitech, Inc.\n"
    "\tc52b  Unifying Receiver\n"
    "0781  SanDisk Corp.\n"
    "\t5567  Cruzer Blade\n"
    "1d6b  Linux Foundation\n"
    "\t0002  2.0 root hub\n";

// The command pages' programs: fixed text with markup in it.
const char* const kIfconfig =
    "#!/bin/sh\n"
    "echo 'eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500'\n"
    "echo '        inet 10.9.0.2  netmask 255.255.255.0'\n";
const char* const kRoute =
    "#!/bin/sh\n"
    "echo \"Kernel IP routing table ($*)\"\n"
    "echo '<b>0.0.0.0</b>         10.9.0.1        0.0.0.0         UG    0      0        0 eth0'\n";

void writeFixture(const std::string& path, const std::string& text) {
  ASSERT_TRUE(writeTextFile(path, text)) << path;
}

// A few of the 18 DMI files: one cut at its line end, one without one, one
// with markup, an empty one, one too long to show; the rest missing.
void dmiFiles() {
  ASSERT_EQ(mount("tmpfs", "/sys/class", "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
  ASSERT_EQ(shell("mkdir -p /sys/class/dmi/id"), 0);
  writeFixture("/sys/class/dmi/id/bios_vendor", "Velkor Test BIOS\n");
  writeFixture("/sys/class/dmi/id/bios_version", "1.02\nsecond line\n");
  writeFixture("/sys/class/dmi/id/bios_date", "03/14/2024");
  writeFixture("/sys/class/dmi/id/sys_vendor", kScriptLine + "\n");
  writeFixture("/sys/class/dmi/id/product_name", "T-1000 & \"thin\" 'client'\n");
  writeFixture("/sys/class/dmi/id/board_name", "");
  writeFixture("/sys/class/dmi/id/product_serial", std::string(1024, '7'));
  writeFixture("/sys/class/dmi/id/chassis_type", "3\n");
}

// 25 PCI functions of 22 distinct ids (the last three repeat the first
// three) and 12 USB devices of 11 ids (the last repeats the first), beside a
// root hub and an interface that are no devices.  Made in order: tmpfs lists
// a directory newest first, and the pages keep the listing's order.
void deviceTrees() {
  ASSERT_EQ(mount("tmpfs", "/sys/bus", "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
  ASSERT_EQ(shell("mkdir -p /sys/bus/pci/devices /sys/bus/usb/devices"), 0);
  char text[96];
  for (int i = 0; i < 25; ++i) {
    const int id = i < 22 ? i : i - 22;
    std::snprintf(text, sizeof text, "/sys/bus/pci/devices/0000:00:%02x.0", i);
    const std::string dir = text;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    std::snprintf(text, sizeof text, "0x%04x\n", id < 12 ? 0x8086 : 0x10ec);
    writeFixture(dir + "/vendor", text);
    std::snprintf(text, sizeof text, "0x%04x\n", 0x1000 + id);
    writeFixture(dir + "/device", text);
    writeFixture(dir + "/class", id % 3 ? "0x020000\n" : "0x0c0320\n");
  }
  auto usb = [](const std::string& name, unsigned vendor, unsigned product) {
    const std::string dir = "/sys/bus/usb/devices/" + name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    char id[16];
    std::snprintf(id, sizeof id, "%04x\n", vendor);
    writeFixture(dir + "/idVendor", id);
    std::snprintf(id, sizeof id, "%04x\n", product);
    writeFixture(dir + "/idProduct", id);
    writeFixture(dir + "/busnum", "1\n");
    writeFixture(dir + "/devnum", "2\n");
  };
  for (int i = 1; i <= 12; ++i) {
    const int id = i < 12 ? i : 1;
    usb("1-" + std::to_string(i), id <= 6 ? 0x046d : 0x0781, id == 1 ? 0xc52b : id == 7 ? 0x5567 : 0x0100 + id);
  }
  usb("1-1:1.0", 0x046d, 0xc52b);
  usb("usb1", 0x1d6b, 0x0002);
}

// A terminal with its facts: the files, the stand-ins and the trees under /sys.
supervisorLabOptions terminalWithFacts() {
  supervisorLabOptions o;
  o.files = {{"/etc/config.compiled", utf16le(compiledConfig())},
             {"/usr/pci.ids", kPciIds},
             {"/usr/usb.ids", kUsbIds},
             {"/usr/sbin/ifconfig", kIfconfig},
             {"/usr/sbin/route", kRoute}};
  o.beforeStart = [] {
    ASSERT_EQ(chmod("/sbin/ifconfig", 0755), 0);
    ASSERT_EQ(chmod("/sbin/route", 0755), 0);
    ASSERT_NE(access("/sbin/iwconfig", F_OK), 0) << "no wireless tool at first";
    dmiFiles();
    deviceTrees();
  };
  return o;
}

// The configurator's link of the server: connected, its hello read.
int configuratorLink(supervisorLab& lab) {
  const int fd = lab.inServer([] { return connectTcp(LAB_TERMINAL, 779); });
  std::string length, hello;
  const int guard = static_cast<int>(vktest::guardMs(10000));
  if (fd >= 0 && (!readExact(fd, length, 4, guard) || !readExact(fd, hello, getU32(length, 0), guard))) {
    close(fd);
    return -1;
  }
  return fd;
}

bool wrtScratchLeft() {
  DIR* d = opendir("/tmp");
  bool found = false;
  for (dirent* e; d && (e = readdir(d));) found |= std::strncmp(e->d_name, "tolvane-wrt-ntk", 15) == 0;
  if (d) closedir(d);
  return found;
}

// ---- the pages -----------------------------------------------------------------------

TEST(HttpdPages, EveryPathGetsItsPage) {
  const goldenPages golden;
  EXPECT_SANDBOXED(
      [&] {
        failOnFatal();
        supervisorLab lab(terminalWithFacts());
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0) << "the supervisor listens";
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false) + logFrame(kScriptLine)));
        ASSERT_TRUE(spooled("[initrd] " + kScriptLine + "\n")) << spool();

        // Pages compared whole.
        const struct {
          std::string request;
          const char* page;
          bool ended = false;
        } cases[] = {
            {"GET / HTTP/1.0\r\n\r\n", "index"},
            {"get / HTTP/1.1\r\nHost: t1\r\n\r\n", "index"},
            {"GET  HTTP/1.0\r\n\r\n", "index"},  // an empty path
            {"GET /nothing HTTP/1.0\r\n\r\n", "not_found"},
            {"GET /" + std::string(99, 'a') + " HTTP/1.0\r\n\r\n", "not_found"},
            {"GET /dmi HTTP/1.0\r\n\r\n", "dmi"},
            {"GET /config HTTP/1.0\r\n\r\n", "config"},
            {"GET /ConFig.txt HTTP/1.0\r\n\r\n", "config"},
            {"GET /ifconfig HTTP/1.0\r\n\r\n", "ifconfig"},
            {"GET /route HTTP/1.0\r\n\r\n", "route"},
            {"POST / HTTP/1.0\r\n\r\n", "teapot"},
            {"get /dmi", "dmi", true},
            {"GET", "teapot", true},
        };
        for (const auto& c : cases) golden.expect(c.page, lab.inServer([&] { return ask(c.request, c.ended); }), c.request);
        // 25 PCI functions of 22 ids give 20; 12 USB devices of 11 ids give 10.
        golden.expectIds("pciids", lab.inServer([] { return ask("GET /pciids HTTP/1.0\r\n\r\n"); }), 20);
        golden.expectIds("usbids", lab.inServer([] { return ask("GET /usbids HTTP/1.0\r\n\r\n"); }), 10);
        EXPECT_FALSE(wrtScratchLeft()) << "the command pages' scratch file is removed";
        // A real client gets the same bytes.
        golden.expect("index", lab.inServer([] { return curl("/"); }), "curl /");
        EXPECT_TRUE(spooled("File /sys/class/dmi/id/product_uuid not found."));

        // The method is not GET: the request in the log.
        EXPECT_TRUE(spooled("Bad request from 10.9.0.1, 19 bytes:")) << spool();
        EXPECT_TRUE(spooled("19 bytes of binary:"));
        EXPECT_TRUE(spooled("00000000:504f5354202f20485454502f312e300d0a0d0a"));

        // The log spool: any case, by prefix, with its text escaped.
        const std::string line = "[initrd] &lt;script&gt;alert(1)&lt;/script&gt;<br />\n";
        const struct {
          const char* how;
          std::string page;
        } logs[] = {
            {"get /LOG", lab.inServer([] { return ask("get /LOG HTTP/1.1\r\n\r\n"); })},
            {"curl /logs", lab.inServer([] { return curl("/logs"); })},
            {"a path of 100", lab.inServer([] { return curl("/", {"--request-target", "/log" + std::string(96, 'x')}); })},
        };
        for (const auto& l : logs) {
          EXPECT_TRUE(framedFilePage(golden, l.page)) << l.how << ":\n" << l.page;
          EXPECT_NE(l.page.find(line), std::string::npos) << l.how;
          EXPECT_EQ(l.page.find(kScriptLine), std::string::npos) << l.how;
        }

        // Pages of the kernel's files: only their frame is fixed.
        const struct {
          const char* path;
          const char* mark;
        } kernel[] = {{"/cpuinfo", "processor"}, {"/loadavg", " "}, {"/meminfo", "MemTotal:"}, {"/mount", "proc /proc proc"}};
        for (const auto& k : kernel) {
          const std::string page = lab.inServer([&] { return get(k.path); });
          EXPECT_TRUE(framedFilePage(golden, page)) << k.path << ":\n" << page.substr(0, 400);
          EXPECT_NE(page.find(k.mark), std::string::npos) << k.path;
        }

        // The wireless tool and the resolver's file bring their links.
        writeFixture("/etc/resolv.conf", "nameserver 10.9.0.1 # <dns>\n");
        writeFixture("/sbin/iwconfig", "#!/bin/sh\necho 'eth0      no wireless extensions.'\n");
        ASSERT_EQ(chmod("/sbin/iwconfig", 0755), 0);
        std::string index = golden["index"];
        index.insert(index.find("<p><a href=\"route\">"), "<p><a href=\"iwconfig\">iwconfig</a></p>\n");
        index.insert(index.find("<p><a href=\"pciids\">"), "<p><a href=\"dns\">DNS</a></p>\n");
        EXPECT_EQ(lab.inServer([] { return get("/"); }), index);
        const std::string dns = lab.inServer([] { return get("/dns"); });
        EXPECT_TRUE(framedFilePage(golden, dns));
        EXPECT_NE(dns.find("<code>\nnameserver 10.9.0.1 # &lt;dns&gt;<br />\n</code>"), std::string::npos) << dns;
        EXPECT_NE(lab.inServer([] { return get("/iwconfig"); }).find("eth0      no wireless extensions.<br />\n"),
                  std::string::npos);
        EXPECT_FALSE(wrtScratchLeft());
        // The one fault reported: the DMI file too long to show, once per DMI
        // page (the supervisor's own start-up aside).
        const std::string log = spool();
        EXPECT_EQ(occurrences(log, "_writeDMI_line: -- ERROR -- INTERNAL ERROR"), 2) << log;
        EXPECT_EQ(occurrences(log, "INTERNAL ERROR"), occurrences(log, "tolvpipe: -- ERROR -- INTERNAL ERROR") + 2) << log;
        EXPECT_EQ(log.find("HTTP: file"), std::string::npos) << log;

        // Once a configurator took the spool, the log page says where it went.
        const int link = configuratorLink(lab);
        ASSERT_GE(link, 0);
        ASSERT_TRUE(waitUntil([] { return access("/tmp/all.log", F_OK) != 0; }, 10000)) << "the spool is taken";
        golden.expect("log_sent", lab.inServer([] { return get("/log"); }), "/log without a spool");
        close(link);
        close(catctl);
      },
      ownNetwork());
}

// ---- who may see and control -----------------------------------------------------------

TEST(HttpdControl, TheServicesFilterDecidesWhoSeesAndWhoControls) {
  const goldenPages golden;
  EXPECT_SANDBOXED(
      [&] {
        failOnFatal();
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0) << "the supervisor listens";
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false)));
        ASSERT_TRUE(spooled("HTTPd listener active.")) << spool();
        auto services = [&](unsigned httpd, const char* logged) {
          ASSERT_TRUE(sendAll(catctl, servicesFrame(SERVICE_OFF, httpd)));
          ASSERT_TRUE(spooled(logged)) << spool();
        };
        const std::string warning = "HTTP: Warning. Access from ip ";

        // Before the services message: the pages for everyone, the buttons for nobody.
        EXPECT_EQ(statusLine(lab.inOther([] { return get("/"); })), "HTTP/1.1 200 OK");
        for (const char* button : {"/shutdown", "/reboot", "/update"})
          golden.expect("access_denied", lab.inServer([&] { return get(button); }), button);
        EXPECT_EQ(occurrences(spool(), warning + "10.9.0.1 (filter 0.0.0.0).\n"), 3) << spool();
        EXPECT_NE(access("/tmp/rshd_update", F_OK), 0);
        EXPECT_EQ(lab.endOf(0), -1) << "the terminal runs on";

        // One address: every page for it alone.
        services(labAddress(LAB_SERVER), "Only 10.9.0.1 can control terminal by http.\n");
        golden.expect("index", lab.inServer([] { return get("/"); }), "the allowed address");
        golden.expect("update", lab.inServer([] { return get("/update"); }), "/update from the allowed address");
        EXPECT_EQ(readTextFile("/tmp/rshd_update"), "update");
        ASSERT_EQ(unlink("/tmp/rshd_update"), 0);
        golden.expect("access_denied", lab.inOther([] { return get("/"); }), "/ from another host");
        golden.expect("access_denied", lab.inOther([] { return get("/reboot"); }), "/reboot from another host");
        EXPECT_EQ(occurrences(spool(), warning + "10.9.0.3 (filter 10.9.0.1).\n"), 2) << spool();
        EXPECT_EQ(lab.endOf(0), -1) << "the terminal runs on";

        // Off: the server closes.
        services(SERVICE_OFF, "Nobody can control terminal by http.\nHTTPd listener closed.\n");
        EXPECT_EQ(lab.inServer([] { return connectTcp(LAB_TERMINAL, HTTPD_PORT); }), -1) << "refused";

        // Everyone: open again, and the buttons work.
        services(SERVICE_ANY, "Everyone can control terminal by http.\n");
        ASSERT_TRUE(spooled("Everyone can control terminal by http.\nHTTPd listener active.\n"));
        ASSERT_EQ(mkdir("/tmp/rshd_update", 0755), 0);
        golden.expect("update_failed", lab.inOther([] { return get("/update"); }), "no place for the mark");
        ASSERT_EQ(rmdir("/tmp/rshd_update"), 0);
        golden.expect("update", lab.inOther([] { return get("/update"); }), "/update");
        EXPECT_EQ(readTextFile("/tmp/rshd_update"), "update");
        EXPECT_EQ(lab.endOf(0), -1) << "an update waits for its time";
        golden.expect("reboot", lab.inOther([] { return get("/reboot"); }), "/reboot");
        EXPECT_EQ(lab.endOf(20000), SIGHUP) << "restarted";
        close(catctl);
      },
      ownNetwork());
}

// ---- connections -----------------------------------------------------------------------

// True while the peer has neither ended nor sent anything.
bool stillOpen(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// What the supervisor logs when it drops a connection at its time-out (a
// connection that gives way goes without it).
const std::string kTimedOut = "httpd_checkUsedFD: -- ERROR -- INTERNAL ERROR";

// Time-outs the spool shows before text (all of them when text is not there).
int timeOutsBefore(const std::string& text) {
  const std::string log = spool();
  return occurrences(log.substr(0, log.find(text)), kTimedOut);
}

// Whether a log line sent through catctl now comes through without waiting
// for a connection: the supervisor does everything in one thread and writes
// the spool as it goes, so a line held up until a connection's time-out would
// follow that time-out's report.  No report may come between the send and
// the line (one of a time-out due just then would need the loop to have been
// woken for it within the microseconds around the send).
bool passesIdleConnections(int catctl, const std::string& line) {
  const int before = occurrences(spool(), kTimedOut);
  const std::string logged = "] " + line + "\n";
  if (!sendAll(catctl, logFrame(line)) || !spooled(logged)) {
    ADD_FAILURE() << "\"" << line << "\" did not come through\n" << spool();
    return false;
  }
  return timeOutsBefore(logged) == before;
}

// The time the supervisor gives a connection for its request (the lab runs
// the program with its defaults).
const long long kRequestMs = httpdTiming().requestMs;

TEST(HttpdConnections, IdleConnectionsStallNothingAndGiveWay) {
  EXPECT_SANDBOXED(
      [] {
        failOnFatal();
        supervisorLab lab;
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0) << "the supervisor listens";
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false)));
        ASSERT_TRUE(spooled("HTTPd listener active."));

        // As many connections as are held, none sending anything.
        std::vector<int> idle;
        std::vector<long long> connecting;  // before each connect: its time-out starts later
        for (int i = 0; i < HTTPD_CONNECTIONS; ++i) {
          connecting.push_back(nowMs());
          idle.push_back(lab.inServer([] { return connectTcp(LAB_TERMINAL, HTTPD_PORT); }));
          ASSERT_GE(idle.back(), 0);
          // Each accepted in turn, the first the oldest.
          ASSERT_TRUE(waitUntil([&] { return acceptedConnections(HTTPD_PORT) == static_cast<int>(idle.size()); }, 10000))
              << "accepted";
        }
        // A log line comes through at once: the idle ones are all still
        // held (a loop waiting on them would have dropped some first, at
        // their request time-out).
        EXPECT_TRUE(passesIdleConnections(catctl, "while idle")) << "a log line waited for idle connections\n"
                                                                 << spool();
        for (int fd : idle) EXPECT_TRUE(stillOpen(fd));
        // One more: the oldest waiting gives way (it is dropped without the
        // report of a time-out, counted below), and the request is answered
        // while the others wait on, before a time-out could free a place.
        // (A place freed by a time-out would show its report in the spool
        // before the answer: the spool is written as the loop goes.)
        EXPECT_EQ(statusLine(lab.inServer([] { return get("/"); })), "HTTP/1.1 200 OK");
        EXPECT_EQ(occurrences(spool(), kTimedOut), 0) << "the request waited for a time-out\n" << spool();
        EXPECT_TRUE(endOfStream(idle[0], 10000)) << "the oldest connection gave way";
        for (size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(stillOpen(idle[i])) << i;
        // The others go when their time for a request is over: not before
        // it, counted from before their connect, and with the room of a
        // guard after it (endOfStream scales it).
        for (size_t i = 1; i < idle.size(); ++i) {
          EXPECT_TRUE(endOfStream(idle[i], 5 * kRequestMs)) << i;
          EXPECT_GE(nowMs() - connecting[i], kRequestMs) << i;
        }
        EXPECT_EQ(occurrences(spool(), kTimedOut), HTTPD_CONNECTIONS - 1) << spool();
        for (int fd : idle) close(fd);
        close(catctl);
      },
      ownNetwork());
}

// ---- a browser -------------------------------------------------------------------------

constexpr const char* kBrowser = "/usr/bin/chromium-headless-shell";

TEST(HttpdBrowser, HeadlessChromiumShowsTheIndex) {
  if (access(kBrowser, X_OK) != 0) VK_SKIP_MISSING(kBrowser << " is not installed (chromium-headless-shell)");
  // The screenshot is kept as evidence in the build tree's Testing folder.
  mkdir(VK_BUILD_DIR "/Testing", 0755);
  const int evidence = open(VK_BUILD_DIR "/Testing", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(evidence, 0);
  int why[2];
  ASSERT_EQ(pipe(why), 0);
  EXPECT_SANDBOXED(
      [&] {
        close(why[0]);
        failOnFatal();
        supervisorLabOptions o;
        o.binds = {"/etc/fonts"};
        supervisorLab lab(o);
        ASSERT_TRUE(lab.ok()) << lab.why;
        const int catctl = catctlClient("initrd");
        ASSERT_GE(catctl, 0) << "the supervisor listens";
        ASSERT_TRUE(sendAll(catctl, networkUpFrame(false)));
        ASSERT_TRUE(spooled("HTTPd listener active."));
        ASSERT_EQ(shell("mkdir -p /tmp/browser/profile"), 0);
        setenv("HOME", "/tmp/browser", 1);

        // The page's DOM and a screenshot; log lines meanwhile are not held
        // up by whatever connections the browser opens ahead and leaves idle.
        std::atomic<bool> done{false};
        programResult dom;
        std::thread loader;
        lab.inServer([&] {
          loader = std::thread([&] {
            dom = runProgram({kBrowser, "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                              "--user-data-dir=/tmp/browser/profile", "--window-size=800,600", "--dump-dom",
                              "--screenshot=/tmp/browser/index.png", "http://" LAB_TERMINAL "/"},
                             120000);
            done = true;
          });
          return 0;
        });
        std::vector<int> heldUp;
        for (int i = 0; !done; ++i) {
          if (!passesIdleConnections(catctl, "browsing " + std::to_string(i))) heldUp.push_back(i);
          usleep(50000);  // a line every 50 ms while the browser works
        }
        loader.join();
        const size_t html = dom.output.find("<html>");
        if (dom.status != 0 || html == std::string::npos) {
          const std::string reason = "the browser did not run here (status " + std::to_string(dom.status) +
                                     "): " + dom.output.substr(0, 300);
          (void)!write(why[1], reason.data(), reason.size());
          return;
        }
        // Idle connections the browser left go at their request time-out: a
        // line that waited for them would have come after that report.
        EXPECT_EQ(heldUp, std::vector<int>{}) << "log lines waited while the browser was connected\n" << spool();
        for (const char* link : {"<a href=\"config\">Compiled Config file</a>", "<a href=\"log\">Log</a>",
                                 "<a href=\"dmi\">DMI</a>", "<a href=\"cpuinfo\">CPU</a>",
                                 "<a href=\"loadavg\">CPU load average</a>", "<a href=\"meminfo\">Memory</a>",
                                 "<a href=\"ifconfig\">ifconfig</a>", "<a href=\"route\">route</a>",
                                 "<a href=\"pciids\">PCIIDs</a>", "<a href=\"usbids\">USBIDs</a>",
                                 "<title>Velkor v.5.0.7</title>", "action=\"reboot\""})
          EXPECT_NE(dom.output.find(link, html), std::string::npos) << link << " in\n" << dom.output.substr(html);

        const std::string png = readTextFile("/tmp/browser/index.png");
        ASSERT_GT(png.size(), 1000u) << dom.output;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        const int out = openat(evidence, "httpd_index.png", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_TRUE(out >= 0 && write(out, png.data(), png.size()) == static_cast<ssize_t>(png.size()));
        if (out >= 0) close(out);
        close(catctl);
      },
      ownNetwork());
  close(evidence);
  close(why[1]);
  char reason[512];
  const ssize_t n = read(why[0], reason, sizeof reason - 1);
  close(why[0]);
  if (n > 0) VK_SKIP_UNAVAILABLE(std::string(reason, static_cast<size_t>(n)));
}

}  // namespace
