// A terminal's live log: the worker thread, the hello checks and the frame
// loop, and the window thread's end-of-link handler.
#include "vkc/links/terminalLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "arpTable.h"
#include "crtThread.h"
#include "vkc/links/dhcpServiceQuery.h"
#include "internalError.h"
#include "misc.h"
#include "vkc/store/pageHooks.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkcLog.h"
#include "vkc/links/vkcMessages.h"
#include "winstream.h"

shownLogBufferFn g_shownLogBuffer = nullptr;
unsigned short g_terminalLogPort = kTerminalLogPort;

namespace {

const char kLogStartButton[] = "button#terminals_logStart";

// The hello is at most 127 bytes; anything longer is not a hello.
constexpr uint32_t kHelloMax = 128;
constexpr int kHelloVersionMax = 16;
constexpr int kHelloHostMax = 32;

void sendFormatted(HWND window, const unsigned char* mac, const char* format, int value) {
  char text[128];
  const int n = std::snprintf(text, sizeof text, format, value);
  if (n > 0) sendTerminalLogText(window, mac, text, n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1);
}

// A reader over the hello bytes that never reads past them.
class helloCursor {
 public:
  helloCursor(const unsigned char* bytes, uint32_t length) : m_bytes(bytes), m_left(length) {}

  uint32_t left() const { return m_left; }
  bool u32(int32_t* value) {
    if (m_left < 4) return false;
    *value = static_cast<int32_t>(m_bytes[0] | m_bytes[1] << 8 | m_bytes[2] << 16 | static_cast<uint32_t>(m_bytes[3]) << 24);
    skip(4);
    return true;
  }
  bool bytes(void* out, uint32_t count) {
    if (m_left < count) return false;
    std::memcpy(out, m_bytes, count);
    skip(count);
    return true;
  }
  // A field of n bytes (1..max) whose last byte is NUL, into out (max bytes).
  bool text(int32_t n, int max, char* out) {
    if (n < 1 || n > max || m_left < static_cast<uint32_t>(n)) return false;
    if (m_bytes[n - 1] != 0) return false;
    std::memcpy(out, m_bytes, static_cast<size_t>(n));
    skip(static_cast<uint32_t>(n));
    return true;
  }

 private:
  void skip(uint32_t n) {
    m_bytes += n;
    m_left -= n;
  }
  const unsigned char* m_bytes;
  uint32_t m_left;
};

// Copies text, cut to the field, zero-filling the rest.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
  size_t n = 0;
  for (; n + 1 < N && text[n]; ++n) field[n] = text[n];
  for (; n < N; ++n) field[n] = 0;
}

// Reads the hello into info: 0, or the failed check.
int readHello(win::streamTCP& stream, terminalInfo& info) {
  uint32_t length = 0;
  if (!stream.recv(&length, 4)) return kLogFaultHelloLength;
  if (length == 0) return kLogFaultHelloEmpty;
  if (length >= kHelloMax) return kLogFaultHelloLong;
  unsigned char hello[kHelloMax];
  if (!stream.recv(hello, static_cast<int>(length))) return kLogFaultHelloBody;
  helloCursor cursor(hello, length);

  // A field length of 0 or less is an empty version, which then fails the
  // version test below.
  char version[kHelloVersionMax + 1] = {};
  int32_t n = 0;
  if (!cursor.u32(&n)) return kLogFaultVersion;
  if (n > 0 && !cursor.text(n, kHelloVersionMax, version)) return kLogFaultVersion;
  int parts[3] = {};
  if (readVersion(version, parts) < 0) return kLogFaultVersionForm;
  char versionText[16];
  versionToText(parts[0], parts[1], parts[2], versionText);

  char host[kHelloHostMax + 1] = {};
  if (!cursor.u32(&n)) return kLogFaultHost;
  if (n > 0 && !cursor.text(n, kHelloHostMax, host)) return kLogFaultHost;

  unsigned char mac[6];
  if (!cursor.bytes(mac, 6)) return kLogFaultMAC;
  if (std::memcmp(mac, info.mac, 6) != 0) return kLogFaultOtherMAC;

  if (cursor.left() > 0) {
    unsigned char tag = 0;
    cursor.bytes(&tag, 1);
    if (tag == 1) {
      // The terminal booted from a DHCP server; when that is this machine's
      // own service the configurator keeps the version it manages.  The
      // link's address is the one it reached, so it stays.
      unsigned serverId = 0;
      if (!cursor.bytes(&serverId, 4)) return kLogFaultDHCPServer;
      applyDHCPServiceList(info.mac, versionText, serverId, nullptr);
    }
  }

  copyText(info.version, versionText);
  if (host[0]) {
    char standard[32] = {};
    defaultHostname(standard, info.mac);
    // A terminal that was never named reports its default name; that must
    // not replace a name the administrator gave.
    if (!strCASEcmp(host, standard)) {
      copyText(info.host, host);
    }
  }
  return 0;
}

void sendSeen(HWND window, const unsigned char* mac) {
  auto* block = static_cast<unsigned char*>(std::malloc(6));
  if (!block) {
    reportInternalError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  std::memcpy(block, mac, 6);
  SendMessageW(window, WM_TERMINAL_SEEN, 0, reinterpret_cast<LPARAM>(block));
}

}  // namespace

