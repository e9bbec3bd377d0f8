// Screen output of the console user interface: positioned text, the title and
// status rows, colour codes, frames, boxes and the full-screen screens.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "misc2.h"

namespace {

// Report locations of this source: fixed, so that reports read the same in
// every build.
constexpr const char* kSource = "console";

// A whole screen row and its terminating 0.
typedef char RowText[CONSOLE_COLUMNS + 1];

void blankRow(RowText row) {
  std::memset(row, ' ', CONSOLE_COLUMNS);
  row[CONSOLE_COLUMNS] = 0;
}

// Columns and rows count from 1. The sequence stays in the stdio buffer until a caller flushes.
void moveTo(int x, int y) { std::printf(CONSOLE_MOVE_FORMAT, x, y); }

// The row must be a full 80 columns, so that the inverse bar spans the screen and covers whatever
// the row showed before. Callers flush.
void printInverseRow(int y, const RowText row) {
  moveTo(1, y);
  std::printf(CONSOLE_INVERSE_ON "%s" CONSOLE_INVERSE_OFF, row);
}

// The nine colour starts in their search order, then the end.
const char* const kColorCodes[] = {COLOR_START(1), COLOR_START(2), COLOR_START(3), COLOR_START(4),
                                   COLOR_START(5), COLOR_START(6), COLOR_START(7), COLOR_START(8),
                                   COLOR_START(0), COLOR_END};
static_assert(sizeof(COLOR_RED) - 1 == 12 && sizeof(COLOR_END) - 1 == 4);

// Removes every occurrence of pattern from text, closing the gap each time.
void _removeSubStrs(char* text, const char* pattern) {
  const size_t length = std::strlen(pattern);
  if (length == 0) {
    dmessage("ERROR", kSource, "_removeSubStrs", 459, "%s", VK_INTERNAL_ERROR_TEXT);
    return;
  }
  char* found;
  // Each search starts again at the beginning of text, so a pattern that forms when a gap closes
  // is removed too. The + 1 moves the terminating 0 along with the tail.
  while ((found = std::strstr(text, pattern)) != nullptr)
    std::memmove(found, found + length, std::strlen(found + length) + 1);
}

// The box engine: text placed inside x, y, w, h, optionally framed, centred
// or at a random place where it fits.
void prnboxInt(int x, int y, int w, int h, const char* text, bool framed, bool random) {
  // A null text has no lines and an empty one has a single empty line; a newline at the very end
  // adds another empty line. Every other byte counts as one column towards maxw, the widest line.
  int lines = 0;
  int maxw = 0;
  if (text) {
    lines = 1;
    int current = 0;
    for (const char* p = text; *p; ++p) {
      if (*p == '\n') {
        ++lines;
        current = 0;
      } else if (++current > maxw) {
        maxw = current;
      }
    }
  }
  // The frame takes a border and a blank column on each side, and a border row above and below.
  const int marginColumns = framed ? 4 : 0;
  const int marginRows = framed ? 2 : 0;
  const int freeColumns = w - maxw - marginColumns;
  const int freeRows = h - lines - marginRows;
  // Checked before the box is drawn; the call does not return, so the offsets below are never
  // negative.
  if (freeColumns < 0 || freeRows < 0) fatalInternalError(kSource, 278, "prnboxInt");

  int columnOffset = freeColumns / 2;
  int rowOffset = freeRows / 2;
  // The product needs 64 bits before the shift. With glibc's 31-bit rand the shift scales it to 0
  // up to freeColumns - 1: with 56 free columns the largest offset is 55, and with none it is 0.
  if (random) {
    columnOffset = static_cast<int>((static_cast<int64_t>(std::rand()) * freeColumns) >> 31);
    rowOffset = static_cast<int>((static_cast<int64_t>(std::rand()) * freeRows) >> 31);
  }
  // sx, sy is the cell of the first character; the frame's corner lies two columns left and one
  // row up. The frame must be drawn first, because textFrame blanks its inside.
  const int sx = x + marginColumns / 2 + columnOffset;
  const int sy = y + marginRows / 2 + rowOffset;
  if (framed) textFrame(sx - 2, sy - 1, maxw + 4, lines + 2);

  const char* line = text;
  // Counting lines instead of testing the pointer keeps a null text away from strchr. The
  // precision in the format prints one line without changing the caller's text.
  for (int i = 0; i < lines; ++i) {
    const char* end = std::strchr(line, '\n');
    const int length = end ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
    xyprn(sx, sy + i, "%.*s", length, line);
    line = end ? end + 1 : line + length;
  }
}

// Formats into the boxes' 4096-byte buffer (at most 4095 characters).
struct BoxText {
  char text[4096];
  // The caller starts and ends args. A null format leaves the text empty, which the box engine
  // takes as one empty line.
  BoxText(const char* format, va_list args) {
    text[0] = 0;
    if (format) std::vsnprintf(text, sizeof text, format, args);
  }
};

}  // namespace

