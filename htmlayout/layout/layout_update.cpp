// Bringing a finished layout up to date: new colours, scrolling, rows laid out again or moved,
// edits' text; and the boxes, inline elements, styles and tables it keeps for that between runs.
#include "layout.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <set>

#include "controls.h"
#include "layout_internal.h"

namespace hl {

// ---- updating part of the layout ----------------------------------------------------------------

namespace {
const Element* tableOfRow(const Element* row) {
  const Element* p = row->parent();
  if (p && p->tag() != "table") p = p->parent();
  return p && p->tag() == "table" ? p : nullptr;
}

void collectBoxes(Box& b, std::vector<Box*>& out) {
  out.push_back(&b);
  for (auto& k : b.kids) collectBoxes(*k, out);
}

bool blockLevelDisplay(Display d) { return d != Display::Inline && d != Display::InlineBlock; }

// The boxes of a long list lie apart in memory, and moving them chases one
// pointer after another: while kid i moves, the next kids' boxes, elements
// and fragments are fetched, so that their misses overlap.
inline void fetchAhead(const std::vector<std::unique_ptr<Box>>& kids, size_t i) {
  if (i + 2 < kids.size()) {
    const char* p = reinterpret_cast<const char*>(kids[i + 2].get());
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
  }
  if (i + 1 < kids.size()) {
    const Box& n = *kids[i + 1];
    __builtin_prefetch(n.el.get());
    __builtin_prefetch(n.frags.data());
    __builtin_prefetch(n.kids.data());
  }
}

LRect unite(const LRect& a, const LRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return LRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// A table's row, a row group, a row's cell.
bool isRowBox(const Box& b) {
  return b.parent && b.el && b.el->tag() == "tr" && b.parent->holdsRows() && b.parent->el.get() != b.el.get();
}
bool isGroupBox(const Box& b) { return b.parent && b.holdsRows() && b.st.display != Display::Table; }
bool isCellBox(const Box& b) { return b.parent && isRowBox(*b.parent) && b.el.get() != b.parent->el.get(); }

// What sets where and how wide a container places a box: a box whose style
// differs in these is placed again by its container.
bool placedAlike(const BoxStyle& a, const BoxStyle& b) {
  return a.display == b.display && a.width == b.width && a.height == b.height && a.minWidth == b.minWidth &&
         a.maxWidth == b.maxWidth && a.minHeight == b.minHeight && a.maxHeight == b.maxHeight &&
         std::equal(a.margin, a.margin + 4, b.margin) && std::equal(a.marginAuto, a.marginAuto + 4, b.marginAuto) &&
         std::equal(a.padding, a.padding + 4, b.padding) && std::equal(a.border, a.border + 4, b.border);
}

// The scroll bars of b came of its content's size (overflow auto), and may
// go with it: whether one shows depends on the other.
bool barsFollow(const Box& b) {
  return b.scrolls && ((b.vbar && b.st.overflowY == Overflow::Auto) || (b.hbar && b.st.overflowX == Overflow::Auto));
}

// What painting draws of b itself: its box, its scroll bars (which a box
// narrower than a bar does not hold) and its text, as far as the scroll
// containers above it let them show.
LRect drawn(const Box& b) {
  LRect r = b.rect.intersect(b.clip);
  if (b.vbar) r = unite(r, b.vbarRect().intersect(b.clip));
  if (b.hbar) r = unite(r, b.hbarRect().intersect(b.clip));
  for (const Fragment& f : b.frags) r = unite(r, f.rect.intersect(b.clip));
  return r;
}

// All that painting draws of b and the boxes inside it (which may run
// past it where no scroll container clips them).
LRect extent(const Box& b) {
  LRect r = drawn(b);
  for (const auto& k : b.kids) r = unite(r, extent(*k));
  return r;
}

// The same, where a box that scrolls stands for all it holds (its content
// shows only inside it): a long list is not walked row by row.
LRect shownExtent(const Box& b) {
  LRect r = drawn(b);
  if (b.scrolls) return r;
  for (const auto& k : b.kids) r = unite(r, shownExtent(*k));
  return r;
}

bool ownBox(const Box& b) { return b.el && (!b.parent || b.parent->el.get() != b.el.get()); }

// What painting draws of b's own in area besides its background colour,
// its text and its scroll bars: images, a border, a control, the frame of
// something dragged over it.
bool drawsOverBackground(const Box& b, const LRect& area) {
  const BoxStyle& st = b.st;
  if (b.rect.intersect(area).empty()) return false;
  if (!st.backgroundImage.empty() || !st.foregroundImage.empty() || b.kind != BoxKind::Normal ||
      (b.el->state & STATE_DRAG_OVER))
    return true;
  for (int side = 0; side < 4; ++side)
    if (!borderPieces(b, side, area).empty()) return true;
  return false;
}

// Whether painting draws anything of s or inside it in area (window
// coordinates), as a paint of the whole window walks it: nothing that the
// scroll containers above clip away, nor a row of a long list out of
// sight while its rows lag.
bool drawsIn(const Box& s, const LRect& area) {
  const LRect a = area.intersect(s.clip);
  if (a.empty()) return false;  // all inside is clipped to s's clip
  if (!s.st.invisible) {
    if (ownBox(s) && ((s.st.background.set && !s.rect.intersect(a).empty()) || drawsOverBackground(s, a) ||
                      !s.vbarRect().intersect(a).empty() || !s.hbarRect().intersect(a).empty()))
      return true;
    for (const Fragment& f : s.frags)
      if (!f.rect.intersect(a).empty()) return true;
  }
  // rows lie in order, what they hold at or below their tops
  const auto [from, to] = s.kidsIn(INT_MIN, a.bottom);
  for (size_t i = from; i < to; ++i)
    if (drawsIn(*s.kids[i], a)) return true;
  for (size_t i = s.kids.size() - s.stickyRows; i < s.kids.size(); ++i)
    if (drawsIn(*s.kids[i], a)) return true;
  return false;
}

// Whether the pixels of b's scrolled content can move with it: all that
// painting draws in area (where the content shows) is that content, over
// backgrounds of one colour that fill the area.  Else the area is painted
// again: text of an element before b that runs down over it, a box after
// it that lies over it, a background image that stays where it is while
// the content moves.
bool movesAlone(const Box& b, const LRect& area) {
  if (area.empty()) return true;
  const BoxStyle& own = b.st;
  if (!own.invisible && (!own.backgroundImage.empty() || !own.foregroundImage.empty() || (b.el->state & STATE_DRAG_OVER)))
    return false;
  // under: what is drawn before the content is hidden by a background
  // that fills the area
  bool under = own.background.set && !own.invisible;
  for (const Box *c = &b, *p = b.parent; p; c = p, p = p->parent) {
    size_t at = 0;
    while (at < p->kids.size() && p->kids[at].get() != c) ++at;
    bool fills = false;
    if (!p->st.invisible) {
      // drawn after the children
      if (ownBox(*p) && (!p->vbarRect().intersect(area).empty() || !p->hbarRect().intersect(area).empty())) return false;
      if (!under) {
        // drawn before them
        const LRect r = p->rect.intersect(area);
        if (ownBox(*p) && !r.empty()) {
          fills = p->st.background.set && r.left == area.left && r.top == area.top && r.right == area.right &&
                  r.bottom == area.bottom;
          if ((p->st.background.set && !fills) || drawsOverBackground(*p, area)) return false;
        }
        for (const Fragment& f : p->frags)
          if (!f.rect.intersect(area).empty()) return false;
      }
    }
    // the children before c lie under it, those after it over it (the
    // rows of a long list that start below the area draw nothing there)
    const size_t end = p->kids.size() - p->stickyRows;
    const auto [from, to] = p->kidsIn(INT_MIN, area.bottom);
    for (size_t i = under ? at + 1 : 0; i < p->kids.size(); ++i) {
      if (i == at || (i < end && (i < from || i >= to))) continue;
      if (drawsIn(*p->kids[i], area)) return false;
    }
    under = under || fills;
  }
  return true;
}

// Elements of a subtree that is not laid out report no box.
void clearBoxes(const Element* e) {
  if (e->isText()) return;
  const_cast<Element*>(e)->box = HL_RECT{};
  for (const Element* c : e->nodes()) clearBoxes(c);
}

}  // namespace

// A subtree below a scroll container, moved: the boxes and what their
// elements report move, and their clips are taken again from clip (the
// container's own clip stays, what it lets show of its content moves).
// Does what translate, then record of boxes already listed, then
// a search for inline elements' text do, in one walk: scrolling a long
// list moves such a subtree per row (a cell that clips its text), and
// three walks over every row's boxes cost three times the memory traffic.
// Rows that lagged behind an earlier scroll, or behind their columns,
// catch up on the way.
// True when some box inside holds the text (or the inline-block) of an
// inline element, whose box is the union of what it holds.
bool Layout::moveClipped(Box& b, int dx, int dy, const LRect& clip) {
  b.rect = b.rect.offset(dx, dy);
  if (b.stickyRows) b.stickyBottom += dy;  // the fixed rows move with it
  b.clip = clip;
  bool inlines = false;
  for (Fragment& f : b.frags) {
    f.rect = f.rect.offset(dx, dy);
    inlines = inlines || f.owner.get() != b.el.get();
  }
  if (b.el && b.kind != BoxKind::DropList && !(b.parent && b.el.get() == b.parent->el.get())) b.el->box = b.rect.toHl();
  if (b.kids.empty()) return inlines;
  const auto clips = b.kidClips(clip);
  for (size_t i = 0; i < b.kids.size(); ++i) {
    fetchAhead(b.kids, i);
    Box& k = *b.kids[i];
    int kx = dx, ky = dy;
    b.takeOwed(k, kx, ky);
    inlines = moveClipped(k, kx, ky, b.kidClip(clips, i)) || inlines;
    inlines = inlines || (k.el && k.el->parent() != b.el.get());
    if (k.seenColumns != b.columnsPass) relayRow(b, k);
  }
  b.lagging = false;
  return inlines;
}

// The boxes of inline elements: the union of what they hold, where it
// finally lies (after scrolling and alignment moved it).
void Layout::noteInlines(Box& b, bool deep) {
  std::map<const Element*, LRect> rects;
  std::vector<Box*> todo{&b};
  while (!todo.empty()) {
    Box& c = *todo.back();
    todo.pop_back();
    auto add = [&](const Element* from, const LRect& r) {
      for (const Element* e = from; e && e != c.el.get(); e = e->parent()) {
        if (boxes_.count(e)) continue;
        auto [it, fresh] = rects.emplace(e, r);
        if (!fresh) it->second = unite(it->second, r);
        Inline& in = inlineIn_[e];
        if (!in.keep) in.keep = ElementRef(const_cast<Element*>(e));
        in.box = &c;
      }
    };
    for (const Fragment& f : c.frags) add(f.owner.get(), f.rect);
    for (auto& k : c.kids) {
      if (k->el && k->el->parent() != c.el.get() && k->st.display == Display::InlineBlock) add(k->el->parent(), k->rect);
      if (deep) todo.push_back(k.get());
    }
  }
  for (const auto& [e, r] : rects) const_cast<Element*>(e)->box = r.toHl();
}

// An element of the document whose box, or whose note in text, went with
// boxes forgotten in this update and that is not noted again by now: its
// new place was laid out before the old one went (moved out of a row into
// a flow, or text moved up the page).  It is noted from the block that
// holds its text now.  Those laid out again after they went (a subtree
// laid out again in place) have their box or their note already.
void Layout::notePlacesInText(View& v) {
  std::vector<Box*> blocks;
  for (const ElementRef& e : unboxed_) {
    if (e->view() != &v || boxes_.count(e.get()) || inlineIn_.count(e.get())) continue;
    auto st = styles_.find(e.get());
    if (st == styles_.end() || st->second.st.display != Display::Inline) continue;
    for (const Element* p = e->parent(); p; p = p->parent())
      if (auto it = boxes_.find(p); it != boxes_.end()) {
        if (std::find(blocks.begin(), blocks.end(), it->second) == blocks.end()) blocks.push_back(it->second);
        break;
      }
  }
  unboxed_.clear();
  for (Box* b : blocks) {
    settleInside(b);
    noteInlines(*b, true);
  }
}

// Drops what the tables of boxes hold about a subtree about to go.
void Layout::forget(Box& b) {
  std::vector<Box*> all;
  collectBoxes(b, all);
  for (Box* x : all)
    if (x->el) {
      auto it = boxes_.find(x->el.get());
      if (it != boxes_.end() && it->second == x) {
        boxes_.erase(it);
        editGeometry_.erase(x->el.get());
        x->el->box = HL_RECT{};
        if (x->el->view()) unboxed_.push_back(x->el);
      } else if (it != boxes_.end() && x->kind != BoxKind::DropList && !(x->parent && x->el.get() == x->parent->el.get())) {
        // its element was moved and laid out elsewhere already: a move of
        // this old box (a row catching up) wrote its place, the new box's
        // stands
        x->el->box = it->second->rect.toHl();
      }
    }
  std::sort(all.begin(), all.end());
  for (auto it = inlineIn_.begin(); it != inlineIn_.end();) {
    if (std::binary_search(all.begin(), all.end(), it->second.box)) {
      // (an element moved out of the text and laid out as a box of its own
      // elsewhere keeps that box's place)
      if (!boxes_.count(it->first)) {
        it->second.keep->box = HL_RECT{};
        // (one whose old place was noted again after its new one: the end
        // of the update notes it where it lies now)
        if (it->second.keep->view()) unboxed_.push_back(it->second.keep);
      }
      it = inlineIn_.erase(it);
    } else {
      ++it;
    }
  }
}

void Layout::keepStyle(const Element* e, BoxStyle st) {
  Styled& s = styles_[e];
  if (!s.keep) s.keep = ElementRef(const_cast<Element*>(e));
  s.st = std::move(st);
}

// A row laid out again may have held elements that a change took out of
// the document: what was kept of them (their styles, the tables inside
// them) goes, so that they are freed when nothing else holds them.
// Elements without boxes (hidden ones, empty inlines) are found only so.
void Layout::dropDetached(View& v) {
  for (auto it = styles_.begin(); it != styles_.end();)
    it = it->second.keep->view() != &v ? styles_.erase(it) : std::next(it);
  for (auto it = tables_.begin(); it != tables_.end();)
    it = it->second.keep.empty() || it->second.keep.front()->view() != &v ? tables_.erase(it) : std::next(it);
}

// Moves a laid-out subtree, with the boxes its elements report.
void Layout::moveBox(Box& b, int dx, int dy, const LRect& clip) {
  if (!dx && !dy) return;
  // Boxes below a scroll container inside get their clips again; the
  // others keep theirs and only move.
  if (b.scrolls) {
    if (moveClipped(b, dx, dy, clip)) noteInlines(b, true);
    return;
  }
  b.rect = b.rect.offset(dx, dy);
  // inline elements whose text this box holds
  bool inlines = false;
  for (Fragment& f : b.frags) {
    f.rect = f.rect.offset(dx, dy);
    inlines = inlines || f.owner.get() != b.el.get();
  }
  if (b.el && b.kind != BoxKind::DropList && !(b.parent && b.el.get() == b.parent->el.get())) b.el->box = b.rect.toHl();
  // a long list: the rows in sight move now, the others when read (rows
  // hold no inline element's text that the list's own box would note)
  const size_t end = b.kids.size() - b.stickyRows;
  const bool lazy = b.rowsInOrder && end >= kManyRows;
  for (size_t i = lazy ? end : 0; i < b.kids.size(); ++i) {
    fetchAhead(b.kids, i);
    Box& k = *b.kids[i];
    inlines = inlines || (k.el && k.el->parent() != b.el.get());
    moveKid(b, k, dx, dy, k.clip);
  }
  if (lazy) shiftRows(b, dx, dy);
  else b.lagging = false;
  if (inlines) noteInlines(b, false);
}

void Layout::moveKid(Box& h, Box& k, int dx, int dy, const LRect& clip) {
  h.takeOwed(k, dx, dy);
  moveBox(k, dx, dy, clip);
  if (k.seenColumns != h.columnsPass) relayRow(h, k);
}

void Layout::shiftRows(Box& h, int dx, int dy) {
  h.shiftX += dx, h.shiftY += dy;
  h.lagging = true;
  for (size_t i = h.kids.size() - h.stickyRows; i < h.kids.size(); ++i) h.settle(*h.kids[i]);
  catchUpShown(h);
}

void Layout::catchUpShown(Box& h) {
  // the rows that meet the band where rows show, found where they lie now
  const auto [from, to] = h.kidsIn(INT_MIN, INT_MAX);
  const LRect band = h.kidClips(h.clip).second;
  for (size_t i = from; i < to; ++i) {
    fetchAhead(h.kids, i);
    catchUpKid(h, *h.kids[i], &band);
  }
}

// A row of h that lags moves by what it owes.  A fixed row never does, so
// its clip is the band below them (band, when the caller has it).
void Layout::catchUpKid(Box& h, Box& k, const LRect* band) {
  int dx = 0, dy = 0;
  h.takeOwed(k, dx, dy);
  if (dx || dy) moveBox(k, dx, dy, band ? *band : h.kidClips(h.clip).second);
  if (k.seenColumns != h.columnsPass) relayRow(h, k);
}

void Layout::relayRow(Box& h, Box& k) {
  k.seenColumns = h.columnsPass;
  const Element* row = k.el.get();
  auto ti = row && view_ ? tables_.find(tableOfRow(row)) : tables_.end();
  if (ti == tables_.end()) return;
  const TableInfo& t = ti->second;
  Builder own(*this, *view_);
  own.prior = &styles_;
  Builder& B = building_ ? *building_ : own;
  std::vector<int> colX = t.colX;
  for (int& x : colX) x += k.rect.left;
  std::unique_ptr<Box> fresh =
      B.layoutRow(row, &h, B.cellsOf(row), colX, t.sp, k.rect.left, k.rect.width(), k.rect.top, k.forcedH);
  // A row whose content changed since (an update under way lays it out
  // again) may ask the columns for other widths, or for another height:
  // its boxes do not pass for ones this update laid out (that update
  // starts from them and asks the columns), and it keeps its height until
  // then.
  {
    std::vector<Box*> all;
    collectBoxes(*fresh, all);
    for (Box* x : all) x->made = pass_ - 1;
  }
  if (fresh->rect.height() != k.rect.height()) {
    // each cell as high as the row it keeps (its content was placed in
    // one of the height the row asked for)
    const int asked = fresh->rect.height(), kept = k.rect.height();
    for (auto& c : fresh->kids) {
      const int dy = Builder::cellShift(*c, kept) - Builder::cellShift(*c, asked);
      for (auto& x : c->kids) translate(*x, 0, dy);
      for (Fragment& f : c->frags) f.rect = f.rect.offset(0, dy);
      c->rect.bottom = c->rect.top + kept;
    }
  }
  const auto clips = k.kidClips(k.clip);
  bool sameCells = fresh->kids.size() == k.kids.size();
  for (size_t i = 0; sameCells && i < k.kids.size(); ++i) sameCells = k.kids[i]->el.get() == fresh->kids[i]->el.get();
  if (sameCells) {
    // each cell's box stays where it is and takes what the new one holds
    for (size_t i = 0; i < k.kids.size(); ++i) {
      Box& cell = *k.kids[i];
      for (auto& c : cell.kids) forget(*c);
      const ContentWidths widths = cell.widths;
      const bool known = cell.widthsKnown;
      cell = std::move(*fresh->kids[i]);
      cell.parent = &k;
      for (auto& c : cell.kids) c->parent = &cell;
      if (known) cell.widths = widths, cell.widthsKnown = true;
      record(cell, k.kidClip(clips, i));
    }
  } else {
    for (auto& c : k.kids) forget(*c);
    k.kids = std::move(fresh->kids);
    for (size_t i = 0; i < k.kids.size(); ++i) {
      k.kids[i]->parent = &k;
      record(*k.kids[i], k.kidClip(clips, i));
    }
  }
  k.keepsHeight = fresh->keepsHeight;
  noteInlines(k, true);
}

void Layout::catchUp(Box& b) {
  if (!b.parent) return;
  catchUp(*b.parent);
  if (b.parent->lagging) catchUpKid(*b.parent, b);
}

// b's own kids up to date (what lies inside them may still lag).
void Layout::catchUpKids(Box& b) {
  if (!b.lagging) return;
  for (size_t i = 0; i < b.kids.size(); ++i) {
    fetchAhead(b.kids, i);
    catchUpKid(b, *b.kids[i]);
  }
  b.lagging = false;
}

// b and all inside it up to date.
void Layout::catchUpAll(Box& b) {
  catchUpKids(b);
  for (auto& k : b.kids) catchUpAll(*k);
}

Box* Layout::grow(Box* child, int dy, LRect& damage) {
  for (Box* b = child->parent; b; child = b, b = b->parent) {
    if (b->overlay || b->kind != BoxKind::Normal || b->st.horizontal) return b;
    // a cell's height is its row's
    if (b->el && (b->el->tag() == "td" || b->el->tag() == "th" || b->el->tag() == "tr")) return b;
    size_t at = 0;
    while (at < b->kids.size() && b->kids[at].get() != child) ++at;
    if (at == b->kids.size() || at + b->stickyRows >= b->kids.size()) return b;
    const bool table = b->st.display == Display::Table;
    const bool group = b->parent && b->parent->st.display == Display::Table && b->el && b->el.get() != b->parent->el.get() &&
                       b->el->tag() != "tr" && b->el->tag() != "caption";
    if (!table && !group) {
      // a block flow: only blocks stacked one after the other (its own
      // children: others lie in lines, inside inline elements), none of
      // them taking a share of what the others leave; lines of text above
      // the block that grew stay where they are
      for (const Fragment& f : b->frags)
        if (f.rect.bottom > child->rect.top) return b;
      for (auto& k : b->kids)
        if (!k->el || k->el->parent() != b->el.get() || !blockLevelDisplay(k->st.display) ||
            k->st.height.kind == Length::Flex)
          return b;
    }
    // a box that keeps its size: what it can scroll changes
    const bool keeps = b->scrolls && b->definiteHeight;
    int contentH = 0;
    int pull = 0;  // a box scrolled further than its shorter content reaches: what the content comes down by
    if (keeps) {
      const LRect pb = b->paddingBox();
      // a bar across that its content brought leaves less room below; it
      // stays whatever the bar down does when the content is wider than
      // the box even without that bar
      if (b->hbar && b->st.overflowX == Overflow::Auto && b->contentW <= pb.width()) return b;
      const int viewH = pb.height() - (b->hbar ? kScrollbarSize : 0);
      contentH = b->contentH + dy;
      const Overflow oy = !b->parent && b->st.overflowY == Overflow::Visible ? Overflow::Auto : b->st.overflowY;
      if (oy == Overflow::Auto && (contentH > viewH) != b->vbar) return b;
      pull = std::max(0, b->scrollY - std::max(0, contentH - viewH));
      if (pull && b->kind == BoxKind::TextArea) return b;
    } else {
      if (b->definiteHeight || !b->st.minHeight.isAuto() || !b->st.maxHeight.isAuto() || b->scrolls) return b;
      if (!b->parent || (b->el && b->el->tag() == "body")) return b;
    }
    // the boxes after it move: what they drew, and what they draw now,
    // is painted again (content that overflows a box that stops the growth
    // further up is no longer seen by the box laid out there); inside a
    // box that keeps its size, all that shows of it is
    const size_t end = b->kids.size() - b->stickyRows;
    for (size_t i = at + 1; i < end; ++i) {
      Box& k = *b->kids[i];
      if (!keeps) damage = unite(damage, shownExtent(k));
      moveKid(*b, k, 0, dy, k.clip);
      if (!keeps) damage = unite(damage, shownExtent(k));
    }
    if (pull) {
      // it scrolls as far as its content now reaches, as a layout of the
      // shorter content would have it: all it shows moves down
      const bool lazy = b->rowsInOrder && end >= kManyRows;
      for (size_t i = 0; !lazy && i < end; ++i) moveKid(*b, *b->kids[i], 0, pull, b->kids[i]->clip);
      if (lazy) shiftRows(*b, 0, pull);
      b->scrollY -= pull;
      for (Fragment& f : b->frags) f.rect = f.rect.offset(0, pull);
      if (!b->frags.empty()) noteInlines(*b, false);
    }
    if (keeps) {
      b->contentH = contentH;
      b->usedH = std::min(b->rect.height() - b->st.edgeV(),
                          contentH - b->st.padding[0] - b->st.padding[2] + (b->hbar ? kScrollbarSize : 0));
      damage = unite(damage, b->clip.intersect(b->rect));
      return nullptr;
    }
    // what its background covered, and covers now
    damage = unite(damage, b->rect.intersect(b->clip));
    b->rect.bottom += dy;
    damage = unite(damage, b->rect.intersect(b->clip));
    if (!group) b->naturalH += dy, b->usedH += dy;
    if (b->el) {
      auto it = boxes_.find(b->el.get());
      if (it != boxes_.end() && it->second == b) b->el->box = b->rect.toHl();
    }
    if (table || group) continue;
    // margins collapse nowhere here; the parent's flow follows
  }
  return nullptr;
}

// A row that asked need of the columns cols may be what made them as wide
// as they are (or gave them their width's kind): without it they may come
// out narrower.
bool Layout::mayNarrow(const std::vector<ColumnNeed>& need, const std::vector<ColumnNeed>& cols) {
  if (need.size() > cols.size()) return true;
  for (size_t i = 0; i < need.size(); ++i) {
    const ColumnNeed& n = need[i];
    const ColumnNeed& c = cols[i];
    if (n.min >= c.min || n.max >= c.max || (n.fill && c.fill) || !n.len.isAuto()) return true;
  }
  return false;
}

// The rows of a table (or of one of its groups) changed places, or some
// came and went: each row that stays keeps its box and its height and moves
// to its new place, a new row is laid out alone in the table's columns, and
// a row that went takes its boxes with it.  The boxes after the rows move
// and the boxes around them grow or shrink, as for a row that grew.  Kept
// when the rows the others keep ask the columns what they asked before (a
// new or departed row that widens or narrows a column lays the table out
// again), the table takes no part of its height by percentages, and the
// rows stay in one holder (the table or the group named).
Layout::Reorder Layout::reorderRows(Builder& B, const Element* parent, Box*& up, LRect& damage) {
  up = nullptr;
  const Element* table = parent->tag() == "table" ? parent : parent->parent();
  auto ti = table && table->tag() == "table" ? tables_.find(table) : tables_.end();
  if (ti == tables_.end()) return Reorder::NotSo;
  TableInfo& t = ti->second;
  // The table (and the group) as they were: a change of their own style,
  // spacing or fixed rows names them too, and lays the table out again.
  for (const Element* e : {table, parent}) {
    if (!B.inFlow(e)) return Reorder::NotSo;
    auto old = styles_.find(e);
    auto above = e->parent() ? styles_.find(e->parent()) : styles_.end();
    if (old == styles_.end() || (e->parent() && above == styles_.end())) return Reorder::NotSo;
    if (!(resolveStyle(e, e->parent() ? &above->second.st : nullptr) == old->second.st)) return Reorder::NotSo;
  }
  if (B.spacingOf(table) != t.sp || fixedRows(const_cast<Element*>(table)) != t.fixed) return Reorder::NotSo;
  // The rows as gridOf() lists them.  A row the last run laid out is taken
  // as it was: a change of its own style (hidden, say) names it, and
  // updateRow, which comes after this, looks at it again.
  // Rows and the rows of the last run are walked together: while the rows
  // that stay keep their order (a row added or taken out), each is told
  // from the new ones without a look-up.
  std::vector<const Element*> rows, came, went;
  rows.reserve(t.rows.size() + 4);
  auto left = [&](const Element* r) {
    return r->view() != &B.v || !r->parent() || (r->parent() != table && r->parent()->parent() != table);
  };
  bool inOrder = true;
  size_t k = 0;
  const Element* group = nullptr;  // the last row group seen, and whether it is laid out
  bool groupIn = true;
  for (Element* r : tableRows(const_cast<Element*>(table))) {
    if (r->parent() != table && r->parent() != group) {
      group = r->parent();
      groupIn = B.inFlow(group);
    }
    if (r->parent() != table && !groupIn) continue;
    while (inOrder && k < t.rows.size() && t.rows[k] != r && left(t.rows[k])) went.push_back(t.rows[k++]);
    if (inOrder && k < t.rows.size() && t.rows[k] == r) {
      rows.push_back(r);
      ++k;
    } else if (t.rowNeeds.count(r)) {
      rows.push_back(r);
      inOrder = false;
    } else if (B.inFlow(r)) {
      rows.push_back(r);
      came.push_back(r);
    }
  }
  for (; inOrder && k < t.rows.size(); ++k) {
    if (!left(t.rows[k])) inOrder = false;
    else went.push_back(t.rows[k]);
  }
  // named for a state of its own (focus): nothing moved; a table that is a
  // cell of an outer one may have changed its place there (colspan)
  if (rows == t.rows) {
    auto tb = boxes_.find(table);
    if (parent == table && tb != boxes_.end() && isCellBox(*tb->second)) return Reorder::NotSo;
    // what painting reads of its state (a frame while something is
    // dragged over it) is painted again
    const bool dragOver = (table->state & STATE_DRAG_OVER) != 0;
    if (dragOver != t.dragOver && tb != boxes_.end()) damage = unite(damage, tb->second->rect.intersect(tb->second->clip));
    t.dragOver = dragOver;
    return Reorder::Done;
  }
  // what the rows left of the table's height was shared out in their order
  if (!t.natural.empty()) return Reorder::NotSo;
  // the rows that went: taken out of the document, as a rule, or hidden
  const size_t gone = t.rows.size() + came.size() - rows.size();
  if (!inOrder && gone) {
    went.clear();
    for (const Element* r : t.rows)
      if (left(r)) went.push_back(r);
    if (went.size() != gone) {
      std::vector<const Element*> now = rows;
      std::sort(now.begin(), now.end());
      went.clear();
      for (const Element* r : t.rows)
        if (!std::binary_search(now.begin(), now.end(), r)) went.push_back(r);
    }
  } else if (!inOrder) {
    went.clear();
  }
  std::sort(went.begin(), went.end());
  const bool moved = came.empty() && went.empty();
  // a column takes the width of its own that its first row gives: rows
  // that changed places may give it another
  if (moved && std::any_of(t.cols.begin(), t.cols.end(), [](const ColumnNeed& c) { return !c.len.isAuto(); })) {
    std::vector<ColumnNeed> cols;
    for (const Element* r : rows)
      if (auto n = t.rowNeeds.find(r); n != t.rowNeeds.end()) Builder::addNeeds(cols, n->second);
    if (cols != t.cols) return Reorder::NotSo;
  }
  // one holder for the rows that move, its fixed rows staying where they are
  auto hb = boxes_.find(parent);
  if (hb == boxes_.end()) return Reorder::NotSo;
  Box* holder = hb->second;
  catchUp(*holder);
  // A long list's rows move as a scroll moves them: those in sight now,
  // the others when read (each owes the list what it was moved by), so
  // that a row added costs what shows and not what the list holds.  Where
  // a row lies is its box's place and what it owes.
  const bool lazy = holder->kids.size() - holder->stickyRows >= kManyRows;
  auto owedX = [&](const Box& k) { return holder->shiftX - k.seenX; };
  auto owedY = [&](const Box& k) { return holder->shiftY - k.seenY; };
  // the header rows stay (a reorder that moves one lays the table out
  // again, which makes another row the fixed one)
  const size_t fixedNow = std::min(t.fixed, std::min(rows.size(), t.rows.size()));
  if (!std::equal(rows.begin(), rows.begin() + static_cast<long>(fixedNow), t.rows.begin())) return Reorder::NotSo;
  if (!moved) {
    // percentages of the table's height share nothing out
    if (t.definiteRows) return Reorder::NotSo;
    for (const Element* r : came)
      if (r->parent() != parent) return Reorder::NotSo;
    // a row's right margin reaches as far as a scrolled table scrolls
    for (const Element* r : went) {
      auto rb = boxes_.find(r);
      if (rb == boxes_.end() || rb->second->parent != holder || rb->second->st.margin[1]) return Reorder::NotSo;
    }
    for (const Element* r : came)
      if (B.styleOf(r).margin[1]) return Reorder::NotSo;
  }
  const size_t end = holder->kids.size() - holder->stickyRows;
  // the fixed rows that a scrolled table keeps in place, after the others
  auto fixed = [&](const Element* r) {
    for (size_t i = end; i < holder->kids.size(); ++i)
      if (holder->kids[i]->el.get() == r) return true;
    return false;
  };
  auto isNew = [&](const Element* r) { return std::find(came.begin(), came.end(), r) != came.end(); };
  // each row that stays with its box: in order, the holder's boxes as they
  // come (those of the rows that went passed over); else found by element
  std::vector<Box*> boxOf(rows.size(), nullptr);
  size_t own = 0;  // rows of the holder that stay
  bool paired = inOrder;
  for (size_t i = 0, at = 0; paired && i < rows.size(); ++i) {
    const Element* r = rows[i];
    if (r->parent() != parent || isNew(r) || fixed(r)) continue;
    while (at < end && std::binary_search(went.begin(), went.end(), holder->kids[at]->el.get())) ++at;
    if (at == end || holder->kids[at]->el.get() != r) paired = false;
    else boxOf[i] = holder->kids[at++].get(), ++own;
  }
  if (!paired) {
    own = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Element* r = rows[i];
      if (r->parent() != parent || isNew(r)) continue;
      auto rb = boxes_.find(r);
      if (rb == boxes_.end() || rb->second->parent != holder) return Reorder::NotSo;
      if (fixed(r)) continue;
      boxOf[i] = rb->second;
      ++own;
    }
  }
  if (end != own + went.size()) return Reorder::NotSo;  // the holder holds something else too
  int y = INT_MAX, bottom = INT_MIN;
  const Box* sample = nullptr;  // a data row: where the rows lie across, and their clip
  for (size_t i = 0; i < end; ++i) {
    const Box& k = *holder->kids[i];
    if (!k.el || !k.el->is("tr")) return Reorder::NotSo;
    y = std::min(y, k.rect.top + owedY(k));
    bottom = std::max(bottom, k.rect.bottom + owedY(k));
    if (!sample) sample = &k;
  }
  if (!sample) return Reorder::NotSo;  // no data row to take the place of
  const int rowLeft = sample->rect.left + owedX(*sample);
  // The columns keep their widths: what the rows ask for is what they
  // asked for before (a row whose cells changed is laid out again by
  // updateRow, which keeps the columns or lays the table out again).  A new
  // row may only ask for what the columns give already; a row that went
  // may have been the one that widened a column.
  std::vector<std::vector<ColumnNeed>> freshNeeds;
  std::vector<std::vector<const Element*>> freshCells;
  if (!came.empty()) {
    std::vector<ColumnNeed> cols = t.cols;
    for (const Element* r : came) {
      std::vector<const Element*> cells = B.cellsOf(r);
      if (B.rowPercent(r, cells) > 0) return Reorder::NotSo;
      freshNeeds.push_back(B.rowNeeds(cells));
      // (a width of its own may come before the one its column has)
      for (const ColumnNeed& n : freshNeeds.back())
        if (!n.len.isAuto()) return Reorder::NotSo;
      Builder::addNeeds(cols, freshNeeds.back());
      freshCells.push_back(std::move(cells));
    }
    if (cols != t.cols) return Reorder::NotSo;
  }
  if (!went.empty()) {
    bool narrower = false;
    for (const Element* r : went) {
      auto need = t.rowNeeds.find(r);
      if (need == t.rowNeeds.end()) return Reorder::NotSo;
      narrower = narrower || mayNarrow(need->second, t.cols);
    }
    if (narrower) {
      // asked as much as the column gives: the others may ask less
      std::vector<ColumnNeed> cols;
      for (const Element* r : rows) {
        auto need = t.rowNeeds.find(r);
        if (need != t.rowNeeds.end()) Builder::addNeeds(cols, need->second);
      }
      for (const auto& need : freshNeeds) Builder::addNeeds(cols, need);
      if (cols != t.cols) return Reorder::NotSo;
    }
  }
  const LRect clip = sample->clip;
  std::vector<std::unique_ptr<Box>> fresh;
  if (!came.empty()) {
    std::vector<int> colX = t.colX;
    for (int& x : colX) x += rowLeft;
    for (size_t i = 0; i < came.size(); ++i)
      fresh.push_back(B.layoutRow(came[i], holder, freshCells[i], colX, t.sp, rowLeft, sample->rect.width(), 0, -1));
  }
  // From here on the boxes change.  Each row's box is found again by its
  // element (the new ones among the few made).
  std::vector<Box*> was(end);
  for (size_t i = 0; i < end; ++i) was[i] = holder->kids[i].release();
  std::vector<std::unique_ptr<Box>> kids;
  kids.reserve(holder->kids.size() - went.size() + came.size());
  const int top = y;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Element* r = rows[i];
    if (r->parent() != parent) continue;
    Box* k = boxOf[i];
    const auto made = std::find(came.begin(), came.end(), r);
    if (made != came.end()) {
      k = fresh[static_cast<size_t>(made - came.begin())].release();
      translate(*k, 0, y - k->rect.top);
      record(*k, clip);
      noteInlines(*k, true);
      holder->settle(*k);
    } else if (!k) {
      continue;  // a fixed row
    } else if (lazy) {
      k->seenY -= y - (k->rect.top + owedY(*k));
      holder->lagging = holder->lagging || owedY(*k) || owedX(*k);
    } else {
      // a row that still owes an earlier move of a long list (one that
      // was long until now) pays it on the way to its place
      moveKid(*holder, *k, 0, y - (k->rect.top + owedY(*k)), k->clip);
    }
    y = k->rect.bottom + owedY(*k) + t.sp;
    kids.emplace_back(k);
  }
  // the rows that went, with what was kept of them
  for (Box* b : was)
    if (std::binary_search(went.begin(), went.end(), b->el.get())) {
      std::unique_ptr<Box> gone(b);
      forget(*gone);
      forgetSubtree(B.v, gone->el.get());
    }
  const size_t sticky = holder->stickyRows;
  for (size_t i = end; i < holder->kids.size(); ++i) kids.push_back(std::move(holder->kids[i]));
  holder->kids = std::move(kids);
  holder->rowsInOrder = holder->holdsRows();  // all rows, laid one below the other just now
  if (holder->lagging) catchUpShown(*holder);
  t.rows = rows;
  if (!moved) {
    for (const Element* r : went) t.rowNeeds.erase(r);
    for (size_t i = 0; i < came.size(); ++i) t.rowNeeds[came[i]] = std::move(freshNeeds[i]);
    if (!went.empty())
      std::erase_if(t.keep, [&](const ElementRef& k) { return std::binary_search(went.begin(), went.end(), k.get()); });
    for (const Element* r : came) t.keep.emplace_back(const_cast<Element*>(r));
  }
  const size_t last = holder->kids.size() - sticky;
  // all that is shown from the first row down
  LRect below = clip;
  below.top = std::max(below.top, top);
  damage = unite(damage, below);
  const int dy = (last ? holder->kids[last - 1]->rect.bottom + owedY(*holder->kids[last - 1]) : top - t.sp) - bottom;
  if (dy == 0 || moved) return Reorder::Done;
  if (!last) {
    auto tb = boxes_.find(table);
    up = tb != boxes_.end() ? tb->second : nullptr;
    return Reorder::Broken;
  }
  up = grow(holder->kids[last - 1].get(), dy, damage);
  return up ? Reorder::Broken : Reorder::Done;
}

