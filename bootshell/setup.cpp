// Setup menu and saving.
#include "setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bootWay.h"
#include "configSaver.h"
#include "console.h"
#include "dhcpConfig.h"
#include "download.h"
#include "editor.h"
#include "globalConfig.h"
#include "hardware.h"
#include "md5.h"
#include "menu.h"
#include "misc.h"
#include "misc2.h"
#include "setup-install.h"
#include "setup-wifi.h"
#include "textInput.h"
#include "unicode.h"

namespace {

// Runs the setup menu as a loop of passes over the saved settings. Each pass of _setupLoop loads
// the "initrd" settings again, reads them into a setupValues snapshot, builds the menu from it and
// carries out one choice. A choice that edits an option changes the list in memory and then goes
// through setup_saveConfig, which makes the boot medium writable just for the write. The next pass
// shows the change because it reads the settings anew. runSetup repeats the passes until one
// returns true, which takes a successful _checkSettings.
constexpr const char* kSource = "setup";

const char* const kTitle = "  Управление терминалом"_con;
const char* const kMenuStatus = "  ENTER Выбрать  ESC Выход"_con;
const char* const kEntryStatus = "  ESC Выход"_con;

// Menu ids: the menu's lines and what choosing them does.
enum setupItem {
  // An id goes in with menu2Add and comes back from menu2Run, so _setupLoop decides by id and not
  // by row. Rows can therefore be left out or moved in buildMenu without touching the switch, as
  // long as the ids stay distinct.
  SETUP_NETMEDIA = 1,
  SETUP_TCPIP = 2,
  SETUP_IP = 3,
  SETUP_NETMASK = 4,
  SETUP_GATEWAY = 5,
  SETUP_MTU = 6,
  SETUP_DNS = 7,
  SETUP_TFTP_SERVER = 8,
  SETUP_TFTP_PREFIX = 9,
  SETUP_WIFI = 10,
  SETUP_VIDEO = 11,
  SETUP_PPPOE_LOGIN = 12,
  SETUP_PPPOE_PASSWORD = 13,
  SETUP_EDIT_CONFIG = 14,
  SETUP_INSTALL_HDD = 15,
  SETUP_UPDATE_HDD = 16,
  SETUP_EXIT = 17,
  SETUP_CONFIG_SOURCE = 18,
  SETUP_SHELL = 19,
  SETUP_SETUP_PASSWORD = 21,
};

// Both limits are themselves accepted: 500 and 1500 pass, 499 and 1501 are refused.
constexpr int kMtuMin = 500;
constexpr int kMtuMax = 1500;
// Characters of the TFTP prefix the menu line shows before it is cut with
// "...": the whole item must fit the menu's 79 bytes.
constexpr int kPrefixShown = 40;

// What one pass shows and checks, read from the settings.
struct setupValues {
  bool wifi = false;
  int mode = INITRD_FIXED;
  // This and the other addresses are kept in network byte order, as in_addr holds them; 0 means
  // that none is set.
  unsigned address = 0;
  // True when the terminal's own configuration file is to be used; readValues also takes the boot
  // kind into account.
  bool local = true;
  unsigned netmask = 0;
  unsigned router = 0;
  // 0 stands for no value of its own and is shown as "default".
  int mtu = 0;
  unsigned dns = 0;
  unsigned tftp = 0;
  char prefix[64] = {};
  int prefixLength = 0;  // of the stored value, which may be longer than shown
  char login[32] = {};
  char password[32] = {};
};

// The value of key, each UTF-16 unit cut to its low byte, into a buffer of
// size bytes; returns the stored value's length.
int narrowValue(const initrdConfigFile& settings, const char* key, char* buffer, int size) {
  const stroka_base<unsigned short> value = initrd_value(settings, key);
  uniToStr(buffer, size, value.text, value.length);
  // The length comes from the stored value and not from the buffer, so that _checkSettings can
  // still refuse a prefix the buffer could not hold: a stored prefix of 70 characters gives 70,
  // although v.prefix has only 64 bytes.
  return value.length;
}

setupValues readValues(const initrdConfigFile& settings, int bootKind) {
  setupValues v;
  v.wifi = initrd_isWiFi(settings);
  // One call gives both the mode and, through the pointer, the address, since the option clientIP
  // carries the two of them.
  v.mode = initrd_getDhcp(settings, &v.address);
  // After a network or CD-ROM boot this is false whatever the settings say.
  v.local = initrd_isLocalConfig(settings) && bootKind != BOOT_NETWORK && bootKind != BOOT_CDROM;
  v.netmask = initrd_getIP(settings, "netmask");
  v.router = initrd_getIP(settings, "routerIP");
  v.mtu = initrd_getInt(settings, "MTU");
  v.dns = initrd_getIP(settings, "nameserverIP");
  v.tftp = initrd_getIP(settings, "tftpIP");
  v.prefixLength = narrowValue(settings, "tftpPrefix", v.prefix, sizeof v.prefix);
  narrowValue(settings, "VPN_user", v.login, sizeof v.login);
  narrowValue(settings, "VPN_password", v.password, sizeof v.password);
  return v;
}

void dotted(unsigned address, char* text, int size) {
  in_addr a;
  a.s_addr = address;
  // inet_ntop fails when the buffer is too short for the text; the fallback keeps text a valid
  // string for the callers, which do not check.
  if (!inet_ntop(AF_INET, &a, text, size)) SCOPY(text, size, "0.0.0.0");
}

// An address as its menu value: white, or a red "не указано" for a value
// that must be set, or a white " ---" for an optional one.
void _ipText(char* out, int size, unsigned address, bool required) {
  if (address != 0) {
    char text[INET_ADDRSTRLEN];
    dotted(address, text, sizeof text);
    std::snprintf(out, size, COLOR_WHITE "%s" COLOR_END, text);
  } else if (required) {
    // Adjacent literals are joined before the suffix applies, so _con works on the whole string,
    // colour codes included.
    std::snprintf(out, size, "%s", COLOR_RED "не указано"_con COLOR_END);
  } else {
    std::snprintf(out, size, "%s", COLOR_WHITE " ---" COLOR_END);
  }
}

// The format must hold exactly one %s. A result longer than MENU2_TEXT is cut by snprintf.
void addItem(int id, const char* format, const char* value) {
  char text[MENU2_TEXT];
  std::snprintf(text, sizeof text, format, value);
  menu2Add(id, text);
}

void addAddressItem(int id, const char* label, unsigned address, bool required) {
  char value[64];
  _ipText(value, sizeof value, address, required);
  char text[MENU2_TEXT];
  std::snprintf(text, sizeof text, "%s%s", label, value);
  menu2Add(id, text);
}

// The labels of the address lines double as their entry prompts.
const char* const kIpLabel = "IP-адрес терминала:    "_con;
// The labels are padded to 23 characters, like the fixed part of the formats in buildMenu, so that
// the values stand in one column. A new label needs the same width.
const char* const kNetmaskLabel = "Маска подсети:         "_con;
const char* const kGatewayLabel = "Основной шлюз:         "_con;
const char* const kDnsLabel = "Сервер DNS:            "_con;
const char* const kTftpLabel = "Сервер TFTP:           "_con;
const char* const kMtuLabel = "MTU:                   "_con;
const char* const kLoginLabel = "PPPoE логин:           "_con;
const char* const kPasswordLabel = "PPPoE пароль:          "_con;

const char* const kLocalText = "Хранить на диске"_con;
const char* const kNetworkConfigText = "Получать по сети (TFTP)"_con;
const char* const kDhcpText = "Получать по сети (DHCP)"_con;

void buildMenu(const setupValues& v, int bootKind) {
  // The menu2 calls work on one shared list, which the sub-menus of setup_choose2 and chooseMode
  // also clear and refill. That does no harm because the main menu has already returned its id by
  // then and the next pass builds it again.
  menu2Clear();
  // Only a boot from USB or hard disk offers the lines that edit stored settings. With any other
  // kind the menu comes down to the video card, installing, updating and the shell.
  const bool medium = bootKind == BOOT_USB || bootKind == BOOT_HDD;
  if (medium) {
    addItem(SETUP_NETMEDIA, "Сеть:                  "_con COLOR_WHITE "%s" COLOR_END,
            v.wifi ? "WiFi Wireless" : "Ethernet");
    if (v.wifi) menu2Add(SETUP_WIFI, "Настройка WiFi"_con);
    addItem(SETUP_CONFIG_SOURCE, "Конфигурационный файл: "_con COLOR_WHITE "%s" COLOR_END,
            v.local ? kLocalText : kNetworkConfigText);
    addItem(SETUP_TCPIP, "Настройки TCP/IP:      "_con COLOR_WHITE "%s" COLOR_END,
            v.mode == INITRD_FIXED ? kLocalText : v.mode == INITRD_DHCP ? kDhcpText : "PPPoE");
    if (v.mode == INITRD_FIXED) {
      addAddressItem(SETUP_IP, kIpLabel, v.address, true);
      addAddressItem(SETUP_NETMASK, kNetmaskLabel, v.netmask, true);
      addAddressItem(SETUP_GATEWAY, kGatewayLabel, v.router, false);
      addAddressItem(SETUP_DNS, kDnsLabel, v.dns, false);
      char text[MENU2_TEXT];
      if (v.mtu == 0)
        std::snprintf(text, sizeof text, "%sdefault", kMtuLabel);
      else
        std::snprintf(text, sizeof text, "%s%d", kMtuLabel, v.mtu);
      menu2Add(SETUP_MTU, text);
    } else if (v.mode == INITRD_PPPOE) {
      char value[64];
      if (v.login[0])
        std::snprintf(value, sizeof value, "%s", v.login);
      else
        std::snprintf(value, sizeof value, "%s", COLOR_RED "не указано"_con COLOR_END);
      // The label and the login are joined first and passed as an argument, so a percent sign
      // typed into the login is printed and not taken as a format.
      addItem(SETUP_PPPOE_LOGIN, "%s", (std::string(kLoginLabel) + value).c_str());
      if (v.password[0]) {
        // One star stands for each character, so a password of five characters is shown as *****.
        const std::string stars(std::strlen(v.password), '*');
        std::snprintf(value, sizeof value, "%s", stars.c_str());
      } else {
        std::snprintf(value, sizeof value, "%s", COLOR_RED "не указано"_con COLOR_END);
      }
      addItem(SETUP_PPPOE_PASSWORD, "%s", (std::string(kPasswordLabel) + value).c_str());
    } else {
      menu2Add(MENU2_SEPARATOR, "-");
    }
    // In DHCP mode the TFTP lines are left out even when the configuration comes from the network;
    // _checkSettings asks for no TFTP server in that mode either.
    if (v.mode != INITRD_DHCP) {
      if (!v.local) {
        addAddressItem(SETUP_TFTP_SERVER, kTftpLabel, v.tftp, true);
        char shown[kPrefixShown + 1];
        // The dots count towards the limit: a prefix of 50 characters is shown as its first 37 and
        // "...", 40 in all, which with the terminating 0 fills shown exactly. A prefix of 40 is
        // shown whole.
        if (static_cast<int>(std::strlen(v.prefix)) > kPrefixShown)
          std::snprintf(shown, sizeof shown, "%.*s...", kPrefixShown - 3, v.prefix);
        else
          SCOPY(shown, v.prefix);
        addItem(SETUP_TFTP_PREFIX, "Префикс TFTP:          "_con COLOR_WHITE "%s" COLOR_END, shown);
      }
      menu2Add(MENU2_SEPARATOR, "-");
    }
  }
  menu2Add(SETUP_VIDEO, "Настроить видеокарту"_con);
  if (medium && v.local) {
    // The line turns red under the same condition that makes _checkSettings refuse to leave the
    // setup: a local configuration is chosen but its file does not exist yet.
    if (fileExist(INITRD_LOCAL_CONFIG_FILE))
      menu2Add(SETUP_EDIT_CONFIG, "Редактировать конфигурационный файл"_con);
    else
      menu2Add(SETUP_EDIT_CONFIG, COLOR_RED "Редактировать конфигурационный файл"_con COLOR_END);
  }
  if (bootKind != BOOT_HDD) {
    menu2Add(SETUP_INSTALL_HDD, "Установить Velkor на жесткий диск"_con);
    menu2Add(SETUP_UPDATE_HDD, "Обновить Velkor на жестком диске"_con);
  }
  if (medium) menu2Add(SETUP_SETUP_PASSWORD, "Задать пароль на Setup"_con);
  menu2Add(SETUP_SHELL, "Перейти к командной строке"_con);
}

// Clear screen, title and status line: the frame of every setup screen.
void setupScreen(const char* status) {
  clearScreen();
  topline(kTitle);
  bottomline(status);
}

// The reason a check or an entry refused something, over the whole screen
// until a key.
void refusal(const char* text) {
  clearScreen();
  prnboxVsFrame(1, 1, CONSOLE_COLUMNS, CONSOLE_ROWS, text);
  wait_key();
}

// buffer is both input and output: callers fill it with the text to start from. It must hold at
// least size bytes.
bool inputText(const char* prompt, char* buffer, int size, int mode) {
  setupScreen(kEntryStatus);
  return textInputScreen(prompt, buffer, size, mode);
}

// The three address modes as a menu: 1 fixed, 2 DHCP, 3 PPPoE, 0 on Esc.
int chooseMode(int current) {
  // The INITRD_ values themselves serve as menu ids, so the result can be compared with v.mode
  // directly and 0 stays free for Esc.
  menu2Clear();
  menu2Add(INITRD_FIXED, kLocalText);
  menu2Add(INITRD_DHCP, kDhcpText);
  menu2Add(INITRD_PPPOE, "PPPoE");
  setupScreen(kMenuStatus);
  int chosen = 0;
  return menu2Run(1, CONSOLE_ROWS, chosen, current) ? chosen : 0;
}

// Changes the list in memory only. Nothing reaches the medium until setup_saveConfig runs, and a
// pass that returns before that drops the change.
void store(initrdConfigFile& settings, const char* key, const char* value) {
  settings.list.setOption(key, configWiden(value));
}

void storeAddress(initrdConfigFile& settings, const char* key, unsigned address) {
  char text[INET_ADDRSTRLEN];
  dotted(address, text, sizeof text);
  store(settings, key, text);
}

// The MTU entry: false on Esc, else the accepted value in mtu.
bool inputMtu(int& mtu) {
  char text[32];
  intToText(text, mtu);
  // text is not reset between the tries, and mtu is written only when a value is accepted, so Esc
  // leaves the caller's number as it was.
  for (;;) {
    setupScreen(kEntryStatus);
    if (!textInputScreen(kMtuLabel, text, 16, 2)) return false;
    int value = 0;
    // A negative number becomes a huge unsigned one and fails the upper limit: -1 turns into
    // 4294967295. Input without a leading number fails the sscanf test.
    if (std::sscanf(text, "%d", &value) == 1 && static_cast<unsigned>(value) >= static_cast<unsigned>(kMtuMin) &&
        static_cast<unsigned>(value) <= static_cast<unsigned>(kMtuMax)) {
      mtu = value;
      return true;
    }
    char message[128];
    std::snprintf(message, sizeof message, "Пожалуйста, введите число от %d до %d."_con, kMtuMin, kMtuMax);
    refusal(message);
  }
}

void passwordMessage(const char* text) { messageScreen(text, kEntryStatus, -1); }

// A new setup password, typed twice.
void newSetupPassword(initrdConfigFile& settings) {
  const int size = SETUP_PASSWORD_MAX + 1;
  char first[32];
  char second[32];
  // The entry starts from what the buffer holds, so both buffers must begin as empty strings.
  std::memset(first, 0, sizeof first);
  std::memset(second, 0, sizeof second);
  clearScreen();
  if (!textInputScreen("Введите новый пароль для входа в Setup:"_con, first, size, TEXT_INPUT_MASKED)) {
    // An entry given up with Esc may already have left typed characters in the buffer.
    secureWipe(first, sizeof first);
    passwordMessage("Пароль НЕ был изменен!"_con);
    return;
  }
  // An empty first entry means switching the protection off; it is not asked for a second time.
  if (!first[0]) {
    setSetupPassword("", settings);
    passwordMessage("Защита паролем отключена."_con);
    return;
  }
  clearScreen();
  const bool again = textInputScreen("Введите новый пароль еще раз:"_con, second, size, TEXT_INPUT_MASKED);
  // Esc at the second entry is tested before the comparison, so a half-typed repetition is
  // reported as "not changed" and not as a mismatch.
  if (!again) {
    passwordMessage("Пароль НЕ был изменен!"_con);
  } else if (std::strcmp(first, second) != 0) {
    passwordMessage("Пароли не совпадают."_con);
  } else {
    setSetupPassword(first, settings);
    passwordMessage("Пароль ИЗМЕНЕН!"_con);
  }
  // The typed texts do not outlive the dialogue.
  secureWipe(first, sizeof first);
  secureWipe(second, sizeof second);
}

// The command line, behind the same lock as every other root shell of the
// boot shell: with a verifier stored, the setup password is asked again.
void commandLine() {
  // When the gate stays shut, the console has not been touched yet and the menu simply comes back.
  if (!shellGateOpens()) return;
  CONSOLE_DEF();
  std::printf(CONSOLE_MOVE_FORMAT, 1, CONSOLE_ROWS);
  std::fputs("\n\n\n[i] Type 'exit' to return.\n", stdout);
  // The hint sits in this process's own stdio buffer; without the flush it could appear only after
  // the shell has ended.
  std::fflush(stdout);
  run_shell();
  // Undoes CONSOLE_DEF once the shell has returned, since the setup screens go on from here in raw
  // mode without a cursor.
  CONSOLE_RAW();
  CURSOR_OFF();
  std::fflush(stdout);
}

}  // namespace

