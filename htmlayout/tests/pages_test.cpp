// Page pieces that need the layout beside the core: a native widget's box
// in the logs panel, as the page writes it.
#include "layout.h"
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

struct FixedMeasurer : TextMeasurer {
  int textWidth(const FontSpec&, const unsigned short*, size_t units) override { return 7 * static_cast<int>(units); }
  int lineHeight(const FontSpec& f) override { return f.size + 2; }
  bool imageSize(View&, const std::string&, int&, int&) override { return false; }
};

LRect rectOf(const Box* b) { return b ? b->contentBox() : LRect{}; }

// The logs panel: its "100%%" (the page's printf habit), the missing ';',
// the unclosed <WIDGET> and the panel hidden behind another tab.
TEST(LogView, TheWidgetFillsItsCellAndHidesWithItsPanel) {
  struct Case {
    const char* percent;
    bool panelShown;
  };
  for (const Case& c : {Case{"100%%", true}, Case{"100%", true}, Case{"100%%", false}}) {
    SCOPED_TRACE(std::string(c.percent) + (c.panelShown ? " shown" : " hidden"));
    const std::string pct = c.percent;
    const std::string html =
        std::string("<style>.with-scrollbars,.content{width:*;height:*} div[name=panel-logs]{height:300px} div.hidden{display:none}</style>") +
        "<div name=panel-logs" + (c.panelShown ? "" : " class=hidden") + ">" +
        "<div .with-scrollbars style=\"flow:horizontal\">"
        "<div .content><WIDGET type=\"logview\" style=\"height:" + pct + "; width:" + pct + "\"></div>"
        "<div .with-scrollbars style=\"flow:vertical height:" + pct + "; width:1px\"><widget id=\"log_scrollbar\" "
        "type=\"vscrollbar\" at=\"div#content\"/><button id=\"terminals_logEnd\">_</button></div></div></div>";
    Page page(html);
    FixedMeasurer m;
    Layout layout(m);
    layout.run(*page.view, 800, 600);
    Element* widget = page.find("widget[type=logview]");
    Element* cell = page.find("div.content");
    ASSERT_TRUE(widget && cell);
    EXPECT_EQ(widget->style["height"], "100%");
    EXPECT_EQ(layout.shown(widget), c.panelShown);
    if (!c.panelShown) continue;
    const LRect w = rectOf(layout.boxOf(widget)), cellBox = rectOf(layout.boxOf(cell));
    EXPECT_EQ(std::tie(w.left, w.top, w.right, w.bottom), std::tie(cellBox.left, cellBox.top, cellBox.right, cellBox.bottom));
    EXPECT_EQ(w.bottom - w.top, 300);
    EXPECT_GT(w.right - w.left, 700);
  }
}

}  // namespace

namespace {

struct Clock : Platform {
  uint64_t t = 5000;
  int changes = 0;
  uint64_t now() override { return t; }
  void tooltipChanged(View&) override { ++changes; }
};

// The mode buttons' `titleid` popups and a plain `title`: shown after the
// delay while the pointer rests, hidden on leave and on a press.
TEST(Tooltips, ShownAfterTheDelayAndHiddenOnLeave) {
  Page page(
      "<BUTTON class=mainbutton id=tools><img src=\"tools.png\" titleid=\"tools-details\"></BUTTON>"
      "<button id=save title=\"Save the log\">S</button><p id=plain>x</p>"
      "<popup id=\"tools-details\">\nUtilities\n</popup>");
  Clock clock;
  page.view->setPlatform(&clock);
  FixedMeasurer m;
  Layout layout(m);
  Element* popup = page.find("#tools-details");
  auto shown = [&] { return page.view->tooltip().text; };
  struct Step {
    const char* what;
    const char* hover;  // selector, or "" for none; null: no move
    uint64_t wait;
    bool press;
    std::string tip;
  };
  const std::vector<Step> steps = {
      {"resting shorter than the delay", "img", View::kTooltipDelay - 1, false, ""},
      {"the delay passed", nullptr, 1, false, "Utilities"},
      {"moving inside keeps it", "#tools", 1000, false, ""},
      {"back on the image waits again", "img", View::kTooltipDelay, false, "Utilities"},
      {"leaving hides it", "#plain", View::kTooltipDelay, false, ""},
      {"a plain title", "#save", View::kTooltipDelay, false, "Save the log"},
      {"a press hides it", nullptr, 0, true, ""},
      {"and it stays hidden while the pointer rests", nullptr, 2000, false, ""},
      {"a new rest elsewhere", "img", View::kTooltipDelay, false, "Utilities"},
      {"the window lost the pointer", "", View::kTooltipDelay, false, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.hover) page.view->setHover(*s.hover ? page.find(s.hover) : nullptr);
    if (s.press) page.view->mouseInput(MOUSE_DOWN, page.find("#save"), MAIN_MOUSE_BUTTON, 0);
    clock.t += s.wait;
    page.view->runTimers(clock.t);
    EXPECT_EQ(shown(), s.tip);
    const bool popupShown = s.tip == "Utilities";
    EXPECT_EQ((popup->state & STATE_POPUP) != 0, popupShown);
    // the popup is laid out over the page while it is shown
    layout.run(*page.view, 800, 600);
    EXPECT_EQ(layout.shown(popup), popupShown);
    if (popupShown) {
      EXPECT_FALSE(layout.boxOf(popup)->rect.empty());
    }
  }
  EXPECT_EQ(clock.changes, 8);  // four shown, four hidden
  EXPECT_EQ(page.view->nextTimer(), UINT64_MAX);
  page.view->setPlatform(nullptr);
}

}  // namespace

