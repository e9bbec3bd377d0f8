// What the layout and the painter read of an element's computed
// declarations: display and flow, sizes, the box edges, colours, the font,
// text alignment and wrapping, overflow and the images.  Values the page's
// style sheets leave out come from the engine's defaults for the tag and
// its state (buttons, edits, selects, menus, the current row...), and the
// inherited properties (colour, font, alignment, white space, visibility)
// from the parent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hl {

class Element;

struct FontSpec {
  std::string family = "Tahoma";
  int size = 12;  // character cell height in pixels
  bool bold = false, italic = false, underline = false;
  auto operator<=>(const FontSpec&) const = default;
};

enum class Display : uint8_t { None, Inline, Block, InlineBlock, Table, RowGroup, Row, Cell };

// A length as written: auto, pixels, a percentage or a share of what is
// left ("*", "2*").
struct Length {
  enum Kind : uint8_t { Auto, Px, Pct, Flex } kind = Auto;
  float value = 0;
  bool isAuto() const { return kind == Auto; }
  // Pixels against a base (percentages); auto and flex give fallback.
  int resolve(int base, int fallback) const;
  bool operator==(const Length&) const = default;
};

// 0xRRGGBB; set is false for "transparent" and for colours never given.
struct Color {
  uint32_t rgb = 0;
  bool set = false;
  bool operator==(const Color&) const = default;
};

enum class BorderStyle : uint8_t { Solid, Dashed, Dotted };

// How an image covers its box: once, tiled (both ways or along one axis),
// or stretched over the box (expand; with slice edges the corners keep
// their size and the edges stretch along the box).
enum class ImageRepeat : uint8_t { None, Both, X, Y, Expand };

struct ImagePlacement {
  ImageRepeat repeat = ImageRepeat::None;
  bool positioned = false;  // a position was given
  Length x, y;              // of the image's top left corner: pixels, or a percentage of what the image leaves free
  bool sliced = false;      // expand with slice edges (top right bottom left, in pixels of the image)
  int slice[4] = {0, 0, 0, 0};
  bool operator==(const ImagePlacement&) const = default;
};

enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class Align : uint8_t { Start, Center, End };

struct BoxStyle {
  Display display = Display::Inline;
  bool horizontal = false;  // flow: horizontal
  Length width, height, minWidth, maxWidth, minHeight, maxHeight;
  int margin[4] = {0, 0, 0, 0};   // top right bottom left
  bool marginAuto[4] = {false, false, false, false};
  int padding[4] = {0, 0, 0, 0};
  int border[4] = {0, 0, 0, 0};
  Color borderColor[4];
  BorderStyle borderStyle[4] = {BorderStyle::Solid, BorderStyle::Solid, BorderStyle::Solid, BorderStyle::Solid};
  Color background;
  Color color{0, true};
  FontSpec font;
  Align textAlign = Align::Start;
  Align verticalAlign = Align::Start;
  bool nowrap = false, pre = false;
  Overflow overflowX = Overflow::Visible, overflowY = Overflow::Visible;
  bool ellipsis = false;   // text-overflow: ellipsis (a line cut at the box's right edge ends in "...")
  bool invisible = false;  // visibility: hidden (keeps its place)
  bool noOutline = false;  // outline-style: none (no focus frame either)
  int lineHeight = 0;      // 0: the font's
  int spacing = 0;         // border-spacing of tables
  std::string foregroundImage, backgroundImage;  // url()s
  ImagePlacement backgroundPlace, foregroundPlace;

  bool operator==(const BoxStyle&) const = default;
  // The same boxes: the two differ at most in what painting alone shows
  // (colours, the background image).
  bool sameGeometry(const BoxStyle& o) const;
  void copyPaint(const BoxStyle& from);

  int edgeH() const { return padding[1] + padding[3] + border[1] + border[3]; }
  int edgeV() const { return padding[0] + padding[2] + border[0] + border[2]; }
};

// Parsers of single values (exposed for the tests and the painter).
bool parseColor(std::string_view text, Color& out);
Length parseLength(std::string_view text, int fontSize);
int parsePixels(std::string_view text, int fontSize, int fallback);

// The style of e whose parent has the style parent (null for the root).
BoxStyle resolveStyle(const Element* e, const BoxStyle* parent);
// What resolveStyle reads of e besides its declarations, its state, its tag
// and its parent's style: the attributes it reads, with their values, and
// its place (a list item in a menu, a cell's row's valign).  Elements alike
// in all of these get the same style.  (Kept beside resolveStyle: a read
// added there belongs here too.)
std::string styleInputs(const Element* e);

}  // namespace hl
