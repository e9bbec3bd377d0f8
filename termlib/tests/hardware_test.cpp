// The first look at the machine: the boot medium from the kernel command
// line (a fixture bound over /proc/cmdline) and the PCI log (a fake tree over
// /sys/bus), each case in a process of its own.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootWay.h"
#include "hardware-internal.h"
#include "hardware.h"
#include "log_capture.h"
#include "sandbox.h"
#include "termlib_support.h"

namespace {

void commandLine(const std::string& text) {
  // The file has to exist before the mount, since a bind mount needs a source. The added newline
  // ends the text the way the kernel's own /proc/cmdline ends.
  ASSERT_TRUE(writeTextFile("/tmp/cmdline", text + "\n"));
  ASSERT_EQ(mount("/tmp/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr), 0);
}

// n PCI devices of the given vendor, devices 0x1000 + i, class 02 00.
void pciDevices(int n, int vendor = 0x8086) {
  // The tmpfs hides the machine's own buses, so n = 0 leaves an empty device folder instead of the
  // real hardware. A second call in the same process would mount over the first one and hide its
  // devices.
  ASSERT_EQ(shell("mount -t tmpfs tmpfs /sys/bus && mkdir -p /sys/bus/pci/devices"), 0);
  for (int i = 0; i < n; ++i) {
    // The device path takes 33 characters and appears four times in the command, which comes to
    // 214 characters in all. A longer path or another attribute needs a larger cmd, because
    // snprintf would cut the command short.
    char dir[64], cmd[256];
    std::snprintf(dir, sizeof dir, "/sys/bus/pci/devices/0000:00:%02x.0", i);
    std::snprintf(cmd, sizeof cmd, "mkdir %s && echo 0x%04x > %s/vendor && echo 0x%04x > %s/device && echo 0x020000 > %s/class",
                  dir, vendor, dir, 0x1000 + i, dir, dir);
    ASSERT_EQ(shell(cmd), 0);
  }
}

}  // namespace

TEST(ReadProcInfo, BootMediumFromTheCommandLine) {
  struct Case {
    const char* line;
    unsigned kind;
    // The expected values follow the character after "hdd": '2' less '1' gives 1, while from '5'
    // on the count starts again, so '5' gives 0 and ':' (five places after '5') gives 5. It is not
    // compared for network boots, but the -1 of the usb row is.
    int index;
    unsigned wanted;
    bool local;
    // Holds a piece of the stop's text that tells the two stops apart: 1224 for "hdd" with nothing
    // after it, 1240 for an unknown medium or none at all. Rows that set it never have their kind,
    // index, wanted and local values checked.
    const char* fatal;  // the function of a fatal stop, or null
  } cases[] = {
      {"BOOT_IMAGE=/vmlinuz quiet", BOOT_NETWORK, -1, HW_ETHERNET, false, nullptr},
      {"initrd=/vkboot.img ro", BOOT_NETWORK, -1, HW_ETHERNET, false, nullptr},
      {"ro vkboot=cdrom quiet", BOOT_CDROM, 0, 0x18202, true, nullptr},
      {"vkboot = usb", BOOT_USB, -1, 0x8340, true, nullptr},
      {"vkboot=hdd2", BOOT_HDD, 1, 0x38100, true, nullptr},
      {"vkboot=hdd5", BOOT_HDD, 0, 0x38100, true, nullptr},
      {"vkboot=hdd:", BOOT_HDD, 5, 0x38100, true, nullptr},
      {"vkboot=floppy", 0, 0, 0, true, "Line: 1240"},
      {"vkboot=hdd", 0, 0, 0, true, "Line: 1224"},
      {"ro vkboot", 0, 0, 0, true, "Line: 1240"},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      commandLine(c.line);
      // readProcInfo also walks the PCI devices, so the bus is emptied to keep the host's hardware
      // out of the case.
      pciDevices(0);
      if (c.fatal) {
        const std::string text = fatalTextOf([] { readProcInfo(); });
        EXPECT_NE(text.find(c.fatal), std::string::npos) << c.line << ": " << text;
        EXPECT_NE(text.find("Function: _determineBootWay"), std::string::npos) << c.line;
        // Leaves only the lambda, which ends this case; the loop goes on with the next row.
        return;
      }
      LogCapture log;
      readProcInfo();
      EXPECT_EQ(g_boot_rw.kind, c.kind) << c.line;
      if (c.kind != BOOT_NETWORK) {
        EXPECT_EQ(g_boot_rw.device.index, c.index) << c.line;
      }
      EXPECT_EQ(g_hw_rw.wanted, c.wanted) << c.line;
      EXPECT_EQ(g_boot_rw.local, c.local) << c.line;
    });
  }
}

