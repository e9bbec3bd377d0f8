// The sortable grid: a press on a header cell sorts the data rows by that
// column, ascending then descending, with the header mark; cells compare as
// numbers or as texts without case; the current row stays current.
#include "test_util.h"

using namespace hl;
using namespace hltest;

namespace {

// The data rows' first-cell texts (or ids) in table order.
std::vector<std::string> column(Page& page, const char* table, bool ids = false) {
  std::vector<std::string> out;
  std::vector<Element*> rows = tableRows(page.find(table));
  for (size_t i = fixedRows(page.find(table)); i < rows.size(); ++i)
    out.push_back(ids ? rows[i]->attrOr("id") : collapseSpace(rows[i]->child(0)->innerText()));
  return out;
}

// Header clicks as "cell:column" (the event's reason).
struct HeaderClicks : Handler {
  bool handle(Element*, uint32_t group, void* params) override {
    auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
    if (group != HANDLE_BEHAVIOR_EVENT || p->cmd != TABLE_HEADER_CLICK) return false;
    seen.push_back(idOf(p->he) + ":" + std::to_string(p->reason));
    return take;
  }
  std::vector<std::string> seen;
  bool take = false;
};

const char* kTerminals =
    "<style>table { behavior: sortable-grid }</style>"
    "<table id=t fixedrows=1><tr><th id=mac>MAC</th><th id=host>Host</th><th id=ip>IP</th></tr>"
    "<tr id=a><td>00:11:22:33:44:0A</td><td>zeta</td><td>10.0.0.10</td></tr>"
    "<tr id=b><td>00:11:22:33:44:10</td><td>Alpha</td><td>10.0.0.9</td></tr>"
    "<tr id=c><td>00:11:22:33:44:9F</td><td>beta</td><td>9.0.0.1</td></tr></table>";

TEST(SortableGrid, HeaderClickSortsTogglesAndKeepsTheCurrentRow) {
  Page page(kTerminals);
  Element* table = page.find("#t");
  auto clicks = std::make_shared<HeaderClicks>();
  page.view->attachWindowHandler(clicks);
  std::vector<Seen> log;
  recordWindow(page.view, &log, HANDLE_BEHAVIOR_EVENT);
  page.driver.click(page.find("#b td"));
  page.driver.pump();
  log.clear();

  auto marks = [&] {
    return page.find("#mac")->attrOr("sort", "-") + page.find("#host")->attrOr("sort", "-") +
           page.find("#ip")->attrOr("sort", "-");
  };
  page.driver.click(page.find("#ip"));
  EXPECT_EQ(column(page, "#t", true), (std::vector<std::string>{"c", "b", "a"}));  // 9.0.0.1, 10.0.0.9, 10.0.0.10
  EXPECT_EQ(marks(), "--asc");
  page.driver.click(page.find("#ip"));
  EXPECT_EQ(column(page, "#t", true), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(marks(), "--desc");
  page.driver.click(page.find("#host"));
  EXPECT_EQ(column(page, "#t", true), (std::vector<std::string>{"b", "c", "a"}));  // Alpha, beta, zeta
  EXPECT_EQ(marks(), "-asc-");
  page.driver.click(page.find("#mac"));
  EXPECT_EQ(column(page, "#t", true), (std::vector<std::string>{"a", "b", "c"}));  // 0A, 10, 9F as written
  EXPECT_EQ(clicks->seen, (std::vector<std::string>{"ip:2", "ip:2", "host:1", "mac:0"}));

  // The row stays current, no row click comes of a sort, and the arrow keys
  // follow the new order.
  page.driver.pump();
  EXPECT_EQ(behaviorEvents(log).size(), 4u);  // the four header clicks only
  HL_ELEMENT_METHOD_PARAMS m{GRID_CURRENT_ROW, 0, nullptr};
  ASSERT_TRUE(page.view->callMethod(table, reinterpret_cast<HL_METHOD_PARAMS*>(&m)));
  EXPECT_EQ(fromH(m.element), page.find("#b"));
  page.driver.click(page.find("#host"));  // b, c, a
  page.view->setFocus(table);
  page.driver.key(0x28);
  EXPECT_TRUE(page.find("#c")->state & STATE_CURRENT);
  EXPECT_EQ(page.driver.findAll("tr:current").size(), 1u);
}

TEST(SortableGrid, CellsCompareAsNumbersOrAsTextsWithoutCase) {
  const std::string alpha = "\xD0\xB0\xD0\xBB\xD1\x8C\xD1\x84\xD0\xB0", gamma = "\xD0\x93\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0",
                    none = "\xD0\x91\xD0\xB5\xD0\xB7 \xD0\xB2\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD0\xB8";
  struct Case {
    std::vector<std::string> cells, ascending, descending;  // descending empty: the reverse
  } cases[] = {
      {{"10", "9", "-1", "2.5", "007", "-0"}, {"-1", "-0", "2.5", "007", "9", "10"}, {}},
      {{"5.0.10", "5.0.7 (?)", none}, {"5.0.7 (?)", "5.0.10", none}, {}},
      // Latin before Cyrillic, case ignored in both; equal texts keep their order both ways
      {{gamma, "beta", alpha, "BETA", "Alpha"}, {"Alpha", "beta", "BETA", alpha, gamma}, {gamma, alpha, "beta", "BETA", "Alpha"}},
      {{"host10", "host9", "Host1"}, {"Host1", "host10", "host9"}, {}},  // digits glued to letters: as written
      {{"abc", "", "12"}, {"", "12", "abc"}, {}},
      // fractions by value, trailing zeros and a plus sign aside
      {{"1.50", "-2", "+1.5", ".25", "-0.5"}, {"-2", "-0.5", ".25", "1.50", "+1.5"}, {"1.50", "+1.5", ".25", "-0.5", "-2"}},
      // white space inside a cell collapses; leading zeros of a number in a text do not count
      {{"10.0.0.010", " 10.0.0.9 ", "10.0.0.8"}, {"10.0.0.8", "10.0.0.9", "10.0.0.010"}, {}},
      // the Cyrillic Ё (outside А-Я) folds too, and sorts after е
      {{"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", "\xD0\xB5\xD0\xBB\xD1\x8C", "\xD1\x91\xD0\xB6"},
       {"\xD0\xB5\xD0\xBB\xD1\x8C", "\xD1\x91\xD0\xB6", "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0"}, {}},
  };
  for (const Case& c : cases) {
    std::string html = "<style>table { behavior: sortable-grid }</style><table id=t fixedrows=1><tr><th id=h>V</th></tr>";
    for (const std::string& cell : c.cells) html += "<tr><td>" + cell + "</td></tr>";
    Page page(html + "</table>");
    page.driver.click(page.find("#h"));
    EXPECT_EQ(column(page, "#t"), c.ascending) << c.cells[0];
    page.driver.click(page.find("#h"));
    const std::vector<std::string> reverse(c.ascending.rbegin(), c.ascending.rend());
    EXPECT_EQ(column(page, "#t"), c.descending.empty() ? reverse : c.descending) << c.cells[0];
  }
}

TEST(SortableGrid, ATakenHeaderClickOrAPlainGridDoesNotSort) {
  const char* rows = "<tr><td>b</td><td>x</td><td>2</td></tr><tr><td>a</td><td>y</td><td>10</td></tr>"
                     "<tr><td>c</td><td>z</td><td>1</td></tr></table>";
  // The program takes the header click: no sort, no mark.
  Page taken(std::string("<style>table { behavior: sortable-grid }</style><table id=t fixedrows=1>"
                         "<tr><th id=ab colspan=2>AB</th><th id=n>N</th></tr>") + rows);
  auto clicks = std::make_shared<HeaderClicks>();
  clicks->take = true;
  taken.view->attachWindowHandler(clicks);
  taken.driver.click(taken.find("#ab"));
  EXPECT_EQ(column(taken, "#t"), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_FALSE(taken.find("#ab")->hasAttr("sort"));
  // A spanning header cell counts its columns: N is column 2.
  clicks->take = false;
  taken.driver.click(taken.find("#n"));
  EXPECT_EQ(clicks->seen, (std::vector<std::string>{"ab:0", "n:2"}));
  EXPECT_EQ(column(taken, "#t"), (std::vector<std::string>{"c", "b", "a"}));  // 1, 2, 10
  // The plain grid only reports the click.
  Page plain(std::string("<style>table { behavior: grid }</style><table id=t fixedrows=1>"
                         "<tr><th id=ab colspan=2>AB</th><th id=n>N</th></tr>") + rows);
  plain.driver.click(plain.find("#n"));
  EXPECT_EQ(column(plain, "#t"), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_FALSE(plain.find("#n")->hasAttr("sort"));
}

}  // namespace
