// The selectors the pages and the program use, on one document.
#include <functional>
#include <set>

#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

// Checks the selector engine of the view: what selectors find, what the parser refuses, and that
// the index of ids and names stays true while the document changes. Expected results of the plain
// lookups are strings of labels joined by commas, so order and repeats count. The index test
// applies a chain of changes to live pages and after each one compares the index, and the searches
// that may use it, with a plain walk of the tree. The values to look up gather in one shared set
// that only grows during that test.
const char* kPage = R"(<html><body>
<table class="terminalslist" id=terminals_list cellspacing="0" fixedrows=1>
<tr><th>MAC</th></tr><tr tlgID="00:11" id=r1><td id=mac>a</td><td id=host>h</td></tr><tr tlgID="00:22" id=r2><td id=mac>b</td></tr></table>
<WIDGET type="select" class="select_widget dhcp_options_list" id="terminals_DHCP" ><option num="1" id=o1>x</option><option num="12" id=o12 selected>y</option></WIDGET>
<div class=tabs><div class=strip><div panel=panel-templates selected>A</div><div panel=panel-text>B</div><div panel=panel-dhcp>C</div><div panel=panel-logs>D</div></div>
<div name=panel-templates selected><ul id=templates_list><li id=template file=a>a</li><li id=template file=b>b</li><li id=sourcetemplate file=c>c</li></ul></div>
<div name=panel-dhcp><div class="screenS hiddenscreen" id=s1></div><div class="screenS" id=s2></div></div></div>
<input class=errorValue id=e1 value="1mid9z"><input class="errorValue other" id=e2>
<button type="checkbox" name=interfaceIP id=b1 value="10.0.0.1">x</button><button type=checkbox name=interfaceIP id=b2>y</button>
<p id="p.dot">t</p>
<p id=kids> <b id=k1>1</b>two<i id=k2>3</i> tail</p><p id=only> <b id=k3>x</b> </p>
</body></html>)";

std::string ids(const std::vector<Element*>& found) {
  std::string out;
  for (Element* e : found) {
    if (!out.empty()) out += ',';
    // The label falls back from id to panel, then name, then the tag. The header row of the table
    // has none of the three attributes, so it shows as "tr" in "tr,r1,r2".
    out += e->attrOr("id", e->attrOr("panel", e->attrOr("name", e->tag())));
  }
  return out;
}

TEST(Selectors, Table) {
  Page page(kPage);
  // This has to come before the cases run, as nothing in the markup makes a row current and
  // "tr:current" expects r2.
  View::setState(page.find("#r2"), STATE_CURRENT, 0);
  // An empty `found` means the selector parses but matches nothing. For "td:last-child" the first
  // data row gives host and the second, with its single cell, gives mac, hence "host,mac".
  struct Case {
    const char* selector;
    const char* found;
  } cases[] = {
      {"table#terminals_list", "terminals_list"},
      {"WIDGET#terminals_DHCP", "terminals_DHCP"},
      {"widget#terminals_dhcp", ""},  // ids keep their case
      {"div[name=panel-dhcp]", "panel-dhcp"},
      {"div[panel=panel-text]", "panel-text"},
      {"li#template", "template,template"},  // duplicate ids are all found
      {"ul#templates_list li#sourcetemplate", "sourcetemplate"},
      {"div[class=\"screenS hiddenscreen\"]", "s1"},  // whole attribute, exact
      {"div[class=\"screenS\"]", "s2"},
      {"div.screenS", "s1,s2"},
      {".screenS.hiddenscreen", "s1"},
      {"tr:current", "r2"},
      {":current", "r2,o12"},  // the list marks its selected option
      {"table#terminals_list > tr", "tr,r1,r2"},
      {"tr[tlgID=\"00:11\"] td#host", "host"},
      {"input[class=errorValue]", "e1"},
      {"input.errorValue", "e1,e2"},
      {"option[selected]", "o12"},
      {"option#o1, option#o12", "o1,o12"},
      {"button[name=interfaceIP]", "b1,b2"},
      {"button[type=\"checkbox\"]", "b1,b2"},
      {"[value^=1mid]", "e1"},
      {"[value$=9z]", "e1"},
      {"[value*=mid]", "e1"},
      {"[value~=10.0.0.1]", "b1"},
      {"td:first-child", "mac,mac"},
      {"td:last-child", "host,mac"},
      {"p > :last-child", "k2,k3"},  // texts are not children
      {"p > :only-child", "k3"},
      {"li:not(#template)", "sourcetemplate"},
      {"div.strip > div + div", "panel-text,panel-dhcp,panel-logs"},
      {"div.strip > div ~ div[panel=panel-logs]", "panel-logs"},
      {"p[id=\"p.dot\"]", "p.dot"},
      {"span", ""},
  };
  for (const Case& c : cases) {
    SelectorList sel;
    // A selector that fails to parse ends the whole test here, while a wrong result below is
    // reported and the loop goes on.
    ASSERT_TRUE(sel.parse(c.selector)) << c.selector;
    EXPECT_EQ(ids(selectAll(page.view->root(), sel)), c.found) << c.selector;
  }
}

