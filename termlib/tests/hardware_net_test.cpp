// The network and Wi-Fi driver steps on a machine of the test's own: a
// sandbox with its own network namespace (veth pairs stand in for the cards;
// a card has a cable when its peer is up), chrooted into a root with a fresh
// sysfs of that namespace, PCI and USB trees in tmpfs, a fake module loader,
// module files assembled at test time and a boot medium at /bootmedia.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bootWay.h"
#include "download.h"
#include "hardware-internal.h"
#include "hardware.h"
#include "log_capture.h"
#include "packer.h"
#include "sandbox.h"
#include "termlib_support.h"

namespace {

using Ids = std::vector<std::pair<unsigned, unsigned>>;

// Has to agree with the release named in the /proc/version text that machine() puts in place. The
// package entries in the tests repeat the same path without its leading slash.
constexpr const char* kModules = "/lib/modules/3.2.6";

// A report line of the hardware source at a fixed place.
std::string reportAt(const char* function, int line) {
  // Name and function are padded to 20 columns and the line to 5, so load_ethernet at 523 gives
  // seven spaces before the name and "(  523)". The callers pass places in the hardware source as
  // plain numbers, so moving code there means changing them here too.
  char s[128];
  std::snprintf(s, sizeof s, "%20s (%5d), %20s:", "hardware", line, function);
  return s;
}

// The machine: called first in a sandbox with its own network.  A root of its
// own with this machine's programs; sysfs of the namespace with PCI and USB
// trees in tmpfs; /run for "ip netns" and the peer namespace vkpeer; a 3.2.6
// kernel with an empty module tree; /sbin/modprobe logging its arguments to
// /tmp/modprobe.log and running /tmp/hooks/<module> when there is one (its
// status is the loader's); short waits.
void machine() {
  failOnFatal();
  enterTerminalRoot({"tmp", "bootmedia", "sys", "run", "dev"}, true);
  // Device 1,3 is Linux's null device; the new root's /dev gets its own node for it.
  ASSERT_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0);
  // A sysfs mount shows the network devices of the namespace it is mounted from. This one has to
  // be made inside the sandbox, or /sys/class/net would list other interfaces than the test's.
  ASSERT_EQ(mount("sysfs", "/sys", "sysfs", 0, nullptr), 0);
  // Directories cannot be made in sysfs itself, so a tmpfs covers /sys/bus. It also hides the real
  // devices, leaving just the ones pciDevices() and usbDevices() add.
  ASSERT_EQ(shell("mount -t tmpfs tmpfs /sys/bus && mkdir -p /sys/bus/pci/devices /sys/bus/usb/devices"), 0);
  // "ip netns" keeps its named namespaces below /run, so the tmpfs has to be there before vkpeer
  // is added.
  ASSERT_EQ(shell("mount -t tmpfs tmpfs /run && ip netns add vkpeer"), 0);
  ASSERT_TRUE(writeTextFile("/tmp/version", "Linux version 3.2.6 (root@build) (gcc version 4.3.2) #1 SMP\n"));
  // A file of /proc cannot be rewritten, so the prepared text is bind-mounted over it.
  ASSERT_EQ(mount("/tmp/version", "/proc/version", nullptr, MS_BIND, nullptr), 0);
  // The overlays send writes below /usr/sbin and /usr/lib to /tmp and leave the real folders as
  // they are. Each upper and work folder pair lies on one filesystem, as overlayfs demands. The
  // module tree is mounted last, on top of the overlays, and starts without any module; module()
  // relies on the folders made here.
  ASSERT_EQ(shell("mkdir -p /tmp/sbin-up /tmp/sbin-work /tmp/lib-up /tmp/lib-work /tmp/hooks && "
                  "mount -t overlay overlay -o lowerdir=/usr/sbin,upperdir=/tmp/sbin-up,workdir=/tmp/sbin-work "
                  "/usr/sbin && "
                  "mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=/tmp/lib-up,workdir=/tmp/lib-work "
                  "/usr/lib && "
                  "mkdir -p /lib/modules/3.2.6 && mount -t tmpfs tmpfs /lib/modules/3.2.6 && "
                  "mkdir -p /lib/modules/3.2.6/kernel/drivers/net/usb /lib/modules/3.2.6/kernel/drivers/net/wireless"),
            0);
  // The log line is written before the hook runs, so a load that fails is logged too. With exec
  // the hook's exit status becomes the loader's; a module without a hook "loads" with status 0 and
  // changes nothing, so no interface appears for it.
  ASSERT_TRUE(writeTextFile("/usr/sbin/modprobe",
                            "#!/bin/sh\necho \"$*\" >> /tmp/modprobe.log\n"
                            "[ -f /tmp/hooks/$1 ] && exec /bin/sh /tmp/hooks/$1\nexit 0\n"));
  ASSERT_EQ(chmod("/usr/sbin/modprobe", 0755), 0);
  // Passes times milliseconds: about 200 ms for two cards, 50 ms for one and 100 ms for Wi-Fi, so
  // that the rows which wait in vain still end quickly.
  g_hwTiming.twoCardPasses = 20;
  g_hwTiming.twoCardPassMs = 10;
  g_hwTiming.oneCardPasses = 5;
  g_hwTiming.oneCardPassMs = 10;
  g_hwTiming.wifiReadings = 5;
  g_hwTiming.wifiReadingMs = 20;
}