TEST(ReadProcInfo, PciLogOfTwentyDistinctDevices) {
  EXPECT_SANDBOXED([] {
    commandLine("quiet");
    // Five devices more than the log takes: they have the ids 8086:1000 to 8086:1018, so the
    // prefix "8086:1" below matches each of them. Twenty are listed, and the five left over share
    // a single message.
    pciDevices(25);
    LogCapture log;
    readProcInfo();
    EXPECT_EQ(log.count("Too many devices, sorry."), 1);
    EXPECT_EQ(log.count("PCI: C 02 8086:1"), 20);
  });
  // Equal devices are listed once.
  EXPECT_SANDBOXED([] {
    commandLine("quiet");
    ASSERT_EQ(shell("mount -t tmpfs tmpfs /sys/bus && mkdir -p /sys/bus/pci/devices && cd /sys/bus/pci/devices && "
                    "for d in a b c; do mkdir $d && echo 0x10ec > $d/vendor && echo 0x8139 > $d/device && "
                    "echo 0x020000 > $d/class; done"),
              0);
    LogCapture log;
    readProcInfo();
    // Counting the bare prefix first proves that nothing else was listed; the next check then
    // proves that the one entry is the expected device.
    EXPECT_EQ(log.count("PCI: "), 1);
    EXPECT_EQ(log.count("PCI: C 02 10ec:8139"), 1);
  });
}

// ---- the module loader's helpers ------------------------------------------------------

TEST(ModuleLoader, ModulesPathFromTheKernelRelease) {
  struct Case {
    const char* version;
    const char* path;   // null: a fatal stop
    // The kernel 2.6.32 ends in the same stop as a line without any release, so a release that
    // does not start with 3 counts as none found. The long el7 release is recognised but ends in a
    // stop of its own.
    const char* fatal;  // its line
  } cases[] = {
      {"Linux version 3.2.6 (root@build) (gcc version 4.3.2 (Debian 4.3.2-1.1) ) #1 SMP", "/lib/modules/3.2.6", nullptr},
      {"Linux version 3.16.0-4 (gcc version 4.8.4) #1", "/lib/modules/3.16.0-4", nullptr},
      // Not the first "3." of the line: that one is gcc's.
      {"Linux version 2.6.32-5-686 (gcc version 4.3.5 (Debian 4.3.5-4) ) #1", nullptr, "Line: 37"},
      {"Linux version 3.10.0-1160.el7.x86_64 (gcc version 4.8.5) #1", nullptr, "Line: 41"},
      {"no version here", nullptr, "Line: 37"},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      // The release is read from /proc/version, so binding a file over it lets a case pose as any
      // kernel without regard to the one running.
      ASSERT_TRUE(writeTextFile("/tmp/version", std::string(c.version) + "\n"));
      ASSERT_EQ(mount("/tmp/version", "/proc/version", nullptr, MS_BIND, nullptr), 0);
      if (c.path) {
        char out[256];
        _modulesPath(out);
        EXPECT_STREQ(out, c.path) << c.version;
      } else {
        const std::string text = fatalTextOf([] {
          char out[256];
          _modulesPath(out);
        });
        EXPECT_NE(text.find(c.fatal), std::string::npos) << c.version << ": " << text;
        EXPECT_NE(text.find("Function: _modulesPath"), std::string::npos);
      }
    });
  }
}

