// PCI and USB devices read from fake sysfs trees, the id lists filled from
// them and the id list of the failure screens.  Every case runs in a private
// mount namespace with a tmpfs over /sys/bus.
//
// The USB attribute reader waits several seconds for a file that is missing,
// so every USB fixture writes all the attributes a case reads; unreadable
// attributes are files with bad contents.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dumpIDs.h"
#include "log_capture.h"
#include "pcidevice.h"
#include "sandbox.h"
#include "usbvk.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// A fake /sys/bus.  Devices live under /sys/bus/tree/<bus>/<name>; the bus
// lists /sys/bus/pci/devices and /sys/bus/usb/devices hold links to them, as
// the kernel's do.  Use only inside a sandbox.
class FakeBus {
 public:
  FakeBus() { layOut(); }

  // A PCI function: each attribute is written with a line feed after it.
  void pci(const std::string& name, const Attributes& attributes) { device("pci", name, attributes); }
  void pci(const std::string& name, const char* vendor, const char* device, const char* cls) {
    pci(name, {{"vendor", vendor}, {"device", device}, {"class", cls}});
  }

  // A USB device or interface: idVendor, idProduct, busnum and devnum of a
  // plain device, replaced or completed by the given attributes.
  void usb(const std::string& busid, const Attributes& attributes = {}) {
    Attributes all = {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"busnum", "1"}, {"devnum", "1"}};
    for (auto& [name, value] : attributes) all[name] = value;
    device("usb", busid, all);
  }
  void usbInterface(const std::string& name, const std::string& cls) {
    device("usb", name, {{"bInterfaceClass", cls}});
  }

  // A regular file in a bus list, as /sys/bus/pci/devices never has but a
  // broken tree might.
  void stray(const std::string& path) { ASSERT_TRUE(writeTextFile(path, "x\n")) << path; }

  static void makeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

 private:
  void layOut() {
    ASSERT_EQ(mount("tmpfs", "/sys/bus", "tmpfs", 0, "size=32m,mode=755"), 0) << std::strerror(errno);
    for (const char* dir : {"/sys/bus/pci", "/sys/bus/pci/devices", "/sys/bus/usb", "/sys/bus/usb/devices",
                            "/sys/bus/tree", "/sys/bus/tree/pci", "/sys/bus/tree/usb"})
      makeDir(dir);
  }

  void device(const std::string& bus, const std::string& name, const Attributes& attributes) {
    std::string dir = "/sys/bus/tree/" + bus + "/" + name;
    makeDir(dir);
    for (auto& [file, value] : attributes)
      ASSERT_TRUE(writeTextFile(dir + "/" + file, value + "\n")) << dir << "/" << file;
    std::string link = "/sys/bus/" + bus + "/devices/" + name;
    ASSERT_EQ(symlink(("../../tree/" + bus + "/" + name).c_str(), link.c_str()), 0) << link;
  }
};

// The internal-error reports of the given sources, in order, each as
// "source function line".
std::vector<std::string> reports(const LogCapture& log, const std::set<std::string>& sources = {"pcidevice", "usbvk"}) {
  static const std::regex line(R"(^\s*(\S+) \(\s*(-?\d+)\),\s*(\S+): -- ERROR -- INTERNAL ERROR)");
  std::vector<std::string> out;
  for (auto& text : log.lines()) {
    std::smatch m;
    if (std::regex_search(text, m, line) && sources.count(m[1]))
      out.push_back(m[1].str() + " " + m[3].str() + " " + m[2].str());
  }
  return out;
}

using Reports = std::vector<std::string>;

// ---- PCI --------------------------------------------------------------------------

struct PciReadCase {
  const char* what;
  std::string name;  // directory under /sys/bus/pci/devices
  const char *vendor, *device, *cls;  // null: no such file
  bool ok;
  unsigned short wantVendor, wantDevice;
  unsigned char wantClass, wantSubclass;
  Reports wantReports;
};

