// The first tab of a terminal: where each of its options comes from, its
// templates, the shared templates and connections it can take them from, a
// trash, and its screens with their connection entries.  Most editing is
// drag and drop: the engine moves the elements, the routing posts a message,
// and the handlers here read the changed page back into the current
// terminal's configuration.  A read-back that meets anything it cannot
// interpret leaves the configuration as it was.
//
// Everything built from data (option names and values, file and display
// names) is escaped before it goes into the page, and page rows are found
// by comparing their attributes, never by a selector spelled from data.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <strings.h>

#include "errorBox.h"
#include "internalError.h"
#include "vkc/panels/panels.h"
#include "vkc/page/mainState.h"
#include "vkc/store/optionSets.h"
#include "vkc/dialogs/optionsDialog.h"
#include "vkc/page/pageHost.h"
#include "vkc/store/terminalStore.h"
#include "common/text.h"
#include "vkc/store/versionSpecs.h"

namespace {

// Bounds the check boxes, the screen menus and the lists a read-back accepts. The refusal text in
// addScreen spells its number out, so a change here has to reach that message too.
constexpr int kMaxScreens = configFile::maxScreens;

// The screens area with no terminal, or a configuration without a screen.
const char kEmptyScreens[] =
    "<div  .screen><ul .dstlist .connectionlist .connections_list1 id=\"connections_list1\"></ul></div>";

// A missing element is reported as an internal error and still returned empty, so the caller has
// to test the result. Code that can live without the element calls mainElement directly and stays
// silent.
htmlayout::dom::element panelElement(const char* selector) {
  htmlayout::dom::element e = mainElement(selector);
  if (!e) reportInternalError(EINVAL);
  return e;
}

std::u16string fromWide(const wideString& text) { return std::u16string(text.begin(), text.end()); }

// A page attribute back to an 8-bit name: each unit keeps its low byte, as
// names were widened byte by byte.
std::string number(int n) { return std::to_string(n); }

// A missing number counts as 0.
int numberAttribute(const htmlayout::dom::element& e, const char* name) {
  // atoi also gives 0 for text that is not a number. Page numbers count from 1, so 0 can stand for
  // "no such attribute" in the code that reads screens and entries.
  return std::atoi(e.attribute(name).c_str());
}

void attentionBox(const wchar_t* text) { russianMessageBox(g_mainWindow, text, L"Внимание", MB_OK); }
void hiddenScreenBox() {
  russianMessageBox(g_mainWindow, L"Скрытый экран может содержать не более 1 соединения", L"Ошибка", MB_OK);
}

// The text tab follows every change of this one.
void afterConfigChanged() {
  showConfigAsText();
  g_configChanged = true;
}

// ---- the panel's markup ---------------------------------------------------------------

struct menuItem {
  // Goes into the markup without quotes or escaping, so it has to be a plain word without spaces.
  const char* id;
  const char* label;    // UTF-8, put into the page in its code page
  const char* submenu;  // the empty submenu the item carries, or none
};

// The submenus are written empty; replaceEveryMenu fills them later by their ids. The id is put in
// as it stands, which holds because the callers pass fixed strings.
void appendMenu(std::string& html, const std::string& id, bool context, std::initializer_list<menuItem> items) {
  html += "<popup><menu ";
  if (context) html += ".context ";
  html += "id=" + id + ">";
  for (const menuItem& item : items) {
    html += std::string("<li id=") + item.id + ">" + pageText(item.label);
    if (item.submenu) html += std::string("<menu id=") + item.submenu + "></menu>";
    html += "</li>";
  }
  html += "</menu></popup>\n";
}

// Each screen has a menu of its own because its check box is numbered: rebuildScreens looks for
// screen_hidden1, screen_hidden2 and so on, and onScreenHiddenCheckbox reads the number back from
// the id.
void appendScreenMenu(std::string& html, int n) {
  const std::string id = "screen_context" + number(n);
  html += "<popup><menu .context id=" + id + ">";
  html += "<li id=screen_new>" + pageText("Создать новый экран") + "</li>";
  html += "<li id=connectionVsCorrection_new>" + pageText("Добавить новое соединение вручную") + "</li>";
  // The submenu id add_connection2screen is repeated in each screen's menu and in the menu of a
  // connection entry, which is why it is filled through a search for all matches.
  html += "<li id=connectionVsCorrection_add>" + pageText("Добавить соединение из списка ") +
          "<menu id=add_connection2screen></menu></li>";
  html += "<li><button type=\"checkbox\" style=\"outline-style:none;\"  id=screen_hidden" + number(n) + ">" +
          pageText("Скрытый экран") + "</button></li>";
  html += "<li id=screen_remove>" + pageText("Удалить экран") + "</li>";
  html += "</menu></popup>\n";
}

// ---- the option widget ---------------------------------------------------------------

htmlayout::dom::element optionWidget() { return panelElement("widget#terminals_templates_options"); }

// One row of the widget: the option's name and value for the terminal and
// where the value comes from.
void optionRowHtml(const char* name, std::u16string& rows, bool showDefaults, bool showSource) {
  // Appends nothing when there is no terminal, no name, a failed source lookup or an unwanted
  // default, so callers can pass any option name and let this decide whether a row appears.
  terminalRecord* r = g_currentTerminal;
  if (!r || !name) return;
  stroka_base<unsigned short> value;
  stroka_base<char> sourceName;
  const int source = GUIConfigFile::optionSource(r->config, name, value, sourceName, r->spec);
  if (source == OPTION_SOURCE_ERROR) return;
  if (!showDefaults && source == OPTION_SOURCE_DEFAULT) return;
  // A value that the terminal's version refuses still gets its row, marked as an error, so the
  // user can see it and correct it.
  const bool fails = checkOptionAgainstSpec(name, value, r->config.options.scope, r->spec) != OPTION_FITS;
  // Escaped once here; the same strings then serve the id, the value, the title and the visible
  // text of the row.
  const std::u16string n = escapeHtmlText(bytesToUnits(name)), v = escapeHtmlText(strokaUnits(value));
  const std::u16string from =
      showSource ? u"/" + escapeHtmlText(fromWide(optionSourceLabel(source, sourceName.text))) + u"/" : u"";
  // A row too long for the widget ends in an ellipsis; its title holds it
  // whole, unless the row tells why the terminal's version refuses it.
  rows += u"<option  id=\"" + n + u"\"  value=\"" + v + u"\" ><div class=\"option\"";
  // For an option "a" with value "5" and a source labelled "X" the title reads a=5 /X/; without
  // the source it ends after the value.
  if (fails) rows += u" .option_error_ver titleid=\"error_ver\"";
  else rows += u" title=\"" + n + u"=" + v + (from.empty() ? u"" : u" " + from) + u"\"";
  rows += u">" + n + u"=" + v + u" ";
  if (showSource) rows += u"<span .source>" + from + u"</span>";
  rows += u"</div></option>\n";
}

// The widget's row of that option (the first one when there is none, or
// the name is empty) becomes current.
void selectOptionRow(const std::string& name) {
  // A missing widget or an empty list is no error here: there is simply no row to select.
  htmlayout::dom::element widget = mainElement("widget#terminals_templates_options");
  if (!widget) return;
  const std::vector<htmlayout::dom::element> rows = widget.find_all("option");
  if (rows.empty()) return;
  // The first row stands in when the wanted one is gone, for instance when the option was removed
  // in the dialog that has just closed.
  htmlayout::dom::element row = rows.front();
  if (!name.empty())
    for (const htmlayout::dom::element& candidate : rows)
      if (candidate.attribute("id") == name) {
        row = candidate;
        break;
      }
  // The other rows lose their state before the chosen one gains it. currentOptionName takes the
  // first current row it meets, so a second one left behind could be edited or removed by mistake.
  for (const htmlayout::dom::element& other : rows)
    if (other != row) other.set_state(0, STATE_CURRENT | STATE_ACTIVE);
  row.set_state(STATE_CURRENT | STATE_ACTIVE, 0);
}

// The id of the widget's current row: an option name of at most 63
// characters; empty when no row is current.
std::string currentOptionName() {
  htmlayout::dom::element widget = mainElement("widget#terminals_templates_options");
  if (!widget) return {};
  htmlayout::dom::element row = widget.find_first("option:current");
  if (!row) return {};
  std::string name = unitsToBytes(row.get_attribute("id"));
  if (name.size() > 63) name.resize(63);
  return name;
}

// The buffer starts as zeros and the loop stops at the first zero or after 32 units, so a name
// that fills the buffer completely needs no terminator.
std::u16string terminalTitle(const terminalRecord* r) {
  unsigned short name[32] = {};
  terminalDisplayName(r->info.mac, name);
  std::u16string title;
  for (size_t i = 0; i < 32 && name[i]; ++i) title += static_cast<char16_t>(name[i]);
  return title;
}

// The options dialog on the terminal's own options, starting at name (none:
// the dialog's first option).  True when the dialog saved or changed them;
// the configuration is then the dialog's and has been written.
bool editOwnOptions(const std::string& name) {
  // The dialog works on a copy of the configuration and a separate option list. Cancelling
  // therefore leaves the record untouched, and the list reaches the record by way of setOptions on
  // the copy.
  terminalRecord* r = g_currentTerminal;
  if (!r) return false;
  GUIConfigFile copy(r->config);
  optionList list(copy.options);
  const std::u16string title = terminalTitle(r);
  bool changed = false;
  // The two dialogs take their starting point differently: with a version it is the option's
  // specification, null for an empty name; without one it is the name itself.
  if (r->spec) {
    const optionSpec* first = name.empty() ? nullptr : r->spec->lookup(name.c_str());
    changed = optionsDialogWithSpec(list, &copy, first, OPTIONS_TERMINAL, r->spec, title, false, -1, -1);
  } else {
    changed = optionsDialogWithoutSpec(&copy, list, name.c_str(), OPTIONS_TERMINAL, title, -1, -1, false);
  }
  // The dialog may have ended on another terminal (it never does today, but
  // a configuration must not go to the wrong record).
  if (!changed || g_currentTerminal != r) return false;
  copy.setOptions(list, -1, -1);
  // The record gets its new configuration before the save and the refresh, as both work on the
  // current terminal and would otherwise use the old options.
  r->config = copy;
  mainSaveCurrentConfig();
  mainRefreshConfigPanels();
  return true;
}

// ---- the screens -------------------------------------------------------------------------

bool failsVersion(const connectionVsCorrection& entry, const versionSpec* spec) {
  // With no version known there is nothing to check against, so the entry counts as fitting.
  return spec && !checkOptionSetVersion(entry, spec, nullptr, nullptr);
}

// An entry of screen n (1-based) at place m (1-based), as the list item of
// the option sets.
void connectionItemHtml(const connectionVsCorrection& entry, int n, int m, const versionSpec* spec,
                        std::string& out) {
  // The label is the first of these that exists: the entry's own non-empty displayName, the
  // display name of its connection file, the entry's name, and last the word "Connection".
  const bool fails = failsVersion(entry, spec);
  const std::string cssClass = fails ? "connectionVsCorrection error_ver" : "connectionVsCorrection";
  // These two numbers are the item's only tie to the configuration: applyScreensFromPage uses them
  // to find the entry again after a drag. The second entry of the first screen carries screen 1,
  // connection 2.
  std::string extra = "screen = \"" + number(n) + "\" " + "connection = \"" + number(m) + "\" ";
  if (fails) extra += " titleid=\"error_ver\"";

  stroka_base<unsigned short> own;
  std::string label;
  if (entry.options.isOptionSet("displayName", own) && own.length > 0)
    label = wstringToUtf8(wideString(own.text, own.text + own.length));
  else if (entry.connectionFile)
    label = wstringToUtf8(connectionDisplayName(entry.connectionFile));
  else if (!entry.name.empty())
    label = entry.name.text;
  else
    label = "Connection";

  // The item shows the file's options with the entry's own added after them; an entry without a
  // file shows just its own.
  optionList options(2);
  if (entry.connectionFile) options = entry.connectionFile->options;
  options += entry.options;
  // The connection_fix.png icon marks an entry that has options of its own on top of the file's.
  optionSetListItemHTML(out, extra.c_str(), entry.name.text, cssClass.c_str(), "connectionVsCorrection",
                        entry.options.size() > 0 ? "connection_fix.png" : "connection.png", label.c_str(), options);
}

// Produces the markup that applyScreensFromPage reads back, so the class, id and attribute
// spellings here are a contract with that function and with screenIndexOfElement.
std::string screensHtml(const GUIConfigFile& config, const versionSpec* spec) {
  const int count = config.screens.count;
  if (count < 1) return kEmptyScreens;
  std::string html;
  // A full set of screens is laid out in two inner blocks, screens 1 and 2 in the first and the
  // others in the second; with fewer screens they follow one another without a wrapper.
  if (count == kMaxScreens) html += "<div height=\"100%\"><div .screens>";
  for (int i = 0; i < count; ++i) {
    const _screenType* screen = config.screens.items[i];
    const std::string n = number(i + 1);
    // i counts from 0, so the second block opens just before screen 3. The closing tags after the
    // loop match this and the opening above under the same condition.
    if (count == kMaxScreens && i == 2) html += "</div><div .screens>";
    // The read-back compares the whole class attribute with, for example, "screen2 hiddenscreen".
    // Another class, or a different order, would make hidden screens come back as visible.
    html += "<div class=\"screen" + n;
    if (screen->hidden) html += " hiddenscreen";
    html += "\">";
    // The number is written twice for two readers: the read-back takes the screen attribute, while
    // screenIndexOfElement cuts it from the end of the id when it starts from the screen's div.
    html += "<ul .dstlist .connectionlist .connections_list" + n + " screen=\"" + n + "\"" + " id=\"connections_list" + n +
            "\"> ";
    // An empty screen still gets its list, without items. The read-back counts lists, so a screen
    // without one would be lost.
    if (!config.isScreenEmpty(i))
      for (int j = 0; j < screen->connections.count; ++j)
        connectionItemHtml(*screen->connections.items[j], i + 1, j + 1, spec, html);
    html += "</ul></div>";
  }
  if (count == kMaxScreens) html += "</div></div>";
  return html;
}

// How a page item of a screen is to be rewritten once the read-back holds.
struct itemRewrite {
  htmlayout::dom::element item;
  // Worked out during the read-back, from the entry as copied, and used once all lists have been
  // accepted.
  bool fails;
  int screen, entry;  // 1-based
};

// Screen i of the current configuration exists; otherwise an internal error.
bool validScreen(int i) {
  // i counts from 0, unlike the numbers in the page. Each failure is reported, so this is for
  // indexes that ought to be right; screenHiddenAndOccupied tests its range quietly instead.
  const terminalRecord* r = g_currentTerminal;
  if (!r || i < 0 || i >= kMaxScreens || i >= r->config.screens.count) {
    reportInternalError(EINVAL);
    return false;
  }
  return true;
}

// ---- the source lists ------------------------------------------------------------------

void replaceEveryMenu(const char* selector, const std::string& utf8Items) {
  // Searches from the root because one submenu id occurs in several popups, and all of them must
  // offer the same items. Finding none is an internal error; finding no items to show is not.
  htmlayout::dom::element root = htmlayout::dom::element::root_element(g_mainWindow);
  const std::vector<htmlayout::dom::element> menus = root ? root.find_all(selector) : std::vector<htmlayout::dom::element>();
  if (menus.empty()) {
    reportInternalError(EINVAL);
    return;
  }
  for (const htmlayout::dom::element& menu : menus) {
    // Empty text goes through clearElementContent, so a menu whose last item has gone does not
    // keep its old content.
    if (utf8Items.empty()) clearElementContent(menu);
    else menu.set_html(utf8Items);
  }
}

// The common policy comes first under the id "all", then the template files. The list and the
// submenu are filled in one pass, so they offer the same files in the same order.
void buildTemplateSourceList() {
  htmlayout::dom::element list = panelElement("ul#templates");
  if (!list) return;
  std::string html;
  // Checked against defaultSpec, as this list is shared by all terminals. markTemplatesList checks
  // the terminal's own templates against that terminal's version, so one template can be marked in
  // one list and plain in the other.
  const bool policyFits = checkOptionListAgainstSpec(commonPolicy.options, defaultSpec, nullptr);
  optionSetListItemHTML(html, policyFits ? "" : " titleid=\"error_curr\"", "all",
                        policyFits ? "all_template all_vkc" : "template all_vkc error_curr", "sourcetemplate",
                        "template_l.png", commonPolicy.name, commonPolicy.options);
  std::string menu;
  for (const GUITemplatesFile* t : templateList) {
    if (!t) continue;
    templateListItemHTML(t, html, true,
                         checkOptionListAgainstSpec(t->options, defaultSpec, nullptr) ? nullptr : "error_curr");
    // Escaped before use because the name goes both into an attribute and into the visible text.
    const std::string name = escapeHTML(t->name);
    menu += "<li id=\"menuTmplt\" file=\"" + name + "\">" + name + "</li>";
  }
  list.set_html(html);
  list.update();
  replaceEveryMenu("menu#add_template2terminal", menu);
}

// List items are gathered as 8-bit text and the submenu as 16-bit text, which is converted once at
// the end for replaceEveryMenu.
void buildConnectionSourceList() {
  htmlayout::dom::element list = panelElement("ul#connections");
  if (!list) return;
  std::string html;
  std::u16string menu;
  for (const GUIConnectionsFile* c : connectionList) {
    if (!c) continue;
    connectionListItemHTML(c, html, checkOptionListAgainstSpec(c->options, defaultSpec, nullptr) ? nullptr : "error_curr");
    // The file attribute holds the connection's name, which identifies it, while the visible text
    // is its display name; the two may differ, so code acting on the item has to read the
    // attribute.
    menu += u"<li id=\"menuConn\" file=\"" + escapeHtmlText(bytesToUnits(c->name)) + u"\">" +
            escapeHtmlText(fromWide(connectionDisplayName(c))) + u"</li>";
  }
  list.set_html(html);
  list.update();
  replaceEveryMenu("menu#add_connection2screen", htmlayout::utf8(menu));
}

}  // namespace

