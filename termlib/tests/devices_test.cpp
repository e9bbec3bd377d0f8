// Device nodes, disks and mounts, printers: each body in a chroot root of the
// sandbox's own with a fake /sys, /dev, /proc/tty/driver, /etc and /mnt; the
// media's file systems are missing in this kernel, so the fallback chains
// fail for real, and success goes through the mount seam to an ext2 image on
// a loop device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "bootWay.h"
#include "console.h"
#include "deviceNode.h"
#include "diskDevice.h"
#include "download.h"
#include "log_capture.h"
#include "printerCtl.h"
#include "loop_device.h"
#include "sandbox.h"
#include "termlib_support.h"

namespace {

// The assertion leaves only this helper, so after a failed command the calling test goes on; the
// command's text is in the failure message.
void run(const std::string& command) { ASSERT_EQ(shell(command), 0) << command; }

// The root: dev, sys, etc, mnt, tmp, bootmedia, the real /proc with a tmpfs
// over /proc/tty/driver, and a shell for the fixtures.
void enterRoot() {
  enterTerminalRoot({"dev", "sys", "etc", "mnt", "tmp", "bootmedia", "automount"}, true);
  // The tmpfs hides the kernel's own driver files and starts empty, so a test sees no serial ports
  // until it writes the files itself.
  run("mount -t tmpfs tmpfs /proc/tty/driver && mkdir -p /sys/block /sys/class/printer/lp0 /sys/class/usb");
}

// A disk in the fake sysfs: /sys/block/sdX a link into a USB or an ATA
// branch, with its "dev" files and, for USB, its interface's class.
void sysDisk(char letter, bool usb, int partitions, int interfaceSubClass = 6) {
  // The letter sets the minors, sixteen to a disk: 'a' starts at 8:0, 'b' at 8:16 and 'c' at 8:32.
  const std::string sd = std::string("sd") + letter;
  const int first = 16 * (letter - 'a');
  const std::string branch = usb ? "devices/pci0/usb1/1-" + std::string(1, letter) + "/1-x:1.0" : "devices/pci0/ata" + std::string(1, letter);
  const std::string dir = "/sys/" + branch + "/host0/target0/0:0:0:0/block/" + sd;
  // The link is relative, so from /sys/block/sdb the "../devices/..." leads back to /sys/devices;
  // the bus shows only in the link's target, not in the disk's name.
  run("mkdir -p " + dir + " && echo 8:" + std::to_string(first) + " > " + dir + "/dev && ln -s ../" + branch +
      "/host0/target0/0:0:0:0/block/" + sd + " /sys/block/" + sd);
  // A partition's minor is the disk's plus its number, so two partitions on 'c' become 8:33 and
  // 8:34. Their directories lie inside the disk's own, as in the real sysfs.
  for (int k = 1; k <= partitions; ++k)
    run("mkdir -p " + dir + "/" + sd + std::to_string(k) + " && echo 8:" + std::to_string(first + k) + " > " + dir +
        "/" + sd + std::to_string(k) + "/dev");
  // Class 08 is USB mass storage; the default subclass 6 makes an ordinary stick and 4 a floppy
  // drive. A single "0" is put in front, so the subclass must be one digit.
  if (usb)
    run("echo 08 > /sys/" + branch + "/bInterfaceClass && echo 0" + std::to_string(interfaceSubClass) + " > /sys/" +
        branch + "/bInterfaceSubClass");
}

// Unlike the disks, sr0 is a plain directory with no bus branch behind it.
void sysCdrom() { run("mkdir -p /sys/block/sr0 && echo 11:0 > /sys/block/sr0/dev"); }

// An ext2 image on a loop device, reachable as the given /dev node of ours.
struct loopImage {
  // Stays empty when the image cannot be made, which the tests check before going on. They build
  // this object before entering their root and later need only rdev, from which they make their
  // own nodes in the new /dev.
  std::string device;
  dev_t rdev = 0;
  std::unique_ptr<loopDevice> loop;
  loopImage() {
    if (shell("truncate -s 4M /tmp/disk.img && mkfs.ext2 -q /tmp/disk.img") != 0) return;
    loop = std::make_unique<loopDevice>("/tmp/disk.img");
    device = loop->path();
    rdev = loop->rdev();
  }
};

// The seam: the media's file systems are not in this kernel; ext2 stands in.
int mountAsExt2(const char* source, const char* target, const char* type, unsigned long flags, const void*) {
  (void)type;
  // The options are dropped because ext2 refuses those meant for other file systems, and the flags
  // are cut to the ones listed. MS_RDONLY has to pass, since the boot medium test looks for it in
  // the mount table.
  return ::mount(source, target, "ext2", flags & (MS_RDONLY | MS_SYNCHRONOUS | MS_DIRSYNC | MS_REMOUNT), nullptr);
}

}  // namespace

