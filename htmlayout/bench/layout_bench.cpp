// Timings of the layout on a page with a 2000-row table (the terminals list
// of a large site): a full layout, and a change of the hovered row, done
// the way the window does it (state change, styles brought up to date,
// then either the cheap restyle of the boxes or a full layout), and a
// header clicked to sort the rows, with the layout brought up to date the
// way the window does it.
//
// Usage: layout_bench [rows] [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "layout.h"
#include "tester.h"
#include "view.h"

using namespace hl;

namespace {

struct FixedMeasurer : TextMeasurer {
  int textWidth(const FontSpec&, const unsigned short*, size_t units) override { return 7 * static_cast<int>(units); }
  int lineHeight(const FontSpec& f) override { return f.size + 2; }
};

std::string makePage(int rows) {
  std::string html =
      "<html><head><style>"
      "body { margin:0 } table { width:100%; behavior:sortable-grid } td { padding:2px 4px }"
      "tr:hover { background-color:#e5f1fb } tr:current { background-color:#0078d7; color:white }"
      "</style></head><body><div style=\"height:*; overflow:auto\"><table fixedrows=1>"
      "<tr><th id=name>Name</th><th id=address>Address</th><th>Group</th><th>State</th></tr>";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    html += "<tr id=r" + n + "><td>term-" + n + "</td><td>00:11:22:33:" + n + "</td><td>group " +
            std::to_string(i % 7) + "</td><td>online</td></tr>";
  }
  html += "</table></div></body></html>";
  return html;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void hoverChain(Element* e, bool on) {
  for (; e; e = e->parent()) e->state = on ? (e->state | STATE_HOVER) : (e->state & ~STATE_HOVER);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
  const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
  View* v = View::create(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  v->loadUtf8(makePage(rows));
  std::printf("rows %d: load and style %.2f ms\n", rows, msSince(t0));
  FixedMeasurer m;
  Layout layout(m);
  double full = 0;
  for (int i = 0; i < repeats; ++i) {
    t0 = std::chrono::steady_clock::now();
    layout.run(*v, 1000, 700);
    full += msSince(t0);
  }
  std::printf("full layout: %.2f ms\n", full / repeats);

  // Hover moving from row to row, the old way: every change restyles the
  // whole document and lays it out again.
  Element* hovered = nullptr;
  double oldWay = 0;
  for (int i = 0; i < repeats; ++i) {
    Element* row = layout.hitTest(50, 40 + (i % 10) * 18).element;
    t0 = std::chrono::steady_clock::now();
    hoverChain(hovered, false);
    hoverChain(row, true);
    hovered = row;
    v->stylesChanged();
    v->ensureStyles();
    layout.run(*v, 1000, 700);
    oldWay += msSince(t0);
  }
  std::printf("hover change, full restyle and layout: %.2f ms\n", oldWay / repeats);
  hoverChain(hovered, false);
  v->stylesChanged();
  v->ensureStyles();
  layout.run(*v, 1000, 700);

  // The way the window does it now: the view marks what the hover change
  // affects, the styles of those elements are recomputed, and the boxes
  // take the new colours without a new layout.
  std::vector<ElementRef> changed;
  v->takeStyleChanges(changed);
  double newWay = 0;
  int relaid = 0;
  for (int i = 0; i < repeats; ++i) {
    Element* row = layout.hitTest(50, 40 + (i % 10) * 18).element;
    t0 = std::chrono::steady_clock::now();
    v->setHover(row);
    v->ensureStyles();
    std::vector<Element*> els;
    const bool all = v->takeStyleChanges(changed);
    for (const ElementRef& e : changed) els.push_back(e.get());
    if (all || !layout.restyle(*v, els)) {
      layout.run(*v, 1000, 700);
      ++relaid;
    }
    newWay += msSince(t0);
  }
  std::printf("hover change, marked restyle: %.3f ms (%d of %d needed a layout)\n", newWay / repeats, relaid,
              repeats);

  // A header clicked: the sortable grid sorts the rows, the layout moves
  // them (the view names what changed, as for the window).
  Driver driver(v);
  std::vector<ElementRef> laid;
  v->takeLayoutChanges(laid);  // the new document's: the runs above laid it out
  double sorting = 0, relayout = 0;
  for (int i = 0; i < repeats; ++i) {
    t0 = std::chrono::steady_clock::now();
    driver.click(driver.find(i % 2 ? "#address" : "#name"));
    sorting += msSince(t0);
    t0 = std::chrono::steady_clock::now();
    v->ensureStyles();
    std::vector<ElementRef> styled;
    const bool all = v->takeStyleChanges(styled) | v->takeLayoutChanges(laid);
    std::vector<Element*> els;
    for (const ElementRef& e : styled) els.push_back(e.get());
    for (const ElementRef& e : laid) els.push_back(e.get());
    if (all) layout.run(*v, 1000, 700);
    else layout.update(*v, els, 1000, 700);
    relayout += msSince(t0);
  }
  std::printf("header sort: %.2f ms, its layout update: %.2f ms\n", sorting / repeats, relayout / repeats);
  v->destroy();
  return 0;
}
