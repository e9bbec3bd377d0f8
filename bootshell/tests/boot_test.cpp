// The boot shell end to end: the real program on a pty in a terminal root,
// booting from dnsmasq (DHCP and TFTP) in a server namespace, to the
// hand-over to the session program's stand-in, or from a USB stick whose
// file system is an ext2 image reached through the mount wrapper preloaded
// into the program (tests/support/mountshim.c).  What it tells the
// supervisor is taken by a catctl recorder; what it hands over is read back
// from the stand-in's record.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "golden_bytes.h"
#include "loop_device.h"
#include "netlab.h"
#include "packer.h"
#include "sandbox.h"
#include "terminal_root.h"

namespace {

constexpr const char* kMac = "02:00:00:aa:bb:cc";
constexpr const char* kMacFile = "02.00.00.AA.BB.CC";

// A boot: the server's tree (below /tmp/t/vk), then the run's results.
struct bootRun {
  int status = -1;
  std::string screen;  // what the console showed (8-bit)
  std::string handover;
  std::string global;  // /tmp/global as the session program found it
  std::vector<catctlFrame> frames;
  std::string modprobe;
  std::string printer;
  bool wizardFlag = false;
};

// Keys typed once the console shows a text: an escape sequence is one key,
// other text is typed a character a key, each when the program reads; keys
// typed ahead go in at once, while the program is busy with something else.
struct bootKey {
  std::string shown;
  std::string keys;
  bool ahead = false;
};

struct bootLab {
  NetLab net;
  bool ok = false;
  // The program's environment additions, and what is made in the root
  // (entered, before the recorders start) beyond enterTerminalRoot's.
  std::vector<std::pair<std::string, std::string>> env;
  std::function<bool()> prepare;

  bootLab() {
    ok = net.ok && net.addHost("srv", "srv", "10.9.0.1/24") && net.addHost("term", "eth0", "");
    ok = ok && net.run("term", [] { return shell(std::string("ip link set eth0 address ") + kMac); }) == 0;
  }

  // The tree dnsmasq serves: configuration files and packages.
  void tree(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::pair<std::string, std::string>> all = files;
    const std::string empty = pack({{"usr/share/velkor", 3, ""}});
    all.push_back({"5.0.7/packages/f", empty});
    all.push_back({"5.0.7/packages/graphic", pack({{"usr/share/velkor", 3, ""}, {"usr/share/velkor/graphic", 1, "g"}})});
    all.push_back({"5.0.7/packages/print", pack({{"usr/share/velkor", 3, ""}, {"usr/share/velkor/print", 1, "p"}})});
    for (const auto& [path, content] : all) {
      shell("mkdir -p \"$(dirname '/tmp/t/vk/" + path + "')\"");
      writeTextFile("/tmp/t/vk/" + path, content);
    }
  }

  void dnsmasq(const std::vector<std::string>& extra = {}) {
    mkdir("/tmp/dns", 0755);
    auto args = dnsmasqArgs("srv", "10.9.0.50", "10.9.0.60", "/tmp/dns");
    for (const std::string& a :
         {std::string("--enable-tftp"), std::string("--tftp-root=/tmp/t"), std::string("--dhcp-option=3,10.9.0.1"),
          std::string("--dhcp-option=tag:vk,66,10.9.0.1"), std::string("--dhcp-option=tag:vk,67,vk/5.0.7/velkor.pxe"),
          std::string("--dhcp-host=") + kMac + ",t1,10.9.0.55"})
      args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t server = net.start("srv", args, "/tmp/dns/log");
    const std::string why = net.awaitReady(server, "dnsmasq", "/tmp/dns/log", "TFTP root");
    ASSERT_TRUE(why.empty()) << why;
  }

