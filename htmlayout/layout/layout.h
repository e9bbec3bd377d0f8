// The engine's layout: a box tree computed from a view's document and the
// styles of its elements, in window coordinates.  Blocks flow vertically
// or horizontally (flow: horizontal) with pixel, percentage and share ("*")
// sizes; inline content (texts, images and the built-in controls) breaks
// into lines; tables share their width among columns by pixels,
// percentages and content; boxes with overflow auto or scroll get a
// vertical (or horizontal) scroll bar and keep their scroll position from
// one run to the next; shown popups and menus lie over the page.
//
// Text is measured through TextMeasurer, so that the same code runs under
// the window system (GDI) and in the native tests (a fixed-width measurer).
// A run writes each displayed element's border box into Element::box and
// empties the boxes of the elements that are not shown.  Updates keep them
// so too, except for the rows of a long list out of sight, which catch up
// when read: Layout::borderBox reads an element's box up to date.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dom.h"
#include "style.h"
#include "view.h"

namespace hl {

struct LRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  LRect intersect(const LRect& o) const;
  LRect offset(int dx, int dy) const { return LRect{left + dx, top + dy, right + dx, bottom + dy}; }
  HL_RECT toHl() const { return HL_RECT{left, top, right, bottom}; }
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual int textWidth(const FontSpec& font, const unsigned short* text, size_t units) = 0;
  virtual int lineHeight(const FontSpec& font) = 0;
  // Natural size of an image that the view holds under url.
  virtual bool imageSize(View& /*view*/, const std::string& /*url*/, int& /*w*/, int& /*h*/) { return false; }
};

// A piece of text on one line, drawn in its owner's colour and font.
struct Fragment {
  ElementRef owner;  // the element whose text it is
  std::vector<unsigned short> text;
  LRect rect;
  FontSpec font;
  Color color;
};

// What a box shows besides its children.
enum class BoxKind : uint8_t {
  Normal,
  Image,
  Edit,        // input of text or password
  TextArea,    // plaintext, textarea
  Check,       // input checkbox, button type=checkbox
  Radio,
  Button,
  MenuButton,  // button type=menu: an arrow after its content
  Dropdown,    // select: its caption and an arrow
  DropList,    // the shown list of a dropdown select
  Scrollbar,   // widget type=vscrollbar / hscrollbar
  Rule         // hr
};

// The widths a box's content asks for (border box): the least it can take
// and what it would take on a line of its own.  fill: the box takes
// whatever width it is offered (a table with a column of a percentage or
// share width); max stays the width its content asks for, so that sums of
// widths stay plain numbers.
struct ContentWidths {
  int min = 0, max = 0;
  bool fill = false;
  bool operator==(const ContentWidths&) const = default;
};

// A list of at least this many rows moves only the rows in sight when it
// scrolls (see Box::shiftX), and is searched by halves (Box::kidsIn).
constexpr size_t kManyRows = 16;

