// The DHCP ranges tool: the address ranges the DHCP service hands out, kept
// in the DHCP folder's "ip_range".  Each range is edited under one server
// interface: the interface's network part stays fixed, the host octets are
// typed.  A save checks every row, writes the file, takes the new ranges
// into the configurator and restarts the DHCP service.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "vkc/tools/dottedAddress.h"
#include "errorBox.h"
#include "common/files.h"
#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "vkc/page/pageHost.h"
#include "sysiprange.h"
#include "vkc/tools/toolNetTools.h"
#include "vkc/tools/toolServices.h"
#include "velkorDirs.h"
#include "vkcLog.h"
#include "win32text.h"

using htmlayout::dom::element;

// Turns the current g_sysiprange into an HTML table and reads the table back at a save. Unsaved
// edits live only in the page's elements: choosing an interface rewrites a row, deleting empties
// it, and g_sysiprange is replaced only after the file is written. The builders and readRangeRow
// share one layout, two spans with the fixed part and an input after each, so they must change
// together. Addresses stay in network byte order throughout and are converted only to be compared.
// The row count starts again with each page build, which must therefore come before any row is
// added or changed.
int g_rangeRowCount = 0;

namespace {

std::string dotted(unsigned address) {
  char text[16];
  iptoa(address, text);
  return text;
}

unsigned hostOrder(unsigned address) { return ntohl(address); }

// The fixed part of an interface's ranges and the number of octets typed
// after it (none: the row cannot be edited or saved).
struct fixedPart {
  // Wrapped in a span when octets can be typed, plain text otherwise; readRangeRow counts the
  // spans, so a plain one makes the row unreadable.
  std::string html;
  int editable = 0;
};

fixedPart buildRangeFixedPart(const sysipinterface* interface) {
  fixedPart part;
  const unsigned network = interface ? interface->address & interface->mask : 0;
  if (network == 0) return part;
  const std::string text = dotted(network);
  auto endsWith = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
  };
  part.editable = endsWith(".0.0.0") ? 3 : endsWith(".0.0") ? 2 : endsWith(".0") ? 1 : 0;
  if (!part.editable) {
    part.html = text;
    return part;
  }
  // The zero octets go, the dot before them stays.
  part.html = "<span>" + text.substr(0, text.size() - 2 * static_cast<size_t>(part.editable) + 1) + "</span>";
  return part;
}

