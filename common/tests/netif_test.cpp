// The server interface list and the ARP lookups under Wine, on tables the
// tests inject (Wine reports interface names as descriptions and never sets
// an address row's state bits), with the BindIP setting written into the
// prefix's registry and sockets bound only on loopback addresses.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "arpTable.h"
#include "fake_ip_tables.h"
#include "ipHelper.h"
#include "report_count.h"
#include "sysiplist.h"
#include "win_fixture.h"

using namespace fixture;

namespace {

std::string dotted(unsigned a) { return ipToText(a); }

// The BindIP value of HKLM "Software\Velkor" as a test sets it; the value
// (and the key, when the test made it) goes at the end.
class BindIPValue {
 public:
  // Opens the key or creates it, then removes any BindIP left in it, so a test starts without a
  // value until it calls set.
  BindIPValue() {
    HKEY key;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    // Remembered so that the destructor removes the key only if this object created it; a key that
    // was there before stays with its other values.
    m_madeKey = disposition == REG_CREATED_NEW_KEY;
    RegDeleteValueW(key, L"BindIP");
    RegCloseKey(key);
  }
  ~BindIPValue() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, L"BindIP");
      RegCloseKey(key);
    }
    if (m_madeKey) RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Velkor");
  }
  // The bytes exactly as given, 8-bit.
  void set(DWORD type, const std::string& bytes) {
    HKEY key;
    // A failed assertion here leaves only this method, not the test that called it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velkor", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // The size is taken from the string, so separators and closing NULs must be part of it.
    // Callers therefore build their strings with an explicit length.
    EXPECT_EQ(RegSetValueExA(key, "BindIP", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

 private:
  bool m_madeKey = false;
};

// Lines of vkc.log equal to line.
int logLines(const std::string& line) {
  const std::string log = readLog();
  int n = 0;
  // A match counts only at the start of a log line and with CR LF right after it, so a longer line
  // that merely contains the text is not counted. The searched text may itself hold a CR LF, as
  // one of the BindIP cases needs.
  for (size_t at = 0; (at = log.find(line + "\r\n", at)) != std::string::npos; at += line.size()) {
    if (at == 0 || log[at - 1] == '\n') ++n;
  }
  return n;
}

// The addresses of the records, in order.
std::vector<std::string> addresses(const sysiplist& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(dotted(list.ip(i)));
  return out;
}

// Saves and restores all the timings. The tests declare it before their FakeTables, which also
// changes the wait, so the two are undone in reverse order and the original value comes back last.
struct NoWait {
  NoWait() : saved(g_sysiplistTimings) { g_sysiplistTimings.noInterfaceWaitMs = 0; }
  ~NoWait() { g_sysiplistTimings = saved; }
  sysiplistTimings saved;
};

// "n" addresses 10.20.x.y as a multi-string, NULs between, two at the end.
std::string manyAddresses(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "10.20." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200) + '\0';
  return s + '\0';
}

}  // namespace

// ---- the BindIP setting ---------------------------------------------------------

