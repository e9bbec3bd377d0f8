// The main page: two columns, the mode buttons over the terminals list (or
// the tools list) on the left, the current terminal's tabs (or the current
// tool's page) on the right; the current terminal, its saved copy and the
// save question; the list's commands.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "errorBox.h"
#include "internalError.h"
#include "vkc/panels/panels.h"
#include "vkc/dialogs/dialogs.h"
#include "vkc/tools/tools.h"
#include "vkc/links/logDispatch.h"
#include "vkc/page/logView.h"
#include "vkc/window/mainWindow.h"
#include "vkc/page/pageHost.h"
#include "vkc/links/sessionTerminal.h"
#include "vkc/links/terminalCommands.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/page/versionSelect.h"
#include "vkc/store/versionSpecs.h"

bool g_askingToSave = false;
bool g_pageRebuilt = false;

const toolEntry kTools[kToolCount] = {
    {"cdboot", "Загрузка с CD"},
    {"usbboot", "Загрузка с USB"},
    {"setuppass", "Пароль на Setup"},
    {"tftpservice", "Служба TFTP"},
    {"dhcpservice", "Служба DHCP"},
    {"usbipservice", "Служба USBIP"},
    {"interfaces", "Интерфейсы"},
    {"dhcpranges", "Диапазоны адресов DHCP"},
    {"ignorelist", "Список игнорируемых службой DHCP MAC-адресов терминалов"},
    {"seconddhcp", "Поиск DHCP-серверов в сети"},
    {"hiddenterminal", "Список скрытых терминалов"},
    {"speed", "Тест скорости RDP"},
    {"versions", "Версии терминалов"},
};

