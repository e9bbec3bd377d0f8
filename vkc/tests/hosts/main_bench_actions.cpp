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
//   session <n>    n rebuilds of the whole page in a row: the switch to the
//                  tools and the switch back, each timed as a run; "session
//                  <n> <first> <median> <last> <last/first>" of the switch
//                  back (ms), then "private <after the first> <after the
//                  last> <ratio>" and "working-set ..." (MB, the process's
//                  memory as GetProcessMemoryInfo gives it), or "error
//                  session <why>"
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
//   hide         the Hide button, a row in sight (the second to the fourth
//                by turns) made current before; the terminal shown again
//                after (its hidden mark cleared in the store, the list
//                brought up to it as after news from outside)
//   remove       the Remove button with its Yes, on a terminal added
//                before (through the store, as the add dialog adds one: a
//                MAC of the documentation range, whose row comes first)
//                and made current
//   add          the Add button, then in the dialog (at the run's idle
//                moment) a fresh MAC, address and host name filled in and
//                its Save, the question answered Yes: to the last paint
//                after the dialog closed; the terminal taken out of the
//                store after (its folder deleted, the list brought up)
//   copy         the Copy button, then in the dialog the second or the
//                third terminal in sight of its list (one with a
//                configuration, shown in the main list) clicked, then its
//                copy button once that row is current,
//                the question over the target's configuration answered
//                Yes; the first row current and the target's own
//                configuration saved back after
//   template-save  a double click on the template "kassa" (every tenth
//                shown terminal of the data roots uses it) in the templates
//                panel, then in its options dialog the shown option deleted
//                and Save and close, the question over the terminals it
//                reaches answered Yes; the template's options saved back
//                after
//   restore      on the hidden terminals tool: a terminal hidden first (the
//                list's second) and its box cleared, untimed; the timed
//                input is the save of the list
//   tools        the switch to the tools (the first tool, as after a
//                start), the list at its top before; back after
//   back         the switch back to the terminals, which builds the whole
//                page; the switch to the tools before
//
// Every run leaves the list as long as it was at the start (what it adds,
// hides or removes is undone untimed), and that is checked after each.
// The action's own question (the Yes of remove, add, copy and the
// template's save) is answered Yes and counted: the run's check wants it
// asked once; every other box is printed and answered with what changes
// nothing.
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
// paint is an error, as is one whose input did not do what it should.  A
// run through a dialog acts at its idle moments (the dialog's fields and
// buttons, posted to the dialog as the system would) and goes on to the
// next one: its time is the sum of its stages, each from its input to the
// end of its last paint, the idle waits between them left out.
//
// The window's network stays on the loopback and discovery is off (as in
// the window tests), so that three of these run at once; with no news of
// terminals coming, what news there is (the undoing steps') is drawn at
// once rather than after the pause that waits for more.
#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <algorithm>
#include <windowsx.h>
#include <psapi.h>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "errorBox.h"
#include "vkc/dialogs/optionsDialog.h"
#include "vkc/store/optionSets.h"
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
std::function<bool()> g_onIdle;

void CALLBACK idleTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_idle) return;
  // onIdle that gave more input (true) lets the messages run on to the
  // next idle moment, where it is asked again.
  if (g_onIdle && g_onIdle() && SetTimer(nullptr, 0, USER_TIMER_MINIMUM, idleTimer)) return;
  g_idle = true;
}

