// A disk medium of the terminal named by its kind and number: the CD-ROM,
// the first USB disk, the first partition of ATA disk 2.  The boot-medium
// record holds one; the stream routine here is the form it travels in.
#pragma once

#include "deviceNode.h"
#include "fstream.h"
#include "stroka.h"

// Kinds of disk media (u32 in every record).
enum diskDeviceType : unsigned {
  DISK_FLOPPY = 1,         // the built-in drive or a USB floppy
  DISK_CDROM = 2,
  DISK_ATA_PARTITION = 3,  // first partition of an ATA disk
  DISK_ATA_DISK = 4,       // whole ATA disk
  DISK_USB = 5,            // USB disk, whole or partition
};

// One entry of the disk-node table: a node and the kind of medium it counts
// as.  50 entries: the floppy, ATA disks, ATA first partitions, USB disks
// each followed by its partitions, the USB disks again as floppy candidates,
// the CD-ROM.
struct diskNodeEntry {
  const deviceNode* node;
  unsigned type;
};
constexpr int DISK_NODES = 50;
extern diskNodeEntry s_diskNodes[DISK_NODES];

// Waits of the disk code, and the one call that mounts, so that tests can
// run the retries fast and mount a real image where this kernel lacks the
// media's file systems.
struct diskTiming {
  int cdromPasses = 100;
  int cdromPassMs = 300;
  int usbPassMs = 150;
  int busyRetries = 40;
  int busyRetryMs = 100;
  int eventWaitMs = 3000;  // for a /tmp/rdp listener
};
extern diskTiming g_diskTiming;
extern int (*g_diskMount)(const char* source, const char* target, const char* type, unsigned long flags,
                          const void* data);

struct diskDevice {
  unsigned type = 0;  // diskDeviceType; 0 = none chosen yet
  int index = -1;     // among the table's entries of that type; -1: the first USB disk present
  // The medium's table entry once looked up.  Meaningful only in the process
  // that looked it up: it never travels (a record image carries a zero slot).
  diskNodeEntry* cachedNode = nullptr;

  // Stream form, 8 bytes: the type, then the index (u32 and i32, host order).
  // The first field that fails gives an internal-error report and false;
  // fields read before a failure keep their new values.  read leaves the
  // cached entry alone.
  bool write(const streamOutFileOps& out) const;
  bool read(const streamInFileOps& in);

  // The medium's node: the cached entry, else looked up (and cached).  Index
  // -1 names the first USB disk present.
  bool available();
  diskNodeEntry* node();
  const char* name();  // the node's name, or "ERROR"
  // The node's /dev path has a line in /proc/mounts.
  bool mounted();
  // Mounts the medium on dir (made 0755): a CD-ROM as udf, then iso9660,
  // anything else as vfat.
  bool mount_raw(const char* dir, unsigned long flags, const char* options);
  // Read-only, for media that may come late: the CD-ROM waits for its
  // medium, USB disks are looked for pass after pass.
  bool mount_raw_delayed(const char* dir);
  bool mount_raw_delayed_cdrom(const char* dir);
  bool mount_raw_delayed_usbflash(const char* dir, int passes);
  // Lazy unmount of the node's mount; its mount point into buffer (64 bytes).
  bool umount(char* buffer);
  // "/mnt/usb-smb/<name>" (USB) or "/mnt/samba-<name>"; "/mnt/usb-rdp/<index>"
  // (USB) or "/mnt/rdpdr-<name>"; "ERROR" without a node.
  stroka_base<char> access_link_SAMBA();
  stroka_base<char> mountpoint_RDPDR();
  // Shared through the automounter: the link and a line of /etc/auto.misc.
  bool mount_SAMBA();
  // Shared by mounting it on its share path: vfat read-write, else ntfs,
  // else vfat read-only.
  bool mount_SAMBA_hotplug();
  void umount_SAMBA_hotplug();
  // Mounted for the remote-desktop redirection.
  bool mount_RDPDR();
  // Tells every listener in /tmp/rdp: 1 added or 2 removed, type, index.
  void sendEvent(bool added);

 private:
  diskNodeEntry* chooseNode(bool quiet);
};

diskNodeEntry* getDiskDeviceNode(unsigned type, int index);
// The number among the USB-disk entries of the node with this minor; -1.
int getUSBDiskDeviceMedia(int minor);
// The USB interface at path (ending in '/') is a mass-storage floppy (8/4).
bool disk_checkUSBFloppy(const char* path);

// One line of /proc/mounts, looked up by mount point or by device.  Fields
// stand as the file has them (octal escapes are not decoded); a line whose
// device or mount point has 64 characters or more, or whose type has 32 or
// more, cannot be held and is passed over, never matched by a cut prefix.
struct procMountsEntry {
  procMountsEntry(const char* key, bool byMountPoint);

  bool found = false;
  char device[64] = {};
  char mountPoint[64] = {};
  char type[32] = {};
  bool readOnly = true;  // unless the options begin with "rw"
};
