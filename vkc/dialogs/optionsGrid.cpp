// The options dialog's full page: the version's options of the edited
// list's level in a grid, the version's own editor for the chosen one, its
// description.  The configurator never reads a value itself here: the
// version's editor renders it, reads it back and checks it.  A value is
// stored only when it differs from the value in effect, exactly: a change
// of letter case is a change (passwords, paths and server names care).
#include <cerrno>
#include <cstring>
#include <vector>

#include "configSaver.h"
#include "errorBox.h"
#include "internalError.h"
#include "misc.h"
#include "vkc/store/optionSets.h"
#include "vkc/dialogs/optionsDialog.h"
#include "vkc/page/pageHost.h"
#include "common/text.h"
#include "vkc/page/versionSelect.h"

using htmlayout::dom::element;

namespace {

typedef unsigned short u16;

// What the editor read right after it was built: an editor that may spell
// a value its own way (a driver name in another case, say) must not store
// that spelling when the user touched nothing.
struct shownReading {
  const optionSpec* option = nullptr;
  // False from the moment the editor is cleared until a reading succeeds, so an old reading never
  // counts for a rebuilt editor.
  bool valid = false;
  stroka_base<u16> value;
} s_shown;

// Copies up to the terminating zero; a null pointer gives an empty string.
std::u16string u16Of(const u16* text) {
  std::u16string out;
  for (; text && *text; ++text) out += static_cast<char16_t>(*text);
  return out;
}

std::u16string u16Of(const stroka_base<u16>& text) { return u16Of(text.text); }

stroka_base<u16> strokaOf(const u16* text) {
  stroka_base<u16> out;
  out = text;
  return out;
}

// Row text is compared with option names through this, since markup may leave white space around
// the name: for " video\n" the first kept position is 1 and the last 5, so 5 - 1 + 1 = 5
// characters remain. Text of white space alone gives an empty string.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Compares lengths first, then raw units, so "Abc" and "abc" differ. Two empty values are equal
// without their pointers being looked at.
bool sameText(const stroka_base<u16>& a, const stroka_base<u16>& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.text, b.text, sizeof(u16) * a.length) == 0);
}

// The editor reads what its elements show into a fresh buffer; false when
// it has nothing to give.
bool readEditorValue(const optionSpec* option, const element& editor, stroka_base<u16>& value) {
  // The limit is in bytes while the buffer counts 16-bit units, hence the division here and the
  // undivided limit in the call below.
  std::vector<u16> buffer(OPTION_EDITOR_VALUE_BYTES / sizeof(u16), 0);
  if (!option->editor->readValue(buffer.data(), OPTION_EDITOR_VALUE_BYTES, editor)) return false;
  // Ends the text even if the editor filled the whole buffer; the assignment below reads up to a
  // zero.
  buffer.back() = 0;
  value = buffer.data();
  return true;
}

element grid() { return optionsPageElement("table#terminal_options"); }

// Finds the row by its visible text, ignoring letter case; strCASEcmp is true on a match, unlike
// the C library's comparisons. An empty element means no such row.
element rowOf(const char* name) {
  element g = grid();
  if (!g) return {};
  for (const element& row : g.find_all("tr"))
    if (strCASEcmp(trimmed(row.text()).c_str(), name)) return row;
  return {};
}

std::string gridRows() {
  const optionsDialogState& s = g_optionsDialog;
  std::string rows;
  const int count = s.spec->count ? s.spec->count() : 0;
  for (int i = 0; i < count; ++i) {
    const optionSpec* o = s.spec->item(i);
    // Scope and mask are compared bit by bit: an option with mask 6 appears for scope 2 or 4 but
    // not for scope 1.
    if (!o || !(o->levelMask & static_cast<uint32_t>(s.workingList.scope))) continue;
    // The check mark shows that the working list itself holds the option; a value that comes from
    // elsewhere leaves the row unmarked. markOptionRow must set the same class and titleid when
    // this changes later.
    rows += s.workingList.find(o->name) >= 0 ? "<tr><td class=\"checked\" titleid=\"check-image\">" : "<tr><td>";
    rows += escapeHtmlText(std::string(o->name));
    rows += "</td></tr>\n";
  }
  return rows;
}

