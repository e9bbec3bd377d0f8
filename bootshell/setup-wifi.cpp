// Wi-Fi set-up: the join of one network through the Wireless Extensions, the
// scan, and the Wi-Fi menu of the setup.
#include "setup-wifi.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "configSaver.h"
#include "console.h"
#include "error.h"
#include "hardware.h"
#include "md5.h"
#include "menu5.h"
#include "misc.h"
#include "misc2.h"
#include "setup.h"
#include "textInput.h"
#include "unicode.h"

// Joins one open or WEP network through Wireless Extensions ioctls, scans for networks in range,
// and runs the menu that edits the stored Wi-Fi settings. A mode is an index into this table
// throughout, and the table gives its stored name, menu text, key length and driver flag. The menu
// loop leads either to a join from the settings or to a scan, whose raw events _parseScan turns
// into a list; the user then picks network, mode and key, _connect tries them, and storeAndSave
// writes them after a successful join. Driver calls and waits go through g_wifiIoctl and
// g_wifiTiming, which can be replaced.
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

// A key travels in a buffer of a network name's size (the longest key is 13).
constexpr int kKeySize = WIFI_NAME_SIZE;
// SIOCSIWESSID takes at most 63 bytes of the name and its 0.
constexpr int kEssidBuffer = 64;

// Report places of this file's own checks (the others are the join's
// established ones): fixed, so that a log line keeps pointing at one place.
constexpr int kLineSocket = 9;
constexpr int kLineUpRead = 31, kLineUpWrite = 33, kLineDownRead = 44, kLineDownWrite = 46;
constexpr int kLineKey = 326;

// Returns void, so a caller can log and leave in one statement: "return report(...), false"
// evaluates the report first and yields false, and a void function can write "return report(...)".
void report(const char* function, int line) { internalErrorAt(kSource, function, line); }

// The number is passed by value, so an errno given here is read before the logging code can change
// it.
void reportNumber(const char* function, int line, int number) {
  dmessage("ERROR", kSource, function, line, VK_INTERNAL_ERROR_TEXT_N, number);
}

// Gives the variadic ioctl a fixed signature, so that its address can be stored in g_wifiIoctl.
int systemIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

void sleepMs(int ms) { mssleep(ms); }

// A driver failure during a join, on a screen until any key.
void showFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut. The screen waits for a key and its own calls may change
// errno, so callers copy errno before coming here.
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
  // A failed conversion gives an empty string instead of a partly written one.
  if (!WCToUtf8(out, size, value)) out[0] = 0;
}

// Folds capitals in value but not in name, so name must be lower case already: "WEP64_Open"
// matches "wep64_open". A shorter value fails at its own 0, before the loop can run past its end.
bool asciiIs(const unsigned short* value, const char* name) {
  for (; *name; ++value, ++name) {
    unsigned short c = *value;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned short>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(*name)) return false;
  }
  // Rejects a value that merely begins with the name, such as "nonex" for "none".
  return *value == 0;
}

// Drivers answer SIOCGIWAP with all zeroes, all ones or all 0x44 until an
// access point took them in.
bool isAccessPoint(const unsigned char* mac) {
  // One byte that differs from the first proves a real address, so the filler test below sees just
  // addresses of equal bytes. 44:44:44:44:44:45 is accepted here, while six times 44 is refused
  // there.
  for (int i = 1; i < WIFI_MAC_SIZE; ++i)
    if (mac[i] != mac[0]) return true;
  return mac[0] != 0x00 && mac[0] != 0xFF && mac[0] != 0x44;
}

bool isAsciiKey(const char* key, int length) {
  // The exact length is checked first, which keeps the loop inside the string. A negative length
  // can match no string and gives false.
  if (static_cast<int>(std::strlen(key)) != length) return false;
  for (int i = 0; i < length; ++i)
    if (key[i] < 0x20 || key[i] > 0x7E) return false;
  return true;
}

}  // namespace

// The size counts the closing 0, so copying one byte less into a zeroed ifr_name leaves the name
// terminated.
static_assert(sizeof WIFI_INTERFACE <= IFNAMSIZ);
// _connect copies keyLength bytes into a zeroed buffer of kKeySize and fills a second one with as
// many stars. Both rely on at least one byte being left for the 0, so a longer key in the table
// stops the build.
static_assert([] {
  for (const auto& mode : g_wifiModes)
    if (mode.keyLength < 0 || mode.keyLength >= kKeySize) return false;
  return true;
}(), "every WEP key fits the key buffer with its 0");

wifiIoctlFn g_wifiIoctl = systemIoctl;

wifiTiming wifiDefaultTiming() { return {500, 31000, ::monotonicMs, sleepMs}; }

// _connect and scan copy this when their wait begins, so a change made during a wait takes effect
// with the next one.
wifiTiming g_wifiTiming = wifiDefaultTiming();

// ---- the device ------------------------------------------------------------------------

wifiDevice::wifiDevice() {
  // The socket carries no traffic; it is just the handle that interface ioctls need. SOCK_CLOEXEC
  // keeps programs started later from inheriting it. On failure fd stays negative, and request and
  // setFlags then fail with EBADF.
  fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) reportNumber("wifiDevice", kLineSocket, errno);
}

