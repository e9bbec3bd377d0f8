// The link speed test: filler data to the terminal for 30 seconds, the
// terminal's report of what it got, then the terminal's own data, over the
// remote-desktop session's channel "VKVC".  The terminal's end belongs to
// the remote-desktop client; this side fixes only the messages.
#include <winsock2.h>
#include <windows.h>

#include "vkc/tools/toolSpeedTest.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "errorBox.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "vkc/links/virtualChannel.h"
#include "vkcLog.h"

// Runs the whole measurement on the calling thread and writes two rates into the page.
// measureRdpSpeed opens the channel, lets speedTestSend push data, waits for the terminal's report
// and then lets speedTestReceive count what comes back. This order matters, because a wait drops
// messages that carry another code. Sending and reading share g_speedTestChannel and fail while it
// is null. The result builders only turn byte counts and milliseconds into HTML.
virtualChannel* g_speedTestChannel = nullptr;
// All elapsed times and deadlines are read through this pointer, so a substitute clock governs the
// whole test.
speedTestTicksFn g_speedTestTicks = GetTickCount64;

namespace {

const char kChannelName[] = "VKVC";
const wchar_t kNoTerminal[] = L"Для измерения скорости конфигуратор надо запустить на терминале.";

// Made once per run: the filler's bytes cost nothing to send again.
std::unique_ptr<uint8_t[]> g_block;

// The block is kept after the first success, so the generator is seeded once. A failed allocation
// returns false and is tried again at the next call.
bool makeSpeedTestBlock() {
  if (g_block) return true;
  g_block.reset(new (std::nothrow) uint8_t[kSpeedTestBlockBytes]);
  if (!g_block) return false;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // Random bytes compress poorly, so compression on the link has little effect on the measured
  // rate.
  for (int i = 0; i < kSpeedTestBlockBytes; ++i) g_block[i] = static_cast<uint8_t>(std::rand() >> 4);
  return true;
}

void fillDataMessage(speedTestMessage& message) {
  message.code = kSpeedTestData;
  message.reserved = 0;
  if (!makeSpeedTestBlock()) {
    // Without a block the message becomes a bare header, which adds nothing to the caller's byte
    // count.
    message.length = 0;
    reportInternalError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  // Picks one of the block's whole slices. If it held 8, a random 13 would give slice 5, starting
  // at 5 * kSpeedTestDataBytes. The last slice still ends inside the block, which must hold at
  // least one.
  const int start = (std::rand() % (kSpeedTestBlockBytes / kSpeedTestDataBytes)) * kSpeedTestDataBytes;
  std::memcpy(message.payload, g_block.get() + start, kSpeedTestDataBytes);
  message.length = kSpeedTestDataBytes;
}

// The payload stays uninitialised; with length 0, none of it is sent.
bool sendEmpty(uint8_t code) {
  speedTestMessage message;
  message.code = code;
  message.reserved = 0;
  message.length = 0;
  return sendSpeedTestMessage(message);
}

// The pattern must take exactly two int values. whole is narrowed to int, so callers keep it
// within that range; output past 159 bytes is cut.
std::string format(const char* pattern, long long whole, int hundredths) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, static_cast<int>(whole), hundredths);
  return text;
}

// KiB per second from bytes and milliseconds, cut after two decimals, as
// whole and hundredths.  No time at all counts as a millisecond: an end that
// follows its start within one tick of the clock.
void speedOf(uint64_t bytes, uint32_t milliseconds, long long& whole, int& hundredths) {
  const double seconds = (milliseconds ? milliseconds : 1) / 1000.0;
  double speed = (static_cast<double>(bytes) / 1024.0) / seconds;
  // The cap comes before the scaling, so the whole part always fits the int that format prints.
  if (speed > static_cast<double>(INT_MAX)) speed = INT_MAX;
  // The small bias keeps an exact decimal (2.50) from being cut to 2.49.
  const long long cents = static_cast<long long>(speed * 100.0 + 1e-6);
  // For example, 3,145,728 bytes in 30,000 ms are 3072 KiB in 30 s, or 102.4. That makes 10240
  // cents, split into 102 and 40.
  whole = cents / 100;
  hundredths = static_cast<int>(cents % 100);
}

// Shows whole KiB, rounded down with zero decimals: 1535 bytes appear as 1.00.
std::string kilobytes(const char* pattern, uint64_t bytes) {
  const uint64_t kib = bytes / 1024;
  return format(pattern, kib > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<long long>(kib), 0);
}

