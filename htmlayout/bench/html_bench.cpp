// Timings of the window (input, layout and painting) on the configurator's
// real main page (main_page.h: the markup its page builder writes, the
// skin's style sheets) with lists of several lengths, per interaction a
// user has there: a header clicked (the list sorted), a row clicked, a key
// that moves the current row, the pointer moving over the rows, a wheel
// step over the list, a key typed into a text field, one row's text
// changed, one row's cells written anew, a row added, a row removed.  Each
// is given as the window gets it and followed by the paint it causes: the
// run ends when the window has no region left to paint, once the
// UpdateWindow after the input has returned from the WM_PAINT it sent
// (the window's procedure counts its paints: a run that caused none is an
// error, not a time).
//
// Each length has a window of its own, side by side, and the runs of one
// interaction go to the windows by turns (which goes first alternates), so
// that whatever else loads the machine slows every length alike and the
// ratios between lengths hold.  Prints one line per interaction and length:
// name, rows, median and the single runs' fastest, in microseconds.
//
// Usage (under Wine, with a display at least 2,020 pixels wide for two
// lengths): html_bench.exe rows[,rows...] [repeats] [interaction]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "htmlayout.h"
#include "main_page.h"

namespace {

unsigned g_paints = 0;  // WM_PAINTs handled, of every window

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) ++g_paints;
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HELEMENT find(HWND hwnd, const char* sel) {
  HELEMENT he = nullptr;
  HTMLayoutTestFind(hwnd, sel, &he);
  return he;
}

HELEMENT child(HELEMENT he, uint32_t n) {
  HELEMENT c = nullptr;
  HTMLayoutGetNthChild(he, n, &c);
  return c;
}

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

struct Step {
  const char* name;
  std::function<void()> run;
  std::function<void()> before = nullptr;   // once, untimed
  std::function<void()> after = nullptr;    // after each run, untimed
  std::function<void()> prepare = nullptr;  // before each run, untimed
};

// One list length in a window of its own, and its interactions.
struct Bench {
  int rows = 0;
  HWND hwnd = nullptr;
  HELEMENT table = nullptr, host = nullptr, head = nullptr;
  HL_RECT list{};
  HELEMENT row = nullptr;  // a row in sight at the top of the list
  HELEMENT fresh = nullptr;
  int added = 0;
  int n = 0;  // the runs so far
  std::vector<Step> steps;
  std::vector<double> us;  // the current interaction's runs

  // The posted events run, then the paint they and the input asked for.
  void paintNow() {
    HTMLayoutTestPump(hwnd);
    UpdateWindow(hwnd);
  }
  bool unpainted = false;  // a run that caused no paint

