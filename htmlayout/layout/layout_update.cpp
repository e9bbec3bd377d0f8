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

LRect unite(const LRect& a, const LRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return LRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
}  // namespace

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
      }
    }
  std::sort(all.begin(), all.end());
  for (auto it = inlineIn_.begin(); it != inlineIn_.end();) {
    if (std::binary_search(all.begin(), all.end(), it->second.box)) {
      it->second.keep->box = HL_RECT{};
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
    translate(b, dx, dy);
    record(b, clip);
    noteInlines(b, true);
    return;
  }
  b.rect = b.rect.offset(dx, dy);
  for (Fragment& f : b.frags) f.rect = f.rect.offset(dx, dy);
  if (b.el && b.kind != BoxKind::DropList && !(b.parent && b.el.get() == b.parent->el.get())) b.el->box = b.rect.toHl();
  // inline elements whose text this box holds
  bool inlines = false;
  for (const Fragment& f : b.frags) inlines = inlines || f.owner.get() != b.el.get();
  for (auto& k : b.kids) {
    inlines = inlines || (k->el && k->el->parent() != b.el.get());
    moveBox(*k, dx, dy, k->clip);
  }
  if (inlines) noteInlines(b, false);
}

// child's border box grew by dy at its bottom: the boxes after it move,
// and the boxes around it grow, up to one whose height does not follow its
// content.  False when that is not so simple.
bool Layout::grow(Box* child, int dy, LRect& damage) {
  for (Box* b = child->parent; b; child = b, b = b->parent) {
    if (b->overlay || b->kind != BoxKind::Normal || b->st.horizontal) return false;
    // a cell's height is its row's
    if (b->el && (b->el->tag() == "td" || b->el->tag() == "th" || b->el->tag() == "tr")) return false;
    size_t at = 0;
    while (at < b->kids.size() && b->kids[at].get() != child) ++at;
    if (at == b->kids.size() || at + b->stickyRows >= b->kids.size()) return false;
    const bool table = b->st.display == Display::Table;
    const bool group = b->parent && b->parent->st.display == Display::Table && b->el && b->el.get() != b->parent->el.get() &&
                       b->el->tag() != "tr" && b->el->tag() != "caption";
    if (!table && !group) {
      // a block flow: only blocks stacked one after the other
      if (!b->frags.empty()) return false;
      for (auto& k : b->kids)
        if (!k->el || !blockLevelDisplay(k->st.display)) return false;
    }
    const size_t end = b->kids.size() - b->stickyRows;
    for (size_t i = at + 1; i < end; ++i) {
      Box& k = *b->kids[i];
      moveBox(k, 0, dy, k.clip);
    }
    if (b->scrolls && b->definiteHeight) {
      // the box keeps its size: what it can scroll changes
      const LRect pb = b->paddingBox();
      const int viewH = pb.height() - (b->hbar ? kScrollbarSize : 0);
      const int contentH = b->contentH + dy;
      const Overflow oy = !b->parent && b->st.overflowY == Overflow::Visible ? Overflow::Auto : b->st.overflowY;
      if (oy == Overflow::Auto && (contentH > viewH) != b->vbar) return false;
      if (b->scrollY > std::max(0, contentH - viewH)) return false;
      b->contentH = contentH;
      damage = unite(damage, b->clip.intersect(b->rect));
      return true;
    }
    if (b->definiteHeight || !b->st.minHeight.isAuto() || !b->st.maxHeight.isAuto() || b->scrolls) return false;
    if (!b->parent || (b->el && b->el->tag() == "body")) return false;
    b->rect.bottom += dy;
    if (b->el) {
      auto it = boxes_.find(b->el.get());
      if (it != boxes_.end() && it->second == b) b->el->box = b->rect.toHl();
    }
    if (table || group) continue;
    // margins collapse nowhere here; the parent's flow follows
  }
  return false;
}

