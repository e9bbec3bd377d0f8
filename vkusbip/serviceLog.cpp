#include "serviceLog.h"

#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "crtThread.h"
#include "mailslot.h"
#include "winstream.h"

const char kServiceBanner[] = "Velkor USBIP Initiator service started.";
const char kServiceFatalLine[] = "FATAL INTERNAL ERROR, PLEASE, REPORT TO VELKOR TECHSUPPORT";

namespace {

constexpr unsigned short kLogPort = 779;
constexpr int kReportBuffer = 10240;
constexpr DWORD kPostRetryMs = 100;

// Only the service thread touches the link and the ring once it is known;
// before that the one thread of the service does.
win::streamTCP g_link;
std::deque<std::string> g_ring;
unsigned short g_logPort = kLogPort;

std::atomic<bool> g_startFailed{false};
std::atomic<DWORD> g_serviceThread{0};

class systemEventLog : public serviceEventLog {
 public:
  bool registerSource() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_source) m_source = RegisterEventSourceA(nullptr, kServiceName);
    return m_source != nullptr;
  }
  void report(int eventType, const char* text) override {
    HANDLE source;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      source = m_source;
    }
    if (!source) return;
    const char* strings[1] = {text};
    ReportEventA(source, static_cast<WORD>(eventType), 0, eventType == kServiceEventInfo ? 0 : 0xC0000000, nullptr, 1,
                 0, strings, nullptr);
  }

 private:
  std::mutex m_lock;
  HANDLE m_source = nullptr;
};

systemEventLog g_systemEventLog;
std::atomic<serviceEventLog*> g_eventLog{&g_systemEventLog};

std::string cut(const char* text, size_t most) {
  if (!text) return std::string();
  return std::string(text, strnlen(text, most));
}

void storeInRing(const char* text) {
  if (g_ring.size() >= static_cast<size_t>(kServiceLogRing)) g_ring.pop_front();
  g_ring.push_back(cut(text, kServiceLogLineMax));
}

// The configurator never writes to the link, so anything readable on it
// means it was closed or reset: drop it before a line is sent into the void
// (the first send after a peer's close still succeeds locally).
bool linkStillOpen() {
  if (!g_link.isOpen()) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(g_link.getFD(), &set);
  timeval none{0, 0};
  if (select(0, &set, nullptr, nullptr, &none) == 0) return true;
  char byte;
  if (recv(g_link.getFD(), &byte, 1, MSG_PEEK) > 0) return true;
  g_link.close();
  return false;
}

void postLoop(UINT message, LPARAM parameter) {
  while (!PostThreadMessageA(g_serviceThread.load(), message, 0, parameter)) Sleep(kPostRetryMs);
}

void __cdecl logMailslotReader(void* handle) {
  char buffer[kServiceLogLineMax + 1];
  for (;;) {
    unsigned count = 0;
    const mailslotRead r = readMailslotMessage(static_cast<HANDLE>(handle), buffer, sizeof buffer, count);
    if (r == mailslotRead::message) postLoop(WM_SERVICE_LOG_CONNECT, 0);
    // A slot that cannot be read any more (closed) will not recover.
    if (r == mailslotRead::failed) return;
  }
}

}  // namespace

int formatLine1024(char (&buffer)[1024], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) buffer[0] = 0;
  return n;
}

void serviceLogPost(const char* text) {
  if (g_serviceThread.load() == 0) {
    serviceLogLine(text);
    return;
  }
  const size_t length = text ? strnlen(text, kServiceLogLineMax) : 0;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  postLoop(WM_SERVICE_LOG_LINE, reinterpret_cast<LPARAM>(copy));
}

void serviceLogf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(line, sizeof line, format, args) < 0) line[0] = 0;
  va_end(args);
  serviceLogPost(line);
}

