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
