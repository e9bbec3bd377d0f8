// The parser on each quirk of the pages' dialect, the encodings and the
// serializer.
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

// The tests keep the returned reference in a local while they use the raw Element pointers that
// the helpers below take out of the tree.
ElementRef doc(std::string_view html) { return parseDocument(html); }

// Null when nothing matches. A selector that does not parse is reported with its text, but the
// helper still goes on to select: it returns a value, so gtest's ASSERT macros, which return void,
// cannot be used here.
Element* first(Element* root, std::string_view sel) {
  SelectorList s;
  EXPECT_TRUE(s.parse(sel)) << sel;
  return selectFirst(root, s);
}

// For checks where the number matters: 0 shows that an id is absent, and 2 that duplicates were
// both kept, which first() could not tell from one.
size_t count(Element* root, std::string_view sel) {
  SelectorList s;
  EXPECT_TRUE(s.parse(sel)) << sel;
  return selectAll(root, s).size();
}

// Words such as `.b` and `.c` join the class attribute in the order written, after a class already
// there: class="a" .b .c reads "a b c". A `#name` word sets the id. In an unquoted value a slash
// is kept (images/x.png), but one right before the `>` closes the tag, so id=w/> gives "w".
TEST(Parser, AttributeDialect) {
  struct Case {
    const char* html;
    const char* selector;
    // Looked up without regard to case: the row asking for MAXLENGTH finds the attribute written
    // maxLength.
    const char* attr;
    // An empty string stands for an attribute written as a bare word. A missing attribute is told
    // apart below, by the null pointer attr() returns.
    const char* value;
  } cases[] = {
      {"<div .panels style=\"flow:vertical\"></div>", "div", "class", "panels"},
      {"<div  .terminalfill .top ></div>", "div", "class", "terminalfill top"},
      {"<ul .dstlist .connectionlist .connections_list1 id=\"connections_list1\"></ul>", "ul", "class",
       "dstlist connectionlist connections_list1"},
      {"<b id=\"ver_caption\" .ver_caption>x</b>", "b", "class", "ver_caption"},
      {"<td class=\"a\" .b .c></td>", "td", "class", "a b c"},
      {"<div class=\"screenS hiddenscreen\"></div>", "div", "class", "screenS hiddenscreen"},
      {"<table id=terminals_list cellspacing=\"0\" fixedrows=1></table>", "table", "fixedrows", "1"},
      {"<table id=terminals_list cellspacing=\"0\" fixedrows=1></table>", "table", "id", "terminals_list"},
      {"<div panel=panel-templates selected>x</div>", "div", "selected", ""},
      {"<div panel=panel-templates selected>x</div>", "div", "panel", "panel-templates"},
      {"<li default>x</li>", "li", "default", ""},
      {"<tr tlgID=\"00:11:22:33:44:55\" ></tr>", "tr", "tlgid", "00:11:22:33:44:55"},
      {"<input type=\"text\"  maxLength=16 size=20 filter=\"0~9a~zA~Z._-\" id=\"terminal_host\"/>", "input",
       "MAXLENGTH", "16"},
      {"<a href='x.html?a=1&amp;b=2'>l</a>", "a", "href", "x.html?a=1&b=2"},
      {"<div #shortid></div>", "div", "id", "shortid"},
      {"<img src=images/x.png>", "img", "src", "images/x.png"},
      {"<widget id=w/>", "widget", "id", "w"},
  };
  for (const Case& c : cases) {
    ElementRef root = doc(c.html);
    Element* e = first(root.get(), c.selector);
    // A missing element or attribute ends the whole test, since the next line would dereference
    // null; a wrong value only fails its row and the loop goes on.
    ASSERT_NE(e, nullptr) << c.html;
    const std::string* v = e->attr(c.attr);
    ASSERT_NE(v, nullptr) << c.html << " " << c.attr;
    EXPECT_EQ(*v, c.value) << c.html;
  }
}