// ---- the panel ------------------------------------------------------------------------------

std::string buildTemplatesPanel() {
  // Writes the frame with its lists still empty. The functions below find those lists by the ids
  // given here, so this markup has to be in the page before any of them runs.
  std::string html = "<div .panels style=\"flow:vertical\">";
  html += "<div  .terminalfill .top >";
  html += "<div .left><WIDGET type=\"select\" class=\"select_widget options_list\" id=\"terminals_templates_options\" >"
          "</WIDGET>\n</div>\n";
  html += "<div .right><ul class=\"dstlist tmpltlist\" id=\"templates_list\" style=\"height:100%;overflow:auto\">"
          "</ul></div>\n";
  html += "<ul id=\"thebar\"><li default><p class=\"caption\" style=\"foreground-image:url(template.png)\">" +
          pageText("Шаблоны") + "</p>";
  html += "<div .trash id=\"trash\">" + pageText("Тащить сюда, чтобы удалить из списка.") + "</div>";
  html += "<div class=\"content sourcetmpltlist\"><div .panels>"
          "<ul class=\"sourcelist sourcetmpltlist templates\" id=\"templates\"></ul></div></div></li></ul>\n";
  html += "</div>\n";

  html += "<!-- screens -->\n<div .terminalfill .bottom>";
  // Starts as the area looks without a terminal, the same markup rebuildScreens puts there in that
  // case.
  html += std::string("<div .screens id=\"screens\">") + kEmptyScreens + "</div>\n";
  html += "<ul id=\"thebar\"><li default><p class=\"caption\" style=\"foreground-image:url(connections.png)\">" +
          pageText("Соединения") + "</p>";
  html += "<div class=\"content sourceconnectionlist\"><div .panels>"
          "<ul class=\"sourcelist sourceconnectionlist connections\" id=\"connections\"></ul></div></div></li></ul>\n";
  html += "</div>\n";

  html += "<button class=\"command addbutton\" id=\"add_screen\">" + pageText("Добавить новый экран") + "</button>\n";
  html += "<button class=\"command savebutton\" id=\"save_config\">" + pageText("Сохранить") + "</button>\n";
  html += "<button class=\"command cancelbutton\" id=\"restore_config\">" + pageText("Восстановить") + "</button>\n";
  html += "</div>\n";

  // Items that occur in more than one menu are defined once, so their ids and labels stay the same
  // wherever they appear.
  const menuItem templatesAdd{"templates_add", "Добавить шаблон из списка ", "add_template2terminal"};
  const menuItem connectionNew{"connectionVsCorrection_new", "Добавить новое соединение вручную", nullptr};
  const menuItem connectionAdd{"connectionVsCorrection_add", "Добавить соединение из списка ", "add_connection2screen"};
  const menuItem templateNew{"templates_source_new", "Создать новый шаблон", nullptr};
  const menuItem templateEdit{"templates_source_edit", "Редактировать шаблон", nullptr};
  const menuItem templateCopy{"templates_source_copy", "Сделать копию шаблона", nullptr};
  const menuItem connectionFileNew{"connections_source_new", "Создать новое соединение", nullptr};
  appendMenu(html, "templates_target_context", true, {templatesAdd});
  appendMenu(html, "template_target_context", true,
             {{"templates_target_show", "Показать шаблон", nullptr}, templatesAdd,
              {"templates_target_delete", "Удалить шаблон", nullptr}});
  appendMenu(html, "connectionVsCorrection_context", true,
             {connectionNew, connectionAdd, {"connectionVsCorrection_edit", "Корректировать параметры", nullptr},
              {"connectionVsCorrection_delete", "Удалить соединение из экрана", nullptr}});
  appendMenu(html, "options_context", false,
             {{"terminals_options_new", "Добавить новый параметр", nullptr},
              {"terminals_options_edit", "Редактировать параметр", nullptr},
              {"terminals_options_remove", "Удалить параметр из конфигурационного файла терминала", nullptr}});
  // Offers new, edit and copy, without the adding and removing that the menu for ordinary
  // templates has.
  appendMenu(html, "all_template_source_context", false, {templateNew, templateEdit, templateCopy});
  appendMenu(html, "templates_source_context", false,
             {templateNew, {"templates_source_add", "Добавить шаблон в терминал", nullptr}, templateEdit, templateCopy,
              {"templates_source_remove", "Удалить шаблон", nullptr}});
  // The submenu add_source_connection2screen lists the current terminal's screens and is filled by
  // rebuildScreens, not together with the source lists.
  appendMenu(html, "connections_source_context", true,
             {connectionFileNew,
              {"connections_source_add", "Добавить соединение в ...", "add_source_connection2screen"},
              {"connections_source_edit", "Редактировать соединение", nullptr},
              {"connections_source_copy", "Сделать копию соединения", nullptr},
              {"connections_source_remove", "Удалить соединение", nullptr}});
  appendMenu(html, "sourceconnectionlist_context", false, {connectionFileNew});
  appendMenu(html, "sourcetmpltlist_context", false, {templateNew});
  // Built for the highest number of screens, whatever the terminal has, because rebuildScreens
  // refuses to work unless it finds all the check boxes.
  for (int n = 1; n <= kMaxScreens; ++n) appendScreenMenu(html, n);
  return html;
}

