#include "vkc/store/terminalStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_set>

#include "errorBox.h"
#include "common/files.h"
#include "internalError.h"
#include "misc.h"
#include "textConfigFile.h"
#include "velkorDirs.h"
#include "vkc/store/versionSpecs.h"
#include "vkcLog.h"
#include "win32text.h"
#include "winstream.h"

namespace {


wideString w(const char* text) { return stringToWString(text); }

// The folder path without its final backslash, as the Win32 calls on the
// folder itself want it.
wideString withoutSlash(const wideString& folder) {
  return !folder.empty() && folder.back() == '\\' ? folder.substr(0, folder.size() - 1) : folder;
}

bool isFolder(const wideString& folder) {
  DWORD attributes = GetFileAttributesW(wptr(withoutSlash(folder)));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the terminal's folder (and the Terminals folder above it) when
// missing.
bool ensureFolder(const wideString& folder) {
  if (folder.empty()) return false;
  if (isFolder(folder)) return true;
  CreateDirectoryW(wptr(withoutSlash(g_velkorDirs.terminals())), nullptr);
  if (CreateDirectoryW(wptr(withoutSlash(folder)), nullptr) || isFolder(folder)) return true;
  reportInternalError(static_cast<int>(GetLastError()));
  return false;
}

bool deleteIfPresent(const wideString& path) {
  if (DeleteFileW(wptr(path))) {
    // Under Wine the file is unlinked when the delete's handle closes, and
    // an unlink the folder refuses (an immutable folder) still reports
    // success: the file must be gone.
    if (GetFileAttributesW(wptr(path)) == INVALID_FILE_ATTRIBUTES) return true;
    reportInternalError(ERROR_ACCESS_DENIED);
    return false;
  }
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  reportInternalError(static_cast<int>(error));
  return false;
}

// One of the files that several threads write ("ip", "host", "version"):
// the exclusive start and the rename are retried while another holds it.
bool writeSharedFile(const wideString& folder, const char* name, const char* text,
                     replaceFile::Durability durability) {
  win::streamOutFile out;
  if (!out.open2(withoutSlash(folder).c_str(), w(name).c_str())) return false;
  if (!out.bin(text, static_cast<int>(std::strlen(text)))) return false;
  return out.commit(durability);
}

// The first logical line of an 8-bit file, cut to size-1 characters; false
// when the file is missing or holds no line.
template <int N>
bool readFirstLine(const wideString& path, char (&out)[N]) {
  out[0] = 0;
  textConfigFile_tmpl<char, char> reader;
  if (!reader.open(configPath(path.c_str())) || !reader.read(true)) return false;
  SCOPY(out, reader.line.text);
  return true;
}

// What one listing of a terminal's folder tells of its files: a file it
// does not show is not looked for again (under Wine every lookup of a
// missing name scans the folder once more).  Without a listing every file
// is tried.
class folderFiles {
 public:
  folderFiles() = default;
  explicit folderFiles(const wideString& folder) : m_listed(true), m_entries(listFolderEntries(folder)) {}
  bool mayHave(const char* name) const { return !m_listed || find(name) != nullptr; }
  // The listed file called name; null without a listing too.
  const folderListEntry* find(const char* name) const {
    return m_listed ? findListedFile(m_entries, name) : nullptr;
  }
  bool listed() const { return m_listed; }
  const std::vector<folderListEntry>& entries() const { return m_entries; }

 private:
  bool m_listed = false;
  std::vector<folderListEntry> m_entries;
};

template <int N>
bool readListedFirstLine(const folderFiles& files, const wideString& folder, const char* name, char (&out)[N]) {
  out[0] = 0;
  return files.mayHave(name) && readFirstLine(folder + w(name), out);
}

// A folder name read as a MAC text with dots (17 units, either case).
bool folderNameMAC(const unsigned short* name, unsigned char (&mac)[6]) {
  MAC parsed;
  if (!name || !parsed.load(name, '.')) return false;
  std::memcpy(mac, parsed.b, sizeof mac);
  return true;
}

}  // namespace

// ---- folder enumerators -------------------------------------------------------------

bool dirEnum::seek() {
  for (;;) {
    if (m_find == INVALID_HANDLE_VALUE) {
      if (m_folder.empty()) return false;
      m_find = FindFirstFileW(wptr(m_folder + m_mask), &m_entry);
      if (m_find == INVALID_HANDLE_VALUE) return false;
    } else if (!FindNextFileW(m_find, &m_entry)) {
      close();
      m_folder.clear();  // the end: a further seek finds nothing
      return false;
    }
    if (check()) return true;
  }
}

void dirEnum::close() {
  if (m_find != INVALID_HANDLE_VALUE) FindClose(m_find);
  m_find = INVALID_HANDLE_VALUE;
}

bool dirEnum::isFile() const { return !(m_entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY); }

bool dirEnum::isDir() const {
  if (!(m_entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const wchar_t* n = m_entry.cFileName;
  return !(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)));
}

bool terminalsDirEnum::check() {
  unsigned char mac[6];
  return isDir() && folderNameMAC(name(), mac);
}

// ---- paths --------------------------------------------------------------------------------

wideString terminalFolderPath(const unsigned char* mac) {
  if (!validMAC(mac)) {
    reportInternalError(EINVAL);
    return {};
  }
  char text[18];
  terminalMACText(mac, text);
  return g_velkorDirs.terminals() + w(text) + w("\\");
}

wideString terminalFolderPathOf(const terminalInfo& info) { return terminalFolderPath(info.mac); }

// ---- the small files -------------------------------------------------------------------

bool readTerminalInfoFiles(terminalInfo& info) {
  info.ip = 0;
  const wideString folder = terminalFolderPathOf(info);
  if (!isFolder(folder)) {
    reportInternalError(ENOENT);
    return false;
  }
  char line[32];
  unsigned address = 0;
  if (readFirstLine(folder + w("ip"), line) && ip(line, &address)) info.ip = address;
  char version[16];
  if (readFirstLine(folder + w("version"), version)) SCOPY(info.version, version);
  char host[32];
  if (readFirstLine(folder + w("host"), host)) SCOPY(info.host, host);
  return true;
}

bool reloadTerminalInfo(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  bool read = readTerminalInfoFiles(record->info);
  record->spec = findSpec(record->info.version);
  return read;
}

namespace {

// The three files of what a terminal says about itself, into a folder that
// exists.
bool writeIPInto(const wideString& folder, const terminalInfo& info,
                 replaceFile::Durability durability = replaceFile::Durability::Durable) {
  if (info.ip == 0) return true;
  char text[16];
  iptoa(info.ip, text);
  return writeSharedFile(folder, "ip", text, durability);
}

bool writeHostInto(const wideString& folder, const terminalInfo& info,
                   replaceFile::Durability durability = replaceFile::Durability::Durable) {
  if (!info.host[0]) return true;
  char host[32];
  SCOPY(host, info.host);
  return writeSharedFile(folder, "host", host, durability);
}

bool writeVersionInto(const wideString& folder, const terminalInfo& info,
                      replaceFile::Durability durability = replaceFile::Durability::Durable) {
  if (!info.version[0]) return true;
  char version[16];
  SCOPY(version, info.version);
  return writeSharedFile(folder, "version", version, durability);
}

}  // namespace

bool writeTerminalIPFile(const terminalInfo& info) {
  const wideString folder = terminalFolderPathOf(info);
  return ensureFolder(folder) && writeIPInto(folder, info);
}

bool writeTerminalHostFile(const terminalInfo& info) {
  const wideString folder = terminalFolderPathOf(info);
  return ensureFolder(folder) && writeHostInto(folder, info);
}

bool writeTerminalVersionFile(const terminalInfo& info) {
  const wideString folder = terminalFolderPathOf(info);
  return ensureFolder(folder) && writeVersionInto(folder, info);
}

bool writeTerminalInfoFiles(const terminalInfo& info, replaceFile::Durability durability) {
  // Discovery writes these for every terminal that answers: the folder is
  // looked at once, not once per file.
  const wideString folder = terminalFolderPathOf(info);
  return ensureFolder(folder) && writeIPInto(folder, info, durability) && writeHostInto(folder, info, durability) &&
         writeVersionInto(folder, info, durability);
}

bool writeTerminalComment(const terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  const wideString folder = terminalFolderPathOf(record->info);
  if (!ensureFolder(folder)) return false;
  int length = SLEN(record->comment);
  if (length >= 64) length = 63;
  if (length == 0) return true;
  return writeUnicodeFile((folder + w("comment")).c_str(), record->comment, length) == 0;
}

bool writeTerminalWOLPort(const terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  const wideString folder = terminalFolderPathOf(record->info);
  if (!ensureFolder(folder)) return false;
  // 7 is the port a magic packet goes to anyway: keeping it as no file means
  // a later save of 7 never leaves an older port behind.
  if (record->wolPort == 0 || record->wolPort == 7) return deleteIfPresent(folder + w("WOLport"));
  unsigned short digits[12];
  intToWideText(record->wolPort, digits);
  return writeUnicodeFile((folder + w("WOLport")).c_str(), digits, SLEN(digits)) == 0;
}

namespace {

template <class Clear>
bool deleteTerminalFile(terminalRecord* record, const char* name, Clear clear) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  clear(*record);
  const wideString folder = terminalFolderPathOf(record->info);
  if (folder.empty()) return false;
  return deleteIfPresent(folder + w(name));
}

}  // namespace

