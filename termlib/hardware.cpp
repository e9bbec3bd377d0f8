// The hardware record and its stream form.
#include "hardware.h"

#include <cstdio>
#include <cstring>

#include "bootWay.h"
#include "console.h"
#include "fill_pciids.h"
#include "misc2.h"
#include "pcidevice.h"
#include "process.h"
#include "stroka.h"

hardwareConfiguration g_hw_rw;
const hardwareConfiguration* const g_hw = &g_hw_rw;

namespace {

constexpr const char* kSource = "hardware";

}  // namespace

bool hardwareConfiguration::write(const streamOutFileOps& out) const {
  if (!out.bin(&wanted, 4)) return internalErrorAt(kSource, "write", __LINE__), false;
  if (!out.bin(&loaded, 4)) return internalErrorAt(kSource, "write", __LINE__), false;
  if (!out.bin(&medium, 4)) return internalErrorAt(kSource, "write", __LINE__), false;
  if (!out.bin(mac, 6)) return internalErrorAt(kSource, "write", __LINE__), false;
  return true;
}

bool hardwareConfiguration::read(const streamInFileOps& in) {
  if (!in.bin(&wanted, 4)) return internalErrorAt(kSource, "read", __LINE__), false;
  if (!in.bin(&loaded, 4)) return internalErrorAt(kSource, "read", __LINE__), false;
  if (!in.bin(&medium, 4)) return internalErrorAt(kSource, "read", __LINE__), false;
  if (!in.bin(mac, 6)) return internalErrorAt(kSource, "read", __LINE__), false;
  return true;
}

// ---- the first look at the machine -------------------------------------------------

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The value of the word "vkboot" (followed by "=" or blanks and "="), or null
// when the command line has no such word.  A "vkboot" inside another word
// (initrd=/vkboot.img) is not the boot parameter.
const char* bootParameter(const char* line, char (&value)[128]) {
  for (const char* p = std::strstr(line, "vkboot"); p; p = std::strstr(p + 1, "vkboot")) {
    const bool wordStart = p == line || isBlankChar(p[-1]);
    const char after = p[6];
    if (!wordStart || (after != '=' && after != 0 && !isBlankChar(after))) continue;
    const char* v = p + 6;
    while (*v == '=' || *v == ' ' || *v == '\t') ++v;
    int n = 0;
    while (v[n] && !isBlankChar(v[n]) && n < static_cast<int>(sizeof value) - 1) {
      value[n] = v[n];
      ++n;
    }
    value[n] = 0;
    return value;
  }
  return nullptr;
}

void _determineBootWay(const char* value) {
  if (std::strncmp(value, "cdrom", 5) == 0) {
    g_boot_rw.markAsCDROM();
    g_hw_rw.wanted |= HW_CDROM | HW_ISO9660 | HW_UTF8 | HW_IDE_BUS;
  } else if (std::strncmp(value, "usb", 3) == 0) {
    g_boot_rw.markAsUSB();
    g_hw_rw.wanted |= HW_USB_DRIVE | HW_FAT | HW_ISO9660 | HW_UTF8;
  } else if (std::strncmp(value, "hdd", 3) == 0) {
    const int c = static_cast<unsigned char>(value[3]) - '1';
    if (c < 0 || c > 9) fatalInternalError(kSource, 1224, "_determineBootWay");
    g_boot_rw.markAsHDD(c <= 3 ? c : c - 4);
    g_hw_rw.wanted |= HW_HDD | HW_IDE_BUS | HW_UTF8 | HW_FAT;
  } else {
    fatalInternalError(kSource, 1240, "_determineBootWay");
  }
}

}  // namespace

void readProcInfo() {
  astr cmdline;
  cmdline.read("/proc/cmdline");
  char value[128];
  if (!bootParameter(cmdline.c_str(), value)) {
    g_hw_rw.wanted |= HW_ETHERNET;
  } else {
    g_boot_rw.local = true;
    _determineBootWay(value);
  }

  fillIdList list;
  pciEnum pci("/sys/bus/pci/devices");
  while (pci.seek()) {
    if (list.size() == fillIdList::capacity()) {
      amessage("Too many devices, sorry.");
      break;
    }
    const _fill_id_type record(pci.dev.classCode, pci.dev.subclass, pci.dev.vendor, pci.dev.device);
    bool listed = false;
    for (int i = 0; i < list.size() && !listed; ++i) listed = list.items[i] == record;
    if (!listed) list.add(record);
  }
  fill_ids(list, true);
  for (int i = 0; i < list.size(); ++i) amessage("PCI: %s.", list.items[i].id_text().text);
}

// ---- the module loader's helpers ------------------------------------------------------

bool _modprobe(const char* name, const char* params) {
  char command[1024];
  if (params && *params)
    std::snprintf(command, sizeof command, "/sbin/modprobe %s %s", name, params);
  else
    std::snprintf(command, sizeof command, "/sbin/modprobe %s", name);
  return systmVsLog(command) == 0;
}

void _modulesPath(char* out, int size) {
  std::FILE* f = std::fopen("/proc/version", "r");
  if (!f) fatalInternalError(kSource, 29, "_modulesPath");
  char line[1024];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) fatalInternalError(kSource, 30, "_modulesPath");
  // The release is the word after "Linux version ", not the first "3." of
  // the line (a compiler version such as "gcc 4.3.2" holds one too).
  const char* release = std::strstr(line, "Linux version ");
  if (!release || std::strncmp(release + 14, "3.", 2) != 0) fatalInternalError(kSource, 37, "_modulesPath");
  release += 14;
  const int length = static_cast<int>(std::strcspn(release, " \t\n"));
  if (length > 9) fatalInternalError(kSource, 41, "_modulesPath");
  std::snprintf(out, size, "/lib/modules/%.*s", length, release);
}
