// vkdrive usbip BUSID
//     Exports the USB device BUSID of /sys/bus/usb/devices over USB/IP as the
//     plug-in handler does (usbip_redirect).  Exit 0 when the device is now
//     bound to usbip-host, 1 when it was refused or a step failed, 2 for a
//     wrong command line or a device that cannot be read.
#include <cstdio>

#include "termlib/usbip.h"
#include "usbvk.h"

int vkdriveUsbip(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vkdrive usbip BUSID\n");
    return 2;
  }
  usb_device_data device;
  if (!device.read(argv[2])) return 2;
  return usbip_redirect(device) ? 0 : 1;
}
