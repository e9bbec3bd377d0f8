// The terminal's few fixed devices: one exported deviceNode each, with its
// /dev path and numbers, made on demand, and whether the hardware behind it
// is present.
#pragma once

#include <sys/types.h>

struct deviceNode {
  const char* path;     // the /dev path
  unsigned char major;
  unsigned char minor;
  unsigned mode;        // 0x6000 block device, 0x2000 character device
  const char* probe;    // what available() inspects (see below); may be null
  const char* name;     // short name; for the SCSI disks 'A' (ATA) or 'U' (USB) first

  // Creates the node unless the path exists (true at once then).  Block
  // nodes (disks) are 0660: root and the disk group only; the others 0777.
  bool mknod() const;
  // True when the file's text begins with "<major>:<minor>".
  bool checkFlagFile(const char* path) const;
  // Whether the hardware is present:
  //   SCSI disks (8): the /sys/block/sdX link says "usb" (USB) or not (ATA);
  //   serial ports (4): their line in /proc/tty/driver/serial has "tx:";
  //   USB serial adapters (188): /proc/tty/driver/usbserial lists the minor;
  //   others: checkFlagFile(probe) (the sysfs "dev" file).
  bool available() const;
};

extern const deviceNode DEV_FD0;
extern const deviceNode DEV_ATA1_DISK, DEV_ATA2_DISK, DEV_ATA3_DISK, DEV_ATA4_DISK, DEV_ATA5_DISK, DEV_ATA6_DISK;
extern const deviceNode DEV_ATA1_P1, DEV_ATA2_P1, DEV_ATA3_P1, DEV_ATA4_P1, DEV_ATA5_P1, DEV_ATA6_P1;
extern const deviceNode DEV_SDA, DEV_SDA1, DEV_SDA2, DEV_SDA3, DEV_SDA4;
extern const deviceNode DEV_SDB, DEV_SDB1, DEV_SDB2, DEV_SDB3, DEV_SDB4;
extern const deviceNode DEV_SDC, DEV_SDC1, DEV_SDC2, DEV_SDC3, DEV_SDC4;
extern const deviceNode DEV_SDD, DEV_SDD1, DEV_SDD2, DEV_SDD3, DEV_SDD4;
extern const deviceNode DEV_SDE, DEV_SDE1, DEV_SDE2, DEV_SDE3, DEV_SDE4;
extern const deviceNode DEV_SDF, DEV_SDF1, DEV_SDF2, DEV_SDF3, DEV_SDF4;
extern const deviceNode DEV_SR0;
extern const deviceNode DEV_LP0, DEV_LP1;
extern const deviceNode DEV_LPUSB0, DEV_LPUSB1, DEV_LPUSB2, DEV_LPUSB3;
extern const deviceNode DEV_TTYS0, DEV_TTYS1, DEV_TTYS2, DEV_TTYS3, DEV_TTYS4, DEV_TTYS5, DEV_TTYS6, DEV_TTYS7;
extern const deviceNode DEV_TTYUSB0, DEV_TTYUSB1, DEV_TTYUSB2, DEV_TTYUSB3, DEV_TTYUSB4, DEV_TTYUSB5, DEV_TTYUSB6,
    DEV_TTYUSB7;

// The first node with these numbers (the ATA object for 8:x); none with a
// report line "<major>:<minor>".
const deviceNode* getDeviceNode(unsigned char major, unsigned char minor);

// Serial port n: 0..7 ttyS0..7, 8..15 ttyUSB0..7.
constexpr int g_serialDevicesCount = 16;
extern const deviceNode* const g_serialDevices[g_serialDevicesCount];
const deviceNode* serial_device(int n);