// What moving a box touches comes first (scrolling moves every box in
// sight); the style, which is large, after it.
struct Box {
  ElementRef el;  // null for an anonymous box (text of a horizontal flow)
  Box* parent = nullptr;
  BoxKind kind = BoxKind::Normal;
  LRect rect;          // border box, window coordinates
  LRect clip;          // the part that scroll containers above let show
  // The rows of a long list (a table's or a row group's, lying in order one
  // below the other: rowsInOrder) that a scroll or a move of the list left
  // out of sight lag behind, so that a wheel step costs what shows and not
  // what the list holds: the list counts in shiftX/Y how far its rows were
  // moved in all, each row keeps in seenX/Y the count it was last moved to,
  // and lagging tells that some row may owe the difference.  A row that
  // meets the band where the rows show (kidClips' second) never lags; the
  // others catch up when they are read (Layout::boxOf, borderBox and the
  // other readers that say so), and whenever a walk moves all the rows.
  // The clips never lag.
  int shiftX = 0, shiftY = 0, seenX = 0, seenY = 0;
  bool rowsInOrder = false, lagging = false;
  // Row k owes nothing of this list's moves from here on (placed anew).
  void settle(Box& k) const { k.seenX = shiftX, k.seenY = shiftY; }
  // What row k owes of this list's moves, added to dx, dy and settled;
  // nothing when no row lags.
  void takeOwed(Box& k, int& dx, int& dy) const {
    if (!lagging) return;
    dx += shiftX - k.seenX, dy += shiftY - k.seenY;
    settle(k);
  }
  // A long list's columns that change widths lay out again only the rows
  // in sight; the others lag as they do behind a scroll, and are laid out
  // in the new columns when read.  The list counts in columnsPass the
  // columns its rows are to follow, each row keeps in seenColumns the count
  // it was laid out for.  Only a list whose rows all keep their heights in
  // any columns lags so (keepsHeight: each cell holds text that does not
  // wrap, and nothing else), so that where each row lies stays true.
  uint32_t columnsPass = 0, seenColumns = 0;
  bool keepsHeight = false;
  std::vector<std::unique_ptr<Box>> kids;
  std::vector<Fragment> frags;
  // Scrolling (overflow auto/scroll): content size inside the padding box,
  // the offsets applied, and the bars shown.
  bool scrolls = false, vbar = false, hbar = false;
  int contentW = 0, contentH = 0, scrollX = 0, scrollY = 0;
  // Edits: how far the text is moved so that the caret shows.
  int editShiftX = 0, editShiftY = 0;
  bool overlay = false;  // a shown popup, menu or drop-down list
  // A scrolled table keeps its fixed rows (fixedrows=N) in place: they are
  // its last stickyRows children, and the other rows show below stickyBottom.
  size_t stickyRows = 0;
  int stickyBottom = 0;
  // The height came from outside (a pixel, percentage or share height, or
  // the container's): the content does not change it.
  bool definiteHeight = false;
  // The height of what the content box holds (at most the content box's).
  int usedH = 0;
  // What its container laid it out with (Builder::layout's forcedH and
  // pctBase; a row's height from a percentage), so that it can be laid out
  // again in place, and the height it took then (a cell's before its row
  // stretched it).
  int forcedH = -1, pctBase = -1, naturalH = 0;
  // The widths its content asks for, once a layout asked for them: the
  // widths of a subtree that no change touched are not measured again.
  ContentWidths widths;
  bool widthsKnown = false;
  // Its container gave it the width its content asks for (an inline-block,
  // a table of automatic width, an item of a horizontal flow, a cell).
  bool sizedByContent = false;
  uint32_t made = 0;  // the run or update that made it (Layout::pass_)
  BoxStyle st;

  LRect paddingBox() const;
  LRect contentBox() const;
  LRect vbarRect() const;  // empty without a vertical bar
  LRect hbarRect() const;
  // The children below the fixed rows that may meet the band [top, bottom)
  // of window rows, as a range of indices: a table's rows (and a row
  // group's) lie in order one below the other, so a long table is not
  // searched row by row; other boxes give all those children.  A list whose
  // rows lag gives only rows inside the band where its rows show, which are
  // up to date: painting and hit-testing read none that lags.
  std::pair<size_t, size_t> kidsIn(int top, int bottom) const;
  // A table or a row group: its children are rows.
  bool holdsRows() const;
  // What the children may show of a box clipped to clip: {inner, below}.
  // The fixed rows get inner (inside the scroll container's padding box
  // and bars); the children before them get below, the part of inner under
  // the fixed rows.
  std::pair<LRect, LRect> kidClips(const LRect& clip) const;
  const LRect& kidClip(const std::pair<LRect, LRect>& clips, size_t i) const {
    return i + stickyRows < kids.size() ? clips.second : clips.first;
  }
};

constexpr int kScrollbarSize = 16;
// The pixels a line edit keeps after its caret: an edit sized for n
// characters shows n of them whole with the caret after them.
constexpr int kCaretRoom = 2;

// One piece of an image to draw: the part src of the image scaled into dst.
struct ImagePiece {
  LRect src, dst;
};
// The pieces of an image of w x h placed in area as p says, leaving out
// those wholly outside visible (so that a small tile over a long box costs
// what shows).
std::vector<ImagePiece> imagePieces(const LRect& area, int w, int h, const ImagePlacement& p, const LRect& visible);
// Where a box's foreground image of w x h goes: as placed, or by default
// centred in the left padding when the image fits there (an icon before
// the text), else at the content's left, centred vertically.
std::vector<ImagePiece> foregroundPieces(const Box& b, int w, int h, const LRect& visible);
// The rectangles that draw one side of a box's border (0 top, 1 right,
// 2 bottom, 3 left): the whole side when solid, else those of its dashes
// or dots that meet visible.
std::vector<LRect> borderPieces(const Box& b, int side, const LRect& visible);

class Layout {
 public:
  explicit Layout(TextMeasurer& m) : m_(m) {}

  // Elements styled alike under parents styled alike share one resolving of
  // their style in a pass.  Off, each is resolved on its own: the slow form
  // the fuzz entries hold the shared one to.
  void shareResolvedStyles(bool on) { shareResolved_ = on; }

