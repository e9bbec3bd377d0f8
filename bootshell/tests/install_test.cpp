// Installation on a local ATA disk and its update, on a pseudo-terminal in a
// terminal root.  A disk is a sparse image on a loop device that reads its
// own partition table; its node stands in the root's /dev under the ATA
// name, and a tmpfs /sys/block links it as an ATA disk (a USB boot's stick
// as a USB one).  The disk tools are stand-ins on the root's /usr: sfdisk
// runs this machine's sfdisk in today's syntax, mkdosfs makes ext2 (this
// kernel has no FAT), syslinux only records; each records its arguments, and
// each refuses any device that is not a loop device.  The mount call of the
// disk code is replaced by one that mounts the loop partition as ext2.
// Packages come from the boot medium's folder or by TFTP from dnsmasq.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bootWay.h"
#include "console.h"
#include "console_harness.h"
#include "dhcpConfig.h"
#include "diskDevice.h"
#include "hardware.h"
#include "log_capture.h"
#include "loop_device.h"
#include "sandbox.h"
#include "setup-install.h"
#include "terminal_root.h"
#include "termlib_support.h"
#include "test_time.h"

using namespace harness;

namespace {

const char* const kPackages[] = {
    "f",      "graphic",  "print",   "xapm",    "xark",   "xati",        "xchips",    "xcirrus",    "xgeode",
    "xglint", "xi810",    "xmga",    "xnsc",    "xnv",    "xopenchrome", "xradeonhd", "xrdc",       "xrendition",
    "xs3",    "xs3virge", "xsavage", "xsis",    "xtdfx",  "xtrident",    "xtseng",    "xunichrome", "xvesa",
    "xxgi",   "x",        "alsa",    "alsagit", "oss",    "samba",       "sc",        "scan",       "sound",
    "usbip",  "xnet",     "memtest", "kernel",  "initrd",
};

const std::string Down = "\033[B", Up = "\033[A", Esc = "\033", Enter = "\r";

std::string packageText(const std::string& name) { return "package " + name + "\n"; }

std::string syslinuxCfg(char disk) {
  return std::string(
             "default velkor\nlabel velkor\n  kernel packages/kernel\n"
             "  append root=/dev/ram0 ramdisk_blocksize=4096 ramdisk_size=8192 memtest=1 vkboot=hdd") +
         disk + " quiet initrd=packages/initrd\nlabel memtest\n  kernel packages/memtest\n";
}

// The packages folder's files as treeOf lists them; oldPair: the kernel and
// the RAM disk still those of an earlier installation.
std::string packageTree(bool oldPair = false) {
  std::vector<std::string> names;
  for (const char* name : kPackages) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::string tree;
  for (const std::string& n : names) {
    const bool pair = n == "kernel" || n == "initrd";
    tree += "packages/" + n + "=" + (oldPair && pair ? "old " + n + "\n" : packageText(n));
  }
  return tree;
}

// The boot record image: 440 bytes of boot code.
std::string bootRecord() {
  std::string s(440, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// ---- disks ----------------------------------------------------------------------------

// A sparse image on a loop device that scans its partition table, so its
// partitions get nodes of their own (/dev/loopNp1).
struct loopDisk {
  std::unique_ptr<loopDevice> loop;

  loopDisk(const std::string& image, int megabytes) {
    if (shell("truncate -s " + std::to_string(megabytes) + "M " + image) != 0) return;
    loop = std::make_unique<loopDevice>(image);
    if (!loop->ok()) return;
    const int fd = open(loop->path().c_str(), O_RDWR | O_CLOEXEC);
    loop_info64 info{};
    bool scanning = fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    info.lo_flags |= LO_FLAGS_PARTSCAN;
    scanning = scanning && ioctl(fd, LOOP_SET_STATUS64, &info) == 0;
    if (fd >= 0) close(fd);
    if (!scanning) loop.reset();
  }
  bool ok() const { return loop && loop->ok(); }
  std::string path() const { return loop->path(); }
  std::string partition() const { return loop->path() + "p1"; }

  // A partition of the given size with an ext2 file system of the files
  // below folder (none: no file system).
  bool partitioned(int megabytes, const std::string& folder) const {
    if (shell("printf ',%dM,L,*\\n' " + std::to_string(megabytes) + " | sfdisk -q " + path() +
              " >/dev/null && partx -u " + path()) != 0)
      return false;
    return folder.empty() || shell("mkfs.ext2 -q -F -d " + folder + " " + partition()) == 0;
  }
  // The partition table as sfdisk dumps it: its partition lines.
  std::string partitions() const {
    shell("sfdisk -d " + path() + " > /tmp/table 2>&1");
    std::string lines;
    const std::string all = readTextFile("/tmp/table");
    for (size_t at = 0; (at = all.find(path(), at)) != std::string::npos; at = all.find('\n', at)) {
      const size_t colon = all.find(" : ", at);
      if (colon == std::string::npos || colon > all.find('\n', at)) continue;
      lines += all.substr(colon + 3, all.find('\n', at) - colon - 3) + "\n";
    }
    return lines;
  }
  // The first n bytes of the disk.
  std::string head(size_t n) const {
    std::string out(n, '\0');
    const int fd = open(path().c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? pread(fd, out.data(), n, 0) : -1;
    if (fd >= 0) close(fd);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }
  // The partition's numbers (0 before it exists).
  dev_t partitionNumbers() const {
    struct stat st;
    return stat(partition().c_str(), &st) == 0 ? st.st_rdev : 0;
  }
  // Mounts the partition read-only on dir for a look.
  bool look(const std::string& dir) const {
    mkdir(dir.c_str(), 0755);
    return mount(partition().c_str(), dir.c_str(), "ext2", MS_RDONLY, nullptr) == 0;
  }
};

// The files of a folder tree, "path=content" a line, sorted (folders end in
// '/').
std::string treeOf(const std::string& dir) {
  shell("cd " + dir + " && find . -mindepth 1 ! -name lost+found ! -path './lost+found/*' | LC_ALL=C sort > /tmp/tree");
  std::string out;
  const std::string list = readTextFile("/tmp/tree");
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\n', at);
    const std::string path = list.substr(at + 2, end - at - 2);
    struct stat st;
    stat((dir + "/" + path).c_str(), &st);
    out += S_ISDIR(st.st_mode) ? path + "/\n" : path + "=" + readTextFile(dir + "/" + path);
    at = end + 1;
  }
  return out;
}

// ---- the terminal root -----------------------------------------------------------------

// A device that is a loop device or one of its partitions (as the root's
// sysfs tells), so that no test ever writes a disk of this machine.
const char* const kLoopOnly =
    "loop_only() {\n"
    "  d=$(stat -L -c '%t:%T' \"$1\" 2>/dev/null) || return 1\n"
    "  readlink -f /sys/dev/block/$((0x${d%:*})):$((0x${d#*:})) | grep -q /virtual/block/loop\n"
    "}\n";

// The tool stand-ins.  A tool listed in /tmp/tools.fail fails.
std::string standIn(const std::string& name, const std::string& body) {
  return "#!/bin/sh\necho \"" + name + " $*\" >> /tmp/tools.log\n" + kLoopOnly + "grep -qx " + name +
         " /tmp/tools.fail 2>/dev/null && exit 1\n" + body;
}

// sfdisk of the terminal's days took the partition size in the units of -uM;
// today's takes a unit suffix.  This machine's kernel may not read partition
// tables itself, so partx tells it the new one.  The terminal's sd driver
// gives a partition a fixed node, which its /dev holds; a loop partition's
// numbers are only known now, so the new node is made here.
const std::string kSfdisk = standIn(
    "sfdisk",
    "cat > /tmp/sfdisk.in\n"
    "[ $# -eq 2 ] && [ \"$2\" = -uM ] && loop_only \"$1\" || exit 2\n"
    "sed 's/^\\([^,]*\\),\\([0-9][0-9]*\\),/\\1,\\2M,/' /tmp/sfdisk.in | /usr/sbin/sfdisk.debian -q \"$1\" || exit 1\n"
    "partx -u \"$1\" || exit 1\n"
    "d=$(stat -L -c '%t:%T' \"$1\")\n"
    "for p in /sys/dev/block/$((0x${d%:*})):$((0x${d#*:}))/*p1/dev; do\n"
    "  rm -f \"${1}1\" && mknod \"${1}1\" b $(tr : ' ' < $p) || exit 1\n"
    "done\n");
const std::string kMkdosfs =
    standIn("mkdosfs", "[ $# -eq 1 ] && loop_only \"$1\" || exit 2\nexec /usr/sbin/mkfs.ext2 -q -F \"$1\"\n");
const std::string kSyslinux = standIn("syslinux", "[ $# -eq 1 ] && loop_only \"$1\" || exit 2\n");

// The mount call of the disk code: a loop partition asked for as vfat is
// mounted as ext2; any other disk is refused.  Each call is recorded.
int loopPartitionMount(const char* source, const char* target, const char* type, unsigned long flags,
                       const void* data) {
  const std::string line = std::string(source ? source : "") + " " + (target ? target : "") + " " + (type ? type : "") +
                           " " + std::to_string(flags) + "\n";
  const std::string log = readTextFile("/tmp/mounts.log");
  writeTextFile("/tmp/mounts.log", log + line);
  if (type && std::strcmp(type, "vfat") == 0) {
    struct stat st;
    char link[64], target2[PATH_MAX];
    if (stat(source, &st) != 0 || !S_ISBLK(st.st_mode)) return errno = ENODEV, -1;
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    if (!realpath(link, target2) || !std::strstr(target2, "/virtual/block/loop")) return errno = EACCES, -1;
    type = "ext2";
  }
  return mount(source, target, type, flags, data);
}

constexpr const char* kUsbStick =
    "../devices/pci0000:00/0000:00:1d.0/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/block/";
constexpr const char* kAtaDisk = "../devices/pci0000:00/0000:00:1f.2/ata1/host1/target1:0:0/1:0:0:0/block/";

enum class operation { install, update };

struct terminal {
  unsigned bootKind = BOOT_USB;
  bool stick = true;                                        // a USB boot's stick as sda
  std::vector<const loopDisk*> disks;                       // the ATA disks, in node order after the stick
  std::vector<std::pair<std::string, std::string>> medium;  // files below /bootmedia
  std::vector<std::pair<std::string, long>> sparse;         // large files below /bootmedia
  std::string failingTool;
  bool plantedScript = false;  // a link to /tmp/victim where the partition script goes
};

struct run {
  int status = -1;  // 0 returned, 3 fatal, -1 still on its screen
  std::string screen;
  std::string fatal;
  std::string log;
  std::string tools, sfdiskInput, mounts, modprobe;
  bool scriptLeft = false;
  std::string victim;
};

// Each key once the console shows its text; until: the run is over once
// the console shows it (a screen that never returns).
struct step {
  std::string shown, key;
};

// True when the process sleeps (nanosleep or clock_nanosleep): a screen
// that stays until the power goes sleeps for ever.
bool asleep(pid_t pid) {
  const std::string call = readTextFile("/proc/" + std::to_string(pid) + "/syscall");
  return call.rfind(std::to_string(SYS_clock_nanosleep) + " ", 0) == 0 ||
         call.rfind(std::to_string(SYS_nanosleep) + " ", 0) == 0;
}

run operate(const terminal& t, operation op, const std::vector<step>& keys, const std::string& until = "") {
  run r;
  // Read before the root hides this machine's /dev.
  std::vector<dev_t> partitions;
  for (const loopDisk* d : t.disks) partitions.push_back(d->partitionNumbers());
  Pty pty(true);
  const Terminal tty = pty.terminal();
  {
    TtyChild child(tty, [&]() -> int {
      TerminalRootOptions o;
      o.console = tty.path;
      o.files = {{"/usr/sbin/sfdisk", kSfdisk},     {"/usr/sbin/mkdosfs", kMkdosfs},
                 {"/usr/sbin/syslinux", kSyslinux}, {"/usr/sbin/sfdisk.debian", readTextFile("/usr/sbin/sfdisk")},
                 {"/usr/mbr.bin", bootRecord()},    {"/tmp/tools.fail", t.failingTool + "\n"}};
      for (const auto& [path, content] : t.medium) o.files.push_back({"/bootmedia/" + path, content});
      std::string why;
      if (!enterTerminalRoot(o, &why)) {
        std::fprintf(stderr, "terminal root: %s\n", why.c_str());
        return 90;
      }
      for (const char* tool : {"sfdisk", "mkdosfs", "syslinux", "sfdisk.debian"})
        if (chmod((std::string("/usr/sbin/") + tool).c_str(), 0755) != 0) return 91;
      for (const auto& [path, size] : t.sparse)
        if (truncate(("/bootmedia/" + path).c_str(), size) != 0) return 91;
      // The disks: ATA after the stick, each node the loop device's.
      std::string links = "mount -t tmpfs tmpfs /sys/block";
      char letter = 'a';
      if (t.stick) {
        links += std::string(" && ln -s ") + kUsbStick + "sda /sys/block/sda";
        ++letter;
      }
      for (size_t i = 0; i < t.disks.size(); ++i) {
        const std::string name = std::string("sd") + letter++;
        links += std::string(" && ln -s ") + kAtaDisk + name + " /sys/block/" + name;
        if (mknod(("/dev/" + name).c_str(), S_IFBLK | 0660, t.disks[i]->loop->rdev()) != 0) return 92;
        if (partitions[i] && mknod(("/dev/" + name + "1").c_str(), S_IFBLK | 0660, partitions[i]) != 0) return 92;
      }
      if (shell(links) != 0) return 93;

      g_boot_rw = bootWay{};
      g_boot_rw.kind = t.bootKind;
      g_boot_rw.local = t.bootKind != BOOT_NETWORK;
      if (t.bootKind == BOOT_NETWORK) {
        g_dhcp_rw.tftp = inet_addr("127.0.0.1");
        std::strcpy(g_dhcp_rw.bootDir, "vk/5.0.7/");
      }
      if (t.plantedScript && (!writeTextFile("/tmp/victim", "victim\n") || symlink("/tmp/victim", "/tmp/sc") != 0))
        return 94;
      g_diskMount = loopPartitionMount;
      g_fatalTextHook = [](const char* text) {
        std::printf("<fatal>%s</fatal>", text);
        std::fflush(stdout);
        _exit(3);
      };
      CONSOLE_BEGIN();
      if (op == operation::install)
        setupOnHDD();
      else
        updateOnHDD();
      std::printf("<returned>");
      return 0;
    });
    for (const step& k : keys) {
      EXPECT_TRUE(pty.waitOutput(k.shown, 30000)) << "never shown: " << k.shown << "\n" << pty.output();
      EXPECT_TRUE(child.key(k.key));
    }
    if (!until.empty()) {
      EXPECT_TRUE(pty.waitOutput(until, 60000)) << "never shown: " << until << "\n" << pty.output();
      // Nothing comes after it: the program ends, or sleeps on it.
      EXPECT_TRUE(waitFor([&] { return child.ended() || asleep(child.pid()); })) << pty.output();
      r.status = child.ended() ? child.wait() : -1;
      child.end();
    } else {
      r.status = child.wait(60000);
    }
    r.screen = pty.output();
    r.log = child.log();
  }
  const size_t fatal = r.screen.find("<fatal>");
  if (fatal != std::string::npos) r.fatal = r.screen.substr(fatal + 7, r.screen.find("</fatal>") - fatal - 7);
  // The fatal screen writes on the console as the start-up left it, cooked:
  // its lines end in CR LF there.
  for (size_t at; (at = r.fatal.find("\r\n")) != std::string::npos;) r.fatal.erase(at, 1);
  const std::string root = TERMINAL_ROOT;
  r.tools = readTextFile(root + "/tmp/tools.log");
  r.sfdiskInput = readTextFile(root + "/tmp/sfdisk.in");
  r.mounts = readTextFile(root + "/tmp/mounts.log");
  r.modprobe = readTextFile(root + MODPROBE_LOG);
  struct stat script;
  r.scriptLeft = lstat((root + "/tmp/sc").c_str(), &script) == 0;
  r.victim = readTextFile(root + "/tmp/victim");
  umount2((root + INSTALL_TARGET_DIR).c_str(), MNT_DETACH);  // left mounted by a fatal stop
  return r;
}

// The packages, each with a text of its own, as files below a folder.
std::vector<std::pair<std::string, std::string>> packages(const std::string& folder, const std::string& skip = "") {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name : kPackages)
    if (name != skip) files.push_back({folder + name, packageText(name)});
  return files;
}

// dnsmasq serving files by TFTP on 127.0.0.1 (in the sandbox's own network).
struct tftpServer {
  pid_t pid = -1;
  explicit tftpServer(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) {
      shell("mkdir -p \"$(dirname '/tmp/tftp/" + path + "')\"");
      writeTextFile("/tmp/tftp/" + path, content);
    }
    if (shell("ip link set lo up") != 0) return;
    pid = fork();
    if (pid == 0) {
      execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0", "--user=root",
             "--listen-address=127.0.0.1", "--bind-interfaces", "--enable-tftp", "--tftp-root=/tmp/tftp",
             "--pid-file=/tmp/dnsmasq.pid", "--log-facility=/tmp/dnsmasq.log", static_cast<char*>(nullptr));
      _exit(127);
    }
    waitFor([] { return readTextFile("/tmp/dnsmasq.log").find("TFTP root") != std::string::npos; });
  }
  ~tftpServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  bool ok() const { return readTextFile("/tmp/dnsmasq.log").find("TFTP root") != std::string::npos; }
};