// Neither list depends on the current terminal, so this is needed when the shared files change,
// not when another terminal is chosen.
void fillSourceLists() {
  buildTemplateSourceList();
  buildConnectionSourceList();
}

// ---- the option widget and the terminal's options ------------------------------------

void rebuildTemplateOptions() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  htmlayout::dom::element widget = optionWidget();
  if (!widget) return;
  // Cleared first because new content is set only when there are rows; otherwise a terminal
  // without set options would keep showing the previous rows.
  clearElementContent(widget);
  std::u16string rows;
  if (r->spec) {
    // Every option of the version that is set somewhere, in the version's order.
    const int count = r->spec->count();
    // Goes through all options the version knows; those left at their default are dropped by
    // optionRowHtml, which is called with showDefaults false. An option the version does not know
    // gets no row on this path.
    for (int i = 0; i < count; ++i) {
      const optionSpec* option = r->spec->item(i);
      if (!option) {
        reportInternalError(EINVAL);
        // A gap in the version's table ends the walk, but the rows gathered so far are still
        // shown.
        break;
      }
      optionRowHtml(option->name, rows, false, true);
    }
  } else {
    // The set options in the order common policy, templates, own options.
    optionList merged(1);
    // The merged list supplies just the names and their order. optionRowHtml looks up the value
    // and its source for each name again, so what a row shows does not depend on how the lists
    // were merged.
    merged = commonPolicy.options;
    for (const GUITemplatesFile* t : r->config.templates)
      if (t) merged += t->options;
    merged += r->config.options;
    for (int i = 0; i < merged.size(); ++i) optionRowHtml(merged.items.items[i]->name, rows, false, true);
  }
  if (!rows.empty()) widget.set_html(htmlayout::utf8(rows));
  widget.update();
  // The rows are new, so the earlier selection is lost and the first row becomes current. A caller
  // that wants another one selects it afterwards, as editTerminalOption does.
  selectOptionRow("");
}