// ---- nodes ---------------------------------------------------------------------------------

TEST(DeviceNodes, LookupPresenceAndCreation) {
  EXPECT_SANDBOXED([] {
    enterRoot();
    EXPECT_EQ(getDeviceNode(8, 0), &DEV_ATA1_DISK) << "the ATA object first";
    // Minor 17 is 16 + 1, the first partition of the second disk. Here too the ATA object wins
    // over the sd one, while 8:18 comes back as the plain sdb2.
    EXPECT_EQ(getDeviceNode(8, 17), &DEV_ATA2_P1);
    EXPECT_EQ(getDeviceNode(8, 18), &DEV_SDB2);
    EXPECT_EQ(getDeviceNode(188, 7), &DEV_TTYUSB7);
    {
      LogCapture log;
      // An unknown number pair and a serial index past the end both give null; the two calls
      // together must leave exactly one error.
      EXPECT_EQ(getDeviceNode(2, 0), nullptr);
      EXPECT_EQ(log.count("-- 2:0"), 1);
      EXPECT_EQ(serial_device(16), nullptr);
      EXPECT_EQ(log.errors(), 1);
    }
    EXPECT_EQ(serial_device(9), &DEV_TTYUSB1);

    // Objects for the ATA and the USB view share the same numbers, so presence has to follow the
    // bus as well: with sda on USB, DEV_SDA is there and DEV_ATA1_DISK is not, and for the SATA
    // disk sdb it is the other way round.
    sysDisk('a', true, 1);   // a USB stick as sda
    sysDisk('b', false, 1);  // a SATA disk as sdb
    sysCdrom();
    struct Case {
      const deviceNode* node;
      bool present;
    } presence[] = {{&DEV_SDA, true},       {&DEV_SDA1, true},      {&DEV_ATA1_DISK, false}, {&DEV_ATA1_P1, false},
                    {&DEV_ATA2_DISK, true}, {&DEV_ATA2_P1, true},   {&DEV_SDB, false},       {&DEV_SDC, false},
                    {&DEV_SR0, true},       {&DEV_LP0, false}};
    for (const auto& c : presence) EXPECT_EQ(c.node->available(), c.present) << c.node->name;

    // Serial ports by their driver lines, USB serial adapters by minor.
    {
      LogCapture log;
      EXPECT_FALSE(DEV_TTYS0.available()) << "no serial driver file: a report";
      EXPECT_FALSE(DEV_TTYUSB0.available());
      EXPECT_EQ(log.errors(), 2);
    }
    // Port 0 counts as present through its tx: field, port 1 has a line without one, and port 2
    // has no line. The USB file lists only minor 1, so ttyUSB0 stays absent.
    ASSERT_TRUE(writeTextFile("/proc/tty/driver/serial",
                              "serinfo:1.0 driver revision:\n0: uart:16550A port:000003F8 irq:4 tx:0 rx:0\n"
                              "1: uart:unknown port:000002F8 irq:3\n"));
    ASSERT_TRUE(writeTextFile("/proc/tty/driver/usbserial", "usbserinfo:1.0 driver:2.0\n1: module:pl2303 name:\"pl2303\"\n"));
    EXPECT_TRUE(DEV_TTYS0.available());
    EXPECT_FALSE(DEV_TTYS1.available()) << "an unknown UART, no tx:";
    EXPECT_FALSE(DEV_TTYS2.available());
    EXPECT_TRUE(DEV_TTYUSB1.available());
    EXPECT_FALSE(DEV_TTYUSB0.available());

    // Nodes: type, numbers, and disks closed to everybody else.
    struct Node {
      const deviceNode* node;
      bool block;
      unsigned permissions;
    } nodes[] = {{&DEV_SDB1, true, 0660}, {&DEV_SR0, true, 0660}, {&DEV_TTYS3, false, 0777}, {&DEV_LPUSB2, false, 0777}};
    // The mode is compared exactly, so permission bits taken away by the umask would show up here.
    // lstat looks at the path itself and would not follow a link to some other node.
    for (const auto& n : nodes) {
      ASSERT_TRUE(n.node->mknod()) << n.node->path;
      struct stat info;
      ASSERT_EQ(lstat(n.node->path, &info), 0);
      EXPECT_EQ(S_ISBLK(info.st_mode), n.block) << n.node->path;
      EXPECT_EQ(info.st_mode & 0777, n.permissions) << n.node->path;
      EXPECT_EQ(major(info.st_rdev), n.node->major);
      EXPECT_EQ(minor(info.st_rdev), n.node->minor);
    }
    // True from mknod therefore says only that the path exists, not that it is a device node. The
    // later tests use this to put nodes of their own in place first.
    ASSERT_TRUE(writeTextFile("/dev/fd0", "a file"));
    EXPECT_TRUE(DEV_FD0.mknod()) << "an existing path is left alone";
    EXPECT_EQ(readTextFile("/dev/fd0"), "a file");
  });
}

