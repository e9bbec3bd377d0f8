// The sound drivers and their device nodes, in a terminal root the test
// builds and chroots into: its /proc, /sys and /dev are tmpfs fixtures (this
// kernel has no sound, and /proc/asound cannot be made in the real /proc).
// Also the driver set that the configuration asks for before the graphics.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "globalConfig.h"
#include "hardware-internal.h"
#include "hardware.h"
#include "log_capture.h"
#include "sandbox.h"
#include "termlib_support.h"

namespace {

using Strings = std::vector<std::string>;

// Inside a sandbox: chroots into a tmpfs root at /tmp/root holding this
// machine's /usr read-only (for the shell), a module loader /sbin/modprobe
// of its own that logs its arguments to /tmp/modprobe.log and loads
// everything, a kernel 3.2.6 in /proc/version with empty module directories,
// one PCI audio device 8086:1000, and tmpfs /proc, /sys and /dev (with
// /dev/null) for the case's fixtures.  Assumes a merged /usr.
void enterSoundRoot() {
  ASSERT_EQ(shell("set -e; mkdir /tmp/root; mount -t tmpfs -o size=32m tmpfs /tmp/root; cd /tmp/root; "
                  "mkdir usr lib sbin tmp proc sys dev; mount --rbind /usr usr; mount -o remount,bind,ro usr; "
                  "ln -s usr/bin bin; ln -s usr/lib64 lib64; ln -s /usr/lib/* lib/; "
                  "rm -f lib/modules; mkdir -p lib/modules/3.2.6/kernel/sound/pci lib/modules/3.2.6/kernel/oss; "
                  "printf '#!/bin/sh\\necho \"$*\" >> /tmp/modprobe.log\\n' > sbin/modprobe; chmod 755 sbin/modprobe; "
                  "for d in proc sys dev; do mount -t tmpfs tmpfs $d; done; mknod -m 666 dev/null c 1 3; "
                  "echo 'Linux version 3.2.6 (root@build) (gcc version 4.3.2) #1 SMP' > proc/version; "
                  "mkdir -p proc/asound proc/opensound sys/dev/char sys/bus/pci/devices/0000:00:1f.5; "
                  "cd sys/bus/pci/devices/0000:00:1f.5; echo 0x8086 > vendor; echo 0x1000 > device; "
                  "echo 0x040100 > class"),
            0);
  ASSERT_EQ(chroot("/tmp/root"), 0);
  ASSERT_EQ(chdir("/"), 0);
  umask(022);
}

// The error reports of the loader and the line reader, each as "function
// line" and, for other texts than the internal-error one, the text.
Strings reports(const LogCapture& log) {
  static const std::regex line(R"(^\s*(\S+) \(\s*(-?\d+)\),\s*(\S+): -- ERROR -- (.*)$)");
  Strings out;
  for (auto& text : log.lines()) {
    std::smatch m;
    if (!std::regex_search(text, m, line) || (m[1] != "hardware" && m[1] != "textConfigFile")) continue;
    std::string r = m[3].str() + " " + m[2].str();
    if (m[4] != VK_INTERNAL_ERROR_TEXT) r += " " + m[4].str();
    out.push_back(r);
  }
  return out;
}

// The entries of a directory other than "." and "..", sorted.
Strings entriesOf(const char* path) {
  Strings out;
  dirEnum entries(path);
  while (entries.seek())
    if (std::strcmp(entries.name(), ".") != 0 && std::strcmp(entries.name(), "..") != 0) out.push_back(entries.name());
  std::sort(out.begin(), out.end());
  return out;
}

void expectSoundNode(const std::string& path, unsigned number) {
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
  EXPECT_TRUE(S_ISCHR(info.st_mode)) << path;
  EXPECT_EQ(info.st_mode & 07777, 0777u) << path;
  EXPECT_EQ(info.st_rdev, number) << path;
}

// A kernel module whose PCI table names the audio device of the root.
void moduleFor8086_1000(const std::string& path) {
  ASSERT_TRUE(writeTextFile(path + ".s",
                            "  .data\n  .globl __mod_pci_device_table\n  .type __mod_pci_device_table, @object\n"
                            "__mod_pci_device_table:\n  .long 0x8086, 0x1000, 0xffffffff, 0xffffffff, 0, 0, 0\n"
                            "  .long 0, 0, 0, 0, 0, 0, 0\n  .size __mod_pci_device_table, 56\n"));
  ASSERT_EQ(shell("as --32 -o " + path + " " + path + ".s && rm " + path + ".s"), 0);
}

constexpr const char* kCard = "../../devices/pci0000:00/0000:00:1f.5/sound/card0/";

}  // namespace

