/*
 * Finds the machine's IPv4 addresses, narrows them by a bind list and opens sockets on the records
 * that remain. The constructors run build, which settles the bind list, collects interfaces,
 * filters them by mode and last adds adapter details. After that bindSockets, setBroadcast,
 * fillFdSet and closeSockets work through the socket field of the shared records, where 0 means
 * none is open. Addresses stay in network order, so on Windows the first octet is the lowest byte.
 * The free functions at the end take their own reference to the list in g_sysiplist while they
 * read it.
 */
#include "sysiplist.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internalError.h"
#include "ipHelper.h"
#include "misc.h"
#include "unicode.h"
#include "vkcLog.h"

static_assert(FD_SETSIZE >= 64, "the select set must hold the 64 sockets a list adds");

sysiplistTimings g_sysiplistTimings;
sharedHolder<sysiplist> g_sysiplist;

namespace {

constexpr int kSelectLimit = 64;

// The line is already formatted, so it is passed as an argument: a percent sign in an adapter name
// would otherwise be read as a conversion.
void vkcLogLine(const char* line) { logPrintf("%s", line); }

struct dotted {
  explicit dotted(unsigned address) { iptoa(address, text); }
  char text[16];
};

// Windows Sockets stay started for the life of the process: lists come and
// go, and a cleanup per list would pull the ground from under another
// list's open sockets.
bool startSockets() {
  // The static runs WSAStartup once, even when threads arrive together, and keeps the result: a
  // failed start is not tried again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

const sysiplistVariant& vkcSysiplistVariant() {
  // With a count of 1 only port 68 is compared. The 0 beside it is not, so binding port 0 is not
  // limited to one socket per adapter.
  static const sysiplistVariant variant = {&vkcLogLine, SOCK_DGRAM, IPPROTO_UDP, {68, 0}, 1};
  return variant;
}

// ---- descriptions -------------------------------------------------------------

void copyDescription(const unsigned short* text, size_t units, unsigned (&cells)[kDescriptionCells]) {
  size_t n = 0;
  // Stops at index 127 at the latest: a 200-unit text gives 127 units and a NUL in the last cell.
  // Null text gives an empty string.
  if (text)
    for (; n < units && n < kDescriptionCells - 1 && text[n]; ++n) cells[n] = text[n];
  cells[n] = 0;
}

size_t cellStringLength(const unsigned* cells) {
  if (!cells) return 0;
  size_t n = 0;
  while (n < 4096 && cells[n]) ++n;
  return n;
}

wideString assignDescription(const unsigned* cells) {
  wideString out;
  const size_t n = cellStringLength(cells);
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned short>(cells[i] & 0xFFFF));
  return out;
}

void descriptionToUtf8(const unsigned* cells, char (&out)[512]) {
  const size_t n = cellStringLength(cells);
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    length += putUTF8Char(out + length, static_cast<unsigned short>(cells[i] & 0xFFFF));
    // A 16-bit unit takes at most 3 bytes, so length is at most 505 here; the dots and the NUL
    // bring that to 509 of 512.
    if (length > 502) {
      std::memcpy(out + length, "...", 3);
      length += 3;
      break;
    }
  }
  out[length] = 0;
}