// ---- Records ------------------------------------------------------------------------

void sendTerminalLogText(HWND window, const unsigned char* mac, const char* text, int length) {
  if (!mac || length < 0 || (length > 0 && !text)) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  auto* record = static_cast<terminalLogRecordMessage*>(
      std::malloc(static_cast<size_t>(length) + kTerminalLogMessageOverhead));
  if (!record) {
    reportInternalError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  record->kind = kTerminalLogRecordKind;
  std::memcpy(record->mac, mac, 6);
  if (length > 0) std::memcpy(record->text, text, static_cast<size_t>(length));
  record->text[length] = 0;
  SendMessageW(window, WM_LOG_RECORD, 0, reinterpret_cast<LPARAM>(record));
}

void sendTerminalLogTextW(HWND window, const unsigned char* mac, const unsigned short* text) {
  if (!text) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  const std::string utf8 = wstringToUtf8(wideString(text));
  sendTerminalLogText(window, mac, utf8.data(), static_cast<int>(utf8.size()));
}

// ---- The link -------------------------------------------------------------------------

int terminalLogClient(HWND window, terminalInfo& info) {
  if (info.ip == 0) {
    unsigned address = 0;
    if (!arpFindIPByMAC(&address, info.mac)) {
      sendTerminalLogTextW(window, info.mac, reinterpret_cast<const unsigned short*>(
                                                 u"[vkc.exe] Невозможно определить IP по МАКу терминала."));
      return 0;
    }
    if (address == 0) return kLogFaultARPZero;
    info.ip = address;
    writeTerminalInfoFiles(info);
  }

  win::streamTCP stream;
  if (!stream.connectWithTimeout(info.ip, g_terminalLogPort)) {
    char text[160];
    const int n = std::snprintf(text, sizeof text, "[vkc.exe] Не удалось подключиться к %s:%u.", ipToText(info.ip),
                                static_cast<unsigned>(g_terminalLogPort));
    sendTerminalLogText(window, info.mac, text, n);
    return 0;
  }
  // A terminal that is switched off sends no close: the probes end the
  // link instead of leaving the thread waiting for ever.
  stream.runKeepAlive();

  if (const int fault = readHello(stream, info)) return fault;
  if (!writeTerminalInfoFiles(info)) reportInternalError(ERROR_WRITE_FAULT);
  sendSeen(window, info.mac);

  std::vector<char> frame;
  for (;;) {
    unsigned char type = 0;
    if (!stream.recv(&type, 1)) break;
    uint32_t length = 0;
    if (!stream.recv(&length, 4)) return kLogFaultFrameLength;
    if (length >= kTerminalLogFrameLimit) return kLogFaultFrameLong;
    frame.assign(length, 0);
    if (!stream.recv(frame.data(), static_cast<int>(length))) return kLogFaultFrameBody;
    if (type == 1) {
      if (length > 0) sendTerminalLogText(window, info.mac, frame.data(), static_cast<int>(length));
    } else {
      sendFormatted(window, info.mac, "Unsupported VKC message %d.", type);
    }
    // Nothing is kept between frames.
    std::vector<char>().swap(frame);
  }
  sendTerminalLogTextW(window, info.mac, reinterpret_cast<const unsigned short*>(u"[vkc.exe] Соединение закрыто."));
  stream.close();
  return 0;
}

void terminalLogThread(void* args) {
  if (!args) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  terminalLogThreadArgs copy = *static_cast<terminalLogThreadArgs*>(args);
  std::free(args);

  if (const int fault = terminalLogClient(copy.window, copy.info))
    sendFormatted(copy.window, copy.info.mac, "Internal logging error at line %d.", fault);

  auto* mac = static_cast<unsigned char*>(std::malloc(6));
  if (!mac) {
    // The window would keep the link for running; nothing else can say so.
    reportInternalError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  std::memcpy(mac, copy.info.mac, 6);
  SendMessageW(copy.window, WM_TERMINAL_LOG_ENDED, 0, reinterpret_cast<LPARAM>(mac));
}

void startTerminalLogThread(HWND window, void** liveLog) {
  if (!liveLog) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  *liveLog = nullptr;
  if (!g_currentTerminal) return;
  void* block = std::malloc(sizeof(terminalLogThreadArgs));
  if (!block) {
    reportInternalError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  auto* args = new (block) terminalLogThreadArgs{window, g_currentTerminal->info};
  const uintptr_t thread = _beginthread(&terminalLogThread, 0, args);
  if (thread == kThreadStartFailed || thread == 0) {
    std::free(args);
    reportInternalError(errno ? errno : ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  *liveLog = reinterpret_cast<void*>(thread);
}

// ---- The window thread ------------------------------------------------------------------

void onTerminalLogEnded(void* macBlock) {
  if (!macBlock) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  terminalInfo key;
  std::memcpy(key.mac, macBlock, 6);
  std::free(macBlock);

  terminalRecord* record = nullptr;
  if (!key.hasMAC() || !findTerminal(key, &record) || !record) return;  // removed meanwhile
  record->log.thread = nullptr;
  if (record != g_currentTerminal) return;
  const logBuffer* shown = g_shownLogBuffer ? g_shownLogBuffer() : &record->log;
  if (shown == &record->log) pageSetElementEnabled(kLogStartButton, true);
}
