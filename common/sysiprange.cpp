/*
 * Works out which IPv4 addresses may be handed out. The constructor reads the ip_range file, and
 * each line that parses, is in order and fits one interface goes into both m_working and
 * m_configured. Reserved terminal addresses and the server's own addresses are then cut out of
 * m_working alone, so m_configured keeps the ranges as accepted. The free functions at the end
 * answer from the set held in g_sysiprange and cope with there being none.
 */
#include "sysiprange.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "common/files.h"
#include "internalError.h"
#include "textConfigFile.h"
#include "velkorDirs.h"
#include "vkcLog.h"
#include "win32text.h"

sharedHolder<sysiprange> g_sysiprange;

namespace {

// Internal-error codes of the range file's bad lines.
constexpr int kErrorSideTooLong = 14101;
constexpr int kErrorBadAddress = 14102;
constexpr int kErrorNotOrdered = 14103;
constexpr int kErrorNoFile = 14104;

// The "ip" file holds a dotted address; anything much longer is no address.
constexpr int kIpFileLimit = 256;

// Ranges are compared and counted in host order, since the network-order value does not grow with
// the address on a little-endian machine.
unsigned hostOrder(unsigned address) { return ntohl(address); }
unsigned netOrder(unsigned address) { return htonl(address); }

// A whole dotted address, blanks allowed around its numbers and nothing
// else after it.
bool parseSide(const char* text, unsigned* address) { return ip(text, address); }

}  // namespace

// ---- sysipstack ------------------------------------------------------------

const ipMacPair* sysipstack::find(unsigned address) const {
  // The result points into pairs itself, so do not keep it across a call to release.
  for (const ipMacPair& p : pairs)
    if (p.address == address) return &p;
  return nullptr;
}

bool sysipstack::release(unsigned address) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->address != address) continue;
    char mac[18];
    // The text is made before the erase, which destroys the pair that it->mac belongs to. The 18
    // bytes are 17 characters and a NUL.
    macToText(it->mac, ':', false, mac);
    logPrintf("sysipstack: Released pair IP %s, MAC %s.", ipToText(address), mac);
    pairs.erase(it);
    return true;
  }
  return false;
}

// ---- the range line -------------------------------------------------------------

bool isRangeSeparator(char c) { return c == '-' || c == 0; }

bool isRangeOrdered(unsigned first, unsigned last) { return hostOrder(last) >= hostOrder(first); }

bool splitRangeLine(const char* line, char (&first)[kRangeSideMax + 1], char (&last)[kRangeSideMax + 1]) {
  first[0] = last[0] = 0;
  if (!line) return false;
  const char* p = line;
  int n = 0;
  for (; !isRangeSeparator(*p); ++p) {
    if (n >= kRangeSideMax) {
      reportInternalError(kErrorSideTooLong);
      return false;
    }
    first[n++] = *p;
  }
  first[n] = 0;
  while (*p == '-') ++p;
  n = 0;
  for (; *p; ++p) {
    if (n >= kRangeSideMax) {
      reportInternalError(kErrorSideTooLong);
      return false;
    }
    last[n++] = *p;
  }
  last[n] = 0;
  return true;
}

bool holdsRange(const sysipinterface& interface, unsigned first, unsigned last) {
  // No log line here, because another interface may still hold the range. A record with mask 0 and
  // network 0 accepts any range.
  if ((first & interface.mask) != interface.network) return false;
  if (first == last || (last & interface.mask) == interface.network) return true;
  char firstText[16], lastText[16];
  iptoa(first, firstText);
  iptoa(last, lastText);
  logPrintf("WARNING! sysiprange: Range '%s-%s' contains IPs is from different subnets.", firstText, lastText);
  return false;
}

// ---- sysiprange ----------------------------------------------------------------------