namespace {

const std::vector<const char*> kMainStyleSheets = {
    "common-body.css", "common-grid.css", "command-button.css", "main-body.css", "main-button.css",
    "main-select.css", "main-grid.css",   "main-tabs.css",      "main-logging.css", "utility-main.css",
    "config-main.css", "config-templates.css", "config-connections.css"};

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A host name is the terminal's own 8-bit text: read in the server's code
// page.
std::u16string fromCodePage(const char* text) {
  std::u16string out;
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(out.data()), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::u16string macCellText(const terminalRecord* r) {
  if (equalMAC(r->info.mac, bootCDMAC)) return htmlayout::utf16("Загрузочный CD");
  if (equalMAC(r->info.mac, bootUSBMAC)) return htmlayout::utf16("Загрузочный USB");
  return wide(macString(r->info.mac, ':'));
}

bool versionFails(const terminalRecord* r) {
  return !GUIConfigFile::checkVersion(nullptr, r->config, r->spec, nullptr, nullptr);
}

// The boot media always carry the version their images are made for.
void forcePseudoVersion(terminalRecord* r) {
  if (!isPseudoTerminal(r->info.mac) || std::strcmp(r->info.version, defaultSpecVersion) == 0) return;
  std::strcpy(r->info.version, defaultSpecVersion);
  writeTerminalVersionFile(r->info);
}

htmlayout::dom::element terminalsTable() { return mainElement("table#terminals_list"); }

// (the rows are the table's children, after its header: a long list is not walked)
bool hasDataRows(const htmlayout::dom::element& table) { return table && table.children_count() > 1; }

void setFlagsForSelection(bool pseudo) {
  static const char* const kPseudoDisabled[] = {
      "div[name=panel-dhcp]", "div[name=panel-logs]", "button#remove_terminal", "button#hide_terminal",
      "li#terminal_remove",   "li#terminal_hide",     "select#options_version", "li#mac_copy"};
  for (const char* selector : kPseudoDisabled) setMainElementsEnabled(selector, !pseudo);
}

// The terminal's versionless state: a version no installed library
// describes is forgotten when its configuration is written.
void dropUnknownVersion(terminalRecord* r) {
  if (r->spec) return;
  r->info.version[0] = 0;
  deleteTerminalVersionFile(r);
}

void configSaveFailedBox(const terminalRecord* r) {
  cannotSaveFileBox(terminalFolderPathOf(r->info) + stringToWString("config.vkc"));
}

// The text view is replaced only when the user has no typed edits in it.
void refreshTextView() {
  if (!g_textChanged) showConfigAsText();
}

}  // namespace

// ---- The page -------------------------------------------------------------------------

std::string modeButtonHtml(const char* id, int mode) {
  const char* cls = mode == g_toolsMode ? "currentmode" : "mainbutton";
  return std::string("<BUTTON class=\"") + cls + "\" id=\"" + id + "\"><img src=\"" + id + ".png\" titleid=\"" + id +
         "-details\"></BUTTON>\n";
}

// UTF-8: it goes into the page with set_html, not with the page's bytes.
std::string columnsMenuHtml() {
  struct column {
    const char* flag;
    bool shown;
    const char* label;
  };
  const column columns[] = {{"showMAC", showMAC, "MAC - уникальный ID"},
                            {"showHost", showHost, "Host"},
                            {"showIP", showIP, "IP"},
                            {"showNote", showNote, "Комментарий"}};
  std::string html = "<menu class=\"checkmenu\" style=\"text-align:left\">";
  for (const column& c : columns) {
    html += std::string("<li><button type=\"checkbox\" style=\"outline-style:none;\" id=\"") + c.flag + "\"";
    if (c.shown) html += " checked ";
    html += std::string(">") + c.label + "</button></li>";
  }
  return html + "</menu>";
}

std::string buildToolPanel() {
  if (g_currentTool < 0 || g_currentTool >= kToolCount) return "ERROR";
  return buildUtilityPage(g_currentTool);
}

std::string mainPageHtml() {
  // The log view shows the current terminal's log unless the page built now
  // is a service's, whose builder switches it to that service's buffer.
  setLogSource(kLogSourceTerminal);
  std::string body = "<table  height=\"100%\" width=\"100%\"><tr valign=top><td width=\"25%\">\n";
  body += "<div style=\"flow: horizontal\">\n";
  body += modeButtonHtml("terminals", 0);
  body += modeButtonHtml("tools", 1);
  if (hostTerminalVersion[0])
    body += std::string("<b id=\"ver_caption\" .ver_caption>Velkor ") + escapeHtmlText(std::string(hostTerminalVersion)) +
            "</b>";
  body += "</div>";

  if (!g_toolsMode) {
    body += "<button class=\"command mainbutton menubutton\" type=\"menu\" id=\"menu_terminals\"  align-popup=\"left\" "
            "title=\"" +
            pageText("Настройка колонок") + "\">&nbsp;</button>";
    body += "<table class=\"terminalslist\" id=terminals_list cellspacing=\"0\" fixedrows=1>\n</table>\n";
    const char* const buttons[][3] = {{"add_terminal", "addbutton", "Добавить"},
                                      {"find_terminal", "findbutton", "Найти"},
                                      {"copyto_terminal", "copybutton", "Копировать в"},
                                      {"remove_terminal", "deletebutton", "Удалить"},
                                      {"hide_terminal", "hidebutton", "Скрыть"}};
    for (size_t i = 0; i < std::size(buttons); ++i) {
      body += std::string("<button class=\"command ") + buttons[i][1] + "\" id=\"" + buttons[i][0] + "\">" +
              pageText(buttons[i][2]) + "</button>";
      if (i + 1 < std::size(buttons)) body += "<br>\n";
    }
    const char* const items[][2] = {{"terminal_new", "Добавить терминал"},
                                    {"terminal_find", "Найти терминал"},
                                    {"terminal_copyto", "Копировать конфигурацию в"},
                                    {"terminal_remove", "Удалить терминал"},
                                    {"terminal_hide", "Скрыть терминал"},
                                    {"mac_copy", "Копировать МАК в буфер обмена"}};
    body += "<popup><menu id=list_context>";
    for (const auto& item : items) body += std::string("<li id=") + item[0] + ">" + pageText(item[1]) + "</li>";
    body += "</menu></popup>";
  } else {
    body += "<table class=\"utilitylist sortablelist\" id=utility_list cellspacing=\"0\">\n";
    for (int i = 0; i < kToolCount; ++i)
      body += std::string("<tr id=\"") + kTools[i].id + "\" utilityID=\"" + std::to_string(i) + "\"><td>" +
              pageText(kTools[i].label) + "</td></tr>\n";
    body += "</table>\n";
  }

  body += "</td>\n<td  width=\"65%\">\n\n";
  if (!g_toolsMode) {
    auto sel = [](int tab) { return g_currentTab == tab ? std::string("selected") : std::string(); };
    body += "<div  class=tabs>\n\t<div class=strip>\n";
    body += "\t\t<div panel=panel-templates " + sel(0) + ">" + pageText("В картинках") + "</div>\n";
    body += "\t\t<div panel=panel-text " + sel(1) + ">" + pageText("Текст") + "</div>\n";
    body += "\t\t<div panel=panel-dhcp  " + sel(2) + ">DHCP</div>\n";
    body += "\t\t<div panel=panel-logs  " + sel(3) + ">" + pageText("Логи") + "</div>\n\t</div>\n";
    body += "\t<div name=panel-templates " + sel(0) + " style=\"flow:horizontal\">" + buildTemplatesPanel() + "</div>\n";
    body += "\t<div name=panel-text " + sel(1) + ">" + buildTextPanel() + "</div>\n";
    body += "\t<div name=panel-dhcp " + sel(2) + ">" + buildDHCPPanel() + "</div>\n";
    body += "\t<div name=panel-logs " + sel(3) + ">" + buildLogsPanel() + "</div>\n</div>\n";
    body += "<div class=\"version div_h\">" + pageText("Версия:") + "&nbsp;" +
            versionSelectHtml("options_version", g_currentTerminal ? g_currentTerminal->spec : nullptr) + "</div>";
  } else {
    body += "<div id=\"utility_fill\" style=\"height:100%;\">" + buildToolPanel() + "</div>";
  }
  body += "</td></tr></table>\n";
  body += pageText("<popup id=\"terminals-details\">\nНастройка терминалов\n</popup><popup id=\"tools-details\">\nУтилиты\n"
             "</popup><popup id=\"menu_details\">\nНастройка колонок</popup><popup id=\"error_curr\">\nНе проходит "
             "контроль текущей версией.</popup><popup id=\"error_ver\">\nНе проходит контроль версией терминала."
             "</popup>");
  return body;
}

void buildMainPage() {
  if (!g_mainWindow) return;
  showPage(g_mainWindow, "main", kMainStyleSheets, mainPageHtml());
  if (!g_toolsMode) {
    g_pageRebuilt = true;
    redrawTerminalsList();
    fillSourceLists();
    updateTerminalLogButtons();
    if (htmlayout::dom::element menu = mainElement("button#menu_terminals")) menu.set_html(columnsMenuHtml());
    selectTerminalRow();
    if (htmlayout::dom::element root = htmlayout::dom::element::root_element(g_mainWindow)) root.update();
  } else {
    htmlayout::dom::element list = mainElement("table#utility_list");
    if (list) {
      std::vector<htmlayout::dom::element> rows = list.find_all("tr");
      if (g_currentTool >= 0 && static_cast<size_t>(g_currentTool) < rows.size())
        selGridSelectRow(rows[static_cast<size_t>(g_currentTool)]);
    }
    fillToolPage(g_currentTool);
  }
}

void selectTool(HELEMENT rowHandle) {
  htmlayout::dom::element row(rowHandle);
  const std::string id = row.attribute("utilityID");
  if (id.empty()) return;
  const int tool = std::atoi(id.c_str());
  if (tool == g_currentTool || tool < 0 || tool >= kToolCount) return;
  g_currentTool = tool;
  if (tool == 1) restartUsbDriveList();
  buildMainPage();
}

void switchToTools() {
  if (anyChangeFlag() && !confirmSaveTerminalConfig()) return;
  g_toolsMode = 1;
  buildMainPage();
}

void onColumnsMenuClosed() {
  if (!showMAC && !showHost && !showIP && !showNote) {
    showMAC = true;
    if (htmlayout::dom::element menu = mainElement("button#menu_terminals")) menu.set_html(columnsMenuHtml());
  }
  redrawTerminalsList();
  selectTerminalRow();
}

// ---- The terminals list ----------------------------------------------------------

// A MAC as a number: its rows' order is its text's (upper-case hex), and
// comparing it costs no text.
static uint64_t macKey(const unsigned char* m) {
  uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = key << 8 | m[i];
  return key;
}

// A row's attributes and cells (UTF-16), as the whole list writes them.
struct rowParts {
  uint64_t key = 0;      // the MAC as a number: the list's order
  std::u16string mac;    // the tlgID
  bool pseudo = false;   // tmplt=1
  std::u16string cells;  // the td elements
};

rowParts terminalRowParts(terminalRecord* r) {
  rowParts parts;
  forcePseudoVersion(r);
  parts.key = macKey(r->info.mac);
  parts.mac = wide(macString(r->info.mac, ':'));
  parts.pseudo = isPseudoTerminal(r->info.mac);
  bool first = true;
  const bool marked = versionFails(r);
  // text: escaped; titled: the cell may end in an ellipsis, and its title
  // (the tooltip) holds the whole text.
  auto cell = [&](const char16_t* id, const std::u16string& text, bool titled = false) {
    parts.cells += u"<td ";
    if (first && marked) parts.cells += u" .error_ver titleid=\"error_ver\"";
    first = false;
    parts.cells += u" id=\"";
    parts.cells += id;
    parts.cells += u"\"";
    if (titled && !text.empty()) parts.cells += u" title=\"" + text + u"\"";
    parts.cells += u">" + text + u"</td>";
  };
  if (showMAC) cell(u"mac", escapeHtmlText(macCellText(r)));
  if (showHost) cell(u"host", escapeHtmlText(fromCodePage(r->info.host)), true);
  if (showIP) cell(u"ip", wide(ipToText(r->info.ip)));
  if (showNote) cell(u"note", escapeHtmlText(terminalComment(r)), true);
  return parts;
}

// The parts of every row the list shows, in the list's order.
static std::vector<rowParts> visibleRowParts() {
  std::vector<rowParts> rows;
  rows.reserve(terminalList.size());
  for (terminalRecord* r : terminalList)
    if (r && !r->hidden) rows.push_back(terminalRowParts(r));
  return rows;
}

static std::u16string rowsHtml(const std::vector<rowParts>& rows) {
  std::u16string html = u"<tr>";
  if (showMAC) html += u"<th>MAC</th>";
  if (showHost) html += u"<th>Host</th>";
  if (showIP) html += u"<th>IP</th>";
  if (showNote) html += htmlayout::utf16("<th>Комментарий</th>");
  html += u"</tr>";
  for (const rowParts& parts : rows) {
    html += u"<tr tlgID=\"" + parts.mac + u"\" ";
    if (parts.pseudo) html += u" tmplt=1 ";
    html += u">" + parts.cells + u"</tr>\n";
  }
  return html;
}

std::u16string terminalRowsHtml() { return rowsHtml(visibleRowParts()); }

// The drawn rows as the program last wrote them: their MACs in order (row
// i + 1 of the table, after the header) and their cells, and the columns
// of the header.  Comparing with these is far cheaper than reading a long
// list back from the page.
static std::vector<uint64_t> s_drawnOrder;
static std::unordered_map<uint64_t, std::u16string> s_drawnCells;
static unsigned s_drawnColumns = 0;

static unsigned shownColumns() {
  return (showMAC ? 1u : 0u) | (showHost ? 2u : 0u) | (showIP ? 4u : 0u) | (showNote ? 8u : 0u);
}

// The engine styles and lays out an added or removed row alone, so even a
// burst of hundreds of new terminals costs far less row by row than a new
// drawing of a long table (which is laid out whole).  Past this many the
// engine gives up its bookkeeping and lays the page out whole anyway.
constexpr size_t kMostRowsMovedOneByOne = 1000;

static bool updateRows(bool allCells, const std::function<bool(const terminalRecord*)>& may = nullptr) {
  htmlayout::dom::element table = terminalsTable();
  if (!table || table.children_count() != s_drawnOrder.size() + 1 || s_drawnColumns != shownColumns()) return false;
  // Walk the drawn rows and the list together (both in the list's order):
  // a row whose terminal is gone goes, a terminal without a row gets one, a
  // row whose cells changed gets its cells.  A long list changes by a few
  // rows at a time, and the engine lays out only those.  The rows that come
  // and go are counted on the MACs alone: past kMostRowsMovedOneByOne the
  // whole table is drawn anew.  The cells of a row that stays are built
  // only when they may have changed (allCells, and may says so when given).
  std::vector<terminalRecord*> shown;
  std::vector<uint64_t> macs;
  shown.reserve(s_drawnOrder.size() + 16);
  macs.reserve(s_drawnOrder.size() + 16);
  for (terminalRecord* r : terminalList)
    if (r && !r->hidden) {
      shown.push_back(r);
      macs.push_back(macKey(r->info.mac));
    }
  // One walk of both (in the list's order) finds the rows that go; the
  // rest of the terminals without a row come.
  std::vector<size_t> gone;
  size_t kept = 0;
  for (size_t i = 0, k = 0; k < s_drawnOrder.size();) {
    if (i < macs.size() && macs[i] < s_drawnOrder[k]) ++i;
    else if (i < macs.size() && macs[i] == s_drawnOrder[k]) ++i, ++k, ++kept;
    else gone.push_back(k++);
  }
  if (gone.size() + (macs.size() - kept) > kMostRowsMovedOneByOne) return false;
  // The rows that go leave from the end, so that the places of the rows
  // before them hold; the copy loses them in one pass.
  for (size_t g = gone.size(); g-- > 0;) {
    table.child(static_cast<uint32_t>(gone[g] + 1)).destroy();
    s_drawnCells.erase(s_drawnOrder[gone[g]]);
  }
  if (!gone.empty()) {
    std::vector<uint64_t> left;
    left.reserve(s_drawnOrder.size() - gone.size());
    for (size_t k = 0, g = 0; k < s_drawnOrder.size(); ++k) {
      if (g < gone.size() && gone[g] == k) ++g;
      else left.push_back(s_drawnOrder[k]);
    }
    s_drawnOrder.swap(left);
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i < s_drawnOrder.size() && s_drawnOrder[i] == macs[i]) {
      if (!allCells || (may && !may(shown[i]))) continue;
      const rowParts parts = terminalRowParts(shown[i]);
      std::u16string& drawn = s_drawnCells[parts.key];
      htmlayout::dom::element row = table.child(static_cast<uint32_t>(i + 1));
      if (drawn != parts.cells) {
        row.set_html(htmlayout::utf8(parts.cells));
        drawn = parts.cells;
      }
      if (row.has_attribute("tmplt") != parts.pseudo) {
        if (parts.pseudo) row.set_attribute("tmplt", std::string_view("1"));
        else row.remove_attribute("tmplt");
      }
    } else {
      const rowParts parts = terminalRowParts(shown[i]);
      htmlayout::dom::element fresh = htmlayout::dom::element::create("tr");
      if (!fresh || table.insert(fresh, static_cast<uint32_t>(i + 1)) != HLDOM_OK) return false;
      fresh.set_attribute("tlgID", parts.mac);
      if (parts.pseudo) fresh.set_attribute("tmplt", std::string_view("1"));
      fresh.set_html(htmlayout::utf8(parts.cells));
      s_drawnOrder.insert(s_drawnOrder.begin() + static_cast<std::ptrdiff_t>(i), parts.key);
      s_drawnCells[parts.key] = parts.cells;
    }
  }
  return s_drawnOrder.size() == shown.size();
}

