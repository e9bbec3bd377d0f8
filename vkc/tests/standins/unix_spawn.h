// What the test installation's stand-in programs (and the tests that read
// their work back) need under Wine: the program's own folder, the log of
// the command line it received, and Linux programs run through Wine's Unix
// spawn.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace unixspawn {

inline std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The folder of the running program, ending in a backslash.
inline std::wstring ownFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

// disposition CREATE_ALWAYS replaces the file, OPEN_ALWAYS appends to it.
inline bool writeFile(const std::wstring& path, const std::string& bytes, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (disposition == OPEN_ALWAYS) SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// The command line, exactly as the program received it, as UTF-8 into
// fileName beside the program: alone, or appended with a line feed (a log
// of every run).
inline void logCommandLine(const wchar_t* fileName, const wchar_t* line, bool append) {
  writeFile(ownFolder() + fileName, append ? utf8(line) + "\n" : utf8(line), append ? OPEN_ALWAYS : CREATE_ALWAYS);
}

// A Windows path as a Linux one ("" when Wine cannot say).
inline std::string unixPath(const wchar_t* path) {
  typedef char*(CDECL * toUnix)(const WCHAR*);
  const toUnix convert = reinterpret_cast<toUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* unix = convert(path);
  if (!unix) return {};
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// A Linux program run to its end: its exit status, or unavailable when
// Wine offers no Unix spawn.
inline int run(std::vector<std::string> argv, int unavailable) {
  typedef LONG(CDECL * spawnFn)(char* const argv[], int wait);
  static const spawnFn spawn = reinterpret_cast<spawnFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
  if (!spawn) return unavailable;
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return static_cast<int>(spawn(pointers.data(), 1));
}

}  // namespace unixspawn
