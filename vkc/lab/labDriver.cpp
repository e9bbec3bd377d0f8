// The driver's commands over the real window (see labDriver.h).
#include "vkc/lab/labDriver.h"

#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "errorBox.h"
#include "fileChooser.h"
#include "htmlayout.hpp"
#include "vkc/links/logDispatch.h"
#include "vkc/page/logView.h"
#include "vkc/page/mainState.h"
#include "htmlayout/tests/screen_capture.h"
#include "vkc/store/terminalList.h"
#include "common/text.h"
#include "common/topWindows.h"

namespace labdriver {

// ---- Text ------------------------------------------------------------------------------

std::string fromCodePage(const char* text, UINT codePage) {
  const int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, wide.data(), n);
  return utf8(wide.c_str());
}

std::string className(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return utf8(name);
}

namespace {

settings g_settings;
const sink* g_out = nullptr;  // the running command's
bool g_failed = false;

void say(const std::string& line) {
  if (g_out && *g_out)
    (*g_out)(line);
  else if (g_settings.fallback)
    g_settings.fallback(line);
}

void fail(const std::string& why) {
  g_failed = true;
  say("error " + why);
}

// ---- Boxes -----------------------------------------------------------------------------

// Boxes may come from any thread.
std::mutex g_boxLock;
std::deque<int> g_answers;
std::vector<std::string> g_shown;

// Without an answer given, a box gets the answer that changes nothing.
int quietAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
      return IDNO;
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

// The button the real box would take on Enter.
int defaultButton(UINT type) {
  static const int kButtons[][3] = {
      {IDOK, IDOK, IDOK},                  // MB_OK
      {IDOK, IDCANCEL, IDCANCEL},          // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},        // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},             // MB_YESNOCANCEL
      {IDYES, IDNO, IDNO},                 // MB_YESNO
      {IDRETRY, IDCANCEL, IDCANCEL},       // MB_RETRYCANCEL
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
  };
  const UINT kind = type & MB_TYPEMASK;
  const UINT button = (type & MB_DEFMASK) >> 8;
  if (kind >= std::size(kButtons) || button > 2) return IDOK;
  return kButtons[kind][button];
}

// A box or chooser shown: listed for "boxes", and said at once when asked.
void shown(const std::string& line) {
  {
    std::lock_guard<std::mutex> hold(g_boxLock);
    g_shown.push_back(line);
  }
  if (g_settings.sayBoxesAtOnce) say(line);
}

int scriptedBox(HWND, const char* text, const char* caption, UINT type) {
  shown("box [" + fromCodePage(caption ? caption : "", 1251) + "] " + fromCodePage(text ? text : "", 1251));
  int answer = 0;
  {
    std::lock_guard<std::mutex> hold(g_boxLock);
    if (!g_answers.empty()) {
      answer = g_answers.front();
      g_answers.pop_front();
    }
  }
  if (answer) return answer;
  return g_settings.quietAnswers ? quietAnswer(type) : defaultButton(type);
}

// The Save and Open choosers: the next queued path, else Cancel.
std::deque<std::wstring> g_chosen;

BOOL scriptedChooser(OPENFILENAMEW* request) {
  std::wstring path;
  {
    std::lock_guard<std::mutex> hold(g_boxLock);
    if (!g_chosen.empty()) {
      path = g_chosen.front();
      g_chosen.pop_front();
    }
  }
  const bool fits = request && request->lpstrFile && !path.empty() && path.size() < request->nMaxFile;
  shown(std::string("chooser [") + (request && request->lpstrTitle ? utf8(request->lpstrTitle) : "") + "] " +
        (fits ? utf8(path.c_str()) : "cancel"));
  if (!fits) return FALSE;
  std::copy(path.begin(), path.end(), request->lpstrFile);
  request->lpstrFile[path.size()] = 0;
  return TRUE;
}

// ---- The window --------------------------------------------------------------------------

// A quit the pumps below took off the queue, put back once the command is
// over so that the loop that runs the window still ends.
bool g_quitSeen = false;
WPARAM g_quitCode = 0;

void pumpOnce() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      g_quitSeen = true;
      g_quitCode = msg.wParam;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (g_mainWindow) HTMLayoutTestPump(g_mainWindow);
}