void redrawTerminalsList() {
  htmlayout::dom::element table = terminalsTable();
  if (!table) return;
  // One pass over a long list builds both the page's rows and the copy.
  std::vector<rowParts> rows = visibleRowParts();
  table.set_html(htmlayout::utf8(rowsHtml(rows)));
  s_drawnOrder.clear();
  s_drawnCells.clear();
  s_drawnOrder.reserve(rows.size());
  s_drawnCells.reserve(rows.size());
  s_drawnColumns = shownColumns();
  for (rowParts& parts : rows) {
    s_drawnOrder.push_back(parts.key);
    s_drawnCells[parts.key] = std::move(parts.cells);
  }
}

void refreshTerminalsList() {
  if (!updateRows(true)) redrawTerminalsList();
}

void refreshTerminalRowsWhere(const std::function<bool(const terminalRecord*)>& may) {
  if (!updateRows(true, may)) redrawTerminalsList();
}

// Terminals came or went (added, hidden, brought back, removed): only their
// rows change.
static void refreshListRowsInOut() {
  if (!updateRows(false)) redrawTerminalsList();
}

// A terminal's row, found through the copy of what was drawn (a long list is
// never walked for one row); the page's rows are walked only when the copy
// does not match them.  None when the terminal has no row.
htmlayout::dom::element drawnRowOf(const terminalRecord* r) {
  htmlayout::dom::element table = terminalsTable();
  if (!table) return {};
  if (table.children_count() == s_drawnOrder.size() + 1) {
    const uint64_t key = macKey(r->info.mac);
    auto it = std::lower_bound(s_drawnOrder.begin(), s_drawnOrder.end(), key);
    if (it == s_drawnOrder.end() || *it != key) return {};
    return table.child(static_cast<uint32_t>(it - s_drawnOrder.begin() + 1));
  }
  const std::string text = macString(r->info.mac, ':');
  for (const htmlayout::dom::element& row : table.find_all("tr"))
    if (row.attribute("tlgID") == text) return row;
  return {};
}

