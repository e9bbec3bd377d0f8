// storehost: a console host for the terminals store, not shipped.
//
//   storehost print <dataroot> [<programs>]   every terminal of the data root as text
//   storehost save <dataroot> [<programs>]    loads and saves every terminal back
//   storehost load <dataroot> [<programs>]    loads as at start-up: the count and the milliseconds
//   storehost walk <dataroot>                 the bare walk of Terminals: every entry, no file opened
//   storehost read <dataroot> [<threads>]     the bare read: the same walk over the data root, every
//                                             file the load reads opened and read whole; the terminal
//                                             folders shared out among that many threads (default 1)
//
// The data root is the folder that holds Terminals, Templates, Connections
// and Everyone; the programs root (for the version libraries in Bin) is the
// data root unless given.  Output is UTF-8; the exit code is 0 on success,
// 1 when a terminal could not be saved, 2 for bad arguments.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "common/files.h"
#include "vkc/store/guiConfigFile.h"
#include "vkc/store/optionSets.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "vkc/tests/support/root_registry.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/store/versionSpecs.h"
#include "win32text.h"

namespace {

std::string utf8(const unsigned short* text, int length) {
  return wstringToUtf8(wideString(text, text + length));
}

// The configuration as its file would hold it, in UTF-8, each line
// indented.  Saved to a temporary file outside the data root.
std::string configText(const GUIConfigFile& config) {
  wchar_t folder[MAX_PATH], file[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  if (!GetTempFileNameW(folder, L"vks", 0, file)) return "    <no temporary file>\n";
  GUIConfigFile copy = config;
  const unsigned short* path = reinterpret_cast<const unsigned short*>(file);
  std::string out;
  if (copy.save(path)) {
    wideString text = readUnicodeFile(path);
    std::string lines = wstringToUtf8(text);
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find("\r\n", start);
      if (end == std::string::npos) end = lines.size();
      out += "    " + lines.substr(start, end - start) + "\n";
      start = end + 2;
    }
  } else {
    out = "    <not savable>\n";
  }
  DeleteFileW(file);
  return out;
}

void print(const terminalRecord* r) {
  char mac[18];
  terminalMACText(r->info.mac, mac);
  unsigned short name[32];
  bool pseudo = terminalDisplayName(r->info.mac, name);
  std::printf("terminal %s%s%s\n", mac, pseudo ? " " : "", pseudo ? utf8(name, SLEN(name)).c_str() : "");
  std::printf("  ip %s\n", r->info.ip ? ipToText(r->info.ip) : "-");
  std::printf("  host %s\n", r->info.host[0] ? r->info.host : "-");
  std::printf("  version %s%s\n", r->info.version[0] ? r->info.version : "-",
              r->spec ? " (installed)" : "");
  std::printf("  hidden %d\n", r->hidden);
  std::printf("  comment %s\n", r->comment[0] ? utf8(r->comment, SLEN(r->comment)).c_str() : "-");
  std::printf("  WOLport %d\n", r->wolPort);
  for (const dhcpOptionValue& option : r->dhcpOptions)
    std::printf("  dhcp %03u%s %s\n", static_cast<unsigned>(option.code), dhcpOptionSuffix(option.type),
                option.autoValue ? "[auto]" : wstringToUtf8(formatDHCPOptionValue(option, " ")).c_str());
  std::printf("  config.vkc\n%s", configText(r->config).c_str());
}

int usage() {
  std::fprintf(stderr, "usage: storehost print|save|load|walk <dataroot> [<programs>]\n"
                       "       storehost read <dataroot> [<threads>]\n");
  return 2;
}

double nowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Every entry below folder, depth first, as FindFirstFileW/FindNextFileW give them.
long walk(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  long entries = 0;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    ++entries;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) entries += walk(folder + L"\\" + found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return entries;
}

// The same walk, every file the load reads opened and read whole with
// plain calls: CreateFileW, ReadFile until a short read, CloseHandle.  The
// hidden mark is not read (the load takes it from the listing alone).
struct readCount {
  long entries = 0, files = 0;
  unsigned long long bytes = 0;
};

void readFile(const std::wstring& path, readCount& count) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  thread_local char block[65536];
  DWORD n = 0;
  while (ReadFile(file, block, sizeof block, &n, nullptr) && n > 0) {
    count.bytes += n;
    if (n < sizeof block) break;  // a short read on a disk file is its end
  }
  CloseHandle(file);
  ++count.files;
}

