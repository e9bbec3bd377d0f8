// The one-level text menu of the setup screens and the centring formatter.
#include "menu.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "misc.h"

namespace {

constexpr const char* kSource = "menu";

// The widest text a frame of W + 6 columns leaves room for on the screen.
constexpr int kMaxTextWidth = CONSOLE_COLUMNS - 6;

// The position mark of a scrolling menu.
constexpr char kPositionMark = '\xA6';

struct Item {
  char text[MENU2_TEXT];
  int id;
};

Item s_items[MENU2_ITEMS];
int s_count = 0;

// One run of the menu.
struct Run {
  int frameTop = 0;
  int frameBottom = 0;
  int first = 0;    // first item shown
  int current = 0;  // highlighted item
  int width = 0;    // W: widest visible text (at most kMaxTextWidth)
  bool scrolling = false;
  int itemRows = 0;
  int visible[MENU2_ITEMS] = {};
};

void moveTo(int x, int y) { std::printf(CONSOLE_MOVE_FORMAT, x, y); }

void repeat(char c, int n) {
  for (int i = 0; i < n; ++i) std::putchar(static_cast<unsigned char>(c));
}

bool isSeparatorText(const char* text) { return std::strcmp(text, "-") == 0; }

void drawItemRow(const Run& run, int x, int y, int i) {
  const bool current = i == run.current;
  moveTo(x, y);
  std::printf("%c ", FRAME_VERTICAL);
  if (current) std::fputs(CONSOLE_INVERSE_ON, stdout);
  if (i >= s_count) {
    repeat(' ', run.width + 2);
  } else if (isSeparatorText(s_items[i].text)) {
    repeat('-', run.width + 2);
  } else {
    const char* shown = s_items[i].text;
    int visible = run.visible[i];
    char cut[MENU2_TEXT];
    if (visible > run.width) {
      // Wider than the screen allows: shown without its colours, cut.
      SCOPY(cut, shown);
      stripColors(cut);
      if (static_cast<int>(std::strlen(cut)) > run.width) cut[run.width] = 0;
      shown = cut;
      visible = static_cast<int>(std::strlen(cut));
    }
    std::printf(" %s", shown);
    // The text's own colour end may have cancelled inverse video.
    if (current) std::fputs(CONSOLE_INVERSE_ON, stdout);
    repeat(' ', run.width - visible + 1);
  }
  if (current) std::fputs(CONSOLE_INVERSE_OFF, stdout);
  std::printf(" %c", FRAME_VERTICAL);
}

void draw(const Run& run) {
  const int frameWidth = run.width + 6;
  const int left = (CONSOLE_COLUMNS - frameWidth) / 2 + 1;
  moveTo(left, run.frameTop);
  std::putchar(static_cast<unsigned char>(FRAME_TOP_LEFT));
  repeat(FRAME_HORIZONTAL, run.width + 4);
  std::putchar(static_cast<unsigned char>(FRAME_TOP_RIGHT));
  for (int r = 0; r < run.itemRows; ++r) drawItemRow(run, left, run.frameTop + 1 + r, run.first + r);
  moveTo(left, run.frameBottom);
  std::putchar(static_cast<unsigned char>(FRAME_BOTTOM_LEFT));
  repeat(FRAME_HORIZONTAL, run.width + 4);
  std::putchar(static_cast<unsigned char>(FRAME_BOTTOM_RIGHT));
  if (run.scrolling) {
    const int right = left + run.width + 5;
    moveTo(right, run.frameTop + 1);
    std::putchar('?');
    moveTo(right, run.frameTop + run.itemRows);
    std::putchar('?');
    int p;
    if (run.current == 0)
      p = 0;
    else if (run.current == s_count - 1)
      p = run.itemRows - 3;
    else
      p = (run.current + 1) * (run.itemRows - 4) / s_count + 1;
    moveTo(right, run.frameTop + 2 + p);
    std::putchar(static_cast<unsigned char>(kPositionMark));
  }
  std::fflush(stdout);
}

void scrollUp(Run& run) {
  if (run.scrolling && run.current < run.first) run.first = run.current;
}

void scrollDown(Run& run) {
  if (run.scrolling && run.current - run.first >= run.itemRows) run.first = run.current - run.itemRows + 1;
}

}  // namespace