void newTerminalOption() {
  // The empty name opens the dialog at its first option. False covers both cancelling and having
  // no terminal, and then nothing is redrawn.
  if (!editOwnOptions(std::string())) return;
  mainMarkCurrentTerminalRow();
  selectOptionRow("");
}

void editTerminalOption() {
  if (!g_currentTerminal) return;
  // Taken before the dialog opens and kept, so that the same row can be made current again once
  // the options have been saved.
  const std::string name = currentOptionName();
  if (name.empty()) return;
  if (!editOwnOptions(name)) return;
  selectOptionRow(name);
  mainMarkCurrentTerminalRow();
}

// Changes the record in place and only flags the configuration as changed, unlike editOwnOptions,
// which writes it at once.
void removeTerminalOption() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  const std::string name = currentOptionName();
  // An option that a template or the common policy sets is not the
  // terminal's own: nothing to remove.
  if (name.empty() || !r->config.options.removeOption(name.c_str())) return;
  // The whole widget is rebuilt instead of deleting one row: an option that a template or the
  // common policy sets as well keeps a row, now with that value and source.
  rebuildTemplateOptions();
  showConfigAsText();
  selectOptionRow("");
  g_configChanged = true;
}

// ---- the terminal's templates ---------------------------------------------------------------

void markTemplatesList() {
  // The direction from configuration to page; applyTemplatesFromPage goes the other way. Both mark
  // an item as missing or as failing the terminal's version, so their class names have to agree.
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  htmlayout::dom::element list = panelElement("ul#templates_list");
  if (!list) return;
  std::string html;
  for (const GUITemplatesFile* t : r->config.templates) {
    if (!t) continue;
    if (t->missing) {
      // A name without its file keeps an item, so that reading the list
      // back never drops the terminal's choice.
      optionSetListItemHTML(html, "", t->name, "template missing", "template", "template_l.png", t->name, t->options);
      continue;
    }
    templateListItemHTML(t, html, false,
                         checkOptionListAgainstSpec(t->options, r->spec, nullptr) ? nullptr : "error_ver");
  }
  if (html.empty()) clearElementContent(list);
  else list.set_html(html);
  list.update();
}