namespace {

// A list of thirty items, each written by `item` from its number, between
// `head` and `tail`.
std::string thirtyItems(std::string head, std::string (*item)(const std::string&), const char* tail) {
  for (int i = 1; i <= 30; ++i) head += item(std::to_string(i));
  return head + tail;
}

// The page keys move by what the boxes show: lays the page out first.
void layOut(Page& page) {
  FixedMeasurer m;
  Layout layout(m);
  layout.run(*page.view, 400, 300);
}

// Page keys in a grid move by the rows that show below its fixed header,
// less one; Home and End go to the ends.
TEST(Grid, PageKeysMoveByWhatShows) {
  Page page(thirtyItems("<style>table{behavior:grid} div.list{height:100px; overflow:auto} tr{height:20px}</style>"
                        "<div class=list><table id=t fixedrows=1><tr><th>head</th></tr>",
                        [](const std::string& n) { return "<tr id=r" + n + "><td>" + n + "</td></tr>"; }, "</table></div>"));
  layOut(page);
  ASSERT_EQ(page.find("#r1")->box.bottom - page.find("#r1")->box.top, 20);
  page.view->setFocus(page.find("#t"));
  page.driver.click(page.find("#r1"));
  struct Step {
    uint32_t key;
    const char* current;
  };
  for (const Step& s : {Step{0x22, "r4"}, Step{0x22, "r7"}, Step{0x23, "r30"}, Step{0x21, "r27"}, Step{0x24, "r1"},
                        Step{0x21, "r1"}, Step{0x22, "r4"}}) {
    page.driver.key(s.key);
    Element* cur = page.find("tr:current");
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->attrOr("id"), s.current) << "key " << s.key;
  }
}

TEST(SelectList, PageKeysMoveByWhatShows) {
  Page page(thirtyItems("<style>select{height:100px; padding:0; border:none} option{height:20px; padding:0; margin:0; display:block}</style><select id=s size=5>",
                        [](const std::string& n) { return "<option id=o" + n + ">" + n + "</option>"; }, "</select>"));
  layOut(page);
  ASSERT_EQ(page.find("#o1")->box.bottom - page.find("#o1")->box.top, 20);
  page.driver.click(page.find("#o1"));
  for (const auto& [key, current] : std::vector<std::pair<uint32_t, std::string>>{
           {0x22, "o5"}, {0x22, "o9"}, {0x23, "o30"}, {0x21, "o26"}, {0x24, "o1"}, {0x21, "o1"}}) {
    page.driver.key(key);
    Element* cur = page.find("option:current");
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->attrOr("id"), current) << "key " << key;
  }
}