  // Lays the view's document out into a window of width x height.
  void run(View& v, int width, int height);
  // Brings the boxes of the last run up to date with the styles of the
  // elements given (whose states or declarations changed; their descendants
  // follow where what they inherit changed), when the change is one that
  // painting alone shows.  False when the boxes would move: the layout has
  // to run again (the boxes are then left as they were).  damage: what has
  // to be painted again, all that painting draws of the boxes and the texts
  // that took new colours (a text that runs past its box included).
  bool restyle(View& v, const std::vector<Element*>& changed, LRect* damage = nullptr);

  // Brings the boxes of the last run up to date after changes to the
  // elements given (their states, attributes, texts, children or control
  // values) and after scrolling, into a window of width x height.  The box
  // of a changed element (or the box that holds it) is laid out again in
  // place, with the width and the height limits its container gave it; the
  // container follows only where the box's size changed, or the widths its
  // content asks for where they set its width.  A box that grew or shrank
  // moves the boxes after it and grows the boxes around it (they are not
  // measured again) up to one whose size its content does not set: a row
  // that keeps its height (its cells are laid out alone, in the columns,
  // while those keep their widths), a box of a definite height, a scrolled
  // one.  Where that does not hold, the container is laid out again in
  // place, and so on up.  Rows that changed places (a table or tbody named)
  // move with their boxes.  The text, caret or focus of an edit moves only
  // the text inside its box.  A scrolled box moves its content.  A change
  // inside an element that is not laid out (hidden) costs nothing.  Returns
  // what has to be painted again besides the content that moved() lists
  // (window coordinates; empty: nothing).
  LRect update(View& v, const std::vector<Element*>& changed, int width, int height);
  // Scroll containers that update() moved: their content moved by dx, dy
  // inside area, so that a window can move the pixels and paint the strip
  // that comes into view.
  struct Moved {
    LRect area;
    int dx = 0, dy = 0;
  };
  const std::vector<Moved>& moved() const { return moved_; }
  // The last update() laid out only part of the page.
  bool lastUpdatePartial() const { return partial_; }

  // Painting and hit-testing walk the boxes from the root down through
  // Box::kidsIn, and find them up to date.  Other readers ask for them by
  // element, which brings the box (and those above it) up to date first:
  // boxOf, visibleRect, shown, scrollIntoView, the caret's calls.
  const Box* root() const { return root_.get(); }
  const std::vector<std::unique_ptr<Box>>& overlays() const { return overlays_; }
  // The box of an element (its control box for selects), or null.
  const Box* boxOf(const Element* e) const;
  // The border box an element reports (Element::box, the union of its text
  // for an inline element), brought up to date: what reads an element's
  // place outside the layout reads it so, or after one of the calls above
  // named the element.
  LRect borderBox(const Element* e) const;
  // Brings all inside b up to date, for a reader that walks its boxes
  // beyond what shows.
  void settleInside(const Box* b) const;
  // Shown: laid out, visible and not entirely clipped away.
  bool shown(const Element* e) const;
  // The visible part of an element's border box (empty when not shown).
  LRect visibleRect(const Element* e) const;

  struct Hit {
    Element* element = nullptr;
    const Box* box = nullptr;
    enum Part : uint8_t { Content, VBar, HBar } part = Content;
  };
  // The element under a window point: shown popups first, then the page
  // from the top of the painting order down.
  Hit hitTest(int x, int y) const;

  // Scroll positions.  The changes take effect at the next run.
  bool scrollBy(const Element* container, int dx, int dy);
  bool scrollTo(const Element* container, int x, int y);
  // Moves the scroll containers around e so that its box comes into view
  // (up or down only unless sideways).
  bool scrollIntoView(const Element* e, bool sideways = true);
  // e's box shows: scrollIntoView(e, sideways) would move nothing.
  bool inView(const Element* e, bool sideways = true) const;
  // The scroll container (overflow box or the root) that holds e, or null.
  const Box* scrollContainerOf(const Element* e) const;

  // Where a right click opened the context menu (window coordinates).
  void setContextPoint(int x, int y) { contextX_ = x, contextY_ = y; }

  // Edits: the character position nearest to a window point, and the
  // caret's rectangle.
  size_t caretIndexAt(const Element* edit, int x, int y) const;
  LRect caretRect(const Element* edit) const;
  // Lines of an edit's text (UTF-16), as drawn.
  static std::vector<std::vector<unsigned short>> editLines(const Element* edit, bool password);

  int viewWidth() const { return width_; }
  int viewHeight() const { return height_; }
  TextMeasurer& measurer() const { return m_; }