TEST(BindIP, ReadFromTheRegistry) {
  logFolder();
  NoWait noWait;
  FakeTables tables;
  // One usable address, so that building a list does not run into the search for missing
  // interfaces.
  tables.address("10.0.0.5", "255.255.255.0", 3);
  // Counting the NULs, 30 entries take 9 x 10 + 21 x 11 + 1 = 322 bytes, 85 entries take 927 and
  // 100 entries take 1093.
  const std::string over256 = manyAddresses(30);      // 30 x "10.20.0.nn\0": some 330 bytes
  const std::string under1024 = manyAddresses(85);    // just under 1024
  const std::string over1024 = manyAddresses(100);    // beyond the writer's size
  ASSERT_GT(over256.size(), 256u);
  ASSERT_LE(under1024.size(), 1024u);
  ASSERT_GT(over1024.size(), 1024u);
  // The two cases at the limit differ by one byte: 8 + 1015 + 1 = 1024 is still read, while 8 +
  // 1016 + 1 = 1025 counts as no list at all. After a bad entry the log line quotes everything
  // from that entry to the end, line breaks included.
  const struct {
    const char* what;
    DWORD type;  // 0: no value
    std::string bytes;
    int entries;
    const char* line;  // a log line the read must write
  } cases[] = {
      {"a multi-string of two", REG_MULTI_SZ, std::string("10.0.0.5\0" "10.0.0.6\0\0", 19), 2,
       "sysiplist: BindIP: 10.0.0.6"},
      {"one string, CR LF between", REG_SZ, std::string("10.0.0.5\r\n10.0.0.6\0", 19), 2,
       "sysiplist: BindIP: 10.0.0.6"},
      {"blank lines and blanks around the parts", REG_SZ, std::string(" 10.0.0.5 \r\n\r\n\n10. 0.0.6\0", 27), 2,
       "sysiplist: BindIP: 10.0.0.6"},
      {"over 256 bytes is read", REG_MULTI_SZ, over256, 30, "sysiplist: BindIP: 10.20.0.30"},
      {"just under 1024 bytes is read", REG_MULTI_SZ, under1024, 85, "sysiplist: BindIP: 10.20.0.85"},
      {"over 1024 bytes counts as missing", REG_MULTI_SZ, over1024, 0, "sysiplist: No BindIP list found."},
      // (Wine stores a string's terminator even when it was not given.)
      {"exactly 1024 bytes", REG_SZ, "10.0.0.5" + std::string(1015, '\n') + '\0', 1, "sysiplist: BindIP: 10.0.0.5"},
      {"1025 bytes", REG_SZ, "10.0.0.5" + std::string(1016, '\n') + '\0', 0, "sysiplist: No BindIP list found."},
      {"a bad entry keeps those before it", REG_SZ, std::string("10.0.0.5 word\r\n10.0.0.6\0", 24), 1,
       "sysiplist: Incorrect line in BindIP list: word\r\n10.0.0.6."},
      {"a number is no list", REG_DWORD, std::string("\x05\0\0\x0a", 4), 0, "sysiplist: No BindIP list found."},
      {"no value", 0, "", 0, "sysiplist: No BindIP list found."},
  };
  for (const auto& c : cases) {
    // Made anew for each case and declared before the list, so the value is in place when the
    // constructor reads it and is gone before the next case. Type 0 leaves it unset.
    BindIPValue value;
    if (c.type) value.set(c.type, c.bytes);
    clearLog();
    sysiplist list("", 0);
    EXPECT_EQ(list.bindIPCount(), c.entries) << c.what;
    // A second read replaces the entries and does not add to them: a list of two gives 2 again,
    // not 4.
    EXPECT_EQ(list.ReadBindIPs(), c.entries) << c.what;
    // Two lines, one from the read in the constructor and one from the explicit call.
    EXPECT_EQ(logLines(c.line), 2) << c.what << "\n" << readLog();
    if (c.entries >= 1 && list.bindIPCount() >= 1) { EXPECT_EQ(dotted(list.bindIPs()[0]), c.entries > 2 ? "10.20.0.1" : "10.0.0.5") << c.what; }
  }
}

TEST(BindIP, ParsedFromText) {
  logFolder();
  NoWait noWait;
  FakeTables tables;
  tables.address("10.0.0.5", "255.255.255.0", 3);
  // Starts with an entry of its own, so the first case also shows that parsing an empty text
  // clears what was there.
  sysiplist list("10.0.0.5", 0);
  const struct {
    const char* what;
    std::string text;
    // False does not mean an empty list: parsing stops at the first bad entry and keeps the ones
    // before it.
    bool ok;
    std::vector<std::string> entries;
  } cases[] = {
      {"empty", "", true, {}},
      {"one", "192.168.1.1", true, {"192.168.1.1"}},
      {"LF and NUL runs", std::string("1.2.3.4\n\n\0" "5.6.7.8\r\n", 18), true, {"1.2.3.4", "5.6.7.8"}},
      {"the length counts, not the first NUL", std::string("1.2.3.4\0\0garbage", 17), false, {"1.2.3.4"}},
      {"a word after an address", "1.2.3.4 x", false, {"1.2.3.4"}},
      {"a part over 255", "1.2.3.4\n1.2.3.256", false, {"1.2.3.4"}},
      {"three parts", "1.2.3", false, {}},
      {"a comma after an address", "1.2.3.4,5.6.7.8", false, {"1.2.3.4"}},
  };
  for (const auto& c : cases) {
    // The length is passed with the text because a NUL inside it is just another separator, as in
    // a registry multi-string.
    EXPECT_EQ(list.parseBindIPs(c.text.data(), static_cast<int>(c.text.size())), c.ok) << c.what;
    std::vector<std::string> got;
    for (unsigned a : list.bindIPs()) got.push_back(dotted(a));
    EXPECT_EQ(got, c.entries) << c.what;
  }
  // The length bounds the parse even without a NUL within it.
  const char unterminated[] = {'1', '.', '2', '.', '3', '.', '4', '5', '9'};
  EXPECT_TRUE(list.parseBindIPs(unterminated, 7));
  ASSERT_EQ(list.bindIPCount(), 1);
  EXPECT_EQ(dotted(list.bindIPs()[0]), "1.2.3.4");
  // A null text is accepted even with a length of 5, and it also removes the entry left by the
  // parse before.
  EXPECT_TRUE(list.parseBindIPs(nullptr, 5)) << "no text is an empty list";
  EXPECT_EQ(list.bindIPCount(), 0);
}

// ---- modes ------------------------------------------------------------------------

