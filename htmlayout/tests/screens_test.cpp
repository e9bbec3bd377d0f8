// The configurator's own pages in htmlayout.dll under Wine: the main page
// with a long terminals list, the options dialog and the logs tab, built
// from the markup the program writes and styled by the skin folder
// tests/data/pages (style sheets and images of our own).  A host behaves as
// the program's does (host callback, the `command` behavior, a
// log view child window); the pages are driven through the test interface
// and real window messages.  Each page is saved as a screenshot beside the
// executable: htmlayout_main.png, htmlayout_options.png, htmlayout_log.png.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "htmlayout.h"
#include "screen_capture.h"
#include "test_time.h"

namespace {

const UINT kCommandMessage = WM_USER + 100;
const COLORREF kLogBackground = RGB(212, 208, 200);
const COLORREF kCurrentRow = RGB(0x00, 0x78, 0xd7);  // the skin's selected row
const COLORREF kCheckMark = RGB(30, 150, 40);       // checked.png
const int kTerminals = 2000;

// ---- texts and files --------------------------------------------------------------------------

std::string narrow(const wchar_t* w, size_t n) {
  if (!n) return {};
  const int len = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The program's pages are 8-bit Windows-1251 text without a declaration.
std::string to1251(const std::string& utf8) {
  const std::wstring w = widen(utf8);
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(1251, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(1251, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string winPath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return "Z:" + p;
}

bool readFile(const std::string& path, std::string& out) {
  FILE* f = std::fopen(winPath(path).c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

const std::string kSkin = std::string(HL_TEST_DATA) + "/pages/";

void HLCALL collectW(const HL_WCHAR* text, uint32_t n, void* param) {
  *static_cast<std::string*>(param) = narrow(reinterpret_cast<const wchar_t*>(text), n);
}
void HLCALL collectA(const char* text, uint32_t n, void* param) { static_cast<std::string*>(param)->assign(text, n); }

std::string attr(HELEMENT he, const char* name) {
  std::string v;
  if (he) HTMLayoutGetAttributeByName(he, name, collectW, &v);
  return v;
}

std::string idOf(HELEMENT he) {
  const std::string id = attr(he, "id");
  return id.empty() ? "-" : id;
}

// ---- the host: what the program answers the engine ----------------------------------------

struct CommandRecord {
  HWND hwnd;
  int controlId;
  int one;
  wchar_t id[2048];
  HELEMENT he;
};

struct Host {
  std::vector<std::string> events, commands, missing, behaviors;
  HWND logWindow = nullptr;
};
Host g_host;

HL_BOOL HLCALL commandBehavior(void*, HELEMENT he, uint32_t group, void* params) {
  if (group != HANDLE_MOUSE) return 0;
  auto* p = static_cast<HL_MOUSE_PARAMS*>(params);
  if (p->cmd == MOUSE_DOWN) {
    HTMLayoutSetCapture(he);
    HTMLayoutSetElementState(he, STATE_CURRENT, 0, 1);
    return 1;
  }
  if (p->cmd != MOUSE_UP) return 0;
  ReleaseCapture();
  uint32_t state = 0;
  HTMLayoutGetElementState(he, &state);
  const bool pressed = (state & STATE_CURRENT) != 0;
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

// The log view: the lines of a terminal's log drawn bottom-up in the
// program's colours, the rest of each row blanked.
const wchar_t* const kLogLines[] = {
    L"12:00:01 DHCP: offer 10.0.7.21 to 00:1A:2B:00:00:01",
    L"12:00:02 TFTP: pxelinux.0 sent",
    L"12:00:04 boot: kernel 5.10 started",
    L"12:00:09 net: link up, 100 Mbit/s",
    L"12:00:10 rdp: connecting to 10.0.0.5",
    L"12:00:12 rdp: session started"};

LRESULT CALLBACK logViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      HBRUSH bg = CreateSolidBrush(kLogBackground);
      FillRect(dc, &rc, bg);
      DeleteObject(bg);
      LOGFONTW lf{};
      lf.lfHeight = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
      lf.lfCharSet = RUSSIAN_CHARSET;
      lf.lfPitchAndFamily = FF_MODERN;
      wcscpy(lf.lfFaceName, L"Consolas");
      HFONT font = CreateFontIndirectW(&lf);
      HGDIOBJ old = SelectObject(dc, font);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, kLogBackground);
      SIZE one;
      GetTextExtentPoint32W(dc, L"1", 1, &one);
      int y = rc.bottom - one.cy;
      for (int i = static_cast<int>(std::size(kLogLines)) - 1; i >= 0 && y > -one.cy; --i, y -= one.cy)
        TextOutW(dc, 0, y, kLogLines[i], static_cast<int>(wcslen(kLogLines[i])));
      SelectObject(dc, old);
      DeleteObject(font);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
      if (g_host.logWindow == hwnd) g_host.logWindow = nullptr;
      return DefWindowProcW(hwnd, msg, wp, lp);
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

uint32_t HLCALL hostCallback(HL_NMHDR* nm, void*) {
  switch (nm->code) {
    case HLN_LOAD_DATA: {
      auto* ld = reinterpret_cast<HL_NM_LOAD_DATA*>(nm);
      size_t n = 0;
      while (ld->uri[n]) ++n;
      const std::string url = narrow(reinterpret_cast<const wchar_t*>(ld->uri), n);
      if (url.empty() || url[0] == '#' || url.find(".htm") != std::string::npos) return LOAD_DISCARD;
      std::string data;
      if (!readFile(kSkin + url, data)) {
        g_host.missing.push_back(url);
        return LOAD_OK;
      }
      HTMLayoutDataReady(nm->hwnd, ld->uri, data.data(), static_cast<uint32_t>(data.size()));
      return LOAD_OK;
    }
    case HLN_ATTACH_BEHAVIOR: {
      auto* ab = reinterpret_cast<HL_NM_ATTACH_BEHAVIOR*>(nm);
      const std::string name = ab->behaviorName;
      g_host.behaviors.push_back(name);
      if (name == "command") {
        ab->elementProc = commandBehavior;
        ab->elementEvents = HANDLE_MOUSE;
      }
      return 0;
    }
    case HLN_CREATE_CONTROL: {
      auto* cc = reinterpret_cast<HL_NM_CREATE_CONTROL*>(nm);
      if (attr(cc->element, "type") != "logview") return 0;
      g_host.logWindow = CreateWindowExW(0, L"ScreensLogView", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                                         cc->parentHwnd, nullptr, nullptr, nullptr);
      cc->outControlHwnd = g_host.logWindow;
      return 0;
    }
    default: return 0;
  }
}

HL_BOOL HLCALL windowHandler(void*, HELEMENT, uint32_t group, void* params) {
  if (group != HANDLE_BEHAVIOR_EVENT) return 0;
  auto* p = static_cast<HL_BEHAVIOR_EVENT_PARAMS*>(params);
  if (p->cmd & SINKING) return 0;
  char code[16];
  std::snprintf(code, sizeof code, "%X", p->cmd & ~HANDLED);
  g_host.events.push_back(std::string(code) + ":" + idOf(p->heTarget) + ":" + idOf(p->he));
  return 0;
}

// Main window and dialogs alike: the engine first, then the program.
LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HL_BOOL handled = 0;
  const LRESULT r = HTMLayoutProcND(hwnd, msg, wp, lp, &handled);
  if (handled) return r;
  switch (msg) {
    case WM_CREATE:
      HTMLayoutSetCallback(hwnd, hostCallback, nullptr);
      HTMLayoutWindowAttachEventHandler(hwnd, windowHandler, nullptr,
                                        HANDLE_MOUSE | HANDLE_KEY | HANDLE_SCROLL | HANDLE_TIMER | HANDLE_BEHAVIOR_EVENT);
      HTMLayoutSetOption(hwnd, HL_OPTION_SMOOTH_SCROLL, 0);
      return 0;
    case kCommandMessage: {
      auto* rec = reinterpret_cast<CommandRecord*>(lp);
      g_host.commands.push_back(narrow(rec->id, wcslen(rec->id)));
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// ---- the pages ------------------------------------------------------------------------------

// The frame every page has: inlined skin sheets, the two edit menus, body.
std::string pageFrame(const std::vector<const char*>& sheets, const std::string& body) {
  struct Item {
    const char *inputCommand, *textCommand, *icon, *label, *keys;
  };
  static const Item items[] = {
      {"behavior:edit:undo", "richtext:undo", "edit-undo.png", "Отменить", "Ctrl+Z"},
      {"behavior:edit:cut", "richtext:cut", "edit-cut.png", "Вырезать", "Ctrl+X"},
      {"behavior:edit:copy", "richtext:copy", "edit-copy.png", "Копировать", "Ctrl+C"},
      {"behavior:edit:paste", "richtext:paste", "edit-paste.png", "Вставить", "Ctrl+V"},
      {"behavior:edit:selectall", "richtext:selectall", nullptr, "Выделить все", "Ctrl+A"}};
  std::string input = "<menu class=\"input-edit\" id=\"input-edit\">", text = "<menu .text-edit >";
  for (size_t i = 0; i < std::size(items); ++i) {
    const Item& it = items[i];
    const std::string icon = it.icon ? std::string(" style=\"foreground-image:url(") + it.icon + ")\"" : "";
    input += std::string("<li command=\"") + it.inputCommand + "\"" + icon + ">" + it.label + "<span class=\"waccesskey\">" +
             it.keys + "</span></li>";
    text += std::string("<li command=\"") + it.textCommand + "\"" + icon + ">" + it.label + "<span class=\"accesskey\">" +
            it.keys + "</span></li>";
    if (i == 0 || i == 3) input += "<hr/>", text += "<hr/>";
  }
  std::string page = "<html>\n<head>\n<style>\n";
  for (const char* sheet : sheets) {
    std::string css;
    if (readFile(kSkin + sheet, css)) page += css;  // a missing sheet adds nothing, as in the program
  }
  page += "</style>\n" + input + "</menu>\n" + text + "</menu>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
  return page;
}

std::string versionSelect(const char* id, const char* current) {
  std::string s = std::string("<select id=\"") + id + "\" style=\"width:90px\">";
  for (const char* v : {"5.0.7", "5.0.10"})
    s += std::string("<option value=\"") + v + "\"" + (std::strcmp(v, current) == 0 ? " selected " : "") + ">" + v +
         "</option>";
  return s + "<option value=\"noversion\">Без версии</option></select>";
}

std::string templatesPanel() {
  std::string p =
      "<div .panels style=\"flow:vertical\"><div  .terminalfill .top >"
      "<div .left><WIDGET type=\"select\" class=\"select_widget options_list\" id=\"terminals_templates_options\" >"
      "</WIDGET>\n</div>"
      "<div .right><ul class=\"dstlist tmpltlist\" id=\"templates_list\" style=\"height:100%; overflow:auto\"></ul></div>"
      "<ul id=\"thebar\"><li default><p class=\"caption\" style=\"foreground-image:url(template.png)\">Шаблоны</p>"
      "<div .trash id=\"trash\">Тащить сюда, чтобы удалить из списка.</div>"
      "<div class=\"content sourcetmpltlist\"><div .panels><ul class=\"sourcelist sourcetmpltlist templates\" "
      "id=\"templates\"></ul></div></div></li></ul></div>"
      "<div .terminalfill .bottom><div .screens id=\"screens\"><div  .screen><ul .dstlist .connectionlist "
      ".connections_list1 id=\"connections_list1\"></ul></div></div>"
      "<ul id=\"thebar\"><li default><p class=\"caption\" style=\"foreground-image:url(connections.png)\">Соединения</p>"
      "<div class=\"content sourceconnectionlist\"><div .panels><ul class=\"sourcelist sourceconnectionlist "
      "connections\" id=\"connections\"></ul></div></div></li></ul></div>"
      "<button class=\"command addbutton\" id=\"add_screen\">Добавить новый экран</button>\n"
      "<button class=\"command savebutton\" id=\"save_config\">Сохранить</button>\n"
      "<button class=\"command cancelbutton\" id=\"restore_config\">Восстановить</button>\n</div>";
  // two of the panel's context menus: one with a submenu, one with the
  // hidden-screen check box
  p += "<popup><menu.context id=templates_target_context><li id=templates_add>Добавить шаблон из списка "
       "<menu id=add_template2terminal></menu></li></menu></popup>";
  p += "<popup><menu.context id=screen_context1><li id=screen_new>Создать новый экран</li>"
       "<li><button type=\"checkbox\" style=\"outline-style:none;\"  id=screen_hidden1>Скрытый экран</button></li>"
       "<li id=screen_remove>Удалить экран</li></menu></popup>";
  return p;
}

std::string textPanel() {
  return "<plaintext id=\"textConfig\"></plaintext><div .div_h>"
         "<button class=\"command helpbutton\" id=\"test_textconfig\">Проверить текст</button>\n"
         "<button class=\"command savebutton\" id=\"save_textconfig\">Сохранить текст</button>\n"
         "<button class=\"command cancelbutton\" id=\"restore_textconfig\">Восстановить текст</button>\n</div>\n";
}

std::string dhcpPanel() {
  return "<WIDGET type=\"select\" class=\"select_widget dhcp_options_list\" id=\"terminals_DHCP\" ></WIDGET>\n"
         "<div .div_h><button class=\"command addbutton\" id=\"terminals_dhcp_new\" title=\"Добавить\">Добавить</button>"
         "<button class=\"command deletebutton\" id=\"terminals_dhcp_remove\" title=\"Удалить\">Удалить</button>"
         "<button class=\"command savebutton\" id=\"terminals_dhcp_save\" title=\"Сохранить\">Сохранить</button>"
         "<button class=\"command cancelbutton\" id=\"terminals_dhcp_restore\" title=\"Восстановить\">Восстановить</button>"
         "</div><div .div_h>IP терминала: <i id=\"terminal_ip\" />&nbsp;&nbsp;&nbsp;Host:&nbsp;<input type=\"text\"  "
         "maxLength=16 size=20 filter=\"0~9a~zA~Z._-\" id=\"terminal_host\"/>&nbsp;&nbsp;&nbsp;Комментарий: <input "
         "type=\"text\" maxLength=64 size=20 filter=\"0~9a~zA~Z._- а~яА~Я\" id=\"terminal_comment\"/></div>"
         "<div .div_h><button class=\"command border\" id=\"dhcp_interfaces\" title=\"Интерфейсы\">Интерфейсы</button>"
         "<button class=\"command border\" id=\"dhcp_ranges\" title=\"Диапазоны адресов DHCP\">Диапазоны адресов "
         "DHCP</button><button class=\"command border\" id=\"dhcp_ip\" title=\"Изменить IP\">Изменить IP</button>"
         "<button class=\"command border\" id=\"dhcp_default\" title=\"Параметры по умолчанию\">Параметры по "
         "умолчанию</button></div><popup><menu id=dhcp_context><li id=terminals_dhcp_new>Добавить новый параметр</li>"
         "<li id=terminals_dhcp_edit>Редактировать параметр</li><li id=terminals_dhcp_remove>Удалить параметр</li>"
         "</menu></popup>";
}

// As the page writes it: "%%", the missing ';' and the unclosed WIDGET.
std::string logsPanel() {
  return "<div .div_h><button class=\"command playbutton\" id=\"terminals_logStart\"  title=\"НАЖМИТЕ сюда, чтобы "
         "получить лог с терминала\"><b>НАЖМИТЕ сюда</b>,<br> чтобы получить <b>лог с терминала</b></button>"
         "<button class=\"command savebutton\" id=\"terminals_logSave\"  title=Сохранить лог>Сохранить лог</button>"
         "<button class=\"command deletebutton\" id=\"terminals_logClear\"  title=Очистить лог>Очистить лог</button></div>"
         "<div .with-scrollbars style=\"flow:horizontal\">"
         "<div .content><WIDGET type=\"logview\" style=\"height:100%%; width:100%%\"></div>"
         "<div .with-scrollbars style=\"flow:vertical height:100%%; width:1px\"><widget id=\"log_scrollbar\" "
         "type=\"vscrollbar\" at=\"div#content\"/><button id=\"terminals_logEnd\"  title=\"К последней строке\">_</button>"
         "</div></div>"
         "<div .div_h><button class=\"command border\" id=\"reboot_terminal\">Перегрузить терминал</button>\n"
         "<button class=\"command border\" id=\"shutdown_terminal\">Выключить терминал</button>\n"
         "<button class=\"command border\" id=\"WOL\">Wake On Lan</button>\nWOL порт:<input type=\"text\" size=5 "
         "maxlen=5 id=\"WOL_port\" value=\"7\"></input>\n</div>\n";
}

// The main page in terminals mode with `tab` (0 to 3) open.
std::string mainBody(int tab) {
  auto modeButton = [](const char* id, const char* cls) {
    return std::string("<BUTTON class=\"") + cls + "\" id=\"" + id + "\"><img src=\"" + id + ".png\" titleid=\"" + id +
           "-details\"></BUTTON>\n";
  };
  std::string b = "<table  height=\"100%\" width=\"100%\"><tr valign=top><td width=\"25%\">\n<div style=\"flow: horizontal\">\n";
  b += modeButton("terminals", "currentmode") + modeButton("tools", "mainbutton") + "</div>";
  b += "<button class=\"command mainbutton menubutton\" type=\"menu\" id=\"menu_terminals\"  align-popup=\"left\" "
       "title=\"Настройка колонок\">&nbsp;</button>";
  b += "<table class=\"terminalslist\" id=terminals_list cellspacing=\"0\" fixedrows=1>\n</table>\n";
  const char* const buttons[][3] = {{"add_terminal", "addbutton", "Добавить"},
                                    {"find_terminal", "findbutton", "Найти"},
                                    {"copyto_terminal", "copybutton", "Копировать в"},
                                    {"remove_terminal", "deletebutton", "Удалить"},
                                    {"hide_terminal", "hidebutton", "Скрыть"}};
  for (size_t i = 0; i < std::size(buttons); ++i)
    b += std::string("<button class=\"command ") + buttons[i][1] + "\" id=\"" + buttons[i][0] + "\">" + buttons[i][2] +
         "</button>" + (i + 1 < std::size(buttons) ? "<br>\n" : "");
  b += "<popup><menu id=list_context><li id=terminal_new>Добавить терминал</li><li id=terminal_find>Найти терминал</li>"
       "<li id=terminal_copyto>Копировать конфигурацию в</li><li id=terminal_remove>Удалить терминал</li>"
       "<li id=terminal_hide>Скрыть терминал</li><li id=mac_copy>Копировать МАК в буфер обмена</li></menu></popup>";
  b += "</td>\n<td  width=\"65%\">\n\n";
  auto sel = [&](int t) { return std::string(t == tab ? "selected" : ""); };
  b += "<div  class=tabs>\n\t<div class=strip>\n\t\t<div panel=panel-templates " + sel(0) + ">В картинках</div>\n\t\t"
       "<div panel=panel-text " + sel(1) + ">Текст</div>\n\t\t<div panel=panel-dhcp  " + sel(2) + ">DHCP</div>\n\t\t"
       "<div panel=panel-logs  " + sel(3) + ">Логи</div>\n\t</div>\n\t";
  b += "<div name=panel-templates " + sel(0) + " style=\"flow:horizontal\">" + templatesPanel() + "</div>\n\t";
  b += "<div name=panel-text " + sel(1) + ">" + textPanel() + "</div>\n\t";
  b += "<div name=panel-dhcp " + sel(2) + ">" + dhcpPanel() + "</div>\n\t";
  b += "<div name=panel-logs " + sel(3) + ">" + logsPanel() + "</div>\n</div>\n";
  b += "<div class=\"version div_h\">Версия:&nbsp;" + versionSelect("options_version", "5.0.10") + "</div>";
  b += "</td></tr></table>\n";
  b += "<popup id=\"terminals-details\">\nНастройка терминалов\n</popup><popup id=\"tools-details\">\nУтилиты\n</popup>"
       "<popup id=\"menu_details\">\nНастройка колонок</popup><popup id=\"error_curr\">\nНе проходит контроль текущей "
       "версией.</popup><popup id=\"error_ver\">\nНе проходит контроль версией терминала.</popup>";
  return b;
}

struct Columns {
  bool mac = true, host = true, ip = false, note = false;
};

std::string macOf(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "00:1A:2B:00:%02X:%02X", (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

// The list as the program fills it: header, one row per terminal sorted by
// MAC (every tenth fails its version check), the two boot media last.
std::string terminalRows(int terminals, const Columns& c) {
  std::string rows = "<tr>";
  if (c.mac) rows += "<th>MAC</th>";
  if (c.host) rows += "<th>Host</th>";
  if (c.ip) rows += "<th>IP</th>";
  if (c.note) rows += "<th>Комментарий</th>";
  rows += "</tr>";
  auto row = [&](const std::string& mac, const std::string& shown, bool pseudo, bool failing, int i) {
    rows += "<tr tlgID=\"" + mac + "\" " + (pseudo ? " tmplt=1 " : "") + ">";
    std::string mark = failing ? " .error_ver titleid=\"error_ver\"" : "";
    auto cell = [&](const char* col, const std::string& text) {
      rows += "<td " + mark + " id=\"" + col + "\">" + text + "</td>";
      mark.clear();
    };
    if (c.mac) cell("mac", shown);
    if (c.host) cell("host", pseudo ? "" : "term-" + std::to_string(i));
    if (c.ip) cell("ip", pseudo ? "0.0.0.0" : "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    if (c.note) cell("note", i % 3 ? "" : "склад &lt;" + std::to_string(i % 7) + "&gt; &amp; офис");
    rows += "</tr>\n";
  };
  for (int i = 1; i <= terminals; ++i) row(macOf(i), macOf(i), false, i % 10 == 0, i);
  row("BB:BB:BB:BB:BB:BB", "Загрузочный USB", true, false, 0);
  row("CD:CD:CD:CD:CD:CD", "Загрузочный CD", true, false, 0);
  return rows;
}

std::string columnsMenu(const Columns& c) {
  std::string m = "<menu class=\"checkmenu\" style=\"text-align:left\">";
  const std::pair<const char*, bool> flags[] = {{"showMAC", c.mac}, {"showHost", c.host}, {"showIP", c.ip}, {"showNote", c.note}};
  const char* const labels[] = {"MAC - уникальный ID", "Host", "IP", "Комментарий"};
  for (size_t i = 0; i < 4; ++i)
    m += std::string("<li><button type=\"checkbox\" style=\"outline-style:none;\" id=\"") + flags[i].first + "\"" +
         (flags[i].second ? " checked " : "") + ">" + labels[i] + "</button></li>";
  return m + "</menu>";
}

const std::vector<const char*> kMainSheets = {"common-body.css", "common-grid.css", "command-button.css", "main-body.css",
                                              "main-button.css", "main-select.css", "main-grid.css", "main-tabs.css",
                                              "main-logging.css", "utility-main.css", "config-main.css",
                                              "config-templates.css", "config-connections.css"};
const std::vector<const char*> kOptionsSheets = {"common-body.css", "options-body.css", "options-grid.css",
                                                 "options-details.css", "command-button.css"};

// The options page of a version with `count` options; the list sets every
// fourth; the first is current.
std::string optionsBody(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i)
    rows += std::string(i % 4 == 0 ? "<tr><td class=\"checked\" titleid=\"check-image\">" : "<tr><td>") + "option_" +
            std::to_string(i) + "</tr>\n";
  std::string b =
      "<div style=\"flow:horizontal; height:93%; width:100%\"><table id=\"terminal_options\" class=\"option_grid\" "
      "cellspacing=0>" + rows + "</table>"
      "<table width=\"100%\" height=\"100%\"><tr height=\"50%\"><td><table id=\"option_editor\" class=\"details_grid "
      "option_editor\" titleid=\"editor-details\" cellspacing=0></table></td></tr><tr height=\"50%\"><td><table "
      "id=\"option_manual\" class=\"details_grid option_manual\" titleid=\"manual-details\" cellspacing=0></table>"
      "</td></tr></table></div>"
      "<div style=\"flow:horizontal; margin-top:5px\">"
      "<button class=\"command deletebutton\" id=\"options_delete\">Удалить параметр</button>"
      "<button class=\"command saveclosebutton\" id=\"options_ok\">Сохранить и закрыть</button>"
      "<button class=\"command savebutton\" id=\"options_apply\">Сохранить</button>"
      "<button class=\"command cancelbutton\" id=\"options_restore\">Восстановить</button>"
      "<button class=\"command cancelbutton\" id=\"options_cancel\">Закрыть</button>" +
      versionSelect("options_version", "5.0.10") + "</div>"
      "<popup id=\"editor-details\">Значение параметра</popup><popup id=\"manual-details\">Описание</popup>"
      "<popup id=\"check-image\">Параметр определен в списке параметров</popup>";
  return b;
}

// The editor table as the dialog fills it for an option with a one-field
// editor (what a version library may supply), and its description.
std::string optionEditorHtml(const std::string& name, const std::string& value) {
  return "<tr><td height=\"100%\"  align=\"center\"><table height=\"100%\"><tr><td align=\"left\"><input type=\"text\" "
         "id=\"editValue\" value=\"" + value + "\"></td></tr></table></td></tr> <tr><td valign=\"bottom\"><div "
         "class=\"editor_value\">Значение: " + name + "=<i id=\"resultValue\">" + value + "</i></div><br><div "
         "class=\"editor_source\">Источник: <i  id=\"resultSource\">шаблон \"all\"</i></div></td></tr>";
}

// ---- screenshots ----------------------------------------------------------------------------

using Shot = screen::Image;

bool dark(COLORREF c) { return GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90; }

// The window's client area as the screen shows it (child windows
// included), saved as <name>.png beside the executable.
Shot screenshot(HWND hwnd, const char* name) {
  UpdateWindow(hwnd);
  const Shot s = screen::capture(hwnd);
  screen::save(s, winPath(std::string(HL_TEST_OUT) + "/" + name));
  return s;
}

// The engine's hover delay before a tooltip shows.
constexpr long long kTooltipDelayMs = 500;

// Runs the thread's messages for a while (hover delays need the clock).
void runMessagesFor(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (static_cast<int>(end - GetTickCount()) > 0) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  }
}

// ---- the fixture ------------------------------------------------------------------------------

class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"ScreensMain";
    RegisterClassExW(&wc);
    WNDCLASSW lc{};
    lc.lpfnWndProc = logViewProc;
    lc.hInstance = GetModuleHandleW(nullptr);
    lc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    lc.lpszClassName = L"ScreensLogView";
    RegisterClassW(&lc);
    // roomier than the program's minimum main window (750 x 550)
    main_ = CreateWindowExW(0, wc.lpszClassName, L"Velkor Center", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                            0, 0, 1000, 700, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(main_, SW_SHOWNORMAL);
    UpdateWindow(main_);
  }
  static void TearDownTestSuite() {
    if (main_) DestroyWindow(main_);
    main_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(main_, nullptr);
    g_host = Host{};
  }

  static void load(HWND hwnd, const std::string& utf8Page) {
    const std::string bytes = to1251(utf8Page);
    ASSERT_TRUE(HTMLayoutLoadHtml(hwnd, bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
  static void setHtml(HELEMENT he, const std::string& utf8) {
    ASSERT_EQ(HTMLayoutSetElementHtml(he, utf8.data(), static_cast<uint32_t>(utf8.size()), SIH_REPLACE_CONTENT), HLDOM_OK);
  }
  // The main page as buildMainPage leaves it: loaded, then the list and the
  // column menu filled.
  void loadMainPage(int tab, int terminals, const Columns& columns = Columns{}) {
    load(main_, pageFrame(kMainSheets, mainBody(tab)));
    setHtml(find(main_, "table#terminals_list"), terminalRows(terminals, columns));
    setHtml(find(main_, "button#menu_terminals"), columnsMenu(columns));
    HTMLayoutUpdateElement(root(main_), 1);
    UpdateWindow(main_);
    HTMLayoutTestPump(main_);
    g_host.events.clear();
  }

  static HELEMENT find(HWND hwnd, const char* selector) {
    HELEMENT he = nullptr;
    EXPECT_EQ(HTMLayoutTestFind(hwnd, selector, &he), HLDOM_OK) << selector;
    EXPECT_NE(he, nullptr) << selector;
    return he;
  }
  static HELEMENT root(HWND hwnd) {
    HELEMENT r = nullptr;
    HTMLayoutGetRootElement(hwnd, &r);
    return r;
  }
  static std::vector<HELEMENT> all(HWND hwnd, const char* selector) {
    std::vector<HELEMENT> found;
    HTMLayoutSelectElements(
        root(hwnd), selector,
        [](HELEMENT he, void* p) -> HL_BOOL { return static_cast<std::vector<HELEMENT>*>(p)->push_back(he), 0; }, &found);
    return found;
  }
  static int countOf(HWND hwnd, const char* selector) { return static_cast<int>(all(hwnd, selector).size()); }
  static uint32_t state(HELEMENT he) {
    uint32_t s = 0;
    HTMLayoutGetElementState(he, &s);
    return s;
  }
  static RECT where(HELEMENT he, uint32_t area = BORDER_BOX) {
    HL_RECT r{};
    HTMLayoutGetElementLocation(he, &r, area | VIEW_RELATIVE);
    return r;
  }
  static bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }
  static std::string tooltip(HWND hwnd) {
    std::string t;
    return HTMLayoutTestTooltip(hwnd, collectA, &t) == HLDOM_OK ? t : std::string("-");
  }
  // The tooltip once one shows, with a guard of ms (scaled; a loaded
  // machine runs the hover delay late); "-" when none showed.
  static std::string tooltipWithin(HWND hwnd, long long ms) {
    std::string t = tooltip(hwnd);
    vktest::waitUntil(
        [&] {
          runMessagesFor(10);
          t = tooltip(hwnd);
          return t != "-";
        },
        ms);
    return t;
  }
  // The pointer rests on the element's middle for `ms`; the time of the
  // move, just before it.
  static long long restOn(HWND hwnd, HELEMENT he, DWORD ms) {
    const RECT r = where(he);
    // The X pointer goes there too: a window shown or moved under the real
    // pointer gets a move of its own, late on a loaded machine, which would
    // otherwise take the hover somewhere else.
    screen::pointAt(hwnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const long long movedAt = vktest::steadyMs();
    SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    runMessagesFor(ms);
    return movedAt;
  }
  static void wheel(HWND hwnd, POINT at, int notches) {
    ClientToScreen(hwnd, &at);
    for (int i = 0; i < std::abs(notches); ++i) {
      SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(notches < 0 ? -WHEEL_DELTA : WHEEL_DELTA)),
                   MAKELPARAM(at.x, at.y));
      UpdateWindow(hwnd);
      HTMLayoutTestPump(hwnd);
    }
  }

  static HWND main_;
};
HWND Screens::main_ = nullptr;

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + " ";
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && (s.front() == '\n' || s.front() == ' ')) s.erase(0, 1);
  return s;
}

// ---- the main page ------------------------------------------------------------------------------

TEST_F(Screens, MainPageShowsTheLongListAndScrollsItByWheelAndKeys) {
  loadMainPage(0, kTerminals);
  EXPECT_EQ(g_host.missing, std::vector<std::string>{});  // every image the skin and page name is there
  EXPECT_TRUE(has(g_host.behaviors, "command"));
  EXPECT_EQ(countOf(main_, "table#terminals_list tr"), kTerminals + 3);

  HELEMENT list = find(main_, "table#terminals_list"), first = find(main_, "tr[tlgID=\"00:1A:2B:00:00:01\"]");
  const RECT box = where(list), row1 = where(first);
  RECT client;
  GetClientRect(main_, &client);
  ASSERT_GT(box.bottom - box.top, 100);
  EXPECT_LE(box.bottom, client.bottom);  // the list scrolls inside its column, the page does not grow
  EXPECT_GT(row1.top, box.top);          // the header row stays above the first row
  EXPECT_LT(row1.bottom, box.bottom);

  // text painted in the rows' part of the list, on the first screenshot
  const RECT rowsArea{box.left + 2, row1.top, box.right - 20, box.bottom - 2};
  const Shot shot = screenshot(main_, "htmlayout_main");
  const int textAtStart = shot.count(rowsArea, dark);
  EXPECT_GT(textAtStart, 20 * (rowsArea.bottom - rowsArea.top) / 16) << "rows painted";

  // the wheel over the list scrolls the list, not the page
  wheel(main_, POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}, -3);
  EXPECT_EQ(where(list).top, box.top);
  EXPECT_LT(where(first).top, row1.top);
  const RECT header = where(find(main_, "table#terminals_list th"));
  EXPECT_GE(header.top, box.top);  // the fixed header row stays
  const Shot scrolled = screenshot(main_, "htmlayout_main_wheel");
  EXPECT_GT(scrolled.count(rowsArea, dark), textAtStart / 2) << "rows painted after the wheel";
  int moved = 0;
  for (int y = rowsArea.top; y < rowsArea.bottom; ++y)
    for (int x = rowsArea.left; x < rowsArea.right; ++x) moved += scrolled.at(x, y) != shot.at(x, y);
  EXPECT_GT(moved, 500) << "other rows show";

  // the last row, reached by End, is current and painted where the list shows it
  ASSERT_EQ(HTMLayoutTestClick(first), HLDOM_OK);
  ASSERT_EQ(HTMLayoutTestKey(main_, VK_END, 0), HLDOM_OK);
  HTMLayoutTestPump(main_);
  HELEMENT last = find(main_, "tr[tlgID=\"CD:CD:CD:CD:CD:CD\"]");
  EXPECT_TRUE(state(last) & STATE_CURRENT);
  const RECT lastBox = where(last);
  EXPECT_GE(lastBox.top, box.top);
  EXPECT_LE(lastBox.bottom, box.bottom);
  const Shot end = screenshot(main_, "htmlayout_main_end");
  const RECT lastInner{lastBox.left + 2, lastBox.top + 1, lastBox.right - 20, lastBox.bottom - 1};
  EXPECT_GT(end.count(lastInner, [](COLORREF c) { return c == kCurrentRow; }),
            (lastInner.right - lastInner.left) * (lastInner.bottom - lastInner.top) / 2);
  EXPECT_TRUE(has(g_host.events, "82:terminals_list:-"));  // the row click the program selects by
}

TEST_F(Screens, TheColumnMenuOpensAndItsCheckBoxesToggleAndClick) {
  loadMainPage(0, kTerminals);
  HELEMENT button = find(main_, "button#menu_terminals"), menu = find(main_, "button#menu_terminals menu");
  ASSERT_EQ(HTMLayoutTestClick(button), HLDOM_OK);
  HTMLayoutTestPump(main_);
  ASSERT_TRUE(state(menu) & STATE_POPUP) << "a .command rule leaves the menu button its menu";
  EXPECT_EQ(g_host.commands, std::vector<std::string>{"menu_terminals"});  // and the program's behavior runs too
  const RECT b = where(button), m = where(menu);
  EXPECT_GE(m.top, b.bottom - 1);
  EXPECT_LE(std::abs(m.left - b.left), 1) << "align-popup=left";
  EXPECT_GT(screenshot(main_, "htmlayout_main_menu").count(m, dark), 100) << "the menu's labels are painted";

  struct Case {
    const char* id;
    bool checkedBefore;
  };
  for (const Case& c : {Case{"showIP", false}, Case{"showNote", false}, Case{"showHost", true}, Case{"showIP", true}}) {
    SCOPED_TRACE(c.id);
    HELEMENT box = find(main_, (std::string("button#") + c.id).c_str());
    EXPECT_EQ((state(box) & STATE_CHECKED) != 0, c.checkedBefore);
    g_host.events.clear();
    ASSERT_EQ(HTMLayoutTestClick(box), HLDOM_OK);
    HTMLayoutTestPump(main_);
    ASSERT_EQ((state(box) & STATE_CHECKED) != 0, !c.checkedBefore) << "toggled";
    EXPECT_TRUE(has(g_host.events, std::string("0:") + c.id + ":" + c.id)) << "BUTTON_CLICK; seen: " << joined(g_host.events);
    EXPECT_TRUE(state(menu) & STATE_POPUP) << "the menu stays open for the next column";
  }

  // closed, the program reads the flags back and rebuilds the list with them
  ASSERT_EQ(HTMLayoutTestKey(main_, VK_ESCAPE, 0), HLDOM_OK);
  HTMLayoutTestPump(main_);
  EXPECT_FALSE(state(menu) & STATE_POPUP);
  Columns now;
  now.mac = state(find(main_, "button#showMAC")) & STATE_CHECKED;
  now.host = state(find(main_, "button#showHost")) & STATE_CHECKED;
  now.ip = state(find(main_, "button#showIP")) & STATE_CHECKED;
  now.note = state(find(main_, "button#showNote")) & STATE_CHECKED;
  EXPECT_TRUE(now.mac && !now.host && !now.ip && now.note);
  setHtml(find(main_, "table#terminals_list"), terminalRows(kTerminals, now));
  UpdateWindow(main_);
  EXPECT_EQ(countOf(main_, "table#terminals_list th"), 2);
  HELEMENT note = find(main_, "tr[tlgID=\"00:1A:2B:00:00:03\"] td#note");
  std::string text;
  HTMLayoutGetElementText(note, collectA, &text);
  EXPECT_EQ(text, "склад <3> & офис");
  const RECT n = where(note);
  EXPECT_LE(n.right, where(find(main_, "table#terminals_list")).right);
  screenshot(main_, "htmlayout_main_columns");
}

TEST_F(Screens, TooltipsOfTheMainPageAppearAfterTheHoverDelay) {
  loadMainPage(0, kTerminals);
  struct Case {
    const char* selector;
    const char* tip;
  };
  for (const Case& c : {Case{"button#menu_terminals", "Настройка колонок"},              // title
                        Case{"button#terminals img", "Настройка терминалов"},           // titleid popup
                        Case{"tr[tlgID=\"00:1A:2B:00:00:0A\"] td#mac", "Не проходит контроль версией терминала."},
                        Case{"tr[tlgID=\"00:1A:2B:00:00:0B\"] td#host", "-"}}) {
    SCOPED_TRACE(c.selector);
    restOn(main_, find(main_, "p.caption"), 50);  // somewhere without a tip first
    HELEMENT he = find(main_, c.selector);
    const long long movedAt = restOn(main_, he, 60);
    const std::string early = tooltip(main_);
    // Not before the delay (a loaded machine may have run the loop past it).
    if (vktest::steadyMs() - movedAt < kTooltipDelayMs) {
      EXPECT_EQ(early, "-") << "not before the delay";
    }
    if (std::string(c.tip) == "-") {
      // An element without a title arranges no tooltip at all: there is no
      // later event to wait for, only the delay to let pass.
      runMessagesFor(900);
      EXPECT_EQ(tooltip(main_), "-");
    } else {
      EXPECT_EQ(trimmed(tooltipWithin(main_, 5000)), c.tip);
    }
  }
  restOn(main_, find(main_, "button#terminals img"), 60);
  EXPECT_EQ(trimmed(tooltipWithin(main_, 5000)), "Настройка терминалов");
  screenshot(main_, "htmlayout_main_tooltip");
  restOn(main_, find(main_, "p.caption"), 100);
  EXPECT_EQ(tooltip(main_), "-") << "hidden on leave";
  EXPECT_FALSE(state(find(main_, "#terminals-details")) & STATE_POPUP);
}

// ---- the logs tab --------------------------------------------------------------------------------

TEST_F(Screens, TheLogViewFillsItsBoxOnTheLogsTab) {
  loadMainPage(3, 20);
  ASSERT_NE(g_host.logWindow, nullptr);
  EXPECT_TRUE(IsWindowVisible(g_host.logWindow));
  HELEMENT widget = find(main_, "widget[type=logview]");
  auto childRect = [] {
    RECT r;
    GetWindowRect(g_host.logWindow, &r);
    MapWindowPoints(nullptr, main_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const RECT child = childRect(), box = where(widget, CONTENT_BOX), cell = where(find(main_, "div[name=panel-logs] div.content"), CONTENT_BOX);
  EXPECT_EQ(std::vector<LONG>({child.left, child.top, child.right, child.bottom}),
            std::vector<LONG>({box.left, box.top, box.right, box.bottom}));
  EXPECT_EQ(std::vector<LONG>({box.left, box.top, box.right, box.bottom}),
            std::vector<LONG>({cell.left, cell.top, cell.right, cell.bottom}))
      << "100%% of its cell";
  EXPECT_GT(box.right - box.left, 300);
  EXPECT_GT(box.bottom - box.top, 150);
  const RECT panel = where(find(main_, "div[name=panel-logs]"));
  EXPECT_LE(box.bottom, panel.bottom);

  const Shot shot = screenshot(main_, "htmlayout_log");
  const int area = (box.right - box.left) * (box.bottom - box.top);
  EXPECT_GT(shot.count(box, [](COLORREF c) { return c == kLogBackground; }), area / 2) << "the child paints its box";
  EXPECT_GT(shot.count(box, dark), 200) << "its lines";
  HELEMENT bar = find(main_, "widget#log_scrollbar");
  const RECT barBox = where(bar);
  EXPECT_GT(barBox.bottom - barBox.top, 50);
  EXPECT_GT(barBox.right - barBox.left, 8);
  EXPECT_LE(barBox.right, panel.right) << "the scroll bar stays inside the panel";

  // another tab hides the child, the logs tab shows it again where it was
  ASSERT_EQ(HTMLayoutTestClick(find(main_, "div[panel=panel-text]")), HLDOM_OK);
  HTMLayoutTestPump(main_);
  EXPECT_FALSE(IsWindowVisible(g_host.logWindow));
  ASSERT_EQ(HTMLayoutTestClick(find(main_, "div[panel=panel-logs]")), HLDOM_OK);
  HTMLayoutTestPump(main_);
  EXPECT_TRUE(IsWindowVisible(g_host.logWindow));
  const RECT again = childRect();
  EXPECT_EQ(std::vector<LONG>({again.left, again.top, again.right, again.bottom}),
            std::vector<LONG>({child.left, child.top, child.right, child.bottom}));
}

// ---- the options dialog ------------------------------------------------------------------------

TEST_F(Screens, TheOptionsDialogShowsItsGridEditorAndDescription) {
  // the dialog frame: its own window owned by the main window, 800 x 600
  HWND dlg = CreateWindowExW(0, L"ScreensMain", L"Параметры конфигурационного файла all", 0x80CF0000, 50, 40, 800, 600,
                             main_, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(dlg, nullptr);
  const int options = 40;
  load(dlg, pageFrame(kOptionsSheets, optionsBody(options)));
  setHtml(find(dlg, "table#option_editor"), optionEditorHtml("option_0", "1024x768"));
  setHtml(find(dlg, "table#option_manual"), "<tr><td>Разрешение экрана терминала: <b>ширина</b>x<b>высота</b>.</td></tr>");
  ShowWindow(dlg, SW_SHOWNORMAL);
  UpdateWindow(dlg);
  HTMLayoutTestPump(dlg);
  EXPECT_EQ(g_host.missing, std::vector<std::string>{});
  EXPECT_EQ(countOf(dlg, "table#terminal_options tr"), options);

  RECT client;
  GetClientRect(dlg, &client);
  const RECT grid = where(find(dlg, "table#terminal_options")), editor = where(find(dlg, "table#option_editor")),
             manual = where(find(dlg, "table#option_manual")), ok = where(find(dlg, "button#options_ok"));
  EXPECT_LE(ok.bottom, client.bottom) << "the buttons stay in the window";
  EXPECT_GT(editor.bottom - editor.top, 100);
  EXPECT_LE(std::abs((editor.bottom - editor.top) - (manual.bottom - manual.top)), 8) << "two rows of 50%";
  EXPECT_LE(editor.bottom, manual.top);
  EXPECT_GE(editor.left, grid.right) << "beside the grid";
  EXPECT_GE(manual.right, client.right - 20) << "the rest of the width";
  EXPECT_LE(manual.right, client.right) << "and no more: the description keeps its right border";
  EXPECT_GT(grid.bottom - grid.top, client.bottom * 80 / 100) << "93% of the height";

  // a row click selects the option and tells the dialog
  const std::vector<HELEMENT> rows = all(dlg, "table#terminal_options tr");
  ASSERT_EQ(rows.size(), size_t(options));
  HELEMENT row = rows[2];
  ASSERT_EQ(HTMLayoutTestClick(row), HLDOM_OK);
  HTMLayoutTestPump(dlg);
  EXPECT_TRUE(state(row) & STATE_CURRENT);
  EXPECT_TRUE(has(g_host.events, "82:terminal_options:-"));

  // the check mark's tooltip, then the screenshot with the tip shown
  restOn(dlg, find(dlg, "td.checked"), 100);
  EXPECT_EQ(trimmed(tooltipWithin(dlg, 5000)), "Параметр определен в списке параметров");
  const Shot shot = screenshot(dlg, "htmlayout_options");
  EXPECT_GT(shot.count(grid, [](COLORREF c) { return c == kCheckMark; }), 10 * ((options + 3) / 4) / 2)
      << "check marks of the set options";
  EXPECT_GT(shot.count(where(row), [](COLORREF c) { return c == kCurrentRow; }), 100);
  EXPECT_GT(shot.count(manual, dark), 50) << "the description";
  DestroyWindow(dlg);
}

}  // namespace
