// The DHCP address ranges: the ranges the administrator wrote into the DHCP
// data folder's "ip_range", kept only where one of the server's DHCP
// interfaces (a mode-3 sysiplist) holds them, and the addresses really free
// in them once every terminal's reserved address (the "ip" file of each
// terminal folder) and every address of the server are cut out.  Windows
// only.
//
// "ip_range" is read with the configuration text reader (8-bit; '#' starts
// a comment, a blank and a backslash join the next line).  One range a
// line:
//
//   a.b.c.d-e.f.g.h     first and last (a run of '-' is one separator)
//   a.b.c.d             one address
//
// each side at most 63 characters, blanks and tabs allowed around each
// number; a side that reads 0.0.0.0 is empty and takes the other side's
// address; first must not be above last.  Bad lines go to the internal-
// error report, lines in no server subnet to a warning in vkc.log.
//
// Addresses are u32 in network byte order; comparisons and arithmetic are
// done in host order.  A set is built once and not refreshed: its owner
// builds a new one to follow a changed file, terminal or BindIP setting.
#pragma once

#include <vector>

#include "sysiplist.h"

struct ipRangePair {
  unsigned first;  // network byte order, never above last
  unsigned last;
};

// IP-MAC pairs.  Nothing in this system adds one; release() is called for
// every address cut out of the ranges.
struct ipMacPair {
  unsigned address;
  unsigned char mac[6];
};

class sysipstack {
 public:
  // The pair of address, or null.
  const ipMacPair* find(unsigned address) const;
  // Removes the pair of address and logs it; false when there was none.
  bool release(unsigned address);

  std::vector<ipMacPair> pairs;
};

constexpr int kMaxReservedTerminalIPs = 1024;
constexpr int kRangeSideMax = 63;

class sysiprange {
 public:
  // Takes over interfaces (a mode-3 list; may be null: no interface) and
  // builds the set from "ip_range", the terminal folders and a mode-0 list
  // of the server's own addresses.
  explicit sysiprange(sysiplist* interfaces);
  ~sysiprange();
  sysiprange(const sysiprange&) = delete;
  sysiprange& operator=(const sysiprange&) = delete;

  // 1 added, 2 valid but no interface holds it, 0 a bad line.
  int addRangeLine(const char* line);
  // Cuts address out of the working ranges (splitting one when it lies
  // inside); never wraps at 0.0.0.0 or 255.255.255.255.
  void removeIP(unsigned address);
  // Index of the first interface whose subnet holds first..last, or -1.
  int findInterface(unsigned first, unsigned last);
  int rangeCount() const { return static_cast<int>(m_working.size()); }
  // Adds every logical line of the file; a missing file leaves the set empty.
  void readRangesFile();
  void logRanges() const;

  const std::vector<ipRangePair>& workingRanges() const { return m_working; }
  const std::vector<ipRangePair>& configuredRanges() const { return m_configured; }
  sysiplist* interfaces() const { return m_interfaces; }

 private:
  sysiplist* m_interfaces;
  std::vector<ipRangePair> m_working;
  std::vector<ipRangePair> m_configured;
  sysipstack m_pairs;
};

// The cut of removeIP on any list of ranges in the set's order.
void removeIPFromRanges(std::vector<ipRangePair>& ranges, unsigned address);

// The addresses in the "ip" files of the terminal folders (names
// "??.??.??.??.??.??" that read as a MAC with '.'), each logged, in folder
// order; at most 1024.  Returns how many were stored.
int readReservedTerminalIPs(unsigned (&addresses)[kMaxReservedTerminalIPs]);

// The interface's subnet holds first (and last, unless it is the same
// address).  Logs the different-subnets warning when it holds only first.
bool holdsRange(const sysipinterface& interface, unsigned first, unsigned last);

// Splits a range line at its first '-' (skipping the whole run of them);
// false, with an internal-error report, when a side exceeds 63 characters.
bool splitRangeLine(const char* line, char (&first)[kRangeSideMax + 1], char (&last)[kRangeSideMax + 1]);
// last is not below first.
bool isRangeOrdered(unsigned first, unsigned last);
// '-' or the end of the text.
bool isRangeSeparator(char c);

// The configurator's range set (built at start-up, replaced by the bound-
// interfaces and DHCP-ranges tools); null until then.  Users take a
// reference (load) for as long as they work with it.
extern sharedHolder<sysiprange> g_sysiprange;

// Over g_sysiprange: its configured ranges (not the working ones), and its
// interfaces.  Count 0 and false when there is no set or i is out of range.
int sysiprangeCount();
bool sysiprangeGet(int i, ipRangePair* out);
int sysiprangeInterfaceCount();
bool sysiprangeInterface(int i, const sysipinterface** out);
