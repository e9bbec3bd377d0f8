// The console user interface on a real Linux virtual console: a spare
// console, bound over /dev/console in the child's private mount namespace,
// with the screen map installed, keys injected into its input and the screen
// read back from its screen-dump device.  Skipped on a machine without
// virtual consoles.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "console_harness.h"
#include "menu.h"
#include "unicode.h"

using namespace harness;

namespace {

constexpr char32_t TL = 0x250C, TR = 0x2510, BL = 0x2514, BR = 0x2518, H = 0x2500, V = 0x2502;
const std::string Esc = "\033", Up = "\033[A", Down = "\033[B", Home = "\033[1~", End = "\033[4~";

// Each test gets a console of its own with the maps already installed. A test starts a child on
// it, sends keys and compares screen snapshots; columns and rows count from 1.
class VirtualConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = VirtualConsole::unavailable();
    // This has to come before the console is created, so that a machine without one skips the test
    // instead of failing it.
    if (!why.empty()) VK_SKIP_UNAVAILABLE("screen read-back on a virtual console skipped: " << why);
    vc_ = std::make_unique<VirtualConsole>();
    ASSERT_TRUE(vc_->ready());
    // The console as the boot shell leaves it after loading its font: the
    // console's 8-bit set through the screen map.
    ASSERT_EQ(installConsoleFont(vc_->fd(), false), 0);
  }
  // Runs after the test body, when the child held in a local variable is already gone, so the
  // console outlives the process that uses it.
  void TearDown() override { vc_.reset(); }

  // Runs body in a child process with this console as its console device. What body returns is
  // what wait() later gives the test, so results travel back as small numbers.
  std::unique_ptr<TtyChild> start(const std::function<int()>& body) {
    ChildOptions options;
    options.consoleDevice = true;
    options.begin = true;
    return std::make_unique<TtyChild>(vc_->terminal(), body, options);
  }

  std::unique_ptr<VirtualConsole> vc_;
};

// Both ends are included, and a single normal cell makes the answer false.
bool inverseRun(const Screen& s, int x0, int x1, int y) {
  for (int x = x0; x <= x1; ++x)
    if (!s.inverse(x, y)) return false;
  return true;
}

TEST_F(VirtualConsoleTest, TitleStatusRowsAndAFramedBox) {
  // Longer than the space it gets: the MAC text takes 23 of the 80 columns, which leaves 57 for
  // the status, so its tail must be cut.
  const std::string status = "  ENTER Select  ESC Exit" + std::string(46, '.');  // 70 characters
  auto child = start([&] {
    clearScreen();
    topline("Title");
    prnWholeLine(5, "Выбор"_con, false);
    // The address is six raw bytes and the first is 0, so it can only be handled by length, not as
    // a C string.
    bottomlineVsMac(status.c_str(), reinterpret_cast<const unsigned char*>("\x00\x1a\x2b\x3c\x4d\x5e"));
    prnboxVsFrame(1, 1, 80, 25, "A\nBC");
    return waitKeys(KW_ESC);
  });
  // The box is drawn last, so once its second line is visible the title, the centred line and the
  // status line are there too.
  const Screen s = vc_->waitScreen([](const Screen& s) { return s.text(40, 13, 2) == "BC"; });
  // The positions below are worked out for 80 by 25, so another size stops the test here.
  ASSERT_EQ(s.rows, 25) << s.dump();
  ASSERT_EQ(s.columns, 80);

  EXPECT_EQ(s.text(1, 1, 6), "Title ");
  EXPECT_EQ(s.text(65, 1, 16), "Velkor v.5.0.7  ");
  EXPECT_TRUE(inverseRun(s, 1, 80, 1));
  // Five letters in 80 columns leave (80 - 5) / 2 = 37 blanks, so the text starts in column 38.
  EXPECT_EQ(s.text(38, 5, 5), "Выбор");
  EXPECT_FALSE(s.inverse(38, 5));

  EXPECT_EQ(s.text(1, 25, 57), status.substr(0, 57));
  EXPECT_EQ(s.text(58, 25, 23), "MAC: 00.1A.2B.3C.4D.5E ");
  EXPECT_TRUE(inverseRun(s, 1, 80, 25));

  // The example box: frame from column 38, row 11, 6 columns by 4 rows.
  EXPECT_EQ(s.at(38, 11), TL);
  // The width is the longest line, 2, plus a blank and a border on each side: 6. (80 - 6) / 2 = 37
  // puts the left border in column 38, and (25 - 4) / 2 = 10 puts the top in row 11.
  EXPECT_EQ(s.text(39, 11, 4), "────");
  EXPECT_EQ(s.at(43, 11), TR);
  EXPECT_EQ(s.at(38, 12), V);
  EXPECT_EQ(s.text(39, 12, 4), " A  ");
  EXPECT_EQ(s.at(43, 12), V);
  EXPECT_EQ(s.text(39, 13, 4), " BC ");
  EXPECT_EQ(s.at(38, 14), BL);
  EXPECT_EQ(s.at(43, 14), BR);
  EXPECT_EQ(s.at(37, 12), U' ');
  EXPECT_EQ(s.at(44, 12), U' ');
  EXPECT_FALSE(s.inverse(40, 12));

  ASSERT_TRUE(child->key(Esc));
  EXPECT_EQ(child->wait(), 2);
}