// A cell that may end in an ellipsis: its text, and its title (the whole
// text, which the tooltip shows).  Plain text: the engine takes it as text,
// not markup.
static void setTitledCell(const htmlayout::dom::element& cell, const std::u16string& text) {
  cell.set_text(htmlayout::utf8(text));
  if (text.empty()) cell.remove_attribute("title");
  else cell.set_attribute("title", text);
}

void updateTerminalRow(terminalRecord* terminal) {
  if (g_toolsMode || !terminal) return;
  htmlayout::dom::element row = drawnRowOf(terminal);
  if (!row) return;
  if (showHost)
    if (htmlayout::dom::element c = row.find_first("td#host")) setTitledCell(c, fromCodePage(terminal->info.host));
  if (showIP)
    if (htmlayout::dom::element c = row.find_first("td#ip")) c.set_text(ipToText(terminal->info.ip));
  if (showNote)
    if (htmlayout::dom::element c = row.find_first("td#note")) setTitledCell(c, terminalComment(terminal));
  // A typed host name stays unsaved work: its flag is the DHCP tab's to
  // clear, never a log line's.
}

void updateCurrentTerminalRow() { updateTerminalRow(g_currentTerminal); }

void updateHostCell() {
  if (!g_currentTerminal) return;
  if (showHost)
    if (htmlayout::dom::element row = drawnRowOf(g_currentTerminal))
      if (htmlayout::dom::element c = row.find_first("td#host")) setTitledCell(c, fromCodePage(g_currentTerminal->info.host));
  g_hostChanged = false;
}