// ---- the index of ids and names -------------------------------------------------------

void gather(Element* e, std::vector<Element*>& out) {
  // Texts are among the nodes but carry no id or name, so they are dropped here. The rest come out
  // parent first, then children in order, with the root included.
  if (e->isText()) return;
  out.push_back(e);
  for (Element* c : e->nodes()) gather(c, out);
}

// Every id and name ever given in the test, so that one an element lost or
// took away is looked up too.
std::set<std::string> g_values;

// Adds the ids and names present now and removes none, so it must run after each change for a
// value that later disappears to be known.
void noteValues(Element* root) {
  std::vector<Element*> all;
  gather(root, all);
  // Empty values are passed over, since "#" with nothing after it is no selector.
  for (Element* e : all)
    for (const char* a : {"id", "name"})
      if (const std::string* v = e->attr(a); v && !v->empty()) g_values.insert(*v);
}

// The view's index holds exactly the document's elements by each id and
// name, and lookups through it find what a walk finds, from every element
// of the page.
void expectIndexAsWalk(View* v, const std::string& when) {
  SCOPED_TRACE(when);
  noteValues(v->root());
  std::vector<Element*> all;
  gather(v->root(), all);
  for (const std::string& value : g_values) {
    for (const auto& [key, attr] : {std::pair{View::Key::Id, "id"}, std::pair{View::Key::Name, "name"}}) {
      // Multisets of pointers ignore the order in the index but still count, so an element entered
      // twice under one value shows up as a difference.
      std::multiset<Element*> walked, indexed;
      for (Element* e : all)
        if (const std::string* a = e->attr(attr); a && *a == value) walked.insert(e);
      // A null result means no entry for the value. It leaves `indexed` empty, which agrees with a
      // walk that finds nothing.
      if (const std::vector<Element*>* found = v->indexed(key, value)) indexed.insert(found->begin(), found->end());
      EXPECT_EQ(indexed, walked) << attr << "=" << value;
    }
    // from the root, and from every element: those inside an element with
    // the id or name looked for too
    for (const std::string& text : {"#" + value, "div#" + value, "body #" + value + " span", "body > #" + value,
                                    "[name=" + value + "]", "[name=" + value + "] > *", "#" + value + ":first-child"}) {
      SelectorList sel;
      if (!sel.parse(text)) continue;
      for (Element* from : all) {
        // The walk is the reference result. The comparison below is between vectors, so the search
        // must also return the same order, not just the same elements.
        const std::vector<Element*> walk = selectAllWalking(from, sel);
        EXPECT_EQ(selectAll(from, sel), walk) << text;
        // The single search must give the first element of the full result, or null when there is
        // none.
        EXPECT_EQ(selectFirst(from, sel), walk.empty() ? nullptr : walk.front()) << text;
      }
    }
  }
}

