// mainbench: the main window's timings under Wine and Xvfb, not shipped.
// scripts/bench/vkc.sh runs it; every time is taken inside the program from
// the entry of wmain, so Wine's own start-up is left out.
//
//   mainbench start <programs> <data> [<page>]
//       the configurator's start-up as vkcMain does it from the install
//       folders on (no single-instance question), over the roots given:
//       prints "store <ms>" (loadTerminals alone, inside the start-up) and
//       "first-paint <ms>" (the main window's first WM_PAINT handled).
//       With <page>, the page as the window then holds it (the frame with
//       the rows and the columns menu in place) is written there for `bare`.
//   mainbench bare <programs> <data> <page>
//       the engine alone: a plain window of the same size with the host
//       callback (skin images), HTMLayoutLoadHtml of <page>, shown and
//       painted: "first-paint <ms>".
//   mainbench store <programs> <data>
//       what the start-up loads before the terminals, then loadTerminals
//       timed on its own: "store <ms>".
//   mainbench window <programs> <data> <count>
//       the start-up as `start`, then the window runs (discovery on, as in
//       the configurator) and prints "ready" once the page has settled; after
//       each paint it checks whether <count> terminals more than at the start
//       are listed, and at the first paint that shows them prints
//       "painted <ms>" (since ready; "listed <new>" after each paint that
//       follows news), whether the rows match a fresh build of the list,
//       and ends.
//
// Output is one fact per line, flushed.  Exit code 0, 2 for bad arguments,
// 3 when the window could not be made.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vkc/dhcp/dhcpOptions.h"
#include "errorBox.h"
#include "vkc/dhcp/ignoredMacs.h"
#include "internalError.h"
#include "vkc/links/discovery.h"
#include "vkc/page/logView.h"
#include "vkc/window/mainWindow.h"
#include "vkc/store/optionSets.h"
#include "vkc/store/pageHooks.h"
#include "vkc/page/pageHost.h"
#include "vkc/tests/support/root_registry.h"
#include "vkc/links/sessionTerminal.h"
#include "sysiplist.h"
#include "sysiprange.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "velkorDirs.h"
#include "vkc/store/versionSpecs.h"
#include "vkc/links/vkcMessages.h"
#include "vkc/tests/hosts/main_bench.h"

namespace {

LARGE_INTEGER g_start, g_frequency;

void say(const char* format, double value) {
  std::printf(format, value);
  std::fflush(stdout);
}

// Boxes would wait for a click nobody gives: each is printed and answered.
int printBox(HWND, const char* text, const char* caption, UINT) {
  std::printf("box [%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stdout);
  return IDOK;
}

// ---- Paints ----------------------------------------------------------------------------------

// The window whose paints count, and what to do after each one it has
// handled: WM_PAINT comes sent (UpdateWindow) or dispatched from the queue.
HWND g_watched = nullptr;
void (*g_afterPaint)() = nullptr;
HHOOK g_paintHook = nullptr;

LRESULT CALLBACK paintHook(int code, WPARAM wParam, LPARAM lParam) {
  const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && call && call->message == WM_PAINT && call->hwnd == g_watched && g_afterPaint) g_afterPaint();
  return CallNextHookEx(g_paintHook, code, wParam, lParam);
}

void watchPaints(void (*afterPaint)()) {
  g_afterPaint = afterPaint;
  g_paintHook = SetWindowsHookExW(WH_CALLWNDPROCRET, paintHook, nullptr, GetCurrentThreadId());
}

// Runs the queue until done() holds; false when the window went away.
template <typename Done>
bool runUntil(Done done) {
  MSG msg;
  while (!done()) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (msg.message == WM_PAINT && msg.hwnd == g_watched && g_afterPaint) g_afterPaint();
  }
  return true;
}

double g_firstPaint = -1;
void firstPaint() {
  if (g_firstPaint < 0) g_firstPaint = elapsedMs();
}

// ---- Start-up --------------------------------------------------------------------------------

bool initFolders(const wchar_t* programs, const wchar_t* data) {
  argumentRegistry registry(absoluteFolder(programs), absoluteFolder(data));
  return g_velkorDirs.init(registry);
}

