// The boot shell: the terminal's first program.  One pass from the console
// to the session program: drivers, network (DHCP or the boot medium's
// settings), the setup gate, the configuration, what the supervisor needs,
// printers, the video wizard, /tmp/global, and execv.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bootWay.h"
#include "catctl.h"
#include "catctlRecords.h"
#include "console-initrd.h"
#include "console.h"
#include "dhcp-client.h"
#include "dhcpConfig.h"
#include "download.h"
#include "error.h"
#include "fstream.h"
#include "globalConfig.h"
#include "hardware.h"
#include "ifconfig.h"
#include "initrdConfig.h"
#include "listReaders.h"
#include "menu.h"
#include "misc2.h"
#include "optionReaders.h"
#include "printerCtl.h"
#include "process.h"
#include "setup.h"
#include "stroka.h"
#include "termlib/usbip.h"
#include "wizard5.h"

namespace {

// Reports of this program name the boot shell's source and fixed lines.
constexpr const char* kSource = "initrd";

constexpr const char* kGlobalPath = "/tmp/global";
constexpr int kGlobalSize = DHCP_STREAM_SIZE + BOOTWAY_STREAM_SIZE + HARDWARE_STREAM_SIZE;
static_assert(kGlobalSize == 259, "the hand-over file is 259 bytes");

// Text A: no configuration file names the server.
const char* const kNoServerText =
    "Не найдено никакого конфигурационного файла, в котором\nбыл бы указан параметр 'server'.\nСейчас будет "
    "запущен мастер настройки видеокарты. Если вы\nукажете подходящие параметры и терминал сможет отображать\n"
    "графику, вам будет предложено ввести адрес терминального\nсервера, чтобы подготовить файл конфигурации.\n\n"
    "МАК-адрес этого терминала: "_con;
// Text B: the terminal's own configuration file was not found.
const char* const kNoOwnFileText =
    "Не найден индивидуальный конфигурационный файл для этого терминала.\nБудут использованы параметры из общего "
    "конфигурационного\nфайла all.vkc и значения по умолчанию. Если на экране не\nпоявится графическая картинка, "
    "значит надо указать значения\nпараметров video, resolution, bpp и так далее.\n\nВ начале загрузки можно нажать "
    "Del и из меню запустить мастера настройки\nтерминала. Мастер поможет подобрать подходящие значения. Сейчас можно\n"
    "запустить мастера настройки терминала, нажав F10.\n\nСоздайте конфигурационный файл, чтобы это сообщение больше\n"
    "не появлялось.\n\nМАК-адрес этого терминала: "_con;

// The loopback interface, 127.0.0.1/8.
void loopbackUp() {
  ifconfig lo("lo");
  if (!lo.up() || !lo.ip(htonl(0x7F000001), htonl(0xFF000000))) fatalInternalError(kSource, 159, "main");
}

// Steps 8: the messages about missing configuration files, ending in the
// MAC; F10 on text B asks for the wizard, text A asks for it anyway.
void configurationMessages(bool ownFileFound) {
  if (*g_wizard) return;
  const char* text = nullptr;
  const char* status = nullptr;
  const bool noServer = config_value_RAW(item__server) == nullptr;
  if (noServer) {
    text = kNoServerText;
    status = "  ESC Выход"_con;
    config_forceWizard();
  } else if (!ownFileFound) {
    text = kNoOwnFileText;
    status = "  F10 Мастер настройки терминала  ESC Выход"_con;
  } else {
    return;
  }
  char message[ERROR_MSG_SIZE];
  std::snprintf(message, sizeof message, "%s%s", text, mactoa(g_hw_rw.mac));
  if (messageScreen(message, status, -1) == 6) config_forceWizard();
}

// A decoded service value, or the fatal screen that names the option.
void badValue(const char* option, const char* values) {
  fatalScreen("параметр %s указан некорректно.\nВозможные значения: %s."_con, option, values);
}

// Step 9: scanner sharing and the remote-control filters to the supervisor.
void _sendConfigToTolvane() {
  servicesConfig services;
  const unsigned short* value = config_value(item__scanner);
  if (!value) fatalInternalError(kSource, 33, "_sendConfigToTolvane");
  bool scanner = false;
  if (!COR_scanner(value, scanner)) badValue("scanner", "on, off");
  services.scanner = scanner ? 1 : 0;
  if (!(value = config_value(item__managed))) fatalInternalError(kSource, 38, "_sendConfigToTolvane");
  if (!COR_managed(value, services.managed)) badValue("managed", "on, off, IP-address");
  if (!(value = config_value(item__httpd))) fatalInternalError(kSource, 43, "_sendConfigToTolvane");
  if (!COR_httpd(value, services.httpd)) badValue("httpd", "on, off, IP-address");
  unsigned char body[SERVICES_CONFIG_SIZE];
  services.toBytes(body);
  catctlMessage(CATCTL_SERVICES, body, sizeof body);
}

// Step 11: power management through APM when the kernel has no ACPI events.
void powerManagement() {
  if (fileExist("/proc/acpi/event")) return;
  amessage("Run APM module.");
  if (systmVsLog("/sbin/modprobe apm") != 0) internalErrorAt(kSource, "main", 283);
}

// Step 13: the printers of the configuration.  True for printers that only
// serve the server (the session program is then the printer service's).
bool _printer() {
  const unsigned short* value = config_value(item__printer);
  if (!value) fatalInternalError(kSource, 70, "_printer");
  printer_list_type printers;
  bool serverOnly = false;
  if (!COR_printer(value, printers, serverOnly))
    fatalScreen("Значение параметра %s указано некорректно."_con, "printer");
  if (printers.size() == 0) return false;

  if (!downloadPackage(nullptr, "print")) fatalInternalError(kSource, 82, "_printer");
  for (int i = 0; i < printers.size(); ++i) {
    const printer_entry_type* entry = printers[i];
    if (!entry) fatalInternalError(kSource, 89, "_printer");
    const int port = entry->port;
    if (port == PRINTER_LPT1 || port == PRINTER_LPT2) {
      g_hw_rw.wanted |= HW_LPT;
    } else if (port >= PRINTER_COM1 && port <= PRINTER_COM1 + 7) {
      g_hw_rw.wanted |= HW_SERIAL;
    } else if (port == PRINTER_USB) {
      g_hw_rw.wanted |= HW_USB_PRINTER;
      streamOutFile marker;
      if (!marker.open(USBIP_PRINTER_MARKER)) internalErrorAt(kSource, "_printer", 112);
    } else if (port == PRINTER_USB_COM) {
      g_hw_rw.wanted |= HW_USB_SERIAL;
    } else {
      fatalInternalError(kSource, 118, "_printer");
    }
  }
  g_hw_rw.load();
  for (int i = 0; i < printers.size(); ++i)
    if (!printer_startDaemon(printers, i)) fatalInternalError(kSource, 131, "_printer");
  return serverOnly;
}

// Step 17: the hand-over file, field by field, only for root to read: it
// holds the setup-password verifier.  An existing link is not followed.
void writeGlobal() {
  const int fd = open(kGlobalPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fatalInternalError(kSource, 322, "main");
  fchmod(fd, 0600);  // a file left by an earlier run keeps its mode otherwise
  streamOutFile out;
  out.setFD(fd);
  if (!g_dhcp_rw.write(out)) fatalInternalError(kSource, 323, "main");
  if (!g_boot_rw.write(out)) fatalInternalError(kSource, 324, "main");
  if (!g_hw_rw.write(out)) fatalInternalError(kSource, 325, "main");
  out.close();
}

}  // namespace

int main() {
  // 1. Console, font, logger, the first look at the machine, the setup window.
  CONSOLE_BEGIN();
  load_fonts();
  iniloggerInit("initrd");
  amessage("Velkor shell v.5.0.7");
  readProcInfo();
  initSetupEntry();

  // 2, 3. Loopback, the USB list, the drivers wanted so far.
  loopbackUp();
  logFile("/proc/bus/usb/devices");
  g_hw_rw.load();

  // 4. Network or boot medium.
  if (g_boot_rw.kind != BOOT_NETWORK) {
    mountBootMedia();
  } else {
    readEth0Mac();
    dhcp_request();
    catctlMessageMAC();
  }

  // 5. Setup entry.
  if (initrd_needSetup()) {
    clearSetupHint();
    runSetup();
  } else {
    // USB and disk boots took the verifier in initrd_needSetup; a CD boot's
    // initrd.vkc is read for it here.
    if (g_boot_rw.kind == BOOT_CDROM) initrd_readSetupPassword();
    if (isDelKeyWerePressed() && checkSetupPassword(g_dhcp_rw.passwordHash)) runSetup();
  }

  // 6 to 8. Local settings, the configuration and what is missing of it.
  loadInitrdConfig();
  const bool ownFileFound = loadConfiguration();
  configurationMessages(ownFileFound);

  // 9 to 12. The supervisor's services, the host name, power, drivers.
  _sendConfigToTolvane();
  dhcp_updateHostname();
  powerManagement();
  g_hw_rw.load();

  // 13 to 16. Printers, then the session program.
  const char* target = "/sbin/prnsrvui";
  if (!_printer()) {
    if (*g_wizard) {
      wizard5();
      CURSOR_OFF();
    }
    downloadGraphicPacket();
    target = "/sbin/gm";
  }

  // 17 to 19. The hand-over file, the supervisor told, and the hand-over.
  writeGlobal();
  catctlMessage(CATCTL_RELOAD_GLOBAL, nullptr, 0);
  char path[64];
  std::snprintf(path, sizeof path, "%s", target);
  char* const argv[] = {path, nullptr};
  execv(path, argv);
  fatalInternalError(kSource, 337, "main");
}