// The changes build on one another and cannot be reordered: #l2 and #l3 come from the markup
// appended to the list, #l3 is replaced by #l4 before that one is cleared, and #c2 becomes #y
// before its text is set.
TEST(Selectors, IdIndexFollowsEveryChange) {
  g_values.clear();
  Page page(R"(<body><div id=a name=n1><span id=x>1</span><span id=x name=n2>2</span></div>
<div id=b><p id=c name=n1>t</p></div><ul id=list></ul><div id=n><div id=n><span id=x>deep</span></div></div><div id=q><p id=r><span>under</span></p></div></body>)");
  // A second page supplies an element to move. The move has to take it out of this page's index
  // and enter it in the other's, so both are checked each round.
  Page other("<body><div id=elsewhere><i id=moved name=n3>m</i></div></body>");
  View* v = page.view;
  expectIndexAsWalk(v, "loaded");
  // The return type is a plain value, so the handle is copied out of the temporary list before
  // that list is destroyed.
  auto fragment = [](const char* html) { return parseFragment(html).front(); };
  // Attribute values are passed by pointer, with null taking the attribute away, so these need
  // names that outlive the calls.
  const std::string y = "y", n4 = "n4";
  // Each `run` looks its elements up when it is called, not when the table is built. Many of them,
  // such as #l1, do not exist until an earlier change has made them.
  struct Change {
    const char* what;
    std::function<void()> run;
  } changes[] = {
      {"an element inserted", [&] { View::insert(page.find("#list"), 0, fragment("<li id=l1 name=n4><b id=x>in</b></li>").get()); }},
      {"an element removed", [&] { View::remove(page.find("#a")); }},
      {"markup replacing the content", [&] { View::setHtml(page.find("#b"), "<p id=c2><span id=x>r</span></p>", SIH_REPLACE_CONTENT); }},
      {"markup at the start", [&] { View::setHtml(page.find("#b"), "<em id=s name=n1>s</em>", SIH_INSERT_AT_START); }},
      {"markup after the last", [&] { View::setHtml(page.find("#list"), "<li id=l2>2</li><li id=l3>3</li>", SIH_APPEND_AFTER_LAST); }},
      {"markup before", [&] { View::setHtml(page.find("#l2"), "<li id=l0>0</li>", SOH_INSERT_BEFORE); }},
      {"markup after", [&] { View::setHtml(page.find("#l2"), "<li id=l9>9</li>", SOH_INSERT_AFTER); }},
      {"an element replaced by markup", [&] { View::setHtml(page.find("#l3"), "<li id=l4 name=n2>4</li>", SOH_REPLACE); }},
      {"an id changed", [&] { View::setAttr(page.find("#c2"), "id", &y); }},
      {"an id taken away", [&] { View::setAttr(page.find("#l0"), "ID", nullptr); }},
      {"a name given", [&] { View::setAttr(page.find("#l9"), "name", &n4); }},
      {"the attributes cleared", [&] { HTMLayoutClearAttributes(toH(page.find("#l4"))); }},
      {"a text set over children", [&] { View::setText(page.find("#y"), "plain"); }},
      {"two elements swapped", [&] { View::swap(page.find("#s"), page.find("#l1")); }},
      {"an element from another page", [&] { View::insert(page.find("#list"), 0, other.find("#moved")); }},
      {"a clone inserted", [&] { View::insert(page.find("#b"), 0, View::clone(page.find("#list")).get()); }},
      {"a new document", [&] { v->loadUtf8("<body><div id=a name=n1>new</div><div id=z></div></body>"); }},
  };
  for (const Change& c : changes) {
    c.run();
    expectIndexAsWalk(v, c.what);
    expectIndexAsWalk(other.view, std::string(c.what) + " (the other page)");
  }
  // a removed element keeps its id, and leaves no trace in the index
  ElementRef gone(page.find("#z"));
  // `gone` holds a reference, so the element can still be changed after it has left the tree.
  View::remove(gone.get());
  const std::string w = "w";
  View::setAttr(gone.get(), "id", &w);
  expectIndexAsWalk(v, "an id changed out of the document");
  // The comparison with the walk would accept an empty list as well. This asks for more: once the
  // last element with an id is gone, the lookup gives null.
  EXPECT_EQ(v->indexed(View::Key::Id, "z"), nullptr);
}

TEST(Selectors, SyntaxErrorsAreRefused) {
  // One faulty part refuses the whole text, as in "a,,b", where both names are good and only the
  // gap between them is not. Blank text and an unknown pseudo-class are refused too.
  for (const char* bad : {"", "  ", "#", ".", "a[", "a[b", "a[b=\"c]", ":nosuch", "a,,b", "a >", "a:not(b", "[=x]"}) {
    SelectorList sel;
    EXPECT_FALSE(sel.parse(bad)) << bad;
  }
}

TEST(Selectors, DisabledCoversTheSubtree) {
  Page page("<div id=d><span id=s><b id=b>x</b></span></div><p id=p>y</p>");
  // The state is set on the outer div alone, yet the span and the b inside it are expected to
  // match ":disabled" as well.
  View::setState(page.find("#d"), STATE_DISABLED, 0);
  EXPECT_EQ(ids(page.driver.findAll(":disabled")), "d,s,b");
  // The "body" in front limits the search to elements below it, so body itself, which is not
  // disabled, stays out of the result.
  EXPECT_EQ(ids(page.driver.findAll("body :enabled")), "p");
}

}  // namespace
