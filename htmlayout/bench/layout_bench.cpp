// Timings of the engine without a window (not a test: run it by hand, or
// under a profiler): the configurator's real main page (main_page.h) with
// a list of N terminals, each interaction a user has there done as the
// core takes it and followed by what the window does before it paints
// (styles brought up to date, then the boxes restyled, updated or laid out
// again, as window.cpp's ensureLayout decides).  Text is measured by a
// fixed-width measurer, nothing is painted.  Prints one line per
// interaction: name, median and the single runs' fastest, in microseconds
// (the form html_bench prints under Wine).
//
// Usage: layout_bench [rows] [repeats] [interaction]
#include <algorithm>
#include <atomic>
#include <new>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

#include "layout.h"
#include "main_page.h"
#include "tester.h"
#include "view.h"

using namespace hl;

namespace {

// Every allocation of the program counted: what a build costs on a heap
// whose allocations are dear (Wine's), whatever else the machine runs.
std::atomic<uint64_t> g_allocations{0};

// The thread's processor time: a build's cost whatever else the machine runs.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct FixedMeasurer : TextMeasurer {
  int textWidth(const FontSpec&, const unsigned short*, size_t units) override { return 7 * static_cast<int>(units); }
  int lineHeight(const FontSpec& f) override { return f.size + 2; }
};

// What the window keeps between paints, and its ensureLayout.
struct Window {
  View* v = nullptr;
  FixedMeasurer m;
  Layout layout{m};
  int w = 1000, h = 560;  // the window html_bench makes, where 20 rows already scroll
  uint64_t revision = 0;
  bool scrolled = false;
  int whole = 0;  // whole layouts since the start

