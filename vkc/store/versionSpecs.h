// Terminal versions and their option tables.
//
// Every installed terminal version may ship a "spec.dll" in its folder of
// the programs' Bin folder; its data export "spec" (versionSpec.h) tells the
// version's options: names, levels, defaults and value checks.  The
// libraries are loaded by full path once at start-up and never unloaded, so
// the pointers below stay valid for the whole run.  The installed versions
// are the version folders of the TFTP root that hold "velkor.pxe".
//
// Version folder names are filtered by our own code (readVersion: d.d.d or
// d.d.dd) over an enumeration of every name: Wine's "?.?.??" mask does not
// match 5.0.7.
//
// A terminal whose version has no option table counts as compatible with
// everything; its options have no defaults.
//
// Start-up state: filled on the window thread before other threads start,
// afterwards only read.
#pragma once

#include <cstdint>
#include <vector>

#include "configFile.h"
#include "optionList.h"
#include "vkc/store/optionPlacement.h"
#include "versionSpec.h"

class GUIConfigFile;
class GUITemplatesFile;

constexpr int maxSpecs = 64;
constexpr int maxInstalledVersions = 64;

// The loaded option tables in load order.
extern const versionSpec* specTable[maxSpecs];
extern int specTableCount;
// The option table of "5.0.7", the configurator's own version (none when
// its library was not loaded).
extern const versionSpec* defaultSpec;
constexpr const char* defaultSpecVersion = "5.0.7";

// Loads folder + "\spec.dll" by its full path and appends its "spec" to the
// table.  A missing file, a library that does not load, a missing export or
// a full table is an internal-error report and false.
bool loadSpecLibrary(const unsigned short* folder);
// Every version folder of the Bin folder (in enumeration order) and, in
// debug builds only, "..\vkc\debug" of the current folder; then defaultSpec.
void loadSpecLibraries();
// The same over a given Bin folder (ending in a backslash); for tests and
// for loadSpecLibraries.
void loadSpecLibrariesFrom(const unsigned short* binFolder);
// The first option table whose version name equals name ignoring case;
// none when there is none.
const versionSpec* findSpec(const char* name);
const versionSpec* findSpec(const unsigned short* name);

// True when name reads as a version folder name: d.d.d or d.d.dd and
// nothing else.
bool isVersionFolderName(const unsigned short* name);

// Lists the version folders of the TFTP root holding "velkor.pxe".  A second
// call is an internal error and changes nothing.
void scanInstalledVersions();
// The same over a given TFTP root (ending in a backslash); tests.
void scanInstalledVersionsIn(const unsigned short* tftpRoot);
int installedVersionCount();
// Name i, or none (internal error) outside the list.
const unsigned short* installedVersion(int i);

// ---- option lists against a version ----------------------------------------

// Why an option list does not suit a version: three lists of the checked
// list's level mask.
struct incompatibleOptions {
  explicit incompatibleOptions(int levelMask = 1)
      : unknownOptions(levelMask), wrongLevelOptions(levelMask), badValueOptions(levelMask) {}
  bool empty() const {
    return unknownOptions.size() == 0 && wrongLevelOptions.size() == 0 && badValueOptions.size() == 0;
  }
  void clear() {
    unknownOptions.clear();
    wrongLevelOptions.clear();
    badValueOptions.clear();
  }
  optionList unknownOptions;     // names the version does not know
  optionList wrongLevelOptions;  // allowed by the version only at the other level
  optionList badValueOptions;    // values the option's check refuses
};

// One connection entry that does not suit a version.
struct incompatibleConnection {
  int screen;
  int connection;
  uint8_t fileCompatible;  // 1 when the entry's connection file suits the version
  incompatibleOptions options;  // of the entry's own correction options (level 2)
};

enum optionCheck { OPTION_FITS = 0, OPTION_UNKNOWN = 1, OPTION_WRONG_LEVEL = 2, OPTION_BAD_VALUE = 3 };

// 0 fits, 1 unknown, 2 wrong level, 3 bad value; 0 without a version table.
int checkOptionAgainstSpec(const char* name, const stroka_base<unsigned short>& value, int levelMask,
                           const versionSpec* spec);
// True when every option passes (always without a version table, result untouched);
// result, when given, is emptied and receives copies of the failures.
bool checkOptionListAgainstSpec(const optionList& list, const versionSpec* spec, incompatibleOptions* result);
// The list's value, else the version table's default, else the empty text.
stroka_base<unsigned short> getOptionValueOrDefault(const optionList& list, const char* name,
                                                    const versionSpec* spec);
// One connection entry: its connection file (fileCompatible set to 0 when
// that fails) and its own correction options (into result).
bool checkOptionSetVersion(const connectionVsCorrection& entry, const versionSpec* spec,
                           uint8_t* fileCompatible, incompatibleOptions* result);