void applyTemplatesFromPage() {
  // The order of the items in the page becomes the order of the templates in the configuration, so
  // dragging an item within the list is enough to reorder them.
  htmlayout::dom::element list = panelElement("ul#templates_list");
  terminalRecord* r = g_currentTerminal;
  if (!list || !r) return;
  std::vector<std::string> names;
  const uint32_t count = list.children_count();
  for (uint32_t i = 0; i < count; ++i) {
    htmlayout::dom::element item = list.child(i);
    // Children without a file attribute are not templates and are passed over without a report.
    if (!item || !item.has_attribute("file")) continue;
    const std::string name = unitsToBytes(item.get_attribute("file"));
    // Items beyond the limit are reported and left out; the names taken before them are still
    // applied.
    if (static_cast<int>(names.size()) >= configFile::maxTemplates) {
      reportInternalError(EINVAL);
      continue;
    }
    names.push_back(name);
    const GUITemplatesFile* t = findTemplateFile(name.c_str());
    const bool fails = t && !checkOptionListAgainstSpec(t->options, r->spec, nullptr);
    // An item dropped from the source list arrives with the attributes it had there. Class, id and
    // titleid are set afresh so that it looks and behaves like an item built by markTemplatesList.
    item.set_attribute("class", std::string_view(!t ? "template missing" : fails ? "template error_ver" : "template"));
    item.set_attribute("id", std::string_view("template"));
    item.set_attribute("titleid", std::string_view(fails ? "error_ver" : ""));
  }
  GUIConfigFile copy(r->config);
  // The qualified name matters: the base class's list holds the names, while the plain templates
  // member, used elsewhere here, holds the template files. The names are replaced first and then
  // resolved into files.
  copy.configFile::templates.clear();
  for (const std::string& name : names) copy.configFile::templates.add(new stroka_base<char>(name.c_str()));
  // No separator is put between the two parts, so the folder path has to end with one.
  const wideString path = terminalFolderPathOf(r->info) + stringToWString("config.vkc");
  copy._resolveTemplates(path.c_str());
  // The names are resolved on the copy, so the record receives a configuration whose names and
  // files already match. The redraws below read the record and must come after this.
  r->config = copy;
  rebuildTemplateOptions();
  showConfigAsText();
  mainMarkCurrentTerminalRow();
  g_configChanged = true;
}