bool deleteTerminalIPFile(terminalRecord* record) {
  return deleteTerminalFile(record, "ip", [](terminalRecord& r) { r.info.ip = 0; });
}

bool deleteTerminalVersionFile(terminalRecord* record) {
  return deleteTerminalFile(record, "version", [](terminalRecord& r) { r.info.version[0] = 0; });
}

bool deleteTerminalComment(terminalRecord* record) {
  return deleteTerminalFile(record, "comment", [](terminalRecord& r) { r.comment[0] = 0; });
}

bool deleteTerminalWOLPort(terminalRecord* record) {
  return deleteTerminalFile(record, "WOLport", [](terminalRecord& r) { r.wolPort = 0; });
}

bool deleteTerminalHostFile() {
  return deleteTerminalFile(g_currentTerminal, "host", [](terminalRecord& r) { r.info.host[0] = 0; });
}

namespace {

void readCommentFile(unsigned short (&comment)[64], const wideString& folder, const folderFiles& files) {
  comment[0] = 0;
  if (!files.mayHave("comment")) return;
  // Read as written: the units up to the first line end.  The configuration
  // reader would take "#" for a comment and drop leading blanks, so a
  // comment such as "Room #5" would not come back as it was saved.
  const wideString path = folder + w("comment");
  const folderListEntry* listed = files.find("comment");
  constexpr int kSmall = 4096;
  std::string bytes;
  size_t at = 0;
  if (listed && listed->size <= kSmall && readSmallFile(path.c_str(), kSmall, bytes)) {
    const bool marked = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                        static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (marked) at = 2;
  } else {
    bytes = readTextFile(path.c_str());  // the mark already dropped
  }
  int n = 0;
  for (; n < 63 && at + 1 < bytes.size(); ++n, at += 2) {
    unsigned short unit = static_cast<unsigned short>(static_cast<unsigned char>(bytes[at]) |
                                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
    if (unit == '\r' || unit == '\n' || unit == 0) break;
    comment[n] = unit;
  }
  comment[n] = 0;
}

void readWOLPortFile(unsigned short& wolPort, const wideString& folder, const folderFiles& files) {
  if (!files.mayHave("WOLport")) return;
  textConfigFile_tmpl<unsigned short, unsigned short> reader;
  if (!reader.open(configPath((folder + w("WOLport")).c_str())) || !reader.read(true)) return;
  int port = 0;
  if (_s2n_R(reader.line.text, port) == S2N_WHOLE && port >= 0 && port <= 65535)
    wolPort = static_cast<unsigned short>(port);
}

}  // namespace

void readTerminalComment(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return;
  }
  record->comment[0] = 0;
  const wideString folder = terminalFolderPathOf(record->info);
  if (folder.empty()) return;
  readCommentFile(record->comment, folder, folderFiles());
}