TEST(Parser, TreeQuirks) {
  // Upper-case tags, self-closed non-void elements, stray end tags, no
  // implicit tbody, implicit ends of li/option/tr/td, a menu in the head.
  ElementRef root = doc(
      "<html>\n<head>\n<style>p{}</style>\n<menu class=\"input-edit\" id=\"input-edit\"><li command=\"behavior:edit:undo\">U</li></menu>"
      "</head>\n<body>\n<BUTTON class=\"currentmode\" id=\"terminals\"><img src=\"terminals.png\" titleid=\"terminals-details\"></BUTTON>"
      "<div>IP: <i id=\"terminal_ip\" />&nbsp;next</div>"
      "<WIDGET type=\"select\" id=\"terminals_DHCP\" ></WIDGET>\n"
      "<input type=\"text\" size=5 id=\"WOL_port\" value=\"7\"></input>\n"
      "<table id=t><tr><th>MAC</th></tr><tr><td>a<td>b<tr><td>c</table>"
      "<ul id=l><li>one<li>two<ul><li>inner</ul><li>three</ul>"
      "<select id=s><option>1<option>2</select>"
      "</body>\n</html>\n");
  Element* r = root.get();
  EXPECT_EQ(r->tag(), "html");
  Element* menu = first(r, "head > menu#input-edit");
  ASSERT_NE(menu, nullptr);
  // An img takes no end tag, so the button's own end tag still closes the button and the image
  // stays its child.
  EXPECT_EQ(count(r, "button#terminals > img"), 1u);
  Element* i = first(r, "i#terminal_ip");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->childCount(), 0u);
  // childCount() leaves texts out, so nodes() is checked as well: the text after the self-closed
  // <i/> must lie beside it, not inside.
  EXPECT_TRUE(i->nodes().empty());
  // &nbsp; becomes U+00A0, the bytes C2 A0 in UTF-8, and the blank after "IP:" is kept.
  EXPECT_EQ(i->parent()->innerText(), "IP: \xC2\xA0next");
  EXPECT_EQ(first(r, "widget#terminals_DHCP")->tag(), "widget");
  EXPECT_EQ(first(r, "input#WOL_port")->attrOr("value"), "7");
  Element* t = first(r, "table#t");
  ASSERT_EQ(t->childCount(), 3u);  // rows straight under the table
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(t->child(k)->tag(), "tr");
  // The second <td> ends the cell "a", and the next <tr> ends both the cell "b" and its row, so
  // this row has two cells and "c" begins the third row.
  EXPECT_EQ(t->child(1)->childCount(), 2u);
  // The inner <li> must not end the outer "two": the nested <ul> bounds the implied end. That
  // leaves one, two and three at this level.
  EXPECT_EQ(first(r, "ul#l")->childCount(), 3u);
  EXPECT_EQ(count(r, "ul#l > li > ul > li"), 1u);
  EXPECT_EQ(first(r, "select#s")->childCount(), 2u);
  EXPECT_EQ(first(r, "body")->parent(), r);
}

TEST(Parser, LogsPanelMarkupWithItsFaults) {
  // The logs tab as the program writes it: an unquoted title with a blank,
  // "100%%", a missing ';', an unclosed WIDGET and a bare word.
  ElementRef root = doc(
      "<div .div_h><button class=\"command playbutton\" id=\"terminals_logStart\"  title=\"T\"><b>A</b>,<br> B</button>"
      "<button class=\"command savebutton\" id=\"terminals_logSave\"  title=\xD0\xA1\xD0\xBE\xD1\x85 \xD0\xBB\xD0\xBE\xD0\xB3>S</button>"
      "<button class=\"command deletebutton\" id=\"terminals_logClear\"  title=C>C</button></div>"
      "<div .with-scrollbars style=\"flow:horizontal\"><div .content><WIDGET type=\"logview\" style=\"height:100%%; width:100%%\"></div>"
      "<div .with-scrollbars style=\"flow:vertical height:100%%; width:1px\"><widget id=\"log_scrollbar\" type=\"vscrollbar\" at=\"div#content\"/>"
      "<button id=\"terminals_logEnd\"  title=\"E\">_</button></div></div>"
      "<div .div_h><button class=\"command border\" id=\"WOL\">W</button>\n"
      "<input type=\"text\" size=5 maxlen=5 id=\"WOL_port\" value=\"7\"></input>\n</div>\n");
  Element* r = root.get();
  Element* save = first(r, "button#terminals_logSave");
  ASSERT_NE(save, nullptr);
  // An unquoted value ends at the blank, so the title keeps its first word and the second becomes
  // an attribute of its own, its non-ASCII bytes serving as the name.
  EXPECT_EQ(save->attrOr("title"), "\xD0\xA1\xD0\xBE\xD1\x85");
  EXPECT_TRUE(save->hasAttr("\xD0\xBB\xD0\xBE\xD0\xB3"));
  Element* logview = first(r, "widget[type=logview]");
  ASSERT_NE(logview, nullptr);
  EXPECT_TRUE(logview->parent()->hasClass("content"));
  EXPECT_EQ(logview->childCount(), 0u);  // closed by the </div> of its container
  Element* bar = first(r, "widget#log_scrollbar");
  ASSERT_NE(bar, nullptr);
  // The self-closed widget takes nothing in, so the button after it is its sibling, at element
  // index 1.
  EXPECT_EQ(bar->parent()->child(1)->id(), "terminals_logEnd");
  // The stray </input> adds no element, and the line feeds around the input are texts, which
  // childCount() passes over.
  EXPECT_EQ(first(r, "input#WOL_port")->parent()->childCount(), 2u);
  EXPECT_EQ(count(r, "div#content"), 0u);  // the markup's at= names an id that does not exist
}

