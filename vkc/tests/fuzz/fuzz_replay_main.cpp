// Replays the corpus of every parser entry and seeded mutations of it, under
// Wine (the Windows tree has no coverage-guided fuzzer).  An input fails when
// the process crashes (the entry and the input are printed as hex before the
// process ends), when a heap of the process no longer validates, or when the
// entry finds one of its parser's promises broken.
//
//   parsers_fuzz_replay [--seconds <n>] [entry]
//
// A plain run replays each corpus folder and a fixed number of mutations of
// a fixed seed, so every run feeds the same inputs.  With VK_FUZZ_SECONDS=<n>
// in the environment (or --seconds: Wine does not pass variables named VK_*
// on to its programs) each entry keeps mutating for n seconds and every
// failing input is also written to build/fuzz/<entry>/ of the source tree
// (scripts/fuzz/windows.sh).
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vkc/links/dhcpServiceQuery.h"
#include "errorBox.h"
#include "fake_ip_tables.h"
#include "vkc/tests/fuzz/fuzz_entry.h"
#include "internalError.h"
#include "vkc/tests/support/message_window.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "test_time.h"
#include "vkc/store/versionSpecs.h"
#include "win_fixture.h"

using namespace fixture;

namespace fuzz {

// ---- Entries and failures ---------------------------------------------------------------

namespace {

std::vector<entry>& entries() {
  static std::vector<entry> all;
  return all;
}

std::string g_failure;

}  // namespace

registration::registration(const entry& e) { entries().push_back(e); }

void fail(const char* format, ...) {
  if (!g_failure.empty()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_failure = text;
}

bool failed() { return !g_failure.empty(); }


// ---- Guarded bytes -----------------------------------------------------------------------

guardedBuffer::guardedBuffer(size_t capacity) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  m_capacity = (capacity + 1 + page - 1) / page * page;
  m_base = static_cast<unsigned char*>(VirtualAlloc(nullptr, m_capacity + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD old = 0;
  if (!m_base || !VirtualProtect(m_base + m_capacity, page, PAGE_NOACCESS, &old)) {
    std::fprintf(stderr, "no guarded buffer of %zu bytes\n", capacity);
    std::exit(2);
  }
}

guardedBuffer::~guardedBuffer() {
  if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
}

const unsigned char* guardedBuffer::place(const void* bytes, size_t size) {
  if (size > m_capacity) size = m_capacity;
  unsigned char* at = m_base + m_capacity - size;
  if (size) std::memcpy(at, bytes, size);
  return at;
}

const char* guardedBuffer::placeText(const void* bytes, size_t size) {
  if (size + 1 > m_capacity) size = m_capacity - 1;
  char* at = reinterpret_cast<char*>(m_base + m_capacity - size - 1);
  if (size) std::memcpy(at, bytes, size);
  at[size] = 0;
  return at;
}

// ---- The window -------------------------------------------------------------------------

namespace {

messageHandler g_handler;
messageWindow* g_window = nullptr;

}  // namespace

HWND window() { return g_window ? g_window->handle() : nullptr; }

void setMessageHandler(messageHandler handler) { g_handler = std::move(handler); }

// ---- The store --------------------------------------------------------------------------

namespace {

// Deletes what a folder (ending in a backslash) holds, depth first.
void emptyFolder(const wideString& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(wptr(folder + wide("*")), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const wideString path = folder + wide(name);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      emptyFolder(path + wide("\\"));
      RemoveDirectoryW(wptr(path));
    } else {
      SetFileAttributesW(wptr(path), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(wptr(path));
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

bool isHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

// "00.1A.2B.3C.4D.5E", as the store names a terminal's folder.
bool isTerminalFolderName(const std::wstring& name) {
  if (name.size() != 17) return false;
  for (size_t i = 0; i < 17; ++i)
    if (i % 3 == 2 ? name[i] != L'.' : !isHexDigit(name[i])) return false;
  return true;
}

}  // namespace

void resetStore() {
  clearTerminalList();
  emptyFolder(g_velkorDirs.terminals());
}

void checkStore() {
  const wideString terminals = g_velkorDirs.terminals();
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(wptr(terminals + wide("*")), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    fail("the Terminals folder is gone");
    return;
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    // A wizard's settings that do not load are kept aside there.
    if (name == L"tmpconfig.vkc.broken" && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isTerminalFolderName(name)) {
      fail("the Terminals folder holds %s", wstringToUtf8(wide(name)).c_str());
      break;
    }
    for (const std::string& inner : listFolder(terminals + wide(name) + wide("\\"))) {
      const DWORD attributes = GetFileAttributesW(wptr(terminals + wide(name) + wide("\\") + wide(inner.c_str())));
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        fail("a terminal's folder holds the folder %s", inner.c_str());
        break;
      }
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace fuzz

using namespace fuzz;

namespace {

// ---- Crashes ----------------------------------------------------------------------------

const entry* g_current = nullptr;
std::string g_input;       // the input being run
bool g_timed = false;      // VK_FUZZ_SECONDS given: failing inputs are written
DWORD g_mainThread = 0;

std::wstring findingsFolder(const char* name) {
  std::string folder = std::string(VK_FUZZ_FINDINGS_DIR) + "/" + name;
  return std::wstring(folder.begin(), folder.end());
}

// Writes the input to build/fuzz/<entry>/<kind>-<hash>; plain Win32 only,
// as this also runs from the crash handler.
void writeFinding(const char* kind) {
  if (!g_timed || !g_current) return;
  const std::wstring root(VK_FUZZ_FINDINGS_DIR, VK_FUZZ_FINDINGS_DIR + std::strlen(VK_FUZZ_FINDINGS_DIR));
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring folder = findingsFolder(g_current->name);
  CreateDirectoryW(folder.c_str(), nullptr);
  unsigned hash = 2166136261u;
  for (unsigned char c : g_input) hash = (hash ^ c) * 16777619u;
  wchar_t name[64];
  std::swprintf(name, 64, L"/%hs-%08x", kind, hash);
  HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, g_input.data(), static_cast<DWORD>(g_input.size()), &written, nullptr);
  CloseHandle(file);
}

void writeError(const char* text, size_t size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

// The entry and the input, a line at a time (the handler may run on little stack).
void printInput(const char* what) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "\n%s in entry %s, input of %u bytes:\n", what,
                              g_current ? g_current->name : "?", static_cast<unsigned>(g_input.size()));
  writeError(line, static_cast<size_t>(n));
  static const char digits[] = "0123456789abcdef";
  char chunk[130];
  for (size_t at = 0; at < g_input.size(); at += 64) {
    size_t k = 0;
    for (size_t i = at; i < g_input.size() && i < at + 64; ++i) {
      const unsigned char b = static_cast<unsigned char>(g_input[i]);
      chunk[k++] = digits[b >> 4];
      chunk[k++] = digits[b & 15];
    }
    chunk[k++] = '\n';
    writeError(chunk, k);
  }
}

bool isCrash(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_IN_PAGE_ERROR:
    case 0xC0000374:  // the heap found itself corrupted
    case 0xC0000409:  // a stack buffer overrun was detected
      return true;
    default:
      return false;
  }
}

LONG CALLBACK crashHandler(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!isCrash(code) || !g_current) return EXCEPTION_CONTINUE_SEARCH;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "\ncrash: exception 0x%08lx at %p (thread %lu%s)",
                              static_cast<unsigned long>(code), info->ExceptionRecord->ExceptionAddress,
                              static_cast<unsigned long>(GetCurrentThreadId()),
                              GetCurrentThreadId() == g_mainThread ? ", the replay's" : "");
  writeError(line, static_cast<size_t>(n));
  writeFinding("crash");
  printInput("crash");
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_CONTINUE_SEARCH;
}

void abortHandler(int) {
  if (!g_current) return;
  writeFinding("abort");
  printInput("abort");
  TerminateProcess(GetCurrentProcess(), 3);
}

// ---- Heaps ----------------------------------------------------------------------------

bool heapsValid() {
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < n && i < 64; ++i)
    if (!HeapValidate(heaps[i], 0, nullptr)) return false;
  return true;
}

// ---- Mutations -----------------------------------------------------------------------------

// xorshift64*: the same seed gives the same inputs on every machine.
class random {
 public:
  explicit random(uint64_t seed) : m_state(seed ? seed : 1) {}
  uint32_t next() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return static_cast<uint32_t>((m_state * 2685821657736338717ull) >> 32);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }

 private:
  uint64_t m_state;
};

void putLE(std::string& bytes, size_t at, int width, uint32_t value) {
  for (int i = 0; i < width && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void mutateOnce(std::string& bytes, const std::vector<std::string>& pool, random& r) {
  const size_t size = bytes.size();
  switch (r.below(9)) {
    case 0:  // bit flips
      if (size)
        for (uint32_t k = 1 + r.below(4); k; --k) bytes[r.below(size)] ^= static_cast<char>(1u << r.below(8));
      break;
    case 1: {  // a byte set to an edge value
      static const unsigned char edges[] = {0x00, 0xFF, 0x80, 0x7F, 0x01};
      if (size) bytes[r.below(size)] = static_cast<char>(edges[r.below(sizeof edges)]);
      break;
    }
    case 2:  // cut short
      bytes.resize(r.below(size + 1));
      break;
    case 3: {  // a slice duplicated
      if (!size) break;
      const size_t from = r.below(size), length = 1 + r.below(std::min<size_t>(size - from, 64));
      bytes.insert(r.below(size + 1), bytes.substr(from, length));
      break;
    }
    case 4: {  // a length field set to an extreme
      if (!size) break;
      const size_t at = r.below(size);
      const uint32_t values[] = {0,   1,    0x7F, 0x80, 0xFF,  0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                 31,  32,   33,   127,  128,   255,    256,        1000,        1001,
                                 3,   4,    5,    10,   0xA00000,       static_cast<uint32_t>(size),
                                 static_cast<uint32_t>(size - at), static_cast<uint32_t>(size - at + 1)};
      const int widths[] = {1, 2, 4};
      putLE(bytes, at, widths[r.below(3)], values[r.below(sizeof values / sizeof values[0])]);
      break;
    }
    case 5: {  // a slice removed
      if (!size) break;
      const size_t from = r.below(size);
      bytes.erase(from, 1 + r.below(std::min<size_t>(size - from, 32)));
      break;
    }
    case 6: {  // a few bytes inserted, often printable
      std::string extra;
      const bool text = r.below(2);
      for (uint32_t k = 1 + r.below(16); k; --k)
        extra.push_back(static_cast<char>(text ? "0123456789abcdefABCDEF.:-[]# \r\n|"[r.below(33)] : r.below(256)));
      bytes.insert(r.below(size + 1), extra);
      break;
    }
    case 7: {  // spliced with another input
      const std::string& other = pool[r.below(static_cast<uint32_t>(pool.size()))];
      bytes = bytes.substr(0, r.below(size + 1)) + other.substr(r.below(static_cast<uint32_t>(other.size() + 1)));
      break;
    }
    default:  // a random byte
      if (size) bytes[r.below(size)] = static_cast<char>(r.below(256));
      break;
  }
}

// ---- Running inputs ------------------------------------------------------------------------

struct tally {
  int inputs = 0, failures = 0;
};

// The names outside the data root the run may find: what was there before
// the first input.
std::set<std::string> g_tempBefore, g_cwdBefore, g_dataBefore;
wideString g_tempFolder, g_cwdFolder;

std::set<std::string> namesIn(const wideString& folder) {
  const std::vector<std::string> names = listFolder(folder);
  return std::set<std::string>(names.begin(), names.end());
}

void snapshotFolders() {
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  g_tempFolder = wide(path);
  GetCurrentDirectoryW(MAX_PATH, path);
  g_cwdFolder = wide(path) + wide("\\");
  g_tempBefore = namesIn(g_tempFolder);
  g_cwdBefore = namesIn(g_cwdFolder);
  g_dataBefore = namesIn(g_velkorDirs.data());
}

void checkFolders() {
  const struct {
    const wideString& folder;
    const std::set<std::string>& before;
    const char* what;
  } watched[] = {{g_tempFolder, g_tempBefore, "temporary folder"},
                 {g_cwdFolder, g_cwdBefore, "working folder"},
                 {g_velkorDirs.data(), g_dataBefore, "data root"}};
  for (const auto& w : watched)
    for (const std::string& name : namesIn(w.folder))
      if (!w.before.count(name)) {
        fail("%s written into the %s", name.c_str(), w.what);
        return;
      }
}

guardedBuffer& inputBuffer() {
  static guardedBuffer buffer(1 << 20);
  return buffer;
}

void runOne(const entry& e, const std::string& bytes, tally& t, bool checkNow) {
  g_input = bytes;
  g_failure.clear();
  const unsigned char* data = inputBuffer().place(bytes.data(), bytes.size());
  e.run(data, bytes.size());
  ++t.inputs;
  // The heaps and folders are looked at after every corpus input and every
  // 32nd mutant: a mutant failing here may stand for one of the 31 before it.
  if (checkNow || t.inputs % 32 == 0) {
    if (!heapsValid()) fail("a heap no longer validates");
    checkFolders();
    if (e.usesStore) checkStore();
  }
  if (e.usesStore && t.inputs % 64 == 0) {
    resetStore();
    if (e.prepare) e.prepare();
  }
  if (failed()) {
    ++t.failures;
    std::fprintf(stderr, "\n%s: %s\n", e.name, g_failure.c_str());
    printInput("failure");
    writeFinding("failure");
  }
}

std::vector<std::string> readCorpus(const char* name) {
  std::vector<std::string> inputs;
  const std::string folder = std::string(VK_FUZZ_CORPUS_DIR) + "/" + name + "/";
  const wideString wideFolder = wide(std::wstring(folder.begin(), folder.end()));
  std::vector<std::string> names = listFolder(wideFolder);
  std::sort(names.begin(), names.end());
  for (const std::string& file : names) inputs.push_back(readBytes(wideFolder + wide(file.c_str())));
  return inputs;
}

bool runEntry(const entry& e, unsigned seconds) {
  const std::vector<std::string> corpus = readCorpus(e.name);
  if (corpus.empty()) {
    std::fprintf(stderr, "%s: no corpus in %s/%s\n", e.name, VK_FUZZ_CORPUS_DIR, e.name);
    return false;
  }
  const ULONGLONG start = GetTickCount64();
  g_current = &e;
  resetStore();
  if (e.prepare) e.prepare();
  tally t;
  for (const std::string& input : corpus) runOne(e, input, t, true);

  // Mutants join the pool now and then, so that later ones go deeper.
  std::vector<std::string> pool = corpus;
  uint64_t seed = 0x5EED0000u;
  for (const char* c = e.name; *c; ++c) seed = seed * 131 + static_cast<unsigned char>(*c);
  random r(seed);
  const ULONGLONG end = start + seconds * 1000ull;
  for (int i = 0; seconds ? GetTickCount64() < end : i < e.mutations; ++i) {
    std::string bytes = pool[r.below(static_cast<uint32_t>(pool.size()))];
    for (uint32_t k = 1 + r.below(3); k; --k) mutateOnce(bytes, pool, r);
    if (bytes.size() > e.maxSize) bytes.resize(e.maxSize);
    runOne(e, bytes, t, false);
    if (r.below(8) == 0) {
      if (pool.size() < corpus.size() + 256)
        pool.push_back(bytes);
      else
        pool[corpus.size() + r.below(256)] = bytes;
    }
  }
  g_input.clear();
  g_failure.clear();
  if (!heapsValid()) {
    ++t.failures;
    std::fprintf(stderr, "%s: a heap no longer validates after the last input\n", e.name);
  }
  resetStore();
  g_current = nullptr;
  setMessageHandler(nullptr);
  std::printf("%-12s %3zu corpus files, %6d inputs, %d failing, %.1f s\n", e.name, corpus.size(), t.inputs,
              t.failures, static_cast<double>(GetTickCount64() - start) / 1000.0);
  std::fflush(stdout);
  return t.failures == 0;
}

// ---- The fixture ------------------------------------------------------------------------

int g_boxes = 0;
int recordingBox(HWND, const char*, const char*, UINT) {
  ++g_boxes;
  return IDOK;
}

const unsigned char kOwnMAC[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x99};
const unsigned char kNeighbourMAC[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};

// A temporary folder and a working folder of this run alone: other test
// programs of the prefix may run at the same time, and what they write
// there is none of this run's business.
wideString g_privateFolder;

void usePrivateFolders() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  g_privateFolder = wide(base) + wide(("vkfuzz-" + std::to_string(GetCurrentProcessId())).c_str());
  CreateDirectoryW(wptr(g_privateFolder), nullptr);
  const wideString work = g_privateFolder + wide("\\work");
  CreateDirectoryW(wptr(work), nullptr);
  SetEnvironmentVariableW(L"TMP", wptr(g_privateFolder));
  SetEnvironmentVariableW(L"TEMP", wptr(g_privateFolder));
  SetCurrentDirectoryW(wptr(work));
}

void removePrivateFolders() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  SetCurrentDirectoryW(base);
  emptyFolder(g_privateFolder + wide("\\"));
  // The option table's library stays mapped until the process ends; Unix
  // removes its folder all the same.
  if (!RemoveDirectoryW(wptr(g_privateFolder))) runUnix({"/bin/rm", "-rf", unixPath(g_privateFolder)});
}

void setUpFixture() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    std::fprintf(stderr, "no Windows Sockets\n");
    std::exit(2);
  }
  logFolder();  // g_velkorDirs on a data root of this run
  CreateDirectoryW(wptr(g_velkorDirs.terminals()), nullptr);
  CreateDirectoryW(wptr(g_velkorDirs.dhcp()), nullptr);

