// The selectors the pages and the program use, on one document.
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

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
</body></html>)";

std::string ids(const std::vector<Element*>& found) {
  std::string out;
  for (Element* e : found) {
    if (!out.empty()) out += ',';
    out += e->attrOr("id", e->attrOr("panel", e->attrOr("name", e->tag())));
  }
  return out;
}

TEST(Selectors, Table) {
  Page page(kPage);
  View::setState(page.find("#r2"), STATE_CURRENT, 0);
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
      {"li:not(#template)", "sourcetemplate"},
      {"div.strip > div + div", "panel-text,panel-dhcp,panel-logs"},
      {"div.strip > div ~ div[panel=panel-logs]", "panel-logs"},
      {"p[id=\"p.dot\"]", "p.dot"},
      {"span", ""},
  };
  for (const Case& c : cases) {
    SelectorList sel;
    ASSERT_TRUE(sel.parse(c.selector)) << c.selector;
    EXPECT_EQ(ids(selectAll(page.view->root(), sel)), c.found) << c.selector;
  }
}

TEST(Selectors, SyntaxErrorsAreRefused) {
  for (const char* bad : {"", "  ", "#", ".", "a[", "a[b", "a[b=\"c]", ":nosuch", "a,,b", "a >", "a:not(b", "[=x]"}) {
    SelectorList sel;
    EXPECT_FALSE(sel.parse(bad)) << bad;
  }
}

TEST(Selectors, DisabledCoversTheSubtree) {
  Page page("<div id=d><span id=s><b id=b>x</b></span></div><p id=p>y</p>");
  View::setState(page.find("#d"), STATE_DISABLED, 0);
  EXPECT_EQ(ids(page.driver.findAll(":disabled")), "d,s,b");
  EXPECT_EQ(ids(page.driver.findAll("body :enabled")), "p");
}

}  // namespace