void Layout::keepScrolls() {
  for (auto& [e, sc] : scroll_) {
    auto it = boxes_.find(e);
    if (it == boxes_.end() || !it->second->scrolls || it->second->kind == BoxKind::TextArea) continue;
    const Box& b = *it->second;
    const LRect pb = b.paddingBox();
    sc.y = std::clamp(sc.y, 0, std::max(0, b.contentH - (pb.height() - (b.hbar ? kScrollbarSize : 0))));
    sc.x = std::clamp(sc.x, 0, std::max(0, b.contentW - (pb.width() - (b.vbar ? kScrollbarSize : 0))));
  }
}

void Layout::dropStyles(const Element* e) {
  if (e->isText()) return;
  styles_.erase(e);
  for (const Element* c : e->nodes()) dropStyles(c);
}

// What was kept about the elements of a subtree that left the document
// with its boxes.
void Layout::forgetSubtree(View& v, const Element* e) {
  if (!e || e->isText() || e->view() == &v) return;  // back in the document
  styles_.erase(e);
  tables_.erase(e);
  editGeometry_.erase(e);
  inlineIn_.erase(e);
  for (const Element* c : e->nodes()) forgetSubtree(v, c);
}

// An edit (input, textarea, plaintext) named for its text, caret,
// selection or a state that only its colours show (focus): its box keeps
// its size, since none of these moves it, and takes the new colours.  Null
// when its geometry or the markup its size follows changed.
Box* Layout::textChangeOnly(const Element* e) {
  auto it = boxes_.find(e);
  if (it == boxes_.end() || !e->parent()) return nullptr;
  Box* b = it->second;
  if ((b->kind != BoxKind::Edit && b->kind != BoxKind::TextArea) || b->overlay) return nullptr;
  catchUp(*b);
  auto old = styles_.find(e), up = styles_.find(e->parent());
  auto geometry = editGeometry_.find(e);
  if (old == styles_.end() || up == styles_.end() || geometry == editGeometry_.end()) return nullptr;
  if (geometry->second.geometry != editGeometry(e)) return nullptr;
  BoxStyle st = resolveStyle(e, &up->second.st);
  if (!st.sameGeometry(old->second.st)) return nullptr;
  b->st = st;
  old->second.st = std::move(st);
  return b;
}

