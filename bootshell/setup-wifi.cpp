// Wi-Fi set-up: the join of one network through the Wireless Extensions.
#include "setup-wifi.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "error.h"
#include "misc.h"
#include "misc2.h"
#include "unicode.h"

constexpr wifiModeInfo g_wifiModes[WIFI_MODES] = {
    {"none", "No encryption", 0, IW_ENCODE_DISABLED},
    {"wep64_open", "WEP 64-bit Open System", 5, IW_ENCODE_OPEN},
    {"wep64_shared", "WEP 64-bit Shared Key", 5, IW_ENCODE_RESTRICTED},
    {"wep128_open", "WEP 128-bit Open System", 13, IW_ENCODE_OPEN},
    {"wep128_shared", "WEP 128-bit Shared Key", 13, IW_ENCODE_RESTRICTED},
};

namespace {

constexpr const char* kSource = "setup-wifi";

// Status line of the failure screens; they take any key.
constexpr const char* kEscStatus = "  ESC Выход"_con;

// A key travels in a buffer of a network name's size (31 characters and 0).
constexpr int kKeySize = WIFI_NAME_SIZE;
// SIOCSIWESSID takes at most 63 bytes of the name and its 0.
constexpr int kEssidBuffer = 64;

// Report places of this file's own checks (the others are the join's
// established ones): fixed, so that a log line keeps pointing at one place.
constexpr int kLineSocket = 9;
constexpr int kLineUpRead = 31, kLineUpWrite = 33, kLineDownRead = 44, kLineDownWrite = 46;
constexpr int kLineKey = 326;

void report(const char* function, int line) { internalErrorAt(kSource, function, line); }

void reportNumber(const char* function, int line, int number) {
  dmessage("ERROR", kSource, function, line, VK_INTERNAL_ERROR_TEXT_N, number);
}

int systemIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

void sleepMs(int ms) { mssleep(ms); }

// A driver failure during a join, on a screen until any key.
void showFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void showFailure(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  messageScreen(text, kEscStatus, -1);
}

// A setting as UTF-8 in size bytes; a character that does not fit whole is
// left out with everything after it.
void settingText(const initrdConfigFile& settings, const char* key, char* out, int size) {
  const stroka_base<unsigned short> value = initrd_value(settings, key);
  out[0] = 0;
  if (!WCToUtf8(out, size, value)) out[0] = 0;
}

bool asciiIs(const unsigned short* value, const char* name) {
  for (; *name; ++value, ++name) {
    unsigned short c = *value;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned short>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(*name)) return false;
  }
  return *value == 0;
}

// Drivers answer SIOCGIWAP with all zeroes, all ones or all 0x44 until an
// access point took them in.
bool isAccessPoint(const unsigned char* mac) {
  for (int i = 1; i < WIFI_MAC_SIZE; ++i)
    if (mac[i] != mac[0]) return true;
  return mac[0] != 0x00 && mac[0] != 0xFF && mac[0] != 0x44;
}

bool isAsciiKey(const char* key, int length) {
  if (static_cast<int>(std::strlen(key)) != length) return false;
  for (int i = 0; i < length; ++i)
    if (key[i] < 0x20 || key[i] > 0x7E) return false;
  return true;
}

}  // namespace

static_assert(sizeof WIFI_INTERFACE <= IFNAMSIZ);
static_assert([] {
  for (const auto& mode : g_wifiModes)
    if (mode.keyLength < 0 || mode.keyLength >= kKeySize) return false;
  return true;
}(), "every WEP key fits the key buffer with its 0");

wifiIoctlFn g_wifiIoctl = systemIoctl;

wifiTiming wifiDefaultTiming() { return {500, 31000, ::monotonicMs, sleepMs}; }

wifiTiming g_wifiTiming = wifiDefaultTiming();

// ---- the device ------------------------------------------------------------------------

wifiDevice::wifiDevice() {
  fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) reportNumber("wifiDevice", kLineSocket, errno);
}

wifiDevice::~wifiDevice() {
  if (fd >= 0) ::close(fd);
}

int wifiDevice::request(unsigned long code, iwreq& data) const {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  std::memset(data.ifr_name, 0, sizeof data.ifr_name);
  std::memcpy(data.ifr_name, WIFI_INTERFACE, sizeof WIFI_INTERFACE - 1);
  return retryEINTR([&] { return g_wifiIoctl(fd, code, &data); });
}

bool wifiDevice::setFlags(bool on) const {
  const char* function = on ? "up" : "down";
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  ifreq data{};
  std::memcpy(data.ifr_name, WIFI_INTERFACE, sizeof WIFI_INTERFACE - 1);
  if (retryEINTR([&] { return g_wifiIoctl(fd, SIOCGIFFLAGS, &data); }) < 0)
    return reportNumber(function, on ? kLineUpRead : kLineDownRead, errno), false;
  if (on)
    data.ifr_flags = static_cast<short>(data.ifr_flags | IFF_UP | IFF_RUNNING);
  else
    data.ifr_flags = static_cast<short>(data.ifr_flags & ~(IFF_UP | IFF_RUNNING));
  if (retryEINTR([&] { return g_wifiIoctl(fd, SIOCSIFFLAGS, &data); }) < 0)
    return reportNumber(function, on ? kLineUpWrite : kLineDownWrite, errno), false;
  return true;
}

bool wifiDevice::up() const { return setFlags(true); }
bool wifiDevice::down() const { return setFlags(false); }

