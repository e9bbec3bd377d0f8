// The compiled configuration and its accessors.
#include "globalConfig.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "hardware.h"
#include "optionReaders.h"

// Holds the compiled configuration and turns its option texts into typed values. The accessors
// look an option up by its handler's name, and the defaulting ones fall back on the handler's
// default when nothing is stored. config_video and config_readmode hand the text to the COR_
// parsers and stop the boot when a value is refused. A later program calls loadConfiguration_2nd
// before the accessors, since it replaces the whole global with what config_save wrote.
// analyzeConfiguration_before_graphic turns option values into wanted bits of the hardware record
// and then starts the loading.
configFile g_config;

namespace {

constexpr const char* kSource = "globalConfig";

bool s_wizard = false;

// A bad option value stops the boot with its name on the screen.

[[noreturn]] void badValue(const char* option, const char* possible) {
  fatalScreen("параметр %s указан некорректно.\nВозможные значения: %s."_con, option, possible);
}

// The function name and line are those of the calling accessor, so the report points there and not
// here. An empty slot in the list counts as a bad screen, so a non-null result can be used
// directly.
_screenType* screenAt(int screen, const char* function, int line) {
  if (screen < 0 || screen >= g_config.screens.size() || !g_config.screens[screen]) {
    internalErrorAt(kSource, function, line);
    return nullptr;
  }
  return g_config.screens[screen];
}

}  // namespace

const bool* const g_wizard = &s_wizard;

const unsigned short* config_value_RAW(const configOptionHandler& handler) {
  const configFileItem* item = g_config.options.getOption(handler.name);
  // This points at the stored item's own text, so it must not be kept across a change of that
  // option. A stored item whose text is null reads as not set, and config_value then gives the
  // default.
  return item ? item->value.text : nullptr;
}

const unsigned short* config_value(const configOptionHandler& handler) {
  const unsigned short* value = config_value_RAW(handler);
  return value ? value : handler.defaultValue;
}

bool config_setValue(const configOptionHandler& handler, const stroka_base<unsigned short>& value) {
  return g_config.options.setOption(handler.name, value);
}

bool config_setValue(const configOptionHandler& handler, const stroka_base<unsigned short>& value, int screen,
                     int connection) {
  return g_config.setConnectionOption(handler.name, value, screen, connection);
}

bool config_removeValue(const configOptionHandler& handler, int screen, int connection) {
  return g_config.removeConnectionOption(handler.name, screen, connection);
}

const unsigned short* config_connectionOption(const configOptionHandler& handler, int screen, int connection) {
  const unsigned short* value = g_config.getConnectionOption_RAW(handler.name, screen, connection);
  return value ? value : handler.defaultValue;
}

void config_connectionDisplayName(int screen, int connection, unsigned short* buffer, int size) {
  if (!buffer || size < 1) return;
  const stroka_base<unsigned short> name = g_config.connectionDisplayName(screen, connection);
  static const unsigned short empty[] = {0};
  // The name's text can be null, and SCOPY gets an empty 16-bit text in its place, so the buffer
  // ends up terminated.
  SCOPY(buffer, size, name.text ? name.text : empty);
}

int config_screensCount() { return g_config.screens.size(); }

int config_connectionsCount(int screen) {
  const _screenType* s = screenAt(screen, "config_connectionsCount", __LINE__);
  return s ? s->connections.size() : -1;
}

bool config_hiddenScreen(int screen) {
  const _screenType* s = screenAt(screen, "config_hiddenScreen", __LINE__);
  // A bad screen is reported and then reads as not hidden, so the result alone does not tell it
  // from a visible one.
  return s ? s->hidden : false;
}

void config_forceWizard() { s_wizard = true; }

bool config_save() {
  if (!g_config.save(CONFIG_COMPILED_PATH)) return internalErrorAt(kSource, "config_save", __LINE__), false;
  logFile(CONFIG_COMPILED_PATH);
  return true;
}

