// The configuration download: fetch, merge, compile, keep, settle the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bootWay.h"
#include "console.h"
#include "dhcpConfig.h"
#include "download.h"
#include "base/files.h"
#include "globalConfig.h"
#include "hardware.h"
#include "misc.h"
#include "misc2.h"
#include "textConfigFile.h"
#include "tftp.h"
#include "unicode.h"

namespace {

// Fetches the terminal's configuration by TFTP or takes it from the boot medium, merges the pieces
// into one file, loads and compiles it into g_config, and then settles the hostname.
// loadConfiguration drives the sequence: the list.vkc line comes first, as it may set the hostname
// used to look for the terminal's own file. While compiling, the hooks fetch further lists on
// demand and share one slot, s_fetchedList, so a list lives only until the next one is fetched.
// Graphics packages are downloaded separately, according to the configured video driver.
constexpr const char* kSource = "globalConfig";

constexpr const char* kList = "/tmp/list.vkc";
constexpr const char* kListPart = "/tmp/list.vkc.tmp";
constexpr const char* kSum = "/tmp/list.vkc.sum";
constexpr const char* kConfig = "/tmp/config.vkc";
constexpr const char* kAll = "/tmp/all.vkc";
constexpr const char* kPiece = "/tmp/tmp.vkc";
constexpr const char* kMediumCopy = "/bootmedia/configs/config.vkc";


// The list last given to compile; freed by the next hook and after compiling.
optionList* s_fetchedList = nullptr;
// all.vkc arrived whole in this load (never trust a file merely being there).
bool s_allArrived = false;

void _freeFetchedList() {
  delete s_fetchedList;
  s_fetchedList = nullptr;
}

bool fetch(const char* local, const char* name, const char* folder) {
  return tftp_recvfile(local, name, g_dhcp_rw.configsPrefix, folder);
}

// A line shown in the log: UTF-8, cut past 502 bytes with "...".
struct shownLine {
  char text[508] = "";
  explicit shownLine(const unsigned short* line) { SCAT_CHAR2UTF8(text, line); }
};

// Does not return, and the callers rely on that: they go on to index the line without another
// check.
[[noreturn]] void badListLine(const unsigned short* line) {
  fatalScreen("Incorrect line in list.vkc:\n%s\n", shownLine(line).text);
}

bool isBlank(unsigned short c) { return c == ' ' || c == '\t'; }

// A part of a "(user@host)" group without its blanks, 8-bit.
template <int N>
void trimmedPart(const unsigned short* from, const unsigned short* to, char (&out)[N]) {
  while (from < to && isBlank(*from)) ++from;
  while (to > from && isBlank(to[-1])) --to;
  // Blanks inside the part stay, and text past N - 1 characters is dropped. Only the low byte of
  // each character is kept, so this suits names in Latin characters.
  int n = 0;
  for (; from < to && n < N - 1; ++from) out[n++] = static_cast<char>(*from & 0xFF);
  out[n] = 0;
}

// Loads a fetched file with the loader of its scope (L) into the slot; a
// file that does not load is a fatal internal error of the calling hook.
template <int L>
optionList* loadIntoSlot(const char* path, const char* hook) {
  // The loader ends with this function, so the slot gets a list object of its own on the heap. The
  // slot must already be empty, or the pointer to the earlier list would be lost.
  CLSI<L> loader;
  if (!loader.load(path)) fatalInternalError(kSource, __LINE__, hook);
  s_fetchedList = new optionList(loader.options);
  return s_fetchedList;
}

// Fetches one named list for a keyword met while compiling. The list returned before is freed
// first, so a caller must not keep it across calls. Every failure ends in a fatal screen, so a
// returned pointer is never null.
optionList* fetchPiece(const char* name, const char* folder, const char* keyword) {
  _freeFetchedList();
  if (g_boot_rw.localConfig) fatalScreen("'%s' keyword is not supported in local configs.", keyword);
  char file[256];
  // snprintf returns the length the whole text needs, so a cut name is noticed: 251 characters
  // plus ".vkc" just fit, 252 are refused.
  const int n = std::snprintf(file, sizeof file, "%s.vkc", name);
  if (n < 0 || n >= static_cast<int>(sizeof file) || !fetch(kPiece, file, folder))
    fatalScreen("не могу получить файл конфигурации \"%s\", указанный\nпараметром %s."_con, name, keyword);
  logFile(kPiece);
  return std::strcmp(folder, "Templates") == 0 ? loadIntoSlot<1>(kPiece, "getTemplateOptionList")
                                                : loadIntoSlot<2>(kPiece, "getConnectionOptionList");
}

// The hooks as the model's provider of lists.
class terminalConfigLists : public configListProvider {
 public:
  // The leading :: picks the global hook; without it the method would call itself without end.
  const optionList* getAllVkcOptionList() const override { return ::getAllVkcOptionList(); }
  const optionList* getTemplateOptionList(const char* name) const override { return ::getTemplateOptionList(name); }
  const optionList* getConnectionOptionList(const char* name) const override {
    return ::getConnectionOptionList(name);
  }
};
// Handed to compile by loadConfiguration (not put in force for every
// compile of the process: a program that compiles a configuration of its own
// must not start fetching).
const terminalConfigLists s_lists;

// Gives 17 characters and the closing zero, such as 00:1A:2B:3C:4D:5E with ':' and upper set.
void macText(char (&out)[18], char separator, bool upper) {
  const unsigned char* m = g_hw_rw.mac;
  std::snprintf(out, sizeof out, upper ? "%02X%c%02X%c%02X%c%02X%c%02X%c%02X" : "%02x%c%02x%c%02x%c%02x%c%02x%c%02x",
                m[0], separator, m[1], separator, m[2], separator, m[3], separator, m[4], separator, m[5]);
}

}  // namespace

