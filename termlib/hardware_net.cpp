// The network and Wi-Fi driver steps: the right modules, then exactly one
// interface named "eth0" (with a cable where one is found) for the rest of
// the boot, and Wake-on-LAN armed.  A machine without a usable card stops on
// a screen with its ids, so that the user can report them.
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bootWay.h"
#include "console.h"
#include "download.h"
#include "dumpIDs.h"
#include "error.h"
#include "hardware-internal.h"
#include "ifconfig.h"
#include "misc.h"
#include "misc2.h"
#include "pcidevice.h"
#include "stroka.h"
#include "textConfigFile.h"
#include "unicode.h"

namespace {

constexpr const char* kSource = "hardware";

// USB network adapters that the package "xnet" serves, in the order they are
// looked for (one entry appears twice; the first hit decides anyway).
constexpr deviceId_ kUsbAdapters[] = {
    {0x0b95, 0x1780}, {0x077b, 0x2226}, {0x1737, 0x0039}, {0x14ea, 0xab11}, {0x050d, 0x5055}, {0x077b, 0x2226},
    {0x0846, 0x1040}, {0x2001, 0x1a00}, {0x2001, 0x3c05}, {0x07d1, 0x3c05}, {0x0b95, 0x1720}, {0x07b8, 0x420a},
    {0x08dd, 0x90ff}, {0x0557, 0x2009}, {0x0411, 0x003d}, {0x6189, 0x182d}, {0x07aa, 0x0017}, {0x1189, 0x0893},
    {0x1631, 0x6200}, {0x0b95, 0x7720}, {0x125e, 0x180d}, {0x0b95, 0x772a}, {0x0db0, 0xa877}, {0x0421, 0x772a},
    {0x13b1, 0x0018}, {0x05ac, 0x1402}, {0x0b95, 0x772b}, {0x0b95, 0x7e2b}, {0x07aa, 0x9601}, {0x0a46, 0x9601},
    {0x0a46, 0x6688}, {0x0a46, 0x0268}, {0x0a46, 0x8515}, {0x0a47, 0x9601}, {0x0fe6, 0x8101}, {0x0fe6, 0x9700},
    {0x0a46, 0x9000},
};
static_assert(sizeof kUsbAdapters / sizeof kUsbAdapters[0] == 37);

// Broadcom Wi-Fi cards that b43 drives; its id table is not consulted.
constexpr unsigned short kB43Vendor = 0x14e4;
constexpr unsigned short kB43Devices[] = {0x4311, 0x4307, 0x4315, 0x4312, 0x4319, 0x4318, 0x5354, 0x4320};

// Wi-Fi modules tried one by one when no module of the wireless directory
// matched: directory below the module directory, module, USB id table.
struct wifiFallback {
  const char* directory;
  const char* module;
  bool usb;
};
constexpr wifiFallback kWifiFallbacks[] = {
    {"/kernel/drivers/staging/rtl8187se", "r8187se", false},
    {"/kernel/drivers/staging/vt6655", "vt6655_stage", false},
    {"/kernel/drivers/net/wireless", "8192cu", true},
    {"/kernel/drivers/net/wireless/rtl818x/rtl8187", "rtl8187", true},
    {"/kernel/drivers/net/wireless/rt2x00", "rt73usb", true},
    {"/kernel/drivers/net/wireless/rt2x00", "rt2500usb", true},
    {"/kernel/drivers/staging/rtl8712", "r8712u", true},
};

const char* const kNoDriverText =
    "нет подходящего драйвера для сетевой карты. Чтобы добавить\n"
    "нужный драйвер, обратитесь в службу поддержки и вышлите\n"
    "фотографию этого экрана."_con;

constexpr const char* kNetDev = "/proc/net/dev";
constexpr int kInterfaceNameMax = 30;  // longer names in /proc/net/dev are refused


bool interfaceExists(int socket, const char* name) {
  ifreq request{};
  SCOPY(request.ifr_name, name);
  return ioctl(socket, SIOCGIFHWADDR, &request) == 0;
}

bool renameInterface(int socket, const char* from, const char* to) {
  ifreq request{};
  if (std::strlen(from) >= sizeof request.ifr_name || std::strlen(to) >= sizeof request.ifr_newname) return false;
  SCOPY(request.ifr_name, from);
  SCOPY(request.ifr_newname, to);
  return ioctl(socket, SIOCSIFNAME, &request) == 0;
}

// The card 1282:9102 needs dmfe, which no id table of the network directory
// offers it.  Only the first such card counts.
void _checkForCnetPro200() {
  presentDeviceList pci;
  presentDevices(pci, false);
  for (int i = 0; i < pci.size(); ++i) {
    const deviceId_& id = pci.items[i].id;
    if (id.vendor != 0x1282 || id.device != 0x9102) continue;
    if (!_modprobe("dmfe")) internalErrorAt(kSource, "_checkForCnetPro200", 236);
    return;
  }
}

// The first entry of the USB adapter table that a present USB device
// matches, or null.
const deviceId_* presentUsbAdapter() {
  presentDeviceList usb;
  presentDevices(usb, true);
  for (const deviceId_& adapter : kUsbAdapters) {
    const moduleId entry{adapter, 0, 0};
    for (int i = 0; i < usb.size(); ++i)
      if (moduleIdMatches(entry, usb.items[i])) return &adapter;
  }
  return nullptr;
}

bool b43CardPresent() {
  pciEnum pci("/sys/bus/pci/devices");
  while (pci.seek()) {
    if (pci.dev.vendor != kB43Vendor) continue;
    for (unsigned short device : kB43Devices)
      if (pci.dev.device == device) return true;
  }
  return false;
}

// A hexadecimal id from the first 30 bytes of a sysfs file.
bool readHexId(const char* path, unsigned& value) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[31];
  const ssize_t n = retryEINTR([&] { return read(fd, text, 30); });
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  return std::sscanf(text, "%x", &value) == 1;
}

