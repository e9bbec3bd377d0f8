// Built-in controls and behaviors: edits with filter and maxlength on
// typing and paste, check boxes, radio buttons, selects and their caption,
// lists, menus and context menus, tabs, scroll bars, drag and drop, and the
// canonical dump.
#include <algorithm>

#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

size_t countCode(const std::vector<Seen>& log, uint32_t code) {
  size_t n = 0;
  for (const Seen& s : log)
    if (s.who == "window" && s.group == HANDLE_BEHAVIOR_EVENT && s.cmd == code) ++n;
  return n;
}

TEST(Edit, FilterOnTypingAndPaste) {
  struct Case {
    const char* filter;
    const char* typed;
    const char* value;
  } cases[] = {
      {"0~9a~fA~F:", "00:1g:zz:Ff", "00:1::Ff"},
      {"0~9.", "1a2.3 ", "12.3"},
      {"0~9a~zA~Z._-", "my-host_1.x/y", "my-host_1.xy"},
      {"0~9a~zA~Z._- \xD0\xB0~\xD1\x8F\xD0\x90~\xD0\xAF", "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 1\xD1\x91!",
       "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 1"},  // Cyrillic ranges, no yo
      {"a~zA~z0~9.,-_~~~!@#$%^&*()_+|", "Ab~![\xD1\x91 ", "Ab~!["},  // "A~z" takes [ too, "~~" is the tilde
      {"a~zA~Z0~9.\\/", "a\\b/c:d", "a\\b/cd"},
      {"", "any text", "any text"},
  };
  for (const Case& c : cases) {
    const std::string page = std::string("<input id=i filter=\"") + c.filter + "\">";
    Page typed(page.c_str()), pasted(page.c_str());
    typed.driver.type(typed.find("#i"), c.typed);
    EXPECT_EQ(View::getValue(typed.find("#i")), c.value) << c.filter;
    pasted.driver.paste(pasted.find("#i"), c.typed);
    EXPECT_EQ(View::getValue(pasted.find("#i")), c.value) << c.filter;
  }
}

TEST(Edit, MaxLengthAndAnEventForEveryChange) {
  Page page("<input type=text maxLength=5 id=i value=\"ab\">");
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  Element* in = page.find("#i");
  page.driver.type(in, "cdefg");  // three fit
  EXPECT_EQ(View::getValue(in), "abcde");
  EXPECT_EQ(countCode(log, EDIT_VALUE_CHANGED), 3u);
  page.driver.paste(in, "xyz");  // full: nothing
  EXPECT_EQ(countCode(log, EDIT_VALUE_CHANGED), 3u);
  page.driver.key(0x08);  // backspace
  page.driver.key(0x24);  // home
  page.driver.key(0x2E);  // delete
  EXPECT_EQ(View::getValue(in), "bcd");
  EXPECT_EQ(countCode(log, EDIT_VALUE_CHANGED), 5u);
  page.driver.paste(in, "12\r\n345");  // line ends never enter a one-line edit; cut to the room left
  EXPECT_EQ(View::getValue(in), "12bcd");
  page.driver.key('A', CONTROL_KEY_PRESSED);
  page.driver.paste(in, "\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF");  // a selection is replaced, then cut to 5
  EXPECT_EQ(View::getValue(in), "\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF");
  page.driver.key('Z', CONTROL_KEY_PRESSED);
  EXPECT_EQ(View::getValue(in), "12bcd");
  EXPECT_EQ(countCode(log, EDIT_VALUE_CHANGED), 8u);
  // A programmatic value is not a user's change: no event, and no filter.
  View::setValue(in, "whatever long");
  EXPECT_EQ(countCode(log, EDIT_VALUE_CHANGED), 8u);
  EXPECT_EQ(View::getText(in), "whatever long");
}