// ---- menus -------------------------------------------------------------------------------

struct Item {
  int id;
  std::string text;
};

// Packs the outcome of a menu into one number: 100 plus the selected id, or 50 when the menu was
// left without a choice.
std::function<int()> menuBody(std::vector<Item> items, int top, int bottom, int preselect) {
  // Captures by value, because the returned function outlives the parameters of menuBody.
  return [=] {
    menu2Clear();
    for (const auto& item : items) menu2Add(item.id, item.text.c_str());
    // If a choice were reported without setting selected, the result would be 100 - 99 = 1, which
    // no test here expects.
    int selected = -99;
    const bool chosen = menu2Run(top, bottom, selected, preselect);
    return chosen ? 100 + selected : 50;
  };
}

// The frame on the screen: its corners.
struct Frame {
  // Positions start at 1, so 0 means that the corner was not found.
  int left = 0, right = 0, top = 0, bottom = 0;
};

// Finds the first upper left corner row by row, then follows its row and its column to the other
// corners. bottom stays 0 until the lower left corner is on the screen, which lets callers wait
// for a drawn frame.
Frame findFrame(const Screen& s) {
  Frame f;
  for (int y = 1; y <= s.rows && !f.left; ++y)
    for (int x = 1; x <= s.columns; ++x)
      if (s.at(x, y) == TL) {
        f.left = x;
        f.top = y;
        break;
      }
  if (!f.left) return f;
  for (int x = f.left; x <= s.columns; ++x)
    if (s.at(x, f.top) == TR) f.right = x;
  for (int y = f.top; y <= s.rows; ++y)
    if (s.at(f.left, y) == BL) f.bottom = y;
  return f;
}

std::vector<Item> numbered(int n) {
  std::vector<Item> items;
  // The leading zero keeps all texts 7 characters wide for up to 100 items, and the id equals the
  // position in the list.
  for (int i = 0; i < n; ++i) items.push_back({i, "Item " + std::string(i < 10 ? "0" : "") + std::to_string(i)});
  return items;
}