// Wake-on-LAN of eth0: magic packet only.  A card whose ids cannot be read
// (a USB adapter's device is its USB interface) still gets it.
void _wol(int socket) {
  unsigned device = 0, vendor = 0;
  const bool deviceRead = readHexId("/sys/class/net/eth0/device/device", device);
  const bool vendorRead = deviceRead && readHexId("/sys/class/net/eth0/device/vendor", vendor);
  if (!deviceRead || !vendorRead) {
    device = vendor = 0;
    dmessage("ERROR", kSource, "_wol", 280, "Failed to read eth0 device/vendor.");
  }
  if (vendor == 0x1106 && device == 0x3065) return;  // this card does not wake by LAN
  amessage("eth0: %04x:%04x. Apply WOL configuration.", vendor, device);

  ethtool_wolinfo wol{};
  ifreq request{};
  SCOPY(request.ifr_name, "eth0");
  request.ifr_data = reinterpret_cast<char*>(&wol);
  wol.cmd = ETHTOOL_GWOL;
  if (g_hwEthtool(socket, &request) < 0) {
    // Without the settings as they are, a write would set fields blindly.
    amessage("Failed to read WOL settings.");
    return;
  }
  wol.cmd = ETHTOOL_SWOL;
  wol.wolopts = WAKE_MAGIC;
  if (g_hwEthtool(socket, &request) < 0) amessage("Failed to write WOL settings.");
}

