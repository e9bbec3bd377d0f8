// The keyboard: arrows, Enter, Space and Esc in shown menus, Tab and
// Shift+Tab over the focusable elements, and the Enter and Esc that a
// dialog's window handler acts on (key-down events nobody else took).
#include <functional>

#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

// Key-down events that reached the window without the HANDLED flag.
std::vector<std::string> plainKeyDowns(const std::vector<Seen>& log) {
  // The command is compared whole, so a key-down that carries a further flag bit, as a handled one
  // does, is left out.
  std::vector<std::string> out;
  for (const Seen& s : log)
    if (s.who == "window" && s.group == HANDLE_KEY && s.cmd == KEY_DOWN) out.push_back(s.second);
  return out;
}

// Right-clicking #owner opens #ctx. Its disabled item stands between two enabled ones so that the
// arrows have something to skip, and #subm hangs under the last item.
const char* kContext =
    "<style>li.item { context-menu: selector(#ctx) }</style><ul><li class=item id=owner>item</li></ul><input id=in>"
    "<popup><menu id=ctx><li id=first>1</li><li id=off disabled>2</li>"
    "<li id=sub>3<menu id=subm><li id=deep>4</li><li id=deep2>5</li></menu></li></menu></popup>";

TEST(MenuKeys, ArrowsEnterAndEscWalkAMenuAndItsSubmenu) {
  Page page(kContext);
  std::vector<Seen> log;
  // One log takes both groups: the menu's events are compared at the end, and the same log must
  // hold no unhandled key-down.
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT | HANDLE_KEY);
  // The edit has the focus before the menu opens, so a key that slipped past the menu could change
  // its value, which must still be empty at the end.
  page.view->setFocus(page.find("#in"));
  ASSERT_TRUE(page.driver.rightClick(page.find("#owner")));
  std::string walk;
  for (uint32_t k : {0x28u, 0x28u, 0x28u, 0x26u}) {  // Down, Down (past the disabled item), Down (round), Up
    page.driver.key(k);
    // The child selector looks at the menu's own items, so a current item inside the submenu would
    // not be taken for one of them.
    walk += page.driver.find("#ctx > li:current")->attrOr("id") + " ";
  }
  // Down picks first, Down skips off and picks sub, Down goes round from the last item to first,
  // and Up goes round the other way to sub.
  EXPECT_EQ(walk, "first sub first sub ");
  page.driver.key(0x27);  // Right: the submenu with its first item
  EXPECT_TRUE(page.view->popupOpen(page.find("#subm")));
  EXPECT_TRUE(page.find("#deep")->state & STATE_CURRENT);
  // This moves the choice from deep to deep2. The submenu must forget it on closing, as the Enter
  // that follows its reopening acts on deep again.
  page.driver.key(0x28);
  page.driver.key(0x1B);  // Esc: back to the menu
  EXPECT_FALSE(page.view->popupOpen(page.find("#subm")));
  EXPECT_TRUE(page.view->popupOpen(page.find("#ctx")));
  page.driver.key(0x0D);  // Enter on the submenu's item opens it again
  page.driver.key(0x0D);
  EXPECT_FALSE(page.view->popupOpen(page.find("#ctx")));
  // The first entry for subm comes from Esc. Enter on deep then gives the item's event before the
  // menus report closing, the inner one ahead of the outer.
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"10:owner:ctx", "9:sub:subm", "B:deep:owner", "9:sub:subm",
                                                           "9:owner:ctx"}));
  EXPECT_TRUE(plainKeyDowns(log).empty());  // the menu took every key
  EXPECT_EQ(View::getValue(page.find("#in")), "");
  // The menu opens again without the old keyboard choice.
  page.driver.rightClick(page.find("#owner"));
  // A descendant selector this time, so a choice left behind in the submenu would be found too.
  EXPECT_TRUE(page.driver.findAll("#ctx li:current").empty());
}