void readTerminalWOLPort(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return;
  }
  const wideString folder = terminalFolderPathOf(record->info);
  if (folder.empty()) return;
  readWOLPortFile(record->wolPort, folder, folderFiles());
}

bool terminalRecord::setHidden(bool flag) {
  hidden = flag ? 1 : 0;
  const wideString folder = terminalFolderPathOf(info);
  if (folder.empty()) return false;
  if (!flag) return deleteIfPresent(folder + w("hidden"));
  if (!ensureFolder(folder)) return false;
  return writeTextFile((folder + w("hidden")).c_str(), "1") == 0;
}

// ---- DHCP option values -------------------------------------------------------------------

namespace {

// The host name a set, not automatic option 12 gives; false when it gives none.
bool hostNameOption(const terminalRecord& record, char (&host)[32]) {
  host[0] = 0;
  const dhcpOptionValue* option = findDHCPOption(record.dhcpOptions, 12);
  if (!option || option->autoValue || option->length == 0) return false;
  int n = 0;
  for (; n < 31 && n < static_cast<int>(option->length) && option->value[n]; ++n)
    host[n] = static_cast<char>(option->value[n]);
  host[n] = 0;
  return true;
}

}  // namespace

bool applyHostNameOption(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  char host[32];
  if (!hostNameOption(*record, host)) return true;
  SCOPY(record->info.host, host);
  return writeTerminalHostFile(record->info);
}

