// The hardware record and its stream form.
#include "hardware.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bootWay.h"
#include "console.h"
#include "base/files.h"
#include "fill_pciids.h"
#include "hardware-internal.h"
#include "misc.h"
#include "misc2.h"
#include "pcidevice.h"
#include "process.h"
#include "stroka.h"
#include "usbvk.h"

// Records which drivers are wanted and which are loaded, and brings kernel modules in accordingly.
// readProcInfo takes the boot way from the kernel command line, sets the first wanted bits and
// logs the PCI devices. hardwareConfiguration::load then goes through the steps, and those defined
// here act only when their bit is wanted and not yet loaded. Fixed module names go straight to
// _modprobe, while findAndRun and _test first compare a module file's id table with the devices
// found under /sys. write and read pass the record on as a stream.
hardwareConfiguration g_hw_rw;
// The same record as a read-only view; code that changes it goes through g_hw_rw.
const hardwareConfiguration* const g_hw = &g_hw_rw;
hardwareTiming g_hwTiming;

namespace {
int kernelEthtool(int socket, ifreq* request) { return ioctl(socket, SIOCETHTOOL, request); }
}  // namespace
int (*g_hwEthtool)(int socket, ifreq* request) = kernelEthtool;

namespace {

constexpr const char* kSource = "hardware";

}  // namespace

bool hardwareConfiguration::write(const streamOutFileOps& out) const {
  // The hand-over file's readers know these reports by their places.
  constexpr const char* kRecord = "hardwareConfiguration";
  // The fields go out raw, without tags or lengths: 4 + 4 + 4 + 6 = 18 bytes. Their order and
  // sizes must stay the same as in read.
  if (!out.bin(&wanted, 4)) return internalErrorAt(kRecord, "write", 97), false;
  if (!out.bin(&loaded, 4)) return internalErrorAt(kRecord, "write", 98), false;
  if (!out.bin(&medium, 4)) return internalErrorAt(kRecord, "write", 99), false;
  if (!out.bin(mac, 6)) return internalErrorAt(kRecord, "write", 103), false;
  return true;
}

// Fills the fields in the order write puts them out. A failure part way leaves the earlier fields
// already overwritten, so the record is usable only after true.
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
  // The search goes on after a refused occurrence. In "initrd=/vkboot.img vkboot=usb" the first
  // one follows '/', is passed over, and the second gives "usb".
  for (const char* p = std::strstr(line, "vkboot"); p; p = std::strstr(p + 1, "vkboot")) {
    const bool wordStart = p == line || isBlankChar(p[-1]);
    // strstr has matched six characters, so p[6] is at worst the terminating 0.
    const char after = p[6];
    if (!wordStart || (after != '=' && after != 0 && !isBlankChar(after))) continue;
    const char* v = p + 6;
    while (*v == '=' || *v == ' ' || *v == '\t') ++v;
    int n = 0;
    // At most 127 characters are copied, which leaves room for the 0. A "vkboot" with nothing
    // after it gives an empty value, not null, and _determineBootWay then stops on it.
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
  // Only the beginning of the value is compared, so text after the keyword is ignored except for
  // the character after "hdd".
  if (std::strncmp(value, "cdrom", 5) == 0) {
    g_boot_rw.markAsCDROM();
    g_hw_rw.wanted |= HW_CDROM | HW_ISO9660 | HW_UTF8 | HW_IDE_BUS;
  } else if (std::strncmp(value, "usb", 3) == 0) {
    g_boot_rw.markAsUSB();
    g_hw_rw.wanted |= HW_USB_DRIVE | HW_FAT | HW_ISO9660 | HW_UTF8;
  } else if (std::strncmp(value, "hdd", 3) == 0) {
    // "hdd1" gives 0. A bare "hdd" has the terminating 0 at this place, gives a negative number
    // and is fatal.
    const int c = static_cast<unsigned char>(value[3]) - '1';
    if (c < 0 || c > 9) fatalInternalError(kSource, 1224, "_determineBootWay");
    // The numbering starts again after four: "hdd4" gives 3, while "hdd5" has c = 4 and gives 0.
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
    // Without the boot parameter the terminal needs the network, so only the Ethernet step is
    // asked for here.
    g_hw_rw.wanted |= HW_ETHERNET;
  } else {
    g_boot_rw.local = true;
    _determineBootWay(value);
  }

  fillIdList list;
  pciEnum pci("/sys/bus/pci/devices");
  while (pci.seek()) {
    // This test comes before the search for duplicates, so once the list is full the next device
    // ends the walk even if its ids are already listed.
    if (list.size() == fillIdList::capacity()) {
      amessage("Too many devices, sorry.");
      break;
    }
    const _fill_id_type record(pci.dev.classCode, pci.dev.subclass, pci.dev.vendor, pci.dev.device);
    bool listed = false;
    // Records compare by their ids alone, so several identical devices are logged once.
    for (int i = 0; i < list.size() && !listed; ++i) listed = list.items[i] == record;
    if (!listed) list.add(record);
  }
  // The names are filled after the walk so that the id list is read once for all records. If it
  // cannot be opened, the ids are still logged without names.
  fill_ids(list, true);
  for (int i = 0; i < list.size(); ++i) amessage("PCI: %s.", list.items[i].id_text().text);
}

