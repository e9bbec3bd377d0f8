// Timings of the window (input, layout and painting) on the configurator's
// real main page (main_page.h: the markup its page builder writes, the
// skin's style sheets) with a list of N terminals, per interaction a user
// has there: a header clicked (the list sorted), a row clicked, a key that
// moves the current row, the pointer moving over the rows, a wheel step
// over the list, a key typed into a text field, one row's text changed,
// one row's cells written anew, a row added, a row removed.  Each is given
// as the window gets it and followed by the paint it causes.  Prints one
// line per interaction: name, median and the single runs' fastest, in
// microseconds.
//
// Usage (under Wine, with a display): html_bench.exe rows [repeats] [interaction]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "htmlayout.h"
#include "main_page.h"

namespace {

HWND g_hwnd = nullptr;

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HELEMENT find(const char* sel) {
  HELEMENT he = nullptr;
  HTMLayoutTestFind(g_hwnd, sel, &he);
  return he;
}

HELEMENT child(HELEMENT he, uint32_t n) {
  HELEMENT c = nullptr;
  HTMLayoutGetNthChild(he, n, &c);
  return c;
}

void paintNow() {
  HTMLayoutTestPump(g_hwnd);
  UpdateWindow(g_hwnd);
}

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

int n = 0;  // the runs so far

int main(int argc, char** argv) {
  const mainpage::BenchRun run = mainpage::benchRun(argc, argv, HL_VKC_PAGES, HL_VKC_SKIN);
  if (!run.page.error.empty()) return 1;
  const int repeats = run.repeats;
  const std::string& only = run.only;
  const mainpage::Page& page = run.page;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = hostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelkorHtmlBench";
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassExW(&wc);
  // the configurator's main window at a size where 20 rows already scroll
  g_hwnd = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1000, 560,
                           nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(g_hwnd, SW_SHOWNORMAL);
  const std::string utf8 = "\xEF\xBB\xBF" + page.html;
  if (!HTMLayoutLoadHtml(g_hwnd, utf8.data(), static_cast<uint32_t>(utf8.size()))) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  paintNow();
  HELEMENT table = find("table#terminals_list");
  HELEMENT host = find("#terminal_host");
  if (!table || !host) {
    std::fprintf(stderr, "no terminals list or host field\n");
    return 1;
  }
  HELEMENT head = child(table, 0);
  HL_RECT list{};
  HTMLayoutGetElementLocation(table, &list, VIEW_RELATIVE | BORDER_BOX);
  auto wheel = [&](int steps) {
    POINT pt{(list.left + list.right) / 2, (list.top + list.bottom) / 2};
    ClientToScreen(g_hwnd, &pt);
    SendMessageW(g_hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, steps * WHEEL_DELTA), MAKELPARAM(pt.x, pt.y));
  };
  // the rows in sight at the top of the list: what is there now (a sort
  // moves rows), the list scrolled to its top first
  HELEMENT row = nullptr;
  auto topRow = [&] { row = child(table, static_cast<uint32_t>(3 + n % 5)); };
  auto toTop = [&] {
    for (int i = 0; i < 200; ++i) wheel(1);
  };
  HTMLayoutTestClick(child(table, 3));
  paintNow();

  int added = 0;
  HELEMENT fresh = nullptr;
  auto addRow = [&] {
    HTMLayoutCreateElement("tr", nullptr, &fresh);
    HTMLayoutInsertElement(fresh, table, 7);
    const std::wstring mac = wide("00:1A:2B:00:00:" + std::to_string(added++ % 90 + 10));
    HTMLayoutSetAttributeByName(fresh, "tlgID", reinterpret_cast<const HL_WCHAR*>(mac.c_str()));
    const std::string cells = mainpage::newRowCells(added);
    HTMLayoutSetElementHtml(fresh, cells.data(), static_cast<uint32_t>(cells.size()), SIH_REPLACE_CONTENT);
  };
  auto removeRow = [&] {
    if (!fresh) return;
    HTMLayoutDeleteElement(fresh);
    HTMLayout_UnuseElement(fresh);
    fresh = nullptr;
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    std::function<void()> before = nullptr;  // once, untimed
    std::function<void()> after = nullptr;   // after each run, untimed
    std::function<void()> prepare = nullptr;  // before each run, untimed
  };
  std::vector<Step> steps = {
      {"header sort", [&] { HTMLayoutTestClick(child(head, n % 2 ? 1 : 2)); }},
      {"row click", [&] { HTMLayoutTestClick(row); }, toTop, nullptr, topRow},
      {"key down", [&] { HTMLayoutTestKey(g_hwnd, n % 8 < 4 ? VK_DOWN : VK_UP, 0); }},
      {"hover",
       [&] {
         HL_RECT r{};
         HTMLayoutGetElementLocation(row, &r, VIEW_RELATIVE | BORDER_BOX);
         SendMessageW(g_hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 10 + n % 3 * 40, (r.top + r.bottom) / 2));
       },
       toTop, nullptr, topRow},
      // down and up by turns from the top, so that every step scrolls the list
      {"wheel step", [&, k = 0]() mutable { wheel(k++ % 2 ? 1 : -1); }, toTop},
      // a row in sight, as updateTerminalRow and updateTerminalsListRows write it
      {"row text",
       [&] {
         const std::string text = n % 2 ? "buh-77" : "sklad-12";
         HELEMENT host = child(row, 1);
         HTMLayoutSetElementText(host, text.data(), static_cast<uint32_t>(text.size()));
         const std::wstring title = wide(text);
         HTMLayoutSetAttributeByName(host, "title", reinterpret_cast<const HL_WCHAR*>(title.c_str()));
       },
       toTop, nullptr, topRow},
      {"row cells",
       [&] {
         const std::string cells = mainpage::newRowCells(n);
         HTMLayoutSetElementHtml(row, cells.data(), static_cast<uint32_t>(cells.size()), SIH_REPLACE_CONTENT);
       },
       toTop, nullptr, topRow},
      // each added row goes again, and the one removed was added, untimed,
      // so that the list keeps its length
      {"row add", addRow, toTop, removeRow},
      {"row remove", removeRow,
       [&] {
         toTop();
         addRow();
       },
       addRow},
      {"typing",
       [&] {
         if (n % 2) HTMLayoutTestKey(g_hwnd, VK_BACK, 0);
         else HTMLayoutTestType(host, "a");
       },
       [&] {
         HTMLayoutTestClick(find("div[panel=panel-dhcp]"));  // the tab of the terminal's host name
         HTMLayoutTestType(host, "t");
       }},
  };
  for (Step& s : steps) {
    if (!only.empty() && only != s.name) continue;
    if (s.before) {
      s.before();
      paintNow();
    }
    std::vector<double> us;
    for (int i = 0; i < repeats; ++i, ++n) {
      if (s.prepare) s.prepare();
      const auto t0 = std::chrono::steady_clock::now();
      s.run();
      paintNow();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      if (s.after) {
        s.after();
        paintNow();
      }
    }
    std::sort(us.begin(), us.end());
    std::printf("%s\t%.0f\t%.0f\n", s.name, us[us.size() / 2], us.front());
  }
  removeRow();
  DestroyWindow(g_hwnd);
  return 0;
}
