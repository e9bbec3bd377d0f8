// Local boot settings.
#include "initrdConfig.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bootWay.h"
#include "catctlRecords.h"
#include "configKeys.h"
#include "console.h"
#include "dhcp-client.h"
#include "dhcpConfig.h"
#include "hardware.h"
#include "misc.h"
#include "misc2.h"
#include "optionReaders.h"
#include "setup-wifi.h"
#include "unicode.h"

namespace {

// Reports name fixed sources and lines: support reads them in the log.
constexpr const char* kSource = "initrdConfig";
// The value readers below report under this name instead of kSource, so an entry for a bad address
// or number carries "setup" as its source.
constexpr const char* kReaderSource = "setup";

// Must stay the same path that initrdConfigFile builds from its default name "initrd": the
// existence checks use this constant, the loading uses the built one.
const char kSettingsPath[] = INITRD_CONFIG_DIR "initrd.vkc";

// Keys whose values never go into the log.
const char* const kSecretKeys[] = {"wifi_key", "VPN_password", "setupPassword"};

// strCASEcmp is true on a match, the reverse of the C library's strcasecmp; the tests in this file
// rely on that.
bool isSecretKey(const char* key) {
  for (const char* secret : kSecretKeys)
    if (strCASEcmp(key, secret)) return true;
  return false;
}

// The verifier text of the settings into the DHCP record ("none": nothing).
void copySetupPassword(const initrdConfigFile& settings) {
  const stroka_base<unsigned short> value = initrd_value(settings, "setupPassword");
  if (strCASEcmp(value.text, "none")) {
    amessage("VKpassword empty.");
    return;
  }
  // At most 32 units go into the record; a longer value gives only its first 32. The log line
  // after it says that a verifier exists without showing it.
  uniToStr(g_dhcp_rw.passwordHash, static_cast<int>(sizeof g_dhcp_rw.passwordHash), value.text,
           value.length < 32 ? value.length : 32);
  amessage("VKpassword present: .");
}

// Step of a Wi-Fi medium: the network of the settings joined, or the
// terminal stays on the message until it is switched off.
void _processNetMedia(const initrdConfigFile& settings) {
  if (wifi_connectNet(settings)) return;
  internalErrorAt(kSource, "_processNetMedia", 130);
  dieMessage(
      "Не удалось соединиться с сетью WiFi. Перезагрузите терминал,\nнажмите Del и в меню Setup укажите "
      "корректные настройки WiFi."_con);
}


// The fixed address of the settings into the DHCP record and onto eth0.
void _local_ipconfigs(const initrdConfigFile& settings) {
  g_dhcp_rw.ip = initrd_getIP(settings, "clientIP");
  g_dhcp_rw.mask = initrd_getIP(settings, "netmask");
  g_dhcp_rw.router = initrd_getIP(settings, "routerIP");
  const int mtu = initrd_getInt(settings, "MTU");
  // A negative MTU is reported and stored as 0, and so is one that is no number, since
  // initrd_getInt returns 0 for it. So -5 gives 0 and 1400 gives 1400.
  if (mtu < 0)
    dmessage("ERROR", kSource, "_local_ipconfigs", __LINE__, "MTU %d is not valid; eth0 keeps its own.", mtu);
  g_dhcp_rw.mtu = mtu > 0 ? static_cast<unsigned>(mtu) : 0;
  g_dhcp_rw.tftp = initrd_getIP(settings, "tftpIP");
  const unsigned nameserver = initrd_getIP(settings, "nameserverIP");
  // Without a nameserver in the settings the record keeps its DNS entries. With one, the second
  // entry is cleared so that an older server does not stay beside the new one.
  if (nameserver != 0) {
    g_dhcp_rw.dns[0] = nameserver;
    g_dhcp_rw.dns[1] = 0;
  }

  if (initrd_prefixTooLong(settings)) fatalScreen("некорректно указан префикс TFTP: длиннее 31 символа."_con);
  const stroka_base<unsigned short> prefix = initrd_value(settings, "tftpPrefix");
  // Past the check above, a prefix over 31 characters can only belong to a boot with its
  // configuration on the medium: initrd_prefixTooLong answers false there whatever the length.
  if (prefix.length > INITRD_PREFIX_MAX) {
    // Not used with the configuration on the medium: left out rather than cut.
    g_dhcp_rw.configsPrefix[0] = 0;
  } else {
    uniToStr(g_dhcp_rw.configsPrefix, static_cast<int>(sizeof g_dhcp_rw.configsPrefix), prefix.text, prefix.length);
  }

  // initrd_getIP returns 0 for an unreadable address, so one test covers that and a literal
  // 0.0.0.0. Only address and mask are required here; router, TFTP and nameserver may stay 0. Both
  // tests come before apply(), which needs usable values.
  if (g_dhcp_rw.ip == 0) fatalScreen("некорректно указан IP-адрес."_con);
  if (g_dhcp_rw.mask == 0) fatalScreen("некорректно указана маска сети."_con);
  if (!g_dhcp_rw.apply()) fatalInternalError(kSource, 166, "_local_ipconfigs");
}

// The logical lines of the settings as UTF-8 (8-bit files: their own
// bytes), secrets masked.  A line that cannot be read ends the copy.
std::string maskedCopy(const char* path) {
  configSource source;
  if (source.open(path) != configSource::OPENED) return {};
  anytextReader files;
  files.attach(source);
  anytextConfigFile& reader = files.reader;
  const bool narrow = reader.narrow != nullptr;

  // For 8-bit files each unit's low byte is written back, so the log shows the file's own bytes;
  // other files are converted to UTF-8.
  auto text = [narrow](const unsigned short* units) {
    std::string out;
    if (narrow) {
      for (int i = 0; units && units[i]; ++i) out += static_cast<char>(units[i] & 0xFF);
      return out;
    }
    const int n = unilen(units);
    // A UTF-16 unit needs at most three bytes in UTF-8 (a surrogate pair takes four for two
    // units), plus one for the terminator: 10 units get 31 bytes.
    std::string buffer(static_cast<size_t>(n) * 3 + 1, '\0');
    WCToUtf8(buffer.data(), static_cast<int>(buffer.size()), units);
    out = buffer.c_str();
    return out;
  };

  std::string copy;
  while (reader.read(true)) {
    stroka_base<char> key;
    stroka_base<unsigned short> value;
    // Without a parsed key there is no telling whether the line holds a secret, so its text is
    // replaced by a fixed remark.
    if (!reader.configline(key, value)) {
      copy += "(a line that cannot be read)\n";
      return copy;
    }
    // The whole line is rebuilt from the key alone, so nothing else that stood on it reaches the
    // log.
    if (isSecretKey(key)) {
      copy += std::string(key.text) + "=***\n";
    } else {
      copy += text(reader.line().text) + "\n";
    }
  }
  // The loop also ends when a read fails; only the end-of-file state tells a complete copy from a
  // broken one.
  if (!reader.eof()) copy += "(a line that cannot be read)\n";
  return copy;
}

}  // namespace