// ---- the module loader's helpers ------------------------------------------------------

bool _modprobe(const char* name, const char* params) {
  char command[1024];
  // params may be null or empty for none, or hold several settings separated by blanks.
  if (params && *params)
    std::snprintf(command, sizeof command, "/sbin/modprobe %s %s", name, params);
  else
    std::snprintf(command, sizeof command, "/sbin/modprobe %s", name);
  // True only for exit status 0. modprobe also reports success for a module that is already in the
  // kernel.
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
  // 14 is the length of "Linux version ". From "Linux version 3.10.17 (..." the release is
  // "3.10.17", and the folder becomes "/lib/modules/3.10.17".
  release += 14;
  const int length = static_cast<int>(std::strcspn(release, " \t\n"));
  // A release of more than 9 characters is fatal: "3.10.17-rc1" has 11.
  if (length > 9) fatalInternalError(kSource, 41, "_modulesPath");
  std::snprintf(out, size, "/lib/modules/%.*s", length, release);
}

// ---- matching module tables against the present devices --------------------------------

void presentDevices(presentDeviceList& list, bool usb) {
  if (usb) {
    usbEnum devices("/sys/bus/usb/devices/");
    while (devices.seek())
      if (!list.add(presentDevice{{devices.dev.idVendor, devices.dev.idProduct}, 0})) return;
  } else {
    pciEnum devices("/sys/bus/pci/devices");
    while (devices.seek()) {
      const pciDevice& d = devices.dev;
      // Packs the three bytes in the layout the class masks use: 0x0C, 0x03 and 0x20 become
      // 0x0C0320.
      const unsigned classCode = unsigned(d.classCode) << 16 | unsigned(d.subclass) << 8 | d.progIf;
      if (!list.add(presentDevice{{d.vendor, d.device}, classCode})) return;
    }
  }
}

bool moduleIdMatches(const moduleId& entry, const presentDevice& device) {
  const deviceId_& d = device.id;
  // This must come before the comparisons below, since an entry with "any" in both fields would
  // otherwise accept an absent function.
  if (d.vendor == 0xFFFF || d.device == 0xFFFF) return false;  // an absent function
  if (d.vendor == 0 && d.device == 0) return false;
  if (entry.id.vendor != 0xFFFF && entry.id.vendor != d.vendor) return false;
  if (entry.id.device != 0xFFFF && entry.id.device != d.device) return false;
  // Both sides are masked, so an entry with class 0x010600 and mask 0xFFFF00 accepts a device of
  // class 0x010601. With a mask of 0 both sides are 0 and the class does not count.
  return (entry.classCode & entry.classMask) == (device.classCode & entry.classMask);
}

bool tableMatches(const moduleIdList& table, const presentDevice& device) {
  for (int i = 0; i < table.size(); ++i)
    if (moduleIdMatches(table.items[i], device)) return true;
  return false;
}