void selectTerminalRow() {
  htmlayout::dom::element table = terminalsTable();
  if (!table || table.children_count() == 0) return;
  if (g_currentTerminal && g_currentTerminal->hidden) g_currentTerminal = nullptr;
  if (g_currentTerminal)
    if (htmlayout::dom::element row = drawnRowOf(g_currentTerminal)) {
      selGridSelectRow(row);
      // The posted row click loads the terminal afresh.
      if (!anyChangeFlag()) g_currentTerminal = nullptr;
      return;
    }
  if (table.children_count() > 1) selGridSelectRow(table.child(1));
}

void markCurrentTerminalRow() {
  htmlayout::dom::element table = terminalsTable();
  if (!table || !g_currentTerminal) return;
  htmlayout::dom::element row;
  if (!selGridCurrentRow(table, row) || !row) return;
  htmlayout::dom::element cell = row.find_first("td");
  if (!cell) return;
  if (versionFails(g_currentTerminal)) {
    cell.set_attribute("class", std::string_view(" error_ver"));
    cell.set_attribute("titleid", std::string_view("error_ver"));
  } else {
    cell.set_attribute("class", std::string_view(""));
    cell.set_attribute("titleid", std::string_view(""));
  }
}

void onTerminalSelected(HELEMENT rowHandle) {
  if (g_askingToSave) return;
  htmlayout::dom::element row(rowHandle);
  terminalRecord* previous = g_currentTerminal && !g_currentTerminal->hidden ? g_currentTerminal : nullptr;
  g_currentTerminal = nullptr;

  const std::string id = row.attribute("tlgID");
  if (id.empty()) return;
  g_pseudoTerminalSelected = row.has_attribute("tmplt");

  terminalRecord* clicked = nullptr;
  for (terminalRecord* r : terminalList)
    if (r && terminalHasMAC(r, id.c_str())) {
      clicked = r;
      break;
    }
  if (!clicked) {
    g_currentTerminal = previous;
    return;
  }
  if (!g_pageRebuilt && clicked == previous) {
    g_currentTerminal = previous;
    return;
  }
  g_pageRebuilt = false;

  if (anyChangeFlag() && previous) {
    g_currentTerminal = previous;
    if (!confirmSaveTerminalConfig()) {
      selectTerminalRow();
      return;
    }
    g_currentTerminal = clicked;
    selectTerminalRow();
  }
  g_currentTerminal = clicked;

  g_savedConfig = clicked->config;
  clearChangeFlags();
  refreshConfigPanels();
  setFlagsForSelection(g_pseudoTerminalSelected);
  fillTerminalDHCPPanel();
  updateTerminalLogButtons();
}