  void settle() {
    v->ensureStyles();
    std::vector<ElementRef> styled, laid;
    const bool allStyled = v->takeStyleChanges(styled);
    const bool allLaid = v->takeLayoutChanges(laid);
    const uint64_t now = v->layoutRevision();
    if (!allStyled && !allLaid && layout.root()) {
      std::vector<Element*> els;
      for (const ElementRef& e : styled) els.push_back(e.get());
      if (!els.empty() && layout.restyle(*v, els)) els.clear();
      if (els.empty() && laid.empty() && !scrolled) {
        revision = now;
        return;
      }
      for (const ElementRef& e : laid) els.push_back(e.get());
      layout.update(*v, els, w, h);
      if (!layout.lastUpdatePartial()) ++whole;
    } else {
      layout.run(*v, w, h);
      ++whole;
    }
    scrolled = false;
    revision = now;
  }
};

}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// (the pair of the new above: the compiler cannot see that it takes malloc's)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  const mainpage::BenchRun run = mainpage::benchRun(argc, argv, HL_VKC_PAGES, HL_VKC_SKIN);
  if (!run.page.error.empty()) return 1;
  const int rows = run.rows, repeats = run.repeats;
  const std::string& only = run.only;
  const mainpage::Page& page = run.page;
  Window win;
  win.v = View::create(nullptr);
  View& v = *win.v;
  Driver driver(win.v);
  auto t0 = std::chrono::steady_clock::now();
  v.loadUtf8(page.html);
  win.settle();
  std::fprintf(stderr, "rows %d: loaded and laid out in %.1f ms\n", rows,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  Element* table = driver.find("table#terminals_list");
  if (!table) {
    std::fprintf(stderr, "no terminals list\n");
    return 1;
  }
  auto row = [&](size_t i) { return table->child(i + 1); };  // after the header
  auto header = [&](size_t i) { return table->child(0)->child(i); };
  // the rows in sight: near the top of the list
  auto shownRow = [&](int n) { return row(static_cast<size_t>(2 + n % 5)); };
  driver.click(row(2));
  driver.pump();
  win.settle();

  Element* edit = driver.find("#terminal_host");
  int n = 0, added = 0;
  ElementRef fresh;
  struct Step {
    const char* name;
    std::function<void()> run;
    std::function<void()> after = nullptr;  // untimed, after each run
  };
  // the list at its top, where the rows that the steps use are in sight
  auto toTop = [&] {
    if (win.layout.scrollTo(table, 0, 0)) win.scrolled = true;
  };
  auto addRow = [&] {
    fresh = ElementRef(Element::makeElement("tr"));
    View::insertChild(table, 6, fresh.get());
    const std::string mac = "00:1A:2B:00:00:" + std::to_string(added++ % 90 + 10);
    View::setAttr(fresh.get(), "tlgID", &mac);
    View::setHtml(fresh.get(), mainpage::newRowCells(added), SIH_REPLACE_CONTENT);
  };
  auto removeRow = [&] {
    if (fresh) View::remove(fresh.get());
    fresh = ElementRef();
  };
  std::vector<Step> steps = {
      {"header sort", [&] { driver.click(header(n % 2 ? 1 : 2)); }},
      {"row click", [&] { driver.click(shownRow(n)); }},
      {"key down",
       [&] {
         driver.key(n % 8 < 4 ? 0x28 : 0x26);
         // the window brings the current row into view
         for (Element* r : table->nodes())
           if (!r->isText() && (r->state & STATE_CURRENT)) {
             win.settle();
             if (win.layout.scrollIntoView(r)) win.scrolled = true;
           }
       }},
      {"hover",
       [&] {
         Element* r = shownRow(n);
         v.setHover(r->child(n % 3));
         v.mouseInput(MOUSE_MOVE, r->child(n % 3), 0, 0, HL_POINT{3, 3});
       }},
      // down and up by turns from the top, so that every step scrolls the list
      {"wheel step",
       [&, k = 0]() mutable {
         if (win.layout.scrollBy(table, 0, (k++ % 2 ? -1 : 1) * 48)) win.scrolled = true;
       }},
      {"row text",
       [&] {
         Element* cell = row(4)->child(1);
         const std::string text = n % 2 ? "buh-77" : "sklad-12";
         View::setText(cell, text);
         View::setAttr(cell, "title", &text);
       }},
      {"row cells", [&] { View::setHtml(row(5), mainpage::newRowCells(n), SIH_REPLACE_CONTENT); }},
      // each added row goes again, and the one removed was added, untimed,
      // so that the list keeps its length
      {"row add", addRow, removeRow},
      {"row remove", removeRow, addRow},
      {"typing",
       [&] {
         if (n % 2) driver.key(0x08);
         else driver.type(edit, "a");
       }},
  };
  // A working day's rebuilds: the whole list written again (what the
  // configurator did for every change of the list), then the whole page
  // loaded again (its start and the switch back from the tools), [repeats]
  // times in a row each.  A build must cost no more the fiftieth time than
  // the first.
  auto session = [&](const char* name, const std::function<void()>& build) {
    std::vector<double> ms;
    uint64_t firstAllocations = 0, allocations = 0;
    for (int i = 0; i < repeats; ++i) {
      const double start = cpuMs();
      const uint64_t before = g_allocations.load();
      build();
      driver.pump();
      win.settle();
      ms.push_back(cpuMs() - start);
      allocations = g_allocations.load() - before;
      if (i == 0) firstAllocations = allocations;
      std::fprintf(stderr, "%s %d: %.1f ms, %llu allocations\n", name, i + 1, ms.back(),
                   static_cast<unsigned long long>(allocations));
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s x%d\tfirst %.1f ms\tmedian %.1f ms\tlast %.1f ms\tlast/first %.2f\tallocations first %llu last %llu\n", name,
                repeats, ms.front(), sorted[sorted.size() / 2], ms.back(), ms.back() / ms.front(),
                static_cast<unsigned long long>(firstAllocations), static_cast<unsigned long long>(allocations));
  };
  if (only == "list session") {
    session("list rebuild", [&] { View::setHtml(table, page.list, SIH_REPLACE_CONTENT); });
    v.destroy();
    return 0;
  }
  if (only == "page session") {
    session("page rebuild", [&] { v.loadUtf8(page.html); });
    v.destroy();
    return 0;
  }
  // The page left for a small one and loaded again by turns (the switch to
  // the tools and back): each way timed.
  if (only == "leave session") {
    bool small = false;
    session("page left or loaded", [&] {
      small = !small;
      v.loadUtf8(small ? std::string("<html><body><p>tools</p></body></html>") : page.html);
    });
    v.destroy();
    return 0;
  }
  for (Step& s : steps) {
    if (!only.empty() && only != s.name) continue;
    if (std::string(s.name) == "typing") {
      driver.click(driver.find("div[panel=panel-dhcp]"));
      driver.pump();
      win.settle();
      driver.type(edit, "t");
      win.settle();
    }
    toTop();
    win.settle();
    if (std::string(s.name) == "row remove") {
      addRow();
      driver.pump();
      win.settle();
    }
    const int wholeBefore = win.whole;
    std::vector<double> us;
    for (int i = 0; i < repeats; ++i, ++n) {
      const auto start = std::chrono::steady_clock::now();
      s.run();
      driver.pump();
      win.settle();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (s.after) {
        s.after();
        driver.pump();
        win.settle();
      }
    }
    std::sort(us.begin(), us.end());
    std::printf("%s\t%.1f\t%.1f\t%d whole layouts\n", s.name, us[us.size() / 2], us.front(), win.whole - wholeBefore);
  }
  v.destroy();
  return 0;
}
