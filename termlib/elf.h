// The device-id tables that kernel modules and X.org drivers carry, read
// straight from their ELF32 little-endian object files.
//
// A module's PCI table is an array of 28-byte records (vendor, device,
// subvendor, subdevice, class, class mask, driver data; all u32) ending at
// the first record whose vendor is 0; its USB table an array of 20-byte
// records (match flags, idVendor, idProduct, ...) read up to the first whose
// idVendor is 0.  The readers take (vendor, device) pairs only: the low 16
// bits of the PCI fields, idVendor and idProduct of the USB ones.
//
// Every offset and count taken from the file is checked against the bytes
// read: a file whose headers, symbols or tables point outside them is
// reported as incorrect and gives nothing.
#pragma once

#include "pcidevice.h"

// Appends the PCI (usb false) or USB (usb true) id table of the kernel module
// at path: the table of the first defined symbol named
// "__module_pci_device_table" or "__mod_pci_device_table" (or the usb
// counterparts).  "__module_*" symbols hold the table's place in their section
// rather than the table itself.  True with the pairs appended, also for a
// module without such a symbol; false without a message when the file cannot
// be opened; false with a report for a read error, a file of 10 MiB or more,
// or an incorrect file (then nothing is appended).  Pairs beyond the 512th
// are reported by the list and dropped.
bool supportedDeviceIDs(const char* path, deviceIdList& ids, bool usb);

// One entry of a module's id table with what the matcher needs besides the
// pair: a PCI entry's class and class mask (24 bits each; a mask of 0 means
// the entry names no class).  USB entries have neither.
struct moduleId {
  deviceId_ id;
  unsigned classCode;
  unsigned classMask;
};
using moduleIdList = obvect<moduleId, 512>;

// supportedDeviceIDs with the classes of the entries.
bool supportedModuleIDs(const char* path, moduleIdList& ids, bool usb);

// Appends the ids of the X.org driver at path (at most its first MiB is
// read): the table of the first defined symbol named chipsetsSymbol (12-byte
// records: i32 token, i32 PCI id, u32 resources; ending at token -1) or
// idMatchSymbol (28-byte records as the PCI module table; ending at device 0).
// A null name matches nothing.  A chipset id of 16 bits is paired with
// vendor; a wider one holds its own vendor in the high half (reported when
// vendor is not 0xFFFF).  Id-match records are paired with vendor (the
// record's own vendor field is not used; a device wider than 16 bits is
// reported and cut).  True also when no symbol matches; false without a
// message when the file cannot be opened or read; false with a report for an
// incorrect file (then nothing is appended).
bool supportedDeviceIDs_Xorg(const char* path, const char* chipsetsSymbol, const char* idMatchSymbol,
                             unsigned short vendor, deviceIdList& ids);