TEST(ModuleLoader, ModprobeRunsTheLoaderAndTellsItsResult) {
  EXPECT_SANDBOXED([] {
    // A module loader of the test's own over /usr/sbin: it logs its arguments
    // and fails for the module "bad".
    ASSERT_EQ(shell("mkdir -p /tmp/up /tmp/work && mount -t overlay overlay "
                    "-o lowerdir=/usr/sbin,upperdir=/tmp/up,workdir=/tmp/work /usr/sbin"),
              0);
    // The exit status of the script is that of its last command, the test on $1, so "bad" exits
    // with 1 and any other module with 0. The file is written to the overlay's upper folder, which
    // leaves the host's own loader untouched.
    ASSERT_TRUE(writeTextFile("/usr/sbin/modprobe",
                              "#!/bin/sh\necho \"$*\" >> /tmp/modprobe.log\n[ \"$1\" != bad ]\n"));
    ASSERT_EQ(chmod("/usr/sbin/modprobe", 0755), 0);
    LogCapture log;
    EXPECT_TRUE(_modprobe("usblp"));
    EXPECT_TRUE(_modprobe("usbserial", "vendor=0x11ca product=0x0207"));
    // Empty options must not become an empty argument: "$*" joins the arguments with blanks, so
    // the log would then show "sd_mod " with a trailing blank and the comparison below would fail.
    EXPECT_TRUE(_modprobe("sd_mod", ""));
    EXPECT_FALSE(_modprobe("bad"));
    EXPECT_EQ(readTextFile("/tmp/modprobe.log"), "usblp\nusbserial vendor=0x11ca product=0x0207\nsd_mod\nbad\n");
    EXPECT_EQ(log.count("+--- Executing \"/sbin/modprobe usblp\""), 1);
    EXPECT_EQ(log.count("+- Errorlevel: 1"), 1);
  });
}

// ---- the loader ----------------------------------------------------------------------