std::string button(const char* id, const char* classes, const char* caption) {
  return std::string("<button id=\"") + id + "\" class=\"" + classes + "\">" + pageText(caption) + "</button>";
}

// The grid is filled here, but the editor and description tables start empty and are filled by
// showOptionDetails and buildOptionManual, which find them by id. A read-only dialog gets the
// close button alone, without the version choice.
std::string pageBody() {
  const optionsDialogState& s = g_optionsDialog;
  std::string body =
      "<div class=\"options_main\">"
      "<table id=\"terminal_options\" class=\"option_grid\" cellspacing=\"0\">" +
      gridRows() +
      "</table>"
      "<table class=\"options_side\">"
      "<tr class=\"options_half\"><td>"
      "<table id=\"option_editor\" class=\"details_grid option_editor\" titleid=\"editor-details\" cellspacing=\"0\">"
      "</table></td></tr>"
      "<tr class=\"options_half\"><td>"
      "<table id=\"option_manual\" class=\"details_grid option_manual\" titleid=\"manual-details\" cellspacing=\"0\">"
      "</table></td></tr>"
      "</table>"
      "</div>"
      "<div class=\"options_buttons\">";
  if (!s.readOnly) {
    body += button("options_delete", "command deletebutton", "Удалить параметр");
    body += button("options_ok", "command saveclosebutton", "Сохранить и закрыть");
    body += button("options_apply", "command savebutton", "Сохранить");
    body += button("options_restore", "command cancelbutton", "Восстановить");
  }
  body += button("options_cancel", "command cancelbutton", "Закрыть");
  if (!s.readOnly) body += versionSelectHtml("options_version", s.spec);
  body += "</div>";
  body += "<popup id=\"editor-details\">" + pageText("Значение параметра") + "</popup>";
  body += "<popup id=\"manual-details\">" + pageText("Описание") + "</popup>";
  body += "<popup id=\"check-image\">" + pageText("Параметр определен в списке параметров") + "</popup>";
  return body;
}

// Selects the current option's row (row 0 when it has none).  A grid
// without rows is a version without options at this level: nothing to
// select, and nothing wrong.
void selectOptionRow() {
  element g = grid();
  if (!g) {
    reportInternalError(EINVAL);
    return;
  }
  const std::vector<element> rows = g.find_all("tr");
  if (rows.empty() || !g_optionsDialog.currentOption) return;
  element chosen = rows.front();
  for (const element& row : rows)
    if (strCASEcmp(trimmed(row.text()).c_str(), g_optionsDialog.currentOption->name)) {
      chosen = row;
      break;
    }
  selGridSelectRow(chosen);
}

// Must run after the editor's markup is in the page, because it reads the live elements. The
// reading becomes the baseline for applyOptionEditor and also replaces the displayed value, so the
// user sees the editor's own spelling. If the reading fails, no baseline is set and the value in
// effect stays displayed.
void showEditorValue(const element& editor) {
  stroka_base<u16> value;
  if (!readEditorValue(g_optionsDialog.currentOption, editor, value)) return;
  s_shown.option = g_optionsDialog.currentOption;
  s_shown.value = value;
  s_shown.valid = true;
  if (element shown = optionsPageElement("i#resultValue")) {
    shown.set_text(htmlayout::utf8(u16Of(value)));
    shown.update();
  }
}

void buildOptionManual() {
  element manual = optionsPageElement("table#option_manual");
  if (!manual) {
    reportInternalError(EINVAL);
    return;
  }
  clearElementContent(manual);
  const optionSpec* o = g_optionsDialog.currentOption;
  if (!o) return;
  // The description goes in as markup, not escaped, unlike the value in the editor table.
  manual.set_html("<tr><td>" + htmlayout::utf8(u16Of(o->description)) + "</td></tr>");
}

