// The install folders of the console hosts: the two roots come from the
// command line, given to velkor_dirs as the registry would give them.
// Windows only.
#pragma once

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "velkorDirs.h"

class argumentRegistry : public velkorRegistry {
 public:
  argumentRegistry(const std::wstring& programs, const std::wstring& data) : m_programs(programs), m_data(data) {}
  explicit argumentRegistry(const std::wstring& root) : argumentRegistry(root, root) {}
  bool open() override { return true; }
  bool query(const wchar_t* name, void* buffer, DWORD* bytes) override {
    const std::wstring* value = !name ? nullptr : std::wcscmp(name, L"Programs") == 0 ? &m_programs
                                               : std::wcscmp(name, L"Data") == 0     ? &m_data
                                                                                     : nullptr;
    if (!value) return false;
    DWORD size = static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t));
    if (size > *bytes) return false;
    std::memcpy(buffer, value->c_str(), size);
    *bytes = size;
    return true;
  }
  bool close() override { return true; }

 private:
  std::wstring m_programs, m_data;
};

// A folder given on the command line as a full path without a trailing
// separator.
inline std::wstring absoluteFolder(const wchar_t* path) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(path, MAX_PATH * 4, full, nullptr);
  std::wstring out = n > 0 && n < MAX_PATH * 4 ? full : path;
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}