// Walks the module files below directory and loads those whose table names a present device. The
// result is the number of modules loaded, or 1 as soon as one is loaded when loadAll is false; 0
// also covers the case of no devices at all.
int findAndRun(const char* directory, const char* label, bool loadAll, bool usb) {
  presentDeviceList present;
  presentDevices(present, usb);
  if (present.size() == 0) {
    internalErrorAt(kSource, "findAndRun", 116);
    return 0;
  }
  int loaded = 0;
  deepFilesEnum files(directory);
  while (files.seek()) {
    const char* file = files.name();
    // strCASEcmp is true for equal texts, unlike strcmp, so this skips that one module.
    if (strCASEcmp(file, "snd-hda-intel.ko")) continue;
    moduleIdList table;
    // Reading succeeds with an empty table for a module that carries no id symbol, so the size has
    // to be tested as well.
    if (!supportedModuleIDs(files.file().text, table, usb) || table.size() == 0) continue;

    // The module name: the file name without its ".ko".
    const size_t length = std::strlen(file);
    // "ahci.ko" has length 7 and gives the 4 characters of "ahci". A file without that ending
    // keeps its whole name.
    const size_t nameLength = length >= 3 && endCASEcmp(file, ".ko") ? length - 3 : length;
    // name holds 64 characters, the last of them for the terminating 0.
    if (nameLength > 63) {
      dmessage("ERROR", kSource, "findAndRun", 131, "Module name \"%s\" is too long.", file);
      continue;
    }
    char name[64];
    std::memcpy(name, file, nameLength);
    name[nameLength] = 0;
    const char* params = strCASEcmp(name, "ipw2200") ? "hwcrypto=0" : nullptr;

    for (int i = 0; i < present.size(); ++i) {
      if (!tableMatches(table, present.items[i])) continue;
      // broadcom goes in ahead of tg3; its result is not looked at, and only tg3's own decides
      // whether the module counts as loaded.
      if (strCASEcmp(name, "tg3")) _modprobe("broadcom");
      if (!_modprobe(name, params)) continue;  // the next matching device tries it again
      amessage("%s module %s loaded.", label, file);
      if (!loadAll) return 1;
      ++loaded;
      // One success is enough for a module, however many present devices its table names.
      break;
    }
  }
  return loaded;
}

void moduleDirectory(char (&out)[1024], const char* sub) {
  char modules[256];
  _modulesPath(modules);
  std::snprintf(out, sizeof out, "%s%s", modules, sub);
}

bool _test(const char* directory, const char* module, bool usb) {
  char folder[1024];
  moduleDirectory(folder, directory);
  char path[1024];
  std::snprintf(path, sizeof path, "%s/%s.ko", folder, module);
  moduleIdList table;
  if (!supportedModuleIDs(path, table, usb)) {
    // An unreadable table gives the same false as a missing device; only the report tells them
    // apart.
    internalErrorAt(kSource, "_test", 549);
    return false;
  }
  presentDeviceList present;
  presentDevices(present, usb);
  for (int i = 0; i < present.size(); ++i) {
    if (!tableMatches(table, present.items[i])) continue;
    // Once a device matches, its driver has to load or the program stops, so true means that the
    // module is in the kernel.
    if (!_modprobe(module)) fatalInternalError(kSource, usb ? 558 : 570, "_test");
    return true;
  }
  return false;
}

// ---- the steps -------------------------------------------------------------------------

namespace {

// One simple step: when bit is wanted and not loaded, log message, run the
// modules in order (a failure shows only in the command's log) and set bit.
void simpleStep(hardwareConfiguration& hw, unsigned bit, const char* message,
                std::initializer_list<const char*> modules) {
  if (!stepWanted(hw, bit)) return;
  amessage("%s", message);
  for (const char* m : modules) _modprobe(m);
  // The bit is set whatever the modules returned, so the step is not tried again. As write and
  // read carry loaded along, this also holds for a program that receives the record.
  hw.loaded |= bit;
}

}  // namespace

// The ATA bus drivers come before the disk step, and the UTF8 step comes before load_usb_drive,
// which has to ask for it again by itself.
void hardwareConfiguration::load() {
  load_ethernet();
  load_wireless();
  load_iso9660();
  load_utf8();
  load_fat();
  load_autofs4();
  load_ide_bus();
  load_hdd();
  load_cdrom();
  load_usb_drive();
  load_floppy();
  load_serial();
  load_usbip();
  load_usb_serial();
  load_lpt();
  load_usb_printer();
  load_agpgart();
}