// Two cards: the first one to show a link becomes "eth0"; the other is taken
// down (and, if it was "eth0", parked as "eth9").  No link on either stops
// the boot.
void twoCards(int socket) {
  ifconfig first("eth0"), second("eth1");
  if (!first.up()) internalErrorAt(kSource, "load_ethernet", 426);
  if (!second.up()) internalErrorAt(kSource, "load_ethernet", 432);
  for (int pass = 0; pass < g_hwTiming.twoCardPasses; ++pass) {
    if (_state("/sys/class/net/eth0/carrier")) {
      if (!second.down()) internalErrorAt(kSource, "load_ethernet", 468);
      return;
    }
    if (_state("/sys/class/net/eth1/carrier")) {
      if (!first.down()) internalErrorAt(kSource, "load_ethernet", 475);
      if (!second.down()) internalErrorAt(kSource, "load_ethernet", 476);
      if (!renameInterface(socket, "eth0", "eth9")) fatalInternalError(kSource, 481, "load_ethernet");
      if (!renameInterface(socket, "eth1", "eth0")) fatalInternalError(kSource, 486, "load_ethernet");
      ifconfig linked("eth0");
      if (!linked.up()) internalErrorAt(kSource, "load_ethernet", 488);
      return;
    }
    mssleep(g_hwTiming.twoCardPassMs);
  }
  close(socket);
  fatalScreen("%s", "No network link?");
}

// One card: up, and a while for its link; without one the boot goes on (the
// cable may come later).
void oneCard() {
  ifconfig card("eth0");
  if (!card.up()) internalErrorAt(kSource, "load_ethernet", 503);
  for (int pass = 0; pass < g_hwTiming.oneCardPasses; ++pass) {
    if (_state("/sys/class/net/eth0/carrier")) return;
    mssleep(g_hwTiming.oneCardPassMs);
  }
  internalErrorAt(kSource, "load_ethernet", 523);
}

// ---- the interfaces of /proc/net/dev ----------------------------------------

enum class netDevWalk { ended, stopped, badName };

// Calls visit(name) for every interface of /proc/net/dev but "lo", in the
// file's order, until visit gives true.  A name longer than 30 characters
// ends the walk (badName); a line without a name is passed over.
template <class Visit>
netDevWalk walkNetDev(Visit visit) {
  if (!fileExist(kNetDev)) fatalInternalError(kSource, 702, "load_wireless");
  textConfigFile_tmpl<char, char> file;
  if (!file.open(kNetDev)) fatalInternalError(kSource, 702, "load_wireless");
  if (!file.read(false)) fatalInternalError(kSource, 706, "load_wireless");
  if (!file.read(false)) fatalInternalError(kSource, 707, "load_wireless");
  while (file.read(false)) {
    const char* line = file.line.text;
    const char* colon = std::strchr(line, ':');
    if (!colon || colon == line) {
      internalErrorAt(kSource, "load_wireless", 715);
      continue;
    }
    const int length = static_cast<int>(colon - line);
    if (length > kInterfaceNameMax) {
      internalErrorAt(kSource, "load_wireless", 720);
      return netDevWalk::badName;
    }
    char name[kInterfaceNameMax + 1];
    std::memcpy(name, line, length);
    name[length] = 0;
    if (strCASEcmp(name, "lo")) continue;
    if (visit(name)) return netDevWalk::stopped;
  }
  return netDevWalk::ended;
}

// The Wi-Fi interface gets the name the rest of the system uses.
void _wlanRename(const char* name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fatalInternalError(kSource, 624, "_wlanRename");
  amessage("WiFi interface %s renamed to eth0.", name);
  const bool renamed = renameInterface(fd, name, "eth0");
  close(fd);
  if (!renamed) fatalInternalError(kSource, 630, "_wlanRename");
}

}  // namespace

bool _state(const char* path) {
  if (!path || !fileExist(path)) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    internalErrorAt(kSource, "_state", 325);
    return false;
  }
  char c = 0;
  const ssize_t n = retryEINTR([&] { return read(fd, &c, 1); });
  close(fd);
  if (n != 1) {
    internalErrorAt(kSource, "_state", 329);
    return false;
  }
  if (c == '1') return true;
  if (c != '0') amessage("NIC state \"%c\"?", c);
  return false;
}