// ---- disks ------------------------------------------------------------------------------------

TEST(Disks, FindingMedia) {
  EXPECT_SANDBOXED([] {
    enterRoot();
    sysDisk('b', false, 1);          // the second SATA disk only
    sysDisk('c', true, 2);           // a USB stick as sdc
    sysDisk('d', true, 0, 4);        // a USB floppy as sdd
    sysCdrom();
    // ATA indexes count the disks present, so index 0 is sdb when sda is missing. USB indexes from
    // 0 are fixed places, five to a disk: sda is 0, sdb 5, sdc 10 and sdc1 11, whether or not the
    // disk is there. Index -1 asks for the first USB disk present, here sdc, and 30 lies past the
    // table.
    struct Case {
      unsigned type;
      int index;
      const deviceNode* node;  // null: none
    } cases[] = {
        {DISK_ATA_DISK, 0, &DEV_ATA2_DISK}, {DISK_ATA_DISK, 1, nullptr},   {DISK_ATA_PARTITION, 0, &DEV_ATA2_P1},
        {DISK_USB, 0, &DEV_SDA},            {DISK_USB, 11, &DEV_SDC1},      {DISK_USB, -1, &DEV_SDC},
        {DISK_CDROM, 0, &DEV_SR0},          {DISK_FLOPPY, 0, &DEV_SDD},     {DISK_USB, 30, nullptr},
    };
    for (const auto& c : cases) {
      const diskNodeEntry* e = getDiskDeviceNode(c.type, c.index);
      EXPECT_EQ(e ? e->node : nullptr, c.node) << c.type << "/" << c.index;
    }
    // The floppy answer is kept for the life of the process.
    run("rm /sys/block/sdd");
    const diskNodeEntry* floppy = getDiskDeviceNode(DISK_FLOPPY, 0);
    EXPECT_TRUE(floppy && floppy->node == &DEV_SDD);

    // A record received from another process names "the first USB disk".
    bootWay received;
    received.markAsUSB();
    // The name carries the disk's fixed place, not its rank among those present: sdc is the third
    // letter, hence USB3, though it is the only stick.
    EXPECT_STREQ(received.device.name(), "USB3raw");
    EXPECT_EQ(getUSBDiskDeviceMedia(0), 0);
    EXPECT_EQ(getUSBDiskDeviceMedia(1), 1);
    // Read as an sd minor, 16 is the whole disk sdb, whose place in steps of five is 5; 200 lies
    // beyond the disks known and gives -1 with one error.
    EXPECT_EQ(getUSBDiskDeviceMedia(16), 5);
    LogCapture log;
    EXPECT_EQ(getUSBDiskDeviceMedia(200), -1);
    EXPECT_EQ(log.errors(), 1);
  });
}

