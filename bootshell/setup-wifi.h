// Wi-Fi: joining one open or WEP network on "eth0" through the Linux Wireless
// Extensions, for the boot (the saved settings) and for the set-up menu.
//
// Every driver request, the interface's up and down included, goes through
// g_wifiIoctl, and every wait through g_wifiTiming, so that the whole join can
// run against a scripted driver and a fake clock.
//
// Failures are reported (source "setup-wifi") and give false; a request the
// driver refuses during a join is also shown on a message screen with its
// errno.  No failure changes the stored settings.
#pragma once

// <net/if.h> first: <linux/wireless.h> then leaves out what libc defines.
#include <net/if.h>
#include <sys/socket.h>
#include <linux/wireless.h>

#include "initrdConfig.h"

// Joins the network that the Wi-Fi keys of settings name (wifi_ssid,
// wifi_channel, wifi_security, wifi_key).  False, reported, when the join
// failed.
bool wifi_connectNet(const initrdConfigFile& settings);

// The Wi-Fi menu of the setup: edits the four Wi-Fi keys of settings (each
// change saved at once with setup_saveConfig), loads the wireless driver,
// scans and joins.  Returns on Esc; a join the user keeps ends on the screen
// that asks for a restart.
void setup_configureWiFi(initrdConfigFile& settings);

// ---- what the join and the scan share ---------------------------------------------

#define WIFI_INTERFACE "eth0"

constexpr int WIFI_MAC_SIZE = 6;
// A network name field: the 32 bytes a radio name can have and the
// terminating 0, so that no name heard on the air is ever cut.
constexpr int WIFI_NAME_SIZE = 33;
// The most networks one scan lists.
constexpr int WIFI_SCAN_MAX = 8;
// The channel used when wifi_channel cannot be read or is outside 1 to 13.
constexpr int WIFI_DEFAULT_CHANNEL = 6;
constexpr int WIFI_CHANNEL_MIN = 1;
constexpr int WIFI_CHANNEL_MAX = 13;

// One network: an access point the scan found, or the one the settings name.
struct wifiNetwork {
  unsigned char mac[WIFI_MAC_SIZE] = {};
  char name[WIFI_NAME_SIZE] = {};  // bytes as the radio carries them (UTF-8)
  int channel = 0;                 // 0 or less: unknown
};

// Security modes: the index into g_wifiModes.
enum wifiMode {
  WIFI_NONE = 0,
  WIFI_WEP64_OPEN = 1,
  WIFI_WEP64_SHARED = 2,
  WIFI_WEP128_OPEN = 3,
  WIFI_WEP128_SHARED = 4,
};
constexpr int WIFI_MODES = 5;

struct wifiModeInfo {
  const char* name;      // the value of wifi_security
  const char* menuText;  // the set-up menu's line
  int keyLength;         // WEP key length in ASCII characters (0: no key)
  unsigned short encodeFlag;  // IW_ENCODE_* of SIOCSIWENCODE
};
extern const wifiModeInfo g_wifiModes[WIFI_MODES];

// ---- seams --------------------------------------------------------------------------

// Every driver request of this area: ioctl(2) by default.  Returns -1 with
// errno set on failure, like ioctl(2).
using wifiIoctlFn = int (*)(int fd, unsigned long request, void* argument);
extern wifiIoctlFn g_wifiIoctl;

// The association wait: ask for the access point, then sleep pollMs, until
// one answers or giveUpMs have passed since the first question.  nowMs is a
// monotonic clock in milliseconds.
struct wifiTiming {
  int pollMs;
  int giveUpMs;
  long long (*nowMs)();
  void (*sleepMs)(int ms);
};
extern wifiTiming g_wifiTiming;
// 500 ms polls for 31 seconds on the real clock.
wifiTiming wifiDefaultTiming();

// "eth0" for driver requests: a datagram socket and the interface name.
// Without a socket (reported when it is made) every operation fails with
// errno EBADF and the driver is not asked.
class wifiDevice {
 public:
  wifiDevice();
  ~wifiDevice();
  wifiDevice(const wifiDevice&) = delete;
  wifiDevice& operator=(const wifiDevice&) = delete;

