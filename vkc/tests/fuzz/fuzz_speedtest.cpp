// The link speed test's terminal end as a remote-desktop client could write
// it: the input is the messages the channel delivers, each its length (16
// bits, little-endian) and its bytes.  The server takes the terminal's
// report and its phase from them: no message is taken that its own length
// field contradicts, no more bytes are counted than came, the elapsed time
// never reads 0, and the report reaches the page as text, never as markup.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "vkc/tests/fuzz/fuzz_entry.h"
#include "htmlayout.hpp"
#include "vkc/tests/links/scripted_channel.h"
#include "vkc/tools/toolSpeedTest.h"
#include "vkc/links/virtualChannel.h"

namespace {

std::vector<std::string> g_messages;
ULONGLONG g_now = 0;

// Every look at the clock is a second later: the waits end after a few
// reads instead of after their real time.
ULONGLONG virtualTicks() { return g_now += 1000; }

void run(const unsigned char* data, size_t size) {
  g_messages = fuzz::scriptedMessages(data, size);
  uint64_t delivered = 0;
  for (const std::string& m : g_messages) delivered += m.size();
  g_speedTestTicks = virtualTicks;
  fuzz::scriptedChannel channel(g_messages);
  g_speedTestChannel = &channel;

  static speedTestMessage report;
  if (waitSpeedTestMessage(kSpeedTestReport, report)) {
    if (report.code != kSpeedTestReport) fuzz::fail("a report of code %d", report.code);
    if (report.length > kSpeedTestMessageMax - kSpeedTestHeader) fuzz::fail("a report of %d bytes", report.length);
    const std::string text(reinterpret_cast<const char*>(report.payload), report.length);
    const std::string shown = htmlayout::utf8(speedTestSendResult(1, 0, text));
    const std::string empty = htmlayout::utf8(speedTestSendResult(1, 0, ""));
    // Only the report's place differs, and it adds no markup.
    size_t tags = 0, tagsWithout = 0;
    for (char c : shown) tags += c == '<';
    for (char c : empty) tagsWithout += c == '<';
    if (tags != tagsWithout) fuzz::fail("the report added %zu tags", tags - tagsWithout);
  }
  uint64_t bytes = 0;
  uint32_t milliseconds = 0;
  if (speedTestReceive(bytes, milliseconds)) {
    if (bytes > delivered) fuzz::fail("%llu bytes counted of %llu delivered", static_cast<unsigned long long>(bytes),
                                      static_cast<unsigned long long>(delivered));
    const std::string result = htmlayout::utf8(speedTestReceiveResult(true, bytes, milliseconds));
    if (result.find("inf") != std::string::npos || result.find("nan") != std::string::npos)
      fuzz::fail("the speed reads %s", result.c_str());
  }
  g_speedTestChannel = nullptr;
  g_speedTestTicks = GetTickCount64;
}

const fuzz::registration kEntry({"speedtest", nullptr, run, 2000, 40000, false});

}  // namespace