// ---- positioned output ------------------------------------------------------------

void xyprn(int x, int y, const char* format, ...) {
  // A null format still moves the cursor and flushes.
  moveTo(x, y);
  if (format) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
  }
  std::fflush(stdout);
}

void xyprnc(int x, int y, char c) {
  moveTo(x, y);
  std::putchar(static_cast<unsigned char>(c));
}

void clearScreen() {
  std::fputs(CONSOLE_CLEAR, stdout);
  std::fflush(stdout);
}

void prnWholeLine(int y, const char* text, bool inverse) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  if (length > CONSOLE_COLUMNS) fatalInternalError(kSource, 374, "prnWholeLine");
  RowText row;
  blankRow(row);
  // An odd remainder leaves the extra blank on the right: 5 characters give (80 - 5) / 2 = 37, so
  // the text starts in column 38.
  std::memcpy(row + (CONSOLE_COLUMNS - length) / 2, text, length);
  if (inverse) {
    printInverseRow(y, row);
  } else {
    moveTo(1, y);
    std::fputs(row, stdout);
  }
}

void topline(const char* text) {
  static const char banner[] = "Velkor v.5.0.7  ";
  static_assert(sizeof banner - 1 == 16);
  if (!text) text = "";
  const size_t length = std::strlen(text);
  // The limit of 64 keeps the text clear of the 16 banner columns at the right end.
  if (length > CONSOLE_COLUMNS - 16) fatalInternalError(kSource, 393, "topline");
  RowText row;
  blankRow(row);
  std::memcpy(row, text, length);
  std::memcpy(row + CONSOLE_COLUMNS - 16, banner, 16);
  printInverseRow(1, row);
  std::fflush(stdout);
}

void bottomline(const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  // Unlike the title row, a text that is too long is cut here and does not stop the program.
  if (length > CONSOLE_COLUMNS) length = CONSOLE_COLUMNS;
  RowText row;
  blankRow(row);
  std::memcpy(row, text, length);
  printInverseRow(CONSOLE_ROWS, row);
  std::fflush(stdout);
}