// ---- Saving ---------------------------------------------------------------------------

bool confirmSaveTerminalConfig() { return confirmSaveBeforeClose(0); }

namespace {

// A box with a deadline: a thread timer answers Cancel for the user when
// the time runs out (only the close that another configurator asked for
// sets one).
unsigned s_questionTimeoutMs = 0;

BOOL CALLBACK cancelBoxesOfThread(HWND window, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (std::wcscmp(cls, L"#32770") == 0) PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

void CALLBACK questionTimedOut(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EnumThreadWindows(GetCurrentThreadId(), cancelBoxesOfThread, 0);
}

int askSaveQuestion(const std::u16string& text) {
  UINT_PTR timer = s_questionTimeoutMs ? SetTimer(nullptr, 0, s_questionTimeoutMs, questionTimedOut) : 0;
  const int answer =
      russianMessageBox(g_mainWindow, reinterpret_cast<const wchar_t*>(text.c_str()), L"Внимание", MB_YESNOCANCEL);
  if (timer) KillTimer(nullptr, timer);
  return answer;
}

}  // namespace

bool confirmSaveBeforeClose(unsigned timeoutMs) {
  terminalRecord* r = g_currentTerminal;
  if (!r) return true;
  g_askingToSave = true;
  if (!anyChangeFlag()) {
    g_askingToSave = false;
    return true;
  }
  unsigned short name[32];
  terminalDisplayName(r->info.mac, name);
  std::u16string text = htmlayout::utf16("Конфигурационный файл терминала ");
  for (size_t i = 0; i < 32 && name[i]; ++i) text += static_cast<char16_t>(name[i]);
  text += htmlayout::utf16(" изменен. Сохранить (YES) или отменить (NO) сделанные изменения?");
  s_questionTimeoutMs = timeoutMs;
  const int answer = askSaveQuestion(text);
  s_questionTimeoutMs = 0;

  if (answer == IDYES) {
    if ((g_hostChanged || g_detailsChanged) && !saveTerminalDetails()) {
      g_askingToSave = false;
      return false;
    }
    if (g_textChanged && !saveTextConfig()) {
      g_askingToSave = false;
      return false;
    }
    if (g_configChanged && !saveCurrentConfig()) {
      g_askingToSave = false;
      return false;
    }
  } else if (answer == IDNO) {
    restoreCurrentConfig();
    restoreTerminalDetails();
  }
  g_askingToSave = false;
  return !anyChangeFlag();
}

bool saveCurrentConfig() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return true;
  if (!saveTerminalConfig(r)) {
    // The edits stay unsaved, and say so: the flags and the saved copy are
    // left as they were, so the question comes again.
    configSaveFailedBox(r);
    return false;
  }
  g_savedConfig = r->config;
  dropUnknownVersion(r);
  g_textChanged = g_configChanged = false;
  return true;
}