// What the module loader ran, one module and its parameters a line.
std::string modprobeLog() { return readTextFile("/tmp/modprobe.log"); }

// What /sbin/modprobe does for a module (a shell script).
void hook(const std::string& module, const std::string& script) {
  // Needs the /tmp/hooks folder from machine(). A second hook for the same module replaces the
  // first.
  ASSERT_TRUE(writeTextFile("/tmp/hooks/" + module, script + "\n"));
}

// A booting machine's PCI devices (network class) and USB devices.
void pciDevices(const Ids& ids) {
  // Slots count from 1 in hex: the first id pair lands in 0000:00:01.0, the tenth in 0000:00:0a.0.
  // The values carry a 0x prefix, as sysfs writes them for PCI; the USB files below have bare hex
  // digits.
  for (size_t i = 0; i < ids.size(); ++i) {
    char cmd[256];
    std::snprintf(cmd, sizeof cmd,
                  "d=/sys/bus/pci/devices/0000:00:%02zx.0 && mkdir $d && echo 0x%04x > $d/vendor && "
                  "echo 0x%04x > $d/device && echo 0x020000 > $d/class",
                  i + 1, ids[i].first, ids[i].second);
    ASSERT_EQ(shell(cmd), 0);
  }
}
// The first device is 1-1 with devnum 2, the second 1-2 with devnum 3, all on bus 1.
void usbDevices(const Ids& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    char cmd[256];
    std::snprintf(cmd, sizeof cmd,
                  "d=/sys/bus/usb/devices/1-%zu && mkdir $d && echo %04x > $d/idVendor && echo %04x > $d/idProduct && "
                  "echo 1 > $d/busnum && echo %zu > $d/devnum",
                  i + 1, ids[i].first, ids[i].second, i + 2);
    ASSERT_EQ(shell(cmd), 0);
  }
}

// A module file (path below the module directory) whose id table names ids:
// PCI entries of seven words, USB entries of 20 bytes, each table ending in
// its zero entry.  Assembled as a 32-bit object, as the terminal's kernel has.
void module(const std::string& path, const Ids& ids, bool usb = false) {
  const char* symbol = usb ? "__mod_usb_device_table" : "__mod_pci_device_table";
  // The word in front moves the table to offset 4 of .data. A reader that took the start of the
  // section instead of the symbol's value would read wrong ids.
  std::string s = std::string("  .data\n  .long 0x11111111\n  .globl ") + symbol + "\n  .type " + symbol +
                  ", @object\n" + symbol + ":\n";
  char line[160];
  for (const auto& id : ids) {
    // The USB entry is five shorts, six bytes and one long: 10 + 6 + 4 = 20 bytes, with 0x0003
    // asking for a match on vendor and product. The PCI entry is seven longs, 28 bytes, where
    // 0xffffffff lets any subsystem vendor and device match.
    if (usb)
      std::snprintf(line, sizeof line, "  .short 0x0003, 0x%04x, 0x%04x, 0, 0\n  .byte 0, 0, 0, 0, 0, 0\n  .long 0\n",
                    id.first, id.second);
    else
      std::snprintf(line, sizeof line, "  .long 0x%04x, 0x%04x, 0xffffffff, 0xffffffff, 0, 0, 0\n", id.first,
                    id.second);
    s += line;
  }
  s += usb ? "  .fill 20, 1, 0\n" : "  .fill 28, 1, 0\n";
  // The symbol's size includes the closing zero entry: two PCI ids give (2 + 1) * 28 = 84 bytes.
  // It has to follow the entry layouts above, or the table's end and its size would disagree.
  std::snprintf(line, sizeof line, "  .size %s, %zu\n", symbol, (ids.size() + 1) * (usb ? 20 : 28));
  s += line;
  ASSERT_TRUE(writeTextFile("/tmp/module.s", s));
  // The target folder must exist already. If the assembler refuses the source, the failure message
  // prints it.
  ASSERT_EQ(shell("as --32 -o " + std::string(kModules) + path + " /tmp/module.s"), 0) << s;
}