void hardwareConfiguration::load_iso9660() {
  simpleStep(*this, HW_ISO9660, "Loading ISO 9660 and UDF CDROM filesystem drivers.", {"udf", "isofs"});
}
void hardwareConfiguration::load_utf8() { simpleStep(*this, HW_UTF8, "Loading UTF8 charset.", {"nls_cp437", "nls_utf8"}); }
void hardwareConfiguration::load_fat() {
  simpleStep(*this, HW_FAT, "Loading VFAT filesystem driver.", {"fat", "vfat", "ntfs"});
}
void hardwareConfiguration::load_autofs4() { simpleStep(*this, HW_AUTOFS4, "Loading autofs4 module.", {"autofs4"}); }
void hardwareConfiguration::load_hdd() { simpleStep(*this, HW_HDD, "Loading HDD drivers.", {"sd_mod"}); }
void hardwareConfiguration::load_cdrom() {
  simpleStep(*this, HW_CDROM, "Loading cdrom driver.", {"usb-storage", "sr_mod"});
}
void hardwareConfiguration::load_floppy() { simpleStep(*this, HW_FLOPPY, "Loading floppy driver.", {"floppy"}); }
void hardwareConfiguration::load_serial() {
  simpleStep(*this, HW_SERIAL, "Loading serial port driver.", {"8250_pnp", "parport_serial"});
}
void hardwareConfiguration::load_usbip() { simpleStep(*this, HW_USBIP, "Loading USBIP stub driver.", {"usbip-host"}); }
void hardwareConfiguration::load_lpt() {
  // parport_serial is also in the serial step. Either step can run alone, because modprobe leaves
  // a module that is already loaded as it is.
  simpleStep(*this, HW_LPT, "Loading lpt port driver.", {"parport_serial", "lp"});
}
void hardwareConfiguration::load_usb_printer() {
  simpleStep(*this, HW_USB_PRINTER, "Loading usb printer driver.", {"usblp"});
}
void hardwareConfiguration::load_agpgart() {
  simpleStep(*this, HW_AGPGART, "Loading agpgart driver.", {"agpgart", "intel-agp"});
}

void hardwareConfiguration::load_usb_drive() {
  if (!stepWanted(*this, HW_USB_DRIVE)) return;
  amessage("Loading usb storage driver.");
  _modprobe("scsi_mod");
  _modprobe("usb-storage");
  _modprobe("sd_mod");
  // In load() the UTF8 step has already had its turn, so setting the bit alone would have no
  // effect in that pass. The direct call below does nothing if the charset is already in.
  wanted |= HW_UTF8;
  load_utf8();
  loaded |= HW_USB_DRIVE;
}

void hardwareConfiguration::load_ide_bus() {
  if (!stepWanted(*this, HW_IDE_BUS)) return;
  amessage("Loading IDE bus driver.");
  // libata goes first and by itself because a module takes its parameters when it is loaded. An
  // ATA driver loaded earlier would pull it in as a dependency without this setting.
  _modprobe("libata", "dma=2");
  char directory[1024];
  moduleDirectory(directory, "/kernel/drivers/ata");
  // All matching ATA drivers are wanted, hence loadAll. The legacy driver is the fallback when
  // none was loaded, which includes the case that no PCI device was found.
  if (findAndRun(directory, "ATA", true, false) == 0) _modprobe("pata_legacy", "all=1");
  loaded |= HW_IDE_BUS;
}

void hardwareConfiguration::load_usb_serial() {
  if (!stepWanted(*this, HW_USB_SERIAL)) return;
  amessage("Loading usb <-> serial bridges drivers.");
  // Looks for one particular bridge by its ids; the walk ends at the first such device.
  bool found = false;
  usbEnum devices("/sys/bus/usb/devices/");
  while (!found && devices.seek()) found = devices.dev.idVendor == 0x11ca && devices.dev.idProduct == 0x0207;
  // The ids have to be given at this first load. The plain "usbserial" in the list below then
  // finds the module present and leaves its parameters alone.
  _modprobe("usbserial", found ? "vendor=0x11ca product=0x0207" : nullptr);
  for (const char* m : {"usbserial", "pl2303", "ftdi_sio", "cp210x", "ch341", "metro-usb", "symbolserial", "opticon"})
    _modprobe(m);
  loaded |= HW_USB_SERIAL;
}