TEST(Edit, ReadOnlyAndPasswordAndMultiLine) {
  Page page("<input id=r readonly value=keep><input type=password id=p><plaintext id=t>one</plaintext>");
  page.driver.type(page.find("#r"), "x");
  page.driver.paste(page.find("#r"), "y");
  EXPECT_EQ(View::getValue(page.find("#r")), "keep");
  page.driver.type(page.find("#p"), "secret");
  EXPECT_EQ(View::getValue(page.find("#p")), "secret");
  page.view->platform().setClipboardText("unchanged");
  page.driver.key('A', CONTROL_KEY_PRESSED);
  page.driver.key('C', CONTROL_KEY_PRESSED);  // a password is never copied
  EXPECT_EQ(page.view->platform().clipboardText(), "unchanged");
  Element* t = page.find("#t");
  EXPECT_EQ(View::getText(t), "one");
  page.driver.type(t, "");
  page.driver.key(0x0D);
  page.driver.type(t, "two");
  page.driver.paste(t, "\r\nthree");
  EXPECT_EQ(View::getValue(t), "one\ntwo\nthree");
  EXPECT_TRUE(t->nodes().empty());
  // the caret after the text through the set-selection method
  HL_TEXT_SELECTION_PARAMS sel{TEXT_EDIT_SET_SELECTION, 0, 3};
  EXPECT_TRUE(page.view->callMethod(t, reinterpret_cast<HL_METHOD_PARAMS*>(&sel)));
  page.driver.type(t, "1");
  EXPECT_EQ(View::getValue(t), "1\ntwo\nthree");
}

// A text set by Windows code: CR LF and a lone CR are one line end each;
// Page Down and Up move the caret by a page of lines in its column.
TEST(Edit, PlainTextLineEndsAndPages) {
  Page page("<plaintext id=t></plaintext>");
  Element* t = page.find("#t");
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line" + std::to_string(i) + "\r\n";
  text += "end\rlast";
  ASSERT_TRUE(View::setValue(t, text));
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "line" + std::to_string(i) + "\n";
  EXPECT_EQ(View::getValue(t), expected + "end\nlast");
  auto* d = dynamic_cast<EditData*>(t->control.get());
  ASSERT_TRUE(d);
  d->pageLines = 4;
  HL_TEXT_SELECTION_PARAMS sel{TEXT_EDIT_SET_SELECTION, 3, 3};  // "lin|e0"
  page.view->setFocus(t);
  EXPECT_TRUE(page.view->callMethod(t, reinterpret_cast<HL_METHOD_PARAMS*>(&sel)));
  auto caretLine = [&] {
    const std::string before = View::getValue(t).substr(0, d->caret);
    return std::count(before.begin(), before.end(), '\n');
  };
  struct Step {
    uint32_t key;
    long line;
    size_t column;  // kept, but Page Up on the first line goes to its start
  };
  for (const Step& s : {Step{0x22, 4, 3}, Step{0x22, 8, 3}, Step{0x21, 4, 3}, Step{0x21, 0, 3}, Step{0x21, 0, 0}}) {
    page.driver.key(s.key);
    EXPECT_EQ(caretLine(), s.line) << "key " << s.key;
    const std::string before = View::getValue(t).substr(0, d->caret);
    const size_t start = before.rfind('\n');
    EXPECT_EQ(start == std::string::npos ? before.size() : before.size() - start - 1, s.column);
  }
  d->pageLines = 100;
  page.driver.key(0x22);
  EXPECT_EQ(caretLine(), 31);
}

TEST(Buttons, CheckboxIsToggledBeforeItsClickAndRadiosGroup) {
  Page page("<button type=checkbox id=c checked>x</button>"
            "<button type=radio name=g id=r1 checked>1</button><button type=radio name=g id=r2>2</button>"
            "<button type=radio name=other id=r3 checked>3</button>");
  std::vector<Seen> log;
  auto win = recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  std::vector<bool> checkedAtClick;
  win->onEvent = [&](const Seen& s) {
    if (s.cmd == BUTTON_CLICK) checkedAtClick.push_back(page.find(("#" + s.target).c_str())->state & STATE_CHECKED);
    return false;
  };
  page.driver.click(page.find("#c"));
  page.driver.click(page.find("#c"));
  EXPECT_EQ(checkedAtClick, (std::vector<bool>{false, true}));
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"2:c:c", "0:c:c", "2:c:c", "0:c:c"}));
  log.clear();
  page.driver.click(page.find("#r2"));
  page.driver.click(page.find("#r2"));  // already checked: a click, no change
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"2:r2:r2", "0:r2:r2", "0:r2:r2"}));
  EXPECT_FALSE(page.find("#r1")->state & STATE_CHECKED);
  EXPECT_TRUE(page.find("#r2")->state & STATE_CHECKED);
  EXPECT_TRUE(page.find("#r3")->state & STATE_CHECKED);
}

