// USB devices as the kernel lists them under /sys/bus/usb/devices.
//
// A device is named by its bus id: the bus number, "-" and the port path, such
// as 1-1 or 2-1.4.  The same directory also lists root hubs (usb1) and the
// interfaces of each device (1-1:1.0, "<bus id>:<configuration>.<interface>");
// the enumerator passes over both.  Attributes are read with read_int (hex) or
// read_int_dec (decimal), which wait a few seconds for a file that is not
// there yet, since a device that has just been plugged in is still being
// set up by the kernel.
#pragma once

#include "base/files.h"
#include "pcidevice.h"

// One USB device.
struct usb_device_data {
  unsigned short idVendor = 0;
  unsigned short idProduct = 0;
  char busid[32] = {};  // at most 31 characters
  int busnum = 0;
  int devnum = 0;

  // Keeps busid and reads idVendor and idProduct (hexadecimal), busnum and
  // devnum (decimal) of /sys/bus/usb/devices/<busid>.  False with an
  // internal-error report when an attribute cannot be read or is negative, and
  // for a null or empty bus id, one longer than 31 characters or one holding
  // a "/" (it would name a file outside the device's directory); then busid is
  // left empty.
  bool read(const char* busid);

  // One attribute of the device, read now.  -1 with an internal-error report
  // for an empty bus id or when the attribute cannot be read.
  int bConfigurationValue() const;  // decimal
  int bNumInterfaces() const;       // decimal
  int bDeviceClass() const;         // hexadecimal
  // Class of the given interface of the active configuration, from
  // /sys/bus/usb/devices/<busid>:<configuration>.<interface>/bInterfaceClass.
  // -1 for an empty bus id; 0 with a report when the configuration or the
  // class cannot be read.
  int bInterfaceClass(int interface) const;
};

// The readable USB devices of /sys/bus/usb/devices/ (the path is the
// directory of the entries; the attributes are always read from
// /sys/bus/usb/devices/).  Entries whose names are not device bus ids are
// passed over silently; devices that do not read, with a report.
class usbEnum : public dirEnum {
 public:
  explicit usbEnum(const char* path = "/sys/bus/usb/devices/") : dirEnum(path) {}
  ~usbEnum() override;

  // Moves to the next device; true with it in dev, false at the end of the
  // directory (or, with a report, when the name filter cannot be set up).
  bool seek();

  usb_device_data dev;  // the current device

 private:
  struct Filter;
  Filter* filter = nullptr;  // the compiled name filter, made on first use
};

// Appends the (idVendor, idProduct) of every USB device.  A full list is
// reported (by the list, then here) and ends the walk; what it holds stays.
void fillUSBDevicesList(deviceIdList& list);