namespace {

// A module loader of the test's own over /usr/sbin: it logs each command line
// and fails for the modules listed in /tmp/modprobe.fail.  A kernel 3.2.6 with
// its module folder (an overlay on /usr/lib, as /lib/modules does not exist
// here), no PCI or USB devices until a case adds them.
void fakeMachine() {
  // Call this before addPci, addUsb and the module writers, because its mounts would hide whatever
  // they had put there. Each overlay needs an upper and a work folder of its own on one
  // filesystem. The log is created empty so that a case in which nothing is loaded reads "" from
  // it.
  ASSERT_EQ(shell("mkdir -p /tmp/up /tmp/work /tmp/libup /tmp/libwork && "
                  "mount -t overlay overlay -o lowerdir=/usr/sbin,upperdir=/tmp/up,workdir=/tmp/work /usr/sbin && "
                  "mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=/tmp/libup,workdir=/tmp/libwork /usr/lib && "
                  "mkdir -p /lib/modules/3.2.6/kernel && touch /tmp/modprobe.fail /tmp/modprobe.log && "
                  "mount -t tmpfs tmpfs /sys/bus && mkdir -p /sys/bus/pci/devices /sys/bus/usb/devices"),
            0);
  // grep -x compares whole lines, so listing "usb" would not make "usb-storage" fail. The "!"
  // turns a hit into exit status 1, and a module that is not listed into 0.
  ASSERT_TRUE(writeTextFile("/usr/sbin/modprobe",
                            "#!/bin/sh\necho \"$*\" >> /tmp/modprobe.log\n! grep -qx \"$1\" /tmp/modprobe.fail\n"));
  ASSERT_EQ(chmod("/usr/sbin/modprobe", 0755), 0);
  // The release here must agree with the module folder made above and with kNet, as paths are
  // built from it.
  ASSERT_TRUE(writeTextFile("/tmp/version", "Linux version 3.2.6 (root@build) (gcc version 4.3.2) #1 SMP\n"));
  ASSERT_EQ(mount("/tmp/version", "/proc/version", nullptr, MS_BIND, nullptr), 0);
}

// Replaces the whole list, one module name per line; earlier names are forgotten.
void failing(const std::string& modules) { ASSERT_TRUE(writeTextFile("/tmp/modprobe.fail", modules)); }
// The log grows over the whole life of the sandbox, so a later comparison includes the calls of
// earlier steps.
std::string modprobeLog() { return readTextFile("/tmp/modprobe.log"); }

// A PCI function of the fake bus.
void addPci(const std::string& slot, unsigned vendor, unsigned device, unsigned classCode = 0x020000) {
  char cmd[512];
  // sysfs gives PCI ids with a leading 0x, and the class as six hex digits: class, subclass and
  // programming interface. The plain mkdir fails for a slot that is already there, so a duplicate
  // shows up as a failed assertion.
  std::snprintf(cmd, sizeof cmd,
                "d=/sys/bus/pci/devices/%s && mkdir $d && echo 0x%04x > $d/vendor && echo 0x%04x > $d/device && "
                "echo 0x%06x > $d/class",
                slot.c_str(), vendor, device, classCode);
  ASSERT_EQ(shell(cmd), 0);
}

// A USB device of the fake bus.
void addUsb(const std::string& busid, unsigned vendor, unsigned product) {
  char cmd[512];
  // Unlike the PCI files, idVendor and idProduct hold bare hex digits without 0x, as in the real
  // sysfs. Bus and device numbers are the same for each device added, so cases can tell devices
  // apart only by their ids.
  std::snprintf(cmd, sizeof cmd,
                "d=/sys/bus/usb/devices/%s && mkdir $d && echo %04x > $d/idVendor && echo %04x > $d/idProduct && "
                "echo 1 > $d/busnum && echo 2 > $d/devnum",
                busid.c_str(), vendor, product);
  ASSERT_EQ(shell(cmd), 0);
}

// A module file whose PCI table holds the entries (vendor, device, class,
// class mask), or whose USB table holds (vendor, product) pairs; form selects
// the "__mod_" symbol (the table itself) or "__module_" (its place).
struct pciEntry {
  unsigned vendor, device, classCode, classMask;
};
void pciModule(const std::string& path, const std::vector<pciEntry>& entries, bool indirect = false) {
  // The leading word moves whatever follows to offset 4 of .data, so a reader that ignored the
  // symbol's value and began at the start of the section would read the wrong entries.
  std::string src = "  .data\n  .long 7\n";
  if (indirect) {
    // The word's value is the table's offset in .data: 4 bytes for the leading word and 4 for this
    // one put the table at 8. Adding data before the table means changing this number too.
    src += "  .type __module_pci_device_table, @object\n__module_pci_device_table:\n  .long 8\n";
  } else {
    src += "  .globl __mod_pci_device_table\n  .type __mod_pci_device_table, @object\n__mod_pci_device_table:\n";
  }
  char line[160];
  for (const pciEntry& e : entries) {
    // An entry is seven 32-bit words, 28 bytes, as in a 32-bit kernel: vendor, device, the two
    // subsystem ids (here matching any), class, class mask and driver data.
    std::snprintf(line, sizeof line, "  .long 0x%x, 0x%x, 0xffffffff, 0xffffffff, 0x%x, 0x%x, 0\n", e.vendor, e.device,
                  e.classCode, e.classMask);
    src += line;
  }
  // An entry of zeros ends the table.
  src += "  .long 0, 0, 0, 0, 0, 0, 0\n";
  ASSERT_EQ(shell("mkdir -p \"$(dirname " + path + ")\""), 0);
  ASSERT_TRUE(writeTextFile("/tmp/module.s", src));
  ASSERT_EQ(shell("as --32 -o " + path + " /tmp/module.s"), 0) << src;
}
void usbModule(const std::string& path, const std::vector<deviceId_>& ids) {
  std::string src = "  .data\n  .type __mod_usb_device_table, @object\n__mod_usb_device_table:\n";
  char line[160];
  for (const deviceId_& id : ids) {
    // A USB entry takes 20 bytes: five 16-bit fields, six single bytes and a 32-bit word. The
    // first field holds the match flags, where 3 means that both vendor and product are to be
    // compared.
    std::snprintf(line, sizeof line, "  .short 3, 0x%x, 0x%x, 0, 0\n  .byte 0, 0, 0, 0, 0, 0\n  .long 0\n", id.vendor,
                  id.device);
    src += line;
  }
  src += "  .short 0, 0, 0, 0, 0\n  .byte 0, 0, 0, 0, 0, 0\n  .long 0\n";
  ASSERT_EQ(shell("mkdir -p \"$(dirname " + path + ")\""), 0);
  ASSERT_TRUE(writeTextFile("/tmp/module.s", src));
  ASSERT_EQ(shell("as --32 -o " + path + " /tmp/module.s"), 0) << src;
}

constexpr const char* kNet = "/lib/modules/3.2.6/kernel/drivers/net";

// How many internal-error reports of this source name the function and line.
int reported(const LogCapture& log, const char* function, int line) {
  char text[96];
  // The padding has to repeat the logger's layout exactly, with the names right-aligned in 20
  // columns and the number in 5, because count looks for this text as it stands.
  std::snprintf(text, sizeof text, "%20s (%5d), %20s: -- ERROR", "hardware", line, function);
  return log.count(text);
}

}  // namespace