// ---- laying out again in place ---------------------------------------------------------------

Box* Layout::tableBoxOf(const Element* row) const {
  const Element* table = row ? tableOfRow(row) : nullptr;
  auto it = table ? boxes_.find(table) : boxes_.end();
  return it != boxes_.end() ? it->second : nullptr;
}

Box* Layout::replace(Builder& B, Box* old, std::unique_ptr<Box> box, LRect& damage) {
  Box* holder = old->parent;
  size_t at = 0;
  while (holder->kids[at].get() != old) ++at;
  // The widths measured of what no change touched pass to the new boxes,
  // so that a box whose widths are known has its children's known too: a
  // change inside one of them is then measured up to where it ends.  What
  // the old boxes showed is painted again (in the same walk).
  std::vector<const Box*> todo{old};
  while (!todo.empty()) {
    const Box* x = todo.back();
    todo.pop_back();
    if (x->widthsKnown && !B.touched(x->el.get())) widthsNow_.emplace(x->el.get(), x->widths);
    damage = unite(damage, drawn(*x));
    for (const auto& k : x->kids) todo.push_back(k.get());
  }
  const LRect clip = old->clip;
  forget(*old);
  holder->kids[at] = std::move(box);
  Box* now = holder->kids[at].get();
  holder->settle(*now);
  record(*now, clip);
  noteInlines(*now, true);
  damage = unite(damage, extent(*now));
  return now;
}