bool serviceLogSend(const char* text) {
  if (!linkStillOpen()) return false;
  const size_t length = text ? strnlen(text, kServiceLogSendMax) : 0;
  unsigned char record[4 + kServiceLogSendMax];
  const unsigned total = static_cast<unsigned>(length) + 4;
  record[0] = static_cast<unsigned char>(total & 0xFF);
  record[1] = static_cast<unsigned char>(total >> 8);
  record[2] = static_cast<unsigned char>(kServiceLogSource & 0xFF);
  record[3] = static_cast<unsigned char>(kServiceLogSource >> 8);
  if (length) std::memcpy(record + 4, text, length);
  return g_link.send(record, static_cast<int>(total));
}

void serviceLogLine(const char* text) {
  // A send that fails logs through the shared code, whose lines come back
  // here: such a line waits in the ring instead of sending again.
  static thread_local int sending = 0;
  if (sending == 0) {
    ++sending;
    const bool sent = serviceLogSend(text ? text : "");
    --sending;
    if (sent) return;
  }
  storeInRing(text);
}

void serviceLogLinef(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(line, sizeof line, format, args) < 0) line[0] = 0;
  va_end(args);
  serviceLogLine(line);
}

void serviceLogReport(int eventType, const char* format, ...) {
  char text[kReportBuffer];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = 0;
  va_end(args);
  serviceEventLog* log = g_eventLog.load();
  if (log->registerSource()) log->report(eventType, text);
  // The configurator's view gets the line even when the event log cannot
  // be had: it is where the administrator looks first.
  serviceLogPost(text);
}

void serviceLogInternalError(const char* kind, const char* sourceFile, int line, const char* function,
                             const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = 0;
  va_end(args);
  char out[1024];
  if (kind)
    formatLine1024(out, "%20s (%5d), %20s: -- %s -- %s", sourceFile, line, function, kind, message);
  else
    formatLine1024(out, "%20s (%5d), %20s: %s", sourceFile, line, function, message);
  serviceLogPost(out);
}

void serviceInternalError(const char* sourceFile, int line, const char* function, int errorNumber) {
  serviceLogInternalError("ERROR", sourceFile, line, function,
                          "INTERNAL ERROR (%d). Please, contact Velkor tech support.", errorNumber);
}

void serviceLogConnect() {
  g_link.close();
  if (!g_link.connect(htonl(INADDR_LOOPBACK), g_logPort)) {
    // The failed socket stays with the stream; nothing may be sent on it.
    g_link.close();
    serviceLogReport(kServiceEventError, "connect () failed.");
    return;
  }
  if (g_ring.empty()) {
    serviceLogSend(kServiceBanner);
    if (g_startFailed.load()) serviceLogSend(kServiceFatalLine);
    return;
  }
  if (g_startFailed.load()) {
    // Kept for every later connection: they tell why the service does nothing.
    for (const std::string& line : g_ring) serviceLogSend(line.c_str());
    return;
  }
  // A line whose send failed stays for the next connection.
  while (!g_ring.empty() && serviceLogSend(g_ring.front().c_str())) g_ring.pop_front();
}

bool logMailslotCreate(DWORD serviceThreadId) {
  g_serviceThread = serviceThreadId;
  HANDLE slot = INVALID_HANDLE_VALUE;
  if (createMailslot(kServiceLogMailslot, slot) != 1) {
    serviceLogReport(kServiceEventError, "Failed to create mailslot \"%s\".", kServiceLogMailslot);
    return false;
  }
  if (_beginthread(&logMailslotReader, 0, slot) == kThreadStartFailed) {
    serviceLogReport(kServiceEventError, "_beginthread () failed.");
    return false;
  }
  return true;
}

bool serviceStartFailed() { return g_startFailed.load(); }
void setServiceStartFailed() { g_startFailed = true; }
DWORD serviceThreadId() { return g_serviceThread.load(); }

std::vector<std::string> serviceLogRingLines() { return std::vector<std::string>(g_ring.begin(), g_ring.end()); }

void serviceLogClose() { g_link.close(); }

void setServiceEventLog(serviceEventLog* log) { g_eventLog = log ? log : &g_systemEventLog; }

void setServiceLogPortForTests(unsigned short port) { g_logPort = port ? port : kLogPort; }

void resetServiceLogForTests() {
  g_link.close();
  g_ring.clear();
  g_startFailed = false;
  g_serviceThread = 0;
  g_logPort = kLogPort;
}