// The last octets of the address, as typed after the fixed part.
std::string hostOctets(unsigned address, int octets) {
  const std::string text = dotted(address);
  size_t at = text.size();
  for (int i = 0; i < octets && at != std::string::npos; ++i) at = text.rfind('.', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// The length limit is three digits per octet plus the dots between them: 3, 7 or 11 characters for
// one, two or three octets.
std::string buildRangeHostInput(int editable, const std::string& value) {
  const std::string size = std::to_string(4 * editable - 1);
  return "<input type=\"text\" filter=\"0~9.\" size=\"" + size + "\" maxlength=\"" + size + "\" value=\"" +
         escapeHtmlText(value) + "\">";
}

// The num attribute is how the handlers know the row again: a row number, or "new" for the blank
// row at the end. A selected of -1 matches no option, so nothing is preselected.
std::string buildRangeInterfaceSelect(const sysiprange* set, const std::string& num, int selected) {
  std::string html = "<td><select id=\"iterfacesList\" num=\"" + num + "\" novalue=\" \">";
  sysiplist* interfaces = set ? set->interfaces() : nullptr;
  for (int i = 0; interfaces && i < interfaces->count(); ++i)
    html += std::string("<option") + (i == selected ? " selected" : "") + ">" + dotted(interfaces->ip(i)) +
            "</option>";
  return html + "</select>&nbsp;&nbsp;&nbsp;</td>";
}

// Null when the set or its list is missing or the list has no record for the index; callers pass
// on the -1 of a failed search and rely on that.
const sysipinterface* interfaceAt(sysiprange* set, int i) {
  sysipinterface* record = nullptr;
  return set && set->interfaces() && set->interfaces()->record(i, &record) ? record : nullptr;
}

// The three cells of a range row; hosts: the typed octets (none for a new
// row).
std::string buildRangeCells(sysiprange* set, int row, int interfaceIndex, const ipRangePair* range) {
  const std::string num = std::to_string(row);
  const fixedPart fixed = buildRangeFixedPart(interfaceAt(set, interfaceIndex));
  std::string html = buildRangeInterfaceSelect(set, num, interfaceIndex);
  html += "<td id=\"range\" num=\"" + num + "\">" + fixed.html;
  if (fixed.editable) html += buildRangeHostInput(fixed.editable, range ? hostOctets(range->first, fixed.editable) : "");
  html += "&nbsp;-&nbsp;" + fixed.html;
  if (fixed.editable) html += buildRangeHostInput(fixed.editable, range ? hostOctets(range->last, fixed.editable) : "");
  html += "</td><td><button id=\"editDelete\" num=\"" + num + "\" class=\"command border\">-</button></td>";
  return html;
}

// The blank last row has neither a range cell nor a delete button; it gets them once an interface
// is chosen in it.
std::string buildNewRangeRow(const sysiprange* set) {
  return "<tr>" + buildRangeInterfaceSelect(set, "new", -1) + "<td></td><td></td></tr>";
}

// The interface the select shows (its caption), by its address; -1 when
// it shows none or the set has no such interface.
int chosenInterface(sysiprange* set, const element& select, unsigned* address = nullptr) {
  const element caption = select.find_first("caption");
  if (!caption || !set || !set->interfaces()) return -1;
  unsigned a = 0;
  if (!parseDottedAddress<char>(caption.text(), a)) return -1;
  // Filled in before the search, so the caller has the parsed address even when the result is -1.
  if (address) *address = a;
  for (int i = 0; i < set->interfaces()->count(); ++i)
    if (set->interfaces()->ip(i) == a) return i;
  return -1;
}

// Both sides are in the same byte order, so masking needs no conversion.
bool sameNetwork(const sysipinterface& interface, unsigned address) {
  return (address & interface.mask) == (interface.address & interface.mask);
}

}  // namespace

// Reads what the page shows now, not what was loaded. On false, first and last are left untouched.
bool readRangeRow(HELEMENT rowOrCell, unsigned& first, unsigned& last) {
  const element e(rowOrCell);
  if (!e || e.children_count() == 0) return false;
  const std::vector<element> spans = e.find_all("span");
  if (spans.size() != 2) return false;
  const std::vector<element> inputs = e.find_all("input");
  std::string firstText = spans[0].text(), lastText = spans[1].text();
  if (inputs.size() == 2) {
    firstText += unitsToBytes(inputs[0].get_value());
    lastText += unitsToBytes(inputs[1].get_value());
  }
  unsigned a = 0, b = 0;
  if (!parseDottedAddress<char>(firstText, a) || !parseDottedAddress<char>(lastText, b) || hostOrder(b) < hostOrder(a)) return false;
  first = a;
  last = b;
  return true;
}

std::string buildDhcpRangesPage() {
  const std::shared_ptr<sysiprange> set = g_sysiprange.load();
  const std::vector<ipRangePair> ranges = set ? set->configuredRanges() : std::vector<ipRangePair>();
  // Rows are numbered from 0, so the count is also the next free number.
  g_rangeRowCount = static_cast<int>(ranges.size());
  std::string html = "<div .utility_header>" + pageText("Диапазоны IP-адресов DHCP") + "</div>";
  html += "<div .utility_contents>";
  html += "<table id=\"ranges_editor\" class=\"main_grid\" cellspacing=\"3\"><tr><td><b>" + pageText("Интерфейс:") +
          "</b></td><td><b>" + pageText("Диапазон:") + "</b></td></tr>";
  // A missing set gives no ranges, so the loop body can use set without a check.
  for (size_t i = 0; i < ranges.size(); ++i) {
    const int interfaceIndex = set->findInterface(ranges[i].first, ranges[i].last);
    html += "<tr>" + buildRangeCells(set.get(), static_cast<int>(i), interfaceIndex, &ranges[i]) + "</tr>";
  }
  html += buildNewRangeRow(set.get()) + "</table>";
  html += "<div .div_h><button id=\"saveRanges\" class=\"command savebutton\">" +
          pageText("Сохранить диапазоны и перезапустить службу VKDHCP") +
          "</button><button id=\"restoreRanges\" class=\"command cancelbutton\">" + pageText("Восстановить") +
          "</button></div>";
  return html + "</div>";
}

void onRangeInterfaceChanged(HELEMENT he) {
  const element select(he);
  const std::shared_ptr<sysiprange> set = g_sysiprange.load();
  if (!select || !set) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  const element caption = select.find_first("caption");
  if (!caption) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  // Nothing is chosen yet, as in the blank row; this is no error.
  if (caption.text().empty()) return;
  unsigned address = 0;
  const int chosen = chosenInterface(set.get(), select, &address);
  // The interface that holds the address: the list may hold two addresses
  // of one subnet, and the first of them is the range's interface.
  const int interfaceIndex = chosen < 0 ? -1 : set->findInterface(address, address);
  const element row = select.select_parent("tr");
  if (interfaceIndex < 0 || !row) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  const std::string num = select.attribute("num");
  if (strcasecmp(num.c_str(), "new") == 0) {
    // The blank row takes the next number: with rows 0 to 2 on the page the count goes from 3 to 4
    // and this row becomes 3. Its select no longer says "new", so a save will include it.
    ++g_rangeRowCount;
    const element table = row.parent();
    row.set_html(buildRangeCells(set.get(), g_rangeRowCount - 1, interfaceIndex, nullptr));
    // A fresh blank row follows, so that another range can be added.
    if (table) table.set_html(buildNewRangeRow(set.get()), SIH_APPEND_AFTER_LAST);
    return;
  }
  char* end = nullptr;
  const long n = std::strtol(num.c_str(), &end, 10);
  // Refuses empty text, trailing characters and numbers not given out on this page.
  if (num.empty() || *end || n < 0 || n >= g_rangeRowCount) {
    reportInternalError(ERROR_INVALID_PARAMETER);
    return;
  }
  unsigned first = 0, last = 0;
  const element cell = row.find_first("td#range");
  // The typed octets are carried over to the other interface, so they must form a valid range
  // first; otherwise the cells stay as they are.
  if (!cell || !readRangeRow(cell, first, last)) {
    russianMessageBox(g_mainWindow, L"Ошибка в диапазоне.", L"Ошибка", MB_OK);
    return;
  }
  const sysipinterface* interface = interfaceAt(set.get(), interfaceIndex);
  const unsigned network = interface->address & interface->mask;
  const ipRangePair moved = {(first & ~interface->mask) | network, (last & ~interface->mask) | network};
  row.set_html(buildRangeCells(set.get(), static_cast<int>(n), interfaceIndex, &moved));
}

void deleteRangeRow(HELEMENT button) {
  const element row = button ? element(button).select_parent("tr") : element();
  if (!row) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  // Only the contents go, and the count is not lowered, so the other rows' numbers stay valid.
  // With its select gone the row is passed over by the save, which is when the range leaves the
  // file.
  row.clear();
  row.update();
}

void saveDhcpRanges() {
  const element table = mainElement("table#ranges_editor");
  const std::shared_ptr<sysiprange> set = g_sysiprange.load();
  if (!table) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  std::string text;
  bool failed = false;
  for (const element& select : table.find_all("select#iterfacesList")) {
    // The blank row holds no range.
    if (strcasecmp(select.attribute("num").c_str(), "new") == 0) continue;
    const element row = select.select_parent("tr");
    const element cell = row ? row.find_first("td#range") : element();
    if (!cell) {
      reportInternalError(ERROR_NOT_FOUND);
      failed = true;
      continue;
    }
    unsigned first = 0, last = 0;
    bool valid = readRangeRow(cell, first, last);
    // A range outside its interface's subnet would be dropped when the file
    // is read back: refused here, where the administrator sees it.
    const sysipinterface* interface = interfaceAt(set.get(), chosenInterface(set.get(), select));
    // Without a set or a known interface the row counts as invalid, so nothing is saved unchecked.
    if (valid) valid = interface && sameNetwork(*interface, first) && sameNetwork(*interface, last);
    if (!valid) {
      // The loop goes on after a bad row so that every one is marked in a single pass.
      cell.set_attribute("class", std::string_view("range_error"));
      failed = true;
      continue;
    }
    // Takes off the mark an earlier failed save may have left.
    cell.remove_attribute("class");
    text += dotted(first) + "-" + dotted(last) + "\n";
  }
  if (failed) {
    russianMessageBox(g_mainWindow, L"Указаны некорректные диапазоны.", L"Ошибка", MB_OK);
    return;
  }
  const wideString path = g_velkorDirs.dhcp() + stringToWString("ip_range");
  // On a failure the old set stays in use, the page keeps the edits and the service is not
  // restarted.
  if (const int error = writeTextFile(path.c_str(), text)) {
    logPrintf("ip_range could not be written: error %d.", error);
    cannotSaveFileBox(path);
    return;
  }
  // Comes after the write and before the page is rebuilt, since buildDhcpRangesPage draws from
  // g_sysiprange. The local set keeps the old object alive until this function returns.
  g_sysiprange.store(std::make_shared<sysiprange>(new sysiplist("", 3)));
  mainBuildPage();
  restartToolServiceUnlessStopped(kDhcpServiceTool);
}