bool saveTerminalDHCPOptions(terminalRecord* record) {
  if (!applyHostNameOption(record)) return false;
  const wideString folder = terminalFolderPathOf(record->info);
  if (!ensureFolder(folder)) return false;
  return saveDHCPOptionFiles(record->dhcpOptions, folder);
}

bool loadTerminalDHCPOptions(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  const wideString folder = terminalFolderPathOf(record->info);
  if (folder.empty() || !loadDHCPOptionFiles(record->dhcpOptions, folder)) return false;
  return applyHostNameOption(record);
}

// ---- whole terminals ----------------------------------------------------------------------

namespace {

// What a terminal folder's files hold, read without touching anything
// shared (the list, the log aside), so that several folders can be read at
// once.
struct folderRead {
  unsigned char mac[6] = {};
  wideString name, folder;
  folderFiles files;
  unsigned address = 0;
  char version[16] = {};
  char host[32] = {};
  std::vector<dhcpOptionValue> options;
  unsigned short comment[64] = {};
  unsigned short wolPort = 0;
  // The bytes of config.vkc, read ahead with the small files; parsed by the
  // taker, as the parse touches the shared option sets.
  std::unique_ptr<configSource> config;
};

void readFolder(folderRead& r, bool withExtras) {
  char line[32];
  if (!readListedFirstLine(r.files, r.folder, "ip", line) || !ip(line, &r.address)) r.address = 0;
  if (isPseudoTerminal(r.mac))
    SCOPY(r.version, defaultSpecVersion);
  else
    readListedFirstLine(r.files, r.folder, "version", r.version);
  readListedFirstLine(r.files, r.folder, "host", r.host);
  if (r.files.listed())
    loadDHCPOptionFiles(r.options, r.folder, r.files.entries());
  else
    loadDHCPOptionFiles(r.options, r.folder);
  if (withExtras) {
    readCommentFile(r.comment, r.folder, r.files);
    readWOLPortFile(r.wolPort, r.folder, r.files);
    if (r.files.listed() && r.files.mayHave("config.vkc")) {
      r.config = std::make_unique<configSource>();
      const wideString path = r.folder + w("config.vkc");
      // A file that does not open now is opened again by the taker, which
      // reports what it finds.
      if (r.config->open(configPath(path.c_str())) != configSource::OPENED) r.config.reset();
    }
  }
}

// The record of what was read: the address checked against the listed
// terminals, option 12 applied, the hidden mark taken.
terminalRecord* recordOf(folderRead& r, const std::unordered_set<unsigned>* listedAddresses = nullptr) {
  const bool used = r.address != 0 && (listedAddresses ? listedAddresses->count(r.address) != 0
                                                        : isIPUsed(r.address, nullptr));
  if (used) {
    logPrintf("Non-unique IP: %s.", ipToText(r.address));
    r.address = 0;
  }
  terminalRecord* record = terminalRecord::fromInfo(r.address, r.mac, r.host, r.version, r.options);
  // Option 12 names the host.  Its "host" file is written only when it does
  // not hold that very name already (the listed size tells that nothing
  // else is in it): a load of a large store would otherwise rewrite one
  // file per terminal.
  char named[32];
  if (hostNameOption(*record, named)) {
    const folderListEntry* hostFile = r.files.find("host");
    const bool current = hostFile && hostFile->size == std::strlen(named) && std::strcmp(r.host, named) == 0 &&
                         std::strcmp(record->info.host, named) == 0;
    if (!current) applyHostNameOption(record);
  }
  // The mark is there already: only the flag is taken, nothing is written.
  if (r.files.listed() ? r.files.mayHave("hidden") : fileExistW((r.folder + w("hidden")).c_str()))
    record->hidden = 1;
  return record;
}

// fresh: *record was just made and holds the empty configuration, which
// the file is then loaded into in place rather than into a copy that is
// copied over it (a deep copy per terminal at start-up).
void loadConfigFile(const unsigned char* mac, const wideString& folder, const folderFiles& files,
                    terminalRecord** record, configSource* read = nullptr, bool fresh = false) {
  const wideString path = folder + w("config.vkc");
  if (files.listed() ? !files.mayHave("config.vkc") : !fileExistW(path.c_str())) return;
  terminalRecord* existing = record ? *record : nullptr;
  if (existing && fresh) {
    // What a failed load left in it gives way to the empty configuration
    // again, as the record had it.
    if (!existing->config.load(path.c_str(), existing->spec, read)) existing->config = GUIConfigFile();
    return;
  }
  GUIConfigFile loaded;
  if (!loaded.load(path.c_str(), existing ? existing->spec : nullptr, read)) return;
  if (existing) {
    existing->config = loaded;
  } else if (record) {
    terminalInfo info(0, mac, nullptr, nullptr);
    *record = terminalRecord::copy(info, loaded);
  }
}

bool macOfFolderName(const unsigned short* name, unsigned char (&mac)[6]) {
  if (folderNameMAC(name, mac)) return true;
  logPrintf("Bad name: %s.", wstringToString(name ? wideString(name) : wideString()).c_str());
  return false;
}

// The folders' files read ahead of the one that takes them, in order, by a
// few threads: under Wine each open is a trip to the wine server, and with
// a few on their way the trips overlap (more than two helpers only queue
// up at the one wine server and made the load slower).  Anything that
// touches shared state (the list, the option sets, writes) stays with the
// taker.
//
// The hand-over is lock-free, and the taker, rather than wait for a folder
// a helper is still reading, reads the next free one itself: under Wine a
// sleep and a wake-up of the C++ library's mutex and condition variable are
// trips to the wine server too, a few per folder, as many as a file's.
// The taker sleeps only when nothing is left to read, on a slim lock and
// condition variable, which Wine keeps in the process.
class folderReader {
 public:
  explicit folderReader(std::vector<folderRead>& folders)
      : m_folders(folders), m_state(std::make_unique<std::atomic<unsigned char>[]>(folders.size())) {
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t others = folders.size() > 1 ? folders.size() - 1 : 0;
    const size_t helpers = std::min<size_t>({cores > 1 ? cores - 1 : 1, kMaxHelpers, others});
    try {
      for (size_t i = 0; i < helpers; ++i) m_helpers.emplace_back([this] { help(); });
    } catch (...) {
      // Without helpers the taker reads every folder itself.
    }
  }
  ~folderReader() {
    m_next.store(m_folders.size());
    for (std::thread& t : m_helpers) t.join();
  }
  folderReader(const folderReader&) = delete;
  folderReader& operator=(const folderReader&) = delete;