// A plaintext taller than its box: a scroll bar that hit-testing finds,
// the text scrolled by the bar or the wheel (the caret staying where it
// is), and the scroll position following the caret when keys move it.
TEST(PlainText, ScrollsWhenItsTextOverflows) {
  Page page("<plaintext id=text style='height:60px; padding:0; border:none'></plaintext>"
            "<plaintext id=short style='height:60px'>a</plaintext>");
  Element* text = page.find("#text");
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\n";
  lines.pop_back();
  View::setValue(text, lines);  // the caret at the end
  FixedMeasurer m;
  Layout layout(m);
  layout.run(*page.view, 400, 300);
  const Box* b = layout.boxOf(text);
  ASSERT_TRUE(b);
  const int lh = m.lineHeight(b->st.font), range = 20 * lh - 60;
  ASSERT_TRUE(b->vbar);
  EXPECT_FALSE(layout.boxOf(page.find("#short"))->vbar);
  const LRect bar = b->vbarRect();
  EXPECT_EQ(bar.right, b->paddingBox().right);
  const Layout::Hit hit = layout.hitTest((bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2);
  EXPECT_EQ(hit.element, text);
  EXPECT_EQ(hit.part, Layout::Hit::VBar);

  page.view->setFocus(text);
  auto relayout = [&](bool whole) {
    page.view->ensureStyles();
    std::vector<ElementRef> styled, laid;
    page.view->takeStyleChanges(styled);
    const bool all = page.view->takeLayoutChanges(laid);
    std::vector<Element*> changed;
    for (const ElementRef& e : laid) changed.push_back(e.get());
    if (all || whole) layout.run(*page.view, 400, 300);
    else layout.update(*page.view, changed, 400, 300);
    b = layout.boxOf(text);
  };
  struct Step {
    const char* what;
    std::function<void()> input;
    int scrollY;
    int lineAtTop;  // the line whose text the content box's top shows
  } steps[] = {
      {"the caret at the end shows the last line", [] {}, range, range / lh},
      {"Page Up: the caret's line comes into view", [&] { page.driver.key(0x21); }, 9 * lh, 9},
      {"the bar (or the wheel) to the top", [&] { layout.scrollTo(text, 0, 0); }, 0, 0},
      {"past the end", [&] { layout.scrollBy(text, 0, 1000); }, range, range / lh},
      {"back a little", [&] { layout.scrollBy(text, 0, -2 * lh); }, range - 2 * lh, range / lh - 2},
      // the caret (line 9, above what shows) moves to line 10, which comes to the top
      {"Down: the caret out of view is brought back", [&] { page.driver.key(0x28); }, 10 * lh, 10},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.input();
    for (bool whole : {false, true}) {  // the window's update, and a new layout keeping the place
      relayout(whole);
      ASSERT_TRUE(b && b->vbar);
      EXPECT_EQ(b->scrollY, s.scrollY) << whole;
      EXPECT_EQ(b->editShiftY, s.scrollY) << whole;
      const LRect c = b->contentBox();
      const size_t at = layout.caretIndexAt(text, c.left, c.top + 1);
      EXPECT_EQ(at, lines.find("line " + std::to_string(s.lineAtTop))) << whole;
    }
  }
}

}  // namespace

namespace {

// The boxes elements report, read through the layout as the window reads
// them (the rows of a scrolled list catch up when read).
void boxesOf(const Layout& l, const Element* e, std::vector<std::string>& out) {
  if (e->isText()) return;
  const LRect r = l.borderBox(e);
  out.push_back(e->attrOr("id", e->tag()) + " " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                std::to_string(r.right) + "," + std::to_string(r.bottom));
  for (const Element* c : e->nodes()) boxesOf(l, c, out);
}

// The changes these pieces make (a tooltip shown and hidden, a page key in
// a grid, a text with CR LF set into an edit) leave the boxes of the
// incremental layout equal to a whole layout's.
TEST(PagesLayout, ChangesUpdateLikeAWholeLayout) {
  std::string html =
      "<style>table{behavior:grid} div.list{height:100px; overflow:auto} tr{height:20px} tr:current{height:30px}</style>"
      "<img id=icon titleid=tip style='width:20px;height:20px'><plaintext id=text>a</plaintext>"
      "<div class=list><table id=t fixedrows=1><tr><th>head</th></tr>";
  for (int i = 1; i <= 20; ++i) html += "<tr id=r" + std::to_string(i) + "><td>" + std::to_string(i) + "</td></tr>";
  html += "</table></div><popup id=tip>Tip text</popup>";
  Page page(html);
  Clock clock;
  page.view->setPlatform(&clock);
  FixedMeasurer m;
  Layout layout(m);
  layout.run(*page.view, 400, 400);
  page.view->setFocus(page.find("#t"));
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"tooltip shown", [&] { page.view->setHover(page.find("#icon")); clock.t += View::kTooltipDelay; page.view->runTimers(clock.t); }},
      {"tooltip hidden", [&] { page.view->setHover(page.find("#text")); }},
      {"page down", [&] { page.driver.key(0x22); }},
      {"page down again", [&] { page.driver.key(0x22); }},
      {"text with CR LF", [&] { View::setValue(page.find("#text"), "one\r\ntwo\r\nthree"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    page.view->ensureStyles();
    std::vector<ElementRef> styled, laid;
    page.view->takeStyleChanges(styled);
    const bool all = page.view->takeLayoutChanges(laid);
    std::vector<Element*> changed;
    for (const ElementRef& e : laid) changed.push_back(e.get());
    if (all) layout.run(*page.view, 400, 400);
    else layout.update(*page.view, changed, 400, 400);
    std::vector<std::string> incremental, whole;
    boxesOf(layout, page.view->root(), incremental);
    Layout fresh(m);
    fresh.run(*page.view, 400, 400);
    boxesOf(fresh, page.view->root(), whole);
    EXPECT_EQ(incremental, whole);
    layout.run(*page.view, 400, 400);
  }
  EXPECT_EQ(page.view->tooltip().source, nullptr);
  page.view->setPlatform(nullptr);
}

}  // namespace
