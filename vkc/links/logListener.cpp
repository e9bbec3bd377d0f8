/*
 * Takes log lines from services over TCP and turns each into a window message. The starting call
 * opens the port, starts the accept thread and then signals the mailslots. That thread admits
 * local peers up to a limit and gives each one a reader thread, which checks record headers,
 * forwards terminal reports and sends text through the shared record builder. An atomic count ties
 * the two kinds of thread together: the accept loop takes a place, and the reader returns it.
 * Sends are synchronous, so a reader waits until the window has handled its message.
 */
#include "vkc/links/logListener.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crtThread.h"
#include "errorBox.h"
#include "internalError.h"
#include "ipHelper.h"
#include "mailslot.h"
#include "vkcLog.h"
#include "vkc/links/vkcMessages.h"

const char kServiceLogFaultFile[] = ".\\loglistener";
const char kServiceLogStartText[17] = "Let's begin log.";
const char* const kServiceLogMailslots[3] = {
    "\\\\.\\mailslot\\VKFTPLogging",
    "\\\\.\\mailslot\\VKDHCPLogging",
    "\\\\.\\mailslot\\VKUSBIPLogging",
};

namespace {

const char* const kDefaultMailslotList[] = {kServiceLogMailslots[0], kServiceLogMailslots[1], kServiceLogMailslots[2],
                                            nullptr};

// "Критическая ошибка" in Windows-1251, the code page of the boxes' 8-bit texts.
const char kFatalCaption[] = "\xCA\xF0\xE8\xF2\xE8\xF7\xE5\xF1\xEA\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0";

constexpr int kFormatBuffer = 10240;

uintptr_t runtimeThreadStart(void (*routine)(void*), unsigned stackSize, void* argument) {
  return _beginthread(routine, stackSize, argument);
}

void runtimeExit(int code) { std::exit(code); }

// True means the thread has started and may already be using argument. On false the caller still
// owns argument and must free it.
bool startThread(void (*routine)(void*), void* argument) {
  serviceLogThreadStartFn start = g_serviceLogThreadStart.load();
  return start(routine, 0, argument) != kThreadStartFailed;
}

// Returns when g_serviceLogExit does, so callers clean up first and still return a failure.
void fatalBox(HWND window, const char* text) {
  messageBoxAFn box = g_messageBoxA ? g_messageBoxA : MessageBoxA;
  box(window, text, kFatalCaption, MB_OK | MB_ICONERROR);
  g_serviceLogExit(1);
}

// Readers running now; the accept loop takes a place before it starts one,
// the reader gives it back as its connection closes.
std::atomic<int> g_connections{0};

}  // namespace

const char* const* g_serviceLogMailslots = kDefaultMailslotList;
// Atomic because the accept thread loads it for each new reader while another thread may replace
// it.
std::atomic<serviceLogThreadStartFn> g_serviceLogThreadStart{runtimeThreadStart};
serviceLogExitFn g_serviceLogExit = runtimeExit;
serviceLogAcceptRetry g_serviceLogAcceptRetry = {20, 500};

// ---- Mailslots ---------------------------------------------------------------------------

bool signalServiceLogMailslot(const char* name) {
  return writeMailslot(name, kServiceLogStartText, sizeof kServiceLogStartText);
}

void signalServiceLogMailslots() {
  for (const char* const* name = g_serviceLogMailslots; name && *name; ++name) signalServiceLogMailslot(*name);
}

// ---- Messages ----------------------------------------------------------------------------