// ---- saving ---------------------------------------------------------------------------

namespace {

// The first option whose line the file could not give back unchanged, or
// null.  The user typed it; it is answered on the screen, not as an error.
const configFileItem* unsavableOption(const optionList& list) {
  for (int i = 0; i < list.size(); ++i) {
    const configFileItem* item = list[i];
    // The search ends at the first offending option. The returned item still belongs to the list,
    // so it must not be used after the list changes.
    if (configLineProblem(item->name, "=", item->value)) return item;
  }
  return nullptr;
}

}  // namespace

bool _saveOptionList(initrdConfigFile& settings, const char* directory) {
  // No separator is added between directory and name, so directory must bring its own slash:
  // "conf/" and "initrd" give "conf/initrd.vkc". Null counts as an empty directory.
  stroka_base<char> path(directory ? directory : "");
  path += settings.name;
  path += ".vkc";
  // Written beside the file and renamed over it: a failed save leaves the
  // old settings whole.
  const CS saver;
  return saver.saveOptionFile(settings.list, configPath(path));
}

void setup_saveConfig(initrdConfigFile& settings) {
  // Tested before the medium is remounted, so a value that cannot be stored leaves the medium and
  // the file untouched. The bad value is still in the list, but the next pass of the menu loads
  // the file again.
  if (const configFileItem* item = unsavableOption(settings.list)) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Значение параметра %s не может быть сохранено:\nсимвол '#', пробел в начале или в конце\n"
                  "или пробел перед '\\' недопустимы. Настройки не изменены."_con,
                  item->name.text);
    messageScreen(text, "  ESC Выход"_con, KW_ENTER | KW_ESC);
    return;
  }
  // false makes the medium writable and true makes it read-only again. The numbers 24, 25 and 26
  // tell apart a failure before, during and after the write.
  if (!reMountBootMedia(false)) fatalInternalError(kSource, 24, "setup_saveConfig");
  if (!_saveOptionList(settings, INITRD_CONFIG_DIR)) {
    reMountBootMedia(true);  // the medium is not left writable behind the error screen
    fatalInternalError(kSource, 25, "setup_saveConfig");
  }
  if (!reMountBootMedia(true)) fatalInternalError(kSource, 26, "setup_saveConfig");
}