bool isPrivateIP(unsigned address) {
  const unsigned first = address & 0xFF, second = (address >> 8) & 0xFF;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

// ---- the list -------------------------------------------------------------------

sysiplist::sysiplist(const char* bindListText, int mode) : m_variant(vkcSysiplistVariant()) {
  build(bindListText, mode);
}

sysiplist::sysiplist(const char* bindListText, int mode, const sysiplistVariant& variant) : m_variant(variant) {
  build(bindListText, mode);
}

sysiplist::~sysiplist() = default;

void sysiplist::log(const char* format, ...) const {
  if (!m_variant.log) return;
  // Longer text is cut to 2047 characters. The buffer is gone after the call, so a log function
  // that keeps the line must copy it.
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  m_variant.log(line);
}

void sysiplist::build(const char* bindListText, int mode) {
  m_bindIPs.clear();
  m_interfaces.clear();
  m_dns.clear();

  if (bindListText && *bindListText) {
    log("sysiplist: Reading Bind Ips from List...");
    // strnlen stops at the first NUL, so entries in a passed list are separated by CR or LF; NUL
    // separators work only for the registry value, whose byte count is known.
    parseBindIPs(bindListText, static_cast<int>(strnlen(bindListText, kBindListBytes)));
  } else {
    log("sysiplist: Reading Bind Ips from Registry...");
    ReadBindIPs();
  }
  const size_t bindCount = m_bindIPs.size();

  log("sysiplist: Searching for available interfaces...");
  // EnumerateEth appends, so it runs a second time only when the first search left the list empty;
  // otherwise records would double. The wait blocks the constructing thread.
  if (EnumerateEth() == 0) {
    log("sysiplist: No interfaces available? Wait a little.");
    Sleep(g_sysiplistTimings.noInterfaceWaitMs);
    EnumerateEth();
  }

  if (mode == 1 || mode == 2) {
    if (bindCount) {
      filterByBindIPs();
    } else {
      log("sysiplist: Listen at all interfaces.");
      if (!m_interfaces.empty()) {
        m_interfaces.resize(1);
        m_interfaces[0].address = 0;
      } else {
        log("sysiplist: No interfaces found!");
        m_interfaces.push_back(sysipinterface{});
      }
    }
  } else if (mode == 3) {
    if (bindCount) filterByBindIPs();
  }
  // Adapter details are matched by address, so a record just set to 0 is no longer found by its
  // former address. The result is not checked: without details the records still serve for
  // binding.
  ReadAdaptersAddresses();
}

int sysiplist::count() const { return static_cast<int>(m_interfaces.size()); }

// A 0 can also be the any-address record of modes 1 and 2, so compare i with count() to tell the
// cases apart.
unsigned sysiplist::ip(int i) const { return i >= 0 && i < count() ? m_interfaces[i].address : 0; }

SOCKET sysiplist::socket(int i) const { return i >= 0 && i < count() ? m_interfaces[i].socket : 0; }

// The pointer goes into m_interfaces: EnumerateEth and filterByBindIPs can invalidate it.
bool sysiplist::record(int i, sysipinterface** out) {
  if (!out || i < 0 || i >= count()) return false;
  *out = &m_interfaces[i];
  return true;
}

const unsigned char* sysiplist::mac(int i) const {
  static const unsigned char none[6] = {};
  if (i < 0 || i >= count()) {
    reportInternalError(EINVAL);
    return none;
  }
  return m_interfaces[i].mac;
}

bool sysiplist::isBindIP(unsigned address) const {
  return std::find(m_bindIPs.begin(), m_bindIPs.end(), address) != m_bindIPs.end();
}

// ---- the bind list -----------------------------------------------------------------

bool sysiplist::parseBindIPs(const char* text, int length) {
  // Each call replaces the list, and null or empty text leaves it empty with a true result.
  m_bindIPs.clear();
  if (!text || length <= 0) return true;
  // A private terminated copy: the address parser reads up to a NUL, and
  // the caller's bytes need not hold one within length.
  std::vector<char> copy(text, text + length);
  copy.push_back(0);
  const char* const begin = copy.data();
  const char* const limit = begin + length;
  const char* cursor = begin;
  while (cursor < limit) {
    unsigned address = 0;
    const char* end = nullptr;
    // The :: picks the global parser; inside the class the plain name means the member ip(int).
    if (!::ip(cursor, &address, &end) || !end) {
      log("sysiplist: Incorrect line in BindIP list: %s.", cursor);
      return false;
    }
    log("sysiplist: BindIP: %s", dotted(address).text);
    cursor = end;
    while (cursor < limit && (*cursor == 0 || *cursor == '\r' || *cursor == '\n')) ++cursor;
    m_bindIPs.push_back(address);
    if (*cursor == 0) break;
  }
  return true;
}

int sysiplist::ReadBindIPs() {
  m_bindIPs.clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  // Room for one unit more than a value may take: Wine refuses a value
  // that fills the buffer without its terminator, and the parser needs a
  // NUL after a value that Windows hands over unterminated.  A value that
  // really is longer is refused below.
  std::vector<char> buffer(kBindListBytes + 2, 0);
  // Offers 1025 bytes of the 1026: a 1024-byte value passes, while one of 1025 arrives whole and
  // is refused by the size test. That test also keeps buffer[bytes] inside the buffer.
  DWORD bytes = kBindListBytes + 1, type = 0;
  const LONG rc = RegQueryValueExA(key, "BindIP", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  const bool text = type == REG_MULTI_SZ || type == REG_SZ;
  if (rc != ERROR_SUCCESS || !text || bytes > static_cast<DWORD>(kBindListBytes)) {
    log("sysiplist: No BindIP list found.");
    RegCloseKey(key);
    return 0;
  }
  const LONG closed = RegCloseKey(key);
  if (closed != ERROR_SUCCESS) {
    reportInternalError(static_cast<int>(closed));
    return 0;
  }
  buffer[bytes] = 0;
  parseBindIPs(buffer.data(), static_cast<int>(bytes));
  return bindIPCount();
}

// ---- interfaces -----------------------------------------------------------------------

int sysiplist::EnumerateEth() {
  std::vector<ipAddressRow> rows;
  if (g_ipHelper && g_ipHelper->addressTable(rows)) {
    for (const ipAddressRow& r : rows) {
      if (r.type & kAddressUnusable) continue;
      if (r.address == 0 || r.address == 0xFFFFFFFFu || r.address == 0x0100007Fu) continue;
      if (r.mask == 0 || r.mask == 0xFFFFFFFFu) continue;
      log("sysiplist: Found IP %s/%s", dotted(r.address).text, dotted(r.mask).text);
      sysipinterface record{};
      record.address = r.address;
      record.mask = r.mask;
      record.network = r.address & r.mask;
      record.adapterIndex = r.adapterIndex;
      m_interfaces.push_back(record);
    }
  }
  log("sysiplist: iplist data:");
  for (const sysipinterface& r : m_interfaces)
    log("sysiplist: IP %s/%s", dotted(r.address).text, dotted(r.mask).text);
  return count();
}

void sysiplist::filterByBindIPs() {
  log("sysiplist: iplist data after filtering:");
  // A bind address that no interface has is dropped silently, so the list can end up empty.
  std::vector<sysipinterface> kept;
  for (const sysipinterface& r : m_interfaces) {
    if (!isBindIP(r.address)) continue;
    log("sysiplist: IP %s/%s", dotted(r.address).text, dotted(r.mask).text);
    kept.push_back(r);
  }
  m_interfaces.swap(kept);
}

bool sysiplist::ReadAdaptersAddresses() {
  std::vector<adapterRecord> adapters;
  if (!g_ipHelper || !g_ipHelper->adapters(adapters)) return false;
  for (const adapterRecord& a : adapters) {
    // The upper bound keeps the value within the 16-bit mtu field. An adapter outside it gives its
    // records no details, but its DNS servers are still collected below.
    if (a.mtu != 0 && a.mtu < 0xFFFF) {
      for (unsigned address : a.unicast) {
        auto r = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                              [&](const sysipinterface& i) { return i.address == address; });
        if (r == m_interfaces.end()) continue;
        r->mtu = static_cast<unsigned short>(a.mtu);
        copyDescription(a.description.data(), a.description.size(), r->description);
        std::memcpy(r->mac, a.mac, 6);
        char name[512];
        descriptionToUtf8(r->description, name);
        log("Determined MTU %d for interface %s/%s on adapter %s", static_cast<int>(a.mtu), dotted(r->address).text,
            dotted(r->mask).text, name);
      }
    }
    for (unsigned server : a.dns) {
      // Several adapters often name the same server; it is listed once, at its first appearance.
      if (std::find(m_dns.begin(), m_dns.end(), server) != m_dns.end()) continue;
      m_dns.push_back(server);
      log("Determined DNS server %s", dotted(server).text);
    }
  }
  return true;
}

// ---- sockets --------------------------------------------------------------------------

bool sysiplist::oneSocketPerAdapter(unsigned short port, int protocol) const {
  if (protocol != IPPROTO_UDP) return false;
  // Capped at 2, the size of the port array, whatever count the variant gives.
  const int n = std::min(m_variant.oneSocketPerAdapterPortCount, 2);
  for (int i = 0; i < n; ++i)
    if (m_variant.oneSocketPerAdapterPorts[i] == port) return true;
  return false;
}

bool sysiplist::bindSockets(unsigned short port) { return bindSockets(port, m_variant.socketType, m_variant.protocol); }

bool sysiplist::bindSockets(unsigned short port, int socketType, int protocol) {
  // The result is not used here: without a started Winsock the socket call below fails and its
  // error is logged.
  startSockets();
  const bool perAdapter = oneSocketPerAdapter(port, protocol);
  // Each new handle overwrites r.socket, so call closeSockets before binding again. An empty list
  // binds nothing and gives true.
  for (sysipinterface& r : m_interfaces) {
    if (perAdapter) {
      auto other = std::find_if(m_interfaces.begin(), m_interfaces.end(), [&](const sysipinterface& o) {
        return &o != &r && o.socket != 0 && o.adapterIndex == r.adapterIndex;
      });
      if (other != m_interfaces.end()) {
        char name[512];
        descriptionToUtf8(r.description, name);
        log("sysiplist: socket on IP %s isn't binded. On adapter %s already opened socket on IP %s.",
            dotted(r.address).text, name, dotted(other->address).text);
        continue;
      }
    }
    SOCKET s = ::socket(AF_INET, socketType, protocol);
    // Sockets bound for earlier records stay open on this path, so the caller closes them.
    if (s == INVALID_SOCKET) {
      log("sysiplist: Create socket failed: %d.", WSAGetLastError());
      return false;
    }
    if (r.address != 0) log("sysiplist: Bind at %s:%d.", dotted(r.address).text, static_cast<int>(port));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = r.address;
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
      // The error code is read before closesocket, which could replace it.
      log("sysiplist: bind () failed: %d.", WSAGetLastError());
      closesocket(s);
      closeSockets();
      return false;
    }
    r.socket = s;
  }
  return true;
}