// ---- the settings file ----------------------------------------------------------

initrdConfigFile::initrdConfigFile(const char* n) {
  std::snprintf(name, sizeof name, "%s", n ? n : "");
  std::snprintf(filePath, sizeof filePath, "%s%s.vkc", INITRD_CONFIG_DIR, name);
}

bool initrdConfigFile::add(const char* key, const stroka_base<unsigned short>& value) {
  const stroka_base<unsigned short> copy(value.text);  // at most 4096 units
  return list.setOption(key, copy);
}

bool initrdConfigFile::load() { return CL::load(configPath(filePath)); }

// ---- readers --------------------------------------------------------------------

stroka_base<unsigned short> initrd_value(const initrdConfigFile& settings, const char* key) {
  // Looks in the loaded list first, then takes the default of the key's handler, and gives an
  // empty string for a key that has neither. Callers therefore cannot tell an absent key from one
  // set to its default.
  char name[CONFIG_KEY_MAX + 1];
  SCOPY(name, key ? key : "");
  if (const configFileItem* item = settings.list.getOption(name)) return item->value;
  if (const configOptionHandler* handler = g_seekHandler(name)) return stroka_base<unsigned short>(handler->defaultValue);
  return {};
}

bool initrd_isWiFi(const initrdConfigFile& settings) {
  return strCASEcmp(initrd_value(settings, "netmedia").text, "wifi");
}