// Rebuilds the editor from the value in effect, so anything typed but not yet applied is dropped;
// applyOptionEditor therefore stores the old value before calling this.
void showOptionDetails() {
  const optionsDialogState& s = g_optionsDialog;
  element editor = optionsPageElement("table#option_editor");
  if (!editor) {
    reportInternalError(EINVAL);
    return;
  }
  clearElementContent(editor);
  s_shown.valid = false;
  const optionSpec* o = s.currentOption;
  if (!o) return;

  stroka_base<u16> value;
  std::u16string sourceLine;
  // With a configuration the value may come from another level, so its source is looked up and
  // named. A template or connection file has just its own list and the version's default, so no
  // source line is shown.
  if (s.editedConfig) {
    stroka_base<char> sourceName;
    const int source = currentOptionSource(o->name, value, sourceName);
    const wideString label = optionSourceLabel(source, sourceName.text);
    sourceLine = u"<br><div class=\"editor_source\">Источник: <i  id=\"resultSource\">" +
                 escapeHtmlText(std::u16string(label.begin(), label.end())) + u"</i></div>";
  } else {
    value = getOptionValueOrDefault(s.workingList, o->name, s.spec);
  }

  std::vector<u16> html(OPTION_EDITOR_HTML_BYTES / sizeof(u16), 0);
  // The editor writes its own markup into the buffer, which is then inserted unescaped; the option
  // name and value around it are escaped.
  o->editor->renderEditor(html.data(), OPTION_EDITOR_HTML_BYTES, &value, s.readOnly);
  html.back() = 0;

  const bool video = strCASEcmp(o->name, "video");
  std::u16string content = u"<tr><td height=\"100%\"  align=\"center\">";
  content += video ? u"<table width=\"80%\" \tmin-width=\"auto\" height=\"100%\">" : u"<table height=\"100%\">";
  content += u"<tr><td align=\"left\">" + u16Of(html.data()) + u"</td></tr></table>";
  content += u"</td></tr> <tr><td valign=\"bottom\"><div class=\"editor_value\">Значение: ";
  content += escapeHtmlText(bytesToUnits(o->name)) + u"=<i id=\"resultValue\">" + escapeHtmlText(u16Of(value)) + u"</i></div>";
  content += sourceLine + u"</td></tr>";
  editor.set_html(htmlayout::utf8(content));

  // A read-only editor needs no baseline, since applyOptionEditor stores nothing then.
  if (!s.readOnly) showEditorValue(editor);
  scrollToSelectedVideo();
}

// Changes one cell in place rather than rebuilding the grid, which keeps the other rows as they
// are. An option without a row is passed over silently.
void markOptionRow(const char* name, bool set) {
  element g = grid();
  if (!g) {
    reportInternalError(EINVAL);
    return;
  }
  element row = rowOf(name);
  element cell = row ? row.find_first("td") : element();
  if (!cell) return;
  cell.set_attribute("class", std::string_view(set ? "checked" : ""));
  cell.set_attribute("titleid", std::string_view(set ? "check-image" : ""));
  cell.update();
}

}  // namespace

void buildOptionsPage() {
  optionsDialogState& s = g_optionsDialog;
  if (!s.window || !s.spec) return;
  // The page has to be shown first: the three steps after it look up their tables in it.
  showPage(s.window, "options",
           {"common-body.css", "options-body.css", "options-grid.css", "options-details.css", "command-button.css"},
           pageBody());
  selectOptionRow();
  showOptionDetails();
  buildOptionManual();
  if (element root = element::root_element(s.window)) root.update();
}

