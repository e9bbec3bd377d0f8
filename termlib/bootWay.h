// The boot-medium record: how the terminal was started (network, CD-ROM,
// USB disk, hard-disk partition) and from which medium.  The library holds
// exactly one, g_boot_rw; g_boot is the read-only view of it.
//
// Two forms travel between the programs, both written field by field:
//   image (in the network-up message), 20 bytes:
//     0 kind u32 | 4 device type u32 | 8 device index i32 | 12 pointer slot (4 zero
//     bytes; a receiver ignores it) | 16 local u8 | 17 localConfig u8 | 18 two zero bytes
//   stream (in /tmp/global), 14 bytes: kind | type | index | local | localConfig
#pragma once

#include "diskDevice.h"

constexpr int BOOTWAY_IMAGE_SIZE = 20;
constexpr int BOOTWAY_STREAM_SIZE = 14;

enum bootKind : unsigned {
  BOOT_NETWORK = 0,
  BOOT_CDROM = 1,
  BOOT_USB = 2,
  BOOT_HDD = 3,
};

struct bootWay {
  unsigned kind = BOOT_NETWORK;
  diskDevice device;
  bool local = false;        // packages come from the medium, not by TFTP
  bool localConfig = false;  // the configuration comes from the medium

  // One of the three per boot, before the DHCP exchange; they leave
  // localConfig and the cached medium alone.
  void markAsCDROM();      // kind 1, CD-ROM 0, local; logs "CDROM boot."
  void markAsUSB();        // kind 2, first USB disk present, local; logs "USB boot."
  void markAsHDD(int partition);  // kind 3, ATA partition n, local; logs "HDD boot."

  // The 14-byte stream form.  The first failing field gives an internal-error
  // report and false; fields read before it keep their new values.
  bool write(const streamOutFileOps& out) const;
  bool read(const streamInFileOps& in);

  // The 20-byte image.  fromImage leaves the medium not looked up.
  void toImage(unsigned char (&image)[BOOTWAY_IMAGE_SIZE]) const;
  void fromImage(const unsigned char (&image)[BOOTWAY_IMAGE_SIZE]);
};

extern bootWay g_boot_rw;
extern const bootWay* const g_boot;
