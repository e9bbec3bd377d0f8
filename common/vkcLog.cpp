#include "vkcLog.h"

#include <cstdarg>
#include <cstdio>

#include "error.h"
#include "internalError.h"
#include "velkorDirs.h"

namespace {

constexpr int kLogLine = 10240;
constexpr int kTerminalLine = 1024;

// The byte every appender locks while it writes: far past any end the file
// reaches, so that a reader of the lines never meets the lock.
constexpr DWORD kAppendLockHigh = 0x40000000;

// Appends size bytes to logs + name in one write.  False when the Logs folder
// is not known yet, or the file does not open or take the bytes.
//
// Other threads, another configurator on the same server (two
// administrators' sessions) and the installer append to the same files at
// the same time.  The file is shared for reading and writing, so that no
// open fails for another's, and opened for appending.  Wine makes an append
// of its end as it finds it, not in one step: two writers could each find
// the same end, and one line would cover the other.  So each write is made
// under an exclusive lock of one byte of the file, which every appender
// takes (Windows locks a file only for a handle that may read or write it,
// not one that may only append: hence the read access).
bool appendLine(const char* name, const char* bytes, DWORD size) {
  if (!g_velkorDirs.done()) return false;
  wideString path = g_velkorDirs.logs();
  for (; *name; ++name) path.push_back(static_cast<unsigned char>(*name));
  HANDLE file = CreateFileW(wptr(path), FILE_READ_DATA | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED lockByte = {};
  lockByte.OffsetHigh = kAppendLockHigh;
  // A file system without locks still takes the line, unguarded.
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockByte);
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
  if (locked) UnlockFileEx(file, 0, 1, 0, &lockByte);
  CloseHandle(file);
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