Layout::Columns Layout::columnsWith(const TableInfo& t, const Box* table, const Element* row,
                                    const std::vector<ColumnNeed>& was, const std::vector<ColumnNeed>& need,
                                    std::vector<ColumnNeed>& cols) {
  if (need == was) return Columns::Same;
  // asking for more widens the columns; asking for less narrows them only
  // where the row asked the most; a width of its own counts where no row
  // before it gave one (the rows are asked in order)
  bool narrows = mayNarrow(was, t.cols);
  for (const ColumnNeed& n : need) narrows = narrows || !n.len.isAuto();
  cols = t.cols;
  Builder::addNeeds(cols, need);
  if (cols == t.cols && !narrows) return Columns::Same;
  if (narrows) {
    cols.clear();
    for (const Element* r : t.rows) {
      if (r == row) {
        Builder::addNeeds(cols, need);
      } else if (auto n = t.rowNeeds.find(r); n != t.rowNeeds.end()) {
        Builder::addNeeds(cols, n->second);
      }
    }
  }
  if (cols == t.cols) return Columns::Same;
  // other columns may still share the table's width as they did, unless
  // the table's scroll bars came of its content: the columns share a width
  // without them first
  if (cols.size() != t.cols.size() || barsFollow(*table)) return Columns::Wider;
  const std::vector<int> widths = Builder::columnWidths(cols, t.inner);
  int x = t.sp;
  for (size_t i = 0; i < widths.size(); ++i) {
    x += widths[i] + t.sp;
    if (x != t.colX[i + 1]) return Columns::Wider;
  }
  return Columns::SameWidths;
}