// ---- the compile hooks ----------------------------------------------------------

optionList* getAllVkcOptionList() {
  // The earlier list is freed even when this call then returns null.
  _freeFetchedList();
  if (g_boot_rw.localConfig || !s_allArrived || !fileExist(kAll)) return nullptr;
  return loadIntoSlot<1>(kAll, "getAllVkcOptionList");
}

optionList* getTemplateOptionList(const char* name) { return fetchPiece(name ? name : "", "Templates", "template"); }

// Without a name there is nothing to fetch, and the list in the slot stays as it is.
optionList* getConnectionOptionList(const char* name) {
  if (!name || !name[0]) return nullptr;
  return fetchPiece(name, "Connections", "connection");
}

// ---- merging ------------------------------------------------------------------------

bool _addConfig(const char* path) {
  // Appends one file to the sum and deletes it once it is written whole. On failure the source
  // file stays in place.
  mm_file file;
  if (!file.open(path)) return internalErrorAt(kSource, "_addConfig", __LINE__), false;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(file.data);
  const int n = file.size;
  // The text as UTF-16LE: copied (with or without its mark) or widened.
  const unsigned char* copy = nullptr;
  int copyLength = 0;
  const unsigned char* widen = nullptr;
  int widenLength = 0;
  // The tests go from the surest sign to the weakest: a UTF-16LE mark, a UTF-8 mark, then a zero
  // second byte, as in "a" stored as 61 00. Anything else is widened byte by byte, 61 becoming 61
  // 00. An empty file ends up there too and adds only the separator.
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    copy = b + 2, copyLength = n - 2;
  } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    widen = b + 3, widenLength = n - 3;
  } else if (n >= 2 && b[1] == 0) {
    copy = b, copyLength = n;
  } else {
    widen = b, widenLength = n;
  }
  // A stray last byte of a UTF-16 file would put every later file on odd
  // offsets: it is dropped.
  copyLength &= ~1;

  // The first piece creates the sum and later ones extend it. loadConfiguration takes the mere
  // existence of this file as the sign that there is something to merge. A symbolic link in its
  // place makes the open fail.
  const int fd = retryEINTR([] { return ::open(kSum, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644); });
  if (fd < 0) return internalErrorAt(kSource, "_addConfig", __LINE__), false;
  FDHandler sum;
  sum.setFD(fd);
  // A line end in UTF-16LE before each piece keeps its first line from joining an unfinished last
  // line of the piece before.
  bool written = fullWrite(fd, "\n\0", 2);
  if (written && copyLength) written = fullWrite(fd, copy, copyLength);
  // Widens in blocks of 4096 characters, so 10000 bytes go out as 4096, 4096 and 1808 characters.
  for (int at = 0; written && at < widenLength;) {
    unsigned char wide[8192];
    int units = 0;
    for (; at < widenLength && units < 4096; ++at, ++units) {
      wide[2 * units] = widen[at];
      wide[2 * units + 1] = 0;
    }
    written = fullWrite(fd, wide, 2 * units);
  }
  if (!written) return internalErrorAt(kSource, "_addConfig", __LINE__), false;
  // The pointers copy and widen lead into the file's data, so it can be closed only after the last
  // write.
  file.close();
  unlink(path);
  return sum.close();
}