TEST_F(VirtualConsoleTest, FewItemsAreCentred) {
  auto child = start(menuBody({{1, "Network"}, {2, "Wi-Fi"}, {3, "Video card"}, {4, "Editor"}, {5, "Install"}}, 3, 22,
                              MENU2_NO_PRESELECT));
  Screen s = vc_->waitScreen([](const Screen& s) { return findFrame(s).bottom > 0; });
  const Frame f = findFrame(s);
  // W = 10: a frame of 16 columns from column 33; rows 9 to 15.
  EXPECT_EQ(f.top, 9) << s.dump();
  // Five items and two borders take 7 of the 20 rows from 3 to 22. (20 - 7) / 2 = 6 rows stay free
  // above, so the frame runs from 9 to 15.
  EXPECT_EQ(f.bottom, 15);
  EXPECT_EQ(f.left, 33);
  EXPECT_EQ(f.right, 48);
  EXPECT_EQ(s.at(48, 15), BR);
  const char* texts[] = {"Network", "Wi-Fi", "Video card", "Editor", "Install"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.at(33, 10 + i), V);
    EXPECT_EQ(s.at(48, 10 + i), V) << "no scroll marks";
    EXPECT_EQ(s.text(36, 10 + i, 10), (texts[i] + std::string(10, ' ')).substr(0, 10));
    // The highlight covers the text and one blank on each side, 12 columns for W = 10. Without a
    // preselected item it starts on the first row.
    EXPECT_EQ(inverseRun(s, 35, 46, 10 + i), i == 0) << i;
  }
  EXPECT_FALSE(s.inverse(34, 10));
  EXPECT_FALSE(s.inverse(47, 10));

  // Two steps down and one up end on the second item, in row 11; its id 2 comes back as 102.
  ASSERT_TRUE(child->key(Down));
  ASSERT_TRUE(child->key(Down));
  ASSERT_TRUE(child->key(Up));
  s = vc_->waitScreen([](const Screen& s) { return s.inverse(40, 11); });
  EXPECT_TRUE(inverseRun(s, 35, 46, 11));
  EXPECT_FALSE(s.inverse(40, 10));
  EXPECT_FALSE(s.inverse(40, 12));
  ASSERT_TRUE(child->key("\r"));
  EXPECT_EQ(child->wait(), 102);
}

TEST_F(VirtualConsoleTest, ManyItemsScrollWithTheMarks) {
  auto child = start(menuBody(numbered(30), 3, 22, MENU2_NO_PRESELECT));
  Screen s = vc_->waitScreen([](const Screen& s) { return findFrame(s).bottom > 0; });
  Frame f = findFrame(s);
  // The frame keeps rows 3 and 22: 18 item rows.  W = 7: 13 columns from 34.
  EXPECT_EQ(f.top, 3) << s.dump();
  EXPECT_EQ(f.bottom, 22);
  EXPECT_EQ(f.left, 34);
  EXPECT_EQ(f.right, 46);
  // Checks one scroll position: the item in the top row, the highlighted item and the screen row
  // of the mark on the right border. It reads s by reference, so s must be refreshed before each
  // call.
  auto check = [&](int firstShown, int current, int markRow) {
    for (int r = 0; r < 18; ++r) {
      const int item = firstShown + r;
      EXPECT_EQ(s.text(37, 4 + r, 7), numbered(30)[item].text) << "row " << 4 + r;
      EXPECT_EQ(s.inverse(37, 4 + r), item == current) << "row " << 4 + r;
    }
    EXPECT_EQ(s.at(46, 4), U'?');
    EXPECT_EQ(s.at(46, 21), U'?');
    // The mark, byte 0xA6 (U+00A6), has no glyph in the font's map.  A
    // console in 8-bit mode then shows the glyph at the byte's own position
    // (ж); one that substitutes shows the replacement glyph, the square.
    for (int y = 5; y <= 20; ++y) {
      if (y == markRow) {
        EXPECT_TRUE(s.at(46, y) == U'ж' || s.at(46, y) == U'\u25A0') << "row " << y;
      } else {
        EXPECT_EQ(s.at(46, y), V) << "row " << y;
      }
    }
  };
  check(0, 0, 5);

  ASSERT_TRUE(child->key(End));
  s = vc_->waitScreen([](const Screen& s) { return s.text(37, 21, 7) == "Item 29"; });
  // The last page starts at 30 - 18 = 12. The mark's place is (29 + 1) * 14 / 30 + 1 = 15, counted
  // from row 5, so it stands in row 20.
  check(12, 29, 20);

  ASSERT_TRUE(child->key(Up));
  // Item 28 is already visible, so only the highlight and the mark move and the page still starts
  // at 12.
  s = vc_->waitScreen([](const Screen& s) { return s.inverse(37, 20); });
  check(12, 28, 19);  // (28 + 1) * 14 / 30 + 1 = 14

  ASSERT_TRUE(child->key(Home));
  s = vc_->waitScreen([](const Screen& s) { return s.text(37, 4, 7) == "Item 00"; });
  check(0, 0, 5);

  ASSERT_TRUE(child->key(Esc));
  EXPECT_EQ(child->wait(), 50);
}