TEST(HardwareLoad, EachStepRunsItsModulesOnce) {
  struct Case {
    const char* what;
    unsigned wanted;
    const char* fail;  // modules that fail to load
    // Marks steps as done, not modules as loaded: in the second failing row all five modules fail
    // and both steps are still set. It can exceed wanted, as usb storage adds the charset step. In
    // the last row 0xfc7db has 15 bits set, one for each of the 15 groups of modules listed.
    unsigned loaded;
    // The order is fixed by the loader, not by the bits. A module that two steps need is run for
    // each of them, such as parport_serial for the serial and the printer port.
    const char* modprobe;
  } cases[] = {
      {"nothing wanted: nothing runs", 0, "", 0, ""},
      {"usb storage brings the charset with it", HW_USB_DRIVE, "", 0x8040,
       "scsi_mod\nusb-storage\nsd_mod\nnls_cp437\nnls_utf8\n"},
      {"modules that fail still count as done", HW_FAT | HW_LPT, "fat\nvfat\nntfs\nparport_serial\nlp\n", 0x108,
       "fat\nvfat\nntfs\nparport_serial\nlp\n"},
      {"every step but the network ones, in the loader's order", 0xfc7db, "", 0xfc7db,
       "udf\nisofs\n"
       "nls_cp437\nnls_utf8\n"
       "fat\nvfat\nntfs\n"
       "autofs4\n"
       "libata dma=2\npata_legacy all=1\n"
       "sd_mod\n"
       "usb-storage\nsr_mod\n"
       "scsi_mod\nusb-storage\nsd_mod\n"
       "floppy\n"
       "8250_pnp\nparport_serial\n"
       "usbip-host\n"
       "usbserial\nusbserial\npl2303\nftdi_sio\ncp210x\nch341\nmetro-usb\nsymbolserial\nopticon\n"
       "parport_serial\nlp\n"
       "usblp\n"
       "agpgart\nintel-agp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      fakeMachine();
      failing(c.fail);
      g_hw_rw.wanted = c.wanted;
      LogCapture log;
      g_hw_rw.load();
      EXPECT_EQ(g_hw_rw.loaded, c.loaded);
      EXPECT_EQ(modprobeLog(), c.modprobe);
      if (c.wanted == 0) {
        EXPECT_TRUE(log.lines().empty());
      }
      // A second run retries nothing.
      g_hw_rw.load();
      EXPECT_EQ(modprobeLog(), c.modprobe);
    });
  }
}