TEST(Sysiplist, Modes) {
  logFolder();
  NoWait noWait;
  BindIPValue none;  // the registry holds no list
  FakeTables tables;
  tables.address("10.0.0.5", "255.255.255.0", 3);
  tables.address("192.168.1.7", "255.255.0.0", 4);
  tables.address("172.16.0.2", "255.240.0.0", 5);
  const struct {
    const char* what;
    const char* text;
    int mode;
    std::vector<std::string> records;
    const char* mask;  // of the first record
    const char* line;  // a log line the construction must write (once)
  } cases[] = {
      {"mode 0 never filters", "10.0.0.5", 0, {"10.0.0.5", "192.168.1.7", "172.16.0.2"}, "255.255.255.0",
       "sysiplist: Reading Bind Ips from List..."},
      {"mode 1 filters", "192.168.1.7", 1, {"192.168.1.7"}, "255.255.0.0", "sysiplist: iplist data after filtering:"},
      {"mode 2 without a list: one any-address record", "", 2, {"0.0.0.0"}, "255.255.255.0",
       "sysiplist: Listen at all interfaces."},
      {"mode 1 without a list too", nullptr, 1, {"0.0.0.0"}, "255.255.255.0", "sysiplist: Reading Bind Ips from Registry..."},
      {"mode 3 without a list keeps all", "", 3, {"10.0.0.5", "192.168.1.7", "172.16.0.2"}, "255.255.255.0",
       "sysiplist: No BindIP list found."},
      {"mode 3 filters, in the table's order", "172.16.0.2\r\n10.0.0.5", 3, {"10.0.0.5", "172.16.0.2"},
       "255.255.255.0", "sysiplist: iplist data after filtering:"},
      {"a bad entry filters by those before it", "192.168.1.7 word", 2, {"192.168.1.7"}, "255.255.0.0",
       "sysiplist: Incorrect line in BindIP list: word."},
      {"a list naming no interface leaves none", "10.9.9.9", 3, {}, nullptr, "sysiplist: BindIP: 10.9.9.9"},
      {"another mode does not filter", "10.0.0.5", 9, {"10.0.0.5", "192.168.1.7", "172.16.0.2"}, "255.255.255.0",
       "sysiplist: Searching for available interfaces..."},
  };
  for (const auto& c : cases) {
    clearLog();
    sysiplist list(c.text, c.mode);
    EXPECT_EQ(addresses(list), c.records) << c.what;
    sysipinterface* r = nullptr;
    // The mask is null for the case that ends with no records, where there is no first record to
    // look at.
    if (c.mask && list.record(0, &r)) {
      EXPECT_EQ(dotted(r->mask), c.mask) << c.what;
      // A socket of 0 means none is open: building the list binds nothing.
      EXPECT_EQ(r->socket, 0u) << c.what;
    }
    EXPECT_EQ(logLines(c.line), 1) << c.what << "\n" << readLog();
    // The first search found rows, so there was no second one. The counter is reset below because
    // all the cases share the same tables.
    EXPECT_EQ(tables.addressReads, 1) << c.what;
    tables.addressReads = 0;
  }
}

TEST(Sysiplist, NoInterfaces) {
  logFolder();
  NoWait noWait;
  BindIPValue none;
  FakeTables tables;
  for (int mode : {0, 1, 2, 3}) {
    clearLog();
    tables.addressReads = 0;
    sysiplist list("", mode);
    // The wait is set to 0 ms, but the second search still takes place, hence two reads.
    EXPECT_EQ(tables.addressReads, 2) << "one wait and one more search, mode " << mode;
    EXPECT_EQ(logLines("sysiplist: No interfaces available? Wait a little."), 1) << mode;
    // Modes 1 and 2 promise one any-address record when there is no list, even on a machine
    // without interfaces. Modes 0 and 3 have nothing to keep and stay empty.
    if (mode == 1 || mode == 2) {
      ASSERT_EQ(list.count(), 1) << mode;
      sysipinterface* r = nullptr;
      ASSERT_TRUE(list.record(0, &r));
      const sysipinterface zero{};
      // Comparing the raw memory covers every field at once, so a field added to the record later
      // is checked too.
      EXPECT_EQ(std::memcmp(r, &zero, sizeof zero), 0) << "an all-zero record, mode " << mode;
      EXPECT_EQ(logLines("sysiplist: No interfaces found!"), 1) << mode;
    } else {
      EXPECT_EQ(list.count(), 0) << mode;
    }
  }
  // Whatever the second search finds is used.
  struct Late : FakeTables {
    bool addressTable(std::vector<ipAddressRow>& rows) override {
      // The base method counts the call, so addressReads is 1 during the first search, which sees
      // a table that was read but is empty. The second search gets the rows.
      FakeTables::addressTable(rows);
      if (addressReads == 1) rows.clear();
      return true;
    }
  } late;
  // Being built last, late has put itself in g_ipHelper in place of tables, so the list below
  // reads its rows.
  late.address("10.0.0.5", "255.255.255.0", 3);
  sysiplist list("", 0);
  EXPECT_EQ(addresses(list), std::vector<std::string>{"10.0.0.5"});
}

