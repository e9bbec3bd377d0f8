// Fixtures of the Windows tests: folders of their own in the Wine prefix's
// temporary folder, whole files in and out, Unix commands for what Win32
// cannot make under Wine (symbolic links), and vkc.log in a folder of the
// test run.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "test_time.h"
#include "common/text.h"
#include "velkorDirs.h"

namespace fixture {

inline wideString wide(const std::wstring& s) { return wideString(s.begin(), s.end()); }
inline wideString wide(const char* s) { return stringToWString(s); }
inline std::wstring win(const wideString& s) { return std::wstring(s.begin(), s.end()); }

// The Unix path of a Windows path (Wine's own translation).
inline std::string unixPath(const wideString& path) {
  typedef char*(CDECL * toUnix)(const WCHAR*);
  static const toUnix convert =
      reinterpret_cast<toUnix>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* unix = convert(wptr(path));
  if (!unix) return {};
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Starts a Unix program (absolute path) with its arguments.  Wine gives no
// handle of a Unix process, so the caller waits for its effect (waitUntil).
inline bool runUnix(const std::vector<std::string>& argv) {
  std::wstring command;
  for (const std::string& a : argv) {
    if (!command.empty()) command += L' ';
    command += std::wstring(a.begin(), a.end());
  }
  std::wstring program = L"Z:" + std::wstring(argv[0].begin(), argv[0].end());
  for (wchar_t& c : program)
    if (c == L'/') c = L'\\';
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  // Wine starts a Unix program without a process of its own and hands back
  // no handles: hProcess stays null and hThread holds whatever was on its
  // stack.  Closing that "handle" closed some other open handle of this
  // process (once, Winsock's own wait event, so that every later bind of
  // the thread failed as "not a socket").
  if (!pi.hProcess) return true;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

// Polls until done() holds, with a guard of 10 s (a Unix program started
// through Wine on a loaded machine); true once done() is.
template <class Done>
bool waitUntil(Done done) {
  return vktest::waitUntil(done, 10000);
}

inline bool exists(const wideString& path) { return GetFileAttributesW(wptr(path)) != INVALID_FILE_ATTRIBUTES; }

// A Unix symbolic link at link to target (paths without blanks).
inline bool makeLink(const wideString& target, const wideString& link) {
  return runUnix({"/bin/ln", "-s", unixPath(target), unixPath(link)}) && waitUntil([&] { return exists(link); });
}

// A new empty folder (its path ends in a backslash), removed with all it
// holds by the Unix rm, which never follows a link.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring name = std::wstring(base) + L"vkcommon-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter++);
    CreateDirectoryW(name.c_str(), nullptr);
    path = wide(name) + wide("\\");
  }
  ~TempFolder() {
    const wideString self = path.substr(0, path.size() - 1);
    if (runUnix({"/bin/rm", "-rf", unixPath(self)})) waitUntil([&] { return !exists(self); });
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  wideString operator/(const char* name) const { return path + wide(name); }

  wideString path;
};

inline bool writeBytes(const wideString& path, const std::string& bytes) {
  HANDLE h = CreateFileW(wptr(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  CloseHandle(h);
  return ok;
}

inline std::string readBytes(const wideString& path) {
  HANDLE h = CreateFileW(wptr(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char block[65536];
  DWORD n = 0;
  while (ReadFile(h, block, sizeof block, &n, nullptr) && n > 0) out.append(block, n);
  CloseHandle(h);
  return out;
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::string> listFolder(const wideString& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(wptr(folder + wide("*")), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(wstringToString(wide(name)));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// A registry whose values the test sets; a missing value fails the query.
class FakeRegistry : public velkorRegistry {
 public:
  bool open() override {
    ++opens;
    return openSucceeds;
  }
  bool query(const wchar_t* name, void* buffer, DWORD* bytes) override {
    ++queries;
    auto it = values.find(name ? std::wstring(name) : std::wstring());
    if (it == values.end() || it->second.size() > *bytes) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    *bytes = static_cast<DWORD>(it->second.size());
    return true;
  }
  bool close() override { return closeSucceeds; }

  // A string value as stored with its terminator.
  void set(const std::wstring& name, const std::wstring& text) {
    std::vector<unsigned char> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.c_str(), text.size() * 2);
    values[name] = bytes;
  }

  std::map<std::wstring, std::vector<unsigned char>> values;  // L"" is the default value
  bool openSucceeds = true, closeSucceeds = true;
  int opens = 0, queries = 0;
};

// The Logs folder of this test run, with g_velkorDirs pointing at it.  The
// folder goes when the test program ends.
inline const wideString& logFolder() {
  static TempFolder* root = nullptr;
  if (!root) {
    root = new TempFolder;
    std::atexit([] { delete root; });
    FakeRegistry registry;
    registry.set(L"Programs", win(root->path) + L"Programs");
    registry.set(L"Data", win(root->path) + L"Data");
    CreateDirectoryW(wptr(root->path + wide("Data")), nullptr);
    EXPECT_TRUE(g_velkorDirs.init(registry));
    CreateDirectoryW(wptr(g_velkorDirs.logs()), nullptr);
  }
  return g_velkorDirs.logs();
}

inline std::string readLog(const char* name = "vkc.log") { return readBytes(logFolder() + wide(name)); }

inline void clearLog(const char* name = "vkc.log") { DeleteFileW(wptr(logFolder() + wide(name))); }

// The lines of a log, each ended by CR LF; *used, when given, the bytes
// they take (the whole text when it ends with a whole line).
inline std::vector<std::string> crlfLines(const std::string& text, size_t* used = nullptr) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(text.substr(at, end - at));
  if (used) *used = at;
  return lines;
}

}  // namespace fixture