TEST(Parser, FragmentsAndDuplicateIds) {
  // With no container tag given, the line feed between the rows is kept as a text node.
  std::vector<ElementRef> rows = parseFragment("<tr tlgID=\"A\"><td id=\"mac\">a</td></tr>\n<tr tlgID=\"B\"><td>b</td></tr>");
  ASSERT_EQ(rows.size(), 3u);  // two rows and the line feed between them
  EXPECT_EQ(rows[0]->tag(), "tr");
  EXPECT_TRUE(rows[1]->isText());
  EXPECT_EQ(rows[2]->attrOr("tlgid"), "B");
  // going into a table, the line feed is left out as a page's parser leaves it
  EXPECT_EQ(parseFragment("<tr><td>a</td></tr>\n<tr><td>b</td></tr>\n", "table").size(), 2u);
  // A select drops the blank between its options as a table does between rows; the div below keeps
  // it, giving b, the blank and i.
  EXPECT_EQ(parseFragment("<option>a</option> <option>b</option>", "select").size(), 2u);
  EXPECT_EQ(parseFragment("<b>a</b> <i>b</i>", "div").size(), 3u);
  // The second <option> ends the first although neither has an end tag, and the end of the input
  // closes the second.
  std::vector<ElementRef> opts = parseFragment("<option num=\"1\"><div .div_h>x</div><option num=\"2\">y");
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[1]->attrOr("num"), "2");
  std::vector<ElementRef> items = parseFragment("<li id=template file=a>A</li><li id=template file=b>B</li>");
  ASSERT_EQ(items.size(), 2u);
  ElementRef root = doc("<ul id=\"thebar\"><li default>1</li></ul><ul id=\"thebar\"><li default>2</li></ul>");
  EXPECT_EQ(count(root.get(), "ul#thebar"), 2u);
  EXPECT_EQ(count(root.get(), "li[default]"), 2u);
}

TEST(Parser, TextsEntitiesAndEncodings) {
  ElementRef root = doc("<p id=a>&lt;&amp;&gt;&quot;&#1055;&#x41;&unknown; &amp</p><plaintext id=t>a <b>x</b>\nline &amp;</plaintext>"
                        "<style>a > b { color: red }</style><p id=c>1 < 2</p>");
  // &#1055; is U+041F, written D0 9F in UTF-8. An unknown entity, and &amp without its semicolon,
  // stay as written. The literal is split before the A because C++ would otherwise read that
  // letter as another digit of the \x9F escape.
  EXPECT_EQ(first(root.get(), "#a")->innerText(), "<&>\"\xD0\x9F" "A&unknown; &amp");
  // Inside plaintext tags are plain characters, yet entities are still decoded: &amp; comes out as
  // &.
  EXPECT_EQ(first(root.get(), "#t")->innerText(), "a <b>x</b>\nline &");
  EXPECT_EQ(first(root.get(), "style")->innerText(), "a > b { color: red }");
  // A `<` followed by a blank opens no tag and stays text.
  EXPECT_EQ(first(root.get(), "#c")->innerText(), "1 < 2");
  // Page bytes: Windows-1251 without a mark, UTF-8 and UTF-16LE with one.
  EXPECT_EQ(decodePage("\xCF\xF0\xE8\xE2\xE5\xF2 \xB8\x98", 9), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xEF\xBF\xBD");
  // Three bytes of mark, "ok" and one byte that is not valid UTF-8: the mark is dropped and the
  // bad byte becomes U+FFFD, EF BF BD.
  EXPECT_EQ(decodePage("\xEF\xBB\xBFok\xFF", 6), "ok\xEF\xBF\xBD");
  // The length is passed because the bytes hold a zero. After the mark FF FE, the pair 1F 04 reads
  // low byte first as U+041F, and 61 00 as "a".
  EXPECT_EQ(decodePage("\xFF\xFE\x1F\x04" "a\0", 6), "\xD0\x9F" "a");
  EXPECT_EQ(decodePage(nullptr, 0), "");
}

TEST(Parser, SerializerWritesTheCanonicalForm) {
  ElementRef root = doc("<td .error_ver titleid=error_ver>a&lt;b</td><br><i id=\"q\" title='say \"x\"'/>");
  EXPECT_EQ(first(root.get(), "td")->html(true), "<td class=\"error_ver\" titleid=\"error_ver\">a&lt;b</td>");
  // The self-closed element is written with an explicit end tag, and the quotes inside the value
  // become &quot; because values are always put in double quotes.
  EXPECT_EQ(first(root.get(), "i")->html(true), "<i id=\"q\" title=\"say &quot;x&quot;\"></i>");
  // html(false) gives the content without the element's own tag; the br gets no end tag.
  EXPECT_EQ(first(root.get(), "body")->html(false),
            "<td class=\"error_ver\" titleid=\"error_ver\">a&lt;b</td><br><i id=\"q\" title=\"say &quot;x&quot;\"></i>");
}

TEST(Parser, BadMarkupNeverBreaksTheTree) {
  const char* bad[] = {"<", "<<>>", "</>", "<a", "<a b='", "<!--", "<!-- x", "<p>&#99999999;</p>", "</div></div>x",
                       "<table><tr><td></table></td></tr>", "<style>", "<plaintext>", "<a =x>", "<x/ y>",
                       "\xFF\xFE\xC0\x80", "<div .>"};
  // Whatever the input, there must be a tree with an html root. The serializer's result is thrown
  // away: the call is there to walk the whole tree.
  for (const char* b : bad) {
    ElementRef root = doc(b);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->tag(), "html") << b;
    (void)root->html(true);
  }
}

}  // namespace

