// Fuzz entry of the id-list reader: the input's first byte picks the list
// (odd: /usr/pci.ids, else /usr/usb.ids), the next eight are one record's
// class, subclass, vendor and device (u16 each), the rest is the list's
// text.  Written inside a throw-away root, as the paths are fixed, and read
// for that record and two common ones; their texts must stay terminated
// within their fields.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "fill_pciids.h"
#include "fuzz_jail.h"
#include "fuzz_quiet.h"

namespace {

unsigned short u16(const uint8_t* p) { return static_cast<unsigned short>(p[0] | (p[1] << 8)); }

template <size_t N>
void terminated(const char (&text)[N]) {
  if (!std::memchr(text, 0, N)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzJail();
  quietLogger();
  if (size < 9) return 0;
  const bool pci = data[0] & 1;
  const char* path = pci ? "/usr/pci.ids" : "/usr/usb.ids";
  mkdir("/usr", 0755);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (size_t at = 9; at < size;) {
    const ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  close(fd);

  fillIdList list;
  list.add(_fill_id_type(u16(data + 1), u16(data + 3), u16(data + 5), u16(data + 7)));
  list.add(_fill_id_type(0x02, 0x00, 0x8086, 0x100e));
  list.add(_fill_id_type(0x0c, 0x03, 0x1d6b, 0x0002));
  fill_ids(list, pci);
  for (int i = 0; i < list.size(); ++i) {
    const _fill_id_type& r = list.items[i];
    terminated(r.vendorId);
    terminated(r.vendorName);
    terminated(r.deviceId);
    terminated(r.deviceName);
    terminated(r.classId);
    terminated(r.className);
    terminated(r.subclassId);
    terminated(r.subclassName);
    if (r.id_text().length > 32 + 4 * 64) __builtin_trap();
  }
  unlink(path);
  return 0;
}
