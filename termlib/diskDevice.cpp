// Disk media: the stream routine of a medium's name.  (Looking media up,
// mounting and sharing them belong to the device code.)
#include "diskDevice.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "misc2.h"
#include "stroka.h"
#include "textConfigFile.h"

namespace {

// Turns a medium, given as a type and an index, into a row of the device node table, and mounts,
// unmounts, shares and announces it. Nearly every diskDevice method starts with chooseNode, which
// asks getDiskDeviceNode once and keeps the row found. The mount methods then create the mount
// point and the device node before they call mount, and differ in how long they wait and which
// file systems they try. Whether and where a medium is mounted is read back from /proc/mounts
// through procMountsEntry, not remembered here.
constexpr const char* kSource = "diskDevice";

}  // namespace

diskTiming g_diskTiming;
// Mount calls in this file go through this pointer by way of mountCall, so replacing it diverts
// them all; umount2 is called directly.
int (*g_diskMount)(const char*, const char*, const char*, unsigned long, const void*) = ::mount;

// Row order defines the index of a medium within its type. USB has five rows per disk, the whole
// disk and then four partitions, so DEV_SDA is 0, DEV_SDB is 5 and DEV_SDC2 is 12. The same sd
// nodes appear again as floppies, because a USB floppy drive shows up as an sd disk.
diskNodeEntry s_diskNodes[DISK_NODES] = {
    {&DEV_FD0, DISK_FLOPPY},
    {&DEV_ATA1_DISK, DISK_ATA_DISK}, {&DEV_ATA2_DISK, DISK_ATA_DISK}, {&DEV_ATA3_DISK, DISK_ATA_DISK},
    {&DEV_ATA4_DISK, DISK_ATA_DISK}, {&DEV_ATA5_DISK, DISK_ATA_DISK}, {&DEV_ATA6_DISK, DISK_ATA_DISK},
    {&DEV_ATA1_P1, DISK_ATA_PARTITION}, {&DEV_ATA2_P1, DISK_ATA_PARTITION}, {&DEV_ATA3_P1, DISK_ATA_PARTITION},
    {&DEV_ATA4_P1, DISK_ATA_PARTITION}, {&DEV_ATA5_P1, DISK_ATA_PARTITION}, {&DEV_ATA6_P1, DISK_ATA_PARTITION},
    {&DEV_SDA, DISK_USB}, {&DEV_SDA1, DISK_USB}, {&DEV_SDA2, DISK_USB}, {&DEV_SDA3, DISK_USB}, {&DEV_SDA4, DISK_USB},
    {&DEV_SDB, DISK_USB}, {&DEV_SDB1, DISK_USB}, {&DEV_SDB2, DISK_USB}, {&DEV_SDB3, DISK_USB}, {&DEV_SDB4, DISK_USB},
    {&DEV_SDC, DISK_USB}, {&DEV_SDC1, DISK_USB}, {&DEV_SDC2, DISK_USB}, {&DEV_SDC3, DISK_USB}, {&DEV_SDC4, DISK_USB},
    {&DEV_SDD, DISK_USB}, {&DEV_SDD1, DISK_USB}, {&DEV_SDD2, DISK_USB}, {&DEV_SDD3, DISK_USB}, {&DEV_SDD4, DISK_USB},
    {&DEV_SDE, DISK_USB}, {&DEV_SDE1, DISK_USB}, {&DEV_SDE2, DISK_USB}, {&DEV_SDE3, DISK_USB}, {&DEV_SDE4, DISK_USB},
    {&DEV_SDF, DISK_USB}, {&DEV_SDF1, DISK_USB}, {&DEV_SDF2, DISK_USB}, {&DEV_SDF3, DISK_USB}, {&DEV_SDF4, DISK_USB},
    {&DEV_SDA, DISK_FLOPPY}, {&DEV_SDB, DISK_FLOPPY}, {&DEV_SDC, DISK_FLOPPY},
    {&DEV_SDD, DISK_FLOPPY}, {&DEV_SDE, DISK_FLOPPY}, {&DEV_SDF, DISK_FLOPPY},
    {&DEV_SR0, DISK_CDROM},
};