// Every entry below folder matching mask (folders always), files read.
void readAll(const std::wstring& folder, const wchar_t* mask, readCount& count) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\" + mask).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    ++count.entries;
    const std::wstring path = folder + L"\\" + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      readAll(path, L"*", count);
    else if (_wcsicmp(found.cFileName, L"hidden") != 0)
      readFile(path, count);
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

// The Terminals tree read as readAll reads it, its folders shared out
// among threads that take the next one in turn: the load reads its
// folders with a few threads at once, and a floor read on one thread
// would compare unlike work.
void readTerminals(const std::wstring& terminals, unsigned threads, readCount& count) {
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((terminals + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    ++count.entries;
    const std::wstring path = terminals + L"\\" + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(path);
    else if (_wcsicmp(found.cFileName, L"hidden") != 0) readFile(path, count);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::atomic<size_t> next{0};
  std::vector<readCount> counts(threads);
  auto work = [&](readCount& own) {
    for (size_t i; (i = next.fetch_add(1)) < folders.size();) readAll(folders[i], L"*", own);
  };
  std::vector<std::thread> others;
  for (unsigned t = 1; t < threads; ++t) others.emplace_back(work, std::ref(counts[t]));
  work(counts[0]);
  for (std::thread& t : others) t.join();
  for (const readCount& c : counts) {
    count.entries += c.entries;
    count.files += c.files;
    count.bytes += c.bytes;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 4) return usage();
  const std::wstring command = argv[1];
  if (command != L"print" && command != L"save" && command != L"load" && command != L"walk" && command != L"read")
    return usage();
  const std::wstring data = absoluteFolder(argv[2]);
  const std::wstring programs = argc > 3 ? absoluteFolder(argv[3]) : data;
  if (GetFileAttributesW(data.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "storehost: no data root %ls\n", data.c_str());
    return 2;
  }
  if (command == L"walk") {
    const double start = nowMs();
    const long entries = walk(data + L"\\Terminals");
    std::printf("%ld entries in %.1f ms\n", entries, nowMs() - start);
    return 0;
  }
  if (command == L"read") {
    wchar_t* end = nullptr;
    const unsigned long asked = argc > 3 ? std::wcstoul(argv[3], &end, 10) : 1;
    if (asked < 1 || asked > 64 || (end && *end)) return usage();
    const unsigned threads = static_cast<unsigned>(asked);
    // The option set files and the default DHCP option files the load reads,
    // then the terminals.
    const double start = nowMs();
    readCount count;
    readAll(data + L"\\Everyone", L"*.vkc", count);
    readAll(data + L"\\Templates", L"*.vkc", count);
    readAll(data + L"\\Connections", L"*.vkc", count);
    readAll(data + L"\\DHCP", L"*", count);
    readTerminals(data + L"\\Terminals", threads, count);
    const double ms = nowMs() - start;
    std::printf("%ld files read in %.1f ms (%ld entries, %llu bytes, %u threads)\n", count.files, ms, count.entries,
                count.bytes, threads);
    return 0;
  }
  argumentRegistry registry(programs, data);
  if (!g_velkorDirs.init(registry)) {
    std::fprintf(stderr, "storehost: the roots are not usable\n");
    return 2;
  }
  // The configurator's start-up order, as far as the store needs it.
  // Each step's milliseconds go to stderr, to see where a slow load goes.
  const double start = nowMs();
  double mark = start;
  auto step = [&mark](const char* what) {
    const double now = nowMs();
    std::fprintf(stderr, "storehost: %s %.1f ms\n", what, now - mark);
    mark = now;
  };
  useConfiguratorPolicies();
  loadSpecLibraries();
  step("version libraries");
  loadDHCPOptionFiles(dhcpDefaultOptions, g_velkorDirs.dhcp());
  loadConnectionFiles();
  loadTemplateFiles();
  step("option sets");
  loadTerminals();
  step("terminals");

  if (command == L"load") {
    std::printf("%d terminals in %.1f ms\n", static_cast<int>(terminalList.size()), nowMs() - start);
    clearTerminalList();
    return 0;
  }
  int failed = 0;
  for (terminalRecord* r : terminalList) {
    if (command == L"print") {
      print(r);
    } else if (!saveTerminal(r)) {
      char mac[18];
      terminalMACText(r->info.mac, mac);
      std::fprintf(stderr, "storehost: %s not saved\n", mac);
      ++failed;
    }
  }
  if (command == L"save") std::printf("%d saved, %d failed\n", static_cast<int>(terminalList.size()) - failed, failed);
  clearTerminalList();
  return failed ? 1 : 0;
}