TEST(PciDevice, ReadsIdsAndClassOrReportsTheFailingAttribute) {
  // "/sys/bus/pci/devices/" and this name make 250 characters: the attribute
  // paths pass 255, and cut to 255 they would name the files "vend", "devi"
  // and "clas", which the case writes as valid attributes too.
  const std::string longName(229, 'p');
  const PciReadCase cases[] = {
      {"VGA class 0x030000: base class 3, subclass 0", "0000:00:02.0", "0x8086", "0x0046", "0x030000", true,
       0x8086, 0x0046, 3, 0, {}},
      {"xHCI: base class 0x0c, subclass 0x03, interface byte dropped", "0000:00:14.0", "0x8086", "0x9d2f",
       "0x0c0330", true, 0x8086, 0x9d2f, 0x0c, 0x03, {}},
      {"no vendor file", "a", nullptr, "0x1", "0x1", false, 0, 0, 0, 0, {"pcidevice read 35"}},
      {"vendor without 0x", "b", "8086", "0x1", "0x1", false, 0, 0, 0, 0, {"pcidevice read 35"}},
      {"empty vendor", "c", "", "0x1", "0x1", false, 0, 0, 0, 0, {"pcidevice read 35"}},
      {"device not a number", "d", "0x8086", "0xzz", "0x1", false, 0, 0, 0, 0, {"pcidevice read 36"}},
      {"device with trailing text", "e", "0x8086", "0x10 0e", "0x1", false, 0, 0, 0, 0, {"pcidevice read 36"}},
      {"no class file", "f", "0x8086", "0x100e", nullptr, false, 0, 0, 0, 0, {"pcidevice read 39"}},
      {"class of more than 8 digits", "g", "0x8086", "0x100e", "0x1000000000", false, 0, 0, 0, 0,
       {"pcidevice read 39"}},
      {"path beyond 255 characters, not cut", longName, "0x8086", "0x100e", "0x020000", false, 0, 0, 0, 0,
       {"pcidevice read 35"}},
  };
  EXPECT_SANDBOXED([&] {
    FakeBus bus;
    for (auto& c : cases) {
      Attributes attributes;
      if (c.vendor) attributes["vendor"] = c.vendor;
      if (c.device) attributes["device"] = c.device;
      if (c.cls) attributes["class"] = c.cls;
      bus.pci(c.name, attributes);
    }
    for (const char* cut : {"vend", "devi", "clas"})
      ASSERT_TRUE(writeTextFile("/sys/bus/pci/devices/" + longName + "/" + cut, "0x1234\n"));
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      LogCapture log;
      pciDevice d;
      EXPECT_EQ(d.read(("/sys/bus/pci/devices/" + c.name).c_str()), c.ok);
      EXPECT_EQ(reports(log), c.wantReports);
      if (!c.ok) continue;
      EXPECT_EQ(d.vendor, c.wantVendor);
      EXPECT_EQ(d.device, c.wantDevice);
      EXPECT_EQ(d.classCode, c.wantClass);
      EXPECT_EQ(d.subclass, c.wantSubclass);
    }
  });
}

TEST(PciDevice, EnumerationPassesOverUnreadableDevicesAndFiles) {
  EXPECT_SANDBOXED([] {
    FakeBus bus;
    bus.pci("0000:00:00.0", "0x8086", "0x1237", "0x060000");
    bus.pci("0000:00:03.0", "0x8086", "0x100e", "0x020000");
    bus.pci("0000:00:04.0", {{"vendor", "0x1af4"}, {"device", "0x1000"}});  // no class
    bus.stray("/sys/bus/pci/devices/stray");
    // A device directory that is not a link, too.
    FakeBus::makeDir("/sys/bus/pci/devices/0000:00:05.0");
    ASSERT_TRUE(writeTextFile("/sys/bus/pci/devices/0000:00:05.0/vendor", "0x10ec\n"));
    ASSERT_TRUE(writeTextFile("/sys/bus/pci/devices/0000:00:05.0/device", "0x8139\n"));
    ASSERT_TRUE(writeTextFile("/sys/bus/pci/devices/0000:00:05.0/class", "0x020000\n"));

    LogCapture log;
    std::set<std::string> seen;
    pciEnum e;
    while (e.seek()) {
      char id[32];
      std::snprintf(id, sizeof id, "%s %04x:%04x %02x%02x", e.name(), e.dev.vendor, e.dev.device, e.dev.classCode,
                    e.dev.subclass);
      seen.insert(id);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"0000:00:00.0 8086:1237 0600", "0000:00:03.0 8086:100e 0200",
                                           "0000:00:05.0 10ec:8139 0200"}));
    EXPECT_EQ(reports(log), (Reports{"pcidevice read 39"}));

    // The list is appended to, never cleared.
    deviceIdList list;
    list.add({0xabcd, 0x0001});
    fillPCIDevicesList(list);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.items[0].vendor, 0xabcd);
    std::set<std::pair<int, int>> ids;
    for (int i = 1; i < list.size(); ++i) ids.insert({list.items[i].vendor, list.items[i].device});
    EXPECT_EQ(ids, (std::set<std::pair<int, int>>{{0x8086, 0x1237}, {0x8086, 0x100e}, {0x10ec, 0x8139}}));
  });
}