// What vkcMain loads before the terminals.
void loadBeforeTerminals() {
  WSADATA wsa;
  WSAStartup(0x0102, &wsa);
  readWindowPlacement(g_placement);
  loadServerSettings();
}

double timedStoreLoad() {
  const double before = elapsedMs();
  loadTerminals();
  return elapsedMs() - before;
}

}  // namespace

double elapsedMs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart - g_start.QuadPart) / static_cast<double>(g_frequency.QuadPart);
}

// vkcMain from the install folders on; the window shown and painted once.
bool startUp(const wchar_t* programs, const wchar_t* data) {
  g_instance = GetModuleHandleW(nullptr);
  g_sysiplist = new sysiplist("", 0);
  if (!initFolders(programs, data)) return false;
  loadBeforeTerminals();
  say("store %.1f\n", timedStoreLoad());
  pollSessionTerminal(nullptr);
  if (!LoggingRegisterClass() || !MyRegisterClass()) return false;
  watchPaints(firstPaint);
  // The window is created inside InitInstance; its paints count from then.
  g_watched = nullptr;
  struct creationHook {
    static LRESULT CALLBACK proc(int code, WPARAM wParam, LPARAM lParam) {
      if (code == HCBT_CREATEWND && !g_watched) g_watched = reinterpret_cast<HWND>(wParam);
      return CallNextHookEx(nullptr, code, wParam, lParam);
    }
  };
  HHOOK created = SetWindowsHookExW(WH_CBT, creationHook::proc, nullptr, GetCurrentThreadId());
  const bool made =
      InitInstance(SW_SHOW, g_placement.posX, g_placement.posY, g_placement.width, g_placement.height);
  UnhookWindowsHookEx(created);
  if (!made) return false;
  g_watched = g_mainWindow;
  if (!runUntil([] { return g_firstPaint >= 0; })) return false;
  say("first-paint %.1f\n", g_firstPaint);
  RECT r{};
  GetWindowRect(g_mainWindow, &r);
  std::printf("window %ldx%ld\n", r.right - r.left, r.bottom - r.top);
  std::fflush(stdout);
  return true;
}

