/*
 * Plays a console's output onto a grid of bytes and reads the grid back as UTF-8. Each byte goes
 * through put(), whose state outlives the call, so an escape sequence may be split between two
 * feeds. Finished cursor and erase sequences go on to control(), while a clear of the whole screen
 * is only reported, so that the caller can look at the old contents before wiping them. The cursor
 * counts from 1 and the cells from 0; x may rest at kColumns + 1 after a full row.
 */
#include "screen.h"

#include <cstdlib>
#include <cstring>

#include "unicode.h"

std::string consoleCharacter(unsigned char c) {
  const unsigned u = g_acm[c];
  std::string out;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u == 0xFFFF) {
    out += '?';
  } else {
    // Three bytes: 0x2502 gives E2 94 82.
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

void consoleScreen::wipe() { std::memset(cells, ' ', sizeof cells); }

void consoleScreen::clear() {
  wipe();
  x = y = 1;
}

bool consoleScreen::blank() const {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      if (cells[r][c] != ' ') return false;
  return true;
}

std::string consoleScreen::row(int line) const {
  if (line < 1 || line > kRows) return "";
  int end = kColumns;
  while (end > 0 && cells[line - 1][end - 1] == ' ') --end;
  std::string out;
  for (int c = 0; c < end; ++c) out += consoleCharacter(cells[line - 1][c]);
  return out;
}

std::string consoleScreen::text(const std::string& indent) const {
  std::string out;
  for (int line = 1; line <= kRows; ++line) {
    const std::string r = row(line);
    // Blank rows are left out, but the others keep their real screen numbers.
    if (r.empty()) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%2d", line);
    out += indent + number + " \u2502" + r + "\n";
  }
  return out;
}

void consoleScreen::scroll() {
  // Source and target overlap, hence memmove: rows 2 to 25 move up by one.
  std::memmove(cells[0], cells[1], sizeof cells - sizeof cells[0]);
  std::memset(cells[kRows - 1], ' ', sizeof cells[0]);
  y = kRows;
}

bool consoleScreen::put(unsigned char c) {
  switch (state) {
    case SKIP_ONE:
      state = TEXT;
      return false;
    case ESCAPE:
      if (c == '[') {
        state = CSI;
        parameters.clear();
      } else if (c == '(' || c == ')' || c == '%' || c == '#') {
        state = SKIP_ONE;  // character set choices: one byte follows
      } else if (c == 'c') {
        state = TEXT;
        x = y = 1;
        return !blank();
      } else {
        state = TEXT;
      }
      return false;
    case CSI:
      if ((c >= '0' && c <= '9') || c == ';' || c == '?' || c == '[') {
        // Past 32 bytes the parameters are dropped, yet the sequence is still read to its final
        // byte.
        if (parameters.size() < 32) parameters += static_cast<char>(c);
        return false;
      }
      state = TEXT;
      if (c == 'J') {
        const int mode = std::atoi(parameters.c_str());
        // From the home position, mode 0 covers the whole screen too, so it counts as a clear like
        // mode 2. A blank screen returns false, as nothing needs wiping.
        if (mode == 2 || (mode == 0 && x == 1 && y == 1)) return !blank();
      }
      control(static_cast<char>(c));
      return false;
    case TEXT:
      break;
  }
  if (c == 0x1B) {
    state = ESCAPE;
  } else if (c == '\r') {
    x = 1;
  } else if (c == '\n') {
    // The console's terminal settings turn a line feed into a new line.
    x = 1;
    if (++y > kRows) scroll();
  } else if (c == '\b') {
    if (x > 1) --x;
  } else if (c == '\t') {
    // Next tab stop: x = 1 goes to 9, x = 9 to 17; from 80 the result 81 is held at 80.
    x = ((x - 1) / 8 + 1) * 8 + 1;
    if (x > kColumns) x = kColumns;
  } else if (c >= 0x20 && c != 0x7F) {
    // The wrap waits for the next printable byte, so a row filled to column 80 doesn't scroll by
    // itself.
    if (x > kColumns) {
      x = 1;
      if (++y > kRows) scroll();
    }
    cells[y - 1][x - 1] = c;
    ++x;
  }
  return false;
}

void consoleScreen::control(char final) {
  // Parameters: numbers separated by ';' (a leading '?' or '[' marks private
  // sequences, which only the cursor shape and keys use).
  int p[4] = {0, 0, 0, 0};
  int n = 0;
  const bool priv = !parameters.empty() && (parameters[0] == '?' || parameters[0] == '[');
  if (priv) return;
  // "12;40" gives p[0] = 12 and p[1] = 40; an empty or missing number stays 0, which the cursor
  // moves take as 1.
  for (const char* s = parameters.c_str(); *s && n < 4;) {
    p[n++] = std::atoi(s);
    const char* semi = std::strchr(s, ';');
    if (!semi) break;
    s = semi + 1;
  }
  auto at = [](int v, int low, int high) { return v < low ? low : v > high ? high : v; };
  switch (final) {
    case 'G': case '`': x = at(p[0] ? p[0] : 1, 1, kColumns); break;
    case 'd': y = at(p[0] ? p[0] : 1, 1, kRows); break;
    case 'H': case 'f':
      y = at(p[0] ? p[0] : 1, 1, kRows);
      x = at(p[1] ? p[1] : 1, 1, kColumns);
      break;
    case 'A': y = at(y - (p[0] ? p[0] : 1), 1, kRows); break;
    case 'B': y = at(y + (p[0] ? p[0] : 1), 1, kRows); break;
    case 'C': x = at(x + (p[0] ? p[0] : 1), 1, kColumns); break;
    case 'D': x = at(x - (p[0] ? p[0] : 1), 1, kColumns); break;
    case 'J':
      if (p[0] == 0) {
        // With x at 81 no cell lies under the cursor, so this row is left alone.
        if (x <= kColumns) std::memset(&cells[y - 1][x - 1], ' ', kColumns - x + 1);
        for (int r = y; r < kRows; ++r) std::memset(cells[r], ' ', kColumns);
      } else if (p[0] == 1) {
        for (int r = 0; r < y - 1; ++r) std::memset(cells[r], ' ', kColumns);
        // The erase includes the cursor's own cell; the clamp keeps x = 81 from running into the
        // next row.
        std::memset(cells[y - 1], ' ', at(x, 1, kColumns));
      }
      break;
    case 'K':
      if (p[0] == 0 && x <= kColumns) std::memset(&cells[y - 1][x - 1], ' ', kColumns - x + 1);
      if (p[0] == 1) std::memset(cells[y - 1], ' ', at(x, 1, kColumns));
      if (p[0] == 2) std::memset(cells[y - 1], ' ', kColumns);
      break;
    default: break;  // colours, modes, cursor shape: nothing to keep
  }
}
