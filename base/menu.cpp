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

// Draws a framed list, moves a cursor through it and runs a keyboard loop over one process-wide
// item array. menu2Clear and menu2Add fill that array; menu2Run then measures the items, lays out
// the frame, and alternates between drawing and reading a key until Enter or Esc. The listMenu
// functions work only on a ListMenuView and the ListMenuItems interface, so other lists can use
// them too. A view has to go through listMenuLayout first, since starting, drawing and scrolling
// depend on its row count and width.
constexpr const char* kSource = "menu";

// The widest text a frame of W + 6 columns leaves room for on the screen.
constexpr int kMaxTextWidth = CONSOLE_COLUMNS - 6;

// The position mark of a scrolling menu.
constexpr char kPositionMark = '\xA6';

void moveTo(int x, int y) { std::printf(CONSOLE_MOVE_FORMAT, x, y); }

void repeat(char c, int n) {
  for (int i = 0; i < n; ++i) std::putchar(static_cast<unsigned char>(c));
}

void drawItemRow(const ListMenuView& view, const ListMenuItems& items, int x, int y, int i) {
  const bool current = i == view.current;
  moveTo(x, y);
  std::printf("%c ", FRAME_VERTICAL);
  if (current) std::fputs(CONSOLE_INVERSE_ON, stdout);
  // A row past the last item is filled with blanks, as wide as an item would be, so the right
  // border stays in its column.
  if (i >= items.itemCount())
    repeat(' ', view.width + 2);
  else
    items.drawItem(i, current, view.width);
  if (current) std::fputs(CONSOLE_INVERSE_OFF, stdout);
  std::printf(" %c", FRAME_VERTICAL);
}

// Scrolls just far enough to make the current item the top row; a view that shows everything keeps
// its first item.
void scrollUp(ListMenuView& view) {
  if (view.scrolling && view.current < view.first) view.first = view.current;
}

// Scrolls just far enough to make the current item the bottom row: with 14 rows, first 5 and
// current 20, first becomes 7 and items 7 to 20 show.
void scrollDown(ListMenuView& view) {
  if (view.scrolling && view.current - view.first >= view.itemRows) view.first = view.current - view.itemRows + 1;
}

// ---- the process-wide menu ---------------------------------------------------------

struct Item {
  char text[MENU2_TEXT];
  int id;
};

Item s_items[MENU2_ITEMS];
int s_count = 0;

bool isSeparatorText(const char* text) { return std::strcmp(text, "-") == 0; }

class Menu2Items final : public ListMenuItems {
 public:
  // Visible lengths are measured once here, so the object must be created after the last menu2Add
  // of a run.
  Menu2Items() {
    for (int i = 0; i < s_count; ++i) visible_[i] = ncStrlen(s_items[i].text);
  }
  int itemCount() const override { return s_count; }
  // The cursor goes by the id while drawItem goes by the text, so a separator needs both the id -1
  // and the text "-".
  bool isSeparator(int i) const override { return s_items[i].id == MENU2_SEPARATOR; }
  void drawItem(int i, bool current, int width) const override {
    if (isSeparatorText(s_items[i].text))
      listMenuRule(width);
    else
      listMenuItemText(s_items[i].text, visible_[i], width, current);
  }
  int widest() const {
    int w = 0;
    for (int i = 0; i < s_count; ++i)
      if (visible_[i] > w) w = visible_[i];
    return w;
  }

 private:
  int visible_[MENU2_ITEMS] = {};
};

}  // namespace

// ---- the list menu's frame and cursor ---------------------------------------------------

void listMenuLayout(ListMenuView& view, int top, int bottom, int count, int widest) {
  // The frame needs count + 2 rows and the area has bottom - top + 1. For rows 5 to 20 and 4 items
  // the frame takes rows 10 to 15; 15 items no longer fit and scroll through 14 rows.
  if (bottom - top > count) {
    view.frameTop = top + (bottom - top - count - 1) / 2;
    view.frameBottom = view.frameTop + count + 1;
    view.scrolling = false;
  } else {
    view.frameTop = top;
    view.frameBottom = bottom;
    view.scrolling = true;
  }
  view.itemRows = view.frameBottom - view.frameTop - 1;
  view.width = widest < 0 ? 0 : (widest > kMaxTextWidth ? kMaxTextWidth : widest);
}

void listMenuStartAt(ListMenuView& view, int index) {
  view.current = index;
  // An index beyond the first screenful lands on the bottom row: index 20 with 14 rows gives first
  // 7.
  view.first = index < view.itemRows ? 0 : index - view.itemRows + 1;
}

void listMenuDraw(const ListMenuView& view, const ListMenuItems& items) {
  const int frameWidth = view.width + 6;
  const int left = (CONSOLE_COLUMNS - frameWidth) / 2 + 1;
  moveTo(left, view.frameTop);
  std::putchar(static_cast<unsigned char>(FRAME_TOP_LEFT));
  repeat(FRAME_HORIZONTAL, view.width + 4);
  std::putchar(static_cast<unsigned char>(FRAME_TOP_RIGHT));
  for (int r = 0; r < view.itemRows; ++r) drawItemRow(view, items, left, view.frameTop + 1 + r, view.first + r);
  moveTo(left, view.frameBottom);
  std::putchar(static_cast<unsigned char>(FRAME_BOTTOM_LEFT));
  repeat(FRAME_HORIZONTAL, view.width + 4);
  std::putchar(static_cast<unsigned char>(FRAME_BOTTOM_RIGHT));
  const int count = items.itemCount();
  // The marks replace pieces of the right border, so they are drawn after the rows.
  if (view.scrolling) {
    const int right = left + view.width + 5;
    moveTo(right, view.frameTop + 1);
    std::putchar('?');
    moveTo(right, view.frameTop + view.itemRows);
    std::putchar('?');
    // p is the mark's offset between the two '?' rows. Its end positions, 0 and itemRows - 3, are
    // kept for the first and last item, so reaching an end is visible. With 14 rows and 30 items,
    // item 15 gives 16 * 10 / 30 + 1 = 6.
    int p;
    if (view.current == 0)
      p = 0;
    else if (view.current == count - 1)
      p = view.itemRows - 3;
    else
      p = (view.current + 1) * (view.itemRows - 4) / count + 1;
    moveTo(right, view.frameTop + 2 + p);
    std::putchar(static_cast<unsigned char>(kPositionMark));
  }
  std::fflush(stdout);
}