namespace {

int s_floppySlot = -2;  // not searched yet; -1: searched, none

// Mount points of the disk code, with any folder missing above them: root's,
// readable by all, writable by none else.
bool makeDir(const char* dir) {
  char path[256];
  SCOPY(path, dir);
  // Starts past the leading slash, which would otherwise be cut to an empty path. For "/a/b/c" the
  // loop makes "/a" and "/a/b", and the return line makes the whole path.
  for (char* p = path + 1; *p; ++p)
    if (*p == '/') {
      *p = 0;
      // The result is ignored: a parent usually exists already, and a real failure makes the last
      // mkdir fail too.
      mkdir(path, 0755);
      *p = '/';
    }
  return mkdir(path, 0755) == 0 || errno == EEXIST;
}

int mountCall(const char* source, const char* target, const char* type, unsigned long flags, const char* options) {
  return g_diskMount(source, target, type, flags, options);
}

// Mount, and while the target is busy, again, 40 more times at the most.
int _mountRetryBusy(const char* source, const char* target, const char* type, unsigned long flags,
                    const char* options) {
  int r = mountCall(source, target, type, flags, options);
  // Only EBUSY is worth waiting for; any other error returns at once. The mount is the last call
  // made, so errno still belongs to it when the caller logs it.
  for (int i = 0; i < g_diskTiming.busyRetries && r != 0 && errno == EBUSY; ++i) {
    mssleep(g_diskTiming.busyRetryMs);
    r = mountCall(source, target, type, flags, options);
  }
  return r;
}

// A CD-ROM as udf, else as iso9660, saying which.
bool mountCdrom(const char* path, const char* dir, unsigned long flags, const char* options) {
  // A disc that carries both file systems is mounted as udf because that is tried first. When both
  // fail, errno is the one from iso9660.
  if (mountCall(path, dir, "udf", flags, options) == 0) return amessage("UDF media %s mounted to %s.", path, dir), true;
  if (mountCall(path, dir, "iso9660", flags, options) == 0)
    return amessage("ISO 9660 media %s mounted to %s.", path, dir), true;
  return false;
}

// The entry must point into s_diskNodes, or the subtraction has no meaning.
int slotOf(const diskNodeEntry* e) { return static_cast<int>(e - s_diskNodes); }

}  // namespace

// Finds the table row for a type and index, or null. Floppies ignore the index and share one
// remembered answer, ATA media are counted among those present, and the other types by their fixed
// row. Except for ATA media and the USB index -1, a returned row may therefore belong to a device
// that is absent.
diskNodeEntry* getDiskDeviceNode(unsigned type, int index) {
  if (type == DISK_USB && index == -1) {
    // The first USB disk present: what a record of a USB boot names.
    for (diskNodeEntry& e : s_diskNodes)
      if (e.type == DISK_USB && e.node->available()) return &e;
    return nullptr;
  }
  if (index < 0) return internalErrorAt(kSource, "getDiskDeviceNode", __LINE__), nullptr;
  if (type == DISK_FLOPPY) {
    // Both outcomes of the first search last for the life of the process, so neither a found nor a
    // missing floppy drive is looked for again.
    if (s_floppySlot >= 0) return &s_diskNodes[s_floppySlot];
    if (s_floppySlot == -1) return nullptr;
    int builtIn = -1;
    for (diskNodeEntry& e : s_diskNodes) {
      if (e.type != DISK_FLOPPY) continue;
      if (e.node == &DEV_FD0) {
        // The built-in drive is only noted here, so that a USB floppy drive found later in the
        // table takes precedence.
        builtIn = slotOf(&e);
        continue;
      }
      if (!e.node->available()) continue;
      // From the disk's sysfs folder up to its USB interface.
      char path[256];
      SCOPY(path, e.node->probe);
      char* dev = std::strstr(path, "/dev");
      if (!dev) {
        internalErrorAt(kSource, "getDiskDeviceNode", __LINE__);
        continue;
      }
      *dev = 0;
      // Five levels up from the folder that held "dev". The closing slash is needed because
      // disk_checkUSBFloppy appends file names directly.
      SCAT(path, "/../../../../../");
      if (disk_checkUSBFloppy(path)) {
        s_floppySlot = slotOf(&e);
        return &e;
      }
    }
    if (builtIn >= 0 && s_diskNodes[builtIn].node->available()) {
      s_floppySlot = builtIn;
      return &s_diskNodes[builtIn];
    }
    s_floppySlot = -1;
    return nullptr;
  }
  int n = 0;
  for (diskNodeEntry& e : s_diskNodes) {
    if (e.type != type) continue;
    // Absent ATA devices are skipped in the count: if only DEV_ATA2_DISK and DEV_ATA5_DISK are
    // present, index 1 is DEV_ATA5_DISK. USB rows count even when absent, so the index of a stick
    // does not shift as others come and go.
    const bool counts = (type == DISK_ATA_PARTITION || type == DISK_ATA_DISK) ? e.node->available() : true;
    if (counts && n++ == index) return &e;
  }
  return nullptr;
}