// Runs the thread's messages until it first goes idle (at least one timer
// period on); onIdle runs then, inside whatever loop runs at that moment (a
// dialog's own), and never runs messages itself.  When it answers true the
// messages run on until the next idle moment, and so on.
void runToIdle(std::function<bool()> onIdle = nullptr) {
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

// The point lies in the main window's client area (the element is in
// sight there).
bool inWindowArea(POINT at) {
  RECT client{};
  return GetClientRect(g_mainWindow, &client) && PtInRect(&client, at);
}

// A press on the element's middle; none when it has no room on the screen
// or lies outside the window.
input pressOn(const htmlayout::dom::element& e) {
  return e && hasRoom(e) && inWindowArea(centreOf(e)) ? press(centreOf(e)) : input{};
}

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
// paint before that.  onIdle runs at that moment (it closes a dialog); when
// it gives more input there (into a dialog the input opened) and answers
// true, the run goes on to the next idle moment, and so on: the run's time
// is then the sum of its stages, each from the moment it acted (or the
// input) to the end of its last paint, so that the idle waits between them
// are left out.
timing timed(const input& messages, const std::function<bool()>& onIdle) {
  runToIdle(nullptr);
  g_lastPaintEnd = -1;
  g_paints = 0;
  timing t;
  double stageStart = elapsedMs();
  give(messages);
  runToIdle([&] {
    if (g_paints) {
      t.ms = (t.ms < 0 ? 0 : t.ms) + (g_lastPaintEnd - stageStart);
      t.paints += g_paints;
    }
    g_lastPaintEnd = -1;
    g_paints = 0;
    stageStart = elapsedMs();
    return onIdle && onIdle();
  });
  // What the idle moment started (a dialog's close) settles untimed.
  runToIdle(nullptr);
  return t;
}

// An element of a window's page (a dialog's).
htmlayout::dom::element inWindow(HWND window, const char* selector) {
  const htmlayout::dom::element root = window ? htmlayout::dom::element::root_element(window) : htmlayout::dom::element();
  return root ? root.find_first(selector) : htmlayout::dom::element();
}

// A click on an element of a dialog, posted to the dialog as the system
// would (from inside a run's idle moment: nothing waits here); false when
// the element is not there to press or lies outside the dialog's client
// area (scrolled out of sight).
bool pressInDialog(HWND window, const htmlayout::dom::element& e) {
  if (!window || !e || !hasRoom(e)) return false;
  const POINT at = centreOf(e);
  RECT client{};
  if (!GetClientRect(window, &client) || !PtInRect(&client, at)) return false;
  const LPARAM where = MAKELPARAM(at.x, at.y);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageW(window, WM_LBUTTONUP, 0, where);
  return true;
}

// ---- Boxes ---------------------------------------------------------------------------------------

// Boxes would wait for a click nobody gives: each is said and answered
// with what changes nothing, except while an action's own question is
// expected (its Yes is the action): then a question is answered Yes (OK)
// and counted, unsaid.
bool g_sayYes = false;
unsigned g_yesGiven = 0;

int quietBox(HWND, const char* text, const char*, UINT type) {
  const UINT kind = type & MB_TYPEMASK;
  if (g_sayYes && (kind == MB_YESNO || kind == MB_YESNOCANCEL || kind == MB_OKCANCEL)) {
    ++g_yesGiven;
    return kind == MB_OKCANCEL ? IDOK : IDYES;
  }
  say(std::string("box ") + (text ? text : ""));
  switch (kind) {
    case MB_YESNO: return IDNO;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    default: return IDOK;
  }
}

// "" when exactly one question was answered Yes.
std::string oneYes() {
  if (g_yesGiven == 1) return "";
  return "the action's question came " + std::to_string(g_yesGiven) + " times, not once";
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
  // At each idle moment of the run: true when it gave more input (the run
  // goes on), false when the run ends there.
  std::function<bool()> onIdle = nullptr;
  // The runs start from the tools page (else from the terminals page).
  bool fromTools = false;
};

int g_run = 0;           // runs of the action so far
std::string g_expected;  // the MAC the run should make current
htmlayout::dom::element g_target;

// A click on the element, settled; "" or why it could not be given.
std::string clickNow(const htmlayout::dom::element& e, const char* what) {
  if (!e) return std::string("no ") + what;
  if (!hasRoom(e)) return std::string(what) + " is not shown";
  const input messages = pressOn(e);
  if (messages.empty()) return std::string(what) + " is out of sight";
  giveNow(messages);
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
  // The list may stand where the program last brought a selected row into
  // view (a page built again shows the current terminal's row).
  if (!rows.empty()) {
    rows.front().scroll_to_view();
    runToIdle(nullptr);
  }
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

// ---- What changes the list -----------------------------------------------------------------------

// The rows and the terminals at the start: every run leaves the list as
// long as it found it.
size_t g_baseRows = 0;
size_t g_baseTerminals = 0;

terminalRecord* listed(const unsigned char* mac) {
  for (terminalRecord* r : terminalList)
    if (r && equalMAC(r->info.mac, mac)) return r;
  return nullptr;
}

terminalRecord* listedByText(const std::string& mac) {
  for (terminalRecord* r : terminalList)
    if (r && !mac.empty() && terminalHasMAC(r, mac.c_str())) return r;
  return nullptr;
}

bool hasRow(const std::string& mac) {
  for (const htmlayout::dom::element& row : listRows())
    if (sameMac(row.attribute("tlgID"), mac)) return true;
  return false;
}

// A MAC no terminal of the data roots has, another each time: the range
// set aside for documentation (00-00-5E-00-53-xx), whose rows come first
// in the list, in sight.
unsigned g_freshCount = 0;
unsigned char g_fresh[6] = {};
std::string g_freshText;
void nextFreshMac() {
  const unsigned char mac[6] = {0x00, 0x00, 0x5E, 0x00, 0x53, static_cast<unsigned char>(1 + g_freshCount++ % 250)};
  std::memcpy(g_fresh, mac, 6);
  g_freshText = macString(g_fresh, ':');
}

// The page's list brought up to the terminal list, as news from outside
// would (the refresh the core asks for), settled.
void listNewsNow() {
  pageRefreshTerminalList();
  runToIdle(nullptr);
}

// A terminal the run works on, and what it was before the run.
terminalRecord* g_subject = nullptr;
std::string g_subjectMac;
size_t g_rowsBefore = 0;

// The terminal of the row at place i made current, untimed; false when the
// row is not there or the click did not take.
bool makeCurrent(size_t i) {
  const std::vector<htmlayout::dom::element> rows = listRows();
  if (i >= rows.size()) return false;
  const std::string mac = rows[i].attribute("tlgID");
  if (!clickNow(rows[i], "row").empty()) return false;
  if (!sameMac(currentMac(), mac)) return false;
  g_subject = g_currentTerminal;
  g_subjectMac = mac;
  g_rowsBefore = rows.size();
  return true;
}

std::string rowsAre(size_t expected) {
  const size_t n = listRows().size();
  if (n == expected) return "";
  return "the list has " + std::to_string(n) + " rows, not " + std::to_string(expected);
}

// A listed terminal taken out of the list and its folder deleted, without
// the page's command (untimed undo), the list brought up to it.
void dropTerminal(terminalRecord* r) {
  if (!r) return;
  g_currentTerminal = r;  // whose folder deleteTerminalFolder deletes
  deleteTerminalFolder();
  clearChangeFlags();
  eraseTerminal(r);
  listNewsNow();
}

// The copy's target holds the source's value of the option.
GUIConfigFile g_savedTargetConfig;
bool sameOption(const GUIConfigFile& a, const GUIConfigFile& b, const char* name) {
  const stroka_base<unsigned short> x = GUIConfigFile::optionValue(a, name), y = GUIConfigFile::optionValue(b, name);
  return x.length == y.length && (x.length == 0 || std::memcmp(x.text, y.text, sizeof(unsigned short) * x.length) == 0);
}

// The rows of the copy dialog's list that a user sees there and whose
// terminal would ask before its configuration is replaced: in sight inside
// the list's box (the dialog opens scrolled to the row it chose, the first
// terminal without a configuration, which may lie at the list's end), a
// configuration of their own, shown in the main window's list.
std::vector<htmlayout::dom::element> copyTargetsInSight(HWND dialog) {
  std::vector<htmlayout::dom::element> targets;
  const htmlayout::dom::element list = inWindow(dialog, "table#copyto_list");
  if (!list) return targets;
  const HL_RECT box = list.get_location(VIEW_RELATIVE | BORDER_BOX);
  g_listBox = std::to_string(box.top) + ".." + std::to_string(box.bottom);
  for (const htmlayout::dom::element& row : list.find_all("tr")) {
    const HL_RECT r = row.get_location(VIEW_RELATIVE | BORDER_BOX);
    if (r.top < box.top || r.bottom > box.bottom) continue;
    const terminalRecord* t = listedByText(row.attribute("tlgID"));
    if (t && !t->hidden && !t->config.isEmpty()) targets.push_back(row);
  }
  return targets;
}

// The MAC of the copy dialog's current row ("" when none).
std::string copyCurrentRow(HWND dialog) {
  const htmlayout::dom::element list = inWindow(dialog, "table#copyto_list");
  htmlayout::dom::element row;
  if (!list || !selGridCurrentRow(list, row) || !row) return "";
  return row.attribute("tlgID");
}

int toolNumber(const char* id) {
  for (int i = 0; i < kToolCount; ++i)
    if (std::strcmp(kTools[i].id, id) == 0) return i;
  return -1;
}

// ---- The pages ---------------------------------------------------------------------------------

// The mode buttons at the top of both pages.
std::string switchNow(const char* button) { return clickNow(mainElement((std::string("button#") + button).c_str()), button); }

std::string terminalsPage() {
  if (!g_toolsMode) return "";
  if (std::string why = switchNow("terminals"); !why.empty()) return why;
  return g_toolsMode ? "the terminals page did not come back" : "";
}

std::string toolsPage() {
  if (g_toolsMode) return "";
  if (std::string why = switchNow("tools"); !why.empty()) return why;
  return g_toolsMode ? "" : "the tools page did not come";
}

// The tool of the tools list's row (its id) chosen on the tools page.
std::string chooseTool(const char* id) {
  const int number = toolNumber(id);
  if (std::string why = toolsPage(); !why.empty()) return why;
  if (g_currentTool == number) return "";
  if (std::string why = clickNow(mainElement((std::string("table#utility_list tr#") + id).c_str()), id); !why.empty())
    return why;
  return g_currentTool == number ? "" : std::string("the tool ") + id + " is not chosen";
}

// The switches between the pages show the first tool (as after a start),
// from the list at its top.
std::string firstToolThenList() {
  if (std::string why = chooseTool(kTools[0].id); !why.empty()) return why;
  if (std::string why = terminalsPage(); !why.empty()) return why;
  return listAtTop();
}

std::string toolsShown() {
  return g_toolsMode && mainElement("table#utility_list") ? std::string() : std::string("the tools page is not shown");
}

std::string listShown() {
  if (g_toolsMode || !mainElement("table#terminals_list")) return "the terminals page is not shown";
  return rowsAre(g_baseRows);
}

// ---- Dialogs inside a run ----------------------------------------------------------------------

// The stage a run's idle moments have reached, and whether it saw the
// dialog its input should open.
int g_stage = 0;
bool g_sawDialog = false;
bool g_stuck = false;
std::string g_dialogWhy;  // what in the dialog was not as the run expects

// The run's last idle moment, or one where the dialog is not as the run
// expects: a dialog still open is closed (the check then says why) and the
// messages run on to its close, so that no run is left inside a dialog.
bool closeLeftDialog() {
  if (HWND dialog = openDialog()) {
    g_stuck = true;
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    return g_stage++ < 8;
  }
  return false;
}

std::string dialogDone(const char* what) {
  if (!g_sawDialog) return std::string("no ") + what + " opened";
  if (!g_dialogWhy.empty()) return std::string("in the ") + what + ": " + g_dialogWhy;
  if (g_stuck) return std::string("the ") + what + " stayed open after its confirmation";
  return "";
}

// The add dialog's fields: a fresh MAC, an address and a host name no
// terminal has.
bool fillAddDialog(HWND dialog) {
  const htmlayout::dom::element mac = inWindow(dialog, "input#MACValue");
  const htmlayout::dom::element ip = inWindow(dialog, "input#IPValue");
  const htmlayout::dom::element host = inWindow(dialog, "input#hostValue");
  if (!mac || !ip || !host) return false;
  mac.set_value(htmlayout::utf16(g_freshText));
  ip.set_value(htmlayout::utf16("192.0.2." + std::to_string(g_fresh[5])));
  host.set_value(htmlayout::utf16("pc-" + std::to_string(g_fresh[5])));  // no wider than the list's own
  return true;
}

// ---- The template that every tenth terminal uses ------------------------------------------------

const char* const kSharedTemplate = "kassa";
optionList g_templateBefore;
std::string g_optionDropped;

htmlayout::dom::element sharedTemplateItem() {
  return mainElement((std::string("ul#templates li[file=\"") + kSharedTemplate + "\"]").c_str());
}

// ---- Memory --------------------------------------------------------------------------------------

struct memory {
  double privateMb = 0, workingSetMb = 0;
};

memory memoryNow() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  memory m;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
    // Wine leaves PrivateUsage at 0; the commit charge (PagefileUsage) is
    // the same figure on Windows.
    const SIZE_T committed = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    m.privateMb = static_cast<double>(committed) / (1024.0 * 1024.0);
    m.workingSetMb = static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
  }
  return m;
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
         return false;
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
      {"hide", listAtTop,
       [] {
         // a row in sight made current, the second to the fourth by turns
         if (!makeCurrent(1 + static_cast<size_t>(g_run % 3))) return input{};
         return pressOn(mainElement("button#hide_terminal"));
       },
       [] {
         if (!g_subject->hidden) return "the terminal " + g_subjectMac + " is not hidden";
         if (hasRow(g_subjectMac)) return "the row of " + g_subjectMac + " is still listed";
         return rowsAre(g_rowsBefore - 1);
       },
       [] {
         if (g_subject && g_subject->hidden) g_subject->setHidden(false);
         listNewsNow();
       }},
      {"remove", listAtTop,
       [] {
         // a fresh terminal added as the add dialog adds one (its row comes
         // first), made current, then removed with its Yes; its name is no
         // wider than the list's own (a wider one widens its column, and
         // the whole list is laid out again as it comes and goes: a change
         // of the columns, not of a row)
         nextFreshMac();
         auto* r = new terminalRecord(0, g_fresh, ("rm-" + std::to_string(g_fresh[5])).c_str());
         if (!saveTerminal(r) || !insertTerminal(r)) {
           delete r;
           return input{};
         }
         listNewsNow();
         if (!makeCurrent(0) || g_subject != r) return input{};
         g_sayYes = true;
         return pressOn(mainElement("button#remove_terminal"));
       },
       [] {
         if (std::string why = oneYes(); !why.empty()) return why;
         if (listed(g_fresh)) return "the terminal " + g_freshText + " is still listed";
         if (hasRow(g_freshText)) return "the row of " + g_freshText + " is still listed";
         return rowsAre(g_rowsBefore - 1);
       },
       [] {
         if (terminalRecord* r = listed(g_fresh)) dropTerminal(r);
       }},
      {"add", listAtTop,
       [] {
         nextFreshMac();
         g_rowsBefore = listRows().size();
         g_sawDialog = false;
         g_stage = 0;
         g_stuck = false;
         g_dialogWhy.clear();
         g_sayYes = true;
         return pressOn(mainElement("button#add_terminal"));
       },
       [] {
         if (std::string why = dialogDone("add dialog"); !why.empty()) return why;
         if (std::string why = oneYes(); !why.empty()) return why;
         if (!listed(g_fresh)) return "the terminal " + g_freshText + " was not added";
         if (!hasRow(g_freshText)) return "the added terminal " + g_freshText + " has no row";
         if (!sameMac(currentMac(), g_freshText)) return "the current terminal is " + currentMac() + ", not the added one";
         return rowsAre(g_rowsBefore + 1);
       },
       [] { dropTerminal(listed(g_fresh)); },
       [] {
         // the dialog's fields filled, then its Save: the run ends at the
         // idle moment after the dialog closed
         if (g_stage == 0) {
           ++g_stage;
           HWND dialog = openDialog();
           if (!dialog) return closeLeftDialog();
           g_sawDialog = true;
           if (fillAddDialog(dialog) && pressInDialog(dialog, inWindow(dialog, "button#addTerminal_ok"))) return true;
           return closeLeftDialog();
         }
         return closeLeftDialog();
       }},
      {"copy", listAtTop,
       [] {
         g_subject = g_currentTerminal;
         g_subjectMac = currentMac();
         g_target = htmlayout::dom::element();
         g_sawDialog = false;
         g_stage = 0;
         g_stuck = false;
         g_dialogWhy.clear();
         g_sayYes = true;  // the target's configuration is replaced
         return pressOn(mainElement("button#copyto_terminal"));
       },
       [] {
         if (std::string why = dialogDone("copy dialog"); !why.empty()) return why;
         if (std::string why = oneYes(); !why.empty()) return why;
         if (g_expected.empty() || !sameMac(currentMac(), g_expected))
           return "the current terminal is " + currentMac() + ", not the copy's target " + g_expected;
         terminalRecord* target = listedByText(g_expected);
         if (!target || !sameOption(target->config, g_subject->config, "sound_level"))
           return std::string("the target's configuration is not the copy");
         return rowsAre(g_baseRows);
       },
       [] {
         // the first row current again, the target's own configuration back
         terminalRecord* target = listedByText(g_expected);
         listAtTop();
         if (target && target != g_currentTerminal) {
           target->config = g_savedTargetConfig;
           saveTerminalConfig(target);
         }
       },
       [] {
         // a terminal of the dialog's list chosen (the second and the third
         // in sight by turns: the dialog opens scrolled to its own choice),
         // then its copy button
         HWND dialog = openDialog();
         if (g_stage == 0) {
           ++g_stage;
           if (!dialog) return closeLeftDialog();
           g_sawDialog = true;
           const std::vector<htmlayout::dom::element> rows = copyTargetsInSight(dialog);
           const size_t i = g_run % 2 ? 1 : 2;
           if (i >= rows.size()) {
             g_dialogWhy = "the list shows " + std::to_string(rows.size()) + " terminals to copy to, wanted " +
                           std::to_string(i + 1) + " (list " + g_listBox + ")";
             return closeLeftDialog();
           }
           g_expected = rows[i].attribute("tlgID");
           if (terminalRecord* target = listedByText(g_expected)) g_savedTargetConfig = target->config;
           if (pressInDialog(dialog, rows[i])) return true;
           g_dialogWhy = "the row of " + g_expected + " could not be pressed";
           return closeLeftDialog();
         }
         if (g_stage == 1 && dialog) {
           ++g_stage;
           // the pressed row is the one the copy goes to
           const std::string chosen = copyCurrentRow(dialog);
           if (!sameMac(chosen, g_expected)) {
             g_dialogWhy =
                 "the pressed row " + g_expected + " is not current, " + (chosen.empty() ? "none" : chosen) + " is";
             return closeLeftDialog();
           }
           return pressInDialog(dialog, inWindow(dialog, "button#copyto_ok")) || closeLeftDialog();
         }
         return closeLeftDialog();
       }},
      {"template-save", [] { return chooseTab("panel-templates"); },
       [] {
         // a double click on the shared template in the templates panel
         GUITemplatesFile* shared = findTemplateFile(kSharedTemplate);
         if (!shared) return input{};
         g_templateBefore.copyFrom(shared->options);
         g_optionDropped.clear();
         g_sawDialog = false;
         g_stage = 0;
         g_stuck = false;
         g_dialogWhy.clear();
         g_sayYes = true;  // the save reaches the terminals that use it
         g_target = sharedTemplateItem();
         input twice = pressOn(g_target);
         if (!twice.empty()) twice.insert(twice.end(), twice.begin(), twice.end());
         return twice;
       },
       [] {
         if (std::string why = dialogDone("template's options dialog"); !why.empty()) return why;
         if (std::string why = oneYes(); !why.empty()) return why;
         const GUITemplatesFile* shared = findTemplateFile(kSharedTemplate);
         if (g_optionDropped.empty()) return std::string("the dialog showed no option");
         if (g_templateBefore.find(g_optionDropped.c_str()) < 0)
           return "the template does not hold the option the dialog shows, " + g_optionDropped +
                  " (the data root's template must)";
         if (!shared || shared->options.find(g_optionDropped.c_str()) >= 0)
           return "the template still holds " + g_optionDropped;
         return rowsAre(g_baseRows);
       },
       [] {
         // the template's options back, in its file
         if (GUITemplatesFile* shared = findTemplateFile(kSharedTemplate)) {
           shared->options.copyFrom(g_templateBefore);
           saveTemplateFile(shared);
         }
       },
       [] {
         // the shown option deleted, then Save and close
         HWND dialog = g_optionsDialog.window;
         if (g_stage == 0) {
           ++g_stage;
           if (!dialog) return closeLeftDialog();
           g_sawDialog = true;
           if (!g_optionsDialog.currentOption) return closeLeftDialog();
           g_optionDropped = g_optionsDialog.currentOption->name;
           return pressInDialog(dialog, inWindow(dialog, "button#options_delete")) || closeLeftDialog();
         }
         if (g_stage == 1 && dialog) {
           ++g_stage;
           return pressInDialog(dialog, inWindow(dialog, "button#options_ok")) || closeLeftDialog();
         }
         return closeLeftDialog();
       }},
      {"restore", [] { return chooseTool("hiddenterminal"); },
       [] {
         // a terminal hidden first (the one of the list's second row), its
         // box on the tool's page cleared; then the save
         g_subject = nullptr;
         int shown = 0;
         for (terminalRecord* r : terminalList)
           if (r && !r->hidden && !isPseudoTerminal(r->info.mac) && ++shown == 2) {
             g_subject = r;
             break;
           }
         if (!g_subject || !g_subject->setHidden(true)) return input{};
         g_subjectMac = macString(g_subject->info.mac, ':');
         mainBuildPage();
         runToIdle(nullptr);
         const htmlayout::dom::element box =
             mainElement(("table#hidden_list button[tlgID=\"" + g_subjectMac + "\"]").c_str());
         if (!clickNow(box, "hidden terminal's box").empty() || box.get_state(STATE_CHECKED)) return input{};
         // below a long list of hidden terminals the button is scrolled to
         const htmlayout::dom::element save = mainElement("button#saveHiddenList");
         if (!save) return input{};
         save.scroll_to_view();
         runToIdle(nullptr);
         return pressOn(save);
       },
       [] {
         if (g_subject->hidden) return "the terminal " + g_subjectMac + " is still hidden";
         if (mainElement(("table#hidden_list button[tlgID=\"" + g_subjectMac + "\"]").c_str()))
           return "the tool still lists " + g_subjectMac;
         return toolsShown();
       },
       nullptr, nullptr, true},
      {"tools", firstToolThenList, [] { return pressOn(mainElement("button#tools")); }, toolsShown,
       [] { terminalsPage(); }},
      {"back", firstToolThenList,
       [] {
         if (!toolsPage().empty()) return input{};
         return pressOn(mainElement("button#terminals"));
       },
       listShown},
  };
}