  bool ok() const { return fd >= 0; }
  // A Wireless Extensions request: the interface name is filled into
  // data.ifr_name; 0 or -1 with errno.
  int request(unsigned long code, iwreq& data) const;
  // IFF_UP and IFF_RUNNING set or cleared (flags read, changed, written);
  // false, reported with errno, when the driver refuses.
  bool up() const;
  bool down() const;

 private:
  bool setFlags(bool on) const;
  int fd = -1;
};

// ---- the join ---------------------------------------------------------------------

// Joins network (its name and channel; the MAC is not used) with mode and
// key: name, channel, security, interface up, then the association wait.
// A channel the driver cannot set (EOPNOTSUPP) is left to the driver.  The
// key must be exactly the mode's length of ASCII characters (ignored for
// WIFI_NONE).  Leaves the interface up and associated on success.
bool _connect(const wifiNetwork& network, int mode, const char* key);
// SIOCSIWESSID with name (at most 63 bytes are sent); false with errno when
// the driver refuses.
bool _setESSID(const wifiDevice& device, const char* name);

// ---- the settings -------------------------------------------------------------------

// wifi_channel as a channel: WIFI_DEFAULT_CHANNEL, reported, when it is not a
// decimal number or outside WIFI_CHANNEL_MIN to WIFI_CHANNEL_MAX.
int _readChannel(const initrdConfigFile& settings);
// The mode a wifi_security value names (ASCII case ignored); an unknown name
// (or none) is reported and reads as WIFI_NONE.
int _readSecurity(const unsigned short* value);
// The wifi_security name of mode; "none", reported, for an unknown mode.
const char* _encodeText(int mode);
// The key length of mode; -1, reported, for an unknown mode.
int _wkeylen(int mode);

// ---- the scan -----------------------------------------------------------------------

// The networks one scan found, in the order the driver listed them.
struct wifiScanList {
  wifiNetwork networks[WIFI_SCAN_MAX];
  int count = 0;
};

// Reads the events of a scan (size bytes) into list, turning frequencies
// into channels through the frequency table of range.  Whatever the bytes,
// it never stops the terminal: a malformed event is reported and ends the
// reading (or, when its neighbours can still be found, is passed over), and
// what was read before it stays listed.  An access point heard on a second
// channel keeps its first one (logged).
void _parseScan(const unsigned char* data, int size, const iw_range& range, wifiScanList& list);

// The scan of the set-up: driver up, scan, the list of networks with a name
// and a channel, the user's choice, mode and key, the join, and on F2 the
// four Wi-Fi keys saved (ending on the restart screen).  Every other end
// comes back to the caller.
void _seekNet(initrdConfigFile& settings);

// The list of security modes (title: framed above it, or null); true with
// the chosen mode, false on Esc.
bool _wst(int& mode, const char* title, int current);
// Asks for the key of mode into key (kept when there is none to ask; at
// least WIFI_NAME_SIZE bytes, holding the text to start from): true with a
// key of exactly the mode's length, false on Esc.  Mode 0 gives an empty key.
bool _wkey(int mode, char* key);
// A cleared screen with the Wi-Fi title and the status row (with or without
// the help key).
void _wifiScreen(bool help);

// How long the scan waits for its results: polls every 300 ms on
// g_wifiTiming's clock, for at most 10 seconds.
constexpr int WIFI_SCAN_POLL_MS = 300;
constexpr int WIFI_SCAN_GIVE_UP_MS = 10000;
// The scan buffer: 32 KiB first; a driver with more to tell gets one more
// try with the largest buffer a request can name.
constexpr int WIFI_SCAN_BUFFER = 32768;
constexpr int WIFI_SCAN_BUFFER_MAX = 65535;
// The buffer of SIOCGIWRANGE.
constexpr int WIFI_RANGE_BUFFER = 1136;