  // Boots the terminal: each key (an escape sequence, or text typed a
  // character a key) once the console shows its text.
  // until: the run ends (the child is stopped) once the console shows it.
  bootRun boot(const std::vector<bootKey>& keys = {}, const std::string& until = "",
               const std::string& cmdline = "quiet") {
    harness::Pty pty(true);
    bootRun r;
    const harness::Terminal tty = pty.terminal();
    harness::ChildOptions options;
    options.captureLog = false;
    {
      harness::TtyChild child(
          tty,
          [&]() -> int {
            if (!joinNetns("term")) return 90;
            TerminalRootOptions o;
            o.cmdline = cmdline;
            o.console = tty.path;
            o.binds = {VK_BUILD_DIR};
            std::string why;
            if (!enterTerminalRoot(o, &why)) {
              std::fprintf(stderr, "terminal root: %s\n", why.c_str());
              return 91;
            }
            if (prepare && !prepare()) return 92;
            if (startCatctlRecorder() < 0 || startPfacRecorder() < 0) return 93;
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            char* const argv[] = {const_cast<char*>(BOOTSHELL_PATH), nullptr};
            execv(BOOTSHELL_PATH, argv);
            return 94;
          },
          options);
      std::string screen;
      for (const bootKey& k : keys) {
        EXPECT_TRUE(pty.waitOutput(k.shown, 60000)) << "the console never showed: " << k.shown;
        screen += pty.output();
        pty.clear();
        if (k.ahead) {
          child.type(k.keys);
        } else if (k.keys.rfind("\033", 0) == 0) {
          EXPECT_TRUE(child.key(k.keys));
        } else {
          for (char c : k.keys) EXPECT_TRUE(child.key(std::string(1, c)));
        }
      }
      if (!until.empty()) {
        EXPECT_TRUE(pty.waitOutput(until, 60000)) << "the console never showed: " << until;
        child.end();
      } else {
        r.status = child.wait(120000);
      }
      r.screen = screen + pty.output();
    }
    const std::string root = TERMINAL_ROOT;
    r.handover = readTextFile(root + HANDOVER_RECORD);
    r.global = readTextFile(root + HANDOVER_RECORD ".global");
    r.modprobe = readTextFile(root + MODPROBE_LOG);
    r.printer = readTextFile(root + "/tmp/pfac.log");
    r.wizardFlag = access((root + "/etc/wizard.flag").c_str(), F_OK) == 0;
    r.frames = recordedCatctlFrames(root + "/tmp/catctl.frames");
    return r;
  }
};

SandboxOptions bootSandbox() {
  SandboxOptions o;
  o.privateNet = true;
  o.tmpSize = "64m";
  return o;
}

// The frame types the boot shell sent after its hello, log lines left out.
std::string controlFrames(const std::vector<catctlFrame>& frames) {
  std::string out;
  for (const catctlFrame& f : frames) {
    if (f.type == 1 || f.type == 2) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(f.type) + ":" + std::to_string(f.body.size());
    if (f.type == 7) out += "@" + std::to_string(f.globalSize);
  }
  return out;
}

std::string str(const bytes& b) { return std::string(b.begin(), b.end()); }

// The hand-over file of a network boot from the lab's server: the DHCP
// record, the boot record, the hardware words and the MAC, field by field.
std::string networkGlobal(const std::string& verifier = "") {
  return str(hex("0a 09 00 37 ff ff ff 00 0a 09 00 01") + field("", 40) + field("t1", 32) + field("", 32) +
             hex("0a 09 00 01") + field("vk/5.0.7/", 32) + field("vk/", 32) + hex("2f 0a 09 00 01") +
             field(verifier, 33) + hex("00 00 00 00 01") +           // mtu, valid
             hex("00 00 00 00 00 00 00 00 ff ff ff ff 00 00") +      // network boot, no medium
             hex("04 00 00 00 04 00 00 00 00 00 00 00") +            // Ethernet wanted and loaded
             hex("02 00 00 aa bb cc"));
}


// ---- a USB stick -----------------------------------------------------------------------

// The ASan runtime this test runs with ("" in other trees): a program of the
// sanitizer tree wants it first among the preloaded libraries.
std::string asanRuntime() {
#if defined(__SANITIZE_ADDRESS__)
  const std::string maps = readTextFile("/proc/self/maps");
  const size_t at = maps.find("/libasan.so");
  if (at == std::string::npos) return "";
  const size_t start = maps.rfind(' ', at) + 1;
  return maps.substr(start, maps.find('\n', at) - start);
#else
  return "";
#endif
}

// The line of /proc/self/mounts for a mount point ("" when not mounted).
std::string mountLine(const std::string& point) {
  const std::string all = readTextFile("/proc/self/mounts");
  const size_t at = all.find(" " + point + " ");
  if (at == std::string::npos) return "";
  const size_t start = all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1;
  return all.substr(start, all.find('\n', at) - start);
}

// The stick's file system: an ext2 image of the files on a loop device.
// The terminal root sees it as a USB disk sda (a /sys/block link into a USB
// branch) whose mounts the preloaded wrapper turns into mounts of the image;
// the wrapper reaches the image through a node of the root's own.
struct usbStick {
  static constexpr const char* kNode = "/dev/vkmedium";
  std::unique_ptr<loopDevice> loop;
  dev_t rdev = 0;

