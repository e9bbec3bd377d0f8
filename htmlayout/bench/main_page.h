// The configurator's main page for the benches: the markup its page
// builder writes (the snapshot vkc/tests/window/skin/main_terminals.html, which
// the configurator's skin_pages_tests hold to the builder), framed as its
// page host frames it (the skin's style sheets of main_sheets.txt inlined,
// the edit menus in the head), with the terminals list made anew with any
// number of rows.  The rows are written the way the list's row builder
// (terminalRowParts, rowsHtml) writes them; the snapshot's own rows are
// written again the same way first, and a difference stops the bench, so
// that the form cannot drift from the builder's.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mainpage {

inline bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// One terminal's row as the list holds it.
struct Row {
  std::string mac;   // tlgID
  bool pseudo = false;  // a boot medium (tmplt=1)
  bool marked = false;  // its version check fails: the first cell says so
  struct Cell {
    std::string id, text;  // the column, the text (markup-escaped)
    bool titled = false;   // a long text ends in an ellipsis: the title holds it whole
  };
  std::vector<Cell> cells;
};

// terminalRowParts and rowsHtml: a row's markup.
inline std::string rowHtml(const Row& r) {
  std::string cells;
  bool first = true;
  for (const Row::Cell& c : r.cells) {
    cells += "<td ";
    if (first && r.marked) cells += " .error_ver titleid=\"error_ver\"";
    first = false;
    cells += " id=\"" + c.id + "\"";
    if (c.titled && !c.text.empty()) cells += " title=\"" + c.text + "\"";
    cells += ">" + c.text + "</td>";
  }
  std::string html = "<tr tlgID=\"" + r.mac + "\" ";
  if (r.pseudo) html += " tmplt=1 ";
  return html + ">" + cells + "</tr>\n";
}

inline std::string between(const std::string& s, size_t from, const std::string& open, const std::string& close,
                           size_t* end = nullptr) {
  const size_t a = s.find(open, from);
  if (a == std::string::npos) return {};
  const size_t b = s.find(close, a + open.size());
  if (b == std::string::npos) return {};
  if (end) *end = b + close.size();
  return s.substr(a + open.size(), b - a - open.size());
}