// ---- list.vkc ---------------------------------------------------------------------------

bool _tryToDownloadIndividualEntry() {
  // Looks for the terminal's MAC in list.vkc, applies the rest of that line and collects the
  // include files it names. False means no list or no matching line, and then nothing has been set
  // or added.
  if (!fetch(kList, "list.vkc", "Everyone")) return false;
  logFile(kList);
  char mac[18];
  macText(mac, ':', true);
  // Only the twelve hex digits are compared, not the separators: a line starting 00-1a-2b-3c-4d-5e
  // matches 00:1A:2B:3C:4D:5E. The wanted digits are upper case because each character of the line
  // is raised before the comparison.
  const char want[12] = {mac[0], mac[1], mac[3], mac[4], mac[6], mac[7], mac[9], mac[10], mac[12], mac[13], mac[15], mac[16]};

  configSource source;
  if (source.open(kList) != configSource::OPENED) fatalInternalError(kSource, __LINE__, "_tryToDownloadIndividualEntry");
  anytextReader files;
  files.attach(source);
  anytextConfigFile& reader = files.reader;
  static const int positions[12] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
  bool found = false;
  // Testing found before reading keeps the matching line current, and the code after the loop
  // still needs it.
  while (!found && reader.read(false)) {
    const unsigned short* line = reader.line().text;
    // Position 16 is read below, so 17 characters are the least a line may have. A short line
    // before the match is fatal; lines after the match are not looked at.
    if (unilen(line) < 17) badListLine(line);
    found = true;
    for (int i = 0; i < 12 && found; ++i) found = vk_detail::upperCode(line[positions[i]]) == want[i];
  }
  if (!found) {
    unlink(kList);
    return false;
  }

  // The rest of the line, at most 255 characters.
  unsigned short rest[256];
  // The line has at least 17 characters, so this points at the terminating zero at the furthest.
  const unsigned short* p = reader.line().text + 17;
  while (isBlank(*p)) ++p;
  SCOPY(rest, p);
  amessage("My line in list.vkc: \"%s\".", shownLine(rest).text);
  p = rest;
  // The group is optional and may be (user@host), (host) or (@host). For "( bob @ term1 ) a.vkc
  // b.vkc" the user becomes bob and the hostname term1, then a.vkc and b.vkc are fetched in that
  // order. An empty part leaves the present value alone.
  if (*p == '(') {
    ++p;
    while (isBlank(*p)) ++p;
    const unsigned short* close = p;
    while (*close && *close != ')') ++close;
    if (!*close) badListLine(rest);
    const unsigned short* at = p;
    while (at < close && *at != '@') ++at;
    char host[128];
    if (at < close) {
      char user[128];
      trimmedPart(p, at, user);
      if (user[0]) {
        amessage("Set username to %s.", user);
        if (!config_setValue(item__user, u8_to_u16(user))) internalErrorAt(kSource, "_tryToDownloadIndividualEntry", __LINE__);
      }
      trimmedPart(at + 1, close, host);
    } else {
      trimmedPart(p, close, host);
    }
    if (host[0]) {
      amessage("Set hostname to %s.", host);
      SCOPY(g_dhcp_rw.hostname, host);
    }
    p = close + 1;
  }
  for (;;) {
    while (isBlank(*p)) ++p;
    if (!*p) break;
    char name[64];
    int n = 0;
    // The whole word is passed over even when the name is full. Of 70 characters the first 63 are
    // used, and the other 7 do not turn into a second name.
    for (; *p && !isBlank(*p); ++p)
      if (n < 63) name[n++] = static_cast<char>(*p & 0xFF);
    name[n] = 0;
    if (!fetch(kListPart, name, "ListIncludes"))
      fatalScreen("не могу получить файл конфигурации \"%s\", указанный\nв файле Everyone\\list.vkc."_con, name);
    logFile(kListPart);
    if (!_addConfig(kListPart)) internalErrorAt(kSource, "_tryToDownloadIndividualEntry", __LINE__);
  }
  unlink(kList);
  return true;
}

