// A disk medium of the terminal named by its kind and number: the CD-ROM,
// the first USB disk, the first partition of ATA disk 2.  The boot-medium
// record holds one; the stream routine here is the form it travels in.
#pragma once

#include "fstream.h"

// Kinds of disk media (u32 in every record).
enum diskDeviceType : unsigned {
  DISK_FLOPPY = 1,         // the built-in drive or a USB floppy
  DISK_CDROM = 2,
  DISK_ATA_PARTITION = 3,  // first partition of an ATA disk
  DISK_ATA_DISK = 4,       // whole ATA disk
  DISK_USB = 5,            // USB disk, whole or partition
};

// One entry of the disk-node table (the device-node code owns it).
struct diskNodeEntry;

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
};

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