  // Folder i, read; by the taker itself when no helper has started it.
  folderRead& take(size_t i) {
    if (claim(i)) {
      read(i);
      return m_folders[i];
    }
    while (m_state[i].load() != kRead) {
      const size_t ahead = m_next.fetch_add(1);
      if (ahead < m_folders.size()) {
        if (claim(ahead)) read(ahead);
        continue;
      }
      AcquireSRWLockExclusive(&m_lock);
      m_waiting.store(true);
      while (m_state[i].load() != kRead) SleepConditionVariableSRW(&m_done, &m_lock, INFINITE, 0);
      m_waiting.store(false);
      ReleaseSRWLockExclusive(&m_lock);
    }
    return m_folders[i];
  }

 private:
  static constexpr size_t kMaxHelpers = 2;
  enum : unsigned char { kFree, kClaimed, kRead };

  bool claim(size_t i) {
    unsigned char free = kFree;
    return m_state[i].compare_exchange_strong(free, kClaimed);
  }
  void read(size_t i) {
    folderRead& r = m_folders[i];
    r.files = folderFiles(r.folder);
    readFolder(r, true);
    m_state[i].store(kRead);
    // The taker sets its mark before it last looks at the state, under the
    // lock it sleeps with: either it sees this folder read, or the wake-up
    // below waits for that lock and so comes after it sleeps.
    if (m_waiting.load()) {
      AcquireSRWLockExclusive(&m_lock);
      ReleaseSRWLockExclusive(&m_lock);
      WakeAllConditionVariable(&m_done);
    }
  }
  void help() {
    for (;;) {
      const size_t i = m_next.fetch_add(1);
      if (i >= m_folders.size()) return;
      if (claim(i)) read(i);
    }
  }

