// USB devices from sysfs.
#include "usbvk.h"

#include <regex.h>

#include <cstring>

#include "error.h"
#include "misc.h"
#include "misc2.h"

namespace {

// Report locations of this source: fixed, so that reports read the same in
// every build.
constexpr const char* kSource = "usbvk";

// Bus ids of devices: bus, "-", port, then ".port" for each hub on the way.
// Root hubs (usb1) and interfaces (1-1:1.0) do not match.
constexpr const char* kDeviceNamePattern = "^[0-9]+-[0-9]+(\\.[0-9]+)*$";

}  // namespace

// The attributes' directory, joined to the formats at compile time.
#define USB_DEVICES "/sys/bus/usb/devices/"

bool usb_device_data::read(const char* id) {
  SCOPY(busid, id);
  // The length is taken from id, not from the copy: a cut copy would look valid and could name
  // another device. The emptied busid is what the attribute methods below test before they read.
  if (!id || !id[0] || std::strlen(id) >= sizeof busid || std::strchr(id, '/')) {
    busid[0] = 0;
    internalErrorAt(kSource, "read", 14);
    return false;
  }
  // Fields are filled in this order, and a failure stops there. If busnum does not read, busid,
  // idVendor and idProduct are already new while busnum and devnum keep their old values, so use
  // the object only after true.
  int v = read_int(USB_DEVICES "%s/idVendor", busid);
  if (v < 0) {
    internalErrorAt(kSource, "read", 14);
    return false;
  }
  idVendor = static_cast<unsigned short>(v);
  v = read_int(USB_DEVICES "%s/idProduct", busid);
  if (v < 0) {
    internalErrorAt(kSource, "read", 18);
    return false;
  }
  idProduct = static_cast<unsigned short>(v);
  // The two numbers are decimal, unlike the ids: read as hexadecimal, bus 10 would become 16.
  v = read_int_dec(USB_DEVICES "%s/busnum", busid);
  if (v < 0) {
    internalErrorAt(kSource, "read", 22);
    return false;
  }
  busnum = v;
  v = read_int_dec(USB_DEVICES "%s/devnum", busid);
  if (v < 0) {
    internalErrorAt(kSource, "read", 26);
    return false;
  }
  devnum = v;
  return true;
}

int usb_device_data::bConfigurationValue() const {
  if (!busid[0]) {
    internalErrorAt(kSource, "bConfigurationValue", 33);
    return -1;
  }
  int v = read_int_dec(USB_DEVICES "%s/bConfigurationValue", busid);
  if (v < 0) {
    internalErrorAt(kSource, "bConfigurationValue", 35);
    return -1;
  }
  return v;
}

int usb_device_data::bNumInterfaces() const {
  if (!busid[0]) {
    internalErrorAt(kSource, "bNumInterfaces", 41);
    return -1;
  }
  int v = read_int_dec(USB_DEVICES "%s/bNumInterfaces", busid);
  if (v < 0) {
    internalErrorAt(kSource, "bNumInterfaces", 43);
    return -1;
  }
  return v;
}

int usb_device_data::bDeviceClass() const {
  if (!busid[0]) {
    internalErrorAt(kSource, "bDeviceClass", 49);
    return -1;
  }
  // Hexadecimal, so the text "ff" gives 255.
  int v = read_int(USB_DEVICES "%s/bDeviceClass", busid);
  if (v < 0) {
    internalErrorAt(kSource, "bDeviceClass", 51);
    return -1;
  }
  return v;
}

int usb_device_data::bInterfaceClass(int interface) const {
  if (!busid[0]) {
    internalErrorAt(kSource, "bInterfaceClass", 57);
    return -1;
  }
  // Looked up on each call, because the configuration is part of the interface's directory name:
  // device 1-1 with configuration 1 and interface 0 is read from 1-1:1.0.
  int configuration = bConfigurationValue();
  if (configuration >= 0) {
    int v = read_int(USB_DEVICES "%s:%d.%d/bInterfaceClass", busid, configuration, interface);
    if (v != -1) return v;
  }
  // An unreadable configuration leaves two reports, one from bConfigurationValue and this one at
  // 60; 63 means that the configuration was read but the class was not.
  internalErrorAt(kSource, "bInterfaceClass", configuration < 0 ? 60 : 63);
  return 0;
}

// Defined here so that the header needs no regex.h. The destructor must therefore stay in this
// source, where the type is complete.
struct usbEnum::Filter {
  regex_t regex;
  bool compiled = false;
};

usbEnum::~usbEnum() {
  // regfree may only see a pattern that regcomp accepted, hence the flag beside the pointer.
  if (filter && filter->compiled) regfree(&filter->regex);
  delete filter;
}

// Hides dirEnum::seek, which it calls by its qualified name to step through the raw entries. After
// a failed regcomp the flag stays false, so the next call tries again.
bool usbEnum::seek() {
  if (!filter) filter = new Filter;
  if (!filter->compiled) {
    if (regcomp(&filter->regex, kDeviceNamePattern, REG_EXTENDED | REG_NOSUB) != 0) {
      internalErrorAt(kSource, "seek", 72);
      return false;
    }
    filter->compiled = true;
  }
  while (dirEnum::seek()) {
    if (regexec(&filter->regex, name(), 0, nullptr, 0) != 0) continue;
    // Reads straight into dev, so a device that fails leaves its partial values there until the
    // next one is read. One that fails, perhaps unplugged meanwhile, does not end the walk.
    if (dev.read(name())) return true;
    internalErrorAt(kSource, "seek", 77);
  }
  return false;
}

void fillUSBDevicesList(deviceIdList& list) {
  usbEnum devices(USB_DEVICES);
  while (devices.seek()) {
    // One call per device, so two of the same model are both handed to the list.
    if (!list.add(deviceId_{devices.dev.idVendor, devices.dev.idProduct})) {
      internalErrorAt(kSource, "fillUSBDevicesList", 91);
      return;
    }
  }
}
