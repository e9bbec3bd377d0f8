// mainbench actions: the configurator's real main window (started as
// vkcMain starts it, MainWndProc and all it calls) driven the way a user
// drives it, each action timed from its input to the end of the paint it
// causes.  scripts/bench/vkc_actions.sh runs one of these per data root,
// side by side, and hands each the same commands by turns.
//
//   mainbench actions <programs> <data> [--at X,Y] [--size WxH]
//
// (The window goes to X,Y with that size, by default 960x560: a list of 20
// terminals already scrolls.)
//
// Standard input holds one command a line:
//   run <action>   one timed run of the action: "time <action> <ms> <paints>"
//                  or "error <action> <why>"
//   quit           ends the program
// After "ready <terminals listed>" the window waits for them.
//
// The actions (each run is prepared untimed, and what the run changed is
// undone untimed where the next run needs it):
//   row-click    a click on a row in sight, another row each run
//   switch       clicks on two rows in sight by turns
//   key-down     Down in the list (Up, untimed, after it)
//   jump         End in the list: the last row, out of sight (Home after it)
//   dialog       a double click on an option's row of the first tab (one
//                that is not the current row): the terminal's options
//                dialog, to its last paint (closed after)
//   tab          a click on a tab's caption, the first and the third by turns
//   option-row   a click on one of two option rows of the first tab by turns
//   type         a character typed into the host field of the DHCP tab
//                (Backspace after it)
//   save-dhcp    the DHCP tab's save button, the host name changed before
//
// The input is what the window gets from the system: mouse and key
// messages posted to it, at the element's place on the screen.  The
// elements are found and the input aimed before the clock starts, once the
// window has settled; the clock starts as the messages are posted.  The end of
// the paint is seen so: every window of the thread (the main window, its
// child windows, the dialogs) is subclassed, and the return of each
// WM_PAINT is noted; the run ends when the thread first goes idle after the
// input, which a thread timer's WM_TIMER shows (Windows, and Wine, deliver
// it only when no sent, posted, input or paint message waits); the time is
// that of the last WM_PAINT's return before then.  (Wine then copies the
// painted surface to the X server: not counted.)  A run that caused no
// paint is an error, as is one whose input did not do what it should.
//
// The window's network stays on the loopback and discovery is off (as in
// the window tests), so that three of these run at once.
#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <windowsx.h>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "errorBox.h"
#include "vkc/store/pageHooks.h"
#include "vkc/store/terminalList.h"
#include "vkc/store/terminalStore.h"
#include "vkc/tests/hosts/main_bench.h"
#include "vkc/window/mainWindow.h"
#include "vkc/page/pageHost.h"
#include "common/text.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// ---- Paints ------------------------------------------------------------------------------------

double g_lastPaintEnd = -1;
unsigned g_paints = 0;

struct watched {
  WNDPROC proc;
  bool unicode;
};
std::map<HWND, watched> g_watchedWindows;

LRESULT CALLBACK paintWatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto it = g_watchedWindows.find(window);
  if (it == g_watchedWindows.end()) return DefWindowProcW(window, message, wParam, lParam);
  const watched w = it->second;
  const LRESULT result = w.unicode ? CallWindowProcW(w.proc, window, message, wParam, lParam)
                                   : CallWindowProcA(w.proc, window, message, wParam, lParam);
  if (message == WM_PAINT) {
    g_lastPaintEnd = elapsedMs();
    ++g_paints;
  }
  if (message == WM_NCDESTROY) g_watchedWindows.erase(window);
  return result;
}

void watch(HWND window) {
  if (!window || g_watchedWindows.count(window)) return;
  const bool unicode = IsWindowUnicode(window) != 0;
  const LONG_PTR hook = reinterpret_cast<LONG_PTR>(&paintWatch);
  const LONG_PTR old = unicode ? SetWindowLongPtrW(window, GWLP_WNDPROC, hook) : SetWindowLongPtrA(window, GWLP_WNDPROC, hook);
  if (old) g_watchedWindows[window] = watched{reinterpret_cast<WNDPROC>(old), unicode};
}