  using fileList = std::vector<std::pair<std::string, std::string>>;  // path on the stick, content

  explicit usbStick(const fileList& files) {
    const std::string empty = pack({{"usr/share/velkor", 3, ""}});
    std::vector<std::pair<std::string, std::string>> all = files;
    all.push_back({"packages/f", empty});
    all.push_back({"packages/graphic", pack({{"usr/share/velkor", 3, ""}, {"usr/share/velkor/graphic", 1, "g"}})});
    for (const auto& [path, content] : all) {
      shell("mkdir -p \"$(dirname '/tmp/stick/" + path + "')\"");
      writeTextFile("/tmp/stick/" + path, content);
    }
    if (shell("truncate -s 8M /tmp/stick.img && mkfs.ext2 -q -d /tmp/stick /tmp/stick.img") != 0) return;
    loop = std::make_unique<loopDevice>("/tmp/stick.img");
    rdev = loop->rdev();
  }
  usbStick(const usbStick&) = delete;
  usbStick& operator=(const usbStick&) = delete;
  ~usbStick() { umount2(TERMINAL_ROOT "/bootmedia", MNT_DETACH); }
  bool ok() const { return rdev != 0; }

  // Puts the stick into the lab's terminal: its node and sysfs in the root,
  // the wrapper in the program's environment.
  void insert(bootLab& lab) const {
    const dev_t device = rdev;
    lab.prepare = [device] {
      if (mknod(kNode, S_IFBLK | 0600, device) != 0) return false;
      return shell("mount -t tmpfs tmpfs /sys/block && "
                   "ln -s ../devices/pci0000:00/0000:00:1d.0/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/sda "
                   "/sys/block/sda") == 0;
    };
    const std::string asan = asanRuntime();
    lab.env = {{"LD_PRELOAD", (asan.empty() ? "" : asan + ":") + MOUNT_SHIM_PATH}, {"VK_SHIM_MEDIUM", kNode}};
  }
};

}  // namespace

TEST(Boot, NetworkBootHandsOverToTheSession) {
  EXPECT_SANDBOXED(
      [] {
        bootLab lab;
        ASSERT_TRUE(lab.ok);
        lab.tree({{"Everyone/all.vkc", "server = 10.9.0.1\n"},
                  {std::string("Terminals/") + kMacFile + ".vkc", "resolution = 1024x768\n"}});
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq());
        const bootRun r = lab.boot();
        ASSERT_EQ(r.status, 0) << r.screen;
        // The session program alone in its argument vector, in the boot
        // shell's own process.
        EXPECT_NE(r.handover.find("argv=/sbin/gm \npid="), std::string::npos) << r.handover;
        // Network up, services, then the hand-over file complete and closed.
        EXPECT_EQ(controlFrames(r.frames), "6:262,5:9,7:0@259");
        EXPECT_EQ(r.frames.empty() ? "" : r.frames.front().client, "initrd");
        EXPECT_EQ(r.global, networkGlobal());
        EXPECT_EQ(r.screen.find("МАК-адрес этого терминала"_con), std::string::npos);
        EXPECT_FALSE(r.wizardFlag);
        EXPECT_EQ(r.modprobe, "apm\n");  // no /proc/acpi/event
      },
      bootSandbox());
}