// Any value that does not match "network" counts as local, a misspelt one included.
bool initrd_isLocalConfig(const initrdConfigFile& settings) {
  return !strCASEcmp(initrd_value(settings, "config").text, "network");
}

// "*" means DHCP and "pppoe" PPPoE; everything else is a fixed address, even text that is no
// address, which then puts 0 into out. For the other two modes out is not written, so the caller
// must initialise it. With a null out the address is neither parsed nor reported.
int initrd_getDhcp(const initrdConfigFile& settings, unsigned* out) {
  const stroka_base<unsigned short> value = initrd_value(settings, "clientIP");
  if (value.length == 1 && value.text[0] == '*') return INITRD_DHCP;
  if (strCASEcmp(value.text, "pppoe")) return INITRD_PPPOE;
  if (out) {
    unsigned address = 0;
    if (!COR_readIP(value.text, address)) {
      internalErrorAt(kReaderSource, "initrd_getDhcp", 63);
      address = 0;
    }
    *out = address;
  }
  return INITRD_FIXED;
}

namespace {

// An address setting; one that is not an address is reported at the
// reader's place and reads as 0.
unsigned readAddress(const initrdConfigFile& settings, const char* key, const char* function, int line) {
  unsigned address = 0;
  if (!COR_readIP(initrd_value(settings, key).text, address)) {
    internalErrorAt(kReaderSource, function, line);
    return 0;
  }
  return address;
}

}  // namespace

unsigned initrd_getIP(const initrdConfigFile& settings, const char* key) {
  return readAddress(settings, key, "initrd_getIP", 32);
}

// A result of 0 means either a literal 0 or a value that could not be read; only the report tells
// them apart.
int initrd_getInt(const initrdConfigFile& settings, const char* key) {
  int number = 0;
  if (!COR_readInt(initrd_value(settings, key).text, number)) {
    internalErrorAt(kReaderSource, "initrd_getInt", 46);
    return 0;
  }
  return number;
}

unsigned _getClientIP(const initrdConfigFile& settings, const char* key) {
  return readAddress(settings, key, "_getClientIP", 39);
}

// 31 characters pass and 32 are refused. With DHCP or a local configuration the length does not
// matter.
bool initrd_prefixTooLong(const initrdConfigFile& settings) {
  const int mode = initrd_getDhcp(settings, nullptr);
  if ((mode != INITRD_FIXED && mode != INITRD_PPPOE) || initrd_isLocalConfig(settings)) return false;
  const stroka_base<unsigned short> prefix = initrd_value(settings, "tftpPrefix");
  if (prefix.length <= INITRD_PREFIX_MAX) return false;
  dmessage("ERROR", kSource, "initrd_prefixTooLong", __LINE__, "tftpPrefix has %d characters, at most %d are allowed.",
           prefix.length, INITRD_PREFIX_MAX);
  return true;
}

void initrd_logSettingsFile(const char* path) {
  const std::string copy = maskedCopy(path);
  char temporary[] = "/tmp/initrd.vkc.log.XXXXXX";
  const int fd = mkstemp(temporary);
  if (fd < 0) {
    internalErrorAt(kSource, "initrd_logSettingsFile", __LINE__);
    return;
  }
  // A short write counts as a failure, so a truncated copy is reported rather than logged as if it
  // were the whole file.
  const bool written = write(fd, copy.data(), copy.size()) == static_cast<ssize_t>(copy.size());
  close(fd);
  if (written)
    logFile(temporary);
  else
    internalErrorAt(kSource, "initrd_logSettingsFile", __LINE__);
  unlink(temporary);
}

