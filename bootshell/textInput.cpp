// Text entry screen.
#include "textInput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "error.h"
#include "md5.h"
#include "misc.h"
#include "misc2.h"

namespace {

constexpr const char* kSource = "textInput";
constexpr int kRow = 12;
constexpr int kWidestField = 40;

enum State { RUNNING, ACCEPTED, CANCELLED };

struct Entry {
  char* text = nullptr;  // the work copy, size bytes
  int length = 0;
  int size = 0;
  int cursor = 0;  // insertion point, 0 to length
  int first = 0;   // first character in the field
  int width = 0;
  int mode = TEXT_INPUT_PLAIN;
  int column = 0;  // the field's first column

  // Keeps the cursor inside the field.
  void adjustWindow() {
    if (cursor < first)
      first = cursor;
    else if (cursor - first >= width)
      first = cursor - width + 1;
  }

  void drawField() const {
    char shown[kWidestField + 1];
    std::memset(shown, ' ', width);
    shown[width] = 0;
    for (int i = 0; i < width && first + i < length; ++i)
      shown[i] = mode == TEXT_INPUT_MASKED ? '*' : text[first + i];
    std::printf(CONSOLE_MOVE_FORMAT CONSOLE_INVERSE_ON "%s" CONSOLE_INVERSE_OFF, column, kRow, shown);
    std::printf(CONSOLE_MOVE_FORMAT, column + cursor - first, kRow);
    std::fflush(stdout);
  }

  void insert(char c) {
    if (mode == TEXT_INPUT_DIGITS && !((c >= '0' && c <= '9') || c == '.')) return;
    if (length + 1 >= size) return;
    std::memmove(text + cursor + 1, text + cursor, length - cursor + 1);
    text[cursor] = c;
    ++cursor;
    ++length;
    adjustWindow();
  }

  // Removes the character at index i (0 <= i < length).
  void erase(int i) {
    std::memmove(text + i, text + i + 1, length - i);
    --length;
  }
};

}  // namespace

bool textInputScreen(const char* prompt, char* buffer, int size, int mode) {
  if (!buffer || size < 1) {
    internalErrorAt(kSource, "textInputScreen", __LINE__);
    return false;
  }
  CURSOR_ON();
  Entry e;
  e.size = size;
  e.mode = mode;
  e.text = new char[size];
  SCOPY(e.text, size, buffer);
  e.length = static_cast<int>(std::strlen(e.text));
  e.width = size < kWidestField ? size : kWidestField;

  char shownPrompt[128];
  SCOPY(shownPrompt, prompt);
  const int p = trimFromEnd(shownPrompt);
  if (p == 0) {
    e.column = (78 - e.width) / 2 + 1;
    textFrame((78 - e.width) / 2 - 1, kRow - 1, e.width + 4, 3);
  } else {
    const int a = (CONSOLE_COLUMNS - (p + e.width + 3)) / 2;
    textFrame(a - 1, kRow - 1, p + e.width + 5, 3);
    xyprn(a + 1, kRow, "%s", shownPrompt);
    e.column = a + p + 2;
  }

  State state = RUNNING;
  while (state == RUNNING) {
    e.drawField();
    char key[16];
    std::memset(key, 0, sizeof key);
    ssize_t n;
    while ((n = read(0, key, sizeof key)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
      internalErrorAt(kSource, "textInputScreen", 245);
      // Nothing more will come from this console: leave as Esc does rather
      // than wait for a key for ever.
      state = CANCELLED;
      break;
    }
    if (keySimpleChar(key[0])) {
      e.insert(key[0]);
    } else if (keyHome(key)) {
      e.cursor = 0;
      e.adjustWindow();
    } else if (keyEnd(key)) {
      e.cursor = e.length;
      e.adjustWindow();
    } else if (keyLeftArrow(key)) {
      if (e.cursor > 0) --e.cursor;
      e.adjustWindow();
    } else if (keyRightArrow(key)) {
      if (e.cursor < e.length) ++e.cursor;
      e.adjustWindow();
    } else if (keyDelete(key)) {
      if (e.cursor < e.length) e.erase(e.cursor);
    } else if (keyBackSpace(key)) {
      if (e.cursor > 0) e.erase(--e.cursor);
      e.adjustWindow();
    } else if (keyEnter(key)) {
      state = ACCEPTED;
    } else if (keyEsc(key)) {
      state = CANCELLED;
    }
    // A read holds typed characters too (more than one when they come fast).
    secureWipe(key, sizeof key);
  }

  if (state == ACCEPTED) std::memcpy(buffer, e.text, e.length + 1);
  // The work copy may hold a password: it leaves no trace on the heap.
  secureWipe(e.text, static_cast<size_t>(size));
  delete[] e.text;
  CURSOR_OFF();
  std::fflush(stdout);
  return state == ACCEPTED;
}

void intToText(char* buffer, int value) {
  if (!buffer) return;
  std::snprintf(buffer, 12, "%d", value);
}