TEST(Sysiplist, UnusableAddressesSkipped) {
  logFolder();
  NoWait noWait;
  FakeTables tables;
  tables.address("10.0.0.1", "255.255.255.0", 1, 0x08);  // disconnected
  tables.address("10.0.0.2", "255.255.255.0", 1, 0x40);  // deleted
  // The value is 0x80 with the primary bit 0x01 also set, so the state has to be tested bit by bit
  // and not compared as a whole.
  tables.address("10.0.0.3", "255.255.255.0", 1, 0x81);  // transient
  tables.address("10.0.0.4", "255.255.255.0", 1, 0x05);  // primary, dynamic: usable
  tables.address("127.0.0.1", "255.0.0.0", 2);
  tables.address("0.0.0.0", "255.255.255.0", 1);
  tables.address("255.255.255.255", "255.255.255.0", 1);
  // A mask of all ones and, below, one of all zeros make an otherwise good address unusable.
  tables.address("10.0.0.6", "255.255.255.255", 1);
  tables.address("10.0.0.7", "0.0.0.0", 1);
  tables.address("10.1.2.3", "255.255.0.0", 1);
  clearLog();
  sysiplist list("10.0.0.4", 0);
  EXPECT_EQ(addresses(list), (std::vector<std::string>{"10.0.0.4", "10.1.2.3"}));
  sysipinterface* r = nullptr;
  ASSERT_TRUE(list.record(1, &r));
  EXPECT_EQ(dotted(r->network), "10.1.0.0");
  EXPECT_EQ(logLines("sysiplist: Found IP 10.1.2.3/255.255.0.0"), 1);
  EXPECT_EQ(logLines("sysiplist: iplist data:"), 1);
  EXPECT_EQ(logLines("sysiplist: IP 10.1.2.3/255.255.0.0"), 1);
  // Skipped rows must not be logged either.
  EXPECT_EQ(readLog().find("127.0.0.1"), std::string::npos);
}

// ---- adapters ----------------------------------------------------------------------

TEST(Sysiplist, AdapterDetails) {
  logFolder();
  NoWait noWait;
  FakeTables tables;
  tables.address("10.0.0.5", "255.255.255.0", 3);
  tables.address("10.0.0.6", "255.255.255.0", 3);
  tables.address("192.168.1.7", "255.255.0.0", 4);
  tables.address("172.16.0.2", "255.240.0.0", 5);
  tables.adapter(3, 1500, L"Сетевой адаптер", {"10.0.0.5", "10.0.0.6", "10.7.7.7"}, {"8.8.8.8", "10.0.0.1"}, 0x31);
  tables.adapter(4, 0xFFFF, L"Too big", {"192.168.1.7"}, {"8.8.8.8", "1.1.1.1"}, 0x32);
  // 200 characters against room for 127 and a terminator.
  tables.adapter(5, 9000, std::wstring(200, L'x'), {"172.16.0.2"}, {}, 0x33);
  clearLog();
  sysiplist list("", 3);
  ASSERT_EQ(list.count(), 4);
  // One row per record in table order. A macLast of 0 marks a record that must have received no
  // MAC at all.
  const struct {
    unsigned mtu;
    unsigned char macLast;
    std::wstring description;
  } expected[] = {{1500, 0x31, L"Сетевой адаптер"}, {1500, 0x31, L"Сетевой адаптер"}, {0, 0, L""},
                  {9000, 0x33, std::wstring(127, L'x')}};
  for (int i = 0; i < 4; ++i) {
    sysipinterface* r = nullptr;
    ASSERT_TRUE(list.record(i, &r));
    EXPECT_EQ(r->mtu, expected[i].mtu) << i;
    EXPECT_EQ(r->mac[5], expected[i].macLast) << i;
    // The card's MAC starts 00 1A, and 0x00 | 0x1A is 0x1A, so one comparison checks both bytes.
    EXPECT_EQ(r->mac[0] | r->mac[1], expected[i].macLast ? 0x1A : 0) << i;
    EXPECT_EQ(assignDescription(r->description), wide(expected[i].description)) << i;
  }
  EXPECT_EQ(logLines("Determined MTU 1500 for interface 10.0.0.6/255.255.255.0 on adapter Сетевой адаптер"), 1)
      << readLog();
  EXPECT_EQ(logLines("Determined MTU 9000 for interface 172.16.0.2/255.240.0.0 on adapter " + std::string(127, 'x')), 1);
  std::vector<std::string> dns;
  for (unsigned a : list.dnsServers()) dns.push_back(dotted(a));
  EXPECT_EQ(dns, (std::vector<std::string>{"8.8.8.8", "10.0.0.1", "1.1.1.1"})) << "each server once, all adapters";
  EXPECT_EQ(logLines("Determined DNS server 8.8.8.8"), 1);

  // The g_sysiplist accessors, null-safe.
  g_sysiplist = nullptr;
  EXPECT_EQ(sysiplistMask(0), 0u);
  EXPECT_TRUE(sysiplistAdapterName(0).empty());
  EXPECT_EQ(sysiplistBindIPCount(), 0);
  // g_sysiplist is a plain pointer to this local list, so it has to be null again before the list
  // goes out of scope.
  g_sysiplist = &list;
  EXPECT_EQ(dotted(sysiplistMask(2)), "255.255.0.0");
  // The list has records 0 to 3, so index 4 is the first one out of range and gives 0.
  EXPECT_EQ(sysiplistMask(4), 0u);
  EXPECT_EQ(sysiplistAdapterName(0), wide(std::wstring(L"Сетевой адаптер")));
  EXPECT_TRUE(sysiplistAdapterName(-1).empty());
  EXPECT_EQ(sysiplistBindIPCount(), 0);
  g_sysiplist = nullptr;

  // Out of range: zeros, and an internal-error report for the MAC.
  ReportCount reports;
  EXPECT_EQ(list.ip(4), 0u);
  EXPECT_EQ(list.socket(-1), 0u);
  sysipinterface* none = nullptr;
  EXPECT_FALSE(list.record(4, &none));
  EXPECT_FALSE(list.record(0, nullptr));
  EXPECT_EQ(reports.count(), 0);
  // Even out of range the result can be read: it leads to six zero bytes, not to null. This is the
  // one accessor here that also reports the bad index.
  const unsigned char* mac = list.mac(4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mac), 6), std::string(6, '\0'));
  EXPECT_EQ(reports.count(), 1);

  // A refused adapter table leaves the records as they were.
  tables.adaptersOk = false;
  sysiplist refused("", 3);
  // The result tells of the refusal, but the four records come from the address table and remain.
  EXPECT_FALSE(refused.ReadAdaptersAddresses());
  EXPECT_EQ(refused.count(), 4);
}

