// Device-id tables of kernel modules and X.org drivers.
#include "elf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "error.h"
#include "misc2.h"

namespace {

// Report locations of this source: fixed, so that reports read the same in
// every build.
constexpr const char* kSource = "elf";

constexpr size_t kModuleLimit = 10u << 20;  // a module file must be smaller
constexpr size_t kXorgLimit = 1u << 20;     // what is read of a driver file

constexpr size_t kFileHeader = 52;  // ELF32 file header
constexpr size_t kSectionHeader = 40;
constexpr size_t kSymbol = 16;
constexpr uint32_t kSymbolTable = 2;  // sh_type SHT_SYMTAB
constexpr uint32_t kStringTable = 3;  // sh_type SHT_STRTAB

constexpr size_t kPciEntry = 28;
constexpr size_t kUsbEntry = 20;
constexpr size_t kChipsetEntry = 12;

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

enum class ReadResult { OK, MISSING, READ_ERROR };

// A file's bytes: a regular file mapped (a scan touches only the headers,
// the symbols and one table of each module, so most of a module is never
// read at all), anything else read into a buffer of its own.
struct fileBytes {
  std::unique_ptr<unsigned char[]> bytes;
  void* map = nullptr;
  size_t size = 0;
  fileBytes() = default;
  fileBytes(const fileBytes&) = delete;
  fileBytes& operator=(const fileBytes&) = delete;
  ~fileBytes() {
    if (map) munmap(map, size);
  }
  const unsigned char* data() const { return map ? static_cast<const unsigned char*>(map) : bytes.get(); }
};

// At most limit bytes of path into data.  A regular file is mapped read-only
// (a file of limit bytes or more gives exactly limit); files without a size
// (under /proc or /sys) are read until their end.
ReadResult readFile(const char* path, size_t limit, fileBytes& data) {
  if (!path) return ReadResult::MISSING;
  int fd = retryEINTR([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return ReadResult::MISSING;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t length = static_cast<size_t>(st.st_size) < limit ? static_cast<size_t>(st.st_size) : limit;
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      data.map = map;
      data.size = length;
      return ReadResult::OK;
    }
  }
  size_t capacity = 64 * 1024 < limit ? 64 * 1024 : limit;
  ReadResult result = ReadResult::OK;
  while (data.size < limit) {
    if (data.size == capacity) {
      // Grow, keeping what was read.
      const size_t grown = capacity * 2 < limit ? capacity * 2 : limit;
      std::unique_ptr<unsigned char[]> more(new unsigned char[grown]);
      if (data.size) std::memcpy(more.get(), data.bytes.get(), data.size);
      data.bytes = std::move(more);
      capacity = grown;
    } else if (!data.bytes) {
      data.bytes.reset(new unsigned char[capacity]);
    }
    const ssize_t r = retryEINTR([&] { return ::read(fd, data.bytes.get() + data.size, capacity - data.size); });
    if (r < 0) {
      result = ReadResult::READ_ERROR;
      break;
    }
    if (r == 0) break;
    data.size += static_cast<size_t>(r);
  }
  ::close(fd);
  return result;
}

// One section of the file, its bytes known to lie inside the data.
struct Section {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
};

// A symbol table and its string table.  Every accessor checks its offsets
// against the data; a false result means the file is incorrect.
class ElfImage {
 public:
  ElfImage(const unsigned char* data, size_t size) : data(data), size(size) {}

  // Finds the symbol and string tables: the last section of type 2 and the
  // last of type 3, the section-name table left out.
  bool open() {
    if (size < kFileHeader) return false;
    if (std::memcmp(data, "\177ELF", 4) != 0 || data[4] != 1 /* 32-bit */ || data[5] != 1 /* little-endian */)
      return false;
    shoff = u32(data + 32);
    shnum = u16(data + 48);
    const unsigned shstrndx = u16(data + 50);
    if (shnum == 0 || !fits(shoff, uint64_t(shnum) * kSectionHeader)) return false;
    int symtab = -1, strtab = -1;
    for (unsigned i = 0; i < shnum; ++i) {
      if (i == shstrndx) continue;
      const uint32_t type = u32(header(i) + 4);
      if (type == kSymbolTable) symtab = static_cast<int>(i);
      if (type == kStringTable) strtab = static_cast<int>(i);
    }
    if (symtab < 0 || strtab < 0) return false;
    return sectionBytes(symtab, symbols) && sectionBytes(strtab, strings);
  }