void setSetupPassword(const char* password, initrdConfigFile& settings) {
  // Null is a caller's error; switching the protection off is asked for with an empty string.
  if (!password) fatalInternalError(kSource, 264, "setSetupPassword");
  // With an empty password the word "none" is what gets stored. Otherwise the verifier overwrites
  // it, so the typed password itself never enters the settings.
  char value[33] = "none";
  if (*password) setupPasswordVerifier(password, value);
  settings.list.setOption("setupPassword", configWiden(value));
  // Stores the whole list, so any other change pending in settings is written along with the
  // password.
  setup_saveConfig(settings);
  // The shells of this boot follow the new password at once.
  SCOPY(g_dhcp_rw.passwordHash, *password ? value : "");
  secureWipe(value, sizeof value);
}

// ---- the menu ---------------------------------------------------------------------------

int setup_choose2(const char* text1, const char* text2, int selected) {
  menu2Clear();
  menu2Add(1, text1 ? text1 : "");
  menu2Add(2, text2 ? text2 : "");
  setupScreen(kMenuStatus);
  int chosen = 0;
  // Any value of selected other than 2 puts the cursor on the first line. Esc gives 0, which is no
  // line's id.
  return menu2Run(1, CONSOLE_ROWS, chosen, selected == 2 ? 2 : 1) ? chosen : 0;
}