 private:
  struct Scroll {
    ElementRef keep;
    int x = 0, y = 0;
    // a multi-line edit: the caret its position last followed (the wheel
    // and the bar move the text away from an unmoved caret)
    size_t caret = SIZE_MAX;
  };
  class Builder;
  friend class Builder;
  // What scrollIntoView does, or only whether it would move something.
  bool bringIntoView(const Element* e, bool sideways, bool move);
  // What a column's cells ask for.
  struct ColumnNeed {
    Length len;
    int min = 0, max = 0;
    bool fill = false;  // a cell's content takes what it is offered
    bool operator==(const ColumnNeed&) const = default;
  };
  // What the layout keeps between runs about elements holds a use of each
  // element it names, as the boxes do (boxes_ is keyed by the elements of
  // the boxes it points to): a change that takes elements out of the
  // document (a removal, a content replaced) frees none that an entry
  // still names, so no entry is left with a freed key, and no element made
  // later at a freed one's address finds what was kept of the old one.
  // The entries go with the boxes they describe (forget), with a whole
  // run, or, after a partial update, once their elements left the view.
  struct Inline {
    ElementRef keep;
    const Box* box = nullptr;  // the block that holds its text
  };
  struct Styled {
    ElementRef keep;
    BoxStyle st;        // as resolved by the last layout of the element
    bool same = false;  // (while a layout runs) as the one before had it
    bool out = false;   // the layout left it out (hidden, a popup not shown)
    // the parent it inherited from: an element moved elsewhere inherits anew
    // (held, so that no element made later at a freed one's address passes
    // for it)
    ElementRef parent;
    // (while a layout runs) the same for every element whose style came out
    // of the same resolving: what its children's style keys name
    const void* alike = nullptr;
  };
  using StyleMap = std::unordered_map<const Element*, Styled>;
  struct EditMarkup {
    ElementRef keep;
    std::string geometry;  // what of an edit's markup sized it
  };
  // A table as the last run laid it out, so that one row can be laid out
  // again alone.
  struct TableInfo {
    std::vector<ElementRef> keep;  // the table and its rows, which the maps below name
    std::vector<ColumnNeed> cols;
    std::unordered_map<const Element*, std::vector<ColumnNeed>> rowNeeds;  // by row, in the grid
    std::vector<const Element*> rows;
    std::vector<int> colX;
    int sp = 0;
    size_t fixed = 0;  // its fixed rows (fixedrows=N)
    // The heights that rows got from percentages of the table's height.
    struct RowTarget {
      int height = 0;
      float percent = 0;
    };
    std::map<const Element*, RowTarget> rowTarget;
    bool definiteRows = false;  // some rows have them
    // Rows given a part of what the others left of the table's height, by
    // the heights their content asked for.
    std::map<const Element*, int> natural;
    int inner = 0;  // the width the columns shared
    bool heightShared = false;  // it has a height that rows of percentage heights share
    // whether painting drew the frame of something dragged over it (the
    // one state of its own that painting reads besides its style)
    bool dragOver = false;
  };
  // Laying out again in place: from box s up while sizes change.  Each
  // step lays out one box (a row, a cell, any other box) and names the
  // box above it to lay out next (up; null: done).  False: the whole
  // layout has to run.
  bool relayout(Builder& b, Box* s, LRect& damage);
  bool updateBox(Builder& b, Box* s, Box*& up, LRect& damage);
  bool updateCell(Builder& b, Box* s, Box*& up, LRect& damage);
  bool updateRow(Builder& b, Box* row, Box*& up, LRect& damage);
  // Where a changed element's layout starts: its box or the box that
  // holds it (null: nothing shown changed).  False: the whole layout.
  bool startOf(Builder& b, const Element* e, Box*& start);
  // old's place taken by box: what was kept of old goes, box is recorded.
  Box* replace(Builder& b, Box* old, std::unique_ptr<Box> box, LRect& damage);
  // What a row that asked was of the columns of t and asks for need now
  // makes of them: the same columns, columns of the same widths (cols then
  // says what they ask), or others.
  enum class Columns : uint8_t { Same, SameWidths, Wider };
  Columns columnsWith(const TableInfo& t, const Box* table, const Element* row, const std::vector<ColumnNeed>& was,
                      const std::vector<ColumnNeed>& need, std::vector<ColumnNeed>& cols);
  // The widths that the content of b (and so of the boxes above it) asks
  // for may have changed: those known are measured again, from b up to one
  // whose widths stay.  One whose container sized it by them has its
  // container laid out again (up); a cell's row asks its columns.
  bool widthsFrom(Builder& b, Box* from, Box*& up);
  // t's columns ask for cols now and keep their widths: the table's widths
  // and those above it follow.
  bool columnsChanged(Builder& b, TableInfo& t, std::vector<ColumnNeed> cols, Box* tableBox, Box*& up);
  // t's columns ask for cols now: the widths this update measured of the
  // table and the boxes above it go.
  void takeColumns(TableInfo& t, std::vector<ColumnNeed> cols, const Box& tableBox);
  Box* tableBoxOf(const Element* row) const;
  // Done; NotSo: nothing was touched, the change goes another way; Broken:
  // the boxes changed and up (the table, or a box around it) has to be laid
  // out again (null: the whole layout).
  enum class Reorder : uint8_t { Done, NotSo, Broken };
  Reorder reorderRows(Builder& b, const Element* parent, Box*& up, LRect& damage);
  void forgetSubtree(View& v, const Element* e);
  // The scroll positions asked for, brought within the boxes as laid out.
  void keepScrolls();
  // The styles kept of a subtree that is not laid out, and may have changed.
  void dropStyles(const Element* e);
  static bool mayNarrow(const std::vector<ColumnNeed>& need, const std::vector<ColumnNeed>& cols);
  Box* textChangeOnly(const Element* e);
  // child's border box grew by dy at its bottom: the boxes after it move,
  // and the boxes around it grow, up to one whose height does not follow
  // its content.  Returns the box that has to be laid out again when that
  // is not so simple (it is left as it was), else null.
  Box* grow(Box* child, int dy, LRect& damage);
  void moveBox(Box& b, int dx, int dy, const LRect& clip);
  // Row k of h (or any child) moved by dx, dy and by what it owes h, and
  // laid out in h's columns when it lags behind them.
  void moveKid(Box& h, Box& k, int dx, int dy, const LRect& clip);
  bool moveClipped(Box& b, int dx, int dy, const LRect& clip);
  // Row k of h laid out again in place in its table's columns: its box and
  // its cells' boxes stay where they are in memory, for a reader that
  // holds them.
  void relayRow(Box& h, Box& k);
  // The columns of t ask for cols now and take other widths, after the row
  // of rowBox asked for need.  A long list whose rows keep their heights
  // lays out that row and the rows in sight, and the others lag; else up
  // is the table, to lay out again.
  bool recolumn(Builder& b, TableInfo& t, std::vector<ColumnNeed> cols, Box* tableBox, Box* rowBox,
                std::vector<ColumnNeed> need, Box*& up, LRect& damage);
  // The rows of a long list moved by dx, dy: those in sight now, the
  // others when read.  The fixed rows are the caller's to move.
  void shiftRows(Box& h, int dx, int dy);
  void catchUpKid(Box& h, Box& k, const LRect* band = nullptr);
  // The rows of a long list that meet the band where they show, up to date.
  void catchUpShown(Box& h);
  // b and the boxes above it up to date.
  void catchUp(Box& b);
  void catchUpKids(Box& b);
  void catchUpAll(Box& b);
  // The clips of a box and all inside it, and the boxes their elements
  // report; known: the boxes are already listed (they only moved).
  void record(Box& b, const LRect& clip, bool known = false);
  void forget(Box& b);
  void noteInlines(Box& b, bool deep);
  void notePlacesInText(View& v);
  void keepStyle(const Element* e, BoxStyle st);
  void dropDetached(View& v);

  TextMeasurer& m_;
  bool shareResolved_ = true;
  View* view_ = nullptr;
  int width_ = 0, height_ = 0;
  int contextX_ = 0, contextY_ = 0;
  std::unique_ptr<Box> root_;
  std::vector<std::unique_ptr<Box>> overlays_;
  std::unordered_map<const Element*, Box*> boxes_;
  std::unordered_map<const Element*, Inline> inlineIn_;  // inline elements: the block that holds their text
  // elements of the document whose box or note in text went in this
  // update: one not noted again by its end is noted there (notePlacesInText)
  std::vector<ElementRef> unboxed_;
  std::unordered_map<const Element*, EditMarkup> editGeometry_;  // edits: what of their markup sized them
  std::map<const Element*, Scroll> scroll_;
  StyleMap styles_;  // as resolved by the last run
  std::map<const Element*, TableInfo> tables_;
  std::vector<Moved> moved_;
  bool partial_ = false;
  uint32_t pass_ = 0;  // counts runs and updates (Box::made)
  // The widths measured by the run or update under way.
  std::unordered_map<const Element*, ContentWidths> widthsNow_;
  // The builder of the update under way (null outside one).
  Builder* building_ = nullptr;
};

}  // namespace hl
