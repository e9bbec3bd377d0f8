// The engine's layout with a fixed-width measurer (7 pixels a character,
// lines of font size + 2): box positions in vertical and horizontal flow,
// shares and percentages, tables, wrapping, scrolling, popups, hidden
// panels, hit-testing and the caret of edits.
#include "layout.h"
#include "test_util.h"

#include <functional>
#include <random>
#include <map>
#include <memory>
#include <tuple>

using namespace hl;
using namespace hltest;

namespace {

struct FixedMeasurer : TextMeasurer {
  int textWidth(const FontSpec&, const unsigned short*, size_t units) override { return 7 * static_cast<int>(units); }
  int lineHeight(const FontSpec& f) override { return f.size + 2; }
  bool imageSize(View&, const std::string& url, int& w, int& h) override {
    if (url != "icon.png") return false;
    w = 16, h = 16;
    return true;
  }
};

struct Laid {
  Laid(std::string_view html, int w, int h) : page(html), layout(measurer), w(w), h(h) { run(); }
  void run() { layout.run(*page.view, w, h); }
  Element* find(std::string_view sel) const { return page.find(sel); }
  LRect box(std::string_view sel) const {
    Element* e = find(sel);
    EXPECT_NE(e, nullptr) << sel;
    if (!e) return {};
    return LRect{e->box.left, e->box.top, e->box.right, e->box.bottom};
  }
  std::string hit(int x, int y) const {
    Layout::Hit h = layout.hitTest(x, y);
    if (!h.element) return "-";
    std::string id = h.element->attrOr("id", h.element->tag());
    if (h.part == Layout::Hit::VBar) id += ":vbar";
    return id;
  }
  FixedMeasurer measurer;
  Page page;
  Layout layout;
  int w, h;
};

std::string str(const LRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

std::string page(const std::string& css, const std::string& body) {
  return "<html><head><style>body { margin:0 } " + css + "</style></head><body>" + body + "</body></html>";
}

}  // namespace

TEST(Layout, BlocksStackWithMarginsAndShares) {
  Laid l(page("", "<div id=a style='height:20px'></div><div id=b style='height:30px; margin:5px'></div>"
                  "<div id=c style='height:*'></div><div id=d style='height:10%; width:50%'></div>"),
         200, 200);
  EXPECT_EQ(str(l.box("#a")), "0,0,200,20");
  EXPECT_EQ(str(l.box("#b")), "5,25,195,55");
  // d takes 10% of the window's 200; c takes what is left
  EXPECT_EQ(str(l.box("#d")), "0,180,100,200");
  EXPECT_EQ(str(l.box("#c")), "0,60,200,180");
}

TEST(Layout, HorizontalFlowSharesWidth) {
  Laid l(page("", "<div id=row style='flow:horizontal; width:300px'>"
                  "<div id=l style='width:100px'>x</div><div id=m style='width:*; height:*'>y</div>"
                  "<div id=r style='width:20%; height:40px'>z</div></div>"),
         400, 200);
  EXPECT_EQ(str(l.box("#l")), "0,0,100,14");
  EXPECT_EQ(str(l.box("#r")), "240,0,300,40");
  EXPECT_EQ(str(l.box("#m")), "100,0,240,40");  // the share, stretched to the row's height
  EXPECT_EQ(str(l.box("#row")), "0,0,300,40");
  // Percentages that do not fit beside the other items share what those
  // leave: a table of width 100% beside a list takes the rest of the row.
  Laid rest(page("", "<div style='flow:horizontal; width:400px'><div id=list style='width:100px'>a</div>"
                     "<table id=t width=100%><tr><td>b</td></tr></table><div id=half style='width:50%'>c</div></div>"),
            500, 200);
  EXPECT_EQ(rest.box("#list").right, 100);
  EXPECT_EQ(rest.box("#half").right, 400);
  EXPECT_EQ(rest.box("#t").width(), 2 * rest.box("#half").width());  // 100% to 50%: 200 and 100
}

TEST(Layout, TableColumnsByPercentPixelsAndContent) {
  struct Case {
    const char* table;
    const char* expect;  // boxes of cells #c1 #c2 #c3
  } cases[] = {
      {"<table style='width:400px'><tr><td id=c1 width=25%>a</td><td id=c2 style='width:50%'>b</td>"
       "<td id=c3>c</td></tr></table>",
       "0,0,100,18 100,0,300,18 300,0,400,18"},
      // auto table with a percentage: as wide as its container; widths are of
      // the content box, the cells' padding (2px 4px) comes on top
      {"<table><tr><td id=c1 style='width:10%'>a</td><td id=c2 style='width:40px'>b</td><td id=c3>c</td></tr>"
       "<tr><td>a</td><td>b</td><td>ccccccccc</td></tr></table>",
       "0,0,50,18 50,0,98,18 98,0,500,18"},  // 40px of content and the padding
      // auto table of content only: as wide as its content
      {"<table><tr><td id=c1>aa</td><td id=c2>b</td><td id=c3>cccc</td></tr></table>",
       "0,0,22,18 22,0,37,18 37,0,73,18"},
  };
  for (const Case& c : cases) {
    Laid l(page("", c.table), 500, 300);
    EXPECT_EQ(str(l.box("#c1")) + " " + str(l.box("#c2")) + " " + str(l.box("#c3")), c.expect) << c.table;
  }
}

// Rows of a percentage height (their own or a cell's) share the height of
// a table of definite height, the others keep their content's; a table of
// height 100% in such a row's cell fills the cell, and a cell's content
// aligns inside the height the row gave it.
TEST(Layout, PercentRowsShareATableOfDefiniteHeight) {
  const std::string nested = "<table id=n height=100%><tr><td>x</td></tr></table>";
  struct Case {
    const char* what;
    std::string body;
    const char* expect;  // boxes of #r1 #r2 #n #s
  } cases[] = {
      {"two halves", "<div style='height:400px'><table width=100% height=100%><tr id=r1 height=50%><td>" + nested +
                         "</td></tr><tr id=r2 height='50%'><td valign=bottom><span id=s>y</span></td></tr></table></div>",
       "0,0,300,200 0,200,300,400 4,2,19,198 4,384,11,398"},
      {"a cell of 100% beside a row of content", "<div style='height:400px'><table width=100% height=100%><tr id=r1><td height=100%>" +
                                                     nested + "</td></tr><tr id=r2><td valign=bottom><span id=s>y</span></td></tr></table></div>",
       "0,0,300,382 0,382,300,400 4,2,19,380 4,384,11,398"},
      {"a table of full height beside another in a horizontal flow",
       "<div style='flow:horizontal; height:400px'><table width=100><tr><td>grid</td></tr></table>"
       "<table width=200 height=100%><tr id=r1 height=50%><td>" + nested + "</td></tr><tr id=r2 height=50%><td><span id=s>y</span></td></tr></table></div>",
       "100,0,300,200 100,200,300,400 104,2,119,198 104,293,111,307"},
      {"no definite height: the content's", "<div><table width=100% height=100%><tr id=r1 height=50%><td>" + nested +
                                                "</td></tr><tr id=r2 height=50%><td><span id=s>y</span></td></tr></table></div>",
       "0,0,300,22 0,22,300,40 4,2,19,20 4,24,11,38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Laid l(page("", c.body), 300, 500);
    EXPECT_EQ(str(l.box("#r1")) + " " + str(l.box("#r2")) + " " + str(l.box("#n")) + " " + str(l.box("#s")), c.expect);
  }
}

// What the rows leave of a table's definite height goes to the rows that
// take no percentage of it, by their heights, so that a cell's content
// aligns in the middle of all of it; a scrolled table's rows keep theirs.
TEST(Layout, RowsShareWhatIsLeftOfATablesHeight) {
  const std::string row1 = "<tr id=r1><td><span id=s>x</span></td></tr>";
  const std::string row2 = "<tr id=r2><td>a<br>b</td></tr>";
  struct Case {
    const char* what;
    std::string table;
    const char* expect;  // boxes of #r1 #r2 #s
  } cases[] = {
      {"pixels", "<table width=100 height=100>" + row1 + row2 + "</table>",
       "0,0,100,33 0,33,100,100 0,9,7,23"},
      {"a percentage of a definite parent", "<div style='height:84px'><table width=100 height=100%>" + row1 + row2 +
                                                "</table></div>",
       "0,0,100,28 0,28,100,84 0,7,7,21"},
      {"beside a row of a percentage", "<table width=100 height=100><tr id=r1 height=30%><td><span id=s>x</span></td></tr>" +
                                           row2 + "</table>",
       "0,0,100,30 0,30,100,100 0,8,7,22"},
      {"in a cell of full height", "<table width=100 height=100><tr id=r2><td height=100%><table height=100%>" + row1 +
                                       "</table></td></tr></table>",
       "0,0,7,100 0,0,100,100 0,43,7,57"},
      {"a row's valign for its cells", "<table width=100 height=100><tr id=r1 valign=bottom><td><span id=s>x</span></td></tr>" +
                                          row2 + "</table>",
       "0,0,100,33 0,33,100,100 0,19,7,33"},
      {"scrolled", "<table width=100 style='height:100px; overflow:auto'>" + row1 + row2 + "</table>",
       "0,0,100,14 0,14,100,42 0,0,7,14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Laid l(page("td { padding:0 } table { border-spacing:0 }", c.table), 300, 300);
    EXPECT_EQ(str(l.box("#r1")) + " " + str(l.box("#r2")) + " " + str(l.box("#s")), c.expect);
  }
}

// A cell aligned to the centre centres a table narrower than itself,
// whatever its width is given in; one wider stays at the left.
TEST(Layout, CentredCellsCentreTheirTables) {
  struct Case {
    const char* align;
    const char* width;
    const char* expect;  // the box of #n
  } cases[] = {
      {"center", "", "193,0,207,14"},
      {"center", "width=50%", "100,0,300,14"},
      {"center", "width=100", "150,0,250,14"},
      {"center", "style='width:*'", "0,0,400,14"},
      {"left", "", "0,0,14,14"},
      {"left", "width=100", "0,0,100,14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.align) + " " + c.width);
    Laid l(page("td { padding:0 } table { border-spacing:0 }", "<table width=400><tr><td align=" + std::string(c.align) +
                                                                 "><table id=n " + c.width +
                                                                 "><tr><td>xx</td></tr></table></td></tr></table>"),
           500, 300);
    EXPECT_EQ(str(l.box("#n")), c.expect);
  }
}

// "width:*" in a vertical flow is the width that is left, for controls
// too (they are as wide as their content otherwise).
TEST(Layout, ASharedWidthFillsAVerticalFlow) {
  struct Case {
    const char* element;
    int width;
  } cases[] = {
      {"<button id=x style='width:*'>x</button>", 300},
      {"<button id=x type=menu style='width:*; margin:0 10px'>x<menu><li>a</li></menu></button>", 280},
      {"<input id=x style='width:*'>", 300},
      {"<select id=x style='width:*'><option>a</option></select>", 300},
      {"<button id=x style='width:*; max-width:100px'>x</button>", 112},  // the padding comes on top
      {"ab <button id=x style='width:*'>x</button>", 300 - 21},           // what the text leaves
      {"<button id=x>x</button>", 7 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Laid l(page("button { padding:0 6px; border:0 }", "<div style='width:300px'>" + std::string(c.element) + "</div>"), 400, 300);
    const LRect r = l.box("#x");
    EXPECT_EQ(r.width(), c.width);
  }
}

// A box whose outline style is none shows no focus frame.
TEST(Layout, OutlineStyleNoneHidesTheFocusFrame) {
  struct Case {
    const char* style;
    bool none;
  } cases[] = {
      {"outline-style:none", true}, {"outline: none", true},         {"outline: 1px dotted red", false},
      {"", false},                  {"outline-style:solid", false}, {"outline:none; outline-style:dotted", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Laid l(page("", "<button id=b style='" + std::string(c.style) + "'>x</button>"), 300, 300);
    const Box* b = l.layout.boxOf(l.find("#b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->st.noOutline, c.none);
  }
}

// Images over a box: placed by keywords, pixels or percentages, tiled
// along one axis or both (only over what shows), stretched, or stretched
// by nine slices whose corners keep their size; a foreground icon without
// a position sits in the left padding when it fits there.
TEST(Layout, ImagesArePlacedTiledAndExpanded) {
  auto piece = [](const ImagePiece& p) { return str(p.dst) + "<" + str(p.src); };
  struct Case {
    const char* css;
    bool background;
    LRect visible;
    const char* expect;  // count, first piece, last piece (dst<src)
  } cases[] = {
      {"foreground-position: right bottom", false, {0, 0, 500, 500}, "1 84,24,100,40<0,0,16,16"},
      {"foreground-position: bottom right", false, {0, 0, 500, 500}, "1 84,24,100,40<0,0,16,16"},
      {"foreground-position: 10px 50%", false, {0, 0, 500, 500}, "1 10,12,26,28<0,0,16,16"},
      {"foreground-repeat: repeat-x; foreground-position: left center", false, {0, 0, 500, 500},
       "7 0,12,16,28<0,0,16,16 96,12,112,28<0,0,16,16"},
      {"foreground-repeat: repeat-y; foreground-position: right top", false, {0, 0, 500, 500},
       "3 84,0,100,16<0,0,16,16 84,32,100,48<0,0,16,16"},
      {"foreground-repeat: expand", false, {0, 0, 500, 500}, "1 0,0,100,40<0,0,16,16"},
      {"foreground-repeat: expand; foreground-position: 4 5 6 7", false, {0, 0, 500, 500},
       "9 0,0,7,4<0,0,7,4 95,34,100,40<11,10,16,16"},
      {"padding-left: 20px", false, {0, 0, 500, 500}, "1 2,12,18,28<0,0,16,16"},
      {"background: url(icon.png) repeat", true, {0, 0, 500, 500}, "21 0,0,16,16<0,0,16,16 96,32,112,48<0,0,16,16"},
      // a tile grid anchored off the box: the first tile shown starts before what shows
      {"background-repeat: repeat; background-position: 5px 0", true, {50, 20, 70, 30},
       "3 37,16,53,32<0,0,16,16 69,16,85,32<0,0,16,16"},
      {"background-repeat: expand", true, {0, 0, 500, 500}, "1 0,0,100,40<0,0,16,16"},
      {"background-repeat: expand", true, {200, 0, 300, 40}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    Laid l(page("#d { width: 100px; height: 40px; foreground-image: url(icon.png); background-image: url(icon.png); " +
                    std::string(c.css) + " }",
                "<div id=d>text</div>"),
           300, 300);
    const Box* b = l.layout.boxOf(l.find("#d"));
    ASSERT_NE(b, nullptr);
    const std::vector<ImagePiece> pieces = c.background ? imagePieces(b->paddingBox(), 16, 16, b->st.backgroundPlace, c.visible)
                                                        : foregroundPieces(*b, 16, 16, c.visible);
    std::string got = std::to_string(pieces.size());
    if (!pieces.empty()) got += " " + piece(pieces.front());
    if (pieces.size() > 1) got += " " + piece(pieces.back());
    EXPECT_EQ(got, c.expect);
  }
}

// Dashed and dotted sides are drawn as pieces along the side, each side
// by its own style; solid ones in one piece; only the pieces that show.
TEST(Layout, DashedAndDottedBordersComeInPieces) {
  struct Case {
    const char* css;
    int side;
    const char* expect;
    LRect visible = {0, 0, 300, 300};
  } cases[] = {
      {"border: 2px solid red", 0, "0,0,24,2"},
      {"border: 2px dashed red", 0, "0,0,6,2 12,0,18,2"},
      {"border: 2px dotted red", 2, "0,12,2,14 4,12,6,14 8,12,10,14 12,12,14,14 16,12,18,14 20,12,22,14"},
      {"border: 2px solid red; border-style: solid dotted", 1, "22,0,24,2 22,4,24,6 22,8,24,10 22,12,24,14"},
      {"border: 2px solid red; border-style: solid dotted", 0, "0,0,24,2"},
      {"border-left: 1px dashed blue", 3, "0,0,1,3 0,6,1,9"},
      {"border: 2px dashed red; border-top-style: dotted", 0, "0,0,2,2 4,0,6,2 8,0,10,2 12,0,14,2 16,0,18,2 20,0,22,2"},
      // only what shows: a long side costs what is painted
      {"border: 2px dotted red", 0, "8,0,10,2 12,0,14,2", {9, 0, 13, 300}},
      {"border: 2px dotted red", 0, "", {0, 5, 300, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    Laid l(page("#d { width: 20px; height: 10px; " + std::string(c.css) + " }", "<div id=d></div>"), 300, 300);
    const Box* b = l.layout.boxOf(l.find("#d"));
    ASSERT_NE(b, nullptr);
    std::string got;
    for (const LRect& r : borderPieces(*b, c.side, c.visible)) got += (got.empty() ? "" : " ") + str(r);
    EXPECT_EQ(got, c.expect);
  }
}

TEST(Layout, TextWrapsAndAligns) {
  Laid l(page("", "<div id=d style='width:70px'>aaa bbb ccc</div>"
                  "<div id=n style='width:70px; white-space:nowrap'>aaa bbb ccc</div>"
                  "<div id=c style='width:70px; text-align:center'><span id=s>ab</span></div>"),
         300, 300);
  EXPECT_EQ(str(l.box("#d")), "0,0,70,28");  // "aaa bbb" then "ccc"
  EXPECT_EQ(str(l.box("#n")), "0,28,70,42");
  EXPECT_EQ(str(l.box("#s")), "28,42,42,56");
  EXPECT_EQ(l.hit(30, 45), "s");
  EXPECT_EQ(l.hit(60, 45), "c");
}

TEST(Layout, OverflowAutoScrollsAndHitTestsWhatIsShown) {
  std::string rows;
  for (int i = 1; i <= 6; ++i) rows += "<div id=r" + std::to_string(i) + " style='height:20px'>row</div>";
  Laid l(page("", "<div id=s style='height:50px; overflow:auto'>" + rows + "</div><div id=after>x</div>"), 200, 300);
  const Box* s = l.layout.boxOf(l.find("#s"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->vbar);
  EXPECT_EQ(s->contentH, 120);
  EXPECT_EQ(str(l.box("#r1")), "0,0,184,20");  // narrowed by the bar
  EXPECT_EQ(str(l.box("#after")), "0,50,200,64");
  EXPECT_FALSE(l.layout.shown(l.find("#r5")));
  EXPECT_EQ(l.hit(10, 55), "after");  // r3 lies there but is clipped away
  EXPECT_EQ(l.hit(190, 10), "s:vbar");

  EXPECT_TRUE(l.layout.scrollIntoView(l.find("#r5")));
  l.run();
  EXPECT_EQ(str(l.box("#r5")), "0,30,184,50");
  EXPECT_TRUE(l.layout.shown(l.find("#r5")));
  EXPECT_EQ(l.hit(10, 40), "r5");
  // scrolling is kept between runs and clamped to the content
  EXPECT_TRUE(l.layout.scrollBy(l.find("#s"), 0, 1000));
  l.run();
  EXPECT_EQ(str(l.box("#r6")), "0,30,184,50");
  EXPECT_EQ(str(l.box("#r1")), "0,-70,184,-50");
}

TEST(Layout, ScrolledTablesKeepTheirFixedRows) {
  std::string rows = "<tr id=head><th id=h1>head</th></tr>";
  for (int i = 1; i <= 10; ++i) rows += "<tr id=r" + std::to_string(i) + "><td>row</td></tr>";
  Laid l(page("td, th { padding: 0 }", "<table id=t fixedrows=1 style='width:100px; height:56px; overflow:auto'>" + rows +
                                            "</table>"),
         200, 300);
  EXPECT_EQ(str(l.box("#head")), "0,0,84,14");
  EXPECT_TRUE(l.layout.scrollIntoView(l.find("#r9")));
  l.run();
  EXPECT_EQ(str(l.box("#head")), "0,0,84,14");  // stays on top
  EXPECT_EQ(str(l.box("#r9")), "0,42,84,56");
  EXPECT_EQ(l.hit(10, 5), "h1");
  EXPECT_EQ(l.hit(10, 45), "td");  // the cell of r9
  // a row scrolled up under the header is hidden by it, and brought back below it
  EXPECT_FALSE(l.layout.shown(l.find("#r6")));
  EXPECT_TRUE(l.layout.scrollIntoView(l.find("#r6")));
  l.run();
  EXPECT_EQ(str(l.box("#r6")), "0,14,84,28");
}

TEST(Layout, WindowScrollsLongDocuments) {
  Laid l(page("", "<div id=a style='height:150px'></div><div id=b style='height:150px'></div>"), 200, 200);
  const Box* root = l.layout.root();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->vbar);
  EXPECT_TRUE(l.layout.scrollIntoView(l.find("#b")));
  l.run();
  EXPECT_EQ(str(l.box("#b")), "0,50,184,200");
}

TEST(Layout, HiddenElementsHaveNoBox) {
  Laid l(page(".tabs { behavior:tabs }",
              "<div id=gone style='display:none'><b id=inner>x</b></div>"
              "<div .tabs><div id=t1 panel=p1>one</div><div id=t2 panel=p2 selected>two</div>"
              "<div id=p1 name=p1>first</div><div id=p2 name=p2>second</div></div>"),
         300, 300);
  EXPECT_TRUE(l.box("#inner").empty());
  EXPECT_TRUE(l.box("#p1").empty());
  EXPECT_FALSE(l.box("#p2").empty());
  EXPECT_FALSE(l.layout.shown(l.find("#p1")));
}

TEST(Layout, PopupsLieOverThePage) {
  Laid l(page("", "<button id=mb type=menu>Menu<menu id=m><li id=i1>One</li><li id=i2>Two</li></menu></button>"
                  "<div id=under style='height:100px'>under</div>"
                  "<select id=sel><option id=o1>first</option><option id=o2>second</option></select>"),
         300, 300);
  EXPECT_TRUE(l.box("#m").empty());
  Element* mb = l.find("#mb");
  l.page.view->showPopup(l.find("#m"), mb, true);
  l.run();
  const LRect menu = l.box("#m"), button = l.box("#mb");
  EXPECT_EQ(menu.top, button.bottom);
  EXPECT_EQ(menu.left, button.left);
  const LRect i2 = l.box("#i2");
  EXPECT_EQ(l.hit((i2.left + i2.right) / 2, (i2.top + i2.bottom) / 2), "i2");

  l.page.view->closePopups(false);
  Element* sel = l.find("#sel");
  l.page.view->showPopup(sel, sel, true);
  l.run();
  const LRect o2 = l.box("#o2"), s = l.box("#sel");
  EXPECT_GE(o2.top, s.bottom);
  EXPECT_EQ(l.hit((o2.left + o2.right) / 2, (o2.top + o2.bottom) / 2), "o2");
  EXPECT_EQ(l.hit(s.left + 2, s.top + 2), "sel");
}

TEST(Layout, EditCaretAndClickPosition) {
  Laid l(page("", "<input id=e value='abcdef' style='width:100px'>"
                  "<plaintext id=p style='width:100px; height:60px'>one\ntwo</plaintext>"),
         300, 300);
  Element* e = l.find("#e");
  const Box* b = l.layout.boxOf(e);
  ASSERT_NE(b, nullptr);
  const LRect c = b->contentBox();
  EXPECT_EQ(l.layout.caretIndexAt(e, c.left + 15, c.top + 3), 2u);  // nearest boundary to 15 px: 2 chars
  EXPECT_EQ(l.layout.caretIndexAt(e, c.left + 500, c.top), 6u);
  EXPECT_EQ(l.layout.caretRect(e).left, c.left + 42);  // the caret after the text
  Element* p = l.find("#p");
  const LRect pc = l.layout.boxOf(p)->contentBox();
  EXPECT_EQ(l.layout.caretIndexAt(p, pc.left + 8, pc.top + 14 + 3), 5u);  // "one\n" + 1
}

// An edit sized for n characters shows n of them whole, with the caret
// after them, while the user types in it.
TEST(Layout, AnEditSizedForItsTextShowsItWholeWithTheCaret) {
  Laid l(page("", "<input id=e size=3 value='100'>"), 300, 300);
  Element* e = l.find("#e");
  e->state |= STATE_FOCUS;
  l.run();
  const Box* b = l.layout.boxOf(e);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->contentBox().width(), 3 * 7 + kCaretRoom);
  EXPECT_EQ(b->editShiftX, 0) << "the first digit is not pushed out";
  EXPECT_EQ(l.layout.caretRect(e).left, b->contentBox().left + 21);
}

TEST(Layout, ImagesTakeTheirNaturalSize) {
  Laid l(page("", "<p id=p><img id=i src='icon.png'> text <img id=j src='icon.png' width=32></p>"), 300, 300);
  EXPECT_EQ(l.box("#i").width(), 16);
  EXPECT_EQ(l.box("#j").width(), 32);
  EXPECT_EQ(l.box("#j").height(), 32);
}

TEST(Layout, LongTablesLayOutEveryRow) {
  std::string rows;
  for (int i = 0; i < 2000; ++i)
    rows += "<tr><td>00:11:22:33:44:55</td><td>192.168.0." + std::to_string(i) + "</td><td><b>name</b> " +
            std::to_string(i) + "</td></tr>";
  Laid l(page("", "<div style='height:300px; overflow:auto'><table id=t style='width:100%'>" + rows + "</table></div>"),
         800, 600);
  for (int i = 0; i < 3; ++i) l.run();
  EXPECT_EQ(l.box("#t").height(), 2000 * 18);
}

TEST(Layout, HoverRestylesTheBoxesWithoutALayout) {
  struct Case {
    const char* css;
    bool inPlace;  // painting alone shows the change
  } cases[] = {
      {"tr:hover { background-color: #e5f1fb; color: #ff0000 }", true},
      {"tr:hover td { padding: 6px }", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    Laid l(page(c.css, "<table><tr id=r1><td id=c1>one</td></tr><tr id=r2><td id=c2>two</td></tr></table>"), 300,
           200);
    View& v = *l.page.view;
    std::vector<ElementRef> changes;
    v.takeStyleChanges(changes);
    const LRect before = l.box("#c1");
    ASSERT_TRUE(v.setHover(l.find("#c1")));
    v.ensureStyles();
    ASSERT_FALSE(v.takeStyleChanges(changes));
    std::vector<Element*> els;
    for (const ElementRef& e : changes) els.push_back(e.get());
    EXPECT_EQ(l.layout.restyle(v, els), c.inPlace);
    if (!c.inPlace) continue;
    EXPECT_EQ(str(l.box("#c1")), str(before));
    const Box* row = l.layout.boxOf(l.find("#r1"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->st.background.rgb, 0xe5f1fbu);
    EXPECT_EQ(l.layout.boxOf(l.find("#r2"))->st.background.set, false);
    // the text of the cell inherits the row's colour
    bool red = false;
    for (const Box* b = l.layout.boxOf(l.find("#c1")); b && !red; b = b->kids.empty() ? nullptr : b->kids[0].get())
      for (const Fragment& f : b->frags) red = red || f.color.rgb == 0xff0000u;
    EXPECT_TRUE(red);
    // the same as a whole new layout gives
    l.run();
    EXPECT_EQ(l.layout.boxOf(l.find("#r1"))->st.background.rgb, 0xe5f1fbu);
  }
}

// A column of a percentage width takes whatever its table is offered; the
// widths around it stay finite however many such tables share a line, and
// no box leaves the view.
TEST(Layout, PercentColumnsNeverWidenPastTheView) {
  const char* pages[] = {
      "<h><div><h><td><table><tr><h width=5%></td><table><tr><h width=5%",
      "<table id=outer><tr><td id=cell><table style='display:inline-table'><tr><td width=5%>a</td></tr></table>"
      "<span><table><tr><td width=50%>b</td></tr></table></span> <span><table><tr><td width=*>c</td></tr></table></span>"
      "</td></tr></table>",
      "<span><table><tr><td width=10%>a</td></tr></table></span><span><table><tr><td width=10%>b</td></tr></table></span>"
      "<span><table><tr><td width=10%>c</td></tr></table></span>",
  };
  for (const char* body : pages) {
    SCOPED_TRACE(body);
    Laid l(page("", body), 800, 600);
    std::vector<const Box*> todo{l.layout.root()};
    while (!todo.empty()) {
      const Box* b = todo.back();
      todo.pop_back();
      EXPECT_GE(b->rect.left, 0);
      EXPECT_LE(b->rect.right, 800) << (b->el ? b->el->tag() : "anonymous");
      for (const auto& k : b->kids) todo.push_back(k.get());
    }
  }
}

namespace {

// Box for box: what a partial update left equals a whole run.
void expectSameBoxes(const Box& a, const Box& b, const std::string& path) {
  SCOPED_TRACE(path);
  ASSERT_EQ(a.el.get(), b.el.get());
  EXPECT_EQ(str(a.rect), str(b.rect));
  EXPECT_EQ(str(a.clip), str(b.clip));
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_TRUE(a.st == b.st);
  EXPECT_EQ(std::tie(a.scrolls, a.vbar, a.hbar, a.contentW, a.contentH, a.scrollX, a.scrollY, a.stickyRows, a.stickyBottom,
                     a.editShiftX, a.editShiftY),
            std::tie(b.scrolls, b.vbar, b.hbar, b.contentW, b.contentH, b.scrollX, b.scrollY, b.stickyRows, b.stickyBottom,
                     b.editShiftX, b.editShiftY));
  // what later updates go by: how the box was laid out, and the widths its
  // content asks for
  EXPECT_EQ(std::tie(a.definiteHeight, a.usedH, a.forcedH, a.pctBase, a.naturalH, a.sizedByContent, a.rowsInOrder),
            std::tie(b.definiteHeight, b.usedH, b.forcedH, b.pctBase, b.naturalH, b.sizedByContent, b.rowsInOrder));
  if (a.widthsKnown && b.widthsKnown) {
    EXPECT_TRUE(a.widths == b.widths) << a.widths.min << "/" << a.widths.max << " vs " << b.widths.min << "/" << b.widths.max;
  }
  ASSERT_EQ(a.frags.size(), b.frags.size());
  for (size_t i = 0; i < a.frags.size(); ++i) {
    EXPECT_EQ(str(a.frags[i].rect), str(b.frags[i].rect));
    EXPECT_EQ(a.frags[i].text, b.frags[i].text);
    EXPECT_EQ(a.frags[i].color.rgb, b.frags[i].color.rgb);
    EXPECT_TRUE(a.frags[i].font == b.frags[i].font);
  }
  ASSERT_EQ(a.kids.size(), b.kids.size());
  for (size_t i = 0; i < a.kids.size(); ++i)
    expectSameBoxes(*a.kids[i], *b.kids[i], path + "/" + (a.kids[i]->el ? a.kids[i]->el->tag() : "-") + std::to_string(i));
}

// The boxes elements report, read as the window reads them (rows of a
// scrolled list catch up when read).
void elementBoxes(const Layout& l, const Element* e, std::vector<std::pair<const Element*, std::string>>& out) {
  if (e->isText()) return;
  out.emplace_back(e, str(l.borderBox(e)));
  for (const Element* c : e->nodes()) elementBoxes(l, c, out);
}

// What painting finds walking from the root down as it does (the rows of a
// long list through Box::kidsIn): each box that shows in area, where it
// lies, what shows of it and its text.  Taken before anything asks for
// boxes by element, it tells that the boxes in sight are up to date.
void shownBoxes(const Box& b, const LRect& area, std::vector<std::string>& out) {
  if (b.clip.intersect(area).empty()) return;
  const LRect shows = b.rect.intersect(b.clip).intersect(area);
  if (!shows.empty()) {
    std::string s = (b.el ? b.el->attrOr("id", b.el->tag()) : "-") + " " + str(b.rect) + " " + str(shows);
    for (const Fragment& f : b.frags) s += " " + str(f.rect);
    out.push_back(s);
  }
  const auto [from, to] = b.kidsIn(area.top, area.bottom);
  for (size_t i = from; i < to; ++i) shownBoxes(*b.kids[i], area, out);
  for (size_t i = b.kids.size() - b.stickyRows; i < b.kids.size(); ++i) shownBoxes(*b.kids[i], area, out);
}

// Every box of a tree, by the ids and tags of its elements: where it lies,
// its clip and its text (for two layouts of two views of one page).
std::string boxTree(const Box& b, std::string out = {}) {
  out += (b.el ? b.el->attrOr("id", b.el->tag()) : "-") + " " + str(b.rect) + " " + str(b.clip);
  for (const Fragment& f : b.frags) out += " " + str(f.rect);
  out += "\n";
  for (const auto& k : b.kids) out = boxTree(*k, std::move(out));
  return out;
}

std::vector<std::string> shownBoxes(const Layout& l) {
  std::vector<std::string> out;
  if (l.root()) shownBoxes(*l.root(), LRect{0, 0, l.viewWidth(), l.viewHeight()}, out);
  return out;
}

}  // namespace

// After each change the boxes that update() leaves, the boxes elements
// report and what hit-testing finds are those of a whole new layout of the
// same document, which update() never runs for these changes.
// Elements with the same declarations share one resolving of their style
// only where nothing else resolving reads differs.  Each pair below has the
// same declarations and differs in one such thing; the shared layout must
// equal one that resolves every element on its own, and the pair must
// differ where it shows.
TEST(Layout, ElementsStyledAlikeShareTheirStyleOnlyWhereAllElseIsAlike) {
  // (the middle rows and the middle elements of the body: alike in what
  // the cascade goes by, so their declarations are shared)
  Laid l(page(".s, a { display: block } td { padding: 0 }",
              "<table width=200><tr><td>x</td></tr>"
              "<tr valign=top><td id=c1 class=c align=right><div id=s1 class=s>x</div></td></tr>"
              "<tr><td id=c2 class=c><div id=s2 class=s>x</div></td></tr><tr><td>x</td></tr></table>"
              "<div id=w1 class=s width=50>x</div><div id=w2 class=s width=80>x</div>"
              "<input id=i1 class=k type=checkbox><input id=i2 class=k type=text>"
              "<a id=a1 class=k href=x>link</a><a id=a2 class=k>link</a>"
              "<button id=b1 class=k disabled>b</button><button id=b2 class=k>b</button><p>end</p>"),
         400, 600);
  Layout alone(l.measurer);
  alone.shareResolvedStyles(false);
  alone.run(*l.page.view, 400, 600);
  ASSERT_TRUE(l.layout.root() && alone.root());
  expectSameBoxes(*l.layout.root(), *alone.root(), "html");
  auto style = [&](const char* sel) {
    const Box* b = l.layout.boxOf(l.find(sel));
    EXPECT_TRUE(b) << sel;
    return b ? b->st : BoxStyle{};
  };
  EXPECT_NE(style("#s1").textAlign, style("#s2").textAlign);          // what the parent passes on
  EXPECT_NE(style("#c1").verticalAlign, style("#c2").verticalAlign);  // the row's valign
  EXPECT_NE(l.box("#w1").width(), l.box("#w2").width());              // an attribute
  EXPECT_NE(l.box("#i1").width(), l.box("#i2").width());
  EXPECT_NE(style("#a1").color.rgb, style("#a2").color.rgb);
  EXPECT_NE(style("#b1").color.rgb, style("#b2").color.rgb);  // the state
}

TEST(Layout, UpdatesEqualAWholeLayout) {
  std::string rows;
  for (int i = 0; i < 40; ++i)
    rows += "<tr id=r" + std::to_string(i) + "><td id=a" + std::to_string(i) + ">host-" + std::to_string(i) +
            "</td><td>10.0.0." + std::to_string(i) + "</td><td><b>on</b> line</td></tr>";
  Laid l(page("tr:current { background-color: #3399ff } td.big { padding: 6px } #t { behavior: sortable-grid }",
              "<div id=list style='height:200px; overflow:auto'><table id=t fixedrows=1 width=100%>"
              "<tr id=head><th>name</th><th>address</th><th>state</th></tr>" +
                  rows +
                  "<tr><td><table id=inner><tr id=ir><td id=ic>x</td></tr></table></td><td/><td/></tr></table>"
                  "<p id=after>after the table</p></div><div id=status>ready</div>"
                  "<input id=name size=10><plaintext id=log style='height:30px'>x</plaintext>"
                  "<div style='height:60px'><table id=pt width=100% height=100%><tr id=pr height=50%><td id=pc>x</td></tr>"
                  "<tr><td id=pd>y</td></tr></table></div>"
                  "<div style='height:40px; overflow:auto'><span><b id=at1 style='display:block'>x</b><b style='display:block'>y</b></span></div>"
                  "<div style='height:60px'><table id=st width=100% height=100%><tr id=sr><td id=sc>x</td></tr>"
                  "<tr id=sr2><td id=sd>y</td><td><div id=sdd style='height:100%'>w</div></td></tr></table></div>"
                  "<table id=ft fixedrows=1 style='height:50px; overflow:auto'><tr><th id=fth>h</th></tr>"
                  "<tr><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr><tr><td>4</td></tr></table>"),
         400, 300);
  View& v = *l.page.view;
  auto text = [&](const char* sel, const char* t) { View::setText(l.find(sel), t); };
  auto attr = [&](const char* sel, const char* name, const char* value) {
    const std::string s = value;
    View::setAttr(l.find(sel), name, &s);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* repaint = nullptr;  // all that is painted again, when it is one box
  } cases[] = {
      {"a cell's text of the same width", [&] { text("#a3", "HOST-3"); }, "#a3"},
      {"a row becomes current", [&] { View::setState(l.find("#r5"), STATE_CURRENT, 0); }, "#r5"},
      {"a cell grows by a line", [&] { View::setHtml(l.find("#a7"), "a<br>b", SIH_REPLACE_CONTENT); }},
      {"a row's padding grows", [&] { attr("#a9", "class", "big"); }},
      {"scrolled down", [&] { l.layout.scrollBy(l.find("#list"), 0, 150); }},
      {"a cell shrinks back", [&] { text("#a7", "host-7"); }},
      {"rows of different heights change places", [&] { View::swap(l.find("#r9"), l.find("#r30")); }},
      {"the fixed header row's attribute", [&] { attr("#head", "title", "sorted"); }},
      {"the fixed header row grows by a line", [&] { View::setHtml(l.find("#head th"), "name<br>x", SIH_REPLACE_CONTENT); }},
      {"a scrolled table's fixed row grows by a line", [&] { View::setHtml(l.find("#fth"), "h<br>i", SIH_REPLACE_CONTENT); }},
      {"a cell in a nested table", [&] { text("#ic", "y"); }},
      {"a nested table grows", [&] { View::setHtml(l.find("#ic"), "y<br>z", SIH_REPLACE_CONTENT); }},
      // the first row that gives a column a width of its own gives it
      {"a cell's width of its own", [&] { attr("#a20", "width", "90"); }},
      {"a cell before it given one", [&] { attr("#a3", "width", "30%"); }},
      {"a wider cell widens its column", [&] { text("#a2", "a much longer host name"); }},
      {"scrolled to the end", [&] { l.layout.scrollBy(l.find("#list"), 0, 5000); }},
      {"text outside the table", [&] { text("#status", "busy"); }},
      {"a row removed", [&] { View::remove(l.find("#r1")); }},
      {"a row hidden", [&] { attr("#r4", "style", "display:none"); }},
      {"a cell in a row of percentage height", [&] { text("#pc", "z"); }, "#pr"},
      {"a row beside rows of percentage height grows", [&] { View::setHtml(l.find("#pd"), "y<br>z", SIH_REPLACE_CONTENT); }},
      {"a row of percentage height changes its share", [&] { attr("#pr", "height", "20%"); }},
      // rows that share what is left of a table's height
      {"a cell's text of the same height", [&] { text("#sc", "z"); }},
      // boxes on one line: the line follows the tallest
      {"a box beside another on its line grows", [&] { View::setHtml(l.find("#at1"), "x<br>y", SIH_REPLACE_CONTENT); }},
      {"the row's valign", [&] { attr("#sr", "valign", "bottom"); }},
      {"a row that asks for more height", [&] { View::setHtml(l.find("#sd"), "y<br>z", SIH_REPLACE_CONTENT); }},
      // a box that fills its cell keeps its height, yet the row asks for more
      {"a box of the row's height grows inside", [&] { View::setHtml(l.find("#sdd"), "w<br>x<br>y<br>z", SIH_REPLACE_CONTENT); }},
      {"they change places", [&] { View::swap(l.find("#sr"), l.find("#sr2")); }},
      {"the rows sorted by a header click", [&] { l.page.driver.click(l.find("#head th")); }},
      {"sorted the other way, scrolled", [&] {
         l.page.driver.click(l.find("#head th"));
         l.layout.scrollBy(l.find("#list"), 0, -70);
       }},
      // an edit's text and caret move inside its box; its size follows its markup
      {"typing into an edit", [&] { l.page.driver.type(l.find("#name"), "a longer name than shows"); }, "#name"},
      {"a plaintext's text overflows its box", [&] { View::setValue(l.find("#log"), "1\n2\n3\n4\n5\n6"); }, "#log"},
      {"its caret moved up by a key", [&] {
         l.page.view->setFocus(l.find("#log"));
         l.page.driver.key(0x26);
         l.page.driver.key(0x26);
         l.page.driver.key(0x26);
       }},
      {"the edit's size", [&] { attr("#name", "size", "20"); }},
      // the table named for itself, not for its rows' order
      {"the table's own padding", [&] { attr("#t", "style", "padding:3px"); }},
      {"the table's cell spacing", [&] { attr("#t", "cellspacing", "4"); }},
      {"the table's fixed rows", [&] { attr("#t", "fixedrows", "2"); }},
      {"a table left out by a state of its own", [&] { View::setState(l.find("#inner"), STATE_POPUP, 0); }},
  };
  std::vector<ElementRef> taken;
  v.takeLayoutChanges(taken);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    v.ensureStyles();
    std::vector<ElementRef> styled, laid;
    v.takeStyleChanges(styled);
    const bool all = v.takeLayoutChanges(laid);
    ASSERT_FALSE(all);
    std::vector<Element*> changed;
    for (const ElementRef& e : laid) changed.push_back(e.get());
    const LRect damage = l.layout.update(v, changed, l.w, l.h);
    EXPECT_TRUE(l.layout.lastUpdatePartial());
    if (c.repaint) {
      EXPECT_EQ(str(damage), str(l.layout.visibleRect(l.find(c.repaint))));
    }
    const std::vector<std::string> shown = shownBoxes(l.layout);
    std::vector<std::string> hits;
    for (int y = 0; y < l.h; y += 9)
      for (int x = 0; x < l.w; x += 31) hits.push_back(l.hit(x, y));
    std::vector<std::pair<const Element*, std::string>> after, fresh;
    elementBoxes(l.layout, v.root(), after);

    Layout whole(l.measurer);
    for (const char* scroller : {"#list", "#log"})
      if (const Box* b = l.layout.boxOf(l.find(scroller))) whole.scrollTo(l.find(scroller), b->scrollX, b->scrollY);
    whole.run(v, l.w, l.h);
    ASSERT_NE(whole.root(), nullptr);
    EXPECT_EQ(shown, shownBoxes(whole));
    expectSameBoxes(*l.layout.root(), *whole.root(), "html");
    elementBoxes(whole, v.root(), fresh);
    EXPECT_EQ(after, fresh);
    size_t n = 0;
    for (int y = 0; y < l.h; y += 9)
      for (int x = 0; x < l.w; x += 31) {
        Layout::Hit h = whole.hitTest(x, y);
        EXPECT_EQ(hits[n++], h.element ? h.element->attrOr("id", h.element->tag()) + (h.part == Layout::Hit::VBar ? ":vbar" : "") : "-")
            << x << "," << y;
      }
    l.layout.run(v, l.w, l.h);  // as the whole layout left them: the next case starts even
  }
}

namespace {

// Tells when its element is freed (a handler the program attached stays
// until then).
struct FreedFlag : Handler {
  explicit FreedFlag(bool* freed) : freed(freed) {}
  bool handle(Element*, uint32_t, void*) override { return false; }
  void detached(Element*) override { *freed = true; }
  bool* freed;
};

}  // namespace

// A cell's content replaced takes its elements out of the document while the
// layout still names them: an inline element around the text (no box of its
// own), a hidden one (no box at all) and a table with its rows.  The row is
// laid out again alone without touching them, as a whole run would place
// it, and the layout then lets them go, so that they are freed.
TEST(Layout, ContentReplacedInARowIsLetGo) {
  Laid l(page("td { width: 200px; height: 60px }",
              "<table id=t><tr id=r><td id=c><b id=outer><i>old</i></b><div id=hidden style='display:none'>h</div>"
              "<table id=inner><tr id=ir><td>in</td></tr></table></td><td>x</td></tr>"
              "<tr><td>y</td><td>z</td></tr></table><p>after</p>"),
         600, 400);
  View& v = *l.page.view;
  std::map<std::string, bool> freed;
  for (const char* id : {"outer", "hidden", "inner", "ir"})
    View::attachHandler(l.find(std::string("#") + id), std::make_shared<FreedFlag>(&freed[id]));
  std::vector<ElementRef> taken;
  v.takeLayoutChanges(taken);
  EXPECT_FALSE(l.layout.visibleRect(l.find("#outer")).empty());

  View::setHtml(l.find("#c"), "<b><i id=fresh>new</i></b>", SIH_REPLACE_CONTENT);
  v.ensureStyles();
  std::vector<ElementRef> styled, laid;
  v.takeStyleChanges(styled);
  ASSERT_FALSE(v.takeLayoutChanges(laid));
  std::vector<Element*> changed;
  for (const ElementRef& e : laid) changed.push_back(e.get());
  l.layout.update(v, changed, l.w, l.h);
  EXPECT_TRUE(l.layout.lastUpdatePartial());
  for (const auto& [id, gone] : freed) EXPECT_TRUE(gone) << id;

  Layout whole(l.measurer);
  whole.run(v, l.w, l.h);
  expectSameBoxes(*l.layout.root(), *whole.root(), "html");
  EXPECT_EQ(str(l.layout.visibleRect(l.find("#fresh"))), str(whole.visibleRect(l.find("#fresh"))));
  EXPECT_FALSE(l.layout.visibleRect(l.find("#fresh")).empty());
}

namespace {

// The shape of the configurator's main page: a page table whose first cell
// holds a scrolled list (a header row that stays, a sibling selector after
// it) above its buttons; the rows as its builder writes them.
std::string listRow(int i) {
  const std::string n = std::to_string(i);
  return "<tr id=r" + n + " tlgID=\"00:1A:" + n + "\"><td id=\"mac\"" + (i % 7 == 3 ? " class=bad" : "") + ">00:1A:" + n +
         "</td><td id=\"host\">host-" + std::to_string((i * 37) % 101) + "</td><td id=\"ip\">10.0." + std::to_string(i % 9) +
         "." + n + "</td></tr>\n";
}

std::string listPage(const std::vector<int>& order) {
  std::string rows;
  for (int i : order) rows += listRow(i);
  return page(
      "body > table > tr { height: 100% } body > table > tr > td:first-child { border-right: 1px solid #ccc } td.bad { color: #c00000; padding-left: 16px }"
      "table#list { behavior: sortable-grid; width: 100%; height: *; overflow-y: auto } table#list td { padding: 2px 4px }"
      "table#list tr:current { background: #3875d7; color: white } table#list ~ button { width: 96px }"
      "table#list td#host { max-width: 150px; overflow-x: hidden }",
      "<table width=100% height=100%><tr valign=top><td width=30%><table id=list fixedrows=1>"
      "<tr id=head><th>MAC</th><th id=hh>Host</th><th id=hi>IP</th></tr>" +
          rows + "</table><button id=add>Add</button><br><button>Remove</button></td><td>right</td></tr></table>");
}

// The boxes of the elements with ids, and what is hit over the window.
std::map<std::string, std::string> idBoxes(const Element* e, std::map<std::string, std::string> out = {}) {
  if (e->isText()) return out;
  if (const std::string* id = e->attr("id"); id && id->size() > 1 && (*id)[0] == 'r')
    out[*id] = std::to_string(e->box.left) + "," + std::to_string(e->box.top) + "," + std::to_string(e->box.right) + "," +
               std::to_string(e->box.bottom) + " " + std::to_string(e->state & STATE_CURRENT);
  for (const Element* c : e->nodes()) out = idBoxes(c, std::move(out));
  return out;
}

// Brings the layout up to date as the window does; false when it had to
// run whole.
bool settle(Laid& l) {
  View& v = *l.page.view;
  v.ensureStyles();
  std::vector<ElementRef> styled, laid;
  const bool allStyled = v.takeStyleChanges(styled);
  const bool allLaid = v.takeLayoutChanges(laid);
  if (allStyled || allLaid) {  // the page as loaded
    l.run();
    return false;
  }
  std::vector<Element*> els;
  for (const ElementRef& e : styled) els.push_back(e.get());
  if (!els.empty() && l.layout.restyle(v, els)) els.clear();
  for (const ElementRef& e : laid) els.push_back(e.get());
  l.layout.update(v, els, l.w, l.h);
  return l.layout.lastUpdatePartial();
}

void expectAsWhole(Laid& l) {
  View& v = *l.page.view;
  const std::vector<std::string> shown = shownBoxes(l.layout);
  std::vector<std::pair<const Element*, std::string>> after, fresh;
  elementBoxes(l.layout, v.root(), after);
  Layout whole(l.measurer);
  if (const Box* b = l.layout.boxOf(l.find("#list"))) whole.scrollTo(l.find("#list"), b->scrollX, b->scrollY);
  whole.run(v, l.w, l.h);
  EXPECT_EQ(shown, shownBoxes(whole));
  expectSameBoxes(*l.layout.root(), *whole.root(), "html");
  elementBoxes(whole, v.root(), fresh);
  EXPECT_EQ(after, fresh);
  l.layout.run(v, l.w, l.h);
}

}  // namespace

// A header click sorts the rows of a long scrolled list: the rows keep
// their boxes and move (nothing is laid out again, nothing restyled), the
// current row stays current, and all stands as in a page built afresh with
// the rows in that order.
TEST(Layout, ASortMovesTheRowsAsAFreshPageLaysThemOut) {
  std::vector<int> order;
  for (int i = 0; i < 300; ++i) order.push_back(i);
  Laid l(listPage(order), 700, 400);
  View& v = *l.page.view;
  l.page.driver.click(l.find("#r40"));
  l.page.driver.pump();
  ASSERT_TRUE(l.find("#r40")->state & STATE_CURRENT);
  settle(l);
  l.layout.scrollBy(l.find("#list"), 0, 200);
  settle(l);
  for (const char* header : {"#hh", "#hi", "#hh"}) {
    SCOPED_TRACE(header);
    l.page.driver.click(l.find(header));
    EXPECT_TRUE(settle(l));
    std::vector<ElementRef> styled;
    EXPECT_FALSE(v.takeStyleChanges(styled));
    EXPECT_TRUE(l.find("#r40")->state & STATE_CURRENT);
    expectAsWhole(l);

    // the same rows written in that order, the same row current
    std::vector<int> sorted;
    for (Element* r : tableRows(l.find("#list")))
      if (r->attrOr("id") != "head") sorted.push_back(std::atoi(r->attrOr("id").c_str() + 1));
    Laid fresh(listPage(sorted), 700, 400);
    View::setState(fresh.find("#r40"), STATE_CURRENT, 0);
    fresh.layout.scrollTo(fresh.find("#list"), 0, l.layout.boxOf(l.find("#list"))->scrollY);
    fresh.run();
    EXPECT_EQ(idBoxes(v.root()), idBoxes(fresh.page.view->root()));
  }
}

// Rows added to and taken out of a long scrolled list, as the program's
// list keeps up with its terminals: each new row is laid out alone in the
// columns, the rows after it move, and the boxes stand as a whole layout
// places them; a row wider than its column lays the table out again.
TEST(Layout, RowsAddedAndTakenOutOfAListMoveTheOthers) {
  std::vector<int> order;
  for (int i = 0; i < 200; ++i) order.push_back(i);
  Laid l(listPage(order), 700, 400);
  l.page.driver.click(l.find("#r5"));
  l.page.driver.pump();
  settle(l);
  ASSERT_TRUE(l.layout.boxOf(l.find("#list"))->vbar);  // the list scrolls in its cell
  l.layout.scrollBy(l.find("#list"), 0, 120);
  settle(l);
  Element* list = l.find("#list");
  auto add = [&](size_t at, const std::string& id, const std::string& host) {
    ElementRef row(Element::makeElement("tr"));
    View::insertChild(list, at, row.get());
    View::setAttr(row.get(), "id", &id);
    View::setHtml(row.get(), "<td id=\"mac\">00:1A:FF</td><td id=\"host\">" + host + "</td><td id=\"ip\">10.0.0.1</td>",
                  SIH_REPLACE_CONTENT);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a row added near the top", [&] { add(3, "r1000", "new"); }},
      {"a row added in sight", [&] { add(12, "r1001", "new"); }},
      {"a row added last", [&] { add(list->childCount(), "r1002", "new"); }},
      {"a row taken out", [&] { View::remove(l.find("#r7")); }},
      {"the current row taken out", [&] { View::remove(l.find("#r5")); }},
      {"two added and one taken out", [&] {
         add(20, "r1003", "a");
         add(40, "r1004", "b");
         View::remove(l.find("#r60"));
       }},
      // a row's margin reaches as far as the list scrolls sideways
      {"a row's margin", [&] {
         const std::string style = "margin-right: 9px";
         View::setAttr(l.find("#r30"), "style", &style);
       }},
      {"a row of a margin taken out", [&] { View::remove(l.find("#r30")); }},
      {"a row written as the configurator's builder writes it", [&] {
         ElementRef row(Element::makeElement("tr"));
         View::insertChild(list, 9, row.get());
         const std::string mac = "00:1A:77";
         View::setAttr(row.get(), "tlgID", &mac);
         View::setHtml(row.get(), "<td  id=\"mac\">00:1A:77</td><td  id=\"host\">x</td><td  id=\"ip\">1.2.3.4</td>",
                       SIH_REPLACE_CONTENT);
       }},
      // discovery's burst, drawn in one go: each row is still laid out alone
      {"300 rows added at once", [&] {
         for (int i = 0; i < 300; ++i)
           add(1 + static_cast<size_t>(i * 7) % (list->childCount() - 1), "r" + std::to_string(2000 + i), "n");
       }},
      {"those 300 taken out at once", [&] {
         for (int i = 0; i < 300; ++i) View::remove(l.find(("#r" + std::to_string(2000 + i)).c_str()));
       }},
      // the columns change: the list is laid out again, in its place
      {"a row wider than its column", [&] { add(8, "r1005", "a host name far longer than any other in the list"); }},
      {"that row taken out again", [&] { View::remove(l.find("#r1005")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_TRUE(settle(l));
    expectAsWhole(l);
  }
}

namespace {

// The row ids of the list in their order (after a sort, an addition).
std::vector<int> listOrder(Laid& l) {
  std::vector<int> order;
  for (Element* r : tableRows(l.find("#list")))
    if (r->attrOr("id") != "head") order.push_back(std::atoi(r->attrOr("id").c_str() + 1));
  return order;
}

}  // namespace

// The wheel over a long list moves only the rows in sight: the others catch
// up when they are read.  After each change every reader finds the rows
// where a fresh layout of the same list at the same scroll position puts
// them: painting's walk and hit-testing (which read no row out of sight),
// the places elements report (a row in sight, one far below and far above
// it, an inline element's text, every row), what shows of them, and the
// changes that move rows which lag: scrolling a far row into view, a sort,
// a row added and one taken out after the wheel.
TEST(Layout, AWheeledListReadsAsAFreshLayout) {
  std::vector<int> order;
  for (int i = 0; i < 400; ++i) order.push_back(i);
  Laid l(listPage(order), 700, 400);
  Element* list = l.find("#list");
  // an inline element in a row out of sight
  View::setHtml(l.find("#r300 #host"), "<b id=mark>marked</b> host", SIH_REPLACE_CONTENT);
  ASSERT_FALSE(settle(l));
  auto wheel = [&](int steps) {
    for (int i = 0; i < std::abs(steps); ++i) {
      l.layout.scrollBy(list, 0, steps > 0 ? 48 : -48);
      EXPECT_TRUE(settle(l));
    }
  };
  // a row as the program's list adds one (its cells written into it once
  // in place), or made whole before it goes in
  auto add = [&](size_t at, int id, bool made) {
    ElementRef row(Element::makeElement("tr"));
    if (!made) View::insertChild(list, at, row.get());
    const std::string html = listRow(id);
    const size_t open = html.find('>') + 1, close = html.rfind("</tr>");
    const std::string rid = "r" + std::to_string(id), mac = "00:1A:" + std::to_string(id);
    View::setAttr(row.get(), "id", &rid);
    View::setAttr(row.get(), "tlgID", &mac);
    View::setHtml(row.get(), html.substr(open, close - open), SIH_REPLACE_CONTENT);
    if (made) View::insertChild(list, at, row.get());
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* inSight;  // a row the change leaves in sight
  } cases[] = {
      {"six wheel steps down", [&] { wheel(6); }, "#r20"},
      {"two back up", [&] { wheel(-2); }, "#r15"},
      {"a far row scrolled into view", [&] {
         EXPECT_TRUE(l.layout.scrollIntoView(l.find("#r350")));
         EXPECT_TRUE(settle(l));
       }, "#r350"},
      {"the wheel back from there", [&] { wheel(-3); }, "#r340"},
      {"sorted by a header click after the wheel", [&] {
         wheel(-2);
         l.page.driver.click(l.find("#hh"));
         EXPECT_TRUE(settle(l));
       }, nullptr},
      {"the wheel over the sorted list", [&] { wheel(4); }, nullptr},
      {"a row added in sight after the wheel", [&] {
         wheel(2);
         const Element* at = l.layout.hitTest(100, 150).element;
         while (at && at->tag() != "tr") at = at->parent();
         ASSERT_NE(at, nullptr);
         add(static_cast<size_t>(at->index()), 500, true);
         EXPECT_TRUE(settle(l));
       }, "#r500"},
      {"a row added far above, then the wheel", [&] {
         add(2, 501, false);
         EXPECT_TRUE(settle(l));
         wheel(3);
       }, nullptr},
      {"a row taken out of sight, then the wheel", [&] {
         View::remove(l.find("#r399"));
         EXPECT_TRUE(settle(l));
         wheel(-1);
       }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const Box* box = l.layout.boxOf(list);
    ASSERT_NE(box, nullptr);
    const int scrollY = box->scrollY;
    // before anything asks for a box by element
    const std::vector<std::string> shown = shownBoxes(l.layout);
    std::vector<std::string> hits;
    for (int y = 0; y < l.h; y += 5)
      for (int x : {20, 120, 190}) hits.push_back(l.hit(x, y));
    // a row far below and one far above what shows, and those in sight
    const Element* middle = l.layout.hitTest(100, 150).element;
    while (middle && middle->tag() != "tr") middle = middle->parent();
    ASSERT_NE(middle, nullptr);
    const std::string mid = "#" + middle->attrOr("id");
    std::vector<std::string> places;
    for (const char* id : {"#r399", "#r1", "#mark", mid.c_str(), c.inSight})
      if (id && l.find(id)) places.push_back(std::string(id) + " " + str(l.layout.borderBox(l.find(id))) + " " +
                                             str(l.layout.visibleRect(l.find(id))));
    const std::vector<int> now = listOrder(l);
    std::map<std::string, std::string> rows;
    for (int i : now) {
      Element* r = l.find("#r" + std::to_string(i));
      rows["r" + std::to_string(i)] = str(l.layout.borderBox(r)) + " " + str(l.layout.borderBox(r->child(1)));
    }

    // the same list written in that order, laid out whole at that scroll position
    Laid fresh(listPage(now), 700, 400);
    View::setHtml(fresh.find("#r300 #host"), "<b id=mark>marked</b> host", SIH_REPLACE_CONTENT);
    fresh.layout.scrollTo(fresh.find("#list"), 0, scrollY);
    fresh.run();
    ASSERT_EQ(fresh.layout.boxOf(fresh.find("#list"))->scrollY, scrollY);
    EXPECT_EQ(shown, shownBoxes(fresh.layout));
    size_t n = 0;
    for (int y = 0; y < l.h; y += 5)
      for (int x : {20, 120, 190}) EXPECT_EQ(hits[n++], fresh.hit(x, y)) << x << "," << y;
    std::vector<std::string> expected;
    for (const char* id : {"#r399", "#r1", "#mark", mid.c_str(), c.inSight})
      if (id && fresh.find(id)) expected.push_back(std::string(id) + " " + str(fresh.box(id)) + " " +
                                                   str(fresh.layout.visibleRect(fresh.find(id))));
    EXPECT_EQ(places, expected);
    if (c.inSight) {
      EXPECT_FALSE(l.layout.visibleRect(l.find(c.inSight)).empty()) << c.inSight;
    }
    auto raw = [](const Element* e) { return str(LRect{e->box.left, e->box.top, e->box.right, e->box.bottom}); };
    std::map<std::string, std::string> freshRows;
    for (int i : now) {
      Element* r = fresh.find("#r" + std::to_string(i));
      freshRows["r" + std::to_string(i)] = raw(r) + " " + raw(r->child(1));
    }
    EXPECT_EQ(rows, freshRows);
    // the boxes themselves, now that every row was read
    EXPECT_EQ(boxTree(*l.layout.root()), boxTree(*fresh.layout.root()));
  }
}

namespace {

// The places of all elements in document order (read through the layout
// when one is given, else as a whole run left them).
std::vector<std::string> places(const Element* e, const Layout* l, std::vector<std::string> out = {}) {
  if (e->isText()) return out;
  out.push_back(e->attrOr("id", e->tag()) + " " +
                (l ? str(l->borderBox(e)) : str(LRect{e->box.left, e->box.top, e->box.right, e->box.bottom})));
  for (const Element* c : e->nodes()) out = places(c, l, std::move(out));
  return out;
}

// The steps of the tests below: each brings in what it changed (done).
using Done = std::function<void()>;
struct PageStep {
  const char* what;
  std::function<void(Laid&, const Done&)> act;
};

// Turns of the wheel (48 pixels each) over an element, or over the page.
void wheel(Laid& x, const char* on, int steps, const Done& done) {
  Element* e = on ? x.find(on) : x.page.view->root();
  for (int i = 0; i < std::abs(steps); ++i) {
    x.layout.scrollBy(e, 0, steps > 0 ? 48 : -48);
    done();
  }
}

// Each step taken by the layout kept up to date and, on another view of
// the same page, by a whole layout after each change, which is the oracle:
// what painting's walk and hit-testing find, the places of all elements and
// the boxes are the same (and what more checks, before the places are read).
void expectStepsAsWhole(const std::string& html, const std::vector<PageStep>& steps,
                        const std::function<void(Laid&, Laid&)>& more = {}) {
  Laid l(html, 400, 300);
  ASSERT_FALSE(settle(l));  // the page as loaded
  for (size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE(steps[s].what);
    steps[s].act(l, [&] { EXPECT_TRUE(settle(l)); });
    Laid whole(html, 400, 300);
    for (size_t i = 0; i <= s; ++i) steps[i].act(whole, [&] { whole.run(); });
    if (more) more(l, whole);
    EXPECT_EQ(shownBoxes(l.layout), shownBoxes(whole.layout));
    for (int y = 0; y < l.h; y += 4)
      for (int x : {10, 150, 390}) EXPECT_EQ(l.hit(x, y), whole.hit(x, y)) << x << "," << y;
    EXPECT_EQ(places(l.page.view->root(), &l.layout), places(whole.page.view->root(), nullptr));
    EXPECT_EQ(boxTree(*l.layout.root()), boxTree(*whole.layout.root()));
  }
}

}  // namespace

// A long list inside a box that scrolls, in a page that scrolls too (above
// the list a title, where rows scrolled out of the list lie now), taken by
// steps against a whole layout, which leaves the same scroll positions too.
// The page's scrolling moves the list as a whole (its rows that lag catch
// up on the way); a row changed or brought into view out of sight catches
// up first, and so does an edit's caret.
TEST(Layout, AListInAScrolledPageCatchesUp) {
  std::string rows;
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    rows += "<tr id=r" + n + "><td>row " + n + "</td><td><b id=b" + n + ">bold</b> " + n +
            (i == 60 ? "<input id=edit size=4 value=text>" : "") + "</td></tr>";
  }
  const std::string html =
      page("td { padding: 2px }", "<div style='height:100px'>title</div><div id=box style='height:200px; overflow:auto'>"
                                  "<table id=t width=100%>" + rows + "</table></div><div style='height:800px'>after</div>");
  const std::vector<PageStep> steps = {
      // each after a turn of the wheel over the list, whose rows out of
      // sight then lag (reading them all below lets them catch up)
      {"the list by the wheel", [&](Laid& x, const Done& done) { wheel(x, "#box", 5, done); }},
      {"the list, then the page", [&](Laid& x, const Done& done) {
         wheel(x, "#box", 2, done);
         wheel(x, nullptr, 1, done);
       }},
      {"the list back up, then a cell's text out of sight", [&](Laid& x, const Done& done) {
         wheel(x, "#box", -2, done);
         View::setHtml(x.find("#r90 td"), "ROW 90", SIH_REPLACE_CONTENT);
         done();
       }},
      {"the list, then a far row into view", [&](Laid& x, const Done& done) {
         wheel(x, "#box", 1, done);
         EXPECT_TRUE(x.layout.scrollIntoView(x.find("#r95")));
         done();
       }},
      {"the page back and the list on", [&](Laid& x, const Done& done) {
         wheel(x, nullptr, -1, done);
         wheel(x, "#box", 3, done);
       }},
      {"the list back, then an inline element far above into view", [&](Laid& x, const Done& done) {
         wheel(x, "#box", -2, done);
         EXPECT_TRUE(x.layout.scrollIntoView(x.find("#b12")));
         done();
       }},
  };
  expectStepsAsWhole(html, steps, [](Laid& l, Laid& whole) {
    for (const char* scroller : {"#box", "html"}) {
      const Box* a = l.layout.boxOf(l.find(scroller));
      const Box* b = whole.layout.boxOf(whole.find(scroller));
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->scrollY, b->scrollY) << scroller;
    }
    EXPECT_EQ(str(l.layout.caretRect(l.find("#edit"))), str(whole.layout.caretRect(whole.find("#edit"))));
  });
}

// The same, for a list whose columns change widths: the rows in sight are
// laid out in the new columns, the others lag until read or moved, as when
// the page's scrolling moves the whole list.
TEST(Layout, AListWhoseColumnsChangeInAScrolledPageCatchesUp) {
  std::string rows;
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    rows += "<tr id=r" + n + "><td>row " + n + "</td><td><b id=b" + n + ">bold</b> " + n + "</td></tr>";
  }
  const std::string html = page("td { padding: 2px; white-space: nowrap }",
                                "<div style='height:100px'>title</div><div id=box style='height:200px; overflow:auto'>"
                                "<table id=t width=100%>" + rows + "</table></div><div style='height:800px'>after</div>");
  auto text = [](Laid& x, const char* sel, const char* t, const Done& done) {
    View::setText(x.find(sel), t);
    done();
  };
  const std::vector<PageStep> steps = {
      {"the list, a cell out of sight that widens its column, the page", [&](Laid& x, const Done& done) {
         wheel(x, "#box", 1, done);
         text(x, "#r80 td", "row 80 and more", done);
         wheel(x, nullptr, 1, done);
       }},
      {"the list on, the column narrower again, the page back", [&](Laid& x, const Done& done) {
         wheel(x, "#box", 3, done);
         text(x, "#r80 td", "row 80", done);
         wheel(x, nullptr, -1, done);
       }},
  };
  expectStepsAsWhole(html, steps);
}

namespace {

// The configurator's main page in short, with a list of n rows: a page
// table of one row; its left cell holds a strip of buttons and a caption,
// a list that takes the height the cell leaves (a table scrolled both ways
// with a fixed header row), the buttons below it and a popup menu; the
// right cell holds a tab control (a strip of captions over panels that take
// the height it leaves) above a version line with a drop-down.
std::string mainPage(int n, const std::string& css = {}, const std::string& more = {}) {
  std::string rows;
  for (int i = 0; i < n; ++i) rows += listRow(i);
  return page(
      "body > table { border-spacing: 0 } body > table > tr { height: 100% } body > table > tr > td { padding: 5px }"
      "body > table > tr > td:last-child { width: * } button.cmd { padding: 3px 6px; margin: 2px 2px 2px 0 }"
      "button.big { padding: 8px } button.mode { width: 44px; height: 38px } b#caption { white-space: nowrap }"
      "table#list { behavior: sel-grid; width: 100%; height: *; min-height: 120px; overflow-y: auto; overflow-x: auto }"
      "table#list td { padding: 2px 4px; white-space: nowrap } table#list th { white-space: nowrap }"
      " table#list ~ button.cmd { width: 96px }"
      "div.tabs { behavior: tabs; height: * } div.strip { flow: horizontal } div.strip > div { padding: 4px 14px; margin: 2px 1px 0 0 }"
      "div.strip > div[selected] { margin-top: 0; padding-bottom: 6px } div.tabs > div[name] { height: *; padding: 5px }"
      "ul#templates { height: 100%; overflow: auto } div.version { flow: horizontal; padding: 6px 0 0 0 }"
      ".wide { width: 300px } .large { font-size: 15px }" + css,
      "<table width=100% height=100%><tr valign=top><td width=25%>"
      "<div style='flow: horizontal'><button class=mode id=mode1>A</button><button class=mode>B</button>"
      "<b id=caption>Velkor 5.0.7</b></div>"
      "<table id=list fixedrows=1><tr id=head><th>MAC</th><th>Host</th><th>IP</th></tr>" + rows + "</table>"
      "<button class=cmd id=add>Add</button><br><button class=cmd id=remove>Remove</button>"
      "<popup><menu id=context><li id=item1>Add a terminal</li><li id=item2>Remove it</li></menu></popup></td>"
      "<td><div class=tabs id=tabs><div class=strip id=strip><div panel=pics id=tab1 selected>Pictures</div>"
      "<div panel=text id=tab2>Text</div><div panel=dhcp id=tab3>DHCP</div></div>"
      "<div name=pics id=pics selected><p id=para>The <span id=word>templates</span> of this terminal</p>"
      "<ul id=templates><li>one</li><li>two</li></ul><input id=host size=20>" + more + "</div>"
      "<div name=text id=textpanel><plaintext id=config style='height: 100%'>x</plaintext></div>"
      "<div name=dhcp id=dhcp>IP: <i id=ip></i> <input id=comment size=20></div></div>"
      "<div class=version id=version>Version: <select id=versions style='width: 90px'><option>5.0.7</option>"
      "<option selected>none</option></select></div></td></tr></table>");
}

// What painting shows of each element's own box (with the anonymous boxes
// of its text): where it shows, and how it looks.  Rows of a long list
// that lag behind its moves are read where they lie (their places and what
// they owe), without bringing them up to date.
struct Shown {
  LRect area;
  std::string look;
};
void paintedBoxes(const Box& b, int dx, int dy, std::map<const Element*, Shown>& out, Shown* owner) {
  const bool own = b.el && (!b.parent || b.parent->el.get() != b.el.get());
  Shown* mine = own ? &out[b.el.get()] : owner;
  auto add = [&](const LRect& r) {
    const LRect shows = r.offset(dx, dy).intersect(b.clip);
    if (shows.empty() || !mine) return;
    LRect& a = mine->area;
    a = a.empty() ? shows
                  : LRect{std::min(a.left, shows.left), std::min(a.top, shows.top), std::max(a.right, shows.right),
                          std::max(a.bottom, shows.bottom)};
  };
  add(b.rect);
  if (mine) {
    mine->look += str(b.rect.offset(dx, dy)) + " " + str(b.clip) + " " + std::to_string(b.st.background.rgb) + " " +
                  std::to_string(b.scrollY) + std::to_string(b.vbar) + " " + std::to_string(b.editShiftX);
    for (const Fragment& f : b.frags) {
      add(f.rect);
      mine->look += " " + str(f.rect.offset(dx, dy)) + std::string(f.text.begin(), f.text.end()) + std::to_string(f.color.rgb);
    }
  }
  for (const auto& k : b.kids) {
    const int kx = b.lagging ? b.shiftX - k->seenX : 0, ky = b.lagging ? b.shiftY - k->seenY : 0;
    paintedBoxes(*k, dx + kx, dy + ky, out, mine);
  }
}
std::map<const Element*, Shown> paintedBoxes(const Layout& l) {
  std::map<const Element*, Shown> out;
  paintedBoxes(*l.root(), 0, 0, out, nullptr);
  return out;
}

// An element's own box, found from the root down without bringing what
// lags up to date.
const Box* boxAsItLies(const Box& b, const Element* e) {
  if (b.el.get() == e && (!b.parent || b.parent->el.get() != e)) return &b;
  for (const auto& k : b.kids)
    if (const Box* found = boxAsItLies(*k, e)) return found;
  return nullptr;
}

bool inside(const LRect& r, const LRect& area) {
  return r.empty() || (r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom);
}

}  // namespace

// A change beside a long list, on a page shaped as the configurator's main
// page, lays out the box that holds it alone while that box keeps its size
// (a button, a panel of the height its tab control leaves, a cell whose
// row keeps its height), and the boxes around it only as far as sizes
// change.  Each change is brought in as the window does, one after the
// other, and after each:
// - the boxes equal a fresh layout's, box for box, with what later updates
//   go by;
// - the boxes named (the list's, the tab control's...) are the ones laid
//   out before: nothing laid them out again;
// - what the change altered in what painting shows lies in the rectangle
//   the update asks to paint.
TEST(Layout, AChangeLaysOutWhatItChangesAndNoMore) {
  Laid l(mainPage(100), 1000, 500);
  View& v = *l.page.view;
  auto text = [&](const char* sel, const char* t) { View::setText(l.find(sel), t); };
  auto attr = [&](const char* sel, const char* name, const char* value) {
    const std::string s = value;
    View::setAttr(l.find(sel), name, value ? &s : nullptr);
  };
  auto state = [&](const char* sel, uint32_t set, uint32_t clear) { View::setState(l.find(sel), set, clear); };
  const std::vector<const char*> sides = {"#list", "#r0", "#r90", "#tabs", "#version", "#add"};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<const char*> kept;  // elements whose boxes are not laid out again
    // rows out of sight: their cells' boxes, as they lie, are not laid out
    // again by the change (they are when read)
    std::vector<const char*> lagging = {};
  } cases[] = {
      {"a button's attribute", [&] { attr("#add", "title", "adds one"); }, {"#list", "#r90", "#tabs", "#remove"}},
      {"a button's state", [&] { state("#remove", STATE_DISABLED, 0); }, {"#list", "#tabs", "#add"}},
      {"a menu item of a popup not shown", [&] { state("#item2", STATE_DISABLED, 0); }, sides},
      {"a field of a panel not shown", [&] { View::setValue(l.find("#comment"), "a comment"); }, sides},
      {"an inline element's text in a hidden panel", [&] { text("#ip", "10.0.0.7"); }, sides},
      {"the version line's attribute", [&] { attr("#version", "title", "the version"); }, {"#list", "#tabs", "#add"}},
      {"the drop-down's state", [&] { state("#versions", STATE_DISABLED, 0); }, {"#list", "#tabs", "#caption"}},
      {"a panel's list filled", [&] {
         View::setHtml(l.find("#templates"), "<li>a</li><li>b</li><li>c</li>", SIH_REPLACE_CONTENT);
       }, {"#list", "#r90", "#strip", "#para", "#version"}},
      {"the panel's list grows past its box", [&] {
         std::string items;
         for (int i = 0; i < 40; ++i) items += "<li>template " + std::to_string(i) + "</li>";
         View::setHtml(l.find("#templates"), items, SIH_REPLACE_CONTENT);
       }, {"#list", "#strip", "#para", "#version"}},
      {"an inline element's text in a paragraph", [&] { text("#word", "pictures and templates"); }, {"#list", "#templates", "#host"}},
      {"a field's value", [&] { View::setValue(l.find("#host"), "buh-1"); }, {"#list", "#templates", "#para"}},
      {"the caption beside the mode buttons", [&] { text("#caption", "Velkor 5.1"); }, {"#list", "#tabs", "#add"}},
      {"a tab's caption", [&] { text("#tab3", "DHCP service"); }, {"#list", "#pics", "#version"}},
      {"the tab switched", [&] { l.page.driver.click(l.find("#tab3")); }, {"#list", "#r90", "#version", "#add"}},
      {"and back", [&] { l.page.driver.click(l.find("#tab1")); }, {"#list", "#version", "#add"}},
      // what changes in the panel now hidden shows when it shows again:
      // its own style, and what it takes of the tab control's
      {"a field's class in a panel not shown", [&] { attr("#comment", "class", "wide"); }, sides},
      {"that panel shown again", [&] { l.page.driver.click(l.find("#tab3")); }, {"#list", "#version", "#add"}},
      {"and hidden again", [&] { l.page.driver.click(l.find("#tab1")); }, {"#list", "#version", "#add"}},
      {"the tab control's font", [&] { attr("#tabs", "class", "tabs large"); }, {"#list", "#version", "#add"}},
      {"that panel shown once more", [&] { l.page.driver.click(l.find("#tab3")); }, {"#list", "#version", "#add"}},
      {"a row of the list clicked", [&] { l.page.driver.click(l.find("#r5")); }, {"#r90", "#tabs", "#add"}},
      {"a cell's text of the same width", [&] { text("#r7 #host", "HOST-33"); }, {"#r6", "#r90", "#tabs", "#add"}},
      {"a cell grows by a line", [&] {
         View::setHtml(l.find("#r8 #host"), "two<br>lines", SIH_REPLACE_CONTENT);
       }, {"#r7", "#r90", "#tabs", "#add"}},
      {"and back", [&] { text("#r8 #host", "host-8"); }, {"#r7", "#r90", "#tabs"}},
      // a wider column (by two characters: the columns still fit the list)
      // lays out the rows in sight, and the others as they come into sight
      // or are read
      {"a cell widens its column", [&] { text("#r9 #host", "host-1234"); }, {"#tabs", "#version", "#r90"},
       {"#r90 #host", "#r60 #ip", "#r99 #mac"}},
      {"the list scrolled to its end", [&] { l.layout.scrollBy(l.find("#list"), 0, 100000); }, {"#tabs", "#version"}},
      {"that cell, out of sight, narrows its column again", [&] { text("#r9 #host", "host-9"); }, {"#tabs", "#version"},
       {"#r30 #host", "#r50 #ip"}},
      {"the list scrolled back to its top", [&] { l.layout.scrollBy(l.find("#list"), 0, -100000); }, {"#tabs"}},
      {"a cell wider than its column", [&] { text("#r9 #host", "a host name longer than any other"); }, {"#tabs", "#version"}},
      {"a row added", [&] {
         ElementRef row(Element::makeElement("tr"));
         View::insertChild(l.find("#list"), 12, row.get());
         View::setHtml(row.get(), "<td id=mac>00:1A:FF</td><td id=host>new</td><td id=ip>10.0.0.1</td>", SIH_REPLACE_CONTENT);
       }, {"#r3", "#r90", "#tabs", "#add"}},
      {"a button below the list grows", [&] { attr("#add", "class", "cmd big"); }, {"#tabs", "#version"}},
      {"the version line wraps", [&] {
         View::setHtml(l.find("#version"), "Version: <select id=versions><option>5.0.7</option></select><br>note", SIH_REPLACE_CONTENT);
       }, {"#list", "#strip", "#add"}},
      {"the caption widens the left column", [&] { text("#caption", "Velkor 5.0.7 (a test build)"); }, {}},
      {"a tab's caption again", [&] { text("#tab3", "DHCP"); }, {"#list", "#dhcp", "#version"}},
      {"the right column wider than its share", [&] {
         View::setHtml(l.find("#para"), "<nobr style='white-space: nowrap'>" + std::string(120, 'w') + "</nobr>", SIH_REPLACE_CONTENT);
       }, {}},
  };
  ASSERT_FALSE(settle(l));  // the page as loaded
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, uint32_t> made;
    for (const char* sel : c.kept) {
      const Box* b = l.layout.boxOf(l.find(sel));
      ASSERT_NE(b, nullptr) << sel;
      made[sel] = b->made;
    }
    for (const char* sel : c.lagging) {
      const Box* b = boxAsItLies(*l.layout.root(), l.find(sel));
      ASSERT_NE(b, nullptr) << sel;
      made[sel] = b->made;
    }
    const std::map<const Element*, Shown> before = paintedBoxes(l.layout);
    c.change();
    l.page.driver.pump();
    // as the window does: colours alone repaint what shows of their elements
    v.ensureStyles();
    std::vector<ElementRef> styled, laid;
    ASSERT_FALSE(v.takeStyleChanges(styled));
    ASSERT_FALSE(v.takeLayoutChanges(laid));
    std::vector<Element*> els;
    LRect damage;
    for (const ElementRef& e : styled) {
      els.push_back(e.get());
      const LRect r = l.layout.visibleRect(e.get());
      if (!r.empty()) damage = damage.empty() ? r : LRect{std::min(damage.left, r.left), std::min(damage.top, r.top), std::max(damage.right, r.right), std::max(damage.bottom, r.bottom)};
    }
    if (!els.empty() && l.layout.restyle(v, els)) els.clear();
    else damage = LRect{};
    for (const ElementRef& e : laid) els.push_back(e.get());
    const LRect laidDamage = l.layout.update(v, els, l.w, l.h);
    ASSERT_TRUE(l.layout.lastUpdatePartial());
    // what scrolled is moved on the screen, and what comes into view painted
    std::vector<LRect> painted{laidDamage};
    for (const Layout::Moved& m : l.layout.moved()) painted.push_back(m.area);
    for (const LRect& r : painted)
      if (!r.empty())
        damage = damage.empty() ? r : LRect{std::min(damage.left, r.left), std::min(damage.top, r.top), std::max(damage.right, r.right), std::max(damage.bottom, r.bottom)};
    for (const char* sel : c.lagging) {
      const Box* b = boxAsItLies(*l.layout.root(), l.find(sel));
      ASSERT_NE(b, nullptr) << sel;
      EXPECT_EQ(b->made, made[sel]) << sel << " was laid out again before it was read";
    }
    for (const char* sel : c.kept) {
      const Box* b = l.layout.boxOf(l.find(sel));
      ASSERT_NE(b, nullptr) << sel;
      EXPECT_EQ(b->made, made[sel]) << sel << " was laid out again";
    }
    const std::map<const Element*, Shown> after = paintedBoxes(l.layout);
    for (const auto& [e, was] : before) {
      auto now = after.find(e);
      if (now != after.end() && now->second.look == was.look) continue;
      EXPECT_TRUE(inside(was.area, damage)) << e->attrOr("id", e->tag()) << " showed at " << str(was.area) << ", painted " << str(damage);
    }
    for (const auto& [e, now] : after) {
      auto was = before.find(e);
      if (was != before.end() && was->second.look == now.look) continue;
      EXPECT_TRUE(inside(now.area, damage)) << e->attrOr("id", e->tag()) << " shows at " << str(now.area) << ", painted " << str(damage);
    }
    // box for box as a fresh layout of the page as it stands: what
    // painting finds first, then every box (whose rows then catch up)
    const std::vector<std::string> shown = shownBoxes(l.layout);
    Layout whole(l.measurer);
    for (const char* scroller : {"#list", "#templates"})
      if (const Box* b = l.layout.boxOf(l.find(scroller))) whole.scrollTo(l.find(scroller), b->scrollX, b->scrollY);
    whole.run(v, l.w, l.h);
    EXPECT_EQ(shown, shownBoxes(whole));
    std::vector<std::pair<const Element*, std::string>> kept, fresh;
    elementBoxes(l.layout, v.root(), kept);
    expectSameBoxes(*l.layout.root(), *whole.root(), "html");
    elementBoxes(whole, v.root(), fresh);
    EXPECT_EQ(kept, fresh);
  }
}

// Changes of every kind, on elements picked at random (with fixed seeds)
// on the page of the test above, with tables that share their height by
// percentages and by what their rows ask for: after each, brought in as
// the window does, the boxes are those of a fresh layout.
TEST(Layout, ChangesAtRandomEqualAWholeLayout) {
  const std::string css =
      ".big { padding: 9px } .hid { display: none } .ib { display: inline-block } .hz { flow: horizontal }"
      ".tall { height: 80px } .pct { height: 50% } .share { height: * } .scr { overflow: auto; height: 40px }"
      ".ctr { vertical-align: middle; text-align: center } .nw { white-space: nowrap }";
  const std::string more =
      "<table id=small width=100%><tr><td>a</td><td valign=bottom>b</td></tr><tr height=30><td>c<br>d</td><td>e</td></tr>"
      "</table><table height=60 width=100%><tr height=40%><td>p</td></tr><tr><td>q</td></tr></table>"
      "<div style='height:50px'><table width=100% height=100%><tr><td>r</td></tr><tr><td><div style='height:100%'>s</div>"
      "</td></tr></table></div>";
  static const char* const classes[] = {"", "big", "wide", "hid", "ib", "hz", "tall", "pct", "share", "scr", "ctr", "nw"};
  static const char* const texts[] = {"", "x", "a longer text than before", "two words", "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"};
  static const char* const markup[] = {"<b>bold</b> text", "a<br>b<br>c", "<div class=tall>t</div>", "<button>b</button>",
                                       "<table><tr><td>1</td><td>2</td></tr></table>", "", "<span class=ib>ib</span> text",
                                       "<input size=5>", "<div class=scr>1<br>2<br>3<br>4</div>", "<p>one</p><p>two</p>"};
  static const char* const styles[] = {"", "width:50px", "height:30px", "padding:4px", "margin:3px", "display:none",
                                       "width:*", "height:*", "min-width:200px", "max-width:40px", "overflow:auto"};
  static const char* const attrs[][4] = {{"width", "50", "30%", "*"}, {"height", "20", "50%", "*"},
                                         {"colspan", "1", "2", "3"}, {"valign", "top", "middle", "bottom"}};
  for (unsigned seed : {3u, 19u, 61u}) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : size_t{0}; };
    Laid l(mainPage(30 + static_cast<int>(pick(30)), css, more), 700 + static_cast<int>(pick(300)), 420 + static_cast<int>(pick(200)));
    View& v = *l.page.view;
    ASSERT_FALSE(settle(l));
    for (int step = 0; step < 40; ++step) {
      std::vector<Element*> all;
      std::vector<const Element*> todo{v.root()};
      while (!todo.empty()) {
        const Element* e = todo.back();
        todo.pop_back();
        all.push_back(const_cast<Element*>(e));
        for (const Element* c : e->nodes())
          if (!c->isText()) todo.push_back(c);
      }
      const ElementRef keep(all[pick(all.size())]);  // a removed element stays readable
      Element* e = keep.get();
      std::string what;
      auto set = [&](const char* name, const std::string& value) {
        what = std::string(name) + "=" + value;
        View::setAttr(e, name, &value);
      };
      switch (pick(10)) {
        case 0: set("class", classes[pick(std::size(classes))]); break;
        case 1: set("style", styles[pick(std::size(styles))]); break;
        case 2: {
          const auto& a = attrs[pick(std::size(attrs))];
          set(a[0], a[1 + pick(3)]);
          break;
        }
        case 3:
          what = "text";
          View::setText(e, texts[pick(std::size(texts))]);
          break;
        case 4:
          what = "markup";
          View::setHtml(e, markup[pick(std::size(markup))], SIH_REPLACE_CONTENT);
          break;
        case 5: {
          const uint32_t st[] = {STATE_DISABLED, STATE_CURRENT, STATE_FOCUS, STATE_CHECKED, STATE_COLLAPSED, STATE_EXPANDED};
          what = "state";
          if (pick(2)) View::setState(e, st[pick(6)], 0);
          else View::setState(e, 0, st[pick(6)]);
          break;
        }
        case 6:
          what = "removed";
          if (e != v.root() && e->tag() != "body") View::remove(e);
          break;
        case 7: {
          what = "a row added";
          if (Element* list = l.find("#list")) {
            ElementRef row(Element::makeElement("tr"));
            View::insertChild(list, 1 + pick(list->childCount()), row.get());
            View::setHtml(row.get(), "<td>00:1A:FF</td><td>new</td><td>10.0.0.1</td>", SIH_REPLACE_CONTENT);
          }
          break;
        }
        case 8:
          what = "a tab clicked";
          if (Element* tab = l.find(std::string("#tab") + std::to_string(1 + pick(3)))) l.page.driver.click(tab);
          break;
        default:
          what = "scrolled";
          l.layout.scrollBy(e, 0, (static_cast<int>(pick(9)) - 4) * 40);
          break;
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + what + " on " +
                   e->attrOr("id", e->tag()));
      l.page.driver.pump();
      if (!settle(l)) continue;  // the view could not name what changed
      std::vector<std::pair<const Element*, std::string>> after, fresh;
      elementBoxes(l.layout, v.root(), after);
      Layout whole(l.measurer);
      std::vector<const Box*> boxes{l.layout.root()};
      while (!boxes.empty()) {
        const Box* b = boxes.back();
        boxes.pop_back();
        if (b->scrolls && b->el && b->kind != BoxKind::TextArea) whole.scrollTo(b->el.get(), b->scrollX, b->scrollY);
        for (const auto& k : b->kids) boxes.push_back(k.get());
      }
      whole.run(v, l.w, l.h);
      elementBoxes(whole, v.root(), fresh);
      ASSERT_EQ(after, fresh);
      expectSameBoxes(*l.layout.root(), *whole.root(), "html");
      if (HasFailure()) return;
    }
  }
}

// A long list whose columns fit it, on the page of the tests above: cells'
// texts that widen and narrow their columns, with scrolls, reads of rows
// out of sight, rows added, taken out and made current, and the list
// moved as a whole in between, at random (fixed seeds).  After each step what painting finds equals a
// fresh layout's while rows out of sight may still lag; every few steps
// every box is read and equals a fresh layout's too.
TEST(Layout, ColumnsChangingUnderALongListEqualAWholeLayout) {
  static const char* const texts[] = {"h", "host-1", "host-12345", "a-much-longer-host", "00:1A:FF:FF", "10.200.200.200"};
  for (unsigned seed : {5u, 23u}) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : size_t{0}; };
    Laid l(mainPage(48), 1600, 500);
    View& v = *l.page.view;
    ASSERT_FALSE(settle(l));
    Element* list = l.find("#list");
    auto fresh = [&] {
      auto whole = std::make_unique<Layout>(l.measurer);
      if (const Box* b = l.layout.boxOf(list)) whole->scrollTo(list, b->scrollX, b->scrollY);
      whole->run(v, l.w, l.h);
      return whole;
    };
    for (int step = 0; step < 50; ++step) {
      const size_t rows = list->childCount();
      Element* row = list->child(1 + pick(rows - 1));
      std::string what;
      switch (pick(8)) {
        case 6: {
          // the buttons above grow or shrink: the list moves as a whole
          what = "the list moved";
          const std::string style = pick(2) ? "height: 50px" : "height: 38px";
          View::setAttr(l.find("#mode1"), "style", &style);
          break;
        }
        case 0:
        case 1:
        case 7: {
          Element* cell = row->childCount() ? row->child(pick(row->childCount())) : nullptr;
          what = "a cell's text";
          if (cell) View::setText(cell, texts[pick(std::size(texts))]);
          break;
        }
        case 2:
          what = "scrolled";
          l.layout.scrollBy(list, 0, (static_cast<int>(pick(9)) - 4) * 300);
          break;
        case 3:
          what = "a row read";
          l.layout.boxOf(row->childCount() ? row->child(0) : row);
          break;
        case 4: {
          what = "a row added";
          ElementRef fresh(Element::makeElement("tr"));
          View::insertChild(list, 1 + pick(rows), fresh.get());
          View::setHtml(fresh.get(), std::string("<td>00:1A:FF</td><td>") + texts[pick(std::size(texts))] + "</td><td>10.0.0.1</td>",
                        SIH_REPLACE_CONTENT);
          break;
        }
        default:
          if (pick(2)) {
            what = "a row taken out";
            if (rows > 20) View::remove(row);
          } else {
            what = "a row made current";
            l.page.driver.click(row);
          }
          break;
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + what);
      l.page.driver.pump();
      if (!settle(l)) continue;
      const std::vector<std::string> shown = shownBoxes(l.layout);
      const std::unique_ptr<Layout> whole = fresh();
      ASSERT_EQ(shown, shownBoxes(*whole));
      if (step % 5 == 4) {
        std::vector<std::pair<const Element*, std::string>> after, laid;
        elementBoxes(l.layout, v.root(), after);
        elementBoxes(*whole, v.root(), laid);
        ASSERT_EQ(after, laid);
        expectSameBoxes(*l.layout.root(), *whole->root(), "html");
        if (HasFailure()) return;
      }
    }
  }
}

namespace {

// What the window repaints after a change, brought in as it brings it in:
// restyle's rectangle for what only colours show, update's for the rest,
// and the scrolled areas whose pixels it moves.
struct Repainted {
  std::vector<LRect> painted;
  std::vector<Layout::Moved> moved;
};
Repainted settleAsWindow(Laid& l) {
  View& v = *l.page.view;
  Repainted r;
  v.ensureStyles();
  std::vector<ElementRef> styled, laid;
  EXPECT_FALSE(v.takeStyleChanges(styled));
  EXPECT_FALSE(v.takeLayoutChanges(laid));
  std::vector<Element*> els;
  for (const ElementRef& e : styled) els.push_back(e.get());
  LRect restyled;
  if (!els.empty() && l.layout.restyle(v, els, &restyled)) {
    r.painted.push_back(restyled);
    els.clear();
  }
  for (const ElementRef& e : laid) els.push_back(e.get());
  r.painted.push_back(l.layout.update(v, els, l.w, l.h));
  EXPECT_TRUE(l.layout.lastUpdatePartial());
  r.moved = l.layout.moved();
  return r;
}

bool paintedOver(const LRect& area, const std::vector<LRect>& painted) {
  if (area.empty()) return true;
  for (const LRect& p : painted) {
    const LRect c = area.intersect(p);
    if (c.empty()) continue;
    const LRect rest[4] = {{area.left, area.top, area.right, c.top},
                           {area.left, c.bottom, area.right, area.bottom},
                           {area.left, c.top, c.left, c.bottom},
                           {c.right, c.top, area.right, c.bottom}};
    std::vector<LRect> others;
    for (const LRect& o : painted)
      if (&o != &p) others.push_back(o);
    for (const LRect& x : rest)
      if (!paintedOver(x, others)) return false;
    return true;
  }
  return false;
}

std::string whole(Laid& l, const std::vector<const char*>& scrolled = {}) {
  Layout fresh(l.measurer);
  for (const char* s : scrolled)
    if (const Box* b = l.layout.boxOf(l.find(s))) fresh.scrollTo(l.find(s), b->scrollX, b->scrollY);
  fresh.run(*l.page.view, l.w, l.h);
  return boxTree(*fresh.root());
}

}  // namespace

// Changes whose update once left other boxes than a fresh layout of the
// same document (found by the comparing fuzz entry, htmlupdate): after
// each, every box equals a fresh layout's, and every element reports the
// box a fresh layout gives it.
TEST(Layout, UpdatesThatOnceDifferedFromAFreshLayout) {
  const std::string movePage = page("td { white-space: nowrap }",
                                    "<table><tr><td><div id=d>one two three four five six</div></td></tr></table>"
                                    "<div id=box style='width:100px'><span id=s>x</span></div>");
  std::string rows;
  for (int i = 0; i < 12; ++i) rows += "<tr id=r" + std::to_string(i) + "><td>row " + std::to_string(i) + "</td></tr>";
  const std::string nested = page(".scr { overflow: auto }",
                                  "<div id=outer class=scr style='height:120px'><div style='height:22px'>top</div>"
                                  "<table id=nt class=scr fixedrows=1 style='height:80px'><tr id=nh><th>head</th></tr>" +
                                      rows + "</table><div style='height:200px'>below</div></div>");
  const std::string list = page("", "<table id=t fixedrows=1 style='height:60px; overflow:auto'><tr id=head><th>h</th></tr>" +
                                        rows + "</table>");
  std::string longRows;
  for (int i = 0; i < 16; ++i)
    longRows += "<tr><td id=a" + std::to_string(i) + ">a" + std::to_string(i) + "</td><td id=b" + std::to_string(i) + ">b</td></tr>";
  const std::string longList = page("td { white-space: nowrap }", "<table id=t width=300>" + longRows + "</table>");
  std::string wideRows;
  for (int i = 0; i < 16; ++i)
    wideRows += "<tr><td id=a" + std::to_string(i) + ">" + (i == 2 ? "a wide cell" : "a") + "</td><td id=b" +
                std::to_string(i) + ">b</td></tr>";
  const std::string wideList =
      page("td { white-space: nowrap }", "<table id=t width=300>" + wideRows + "</table>");
  std::string scrolledRows;
  for (int i = 0; i < 17; ++i) scrolledRows += "<tr id=r" + std::to_string(i) + "><td>row " + std::to_string(i) + "</td></tr>";
  const std::string scrolledList =
      page("", "<table id=t style='height:60px; overflow:auto'><tr id=head><th>h</th></tr>" + scrolledRows + "</table>");
  std::string cellRows;
  for (int i = 0; i < 18; ++i) cellRows += "<tr><td id=m" + std::to_string(i) + ">m</td><td>row</td></tr>";
  const std::string movedIntoText =
      page("", "<div><div id=s>s</div><i id=i>it</i></div><table>" + cellRows + "</table>");
  struct Case {
    const char* what;
    std::string html;
    std::function<void(Laid&)> change;
    const char* element;  // and the box it has then
    const char* box;
    std::vector<const char*> scrolled = {};
  } cases[] = {
      // an element moved inherits from its new parent (here: wrapping)
      {"swapped out of a cell that does not wrap", movePage, [](Laid& l) { View::swap(l.find("#d"), l.find("#s")); },
       "#d", "0,18,100,46"},
      {"moved out of it", movePage, [](Laid& l) { View::insert(l.find("#box"), 0, l.find("#d")); }, "#d", "0,4,100,32"},
      // an element that was taken out, then put back inside a hidden subtree
      {"put back inside a hidden subtree",
       page("", "<div id=hid style='display:none'><p>x</p></div><div id=w style='width:300px'><p id=p>text</p></div>"),
       [](Laid& l) {
         ElementRef p(l.find("#p"));
         View::remove(p.get());
         l.run();  // the layout runs whole while it is out
         View::insert(l.find("#hid"), 0, p.get());
       },
       "#p", "0,0,0,0"},
      // a nested scrolled table's fixed rows stay at its top when the box
      // around it scrolls: a row added after clips below them
      {"a nested table's fixed rows, scrolled with it", nested,
       [](Laid& l) { l.layout.scrollBy(l.find("#outer"), 0, 22); }, "#nt", "0,0,50,80", {"#outer"}},
      // the rows reordered by a direct caller so that the fixed row moves:
      // another row is the fixed one
      {"rows reordered past the fixed row", list,
       [](Laid& l) {
         Element* t = l.find("#t");
         std::vector<size_t> slots;
         std::vector<Element*> kids;
         for (size_t k = 0; k < t->nodes().size(); ++k)
           if (!t->nodes()[k]->isText()) slots.push_back(k), kids.push_back(t->nodes()[k]);
         std::rotate(kids.begin(), kids.begin() + 1, kids.end());
         t->placeNodes(slots, kids);
         l.page.view->childrenReordered(t);
       },
       "#head", "0,384,34,402"},
      // one update widens cells in two rows of a long list: the first takes
      // the columns to other widths and lays out the rows in sight in them,
      // the second one's text among them; it still asks the columns for
      // its width
      {"two rows of a long list widened at once", longList,
       [](Laid& l) {
         View::setText(l.find("#a3"), "a longer text");
         View::setText(l.find("#b5"), "wwwwwwwwwwwwwwwwwwww");
       },
       "#b5", "120,90,299,108"},
      // a row of a long list that came to hold a box no longer keeps its
      // height in any columns: when they change, it is laid out again, and
      // so is the table (here the box takes a cell of a row that made a
      // column as wide as it was)
      {"a box put into a cell of a long list", wideList,
       [](Laid& l) {
         View::setHtml(l.find("#b6"), "<div id=d>d</div>", SIH_REPLACE_CONTENT);
         settle(l);
         View::insert(l.find("#d"), 1, l.find("#a2"));
       },
       "#d", "45,110,295,142"},
      // rows taken out of a long list that scrolls, one update at a time: the
      // rows out of sight owe the list the moves up, and pay them when
      // read; once the list is short, each takes its place with what it
      // owes (not on top of it)
      {"rows taken out of a long list until it is short", scrolledList,
       [](Laid& l) {
         for (const char* r : {"#r11", "#r12", "#r13"}) {
           View::remove(l.find(r));
           settle(l);
         }
         View::remove(l.find("#r14"));
       },
       "#r16", "0,402,34,434"},
      // an element moved out of a cell of a long list into text further up
      // the page: the text's block is laid out before the row lets go of
      // the element's old box, and still notes where it lies
      {"moved from a cell into text", movedIntoText,
       [](Laid& l) {
         View::swap(l.find("#i"), l.find("#m3"));
         settle(l);
         View::swap(l.find("#s"), l.find("#i"));
       },
       "#i", "0,0,14,14"},
      // text moved up the page (into an option standing where the head
      // was), whose old place is moved and noted again before it goes
      {"text moved up into an option under the root",
       page("li { color:#008000 }", "<select><option id=o1>one<option>two</select><div id=pa><ul><li>two <i id=it>it</i>"
                                      "</li></ul></div><p>end</p>"),
       [](Laid& l) {
         Element* head = nullptr;
         for (Element* c : l.page.view->root()->nodes())
           if (!c->isText() && c->tag() == "head") head = c;
         View::swap(l.find("#o1"), head);
         settle(l);
         View::insert(l.find("#o1"), 0, l.find("#pa"));
       },
       "#it", "32,1,46,15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Laid l(c.html, 400, 300);
    ASSERT_FALSE(settle(l));
    c.change(l);
    settle(l);
    const std::string updated = boxTree(*l.layout.root());
    EXPECT_EQ(str(l.layout.borderBox(l.find(c.element))), c.box);
    EXPECT_EQ(updated, whole(l, c.scrolled));
    std::vector<std::pair<const Element*, std::string>> after, fresh;
    elementBoxes(l.layout, l.page.view->root(), after);
    Layout f(l.measurer);
    for (const char* s : c.scrolled)
      if (const Box* b = l.layout.boxOf(l.find(s))) f.scrollTo(l.find(s), b->scrollX, b->scrollY);
    f.run(*l.page.view, l.w, l.h);
    elementBoxes(f, l.page.view->root(), fresh);
    EXPECT_EQ(after, fresh);
    // the fixed rows' bottom, which clips the rows below them
    std::vector<const Box*> boxes{l.layout.root()}, freshBoxes{f.root()};
    for (size_t i = 0; i < boxes.size(); ++i)
      for (const auto& k : boxes[i]->kids) boxes.push_back(k.get());
    for (size_t i = 0; i < freshBoxes.size(); ++i)
      for (const auto& k : freshBoxes[i]->kids) freshBoxes.push_back(k.get());
    ASSERT_EQ(boxes.size(), freshBoxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
      EXPECT_EQ(boxes[i]->stickyBottom, freshBoxes[i]->stickyBottom) << boxTree(*boxes[i]);
  }
}

// Changes whose repaint once missed what they changed: what showed of the
// elements named before the change, and what shows of them after it, is
// painted again (or moved with the pixels of a scrolled area); what stays
// where it was is painted again where a scroll moved pixels over it.
TEST(Layout, RepaintsCoverWhatChanged) {
  const std::string scrolledBox =
      "<div id=s style='width:100px; height:60px; overflow:auto'>1<br>2<br>3<br>4<br>5<br>6<br>7<br>8</div>";
  struct Case {
    const char* what;
    std::string html;
    std::function<void(Laid&)> change;
    std::vector<const char*> changed;  // elements whose look changes
    const char* scrolled = nullptr;    // a box the change scrolls
    bool moves = false;                // ...whose pixels move with its content
    std::vector<const char*> stays = {};  // elements that stay where they are
  } cases[] = {
      // content that overflowed a box of definite height moves up
      {"overflow below a box of definite height",
       page("", "<div style='height:40px'><div id=top>one<br>two<br>three<br>four</div><div id=after>after</div></div>"),
       [](Laid& l) { View::setText(l.find("#top"), "one"); }, {"#after"}},
      // ...in a side-by-side row's column
      {"overflow in a column of a side-by-side row",
       page("", "<div style='flow:horizontal; height:40px'><div style='width:30%'><div id=top>one<br>two<br>three<br>four</div>"
                "<div id=after>after</div></div><div style='width:*'>x</div></div>"),
       [](Laid& l) { View::setText(l.find("#top"), "one"); }, {"#after"}},
      // a box with a background around the one that shrinks
      {"a background that shrinks",
       page(".bg { background-color: #eeeeee }",
            "<div id=bg class=bg><div id=top>one<br>two</div><div>after</div></div><div style='height:20px'>x</div>"),
       [](Laid& l) { View::setText(l.find("#top"), "one"); }, {"#bg"}},
      // a colour that hover gives to text running past its box
      {"hover recolours text that runs past its box",
       page("div:hover { color: #c00000 }",
            "<div id=h style='width:70px; height:40px; padding:2px 4px'><p id=p>one two three four five six seven eight</p></div>"),
       [](Laid& l) { View::changeState(l.find("#h"), STATE_HOVER, 0); }, {"#p"}},
      // a state painting reads (a frame while something is dragged over
      // it) of a table named for nothing else
      {"a table dragged over",
       page("", "<table id=t width=200><tr><td>a</td></tr><tr><td>b</td></tr></table><div id=after>after</div>"),
       [](Laid& l) { View::changeState(l.find("#t"), STATE_DRAG_OVER, 0); }, {"#t"}},
      // what other elements draw over a scrolled box does not move with the
      // pixels of its content when that scrolls: text of one before it that
      // runs down over it...
      {"text of another element over a scrolled box",
       page("", "<div id=over style='height:20px'>one<br>two<br>three<br>four</div>" + scrolledBox),
       [](Laid& l) { l.layout.scrollBy(l.find("#s"), 0, 30); }, {}, "#s", false, {"#over"}},
      // ...or sideways over it, beside it
      {"text running sideways over a scrolled box",
       page("", "<div style='flow:horizontal'><div id=over style='width:40px; white-space:nowrap'>a line that runs on</div>" +
                    scrolledBox + "</div>"),
       [](Laid& l) { l.layout.scrollBy(l.find("#s"), 0, 30); }, {}, "#s", false, {"#over"}},
      // a box after it that lies over it
      {"a box over a scrolled box",
       page("", scrolledBox + "<div id=over style='margin-top:-20px; background-color:#00ff00'>over</div>"),
       [](Laid& l) { l.layout.scrollBy(l.find("#s"), 0, 30); }, {}, "#s", false, {"#over"}},
      // alone in its area, its content's pixels move
      {"a scrolled box alone", page("", "<div id=over style='height:20px'>one</div>" + scrolledBox),
       [](Laid& l) { l.layout.scrollBy(l.find("#s"), 0, 30); }, {}, "#s", true, {"#over"}},
      // a multi-line edit whose text shows only inside its padding: the
      // padding's pixels stay, the strip of text that comes in is painted
      {"a text area scrolled back to its first line",
       page("", "<textarea id=ta style='height:40px; width:120px; padding:3px'>line one\nline two\nline three</textarea>"),
       [](Laid& l) { l.layout.scrollBy(l.find("#ta"), 0, -74); }, {}, "#ta", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Laid l(c.html, 400, 300);
    ASSERT_FALSE(settle(l));
    const std::map<const Element*, Shown> before = paintedBoxes(l.layout);
    c.change(l);
    const Repainted r = settleAsWindow(l);
    if (!c.scrolled) {
      ASSERT_TRUE(r.moved.empty());
    }
    const std::map<const Element*, Shown> after = paintedBoxes(l.layout);
    std::string painted;
    for (const LRect& p : r.painted) painted += " " + str(p);
    for (const Layout::Moved& m : r.moved)
      painted += ", moved " + str(m.area) + " by " + std::to_string(m.dx) + "," + std::to_string(m.dy);
    if (c.scrolled) {
      EXPECT_EQ(!r.moved.empty(), c.moves) << "painted" << painted;
      // what the box shows of its content is painted, or its pixels moved
      const Box* b = l.layout.boxOf(l.find(c.scrolled));
      ASSERT_NE(b, nullptr);
      LRect content = b->kidClips(b->clip).first;
      if (b->kind == BoxKind::TextArea) content = content.intersect(b->contentBox());  // (its text only there)
      std::vector<LRect> shown = r.painted;
      for (const Layout::Moved& m : r.moved) shown.push_back(m.area);
      EXPECT_TRUE(paintedOver(content, shown)) << "painted" << painted;
      // only the content's pixels move: others moved into it would show
      // there until painted
      for (const Layout::Moved& m : r.moved)
        EXPECT_TRUE(paintedOver(m.area, {content})) << "content " << str(content) << ", painted" << painted;
    }
    for (const char* sel : c.stays) {
      auto now = after.find(l.find(sel));
      ASSERT_TRUE(now != after.end()) << sel;
      for (const Layout::Moved& m : r.moved)
        EXPECT_TRUE(paintedOver(now->second.area.intersect(m.area), r.painted))
            << sel << " stays at " << str(now->second.area) << ", painted" << painted;
    }
    for (const char* sel : c.changed) {
      const Element* e = l.find(sel);
      auto was = before.find(e), now = after.find(e);
      ASSERT_TRUE(was != before.end() && now != after.end()) << sel;
      EXPECT_TRUE(paintedOver(was->second.area, r.painted)) << sel << " showed at " << str(was->second.area) << ", painted" << painted;
      EXPECT_TRUE(paintedOver(now->second.area, r.painted)) << sel << " shows at " << str(now->second.area) << ", painted" << painted;
    }
  }
}

// A multi-line edit's text scrolls up and down: scrolled sideways as well,
// it stays put, since it has no bar across (its text is as wide as what
// shows beside the bar down), and nothing moves sideways on the screen.
TEST(Layout, ATextAreaScrollsOnlyDown) {
  Laid l(page("", "<textarea id=ta style='height:40px; width:120px'>1\n2\n3\n4\n5\n6\n7\n8\n9\n10</textarea>"), 400, 300);
  ASSERT_FALSE(settle(l));
  for (const auto& [dx, dy] : {std::pair{0, 30}, std::pair{23, -111}, std::pair{23, 20}}) {
    SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
    const int was = l.layout.boxOf(l.find("#ta"))->scrollY;
    l.layout.scrollBy(l.find("#ta"), dx, dy);
    const Repainted r = settleAsWindow(l);
    const Box* b = l.layout.boxOf(l.find("#ta"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->scrollX, 0);
    EXPECT_EQ(b->editShiftX, 0);
    EXPECT_EQ(b->editShiftY, b->scrollY);
    // the pixels move as the text does
    for (const Layout::Moved& m : r.moved) EXPECT_EQ(std::make_pair(m.dx, m.dy), std::make_pair(0, was - b->scrollY));
    EXPECT_EQ(r.moved.empty(), was == b->scrollY);
  }
}

// Cells swapped between two rows of a long list that lag behind a row added
// above them: each cell reports its box in the row it went to (the row it
// left catches up, old boxes and all, before it is laid out again).
TEST(Layout, CellsSwappedBetweenLaggingRowsReportTheirNewPlaces) {
  std::string rows;
  for (int i = 0; i < 29; ++i) {
    const std::string n = std::to_string(i);
    rows += "<tr id=r" + n + "><td id=m" + n + ">00:1A:" + n + "</td><td>host-" + n + "</td><td>10.0.0." + n + "</td></tr>";
  }
  Laid l(page("#list { width:100%; height:*; overflow:auto } #list td { padding:2px 4px; white-space:nowrap }",
              "<table width=100% height=100%><tr valign=top style='height:100%'><td width=50%>"
              "<table id=list><tr id=head><th>MAC</th><th>Host</th><th>IP</th></tr>" + rows + "</table></td><td></td></tr></table>"),
         300, 200);
  ASSERT_FALSE(settle(l));
  ElementRef row(Element::makeElement("tr"));
  View::insertChild(l.find("#list"), 1, row.get());
  View::setHtml(row.get(), "<td>00:1A:FF</td><td>new</td><td>10.0.0.1</td>", SIH_REPLACE_CONTENT);
  ASSERT_TRUE(settle(l));
  View::swap(l.find("#m14"), l.find("#m16"));
  ASSERT_TRUE(settle(l));
  std::vector<std::pair<const Element*, std::string>> after, fresh;
  elementBoxes(l.layout, l.page.view->root(), after);
  Layout whole(l.measurer);
  whole.run(*l.page.view, l.w, l.h);
  elementBoxes(whole, l.page.view->root(), fresh);
  EXPECT_EQ(after, fresh);
}

// Two changes of one update inside a long list: the first widens a column
// and measures the list again, the second lays the list out again.  The
// widths the list's content asks for, which later updates go by, are
// measured after both (the first's are not taken for the second's).
TEST(Layout, WidthsMeasuredEarlierInAnUpdateFollowItsLaterChanges) {
  std::string rows;
  for (int i = 0; i < 17; ++i) {
    const std::string n = std::to_string(i);
    rows += "<tr id=r" + n + "><td id=m" + n + ">00:1A:" + n + "</td><td id=n" + n + ">host-" + std::to_string(i * 37 % 101) +
            "</td><td>10.0." + std::to_string(i % 9) + "." + n + "</td></tr>";
  }
  Laid l(page("#list { behavior: sel-grid; width:100%; height:*; min-height:60px; overflow-y:auto; overflow-x:auto }"
              " #list td { padding:2px 4px; white-space:nowrap } #list th { white-space:nowrap }",
              "<table width=100% height=100%><tr valign=top style='height:100%'><td width=38%>"
              "<table id=list fixedrows=1><tr id=head><th>MAC</th><th>Host</th><th>IP</th></tr>" + rows +
                  "</table><button>Add</button></td><td></td></tr></table>"),
         972, 628);
  ASSERT_FALSE(settle(l));
  Element* n2 = l.find("#n2");
  View::insert(n2, n2->nodes().size(), l.find("#m15"));
  ASSERT_TRUE(settle(l));
  Layout whole(l.measurer);
  whole.run(*l.page.view, l.w, l.h);
  for (const char* sel : {"#list", "#n2", "#m15"}) {
    const Box *a = l.layout.boxOf(l.find(sel)), *b = whole.boxOf(l.find(sel));
    ASSERT_TRUE(a && b && a->widthsKnown && b->widthsKnown) << sel;
    EXPECT_EQ(std::make_pair(a->widths.min, a->widths.max), std::make_pair(b->widths.min, b->widths.max)) << sel;
  }
}


// A row taken out of a long table below a line of text, or at the end of a
// box scrolled as far as it goes: the other rows keep their boxes (the
// table is not laid out again), the text stays, the box scrolls as far as
// its shorter content reaches, and all equals a fresh layout.
TEST(Layout, ARowTakenOutBelowTextOrAtTheScrolledEndKeepsTheOtherRows) {
  std::string rows;
  for (int i = 0; i < 30; ++i)
    rows += "<tr id=r" + std::to_string(i) + "><td><button type=checkbox checked>term " + std::to_string(i) +
            "</button></td></tr>";
  auto tool = [&](const char* above) {
    return page("", "<div id=s style='height:200px; overflow:auto'><div>" + std::string(above) + "<table id=t>" + rows +
                        "</table><div><button id=save>Save</button></div></div></div>");
  };
  const struct {
    const char* what;
    std::string html;
    bool toEnd;  // the box scrolled as far as it goes first
  } cases[] = {
      {"below a line of text", tool("Clear a box and save.<br>"), false},
      {"at the scrolled end", tool(""), true},
      {"both", tool("Clear a box and save.<br>"), true},
      {"below text of the scrolled box itself",
       page("", "<div id=s style='height:200px; overflow:auto'>Clear <b id=w>a box</b> and save.<br><table id=t>" + rows +
                    "</table><div><button id=save>Save</button></div></div>"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Laid l(c.html, 400, 300);
    if (c.toEnd) l.layout.scrollBy(l.find("#s"), 0, 5000);
    settle(l);
    const Box* distant = l.layout.boxOf(l.find("#r25"));
    const int endBefore = l.layout.boxOf(l.find("#s"))->scrollY;
    ASSERT_NE(distant, nullptr);
    View::remove(l.find("#r5"));
    ASSERT_TRUE(settle(l));
    EXPECT_EQ(l.layout.boxOf(l.find("#r25")), distant);
    const Box* box = l.layout.boxOf(l.find("#s"));
    if (c.toEnd) {
      EXPECT_LT(box->scrollY, endBefore);
    }
    std::vector<std::pair<const Element*, std::string>> after, fresh;
    elementBoxes(l.layout, l.page.view->root(), after);
    Layout f(l.measurer);
    f.scrollTo(l.find("#s"), box->scrollX, box->scrollY);
    f.run(*l.page.view, l.w, l.h);
    elementBoxes(f, l.page.view->root(), fresh);
    EXPECT_EQ(after, fresh);
    EXPECT_EQ(f.boxOf(l.find("#s"))->scrollY, box->scrollY);
  }
}