// Card n of the machine: interface eth<n> with peer p<n>; a cable when the
// peer is up.
void wiredCard(int n, bool cable) {
  // A veth end has carrier only while both ends are up. The peer is raised here for a cable, but
  // eth<n> itself is left down, so that a later isUp() shows what the step did.
  const std::string i = std::to_string(n);
  const std::string peerUp = cable ? " && ip link set p" + i + " up" : "";
  ASSERT_EQ(shell("ip link add eth" + i + " type veth peer name p" + i + peerUp), 0);
}

// An interface's index (0 when there is none) and whether it is up.
int ifindex(const std::string& name) {
  // The index stays with an interface when it is renamed, so the tests use it to tell which card
  // now bears a name.
  const std::string text = readTextFile("/sys/class/net/" + name + "/ifindex");
  return text.empty() ? 0 : std::atoi(text.c_str());
}
bool isUp(const std::string& name) {
  // The file holds a hex number such as 0x1003, whose lowest bit is IFF_UP. Without the interface
  // the text is empty, which parses as 0 and reads as down.
  return std::strtoul(readTextFile("/sys/class/net/" + name + "/flags").c_str(), nullptr, 16) & 1;
}

// A local USB boot: packages come from /bootmedia/packages.
void localBoot() {
  // Comes after machine(), which makes /bootmedia, and once per sandbox, since mkdir fails on a
  // folder that exists.
  g_boot_rw.kind = BOOT_USB;
  g_boot_rw.local = true;
  ASSERT_EQ(mkdir("/bootmedia/packages", 0755), 0);
}

}  // namespace

// ---- wired cards ---------------------------------------------------------------------

TEST(EthernetStep, CardsAndCablesDecideEth0) {
  // The vectors are indexed by card in the order of creation, not by final name. In the third row
  // card 0 ends as eth9 and card 1 as eth0: the names are swapped away so that the card with the
  // cable gets eth0. Rows with a fatal text leave names and up empty, as the test returns before
  // reading them.
  struct Case {
    const char* what;
    int cards;
    std::vector<bool> cables;
    const char* fatal;                // the screen's text, or null
    std::vector<const char*> names;   // what each card is called afterwards
    std::vector<bool> up;
    int noLinkReports;
  } cases[] = {
      {"three cards", 3, {true, true, true}, "Too many network cards. Please, remove all but one.", {}, {}, 0},
      {"two cards, cable in both: the first is used", 2, {true, true}, nullptr, {"eth0", "eth1"}, {true, false}, 0},
      {"two cards, cable only in the second", 2, {false, true}, nullptr, {"eth9", "eth0"}, {false, true}, 0},
      {"two cards without cable", 2, {false, false}, "No network link?", {}, {}, 0},
      {"one card without cable: the boot goes on", 1, {false}, nullptr, {"eth0"}, {true}, 1},
      {"one card with cable", 1, {true}, nullptr, {"eth0"}, {true}, 0},
  };
  for (const auto& c : cases) {
    // Each row builds a machine of its own, as the interfaces, mounts and modprobe log of one row
    // would spoil the next.
    EXPECT_SANDBOXED(
        [&] {
          machine();
          Ids pci;
          for (int i = 0; i < c.cards; ++i) pci.push_back({0x10ec, 0x8168});
          pciDevices(pci);
          std::vector<int> index;
          for (int i = 0; i < c.cards; ++i) {
            wiredCard(i, c.cables[i]);
            // Taken before the load, while eth<i> is still surely card i.
            index.push_back(ifindex("eth" + std::to_string(i)));
          }
          g_hw_rw.wanted = HW_ETHERNET;
          if (c.fatal) {
            EXPECT_EQ(fatalTextOf([] { g_hw_rw.load(); }), c.fatal) << c.what;
            return;
          }
          LogCapture log;
          g_hw_rw.load();
          // Equality, not a bit test: the step must set its own bit and no other.
          EXPECT_EQ(g_hw_rw.loaded, unsigned(HW_ETHERNET)) << c.what;
          for (int i = 0; i < c.cards; ++i) {
            EXPECT_EQ(ifindex(c.names[i]), index[i]) << c.what << ": card " << i;
            EXPECT_EQ(isUp(c.names[i]), c.up[i]) << c.what << ": card " << i;
          }
          EXPECT_EQ(log.count(reportAt("load_ethernet", 523)), c.noLinkReports) << c.what;
          // Both counts use the same number, so the Wake-on-LAN failures checked next must not
          // count as errors, even though one of them has ERROR in its text.
          EXPECT_EQ(log.errors(), c.noLinkReports) << c.what;
          // veth has neither ids nor Wake-on-LAN: both failures are only logged.
          EXPECT_EQ(log.count(reportAt("_wol", 280) + " -- ERROR -- Failed to read eth0 device/vendor."), 1);
          EXPECT_EQ(log.count("eth0: 0000:0000. Apply WOL configuration."), 1);
          EXPECT_EQ(log.count("Failed to read WOL settings."), 1);
          EXPECT_EQ(log.count("Failed to write WOL settings."), 0);

          // The step is done: a second load leaves the cards alone.
          log.events().clear();
          g_hw_rw.load();
          EXPECT_TRUE(log.lines().empty()) << c.what;
        },
        ownNetwork());
  }
}

