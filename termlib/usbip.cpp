// Export of one USB device over USB/IP (see usbip.h).
#include "termlib/usbip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "misc.h"
#include "misc2.h"

namespace {

// Report locations of this source: fixed, so that reports read the same in
// every build.
constexpr const char* kSource = "usbip";

constexpr const char* kListFile = "/tmp/usbip_running_list";
constexpr const char* kSmartcardFile = "/tmp/usbip_running_smartcard";
constexpr const char* kPrinterFile = USBIP_PRINTER_MARKER;
constexpr const char* kUsbdiskFile = "/tmp/usbip_running_usbdisk";
constexpr const char* kServerFile = "/tmp/usbip_running_server";

#define USB_DEVICES "/sys/bus/usb/devices/"
#define USBIP_HOST "/sys/bus/usb/drivers/usbip-host/"

// bNumInterfaces is one byte: a larger count is not a device's.
constexpr int kMaxInterfaces = 255;

// Smart-card tokens, kept on the terminal when the smart-card marker is set.
struct vendorProduct {
  unsigned short vendor, product;
};
constexpr vendorProduct kTokens[] = {
    {0x0529, 0x0514}, {0x0529, 0x050c}, {0x0529, 0x0700}, {0x0529, 0x0600}, {0x0529, 0x0620},
    {0x0a89, 0x0020}, {0x0a89, 0x0030}, {0x0a89, 0x0060}, {0x072f, 0x2200}, {0x0ca6, 0x00a0},
    {0x08e6, 0x3437}, {0x08e6, 0x3438}, {0x413c, 0x2101},
};

bool isToken(const usb_device_data& device) {
  for (const vendorProduct& t : kTokens)
    if (t.vendor == device.idVendor && t.product == device.idProduct) return true;
  return false;
}

// True when the list file holds the device's pair.  The list is written on
// the terminal in its own order, which the stream reads as it lies.
static_assert(std::endian::native == std::endian::little);
bool listed(const usb_device_data& device) {
  streamInFile list;
  if (!list.open(kListFile)) {
    internalErrorAt(kSource, "usbip_redirect", 31);
    return false;
  }
  unsigned short vendor;
  while (list.any(vendor)) {
    const unsigned short product = list.xU16(kSource, 36);  // a cut pair reads as 0
    if (vendor == device.idVendor && product == device.idProduct) return true;
  }
  return false;
}

enum class verdict { good, refused, unknown };

// The class policy by interface class; printers and disks stay when their
// markers say so.
constexpr unsigned char kGoodClasses[] = {0x06, 0x0b, 0x0e, 0xef, 0xff};
constexpr unsigned char kRefusedClasses[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x09, 0x0a, 0x0d, 0xdc, 0xe0, 0xfe};

verdict classPolicy(int interfaceClass) {
  if (interfaceClass == 0x07) return fileExist(kPrinterFile) ? verdict::refused : verdict::good;
  if (interfaceClass == 0x08) return fileExist(kUsbdiskFile) ? verdict::refused : verdict::good;
  for (int c : kGoodClasses)
    if (c == interfaceClass) return verdict::good;
  for (int c : kRefusedClasses)
    if (c == interfaceClass) return verdict::refused;
  return verdict::unknown;
}

// "<bus id>:<configuration>.<interface>".
void interfaceName(const usb_device_data& device, int configuration, int interface, char (&name)[64]) {
  std::snprintf(name, sizeof name, "%s:%d.%d", device.busid, configuration, interface);
}

// The interface's driver, logged: the last part of its "driver" link, or
// "none" when there is no link.  False with a report when the link is there
// but cannot be read.
bool readDriver(const usb_device_data& device, const char* name, char (&driver)[64], const char* function, int line) {
  char link[128];
  std::snprintf(link, sizeof link, USB_DEVICES "%s/driver", name);
  struct stat info;
  if (lstat(link, &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      internalErrorAt(kSource, function, line);
      return false;
    }
    SCOPY(driver, "none");
  } else {
    char target[256];
    const ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) {  // a cut target names another driver
      internalErrorAt(kSource, function, line);
      return false;
    }
    target[n] = 0;
    const char* last = std::strrchr(target, '/');
    SCOPY(driver, last ? last + 1 : target);
  }
  amessage("%s %04x:%04x use driver %s.", link, device.idVendor, device.idProduct, driver);
  return true;
}

