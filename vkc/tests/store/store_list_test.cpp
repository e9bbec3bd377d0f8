// The terminal list: its finders, its order, the address check, display
// names, and the live-log buffer's limits.
#include <gtest/gtest.h>

#include <string>

#include "vkc/store/logBuffer.h"
#include "report_count.h"
#include "vkc/tests/store/store_support.h"
#include "vkc/store/terminalList.h"

using namespace store;

namespace {

// Checks lookup, ordering and erasing on the global terminal list, then address assignment, name
// text, field cutting and the log buffer. The tests that use the list share terminalList with the
// program, along with g_currentTerminal and lastFoundTerminal, so each of them empties the list
// before filling it and again at the end. Finders and CheckTerminalIP start from the four records
// of listOfFour, and their expected values depend on the order of those records. The remaining
// tests work on local objects alone.
struct row {
  const char* mac;
  const char* ip;
  const char* host;
};

// A: MAC and address; B: MAC and address; C: address only; D: host only.
void listOfFour() {
  // Both 00:00:00:00:00:00 and FF:FF:FF:FF:FF:FF stand for "no MAC" here, so C and D cover one
  // form each.
  const row rows[] = {{"00:00:00:00:00:0A", "10.0.0.1", "alpha"},
                      {"00:00:00:00:00:0B", "10.0.0.2", "beta"},
                      {"00:00:00:00:00:00", "10.0.0.3", "gamma"},
                      {"FF:FF:FF:FF:FF:FF", "0.0.0.0", "Delta"}};
  clearTerminalList();
  // Appended as given: the finders walk the list in order.
  for (const row& r : rows) terminalList.push_back(new terminalRecord(address(r.ip), mac(r.mac).data(), r.host));
}

}  // namespace

