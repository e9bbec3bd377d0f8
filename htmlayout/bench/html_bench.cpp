// Timings of the window (layout and painting) on the configurator's main
// page with a list of N terminals, per interaction: a row clicked and
// painted, a key down in the list, a wheel step, one row's text changed,
// a header clicked (the list sorted).  Prints one line per interaction:
// name, median and the single runs' fastest, in microseconds.
//
// Usage (under Wine, with a display): html_bench.exe rows [repeats]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "htmlayout.h"

namespace {

HWND g_hwnd = nullptr;

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string page(int rows) {
  std::string html =
      "<html><head><style>"
      "body { margin:0; font: 9pt Tahoma } #tools { height: 30px; background-color: #eef } "
      "#list { height: 180px; overflow: auto; border: 1px solid #999 } table { width: 100%; behavior: sortable-grid } "
      "th { background-color: #ddd } td { padding: 1px 4px } "
      "tr:current { background-color: #0078d7; color: white } tr:hover { background-color: #e5f1fb }"
      "#status { height: 20px }"
      "</style></head><body><div id=tools><button>Добавить</button> <button>Удалить</button></div>"
      "<div id=list><table id=grid fixedrows=1><tr><th id=mac>MAC</th><th id=ip>IP</th><th id=name>Имя</th>"
      "<th id=ver>Версия</th><th id=state>Состояние</th></tr>";
  for (int i = 0; i < rows; ++i) {
    char row[400];
    std::snprintf(row, sizeof row,
                  "<tr id=r%d><td>00:1A:2B:%02X:%02X:%02X</td><td>10.%d.%d.%d</td><td>терминал-%d</td>"
                  "<td>5.0.%d</td><td id=s%d>%s</td></tr>",
                  i, (i * 7919) & 0xff, (i >> 8) & 0xff, i & 0xff, (i * 31) % 250, (i * 17) % 250, i % 250,
                  (i * 7919) % 10007, i % 11, i, i % 3 ? "работает" : "выключен");
    html += row;
  }
  html += "</table></div><div id=status>готово</div></body></html>";
  return html;
}

HELEMENT find(const char* sel) {
  HELEMENT he = nullptr;
  HTMLayoutTestFind(g_hwnd, sel, &he);
  return he;
}

void paintNow() {
  HTMLayoutTestPump(g_hwnd);
  UpdateWindow(g_hwnd);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(20, std::atoi(argv[1])) : 2000;
  const int repeats = argc > 2 ? std::max(3, std::atoi(argv[2])) : 21;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = hostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelkorHtmlBench";
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassExW(&wc);
  g_hwnd = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1000, 700,
                           nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(g_hwnd, SW_SHOWNORMAL);
  const std::string html = page(rows);
  const std::string utf8 = "\xEF\xBB\xBF" + html;
  if (!HTMLayoutLoadHtml(g_hwnd, utf8.data(), static_cast<uint32_t>(utf8.size()))) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  paintNow();
  HL_RECT list{};
  HTMLayoutGetElementLocation(find("#list"), &list, VIEW_RELATIVE | BORDER_BOX);

  int n = 0;
  struct Step {
    const char* name;
    std::function<void()> run;
  } steps[] = {
      {"row click", [&] { HTMLayoutTestClick(find(("#r" + std::to_string(3 + n % 5)).c_str())); }},
      {"key down", [&] { HTMLayoutTestKey(g_hwnd, n % 8 < 4 ? VK_DOWN : VK_UP, 0); }},
      // down and up by turns, so that every step scrolls the list (four
      // steps one way would reach the end of 20 rows, and a step there
      // scrolls nothing)
      {"wheel step",
       [&] {
         POINT pt{(list.left + list.right) / 2, (list.top + list.bottom) / 2};
         ClientToScreen(g_hwnd, &pt);
         SendMessageW(g_hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, (n % 2 ? 1 : -1) * WHEEL_DELTA), MAKELPARAM(pt.x, pt.y));
       }},
      {"row update",
       [&] {
         const std::string text = n % 2 ? "работает" : "загрузка";
         HTMLayoutSetElementText(find("#s4"), text.data(), static_cast<uint32_t>(text.size()));
       }},
      {"header sort", [&] { HTMLayoutTestClick(find(n % 2 ? "#name" : "#ip")); }},
  };
  for (Step& s : steps) {
    std::vector<double> us;
    for (int i = 0; i < repeats; ++i, ++n) {
      const auto t0 = std::chrono::steady_clock::now();
      s.run();
      paintNow();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%s\t%.0f\t%.0f\n", s.name, us[us.size() / 2], us.front());
  }
  DestroyWindow(g_hwnd);
  return 0;
}