sysiprange::sysiprange(sysiplist* interfaces) : m_interfaces(interfaces) {
  logPrintf("sysiprange: Determining IP ranges...");
  readRangesFile();
  if (m_working.empty()) return;

  logPrintf("sysiprange: Reading reserved IPs (terminal IP) to delete from ranges...");
  unsigned reserved[kMaxReservedTerminalIPs];
  const int found = readReservedTerminalIPs(reserved);
  for (int i = 0; i < found; ++i) removeIP(reserved[i]);

  logPrintf("sysiprange: Reading server interfaces to delete from ranges...");
  if (m_working.empty()) return;
  // Every address of the server, whatever the DHCP service binds to.
  sysiplist own("", 0);
  // Mode 0 leaves the list unfiltered, so addresses outside the bind list are cut out as well.
  for (int i = 0; i < own.count(); ++i) removeIP(own.ip(i));
  logRanges();
}

sysiprange::~sysiprange() { delete m_interfaces; }

int sysiprange::findInterface(unsigned first, unsigned last) {
  if (!m_interfaces) return -1;
  for (int i = 0; i < m_interfaces->count(); ++i) {
    sysipinterface* record = nullptr;
    if (m_interfaces->record(i, &record) && holdsRange(*record, first, last)) return i;
  }
  return -1;
}

// Gives 1 when the range was added, 2 when it is valid but no interface holds it, and 0 when the
// line is unusable.
int sysiprange::addRangeLine(const char* line) {
  char sides[2][kRangeSideMax + 1];
  if (!splitRangeLine(line, sides[0], sides[1])) return 0;
  unsigned value = 0;
  for (char* side : sides)
    if (parseSide(side, &value) && value == 0) side[0] = 0;

  unsigned first = 0, last = 0;
  // One filled side makes a range of one address. If both are empty, the empty first side is
  // chosen and goes through the same parse check.
  const char* single = !sides[1][0] ? sides[0] : !sides[0][0] ? sides[1] : nullptr;
  if (single) {
    if (!parseSide(single, &first)) {
      reportInternalError(kErrorBadAddress);
      return 0;
    }
    last = first;
  } else if (!parseSide(sides[0], &first) || !parseSide(sides[1], &last)) {
    reportInternalError(kErrorBadAddress);
    return 0;
  }
  if (!isRangeOrdered(first, last)) {
    reportInternalError(kErrorNotOrdered);
    return 0;
  }
  if (findInterface(first, last) < 0) {
    logPrintf("WARNING! sysiprange: No interface available for range '%s'.", line);
    return 2;
  }
  logPrintf("sysiprange: Added IP range: '%s'.", line);
  m_working.push_back({first, last});
  m_configured.push_back({first, last});
  return 1;
}

void removeIPFromRanges(std::vector<ipRangePair>& ranges, unsigned address) {
  // In 64 bits, so that cutting 0.0.0.0 or 255.255.255.255 off a range's
  // edge empties it instead of wrapping round the address space.
  const long long x = hostOrder(address);
  // No early exit after a hit: ranges may overlap, so the address can sit in several of them.
  for (size_t i = 0; i < ranges.size();) {
    long long f = hostOrder(ranges[i].first), l = hostOrder(ranges[i].last);
    // Both edge tests run before the comparison. For a range of just this address they give f = x
    // + 1 and l = x - 1, and the range is erased; i then already points at the next one.
    if (f == x) f = x + 1;
    if (l == x) l = x - 1;
    if (f > l) {
      ranges.erase(ranges.begin() + static_cast<long>(i));
      continue;
    }
    if (f < x && x < l) {
      ranges.insert(ranges.begin() + static_cast<long>(i),
                    {netOrder(static_cast<unsigned>(f)), netOrder(static_cast<unsigned>(x - 1))});
      ++i;
      f = x + 1;
    }
    ranges[i] = {netOrder(static_cast<unsigned>(f)), netOrder(static_cast<unsigned>(l))};
    ++i;
  }
}

void sysiprange::removeIP(unsigned address) {
  removeIPFromRanges(m_working, address);
  // An address taken out of the ranges must not stay tied to a MAC either.
  m_pairs.release(address);
}

