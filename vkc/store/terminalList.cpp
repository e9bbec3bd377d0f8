/*
 * Keeps the one list of terminal records in ascending order of MAC bytes and looks records up by
 * MAC, address or host. Insertion finds its place by halving, so it relies on that order; sorting
 * restores it if it was lost. The list owns its records, and the two routines that delete them
 * also reset the shared pointers to the current and the last found terminal. Setting a version
 * passes through to the store's file, while address and comment setters change memory only and
 * leave saving to the caller.
 */
#include "vkc/store/terminalList.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "internalError.h"
#include "misc.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/store/versionSpecs.h"

std::vector<terminalRecord*> terminalList;
terminalRecord* g_currentTerminal = nullptr;
terminalRecord* lastFoundTerminal = nullptr;

const unsigned char bootCDMAC[6] = {0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD};
const unsigned char bootUSBMAC[6] = {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};

namespace {

bool acceptEverySubnet(unsigned) { return true; }

// N counts the literal's closing zero, so the array's data() can be read as a zero-terminated
// string.
template <size_t N>
constexpr std::array<unsigned short, N> units(const char16_t (&text)[N]) {
  std::array<unsigned short, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = text[i];
  return out;
}

// The two names as the pages show them.
constexpr auto kBootCDName = units(u"Загрузочный CD");
constexpr auto kBootUSBName = units(u"Загрузочный USB");

// Windows-1251 of the Cyrillic letters U+0410..U+044F is 0xC0..0xFF.
char cp1251(unsigned short unit) {
  // U+0417 gives 0x0417 - 0x0410 + 0xC0 = 0xC7. A unit outside both this range and ASCII becomes
  // '?'.
  if (unit >= 0x0410 && unit <= 0x044F) return static_cast<char>(unit - 0x0410 + 0xC0);
  return unit < 0x80 ? static_cast<char>(unit) : '?';
}

const unsigned short* pseudoName(const unsigned char* mac) {
  if (sameMAC(mac, bootCDMAC)) return kBootCDName.data();
  if (sameMAC(mac, bootUSBMAC)) return kBootUSBName.data();
  return nullptr;
}

}  // namespace

// While this default stands, setTerminalIP never returns 3.
terminalSubnetCheckFn g_terminalSubnetCheck = acceptEverySubnet;

// ---- identity -------------------------------------------------------------------

terminalInfo::terminalInfo(unsigned address, const unsigned char* macBytes, const char* hostName,
                           const char* versionText) {
  ip = address;
  if (macBytes) std::memcpy(mac, macBytes, sizeof mac);
  SCOPY(host, hostName);
  SCOPY(version, versionText);
}

bool terminalInfo::hasMAC() const { return validMAC(mac); }
bool terminalInfo::hasValidIP() const { return isValidIP(ip); }

void terminalMACText(const unsigned char* mac, char (&out)[18]) { macToText(mac, '.', false, out); }

// ---- the record ---------------------------------------------------------------------

terminalRecord::terminalRecord(unsigned ip, const unsigned char* mac, const char* host)
    : info(ip, mac, host, nullptr), spec(findSpec(info.version)) {}

terminalRecord::~terminalRecord() = default;

terminalRecord* terminalRecord::fromInfo(unsigned ip, const unsigned char* mac, const char* host,
                                         const char* version, const std::vector<dhcpOptionValue>& options) {
  terminalRecord* record = new terminalRecord(ip, mac, host);
  SCOPY(record->info.version, version);
  // The constructor looked up the empty version, so the table is looked up again once the text is
  // in place.
  record->spec = findSpec(record->info.version);
  record->dhcpOptions = options;
  return record;
}

terminalRecord* terminalRecord::copy(const terminalInfo& info, const GUIConfigFile& config) {
  terminalRecord* record = new terminalRecord(0, nullptr, nullptr);
  record->info = info;
  record->config = config;
  // The table stays none even when info carries a version text; a caller that needs one sets it
  // afterwards.
  record->spec = nullptr;
  return record;
}

bool terminalRecord::setVersion(const versionSpec* newSpec) {
  spec = newSpec;
  if (newSpec) {
    // The text must change before the write, because the file is written from info.version.
    SCOPY(info.version, newSpec->name);
    return writeTerminalVersionFile(info);
  }
  // This call also empties info.version, before it tries the delete.
  return deleteTerminalVersionFile(this);
}

// ---- the list ---------------------------------------------------------------------------

namespace {

// The MAC texts' order without making the texts: each byte is two upper
// case hex digits, and in ASCII "0".."9" come before "A".."F", so the texts
// order as the bytes do.
int compareMACText(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, 6); }

}  // namespace

bool insertTerminal(terminalRecord* record) {
  if (!record) {
    reportInternalError(EINVAL);
    return false;
  }
  // The list is kept in MAC text order, so the place is found by halving:
  // a start-up load of thousands of folders inserts every one of them.
  auto it = std::lower_bound(terminalList.begin(), terminalList.end(), record,
                             [](const terminalRecord* listed, const terminalRecord* key) {
                               return compareMACText(listed->info.mac, key->info.mac) < 0;
                             });
  // lower_bound stops at the first MAC not less than the new one, so a duplicate can only be at
  // this place. All-zero MACs compare equal too: at most one record without a MAC gets in.
  if (it != terminalList.end() && compareMACText(record->info.mac, (*it)->info.mac) == 0) return false;
  terminalList.insert(it, record);
  return true;
}