bool Layout::updateRow(Builder& B, Box* old, Box*& up, LRect& damage) {
  const Element* row = old->el.get();
  const Element* table = tableOfRow(row);
  auto ti = table ? tables_.find(table) : tables_.end();
  Box* tableBox = tableBoxOf(row);
  if (ti == tables_.end() || !tableBox) return false;
  TableInfo& t = ti->second;
  up = tableBox;  // unless the row can be laid out alone
  Box* holder = old->parent;
  if (!B.inFlow(row) || (row->parent() != table && !B.inFlow(row->parent()))) return true;
  auto need = t.rowNeeds.find(row);
  if (need == t.rowNeeds.end()) return true;
  // a row's margin reaches as far as a scrolled table scrolls
  const BoxStyle& st = B.styleOf(row);
  if (!std::equal(st.margin, st.margin + 4, old->st.margin)) return true;
  // the same columns, or the whole table changes
  const std::vector<const Element*> cells = B.cellsOf(row);
  std::vector<ColumnNeed> fresh = B.rowNeeds(cells), cols;
  const Columns columns = columnsWith(t, tableBox, row, need->second, fresh, cols);
  if (columns == Columns::Wider) return recolumn(B, t, std::move(cols), tableBox, old, std::move(fresh), up, damage);
  std::vector<int> colX = t.colX;
  for (int& x : colX) x += old->rect.left;
  // a row that takes a percentage of the table's height, or stops or
  // starts taking one, changes what the others get
  auto target = t.rowTarget.find(row);
  if (t.heightShared && B.rowPercent(row, cells) != (target == t.rowTarget.end() ? 0.0f : target->second.percent))
    return true;
  // a row that took a part of what the others left keeps it while its
  // content asks for the height it asked for before
  auto natural = t.natural.find(row);
  if (natural != t.natural.end() &&
      B.layoutRow(row, holder, cells, colX, t.sp, old->rect.left, old->rect.width(), old->rect.top, -1)->rect.height() !=
          natural->second)
    return true;
  auto box = B.layoutRow(row, holder, cells, colX, t.sp, old->rect.left, old->rect.width(), old->rect.top,
                         target == t.rowTarget.end() ? -1 : target->second.height);
  const int dy = box->rect.height() - old->rect.height();
  Box* now = replace(B, old, std::move(box), damage);
  need->second = std::move(fresh);
  up = nullptr;
  if (dy != 0) {
    // rows of percentage heights share what the others leave
    if (t.definiteRows) {
      up = tableBox;
      return true;
    }
    // the rows below move (a fixed row's height is its holder's to place:
    // grow gives the holder back)
    if ((up = grow(now, dy, damage))) return true;
  }
  if (columns != Columns::SameWidths) return true;
  return columnsChanged(B, t, std::move(cols), tableBox, up);
}