SandboxOptions diskSandbox(bool network = false) {
  SandboxOptions o;
  o.privateNet = network;
  o.tmpSize = "160m";
  return o;
}

bool toolsPresent() { return access("/usr/sbin/sfdisk", X_OK) == 0 && access("/usr/sbin/mkfs.ext2", X_OK) == 0; }

#define REQUIRE_DISK_TOOLS() \
  if (!toolsPresent()) VK_SKIP_MISSING("sfdisk (package fdisk) or mkfs.ext2 (package e2fsprogs) is missing")

const std::string kWarning = "ВСЕ ДАННЫЕ НА ЖЕСТКОМ ДИСКЕ БУДУТ УНИЧТОЖЕНЫ!"_con;
const std::string kInstalled = "Установка Velkor на жесткий диск завершена. Перезагрузите компьютер."_con;
const std::string kUpdated = "Обновление Velkor на жестком диске завершено. Перезагрузите компьютер."_con;
const std::string kNotInstalled = "Velkor на жестком диске не установлена"_con;
const std::string kNoDisk = "Не удалось найти жесткий диск."_con;

}  // namespace

// ---- installation --------------------------------------------------------------------------

TEST(Install, MakesTheDiskBootable) {
  REQUIRE_DISK_TOOLS();
  const struct Case {
    const char* what;
    unsigned boot;
    int disks;   // ATA disks
    int chosen;  // the one installed on (0 or 1)
    std::vector<step> keys;
    std::string configs;  // the files of the configs folder afterwards
  } cases[] = {
      {"USB boot, the only disk, no wifi.sh on the stick",
       BOOT_USB,
       1,
       0,
       {{kWarning, "y"}},
       "configs/config.vkc=server = 10.0.0.1\nconfigs/initrd.vkc=clientIP = *\n"},
      {"network boot, the second of two disks",
       BOOT_NETWORK,
       2,
       1,
       {{"ATA disk 2", Down}, {"ATA disk 2", Enter}, {kWarning, "Y"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED(
        [&] {
          loopDisk first("/tmp/disk1.img", 64), second("/tmp/disk2.img", 64);
          ASSERT_TRUE(first.ok() && second.ok()) << "no loop device";
          const loopDisk& target = c.chosen ? second : first;
          terminal t;
          t.bootKind = c.boot;
          t.stick = c.boot == BOOT_USB;
          t.plantedScript = c.boot == BOOT_USB;
          t.disks.push_back(&first);
          if (c.disks == 2) t.disks.push_back(&second);
          std::unique_ptr<tftpServer> tftp;
          if (c.boot == BOOT_USB) {
            t.medium = packages("packages/");
            t.medium.push_back({"configs/config.vkc", "server = 10.0.0.1\n"});
            t.medium.push_back({"configs/initrd.vkc", "clientIP = *\n"});
          } else {
            tftp = std::make_unique<tftpServer>(packages("vk/5.0.7/packages/"));
            ASSERT_TRUE(tftp->ok()) << readTextFile("/tmp/dnsmasq.log");
          }
          const run r = operate(t, operation::install, c.keys, kInstalled);
          EXPECT_EQ(r.status, -1) << "the last screen stays";
          EXPECT_EQ(r.fatal, "") << r.log;
          EXPECT_EQ(r.screen.find("ATA disk") != std::string::npos, c.disks > 1) << "a menu only for several disks";

          // The tools, in order, on the chosen disk; the script through
          // sfdisk's standard input, removed afterwards; the partition
          // mounted for synchronous writes.
          const std::string node = std::string("/dev/sd") + static_cast<char>('a' + (t.stick ? 1 : 0) + c.chosen);
          EXPECT_EQ(r.tools, "sfdisk " + node + " -uM\nmkdosfs " + node + "1\nsyslinux " + node + "1\n");
          EXPECT_EQ(r.sfdiskInput, ",51,L,*\n");
          EXPECT_FALSE(r.scriptLeft);
          if (t.plantedScript) {
            EXPECT_EQ(r.victim, "victim\n") << "a link in the script's place is not followed";
          }
          EXPECT_NE(r.log.find("+--- Executing \"/sbin/sfdisk " + node + " -uM\" < /tmp/sc"), std::string::npos)
              << r.log;
          EXPECT_EQ(r.mounts, node + "1 /tmp/dstmedia vfat " + std::to_string(MS_SYNCHRONOUS) + "\n");
          EXPECT_NE(r.modprobe.find("sd_mod"), std::string::npos) << r.modprobe;

          // The disk: boot code, one bootable Linux partition of 51 MB.
          EXPECT_EQ(target.head(440), bootRecord());
          EXPECT_EQ(target.partitions(), "start=        2048, size=      104448, type=83, bootable\n");
          ASSERT_TRUE(target.look("/tmp/check"));
          std::string expected = "configs/\n" + c.configs + "graphic/\npackages/\n";
          expected += packageTree() + "syslinux.cfg=" + syslinuxCfg(static_cast<char>('5' + c.chosen));
          EXPECT_EQ(treeOf("/tmp/check"), expected);
          umount("/tmp/check");
          // The other disk is untouched.
          if (c.disks == 2) {
            EXPECT_EQ((c.chosen ? first : second).head(1 << 20), std::string(1 << 20, '\0'));
          }
        },
        diskSandbox(c.boot == BOOT_NETWORK));
  }
}

TEST(Install, AnythingButYesLeavesTheDiskAlone) {
  REQUIRE_DISK_TOOLS();
  const struct Case {
    const char* what;
    int disks;
    std::vector<step> keys;
    std::string until;  // a screen that stays, or "" when the menu comes back
  } cases[] = {
      {"n", 1, {{kWarning, "n"}}, ""},
      {"Enter", 1, {{kWarning, Enter}}, ""},
      {"an arrow key", 1, {{kWarning, Up}}, ""},
      {"yes in one read", 1, {{kWarning, "yes"}}, ""},
      {"Esc in the disk menu", 2, {{"ATA disk 2", Esc}}, ""},
      {"no ATA disk, only the stick", 0, {}, kNoDisk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED(
        [&] {
          loopDisk first("/tmp/disk1.img", 64), second("/tmp/disk2.img", 64);
          ASSERT_TRUE(first.ok() && second.ok()) << "no loop device";
          terminal t;
          if (c.disks > 0) t.disks.push_back(&first);
          if (c.disks > 1) t.disks.push_back(&second);
          t.medium = packages("packages/");
          const run r = operate(t, operation::install, c.keys, c.until);
          if (c.until.empty()) {
            EXPECT_EQ(r.status, 0) << r.screen;
            EXPECT_NE(r.screen.find("<returned>"), std::string::npos);
          } else {
            EXPECT_EQ(r.status, -1) << "the screen stays until the power goes";
          }
          EXPECT_EQ(r.screen.find(kWarning) != std::string::npos, c.disks == 1);
          EXPECT_EQ(r.tools, "");
          EXPECT_EQ(r.mounts, "");
          EXPECT_EQ(first.head(1 << 20), std::string(1 << 20, '\0'));
          EXPECT_EQ(second.head(1 << 20), std::string(1 << 20, '\0'));
        },
        diskSandbox());
  }
}

TEST(Install, AFailedStepStopsBeforeTheNext) {
  REQUIRE_DISK_TOOLS();
  const struct Case {
    const char* tool;
    const char* line;
    const char* ran;
  } cases[] = {
      {"sfdisk", "Line: 565", "sfdisk /dev/sdb -uM\n"},
      {"mkdosfs", "Line: 577", "sfdisk /dev/sdb -uM\nmkdosfs /dev/sdb1\n"},
      {"syslinux", "Line: 581", "sfdisk /dev/sdb -uM\nmkdosfs /dev/sdb1\nsyslinux /dev/sdb1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_SANDBOXED(
        [&] {
          loopDisk disk("/tmp/disk.img", 64);
          ASSERT_TRUE(disk.ok()) << "no loop device";
          terminal t;
          t.disks.push_back(&disk);
          t.medium = packages("packages/");
          t.failingTool = c.tool;
          const run r = operate(t, operation::install, {{kWarning, "y"}});
          EXPECT_EQ(r.status, 3) << r.screen;
          EXPECT_NE(r.fatal.find(c.line), std::string::npos) << r.fatal;
          EXPECT_NE(r.fatal.find("Function: setupOnHDD"), std::string::npos) << r.fatal;
          EXPECT_EQ(r.tools, c.ran);
          EXPECT_EQ(r.mounts, "");
          EXPECT_FALSE(r.scriptLeft);
        },
        diskSandbox());
  }
}

// The boot loader's command line names the disk so that the boot-medium
// parser finds the same disk again, the sixth included.
TEST(Install, BootLoaderConfigurationNamesTheDiskForTheBootMediumParser) {
  for (int disk = 0; disk < 6; ++disk) {
    SCOPED_TRACE(disk);
    EXPECT_SANDBOXED([disk] {
      failOnFatal();
      ASSERT_EQ(mkdir(INSTALL_TARGET_DIR, 0755), 0);
      ASSERT_TRUE(writeTextFile(INSTALL_TARGET_DIR "/syslinux.cfg", "old\n"));
      _writeSyslinuxCfg(disk);
      const std::string cfg = readTextFile(INSTALL_TARGET_DIR "/syslinux.cfg");
      EXPECT_EQ(cfg, syslinuxCfg(static_cast<char>('5' + disk)));
      EXPECT_EQ(treeOf(INSTALL_TARGET_DIR), "syslinux.cfg=" + cfg) << "no temporary left";

      // Its append line as the kernel command line of the next boot.
      const size_t append = cfg.find("  append ") + 9;
      ASSERT_TRUE(writeTextFile("/tmp/cmdline", cfg.substr(append, cfg.find('\n', append) - append) + "\n"));
      ASSERT_EQ(mount("/tmp/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr), 0);
      ASSERT_EQ(shell("mount -t tmpfs tmpfs /sys/bus && mkdir -p /sys/bus/pci/devices"), 0);
      g_boot_rw = bootWay{};
      const LogCapture log;
      readProcInfo();
      EXPECT_EQ(g_boot_rw.kind, BOOT_HDD);
      EXPECT_EQ(g_boot_rw.device.index, disk);
    });
  }
}

// ---- update -----------------------------------------------------------------------------------

TEST(Update, RefreshesTheSystemOrKeepsTheOldPair) {
  REQUIRE_DISK_TOOLS();
  const std::string noSpace = "На жестком диске не хватает места для пакета initrd."_con;
  const struct Case {
    const char* what;
    bool partition;     // the disk has a partition with a file system
    bool kernel;        // ... and packages/kernel on it
    const char* skip;   // a package the medium lacks
    long bigInitrd;     // the medium's initrd this large (0: its small text)
    std::string until;  // the screen that stays ("" : the run ends)
    int status;
    std::string fatal;
  } cases[] = {
      {"a blank disk", false, false, "", 0, "", 0, ""},
      {"no kernel on the disk", true, false, "", 0, "", 0, ""},
      {"an installed disk", true, true, "", 0, kUpdated, -1, ""},
      {"the medium lacks initrd", true, true, "initrd", 0, "", 3, "Line: 410\nFunction: copyFiles"},
      {"initrd larger than the room left", true, true, "", 12 << 20, "", 3, noSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED(
        [&] {
          loopDisk disk("/tmp/disk.img", 16);
          ASSERT_TRUE(disk.ok()) << "no loop device";
          // The disk as an earlier installation left it, with its own settings.
          ASSERT_EQ(shell("mkdir -p /tmp/old/packages /tmp/old/configs && echo own > /tmp/old/configs/config.vkc && "
                          "echo old > /tmp/old/syslinux.cfg"),
                    0);
          if (c.kernel) {
            ASSERT_TRUE(writeTextFile("/tmp/old/packages/initrd", "old initrd\n"));
            ASSERT_TRUE(writeTextFile("/tmp/old/packages/kernel", "old kernel\n"));
          }
          const std::string old =
              "configs/\nconfigs/config.vkc=own\npackages/\n" +
              std::string(c.kernel ? "packages/initrd=old initrd\npackages/kernel=old kernel\n" : "") +
              "syslinux.cfg=old\n";
          if (c.partition) {
            ASSERT_TRUE(disk.partitioned(12, "/tmp/old"));
          }

          terminal t;
          t.disks.push_back(&disk);
          t.medium = packages("packages/", c.skip);
          if (c.bigInitrd) t.sparse = {{"packages/initrd", c.bigInitrd}};
          const bool notInstalled = !c.kernel;
          const run r = notInstalled ? operate(t, operation::update, {{kNotInstalled, Enter}})
                                     : operate(t, operation::update, {}, c.until);
          EXPECT_EQ(r.status, c.status) << r.screen;
          if (!c.fatal.empty()) {
            EXPECT_NE(r.fatal.find(c.fatal), std::string::npos) << r.fatal;
          }
          if (notInstalled) {
            EXPECT_NE(r.screen.find("<returned>"), std::string::npos);
          }
          EXPECT_EQ(r.tools, "") << "no partitioning, no new file system";
          if (!c.partition) {
            EXPECT_EQ(disk.head(1 << 20), std::string(1 << 20, '\0'));
            return;
          }
          ASSERT_TRUE(disk.look("/tmp/check"));
          const std::string tree = treeOf("/tmp/check");
          if (notInstalled) {
            EXPECT_EQ(tree, old) << "the disk as it was";
          } else if (c.status == 3) {
            // The other packages new, the pair that boots the old one, no
            // temporary left.
            EXPECT_EQ(tree, "configs/\nconfigs/config.vkc=own\npackages/\n" + packageTree(true) + "syslinux.cfg=old\n");
          } else {
            EXPECT_EQ(tree, "configs/\nconfigs/config.vkc=own\ngraphic/\npackages/\n" + packageTree() +
                                "syslinux.cfg=" + syslinuxCfg('5'));
          }
          umount("/tmp/check");
        },
        diskSandbox());
  }
}
