// USB/IP device export: the policy and the sysfs writes over a fake
// /sys/bus/usb, the notification on TCP 780, and the messages against a
// scripted 0x0106 peer and against Debian's usbipd (which speaks 0x0111).
#include "termlib/usbip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "golden_bytes.h"
#include "log_capture.h"
#include "sandbox.h"
#include "test_time.h"

namespace {




std::string str(const bytes& b) { return std::string(b.begin(), b.end()); }

// Pads the source name to 20 columns and the line to 5, so ("usbip", 50) becomes fifteen spaces
// and then "usbip (   50)". The tests look for this text in the log, so the numbers they pass must
// stay equal to the ones the code under test reports.
std::string reportAt(const char* source, int line) {
  char t[64];
  std::snprintf(t, sizeof t, "%20s (%5d)", source, line);
  return t;
}

// Matches the needle anywhere in a line, so an expected text may leave out whatever the logger
// puts in front of it.
bool has(const std::vector<std::string>& lines, const std::string& needle) {
  for (const std::string& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

// ---- a fake /sys/bus/usb ----------------------------------------------------------
// Attributes are written as the kernel formats them.  Drivers are directories
// under drivers/ with a regular file standing in for unbind; usbip-host has
// bind and match_busid.

struct fakeInterface {
  // Written to bInterfaceClass as two hexadecimal digits, so 0x08 becomes "08".
  int interfaceClass;
  const char* driver;  // null: no driver link
};

// The position of an entry in interfaces is its interface number, and the size of the vector is
// what bNumInterfaces will say. The defaults alone describe a device without interfaces.
struct fakeDevice {
  const char* busid = "2-1";
  unsigned short vendor = 0x0781;
  unsigned short product = 0x5567;
  int deviceClass = 0;
  // Used twice, as the content of bConfigurationValue and inside the names of the interface
  // directories, so the two agree: configuration 1 gives "2-1:1.0".
  int configuration = 1;
  std::vector<fakeInterface> interfaces;
};

const std::string kDevices = "/sys/bus/usb/devices/";
const std::string kDrivers = "/sys/bus/usb/drivers/";

// ASSERT_TRUE in a void helper leaves just the helper. The failure is recorded, but the calling
// test goes on with the file not as intended.
void put(const std::string& path, const std::string& content) { ASSERT_TRUE(writeTextFile(path, content)) << path; }

void mkdirs(const std::string& path) { ASSERT_EQ(shell("mkdir -p '" + path + "'"), 0) << path; }

// The format must take exactly one int and its result must fit 31 characters; "%04x\n" with 0x0781
// gives "0781\n".
std::string fmt(const char* format, int value) {
  char t[32];
  std::snprintf(t, sizeof t, format, value);
  return t;
}

// A fresh /sys/bus holding usbip-host (its bind and match_busid) and no device.
void mountFakeSys() {
  // The tmpfs hides whatever was mounted or present at /sys/bus, which is why this is called
  // inside EXPECT_SANDBOXED. It has to come before addDevice, which puts its directories into this
  // tree.
  ASSERT_EQ(mount("tmpfs", "/sys/bus", "tmpfs", 0, "size=4m,mode=0755"), 0) << std::strerror(errno);
  mkdirs(kDevices);
  mkdirs(kDrivers + "usbip-host");
  put(kDrivers + "usbip-host/bind", "");
  put(kDrivers + "usbip-host/match_busid", "");
}

void addDriver(const std::string& name) {
  // Interfaces may share a driver. Returning here leaves the existing directory and its unbind
  // file as they are.
  if (access((kDrivers + name).c_str(), F_OK) == 0) return;
  mkdirs(kDrivers + name);
  put(kDrivers + name + "/unbind", "");
}

// Lays out the attributes first and then lets usb_device_data read them back, so the tests pass
// usbip_redirect a device that came through the same file formats. Nothing is removed beforehand,
// so the tree is expected to be fresh.
usb_device_data addDevice(const fakeDevice& d) {
  const std::string dir = kDevices + d.busid + "/";
  mkdirs(dir);
  put(dir + "idVendor", fmt("%04x\n", d.vendor));
  put(dir + "idProduct", fmt("%04x\n", d.product));
  put(dir + "busnum", "2\n");
  put(dir + "devnum", "3\n");
  put(dir + "bDeviceClass", fmt("%02x\n", d.deviceClass));
  put(dir + "bConfigurationValue", fmt("%u\n", d.configuration));
  // Decimal and padded with a space, unlike the hexadecimal attributes around it: one interface is
  // written as " 1", twelve as "12".
  put(dir + "bNumInterfaces", fmt("%2d\n", static_cast<int>(d.interfaces.size())));
  for (size_t i = 0; i < d.interfaces.size(); ++i) {
    // Interface directories lie beside the device directory, not in it. Device 2-1 in
    // configuration 1 gets 2-1:1.0, 2-1:1.1 and so on.
    const std::string name = std::string(d.busid) + ":" + std::to_string(d.configuration) + "." + std::to_string(i);
    mkdirs(kDevices + name);
    put(kDevices + name + "/bInterfaceClass", fmt("%02x\n", d.interfaces[i].interfaceClass));
    if (d.interfaces[i].driver) {
      addDriver(d.interfaces[i].driver);
      // The link is resolved from the directory that holds it: from devices/2-1:1.0/ two steps up
      // lead to /sys/bus/usb, then down to drivers/. Its last component is the driver's name.
      const std::string target = std::string("../../drivers/") + d.interfaces[i].driver;
      EXPECT_EQ(symlink(target.c_str(), (kDevices + name + "/driver").c_str()), 0);
    }
  }
  usb_device_data device;
  EXPECT_TRUE(device.read(d.busid));
  return device;
}

// The drivers' files written, in order, as "<driver>/<file>": one entry each
// time a file that was written is closed, seen by an inotify watch on each
// driver directory.  (inotify merges identical events that follow each other,
// so the writes of one opening are one entry; the modify events between two
// closings keep two closings of one file apart.)
class writeJournal {
 public:
  // Watches the driver directories that exist at this moment, so a journal must be created after
  // addDevice, or later drivers go unseen. Creating it then also keeps the setup's own writes out
  // of the record. The descriptor is non-blocking so that writes() can stop when the queue is
  // empty.
  writeJournal() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    dirEnum drivers(kDrivers.c_str());
    while (drivers.seek())
      if (drivers.isDir()) {
        const int wd = inotify_add_watch(fd, (kDrivers + drivers.name()).c_str(), IN_MODIFY | IN_CLOSE_WRITE);
        if (wd >= 0) {
          // The watch descriptor serves as the index into names, which is how an event, carrying
          // just the descriptor and the file name, is traced back to its driver.
          if (static_cast<size_t>(wd) >= names.size()) names.resize(wd + 1);
          names[wd] = drivers.name();
        }
      }
  }
  ~writeJournal() { close(fd); }

  // Drains the queue, so a second call returns just what was written since the first.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    // Aligned because the bytes are read in place as inotify_event. The size matters too: read
    // fails if the buffer cannot hold the next event with its name.
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    // Ends when the non-blocking read finds nothing queued and returns -1.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      for (char* p = buffer; p < buffer + n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
        if (e->mask & IN_CLOSE_WRITE) out.push_back(names[e->wd] + "/" + (e->len ? e->name : ""));
        // Events vary in length: len counts the name together with its padding of zero bytes, so
        // it is added to the fixed part to reach the next event.
        p += sizeof(inotify_event) + e->len;
      }
    return out;
  }