TEST_F(VirtualConsoleTest, PreselectedItem) {
  auto child = start(menuBody(numbered(30), 3, 22, 25));
  const Screen s = vc_->waitScreen([](const Screen& s) { return s.text(37, 21, 7) == "Item 25"; });
  // The preselected item is brought in as the last of the 18 visible rows, so the first one is 25
  // - 17 = 8.
  EXPECT_EQ(s.text(37, 4, 7), "Item 08") << s.dump();
  EXPECT_TRUE(s.inverse(37, 21));
  EXPECT_FALSE(s.inverse(37, 20));
  ASSERT_TRUE(child->key("\r"));
  EXPECT_EQ(child->wait(), 125);
}

TEST_F(VirtualConsoleTest, SeparatorsAndOtherKeys) {
  auto child = start(menuBody({{-1, "-"}, {1, "One"}, {-1, "-"}, {2, "Two"}}, 1, 25, MENU2_NO_PRESELECT));
  // Four items fit: frame rows 10 to 15; W = 3, 9 columns from column 36.
  Screen s = vc_->waitScreen([](const Screen& s) { return findFrame(s).bottom > 0; });
  const Frame f = findFrame(s);
  EXPECT_EQ(f.top, 10) << s.dump();
  EXPECT_EQ(f.left, 36);
  EXPECT_EQ(f.right, 44);
  // An item with the text "-" is drawn as a rule of W + 2 = 5 dashes, as wide as the highlight.
  EXPECT_EQ(s.text(36, 11, 9), "│ ----- │");
  EXPECT_EQ(s.text(36, 12, 9), "│  One  │");
  EXPECT_EQ(s.text(36, 13, 9), "│ ----- │");
  // The menu starts on the first item even though it is a rule.
  EXPECT_TRUE(inverseRun(s, 38, 42, 11));

  // Takes a fresh screen on every call and looks for the highlight in column 40, in the middle of
  // the items. 0 means no row is highlighted at that moment.
  auto currentRow = [&] {
    s = vc_->screen();
    for (int y = 11; y <= 14; ++y)
      if (s.inverse(40, y)) return y;
    return 0;
  };
  // Another key rings the bell and changes nothing.
  ASSERT_TRUE(child->key("x"));
  // Once the child is reading again, it has finished with the key, so an unchanged highlight
  // really is the answer to it.
  ASSERT_TRUE(child->waitReading());
  EXPECT_EQ(currentRow(), 11);
  // Rules are stepped over: Home goes to row 12 and not 11, and Down goes from 12 to 14. At either
  // end the highlight stays where it is. The last move leaves it on "One", whose id 1 gives 101.
  const struct {
    std::string key;
    int row;
  } moves[] = {{Home, 12}, {Down, 14}, {Down, 14}, {Up, 12}, {Up, 12}, {End, 14}, {Up, 12}};
  for (const auto& m : moves) {
    ASSERT_TRUE(child->key(m.key));
    // The screen is polled because the redraw follows the key with some delay.
    EXPECT_TRUE(waitFor([&] { return currentRow() == m.row; }, 5000)) << "after a key: row " << currentRow()
                                                                      << " instead of " << m.row;
  }
  ASSERT_TRUE(child->key("\r"));
  EXPECT_EQ(child->wait(), 101);
  // Where this device is missing, ringing the bell cannot work, and the child must have logged
  // that while the menu carried on.
  if (access("/dev/vc/0", F_OK) != 0) {
    EXPECT_NE(child->log().find("bell: -- ERROR -- INTERNAL ERROR (2)."), std::string::npos) << child->log();
  }
}

