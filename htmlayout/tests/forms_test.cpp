// x-form submit and reset, selects whose options the program replaces,
// one-choice lists marked by the program, and tooltips named by titleid.
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

// The starting state that a reset must restore: "on" and "r1" checked, "y" selected, and no option
// of the list "l" chosen, so that list's value starts out empty.
const char* kForm =
    "<form id=f><input id=name value=\"host\"><plaintext id=text>one</plaintext>"
    "<button type=checkbox id=on checked>a</button><button type=checkbox id=off>b</button>"
    "<button type=radio name=g id=r1 checked>1</button><button type=radio name=g id=r2>2</button>"
    "<select id=s><option>x</option><option selected>y</option></select>"
    "<widget type=select id=l><option id=l1>1</option><option id=l2>2</option></widget>"
    "<button type=reset id=reset>R</button><input type=submit id=submit value=OK></form>";

TEST(XForm, ResetPutsEveryControlBackAndTheButtonStillReachesTheWindow) {
  Page page(kForm);
  // Joins the values of eight controls, each closed by a bar, so that one comparison covers the
  // whole form. An empty value still leaves its bar: "y" and then the unchosen list give "y||".
  auto snapshot = [&] {
    std::string s;
    for (const char* id : {"#name", "#text", "#on", "#off", "#r1", "#r2", "#s", "#l"})
      s += View::getValue(page.find(id)) + "|";
    return s;
  };
  const std::string initial = snapshot();
  EXPECT_EQ(initial, "host|one|true|false|true|false|y||");
  // Typing adds to the end of what is there: "host" becomes "host1", and below "one" becomes
  // "onetwo".
  page.driver.type(page.find("#name"), "1");
  page.driver.type(page.find("#text"), "two");
  page.driver.click(page.find("#on"));
  page.driver.click(page.find("#off"));
  // Both radio buttons share the name g, so this click also turns r1 from true to false.
  page.driver.click(page.find("#r2"));
  page.driver.choose(page.find("#s"), "x");
  page.driver.click(page.find("#l2"));
  EXPECT_EQ(snapshot(), "host1|onetwo|false|true|false|true|x|2|");
  std::vector<Seen> log;
  // Recording starts only after the edits, so the log compared at the end begins with the click on
  // the reset button.
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  page.driver.click(page.find("#reset"));
  EXPECT_EQ(snapshot(), initial);
  EXPECT_EQ(page.find("select#s caption")->innerText(), "y");
  // The undo key goes to the control in focus, so the edited field takes it first. Had the reset
  // left the typing in the undo history, "host1" could come back here.
  page.view->setFocus(page.find("#name"));
  page.driver.key('Z', CONTROL_KEY_PRESSED);  // the reset is not an edit to undo
  EXPECT_EQ(snapshot(), initial);
  page.driver.click(page.find("#submit"));
  // The order counts: the form's event (97 for the reset, 96 for the submit) comes before the
  // button's own (0).
  EXPECT_EQ(behaviorEvents(log), (std::vector<std::string>{"97:f:reset", "0:reset:reset", "96:f:submit", "0:submit:submit"}));
}

std::string caption(Page& page) { return page.find("select#s caption")->innerText(); }