TEST(PciDevice, NoDeviceListMeansNoDevicesAndNoReport) {
  EXPECT_SANDBOXED([] {
    ASSERT_EQ(mount("tmpfs", "/sys/bus", "tmpfs", 0, "size=1m"), 0);
    LogCapture log;
    deviceIdList list;
    fillPCIDevicesList(list);
    fillUSBDevicesList(list);
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(log.lines().empty());
  });
}

// ---- USB --------------------------------------------------------------------------

struct UsbNameCase {
  const char* name;
  bool enumerated;
};

TEST(UsbDevice, EnumeratesDeviceBusIdsOnly) {
  const UsbNameCase cases[] = {
      {"1-1", true},      {"1-1.2", true},    {"12-3.4.10", true}, {"usb1", false},   {"1-1:1.0", false},
      {"1-0:1.0", false}, {"1-", false},      {"-1", false},       {"1-1.", false},   {"1-1.2a", false},
      {"a1-1", false},    {"1-1..2", false},
  };
  EXPECT_SANDBOXED([&] {
    FakeBus bus;
    for (auto& c : cases) bus.usb(c.name);
    LogCapture log;
    std::set<std::string> seen, want;
    usbEnum e;
    while (e.seek()) {
      seen.insert(e.dev.busid);
      EXPECT_STREQ(e.dev.busid, e.name());
    }
    for (auto& c : cases)
      if (c.enumerated) want.insert(c.name);
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(log.lines().empty());
  });
}

TEST(UsbDevice, ReadsIdsHexadecimalAndNumbersDecimal) {
  EXPECT_SANDBOXED([] {
    FakeBus bus;
    bus.usb("1-1.2", {{"idVendor", "0bda"}, {"idProduct", "8153"}, {"busnum", "10"}, {"devnum", "12"}});
    LogCapture log;
    usb_device_data d;
    ASSERT_TRUE(d.read("1-1.2"));
    EXPECT_STREQ(d.busid, "1-1.2");
    EXPECT_EQ(d.idVendor, 0x0bda);
    EXPECT_EQ(d.idProduct, 0x8153);
    EXPECT_EQ(d.busnum, 10);
    EXPECT_EQ(d.devnum, 12);
    EXPECT_TRUE(log.lines().empty());
  });
}

struct UsbReadCase {
  const char* what;
  std::string busid;
  Attributes attributes;  // written for busid (nothing written for a refused id)
  Reports want;           // this source's reports
};

TEST(UsbDevice, ReadReportsTheFailingAttributeAndTheEnumeratorSkipsTheDevice) {
  const UsbReadCase cases[] = {
      {"idVendor not hexadecimal", "2-1", {{"idVendor", "zz"}}, {"usbvk read 14"}},
      {"idProduct empty", "2-2", {{"idProduct", ""}}, {"usbvk read 18"}},
      {"busnum negative", "2-3", {{"busnum", "-3"}}, {"usbvk read 22"}},
      {"devnum hexadecimal", "2-4", {{"devnum", "1a"}}, {"usbvk read 26"}},
      {"empty bus id", "", {}, {"usbvk read 14"}},
      {"bus id of 32 characters", std::string(32, '1'), {}, {"usbvk read 14"}},
      {"bus id leaving the device list", "../outside", {}, {"usbvk read 14"}},
  };
  EXPECT_SANDBOXED([&] {
    FakeBus bus;
    for (auto& c : cases)
      if (!c.attributes.empty()) bus.usb(c.busid, c.attributes);
    // What "../outside" would name: readable, so only the refusal fails it.
    FakeBus::makeDir("/sys/bus/usb/outside");
    for (const char* file : {"idVendor", "idProduct", "busnum", "devnum"})
      ASSERT_TRUE(writeTextFile(std::string("/sys/bus/usb/outside/") + file, "1\n"));
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      LogCapture log;
      usb_device_data d;
      EXPECT_FALSE(d.read(c.busid.c_str()));
      EXPECT_EQ(reports(log), c.want);
    }
    {
      LogCapture log;
      EXPECT_FALSE(usb_device_data().read(nullptr));
      EXPECT_EQ(reports(log), (Reports{"usbvk read 14"}));
    }

    // The enumerator reports each of them once more and goes on.
    bus.usb("3-1", {{"idVendor", "046d"}, {"idProduct", "c52b"}});
    LogCapture log;
    usbEnum e;
    std::vector<std::string> seen;
    while (e.seek()) seen.push_back(e.dev.busid);
    EXPECT_EQ(seen, (std::vector<std::string>{"3-1"}));
    Reports got = reports(log);
    EXPECT_EQ(std::count(got.begin(), got.end(), "usbvk seek 77"), 4);
    EXPECT_EQ(got.size(), 8u);
  });
}

