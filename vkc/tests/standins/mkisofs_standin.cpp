// mkisofs.exe of the test installation (never shipped): the boot CD tool's
// image maker, played by Debian's genisoimage.
//
// It writes its command line, exactly as it received it, as UTF-8 into
// "mkisofs.cmdline" beside itself; splits it by the Windows runtime's rules;
// turns the image file (-o) and the tree (the last argument) into Unix
// paths; leaves out -force-uppercase, which genisoimage reads as "-f -o
// rce-uppercase"; and runs /usr/bin/genisoimage through Wine's Unix spawn,
// ending with its exit status.
//
// For the failure paths of the tool's tests, VK_MKISOFS_EXIT=<n> ends with
// n at once and VK_MKISOFS_NOIMAGE=1 ends with 0 having made nothing.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vkc/tests/standins/unix_spawn.h"

namespace {

using unixspawn::unixPath;
using unixspawn::utf8;

int environmentNumber(const wchar_t* name, int absent) {
  wchar_t value[32] = {};
  if (!GetEnvironmentVariableW(name, value, 32)) return absent;
  return _wtoi(value);
}

}  // namespace

int wmain() {
  const wchar_t* line = GetCommandLineW();
  unixspawn::logCommandLine(L"mkisofs.cmdline", line, false);
  const int forced = environmentNumber(L"VK_MKISOFS_EXIT", -1);
  if (forced >= 0) return forced;
  if (environmentNumber(L"VK_MKISOFS_NOIMAGE", 0)) return 0;

  int count = 0;
  wchar_t** args = CommandLineToArgvW(line, &count);
  if (!args || count < 2) return 101;
  std::vector<std::string> argv{"/usr/bin/genisoimage"};
  for (int i = 1; i < count; ++i) {
    const std::wstring arg = args[i];
    if (arg == L"-force-uppercase") continue;
    const bool path = (i > 1 && std::wcscmp(args[i - 1], L"-o") == 0) || i == count - 1;
    if (path) {
      const std::string unix = unixPath(args[i]);
      if (unix.empty()) return 102;
      argv.push_back(unix);
    } else {
      argv.push_back(utf8(args[i]));
    }
  }
  LocalFree(args);

  return unixspawn::run(std::move(argv), 103);
}
