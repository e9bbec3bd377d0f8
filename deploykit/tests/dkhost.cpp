// dkhost: loads deploykit.dll (beside it, or the path of --dll) the way the
// installer does, by LoadLibrary and GetProcAddress, and calls one export.
// Not shipped.
//
//   dkhost [--dll <path>] exports
//   dkhost createFirewallRules <tftp> <dhcp> <usbip>
//   dkhost checkServicesRunning[W] <tftp> <usbip> <dhcp> <bind list|->
//   dkhost dll_isInnerIP[W] <text>
//   dkhost getBindIPs[W]
//   dkhost isRangeLine[W] <line> <bind list|->
//   dkhost getDHCPList[W] <bind list|->
//
// Output, one fact a line, flushed at once (the library's own lines come
// in between, as they are printed):
//   export <name> found|missing
//   result <n>
//   ports <text> / names <text>
//   address <i> <text> / name <i> <text>
//   list <text>
// A W export's texts are printed by their low bytes; a unit above 0xFF
// shows as "?", and "high units" follows when there was one.
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

namespace {

const char* const kExports[] = {"createFirewallRules", "checkServicesRunning", "checkServicesRunningW",
                                "dll_isInnerIP",       "dll_isInnerIPW",       "getBindIPs",
                                "getBindIPsW",         "isRangeLine",          "isRangeLineW",
                                "getDHCPList",         "getDHCPListW"};

typedef int (*createFn)(int, int, int);
typedef int (*checkFn)(int, int, int, const char*, char*, char*);
typedef int (*checkWFn)(int, int, int, const unsigned short*, unsigned short*, unsigned short*);
typedef int (*innerFn)(const char*);
typedef int (*innerWFn)(const unsigned short*);
typedef void (*bindFn)(char*, char*, char*, char*, char*, char*, char*, char*, char*, char*);
typedef void (*bindWFn)(unsigned short*, unsigned short*, unsigned short*, unsigned short*, unsigned short*,
                        unsigned short*, unsigned short*, unsigned short*, unsigned short*, unsigned short*);
typedef int (*rangeFn)(const char*, const char*);
typedef int (*rangeWFn)(const unsigned short*, const unsigned short*);
typedef int (*dhcpFn)(char*, const char*);
typedef int (*dhcpWFn)(unsigned short*, const unsigned short*);

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// The 8-bit argument: the low byte of each unit; "-" is the empty text.
std::string argument(const wchar_t* text) {
  const std::string out = narrow(text);
  return out == "-" ? std::string() : out;
}
std::u16string wideArgument(const wchar_t* text) {
  if (std::wcscmp(text, L"-") == 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}
const unsigned short* units(const std::u16string& text) { return reinterpret_cast<const unsigned short*>(text.c_str()); }

void sayWide(const char* label, const unsigned short* text) {
  std::string out;
  bool high = false;
  for (; *text; ++text) {
    high |= *text > 0xFF;
    out += *text > 0xFF ? '?' : static_cast<char>(*text);
  }
  say("%s %s", label, out.c_str());
  if (high) say("high units");
}

// An export's address as the function it is.
template <class T>
T as(FARPROC entry) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(entry));
}

int flag(const wchar_t* text) { return static_cast<int>(std::wcstol(text, nullptr, 10)); }