TEST(Boot, MissingConfigurationFilesShowTheirTextsAndTheWizard) {
  const std::string noOwnFile = "Не найден индивидуальный конфигурационный файл"_con;
  const std::string noServer = "Не найдено никакого конфигурационного файла"_con;
  const std::string wizardTitle = "Настройка видеокарты"_con;
  struct Case {
    const char* what;
    const char* allVkc;
    std::string text;
    std::vector<bootKey> keys;
    bool wizard;
  } cases[] = {
      {"no own file, Esc: no wizard", "server = 10.9.0.1\n", noOwnFile, {{noOwnFile, "\033"}}, false},
      {"no own file, F10: the wizard", "server = 10.9.0.1\n", noOwnFile,
       {{noOwnFile, "\033[21~"}, {wizardTitle, "\033[21~"}}, true},
      {"no server at all: the wizard whatever the key", "resolution = 800x600\n", noServer,
       {{noServer, "\033"}, {wizardTitle, "\033[21~"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED(
        [&] {
          bootLab lab;
          ASSERT_TRUE(lab.ok);
          lab.tree({{"Everyone/all.vkc", c.allVkc}});
          ASSERT_NO_FATAL_FAILURE(lab.dnsmasq());
          const bootRun r = lab.boot(c.keys);
          ASSERT_EQ(r.status, 0) << r.screen;
          EXPECT_NE(r.screen.find(c.text), std::string::npos);
          EXPECT_NE(r.screen.find("МАК-адрес этого терминала: 02:00:00:AA:BB:CC"_con), std::string::npos);
          EXPECT_EQ(r.wizardFlag, c.wizard);
          EXPECT_NE(r.handover.find("argv=/sbin/gm \n"), std::string::npos) << r.handover;
        },
        bootSandbox());
  }
}

TEST(Boot, ServerOnlyPrintersHandOverToThePrinterService) {
  EXPECT_SANDBOXED(
      [] {
        bootLab lab;
        ASSERT_TRUE(lab.ok);
        lab.tree({{"Everyone/all.vkc", "server = 10.9.0.1\n"},
                  {std::string("Terminals/") + kMacFile + ".vkc", "printer = lpt1,server_only\n"}});
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq());
        const bootRun r = lab.boot();
        ASSERT_EQ(r.status, 0) << r.screen;
        EXPECT_NE(r.handover.find("argv=/sbin/prnsrvui \n"), std::string::npos) << r.handover;
        EXPECT_EQ(r.modprobe, "apm\nparport_serial\nlp\n");
        EXPECT_EQ(r.printer, "/sbin/printer 0 1 0\n");
        // The print package unpacked; no graphics package fetched.
        EXPECT_EQ(access(TERMINAL_ROOT "/usr/share/velkor/print", F_OK), 0);
        EXPECT_NE(access(TERMINAL_ROOT "/usr/share/velkor/graphic", F_OK), 0);
        ASSERT_EQ(r.global.size(), 259u);
        EXPECT_EQ(r.global.substr(241, 8), str(hex("0c 00 00 00 0c 00 00 00")));  // Ethernet and lpt
      },
      bootSandbox());
}

TEST(Boot, ABadServiceValueStopsOnItsScreen) {
  EXPECT_SANDBOXED(
      [] {
        bootLab lab;
        ASSERT_TRUE(lab.ok);
        lab.tree({{"Everyone/all.vkc", "server = 10.9.0.1\n"},
                  {std::string("Terminals/") + kMacFile + ".vkc", "managed = sometimes\n"}});
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq());
        const bootRun r = lab.boot({}, "Возможные значения: on, off, IP-address."_con);
        EXPECT_NE(r.screen.find("параметр managed указан некорректно."_con), std::string::npos);
        EXPECT_EQ(controlFrames(r.frames), "6:262");
        EXPECT_EQ(r.handover, "");
      },
      bootSandbox());
}

TEST(Boot, DelDuringTheNetworkRequestOpensTheGate) {
  // The verifier of "secret" as option 18.  Del is typed while the boot is
  // still asking DHCP; a wrong password is asked again; the right one opens
  // the setup, whose Esc on a network boot leaves at once, and the boot goes
  // on.
  const std::string prompt = "Введите пароль для входа в Setup:"_con;
  EXPECT_SANDBOXED(
      [&] {
        bootLab lab;
        ASSERT_TRUE(lab.ok);
        lab.tree({{"Everyone/all.vkc", "server = 10.9.0.1\n"},
                  {std::string("Terminals/") + kMacFile + ".vkc", "resolution = 1024x768\n"}});
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq({"--dhcp-option=tag:vk,18,0c69643be353aaebfdbbbf0fc7c6708e"}));
        const bootRun r = lab.boot({{"Press", "\033[3~", true},
                                    {prompt, "wrong\r"},
                                    {prompt, "secret\r"},
                                    {"Управление терминалом"_con, "\033"}});
        ASSERT_EQ(r.status, 0) << r.screen;
        EXPECT_NE(r.handover.find("argv=/sbin/gm \n"), std::string::npos);
        EXPECT_EQ(r.global, networkGlobal("0c69643be353aaebfdbbbf0fc7c6708e"));
      },
      bootSandbox());
}