TEST(HardwareLoad, UsbSerialBridgeAndAtaBusFollowTheDevicesPresent) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    fakeMachine();
    addUsb("1-1", 0x046d, 0xc52b);
    addUsb("1-2", 0x11ca, 0x0207);
    // With a controller that a module's table names, ata_piix is loaded where the run without
    // devices falls back to "pata_legacy all=1".
    addPci("0000:00:1f.1", 0x8086, 0x24db, 0x01018a);
    pciModule("/lib/modules/3.2.6/kernel/drivers/ata/ata_piix.ko", {{0x8086, 0x24db, 0, 0}});
    LogCapture log;
    g_hw_rw.wanted = HW_USB_SERIAL | HW_IDE_BUS;
    g_hw_rw.load();
    // The device 11ca:0207 puts its ids on the first usbserial call, which has no options when
    // that device is absent; 046d:c52b adds nothing.
    EXPECT_EQ(modprobeLog(),
              "libata dma=2\nata_piix\n"
              "usbserial vendor=0x11ca product=0x0207\nusbserial\npl2303\nftdi_sio\ncp210x\nch341\nmetro-usb\n"
              "symbolserial\nopticon\n");
    EXPECT_EQ(log.count("Loading IDE bus driver."), 1);
    EXPECT_EQ(log.count("ATA module ata_piix.ko loaded."), 1);
    EXPECT_EQ(log.count("Loading usb <-> serial bridges drivers."), 1);
  });
}

TEST(FindAndRun, AnEntryMatchesByIdsAndByItsClass) {
  struct Case {
    const char* what;
    // Ids, class and class mask; ffff as an id matches any, and a mask of 0 sets no condition on
    // the class.
    moduleId entry;
    presentDevice device;
    bool match;
  } cases[] = {
      {"equal ids", {{0x8086, 0x100e}, 0, 0}, {{0x8086, 0x100e}, 0x020000}, true},
      {"another device", {{0x8086, 0x100e}, 0, 0}, {{0x8086, 0x100f}, 0x020000}, false},
      {"another vendor", {{0x8086, 0x100e}, 0, 0}, {{0x8087, 0x100e}, 0x020000}, false},
      {"any device of the vendor", {{0x8086, 0xffff}, 0, 0}, {{0x8086, 0x1234}, 0x020000}, true},
      {"any vendor and device without a class", {{0xffff, 0xffff}, 0, 0}, {{0x10ec, 0x8139}, 0x020000}, true},
      {"a device reading 0000:0000 is none", {{0xffff, 0xffff}, 0, 0}, {{0, 0}, 0}, false},
      {"an absent function reads ffff:ffff", {{0xffff, 0xffff}, 0, 0}, {{0xffff, 0xffff}, 0xffffff}, false},
      {"a device id ffff is no wildcard", {{0x8086, 0x100e}, 0, 0}, {{0x8086, 0xffff}, 0x020000}, false},
      {"class entry, device of that class", {{0xffff, 0xffff}, 0x0c0320, 0xffffff}, {{0x8086, 0x293a}, 0x0c0320}, true},
      {"class entry, another programming interface", {{0xffff, 0xffff}, 0x0c0320, 0xffffff},
       {{0x8086, 0x2934}, 0x0c0300}, false},
      {"class entry, mask without the interface", {{0xffff, 0xffff}, 0x0c0300, 0xffff00}, {{0x8086, 0x2934}, 0x0c0310},
       true},
      {"class entry, another class", {{0xffff, 0xffff}, 0x0c0320, 0xffffff}, {{0x8086, 0x100e}, 0x020000}, false},
      {"vendor and class together", {{0x8086, 0xffff}, 0x020000, 0xff0000}, {{0x8086, 0x1234}, 0x028000}, true},
  };
  // A class entry matches when the device's class under the mask equals the entry's class:
  // 0x0c0310 & 0xffff00 is 0x0c0300, a match, while 0x0c0300 & 0xffffff is not 0x0c0320. Both the
  // ids and the class must agree.
  for (const Case& c : cases) EXPECT_EQ(moduleIdMatches(c.entry, c.device), c.match) << c.what;
}