TEST(Select, CaptionFollowsTheChoiceAndTheStates) {
  Page page("<select id=options_version style=\"width:90px\"><option value=\"5.0.6\">5.0.6</option>"
            "<option value=\"5.0.7\" selected >5.0.7</option><option value=\"noversion\">\xD0\x91\xD0\xB5\xD0\xB7</option></select><p id=out>x</p>");
  Element* sel = page.find("select#options_version");
  auto caption = [&] { return page.driver.find("select#options_version caption")->innerText(); };
  EXPECT_EQ(caption(), "5.0.7");
  EXPECT_EQ(View::getValue(sel), "5.0.7");
  std::vector<Seen> log;
  auto win = recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  std::string captionAtDismiss;
  win->onEvent = [&](const Seen& s) {
    if (s.cmd == POPUP_DISMISSED) captionAtDismiss = caption();
    return false;
  };
  ASSERT_TRUE(page.driver.choose(sel, "5.0.6"));
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"5:options_version:", "9:options_version:options_version"}));
  EXPECT_EQ(captionAtDismiss, "5.0.6");
  EXPECT_FALSE(page.view->popupOpen(sel));
  // Opened and closed by a press elsewhere: dismissed without a change.
  log.clear();
  page.driver.click(sel);
  EXPECT_TRUE(sel->state & STATE_OWNS_POPUP);
  page.driver.click(page.find("#out"));
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"9:options_version:options_version"});
  EXPECT_EQ(caption(), "5.0.6");
  // The program marks another option: the old mark goes and the caption follows.
  std::vector<Element*> opts = options(sel);
  View::setState(opts[2], STATE_CURRENT | STATE_CHECKED, 0);
  EXPECT_EQ(caption(), "\xD0\x91\xD0\xB5\xD0\xB7");
  EXPECT_FALSE(opts[0]->state & (STATE_CURRENT | STATE_CHECKED));
  EXPECT_EQ(View::getValue(sel), "noversion");
  EXPECT_EQ(sel->html(false).find("caption"), std::string::npos);  // engine-made, not page markup
}

TEST(Select, ListWidgetKeepsOneCurrentOption) {
  Page page("<widget type=select id=ip_list><option id=a>10.0.0.1</option><option id=b selected>10.0.0.2</option></widget>");
  Element* list = page.find("#ip_list");
  EXPECT_EQ(currentOption(list), page.find("#b"));
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  page.driver.click(page.find("#a"));
  EXPECT_EQ(currentOption(list), page.find("#a"));
  EXPECT_FALSE(page.find("#b")->state & STATE_CURRENT);
  EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"5:ip_list:a"});
  View::setHtml(list, "<option id=c>10.0.0.3</option>", SIH_APPEND_AFTER_LAST);
  View::setState(page.find("#c"), STATE_CURRENT | STATE_ACTIVE, 0);
  EXPECT_EQ(currentOption(list), page.find("#c"));
  EXPECT_EQ(page.driver.findAll(":current").size(), 1u);
}

const char* kMenus =
    "<style>li.item { context-menu: selector(#ctx) } input { context-menu: #input-edit }</style>"
    "<menu class=\"input-edit\" id=\"input-edit\"><li id=paste command=\"behavior:edit:paste\">P</li></menu>"
    "<ul><li class=item id=owner>item</li></ul><input id=in filter=\"0~9\">"
    "<popup><menu id=ctx><li id=first>1</li><li id=off>2</li><li id=sub>3<menu id=subm><li id=deep>4</li></menu></li></menu></popup>"
    "<button class=\"command menubutton\" type=\"menu\" id=\"menu_terminals\">&nbsp;"
    "<menu class=checkmenu><li><button type=\"checkbox\" id=\"showMAC\" checked>MAC</button></li></menu></button><p id=away>x</p>";

