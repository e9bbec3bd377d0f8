// The server's IPv4 interfaces on which the Windows side works, narrowed by
// the administrator's BindIP setting, with one socket per interface.
// Windows only.
//
// A list is built once by its constructor, from the system tables behind
// g_ipHelper (ipHelper.h), and not rebuilt: to follow a changed setting the
// owner builds a new list.  The mode says which service the list is for and
// what an empty bind list means:
//   0  all interfaces, never filtered
//   1  TFTP, 2 USB/IP: filtered by the bind list; without one a single
//      record of address 0 (any address) keeping the first interface's mask,
//      or one all-zero record when there is no interface at all
//   3  DHCP: filtered by the bind list; without one all interfaces stay
//
// The BindIP setting is the value "BindIP" under HKEY_LOCAL_MACHINE
// "Software\Velkor": a multi-string or a string of dotted addresses
// separated by NUL, CR or LF, at most kBindListBytes bytes of 8-bit text
// (the size the setting's writer produces); a longer value counts as
// missing.  A bad entry ends the list with the entries before it.
//
// The three programs share one implementation; what differs between them
// (where log lines go, the kind of socket, which UDP ports get only one
// socket per adapter) is the sysiplistVariant given to the constructor.
//
// Sockets exist between bindSockets and closeSockets; the destructor does
// not close them.  A list is used by the thread that built it.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/text.h"

constexpr int kBindListBytes = 1024;
constexpr int kDescriptionCells = 128;

struct sysipinterface {
  unsigned address;        // network order; 0 means any address
  unsigned mask;           // network order
  unsigned network;        // address AND mask
  SOCKET socket;           // 0 while none is open
  unsigned short mtu;      // 0 when unknown
  unsigned char mac[6];    // zero when unknown
  // UTF-16 units, one in the low half of each cell, NUL-terminated, at most
  // 127 units.
  unsigned description[kDescriptionCells];
  // The adapter of the address (the address table's interface index): two
  // adapters of one model share a description but never an index.
  unsigned adapterIndex;
};

// One log line, already formatted (no line end).
typedef void (*sysiplistLogFn)(const char* line);

struct sysiplistVariant {
  sysiplistLogFn log;          // null: no log lines
  int socketType;              // SOCK_DGRAM or SOCK_STREAM
  int protocol;                // IPPROTO_UDP or IPPROTO_TCP
  // UDP ports on which only one socket per adapter is bound: the DHCP
  // client or server port, where one adapter would otherwise answer twice.
  unsigned short oneSocketPerAdapterPorts[2];
  int oneSocketPerAdapterPortCount;
};

// The configurator's variant: vkc.log, UDP datagrams, port 68 once per
// adapter.
const sysiplistVariant& vkcSysiplistVariant();

// Waits the list makes; tests shorten them.
struct sysiplistTimings {
  unsigned noInterfaceWaitMs = 5000;  // before the second search for interfaces
};
extern sysiplistTimings g_sysiplistTimings;

class sysiplist {
 public:
  // bindListText: 8-bit bind list (may be null or empty: the BindIP
  // setting is read instead).
  sysiplist(const char* bindListText, int mode);
  sysiplist(const char* bindListText, int mode, const sysiplistVariant& variant);
  ~sysiplist();
  sysiplist(const sysiplist&) = delete;
  sysiplist& operator=(const sysiplist&) = delete;

  int count() const;
  // 0 when i is out of range.
  unsigned ip(int i) const;
  SOCKET socket(int i) const;
  // False (and *out untouched) when i is out of range or out is null.
  bool record(int i, sysipinterface** out);
  // Six bytes; an all-zero MAC and an internal-error report when i is out
  // of range.
  const unsigned char* mac(int i) const;

  // Number of bind-list entries.
  int bindIPCount() const { return static_cast<int>(m_bindIPs.size()); }
  const std::vector<unsigned>& bindIPs() const { return m_bindIPs; }
  const std::vector<unsigned>& dnsServers() const { return m_dns; }