enum class Reader { configuration, interfaces, deviceClass, interfaceClass };

struct UsbAttributeCase {
  const char* what;
  const char* busid;  // "" for a record that was never read
  Reader reader;
  int interface;
  int want;
  Reports wantReports;
};

int readAttribute(const usb_device_data& d, Reader reader, int interface) {
  switch (reader) {
    case Reader::configuration: return d.bConfigurationValue();
    case Reader::interfaces: return d.bNumInterfaces();
    case Reader::deviceClass: return d.bDeviceClass();
    case Reader::interfaceClass: return d.bInterfaceClass(interface);
  }
  return -2;
}

TEST(UsbDevice, AttributeReaders) {
  const UsbAttributeCase cases[] = {
      // 1-1.2: counts in decimal, classes in hexadecimal; interface 3 of
      // configuration 10 lives in 1-1.2:10.3.
      {"bConfigurationValue decimal", "1-1.2", Reader::configuration, 0, 10, {}},
      {"bNumInterfaces decimal", "1-1.2", Reader::interfaces, 0, 12, {}},
      {"bDeviceClass hexadecimal", "1-1.2", Reader::deviceClass, 0, 0x10, {}},
      {"bInterfaceClass of <busid>:<config>.<iface>", "1-1.2", Reader::interfaceClass, 3, 0x0e, {}},
      // 2-1: every attribute unreadable.
      {"bConfigurationValue unreadable", "2-1", Reader::configuration, 0, -1, {"usbvk bConfigurationValue 35"}},
      {"bNumInterfaces unreadable", "2-1", Reader::interfaces, 0, -1, {"usbvk bNumInterfaces 43"}},
      {"bDeviceClass unreadable", "2-1", Reader::deviceClass, 0, -1, {"usbvk bDeviceClass 51"}},
      {"bInterfaceClass without configuration", "2-1", Reader::interfaceClass, 0, 0,
       {"usbvk bConfigurationValue 35", "usbvk bInterfaceClass 60"}},
      // 3-1: configuration 1, its interface 0 unreadable.
      {"bInterfaceClass unreadable", "3-1", Reader::interfaceClass, 0, 0, {"usbvk bInterfaceClass 63"}},
      // A record that was never read.
      {"empty id: bConfigurationValue", "", Reader::configuration, 0, -1, {"usbvk bConfigurationValue 33"}},
      {"empty id: bNumInterfaces", "", Reader::interfaces, 0, -1, {"usbvk bNumInterfaces 41"}},
      {"empty id: bDeviceClass", "", Reader::deviceClass, 0, -1, {"usbvk bDeviceClass 49"}},
      {"empty id: bInterfaceClass", "", Reader::interfaceClass, 0, -1, {"usbvk bInterfaceClass 57"}},
  };
  EXPECT_SANDBOXED([&] {
    FakeBus bus;
    bus.usb("1-1.2", {{"bConfigurationValue", "10"}, {"bNumInterfaces", "12"}, {"bDeviceClass", "10"}});
    bus.usbInterface("1-1.2:10.3", "0e");
    bus.usb("2-1", {{"bConfigurationValue", "x"}, {"bNumInterfaces", "x"}, {"bDeviceClass", "x"}});
    bus.usb("3-1", {{"bConfigurationValue", "1"}});
    bus.usbInterface("3-1:1.0", "x");
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      usb_device_data d;
      if (c.busid[0]) {
        ASSERT_TRUE(d.read(c.busid));
      }
      LogCapture log;
      EXPECT_EQ(readAttribute(d, c.reader, c.interface), c.want);
      EXPECT_EQ(reports(log), c.wantReports);
    }
  });
}

// ---- filling lists ----------------------------------------------------------------

struct FillCase {
  const char* what;
  void (*fill)(deviceIdList&);
  void (*makeDevices)(FakeBus&);  // three devices: one fits, two do not
  const char* report;
};