// The reverse of getDiskDeviceNode for USB: it counts rows the same way, absent ones included, so
// the result can serve as an index there. The minor of DEV_SDB gives 5. An unknown minor is
// reported and gives -1.
int getUSBDiskDeviceMedia(int minor) {
  int n = 0;
  for (const diskNodeEntry& e : s_diskNodes) {
    if (e.type != DISK_USB) continue;
    if (e.node->minor == minor) return n;
    ++n;
  }
  internalErrorAt(kSource, "getUSBDiskDeviceMedia", __LINE__);
  return -1;
}

bool disk_checkUSBFloppy(const char* path) {
  const int klass = read_int("%sbInterfaceClass", path);
  const int subclass = read_int("%sbInterfaceSubClass", path);
  if (klass < 0 || subclass < 0) return internalErrorAt(kSource, "disk_checkUSBFloppy", __LINE__), false;
  // In the USB standard, class 8 is mass storage and subclass 4 is the UFI command set of floppy
  // drives.
  return klass == 8 && subclass == 4;
}

// ---- one medium ---------------------------------------------------------------------

diskNodeEntry* diskDevice::chooseNode(bool quiet) {
  // Only a row that was found is kept; after a failure the next call searches again. Once set, it
  // wins over type and index, so changing those later has no effect on the node used.
  if (cachedNode) return cachedNode;
  // This report is made even when quiet is set; quiet silences only the one for a medium not
  // found.
  if (index < 0 && type != DISK_USB) {
    internalErrorAt(kSource, "chooseNode", __LINE__);
    return nullptr;
  }
  cachedNode = getDiskDeviceNode(type, index);
  if (!cachedNode && !quiet) internalErrorAt(kSource, "chooseNode", __LINE__);
  return cachedNode;
}

bool diskDevice::available() {
  const diskNodeEntry* e = chooseNode(true);
  // The node is asked afresh each time, since a cached row says nothing about whether the device
  // is still there.
  return e && e->node->available();
}

diskNodeEntry* diskDevice::node() { return chooseNode(false); }

const char* diskDevice::name() {
  const diskNodeEntry* e = chooseNode(false);
  return e ? e->node->name : "ERROR";
}

bool diskDevice::mounted() {
  const diskNodeEntry* e = chooseNode(false);
  // Matches the device column, so it tells whether this node is mounted anywhere, not at one
  // particular place.
  return e && procMountsEntry(e->node->path, false).found;
}

bool diskDevice::mount_raw(const char* dir, unsigned long flags, const char* options) {
  const diskNodeEntry* e = chooseNode(false);
  if (!e) return false;
  // Checked before makeDir, so an absent medium leaves no new folder behind.
  if (!e->node->available()) return internalErrorAt(kSource, "mount_raw", __LINE__), false;
  makeDir(dir);
  e->node->mknod();
  const char* path = e->node->path;
  if (type == DISK_CDROM) {
    if (mountCdrom(path, dir, flags, options)) return true;
  } else if (mountCall(path, dir, "vfat", flags, options) == 0) {
    return amessage("Success: media %s mounted to %s.", path, dir), true;
  }
  dmessage("ERROR", kSource, "mount_raw", __LINE__, "Failed to mount media %s to %s, errno %d.", path, dir, errno);
  return false;
}