bool Layout::updateCell(Builder& B, Box* s, Box*& up, LRect& damage) {
  Box* rowBox = s->parent;
  const Element* e = s->el.get();
  const Element* row = rowBox->el.get();
  const Element* table = tableOfRow(row);
  auto ti = table ? tables_.find(table) : tables_.end();
  Box* tableBox = tableBoxOf(row);
  up = rowBox;  // unless the cell can be laid out alone
  if (ti == tables_.end() || !tableBox) return true;
  TableInfo& t = ti->second;
  auto need = t.rowNeeds.find(row);
  if (need == t.rowNeeds.end() || t.natural.count(row)) return true;
  // the row's cells as its box holds them, each in its place in the columns
  const std::vector<const Element*> cells = B.cellsOf(row);
  if (cells.size() != rowBox->kids.size()) return true;
  const size_t ncols = t.colX.size() - 1;
  int x = -1, w = -1;
  for (size_t i = 0, col = 0; i < cells.size(); ++i) {
    if (rowBox->kids[i]->el.get() != cells[i] || col >= ncols) return true;
    const size_t last = std::min(ncols, col + static_cast<size_t>(Builder::spanOf(cells[i])));
    if (cells[i] == e) x = rowBox->rect.left + t.colX[col], w = t.colX[last] - t.colX[col] - t.sp;
    col = last;
  }
  if (x != s->rect.left || w != s->rect.width() || B.styleOf(e).display != s->st.display) return true;
  auto target = t.rowTarget.find(row);
  if (t.heightShared && B.rowPercent(row, cells) != (target == t.rowTarget.end() ? 0.0f : target->second.percent)) {
    up = tableBox;
    return true;
  }
  // the columns keep their widths
  std::vector<ColumnNeed> fresh = B.rowNeeds(cells), cols;
  const Columns columns = columnsWith(t, tableBox, row, need->second, fresh, cols);
  if (columns == Columns::Wider) return recolumn(B, t, std::move(cols), tableBox, rowBox, std::move(fresh), up, damage);
  auto box = B.makeBox(e, rowBox);
  box->sizedByContent = true;
  B.layout(*box, x, s->rect.top, w, -1, s->pctBase);
  // the row is as high as its tallest cell, or its own height
  const int base = rowBox->forcedH >= 0 ? rowBox->forcedH
                   : rowBox->st.height.kind == Length::Px ? static_cast<int>(rowBox->st.height.value)
                                                           : 0;
  int rowH = std::max(base, box->naturalH);
  for (const auto& k : rowBox->kids)
    if (k.get() != s) rowH = std::max(rowH, k->naturalH);
  const int was = rowBox->rect.height();
  Builder::stretchCell(*box, rowH);
  Box* now = replace(B, s, std::move(box), damage);
  rowBox->keepsHeight = Builder::keepsHeight(*rowBox);  // the cell may hold boxes now, or none
  need->second = std::move(fresh);
  up = nullptr;
  if (rowH != was) {
    // rows of percentage heights share what the others leave; a fixed
    // row's new height is its holder's to place (grow gives it back)
    if (t.definiteRows) {
      up = tableBox;
      return true;
    }
    // the other cells follow the row's new height (what they showed, and
    // show now, is painted again)
    damage = unite(damage, extent(*rowBox));
    for (auto& k : rowBox->kids) {
      if (k.get() == now) continue;
      const int dy = Builder::cellShift(*k, rowH) - Builder::cellShift(*k, was);
      for (auto& c : k->kids) moveKid(*k, *c, 0, dy, c->clip);
      for (Fragment& f : k->frags) f.rect = f.rect.offset(0, dy);
      if (dy && !k->frags.empty()) noteInlines(*k, false);
      k->rect.bottom = k->rect.top + rowH;
      k->el->box = k->rect.toHl();
      if (k->scrolls) record(*k, k->clip, true);  // its bar and what it lets show follow
    }
    rowBox->rect.bottom = rowBox->rect.top + rowH;
    rowBox->el->box = rowBox->rect.toHl();
    damage = unite(damage, extent(*rowBox));
    if ((up = grow(rowBox, rowH - was, damage))) return true;
  }
  if (columns != Columns::SameWidths) return true;
  return columnsChanged(B, t, std::move(cols), tableBox, up);
}

bool Layout::recolumn(Builder& B, TableInfo& t, std::vector<ColumnNeed> cols, Box* tableBox, Box* rowBox,
                      std::vector<ColumnNeed> need, Box*& up, LRect& damage) {
  up = tableBox;  // unless the rows can follow the columns as they are
  Box& h = *tableBox;
  const size_t end = h.kids.size() - h.stickyRows;
  // one holder of many rows in order, of heights that nothing shares out
  if (cols.size() != t.cols.size() || t.definiteRows || !t.natural.empty() || !t.rowTarget.empty() ||
      rowBox->parent != &h || !h.rowsInOrder || end < kManyRows || t.inner <= 0)
    return true;
  for (const auto& k : h.kids)
    if (!k->keepsHeight) return true;
  // The rows keep their width, and so the table its scroll bars: columns
  // that run past the table (or stop doing so) lay it out again.
  const int cw = t.inner + t.sp * static_cast<int>(cols.size() + 1);
  const std::vector<int> widths = Builder::columnWidths(cols, t.inner);
  std::vector<int> colX(cols.size() + 1, t.colX.front());
  for (size_t i = 0; i < widths.size(); ++i) colX[i + 1] = colX[i] + widths[i] + t.sp;
  if (std::max(cw, colX.back()) != rowBox->rect.width() || std::max(cw, t.colX.back()) != rowBox->rect.width())
    return true;
  // the row that asked, laid out now: it keeps its height, or the table is
  // laid out again
  const Element* row = rowBox->el.get();
  std::vector<int> at = colX;
  for (int& x : at) x += rowBox->rect.left;
  auto box = B.layoutRow(row, &h, B.cellsOf(row), at, t.sp, rowBox->rect.left, rowBox->rect.width(),
                         rowBox->rect.top, -1);
  if (box->rect.height() != rowBox->rect.height() || !box->keepsHeight) return true;
  t.colX = std::move(colX);
  t.rowNeeds[row] = std::move(need);
  ++h.columnsPass;
  h.lagging = true;
  box->seenColumns = h.columnsPass;
  replace(B, rowBox, std::move(box), damage);
  // the fixed rows always show; the others in sight are laid out now
  for (size_t i = end; i < h.kids.size(); ++i) relayRow(h, *h.kids[i]);
  catchUpShown(h);
  damage = unite(damage, h.rect.intersect(h.clip));
  // the table's widths, and those above it, follow its columns
  return columnsChanged(B, t, std::move(cols), &h, up);
}