// child(n) and childCount() count elements only, whatever texts lie among
// them, through every way nodes come and go (an element with no texts
// among its nodes answers child(n) without a walk).
TEST(Tree, ChildrenByIndexSkipTheTextsThroughEveryChange) {
  Page p("<html><body><div id=d><b>1</b>two<i>3</i></div><div id=empty></div></body></html>");
  Element* d = p.find("div#d");
  ASSERT_NE(d, nullptr);
  // Rebuilds the expected children from nodes() at every call and compares childCount() and
  // child(n) with them. A failed ASSERT in the lambda leaves just the lambda, so the later steps
  // still run.
  auto expectChildren = [&](const char* after) {
    SCOPED_TRACE(after);
    std::vector<const Element*> els;
    for (const Element* c : d->nodes())
      if (!c->isText()) els.push_back(c);
    ASSERT_EQ(d->childCount(), els.size());
    for (size_t i = 0; i < els.size(); ++i) EXPECT_EQ(d->child(i), els[i]) << i;
    EXPECT_EQ(d->child(els.size()), nullptr);
  };
  expectChildren("the page");
  // nodes() counts texts too: index 1 is "two", between the b and the i.
  View::remove(d->nodes()[1]);  // the only text: indices go straight
  expectChildren("its text taken out");
  View::insert(d, 0, Element::makeText("zero"));
  expectChildren("a text put in first");
  // The nodes are now "zero", b, i, "a", u, "c", s, so child(2) must be the u, which is node 4.
  View::setHtml(d, "a<u>b</u>c<s>d</s>", SIH_APPEND_AFTER_LAST);
  expectChildren("texts and elements appended");
  View::setText(d, "only text");
  expectChildren("its content a text");
  View::setHtml(d, "<p>1</p><p>2</p><p>3</p>", SIH_REPLACE_CONTENT);
  expectChildren("elements only");
  // The swap puts an element from another parent at index 0, so both parents' nodes change at
  // once.
  View::swap(d->child(0), p.find("div#empty"));
  expectChildren("an element swapped with one elsewhere");
  // Mixes a text in again, so that the emptying below starts from texts and elements together.
  View::insert(d, 1, Element::makeText("x"));
  View::setHtml(d, "", SIH_REPLACE_CONTENT);
  expectChildren("all taken out");
}

// Rows set into a table hold no texts between them, as a page's own rows
// do: the line feeds that markup writes between them are left out.
TEST(Tree, RowsSetIntoATableHoldNoTexts) {
  Page p("<html><body><table id=t>\n<tr><td>0</td></tr>\n</table><select id=s></select></body></html>");
  Element* t = p.find("table#t");
  ASSERT_NE(t, nullptr);
  // Counts every node, so 1 shows that the line feeds on both sides of the row were dropped.
  EXPECT_EQ(t->nodes().size(), 1u);
  View::setHtml(t, "<tr><td>a</td></tr>\n<tr><td>b</td></tr>\n", SIH_APPEND_AFTER_LAST);
  // The markup goes in beside a row, so the table is what receives it and its line feeds are
  // dropped there too. The rows are then 0, c, a, b.
  View::setHtml(t->child(0), "\n<tr><td>c</td></tr>\n", SOH_INSERT_AFTER);
  EXPECT_EQ(t->nodes().size(), 4u);
  EXPECT_EQ(t->childCount(), 4u);
  View::setHtml(t->child(1)->child(0), " x ", SIH_REPLACE_CONTENT);  // a cell keeps its text
  EXPECT_EQ(t->child(1)->child(0)->innerText(), " x ");
}
