#include "vkcLog.h"

#include <cstdarg>
#include <cstdio>

#include "error.h"
#include "internalError.h"
#include "velkorDirs.h"

namespace {

// One lock for both files: a second append handle opened while another
// thread's is open fails with a sharing violation, and its line would be lost.
SRWLOCK s_logLock = SRWLOCK_INIT;

constexpr int kLogLine = 10240;
constexpr int kTerminalLine = 1024;

// Appends size bytes to logs + name in one write.  False when the Logs folder
// is not known yet, or the file does not open or take the bytes.
bool appendLine(const char* name, const char* bytes, DWORD size) {
  if (!g_velkorDirs.done()) return false;
  wideString path = g_velkorDirs.logs();
  for (; *name; ++name) path.push_back(static_cast<unsigned char>(*name));
  AcquireSRWLockExclusive(&s_logLock);
  HANDLE file = CreateFileW(wptr(path), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = false;
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
    CloseHandle(file);
  }
  ReleaseSRWLockExclusive(&s_logLock);
  return ok;
}

logLineSink s_sink = nullptr;

void baseLine(const char* line) { logPrintf("%s", line ? line : ""); }
void baseFile(const char*) {}
void baseClose() {}

}  // namespace

void setLogPrintfSink(logLineSink sink) { s_sink = sink; }

void discardLogLine(const char*) {}

bool logPrintf(const char* format, ...) {
  char line[kLogLine];
  line[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
  }
  line[kLogLine - 1] = 0;
  if (s_sink) {
    s_sink(line);
    return true;
  }
  SCAT(line, "\r\n");
  return appendLine("vkc.log", line, static_cast<DWORD>(SLEN(line)));
}

void logTerminalLine(const char* format, ...) {
  char line[kTerminalLine + 1];
  line[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, kTerminalLine, format, args);
    va_end(args);
  }
  line[kTerminalLine - 1] = 0;
  int length = SLEN(line);
  line[length++] = '\n';
  if (!appendLine("vkc_terminal.log", line, static_cast<DWORD>(length)))
    reportInternalError(static_cast<int>(GetLastError()));
}

void logBaseLibraryToVkcLog() {
  loggerMsgOutMsg = baseLine;
  loggerMsgOutFile = baseFile;
  loggerMsgClose = baseClose;
}