// ---- the boot -------------------------------------------------------------------

void loadInitrdConfig() {
  if (g_boot_rw.kind == BOOT_NETWORK) return;
  if (!fileExist(kSettingsPath)) fatalInternalError(kSource, 181, "loadInitrdConfig");
  // Logged before loading, so a file that then fails to load can still be seen in the log.
  initrd_logSettingsFile(kSettingsPath);
  initrdConfigFile settings;
  if (!settings.load()) fatalInternalError(kSource, 189, "loadInitrdConfig");

  const bool wifi = initrd_isWiFi(settings);
  // Medium and wanted drivers are set before load(), which acts on them. The Wi-Fi join, the MAC
  // and the addresses follow in that order, as each needs the interface to be there.
  g_hw_rw.medium = wifi ? MEDIUM_WIFI : 0;
  g_hw_rw.wanted |= wifi ? HW_WIRELESS : HW_ETHERNET;
  g_hw_rw.load();
  if (wifi) _processNetMedia(settings);

  readEth0Mac();

  switch (initrd_getDhcp(settings, nullptr)) {
    case INITRD_FIXED:
      _local_ipconfigs(settings);
      break;
    case INITRD_DHCP:
      dhcp_request();
      break;
    default:  // no PPPoE connection is made at boot
      fatalInternalError(kSource, 214, "loadInitrdConfig");
  }

  g_boot_rw.localConfig = initrd_isLocalConfig(settings);
  catctlMessageMAC();
}

// A missing or unloadable file sends the boot into setup here, while loadInitrdConfig treats the
// same state as fatal.
bool initrd_needSetup() {
  if (g_boot_rw.kind == BOOT_NETWORK || g_boot_rw.kind == BOOT_CDROM) return false;
  if (!fileExist(kSettingsPath)) return true;
  initrdConfigFile settings;
  if (!settings.load()) return true;

  unsigned address = 0;
  const int mode = initrd_getDhcp(settings, &address);
  const bool local = initrd_isLocalConfig(settings);
  const unsigned netmask = initrd_getIP(settings, "netmask");
  const unsigned tftp = initrd_getIP(settings, "tftpIP");
  const bool localFile = fileExist(INITRD_LOCAL_CONFIG_FILE);

  bool complete = false;
  switch (mode) {
    case INITRD_FIXED:
      complete = address != 0 && netmask != 0 && (local ? localFile : tftp != 0);
      break;
    case INITRD_PPPOE:
      complete = !initrd_value(settings, "VPN_user").empty() && !initrd_value(settings, "VPN_password").empty() &&
                 (!local || localFile);
      break;
    case INITRD_DHCP:
      complete = !local || localFile;
      break;
  }
  // Sends the user to the menu to shorten the prefix; otherwise a fixed-address boot would stop
  // later on the fatal screen of _local_ipconfigs.
  if (complete && initrd_prefixTooLong(settings)) complete = false;
  if (!complete) return true;
  // Copied only for the answer false, after which main checks the password if Del was pressed.
  copySetupPassword(settings);
  return false;
}

// A missing or unloadable file leaves the record's verifier as it was, without a report.
void initrd_readSetupPassword() {
  if (g_boot_rw.kind == BOOT_NETWORK || !fileExist(kSettingsPath)) return;
  initrdConfigFile settings;
  if (!settings.load()) return;
  copySetupPassword(settings);
}

// The MAC of eth0 into the hardware record.  Without it nothing can be
// configured or reported, so the boot stops on a screen naming the interface.
void readEth0Mac() {
  // The socket carries no traffic; it only gives the ioctl a descriptor. It is closed before the
  // result is judged, as fatalScreen ends the boot.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "eth0");
  const bool read = s >= 0 && ioctl(s, SIOCGIFHWADDR, &request) == 0;
  if (s >= 0) close(s);
  if (!read) fatalScreen("не удалось прочитать MAC-адрес сетевой карты eth0."_con);
  std::memcpy(g_hw_rw.mac, request.ifr_hwaddr.sa_data, 6);
}
