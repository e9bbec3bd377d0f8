// Video-card wizard.
//
// Nothing is kept between the menus: every screen reads the settings back
// from the compiled configuration, so what it shows is what the graphical
// session will get.  Failures other than a fatal bad value in the
// configuration are only reported, and the wizard goes on; the report places
// are fixed, because support reads them in the log.
#include "wizard5.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "dhcpConfig.h"
#include "error.h"
#include "fstream.h"
#include "globalConfig.h"
#include "hardware.h"
#include "keywordTables.h"
#include "misc.h"
#include "pcidevice.h"
#include "unicode.h"
#include "videoDriver.h"

namespace {

constexpr const char* kSource = "wizard5";
constexpr const char* kFlagFile = "/etc/wizard.flag";

using menu = menu5<int>;

const char* const kStatusMain = "   F1 Инструкция   F10 Продолжить работу с этими настройками"_con;
const char* const kStatusHelp = "   F1 Инструкция"_con;

// The closing ""_con in each text is joined to the literals before it, so the suffix applies to
// the whole text and HELP_TAIL can stay a plain literal.
#define HELP_TAIL "\nСупер пупер хелп про настройку.\nСупер пупер хелп про настройку."
const char* const kHelpMain = "Супер пупер хелп про настройку." HELP_TAIL ""_con;
const char* const kHelpVideo = "Супер пупер хелп про video." HELP_TAIL ""_con;
const char* const kHelpResolution = "Супер пупер хелп про resolution." HELP_TAIL ""_con;
const char* const kHelpBpp = "Супер пупер хелп про bpp." HELP_TAIL ""_con;
const char* const kHelpCheats = "Супер пупер хелп про cheats." HELP_TAIL ""_con;

// ---- resolutions -------------------------------------------------------------------

struct resolution {
  int width, height;
};
constexpr int kResolutionSlots = 16;
// The position matters, because menu ids are computed from slot numbers through kResolutionGroups:
// inserting an entry in the middle moves later ones to other ids and headings. An empty slot can
// be filled in place; slot 10 would then appear in the wide list with id 16.
const resolution kResolutions[kResolutionSlots] = {
    {800, 600},   {1024, 768},  {1280, 1024}, {1400, 1050},                           // standard
    {1366, 768},  {1440, 900},  {1600, 900},  {1680, 1050}, {1920, 1080}, {1920, 1200},  // wide
    {0, 0},       {0, 0},                                                             // empty
    {960, 720},   {1024, 600},  {1152, 864},  {1280, 720},                            // additional
};
// How the list is made of slot groups: first slot, first id.
const struct {
  // Each pair covers four consecutive slots and ids. The pairs must match the _addResolutionItems
  // calls in resolutionStep, or a chosen line would store another resolution.
  int slot, id;
} kResolutionGroups[] = {{0, 0}, {4, 10}, {8, 14}, {12, 20}};

// The slot of a menu id, or -1.
int resolutionSlot(int id) {
  // Undoes the menu numbering: id 12 lies in group {4, 10}, so its slot is 4 + 12 - 10 = 6, which
  // is 1600x900. Id 17 leads to empty slot 11 and gives -1, as do ids between the groups, such as
  // 5.
  for (const auto& g : kResolutionGroups)
    if (id >= g.id && id < g.id + 4 && kResolutions[g.slot + id - g.id].width) return g.slot + id - g.id;
  return -1;
}

// ---- colour depths and the additional settings ----------------------------------

const struct {
  // The index here is the menu id, so the order has to agree with _bppId: 16 at index 1 and 32 at
  // index 2.
  const char* text;
  const char* value;
} kDepths[] = {
    {"8 бит (256 цветов)"_con, "8"},
    {"16 бит (65536 цветов)"_con, "16"},
    {"32 бита (16777215 цветов)"_con, "32"},
};

// For refresh rates the id is the rate itself, so the current rate can serve directly as the
// preselected id; value is the text that gets stored.
struct cheatChoice {
  int id;
  const char* text;
  const char* value;
};
const cheatChoice kRefreshChoices[] = {
    {0, "По умолчанию"_con, "auto"}, {60, "60 Hz (для LCD)"_con, "60"}, {75, "75 Hz", "75"},
    {85, "85 Hz", "85"},             {120, "120 Hz", "120"},
};
const cheatChoice kNoddcChoices[] = {{0, "По умолчанию"_con, "off"}, {1, "Запретить DDC"_con, "on"}};
const cheatChoice kConnectorChoices[] = {
    {0, "По умолчанию"_con, "0"},
    {1, "Использовать второй видеовыход"_con, "1"},
};

// Ties an option to its choices so that cheatStep can serve the three settings with the same code.
struct cheatSetting {
  const configOptionHandler* option;
  const char* function;  // the report place
  const char* help;
  const cheatChoice* choices;
  // Must equal the length of choices, since the pointer does not carry it; a larger number would
  // read past the array.
  int count;
};
// Indexed by the line ids of the _cheats menu, as is the current array there: 0 refresh, 1 DDC, 2
// connector. The three orders have to change together.
const cheatSetting kCheats[] = {
    {&item__refresh, "_cheats_refresh", "Супер пупер хелп про cheats-refresh." HELP_TAIL ""_con, kRefreshChoices,
     5},
    {&item__noddc, "_cheats_noddc", "Супер пупер хелп про cheats-noddc." HELP_TAIL ""_con, kNoddcChoices, 2},
    {&item__connector, "_cheats_connector", "Супер пупер хелп про cheats-connector." HELP_TAIL ""_con,
     kConnectorChoices, 2},
};

// ---- helpers -------------------------------------------------------------------------

// A menu line: label, then the value in bright white.
void valueLine(char (&line)[128], const char* label, const char* value) {
  std::snprintf(line, sizeof line, "%s" COLOR_WHITE "%s" COLOR_END, label, value);
}

// Clear screen, title and status row, before a menu draws itself on them.
void screen(const char* status) {
  clearScreen();
  wizard5_topline();
  bottomline(status);
}

// Writes the option into the compiled configuration and saves it.
void storeValue(const configOptionHandler& option, const char* value, const char* function, int refusedLine,
                int saveLine) {
  // A refused value returns before config_save is called. The two numbers let a report tell a
  // refusal from a failed save.
  if (!config_setValue(option, u8_to_u16(value))) return internalErrorAt(kSource, function, refusedLine);
  if (!config_save()) internalErrorAt(kSource, function, saveLine);
}

// ---- the steps ------------------------------------------------------------------------

void videoStep() {
  // Only the help key repeats the loop: help overwrites the screen, so the menu is filled and
  // drawn again. Every other answer leaves the step.
  for (;;) {
    screen(kStatusHelp);
    wizardDriverList drivers;
    _fillDriverList(drivers);
    menu list;
    list.flags = menu::FLAG_F1;
    for (int i = 0; i < drivers.count; ++i) list.add(drivers.items[i].id, drivers.items[i].text);
    int preselect = -1;
    if (const struct_videoDriver* current = config_video())
      preselect = findVideoDriver(current->driverName, current->kind->letter);
    else
      internalErrorAt(kSource, "_video", 250);
    int selected = -1;
    const int answer = list.run(selected, preselect);
    if (answer == menu::ESC) return;
    if (answer == menu::F1) {
      wizard5_message(kHelpVideo);
      continue;
    }
    if (answer != menu::ENTER) return internalErrorAt(kSource, "_video", 277);
    // selected starts at -1, so an Enter that set no id is caught here; together with the upper
    // check below, this keeps the index inside g_videoDrivers.
    if (selected < 0) return internalErrorAt(kSource, "_video", 278);
    if (selected >= g_videoDriversCount) return internalErrorAt(kSource, "_video", 279);
    const struct_videoDriver& driver = g_videoDrivers[selected];
    char value[64];
    // The name alone does not identify a driver, since findVideoDriver looks up name and kind
    // together, so both are stored, as in vesa(X).
    std::snprintf(value, sizeof value, "%s(%c)", driver.driverName, driver.kind ? driver.kind->letter : '?');
    return storeValue(item__video, value, "_video", 285, 289);
  }
}

void resolutionStep() {
  for (;;) {
    screen(kStatusHelp);
    menu list;
    list.flags = menu::FLAG_F1;
    _addResolutionItems(list, 0, 0);
    // Headings are entries with id -1. Should one come back as the choice, resolutionSlot gives -1
    // and the step ends with a report, storing nothing.
    list.add(-1, "-- Wide screen --");
    _addResolutionItems(list, 4, 10);
    _addResolutionItems(list, 8, 14);
    list.add(-1, "-- Additional --");
    _addResolutionItems(list, 12, 20);
    videomode mode;
    config_readmode(mode);
    int selected = -1;
    const int answer = list.run(selected, _resolutionId(mode.width, mode.height));
    if (answer == menu::ESC) return;
    if (answer == menu::F1) {
      wizard5_message(kHelpResolution);
      continue;
    }
    if (answer != menu::ENTER) return internalErrorAt(kSource, "_resolution", 442);
    const int slot = resolutionSlot(selected);
    if (slot < 0) return internalErrorAt(kSource, "_resolution", 430);
    char value[32];
    std::snprintf(value, sizeof value, "%dx%d", kResolutions[slot].width, kResolutions[slot].height);
    return storeValue(item__resolution, value, "_resolution", 448, 452);
  }
}

void bppStep() {
  for (;;) {
    screen(kStatusHelp);
    menu list;
    list.flags = menu::FLAG_F1;
    for (int i = 0; i < 3; ++i) list.add(i, kDepths[i].text);
    videomode mode;
    config_readmode(mode);
    int selected = -1;
    // A depth outside the table, such as 24, preselects the 8-bit line; the configuration changes
    // only on Enter.
    const int answer = list.run(selected, _bppId(mode.bpp));
    if (answer == menu::ESC) return;
    if (answer == menu::F1) {
      wizard5_message(kHelpBpp);
      continue;
    }
    if (answer != menu::ENTER) return internalErrorAt(kSource, "_bpp", 500);
    if (selected < 0 || selected > 2) return internalErrorAt(kSource, "_bpp", 506);
    return storeValue(item__bpp, kDepths[selected].value, "_bpp", 508, 512);
  }
}

// The choice list of one additional setting, on current.
void cheatStep(const cheatSetting& setting, int current) {
  for (;;) {
    screen(kStatusHelp);
    menu list;
    list.flags = menu::FLAG_F1;
    for (int i = 0; i < setting.count; ++i) list.add(setting.choices[i].id, setting.choices[i].text);
    int selected = -1;
    const int answer = list.run(selected, current);
    if (answer == menu::ESC) return;
    if (answer == menu::F1) {
      wizard5_message(setting.help);
      continue;
    }
    // The id is searched for rather than used as an index, because refresh ids are rates: 75 is
    // found at index 2. An id without a match falls through to the report below.
    if (answer == menu::ENTER)
      for (int i = 0; i < setting.count; ++i)
        if (setting.choices[i].id == selected) {
          constexpr int refusedLine = __LINE__, saveLine = __LINE__ + 1;
          return storeValue(*setting.option, setting.choices[i].value, setting.function, refusedLine, saveLine);
        }
    return internalErrorAt(kSource, setting.function, __LINE__);
  }
}

void terminalInfo() {
  const unsigned char* mac = g_hw_rw.mac;
  // Read byte by byte in memory order, so an address held in network order prints its first octet
  // first whatever the processor's byte order.
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(&g_dhcp_rw.ip);
  const unsigned char* mask = reinterpret_cast<const unsigned char*>(&g_dhcp_rw.mask);
  char text[256];
  int n = std::snprintf(text, sizeof text,
                        "MAC:  %02X:%02X:%02X:%02X:%02X:%02X\nIP:   %u.%u.%u.%u\nMask: %u.%u.%u.%u\n", mac[0],
                        mac[1], mac[2], mac[3], mac[4], mac[5], ip[0], ip[1], ip[2], ip[3], mask[0], mask[1],
                        mask[2], mask[3]);
  char host[sizeof g_dhcp_rw.hostname];
  SCOPY(host, g_dhcp_rw.hostname);
  // snprintf returns the length it wanted to write, so n is checked before text + n is used. The
  // three lines take at most 24 + 22 + 22 = 68 characters, leaving 188 bytes for the host line.
  if (host[0] && n > 0 && n < static_cast<int>(sizeof text))
    std::snprintf(text + n, sizeof text - n, "Host: %s", host);
  wizard5_message(text);
}

// The "Прочее" value of the main menu: the additional settings in effect.
void otherSettings(char (&out)[64], const videomode& mode) {
  out[0] = 0;
  // A rate of 75 with noddc off and connector 1 gives "refresh, connector". A rate below 60 counts
  // as the default, the same limit as in _cheats. The longest result has 25 characters, so it fits
  // out.
  const char* names[3] = {mode.refresh >= 60 ? "refresh" : nullptr, mode.noddc ? "noddc" : nullptr,
                          mode.connector ? "connector" : nullptr};
  for (const char* name : names) {
    if (!name) continue;
    if (out[0]) SCAT(out, ", ");
    SCAT(out, name);
  }
  if (!out[0]) SCOPY(out, "по умолчанию"_con);
}

}  // namespace

