// The Wi-Fi join against the scripted Wireless Extensions driver
// (wifi_driver.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "log_capture.h"
#include "setup-wifi.h"
#include "test_time.h"
#include "unicode.h"
#include "wifi_driver.h"

using namespace wifitest;

namespace {

// Only the start of the success line: in the log it goes on with "(N seconds to sync).", which
// differs between cases, so the table below can count a join without knowing how long it took.
const char* const kGotAccessPoint = "Got access point: 00:1A:2B:3C:4D:5E";

}  // namespace

// ---- joins from the saved settings -----------------------------------------------------------

TEST(WifiJoin, Wep64OpenSendsNameChannelKeyUpThenWaitsForTheAccessPoint) {
  // apAfter = 3 makes the driver answer three questions without an access point and the fourth
  // with one. That gives polls(4) and three pauses of 500 ms; the 1500 ms from the first question
  // to the last are logged as 1 second, the fraction being dropped.
  const JoinRun run = runJoin(driverWith([](Driver& d) { d.apAfter = 3; }),
                          connectNet({{"wifi_ssid", "Office"},
                                      {"wifi_channel", "11"},
                                      {"wifi_security", "WEP64_OPEN"},
                                      {"wifi_key", "abcde"}}));
  EXPECT_EQ(run.status, 1);
  // One comparison of the whole trace fixes the order: name, channel and key go out before the
  // interface is brought up, and only then do the access point questions start. The round brackets
  // around the braced list keep the macro from splitting it at its commas.
  EXPECT_EQ(run.requests, Trace({essid("Office"), freq(11), encode(IW_ENCODE_OPEN, "abcde")}) + up() + polls(4));
  EXPECT_EQ(run.reports, Trace{});
  EXPECT_EQ(run.count("Got access point: 00:1A:2B:3C:4D:5E (1 seconds to sync)."), 1);
  EXPECT_EQ(run.count("clock: sleep 500"), 3);
  EXPECT_EQ(run.screen.find("Failed"), std::string::npos);
}