// ---- sockets ---------------------------------------------------------------------------

TEST(Sysiplist, OneSocketPerAdapter) {
  logFolder();
  NoWait noWait;
  FakeTables tables;
  // Two adapters of one model (one description), then one adapter with two
  // addresses.
  tables.address("127.0.0.2", "255.0.0.0", 7);
  tables.address("127.0.0.3", "255.0.0.0", 8);
  tables.address("127.0.0.4", "255.0.0.0", 9);
  tables.address("127.0.0.5", "255.0.0.0", 9);
  // Cards 7 and 8 share the description "NIC" but not the index. Both must get a socket, which
  // holds only if the rule compares indexes and not names.
  tables.adapter(7, 1500, L"NIC", {"127.0.0.2"});
  tables.adapter(8, 1500, L"NIC", {"127.0.0.3"});
  tables.adapter(9, 1500, L"Dual", {"127.0.0.4", "127.0.0.5"});

  const sysiplistVariant& vkc = vkcSysiplistVariant();
  EXPECT_EQ(vkc.oneSocketPerAdapterPortCount, 1);
  EXPECT_EQ(vkc.oneSocketPerAdapterPorts[0], 68);
  EXPECT_EQ(vkc.socketType, SOCK_DGRAM);
  EXPECT_EQ(vkc.protocol, IPPROTO_UDP);
  // The rule on port 0 here (a port of the system's choice for each
  // socket), so that nothing binds the DHCP ports; Wine refuses one fixed
  // port on several loopback addresses.
  const unsigned short port = 0;
  // Changed in a copy, because the cases also need the unchanged variant, whose rule names port 68
  // and so does not cover port 0.
  sysiplistVariant variant = vkc;
  variant.oneSocketPerAdapterPorts[0] = port;

  // The rule needs both the listed port and UDP. Each of the last two cases misses one of these,
  // so all four records get a socket.
  const struct {
    const char* what;
    const sysiplistVariant* variant;
    int type, protocol;
    std::vector<bool> bound;
  } cases[] = {
      {"the rule's port: one socket per adapter index", &variant, SOCK_DGRAM, IPPROTO_UDP, {true, true, true, false}},
      {"another UDP port: every record", &vkc, SOCK_DGRAM, IPPROTO_UDP, {true, true, true, true}},
      {"TCP on the rule's port: every record", &variant, SOCK_STREAM, IPPROTO_TCP, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    clearLog();
    sysiplist list("", 0, *c.variant);
    ASSERT_EQ(list.count(), 4);
    ASSERT_TRUE(list.bindSockets(port, c.type, c.protocol)) << c.what << "\n" << readLog();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.socket(i) != 0, c.bound[i]) << c.what << " " << i;
    const int refusals = logLines("sysiplist: socket on IP 127.0.0.5 isn't binded. On adapter Dual already opened "
                                  "socket on IP 127.0.0.4.");
    EXPECT_EQ(refusals, c.bound[3] ? 0 : 1) << c.what << "\n" << readLog();
    // The log shows the port that was asked for, 0, not the one the system then chose.
    EXPECT_EQ(logLines("sysiplist: Bind at 127.0.0.3:0."), 1) << c.what;
    // The sockets really are bound where the records say.
    for (int i = 0; i < 4; ++i) {
      if (!list.socket(i)) continue;
      sockaddr_in local{};
      int size = sizeof local;
      ASSERT_EQ(getsockname(list.socket(i), reinterpret_cast<sockaddr*>(&local), &size), 0);
      EXPECT_EQ(local.sin_addr.s_addr, list.ip(i)) << c.what << " " << i;
      // Asking for port 0 makes the system choose one, so the bound socket must report another
      // number.
      EXPECT_NE(local.sin_port, 0) << c.what << " " << i;
    }
    // Broadcast exists for datagram sockets only, so the TCP case leaves it out.
    if (c.type == SOCK_DGRAM) { EXPECT_TRUE(list.setBroadcast()) << c.what; }
    list.closeSockets();
    // Closing also sets the sockets in the records back to 0, so the list can be bound again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.socket(i), 0u) << c.what;
  }
}