std::string seconds(uint32_t milliseconds) {
  // The last digit is cut, not rounded: 30,015 ms gives 30 and 15 / 10 = 1, shown as 30.01.
  return format("Прошло времени: %d.%02d сек<br>", milliseconds / 1000, static_cast<int>(milliseconds % 1000 / 10));
}

std::string speed(uint64_t bytes, uint32_t milliseconds) {
  long long whole = 0;
  int hundredths = 0;
  speedOf(bytes, milliseconds, whole, hundredths);
  return format("Скорость RDP: <b>%d.%02d kbps</b><br>", whole, hundredths);
}

uint32_t elapsedSince(ULONGLONG start) {
  const ULONGLONG elapsed = g_speedTestTicks() - start;
  // Saturates instead of wrapping, so a very long interval cannot look short.
  return elapsed > UINT_MAX ? UINT_MAX : static_cast<uint32_t>(elapsed);
}

void showNoTerminal() { russianMessageBox(g_mainWindow, kNoTerminal, L"Ошибка", MB_OK | MB_ICONERROR); }

}  // namespace

// ---- messages ------------------------------------------------------------------------------

bool sendSpeedTestMessage(const speedTestMessage& message) {
  if (!g_speedTestChannel) return false;
  // Sends the header and the used part of the payload, not the whole structure, so length must be
  // set first.
  return virtualChannelWrite(g_speedTestChannel, &message, message.length + kSpeedTestHeader) > 0;
}

bool checkSpeedTestMessage(speedTestMessage& message, int byteCount) {
  if (message.code < kSpeedTestStart || message.code > kSpeedTestReport) {
    logPrintf("Incorrect message code %d", message.code);
    return false;
  }
  // The length in the header must agree exactly with the bytes received. On a mismatch the code is
  // cleared, so the rejected message does not keep the code it arrived with.
  if (byteCount != message.length + kSpeedTestHeader) {
    message.code = 0;
    logPrintf("Incorrect message length %d", message.length);
    return false;
  }
  return true;
}

bool readSpeedTestMessage(speedTestMessage& message) {
  if (!g_speedTestChannel) return false;
  // Callers reuse static messages, so the header is cleared first; a failed read then leaves no
  // code or length from the previous message.
  std::memset(&message, 0, kSpeedTestHeader);
  // One byte more than the largest message tells a message that is too long.
  static uint8_t buffer[kSpeedTestMessageMax + 1];
  const int n = virtualChannelRead(g_speedTestChannel, buffer, sizeof buffer, kVirtualChannelReadTimeout);
  // Checked before the copy: a short read, including one that brought nothing, has no complete
  // header, and an oversized one must not reach the message.
  if (n < kSpeedTestHeader || n > kSpeedTestMessageMax) return false;
  std::memcpy(&message, buffer, static_cast<size_t>(n));
  return checkSpeedTestMessage(message, n);
}

// Reads at least once. Invalid messages and those with another code are dropped. The deadline is
// tested between reads, so the last read can carry the wait past it.
bool waitSpeedTestMessage(uint8_t code, speedTestMessage& message) {
  const ULONGLONG start = g_speedTestTicks();
  do {
    if (readSpeedTestMessage(message) && message.code == code) return true;
  } while (g_speedTestTicks() - start < kSpeedTestWaitMs);
  return false;
}

// ---- the two phases ---------------------------------------------------------------------------

bool speedTestSend(uint64_t& bytes, uint32_t& milliseconds) {
  bytes = 0;
  milliseconds = 0;
  if (!sendEmpty(kSpeedTestStart)) return false;
  // The clock starts once the start message has been written, so that write is not part of the
  // time.
  const ULONGLONG start = g_speedTestTicks();
  // Static storage keeps the message off the stack, but it also means that two runs cannot
  // overlap.
  static speedTestMessage message;
  do {
    fillDataMessage(message);
    if (!sendSpeedTestMessage(message)) return false;
    bytes += message.length;
    // Time is taken after each write, so bytes and milliseconds cover the same messages. The end
    // message counts in neither.
    milliseconds = elapsedSince(start);
  } while (milliseconds < kSpeedTestSendMs);
  return sendEmpty(kSpeedTestEnd);
}

