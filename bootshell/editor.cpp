// The configuration editor: the file's text as lines of 16-bit units, a view
// of 23 rows by 80 columns over it, keys read straight from the console.
#include "editor.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configIO.h"
#include "console.h"
#include "error.h"
#include "base/files.h"
#include "misc2.h"
#include "unicode.h"

namespace {

// The name the reports give this editor; support reads the places they name,
// so the line numbers are fixed, not the code's.
constexpr const char* kSource = "edit";

constexpr int kTextRows = 23;
constexpr int kLastRow = kTextRows - 1;
constexpr int kLastColumn = CONSOLE_COLUMNS - 1;
// A line in the file may hold this many units; editing may take a line up
// to kLineLimit.
constexpr int kReadLimit = 4085;
constexpr int kLineLimit = 4096;

const char* const kTitle = "  Редактор конфигурационного файла"_con;
const char* const kStatus = "   F2 Сохранить   F10 Выйти без сохранения"_con;
const char* const kMessageStatus = "  ESC Выход"_con;

using Line = std::vector<unsigned short>;

// ---- reading the file ------------------------------------------------------------------

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes n bytes as UTF-8 (a character beyond the 16-bit range as a
// surrogate pair); false at the first byte that is not part of a well-formed
// sequence.
bool decodeUtf8(const unsigned char* d, int n, std::vector<unsigned short>& out) {
  for (int i = 0; i < n;) {
    const unsigned b = d[i];
    if (b < 0x80) {
      out.push_back(static_cast<unsigned short>(b));
      i += 1;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && continuation(d[i + 1])) {
      out.push_back(static_cast<unsigned short>(((b & 0x1F) << 6) | (d[i + 1] & 0x3F)));
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n && continuation(d[i + 1]) && continuation(d[i + 2])) {
      const unsigned u = ((b & 0x0F) << 12) | ((d[i + 1] & 0x3F) << 6) | (d[i + 2] & 0x3F);
      if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF)) return false;
      out.push_back(static_cast<unsigned short>(u));
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && continuation(d[i + 1]) && continuation(d[i + 2]) &&
               continuation(d[i + 3])) {
      unsigned u = ((b & 0x07) << 18) | ((d[i + 1] & 0x3F) << 12) | ((d[i + 2] & 0x3F) << 6) | (d[i + 3] & 0x3F);
      if (u < 0x10000 || u > 0x10FFFF) return false;
      u -= 0x10000;
      out.push_back(static_cast<unsigned short>(0xD800 + (u >> 10)));
      out.push_back(static_cast<unsigned short>(0xDC00 + (u & 0x3FF)));
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// The file's text as 16-bit units.  8-bit text is decoded rather than taken
// byte by byte: written back as UTF-16, raw bytes would turn Cyrillic comments
// and values into other characters.
std::vector<unsigned short> unitsOf(const unsigned char* d, int n) {
  std::vector<unsigned short> units;
  if (n >= 2 && (d[0] == 0xFF && d[1] == 0xFE)) {
    for (int i = 2; i + 1 < n; i += 2) units.push_back(static_cast<unsigned short>(d[i] | (d[i + 1] << 8)));
    return units;
  }
  if (n >= 2 && d[1] == 0) {
    for (int i = 0; i + 1 < n; i += 2) units.push_back(static_cast<unsigned short>(d[i] | (d[i + 1] << 8)));
    return units;
  }
  const int skip = n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF ? 3 : 0;
  if (decodeUtf8(d + skip, n - skip, units)) return units;
  units.clear();
  for (int i = skip; i < n; ++i) {
    if (d[i] < 0x80) {
      units.push_back(d[i]);
    } else {
      const unsigned short u = vk_unicode_tables::cp1251[d[i] - 0x80];
      units.push_back(u == 0xFFFF ? d[i] : u);
    }
  }
  return units;
}

void trimRight(Line& line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
}

// The console byte that shows a unit: ASCII as it is, the Cyrillic letters
// and the few signs the console's 8-bit set holds, '#' for everything else.
// Control units would move the console's cursor and are never sent as such.
char shownByte(unsigned short u) {
  if (u >= 0x20 && u < 0x7F) return static_cast<char>(u);
  if (u == '\t') return ' ';
  if (u >= 0x410 && u <= 0x44F) return static_cast<char>(0xC0 + (u - 0x410));
  switch (u) {
    case 0x401: return static_cast<char>(0xA8);   // Ё
    case 0x451: return static_cast<char>(0xB8);   // ё
    case 0x2116: return static_cast<char>(0xB9);  // №
    case 0xAB: return static_cast<char>(0xAB);    // «
    case 0xBB: return static_cast<char>(0xBB);    // »
    case 0x2013: return static_cast<char>(0x96);  // –
    case 0x2014: return static_cast<char>(0x97);  // —
    default: return '#';
  }
}

// A message about the file that the user leaves with Esc or Enter; the path
// is cut so that the box always fits the screen.
void tell(const char* format, const char* path) {
  char shortPath[64];
  std::snprintf(shortPath, sizeof shortPath, "%s", path);
  char text[512];
  std::snprintf(text, sizeof text, format, shortPath);
  messageScreen(text, kMessageStatus, KW_ENTER | KW_ESC);
}

// ---- the editor's state -----------------------------------------------------------------

class Editor {
 public:
  enum LoadResult { LOADED, TOO_LONG };

  // Splits the file's units into lines: CR (and a stray 0) is dropped, LF
  // ends a line, trailing blanks and tabs are trimmed; an unfinished last
  // line counts only when it holds something.
  LoadResult load(const unsigned char* data, int size) {
    Line line;
    for (const unsigned short u : unitsOf(data, size)) {
      if (u == '\r' || u == 0) continue;
      if (u == '\n') {
        trimRight(line);
        lines.push_back(std::move(line));
        line.clear();
        continue;
      }
      if (static_cast<int>(line.size()) >= kReadLimit) return TOO_LONG;
      line.push_back(u);
    }
    if (!line.empty()) {
      trimRight(line);
      lines.push_back(std::move(line));
    }
    return LOADED;
  }

  // Keeps the view over the text: the cursor on a line of the text or the
  // one after the last, on a unit of the line or the one after its end.
  void recalcCursor() {
    keepInside(cursorRow, firstLine, kLastRow, lineCount());
    lineLen = row() < lineCount() ? lineLength(row()) : 0;
    keepInside(cursorCol, firstCol, kLastColumn, lineLen);
    if (firstLine < 0) fatalInternalError(kSource, 156, "recalcCursor");
    if (cursorRow < 0 || cursorRow > kLastRow) fatalInternalError(kSource, 157, "recalcCursor");
    if (row() > lineCount()) fatalInternalError(kSource, 158, "recalcCursor");
    if (firstCol < 0) fatalInternalError(kSource, 209, "recalcCursor");
    if (cursorCol < 0 || cursorCol > kLastColumn) fatalInternalError(kSource, 210, "recalcCursor");
    if (col() > lineLen) fatalInternalError(kSource, 211, "recalcCursor");
  }

  void draw() const {
    showCursor(false);
    topline(kTitle);
    char shown[CONSOLE_COLUMNS + 1];
    for (int r = 0; r < kTextRows; ++r) {
      std::memset(shown, ' ', CONSOLE_COLUMNS);
      shown[CONSOLE_COLUMNS] = 0;
      const int i = firstLine + r;
      if (i < lineCount()) {
        const Line& line = lines[i];
        for (int c = 0; c < CONSOLE_COLUMNS && firstCol + c < static_cast<int>(line.size()); ++c)
          shown[c] = shownByte(line[firstCol + c]);
      }
      std::printf(CONSOLE_MOVE_FORMAT "%s", 1, r + 2, shown);
    }
    bottomline(kStatus);
    std::printf(CONSOLE_MOVE_FORMAT, cursorCol + 1, cursorRow + 2);
    std::fflush(stdout);
    showCursor(true);
  }

  void showCursor(bool show) const {
    if (!show)
      CURSOR_OFF();
    else if (overwrite)
      o_cursor();
    else
      CURSOR_ON();
    std::fflush(stdout);
  }

  // ---- keys ----

  void up(int rows) { cursorRow -= rows; }
  void down(int rows) { cursorRow += rows; }
  void right() { ++cursorCol; }
  void left() { --cursorCol; }
  void home() { firstCol = cursorCol = 0; }
  void end() { cursorCol = lineLen; }
  void toggleOverwrite() { overwrite = !overwrite; }

  // Enter: the rest of the line from the cursor becomes a new line below.
  void enter() {
    const int r = row(), c = col();
    checkPosition(r, c, "enter", 325);
    if (r == lineCount()) {
      lines.emplace_back();
    } else {
      Line& line = lines[r];
      Line tail(line.begin() + c, line.end());
      line.resize(c);
      lines.insert(lines.begin() + r + 1, std::move(tail));
    }
    firstCol = cursorCol = 0;
    ++cursorRow;
  }

  void backSpace() {
    const int r = row(), c = col();
    if (c == 0 && r != 0 && r != lineCount()) {
      const int joined = lineLength(r - 1);
      if (!join(r - 1)) return;
      cursorCol = joined;
      --cursorRow;
    } else if (c > 0) {
      Line& line = lines[r];
      line.erase(line.begin() + (c - 1));
      --cursorCol;
    }
  }

  void deleteKey() {
    const int r = row(), c = col();
    if (c == lineLen && r < lineCount() - 1) {
      join(r);
    } else if (c < lineLen) {
      Line& line = lines[r];
      line.erase(line.begin() + c);
    }
  }

  void addChar(unsigned short u) {
    const int r = row(), c = col();
    checkPosition(r, c, "addChar", 391);
    if (r == lineCount()) {
      lines.push_back(Line{u});
    } else {
      Line& line = lines[r];
      if (!overwrite || c == static_cast<int>(line.size())) {
        if (static_cast<int>(line.size()) >= kLineLimit) {
          bell();
          return;
        }
        line.insert(line.begin() + c, u);
      } else {
        line[c] = u;
      }
    }
    ++cursorCol;
  }

  // FF FE, then every line's units in little-endian order, each line ended
  // by LF.
  std::string text() const {
    std::string out = "\xFF\xFE";
    for (const Line& line : lines) {
      for (const unsigned short u : line) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
      }
      out += std::string("\n\0", 2);
    }
    return out;
  }

 private:
  int lineCount() const { return static_cast<int>(lines.size()); }
  int lineLength(int i) const { return static_cast<int>(lines[i].size()); }
  int row() const { return firstLine + cursorRow; }
  int col() const { return firstCol + cursorCol; }

  // One axis of the view: the cursor's place on the screen (at most last),
  // the first shown index and the highest index the cursor may take.
  static void keepInside(int& cursor, int& first, int last, int limit) {
    if (cursor < 0) {
      if (first > 0) {
        first += cursor;
        if (first < 0) first = 0;
      }
      cursor = 0;
    } else if (cursor > last) {
      first += cursor - last;
      cursor = last;
    }
    if (first + cursor > limit) {
      if (first < 1) {
        cursor = limit;
      } else {
        first = limit - cursor;
        if (first < 0) first = 0;
        if (first + cursor > limit) cursor = limit;
      }
    }
  }

  // Reports a cursor outside the text (lines base .. base + 3 of the place).
  void checkPosition(int r, int c, const char* function, int base) const {
    if (c < 0) fatalInternalError(kSource, base, function);
    if (r < 0) fatalInternalError(kSource, base + 1, function);
    if (c > (r < lineCount() ? lineLength(r) : 0)) fatalInternalError(kSource, base + 2, function);
    if (r > lineCount()) fatalInternalError(kSource, base + 3, function);
  }

  // Appends line i + 1 to line i and removes it; a line that would grow past
  // the limit rings the bell and nothing changes.
  bool join(int i) {
    if (lineLength(i) + lineLength(i + 1) > kLineLimit) {
      bell();
      return false;
    }
    Line& line = lines[i];
    line.insert(line.end(), lines[i + 1].begin(), lines[i + 1].end());
    lines.erase(lines.begin() + i + 1);
    return true;
  }

  std::vector<Line> lines;
  int firstLine = 0;
  int firstCol = 0;
  int cursorRow = 0;
  int cursorCol = 0;
  bool overwrite = false;
  int lineLen = 0;
};

// Reads one key's bytes into a zeroed buffer (the last byte always stays 0).
// A console left non-blocking is waited for with select(); a closed or
// failing one is read again after a pause rather than at once.
void readKey(char (&buffer)[17]) {
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    const ssize_t n = read(0, buffer, sizeof buffer - 1);
    if (n > 0) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(0, &readable);
      if (select(1, &readable, nullptr, nullptr, nullptr) >= 0 || errno == EINTR) continue;
    }
    mssleep(100);
  }
}