bool Layout::updateBox(Builder& B, Box* s, Box*& up, LRect& damage) {
  Box* p = s->parent;
  const Element* e = s->el.get();
  up = p;  // unless the box can be laid out alone
  if (!B.inFlow(e) || !placedAlike(B.styleOf(e), s->st)) return true;
  if (s->sizedByContent && !s->widthsKnown) return true;
  auto box = B.makeBox(e, p);
  if (box->kind != s->kind) return true;
  box->sizedByContent = s->sizedByContent;
  B.layout(*box, s->rect.left, s->rect.top, s->rect.width(), s->forcedH, s->pctBase);
  // the widths its content asks for, where some layout asked for them
  const bool measured = s->widthsKnown;
  const ContentWidths was = s->widths;
  if (measured) box->widths = B.intrinsic(e), box->widthsKnown = true;
  const int dy = box->rect.height() - s->rect.height();
  Box* now = replace(B, s, std::move(box), damage);
  up = nullptr;
  if (measured && now->widths != was) {
    if (now->sizedByContent) {
      up = p;
      return true;
    }
    if (!widthsFrom(B, p, up)) return false;
    if (up) return true;
  }
  if (dy) up = grow(now, dy, damage);
  return true;
}

void Layout::takeColumns(TableInfo& t, std::vector<ColumnNeed> cols, const Box& tableBox) {
  t.cols = std::move(cols);
  // the table's widths, and those above it, are measured again
  for (const Element* e = tableBox.el.get(); e; e = e->parent()) widthsNow_.erase(e);
}

bool Layout::columnsChanged(Builder& B, TableInfo& t, std::vector<ColumnNeed> cols, Box* tableBox, Box*& up) {
  takeColumns(t, std::move(cols), *tableBox);
  return widthsFrom(B, tableBox, up);
}

bool Layout::widthsFrom(Builder& B, Box* b, Box*& up) {
  up = nullptr;
  for (Box* a = b; a; a = a->parent) {
    if (isRowBox(*a) || isGroupBox(*a) || !a->widthsKnown) continue;
    const Element* e = a->el.get();
    // a table's widths follow its columns, which its rows brought up to date
    auto ti = a->st.display == Display::Table ? tables_.find(e) : tables_.end();
    const ContentWidths now = ti != tables_.end() ? B.measure(e, &ti->second.cols) : B.intrinsic(e);
    widthsNow_[e] = now;
    if (now == a->widths) return true;
    a->widths = now;
    if (!isCellBox(*a)) {
      if (a->sizedByContent) {
        up = a->parent;
        return true;
      }
      continue;
    }
    // a cell: what its row asks of the columns
    const Element* row = a->parent->el.get();
    auto tj = tables_.find(tableOfRow(row));
    Box* tableBox = tableBoxOf(row);
    if (tj == tables_.end() || !tableBox) return false;
    TableInfo& t = tj->second;
    auto need = t.rowNeeds.find(row);
    if (need == t.rowNeeds.end()) {
      up = tableBox;
      return true;
    }
    std::vector<ColumnNeed> fresh = B.rowNeeds(B.cellsOf(row)), cols;
    const Columns columns = columnsWith(t, tableBox, row, need->second, fresh, cols);
    if (columns == Columns::Wider) {
      up = tableBox;
      return true;
    }
    need->second = std::move(fresh);
    if (columns == Columns::Same) return true;
    takeColumns(t, std::move(cols), *tableBox);
    a = a->parent;  // on from the row to the table
  }
  return true;
}

bool Layout::startOf(Builder& B, const Element* e, Box*& start) {
  start = nullptr;
  // e's box, or the nearest one above it; nothing when an element between
  // them that no change touched is left out of the layout (a hidden panel,
  // a popup not shown)
  const Element* p = e;
  for (; p; p = p->parent()) {
    if (auto it = boxes_.find(p); it != boxes_.end()) {
      start = it->second;
      break;
    }
    if (p != e && !B.underChanged(p) && !B.inFlow(p)) {
      dropStyles(e);
      clearBoxes(e);  // put back there from elsewhere, say
      return true;
    }
  }
  if (!start) return false;
  if (p != e && !e->isText()) {
    // left out now, and before: nothing shows of it
    auto old = styles_.find(e);
    const bool wasOut = old == styles_.end() || old->second.out;
    if (!B.inFlow(e) && wasOut && e->tag() != "br") {
      start = nullptr;
      dropStyles(e);
      clearBoxes(e);
      return true;
    }
  }
  if (start->made == pass_) {
    start = nullptr;  // laid out by this update already
    return true;
  }
  catchUp(*start);
  return true;
}

bool Layout::relayout(Builder& B, Box* s, LRect& damage) {
  // A row that takes a part of what the other rows leave of its table's
  // height by the height its content asks for on its own (without that
  // part) may ask for another after any change inside it, which a box laid
  // out in place does not tell: such a row is laid out again whole (the
  // outermost one, which holds the others).
  for (Box* b = s; b; b = b->parent)
    if (isRowBox(*b))
      if (auto t = tables_.find(tableOfRow(b->el.get())); t != tables_.end() && t->second.natural.count(b->el.get())) s = b;
  while (s) {
    if (!s->parent || s->overlay || s->kind == BoxKind::DropList || !s->el) return false;
    Box* up = nullptr;
    bool ok = true;
    if (isRowBox(*s)) ok = updateRow(B, s, up, damage);
    else if (isGroupBox(*s)) up = s->parent;  // laid out with its table
    else if (isCellBox(*s)) ok = updateCell(B, s, up, damage);
    else ok = updateBox(B, s, up, damage);
    if (!ok) return false;
    s = up;
  }
  return true;
}