 private:
  int fd;
  std::vector<std::string> names;
};

// Builds one entry of the list file, low byte first and vendor before product: 0x0781 and 0x5567
// give 81 07 67 55.
std::string pairBytes(unsigned short vendor, unsigned short product) {
  const unsigned char b[4] = {static_cast<unsigned char>(vendor), static_cast<unsigned char>(vendor >> 8),
                              static_cast<unsigned char>(product), static_cast<unsigned char>(product >> 8)};
  return std::string(reinterpret_cast<const char*>(b), 4);
}

// ---- small TCP helpers -------------------------------------------------------------

void loopbackUp() { ASSERT_EQ(shell("ip link set lo up"), 0); }

// Returns the socket even when bind or listen failed, having recorded the failure. The caller
// closes it. Once listen has succeeded, the kernel completes connections by itself and queues them
// until they are accepted.
int listenOn(const char* address, int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(address);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  EXPECT_EQ(listen(s, 4), 0);
  return s;
}

// One connection accepted within the time (scaled as a guard), or -1.
int acceptWithin(int listener, int milliseconds) {
  // Polling first bounds the wait; a bare accept4 would block the test for good if nobody
  // connected.
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(vktest::guardMs(milliseconds))) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Everything until the peer closes.
bytes readAll(int s) {
  bytes out;
  unsigned char b[256];
  ssize_t n;
  while ((n = recv(s, b, sizeof b, 0)) > 0) out.insert(out.end(), b, b + n);
  return out;
}