// Writes the text beside the file and renames it over it.  False, with the
// old file untouched and no temporary left, when any step fails.
bool save(const Editor& e, const char* path, int& error) {
  const std::string bytes = e.text();
  configOutFile out;
  if (!out.open(configPath(path))) {
    error = out.lastError();
    internalErrorAt(kSource, "save", 456);
    return false;
  }
  if (!out.write(bytes.data(), static_cast<int>(bytes.size())) || !out.commit()) {
    error = out.lastError();
    out.discard();
    internalErrorAt(kSource, "save", 462);
    return false;
  }
  return true;
}

}  // namespace

void editor(const char* path) {
  Editor e;
  e.showCursor(true);
  CONSOLE_RAW();

  if (!path) {
    internalErrorAt(kSource, "editor", 491);
    e.showCursor(false);
    return;
  }
  if (fileExist(path)) {
    mm_file file;
    if (!file.open(path)) {
      internalErrorAt(kSource, "editor", 491);
      tell("Не удалось прочитать файл\n%s"_con, path);
      e.showCursor(false);
      return;
    }
    const auto loaded = e.load(reinterpret_cast<const unsigned char*>(file.data), file.size);
    file.close();
    if (loaded == Editor::TOO_LONG) {
      internalErrorAt(kSource, "editor", 550);
      tell("В файле\n%s\nесть строка длиннее 4085 символов:\nредактор не может открыть такой файл."_con, path);
      e.showCursor(false);
      return;
    }
  }

  char key[17];
  for (;;) {
    e.recalcCursor();
    e.draw();
    readKey(key);
    if (keyUpArrow(key)) {
      e.up(1);
    } else if (keyDownArrow(key)) {
      e.down(1);
    } else if (keyRightArrow(key)) {
      e.right();
    } else if (keyLeftArrow(key)) {
      e.left();
    } else if (keyHome(key)) {
      e.home();
    } else if (keyEnd(key)) {
      e.end();
    } else if (keyPgUp(key)) {
      e.up(kTextRows);
    } else if (keyPgDown(key)) {
      e.down(kTextRows);
    } else if (keyEnter(key)) {
      e.enter();
    } else if (keyF2(key)) {
      int error = 0;
      if (!save(e, path, error)) {
        amessage("The configuration file %s was not saved, errno %d.", path, error);
        tell(error == ENOSPC ? "Файл\n%s\nне сохранён: на носителе нет места.\nПрежний файл не изменён."_con
                             : "Файл\n%s\nне удалось сохранить.\nПрежний файл не изменён."_con,
             path);
      }
      break;
    } else if (keyF10(key)) {
      break;
    } else if (keyBackSpace(key)) {
      e.backSpace();
    } else if (keyTab(key)) {
      // taken, so that it is not typed
    } else if (keyDelete(key)) {
      e.deleteKey();
    } else if (keyIns(key)) {
      e.toggleOverwrite();
    } else if (keySimpleChar(key[0]) || keySpace(key[0])) {
      e.addChar(static_cast<unsigned char>(key[0]));
    }
  }
  e.showCursor(false);
}