bool diskDevice::mount_raw_delayed(const char* dir) {
  if (type == DISK_CDROM) return mount_raw_delayed_cdrom(dir);
  // An index of -1 means the first USB disk whatever the type, CD-ROM excepted, which was handled
  // above. The remaining media get one read-only attempt without waiting.
  if (type == DISK_USB || index == -1) return mount_raw_delayed_usbflash(dir, 100);
  return mount_raw(dir, MS_RDONLY, "");
}

bool diskDevice::mount_raw_delayed_cdrom(const char* dir) {
  if (type != DISK_CDROM) return internalErrorAt(kSource, "mount_raw_delayed_cdrom", __LINE__), false;
  const diskNodeEntry* e = nullptr;
  // Waits for a table row, not for a drive. CD-ROM rows count even when absent, so index 0 is
  // found on the first try without a sleep, and availability is tested separately below.
  for (int i = 0; i < g_diskTiming.cdromPasses && !(e = chooseNode(true)); ++i) mssleep(g_diskTiming.cdromPassMs);
  if (!e) {
    dmessage("ERROR", kSource, "mount_raw_delayed_cdrom", __LINE__, "Failed to mount CDROM to %s, errno %d.", dir,
             errno);
    return false;
  }
  if (!e->node->available()) return internalErrorAt(kSource, "mount_raw_delayed_cdrom", __LINE__), false;
  makeDir(dir);
  e->node->mknod();
  const char* path = e->node->path;
  for (int pass = 0; pass < g_diskTiming.cdromPasses; ++pass) {
    // No wait before the first attempt; the later ones give a freshly inserted disc time to become
    // readable.
    if (pass) mssleep(g_diskTiming.cdromPassMs);
    if (mountCdrom(path, dir, MS_RDONLY, "")) return true;
  }
  dmessage("ERROR", kSource, "mount_raw_delayed_cdrom", __LINE__, "Failed to mount CDROM %s to %s, errno %d.", path,
           dir, errno);
  return false;
}

bool diskDevice::mount_raw_delayed_usbflash(const char* dir, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    // Sleeps before the first pass too, so even a stick that is already present costs one
    // interval.
    mssleep(g_diskTiming.usbPassMs);
    for (diskNodeEntry& e : s_diskNodes) {
      if (e.type != DISK_USB || !e.node->available()) continue;
      // Set before the attempt, replacing any earlier choice, so that after a success name, umount
      // and the rest refer to the disk really mounted. After a failure it stays on the last one
      // tried. A partitioned stick normally fails on its whole-disk row and succeeds on a
      // partition row that follows.
      cachedNode = &e;
      makeDir(dir);
      e.node->mknod();
      if (mountCall(e.node->path, dir, "vfat", MS_RDONLY, "") == 0) {
        amessage("Success: first USB disk mounted to %s.", dir);
        return true;
      }
    }
  }
  dmessage("ERROR", kSource, "mount_raw_delayed_usbflash", __LINE__, "Failed to mount first USB disk to %s.", dir);
  return false;
}

bool diskDevice::umount(char* buffer) {
  const diskNodeEntry* e = chooseNode(false);
  if (!e) return false;
  procMountsEntry entry(e->node->path, false);
  // Not being mounted is an ordinary outcome here and is not reported.
  if (!entry.found) return false;
  // MNT_DETACH takes the file system out of the tree at once even while files on it are open; the
  // kernel finishes the release when the last one is closed.
  if (umount2(entry.mountPoint, MNT_DETACH) != 0) return false;
  amessage("%s unmounted from %s.", e->node->path, entry.mountPoint);
  // Copies the whole array, not just the text, so the buffer must be at least as large as
  // procMountsEntry::mountPoint.
  if (buffer) std::memcpy(buffer, entry.mountPoint, sizeof entry.mountPoint);
  return true;
}