TEST(EthernetStep, NoCardShowsTheIdsOfTheMachine) {
  EXPECT_SANDBOXED(
      [] {
        machine();
        pciDevices({{0x10ec, 0x8168}});
        usbDevices({{0x077b, 0x2226}});
        // The table names the card, so the driver is picked and run. There is no hook for r8169,
        // so the loader reports success and still no interface comes, which leads to the fatal
        // screen.
        module("/kernel/drivers/net/r8169.ko", {{0x10ec, 0x8168}});
        g_hw_rw.wanted = HW_ETHERNET;
        // The Russian text says that there is no suitable driver for the network card and asks for
        // a photograph of the screen to be sent to support. Below it every PCI and USB id is
        // printed as vendor:device with a space after it, the USB adapter included although its
        // driver was not tried.
        EXPECT_EQ(fatalTextOf([] { g_hw_rw.load(); }),
                  "нет подходящего драйвера для сетевой карты. Чтобы добавить\n"
                  "нужный драйвер, обратитесь в службу поддержки и вышлите\n"
                  "фотографию этого экрана."
                  "\nPCI IDs:\n\n10ec:8168 \n\nUSB IDs:\n\n077b:2226 ");
        // The driver was tried; the adapter of a network boot was not.
        EXPECT_EQ(modprobeLog(), "r8169\n");
      },
      ownNetwork());
}

TEST(EthernetStep, DriversOfThePresentCards) {
  EXPECT_SANDBOXED(
      [] {
        machine();
        // No module file names 1282:9102, so the dmfe run expected below comes from the step's own
        // check, not from a table. The other two cards are found through tables; for r8169 the
        // match is the second entry, which a reader stopping after the first would miss.
        pciDevices({{0x1282, 0x9102}, {0x14e4, 0x1677}, {0x10ec, 0x8168}});
        module("/kernel/drivers/net/tg3.ko", {{0x14e4, 0x1677}});
        module("/kernel/drivers/net/r8169.ko", {{0x10ec, 0x8136}, {0x10ec, 0x8168}});
        module("/kernel/drivers/net/e1000.ko", {{0x8086, 0x100e}});
        hook("dmfe", "exit 1");
        wiredCard(0, true);
        g_hw_rw.wanted = HW_ETHERNET;
        LogCapture log;
        g_hw_rw.load();
        EXPECT_EQ(g_hw_rw.loaded, unsigned(HW_ETHERNET));
        // dmfe first and failing: one report, then every matching driver.
        const std::string ran = modprobeLog();
        // Searching backwards from position 0 can match only at the start, so this demands that
        // dmfe ran first. The order of tg3 and r8169 is left open; only broadcom directly before
        // tg3 is fixed.
        EXPECT_EQ(ran.rfind("dmfe\n", 0), 0u) << ran;
        // The hook's exit status 1 makes the loader fail: that must be reported once and must not
        // stop the drivers after it.
        EXPECT_EQ(log.count(reportAt("_checkForCnetPro200", 236)), 1);
        EXPECT_NE(ran.find("broadcom\ntg3\n"), std::string::npos) << ran;
        EXPECT_NE(ran.find("r8169\n"), std::string::npos) << ran;
        EXPECT_EQ(ran.find("e1000"), std::string::npos) << ran;
        EXPECT_EQ(log.count("NIC module tg3.ko loaded."), 1);
        EXPECT_EQ(log.count("NIC module r8169.ko loaded."), 1);
      },
      ownNetwork());
}

