// The IP Helper tables of a made-up machine, for the tests of the server's
// interfaces, ranges and search under Wine (whose own tables describe
// adapters by interface name and never set an address row's state bits).
// g_ipHelper points at the tables while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipHelper.h"
#include "misc.h"
#include "sysiplist.h"

// An address in network order from dotted text; a test failure when it is none.
inline unsigned addr(const char* dotted) {
  unsigned a = 0;
  EXPECT_TRUE(ip(dotted, &a)) << dotted;
  return a;
}

// One card with one address, for tests that need a few plain cards.
struct fakeInterface {
  const char* address;
  const char* mask;
  const unsigned char* mac;  // null: the adapter reports none
};

class FakeTables : public ipHelperTables {
 public:
  // No wait for interfaces that never come (a test that wants the wait
  // sets it after this).
  FakeTables() : m_saved(g_ipHelper), m_savedWait(g_sysiplistTimings.noInterfaceWaitMs) {
    g_ipHelper = this;
    g_sysiplistTimings.noInterfaceWaitMs = 0;
  }
  // Card i (from 1) is "eth<i>", MTU 1500, holding its one address.
  explicit FakeTables(const std::vector<fakeInterface>& interfaces) : FakeTables() {
    unsigned index = 1;
    for (const fakeInterface& i : interfaces) {
      address(i.address, i.mask, index);
      adapterRecord adapter;
      adapter.index = index;
      adapter.mtu = 1500;
      if (i.mac) std::memcpy(adapter.mac, i.mac, 6);
      adapter.macLength = i.mac ? 6 : 0;
      const std::string name = "eth" + std::to_string(index);
      adapter.description.assign(name.begin(), name.end());
      adapter.unicast.push_back(addresses.back().address);
      adapterList.push_back(adapter);
      ++index;
    }
  }
  ~FakeTables() override {
    g_ipHelper = m_saved;
    g_sysiplistTimings.noInterfaceWaitMs = m_savedWait;
  }
  FakeTables(const FakeTables&) = delete;
  FakeTables& operator=(const FakeTables&) = delete;

  bool addressTable(std::vector<ipAddressRow>& rows) override {
    ++addressReads;
    rows = addressOk ? addresses : std::vector<ipAddressRow>();
    return addressOk;
  }
  bool adapters(std::vector<adapterRecord>& list) override {
    list = adaptersOk ? adapterList : std::vector<adapterRecord>();
    return adaptersOk;
  }
  bool neighbourTable(std::vector<neighbourRow>& rows) override {
    rows = neighboursOk ? neighbours : std::vector<neighbourRow>();
    return neighboursOk;
  }

  void address(const char* a, const char* mask, unsigned index, unsigned short type = 1) {
    addresses.push_back({addr(a), addr(mask), index, type});
  }
  // A card whose MAC is 00:1A:2B:3C:4D:<macLast>.
  void adapter(unsigned index, unsigned mtu, const std::wstring& description, std::vector<const char*> unicast,
               std::vector<const char*> dns = {}, unsigned char macLast = 0) {
    adapterRecord r;
    r.index = index;
    r.mtu = mtu;
    const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast};
    std::memcpy(r.mac, mac, 6);
    r.macLength = 6;
    r.description.assign(description.begin(), description.end());
    for (const char* a : unicast) r.unicast.push_back(addr(a));
    for (const char* a : dns) r.dns.push_back(addr(a));
    adapterList.push_back(r);
  }
  // A reachable neighbour of card 1.
  void neighbour(const char* address, const unsigned char (&mac)[6]) {
    neighbourRow row;
    row.address = addr(address);
    std::memcpy(row.mac, mac, 6);
    row.macLength = 6;
    row.adapterIndex = 1;
    row.type = 3;
    neighbours.push_back(row);
  }

  std::vector<ipAddressRow> addresses;
  std::vector<adapterRecord> adapterList;
  std::vector<neighbourRow> neighbours;
  bool addressOk = true, adaptersOk = true, neighboursOk = true;
  int addressReads = 0;

 private:
  ipHelperTables* m_saved;
  unsigned m_savedWait;
};