wifiDevice::~wifiDevice() {
  if (fd >= 0) ::close(fd);
}

// Returns 0 or more on success, or -1 with errno set, which callers read for their reports. The
// interface name is written on each call because callers clear the whole structure between
// requests.
int wifiDevice::request(unsigned long code, iwreq& data) const {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  std::memset(data.ifr_name, 0, sizeof data.ifr_name);
  std::memcpy(data.ifr_name, WIFI_INTERFACE, sizeof WIFI_INTERFACE - 1);
  return retryEINTR([&] { return g_wifiIoctl(fd, code, &data); });
}

// Reads the flags and writes them back with just IFF_UP and IFF_RUNNING changed, so the interface
// keeps its other flags. Without a socket it fails silently, since the constructor has already
// reported that.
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
  // A null name becomes an empty one and a long name is cut to 63 bytes. The length given to the
  // driver does not count the closing 0.
  std::snprintf(buffer, sizeof buffer, "%s", name ? name : "");
  iwreq data{};
  data.u.essid.pointer = buffer;
  data.u.essid.length = static_cast<unsigned short>(std::strlen(buffer));
  // Non-zero flags make the driver take this name; with 0 the extensions mean "any network" and
  // the name would not count.
  data.u.essid.flags = 1;
  return device.request(SIOCSIWESSID, data) == 0;
}

// The order is name, channel, key, interface up, name again if it was refused, then a wait for an
// access point. True means that the driver named an access point before the time ran out. Bad
// arguments are just logged, while refusals of the channel, key or name are also shown on a
// screen.
bool _connect(const wifiNetwork& network, int mode, const char* key) {
  wifiDevice device;
  if (!device.ok()) return false;
  char name[WIFI_NAME_SIZE] = {};
  // The length is bounded, so a name that fills its array without a 0 is not read past the end;
  // the zeroed target supplies the terminator.
  std::memcpy(name, network.name, strnlen(network.name, sizeof name - 1));
  // A driver may refuse the name while the interface is down; it is given
  // again once the interface is up.
  const bool named = _setESSID(device, name);

  iwreq data{};
  // The extensions read m x 10^e below 1000 as a channel number and larger values as hertz, so
  // channel 6 goes out as m = 6, e = 0. parseFrequency applies the same border to scan results.
  data.u.freq.m = network.channel;
  data.u.freq.e = 0;
  data.u.freq.flags = IW_FREQ_FIXED;
  // A driver that cannot set the channel at all answers EOPNOTSUPP, and the join goes on without
  // it. Other errors end the join.
  if (device.request(SIOCSIWFREQ, data) != 0 && errno != EOPNOTSUPP) {
    const int error = errno;
    showFailure("Failed to set channel %d.\nError code %d.", network.channel, error);
    reportNumber("_connect", 292, error);
    return false;
  }

  // Must come before the mode is used as an index into g_wifiModes and before _wkeylen, whose -1
  // for a bad mode would become a huge size in the copies below.
  if (mode < 0 || mode >= WIFI_MODES) return reportNumber("_connect", 318, mode), false;
  const int length = _wkeylen(mode);
  char keyBuffer[kKeySize] = {};
  if (mode != WIFI_NONE) {
    // Only the plain ASCII form of a WEP key exists here: a key of another
    // length would send the driver bytes the user never gave.
    if (!key || !isAsciiKey(key, length)) {
      // The log names the mode and the length wanted, but not the key itself.
      dmessage("ERROR", kSource, "_connect", kLineKey, "The WiFi key of %s must be %d ASCII characters.",
               _encodeText(mode), length);
      return false;
    }
    std::memcpy(keyBuffer, key, length);
  }
  data = iwreq{};
  // Without encryption the driver gets no key pointer, a length of 0 and the flag
  // IW_ENCODE_DISABLED, which also switches off a key set earlier.
  data.u.encoding.pointer = mode == WIFI_NONE ? nullptr : keyBuffer;
  data.u.encoding.length = static_cast<unsigned short>(length);
  data.u.encoding.flags = g_wifiModes[mode].encodeFlag;
  if (device.request(SIOCSIWENCODE, data) != 0) {
    const int error = errno;
    char stars[kKeySize] = {};
    // The failure screen shows one star per key character, so a 5-character key reads [*****] and
    // no encryption reads [].
    std::memset(stars, '*', length);
    showFailure("Failed to set security mode %s with key [%s].", _encodeText(mode), stars);
    reportNumber("_connect", 339, error);
    return false;
  }

  if (!device.up()) return report("_connect", 344), false;

  // Reached with the interface up. A name accepted at the first try is not sent again.
  if (!named && !_setESSID(device, name)) {
    const int error = errno;
    showFailure("Failed to set SSID \"%s\".\nError code %d.", name, error);
    reportNumber("_connect", 359, error);
    return false;
  }

  const wifiTiming timing = g_wifiTiming;
  const long long start = timing.nowMs();
  // Each round asks first and looks at the clock afterwards, so the driver is asked at least once
  // even with a zero time limit. A failed request is logged and tried again until the limit, as is
  // a filler address.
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

// Wrong settings do not stop the join by themselves: a bad channel becomes WIFI_DEFAULT_CHANNEL
// and an unknown security name becomes WIFI_NONE. A key that does not suit the mode is refused by
// _connect.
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
  // An unreadable number and one outside the permitted range are both reported and replaced by the
  // default, so callers have no failure to handle.
  const stroka_base<unsigned short> value = initrd_value(settings, "wifi_channel");
  int channel = 0;
  if (_s2n_R<unsigned short>(value, channel) != S2N_WHOLE) return report("_readChannel", 713), WIFI_DEFAULT_CHANNEL;
  if (channel < WIFI_CHANNEL_MIN || channel > WIFI_CHANNEL_MAX)
    return reportNumber("_readChannel", 718, channel), WIFI_DEFAULT_CHANNEL;
  return channel;
}

