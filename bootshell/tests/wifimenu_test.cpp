// The Wi-Fi scan and the Wi-Fi menu of the setup against the scripted
// Wireless Extensions driver (wifi_driver.h): the reading of scan events,
// whole scans on a pseudo-terminal, and the menu editing the Wi-Fi keys of a
// settings file on a boot medium (a tmpfs, remounted as the saves do).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "bootWay.h"
#include "hardware.h"
#include "initrdConfig.h"
#include "log_capture.h"
#include "sandbox.h"
#include "setup-wifi.h"
#include "termlib_support.h"
#include "wifi_driver.h"

using namespace wifitest;

namespace {

// Byte sequences of the Linux console keyboard. Esc is also the first byte of the function and
// cursor keys, so each of those is kept as one string and sent in one piece.
const std::string Enter = "\r", Esc = "\033", Down = "\033[B", F1 = "\033[[A", F2 = "\033[[B", F10 = "\033[21~",
                  Delete = "\033[3~", End = "\033[4~";

// ---- scan events as a driver gives them ------------------------------------------------

std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Low half first, the order in which a little-endian machine holds the event fields: 5180 = 0x143C
// becomes 3C 14 00 00.
std::string le32(int v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); }

using Mac = std::array<unsigned char, 6>;
Mac macOf(int last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, static_cast<unsigned char>(last)}; }
std::string macText(const Mac& m) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// An access point: family and address in a 16-byte socket address.
std::string apEvent(const Mac& mac) {
  // The length 20 counts the whole event: 4 bytes of header, 2 of family, 6 of address and 8 of
  // padding.
  return le16(20) + le16(SIOCGIWAP) + le16(1) + std::string(mac.begin(), mac.end()) + std::string(8, '\0');
}
// The value is m times 10 to the power e. With e = 0 a small m is a channel number, while
// freqEvent(2437, 6) is 2437 MHz. The length 12 is 4 bytes of header, 4 of m, 2 of e and 2 left at
// zero.
std::string freqEvent(int m, int e) { return le16(12) + le16(SIOCGIWFREQ) + le32(m) + le16(e) + std::string(2, '\0'); }
// declared: the name length the event claims (-1: the real one).
std::string essidEvent(const std::string& name, int flags = 1, int declared = -1) {
  // Header, name length and flags take 8 bytes, and the name follows without a terminating zero.
  // The event length uses the real size whatever declared says, so essidEvent("Short", 1, 200) is
  // 13 bytes long and claims a name of 200.
  return le16(8 + static_cast<int>(name.size())) + le16(SIOCGIWESSID) +
         le16(declared < 0 ? static_cast<int>(name.size()) : declared) + le16(flags) + name;
}
// An event of a kind the scan does not read (a quality report).
std::string otherEvent(int payload) { return le16(4 + payload) + le16(IWEVQUAL) + std::string(payload, '\x7f'); }

// One network as a driver on 2.4 GHz describes it: the channel, then the
// frequency in MHz, as cfg80211 does.
std::string network(const Mac& mac, const std::string& name, int channel) {
  // Channel 6 gives 2407 + 30 = 2437 MHz; the formula holds for channels 1 to 13. The address has
  // to come first, because the parser gives a channel or name to the access point before it and
  // passes over those that have none.
  return apEvent(mac) + freqEvent(channel, 0) + freqEvent(2407 + 5 * channel, 6) + essidEvent(name);
}

// The range record of a 2.4 GHz card: channels 1 to 13, frequencies in
// units of 10 Hz as cfg80211 writes them.
std::string rangeRecord() {
  iw_range range{};
  range.num_frequency = 13;
  for (int k = 0; k < 13; ++k) {
    range.freq[k].i = static_cast<unsigned char>(k + 1);
    // Channel 6 is k = 5: 2437 * 100000 = 243700000, in units of 10 Hz. network() writes the same
    // frequency as 2437 with exponent 6, so the lookup has to compare the frequency itself and not
    // the two fields.
    range.freq[k].m = (2412 + 5 * k) * 100000;
    range.freq[k].e = 1;
  }
  return std::string(reinterpret_cast<const char*>(&range), sizeof range);
}

