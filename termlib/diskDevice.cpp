// Disk media: the stream routine of a medium's name.  (Looking media up,
// mounting and sharing them belong to the device code.)
#include "diskDevice.h"

namespace {

constexpr const char* kSource = "diskDevice";

void report(const char* function, int line) { dmessage("ERROR", kSource, function, line, "%s", VK_INTERNAL_ERROR_TEXT); }

}  // namespace

bool diskDevice::write(const streamOutFileOps& out) const {
  if (!out.bin(&type, 4)) return report("write", 143), false;
  if (!out.bin(&index, 4)) return report("write", 144), false;
  return true;
}

bool diskDevice::read(const streamInFileOps& in) {
  if (!in.bin(&type, 4)) return report("read", 136), false;
  if (!in.bin(&index, 4)) return report("read", 137), false;
  return true;
}