TEST(TerminalList, Finders) {
  listOfFour();
  terminalRecord* const A = terminalList[0];
  terminalRecord* const B = terminalList[1];
  terminalRecord* const C = terminalList[2];
  terminalRecord* const D = terminalList[3];
  // A marker that is only compared, never dereferenced. It tells an output left alone from one set
  // to nullptr.
  terminalRecord* const untouched = reinterpret_cast<terminalRecord*>(0x1);
  const struct {
    const char* what;
    row key;
    // Three outcomes: a record means true, nullptr means false with the output cleared, and
    // untouched means false with the output not written, as when the key has nothing to search by.
    terminalRecord* exact;  // findTerminal
    // The first record in list order that matches on any field. A key with B's MAC but A's address
    // gives A here, while findTerminal gives B.
    terminalRecord* any;    // findTerminalAny
  } cases[] = {
      {"MAC 44.. with no address or host: nothing usable", {"44:44:44:44:44:44", "0.0.0.0", ""}, untouched, nullptr},
      {"broadcast address is no address", {"00:00:00:00:00:00", "255.255.255.255", ""}, untouched, nullptr},
      {"MAC decides", {"00:00:00:00:00:0B", "10.0.0.1", "alpha"}, B, A},
      {"another MAC with B's address: MACs decide, none equal", {"00:00:00:00:00:0C", "10.0.0.2", ""}, nullptr, B},
      {"address, no MAC", {"00:00:00:00:00:00", "10.0.0.2", ""}, B, B},
      {"address rule hides the host rule", {"00:00:00:00:00:00", "10.0.0.3", "alpha"}, C, A},
      {"host ignoring case", {"00:00:00:00:00:00", "0.0.0.0", "DELTA"}, D, D},
      {"host of a record with a MAC", {"00:00:00:00:00:00", "0.0.0.0", "Alpha"}, A, A},
      {"unknown host", {"00:00:00:00:00:00", "0.0.0.0", "omega"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    terminalInfo key(address(c.key.ip), mac(c.key.mac).data(), c.key.host, nullptr);
    terminalRecord* out = untouched;
    EXPECT_EQ(findTerminal(key, &out), c.exact != nullptr && c.exact != untouched) << c.what;
    EXPECT_EQ(out, c.exact) << c.what;
    // Set again for each case, so that a miss has to write nullptr itself and a hit left by the
    // previous case cannot pass for a new one.
    lastFoundTerminal = untouched;
    EXPECT_EQ(findTerminalAny(key), c.any != nullptr) << c.what;
    EXPECT_EQ(lastFoundTerminal, c.any) << c.what;
  }
  EXPECT_TRUE(isIPUsed(address("10.0.0.2"), nullptr));
  EXPECT_FALSE(isIPUsed(address("10.0.0.2"), B));
  EXPECT_FALSE(isIPUsed(address("10.0.0.9"), nullptr));
  clearTerminalList();
}

TEST(TerminalList, InsertionKeepsMACTextOrderAndRefusesTwins) {
  clearTerminalList();
  // Given out of order on purpose: the last one has to land in second place, not at the end.
  for (const char* m : {"00.00.00.00.00.01", "CD.CD.CD.CD.CD.CD", "0A.00.00.00.00.00", "00.00.00.00.01.00"})
    EXPECT_TRUE(insertTerminal(new terminalRecord(0, mac(m).data(), ""))) << m;
  const std::vector<std::string> order = {"00.00.00.00.00.01", "00.00.00.00.01.00", "0A.00.00.00.00.00",
                                          "CD.CD.CD.CD.CD.CD"};
  EXPECT_EQ(listedMACs(), order);

  // The same MAC bytes as 0A.00.00.00.00.00 under another address and host, so the MAC alone
  // causes the refusal. The record is on the stack and must not stay in the list.
  terminalRecord twin(address("10.1.1.1"), mac("0a:00:00:00:00:00").data(), "twin");
  EXPECT_FALSE(insertTerminal(&twin)) << "the caller keeps the record";
  EXPECT_EQ(listedMACs(), order);

  ReportCount reports;
  EXPECT_FALSE(insertTerminal(nullptr));
  EXPECT_EQ(reports.count(), 1);
  EXPECT_EQ(listedMACs(), order);

  // An erased record leaves the list, and stops being the current or the
  // last found terminal.
  terminalRecord* gone = terminalList[1];
  // Both globals point at the record beforehand, so the null checks below show that eraseTerminal
  // resets them.
  g_currentTerminal = gone;
  lastFoundTerminal = gone;
  eraseTerminal(gone);
  EXPECT_EQ(listedMACs(), (std::vector<std::string>{order[0], order[2], order[3]}));
  EXPECT_EQ(g_currentTerminal, nullptr);
  EXPECT_EQ(lastFoundTerminal, nullptr);
  clearTerminalList();
}

TEST(TerminalList, CheckTerminalIP) {
  listOfFour();
  // The server's subnet is 10.0.0.0/24.
  g_terminalSubnetCheck = [](unsigned a) { return (a & 0x00FFFFFF) == 0x0000000A; };
  // B's address is both taken and outside the subnet, so proposing it shows which check comes
  // first: 2, not 3.
  terminalRecord* other = terminalList[1];
  other->info.ip = address("192.168.7.7");  // in no subnet
  g_currentTerminal = terminalList[0];
  const struct {
    const char* proposed;
    int result;
    const char* after;
  } cases[] = {
      {"0.0.0.0", 0, "10.0.0.1"},
      {"192.168.7.7", 2, "10.0.0.1"},  // taken counts before the subnet
      {"255.255.255.255", 1, "10.0.0.1"},
      {"172.16.0.1", 3, "10.0.0.1"},
      {"10.0.0.1", 0, "10.0.0.1"},  // its own address
      {"10.0.0.77", 0, "10.0.0.77"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkTerminalIP(address(c.proposed)), c.result) << c.proposed;
    EXPECT_EQ(g_currentTerminal->info.ip, address(c.after)) << c.proposed;
  }
  g_currentTerminal = nullptr;
  EXPECT_EQ(checkTerminalIP(address("10.0.0.78")), 1);
  EXPECT_EQ(setTerminalIP(nullptr, address("10.0.0.78")), 1);
  g_terminalSubnetCheck = [](unsigned) { return true; };
  clearTerminalList();
}

TEST(TerminalList, DisplayNames) {
  const struct {
    const char* mac;
    // The expected return value: true when a fixed name replaces the MAC, false when the name is
    // the MAC's own text in upper case.
    bool pseudo;
    std::u16string wide;
    std::string narrow;  // Windows-1251
  } cases[] = {
      {"BB:BB:BB:BB:BB:BB", true, u"Загрузочный USB", "\xC7\xE0\xE3\xF0\xF3\xE7\xEE\xF7\xED\xFB\xE9 USB"},
      {"CD:CD:CD:CD:CD:CD", true, u"Загрузочный CD", "\xC7\xE0\xE3\xF0\xF3\xE7\xEE\xF7\xED\xFB\xE9 CD"},
      {"00:1a:2b:3c:4d:5e", false, u"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E"},
  };
  for (const auto& c : cases) {
    // The longest name here is the MAC text, 17 characters and a terminator, so 32 leaves room.
    unsigned short wide[32];
    char narrow[32];
    EXPECT_EQ(terminalDisplayName(mac(c.mac).data(), wide), c.pseudo) << c.mac;
    EXPECT_EQ(std::u16string(wide, wide + SLEN(wide)), c.wide) << c.mac;
    EXPECT_EQ(terminalDisplayNameA(mac(c.mac).data(), narrow), c.pseudo) << c.mac;
    EXPECT_EQ(std::string(narrow), c.narrow) << c.mac;
  }
}

TEST(TerminalList, IdentityIsCutToItsFields) {
  // Longer than the host field: 31 of the 40 characters remain. The 17-character version below is
  // likewise cut to 15.
  const std::string host40(40, 'h');
  terminalInfo info(address("10.0.0.1"), mac("00:11:22:33:44:55").data(), host40.c_str(), "5.0.10-1234567890");
  EXPECT_EQ(std::string(info.host), host40.substr(0, 31));
  EXPECT_EQ(std::string(info.version), "5.0.10-12345678");
  // Null MAC, host and version are accepted and leave those fields empty.
  terminalInfo none(0, nullptr, nullptr, nullptr);
  EXPECT_FALSE(none.hasMAC());
  EXPECT_FALSE(none.hasValidIP());
  EXPECT_EQ(none.host[0], 0);

  terminalRecord record(address("10.0.0.1"), mac("00:11:22:33:44:55").data(), host40.c_str());
  EXPECT_EQ(std::string(record.info.host), host40.substr(0, 31));
  EXPECT_EQ(record.info.version[0], 0);
  EXPECT_EQ(record.spec, nullptr);
  EXPECT_EQ(record.wolPort, 0);
  EXPECT_FALSE(record.log.running());
}

TEST(LogBuffer, KeepsAtMost9999LinesAndDrops3000AtOnce) {
  logBuffer log;
  const unsigned short x[] = {'x'};
  for (int i = 0; i < logBuffer::kMaxLines; ++i) log.add(x, 1);
  EXPECT_EQ(log.count(), 9999);
  // The next add finds the buffer full and drops the 3000 oldest lines, so the line at index 5000
  // moves to 2000.
  log.bottom = 5000;
  const unsigned short last[] = {'l', 'a', 's', 't'};
  log.add(last, 4);
  EXPECT_EQ(log.count(), 9999 - 3000 + 1);
  EXPECT_EQ(log.at(log.count() - 1), logBuffer::line(last, last + 4));
  EXPECT_EQ(log.bottom, 2000) << "the view stays on its line";
  // Index 10 is among the 3000 lines the next drop removes, so it has no new position.
  log.bottom = 10;
  // Tops the buffer up from 7000 lines to the limit; the single add after the loop sets off the
  // drop.
  for (int i = log.count(); i < logBuffer::kMaxLines; ++i) log.add(x, 1);
  log.add(x, 1);
  EXPECT_EQ(log.bottom, -1) << "its line is gone: follow the end";

  logBuffer::line longLine(2000, 'y');
  log.clear();
  log.add(longLine.data(), 2000);
  // Null text still adds a line, an empty one, whatever length is passed. Reading past the last
  // line, as at(7) does below, also gives an empty line.
  log.add(nullptr, 5);
  EXPECT_EQ(log.count(), 2);
  EXPECT_EQ(log.at(0).size(), 1022u);
  EXPECT_TRUE(log.at(1).empty());
  EXPECT_TRUE(log.at(7).empty());
}