TEST(DeviceLists, AFullListIsReportedAndKept) {
  const FillCase cases[] = {
      {"PCI", fillPCIDevicesList,
       [](FakeBus& bus) {
         for (const char* name : {"0000:00:01.0", "0000:00:02.0", "0000:00:03.0"})
           bus.pci(name, "0x8086", "0x100e", "0x020000");
       },
       "pcidevice fillPCIDevicesList 11"},
      {"USB", fillUSBDevicesList,
       [](FakeBus& bus) {
         for (const char* name : {"1-1", "1-2", "1-3"}) bus.usb(name, {{"idVendor", "8086"}, {"idProduct", "100e"}});
       },
       "usbvk fillUSBDevicesList 91"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      FakeBus bus;
      c.makeDevices(bus);
      deviceIdList list;
      for (int i = 0; i < 511; ++i) list.add({0x1234, static_cast<unsigned short>(i)});
      LogCapture log;
      c.fill(list);
      ASSERT_EQ(list.size(), 512);
      for (int i = 0; i < 511; ++i) ASSERT_EQ(list.items[i].device, i) << i;
      EXPECT_EQ(list.items[511].vendor, 0x8086);
      EXPECT_EQ(list.items[511].device, 0x100e);
      EXPECT_EQ(reports(log), (Reports{c.report}));  // once: the walk ends there
      EXPECT_EQ(reports(log, {"vkvector.h"}).size(), 1u);
    });
  }
}

// ---- the id list of the failure screens ---------------------------------------

// One PCI device, two equal USB keyboards (so the order of the directory does
// not matter), and what must not show: an unreadable PCI device, a root hub,
// an interface.
void makeScreenTree(FakeBus& bus) {
  bus.pci("0000:00:02.0", "0x8086", "0x0046", "0x030000");
  bus.pci("0000:00:03.0", {{"vendor", "0x10ec"}});
  bus.usb("usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}});
  bus.usb("1-1", {{"idVendor", "046d"}, {"idProduct", "c52b"}});
  bus.usb("1-2", {{"idVendor", "046d"}, {"idProduct", "c52b"}});
  bus.usbInterface("1-1:1.0", "03");
}

const std::string kHead = "No DHCP server.";
const std::string kFull = kHead + "\nPCI IDs:\n\n8086:0046 \n\nUSB IDs:\n\n046d:c52b 046d:c52b ";

TEST(DumpIDs, AppendsBothListsAfterTheText) {
  EXPECT_SANDBOXED([] {
    FakeBus bus;
    makeScreenTree(bus);
    char text[2048];
    std::strcpy(text, kHead.c_str());
    LogCapture log;
    dumpIDs(text);
    EXPECT_EQ(std::string(text), kFull);
    EXPECT_EQ(reports(log), (Reports{"pcidevice read 36"}));  // the unreadable device
  });
}

struct CutCase {
  const char* what;
  int size;
  bool terminated;  // false: the array holds no 0 on entry
  std::string want;
};

TEST(DumpIDs, NeverPassesTheArray) {
  const CutCase cases[] = {
      {"one byte: only the terminator", 1, true, ""},
      {"inside the head", 10, true, kHead.substr(0, 9)},
      {"inside the PCI list", 30, true, kFull.substr(0, 29)},
      {"inside the USB list", 60, true, kFull.substr(0, 59)},
      {"one short of the end", static_cast<int>(kFull.size()), true, kFull.substr(0, kFull.size() - 1)},
      {"exactly enough", static_cast<int>(kFull.size()) + 1, true, kFull},
      {"unterminated text is cut first", 20, false, std::string(19, '#')},
  };
  EXPECT_SANDBOXED([&] {
    FakeBus bus;
    makeScreenTree(bus);
    LogCapture log;  // keeps the unreadable device's reports out of the output
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<char> buffer(c.size + 16, '@');  // the bytes after the array must stay
      if (c.terminated) {
        std::memset(buffer.data(), 0, c.size);
        std::memcpy(buffer.data(), kHead.c_str(), std::min<size_t>(kHead.size(), c.size - 1));
      } else {
        std::memset(buffer.data(), '#', c.size);
      }
      dumpIDs(buffer.data(), c.size);
      EXPECT_EQ(std::string(buffer.data()), c.want);
      EXPECT_EQ(std::string(buffer.data() + c.size, 16), std::string(16, '@'));
    }

    // The array form passes its own size.
    struct {
      char text[24];
      char after[8];
    } guarded;
    std::memset(&guarded, '@', sizeof guarded);
    guarded.text[0] = 0;
    dumpIDs(guarded.text);
    EXPECT_EQ(std::string(guarded.text), kFull.substr(kHead.size(), 23));
    EXPECT_EQ(std::string(guarded.after, 8), std::string(8, '@'));

    dumpIDs(nullptr, 10);  // nothing, no crash
    char untouched = '@';
    dumpIDs(&untouched, 0);
    EXPECT_EQ(untouched, '@');
  });
}

}  // namespace