void bottomlineVsMac(const char* text, const unsigned char* mac) {
  static const unsigned char noAddress[6] = {0, 0, 0, 0, 0, 0};
  if (!text) text = "";
  if (!mac) mac = noAddress;
  const size_t length = std::strlen(text);
  if (length > 70) fatalInternalError(kSource, 421, "bottomlineVsMac");
  char address[64];
  const int addressLength = std::snprintf(address, sizeof address, "MAC: %02X.%02X.%02X.%02X.%02X.%02X",
                                          mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // "MAC: " is 5 characters and six hex pairs with five dots are 17, together the 22 that are
  // copied below.
  if (addressLength != 22) fatalInternalError(kSource, 428, "bottomlineVsMac");
  RowText row;
  blankRow(row);
  std::memcpy(row, text, length);
  // Index 57 is column 58. The address is copied after the text, so it replaces any text that
  // reaches past column 57.
  std::memcpy(row + 57, address, 22);
  printInverseRow(CONSOLE_ROWS, row);
  std::fflush(stdout);
}

// ---- colour codes -----------------------------------------------------------------

int ncStrlen(const char* text) {
  if (!text) return 0;
  int length = static_cast<int>(std::strlen(text));
  // For example, "abc" between COLOR_RED and COLOR_END is 12 + 3 + 4 = 19 bytes, less 12 and 4,
  // which gives 3.
  for (const char* code : kColorCodes)
    if (std::strstr(text, code)) length -= static_cast<int>(std::strlen(code));
  return length;
}

void stripColors(char* text) {
  if (!text) return;
  for (const char* code : kColorCodes) _removeSubStrs(text, code);
}

// ---- frames and boxes -------------------------------------------------------------

void textFrame(int x, int y, int w, int h) {
  if (x < 1) fatalInternalError(kSource, 497, "textFrame");
  if (y < 1) fatalInternalError(kSource, 498, "textFrame");
  // The last column used is x + w - 1, so x + w may be 81 at most. With x at least 1 this also
  // limits w to 80, and the widest row, 78 fill characters, two borders and the 0, exactly fills
  // RowText.
  if (x + w > CONSOLE_COLUMNS + 1) fatalInternalError(kSource, 499, "textFrame");
  if (y + h > CONSOLE_ROWS + 1) fatalInternalError(kSource, 500, "textFrame");
  const int inner = w > 2 ? w - 2 : 0;
  RowText row;
  auto build = [&](char left, char fill, char right) {
    row[0] = left;
    std::memset(row + 1, fill, inner);
    row[inner + 1] = right;
    row[inner + 2] = 0;
  };
  build(FRAME_TOP_LEFT, FRAME_HORIZONTAL, FRAME_TOP_RIGHT);
  xyprn(x, y, "%s", row);
  build(FRAME_VERTICAL, ' ', FRAME_VERTICAL);
  // Only the h - 2 rows between the borders; their blank fill is what clears the inside.
  for (int i = 1; i < h - 1; ++i) xyprn(x, y + i, "%s", row);
  build(FRAME_BOTTOM_LEFT, FRAME_HORIZONTAL, FRAME_BOTTOM_RIGHT);
  xyprn(x, y + h - 1, "%s", row);
}

void prnbox(int x, int y, int w, int h, const char* text) { prnboxInt(x, y, w, h, text, false, false); }

void prnboxf(int x, int y, int w, int h, const char* format, ...) {
  va_list args;
  va_start(args, format);
  BoxText box(format, args);
  va_end(args);
  prnboxInt(x, y, w, h, box.text, false, false);
}

void prnboxVsFrame(int x, int y, int w, int h, const char* text) {
  prnboxInt(x, y, w, h, text, true, false);
}

void prnboxVsFramef(int x, int y, int w, int h, const char* format, ...) {
  va_list args;
  va_start(args, format);
  BoxText box(format, args);
  va_end(args);
  prnboxInt(x, y, w, h, box.text, true, false);
}

// The area is the whole screen, so every position drawn at random keeps the frame on it.
void prnboxVsFrameRnd(const char* text) {
  prnboxInt(1, 1, CONSOLE_COLUMNS, CONSOLE_ROWS, text, true, true);
}

// ---- full-screen screens ------------------------------------------------------------

void dieMessage(const char* text) {
  clearScreen();
  prnboxVsFrame(1, 1, CONSOLE_COLUMNS, CONSOLE_ROWS, text);
  // The loop never ends, which keeps the message on screen and the promise not to return.
  for (;;) mssleep(1000);
}

int messageScreen(const char* text, const char* status, int keys) {
  clearScreen();
  prnboxVsFrame(1, 1, CONSOLE_COLUMNS, CONSOLE_ROWS, text);
  // Drawn after the box because both may use row 25: a text of 23 lines makes a frame 25 rows
  // high, and the status then covers its lower border.
  if (status) bottomline(status);
  const int result = waitKeys(keys);
  clearScreen();
  return result;
}

void waitScreen() {
  clearScreen();
  // The text is 20 characters, leaving 80 - 20 - 4 = 56 columns and 25 - 1 - 2 = 22 rows free.
  // Half of each puts the text at column 31, row 13, and the frame's corner at column 29, row 12.
  prnboxVsFrame(1, 1, CONSOLE_COLUMNS, CONSOLE_ROWS, "Пожалуйста, ждите..."_con);
}