// The rows of a table (or of one of its groups) changed places: each keeps
// its box and its height, and moves to its new place.
bool Layout::reorderRows(Builder& B, const Element* parent, LRect& damage) {
  const Element* table = parent->tag() == "table" ? parent : parent->parent();
  auto ti = table && table->tag() == "table" ? tables_.find(table) : tables_.end();
  if (ti == tables_.end()) return false;
  TableInfo& t = ti->second;
  // The table (and the group) as they were: a change of their own style,
  // spacing or fixed rows names them too, and lays the table out again.
  for (const Element* e : {table, parent}) {
    auto old = styles_.find(e);
    auto up = e->parent() ? styles_.find(e->parent()) : styles_.end();
    if (old == styles_.end() || (e->parent() && up == styles_.end())) return false;
    if (!(resolveStyle(e, e->parent() ? &up->second.st : nullptr) == old->second.st)) return false;
  }
  if (B.spacingOf(table) != t.sp || fixedRows(const_cast<Element*>(table)) != t.fixed) return false;
  // the same rows (their cells did not change, or they would be named)
  const std::vector<const Element*> rows = B.rowsOf(table);
  if (rows == t.rows) return true;  // named for a state of its own (focus): nothing moved
  if (rows.size() != t.rows.size()) return false;
  // what the rows left of the table's height was shared out in their order
  if (!t.natural.empty()) return false;
  std::vector<const Element*> a = rows, b = t.rows;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) return false;
  // The columns keep their widths: what the rows ask for is what they asked
  // for before (a row whose cells changed is laid out again by updateRow,
  // which keeps the columns or runs the whole layout).
  // one holder for the rows that move, its fixed rows staying where they are
  Box* holder = nullptr;
  for (const Element* r : rows) {
    if (r->parent() != parent) continue;
    auto rb = boxes_.find(r);
    if (rb == boxes_.end() || (holder && rb->second->parent != holder)) return false;
    holder = rb->second->parent;
  }
  if (!holder) return true;
  const size_t end = holder->kids.size() - holder->stickyRows;
  // the boxes taken out, found again by element
  std::vector<std::unique_ptr<Box>> was(end);
  std::vector<std::pair<const Element*, size_t>> where;
  where.reserve(end);
  int y = INT_MAX;
  for (size_t i = 0; i < end; ++i) {
    const Box& k = *holder->kids[i];
    if (!k.el || k.el->parent() != parent || k.el->tag() != "tr") return false;
    y = std::min(y, k.rect.top);
    where.emplace_back(k.el.get(), i);
  }
  for (size_t i = 0; i < end; ++i) was[i] = std::move(holder->kids[i]);
  std::sort(where.begin(), where.end());
  size_t at = 0;
  for (const Element* r : rows) {
    auto it = std::lower_bound(where.begin(), where.end(), std::make_pair(r, size_t{0}));
    if (it == where.end() || it->first != r || !was[it->second]) continue;
    Box& k = *was[it->second];
    moveBox(k, 0, y - k.rect.top, k.clip);
    y = k.rect.bottom + t.sp;
    holder->kids[at++] = std::move(was[it->second]);
  }
  if (at != end) return false;
  t.rows = rows;
  damage = unite(damage, holder->rect.intersect(holder->clip));
  for (size_t i = 0; i < end; ++i) damage = unite(damage, holder->kids[i]->clip.intersect(holder->rect));
  return true;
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

bool Layout::updateRow(Builder& B, const Element* row, LRect& damage) {
  const Element* table = tableOfRow(row);
  auto ti = table ? tables_.find(table) : tables_.end();
  auto rb = boxes_.find(row);
  if (ti == tables_.end() || rb == boxes_.end()) return false;
  TableInfo& t = ti->second;
  Box* old = rb->second;
  Box* holder = old->parent;
  if (!holder || !B.inFlow(row) || (row->parent() != table && !B.inFlow(row->parent()))) return false;
  auto need = t.rowNeeds.find(row);
  if (need == t.rowNeeds.end()) return false;
  // the same columns, or the whole table changes
  std::vector<const Element*> cells;
  for (const Element* c : row->nodes())
    if (!c->isText() && B.inFlow(c)) cells.push_back(c);
  std::vector<ColumnNeed> fresh = B.rowNeeds(cells);
  if (fresh != need->second) {
    std::vector<ColumnNeed> cols;
    for (const Element* r : t.rows) Builder::addNeeds(cols, r == row ? fresh : t.rowNeeds[r]);
    if (cols != t.cols) return false;
  }
  size_t at = 0;
  while (at < holder->kids.size() && holder->kids[at].get() != old) ++at;
  if (at == holder->kids.size()) return false;
  const bool sticky = at + holder->stickyRows >= holder->kids.size();
  std::vector<int> colX = t.colX;
  for (int& x : colX) x += old->rect.left;
  // a row that takes a percentage of the table's height, or stops or
  // starts taking one, changes what the others get
  auto target = t.rowTarget.find(row);
  if (t.definiteRows && B.rowPercent(row, cells) != (target == t.rowTarget.end() ? 0.0f : target->second.percent))
    return false;
  // a row that took a part of what the others left keeps it while its
  // content asks for the height it asked for before
  auto natural = t.natural.find(row);
  if (natural != t.natural.end() &&
      B.layoutRow(row, holder, cells, colX, t.sp, old->rect.left, old->rect.width(), old->rect.top, -1)->rect.height() !=
          natural->second)
    return false;
  auto box = B.layoutRow(row, holder, cells, colX, t.sp, old->rect.left, old->rect.width(), old->rect.top,
                         target == t.rowTarget.end() ? -1 : target->second.height);
  const int dy = box->rect.height() - old->rect.height();
  const LRect clip = old->clip, was = old->rect;
  damage = unite(damage, was.intersect(clip));
  forget(*old);
  holder->kids[at] = std::move(box);
  Box* now = holder->kids[at].get();
  record(*now, clip);
  noteInlines(*now, true);
  damage = unite(damage, now->rect.intersect(clip));
  need->second = std::move(fresh);
  if (dy == 0) return true;
  // rows of percentage heights share what the others leave
  if (sticky || t.definiteRows) return false;
  // the rows below move; everything from here down is painted again
  LRect below = clip;
  below.top = std::min(was.bottom, now->rect.bottom);
  if (!grow(now, dy, damage)) return false;
  damage = unite(damage, below);
  return true;
}

