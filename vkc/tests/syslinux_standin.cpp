// syslinux.exe of the test installation (never shipped): the boot USB
// tool's boot loader installer.
//
// It appends its command line, exactly as it received it, as UTF-8 and a
// line feed to "syslinux.cmdline" beside itself, then splits it by the
// Windows runtime's rules: the arguments must be "-ma" and a drive "X:"
// (anything else ends with 2, having done nothing).  Then, in this order
// (the names are not VK_...: Wine keeps such variables of the Unix
// environment from its programs):
//
//   VELKOR_SYSLINUX_EXIT=<n>  ends with n at once, the disk untouched;
//   VELKOR_SYSLINUX_STEP=<path>
//                             runs that Unix program with the drive letter
//                             through Wine's Unix spawn (the real loader's
//                             work on a real disk: the test's step writes
//                             the boot code, marks the partition active and
//                             installs the loader) and ends with its status;
//   otherwise                 writes X:\ldlinux.sys and X:\ldlinux.c32, as
//                             the loader leaves them, and ends with 0 (3
//                             when they cannot be written).
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring ownFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

bool writeFile(const std::wstring& path, const std::string& bytes, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (disposition == OPEN_ALWAYS) SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::wstring environment(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n && n < 1024 ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int wmain() {
  const wchar_t* line = GetCommandLineW();
  writeFile(ownFolder() + L"syslinux.cmdline", utf8(line) + "\n", OPEN_ALWAYS);

  int count = 0;
  wchar_t** args = CommandLineToArgvW(line, &count);
  if (!args) return 2;
  const bool wellFormed = count == 3 && std::wcscmp(args[1], L"-ma") == 0 && std::wcslen(args[2]) == 2 &&
                          ((args[2][0] >= L'A' && args[2][0] <= L'Z') || (args[2][0] >= L'a' && args[2][0] <= L'z')) &&
                          args[2][1] == L':';
  const wchar_t letter = wellFormed ? args[2][0] : 0;
  LocalFree(args);
  if (!wellFormed) return 2;

  const std::wstring forced = environment(L"VELKOR_SYSLINUX_EXIT");
  if (!forced.empty()) return _wtoi(forced.c_str());

  const std::wstring step = environment(L"VELKOR_SYSLINUX_STEP");
  if (!step.empty()) {
    typedef LONG(CDECL * spawnFn)(char* const argv[], int wait);
    const spawnFn spawn = reinterpret_cast<spawnFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
    if (!spawn) return 4;
    std::vector<std::string> argv{utf8(step.c_str()), std::string(1, static_cast<char>(letter))};
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return static_cast<int>(spawn(pointers.data(), 1));
  }

  const std::wstring root = std::wstring(1, letter) + L":\\";
  if (!writeFile(root + L"ldlinux.sys", "ldlinux.sys of the stand-in\n", CREATE_ALWAYS) ||
      !writeFile(root + L"ldlinux.c32", "ldlinux.c32 of the stand-in\n", CREATE_ALWAYS))
    return 3;
  return 0;
}