// address supplies the text to start from and is written only when an entry is accepted; Esc
// leaves it unchanged.
bool _inputIP(const char* prompt, unsigned& address) {
  char text[32];
  dotted(address, text, sizeof text);
  for (;;) {
    if (!inputText(prompt, text, 16, TEXT_INPUT_DIGITS)) return false;
    char trimmed[32];
    // The blanks are cut from a copy, so that after a refusal the entry shows the text as it was
    // typed.
    SCOPY(trimmed, text);
    trimFromEnd(trimmed);
    const char* start = trimmed;
    while (*start == ' ' || *start == '\t') ++start;
    // A blank entry is valid and gives 0, which is how an optional address such as the gateway is
    // cleared.
    if (!*start) {
      address = 0;
      return true;
    }
    in_addr parsed;
    // inet_aton also takes the short forms: 10.1 is read as 10.0.0.1. The caller then stores the
    // address written out in full.
    if (inet_aton(start, &parsed)) {
      address = parsed.s_addr;
      return true;
    }
    refusal("Пожалуйста, введите IP-адрес: четыре\nчисла, разделенных точками."_con);
  }
}

// buffer must hold at least 64 bytes, and for _inputText32 at least 32; neither function can check
// this.
bool _inputText64(const char* prompt, char* buffer) { return inputText(prompt, buffer, 64, TEXT_INPUT_PLAIN); }