LRect Layout::update(View& v, const std::vector<Element*>& changed, int width, int height) {
  moved_.clear();
  auto whole = [&] {
    run(v, width, height);
    return LRect{0, 0, width_, height_};
  };
  if (view_ != &v || !root_ || width != width_ || height != height_ || !overlays_.empty() || !v.openPopups().empty())
    return whole();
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
    const size_t end = b.kids.size() - b.stickyRows;
    for (size_t i = 0; i < end; ++i) moveBox(*b.kids[i], dx, dy, b.stickyRows ? below : inner);
    for (Fragment& f : b.frags) f.rect = f.rect.offset(dx, dy);
    if (!b.frags.empty()) noteInlines(b, false);
    moved_.push_back(Moved{b.stickyRows ? below : inner, dx, dy});
    damage = unite(damage, b.vbarRect().intersect(b.clip));
    damage = unite(damage, b.hbarRect().intersect(b.clip));
  }
  // the rows that changes lie in
  std::vector<const Element*> rows, reordered;
  std::vector<Box*> edits;
  for (Element* e : changed) {
    if (!e || e->view() != &v) continue;
    const Element* row = nullptr;
    for (const Element* p = e; p && !row; p = p->parent())
      if (p->tag() == "tr" && boxes_.count(p) && tableOfRow(p) && tables_.count(tableOfRow(p))) row = p;
    if (!row && (e->tag() == "table" || e->tag() == "tbody") && tables_.count(e->tag() == "table" ? e : e->parent())) {
      if (std::find(reordered.begin(), reordered.end(), e) == reordered.end()) reordered.push_back(e);
      continue;
    }
    if (!row) {
      Box* edit = textChangeOnly(e);
      if (!edit) return whole();
      if (std::find(edits.begin(), edits.end(), edit) == edits.end()) edits.push_back(edit);
      continue;
    }
    // a change of the row's own place among its siblings is the table's
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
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
  if (rows.empty() && reordered.empty()) {
    partial_ = true;
    return damage;
  }
  // inner rows first: an outer row laid out again holds them anyway
  std::vector<const Element*> parts;
  for (const Element* r : rows) {
    bool inner = false;
    for (const Element* o : rows)
      if (o != r && o->isAncestorOf(r)) inner = true;
    if (!inner) parts.push_back(r);
  }
  Builder B(*this, v);
  B.prior = &styles_;
  B.parts = parts;
  for (const Element* p : reordered)
    if (!reorderRows(B, p, damage)) return whole();
  for (const Element* r : parts)
    if (!updateRow(B, r, damage)) return whole();
  for (auto& [e, st] : B.styles) styles_[e] = std::move(st);
  if (!parts.empty()) dropDetached(v);
  partial_ = true;
  return damage;
}

namespace {
void repaintBoxes(Box& b, const std::map<const Element*, BoxStyle>& fresh,
                  const std::unordered_map<const Element*, Box*>& boxes) {
  if (b.el) {
    auto it = fresh.find(b.el.get());
    if (it != fresh.end()) {
      auto own = boxes.find(b.el.get());
      if (own != boxes.end() && own->second == &b) {
        b.st.copyPaint(it->second);
      } else {
        b.st.color = it->second.color;  // anonymous text boxes of a flow
      }
    }
  }
  for (Fragment& f : b.frags) {
    auto it = fresh.find(f.owner.get());
    if (it != fresh.end()) f.color = it->second.color;
  }
  for (auto& k : b.kids) repaintBoxes(*k, fresh, boxes);
}
}  // namespace

bool Layout::restyle(View& v, const std::vector<Element*>& changed) {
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
    if (!inside) repaintBoxes(*t, fresh, boxes_);
  }
  for (auto& o : overlays_) repaintBoxes(*o, fresh, boxes_);
  for (auto& [e, st] : fresh) keepStyle(e, std::move(st));
  return true;
}

}  // namespace hl