TEST(FindAndRun, LoadsTheModulesWhoseTablesNameAPresentDevice) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    fakeMachine();
    addPci("0000:00:03.0", 0x8086, 0x100e);
    addPci("0000:00:04.0", 0x14e4, 0x1677);
    addPci("0000:00:05.0", 0x8086, 0x4220, 0x028000);
    addPci("0000:00:06.0", 0x0000, 0x0000);
    addPci("0000:00:07.0", 0xffff, 0xffff, 0xffffff);
    const std::string net = kNet;
    // The present device is the second entry, so the search has to read past the first.
    pciModule(net + "/ethernet/intel/e1000.ko", {{0x8086, 0x1000, 0, 0}, {0x8086, 0x100e, 0, 0}});
    pciModule(net + "/ethernet/broadcom/tg3.ko", {{0x14e4, 0x1677, 0, 0}}, true);
    pciModule(net + "/ipw2200.KO", {{0x8086, 0x4220, 0, 0}});
    pciModule(net + "/other.ko", {{0x10ec, 0x8139, 0, 0}});
    // A class driver: any vendor and device, but only serial bus controllers
    // of one kind; here there is none.
    pciModule(net + "/ehci-hcd.ko", {{0xffff, 0xffff, 0x0c0320, 0xffffff}});
    // Any device of the absent function's class: the function is no device.
    pciModule(net + "/ghost.ko", {{0xffff, 0xffff, 0xffffff, 0xffffff}});
    // Its table would match each real device on the bus, so only its name can keep it from being
    // loaded.
    pciModule(net + "/snd-hda-intel.ko", {{0xffff, 0xffff, 0, 0}});
    // Files deeper than two folders below the directory are not looked at.
    pciModule(net + "/a/b/c/deep.ko", {{0xffff, 0xffff, 0, 0}});
    ASSERT_TRUE(writeTextFile(net + "/README", "not a module"));
    LogCapture log;
    // Three modules count as loaded, but four calls are logged, because tg3 is preceded by a call
    // for broadcom. The order in which a folder is read is up to the filesystem, so the calls are
    // searched for and not compared as one text.
    EXPECT_EQ(findAndRun(kNet, "NIC", true, false), 3);
    const std::string calls = modprobeLog();
    EXPECT_NE(calls.find("e1000\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("broadcom\ntg3\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("ipw2200 hwcrypto=0\n"), std::string::npos) << calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 4) << calls;
    EXPECT_EQ(log.count("NIC module tg3.ko loaded."), 1);
    EXPECT_EQ(log.count("NIC module ipw2200.KO loaded."), 1);
    EXPECT_EQ(log.errors(), 0);
  });
}

TEST(FindAndRun, ClassEntriesMatchDevicesOfTheirClass) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    fakeMachine();
    addPci("0000:00:1d.7", 0x8086, 0x293a, 0x0c0320);
    addPci("0000:00:1d.0", 0x8086, 0x2934, 0x0c0300);
    const std::string net = kNet;
    pciModule(net + "/ehci-hcd.ko", {{0xffff, 0xffff, 0x0c0320, 0xffffff}});
    // Matches both controllers, as 0x0c0320 and 0x0c0300 are equal under the mask. It still counts
    // once, which makes the expected result 2 and not 3.
    pciModule(net + "/usb-any.ko", {{0xffff, 0xffff, 0x0c0300, 0xffff00}});
    pciModule(net + "/display.ko", {{0xffff, 0xffff, 0x030000, 0xff0000}});
    EXPECT_EQ(findAndRun(kNet, "NIC", true, false), 2);
    const std::string calls = modprobeLog();
    EXPECT_NE(calls.find("ehci-hcd\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("usb-any\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("display"), std::string::npos) << calls;
  });
}

TEST(FindAndRun, StopsAtTheFirstModuleThatLoadsUnlessAllAreWanted) {
  for (bool loadAll : {false, true}) {
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      fakeMachine();
      addUsb("1-1", 0x0b95, 0x7720);
      addUsb("1-2", 0x0b95, 0x772b);
      const std::string usb = "/lib/modules/3.2.6/kernel/drivers/net/usb";
      // Names both devices but is loaded for the first match only. With loadAll the four calls are
      // one for asix, one for ax88179 and two for broken, which fails once per device.
      usbModule(usb + "/asix.ko", {{0x0b95, 0x7720}, {0x0b95, 0x772b}});
      usbModule(usb + "/ax88179.ko", {{0x0b95, 0x772b}});
      usbModule(usb + "/broken.ko", {{0xffff, 0xffff}});
      failing("broken\n");
      LogCapture log;
      const int loaded = findAndRun(usb.c_str(), "USB NIC", loadAll, true);
      const std::string calls = modprobeLog();
      if (loadAll) {
        EXPECT_EQ(loaded, 2);
        EXPECT_EQ(log.count("USB NIC module "), 2);
        // A module that fails is tried again for the next device it names.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 4) << calls;
      } else {
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(log.count("USB NIC module "), 1);
        // The search ends with the module that loaded.
        ASSERT_GE(calls.size(), 7u);
        EXPECT_NE(calls.substr(calls.size() - 7), "broken\n") << calls;
      }
    });
  }
}

