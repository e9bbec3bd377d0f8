// The configurator's boot USB disk tool on a real FAT disk: mainhost (the
// real main window, scripted) under Wine installs Velkor on drive R:, a
// FAT32 partition of a disk image mounted through fusefat; a second
// removable drive S: over a plain folder must stay as it was.
//
// The disk: an image with one FAT32 partition, the partition on a loop
// device, fusefat mounted in the sandbox's mount namespace (the wine server
// of a prefix of the test's own runs there as well, so that Wine sees the
// mount).  R: is linked to the mount point and, as its device, to the loop
// device: Wine reads the file system's name from the device's boot sector,
// so the tool's own FAT check passes for real.  syslinux.exe of the test
// installation runs the step this test writes: unmount, Debian's MBR boot
// code on the disk, the partition marked active, Debian's syslinux on the
// partition, mount again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "loop_device.h"
#include "netio.h"
#include "sandbox.h"
#include "test_time.h"
#include "winlab.h"
#include "winnet_support.h"

namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

const char kDir[] = "/tmp/usb";
const char kImage[] = "/tmp/usb/disk.img";
const char kMount[] = "/tmp/usb/mnt";
const char kOther[] = "/tmp/usb/other";
const char kMbr[] = "/usr/lib/syslinux/mbr/mbr.bin";
const long long kPartitionStart = 2048LL * 512;

using winnet::onZ;
using winnet::readFile;
using winnet::writeFile;

// Polls done() until it holds; false after ms (a guard, scaled).
bool waitFor(const std::function<bool()>& done, int ms) {
  const long long end = nowMs() + vktest::guardMs(ms);
  while (!done()) {
    if (nowMs() >= end) return false;
    usleep(20000);
  }
  return true;
}