void sortTerminalList() {
  std::stable_sort(terminalList.begin(), terminalList.end(), [](const terminalRecord* a, const terminalRecord* b) {
    return compareMACText(a->info.mac, b->info.mac) < 0;
  });
}

void clearTerminalList() {
  // Pointers to listed records held elsewhere dangle after this; only the two globals below are
  // reset.
  for (terminalRecord* record : terminalList) delete record;
  terminalList.clear();
  g_currentTerminal = nullptr;
  lastFoundTerminal = nullptr;
}

void eraseTerminal(terminalRecord* record) {
  if (!record) return;
  // The search is by pointer, not by MAC, so it does not depend on the sort order. A record that
  // is not listed is still deleted below.
  for (auto it = terminalList.begin(); it != terminalList.end(); ++it)
    if (*it == record) {
      terminalList.erase(it);
      break;
    }
  if (lastFoundTerminal == record) lastFoundTerminal = nullptr;
  if (g_currentTerminal == record) g_currentTerminal = nullptr;
  delete record;
}

bool findTerminal(const terminalInfo& key, terminalRecord** out) {
  const bool byMAC = key.hasMAC(), byIP = key.hasValidIP(), byHost = key.host[0] != 0;
  if (!byMAC && !byIP && !byHost) return false;
  for (terminalRecord* record : terminalList) {
    const terminalInfo& info = record->info;
    bool match;
    if (byMAC && info.hasMAC())
      match = sameMAC(key.mac, info.mac);
    else if (byIP && info.hasValidIP())
      match = key.ip == info.ip;
    else if (byHost && info.host[0])
      match = strCASEcmp(key.host, info.host);
    else
      continue;
    if (match) {
      if (out) *out = record;
      return true;
    }
  }
  if (out) *out = nullptr;
  return false;
}

bool findTerminalAny(const terminalInfo& key) {
  // Reset before the key is checked, so a key with nothing usable also leaves none.
  lastFoundTerminal = nullptr;
  const bool byMAC = key.hasMAC(), byIP = key.hasValidIP(), byHost = key.host[0] != 0;
  if (!byMAC && !byIP && !byHost) return false;
  for (terminalRecord* record : terminalList) {
    const terminalInfo& info = record->info;
    // Unlike in findTerminal, a differing MAC does not rule a record out: an equal address or host
    // is enough.
    if ((byMAC && info.hasMAC() && sameMAC(key.mac, info.mac)) || (byIP && info.hasValidIP() && key.ip == info.ip) ||
        (byHost && info.host[0] && strCASEcmp(key.host, info.host))) {
      lastFoundTerminal = record;
      return true;
    }
  }
  return false;
}

// Address 0 would match every record whose address is unknown, so callers rule it out first.
bool isIPUsed(unsigned ip, const terminalRecord* except) {
  return std::any_of(terminalList.begin(), terminalList.end(),
                     [&](const terminalRecord* r) { return r != except && r->info.ip == ip; });
}

int setTerminalIP(terminalRecord* record, unsigned ip) {
  if (!record || !isValidIP(ip)) return 1;
  // An unset check accepts the address. Uniqueness is not tested here; checkTerminalIP does that
  // before it calls.
  if (g_terminalSubnetCheck && !g_terminalSubnetCheck(ip)) return 3;
  record->info.ip = ip;
  return 0;
}

int checkTerminalIP(unsigned proposed) {
  // Tested first, so 0 succeeds even with no current terminal, and the record keeps its old
  // address.
  if (proposed == 0) return 0;
  if (!g_currentTerminal) return 1;
  // The current terminal is left out, so proposing the address it already has is no conflict.
  if (isIPUsed(proposed, g_currentTerminal)) return 2;
  return setTerminalIP(g_currentTerminal, proposed);
}

// ---- display names ---------------------------------------------------------------------

bool isPseudoTerminal(const unsigned char* mac) { return pseudoName(mac) != nullptr; }

bool terminalDisplayNameA(const unsigned char* mac, char (&out)[32]) {
  out[0] = 0;
  if (const unsigned short* name = pseudoName(mac)) {
    int i = 0;
    // Stops at 31 characters to leave room for the closing zero.
    for (; name[i] && i < 31; ++i) out[i] = cp1251(name[i]);
    out[i] = 0;
    return true;
  }
  char text[18];
  macToText(mac, ':', false, text);
  SCOPY(out, text);
  return false;
}

bool terminalDisplayName(const unsigned char* mac, unsigned short (&out)[32]) {
  out[0] = 0;
  if (const unsigned short* name = pseudoName(mac)) {
    SCOPY(out, name);
    return true;
  }
  char text[18];
  macToText(mac, ':', false, text);
  SCOPY(out, text);
  return false;
}

std::u16string terminalComment(const terminalRecord* record) {
  std::u16string out;
  // The bound of 64 ends the loop even if the array holds no zero.
  for (size_t i = 0; i < 64 && record->comment[i]; ++i) out += static_cast<char16_t>(record->comment[i]);
  return out;
}

void setTerminalComment(terminalRecord* record, const std::u16string& text) {
  size_t n = 0;
  // A text of 70 units keeps units 0 to 62, and the zero goes to index 63, the last one.
  for (; n < text.size() && n < 63; ++n) record->comment[n] = text[n];
  record->comment[n] = 0;
}