bool speedTestReceive(uint64_t& bytes, uint32_t& milliseconds) {
  bytes = 0;
  milliseconds = 0;
  const ULONGLONG start = g_speedTestTicks();
  static speedTestMessage message;
  if (!waitSpeedTestMessage(kSpeedTestStart, message)) return false;
  // This second reading bounds the loop below; the milliseconds reported are counted from start,
  // taken before the wait.
  const ULONGLONG started = g_speedTestTicks();
  for (;;) {
    // A failed read does not end the phase; only the end message or the time limit does.
    if (readSpeedTestMessage(message)) {
      if (message.code == kSpeedTestData) bytes += message.length;
      if (message.code == kSpeedTestEnd) {
        milliseconds = elapsedSince(start);
        return true;
      }
    }
    // Tested after every read, so a steady stream without an end message stops too. milliseconds
    // is then still 0, and the result builder ignores the figures.
    if (g_speedTestTicks() - started >= kSpeedTestReceiveMs) return false;
  }
}

// ---- the result ---------------------------------------------------------------------------------

std::u16string speedTestSendResult(uint64_t bytes, uint32_t milliseconds, const std::string& report) {
  std::string html = "<b>Скорость канала передачи данных от сервера терминалу: </b><br>";
  html += kilobytes("Сервер послал: %d.%02d kb<br>", bytes);
  html += seconds(milliseconds);
  // The terminal's words are shown as they stand, never read as markup.
  html += "Терминал получил: " + escapeHtmlText(report) + "<br>";
  // The rate comes from the server's own count and clock; the terminal's report is quoted and not
  // used in the calculation.
  html += speed(bytes, milliseconds);
  return htmlayout::utf16(html);
}

std::u16string speedTestReceiveResult(bool received, uint64_t bytes, uint32_t milliseconds) {
  if (!received)
    return htmlayout::utf16("<br><br>Сообщения от терминала не были получены.<br>Невозможно измерить скорость "
                            "канала передачи данных от терминала серверу.");
  std::string html = "<br><b>Скорость обратного канала передачи данных от терминала серверу: </b><br>";
  html += seconds(milliseconds);
  html += kilobytes("Сервер получил: %d.%02d kb<br>", bytes);
  html += speed(bytes, milliseconds);
  return htmlayout::utf16(html);
}

// ---- the page ---------------------------------------------------------------------------------

std::string buildSpeedTestPage() {
  std::string html = "<div .utility_header>" + pageText("Тест скорости RDP") + "</div>";
  html += "<div .utility_contents>";
  html += pageText("Измерение скорости передачи данных между терминалом и сервером по RDP.") + "<br>";
  html += "<div .div_h><button id=\"startMeasure\" class=\"command border\">" + pageText("Начать тест") +
          "</button></div>";
  // measureRdpSpeed finds this paragraph by its id and replaces its contents, so the id must match
  // there.
  html += "<p id=\"result\"></p>";
  return html + "</div>";
}

void measureRdpSpeed() {
  htmlayout::dom::element result = mainElement("p#result");
  if (!result) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  result.set_html("");
  // The old result is cleared and redrawn before the test starts, since the thread is busy from
  // then on and would leave it on screen.
  result.update(true);
  if (!virtualChannelOpen(g_speedTestChannel, kChannelName)) {
    showNoTerminal();
    return;
  }
  // Every way out from here on has to put the previous cursor back; the failure paths do so before
  // their message box.
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  uint64_t bytes = 0;
  uint32_t milliseconds = 0;
  if (!speedTestSend(bytes, milliseconds)) {
    SetCursor(previous);
    showNoTerminal();
    virtualChannelClose(g_speedTestChannel);
    return;
  }
  static speedTestMessage report;
  if (!waitSpeedTestMessage(kSpeedTestReport, report)) {
    SetCursor(previous);
    // The channel stays open: the next measurement's open closes it.
    showNoTerminal();
    return;
  }
  std::u16string html =
      speedTestSendResult(bytes, milliseconds, std::string(reinterpret_cast<const char*>(report.payload), report.length));
  // The first result is already text by now, because this call resets both variables and fills
  // them with the terminal's figures. If it fails, the first result is still shown, followed by a
  // notice.
  const bool received = speedTestReceive(bytes, milliseconds);
  html += speedTestReceiveResult(received, bytes, milliseconds);
  result.set_html(htmlayout::utf8(html));
  result.update(true);
  virtualChannelClose(g_speedTestChannel);
  SetCursor(previous);
}