TEST(WifiJoin, SettingsAndDriverAnswersTable) {
  const std::string longName(40, 'N');
  // Each row runs one join through the stored settings. An errors entry queues error codes for
  // successive requests of one kind, which succeed once the queue is used up. So {ENETDOWN}
  // refuses the first name request, and the one repeated after the interface is up is taken.
  const struct Case {
    const char* what;
    Settings settings;
    std::function<void(Driver&)> script;
    bool joined;
    // The whole trace, nothing left out: a refused WEP key ends after name and channel, which
    // shows that neither an encode request nor the interface coming up followed.
    Trace requests;
    // Reports run from the inner function outward: a join refused in _connect is reported there
    // first and then by wifi_connectNet. A row may have a report and still join, as channel 14
    // does with channel 6 in its place.
    Trace reports;
  } cases[] = {
      {"a driver without channel setting still joins",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "3"}, {"wifi_security", "none"}},
       [](Driver& d) { d.errors[SIOCSIWFREQ] = {EOPNOTSUPP}; },
       true,
       Trace{essid("Lab"), freq(3), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {}},
      {"nothing stored: the defaults, network \"default\" on channel 6 without encryption",
       {},
       {},
       true,
       Trace{essid("default"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {}},
      {"channel 14 is outside 1 to 13: reported, channel 6 used",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "14"}, {"wifi_security", "none"}},
       {},
       true,
       Trace{essid("Lab"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {reportLine("_readChannel", 718, 14)}},
      {"channel 13 is the last one accepted",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", " +13 "}, {"wifi_security", "none"}},
       {},
       true,
       Trace{essid("Lab"), freq(13), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {}},
      {"security none ignores a stored key",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "1"}, {"wifi_security", "NONE"}, {"wifi_key", "abcde"}},
       {},
       true,
       Trace{essid("Lab"), freq(1), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {}},
      {"WEP 128-bit shared key: 13 bytes, restricted",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "wep128_shared"}, {"wifi_key", "0123456789abc"}},
       {},
       true,
       Trace{essid("Lab"), freq(6), encode(IW_ENCODE_RESTRICTED, "0123456789abc")} + up() + polls(1),
       {}},
      {"WEP 64-bit shared key: 5 bytes, restricted",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "Wep64_Shared"}, {"wifi_key", "k#y!~"}},
       {},
       true,
       Trace{essid("Lab"), freq(6), encode(IW_ENCODE_RESTRICTED, "k#y!~")} + up() + polls(1),
       {}},
      {"an unknown security name joins without encryption, reported",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "wpa2"}, {"wifi_key", "abcde"}},
       {},
       true,
       Trace{essid("Lab"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {reportLine("_readSecurity", 176)}},
      {"a name the driver refuses while down is given again once up",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "none"}},
       [](Driver& d) { d.errors[SIOCSIWESSID] = {ENETDOWN}; },
       true,
       Trace{essid("Lab"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + Trace{essid("Lab")} + polls(1),
       {}},
      {"a name of 32 bytes, the most a radio name has, goes out whole; a longer one is cut to 32",
       {{"wifi_ssid", longName.c_str()}, {"wifi_channel", "6"}, {"wifi_security", "none"}},
       {},
       true,
       Trace{essid(longName.substr(0, 32)), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {}},
      {"a Cyrillic name goes out as UTF-8 and is never cut inside a character",
       {{"wifi_ssid", "aСеть-Сеть-Сеть-Сеть"}, {"wifi_channel", "6"}, {"wifi_security", "none"}},
       {},
       true,
       Trace{essid("aСеть-Сеть-Сеть-Се"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(1),
       {}},
      {"a WEP 64-bit key of 4 characters is refused before any key goes out",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "wep64_open"}, {"wifi_key", "abcd"}},
       {},
       false,
       {essid("Lab"), freq(6)},
       {reportLine("_connect", 326, {}, "The WiFi key of wep64_open must be 5 ASCII characters."),
        reportLine("wifi_connectNet", 781)}},
      {"a WEP 128-bit key of 5 characters is refused",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "wep128_open"}, {"wifi_key", "abcde"}},
       {},
       false,
       {essid("Lab"), freq(6)},
       {reportLine("_connect", 326, {}, "The WiFi key of wep128_open must be 13 ASCII characters."),
        reportLine("wifi_connectNet", 781)}},
      {"a key of 5 characters that are not all ASCII is refused",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "wep64_open"}, {"wifi_key", "abcdё"}},
       {},
       false,
       {essid("Lab"), freq(6)},
       {reportLine("_connect", 326, {}, "The WiFi key of wep64_open must be 5 ASCII characters."),
        reportLine("wifi_connectNet", 781)}},
      {"an empty key for WEP is refused",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "wep64_open"}},
       {},
       false,
       {essid("Lab"), freq(6)},
       {reportLine("_connect", 326, {}, "The WiFi key of wep64_open must be 5 ASCII characters."),
        reportLine("wifi_connectNet", 781)}},
      {"an interface that will not come up ends the join",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "none"}},
       [](Driver& d) { d.errors[SIOCSIFFLAGS] = {EPERM}; },
       false,
       Trace{essid("Lab"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up(),
       {reportLine("up", 33, EPERM), reportLine("_connect", 344), reportLine("wifi_connectNet", 781)}},
      {"failed access point questions are logged and asked again",
       {{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "none"}},
       [](Driver& d) {
         // Two errors use up the first two questions and apAfter = 0 lets the third succeed, hence
         // polls(3). An error counts as a question without an answer, not as the end of the join.
         d.errors[SIOCGIWAP] = {EIO, EIO};
         d.apAfter = 0;
       },
       true,
       Trace{essid("Lab"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(3),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JoinRun run = runJoin(driverWith(c.script), connectNet(c.settings));
    EXPECT_EQ(run.status, c.joined ? 1 : 0);
    EXPECT_EQ(run.requests, c.requests);
    EXPECT_EQ(run.reports, c.reports);
    EXPECT_EQ(run.count(kGotAccessPoint), c.joined ? 1 : 0);
    // Holds for the refused rows too: a wrong key length or an interface that stays down is
    // reported in the log only. The screens starting with "Failed" belong to a refused channel,
    // encryption or name, tested further below.
    EXPECT_EQ(run.screen.find("Failed"), std::string::npos);
  }
}

TEST(WifiJoin, FailedAccessPointQuestionsAreLoggedWithTheirErrno) {
  // The two queued errors differ so that each log line can be tied to its own question: on Linux
  // EIO is errno 5 and EAGAIN errno 11. Two failures cost two pauses of 500 ms, so the third
  // question succeeds after 1000 ms, logged as 1 second.
  const JoinRun run = runJoin(driverWith([](Driver& d) { d.errors[SIOCGIWAP] = {EIO, EAGAIN}; }),
                          connectNet({{"wifi_ssid", "Lab"}, {"wifi_channel", "6"}, {"wifi_security", "none"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.count("ioctl SIOCGIWAP failed, errno 5."), 1);
  EXPECT_EQ(run.count("ioctl SIOCGIWAP failed, errno 11."), 1);
  EXPECT_EQ(run.count("Got access point: 00:1A:2B:3C:4D:5E (1 seconds to sync)."), 1);
}

// ---- the association wait ------------------------------------------------------------------------

TEST(WifiJoin, AssociationWaitPollsEvery500MsAndGivesUpAfter31Seconds) {
  // Calls _connect directly, without stored settings, so giving up leaves the report of _connect
  // alone and not the second one of wifi_connectNet. The bool result becomes the exit status, 1
  // for joined and 0 for given up.
  const auto join = [] {
    wifiNetwork network;
    std::strcpy(network.name, "Lab");
    network.channel = 6;
    return _connect(network, WIFI_NONE, "");
  };
  const Trace setUp = Trace{essid("Lab"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up();
  const struct Case {
    const char* what;
    // Questions answered with the unassociated bytes before the address is given, or -1 for no
    // address at all. With pauses of 500 ms, 24 means success on question 25 after 12 seconds, and
    // 62 success on question 63 after 31 seconds.
    int apAfter;
    // What the driver answers while not joined; empty leaves its own bytes. The rows try the three
    // patterns that _connect must not take for an address: all 00, all FF and all 44.
    std::vector<unsigned char> unassociated;
    std::vector<unsigned char> ap;
    int polls;  // SIOCGIWAP requests
    const char* got;  // the log line of the join, or null when it gave up
  } cases[] = {
      // Polls at 0, 0.5, ... 31 s: the 63rd is the last.
      {"no access point ever", -1, {0, 0, 0, 0, 0, 0}, {}, 63, nullptr},
      {"all ones is no access point", -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, 63, nullptr},
      {"all 0x44 is no access point", -1, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44}, {}, 63, nullptr},
      {"an access point after 12 seconds", 24, {0, 0, 0, 0, 0, 0}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 25,
       "Got access point: 00:1A:2B:3C:4D:5E (12 seconds to sync)."},
      {"the last poll still counts", 62, {0, 0, 0, 0, 0, 0}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 63,
       "Got access point: 00:1A:2B:3C:4D:5E (31 seconds to sync)."},
      {"six equal bytes other than 00, FF, 44 are an access point", 0, {}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}, 1,
       "Got access point: 11:11:11:11:11:11 (0 seconds to sync)."},
      {"one differing byte is an access point", 0, {}, {0, 0, 0, 0, 0, 1}, 1,
       "Got access point: 00:00:00:00:00:01 (0 seconds to sync)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JoinRun run = runJoin(driverWith([&](Driver& d) {
                              d.apAfter = c.apAfter;
                              // Exactly six bytes are read, so a vector in the table has to be
                              // empty or hold six.
                              if (!c.unassociated.empty()) std::memcpy(d.unassociated, c.unassociated.data(), 6);
                              if (!c.ap.empty()) std::memcpy(d.ap, c.ap.data(), 6);
                            }),
                            join);
    EXPECT_EQ(run.status, c.got ? 1 : 0);
    EXPECT_EQ(run.requests, setUp + polls(c.polls));
    EXPECT_EQ(run.count("clock: sleep 500"), c.polls - 1);
    // Counted once with the length and once without: equal numbers mean that no pause of another
    // length was logged. One pause lies between two questions and none follows the last, also when
    // the join is given up.
    EXPECT_EQ(run.count("clock: sleep"), c.polls - 1);
    if (c.got) {
      EXPECT_EQ(run.count(c.got), 1);
      EXPECT_EQ(run.reports, Trace{});
    } else {
      EXPECT_EQ(run.count("Got access point"), 0);
      EXPECT_EQ(run.reports, Trace{reportLine("_connect", 393)});
    }
  }
}

TEST(WifiJoin, ShortenedWaitOnTheRealClockEndsInTime) {
  // This test does without runJoin and swaps the ioctl function and the timing itself. Both are
  // globals, so they are put back right after the call and before the first expectation.
  const wifiIoctlFn savedIoctl = g_wifiIoctl;
  g_wifiIoctl = fakeIoctl;
  g_driver = driverWith([](Driver& d) { d.apAfter = -1; });
  const wifiTiming saved = g_wifiTiming;
  wifiTiming timing = wifiDefaultTiming();
  timing.pollMs = 20;
  timing.giveUpMs = 200;
  g_wifiTiming = timing;
  LogCapture log;
  wifiNetwork network;
  std::strcpy(network.name, "Lab");
  network.channel = 6;
  const long long start = vktest::steadyMs();
  const bool joined = _connect(network, WIFI_NONE, "");
  const long long ms = vktest::steadyMs() - start;
  g_wifiTiming = saved;
  g_wifiIoctl = savedIoctl;
  EXPECT_FALSE(joined);
  // The join has to use its full 200 ms before giving up. The upper limit goes through upperMs,
  // because a loaded machine can stretch real pauses.
  EXPECT_GE(ms, 200);
  EXPECT_LE(ms, vktest::upperMs(200));
  // A question every 20 ms at most while the 200 last: eleven at most, and
  // on a busy machine, whose pauses run long, as few as two.
  EXPECT_GE(g_driver.polls, 2);
  // Questions at 0, 20, ... 200 ms make eleven; the limit allows one more.
  EXPECT_LE(g_driver.polls, 12);
  EXPECT_EQ(log.count(reportLine("_connect", 393)), 1);
}

// ---- failure screens --------------------------------------------------------------------------------

TEST(WifiJoin, RefusedRequestsAreShownWithTheirErrnoAndEndTheJoin) {
  // The status row: row 25 from column 1, inverse.
  const std::string status = std::string("\033[1G\033[25d" CONSOLE_INVERSE_ON) + "  ESC Выход"_con;
  // The settings in the loop below are the same for all rows, so only the refused request differs.
  // The rows follow the order of the join: a refused channel leaves two requests, refused
  // encryption three, and a name refused twice gets past the interface coming up.
  const struct Case {
    const char* what;
    std::function<void(Driver&)> script;
    // Needs at least one entry, because the first is handed to runJoin. The codes are Linux errno
    // values: 22 is EINVAL, 7 is E2BIG. The name row shows 7, so the second refusal is the one
    // displayed, not the EINVAL of the first.
    std::vector<std::string> screenLines;
    Trace requests;
    Trace reports;
  } cases[] = {
      {"channel refused",
       [](Driver& d) { d.errors[SIOCSIWFREQ] = {EINVAL}; },
       {"Failed to set channel 9.", "Error code 22."},
       {essid("Lab"), freq(9)},
       {reportLine("_connect", 292, EINVAL), reportLine("wifi_connectNet", 781)}},
      {"security refused: the key shown as stars",
       [](Driver& d) { d.errors[SIOCSIWENCODE] = {EPERM}; },
       {"Failed to set security mode wep128_open with key [*************]."},
       {essid("Lab"), freq(9), encode(IW_ENCODE_OPEN, "0123456789abc")},
       {reportLine("_connect", 339, EPERM), reportLine("wifi_connectNet", 781)}},
      {"name refused before and after up",
       [](Driver& d) { d.errors[SIOCSIWESSID] = {EINVAL, E2BIG}; },
       {"Failed to set SSID \"Lab\".", "Error code 7."},
       Trace{essid("Lab"), freq(9), encode(IW_ENCODE_OPEN, "0123456789abc")} + up() + Trace{essid("Lab")},
       {reportLine("_connect", 359, E2BIG), reportLine("wifi_connectNet", 781)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JoinRun run = runJoin(driverWith(c.script),
                            connectNet({{"wifi_ssid", "Lab"},
                                        {"wifi_channel", "9"},
                                        {"wifi_security", "wep128_open"},
                                        {"wifi_key", "0123456789abc"}}),
                            c.screenLines.front());
    EXPECT_EQ(run.status, 0);
    for (const auto& line : c.screenLines) EXPECT_NE(run.screen.find(line), std::string::npos) << line;
    EXPECT_NE(run.screen.find(status), std::string::npos);
    // The whole key is searched for in all rows, also in those whose message does not mention it.
    // The encryption row shows thirteen stars, one for each character.
    EXPECT_EQ(run.screen.find("0123456789abc"), std::string::npos) << "the key is never shown";
    EXPECT_EQ(run.requests, c.requests);
    EXPECT_EQ(run.reports, c.reports);
  }
}

// ---- reading the settings -------------------------------------------------------------------------

TEST(WifiSettings, ChannelReading) {
  // Two different reports lead to the same fallback, channel 6. A whole number outside 1 to 13 is
  // reported with its value at 718, even 1000000000, which still fits an int. Empty text, a lone
  // sign, letters, or 99999999999, which is too large for 32 bits, are reported at 713 without a
  // value. Blanks around a number and a plus sign are accepted.
  const struct Case {
    const char* value;
    int channel;
    std::optional<std::string> report;
  } cases[] = {
      {"1", 1, {}},
      {"13", 13, {}},
      {" +7\t", 7, {}},
      {"14", 6, reportLine("_readChannel", 718, 14)},
      {"0", 6, reportLine("_readChannel", 718, 0)},
      {"-3", 6, reportLine("_readChannel", 718, -3)},
      {"1000000000", 6, reportLine("_readChannel", 718, 1000000000)},
      {"99999999999", 6, reportLine("_readChannel", 713)},
      {"", 6, reportLine("_readChannel", 713)},
      {"six", 6, reportLine("_readChannel", 713)},
      {"6a", 6, reportLine("_readChannel", 713)},
      {"- ", 6, reportLine("_readChannel", 713)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("wifi_channel \"") + c.value + "\"");
    initrdConfigFile settings;
    // ASSERT and not EXPECT: if the option were not stored, the reading would test a missing
    // setting and not the value of the row.
    ASSERT_TRUE(settings.list.setOption("wifi_channel", u16(c.value)));
    LogCapture log;
    EXPECT_EQ(_readChannel(settings), c.channel);
    EXPECT_EQ(log.lines(), c.report ? std::vector<std::string>{*c.report} : std::vector<std::string>{});
  }
}

// Names match without regard to case but otherwise whole: a missing ending, a trailing blank or a
// Cyrillic first letter that looks like w makes them unknown. Unlike the channel, the text is not
// trimmed.
TEST(WifiSettings, SecurityNames) {
  const struct Case {
    const char* value;
    int mode;
    // Tells the stored "none" from the fallback: both give WIFI_NONE, but only the fallback is
    // reported.
    bool reported;
  } cases[] = {
      {"none", WIFI_NONE, false},
      {"wep64_open", WIFI_WEP64_OPEN, false},
      {"WEP64_OPEN", WIFI_WEP64_OPEN, false},
      {"wep64_Shared", WIFI_WEP64_SHARED, false},
      {"wep128_open", WIFI_WEP128_OPEN, false},
      {"WEP128_SHARED", WIFI_WEP128_SHARED, false},
      {"wep256_open", WIFI_NONE, true},
      {"wep64", WIFI_NONE, true},
      {"wep64_open ", WIFI_NONE, true},
      {"wpa2", WIFI_NONE, true},
      {"", WIFI_NONE, true},
      {"ѡep64_open", WIFI_NONE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("wifi_security \"") + c.value + "\"");
    LogCapture log;
    EXPECT_EQ(_readSecurity(u16(c.value)), c.mode);
    EXPECT_EQ(log.lines(), c.reported ? std::vector<std::string>{reportLine("_readSecurity", 176)}
                                      : std::vector<std::string>{});
  }
  LogCapture log;
  // A null pointer is taken like an unknown name: no encryption, with the same report.
  EXPECT_EQ(_readSecurity(nullptr), WIFI_NONE);
  EXPECT_EQ(log.lines(), std::vector<std::string>{reportLine("_readSecurity", 176)});
}

TEST(WifiSettings, ModeNamesAndKeyLengths) {
  const struct Case {
    int mode;
    const char* name;
    // Characters of the key: 5 are 40 bits and 13 are 104; the 24 bits of the WEP initialization
    // vector make up the 64 and 128 of the names. Zero means that the mode takes no key, which
    // differs from the -1 returned for an unknown mode.
    int keyLength;
  } cases[] = {
      {WIFI_NONE, "none", 0},           {WIFI_WEP64_OPEN, "wep64_open", 5},
      {WIFI_WEP64_SHARED, "wep64_shared", 5}, {WIFI_WEP128_OPEN, "wep128_open", 13},
      {WIFI_WEP128_SHARED, "wep128_shared", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    LogCapture log;
    EXPECT_STREQ(_encodeText(c.mode), c.name);
    EXPECT_EQ(_wkeylen(c.mode), c.keyLength);
    // The name reads back as the same mode.
    EXPECT_EQ(_readSecurity(u16(c.name)), c.mode);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
  // Values on both sides of the table and one far beyond it. _encodeText falls back to "none"
  // where _wkeylen gives -1, so code that has to notice a bad mode must look at the length and not
  // at the name.
  for (const int mode : {-1, 5, 100}) {
    SCOPED_TRACE(mode);
    LogCapture log;
    EXPECT_STREQ(_encodeText(mode), "none");
    EXPECT_EQ(_wkeylen(mode), -1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{reportLine("_encodeText", 164, mode), reportLine("_wkeylen", 191, mode)}));
  }
}

TEST(WifiJoin, ModeOutsideTheTableIsRefusedBeforeTheKey) {
  const JoinRun run = runJoin(driverWith(), [] {
    wifiNetwork network;
    std::strcpy(network.name, "Lab");
    network.channel = 6;
    // The key "abcde" would fit a WEP 64-bit mode, so mode 5 alone causes the refusal. Name and
    // channel have gone out by then; neither a key request nor the interface coming up follows,
    // and the report carries the mode.
    return _connect(network, 5, "abcde");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.requests, (Trace{essid("Lab"), freq(6)}));
  EXPECT_EQ(run.reports, Trace{reportLine("_connect", 318, 5)});
}