TEST(Boot, TheShellBehindF9WantsThePassword) {
  // Text B allows F9; with a verifier stored it asks for the password, and
  // Esc there gives no shell (the wait ends as after a shell).
  const std::string noOwnFile = "Не найден индивидуальный конфигурационный файл"_con;
  const std::string prompt = "Пароль Setup для командной строки:"_con;
  EXPECT_SANDBOXED(
      [&] {
        bootLab lab;
        ASSERT_TRUE(lab.ok);
        lab.tree({{"Everyone/all.vkc", "server = 10.9.0.1\n"}});
        ASSERT_NO_FATAL_FAILURE(lab.dnsmasq({"--dhcp-option=tag:vk,18,0c69643be353aaebfdbbbf0fc7c6708e"}));
        const bootRun r = lab.boot({{noOwnFile, "\033[20~"}, {prompt, "\033"}});
        ASSERT_EQ(r.status, 0) << r.screen;
        EXPECT_NE(r.handover.find("argv=/sbin/gm \n"), std::string::npos);
        EXPECT_EQ(r.screen.find("# "), std::string::npos);
      },
      bootSandbox());
}

// ---- booting from a USB stick ------------------------------------------------------

TEST(Boot, UsbStickWithAFixedAddressBootsFromItsOwnSettings) {
  const std::string verifier = "0c69643be353aaebfdbbbf0fc7c6708e";  // of "secret"
  EXPECT_SANDBOXED(
      [&] {
        bootLab lab;
        ASSERT_TRUE(lab.ok);
        usbStick stick({{"configs/initrd.vkc",
                         "clientIP = 10.9.0.77\nnetmask = 255.255.255.0\nrouterIP = 10.9.0.1\n"
                         "nameserverIP = 10.9.0.1\nMTU = 1400\nconfig = local\nsetupPassword = " +
                             verifier + "\n"},
                        {"configs/config.vkc", "server = 10.9.0.1\n"}});
        ASSERT_TRUE(stick.ok()) << "no loop device for the stick's image";
        stick.insert(lab);
        const bootRun r = lab.boot({}, "", "vkboot=usb");
        ASSERT_EQ(r.status, 0) << r.screen;
        EXPECT_NE(r.handover.find("argv=/sbin/gm \npid="), std::string::npos) << r.handover;
        // Network up once, from the settings: no DHCP anywhere in the lab.
        EXPECT_EQ(controlFrames(r.frames), "6:262,5:9,7:0@259");

        // The stick, read-only where the configuration and packages came from.
        const std::string mounted = mountLine(TERMINAL_ROOT "/bootmedia");
        EXPECT_EQ(mounted.rfind(std::string(usbStick::kNode) + " " TERMINAL_ROOT "/bootmedia ext2 ro,", 0), 0u)
            << mounted;
        EXPECT_EQ(access(TERMINAL_ROOT "/usr/share/velkor/graphic", F_OK), 0);

        // eth0 as the settings say.
        EXPECT_EQ(lab.net.run("term", [] {
          return shell("ip -4 addr show dev eth0 > /tmp/addr && ip route > /tmp/route && "
                       "ip link show dev eth0 > /tmp/link");
        }),
                  0);
        EXPECT_NE(readTextFile("/tmp/addr").find("inet 10.9.0.77/24 "), std::string::npos) << readTextFile("/tmp/addr");
        EXPECT_NE(readTextFile("/tmp/route").find("default via 10.9.0.1 dev eth0"), std::string::npos)
            << readTextFile("/tmp/route");
        EXPECT_NE(readTextFile("/tmp/link").find(" mtu 1400 "), std::string::npos) << readTextFile("/tmp/link");
        EXPECT_NE(readTextFile(TERMINAL_ROOT "/etc/resolv.conf").find("nameserver 10.9.0.1\n"), std::string::npos)
            << readTextFile(TERMINAL_ROOT "/etc/resolv.conf");

        // The hand-over file: the fixed address and its name server, the
        // stick's verifier, the MTU, no lease; a USB boot with the
        // configuration on the medium.
        ASSERT_EQ(r.global.size(), 259u);
        EXPECT_EQ(r.global.substr(0, 16), str(hex("0a 09 00 4d ff ff ff 00 0a 09 00 01 0a 09 00 01")));
        EXPECT_EQ(r.global.substr(16, 4), str(hex("00 00 00 00")));
        EXPECT_EQ(r.global.substr(189, 33), str(field(verifier, 33)));
        EXPECT_EQ(r.global.substr(222, 5), str(hex("78 05 00 00 00")));
        EXPECT_EQ(r.global.substr(227, 14), str(hex("02 00 00 00 05 00 00 00 ff ff ff ff 01 01")));
        EXPECT_EQ(r.global.substr(253), str(hex("02 00 00 aa bb cc")));
      },
      bootSandbox());
}