stroka_base<char> diskDevice::access_link_SAMBA() {
  const diskNodeEntry* e = chooseNode(false);
  if (!e) return "ERROR";
  return stroka_base<char>(
      tmpStroka<char, 64>(type == DISK_USB ? "/mnt/usb-smb/%s" : "/mnt/samba-%s", e->node->name));
}

stroka_base<char> diskDevice::mountpoint_RDPDR() {
  const diskNodeEntry* e = chooseNode(false);
  if (!e) return "ERROR";
  // USB folders are named by index, not by node name: index 6 gives /mnt/usb-rdp/6.
  if (type == DISK_USB) return stroka_base<char>(tmpStroka<char, 64>("/mnt/usb-rdp/%d", index));
  return stroka_base<char>(tmpStroka<char, 64>("/mnt/rdpdr-%s", e->node->name));
}

bool diskDevice::mount_SAMBA() {
  const diskNodeEntry* e = chooseNode(false);
  if (!e) return internalErrorAt(kSource, "mount_SAMBA", __LINE__), false;
  e->node->mknod();
  const stroka_base<char> share = access_link_SAMBA();
  // For USB only the folder is prepared; mount_SAMBA_hotplug later mounts onto the same path from
  // access_link_SAMBA.
  if (type == DISK_USB) {
    makeDir(share.text);
    return true;
  }
  if (!e->node->available()) return internalErrorAt(kSource, "mount_SAMBA", __LINE__), false;
  const tmpStroka<char, 64> target("/automount/%s", e->node->name);
  // Other media are shared through a link into /automount, so the automounter mounts them on first
  // access. A link that already exists is kept.
  if (symlink(target, share.text) != 0 && errno != EEXIST) return internalErrorAt(kSource, "mount_SAMBA", __LINE__), false;
  // Appending keeps the lines of other media. Each line is an automounter map entry: the key that
  // matches the link's target, the options, and the device after a colon.
  std::FILE* f = std::fopen("/etc/auto.misc", "a");
  if (!f) return internalErrorAt(kSource, "mount_SAMBA", __LINE__), false;
  if (type == DISK_CDROM)
    std::fprintf(f, "%s -fstype=auto,ro,utf8 :%s\n", e->node->name, e->node->path);
  else
    std::fprintf(f, "%s -fstype=vfat,dirsync,sync,shortname=win95,utf8=yes :%s\n", e->node->name, e->node->path);
  if (std::fclose(f) != 0) return internalErrorAt(kSource, "mount_SAMBA", __LINE__), false;
  return true;
}

namespace {

// vfat read-write, else ntfs read-only, else vfat read-only; the failures logged.
bool mountShared(const char* path, const char* point, unsigned long rwFlags, const char** label, bool* readWrite) {
  // A write-protected FAT medium fails here, fails again as ntfs, and ends in the read-only vfat
  // attempt. Each of the three has its own busy retries, so 40 retries allow up to 123 mount
  // calls. The label and readWrite outputs are set only on success.
  if (_mountRetryBusy(path, point, "vfat", rwFlags, "shortname=win95,utf8=yes") == 0) {
    *label = "VFAT";
    *readWrite = true;
    return true;
  }
  amessage("R/w FAT mount (\"%s\", \"%s\",..) failed, errno %d.", path, point, errno);
  if (_mountRetryBusy(path, point, "ntfs", MS_RDONLY, "nls=utf8") == 0) {
    *label = "NTFS";
    *readWrite = false;
    return true;
  }
  amessage("R/o NTFS mount (\"%s\", \"%s\",..) failed, errno %d.", path, point, errno);
  if (_mountRetryBusy(path, point, "vfat", MS_RDONLY, "shortname=win95,utf8=yes") == 0) {
    *label = "VFAT";
    *readWrite = false;
    return true;
  }
  amessage("R/o FAT mount (\"%s\", \"%s\",..) failed, errno %d.", path, point, errno);
  return false;
}

}  // namespace