// A configuration file: the mark FF FE and the text as UTF-16LE (ASCII).
std::string vkcFile(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

bool mountFat(const std::string& device, bool writable) {
  return shell("fusefat -o " + std::string(writable ? "rw+ " : "ro ") + device + " " + kMount + " >" + kDir +
               "/fusefat.log 2>&1") == 0;
}
// fusefat writes the file system's last blocks (the clean mark among them)
// after fusermount has returned: the unmount is over when its fusefat has
// ended.  A shell loop, the same in the loader's step.
std::string unmountCommand(const std::string& device) {
  return std::string("fusermount -u ") + kMount + " 2>/dev/null; i=0; while pgrep -f '^fusefat .* " + device + " " +
         kMount + "$' >/dev/null; do i=$((i+1)); [ $i -lt " + std::to_string(vktest::guardMs(20000) / 50) +
         " ] || { echo 'fusefat did not end'; exit 1; }; sleep 0.05; done";
}
bool unmountFat(const std::string& device) { return shell(unmountCommand(device) + " >/dev/null") == 0; }

// Every file and folder under root ("name/" for a folder, "name=bytes" for
// a file), names in lower case (FAT keeps the loader's in upper case),
// sorted.
strings listing(const std::string& root) {
  strings out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    out.push_back(e.is_directory() ? name + "/" : name + "=" + readFile(e.path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Drive letters of the prefix, typed removable ("floppy") in its registry
// before its wine server starts.
bool addRemovableDrives(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& links) {
  for (const auto& link : links)
    if (symlink(link.second.c_str(), (prefix + "/dosdevices/" + link.first).c_str()) != 0) return false;
  const std::string registry = prefix + "/system.reg";
  std::string text = readFile(registry);
  const std::string key = "\n[Software\\\\Wine\\\\Drives]";
  const std::string drives = "\"r:\"=\"floppy\"\n\"s:\"=\"floppy\"\n";
  const size_t at = text.find(key);
  if (at == std::string::npos) {
    // A prefix whose drives were never set has no such key yet.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += key.substr(1) + "\n" + drives;
    return writeFile(registry, text);
  }
  const size_t lineEnd = text.find('\n', at + 1);
  if (lineEnd == std::string::npos) return false;
  text.insert(lineEnd + 1, drives);
  return writeFile(registry, text);
}

strings linesWith(const std::string& output, const std::string& prefix) {
  strings lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(BootUsbE2E, InstallsOnAFatDisk) {
  REQUIRE_WINDOWS_TREE();
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    VK_SKIP_UNAVAILABLE("/dev/fuse is missing: the FAT disk is mounted through fusefat, which needs it");
  SandboxOptions options = winNetwork();
  options.tmpSize = "160m";
  EXPECT_SANDBOXED(
      [] {
        for (const char* tool : {"/usr/bin/fusefat", "/usr/bin/syslinux", "/usr/sbin/sfdisk", "/usr/sbin/mkfs.vfat",
                                 "/usr/sbin/fsck.fat", "/usr/bin/pgrep", kMbr})
          ASSERT_EQ(access(tool, F_OK), 0) << tool << " is missing (scripts/deps.sh installs it)";
        const std::string tree = windowsTree();
        ASSERT_EQ(access((tree + "/Bin/syslinux.exe").c_str(), F_OK), 0) << "the Windows tree lacks Bin/syslinux.exe";
        ASSERT_EQ(access((tree + "/vkc/mainhost.exe").c_str(), F_OK), 0);

        // The disk: one FAT32 partition, a user's files on it.
        ASSERT_EQ(mkdir(kDir, 0755), 0);
        ASSERT_EQ(shell(std::string("truncate -s 64M ") + kImage), 0);
        ASSERT_EQ(shell(std::string("printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q ") + kImage), 0);
        const std::string mbrBefore = readFile(kImage).substr(0, 440);
        loopDevice partition(kImage, kPartitionStart, 64LL * 1024 * 1024 - kPartitionStart);
        ASSERT_FALSE(partition.path().empty()) << "no loop device";
        ASSERT_EQ(shell("mkfs.vfat -F 32 " + partition.path() + " >/dev/null"), 0);
        ASSERT_EQ(mkdir(kMount, 0755), 0);
        // Whatever mount is left when the body ends goes, and its fusefat
        // with it (it would hold the loop device).
        struct unmountAtEnd {
          std::string device;
          ~unmountAtEnd() { unmountFat(device); }
        } unmountGuard{partition.path()};
        ASSERT_TRUE(mountFat(partition.path(), true));
        ASSERT_TRUE(writeFile(std::string(kMount) + "/photo.jpg", "jpeg"));
        ASSERT_EQ(mkdir((std::string(kMount) + "/docs").c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(std::string(kMount) + "/docs/report.txt", "report"));
        ASSERT_EQ(mkdir(kOther, 0755), 0);
        ASSERT_TRUE(writeFile(std::string(kOther) + "/keep.txt", "keep"));
        ASSERT_EQ(mkdir((std::string(kOther) + "/sub").c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(std::string(kOther) + "/sub/inner.txt", "inner"));
        const strings otherBefore = listing(kOther);

        // The installation: Bin and Docs of the Windows tree, one version
        // with its packages (a sub-folder, which is not copied).
        const std::string install = std::string(kDir) + "/install";
        const std::string version = install + "/TFTPDROOT/5.0.7";
        ASSERT_EQ(shell("mkdir -p " + version + "/packages/sub"), 0);
        ASSERT_EQ(symlink((tree + "/Bin").c_str(), (install + "/Bin").c_str()), 0);
        ASSERT_EQ(symlink((tree + "/Docs").c_str(), (install + "/Docs").c_str()), 0);
        ASSERT_TRUE(writeFile(version + "/velkor.pxe", "pxe"));
        for (const char* name : {"kernel", "initrd", "memtest", "sub/deep"})
          ASSERT_TRUE(writeFile(version + "/packages/" + name, std::string("package ") + name));
        const std::string data = std::string(kDir) + "/data";
        for (const char* folder : {"", "/Terminals", "/Templates", "/Connections", "/Everyone", "/Logs", "/DHCP",
                                   "/Terminals/BB.BB.BB.BB.BB.BB", "/Terminals/02.00.00.00.00.0A"})
          ASSERT_EQ(mkdir((data + folder).c_str(), 0755), 0) << folder;
        ASSERT_TRUE(writeFile(data + "/Terminals/BB.BB.BB.BB.BB.BB/config.vkc", vkcFile("keyboard=us\r\n")));
        ASSERT_TRUE(writeFile(data + "/Terminals/02.00.00.00.00.0A/config.vkc", vkcFile("keyboard=de\r\n")));
        const std::string cmdline = install + "/Bin/syslinux.cmdline";
        unlink(cmdline.c_str());

        // The loader's work on the disk, as syslinux.exe does it on Windows.
        const std::string step = std::string(kDir) + "/step.sh";
        ASSERT_TRUE(writeFile(step, "#!/bin/sh\n"
                                    "set -e\n"
                                    "exec >" + std::string(kDir) + "/step.log 2>&1\n"
                                    "test \"$1\" = R\n"
                                    + unmountCommand(partition.path()) + "\n" +
                                    "dd if=" + kMbr + " of=" + kImage + " bs=440 count=1 conv=notrunc status=none\n"
                                    "sfdisk --activate " + kImage + " 1\n"
                                    "syslinux --install " + partition.path() + "\n"
                                    // The FAT32 backup of the boot sector follows the new one.
                                    "dd if=" + partition.path() + " of=" + partition.path() +
                                    " bs=512 count=1 seek=6 conv=notrunc status=none\n"
                                    "fusefat -o rw+ " + partition.path() + " " + kMount + "\n"));
        ASSERT_EQ(chmod(step.c_str(), 0755), 0);
        setenv("VELKOR_SYSLINUX_STEP", step.c_str(), 1);

        NetLab lab;
        ASSERT_TRUE(lab.ok && lab.addHost("srv", "eth0", "10.9.0.1/24"));
        lab.start("srv", {"sh", "-c", "exec Xvfb :95 -screen 0 1280x1024x24 -nolisten tcp"}, "/tmp/xvfb.log");
        ASSERT_TRUE(waitFor([] { return access("/tmp/.X11-unix/X95", F_OK) == 0; }, 10000)) << readFile("/tmp/xvfb.log");
        wineHost wine(lab, "srv");
        ASSERT_TRUE(wine.ok);
        wine.display = ":95";
        const std::string prefix = wine.prefix();
        ASSERT_EQ(access((prefix + "/system.reg").c_str(), F_OK), 0) << prefix;
        ASSERT_TRUE(addRemovableDrives(prefix, {{"r:", kMount}, {"r::", partition.path()}, {"s:", kOther}}));

        const wineHost::result run = wine.run(
            {"vkc/mainhost.exe", onZ(install), onZ(data), "click button#tools", "click table#utility_list tr#usbboot",
             "until-text 20000 widget#USBdisk S:\\", "text widget#USBdisk",
             "click table#individualConfigSelect button[mac=\"02:00:00:00:00:0A\"]", "answer IDYES",
             "click button#generateusb", "close"},
            120000);
        const std::string out = run.output;
        EXPECT_EQ(run.status, 0) << out << readFile(std::string(kDir) + "/step.log");
        EXPECT_EQ(linesWith(out, "error "), strings{}) << out;
        EXPECT_EQ(linesWith(out, "text "), strings{"text R:\\S:\\"}) << out;
        EXPECT_EQ(linesWith(out, "box "),
                  (strings{"box [WARNING!] При установке Velkor ВСЕ данные на диске R:\\ (без метки) будут удалены. Вы "
                           "к этому готовы?",
                           "box [Сделано!] Velkor установлена на USB-диск. Вы можете менять настройки сети и "
                           "редактировать файл конфигурации прямо с терминала, нажав Del время загрузки."}))
            << out << readFile(std::string(kDir) + "/step.log");
        EXPECT_EQ(readFile(cmdline), " -ma R:\n");
        unlink(cmdline.c_str());

        // The disk: the loader, the packages, the configurations, graphic
        // and syslinux.cfg, nothing of the user's left; a sound file
        // system; Debian's boot code and the partition active.
        ASSERT_TRUE(waitFor([] { return access((std::string(kMount) + "/syslinux.cfg").c_str(), F_OK) == 0; }, 5000));
        ASSERT_TRUE(unmountFat(partition.path()));
        EXPECT_EQ(shell("fsck.fat -n " + partition.path() + " >" + kDir + "/fsck.log 2>&1"), 0)
            << readFile(std::string(kDir) + "/fsck.log");
        const std::string disk = readFile(kImage);
        ASSERT_GT(disk.size(), 512u);
        EXPECT_EQ(disk.substr(0, 440), readFile(kMbr).substr(0, 440));
        EXPECT_NE(disk.substr(0, 440), mbrBefore);
        EXPECT_EQ(static_cast<unsigned char>(disk[446]), 0x80) << "the partition is not active";
        EXPECT_EQ(disk.substr(510, 2), "\x55\xAA");

        ASSERT_TRUE(mountFat(partition.path(), false)) << readFile(std::string(kDir) + "/fusefat.log");
        strings onDisk = listing(kMount);
        EXPECT_TRUE(unmountFat(partition.path()));
        // The loader's own files are its business: present, not empty.
        strings loader;
        for (auto it = onDisk.begin(); it != onDisk.end();) {
          if (it->rfind("ldlinux.", 0) == 0) {
            EXPECT_GT(it->size(), std::string("ldlinux.sys=").size() + 512) << it->substr(0, 12);
            loader.push_back(it->substr(0, it->find('=')));
            it = onDisk.erase(it);
          } else {
            ++it;
          }
        }
        EXPECT_EQ(loader, (strings{"ldlinux.c32", "ldlinux.sys"}));
        ASSERT_EQ(onDisk.size(), 9u) << ::testing::PrintToString(onDisk);
        EXPECT_EQ(onDisk[0], "configs/");
        EXPECT_EQ(onDisk[1].substr(0, std::string("configs/02.00.00.00.00.0a.vkc=\xFF\xFE").size()),
                  "configs/02.00.00.00.00.0a.vkc=\xFF\xFE");
        EXPECT_NE(onDisk[1].find(vkcFile("keyboard=de").substr(2)), std::string::npos);
        EXPECT_EQ(onDisk[2].substr(0, std::string("configs/config.vkc=\xFF\xFE").size()), "configs/config.vkc=\xFF\xFE");
        EXPECT_NE(onDisk[2].find(vkcFile("keyboard=us").substr(2)), std::string::npos);
        EXPECT_EQ(strings(onDisk.begin() + 3, onDisk.end()),
                  (strings{"graphic/", "packages/", "packages/initrd=package initrd", "packages/kernel=package kernel",
                           "packages/memtest=package memtest",
                           "syslinux.cfg=default velkor\r\nlabel velkor\r\n  kernel packages\\kernel\r\n  append "
                           "root=/dev/ram0 ramdisk_blocksize=4096 ramdisk_size=8192 memtest=1 vkboot=usb1 quiet "
                           "initrd=packages\\initrd\r\nlabel memtest\r\n  kernel packages\\memtest\r\n"}));
        EXPECT_EQ(listing(kOther), otherBefore);
      },
      options);
}