TEST(EthernetStep, UsbAdapterOnlyFromALocalMedium) {
  struct Case {
    const char* what;
    bool local;
    bool package;
    bool done;        // the step set its bit
    const char* ran;  // what the module loader ran
  } cases[] = {
      {"network boot: the adapter table is not consulted", false, false, true, ""},
      {"local boot without the package: the step ends undone", true, false, false, ""},
      {"local boot: the package's USB driver", true, true, true, "asix\n"},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          machine();
          usbDevices({{0x046d, 0xc077}, {0x077b, 0x2226}});
          // This id is in no module table, so it adds nothing to the loader's log.
          pciDevices({{0x8086, 0x2922}});
          if (c.local) localBoot();
          if (c.package) {
            // The driver is assembled in the module tree, read back and deleted there. It can then
            // come only out of the package, and an asix line in the log proves that the package
            // was unpacked before the driver search.
            module("/asix.ko.tmp", {{0x077b, 0x2226}}, true);
            const std::string object = readTextFile(std::string(kModules) + "/asix.ko.tmp");
            ASSERT_EQ(unlink((std::string(kModules) + "/asix.ko.tmp").c_str()), 0);
            ASSERT_TRUE(writeTextFile("/bootmedia/packages/xnet",
                                      pack({{"lib/modules/3.2.6/kernel/drivers/net/usb/asix.ko", 1, object}})));
          }
          wiredCard(0, true);
          g_hw_rw.wanted = HW_ETHERNET;
          LogCapture log;
          g_hw_rw.load();
          EXPECT_EQ((g_hw_rw.loaded & HW_ETHERNET) != 0, c.done) << c.what;
          EXPECT_EQ(modprobeLog(), c.ran) << c.what;
          EXPECT_EQ(log.count(reportAt("load_ethernet", 371)), c.done ? 0 : 1) << c.what;
          EXPECT_EQ(log.count("Package xnet failed."), c.done ? 0 : 1) << c.what;
          EXPECT_EQ(log.count("USB NIC module asix.ko loaded."), c.package ? 1 : 0) << c.what;
          // The card exists in every row, so a step that ends undone must have left it down.
          EXPECT_EQ(isUp("eth0"), c.done) << c.what << ": the card is only set up by a finished step";
        },
        ownNetwork());
  }
}

// ---- Wake-on-LAN ---------------------------------------------------------------------

namespace {

enum class ethtoolMode { answers, readFails, writeFails };
// No row clears the two vectors below, yet the rows expect 2, 0, 1 and 2 calls. This holds because
// each sandbox starts with them empty; run in one process, the counts would add up.
ethtoolMode s_ethtoolMode;
std::vector<ethtool_wolinfo> s_ethtoolCalls;  // each request as it came
std::vector<std::string> s_ethtoolNames;

// Takes the place of the ethtool request through g_hwEthtool. The request is copied before the
// answer is filled in, so the first record shows what was asked and the second what the step wants
// written. The answer has the magic packet supported but not switched on, with two other options
// on, so that a step which merely wrote back what it read would be noticed.
int fakeEthtool(int, ifreq* request) {
  auto* wol = reinterpret_cast<ethtool_wolinfo*>(request->ifr_data);
  s_ethtoolCalls.push_back(*wol);
  s_ethtoolNames.push_back(request->ifr_name);
  if (wol->cmd == ETHTOOL_GWOL) {
    if (s_ethtoolMode == ethtoolMode::readFails) return -1;
    wol->supported = WAKE_PHY | WAKE_UCAST | WAKE_MAGIC | WAKE_MAGICSECURE;
    wol->wolopts = WAKE_PHY | WAKE_MAGICSECURE;
    // The password field is six bytes without a terminator, exactly the length of this text.
    std::memcpy(wol->sopass, "secret", 6);
    return 0;
  }
  return s_ethtoolMode == ethtoolMode::writeFails ? -1 : 0;
}

}  // namespace