  // Reads the BindIP setting into the bind list; number of entries.
  int ReadBindIPs();
  // Parses a bind list of length bytes (stops at a NUL before that); false
  // on a bad entry, which keeps the entries before it.
  bool parseBindIPs(const char* text, int length);
  // Appends the usable IPv4 addresses of the machine; number of records.
  int EnumerateEth();
  void filterByBindIPs();
  // MTU, MAC and description of the records and the DNS servers; false
  // when Windows refuses.
  bool ReadAdaptersAddresses();
  bool isBindIP(unsigned address) const;

  // One socket per record of the variant's type, bound to the record's
  // address and port (port 0: one the system chooses).  A failed create
  // stops with false; a failed bind closes every socket and gives false.
  bool bindSockets(unsigned short port);
  bool bindSockets(unsigned short port, int socketType, int protocol);
  // SO_BROADCAST on every open socket; a failure closes every socket.
  bool setBroadcast();
  // Adds every open socket to set (at most 64 sockets in the set) and
  // raises *highest to the largest socket added.
  void fillFdSet(fd_set* set, SOCKET* highest) const;
  void closeSockets();

 private:
  void build(const char* bindListText, int mode);
  void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  bool oneSocketPerAdapter(unsigned short port, int protocol) const;

  sysiplistVariant m_variant;
  std::vector<unsigned> m_bindIPs;
  std::vector<sysipinterface> m_interfaces;
  std::vector<unsigned> m_dns;
};

// An object the window thread replaces while worker threads (discovery,
// Wake-on-LAN, the DHCP server search) may still be using the old one.
// The holder keeps one reference; a user takes its own with load() and
// keeps it for as long as it works with the object, so a replaced object
// lives until its last user lets go of it.  operator-> holds a reference
// for one expression only: code that keeps records or sockets of the
// object across calls takes load().
//
// A plain pointer assigned to the holder is lent, not given: whoever
// assigned it keeps it alive while it is set (tests lend objects of their
// own this way).
template <class T>
class sharedHolder {
 public:
  sharedHolder() = default;
  sharedHolder(const sharedHolder&) = delete;
  sharedHolder& operator=(const sharedHolder&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_object;
  }
  void store(std::shared_ptr<T> object) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_object.swap(object);
    }
    // The old object, when this was its last reference, goes here, outside
    // the lock: its destructor may take a while (a range set owns a list).
  }
  sharedHolder& operator=(T* lent) {
    store(lent ? std::shared_ptr<T>(lent, [](T*) {}) : std::shared_ptr<T>());
    return *this;
  }
  sharedHolder& operator=(std::nullptr_t) {
    store(nullptr);
    return *this;
  }
  std::shared_ptr<T> operator->() const { return load(); }
  explicit operator bool() const { return load() != nullptr; }
  // The object without a reference: for the lender of a plain pointer.
  operator T*() const { return load().get(); }

 private:
  mutable std::mutex m_lock;
  std::shared_ptr<T> m_object;
};

// The configurator's one mode-0 list; null until the configurator builds it.
extern sharedHolder<sysiplist> g_sysiplist;

// Over g_sysiplist, safe when it is null: the mask of record i (0 when out
// of range), its description (empty when out of range), the number of
// bind-list entries.
unsigned sysiplistMask(int i);
wideString sysiplistAdapterName(int i);
int sysiplistBindIPCount();

// True for 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16 (network order).
bool isPrivateIP(unsigned address);

// UTF-16 text (units, stopping at a NUL) into cells: at most 127 units,
// then a NUL cell.
void copyDescription(const unsigned short* text, size_t units, unsigned (&cells)[kDescriptionCells]);
// Each cell's low 16 bits, up to the NUL cell.
wideString assignDescription(const unsigned* cells);
// Cells before the NUL cell, at most 4096.
size_t cellStringLength(const unsigned* cells);
// The cells as UTF-8 for log lines: once the text has grown past 502 bytes
// it is cut after the unit that took it there (never inside a character)
// and "..." is appended.
void descriptionToUtf8(const unsigned* cells, char (&out)[512]);