TEST(Boot, UsbStickWithoutSettingsOpensTheSetup) {
  EXPECT_SANDBOXED(
      [] {
        bootLab lab;
        ASSERT_TRUE(lab.ok);
        usbStick stick(usbStick::fileList{{"configs/config.vkc", "server = 10.9.0.1\n"}});
        ASSERT_TRUE(stick.ok()) << "no loop device for the stick's image";
        stick.insert(lab);
        // The missing settings open the setup menu, and nothing goes on
        // behind it: no network, no frames, no hand-over.
        const bootRun r = lab.boot({}, "Управление терминалом"_con, "vkboot=usb");
        EXPECT_NE(r.screen.find("Управление терминалом"_con), std::string::npos) << r.screen;
        EXPECT_NE(mountLine(TERMINAL_ROOT "/bootmedia"), "");
        EXPECT_EQ(controlFrames(r.frames), "");
        EXPECT_EQ(r.handover, "");
      },
      bootSandbox());
}

// The wrapper itself, called directly: what it redirects to the medium, and
// that no other mount of a SCSI disk node gets through.
TEST(MountShim, RedirectsMediaMountsAndRefusesOtherDiskMounts) {
  EXPECT_SANDBOXED([] {
    void* shim = dlopen(MOUNT_SHIM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shim, nullptr) << dlerror();
    using mountFunction = int (*)(const char*, const char*, const char*, unsigned long, const void*);
    const auto shimMount = reinterpret_cast<mountFunction>(dlsym(shim, "mount"));
    ASSERT_NE(shimMount, nullptr);
    const usbStick stick(usbStick::fileList{{"configs/config.vkc", "server = 10.9.0.1\n"}});
    ASSERT_TRUE(stick.ok()) << "no loop device for the image";
    // A disk node by its numbers only (a SCSI disk no machine here has), a
    // medium that is a SCSI disk itself, and one that is no device.
    ASSERT_EQ(mknod("/tmp/disk", S_IFBLK | 0600, makedev(8, 240)), 0);
    ASSERT_TRUE(writeTextFile("/tmp/file", ""));
    ASSERT_EQ(mkdir("/tmp/m", 0755), 0);

    struct Case {
      const char* what;
      const char* source;
      const char* type;
      unsigned long flags;
      const char* medium;  // null: unset
      int error;           // 0: mounted
    } cases[] = {
        {"vfat", "/dev/sdq1", "vfat", MS_RDONLY, "loop", 0},
        {"iso9660", "/dev/sdq", "iso9660", MS_RDONLY, "loop", 0},
        {"udf", "/dev/sdq", "udf", MS_RDONLY, "loop", 0},
        {"ntfs, read-write", "/dev/sdq1", "ntfs", 0, "loop", 0},
        {"a disk node of another name", "/tmp/disk", "vfat", MS_RDONLY, "loop", 0},
        {"ext2 of a disk", "/dev/sdq1", "ext2", MS_RDONLY, "loop", EACCES},
        {"ext2 of a disk of another name", "/tmp/disk", "ext2", MS_RDONLY, "loop", EACCES},
        {"no type", "/dev/sdq1", nullptr, MS_RDONLY, "loop", EACCES},
        {"a bind", "/dev/sdq1", "vfat", MS_BIND, "loop", EACCES},
        {"no medium", "/dev/sdq1", "vfat", MS_RDONLY, nullptr, EACCES},
        {"a medium that is a file", "/dev/sdq1", "vfat", MS_RDONLY, "/tmp/file", EACCES},
        {"a medium that is a disk", "/dev/sdq1", "vfat", MS_RDONLY, "/tmp/disk", EACCES},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (!c.medium)
        unsetenv("VK_SHIM_MEDIUM");
      else
        setenv("VK_SHIM_MEDIUM", std::strcmp(c.medium, "loop") == 0 ? stick.loop->path().c_str() : c.medium, 1);
      errno = 0;
      const int result = shimMount(c.source, "/tmp/m", c.type, c.flags, "shortname=win95,utf8=yes");
      if (c.error) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(mountLine("/tmp/m"), "");
        continue;
      }
      ASSERT_EQ(result, 0) << std::strerror(errno);
      const std::string options = c.flags & MS_RDONLY ? "ro," : "rw,";
      EXPECT_EQ(mountLine("/tmp/m").rfind(stick.loop->path() + " /tmp/m ext2 " + options, 0), 0u) << mountLine("/tmp/m");
      EXPECT_EQ(umount("/tmp/m"), 0);
    }

    // A remount keeps its flags; other mounts go through untouched.
    setenv("VK_SHIM_MEDIUM", stick.loop->path().c_str(), 1);
    ASSERT_EQ(shimMount("/dev/sdq1", "/tmp/m", "vfat", 0, nullptr), 0);
    ASSERT_EQ(shimMount("/dev/sdq1", "/tmp/m", "vfat", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(mountLine("/tmp/m").rfind(stick.loop->path() + " /tmp/m ext2 ro,", 0), 0u) << mountLine("/tmp/m");
    EXPECT_EQ(umount("/tmp/m"), 0);
    ASSERT_EQ(shimMount("scratch", "/tmp/m", "tmpfs", 0, "size=1m"), 0);
    EXPECT_EQ(mountLine("/tmp/m").rfind("scratch /tmp/m tmpfs rw,", 0), 0u) << mountLine("/tmp/m");
    EXPECT_EQ(umount("/tmp/m"), 0);
    dlclose(shim);
  });
}