TEST(Menus, ContextMenuItemCarriesItsOwner) {
  Page page(kMenus);
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  EXPECT_FALSE(page.driver.pickMenuItem("#first"));  // not shown yet
  ASSERT_TRUE(page.driver.rightClick(page.find("#owner")));
  EXPECT_TRUE(page.find("#ctx")->state & STATE_POPUP);
  View::setState(page.find("#off"), STATE_DISABLED, 0);
  EXPECT_FALSE(page.driver.pickMenuItem("#off"));
  ASSERT_TRUE(page.driver.pickMenuItem("#deep"));
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"10:owner:ctx", "B:deep:owner", "9:owner:ctx"}));
  EXPECT_FALSE(page.find("#ctx")->state & STATE_POPUP);
  EXPECT_FALSE(page.find("#owner")->state & STATE_OWNS_POPUP);
}

// A right press on a row of a grid or an option of a list makes it current
// before the context menu opens, so that a command reading the current row
// acts on the row the menu was opened on.  The header row, the row that is
// current already and a drop-down's option change nothing.
TEST(Menus, ARightPressMakesItsRowCurrentBeforeTheMenu) {
  const char* menus =
      "<popup><menu id=ctx><li id=cmd>c</li></menu></popup>"
      "<style>#grid { behavior: sel-grid } #grid, #list, #drop { context-menu: selector(#ctx) }</style>";
  struct Case {
    const char* page;
    const char* owner;  // the grid or list
    const char* chosen;  // the row or option the right press is on
    const char* changed;  // the event its change sends
  } cases[] = {
      {"<table id=grid fixedrows=1><tr id=head><th>H</th></tr><tr id=a><td>a</td></tr><tr id=b><td id=cell>b</td></tr>"
       "</table>",
       "#grid", "#cell", "82:grid:b"},
      {"<widget type=select id=list><option id=a>a</option><option id=b><div id=cell>b</div></option></widget>", "#list",
       "#cell", "5:list:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    Page page(std::string(menus) + c.page);
    Element* a = page.find("#a");
    Element* b = page.find("#b");
    View::setState(a, STATE_CURRENT, 0);
    std::vector<Seen> log;
    recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
    ASSERT_TRUE(page.driver.rightClick(page.find(c.chosen)));
    page.driver.pump();
    EXPECT_TRUE(b->state & STATE_CURRENT);
    EXPECT_FALSE(a->state & STATE_CURRENT);
    EXPECT_TRUE(page.find("#ctx")->state & STATE_POPUP);
    ASSERT_TRUE(page.driver.pickMenuItem("#cmd"));
    // The change (a grid's is posted) reaches the handlers before the command.
    const std::vector<std::string> seen = behaviorEvents(log);
    const std::string owner = std::string(c.owner).substr(1);
    const auto change = std::find(seen.begin(), seen.end(), c.changed);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), c.changed), 1) << ::testing::PrintToString(seen);
    EXPECT_LT(change, std::find(seen.begin(), seen.end(), "B:cmd:" + owner)) << ::testing::PrintToString(seen);
    // Once more on the current row: no second change.
    log.clear();
    ASSERT_TRUE(page.driver.rightClick(page.find(c.chosen)));
    page.driver.pump();
    EXPECT_EQ(behaviorEvents(log), std::vector<std::string>{"10:" + owner + ":ctx"});
    page.driver.key(0x1B);
  }
  Page grid(std::string(menus) + cases[0].page);
  View::setState(grid.find("#a"), STATE_CURRENT, 0);
  ASSERT_TRUE(grid.driver.rightClick(grid.find("#head")));
  grid.driver.pump();
  EXPECT_TRUE(grid.find("#a")->state & STATE_CURRENT) << "the header row is not a row to act on";
  Page drop(std::string(menus) + "<select id=drop><option id=a selected>a</option><option id=b>b</option></select>");
  ASSERT_TRUE(drop.driver.rightClick(drop.find("#drop")));
  EXPECT_TRUE(drop.find("#a")->state & STATE_CURRENT) << "a drop-down keeps its choice";
}

