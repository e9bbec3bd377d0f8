// The id list of the failure screens.
#include "dumpIDs.h"

#include <cstdio>

#include "misc.h"
#include "pcidevice.h"
#include "usbvk.h"

namespace {

// Lists the machine's PCI devices, then its USB devices, as vendor and device numbers under two
// headings; dumpIDs walks each enumerator with seek, and appendId formats an entry before SCAT
// appends it within size.
void appendId(char* text, int size, unsigned vendor, unsigned device) {
  char id[16];
  std::snprintf(id, sizeof id, "%04x:%04x ", vendor, device);
  SCAT(text, size, id);
}

}  // namespace

void dumpIDs(char* text, int size) {
  if (!text || size < 1) return;
  SCAT(text, size, "\nPCI IDs:\n\n");
  pciEnum pci("/sys/bus/pci/devices");
  while (pci.seek()) appendId(text, size, pci.dev.vendor, pci.dev.device);
  SCAT(text, size, "\n\nUSB IDs:\n\n");
  usbEnum usb("/sys/bus/usb/devices/");
  while (usb.seek()) appendId(text, size, usb.dev.idVendor, usb.dev.idProduct);
}