// ---- the screens -------------------------------------------------------------------------------

void rebuildScreens() {
  // Draws the configuration into the page: the areas with their entries, the check boxes in the
  // screen menus and the submenu that lists the screens. Without a terminal it shows the empty
  // area, unchecks the boxes and empties the submenu.
  htmlayout::dom::element area = panelElement("div#screens");
  if (!area) return;
  terminalRecord* r = g_currentTerminal;
  // Every check box is found before anything changes: the area is replaced
  // only by a whole new one.
  std::vector<htmlayout::dom::element> boxes;
  for (int n = 1; n <= kMaxScreens; ++n) {
    const std::string selector = "button#screen_hidden" + number(n);
    htmlayout::dom::element box = mainElement(selector.c_str());
    if (!box) {
      reportInternalError(EINVAL);
      return;
    }
    boxes.push_back(box);
  }
  const std::string html = r ? screensHtml(r->config, r->spec) : std::string(kEmptyScreens);
  const int count = r ? r->config.screens.count : 0;
  // Runs over all the boxes and not just the terminal's screens, so a box left checked by a
  // previous terminal with more screens is cleared. The first argument of set_state adds states,
  // the second removes them.
  for (int i = 0; i < kMaxScreens; ++i) {
    const bool hidden = i < count && r->config.screens.items[i]->hidden;
    hidden ? boxes[static_cast<size_t>(i)].set_state(STATE_CHECKED, 0) : boxes[static_cast<size_t>(i)].set_state(0, STATE_CHECKED);
  }
  area.set_html(html);
  area.update();

  std::u16string menu;
  for (int n = 1; n <= count; ++n)
    menu += u"<li id=\"menuScreen\" screen=\"" + bytesToUnits(number(n).c_str()) + u"\" >" + htmlayout::utf16("Экран") + u" " +
            bytesToUnits(number(n).c_str()) + u"</li>";
  replaceEveryMenu("menu#add_source_connection2screen", htmlayout::utf8(menu));
}