TEST_F(VirtualConsoleTest, ItemsWiderThanTheScreenAreCut) {
  const std::string wide(79, 'W');
  // 79 bytes: 75 shown characters and a colour end.
  const std::string red = std::string(75, 'r') + COLOR_END;
  auto child = start(menuBody({{1, wide}, {2, red}, {3, "short"}}, 1, 25, MENU2_NO_PRESELECT));
  const Screen s = vc_->waitScreen([](const Screen& s) { return findFrame(s).bottom > 0; });
  const Frame f = findFrame(s);
  // The widest frame the screen holds: columns 1 to 80.
  EXPECT_EQ(f.left, 1) << s.dump();
  EXPECT_EQ(f.right, 80);
  for (int y = f.top + 1; y < f.bottom; ++y) {
    EXPECT_EQ(s.at(1, y), V);
    EXPECT_EQ(s.at(80, y), V);
  }
  // Borders and blanks take 6 of the 80 columns, so 74 characters of text remain. Inside the frame
  // that makes 2 + 74 + 2 = 78.
  EXPECT_EQ(s.text(2, f.top + 1, 78), "  " + std::string(74, 'W') + "  ");
  EXPECT_EQ(s.text(2, f.top + 2, 78), "  " + std::string(74, 'r') + "  ");
  EXPECT_EQ(s.text(2, f.top + 3, 78), "  short" + std::string(71, ' '));
  ASSERT_TRUE(child->key(Esc));
  EXPECT_EQ(child->wait(), 50);
}

// ---- the fatal-error screen ----------------------------------------------------------------

// The first row holding text (0 when none does).
int findRow(const Screen& s, const std::string& text) {
  for (int y = 1; y <= s.rows; ++y)
    if (s.row(y).find(text) != std::string::npos) return y;
  return 0;
}

TEST_F(VirtualConsoleTest, FatalErrorScreen) {
  auto child = start([] {
    clearScreen();
    // One character more than the 64 columns in front of the version text, which starts in column
    // 65. That makes topline take the fatal-error path.
    topline(std::string(65, 't').c_str());
    return 3;  // not reached
  });
  // Waits for the lowest of the contact lines checked below, so the frame and the error text above
  // it are already drawn.
  const Screen s = vc_->waitScreen([](const Screen& s) { return findRow(s, "ICQ:") > 0; });
  const int frameRow = findRow(s, "┌");
  ASSERT_GT(frameRow, 0) << s.dump();
  // The full row is 18 + 1 + 42 + 1 + 18 = 80 columns. The inner function repeats the line
  // character as a string, because it takes several bytes in UTF-8 and a fill by char cannot hold
  // it.
  EXPECT_EQ(s.row(frameRow), std::string(18, ' ') + "┌" + [] {
    std::string r;
    for (int i = 0; i < 42; ++i) r += "─";
    return r;
  }() + "┐" + std::string(18, ' '));
  EXPECT_EQ(s.text(19, frameRow + 1, 44), "│ При загрузке терминала произошла ошибка. │");
  EXPECT_EQ(s.at(19, frameRow + 2), BL);
  EXPECT_EQ(s.at(62, frameRow + 2), BR);

  const int error = findRow(s, "ОШИБКА: INTERNAL ERROR");
  ASSERT_GT(error, frameRow) << s.dump();
  // The file, line and function are part of the expected text, so the number here has to follow
  // the place in topline that reports the error.
  const char* lines[] = {"Velkor v.5.0.7", "File: console", "Line: 393", "Function: topline",
                         "Please, report this information to Velkor tech support."};
  // rfind with position 0 tests whether the row starts with the text; what follows it in the row
  // does not matter.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.row(error + 1 + i).rfind(lines[i], 0), 0u) << s.dump();

  // The contact lines' colons line up.
  const int forum = findRow(s, "Служба поддержки, форум: ");
  ASSERT_GT(forum, error) << s.dump();
  // The forum label is 24 characters long with its colon. The shorter labels are indented, to
  // columns 19 and 21, so that their colons fall in column 24 too.
  EXPECT_EQ(s.at(24, forum), U':');
  EXPECT_EQ(s.text(19, forum + 1, 6), "email:");
  EXPECT_EQ(s.text(21, forum + 2, 4), "ICQ:");
  EXPECT_EQ(s.row(forum - 1).rfind("Документацию можно найти по адресу ", 0), 0u);
  child->end();
}