// TCP may deliver a message in pieces, so this loops until n bytes are there. If the peer closes
// or recv fails, the result is shorter than n, and the caller's comparison shows it.
bytes readExactly(int s, size_t n) {
  bytes out(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(s, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += r;
  }
  out.resize(got);
  return out;
}

void sendAll(int s, const bytes& b) {
  // MSG_NOSIGNAL turns a peer that has already closed into a failed expectation instead of a
  // SIGPIPE that would end the process. One send has to take the whole message, which suits the
  // few hundred bytes used here.
  EXPECT_EQ(send(s, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

// Connected once something listens on port, within the guard (scaled).
bool connectTo(streamTCP& tcp, int port, int milliseconds) {
  return vktest::waitUntil([&] { return tcp.connect(inet_addr("127.0.0.1"), port, true); }, milliseconds, 50);
}

}  // namespace

// ---- the policy and the sysfs writes ------------------------------------------------

TEST(UsbipRedirect, PolicyAndSysfsWrites) {
  // A case names just what differs from the defaults, and the defaults are checked as well: one
  // that sets neither ok nor writes states that the device is refused and that no driver file is
  // written.
  struct Case {
    const char* what;
    fakeDevice device;
    std::vector<std::string> markers = {};  // policy marker files under /tmp
    std::optional<std::string> list = {};   // the list file's bytes
    bool ok = false;
    std::vector<std::string> writes = {};    // files written, in order
    std::vector<std::string> contents = {};  // "<driver>/<file>=<content>" afterwards
    std::vector<std::string> lines = {};     // among the log lines
    std::vector<std::string> absent = {};    // in none of the log lines
    int errors = 0;                          // "ERROR" lines (reports and short reads)
    bool silent = false;                     // not a single log line
  };
  auto device = [](unsigned short vendor, unsigned short product, std::vector<fakeInterface> interfaces,
                   int deviceClass = 0) {
    fakeDevice d;
    d.vendor = vendor;
    d.product = product;
    d.interfaces = std::move(interfaces);
    d.deviceClass = deviceClass;
    return d;
  };
  const fakeDevice disk = device(0x0781, 0x5567, {{0x08, "usb-storage"}});
  // Smart-card class 0b, yet on the usb-storage driver, so the expected writes in exported serve
  // for it as well as for the disk.
  const fakeDevice token = device(0x0a89, 0x0030, {{0x0b, "usb-storage"}});
  const fakeDevice printer = device(0x04b8, 0x0005, {{0x07, "usblp"}});
  // The disk's pair comes second, so finding it takes reading past an entry that does not match:
  // 34 12 01 00, then 81 07 67 55.
  const std::string listed = pairBytes(0x1234, 0x0001) + pairBytes(0x0781, 0x5567);
  // The order is part of the expectation: the old driver lets go first, then usbip-host is told
  // the bus id, and the bind comes last.
  const std::vector<std::string> exported = {"usb-storage/unbind", "usbip-host/match_busid", "usbip-host/bind"};
  const std::vector<std::string> exportedContents = {"usb-storage/unbind=2-1:1.0", "usbip-host/match_busid=add 2-1",
                                                     "usbip-host/bind=2-1:1.0"};
  // Two cases depend on bytes. The cut list holds 81 07 67: the vendor 0x0781 is whole, the
  // product lacks its second byte and counts as 0, so 0781:5567 is not found. In the last case the
  // bind file ends as "2-1:1.02-1:1.1", which is the two names 2-1:1.0 and 2-1:1.1 written one
  // after the other through a single opening, hence the single journal entry.
  const Case cases[] = {
      {.what = "listed: goes although it is a disk and the disk marker is set",
       .device = disk,
       .markers = {"usbip_running_usbdisk"},
       .list = listed,
       .ok = true,
       .writes = exported,
       .contents = exportedContents,
       .lines = {"/sys/bus/usb/devices/2-1:1.0/driver 0781:5567 use driver usb-storage.", "Redirect \"2-1\"."},
       .absent = {"good for usbip"}},
      {.what = "not listed: refused without a line", .device = disk, .list = pairBytes(0x1234, 0x0001), .silent = true},
      {.what = "a cut pair reads its product as 0",
       .device = disk,
       .list = pairBytes(0x0781, 0x5567).substr(0, 3),
       .lines = {"Not enough data in stream in usbip line 36."},
       .absent = {"Redirect"},
       .errors = 1},
      {.what = "token with the smart-card marker",
       .device = token,
       .markers = {"usbip_running_smartcard"},
       .lines = {"Token not for usbip."},
       .absent = {"Redirect"}},
      {.what = "the same token without the marker: class 0b goes",
       .device = token,
       .ok = true,
       .writes = exported,
       .lines = {"Device 0a89:0030 class 0x0b bus 2-1: good for usbip.", "Redirect \"2-1\"."}},
      {.what = "the smart-card marker spares other devices",
       .device = disk,
       .markers = {"usbip_running_smartcard"},
       .ok = true,
       .writes = exported,
       .contents = exportedContents,
       .absent = {"Token"}},
      {.what = "composite 03 + ff: refused at the first interface, nothing written",
       .device = device(0x046d, 0xc52b, {{0x03, "usbhid"}, {0xff, "usb-storage"}}),
       .lines = {"Device 046d:c52b class 0x03 bus 2-1: not for usbip."},
       .absent = {"class 0xff", "Redirect"}},
      {.what = "printer without the printer marker",
       .device = printer,
       .ok = true,
       .writes = {"usblp/unbind", "usbip-host/match_busid", "usbip-host/bind"},
       .contents = {"usblp/unbind=2-1:1.0"},
       .lines = {"class 0x07 bus 2-1: good for usbip."}},
      {.what = "printer with the printer marker",
       .device = printer,
       .markers = {"usbip_running_printer"},
       .lines = {"class 0x07 bus 2-1: not for usbip."},
       .absent = {"Redirect"}},
      {.what = "disk with the disk marker",
       .device = disk,
       .markers = {"usbip_running_usbdisk"},
       .lines = {"class 0x08 bus 2-1: not for usbip."},
       .absent = {"Redirect"}},
      {.what = "unknown class",
       .device = device(0x1111, 0x2222, {{0x12, "x"}}),
       .lines = {"Unknown class 0x00000012.", "Device 1111:2222 class 0x12 bus 2-1: not for usbip."},
       .absent = {"Redirect"}},
      {.what = "an interface held through usbfs: refused without a verdict line",
       .device = device(0x1111, 0x2222, {{0xff, "usbfs"}}),
       .lines = {"/sys/bus/usb/devices/2-1:1.0/driver 1111:2222 use driver usbfs."},
       .absent = {"for usbip", "Redirect"}},
      {.what = "a hub, even listed, stays",
       .device = device(0x0781, 0x5567, {{0x09, "hub"}}, 9),
       .list = listed,
       .lines = {reportAt("usbip", 50)},
       .errors = 1},
      {.what = "an interface without a driver is bound but not unbound",
       .device = device(0x1111, 0x2222, {{0xff, "option"}, {0xef, nullptr}}),
       .ok = true,
       .writes = {"option/unbind", "usbip-host/match_busid", "usbip-host/bind"},
       .contents = {"option/unbind=2-1:1.0", "usbip-host/bind=2-1:1.02-1:1.1"},
       .lines = {"/sys/bus/usb/devices/2-1:1.1/driver 1111:2222 use driver none."}},
  };
  for (const Case& c : cases) {
    EXPECT_SANDBOXED([&] {
      mountFakeSys();
      for (const std::string& m : c.markers) put("/tmp/" + m, "");
      if (c.list) put("/tmp/usbip_running_list", *c.list);
      const usb_device_data device = addDevice(c.device);
      // The journal and the log capture start after the device is laid out and read, so what they
      // hold comes from usbip_redirect alone. The silent case and the exact error count rely on
      // this.
      writeJournal journal;
      LogCapture log;
      EXPECT_EQ(usbip_redirect(device), c.ok) << c.what;
      EXPECT_EQ(journal.writes(), c.writes) << c.what;
      for (const std::string& want : c.contents) {
        // Splits at the first '=': the file under drivers/ before it, the exact expected content
        // after it.
        const size_t eq = want.find('=');
        EXPECT_EQ(readTextFile(kDrivers + want.substr(0, eq)), want.substr(eq + 1)) << c.what;
      }
      const std::vector<std::string> lines = log.lines();
      for (const std::string& want : c.lines) EXPECT_TRUE(has(lines, want)) << c.what << ": " << want;
      for (const std::string& not_ : c.absent) EXPECT_FALSE(has(lines, not_)) << c.what << ": " << not_;
      // An exact count, so an error that a case does not mention in lines still fails it.
      EXPECT_EQ(log.count("ERROR"), c.errors) << c.what;
      if (c.silent) {
        EXPECT_TRUE(lines.empty()) << c.what;
      }
    });
  }
}

TEST(UsbipRedirect, ManyInterfacesCountAndNameInDecimal) {
  // 12 interfaces in configuration 2: "12" read as hexadecimal would ask for
  // 18, and the names of the last two are ":2.10" and ":2.11".
  EXPECT_SANDBOXED([] {
    mountFakeSys();
    fakeDevice d;
    d.configuration = 2;
    std::vector<std::string> drivers;
    // The names must be complete before c_str() is taken in the next loop. Short strings keep
    // their characters inside the object, so a vector growing afterwards would move them and leave
    // the pointers in d.interfaces dangling.
    for (int i = 0; i < 12; ++i) drivers.push_back("d" + std::to_string(i));
    for (int i = 0; i < 12; ++i) d.interfaces.push_back({0xff, drivers[i].c_str()});
    const usb_device_data device = addDevice(d);
    writeJournal journal;
    LogCapture log;
    ASSERT_TRUE(usbip_redirect(device));
    std::vector<std::string> writes;
    std::string bound;
    // All twelve unbinds are expected in ascending order before usbip-host is touched.
    for (int i = 0; i < 12; ++i) writes.push_back(drivers[i] + "/unbind");
    writes.push_back("usbip-host/match_busid");
    writes.push_back("usbip-host/bind");  // opened once
    for (int i = 0; i < 12; ++i) {
      const std::string name = "2-1:2." + std::to_string(i);
      // The names reach the bind file without a separator, so the expected content is their plain
      // concatenation, "2-1:2.0" to "2-1:2.11".
      bound += name;
      EXPECT_EQ(readTextFile(kDrivers + drivers[i] + "/unbind"), name);
    }
    EXPECT_EQ(journal.writes(), writes);
    EXPECT_EQ(readTextFile(kDrivers + "usbip-host/bind"), bound);
    EXPECT_EQ(log.errors(), 0);
  });
}

TEST(UsbipRedirect, FailedBindRemovesTheMatchEntry) {
  struct Case {
    const char* what;
    void (*breakBind)();
  };
  const Case cases[] = {
      {"no bind file (usbip-host gone)", [] { unlink((kDrivers + "usbip-host/bind").c_str()); }},
      {"bind refuses the write",
       [] {
         unlink((kDrivers + "usbip-host/bind").c_str());
         // Opening /dev/full succeeds and writing to it fails with ENOSPC, so this case reaches
         // the failing write where the other one has no file at all. The write goes to a file
         // outside the watched directory, so the journal expected below is the same for both.
         symlink("/dev/full", (kDrivers + "usbip-host/bind").c_str());
       }},
  };
  for (const Case& c : cases) {
    EXPECT_SANDBOXED([&] {
      mountFakeSys();
      fakeDevice d;
      d.interfaces = {{0x08, "usb-storage"}};
      const usb_device_data device = addDevice(d);
      c.breakBind();
      writeJournal journal;
      LogCapture log;
      EXPECT_FALSE(usbip_redirect(device)) << c.what;
      // match_busid appears twice, for the "add" before the bind and the "del" after its failure.
      // The file's content afterwards shows just the later one.
      EXPECT_EQ(journal.writes(),
                (std::vector<std::string>{"usb-storage/unbind", "usbip-host/match_busid", "usbip-host/match_busid"}))
          << c.what;
      EXPECT_EQ(readTextFile(kDrivers + "usbip-host/match_busid"), "del 2-1") << c.what;
      EXPECT_EQ(log.count(reportAt("usbip", 151)), 1) << c.what;
    });
  }
}

// ---- telling the initiator ------------------------------------------------------------

TEST(UsbipRedirect, InitiatorNotification) {
  // listening and connection are separate because a listener may be there and still must see
  // nobody, as with no server file or a cut one.
  struct Case {
    const char* what;
    std::optional<std::string> server;  // the server file's bytes
    bool listening;
    bool connection;  // the listener sees one
    std::vector<std::string> lines;
  };
  // An address of the namespace's own besides 127.0.0.1: the connection must
  // arrive at the one the file names.
  const std::string initiator = {10, 9, 8, 7};
  const Case cases[] = {
      {"the bus id, exactly", initiator, true, true, {"Send \"USBIP: add 2-1\" to 10.9.8.7."}},
      {"no server file: nobody is told", std::nullopt, true, false, {}},
      {"nobody listening",
       initiator,
       false,
       false,
       {"ERROR: connection to Velkor SUBIP Initiator service at 10.9.8.7 port 780 failed."}},
      {"a cut address is not used",
       initiator.substr(0, 2),
       true,
       false,
       {"Not enough data in stream in usbip line 164.",
        "ERROR: connection to Velkor SUBIP Initiator service at 0.0.0.0 port 780 failed."}},
  };
  for (const Case& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          loopbackUp();
          // Makes the address local to the loopback interface, so connecting to it needs no other
          // host. It changes network settings, which is why the case runs with ownNetwork().
          ASSERT_EQ(shell("ip addr add 10.9.8.7/32 dev lo"), 0);
          mountFakeSys();
          fakeDevice d;
          d.interfaces = {{0x08, "usb-storage"}};
          const usb_device_data device = addDevice(d);
          if (c.server) put("/tmp/usbip_running_server", *c.server);
          // Any address, so that a wrong one would be seen too.
          const int listener = c.listening ? listenOn("0.0.0.0", 780) : -1;
          LogCapture log;
          // True in all four cases: failing to tell the initiator does not change the result of
          // the export.
          EXPECT_TRUE(usbip_redirect(device)) << c.what;
          const std::vector<std::string> lines = log.lines();
          for (const std::string& want : c.lines) EXPECT_TRUE(has(lines, want)) << c.what << ": " << want;
          if (c.listening) {
            // usbip_redirect has returned: a connection it made is queued already.
            const int s = acceptWithin(listener, c.connection ? 10000 : 100);
            EXPECT_EQ(s >= 0, c.connection) << c.what;
            if (s >= 0) {
              sockaddr_in local{};
              socklen_t length = sizeof local;
              getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
              EXPECT_STREQ(inet_ntoa(local.sin_addr), "10.9.8.7") << c.what;
              // The text has no terminating zero or newline; its end is marked by the close, which
              // is also what lets readAll return.
              EXPECT_EQ(str(readAll(s)), "USBIP: add 2-1") << c.what << ": 14 bytes, then the close";
              close(s);
            }
            close(listener);
          }
        },
        ownNetwork());
  }
}

// ---- the messages against peers ---------------------------------------------------------

TEST(UsbipPeer, ScriptedPeerOfVersion0106) {
  EXPECT_SANDBOXED(
      [] {
        loopbackUp();
        // One device record of 312 bytes: path 256, bus id 32, and 24 bytes of numbers, high byte
        // first. The first three are 4 bytes wide (2, 3, 3), the next three are 2 bytes wide
        // (0781, 5567, 0100), then come six single bytes, the last being the 2 interfaces.
        const bytes device = field("/sys/devices/platform/usb2/2-1", 256) + field("2-1", 32) +
                             hex("00 00 00 02  00 00 00 03  00 00 00 03  07 81  55 67  01 00  00 00 00 01 01 02");
        const int listener = listenOn("127.0.0.1", 3240);
        // Filled by the peer thread and compared after peer.join(), so the two threads do not
        // touch them at once.
        bytes listRequest, importRequest;
        std::thread peer([&] {
          // If nobody connects, s is -1: recv on it fails at once, the request stays empty, and
          // the thread still ends, so the join cannot hang on it.
          int s = acceptWithin(listener, 10000);
          listRequest = readExactly(s, 8);
          // An 8-byte header, the count 1, the device, and two interfaces of 4 bytes, as many as
          // the device record announces.
          sendAll(s, hex("01 06 00 05 00 00 00 00  00 00 00 01") + device + hex("08 06 50 00  ff 01 02 00"));
          close(s);
          s = acceptWithin(listener, 10000);
          // 40 bytes are the 8-byte header and the bus id padded to 32.
          importRequest = readExactly(s, 40);
          sendAll(s, hex("01 06 00 03 00 00 00 00") + device);
          close(s);
        });

        streamTCP tcp;
        ASSERT_TRUE(connectTo(tcp, 3240, 10000));
        // Stays in use after tcp is closed and connected again below, so tcp has to outlive it.
        usbipTCPStream stream(tcp);
        EXPECT_TRUE(usbip_send_common(stream, OP_REQ_DEVLIST, 0));
        // Set before the call to the reply that is due, and set again for the import.
        std::uint16_t code = OP_REP_DEVLIST;
        EXPECT_TRUE(usbip_recv_common(stream, &code));
        std::uint32_t count = 0;
        EXPECT_TRUE(usbip_recv_u32(stream, count));
        EXPECT_EQ(count, 1u);
        usb_device d{};
        EXPECT_TRUE(usbip_recv_usb_device(stream, d));
        EXPECT_STREQ(d.busid, "2-1");
        EXPECT_EQ(d.busnum, 2u);
        EXPECT_EQ(d.devnum, 3u);
        EXPECT_EQ(d.speed, 3u);
        EXPECT_EQ(d.idVendor, 0x0781);
        EXPECT_EQ(d.idProduct, 0x5567);
        EXPECT_EQ(d.bcdDevice, 0x0100);
        EXPECT_EQ(d.bNumInterfaces, 2);
        usb_interface i{};
        // The interfaces are read one by one behind the device. Their classes, 08 and then ff,
        // show that each read took exactly its 4 bytes.
        EXPECT_TRUE(usbip_recv_usb_interface(stream, i));
        EXPECT_EQ(i.bInterfaceClass, 0x08);
        EXPECT_TRUE(usbip_recv_usb_interface(stream, i));
        EXPECT_EQ(i.bInterfaceClass, 0xff);
        tcp.close();

        ASSERT_TRUE(connectTo(tcp, 3240, 10000));
        EXPECT_TRUE(usbip_send_import(stream, "2-1"));
        code = OP_REP_IMPORT;
        EXPECT_TRUE(usbip_recv_common(stream, &code));
        usb_device imported{};
        EXPECT_TRUE(usbip_recv_usb_device(stream, imported));
        EXPECT_STREQ(imported.busid, "2-1");
        tcp.close();

        peer.join();
        close(listener);
        EXPECT_EQ(listRequest, hex("01 06 80 05 00 00 00 00"));
        EXPECT_EQ(importRequest, hex("01 06 80 03 00 00 00 00") + field("2-1", 32));
      },
      ownNetwork());
}

// Debian's usbipd speaks 0x0111: the helpers refuse it cleanly.
TEST(UsbipPeer, DebianUsbipdIsRefused) {
  if (shell("command -v usbipd >/dev/null 2>&1") != 0) VK_SKIP_MISSING("usbipd is not installed (Debian package usbip)");
  // The sandboxed part says through this pipe why this kernel gives no peer.
  int why[2];
  // Close-on-exec keeps the daemon from inheriting the write end. Otherwise a daemon still running
  // would hold the pipe open and the final read would wait for it.
  ASSERT_EQ(pipe2(why, O_CLOEXEC), 0);
  EXPECT_SANDBOXED(
      [&] {
        // The body runs in a process of its own, so this closes just that process's copy; the test
        // reads from its own.
        close(why[0]);
        loopbackUp();
        const pid_t daemon = fork();
        if (daemon == 0) {
          const int out = open("/tmp/usbipd.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          // The copies on 1 and 2 survive the exec, so what the daemon prints lands in the log
          // file that is searched below.
          dup2(out, 1);
          dup2(out, 2);
          execlp("usbipd", "usbipd", "-4", static_cast<char*>(nullptr));
          // Reached when the exec failed. _exit leaves without running the exit handlers or
          // flushing the buffers copied from the test process.
          _exit(127);
        }
        // Stopped however the body ends.
        struct stopper {
          pid_t pid;
          ~stopper() {
            // The wait reaps the daemon, so it is gone before the body returns.
            if (pid > 0 && kill(pid, SIGTERM) == 0) waitpid(pid, nullptr, 0);
          }
        } stop{daemon};
        streamTCP tcp;
        if (!connectTo(tcp, 3240, 20000)) {
          int status = 0;
          const bool ended = waitpid(daemon, &status, WNOHANG) == daemon;
          // waitpid has reaped the daemon by now and its number may be reused, so the destructor
          // must not signal it.
          if (ended) stop.pid = -1;
          const std::string said = readTextFile("/tmp/usbipd.log");
          // Without the kernel's USB/IP modules the daemon asks for them and ends.
          if (ended && (said.find(".ko") != std::string::npos || said.find("usbip-core") != std::string::npos ||
                        said.find("usbip-host") != std::string::npos || said.find("vhci") != std::string::npos)) {
            // Cut to 600 characters so that the whole reason fits the 1023 bytes read at the end.
            // It also fits the pipe's buffer, so the write does not wait for a reader.
            const std::string reason = "usbipd ended with status " + std::to_string(WEXITSTATUS(status)) +
                                       ", the USB/IP kernel modules absent: " + said.substr(0, 600);
            EXPECT_EQ(write(why[1], reason.data(), reason.size()), static_cast<ssize_t>(reason.size()));
            return;
          }
          FAIL() << (ended ? "usbipd ended with status " + std::to_string(WEXITSTATUS(status))
                           : std::string("usbipd does not listen on 3240"))
                 << "; it said: " << said;
        }
        usbipTCPStream stream(tcp);

        // Our 0x0106 request: the peer does not answer it.
        {
          LogCapture log;
          EXPECT_TRUE(usbip_send_common(stream, OP_REQ_DEVLIST, 0));
          std::uint16_t code = OP_REP_DEVLIST;
          EXPECT_FALSE(usbip_recv_common(stream, &code));
          EXPECT_EQ(log.errors(), 1);
          // Either of two reports is accepted, but exactly one of them.
          EXPECT_EQ(log.count(reportAt("usbip_common", 20)) + log.count(reportAt("usbip_common", 22)), 1);
        }
        // Its own version in the request: it answers with a 0x0111 header.
        tcp.close();
        // A new connection, so nothing left from the refused exchange can be taken for the answer
        // to the next request.
        ASSERT_TRUE(connectTo(tcp, 3240, 10000));
        {
          LogCapture log;
          // Version 0x0111, code 0x8005, status 0. It is sent directly over tcp because
          // usbip_send_common would write 0x0106.
          const bytes request = hex("01 11 80 05 00 00 00 00");
          EXPECT_TRUE(tcp.send(request.data(), static_cast<int>(request.size())));
          std::uint16_t code = OP_REP_DEVLIST;
          EXPECT_FALSE(usbip_recv_common(stream, &code));
          EXPECT_EQ(log.errors(), 1);
          EXPECT_EQ(log.count(reportAt("usbip_common", 22)), 1) << "refused for its version";
        }
        tcp.close();
      },
      ownNetwork());
  // The read below meets the end of the pipe only when no write end is left open, and this is the
  // test's own. Without it a run that wrote no reason would block there.
  close(why[1]);
  char reason[1024];
  const ssize_t n = read(why[0], reason, sizeof reason - 1);
  close(why[0]);
  // No bytes means that the body gave no reason, and its own result stands. The text is built from
  // its length, as read adds no terminator.
  if (n > 0) VK_SKIP_UNAVAILABLE("no usbipd peer here: " << std::string(reason, n));
}