// Puts a list into one text, such as "[Lab|11|00:1A:2B:3C:4D:03]", so that order, number and
// contents are compared at once. Channel 0 stands for a network without a known channel.
std::string listed(const wifiScanList& list) {
  std::string out;
  for (int i = 0; i < list.count; ++i) {
    const wifiNetwork& n = list.networks[i];
    Mac mac;
    std::memcpy(mac.data(), n.mac, 6);
    out += "[" + std::string(n.name) + "|" + std::to_string(n.channel) + "|" + macText(mac) + "]";
  }
  return out;
}

// For reports raised outside the Wi-Fi source, such as those of the full vector and of the stream
// that ends too early.
std::string reportFrom(const char* source, const char* function, int line) {
  return harness::reportLine(source, line, function);
}

// ---- the terminal root with its boot medium ---------------------------------------------

const char* const kRoot = "/tmp/root";
// The path as seen from outside the root. After the chroot the same file is
// /bootmedia/configs/initrd.vkc.
const std::string kSettings = "/tmp/root/bootmedia/configs/initrd.vkc";

// Inside a sandbox: /tmp/root with /proc and a read-only tmpfs medium that
// holds configs/initrd.vkc with content.  The child of a run enters it.
void terminalRootWithSettings(const std::string& content) {
  ASSERT_EQ(shell("mkdir -p /tmp/root/tmp /tmp/root/proc /tmp/root/bootmedia"), 0);
  // After the chroot the outer /proc is out of reach, so it is bound into the root together with
  // the mounts below it.
  ASSERT_EQ(mount("/proc", "/tmp/root/proc", nullptr, MS_BIND | MS_REC, nullptr), 0);
  // For tmpfs the device name is only a label in the mount table; nothing is read from /dev/sdb1.
  // The medium is writable at first, because the directory and the file still have to be made, and
  // the remount at the end makes it read-only.
  ASSERT_EQ(mount("/dev/sdb1", "/tmp/root/bootmedia", "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(mkdir("/tmp/root/bootmedia/configs", 0755), 0);
  ASSERT_TRUE(writeTextFile(kSettings, content));
  ASSERT_EQ(mount(nullptr, "/tmp/root/bootmedia", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
}

// In the child: into the root, the settings loaded, the driver's state.
bool enterRoot(initrdConfigFile& settings, bool driverLoaded) {
  // Without the chdir the working directory would stay outside the new root.
  if (chroot(kRoot) != 0 || chdir("/") != 0) return false;
  // Decides what the menu offers: the join and the scan with the wireless bit set, the start of
  // the driver without it.
  g_hw_rw.loaded = driverLoaded ? unsigned(HW_WIRELESS) : 0u;
  g_boot_rw.kind = BOOT_USB;
  g_boot_rw.local = true;
  return settings.load();
}

// UTF-8 text as the UTF-16LE file the saves write.
std::string utf16File(const std::string& utf8) {
  // The text has to stay below 1024 units, since the loop below runs up to the terminating zero.
  unsigned short units[1024];
  utf8ToUni(units, 1024, utf8.c_str());
  std::string out = "\xFF\xFE";
  for (int i = 0; units[i]; ++i) out += le16(units[i]);
  return out;
}

bool mediumReadOnly() {
  const std::string mounts = readTextFile("/proc/mounts");
  // Matches the mount point as a whole field, with the type and the first option behind it; a
  // writable medium would show rw there. The path is the outer one, so this has to be called
  // outside the chroot.
  return mounts.find(" /tmp/root/bootmedia tmpfs ro,") != std::string::npos;
}

// A scan brings the interface up for itself and down again at the end. This trace fits scans whose
// results come with the first request; rows that wait or need the larger buffer write out their
// own.
Trace scanRequests(int bufferLength = 32768) {
  return up() +
         Trace{"SIOCGIWRANGE eth0 length 1136", "SIOCSIWSCAN eth0 length 0",
               "SIOCGIWSCAN eth0 length " + std::to_string(bufferLength)} +
         down();
}

}  // namespace

// ---- reading the scan events ---------------------------------------------------------------

TEST(WifiScan, EventStreamsGiveNetworksAndLogLines) {
  const Mac a = macOf(0x01), b = macOf(0x02);
  const std::string ap1 = "AP MAC: 00:1A:2B:3C:4D:01.", ap2 = "AP MAC: 00:1A:2B:3C:4D:02.";
  const std::string name32(32, 'W');
  std::string nine;
  std::vector<std::string> nineLines;
  for (int i = 1; i <= 9; ++i) {
    nine += apEvent(macOf(i)) + freqEvent(i, 0) + essidEvent("net" + std::to_string(i));
    char line[64];
    std::snprintf(line, sizeof line, "AP MAC: 00:1A:2B:3C:4D:%02X.", i);
    nineLines.push_back(line);
    // The address of the ninth network is still logged, but the list holds eight and refuses it,
    // so no channel or name line is expected for it.
    if (i < 9) {
      nineLines.push_back("Channel " + std::to_string(i) + ".");
      nineLines.push_back("SSID: net" + std::to_string(i) + ".");
    }
  }
  nineLines.push_back(reportFrom("vkvector", "add", 516));
  // 20 bytes of address, 12 of channel and 8 + 4 for "net9" make the 44. The address event counts
  // as unprocessed although its line was logged, because the reading stops on it.
  nineLines.push_back("44 bytes unprocessed.");  // the 9th network's events

  const struct Case {
    const char* what;
    // Damaged events are treated in two ways. One with a wrong name length or too few bytes for
    // its kind is reported and passed over, and the next is read. An event length of 4, or one
    // beyond the end, stops the reading: 4 + 20 bytes left are logged as 24 unprocessed, 8 + 3 as
    // 11.
    std::string stream;
    // In the form of listed(). Control bytes in a name stay as they are here, while the log writes
    // them as hex. 5180 MHz is missing from the range table, so the log gives channel -2 but the
    // list 0.
    std::string networks;
    std::vector<std::string> log;
  } cases[] = {
      {"2.437 GHz in the range table is channel 6",
       apEvent(a) + freqEvent(243700000, 1) + essidEvent("Office"),
       "[Office|6|00:1A:2B:3C:4D:01]",
       {ap1, "Channel 6 (by freq).", "Frequency 2.437 GHz.", "SSID: Office."}},
      {"channel and frequency agree: one channel",
       network(a, "Office", 6),
       "[Office|6|00:1A:2B:3C:4D:01]",
       {ap1, "Channel 6.", "Channel 6 (by freq).", "Frequency 2.437 GHz.", "SSID: Office."}},
      {"a frequency outside the range table gives no channel",
       apEvent(a) + freqEvent(5180, 6) + essidEvent("Five"),
       "[Five|0|00:1A:2B:3C:4D:01]",
       {ap1, "Channel -2 (by freq).", "Frequency 5.18 GHz.", "SSID: Five."}},
      {"nameless networks: hidden name and empty flags",
       apEvent(a) + freqEvent(1, 0) + essidEvent("", 1) + apEvent(b) + freqEvent(2, 0) + essidEvent("x", 0),
       "[|1|00:1A:2B:3C:4D:01][|2|00:1A:2B:3C:4D:02]",
       {ap1, "Channel 1.", "No SSID?", ap2, "Channel 2.", "No SSID?"}},
      {"a name of 32 bytes is kept whole",
       apEvent(a) + essidEvent(name32),
       "[" + name32 + "|0|00:1A:2B:3C:4D:01]",
       {ap1, "SSID: " + name32 + "."}},
      {"a name of 33 bytes is passed over, the next network still read",
       apEvent(a) + freqEvent(1, 0) + essidEvent(name32 + "X") + network(b, "Next", 11),
       "[|1|00:1A:2B:3C:4D:01][Next|11|00:1A:2B:3C:4D:02]",
       {ap1, "Channel 1.", reportLine("_parseScan", 572, 33), ap2, "Channel 11.", "Channel 11 (by freq).",
        "Frequency 2.462 GHz.", "SSID: Next."}},
      {"a name longer than its event is passed over",
       apEvent(a) + essidEvent("Short", 1, 200) + network(b, "Next", 1),
       "[|0|00:1A:2B:3C:4D:01][Next|1|00:1A:2B:3C:4D:02]",
       {ap1, reportLine("_parseScan", 574, 200), ap2, "Channel 1.", "Channel 1 (by freq).", "Frequency 2.412 GHz.",
        "SSID: Next."}},
      {"a second channel for one access point is logged, the first kept",
       apEvent(a) + freqEvent(6, 0) + freqEvent(11, 0) + essidEvent("Two"),
       "[Two|6|00:1A:2B:3C:4D:01]",
       {ap1, "Channel 6.", "Channel 11.", "AP 00:1A:2B:3C:4D:01: channel 11 also reported, channel 6 kept.",
        "SSID: Two."}},
      {"a channel and a name before any access point are passed over",
       freqEvent(6, 0) + essidEvent("Lost") + network(a, "Office", 6),
       "[Office|6|00:1A:2B:3C:4D:01]",
       {"Channel 6.", reportLine("_parseScan", 549), reportLine("_parseScan", 570), ap1, "Channel 6.",
        "Channel 6 (by freq).", "Frequency 2.437 GHz.", "SSID: Office."}},
      {"events of other kinds and names with control bytes",
       apEvent(a) + otherEvent(4) + essidEvent("a\nb\x1b") + freqEvent(3, 0),
       "[a\nb\x1b|3|00:1A:2B:3C:4D:01]",
       {ap1, "SSID: a\\x0Ab\\x1B.", "Channel 3."}},
      {"nine access points: eight listed, then the reading stops",
       nine,
       "[net1|1|00:1A:2B:3C:4D:01][net2|2|00:1A:2B:3C:4D:02][net3|3|00:1A:2B:3C:4D:03][net4|4|00:1A:2B:3C:4D:04]"
       "[net5|5|00:1A:2B:3C:4D:05][net6|6|00:1A:2B:3C:4D:06][net7|7|00:1A:2B:3C:4D:07][net8|8|00:1A:2B:3C:4D:08]",
       nineLines},
      {"an event length of 4 ends the reading, what came before stays",
       network(a, "Office", 6) + le16(4) + le16(SIOCGIWAP) + apEvent(b),
       "[Office|6|00:1A:2B:3C:4D:01]",
       {ap1, "Channel 6.", "Channel 6 (by freq).", "Frequency 2.437 GHz.", "SSID: Office.",
        reportLine("_parseScan", 496, 4), "24 bytes unprocessed."}},
      {"an event longer than the stream ends the reading",
       apEvent(a) + le16(40) + le16(SIOCGIWESSID) + le16(30) + le16(1) + "cut",
       "[|0|00:1A:2B:3C:4D:01]",
       {ap1, reportFrom("streamInOps", "binPointer", 277), reportLine("_parseScan", 499, 40), "11 bytes unprocessed."}},
      {"events too short for their kind are passed over",
       le16(8) + le16(SIOCGIWAP) + "abcd" + apEvent(a) + le16(6) + le16(SIOCGIWFREQ) + "xx",
       "[|0|00:1A:2B:3C:4D:01]",
       {reportLine("_parseScan", 505, 8), ap1, reportLine("_parseScan", 505, 6)}},
      {"a tail shorter than an event header", network(a, "Office", 6) + "abc",
       "[Office|6|00:1A:2B:3C:4D:01]",
       {ap1, "Channel 6.", "Channel 6 (by freq).", "Frequency 2.437 GHz.", "SSID: Office.", "3 bytes unprocessed."}},
      {"nothing at all", "", "", {}},
  };
  const std::string range = rangeRecord();
  iw_range table;
  // Copied into a record and not cast, as the bytes of a string need not be aligned for one.
  std::memcpy(&table, range.data(), sizeof table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wifiScanList list;
    LogCapture log;
    _parseScan(reinterpret_cast<const unsigned char*>(c.stream.data()), static_cast<int>(c.stream.size()), table,
               list);
    EXPECT_EQ(listed(list), c.networks);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// ---- whole scans -------------------------------------------------------------------------------

namespace {

const std::string kNoNetworks = "Ни одной WiFi сети не найдено."_con;
const std::string kJoinFailed = "Не удалось соединиться с сетью WiFi."_con;
const std::string kSaveQuestion = "Соединились с сетью WiFi. Сохранить текущие настройки?"_con;
const std::string kRestart = "Перезагрузите терминал."_con;

Driver scanDriver(const std::string& events, std::function<void(Driver&)> script = {}) {
  return driverWith([&](Driver& d) {
    d.range = rangeRecord();
    d.scan = events;
    // Runs last, so a row can change the range or the events set above. The check is needed
    // because calling an empty std::function throws.
    if (script) script(d);
  });
}

}  // namespace

TEST(WifiScan, ScansThatFindNothingToJoinSaySo) {
  // Enough other events to need the larger buffer: one network, then padding.
  std::string large = network(macOf(1), "Office", 6);
  while (large.size() < 40000) large += otherEvent(996);
  // large ends at 40058 bytes, 58 of the network and 40 events of 1000: more than 32768 but less
  // than 65535. tooLarge goes on to 70058, which neither buffer holds.
  std::string tooLarge = large;
  while (tooLarge.size() < 70000) tooLarge += otherEvent(996);
  const struct Case {
    const char* what;
    Driver driver;
    std::vector<Step> steps;
    // The first row has 34 result requests: one at 0 ms and then one every 300 ms up to 9900 ms,
    // the last within ten seconds. Its 200 queued errors outlast them. In the rows with large
    // results the second buffer is tried without starting a new scan.
    Trace requests;  // the scan's requests, from the first
    std::vector<std::string> logged;
    // The complete list, unlike logged. The failed join leaves only the report of _connect, since
    // a join after a scan does not add the one of wifi_connectNet.
    Trace reports;
  } cases[] = {
      {"results never ready: ten seconds of polls every 300 ms",
       scanDriver("", [](Driver& d) { d.errors[SIOCGIWSCAN] = std::deque<int>(200, EAGAIN); }),
       {{kNoNetworks, Esc}},
       up() + Trace{"SIOCGIWRANGE eth0 length 1136", "SIOCSIWSCAN eth0 length 0"} +
           Trace(34, "SIOCGIWSCAN eth0 length 32768") + down(),
       {"No scan results after 10 seconds."},
       {}},
      {"only nameless networks",
       scanDriver(apEvent(macOf(1)) + freqEvent(6, 0) + essidEvent("") + apEvent(macOf(2)) + essidEvent("x", 0)),
       {{kNoNetworks, Esc}},
       scanRequests(),
       {"No SSID?"},
       {}},
      {"a named network without a channel",
       scanDriver(apEvent(macOf(1)) + essidEvent("Lab")),
       {{kNoNetworks, Esc}},
       scanRequests(),
       {"SSID: Lab."},
       {}},
      {"an empty scan", scanDriver(""), {{kNoNetworks, Esc}}, scanRequests(), {}, {}},
      {"more than 64 KiB of results: the larger buffer, then reported",
       scanDriver(tooLarge),
       {{kNoNetworks, Esc}},
       up() + Trace{"SIOCGIWRANGE eth0 length 1136", "SIOCSIWSCAN eth0 length 0", "SIOCGIWSCAN eth0 length 32768",
                    "SIOCGIWSCAN eth0 length 65535"} +
           down(),
       {"The scan results do not fit 65535 bytes."},
       {reportLine("_seekNet", 470, 65535)}},
      {"results beyond 32 KiB come with the larger buffer; one network is taken without asking",
       scanDriver(large),
       {{"No encryption", Esc}},
       up() + Trace{"SIOCGIWRANGE eth0 length 1136", "SIOCSIWSCAN eth0 length 0", "SIOCGIWSCAN eth0 length 32768",
                    "SIOCGIWSCAN eth0 length 65535"} +
           down(),
       {"SSID: Office."},
       {}},
      {"a join that fails",
       scanDriver(network(macOf(1), "Office", 6), [](Driver& d) { d.apAfter = -1; }),
       {{"No encryption", Enter}, {kJoinFailed, Esc}},
       scanRequests() + Trace{essid("Office"), freq(6), encode(IW_ENCODE_DISABLED, nullptr)} + up() + polls(63),
       {"SSID: Office."},
       {reportLine("_connect", 393)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JoinRun run = runScreens(c.driver, [] {
      failOnFatal();
      initrdConfigFile settings;
      _seekNet(settings);
      return 0;
    }, c.steps);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.requests, c.requests);
    // At least once and not exactly once, because the row of nameless networks logs "No SSID?" for
    // both of them.
    for (const auto& line : c.logged) EXPECT_GE(run.count(line), 1) << line;
    EXPECT_EQ(run.reports, c.reports);
  }
}

TEST(WifiScan, ChosenNetworkJoinedAndKeptWithF2) {
  // The nameless network stands between the two named ones and is left out of the menu, so a
  // single Down leads from Office to Lab.
  const std::string events = network(macOf(1), "Office", 6) + apEvent(macOf(2)) + essidEvent("") +
                             network(macOf(3), "Lab", 11);
  // Plain 8-bit text, which the program reads as well. A save writes UTF-16, so finding these very
  // bytes after F10 proves that nothing was saved.
  const std::string before = "netmedia=wifi\r\n";
  const struct Case {
    const char* what;
    std::string answer;
    std::string saved;
  } cases[] = {
      {"F2 keeps the four keys", F2,
       utf16File(before + "wifi_ssid=Lab\r\nwifi_channel=11\r\nwifi_security=wep64_open\r\nwifi_key=k%y!~\r\n")},
      {"F10 leaves the settings as they were", F10, before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_SANDBOXED([&] {
      terminalRootWithSettings(before);
      // Each step pairs a text on the screen with the key to send. The WEP key grows from k and %,
      // through an Enter that is refused, to y, ! and ~ typed after End has moved behind the first
      // two: k%y!~, five characters. The % has to reach the driver and the file unchanged.
      std::vector<Step> steps = {
          {"Office, channel 6 at 00:1A:2B:3C:4D:01", ""},
          {"Lab, channel 11 at 00:1A:2B:3C:4D:03", Down},
          {"", Enter},
          // The modes under the chosen network.
          {"Lab, channel 11 at 00:1A:2B:3C:4D:03", ""},
          {"WEP 64-bit Open System", Down},
          {"", Enter},
          {"WEP Key (5 ASCII characters):", "k"},
          {"", "%"},
          {"", Enter},  // too short: asked again
          {"WEP Key (5 ASCII characters):", End},
          {"", "y"},
          {"", "!"},
          {"", "~"},
          {"", Enter},
          {kSaveQuestion, c.answer},
      };
      if (c.answer == F2) steps.push_back({kRestart, ""});
      const JoinRun run = runScreens(scanDriver(events), [] {
        failOnFatal();
        initrdConfigFile settings;
        if (!enterRoot(settings, true)) return 90;
        _seekNet(settings);
        return 0;
      }, steps, c.answer != F2);
      // After F2 the run stops at the restart screen with no further key sent, so only the other
      // answer has an exit status to compare.
      if (c.answer != F2) {
        EXPECT_EQ(run.status, 0);
      }
      const Trace join = {essid("Lab"), freq(11), encode(IW_ENCODE_OPEN, "k%y!~")};
      // The scan leaves the interface down, so the join gives name, channel and key first and then
      // brings it up a second time.
      EXPECT_EQ(run.requests, scanRequests() + join + up() + polls(1));
      EXPECT_EQ(run.reports, Trace{});
      EXPECT_EQ(run.screen.find("k%y!~"), std::string::npos) << "the key is never shown";
      EXPECT_EQ(readTextFile(kSettings), c.saved);
      // A save has to make the medium writable for a while; this checks that it is read-only again
      // afterwards.
      EXPECT_TRUE(mediumReadOnly());
    });
  }
}

// ---- the Wi-Fi menu ---------------------------------------------------------------------------

namespace {

// The value of an item is white unless the item is the current one, which is why the steps look
// for the first item as plain text.
std::string valueItem(const std::string& label, const std::string& value) {
  return label + COLOR_WHITE + value + COLOR_END;
}

// One step for each byte, sent without waiting for a text, so it suits ASCII only.
std::vector<Step> typed(const std::string& text) {
  std::vector<Step> steps;
  for (char c : text) steps.push_back({"", std::string(1, c)});
  return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(WifiMenu, EditsSavesAndJoins) {
  EXPECT_SANDBOXED([] {
    terminalRootWithSettings("netmedia=wifi\r\n");
    // Returns a check that a step runs later, while the menu is still open. The lines are captured
    // by value because the call to savedAs has ended by then. The check uses the outer path of the
    // file, so it belongs to the side that is not in the chroot.
    const auto savedAs = [](const std::string& lines) {
      return [lines] {
        EXPECT_EQ(readTextFile(kSettings), utf16File("netmedia=wifi\r\n" + lines));
        EXPECT_TRUE(mediumReadOnly());
      };
    };
    const std::string menuStatus = "   F1 Инструкция  ESC Выход"_con;
    // After each change the menu starts again on its first item, so the Down keys are counted from
    // the SSID: one to the channel, two to the security, three to the key, four to the join. In
    // the security list three Down lead from none to wep128_open. The file gains one line per
    // changed setting, in the order of the changes.
    std::vector<Step> steps = {
        // The stored defaults; no key item for "none".  The first item is
        // current and shown without its colour.
        {menuStatus, ""},
        {"WiFi SSID:     default", ""},
        {valueItem("WiFi Channel:  ", "6"), ""},
        {valueItem("WiFi Security: ", "none"), ""},
        {"Подключиться к WiFi"_con, ""},
        {"Поиск WiFi сетей"_con, Down},
        {"", Enter},
        // Channels 1 to 12 from the stored 6: four down is 10.
        {"12", Down},
        {"", Down},
        {"", Down},
        {"", Down},
        {"", Enter},
        {valueItem("WiFi Channel:  ", "10"), "", savedAs("wifi_channel=10\r\n")},
        {"", Down},
        {"", Down},
        {"", Enter},
        {"WEP 128-bit Shared Key", Down},
        {"", Down},
        {"", Down},
        {"", Enter},
        {valueItem("WiFi Security: ", "wep128_open"), "", savedAs("wifi_channel=10\r\nwifi_security=wep128_open\r\n")},
        {valueItem("WiFi Key:      ", ""), Down},
        {"", Down},
        {"", Down},
        {"", Enter},
        {"WEP Key (13 ASCII characters):", ""},
    };
    // The seven Delete keys clear the seven letters of "default" before Lab is typed. That name
    // was only shown and not stored, so the file has no wifi_ssid line until this edit.
    steps = steps + typed("0123456789abc") +
            std::vector<Step>{
                {"", Enter},
                {valueItem("WiFi Key:      ", "*************"), "",
                 savedAs("wifi_channel=10\r\nwifi_security=wep128_open\r\nwifi_key=0123456789abc\r\n")},
                // The name: "default" edited to "Lab" (the cursor starts on its first letter).
                {"", Enter},
                {"WiFi SSID:", ""},
            } +
            std::vector<Step>(7, Step{"", Delete}) + typed("Lab") +
            std::vector<Step>{
                {"", Enter},
                {"WiFi SSID:     Lab", "",
                 savedAs("wifi_channel=10\r\nwifi_security=wep128_open\r\nwifi_key=0123456789abc\r\nwifi_ssid=Lab\r\n")},
                // Help, then a join of the stored network that fails.
                {"", F1},
                {"Супер пупер хелп про WiFi."_con, Enter},
                {menuStatus, Down},
                {"", Down},
                {"", Down},
                {"", Down},
                {"", Enter},
                {kJoinFailed, Esc},
                {menuStatus, Esc},
            };
    const JoinRun run = runScreens(driverWith([](Driver& d) { d.apAfter = -1; }), [] {
      failOnFatal();
      initrdConfigFile settings;
      if (!enterRoot(settings, true)) return 90;
      setup_configureWiFi(settings);
      return 0;
    }, steps);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.requests, Trace({essid("Lab"), freq(10), encode(IW_ENCODE_OPEN, "0123456789abc")}) + up() +
                                polls(63));
    // Two reports, since the join from the menu goes through wifi_connectNet, unlike the join
    // after a scan.
    EXPECT_EQ(run.reports, Trace({reportLine("_connect", 393), reportLine("wifi_connectNet", 781)}));
    EXPECT_EQ(run.screen.find("0123456789abc"), std::string::npos) << "the key is never shown";
  });
}

TEST(WifiMenu, RefusedValueAndDriverStart) {
  EXPECT_SANDBOXED([] {
    const std::string before = "netmedia=wifi\r\nwifi_ssid=Lab\r\n";
    terminalRootWithSettings(before);
    const std::string start = "Запустить драйвер WiFi"_con;
    // Typing #x behind Lab makes Lab#x, which is refused, and the menu shows Lab again. End then
    // goes to the last item, which is the start of the driver as long as the driver is not loaded.
    const std::vector<Step> steps =
        std::vector<Step>{{"WiFi SSID:     Lab", Enter}, {"WiFi SSID:", End}} + typed("#x") +
        std::vector<Step>{
            {"", Enter},
            // A value the file cannot hold changes nothing.
            {"Значение параметра wifi_ssid не может быть сохранено:"_con, Esc},
            {"WiFi SSID:     Lab", "", [&] { EXPECT_EQ(readTextFile(kSettings), before); }},
            // Without the driver: its start in place of the join and the
            // scan; no package on the medium, so it stays unloaded.
            {start, End},
            {"", Enter},
            {"Пожалуйста, ждите..."_con, ""},
            {start, Esc},
        };
    const JoinRun run = runScreens(driverWith(), [] {
      failOnFatal();
      initrdConfigFile settings;
      if (!enterRoot(settings, false)) return 90;
      setup_configureWiFi(settings);
      // Checked in the child, because changes to its globals do not reach the test process. wanted
      // shows that the driver was asked for, loaded that it did not come in; 80 tells this failure
      // from the 90 of a root that could not be entered.
      return g_hw_rw.wanted == HW_WIRELESS && g_hw_rw.loaded == 0 ? 0 : 80;
    }, steps);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.screen.find("Подключиться к WiFi"_con), std::string::npos);
    EXPECT_EQ(run.screen.find("WiFi SSID:     Lab#x"), std::string::npos);
    EXPECT_EQ(run.count("Loading WiFi wireless network card driver."), 1);
    EXPECT_EQ(run.count("Package xnet failed."), 1);
    // Still the same 8-bit bytes: a save would have rewritten the file as UTF-16.
    EXPECT_EQ(readTextFile(kSettings), before);
  });
}