// Pumps until done() or ms have passed; done()'s last answer.
template <typename F>
bool pumpUntil(int ms, F done) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(ms, 0));
  for (;;) {
    pumpOnce();
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// The window page commands go to: the main window or an open dialog.
HWND g_dialog = nullptr;
std::string g_dialogClass;

HWND target() { return g_dialog ? g_dialog : g_mainWindow; }

HELEMENT findIn(HWND window, const std::string& selector) {
  HELEMENT he = nullptr;
  if (!window || HTMLayoutTestFind(window, selector.c_str(), &he) != HLDOM_OK) return nullptr;
  return he;
}

HELEMENT findElement(const std::string& selector) { return findIn(target(), selector); }
HELEMENT mainFind(const std::string& selector) { return findIn(g_mainWindow, selector); }

// The main page's element through the window's own lookup, a dialog's
// through the engine's.
htmlayout::dom::element pageElement(const std::string& selector) {
  if (!g_dialog) return mainElement(selector.c_str());
  return htmlayout::dom::element(findElement(selector));
}

// ---- What the user can reach -------------------------------------------------------------

// An element as a reader of the page names it: tag#id, else by its name,
// else by its first class, else its tag.
std::string describe(const htmlayout::dom::element& e) {
  const std::string tag = e.get_element_type();
  if (e.has_attribute("id")) return tag + "#" + e.attribute("id");
  if (e.has_attribute("name")) return tag + "[name=" + e.attribute("name") + "]";
  const std::string classes = e.attribute("class");
  const size_t start = classes.find_first_not_of(' ');
  if (start == std::string::npos) return tag;
  return tag + "." + classes.substr(start, classes.find(' ', start) - start);
}

// Shown: the layout gave it room.  An element the page does not display (a
// panel of a tab that is not the chosen one, a display:none) has none, and
// the window's own click finds no point of it either.
bool shown(const htmlayout::dom::element& e) {
  const HL_RECT r = e.get_location(VIEW_RELATIVE | BORDER_BOX);
  return r.right > r.left && r.bottom > r.top;
}

// Why the user could not give the window input now, empty when he could:
// it waits for a dialog (or is disabled).
std::string blocked(HWND window) {
  if (!window) return "no window";
  if (IsWindowEnabled(window)) return {};
  const HWND dialog = openDialog(window);
  if (!dialog) return "the window is disabled";
  const std::string name = className(dialog);
  return "the window waits for dialog " + name + " (\"dialog " + name + "\" aims the commands at it)";
}

// Why the user could not reach the element of window's page now, empty when
// he could: the window is blocked, the element is not shown or is disabled
// (by itself or a parent), or, for an edit, is read-only.
std::string unreachable(HWND window, const htmlayout::dom::element& e, bool edit) {
  if (std::string why = blocked(window); !why.empty()) return why;
  if (!shown(e)) {
    htmlayout::dom::element hidden = e;
    for (htmlayout::dom::element p = e.parent(); p && !shown(p); p = p.parent()) hidden = p;
    if (hidden == e) return "it is not shown";
    std::string why = describe(hidden) + " is not shown";
    // A tab's panel: the tab that shows it.
    const std::string panel = hidden.attribute("name");
    const htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
    const htmlayout::dom::element tab =
        panel.empty() || !root ? htmlayout::dom::element() : root.find_first(("[panel=\"" + panel + "\"]").c_str());
    if (tab && tab != hidden) why += " (its tab: " + tab.get_element_type() + "[panel=" + panel + "])";
    return why;
  }
  for (htmlayout::dom::element p = e; p; p = p.parent())
    if (p.get_state(STATE_DISABLED)) return p == e ? "it is disabled" : describe(p) + " is disabled";
  if (edit && e.get_state(STATE_READONLY)) return "it is read-only";
  return {};
}

// The first element of the aimed-at page that selector matches and the user
// can reach.  None: why says what stood in the way of the first match (or
// that nothing matches), with what (the command's words) to fail with.
htmlayout::dom::element reachable(const std::string& selector, const std::string& what, bool edit, std::string& why) {
  const HWND window = target();
  const htmlayout::dom::element root = htmlayout::dom::element::root_element(window);
  std::vector<htmlayout::dom::element> matches;
  if (root) matches = root.find_all(selector.c_str());
  if (matches.empty()) {
    // The root itself, as the engine's own lookup takes it.
    if (const HELEMENT he = findIn(window, selector)) matches.emplace_back(he);
  }
  if (matches.empty()) {
    why = "no element " + selector;
    return {};
  }
  for (const htmlayout::dom::element& e : matches)
    if (unreachable(window, e, edit).empty()) return e;
  why = "cannot " + what + " " + selector + ": " + unreachable(window, matches.front(), edit);
  return {};
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string rowSelector(const std::string& mac) { return "table#terminals_list tr[tlgID=\"" + upper(mac) + "\"]"; }

std::string recordMac(const terminalRecord* r) {
  char text[18];
  macToText(r->info.mac, ':', false, text);
  return text;
}

std::string recordVersion(const std::string& mac) {
  for (const terminalRecord* r : terminalList)
    if (r && recordMac(r) == mac) return r->info.version;
  return "";
}

std::string cellText(const htmlayout::dom::element& row, const char* selector) {
  const htmlayout::dom::element cell = row.find_first(selector);
  return cell ? cell.text() : "-";
}

void printRows() {
  const htmlayout::dom::element table = mainElement("table#terminals_list");
  if (!table) return fail("no terminals list");
  for (const htmlayout::dom::element& row : table.find_all("tr")) {
    if (!row.has_attribute("tlgID")) continue;
    const std::string mac = row.attribute("tlgID");
    say("row " + mac + " host=" + cellText(row, "td#host") + " ip=" + cellText(row, "td#ip") +
        " version=" + recordVersion(mac));
  }
}

std::string lineUtf8(const logBuffer::line& line) {
  std::wstring wide(line.begin(), line.end());
  return utf8(wide.c_str());
}

bool logHolds(const std::string& text) {
  const logBuffer* buffer = currentLogBuffer();
  if (!buffer) return false;
  for (int i = 0; i < buffer->count(); ++i)
    if (lineUtf8(buffer->at(i)).find(text) != std::string::npos) return true;
  return false;
}

// The client area as the screen shows it, the log view's child window
// included (it draws into its top-level window's surface), taken once the
// display shows what the window painted; "" when written, else why not.
std::string screenshot(const std::wstring& path) {
  HWND window = target();
  if (!window) return "no window";
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  pumpFor(0);
  const screen::Image shot = screen::shown(window, {.guardMs = 20000});
  if (!shot.unshown.empty()) return shot.unshown;
  return screen::writePng(shot, path) ? "" : "the file could not be written";
}

// The page's element tree, a line each.
void dumpPage() {
  std::string out;
  HTMLayoutTestDump(
      target(),
      [](const char* text, uint32_t length, void* param) { static_cast<std::string*>(param)->append(text, length); },
      &out);
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    say("dump " + line);
    at = end + 1;
  }
}

// The shown top-level window of this process of a class, besides the main
// window.
HWND dialogOfClass(const std::wstring& name) {
  return topWindowOf(GetCurrentProcessId(), name.c_str(), [](HWND w) { return w != g_mainWindow && IsWindowVisible(w); });
}

struct ownedSearch {
  HWND main;
  std::vector<HWND> found;
};

BOOL CALLBACK collectOwned(HWND w, LPARAM param) {
  auto* search = reinterpret_cast<ownedSearch*>(param);
  if (w == search->main || !IsWindowVisible(w)) return TRUE;
  for (HWND o = GetWindow(w, GW_OWNER); o; o = GetWindow(o, GW_OWNER))
    if (o == search->main) {
      search->found.push_back(w);
      break;
    }
  return TRUE;
}

std::vector<HWND> ownedWindows(HWND mainWindow) {
  ownedSearch search{mainWindow, {}};
  if (!mainWindow || !IsWindow(mainWindow)) return {};
  EnumThreadWindows(GetWindowThreadProcessId(mainWindow, nullptr), collectOwned, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// ---- The script ------------------------------------------------------------------------------

// The first word of rest, taken off it.
std::string word(std::string& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string::npos) {
    rest.clear();
    return "";
  }
  const size_t end = rest.find(' ', start);
  std::string w = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
  rest = end == std::string::npos ? "" : rest.substr(end + 1);
  return w;
}

bool number(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 0);
  return end && *end == 0;
}

// A box's answers by name.
const struct {
  const char* name;
  int id;
} kAnswerIds[] = {{"IDOK", IDOK},       {"IDYES", IDYES},     {"IDNO", IDNO},        {"IDCANCEL", IDCANCEL},
                  {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY}, {"IDIGNORE", IDIGNORE}};

int answerNamed(const std::string& name) {
  for (const auto& k : kAnswerIds)
    if (upper(name) == k.name || upper(name) == k.name + 2) return k.id;
  long id = 0;
  return number(name, id) ? static_cast<int>(id) : 0;
}

// The engine's click, then the page's answer to it; false when the click
// found no point of the element to press.
bool clickElement(HELEMENT he) {
  const bool taken = HTMLayoutTestClick(he) == HLDOM_OK;
  pumpFor(50);
  return taken;
}

// The queued answers' names, for "clear".
std::string answerName(int id) {
  for (const auto& k : kAnswerIds)
    if (k.id == id) return k.name;
  return std::to_string(id);
}

// A dialog aimed at that has closed: said, and the main window aimed at again.
void dropClosedDialog() {
  if (g_dialog && !IsWindow(g_dialog)) {
    say("dialog-closed " + g_dialogClass);
    g_dialog = nullptr;
  }
}

// ---- The commands ----------------------------------------------------------------------------
//
// Each command's handler takes the rest of its line and says its lines.

// How a handler ended.
enum class reply {
  done,     // ran to its end: a dialog it closed is said after its lines
  refused,  // stopped at the error it said
  usage,    // its words did not fit: the error is the command's usage
  end,      // the window closed: the script ends
};

// The error said, and the command stopped at it.
reply refuse(const std::string& why) {
  fail(why);
  return reply::refused;
}

reply waitCommand(std::string& rest) {
  long n = 0;
  if (!number(word(rest), n)) return reply::usage;
  pumpFor(static_cast<int>(n));
  return reply::done;
}

reply echoCommand(std::string& rest) {
  say(rest);
  return reply::done;
}

reply selectCommand(std::string& rest) {
  const std::string mac = word(rest);
  HELEMENT row = mainFind(rowSelector(mac));
  if (!row) return refuse("no row " + mac);
  const std::string why = unreachable(g_mainWindow, htmlayout::dom::element(row), false);
  if (!why.empty()) return refuse("cannot select " + upper(mac) + ": " + why);
  if (!clickElement(row)) return refuse("cannot select " + upper(mac) + ": its row took no click");
  say("selected " + upper(mac));
  return reply::done;
}

reply clickCommand(std::string& rest) {
  std::string why;
  const htmlayout::dom::element e = reachable(rest, "click", false, why);
  if (!e) return refuse(why);
  if (!clickElement(e)) return refuse("cannot click " + rest + ": it took no click");
  say("clicked " + rest);
  return reply::done;
}

reply clickTextCommand(std::string& rest) {
  const std::string selector = word(rest);
  if (selector.empty() || rest.empty()) return reply::usage;
  const htmlayout::dom::element root = htmlayout::dom::element::root_element(target());
  htmlayout::dom::element found, first;
  if (root)
    for (const htmlayout::dom::element& e : root.find_all(selector.c_str()))
      if (e.text() == rest) {
        if (!first) first = e;
        if (unreachable(target(), e, false).empty()) {
          found = e;
          break;
        }
      }
  if (!first) return refuse("no element " + selector + " reading " + rest);
  if (!found)
    return refuse("cannot click " + selector + " reading " + rest + ": " + unreachable(target(), first, false));
  if (!clickElement(found)) return refuse("cannot click " + selector + " reading " + rest + ": it took no click");
  say("clicked " + selector + " " + rest);
  return reply::done;
}

reply typeCommand(std::string& rest) {
  const std::string selector = word(rest);
  std::string why;
  const htmlayout::dom::element e = reachable(selector, "type into", true, why);
  if (!e) return refuse(why);
  const bool typed = HTMLayoutTestType(e, rest.c_str()) == HLDOM_OK;
  pumpFor(50);
  if (!typed) return refuse("cannot type into " + selector + ": it took no focus");
  say("typed " + selector);
  return reply::done;
}

// The owner's context menu, then the item: the owner is one word, the
// item's selector the rest of the line.
reply menuCommand(std::string& rest) {
  const std::string owner = word(rest);
  if (owner.empty() || rest.empty()) return reply::usage;
  std::string why;
  const htmlayout::dom::element e = reachable(owner, "open the menu of", false, why);
  if (!e) return refuse(why);
  if (HTMLayoutTestContextMenu(e) != HLDOM_OK) return refuse("no context menu on " + owner);
  pumpFor(20);
  if (HTMLayoutTestPickMenuItem(target(), rest.c_str()) != HLDOM_OK) {
    // An item the menu holds but the user cannot pick says so.
    const htmlayout::dom::element root = htmlayout::dom::element::root_element(target());
    const htmlayout::dom::element item = root ? root.find_first(rest.c_str()) : htmlayout::dom::element();
    bool disabled = false;
    for (htmlayout::dom::element p = item; p && !disabled; p = p.parent()) disabled = p.get_state(STATE_DISABLED);
    return refuse(disabled ? "cannot pick " + rest + ": it is disabled" : "no menu item " + rest);
  }
  pumpFor(50);
  say("picked " + rest);
  return reply::done;
}

reply keyCommand(std::string& rest) {
  const std::string vk = word(rest), alt = word(rest);
  long n = 0, m = 0;
  if (!number(vk, n) || (!alt.empty() && !number(alt, m))) return reply::usage;
  const HWND window = target();
  if (const std::string why = blocked(window); !why.empty()) return refuse("cannot press key " + vk + ": " + why);
  const bool pressed = HTMLayoutTestKey(window, static_cast<uint32_t>(n), static_cast<uint32_t>(m)) == HLDOM_OK;
  pumpFor(50);
  if (!pressed) return refuse("cannot press key " + vk + ": the window has no page");
  say("key " + vk);
  return reply::done;
}

reply findCommand(std::string& rest) {
  if (rest.empty()) return reply::usage;
  const htmlayout::dom::element root = htmlayout::dom::element::root_element(target());
  say("found " + std::to_string(root ? root.find_all(rest.c_str()).size() : 0));
  return reply::done;
}

reply rowsCommand(std::string&) {
  printRows();
  return reply::done;
}

reply recordsCommand(std::string&) {
  for (const terminalRecord* r : terminalList)
    if (r) {
      const std::string ip = ipToText(r->info.ip);
      say("record " + recordMac(r) + " host=" + fromCodePage(r->info.host, CP_ACP) + " ip=" + ip +
          " version=" + r->info.version + " hidden=" + (r->hidden ? "1" : "0"));
    }
  return reply::done;
}

reply textCommand(std::string& rest) {
  const htmlayout::dom::element e = pageElement(rest);
  if (!e) return refuse("no element " + rest);
  say("text " + e.text());
  return reply::done;
}

reply valueCommand(std::string& rest) {
  const htmlayout::dom::element e = pageElement(rest);
  if (!e) return refuse("no element " + rest);
  say("value " + htmlayout::utf8(e.get_value()));
  return reply::done;
}

// Alone: the queues of answers and paths emptied, what is left of them
// said.  With a selector: the input's value emptied.
reply clearCommand(std::string& rest) {
  if (rest.empty()) {
    std::deque<int> answers;
    std::deque<std::wstring> paths;
    {
      std::lock_guard<std::mutex> hold(g_boxLock);
      answers.swap(g_answers);
      paths.swap(g_chosen);
    }
    for (int a : answers) say("unused answer " + answerName(a));
    for (const std::wstring& p : paths) say("unused path " + utf8(p.c_str()));
    say("cleared");
    return reply::done;
  }
  std::string why;
  const htmlayout::dom::element e = reachable(rest, "clear", true, why);
  if (!e) return refuse(why);
  e.set_value(u"");
  pumpFor(20);
  if (!e.get_value().empty()) return refuse("cannot clear " + rest + ": its value stays");
  say("cleared " + rest);
  return reply::done;
}

// The name is the last word: selectors hold blanks.
reply attrCommand(std::string& rest) {
  const size_t blank = rest.rfind(' ');
  if (blank == std::string::npos) return reply::usage;
  const std::string selector = rest.substr(0, blank);
  const std::string name = rest.substr(blank + 1);
  const htmlayout::dom::element e = pageElement(selector);
  if (!e) return refuse("no element " + selector);
  if (e.has_attribute(name.c_str()))
    say("attr " + e.attribute(name.c_str()));
  else
    say("attr-missing " + name);
  return reply::done;
}

reply dumpCommand(std::string&) {
  if (!target()) return refuse("no window");
  dumpPage();
  return reply::done;
}

reply logCommand(std::string&) {
  const logBuffer* buffer = currentLogBuffer();
  if (!buffer) {
    say("log-none");
    return reply::done;
  }
  for (int i = 0; i < buffer->count(); ++i) say("log " + lineUtf8(buffer->at(i)));
  return reply::done;
}

reply shotCommand(std::string& rest) {
  if (rest.empty()) return reply::usage;
  if (const std::string why = screenshot(wideFromUtf8(rest)); why.empty())
    say("shot " + rest);
  else
    fail("shot " + rest + ": " + why);
  return reply::done;
}

reply untilRowCommand(std::string& rest) {
  const std::string mac = word(rest);
  long n = 0;
  if (!number(word(rest), n)) return reply::usage;
  if (pumpUntil(static_cast<int>(n), [&] { return mainFind(rowSelector(mac)) != nullptr; }))
    say("row-found " + upper(mac));
  else
    fail("row-missing " + upper(mac));
  return reply::done;
}

reply untilTextCommand(std::string& rest) {
  long n = 0;
  if (!number(word(rest), n)) return reply::usage;
  const std::string selector = word(rest);
  if (pumpUntil(static_cast<int>(n), [&] {
        const htmlayout::dom::element e = mainElement(selector.c_str());
        return e && e.text().find(rest) != std::string::npos;
      }))
    say("text-found " + rest);
  else
    fail("text-missing " + selector + " " + rest);
  return reply::done;
}

reply untilCellCommand(std::string& rest) {
  const std::string wait = word(rest), mac = word(rest), column = word(rest);
  long n = 0;
  if (!number(wait, n) || column.empty()) return reply::usage;
  const std::string cell = rowSelector(mac) + " td#" + column;
  if (pumpUntil(static_cast<int>(n), [&] {
        const htmlayout::dom::element e = mainElement(cell.c_str());
        return e && e.text() == rest;
      }))
    say("cell-found " + upper(mac) + " " + column + "=" + rest);
  else
    fail("cell-missing " + upper(mac) + " " + column + "=" + rest);
  return reply::done;
}

reply untilLogCommand(std::string& rest) {
  long n = 0;
  if (!number(word(rest), n)) return reply::usage;
  if (pumpUntil(static_cast<int>(n), [&] { return logHolds(rest); }))
    say("log-found " + rest);
  else
    fail("log-missing " + rest);
  return reply::done;
}

// All or none: a bad name queues nothing.
reply answerCommand(std::string& rest) {
  std::vector<int> ids;
  for (std::string a = word(rest); !a.empty(); a = word(rest)) {
    const int id = answerNamed(a);
    if (!id) return refuse("answer " + a);
    ids.push_back(id);
  }
  if (ids.empty()) return reply::usage;
  std::lock_guard<std::mutex> hold(g_boxLock);
  g_answers.insert(g_answers.end(), ids.begin(), ids.end());
  return reply::done;
}

reply chooseCommand(std::string& rest) {
  if (rest.empty()) return reply::usage;
  std::lock_guard<std::mutex> hold(g_boxLock);
  g_chosen.push_back(wideFromUtf8(rest));
  return reply::done;
}

reply boxesCommand(std::string&) {
  std::vector<std::string> shown;
  {
    std::lock_guard<std::mutex> hold(g_boxLock);
    shown.swap(g_shown);
  }
  for (const std::string& box : shown) say(box);
  return reply::done;
}

reply dialogsCommand(std::string&) {
  for (HWND w : ownedWindows(g_mainWindow)) {
    wchar_t title[256] = {};
    GetWindowTextW(w, title, 256);
    say("dialog " + className(w) + " " + utf8(title));
  }
  return reply::done;
}

reply dialogCommand(std::string& rest) {
  if (rest.empty()) return reply::usage;
  if (rest == "main") {
    g_dialog = nullptr;
    say("dialog main");
    return reply::done;
  }
  const std::wstring name = wideFromUtf8(rest);
  HWND found = nullptr;
  if (!pumpUntil(3000, [&] { return (found = dialogOfClass(name)) != nullptr; })) return refuse("no dialog " + rest);
  g_dialog = found;
  g_dialogClass = rest;
  say("dialog " + rest);
  return reply::done;
}

reply closeCommand(std::string&) {
  HWND window = g_mainWindow;
  g_dialog = nullptr;
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (pumpUntil(30000, [&] { return !IsWindow(window); }))
    say("closed");
  else
    fail("still open");
  return reply::end;
}

reply helpCommand(std::string& rest);

// The commands (labDriver.h says what each does); the usage is the error of
// a command whose words do not fit, and help lists them all.
const struct command {
  const char* name;
  reply (*run)(std::string& rest);
  const char* usage;
} kCommands[] = {
    {"wait", waitCommand, "wait <ms>"},
    {"echo", echoCommand, "echo <text>"},
    {"select", selectCommand, "select <mac>"},
    {"click", clickCommand, "click <selector>"},
    {"click-text", clickTextCommand, "click-text <selector> <text>"},
    {"type", typeCommand, "type <selector> <text>"},
    {"menu", menuCommand, "menu <selector> <item selector>"},
    {"key", keyCommand, "key <vk> [<alt>]"},
    {"find", findCommand, "find <selector>"},
    {"rows", rowsCommand, "rows"},
    {"records", recordsCommand, "records"},
    {"text", textCommand, "text <selector>"},
    {"value", valueCommand, "value <selector>"},
    {"clear", clearCommand, "clear [<selector>]"},
    {"attr", attrCommand, "attr <selector> <name>"},
    {"dump", dumpCommand, "dump"},
    {"log", logCommand, "log"},
    {"shot", shotCommand, "shot <file.png>"},
    {"until-row", untilRowCommand, "until-row <mac> <ms>"},
    {"until-text", untilTextCommand, "until-text <ms> <selector> <text>"},
    {"until-cell", untilCellCommand, "until-cell <ms> <mac> <host|ip|note> <text>"},
    {"until-log", untilLogCommand, "until-log <ms> <text>"},
    {"answer", answerCommand, "answer <IDOK|IDYES|IDNO|IDCANCEL|...>..."},
    {"choose", chooseCommand, "choose <path>"},
    {"boxes", boxesCommand, "boxes"},
    {"dialogs", dialogsCommand, "dialogs"},
    {"dialog", dialogCommand, "dialog <class>|main"},
    {"close", closeCommand, "close"},
    {"help", helpCommand, "help"},
};

reply helpCommand(std::string& rest) {
  if (!rest.empty()) return reply::usage;
  for (const command& c : kCommands) say(c.usage);
  return reply::done;
}

// Runs one line; false ends the script (close).
bool runCommand(const std::string& line) {
  std::string rest = line;
  const std::string name = word(rest);
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  if (name.empty() || name[0] == '#') return true;
  dropClosedDialog();
  const auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const command& c) { return name == c.name; });
  if (found == std::end(kCommands)) return fail("unknown command " + name + " (help lists them)"), true;
  switch (found->run(rest)) {
    case reply::done:
      dropClosedDialog();
      return true;
    case reply::usage:
      fail(found->usage);
      return true;
    case reply::refused:
      return true;
    case reply::end:
      return false;
  }
  return true;
}

}  // namespace

void install(const settings& how) {
  g_settings = how;
  g_messageBoxA = scriptedBox;
  if (how.answerChoosers) g_saveFileChooser = g_openFileChooser = scriptedChooser;
}

bool run(const std::string& line, const sink& out) {
  const sink* outer = g_out;
  g_out = &out;
  const bool more = runCommand(line);
  g_out = outer;
  if (g_quitSeen) {
    g_quitSeen = false;
    PostQuitMessage(static_cast<int>(g_quitCode));
  }
  return more;
}

bool anyFailed() { return g_failed; }

void forgetQueued() {
  std::lock_guard<std::mutex> hold(g_boxLock);
  g_answers.clear();
  g_chosen.clear();
}

void pumpFor(int ms) {
  pumpUntil(ms, [] { return false; });
}

HWND openDialog(HWND mainWindow) {
  if (!mainWindow || IsWindowEnabled(mainWindow)) return nullptr;
  for (HWND w : ownedWindows(mainWindow))
    if (IsWindowEnabled(w)) return w;
  return nullptr;
}

}  // namespace labdriver
