// What is asked of a finished layout: the geometry of its boxes and of what painting draws in
// them, where elements lie and what shows of them, hit-testing, scroll positions and the caret.
#include "layout.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controls.h"
#include "layout_internal.h"

namespace hl {

LRect LRect::intersect(const LRect& o) const {
  LRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// The border widths run top, right, bottom, left, and padding uses the same order. Nothing is
// clamped, so borders wider than the box leave right below left.
LRect Box::paddingBox() const {
  return LRect{rect.left + st.border[3], rect.top + st.border[0], rect.right - st.border[1], rect.bottom - st.border[2]};
}

// Gives two clips for what lies inside: the first leaves the fixed rows out of account, the second
// begins below them and serves the other rows.
std::pair<LRect, LRect> Box::kidClips(const LRect& clip) const {
  LRect inner = clip;
  if (scrolls) {
    LRect pb = paddingBox();
    pb.right -= vbar ? kScrollbarSize : 0;
    pb.bottom -= hbar ? kScrollbarSize : 0;
    inner = clip.intersect(pb);
  }
  LRect below = inner;
  // The new top stays within inner. With inner at 0..50 and stickyBottom at 80 it becomes 50,
  // which leaves nothing to show instead of a rectangle turned over.
  if (stickyRows) below.top = std::min(below.bottom, std::max(below.top, stickyBottom));
  return {inner, below};
}

LRect Box::contentBox() const {
  const LRect p = paddingBox();
  return LRect{p.left + st.padding[3], p.top + st.padding[0], p.right - st.padding[1] - (vbar ? kScrollbarSize : 0),
               p.bottom - st.padding[2] - (hbar ? kScrollbarSize : 0)};
}

// The bar ends above the horizontal one, and hbarRect stops short of this one, so the corner
// between them belongs to neither.
LRect Box::vbarRect() const {
  if (!vbar) return {};
  const LRect p = paddingBox();
  return LRect{p.right - kScrollbarSize, p.top, p.right, p.bottom - (hbar ? kScrollbarSize : 0)};
}

// Gives a half-open range of indices into kids. The fixed rows are the last stickyRows kids and
// are never in it, so a caller has to go through them itself.
std::pair<size_t, size_t> Box::kidsIn(int top, int bottom) const {
  const size_t end = kids.size() - stickyRows;
  // The halving needs tops and bottoms that never decrease, so without that order every row is
  // given. A short list is given whole too, unless it lags, since its stored rectangles may then
  // be out of date.
  if (!rowsInOrder || (end < kManyRows && !lagging)) return {0, end};
  if (lagging) {
    // the rows out of sight may lag: only those in sight are given
    const LRect band = kidClips(clip).second;
    top = std::max(top, band.top), bottom = std::min(bottom, band.bottom);
    if (bottom <= top) return {end, end};
  }
  // where the rows lie now: a row that lags is found at its place all the same
  const int sy = shiftY;
  // A row's stored place is corrected by the scrolling it has not yet seen: with shiftY at -30,
  // seenY at 0 and a stored bottom of 100, it ends at 70 now.
  const auto from = std::partition_point(kids.begin(), kids.begin() + static_cast<std::ptrdiff_t>(end),
                                         [&](const std::unique_ptr<Box>& k) { return k->rect.bottom + sy - k->seenY <= top; });
  // Starting at from keeps the range from running backwards. bottom itself is outside: asked for
  // 100..101, a row at 80..100 is left out and one at 100..120 is given.
  const auto to = std::partition_point(from, kids.begin() + static_cast<std::ptrdiff_t>(end),
                                       [&](const std::unique_ptr<Box>& k) { return k->rect.top + sy - k->seenY < bottom; });
  return {static_cast<size_t>(from - kids.begin()), static_cast<size_t>(to - kids.begin())};
}

bool Box::holdsRows() const {
  if (st.display == Display::Table) return true;
  // A row group counts only directly inside a table's box, and a box that shares its parent's
  // element does not count.
  return parent && parent->st.display == Display::Table && el && parent->el.get() != el.get() &&
         (el->tag() == "tbody" || el->tag() == "thead" || el->tag() == "tfoot");
}

LRect Box::hbarRect() const {
  if (!hbar) return {};
  const LRect p = paddingBox();
  return LRect{p.left, p.bottom - kScrollbarSize, p.right - (vbar ? kScrollbarSize : 0), p.bottom};
}

// ---- painting geometry ----------------------------------------------------------------------------

std::vector<ImagePiece> imagePieces(const LRect& area, int w, int h, const ImagePlacement& p, const LRect& visible) {
  std::vector<ImagePiece> out;
  // Sizes of zero must stop here: the tiling below divides by w and h and steps by them.
  if (w <= 0 || h <= 0 || area.empty()) return out;
  // show only decides which pieces are worth giving. The pieces themselves are not cut to it, so
  // they may reach past what is visible.
  const LRect show = area.intersect(visible);
  if (show.empty()) return out;
  const LRect whole{0, 0, w, h};
  if (p.repeat == ImageRepeat::Expand) {
    if (!p.sliced) {
      out.push_back({whole, area});
      return out;
    }
    // nine pieces: corners as they are, edges stretched along, the middle both ways
    const int st = std::min(p.slice[0], h), sb = std::min(p.slice[2], h - st);
    const int sl = std::min(p.slice[3], w), sr = std::min(p.slice[1], w - sl);
    // The same limit holds for the area. At 12 high with two slices of 8, the top keeps 8 and the
    // bottom strip is squeezed into 4.
    const int dt = std::min(st, area.height()), db = std::min(sb, area.height() - dt);
    const int dl = std::min(sl, area.width()), dr = std::min(sr, area.width() - dl);
    const int sx[4] = {0, sl, w - sr, w}, sy[4] = {0, st, h - sb, h};
    const int dx[4] = {area.left, area.left + dl, area.right - dr, area.right};
    const int dy[4] = {area.top, area.top + dt, area.bottom - db, area.bottom};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const LRect src{sx[c], sy[r], sx[c + 1], sy[r + 1]}, dst{dx[c], dy[r], dx[c + 1], dy[r + 1]};
        // A slice of zero, or slices that use up the whole image, leave empty bands, which are
        // skipped.
        if (!src.empty() && !dst.empty() && !dst.intersect(show).empty()) out.push_back({src, dst});
      }
    return out;
  }
  // the anchor tile, then as many more as the repeat asks for over what shows
  const int x0 = area.left + (p.positioned ? p.x.resolve(area.width() - w, 0) : 0);
  const int y0 = area.top + (p.positioned ? p.y.resolve(area.height() - h, 0) : 0);
  const bool alongX = p.repeat == ImageRepeat::Both || p.repeat == ImageRepeat::X;
  const bool alongY = p.repeat == ImageRepeat::Both || p.repeat == ImageRepeat::Y;
  auto firstAt = [](int anchor, int size, int from) {
    // the last tile start at or before from, on the anchor's grid
    const int64_t d = static_cast<int64_t>(from) - anchor;
    // Rounds down for negative distances too, where plain division would round towards zero and
    // start too late. Anchor 10, size 20, from 0: d is -10, k is -1 and the tile starts at -10.
    const int64_t k = d >= 0 ? d / size : -((-d + size - 1) / size);
    return static_cast<int>(anchor + k * size);
  };
  // Without a repeat along an axis the end is one past the start, so the loop below runs once
  // there.
  const int xs = alongX ? firstAt(x0, w, show.left) : x0, xe = alongX ? show.right : x0 + 1;
  const int ys = alongY ? firstAt(y0, h, show.top) : y0, ye = alongY ? show.bottom : y0 + 1;
  for (int y = ys; y < ye; y += h)
    for (int x = xs; x < xe; x += w) {
      const LRect dst{x, y, x + w, y + h};
      if (!dst.intersect(show).empty()) out.push_back({whole, dst});
    }
  return out;
}

// An image with a position or a repeat is placed in the padding box like a background. Otherwise
// it is drawn once in its own size, centred from top to bottom.
std::vector<ImagePiece> foregroundPieces(const Box& b, int w, int h, const LRect& visible) {
  const ImagePlacement& p = b.st.foregroundPlace;
  const LRect pb = b.paddingBox();
  if (p.positioned || p.repeat != ImageRepeat::None) return imagePieces(pb, w, h, p, visible);
  std::vector<ImagePiece> out;
  // With at least 4 pixels to spare, the image is centred in the left padding: padding 24 and
  // width 16 put it 4 from the edge. With padding 18 it starts where the content does.
  const int x = b.st.padding[3] >= w + 4 ? pb.left + (b.st.padding[3] - w) / 2 : b.contentBox().left;
  const int y = pb.top + (pb.height() - h) / 2;
  const LRect dst{x, y, x + w, y + h};
  if (w > 0 && h > 0 && !dst.intersect(visible).empty()) out.push_back({LRect{0, 0, w, h}, dst});
  return out;
}

// Sides are numbered as in st.border: 0 top, 1 right, 2 bottom, 3 left. Each strip runs the full
// length of its side, so neighbouring strips overlap in the corners.
std::vector<LRect> borderPieces(const Box& b, int side, const LRect& visible) {
  std::vector<LRect> out;
  const int t = b.st.border[side];
  const LRect r = b.rect;
  if (t <= 0 || r.empty()) return out;
  const LRect whole = side == 0   ? LRect{r.left, r.top, r.right, r.top + t}
                      : side == 2 ? LRect{r.left, r.bottom - t, r.right, r.bottom}
                      : side == 3 ? LRect{r.left, r.top, r.left + t, r.bottom}
                                  : LRect{r.right - t, r.top, r.right, r.bottom};
  const BorderStyle style = b.st.borderStyle[side];
  const LRect show = whole.intersect(visible);
  if (show.empty()) return out;
  if (style == BorderStyle::Solid) {
    out.push_back(whole);
    return out;
  }
  // dots are squares of the border's width with a gap as wide; dashes are
  // three widths long (at least three pixels) with a gap of one dash
  const bool across = side == 0 || side == 2;
  const int len = across ? whole.width() : whole.height();
  // Any style but Solid and Dotted comes out as dashes. A dashed border 1 wide has dashes of 3
  // every 6 pixels; a dotted one 2 wide has dots of 2 every 4.
  const int on = style == BorderStyle::Dotted ? t : std::max(3, 3 * t);
  const int period = 2 * on;
  // from the first piece that shows to the last
  const int from = across ? show.left - whole.left : show.top - whole.top;
  const int to = across ? show.right - whole.left : show.bottom - whole.top;
  // The pattern is counted from the strip's start, not from what shows, so painting a part again
  // puts the pieces in the same places: with a period of 6 and from at 20, it begins at 18.
  for (int at = from - from % period; at < std::min(len, to); at += period) {
    const int end = std::min(len, at + on);
    out.push_back(across ? LRect{whole.left + at, whole.top, whole.left + end, whole.bottom}
                         : LRect{whole.left, whole.top + at, whole.right, whole.top + end});
  }
  return out;
}

// ---- the elements' boxes, hit-testing, scrolling, the caret ---------------------------------------

// A box read by element catches up with the scrolling of the lists above it
// first (see Box::shiftX): that changes the boxes, but none of what the
// layout tells of them.
const Box* Layout::boxOf(const Element* e) const {
  // Null means e has no box of its own, as with inline elements; callers then turn to inlineIn_.
  auto it = boxes_.find(e);
  if (it == boxes_.end()) return nullptr;
  const_cast<Layout*>(this)->catchUp(*it->second);
  return it->second;
}

LRect Layout::borderBox(const Element* e) const {
  if (!e) return {};
  if (!boxOf(e)) {
    // an inline element: the block that holds its text notes its box
    auto it = inlineIn_.find(e);
    if (it != inlineIn_.end() && it->second.box) const_cast<Layout*>(this)->catchUp(*const_cast<Box*>(it->second.box));
  }
  // Read last, because catching up may have moved it.
  return LRect{e->box.left, e->box.top, e->box.right, e->box.bottom};
}

void Layout::settleInside(const Box* b) const {
  if (!b) return;
  Layout& self = *const_cast<Layout*>(this);
  self.catchUp(*const_cast<Box*>(b));
  self.catchUpAll(*const_cast<Box*>(b));
}

LRect Layout::visibleRect(const Element* e) const {
  if (!e) return {};
  if (const Box* b = boxOf(e)) return b->st.invisible ? LRect{} : b->rect.intersect(b->clip);
  if (!inlineIn_.count(e)) return {};
  const LRect r = borderBox(e);  // notes the inline elements it moves again
  // Looked up only after borderBox, since catching up may note the inline elements anew; an
  // iterator taken earlier could be stale.
  auto it = inlineIn_.find(e);
  if (it == inlineIn_.end() || !it->second.box) return {};
  const Box& in = *it->second.box;
  LRect clip = in.clip;
  // The block's own clip does not take off its borders and scrollbars, so text in a scrolling
  // block is cut to its inner area as well.
  if (in.scrolls) {
    LRect pb = in.paddingBox();
    pb.right -= in.vbar ? kScrollbarSize : 0;
    pb.bottom -= in.hbar ? kScrollbarSize : 0;
    clip = clip.intersect(pb);
  }
  return r.intersect(clip);
}

bool Layout::shown(const Element* e) const { return !visibleRect(e).empty(); }

namespace {
// Searches depth first, so the innermost box under the point wins, and out is written only when
// the answer is true. Scrollbars come before the kids, whose rectangles may reach beneath them.
bool hitBox(const Box& b, int x, int y, Layout::Hit& out) {
  // An invisible box with kids is still searched, as its kids carry their own visibility; it is
  // only refused as a target itself further down.
  if (b.st.invisible && b.kids.empty()) return false;
  // the boxes inside are clipped to this one's clip, and rows and cells
  // hold what they show: a long list is not searched row by row
  if (!b.clip.contains(x, y)) return false;
  if (b.el && (b.el->tag() == "tr" || b.el->tag() == "td" || b.el->tag() == "th") && !b.rect.contains(x, y))
    return false;
  if (b.vbar && b.vbarRect().contains(x, y) && b.clip.contains(x, y)) {
    out = Layout::Hit{b.el.get(), &b, Layout::Hit::VBar};
    return true;
  }
  if (b.hbar && b.hbarRect().contains(x, y) && b.clip.contains(x, y)) {
    out = Layout::Hit{b.el.get(), &b, Layout::Hit::HBar};
    return true;
  }
  // the fixed rows lie over the others: they are hit first
  const auto [from, to] = b.kidsIn(y, y + 1);
  for (size_t i = b.kids.size(); i-- > b.kids.size() - b.stickyRows;)
    if (hitBox(*b.kids[i], x, y, out)) return true;
  // Going backwards lets the later kid win where two overlap.
  for (size_t i = to; i-- > from;)
    if (hitBox(*b.kids[i], x, y, out)) return true;
  // The box's own rectangle is tested only after its kids, since they may reach outside it.
  if (!b.rect.contains(x, y) || !b.clip.contains(x, y) || b.st.invisible) return false;
  LRect inner = b.clip;
  if (b.scrolls) inner = inner.intersect(b.paddingBox());
  for (const Fragment& f : b.frags)
    if (f.rect.contains(x, y) && inner.contains(x, y)) {
      // The hit names the fragment's owner, which may be an inline element without a box, while
      // the box given is the one that holds the text.
      out = Layout::Hit{f.owner.get(), &b, Layout::Hit::Content};
      return true;
    }
  const Box* owner = &b;
  while (owner && !owner->el) owner = owner->parent;
  if (!owner) return false;
  out = Layout::Hit{owner->el.get(), &b, Layout::Hit::Content};
  return true;
}
}  // namespace

Layout::Hit Layout::hitTest(int x, int y) const {
  Hit h;
  // The last overlay is asked first. One that contains the point but reports no hit lets the
  // search go on to those before it and then to the page.
  for (size_t i = overlays_.size(); i-- > 0;)
    if (overlays_[i]->rect.contains(x, y) && hitBox(*overlays_[i], x, y, h)) return h;
  if (root_) hitBox(*root_, x, y, h);
  return h;
}

// Stores the position and tells whether it changed; the boxes are not moved to it here. A
// container that has no scrolling box yet keeps its position with only the lower limit applied.
bool Layout::scrollTo(const Element* container, int x, int y) {
  if (!container) return false;
  auto it = scroll_.find(container);
  if (it == scroll_.end()) it = scroll_.emplace(container, Scroll{ElementRef(const_cast<Element*>(container)), 0, 0}).first;
  x = std::max(0, x), y = std::max(0, y);
  if (const Box* b = boxOf(container); b && b->scrolls) {
    const LRect pb = b->paddingBox();
    // The furthest position shows the content's end at the view's edge: content 500 high in a view
    // of 200 stops at 300, and content that fits stays at 0.
    y = std::min(y, std::max(0, b->contentH - (pb.height() - (b->hbar ? kScrollbarSize : 0))));
    x = std::min(x, std::max(0, b->contentW - (pb.width() - (b->vbar ? kScrollbarSize : 0))));
  }
  const bool changed = it->second.x != x || it->second.y != y;
  it->second.x = x, it->second.y = y;
  return changed;
}

bool Layout::scrollBy(const Element* container, int dx, int dy) {
  auto it = scroll_.find(container);
  const int x = it == scroll_.end() ? 0 : it->second.x, y = it == scroll_.end() ? 0 : it->second.y;
  return scrollTo(container, x + dx, y + dy);
}

// An element with a box starts at its parent, so it is never its own container. An inline one
// starts at the block holding its text, which may itself be the container. A scrolling box showing
// no bar is passed over.
const Box* Layout::scrollContainerOf(const Element* e) const {
  const Box* b = boxOf(e);
  if (!b) {
    auto it = inlineIn_.find(e);
    if (it == inlineIn_.end()) return nullptr;
    b = it->second.box;
  } else {
    b = b->parent;
  }
  for (; b; b = b->parent)
    if (b->scrolls && (b->vbar || b->hbar)) return b;
  return nullptr;
}

bool Layout::scrollIntoView(const Element* e, bool sideways) { return bringIntoView(e, sideways, true); }

// Runs the same walk without moving: bringIntoView then answers true at the first container that
// would have to scroll.
bool Layout::inView(const Element* e, bool sideways) const {
  return !const_cast<Layout*>(this)->bringIntoView(e, sideways, false);
}

bool Layout::bringIntoView(const Element* e, bool sideways, bool move) {
  bool changed = false;
  LRect r = borderBox(e);
  // Works from the innermost container outwards, with r carrying each shift along so that the
  // outer ones are judged by the new place.
  for (const Box* c = scrollContainerOf(e); c; c = c->parent ? scrollContainerOf(c->el.get()) : nullptr) {
    LRect view = c->paddingBox();
    view.right -= c->vbar ? kScrollbarSize : 0;
    view.bottom -= c->hbar ? kScrollbarSize : 0;
    // The fixed rows cover the top of the view, so e must come to lie below them, unless it is one
    // of those rows itself.
    if (c->stickyRows && c->stickyBottom > view.top && !(e->parent() == c->el.get() && e->index() < static_cast<int>(c->stickyRows)))
      view.top = std::min(view.bottom, c->stickyBottom);
    int dy = 0, dx = 0;
    if (r.top < view.top) dy = r.top - view.top;
    else if (r.bottom > view.bottom) dy = std::min(r.bottom - view.bottom, r.top - view.top);
    if (sideways && r.left < view.left) dx = r.left - view.left;
    else if (sideways && r.right > view.right) dx = std::min(r.right - view.right, r.left - view.left);
    if ((dx || dy) && !move) return true;
    if (dx || dy) {
      // scrollTo stands before the || so that it runs even when an inner container has already
      // changed.
      changed = scrollTo(c->el.get(), c->scrollX + dx, c->scrollY + dy) || changed;
      r = r.offset(-dx, -dy);
    }
    if (!c->parent) break;
  }
  return changed;
}

std::vector<std::vector<unsigned short>> Layout::editLines(const Element* edit, bool password) {
  // There is at least one line even for empty text or no edit data, which the callers rely on when
  // they take lines.size() - 1.
  std::vector<U16> lines(1);
  auto* d = edit ? dynamic_cast<EditData*>(edit->control.get()) : nullptr;
  if (!d) return lines;
  const bool multi = edit->tag() != "input";
  for (char32_t c : d->text) {
    if (c == U'\n' && multi) {
      lines.emplace_back();
      continue;
    }
    // One star for each character, not for each UTF-16 unit, so caret positions count the same
    // with and without the password.
    if (password) lines.back().push_back('*');
    else appendUnits(lines.back(), c);
  }
  return lines;
}

// The result counts characters of d->text, while measuring works in UTF-16 units; the steps below
// convert between the two.
size_t Layout::caretIndexAt(const Element* edit, int x, int y) const {
  const Box* b = boxOf(edit);
  auto* d = edit ? dynamic_cast<EditData*>(edit->control.get()) : nullptr;
  if (!b || !d) return 0;
  const LRect c = b->contentBox();
  const bool password = typeOf(edit) == "password";
  const auto lines = editLines(edit, password);
  const int lh = b->st.lineHeight > 0 ? b->st.lineHeight : m_.lineHeight(b->st.font);
  size_t line = 0;
  // A single line is centred in the content box, but a text area starts at its top. caretRect uses
  // the same sum, and the two must stay in step.
  int top = c.top + (b->kind == BoxKind::Edit ? std::max(0, (c.height() - lh) / 2) : 0) - b->editShiftY;
  if (b->kind == BoxKind::TextArea && lh > 0 && y > top) line = std::min(lines.size() - 1, static_cast<size_t>((y - top) / lh));
  // characters before the line
  size_t index = 0;
  for (size_t l = 0; l < line; ++l) {
    size_t chars = 0;
    for (unsigned short u : lines[l])
      if (u < 0xDC00 || u > 0xDFFF) ++chars;
    index += chars + 1;
  }
  const U16& text = lines[line];
  const int rel = x - (c.left - b->editShiftX);
  // Holds the unit offsets at which a character begins or the text ends, so an index into bounds
  // is a number of characters and the caret can't land inside a pair.
  std::vector<size_t> bounds{0};
  for (size_t u = 0; u < text.size();) {
    u += (text[u] >= 0xD800 && text[u] < 0xDC00) ? 2 : 1;
    bounds.push_back(std::min(u, text.size()));
  }
  size_t best = 0;
  int bestDist = INT_MAX;
  for (size_t i = 0; i < bounds.size(); ++i) {
    const int w = bounds[i] ? m_.textWidth(b->st.font, text.data(), bounds[i]) : 0;
    // With prefix widths 0, 10 and 20 and rel at 14, the distances are 14, 4 and 6, so the caret
    // goes after the first character. On a tie the earlier place stays.
    if (std::abs(w - rel) < bestDist) best = i, bestDist = std::abs(w - rel);
    if (w > rel) break;
  }
  return std::min(index + best, d->text.size());
}

// The way back from caretIndexAt: turns the caret's character index into a line and column, then
// into pixels. The result is not clipped, so it may lie outside the content box.
LRect Layout::caretRect(const Element* edit) const {
  const Box* b = boxOf(edit);
  auto* d = edit ? dynamic_cast<EditData*>(edit->control.get()) : nullptr;
  if (!b || !d) return {};
  const LRect c = b->contentBox();
  const auto lines = editLines(edit, typeOf(edit) == "password");
  const int lh = b->st.lineHeight > 0 ? b->st.lineHeight : m_.lineHeight(b->st.font);
  size_t line = 0, col = 0;
  for (size_t i = 0; i < d->caret && i < d->text.size(); ++i) {
    if (d->text[i] == U'\n' && b->kind == BoxKind::TextArea) ++line, col = 0;
    else ++col;
  }
  line = std::min(line, lines.size() - 1);
  size_t units = 0;
  // Turns the column into units: after one character stored as a pair and one plain letter, column
  // 2 becomes 3 units.
  for (size_t n = 0; n < col && units < lines[line].size(); ++n)
    units += (lines[line][units] >= 0xD800 && lines[line][units] < 0xDC00) ? 2 : 1;
  units = std::min(units, lines[line].size());
  const int x = c.left - b->editShiftX + (units ? m_.textWidth(b->st.font, lines[line].data(), units) : 0);
  const int top = c.top + (b->kind == BoxKind::Edit ? std::max(0, (c.height() - lh) / 2) : 0) - b->editShiftY +
                  static_cast<int>(line) * lh;
  return LRect{x, top, x + 1, top + lh};
}

}  // namespace hl