  size_t symbolCount() const { return symbols.size / kSymbol; }
  const unsigned char* symbol(size_t i) const { return symbols.bytes + i * kSymbol; }

  // The symbol's name; false when it does not lie, terminated, inside the
  // string table.
  bool name(const unsigned char* sym, const char** out) const {
    const uint32_t offset = u32(sym);
    if (offset >= strings.size) return false;
    const void* end = std::memchr(strings.bytes + offset, 0, strings.size - offset);
    if (!end) return false;
    *out = reinterpret_cast<const char*>(strings.bytes + offset);
    return true;
  }

  // The file offset of the symbol's value inside its section (sh_offset of
  // section st_shndx plus st_value); false for a section index or a place
  // outside the file.
  bool place(const unsigned char* sym, uint64_t* out) const {
    const unsigned shndx = u16(sym + 14);
    if (shndx >= shnum) return false;
    const uint64_t at = uint64_t(u32(header(shndx) + 16)) + u32(sym + 4);
    if (at > size) return false;
    *out = at;
    return true;
  }

  // The offset of section st_shndx plus the 4-byte word at the symbol's
  // place: where a "__module_" symbol says its table is.
  bool indirectPlace(const unsigned char* sym, uint64_t* out) const {
    uint64_t at = 0;
    if (!place(sym, &at) || !fits(at, 4)) return false;
    *out = uint64_t(u32(header(u16(sym + 14)) + 16)) + u32(data + at);
    return *out <= size;
  }

  // The entry bytes at offset, or null when length bytes from there pass the
  // end of the data.
  const unsigned char* entry(uint64_t offset, size_t length) const {
    return fits(offset, length) ? data + offset : nullptr;
  }