// Without a row it only stores the current value, as a save needs. With one it stores the old
// option's value first and then shows the new option. The editor on screen still belongs to the
// old option until the rebuild at the end.
bool applyOptionEditor(HELEMENT rowHandle) {
  optionsDialogState& s = g_optionsDialog;
  const optionSpec* old = s.currentOption;
  if (rowHandle) {
    const std::string name = trimmed(element(rowHandle).text());
    if (name.empty() || !s.spec) return false;
    const optionSpec* chosen = s.spec->lookup ? s.spec->lookup(name.c_str()) : nullptr;
    if (!chosen) return false;
    // A click on the row already chosen leaves the editor alone, so typed text survives it and is
    // not stored yet.
    if (chosen == old) return true;
    // Set before the old value has been checked, so each failure below must put old back;
    // otherwise the state would name an option whose editor is not on screen.
    s.currentOption = chosen;
  }
  if (old && !s.readOnly) {
    element editor = optionsPageElement("table#option_editor");
    if (!editor) {
      reportInternalError(EINVAL);
      s.currentOption = old;
      return false;
    }
    stroka_base<u16> value;
    if (readEditorValue(old, editor, value)) {
      // The comparison is with what applies now, not only with the list's own entry. With a
      // default of "1" and no entry, reading "1" stores nothing and reading "2" adds an entry;
      // going back to "1" then differs from "2" and is stored as an explicit entry, not removed.
      stroka_base<u16> inEffect;
      if (s.editedConfig)
        inEffect = currentOptionValue(old->name);
      else if (!s.workingList.isOptionSet(old->name, inEffect))
        inEffect = strokaOf(old->defaultValue);
      // The option is compared too, so that a baseline taken for another option cannot pass for
      // this one's.
      const bool untouched = s_shown.valid && s_shown.option == old && sameText(value, s_shown.value);
      if (!untouched && !sameText(value, inEffect)) {
        // What the version refuses, or what no configuration file could
        // hold, never reaches the list: the save that asked stops here.
        if (!old->editor->check(&value) || configLineProblem(old->name, "=", value.text)) {
          russianMessageBox(s.window, L"Указано неверное значение", L"Ошибка", MB_OK);
          s.currentOption = old;
          // The click may already have moved the grid's selection, so it is put back on the
          // refused option.
          selectOptionRow();
          return false;
        }
        s.unsavedChanges = true;
        if (s.workingList.setOption(old->name, value, s.spec)) {
          // The configuration gets the list before the rebuild below, whose source lookup reads
          // the configuration, not the working list.
          if (s.editedConfig) s.editedConfig->setOptions(s.workingList, s.screenIndex, s.connectionIndex);
          markOptionRow(old->name, true);
        }
      }
    }
  }
  buildOptionManual();
  showOptionDetails();
  return true;
}

// The option stays current: once list and configuration have lost the entry, the rebuilt editor
// shows the value that now applies, such as the default. Rebuilding earlier would still show the
// deleted value.
void deleteCurrentOption() {
  optionsDialogState& s = g_optionsDialog;
  const optionSpec* o = s.currentOption;
  if (!o) return;
  markOptionRow(o->name, false);
  s.workingList.removeOption(o->name);
  if (s.editedConfig) s.editedConfig->setOptions(s.workingList, s.screenIndex, s.connectionIndex);
  showOptionDetails();
  s.unsavedChanges = true;
}

bool onFullPageEvent(HL_BEHAVIOR_EVENT_PARAMS& p) {
  optionsDialogState& s = g_optionsDialog;
  element target(p.heTarget);
  if (!target) return false;
  // The editor's own elements get their event first; the normal dispatch
  // follows whatever the editor did.
  if (s.currentOption && target.has_attribute("handleEvent")) s.currentOption->editor->handleEvent(&p);
  // For a row click the target is the table and p.he is the row. The result can be ignored,
  // because a refusal shows its own message and restores the selection.
  if (p.cmd == TABLE_ROW_CLICK && target.attribute("id") == "terminal_options") {
    applyOptionEditor(p.he);
    return true;
  }
  return false;
}

void refreshFullPage() {
  // Rebuilding the editor also takes a new baseline, and unapplied input is lost.
  buildOptionManual();
  showOptionDetails();
}

// Also called after every editor rebuild, so it returns at once for any option but "video".
void scrollToSelectedVideo() {
  const optionSpec* o = g_optionsDialog.currentOption;
  if (!o || !strCASEcmp(o->name, "video")) return;
  element widget = optionsPageElement("widget#editValue");
  if (!widget) return;
  if (element chosen = widget.find_first("option[selected]")) chosen.scroll_to_view();
  widget.update();
}
