// The boot-medium record and its two forms.
#include "bootWay.h"

#include <cstring>

// Keeps the process's one boot-medium record and turns it into bytes and back. A mark method fills
// kind, device and local together for one kind of local boot. From there the record leaves through
// write as a packed stream or through toImage as a fixed-size image, and read and fromImage are
// their counterparts. Each pair must keep the same fields in the same order, since neither form
// carries names or a version.
bootWay g_boot_rw;
const bootWay* const g_boot = &g_boot_rw;

namespace {

constexpr const char* kSource = "bootWay";

// The two forms copy kind, type and index as raw 4-byte values, so another size here would shift
// every later field.
static_assert(sizeof(unsigned) == 4 && sizeof(int) == 4 && sizeof(bool) == 1);

}  // namespace

void bootWay::markAsCDROM() {
  kind = BOOT_CDROM;
  device.type = DISK_CDROM;
  device.index = 0;
  local = true;
  amessage("CDROM boot.");
}

void bootWay::markAsUSB() {
  kind = BOOT_USB;
  device.type = DISK_USB;
  device.index = -1;
  local = true;
  amessage("USB boot.");
}

void bootWay::markAsHDD(int partition) {
  kind = BOOT_HDD;
  device.type = DISK_ATA_PARTITION;
  device.index = partition;
  local = true;
  amessage("HDD boot.");
}

bool bootWay::write(const streamOutFileOps& out) const {
  // The flags go out through bytes of their own, so the stream holds exactly 0 or 1 for each.
  const unsigned char flags[2] = {static_cast<unsigned char>(local ? 1 : 0),
                                  static_cast<unsigned char>(localConfig ? 1 : 0)};
  if (!out.bin(&kind, 4)) return internalErrorAt(kSource, "write", 48), false;
  if (!device.write(out)) return internalErrorAt(kSource, "write", 49), false;
  if (!out.bin(&flags[0], 1)) return internalErrorAt(kSource, "write", 50), false;
  if (!out.bin(&flags[1], 1)) return internalErrorAt(kSource, "write", 51), false;
  return true;
}

bool bootWay::read(const streamInFileOps& in) {
  unsigned char flag;
  if (!in.bin(&kind, 4)) return internalErrorAt(kSource, "read", 38), false;
  if (!device.read(in)) return internalErrorAt(kSource, "read", 39), false;
  if (!in.bin(&flag, 1)) return internalErrorAt(kSource, "read", 40), false;
  // Any nonzero byte counts as true. Reading straight into the bool could give it a value other
  // than 0 or 1, which C++ leaves undefined.
  local = flag != 0;
  if (!in.bin(&flag, 1)) return internalErrorAt(kSource, "read", 41), false;
  localConfig = flag != 0;
  return true;
}

void bootWay::toImage(unsigned char (&image)[BOOTWAY_IMAGE_SIZE]) const {
  // Clearing first gives the pointer slot and the two tail bytes a fixed value instead of stack
  // contents.
  std::memset(image, 0, sizeof image);
  std::memcpy(image + 0, &kind, 4);
  std::memcpy(image + 4, &device.type, 4);
  std::memcpy(image + 8, &device.index, 4);
  // 12..15: the pointer slot stays zero; a pointer means nothing in another process.
  image[16] = local ? 1 : 0;
  image[17] = localConfig ? 1 : 0;
}

void bootWay::fromImage(const unsigned char (&image)[BOOTWAY_IMAGE_SIZE]) {
  std::memcpy(&kind, image + 0, 4);
  std::memcpy(&device.type, image + 4, 4);
  std::memcpy(&device.index, image + 8, 4);
  device.cachedNode = nullptr;  // looked up again when needed, whatever the slot held
  local = image[16] != 0;
  localConfig = image[17] != 0;
}
