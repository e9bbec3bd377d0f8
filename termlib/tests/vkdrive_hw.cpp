// vkdrive hw [--wanted HEX]
//     The start-up's hardware pass: readProcInfo (boot medium from
//     /proc/cmdline, PCI log), HEX added to the wanted bits, then load.
//     Prints "wanted 0x..", "loaded 0x.." and the boot record as
//     "boot kind K local L type T index I".
// vkdrive hw --scan DIR LABEL [--all] [--usb]
//     findAndRun over the modules below DIR against the present PCI (USB
//     with --usb) devices, the first match only unless --all; prints
//     "loaded N".
// The log goes to standard error.  A fatal stop prints "--- fatal" and its
// text (UTF-8) and exits with 3; a wrong command line exits with 2.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootWay.h"
#include "console.h"
#include "hardware.h"
#include "unicode.h"

// vkdrive's fatal-screen hook (vkdrive.cpp): the text on standard output,
// then exit 3.
void fatalText(const char* text);

namespace {

bool parseHex(const char* text, unsigned& out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  if (errno || end == text || *end || value > 0xFFFFFFFFul || text[0] == '-') return false;
  out = static_cast<unsigned>(value);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: vkdrive hw [--wanted HEX]\n"
                       "       vkdrive hw --scan DIR LABEL [--all] [--usb]\n");
  return 2;
}

}  // namespace

int vkdriveHw(int argc, char** argv) {
  unsigned wanted = 0;
  const char *directory = nullptr, *label = nullptr;
  bool scan = false, all = false, usb = false, wantedGiven = false;
  for (int i = 2; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--wanted") == 0 && i + 1 < argc) {
      if (!parseHex(argv[++i], wanted)) return usage();
      wantedGiven = true;
    } else if (std::strcmp(a, "--scan") == 0 && i + 2 < argc) {
      scan = true;
      directory = argv[++i];
      label = argv[++i];
    } else if (std::strcmp(a, "--all") == 0) {
      all = true;
    } else if (std::strcmp(a, "--usb") == 0) {
      usb = true;
    } else {
      std::fprintf(stderr, "vkdrive hw: unknown argument %s\n", a);
      return usage();
    }
  }
  // The flags of one form make no sense in the other.
  if (scan ? wantedGiven : (all || usb)) return usage();
  g_fatalTextHook = fatalText;

  if (scan) {
    std::printf("loaded %d\n", findAndRun(directory, label, all, usb));
    return 0;
  }
  readProcInfo();
  g_hw_rw.wanted |= wanted;
  g_hw_rw.load();
  std::printf("wanted 0x%x\nloaded 0x%x\nboot kind %u local %d type %u index %d\n", g_hw->wanted, g_hw->loaded,
              g_boot->kind, g_boot->local ? 1 : 0, g_boot->device.type, g_boot->device.index);
  return 0;
}