bool _inputText32(const char* prompt, char* buffer) { return inputText(prompt, buffer, 32, TEXT_INPUT_PLAIN); }

// Decides whether the setup may be left, and shows the first problem it finds on a screen of its
// own. After a network or CD-ROM boot nothing is checked. Otherwise the mode's own values come
// first; with a network configuration the mode alone then decides, while with a local one the
// configuration file must exist as well. In fixed mode with address, mask and TFTP server set, a
// prefix of INITRD_PREFIX_MAX characters passes and one character more is refused.
bool _checkSettings(int mode, unsigned address, unsigned netmask, bool local, unsigned tftp, int bootKind,
                    const char* login, const char* password, int prefixLength) {
  if (bootKind == BOOT_NETWORK || bootKind == BOOT_CDROM) return true;
  // The boot takes the prefix only when it fetches the configuration; a
  // longer one would fetch from another directory, so it is never cut.
  const bool prefixFits = prefixLength <= INITRD_PREFIX_MAX;
  const char* const prefixText =
      "Префикс TFTP длиннее 31 символа. Укажите более\nкороткий префикс, либо укажите хранить\n"
      "конфигурационный файл на диске терминала."_con;
  switch (mode) {
    case INITRD_FIXED:
      if (address == 0) {
        refusal("Не указан IP-адрес терминала. Укажите его, либо укажите\n       получать настройки TCP/IP от сервера DHCP."_con);
        return false;
      }
      if (netmask == 0) {
        refusal("Не указана маска подсети. Укажите ее, либо укажите\n    получать настройки TCP/IP от сервера DHCP."_con);
        return false;
      }
      if (!local) {
        if (tftp == 0) {
          refusal("Не указаны адрес сервера TFTP. Укажите его,\n либо укажите хранить конфигурационный файл на диске терминала."_con);
          return false;
        }
        if (!prefixFits) {
          refusal(prefixText);
          return false;
        }
        return true;
      }
      // Leaving the switch, here and in the other modes, means that the configuration is local and
      // only its file remains to be tested.
      break;
    case INITRD_PPPOE:
      if (!login || !*login || !password || !*password) {
        refusal("Укажите логин и пароль для PPPoE."_con);
        return false;
      }
      if (!local) {
        if (!prefixFits) {
          refusal(prefixText);
          return false;
        }
        return true;
      }
      break;
    // DHCP needs no values from the user, so only a local configuration leaves anything to check.
    default:
      if (!local) return true;
      break;
  }
  if (fileExist(INITRD_LOCAL_CONFIG_FILE)) return true;
  refusal("Указано считывать конфигурационный файл с диска, но этот файл еще\nне  создан. Выберите  пункт меню  \"Редактировать конфигурационный\nфайл\" и укажите там хотя бы параметр server."_con);
  return false;
}