TEST(Sysiplist, SocketFailures) {
  logFolder();
  NoWait noWait;
  FakeTables tables;
  // One address twice on one port: the second bind fails.
  tables.address("127.0.0.2", "255.0.0.0", 7);
  tables.address("127.0.0.2", "255.0.0.0", 8);
  tables.address("127.0.0.4", "255.0.0.0", 10);
  clearLog();
  sysiplist list("", 0);
  EXPECT_FALSE(list.bindSockets(40169));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.socket(i), 0u) << "every socket closed, " << i;
  EXPECT_EQ(logLines("sysiplist: bind () failed: " + std::to_string(WSAEADDRINUSE) + "."), 1) << readLog();
  EXPECT_EQ(logLines("sysiplist: Bind at 127.0.0.4:40169."), 0) << "the records after it are not tried";
  {
    // The first record's socket is gone: its address and port are free.
    FakeTables one;
    // These tables replace the outer ones for the length of the block, so the new list has just
    // the one address whose port must be free again.
    one.address("127.0.0.2", "255.0.0.0", 7);
    sysiplist again("", 0);
    EXPECT_TRUE(again.bindSockets(40169));
    again.closeSockets();
  }
  // A socket of a kind that does not exist.
  clearLog();
  // A datagram socket cannot use TCP, so the failure comes when the socket is created, before any
  // bind.
  EXPECT_FALSE(list.bindSockets(0, SOCK_DGRAM, IPPROTO_TCP));
  EXPECT_EQ(list.socket(0), 0u);
  EXPECT_NE(readLog().find("sysiplist: Create socket failed: "), std::string::npos) << readLog();
  // Broadcast and the select set on a list without sockets: nothing to do.
  EXPECT_TRUE(list.setBroadcast());
  fd_set set;
  FD_ZERO(&set);
  SOCKET highest = 0;
  list.fillFdSet(&set, &highest);
  EXPECT_EQ(set.fd_count, 0u);
  // With no socket to add, the caller's value is left at 0.
  EXPECT_EQ(highest, 0u);
}

TEST(Sysiplist, SelectSetHoldsAtMost64) {
  logFolder();
  NoWait noWait;
  FakeTables tables;
  for (int i = 0; i < 70; ++i) {
    const std::string a = "127.0.1." + std::to_string(10 + i);
    tables.address(a.c_str(), "255.0.0.0", 100 + i);
  }
  sysiplist list("", 0);
  ASSERT_EQ(list.count(), 70);
  ASSERT_TRUE(list.bindSockets(0));
  fd_set set;
  FD_ZERO(&set);
  // One of the list's own sockets is put in beforehand. A Winsock fd_set is a counted array and
  // not a bit mask, so a careless fill could store it twice.
  FD_SET(list.socket(5), &set);
  SOCKET highest = 0;
  list.fillFdSet(&set, &highest);
  // 64 is the usual FD_SETSIZE of Winsock; the sockets beyond it are left out.
  EXPECT_EQ(set.fd_count, 64u);
  SOCKET largest = 0;
  for (unsigned i = 0; i < set.fd_count; ++i) largest = std::max(largest, set.fd_array[i]);
  // The highest value must come from the sockets that are really in the set, not from all 70.
  EXPECT_EQ(highest, largest);
  std::vector<SOCKET> in(set.fd_array, set.fd_array + set.fd_count);
  std::sort(in.begin(), in.end());
  // After sorting, equal sockets would be neighbours, so finding no equal pair proves that each is
  // there once.
  EXPECT_EQ(std::adjacent_find(in.begin(), in.end()), in.end()) << "a socket already there is not added twice";
  list.closeSockets();
}

// ---- helpers -------------------------------------------------------------------------------