// ---- lookups and lists ----------------------------------------------------------------

int findVideoDriver(const char* name, char kind) { return videoDriver_find_number<char>(name, kind); }

bool _addDriverItem(wizardDriverList& list, const char* name, char kind) {
  const int index = findVideoDriver(name, kind);
  if (index < 0) return internalErrorAt(kSource, "_add", 188), false;
  const struct_videoDriver& driver = g_videoDrivers[index];
  char text[128];
  // Built from the g_videoDrivers entry and not from the arguments, so one driver yields one text
  // for the duplicate check however the arguments were written.
  std::snprintf(text, sizeof text, COLOR_WHITE "%s(%c)" COLOR_END ", %s", driver.driverName,
                driver.kind ? driver.kind->letter : '?', driver.displayName);
  // Several devices or id rows may lead to one driver. Duplicates are looked for before room is
  // tested, so a repeat on a full list is dropped without a report.
  for (int i = 0; i < list.count; ++i)
    if (strCASEcmp(list.items[i].text, text)) return false;
  if (list.count >= wizardDriverList::maxItems) return internalErrorAt(kSource, "_add", __LINE__), false;
  list.items[list.count].id = index;
  SCOPY(list.items[list.count].text, text);
  ++list.count;
  return true;
}

void _fillDriverList(wizardDriverList& list) {
  pciEnum devices("/sys/bus/pci/devices");
  while (devices.seek()) {
    const pciDevice& dev = devices.dev;
    if (!dev.vendor && !dev.device) continue;
    for (int i = 0; i < videoDriverIdTableSize; ++i) {
      const videoDriverId& row = videoDriverIdTable[i];
      const unsigned vendor = row.pciId & 0xFFFF, device = row.pciId >> 16;
      // 0xFFFF is a wildcard on either side: in the table row, and also in what the device itself
      // gives. The halves are tested separately, so a vendor wildcard still needs a matching
      // device.
      const bool vendorMatches = vendor == dev.vendor || vendor == 0xFFFF || dev.vendor == 0xFFFF;
      const bool deviceMatches = device == dev.device || device == 0xFFFF || dev.device == 0xFFFF;
      if (vendorMatches && deviceMatches) _addDriverItem(list, row.driver, static_cast<char>(row.kind));
    }
  }
  // These two need no matching device, so they are offered on unknown hardware too. They come
  // last, below the drivers found for the devices; one already listed keeps its earlier place.
  _addDriverItem(list, "VESA", 'f');
  _addDriverItem(list, "vesa", 'x');
}

