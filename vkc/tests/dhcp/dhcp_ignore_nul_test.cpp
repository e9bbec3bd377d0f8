// A NUL byte in "ignore_macs" under Wine: the line that holds it is kept
// as it is, and no line after it is lost by the next save.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "vkc/dhcp/ignoredMacs.h"
#include "win_fixture.h"

using namespace fixture;

TEST(IgnoredMacsNul, ALineWithANulIsKeptWholeAndTheLinesAfterItStay) {
  logFolder();
  TempFolder dir;
  const std::string nul(1, '\0');
  const struct {
    const char* what;
    std::string file;
    int macs;           // entries after loading
    std::string saved;  // what a save then writes
  } cases[] = {
      {"a NUL inside a line that is no MAC", "00:11:22:33:44:55\nab" + nul + "cd\n00:11:22:33:44:66\nnone\n", 2,
       "00:11:22:33:44:55\n00:11:22:33:44:66\nab" + nul + "cd\nnone\n"},
      {"a NUL after a MAC: the line is no clean MAC", "00:11:22:33:44:55" + nul + "x\n00:11:22:33:44:66\n", 1,
       "00:11:22:33:44:66\n00:11:22:33:44:55" + nul + "x\n"},
      {"a line of a NUL alone, first", nul + "\n00:11:22:33:44:66\n", 1, "00:11:22:33:44:66\n" + nul + "\n"},
      {"a NUL in the last line, without a line end", "00:11:22:33:44:66\nz" + nul + "z", 1,
       "00:11:22:33:44:66\nz" + nul + "z\n"},
      {"a NUL and CR LF line ends", "00:11:22:33:44:55\r\nq" + nul + "\r\n00:11:22:33:44:66\r\n", 2,
       "00:11:22:33:44:55\n00:11:22:33:44:66\nq" + nul + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const wideString path = dir / "ignore_macs";
    ASSERT_TRUE(writeBytes(path, c.file));
    clearLog();
    DHCPIgnoreMACs list;
    ASSERT_TRUE(list.load(path));
    EXPECT_EQ(list.count(), c.macs);
    EXPECT_NE(readLog().find("holds a NUL byte; it is kept as it is"), std::string::npos) << readLog();
    ASSERT_TRUE(list.save(path));
    EXPECT_EQ(readBytes(path), c.saved);
    // From then on the file is the list's own: it comes back unchanged.
    DHCPIgnoreMACs again;
    ASSERT_TRUE(again.load(path));
    ASSERT_TRUE(again.save(path));
    EXPECT_EQ(readBytes(path), c.saved);
  }
}