TEST(Disks, MountChainsFailForRealAndSucceedThroughTheSeam) {
  EXPECT_SANDBOXED([] {
    loopImage image;
    // Without a loop device the body returns early and the test still passes, so the printed line
    // is the only sign that nothing was mounted.
    if (image.device.empty()) {
      std::printf("no loop device here: the mount paths are not run\n");
      return;
    }
    enterRoot();
    sysDisk('b', true, 1);
    sysCdrom();
    g_diskTiming = {2, 10, 10, 3, 10, 100};
    // Index 6 is 5 + 1, the first partition of sdb. The same medium appears as USB2p1 in the share
    // path and as 6 in the /mnt/usb-rdp path.
    diskDevice stick{DISK_USB, 6};  // sdb1
    diskDevice cd{DISK_CDROM, 0};
    {
      // No vfat, ntfs, udf or iso9660 in this kernel: every attempt fails and says so.
      LogCapture log;
      // One call walks the whole chain, and each of the three attempts must be logged exactly once
      // before it gives up.
      EXPECT_FALSE(stick.mount_SAMBA_hotplug());
      EXPECT_EQ(log.count("R/w FAT mount (\"/dev/sdb1\", \"/mnt/usb-smb/USB2p1\",..) failed, errno"), 1);
      EXPECT_EQ(log.count("R/o NTFS mount"), 1);
      EXPECT_EQ(log.count("R/o FAT mount"), 1);
      EXPECT_NE(access("/mnt/usb-smb/USB2p1", F_OK), 0) << "the mount point is removed again";
      EXPECT_FALSE(cd.mount_raw("/mnt/cd", MS_RDONLY, ""));
      EXPECT_EQ(log.count("Failed to mount media /dev/sr0 to /mnt/cd, errno"), 1);
    }

    // Through the seam, /dev/sdb1 being the image's loop device.
    ASSERT_EQ(unlink("/dev/sdb1") == 0 || errno == ENOENT, true);
    ASSERT_EQ(::mknod("/dev/sdb1", S_IFBLK | 0660, image.rdev), 0);
    // The pointer is global, so from here each mount goes to ext2, while the log goes on naming
    // the type that was asked for, as the VFAT line below shows.
    g_diskMount = mountAsExt2;
    LogCapture log;
    ASSERT_TRUE(stick.mount_RDPDR());
    EXPECT_EQ(log.count("Success: USB2p1 mounted VFAT r/w."), 1);
    struct stat info;
    // This checks the parent directory; the medium itself is mounted one level down, on
    // /mnt/usb-rdp/6.
    ASSERT_EQ(stat("/mnt/usb-rdp", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "mount points are not world-writable";
    EXPECT_TRUE(stick.mounted());
    // The flag picks the column searched in the mount table: false looks for the device, true for
    // the mount point.
    procMountsEntry entry("/dev/sdb1", false);
    EXPECT_STREQ(entry.mountPoint, "/mnt/usb-rdp/6");
    EXPECT_FALSE(entry.readOnly);
    // umount writes the path it found into this buffer without being told its size, so the caller
    // must leave enough room.
    char point[64] = "";
    ASSERT_TRUE(stick.umount(point));
    EXPECT_STREQ(point, "/mnt/usb-rdp/6");
    EXPECT_FALSE(stick.mounted());
    EXPECT_EQ(log.count("/dev/sdb1 unmounted from /mnt/usb-rdp/6."), 1);

    // The share path, and its removal.
    ASSERT_TRUE(stick.mount_SAMBA_hotplug());
    EXPECT_TRUE(procMountsEntry("/mnt/usb-smb/USB2p1", true).found);
    // Unmounting the share also removes its directory, so the path must be gone and not merely
    // empty.
    stick.umount_SAMBA_hotplug();
    EXPECT_NE(access("/mnt/usb-smb/USB2p1", F_OK), 0);

    // A busy target is tried again.
    static int calls;
    calls = 0;
    g_diskMount = [](const char* s, const char* t, const char* ty, unsigned long f, const void* d) {
      if (++calls <= 2) {
        errno = EBUSY;
        return -1;
      }
      return mountAsExt2(s, t, ty, f, d);
    };
    ASSERT_TRUE(stick.mount_SAMBA_hotplug());
    EXPECT_EQ(calls, 3);
    stick.umount_SAMBA_hotplug();
    // Left alone, the global seam would keep pointing at the counting lambda.
    g_diskMount = ::mount;
  });
}

TEST(Disks, SharingAndEvents) {
  EXPECT_SANDBOXED([] {
    enterRoot();
    sysDisk('a', false, 1);
    sysDisk('b', true, 1);
    sysCdrom();
    diskDevice cd{DISK_CDROM, 0}, ata{DISK_ATA_PARTITION, 0}, stick{DISK_USB, 6};
    ASSERT_TRUE(cd.mount_SAMBA());
    ASSERT_TRUE(ata.mount_SAMBA());
    ASSERT_TRUE(stick.mount_SAMBA());
    // The file is compared as a whole: the CD and the ATA partition each get an automounter line,
    // while the stick must add none and gets a plain directory under /mnt/usb-smb instead.
    EXPECT_EQ(readTextFile("/etc/auto.misc"),
              "CD -fstype=auto,ro,utf8 :/dev/sr0\n"
              "ATA1p1 -fstype=vfat,dirsync,sync,shortname=win95,utf8=yes :/dev/sda1\n");
    // readlink writes no closing 0. The zeroed buffer and the size less one provide it.
    char target[64] = "";
    ASSERT_GT(readlink("/mnt/samba-CD", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/automount/CD");
    struct stat info;
    EXPECT_TRUE(stat("/mnt/usb-smb/USB2p1", &info) == 0 && S_ISDIR(info.st_mode));
    EXPECT_STREQ(cd.mountpoint_RDPDR().text, "/mnt/rdpdr-CD");
    EXPECT_STREQ(stick.mountpoint_RDPDR().text, "/mnt/usb-rdp/6");
    // Only sr0 exists, so index 3 finds no medium, and the text "ERROR" takes the place of a path.
    diskDevice none{DISK_CDROM, 3};
    LogCapture quiet;
    EXPECT_STREQ(none.access_link_SAMBA().text, "ERROR") << "no such medium";

    // Hot-plug events: a live listener, a dead socket file, a plain file.
    run("mkdir -p /tmp/rdp");
    // bind creates the socket file, and closing the descriptor does not remove it; that is how the
    // dead entry below is made. The inner call needs the :: because the plain name already means
    // this lambda.
    auto listen = [](const char* path) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strcpy(a.sun_path, path);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(fd, 2);
      return fd;
    };
    const int live = listen("/tmp/rdp/live");
    close(listen("/tmp/rdp/dead"));
    ASSERT_TRUE(writeTextFile("/tmp/rdp/plain", "x"));
    std::string got;
    // The thread reads until the sender closes its end, so got is complete only after the join and
    // must not be looked at earlier.
    std::thread reader([&] {
      const int c = accept(live, nullptr, nullptr);
      char b[8];
      for (ssize_t n; (n = read(c, b, sizeof b)) > 0;) got.append(b, n);
      close(c);
    });
    g_diskTiming.eventWaitMs = 100;
    bootWay usb;
    usb.markAsUSB();
    LogCapture log;
    // One call goes through the whole folder: the live listener gets the bytes, the socket nobody
    // listens on is reported and deleted, and the plain file is neither.
    usb.device.sendEvent(false);
    reader.join();
    EXPECT_EQ(got, std::string("\x02\x05\xFF", 3));
    EXPECT_EQ(log.count("Pipe /tmp/rdp/dead is dead?"), 1);
    EXPECT_NE(access("/tmp/rdp/dead", F_OK), 0);
    EXPECT_EQ(access("/tmp/rdp/plain", F_OK), 0);
  });
}

TEST(Disks, BootMediumPerBootKind) {
  EXPECT_SANDBOXED([] {
    loopImage image;
    if (image.device.empty()) {
      std::printf("no loop device here: the boot medium is not mounted\n");
      return;
    }
    enterRoot();
    sysDisk('a', false, 1);
    sysDisk('c', true, 1);
    sysCdrom();
    g_diskTiming = {2, 10, 10, 3, 10, 100};
    g_diskMount = mountAsExt2;
    // All three nodes lead to the same image, so only the device name in the mount table tells
    // which one the boot kind chose. They must exist beforehand under exactly these names.
    for (const char* node : {"/dev/sr0", "/dev/sda1", "/dev/sdc"}) ASSERT_EQ(::mknod(node, S_IFBLK | 0660, image.rdev), 0);
    g_boot_rw = bootWay();
    EXPECT_NE(fatalTextOf([] { mountBootMedia(); }).find("Function: mountBootMedia"), std::string::npos)
        << "a network boot has no medium";
    struct Case {
      void (*mark)();
      const char* device;
    } cases[] = {{[] { g_boot_rw.markAsCDROM(); }, "/dev/sr0"},
                 {[] { g_boot_rw.markAsHDD(0); }, "/dev/sda1"},
                 {[] { g_boot_rw.markAsUSB(); }, "/dev/sdc"}};
    for (const auto& c : cases) {
      // The record is global, so it is reset before each mark; otherwise the previous case's kind
      // could carry over.
      g_boot_rw = bootWay();
      c.mark();
      ASSERT_TRUE(mountBootMedia()) << c.device;
      procMountsEntry entry("/bootmedia", true);
      EXPECT_STREQ(entry.device, c.device);
      EXPECT_TRUE(entry.readOnly) << c.device;
      // The mount point is freed for the next case, whose lookup by /bootmedia could otherwise
      // find this entry.
      ASSERT_EQ(umount2("/bootmedia", MNT_DETACH), 0);
    }
    // No medium that mounts: the boot stops.
    g_diskMount = ::mount;
    // With the real mount back in the seam, the nodes used above no longer help: the CD's file
    // systems are missing, and the call must end in the fatal text.
    g_boot_rw = bootWay();
    g_boot_rw.markAsCDROM();
    EXPECT_NE(fatalTextOf([] { mountBootMedia(); }).find("Function: mountBootMedia"), std::string::npos);
  });
}

// ---- printers ------------------------------------------------------------------------------------

TEST(Printers, DaemonsPortsAndSpeeds) {
  EXPECT_SANDBOXED([] {
    // The process factory's bytes: u32 length with the 0, the command, a flag byte.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, "/tmp/pfacctl");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The socket listens before the daemons are asked for, so a connection waits in the queue even
    // if the thread has not yet reached accept.
    ASSERT_EQ(listen(listener, 4), 0);
    printer_list_type list;
    list.add(new printer_entry_type{PRINTER_LPT1, 0});
    list.add(new printer_entry_type{PRINTER_COM1 + 1, 9600});
    std::string got;
    std::thread factory([&] {
      // Each start request comes over its own connection, whose closing ends the inner read loop;
      // the thread therefore waits for exactly two.
      for (int i = 0; i < 2; ++i) {
        const int c = accept(listener, nullptr, nullptr);
        char b[256];
        for (ssize_t n; (n = read(c, b, sizeof b)) > 0;) got.append(b, n);
        close(c);
      }
    });
    EXPECT_TRUE(printer_startDaemon(list, 0));
    EXPECT_TRUE(printer_startDaemon(list, 1));
    factory.join();
    // The arguments are the list index, the port number and the speed: the second entry is index
    // 1, port 4 (COM1 + 1), at 9600.
    const std::string first = "/sbin/printer 0 1 0", second = "/sbin/printer 1 4 9600";
    std::string expected;
    for (const auto& c : {first, second}) {
      // The length counts the closing 0 but not the flag byte. The first command has 19
      // characters, so it says 20 and the message takes 4 + 20 + 1 = 25 bytes; the second takes
      // 28, which makes 53 in all.
      const uint32_t n = static_cast<uint32_t>(c.size() + 1);
      expected.append(reinterpret_cast<const char*>(&n), 4);
      expected += c;
      expected += '\0';
      expected += '\0';
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(got.substr(4, first.size()), first);
    EXPECT_NE(got.find(second), std::string::npos);
    {
      LogCapture log;
      EXPECT_FALSE(printer_startDaemon(list, 2));
      EXPECT_EQ(log.errors(), 2) << "the vector's range check and ours";
    }

    EXPECT_EQ(printer_getDevice(PRINTER_LPT2, 0), &DEV_LP1);
    // Port 5 is COM1 + 2, as the 4 in the second command above is COM1 + 1, so it has to give the
    // third serial port.
    EXPECT_EQ(printer_getDevice(static_cast<printer_port>(5), 0), &DEV_TTYS2);
    EXPECT_EQ(printer_getDevice(PRINTER_USB, 3), &DEV_LPUSB3);
    EXPECT_EQ(printer_getDevice(PRINTER_USB_COM, 0), &DEV_TTYUSB0);
    {
      LogCapture log;
      EXPECT_EQ(printer_getDevice(PRINTER_USB, 4), nullptr);
      EXPECT_EQ(log.errors(), 1);
    }

    // Speeds on a pty standing in for the serial port.
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct Speed {
      int speed;
      speed_t code;
    } speeds[] = {{1200, B1200}, {9600, B9600}, {115200, B115200}};
    for (const auto& s : speeds) {
      // The settings are read back from the descriptor after each call, so every speed in the list
      // has to replace the one before it.
      printer_extraCtl(slave, PRINTER_COM1, s.speed);
      termios t;
      ASSERT_EQ(tcgetattr(slave, &t), 0);
      EXPECT_EQ(cfgetospeed(&t), s.code) << s.speed;
      // With IGNBRK set a break on the line is ignored, and with BRKINT clear it cannot raise a
      // signal.
      EXPECT_TRUE(t.c_iflag & IGNBRK);
      EXPECT_FALSE(t.c_iflag & BRKINT);
    }
    LogCapture log;
    printer_extraCtl(slave, PRINTER_COM1, 1000);
    EXPECT_EQ(log.errors(), 1) << "a speed not in the list";
    termios before, after;
    tcgetattr(slave, &before);
    // On a parallel port neither the bad speed nor the good one may change the settings or log
    // anything, so the count below stays at the one error from the serial port.
    printer_extraCtl(slave, PRINTER_LPT1, 1000);
    printer_extraCtl(slave, PRINTER_LPT1, 19200);
    tcgetattr(slave, &after);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "a parallel port is left alone";
    EXPECT_EQ(log.errors(), 1);
  });
}
