// Fuzz entry of the id-table readers: the input is a module or driver file,
// written into a throw-away root and read as a PCI module, a USB module and
// an X.org driver (chipset and id-match tables).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "elf.h"
#include "error.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"

namespace {

// The readers take a path, so the input goes to a file first.
bool writeInput(const char* path, const uint8_t* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzJail();
  quietLogger();
  const char* const path = "/tmp/fuzzed.ko";
  if (!writeInput(path, data, size)) std::abort();  // the jail's tmpfs must take it

  for (const bool usb : {false, true}) {
    moduleIdList entries;
    supportedModuleIDs(path, entries, usb);
  }
  // A driver's chipset table and a module's PCI table as its id-match one;
  // then the chipset table taken for an id-match table (12-byte records read
  // as 28-byte ones).
  deviceIdList ids;
  supportedDeviceIDs_Xorg(path, "Chipsets", "__mod_pci_device_table", 0x1002, ids);
  supportedDeviceIDs_Xorg(path, nullptr, "Chipsets", 0xFFFF, ids);
  return 0;
}
