// The three IP Helper tables the Windows programs read: the IPv4 address
// table (GetIpAddrTable), the adapters with their addresses
// (GetAdaptersAddresses, IPv4 family) and the neighbour (ARP) table
// (GetIpNetTable).  Windows only.
//
// The readers see neutral records, not the Win32 structures, through the
// replaceable g_ipHelper: tests and hosts put a table of their own there,
// because Wine reports interface names instead of descriptions and never
// sets the state bits of an address row.  Addresses and masks are u32 in
// network byte order throughout; UTF-16 text is `unsigned short` units.
//
// A read replaces the output vector; it returns false when Windows refused
// (the vector is then empty).  The address and adapter reads report such a
// refusal as an internal error with the Windows error code; the neighbour
// read fails quietly (an empty ARP table is an error to Windows).
#pragma once

#include <vector>

// One row of the IPv4 address table.
struct ipAddressRow {
  unsigned address = 0;
  unsigned mask = 0;
  unsigned adapterIndex = 0;
  // The row's state bits (MIB_IPADDR_*): 0x08 disconnected, 0x40 deleted,
  // 0x80 transient, 0x01 primary, 0x04 dynamic.
  unsigned short type = 0;
};

// One adapter as GetAdaptersAddresses describes it.
struct adapterRecord {
  unsigned index = 0;
  unsigned mtu = 0;
  unsigned char mac[6] = {};
  unsigned macLength = 0;               // bytes the adapter reported, up to 8
  std::vector<unsigned short> description;  // UTF-16, no terminating 0
  std::vector<unsigned> unicast;        // its IPv4 unicast addresses
  std::vector<unsigned> dns;            // its IPv4 DNS servers
};

// One row of the neighbour (ARP) table.
struct neighbourRow {
  unsigned address = 0;
  unsigned char mac[6] = {};
  unsigned macLength = 0;
  unsigned adapterIndex = 0;
  // MIB_IPNET_TYPE_*: 1 other, 2 invalid, 3 dynamic, 4 static.
  unsigned type = 0;
};

constexpr unsigned kNeighbourInvalid = 2;

// Bits of ipAddressRow::type that make a row unusable.
constexpr unsigned short kAddressUnusable = 0xC8;

// Flags of the adapter read: skip anycast, multicast and friendly name.
constexpr unsigned kAdapterReadFlags = 0x26;

class ipHelperTables {
 public:
  virtual ~ipHelperTables() = default;
  // The address table, in the order Windows reports it.
  virtual bool addressTable(std::vector<ipAddressRow>& rows) = 0;
  // The IPv4 adapters with flags kAdapterReadFlags.
  virtual bool adapters(std::vector<adapterRecord>& list) = 0;
  // The neighbour table; the system reader asks at most 10 times while the
  // table grows between the size query and the read.
  virtual bool neighbourTable(std::vector<neighbourRow>& rows) = 0;
};

// The Win32 tables.
ipHelperTables& systemIpHelper();

// Points at systemIpHelper() unless a test or host put its own tables
// there.  Set it before threads start.
extern ipHelperTables* g_ipHelper;

// The server's own IPv4 addresses from the address table, every row (also
// loopback and disconnected ones); empty when the table cannot be read.
std::vector<unsigned> ownIPv4Addresses();

// True for 127.0.0.0/8 and for an address of ownIPv4Addresses().
bool isLoopbackOrOwnAddress(unsigned address);
