// Setup entry and password gate.
#include "console-initrd.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "dhcpConfig.h"
#include "md5.h"
#include "textInput.h"

namespace {

constexpr const char* kSource = "console-initrd";
constexpr long kWindowMicroseconds = 1000000;

bool s_disabled = false;
timeval s_windowStart{0, 0};

// The Del key as the console sends it.
constexpr char kDel[] = "\033[3~";
constexpr int kDelLength = 4;

const char* const kBrokenVerifierText =
    "Пароль указан в параметре DHCP 018 (Extensions path) некорректно.\n"
    "                   Вход в Setup заблокирован."_con;
const char* const kShellLockedText =
    "Пароль указан в параметре DHCP 018 (Extensions path) некорректно.\n"
    "                 Командная строка заблокирована."_con;

// Prints n blanks.
void _pll(int n) {
  if (n > CONSOLE_COLUMNS) fatalInternalError(kSource, 20, "_pll");
  for (int i = 0; i < n; ++i) std::putchar(' ');
}

// Microseconds left of the window (a start in the future: all of it).
long remainingMicroseconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  if (now.tv_sec < s_windowStart.tv_sec ||
      (now.tv_sec == s_windowStart.tv_sec && now.tv_usec < s_windowStart.tv_usec))
    return kWindowMicroseconds;
  long long seconds = now.tv_sec - s_windowStart.tv_sec;
  long long micro = now.tv_usec - s_windowStart.tv_usec;
  if (micro < 0) {
    micro += 1000000;
    --seconds;
  }
  long long elapsed = seconds * 1000000 + micro;
  if (elapsed > kWindowMicroseconds) elapsed = kWindowMicroseconds;
  return static_cast<long>(kWindowMicroseconds - elapsed);
}

// Asks for the password until its verifier equals stored (ignoring case) or
// Esc is pressed.  An empty entry is never checked but asked again, as a wrong
// one is: a bare Enter must not open the gate whatever is stored (the empty
// text's verifier too, which the configurator never writes; "no password" is
// an empty stored value, and the callers let that in without asking).
bool askPassword(const char* stored, const char* prompt) {
  for (;;) {
    clearScreen();
    char typed[32];
    std::memset(typed, 0, sizeof typed);
    if (!textInputScreen(prompt, typed, SETUP_PASSWORD_MAX + 1, TEXT_INPUT_MASKED)) {
      secureWipe(typed, sizeof typed);
      return false;
    }
    if (!typed[0]) continue;
    char verifier[33];
    setupPasswordVerifier(typed, verifier);
    secureWipe(typed, sizeof typed);
    const bool match = strcasecmp(verifier, stored) == 0;
    secureWipe(verifier, sizeof verifier);
    if (match) return true;
  }
}

// The gate is in force wherever the boot shell's code is linked in.
const bool s_gateInstalled = (g_shellGate = setupShellGate, true);

}  // namespace

void initSetupEntry() {
  (void)s_gateInstalled;
  const int fd = open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char line[2048];
    const ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n > 0) {
      line[n] = 0;
      if (std::strstr(line, "nosetup")) {
        s_disabled = true;
        return;
      }
    }
  }
  clearKbdBuff();
  gettimeofday(&s_windowStart, nullptr);
  drawSetupHint(true);
}

void drawSetupHint(bool show) {
  if (s_disabled) return;
  for (int y = 1; y <= CONSOLE_ROWS; ++y) {
    std::printf(CONSOLE_MOVE_FORMAT, 1, y);
    if (show && y == 24) {
      _pll(28);
      std::fputs("Press \033[40m\033[1;37mDEL\033[0m to enter SETUP", stdout);
      _pll(28);
    } else {
      _pll(80);
    }
  }
  std::printf(CONSOLE_MOVE_FORMAT, 1, 1);
  std::fflush(stdout);
}

void clearSetupHint() {
  if (!s_disabled) drawSetupHint(false);
}

bool isDelKeyWerePressed() {
  if (s_disabled) return false;
  clearSetupHint();
  // The keys typed so far may arrive in several reads: the tail of one read
  // is kept so that a Del split between two is still found.
  char window[kDelLength - 1 + 16];
  int kept = 0;
  for (;;) {
    const long remaining = remainingMicroseconds();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    timeval timeout{remaining / 1000000, remaining % 1000000};
    const int ready = select(1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fatalInternalError(kSource, 122, "isDelKeyWerePressed");
    }
    if (ready == 0) return false;
    char buffer[16];
    std::memset(buffer, 0, sizeof buffer);
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) return false;  // nothing more will come
    std::memcpy(window + kept, buffer, static_cast<size_t>(n));
    const int length = kept + static_cast<int>(n);
    for (int i = 0; i + kDelLength <= length; ++i)
      if (std::memcmp(window + i, kDel, kDelLength) == 0) return true;
    kept = length < kDelLength - 1 ? length : kDelLength - 1;
    std::memmove(window, window + length - kept, static_cast<size_t>(kept));
  }
}

void resetDelWait() {
  s_windowStart.tv_sec = 0;
  s_windowStart.tv_usec = 0;
}

bool checkSetupPassword(const char* stored) {
  if (!stored || !*stored) return true;
  if (std::strlen(stored) != 32) {
    clearScreen();
    prnboxVsFrame(1, 1, CONSOLE_COLUMNS, CONSOLE_ROWS, kBrokenVerifierText);
    wait_key();
    return false;
  }
  return askPassword(stored, "Введите пароль для входа в Setup:"_con);
}

bool setupShellGate(bool ask) {
  const char* stored = g_dhcp_rw.passwordHash;
  if (!stored[0]) return true;
  if (!ask) return false;
  if (strnlen(stored, sizeof g_dhcp_rw.passwordHash) != 32) {
    // Not a verifier: no password can match, the shells stay locked.
    messageScreen(kShellLockedText, nullptr, KW_ENTER | KW_ESC);
    return false;
  }
  return askPassword(stored, "Пароль Setup для командной строки:"_con);
}