int usage() {
  say("usage: dkhost [--dll <path>] <export> <arguments>");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int at = 1;
  std::wstring dll;
  if (argc > 2 && std::wcscmp(argv[1], L"--dll") == 0) {
    dll = argv[2];
    at = 3;
  } else {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    dll = self;
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"deploykit.dll";
  }
  if (at >= argc) return usage();
  HMODULE library = LoadLibraryW(dll.c_str());
  if (!library) {
    say("load failed %lu", GetLastError());
    return 3;
  }
  const std::string command = narrow(argv[at]);
  wchar_t** const args = argv + at + 1;
  const int count = argc - at - 1;
  FARPROC entry = GetProcAddress(library, command.c_str());

  if (command == "exports") {
    for (const char* name : kExports) say("export %s %s", name, GetProcAddress(library, name) ? "found" : "missing");
    return 0;
  }
  if (!entry) {
    say("export %s missing", command.c_str());
    return 3;
  }
  if (command == "createFirewallRules" && count == 3) {
    say("result %d", as<createFn>(entry)(flag(args[0]), flag(args[1]), flag(args[2])));
  } else if (command == "checkServicesRunning" && count == 4) {
    char ports[128], names[128];
    std::memset(ports, 'x', sizeof ports);
    std::memset(names, 'x', sizeof names);
    ports[127] = names[127] = 0;
    const std::string bind = argument(args[3]);
    say("result %d", as<checkFn>(entry)(flag(args[0]), flag(args[1]), flag(args[2]), bind.c_str(), ports, names));
    say("ports %s", ports);
    say("names %s", names);
  } else if (command == "checkServicesRunningW" && count == 4) {
    unsigned short ports[128], names[128];
    std::fill(std::begin(ports), std::end(ports), 0x7878);
    std::fill(std::begin(names), std::end(names), 0x7878);
    ports[127] = names[127] = 0;
    const std::u16string bind = wideArgument(args[3]);
    say("result %d",
        as<checkWFn>(entry)(flag(args[0]), flag(args[1]), flag(args[2]), units(bind), ports, names));
    sayWide("ports", ports);
    sayWide("names", names);
  } else if (command == "dll_isInnerIP" && count == 1) {
    say("result %d", as<innerFn>(entry)(argument(args[0]).c_str()));
  } else if (command == "dll_isInnerIPW" && count == 1) {
    say("result %d", as<innerWFn>(entry)(units(wideArgument(args[0]))));
  } else if (command == "getBindIPs" && count == 0) {
    char a[5][64], n[5][128];
    std::memset(a, 'x', sizeof a);
    std::memset(n, 'x', sizeof n);
    for (int i = 0; i < 5; ++i) a[i][63] = n[i][127] = 0;
    as<bindFn>(entry)(a[0], n[0], a[1], n[1], a[2], n[2], a[3], n[3], a[4], n[4]);
    for (int i = 0; i < 5; ++i) {
      say("address %d %s", i, a[i]);
      say("name %d %s", i, n[i]);
    }
  } else if (command == "getBindIPsW" && count == 0) {
    unsigned short a[5][64], n[5][128];
    for (auto& row : a) std::fill(std::begin(row), std::end(row), 0x7878);
    for (auto& row : n) std::fill(std::begin(row), std::end(row), 0x7878);
    for (int i = 0; i < 5; ++i) a[i][63] = n[i][127] = 0;
    as<bindWFn>(entry)(a[0], n[0], a[1], n[1], a[2], n[2], a[3], n[3], a[4], n[4]);
    for (int i = 0; i < 5; ++i) {
      sayWide(("address " + std::to_string(i)).c_str(), a[i]);
      sayWide(("name " + std::to_string(i)).c_str(), n[i]);
    }
  } else if (command == "isRangeLine" && count == 2) {
    say("result %d", as<rangeFn>(entry)(argument(args[0]).c_str(), argument(args[1]).c_str()));
  } else if (command == "isRangeLineW" && count == 2) {
    say("result %d", as<rangeWFn>(entry)(units(wideArgument(args[0])), units(wideArgument(args[1]))));
  } else if (command == "getDHCPList" && count == 1) {
    char list[1024] = {};
    say("result %d", as<dhcpFn>(entry)(list, argument(args[0]).c_str()));
    say("list %s", list);
  } else if (command == "getDHCPListW" && count == 1) {
    unsigned short list[1024] = {};
    say("result %d", as<dhcpWFn>(entry)(list, units(wideArgument(args[0]))));
    sayWide("list", list);
  } else {
    return usage();
  }
  return 0;
}
