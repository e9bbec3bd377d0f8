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

extern hardwareConfiguration g_hw_rw;
extern const hardwareConfiguration* const g_hw;
