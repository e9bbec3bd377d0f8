// Logging hooks, report lines and the internal-error report.
//
// The library never decides where a log line goes: it calls three hooks that
// the running program installs.  Until it does, the hooks write to standard
// error, so an early log call never goes through a null pointer.
#pragma once

typedef void (*loggerMsgOutMsgFn)(const char* line);
typedef void (*loggerMsgOutFileFn)(const char* path);
typedef void (*loggerMsgCloseFn)();

extern loggerMsgOutMsgFn loggerMsgOutMsg;
extern loggerMsgOutFileFn loggerMsgOutFile;
extern loggerMsgCloseFn loggerMsgClose;

// Puts the three hooks back to their standard-error defaults.
void loggerUseStderr();

bool logMessage(const char* text);
bool logFile(const char* path);
bool amessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dmessage(const char* kind, const char* file, const char* function, int line,
              const char* format, ...) __attribute__((format(printf, 5, 6)));
void hexDump(const void* data, int size);

// Size of the line buffers of amessage and dmessage (2047 characters and the 0).
constexpr int VK_LOG_LINE = 2048;

#define VK_INTERNAL_ERROR_TEXT "INTERNAL ERROR. Please, contact Velkor tech support."
#define VK_INTERNAL_ERROR_TEXT_N "INTERNAL ERROR (%d). Please, contact Velkor tech support."

// The file name part of a source path, as report lines show it.
constexpr const char* vkSourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

#define VK_SOURCE vkSourceName(__FILE__)

// Internal-error report: one "ERROR" line naming source, function and line.
#define INTERNAL_ERROR() \
  dmessage("ERROR", VK_SOURCE, __func__, __LINE__, "%s", VK_INTERNAL_ERROR_TEXT)
#define INTERNAL_ERROR_N(number) \
  dmessage("ERROR", VK_SOURCE, __func__, __LINE__, VK_INTERNAL_ERROR_TEXT_N, (int)(number))
// The report of a fixed source, function and line: the places a report names
// are part of the log that support reads, so they do not follow the code.
inline void internalErrorAt(const char* source, const char* function, int line) {
  dmessage("ERROR", source, function, line, "%s", VK_INTERNAL_ERROR_TEXT);
}

// The same with an explicit operation name, for reports from helpers.
#define INTERNAL_ERROR_IN(function) \
  dmessage("ERROR", VK_SOURCE, function, __LINE__, "%s", VK_INTERNAL_ERROR_TEXT)
#define INTERNAL_ERROR_N_IN(function, number) \
  dmessage("ERROR", VK_SOURCE, function, __LINE__, VK_INTERNAL_ERROR_TEXT_N, (int)(number))