TEST(FindAndRun, WithoutDevicesOrWithAnOverlongNameNothingLoads) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    fakeMachine();
    pciModule(std::string(kNet) + "/e1000.ko", {{0xffff, 0xffff, 0, 0}});
    LogCapture log;
    EXPECT_EQ(findAndRun(kNet, "NIC", true, false), 0);
    // An empty bus is reported as an error, and no module is tried although the table of e1000
    // matches any device.
    EXPECT_EQ(reported(log, "findAndRun", 116), 1);
    EXPECT_EQ(modprobeLog(), "");

    addPci("0000:00:03.0", 0x8086, 0x100e);
    const std::string longName(64, 'm');
    // The table matches the device just added, so the length of the name is all that keeps this
    // module out; the search goes on and e1000 still loads.
    pciModule(std::string(kNet) + "/" + longName + ".ko", {{0xffff, 0xffff, 0, 0}});
    EXPECT_EQ(findAndRun(kNet, "NIC", true, false), 1);
    EXPECT_EQ(modprobeLog(), "e1000\n");
    EXPECT_EQ(log.count("is too long."), 1);
  });
}

TEST(TestModule, LoadsANamedModuleOnlyForItsDevices) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    fakeMachine();
    addUsb("1-1", 0x0bda, 0x8187);
    addPci("0000:00:0a.0", 0x1106, 0x3253);
    const std::string base = "/lib/modules/3.2.6";
    usbModule(base + "/kernel/drivers/net/wireless/rtl818x/rtl8187/rtl8187.ko", {{0x0bda, 0x8187}});
    usbModule(base + "/kernel/drivers/net/wireless/rt2x00/rt73usb.ko", {{0x148f, 0x2573}});
    pciModule(base + "/kernel/drivers/staging/vt6655/vt6655_stage.ko", {{0x1106, 0x3253, 0, 0}});
    LogCapture log;
    EXPECT_TRUE(_test("/kernel/drivers/net/wireless/rtl818x/rtl8187", "rtl8187", true));
    // The module file is there but its device is not, which is an ordinary false without a report.
    // A file that cannot be found, as for r8187se below, gives false with one, so the error count
    // is checked before that call.
    EXPECT_FALSE(_test("/kernel/drivers/net/wireless/rt2x00", "rt73usb", true));
    EXPECT_TRUE(_test("/kernel/drivers/staging/vt6655", "vt6655_stage", false));
    EXPECT_EQ(modprobeLog(), "rtl8187\nvt6655_stage\n");
    EXPECT_EQ(log.errors(), 0);
    EXPECT_FALSE(_test("/kernel/drivers/staging/rtl8187se", "r8187se", false));
    EXPECT_EQ(reported(log, "_test", 549), 1);

    // When the device is present and its module fails to load, _test does not return false but
    // stops the program. USB and PCI modules have separate stops, so both are run.
    failing("rtl8187\nvt6655_stage\n");
    for (bool usb : {true, false}) {
      const std::string text = fatalTextOf([usb] {
        if (usb)
          _test("/kernel/drivers/net/wireless/rtl818x/rtl8187", "rtl8187", true);
        else
          _test("/kernel/drivers/staging/vt6655", "vt6655_stage", false);
      });
      EXPECT_NE(text.find(usb ? "Line: 558" : "Line: 570"), std::string::npos) << text;
    }
  });
}
