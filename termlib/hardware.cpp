// The hardware record and its stream form.
#include "hardware.h"

#include <cstring>

#include "bootWay.h"
#include "console.h"
#include "fill_pciids.h"
#include "pcidevice.h"
#include "stroka.h"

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