TEST(Menus, EditMenuCommandsActOnTheirEdit) {
  Page page(kMenus);
  page.view->platform().setClipboardText("12ab3");
  ASSERT_TRUE(page.driver.rightClick(page.find("#in")));
  ASSERT_TRUE(page.driver.pickMenuItem("#paste"));
  EXPECT_EQ(View::getValue(page.find("#in")), "123");  // the filter holds for menu pastes too
}

TEST(Menus, MenuButtonWithCheckItemsStaysOpenUntilDismissed) {
  Page page(kMenus);
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  Element* button = page.find("#menu_terminals");
  page.driver.click(button);
  Element* menu = page.find("#menu_terminals > menu");
  EXPECT_TRUE(page.view->popupOpen(menu));
  page.driver.click(page.find("#showMAC"));
  EXPECT_FALSE(page.find("#showMAC")->state & STATE_CHECKED);
  EXPECT_TRUE(page.view->popupOpen(menu));
  page.driver.click(page.find("#away"));
  EXPECT_FALSE(page.view->popupOpen(menu));
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"2:showMAC:showMAC", "0:showMAC:showMAC", "9:menu_terminals:"}));
}

const char* kTabs =
    "<style>div.tabs { behavior: tabs } div[name] { display: none } div[name][selected] { display: block }</style>"
    "<div class=tabs>\n\t<div class=strip>\n\t\t<div panel=panel-templates >A</div>\n\t\t<div panel=panel-text selected>B</div>"
    "\t\t<div panel=panel-dhcp  >C</div>\n\t</div>\n\t<div name=panel-templates >a</div>\n\t<div name=panel-text selected>b</div>"
    "\t<div name=panel-dhcp >c</div>\n</div>";

TEST(Tabs, SwitchAndPostedReturn) {
  Page page(kTabs);
  auto item = [&](const char* p) { return page.find((std::string("div[panel=") + p + "]").c_str()); };
  auto panel = [&](const char* p) { return page.find((std::string("div[name=") + p + "]").c_str()); };
  EXPECT_TRUE(item("panel-text")->state & STATE_CURRENT);
  EXPECT_EQ(panel("panel-text")->style["display"], "block");
  std::vector<Seen> log;
  auto win = recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  int asked = 0;
  win->onEvent = [&](const Seen& s) {
    // leaving the text tab asks once, the answer is Cancel: back to the text tab
    if (s.cmd == ELEMENT_EXPANDED && !asked && !(item("panel-text")->state & STATE_CURRENT)) {
      ++asked;
      page.view->postEvent(item("panel-text")->parent(), ACTIVATE_CHILD, item("panel-text"), 0);
    }
    return false;
  };
  page.driver.click(item("panel-dhcp"));
  EXPECT_TRUE(item("panel-dhcp")->state & STATE_CURRENT);
  EXPECT_TRUE(panel("panel-dhcp")->hasAttr("selected"));
  EXPECT_FALSE(panel("panel-text")->hasAttr("selected"));
  page.driver.pump();
  EXPECT_TRUE(item("panel-text")->state & STATE_CURRENT);
  EXPECT_TRUE(panel("panel-text")->state & STATE_EXPANDED);
  page.view->ensureStyles();
  EXPECT_EQ(panel("panel-text")->style["display"], "block");
  EXPECT_EQ(panel("panel-dhcp")->style["display"], "none");
  EXPECT_EQ(countCode(log, ELEMENT_EXPANDED), 2u);
  // A disabled panel's tab cannot be opened.
  View::setState(panel("panel-dhcp"), STATE_DISABLED, 0);
  page.driver.click(item("panel-dhcp"));
  EXPECT_TRUE(item("panel-text")->state & STATE_CURRENT);
}

