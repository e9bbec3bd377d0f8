// Fixtures of the configuration file tests: a data root under the Wine
// prefix's temporary folder with g_velkorDirs pointing at it, emptied
// between cases, and the bytes of .vkc files.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vkc/store/guiConfigFile.h"
#include "report_count.h"
#include "vkcLog.h"
#include "win_fixture.h"

namespace cfg {

using fixture::readBytes;
using fixture::wide;
using fixture::writeBytes;

// ASCII as UTF-16LE bytes.
inline std::string u16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}
// A .vkc file: FF FE and the lines (CR LF written out by the caller).
inline std::string vkc(const std::string& lines) { return std::string("\xFF\xFE", 2) + u16(lines); }

inline wideString ws(const char* s) { return stringToWString(s); }
inline std::string str(const stroka_base<unsigned short>& s) {
  return wstringToString(wideString(s.text, s.text + s.length));
}

// The folders of the data root, empty: Terminals\T, Templates, Connections,
// Everyone; the option set lists emptied.
inline void freshDataRoot() {
  fixture::logFolder();
  for (const wideString* folder : {&g_velkorDirs.templates(), &g_velkorDirs.connections(), &g_velkorDirs.everyone(),
                                   &g_velkorDirs.terminals()}) {
    CreateDirectoryW(wptr(*folder), nullptr);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wptr(*folder + wide("*")), &entry);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((fixture::win(*folder) + entry.cFileName).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  for (GUITemplatesFile* t : templateList) delete t;
  templateList.clear();
  for (GUIConnectionsFile* c : connectionList) delete c;
  connectionList.clear();
  commonPolicy.options.clear();
  commonPolicy.partial = false;
  fixture::clearLog();
  logBaseLibraryToVkcLog();
  useConfiguratorPolicies();
}

inline wideString terminalFile(const char* name) { return g_velkorDirs.terminals() + wide(name); }
inline wideString templateFile(const char* name) { return g_velkorDirs.templates() + wide(name); }
inline wideString connectionFile(const char* name) { return g_velkorDirs.connections() + wide(name); }
inline wideString everyoneFile(const char* name) { return g_velkorDirs.everyone() + wide(name); }

// Every file of the four folders: "<folder>/<name>" -> bytes.
inline std::map<std::string, std::string> dataFiles() {
  std::map<std::string, std::string> files;
  const std::pair<const char*, const wideString*> folders[] = {{"Templates", &g_velkorDirs.templates()},
                                                               {"Connections", &g_velkorDirs.connections()},
                                                               {"Everyone", &g_velkorDirs.everyone()},
                                                               {"Terminals", &g_velkorDirs.terminals()}};
  for (const auto& f : folders)
    for (const std::string& name : fixture::listFolder(*f.second))
      files[std::string(f.first) + "/" + name] = readBytes(*f.second + wide(name.c_str()));
  return files;
}

}  // namespace cfg

namespace cfg {

inline wideString w16(const std::u16string& s) { return wideString(s.begin(), s.end()); }

// A golden file of the configuration model's tests (config/tests/data/configurator).
inline std::string goldenBytes(const char* name) {
  return readBytes(stringToWString(std::string(VK_CONFIG_GOLDEN_DIR) + "/" + name));
}

// Loads a version's option table straight from its build folder (once).
inline const versionSpec* specFromBuild(const char* dllPath) {
  HMODULE library = LoadLibraryA(dllPath);
  return library ? reinterpret_cast<const versionSpec*>(GetProcAddress(library, "spec")) : nullptr;
}

inline std::string optionNames(const optionList& list) {
  std::string s;
  for (int i = 0; i < list.size(); ++i) s += std::string(i ? "," : "") + list[i]->name.text;
  return s;
}

}  // namespace cfg

namespace cfg {
// An internal-error report of the configurator (the hook) or of the shared
// model (its line in vkc.log) since the log was last cleared.
inline bool internalErrorReported(const ReportCount& reports) {
  return reports.count() > 0 || fixture::readLog().find("INTERNAL ERROR") != std::string::npos;
}
}  // namespace cfg