bool sysiplist::setBroadcast() {
  for (const sysipinterface& r : m_interfaces) {
    if (r.socket == 0) continue;
    const BOOL on = TRUE;
    if (setsockopt(r.socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR) {
      log("sysiplist: setsockopt () failed: %d.", WSAGetLastError());
      closeSockets();
      return false;
    }
  }
  return true;
}

void sysiplist::fillFdSet(fd_set* set, SOCKET* highest) const {
  if (!set) return;
  for (const sysipinterface& r : m_interfaces) {
    if (r.socket == 0) continue;
    // A socket already in the set is not added twice but still counts for highest. The set must
    // have been through FD_ZERO, and *highest must hold a starting value.
    if (!FD_ISSET(r.socket, set)) {
      if (set->fd_count >= kSelectLimit) continue;
      set->fd_array[set->fd_count++] = r.socket;
    }
    if (highest && r.socket > *highest) *highest = r.socket;
  }
}

void sysiplist::closeSockets() {
  for (sysipinterface& r : m_interfaces) {
    if (r.socket == 0) continue;
    closesocket(r.socket);
    // Zeroing the field makes a second call harmless and lets bindSockets start afresh.
    r.socket = 0;
  }
}

// ---- over g_sysiplist -------------------------------------------------------------------

unsigned sysiplistMask(int i) {
  const std::shared_ptr<sysiplist> list = g_sysiplist.load();
  sysipinterface* r = nullptr;
  return list && list->record(i, &r) ? r->mask : 0;
}

wideString sysiplistAdapterName(int i) {
  const std::shared_ptr<sysiplist> list = g_sysiplist.load();
  sysipinterface* r = nullptr;
  return list && list->record(i, &r) ? assignDescription(r->description) : wideString();
}

int sysiplistBindIPCount() {
  const std::shared_ptr<sysiplist> list = g_sysiplist.load();
  return list ? list->bindIPCount() : 0;
}