namespace {

// ---- The page as the window holds it -------------------------------------------------------

std::string codePage1251(const std::u16string& text) {
  if (text.empty()) return {};
  const wchar_t* w = reinterpret_cast<const wchar_t*>(text.c_str());
  const int n = WideCharToMultiByte(1251, 0, w, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(1251, 0, w, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string readWhole(const wchar_t* path) {
  std::string out;
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(f, block, sizeof block, &got, nullptr) && got) out.append(block, got);
  CloseHandle(f);
  return out;
}

bool writeWhole(const wchar_t* path, const std::string& text) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
  CloseHandle(f);
  return ok;
}

// The copy of the main page the start-up wrote (htmls\main.html) with what
// the start-up then put into it: the rows and the columns menu.
bool writeFinalPage(const wchar_t* path) {
  std::string page = readWhole(L"htmls\\main.html");
  const std::string table = "id=terminals_list cellspacing=\"0\" fixedrows=1>\n";
  const size_t rows = page.find(table);
  if (rows == std::string::npos) {
    std::printf("no terminals list in htmls\\main.html\n");
    return false;
  }
  page.insert(rows + table.size(), codePage1251(terminalRowsHtml()));
  const std::string menu = "id=\"menu_terminals\"";
  const size_t button = page.find(menu);
  const size_t space = button == std::string::npos ? button : page.find("&nbsp;</button>", button);
  if (space != std::string::npos) page.replace(space, 6, columnsMenuHtml());
  return writeWhole(path, page);
}

// ---- The modes -------------------------------------------------------------------------------

int startMode(const wchar_t* programs, const wchar_t* data, const wchar_t* pagePath) {
  if (!startUp(programs, data)) return 3;
  if (pagePath && !writeFinalPage(pagePath)) return 3;
  return 0;
}

LRESULT CALLBACK bareProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HL_BOOL handled = 0;
  const LRESULT result = HTMLayoutProcND(window, message, wParam, lParam, &handled);
  if (handled) return result;
  if (message == WM_CREATE) HTMLayoutSetCallback(window, HtmlayoutHostCallback, nullptr);
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

int bareMode(const wchar_t* programs, const wchar_t* data, const wchar_t* pagePath) {
  if (!initFolders(programs, data)) return 3;
  const std::string page = readWhole(pagePath);
  if (page.empty()) return 3;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = bareProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"BarePage";
  if (!RegisterClassExW(&wc) || !LoggingRegisterClass()) return 3;
  windowPlacement placement;
  readWindowPlacement(placement);
  HWND window = CreateWindowExW(0, L"BarePage", L"Velkor Center", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, placement.posX,
                                placement.posY, placement.width, placement.height, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) return 3;
  g_mainWindow = window;
  HTMLayoutSetOption(window, 1, 0);
  if (!HTMLayoutLoadHtml(window, page.data(), static_cast<uint32_t>(page.size()))) return 3;
  g_watched = window;
  watchPaints(firstPaint);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  if (!runUntil([] { return g_firstPaint >= 0; })) return 3;
  say("first-paint %.1f\n", g_firstPaint);
  return 0;
}

int storeMode(const wchar_t* programs, const wchar_t* data) {
  g_sysiplist = new sysiplist("", 0);
  if (!initFolders(programs, data)) return 3;
  loadBeforeTerminals();
  say("store %.1f\n", timedStoreLoad());
  std::printf("terminals %u\n", static_cast<unsigned>(terminalList.size()));
  return 0;
}

// ---- A burst of new terminals ---------------------------------------------------------------

size_t g_target = 0;
size_t g_base = 0;  // terminals listed at ready
double g_readyAt = 0;
bool g_painted = false;

size_t visibleTerminals() {
  size_t n = 0;
  for (terminalRecord* r : terminalList)
    if (r && !r->hidden) ++n;
  return n;
}

size_t tableRows() {
  htmlayout::dom::element table = mainElement("table#terminals_list");
  size_t n = 0;
  if (table)
    for (const htmlayout::dom::element& row : table.find_all("tr"))
      if (row.has_attribute("tlgID")) ++n;
  return n;
}

// The rows against the list as a fresh build would draw them: every
// visible terminal in list order, with its MAC.
bool rowsMatchFreshBuild() {
  htmlayout::dom::element table = mainElement("table#terminals_list");
  if (!table) return false;
  std::vector<std::string> ids;
  for (const htmlayout::dom::element& row : table.find_all("tr"))
    if (row.has_attribute("tlgID")) ids.push_back(row.attribute("tlgID"));
  size_t i = 0;
  for (terminalRecord* r : terminalList) {
    if (!r || r->hidden) continue;
    char mac[18];
    macToText(r->info.mac, ':', false, mac);
    if (i >= ids.size() || ids[i] != mac) return false;
    ++i;
  }
  return i == ids.size();
}

size_t g_listedShown = 0;

// Where a WM_TERMINAL_SEEN's time goes: the whole handling (sent from the
// discovery thread, so WH_CALLWNDPROC and WH_CALLWNDPROCRET bracket it).
double g_seenSince = -1, g_seenTotal = 0, g_seenMax = 0;
unsigned g_seenCount = 0, g_seenMessages = 0;
LRESULT CALLBACK seenStarts(int code, WPARAM wParam, LPARAM lParam) {
  const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && call && call->message == WM_TERMINAL_SEEN) {
    g_seenSince = elapsedMs();
    g_seenCount += static_cast<unsigned>(terminalsSeenIn(call->wParam, call->lParam).size());
    ++g_seenMessages;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK seenEnds(int code, WPARAM wParam, LPARAM lParam) {
  const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && call && call->message == WM_TERMINAL_SEEN && g_seenSince >= 0) {
    const double took = elapsedMs() - g_seenSince;
    g_seenTotal += took;
    if (took > g_seenMax) g_seenMax = took;
    g_seenSince = -1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void printSeen() {
  std::printf("seen-handled %u in %u messages, total %.1f ms max %.1f ms\n", g_seenCount, g_seenMessages, g_seenTotal,
              g_seenMax);
  std::fflush(stdout);
}

// The steps of one list refresh, each timed on its own over the list as it
// stands.
void profileRefresh() {
  double t = elapsedMs();
  const std::u16string rows = terminalRowsHtml();
  const double html = elapsedMs() - t;
  t = elapsedMs();
  refreshTerminalsList();
  const double set = elapsedMs() - t;
  t = elapsedMs();
  selectTerminalRow();
  const double select = elapsedMs() - t;
  t = elapsedMs();
  InvalidateRect(g_mainWindow, nullptr, FALSE);
  UpdateWindow(g_mainWindow);
  const double paint = elapsedMs() - t;
  std::printf("profile rows-html %.1f ms (%u bytes), set-html %.1f ms, select-row %.1f ms, layout and paint %.1f ms\n",
              html, static_cast<unsigned>(rows.size() * 2), set, select, paint);
  std::fflush(stdout);
}

void burstPaint() {
  if (g_painted) return;
  const size_t listed = visibleTerminals();
  if (listed != g_listedShown) {
    g_listedShown = listed;
    printSeen();
    std::printf("listed %u\n", static_cast<unsigned>(listed - g_base));
    std::fflush(stdout);
  }
  // The list may be ahead of the rows when they are drawn later.
  if (listed < g_target || tableRows() < g_target) return;
  const double at = elapsedMs() - g_readyAt;
  g_painted = true;
  say("painted %.1f\n", at);
  printSeen();
  std::printf("rows-match-fresh-build %s\n", rowsMatchFreshBuild() ? "yes" : "no");
  std::printf("terminals %u\n", static_cast<unsigned>(terminalList.size()));
  std::fflush(stdout);
}

int windowMode(const wchar_t* programs, const wchar_t* data, size_t count) {
  if (!startUp(programs, data)) return 3;
  // The posted row click and the panels it loads settle first.
  static bool settled = false;
  SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    settled = true;
  });
  runUntil([] { return settled; });
  profileRefresh();
  // What the refresh left waiting (the row click it posted, the panels it
  // loads, their paint) is done before the burst, so that the burst's time
  // holds only what the burst itself costs.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  SetWindowsHookExW(WH_CALLWNDPROC, seenStarts, nullptr, GetCurrentThreadId());
  SetWindowsHookExW(WH_CALLWNDPROCRET, seenEnds, nullptr, GetCurrentThreadId());
  g_base = g_listedShown = visibleTerminals();
  g_target = g_base + count;
  g_afterPaint = burstPaint;
  g_readyAt = elapsedMs();
  std::printf("ready %u\n", static_cast<unsigned>(terminalList.size()));
  std::fflush(stdout);
  runUntil([] { return g_painted; });
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  QueryPerformanceFrequency(&g_frequency);
  QueryPerformanceCounter(&g_start);
  g_messageBoxA = printBox;
  // A record discovery drops says so here (1259: its files could not be
  // written), apart from the datagrams the socket never delivered.
  g_internalErrorHook = [](int code, const char* file, int line) {
    const char* name = std::strrchr(file, '/');
    std::printf("internal-error %d %s:%d\n", code, name ? name + 1 : file, line);
    std::fflush(stdout);
  };
  g_pageBox = [](HWND, const wideString& text, const wideString&, unsigned) {
    std::printf("box %s\n", wstringToUtf8(text).c_str());
    std::fflush(stdout);
    return IDOK;
  };
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  int code = 2;
  if (mode == L"start" && (argc == 4 || argc == 5)) code = startMode(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  else if (mode == L"bare" && argc == 5) code = bareMode(argv[2], argv[3], argv[4]);
  else if (mode == L"store" && argc == 4) code = storeMode(argv[2], argv[3]);
  else if (mode == L"window" && argc == 5) code = windowMode(argv[2], argv[3], static_cast<size_t>(_wtoi(argv[4])));
  else if (mode == L"actions" && argc >= 4) code = actionsMode(argv[2], argv[3], argc - 4, argv + 4);
  if (code == 2)
    std::fprintf(stderr, "usage: mainbench start|bare|store|window|actions <programs> <data> [<page>|<count>|<options>]\n");
  std::fflush(stdout);
  // The listener threads and the window need no orderly end here.
  ExitProcess(static_cast<UINT>(code));
}
