/*
 * Reads three Win32 network tables into neutral records and decides from the address table whether
 * an address belongs to this machine. Each reader first asks Windows for the size, then reads into
 * a byte buffer and copies every field out before that buffer goes. The two address functions at
 * the end reach the tables through g_ipHelper, so a replacement set there changes their answers
 * too. They keep no cache: a call that needs the table reads it again.
 */
#include "ipHelper.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "internalError.h"

namespace {

unsigned ipv4Of(const SOCKET_ADDRESS& a) {
  if (!a.lpSockaddr || a.iSockaddrLength < static_cast<int>(sizeof(sockaddr_in)) ||
      a.lpSockaddr->sa_family != AF_INET)
    return 0;
  return reinterpret_cast<const sockaddr_in*>(a.lpSockaddr)->sin_addr.s_addr;
}

class systemTables : public ipHelperTables {
 public:
  bool addressTable(std::vector<ipAddressRow>& rows) override {
    rows.clear();
    ULONG size = 0;
    DWORD rc = GetIpAddrTable(nullptr, &size, FALSE);
    if (rc != ERROR_INSUFFICIENT_BUFFER && rc != NO_ERROR) {
      reportInternalError(static_cast<int>(rc));
      return false;
    }
    // Room for at least one whole table structure, zero-filled, so dwNumEntries can be read and is
    // 0 even if Windows asked for no bytes.
    std::vector<unsigned char> buffer(std::max<ULONG>(size, sizeof(MIB_IPADDRTABLE)), 0);
    size = static_cast<ULONG>(buffer.size());
    MIB_IPADDRTABLE* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    rc = GetIpAddrTable(table, &size, FALSE);
    if (rc != NO_ERROR) {
      reportInternalError(static_cast<int>(rc));
      return false;
    }
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IPADDRROW& r = table->table[i];
      ipAddressRow row;
      row.address = r.dwAddr;
      row.mask = r.dwMask;
      row.adapterIndex = r.dwIndex;
      row.type = r.wType;
      rows.push_back(row);
    }
    return true;
  }

  bool adapters(std::vector<adapterRecord>& list) override {
    list.clear();
    ULONG size = 0;
    ULONG rc = GetAdaptersAddresses(AF_INET, kAdapterReadFlags, nullptr, nullptr, &size);
    if (rc != ERROR_BUFFER_OVERFLOW && rc != NO_ERROR) {
      reportInternalError(static_cast<int>(rc));
      return false;
    }
    // Success with no size means no adapters: an empty list, not a failure.
    if (size == 0) return true;
    std::vector<unsigned char> buffer(size, 0);
    IP_ADAPTER_ADDRESSES* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    rc = GetAdaptersAddresses(AF_INET, kAdapterReadFlags, nullptr, first, &size);
    if (rc != NO_ERROR) {
      reportInternalError(static_cast<int>(rc));
      return false;
    }
    for (const IP_ADAPTER_ADDRESSES* a = first; a; a = a->Next) {
      adapterRecord r;
      r.index = a->IfIndex;
      r.mtu = a->Mtu;
      // The length may be 8 while mac holds 6 bytes: an 8-byte address keeps macLength 8 and only
      // its first 6 bytes. Bound loops over mac by 6, not by macLength.
      r.macLength = std::min<ULONG>(a->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
      std::memcpy(r.mac, a->PhysicalAddress, std::min<unsigned>(r.macLength, 6));
      if (a->Description)
        for (const wchar_t* p = a->Description; *p; ++p) r.description.push_back(static_cast<unsigned short>(*p));
      for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next)
        if (unsigned v = ipv4Of(u->Address)) r.unicast.push_back(v);
      for (const IP_ADAPTER_DNS_SERVER_ADDRESS* d = a->FirstDnsServerAddress; d; d = d->Next)
        if (unsigned v = ipv4Of(d->Address)) r.dns.push_back(v);
      list.push_back(std::move(r));
    }
    return true;
  }

  bool neighbourTable(std::vector<neighbourRow>& rows) override {
    rows.clear();
    // The table may grow between the size answer and the read: ask again
    // with the size named, a bounded number of times.
    std::vector<unsigned char> buffer;
    ULONG size = 0;
    // The first pass has no buffer and only learns the size, which leaves up to nine real reads.
    for (int attempt = 0; attempt < 10; ++attempt) {
      MIB_IPNETTABLE* table = buffer.empty() ? nullptr : reinterpret_cast<MIB_IPNETTABLE*>(buffer.data());
      DWORD rc = GetIpNetTable(table, &size, FALSE);
      if (rc == ERROR_INSUFFICIENT_BUFFER) {
        buffer.assign(size, 0);
        continue;
      }
      if (rc != NO_ERROR || !table) return false;
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPNETROW& r = table->table[i];
        neighbourRow row;
        row.address = r.dwAddr;
        row.macLength = std::min<DWORD>(r.dwPhysAddrLen, MAXLEN_PHYSADDR);
        std::memcpy(row.mac, r.bPhysAddr, std::min<unsigned>(row.macLength, 6));
        row.adapterIndex = r.dwIndex;
        row.type = r.dwType;
        rows.push_back(row);
      }
      return true;
    }
    return false;
  }
};

}  // namespace

ipHelperTables& systemIpHelper() {
  // Built on the first call, so the initializer of g_ipHelper below can use it during static
  // initialization.
  static systemTables tables;
  return tables;
}

ipHelperTables* g_ipHelper = &systemIpHelper();

std::vector<unsigned> ownIPv4Addresses() {
  std::vector<unsigned> out;
  std::vector<ipAddressRow> rows;
  // g_ipHelper is still null for code that runs before its initializer; such a caller gets an
  // empty list.
  if (!g_ipHelper || !g_ipHelper->addressTable(rows)) return out;
  for (const ipAddressRow& r : rows)
    if (std::find(out.begin(), out.end(), r.address) == out.end()) out.push_back(r.address);
  return out;
}

bool isLoopbackOrOwnAddress(unsigned address) {
  if ((address & 0xFF) == 127) return true;
  const std::vector<unsigned> own = ownIPv4Addresses();
  return std::find(own.begin(), own.end(), address) != own.end();
}