void _addResolutionItems(menu5<int>& list, int first, int firstId) {
  for (int i = 0; i < 4; ++i) {
    const int slot = first + i;
    // A skipped slot still uses up its id: first 8 with firstId 14 adds ids 14 and 15 and leaves
    // 16 and 17 unused. That keeps the arithmetic of resolutionSlot valid.
    if (slot < 0 || slot >= kResolutionSlots || !kResolutions[slot].width) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", kResolutions[slot].width, kResolutions[slot].height);
    list.add(firstId + i, text);
  }
}

int _resolutionId(int width, int height) {
  for (const auto& g : kResolutionGroups)
    for (int i = 0; i < 4; ++i) {
      const resolution& r = kResolutions[g.slot + i];
      // The width test keeps an unset 0x0 mode from matching an empty slot. 1920x1200 is slot 9,
      // the second entry of group {8, 14}, so its id is 15.
      if (r.width && r.width == width && r.height == height) return g.id + i;
    }
  return -1;
}

int _bppId(int bpp) { return bpp == 16 ? 1 : bpp == 32 ? 2 : 0; }

// ---- screens ------------------------------------------------------------------------------

void wizard5_topline() { topline("Настройка видеокарты"_con); }

void wizard5_message(const char* text) {
  clearScreen();
  wizard5_topline();
  prnboxVsFrame(1, 2, CONSOLE_COLUMNS, CONSOLE_ROWS - 1, text);
  bottomline("Нажмите Enter"_con);
  wait_key();
}

