// Styles kept up to date by marking: state, attribute and tree changes
// restyle what the selectors make depend on them (no whole-document
// restyle), the list of changes the layout reads, the list of open popups
// and the wheel delta of mouse input.
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

std::string colorOf(const Element* e) {
  auto it = e->style.find("color");
  return it == e->style.end() ? "-" : it->second;
}

std::vector<std::string> ids(const std::vector<ElementRef>& v) {
  std::vector<std::string> out;
  for (const ElementRef& e : v) out.push_back(e->attrOr("id", e->tag()));
  return out;
}

}  // namespace

TEST(Styles, StateChangesRestyleWhatDependsOnThem) {
  const char* html =
      "<html><head><style>"
      "tr:current { color: red }"
      ".box:hover span { color: blue }"
      "li:checked + li { color: green }"
      "p:disabled { color: gray }"
      "</style></head><body>"
      "<table><tr id=r1><td id=c1>a</td></tr><tr id=r2><td>b</td></tr></table>"
      "<div id=box class=box><span id=s>x</span></div>"
      "<ul><li id=l1>1</li><li id=l2>2</li></ul>"
      "<div id=d><p id=p>t</p></div>"
      "</body></html>";
  struct Case {
    const char* changed;
    uint32_t state;
    const char* styled;
    const char* color;
  } cases[] = {
      {"#r1", STATE_CURRENT, "#r1", "red"},    // the element itself
      {"#box", STATE_HOVER, "#s", "blue"},     // a descendant
      {"#l1", STATE_CHECKED, "#l2", "green"},  // the next sibling
      {"#d", STATE_DISABLED, "#p", "gray"},    // :disabled looks up the tree
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    Page page(html);
    page.view->ensureStyles();
    Element* styled = page.find(c.styled);
    EXPECT_EQ(colorOf(styled), "-");
    std::vector<ElementRef> changes;
    page.view->takeStyleChanges(changes);
    View::setState(page.find(c.changed), c.state, 0);
    EXPECT_TRUE(page.view->stylesPending());
    page.view->ensureStyles();
    EXPECT_EQ(colorOf(styled), c.color);
    // the layout hears of the element changed and of the restyled one
    EXPECT_FALSE(page.view->takeStyleChanges(changes));
    std::vector<std::string> seen = ids(changes);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::string(c.changed + 1)), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::string(c.styled + 1)), seen.end());
    View::setState(page.find(c.changed), 0, c.state);
    page.view->ensureStyles();
    EXPECT_EQ(colorOf(styled), "-");
  }
}

TEST(Styles, StatesNoSelectorTestsRestyleNothing) {
  Page page("<html><head><style>tr:current { color: red }</style></head><body><p id=p>x</p></body></html>");
  page.view->ensureStyles();
  std::vector<ElementRef> changes;
  page.view->takeStyleChanges(changes);
  EXPECT_TRUE(page.view->setHover(page.find("#p")));
  EXPECT_FALSE(page.view->stylesPending());
  // the layout still hears of them: the engine's own look depends on states
  EXPECT_FALSE(page.view->takeStyleChanges(changes));
  EXPECT_EQ(ids(changes), (std::vector<std::string>{"p", "body", "html"}));
  EXPECT_FALSE(page.view->setHover(page.find("#p")));
}

TEST(Styles, AttributeAndTreeChangesRestyleTheirPart) {
  Page page(
      "<html><head><style>.hot { color: red } li:last-child { color: green }</style></head><body>"
      "<p id=p>x</p><ul id=u><li id=a>a</li></ul></body></html>");
  Element* p = page.find("#p");
  const std::string hot = "hot";
  View::setAttr(p, "class", &hot);
  page.view->ensureStyles();
  EXPECT_EQ(colorOf(p), "red");
  EXPECT_EQ(colorOf(page.find("#a")), "green");
  ASSERT_TRUE(View::setHtml(page.find("#u"), "<li id=b>b</li>", SIH_APPEND_AFTER_LAST));
  EXPECT_EQ(colorOf(page.find("#a")), "-");
  EXPECT_EQ(colorOf(page.find("#b")), "green");
  View::remove(page.find("#b"));
  page.view->ensureStyles();
  EXPECT_EQ(colorOf(page.find("#a")), "green");
}

TEST(Styles, PopupsAreListedInTheOrderTheyOpened) {
  Page page(
      "<html><head><style>menu:popup { color: red }</style></head><body>"
      "<button id=b type=menu>M<menu id=m><li id=i>sub<menu id=sub><li>x</li></menu></li></menu></button>"
      "</body></html>");
  View& v = *page.view;
  Element* m = page.find("#m");
  Element* sub = page.find("#sub");
  EXPECT_TRUE(v.openPopups().empty());
  v.showPopup(m, page.find("#b"), true);
  v.showPopup(sub, page.find("#i"), false);
  EXPECT_EQ(v.openPopups(), (std::vector<Element*>{m, sub}));
  v.ensureStyles();
  EXPECT_EQ(colorOf(m), "red");
  v.closePopup(m, false);  // its submenu goes with it
  EXPECT_TRUE(v.openPopups().empty());
  EXPECT_FALSE(sub->state & STATE_POPUP);
  v.ensureStyles();
  EXPECT_EQ(colorOf(m), "-");
  // a popup taken out of the document leaves the list
  v.showPopup(m, page.find("#b"), true);
  View::remove(page.find("#b"));
  EXPECT_TRUE(v.openPopups().empty());
}