LRect Layout::update(View& v, const std::vector<Element*>& changed, int width, int height) {
  moved_.clear();
  unboxed_.clear();
  auto whole = [&] {
    run(v, width, height);
    return LRect{0, 0, width_, height_};
  };
  if (view_ != &v || !root_ || width != width_ || height != height_ || !overlays_.empty() || !v.openPopups().empty())
    return whole();
  ++pass_;
  decltype(widthsNow_)().swap(widthsNow_);
  LRect damage;
  // scrolling: the content moves, and nothing is measured again
  for (auto next = scroll_.begin(); next != scroll_.end();) {
    auto& [e, sc] = *next;
    // the position of an element that left the view goes with it, as a
    // whole run would drop it
    if (sc.keep->view() != &v) {
      next = scroll_.erase(next);
      continue;
    }
    ++next;
    auto it = boxes_.find(e);
    if (it == boxes_.end()) continue;
    Box& b = *it->second;
    if (!b.scrolls) continue;
    catchUp(b);  // a box inside a list's row out of sight
    const LRect pb = b.paddingBox();
    const int viewH = pb.height() - (b.hbar ? kScrollbarSize : 0);
    const int viewW = pb.width() - (b.vbar ? kScrollbarSize : 0);
    const Overflow oy = !b.parent && b.st.overflowY == Overflow::Visible ? Overflow::Auto : b.st.overflowY;
    const Overflow ox = !b.parent && b.st.overflowX == Overflow::Visible ? Overflow::Auto : b.st.overflowX;
    sc.y = std::clamp(sc.y, 0, std::max(0, b.contentH - viewH));
    sc.x = std::clamp(sc.x, 0, std::max(0, b.contentW - viewW));
    const int sy = oy == Overflow::Hidden ? 0 : sc.y, sx = ox == Overflow::Hidden ? 0 : sc.x;
    const int dx = b.scrollX - sx, dy = b.scrollY - sy;
    if (!dx && !dy) continue;
    b.scrollX = sx, b.scrollY = sy;
    if (b.kind == BoxKind::TextArea) b.editShiftY = sy;  // its text is drawn shifted
    LRect inner = b.clip;
    inner = inner.intersect(LRect{pb.left, pb.top, pb.left + viewW, pb.top + viewH});
    LRect below = inner;
    if (b.stickyRows) below.top = std::min(below.bottom, std::max(below.top, b.stickyBottom));
    // A long list moves the rows in sight, and the others when they are
    // read: a wheel step costs what shows.
    const size_t end = b.kids.size() - b.stickyRows;
    const bool lazy = b.rowsInOrder && end >= kManyRows;
    for (size_t i = 0; !lazy && i < end; ++i) {
      fetchAhead(b.kids, i);
      moveKid(b, *b.kids[i], dx, dy, b.stickyRows ? below : inner);
    }
    if (!lazy) b.lagging = false;
    // The fixed rows stay as the other rows scroll up and down, and follow
    // them sideways (their band is painted again).
    for (size_t i = end; dx && i < b.kids.size(); ++i) moveBox(*b.kids[i], dx, 0, inner);
    if (lazy) shiftRows(b, dx, dy);
    if (dx && b.stickyRows) damage = unite(damage, LRect{inner.left, inner.top, inner.right, below.top});
    for (Fragment& f : b.frags) f.rect = f.rect.offset(dx, dy);
    if (!b.frags.empty()) noteInlines(b, false);
    // the pixels move, unless something else is drawn where they are
    LRect area = b.stickyRows ? below : inner;
    // a text area's text shows only inside its content box: that moves,
    // the padding around it stays
    if (b.kind == BoxKind::TextArea) area = area.intersect(b.contentBox());
    if (movesAlone(b, area)) moved_.push_back(Moved{area, dx, dy});
    else damage = unite(damage, area);
    damage = unite(damage, b.vbarRect().intersect(b.clip));
    damage = unite(damage, b.hbarRect().intersect(b.clip));
  }
  // Tables and groups named: their rows changed places, or came and went.
  Builder B(*this, v);
  B.prior = &styles_;
  B.setChanged(changed);
  // rows laid out again in their columns on the way take the styles this
  // update resolves, not those of the last one
  struct Building {
    Builder*& at;
    ~Building() { at = nullptr; }
  } building{building_ = &B};
  std::vector<const Element*> reordered;
  for (Element* e : changed) {
    if (!e || e->view() != &v || !(e->tag() == "table" || e->tag() == "tbody")) continue;
    if (!tables_.count(e->tag() == "table" ? e : e->parent())) continue;
    if (std::find(reordered.begin(), reordered.end(), e) != reordered.end()) continue;
    Box* up = nullptr;
    const Reorder r = reorderRows(B, e, up, damage);
    if (r == Reorder::Broken && !relayout(B, up, damage)) return whole();
    if (r != Reorder::NotSo) reordered.push_back(e);
  }
  // the other changes, outer ones first
  std::vector<std::pair<size_t, Element*>> work;
  std::vector<Box*> edits;
  for (Element* e : changed) {
    if (!e || e->view() != &v) continue;
    if (std::find(reordered.begin(), reordered.end(), e) != reordered.end()) continue;
    // an edit's text moves inside its box, wherever the box lies
    if (Box* edit = textChangeOnly(e)) {
      if (std::find(edits.begin(), edits.end(), edit) == edits.end()) edits.push_back(edit);
      continue;
    }
    size_t depth = 0;
    for (const Element* p = e->parent(); p; p = p->parent()) ++depth;
    work.emplace_back(depth, e);
  }
  if (!edits.empty()) {
    // the text moves inside the box, which keeps its place and size
    Builder E(*this, v);
    E.prior = &styles_;
    for (Box* b : edits) {
      b->scrolls = b->vbar = false;
      b->scrollY = b->contentH = b->contentW = 0;
      const size_t line = E.editShift(*b);
      if (b->kind == BoxKind::TextArea) E.textScroll(*b, line);
      damage = unite(damage, b->rect.intersect(b->clip));
    }
  }
  std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [depth, e] : work) {
    // what an earlier change of this update measured of the boxes around
    // this one may change with it
    for (const Element* p = e; p; p = p->parent()) widthsNow_.erase(p);
    Box* start = nullptr;
    if (!startOf(B, e, start) || (start && !relayout(B, start, damage))) return whole();
  }
  // What was kept of the styles of elements below one whose style changed,
  // and that this update did not look at (they are not laid out), may
  // follow an old style: it goes, and is resolved anew when they show.
  for (auto& [e, st] : B.styles)
    if (!st.same)
      for (const Element* c : e->nodes())
        if (!c->isText() && !B.looked(c)) dropStyles(c);
  for (auto& [e, st] : B.styles) styles_[e] = std::move(st);
  notePlacesInText(v);
  decltype(widthsNow_)().swap(widthsNow_);
  keepScrolls();
  // what was kept of elements that left the document goes, so that they
  // are freed when nothing else holds them
  std::vector<ElementRef> gone;
  if (v.takeRemoved(gone)) dropDetached(v);
  for (const ElementRef& e : gone) forgetSubtree(v, e.get());
  partial_ = true;
  return damage;
}

namespace {
// The boxes of b take the new colours of their elements; damage gathers
// what painting draws of the boxes and texts that took them (dx, dy: what
// the rows of a long list owe its moves, so that a row out of sight adds
// nothing).
void repaintBoxes(Box& b, const std::map<const Element*, BoxStyle>& fresh,
                  const std::unordered_map<const Element*, Box*>& boxes, int dx, int dy, LRect& damage) {
  if (b.el) {
    auto it = fresh.find(b.el.get());
    if (it != fresh.end()) {
      auto own = boxes.find(b.el.get());
      if (own != boxes.end() && own->second == &b) {
        b.st.copyPaint(it->second);
      } else {
        b.st.color = it->second.color;  // anonymous text boxes of a flow
      }
      damage = unite(damage, b.rect.offset(dx, dy).intersect(b.clip));
    }
  }
  for (Fragment& f : b.frags) {
    auto it = fresh.find(f.owner.get());
    if (it == fresh.end()) continue;
    f.color = it->second.color;
    damage = unite(damage, f.rect.offset(dx, dy).intersect(b.clip));
  }
  for (auto& k : b.kids) {
    const int kx = b.lagging ? b.shiftX - k->seenX : 0, ky = b.lagging ? b.shiftY - k->seenY : 0;
    repaintBoxes(*k, fresh, boxes, dx + kx, dy + ky, damage);
  }
}
}  // namespace

bool Layout::restyle(View& v, const std::vector<Element*>& changed, LRect* damage) {
  LRect painted;
  if (damage) *damage = LRect{};
  if (view_ != &v || !root_) return changed.empty();
  std::map<const Element*, BoxStyle> fresh;
  auto current = [&](const Element* e) -> const BoxStyle* {
    auto f = fresh.find(e);
    if (f != fresh.end()) return &f->second;
    auto it = styles_.find(e);
    return it == styles_.end() ? nullptr : &it->second.st;
  };
  std::vector<const Element*> work;
  for (const Element* e : changed)
    if (e && e->view() == &v && !e->isText()) work.push_back(e);
  while (!work.empty()) {
    const Element* e = work.back();
    work.pop_back();
    const BoxStyle* old = current(e);
    if (!old) continue;  // never laid out (inside a hidden element)
    const BoxStyle* parent = e->parent() ? current(e->parent()) : nullptr;
    if (e->parent() && !parent) continue;
    BoxStyle st = resolveStyle(e, parent);
    if (st == *old) continue;
    if (!st.sameGeometry(*old)) return false;
    // a drop-down list's own box is drawn with colours of its own
    if ((e->state & STATE_POPUP) && isDropdownSelect(e)) return false;
    fresh[e] = std::move(st);
    for (const Element* c : e->nodes())
      if (!c->isText()) work.push_back(c);
  }
  if (fresh.empty()) return true;
  // only the boxes of what changed: a long list's other rows stay untouched
  std::set<Box*> tops;
  for (const auto& [e, st] : fresh) {
    auto own = boxes_.find(e);
    if (own != boxes_.end()) tops.insert(own->second);
    else if (auto in = inlineIn_.find(e); in != inlineIn_.end() && in->second.box)
      tops.insert(const_cast<Box*>(in->second.box));
  }
  for (Box* t : tops) {
    bool inside = false;
    for (Box* p = t->parent; p && !inside; p = p->parent) inside = tops.count(p) != 0;
    if (inside) continue;
    // where the box lies: a row of a long list may owe the list's moves
    int dx = 0, dy = 0;
    for (const Box* k = t; k->parent; k = k->parent)
      if (k->parent->lagging) dx += k->parent->shiftX - k->seenX, dy += k->parent->shiftY - k->seenY;
    repaintBoxes(*t, fresh, boxes_, dx, dy, painted);
  }
  for (auto& o : overlays_) repaintBoxes(*o, fresh, boxes_, 0, 0, painted);
  for (auto& [e, st] : fresh) keepStyle(e, std::move(st));
  if (damage) *damage = painted;
  return true;
}

}  // namespace hl
