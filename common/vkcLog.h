// The diagnostic log "vkc.log" and the log of found terminals
// "vkc_terminal.log", both 8-bit text in the Logs folder (velkorDirs.h).
// Windows only.
//
// Each call opens the file for appending, shared for reading and writing,
// writes its whole line in one write under a lock of the file that every
// writer takes, and closes it.  So calls from any thread, and from other
// processes that log to the same file (a second configurator, the
// installer), lose no line to each other's open handles, and their lines
// never mix or cover each other.  Neither file is truncated, rotated or
// read back.
//
// Until g_velkorDirs is initialised there is no Logs folder: the calls then
// write nothing.
#pragma once

// One line: exactly the formatted text and CR LF, at most 10240 bytes with
// the terminator (a longer text is cut, losing its line end first).  True
// when the line was written; false when the file did not open or the write
// failed.
bool logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of vkc_terminal.log: the formatted text (at most 1023 bytes) and
// a single LF.  A failure is an internal-error report.
void logTerminalLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines of logPrintf go.  The other programs that carry the
// shared code keep their own logs: the USB/IP service sends the lines to its
// log link, the installer's library nowhere.  The sink gets the formatted
// line without its line end; logPrintf then says true.  Null (the start):
// vkc.log.  Set once, before any other thread logs.
typedef void (*logLineSink)(const char* line);
void setLogPrintfSink(logLineSink sink);
// A sink that drops every line.
void discardLogLine(const char* line);

// Points the base library's logging hooks (error.h) at vkc.log, so that the
// reports of the shared code (configuration model, parsers) land there too.
void logBaseLibraryToVkcLog();