// ---- ALSA ---------------------------------------------------------------------------

TEST(SoundDrivers, AlsaNodesFromTheCharacterDevices) {
  struct Link {
    const char* name;
    std::string target;  // empty: a plain file, not a link
  };
  const std::string control = std::string(kCard) + "controlC0", capture = std::string(kCard) + "pcmC0D0c",
                    playback = std::string(kCard) + "pcmC0D0p";
  struct Case {
    const char* what;
    bool card;
    std::vector<Link> links;
    bool answers;  // the playback device opens once its node is made
    bool result;
    Strings reports;
    std::vector<std::pair<const char*, unsigned>> nodes;  // the entries of /dev/snd, minor numbers
  } cases[] = {
      {"no card", false, {}, false, false, {"load_alsa 921"}, {}},
      {"playback without capture: every pass, then the report",
       true,
       {{"116:0", control},
        {"116:7", playback},
        {"116:1", ""},
        {"116:33", "../../devices/virtual/sound/timer"},
        {"4:1", "../../devices/virtual/tty/tty1"}},
       false,
       false,
       {"load_alsa 949 /sys/dev/char/116:1 isn't link?", "load_alsa 949 /sys/dev/char/116:1 isn't link?",
        "load_alsa 949 /sys/dev/char/116:1 isn't link?", "load_alsa 1008"},
       {{"controlC0", 0}, {"pcmC0D0p", 7}}},
      {"all three nodes and a driver that answers",
       true,
       {{"116:0", control}, {"116:6", capture}, {"116:7", playback}, {"116:1", ""}},
       true,
       true,
       {"load_alsa 949 /sys/dev/char/116:1 isn't link?"},
       {{"controlC0", 0}, {"pcmC0D0c", 6}, {"pcmC0D0p", 7}}},
      {"all three nodes and a driver that never answers",
       true,
       {{"116:0", control}, {"116:6", capture}, {"116:7", playback}},
       false,
       false,
       {"load_alsa 1008"},
       {{"controlC0", 0}, {"pcmC0D0c", 6}, {"pcmC0D0p", 7}}},
      {"a target too short to name a device", true, {{"116:2", "../x"}}, false, false, {"load_alsa 955"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      ASSERT_NO_FATAL_FAILURE(enterSoundRoot());
      if (c.card) {
        ASSERT_EQ(mkdir("/proc/asound/card0", 0755), 0);
        ASSERT_TRUE(writeTextFile("/proc/asound/card0/id", "Intel\n"));
      }
      ASSERT_TRUE(writeTextFile("/proc/asound/devices", "  0: [ 0]   : control\n"));
      for (const auto& l : c.links) {
        const std::string path = std::string("/sys/dev/char/") + l.name;
        if (l.target.empty())
          ASSERT_TRUE(writeTextFile(path, ""));
        else
          ASSERT_EQ(symlink(l.target.c_str(), path.c_str()), 0) << path;
      }
      g_hwTiming.alsaCardPasses = g_hwTiming.alsaNodePasses = 3;
      g_hwTiming.alsaCardPassMs = g_hwTiming.alsaNodePassMs = g_hwTiming.alsaOpenMs = 1;
      g_hwTiming.alsaOpenTries = c.answers ? 3000 : 3;

      // The driver "answers" when /dev/null is bound over the playback node
      // the loader made; until then the node's number has no driver here.
      std::atomic<bool> stop{false};
      std::thread driver;
      if (c.answers)
        driver = std::thread([&] {
          struct stat info;
          while (!stop && !(lstat("/dev/snd/pcmC0D0p", &info) == 0 && (info.st_mode & 0777) == 0777)) usleep(500);
          if (!stop) mount("/dev/null", "/dev/snd/pcmC0D0p", nullptr, MS_BIND, nullptr);
        });
      LogCapture log;
      const bool result = g_hw_rw.load_alsa();
      stop = true;
      if (driver.joinable()) driver.join();
      umount2("/dev/snd/pcmC0D0p", MNT_DETACH);

      EXPECT_EQ(result, c.result) << c.what;
      EXPECT_EQ(reports(log), c.reports) << c.what;
      const bool reachedPasses = c.card && c.reports.back() != "load_alsa 955";
      EXPECT_EQ(log.count("<file:/proc/asound/devices>"), reachedPasses ? 1 : 0) << c.what;
      EXPECT_EQ(readTextFile("/tmp/modprobe.log"), "snd-hda-intel\nsnd-usb-audio\n") << c.what;

      struct stat info;
      if (!c.card) {
        EXPECT_NE(lstat("/dev/snd", &info), 0) << c.what;
        return;
      }
      ASSERT_EQ(lstat("/dev/snd", &info), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0777u) << c.what;
      Strings names;
      for (const auto& [name, minor] : c.nodes) {
        names.push_back(name);
        expectSoundNode(std::string("/dev/snd/") + name, 116 * 256 + minor);
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(entriesOf("/dev/snd"), names) << c.what;
    });
  }
}

// A module whose id table names a present device is loaded instead of the
// fallbacks, for both sound systems; the module directories follow the
// running kernel's release.
TEST(SoundDrivers, ModuleSearchBeforeTheFallbacks) {
  EXPECT_SANDBOXED([] {
    failOnFatal();
    ASSERT_NO_FATAL_FAILURE(enterSoundRoot());
    moduleFor8086_1000("/lib/modules/3.2.6/kernel/sound/pci/snd-intel8x0.ko");
    moduleFor8086_1000("/lib/modules/3.2.6/kernel/oss/oss_ich.ko");
    g_hwTiming.alsaCardPasses = g_hwTiming.ossPasses = 1;
    LogCapture log;
    EXPECT_FALSE(g_hw_rw.load_alsa());
    EXPECT_FALSE(g_hw_rw.load_oss());
    EXPECT_EQ(readTextFile("/tmp/modprobe.log"), "snd-intel8x0\noss_ich\n");
    EXPECT_EQ(log.count("ALSA module snd-intel8x0.ko loaded."), 1);
    EXPECT_EQ(log.count("OSS module oss_ich.ko loaded."), 1);
  });
}

// ---- OSS ----------------------------------------------------------------------------

TEST(SoundDrivers, OssNodeFromTheDeviceFileList) {
  struct Case {
    const char* what;
    const char* devfiles;  // null: no list; "/": a directory in its place
    bool result;
    Strings reports;
    int major = 0, minor = 0;  // of the node when made
  } cases[] = {
      {"a device line", "mixer0: 14 0\npcm0: 14 3\n", true, {}, 14, 3},
      {"bad lines are reported and passed over; only the first good line counts",
       "pcm0\npcm0:\npcm0: 999999999999 1\npcm0: 14\npcm0: -14 3\npcm0: 14 x\npcm0: 14 3 junk\npcm0: 14+3\n"
       "pcm0: 14 3\npcm0: 15 4\n",
       true,
       {"_oss_read 1019", "_oss_read 1019", "_oss_read 1019", "_oss_read 1019", "_oss_read 1019", "_oss_read 1021",
        "_oss_read 1021", "_oss_read 1021"},
       14,
       3},
      {"signs and blanks around the numbers, a UTF-8 mark, a comment", "\xEF\xBB\xBFpcm0:\t+14  \t3  # dsp\n", true,
       {}, 14, 3},
      {"no device line: every pass, then the report", "midi0: 14 2\npcm0: 14\n", false,
       {"_oss_read 1019", "_oss_read 1019", "_oss_read 1019", "load_oss 1089"}},
      {"no device list", nullptr, false, {"load_oss 1089"}},
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      ASSERT_NO_FATAL_FAILURE(enterSoundRoot());
      if (c.devfiles) {
        ASSERT_TRUE(writeTextFile("/proc/opensound/devfiles", c.devfiles));
      }
      g_hwTiming.ossPasses = 3;
      g_hwTiming.ossPassMs = 1;
      LogCapture log;
      EXPECT_EQ(g_hw_rw.load_oss(), c.result) << c.what;
      EXPECT_EQ(reports(log), c.reports) << c.what;
      EXPECT_EQ(log.count("<file:/proc/opensound/devfiles>"), 1) << c.what;
      EXPECT_EQ(readTextFile("/tmp/modprobe.log"), "oss_usb\n") << c.what;
      EXPECT_EQ(log.count("defice node"), c.result ? 1 : 0) << c.what;
      if (!c.result) {
        EXPECT_EQ(entriesOf("/dev"), Strings{"null"}) << c.what;
        return;
      }
      char line[64];
      std::snprintf(line, sizeof line, "OSS pcm0 defice node %d:%d.", c.major, c.minor);
      EXPECT_EQ(log.count(line), 1) << c.what;
      expectSoundNode("/dev/pcm0", c.major * 256 + c.minor);
    });
  }
  // A list that cannot be read is the line reader's report on every pass.
  EXPECT_SANDBOXED([] {
    failOnFatal();
    ASSERT_NO_FATAL_FAILURE(enterSoundRoot());
    ASSERT_EQ(mkdir("/proc/opensound/devfiles", 0755), 0);
    g_hwTiming.ossPasses = 3;
    g_hwTiming.ossPassMs = 1;
    LogCapture log;
    EXPECT_FALSE(g_hw_rw.load_oss());
    EXPECT_EQ(reports(log), (Strings{"open 68", "open 68", "open 68", "load_oss 1089"}));
  });
}