// ---- the font ---------------------------------------------------------------------------------

std::set<std::pair<unsigned, unsigned>> mapPairs() {
  // Rebuilds the font's map as pairs of character and glyph position, the form in which the kernel
  // returns it. The glyph number rises at each terminator.
  std::set<std::pair<unsigned, unsigned>> pairs;
  int glyph = 0;
  for (int i = 0; i < FONT_UNIMAP_VALUES; ++i) {
    const unsigned v = g_fontUnimap[2 * i] | (g_fontUnimap[2 * i + 1] << 8);
    if (v == 0xFFFF)
      ++glyph;
    else
      pairs.emplace(v, glyph);
  }
  return pairs;
}

void expectMapsInstalled(int fd) {
  std::vector<unipair> entries(4096);
  unimapdesc desc{};
  // entry_ct works both ways: it tells the kernel how many entries fit, and comes back as the
  // number it filled in.
  desc.entry_ct = static_cast<unsigned short>(entries.size());
  desc.entries = entries.data();
  ASSERT_EQ(ioctl(fd, GIO_UNIMAP, &desc), 0) << std::strerror(errno);
  std::set<std::pair<unsigned, unsigned>> installed;
  for (int i = 0; i < desc.entry_ct; ++i) installed.emplace(entries[i].unicode, entries[i].fontpos);
  // The count is checked separately because the set would hide a pair that was returned twice.
  EXPECT_EQ(desc.entry_ct, FONT_UNIMAP_PAIRS);
  EXPECT_EQ(installed, mapPairs());

  // The screen map gives the Unicode character for each of the 256 byte values and must match
  // g_acm entry by entry.
  unsigned short screenMap[E_TABSZ];
  ASSERT_EQ(ioctl(fd, GIO_UNISCRNMAP, screenMap), 0);
  for (int b = 0; b < E_TABSZ; ++b) EXPECT_EQ(screenMap[b], g_acm[b]) << b;
}

TEST_F(VirtualConsoleTest, UnicodeAndScreenMapsReadBack) {
  // SetUp installed them without the glyphs.
  expectMapsInstalled(vc_->fd());
}

TEST_F(VirtualConsoleTest, LoadFonts) {
  // The kernel hands out 32 bytes per glyph whatever the font's height, so the buffer is sized by
  // that and not by FONT_HEIGHT.
  static unsigned char probe[FONT_GLYPHS * 32];
  const bool glyphsSupported = ioctl(vc_->fd(), GIO_FONT, probe) == 0;
  // Saved at once, because later calls may overwrite errno before the skip message uses it.
  const int probeError = errno;
  ChildOptions options;
  options.consoleDevice = true;
  // load_fonts runs in the child, where the console device is this test console; the parent then
  // reads the result back through its own descriptor.
  TtyChild child(vc_->terminal(), [] {
    load_fonts();
    return 0;
  }, options);
  if (glyphsSupported) {
    ASSERT_EQ(child.wait(), 0);
    static unsigned char slots[FONT_GLYPHS * 32];
    ASSERT_EQ(ioctl(vc_->fd(), GIO_FONT, slots), 0);
    // Slots lie 32 bytes apart while the font's glyphs lie FONT_HEIGHT apart, so each glyph is
    // compared on its own and the rest of its slot is ignored.
    for (int g = 0; g < FONT_GLYPHS; ++g)
      EXPECT_EQ(std::memcmp(slots + g * 32, g_font + g * FONT_HEIGHT, FONT_HEIGHT), 0) << "glyph " << g;
    expectMapsInstalled(vc_->fd());
    return;
  }
  // This console driver keeps no fonts: the loader's failure path, for real:
  // reported, and the program goes on.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_NE(child.log().find("load_fonts: -- ERROR"), std::string::npos) << child.log();
  VK_SKIP_UNAVAILABLE("this console driver has no font support (GIO_FONT: "
                      << std::strerror(probeError) << "): glyph read-back skipped; the failure path was checked");
}

}  // namespace