void restoreCurrentConfig() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  r->config = g_savedConfig;
  if (!saveTerminalConfig(r)) configSaveFailedBox(r);
  dropUnknownVersion(r);
  g_textChanged = g_configChanged = false;
  rebuildTemplateOptions();
  markTemplatesList();
  rebuildScreens();
  showConfigAsText();
}

void refreshConfigPanels() {
  if (!g_currentTerminal) return;
  rebuildTemplateOptions();
  rebuildScreens();
  markTemplatesList();
  refreshTextView();
  fillVersionSelect();
}

void refreshTerminalPanels() {
  if (!g_currentTerminal) return;
  rebuildScreens();
  markTemplatesList();
  rebuildTemplateOptions();
  fillSourceLists();
  markCurrentTerminalRow();
  refreshTextView();
  if (!g_detailsChanged && !g_hostChanged) fillTerminalDHCPPanel();
}

// ---- Commands of the list ---------------------------------------------------------

void addTerminal() {
  terminalRecord* r = addTerminalDialog();
  if (!r) return;
  g_currentTerminal = r;
  refreshListRowsInOut();
  selectTerminalRow();
}

void openFindTerminalDialog() { findTerminalDialog(); }

void copyTerminalConfig() {
  if (anyChangeFlag() && !confirmSaveTerminalConfig()) return;
  if (!copyToDialog()) return;
  // The terminal copied to (now the current one) has a new configuration,
  // and may have new marks: its row, not the others, is written again.
  const terminalRecord* target = g_currentTerminal;
  refreshTerminalRowsWhere([target](const terminalRecord* r) { return r == target; });
  selectTerminalRow();
}

void hideTerminal() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  if (anyChangeFlag() && !confirmSaveTerminalConfig()) return;
  r->setHidden(true);
  g_currentTerminal = nullptr;
  refreshListRowsInOut();
  if (!hasDataRows(terminalsTable())) buildMainPage();
  else selectTerminalRow();
}

void removeTerminal() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  if (russianMessageBox(g_mainWindow,
                        L"Вы действительно хотите удалить терминал со всеми настройками и конфигурационным файлом?",
                        L"Внимание", MB_YESNO) != IDYES)
    return;
  if (!deleteTerminalFolder()) return;
  clearChangeFlags();
  eraseTerminal(r);
  if (terminalList.empty()) {
    buildMainPage();
  } else {
    refreshListRowsInOut();
    selectTerminalRow();
  }
}

void copyMacToClipboard() {
  if (!g_currentTerminal) return;
  char text[18];
  macToText(g_currentTerminal->info.mac, ':', false, text);
  if (!OpenClipboard(nullptr)) return;
  if (EmptyClipboard()) {
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof text)) {
      if (void* p = GlobalLock(memory)) {
        std::memcpy(p, text, sizeof text);
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
      } else {
        GlobalFree(memory);
      }
    }
  }
  CloseClipboard();
}