TEST(Sysiplist, PrivateAddresses) {
  const struct {
    const char* address;
    bool isPrivate;
  } cases[] = {
      {"10.1.2.3", true},     {"172.16.0.1", true},   {"172.31.255.255", true}, {"192.168.0.1", true},
      {"172.15.0.1", false},  {"172.32.0.1", false},  {"192.169.0.1", false},   {"11.0.0.1", false},
      {"1.0.0.10", false},    {"168.192.0.1", false}, {"16.172.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPrivateIP(addr(c.address)), c.isPrivate) << c.address;
}

TEST(Sysiplist, Descriptions) {
  unsigned cells[kDescriptionCells];
  const std::vector<unsigned short> longText(200, 'a');
  copyDescription(longText.data(), longText.size(), cells);
  // 200 characters are cut to 127, which leaves cell 127 for the terminating zero.
  EXPECT_EQ(cellStringLength(cells), 127u);
  EXPECT_EQ(cells[127], 0u);
  const unsigned short withNul[] = {'a', 'b', 0, 'c'};
  // The count of 4 is only an upper bound: the copy ends at the NUL after "ab".
  copyDescription(withNul, 4, cells);
  EXPECT_EQ(cellStringLength(cells), 2u);
  copyDescription(nullptr, 4, cells);
  EXPECT_EQ(cellStringLength(cells), 0u);

  // Only the low 16 bits of a cell make the character, so 0x12340041 becomes 0x41 and 0xFFFF0416
  // becomes 0x416.
  const unsigned high[] = {0x12340041, 0xFFFF0416, 0};
  const wideString assigned = assignDescription(high);
  EXPECT_EQ(assigned, (wideString{0x41, 0x416}));
  EXPECT_EQ(cellStringLength(nullptr), 0u);
  // No cell is zero here. The count has to stop by itself at 4096, well inside the 5000 cells.
  std::vector<unsigned> unterminated(5000, 'z');
  EXPECT_EQ(cellStringLength(unterminated.data()), 4096u);

  // Text of up to 502 bytes stays whole. Otherwise characters are taken until the total passes
  // 502, and three dots follow: 503 one-byte letters, 252 x 2 = 504 bytes or 168 x 3 = 504 bytes.
  // With the dots and the NUL that is at most 508 of the 512 bytes.
  const struct {
    const char* what;
    std::vector<unsigned> cells;
    std::string utf8;
  } cases[] = {
      {"empty", {0}, ""},
      {"Cyrillic", {0x421, 0x435, 0x442, 0x44C, 0}, "Сеть"},
      {"502 bytes stay whole", std::vector<unsigned>(502, 'a'), std::string(502, 'a')},
      {"past 502: cut, then dots", std::vector<unsigned>(600, 'a'), std::string(503, 'a') + "..."},
      {"never inside a character", std::vector<unsigned>(300, 0x416), []{ std::string s; for (int i = 0; i < 252; ++i) s += "Ж"; return s + "..."; }()},
      {"three-byte characters", std::vector<unsigned>(300, 0x4E2D), []{ std::string s; for (int i = 0; i < 168; ++i) s += "中"; return s + "..."; }()},
  };
  // Taken by value because the next line appends the terminating zero to the cells.
  for (auto c : cases) {
    c.cells.push_back(0);
    char out[512];
    // Filled with a visible letter, so a missing terminator would show up in the comparison.
    std::memset(out, 'Q', sizeof out);
    descriptionToUtf8(c.cells.data(), out);
    EXPECT_EQ(std::string(out), c.utf8) << c.what;
  }
}

// ---- own addresses ------------------------------------------------------------------------------

TEST(IpHelper, OwnAddresses) {
  FakeTables tables;
  tables.address("10.0.0.5", "255.255.255.0", 3);
  tables.address("10.0.0.5", "255.255.255.0", 4);
  tables.address("192.168.1.7", "255.255.0.0", 4, 0x08);
  EXPECT_EQ(ownIPv4Addresses().size(), 2u);
  EXPECT_TRUE(isLoopbackOrOwnAddress(addr("10.0.0.5")));
  EXPECT_TRUE(isLoopbackOrOwnAddress(addr("192.168.1.7")));
  // Any address that starts with 127 is loopback; the table has no such row.
  EXPECT_TRUE(isLoopbackOrOwnAddress(addr("127.3.2.1")));
  EXPECT_FALSE(isLoopbackOrOwnAddress(addr("10.0.0.6")));
  tables.addressOk = false;
  EXPECT_TRUE(ownIPv4Addresses().empty());
  // Loopback is recognised without the table, so it still holds when the table cannot be read. Own
  // addresses do not.
  EXPECT_TRUE(isLoopbackOrOwnAddress(addr("127.0.0.1")));
  EXPECT_FALSE(isLoopbackOrOwnAddress(addr("10.0.0.5")));
}

TEST(IpHelper, SystemTablesUnderWine) {
  // Wine lists the Linux interfaces: at least the loopback row, which the
  // list never takes.
  std::vector<ipAddressRow> rows;
  ASSERT_TRUE(systemIpHelper().addressTable(rows));
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const ipAddressRow& r) { return r.address == 0x0100007Fu; }));
  std::vector<adapterRecord> list;
  EXPECT_TRUE(systemIpHelper().adapters(list));
  // With no FakeTables alive the pointer must be back at the system's tables.
  EXPECT_EQ(g_ipHelper, &systemIpHelper());
  logFolder();
  NoWait noWait;
  sysiplist real("", 0);
  for (int i = 0; i < real.count(); ++i) EXPECT_NE(real.ip(i), 0x0100007Fu);
}