void _cheats() {
  // Keeps the last chosen line across redraws, so that the user returns to it after changing a
  // setting.
  int last = -1;
  for (;;) {
    screen(kStatusMain);
    videomode mode;
    config_readmode(mode);
    menu list;
    list.flags = menu::FLAG_F1 | menu::FLAG_F10;
    char line[128], rate[16];
    std::snprintf(rate, sizeof rate, "%d", mode.refresh);
    valueLine(line, "Частота регенерации экрана:     "_con, mode.refresh >= 60 ? rate : "по умолчанию"_con);
    list.add(0, line);
    valueLine(line, "Отключить DDC:                  "_con, mode.noddc ? "DDC отключено"_con : "по умолчанию"_con);
    list.add(1, line);
    valueLine(line, "Использовать второй видеовыход: "_con, mode.connector ? "да"_con : "по умолчанию"_con);
    list.add(2, line);
    int selected = -1;
    const int answer = list.run(selected, last);
    if (answer == menu::ESC || answer == menu::F10) return;
    if (answer == menu::F1) {
      wizard5_message(kHelpCheats);
      continue;
    }
    // An unknown id also comes from a console that gives no more input:
    // leaving avoids asking it again for ever.
    if (answer != menu::ENTER || selected < 0 || selected > 2) return internalErrorAt(kSource, "_cheats", __LINE__);
    last = selected;
    // Turns the settings into choice ids: a rate of 75 stays 75, one of 50 becomes 0 for the
    // default, and any non-zero noddc becomes 1. connector passes unchanged, so it matches a
    // choice only when it is 0 or 1.
    const int current[3] = {mode.refresh >= 60 ? mode.refresh : 0, mode.noddc ? 1 : 0, mode.connector};
    cheatStep(kCheats[selected], current[selected]);
  }
}

