// PCI devices as the kernel lists them under /sys/bus/pci/devices, and the
// id pair that every device list of the terminal is made of.
//
// Each device directory holds the attributes "vendor", "device" and "class",
// written by the kernel as "0x" and hexadecimal digits and a line feed.  A
// device that cannot be read gets an internal-error report and is passed over
// by the enumerator; nothing here ever stops the boot.
#pragma once

#include "base/files.h"
#include "vkvector.h"

// One (vendor, device) pair: PCI vendor and device id, or USB idVendor and
// idProduct.  In a driver's id table 0xFFFF in either field means "any".
struct deviceId_ {
  unsigned short vendor;
  unsigned short device;
};

// At most 512 pairs.  The fill functions append and never clear: callers start
// from an empty list.
using deviceIdList = obvect<deviceId_, 512>;

// One PCI function.
struct pciDevice {
  unsigned short vendor = 0;
  unsigned short device = 0;
  unsigned char classCode = 0;  // base class: bits 16-23 of "class"
  unsigned char subclass = 0;   // bits 8-15 of "class"
  unsigned char progIf = 0;     // programming interface: bits 0-7 of "class"

  // Reads dir/vendor, dir/device and dir/class.  Each must hold "0x" and one
  // to eight hexadecimal digits (a line feed and blanks may follow).  False
  // with an internal-error report at the first attribute that cannot be
  // opened or parsed, or whose path would pass 255 characters; the fields
  // read before it keep their new values.
  bool read(const char* dir);
};

// The readable PCI devices of a directory laid out as /sys/bus/pci/devices:
// its subdirectories (links to directories count), each read as a pciDevice.
class pciEnum : public directoriesEnum {
 public:
  explicit pciEnum(const char* path = "/sys/bus/pci/devices") : directoriesEnum(path) {}

  // Moves to the next device that reads (entries that do not are passed over,
  // each with the report of pciDevice::read); true with it in dev, false at
  // the end of the directory.
  bool seek();

  pciDevice dev;  // the current device
};

// Appends the (vendor, device) of every PCI device of /sys/bus/pci/devices.
// A full list is reported (by the list, then here) and ends the walk; what it
// holds stays.
void fillPCIDevicesList(deviceIdList& list);
