// The console user interface of the terminal programs: the Linux text console
// taken over at start, an 80 x 25 screen drawn with escape sequences on
// standard output, keys read in raw mode, and the fatal internal error with
// its full-screen report.  Linux only.
//
// Screen model: columns 1 to 80 from the left, rows 1 to 25 from the top;
// every function takes the column (x) before the row (y).  Row 1 is the title
// row, row 25 the inverse status row.  Texts are 8-bit console texts: ASCII,
// Windows-1251 letters and the six frame characters at 0x80-0x85 (┌ ─ ┐ │ └ ┘),
// which the console shows through the library's screen map (g_acm, installed
// by load_fonts).  Write Russian console texts as "..."_con literals (below).
#pragma once

#include <cstddef>

#include "error.h"

// ---- geometry, escape sequences, colour codes ----------------------------------

constexpr int CONSOLE_COLUMNS = 80;
constexpr int CONSOLE_ROWS = 25;

// Frame characters of the console's 8-bit set.
constexpr char FRAME_TOP_LEFT = '\x80';
constexpr char FRAME_HORIZONTAL = '\x81';
constexpr char FRAME_TOP_RIGHT = '\x82';
constexpr char FRAME_VERTICAL = '\x83';
constexpr char FRAME_BOTTOM_LEFT = '\x84';
constexpr char FRAME_BOTTOM_RIGHT = '\x85';

#define CONSOLE_MOVE_FORMAT "\033[%dG\033[%dd"  // column, then row
#define CONSOLE_CLEAR "\033[H\033[J"
#define CONSOLE_INVERSE_ON "\033[7m"
#define CONSOLE_INVERSE_OFF "\033[27m"
#define CONSOLE_CURSOR_OFF "\033[?1;0;0c"
#define CONSOLE_CURSOR_ON "\033[?c"
#define CONSOLE_CURSOR_BLOCK "\033[?8c"

// Inline colour codes a text may carry: a start (black background, bright
// foreground N, 12 bytes) and the end (4 bytes).  Red marks missing values and
// warnings, white values.
#define COLOR_START(digit) "\033[40m\033[1;3" #digit "m"
#define COLOR_RED COLOR_START(1)
#define COLOR_GREEN COLOR_START(2)
#define COLOR_YELLOW COLOR_START(3)
#define COLOR_BLUE COLOR_START(4)
#define COLOR_MAGENTA COLOR_START(5)
#define COLOR_CYAN COLOR_START(6)
#define COLOR_WHITE COLOR_START(7)
#define COLOR_GREY COLOR_START(8)
#define COLOR_BLACK COLOR_START(0)
#define COLOR_END "\033[0m"

// ---- the fatal internal error ---------------------------------------------------

// 0 (at load): a console program with a screen, where a fatal internal error
// ends on the fatal-error screen.  Any other value: a daemon without a screen
// (the supervisor and the serial redirector set 2), where it is reported and
// the process ends.
extern int g_console;

// Receives the 8-bit console text of a fatal error before fsh shows it.
constexpr int ERROR_MSG_SIZE = 2048;
extern char s_errorMsg[ERROR_MSG_SIZE];

// The one way a terminal program stops on an error it cannot go on from.
// Daemon (g_console set): the internal-error report for file, line and
// function, then exit with status 1.  Console program: s_errorMsg gets the
// "INTERNAL ERROR ... File: ... Line: ... Function: ..." text and fsh runs.
[[noreturn]] void fatalInternalError(const char* file, int line, const char* function);
#define FATAL_INTERNAL_ERROR() fatalInternalError(VK_SOURCE, __LINE__, __func__)