TEST(Select, ReplacedOptionsPickACurrentOneAndTheCaptionFollows) {
  struct Case {
    const char* html;
    uint32_t where;
    // An empty string means that no option may be current, which the count of :current below
    // relies on.
    const char* current;  // caption text
  } cases[] = {
      {"<option>a</option><option selected>b</option><option selected>c</option>", SIH_REPLACE_CONTENT, "b"},
      {"<option>a</option><optgroup><option>b</option></optgroup>", SIH_REPLACE_CONTENT, "a"},
      {"<option selected>new</option>", SIH_APPEND_AFTER_LAST, "old2"},  // a current option stays
      {"", SIH_REPLACE_CONTENT, ""},
  };
  for (const Case& c : cases) {
    // A new page for each case, so that "old2" is the current option every time before the change.
    Page page("<select id=s><option>old1</option><option selected>old2</option></select>");
    Element* sel = page.find("#s");
    ASSERT_EQ(HTMLayoutSetElementHtml(toH(sel), c.html, UINT32_MAX, c.where), HLDOM_OK);
    EXPECT_EQ(caption(page), c.current) << c.html;
    // Looks at any depth, so an option inside an optgroup counts too; two options marked selected
    // must still give one current.
    EXPECT_EQ(page.driver.findAll("#s :current").size(), *c.current ? 1u : 0u) << c.html;
  }
  // Deleting the current option: the one marked selected in the markup, else the first.
  Page page("<select id=s><option id=a>a</option><option id=b selected>b</option><option id=c>c</option></select>");
  // Moves the choice away from the marked "b" first, so that deleting "c" forces a new pick.
  page.driver.choose(page.find("#s"), "c");
  ASSERT_EQ(HTMLayoutDeleteElement(toH(page.find("#c"))), HLDOM_OK);
  EXPECT_EQ(caption(page), "b");
  // No option marked selected is left now, so the pick falls to the first one, "a", in both
  // caption and value.
  ASSERT_EQ(HTMLayoutDeleteElement(toH(page.find("#b"))), HLDOM_OK);
  EXPECT_EQ(caption(page), "a");
  EXPECT_EQ(View::getValue(page.find("#s")), "a");
}

TEST(Select, AOneChoiceListTakesTheProgramsCheckMark) {
  Page page("<widget type=select id=USBdisk></widget><widget type=select multiple id=m>"
            "<option id=m1 checked>1</option><option id=m2 checked>2</option></widget>");
  Element* list = page.find("#USBdisk");
  View::setHtml(list, "<option id=E>E:\\</option><option id=F>F:\\</option>", SIH_REPLACE_CONTENT);
  // Unlike the drop-down select above, this list does not make its first option current by itself.
  EXPECT_EQ(currentOption(list), nullptr);  // nothing chosen yet
  // Sets the checked bit alone and clears none; the list must derive its current option from that.
  HTMLayoutSetElementState(toH(page.find("#E")), STATE_CHECKED, 0, 1);
  EXPECT_EQ(currentOption(list), page.find("#E"));
  page.driver.click(page.find("#F"));
  // The user's click must take away both bits, the program's check mark as well as the current
  // mark, or two options would look chosen.
  EXPECT_EQ(page.find("#E")->state & (STATE_CHECKED | STATE_CURRENT), 0u);
  EXPECT_EQ(page.driver.findAll("#USBdisk :current").size(), 1u);
  // A list of several choices keeps its checks.
  page.driver.click(page.find("#m2"));
  EXPECT_TRUE(page.find("#m1")->state & STATE_CHECKED);
  EXPECT_EQ(currentOption(page.find("#m")), page.find("#m2"));
}

TEST(Popups, TooltipIsThePopupThatTitleidNames) {
  Page page("<button id=terminals><img id=pic src=terminals.png titleid=\"terminals-details\"></button>"
            "<td id=cell class=error_ver titleid=error_ver><b id=inner>x</b></td><p id=plain>y</p><p id=empty titleid=\"\">z</p>"
            "<popup id=\"terminals-details\">\nterminals\n</popup><popup id=error_ver>ver</popup>");
  EXPECT_EQ(tooltipPopup(page.find("#pic")), page.find("popup#terminals-details"));
  // The inner element has no titleid of its own; the search climbs to the cell around it.
  EXPECT_EQ(tooltipPopup(page.find("#inner")), page.find("popup#error_ver"));
  EXPECT_EQ(tooltipPopup(page.find("#plain")), nullptr);
  // An empty titleid counts as naming no popup.
  EXPECT_EQ(tooltipPopup(page.find("#empty")), nullptr);
  EXPECT_EQ(tooltipPopup(page.find("#terminals")), nullptr);  // the image names it, not the button
}

}  // namespace