// Builds a new configuration from the lists in the page. Until the very end it changes only a
// copy, so any early return leaves both the record and the page's numbers as they were.
void applyScreensFromPage() {
  htmlayout::dom::element area = panelElement("div#screens");
  if (!area) return;
  terminalRecord* r = g_currentTerminal;
  if (!r) {
    // Redrawing discards whatever was dropped while no terminal was current.
    rebuildScreens();
    return;
  }
  // Entries are looked up in the old configuration and written to the copy. If screens 1 and 2
  // swap an entry, the copy's screen 1 is already replaced when screen 2 is read, and a lookup
  // there would fetch the wrong entry.
  const GUIConfigFile& before = r->config;
  GUIConfigFile copy(before);
  // One list stands for one screen, and its place among the lists, not its number, decides which
  // screen it becomes.
  const std::vector<htmlayout::dom::element> lists = area.find_all("ul");
  if (static_cast<int>(lists.size()) > kMaxScreens) {
    reportInternalError(EINVAL);
    return;
  }
  std::vector<itemRewrite> rewrites;
  for (size_t k = 0; k < lists.size(); ++k) {
    const htmlayout::dom::element& ul = lists[k];
    _screenType screen;
    const uint32_t count = ul.children_count();
    for (uint32_t j = 0; j < count; ++j) {
      htmlayout::dom::element item = ul.child(j);
      // Both numbers are the positions from the last drawing or read-back. An item from the source
      // list lacks them and gives 0, which leads to the branch that goes by file.
      const int s = numberAttribute(item, "screen"), e = numberAttribute(item, "connection");
      connectionVsCorrection* entry = nullptr;
      if (s >= 1 && e >= 1) {
        // Built from the configuration: the entry keeps its corrections.
        const _screenType* old = s <= before.screens.count ? before.screens.items[s - 1] : nullptr;
        if (!old || e > old->connections.count) {
          reportInternalError(EINVAL);
          return;
        }
        // A copy, because the old configuration keeps its own entry until it is replaced as a
        // whole.
        entry = new connectionVsCorrection(*old->connections.items[e - 1]);
      } else if (item.has_attribute("file")) {
        // Dropped from the source list: the connection alone.
        entry = new connectionVsCorrection(unitsToBytes(item.get_attribute("file")).c_str());
        // The name is kept even when no connection file is found for it; the pointer is then
        // whatever findConnectionFile returned for the failed search.
        entry->connectionFile = entry->name.empty() ? nullptr : findConnectionFile(entry->name.text);
      } else {
        reportInternalError(EINVAL);
        return;
      }
      // The entry belongs to the screen only once it has been added; when that is refused it has
      // to be deleted here.
      if (!screen.connections.add(entry)) {
        delete entry;
        return;
      }
      // Keeps the new place for later. An entry from screen 2 dropped at the end of a first list
      // that held one entry is noted as screen 1, entry 2.
      rewrites.push_back({item, failsVersion(*entry, r->spec), static_cast<int>(k) + 1, static_cast<int>(j) + 1});
    }
    // Uses the number the list was drawn with, not k + 1: after the first screen is removed, the
    // former second one is still called screen2 in the page. A list without a number gives 0,
    // matches no div and so counts as visible.
    const std::string selector = "div[class=\"screen" + number(numberAttribute(ul, "screen")) + " hiddenscreen\"]";
    screen.hidden = static_cast<bool>(area.find_first(selector.c_str()));
    // k may equal the present number of screens, in which case the screen is appended, as
    // addScreen also relies on.
    if (!copy.setScreen(static_cast<int>(k), screen)) {
      reportInternalError(EINVAL);
      return;
    }
  }
  while (copy.screens.count > static_cast<int>(lists.size()) && copy.screens.count > 0) copy.deleteScreen();
  // Removing the last list would leave no screen at all; a configuration read back from the page
  // has at least one.
  if (copy.screens.count == 0) copy.addScreen();

  // The page's numbers follow the configuration they now stand for.
  for (const itemRewrite& w : rewrites) {
    w.item.set_attribute("class", std::string_view(w.fails ? "connectionVsCorrection error_ver" : "connectionVsCorrection"));
    w.item.set_attribute("titleid", std::string_view(w.fails ? "error_ver" : ""));
    w.item.set_attribute("id", std::string_view("connectionVsCorrection"));
    // Without new numbers the next read-back would look up the moved items at their old places and
    // fetch other entries, or fail.
    w.item.set_attribute("screen", std::string_view(number(w.screen)));
    w.item.set_attribute("connection", std::string_view(number(w.entry)));
    w.item.update();
  }
  r->config = copy;
  afterConfigChanged();
}

void refreshAfterScreensChanged() {
  if (!g_currentTerminal) return;
  // The page is read before it is redrawn; the other way round the drop would be overwritten. If
  // the read-back is refused, the redraw brings the page back to the unchanged configuration.
  applyScreensFromPage();
  rebuildScreens();
  showConfigAsText();
  mainMarkCurrentTerminalRow();
}

