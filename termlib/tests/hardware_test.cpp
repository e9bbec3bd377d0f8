// The first look at the machine: the boot medium from the kernel command
// line (a fixture bound over /proc/cmdline) and the PCI log (a fake tree over
// /sys/bus), each case in a process of its own.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>

#include "bootWay.h"
#include "hardware.h"
#include "log_capture.h"
#include "sandbox.h"
#include "termlib_support.h"

namespace {

void commandLine(const std::string& text) {
  ASSERT_TRUE(writeTextFile("/tmp/cmdline", text + "\n"));
  ASSERT_EQ(mount("/tmp/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr), 0);
}

// n PCI devices of the given vendor, devices 0x1000 + i, class 02 00.
void pciDevices(int n, int vendor = 0x8086) {
  ASSERT_EQ(shell("mount -t tmpfs tmpfs /sys/bus && mkdir -p /sys/bus/pci/devices"), 0);
  for (int i = 0; i < n; ++i) {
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
    int index;
    unsigned wanted;
    bool local;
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
      pciDevices(0);
      if (c.fatal) {
        const std::string text = fatalTextOf([] { readProcInfo(); });
        EXPECT_NE(text.find(c.fatal), std::string::npos) << c.line << ": " << text;
        EXPECT_NE(text.find("Function: _determineBootWay"), std::string::npos) << c.line;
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
    EXPECT_EQ(log.count("PCI: "), 1);
    EXPECT_EQ(log.count("PCI: C 02 10ec:8139"), 1);
  });
}

// ---- the module loader's helpers ------------------------------------------------------

TEST(ModuleLoader, ModulesPathFromTheKernelRelease) {
  struct Case {
    const char* version;
    const char* path;   // null: a fatal stop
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
    ASSERT_TRUE(writeTextFile("/usr/sbin/modprobe",
                              "#!/bin/sh\necho \"$*\" >> /tmp/modprobe.log\n[ \"$1\" != bad ]\n"));
    ASSERT_EQ(chmod("/usr/sbin/modprobe", 0755), 0);
    LogCapture log;
    EXPECT_TRUE(_modprobe("usblp"));
    EXPECT_TRUE(_modprobe("usbserial", "vendor=0x11ca product=0x0207"));
    EXPECT_TRUE(_modprobe("sd_mod", ""));
    EXPECT_FALSE(_modprobe("bad"));
    EXPECT_EQ(readTextFile("/tmp/modprobe.log"), "usblp\nusbserial vendor=0x11ca product=0x0207\nsd_mod\nbad\n");
    EXPECT_EQ(log.count("+--- Executing \"/sbin/modprobe usblp\""), 1);
    EXPECT_EQ(log.count("+- Errorlevel: 1"), 1);
  });
}