  bool open(const mainpage::Page& page, const wchar_t* cls, int left) {
    // the configurator's main window at a size where 20 rows already scroll
    hwnd = CreateWindowExW(0, cls, L"bench", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left, 0, 1000, 560, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    const std::string utf8 = "\xEF\xBB\xBF" + page.html;
    if (!HTMLayoutLoadHtml(hwnd, utf8.data(), static_cast<uint32_t>(utf8.size()))) {
      std::fprintf(stderr, "the page did not load\n");
      return false;
    }
    paintNow();
    table = find(hwnd, "table#terminals_list");
    host = find(hwnd, "#terminal_host");
    if (!table || !host) {
      std::fprintf(stderr, "no terminals list or host field\n");
      return false;
    }
    head = child(table, 0);
    HTMLayoutGetElementLocation(table, &list, VIEW_RELATIVE | BORDER_BOX);
    HTMLayoutTestClick(child(table, 3));
    paintNow();
    makeSteps();
    return true;
  }

  void wheel(int steps) {
    POINT pt{(list.left + list.right) / 2, (list.top + list.bottom) / 2};
    ClientToScreen(hwnd, &pt);
    SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, steps * WHEEL_DELTA), MAKELPARAM(pt.x, pt.y));
  }
  // what is there now (a sort moves rows)
  void topRow() { row = child(table, static_cast<uint32_t>(3 + n % 5)); }
  void toTop() {
    for (int i = 0; i < 200; ++i) wheel(1);
  }
  void addRow() {
    HTMLayoutCreateElement("tr", nullptr, &fresh);
    HTMLayoutInsertElement(fresh, table, 7);
    const std::wstring mac = wide("00:1A:2B:00:00:" + std::to_string(added++ % 90 + 10));
    HTMLayoutSetAttributeByName(fresh, "tlgID", reinterpret_cast<const HL_WCHAR*>(mac.c_str()));
    const std::string cells = mainpage::newRowCells(added);
    HTMLayoutSetElementHtml(fresh, cells.data(), static_cast<uint32_t>(cells.size()), SIH_REPLACE_CONTENT);
  }
  void removeRow() {
    if (!fresh) return;
    HTMLayoutDeleteElement(fresh);
    HTMLayout_UnuseElement(fresh);
    fresh = nullptr;
  }

  void makeSteps() {
    auto toTop = [this] { this->toTop(); };
    auto topRow = [this] { this->topRow(); };
    auto addRow = [this] { this->addRow(); };
    auto removeRow = [this] { this->removeRow(); };
    steps = {
        {"header sort", [this] { HTMLayoutTestClick(child(head, n % 2 ? 1 : 2)); }},
        {"row click", [this] { HTMLayoutTestClick(row); }, toTop, nullptr, topRow},
        {"key down", [this] { HTMLayoutTestKey(hwnd, n % 8 < 4 ? VK_DOWN : VK_UP, 0); }},
        {"hover",
         [this] {
           HL_RECT r{};
           HTMLayoutGetElementLocation(row, &r, VIEW_RELATIVE | BORDER_BOX);
           SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 10 + n % 3 * 40, (r.top + r.bottom) / 2));
         },
         toTop, nullptr, topRow},
        // down and up by turns from the top, so that every step scrolls the list
        {"wheel step", [this, k = 0]() mutable { wheel(k++ % 2 ? 1 : -1); }, toTop},
        // a row in sight, as updateTerminalRow and refreshTerminalsList write it
        {"row text",
         [this] {
           const std::string text = n % 2 ? "buh-77" : "sklad-12";
           HELEMENT cell = child(row, 1);
           HTMLayoutSetElementText(cell, text.data(), static_cast<uint32_t>(text.size()));
           const std::wstring title = wide(text);
           HTMLayoutSetAttributeByName(cell, "title", reinterpret_cast<const HL_WCHAR*>(title.c_str()));
         },
         toTop, nullptr, topRow},
        {"row cells",
         [this] {
           const std::string cells = mainpage::newRowCells(n);
           HTMLayoutSetElementHtml(row, cells.data(), static_cast<uint32_t>(cells.size()), SIH_REPLACE_CONTENT);
         },
         toTop, nullptr, topRow},
        // each added row goes again, and the one removed was added, untimed,
        // so that the list keeps its length
        {"row add", addRow, toTop, removeRow},
        {"row remove", removeRow,
         [this] {
           this->toTop();
           this->addRow();
         },
         addRow},
        {"typing",
         [this] {
           if (n % 2) HTMLayoutTestKey(hwnd, VK_BACK, 0);
           else HTMLayoutTestType(host, "a");
         },
         [this] {
           HTMLayoutTestClick(find(hwnd, "div[panel=panel-dhcp]"));  // the tab of the terminal's host name
           HTMLayoutTestType(host, "t");
         }},
    };
  }

  void runOnce(Step& s) {
    if (s.prepare) s.prepare();
    const unsigned paints = g_paints;
    const auto t0 = std::chrono::steady_clock::now();
    s.run();
    paintNow();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (g_paints == paints) unpainted = true;
    if (s.after) {
      s.after();
      paintNow();
    }
    ++n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (const char* p = argc > 1 ? argv[1] : "20,2000"; *p;) {
    char* end = nullptr;
    sizes.push_back(std::max(20, static_cast<int>(std::strtol(p, &end, 10))));
    if (end == p) {
      std::fprintf(stderr, "rows: a list of numbers, as 20,2000\n");
      return 1;
    }
    p = *end == ',' ? end + 1 : end;
  }
  const int repeats = argc > 2 ? std::max(3, std::atoi(argv[2])) : 21;
  const std::string only = argc > 3 ? argv[3] : "";

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = hostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelkorHtmlBench";
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassExW(&wc);
  std::vector<std::unique_ptr<Bench>> benches;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const mainpage::Page page = mainpage::benchPage(HL_VKC_PAGES, HL_VKC_SKIN, sizes[i]);
    if (!page.error.empty()) return 1;
    benches.push_back(std::make_unique<Bench>());
    benches.back()->rows = sizes[i];
    // side by side: a window another covers would paint nothing
    if (!benches.back()->open(page, wc.lpszClassName, static_cast<int>(i) * 1010)) return 1;
  }
  for (size_t k = 0; k < benches.front()->steps.size(); ++k) {
    const char* name = benches.front()->steps[k].name;
    if (!only.empty() && only != name) continue;
    for (auto& b : benches) {
      Step& s = b->steps[k];
      if (s.before) {
        s.before();
        b->paintNow();
      }
      b->us.clear();
    }
    for (int i = 0; i < repeats; ++i) {
      for (size_t j = 0; j < benches.size(); ++j) {
        Bench& b = *benches[i % 2 ? benches.size() - 1 - j : j];
        b.runOnce(b.steps[k]);
      }
    }
    for (auto& b : benches) {
      if (b->unpainted) {
        std::fprintf(stderr, "%s at %d rows: a run caused no paint\n", name, b->rows);
        return 1;
      }
      std::sort(b->us.begin(), b->us.end());
      std::printf("%s\t%d\t%.0f\t%.0f\n", name, b->rows, b->us[b->us.size() / 2], b->us.front());
    }
  }
  for (auto& b : benches) {
    b->removeRow();
    DestroyWindow(b->hwnd);
  }
  return 0;
}