void loadConfiguration_2nd() {
  // Loading into a local first means that a failed load leaves g_config as it was.
  configFile loaded;
  if (!loaded.load(CONFIG_COMPILED_PATH)) {
    amessage("Compiled config file not found. Is it right?");
    return;
  }
  g_config = loaded;
}

const struct_videoDriver* config_video() {
  const unsigned short* value = config_value(item__video);
  // Null here means neither a stored value nor a default in the handler, which is an internal
  // error and not a mistake in the configuration.
  if (!value) return internalErrorAt(kSource, "config_video", __LINE__), nullptr;
  const struct_videoDriver* driver = COR_video(value);
  if (!driver) fatalScreen("Значение параметра %s указано некорректно."_con, "video");
  return driver;
}

void config_readmode(videomode& mode) {
  // Clearing comes first because a missing value returns early: the fields not yet reached are
  // then 0 and not leftovers.
  std::memset(&mode, 0, sizeof mode);
  const unsigned short* value = config_value(item__resolution);
  if (!value) return internalErrorAt(kSource, "config_readmode", __LINE__);
  if (!COR_resolution(value, mode.width, mode.height))
    fatalScreen("Значение параметра %s указано некорректно."_con, "resolution");
  if (!(value = config_value(item__bpp))) return internalErrorAt(kSource, "config_readmode", __LINE__);
  if ((mode.bpp = COR_bpp(value)) == 0) badValue("bpp", "8, 16, 32");
  if (!(value = config_value(item__refresh))) return internalErrorAt(kSource, "config_readmode", __LINE__);
  // Refusal is -1 here but 0 for bpp above, so the two checks are not interchangeable.
  if ((mode.refresh = COR_refresh(value)) == -1) badValue("refresh", "auto, 60..120");
  if (!(value = config_value(item__modeline))) return internalErrorAt(kSource, "config_readmode", __LINE__);
  SCOPY(mode.modeline, value);
  if (!(value = config_value(item__noddc))) return internalErrorAt(kSource, "config_readmode", __LINE__);
  if (!COR_noddc(value, mode.noddc)) badValue("noddc", "on, off");
  if (!(value = config_value(item__connector))) return internalErrorAt(kSource, "config_readmode", __LINE__);
  if (!COR_connector(value, mode.connector)) badValue("connector", "0, 1");
}

// Starts before the first pair and moves one connection per call. With two connections on screen 0
// and one on screen 1 it gives (0,0), (0,1), (1,0) and then false.
bool optionEnumerator::next() {
  if (enable == 0) return false;
  auto connections = [](int s) {
    // A screen out of range or an empty slot counts as 0 connections without a report, because
    // running past the last screen is the normal end of the walk.
    const _screenType* screen = s >= 0 && s < g_config.screens.size() ? g_config.screens[s] : nullptr;
    return screen ? screen->connections.size() : 0;
  };
  if (screen == -1) {
    if (connections(0) == 0) return false;
    screen = 0;
    connection = 0;
    return true;
  }
  if (screen < 0 || screen >= g_config.screens.size()) return false;
  if (connection + 1 < connections(screen)) {
    ++connection;
    return true;
  }
  ++screen;
  if (connections(screen) == 0) return false;
  connection = 0;
  return true;
}

void analyzeConfiguration_before_graphic() {
  const unsigned short* mouse = config_value(item__mouse);
  if (!mouse) return internalErrorAt(kSource, "analyzeConfiguration_before_graphic", __LINE__);
  const int kind = COR_mouse(mouse);
  // The range test relies on the MOUSE_COM constants being consecutive.
  if (kind >= MOUSE_COM1 && kind <= MOUSE_COM4) g_hw_rw.wanted |= HW_SERIAL;
  const struct_videoDriver* driver = config_video();
  if (!driver) return internalErrorAt(kSource, "analyzeConfiguration_before_graphic", __LINE__);
  if (driver->flags & 0x2) g_hw_rw.wanted |= HW_AGPGART;
  // This runs every step still wanted, including those asked for earlier, and not just the two
  // bits set here.
  g_hw_rw.load();
}