// The rows of the snapshot's list, read back.
inline std::vector<Row> readRows(const std::string& list) {
  std::vector<Row> rows;
  for (size_t at = list.find("<tr tlgID=\""); at != std::string::npos; at = list.find("<tr tlgID=\"", at + 1)) {
    Row r;
    r.mac = between(list, at, "tlgID=\"", "\"");
    const size_t open = list.find('>', at);
    r.pseudo = list.substr(at, open - at).find("tmplt=1") != std::string::npos;
    const size_t close = list.find("</tr>", at);
    for (size_t c = list.find("<td", at); c != std::string::npos && c < close; c = list.find("<td", c + 1)) {
      const size_t tagEnd = list.find('>', c);
      const std::string tag = list.substr(c, tagEnd - c);
      if (r.cells.empty()) r.marked = tag.find("error_ver") != std::string::npos;
      r.cells.push_back(Row::Cell{between(tag, 0, " id=\"", "\""), list.substr(tagEnd + 1, list.find("</td>", c) - tagEnd - 1),
                                  tag.find(" title=\"") != std::string::npos});
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

struct Page {
  std::string html;   // the whole page, UTF-8
  std::string list;   // the terminals list's markup (its header and rows), as the list's builder writes it
  std::string error;  // why it could not be made
};

// The main page with `rows` rows in the terminals list (at least the two
// boot media, which come last, as their MACs sort): terminals in MAC order
// with host names and addresses in no order, one in seven marked as failing
// its version check.  extraCss comes after the skin's sheets.
inline Page makePage(const std::string& snapshots, const std::string& skin, int rows, const std::string& extraCss) {
  Page p;
  std::string body, menus, sheetList;
  if (!readFile(snapshots + "/main_terminals.html", body) || !readFile(snapshots + "/edit_menus.html", menus) ||
      !readFile(snapshots + "/main_sheets.txt", sheetList)) {
    p.error = "no page snapshot in " + snapshots;
    return p;
  }
  const std::string open = "id=terminals_list";
  const size_t tableAt = body.find(open);
  const size_t listBegin = tableAt == std::string::npos ? tableAt : body.find('>', tableAt) + 1;
  const size_t listEnd = tableAt == std::string::npos ? tableAt : body.find("</table>", tableAt);
  if (listEnd == std::string::npos) {
    p.error = "main_terminals.html: no terminals list";
    return p;
  }
  const std::string list = body.substr(listBegin, listEnd - listBegin);
  const size_t headerEnd = list.find("</tr>");
  const std::string header = list.substr(0, headerEnd + 5);
  const std::vector<Row> shown = readRows(list);
  std::string again = header;
  for (const Row& r : shown) again += rowHtml(r);
  if (again != list || shown.size() < 3) {
    p.error = "main_terminals.html: the list's rows are no longer written as this bench writes them";
    return p;
  }
  // the snapshot's terminals give the cells' form (which are titled); its
  // boot media stay
  std::vector<Row> media;
  std::vector<bool> titled;
  for (const Row& r : shown) {
    if (r.pseudo) media.push_back(r);
    else if (titled.empty())
      for (const Row::Cell& c : r.cells) titled.push_back(c.titled);
  }
  titled.resize(3, false);
  std::string made = header;
  static const char* const kinds[] = {"buh", "sklad", "kassa", "office", "zal", "cex"};
  const int terminals = std::max(1, rows - static_cast<int>(media.size()));
  for (int i = 0; i < terminals; ++i) {
    Row r;
    char mac[32], ip[32], host[32];
    std::snprintf(mac, sizeof mac, "00:1A:2B:%02X:%02X:%02X", (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    std::snprintf(ip, sizeof ip, "192.168.%u.%u", (h >> 8) % 40 + 10, (h >> 16) % 250 + 2);
    std::snprintf(host, sizeof host, "%s-%u", kinds[(h >> 4) % 6], (h >> 12) % 997);
    r.mac = mac;
    r.marked = i % 7 == 3;
    r.cells = {{"mac", mac, titled[0]}, {"host", host, titled[1]}, {"ip", ip, titled[2]}};
    made += rowHtml(r);
  }
  for (const Row& r : media) made += rowHtml(r);
  p.list = made;
  body.replace(listBegin, listEnd - listBegin, made);

  p.html = "<html>\n<head>\n<style>\n";
  std::istringstream names(sheetList);
  for (std::string name; std::getline(names, name);) {
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    std::string css;
    if (!name.empty() && readFile(skin + "/" + name, css)) p.html += css;  // a missing sheet adds nothing, as in the program
  }
  p.html += extraCss + "</style>\n" + menus + "</head>\n<body>\n" + body + "</body>\n</html>\n";
  return p;
}

// A row made later (added to the list): the builder's form, with data of
// its own, no wider than the rows' (a wider cell widens its column, and the
// list is laid out anew).
inline std::string newRowCells(int n) {
  char mac[32], host[32];
  std::snprintf(mac, sizeof mac, "00:1A:2B:00:00:%02X", n & 0xff);
  std::snprintf(host, sizeof host, "new-%d", n);
  Row r;
  r.mac = mac;
  r.cells = {{"mac", mac, false}, {"host", host, true}, {"ip", "10.0.0.1", false}};
  const std::string html = rowHtml(r);
  return html.substr(html.find("<td"), html.rfind("</tr>") - html.find("<td"));
}

// The page the benches measure, with `rows` rows.  The configurator's list
// is a sel-grid, which leaves sorting to its program; the benches sort by
// the header as the sortable grid does.
inline Page benchPage(const std::string& snapshots, const std::string& skin, int rows) {
  Page page = makePage(snapshots, skin, rows, "table#terminals_list { behavior: sortable-grid }\n");
  if (!page.error.empty()) std::fprintf(stderr, "%s\n", page.error.c_str());
  return page;
}

// What layout_bench takes from its command line: [rows] [repeats]
// [interaction], and its page.
struct BenchRun {
  int rows = 2000;
  int repeats = 21;
  std::string only;  // one interaction alone, or all of them
  Page page;
};
inline BenchRun benchRun(int argc, char** argv, const std::string& snapshots, const std::string& skin) {
  BenchRun run;
  if (argc > 1) run.rows = std::max(20, std::atoi(argv[1]));
  if (argc > 2) run.repeats = std::max(3, std::atoi(argv[2]));
  if (argc > 3) run.only = argv[3];
  run.page = benchPage(snapshots, skin, run.rows);
  return run;
}

}  // namespace mainpage
