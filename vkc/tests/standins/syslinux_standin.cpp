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

#include "vkc/tests/standins/unix_spawn.h"

namespace {

using unixspawn::utf8;
using unixspawn::writeFile;

std::wstring environment(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n && n < 1024 ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int wmain() {
  const wchar_t* line = GetCommandLineW();
  unixspawn::logCommandLine(L"syslinux.cmdline", line, true);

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
    return unixspawn::run({utf8(step.c_str()), std::string(1, static_cast<char>(letter))}, 4);
  }

  const std::wstring root = std::wstring(1, letter) + L":\\";
  if (!writeFile(root + L"ldlinux.sys", "ldlinux.sys of the stand-in\n", CREATE_ALWAYS) ||
      !writeFile(root + L"ldlinux.c32", "ldlinux.c32 of the stand-in\n", CREATE_ALWAYS))
    return 3;
  return 0;
}
