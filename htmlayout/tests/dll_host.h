// What every test program that hosts htmlayout.dll in a window of its own
// shares: texts between UTF-8, UTF-16 and the pages' Windows-1251, files of
// the source and build trees as Wine names them, element attributes and
// places, the program's `command` behavior, the record a host keeps of what
// the engine asked of it with the answer to a resource request, and the
// thread's message loop run for a while.  Windows only; header only, each
// test program includes it once.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "htmlayout.h"

namespace dllhost {

// ---- texts -------------------------------------------------------------------------------------

inline std::string narrow(const wchar_t* w, size_t n) {
  if (!n) return {};
  const int len = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}
inline std::string narrow(const std::wstring& w) { return narrow(w.data(), w.size()); }

// Text of code page cp (UTF-8 unless named) as UTF-16.
inline std::wstring widen(const std::string& s, UINT cp = CP_UTF8) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The configurator's pages are 8-bit Windows-1251 text without a
// declaration.
inline std::string to1251(const std::string& utf8) {
  const std::wstring w = widen(utf8);
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(1251, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(1251, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// ---- files ------------------------------------------------------------------------------------

// A path of the source or build tree, as Wine sees it.
inline std::string winPath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return "Z:" + p;
}

// The whole file at path (of the source or build tree); false when it
// cannot be opened.
inline bool readFile(const std::string& path, std::string& out) {
  FILE* f = std::fopen(winPath(path).c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

// The lines of a list (one name a line), blank ones left out.
inline std::vector<std::string> listLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// ---- elements ---------------------------------------------------------------------------------

inline void HLCALL collectW(const HL_WCHAR* text, uint32_t n, void* param) {
  *static_cast<std::string*>(param) = narrow(reinterpret_cast<const wchar_t*>(text), n);
}
inline void HLCALL collectA(const char* text, uint32_t n, void* param) {
  static_cast<std::string*>(param)->assign(text, n);
}

// An attribute's value as UTF-8; empty when the element or attribute is
// missing.
inline std::string attr(HELEMENT he, const char* name) {
  std::string v;
  if (he) HTMLayoutGetAttributeByName(he, name, collectW, &v);
  return v;
}

// The element's id, "-" when it has none.
inline std::string idOf(HELEMENT he) {
  const std::string id = attr(he, "id");
  return id.empty() ? "-" : id;
}

inline uint32_t state(HELEMENT he) {
  uint32_t s = 0;
  HTMLayoutGetElementState(he, &s);
  return s;
}

// The element's box (border box unless named) in the window's client area.
inline RECT where(HELEMENT he, uint32_t area = BORDER_BOX) {
  HL_RECT r{};
  HTMLayoutGetElementLocation(he, &r, area | VIEW_RELATIVE);
  return RECT{r.left, r.top, r.right, r.bottom};
}

inline bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// ---- the program's command behavior --------------------------------------------------------------

// What the behavior sends its element's window, as the configurator's does
// (WM_USER + 100, wParam 1); the record lives on the sender's stack.
constexpr UINT kCommandMessage = WM_USER + 100;
struct CommandRecord {
  HWND hwnd;
  int controlId;
  int one;
  wchar_t id[2048];
  HELEMENT he;
};

// The id a command message's record carries.
inline std::string commandId(LPARAM lp) {
  const auto* rec = reinterpret_cast<const CommandRecord*>(lp);
  return narrow(rec->id, wcslen(rec->id));
}

// A press captures the mouse and marks the element current; the release
// inside its border box after that press sends the record.
inline HL_BOOL HLCALL commandBehavior(void*, HELEMENT he, uint32_t group, void* params) {
  if (group != HANDLE_MOUSE) return 0;
  auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
  if (p->cmd == MOUSE_DOWN) {
    HTMLayoutSetCapture(he);
    HTMLayoutSetElementState(he, STATE_CURRENT, 0, 1);
    return 1;
  }
  if (p->cmd != MOUSE_UP) return 0;
  ReleaseCapture();
  const bool pressed = (state(he) & STATE_CURRENT) != 0;
  if (pressed) HTMLayoutSetElementState(he, 0, STATE_CURRENT, 1);
  HL_RECT r{};
  HTMLayoutGetElementLocation(he, &r, BORDER_BOX | SELF_RELATIVE);
  const bool inside = p->pos.x >= r.left && p->pos.x <= r.right && p->pos.y >= r.top && p->pos.y <= r.bottom;
  const std::string id = attr(he, "id");
  if (inside && pressed && !id.empty()) {
    CommandRecord rec{};
    HTMLayoutGetElementHwnd(he, &rec.hwnd, 1);
    rec.controlId = GetDlgCtrlID(rec.hwnd);
    rec.one = 1;
    wcsncpy(rec.id, widen(id).c_str(), 2047);
    rec.he = he;
    SendMessageW(rec.hwnd, kCommandMessage, 1, reinterpret_cast<LPARAM>(&rec));
  }
  return 1;
}

// ---- the host ---------------------------------------------------------------------------------

// What a host notes of the engine's requests; a test's host adds its own.
struct PageHost {
  HWND hwnd = nullptr;
  std::vector<std::string> urls;      // every resource asked for, in order
  std::vector<std::string> served;    // read from the resource folder
  std::vector<std::string> missing;   // named, but not in the folder
  std::vector<std::string> refused;   // anchors and links, never read
  std::vector<std::string> behaviors; // every behavior asked for
  HWND logWindow = nullptr;           // the log view's child window
};

// The answer to HLN_LOAD_DATA: a file named relative to folder.  Anchors,
// links (another page, a scheme, a way out of the folder) are discarded;
// a file the folder lacks is noted and answered with nothing.
inline uint32_t serveResource(HL_NM_LOAD_DATA* ld, const std::string& folder, PageHost& host) {
  size_t n = 0;
  while (ld->uri[n]) ++n;
  const std::string url = narrow(reinterpret_cast<const wchar_t*>(ld->uri), n);
  host.urls.push_back(url);
  if (url.empty() || url[0] == '#' || url.find(".htm") != std::string::npos || url.find("://") != std::string::npos ||
      url.find("..") != std::string::npos) {
    host.refused.push_back(url);
    return LOAD_DISCARD;
  }
  std::string data;
  if (!readFile(folder + "/" + url, data)) {
    host.missing.push_back(url);
    return LOAD_OK;
  }
  host.served.push_back(url);
  HTMLayoutDataReady(ld->hdr.hwnd, ld->uri, data.data(), static_cast<uint32_t>(data.size()));
  return LOAD_OK;
}

// Notes the behavior asked for; the program's `command` takes its element
// (unless the host leaves it to the engine).  True when attached.
inline bool attachCommand(HL_NM_ATTACH_BEHAVIOR* ab, PageHost& host, bool command = true) {
  const std::string name = ab->behaviorName;
  host.behaviors.push_back(name);
  if (!command || name != "command") return false;
  ab->elementProc = commandBehavior;
  ab->elementEvents = HANDLE_MOUSE;
  return true;
}

// ---- the message loop ----------------------------------------------------------------------------

// The engine's hover delay before a tooltip shows.
constexpr long long kTooltipDelayMs = 500;

inline void runMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Runs the thread's messages for a while (timers and hover delays need the
// real clock).
inline void runMessagesFor(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (static_cast<int>(end - GetTickCount()) > 0) {
    runMessages();
    Sleep(10);
  }
}

}  // namespace dllhost