void menu2Clear() { s_count = 0; }

int menu2Add(int id, const char* text) {
  if (s_count >= MENU2_ITEMS) {
    dmessage("ERROR", kSource, "menu2Add", 148, "%s", VK_INTERNAL_ERROR_TEXT);
    return s_count;
  }
  SCOPY(s_items[s_count].text, text);
  s_items[s_count].id = id;
  return ++s_count;
}

int menu2ItemsCount() { return s_count; }

bool menu2Run(int top, int bottom, int& selected, int preselect) {
  Run run;
  if (bottom - top > s_count) {
    run.frameTop = top + (bottom - top - s_count - 1) / 2;
    run.frameBottom = run.frameTop + s_count + 1;
  } else {
    run.frameTop = top;
    run.frameBottom = bottom;
    run.scrolling = true;
  }
  run.itemRows = run.frameBottom - run.frameTop - 1;

  if (preselect != MENU2_NO_PRESELECT) {
    bool found = false;
    for (int i = 0; i < s_count; ++i) {
      if (s_items[i].id != preselect) continue;
      found = true;
      run.current = i;
      run.first = i < run.itemRows ? 0 : i - run.itemRows + 1;
    }
    if (!found) fatalInternalError(kSource, 209, "menu2Run");
  }

  for (int i = 0; i < s_count; ++i) {
    run.visible[i] = ncStrlen(s_items[i].text);
    if (run.visible[i] > run.width) run.width = run.visible[i];
  }
  if (run.width > kMaxTextWidth) run.width = kMaxTextWidth;

  for (;;) {
    draw(run);
    char buffer[100];
    std::memset(buffer, 0, sizeof buffer);
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    // End of input counts as a failed read: the menu could never end.
    if (n <= 0) fatalInternalError(kSource, 223, "menu2Run");

    if (keyUpArrow(buffer)) {
      for (int i = run.current - 1; i >= 0; --i)
        if (s_items[i].id != MENU2_SEPARATOR) {
          run.current = i;
          break;
        }
      scrollUp(run);
    } else if (keyDownArrow(buffer)) {
      for (int i = run.current + 1; i < s_count; ++i)
        if (s_items[i].id != MENU2_SEPARATOR) {
          run.current = i;
          break;
        }
      scrollDown(run);
    } else if (keyPgUp(buffer) || keyHome(buffer)) {
      int i = 0;
      while (i < s_count && s_items[i].id == MENU2_SEPARATOR) ++i;
      run.current = i < s_count ? i : 0;
      scrollUp(run);
    } else if (keyPgDown(buffer) || keyEnd(buffer)) {
      int i = s_count - 1;
      while (i >= 0 && s_items[i].id == MENU2_SEPARATOR) --i;
      run.current = i >= 0 ? i : (s_count > 0 ? s_count - 1 : 0);
      scrollDown(run);
    } else if (keyEnter(buffer)) {
      selected = s_items[run.current].id;
      return true;
    } else if (keyEsc(buffer)) {
      return false;
    } else {
      bell();
    }
  }
}

void sprintfCenter(char* dst, const char* widthTemplate, const char* format, ...) {
  if (!dst) return;
  const int width = widthTemplate ? static_cast<int>(std::strlen(widthTemplate)) : 0;
  char text[4096];
  text[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  const int length = static_cast<int>(std::strlen(text));
  if (length > width) {
    std::memset(dst, 'X', width);
    dst[width] = 0;
    return;
  }
  const int pad = (width - length) / 2;
  std::memset(dst, ' ', pad);
  std::memcpy(dst + pad, text, length + 1);
}