// After a run and its undoing: the list as long as at the start.
std::string keptLength() {
  if (terminalList.size() != g_baseTerminals)
    return "the store holds " + std::to_string(terminalList.size()) + " terminals after the run, not " +
           std::to_string(g_baseTerminals);
  if (!g_toolsMode && listRows().size() != g_baseRows)
    return "the list has " + std::to_string(listRows().size()) + " rows after the run, not " + std::to_string(g_baseRows);
  return "";
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// `session <n>`: n rebuilds of the whole page in a row, each the switch to
// the tools and the switch back, both timed as the actions "tools" and
// "back": "session <n> <first> <median> <last> <last/first>" of the switch
// back (ms), then the process's private bytes and working set (MB) after
// the first round and after the last, and their ratios, then "fives" and
// the medians of the first five and the last five switches back and their
// ratio; or "error session <why>".
std::string session(int rounds) {
  if (rounds < 1) return "error session no rounds";
  if (std::string why = firstToolThenList(); !why.empty()) return "error session " + why;
  std::vector<double> back;
  memory first, lastMemory;
  for (int i = 0; i < rounds; ++i) {
    const timing there = timed(pressOn(mainElement("button#tools")), nullptr);
    if (std::string why = toolsShown(); !why.empty()) return "error session round " + std::to_string(i + 1) + ": " + why;
    const timing home = timed(pressOn(mainElement("button#terminals")), nullptr);
    if (std::string why = listShown(); !why.empty()) return "error session round " + std::to_string(i + 1) + ": " + why;
    if (there.paints == 0 || home.paints == 0) return "error session round " + std::to_string(i + 1) + ": no paint";
    back.push_back(home.ms);
    if (i == 0) first = memoryNow();
  }
  lastMemory = memoryNow();
  std::vector<double> sorted = back;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  // One rebuild is at the mercy of whatever else the machine runs: the
  // median of the first five against that of the last five tells growth
  // from a single slow run.
  auto medianOf = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const size_t five = std::min<size_t>(5, back.size());
  const double firstFive = medianOf({back.begin(), back.begin() + static_cast<long>(five)});
  const double lastFive = medianOf({back.end() - static_cast<long>(five), back.end()});
  return "session " + std::to_string(rounds) + " " + fixed(back.front(), 1) + " " + fixed(median, 1) + " " +
         fixed(back.back(), 1) + " " + fixed(back.back() / back.front(), 2) + " private " + fixed(first.privateMb, 1) +
         " " + fixed(lastMemory.privateMb, 1) + " " + fixed(lastMemory.privateMb / first.privateMb, 2) + " working-set " +
         fixed(first.workingSetMb, 1) + " " + fixed(lastMemory.workingSetMb, 1) + " " +
         fixed(lastMemory.workingSetMb / first.workingSetMb, 2) + " fives " + fixed(firstFive, 1) + " " +
         fixed(lastFive, 1) + " " + fixed(lastFive / firstFive, 2);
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

  // No news of terminals arrives here (discovery is off) but what the
  // untimed steps make: it is drawn at once, not after the pause that waits
  // for more news, and any run whose input asks for the list to be drawn
  // so is timed to that drawing's paint.
  g_listRefreshDelayMs = 0;

  std::vector<action> actions = makeActions();
  g_baseRows = listRows().size();
  g_baseTerminals = terminalList.size();
  say("ready " + std::to_string(g_baseRows));
  const action* last = nullptr;
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string command(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r' || command.back() == ' '))
      command.pop_back();
    if (command == "quit") break;
    if (command.rfind("session ", 0) == 0) {
      last = nullptr;
      say(session(std::atoi(command.c_str() + 8)));
      continue;
    }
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
      std::string why = a->fromTools ? toolsPage() : terminalsPage();
      if (why.empty()) why = a->before();
      if (!why.empty()) {
        say("error " + name + " " + why);
        last = nullptr;
        continue;
      }
    }
    g_sayYes = false;
    g_yesGiven = 0;
    const input messages = a->aim();
    if (messages.empty()) {
      g_sayYes = false;
      say("error " + name + " its element is not there to press");
      continue;
    }
    const timing t = timed(messages, a->onIdle);
    g_sayYes = false;
    std::string why = a->check();
    if (a->after) a->after();
    ++g_run;
    if (why.empty()) why = keptLength();
    if (!why.empty()) say("error " + name + " " + why);
    else if (t.paints == 0) say("error " + name + " no paint followed the input");
    else say("time " + name + " " + std::to_string(t.ms) + " " + std::to_string(t.paints));
  }
  return 0;
}