// Opens an existing sysfs attribute for writing (attributes are never made
// by writing them).
bool openAttribute(streamOutFileOps& file, const char* path) {
  const int fd = retryEINTR([&] { return ::open(path, O_WRONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  file.setFD(fd, false);
  return true;
}

bool validBusid(const char* busid) {
  const int n = SLEN(busid, 32);
  return n > 0 && n < 32 && !std::strchr(busid, '/');
}

// Tells the initiator named in the server file about the device.
void tellInitiator(const usb_device_data& device) {
  if (!fileExist(kServerFile)) return;
  streamInFile file;
  if (!file.open(kServerFile)) {
    internalErrorAt(kSource, "usbip_redirect", 161);
    return;
  }
  const unsigned address = file.xU32(kSource, 164);  // network order; 0 when cut
  file.close();
  streamTCP tcp;
  // Address 0 would reach this terminal itself, not an initiator.
  if (!validIP(address) || !tcp.connect(address, USBIP_INITIATOR_PORT)) {
    amessage("ERROR: connection to Velkor SUBIP Initiator service at %s port %d failed.", intoa(address),
             USBIP_INITIATOR_PORT);
    return;
  }
  char text[64];
  const int n = std::snprintf(text, sizeof text, "USBIP: add %s", device.busid);
  if (tcp.send(text, n))
    amessage("Send \"%s\" to %s.", text, intoa(address));
  else
    internalErrorAt(kSource, "usbip_redirect", 176);
  tcp.close();
}

}  // namespace

namespace usbip {

bool _auto_solution(const usb_device_data& device) {
  const int configuration = device.bConfigurationValue();
  if (configuration < 0) {
    internalErrorAt(kSource, "_auto_solution", 81);
    return false;
  }
  const int interfaces = device.bNumInterfaces();
  if (interfaces < 0 || interfaces > kMaxInterfaces) {
    internalErrorAt(kSource, "_auto_solution", 86);
    return false;
  }
  for (int i = 0; i < interfaces; ++i) {
    char name[64], driver[64];
    interfaceName(device, configuration, i, name);
    if (!readDriver(device, name, driver, "_auto_solution", 94)) return false;
    if (strCASEcmp(driver, "usbfs")) return false;
    const int interfaceClass = device.bInterfaceClass(i);
    if (interfaceClass < 0) {
      internalErrorAt(kSource, "_auto_solution", 99);
      return false;
    }
    const verdict v = classPolicy(interfaceClass);
    if (v == verdict::good) {
      amessage("Device %04x:%04x class 0x%02x bus %s: good for usbip.", device.idVendor, device.idProduct,
               interfaceClass, device.busid);
      continue;
    }
    if (v == verdict::unknown) amessage("Unknown class 0x%08x.", interfaceClass);
    amessage("Device %04x:%04x class 0x%02x bus %s: not for usbip.", device.idVendor, device.idProduct, interfaceClass,
             device.busid);
    return false;
  }
  return interfaces > 0;
}

bool _unbind(const usb_device_data& device, int configuration, int interfaces) {
  for (int i = 0; i < interfaces; ++i) {
    char name[64], driver[64];
    interfaceName(device, configuration, i, name);
    if (!readDriver(device, name, driver, "_unbind", 121)) return false;
    if (strCASEcmp(driver, "none")) continue;
    char path[128];
    std::snprintf(path, sizeof path, USB_DEVICES "%s/driver/unbind", name);
    streamOutFileOps unbind;
    if (!openAttribute(unbind, path) || !unbind.bin(name, static_cast<int>(std::strlen(name)))) {
      internalErrorAt(kSource, "_unbind", 127);
      return false;
    }
  }
  return true;
}

bool _modify(const usb_device_data& device, bool add) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%s %s", add ? "add" : "del", device.busid);
  streamOutFile match;
  if (!match.open(USBIP_HOST "match_busid", false, true) || !match.bin(text, n)) {
    internalErrorAt(kSource, "_modify", 138);
    return false;
  }
  return true;
}

bool _bind(const usb_device_data& device, int configuration, int interfaces) {
  streamOutFileOps bind;
  bool ok = openAttribute(bind, USBIP_HOST "bind");
  for (int i = 0; ok && i < interfaces; ++i) {
    char name[64];
    interfaceName(device, configuration, i, name);
    ok = bind.bin(name, static_cast<int>(std::strlen(name)));
  }
  if (ok) return true;
  internalErrorAt(kSource, "_bind", 151);
  _modify(device, false);
  return false;
}

}  // namespace usbip

bool usbip_redirect(const usb_device_data& device) {
  // The bus id names files under /sys: nothing else may come in with it.
  if (!validBusid(device.busid)) {
    internalErrorAt(kSource, "usbip_redirect", 12);
    return false;
  }
  if (fileExist(kListFile)) {
    if (!listed(device)) return false;
  } else {
    if (fileExist(kSmartcardFile) && isToken(device)) {
      amessage("Token not for usbip.");
      return false;
    }
    if (!usbip::_auto_solution(device)) return false;
  }

  amessage("Redirect \"%s\".", device.busid);
  const int configuration = device.bConfigurationValue();
  const int interfaces = configuration < 0 ? -1 : device.bNumInterfaces();
  const int deviceClass = interfaces < 1 || interfaces > kMaxInterfaces ? -1 : device.bDeviceClass();
  // A hub's ports stay with the terminal.
  if (deviceClass < 0 || deviceClass == 9) {
    internalErrorAt(kSource, "usbip_redirect", 50);
    return false;
  }
  if (!usbip::_unbind(device, configuration, interfaces)) return false;
  if (!usbip::_modify(device, true)) return false;
  if (!usbip::_bind(device, configuration, interfaces)) return false;
  tellInitiator(device);
  return true;
}

bool usbipTCPStream::sendExactly(const void* data, int n) { return tcp.send(data, n); }

bool usbipTCPStream::recvExactly(void* buffer, int n) { return tcp.recv(buffer, n); }