 private:
  bool fits(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
  const unsigned char* header(unsigned i) const { return data + shoff + size_t(i) * kSectionHeader; }
  bool sectionBytes(int i, Section& out) const {
    const unsigned char* h = header(static_cast<unsigned>(i));
    const uint32_t offset = u32(h + 16), length = u32(h + 20);
    if (!fits(offset, length)) return false;
    out.bytes = data + offset;
    out.size = length;
    return true;
  }

  const unsigned char* data;
  size_t size;
  uint32_t shoff = 0;
  unsigned shnum = 0;
  Section symbols, strings;
};

bool isDefinedObject(const unsigned char* sym) { return (sym[12] & 1) != 0; }

// Hands the collected pairs to the list; a full list reports each pair it
// cannot take.
void appendAll(const std::vector<deviceId_>& found, deviceIdList& ids) {
  for (const deviceId_& id : found) ids.add(id);
}
void appendAll(const std::vector<moduleId>& found, moduleIdList& ids) {
  for (const moduleId& id : found) ids.add(id);
}

deviceId_ pair(uint32_t vendor, uint32_t device) {
  return {static_cast<unsigned short>(vendor & 0xFFFF), static_cast<unsigned short>(device & 0xFFFF)};
}

// The module table found at offset; false when it runs past the data before
// its end marker.
bool readModuleTable(const ElfImage& elf, uint64_t offset, bool usb, std::vector<moduleId>& found) {
  const size_t step = usb ? kUsbEntry : kPciEntry;
  for (;; offset += step) {
    const unsigned char* e = elf.entry(offset, step);
    if (!e) return false;
    if (usb) {
      if (u16(e + 2) == 0) return true;
      found.push_back(moduleId{pair(u16(e + 2), u16(e + 4)), 0, 0});
    } else {
      if (u32(e) == 0) return true;
      found.push_back(moduleId{pair(u32(e), u32(e + 4)), u32(e + 16) & 0xFFFFFF, u32(e + 20) & 0xFFFFFF});
    }
  }
}

bool readChipsets(const ElfImage& elf, uint64_t offset, unsigned short vendor, std::vector<deviceId_>& found) {
  for (;; offset += kChipsetEntry) {
    const unsigned char* e = elf.entry(offset, kChipsetEntry);
    if (!e) return false;
    if (static_cast<int32_t>(u32(e)) == -1) return true;
    const uint32_t id = u32(e + 4);
    if (id <= 0xFFFF) {
      found.push_back(pair(vendor, id));
    } else {
      if (vendor != 0xFFFF)
        dmessage("ERROR", kSource, "process_PciChipsets", 286, "PCIid %08x but vendor 0x%04x.", id, vendor);
      found.push_back(pair(id >> 16, id));
    }
  }
}

bool readIdMatches(const ElfImage& elf, uint64_t offset, unsigned short vendor, std::vector<deviceId_>& found) {
  for (;; offset += kPciEntry) {
    const unsigned char* e = elf.entry(offset, kPciEntry);
    if (!e) return false;
    const uint32_t device = u32(e + 4);
    if (device == 0) return true;
    if (device > 0xFFFF)
      dmessage("ERROR", kSource, "process_pci_id_match", 327, "vendor %04x, id %08x.", vendor, device);
    found.push_back(pair(vendor, device));
  }
}

void reportIncorrect(const char* function, int line, const char* path) {
  dmessage("ERROR", kSource, function, line, "Module \"%s\" seems incorrect.", path);
}

}  // namespace

bool supportedModuleIDs(const char* path, moduleIdList& ids, bool usb) {
  fileBytes data;
  const ReadResult read = readFile(path, kModuleLimit, data);
  if (read == ReadResult::MISSING) return false;
  if (read == ReadResult::READ_ERROR) {
    dmessage("ERROR", kSource, "supportedDeviceIDs", 71, "%s: fileSize < 0.", path);
    return false;
  }
  if (data.size >= kModuleLimit) {
    dmessage("ERROR", kSource, "supportedDeviceIDs", 75, "%s: fileSize too large.", path);
    return false;
  }

  ElfImage elf(data.data(), data.size);
  if (!elf.open()) {
    reportIncorrect("supportedDeviceIDs", 89, path);
    return false;
  }
  const char* const direct = usb ? "__mod_usb_device_table" : "__mod_pci_device_table";
  const char* const indirect = usb ? "__module_usb_device_table" : "__module_pci_device_table";
  for (size_t i = 0; i < elf.symbolCount(); ++i) {
    const unsigned char* sym = elf.symbol(i);
    const char* name = nullptr;
    if (!elf.name(sym, &name)) {
      reportIncorrect("supportedDeviceIDs", 89, path);
      return false;
    }
    const bool isIndirect = std::strcmp(name, indirect) == 0;
    if (!isIndirect && std::strcmp(name, direct) != 0) continue;
    if (!isDefinedObject(sym)) continue;

    uint64_t table = 0;
    std::vector<moduleId> found;
    if (!(isIndirect ? elf.indirectPlace(sym, &table) : elf.place(sym, &table)) ||
        !readModuleTable(elf, table, usb, found)) {
      reportIncorrect("supportedDeviceIDs", 89, path);
      return false;
    }
    appendAll(found, ids);
    return true;
  }
  return true;
}

bool supportedDeviceIDs(const char* path, deviceIdList& ids, bool usb) {
  moduleIdList entries;
  if (!supportedModuleIDs(path, entries, usb)) return false;
  for (int i = 0; i < entries.size(); ++i) ids.add(entries.items[i].id);
  return true;
}

bool supportedDeviceIDs_Xorg(const char* path, const char* chipsetsSymbol, const char* idMatchSymbol,
                             unsigned short vendor, deviceIdList& ids) {
  fileBytes data;
  if (readFile(path, kXorgLimit, data) != ReadResult::OK) return false;

  ElfImage elf(data.data(), data.size);
  if (!elf.open()) {
    reportIncorrect("supportedDeviceIDs_Xorg", 384, path);
    return false;
  }
  for (size_t i = 0; i < elf.symbolCount(); ++i) {
    const unsigned char* sym = elf.symbol(i);
    const char* name = nullptr;
    if (!elf.name(sym, &name)) {
      reportIncorrect("supportedDeviceIDs_Xorg", 384, path);
      return false;
    }
    const bool chipsets = chipsetsSymbol && std::strcmp(name, chipsetsSymbol) == 0;
    const bool idMatch = !chipsets && idMatchSymbol && std::strcmp(name, idMatchSymbol) == 0;
    if ((!chipsets && !idMatch) || !isDefinedObject(sym)) continue;

    uint64_t table = 0;
    std::vector<deviceId_> found;
    if (!elf.place(sym, &table) || !(chipsets ? readChipsets(elf, table, vendor, found)
                                              : readIdMatches(elf, table, vendor, found))) {
      reportIncorrect("supportedDeviceIDs_Xorg", 384, path);
      return false;
    }
    appendAll(found, ids);
    return true;
  }
  return true;
}