// The fatal-error screen: restores the console's default settings (when they
// were ever read), logs and shows s_errorMsg (when not empty) with the
// support contacts or /tmp/tech.txt, then runs an interactive shell for ever.
[[noreturn]] void fsh();
// The fatal-error screen with a formatted text: s_errorMsg, then fsh.
[[noreturn]] void fatalScreen(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Called by fsh with the 8-bit text before anything is shown (null: none).
// Test drivers set it to take the text and end the process there.
extern void (*g_fatalTextHook)(const char* text);

// ---- console set-up and mode --------------------------------------------------

// The console device and the file holding its default terminal settings
// (a termios record of 60 bytes, written by the system start-up).
#define CONSOLE_DEVICE "/dev/console"
#define CONSOLE_DEFAULTS_FILE "/tmp/defconsole"

// Makes the console device descriptors 0 (read-only), 1 and 2 (write-only),
// reads the default settings, derives the raw ones, switches to raw and hides
// the cursor.  A missing or short settings file is a fatal internal error.
void CONSOLE_BEGIN();
// Flush standard output, then apply the raw or the default settings to
// descriptor 0 (TCSAFLUSH: unread input is dropped).  Before the settings
// were read they only flush: nothing unread is ever applied.
void CONSOLE_RAW();
void CONSOLE_DEF();
// True once CONSOLE_BEGIN has read the default settings.
bool consoleSettingsLoaded();

// Print their sequence; no flush.
void CURSOR_OFF();
void CURSOR_ON();
void o_cursor();

// A 100 ms tone of about 750 Hz on /dev/vc/0; failures are reported.
void bell();

// ---- positioned output ------------------------------------------------------------

// Moves to x, y, prints the text and flushes.
void xyprn(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Moves to x, y and writes the byte c; no flush.
void xyprnc(int x, int y, char c);
// Clears the screen and flushes.
void clearScreen();
// Row y: 80 columns with text (at most 80) centred in them, in inverse video
// when inverse is true.  No flush.
void prnWholeLine(int y, const char* text, bool inverse);
// Title row: text (at most 64) from column 1, "Velkor v.5.0.7  " in columns
// 65 to 80, inverse; flushed.
void topline(const char* text);
// Status row: text from column 1 (cut to 80), inverse; flushed.
void bottomline(const char* text);
// Status row with text (at most 70) from column 1 and "MAC: XX.XX.XX.XX.XX.XX"
// of the six bytes of mac in columns 58 to 79; flushed.
void bottomlineVsMac(const char* text, const unsigned char* mac);

// ---- colour codes -----------------------------------------------------------------

// The length of text on screen: its bytes less 12 for each colour start and
// less 4 for the end that occur in it (each counted once).
int ncStrlen(const char* text);
// Removes every colour start and end from text, in place.
void stripColors(char* text);

// ---- frames and boxes -------------------------------------------------------------

// A frame with its top-left corner at x, y, w columns wide and h rows high;
// its inside is cleared.  It must lie on the screen.
void textFrame(int x, int y, int w, int h);
// A multi-line text ('\n' between lines) centred in the area x, y, w, h;
// the "VsFrame" forms frame it with one blank column on each side.  The "f"
// forms format first (4096-byte buffer).  A text that does not fit is a fatal
// internal error.
void prnbox(int x, int y, int w, int h, const char* text);
void prnboxf(int x, int y, int w, int h, const char* format, ...) __attribute__((format(printf, 5, 6)));
void prnboxVsFrame(int x, int y, int w, int h, const char* text);
void prnboxVsFramef(int x, int y, int w, int h, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The framed text anywhere on the screen where it fits (placed at random).
void prnboxVsFrameRnd(const char* text);

// ---- full-screen screens ------------------------------------------------------------

// Clears the screen, shows text framed in the whole screen and sleeps for ever.
[[noreturn]] void dieMessage(const char* text);
// Clears the screen, shows text framed in the whole screen and status (when
// not null) on the status row, waits for a key that keys allows (waitKeys),
// clears the screen and returns the key wait's result.
int messageScreen(const char* text, const char* status, int keys);
// Clears the screen and shows "Пожалуйста, ждите..." framed; returns at once.
void waitScreen();

// The console's default settings and cursor, cursor to row 24, then
// "/bin/sh" interactively on the console.  False when the runner failed.
bool run_shell();

// The lock of the root shells that F9 in a key wait and the fatal screen
// open.  Null (the default): they open freely.  A program may install a
// gate: asked with ask false it tells whether a shell may open without a
// password; with ask true it asks for one (true: accepted).
extern bool (*g_shellGate)(bool ask);
// True when a shell may open: no gate, nothing to ask, or the gate accepted.
bool shellGateOpens();

// ---- keys ---------------------------------------------------------------------------
// A matcher is true when the buffer (zero-filled before the read) starts with
// its key's bytes as the Linux console sends them.

bool keyUpArrow(const char* buffer);     // ESC [ A
bool keyDownArrow(const char* buffer);   // ESC [ B
bool keyRightArrow(const char* buffer);  // ESC [ C
bool keyLeftArrow(const char* buffer);   // ESC [ D
bool keyHome(const char* buffer);        // ESC [ 1 ~
bool keyIns(const char* buffer);         // ESC [ 2 ~
bool keyDelete(const char* buffer);      // ESC [ 3 ~
bool keyEnd(const char* buffer);         // ESC [ 4 ~
bool keyPgUp(const char* buffer);        // ESC [ 5 ~
bool keyPgDown(const char* buffer);      // ESC [ 6 ~
bool keyF1(const char* buffer);          // ESC [ [ A
bool keyF2(const char* buffer);          // ESC [ [ B
bool keyF3(const char* buffer);          // ESC [ [ C
bool keyF4(const char* buffer);          // ESC [ [ D
bool keyF5(const char* buffer);          // ESC [ [ E
bool keyF6(const char* buffer);          // ESC [ 1 7 ~
bool keyF7(const char* buffer);          // ESC [ 1 8 ~
bool keyF8(const char* buffer);          // ESC [ 1 9 ~
bool keyF9(const char* buffer);          // ESC [ 2 0 ~
bool keyF10(const char* buffer);         // ESC [ 2 1 ~
bool keyEsc(const char* buffer);         // a lone ESC (followed by 0)
bool keyEnter(const char* buffer);       // CR
bool keyTab(const char* buffer);         // TAB
bool keyBackSpace(const char* buffer);   // 127, or E2 8C 82
// The 94 printable characters 0x21-0x7E (not the blank).
bool keySimpleChar(char c);
// The blank.
bool keySpace(char c);

// Key-wait flags (combined by OR; -1 allows every key) and what waitKeys
// returns for them.
enum {
  KW_ENTER = 2,  // Enter or blank: 1
  KW_ESC = 4,    // Esc: 2
  KW_F2 = 16,    // F2: 4
  KW_SHELL = 32, // F9: a command line (behind g_shellGate), then 1
  KW_F10 = 64,   // F10: 6
};

// Switches to raw mode, hides the cursor and waits for the first key that
// flags allow.  A key counts only when one read gives exactly its bytes.
int waitKeys(int flags);
// waitKeys(-1); true unless the key was Esc.
bool wait_key();
// Drops every byte already waiting on standard input, without waiting.
void clearKbdBuff();

// ---- console texts in source code -------------------------------------------------
// "Пожалуйста"_con is the text in the console's 8-bit set, converted from the
// UTF-8 source at compile time: ASCII, Cyrillic letters, Ё ё № « » – — and
// the no-break space give their Windows-1251 bytes, ┌ ─ ┐ │ └ ┘ the frame
// bytes 0x80-0x85.  Any other character does not compile.

namespace vk_console_text {

consteval unsigned char consoleByte(unsigned u) {
  if (u < 0x80) return static_cast<unsigned char>(u);
  if (u >= 0x410 && u <= 0x44F) return static_cast<unsigned char>(0xC0 + (u - 0x410));
  switch (u) {
    case 0x401: return 0xA8;   // Ё
    case 0x451: return 0xB8;   // ё
    case 0x2116: return 0xB9;  // №
    case 0xAB: return 0xAB;    // «
    case 0xBB: return 0xBB;    // »
    case 0x2013: return 0x96;  // –
    case 0x2014: return 0x97;  // —
    case 0xA0: return 0xA0;    // no-break space
    case 0x250C: return 0x80;
    case 0x2500: return 0x81;
    case 0x2510: return 0x82;
    case 0x2502: return 0x83;
    case 0x2514: return 0x84;
    case 0x2518: return 0x85;
    default: throw "character without a place in the console's 8-bit set";
  }
}

template <std::size_t N>
struct Text {
  char bytes[N]{};
  consteval Text(const char (&utf8)[N]) {
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < N;) {
      const unsigned b = static_cast<unsigned char>(utf8[i]);
      unsigned u = 0;
      if (b < 0x80) {
        u = b;
        i += 1;
      } else if ((b & 0xE0) == 0xC0 && i + 2 < N) {
        u = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
        i += 2;
      } else if ((b & 0xF0) == 0xE0 && i + 3 < N) {
        u = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
            (static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
        i += 3;
      } else {
        throw "not a UTF-8 source text";
      }
      bytes[out++] = static_cast<char>(consoleByte(u));
    }
  }
};

}  // namespace vk_console_text

template <vk_console_text::Text T>
constexpr const char* operator""_con() {
  return T.bytes;
}
