/*
 * Formats report lines and hands them to three replaceable hooks: one takes a message, one a file,
 * one ends the output. amessage and dmessage build their text in a stack buffer and pass it to
 * logMessage, which calls the message hook and then the close hook, so each report is one full
 * cycle. The hooks are plain globals read without a lock at every call, so a newly installed one
 * works from the next call on.
 */
#include "error.h"

#include <cstdarg>
#include <cstdio>

namespace {

void stderrMessage(const char* line) {
  std::fputs(line ? line : "", stderr);
  std::fputc('\n', stderr);
}

// Copies raw bytes; a path that is null or cannot be opened is skipped silently, and logFile still
// returns true.
void stderrFile(const char* path) {
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) std::fwrite(block, 1, n, stderr);
  std::fclose(f);
}

// Only flushes: stderr stays open because the next message needs it again.
void stderrClose() { std::fflush(stderr); }

}  // namespace

loggerMsgOutMsgFn loggerMsgOutMsg = stderrMessage;
loggerMsgOutFileFn loggerMsgOutFile = stderrFile;
loggerMsgCloseFn loggerMsgClose = stderrClose;

void loggerUseStderr() {
  loggerMsgOutMsg = stderrMessage;
  loggerMsgOutFile = stderrFile;
  loggerMsgClose = stderrClose;
}

// A hook set to null by a program falls back to the default rather than crash.
static void callMessage(const char* text) { (loggerMsgOutMsg ? loggerMsgOutMsg : stderrMessage)(text); }
static void callClose() { (loggerMsgClose ? loggerMsgClose : stderrClose)(); }

bool logMessage(const char* text) {
  callMessage(text);
  callClose();
  return true;
}

bool logFile(const char* path) {
  (loggerMsgOutFile ? loggerMsgOutFile : stderrFile)(path);
  callClose();
  return true;
}

bool amessage(const char* format, ...) {
  char line[VK_LOG_LINE];
  line[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
  }
  line[VK_LOG_LINE - 1] = 0;
  return logMessage(line);
}

void dmessage(const char* kind, const char* file, const char* function, int line,
              const char* format, ...) {
  char text[VK_LOG_LINE];
  char out[VK_LOG_LINE];
  text[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[VK_LOG_LINE - 1] = 0;
    if (kind)
      std::snprintf(out, sizeof out, "%20s (%5d), %20s: -- %s -- %s", file ? file : "(null)", line,
                    function ? function : "(null)", kind, text);
    else
      std::snprintf(out, sizeof out, "%20s (%5d), %20s: %s", file ? file : "(null)", line,
                    function ? function : "(null)", text);
  } else if (file && function) {
    std::snprintf(out, sizeof out, "%20s (%5d), %20s: trace.", file, line, function);
  } else {
    std::snprintf(out, sizeof out, "Trace in brenholt, line %d.", line);
  }
  out[VK_LOG_LINE - 1] = 0;
  logMessage(out);
}

void hexDump(const void* data, int size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (bytes && size > 0) {
    for (int offset = 0; offset < size; offset += 32) {
      char line[8 + 1 + 64 + 1];
      std::snprintf(line, sizeof line, "%08x:", static_cast<unsigned>(offset));
      // Starts on the terminator after the eight digits and the colon; 40 bytes give row 00000000
      // with 32 bytes and row 00000020 with 8.
      char* p = line + 9;
      for (int i = offset; i < size && i < offset + 32; ++i) {
        *p++ = digits[bytes[i] >> 4];
        *p++ = digits[bytes[i] & 15];
      }
      *p = 0;
      callMessage(line);
    }
  }
  // One close ends the whole dump, and it is also called when there was nothing to print.
  callClose();
}