void hardwareConfiguration::load_ethernet() {
  if (!stepWanted(*this, HW_ETHERNET)) return;
  amessage("Loading ethernet drivers.");
  _checkForCnetPro200();

  char directory[1024];
  moduleDirectory(directory, "/kernel/drivers/net");
  findAndRun(directory, "NIC", true, false);

  // USB adapters need the package.  Only a local boot looks for them: a
  // network boot came in through a card that the drivers above serve.
  if (g_boot_rw.local && presentUsbAdapter()) {
    if (!downloadPackage(nullptr, "xnet")) {
      internalErrorAt(kSource, "load_ethernet", 371);
      return;  // not loaded: a later load() fetches again
    }
    char usbDirectory[1024];
    moduleDirectory(usbDirectory, "/kernel/drivers/net/usb");
    findAndRun(usbDirectory, "USB NIC", false, true);
  }

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fatalInternalError(kSource, 383, "load_ethernet");
  const bool eth0 = interfaceExists(fd, "eth0");
  const bool eth1 = interfaceExists(fd, "eth1");
  const bool eth2 = interfaceExists(fd, "eth2");

  if (!eth0) {
    close(fd);
    SCOPY(s_errorMsg, kNoDriverText);
    dumpIDs(s_errorMsg);
    fsh();
  }
  if (eth2) {
    close(fd);
    fatalScreen("%s", "Too many network cards. Please, remove all but one.");
  }
  if (eth1)
    twoCards(fd);
  else
    oneCard();

  _wol(fd);
  close(fd);
  loaded |= HW_ETHERNET;
}

void hardwareConfiguration::load_wireless() {
  if (!stepWanted(*this, HW_WIRELESS)) return;
  amessage("Loading WiFi wireless network card driver.");

  // The Wi-Fi interface is the one that appears while the driver loads: a
  // tunnel or wired interface that was there before is never taken for it.
  stroka_base<char> before(" ");
  const netDevWalk listed = walkNetDev([&](const char* name) {
    before += name;
    before += " ";
    return false;
  });
  if (listed == netDevWalk::badName) return;

  if (!downloadPackage(nullptr, "xnet")) {
    internalErrorAt(kSource, "load_wireless", 641);
    return;  // not loaded: a later load() fetches again
  }

  if (b43CardPresent()) {
    amessage("Found B43PCI WiFi.");
    _modprobe("b43");
  } else {
    char directory[1024];
    moduleDirectory(directory, "/kernel/drivers/net/wireless");
    bool found = findAndRun(directory, "WiFi", false, false) > 0;
    for (const wifiFallback& f : kWifiFallbacks) {
      if (found) break;
      found = _test(f.directory, f.module, f.usb);
    }
    if (!found) {
      s_errorMsg[0] = 0;
      SCAT(s_errorMsg, "Unknown WiFi card. Please make photo of this screen and send it\n");
      SCAT(s_errorMsg, "to Velkor tech support. We'll try to add driver for your hardware.\n");
      dumpIDs(s_errorMsg);
      fsh();
    }
  }

  for (int reading = 1;; ++reading) {
    char wifi[kInterfaceNameMax + 1] = "";
    const netDevWalk walked = walkNetDev([&](const char* name) {
      char key[kInterfaceNameMax + 3];
      std::snprintf(key, sizeof key, " %s ", name);
      if (std::strstr(before.text, key)) return false;
      SCOPY(wifi, name);
      return true;
    });
    if (walked == netDevWalk::badName) return;
    if (walked == netDevWalk::stopped) {
      if (std::strcmp(wifi, "eth0") != 0) _wlanRename(wifi);
      loaded |= HW_WIRELESS;
      return;
    }
    if (reading >= g_hwTiming.wifiReadings) fatalInternalError(kSource, 738, "load_wireless");
    mssleep(g_hwTiming.wifiReadingMs);
  }
}
