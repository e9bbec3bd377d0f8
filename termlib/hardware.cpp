// The hardware record and its stream form.
#include "hardware.h"

hardwareConfiguration g_hw_rw;
const hardwareConfiguration* const g_hw = &g_hw_rw;

namespace {

constexpr const char* kSource = "hardware";

void report(const char* function, int line) { dmessage("ERROR", kSource, function, line, "%s", VK_INTERNAL_ERROR_TEXT); }

}  // namespace

bool hardwareConfiguration::write(const streamOutFileOps& out) const {
  if (!out.bin(&wanted, 4)) return report("write", __LINE__), false;
  if (!out.bin(&loaded, 4)) return report("write", __LINE__), false;
  if (!out.bin(&medium, 4)) return report("write", __LINE__), false;
  if (!out.bin(mac, 6)) return report("write", __LINE__), false;
  return true;
}

bool hardwareConfiguration::read(const streamInFileOps& in) {
  if (!in.bin(&wanted, 4)) return report("read", __LINE__), false;
  if (!in.bin(&loaded, 4)) return report("read", __LINE__), false;
  if (!in.bin(&medium, 4)) return report("read", __LINE__), false;
  if (!in.bin(mac, 6)) return report("read", __LINE__), false;
  return true;
}