TEST(Styles, MouseWheelCarriesItsDelta) {
  Page page("<html><body><div id=d>x</div></body></html>");
  std::vector<int32_t> deltas;
  struct Wheel : Handler {
    std::vector<int32_t>* out;
    bool handle(Element*, uint32_t group, void* params) override {
      auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
      if (group == HANDLE_MOUSE && p->cmd == MOUSE_WHEEL) out->push_back(p->wheelDelta);
      return false;
    }
  };
  auto h = std::make_shared<Wheel>();
  h->out = &deltas;
  View::attachHandler(page.find("#d"), h);
  page.view->mouseInput(MOUSE_WHEEL, page.find("#d"), 0, 0, {}, -1);
  page.view->mouseInput(MOUSE_WHEEL, page.find("#d"), 0, 0, {}, 1);
  EXPECT_EQ(deltas, (std::vector<int32_t>{-1, 1}));
}

namespace {

void allElements(Element* e, std::vector<Element*>& out) {
  if (e->isText()) return;
  out.push_back(e);
  for (Element* c : e->nodes()) allElements(c, out);
}

// Every element's declarations: computed through the cache, then each
// computed alone; the two must be the same.
void expectSharedEqualsAlone(Element* root, const std::vector<const StyleSheet*>& sheets, StyleCache& cache) {
  computeStyles(root, sheets, &cache);
  std::vector<Element*> all;
  allElements(root, all);
  std::vector<std::map<std::string, std::string>> shared;
  for (Element* e : all) shared.push_back(e->style);
  computeStyles(root, sheets);
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(shared[i], all[i]->style.map()) << all[i]->tag() << " " << all[i]->attrOr("id") << " #" << i;
}

}  // namespace

// A long list's rows and cells match the same rules: their declarations
// are computed once and shared, and come out as each element's computed
// alone, whatever the selectors test (classes, attributes, ids, states,
// places, siblings, the style attribute).  An element that differs in what
// a selector sees gets declarations of its own.
TEST(Styles, RowsThatMatchTheSameRulesShareTheirStyle) {
  StyleSheet master, page;
  master.parse(masterStyleSheet(), 0);
  page.parse(
      "table.list td { padding: 2px } table.list tr:hover { background: #eee } table.list tr:current { color: white }"
      "td.bad { color: red } tr:current td.bad { color: pink } tr[tmplt] td { color: gray } td#x3 { font-weight: bold }"
      "body > table > tr > td:first-child { border-right: 1px solid } td:last-child { width: * }"
      "table.list ~ button { margin: 3px } p + p { text-align: right } p:empty { height: 4px }",
      1);
  const std::vector<const StyleSheet*> sheets{&master, &page};
  std::string html = "<html><body><table class=list id=l>";
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    html += "<tr tlgID=m" + n + (i % 10 == 5 ? " tmplt=1" : "") + (i == 8 ? " style='color: blue'" : "") + "><td" +
            (i % 7 == 3 ? " class=bad" : "") + ">m" + n + "</td><td" + (i == 3 ? " id=x3" : "") + ">host-" + n +
            "</td><td>10.0.0." + n + "</td></tr>";
  }
  html += "</table><button id=b>x</button><p id=e></p><p id=f>y</p></body></html>";
  ElementRef doc = parseDocument(html);
  StyleCache cache(sheets);
  expectSharedEqualsAlone(doc.get(), sheets, cache);
  // the rows and their cells, bar those that differ, came from the cache
  EXPECT_GT(cache.hits(), 150u);

  auto row = [&](int i) { return doc->child(0)->child(0)->child(static_cast<size_t>(i)); };
  auto color = [&](int r, int c) { return colorOf(row(r)->child(static_cast<size_t>(c))); };
  EXPECT_EQ(color(11, 0), "-");
  EXPECT_EQ(color(3, 0), "red");   // the class
  EXPECT_EQ(color(15, 1), "gray");  // the attribute
  EXPECT_EQ(colorOf(row(8)), "blue");  // the style attribute
  EXPECT_EQ(row(3)->child(1)->style.count("font-weight"), 1u);  // the id
  EXPECT_EQ(row(4)->child(1)->style.count("font-weight"), 0u);
  EXPECT_EQ(row(4)->child(1)->style.count("width"), 0u);  // the place
  EXPECT_EQ(row(4)->child(2)->style.at("width"), "*");
  Element* body = doc->child(0);
  EXPECT_EQ(body->child(1)->style.count("margin"), 1u);  // the sibling
  EXPECT_EQ(body->child(3)->style.at("text-align"), "right");
  EXPECT_EQ(body->child(2)->style.at("height"), "4px");  // empty
  EXPECT_EQ(body->child(3)->style.count("height"), 0u);

  // states and attributes change: the same cache gives what computing
  // alone gives
  row(4)->state |= STATE_CURRENT;
  row(11)->state |= STATE_CURRENT;
  row(6)->state |= STATE_HOVER;
  row(9)->child(0)->setAttr("class", "bad");
  row(15)->removeAttr("tmplt");
  expectSharedEqualsAlone(doc.get(), sheets, cache);
  EXPECT_EQ(colorOf(row(4)), "white");
  EXPECT_EQ(colorOf(row(5)), "-");
  EXPECT_EQ(color(11, 0), "-");
  EXPECT_EQ(color(9, 0), "red");
  EXPECT_EQ(color(15, 1), "-");
  EXPECT_EQ(row(6)->style.count("background"), 1u);
  EXPECT_EQ(row(7)->style.count("background"), 0u);
  row(11)->child(0)->setAttr("class", "bad");
  expectSharedEqualsAlone(doc.get(), sheets, cache);
  EXPECT_EQ(color(11, 0), "pink");  // a state of the ancestor
}