bool listMenuMove(ListMenuView& view, const ListMenuItems& items, const char* key) {
  const int count = items.itemCount();
  if (keyUpArrow(key)) {
    // If only separators lie above, the loop finds nothing and the cursor stays put; the key still
    // counts as handled.
    for (int i = view.current - 1; i >= 0; --i)
      if (!items.isSeparator(i)) {
        view.current = i;
        break;
      }
    scrollUp(view);
  } else if (keyDownArrow(key)) {
    for (int i = view.current + 1; i < count; ++i)
      if (!items.isSeparator(i)) {
        view.current = i;
        break;
      }
    scrollDown(view);
  } else if (keyPgUp(key) || keyHome(key)) {
    int i = 0;
    while (i < count && items.isSeparator(i)) ++i;
    // A list of nothing but separators falls back to its first item here and to its last for PgDn
    // or End; an empty list gives 0 in both cases.
    view.current = i < count ? i : 0;
    scrollUp(view);
  } else if (keyPgDown(key) || keyEnd(key)) {
    int i = count - 1;
    while (i >= 0 && items.isSeparator(i)) --i;
    view.current = i >= 0 ? i : (count > 0 ? count - 1 : 0);
    scrollDown(view);
  } else {
    return false;
  }
  return true;
}

void listMenuItemText(const char* text, int visible, int width, bool reinverse) {
  if (!text) text = "";
  char cut[256];
  if (visible > width) {
    // Wider than the screen allows: shown without its colours, cut.
    SCOPY(cut, text);
    // Once the colour codes are gone, bytes and columns agree, so strlen can measure the text and
    // the cut cannot split a code.
    stripColors(cut);
    if (static_cast<int>(std::strlen(cut)) > width) cut[width] = 0;
    text = cut;
    visible = static_cast<int>(std::strlen(cut));
  }
  std::printf(" %s", text);
  if (reinverse) std::fputs(CONSOLE_INVERSE_ON, stdout);
  // Padding counts visible columns, not bytes, because colour codes take no room on screen. With
  // the leading blank the item fills width + 2 columns.
  repeat(' ', width - visible + 1);
}

void listMenuRule(int width) { repeat('-', width + 2); }

// ---- the process-wide menu ---------------------------------------------------------

void menu2Clear() { s_count = 0; }

int menu2Add(int id, const char* text) {
  if (s_count >= MENU2_ITEMS) {
    dmessage("ERROR", kSource, "menu2Add", 148, "%s", VK_INTERNAL_ERROR_TEXT);
    return s_count;
  }
  SCOPY(s_items[s_count].text, text);
  s_items[s_count].id = id;
  // On success the count returned includes the new item; a refused item leaves it unchanged, at
  // 32.
  return ++s_count;
}

int menu2ItemsCount() { return s_count; }

bool menu2Run(int top, int bottom, int& selected, int preselect) {
  const Menu2Items items;
  ListMenuView view;
  listMenuLayout(view, top, bottom, s_count, items.widest());

  if (preselect != MENU2_NO_PRESELECT) {
    bool found = false;
    // The search does not stop at a match, so among items sharing an id the last one is selected.
    for (int i = 0; i < s_count; ++i) {
      if (s_items[i].id != preselect) continue;
      found = true;
      listMenuStartAt(view, i);
    }
    if (!found) fatalInternalError(kSource, 209, "menu2Run");
  }

  for (;;) {
    listMenuDraw(view, items);
    char buffer[100];
    // Zeroed for each read so that a short key sequence is followed by zeros and no bytes of the
    // previous key remain for the key tests.
    std::memset(buffer, 0, sizeof buffer);
    ssize_t n;
    // A read interrupted by a signal is repeated, not treated as a failure.
    while ((n = read(0, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    // End of input counts as a failed read: the menu could never end.
    if (n <= 0) fatalInternalError(kSource, 223, "menu2Run");

    if (listMenuMove(view, items, buffer)) continue;
    if (keyEnter(buffer)) {
      selected = s_items[view.current].id;
      return true;
    }
    // selected is left untouched on Esc, so the caller must check the result before using it.
    if (keyEsc(buffer)) return false;
    bell();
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
    // The text does not fit, so the field is filled instead of overrun: "hello" in a width of 4
    // becomes "XXXX".
    std::memset(dst, 'X', width);
    dst[width] = 0;
    return;
  }
  // An odd spare column falls to the right: "abc" in a width of 10 gets 3 blanks before it. The
  // copy of length + 1 bytes brings the terminating 0 along.
  const int pad = (width - length) / 2;
  std::memset(dst, ' ', pad);
  std::memcpy(dst + pad, text, length + 1);
}