TEST(MenuKeys, EnterOrSpaceOnACheckItemClicksItsBox) {
  Page page("<button type=menu id=menu_terminals>&nbsp;<menu class=checkmenu>"
            "<li><button type=checkbox id=showMAC checked>MAC</button></li>"
            "<li><button type=checkbox id=showIP>IP</button></li></menu></button>");
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  page.driver.click(page.find("#menu_terminals"));
  page.driver.key(0x28);
  // Enter unchecks MAC, which starts checked, and Space below checks IP, so both keys and both
  // directions of the toggle are covered.
  page.driver.key(0x0D);
  page.driver.key(0x28);
  page.driver.key(0x20);
  // Clicking a check item leaves the menu open; it takes the Esc below to close it.
  EXPECT_TRUE(page.view->popupOpen(page.find("#menu_terminals > menu")));
  page.driver.key(0x1B);
  EXPECT_FALSE(page.find("#showMAC")->state & STATE_CHECKED);
  EXPECT_TRUE(page.find("#showIP")->state & STATE_CHECKED);
  // The two events of a box come in the same order for either key. The last entry ends in nothing
  // because this menu has no id.
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"2:showMAC:showMAC", "0:showMAC:showMAC", "2:showIP:showIP",
                                                           "0:showIP:showIP", "9:menu_terminals:"}));
}

TEST(TabKeys, TabAndShiftTabWalkTheShownEnabledFields) {
  // Fields to be passed over: b in a disabled box, d and f in boxes not displayed, h with its
  // negative tabindex, inmenu in a closed popup and l in a collapsed item.
  Page page(
      "<style>div.tabs { behavior: tabs } div[name] { display: none } div[name][selected] { display: block }"
      " .gone { display: none } ul.acc { behavior: expandable-list }</style>"
      "<input id=a value=old><div disabled><input id=b></div><button id=c>c</button><div class=gone><input id=d></div>"
      "<div class=tabs><div class=strip><div panel=p1 selected>1</div><div panel=p2 id=tab2>2</div></div>"
      "<div name=p1 selected><input id=e></div><div name=p2><input id=f></div></div>"
      "<select id=g><option>x</option></select><input id=h tabindex=-1><plaintext id=i>t</plaintext>"
      "<popup><menu><li><button id=inmenu>x</button></li></menu></popup>"
      "<ul class=acc><li><b>one</b><input id=j></li><li><button id=k>two</button><input id=l></li></ul>");
  struct Shown : Platform {
    void showFocus(View&, Element* e) override { ids += e->attrOr("id"); }
    std::string ids;
  } platform;
  page.view->setPlatform(&platform);
  // A dash stands for no focus at all, which keeps it apart from a focused element without an id.
  auto focusId = [&] { return page.view->focus() ? page.view->focus()->attrOr("id") : std::string("-"); };
  std::string order;
  // Seven elements can be reached, so the eighth Tab shows the walk going round from k to a.
  for (int i = 0; i < 8; ++i) {
    page.driver.key(0x09);
    order += focusId();
  }
  EXPECT_EQ(order, "acegijka");
  EXPECT_EQ(platform.ids, order);  // each one shown to the window
  page.driver.type(page.find("#a"), "new");  // a field reached by Tab has its text selected
  EXPECT_EQ(View::getValue(page.find("#a")), "new");
  // Backwards from the first field, the walk goes round to the last one.
  page.driver.key(0x09, SHIFT_KEY_PRESSED);
  EXPECT_EQ(focusId(), "k");
  page.view->setFocus(page.find("#i"));
  page.driver.key(0x09);
  EXPECT_EQ(focusId(), "j");
  EXPECT_EQ(View::getValue(page.find("#i")), "t");  // no tab character typed
  // The other tab panel opens: its field takes the place of the closed one.
  page.driver.click(page.find("#tab2"));
  // Focus is set just before the tab control, so the next stop tells which panel's field is in the
  // walk.
  page.view->setFocus(page.find("#c"));
  page.driver.key(0x09);
  EXPECT_EQ(focusId(), "f");
  EXPECT_FALSE(View::shown(page.find("#e")));
  EXPECT_TRUE(View::shown(page.find("#k")));
  EXPECT_FALSE(View::shown(page.find("#l")));
  // The platform is declared after the page and so destroyed before it; the view must let go of
  // the pointer first.
  page.view->setPlatform(nullptr);
}