// ---- ARP lookups -------------------------------------------------------------------------------

namespace {

// The vector must hold at least six bytes, as six are copied whatever its size. Type 2 marks an
// invalid row in these tests.
neighbourRow neighbour(const char* a, std::vector<unsigned char> mac, unsigned type = 3) {
  neighbourRow r;
  r.address = addr(a);
  std::memcpy(r.mac, mac.data(), 6);
  r.macLength = 6;
  r.type = type;
  return r;
}

// The two differ only in the last byte, so a comparison that stopped early would mix them up.
const std::vector<unsigned char> kMacA = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const std::vector<unsigned char> kMacB = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};

}  // namespace

// A search by MAC must have one clear answer: two valid rows with the same MAC count as not found,
// while invalid rows are passed over and do not make the answer ambiguous.
TEST(Arp, FindIPByMAC) {
  logFolder();
  const struct {
    const char* what;
    std::vector<neighbourRow> rows;
    bool found;
    const char* address;
  } cases[] = {
      {"one row", {neighbour("10.0.0.8", kMacB), neighbour("10.0.0.9", kMacA)}, true, "10.0.0.9"},
      {"an invalid row beside it is skipped", {neighbour("10.0.0.7", kMacA, 2), neighbour("10.0.0.9", kMacA)}, true,
       "10.0.0.9"},
      {"two rows with one MAC fail", {neighbour("10.0.0.9", kMacA), neighbour("10.0.0.10", kMacA)}, false, "0.0.0.0"},
      {"only an invalid row", {neighbour("10.0.0.9", kMacA, 2)}, false, "0.0.0.0"},
      {"no row", {neighbour("10.0.0.8", kMacB)}, false, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    FakeTables tables;
    tables.neighbours = c.rows;
    clearLog();
    unsigned address = 0x01020304;
    EXPECT_EQ(arpFindIPByMAC(&address, kMacA.data()), c.found) << c.what;
    EXPECT_EQ(dotted(address), c.address) << c.what;
    EXPECT_EQ(logLines("Search in ARP table for MAC 00:1A:2B:3C:4D:5E"), 1) << c.what << "\n" << readLog();
    if (c.found) { EXPECT_EQ(logLines(std::string("Found in ARP table for IP ") + c.address), 1) << c.what; }
  }
  FakeTables unreadable;
  // The row would match, so the failure can only come from the refused table. The address is
  // cleared in that case too.
  unreadable.neighbours = {neighbour("10.0.0.9", kMacA)};
  unreadable.neighboursOk = false;
  unsigned address = 7;
  EXPECT_FALSE(arpFindIPByMAC(&address, kMacA.data()));
  EXPECT_EQ(address, 0u);
  ReportCount reports;
  // A null result pointer is a caller's mistake and is reported; a MAC that is simply not found is
  // not.
  EXPECT_FALSE(arpFindIPByMAC(nullptr, kMacA.data()));
  EXPECT_EQ(reports.count(), 1);
}

TEST(Arp, FindMACByIP) {
  // Six equal bytes of 00, 44 or FF count as no MAC, even in a valid row.
  const std::vector<unsigned char> zero(6, 0x00), fours(6, 0x44), ones(6, 0xFF);
  FakeTables tables;
  tables.neighbours = {neighbour("10.0.0.9", kMacB, 2), neighbour("10.0.0.9", zero), neighbour("10.0.0.9", fours),
                       neighbour("10.0.0.9", ones),     neighbour("10.0.0.8", kMacB), neighbour("10.0.0.9", kMacA),
                       neighbour("10.0.0.9", kMacB),    neighbour("224.0.0.22", zero, 4)};
  const struct {
    const char* address;
    bool found;
    const std::vector<unsigned char>* mac;
  } cases[] = {
      {"10.0.0.9", true, &kMacA},  // past the invalid row and the three no-MAC values; the first valid one
      {"10.0.0.8", true, &kMacB},
      {"224.0.0.22", false, nullptr},
      {"10.0.0.1", false, nullptr},
  };
  for (const auto& c : cases) {
    unsigned char mac[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(arpFindMACByIP(addr(c.address), mac), c.found) << c.address;
    // The bytes are compared only on success; nothing is asked of the buffer when the search
    // fails.
    if (c.found) { EXPECT_EQ(std::vector<unsigned char>(mac, mac + 6), *c.mac) << c.address; }
  }
  ReportCount reports;
  unsigned char mac[6];
  // Address 0 is refused with a report, unlike an address that is merely missing from the table.
  EXPECT_FALSE(arpFindMACByIP(0, mac));
  EXPECT_EQ(reports.count(), 1);
  tables.neighboursOk = false;
  EXPECT_FALSE(arpFindMACByIP(addr("10.0.0.8"), mac));
}