void wizard5() {
  CURSOR_OFF();
  CONSOLE_RAW();
  int last = -1;
  for (bool running = true; running;) {
    screen(kStatusMain);
    menu list;
    list.flags = menu::FLAG_F1 | menu::FLAG_F10;
    char line[128], value[96];
    const struct_videoDriver* driver = config_video();
    if (driver) {
      std::snprintf(value, sizeof value, "%s(%c), %s", driver->driverName, driver->kind ? driver->kind->letter : '?',
                    driver->displayName);
    } else {
      internalErrorAt(kSource, "_w5_1", 45);
      // An empty value keeps the menu usable, so a driver can still be chosen when none could be
      // read from the configuration.
      value[0] = 0;
    }
    valueLine(line, "Драйвер видеокарты: "_con, value);
    list.add(1, line);
    videomode mode;
    config_readmode(mode);
    std::snprintf(value, sizeof value, "%dx%d", mode.width, mode.height);
    valueLine(line, "Разрешение экрана:  "_con, value);
    list.add(2, line);
    std::snprintf(value, sizeof value, "%d", mode.bpp);
    valueLine(line, "Глубина цвета, бит: "_con, value);
    list.add(3, line);
    char other[64];
    otherSettings(other, mode);
    valueLine(line, "Прочее:             "_con, other);
    list.add(4, line);
    list.addSeparator();
    list.add(5, "Информация о терминале"_con);
    list.add(6, "Продолжить работу с этими настройками"_con);

    int selected = -1;
    const int answer = list.run(selected, last);
    // Both keys lead to the same code after the loop as item 6, so the flag file is attempted on
    // these exits too. Esc undoes nothing here, because the steps save at once.
    if (answer == menu::ESC || answer == menu::F10) break;
    if (answer == menu::F1) {
      wizard5_message(kHelpMain);
      continue;
    }
    if (answer != menu::ENTER) {
      internalErrorAt(kSource, "wizard5", 848);
      continue;
    }
    last = selected;
    switch (selected) {
      case 1: videoStep(); break;
      case 2: resolutionStep(); break;
      case 3: bppStep(); break;
      case 4: _cheats(); break;
      case 5: terminalInfo(); break;
      case 6: running = false; break;
      default:
        internalErrorAt(kSource, "wizard5", 799);
        // An unknown id ends the wizard instead of showing the menu again, which could otherwise
        // repeat without end.
        running = false;
    }
  }
  waitScreen();
  streamOutFile flag;
  if (!flag.open(kFlagFile, false, true)) internalErrorAt(kSource, "wizard5", 861);
  flag.close();
}