bool diskDevice::mount_SAMBA_hotplug() {
  const diskNodeEntry* e = chooseNode(false);
  if (!e) return internalErrorAt(kSource, "mount_SAMBA_hotplug", __LINE__), false;
  const stroka_base<char> point = access_link_SAMBA();
  makeDir(point.text);
  e->node->mknod();
  const char* label;
  bool readWrite;
  // Both flags make directory changes and file data go to the medium synchronously, which limits
  // the loss when a stick is pulled out.
  if (!mountShared(e->node->path, point.text, MS_DIRSYNC | MS_SYNCHRONOUS, &label, &readWrite)) {
    // Removes the folder made above, so that a failed medium does not show up as an empty one in
    // the share.
    if (rmdir(point.text) != 0) internalErrorAt(kSource, "mount_SAMBA_hotplug", __LINE__);
    return false;
  }
  amessage("Success: %s mounted.", e->node->name);
  return true;
}

void diskDevice::umount_SAMBA_hotplug() {
  // umount fills this with the mount point it found, which is then the folder to remove. The order
  // matters, as rmdir refuses a folder that is still a mount point.
  char point[64] = "";
  if (!umount(point)) return internalErrorAt(kSource, "umount_SAMBA_hotplug", __LINE__);
  if (rmdir(point) != 0) internalErrorAt(kSource, "umount_SAMBA_hotplug", __LINE__);
}

bool diskDevice::mount_RDPDR() {
  const diskNodeEntry* e = chooseNode(false);
  if (!e || !e->node->available()) return internalErrorAt(kSource, "mount_RDPDR", __LINE__), false;
  const stroka_base<char> point = mountpoint_RDPDR();
  makeDir(point.text);
  e->node->mknod();
  const char* path = e->node->path;
  const char* label;
  bool readWrite = false;
  if (type == DISK_CDROM) {
    // Repeats the udf and iso9660 order of mountCdrom, but with the utf8 option and a label for
    // the final message; busy mounts are not retried here.
    if (mountCall(path, point.text, "udf", MS_RDONLY, "utf8") == 0) {
      label = "UDF";
    } else {
      amessage("UDF mount (\"%s\", \"%s\",..) failed, errno %d.", path, point.text, errno);
      if (mountCall(path, point.text, "iso9660", MS_RDONLY, "utf8") != 0) {
        amessage("ISO 9660 mount (\"%s\", \"%s\",..) failed, errno %d.", path, point.text, errno);
        return false;
      }
      label = "ISOFS";
    }
  } else if (!mountShared(path, point.text, MS_DIRSYNC, &label, &readWrite)) {
    return false;
  }
  amessage("Success: %s mounted %s %s.", e->node->name, label, readWrite ? "r/w" : "r/o");
  return true;
}

