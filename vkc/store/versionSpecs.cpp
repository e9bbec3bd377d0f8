/*
 * Keeps two run-wide tables: the option specs that version DLLs export, and the names of the
 * versions installed under the TFTP root. Both are filled by walking a folder for subfolders named
 * like a version; one walk loads each folder's spec.dll, the other looks for velkor.pxe. The
 * loading must run before findSpec can return anything, and the pointers it returns lead into the
 * loaded DLLs. The checks at the end take such a spec and sort a configuration's options into
 * fitting, unknown, wrong level or bad value. With a null spec they accept everything.
 */
#include "vkc/store/versionSpecs.h"

#include <windows.h>

#include "common/files.h"
#include "internalError.h"
#include "misc.h"
#include "vkc/store/optionSets.h"
#include "velkorDirs.h"
#include "vkcLog.h"
#include "win32text.h"

// Entries 0 to specTableCount - 1 are filled, in load order. They point at objects inside the
// DLLs, so unloading a library would leave its entry dangling.
const versionSpec* specTable[maxSpecs];
int specTableCount = 0;
// Stays null when no loaded library carries the name defaultSpecVersion.
const versionSpec* defaultSpec = nullptr;

namespace {

// Each row holds a version name with its terminator; accepted names have at most 6 characters, so
// 16 units are enough.
unsigned short s_installed[maxInstalledVersions][16];
int s_installedCount = 0;
bool s_scanned = false;

// The version folders below folder (ending in a backslash), in enumeration
// order.  Every name is enumerated and filtered here: a "?.?.??" mask
// misses 5.0.7 under Wine.
std::vector<wideString> versionFolders(const wideString& folder) {
  std::vector<wideString> names;
  WIN32_FIND_DATAW entry;
  // A folder that is missing or cannot be read gives an empty list, not an error.
  HANDLE find = FindFirstFileW(wptr(folder + stringToWString("*")), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const unsigned short* name = reinterpret_cast<const unsigned short*>(entry.cFileName);
    if (isVersionFolderName(name)) names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}


}  // namespace

bool isVersionFolderName(const unsigned short* name) {
  // readVersion's result serves as the length of the version text: 5 for "5.0.7", 6 for "5.0.12".
  // The zero test at that position refuses names with anything after the version.
  int parts[3];
  int n = readVersion(name, parts);
  return (n == 5 || n == 6) && name[n] == 0;
}

bool loadSpecLibrary(const unsigned short* folder) {
  if (!folder) {
    reportInternalError(0);
    return false;
  }
  wideString path = folder;
  path += stringToWString("\\spec.dll");
  // The limit covers the added 9 characters of "\spec.dll", so the folder itself may have at most
  // 1014.
  if (path.size() > 1023) {
    reportInternalError(0);
    return false;
  }
  if (!fileExistW(path.c_str())) {
    reportInternalError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // For a full path, this flag makes Windows look for the DLL's own dependencies in the DLL's
  // folder first, not in the program's.
  HMODULE library = LoadLibraryExW(wptr(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  logPrintf("Load spec library %s.", wstringToUtf8(path).c_str());
  // The library stays loaded for the whole run: its objects are used in place.
  const versionSpec* spec = reinterpret_cast<const versionSpec*>(GetProcAddress(library, "spec"));
  if (!spec) {
    reportInternalError(static_cast<int>(GetLastError()));
    return false;
  }
  if (specTableCount >= maxSpecs) {
    reportInternalError(0);
    return false;
  }
  specTable[specTableCount++] = spec;
  return true;
}

void loadSpecLibrariesFrom(const unsigned short* binFolder) {
  if (!binFolder) {
    reportInternalError(0);
    return;
  }
  const wideString bin = binFolder;
  // A library that fails to load is reported by loadSpecLibrary and skipped; the other versions
  // still load.
  for (const wideString& name : versionFolders(bin)) loadSpecLibrary((bin + name).c_str());
#ifdef VKC_DEBUG_SPEC_FOLDER
  // A developer's build takes the library of its own source tree too; a
  // release build never loads code from a folder relative to the current one.
  if (fileExistW(stringToWString("..\\vkc\\debug\\spec.dll").c_str()))
    loadSpecLibrary(stringToWString("..\\vkc\\debug").c_str());
#endif
  // Must follow the loading, since findSpec sees only what is already in the table.
  defaultSpec = findSpec(defaultSpecVersion);
}

void loadSpecLibraries() { loadSpecLibrariesFrom(g_velkorDirs.bin().c_str()); }

const versionSpec* findSpec(const char* name) {
  if (!name) return nullptr;
  // The search runs in load order, so of two specs with the same name the one loaded first is
  // returned.
  for (int i = 0; i < specTableCount; ++i)
    if (specTable[i] && strCASEcmp(specTable[i]->name, name)) return specTable[i];
  return nullptr;
}

const versionSpec* findSpec(const unsigned short* name) {
  if (!name) return nullptr;
  for (int i = 0; i < specTableCount; ++i)
    if (specTable[i] && strCASEcmp(specTable[i]->name, name)) return specTable[i];
  return nullptr;
}

// tftpRoot must end in a backslash, as names are appended directly. The scan runs once per run: a
// second call is an internal error and leaves the list alone, while a null root does not use up
// the one scan.
void scanInstalledVersionsIn(const unsigned short* tftpRoot) {
  if (s_scanned || !tftpRoot) {
    reportInternalError(0);
    return;
  }
  s_scanned = true;
  const wideString root = tftpRoot;
  for (const wideString& name : versionFolders(root)) {
    if (!fileExistW((root + name + stringToWString("\\velkor.pxe")).c_str())) continue;
    if (s_installedCount >= maxInstalledVersions) {
      reportInternalError(0);
      continue;
    }
    SCOPY(s_installed[s_installedCount++], name.c_str());
  }
}

void scanInstalledVersions() { scanInstalledVersionsIn(g_velkorDirs.tftpRoot().c_str()); }

int installedVersionCount() { return s_installedCount; }

// Valid indexes are 0 to installedVersionCount() - 1. The pointer leads into the static table, so
// the caller must not free it.
const unsigned short* installedVersion(int i) {
  if (i < 0 || i >= s_installedCount) {
    reportInternalError(0);
    return nullptr;
  }
  return s_installed[i];
}

// ---- checks --------------------------------------------------------------------

int checkOptionAgainstSpec(const char* name, const stroka_base<unsigned short>& value, int levelMask,
                           const versionSpec* spec) {
  // The order of the tests decides the answer: an unknown name is reported before a wrong level,
  // and a wrong level before a bad value.
  if (!spec) return OPTION_FITS;
  const optionSpec* option = spec->lookup(name);
  if (!option) return OPTION_UNKNOWN;
  // One shared bit is enough: an option mask of 6 fits a level mask of 2 (6 & 2 = 2) but not 1 (6
  // & 1 = 0).
  if ((option->levelMask & static_cast<uint32_t>(levelMask)) == 0) return OPTION_WRONG_LEVEL;
  // An option without an editor has nothing to check its value, so every value counts as bad.
  if (!option->editor || !option->editor->check(&value)) return OPTION_BAD_VALUE;
  return OPTION_FITS;
}

// Without a spec the answer is true and result is not even cleared. Otherwise result is emptied
// first and the whole list is walked, so it ends up with every misfit, not just the first.
bool checkOptionListAgainstSpec(const optionList& list, const versionSpec* spec, incompatibleOptions* result) {
  if (!spec) return true;
  if (result) result->clear();
  bool fits = true;
  for (int i = 0; i < list.size(); ++i) {
    const configFileItem* item = list.items.items[i];
    int check = checkOptionAgainstSpec(item->name, item->value, list.scope, spec);
    if (check == OPTION_FITS) continue;
    fits = false;
    if (!result) continue;
    optionList& into = check == OPTION_UNKNOWN       ? result->unknownOptions
                       : check == OPTION_WRONG_LEVEL ? result->wrongLevelOptions
                                                     : result->badValueOptions;
    // A copy as it stands: the reports keep what the version refuses.
    into.items.add(new configFileItem(item->name, item->value));
  }
  return fits;
}

// A value set in the list wins, even one the spec would refuse, as nothing is checked here. The
// spec's default is used only for an option that is not set.
stroka_base<unsigned short> getOptionValueOrDefault(const optionList& list, const char* name,
                                                    const versionSpec* spec) {
  stroka_base<unsigned short> value;
  if (list.isOptionSet(name, value)) return value;
  if (spec)
    if (const optionSpec* option = spec->lookup(name)) return stroka_base<unsigned short>(option->defaultValue);
  return value;
}

// fileCompatible is only ever written as 0, so the caller must preset it to nonzero. Misfits in
// the connection file only lower that flag and the answer; result lists those of the entry's own
// options, which are checked even when the file has already failed.
bool checkOptionSetVersion(const connectionVsCorrection& entry, const versionSpec* spec, uint8_t* fileCompatible,
                           incompatibleOptions* result) {
  bool fits = true;
  if (entry.connectionFile && !checkOptionListAgainstSpec(entry.connectionFile->options, spec, nullptr)) {
    if (fileCompatible) *fileCompatible = 0;
    fits = false;
  }
  if (!checkOptionListAgainstSpec(entry.options, spec, result)) fits = false;
  return fits;
}