void sendLogRecord(HWND window, unsigned address, unsigned source, const char* text, int length) {
  if (length < 0 || (length > 0 && !text)) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  // The 7 extra bytes are 6 of header and 1 for the terminator: "hello" takes 12 bytes, with its
  // text at offset 6 and the 0 at offset 11.
  auto* record = static_cast<serviceLogRecordMessage*>(std::malloc(static_cast<size_t>(length) + kServiceLogMessageOverhead));
  if (!record) {
    reportInternalError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  record->kind = kServiceLogRecordKind;
  record->source = static_cast<uint8_t>(source & 0xFF);
  record->address = address;
  if (length > 0) std::memcpy(record->text, text, static_cast<size_t>(length));
  record->text[length] = 0;
  // The receiver owns the block from here and may have freed it by the time this returns, so
  // record must not be touched afterwards.
  SendMessageW(window, WM_LOG_RECORD, 0, reinterpret_cast<LPARAM>(record));
}

void sendLogText(HWND window, unsigned address, unsigned source, const char* text) {
  sendLogRecord(window, address, source, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

void sendLogPrintf(HWND window, unsigned address, unsigned source, const char* format, ...) {
  char text[kFormatBuffer];
  // Starting at -1 sends a null format down the same path as a formatting failure.
  int n = -1;
  if (format) {
    va_list args;
    va_start(args, format);
    n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  if (n < 0) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  // vsnprintf returns the length the whole text would have needed, not what it stored: for 12000
  // bytes only 10239 are in the buffer, so the length is capped there.
  sendLogRecord(window, address, source, text, n < kFormatBuffer ? n : kFormatBuffer - 1);
}

// ---- Starting ----------------------------------------------------------------------------

bool startServiceLogListener(HWND window, unsigned address, unsigned short port) {
  // The listening stream lives for the whole run: the accept thread keeps
  // using it until the program ends.
  auto* listener = new win::streamTCP;
  if (!listener->listen(port, address)) {
    delete listener;
    fatalBox(window, "listen () failed");
    return false;
  }
  auto* args = new serviceLogAcceptArgs{window, listener};
  if (!startThread(serviceLogAcceptLoop, args)) {
    delete args;
    delete listener;
    fatalBox(window, "_beginthread () failed");
    return false;
  }
  // Signalled last, so that a service which connects at once finds the port already listening.
  signalServiceLogMailslots();
  return true;
}

// ---- The accept thread --------------------------------------------------------------------

void serviceLogAcceptLoop(void* argument) {
  std::unique_ptr<serviceLogAcceptArgs> args(static_cast<serviceLogAcceptArgs*>(argument));
  if (!args || !args->listener) return;
  int failures = 0;
  for (;;) {
    auto connection = std::make_unique<serviceLogConnectionArgs>();
    connection->window = args->window;
    if (!connection->stream.accept(*args->listener, &connection->address)) {
      // Read before anything else, since later calls may overwrite the thread's last error.
      const int error = WSAGetLastError();
      reportInternalError(error);
      connection.reset();
      const serviceLogAcceptRetry retry = g_serviceLogAcceptRetry;
      // With 20 tries and 500 ms, a lasting failure pauses 19 times, about 9.5 seconds, before the
      // twentieth ends the loop.
      if (++failures >= retry.tries) {
        logPrintf("Service log: accept failed %d times in a row (error %d), the listener stops.", failures, error);
        SendMessageW(args->window, WM_LISTENER_DIED, 0, 0);
        return;
      }
      logPrintf("Service log: accept failed, error %d.", error);
      Sleep(retry.pauseMs);
      continue;
    }
    // Any accepted connection resets the run of failures, even one refused just below.
    failures = 0;
    const char* peer = ipToText(connection->address);
    if (!isLoopbackOrOwnAddress(connection->address)) {
      logPrintf("Service log: connection from %s refused: not an address of this server.", peer);
      continue;  // the connection closes with its block
    }
    // fetch_add returns the count before the addition: 15 takes the sixteenth and last place,
    // while 16 is refused and the addition undone.
    if (g_connections.fetch_add(1) >= kMaxServiceLogConnections) {
      g_connections.fetch_sub(1);
      logPrintf("Service log: connection from %s refused: %d connections are open.", peer, kMaxServiceLogConnections);
      continue;
    }
    if (!startThread(serviceLogConnection, connection.get())) {
      g_connections.fetch_sub(1);
      logPrintf("Service log: no reader thread for the connection from %s, closed.", peer);
      continue;
    }
    // The reader may already have deleted the block; release() only forgets the pointer and never
    // reads through it.
    connection.release();  // the reader's now
  }
}

// ---- The reader ------------------------------------------------------------------------------

void serviceLogConnection(void* argument) {
  std::unique_ptr<serviceLogConnectionArgs> connection(static_cast<serviceLogConnectionArgs*>(argument));
  if (!connection) return;
  win::streamTCP& stream = connection->stream;
  // Window and address are copied because the closing line is sent after the connection block is
  // gone.
  const HWND window = connection->window;
  const unsigned address = connection->address;
  bool hasSource = false;
  unsigned short source = 0;
  int fault = 0;
  std::vector<char> text;

  for (;;) {
    serviceLogRecord header;
    if (!stream.recv(&header.length, sizeof header.length)) break;  // the peer closed
    // The lower bound keeps the later subtraction from going negative; the upper one limits a text
    // to 996 bytes.
    if (header.length < kServiceLogRecordMin || header.length > kServiceLogRecordMax) {
      fault = kFaultLength;
      break;
    }
    if (!stream.recv(&header.source, sizeof header.source)) {
      fault = kFaultSource;
      break;
    }
    // Handled before the source check, so these reports may come between a service's lines and
    // never fix the connection's source.
    if (header.source == kSourceTerminalSeen) {
      if (header.length != kTerminalSeenRecordLength) {
        fault = kFaultSeenLength;
        break;
      }
      // The MAC is read off the stream before allocating, so that after a failed malloc the next
      // read still starts at a record header.
      unsigned char mac[6];
      if (!stream.recv(mac, sizeof mac)) {
        fault = kFaultMAC;
        break;
      }
      void* block = std::malloc(sizeof mac);
      if (!block) {
        reportInternalError(ERROR_NOT_ENOUGH_MEMORY);
        continue;
      }
      std::memcpy(block, mac, sizeof mac);
      SendMessageW(window, WM_TERMINAL_SEEN, 0, reinterpret_cast<LPARAM>(block));
      continue;
    }
    // The first text record fixes the source: a 2 followed by a 3 ends the connection with fault
    // 116.
    if (!hasSource) {
      hasSource = true;
      source = header.source;
    } else if (source != header.source) {
      fault = kFaultSourceChanged;
      break;
    }
    // A length of 4 gives an empty line. The bytes carry no terminator here; sendLogRecord adds
    // it.
    const int length = header.length - kServiceLogRecordMin;
    text.resize(static_cast<size_t>(length));
    if (!stream.recv(text.data(), length)) {
      fault = kFaultText;
      break;
    }
    sendLogRecord(window, address, source, text.data(), length);
  }

  // The connection closes and gives its place back before its last line
  // goes out, so that a service that sees the close and connects again is
  // never refused for a place still held.
  const unsigned shown = hasSource ? source : kNoServiceLogSource;
  connection.reset();
  g_connections.fetch_sub(1);
  if (fault)
    sendLogPrintf(window, address, shown, "VKCENTER: Internal error in %s:%d.", kServiceLogFaultFile, fault);
  else
    sendLogText(window, address, shown, "Connection closed.");
}

// A momentary value that also counts a place taken for a reader not yet started.
int serviceLogConnectionCount() { return g_connections.load(); }