// The key handler of a dialog: Enter confirms, Esc cancels, on key-down
// events only, compared whole.
struct DialogKeyHandler : Handler {
  bool handle(Element*, uint32_t group, void* params) override {
    auto* p = static_cast<HL_KEY_PARAMS*>(params);
    // The group is tested first because params is a HL_KEY_PARAMS just for key events; the cast
    // alone reads nothing.
    if (group != HANDLE_KEY || p->cmd != KEY_DOWN) return false;
    if (p->keyCode == 0x0D) acts += "enter ";
    else if (p->keyCode == 0x1B) acts += "esc ";
    else return false;
    // Taking the event is limited to the two keys acted on; others are reported as not handled.
    return true;
  }
  std::string acts;
};

TEST(DialogKeys, EnterAndEscReachTheWindowWhenNothingElseTookThem) {
  const char* page =
      "<style>li.item { context-menu: selector(#ctx) }</style>"
      "<input id=in><plaintext id=text></plaintext><select id=sel><option>a</option><option>b</option></select>"
      "<button id=ok>OK</button><div id=box><input id=dis></div><ul><li class=item id=owner>x</li></ul>"
      "<popup><menu id=ctx><li id=item1>1</li></menu></popup>";
  // Makes a setup step that focuses the element of the given selector once the case's page exists.
  auto focus = [](const char* id) { return [id](Page& p) { p.view->setFocus(p.find(id)); }; };
  struct Case {
    const char* what;
    std::function<void(Page&)> setup;
    uint32_t key;
    // What the handler must have noted; empty means that something in the page took the key first.
    const char* acts;
  } cases[] = {
      {"a one-line edit", focus("#in"), 0x0D, "enter "},
      {"a multi-line edit takes Enter", focus("#text"), 0x0D, ""},
      {"a focused button", focus("#ok"), 0x0D, "enter "},
      {"no focus", [](Page&) {}, 0x1B, "esc "},
      {"an open list closes on Esc", [](Page& p) { p.driver.click(p.find("#sel")); }, 0x1B, ""},
      {"an open list closes on Enter", [](Page& p) { p.driver.click(p.find("#sel")); }, 0x0D, ""},
      {"the list closed again",
       [](Page& p) {
         p.driver.click(p.find("#sel"));
         // This Esc closes the list before the handler is attached, so it is not noted; the case's
         // own Esc is the one that must arrive.
         p.driver.key(0x1B);
       },
       0x1B, "esc "},
      {"a shown context menu", [](Page& p) { p.driver.rightClick(p.find("#owner")); }, 0x0D, ""},
      {"a focus disabled since",
       [](Page& p) {
         p.view->setFocus(p.find("#dis"));
         // The state goes on the box around the field after the field got the focus, so the
         // focused element is disabled through its parent.
         View::setState(p.find("#box"), STATE_DISABLED, 0);
       },
       0x0D, "enter "},
  };
  for (const Case& c : cases) {
    Page p(page);
    c.setup(p);
    auto keys = std::make_shared<DialogKeyHandler>();
    keys->mask = HANDLE_KEY;
    // Attached after the setup, so acts holds what the tested key alone caused.
    p.view->attachWindowHandler(keys);
    p.driver.key(c.key);
    EXPECT_EQ(keys->acts, c.acts) << c.what;
    // Holds for all cases: the list was not opened, was closed by the setup, or is closed by the
    // tested key.
    EXPECT_FALSE(p.view->popupOpen(p.find("#sel"))) << c.what;
  }
}

}  // namespace