// The view restyles through its cache: a row added to a long list is
// styled as its like, and the rows already there keep their declarations
// untouched (a sibling selector elsewhere on the page does not reach them).
TEST(Styles, ARowAddedRestylesItselfAlone) {
  std::string html =
      "<html><head><style>table.list td { padding: 2px } td.bad { color: red } table#l ~ button { margin: 3px }"
      "</style></head><body><div id=d><table class=list id=l>";
  for (int i = 0; i < 30; ++i) html += "<tr id=r" + std::to_string(i) + "><td>a</td><td>b</td></tr>";
  html += "</table><button id=b>x</button></div></body></html>";
  Page page(html);
  View& v = *page.view;
  std::vector<ElementRef> changes;
  v.takeStyleChanges(changes);
  v.takeLayoutChanges(changes);
  ElementRef row(Element::makeElement("tr"));
  ASSERT_TRUE(View::insertChild(page.find("#l"), 5, row.get()));
  const std::string id = "fresh";
  View::setAttr(row.get(), "id", &id);
  ASSERT_TRUE(View::setHtml(row.get(), "<td class=bad>c</td><td>d</td>", SIH_REPLACE_CONTENT));
  v.ensureStyles();
  EXPECT_EQ(colorOf(row->child(0)), "red");
  EXPECT_EQ(row->child(1)->style.at("padding"), "2px");
  EXPECT_FALSE(v.takeStyleChanges(changes));
  for (const ElementRef& e : changes) EXPECT_TRUE(e.get() == page.find("#l") || row->contains(e.get())) << ids({e})[0];
  // the layout hears of the table and the new row, not of the table's parent
  EXPECT_FALSE(v.takeLayoutChanges(changes));
  for (const ElementRef& e : changes) EXPECT_TRUE(e.get() == page.find("#l") || row->contains(e.get())) << ids({e})[0];
  // the table's own attribute reaches the button after it
  const std::string cls = "list other";
  View::setAttr(page.find("#l"), "class", &cls);
  v.ensureStyles();
  EXPECT_FALSE(v.takeLayoutChanges(changes));
  const std::vector<std::string> named = ids(changes);
  EXPECT_NE(std::find(named.begin(), named.end(), "d"), named.end());
}

// Where the selectors see the rows' places, a row added restyles the others.
TEST(Styles, ARowAddedRestylesTheOthersWhereTheirPlacesCount) {
  Page page(
      "<html><head><style>tr:first-child { color: green } tr + tr.x { color: red }</style></head><body>"
      "<table id=l><tr id=a><td>a</td></tr><tr id=b class=x><td>b</td></tr></table></body></html>");
  EXPECT_EQ(colorOf(page.find("#a")), "green");
  EXPECT_EQ(colorOf(page.find("#b")), "red");
  ASSERT_TRUE(View::setHtml(page.find("#l"), "<tr id=c class=x><td>c</td></tr>", SIH_INSERT_AT_START));
  EXPECT_EQ(colorOf(page.find("#c")), "green");
  EXPECT_EQ(colorOf(page.find("#a")), "-");
  EXPECT_EQ(colorOf(page.find("#b")), "red");
  View::remove(page.find("#c"));
  page.view->ensureStyles();
  EXPECT_EQ(colorOf(page.find("#a")), "green");
  // rows swapped: the places count, the rows are restyled
  ASSERT_TRUE(View::swap(page.find("#a"), page.find("#b")));
  page.view->ensureStyles();
  EXPECT_EQ(colorOf(page.find("#b")), "green");
  EXPECT_EQ(colorOf(page.find("#a")), "-");
}