void diskDevice::sendEvent(bool added) {
  // The message is three bytes: 1 for added or 2 for removed, the type, the index. Each value is
  // cut to one byte, so an index of -1 travels as 255.
  const unsigned char event[3] = {static_cast<unsigned char>(added ? 1 : 2), static_cast<unsigned char>(type),
                                  static_cast<unsigned char>(index)};
  dirEnum rdp("/tmp/rdp");
  while (rdp.seek()) {
    struct stat info;
    const stroka_base<char> path = rdp.entryPath();
    // lstat does not follow links, so only sockets lying in the folder itself are contacted.
    if (lstat(path.text, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    streamIOFileUNUXDOMSock listener;
    if (listener.openWait(path.text, g_diskTiming.eventWaitMs)) {
      for (unsigned char b : event) listener.out.bin(&b, 1);
      listener.close();
      continue;
    }
    dmessage("ERROR", kSource, "sendEvent", __LINE__, "Pipe %s is dead?", path.text);
    // A socket nobody answers within the wait is deleted, so the next event does not wait for it
    // again.
    if (unlink(path.text) != 0) internalErrorAt(kSource, "sendEvent", __LINE__);
  }
}

bool diskDevice::write(const streamOutFileOps& out) const {
  // Eight bytes in the machine's own byte order. The cached node stays out, as a pointer means
  // nothing to another process.
  if (!out.bin(&type, 4)) return internalErrorAt(kSource, "write", 143), false;
  if (!out.bin(&index, 4)) return internalErrorAt(kSource, "write", 144), false;
  return true;
}

// Read into a fresh object: cachedNode is not cleared, and chooseNode would go on returning the
// old row. If the index fails, the type has already been replaced.
bool diskDevice::read(const streamInFileOps& in) {
  if (!in.bin(&type, 4)) return internalErrorAt(kSource, "read", 136), false;
  if (!in.bin(&index, 4)) return internalErrorAt(kSource, "read", 137), false;
  return true;
}

// ---- /proc/mounts ---------------------------------------------------------------

namespace {

// The next blank-separated field of line from *at; false when there is none
// (no blank after it when more must follow).
bool field(const char* line, int& at, const char*& start, int& length, bool last) {
  // The result points into the line without a terminator, so it must be used with its length. In
  // "/dev/sda1 /mnt/a vfat rw" the first call gives length 9 and moves at to 10, the second gives
  // length 6 and moves it to 17.
  start = line + at;
  const char* blank = std::strchr(start, ' ');
  if (!blank) {
    if (!last) return false;
    length = static_cast<int>(std::strlen(start));
  } else {
    length = static_cast<int>(blank - start);
  }
  at += length + (blank ? 1 : 0);
  return true;
}

}  // namespace

// Looks for the first line of /proc/mounts whose device, or mount point when byMountPoint is set,
// equals key. The entry is filled and found set only after the whole line has passed its checks,
// so every early return leaves the fields untouched. The kernel writes a blank inside a path as
// \040, and the key is compared with that raw text.
procMountsEntry::procMountsEntry(const char* key, bool byMountPoint) {
  if (!key || !fileExist("/proc/mounts")) {
    internalErrorAt(kSource, "procMountsEntry", __LINE__);
    return;
  }
  textConfigFile_tmpl<char, char> file;
  if (!file.open("/proc/mounts")) {
    internalErrorAt(kSource, "procMountsEntry", __LINE__);
    return;
  }
  const int keyLength = static_cast<int>(std::strlen(key));
  while (file.read(false)) {
    const char* line = file.line.text;
    int at = 0;
    const char *device, *point, *type, *options;
    int deviceLength, pointLength, typeLength, optionsLength;
    if (!field(line, at, device, deviceLength, false) || !field(line, at, point, pointLength, false)) {
      internalErrorAt(kSource, "procMountsEntry", __LINE__);
      return;
    }
    const char* compared = byMountPoint ? point : device;
    const int comparedLength = byMountPoint ? pointLength : deviceLength;
    // Comparing lengths first keeps "/dev/sda" from matching "/dev/sda1".
    if (comparedLength != keyLength || std::memcmp(compared, key, keyLength) != 0) continue;
    if (!field(line, at, type, typeLength, false)) {
      internalErrorAt(kSource, "procMountsEntry", __LINE__);
      return;
    }
    // A line too long for the entry is passed over, never matched cut.
    if (deviceLength >= static_cast<int>(sizeof this->device) ||
        pointLength >= static_cast<int>(sizeof mountPoint) || typeLength >= static_cast<int>(sizeof this->type))
      continue;
    // Cannot fail with last set: without a further blank the field simply runs to the end of the
    // line.
    field(line, at, options, optionsLength, true);
    bool ro;
    // The kernel puts ro or rw first in the options, so two letters decide; setting bit 0x20 makes
    // the test ignore case. Anything else ends the search with a report.
    if (optionsLength >= 2 && (options[0] | 0x20) == 'r' && (options[1] | 0x20) == 'o') {
      ro = true;
    } else if (optionsLength >= 2 && (options[0] | 0x20) == 'r' && (options[1] | 0x20) == 'w') {
      ro = false;
    } else {
      internalErrorAt(kSource, "procMountsEntry", __LINE__);
      return;
    }
    std::memcpy(this->device, device, deviceLength);
    // The length check above kept each text shorter than its array, which leaves room for this
    // terminator.
    this->device[deviceLength] = 0;
    std::memcpy(mountPoint, point, pointLength);
    mountPoint[pointLength] = 0;
    std::memcpy(this->type, type, typeLength);
    this->type[typeLength] = 0;
    readOnly = ro;
    found = true;
    return;
  }
}