// One pass of the menu. True ends the setup and is returned only when check has passed; false asks
// for another pass, which starts again from the stored file.
bool _setupLoop() {
  initrdConfigFile settings("initrd");
  // A missing file is no error: the pass starts with an empty list. The list is also cleared after
  // a failed load, so that options read before the failure are not taken for the whole settings.
  if (fileExist(settings.path()) && !settings.load()) settings.list.clear();
  const int bootKind = static_cast<int>(g_boot_rw.kind);
  // The snapshot is taken once, before any edit, so the menu, the texts to start from and check
  // all see the same values.
  const setupValues v = readValues(settings, bootKind);

  buildMenu(v, bootKind);
  clearScreen();
  topline(kTitle);
  if (bootKind == BOOT_NETWORK)
    bottomlineVsMac(kMenuStatus, g_hw_rw.mac);
  else
    bottomline(kMenuStatus);
  int id = 0;
  // Esc in the main menu counts as choosing the exit, so it goes through the same check.
  if (!menu2Run(1, CONSOLE_ROWS, id, MENU2_NO_PRESELECT)) id = SETUP_EXIT;

  auto check = [&] {
    return _checkSettings(v.mode, v.address, v.netmask, v.local, v.tftp, bootKind, v.login, v.password,
                          v.prefixLength);
  };

  switch (id) {
    case SETUP_NETMEDIA: {
      const int chosen = setup_choose2("Ethernet", "WiFi Wireless", v.wifi ? 2 : 1);
      // In this switch an early return false gives up without saving, while break leads to the
      // common setup_saveConfig at the end.
      if (chosen == 0) return false;
      store(settings, "netmedia", chosen == 2 ? "wifi" : "ethernet");
      break;
    }
    case SETUP_WIFI:
      // The Wi-Fi menu saves each of its changes itself, so the common save is not needed.
      setup_configureWiFi(settings);
      return false;
    case SETUP_CONFIG_SOURCE: {
      const int chosen = setup_choose2(kLocalText, kNetworkConfigText, v.local ? 1 : 2);
      if (chosen == 0) return false;
      store(settings, "config", chosen == 2 ? "network" : "local");
      break;
    }
    case SETUP_TCPIP: {
      const int chosen = chooseMode(v.mode);
      if (chosen == 0) return false;
      if (chosen == INITRD_DHCP) {
        // clientIP holds either the address or one of the marks "*" and "pppoe", so choosing DHCP
        // or PPPoE replaces a fixed address entered before.
        store(settings, "clientIP", "*");
      } else if (chosen == INITRD_PPPOE) {
        store(settings, "clientIP", "pppoe");
      } else {
        if (v.mode == INITRD_FIXED) return false;  // the address stays
        store(settings, "clientIP", "0.0.0.0");
      }
      break;
    }
    case SETUP_IP:
    case SETUP_NETMASK:
    case SETUP_GATEWAY:
    case SETUP_DNS:
    case SETUP_TFTP_SERVER: {
      // Every id among the case labels above needs a row here; without one key would stay null and
      // reach setOption. The two chains below need the same ids, because their last branch takes
      // anything left over for the TFTP server.
      static const struct {
        int id;
        const char* key;
      } keys[] = {{SETUP_IP, "clientIP"},
                  {SETUP_NETMASK, "netmask"},
                  {SETUP_GATEWAY, "routerIP"},
                  {SETUP_DNS, "nameserverIP"},
                  {SETUP_TFTP_SERVER, "tftpIP"}};
      const char* key = nullptr;
      for (const auto& k : keys)
        if (k.id == id) key = k.key;
      const char* prompt = id == SETUP_IP        ? kIpLabel
                           : id == SETUP_NETMASK ? kNetmaskLabel
                           : id == SETUP_GATEWAY ? kGatewayLabel
                           : id == SETUP_DNS     ? kDnsLabel
                                                 : kTftpLabel;
      unsigned address = id == SETUP_IP        ? v.address
                         : id == SETUP_NETMASK ? v.netmask
                         : id == SETUP_GATEWAY ? v.router
                         : id == SETUP_DNS     ? v.dns
                                               : v.tftp;
      if (!_inputIP(prompt, address)) return false;
      storeAddress(settings, key, address);
      break;
    }
    case SETUP_MTU: {
      int mtu = v.mtu;
      if (!inputMtu(mtu)) return false;
      char text[16];
      intToText(text, mtu);
      store(settings, "MTU", text);
      break;
    }
    case SETUP_PPPOE_LOGIN: {
      char login[32];
      SCOPY(login, v.login);
      if (!_inputText32(kLoginLabel, login)) return false;
      store(settings, "VPN_user", login);
      break;
    }
    case SETUP_PPPOE_PASSWORD: {
      char password[32];
      SCOPY(password, v.password);
      const bool typed = inputText(kPasswordLabel, password, 32, TEXT_INPUT_MASKED);
      if (typed) store(settings, "VPN_password", password);
      // The copy is wiped whether or not the entry was accepted, which is why the return on Esc
      // comes only after this line.
      secureWipe(password, sizeof password);
      if (!typed) return false;
      break;
    }
    case SETUP_TFTP_PREFIX: {
      // The boot keeps at most 31 characters of the prefix: the entry takes
      // no more, so what is stored is what will be used.
      char prefix[INITRD_PREFIX_MAX + 1];
      // _inputText32 tells the entry that it has 32 bytes, so this buffer must not become smaller
      // than that if INITRD_PREFIX_MAX is changed.
      SCOPY(prefix, v.prefix);
      if (!_inputText32("Префикс TFTP:"_con, prefix)) return false;
      store(settings, "tftpPrefix", prefix);
      break;
    }
    case SETUP_VIDEO:
      // Returning true from here ends the setup just as the exit does, so the settings must pass
      // the same check before the wizard is asked for.
      if (!check()) return false;
      config_forceWizard();
      return true;
    case SETUP_EDIT_CONFIG:
      // The editor works on a file of the boot medium, so the medium is writable while it runs and
      // read-only again afterwards. The initrd settings are not changed here, hence no save.
      if (!reMountBootMedia(false)) fatalInternalError(kSource, 1176, "_setupLoop");
      editor(INITRD_LOCAL_CONFIG_FILE);
      if (!reMountBootMedia(true)) fatalInternalError(kSource, 1178, "_setupLoop");
      return false;
    case SETUP_INSTALL_HDD:
      setupOnHDD();
      return false;
    case SETUP_UPDATE_HDD:
      updateOnHDD();
      return false;
    case SETUP_SHELL:
      commandLine();
      return false;
    case SETUP_SETUP_PASSWORD:
      // The password dialogue saves through setSetupPassword, so the pass ends without the common
      // save.
      newSetupPassword(settings);
      return false;
    case SETUP_EXIT:
      return check();
    default:
      fatalInternalError(kSource, 1205, "_setupLoop");
  }
  // Reached by the cases that ended with break, each of which has just changed an option in the
  // list.
  setup_saveConfig(settings);
  return false;
}

void runSetup() {
  // The body is empty because each call is a complete pass, with its own loading, menu and saving.
  while (!_setupLoop()) {
  }
}
