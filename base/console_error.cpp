// Console set-up and mode, the bell, the interactive shell and the fatal
// internal error with its fatal-error screen.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "misc2.h"
#include "process.h"
#include "unicode.h"

// Support contacts shown under a fatal error when /tmp/tech.txt is absent;
// set for an installation at configure time (see console.cmake).
#ifndef VK_CONTACT_DOCS
#define VK_CONTACT_DOCS "http://velkor.example/docs/"
#endif
#ifndef VK_CONTACT_FORUM
#define VK_CONTACT_FORUM "http://velkor.example/forum/"
#endif
#ifndef VK_CONTACT_EMAIL
#define VK_CONTACT_EMAIL "support@velkor.example"
#endif
#ifndef VK_CONTACT_ICQ
#define VK_CONTACT_ICQ "000000000"
#endif

int g_console = 0;
char s_errorMsg[ERROR_MSG_SIZE];
void (*g_fatalTextHook)(const char* text) = nullptr;
bool (*g_shellGate)(bool ask) = nullptr;

bool shellGateOpens() { return !g_shellGate || g_shellGate(false) || g_shellGate(true); }

namespace {

constexpr const char* kSource = "error";

// The record /tmp/defconsole holds.
static_assert(sizeof(termios) == 60, "the console settings file holds a 60-byte termios record");

termios s_defaultSettings;
termios s_rawSettings;
bool s_settingsLoaded = false;

void applySettings(const termios& settings) {
  std::fflush(stdout);
  if (s_settingsLoaded) tcsetattr(0, TCSAFLUSH, &settings);
}

// Puts descriptor target on the console device, opened with flags.
void reopenOn(int target, int flags) {
  const int fd = open(CONSOLE_DEVICE, flags | O_NOCTTY);
  if (fd < 0) return;
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

void printFrameRow(char left, const char* middle, char right) {
  std::printf("%18s%c%s%c%18s", "", left, middle, right, "");
}

// The fatal error's screen: s_errorMsg framed by the support contacts or
// /tmp/tech.txt.
void showFatalText() {
  char rule[43];
  std::memset(rule, FRAME_HORIZONTAL, 42);
  rule[42] = 0;
  std::putchar('\n');
  printFrameRow(FRAME_TOP_LEFT, rule, FRAME_TOP_RIGHT);
  printFrameRow(FRAME_VERTICAL, " При загрузке терминала произошла ошибка. "_con, FRAME_VERTICAL);
  printFrameRow(FRAME_BOTTOM_LEFT, rule, FRAME_BOTTOM_RIGHT);
  std::printf(
      "\n\nОШИБКА: %s\n\nПродолжение работы невозможно до тех пор, пока ошибка не будет исправлена.\n"_con,
      s_errorMsg);

  if (std::FILE* tech = std::fopen("/tmp/tech.txt", "r")) {
    char text[4096];
    while (std::fgets(text, sizeof text, tech)) std::fputs(text, stdout);
    std::fclose(tech);
  } else {
    std::printf("%s%s\n", "Документацию можно найти по адресу "_con, VK_CONTACT_DOCS);
    std::printf("%s%s\n", "Служба поддержки, форум: "_con, VK_CONTACT_FORUM);
    std::printf("%18s%s%s\n", "", "email: ", VK_CONTACT_EMAIL);
    std::printf("%20s%s%s\n", "", "ICQ: ", VK_CONTACT_ICQ);
  }
  std::fflush(stdout);
}

}  // namespace

// ---- console set-up and mode --------------------------------------------------

void CONSOLE_BEGIN() {
  std::fflush(stdout);
  std::fflush(stderr);
  reopenOn(0, O_RDONLY);
  reopenOn(1, O_WRONLY);
  reopenOn(2, O_WRONLY);

  const int fd = open(CONSOLE_DEFAULTS_FILE, O_RDONLY);
  if (fd < 0) fatalInternalError(kSource, 27, "CONSOLE_BEGIN");
  termios settings;
  const ssize_t got = read(fd, &settings, sizeof settings);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof settings)) fatalInternalError(kSource, 28, "CONSOLE_BEGIN");
  s_defaultSettings = settings;
  s_rawSettings = settings;
  cfmakeraw(&s_rawSettings);
  s_settingsLoaded = true;
  CONSOLE_RAW();
  CURSOR_OFF();
}

void CONSOLE_RAW() { applySettings(s_rawSettings); }
void CONSOLE_DEF() { applySettings(s_defaultSettings); }
bool consoleSettingsLoaded() { return s_settingsLoaded; }

void CURSOR_OFF() { std::fputs(CONSOLE_CURSOR_OFF, stdout); }
void CURSOR_ON() { std::fputs(CONSOLE_CURSOR_ON, stdout); }
void o_cursor() { std::fputs(CONSOLE_CURSOR_BLOCK, stdout); }

void bell() {
  const int fd = open("/dev/vc/0", O_RDWR);
  if (fd < 0) {
    dmessage("ERROR", kSource, "bell", 112, VK_INTERNAL_ERROR_TEXT_N, errno);
    return;
  }
  // 100 ms in the high half, the period 0x0636 timer ticks (about 750 Hz).
  if (ioctl(fd, KDMKTONE, 0x00640636) < 0) dmessage("ERROR", kSource, "bell", 114, VK_INTERNAL_ERROR_TEXT_N, errno);
  if (close(fd) < 0) dmessage("ERROR", kSource, "bell", 115, VK_INTERNAL_ERROR_TEXT_N, errno);
}

// ---- the shell ----------------------------------------------------------------

bool run_shell() {
  CONSOLE_DEF();
  CURSOR_ON();
  std::printf(CONSOLE_MOVE_FORMAT, 1, 24);
  std::putchar('\n');
  std::fflush(stdout);
  return systmRun("/bin/sh", nullptr, true) != -1;
}

// ---- the fatal internal error ---------------------------------------------------

void fatalInternalError(const char* file, int line, const char* function) {
  if (!file) file = "(null)";
  if (!function) function = "(null)";
  if (g_console != 0) {
    dmessage("ERROR", file, function, line, "%s", VK_INTERNAL_ERROR_TEXT);
    // A daemon's watcher must see that it failed.
    std::exit(1);
  }
  std::snprintf(s_errorMsg, sizeof s_errorMsg,
                "INTERNAL ERROR\nVelkor v.5.0.7\nFile: %s\nLine: %d\nFunction: %s\n"
                "Please, report this information to Velkor tech support.",
                file, line, function);
  fsh();
}

void fatalScreen(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_errorMsg, sizeof s_errorMsg, format ? format : "", args);
  va_end(args);
  fsh();
}

void fsh() {
  s_errorMsg[ERROR_MSG_SIZE - 1] = 0;
  if (g_fatalTextHook) g_fatalTextHook(s_errorMsg);
  CONSOLE_DEF();
  CURSOR_ON();
  if (s_errorMsg[0]) {
    char line[4096] = "ERROR: ";
    SCAT_CHAR2UTF8(line, s_errorMsg);
    logMessage(line);
    showFatalText();
  }
  for (;;) {
    if (!g_shellGate || g_shellGate(false)) {
      run_shell();
      mssleep(1000);
      continue;
    }
    // Locked: the text stays up until F9 and the password open the shell;
    // afterwards (or after a refusal) it is shown again.
    std::fputs("\n [i] Для входа в командную строку нажмите F9 и введите пароль Setup.\n"_con, stdout);
    waitKeys(KW_SHELL);
    CONSOLE_DEF();
    CURSOR_ON();
    std::fputs(CONSOLE_CLEAR, stdout);
    if (s_errorMsg[0]) showFatalText();
  }
}
