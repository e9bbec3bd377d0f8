// The listener's import: one usbip_context per request, on the request's
// thread.
#include <cstdint>

#include "vkusbip/usbip.h"

bool runDeviceImport(const char* busid, std::uint32_t terminal) {
  usbip_context context(busid, terminal);
  return context.run();
}
