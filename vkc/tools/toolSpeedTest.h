// The link speed test (tool 11): how fast data flows between the server and
// the terminal that shows the configurator's remote-desktop session, over
// the session's virtual channel "VKVC" (virtualChannel.h).  The page and
// the button are declared in tools.h; this header has the messages,
// the two phases and the result's text.  Windows only; window thread (the
// test blocks it for its whole length, at least 30 seconds).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// One channel write: code (1 start, 2 end, 3 data, 4 report), a reserved
// 0, the payload's length (little-endian) and the payload.
enum : uint8_t {
  kSpeedTestStart = 1,
  kSpeedTestEnd = 2,
  kSpeedTestData = 3,
  kSpeedTestReport = 4,
};
constexpr int kSpeedTestHeader = 4;
constexpr int kSpeedTestDataBytes = 1500;        // the payload of a data message
constexpr int kSpeedTestBlockBytes = 15000;      // the filler block
constexpr int kSpeedTestMessageMax = 15004;      // the largest message read
constexpr DWORD kSpeedTestSendMs = 30000;        // the server sends this long
constexpr DWORD kSpeedTestReceiveMs = 60000;     // and waits at most this long for the terminal's
constexpr DWORD kSpeedTestWaitMs = 5000;         // for one wanted message

#pragma pack(push, 1)
struct speedTestMessage {
  uint8_t code;
  uint8_t reserved;
  uint16_t length;
  uint8_t payload[kSpeedTestMessageMax - kSpeedTestHeader];
};
#pragma pack(pop)
static_assert(sizeof(speedTestMessage) == kSpeedTestMessageMax, "a message buffer holds the largest message");

// The channel the test runs over (null: none open).
class virtualChannel;
extern virtualChannel* g_speedTestChannel;

// The milliseconds the phases measure with: GetTickCount64 unless a test
// puts a clock of its own in place.
typedef ULONGLONG (*speedTestTicksFn)();
extern speedTestTicksFn g_speedTestTicks;

// False without an open channel; writes length + 4 bytes in one write; true
// when any byte was written.
bool sendSpeedTestMessage(const speedTestMessage& message);
// False without an open channel.  Reads one message (3000 ms at most); one
// of fewer than 4 or more than 15004 bytes leaves an empty buffer and
// false; otherwise checkSpeedTestMessage's answer.
bool readSpeedTestMessage(speedTestMessage& message);
// A code outside 1..4 logs "Incorrect message code %d"; a byte count other
// than length + 4 sets the code to 0 and logs "Incorrect message length %d"
// (the length field).  Either gives false.
bool checkSpeedTestMessage(speedTestMessage& message, int byteCount);
// Reads until a message of that code came (true) or 5000 ms passed.
bool waitSpeedTestMessage(uint8_t code, speedTestMessage& message);

// The server's phase: start, 30 s of data messages, end.  The bytes of the
// payloads sent and the milliseconds it took.
bool speedTestSend(uint64_t& bytes, uint32_t& milliseconds);
// The terminal's phase: its start (within 5 s), its data messages, its end
// (within 60 s of the start).
bool speedTestReceive(uint64_t& bytes, uint32_t& milliseconds);

// The result's parts, as measureRdpSpeed puts them into p#result (UTF-16
// HTML): the server's phase with the terminal's report (its UTF-8 text, shown
// as text), and the terminal's phase (received false: the notice that
// nothing came).  A time of 0 ms counts as 1 ms.
std::u16string speedTestSendResult(uint64_t bytes, uint32_t milliseconds, const std::string& report);
std::u16string speedTestReceiveResult(bool received, uint64_t bytes, uint32_t milliseconds);