TEST(EthernetStep, WakeOnLanMagicPacketOnly) {
  struct Case {
    const char* what;
    const char* vendor;
    const char* device;
    ethtoolMode mode;
    int calls;
    const char* message;  // the one WOL message, or null for none
  } cases[] = {
      {"a card that wakes", "0x8086", "0x100e", ethtoolMode::answers, 2, "eth0: 8086:100e. Apply WOL configuration."},
      {"1106:3065 is left alone", "0x1106", "0x3065", ethtoolMode::answers, 0, nullptr},
      {"settings that cannot be read are not written", "0x8086", "0x100e", ethtoolMode::readFails, 1,
       "Failed to read WOL settings."},
      {"a refused write is logged", "0x8086", "0x100e", ethtoolMode::writeFails, 2, "Failed to write WOL settings."},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          machine();
          pciDevices({{0x8086, 0x100e}});
          wiredCard(0, false);
          // The card's ids and its link, over the interface's own sysfs folder.
          char folder[PATH_MAX];
          // /sys/class/net/eth0 is a symbolic link; the mount goes over the real folder behind it.
          ASSERT_NE(realpath("/sys/class/net/eth0", folder), nullptr);
          ASSERT_EQ(mount("tmpfs", folder, "tmpfs", 0, nullptr), 0);
          // The tmpfs hides the interface's own sysfs files, so ifindex() and isUp() are of no use
          // in this test. The carrier file says 1 although the peer is down: the step sees a link
          // and makes no report of a missing one, which keeps errors() at 0.
          ASSERT_EQ(shell(std::string("cd ") + folder + " && mkdir device && echo " + c.vendor +
                          " > device/vendor && echo " + c.device + " > device/device && echo 1 > carrier"),
                    0);
          s_ethtoolMode = c.mode;
          g_hwEthtool = fakeEthtool;
          g_hw_rw.wanted = HW_ETHERNET;
          LogCapture log;
          g_hw_rw.load();
          EXPECT_EQ(g_hw_rw.loaded, unsigned(HW_ETHERNET)) << c.what;
          EXPECT_EQ(log.errors(), 0) << c.what;
          EXPECT_EQ(log.count("Failed to read eth0 device/vendor."), 0) << c.what;
          // The announcement line holds "WOL" as well, so a failure gives two lines, the
          // announcement and the failure, and a good run gives one. The card left alone gives
          // none.
          EXPECT_EQ(log.count("WOL"), c.message ? (c.mode == ethtoolMode::answers ? 1 : 2) : 0) << c.what;
          if (c.message) {
            EXPECT_EQ(log.count(c.message), 1) << c.what;
          }
          ASSERT_EQ(int(s_ethtoolCalls.size()), c.calls) << c.what;
          for (const auto& name : s_ethtoolNames) EXPECT_EQ(name, "eth0");
          if (c.calls == 2) {
            // The second request is the write: only WAKE_MAGIC (0x20) may be on, in place of the
            // 0x41 that was read. The supported mask and the password must go back just as they
            // came.
            const ethtool_wolinfo& written = s_ethtoolCalls[1];
            EXPECT_EQ(written.cmd, unsigned(ETHTOOL_SWOL));
            EXPECT_EQ(written.wolopts, 0x20u) << c.what;
            EXPECT_EQ(written.supported, unsigned(WAKE_PHY | WAKE_UCAST | WAKE_MAGIC | WAKE_MAGICSECURE)) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.sopass), 6), "secret") << c.what;
          }
        },
        ownNetwork());
  }
}

// ---- Wi-Fi ---------------------------------------------------------------------------

