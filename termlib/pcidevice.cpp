// PCI devices from sysfs.
#include "pcidevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "error.h"
#include "misc2.h"

namespace {

// Report locations of this source: fixed, so that reports read the same in
// every build.
constexpr const char* kSource = "pcidevice";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads dir/name, which must hold "0x", one to eight hexadecimal digits and
// nothing after them but blanks and line ends.  sysfs attributes are tiny, so
// one read of at most 63 bytes is the whole file; a longer one cannot be a
// valid attribute and fails the parse.
bool readHexAttribute(const char* dir, const char* name, unsigned* value) {
  char path[256];
  int length = std::snprintf(path, sizeof path, "%s/%s", dir, name);
  if (length < 0 || length >= static_cast<int>(sizeof path)) return false;  // a cut path names another file
  int fd = retryEINTR([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  char text[64];
  int got = 0;
  while (got < static_cast<int>(sizeof text)) {
    ssize_t r = retryEINTR([&] { return ::read(fd, text + got, sizeof text - got); });
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  ::close(fd);
  if (got >= static_cast<int>(sizeof text)) return false;
  text[got] = 0;

  const char* p = text;
  if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return false;
  p += 2;
  unsigned v = 0;
  int digits = 0;
  for (int d; (d = hexDigit(*p)) >= 0; ++p, ++digits) {
    if (digits == 8) return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  if (digits == 0) return false;
  for (; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  *value = v;
  return true;
}

}  // namespace

bool pciDevice::read(const char* dir) {
  if (!dir) dir = "";
  unsigned value = 0;
  if (!readHexAttribute(dir, "vendor", &value)) {
    internalErrorAt(kSource, "read", 35);
    return false;
  }
  vendor = static_cast<unsigned short>(value);
  if (!readHexAttribute(dir, "device", &value)) {
    internalErrorAt(kSource, "read", 36);
    return false;
  }
  device = static_cast<unsigned short>(value);
  if (!readHexAttribute(dir, "class", &value)) {
    internalErrorAt(kSource, "read", 39);
    return false;
  }
  classCode = static_cast<unsigned char>(value >> 16);
  subclass = static_cast<unsigned char>(value >> 8);
  progIf = static_cast<unsigned char>(value);
  return true;
}

bool pciEnum::seek() {
  while (directoriesEnum::seek())
    if (dev.read(entryPath())) return true;
  return false;
}

void fillPCIDevicesList(deviceIdList& list) {
  pciEnum devices("/sys/bus/pci/devices");
  while (devices.seek()) {
    if (!list.add(deviceId_{devices.dev.vendor, devices.dev.device})) {
      internalErrorAt(kSource, "fillPCIDevicesList", 11);
      return;
    }
  }
}
