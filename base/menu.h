// Console menus and the console font: the one-level text menu of the setup
// screens, the built-in 8 x 16 font with its Unicode map and its loader, and
// a centring formatter.  Linux only.
#pragma once

// ---- the menu ---------------------------------------------------------------------
// One process-wide menu: callers clear it, add the items and run it, once per
// screen.  An item is a text of at most 79 characters (it may carry colour
// codes) and an id.  A separator is an item with id -1 and the text "-": the
// cursor never stops on it and it is drawn as a rule.

constexpr int MENU2_ITEMS = 32;
constexpr int MENU2_TEXT = 80;
constexpr int MENU2_SEPARATOR = -1;
// menu2Run's preselect value for "start on the first item".
constexpr int MENU2_NO_PRESELECT = 0x10000000;

void menu2Clear();
// Appends an item and returns the new count; with 32 items present the item
// is reported and dropped.
int menu2Add(int id, const char* text);
int menu2ItemsCount();

// Runs the menu between rows top and bottom (frame rows included): centred
// vertically when the items fit, else scrolling inside them; centred
// horizontally.  Up, Down, PgUp/Home, PgDn/End move, Enter stores the current
// item's id in selected and gives true, Esc gives false, other keys ring the
// bell.  preselect is the id of the item to start on, or MENU2_NO_PRESELECT.
// Items wider than the screen allows (74 visible characters) are cut.  An
// unknown preselect id or a failed read is a fatal internal error.
bool menu2Run(int top, int bottom, int& selected, int preselect);

// ---- the list menu's frame and cursor -------------------------------------------------
// How menu2Run lays a list out, draws it and moves its cursor.  The boot
// shell's list menus keep their items in objects of their own and share this
// code, so that every list on the terminal looks and moves the same.

// The items as the frame sees them.
class ListMenuItems {
 public:
  virtual int itemCount() const = 0;
  // The cursor never stops on a separator.
  virtual bool isSeparator(int i) const = 0;
  // Item i's W + 2 columns between the frame's "| " and " |" (see
  // listMenuItemText and listMenuRule); inverse video is already on when the
  // item is current.
  virtual void drawItem(int i, bool current, int width) const = 0;

 protected:
  ~ListMenuItems() = default;
};

// One run's layout and cursor.
struct ListMenuView {
  int frameTop = 0;
  int frameBottom = 0;
  int itemRows = 0;  // rows inside the frame
  bool scrolling = false;
  int first = 0;    // first item shown
  int current = 0;  // highlighted item
  int width = 0;    // W: widest visible text, at most 74 (a frame of W + 6 columns)
};

// The frame between rows top and bottom (frame rows included) for count
// items: centred vertically when they fit, else the whole area, scrolling.
// widest is the widest item's visible length; W is capped to fit the screen.
void listMenuLayout(ListMenuView& view, int top, int bottom, int count, int widest);
// Item index becomes current, with first shown so that it is on screen.
void listMenuStartAt(ListMenuView& view, int index);
// The frame, its item rows and, when scrolling, the '?' marks and the
// position mark; flushed.
void listMenuDraw(const ListMenuView& view, const ListMenuItems& items);
// Up, Down, PgUp or Home, PgDn or End move the cursor over the separators and
// scroll: true.  Any other key: false, nothing changes.
bool listMenuMove(ListMenuView& view, const ListMenuItems& items, const char* key);
// A text of visible columns and its W - visible + 1 blanks behind a blank.  A
// text wider than W is shown cut, without its colour codes.  reinverse
// switches inverse video on again after the text, whose own colour end may
// have cancelled it.
void listMenuItemText(const char* text, int visible, int width, bool reinverse);
// A separator's rule: W + 2 '-'.
void listMenuRule(int width);

// Formats the text (4096-byte buffer) into dst centred in the width of
// widthTemplate (its length): the blanks on the left, nothing on the right.
// A text longer than the width becomes width letters 'X'.  dst must hold
// width + 1 bytes.
void sprintfCenter(char* dst, const char* widthTemplate, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- the console font -----------------------------------------------------------------

// 256 glyphs of 8 x 16 pixels, 16 bytes each, one byte per row from the top,
// the leftmost pixel in the most significant bit; laid out like code page 866.
constexpr int FONT_GLYPHS = 256;
constexpr int FONT_HEIGHT = 16;
extern const unsigned char g_font[FONT_GLYPHS * FONT_HEIGHT];

// The font's Unicode map: for glyphs 0 to 255 in turn, the code points the
// glyph shows, each list ended by 0xFFFF; 624 values (368 code points) as
// 16-bit little-endian numbers.
constexpr int FONT_UNIMAP_VALUES = 624;
constexpr int FONT_UNIMAP_PAIRS = 368;
extern const unsigned char g_fontUnimap[FONT_UNIMAP_VALUES * 2];

// Installs the font, its Unicode map and the screen map g_acm on
// /dev/console and selects the screen map (ESC "(K").  A failure is
// reported (source "misc", function load_fonts, the failing step's line) and
// the caller goes on with the console's own font.
void load_fonts();

// The installation steps of load_fonts on an open console descriptor: the
// glyphs (when withGlyphs), the Unicode map, the screen map and the ESC "(K".
// Returns 0, or the report line of the step that failed (201 glyphs, 208
// map clear, 234 Unicode map, 239 screen map, 243 write).
int installConsoleFont(int fd, bool withGlyphs);