// ---- the driver set before the graphics -------------------------------------------------

TEST(SoundDrivers, DriversWantedBeforeTheGraphics) {
  struct Case {
    const char* config;
    unsigned wanted;
    const char* modules;
  } cases[] = {
      {"mouse = com2\nvideo = nouveau(f)\n", HW_SERIAL, "8250_pnp\nparport_serial\n"},
      {"mouse = COM4\nvideo = i915(f)\n", HW_SERIAL | HW_AGPGART, "8250_pnp\nparport_serial\nagpgart\nintel-agp\n"},
      {"mouse = usb\nvideo = i810(x)\n", HW_AGPGART, "agpgart\nintel-agp\n"},
      {"mouse = ps2\n", 0, ""},  // the default video driver wants nothing
  };
  for (const auto& c : cases) {
    EXPECT_SANDBOXED([&] {
      failOnFatal();
      ASSERT_EQ(shell("mkdir -p /tmp/up /tmp/work && mount -t overlay overlay "
                      "-o lowerdir=/usr/sbin,upperdir=/tmp/up,workdir=/tmp/work /usr/sbin"),
                0);
      ASSERT_TRUE(writeTextFile("/usr/sbin/modprobe", "#!/bin/sh\necho \"$*\" >> /tmp/modprobe.log\n"));
      ASSERT_EQ(chmod("/usr/sbin/modprobe", 0755), 0);
      ASSERT_TRUE(writeTextFile("/tmp/c.vkc", c.config));
      g_config = configFile();
      ASSERT_TRUE(g_config.load("/tmp/c.vkc"));
      g_hw_rw = hardwareConfiguration{};

      LogCapture log;
      analyzeConfiguration_before_graphic();
      EXPECT_EQ(g_hw_rw.wanted, c.wanted) << c.config;
      EXPECT_EQ(g_hw_rw.loaded, c.wanted) << c.config;
      EXPECT_EQ(readTextFile("/tmp/modprobe.log"), c.modules) << c.config;
      // Loaded steps are not run again.
      analyzeConfiguration_before_graphic();
      EXPECT_EQ(readTextFile("/tmp/modprobe.log"), c.modules) << c.config;
      EXPECT_EQ(log.errors(), 0) << c.config;
    });
  }
}