// ---- the join ---------------------------------------------------------------------------

bool _setESSID(const wifiDevice& device, const char* name) {
  char buffer[kEssidBuffer];
  std::snprintf(buffer, sizeof buffer, "%s", name ? name : "");
  iwreq data{};
  data.u.essid.pointer = buffer;
  data.u.essid.length = static_cast<unsigned short>(std::strlen(buffer));
  data.u.essid.flags = 1;
  return device.request(SIOCSIWESSID, data) == 0;
}

bool _connect(const wifiNetwork& network, int mode, const char* key) {
  wifiDevice device;
  if (!device.ok()) return false;
  char name[WIFI_NAME_SIZE] = {};
  std::memcpy(name, network.name, strnlen(network.name, sizeof name - 1));
  // A driver may refuse the name while the interface is down; it is given
  // again once the interface is up.
  const bool named = _setESSID(device, name);

  iwreq data{};
  data.u.freq.m = network.channel;
  data.u.freq.e = 0;
  data.u.freq.flags = IW_FREQ_FIXED;
  if (device.request(SIOCSIWFREQ, data) != 0 && errno != EOPNOTSUPP) {
    const int error = errno;
    showFailure("Failed to set channel %d.\nError code %d.", network.channel, error);
    reportNumber("_connect", 292, error);
    return false;
  }

  if (mode < 0 || mode >= WIFI_MODES) return reportNumber("_connect", 318, mode), false;
  const int length = _wkeylen(mode);
  char keyBuffer[kKeySize] = {};
  if (mode != WIFI_NONE) {
    // Only the plain ASCII form of a WEP key exists here: a key of another
    // length would send the driver bytes the user never gave.
    if (!key || !isAsciiKey(key, length)) {
      dmessage("ERROR", kSource, "_connect", kLineKey, "The WiFi key of %s must be %d ASCII characters.",
               _encodeText(mode), length);
      return false;
    }
    std::memcpy(keyBuffer, key, length);
  }
  data = iwreq{};
  data.u.encoding.pointer = mode == WIFI_NONE ? nullptr : keyBuffer;
  data.u.encoding.length = static_cast<unsigned short>(length);
  data.u.encoding.flags = g_wifiModes[mode].encodeFlag;
  if (device.request(SIOCSIWENCODE, data) != 0) {
    const int error = errno;
    char stars[kKeySize] = {};
    std::memset(stars, '*', length);
    showFailure("Failed to set security mode %s with key [%s].", _encodeText(mode), stars);
    reportNumber("_connect", 339, error);
    return false;
  }

  if (!device.up()) return report("_connect", 344), false;

  if (!named && !_setESSID(device, name)) {
    const int error = errno;
    showFailure("Failed to set SSID \"%s\".\nError code %d.", name, error);
    reportNumber("_connect", 359, error);
    return false;
  }

  const wifiTiming timing = g_wifiTiming;
  const long long start = timing.nowMs();
  for (;;) {
    data = iwreq{};
    if (device.request(SIOCGIWAP, data) != 0) {
      amessage("ioctl SIOCGIWAP failed, errno %d.", errno);
    } else {
      const auto* mac = reinterpret_cast<const unsigned char*>(data.u.ap_addr.sa_data);
      if (isAccessPoint(mac)) {
        amessage("Got access point: %02X:%02X:%02X:%02X:%02X:%02X (%d seconds to sync).", mac[0], mac[1], mac[2],
                 mac[3], mac[4], mac[5], static_cast<int>((timing.nowMs() - start) / 1000));
        return true;
      }
    }
    if (timing.nowMs() - start >= timing.giveUpMs) return report("_connect", 393), false;
    timing.sleepMs(timing.pollMs);
  }
}

bool wifi_connectNet(const initrdConfigFile& settings) {
  wifiNetwork network;
  settingText(settings, "wifi_ssid", network.name, sizeof network.name);
  network.channel = _readChannel(settings);
  const int mode = _readSecurity(initrd_value(settings, "wifi_security"));
  char key[kKeySize];
  settingText(settings, "wifi_key", key, sizeof key);
  if (!_connect(network, mode, key)) return report("wifi_connectNet", 781), false;
  return true;
}

// ---- the settings -----------------------------------------------------------------------

int _readChannel(const initrdConfigFile& settings) {
  const stroka_base<unsigned short> value = initrd_value(settings, "wifi_channel");
  int channel = 0;
  if (_s2n_R<unsigned short>(value, channel) != S2N_WHOLE) return report("_readChannel", 713), WIFI_DEFAULT_CHANNEL;
  if (channel < WIFI_CHANNEL_MIN || channel > WIFI_CHANNEL_MAX)
    return reportNumber("_readChannel", 718, channel), WIFI_DEFAULT_CHANNEL;
  return channel;
}

int _readSecurity(const unsigned short* value) {
  if (value)
    for (int mode = 0; mode < WIFI_MODES; ++mode)
      if (asciiIs(value, g_wifiModes[mode].name)) return mode;
  report("_readSecurity", 176);
  return WIFI_NONE;
}

const char* _encodeText(int mode) {
  if (mode < 0 || mode >= WIFI_MODES) return reportNumber("_encodeText", 164, mode), "none";
  return g_wifiModes[mode].name;
}

int _wkeylen(int mode) {
  if (mode < 0 || mode >= WIFI_MODES) return reportNumber("_wkeylen", 191, mode), -1;
  return g_wifiModes[mode].keyLength;
}
