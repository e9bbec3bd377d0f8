// Fixtures of the terminals-store tests: one data root for the test program
// (g_velkorDirs can be set once), a Terminals folder made fresh for each
// test, folder copies and MAC bytes from text.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "misc.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "test_time.h"
#include "win_fixture.h"

namespace store {

using namespace fixture;

inline std::array<unsigned char, 6> mac(const char* text) {
  MAC m{};
  EXPECT_TRUE(m.load(text, text[2], true)) << text;
  std::array<unsigned char, 6> out;
  std::memcpy(out.data(), m.b, 6);
  return out;
}

inline unsigned address(const char* text) {
  unsigned a = 0;
  EXPECT_TRUE(ip(text, &a)) << text;
  return a;
}

// Copies a folder tree (both paths end in a backslash).
inline bool copyFolder(const wideString& from, const wideString& to) {
  CreateDirectoryW(wptr(to.substr(0, to.size() - 1)), nullptr);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(wptr(from + wide("*")), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    wideString n = wide(name);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ok = copyFolder(from + n + wide("\\"), to + n + wide("\\")) && ok;
    else
      ok = CopyFileW(wptr(from + n), wptr(to + n), FALSE) && ok;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return ok;
}

// The data root's Terminals folder, empty and with an empty list, for one
// test; removed with the list at the end.
class Terminals {
 public:
  Terminals() {
    logFolder();  // points g_velkorDirs at the program's data root
    path = g_velkorDirs.terminals();
    remove();
    CreateDirectoryW(wptr(self()), nullptr);
    clearTerminalList();
  }
  ~Terminals() {
    clearTerminalList();
    remove();
  }
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;

  wideString operator/(const char* name) const { return path + wide(name); }
  wideString folder(const char* name) const { return path + wide(name) + wide("\\"); }

  void makeFolder(const char* name) const { CreateDirectoryW(wptr(path + wide(name)), nullptr); }
  void put(const char* folderName, const char* file, const std::string& bytes) const {
    makeFolder(folderName);
    ASSERT_TRUE(writeBytes(folder(folderName) + wide(file), bytes)) << folderName << "\\" << file;
  }
  std::string get(const char* folderName, const char* file) const { return readBytes(folder(folderName) + wide(file)); }

  wideString path;

 private:
  wideString self() const { return path.substr(0, path.size() - 1); }
  void remove() {
    if (!exists(self())) return;
    ASSERT_TRUE(runUnix({"/bin/rm", "-rf", unixPath(self())}));
    ASSERT_TRUE(vktest::waitUntil([&] { return !exists(self()); }, 20000));
  }
};

inline std::string u16(const std::u16string& text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

inline terminalRecord* find(const char* macText) {
  auto m = mac(macText);
  for (terminalRecord* r : terminalList)
    if (std::memcmp(r->info.mac, m.data(), 6) == 0) return r;
  return nullptr;
}

inline std::vector<std::string> listedMACs() {
  std::vector<std::string> out;
  for (const terminalRecord* r : terminalList) {
    char text[18];
    terminalMACText(r->info.mac, text);
    out.push_back(text);
  }
  return out;
}

}  // namespace store
