// Fuzz entry of the engine's incremental layout: a page, then a script of
// changes; after each change is brought in as the window brings it in
// (Layout::restyle for what only colours show, Layout::update for the
// rest), the boxes must be those of a fresh Layout of the same document
// (one that resolves each element's style on its own, where the update
// shares one resolving among elements alike),
// and what the window repaints (restyle's and update's rectangles, the
// scrolled areas it moves) must cover every look that changed.  A mismatch
// is reported on stderr and aborts, so that libFuzzer keeps the input.
//
// Input: a page, then groups of four bytes, each one change (kind, element,
// two arguments).  The page is the markup up to the first NUL when the
// input starts with '<'; else the first eight bytes shape a page like the
// configurator's main page (a sel-grid list with fixed rows beside a panel
// of tabs, side-by-side columns, scrolled boxes of fixed, percentage and
// share height, long tables, lists, wrapping text, controls) and the
// changes follow them.  Built with libFuzzer by scripts/fuzz/run.sh
// htmlupdate; the replay driver runs its corpus in every test run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "controls.h"
#include "fuzz_page.h"
#include "layout.h"
#include "view.h"

namespace {

using hlfuzz::collect;
using hlfuzz::FixedMeasurer;

using hl::Box;
using hl::BoxKind;
using hl::Element;
using hl::ElementRef;
using hl::Layout;
using hl::LRect;
using hl::View;

struct ScriptClock : hl::Platform {
  uint64_t t = 1000;
  uint64_t now() override { return t; }
};

std::string str(const LRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

std::string name(const Element* e) {
  if (!e) return "-";
  std::string n = e->attrOr("id");
  return n.empty() ? e->tag() : "#" + n;
}

// A page like the configurator's, shaped by p[0..7].
std::string shapedPage(const uint8_t* p) {
  const int rows = p[0] % 32;
  const int leftPct = 15 + p[1] % 40;
  const bool columnsAsDivs = p[2] & 1, scrolledPx = p[2] & 2, scrolledPct = p[2] & 4, scrolledShare = p[2] & 8;
  const bool nested = p[2] & 16, lists = p[2] & 32, controls = p[2] & 64, wrapText = p[2] & 128;
  const int fixed = p[3] % 3;
  const int boxH = 20 + p[4] % 80;
  std::string css =
      "body { margin:0 } table#list { behavior: sel-grid; width:100%; height:*; min-height:60px; overflow-y:auto;"
      " overflow-x:auto } table#list td { padding:2px 4px; white-space:nowrap } table#list th { white-space:nowrap }"
      " div.tabs { behavior: tabs; height:* } div.strip { flow:horizontal } div.strip > div { padding:4px 10px }"
      " div.tabs > div[name] { height:*; padding:5px } .hz { flow:horizontal } .scr { overflow:auto } .big { padding:9px }"
      " .hid { display:none } .bg { background-color:#eeeeee } div:hover { color:#c00000 } .wide { width:300px }"
      " .large { font-size:15px } .c { text-align:center } .ib { display:inline-block } .nw { white-space:nowrap }"
      " p.hov:hover { color:#0000c0 } tr:current { background-color:#3399ff } .tall { height:60px }";
  if (p[5] & 1) css += " td { white-space:nowrap }";
  if (p[5] & 2) css += " li { color:#008000 }";
  std::string list = "<table id=list fixedrows=" + std::to_string(fixed) +
                     "><tr id=head><th id=h0>MAC</th><th id=h1>Host</th><th id=h2>IP</th></tr>";
  if (fixed > 1) list += "<tr id=head2><th>m</th><th>h</th><th>i</th></tr>";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    list += "<tr id=r" + n + "><td id=m" + n + ">00:1A:" + n + "</td><td id=n" + n + ">host-" + std::to_string(i * 37 % 101) +
            "</td><td>10.0." + std::to_string(i % 9) + "." + n + "</td></tr>";
  }
  list += "</table><button id=add class=big>Add</button><br><button id=rem>Remove</button>";
  std::string panel;
  if (wrapText)
    panel += "<p id=para class=hov>The <span id=word>templates</span> of this terminal wrap over <b id=bold>several</b> lines "
             "when the column is narrow</p>";
  if (scrolledPx)
    panel += "<div id=spx class='scr bg' style='height:" + std::to_string(boxH) +
             "px'><div id=spx1>one<br>two<br>three</div><div id=spx2>four five six seven</div></div>";
  if (scrolledPct)
    panel += "<div style='height:120px'><div id=spct class=scr style='height:50%'><p id=pp1>alpha beta</p><p id=pp2>gamma</p>"
             "<p>delta<br>epsilon</p></div><div id=pafter class=bg>after</div></div>";
  if (scrolledShare)
    panel += "<div style='height:150px'><div id=ssh class=scr style='height:*'><ul id=shl><li>a</li><li>b</li><li>c</li>"
             "<li>d</li><li>e</li></ul></div><div id=sfix style='height:30px'>fixed</div></div>";
  if (lists) panel += "<ul id=templates><li id=t1>one</li><li id=t2>two <i>it</i></li><li id=t3>three</li></ul>";
  if (nested)
    panel += "<div id=outer class=scr style='height:" + std::to_string(40 + boxH) +
             "px'><table id=nt fixedrows=1 width=100%><tr id=nh><th>h</th><th>k</th></tr><tr id=nr1><td>1</td><td>a</td></tr>"
             "<tr id=nr2><td><table id=inner><tr><td id=ic>x</td></tr></table></td><td>b</td></tr>"
             "<tr id=nr3><td>3</td><td>c</td></tr><tr><td>4</td><td>d</td></tr></table></div>";
  if (controls)
    panel += "<input id=host size=12><input id=chk type=checkbox><select id=sel><option>one<option selected>two</select>"
             "<textarea id=ta style='height:40px; width:120px'>line one\nline two\nline three</textarea>"
             "<button id=btn>Press</button>";
  std::string tabs = "<div class=tabs id=tabs><div class=strip id=strip><div panel=pa id=tab1 selected>Pictures</div>"
                     "<div panel=pb id=tab2>Text</div><div panel=pc id=tab3>DHCP</div></div>"
                     "<div name=pa id=pa selected>" + panel + "</div>"
                     "<div name=pb id=pb><plaintext id=config style='height:100%'>x\ny</plaintext></div>"
                     "<div name=pc id=pc>IP: <i id=ip>10.0.0.1</i> <input id=comment size=10></div></div>"
                     "<div id=version class=hz>Version: <select id=versions style='width:90px'><option>5.0.7</option></select></div>";
  std::string body;
  if (columnsAsDivs)
    body = "<div id=cols class=hz style='height:100%'><div id=left style='width:" + std::to_string(leftPct) + "%'>" + list +
           "</div><div id=right style='width:*'>" + tabs + "</div></div>";
  else
    body = "<table id=frame width=100% height=100%><tr valign=top style='height:100%'><td id=left width=" +
           std::to_string(leftPct) + "%>" + list + "</td><td id=right>" + tabs + "</td></tr></table>";
  if (p[5] & 4) body += "<div id=tail style='height:40px'><div id=top>one<br>two</div><div id=after class=bg>after</div></div>";
  return "<html><head><style>" + css + "</style></head><body>" + body + "</body></html>";
}

// ---- what painting shows -------------------------------------------------------------------

// One part of what painting draws for an element: where it shows (window
// coordinates), where it is drawn from (its places: moved by a scroll, they
// move with it) and how it looks otherwise.
struct Part {
  LRect shows;
  std::vector<int> at;
  std::string look;
  LRect clip;               // what the scroll containers above let show
  bool background = false;  // the box's own background and border
  bool scroller = false;    // ...of a box that scrolls (moved pixels of its background stay right)
  bool uniform = false;     // ...of one colour: no border, no image (its pixels moved within it stay right)
};
using Parts = std::map<std::pair<const Element*, std::string>, Part>;

// Boxes whose focus frame and check mark painting draws from their states.
bool controlKind(BoxKind k) {
  return k == BoxKind::Button || k == BoxKind::Check || k == BoxKind::Radio || k == BoxKind::MenuButton;
}

void place(std::vector<int>& at, const LRect& r) { at.insert(at.end(), {r.left, r.top, r.right, r.bottom}); }

// The parts of b and all inside it; dx, dy: what the rows of a long list
// owe (read where they lie, without bringing them up to date).
void paintParts(const Box& b, int dx, int dy, Parts& out, std::map<const Element*, int>& texts) {
  const Element* e = b.el.get();
  const bool own = e && (!b.parent || b.parent->el.get() != e);
  const LRect rect = b.rect.offset(dx, dy);
  if (own) {
    Part& p = out[{e, "box"}];
    p.shows = rect.intersect(b.clip);
    place(p.at, rect);
    p.background = true;
    p.scroller = b.scrolls;
    p.uniform = !b.st.border[0] && !b.st.border[1] && !b.st.border[2] && !b.st.border[3] &&
                b.st.backgroundImage.empty() && b.st.foregroundImage.empty();
    const hl::BoxStyle& st = b.st;
    p.clip = b.clip;
    p.look = "k" + std::to_string(static_cast<int>(b.kind)) + " bg" + std::to_string(st.background.rgb) + " c" +
             std::to_string(st.color.rgb) + " b" + std::to_string(st.border[0]) + std::to_string(st.border[1]) +
             std::to_string(st.border[2]) + std::to_string(st.border[3]) + " v" + std::to_string(st.invisible) + " s" +
             std::to_string(e->state & (controlKind(b.kind) ? STATE_FOCUS | STATE_CHECKED | STATE_DRAG_OVER : STATE_DRAG_OVER)) +
             " d" + std::to_string(View::disabled(e));
    // each bar a part of its own (what lies between them is not theirs)
    for (const bool down : {true, false}) {
      if (!(down ? b.vbar : b.hbar)) continue;
      Part& bars = out[{e, down ? "vbar" : "hbar"}];
      const LRect r = (down ? b.vbarRect() : b.hbarRect()).offset(dx, dy);
      bars.shows = r.intersect(b.clip);
      place(bars.at, r);
      bars.clip = b.clip;
      bars.look = std::to_string(b.scrollX) + "/" + std::to_string(b.contentW) + " " +
                  std::to_string(b.scrollY) + "/" + std::to_string(b.contentH);
    }
    if (b.kind == BoxKind::Edit || b.kind == BoxKind::TextArea) {
      Part& t = out[{e, "edit"}];
      LRect c = b.contentBox().offset(dx, dy);
      LRect area = c.intersect(b.clip);
      if (b.vbar) area.right = std::min(area.right, b.vbarRect().offset(dx, dy).left);
      t.shows = area;
      t.clip = b.clip;
      t.at = {c.left - b.editShiftX, c.top - b.editShiftY};
      const auto* d = dynamic_cast<const hl::EditData*>(e->control.get());
      t.look = std::to_string(b.st.color.rgb) + " f" +
               std::to_string(e->state & STATE_FOCUS) + " " + e->attrOr("type") + " " + e->attrOr("novalue");
      if (d) {
        t.look += " " + std::to_string(d->caret) + ":" + std::to_string(d->anchor) + " ";
        for (char32_t ch : d->text) t.look += static_cast<char>(ch & 0x7F);
      }
    }
  }
  // the text of a box that scrolls shows inside its padding box, beside its bars
  LRect textClip = b.clip;
  if (b.scrolls) {
    LRect pb = b.paddingBox().offset(dx, dy);
    pb.right -= b.vbar ? hl::kScrollbarSize : 0;
    pb.bottom -= b.hbar ? hl::kScrollbarSize : 0;
    textClip = textClip.intersect(pb);
  }
  for (size_t i = 0; i < b.frags.size(); ++i) {
    const hl::Fragment& f = b.frags[i];
    const Element* owner = f.owner.get() ? f.owner.get() : e;
    Part& p = out[{owner, "text" + std::to_string(texts[owner]++)}];
    const LRect r = f.rect.offset(dx, dy);
    p.shows = r.intersect(textClip);
    place(p.at, r);
    p.clip = textClip;
    p.look = std::string(f.text.begin(), f.text.end()) + " " + std::to_string(f.color.rgb) + " " +
             std::to_string(f.font.size) + f.font.family + std::to_string(f.font.bold) + std::to_string(f.font.italic) + std::to_string(f.font.underline);
  }
  for (const auto& k : b.kids) {
    const int kx = b.lagging ? b.shiftX - k->seenX : 0, ky = b.lagging ? b.shiftY - k->seenY : 0;
    paintParts(*k, dx + kx, dy + ky, out, texts);
  }
}

Parts paintParts(const Layout& l) {
  Parts out;
  std::map<const Element*, int> texts;
  if (l.root()) paintParts(*l.root(), 0, 0, out, texts);
  return out;
}

// r minus the rectangles of by, none left: r is covered.
bool covered(const LRect& r, const std::vector<LRect>& by, size_t from = 0) {
  if (r.empty()) return true;
  for (size_t i = from; i < by.size(); ++i) {
    const LRect c = r.intersect(by[i]);
    if (c.empty()) continue;
    // the parts of r around c
    const LRect pieces[4] = {{r.left, r.top, r.right, c.top},
                             {r.left, c.bottom, r.right, r.bottom},
                             {r.left, c.top, c.left, c.bottom},
                             {c.right, c.top, r.right, c.bottom}};
    for (const LRect& p : pieces)
      if (!covered(p, by, i + 1)) return false;
    return true;
  }
  return false;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "htmlupdate: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The window's repaint: rect by rect, and the areas whose pixels moved.
struct Repaint {
  std::vector<LRect> painted;
  std::vector<Layout::Moved> moved;
  bool all = false;
};

// Every part whose look, place or what shows of it changed lies in what is
// painted, or moved with the pixels of a scrolled area; every part left
// where it was lies outside the areas moved, or is painted.
void checkRepaint(const Parts& before, const Parts& after, const Repaint& r) {
  if (r.all) return;
  std::string repainted = "; painted";
  for (const LRect& p : r.painted) repainted += " " + str(p);
  for (const Layout::Moved& m : r.moved)
    repainted += ", moved " + str(m.area) + " by " + std::to_string(m.dx) + "," + std::to_string(m.dy);
  auto fail = [&](const std::string& what) { ::fail(what + repainted); };
  // What the window paints, as it brings the moves in one after the other
  // (dll/window.cpp): an area moved by its height or width or more is
  // painted whole; else its pixels move, the strip that comes in is
  // painted, and what was waiting to be painted moves along (and stays
  // waiting where it was).  Then update's rectangle.
  auto whole = [](const Layout::Moved& m) {
    return std::abs(m.dy) >= m.area.height() || std::abs(m.dx) >= m.area.width();
  };
  std::vector<LRect> painted;
  std::vector<const Layout::Moved*> shifts;
  for (const Layout::Moved& m : r.moved) {
    if (whole(m)) {
      painted.push_back(m.area);
      continue;
    }
    shifts.push_back(&m);
    const size_t waiting = painted.size();
    for (size_t i = 0; i < waiting; ++i) painted.push_back(painted[i].offset(m.dx, m.dy));
    const LRect kept = m.area.intersect(m.area.offset(m.dx, m.dy));
    if (kept.top > m.area.top) painted.push_back({m.area.left, m.area.top, m.area.right, kept.top});
    if (kept.bottom < m.area.bottom) painted.push_back({m.area.left, kept.bottom, m.area.right, m.area.bottom});
    if (kept.left > m.area.left) painted.push_back({m.area.left, m.area.top, kept.left, m.area.bottom});
    if (kept.right < m.area.right) painted.push_back({kept.right, m.area.top, m.area.right, m.area.bottom});
  }
  painted.insert(painted.end(), r.painted.begin(), r.painted.end());
  auto inMoved = [&](const LRect& a) {
    for (const Layout::Moved* m : shifts)
      if (!a.intersect(m->area).empty()) return true;
    return false;
  };
  // Moved with the pixels: where its pixels went, move after move, it
  // shows now (by as much as it was moved), and nothing of it stays drawn
  // where it no longer shows.
  auto movedAlong = [&](const Part& was, const Part& now) {
    if (shifts.empty() || was.look != now.look || was.at.size() != now.at.size()) return false;
    if (was.background && was.uniform) {
      // of one colour: what the moves left where it shows is its colour
      // wherever they took it from inside the areas they moved
      std::vector<LRect> ok = painted;
      for (const Layout::Moved* m : shifts) ok.push_back(m->area);
      if (covered(now.shows, ok) && covered(was.shows, ok)) return true;
    }
    LRect px = was.shows;
    int dx = 0, dy = 0;
    for (const Layout::Moved* m : shifts) {
      const LRect in = px.intersect(m->area);
      if (in.empty()) continue;
      if (str(in) != str(px)) {
        if (was.background && was.uniform) continue;  // a box of one colour, under content that moved
        return false;                                 // partly inside: left to what is painted
      }
      px = px.offset(m->dx, m->dy).intersect(m->area);
      dx += m->dx, dy += m->dy;
    }
    // moved out of sight: nothing of it is left drawn
    if (px.empty()) return covered(now.shows, painted);
    for (size_t i = 0; i < was.at.size(); ++i)
      if (now.at[i] != was.at[i] + (i % 2 ? dy : dx)) return false;
    std::vector<LRect> ok = painted;
    ok.push_back(px);
    if (!covered(now.shows, ok)) return false;
    ok = painted;
    ok.push_back(now.shows);
    return covered(px, ok);
  };
  for (const auto& [key, was] : before) {
    auto it = after.find(key);
    const Part* now = it == after.end() ? nullptr : &it->second;
    const bool same = now && now->look == was.look && now->at == was.at && str(now->shows) == str(was.shows) &&
                      str(now->clip) == str(was.clip);
    if (same) {
      // left in place: the pixels a scroll moved over it are painted again
      if (shifts.empty() || (was.background && was.scroller) || !inMoved(was.shows)) continue;
      std::vector<LRect> moved;
      for (const Layout::Moved* m : shifts) moved.push_back(m->area.intersect(was.shows));
      bool ok = true;
      for (const LRect& m : moved) ok = ok && covered(m, painted);
      // a background of one colour under the scrolled content looks the same moved
      if (!ok && !was.background)
        fail("repaint: " + name(key.first) + " " + key.second + " stayed at " + str(was.shows) + " under moved pixels");
      continue;
    }
    if (now && movedAlong(was, *now)) continue;
    auto at = [](const Part& p) {
      std::string s = " clip " + str(p.clip) + " at";
      for (int v : p.at) s += " " + std::to_string(v);
      return s;
    };
    if (!covered(was.shows, painted))
      fail("repaint: " + name(key.first) + " " + key.second + " showed at " + str(was.shows) + " (" + was.look + at(was) +
           "), not painted again" + (now ? "; now " + str(now->shows) + " (" + now->look + at(*now) + ")" : "; gone"));
    if (now && !covered(now->shows, painted))
      fail("repaint: " + name(key.first) + " " + key.second + " shows at " + str(now->shows) + " (" + now->look +
           "), not painted; was " + str(was.shows));
  }
  for (const auto& [key, now] : after)
    if (!before.count(key) && !covered(now.shows, painted))
      fail("repaint: " + name(key.first) + " " + key.second + " came at " + str(now.shows) + ", not painted");
}

// ---- box for box ---------------------------------------------------------------------------

std::string boxLine(const Box& b) {
  std::string s = name(b.el.get()) + " " + str(b.rect) + " clip " + str(b.clip) + " k" +
                  std::to_string(static_cast<int>(b.kind)) + " scroll " + std::to_string(b.scrolls) +
                  std::to_string(b.vbar) + std::to_string(b.hbar) + " " + std::to_string(b.contentW) + "x" +
                  std::to_string(b.contentH) + " at " + std::to_string(b.scrollX) + "," + std::to_string(b.scrollY) +
                  " sticky " + std::to_string(b.stickyRows) + "/" + std::to_string(b.stickyBottom) + " edit " +
                  std::to_string(b.editShiftX) + "," + std::to_string(b.editShiftY) + " def " +
                  std::to_string(b.definiteHeight) + " used " + std::to_string(b.usedH) + " forced " +
                  std::to_string(b.forcedH) + "/" + std::to_string(b.pctBase) + " natural " + std::to_string(b.naturalH) +
                  " byContent " + std::to_string(b.sizedByContent) + " inOrder " + std::to_string(b.rowsInOrder);
  for (const hl::Fragment& f : b.frags)
    s += " [" + str(f.rect) + " " + std::string(f.text.begin(), f.text.end()) + " " + std::to_string(f.color.rgb) + " " +
         std::to_string(f.font.size) + "]";
  return s;
}

void sameBoxes(const Box& a, const Box& b, const std::string& path) {
  const std::string la = boxLine(a), lb = boxLine(b);
  if (a.el.get() != b.el.get() || la != lb)
    fail("box " + path + ":\n  update " + la + "\n  fresh  " + lb);
  if (!(a.st == b.st)) {
    const hl::BoxStyle &x = a.st, &y = b.st;
    std::string d;
    if (x.display != y.display) d += " display";
    if (!(x.width == y.width) || !(x.height == y.height)) d += " size";
    if (!(x.font == y.font)) d += " font";
    if (x.color.rgb != y.color.rgb || x.background.rgb != y.background.rgb) d += " colours";
    if (x.textAlign != y.textAlign || x.verticalAlign != y.verticalAlign) d += " alignment";
    if (x.nowrap != y.nowrap || x.pre != y.pre) d += " wrapping";
    if (!std::equal(x.padding, x.padding + 4, y.padding) || !std::equal(x.margin, x.margin + 4, y.margin)) d += " edges";
    fail("style of " + path + " (" + la + "):" + d);
  }
  if (a.kids.size() != b.kids.size())
    fail("boxes inside " + path + ": " + std::to_string(a.kids.size()) + " fresh " + std::to_string(b.kids.size()));
  for (size_t i = 0; i < a.kids.size(); ++i) sameBoxes(*a.kids[i], *b.kids[i], path + "/" + name(a.kids[i]->el.get()));
  // (the innermost box whose widths differ is told)
  if (a.widthsKnown && b.widthsKnown && !(a.widths == b.widths))
    fail("widths of " + path + ": " + std::to_string(a.widths.min) + "/" + std::to_string(a.widths.max) + " fresh " +
         std::to_string(b.widths.min) + "/" + std::to_string(b.widths.max));
}

// What painting walks (through Box::kidsIn, as painting and hit-testing do).
void walk(const Box& b, const LRect& area, std::vector<std::string>& out) {
  if (b.clip.intersect(area).empty()) return;
  const LRect shows = b.rect.intersect(b.clip).intersect(area);
  if (!shows.empty()) out.push_back(boxLine(b) + " shows " + str(shows));
  const auto [from, to] = b.kidsIn(area.top, area.bottom);
  for (size_t i = from; i < to; ++i) walk(*b.kids[i], area, out);
  for (size_t i = b.kids.size() - b.stickyRows; i < b.kids.size(); ++i) walk(*b.kids[i], area, out);
}

std::vector<std::string> walk(const Layout& l) {
  std::vector<std::string> out;
  if (l.root()) walk(*l.root(), LRect{0, 0, l.viewWidth(), l.viewHeight()}, out);
  return out;
}

void scrolls(const Box& b, Layout& into) {
  if (b.scrolls && b.el) into.scrollTo(b.el.get(), b.scrollX, b.scrollY);
  for (const auto& k : b.kids) scrolls(*k, into);
}

// The update against a fresh layout of the same document: the painting
// walk; with every, each element's box and every box too (which brings the
// rows that lag up to date).  The boxes elements report are put back as the
// update left them.
void compare(View& v, Layout& layout, hl::TextMeasurer& m, bool every) {
  const std::vector<std::string> shown = walk(layout);
  std::vector<Element*> els;
  collect(v.root(), els);
  std::vector<HL_RECT> kept;
  kept.reserve(els.size());
  if (every) {
    // each element's box read as the window reads it, then all brought up to date
    for (Element* e : els) {
      const LRect r = layout.borderBox(e);
      kept.push_back(r.toHl());
    }
    if (layout.root()) layout.settleInside(layout.root());
  } else {
    // nothing read: what lags stays so for the changes to come
    for (Element* e : els) kept.push_back(e->box);
  }
  // A fresh layout with the scroll positions of the update: run once first,
  // so that a multi-line edit's position no longer follows a caret it
  // followed already (the update's stays where the wheel put it).
  Layout fresh(m);
  fresh.shareResolvedStyles(false);  // (each element's style resolved on its own)
  fresh.run(v, layout.viewWidth(), layout.viewHeight());
  if (layout.root()) scrolls(*layout.root(), fresh);
  fresh.run(v, layout.viewWidth(), layout.viewHeight());
  const std::vector<std::string> freshShown = walk(fresh);
  if (shown != freshShown) {
    std::string d;
    for (size_t i = 0; i < std::max(shown.size(), freshShown.size()); ++i) {
      const std::string a = i < shown.size() ? shown[i] : "(none)", b = i < freshShown.size() ? freshShown[i] : "(none)";
      if (a != b) {
        d = "\n  update " + a + "\n  fresh  " + b;
        break;
      }
    }
    fail("painting walk differs:" + d);
  }
  if (every) {
    for (size_t i = 0; i < els.size(); ++i) {
      const LRect f = fresh.borderBox(els[i]);
      const HL_RECT& k = kept[i];
      if (f.left != k.left || f.top != k.top || f.right != k.right || f.bottom != k.bottom)
        fail("element box of " + name(els[i]) + ": update " + str(LRect{k.left, k.top, k.right, k.bottom}) + " fresh " +
             str(f));
    }
    if (layout.root() && fresh.root()) sameBoxes(*layout.root(), *fresh.root(), "html");
  }
  for (size_t i = 0; i < els.size(); ++i) els[i]->box = kept[i];
}

const char* const kAttrs[] = {"width", "height", "colspan", "fixedrows", "class", "valign", "align", "size", "selected", "rows"};
const char* const kValues[] = {"50", "30%", "*", "2", "1", "0", "big", "hid", "bg", "wide", "large", "ib", "nw", "tall", "scr", "hz",
                               "c", "top", "bottom", "middle", "center", ""};
const char* const kStyles[] = {"width:50px",      "height:30px",     "padding:4px", "margin:3px",      "display:none",
                               "width:*",         "height:*",        "height:50%",  "min-width:200px", "max-width:40px",
                               "overflow:auto",   "white-space:nowrap", "font-size:15px", "color:#ff0000", "text-align:right",
                               "flow:horizontal", "background-color:#00ff00", "height:200px", "visibility:hidden", ""};
const char* const kTexts[] = {"", "x", "a longer text than before", "two words", "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
                              "one two three four five six seven eight nine ten"};
const char* const kMarkup[] = {"<b>bold</b> text", "a<br>b<br>c<br>d", "<div class=tall>t</div>", "<button>b</button>",
                               "<table><tr><td>1</td><td>2</td></tr></table>", "", "<span class=ib>ib</span> text",
                               "<input size=5>", "<div class=scr style='height:30px'>1<br>2<br>3<br>4</div>",
                               "<p>one</p><p>two</p>", "<td>c1</td><td>c2</td>", "<tr><td>n1</td><td>n2</td><td>n3</td></tr>",
                               "<li>item</li>", "<textarea>t\nu</textarea>"};
const uint32_t kStates[] = {STATE_HOVER,    STATE_FOCUS,    STATE_CURRENT,  STATE_CHECKED, STATE_DISABLED,
                            STATE_EXPANDED, STATE_COLLAPSED, STATE_PRESSED, STATE_DRAG_OVER, STATE_READONLY};
const uint32_t kKeys[] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x09, 0x0D, 0x08, 0x2E, 'A', 'V', 'X'};

template <class T, size_t N>
const T& pick(const T (&list)[N], uint8_t b) {
  return list[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string html;
  const uint8_t* ops = data;
  size_t left = size;
  int width = 800, height = 500;
  if (size && data[0] == '<') {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t n = nul ? static_cast<size_t>(nul - data) : size;
    html.assign(reinterpret_cast<const char*>(data), n);
    ops = nul ? nul + 1 : data + size;
    left = nul ? size - n - 1 : 0;
  } else {
    if (size < 8) return 0;
    html = shapedPage(data);
    width = 300 + data[6] * 3;
    height = 200 + data[7] * 2;
    ops = data + 8;
    left = size - 8;
  }
  const size_t opCount = std::min<size_t>(left / 4, 24);

  static const bool trace = std::getenv("HTMLUPDATE_TRACE") != nullptr;
  static const bool every = std::getenv("HTMLUPDATE_EVERY") != nullptr;  // every box after every change
  if (trace) std::fprintf(stderr, "page: %s\n", html.c_str());
  FixedMeasurer measurer;
  ScriptClock clock;
  View* view = View::create(nullptr, &clock);
  view->loadUtf8(html);
  {
    Layout layout(measurer);
    // As the window brings changes in (dll/window.cpp, ensureLayout).
    auto settle = [&](Repaint& r) {
      view->ensureStyles();
      std::vector<ElementRef> styled, laid;
      const bool allStyled = view->takeStyleChanges(styled);
      const bool allLaid = view->takeLayoutChanges(laid);
      if (allStyled || allLaid || !layout.root() || width != layout.viewWidth() || height != layout.viewHeight()) {
        layout.run(*view, width, height);
        r.all = true;
        return;
      }
      std::vector<Element*> els;
      for (const ElementRef& e : styled) els.push_back(e.get());
      LRect restyled;
      if (!els.empty() && layout.restyle(*view, els, &restyled)) {
        r.painted.push_back(restyled);
        els.clear();
      }
      for (const ElementRef& e : laid) els.push_back(e.get());
      const LRect damage = layout.update(*view, els, width, height);
      if (!layout.lastUpdatePartial()) {
        r.all = true;
        return;
      }
      r.moved = layout.moved();
      r.painted.push_back(damage);
    };
    {
      Repaint r;
      settle(r);
    }
    for (size_t i = 0; i < opCount; ++i) {
      const uint8_t* op = ops + 4 * i;
      std::vector<Element*> els;
      collect(view->root(), els);
      if (els.empty()) break;
      ElementRef e(els[op[1] % els.size()]);
      Element* other = els[(op[1] + 1u + op[2] * 7u) % els.size()];
      const uint8_t a = op[2], b = op[3];
      const Parts before = paintParts(layout);
      if (trace)
        std::fprintf(stderr, "change %zu: kind %d on %s, %d %d (other %s)\n", i, op[0] % 24, name(e.get()).c_str(), a, b,
                     (name(other) + " in " + name(other->parent()) + " in " + name(other->parent() ? other->parent()->parent() : nullptr)).c_str());
      switch (op[0] % 24) {
        case 0: {
          const std::string value = pick(kValues, b);
          View::setAttr(e.get(), pick(kAttrs, a), &value);
          break;
        }
        case 1: {
          const std::string value = pick(kStyles, b);
          View::setAttr(e.get(), "style", &value);
          break;
        }
        case 2: View::setAttr(e.get(), pick(kAttrs, a), nullptr); break;
        case 3: View::setText(e.get(), pick(kTexts, b)); break;
        case 4: View::setHtml(e.get(), pick(kMarkup, b), a % 6); break;
        case 5:
          if (a & 1) View::setState(e.get(), pick(kStates, b), 0);
          else View::setState(e.get(), 0, pick(kStates, b));
          break;
        case 6:
          if (a & 1) View::changeState(e.get(), pick(kStates, b), 0);
          else View::changeState(e.get(), 0, pick(kStates, b));
          break;
        case 7:
          if (e.get() != view->root() && e->tag() != "body") View::remove(e.get());
          break;
        case 8: {
          // moved into another element (not into itself)
          bool inside = false;
          for (const Element* p = other; p && !inside; p = p->parent()) inside = p == e.get();
          if (!inside && e.get() != view->root() && e->tag() != "body" && e->tag() != "head")
            View::insert(other, b % (other->nodes().size() + 1), e.get());
          break;
        }
        case 9:
          if (e.get() != view->root() && other != view->root() && e->tag() != "body" && other->tag() != "body")
            View::swap(e.get(), other);
          break;
        case 10:
          if (e.get() != view->root() && e->tag() != "body") {
            ElementRef copy = View::clone(e.get());
            if (copy && e->parent()) View::insertChild(e->parent(), b % (e->parent()->childCount() + 1), copy.get());
          }
          break;
        case 11: View::setValue(e.get(), pick(kTexts, b)); break;
        case 12: layout.scrollBy(e.get(), (a % 9 - 4) * 23, (b % 9 - 4) * 37); break;
        case 13:
          if (a & 1) layout.scrollIntoView(e.get());
          else layout.scrollTo(e.get(), a * 3, b * 5);
          break;
        case 14: {
          view->setFocus(e.get());
          const uint32_t key = pick(kKeys, a);
          view->keyInput(KEY_DOWN, key, b % 8);
          if (key >= 'A') view->keyInput(KEY_CHAR, key + 32, b % 8);
          view->keyInput(KEY_UP, key, b % 8);
          break;
        }
        case 15: {
          const int x = a * width / 256, y = b * height / 256;
          const Layout::Hit h = layout.hitTest(x, y);
          if (h.element) {
            const HL_POINT p{x, y};
            view->mouseInput(MOUSE_DOWN, h.element, 1, 0, p);
            view->mouseInput(MOUSE_UP, h.element, 1, 0, p);
          }
          break;
        }
        case 16: {
          const Layout::Hit h = layout.hitTest(a * width / 256, b * height / 256);
          if (h.element) view->mouseInput(MOUSE_WHEEL, h.element, 0, 0, HL_POINT{a, b}, (b & 1) ? 1 : -1);
          break;
        }
        case 17: {
          // the children put in another order by a direct caller, as a sort does
          std::vector<size_t> slots;
          std::vector<Element*> kids;
          for (size_t k = 0; k < e->nodes().size(); ++k)
            if (!e->nodes()[k]->isText()) slots.push_back(k), kids.push_back(e->nodes()[k]);
          if (kids.size() > 1) {
            if (a & 1) std::reverse(kids.begin(), kids.end());
            else std::rotate(kids.begin(), kids.begin() + 1 + b % (kids.size() - 1), kids.end());
            e->placeNodes(slots, kids);
            view->childrenReordered(e.get());
          }
          break;
        }
        case 18:
          width = 200 + a * 4;
          height = 150 + b * 3;
          break;
        case 19:
          view->setHover(e.get());
          if (b & 1) clock.t += View::kTooltipDelay;
          if (b & 2) view->hideTooltip();
          view->runTimers(clock.t);
          break;
        case 20: {
          // a row added to the list, as the configurator adds one
          Element* list = nullptr;
          for (Element* x : els)
            if (x->attrOr("id") == "list" && x->tag() == "table") list = x;
          if (list) {
            ElementRef row(Element::makeElement("tr"));
            // after the header row (first, in a list emptied by earlier changes)
            View::insertChild(list, list->childCount() ? 1 + b % list->childCount() : 0, row.get());
            View::setHtml(row.get(), "<td>00:1A:FF</td><td>new</td><td>10.0.0.1</td>", SIH_REPLACE_CONTENT);
          }
          break;
        }
        case 21: {
          const std::string cls = pick(kValues, b);
          View::setAttr(e.get(), "class", &cls);
          break;
        }
        case 22: view->setHover(e.get()); break;
        default:
          clock.t += a * 8u;
          view->setTimer(e.get(), (a % 3) * 25u, b % 2);
          view->runTimers(clock.t);
          break;
      }
      view->runPosted(1000);
      Repaint r;
      settle(r);
      if (trace) {
        for (const Layout::Moved& m : r.moved)
          std::fprintf(stderr, "  moved %s by %d,%d\n", str(m.area).c_str(), m.dx, m.dy);
        for (const LRect& p : r.painted) std::fprintf(stderr, "  painted %s\n", str(p).c_str());
      }
      checkRepaint(before, paintParts(layout), r);
      compare(*view, layout, measurer, every || (op[0] & 0x80) != 0 || i + 1 == opCount);
    }
  }
  view->destroy();
  return 0;
}