  std::vector<folderRead>& m_folders;
  std::unique_ptr<std::atomic<unsigned char>[]> m_state;
  std::atomic<size_t> m_next{0};
  std::atomic<bool> m_waiting{false};
  SRWLOCK m_lock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_done = CONDITION_VARIABLE_INIT;
  std::vector<std::thread> m_helpers;
};

}  // namespace

bool readTerminalFolder(const unsigned short* name, terminalRecord** out) {
  if (out) *out = nullptr;
  folderRead r;
  if (!macOfFolderName(name, r.mac)) return false;
  r.folder = terminalFolderPath(r.mac);
  readFolder(r, false);
  terminalRecord* record = recordOf(r);
  if (out)
    *out = record;
  else
    delete record;
  return true;
}

void loadTerminalConfig(const unsigned short* name, terminalRecord** record) {
  unsigned char mac[6];
  if (!macOfFolderName(name, mac)) return;
  loadConfigFile(mac, terminalFolderPath(mac), folderFiles(), record);
}

void loadTerminals() {
  const wideString& terminals = g_velkorDirs.terminals();
  if (terminals.empty()) return;
  CreateDirectoryW(wptr(terminals + w("CD.CD.CD.CD.CD.CD")), nullptr);
  CreateDirectoryW(wptr(terminals + w("BB.BB.BB.BB.BB.BB")), nullptr);

  // The names first, in the enumeration's order, which decides which of two
  // folders keeps an address they share.
  std::vector<folderRead> folders;
  terminalsDirEnum names(terminals, w("??.??.??.??.??.??"));
  while (names.seek()) {
    folderRead r;
    r.name = names.name();
    if (!macOfFolderName(r.name.c_str(), r.mac)) continue;
    r.folder = terminalFolderPath(r.mac);
    folders.push_back(std::move(r));
  }
  names.close();

  // The addresses of the listed terminals, kept beside the list: asking the
  // list itself for each folder would walk it once per terminal.
  std::unordered_set<unsigned> addresses;
  for (const terminalRecord* listed : terminalList) addresses.insert(listed->info.ip);
  folderReader reader(folders);
  for (size_t i = 0; i < folders.size(); ++i) {
    // Each folder is listed once; its readers take what they need from that
    // listing instead of asking the file system again.
    folderRead& r = reader.take(i);
    terminalRecord* record = recordOf(r, &addresses);
    loadConfigFile(r.mac, r.folder, r.files, &record, r.config.get(), true);
    SCOPY(record->comment, r.comment);
    record->wolPort = r.wolPort;
    // The enumeration gives the names in the file system's order (not sorted
    // under Wine), and a case-sensitive file system can hold one MAC twice
    // in two spellings: insert in MAC order, and only once.
    if (insertTerminal(record)) {
      addresses.insert(record->info.ip);
    } else {
      logPrintf("Duplicate terminal folder: %s.", wstringToString(r.name).c_str());
      delete record;
    }
    // What was read is no longer needed.
    r = folderRead();
  }
}

