// The hardware record: which kinds of hardware want drivers, which driver
// steps have run, the network medium and the MAC of "eth0".  The library
// holds exactly one, g_hw_rw; g_hw is the read-only view of it.  Bits are
// only ever added to wanted and loaded; a loaded bit is set only by its step.
//
// Stream form (in /tmp/global), 18 bytes in host order:
//   0 wanted u32 | 4 loaded u32 | 8 medium u32 | 12 mac[6]
// The network-up message carries the MAC alone.
#pragma once

#include "fstream.h"

enum hardwareBit : unsigned {
  HW_AGPGART = 0x00000001,
  HW_CDROM = 0x00000002,
  HW_ETHERNET = 0x00000004,
  HW_LPT = 0x00000008,
  HW_SERIAL = 0x00000010,
  HW_USB_DRIVE = 0x00000040,
  HW_USB_PRINTER = 0x00000080,
  HW_FAT = 0x00000100,
  HW_ISO9660 = 0x00000200,
  HW_FLOPPY = 0x00000400,
  HW_WIRELESS = 0x00002000,
  HW_AUTOFS4 = 0x00004000,
  HW_UTF8 = 0x00008000,
  HW_IDE_BUS = 0x00010000,
  HW_HDD = 0x00020000,
  HW_USB_SERIAL = 0x00040000,
  HW_USBIP = 0x00080000,
};

constexpr unsigned MEDIUM_WIFI = 1;  // any other medium value: wired Ethernet
constexpr int HARDWARE_STREAM_SIZE = 18;

struct hardwareConfiguration {
  unsigned wanted = 0;
  unsigned loaded = 0;
  unsigned medium = 0;
  unsigned char mac[6] = {};

  // The 18-byte stream form; the first failing field gives an internal-error
  // report and false.
  bool write(const streamOutFileOps& out) const;
  bool read(const streamInFileOps& in);

  // Runs, in this order, every step whose bit is wanted and not yet loaded:
  // ethernet, wireless, iso9660, utf8, fat, autofs4, ide bus, hdd, cdrom,
  // usb drive, floppy, serial, usbip, usb serial, lpt, usb printer, agpgart.
  // A step logs what it loads, runs its modules and sets its loaded bit, also
  // when a module fails (only the network steps may end without it).  Called
  // again whenever more bits are wanted.
  void load();

  // The network: exactly one "eth0" afterwards, with link where a cable is
  // found; a machine without a usable card stops on a screen with its ids.
  void load_ethernet();
  void load_wireless();

  void load_iso9660();
  void load_utf8();
  void load_fat();
  void load_autofs4();
  void load_ide_bus();
  void load_hdd();
  void load_cdrom();
  void load_usb_drive();
  void load_floppy();
  void load_serial();
  void load_usbip();
  void load_usb_serial();
  void load_lpt();
  void load_usb_printer();
  void load_agpgart();

  // Sound, for programs that need it (tied to no bit, not run by load): the
  // driver and the device nodes of card 0.  True when the ALSA playback node
  // opens, or the OSS node pcm0 was made.
  bool load_alsa();
  bool load_oss();
};
static_assert(sizeof(hardwareConfiguration) == 20, "the hardware record is 20 bytes in memory");

// The first look at the machine, once at start-up: the boot medium from the
// kernel command line's "vkboot=" (a word of its own: cdrom, usb, hddN; none
// is a network boot), the wanted bits that medium needs, and a log of the
// PCI devices present.  Any other value is a fatal internal error.
void readProcInfo();

// ---- the module loader's helpers --------------------------------------------------

// Runs "/sbin/modprobe <name> [<params>]" through the logging runner; true
// when it exits with 0.
bool _modprobe(const char* name, const char* params = nullptr);
// "/lib/modules/<release>" of the running kernel into out, the release being
// the word after "Linux version " in /proc/version.  The system runs 3.x
// kernels only: another release, or none, is a fatal internal error.
void _modulesPath(char* out, int size);
template <int N>
void _modulesPath(char (&out)[N]) {
  _modulesPath(out, N);
}

// Loads the modules below directory (a full path) whose id table matches a
// present PCI (usb false) or USB device.  loadAll false: stops at the first
// module that loads and gives 1 (0 when none did); true: loads every matching
// module and gives how many loaded.  "snd-hda-intel.ko" is never chosen.
int findAndRun(const char* directory, const char* label, bool loadAll, bool usb);
// Loads <module directory><directory>/<module>.ko when its id table matches a
// present device: true when it loaded, false when nothing matched; a matched
// module that fails to load is a fatal internal error.
bool _test(const char* directory, const char* module, bool usb);

extern hardwareConfiguration g_hw_rw;
extern const hardwareConfiguration* const g_hw;