TEST(WirelessStep, TheNewInterfaceBecomesEth0) {
  // The peer is created in vkpeer, out of sight. In the test's own namespace it would be a second
  // new interface beside wlan0.
  const std::string wlan0 = "ip link add wlan0 type veth peer name wpeer netns vkpeer";
  struct Case {
    const char* what;
    unsigned vendor, device;  // the PCI card
    const char* table;        // a Wi-Fi module ath9k naming the card, when not null
    const char* hookModule;   // the module whose loading makes an interface
    std::string hookScript;
    const char* fatal;        // part of the screen's text, or null
    const char* interfaceAfter;  // besides eth0, an interface still there
    int renames;
  } cases[] = {
      {"wlan0 is renamed", 0x168c, 0x002b, "ath9k", "ath9k", wlan0, nullptr, nullptr, 1},
      {"an interface that comes as eth0 keeps its name", 0x168c, 0x002b, "ath9k", "ath9k",
       "ip link add eth0 type veth peer name wpeer netns vkpeer", nullptr, nullptr, 0},
      {"an interface that was there before is not taken", 0x168c, 0x002b, "ath9k", "ath9k", wlan0, nullptr, "sit0", 1},
      {"a b43 card runs b43 without a table", 0x14e4, 0x4311, nullptr, "b43", wlan0, nullptr, nullptr, 1},
      {"no interface comes: fatal after the readings", 0x168c, 0x002b, "ath9k", "none", "", "Line: 738", nullptr, 0},
      {"an unknown card", 0x1234, 0x5678, nullptr, "none", "",
       "Unknown WiFi card. Please make photo of this screen and send it\n"
       "to Velkor tech support. We'll try to add driver for your hardware.\n"
       "\nPCI IDs:\n\n1234:5678 \n\nUSB IDs:\n\n",
       nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          machine();
          localBoot();
          // A local boot without this package ends the step undone, as
          // PackageIsFetchedAgainAfterAFailure shows. An empty one is enough here, since the
          // driver, where the row has one, is already in the module tree.
          ASSERT_TRUE(writeTextFile("/bootmedia/packages/xnet", ""));
          pciDevices({{c.vendor, c.device}});
          if (c.table) module(std::string("/kernel/drivers/net/wireless/") + c.table + ".ko", {{c.vendor, c.device}});
          // For the rows with "none" this writes a script that no load asks for, so no interface
          // comes.
          hook(c.hookModule, c.hookScript);
          if (c.interfaceAfter) {
            ASSERT_EQ(shell("ip link add sit0 type veth peer name speer netns vkpeer"), 0);
          }
          // Is 0 in the rows without sit0, where it is not used.
          const int before = ifindex("sit0");
          g_hw_rw.wanted = HW_WIRELESS;
          if (c.fatal) {
            const std::string text = fatalTextOf([] { g_hw_rw.load(); });
            // A text starting with "Line:" is only a part of the screen and is searched for,
            // together with the function's name. Any other text has to be the whole screen.
            if (std::strncmp(c.fatal, "Line:", 5) != 0) {
              EXPECT_EQ(text, c.fatal) << c.what;
            } else {
              EXPECT_NE(text.find(c.fatal), std::string::npos) << c.what << ": " << text;
              EXPECT_NE(text.find("Function: load_wireless"), std::string::npos) << c.what << ": " << text;
            }
            return;
          }
          LogCapture log;
          g_hw_rw.load();
          EXPECT_EQ(g_hw_rw.loaded, unsigned(HW_WIRELESS)) << c.what;
          EXPECT_NE(ifindex("eth0"), 0) << c.what;
          EXPECT_EQ(ifindex("wlan0"), 0) << c.what;
          EXPECT_EQ(log.count("renamed to eth0"), c.renames) << c.what;
          EXPECT_EQ(log.errors(), 0) << c.what;
          EXPECT_EQ(log.count("Found B43PCI WiFi."), c.table ? 0 : 1) << c.what;
          // The whole log is compared: exactly one module was run, and without parameters.
          EXPECT_EQ(modprobeLog(), std::string(c.hookModule) + "\n") << c.what;
          if (c.interfaceAfter) {
            // The same index under the same name: the step passed over the older interface and
            // took the new one.
            EXPECT_EQ(ifindex(c.interfaceAfter), before) << c.what;
          }
        },
        ownNetwork());
  }
}

TEST(WirelessStep, PackageIsFetchedAgainAfterAFailure) {
  EXPECT_SANDBOXED(
      [] {
        machine();
        localBoot();
        pciDevices({{0x1814, 0x0781}});
        // Set before the first load on purpose: with the package missing, the empty modprobe log
        // shows that the step stopped before it tried any driver.
        hook("rt2800pci", "ip link add wlan0 type veth peer name wpeer netns vkpeer");
        g_hw_rw.wanted = HW_WIRELESS;
        {
          LogCapture log;
          g_hw_rw.load();
          EXPECT_EQ(g_hw_rw.loaded, 0u);
          EXPECT_EQ(log.count(reportAt("load_wireless", 641)), 1);
          EXPECT_EQ(modprobeLog(), "");
          // A failed fetch must leave no marker, or the second load would take the package for
          // installed and miss the driver.
          EXPECT_NE(access(PACKAGE_MARKERS_DIR "/xnet", F_OK), 0);
        }

        // The medium gets the package with the card's driver.
        module("/rt2800pci.tmp", {{0x1814, 0x0781}});
        const std::string object = readTextFile(std::string(kModules) + "/rt2800pci.tmp");
        ASSERT_EQ(unlink((std::string(kModules) + "/rt2800pci.tmp").c_str()), 0);
        // The folders are packed too, as entries of kind 3 without content, though machine() has
        // made them already: unpacking has to cope with folders that exist. The driver itself is
        // the entry of kind 1.
        ASSERT_TRUE(writeTextFile("/bootmedia/packages/xnet",
                                  pack({{"lib", 3, ""},
                                        {"lib/modules", 3, ""},
                                        {"lib/modules/3.2.6", 3, ""},
                                        {"lib/modules/3.2.6/kernel", 3, ""},
                                        {"lib/modules/3.2.6/kernel/drivers", 3, ""},
                                        {"lib/modules/3.2.6/kernel/drivers/net", 3, ""},
                                        {"lib/modules/3.2.6/kernel/drivers/net/wireless", 3, ""},
                                        {"lib/modules/3.2.6/kernel/drivers/net/wireless/rt2800pci.ko", 1, object}})));
        LogCapture log;
        // Works as a retry because the first load left the step's bit unset; a finished step would
        // do nothing here.
        g_hw_rw.load();
        EXPECT_EQ(g_hw_rw.loaded, unsigned(HW_WIRELESS));
        EXPECT_EQ(readTextFile(std::string(kModules) + "/kernel/drivers/net/wireless/rt2800pci.ko"), object);
        EXPECT_EQ(log.count("WiFi module rt2800pci.ko loaded."), 1);
        EXPECT_EQ(modprobeLog(), "rt2800pci\n");
        EXPECT_NE(ifindex("eth0"), 0);
        EXPECT_EQ(ifindex("wlan0"), 0);
        EXPECT_EQ(log.errors(), 0);
      },
      ownNetwork());
}