TEST(Lists, ExpandableListKeepsOneOpen) {
  Page page("<style>ul { behavior: expandable-list }</style><ul id=thebar><li id=a><p id=ca>A</p><div>x</div></li>"
            "<li id=b default><p id=cb>B</p><div id=inner>y</div></li></ul>");
  EXPECT_TRUE(page.find("#b")->state & STATE_EXPANDED);
  EXPECT_TRUE(page.find("#a")->state & STATE_COLLAPSED);
  page.driver.click(page.find("#inner"));  // a press in the content does not switch
  EXPECT_TRUE(page.find("#b")->state & STATE_EXPANDED);
  page.driver.click(page.find("#ca"));
  EXPECT_TRUE(page.find("#a")->state & STATE_EXPANDED);
  EXPECT_TRUE(page.find("#b")->state & STATE_COLLAPSED);
}

// The view knows the grids of its page, whose current rows a window keeps
// in sight as it is resized: each table with a grid behavior, as long as it
// has it and stays in the document (a grid that left is not held).
TEST(Lists, TheViewKnowsItsGridsWhileTheyAreGrids) {
  Page page("<style>.g { behavior: sel-grid } .s { behavior: sortable-grid }</style>"
            "<table id=a class=g><tr><td>a</td></tr></table><table id=b class=s></table><table id=c></table>"
            "<div id=box><table id=d class=g></table><table id=f></table></div><div id=end></div>");
  auto grids = [&] {
    page.view->ensureStyles();
    std::string ids;
    for (Element* g : page.view->grids()) ids += g->id();
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(grids(), "abd");
  ElementRef d(page.find("#d")), f(page.find("#f"));
  View::remove(page.find("#box"));
  EXPECT_EQ(grids(), "ab") << "a grid inside what was removed";
  EXPECT_EQ(d->uses(), f->uses()) << "held no more than a plain table beside it";
  View::setAttr(page.find("#a"), "class", nullptr);
  EXPECT_EQ(grids(), "b") << "a grid that lost its behavior";
  ASSERT_TRUE(View::setHtml(page.find("#end"), "<table id=e class=g></table>", SIH_REPLACE_CONTENT));
  EXPECT_EQ(grids(), "be");
}

TEST(Scrollbar, MethodsAndScrollEvents) {
  Page page("<widget id=\"log_scrollbar\" type=\"vscrollbar\" at=\"div#content\"/>");
  Element* bar = page.find("#log_scrollbar");
  HL_SCROLLBAR_VALUE_PARAMS set{SCROLL_BAR_SET_VALUE, 5, 0, 40, 10, 1};
  ASSERT_TRUE(page.view->callMethod(bar, reinterpret_cast<HL_METHOD_PARAMS*>(&set)));
  std::vector<Seen> log;
  auto win = recordWindow(page.view, &log, HANDLE_SCROLL);
  page.driver.scroll(bar, SCROLL_STEP_PLUS);
  HL_SCROLLBAR_VALUE_PARAMS get{SCROLL_BAR_GET_VALUE, 0, 0, 0, 0, 0};
  page.view->callMethod(bar, reinterpret_cast<HL_METHOD_PARAMS*>(&get));
  EXPECT_EQ(get.value, 6);  // nobody handled it: the bar moved itself
  EXPECT_EQ(get.maxValue, 40);
  EXPECT_EQ(get.pageValue, 10);
  win->handleCodes = {SCROLL_POS};
  page.driver.scroll(bar, SCROLL_POS, 99);
  page.view->callMethod(bar, reinterpret_cast<HL_METHOD_PARAMS*>(&get));
  EXPECT_EQ(get.value, 6);  // handled: the handler sets the value itself
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back().cmd, uint32_t(SCROLL_POS));  // the window is the last receiver
  EXPECT_EQ(log.back().second, "40");  // the position asked for, within the range
  EXPECT_EQ(log.back().target, "log_scrollbar");
}

const char* kDrag =
    "<style>li.src { drag: copy } li.dst { drag: move } ul.dstlist { accept-drop: li } div#trash { accept-drop: li.dst }</style>"
    "<ul id=sources><li class=src id=sourcetemplate file=a>A</li></ul>"
    "<ul class=dstlist id=templates_list><li class=dst id=template file=x>X</li><li class=dst id=template2 file=y>Y</li></ul>"
    "<div id=trash>T</div><p id=nowhere>n</p>";