  // The server owns 192.168.1.1; 10.0.0.9 answers ARP with a MAC.
  static FakeTables tables({{"192.168.1.1", "255.255.255.0", kOwnMAC}});
  tables.neighbour("10.0.0.9", kNeighbourMAC);

  // The 5.0.7 option table, so that versions and options are checked as
  // the configurator checks them; its editors use the loaded page engine.
  LoadLibraryW(L"htmlayout.dll");
  static TempFolder programs;
  const wideString folder = programs.path + wide("5.0.7");
  CreateDirectoryW(wptr(folder), nullptr);
  CopyFileW(wptr(wide(VK_SPEC_DLL_5_0_7)), wptr(folder + wide("\\spec.dll")), FALSE);
  loadSpecLibrariesFrom(programs.path.c_str());
  if (!findSpec("5.0.7")) std::fprintf(stderr, "note: the 5.0.7 option table did not load\n");

  // Boxes answer OK and internal errors are only counted: bad input is
  // expected to be refused quietly.
  g_messageBoxA = &recordingBox;
  g_internalErrorHook = [](int, const char*, int) {};
  // The DHCP service counts as not running: no query may leave this run.
  static const std::string slot = "\\\\.\\mailslot\\VKFuzzNoService" + std::to_string(GetCurrentProcessId());
  g_dhcpServiceSlot = slot.c_str();

