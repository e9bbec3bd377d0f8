// Shared by the layout's files alone: the builder of one run (its members are defined in
// layout.cpp) and the small helpers that the updates and the queries use as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout.h"
#include "htmlayout/core/text.h"

namespace hl {

inline void appendUnits(U16& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<unsigned short>(0xD800 + (c >> 10)));
    out.push_back(static_cast<unsigned short>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<unsigned short>(c));
  }
}

inline std::string typeOf(const Element* e) { return lowerAscii(e->attrOr("type")); }

inline bool isDropdownSelect(const Element* e) {
  return e->tag() == "select" && !e->hasAttr("size") && !e->hasAttr("multiple");
}

inline void translate(Box& b, int dx, int dy) {
  if (!dx && !dy) return;
  b.rect = b.rect.offset(dx, dy);
  if (b.stickyRows) b.stickyBottom += dy;
  for (Fragment& f : b.frags) f.rect = f.rect.offset(dx, dy);
  for (auto& k : b.kids) translate(*k, dx, dy);
}

// The rows of a table or a row group (those below its fixed rows) lie one
// below the other, as the halving searches over them and the rows that lag
// behind a scroll ask (Box::kidsIn, Box::shiftX).
inline bool rowsInOrder(const Box& b) {
  if (!b.holdsRows()) return false;
  const size_t end = b.kids.size() - b.stickyRows;
  for (size_t i = 1; i < end; ++i) {
    const LRect &a = b.kids[i - 1]->rect, &c = b.kids[i]->rect;
    if (c.top < a.top || c.bottom < a.bottom) return false;
  }
  return true;
}

// What of an edit's markup its box's size follows (besides its style).
inline std::string editGeometry(const Element* e) {
  return e->attrOr("type") + '\n' + e->attrOr("size") + '\n' + e->attrOr("rows");
}

// One run of the layout, or the part of one that an update lays out again.
class Layout::Builder {
 public:
  Builder(Layout& l, View& v) : L(l), v(v), m(l.m_) {}

  Layout& L;
  View& v;
  TextMeasurer& m;
  Layout::StyleMap styles;
  std::map<const Element*, LRect> inlineRects;
  std::map<const Element*, Box*> inlineIn;
  std::map<const Element*, int> stamps;
  int stampCounter = 0;
  // Laying out part of the page: the styles of the last run (prior) serve
  // the elements that no change named and whose parents kept their styles,
  // and the widths measured then serve the subtrees that no change touched.
  Layout::StyleMap* prior = nullptr;
  std::unordered_set<const Element*> changed;  // named by the changes
  std::unordered_set<const Element*> above;    // the elements above them
  void setChanged(const std::vector<Element*>& els);
  // e or an element above it was named: its style may have changed.
  bool underChanged(const Element* e);
  // The widths of e's content may have changed.
  bool touched(const Element* e) { return above.count(e) || underChanged(e); }

  const BoxStyle& styleOf(const Element* e) { return styled(e).st; }
  Layout::Styled& styled(const Element* e);
  // What resolving e's style reads: the same key gives the same style.
  // Elements styled alike under parents styled alike (the rows and cells
  // of a long list) are resolved once a pass.
  struct StyleKey {
    const void* decls = nullptr;   // its shared declarations
    const void* parent = nullptr;  // its parent's Styled::alike
    uint32_t state = 0;
    std::string tag;
    std::string attrs;  // the attributes resolving reads, with their values
    bool operator==(const StyleKey&) const = default;
  };
  struct StyleKeyHash {
    size_t operator()(const StyleKey& k) const;
  };
  std::unordered_map<StyleKey, BoxStyle, StyleKeyHash> resolved;
  // This layout asked for e's style.
  bool looked(const Element* e) const { return styles.count(e) || kept_.count(e); }

  // ---- text measuring
  int width(const FontSpec& f, const U16& t);
  int lineHeight(const BoxStyle& st);
  int charWidth(const FontSpec& f);

  // ---- what is shown
  bool hiddenByBehavior(const Element* e);
  bool inFlow(const Element* e);
  bool blockLevel(const Element* e);