TEST(DragDrop, TheMoveHappensAfterTheWindowSawTheDrop) {
  Page page(kDrag);
  std::vector<Seen> log;
  auto win = recordWindow(page.view, &log, HANDLE_MOUSE);
  Element* dragged = page.find("#template2");
  bool stillInListAtDrop = false;
  win->onEvent = [&](const Seen& s) {
    if (s.cmd == (MOUSE_UP | DRAGGING)) stillInListAtDrop = dragged->parent() == page.find("#templates_list");
    return false;
  };
  ASSERT_TRUE(page.driver.dragDrop(dragged, page.find("#trash")));
  EXPECT_TRUE(stillInListAtDrop);
  EXPECT_EQ(dragged->parent(), page.find("#trash"));
  std::vector<std::string> drag;
  for (const Seen& s : log)
    if (!(s.cmd & SINKING) && s.cmd != MOUSE_DOWN && s.cmd != (MOUSE_MOVE | DRAGGING))
      drag.push_back(std::to_string(s.cmd) + ":" + s.target + ":" + s.second);
  EXPECT_EQ(drag, (std::vector<std::string>{"10:trash:template2", "259:trash:template2", "11:trash:template2"}));
}

TEST(DragDrop, CopiesAreInsertedAsTheHandlerLeftThem) {
  Page page(kDrag);
  std::vector<Seen> log;
  auto win = recordWindow(page.view, &log, HANDLE_MOUSE);
  win->onEvent = [&](const Seen& s) {
    if (s.cmd == (MOUSE_UP | DRAGGING) && s.second == "sourcetemplate") {
      const std::string renamed = "template";
      View::setAttr(page.view->dragging(), "id", &renamed);  // renamed before it goes in
    }
    return false;
  };
  ASSERT_TRUE(page.driver.dragDrop(page.find("#sourcetemplate"), page.find("#template2")));
  Element* list = page.find("#templates_list");
  ASSERT_EQ(list->childCount(), 3u);
  EXPECT_EQ(list->child(1)->attrOr("file"), "a");  // before the item it was dropped on
  EXPECT_EQ(list->child(1)->attrOr("id"), "template");
  EXPECT_NE(page.find("#sourcetemplate"), nullptr);  // the source stays
  // Dropped nowhere: refused; taken over by a handler: taken, but nothing moves.
  EXPECT_FALSE(page.driver.dragDrop(page.find("#template2"), page.find("#nowhere")));
  win->handleCodes = {MOUSE_UP | DRAGGING};
  EXPECT_TRUE(page.driver.dragDrop(page.find("#template2"), page.find("#trash")));
  EXPECT_EQ(page.find("#template2")->parent(), list);
  // a source item is not accepted by the trash
  win->handleCodes = {};
  EXPECT_FALSE(page.driver.dragDrop(page.find("#sourcetemplate"), page.find("#trash")));
}

TEST(Dump, CanonicalTextWithStates) {
  Page page("<div .a id=d>Hello   <b>world</b>\n</div><input id=i value=\"v&quot;\"><button type=checkbox checked>c</button>"
            "<select id=s><option>one</option></select>");
  View::setState(page.find("#d"), STATE_DISABLED | STATE_CURRENT, 0);
  EXPECT_EQ(page.driver.dump(),
            "html\n"
            "  body\n"
            "    div class=\"a\" id=\"d\" :current :disabled\n"
            "      \"Hello\"\n"
            "      b\n"
            "        \"world\"\n"
            "    input id=\"i\" value=\"v\\\"\" value=\"v\\\"\"\n"
            "    button type=\"checkbox\" checked=\"\" :checked\n"
            "      \"c\"\n"
            "    select id=\"s\"\n"
            "      caption*\n"
            "        \"one\"\n"
            "      option :current :checked\n"
            "        \"one\"\n");
}

}  // namespace