  g_window = new messageWindow([](UINT message, WPARAM wParam, LPARAM lParam, bool& handled) -> LRESULT {
    if (!g_handler) {
      handled = false;
      return 0;
    }
    return g_handler(message, wParam, lParam);
  });
}

}  // namespace

int main(int argc, char** argv) {
  g_mainThread = GetCurrentThreadId();
  AddVectoredExceptionHandler(1, crashHandler);
  std::signal(SIGABRT, abortHandler);
  const std::string secondsSet = vktest::environment("VK_FUZZ_SECONDS");
  const char* secondsText = secondsSet.empty() ? nullptr : secondsSet.c_str();
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      secondsText = argv[++i];
    else
      only = argv[i];
  }
  const unsigned seconds = secondsText ? static_cast<unsigned>(std::strtoul(secondsText, nullptr, 10)) : 0;
  g_timed = seconds > 0;

  usePrivateFolders();
  setUpFixture();
  snapshotFolders();

  std::vector<entry> all = entries();
  std::sort(all.begin(), all.end(), [](const entry& a, const entry& b) { return std::strcmp(a.name, b.name) < 0; });
  bool ok = true;
  int ran = 0;
  for (const entry& e : all) {
    if (only && std::strcmp(only, e.name) != 0) continue;
    ok = runEntry(e, seconds) && ok;
    ++ran;
  }
  if (!ran) {
    std::fprintf(stderr, "no entry %s\n", only ? only : "");
    ok = false;
  }
  std::fflush(stdout);
  removePrivateFolders();
  // The fixture's own folders go by the runtime's exit handlers.
  return ok ? 0 : 1;
}