void addScreen() {
  terminalRecord* r = g_currentTerminal;
  if (!r) return;
  GUIConfigFile copy(r->config);
  if (copy.screens.count >= kMaxScreens) {
    attentionBox(L"Добавить более 4 экранов невозможно.");
    return;
  }
  // A screen added by hand holds one placeholder entry.
  _screenType screen;
  screen.connections.add(new connectionVsCorrection());
  // The index equal to the count appends a screen. If that fails, the copy is dropped and the
  // terminal keeps what it had.
  if (!copy.setScreen(copy.screens.count, screen)) return;
  r->config = copy;
  rebuildScreens();
  afterConfigChanged();
}

// The screen is removed from the page first and the configuration follows by reading the page.
// With three screens, removing the second leaves two lists, which become screens 1 and 2, and the
// surplus third is deleted.
void removeScreen(HELEMENT owner) {
  terminalRecord* r = g_currentTerminal;
  if (!r || !owner) return;
  // A single screen that still holds connections may be removed: the read-back then finds no list
  // and puts an empty screen in its place.
  if (r->config.screens.count == 1 && r->config.isScreenEmpty(0)) {
    attentionBox(L"Экранов больше нет.");
    return;
  }
  htmlayout::dom::element(owner).destroy();
  applyScreensFromPage();
  // The read-back renumbers the items but not the lists and divs around them, so the area has to
  // be drawn again for its classes and ids to match the configuration.
  rebuildScreens();
}

// No redraw is needed here: the screens keep their numbers, and the read-back gives the remaining
// items their new ones.
void removeConnectionFromScreen(HELEMENT owner) {
  if (!g_currentTerminal || !owner) return;
  htmlayout::dom::element(owner).destroy();
  applyScreensFromPage();
}

void onScreenHiddenCheckbox(HELEMENT element) {
  terminalRecord* r = g_currentTerminal;
  if (!r || !element) return;
  htmlayout::dom::element box(element);
  const std::string id = box.attribute("id");
  // 13 is the length of "screen_hidden", so "screen_hidden3" gives index 2. An id without a number
  // gives -1, which validScreen then reports.
  const int index = id.size() > 13 ? std::atoi(id.c_str() + 13) - 1 : -1;
  if (!validScreen(index)) return;
  // The box already shows the new state at this point, so a refusal has to uncheck it again to
  // match the configuration.
  const bool checked = box.get_state(STATE_CHECKED);
  // A hidden screen may hold one entry at most, so hiding is refused from the second on. Making a
  // screen visible is not restricted.
  if (checked && r->config.screens.items[index]->connections.count > 1) {
    box.set_state(0, STATE_CHECKED);
    hiddenScreenBox();
    return;
  }
  r->config.screens.items[index]->hidden = checked;
  // Must follow the change at once: the read-back learns whether a screen is hidden from the div's
  // class, so an old drawing would undo the setting at the next drag.
  rebuildScreens();
  afterConfigChanged();
}

// screen counts from 0, and one out of range, including the -1 from screenIndexOfElement, gives
// false without a report.
bool screenHiddenAndOccupied(int screen) {
  const terminalRecord* r = g_currentTerminal;
  if (!r || screen < 0 || screen >= r->config.screens.count) return false;
  return r->config.screens.items[screen]->hidden && !r->config.isScreenEmpty(screen);
}

// Accepts an element that has a screen number itself, one inside a connection entry, or a screen's
// div. The result counts from 0, or is -1 when no screen can be told.
int screenIndexOfElement(HELEMENT handle) {
  if (!g_currentTerminal || !handle) return -1;
  htmlayout::dom::element element(handle);
  int n = 0;
  if (element.has_attribute("screen")) {
    n = numberAttribute(element, "screen");
  } else {
    const std::string cls = element.attribute("class");
    // The class of a screen's div starts with "screen" followed by its number; the div has no
    // screen attribute, so the number is taken from the list inside it.
    const bool screenDiv = cls.size() >= 6 && strncasecmp(cls.c_str(), "screen", 6) == 0;
    if (!screenDiv) {
      if (htmlayout::dom::element entry = element.select_parent("li#connectionVsCorrection"))
        n = numberAttribute(entry, "screen");
    } else if (htmlayout::dom::element first = element.child(0)) {
      const std::string id = first.attribute("id");
      // 16 is the length of "connections_list", so the id "connections_list2" gives 2, and index 1
      // in the end.
      if (id.size() > 16 && id.compare(0, 16, "connections_list") == 0) n = std::atoi(id.c_str() + 16);
    }
  }
  // The upper limit is the highest number of screens possible, not what the terminal has, so the
  // index still has to be compared with the screen count before use.
  return n >= 1 && n <= kMaxScreens ? n - 1 : -1;
}

void rememberSourceConnection(HELEMENT handle, std::string& connection) {
  // Cleared before anything is tested, so an element outside the source list leaves an empty name
  // and not the one remembered earlier.
  connection.clear();
  if (!g_currentTerminal || !handle) return;
  if (htmlayout::dom::element item = htmlayout::dom::element(handle).select_parent("li#connection"))
    connection = unitsToBytes(item.get_attribute("file"));
}