// ---- the whole load ------------------------------------------------------------------------

bool loadConfiguration() {
  // Returns true when a list line, a file of the terminal's own or a copy on the medium was found.
  // With all.vkc alone the configuration is still compiled, but the result is false.
  bool found = false;
  bool ownArrived = false;  // /tmp/config.vkc holds a whole file of the terminal's
  bool fromMedium = g_boot_rw.localConfig;
  s_allArrived = false;
  char mac[18];
  macText(mac, '.', true);

  if (!fromMedium) {
    // Must come before the search below, since the matching line can set the hostname that names
    // the second candidate.
    const bool listed = _tryToDownloadIndividualEntry();
    unlink(kConfig);
    char name[64];
    // The candidates under Terminals, first hit wins: 00.1A.2B.3C.4D.5E/config.vkc (with the
    // separator from the DHCP record), term1.vkc if there is a hostname, 00.1A.2B.3C.4D.5E.vkc,
    // default.vkc.
    std::snprintf(name, sizeof name, "%s%cconfig.vkc", mac, g_dhcp_rw.slash);
    ownArrived = fetch(kConfig, name, "Terminals");
    if (!ownArrived && g_dhcp_rw.hostname[0]) {
      std::snprintf(name, sizeof name, "%s.vkc", g_dhcp_rw.hostname);
      ownArrived = fetch(kConfig, name, "Terminals");
    }
    if (!ownArrived) {
      std::snprintf(name, sizeof name, "%s.vkc", mac);
      ownArrived = fetch(kConfig, name, "Terminals");
    }
    if (!ownArrived) ownArrived = fetch(kConfig, "default.vkc", "Terminals");
    if (ownArrived) logFile(kConfig);
    found = ownArrived || listed;
    s_allArrived = fetch(kAll, "all.vkc", "Everyone");
    if (s_allArrived) logFile(kAll);
    if (!found && !s_allArrived) {
      // Nothing came over the network. Only a USB or hard-disk boot goes on, with the copy on its
      // medium; other boots stop here with g_config not loaded.
      if (g_boot_rw.kind != BOOT_USB && g_boot_rw.kind != BOOT_HDD) return false;
      fromMedium = true;
    }
  }

  if (fromMedium) {
    char lower[18], path[64];
    // File names on the medium use the MAC in lower case, unlike those on the server.
    macText(lower, '.', false);
    std::snprintf(path, sizeof path, "configs/%s.vkc", lower);
    if (getLocal(kConfig, path)) {
      amessage("Individual config for %s:", mac);
    } else if (getLocal(kConfig, "/configs/config.vkc")) {
      amessage("Common local disk config:");
    } else {
      amessage("Local config not found. Fatal error.");
      return false;
    }
    logFile(kConfig);
    ownArrived = true;
    // A boot set to local configuration reads the medium by choice, so only the fallback is
    // announced.
    if (!g_boot_rw.localConfig)
      messageScreen("Терминал пытался скачать конфигурационный файл по сети,\nно не смог. Сейчас будет использоватся "
                    "конфигурационный\nфайл, который был скачан при прошлой загрузке и сохранен\nна диске.\n\n"
                    "Пожалуйста, свяжитесь с системным администратором."_con,
                    "  ESC Выход"_con, -1);
    found = true;
  }

  // The ListIncludes files first, the terminal's own file last.
  if (fileExist(kSum)) {
    if (ownArrived && !_addConfig(kConfig)) internalErrorAt(kSource, "loadConfiguration", __LINE__);
    // Moves the merged text to the path loaded below and removes the sum in the same step, so a
    // later load does not append to this one.
    if (rename(kSum, kConfig) != 0) internalErrorAt(kSource, "loadConfiguration", __LINE__);
  } else if (!ownArrived) {
    // Nothing of the terminal's own: an empty file, never a partial one.
    streamOutFile empty;
    if (!empty.open(kConfig)) internalErrorAt(kSource, "loadConfiguration", __LINE__);
  }

  // Into g_config itself: a user name from list.vkc is already there, and a
  // "user" line of the files replaces it.
  if (!g_config.load(kConfig)) fatalInternalError(kSource, __LINE__, "loadConfiguration");
  // Compiling calls back into the hooks through s_lists, so all.vkc and its flag have to last
  // until it returns.
  if (!g_config.compile(s_lists)) fatalInternalError(kSource, __LINE__, "loadConfiguration");
  _freeFetchedList();
  unlink(kAll);
  s_allArrived = false;

  // A configuration built from all.vkc alone does not replace the copy on the medium, because
  // found is false then.
  if (found && (g_boot_rw.kind == BOOT_USB || g_boot_rw.kind == BOOT_HDD)) {
    if (!reMountBootMedia(false)) {
      amessage("Unable to write to boot media. Is it right?");
    } else {
      // The save must stay between the two remounts. It writes the merged configuration, so a
      // later boot without a server does not need the ListIncludes files.
      if (!g_config.save(kMediumCopy)) internalErrorAt(kSource, "loadConfiguration", __LINE__);
      reMountBootMedia(true);
    }
  }
  if (!config_save()) internalErrorAt(kSource, "loadConfiguration", __LINE__);

  // The configured client hostname wins. Otherwise the name already in the DHCP record stays,
  // possibly set from list.vkc, and only an empty one is replaced by a default made from the MAC.
  const unsigned short* clientHost = config_value(item__clienthostname);
  if (clientHost && clientHost[0]) {
    SCOPY(g_dhcp_rw.hostname, clientHost);
  } else if (!g_dhcp_rw.hostname[0]) {
    defaultHostname(g_dhcp_rw.hostname, g_hw_rw.mac);
  }
  amessage("Hostname: \"%s\".", g_dhcp_rw.hostname);
  return found;
}

// ---- graphics packages ----------------------------------------------------------------------

void downloadGraphicPacket() {
  const struct_videoDriver* driver = config_video();
  if (!driver) return internalErrorAt(kSource, "downloadGraphicPacket", __LINE__);
  char name[64];
  // Setting bit 0x20 makes an ASCII capital lower case: 'X' (0x58) becomes 'x' (0x78).
  name[0] = static_cast<char>(driver->kind->letter | 0x20);
  name[1] = 0;
  if (!downloadPackage(nullptr, name)) fatalInternalError(kSource, __LINE__, "downloadGraphicPacket");
  // Kind X needs one more package for its driver: a driverName of "vesa" gives the order x, xvesa,
  // graphic. Any failed download is fatal.
  if (driver->kind->letter == 'X') {
    std::snprintf(name, sizeof name, "x%s", driver->driverName);
    if (!downloadPackage(nullptr, name)) fatalInternalError(kSource, __LINE__, "downloadGraphicPacket");
  }
  if (!downloadPackage(nullptr, "graphic")) fatalInternalError(kSource, __LINE__, "downloadGraphicPacket");
}