void sysiprange::readRangesFile() {
  const wideString path = g_velkorDirs.dhcp() + stringToWString("ip_range");
  textConfigFile_tmpl<char, char> file;
  if (!file.open(configPath(path.c_str()))) {
    reportInternalError(kErrorNoFile);
    return;
  }
  while (!file.eof()) {
    if (file.read(true)) {
      // The result is ignored on purpose of the loop: a bad line is reported or logged by
      // addRangeLine and the next one is still read.
      addRangeLine(file.line.text);
      continue;
    }
    // A line too long or badly joined: drop the rest of its physical line
    // so that its tail is not read as a line of its own.
    const int end = file.file.size();
    const unsigned char* data = file.file.data();
    while (file.position < end && data[file.position] != '\r' && data[file.position] != '\n') ++file.position;
  }
}

void sysiprange::logRanges() const {
  logPrintf("sysiprange: Result IP ranges:");
  for (const ipRangePair& r : m_working) {
    char first[16], last[16];
    iptoa(r.first, first);
    iptoa(r.last, last);
    if (r.first == r.last)
      logPrintf("sysiprange: IP range: '%s'", first);
    else
      logPrintf("sysiprange: IP range: '%s-%s'", first, last);
  }
}

// ---- reserved terminal addresses -----------------------------------------------------

int readReservedTerminalIPs(unsigned (&addresses)[kMaxReservedTerminalIPs]) {
  const wideString folder = g_velkorDirs.terminals();
  if (folder.empty()) return 0;
  WIN32_FIND_DATAW entry;
  // The pattern is joined straight onto the folder, so the folder path has to end in a separator.
  HANDLE find = FindFirstFileW(wptr(folder + stringToWString("??.??.??.??.??.??")), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    // The pattern may match more loosely than a MAC: check the name itself.
    const unsigned short* name = reinterpret_cast<const unsigned short*>(entry.cFileName);
    MAC mac;
    // In a do-while loop, continue goes to the condition below, so a skipped entry still moves on
    // to the next.
    if (!mac.load(name, '.')) continue;
    std::string text;
    if (!readSmallFile((folder + name + stringToWString("\\ip")).c_str(), kIpFileLimit, text)) continue;
    // A hand-edited file may end in a line end.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
      text.pop_back();
    unsigned address = 0;
    // An embedded NUL is refused because the parser, given c_str(), would see only the text before
    // it.
    if (text.find('\0') != std::string::npos || !ip(text.c_str(), &address) || address == 0) continue;
    logPrintf("sysiprange: Found reserved ip: %s", text.c_str());
    // Stays within the array, since the loop condition ends the search once count reaches the
    // maximum. Duplicates are kept; removing an address twice does no harm.
    addresses[count++] = address;
  } while (count < kMaxReservedTerminalIPs && FindNextFileW(find, &entry));
  FindClose(find);
  return count;
}

// ---- the configurator's range set --------------------------------------------------------

int sysiprangeCount() {
  const std::shared_ptr<sysiprange> set = g_sysiprange.load();
  return set ? static_cast<int>(set->configuredRanges().size()) : 0;
}

bool sysiprangeGet(int i, ipRangePair* out) {
  const std::shared_ptr<sysiprange> set = g_sysiprange.load();
  // The set and the index are checked before the pair is copied out, so the caller's copy does not
  // depend on the set living on.
  if (!out || !set || i < 0 || i >= static_cast<int>(set->configuredRanges().size())) return false;
  *out = set->configuredRanges()[static_cast<size_t>(i)];
  return true;
}

int sysiprangeInterfaceCount() {
  const std::shared_ptr<sysiprange> set = g_sysiprange.load();
  return set && set->interfaces() ? set->interfaces()->count() : 0;
}

// The record lives as long as the set: callers use it on the window thread,
// the only one that replaces the set.
bool sysiprangeInterface(int i, const sysipinterface** out) {
  const std::shared_ptr<sysiprange> set = g_sysiprange.load();
  if (!out || !set || !set->interfaces()) return false;
  sysipinterface* record = nullptr;
  if (!set->interfaces()->record(i, &record)) return false;
  *out = record;
  return true;
}