TEST(WirelessStep, LinesOfTheInterfaceList) {
  // The list's two header lines. The first row has just one of them and must stop the step.
  const std::string headers = "Inter-|   Receive\n face |bytes\n";
  // The list is read twice, so "no name here", present before and after, gives two reports; the
  // comment and the blank line give none. In the last row the long name has 31 characters and
  // stands before wlan0: the step ends there, and wlan0 keeps its name.
  struct Case {
    const char* what;
    std::string before, after;  // /proc/net/dev as the step starts, and once b43 is loaded
    const char* fatal;          // the fatal stop's line, or null
    bool done;
    int passedOver, tooLong;    // reports of lines without a name, of too long names
  } cases[] = {
      {"one header line", "Inter-|   Receive\n", "", "Line: 707", false, 0, 0},
      {"byte-order mark, comments, blanks and a line without a name", "\xEF\xBB\xBF" + headers +
       "# list\n\n    lo: 1 2\nno name here\n", headers + "    lo: 1 2\nno name here\n  wlan0:   0 0  \n", nullptr,
       true, 2, 0},
      {"a name too long ends the step undone", headers + "    lo: 1 2\n",
       headers + "    lo: 1 2\nabcdefghijklmnopqrstuvwxyz01234: 0\n  wlan0: 0\n", nullptr, false, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED(
        [&] {
          machine();
          localBoot();
          ASSERT_TRUE(writeTextFile("/bootmedia/packages/xnet", ""));
          pciDevices({{0x14e4, 0x4318}});
          ASSERT_TRUE(writeTextFile("/tmp/after", c.after));
          // Both parts are needed: the list is a plain file here, which the kernel does not
          // update, while the renaming needs a real wlan0.
          hook("b43", "ip link add wlan0 type veth peer name wpeer netns vkpeer && cat /tmp/after > /proc/net/dev");
          // A /proc of the test's own, holding the list.
          ASSERT_EQ(umount2("/proc", MNT_DETACH), 0);
          ASSERT_EQ(mount("tmpfs", "/proc", "tmpfs", 0, nullptr), 0);
          ASSERT_EQ(mkdir("/proc/net", 0755), 0);
          ASSERT_TRUE(writeTextFile("/proc/version", readTextFile("/tmp/version")));
          ASSERT_TRUE(writeTextFile("/proc/net/dev", c.before));
          g_hw_rw.wanted = HW_WIRELESS;
          if (c.fatal) {
            const std::string text = fatalTextOf([] { g_hw_rw.load(); });
            EXPECT_NE(text.find(c.fatal), std::string::npos) << c.what << ": " << text;
            return;
          }
          LogCapture log;
          g_hw_rw.load();
          EXPECT_EQ(g_hw_rw.loaded, c.done ? unsigned(HW_WIRELESS) : 0u) << c.what;
          EXPECT_EQ(log.count(reportAt("load_wireless", 715)), c.passedOver) << c.what;
          EXPECT_EQ(log.count(reportAt("load_wireless", 720)), c.tooLong) << c.what;
          EXPECT_EQ(log.count("WiFi interface wlan0 renamed to eth0."), c.done ? 1 : 0) << c.what;
          // In the undone row the hook has made wlan0, so a missing eth0 means that the step did
          // not rename it.
          EXPECT_EQ(ifindex("eth0") != 0, c.done) << c.what;
        },
        ownNetwork());
  }
}
