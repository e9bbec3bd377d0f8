// A build without the device import: every request is refused in the log,
// so the service's frame and listener can be built and run alone.
#include <cstdint>

#include "serviceLog.h"

bool runDeviceImport(const char*, std::uint32_t) {
  serviceLogf("USB/IP import is not part of this build.");
  return false;
}
