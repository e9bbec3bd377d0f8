// Keys of the Linux console in raw mode: the matchers, the key wait behind
// the message screens (with its command-line escape) and the input flush.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "misc2.h"

namespace {

bool startsWith(const char* buffer, const char* sequence) {
  return buffer && std::strncmp(buffer, sequence, std::strlen(sequence)) == 0;
}

// The printable characters in US keyboard order: the unshifted keys row by
// row, then the shifted ones.
const char kSimpleChars[] =
    "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./"
    "~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";
static_assert(sizeof kSimpleChars - 1 == 94);

}  // namespace

bool keyUpArrow(const char* b) { return startsWith(b, "\033[A"); }
bool keyDownArrow(const char* b) { return startsWith(b, "\033[B"); }
bool keyRightArrow(const char* b) { return startsWith(b, "\033[C"); }
bool keyLeftArrow(const char* b) { return startsWith(b, "\033[D"); }
bool keyHome(const char* b) { return startsWith(b, "\033[1~"); }
bool keyIns(const char* b) { return startsWith(b, "\033[2~"); }
bool keyDelete(const char* b) { return startsWith(b, "\033[3~"); }
bool keyEnd(const char* b) { return startsWith(b, "\033[4~"); }
bool keyPgUp(const char* b) { return startsWith(b, "\033[5~"); }
bool keyPgDown(const char* b) { return startsWith(b, "\033[6~"); }
bool keyF1(const char* b) { return startsWith(b, "\033[[A"); }
bool keyF2(const char* b) { return startsWith(b, "\033[[B"); }
bool keyF3(const char* b) { return startsWith(b, "\033[[C"); }
bool keyF4(const char* b) { return startsWith(b, "\033[[D"); }
bool keyF5(const char* b) { return startsWith(b, "\033[[E"); }
bool keyF6(const char* b) { return startsWith(b, "\033[17~"); }
bool keyF7(const char* b) { return startsWith(b, "\033[18~"); }
bool keyF8(const char* b) { return startsWith(b, "\033[19~"); }
bool keyF9(const char* b) { return startsWith(b, "\033[20~"); }
bool keyF10(const char* b) { return startsWith(b, "\033[21~"); }
bool keyEsc(const char* b) { return b && b[0] == 27 && b[1] == 0; }
bool keyEnter(const char* b) { return b && b[0] == 13; }
bool keyTab(const char* b) { return b && b[0] == 9; }
bool keyBackSpace(const char* b) { return b && (b[0] == 127 || startsWith(b, "\xE2\x8C\x82")); }

bool keySimpleChar(char c) { return c != 0 && std::memchr(kSimpleChars, c, sizeof kSimpleChars - 1) != nullptr; }
bool keySpace(char c) { return c == ' '; }

int waitKeys(int flags) {
  CONSOLE_RAW();
  CURSOR_OFF();
  std::fflush(stdout);
  char buffer[100];
  std::memset(buffer, 0, sizeof buffer);
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) {
      // A closed or failing console would otherwise be read again at once,
      // for ever: wait a little before the next read.
      if (!(n < 0 && errno == EINTR)) mssleep(100);
      continue;
    }
    switch (n) {
      case 1:
        if (buffer[0] == 27 && (flags & KW_ESC)) return 2;
        if ((buffer[0] == 13 || buffer[0] == ' ') && (flags & KW_ENTER)) return 1;
        break;
      case 4:
        if (keyF2(buffer) && (flags & KW_F2)) return 4;
        break;
      case 5:
        if (keyF9(buffer) && (flags & KW_SHELL)) {
          // A refused password ends the wait as the shell's end would: the
          // gate's screen has replaced the caller's.
          if (!shellGateOpens()) return 1;
          CONSOLE_DEF();
          CURSOR_ON();
          std::fputs("\n\n\n\n [i] Наберите exit чтобы выйти из командной строки.\n\n"_con, stdout);
          run_shell();
          return 1;
        }
        if (keyF10(buffer) && (flags & KW_F10)) return 6;
        break;
      default:
        break;
    }
  }
}

bool wait_key() { return waitKeys(-1) != 2; }

void clearKbdBuff() {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    timeval none{0, 0};
    if (select(1, &readable, nullptr, nullptr, &none) <= 0 || !FD_ISSET(0, &readable)) return;
    char byte;
    if (read(0, &byte, 1) != 1) {
      // End of file or a failing descriptor keeps "signalling" input: stop.
      dmessage("ERROR", "console", "clearKbdBuff", 232, "%s", VK_INTERNAL_ERROR_TEXT);
      return;
    }
  }
}