bool saveTerminalConfig(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  const wideString folder = terminalFolderPathOf(record->info);
  if (!ensureFolder(folder)) return false;
  const wideString path = folder + w("config.vkc");
  return record->config.save(path.c_str());
}

bool saveTerminal(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  if (!record->info.hasMAC()) {
    reportInternalError(EINVAL);
    return false;
  }
  if (!writeTerminalInfoFiles(record->info)) return false;
  if (!saveTerminalDHCPOptions(record)) return false;
  if (!record->setHidden(record->hidden != 0)) return false;
  if (record->comment[0] ? !writeTerminalComment(record) : !deleteTerminalComment(record)) return false;
  if (record->wolPort != 0 && record->wolPort != 7 ? !writeTerminalWOLPort(record) : !deleteTerminalWOLPort(record))
    return false;
  return saveTerminalConfig(record);
}

namespace {

void showDeleteError(const wideString& folder, DWORD error) {
  std::wstring message = L"Ошибка удаления каталога \"" + std::wstring(folder.begin(), folder.end()) + L"\": " +
                         std::to_wstring(error);
  russianMessageBox(g_mainWindow, message.c_str(), L"Ошибка", MB_OK | MB_ICONERROR);
}

}  // namespace

bool deleteTerminalFolder() {
  if (!g_currentTerminal) {
    reportInternalError(EINVAL);
    return false;
  }
  const wideString folder = terminalFolderPathOf(g_currentTerminal->info);
  if (folder.empty()) return false;
  if (!isFolder(folder)) return true;
  // The whole folder leaves the store in one step, so that the TFTP and DHCP
  // services never serve a half-deleted terminal.  What the delete cannot
  // remove stays under the aside name, which the store never loads.  The
  // aside names go into a folder of their own beside the terminals' (kept,
  // empty, once made): a new name among thousands of terminal folders costs
  // a search of them all where names are compared in any letter case (Wine
  // on a Linux disk), a new name in a small folder does not.  Where that
  // folder cannot be made, the name goes beside the terminal's.
  const wideString self = withoutSlash(folder);
  const wideString asideIn = g_velkorDirs.terminals() + w(kDeletedFolder);
  DWORD kind = GetFileAttributesW(wptr(asideIn));
  if (kind == INVALID_FILE_ATTRIBUTES && CreateDirectoryW(wptr(asideIn), nullptr)) kind = FILE_ATTRIBUTE_DIRECTORY;
  // a folder of its own, not a file or a link to elsewhere
  const bool inAside =
      kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY) && !(kind & FILE_ATTRIBUTE_REPARSE_POINT);
  // (the terminal's folder is the terminals' folder and its name)
  const wideString asideBase = inAside ? asideIn + w("\\") + self.substr(g_velkorDirs.terminals().size()) : self;
  wideString aside;
  DWORD error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    aside = asideBase + w(".deleted-") + intToWString(static_cast<int>(GetCurrentProcessId())) + w("-") +
            intToWString(attempt);
    if (MoveFileW(wptr(self), wptr(aside))) {
      error = 0;
      break;
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  if (error) {
    showDeleteError(folder, error);
    return false;
  }
  if (deleteFolderTree(aside.c_str(), true)) return true;
  error = GetLastError();
  logPrintf("deleteTerminalFolder: %s kept as %s.", wstringToString(self).c_str(), wstringToString(aside).c_str());
  showDeleteError(folder, error ? error : ERROR_DIR_NOT_EMPTY);
  return false;
}

bool terminalHasMAC(const terminalRecord* record, const char* text) {
  MAC parsed;
  if (!record || !text || !parsed.load(text, ':', true)) {
    reportInternalError(EINVAL);
    return false;
  }
  return sameMAC(parsed.b, record->info.mac);
}
