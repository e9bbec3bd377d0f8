// The terminal's compiled configuration g_config and its accessors, and its
// download: the configuration files fetched from the boot server (or the
// boot medium) in a fixed order, merged, compiled, saved for the later
// programs in /etc/config.compiled, and the host name settled.
//
// Order on the server (below the DHCP record's configsPrefix):
//   Everyone/list.vkc (the terminal's line may name ListIncludes files, a
//   user and a host name), then the first of Terminals/<MAC>/config.vkc,
//   Terminals/<host>.vkc, Terminals/<MAC>.vkc, Terminals/default.vkc, then
//   Everyone/all.vkc; templates and connections while compiling.
#pragma once

#include "configFile.h"
#include "configKeys.h"
#include "keywordTables.h"
#include "stroka.h"

#define CONFIG_COMPILED_PATH "/etc/config.compiled"

// ---- the compiled configuration -------------------------------------------------

extern configFile g_config;
// The force-wizard flag (set by config_forceWizard).
extern const bool* const g_wizard;

// The value of the option in the global list; its default when not set (a
// set but empty value is the empty text).
const unsigned short* config_value(const configOptionHandler& handler);
// The same, or null when not set.
const unsigned short* config_value_RAW(const configOptionHandler& handler);
bool config_setValue(const configOptionHandler& handler, const stroka_base<unsigned short>& value);
// Screen and connection -1 address the global list.
bool config_setValue(const configOptionHandler& handler, const stroka_base<unsigned short>& value, int screen,
                     int connection);
bool config_removeValue(const configOptionHandler& handler, int screen, int connection);
// A connection's own value, else the handler's default.
const unsigned short* config_connectionOption(const configOptionHandler& handler, int screen, int connection);
// At most size - 1 units and a 0; a null buffer or a size below 1 is left alone.
void config_connectionDisplayName(int screen, int connection, unsigned short* buffer, int size);
int config_screensCount();
// -1 (and an internal-error report) for a bad screen.
int config_connectionsCount(int screen);
bool config_hiddenScreen(int screen);
void config_forceWizard();
// Saves g_config to /etc/config.compiled and logs it.
bool config_save();
// Later programs: g_config from /etc/config.compiled.
void loadConfiguration_2nd();
// The video driver of option "video"; a value naming none is a fatal stop,
// no value at all an internal-error report and null.
const struct_videoDriver* config_video();

struct videomode {
  int width;
  int height;
  int bpp;
  int refresh;
  char modeline[128];
  bool noddc;
  int connector;
};
// Fills mode from the options resolution, bpp, refresh, modeline, noddc and
// connector; a bad value is a fatal stop naming the option.
void config_readmode(videomode& mode);

// Before the graphics start: a serial mouse (com1..com4) wants the serial
// port driver, a video driver flagged for AGP the agpgart driver; then the
// hardware record loads what is wanted.  No mouse value or no video driver is
// an internal-error report and nothing is loaded.
void analyzeConfiguration_before_graphic();

// Walks (screen, connection) over the screens' connections; ends at the
// first screen without connections.  A zero enable word never moves.
struct optionEnumerator {
  int screen = -1;
  int connection = 0;
  int enable = 1;
  bool next();
};

// ---- the download ---------------------------------------------------------------

// True when the terminal got a configuration of its own (its list.vkc line,
// one of its Terminals files, a configuration on its boot medium).
bool loadConfiguration();
bool _tryToDownloadIndividualEntry();
bool _addConfig(const char* path);
// The compile hooks (the terminal's configListProvider).  A returned list
// stays valid until the next call of any of them.
optionList* getAllVkcOptionList();
optionList* getTemplateOptionList(const char* name);
optionList* getConnectionOptionList(const char* name);

// The packages the configured graphics need: the video library's letter, for
// X.org drivers "x" + the driver, then "graphic".  A failure is fatal.
void downloadGraphicPacket();
