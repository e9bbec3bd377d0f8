// What the hardware sources share besides the record: the id matcher, the
// waits and the one kernel call that tests replace.
#pragma once

#include <net/if.h>

#include "elf.h"
#include "hardware.h"

// A present device: its pair and, for PCI, its 24-bit class (base class,
// subclass, programming interface); USB devices have class 0.
struct presentDevice {
  deviceId_ id;
  unsigned classCode;
};
using presentDeviceList = obvect<presentDevice, 512>;

// The present PCI devices of /sys/bus/pci/devices (usb false) or USB devices
// of /sys/bus/usb/devices/ (usb true); a full list ends the walk with the
// list's report.
void presentDevices(presentDeviceList& list, bool usb);

// Whether a table entry names the device.  Vendor and device each match when
// equal or when the entry says 0xFFFF ("any").  A device that reads 0xFFFF in
// either field is an absent function and 0000:0000 is no device: neither is
// ever matched.  An entry with a class mask matches only a device whose class
// agrees under the mask, so class drivers (vendor and device "any") are not
// taken for every device.
bool moduleIdMatches(const moduleId& entry, const presentDevice& device);
// Whether any entry of the table names the device.
bool tableMatches(const moduleIdList& table, const presentDevice& device);

// The running kernel's module directory followed by sub (a folder below it,
// starting with '/').
void moduleDirectory(char (&out)[1024], const char* sub);

// A step runs when its bit is wanted and not yet loaded.
inline bool stepWanted(const hardwareConfiguration& hw, unsigned bit) {
  return (hw.wanted & bit) && !(hw.loaded & bit);
}

// The waits of the driver steps, so that tests can shorten them.
struct hardwareTiming {
  int twoCardPasses = 100;  // link race of two wired cards
  int twoCardPassMs = 50;
  int oneCardPasses = 600;  // link of one wired card
  int oneCardPassMs = 100;
  int wifiReadings = 30;  // the Wi-Fi interface in /proc/net/dev
  int wifiReadingMs = 100;
  int alsaCardPasses = 100;  // /proc/asound/card0/id
  int alsaCardPassMs = 150;
  int alsaNodePasses = 100;  // the 116:* entries of /sys/dev/char
  int alsaNodePassMs = 50;
  int alsaOpenTries = 100;  // the playback node
  int alsaOpenMs = 50;
  int ossPasses = 100;  // /proc/opensound/devfiles
  int ossPassMs = 50;
};
extern hardwareTiming g_hwTiming;

// SIOCETHTOOL on the socket for the request (Wake-on-LAN get and set); the
// default is ioctl(2).  veth has no Wake-on-LAN, so tests put an answer here.
extern int (*g_hwEthtool)(int socket, ifreq* request);

// The link state in a sysfs "carrier" file: "1" true, "0" false; a missing
// file false silently, anything else false with a report.
bool _state(const char* path);