// The inverse of _encodeText: turns a stored name into its table index, ignoring the case of ASCII
// letters. A null or unknown value is reported and counts as WIFI_NONE, that is, as a network
// without encryption.
int _readSecurity(const unsigned short* value) {
  if (value)
    for (int mode = 0; mode < WIFI_MODES; ++mode)
      if (asciiIs(value, g_wifiModes[mode].name)) return mode;
  report("_readSecurity", 176);
  return WIFI_NONE;
}

// The result is a string of the table, so the caller must not free it. It is also the text stored
// as wifi_security, so renaming a mode there makes _readSecurity reject settings saved before.
const char* _encodeText(int mode) {
  if (mode < 0 || mode >= WIFI_MODES) return reportNumber("_encodeText", 164, mode), "none";
  return g_wifiModes[mode].name;
}

// 0 means that the mode takes no key, and -1 that the mode does not exist. Callers must tell the
// two apart before using the result as a size.
int _wkeylen(int mode) {
  if (mode < 0 || mode >= WIFI_MODES) return reportNumber("_wkeylen", 191, mode), -1;
  return g_wifiModes[mode].keyLength;
}

// ---- the scan ---------------------------------------------------------------------------

namespace {

// Report places of the scan and the menu.
constexpr int kLineScanUp = 409, kLineRange = 421, kLineScanTooBig = 470;
constexpr int kLineEventLength = 496, kLineEventBeyond = 499, kLineEventShort = 505;
constexpr int kLineNoNetworkForChannel = 549, kLineNoNetworkForName = 570, kLineNameTooLong = 572;
constexpr int kLineNameBeyondEvent = 574;
constexpr int kLineSeekAnswer = 627, kLineSeekChosen = 635, kLineSeekSave = 688;
constexpr int kLineWkey = 197, kLineWst = 148, kLineStore = 700;
constexpr int kLineChannelAnswer = 742, kLineKeyWithoutMode = 760, kLineMenuAnswer = 870;

// Wireless Extensions stream layout as user space receives it: u16 length,
// u16 command, then the payload (a pointer payload without its pointer).
constexpr int kEventHeader = 4;
// The least event lengths, checked by _parseScan before a parser reads the fields. A frequency
// needs 4 + 8 = 12 bytes; a name needs 4 + 4 = 8 before its first character.
constexpr int kAddressEvent = kEventHeader + 2 + WIFI_MAC_SIZE;  // family, MAC
constexpr int kFreqEvent = kEventHeader + 8;                     // m s32, e s16, i, flags
constexpr int kPointEvent = kEventHeader + 4;                    // length, flags

constexpr const char* kTitle = "Настройка WiFi"_con;
constexpr const char* kHelpStatus = "   F1 Инструкция  ESC Выход"_con;
constexpr const char* kNoNetworks = "Ни одной WiFi сети не найдено."_con;
constexpr const char* kJoinFailed = "Не удалось соединиться с сетью WiFi."_con;
constexpr const char* kJoinedAndSaved =
    "Соединились с сетью WiFi. Текущие настройки сохранены.\nПерезагрузите терминал."_con;

// Builds the number from single bytes, low byte first, because an event can start at an odd offset
// in the buffer.
unsigned short load16(const unsigned char* p) { return static_cast<unsigned short>(p[0] | (p[1] << 8)); }

int load32(const unsigned char* p) {
  int value;
  // Copied instead of read through an int pointer, as the data need not be aligned for an int.
  std::memcpy(&value, p, sizeof value);
  return value;
}

void macText(const unsigned char* mac, char* out, int size) {
  std::snprintf(out, size, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// One UTF-16 unit as the console's 8-bit set shows it: ASCII and the
// Cyrillic letters; control characters and anything else as '?', so that a
// stored or heard name can never move the cursor or break a frame.
char consoleChar(unsigned u) {
  if (u >= 0x20 && u < 0x7F) return static_cast<char>(u);
  // The 64 letters from U+0410 to U+044F lie in the same order at 0xC0 to 0xFF: U+0430 gives 0xC0
  // + 0x20 = 0xE0. The two letters handled below lie outside that run in both sets.
  if (u >= 0x410 && u <= 0x44F) return static_cast<char>(0xC0 + (u - 0x410));
  if (u == 0x401) return '\xA8';
  if (u == 0x451) return '\xB8';
  return '?';
}

// UTF-16 text for the screen, at most size - 1 characters.
void consoleText(const unsigned short* text, char* out, int size) {
  // A null text gives an empty string. size must be at least 1, as the closing 0 is always
  // written.
  int n = 0;
  for (; text && *text && n < size - 1; ++text) out[n++] = consoleChar(*text);
  out[n] = 0;
}

// Bytes heard on the radio (UTF-8 as a rule; other bytes are taken as
// Latin-1) as UTF-16, at most size - 1 units.
void radioToUnicode(const char* bytes, unsigned short* out, int size) {
  int n = 0;
  const char* p = bytes;
  // A successful getUTF8Char must move p on, or the loop would not end. When it fails, one byte is
  // taken as it stands and skipped, so a lone 0xE9 becomes U+00E9 and decoding resumes at the next
  // byte.
  while (*p && n < size - 1) {
    unsigned short c;
    if (getUTF8Char(&p, &c)) {
      out[n++] = c;
    } else {
      out[n++] = static_cast<unsigned char>(*p);
      ++p;
    }
  }
  out[n] = 0;
}

void radioToConsole(const char* bytes, char* out, int size) {
  // A byte gives at most one unit, so a name that fits WIFI_NAME_SIZE bytes also fits here.
  unsigned short units[WIFI_NAME_SIZE + 1];
  radioToUnicode(bytes, units, WIFI_NAME_SIZE + 1);
  consoleText(units, out, size);
}

// Radio bytes for the log: what is not printable ASCII as \xNN.
void radioToLog(const unsigned char* bytes, int n, char* out, int size) {
  int at = 0;
  out[0] = 0;
  // An escape takes 4 characters. With at no larger than size - 6 it ends at size - 2 or earlier,
  // which leaves room for the 0.
  for (int i = 0; i < n && at < size - 5; ++i) {
    const unsigned char c = bytes[i];
    // The backslash is escaped too, so a name that contains the characters \x41 is logged as
    // \x5Cx41 and cannot be mistaken for an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out[at++] = static_cast<char>(c);
    else
      at += std::snprintf(out + at, size - at, "\\x%02X", c);
  }
  out[at] = 0;
}

// A frequency as mantissa and decimal exponent with no trailing zero in the
// mantissa, so that 2437 x 10^6 and 243700000 x 10^1 compare equal.
struct decimal {
  long long m;
  int e;
};

decimal normalized(int m, int e) {
  decimal d{m, e};
  // Zero is divisible by 10 for ever, so without this the loop below would not end.
  if (d.m == 0) return {0, 0};
  // 243700000 x 10^1 loses five zeros and becomes 2437 with exponent 1 + 5 = 6, the same pair that
  // 2437 x 10^6 gives at once. Comparing integers avoids the rounding of floating point.
  while (d.m % 10 == 0) {
    d.m /= 10;
    ++d.e;
  }
  return d;
}

// The channel of the range's frequency table that names this frequency, or
// -2 when none does.
int channelOfFrequency(int m, int e, const iw_range& range) {
  const decimal wanted = normalized(m, e);
  // num_frequency comes from the driver, while the table has room for IW_MAX_FREQUENCIES entries;
  // the smaller number keeps the loop inside it.
  const int entries = range.num_frequency < IW_MAX_FREQUENCIES ? range.num_frequency : IW_MAX_FREQUENCIES;
  for (int k = 0; k < entries; ++k) {
    const decimal entry = normalized(range.freq[k].m, range.freq[k].e);
    if (entry.m == wanted.m && entry.e == wanted.e) return range.freq[k].i;
  }
  return -2;
}

// An address event opens a new network, and the frequency and name events after it belong to the
// last entry of the list. When the list has no room, full stops the walk; otherwise later events
// would be credited to the wrong network.
void parseAddress(const unsigned char* event, wifiScanList& list, bool& full) {
  char mac[24];
  macText(event + kEventHeader + 2, mac, sizeof mac);
  amessage("AP MAC: %s.", mac);
  if (list.count >= WIFI_SCAN_MAX) {
    internalErrorAt("vkvector", "add", 516);
    full = true;
    return;
  }
  wifiNetwork& network = list.networks[list.count++];
  // Clears the slot, so nothing from an earlier use of the list shows through if this network
  // brings no name or channel.
  network = wifiNetwork();
  std::memcpy(network.mac, event + kEventHeader + 2, WIFI_MAC_SIZE);
}

void parseFrequency(const unsigned char* event, const iw_range& range, wifiScanList& list) {
  const int m = load32(event + kEventHeader);
  // load16 gives 0 to 65535, and the cast restores the sign: 0xFFFF becomes -1.
  const int e = static_cast<short>(load16(event + kEventHeader + 4));
  const double value = m == 0 ? 0.0 : m * std::pow(10.0, e);
  int channel;
  // m = 6, e = 0 is channel 6 itself, while m = 2437, e = 6 is 2.437 GHz and must be looked up in
  // the driver's table.
  if (value < 1000) {
    // Very negative values are held at -1000 because converting a double outside the range of int
    // is undefined.
    channel = value > -1000 ? static_cast<int>(value) : -1000;
    amessage("Channel %d.", channel);
  } else {
    channel = channelOfFrequency(m, e, range);
    if (channel != 0) amessage("Channel %d (by freq).", channel);
    amessage("Frequency %g GHz.", value / 1e9);
  }
  // Drops zero, negative values and the -2 of a frequency the table does not hold. The network
  // then keeps the channel it had.
  if (channel < 1) return;
  if (list.count == 0) return report("_parseScan", kLineNoNetworkForChannel);
  wifiNetwork& network = list.networks[list.count - 1];
  if (network.channel <= 0) {
    network.channel = channel;
  } else if (network.channel != channel) {
    // Some drivers report the channel a beacon was heard on besides the one
    // the access point works on: the first word counts.
    char mac[24];
    macText(network.mac, mac, sizeof mac);
    amessage("AP %s: channel %d also reported, channel %d kept.", mac, channel, network.channel);
  }
}

// Expects at least kPointEvent bytes, which _parseScan has checked. An empty name or zero flags is
// how a hidden network appears: it is logged, not reported as an error, and the entry stays
// nameless.
void parseName(const unsigned char* event, int length, wifiScanList& list) {
  const int nameLength = load16(event + kEventHeader);
  const int flags = load16(event + kEventHeader + 2);
  // Checks the name's own length against the event: an event of 12 bytes has room for 8 + 4, so a
  // name length of 5 is refused before a byte of it is read.
  if (kPointEvent + nameLength > length) return reportNumber("_parseScan", kLineNameBeyondEvent, nameLength);
  if (nameLength == 0 || flags == 0) {
    amessage("No SSID?");
    return;
  }
  if (list.count == 0) return report("_parseScan", kLineNoNetworkForName);
  // Too long a name is refused, not cut, because a cut name would stand for another network.
  if (nameLength > WIFI_NAME_SIZE - 1) return reportNumber("_parseScan", kLineNameTooLong, nameLength);
  wifiNetwork& network = list.networks[list.count - 1];
  std::memset(network.name, 0, sizeof network.name);
  std::memcpy(network.name, event + kPointEvent, nameLength);
  // A byte takes at most 4 characters in the log, so the longest accepted name fits without being
  // cut.
  char shown[4 * WIFI_NAME_SIZE + 8];
  radioToLog(event + kPointEvent, nameLength, shown, sizeof shown);
  amessage("SSID: %s.", shown);
}

}  // namespace

// Walks the events by their own lengths and appends to list. Broken framing ends the walk but
// keeps the networks found so far; an event too short for its command is reported and stepped
// over; unknown commands are skipped silently.
void _parseScan(const unsigned char* data, int size, const iw_range& range, wifiScanList& list) {
  int at = 0;
  bool full = false;
  // At least 4 bytes must remain, so that the length and the command can be read.
  while (!full && size - at > 3) {
    const unsigned char* event = data + at;
    const int length = load16(event);
    const int command = load16(event + 2);
    // A length of 0 would keep the walk on the same event for ever, and 1 to 3 would land inside
    // its header. An event that is just a header ends the walk as well.
    if (length <= kEventHeader) {
      reportNumber("_parseScan", kLineEventLength, length);
      break;
    }
    if (length > size - at) {
      internalErrorAt("streamInOps", "binPointer", 277);
      reportNumber("_parseScan", kLineEventBeyond, length);
      break;
    }
    const int needed = command == SIOCGIWAP ? kAddressEvent : command == SIOCGIWFREQ ? kFreqEvent
                       : command == SIOCGIWESSID ? kPointEvent : 0;
    if (length < needed) {
      reportNumber("_parseScan", kLineEventShort, length);
    } else if (command == SIOCGIWAP) {
      parseAddress(event, list, full);
    } else if (command == SIOCGIWFREQ) {
      parseFrequency(event, range, list);
    } else if (command == SIOCGIWESSID) {
      parseName(event, length, list);
    }
    // When the list is full the position stays at the refused event, so the count logged below
    // includes it.
    if (!full) at += length;
  }
  if (size - at > 0) amessage("%d bytes unprocessed.", size - at);
}

namespace {

// Brings the scan's results: the events and their size, or false (the
// screen already said why).  The interface is down again afterwards.
bool scan(const wifiDevice& device, std::vector<unsigned char>& events, iw_range& range) {
  if (!device.up()) return report("_seekNet", kLineScanUp), false;

  std::vector<unsigned char> rangeBuffer(WIFI_RANGE_BUFFER);
  iwreq data{};
  data.u.data.pointer = rangeBuffer.data();
  data.u.data.length = WIFI_RANGE_BUFFER;
  if (device.request(SIOCGIWRANGE, data) != 0) {
    reportNumber("_seekNet", kLineRange, errno);
    device.down();
    return false;
  }
  static_assert(sizeof(iw_range) <= WIFI_RANGE_BUFFER);
  // The driver may fill more than this program's iw_range, so it writes to the larger buffer and
  // just the known front part is taken.
  std::memcpy(&range, rangeBuffer.data(), sizeof range);

  data = iwreq{};
  // This request merely starts the scan. The results are fetched by SIOCGIWSCAN, which answers
  // EAGAIN while the driver is still busy.
  if (device.request(SIOCSIWSCAN, data) != 0) fatalScreen("SIOCSIWSCAN failed, errno %d.", errno);

  const wifiTiming timing = g_wifiTiming;
  const long long start = timing.nowMs();
  int size = WIFI_SCAN_BUFFER;
  events.assign(size, 0);
  bool askAtOnce = false;
  for (;;) {
    if (!askAtOnce) timing.sleepMs(WIFI_SCAN_POLL_MS);
    askAtOnce = false;
    // Built anew for each try: the driver may have overwritten the length, and assign may have
    // moved the buffer.
    data = iwreq{};
    data.u.data.pointer = events.data();
    data.u.data.length = static_cast<unsigned short>(size);
    if (device.request(SIOCGIWSCAN, data) == 0) {
      // The driver's length is limited to the buffer, so the parser sees no bytes beyond what was
      // offered.
      events.resize(data.u.data.length < size ? data.u.data.length : size);
      break;
    }
    if (errno == E2BIG) {
      // More results than the buffer holds: one more try with the largest
      // buffer a request can name, then the scan is given up.
      if (size >= WIFI_SCAN_BUFFER_MAX) {
        reportNumber("_seekNet", kLineScanTooBig, size);
        amessage("The scan results do not fit %d bytes.", size);
        device.down();
        messageScreen(kNoNetworks, kEscStatus, -1);
        return false;
      }
      size = WIFI_SCAN_BUFFER_MAX;
      events.assign(size, 0);
      askAtOnce = true;  // the results are there already
      continue;
    }
    if (errno != EAGAIN) fatalScreen("SIOCGIWSCAN failed, errno %d.", errno);
    // The clock is consulted after EAGAIN alone; the retry for a larger buffer happens at most
    // once and needs no limit.
    if (timing.nowMs() - start >= WIFI_SCAN_GIVE_UP_MS) {
      amessage("No scan results after %d seconds.", WIFI_SCAN_GIVE_UP_MS / 1000);
      device.down();
      messageScreen(kNoNetworks, kEscStatus, -1);
      return false;
    }
  }
  device.down();
  return true;
}

// "<name>, channel <channel> at <MAC>" for the screen.
void networkText(const wifiNetwork& network, char* out, int size) {
  char name[WIFI_NAME_SIZE + 1];
  radioToConsole(network.name, name, sizeof name);
  char mac[24];
  macText(network.mac, mac, sizeof mac);
  std::snprintf(out, size, "%s, channel %d at %s", name, network.channel, mac);
}

stroka_base<unsigned short> asciiValue(const char* text) {
  unsigned short units[128];
  int n = 0;
  // The cast through unsigned char keeps bytes from 0x80 up from turning into large units by sign
  // extension. Text beyond 127 characters is cut.
  for (; text[n] && n < 127; ++n) units[n] = static_cast<unsigned char>(text[n]);
  units[n] = 0;
  return stroka_base<unsigned short>(units);
}

// Stores the values and saves the settings.  A value the settings file
// cannot hold is refused on the screen by the save: then nothing changes,
// also not in settings, and the result is false.
bool storeAndSave(initrdConfigFile& settings,
                  std::initializer_list<std::pair<const char*, stroka_base<unsigned short>>> values) {
  // The changes go into a copy, so a failure at any value, even the last of several, leaves the
  // caller's settings as they were.
  initrdConfigFile changed(settings);
  for (const auto& [key, value] : values)
    if (!changed.list.setOption(key, value)) return report("storeAndSave", kLineStore), false;
  bool savable = true;
  // Checks every item, not just the new values, since one bad line makes the settings unsavable.
  // The save is still called in that case, because it is what shows the refusal to the user.
  for (int i = 0; i < changed.list.size(); ++i) {
    const configFileItem* item = changed.list[i];
    if (configLineProblem(item->name, "=", item->value)) savable = false;
  }
  setup_saveConfig(changed);
  if (!savable) return false;
  settings.list = changed.list;
  return true;
}

}  // namespace

void _wifiScreen(bool help) {
  clearScreen();
  topline(kTitle);
  bottomline(help ? kHelpStatus : kEscStatus);
}

// Writes mode just when it returns true. A title is framed in rows 1 to 5 and the menu then starts
// at row 6; current is the mode the cursor starts on.
bool _wst(int& mode, const char* title, int current) {
  _wifiScreen(false);
  menu5<int> menu;
  if (title) {
    prnboxVsFrame(1, 1, CONSOLE_COLUMNS, 5, title);
    menu.top = 6;
  }
  for (int m = 0; m < WIFI_MODES; ++m) menu.add(m, g_wifiModes[m].menuText);
  int selected;
  const int answer = menu.run(selected, current);
  if (answer == menu.ESC) return false;
  // run also gives ENTER when it fails, with -1 as the selection, so the range has to be checked
  // even after ENTER.
  if (answer != menu.ENTER || selected < 0 || selected >= WIFI_MODES) return report("_wst", kLineWst), false;
  mode = selected;
  return true;
}

// key is both the starting text and the result, and needs room for the mode's key length plus the
// 0. Cancelling leaves it unchanged and gives false. A mode without a key empties it and succeeds
// without a screen.
bool _wkey(int mode, char* key) {
  const int length = _wkeylen(mode);
  if (length < 0) return report("_wkey", kLineWkey), false;
  if (length == 0) {
    key[0] = 0;
    return true;
  }
  char prompt[64];
  std::snprintf(prompt, sizeof prompt, "WEP Key (%d ASCII characters):", length);
  char text[WIFI_NAME_SIZE] = {};
  // A stored key longer than the mode takes is cut for the start of the entry: 13 characters under
  // a 64-bit mode begin as the first 5.
  std::memcpy(text, key, strnlen(key, length));
  for (;;) {
    _wifiScreen(false);
    const bool typed = textInputScreen(prompt, text, length + 1, TEXT_INPUT_MASKED);
    // A key of the wrong length brings the screen back with the text typed so far; just a whole
    // key or cancelling ends the loop.
    const bool whole = typed && static_cast<int>(std::strlen(text)) == length;
    if (whole) std::memcpy(key, text, length + 1);
    if (!typed || whole) {
      // The key was typed masked: this copy of it does not outlive the entry.
      secureWipe(text, sizeof text);
      return whole;
    }
  }
}

void _seekNet(initrdConfigFile& settings) {
  waitScreen();
  wifiDevice device;
  if (!device.ok()) return report("_seekNet", kLineScanUp);
  std::vector<unsigned char> events;
  iw_range range{};
  if (!scan(device, events, range)) return;
  wifiScanList found;
  _parseScan(events.data(), static_cast<int>(events.size()), range, found);

  menu5<int> menu;
  char text[menu5<int>::TEXT];
  for (int i = 0; i < found.count; ++i) {
    const wifiNetwork& network = found.networks[i];
    // Without a name or a channel there is nothing to join with. The item's id stays the index in
    // found, so skipped entries do not shift the others.
    if (!network.name[0] || network.channel < 1) continue;
    networkText(network, text, sizeof text);
    menu.add(i, text);
  }
  if (menu.count() == 0) {
    messageScreen(kNoNetworks, kEscStatus, -1);
    return;
  }
  // A single usable network is taken without asking. Its id need not be 0: if entry 0 is hidden
  // and entry 1 has a name, it is 1.
  int chosen = menu.item(0)->id;
  if (menu.count() > 1) {
    _wifiScreen(false);
    const int answer = menu.run(chosen, menu5<int>::NONE);
    if (answer == menu.ESC) return;
    if (answer != menu.ENTER || chosen < 0 || chosen >= found.count) return report("_seekNet", kLineSeekAnswer);
  }
  const wifiNetwork& network = found.networks[chosen];
  if (!network.name[0] || network.channel < 1) return report("_seekNet", kLineSeekChosen);

  networkText(network, text, sizeof text);
  int mode = WIFI_NONE;
  if (!_wst(mode, text, WIFI_NONE)) return;
  // The key was typed masked: it is wiped on every way out of here.
  struct WipedKey {
    char text[kKeySize] = {};
    ~WipedKey() { secureWipe(text, sizeof text); }
  } key;
  if (!_wkey(mode, key.text)) return;

  waitScreen();
  if (!_connect(network, mode, key.text)) {
    messageScreen(kJoinFailed, kEscStatus, -1);
    return;
  }
  const int answer = messageScreen("Соединились с сетью WiFi. Сохранить текущие настройки?"_con,
                                   "   F2 Сохранить   F10 Выйти без сохранения"_con, KW_F2 | KW_F10);
  // 4 goes on to save and 6 leaves with the join standing but the settings untouched. Other
  // answers are reported and save nothing.
  if (answer == 6) return;
  if (answer != 4) return report("_seekNet", kLineSeekSave);

  unsigned short name[WIFI_NAME_SIZE + 1];
  radioToUnicode(network.name, name, WIFI_NAME_SIZE + 1);
  char channel[12];
  intToText(channel, network.channel);
  // The four values are stored in one call, so the settings cannot end up with one network's name
  // beside another's key.
  if (!storeAndSave(settings, {{"wifi_ssid", stroka_base<unsigned short>(name)},
                               {"wifi_channel", asciiValue(channel)},
                               {"wifi_security", asciiValue(_encodeText(mode))},
                               {"wifi_key", asciiValue(key.text)}}))
    return;
  dieMessage(kJoinedAndSaved);
}

// ---- the Wi-Fi menu ------------------------------------------------------------------------

namespace {

// Item ids of the menu.
constexpr int kItemLoadDriver = 1, kItemJoin = 2, kItemScan = 3, kItemName = 4, kItemChannel = 5,
              kItemSecurity = 6, kItemKey = 7;

// Characters of a stored value the menu shows.
constexpr int kShownMax = 60;

void addValueItem(menu5<int>& menu, int id, const char* label, const char* value) {
  char text[menu5<int>::TEXT];
  // Label, value and colour codes share the 128 bytes of an item. Cutting starts at the end, so
  // too long a value would lose COLOR_END first; kShownMax limits what the menu passes.
  std::snprintf(text, sizeof text, "%s" COLOR_WHITE "%s" COLOR_END, label, value);
  menu.add(id, text);
}

void showHelp() {
  _wifiScreen(true);
  prnboxVsFrame(1, 2, CONSOLE_COLUMNS, 24,
                "Супер пупер хелп про WiFi.\nСупер пупер хелп про WiFi.\nСупер пупер хелп про WiFi."_con);
  prnWholeLine(25, "Нажмите Enter"_con, true);
  std::fflush(stdout);
  wait_key();
}

void editName(initrdConfigFile& settings) {
  char name[64];
  settingText(settings, "wifi_ssid", name, sizeof name);
  if (!_inputText64("WiFi SSID:", name)) return;
  unsigned short units[64];
  // Turns the edited UTF-8 back into the units the settings hold. At most 63 bytes give at most 63
  // units, so nothing is cut.
  radioToUnicode(name, units, 64);
  storeAndSave(settings, {{"wifi_ssid", stroka_base<unsigned short>(units)}});
}

void editChannel(initrdConfigFile& settings) {
  menu5<int> menu;
  char text[12];
  for (int channel = 1; channel <= 12; ++channel) {
    intToText(text, channel);
    menu.add(channel, text);
  }
  _wifiScreen(false);
  int selected;
  // The ids are the channel numbers, so the stored channel serves directly as the preselection.
  // One that is not listed leaves the cursor on the first row, as the menu object is new.
  const int answer = menu.run(selected, _readChannel(settings));
  if (answer == menu.ESC) return;
  if (answer != menu.ENTER || selected < 1 || selected > 12) return report("_editChannel", kLineChannelAnswer);
  intToText(text, selected);
  storeAndSave(settings, {{"wifi_channel", asciiValue(text)}});
}

// Changes the mode alone and leaves the stored key. After a change from 64-bit to 128-bit WEP the
// old 5-character key is refused by _connect until a 13-character one is entered.
void editSecurity(initrdConfigFile& settings) {
  int mode;
  if (!_wst(mode, nullptr, _readSecurity(initrd_value(settings, "wifi_security")))) return;
  storeAndSave(settings, {{"wifi_security", asciiValue(_encodeText(mode))}});
}

void editKey(initrdConfigFile& settings) {
  const int mode = _readSecurity(initrd_value(settings, "wifi_security"));
  // The menu offers the key item just for modes that take a key, so arriving here without one is
  // reported as an internal error.
  if (mode == WIFI_NONE) return report("_editKey", kLineKeyWithoutMode);
  char key[kKeySize];
  settingText(settings, "wifi_key", key, sizeof key);
  const bool typed = _wkey(mode, key);
  if (typed) storeAndSave(settings, {{"wifi_key", asciiValue(key)}});
  secureWipe(key, sizeof key);
}

}  // namespace

void setup_configureWiFi(initrdConfigFile& settings) {
  // The menu is built afresh in each round, so edited values and a newly loaded driver show at
  // once. The cursor returns to the name item each time.
  for (;;) {
    _wifiScreen(true);
    menu5<int> menu;
    menu.flags = menu5<int>::FLAG_F1;
    char value[kShownMax + 1];
    consoleText(initrd_value(settings, "wifi_ssid"), value, sizeof value);
    addValueItem(menu, kItemName, "WiFi SSID:     ", value);
    consoleText(initrd_value(settings, "wifi_channel"), value, sizeof value);
    addValueItem(menu, kItemChannel, "WiFi Channel:  ", value);
    const stroka_base<unsigned short> security = initrd_value(settings, "wifi_security");
    consoleText(security, value, sizeof value);
    addValueItem(menu, kItemSecurity, "WiFi Security: ", value);
    if (_readSecurity(security) != WIFI_NONE) {
      // The stars show the key's length but not its characters, and stop at 60, which leaves the
      // last byte of value for the 0.
      const int stars = unilen(initrd_value(settings, "wifi_key"));
      std::memset(value, '*', stars < kShownMax ? stars : kShownMax);
      value[stars < kShownMax ? stars : kShownMax] = 0;
      addValueItem(menu, kItemKey, "WiFi Key:      ", value);
    }
    // Joining and scanning are offered once the wireless driver is loaded; until then the item
    // that loads it takes the place of the scan.
    const bool loaded = (g_hw->loaded & HW_WIRELESS) != 0;
    if (loaded) menu.add(kItemJoin, "Подключиться к WiFi"_con);
    menu.addSeparator();
    if (loaded)
      menu.add(kItemScan, "Поиск WiFi сетей"_con);
    else
      menu.add(kItemLoadDriver, "Запустить драйвер WiFi"_con);

    int selected;
    const int answer = menu.run(selected, kItemName);
    if (answer == menu.ESC) return;
    if (answer == menu.F1) {
      showHelp();
      continue;
    }
    if (answer != menu.ENTER) return report("setup_configureWiFi", kLineMenuAnswer);
    switch (selected) {
      case kItemLoadDriver:
        waitScreen();
        // The request is noted in wanted and carried out by load. The next round reads
        // g_hw->loaded again, so a driver that did not load simply leaves the same item in the
        // menu.
        g_hw_rw.wanted |= HW_WIRELESS;
        g_hw_rw.load();
        break;
      case kItemJoin:
        waitScreen();
        if (wifi_connectNet(settings)) dieMessage(kJoinedAndSaved);
        messageScreen(kJoinFailed, kEscStatus, -1);
        break;
      case kItemScan:
        _seekNet(settings);
        break;
      case kItemName:
        editName(settings);
        break;
      case kItemChannel:
        editChannel(settings);
        break;
      case kItemSecurity:
        editSecurity(settings);
        break;
      case kItemKey:
        editKey(settings);
        break;
      default:
        // Also catches run's failure result, ENTER with -1. Going round again would redraw without
        // end on a console that gives no more input.
        return report("setup_configureWiFi", kLineMenuAnswer);
    }
  }
}
