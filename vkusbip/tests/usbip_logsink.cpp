/*
 * Turns the log calls of several threads into text lines and gathers them in one list under a
 * lock. The printf-style entry points format into stack buffers, so overlong text is cut rather
 * than overrun, and end in sinkLine, as do the hooks that logSinkStart installs.
 */
#include "usbip_logsink.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "error.h"
#include "serviceLog.h"
#include "winstream.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;
bool g_echo = false;

// A null line is kept as an empty one. Echoing under the lock keeps the printed order equal to the
// list's.
void sinkLine(const char* line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.emplace_back(line ? line : "");
  if (g_echo) {
    std::printf("log %s\n", line ? line : "");
    std::fflush(stdout);
  }
}

void vinternal(const char* kind, const char* file, int line, const char* function, const char* format, va_list args) {
  char message[1024];
  std::vsnprintf(message, sizeof message, format, args);
  char out[2048];
  if (kind)
    std::snprintf(out, sizeof out, "%20s (%5d), %20s: -- %s -- %s", file, line, function, kind, message);
  else
    std::snprintf(out, sizeof out, "%20s (%5d), %20s: %s", file, line, function, message);
  sinkLine(out);
}

void internal(const char* kind, const char* file, int line, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vinternal(kind, file, line, function, format, args);
  va_end(args);
}

void connectReport(int place, int errorNumber, const char* message) {
  // A given message wins over errorNumber, and passes through "%s" so that a percent sign in it
  // stays text.
  if (message)
    internal("ERROR", "..\\..\\common\\fstream", place, "streamTCP::connect", "%s", message);
  else
    internal("ERROR", "..\\..\\common\\fstream", place, "streamTCP::connect", VK_INTERNAL_ERROR_TEXT_N, errorNumber);
}

}  // namespace

// Call before starting threads that log: g_echo and the hooks are set without the lock.
void logSinkStart(bool echo) {
  g_echo = echo;
  loggerMsgOutMsg = &sinkLine;
  win::g_streamConnectReport = &connectReport;
}

std::vector<std::string> logSinkLines() {
  // The copy is made under the lock, so callers can walk it while others log.
  std::lock_guard<std::mutex> hold(g_lock);
  return g_lines;
}

void serviceLogPost(const char* text) { sinkLine(text); }

void serviceLogf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sinkLine(line);
}

void serviceLogInternalError(const char* kind, const char* sourceFile, int line, const char* function,
                             const char* format, ...) {
  va_list args;
  va_start(args, format);
  vinternal(kind, sourceFile, line, function, format, args);
  va_end(args);
}

void serviceInternalError(const char* sourceFile, int line, const char* function, int errorNumber) {
  internal("ERROR", sourceFile, line, function, VK_INTERNAL_ERROR_TEXT_N, errorNumber);
}