  // ---- intrinsic widths (border box)
  using Intrinsic = ContentWidths;
  Intrinsic clampIntrinsic(const BoxStyle& st, Intrinsic in);
  // Measured once per element and layout (Layout::widthsNow_), and taken
  // from the boxes of the last one where no change touched the element.
  Intrinsic intrinsic(const Element* e);
  // cols: a table's columns as they ask now (else measured from its rows).
  Intrinsic measure(const Element* e, const std::vector<Layout::ColumnNeed>* cols = nullptr);
  // The widths of a table whose columns ask for cols.
  Intrinsic tableWidths(const Element* table, const std::vector<Layout::ColumnNeed>& cols);
  void naturalImage(const Element* e, int& w, int& h);
  static U16 toUnits(std::string_view utf8);

  // ---- inline content
  struct Item {
    enum Kind : uint8_t { Word, Space, Break, Atom } kind = Word;
    const Element* owner = nullptr;  // text: its element; atom: the atom
    U16 text;
    int w = 0, h = 0;
    bool nowrap = false;
  };
  void collectText(const Element* textNode, std::vector<Item>& out, bool& lastSpace);
  void collectInline(const Element* node, std::vector<Item>& out, bool& lastSpace);
  Intrinsic runIntrinsic(const std::vector<const Element*>& run, const BoxStyle& container);
  int layoutRun(Box& b, const std::vector<const Element*>& run, int x, int y, int w);
  void noteInline(Box& container);

  // ---- boxes
  std::unique_ptr<Box> makeBox(const Element* e, Box* parent);
  int clampWidth(const BoxStyle& st, int w, int base);
  // byContent: the width is the one c's content asks for.
  int blockWidth(const Element* c, int cw, bool* byContent = nullptr);
  void layout(Box& b, int x, int y, int w, int forcedH, int pctBase);
  void textScroll(Box& b, size_t caretLine);
  void keepFixedRows(Box& b);
  int controlHeight(Box& b, int innerW);
  size_t editShift(Box& b);
  int layoutContent(Box& b, int cx, int cy, int cw, int defH, bool soft);
  int layoutVertical(Box& b, int cx, int cy, int cw, int defH, bool soft);
  int verticalPass(Box& b, int cx, int cy, int cw, int defH, const std::map<const Element*, int>& shares);
  int layoutHorizontal(Box& b, int cx, int cy, int cw, int defH);

  // ---- tables
  struct Grid {
    std::vector<const Element*> rows;
    std::vector<std::vector<const Element*>> cells;
    size_t columns = 0;
  };
  static int spanOf(const Element* cell);
  std::vector<const Element*> rowsOf(const Element* table);
  // The in-flow cells of a row, as layoutRow lays them out.
  std::vector<const Element*> cellsOf(const Element* row);
  Grid gridOf(const Element* table);
  float rowPercent(const Element* row, const std::vector<const Element*>& cells);
  int spacingOf(const Element* table);
  using ColSpec = Layout::ColumnNeed;
  std::vector<ColSpec> rowNeeds(const std::vector<const Element*>& cells);
  static void addNeeds(std::vector<ColSpec>& cols, const std::vector<ColSpec>& need);
  std::vector<ColSpec> columnSpecs(const Grid& g, Layout::TableInfo* keep = nullptr);
  Intrinsic tableIntrinsic(const Element* table);
  static std::vector<int> columnWidths(const std::vector<ColSpec>& cols, int W);
  int layoutTable(Box& b, int cx, int cy, int cw, int defH);
  std::unique_ptr<Box> layoutRow(const Element* row, Box* holder, const std::vector<const Element*>& cells,
                                 const std::vector<int>& colX, int sp, int cx, int cw, int y, int target);
  // A cell laid out in its row made as high as the row (rowH), its content
  // placed as its vertical alignment says.
  static void stretchCell(Box& cb, int rowH);
  // Whether a row keeps its height in any columns (Box::keepsHeight).
  static bool keepsHeight(const Box& row);
  // How far a cell's content lies below its top in a row of height rowH.
  static int cellShift(const Box& cb, int rowH);

  // ---- popups
  void layoutPopup(const Element* p);
  static bool inMenuItem(const Element* li);

  // ---- after the run
  void record(Box& b, const LRect& clip);

 private:
  std::unordered_map<const Element*, Layout::Styled*> kept_;  // the styles taken from prior
  std::unordered_map<const Element*, bool> under_;            // underChanged's answers
};

}  // namespace hl
