/*
 * Decides how the terminal reacts to configuration errors. The load handlers pass the local boot
 * settings file to _initrdError, which deletes it and fails the load; a bad line in another file
 * ends the program, and the remaining errors are reported and answered with false. Remounting goes
 * through a replaceable function pointer.
 */
#include "errorCFHandler_linux.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "textConfigFile.h"
#include "unicode.h"

namespace {

bool noBootMediaRemount(bool readOnly) {
  amessage("Boot medium remount (%s) is not available.", readOnly ? "read-only" : "writable");
  return false;
}

bool isInitrdPath(const configPath& path) {
  stroka_base<char> p = path.text();
  return std::strcmp(p.text, INITRD_CONFIG_PATH) == 0;
}

// "некорректная строка в конфигурационном файле %s:\n%s" (Windows-1251)
const char s_badLineFormat[] =
    "\xed\xe5\xea\xee\xf0\xf0\xe5\xea\xf2\xed\xe0\xff \xf1\xf2\xf0\xee\xea\xe0 \xe2 "
    "\xea\xee\xed\xf4\xe8\xe3\xf3\xf0\xe0\xf6\xe8\xee\xed\xed\xee\xec \xf4\xe0\xe9\xeb\xe5 %s:\n%s";
// "Ошибка в файле configs/initrd.vkc на диске. Файл удален."
const char s_initrdMessage[] =
    "\xce\xf8\xe8\xe1\xea\xe0 \xe2 \xf4\xe0\xe9\xeb\xe5 configs/initrd.vkc \xed\xe0 "
    "\xe4\xe8\xf1\xea\xe5. \xd4\xe0\xe9\xeb \xf3\xe4\xe0\xeb\xe5\xed.";
// "  ESC Выход"
const char s_initrdStatus[] = "  ESC \xc2\xfb\xf5\xee\xe4";

const errorCFHandler_linux s_terminalPolicy;

}  // namespace

bool (*g_reMountBootMedia)(bool readOnly) = noBootMediaRemount;

const configErrorPolicy& configPlatformErrorPolicy() { return s_terminalPolicy; }

bool _initrdError() {
  messageScreen(s_initrdMessage, s_initrdStatus, -1);
  // A pointer set to null falls back to the default, which logs and fails.
  bool (*remount)(bool) = g_reMountBootMedia ? g_reMountBootMedia : noBootMediaRemount;
  // A failed step is reported but does not stop the next, so the read-only remount is tried even
  // after a failed delete. A file already gone (ENOENT) is no error.
  if (!remount(false)) INTERNAL_ERROR();
  if (unlink(INITRD_CONFIG_PATH) != 0 && errno != ENOENT) INTERNAL_ERROR_N(errno);
  if (!remount(true)) INTERNAL_ERROR();
  return false;
}

bool errorCFHandler_linux::loadLineError(const configPath& path, anytextConfigFile& reader) const {
  // Must come first, as the path below does not return.
  if (isInitrdPath(path)) {
    INTERNAL_ERROR();
    return _initrdError();
  }
  // The line in the console's 8-bit set: each character keeps its low byte.
  const stroka_base<unsigned short>& line = reader.line();
  static char text[stroka_base<char>::maxLength + 1];
  // The low byte undoes the writer's sign extension: 0xE0 was widened to 0xFFE0 and becomes 0xE0
  // again.
  int n = 0;
  for (; n < line.length && n < stroka_base<char>::maxLength; ++n)
    text[n] = static_cast<char>(line.text[n] & 0xFF);
  text[n] = 0;
  stroka_base<char> where = path.text();
  std::snprintf(s_errorMsg, ERROR_MSG_SIZE, s_badLineFormat, where.text, text);
  if (g_console != 0) {  // a daemon: report and end
    char logLine[4096] = "ERROR: ";
    SCAT_CHAR2UTF8(logLine, s_errorMsg);
    logMessage(logLine);
    INTERNAL_ERROR();
    std::exit(0);
  }
  // Relied on not to return, since no value is given after it.
  fsh();
}

bool errorCFHandler_linux::loadError(const configPath& path, const char*) const {
  INTERNAL_ERROR();
  if (isInitrdPath(path)) return _initrdError();
  return false;
}

bool errorCFHandler_linux::saveError(const configPath&, const char*) const {
  INTERNAL_ERROR();
  return false;
}

bool errorCFHandler_linux::saveLineError(const configPath&, const unsigned short*) const {
  INTERNAL_ERROR();
  return false;
}