BOOL CALLBACK watchChild(HWND window, LPARAM) {
  watch(window);
  return TRUE;
}

BOOL CALLBACK watchTop(HWND window, LPARAM) {
  watch(window);
  EnumChildWindows(window, watchChild, 0);
  return TRUE;
}

// Every window the thread makes from now on is watched from its start.
LRESULT CALLBACK creations(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) watch(reinterpret_cast<HWND>(wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void watchAllWindows() {
  EnumThreadWindows(GetCurrentThreadId(), watchTop, 0);
  SetWindowsHookExW(WH_CBT, creations, nullptr, GetCurrentThreadId());
}

// ---- Idle ----------------------------------------------------------------------------------------

bool g_idle = false;
std::function<void()> g_onIdle;

void CALLBACK idleTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_idle) return;
  g_idle = true;
  if (g_onIdle) g_onIdle();
}

// Runs the thread's messages until it first goes idle (at least one timer
// period on); onIdle runs then, inside whatever loop runs at that moment (a
// dialog's own).
void runToIdle(std::function<void()> onIdle = nullptr) {
  g_idle = false;
  g_onIdle = std::move(onIdle);
  if (!SetTimer(nullptr, 0, USER_TIMER_MINIMUM, idleTimer)) return;
  MSG msg;
  while (!g_idle && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g_onIdle = nullptr;
}

// ---- Input -------------------------------------------------------------------------------------

POINT centreOf(const htmlayout::dom::element& e) {
  const HL_RECT r = e.get_location(VIEW_RELATIVE | BORDER_BOX);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool hasRoom(const htmlayout::dom::element& e) {
  const HL_RECT r = e.get_location(VIEW_RELATIVE | BORDER_BOX);
  return r.right > r.left && r.bottom > r.top;
}

// The messages of one input, posted to the main window as the system
// would.
struct message {
  UINT id;
  WPARAM w;
  LPARAM l;
};
using input = std::vector<message>;

// The engine takes a press on the element of the last press within the
// double-click time as a double click: a single click waits (untimed) that
// long.
POINT g_lastPress{-100, -100};
ULONGLONG g_lastPressAt = 0;

void spaceFromLastPress(POINT at) {
  if (std::abs(at.x - g_lastPress.x) > 8 || std::abs(at.y - g_lastPress.y) > 8) return;
  const ULONGLONG until = g_lastPressAt + GetDoubleClickTime() + 50;
  while (GetTickCount64() < until) runToIdle(nullptr);
}

input press(POINT at) {
  spaceFromLastPress(at);
  const LPARAM where = MAKELPARAM(at.x, at.y);
  return {{WM_LBUTTONDOWN, MK_LBUTTON, where}, {WM_LBUTTONUP, 0, where}};
}

// A press on the element's middle; none when it has no room on the screen.
input pressOn(const htmlayout::dom::element& e) { return e && hasRoom(e) ? press(centreOf(e)) : input{}; }

input key(UINT vk) { return {{WM_KEYDOWN, vk, 1}, {WM_KEYUP, vk, 0xC0000001}}; }

input character(wchar_t c) { return {{WM_CHAR, static_cast<WPARAM>(c), 1}}; }

void give(const input& messages) {
  for (const message& m : messages) {
    PostMessageW(g_mainWindow, m.id, m.w, m.l);
    if (m.id == WM_LBUTTONDOWN) {
      g_lastPress = POINT{GET_X_LPARAM(m.l), GET_Y_LPARAM(m.l)};
      g_lastPressAt = GetTickCount64();
    }
  }
}

// Given and settled, untimed.
void giveNow(const input& messages) {
  give(messages);
  runToIdle(nullptr);
}

// ---- The page ---------------------------------------------------------------------------------

// The rows of the list in their order (the header row left out).
std::vector<htmlayout::dom::element> listRows() {
  std::vector<htmlayout::dom::element> rows;
  const htmlayout::dom::element table = mainElement("table#terminals_list");
  if (!table) return rows;
  const uint32_t n = table.children_count();
  for (uint32_t i = 0; i < n; ++i) {
    htmlayout::dom::element row = table.child(i);
    if (row.has_attribute("tlgID")) rows.push_back(row);
  }
  return rows;
}

std::string currentMac() {
  if (!g_currentTerminal) return "";
  return macString(g_currentTerminal->info.mac, ':');
}

bool sameMac(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

htmlayout::dom::element tabCaption(const char* panel) {
  return mainElement((std::string("div[panel=") + panel + "]").c_str());
}

std::vector<htmlayout::dom::element> optionRows() {
  const htmlayout::dom::element widget = mainElement("widget#terminals_templates_options");
  return widget ? widget.find_all("option") : std::vector<htmlayout::dom::element>{};
}

// The open dialog: a shown, enabled window of the thread that the main
// window owns.
HWND g_dialogSeen = nullptr;
BOOL CALLBACK findDialog(HWND window, LPARAM) {
  if (window == g_mainWindow || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  for (HWND o = GetWindow(window, GW_OWNER); o; o = GetWindow(o, GW_OWNER))
    if (o == g_mainWindow) {
      g_dialogSeen = window;
      return FALSE;
    }
  return TRUE;
}

HWND openDialog() {
  g_dialogSeen = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findDialog, 0);
  return g_dialogSeen;
}

// ---- Timing --------------------------------------------------------------------------------------

struct timing {
  double ms = -1;
  unsigned paints = 0;
};

// The input given once the window has settled, then the thread's messages
// run until it goes idle: the time from the input to the end of the last
// paint before that.  onIdle runs at that moment (it closes a dialog).
timing timed(const input& messages, const std::function<void()>& onIdle) {
  runToIdle(nullptr);
  g_lastPaintEnd = -1;
  g_paints = 0;
  timing t;
  const double start = elapsedMs();
  give(messages);
  runToIdle([&] {
    t.paints = g_paints;
    if (g_paints) t.ms = g_lastPaintEnd - start;
    if (onIdle) onIdle();
  });
  // What the idle moment started (a dialog's close) settles untimed.
  runToIdle(nullptr);
  return t;
}

// ---- The actions ---------------------------------------------------------------------------------

struct action {
  const char* name;
  // Once, before the action's first run: what it needs (a tab, the focus);
  // "" or why it could not be done.
  std::function<std::string()> before;
  // Untimed, before each run: the run's input (none: it cannot be given).
  std::function<input()> aim;
  // After the run: "" or why the input did not do what it should.
  std::function<std::string()> check;
  // Untimed, after each run.
  std::function<void()> after = nullptr;
  std::function<void()> onIdle = nullptr;
};

int g_run = 0;           // runs of the action so far
std::string g_expected;  // the MAC the run should make current
htmlayout::dom::element g_target;

// A click on the element, settled; "" or why it could not be given.
std::string clickNow(const htmlayout::dom::element& e, const char* what) {
  if (!e) return std::string("no ") + what;
  if (!hasRoom(e)) return std::string(what) + " is not shown";
  giveNow(pressOn(e));
  return "";
}

// A press on the row at place i of the list (in sight at the top), its MAC
// expected current after it.
input pressRow(size_t i) {
  const std::vector<htmlayout::dom::element> rows = listRows();
  g_target = i < rows.size() ? rows[i] : htmlayout::dom::element();
  g_expected = g_target ? g_target.attribute("tlgID") : "";
  return pressOn(g_target);
}

std::string expectCurrent() {
  if (g_expected.empty()) return "no row to click";
  if (!sameMac(currentMac(), g_expected)) return "the current terminal is " + currentMac() + ", not " + g_expected;
  return "";
}

// The list at its top with a row of it current and the focus.
std::string listAtTop() {
  const std::vector<htmlayout::dom::element> rows = listRows();
  if (std::string why = clickNow(rows.size() > 1 ? rows[1] : htmlayout::dom::element(), "second row"); !why.empty())
    return why;
  giveNow(key(VK_HOME));
  return "";
}

std::string chooseTab(const char* panel) {
  const htmlayout::dom::element caption = tabCaption(panel);
  if (!caption) return std::string("no tab ") + panel;
  if (caption.has_attribute("selected")) return "";
  return clickNow(caption, panel);
}

std::string hostValue() {
  const htmlayout::dom::element host = mainElement("input#terminal_host");
  return host ? htmlayout::utf8(host.get_value()) : std::string();
}

std::string g_hostBefore;

// The row lies inside what the list shows.
bool g_inSight = false;
std::string g_listBox;  // the list's top and bottom, and the row's
bool inSight(const htmlayout::dom::element& row) {
  const htmlayout::dom::element table = mainElement("table#terminals_list");
  if (!table) return false;
  const HL_RECT list = table.get_location(VIEW_RELATIVE | BORDER_BOX);
  const HL_RECT r = row.get_location(VIEW_RELATIVE | BORDER_BOX);
  g_listBox = std::to_string(list.top) + ".." + std::to_string(list.bottom) + ", row " + std::to_string(r.top) + ".." +
              std::to_string(r.bottom);
  return r.top >= list.top && r.bottom <= list.bottom;
}

// The row after the current one expected current.
void expectNextRow() {
  const std::vector<htmlayout::dom::element> rows = listRows();
  g_expected.clear();
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    if (sameMac(rows[i].attribute("tlgID"), currentMac())) g_expected = rows[i + 1].attribute("tlgID");
}

std::string focusHost() {
  if (std::string why = chooseTab("panel-dhcp"); !why.empty()) return why;
  return clickNow(mainElement("input#terminal_host"), "host field");
}

std::vector<action> makeActions() {
  return {
      {"row-click", listAtTop, [] { return pressRow(2 + static_cast<size_t>(g_run % 5)); }, expectCurrent},
      {"switch", listAtTop, [] { return pressRow(g_run % 2 ? 3 : 4); }, expectCurrent},
      {"key-down", listAtTop,
       [] {
         expectNextRow();
         return key(VK_DOWN);
       },
       expectCurrent, [] { giveNow(key(VK_UP)); }},
      {"jump", listAtTop,
       [] {
         const std::vector<htmlayout::dom::element> rows = listRows();
         g_expected = rows.empty() ? "" : rows.back().attribute("tlgID");
         g_inSight = !rows.empty() && inSight(rows.back());
         return key(VK_END);
       },
       [] {
         return g_inSight ? "the last row was in sight (list " + g_listBox + "): the window is too high" : expectCurrent();
       },
       [] { giveNow(key(VK_HOME)); }},
      {"dialog", [] { return chooseTab("panel-templates"); },
       [] {
         // a row that is not the current one: the second and the third by turns
         const std::vector<htmlayout::dom::element> rows = optionRows();
         g_target = rows.size() < 3 ? htmlayout::dom::element() : rows[g_run % 2 ? 1 : 2];
         g_dialogSeen = nullptr;
         input twice = pressOn(g_target);
         if (!twice.empty()) twice.insert(twice.end(), twice.begin(), twice.end());
         return twice;
       },
       [] { return g_dialogSeen ? std::string() : std::string("no dialog opened"); }, nullptr,
       [] {
         if (HWND dialog = openDialog()) PostMessageW(dialog, WM_CLOSE, 0, 0);
       }},
      {"tab", [] { return chooseTab("panel-templates"); },
       [] {
         g_target = tabCaption(g_run % 2 ? "panel-templates" : "panel-dhcp");
         return pressOn(g_target);
       },
       [] { return g_target && g_target.has_attribute("selected") ? std::string() : std::string("the tab is not chosen"); }},
      {"option-row", [] { return chooseTab("panel-templates"); },
       [] {
         const std::vector<htmlayout::dom::element> rows = optionRows();
         g_target = rows.size() < 2 ? htmlayout::dom::element() : rows[g_run % 2 ? 0 : 1];
         return pressOn(g_target);
       },
       [] {
         return g_target && g_target.get_state(STATE_CURRENT) ? std::string() : std::string("the option row is not current");
       }},
      {"type", focusHost,
       [] {
         g_hostBefore = hostValue();
         return character('x');
       },
       [] { return hostValue() == g_hostBefore + "x" ? std::string() : "the host field reads " + hostValue(); },
       [] { giveNow(key(VK_BACK)); }},
      {"save-dhcp", focusHost,
       [] {
         // the host name changed first, by turns longer and back
         giveNow(pressOn(mainElement("input#terminal_host")));
         giveNow(g_run % 2 ? key(VK_BACK) : character('y'));
         g_target = mainElement("button#terminals_dhcp_save");
         return pressOn(g_target);
       },
       [] { return g_hostChanged ? std::string("the host name is still unsaved") : std::string(); }},
  };
}

// Boxes would wait for a click nobody gives: each is said and answered
// with what changes nothing.
int quietBox(HWND, const char* text, const char*, UINT type) {
  say(std::string("box ") + (text ? text : ""));
  switch (type & MB_TYPEMASK) {
    case MB_YESNO: return IDNO;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    default: return IDOK;
  }
}

}  // namespace

int actionsMode(const wchar_t* programs, const wchar_t* data, int argc, wchar_t** argv) {
  int x = 0, y = 0, width = 960, height = 560;
  for (int i = 0; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--at") == 0 && std::swscanf(argv[i + 1], L"%d,%d", &x, &y) == 2) continue;
    if (std::wcscmp(argv[i], L"--size") == 0 && std::swscanf(argv[i + 1], L"%dx%d", &width, &height) == 2) continue;
    return 2;
  }
  if (argc % 2) return 2;
  g_mainWindowNetwork.serviceLogAddress = htonl(INADDR_LOOPBACK);
  g_mainWindowNetwork.serviceLogPort = 0;
  g_mainWindowNetwork.discovery = false;
  if (!startUp(programs, data)) return 3;
  g_messageBoxA = quietBox;
  g_pageBox = [](HWND, const wideString& text, const wideString&, unsigned) {
    say("box " + wstringToUtf8(text));
    return IDCANCEL;
  };
  SetWindowPos(g_mainWindow, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  watchAllWindows();
  // The posted row click and the panels it loads settle first.
  for (int i = 0; i < 5; ++i) runToIdle();

  std::vector<action> actions = makeActions();
  say("ready " + std::to_string(listRows().size()));
  const action* last = nullptr;
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string command(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r' || command.back() == ' '))
      command.pop_back();
    if (command == "quit") break;
    if (command.rfind("run ", 0) != 0) {
      say("error " + command + " unknown command");
      continue;
    }
    const std::string name = command.substr(4);
    action* a = nullptr;
    for (action& candidate : actions)
      if (name == candidate.name) a = &candidate;
    if (!a) {
      say("error " + name + " unknown action");
      continue;
    }
    if (a != last) {
      g_run = 0;
      last = a;
      if (std::string why = a->before(); !why.empty()) {
        say("error " + name + " " + why);
        continue;
      }
    }
    const input messages = a->aim();
    if (messages.empty()) {
      say("error " + name + " its element is not there to press");
      continue;
    }
    const timing t = timed(messages, a->onIdle);
    const std::string why = a->check();
    if (a->after) a->after();
    ++g_run;
    if (!why.empty()) say("error " + name + " " + why);
    else if (t.paints == 0) say("error " + name + " no paint followed the input");
    else say("time " + name + " " + std::to_string(t.ms) + " " + std::to_string(t.paints));
  }
  return 0;
}
